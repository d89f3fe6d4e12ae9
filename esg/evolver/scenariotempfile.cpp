/*
 * Buffered scratch file that is written once, then read back once from the start. The constructor
 * clears stale files from the directory and creates a new locked one. write() appends the raw
 * bytes of Real values to one buffer and flushes it each time it reaches kBufferBytes. rewind()
 * flushes the rest, seeks to the start and turns the same buffer into a read buffer, which read()
 * refills chunk by chunk, so the calls must run as writes, one rewind, then reads.
 */
#include <esg/evolver/scenariotempfile.hpp>
#include <esg/evolver/scratchfiles.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace QuantLib {

    ScenarioTempFile::ScenarioTempFile(const std::string& directory) {
        // pass files of killed runs would otherwise stay for good
        scratchfiles::remove_stale(directory);
        const std::string prefix = directory.empty()
                                       ? std::string(scratchfiles::tempPrefix)
                                       : directory + "/" + scratchfiles::tempPrefix;
        fd_ = file_.create(prefix, scratchfiles::tempSuffix, O_RDWR, 0600, name_);
        if (fd_ < 0)
            throw std::runtime_error("cannot create the temporary scenario file " + prefix +
                                     "...dat: " + std::strerror(errno));
        kept_.hold(fd_);
        buffer_.reserve(kBufferBytes);
    }

    // The file is removed while the descriptor is still open and locked; only then is the lock
    // released and the descriptor closed.
    ScenarioTempFile::~ScenarioTempFile() {
        // removed while still locked, so that no cleaner races for it
        file_.remove();
        kept_.release();
        ::close(fd_);
    }

    void ScenarioTempFile::write(const Real* values, Size n) {
        const char* p = reinterpret_cast<const char*>(values);
        buffer_.insert(buffer_.end(), p, p + n * sizeof(Real));
        // The buffer can grow past kBufferBytes by one call's data: with an 8-byte Real, 131072
        // bytes hold 16384 values.
        if (buffer_.size() >= kBufferBytes)
            flush();
    }

    void ScenarioTempFile::flush() {
        size_t done = 0;
        while (done < buffer_.size()) {
            // Loops over short writes and retries a write interrupted by a signal.
            ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            // A write that reports zero bytes is reported as ENOSPC, since errno is not set then.
            if (w <= 0)
                throw std::runtime_error("failed to write the temporary scenario file " + name_ +
                                         " (" + std::strerror(w < 0 ? errno : ENOSPC) + ")");
            done += size_t(w);
        }
        buffer_.clear();
    }

    void ScenarioTempFile::rewind() {
        flush();
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            throw std::runtime_error("failed to rewind the temporary scenario file " + name_);
        readPos_ = readEnd_ = 0;
        // flush() left the buffer empty, and read() asks for buffer_.size() bytes; without this
        // resize it would read zero bytes and throw.
        buffer_.resize(kBufferBytes);
    }

    void ScenarioTempFile::read(Real* values, Size n) {
        char* p = reinterpret_cast<char*>(values);
        size_t need = n * sizeof(Real);
        while (need > 0) {
            if (readPos_ == readEnd_) {
                ssize_t r = ::read(fd_, buffer_.data(), buffer_.size());
                if (r < 0 && errno == EINTR)
                    continue;
                // End of file also throws, so reading more values than were written fails.
                if (r <= 0)
                    throw std::runtime_error("failed to read the temporary scenario file " +
                                             name_);
                readPos_ = 0;
                readEnd_ = size_t(r);
            }
            // Example: 24 bytes needed with 10 left in the buffer copies 10, refills, then copies
            // 14.
            size_t k = std::min(need, readEnd_ - readPos_);
            std::copy(buffer_.data() + readPos_, buffer_.data() + readPos_ + k, p);
            p += k;
            readPos_ += k;
            need -= k;
        }
    }

}
