// Time stamps, file and path helpers and random names.
#ifndef esg_utilities_esgutil_hpp
#define esg_utilities_esgutil_hpp

#include <istream>
#include <string>
#include <vector>

namespace QuantLib {

    class timeStamp {
      public:
        //! local time as "%Y%m%d.%X", e.g. 20240115.13:45:02 (17 characters)
        static std::string currentDateTime();
        //! "0000-00-00.00:00:00" (19 characters)
        static std::string empty_currentDateTime();
    };

    //! Paths as the archive writer and the loaders take them: '/' or '\\' separates.
    namespace sg_io {
        //! text before the last '/' or '\\' ("" without one); a drive "C:" becomes "C:/"
        std::string get_dir_from_filepath(const std::string& path);
        /*! 0 for "" or an existing directory, else why the path is none: the
            system's reason (errno), ENOTDIR for a file of another kind */
        int dir_error(const std::string& path);
        //! access(path, F_OK): 0 when the path EXISTS, -1 when it does not
        int file_exist(const std::string& path);
        //! text after the last separator, or the whole path
        std::string get_filename_from_filepath(const std::string& path);
        //! the working directory, "" when it cannot be read (removed, say)
        std::string working_directory();
        /*! `path` as `directory` + "/" + `path`: unchanged when it is absolute
            or empty, or when `directory` is "" */
        std::string resolved(const std::string& path, const std::string& directory);
    }

    class esgUtil {
      public:
        // Installation paths are not available: these always fail.
        static std::string esgbinpath();
        static std::string esgbinpath_scenresult();
        static std::string esgbinpath_scenresult(const std::string& a,
                                                 const std::string& b,
                                                 const std::string& c);
        static std::string esgbinpath_sceninputfile();
        static std::string esgbinpath_userdata();
        static std::string esgbinpath_settings();

        static std::string timegrid_filename();
        //! sg_io::file_exist
        static int file_exist(const std::string& path);
        /*! content of dir + '\' + name (a backslash, as the stored layout
            expects; this is not a POSIX directory separator). A missing file
            fails with its name. */
        static std::string fileLoad(const std::string& dir, const std::string& name);
        static std::string fileLoad(const std::string& path);
        //! the lines of a file; none (and no failure) for a missing file
        static void readEntireFile(const std::string& path, std::vector<std::string>& lines);
        //! false (text unchanged) when the file cannot be opened
        static bool readEntireFile(const std::string& path, std::string& text);
        static std::string readEntireFile(const std::string& path);
        static void readEntireStream(std::istream& in, std::string& text);
        static std::string readEntireStream(std::istream& in);
        //! 16 distinct characters of [0-9A-Za-z]
        static std::string random_string();
    };

}

#endif
