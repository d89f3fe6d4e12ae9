// The scratch files this process is writing, known to the program's exit,
// which removes those still in progress.
#ifndef esg_evolver_scratchinprogress_hpp
#define esg_evolver_scratchinprogress_hpp

#include <cstdint>
#include <functional>
#include <string>

namespace QuantLib {

    namespace scratchfiles {

        /*! One scratch file of this process from its creation to its move
            into place or its removal, known meanwhile to the program's exit
            (remove_in_progress_at_exit).

            Why: a generation running in another thread when the program
            exits (a Python daemon thread, which Python's finalization does
            not stop, since it runs without the GIL) is still writing when
            the process ends, and its file would stay until the next
            generation in that directory removed it as stale. The exit
            removes it instead, as an interrupted generation does.

            One registry, one mutex held only for a creation, a move, a
            removal or the exit's sweep (never while waiting for anything),
            and held across fork(): a forked child forgets the files in
            progress at the fork, so that its own exit never removes what its
            parent is writing. The exit meets a file either
            not yet created or created and known, and a move into place
            either done (the file is the target's now) or never to be done:
            a writer whose file the exit took fails instead of moving it. */
        class InProgress {
          public:
            InProgress() = default;
            //! forgets the file, left as it is
            ~InProgress() { forget(); }
            InProgress(const InProgress&) = delete;
            InProgress& operator=(const InProgress&) = delete;

            /*! creates a file as create_locked() does and keeps it in
                progress (a file kept before is forgotten); -1 when none was
                created, errno telling why: ECANCELED once the program's exit
                has removed the files in progress, which no new one outlives */
            int create(const std::string& prefix, const std::string& suffix, int flags,
                       unsigned int mode, std::string& name);

            /*! runs `move`, which moves the file into place (or throws,
                the file still in progress), while the exit cannot take it,
                and forgets the file once moved; returns false without
                running it when the exit has removed the file */
            bool move_into_place(const std::function<void()>& move);

            //! removes the file, unless the exit already has, and forgets it
            void remove();

          private:
            void forget() { drop(false); }
            //! takes the file out of the list, removing it first when `unlinked`
            void drop(bool unlinked);
            std::uint64_t id_ = 0;  //!< 0: no file in progress
        };

        /*! The program's exit: removes every scratch file of this process
            still in progress (a file whose name now names another file is
            left alone), so that their writers never move them into place,
            and refuses new ones from then on. For the end of the process
            only (the Python package runs it once Python has finalized; a
            C++ program may register it with std::atexit): the generations
            still running fail. */
        void remove_in_progress_at_exit();

    }

}

#endif
