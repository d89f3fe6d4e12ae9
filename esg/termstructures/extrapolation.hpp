// Extrapolation of a yield curve beyond its last tenor.
//
// A YieldCurveExt interpolates its inner curve up to the last tenor and asks
// an Extrapolation for every time beyond it. The objects are shared through
// shared_ptr: a curve initialises the very object it is given, so a caller
// that keeps the pointer (or installs the same object in a second curve) sees
// the state of the last initialisation. Each kind has its own non-virtual
// initialize(); the curve picks it by type().
#ifndef esg_termstructures_extrapolation_hpp
#define esg_termstructures_extrapolation_hpp

#include <esg/termstructures/curvevocabulary.hpp>
#include <ql/math/array.hpp>
#include <ql/math/matrix.hpp>
#include <ql/shared_ptr.hpp>
#include <string>

namespace QuantLib {

    class Extrapolation {
      public:
        explicit Extrapolation(Extrapolator1D::Type type) : type_(type) {}
        virtual ~Extrapolation() = default;

        //! discount factor at time t (years from the curve's reference date)
        virtual DiscountFactor discount(Time t) const = 0;
        //! continuously compounded zero rate at time t (> 0: the curve asks
        //! only beyond its last tenor)
        virtual Rate zeroYield(Time t) const;
        //! a new object of the same kind with the construction parameters only
        virtual ext::shared_ptr<Extrapolation> clone() const = 0;
        //! the kind and its parameters, as a curve's refusal of a discount
        //! factor names its source ("the flat-forward extrapolation")
        virtual std::string description() const = 0;

        Extrapolator1D::Type type() const { return type_; }

      protected:
        Extrapolator1D::Type type_;
    };

    //! common base of the two flat kinds
    class FlatExtrapolation : public Extrapolation {
      public:
        explicit FlatExtrapolation(Extrapolator1D::Type type) : Extrapolation(type) {}
    };

    //! flat continuously compounded zero rate
    class FlatSpotExtrapolation : public FlatExtrapolation {
      public:
        FlatSpotExtrapolation() : FlatExtrapolation(Extrapolator1D::FlatSpot) {}

        void initialize(Rate r) { r_ = r; }

        DiscountFactor discount(Time t) const override;
        Rate zeroYield(Time t) const override { return r_; }
        ext::shared_ptr<Extrapolation> clone() const override;
        std::string description() const override;

      private:
        Rate r_ = 0.0;
    };

    //! flat instantaneous forward rate from an anchor point
    class FlatForwardExtrapolation : public FlatExtrapolation {
      public:
        FlatForwardExtrapolation() : FlatExtrapolation(Extrapolator1D::FlatForward) {}

        void initialize(Time t0, DiscountFactor df0, Rate f) {
            t0_ = t0;
            df0_ = df0;
            f_ = f;
        }
        Rate instFwdMax() const { return f_; }

        DiscountFactor discount(Time t) const override;
        ext::shared_ptr<Extrapolation> clone() const override;
        std::string description() const override;

      private:
        DiscountFactor df0_ = 1.0;
        Time t0_ = 1000.0;
        Rate f_ = 0.0;
    };

    //! Smith-Wilson extrapolation towards an ultimate forward rate
    /*! The fit reproduces the given discount factors at the given times and
        its forward rate tends to ln(1 + ufr) far beyond the last one. On the
        way it may cross zero: its discount factors, exp(-ln(1 + ufr) t) plus
        a sum of Wilson functions, turn negative beyond the last time when the
        curve's last forwards lie far above the ufr and alpha is small (a zero
        curve of 2, 5, 10 and 15 % at 1, 5, 10 and 20 years with alpha 0.14
        and ufr 4.2 % after 30.14 years). It computes them all the same; the
        curve refuses them. */
    class SmithWilsonExtrapolation : public Extrapolation {
      public:
        /*! alpha in (0, 100] ("alpha must be positive" at or below 0 or NaN,
            the argument checks' "must be finite and at most" text above),
            ufr in (-1, 1] ("ufr must be greater than -1" at or below -1 or
            NaN); beyond the upper bounds the fit's Wilson values or the
            extrapolated discount factors leave the range of doubles. */
        SmithWilsonExtrapolation(Real alpha, Real ufr);

        /*! Fits the weights zeta of W zeta = dfs - exp(-ln(1 + ufr) times),
            W the Wilson matrix of the times, through W's Cholesky
            factorization: W is symmetric positive definite for distinct
            positive times, and with many of them too badly conditioned for
            an explicit inverse. A singular W is refused, two equal times
            ("singular matrix given: times i and j of the fit are both t") or
            a time of 0 ("singular matrix given: time i of the fit is 0"), as
            is a W that double precision cannot factor ("the Wilson matrix of
            the fit's n times is not positive definite in double precision
            (...)"). On failure the previous fit is kept. */
        void initialize(const Array& times, const Array& dfs);

        Real wilson_value(Real t, Real u) const;
        Matrix wilson(const Array& t, const Array& u) const;

        Real alpha() const { return alpha_; }
        Real ufr() const { return ufr_; }

        DiscountFactor discount(Time t) const override;
        ext::shared_ptr<Extrapolation> clone() const override;
        //! "the Smith-Wilson extrapolation (alpha 0.14, ufr 0.042)"
        std::string description() const override;

      private:
        Real alpha_;
        Real ufr_;
        Real omega_;
        Size n_ = 0;
        Array times_;
        Array zeta_;
    };

}

#endif
