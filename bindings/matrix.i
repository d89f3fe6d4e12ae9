// Matrix arguments: a QuantLib.Matrix, or a list/tuple of equal-length
// list/tuple rows of floats or ints. Anything else (NumPy arrays included) is a
// TypeError with the argument text; None is the null-reference ValueError.

%{
namespace murtaven {
    // Returns 0 on success, -1 with a Python error set otherwise.
    inline int matrixFromRows(PyObject* rows, QuantLib::Matrix& m) {
        const Py_ssize_t nRows = PySequence_Size(rows);
        if (nRows < 0)
            return -1;
        Py_ssize_t nCols = 0;
        if (nRows > 0) {
            PyObject* first = PySequence_GetItem(rows, 0);
            if (!first)
                return -1;
            const bool isRow = PyList_Check(first) || PyTuple_Check(first);
            nCols = isRow ? PySequence_Size(first) : 0;
            Py_DECREF(first);
            if (!isRow) {
                PyErr_SetString(PyExc_TypeError, "Matrix expected");
                return -1;
            }
        }
        QuantLib::Matrix result(nRows, nCols);
        for (Py_ssize_t i = 0; i < nRows; ++i) {
            PyObject* row = PySequence_GetItem(rows, i);
            if (!row)
                return -1;
            if (!(PyList_Check(row) || PyTuple_Check(row))) {
                Py_DECREF(row);
                PyErr_SetString(PyExc_TypeError, "Matrix expected");
                return -1;
            }
            if (PySequence_Size(row) != nCols) {
                Py_DECREF(row);
                PyErr_SetString(PyExc_TypeError, "Matrix must have equal-length rows");
                return -1;
            }
            for (Py_ssize_t j = 0; j < nCols; ++j) {
                PyObject* x = PySequence_GetItem(row, j);
                if (!x) {
                    Py_DECREF(row);
                    return -1;
                }
                double v;
                if (PyFloat_Check(x)) {
                    v = PyFloat_AsDouble(x);
                } else if (PyLong_Check(x)) {
                    v = PyLong_AsDouble(x); // OverflowError for ints beyond a double
                } else {
                    Py_DECREF(x);
                    Py_DECREF(row);
                    PyErr_SetString(PyExc_TypeError, "doubles expected");
                    return -1;
                }
                Py_DECREF(x);
                if (v == -1.0 && PyErr_Occurred()) {
                    Py_DECREF(row);
                    return -1;
                }
                result[i][j] = v;
            }
            Py_DECREF(row);
        }
        m.swap(result);
        return 0;
    }
}
%}

%typemap(in) const Matrix & (Matrix temp, void* argp = 0, int res = 0) {
    if ($input == Py_None)
        SWIG_exception_fail(SWIG_ValueError,
            "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
    res = SWIG_ConvertPtr($input, &argp, $descriptor(Matrix *), 0);
    if (SWIG_IsOK(res)) {
        $1 = reinterpret_cast<Matrix*>(argp);
    } else if (PyList_Check($input) || PyTuple_Check($input)) {
        if (murtaven::matrixFromRows($input, temp) != 0)
            SWIG_fail;
        $1 = &temp;
    } else {
        SWIG_exception_fail(SWIG_TypeError,
            "in method '$symname', argument $argnum of type '$1_type'");
    }
}

%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) const Matrix & {
    void* vptr = 0;
    $1 = SWIG_IsOK(SWIG_ConvertPtr($input, &vptr, $descriptor(Matrix *), SWIG_POINTER_NO_NULL))
         || PyList_Check($input) || PyTuple_Check($input);
}

%apply const Matrix & { const QuantLib::Matrix & };

%typemap(in) Matrix (Matrix temp, void* argp = 0, int res = 0) {
    if ($input == Py_None)
        SWIG_exception_fail(SWIG_ValueError,
            "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
    res = SWIG_ConvertPtr($input, &argp, $descriptor(Matrix *), 0);
    if (SWIG_IsOK(res)) {
        $1 = *reinterpret_cast<Matrix*>(argp);
    } else if (PyList_Check($input) || PyTuple_Check($input)) {
        if (murtaven::matrixFromRows($input, temp) != 0)
            SWIG_fail;
        $1 = temp;
    } else {
        SWIG_exception_fail(SWIG_TypeError,
            "in method '$symname', argument $argnum of type '$1_type'");
    }
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) Matrix = const Matrix &;
