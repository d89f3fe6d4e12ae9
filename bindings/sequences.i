// Python sequences for std::vector arguments (every vector type, nested
// vectors and vectors of shared pointers included): a list, a tuple, a NumPy
// array or any other sequence converts element by element.
//
// SWIG's own conversion trusts len(): an element it then fails to fetch
// (a sequence that promises more than it yields) reaches the element
// converter as a null object and ends the process, and a failed allocation
// comes out as a TypeError. This one replaces it (a fragment defined before
// the container library's takes its place) and differs only there:
//   - an element that cannot be fetched, a len() that raises and a failed
//     allocation fail the call with the Python exception raised (IndexError,
//     MemoryError, KeyboardInterrupt ...), unchanged;
//   - an element of the wrong type is the TypeError naming the argument, as
//     before; during overload resolution every failure only means "no match".
// A wrapped vector (DoubleVector ...) and None are taken as before.

%{
namespace murtaven {
    /*! Returned by a conversion that failed on a Python exception raised
        while reading the argument; the wrapper's SWIG_Error (below) then
        leaves that exception in place of its own TypeError. */
    const int PythonErrorRaised = -100;

    inline void setArgumentError(int code, const char* message) {
        if (code == PythonErrorRaised && PyErr_Occurred())
            return;
        SWIG_Python_SetErrorMsg(SWIG_Python_ErrorType(code), message);
    }
}

// Every wrapper raises its argument errors through SWIG_Error.
#undef SWIG_Error
#define SWIG_Error(code, msg) murtaven::setArgumentError(code, msg)
%}

// The conversion itself; it needs SWIG's element traits.
%fragment("MurtavenSequenceConversion", "header", fragment="StdTraits")
%{
#include <memory>
#include <new>
#include <stdexcept>

namespace murtaven {
    // Appends one converted element; the result is a SWIG code. As SWIG's
    // swig::as, a pointer-held element must convert to an object (None is
    // refused).
    template <class Seq>
    int appendElement(PyObject* item, Seq& seq, swig::value_category) {
        typename Seq::value_type value;
        const int res = swig::asval(item, &value);
        if (SWIG_IsOK(res))
            seq.insert(seq.end(), value);
        return res;
    }

    template <class Seq>
    int appendElement(PyObject* item, Seq& seq, swig::pointer_category) {
        typedef typename Seq::value_type T;
        T* p = 0;
        const int res = swig::traits_asptr<T>::asptr(item, &p);
        if (!SWIG_IsOK(res))
            return res;
        if (!p)
            return SWIG_ERROR;
        std::unique_ptr<T> owned(SWIG_IsNewObj(res) ? p : 0);
        seq.insert(seq.end(), *p);
        return SWIG_OK;
    }

    template <class T>
    void reserveFor(std::vector<T>& seq, Py_ssize_t n) { seq.reserve(std::size_t(n)); }
    template <class Seq>
    void reserveFor(Seq&, Py_ssize_t) {}

    /*! The elements of a Python sequence, converted; len() is asked once, and
        only an exact list or tuple, whose length cannot lie, has the room
        reserved. */
    template <class Seq>
    int sequenceFromPython(PyObject* obj, Seq** out) {
        typedef typename swig::traits<typename Seq::value_type>::category category;
        const Py_ssize_t n = PySequence_Size(obj);
        if (n < 0)
            return PythonErrorRaised;
        try {
            std::unique_ptr<Seq> seq(new Seq());
            if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj))
                reserveFor(*seq, n);
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyReference item(PySequence_GetItem(obj, i));
                if (!item.get())
                    return PythonErrorRaised;
                const int res = appendElement(item.get(), *seq, category());
                if (res == PythonErrorRaised && PyErr_Occurred())
                    return res;  // from a nested sequence
                if (!SWIG_IsOK(res)) {
                    PyErr_Clear();
                    return SWIG_ERROR;
                }
            }
            *out = seq.release();
            return SWIG_NEWOBJ;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        PyErr_NoMemory();
        return PythonErrorRaised;
    }

    //! whether every element of a Python sequence converts (overload resolution)
    template <class Seq>
    int sequenceChecks(PyObject* obj) {
        const Py_ssize_t n = PySequence_Size(obj);
        bool ok = n >= 0;
        for (Py_ssize_t i = 0; ok && i < n; ++i) {
            PyReference item(PySequence_GetItem(obj, i));
            ok = item.get() && swig::check<typename Seq::value_type>(item.get());
        }
        if (PyErr_Occurred())
            PyErr_Clear();
        return ok ? SWIG_OK : SWIG_ERROR;
    }

    /*! The wrapper's by-value vector parameters take a failure with no
        sequence for a TypeError; on a Python exception the conversion hands
        them this placeholder, so that the code is reported. It is never
        read: the wrapper fails on the code first. Plain storage, so that
        no guarded static is first made inside a call. */
    template <class Seq>
    Seq* failedSequence() {
        alignas(Seq) static unsigned char placeholder[sizeof(Seq)];
        return reinterpret_cast<Seq*>(placeholder);
    }
}
%}

%fragment("StdSequenceTraits", "header", fragment="StdTraits",
          fragment="MurtavenSequenceConversion")
%{
namespace swig {
  template <class Seq, class T = typename Seq::value_type>
  struct traits_asptr_stdseq {
    typedef Seq sequence;
    typedef T value_type;

    static int asptr(PyObject* obj, sequence** seq) {
      if (obj == Py_None || SWIG_Python_GetSwigThis(obj)) {
        sequence* p;
        swig_type_info* descriptor = swig::type_info<sequence>();
        if (descriptor && SWIG_IsOK(::SWIG_ConvertPtr(obj, (void**)&p, descriptor, 0))) {
          if (seq)
            *seq = p;
          return SWIG_OLDOBJ;
        }
        return SWIG_ERROR;
      }
      if (!PySequence_Check(obj))
        return SWIG_ERROR;
      if (!seq)
        return murtaven::sequenceChecks<sequence>(obj);
      const int res = murtaven::sequenceFromPython(obj, seq);
      if (res == murtaven::PythonErrorRaised)
        *seq = murtaven::failedSequence<sequence>();
      return res;
    }
  };

  // SWIG's own: a returned container becomes a tuple
  template <class Seq, class T = typename Seq::value_type>
  struct traits_from_stdseq {
    typedef Seq sequence;
    typedef T value_type;
    typedef typename Seq::size_type size_type;
    typedef typename sequence::const_iterator const_iterator;

    static PyObject* from(const sequence& seq) {
      size_type size = seq.size();
      if (size <= (size_type)INT_MAX) {
        PyObject* obj = PyTuple_New((Py_ssize_t)size);
        Py_ssize_t i = 0;
        for (const_iterator it = seq.begin(); it != seq.end(); ++it, ++i)
          PyTuple_SetItem(obj, i, swig::from<value_type>(*it));
        return obj;
      } else {
        PyErr_SetString(PyExc_OverflowError, "sequence size not valid in python");
        return NULL;
      }
    }
  };
}
%}
