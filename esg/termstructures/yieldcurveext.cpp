/*
 * Turns tenors and node values (zero rates, or discount factors) into a discount curve: the
 * values, read as continuously compounded zero rates, are interpolated at the tenor dates, and an
 * extrapolation object fitted to that interpolation serves times after the last tenor. Each
 * constructor checks the data, builds the tenor list, prepends a zero-length node when the first
 * tenor is not one, sets the conventions, and then calls finishConstruction, which builds the
 * inner curve and records maxTime_. discountImpl sends times up to maxTime_ to the inner curve and
 * later times to the extrapolation. set_refdate, set_data and set_extrapolation rebuild or refit
 * and then notify observers; buildInner is shared by these member rebuilds and by the static
 * builders.
 */
#include <esg/termstructures/yieldcurveext.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/parser.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/errors.hpp>
#include <esg/math/interpolations/interpolatorkinds.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <cmath>
#include <iostream>

namespace QuantLib {

    // ---- construction ----

    YieldCurveExt::YieldCurveExt(const Date& ref_date,
                                 CurveType curveType,
                                 std::vector<Real> data,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 const std::string& family_name,
                                 InputsOnly)
    : YieldTermStructure(DayCounter()), refDate_(ref_date), data_(std::move(data)),
      interpolator1DType_(interpolator1DType), extrapolator1DType_(extrapolator1DType),
      familyName_(family_name), bdc_(ModifiedFollowing), compounding_(Compounded),
      maxTime_(0.0), curveType_(curveType) {
        // The label used in error messages follows the curve type, so a bad value is reported
        // under the name the caller knows it by.
        requireFinite(data_, curveType == Discount ? "discountFactors"
                             : curveType == Zero  ? "zero_rates"
                                                  : "data");
    }

    YieldCurveExt::YieldCurveExt(const Date& ref_date,
                                 CurveType curveType,
                                 std::vector<std::string> periods_str,
                                 std::vector<Real> data,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 const std::string& family_name)
    : YieldCurveExt(ref_date, curveType, std::move(data), interpolator1DType, extrapolator1DType,
                    family_name, InputsOnly()) {
        // Checked against data_ before the zero node is inserted, because that insert grows tenors
        // and values together.
        parsePeriods(periods_str);
        // Must follow parsing, since it looks at the first tenor.
        checkAndInsertZeroNode();
        // Conventions must be set before finishConstruction, because node dates and maxTime_ are
        // computed with this calendar, day counter and business-day convention.
        setConventionsFromFamily(family_name);
        finishConstruction();
    }

    YieldCurveExt::YieldCurveExt(const Date& ref_date,
                                 CurveType curveType,
                                 std::vector<Period> periods,
                                 std::vector<Real> data,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 const std::string& family_name)
    : YieldCurveExt(ref_date, curveType, std::move(data), interpolator1DType, extrapolator1DType,
                    family_name, InputsOnly()) {
        // The data argument has already been moved into data_ by the delegating constructor, so
        // the size has to be checked against data_.
        QL_REQUIRE(periods.size() == data_.size(), "periods size is not same data size");
        periods_ = std::move(periods);
        checkAndInsertZeroNode();
        setConventionsFromFamily(family_name);
        finishConstruction();
    }

    // Takes explicit conventions instead of a family; familyName_ is "custom".
    YieldCurveExt::YieldCurveExt(const Date& ref_date,
                                 CurveType curveType,
                                 std::vector<std::string> periods_str,
                                 std::vector<Real> data,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 Calendar calendar,
                                 DayCounter dayCounter,
                                 BusinessDayConvention bdc,
                                 Compounding compounding)
    : YieldCurveExt(ref_date, curveType, std::move(data), interpolator1DType, extrapolator1DType,
                    "custom", InputsOnly()) {
        // before the dump, which cannot print a convention that does not exist
        requireBusinessDayConvention(bdc, "bdc");
        // This check also runs outside the try block, so a bad compounding throws without a dump.
        requireCompounding(compounding, "compounding");
        // Any failure in parsing, node insertion or building is printed with the inputs and then
        // rethrown.
        try {
            parsePeriods(periods_str);
            checkAndInsertZeroNode();
            // Conventions are assigned before finishConstruction, which reads them.
            calendar_ = calendar;
            dayCounter_ = dayCounter;
            bdc_ = bdc;
            compounding_ = compounding;
            finishConstruction();
        } catch (std::exception& e) {
            // The arguments are printed rather than the members, because the failure may have
            // happened before the members were assigned.
            dumpInputs(ref_date, calendar, dayCounter, bdc, compounding, e.what());
            throw;
        }
    }

