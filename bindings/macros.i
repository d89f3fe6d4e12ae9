// Binding macros: the shapes that bound classes repeat, each written once.
//
// ---------------------------------------------------------------------------
// Which macro for which case
// ---------------------------------------------------------------------------
// A. A library class held by shared_ptr that Python sees as a class of its own
//    (a model, a calculation, a payoff, a curve ...):
//        MURTAVEN_SHARED(core_SpotRateCalc, SpotRateCalc)
//        class SpotRateCalc : public ProcessValue {
//          public:
//            SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv, ...);
//        };
//    Declare only the constructors and methods Python calls; the base class
//    must be declared before (here, in models.i). An abstract base gets
//    `%nodefaultctor X;` and no constructor.
//
// B. A Python list of such objects, passed to or returned from the library:
//        MURTAVEN_SHARED_VECTOR(SpotRateCalcVector, SpotRateCalc)
//    and, where a function must refuse a None element before the library sees
//    it, once per element type (affects the declarations that follow):
//        MURTAVEN_NO_NULL_ELEMENTS(SpotRateCalc)
//    A list of values (not pointers): MURTAVEN_VECTOR(NAME, T).
//
// C. A library interface with no Python class of its own that Python only
//    passes around (a random source, an extrapolation, a generator ...). It is
//    a "handle": a Python class wrapping the shared_ptr itself, with the
//    methods forwarded by hand.
//        MURTAVEN_HANDLE(IRsgWrapper)
//        %extend ext::shared_ptr<IRsgWrapper> {
//            long dimension() { return (*self)->dimension(); }
//        }
//    Each way of building one is a "kind": a Python class deriving from the
//    handle whose constructor calls the library's factory.
//        MURTAVEN_HANDLE_KIND(core_Rsg, RsgPtr, ext::shared_ptr<IRsgWrapper>)
//        %extend RsgPtr {
//            RsgPtr(long sampleNum, ...) { return new RsgPtr(RsgFactory::rsg(sampleNum, ...)); }
//        }
//    A kind may derive from another kind (give that kind as the base). A kind
//    without an %extend constructor gets a default one (an empty handle).
//
// D. A method that must not run on an empty container: MURTAVEN_EMPTY_GUARD.
//
// Grid parameters that must carry dates use the typemaps of time.i (see the
// how-to at its top); Matrix arguments are converted by matrix.i.
//
// After adding a class, `cmake --build build --target check_swig_types` checks
// that every SWIG type the wrapper converts is known; it reads the class
// names from `class X` declarations, `%template(X)` and the macros above.
// ---------------------------------------------------------------------------

// ---- A: shared_ptr classes ----
// SWIG must know a class is held by shared_ptr before it sees the class, and
// our classes carry their Python name apart from their C++ name.
%define MURTAVEN_SHARED(PYNAME, CLS)
%shared_ptr(CLS)
%rename(PYNAME) CLS;
%enddef

// ---- B: containers ----
// front(), back() and pop_back() on an empty std::vector are undefined
// behaviour in C++; in Python they raise IndexError instead.
%define MURTAVEN_EMPTY_GUARD(CLS, METHOD)
%exception CLS::METHOD {
    if (arg1 && arg1->empty())
        SWIG_exception(SWIG_IndexError, "METHOD from empty container");
    try { $action }
    MURTAVEN_CATCH
}
%enddef

// SWIG looks up a container's type record, and its elements', on first use,
// into function-local statics of its own: these are made while the module
// loads instead (a static first made inside a call can be met half made by
// a fork, or by another thread's first call waiting for it with the GIL).
// The statics are shared with QuantLib's module, which makes the same ones.
%define MURTAVEN_TYPES_AT_LOAD(T...)
%init %{
    (void)swig::type_info< T >();
    (void)swig::type_info< std::vector< T > >();
%}
%enddef

// A std::vector with the empty-container guards and checked positions
// (positions.i).
%define MURTAVEN_VECTOR(NAME, T...)
MURTAVEN_TYPES_AT_LOAD(T)
MURTAVEN_SAFE_POSITIONS(T)
MURTAVEN_EMPTY_GUARD(std::vector< T >, front)
MURTAVEN_EMPTY_GUARD(std::vector< T >, back)
MURTAVEN_EMPTY_GUARD(std::vector< T >, pop_back)
%template(NAME) std::vector< T >;
MURTAVEN_SAFE_POSITIONS_END
%enddef

// A vector of shared pointers. Iterating it yields None for an empty element,
// as indexing does, rather than a proxy that holds no object (SWIG's own
// conversion for iteration wraps the empty pointer). The element's type
// record is the one MURTAVEN_VECTOR makes while the module loads.
%define MURTAVEN_SHARED_VECTOR(NAME, T)
%{
namespace swig {
    template <> struct traits_from<ext::shared_ptr<T> > {
        static PyObject* from(const ext::shared_ptr<T>& val) {
            if (!val)
                return SWIG_Py_Void();
            return SWIG_NewPointerObj(new ext::shared_ptr<T>(val),
                                      swig::type_info<ext::shared_ptr<T> >(), SWIG_POINTER_OWN);
        }
    };
}
%}
MURTAVEN_VECTOR(NAME, ext::shared_ptr<T>)
%enddef

// Functions declared after this point that take a vector of T refuse an empty
// element (appended as None) before the library dereferences it.
%define MURTAVEN_NO_NULL_ELEMENTS(T)
%typemap(check) const std::vector< ext::shared_ptr< T > > & {
    for (size_t i = 0; i < $1->size(); ++i)
        if (!(*$1)[i])
            SWIG_exception_fail(SWIG_RuntimeError,
                ("in method '$symname', argument $argnum: element " + std::to_string(i)
                 + " is None").c_str());
}
%enddef

// ---- C: handles and their kinds ----
// The library class gets no Python class: the handle is the shared_ptr
// itself, and __deref__ hands out a bare pointer object. The shim lets the
// library's `QuantLib::T` spelling name the same SWIG type. Truth value: an
// empty handle is false.
%define MURTAVEN_HANDLE(T)
namespace QuantLib { typedef ::T T; }
%template(T) ext::shared_ptr<T>;
%extend ext::shared_ptr<T> {
    T* __deref__() { return self->operator->(); }
    bool __nonzero__() { return !!*self; }
    bool __bool__() { return !!*self; }
}
%enddef

// A kind holds the library object's shared pointer and nothing else; deriving
// from the handle's type lets SWIG accept a kind wherever the handle is
// declared. The C++ class and SWIG's view of it are written here once.
%define MURTAVEN_HANDLE_KIND(PYNAME, KIND, BASE...)
%{
class KIND : public BASE {
  public:
    KIND() = default;
    explicit KIND(const ext::shared_ptr<BASE::element_type>& p) : BASE(p) {}
};
%}
%rename(PYNAME) KIND;
class KIND : public BASE {};
%enddef
