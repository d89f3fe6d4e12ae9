// The system's Python extension. QuantLib's own classes are not wrapped here:
// they come from the installed QuantLib module, whose types we %import from
// qlstub.i so both modules share one SWIG type table.
%module(package="murtaven") murtaven

%feature("autodoc", "1");
// Defaults such as `Compounding c = Continuous` name QuantLib constants that
// our proxy module cannot see; keep the defaults on the C++ side.
%feature("python:cdefaultargs");

%{
#include "support.hpp"
using namespace QuantLib;
%}

// Python's numbers and sequences for C++ numbers and vectors; before any
// wrapper converts one.
%include "numbers.i"
%include "sequences.i"

#define SWIG_SHARED_PTR_NAMESPACE ext
%include <boost_shared_ptr.i>
%include <exception.i>
%include <std_string.i>
// Two positions of different containers have no distance (positions.i): the
// difference of such positions raises ValueError instead of ending the
// process (SWIG guards only one of the two subtractions). This must precede
// the container library, which declares the iterator class.
%define MURTAVEN_POSITION_DISTANCE(METHOD)
%exception swig::SwigPyIterator::METHOD {
    try { $action }
    catch (murtaven::PythonErrorSet&) { SWIG_fail; }
}
%enddef
MURTAVEN_POSITION_DISTANCE(distance)
MURTAVEN_POSITION_DISTANCE(operator-)
// Stepping a position moves it in place and returns it: hand back the very
// Python object stepped, not a second, non-owning one over the same
// position, which would dangle once a temporary (`v.begin().incr()`) is gone.
%typemap(out) swig::SwigPyIterator* incr, swig::SwigPyIterator* decr,
              swig::SwigPyIterator* advance {
    $result = swig_obj[0];
    Py_INCREF($result);
}

// A flat method called with None as its object must not dereference null;
// before the container library, which declares the position class.
%typemap(check) SWIGTYPE *self, SWIGTYPE const *self {
    if (!$1)
        SWIG_exception_fail(SWIG_ValueError,
            "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
}

// A position plus or minus anything else raises the TypeError naming the
// argument: SWIG's binary-operator fallback would hand back NotImplemented
// with the error of a wrong argument count still set.
%feature("python:maybecall", "0") swig::SwigPyIterator::operator+;
%feature("python:maybecall", "0") swig::SwigPyIterator::operator-;
%include <std_vector.i>

%import "qlstub.i"

// Map C++ failures onto Python exceptions the way QuantLib's module does.
%define MURTAVEN_CATCH
catch (murtaven::PythonErrorSet&) { SWIG_fail; }
catch (murtaven::ValueError& e) { SWIG_exception(SWIG_ValueError, e.what()); }
catch (std::out_of_range& e) { SWIG_exception(SWIG_IndexError, e.what()); }
catch (std::exception& e) { SWIG_exception(SWIG_RuntimeError, e.what()); }
catch (...) { SWIG_exception(SWIG_UnknownError, "unknown error"); }
%enddef

%exception {
    try { $action }
    MURTAVEN_CATCH
}

%include "strings.i"
%include "positions.i"
%include "macros.i"
%include "matrix.i"
%include "containers.i"

// Subsystem bindings, in the order of the module's function table.
%include "time.i"
%include "marketconvension.i"
%include "curves.i"
%include "parameter.i"
%include "models.i"
%include "calibrator.i"
%include "rsg.i"
%include "scenario.i"
%include "calculations.i"
%include "structured.i"
%include "structuredswap.i"

// ---- module variables ----
%immutable;
%inline %{
const int __hexversion__ = QL_HEX_VERSION;
const char* const __version__ = QL_VERSION;
%}
%mutable;

%inline %{
QuantLib::Matrix IdentityMatrix(int dim) {
    if (dim < 0)
        throw murtaven::ValueError("dim must be non-negative");
    QuantLib::Matrix m(dim, dim, 0.0);
    for (int i = 0; i < dim; ++i)
        m[i][i] = 1.0;
    return m;
}
%}