    // Builds no inner curve and has no tenors; it only sets an Actual365Fixed day counter, a
    // NullCalendar and the default curve kinds.
    YieldCurveExt::YieldCurveExt(const Date& ref_date)
    : YieldTermStructure(DayCounter()), refDate_(ref_date),
      interpolator1DType_(Interpolator1D::ForwardFlat),
      extrapolator1DType_(Extrapolator1D::FlatForward), familyName_(""),
      bdc_(ModifiedFollowing), compounding_(Compounded), maxTime_(0.0), curveType_(Zero),
      dayCounter_(Actual365Fixed()) {
        calendar_ = NullCalendar();
    }

    void YieldCurveExt::parsePeriods(const std::vector<std::string>& periods_str) {
        // data_ does not yet hold the zero node here, so the counts must match exactly.
        QL_REQUIRE(periods_str.size() == data_.size(), "periods size is not same data size");
        for (const std::string& s : periods_str)
            periods_.push_back(PeriodParserExt::parse(s));
    }

    void YieldCurveExt::checkAndInsertZeroNode() {
        // An empty tenor list has no first tenor to look at.
        QL_REQUIRE(!periods_.empty(), "periods is empty");
        // Any zero-length tenor counts as the zero node, whatever its unit. Otherwise a 0D node is
        // added and takes a copy of the first value: tenors 1Y, 2Y with zeros 0.01, 0.02 become
        // 0D, 1Y, 2Y with 0.01, 0.01, 0.02, so the short end is flat.
        if (periods_.front().length() != 0) {
            periods_.insert(periods_.begin(), Period(0, Days));
            // For a discount curve the copied value is a factor at time 0; buildInner replaces it
            // with the first node's rate.
            data_.insert(data_.begin(), data_.front());
        }
    }

    void YieldCurveExt::setConventionsFromFamily(const std::string& family_name) {
        calendar_ = marketConvension::get_calendar(family_name);
        dayCounter_ = marketConvension::get_daycounter(family_name);
        bdc_ = marketConvension::get_businessDayConvention(family_name);
        compounding_ = marketConvension::get_compounding(family_name);
    }

    void YieldCurveExt::finishConstruction() {
        // An empty date list makes buildInner derive node dates from the tenors.
        build_this_yield_ts(std::vector<Date>());
        // Allows queries past the inner curve's last date, which discountImpl hands to the
        // extrapolation.
        enableExtrapolation();
        // Taken from the last tenor by the same rule buildInner uses, so the switch to the
        // extrapolation happens exactly at the last node.
        maxTime_ = timeOfTenor(periods_.back());
    }

    Time YieldCurveExt::timeOfTenor(const Period& p) const {
        // The tenor is rolled from refDate_ with the calendar and business-day convention, then
        // measured with the day counter; for example, a 6M tenor rolling to a date 182 days later
        // under Actual/365 gives about 0.4986.
        return dayCounter_.yearFraction(refDate_, calendar_.advance(refDate_, p, bdc_, false));
    }

