/*
 * Supplies the defaults and shared helpers of the interest-rate process models: every rate
 * operation, its precalculated form, the model curve and the swaption engine fail with the model
 * type unless a subclass overrides them. The coefficient records of PreCalculatedValues_IRModel
 * are zero-filled shared arrays of the grid's length. Calibration runs through
 * calibrate_in_domain, which adds a constraint built from domain_violation, checks the parameters
 * before and after, and puts the starting parameters back when a calibration it started fails.
 * Model time is measured with one Actual/Actual (ISDA) day counter, which indexPeriod also uses
 * for a period's length.
 */
#include <esg/processes/model/irprocessmodel.hpp>
#include <esg/utilities/interruption.hpp>
#include <esg/utilities/notificationgate.hpp>
#include <ql/errors.hpp>
#include <ql/math/optimization/constraint.hpp>
#include <ql/models/model.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>

namespace QuantLib {

    namespace {
        // Allocates n doubles with new[] and zero-fills them; boost::shared_array releases them
        // with delete[] when the last copy goes.
        boost::shared_array<double> zeros(Size n) {
            boost::shared_array<double> a(new double[n]);
            std::fill(a.get(), a.get() + n, 0.0);
            return a;
        }

        //! the values the model's constructor accepts, as a constraint over params()
        class DomainConstraint : public Constraint {
            // Accepts a parameter vector exactly when the model reports no domain violation for
            // it. The model is held by reference, so it must outlive every constraint built on it.
            class Impl : public Constraint::Impl {
              public:
                explicit Impl(const IR_ProcessModel& model) : model_(model) {}
                bool test(const Array& params) const override {
                    return model_.domain_violation(params).empty();
                }

              private:
                const IR_ProcessModel& model_;
            };

          public:
            explicit DomainConstraint(const IR_ProcessModel& model)
            : Constraint(ext::make_shared<Impl>(model)) {}
        };
    }

    PreCalculatedValues_IRModel::PreCalculatedValues_IRModel(Size gridSize, Size factors)
    : size_(gridSize) {
        // Every slot starts as gridSize zeros, except arr3, which is allocated only when factors
        // is not 1 and stays null for one-factor models.
        arr0 = zeros(gridSize);
        arr1 = zeros(gridSize);
        arr2 = zeros(gridSize);
        arr4 = zeros(gridSize);
        arr5 = zeros(gridSize);
        if (factors != 1)
            arr3 = zeros(gridSize);
    }

    PreCalculatedValues_IRModel::PreCalculatedValues_IRModel(
        PreCalculatedValues_IRModel&& o) noexcept
    : arr0(std::move(o.arr0)), arr1(std::move(o.arr1)), arr2(std::move(o.arr2)),
      arr3(std::move(o.arr3)), arr4(std::move(o.arr4)), arr5(std::move(o.arr5)),
      size_(o.size_) {
        // The source's pointers and size are reset explicitly, so a moved-from record reports size
        // 0 and owns no array.
        o.arr0.reset(); o.arr1.reset(); o.arr2.reset();
        o.arr3.reset(); o.arr4.reset(); o.arr5.reset();
        o.size_ = 0;
    }

    PreCalculatedValues_IRModel&
    PreCalculatedValues_IRModel::operator=(PreCalculatedValues_IRModel&& o) noexcept {
        // Self-assignment is skipped because the resets would otherwise empty the arrays being
        // kept.
        if (this != &o) {
            arr0 = std::move(o.arr0); o.arr0.reset();
            arr1 = std::move(o.arr1); o.arr1.reset();
            arr2 = std::move(o.arr2); o.arr2.reset();
            arr3 = std::move(o.arr3); o.arr3.reset();
            arr4 = std::move(o.arr4); o.arr4.reset();
            arr5 = std::move(o.arr5); o.arr5.reset();
            size_ = o.size_;
            o.size_ = 0;
        }
        return *this;
    }

    PreCalculatedValues_IRModel::~PreCalculatedValues_IRModel() {
        arr5.reset(); arr4.reset(); arr3.reset();
        arr2.reset(); arr1.reset(); arr0.reset();
    }

    IR_ProcessModel::IR_ProcessModel(const std::string& name, const std::string& modelType)
    : ProcessModel(name, modelType) {}

    void IR_ProcessModel::fail_not_supported(const char* op) const {
        // QL_FAIL throws, so none of the defaults below returns; the message names the operation
        // and the model type.
        QL_FAIL("not support from this model( " << op << " ) : " << model_type_);
    }

    // The default reports no violation, so every parameter vector counts as in the domain unless a
    // subclass overrides it; a non-empty string names what lies outside.
    std::string IR_ProcessModel::domain_violation(const Array&) const { return {}; }

