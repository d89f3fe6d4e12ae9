// Preloaded by a test program: records every exit function registered while
// the environment names a file in EXIT_FUNCTION_WATCH whose registering
// stack runs through this library (libesg or the extension), one line per
// such frame and a blank line after each registration. A registration made
// inside a call is what a forked child's exit() may wait for for ever.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
    using Register = int (*)(void (*)(void*), void*, void*);

    bool ours(const char* library) {
        return library != nullptr &&
               (std::strstr(library, "libesg") != nullptr ||
                std::strstr(library, "_murtaven") != nullptr);
    }

    void record(const char* path) {
        void* frames[64];
        const int n = backtrace(frames, 64);
        Dl_info info[64];
        bool throughUs = false;
        for (int i = 0; i < n; ++i) {
            if (dladdr(frames[i], &info[i]) == 0)
                info[i] = Dl_info{};
            throughUs = throughUs || ours(info[i].dli_fname);
        }
        if (!throughUs)
            return;
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return;
        char line[512];
        for (int i = 1; i < n; ++i) {
            const char* library = info[i].dli_fname ? info[i].dli_fname : "?";
            const char* slash = std::strrchr(library, '/');
            const int size = std::snprintf(line, sizeof line, "%s %s\n", slash ? slash + 1 : library,
                                           info[i].dli_sname ? info[i].dli_sname : "?");
            if (size > 0)
                (void)!write(fd, line, size < int(sizeof line) ? size : int(sizeof line) - 1);
        }
        (void)!write(fd, "\n", 1);
        close(fd);
    }
}

extern "C" int __cxa_atexit(void (*f)(void*), void* arg, void* dso) {
    static const Register next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    static thread_local bool inside = false;
    const char* path = std::getenv("EXIT_FUNCTION_WATCH");
    if (path != nullptr && *path != '\0' && !inside) {
        inside = true;
        record(path);
        inside = false;
    }
    return next(f, arg, dso);
}