    void YieldCurveExt::dumpInputs(const Date& ref_date, const Calendar& calendar,
                                   const DayCounter& dayCounter, BusinessDayConvention bdc,
                                   Compounding compounding, const std::string& message) const {
        // Written to standard output, not to a log.
        std::ostream& out = std::cout;
        out << "YieldCurveExt input - dump " << std::endl;
        out << "curveType : " << static_cast<int>(curveType_) << std::endl;
        out << "ref_date : " << ref_date << std::endl;
        out << "periods_ : " << periods_.size();
        // At most the first three tenors and values are printed, after their counts.
        for (Size i = 0; i < periods_.size() && i < 3; ++i)
            out << ", " << periods_[i];
        out << std::endl;
        out << "data_ : " << data_.size();
        for (Size i = 0; i < data_.size() && i < 3; ++i)
            out << ", " << data_[i];
        out << std::endl;
        // An out-of-range kind makes the printer fail here; its failure then
        // replaces the one being reported, and the dump ends at this line.
        out << "interpolator1DType : " << std::flush << interpolator1DType_ << std::endl;
        out << "extrapolator1DType : " << std::flush << extrapolator1DType_ << std::endl;
        out << "calendar : " << calendar.name() << std::endl;
        out << "dayCounter : " << dayCounter.name() << std::endl;
        out << "bdc : " << bdc << std::endl;
        out << "compounding : " << static_cast<int>(compounding) << std::endl;
        out << "YieldCurveExt message : " << message << std::endl;
        out << std::endl;
    }

    // ---- TermStructure interface ----

    Date YieldCurveExt::maxDate() const {
        // Both dates come from the inner curve, whose reference date is its first node date:
        // refDate_ unless explicit dates were given.
        return innerCurve_->maxDate();
    }

    const Date& YieldCurveExt::referenceDate() const {
        return innerCurve_->referenceDate();
    }

    // A time equal to maxTime_ still goes to the inner curve.
    DiscountFactor YieldCurveExt::discountImpl(Time t) const {
        // written so that NaN is refused as well
        const DiscountFactor d =
            t <= maxTime_ ? innerCurve_->discount(t) : extrapolation_->discount(t);
        if (!(d > 0.0))
            refuseDiscount(t, d);
        return d;
    }

    // The source is chosen by the same test as in discountImpl, so the message names whichever
    // part produced the factor.
    void YieldCurveExt::refuseDiscount(Time t, DiscountFactor d) const {
        QL_FAIL("non-positive discount factor "
                << d << " at time " << t << " from "
                << (t <= maxTime_ ? std::string("the interpolation between the tenors")
                                  : extrapolation_->description()));
    }

    // ---- operations ----

    const Period& YieldCurveExt::last_period() const {
        // Throws on a curve built by the date-only constructor.
        QL_REQUIRE(!periods_.empty(), "periods is empty");
        return periods_.back();
    }

    Date YieldCurveExt::dateFromPeriod(const Period& p) const {
        // baseDate_ takes over from refDate_ only when it has been set.
        const Date& from = baseDate_ != Date() ? baseDate_ : refDate_;
        return calendar_.advance(from, p, bdc_, false);
    }

    // Everything that the rebuild may change is saved first, so that any failure puts the curve
    // back exactly as it was before rethrowing.
    void YieldCurveExt::set_refdate(const Date& d) {
        const Date oldRef = refDate_, oldBase = baseDate_;
        const Time oldMax = maxTime_;
        auto oldInner = innerCurve_;
        auto oldExtrapolation = extrapolation_;
        try {
            refDate_ = d;
            // An existing baseDate_ moves along with the reference date; an unset one stays unset.
            if (baseDate_ != Date())
                baseDate_ = d;
            build_this_yield_ts(std::vector<Date>());
            // Recomputed because the last tenor's date and year fraction depend on the reference
            // date.
            maxTime_ = timeOfTenor(periods_.back());
        } catch (...) {
            refDate_ = oldRef;
            baseDate_ = oldBase;
            maxTime_ = oldMax;
            innerCurve_ = oldInner;
            extrapolation_ = oldExtrapolation;
            throw;
        }
        notifyObservers();
    }

