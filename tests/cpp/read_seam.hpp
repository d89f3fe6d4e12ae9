// A seam between the reads of a call: every pread of the test program passes
// here, so that a test can write the archive over between two reads of one query.
// It defines pread: include it in one source file of a test program only.
#ifndef esg_tests_cpp_read_seam_hpp
#define esg_tests_cpp_read_seam_hpp

#include <atomic>
#include <cstddef>
#include <functional>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace read_seam {

    //! what runs after the n-th read (counted from 1) while a Seam lives
    struct State {
        std::atomic<std::size_t> reads{0};
        std::size_t at = 0;
        std::function<void()> action;
    };

    inline State& state() {
        static State s;
        return s;
    }

    /*! counts the reads of the program while it lives, and runs `action`
        once, after the read numbered `at` returned (0: never). The reads
        are those of the thread of the test: nothing else may read meanwhile. */
    class Seam {
      public:
        explicit Seam(std::size_t at = 0, std::function<void()> action = {}) {
            state().action = std::move(action);
            state().at = at;
            state().reads = 0;
        }
        ~Seam() {
            state().at = 0;
            state().action = nullptr;
        }
        Seam(const Seam&) = delete;
        Seam& operator=(const Seam&) = delete;
        std::size_t reads() const { return state().reads; }
        //! whether the action ran
        bool acted() const { return state().at != 0 && state().reads >= state().at; }
    };

    inline ssize_t read_then_act(int fd, void* buffer, std::size_t n, off_t offset) {
        const ssize_t done = ssize_t(::syscall(SYS_pread64, fd, buffer, n, offset));
        State& s = state();
        if (++s.reads == s.at && s.at != 0)
            s.action();
        return done;
    }
}

extern "C" ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    return read_seam::read_then_act(fd, buffer, n, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) {
    return read_seam::read_then_act(fd, buffer, n, offset);
}

#endif
