// A seam between the reads of a call: every pread of the test program passes
// here, so that a test can write the archive over between two reads of one query,
// or have the reads fail.
// It defines pread: include it in one source file of a test program only.
#ifndef esg_tests_cpp_read_seam_hpp
#define esg_tests_cpp_read_seam_hpp

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace read_seam {

    /*! what runs after the read numbered `at` (counted from 1) and, when
        `every` is not 0, after every `every`-th read after it */
    struct Step {
        std::size_t at;
        std::function<void()> action;
        std::size_t every = 0;
    };

    //! the steps of the living Seam, and the reads counted since it began
    struct State {
        std::atomic<std::size_t> reads{0};
        std::vector<Step> steps;
        /*! what every read gives while it is not -1: 0, the end of the file;
            else a failure with this error number */
        std::atomic<int> failure{-1};
    };

    inline State& state() {
        static State s;
        return s;
    }

    /*! counts the reads of the program while it lives, and runs the actions
        of its steps after the reads they name, in the order given. The reads
        are those of the thread of the test: nothing else may read meanwhile. */
    class Seam {
      public:
        //! runs `action` once, after the read numbered `at` (0: never)
        explicit Seam(std::size_t at = 0, std::function<void()> action = {})
        : Seam(at == 0 ? std::vector<Step>() : std::vector<Step>{{at, std::move(action)}}) {}
        explicit Seam(std::vector<Step> steps) {
            state().steps = std::move(steps);
            state().reads = 0;
        }
        ~Seam() {
            state().steps.clear();
            state().failure = -1;
        }
        /*! every read from now on, while the Seam lives, finds the end of
            the file (`error` 0) or fails with `error`, as a file cut under
            its reader or a failing disk has them do */
        void failReads(int error) { state().failure = error; }
        Seam(const Seam&) = delete;
        Seam& operator=(const Seam&) = delete;
        std::size_t reads() const { return state().reads; }
        //! whether there are steps and every one's action ran
        bool acted() const {
            for (const Step& s : state().steps)
                if (state().reads < s.at)
                    return false;
            return !state().steps.empty();
        }
    };

    //! the number of reads `call` makes
    inline std::size_t reads_of(const std::function<void()>& call) {
        Seam counting;
        call();
        return counting.reads();
    }

    inline ssize_t read_then_act(int fd, void* buffer, std::size_t n, off_t offset) {
        State& s = state();
        const int failure = s.failure;
        const ssize_t done =
            failure < 0 ? ssize_t(::syscall(SYS_pread64, fd, buffer, n, offset)) : 0;
        const int error = errno;
        const std::size_t read = ++s.reads;
        for (const Step& step : s.steps)
            if (read == step.at ||
                (step.every != 0 && read > step.at && (read - step.at) % step.every == 0))
                step.action();
        if (failure > 0) {
            errno = failure;
            return -1;
        }
        errno = error;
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
