// The library's own locks across fork(): a child forked while other threads
// run finds them free and what they guard whole.
#ifndef esg_utilities_forkguard_hpp
#define esg_utilities_forkguard_hpp

#include <mutex>

namespace QuantLib {

    /*! Holds `m`, a process-wide mutex that is never destroyed, in the
        forking thread across every fork() of the process (pthread_atfork):
        taken before the fork, so that no other thread is midway in what it
        guards, and given back after it in the parent and in the child. In
        the child, `inChild` (when given) runs first, `m` still held: it
        drops what the threads that do not exist in the child held, and
        makes anew any condition variable they may have waited on. Only for
        mutexes held briefly and never while another lock is taken. */
    void guardAcrossFork(std::mutex& m, void (*inChild)() = nullptr);

}

#endif
