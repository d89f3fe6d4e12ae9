/*
 * Builds the leg types the header declares. An exercise option checks its date lists once, at
 * construction, and gives zero amounts when none are passed. A leg checks that its coupons are
 * present and in payment-date order. It looks up stored results by request name and turns each
 * CouponMC coupon into a row of five numbers.
 */
#include <esg/structured/legs.hpp>
#include <esg/structured/coupon.hpp>

namespace QuantLib {

    StructuredLegExerciseOption::StructuredLegExerciseOption(
        const std::vector<Date>& dates, const std::vector<Date>& settlementDates,
        const std::vector<Real>& amounts)
    : dates_(dates), settlementDates_(settlementDates), amounts_(amounts) {
        // Sizes are compared first, so a length mismatch is reported before emptiness. Once the
        // sizes are equal, one index walks both lists.
        QL_REQUIRE(dates_.size() == settlementDates_.size(),
                   "exerciseDates size must be same to settlementDates size");
        QL_REQUIRE(!dates_.empty(), "exerciseDates is empty");
        for (Size i = 1; i < dates_.size(); ++i) {
            QL_REQUIRE(dates_[i - 1] < dates_[i], "exerciseDates must be increasing");
            QL_REQUIRE(settlementDates_[i - 1] < settlementDates_[i],
                       "settlementDates must be increasing");
        }
        // Amounts are optional. An empty vector becomes one 0.0 per exercise date, so three dates
        // give {0,0,0]. A non-empty vector must already match the date count.
        if (amounts_.empty())
            amounts_.assign(dates_.size(), 0.0);
        QL_REQUIRE(amounts_.size() == dates_.size(),
                   "exerciseDates size must be same to amounts size");
    }

    LegInfo::LegInfo(const Leg& coupons, const Currency& currency)
    : coupons_(coupons), currency_(currency) {
        QL_REQUIRE(!coupons_.empty(), "coupons is empty");
        // Only a coupon paying before the one ahead of it fails; equal payment dates pass because
        // of the <=.
        for (Size i = 1; i < coupons_.size(); ++i)
            QL_REQUIRE(coupons_[i - 1]->date() <= coupons_[i]->date(),
                       "coupons must be pre-ordered by paymentDate");
        coupons_.front()->date();  // an empty first pointer fails here too
    }

    Real LegInfo::get_result_value(const ResultRequest& request) const {
        // Only the request's name selects the stored result; nothing else in the request is read.
        return result<Real>(request.name);
    }

    std::vector<Real> LegInfo::get_result_arr(const ResultRequest& request) const {
        return result<std::vector<Real>>(request.name);
    }

    std::vector<std::vector<Real>> LegInfo::get_calculated_cashflows() const {
        std::vector<std::vector<Real>> rows;
        for (const auto& cf : coupons_) {
            // A Leg can hold any cash flow. The first one that is not a CouponMC fails the whole
            // call rather than being skipped.
            auto c = ext::dynamic_pointer_cast<CouponMC>(cf);
            QL_REQUIRE(c, "CouponMC class is required for mc simulation");
            // The column order is fixed: 0 fixing time, 1 notional, 2 pv, 3 discount, 4 fraction
            // from the evaluation date. Callers read the columns by position.
            rows.push_back({c->fixingDate_t(), c->notional(), c->pv(), c->discount(),
                            c->fraction_from_evaluationDate()});
        }
        return rows;
    }

    StructuredLegInfo::StructuredLegInfo(const Leg& coupons, const Currency& currency,
                                         const ext::shared_ptr<LegExerciseOption>& option)
    : LegInfo(coupons, currency), option_(option) {}

}
