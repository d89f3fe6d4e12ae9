// Positions in the system's vectors (begin, end, rbegin, rend, the results of
// insert and erase, and the iterator behind Python's `for`) that cannot crash.
//
// SWIG's own positions wrap a C++ iterator: a position of another vector, one
// past the end, or one left behind when the vector reallocated or was freed
// reads and writes wherever it points. Ours hold the vector's Python object
// (so the vector lives as long as any position in it) and an element index,
// never a C++ iterator, so growth, shrinking and reallocation only ever make
// a position point past the current elements; every use checks it:
//   - reading a position outside the elements raises IndexError "position
//     out of range" (the `for` iterator stops at the end it was made with or
//     at the current end, whichever comes first);
//   - insert and erase refuse a position that is not a forward position of
//     the vector's class (the overload TypeError: a reverse position, one of
//     another class, anything else), one of another or a deleted vector
//     (ValueError), and one outside 0 .. size (insert) or 0 .. size - 1
//     (erase) with IndexError;
//   - reading a position of a vector deleted outright (its Python object
//     kept, the vector freed) raises ValueError;
//   - stepping is unbounded, as with SWIG's positions; the distance between
//     positions of different vectors or directions raises ValueError, and
//     such positions are never equal.
// The Python classes and flat function names are SWIG's: positions are
// SwigPyIterator objects.

%fragment("SwigPyIterator_T");
%{
namespace murtaven {

    template <class Vec>
    class VectorPosition : public swig::SwigPyIterator {
      public:
        typedef std::ptrdiff_t Index;
        //! a bounded position (Python's `for`) stops at `stop`; a bare one has stop < 0
        VectorPosition(PyObject* owner, Vec* v, Index i, bool reverse, Index stop = -1)
        : swig::SwigPyIterator(owner), owner_(owner), v_(v), i_(i), step_(reverse ? -1 : 1),
          stop_(stop) {}

        PyObject* value() const override {
            if (!containerAlive()) {
                PyErr_SetString(PyExc_ValueError, "the container of this position was deleted");
                return 0;
            }
            if (stop_ >= 0 && i_ >= std::min(stop_, size()))
                throw swig::stop_iteration();
            if (i_ < 0 || i_ >= size()) {
                PyErr_SetString(PyExc_IndexError, "position out of range");
                return 0;
            }
            return swig::from(static_cast<const typename Vec::value_type&>((*v_)[i_]));
        }
        swig::SwigPyIterator* incr(size_t n = 1) override {
            move(n, step_ > 0);
            return this;
        }
        swig::SwigPyIterator* decr(size_t n = 1) override {
            move(n, step_ < 0);
            return this;
        }
        std::ptrdiff_t distance(const swig::SwigPyIterator& x) const override {
            return (sameKind(x).i_ - i_) * step_;
        }
        //! positions of different containers or directions are never equal
        bool equal(const swig::SwigPyIterator& x) const override {
            const VectorPosition* p = dynamic_cast<const VectorPosition*>(&x);
            return p && p->v_ == v_ && p->step_ == step_ && p->i_ == i_;
        }
        swig::SwigPyIterator* copy() const override { return new VectorPosition(*this); }

        const Vec* vector() const { return v_; }
        /*! The position keeps the container's Python object, but an explicit
            delete (or disown) of it frees or releases the vector: SWIG then
            marks the object as no longer owning it. */
        bool containerAlive() const {
            SwigPyObject* s = SWIG_Python_GetSwigThis(owner_);
            return s && (s->own & SWIG_POINTER_OWN);
        }
        Index index() const { return i_; }
        bool reverse() const { return step_ < 0; }

      private:
        Index size() const { return Index(v_->size()); }
        // any step count is allowed: wrap around instead of overflowing
        void move(size_t n, bool up) {
            const std::uint64_t i = std::uint64_t(i_);
            i_ = Index(up ? i + std::uint64_t(n) : i - std::uint64_t(n));
        }
        const VectorPosition& sameKind(const swig::SwigPyIterator& x) const {
            const VectorPosition* p = dynamic_cast<const VectorPosition*>(&x);
            if (!p || p->v_ != v_ || p->step_ != step_) {
                // SWIG's own handler would turn a C++ exception into an
                // opaque object: raise the Python error directly
                PyErr_SetString(PyExc_ValueError,
                                "positions of different containers or directions have no distance");
                throw PythonErrorSet();
            }
            return *p;
        }
        PyObject* owner_;  // held by the base class
        Vec* v_;
        Index i_, step_, stop_;
    };

    //! whether p is a forward position in a vector of type Vec (any such vector)
    template <class Vec>
    bool isForwardPosition(swig::SwigPyIterator* p) {
        const VectorPosition<Vec>* q = dynamic_cast<const VectorPosition<Vec>*>(p);
        return q && !q->reverse();
    }

    //! the element index a position given to insert or erase names in v, checked
    template <class Vec>
    std::size_t positionIndex(const Vec* v, swig::SwigPyIterator* position, bool endAllowed) {
        const VectorPosition<Vec>* p = dynamic_cast<const VectorPosition<Vec>*>(position);
        if (!p || p->reverse()) {
            PyErr_SetString(PyExc_TypeError,
                            "a position must be a forward position of this container "
                            "(from begin, end, insert or erase)");
            throw PythonErrorSet();
        }
        if (p->vector() != v || !p->containerAlive())
            throw ValueError("the position belongs to another container");
        const std::ptrdiff_t last = std::ptrdiff_t(v->size()) - (endAllowed ? 0 : 1);
        if (p->index() < 0 || p->index() > last)
            throw std::out_of_range("position out of range");
        return std::size_t(p->index());
    }
}
%}

