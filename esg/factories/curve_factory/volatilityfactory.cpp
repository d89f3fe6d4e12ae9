/*
 * Builds Black volatility term structures from a reference date and market data: a constant
 * volatility, a variance curve over expiries, and a variance surface over expiries and strikes.
 * The overloads chain from the handiest inputs down to the one that builds. Tenor strings are
 * parsed into periods, and periods are advanced into expiry dates on a calendar with a
 * business-day convention. A family name is turned into that calendar, day counter and convention
 * by marketConvension. The variance curve also gets the interpolation selected by its
 * Interpolator1D kind.
 */
#include <esg/factories/curve_factory/volatilityfactory.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/math/interpolations/interpolatorkinds.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancesurface.hpp>

namespace QuantLib {

    namespace {
        // Each expiry is refDate advanced by its tenor on the calendar, adjusted by bdc, without
        // end-of-month rolling. The dates keep the tenors' order and count, so the i-th vol still
        // pairs with the i-th expiry.
        std::vector<Date> expiries(const Date& refDate, const std::vector<Period>& tenors,
                                   const Calendar& calendar, BusinessDayConvention bdc) {
            std::vector<Date> dates;
            dates.reserve(tenors.size());
            for (const Period& p : tenors)
                dates.push_back(calendar.advance(refDate, p, bdc, false));
            return dates;
        }

        // Parsed in order, so the i-th string gives the i-th period and the pairing with the vols
        // is kept.
        std::vector<Period> parseTenors(const std::vector<std::string>& tenors) {
            std::vector<Period> periods;
            periods.reserve(tenors.size());
            for (const std::string& s : tenors)
                periods.push_back(PeriodParserExt::parse(s));
            return periods;
        }

        // Refuses a kind outside 1..16 before anything is built.
        void checkKind(Interpolator1D::Type kind) {
            // The lambda ignores the interpolator and its result is dropped: only the dispatch's
            // check of the kind is used here.
            detail::withInterpolator(kind, "unknown interpolator1DType : ",
                                     [](const auto&) { return 0; });
        }
    }

    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackConstantVol(const Date& refDate, Volatility vol, const std::string& familyName) {
        // The family gives the day counter and calendar; no business-day convention is needed,
        // since no date is advanced here.
        const DayCounter dc = marketConvension::get_daycounter(familyName);
        const Calendar cal = marketConvension::get_calendar(familyName);
        return MakeBlackConstantVol(refDate, vol, cal, dc);
    }

    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackConstantVol(const Date& refDate, Volatility vol, const Calendar& calendar,
                         const DayCounter& dayCounter) {
        // One volatility for every expiry and strike, counted from refDate.
        return ext::make_shared<BlackConstantVol>(refDate, calendar, vol, dayCounter);
    }

    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<Date>& dates,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const DayCounter& dayCounter,
                           bool forceMonotoneVariance) {
        // The kind is checked first, so an unknown kind is refused before the curve's constructor
        // looks at the dates and vols.
        checkKind(interpolator1DType);
        // Built with the curve's default interpolation, which the dispatch below replaces.
        auto curve = ext::make_shared<BlackVarianceCurve>(refDate, dates, vols, dayCounter,
                                                          forceMonotoneVariance);
        // Dispatches on the kind to its interpolator and installs it on the curve; returning 0
        // only satisfies the dispatch.
        detail::withInterpolator(interpolator1DType, "unknown interpolator1DType : ",
                                 [&](const auto& interpolator) {
                                     curve->setInterpolation(interpolator);
                                     return 0;
                                 });
        return curve;
    }

    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<Period>& tenors,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const Calendar& calendar,
                           const DayCounter& dayCounter, BusinessDayConvention bdc,
                           bool forceMonotoneVariance) {
        // The tenors become dates on the calendar, then the date overload builds the curve with
        // the same vols, paired by position.
        return MakeBlackVarianceCurve(refDate, expiries(refDate, tenors, calendar, bdc), vols,
                                      interpolator1DType, dayCounter, forceMonotoneVariance);
    }

    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<Period>& tenors,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const std::string& familyName,
                           bool forceMonotoneVariance) {
        // All three conventions come from the one family name, so the expiries and the day count
        // follow the same market.
        const DayCounter dc = marketConvension::get_daycounter(familyName);
        const Calendar cal = marketConvension::get_calendar(familyName);
        const BusinessDayConvention bdc = marketConvension::get_businessDayConvention(familyName);
        return MakeBlackVarianceCurve(refDate, tenors, vols, interpolator1DType, cal, dc, bdc,
                                      forceMonotoneVariance);
    }

    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<std::string>& tenors,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const std::string& familyName,
                           bool forceMonotoneVariance) {
        // The strings go through parseTenors(), then the family overload.
        return MakeBlackVarianceCurve(refDate, parseTenors(tenors), vols, interpolator1DType,
                                      familyName, forceMonotoneVariance);
    }

    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<Period>& tenors,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const Calendar& calendar, const DayCounter& dayCounter,
                             BusinessDayConvention bdc) {
        // Expiries come from the tenors as for the curve; the strikes and vol matrix are passed as
        // given. Extrapolation below the lowest and above the highest strike is left to the
        // interpolator.
        return ext::make_shared<BlackVarianceSurface>(
            refDate, calendar, expiries(refDate, tenors, calendar, bdc), strikes, vols, dayCounter,
            BlackVarianceSurface::InterpolatorDefaultExtrapolation,
            BlackVarianceSurface::InterpolatorDefaultExtrapolation);
    }

    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<Date>& dates,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const DayCounter& dayCounter) {
        // The dates are used as given, with a default-constructed Calendar and the same strike
        // extrapolation as the tenor overload.
        return ext::make_shared<BlackVarianceSurface>(
            refDate, Calendar(), dates, strikes, vols, dayCounter,
            BlackVarianceSurface::InterpolatorDefaultExtrapolation,
            BlackVarianceSurface::InterpolatorDefaultExtrapolation);
    }

    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<Period>& tenors,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const std::string& familyName) {
        // The calendar, day counter and convention come from the family, and then the tenor
        // overload builds the surface.
        const DayCounter dc = marketConvension::get_daycounter(familyName);
        const Calendar cal = marketConvension::get_calendar(familyName);
        const BusinessDayConvention bdc = marketConvension::get_businessDayConvention(familyName);
        return MakeBlackVarianceSurface(refDate, tenors, strikes, vols, cal, dc, bdc);
    }

    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<std::string>& tenors,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const std::string& familyName) {
        // The strings go through parseTenors(), then the family overload.
        return MakeBlackVarianceSurface(refDate, parseTenors(tenors), strikes, vols, familyName);
    }

}
