// The scenario archive's schema: the fixed-width records of its metadata
// members, their npy columns, and how texts enter and leave their fields.
#ifndef esg_evolver_archiveschema_hpp
#define esg_evolver_archiveschema_hpp

#include <esg/evolver/npyheader.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace QuantLib {

#pragma pack(push, 1)
    //! metadata of one generation (380 bytes)
    struct gen_info {
        std::int32_t asset_num;
        std::int32_t model_num;
        std::int32_t calc_num;
        std::int32_t timegrid_num;
        std::int32_t simul_num;
        char ref_date[8];
        char random_type[30];
        char random_subtype[30];
        std::int32_t random_moment_match;
        std::int32_t model_moment_match;
        std::int32_t seed;
        std::int32_t skip;
        char version[20];
        char hashcode[256];
    };
    //! one grid point (32 bytes)
    struct timegrid_item {
        std::int64_t date;
        char date_str[8];
        double dt;
        double time;
    };
    //! one stored asset: a model or a calculation (464 bytes)
    struct model_item {
        std::int32_t no;
        char name[200];
        char model_type[30];
        char output_type[30];
        char source[200];
    };
#pragma pack(pop)
    static_assert(sizeof(gen_info) == 380, "gen_info record must be 380 bytes");
    static_assert(sizeof(timegrid_item) == 32, "timegrid_item record must be 32 bytes");
    static_assert(sizeof(model_item) == 464, "model_item record must be 464 bytes");

    namespace scenario_archive {
        //! the version text stored in gen_info
        const char* const version = "1.1.0";
        std::vector<col_type> gen_info_columns();
        std::vector<col_type> timegrid_columns();
        std::vector<col_type> model_columns();

        /*! copies `text` into a fixed-width field, zero-filling the rest;
            a text longer than the field is refused (QuantLib error naming
            the field), never cut: cutting could make two names equal. */
        void copy_text(char* field, size_t width, const std::string& text,
                       const std::string& fieldName);
        /*! copies a descriptive text (a kind, a model type, a source list:
            nothing looks a row up by it) into a fixed-width field; a text
            longer than the field is cut to it and ends in "..." */
        void copy_descriptive_text(char* field, size_t width, const std::string& text);
        //! the text of a fixed-width field: up to its first zero byte, never beyond it
        std::string read_text(const char* field, size_t width);

        //! the dtype of a text stored whole as one record: "[('contents', '<S<bytes>')], "
        std::string text_descr(std::uint64_t bytes);
        /*! the byte count of a text member's dtype as its npy header holds it
            (text_descr and the header's blank after it); false for any other */
        bool parse_text_descr(const std::string& descr, std::uint64_t& bytes);
    }

}

#endif
