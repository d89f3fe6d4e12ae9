// How the library's own calls that notify observers run: through a runner the
// caller installs (the Python binding counts them for the program's exit).
#ifndef esg_utilities_notificationgate_hpp
#define esg_utilities_notificationgate_hpp

#include <functional>

namespace QuantLib {

    /*! The calls of the library that notify observers a caller may not know
        of (a model's setParams, a calibration through QuantLib's own
        calibrate) run through the runner the caller installs, which may
        count them or refuse them by throwing before anything changes. A
        model put back after a failure (PuttingBack) is told to the runner,
        which must not refuse it: the model must come back. Without a
        runner, a call notifies as it is. */
    namespace notificationgate {

        //! runs `notify`, told whether it puts something back, or refuses it by throwing
        typedef void (*Runner)(const std::function<void()>& notify, bool puttingBack);

        //! installs the runner for every thread (once, when the caller loads the library)
        void install(Runner runner);

        //! `notify` run through the installed runner, if any
        void run(const std::function<void()>& notify);

        //! while in scope, this thread's run() calls put something back after a failure
        class PuttingBack {
          public:
            PuttingBack();
            ~PuttingBack();
            PuttingBack(const PuttingBack&) = delete;
            PuttingBack& operator=(const PuttingBack&) = delete;

          private:
            bool previous_;
        };
    }

}

#endif
