/*
 * Defines the npy column lists for the archive's three fixed-width records, and the helpers that
 * move text into and out of their char fields. copy_text refuses any text wider than its field.
 * copy_descriptive_text instead cuts the text on a UTF-8 character boundary and appends the mark.
 * read_text reads a field back up to its first zero byte. text_descr builds the dtype of a
 * whole-text member, and parse_text_descr takes the byte count back out of the header form, which
 * ends with one extra blank.
 */
#include <esg/evolver/archiveschema.hpp>
#include <ql/errors.hpp>
#include <cstring>

namespace QuantLib {

    namespace scenario_archive {

        std::vector<col_type> gen_info_columns() {
            // Order and widths follow gen_info field by field: 5×4 + 8 + 30 + 30 + 4×4 + 20 + 256
            // = 380 bytes.
            return {{"asset_num", "i", 4},      {"model_num", "i", 4},
                    {"calc_num", "i", 4},       {"timegrid_num", "i", 4},
                    {"simul_num", "i", 4},      {"ref_date", "S", 8},
                    {"random_type", "S", 30},   {"random_subtype", "S", 30},
                    {"random_moment_match", "i", 4}, {"model_moment_match", "i", 4},
                    {"seed", "i", 4},           {"skip", "i", 4},
                    {"version", "S", 20},       {"hashcode", "S", 256}};
        }

        std::vector<col_type> timegrid_columns() {
            // 8 + 8 + 8 + 8 = 32 bytes, the size of timegrid_item.
            return {{"date", "i", 8}, {"date_str", "S", 8}, {"dt", "f", 8}, {"time", "f", 8}};
        }

        std::vector<col_type> model_columns() {
            // 4 + 200 + 30 + 30 + 200 = 464 bytes, the size of model_item.
            return {{"no", "i", 4},
                    {"name", "S", 200},
                    {"model_type", "S", 30},
                    {"output_type", "S", 30},
                    {"source", "S", 200}};
        }

        void copy_text(char* field, size_t width, const std::string& text,
                       const std::string& fieldName) {
            QL_REQUIRE(text.size() <= width, "text too long for the " << fieldName
                                                 << " field of " << width << " bytes ("
                                                 << text.size() << " bytes): " << text);
            // Zero-filling first lets read_text stop at the text's end; a text exactly as wide as
            // the field is stored with no zero after it.
            std::memset(field, 0, width);
            std::memcpy(field, text.data(), text.size());
        }

        namespace {
            //! made while the library loads and never destroyed (see forkguard.hpp)
            const std::string& mark = *new std::string("...");
        }

        void copy_descriptive_text(char* field, size_t width, const std::string& text) {
            std::memset(field, 0, width);
            if (text.size() <= width) {
                std::memcpy(field, text.data(), text.size());
            } else if (width > mark.size()) {
                // cut before a UTF-8 continuation byte, never inside a character
                size_t keep = width - mark.size();
                // Example: width 30 and a 3-byte mark give keep 27; if text[27] is a continuation
                // byte, keep steps back until it reaches the first byte of a character.
                while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
                    --keep;
                std::memcpy(field, text.data(), keep);
                std::memcpy(field + keep, mark.data(), mark.size());
            }
        }

        std::string read_text(const char* field, size_t width) {
            const void* zero = std::memchr(field, 0, width);
            // With no zero byte, the whole width is the text.
            size_t n = zero ? size_t(static_cast<const char*>(zero) - field) : width;
            return std::string(field, n);
        }

        namespace {
            const std::string textDescrHead = "[('contents', '<S";
            const std::string textDescrTail = "')], ";
            // the npy header puts a blank between the dtype and 'fortran_order'
            const std::string storedTail = textDescrTail + " ";
        }

        std::string text_descr(std::uint64_t bytes) {
            return textDescrHead + std::to_string(bytes) + textDescrTail;
        }

        bool parse_text_descr(const std::string& descr, std::uint64_t& bytes) {
            const size_t head = textDescrHead.size(), tail = storedTail.size();
            // The size test requires at least one character between the head and the tail.
            if (descr.size() <= head + tail || descr.compare(0, head, textDescrHead) != 0 ||
                descr.compare(descr.size() - tail, tail, storedTail) != 0)
                return false;
            const std::string digits = descr.substr(head, descr.size() - head - tail);
            // at most 10 digits: the archive's sizes are below 2^32
            if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            // The digits are non-empty, decimal and at most 10 long, so stoull cannot fail here.
            bytes = std::stoull(digits);
            return true;
        }

    }

}
