// Scratch files of a generation (the partial archive beside its target, the
// moment-matching pass file in the working directory): created exclusively,
// locked while in use, and removed by a later generation once stale.
#ifndef esg_evolver_scratchfiles_hpp
#define esg_evolver_scratchfiles_hpp

#include <string>

namespace QuantLib {

    namespace scratchfiles {

        //! marks a partial archive: "<target>.partial-" and 16 letters or digits
        const char* const partialMarker = ".partial-";
        //! names a pass file: "murtaven_scenario_temp_", 16 letters or digits, ".dat"
        const char* const tempPrefix = "murtaven_scenario_temp_";
        const char* const tempSuffix = ".dat";

        /*! Creates `prefix` + 16 random letters or digits + `suffix`
            exclusively with open(2) `flags` and `mode` (nothing already
            there is followed or clobbered),
            and holds an exclusive lock (flock) on it, so that no other
            process takes it for stale. Returns the open descriptor (the lock
            lives as long as it, or a duplicate of it, stays open) and sets
            `name`; -1 when no file could be created (errno tells why). */
        int create_locked(const std::string& prefix, const std::string& suffix, int flags,
                          unsigned int mode, std::string& name);

        /*! Removes the partial archives and pass files in `directory` ("" is
            the working directory) that no live process holds, i.e. those
            left by a process that was killed. Costs one directory listing
            and an open per such file; nothing else is touched. */
        void remove_stale(const std::string& directory);

        //! whether a file name has one of the two scratch-file forms
        bool is_scratch_name(const std::string& fileName);

    }

}

#endif
