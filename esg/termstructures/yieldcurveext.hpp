// The system's yield curve: a QuantLib YieldTermStructure that keeps the
// inputs it was built from, interpolates an inner QuantLib curve up to its
// last tenor and hands every later time to an Extrapolation.
#ifndef esg_termstructures_yieldcurveext_hpp
#define esg_termstructures_yieldcurveext_hpp

#include <esg/termstructures/curvevocabulary.hpp>
#include <esg/termstructures/extrapolation.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/period.hpp>
#include <ql/compounding.hpp>
#include <json/json.h>
#include <string>
#include <vector>

namespace QuantLib {

    class MarketConvension;

    class YieldCurveExt : public YieldTermStructure {
      public:
        //! what the stored values are
        enum CurveType : int { Zero = 0, Forward = 1, Discount = 2, Swap = 3 };

        //! tenor texts, conventions from a market-convention family
        YieldCurveExt(const Date& ref_date,
                      CurveType curveType,
                      std::vector<std::string> periods_str,
                      std::vector<Real> data,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      const std::string& family_name);
        //! tenors, conventions from a market-convention family
        YieldCurveExt(const Date& ref_date,
                      CurveType curveType,
                      std::vector<Period> periods,
                      std::vector<Real> data,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      const std::string& family_name);
        //! tenor texts, explicit conventions (family "custom"); on failure the
        //! inputs and the message are dumped to standard output first
        YieldCurveExt(const Date& ref_date,
                      CurveType curveType,
                      std::vector<std::string> periods_str,
                      std::vector<Real> data,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      Calendar calendar,
                      DayCounter dayCounter,
                      BusinessDayConvention bdc,
                      Compounding compounding);
        //! reference date only; the subclass completes the object
        explicit YieldCurveExt(const Date& ref_date);

        //! \name TermStructure interface
        //@{
        DayCounter dayCounter() const override { return dayCounter_; }
        Date maxDate() const override;
        const Date& referenceDate() const override;
        Calendar calendar() const override { return calendar_; }
        //@}

        //! \name accessors
        //@{
        BusinessDayConvention businessDayConvention() const { return bdc_; }
        Compounding compounding() const { return compounding_; }
        const ext::shared_ptr<Extrapolation>& extrapolation() const { return extrapolation_; }
        const Period& last_period() const;
        const std::vector<Period>& periods() const { return periods_; }
        const std::vector<Real>& data() const { return data_; }
        CurveType curveType() const { return curveType_; }
        const std::string& familyName() const { return familyName_; }
        Interpolator1D::Type interpolator1DType() const { return interpolator1DType_; }
        Extrapolator1D::Type extrapolator1DType() const { return extrapolator1DType_; }
        const std::vector<MarketCurveRate::Type>& rateTypes() const { return rateTypes_; }
        const Date& baseDate() const { return baseDate_; }
        //! year fraction of the last tenor: the boundary between the inner
        //! curve and the extrapolation
        Time lastTenorTime() const { return maxTime_; }
        const ext::shared_ptr<YieldTermStructure>& innerCurve() const { return innerCurve_; }
        //@}

        //! \name operations
        //@{
        Date dateFromPeriod(const Period& p) const;
        /*! Moves the curve to a new reference date and rebuilds it there from
            its stored tenors and values; on failure nothing changes. */
        void set_refdate(const Date& d);
        /*! Replaces the values (one per stored tenor, the 0D node included),
            rebuilds the inner curve and refits the extrapolation to it. */
        void set_data(const std::vector<Real>& data) const;
        static ext::shared_ptr<YieldTermStructure> build_yield_curve(const YieldCurveExt& curve);
        /*! Fits e to this curve and installs it. The object is shared, not
            copied: whoever holds e sees the fitted state, and installing one
            object in two curves refits it to the second one. */
        void set_extrapolation(const ext::shared_ptr<Extrapolation>& e);
        void set_smithwilson_parameter(Real alpha, Real ufr);
        Real smithwilson_alpha() const;
        Real smithwilson_ufr() const;
        Json::Value json() const;
        void initialize() const;
        //@}

