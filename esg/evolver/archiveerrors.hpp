// How a damaged, short or changed scenario archive is refused: the texts shared
// by the npy, zip and schema layers of the reader.
#ifndef esg_evolver_archiveerrors_hpp
#define esg_evolver_archiveerrors_hpp

#include <cstddef>
#include <string>

namespace QuantLib {

    namespace scenario_archive {

        //! the message of a read that came back short (a file cut or shrunk)
        const char* const failed_read = "npz_load: failed fread";
        //! the text with every byte outside printable ASCII written as \xNN
        std::string printable(const std::string& text);
        //! the most bytes of a file's own text (a member name, a dtype) a message quotes
        const std::size_t quoted_bytes = 64;
        /*! a text read from the file as a message quotes it: printable (as
            printable() makes it), whole when it has at most quoted_bytes
            bytes, else its first quoted_bytes then "...", so that a damaged
            length does not pour the file into the message */
        std::string quoted(const std::string& text);
        /*! refuses a damaged archive: "scenario file is corrupted - " and what
            is wrong, made printable (it may quote the file's damaged bytes) */
        [[noreturn]] void corrupted(const std::string& what);
        //! refuses a read that came back short: std::runtime_error failed_read
        [[noreturn]] void read_failed();
        /*! refuses a file that is not, or was not all along its reads, the
            one a reader opened: "scenario file changed since it was opened
            - <path>" */
        [[noreturn]] void changed(const std::string& path);

    }

}

#endif
