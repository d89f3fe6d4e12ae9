/*
 * Builds the two curve kinds declared in yieldcurves.hpp that do not go through the base's data
 * constructors. Both start from the reference-date-only base constructor and then fill the
 * protected fields, the inner curve and the extrapolation themselves. bootstrapping_ccp turns
 * cash, swap and bond quotes into continuously compounded zero rates on quarterly nodes from a
 * start date. It solves each node's discount factor from the par condition of a quarterly fixed
 * leg and hands the periods, dates and zeros to the CCP constructor.
 */
#include <esg/termstructures/yieldcurves.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/errors.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <cmath>

namespace QuantLib {

    // ---- flat curve ----

    FlatYieldCurveExt::FlatYieldCurveExt(const Date& ref_date,
                                         Real rate,
                                         Calendar calendar,
                                         DayCounter dayCounter,
                                         BusinessDayConvention bdc,
                                         Compounding compounding)
    : YieldCurveExt(ref_date) {
        requireFinite(rate, "rate");
        calendar_ = std::move(calendar);
        dayCounter_ = std::move(dayCounter);
        bdc_ = requireBusinessDayConvention(bdc, "bdc");
        compounding_ = requireCompounding(compounding, "compounding");
        // The two nodes only record the inputs for periods() and data(); the rates this curve
        // gives come from the FlatForward built below.
        periods_ = {Period(1, Days), Period(150, Years)};
        data_ = {rate, rate};
        // the calendar steps to 150 years with the date library's range check
        const Time t150 = timeOfTenor(periods_.back());
        auto inner = ext::make_shared<FlatForward>(refDate_, rate, dayCounter_, compounding_,
                                                   Annual);
        inner->enableExtrapolation();
        innerCurve_ = inner;
        // innerCurve_ is assigned first because set_extrapolation fits the extrapolation to this
        // curve.
        set_extrapolation(ext::make_shared<FlatForwardExtrapolation>());
        enableExtrapolation();
        // Past this 150-year time, discountImpl hands times to the flat-forward extrapolation
        // instead of the inner curve.
        maxTime_ = t150;
    }

    // ---- CCP curve ----

    BootstrapYieldCurveCCPExt::BootstrapYieldCurveCCPExt(
        const Date& ref_date,
        std::vector<Period> periods,
        std::vector<Date> dates,
        std::vector<Real> zero_rates,
        std::vector<MarketCurveRate::Type> rateTypes,
        Interpolator1D::Type interpolator1DType,
        Extrapolator1D::Type extrapolator1DType,
        const std::string& family_name)
    : YieldCurveExt(ref_date) {
        baseDate_ = ref_date;
        rateTypes_ = std::move(rateTypes);
        periods_ = std::move(periods);
        data_ = std::move(zero_rates);
        interpolator1DType_ = interpolator1DType;
        extrapolator1DType_ = extrapolator1DType;
        familyName_ = family_name;
        // maxTime_ is taken from the last tenor, so an empty list is refused.
        QL_REQUIRE(!periods_.empty(), "periods is empty");
        requireFinite(data_, "zero_rates");
        // The family must be known; the conventions themselves are those the
        // nodes were computed with.
        marketConvension::get_calendar(family_name);
        // These must match what bootstrapping_ccp computed the zeros with (KRX dates, Actual/365
        // Fixed times, continuous compounding), or every node is misread.
        calendar_ = SouthKorea(SouthKorea::KRX);
        dayCounter_ = Actual365Fixed();
        bdc_ = ModifiedFollowing;
        compounding_ = Continuous;
        // The inner curve is built on the dates passed in, so the nodes stay exactly where
        // bootstrapping_ccp put them.
        build_this_yield_ts(dates);
        maxTime_ = timeOfTenor(periods_.back());
    }

