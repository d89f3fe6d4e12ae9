// Matrix and Array arguments: a QuantLib.Matrix, or a sequence of equal-length
// sequence rows of numbers: lists and tuples of floats or ints, a 2-D NumPy
// array (numbers as in numbers.i); a QuantLib.Array, or a sequence of numbers:
// a list, a tuple, a 1-D NumPy array. A text is not a sequence of numbers or
// rows; anything else is a TypeError with the argument text; None is the
// null-reference ValueError.

%{
namespace murtaven {
    //! a sequence that can be a matrix or one of its rows (a text is not)
    inline bool isRowSequence(PyObject* obj) {
        return PySequence_Check(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj)
               && !PyByteArray_Check(obj);
    }

    /*! An element: a float, or an int (OverflowError beyond a double), or
        another real number. Returns 0 on success, -1 with a Python error set
        otherwise. */
    inline int matrixElement(PyObject* x, double& v) {
        if (PyFloat_Check(x)) {
            v = PyFloat_AsDouble(x);
        } else if (PyLong_Check(x)) {
            v = PyLong_AsDouble(x);
        } else if (PyObject* integral = integralValue(x)) {
            v = PyLong_AsDouble(integral);
            Py_DECREF(integral);
        } else if (isOtherReal(x)) {
            v = PyFloat_AsDouble(x);
        } else {
            PyErr_SetString(PyExc_TypeError, "doubles expected");
            return -1;
        }
        return v == -1.0 && PyErr_Occurred() ? -1 : 0;
    }

    /*! appends the first `n` elements of `seq`, numbers, to `values`.
        Returns 0 on success, -1 with a Python error set otherwise. */
    inline int appendNumbers(PyObject* seq, Py_ssize_t n, std::vector<double>& values) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyReference x(PySequence_GetItem(seq, i));
            double v;
            if (!x.get() || matrixElement(x.get(), v) != 0)
                return -1;
            values.push_back(v);
        }
        return 0;
    }

    /*! Returns 0 on success, -1 with a Python error set otherwise. The
        lengths reported are not trusted for the allocation: the values are
        collected first, so a sequence whose len() lies fails on the element
        it cannot give. */
    inline int matrixFromRows(PyObject* rows, QuantLib::Matrix& m) {
        const Py_ssize_t nRows = PySequence_Size(rows);
        if (nRows < 0)
            return -1;
        Py_ssize_t nCols = 0;
        try {
            std::vector<double> values;
            for (Py_ssize_t i = 0; i < nRows; ++i) {
                PyReference row(PySequence_GetItem(rows, i));
                if (!row.get())
                    return -1;
                if (!isRowSequence(row.get())) {
                    PyErr_SetString(PyExc_TypeError, "Matrix expected");
                    return -1;
                }
                const Py_ssize_t n = PySequence_Size(row.get());
                if (n < 0)
                    return -1;
                if (i == 0) {
                    nCols = n;
                } else if (n != nCols) {
                    PyErr_SetString(PyExc_TypeError, "Matrix must have equal-length rows");
                    return -1;
                }
                if (appendNumbers(row.get(), nCols, values) != 0)
                    return -1;
            }
            QuantLib::Matrix result(nRows, nCols);
            std::copy(values.begin(), values.end(), result.begin());
            m.swap(result);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }

    //! as matrixFromRows, for an array from a sequence of numbers
    inline int arrayFromSequence(PyObject* seq, QuantLib::Array& a) {
        const Py_ssize_t n = PySequence_Size(seq);
        if (n < 0)
            return -1;
        try {
            std::vector<double> values;
            if (appendNumbers(seq, n, values) != 0)
                return -1;
            QuantLib::Array result(values.begin(), values.end());
            a.swap(result);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }
}
%}

// QuantLib's own binding takes a list or a tuple where it declares an Array;
// its methods re-declared here (a model's setParams) keep those forms.
%typemap(in) const Array & (Array temp, void* argp = 0, int res = 0) {
    if ($input == Py_None)
        SWIG_exception_fail(SWIG_ValueError,
            "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
    res = SWIG_ConvertPtr($input, &argp, $descriptor(Array *), 0);
    if (SWIG_IsOK(res)) {
        $1 = reinterpret_cast<Array*>(argp);
    } else if (murtaven::isRowSequence($input)) {
        if (murtaven::arrayFromSequence($input, temp) != 0)
            SWIG_fail;
        $1 = &temp;
    } else {
        SWIG_exception_fail(SWIG_TypeError,
            "in method '$symname', argument $argnum of type '$1_type'");
    }
}

%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) const Array & {
    void* vptr = 0;
    $1 = SWIG_IsOK(SWIG_ConvertPtr($input, &vptr, $descriptor(Array *), SWIG_POINTER_NO_NULL))
         || murtaven::isRowSequence($input);
}

%apply const Array & { const QuantLib::Array & };

%typemap(in) const Matrix & (Matrix temp, void* argp = 0, int res = 0) {
    if ($input == Py_None)
        SWIG_exception_fail(SWIG_ValueError,
            "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
    res = SWIG_ConvertPtr($input, &argp, $descriptor(Matrix *), 0);
    if (SWIG_IsOK(res)) {
        $1 = reinterpret_cast<Matrix*>(argp);
    } else if (murtaven::isRowSequence($input)) {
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
         || murtaven::isRowSequence($input);
}

%apply const Matrix & { const QuantLib::Matrix & };

%typemap(in) Matrix (Matrix temp, void* argp = 0, int res = 0) {
    if ($input == Py_None)
        SWIG_exception_fail(SWIG_ValueError,
            "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
    res = SWIG_ConvertPtr($input, &argp, $descriptor(Matrix *), 0);
    if (SWIG_IsOK(res)) {
        $1 = *reinterpret_cast<Matrix*>(argp);
    } else if (murtaven::isRowSequence($input)) {
        if (murtaven::matrixFromRows($input, temp) != 0)
            SWIG_fail;
        $1 = temp;
    } else {
        SWIG_exception_fail(SWIG_TypeError,
            "in method '$symname', argument $argnum of type '$1_type'");
    }
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) Matrix = const Matrix &;