    void IR_ProcessModel::require_params_in_domain(const CalibratedModel& model,
                                                   const Array& params) {
        // QuantLib's side of the model knows nothing of its domain: the
        // library's side does
        const auto* ir = dynamic_cast<const IR_ProcessModel*>(&model);
        // Models that are not interest-rate process models pass unchecked.
        if (ir == nullptr)
            return;
        const std::string outside = ir->domain_violation(params);
        QL_REQUIRE(outside.empty(), "new parameters of " << ir->name()
                                        << " outside the model's domain (" << outside << ")");
    }

    void IR_ProcessModel::require_calibration_in_domain(const Array& params,
                                                        const char* what) const {
        const std::string outside = domain_violation(params);
        QL_REQUIRE(outside.empty(), "calibration of " << name() << " " << what
                                        << " the model's domain (" << outside << ")");
    }

    void IR_ProcessModel::calibrate_in_domain(
        CalibratedModel& model, const Constraint& constraint,
        const std::function<void(const Constraint&)>& calibrate) {
        const auto* ir = dynamic_cast<const IR_ProcessModel*>(&model);
        // Any other model calibrates under the caller's constraint alone, without domain checks or
        // restoring.
        if (ir == nullptr) {
            calibrate(constraint);
            return;
        }
        const ValueClaim claim(*ir, ValueClaim::calibration, nullptr,
                               ValueClaim::JoinSameActivity);
        // The starting parameters are copied so that a failed calibration can put them back.
        const Array before = model.params();
        // This check runs before the try: parameters already outside the domain throw before
        // anything changes, so nothing needs putting back.
        ir->require_calibration_in_domain(before, "starts outside");
        const Constraint domain = DomainConstraint(*ir);
        try {
            // The domain constraint stands in for an empty caller constraint and is combined with
            // a non-empty one, so the optimiser is held to both.
            calibrate(constraint.empty() ? domain
                                         : Constraint(CompositeConstraint(constraint, domain)));
            // The result is checked inside the try, so a calibration ending outside the domain
            // also reaches the restore below.
            ir->require_calibration_in_domain(model.params(), "left");
        } catch (...) {
            // When the claim joined one already held for the same activity, the error is rethrown
            // with the parameters as the calibration left them; otherwise the starting parameters
            // are restored first.
            if (claim.joined())
                throw;
            put_params_back(model, before);
            throw;
        }
    }

    void IR_ProcessModel::put_params_back(CalibratedModel& model, const Array& before) {
        interruption::requested();
        try {
            // setParams runs while a PuttingBack object is in scope. Any std::exception it throws
            // is swallowed, so the caller's rethrow carries the calibration's original error.
            const notificationgate::PuttingBack back;
            model.setParams(before);
        } catch (const std::exception&) {
        }
    }

    ext::shared_ptr<YieldTermStructure> IR_ProcessModel::model_yieldcurve() const {
        fail_not_supported("model_yieldcurve");
    }

    void IR_ProcessModel::spot_calc(const TimeGridExt&, const Array&, Array&, Real) const {
        fail_not_supported("spot_calc");
    }
    void IR_ProcessModel::spot_calc(const TimeGridExt&, const Array&, Array&, Real,
                                    const PreCalculatedValues_IRModel&) const {
        fail_not_supported("spot_calc");
    }
    PreCalculatedValues_IRModel
    IR_ProcessModel::preCalculatedValues_spot_calc(const TimeGridExt&, Real) const {
        fail_not_supported("preCalculatedValues_spot_calc");
    }

    void IR_ProcessModel::forward_calc(const TimeGridExt&, const Array&, Array&, Real,
                                       Real) const {
        fail_not_supported("forward_calc");
    }
    void IR_ProcessModel::forward_calc(const TimeGridExt&, const Array&, Array&, Real, Real,
                                       const std::vector<PreCalculatedValues_IRModel>&) const {
        fail_not_supported("forward_calc");
    }
    std::vector<PreCalculatedValues_IRModel>
    IR_ProcessModel::preCalculatedValues_forward_calc(const TimeGridExt&, Real, Real) const {
        fail_not_supported("preCalculatedValues_forward_calc");
    }

    void IR_ProcessModel::discountBond_calc(const TimeGridExt&, const Array&, Array&,
                                            Real) const {
        fail_not_supported("discountBond_calc");
    }
    void IR_ProcessModel::discountBond_calc(const TimeGridExt&, const Array&, Array&, Real,
                                            const PreCalculatedValues_IRModel&) const {
        fail_not_supported("discountBond_calc");
    }
    PreCalculatedValues_IRModel
    IR_ProcessModel::preCalculatedValues_discountBond_calc(const TimeGridExt&, Real) const {
        fail_not_supported("preCalculatedValues_discountBond_calc");
    }

