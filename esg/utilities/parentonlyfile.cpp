#include <esg/utilities/parentonlyfile.hpp>
#include <esg/utilities/forkguard.hpp>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdio_ext.h>
#include <unistd.h>

namespace QuantLib {

    namespace {
        /* Constant-initialized, never destroyed: a hold() during another
           library's load, or a release() while the process ends, finds them */
        std::mutex listMutex;
        ParentOnlyFile* first = nullptr;

        const char* const kNowhere = "/dev/null";
    }

    const bool ParentOnlyFile::guardedAtLoad_ =
        (guardAcrossFork(listMutex, &ParentOnlyFile::afterForkInChild), true);

    void ParentOnlyFile::hold(int fd, std::FILE* stream) {
        release();
        const std::lock_guard<std::mutex> lock(listMutex);
        fd_ = fd;
        stream_ = stream;
        previous_ = nullptr;
        next_ = first;
        if (first != nullptr)
            first->previous_ = this;
        first = this;
        listed_ = true;
    }

    void ParentOnlyFile::release() {
        if (!listed_)
            return;
        const std::lock_guard<std::mutex> lock(listMutex);
        if (previous_ != nullptr)
            previous_->next_ = next_;
        else
            first = next_;
        if (next_ != nullptr)
            next_->previous_ = previous_;
        previous_ = next_ = nullptr;
        fd_ = -1;
        stream_ = nullptr;
        listed_ = false;
    }

    void ParentOnlyFile::afterForkInChild() {
        // The streams first: whatever /dev/null allows, the child's exit
        // then finds no byte to flush and no read-ahead to seek back over.
        // __fpurge only resets the stream's pointers (glibc takes no lock
        // there; the other threads' stream locks are reset in the child).
        for (ParentOnlyFile* f = first; f != nullptr; f = f->next_)
            if (f->stream_ != nullptr)
                ::__fpurge(f->stream_);
        // then the descriptors, which the files' writers of the child (the
        // thread that forked, going on) write through; without /dev/null
        // they stay as they are, their buffers empty
        const int callersErrno = errno;
        const int nowhere = ::open(kNowhere, O_RDWR | O_CLOEXEC);
        if (nowhere < 0) {
            errno = callersErrno;
            return;
        }
        for (ParentOnlyFile* f = first; f != nullptr; f = f->next_) {
            if (f->fd_ < 0 || f->fd_ == nowhere)
                continue;
            while (::dup3(nowhere, f->fd_, O_CLOEXEC) < 0 && errno == EINTR) {
            }
        }
        ::close(nowhere);
        errno = callersErrno;
    }

}
