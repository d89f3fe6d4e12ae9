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

        /*! discount factor at time t (years from the curve's reference
            date); a time before 0 or NaN is refused as the curve refuses it,
            "negative time (<t>) given", where each kind's arithmetic would
            give NaN or a value no date has */
        DiscountFactor discount(Time t) const;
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
        //! the discount factor at a time t >= 0
        virtual DiscountFactor discountImpl(Time t) const = 0;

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

        Rate zeroYield(Time t) const override { return r_; }
        ext::shared_ptr<Extrapolation> clone() const override;
        std::string description() const override;

      protected:
        DiscountFactor discountImpl(Time t) const override;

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

        ext::shared_ptr<Extrapolation> clone() const override;
        std::string description() const override;

      protected:
        DiscountFactor discountImpl(Time t) const override;

      private:
        DiscountFactor df0_ = 1.0;
        Time t0_ = 1000.0;
        Rate f_ = 0.0;
    };

    //! Smith-Wilson extrapolation towards an ultimate forward rate
    /*! Its discount factors are exp(-omega t), omega = ln(1 + ufr), plus a
        sum of Wilson functions fitted to the given discount factors; its
        forward rate tends to omega far beyond the last time. On the way it
        may cross zero: they turn negative beyond the last time when the
        curve's last forwards lie far above the ufr and alpha is small (a
        zero curve of 2, 5, 10 and 15 % at 1, 5, 10 and 20 years with alpha
        0.14 and ufr 4.2 % after 30.14 years). It computes them all the same;
        the curve refuses them.

        What a fit guarantees. From its last time on, which is all a curve
        reads of it, discount() continues the last given discount factor
        (equal to it at the last time) and lies within 1e-8 of the exact
        fit, relative to the factor where that exceeds 1: a fit that double
        precision cannot make so is refused (initialize()). That holds on
        any processor, and where long double arithmetic is no wider than
        double (as under valgrind, which computes it in double): the fit's
        refinement then gains nothing, and its bound, counting double's
        rounding, refuses the fits at the edges sooner.

        Measured against fits in 113-bit arithmetic (checked against a
        60-digit one) on curves flat at 1 % and rising from 1 to 4 %, over
        alpha 0.02 to 5, ufr 1 to 15 % and annual, quarterly and monthly
        times up to 120 years: beyond the last time within 7e-14 with x87's
        long double, within 1e-11 where long double is computed in double
        (under valgrind), which refuses there the monthly flat fits with
        alpha 0.02 and a ufr of 4.2 % or 15 % and with alpha 0.05 and 15 %,
        and a ufr of -10 % on the rising curve's 120 yearly times (1.5e-7
        off where its bound counted long double's rounding).

        Before the last time it continues the fit from the given time at or
        before t (from 1 at time 0 before the first), and so gives the given
        factors at the given times to two units in their last place; between
        them it sums steps of Wilson functions whose weights grow as
        (1 + ufr)^t and cancel, and promises nothing. Measured over the same
        range: within 1.1e-7 of the exact fit (monthly, flat 1 %, alpha 0.02,
        ufr 15 %, at 0.48 years; 6.7e-8 quarterly and 3.3e-8 annual there),
        within 3.1e-9 with alpha 0.14 or more, 6.1e-10 on the rising curve and
        5e-14 with a ufr of 4.2 % or less; 1.6e-2 with a ufr of 30 % (alpha
        0.14, flat 1 %), and to no digit near the first times with 70 % and
        100 %. Its steps take each growing exponential with a decaying one,
        so that none overflows up to alpha 100, however far apart the times
        lie (sinh(alpha t) overflows from alpha t = 710 on, and the
        half-angle form of a difference of two, sinh(alpha (t - t_k) / 2),
        from alpha (t - t_k) = 1420: 14.2 years apart at alpha 100, where
        it gave NaN). Measured from alpha 5 to 100 on times up to 50 years
        apart (1, 5, 10, 30, 60 and 120 years; 0.25, 2, 50 and 100) and on
        yearly, quarterly and monthly ones: within 2.2e-15 of the exact fit
        with a ufr of 1 % or 4.2 %, 1.5e-10 with 15 % (yearly times, flat
        1 %), 2e-11 with -10 %, and with 100 % as above. */
    class SmithWilsonExtrapolation : public Extrapolation {
      public:
        /*! alpha in (0, 100] ("alpha must be positive" at or below 0 or NaN,
            the argument checks' "must be finite and at most" text above),
            ufr in (-1, 1] ("ufr must be greater than -1" at or below -1 or
            NaN); beyond the upper bounds the fit's Wilson values or the
            extrapolated discount factors leave the range of doubles. */
        SmithWilsonExtrapolation(Real alpha, Real ufr);

        /*! Fits the weights of the Wilson functions to dfs at times. A
            singular Wilson matrix is refused before it is tried, two equal
            times ("singular matrix given: times i and j of the fit are both
            t") or a time of 0 ("singular matrix given: time i of the fit is
            0"), as is a time before 0 ("time i of the fit is not positive:
            t"), a time that is NaN, infinite or beyond the date range
            (requirePositiveTime's "time i of the fit must be positive,
            finite and within the date range (at most <span> years): t") and
            a discount factor that is not positive and finite, one that
            underflowed to 0 included (requirePositive's "discount factor i
            of the fit must be positive and finite: d"). A last factor below
            the normal range of doubles (a zero rate of 2,482 % at 30 years)
            keeps a digit or none of its own; the fit continues it all the
            same, and beyond it computes the rest of the fit in full. A fit
            double precision cannot make is refused with
            "the Smith-Wilson fit with alpha <alpha> and ufr <ufr> cannot be
            made in double precision: " and why:
            - "its Wilson matrix is not positive definite: times i and j
              (t_i and t_j, d apart) lie too close together for its alpha",
              or "time i (t_i) lies too close to 0 for its alpha" when the
              earliest one does: times so small a fraction of 1 / alpha apart
              that double precision cannot tell their Wilson functions apart
              (from about alpha 1e-10 down on yearly times to 120 years; at
              1e-20 the first two already);
            - "its discount factors beyond the last time could be off by more
              than 1e-08 (<cause>)", the cause either "its times lie too
              close together for its alpha" (alpha 1e-8 or 1e-9 on those
              times), or "its ufr lies too far below the curve's rates:
              P (1 + ufr)^t at the last time is <f>" (a ufr of -20 % on a
              120-year curve of 1 to 4 %: the fit computes P (1 + ufr)^t as
              1 plus Wilson functions, and f, 1.9e-14, loses its digits
              beside 1), or, with a ufr of 0 or more, "its discount factors
              lie too far above 1: discount factor i of the fit is <d>",
              where the bound, which is taken on the factors beyond the last
              time themselves, not relative to them, lies within the
              tolerance of the largest given factor d: the rounding of
              P (1 + ufr)^t and of the weights fitted to it grows with the
              factors (zero rates of 3, 3 and -60 % at 1, 5 and 30 years,
              6.566e+07; -55 %, 1.5e+07, is fitted).
            Which fits are refused is decided on a first-order bound of their
            error, several times the error measured. On failure the previous
            fit is kept. */
        void initialize(const Array& times, const Array& dfs);

        Real wilson_value(Real t, Real u) const;
        Matrix wilson(const Array& t, const Array& u) const;

        Real alpha() const { return alpha_; }
        Real ufr() const { return ufr_; }

        ext::shared_ptr<Extrapolation> clone() const override;
        //! "the Smith-Wilson extrapolation (alpha 0.14, ufr 0.042)"
        std::string description() const override;

      protected:
        DiscountFactor discountImpl(Time t) const override;

      private:
        //! the refusals' common opening, naming alpha and the ufr
        std::string refusal() const;
        //! refuses a fit whose factors beyond tLast could be off by more
        //! than the tolerance, riseError bounding the error of rise, dfs
        //! the given discount factors
        void checkBeyond(Time tLast, Real fLast, Real rise, Real riseError,
                         const Array& dfs) const;
        //! refuses a fit whose Wilson matrix has no pivot i in the order of
        //! the times (sorted, the given times in that order)
        [[noreturn]] void refuseFactor(const Array& times, const Real* sorted, Size i) const;

        Real alpha_;
        Real ufr_;
        Real omega_;
        Size n_ = 0;
        //! the fit's times in order
        Array times_;
        /*! their discount factors times exp(omega t), then the weights of
            the Wilson functions without exp(-omega t_j) */
        Array fit_;
        /*! Beyond the last time the fit is exp(-omega (t - tLast_))
            (lastDiscount_ + (1 - exp(-alpha (t - tLast_))) lastRise_):
            lastDiscount_ the last given factor, lastRise_ what that gains
            up to the fit's limit, in discount factors at tLast_. */
        Time tLast_ = 0.0;
        DiscountFactor lastDiscount_ = 1.0;
        Real lastRise_ = 0.0;
    };

}

#endif