    void IR_ProcessModel::discountBondReturn_calc(const TimeGridExt&, const Array&, Array&,
                                                  Real) const {
        fail_not_supported("discountBondReturn_calc");
    }
    void IR_ProcessModel::discountBondReturn_calc(const TimeGridExt&, const Array&, Array&,
                                                  Real,
                                                  const PreCalculatedValues_IRModel&) const {
        fail_not_supported("discountBondReturn_calc");
    }
    PreCalculatedValues_IRModel
    IR_ProcessModel::preCalculatedValues_discountBondReturn_calc(const TimeGridExt&,
                                                                 Real) const {
        fail_not_supported("preCalculatedValues_discountBondReturn_calc");
    }

    void IR_ProcessModel::discountBondReturnConstMaturity_calc(const TimeGridExt&, const Array&,
                                                               Array&, Real) const {
        fail_not_supported("discountBondReturnConstMaturity_calc");
    }
    void IR_ProcessModel::discountBondReturnConstMaturity_calc(
        const TimeGridExt&, const Array&, Array&, Real, const PreCalculatedValues_IRModel&) const {
        fail_not_supported("discountBondReturnConstMaturity_calc");
    }
    PreCalculatedValues_IRModel
    IR_ProcessModel::preCalculatedValues_discountBondReturnConstMaturity_calc(const TimeGridExt&,
                                                                              Real) const {
        fail_not_supported("preCalculatedValues_discountBondReturnConstMaturity_calc");
    }

    void IR_ProcessModel::libor_calc(const TimeGridExt&, const Array&, Array&, const Array&,
                                     Period, Calendar, DayCounter, BusinessDayConvention, bool,
                                     const PreCalculatedValues_IRModel&) const {
        fail_not_supported("libor_calc");
    }
    void IR_ProcessModel::libor_calc(const TimeGridExt&, const Array&, Array&, const Array&,
                                     Period, Calendar, DayCounter, BusinessDayConvention,
                                     bool) const {
        fail_not_supported("libor_calc");
    }
    PreCalculatedValues_IRModel
    IR_ProcessModel::preCalculatedValues_libor_calc(const TimeGridExt&, Period, Calendar,
                                                    DayCounter, BusinessDayConvention,
                                                    bool) const {
        fail_not_supported("preCalculatedValues_libor_calc");
    }

    void IR_ProcessModel::swap_calc(const TimeGridExt&, const Array&, Array&, const Array&,
                                    Period, Period, const std::vector<Real>&,
                                    const std::vector<Real>&, Real, Calendar, DayCounter,
                                    const std::vector<PreCalculatedValues_IRModel>&) const {
        fail_not_supported("swap_calc");
    }
    void IR_ProcessModel::swap_calc(const TimeGridExt&, const Array&, Array&, const Array&,
                                    Period, Period, const std::vector<Real>&,
                                    const std::vector<Real>&, Real, Calendar,
                                    DayCounter) const {
        fail_not_supported("swap_calc");
    }
    std::vector<PreCalculatedValues_IRModel>
    IR_ProcessModel::preCalculatedValues_swap_calc(const TimeGridExt&, Period, Period,
                                                   const std::vector<Real>&,
                                                   const std::vector<Real>&, Real, Calendar,
                                                   DayCounter) const {
        fail_not_supported("preCalculatedValues_swap_calc");
    }

    ext::shared_ptr<PricingEngine> IR_ProcessModel::swaption_engine() const {
        fail_not_supported("swaption_engine");
    }

    namespace {
        //! made while the library loads and never destroyed (see forkguard.hpp)
        const DayCounter& modelAxis = *new DayCounter(ActualActual(ActualActual::ISDA));
    }

    // Model time is the Actual/Actual (ISDA) year fraction between the two dates, whatever day
    // counter an index uses.
    Time IR_ProcessModel::modelYearFraction(const Date& start, const Date& end) {
        return modelAxis.yearFraction(start, end);
    }

    IndexPeriodTimes IR_ProcessModel::indexPeriod(const TimeGridExt& grid, Size i,
                                                  const Period& tenor, const Calendar& calendar,
                                                  const DayCounter& dayCounter,
                                                  BusinessDayConvention bdc, bool endOfMonth) {
        // at() throws std::out_of_range when i is past the grid's dates.
        const Date& start = grid.dates().at(i);
        IndexPeriodTimes p;
        // The end is the start moved by the tenor on the calendar under the given convention and
        // end-of-month rule. The length measures the period in model time and the accrual in the
        // index's day counter: 182 days inside a non-leap year give a length of 182/365 ≈ 0.4986
        // and, with Actual/360, an accrual of 182/360 ≈ 0.5056.
        p.end = calendar.advance(start, tenor, bdc, endOfMonth);
        p.length = modelYearFraction(start, p.end);
        p.accrual = dayCounter.yearFraction(start, p.end);
        return p;
    }

}
