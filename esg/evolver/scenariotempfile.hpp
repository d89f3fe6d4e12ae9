// The scratch file of a moment-matched generation: the raw model rows of the
// first pass, written once and read back once in the same order.
#ifndef esg_evolver_scenariotempfile_hpp
#define esg_evolver_scenariotempfile_hpp

#include <esg/evolver/scratchinprogress.hpp>
#include <esg/utilities/parentonlyfile.hpp>
#include <ql/types.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    /*! The file is created exclusively in `directory` ("": the working
        directory; a generation gives the one current at its start, so
        that a chdir while it runs moves nothing), named
        "murtaven_scenario_temp_<16 characters>.dat" (never following or
        clobbering anything already there) and locked while in use; stale
        ones left there by killed runs are removed first. Every write and
        read is checked (std::runtime_error naming the file), and the file is
        removed on every path, the program's exit included (it reads on
        from the removed file). Writes and reads go through one buffer of
        kBufferBytes, and a forked child never writes the file
        (ParentOnlyFile). */
    class ScenarioTempFile {
      public:
        explicit ScenarioTempFile(const std::string& directory = "");
        ~ScenarioTempFile();
        ScenarioTempFile(const ScenarioTempFile&) = delete;
        ScenarioTempFile& operator=(const ScenarioTempFile&) = delete;

        void write(const Real* values, Size n);
        //! ends the writing: what follows reads from the start
        void rewind();
        void read(Real* values, Size n);
        const std::string& name() const { return name_; }

        static const size_t kBufferBytes = size_t(1) << 17;

      private:
        void flush();
        std::string name_;
        //! the file as the program's exit knows it
        scratchfiles::InProgress file_;
        int fd_ = -1;
        //! fd_, kept from a forked child
        ParentOnlyFile kept_;
        std::vector<char> buffer_;
        size_t readPos_ = 0, readEnd_ = 0;
    };

}

#endif
