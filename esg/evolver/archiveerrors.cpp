#include <esg/evolver/archiveerrors.hpp>
#include <ql/errors.hpp>
#include <stdexcept>

namespace QuantLib {

    namespace scenario_archive {

        std::string printable(const std::string& text) {
            static const char hex[] = "0123456789abcdef";
            std::string out;
            out.reserve(text.size());
            for (unsigned char c : text) {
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
            return printable(text.substr(0, quoted_bytes)) + "...";
        }

        void corrupted(const std::string& what) {
            // what may quote the file's own bytes (a damaged name or header)
            QL_FAIL("scenario file is corrupted - " << printable(what));
        }

        void read_failed() { throw std::runtime_error(failed_read); }

        void changed(const std::string& path) {
            QL_FAIL("scenario file changed since it was opened - " << path);
        }

    }

}
