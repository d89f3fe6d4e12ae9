/*
 * Implements time stamps, path helpers, file readers and random names on the C and POSIX
 * libraries. Paths split at the last '/' or '\\', and relative ones are joined to a given
 * directory. Loaders either fail through QL_REQUIRE or report false or nothing, depending on
 * whether the caller needs the content. Every installation-path call forwards to esgbinpath, which
 * always fails.
 */
#include <esg/utilities/esgutil.hpp>
#include <ql/errors.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace QuantLib {

    std::string timeStamp::currentDateTime() {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r fills the local struct rather than a shared one, so threads calling at once
        // don't interfere.
        localtime_r(&now, &local);
        char buffer[80];
        std::strftime(buffer, sizeof(buffer), "%Y%m%d.%X", &local);
        return buffer;
    }

    std::string timeStamp::empty_currentDateTime() { return "0000-00-00.00:00:00"; }

    std::string esgUtil::esgbinpath() { QL_FAIL("do not use this"); }
    std::string esgUtil::esgbinpath_scenresult() { return esgbinpath(); }
    std::string esgUtil::esgbinpath_scenresult(const std::string&,
                                               const std::string&,
                                               const std::string&) {
        return esgbinpath();
    }
    std::string esgUtil::esgbinpath_sceninputfile() { return esgbinpath(); }
    std::string esgUtil::esgbinpath_userdata() { return esgbinpath(); }
    std::string esgUtil::esgbinpath_settings() { return esgbinpath(); }

    std::string esgUtil::timegrid_filename() { return "timegrid.txt"; }

    namespace sg_io {

        namespace {
            size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }
        }

        std::string get_dir_from_filepath(const std::string& path) {
            size_t pos = last_separator(path);
            if (pos == std::string::npos)
                return std::string();
            std::string dir = path.substr(0, pos);
            // Keeps a drive's root: "C:\\a.txt" yields "C:/" rather than "C:".
            if (!dir.empty() && dir.back() == ':')
                dir += "/";
            return dir;
        }

        int dir_error(const std::string& path) {
            if (path.empty())
                return 0;
            struct stat info;
            // stat follows symbolic links, so a link to a directory counts as a directory.
            if (::stat(path.c_str(), &info) != 0)
                return errno;
            return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        }

        int file_exist(const std::string& path) { return ::access(path.c_str(), F_OK); }

        std::string get_filename_from_filepath(const std::string& path) {
            size_t pos = last_separator(path);
            return pos == std::string::npos ? path : path.substr(pos + 1);
        }

        std::string working_directory() {
            // the C library sizes the buffer: a directory deeper than PATH_MAX is read too
            char* here = ::getcwd(nullptr, 0);
            if (here == nullptr)
                return std::string();
            std::string directory(here);
            // getcwd allocated the buffer with malloc, so it is freed once copied.
            std::free(here);
            return directory;
        }

        std::string resolved(const std::string& path, const std::string& directory) {
            if (path.empty() || path[0] == '/' || directory.empty())
                return path;
            // A '/' is added only when missing: "/tmp" and "/tmp/" with "a" both give "/tmp/a".
            return directory + (directory.back() == '/' ? "" : "/") + path;
        }
    }

    int esgUtil::file_exist(const std::string& path) { return sg_io::file_exist(path); }

    namespace {
        std::string load(const std::string& path, const std::string& shownName) {
            // An existing but unreadable file passes the existence test and returns empty content,
            // since the buffer is filled only when the stream is good.
            std::ifstream in(path.c_str(), std::ios::in);
            QL_REQUIRE(sg_io::file_exist(path) == 0, shownName << " file doesn't exist");
            std::stringstream buffer;
            if (in.good())
                buffer << in.rdbuf();
            return buffer.str();
        }
    }

    std::string esgUtil::fileLoad(const std::string& dir, const std::string& name) {
        return load(dir + "\\" + name, name);
    }

    std::string esgUtil::fileLoad(const std::string& path) { return load(path, path); }

    void esgUtil::readEntireFile(const std::string& path, std::vector<std::string>& lines) {
        // Cleared first, so a missing file leaves no earlier lines behind.
        lines.clear();
        std::ifstream in(path.c_str());
        std::string line;
        // getline drops each newline; a last line without one is kept, and a trailing newline adds
        // no empty line.
        while (std::getline(in, line))
            lines.push_back(line);
    }

    bool esgUtil::readEntireFile(const std::string& path, std::string& text) {
        std::ifstream in(path.c_str());
        if (!in.good())
            return false;
        readEntireStream(in, text);
        in.close();
        return true;
    }

    std::string esgUtil::readEntireFile(const std::string& path) {
        std::string text;
        // Turns the false of the two-argument overload into a failure naming the path.
        QL_REQUIRE(readEntireFile(path, text),
                   "input file not found or cannot be opened: " << path);
        return text;
    }

    void esgUtil::readEntireStream(std::istream& in, std::string& text) {
        std::ostringstream out;
        char c;
        // Unformatted get keeps the whitespace and newlines that extraction with >> would skip.
        while (in.get(c))
            out.put(c);
        text = out.str();
    }

    std::string esgUtil::readEntireStream(std::istream& in) {
        std::string text;
        readEntireStream(in, text);
        return text;
    }

    std::string esgUtil::random_string() {
        std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::random_device device;
        // Each call seeds its own generator from random_device.
        std::mt19937 generator(device());
        // Fisher-Yates from the front
        for (std::size_t i = 0; i + 1 < alphabet.size(); ++i) {
            // The range runs from i to the end, so a character may stay in place; the last slot
            // takes what is left.
            std::uniform_int_distribution<std::size_t> pick(i, alphabet.size() - 1);
            std::swap(alphabet[i], alphabet[pick(generator)]);
        }
        // Of the 62 shuffled characters, the first 16 are kept.
        return alphabet.substr(0, 16);
    }

}
