#include <esg/evolver/scratchinprogress.hpp>
#include <esg/evolver/scratchfiles.hpp>
#include <esg/utilities/esgutil.hpp>
#include <esg/utilities/forkguard.hpp>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace QuantLib {

    namespace scratchfiles {

        namespace {

            struct Entry {
                std::uint64_t id;
                //! absolute: the program may have changed its directory by the time it exits
                std::string path;
                //! the file created, so that a name reused since is never removed
                dev_t device;
                ino_t inode;
            };

            /* The files in progress. Never destroyed: a generation still
               running while the process exits gives its file back after static
               destructors may have run. */
            struct Registry {
                std::mutex mutex;
                std::vector<Entry> entries;
                std::uint64_t lastId = 0;
                //! the exit has removed the files in progress: no new one is made
                bool closed = false;
            };

            //! set before the registry is guarded across fork(), for the child's handler
            Registry* guarded = nullptr;

            /*! the files in progress at a fork are the parent's, which goes on
                writing them (the forking thread's too: a child going on with its
                generation would write into the parent's open file) */
            void afterForkInChild() { guarded->entries.clear(); }

            Registry& registry() {
                static Registry& r = *[] {
                    guarded = new Registry;
                    guardAcrossFork(guarded->mutex, &afterForkInChild);
                    return guarded;
                }();
                return r;
            }

            /* made while the library loads: the exit and a forked child read
               it, and a child forked midway through its first making would
               wait for it for ever (see forkguard.hpp) */
            const bool madeAtLoad = (registry(), true);

            std::vector<Entry>::iterator find(Registry& r, std::uint64_t id) {
                return std::find_if(r.entries.begin(), r.entries.end(),
                                    [id](const Entry& e) { return e.id == id; });
            }

            //! unlinks the entry's file if its name still names it
            void unlinkIfSame(const Entry& e) {
                struct stat st;
                if (::lstat(e.path.c_str(), &st) == 0 && st.st_dev == e.device &&
                    st.st_ino == e.inode)
                    ::unlink(e.path.c_str());
            }
        }

        int InProgress::create(const std::string& prefix, const std::string& suffix, int flags,
                               unsigned int mode, std::string& name) {
            forget();
            Registry& r = registry();
            // created under the lock: the exit's sweep finds it made and known, or not made
            const std::lock_guard<std::mutex> lock(r.mutex);
            if (r.closed) {
                errno = ECANCELED;
                return -1;
            }
            std::string made;
            const int fd = create_locked(prefix, suffix, flags, mode, made);
            if (fd < 0)
                return -1;
            struct stat st;
            int error = ::fstat(fd, &st) == 0 ? 0 : errno;
            if (error == 0) {
                try {
                    // absolute (as it is, without a readable working directory)
                    r.entries.push_back({r.lastId + 1,
                                         sg_io::resolved(made, sg_io::working_directory()),
                                         st.st_dev, st.st_ino});
                } catch (const std::bad_alloc&) {
                    error = ENOMEM;
                }
            }
            if (error != 0) {
                ::unlink(made.c_str());
                ::close(fd);
                errno = error;
                return -1;
            }
            id_ = ++r.lastId;
            name.swap(made);
            return fd;
        }

        bool InProgress::move_into_place(const std::function<void()>& move) {
            Registry& r = registry();
            const std::lock_guard<std::mutex> lock(r.mutex);
            const auto entry = find(r, id_);
            if (entry == r.entries.end()) {
                id_ = 0;
                return false;
            }
            move();
            r.entries.erase(entry);
            id_ = 0;
            return true;
        }

        void InProgress::remove() { drop(true); }

        void InProgress::drop(bool unlinked) {
            if (id_ == 0)
                return;
            Registry& r = registry();
            const std::lock_guard<std::mutex> lock(r.mutex);
            const auto entry = find(r, id_);
            if (entry != r.entries.end()) {
                if (unlinked)
                    unlinkIfSame(*entry);
                r.entries.erase(entry);
            }
            id_ = 0;
        }

        void remove_in_progress_at_exit() {
            Registry& r = registry();
            const std::lock_guard<std::mutex> lock(r.mutex);
            r.closed = true;
            for (const Entry& e : r.entries)
                unlinkIfSame(e);
            r.entries.clear();
        }

    }

}
