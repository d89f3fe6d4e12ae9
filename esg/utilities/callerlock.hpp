// The lock a caller keeps over what its threads share (the Python binding: the GIL), and
// the point where a long call gives it up, once it has read what others may change.
#ifndef esg_utilities_callerlock_hpp
#define esg_utilities_callerlock_hpp

#include <cxxabi.h>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace QuantLib {

    namespace callerlock {

        //! gives the caller's lock up; returns what retake needs to take it back
        typedef void* (*Release)();
        //! takes the caller's lock back
        typedef void (*Retake)(void*);

        /*! Installs, for the calling thread while in scope, how the caller's
            lock is given up and taken back; the pair installed before comes
            back afterwards. The caller holds its lock when it installs them
            and when the scope ends. Without any, released() gives nothing up. */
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

        /*! what `f` returns, `takeBack()` run once `f` has returned or
            thrown, in ordinary code rather than a destructor: for a caller
            whose `takeBack` may end the thread (Python ends a daemon
            thread so, with pthread_exit, when it takes the GIL back while
            the interpreter finalizes), so that the unwind ending it can pass
            on. Such an unwind started within `f` passes on at once: the
            thread is being ended, and what `takeBack` takes is no longer its
            own. */
        template <class F, class G>
        auto thenTakingBack(F&& f, G&& takeBack) -> decltype(f()) {
            typedef decltype(f()) Result;
            std::exception_ptr failure;
            std::optional<typename std::conditional<std::is_void<Result>::value, bool,
                                                    Result>::type> result;
            try {
                if constexpr (std::is_void<Result>::value) {
                    f();
                    result.emplace(true);
                } else {
                    result.emplace(f());
                }
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            takeBack();
            if (failure)
                std::rethrow_exception(failure);
            if constexpr (!std::is_void<Result>::value)
                return std::move(*result);
        }

        //! the lock given up by giveUp(): how to take it back, none when nothing was given up
        struct Given {
            Retake retake = nullptr;
            void* token = nullptr;
        };
        //! gives the lock up for released()
        Given giveUp();
        //! takes back what giveUp() gave up
        void takeBack(const Given& given);

        /*! Runs `f` with the caller's lock given up, if hooks are installed
            and the lock is held, and takes it back when `f` returns or
            throws (thenTakingBack()). A long call runs in it what follows
            its reading of everything lazy or changeable that it shares with
            the caller's other threads (QuantLib curves computed on their
            first read after a quote moved): what it reads afterwards is its
            own. Nested in another, it gives nothing up. */
        template <class F>
        void released(F&& f) {
            const Given given = giveUp();
            thenTakingBack(f, [&] { takeBack(given); });
        }

    }

}

#endif