        //! \name building the inner curve
        //@{
        void build_this_yield_ts(const std::vector<Date>& dates);
        static ext::shared_ptr<YieldTermStructure>
        _build_yield_curve(const YieldCurveExt& curve, const std::vector<Date>& dates);
        //@}

        //! \name generic bootstrap
        /*! Quotes -> QuantLib helpers -> QuantLib's piecewise zero curve ->
            a ZeroYieldCurveExt sampled from it.  With fewer than two output
            tenors the result's nodes are the helpers' pillar dates (as a
            business-day tenor where a pillar lies off its quote's tenor
            date), so it is the solved curve and reprices every quote; with
            output tenors it is sampled at those tenors. */
        //@{
        static ext::shared_ptr<YieldCurveExt>
        bootstrapping(const Date& refDate,
                      std::vector<Period> periods,
                      std::vector<Real> data,
                      std::vector<MarketCurveRate::Type> rateTypes,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      ext::shared_ptr<MarketConvension> convension,
                      std::vector<Period> outputPeriods);
        static ext::shared_ptr<YieldCurveExt>
        bootstrapping(const Date& refDate,
                      std::vector<std::string> periods_str,
                      std::vector<Real> data,
                      std::vector<MarketCurveRate::Type> rateTypes,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      const std::string& family_name,
                      std::vector<std::string> outputPeriods_str);
        static ext::shared_ptr<YieldCurveExt>
        bootstrapping(const Date& refDate,
                      std::vector<MarketCurveRate> rates,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      const std::string& family_name,
                      std::vector<std::string> outputPeriods_str);
        //@}

      protected:
        /*! Every discount factor and every rate the curve gives comes from
            here. One that is not positive (or NaN) is refused, "non-positive
            discount factor <d> at time <t> from <source>", the source being
            "the interpolation between the tenors" or the extrapolation's
            description() ("the Smith-Wilson extrapolation (alpha 0.14, ufr
            0.042)"), so that no rate, bond, engine or generation computes on
            past it; the others are handed out as their source computes them. */
        DiscountFactor discountImpl(Time t) const override;
        //! out of line, so that the reads that pass carry none of its code
        [[noreturn]] void refuseDiscount(Time t, DiscountFactor d) const;

        // construction steps shared by the constructors
        struct InputsOnly {};
        //! stores the inputs and the default conventions, builds nothing
        YieldCurveExt(const Date& ref_date,
                      CurveType curveType,
                      std::vector<Real> data,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      const std::string& family_name,
                      InputsOnly);
        void parsePeriods(const std::vector<std::string>& periods_str);
        void checkAndInsertZeroNode();
        void finishConstruction();
        void setConventionsFromFamily(const std::string& family_name);
        Time timeOfTenor(const Period& p) const;
        void dumpInputs(const Date& ref_date, const Calendar& calendar,
                        const DayCounter& dayCounter, BusinessDayConvention bdc,
                        Compounding compounding, const std::string& message) const;
        static ext::shared_ptr<YieldTermStructure>
        buildInner(const YieldCurveExt& curve, const std::vector<Date>& dates,
                   const std::vector<Real>& data, bool forThis,
                   ext::shared_ptr<Extrapolation>* extrapolation);
        void fitExtrapolation(Extrapolation& e, const YieldTermStructure& inner) const;
        //! the instantaneous forward the flat-forward extrapolation holds from tL
        Rate forwardAtLastTenor(const YieldTermStructure& inner, Time tL) const;

        mutable Date refDate_;
        mutable std::vector<Period> periods_;
        mutable std::vector<Real> data_;
        mutable Interpolator1D::Type interpolator1DType_;
        Extrapolator1D::Type extrapolator1DType_;
        mutable std::string familyName_;
        BusinessDayConvention bdc_;
        Compounding compounding_;
        mutable ext::shared_ptr<YieldTermStructure> innerCurve_;
        Date baseDate_;
        Time maxTime_;
        std::vector<MarketCurveRate::Type> rateTypes_;
        CurveType curveType_;
        ext::shared_ptr<Extrapolation> extrapolation_;
        // TermStructure keeps its own day counter private, so the curve
        // carries the one it was built with.
        DayCounter dayCounter_;
    };

}

#endif
