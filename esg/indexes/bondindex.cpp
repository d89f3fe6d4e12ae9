/*
 * Implements the bond-yield index. The constructor hands the shared conventions (family name,
 * tenor, settlement days, currency, fixing calendar and the fixed leg's day counter) to
 * InterestRateIndex, and keeps the bond tenor, the fixed-leg tenor and convention and the curve
 * handle in its own members. maturityDate derives a bond's end date from a value date, and
 * forecastFixing refuses to forecast.
 */
#include <esg/indexes/bondindex.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <utility>

namespace QuantLib {

    BondIndex::BondIndex(const std::string& familyName,
                         const Period& tenor,
                         Natural settlementDays,
                         const Currency& currency,
                         const Calendar& fixingCalendar,
                         const Period& fixedLegTenor,
                         BusinessDayConvention fixedLegConvention,
                         const DayCounter& fixedLegDayCounter,
                         Handle<YieldTermStructure> curve)
    : InterestRateIndex(familyName, tenor, settlementDays, currency, fixingCalendar,
                        fixedLegDayCounter),
      bondTenor_(requirePositivePeriod(tenor, "tenor")),
      fixedLegTenor_(requirePositivePeriod(fixedLegTenor, "fixedLegTenor")),
      fixedLegConvention_(requireBusinessDayConvention(fixedLegConvention, "fixedLegConvention")),
      curve_(std::move(curve)) {
        // Registering with the member handle makes a change of that curve notify the index, and
        // through it the index's own observers.
        registerWith(curve_);
    }

    Date BondIndex::maturityDate(const Date& valueDate) const {
        // The date that is advanced lies settlementDays business days before valueDate, so the
        // maturity is the tenor after that earlier date, adjusted by the fixed-leg convention.
        return fixingCalendar().advance(fixingDate(valueDate), bondTenor_,
                                        fixedLegConvention_, false);
    }

    Rate BondIndex::forecastFixing(const Date&) const {
        // Any fixing that fixing() cannot find among the stored ones therefore raises this error.
        QL_FAIL("not implemented");
    }

}