    ext::shared_ptr<BootstrapYieldCurveCCPExt>
    BootstrapYieldCurveCCPExt::bootstrapping_ccp(const Date& refDate,
                                                 std::vector<MarketCurveRate> rates,
                                                 Interpolator1D::Type interp,
                                                 Extrapolator1D::Type extrap,
                                                 const std::string& familyName,
                                                 bool forSettlement) {
        // The 3M node reads the second quote, so callers pass at least two quotes.
        QL_REQUIRE(!rates.empty(), "quotes is empty");
        const Calendar cal = SouthKorea(SouthKorea::KRX);
        const DayCounter dc = Actual365Fixed();
        const BusinessDayConvention bdc = ModifiedFollowing;

        // 1. the start date
        const Date s = forSettlement ? cal.advance(refDate, 1, Days) : refDate;

        // 2. quote pillars; cash counts from the reference date, swaps and
        //    bonds from the start date
        const Size n = rates.size();
        std::vector<Time> T(n);
        std::vector<Real> R(n);
        Date lastPillar;
        for (Size i = 0; i < n; ++i) {
            const MarketCurveRate::Type kind = rates[i].rateType;
            // the record's kind is a plain field: anything else is refused here
            QL_REQUIRE(kind == MarketCurveRate::Cash || kind == MarketCurveRate::Swap ||
                           kind == MarketCurveRate::Bond,
                       "unknown rateType : " << static_cast<int>(kind));
            // the record's rate is a plain field as well
            requireFinite(rates[i].rate, "rates[" + std::to_string(i) + "].rate");
            const Period p = PeriodParserExt::parse(rates[i].tenor);
            const Date from = kind == MarketCurveRate::Cash ? refDate : s;
            const Date d = cal.advance(from, p, bdc, false);
            T[i] = dc.yearFraction(from, d);
            R[i] = rates[i].rate;
            if (i > 0)
                QL_REQUIRE(T[i] > T[i - 1], "quote pillars must be strictly increasing: "
                                                << rates[i].tenor << " (" << T[i]
                                                << ") is not after " << rates[i - 1].tenor
                                                << " (" << T[i - 1] << ")");
            // The last pillar is always stepped from s, whatever its kind, and it bounds the node
            // count below.
            if (i + 1 == n)
                lastPillar = cal.advance(s, p, bdc, false);
        }
        // rate(t) is called without extrapolation, so QuantLib's interpolation throws for a node
        // time outside [T[0], T[n-1]].
        LinearInterpolation rate(T.begin(), T.end(), R.begin());

        // 3. the number of quarterly nodes: as many as fit up to the last
        //    quote's tenor from the start date, whatever unit it is written in
        Size N = 1;
        // A 10Y last quote sets lastPillar to s+10Y, the same date as s+120M, so N stops at 40
        // (nodes 3M to 120M). N starts at 1, so the 3M node exists even when the last pillar falls
        // before it.
        while (cal.advance(s, Period(3 * Integer(N + 1), Months), bdc, false) <= lastPillar)
            ++N;

        std::vector<Period> periods{Period(0, Days)};
        std::vector<Date> dates{s};
        // The 0D node at s holds the first quote's rate unconverted.
        std::vector<Real> zeros{R[0]};
        periods.reserve(N + 1);
        dates.reserve(N + 1);
        zeros.reserve(N + 1);

        // 4. first node, priced from the second quote
        Date dk = cal.advance(s, 3 * Months, bdc, false);
        Time tk = dc.yearFraction(s, dk);
        Real tau = tk;
        Real rk = R[1];
        // Simple rate over the first quarter: r = 3% and tau = 91/365 = 0.2493 give DF = 1/1.00748
        // = 0.99258, and zero = -ln(DF)/tk = 0.0299.
        DiscountFactor DF = 1.0 / (1.0 + rk * tau);
        QL_REQUIRE(DF > 0.0, "non-positive discount factor " << DF << " at " << dk);
        Real annuity = tau * DF;
        periods.emplace_back(3, Months);
        dates.push_back(dk);
        zeros.push_back(-std::log(DF) / tk);

        // 5. later nodes from the par condition of a quarterly fixed leg
        Time tPrev = tk;
        for (Size k = 2; k <= N; ++k) {
            dk = cal.advance(s, Period(3 * Integer(k), Months), bdc, false);
            tk = dc.yearFraction(s, dk);
            tau = tk - tPrev;
            rk = rate(tk);
            // The par condition r*(annuity + tau*DF) + DF = 1, solved for DF. DF turns
            // non-positive once r*annuity reaches 1, which the check refuses.
            DF = (1.0 - rk * annuity) / (1.0 + rk * tau);
            QL_REQUIRE(DF > 0.0, "non-positive discount factor " << DF << " at " << dk);
            annuity += tau * DF;
            periods.emplace_back(3 * Integer(k), Months);
            dates.push_back(dk);
            zeros.push_back(-std::log(DF) / tk);
            tPrev = tk;
        }

        // The curve's reference date is s, so with forSettlement its times count from the next KRX
        // business day.
        return ext::make_shared<BootstrapYieldCurveCCPExt>(
            s, periods, dates, zeros, std::vector<MarketCurveRate::Type>(), interp, extrap,
            familyName);
    }

}