    // data_ includes the zero node added at construction, so a curve built from 1Y and 2Y expects
    // three values here.
    void YieldCurveExt::set_data(const std::vector<Real>& data) const {
        QL_REQUIRE(data.size() == data_.size(), "data size is not same");
        requireFinite(data, "data");
        // The new inner curve is built before data_ is touched, using node dates derived from the
        // current tenors.
        auto inner = buildInner(*this, std::vector<Date>(), data, false, nullptr);
        // The new inner curve serves times up to the last tenor just as the
        // first one did, and the extrapolation continues it from there.
        inner->enableExtrapolation();
        if (extrapolation_)
            fitExtrapolation(*extrapolation_, *inner);
        // data_ and innerCurve_ are stored only after the build and the refit have succeeded;
        // maxTime_ stays valid because the tenors are unchanged.
        data_ = data;
        innerCurve_ = inner;
        // The cast is needed because this method is declared const.
        const_cast<YieldCurveExt*>(this)->notifyObservers();
    }

    ext::shared_ptr<YieldTermStructure> YieldCurveExt::build_yield_curve(const YieldCurveExt& curve) {
        // Returns a bare interpolated curve built from the curve's own data, with no extrapolation
        // object attached.
        return _build_yield_curve(curve, std::vector<Date>());
    }

    Rate YieldCurveExt::forwardAtLastTenor(const YieldTermStructure& inner, Time tL) const {
        // A forward-flat curve takes its last value only at its last tenor,
        // so a difference across tL measures that step (hundreds of percent
        // for a step of a few tenths) instead of a forward. Its own forward
        // is its value there, the interpolation being flat on either side:
        // the forward QuantLib's zero curve extrapolates with as well.
        if (interpolator1DType_ == Interpolator1D::ForwardFlat)
            return inner.zeroRate(tL, Continuous, Annual).rate();
        // Every other kind is continuous at tL; the symmetric difference is
        // what its extrapolation has always been fitted with, so curves and
        // the scenarios generated on them stay as they were.
        return inner.forwardRate(tL, tL, Continuous, Annual).rate();
    }

    // Node times come from every tenor, including the zero node, and tL is the last one. Each
    // reference dynamic_cast throws std::bad_cast if the object's type() disagrees with its class.
    void YieldCurveExt::fitExtrapolation(Extrapolation& e, const YieldTermStructure& inner) const {
        std::vector<Time> times;
        times.reserve(periods_.size());
        for (const Period& p : periods_)
            times.push_back(timeOfTenor(p));
        QL_REQUIRE(!times.empty(), "periods is empty");
        const Time tL = times.back();
        switch (e.type()) {
          // Continues from the discount factor at tL with the forward rate at tL.
          case Extrapolator1D::FlatForward: {
              auto& ff = dynamic_cast<FlatForwardExtrapolation&>(e);
              const DiscountFactor df = inner.discount(tL);
              ff.initialize(tL, df, forwardAtLastTenor(inner, tL));
              break;
          }
          // Holds the zero rate at tL constant beyond it.
          case Extrapolator1D::FlatSpot: {
              auto& fs = dynamic_cast<FlatSpotExtrapolation&>(e);
              fs.initialize(inner.zeroRate(tL, Continuous, Annual).rate());
              break;
          }
          case Extrapolator1D::SmithWilson: {
              auto& sw = dynamic_cast<SmithWilsonExtrapolation&>(e);
              // The first node is skipped because it is the zero node at time 0: tenors 0D, 1Y, 5Y
              // give times [t1Y, t5Y] and their discount factors.
              Array t(times.size() - 1), dfs(times.size() - 1);
              for (Size i = 1; i < times.size(); ++i) {
                  t[i - 1] = times[i];
                  dfs[i - 1] = inner.discount(times[i]);
              }
              sw.initialize(t, dfs);
              break;
          }
          default:
            QL_FAIL("unknown extrapolation : " << e.type());
        }
    }

    // The new extrapolation is fitted before it is stored, so a failed fit keeps the old one;
    // extrapolator1DType_ is not changed.
    void YieldCurveExt::set_extrapolation(const ext::shared_ptr<Extrapolation>& e) {
        fitExtrapolation(*e, *innerCurve_);
        extrapolation_ = e;
        notifyObservers();
    }

