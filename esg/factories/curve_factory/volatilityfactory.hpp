// Black volatility structures from the system's vocabulary: family names for
// the conventions, tenor texts for the expiries.
#ifndef esg_factories_curve_factory_volatilityfactory_hpp
#define esg_factories_curve_factory_volatilityfactory_hpp

#include <esg/termstructures/curvevocabulary.hpp>
#include <ql/math/matrix.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancecurve.hpp>
#include <ql/termstructures/volatility/equityfx/blackvoltermstructure.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/daycounter.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    // Conventions come from a family name; the overload below takes the calendar and day counter
    // directly instead.
    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackConstantVol(const Date& refDate, Volatility vol, const std::string& familyName);
    // Same constant volatility, with the calendar and day counter given explicitly rather than
    // looked up from a family name.
    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackConstantVol(const Date& refDate, Volatility vol, const Calendar& calendar,
                         const DayCounter& dayCounter);

    /*! The variance curve interpolates the total variance in time with the
        given kind (Linear is QuantLib's default). The log kinds cannot be
        used: the variance is 0 at time 0 and QuantLib refuses its log. */
    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<Period>& tenors,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const Calendar& calendar,
                           const DayCounter& dayCounter, BusinessDayConvention bdc,
                           bool forceMonotoneVariance);
    // Expiries given as dates, so no calendar or business-day convention is taken, only the day
    // counter that turns the dates into times.
    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<Date>& dates,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const DayCounter& dayCounter,
                           bool forceMonotoneVariance);
    // Period tenors with a family name in place of the explicit calendar, day counter and
    // business-day convention of the first variance-curve overload.
    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<Period>& tenors,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const std::string& familyName,
                           bool forceMonotoneVariance);
    // Tenor texts instead of periods, with conventions again taken from the family name.
    ext::shared_ptr<BlackVarianceCurve>
    MakeBlackVarianceCurve(const Date& refDate, const std::vector<std::string>& tenors,
                           const std::vector<Volatility>& vols,
                           Interpolator1D::Type interpolator1DType, const std::string& familyName,
                           bool forceMonotoneVariance);

    //! volatility matrix: one row per strike, one column per expiry
    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<Period>& tenors,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const Calendar& calendar, const DayCounter& dayCounter,
                             BusinessDayConvention bdc);
    // Dates instead of tenors: the matrix columns follow the dates, and only a day counter is
    // taken.
    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<Date>& dates,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const DayCounter& dayCounter);
    // Period tenors with a family name in place of the explicit calendar, day counter and
    // convention.
    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<Period>& tenors,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const std::string& familyName);
    // Tenor texts instead of periods, conventions from the family name, as in the variance-curve
    // overloads above.
    ext::shared_ptr<BlackVolTermStructure>
    MakeBlackVarianceSurface(const Date& refDate, const std::vector<std::string>& tenors,
                             const std::vector<Real>& strikes, const Matrix& vols,
                             const std::string& familyName);

}

#endif