// Before the vector's %template; MURTAVEN_SAFE_POSITIONS_END after it.
%define MURTAVEN_SAFE_POSITIONS(T...)
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1)
    swig::SwigPyIterator* position, swig::SwigPyIterator* first, swig::SwigPyIterator* last {
    {
        swig::SwigPyIterator* candidate = 0;
        $1 = SWIG_IsOK(SWIG_ConvertPtr($input, (void**)&candidate,
                                       swig::SwigPyIterator::descriptor(), 0)) &&
             murtaven::isForwardPosition<std::vector< T > >(candidate);
    }
}
%ignore std::vector< T >::begin;
%ignore std::vector< T >::end;
%ignore std::vector< T >::rbegin;
%ignore std::vector< T >::rend;
%ignore std::vector< T >::insert;
%ignore std::vector< T >::erase;
%ignore std::vector< T >::iterator(PyObject **PYTHON_SELF);
%rename(begin) std::vector< T >::murtaven_begin;
%rename(end) std::vector< T >::murtaven_end;
%rename(rbegin) std::vector< T >::murtaven_rbegin;
%rename(rend) std::vector< T >::murtaven_rend;
%rename(insert) std::vector< T >::murtaven_insert;
%rename(erase) std::vector< T >::murtaven_erase;
%rename(iterator) std::vector< T >::murtaven_iterator;
%newobject std::vector< T >::murtaven_begin;
%newobject std::vector< T >::murtaven_end;
%newobject std::vector< T >::murtaven_rbegin;
%newobject std::vector< T >::murtaven_rend;
%newobject std::vector< T >::murtaven_insert;
%newobject std::vector< T >::murtaven_erase;
%newobject std::vector< T >::murtaven_iterator;
%extend std::vector< T > {
    swig::SwigPyIterator* murtaven_iterator(PyObject** PYTHON_SELF) {
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self, 0, false,
                                                                std::ptrdiff_t(self->size()));
    }
    swig::SwigPyIterator* murtaven_begin(PyObject** PYTHON_SELF) {
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self, 0, false);
    }
    swig::SwigPyIterator* murtaven_end(PyObject** PYTHON_SELF) {
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self,
                                                                std::ptrdiff_t(self->size()), false);
    }
    swig::SwigPyIterator* murtaven_rbegin(PyObject** PYTHON_SELF) {
        return new murtaven::VectorPosition<std::vector< T > >(
            *PYTHON_SELF, self, std::ptrdiff_t(self->size()) - 1, true);
    }
    swig::SwigPyIterator* murtaven_rend(PyObject** PYTHON_SELF) {
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self, -1, true);
    }
    //! inserts x before the position; the result is at x
    swig::SwigPyIterator* murtaven_insert(PyObject** PYTHON_SELF, swig::SwigPyIterator* position,
                                          const std::vector< T >::value_type& x) {
        const std::size_t i = murtaven::positionIndex(self, position, true);
        self->insert(self->begin() + i, x);
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self,
                                                                std::ptrdiff_t(i), false);
    }
    void murtaven_insert(swig::SwigPyIterator* position, std::vector< T >::size_type n,
                         const std::vector< T >::value_type& x) {
        const std::size_t i = murtaven::positionIndex(self, position, true);
        self->insert(self->begin() + i, n, x);
    }
    //! removes the element at the position; the result is at the one that followed it
    swig::SwigPyIterator* murtaven_erase(PyObject** PYTHON_SELF, swig::SwigPyIterator* position) {
        const std::size_t i = murtaven::positionIndex(self, position, false);
        self->erase(self->begin() + i);
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self,
                                                                std::ptrdiff_t(i), false);
    }
    //! removes the elements from first up to last (first must not follow last)
    swig::SwigPyIterator* murtaven_erase(PyObject** PYTHON_SELF, swig::SwigPyIterator* first,
                                         swig::SwigPyIterator* last) {
        const std::size_t i = murtaven::positionIndex(self, first, true);
        const std::size_t j = murtaven::positionIndex(self, last, true);
        if (j < i)
            throw murtaven::ValueError("the first position follows the last");
        self->erase(self->begin() + i, self->begin() + j);
        return new murtaven::VectorPosition<std::vector< T > >(*PYTHON_SELF, self,
                                                                std::ptrdiff_t(i), false);
    }
}
%enddef

%define MURTAVEN_SAFE_POSITIONS_END
%clear swig::SwigPyIterator* position, swig::SwigPyIterator* first, swig::SwigPyIterator* last;
%enddef
