// How a damaged or short scenario archive is refused: the texts shared by the
// npy, zip and schema layers of the reader.
#ifndef esg_evolver_archiveerrors_hpp
#define esg_evolver_archiveerrors_hpp

#include <string>

namespace QuantLib {

    namespace scenario_archive {

        //! the message of a read that came back short (a file cut or shrunk)
        const char* const failed_read = "npz_load: failed fread";
        //! the text with every byte outside printable ASCII written as \xNN
        std::string printable(const std::string& text);
        /*! refuses a damaged archive: "scenario file is corrupted - " and what
            is wrong, made printable (it may quote the file's damaged bytes) */
        [[noreturn]] void corrupted(const std::string& what);
        //! refuses a read that came back short: std::runtime_error failed_read
        [[noreturn]] void read_failed();

    }

}

#endif
