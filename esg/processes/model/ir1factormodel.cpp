/*
 * Computes the rates of a one-factor affine short-rate model from its A(t, T) and B(t, T), with
 * discount bond P = A exp(-B r). The rates are the spot, forward, Ibor and swap rates, the
 * discount bond and bond returns. Each rate has a plain form, which evaluates A and B at every
 * grid time, and a record form, which reads slots of a PreCalculatedValues_IRModel built once per
 * grid by the matching preCalculatedValues_* method. Both forms go through the same kernels and
 * sum maturities in the same order, so they agree bit for bit. Bond returns also read the draws
 * recorded by the last evolve_all. The model yield curve is sampled from a given model's bond
 * prices.
 */
#include <esg/processes/model/ir1factormodel.hpp>
#include <esg/processes/model/recordslots.hpp>
#include <esg/processes/model/onefactoraffinemodelext.hpp>
#include <ql/errors.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <cmath>

namespace QuantLib {

    using namespace ratecalc;

    namespace {

        // The kernels shared by the plain forms and the forms with coefficients,
        // so that both give bit-identical values.
        inline Real logBond(Real lnA, Real B, Real r) { return lnA - B * r; }
        // Every discount bond, Ibor rate and swap rate is priced through this one expression.
        inline Real bond(Real A, Real B, Real r) { return A * std::exp(-B * r); }
        // Example: r = 0.03, dt = 0.5, sigma = 0.01, B = 2, sqrtDt = 0.7071 and z = 1 give 0.015 -
        // 0.01414, about 0.00086.
        inline Real bondReturn(Real r, Real dt, Real sigma, Real B, Real sqrtDt, Real z) {
            return r * dt - sigma * B * sqrtDt * z;
        }

