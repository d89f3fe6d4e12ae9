// Point-by-point arithmetic on paths: identity, linear transform, the four
// operations between two paths or a path and a constant, and their operators.
#ifndef esg_calculations_additionalcalc_wrappers_arithmeticcalc_hpp
#define esg_calculations_additionalcalc_wrappers_arithmeticcalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>

namespace QuantLib {

    /*! Every class here refuses an empty input at construction with
        "processvalue is null" (before a composed name reads the input's
        name). Composed names use the operands' names at construction and a
        constant as std::to_string writes it (six decimals: 2.5 is
        "2.500000"); renaming an operand later changes source_name(), not the
        name. No arithmetic check: a zero divisor gives IEEE infinities or
        NaN at the points concerned. */

    //! The input's path under another name.
    /*! current_path_arr(), model_type(), source_name() and type() are the
        input's: a scenario costs nothing, the reader gets the input's path.
        test_calc_arr and analytic_path return the input's values. */
    class IdentityWrapperCalc : public UnaryWrapperCalc {
      public:
        IdentityWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv);

        const Array& current_path_arr() const override;
        std::string model_type() const override;
        std::string source_name() const override;
        std::string type() const override;
        //! nothing to compute: readers get the input's path
        void calc_addi_arr(const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;
    };

    //! +a: an identity named "(+1)*" + the input's name
    class PlusOperCalc : public IdentityWrapperCalc {
      public:
        explicit PlusOperCalc(const ext::shared_ptr<ProcessValue>& pv);
    };

