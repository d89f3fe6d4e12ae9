#include <esg/evolver/scenariotempfile.hpp>
#include <esg/utilities/esgutil.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace QuantLib {

    ScenarioTempFile::ScenarioTempFile() {
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            name_ = "murtaven_scenario_temp_" + esgUtil::random_string() + ".dat";
            fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0)
            throw std::runtime_error("cannot create the temporary scenario file " + name_);
        buffer_.reserve(kBufferBytes);
    }

    ScenarioTempFile::~ScenarioTempFile() {
        ::close(fd_);
        std::remove(name_.c_str());
    }

    void ScenarioTempFile::write(const Real* values, Size n) {
        const char* p = reinterpret_cast<const char*>(values);
        buffer_.insert(buffer_.end(), p, p + n * sizeof(Real));
        if (buffer_.size() >= kBufferBytes)
            flush();
    }

    void ScenarioTempFile::flush() {
        size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw std::runtime_error("failed to write the temporary scenario file " + name_);
            done += size_t(w);
        }
        buffer_.clear();
    }

    void ScenarioTempFile::rewind() {
        flush();
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            throw std::runtime_error("failed to rewind the temporary scenario file " + name_);
        readPos_ = readEnd_ = 0;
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
                if (r <= 0)
                    throw std::runtime_error("failed to read the temporary scenario file " +
                                             name_);
                readPos_ = 0;
                readEnd_ = size_t(r);
            }
            size_t k = std::min(need, readEnd_ - readPos_);
            std::copy(buffer_.data() + readPos_, buffer_.data() + readPos_ + k, p);
            p += k;
            readPos_ += k;
            need -= k;
        }
    }

}
