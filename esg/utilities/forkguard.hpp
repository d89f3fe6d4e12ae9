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

    /*! \name Statics and fork()
        The C library registers a function-local static's destructor, at the
        static's first use, under its lock on exit functions; a child forked
        while another thread is in there finds that lock held for good, and
        its exit() never returns. So no call of this library makes a static
        that registers a destructor: its own statics are never destroyed
        (`static T& x = *new T(...)`), and the lazily made statics of
        QuantLib and exprtk that its calls reach (calendars, currencies, day
        counters, indexes and their singletons, the formula parser's words)
        are made while the library loads, on the importing thread, by a
        `madeAtLoad` initializer beside the calls that reach them. */

}

#endif
