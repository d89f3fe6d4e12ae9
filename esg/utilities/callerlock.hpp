// The lock a caller keeps over what its threads share (the Python binding: the GIL), and
// the point where a long call gives it up, once it has read what others may change.
#ifndef esg_utilities_callerlock_hpp
#define esg_utilities_callerlock_hpp

namespace QuantLib {

    namespace callerlock {

        //! gives the caller's lock up; returns what retake needs to take it back
        typedef void* (*Release)();
        //! takes the caller's lock back
        typedef void (*Retake)(void*);

        /*! Installs, for the calling thread while in scope, how the caller's
            lock is given up and taken back; the pair installed before comes
            back afterwards. The caller holds its lock when it installs them
            and when the scope ends. Without any, Released does nothing. */
        class ScopedHooks {
          public:
            ScopedHooks(Release release, Retake retake);
            ~ScopedHooks();
            ScopedHooks(const ScopedHooks&) = delete;
            ScopedHooks& operator=(const ScopedHooks&) = delete;

          private:
            Release previousRelease_;
            Retake previousRetake_;
        };

        /*! Gives the caller's lock up while in scope, also when the scope is
            left by an exception, if hooks are installed and the lock is held.
            A long call opens it once it has read everything lazy or
            changeable that it shares with the caller's other threads (QuantLib
            curves computed on their first read after a quote moved): what it
            reads afterwards is its own. Nested in another, it does nothing. */
        class Released {
          public:
            Released();
            ~Released();
            Released(const Released&) = delete;
            Released& operator=(const Released&) = delete;

          private:
            Retake retake_ = nullptr;
            void* token_ = nullptr;
        };

    }

}

#endif
