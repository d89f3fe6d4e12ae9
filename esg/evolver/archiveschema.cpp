#include <esg/evolver/archiveschema.hpp>
#include <ql/errors.hpp>
#include <cstring>

namespace QuantLib {

    namespace scenario_archive {

        std::vector<col_type> gen_info_columns() {
            return {{"asset_num", "i", 4},      {"model_num", "i", 4},
                    {"calc_num", "i", 4},       {"timegrid_num", "i", 4},
                    {"simul_num", "i", 4},      {"ref_date", "S", 8},
                    {"random_type", "S", 30},   {"random_subtype", "S", 30},
                    {"random_moment_match", "i", 4}, {"model_moment_match", "i", 4},
                    {"seed", "i", 4},           {"skip", "i", 4},
                    {"version", "S", 20},       {"hashcode", "S", 256}};
        }

        std::vector<col_type> timegrid_columns() {
            return {{"date", "i", 8}, {"date_str", "S", 8}, {"dt", "f", 8}, {"time", "f", 8}};
        }

        std::vector<col_type> model_columns() {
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
            std::memset(field, 0, width);
            std::memcpy(field, text.data(), text.size());
        }

        void copy_descriptive_text(char* field, size_t width, const std::string& text) {
            static const std::string mark = "...";
            std::memset(field, 0, width);
            if (text.size() <= width) {
                std::memcpy(field, text.data(), text.size());
            } else if (width > mark.size()) {
                // cut before a UTF-8 continuation byte, never inside a character
                size_t keep = width - mark.size();
                while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
                    --keep;
                std::memcpy(field, text.data(), keep);
                std::memcpy(field + keep, mark.data(), mark.size());
            }
        }

        std::string read_text(const char* field, size_t width) {
            const void* zero = std::memchr(field, 0, width);
            size_t n = zero ? size_t(static_cast<const char*>(zero) - field) : width;
            return std::string(field, n);
        }

    }

}