    void YieldCurveExt::set_smithwilson_parameter(Real alpha, Real ufr) {
        // Checks the stored kind rather than the current object's class.
        QL_REQUIRE(extrapolator1DType_ == Extrapolator1D::SmithWilson,
                   "curve's extrapolation trait must be smithwilson");
        // Builds a new object from the given parameters and fits it to the current inner curve;
        // the builder's default is (0.14, 0.042).
        set_extrapolation(ext::make_shared<SmithWilsonExtrapolation>(alpha, ufr));
    }

    Real YieldCurveExt::smithwilson_alpha() const {
        // Reads the parameters from the extrapolation in use and throws if it is not Smith-Wilson.
        auto sw = ext::dynamic_pointer_cast<SmithWilsonExtrapolation>(extrapolation_);
        QL_REQUIRE(sw, "curve's extrapolation trait must be smithwilson");
        return sw->alpha();
    }

    Real YieldCurveExt::smithwilson_ufr() const {
        auto sw = ext::dynamic_pointer_cast<SmithWilsonExtrapolation>(extrapolation_);
        QL_REQUIRE(sw, "curve's extrapolation trait must be smithwilson");
        return sw->ufr();
    }

    Json::Value YieldCurveExt::json() const {
        Json::Value root(Json::objectValue);
        // The interpolation kind is written as its integer value.
        root["interpolation"] = static_cast<int>(interpolator1DType_);
        Json::Value values(Json::arrayValue);
        for (Size i = 0; i < periods_.size(); ++i) {
            Json::Value v(Json::objectValue);
            v["tenor"] = PeriodParserExt::parsePeriodToStr(periods_[i]);
            // Each tenor's date is rolled from refDate_ exactly as in timeOfTenor, not from
            // baseDate_.
            v["date_serial"] = static_cast<Json::Int64>(
                calendar_.advance(refDate_, periods_[i], bdc_, false).serialNumber());
            // Writes 0 for a tenor that has no value.
            v["rate"] = i < data_.size() ? data_[i] : Real(0.0);
            values.append(v);
        }
        root["values"] = values;
        root["ref_date_serial"] = static_cast<Json::Int64>(refDate_.serialNumber());
        // Empty conventions are written as empty strings, because name() needs an implementation
        // behind the handle.
        root["daycounter"] = dayCounter_.empty() ? std::string() : dayCounter_.name();
        root["calendar"] = calendar_.empty() ? std::string() : calendar_.name();
        root["businessdayconvention"] = BusinessDayConvParser::to_string(bdc_);
        root["family"] = familyName_;
        return root;
    }

    // Clears the inputs and resets the kind and family only; the inner curve, the extrapolation
    // and the conventions are left as they are.
    void YieldCurveExt::initialize() const {
        refDate_ = Date();
        periods_.clear();
        data_.clear();
        interpolator1DType_ = Interpolator1D::Linear;
        familyName_ = "DEFAULT";
    }

    // ---- building the inner curve ----

