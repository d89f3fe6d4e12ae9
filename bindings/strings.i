// Texts enter the library whole or not at all. A Python str may hold a NUL
// byte, which the library's C-level uses (file names above all) would cut the
// text at: "ab\x00cd.npz" would write the archive "ab". Every std::string
// argument, alone or in a list, refuses such a text with ValueError.

%{
namespace murtaven {
    inline bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }
    inline bool hasNul(const std::vector<std::string>& v) {
        for (const std::string& s : v)
            if (hasNul(s))
                return true;
        return false;
    }
    inline bool hasNul(const std::vector<std::vector<std::string> >& v) {
        for (const std::vector<std::string>& row : v)
            if (hasNul(row))
                return true;
        return false;
    }
}
%}

// The check for one text type, taken by value or by const reference.
%define MURTAVEN_NO_NUL(T...)
%typemap(check) T {
    if (murtaven::hasNul($1))
        SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type "
                            "'$1_type': the text contains a NUL byte");
}
%typemap(check) const T & {
    if (murtaven::hasNul(*$1))
        SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type "
                            "'$1_type': the text contains a NUL byte");
}
%enddef

MURTAVEN_NO_NUL(std::string)
MURTAVEN_NO_NUL(std::vector<std::string>)
MURTAVEN_NO_NUL(std::vector<std::vector<std::string> >)
