/*
 * Gives scratch files names of two fixed forms, creates them exclusively under an exclusive flock,
 * and sweeps a directory for files of those forms that nobody holds. A creator keeps its
 * descriptor open so that its flock stays held. remove_stale skips any file it cannot lock without
 * waiting, so only files whose holder has closed them are unlinked. Both sides compare device and
 * inode to check that the name still names the file they opened, so a file replaced under the same
 * name in between is neither kept nor removed.
 */
#include <esg/evolver/scratchfiles.hpp>
#include <esg/utilities/esgutil.hpp>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QuantLib {

    namespace scratchfiles {

        namespace {

            // The length of the random run that is_scratch_name requires in both name forms.
            const size_t kSuffixLength = 16;
            // How many fresh names create_locked tries before it gives up with EEXIST.
            const int kAttempts = 16;

            // False as soon as the string is too short, e.g. size 10, from 5, n 16; otherwise
            // every character in [from, from + n) must be an ASCII letter or digit.
            bool alnum_run(const std::string& s, size_t from, size_t n) {
                if (s.size() < from + n)
                    return false;
                for (size_t i = from; i < from + n; ++i) {
                    const char c = s[i];
                    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z')))
                        return false;
                }
                return true;
            }

            //! the name still names the file open as fd (nobody removed or replaced it)
            bool names_open_file(const std::string& name, int fd) {
                // lstat rather than stat, so a symlink put at the name compares as the link itself
                // and never matches the open file.
                struct stat byName, byFd;
                return ::lstat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 &&
                       byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
            }
        }

        // The first form needs at least one character before the marker (the size must exceed
        // marker plus run), then the marker, then exactly 16 letters or digits ending the name.
        // The second form needs exactly prefix, 16 letters or digits and suffix, with nothing
        // else.
        bool is_scratch_name(const std::string& f) {
            const std::string marker = partialMarker, prefix = tempPrefix, suffix = tempSuffix;
            if (f.size() > marker.size() + kSuffixLength &&
                f.compare(f.size() - kSuffixLength - marker.size(), marker.size(), marker) == 0 &&
                alnum_run(f, f.size() - kSuffixLength, kSuffixLength))
                return true;
            return f.size() == prefix.size() + kSuffixLength + suffix.size() &&
                   f.compare(0, prefix.size(), prefix) == 0 &&
                   alnum_run(f, prefix.size(), kSuffixLength) &&
                   f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0;
        }

        int create_locked(const std::string& prefix, const std::string& suffix, int flags,
                          unsigned int mode, std::string& name) {
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                const std::string candidate = prefix + esgUtil::random_string() + suffix;
                // With O_CREAT, O_EXCL fails with EEXIST on any existing name, a symlink included,
                // so nothing already there is opened. O_CLOEXEC keeps the descriptor, and with it
                // the lock, out of exec'd programs.
                int fd = ::open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
                if (fd < 0) {
                    // A taken name costs one attempt. Any other error ends the search at once,
                    // with errno as open left it.
                    if (errno == EEXIST)
                        continue;
                    return -1;
                }
                // a cleaner that saw the name first holds it or has removed it: take another
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(candidate, fd)) {
                    ::close(fd);
                    continue;
                }
                name = candidate;
                return fd;
            }
            // Every attempt met an existing or contested name, so the failure is reported as
            // EEXIST.
            errno = EEXIST;
            return -1;
        }

        void remove_stale(const std::string& directory) {
            // An empty directory means the working directory, and paths are then built as
            // "./name".
            const std::string dir = directory.empty() ? std::string(".") : directory;
            DIR* d = ::opendir(dir.c_str());
            if (!d)
                return;
            // The "." and ".." entries fail is_scratch_name and are skipped like any other name.
            while (const struct dirent* entry = ::readdir(d)) {
                const std::string file = entry->d_name;
                if (!is_scratch_name(file))
                    continue;
                const std::string path = dir + "/" + file;
                // O_NOFOLLOW refuses a symlink at the name, and O_NONBLOCK keeps the open from
                // waiting on a FIFO that carries a scratch-like name.
                int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    continue;
                struct stat st;
                // only a regular file that nobody holds, still under its name
                if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(path, fd))
                    ::unlink(path.c_str());
                ::close(fd);
            }
            ::closedir(d);
        }

    }

}
