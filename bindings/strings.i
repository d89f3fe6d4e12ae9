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

// File names: besides a str, a parameter naming a file takes any os.PathLike
// (pathlib.Path ...) as the str os.fspath gives for it; the NUL check above
// applies to that text. A path whose __fspath__ raises fails the call with
// that exception; one giving bytes is refused as bytes are.

%{
namespace murtaven {
    //! the text for a file-name argument (a new reference): os.fspath of a path, else obj itself
    inline PyObject* pathText(PyObject* obj) {
        if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PyObject_HasAttrString(obj, "__fspath__")) {
            Py_INCREF(obj);
            return obj;
        }
        return PyOS_FSPath(obj);
    }
}
%}

%define MURTAVEN_PATH(NAME)
%typemap(in) std::string NAME {
    murtaven::PyReference text(murtaven::pathText($input));
    if (!text.get())
        SWIG_fail;
    std::string* ptr = 0;
    const int res = SWIG_AsPtr_std_string(text.get(), &ptr);
    if (!SWIG_IsOK(res) || !ptr)
        SWIG_exception_fail(SWIG_ArgError(ptr ? res : SWIG_TypeError),
                            "in method '$symname', argument $argnum of type '$1_type'");
    $1 = *ptr;
    if (SWIG_IsNewObj(res))
        delete ptr;
}
// `res` is the name SWIG's own freearg typemap reads to free the text
%typemap(in) const std::string& NAME (int res = SWIG_OLDOBJ) {
    murtaven::PyReference text(murtaven::pathText($input));
    if (!text.get())
        SWIG_fail;
    std::string* ptr = 0;
    res = SWIG_AsPtr_std_string(text.get(), &ptr);
    if (!SWIG_IsOK(res))
        SWIG_exception_fail(SWIG_ArgError(res),
                            "in method '$symname', argument $argnum of type '$1_type'");
    if (!ptr)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '$symname', "
                            "argument $argnum of type '$1_type'");
    $1 = ptr;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) std::string NAME, const std::string& NAME {
    murtaven::PyReference text(murtaven::pathText($input));
    $1 = text.get() && SWIG_IsOK(SWIG_AsPtr_std_string(text.get(), (std::string**)0));
    if (!text.get())
        PyErr_Clear();
}
%enddef

MURTAVEN_PATH(filename)
MURTAVEN_PATH(fileName)
