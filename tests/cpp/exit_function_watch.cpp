// Preloaded by a test program: records what a call of this library makes that
// a forked child may wait for for ever, one line per frame of the stack that
// made it and a blank line after each record, into files the environment
// names:
// - EXIT_FUNCTION_WATCH: every exit function registered whose stack runs
//   through this library (libesg or the extension); the C library takes its
//   lock on exit functions for that, which a child's exit() waits on;
// - STATIC_WATCH: every function-local static first made (its guard taken
//   to run its initializer) whose stack runs through this library and not
//   through the dynamic loader or a module's init function (a library's
//   load, and the extension's import, make their statics there).
//   The record's first line is "static <library's path> <guard offset>": the guard's
//   symbol, local and so invisible to dladdr, is found in the library's own
//   symbol table. A child forked while another thread is in the initializer
//   finds the guard taken for good, and its first use there waits for ever.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
    using Register = int (*)(void (*)(void*), void*, void*);
    using Acquire = int (*)(std::int64_t*);

    // resolved before any static of another library runs: no guard of our own
    Register nextRegister = nullptr;
    Acquire nextAcquire = nullptr;
    thread_local bool inside = false;

    __attribute__((constructor)) void resolve() {
        nextRegister = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
        // the C++ library, which the program (Python) may load only later
        nextAcquire = reinterpret_cast<Acquire>(
            dlsym(dlopen("libstdc++.so.6", RTLD_NOW), "__cxa_guard_acquire"));
    }

    bool ours(const char* library) {
        return library != nullptr &&
               (std::strstr(library, "libesg") != nullptr ||
                std::strstr(library, "_murtaven") != nullptr);
    }

    bool loader(const char* library) {
        return library != nullptr && std::strstr(library, "ld-linux") != nullptr;
    }

    const char* baseName(const char* library) {
        const char* slash = library ? std::strrchr(library, '/') : nullptr;
        return slash ? slash + 1 : (library ? library : "?");
    }

    // writes the stack, under `first` when given, if it runs through us
    // (and, for a static, not through the loader)
    void record(const char* path, const char* first, bool atLoadToo) {
        void* frames[64];
        const int n = backtrace(frames, 64);
        Dl_info info[64];
        bool throughUs = false, atLoad = false;
        for (int i = 0; i < n; ++i) {
            if (dladdr(frames[i], &info[i]) == 0)
                info[i] = Dl_info{};
            throughUs = throughUs || ours(info[i].dli_fname);
            atLoad = atLoad || loader(info[i].dli_fname) ||
                     (info[i].dli_sname != nullptr && std::strncmp(info[i].dli_sname, "PyInit_", 7) == 0);
        }
        if (!throughUs || (atLoad && !atLoadToo))
            return;
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return;
        char line[512];
        if (first != nullptr)
            (void)!write(fd, first, std::strlen(first));
        for (int i = 2; i < n; ++i) {
            const int size = std::snprintf(line, sizeof line, "%s %s\n", baseName(info[i].dli_fname),
                                           info[i].dli_sname ? info[i].dli_sname : "?");
            if (size > 0)
                (void)!write(fd, line, size < int(sizeof line) ? size : int(sizeof line) - 1);
        }
        (void)!write(fd, "\n", 1);
        close(fd);
    }

    const char* watched(const char* variable) {
        const char* path = std::getenv(variable);
        return path != nullptr && *path != '\0' && !inside ? path : nullptr;
    }
}

extern "C" int __cxa_atexit(void (*f)(void*), void* arg, void* dso) {
    if (nextRegister == nullptr)
        resolve();
    if (const char* path = watched("EXIT_FUNCTION_WATCH")) {
        inside = true;
        record(path, nullptr, true);
        inside = false;
    }
    return nextRegister(f, arg, dso);
}

extern "C" int __cxa_guard_acquire(std::int64_t* guard) {
    if (nextAcquire == nullptr)
        resolve();
    const int toMake = nextAcquire(guard);
    if (toMake != 0) {
        if (const char* path = watched("STATIC_WATCH")) {
            inside = true;
            Dl_info where;
            char first[512];
            if (dladdr(guard, &where) != 0)
                std::snprintf(first, sizeof first, "static %s %#lx\n", where.dli_fname,
                              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(guard) -
                                                         reinterpret_cast<std::uintptr_t>(where.dli_fbase)));
            else
                std::snprintf(first, sizeof first, "static ? %p\n", static_cast<void*>(guard));
            record(path, first, false);
            inside = false;
        }
    }
    return toMake;
}
