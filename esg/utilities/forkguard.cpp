#include <esg/utilities/forkguard.hpp>
#include <pthread.h>
#include <locale>
#include <sstream>
#include <vector>

namespace QuantLib {

    namespace {
        struct Guarded {
            std::mutex* mutex;
            void (*inChild)();
        };

        //! the guarded mutexes, in the order they were guarded; never destroyed
        std::vector<Guarded>& guarded() {
            static std::vector<Guarded>& all = *new std::vector<Guarded>;
            return all;
        }

        //! guards the list itself against a fork meeting a registration
        std::mutex& listLock() {
            static std::mutex& lock = *new std::mutex;
            return lock;
        }

        void beforeFork() {
            listLock().lock();
            for (const Guarded& g : guarded())
                g.mutex->lock();
        }

        void inParent() {
            for (auto it = guarded().rbegin(); it != guarded().rend(); ++it)
                it->mutex->unlock();
            listLock().unlock();
        }

        void inChild() {
            for (auto it = guarded().rbegin(); it != guarded().rend(); ++it) {
                if (it->inChild != nullptr)
                    it->inChild();
                it->mutex->unlock();
            }
            listLock().unlock();
        }

        void registerHandlers() {
            static const int registered = pthread_atfork(&beforeFork, &inParent, &inChild);
            (void)registered;
        }

        /* the list, its lock and the handlers are made while the library
           loads; and so is the C++ library's lock on the locales' caches,
           which it makes when it first installs a cache in a locale (the
           classic locale's come installed, a stream's other locale gets
           its own at its first number): a stream over a locale of its own
           installs one here */
        const bool madeAtLoad = [] {
            (void)guarded();
            (void)listLock();
            registerHandlers();
            std::ostringstream formatted;
            formatted.imbue(std::locale(std::locale::classic(), new std::numpunct<char>));
            formatted << 1 << 1.5;
            return true;
        }();
    }

    void guardAcrossFork(std::mutex& m, void (*afterForkInChild)()) {
        registerHandlers();
        const std::lock_guard<std::mutex> lock(listLock());
        guarded().push_back({&m, afterForkInChild});
    }

}
