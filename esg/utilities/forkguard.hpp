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
        A function-local static is made at its first use, under a guard that
        other threads wait on meanwhile. A child forked while another thread
        is inside the initializer finds the guard taken for good, and its
        first use of the static (in its exit, in a fork handler or in a call
        of the same kind) waits for ever; and the C library registers the
        static's destructor under its lock on exit functions, which a child
        forked meanwhile finds held in its exit(). So no call of this library
        first makes a static. Its own are made while the library loads (a
        namespace-scope object, never destroyed: `const T& x = *new T(...)`,
        or a `madeAtLoad` initializer making a function-local one, which
        keeps the order of initialization safe), or are constant-initialized
        (an atomic set by compare-and-swap); the lazily made statics of
        QuantLib and exprtk that its calls reach (calendars, currencies, day
        counters, indexes and their singletons, the formula parser's words)
        are made while the library loads, on the importing thread, by a
        `madeAtLoad` initializer beside the calls that reach them. The
        extension does the same with its own under the import's GIL. */

}

#endif
