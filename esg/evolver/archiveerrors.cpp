/*
 * Builds and throws the scenario archive's refusals. The byte layers throw Damage or ShortRead
 * without a path, and the reader turns these into failures that name the path through changed,
 * being_written, corrupted_file and read_error.
 */
#include <esg/evolver/archiveerrors.hpp>
#include <ql/errors.hpp>
#include <cstring>

namespace QuantLib {

    namespace scenario_archive {

        std::string printable(const std::string& text) {
            static const char hex[] = "0123456789abcdef";
            std::string out;
            out.reserve(text.size());
            for (unsigned char c : text) {
                // Only bytes 0x20 to 0x7e pass through. Any other byte, including a newline or a
                // byte above 0x7f, becomes \x and two lowercase hex digits; for example, byte 10
                // gives \x0a.
                if (c >= 0x20 && c < 0x7f) {
                    out += char(c);
                } else {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            return out;
        }

        std::string quoted(const std::string& text) {
            if (text.size() <= quoted_bytes)
                return printable(text);
            // The cut comes before escaping, so a 64-byte prefix of unprintable bytes gives 256
            // characters plus "...".
            return printable(text.substr(0, quoted_bytes)) + "...";
        }

        Damage::Damage(const std::string& what)
        : std::runtime_error("scenario file is corrupted - " + what), what_(what) {}

        ShortRead::ShortRead(int error) : std::runtime_error(failed_read), error_(error) {}

        void corrupted(const std::string& what) {
            // what may quote the file's own bytes (a damaged name or header)
            throw Damage(printable(what));
        }

        void read_failed(int error) { throw ShortRead(error); }

        void changed(const std::string& path) {
            QL_FAIL("scenario file changed since it was opened - " << path);
        }

        void being_written(const Damage& damage, const std::string& path) {
            QL_FAIL("scenario file may be being written - " << damage.what_is_wrong() << " - "
                                                            << path);
        }

        void corrupted_file(const Damage& damage, const std::string& path) {
            QL_FAIL("scenario file is corrupted - " << damage.what_is_wrong() << " - " << path);
        }

        void read_error(int error, const std::string& path) {
            QL_FAIL(failed_read << " " << path << " (" << std::strerror(error) << ")");
        }

    }

}
