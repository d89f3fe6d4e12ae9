// Writer of the scenario archive: metadata, grid and asset records, the
// streamed paths, then averages, analytic paths, correlations and the
// caller's input JSON text.
#ifndef esg_evolver_scenarioresultwriter_hpp
#define esg_evolver_scenarioresultwriter_hpp

#include <esg/evolver/archiveschema.hpp>
#include <esg/evolver/scratchinprogress.hpp>
#include <esg/evolver/zipwriter.hpp>
#include <esg/time/timegridext.hpp>
#include <esg/utilities/parentonlyfile.hpp>
#include <ql/math/array.hpp>
#include <ql/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace QuantLib {

    class EsgModel;
    class IRsgWrapper;
    class AdditionalCalc;

    //! one stored asset row of the `models` member
    struct ScenarioArchiveAsset {
        std::string name;
        std::string modelType;
        std::string outputType;  //!< "model" for a process model
        std::string source;
    };

    /*! Everything the archive records about a generation, independent of the
        model classes: the writer's constructor from models, generator and
        calculations fills it. */
    struct ScenarioArchiveDescription {
        TimeGridExt grid;                        //!< with one date per point
        Size modelNum = 0;
        std::vector<ScenarioArchiveAsset> assets;  //!< models, then calculations
        Size simulNum = 0;
        std::string randomType;                  //!< stored lower-cased
        std::string randomSubtype;               //!< stored lower-cased
        bool randomMomentMatch = false;
        bool modelMomentMatch = false;
        std::int64_t seed = 0;
        std::int64_t skip = 0;
        std::string hashCode;
        Size inputJsonSize = 0;                  //!< for the size check made up front
    };

    //! the state of the streamed `data` member, owned by the caller
    struct npy_info {
        std::vector<char> npy_header;
        std::uint64_t payload_bytes = 0;
        FILE* file = nullptr;
    };

    /*! Writes one scenario archive.

        The archive is built in a temporary file next to the target
        ("<path>.partial-XXXXXXXXXXXXXXXX", created exclusively and locked
        while in use) and renamed onto the target by commit(); a writer
        destroyed before commit() removes its temporary file, so a failed
        generation never leaves a half-written archive at the target and
        never touches an earlier one. A partial file that cannot be created
        (a read-only directory, a name too long) is refused with "npz_save:
        Unable to open file <path> (<the system's reason>)"; one that cannot
        be moved onto the target (another user's file under the name in a
        folder with the sticky bit, as /tmp has, or an immutable file) with
        "npz_save: cannot move the archive to <path> (<the system's
        reason>)": every failure of the system names its reason so. A
        commit() that fails removes the partial file at once. Partial files
        of killed processes (unlocked) in the target's directory are removed
        when a new archive is started; the program's exit removes the
        partial file of a writer still in progress
        (scratchfiles::remove_in_progress_at_exit), whose commit() then
        fails ("npz_save: the program is exiting and removed
        the unfinished archive <partial file>") and moves nothing.

        A relative path is resolved once, against the working directory of
        the constructor's time (start_directory()): a chdir while the
        archive is written moves neither it nor its partial file. Messages
        name the path as given.

        The constructor checks everything that can be checked before writing:
        the directory ("no directory exist - <directory> (<the system's
        reason>)"), the target (an existing target must be a regular file
        or a symbolic link: "npz_save: <path> exists and is not a regular
        file"), the grid's dates, every text against its field's width, the
        counts, seed and skip against their 32-bit fields and the archive's
        total size against the 4 GiB the writer's 32-bit ZIP form can address.
    */
    class ScenarioResultWriter {
      public:
        ScenarioResultWriter(std::string path,
                             const ext::shared_ptr<EsgModel>& models,
                             const ext::shared_ptr<IRsgWrapper>& rsg,
                             Size scenarios,
                             const TimeGridExt& grid,
                             bool modelMomentMatch,
                             std::string hashCode,
                             const std::vector<ext::shared_ptr<AdditionalCalc>>& calcs,
                             Size inputJsonSize = 0);
        ScenarioResultWriter(std::string path, ScenarioArchiveDescription description);
        ~ScenarioResultWriter();
        ScenarioResultWriter(const ScenarioResultWriter&) = delete;
        ScenarioResultWriter& operator=(const ScenarioResultWriter&) = delete;

        //! gen_info (a new archive), timegrid and models
        void write_template();
        //! starts the `data` member of shape (simul_num, asset_num, timegrid_num)
        npy_info write_data_start();
        //! one row of timegrid_num values (the row may be longer; the rest is not written)
        void write_data(const Array& row, FILE* file);
        void write_data(const Array& row, Size n, FILE* file);
        void write_data(const double* values, Size n, FILE* file);
        //! closes the `data` member; every row must have been written
        void end_write_data(const npy_info& info);

        /*! a member of the raw random numbers, shape (simul_num, model_num,
            timegrid_num - 1), streamed like `data` (one at a time) */
        npy_info write_rnd_data_start(std::string name);
        void write_rnd_data(const Array& row, npy_info& info);
        void end_write_rnd_data(const npy_info& info);

        //! rows x timegrid_num doubles (the first timegrid_num values of each row)
        void write_singlepath_custom_data(std::string name,
                                          const std::vector<std::vector<double>>& rows);
        //! shape[0] x shape[1] doubles
        void write_array2d_data(std::string name, const std::vector<std::vector<double>>& rows,
                                std::vector<size_t> shape);
        //! the text's bytes as one record of the single column `contents`
        void write_input_json_data(std::string name, const std::string& text);

        //! a record member; mode "a" appends, any other starts a new archive
        template <class T>
        void npz_complex_save(std::string name, const std::string& descr,
                              const std::vector<T>& records, std::string mode) {
            if (mode != "a")
                start_archive();
            else
                require_open();
            std::vector<char> header =
                create_complex_npy_header(descr, std::vector<size_t>(1, records.size()));
            archive_.add_member(name, header,
                                {{records.data(), records.size() * sizeof(T)}});
        }

        /*! writes the central directory and end record and renames the
            temporary file onto the target path */
        void commit();

        static std::string build_complex_descr(const std::vector<col_type>& columns);
        static std::vector<char> create_complex_npy_header(const std::string& descr,
                                                          const std::vector<size_t>& shape);
        //! exact size in bytes of the archive this writer produces
        static std::uint64_t archive_size(const ScenarioArchiveDescription& d);

        //! the path as given
        const std::string& path() const { return path_; }
        /*! the working directory when the writer was made ("" when it could
            not be read: a relative path then follows later changes); a
            generation puts its pass file there too */
        const std::string& start_directory() const { return startDir_; }
        const std::string& temporary_path() const { return tempPath_; }
        const ScenarioArchiveDescription& description() const { return d_; }

      private:
        void check_description() const;
        //! the filled records; a text too long for its field is refused
        gen_info gen_info_record() const;
        model_item model_record(Size i) const;
        void start_archive();
        void require_open() const;
        //! refuses a target that exists and is neither a regular file nor a symbolic link
        void check_target() const;
        void discard();
        void release_lock();
        void write_values(const double* values, Size n, FILE* file);
        std::string path_;
        std::string startDir_;
        //! path_ resolved against startDir_: every file operation's name
        std::string target_;
        ScenarioArchiveDescription d_;
        Size timegridNum_ = 0, assetNum_ = 0;
        std::string tempPath_;
        int lockFd_ = -1;  //!< holds the partial archive's lock until it is moved or removed
        //! lockFd_, kept from a forked child
        ParentOnlyFile lockKept_;
        //! the partial archive as the program's exit knows it
        scratchfiles::InProgress partial_;
        NpzFileWriter archive_;
        bool dataStarted_ = false, dataDone_ = false;
        std::uint64_t rowsWritten_ = 0;
    };

}

#endif
