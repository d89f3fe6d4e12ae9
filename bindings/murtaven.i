// The system's Python extension. QuantLib's own classes are not wrapped here:
// they come from the installed QuantLib module, whose types we %import from
// qlstub.i so both modules share one SWIG type table.
%module(package="murtaven") murtaven

%feature("autodoc", "1");
// Defaults such as `Compounding c = Continuous` name QuantLib constants that
// our proxy module cannot see; keep the defaults on the C++ side.
%feature("python:cdefaultargs");

%{
#include "notifications.hpp"
#include "support.hpp"
using namespace QuantLib;
%}

// A call made while Python finalizes (a __del__, a weakref callback) may be
// the first to convert a list of objects of some type: SWIG looks the type up
// on first use, importing its runtime's module anew for every lookup, and once
// Python has cleared its modules that import fails and the lookup reads a null
// table. The table itself is static data that lives as long as the process:
// keep it from the import, and look types up in it directly.
//
// SWIG's containers look their types up by the names a C++ reader writes
// ("std::vector<double,std::allocator< double > > *"), and SWIG finds such a
// name by comparing it with every name of every type of every module in the
// table, QuantLib's thousands among them: some 800,000 instructions for each
// type record the module makes while it loads. SWIG mangles a type's name
// from that same text and keeps each module's types sorted by it, so the
// name's mangled form is looked up first, by binary search, and the type
// found stands where SWIG registered it under the name: it is the type the
// comparison finds, as the modules that share a type declare it alike
// (qlstub.i names QuantLib's types as QuantLib's module does). A name with a
// typedef in it mangles otherwise, and a name no module knows is only known
// absent once every name is compared: both go the long way.
%{
#include <cctype>
#include <cstring>
#include <string>

static swig_module_info* murtavenTypeTable = nullptr;

//! SWIG's mangled name of a pointer type written as C++ ("std::vector< int > *"
//! is "_p_std__vectorT_int_t"); empty where the text holds more than names,
//! scopes, template brackets and the pointers that end it
static std::string murtavenMangledName(const char* name) {
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const char* end = name + std::strlen(name);
    std::string mangled = "_";
    for (; end != name && (end[-1] == ' ' || end[-1] == '*'); --end)
        if (end[-1] == '*')
            mangled += "p_";
    if (mangled.size() == 1)
        return std::string();
    for (const char* c = name; c != end; ++c) {
        if (isNameChar(*c))
            mangled += *c;
        else if (*c == ' ') {
            // "unsigned int" is "unsigned_int"; "< double >" is "T_double_t"
            if (c != name && isNameChar(c[-1]) && isNameChar(c[1]))
                mangled += '_';
        } else if (*c == ':' && c[1] == ':') {
            mangled += "__";
            ++c;
        } else if (*c == '<')
            mangled += "T_";
        else if (*c == '>')
            mangled += "_t";
        else if (*c == ',')
            mangled += '_';
        else
            return std::string();
    }
    return mangled;
}

static swig_type_info* murtavenTypeQuery(const char* name) {
    if (murtavenTypeTable == nullptr)
        return SWIG_Python_TypeQuery(name);
    const std::string mangled = murtavenMangledName(name);
    if (!mangled.empty()) {
        swig_type_info* type =
            SWIG_MangledTypeQueryModule(murtavenTypeTable, murtavenTypeTable, mangled.c_str());
        if (type && type->str && SWIG_TypeEquiv(type->str, name))
            return type;
    }
    return SWIG_TypeQueryModule(murtavenTypeTable, murtavenTypeTable, name);
}
#undef SWIG_TypeQuery
#define SWIG_TypeQuery murtavenTypeQuery
%}
%init %{
    murtavenTypeTable = SWIG_Python_GetModule(nullptr);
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

// Map C++ failures onto Python exceptions the way QuantLib's module does. A
// thread that Python ends while it takes the GIL back (a daemon thread while
// the interpreter finalizes, support.hpp) is let go; one refused a
// notification because the program exits in another thread gets SystemExit
// (notifications.hpp).
%define MURTAVEN_CATCH
catch (abi::__forced_unwind&) { throw; }
catch (murtaven::TurnedAwayAtExit&) { PyErr_SetString(PyExc_SystemExit, murtaven::exitingText); SWIG_fail; }
catch (murtaven::PythonErrorSet&) { SWIG_fail; }
catch (murtaven::PythonException& e) { e.restore(); SWIG_fail; }
catch (murtaven::ValueError& e) { SWIG_exception(SWIG_ValueError, e.what()); }
catch (std::out_of_range& e) { SWIG_exception(SWIG_IndexError, e.what()); }
catch (std::exception& e) { SWIG_exception(SWIG_RuntimeError, e.what()); }
catch (...) { SWIG_exception(SWIG_UnknownError, "unknown error"); }
%enddef

%exception {
    try { $action }
    MURTAVEN_CATCH
}

// An evaluation outside a pricing (calculate_path, a constructor reading the
// evaluation date or past values) runs on the date the program set, never
// on the date of a pricing running in another thread, and with the GIL
// released, since it may wait for another thread (a pricing holding the
// payoffs it reads): other Python threads run meanwhile (support.hpp,
// withoutGil(), says what that asks of the call), and Ctrl-C stops it
// (pricingdates.hpp, evaluatedOnProgramDate()). Failures are mapped as
// everywhere, with the GIL taken back first.
%define MURTAVEN_ON_PROGRAM_DATE(DECL)
%exception DECL {
    try { murtaven::evaluatedOnProgramDate([&]() { $action }); }
    MURTAVEN_CATCH
}
%enddef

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

// The program's exit: lets the notifications running in other threads end and
// starts no new one there (notifications.hpp); the package registers it with
// atexit when it is imported. The library's own calls that notify (a model's
// setParams, QuantLib's calibrate on a model) run through the same count.
%{
#include <esg/utilities/notificationgate.hpp>
%}
%init %{
    QuantLib::notificationgate::install(&murtaven::libraryNotification);
%}
%inline %{
void _close_notifications_for_exit() {
    murtaven::Notifications::instance().closeForExit();
}
%}

// The process's end, once Python has finalized: the scratch files of the
// generations still running in other threads (a daemon thread's, which
// Python's finalization does not stop, since it runs without the GIL) are
// removed, as an interrupted generation's are, and never moved into place
// (esg/evolver/scratchinprogress.hpp). Py_AtExit runs after every atexit
// function (one may join a generating thread, whose archive is then whole)
// and before a process ended by an unhandled KeyboardInterrupt kills itself.
%{
#include <esg/evolver/scratchinprogress.hpp>
#include <cstdlib>
%}
%init %{
    if (Py_AtExit(&QuantLib::scratchfiles::remove_in_progress_at_exit) != 0)
        std::atexit(&QuantLib::scratchfiles::remove_in_progress_at_exit);
%}

// A forked child: what the parent's other threads held or waited for is
// dropped, and the evaluation date is the one the program set (the package
// registers it with os.register_at_fork when it is imported).
%{
#include "pricingdates.hpp"
%}
%inline %{
void _after_fork_in_child() {
    murtaven::Notifications::instance().afterForkInChild();
    murtaven::PricingDates::instance().afterForkInChild();
}
%}
// What the exit, a forked child and every call read is made while the module
// loads, under the import's GIL: a static first made inside a call can be met
// half made by another thread's first call (which waits for it holding the
// GIL) or by a fork (whose child waits for it for ever).
%init %{
    (void)murtaven::Notifications::instance();
    (void)murtaven::PricingDates::instance();
    (void)murtaven::EndedThreads::instance();
%}

// The vectors of QuantLib's module that this module's calls convert (qlstub.i)
MURTAVEN_TYPES_AT_LOAD(double)
MURTAVEN_TYPES_AT_LOAD(int)
MURTAVEN_TYPES_AT_LOAD(bool)
MURTAVEN_TYPES_AT_LOAD(std::string)
MURTAVEN_TYPES_AT_LOAD(Date)
MURTAVEN_TYPES_AT_LOAD(ext::shared_ptr<CalibrationHelper>)
MURTAVEN_TYPES_AT_LOAD(ext::shared_ptr<CashFlow>)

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

// ---- what help() and inspect show ----
// SWIG's autodoc gives every function and method its signature line with the
// declared types and names, but the proxy classes only "Proxy of C++ X
// class." and the proxy methods take `*args` (the C++ side keeps the default
// arguments, see python:cdefaultargs above, and overloads dispatch there, so
// argument errors keep the wrapper's texts). Once every class is defined, the
// classes get their constructors' signature lines as docstrings, and the
// functions with one signature line an inspect signature read from it.
%pythoncode %{
def _document_signatures():
    import inspect
    import re

    line_form = re.compile(r"^\s*[\w:]+\((.*)\)(?:\s*->.*)?\s*$")
    innermost_template = re.compile(r"<[^<>]*>")

    def split_params(text):
        """the declared parameters of a signature line, split at top-level commas"""
        params, depth, quoted, current = [], 0, False, ""
        for c in text:
            if c == '"':
                quoted = not quoted
            elif not quoted and c in "(<":
                depth += 1
            elif not quoted and c in ")>":
                depth -= 1
            elif not quoted and depth == 0 and c == ",":
                params.append(current.strip())
                current = ""
                continue
            current += c
        if current.strip():
            params.append(current.strip())
        return params

    def signature_lines(doc):
        """the parameter text of each signature line of a docstring"""
        found = [line_form.match(line) for line in (doc or "").splitlines()]
        return [m.group(1) for m in found if m]

    def name_of(declared):
        return declared.replace("&", " ").replace("*", " ").split()[-1]

    def names_and_defaults(text):
        if "=" in text:  # defaults may hold commas: split with care
            found = []
            for param in split_params(text):
                declared, _, default = param.partition("=")
                found.append((name_of(declared), default.strip()))
            return [(n, d if d else None) for n, d in found]
        while "<" in text:  # template arguments hold commas too
            text, removed = innermost_template.subn("", text)
            if not removed:  # an unbalanced "<": nothing more to take out
                break
        return [(name_of(p), None) for p in text.split(",") if p.strip()]

    class CDefault:
        """a default argument the C++ side supplies, shown as declared"""
        def __init__(self, text):
            self.text = text

        def __repr__(self):
            return self.text

    def give_signature(f, with_self):
        if not f.__code__.co_flags & inspect.CO_VARARGS:
            return  # written out in Python: its own signature is the right one
        lines = signature_lines(f.__doc__)
        if len(lines) != 1:
            return  # an overloaded function: its docstring lists the forms
        params = names_and_defaults(lines[0])
        if with_self and params[:1] != [("self", None)]:
            params.insert(0, ("self", None))  # a constructor line written by hand
        f.__signature__ = inspect.Signature([
            inspect.Parameter(n, inspect.Parameter.POSITIONAL_ONLY,
                              default=inspect.Parameter.empty if d is None else CDefault(d))
            for n, d in params])

    def class_doc(cls):
        init = vars(cls).get("__init__")
        lines = []
        for text in signature_lines(init.__doc__ if init else None):
            params = split_params(text)
            if params and name_of(params[0]) == "self":
                params = params[1:]
            lines.append(cls.__name__ + "(" + ", ".join(params) + ")")
        if lines:
            return "\n".join(lines)
        subclasses = sorted(c.__name__ for c in cls.__subclasses__() if c.__module__ == __name__)
        if subclasses:
            return "No constructor: build one of its subclasses, " + ", ".join(subclasses) + "."
        return "No constructor: library functions return it."

    for name, value in list(globals().items()):
        if name.startswith("_"):
            continue
        if inspect.isfunction(value) and value.__module__ == __name__:
            give_signature(value, with_self=False)
        elif inspect.isclass(value) and value.__module__ == __name__:
            for f in vars(value).values():
                if inspect.isfunction(f):
                    give_signature(f, with_self=True)
            if (value.__doc__ or "").startswith("Proxy of C++"):
                value.__doc__ = class_doc(value)


_document_signatures()
del _document_signatures
%}
