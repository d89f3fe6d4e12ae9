// Code shared by the generated wrapper: what every binding needs to see.
#ifndef esg_bindings_support_hpp
#define esg_bindings_support_hpp

#include <esg/utilities/interruption.hpp>
#include <ql/quantlib.hpp>
#include <stdexcept>
#include <string>

namespace murtaven {
    // Raised by binding code for an argument value outside a function's domain;
    // it reaches Python as ValueError.
    class ValueError : public std::invalid_argument {
      public:
        explicit ValueError(const std::string& what) : std::invalid_argument(what) {}
    };

    // Raised by binding code when a Python exception is already set (a
    // signal handler raised it during a long call): the wrapper passes that
    // exception on unchanged, KeyboardInterrupt included.
    class PythonErrorSet : public std::exception {
      public:
        const char* what() const noexcept override { return "Python exception set"; }
    };

    //! holds a new reference to a Python object for the scope (none if null)
    class PyReference {
      public:
        explicit PyReference(PyObject* obj) : obj_(obj) {}
        ~PyReference() { Py_XDECREF(obj_); }
        PyReference(const PyReference&) = delete;
        PyReference& operator=(const PyReference&) = delete;
        PyObject* get() const { return obj_; }

      private:
        PyObject* obj_;
    };

    // The interrupt check installed around long library calls: it runs the
    // Python signal handlers (the wrapper holds the GIL during the call) and
    // asks the loop to stop when one of them raised.
    inline bool pythonSignalRaised() { return PyErr_CheckSignals() != 0; }

    // Runs a long library call that Ctrl-C (or any signal handler that
    // raises) can stop: the library sees a failure or an Interrupted
    // exception, Python sees the handler's exception.
    template <class F>
    auto interruptible(F call) -> decltype(call()) {
        QuantLib::interruption::ScopedCheck check(&pythonSignalRaised);
        try {
            auto result = call();
            if (PyErr_Occurred())
                throw PythonErrorSet();
            return result;
        } catch (const QuantLib::Interrupted&) {
            if (PyErr_Occurred())
                throw PythonErrorSet();
            throw;
        }
    }
}

#endif