    ext::shared_ptr<YieldTermStructure>
    YieldCurveExt::buildInner(const YieldCurveExt& curve, const std::vector<Date>& givenDates,
                              const std::vector<Real>& data, bool forThis,
                              ext::shared_ptr<Extrapolation>* extrapolation) {
        const DayCounter dc = curve.dayCounter();
        const Calendar cal = curve.calendar();

        // 1. node dates
        std::vector<Date> dates;
        if (!givenDates.empty()) {
            dates = givenDates;
        } else {
            dates.reserve(curve.periods_.size());
            for (Size i = 0; i < curve.periods_.size(); ++i) {
                const Period& p = curve.periods_[i];
                // A zero first tenor is pinned to refDate_ instead of being rolled, which could
                // move it off a holiday reference date and shift the curve's reference date.
                if (i == 0 && p.length() == 0)
                    dates.push_back(curve.refDate_);
                else
                    dates.push_back(cal.advance(curve.refDate_, p, curve.bdc_, false));
            }
        }

        // 2. extrapolation object (a bad kind is reported first)
        ext::shared_ptr<Extrapolation> e;
        // Every extrapolation is created unfitted; the caller fits it after the inner curve
        // exists.
        switch (curve.extrapolator1DType_) {
          case Extrapolator1D::SmithWilson:
            e = ext::make_shared<SmithWilsonExtrapolation>(0.14, 0.042);
            break;
          case Extrapolator1D::FlatSpot:
            e = ext::make_shared<FlatSpotExtrapolation>();
            break;
          case Extrapolator1D::FlatForward:
            e = ext::make_shared<FlatForwardExtrapolation>();
            break;
          default:
            QL_FAIL("unknown extrapolation : " << curve.extrapolator1DType_);
        }

        // 3. node values
        std::vector<Real> values(data);
        switch (curve.curveType_) {
          case Discount: {
              // Discount factors become continuously compounded zero rates,
              // which is how the inner curve reads them, so the curve gives
              // back its discount factors whatever compounding it reports.
              // A node at time 0 defines no rate: it takes the zero rate of
              // the first node after it, which keeps the short end flat.
              QL_REQUIRE(dates.size() == values.size(),
                         "node dates and values differ in number (" << dates.size()
                                                                     << ", " << values.size()
                                                                     << ")");
              std::vector<bool> atZero(values.size(), false);
              Real firstRate = 0.0;
              bool haveFirst = false;
              for (Size i = 0; i < values.size(); ++i) {
                  const Time t = dc.yearFraction(curve.refDate_, dates[i]);
                  if (t > 0.0) {
                      QL_REQUIRE(values[i] > 0.0, "discount factor must be positive: "
                                                      << values[i] << " at node " << i);
                      // For example, a factor of 0.95 at t = 1 becomes -ln 0.95 ≈ 0.0513.
                      values[i] = -std::log(values[i]) / t;
                      if (!haveFirst) {
                          firstRate = values[i];
                          haveFirst = true;
                      }
                  } else {
                      atZero[i] = true;
                  }
              }
              // If no node has a positive time, the zero-time nodes keep the rate 0.
              for (Size i = 0; i < values.size(); ++i)
                  if (atZero[i])
                      values[i] = firstRate;
              break;
          }
          // Only zero and discount data can be interpolated; data.at(0) throws out_of_range when
          // the data is empty.
          case Forward:
          case Swap:
            // the static builder's texts have no blank before the parenthesis
            QL_FAIL("zero or discount only" << (forThis ? " (" : "(")
                                            << (curve.curveType_ == Forward ? "forward" : "swap")
                                            << ") : " << static_cast<int>(curve.curveType_)
                                            << ", data[0] : " << data.at(0));
          default:
            // Zero data passes through unchanged.
            break;
        }

        // 4. the interpolated inner curve
        auto inner = detail::withInterpolator(
            curve.interpolator1DType_, "unknown interpolator1DType : ",
            [&](const auto& interpolator) -> ext::shared_ptr<YieldTermStructure> {
                typedef std::decay_t<decltype(interpolator)> I;
                // Values are always read as continuously compounded annual zero rates, whatever
                // compounding_ holds.
                return ext::make_shared<InterpolatedZeroCurve<I> >(dates, values, dc, cal,
                                                                    interpolator, Continuous,
                                                                    Annual);
            });
        // The extrapolation is handed back only when a slot is given; the static builders pass
        // none and it is discarded.
        if (extrapolation)
            *extrapolation = e;
        return inner;
    }

    // The given dates replace the tenor-derived ones when they are not empty.
    void YieldCurveExt::build_this_yield_ts(const std::vector<Date>& dates) {
        ext::shared_ptr<Extrapolation> e;
        auto inner = buildInner(*this, dates, data_, true, &e);
        inner->enableExtrapolation();
        // fit first, store after: a failure leaves the curve as it was
        fitExtrapolation(*e, *inner);
        innerCurve_ = inner;
        extrapolation_ = e;
        notifyObservers();
    }

    ext::shared_ptr<YieldTermStructure>
    YieldCurveExt::_build_yield_curve(const YieldCurveExt& curve, const std::vector<Date>& dates) {
        // Uses the curve's stored data, and its extrapolation is not fitted.
        return buildInner(curve, dates, curve.data_, false, nullptr);
    }

}
