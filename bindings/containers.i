// Nested vector containers of the system, and guards that turn front(),
// back() and pop_back() on an empty container into IndexError instead of
// undefined behaviour.

%define MURTAVEN_EMPTY_GUARD(CLS, METHOD)
%exception CLS::METHOD {
    if (arg1 && arg1->empty())
        SWIG_exception(SWIG_IndexError, "METHOD from empty container");
    try { $action }
    MURTAVEN_CATCH
}
%enddef

%define MURTAVEN_VECTOR(NAME, T...)
MURTAVEN_EMPTY_GUARD(std::vector< T >, front)
MURTAVEN_EMPTY_GUARD(std::vector< T >, back)
MURTAVEN_EMPTY_GUARD(std::vector< T >, pop_back)
%template(NAME) std::vector< T >;
%enddef

MURTAVEN_VECTOR(IntVectorVector, std::vector<int>)
MURTAVEN_VECTOR(StrVectorVector, std::vector<std::string>)
MURTAVEN_VECTOR(BoolVectorVector, std::vector<bool>)
MURTAVEN_VECTOR(DoubleVectorVector, std::vector<double>)
