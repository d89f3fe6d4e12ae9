// How a damaged, short or changed scenario archive is refused: the texts shared
// by the npy, zip and schema layers of the reader.
#ifndef esg_evolver_archiveerrors_hpp
#define esg_evolver_archiveerrors_hpp

#include <cstddef>
#include <stdexcept>
#include <string>

namespace QuantLib {

    /*! Every refusal of an archive that a reader opened by its path names
        that path, as the last part of the text:

        - "scenario file changed since it was opened - <path>": the file is
          not, or was not all along the reads, the one the reader opened;
        - "scenario file may be being written - <what> - <path>": the reads
          met the damage <what> (one of the corrupted() texts below: "the
          file is empty", "cut short: the file ends at byte <n>, inside
          <where>", "the zip central directory does not match member
          <name>" ...) on a file that kept its identity over them and whose
          modification time is recent, or on an empty file whatever its
          times: a writer may be under way;
        - "scenario file is corrupted - <what> - <path>": the same damage on
          a file, not empty, that nobody modified lately;
        - "npz_load: failed fread <path> (<the system's reason>)": the system
          failed a read (an I/O error);
        - "npz_load: Unable to open file <path> (<the system's reason>)"
          (zipreader.hpp).

        The layers below the reader know the bytes, not the file: they throw
        Damage and ShortRead, which the reader names (NpzFileReader). Read
        without a path (a caller's stream), a short read stays "npz_load:
        failed fread".
    */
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

        /*! damage the format's checks found in the bytes: what() is
            "scenario file is corrupted - <what>", what() names no file; the
            reader tells it again with the path and whether the file may be
            being written */
        class Damage : public std::runtime_error {
          public:
            explicit Damage(const std::string& what);
            //! what is wrong, printable
            const std::string& what_is_wrong() const { return what_; }

          private:
            std::string what_;
        };

        /*! a read that came back with fewer bytes than asked: what() is
            failed_read; error() is the system's error number of a read that
            failed, 0 when the file ended first */
        class ShortRead : public std::runtime_error {
          public:
            explicit ShortRead(int error);
            int error() const { return error_; }

          private:
            int error_;
        };

        /*! refuses damaged bytes: throws Damage of what is wrong, made
            printable (it may quote the file's damaged bytes) */
        [[noreturn]] void corrupted(const std::string& what);
        //! refuses a read that came back short: throws ShortRead of `error` (0: end of file)
        [[noreturn]] void read_failed(int error = 0);
        //! "scenario file changed since it was opened - <path>"
        [[noreturn]] void changed(const std::string& path);
        //! "scenario file may be being written - <what is wrong> - <path>"
        [[noreturn]] void being_written(const Damage& damage, const std::string& path);
        //! "scenario file is corrupted - <what is wrong> - <path>"
        [[noreturn]] void corrupted_file(const Damage& damage, const std::string& path);
        //! "npz_load: failed fread <path> (<the system's reason for `error`>)"
        [[noreturn]] void read_error(int error, const std::string& path);

    }

}

#endif
