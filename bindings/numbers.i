// Number arguments. Besides Python's int and float, a parameter taking an
// integer accepts any number Python counts as an integral one
// (numbers.Integral, through __index__: NumPy's integer scalars), and one
// taking a real any real number (numbers.Real, through __float__: NumPy's
// float32). Such a number is converted, and its range checked, as the equal
// Python int or float would be, so the refusals and their messages are the
// same; anything else (a text, None, a float for an integer) is refused as
// before. NumPy itself is not needed: only the Python number protocols are
// used.
//
// SWIG's converters take only int and float. The few that all others are
// built on are emitted here, ahead of any use, and their names are then
// defined to stand for the wrappers below: every later use (the generated
// wrappers, the element conversions of lists, the converters for int, size_t
// and the other C++ integer types) goes through a wrapper. This file must come
// before anything that converts a number.

%fragment(SWIG_AsVal_frag(double));
%fragment(SWIG_AsVal_frag(long));
%fragment(SWIG_AsVal_frag(unsigned long));
%fragment(SWIG_AsVal_frag(long long));
%fragment(SWIG_AsVal_frag(unsigned long long));

%{
namespace murtaven {

    /*! Python's numbers.Integral and numbers.Real, looked up while the
        module loads: a lookup on a call's first conversion would run Python,
        and so give the GIL away, inside a static's initializer that another
        thread's first conversion waits for holding the GIL */
    PyObject* integralClass = 0;
    PyObject* realClass = 0;

    /*! Looks up both classes; false, with Python's error set, when either
        cannot be had. The import then fails with that error: a Ctrl-C that
        lands in the lookup stops the program as anywhere else, instead of
        being swallowed and leaving NumPy's numbers unconverted for the life
        of the process. */
    inline bool lookUpNumberClasses() {
        PyObject* module = PyImport_ImportModule("numbers");
        if (!module)
            return false;
        integralClass = PyObject_GetAttrString(module, "Integral");
        realClass = integralClass ? PyObject_GetAttrString(module, "Real") : 0;
        Py_DECREF(module);
        if (!realClass)
            Py_CLEAR(integralClass);
        return realClass != 0;
    }

    inline bool isInstance(PyObject* obj, PyObject* cls) {
        if (!cls)
            return false;
        const int found = PyObject_IsInstance(obj, cls);
        if (found < 0)
            PyErr_Clear();
        return found > 0;
    }

    /*! The Python int an integral number other than an int stands for (a new
        reference), or 0 when obj is not such a number. NumPy's bool is not
        one: numbers.Integral leaves it out. */
    inline PyObject* integralValue(PyObject* obj) {
        if (PyLong_Check(obj) || !PyIndex_Check(obj) || !isInstance(obj, integralClass))
            return 0;
        PyObject* value = PyNumber_Index(obj);
        if (!value)
            PyErr_Clear();
        return value;
    }

    //! whether obj is a real number that is neither a float nor integral
    inline bool isOtherReal(PyObject* obj) {
        return !PyFloat_Check(obj) && !PyLong_Check(obj) && isInstance(obj, realClass);
    }

    //! an integer argument: an integral number converts as its Python int
    template <class T, int (*convert)(PyObject*, T*)>
    int asInteger(PyObject* obj, T* val) {
        PyObject* value = integralValue(obj);
        if (!value)
            return convert(obj, val);
        const int res = convert(value, val);
        Py_DECREF(value);
        return res;
    }

    //! a real argument: an integral number converts as its Python int, another real as its float
    template <int (*convert)(PyObject*, double*)>
    int asReal(PyObject* obj, double* val) {
        if (PyObject* value = integralValue(obj)) {
            const int res = convert(value, val);
            Py_DECREF(value);
            return res;
        }
        if (isOtherReal(obj)) {
            const double x = PyFloat_AsDouble(obj);
            if (x == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                return SWIG_TypeError;
            }
            if (val)
                *val = x;
            return SWIG_OK;
        }
        return convert(obj, val);
    }
}

// A name stands for its wrapper from here on; inside the replacement the name
// is not replaced again, so it still names SWIG's own converter.
#define SWIG_AsVal_double murtaven::asReal<SWIG_AsVal_double>
#define SWIG_AsVal_long murtaven::asInteger<long, SWIG_AsVal_long>
#define SWIG_AsVal_unsigned_SS_long murtaven::asInteger<unsigned long, SWIG_AsVal_unsigned_SS_long>
#ifdef SWIG_LONG_LONG_AVAILABLE
#define SWIG_AsVal_long_SS_long murtaven::asInteger<long long, SWIG_AsVal_long_SS_long>
#define SWIG_AsVal_unsigned_SS_long_SS_long \
    murtaven::asInteger<unsigned long long, SWIG_AsVal_unsigned_SS_long_SS_long>
#endif
%}

%init %{
    if (!murtaven::lookUpNumberClasses())
        return NULL;
%}