        // record of the bond maturing at T_i = t_i + start + tenor (summed in this
        // order, as the plain forms do): A(t_i, T_i), B(t_i, T_i) and ln A
        PreCalculatedValues_IRModel bondRecord(const IR_1FactorModel& model,
                                               const TimeGridExt& grid, Real start,
                                               Real tenor = 0.0) {
            const Size n = grid.size();
            PreCalculatedValues_IRModel pre(n, model.factors());
            double *lnA = slot::lnA(pre), *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre);
            for (Size i = 0; i < n; ++i) {
                const Time t = grid[i];
                // Adding start and then tenor matches the plain forms' t + s + tau, so the
                // maturities agree to the last bit. With tenor 0 the extra addition is exact.
                const Time T = t + start + tenor;
                A1[i] = model.A(t, T);
                Bx[i] = model.B(t, T);
                // std::log of the same A is what the plain spot and forward forms take, so the lnA
                // slot reproduces their values exactly.
                lnA[i] = std::log(A1[i]);
            }
            return pre;
        }
    }

    IR_1FactorModel::IR_1FactorModel(const std::string& name, const std::string& modelType)
    : IR_ProcessModel(name, modelType) {
        location_ = 0;
    }

    // The qualified call runs ProcessModel's set_array directly, bypassing any override of it in
    // IR_ProcessModel.
    void IR_1FactorModel::set_array(const TimeGridExt& grid) { ProcessModel::set_array(grid); }

    // Left empty: the closed forms evaluate A and B at the given grid times directly or from
    // records.
    void IR_1FactorModel::build_timeGrid(const TimeGridExt&) const {}

    Real IR_1FactorModel::initialRate() const {
        // Fails when no process is set. The short rate is the first element of the process's
        // initial values.
        QL_REQUIRE(process_, "Boost assertion failed: px != 0");
        return process_->initialValues()[0];
    }

    // ---------------------------------------------------------------- evolution

    void IR_1FactorModel::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                     Size, MultiPathExt& multiPath) const {
        const Size n = grid.size();
        if (n == 0)
            return;
        Array& path = evolution_row(grid, randoms, multiPath);
        const Size N = n - 1, o = random_location_;

        Real x = initialRate();
        path[0] = current_path_arr_[0] = x;
        // The cast yields null unless process_ is a one-dimensional process, and the evolution
        // then stops.
        const auto p = ext::dynamic_pointer_cast<StochasticProcess1D>(process_);
        QL_REQUIRE(p, "Boost assertion failed: px != 0");
        // The model's draws are the block of N that starts at N * random_location_. The record's
        // index i + 1 holds the draw of the step ending at t_{i+1}.
        const Real* z = randoms.data() + N * o;
        for (Size i = 0; i < N; ++i) {
            used_random_arr_[i + 1] = z[i];
            x = p->evolve(grid[i], x, grid.dt(i), z[i]);
            path[i + 1] = current_path_arr_[i + 1] = x;
        }
    }

    std::vector<std::vector<Real>> IR_1FactorModel::test_generate(Size nPaths, Size horizon,
                                                                  Size stepsPerYear,
                                                                  Size seed) const {
        return simulate_process1d(nPaths, horizon, stepsPerYear, seed);
    }

    // ---------------------------------------------------------------- closed forms

    Real IR_1FactorModel::onefactor_discountBond(Real t, Real T, Real r) const {
        return A(t, T) * std::exp(-B(t, T) * r);
    }

    Real IR_1FactorModel::onefactor_spot(Real t, Real tenor, Real r) const {
        // Continuously compounded zero rate. Example: A = 0.98, B = 0.95, r = 0.02 and tenor 1
        // give -(ln 0.98 - 0.019), about 0.0392.
        return std::log(A(t, t + tenor) * std::exp(-B(t, t + tenor) * r)) / (-tenor);
    }

    Real IR_1FactorModel::onefactor_forward(Real t, Real start, Real tenor, Real r) const {
        // The continuously compounded forward rate for [t + start, t + start + tenor], from the
        // ratio of the two bond prices.
        return std::log(onefactor_discountBond(t, t + start, r) /
                        onefactor_discountBond(t, t + start + tenor, r)) /
               tenor;
    }

    // ---------------------------------------------------------------- spot

    PreCalculatedValues_IRModel
    IR_1FactorModel::preCalculatedValues_spot_calc(const TimeGridExt& grid, Real m) const {
        return bondRecord(*this, grid, m);
    }

    void IR_1FactorModel::spot_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                    Real m) const {
        checkPathArgs(grid, x, out);
        for (Size i = 0; i < grid.size(); ++i) {
            const Time t = grid[i];
            // Dividing the log bond price by -m gives the zero rate. The same logBond kernel on
            // the same ln A makes this equal to the record form.
            out[i] = logBond(std::log(A(t, t + m)), B(t, t + m), x[i]) / (-m);
        }
    }

    void IR_1FactorModel::spot_calc(const TimeGridExt& grid, const Array& x, Array& out, Real m,
                                    const PreCalculatedValues_IRModel& pre) const {
        const Size n = grid.size();
        checkPathArgs(grid, x, out);
        // The record must have been built for this grid's n points, because its slots are read at
        // index i.
        checkRecord(pre, n);
        const double *lnA = slot::lnA(pre), *Bx = slot::loadingX(pre);
        for (Size i = 0; i < n; ++i)
            out[i] = logBond(lnA[i], Bx[i], x[i]) / (-m);
    }

    // ---------------------------------------------------------------- forward

    std::vector<PreCalculatedValues_IRModel>
    IR_1FactorModel::preCalculatedValues_forward_calc(const TimeGridExt& grid, Real s,
                                                      Real tau) const {
        std::vector<PreCalculatedValues_IRModel> pre;
        pre.reserve(2);
        // Two records, the first for maturity t + s and the second for t + s + tau, in the order
        // forward_calc subtracts them.
        pre.push_back(bondRecord(*this, grid, s));
        pre.push_back(bondRecord(*this, grid, s, tau));
        return pre;
    }

    void IR_1FactorModel::forward_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                       Real s, Real tau) const {
        checkPathArgs(grid, x, out);
        for (Size i = 0; i < grid.size(); ++i) {
            const Time t = grid[i];
            const Real l1 = logBond(std::log(A(t, t + s)), B(t, t + s), x[i]);
            const Real l2 = logBond(std::log(A(t, t + s + tau)), B(t, t + s + tau), x[i]);
            out[i] = (l1 - l2) / tau;
        }
    }

    void IR_1FactorModel::forward_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                       Real, Real tau,
                                       const std::vector<PreCalculatedValues_IRModel>& pre) const {
        // s is not read: the start lives in the records, which must come from
        // preCalculatedValues_forward_calc with the same s and tau.
        QL_REQUIRE(pre.size() == 2, "PreCalculatedValues_IRModel's size must 2");
        const Size n = grid.size();
        checkPathArgs(grid, x, out);
        checkRecord(pre[0], n);
        checkRecord(pre[1], n);
        const double *lnA0 = slot::lnA(pre[0]), *Bx0 = slot::loadingX(pre[0]);
        const double *lnA1 = slot::lnA(pre[1]), *Bx1 = slot::loadingX(pre[1]);
        for (Size i = 0; i < n; ++i)
            out[i] = (logBond(lnA0[i], Bx0[i], x[i]) - logBond(lnA1[i], Bx1[i], x[i])) / tau;
    }

    // ---------------------------------------------------------------- discount bond

    PreCalculatedValues_IRModel
    IR_1FactorModel::preCalculatedValues_discountBond_calc(const TimeGridExt& grid,
                                                           Real m) const {
        return bondRecord(*this, grid, m);
    }

    void IR_1FactorModel::discountBond_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                            Real m) const {
        checkPathArgs(grid, x, out);
        for (Size i = 0; i < grid.size(); ++i) {
            const Time t = grid[i];
            // Same kernel as the record form, with A and B evaluated at maturity t + m.
            out[i] = bond(A(t, t + m), B(t, t + m), x[i]);
        }
    }

    void IR_1FactorModel::discountBond_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                            Real, const PreCalculatedValues_IRModel& pre) const {
        const Size n = grid.size();
        checkPathArgs(grid, x, out);
        checkRecord(pre, n);
        const double *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre);
        for (Size i = 0; i < n; ++i)
            out[i] = bond(A1[i], Bx[i], x[i]);
    }

    // ---------------------------------------------------------------- bond returns

    namespace {
        /* out[0] = 0; out[i+1] = r_i dt_i - sigma_{i+1} B_{i+1} sqrt(dt_i) z_i from a
           return record (sqrt of the step ending at t_i, B, sigma), and 0 for a
           step that ends after `lastTime` */
        void bondReturns(const TimeGridExt& grid, const Array& x, Array& out,
                         const PreCalculatedValues_IRModel& pre, const Array& used,
                         Time lastTime, const std::string& name) {
            const Size n = grid.size();
            checkPathArgs(grid, x, out);
            if (n == 0)
                return;
            checkRecord(pre, n);
            // The returns need the draws of an evolution on this grid: used[i + 1] is the draw of
            // the step ending at t_{i+1}.
            QL_REQUIRE(used.size() >= n, "no draws of an evolved path on this grid ("
                       << used.size() << " recorded, " << n << " needed) - " << name);
            const double *sqrtDt = slot::sqrtStep(pre), *Bx = slot::loadingX(pre),
                         *vol = slot::volatility(pre);
            out[0] = 0.0;
            // Example: grid 0, 0.5, 1, 1.5 with lastTime 1 fills out[1] and out[2] from the steps
            // ending at 0.5 and 1, and sets out[3] = 0 because 1.5 > 1. Each step uses the rate at
            // its start, x[i].
            for (Size i = 0; i + 1 < n; ++i)
                out[i + 1] = grid[i + 1] > lastTime
                                 ? 0.0
                                 : bondReturn(x[i], grid.dt(i), vol[i + 1], Bx[i + 1],
                                              sqrtDt[i + 1], used[i + 1]);
        }

        // return record: sigma(t_i), B(t_i, T_i) and sqrt(dt_{i-1})
        template <class Maturity>
        PreCalculatedValues_IRModel returnRecord(const IR_1FactorModel& model,
                                                 const TimeGridExt& grid, Maturity B) {
            const Size n = grid.size();
            PreCalculatedValues_IRModel pre(n, model.factors());
            double *sqrtDt = slot::sqrtStep(pre), *Bx = slot::loadingX(pre),
                   *vol = slot::volatility(pre);
            for (Size i = 0; i < n; ++i) {
                const Time t = grid[i];
                vol[i] = model.sigma(t);
                Bx[i] = B(t);
                // No step ends at the first point, so its root step is 0. Index i holds the root
                // of the step ending at t_i, the slot bondReturns reads.
                sqrtDt[i] = i == 0 ? 0.0 : std::sqrt(grid.dt(i - 1));
            }
            return pre;
        }
    }

    // The plain forms of the two returns build the record of the same grid
    // and maturity: they serve single evaluations, and both forms agree.

    PreCalculatedValues_IRModel
    IR_1FactorModel::preCalculatedValues_discountBondReturn_calc(const TimeGridExt& grid,
                                                                 Real m) const {
        // m is a fixed maturity time. The loading is B(t, m) up to m and 0 after it, and
        // bondReturns also zeroes every step ending after m.
        return returnRecord(*this, grid, [this, m](Time t) { return t <= m ? B(t, m) : 0.0; });
    }

    void IR_1FactorModel::discountBondReturn_calc(const TimeGridExt& grid, const Array& x,
                                                  Array& out, Real m) const {
        checkPathArgs(grid, x, out);
        // The record is rebuilt on every call, so repeated evaluation on one grid costs less
        // through the record form.
        discountBondReturn_calc(grid, x, out, m,
                                preCalculatedValues_discountBondReturn_calc(grid, m));
    }

    void IR_1FactorModel::discountBondReturn_calc(const TimeGridExt& grid, const Array& x,
                                                  Array& out, Real m,
                                                  const PreCalculatedValues_IRModel& pre) const {
        // Reads this model's own draw record, so it is meaningful only after evolve_all has run on
        // the same grid.
        bondReturns(grid, x, out, pre, used_random_arr_, m, name_);
    }

    PreCalculatedValues_IRModel
    IR_1FactorModel::preCalculatedValues_discountBondReturnConstMaturity_calc(
        const TimeGridExt& grid, Real m) const {
        // The maturity rolls with each grid point, t + m, so the loading is B(t, t + m) at every
        // point.
        return returnRecord(*this, grid, [this, m](Time t) { return B(t, t + m); });
    }

    void IR_1FactorModel::discountBondReturnConstMaturity_calc(const TimeGridExt& grid,
                                                               const Array& x, Array& out,
                                                               Real m) const {
        checkPathArgs(grid, x, out);
        discountBondReturnConstMaturity_calc(
            grid, x, out, m, preCalculatedValues_discountBondReturnConstMaturity_calc(grid, m));
    }

    void IR_1FactorModel::discountBondReturnConstMaturity_calc(
        const TimeGridExt& grid, const Array& x, Array& out, Real,
        const PreCalculatedValues_IRModel& pre) const {
        // the maturity rolls with the grid point: no step ends after it
        bondReturns(grid, x, out, pre, used_random_arr_, QL_MAX_REAL, name_);
    }

    // ---------------------------------------------------------------- Ibor

    PreCalculatedValues_IRModel
    IR_1FactorModel::preCalculatedValues_libor_calc(const TimeGridExt& grid, Period tenor,
                                                    Calendar calendar, DayCounter dayCounter,
                                                    BusinessDayConvention bdc,
                                                    bool endOfMonth) const {
        const Size n = grid.size();
        PreCalculatedValues_IRModel pre(n, factors());
        double *lnA = slot::lnA(pre), *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre),
               *tau = slot::accrual(pre);
        for (Size i = 0; i < n; ++i) {
            const IndexPeriodTimes p =
                indexPeriod(grid, i, tenor, calendar, dayCounter, bdc, endOfMonth);
            const Time t = grid[i];
            tau[i] = p.accrual;
            A1[i] = A(t, t + p.length);
            Bx[i] = B(t, t + p.length);
            lnA[i] = std::log(A1[i]);
        }
        return pre;
    }

    void IR_1FactorModel::libor_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                     const Array& fixings, Period tenor, Calendar calendar,
                                     DayCounter dayCounter, BusinessDayConvention bdc,
                                     bool endOfMonth) const {
        const Size n = grid.size();
        checkPathArgs(grid, x, out);
        // Points before the index copyFixings returns come from the fixings; the model prices only
        // the points from that index on.
        for (Size i = copyFixings(fixings, out, n); i < n; ++i) {
            const IndexPeriodTimes p =
                indexPeriod(grid, i, tenor, calendar, dayCounter, bdc, endOfMonth);
            const Time t = grid[i];
            // Simple forward rate. Example: P = 0.99 and accrual 0.25 give (1.010101 - 1) / 0.25,
            // about 0.0404.
            out[i] = (1.0 / bond(A(t, t + p.length), B(t, t + p.length), x[i]) - 1.0) / p.accrual;
        }
    }

    void IR_1FactorModel::libor_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                     const Array& fixings, Period, Calendar, DayCounter,
                                     BusinessDayConvention, bool,
                                     const PreCalculatedValues_IRModel& pre) const {
        const Size n = grid.size();
        checkPathArgs(grid, x, out);
        const Size k = copyFixings(fixings, out, n);
        // When the fixings cover every point, the record is never read and so is not checked.
        if (k >= n)
            return;
        checkRecord(pre, n);
        const double *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre),
                     *tau = slot::accrual(pre);
        for (Size i = k; i < n; ++i)
            out[i] = (1.0 / bond(A1[i], Bx[i], x[i]) - 1.0) / tau[i];
    }

    // ---------------------------------------------------------------- swap

    std::vector<PreCalculatedValues_IRModel>
    IR_1FactorModel::preCalculatedValues_swap_calc(const TimeGridExt& grid, Period, Period,
                                                   const std::vector<Real>& accruals,
                                                   const std::vector<Real>& times, Real m,
                                                   Calendar, DayCounter) const {
        checkSwapArgs(accruals, times);
        std::vector<PreCalculatedValues_IRModel> pre;
        pre.reserve(times.size() + 1);
        // Record 0 is for the final maturity m. Records 1 to k follow times in order, so
        // accruals[j] pairs with pre[j + 1].
        pre.push_back(bondRecord(*this, grid, m));
        for (Real T : times)
            pre.push_back(bondRecord(*this, grid, T));
        return pre;
    }

    void IR_1FactorModel::swap_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                    const Array& fixings, Period, Period,
                                    const std::vector<Real>& accruals,
                                    const std::vector<Real>& times, Real m, Calendar,
                                    DayCounter) const {
        checkSwapArgs(accruals, times);
        const Size n = grid.size(), k = accruals.size();
        checkPathArgs(grid, x, out);
        for (Size i = copyFixings(fixings, out, n); i < n; ++i) {
            const Time t = grid[i];
            Real annuity = 0.0;
            for (Size j = 0; j < k; ++j)
                annuity += accruals[j] * bond(A(t, t + times[j]), B(t, t + times[j]), x[i]);
            // Par swap rate. Example: one period with accrual 1, times {1}, m = 1 and P = 0.97
            // give 0.03 / 0.97, about 0.0309.
            out[i] = (1.0 - bond(A(t, t + m), B(t, t + m), x[i])) / annuity;
        }
    }

    void IR_1FactorModel::swap_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                    const Array& fixings, Period, Period,
                                    const std::vector<Real>& accruals,
                                    const std::vector<Real>& times, Real, Calendar, DayCounter,
                                    const std::vector<PreCalculatedValues_IRModel>& pre) const {
        checkSwapArgs(accruals, times);
        const Size n = grid.size(), k = accruals.size();
        checkPathArgs(grid, x, out);
        // One record for the final bond plus one per accrual; any other count fails before a slot
        // is read.
        QL_REQUIRE(pre.size() == k + 1, "PreCalculatedValues_IRModel's size must "
                   << k + 1 << " (got " << pre.size() << ")");
        const Size first = copyFixings(fixings, out, n);
        if (first >= n)
            return;
        for (const auto& rec : pre)
            checkRecord(rec, n);
        // m is not read here: the final bond comes from pre[0], which was built for the m given to
        // the record method.
        const double *A1 = slot::prefactor(pre[0]), *Bx = slot::loadingX(pre[0]);
        for (Size i = first; i < n; ++i) {
            Real annuity = 0.0;
            for (Size j = 0; j < k; ++j)
                annuity += accruals[j] * bond(slot::prefactor(pre[j + 1])[i],
                                              slot::loadingX(pre[j + 1])[i], x[i]);
            out[i] = (1.0 - bond(A1[i], Bx[i], x[i])) / annuity;
        }
    }

    // ---------------------------------------------------------------- model curve

    ext::shared_ptr<YieldTermStructure>
    IR_1FactorModel::build_model_yieldcurve(const OneFactorAffineModelExt* model) const {
        QL_REQUIRE(model != nullptr, "Boost assertion failed: px != 0");
        // The curve is anchored at the global evaluation date. Under NullCalendar the
        // ModifiedFollowing advance moves no date.
        const Date ref = Settings::instance().evaluationDate();
        const Calendar cal = NullCalendar();
        const DayCounter dc = Actual365Fixed();
        const Real r0 = initialRate();
        // 400 quarterly nodes reach 100 years past the evaluation date.
        const Size nodes = 400;
        std::vector<Date> dates;
        std::vector<Rate> zeros;
        dates.reserve(nodes + 1);
        zeros.reserve(nodes + 1);
        // the curve starts at the evaluation date, where the zero rate is the short rate
        dates.push_back(ref);
        // As T tends to 0 the zero rate tends to the short rate, so r0 is the first node's value.
        zeros.push_back(r0);
        for (Size i = 1; i <= nodes; ++i) {
            const Date d = cal.advance(ref, Period(Integer(3 * i), Months), ModifiedFollowing,
                                       false);
            const Time T = dc.yearFraction(ref, d);
            // Bond prices come from the passed model's A and B at time 0, combined with this
            // model's own initial rate.
            const Real P = model->A(0.0, T) * std::exp(-model->B(0.0, T) * r0);
            dates.push_back(d);
            // Example: P = 0.99 at T = 0.25 gives -ln(0.99) / 0.25, about 0.0402.
            zeros.push_back(-std::log(P) / T);
        }
        // The zero rates are interpolated linearly with continuous compounding, so the Annual
        // frequency does not change them.
        return ext::make_shared<InterpolatedZeroCurve<Linear>>(dates, zeros, dc, cal,
                                                               std::vector<Handle<Quote>>(),
                                                               std::vector<Date>(), Linear(),
                                                               Continuous, Annual);
    }

}