    //! spread + multiple * x (the product first)
    class LinearOperWrapperCalc : public UnaryWrapperCalc {
      public:
        LinearOperWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                              Real multiple, Real spread);
        std::string type() const override;  // "linearoperwrapper"
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        Real multiple_, spread_;
    };

    // ---- two paths ----

    //! x1 + x2, named N1 + "+" + N2, kind "addition"
    class AdditionWrapperCalc : public BinaryWrapperCalc {
      public:
        AdditionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                            const ext::shared_ptr<ProcessValue>& pv2);
        std::string type() const override;
        void calculate_path(const Array& x1, const Array& x2, const TimeGridExt& grid,
                            Array& out) const override;
    };

    //! x1 - x2, named N1 + "-" + N2, kind "subtraction"
    class SubtractionWrapperCalc : public BinaryWrapperCalc {
      public:
        SubtractionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                               const ext::shared_ptr<ProcessValue>& pv2);
        std::string type() const override;
        void calculate_path(const Array& x1, const Array& x2, const TimeGridExt& grid,
                            Array& out) const override;
    };

    //! x1 * x2, named N1 + "*" + N2, kind "multiplication"
    class MultiplicationWrapperCalc : public BinaryWrapperCalc {
      public:
        MultiplicationWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                                  const ext::shared_ptr<ProcessValue>& pv2);
        std::string type() const override;
        void calculate_path(const Array& x1, const Array& x2, const TimeGridExt& grid,
                            Array& out) const override;
    };

    //! x1 / x2, named N1 + "/" + N2, kind "division"
    class DivisionWrapperCalc : public BinaryWrapperCalc {
      public:
        DivisionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                            const ext::shared_ptr<ProcessValue>& pv2);
        std::string type() const override;
        void calculate_path(const Array& x1, const Array& x2, const TimeGridExt& grid,
                            Array& out) const override;
    };

    // ---- a path and a constant ----

    //! v + x, named N + "+" + s(v), kind "addition"
    class AdditionConstUnderlyingWrapperCalc : public UnaryWrapperCalc {
      public:
        AdditionConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;
        //! with a name of the caller's choosing (the operators' x + a)
        AdditionConstUnderlyingWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                           Real v);
        Real value() const { return v_; }

      protected:
        Real v_;
    };

    //! x - v, named N + "-" + s(v), kind "subtraction"
    class SubtractionConstUnderlyingWrapperCalc : public UnaryWrapperCalc {
      public:
        SubtractionConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        Real v_;
    };

    //! v * x, named N + "*" + s(v), kind "multiplication"
    class MultiplicationConstUnderlyingWrapperCalc : public UnaryWrapperCalc {
      public:
        MultiplicationConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
        //! with a name of the caller's choosing (the operators' -a and x * a)
        MultiplicationConstUnderlyingWrapperCalc(std::string name,
                                                 const ext::shared_ptr<ProcessValue>& pv, Real v);
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;
        Real value() const { return v_; }

      protected:
        Real v_;
    };

    //! x / v, named N + "/" + s(v), kind "division"
    class DivisionConstUnderlyingWrapperCalc : public UnaryWrapperCalc {
      public:
        DivisionConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        Real v_;
    };

    //! -a: -1.0 * x, named "(-1)*" + N, kind "multiplication"
    class MinusOperCalc : public MultiplicationConstUnderlyingWrapperCalc {
      public:
        explicit MinusOperCalc(const ext::shared_ptr<ProcessValue>& pv);
    };

    //! v + x, named s(v) + "+" + N
    class AdditionConstReverseUnderlyingWrapperCalc : public AdditionConstUnderlyingWrapperCalc {
      public:
        AdditionConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
    };

    //! v * x, named s(v) + "*" + N
    class MultiplicationConstReverseUnderlyingWrapperCalc
    : public MultiplicationConstUnderlyingWrapperCalc {
      public:
        MultiplicationConstReverseUnderlyingWrapperCalc(Real v,
                                                        const ext::shared_ptr<ProcessValue>& pv);
    };

    //! v - x, named s(v) + "-" + N, kind "subtraction"
    class SubtractionConstReverseUnderlyingWrapperCalc : public UnaryWrapperCalc {
      public:
        SubtractionConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        Real v_;
    };

    //! v / x, named s(v) + "/" + N, kind "division"
    class DivisionConstReverseUnderlyingWrapperCalc : public UnaryWrapperCalc {
      public:
        DivisionConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        Real v_;
    };

    /*! \name Operators
        Each builds a new calculation named from its operands' current names:
        +a an identity, -a a product with -1.0 named "(-1)*" + name, x + a and
        x * a the (symmetric) non-reverse constant classes with the constant
        written first, x - a and x / a the reverse classes. */
    //@{
    ext::shared_ptr<AdditionalCalc> operator+(const ext::shared_ptr<ProcessValue>& a);
    ext::shared_ptr<AdditionalCalc> operator-(const ext::shared_ptr<ProcessValue>& a);
    ext::shared_ptr<AdditionalCalc> operator+(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b);
    ext::shared_ptr<AdditionalCalc> operator-(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b);
    ext::shared_ptr<AdditionalCalc> operator*(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b);
    ext::shared_ptr<AdditionalCalc> operator/(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b);
    ext::shared_ptr<AdditionalCalc> operator+(const ext::shared_ptr<ProcessValue>& a, Real x);
    ext::shared_ptr<AdditionalCalc> operator-(const ext::shared_ptr<ProcessValue>& a, Real x);
    ext::shared_ptr<AdditionalCalc> operator*(const ext::shared_ptr<ProcessValue>& a, Real x);
    ext::shared_ptr<AdditionalCalc> operator/(const ext::shared_ptr<ProcessValue>& a, Real x);
    ext::shared_ptr<AdditionalCalc> operator+(Real x, const ext::shared_ptr<ProcessValue>& a);
    ext::shared_ptr<AdditionalCalc> operator-(Real x, const ext::shared_ptr<ProcessValue>& a);
    ext::shared_ptr<AdditionalCalc> operator*(Real x, const ext::shared_ptr<ProcessValue>& a);
    ext::shared_ptr<AdditionalCalc> operator/(Real x, const ext::shared_ptr<ProcessValue>& a);
    //@}

}

#endif
