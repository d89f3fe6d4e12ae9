// The rate calculations of the G2 model: coefficient records built per grid
// and read on every path with the scenario's factor paths (or its rate path
// and draws, for the bond returns).
#include <esg/models/shortrate/g2extmodel.hpp>
#include <esg/models/shortrate/shortratemath.hpp>
#include <esg/processes/model/recordslots.hpp>
#include <ql/errors.hpp>
#include <cmath>

namespace QuantLib {

    using namespace ratecalc;

    namespace {
        // Prices a zero-coupon bond from its record entries and the two factor values as A *
        // exp(-Ba x - Bb y); e.g. A = 0.98, Ba = 1, Bb = 0.5, x = 0.01, y = -0.02 gives 0.98 *
        // exp(0) = 0.98.
        inline Real bond(Real A, Real Ba, Real Bb, Real x, Real y) {
            return A * std::exp(-Ba * x - Bb * y);
        }
    }

    // Every calculation that reads the x and y factor paths runs this first, so that the output
    // holds n points and the evolved factor paths cover the grid.
    void G2Ext_Model::checkFactorCalc(Size n, const Array& out) const {
        checkOutput(out, n);
        check_factor_paths(n);
    }

    // Builds, for each grid time t, the coefficients of a bond that runs length years from t: the
    // prefactor A(t, t + length), the loadings B(a(t), length) and B(b(t), length), and the log of
    // the prefactor. The record depends only on the grid and the length, so one record serves
    // every path on that grid.
    PreCalculatedValues_IRModel G2Ext_Model::bondRecord(const TimeGridExt& grid,
                                                        Time length) const {
        const Size n = grid.size();
        PreCalculatedValues_IRModel pre(n, factors());
        double *lnA = slot::lnA(pre), *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre),
               *By = slot::loadingY(pre);
        for (Size i = 0; i < n; ++i) {
            const Time t = grid[i];
            A1[i] = A(t, t + length);
            Bx[i] = B(a_(t), length);
            By[i] = B(b_(t), length);
            // The log is stored once here so that spot_calc adds it on each path without calling
            // std::log per point.
            lnA[i] = std::log(A1[i]);
        }
        return pre;
    }

    PreCalculatedValues_IRModel G2Ext_Model::preCalculatedValues_spot_calc(const TimeGridExt& grid,
                                                                           Real tenor) const {
        return bondRecord(grid, tenor);
    }

    void G2Ext_Model::spot_calc(const TimeGridExt& grid, const Array& r, Array& out,
                                Real tenor) const {
        spot_calc(grid, r, out, tenor, bondRecord(grid, tenor));
    }

    // Spot rate -ln P / tenor with ln P = lnA - Bx x - By y, read from the member factor paths;
    // the short-rate array is not used. E.g. lnA = -0.05, Bx = 4.5, By = 2, x = 0.01, y = 0, tenor
    // 5 gives (0.045 + 0.05) / 5 = 0.019.
    void G2Ext_Model::spot_calc(const TimeGridExt& grid, const Array&, Array& out, Real tenor,
                                const PreCalculatedValues_IRModel& pre) const {
        const Size n = grid.size();
        checkFactorCalc(n, out);
        checkRecord(pre, n);
        const double *lnA = slot::lnA(pre), *Bx = slot::loadingX(pre), *By = slot::loadingY(pre);
        const Real *x = x_path_arr_.begin(), *y = y_path_arr_.begin();
        for (Size i = 0; i < n; ++i)
            out[i] = (Bx[i] * x[i] + By[i] * y[i] - lnA[i]) / tenor;
    }

    // The order is part of the contract: forward_calc reads pre[0] as the bond to start and pre[1]
    // as the bond to start + tenor, both measured from each grid point.
    std::vector<PreCalculatedValues_IRModel>
    G2Ext_Model::preCalculatedValues_forward_calc(const TimeGridExt& grid, Real start,
                                                  Real tenor) const {
        std::vector<PreCalculatedValues_IRModel> pre;
        pre.push_back(bondRecord(grid, start));
        pre.push_back(bondRecord(grid, start + tenor));
        return pre;
    }

    void G2Ext_Model::forward_calc(const TimeGridExt& grid, const Array& r, Array& out,
                                   Real start, Real tenor) const {
        forward_calc(grid, r, out, start, tenor,
                     preCalculatedValues_forward_calc(grid, start, tenor));
    }

    // Continuously compounded forward (ln P(t, t+start) - ln P(t, t+start+tenor)) / tenor. The
    // start argument is ignored because it is already built into the two records; e.g. lnP0 =
    // -0.02, lnP1 = -0.12, tenor 5 gives 0.02.
    void G2Ext_Model::forward_calc(const TimeGridExt& grid, const Array&, Array& out, Real,
                                   Real tenor,
                                   const std::vector<PreCalculatedValues_IRModel>& pre) const {
        QL_REQUIRE(pre.size() == 2, "PreCalculatedValues_IRModel's size must 2");
        const Size n = grid.size();
        checkFactorCalc(n, out);
        checkRecord(pre[0], n);
        checkRecord(pre[1], n);
        const double *lnA0 = slot::lnA(pre[0]), *Bx0 = slot::loadingX(pre[0]),
                     *By0 = slot::loadingY(pre[0]);
        const double *lnA1 = slot::lnA(pre[1]), *Bx1 = slot::loadingX(pre[1]),
                     *By1 = slot::loadingY(pre[1]);
        const Real *x = x_path_arr_.begin(), *y = y_path_arr_.begin();
        for (Size i = 0; i < n; ++i) {
            const Real lnP0 = lnA0[i] - Bx0[i] * x[i] - By0[i] * y[i];
            const Real lnP1 = lnA1[i] - Bx1[i] * x[i] - By1[i] * y[i];
            out[i] = (lnP0 - lnP1) / tenor;
        }
    }

    // The maturity is a length from each grid point: the record holds A(t, t + maturity), not a
    // bond with a fixed end date.
    PreCalculatedValues_IRModel
    G2Ext_Model::preCalculatedValues_discountBond_calc(const TimeGridExt& grid,
                                                       Real maturity) const {
        return bondRecord(grid, maturity);
    }

    void G2Ext_Model::discountBond_calc(const TimeGridExt& grid, const Array& r, Array& out,
                                        Real maturity) const {
        discountBond_calc(grid, r, out, maturity, bondRecord(grid, maturity));
    }

    // Uses the stored prefactor directly rather than exp(lnA), so the price comes from the same
    // record fields that libor_calc and swap_calc read.
    void G2Ext_Model::discountBond_calc(const TimeGridExt& grid, const Array&, Array& out, Real,
                                        const PreCalculatedValues_IRModel& pre) const {
        const Size n = grid.size();
        checkFactorCalc(n, out);
        checkRecord(pre, n);
        const double *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre),
                     *By = slot::loadingY(pre);
        const Real *x = x_path_arr_.begin(), *y = y_path_arr_.begin();
        for (Size i = 0; i < n; ++i)
            out[i] = bond(A1[i], Bx[i], By[i], x[i], y[i]);
    }

    // Bond returns.  Record: sqrtStep = sqrt of the step ending at t_i, loadingX
    // and loadingY the two factors' bond volatilities sigma B(a, T - t_i),
    // eta B(b, T - t_i) (0 once the bond has matured), weightZ1 and weightZ2 the
    // weights of z1 and z2 in the normalised shock of y over the step ending at t_i.
    template <class Loading>
    PreCalculatedValues_IRModel G2Ext_Model::returnRecord(const TimeGridExt& grid,
                                                          Loading loading) const {
        const Size n = grid.size();
        PreCalculatedValues_IRModel pre(n, factors());
        double *sqrtDt = slot::sqrtStep(pre), *Bx = slot::loadingX(pre),
               *By = slot::loadingY(pre), *w1 = slot::weightZ1(pre), *w2 = slot::weightZ2(pre);
        for (Size i = 0; i < n; ++i) {
            const Time t = grid[i];
            const Real a = a_(t), b = b_(t);
            // The loading gives the pair of B values for the two factors at t; returnRecord
            // multiplies them by sigma(t) and eta(t) to get the bond volatilities.
            const std::pair<Real, Real> B = loading(t, a, b);
            Bx[i] = sigma_(t) * B.first;
            By[i] = eta_(t) * B.second;
            // The first point ends no step, so its step and weight fields stay zero; bondReturns
            // never reads them.
            if (i == 0) {
                sqrtDt[i] = w1[i] = w2[i] = 0.0;
                continue;
            }
            // The weights of step i come from the mean reversions at the step's start t0, while
            // the loadings above use the step's end t_i.
            const Time t0 = grid[i - 1], dt = grid.dt(i - 1);
            const Real rho = g2::stepCorrelation(a_(t0), b_(t0), rho_, dt);
            sqrtDt[i] = std::sqrt(dt);
            // With z1, z2 independent standard normals, w1 z1 + w2 z2 has unit variance and
            // correlation rho with z1; e.g. rho = 0.6 gives w2 = 0.8.
            w1[i] = rho;
            w2[i] = std::sqrt(1.0 - rho * rho);
        }
        return pre;
    }

    // Log return of the bond over each step: the short rate at the step's start times its length,
    // minus the volatility term driven by the draws that evolved the path, taken at index j for
    // the step ending at t_j. E.g. r = 0.03, dt = 0.25, sqrtDt = 0.5, Bx = 0.02, z1 = 1, By =
    // 0.01, shockY = 0.5 gives 0.0075 - 0.5 * 0.025 = -0.005.
    void G2Ext_Model::bondReturns(const TimeGridExt& grid, const Array& r, Array& out,
                                  const PreCalculatedValues_IRModel& pre, Time lastTime) const {
        const Size n = grid.size();
        checkPathArgs(grid, r, out);
        // An empty grid returns here, before the record or the draws are checked.
        if (n == 0)
            return;
        checkRecord(pre, n);
        QL_REQUIRE(used_random_arr_.size() >= n && second_used_random_arr_.size() >= n,
                   "no draws of an evolved path on this grid (" << used_random_arr_.size()
                   << " recorded, " << n << " needed) - " << name_);
        const double *sqrtDt = slot::sqrtStep(pre), *Bx = slot::loadingX(pre),
                     *By = slot::loadingY(pre), *w1 = slot::weightZ1(pre),
                     *w2 = slot::weightZ2(pre);
        const Real *z1 = used_random_arr_.begin(), *z2 = second_used_random_arr_.begin();
        // The first point ends no step, so its return is zero.
        out[0] = 0.0;
        for (Size i = 0; i + 1 < n; ++i) {
            const Size j = i + 1;
            // Steps that end after lastTime (the bond's maturity, or never for a rolling maturity)
            // get a zero return.
            if (grid[j] > lastTime) {
                out[j] = 0.0;
                continue;
            }
            const Real shockY = w1[j] * z1[j] + w2[j] * z2[j];
            out[j] = r[i] * grid.dt(i) - sqrtDt[j] * (Bx[j] * z1[j] + By[j] * shockY);
        }
    }

    PreCalculatedValues_IRModel
    G2Ext_Model::preCalculatedValues_discountBondReturn_calc(const TimeGridExt& grid,
                                                             Real maturity) const {
        // The loading B(a, maturity - t) falls to 0 at the maturity and is set to 0 after it,
        // which matches the zero returns bondReturns writes for steps ending after the maturity.
        return returnRecord(grid, [this, maturity](Time t, Real a, Real b) {
            if (t > maturity)
                return std::make_pair(0.0, 0.0);
            return std::make_pair(B(a, maturity - t), B(b, maturity - t));
        });
    }

    // Builds a fresh record on every call; the overload that takes a record lets one record serve
    // many paths.
    void G2Ext_Model::discountBondReturn_calc(const TimeGridExt& grid, const Array& r,
                                              Array& out, Real maturity) const {
        bondReturns(grid, r, out, preCalculatedValues_discountBondReturn_calc(grid, maturity),
                    maturity);
    }

    void G2Ext_Model::discountBondReturn_calc(const TimeGridExt& grid, const Array& r,
                                              Array& out, Real maturity,
                                              const PreCalculatedValues_IRModel& pre) const {
        bondReturns(grid, r, out, pre, maturity);
    }

    PreCalculatedValues_IRModel
    G2Ext_Model::preCalculatedValues_discountBondReturnConstMaturity_calc(
        const TimeGridExt& grid, Real maturity) const {
        // Each grid point sees a bond with the full maturity left to run, so the loadings depend
        // on t only through a(t) and b(t).
        return returnRecord(grid, [this, maturity](Time, Real a, Real b) {
            return std::make_pair(B(a, maturity), B(b, maturity));
        });
    }

    void G2Ext_Model::discountBondReturnConstMaturity_calc(const TimeGridExt& grid,
                                                           const Array& r, Array& out,
                                                           Real maturity) const {
        bondReturns(grid, r, out,
                    preCalculatedValues_discountBondReturnConstMaturity_calc(grid, maturity),
                    QL_MAX_REAL);
    }

    void G2Ext_Model::discountBondReturnConstMaturity_calc(
        const TimeGridExt& grid, const Array& r, Array& out, Real,
        const PreCalculatedValues_IRModel& pre) const {
        // the maturity rolls with the grid point: no step ends after it
        bondReturns(grid, r, out, pre, QL_MAX_REAL);
    }

    // For each grid point, the index period (from the calendar, day counter and convention) gives
    // both the bond's length and the accrual. The record stores the prefactor and loadings of a
    // bond of that length, plus the accrual, but no log prefactor.
    PreCalculatedValues_IRModel
    G2Ext_Model::preCalculatedValues_libor_calc(const TimeGridExt& grid, Period tenor,
                                                Calendar calendar, DayCounter dayCounter,
                                                BusinessDayConvention bdc,
                                                bool endOfMonth) const {
        const Size n = grid.size();
        PreCalculatedValues_IRModel pre(n, factors());
        double *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre), *By = slot::loadingY(pre),
               *tau = slot::accrual(pre);
        for (Size i = 0; i < n; ++i) {
            const IndexPeriodTimes p =
                indexPeriod(grid, i, tenor, calendar, dayCounter, bdc, endOfMonth);
            const Time t = grid[i];
            tau[i] = p.accrual;
            A1[i] = A(t, t + p.length);
            Bx[i] = B(a_(t), p.length);
            By[i] = B(b_(t), p.length);
        }
        return pre;
    }

    // Simple forward (1/P - 1) / tau at each unfixed point; e.g. P = 0.99, tau = 0.25 gives
    // (1.0101 - 1) / 0.25 = 0.0404. copyFixings fills the leading fixed points and returns their
    // count k.
    void G2Ext_Model::libor_calc(const TimeGridExt& grid, const Array&, Array& out,
                                 const Array& fixings, Period, Calendar, DayCounter,
                                 BusinessDayConvention, bool,
                                 const PreCalculatedValues_IRModel& pre) const {
        const Size n = grid.size();
        checkOutput(out, n);
        const Size k = copyFixings(fixings, out, n);
        if (k >= n)
            return;
        // The factor paths are checked only after the fixings, so a grid that the fixings fully
        // cover needs no evolved path.
        check_factor_paths(n);
        checkRecord(pre, n);
        const double *A1 = slot::prefactor(pre), *Bx = slot::loadingX(pre),
                     *By = slot::loadingY(pre), *tau = slot::accrual(pre);
        const Real *x = x_path_arr_.begin(), *y = y_path_arr_.begin();
        for (Size i = k; i < n; ++i)
            out[i] = (1.0 / bond(A1[i], Bx[i], By[i], x[i], y[i]) - 1.0) / tau[i];
    }

    // pre[0] is the bond to the swap's maturity and pre[1..] are the bonds to each payment time.
    // All are lengths from each grid point, so the swap starts at the point itself; the period,
    // calendar and day counter arguments are unused here.
    std::vector<PreCalculatedValues_IRModel>
    G2Ext_Model::preCalculatedValues_swap_calc(const TimeGridExt& grid, Period, Period,
                                               const std::vector<Real>& accruals,
                                               const std::vector<Real>& times, Real maturity,
                                               Calendar, DayCounter) const {
        checkSwapArgs(accruals, times);
        std::vector<PreCalculatedValues_IRModel> pre;
        pre.reserve(times.size() + 1);
        pre.push_back(bondRecord(grid, maturity));
        for (Real T : times)
            pre.push_back(bondRecord(grid, T));
        return pre;
    }

    // Par swap rate (1 - P(maturity)) / annuity, where the annuity sums accruals[j] times the bond
    // to times[j]. E.g. accruals 1 and 1 with bonds 0.97 and 0.94, and q0 = 0.94, give 0.06 / 1.91
    // = 0.0314.
    void G2Ext_Model::swap_calc(const TimeGridExt& grid, const Array&, Array& out,
                                const Array& fixings, Period, Period,
                                const std::vector<Real>& accruals,
                                const std::vector<Real>& times, Real, Calendar, DayCounter,
                                const std::vector<PreCalculatedValues_IRModel>& pre) const {
        checkSwapArgs(accruals, times);
        const Size n = grid.size(), m = accruals.size();
        checkOutput(out, n);
        // One record more than there are accruals: the maturity bond comes first.
        QL_REQUIRE(pre.size() == m + 1, "PreCalculatedValues_IRModel's size must "
                   << m + 1 << " (got " << pre.size() << ")");
        const Size first = copyFixings(fixings, out, n);
        if (first >= n)
            return;
        check_factor_paths(n);
        for (const auto& rec : pre)
            checkRecord(rec, n);
        const Real *x = x_path_arr_.begin(), *y = y_path_arr_.begin();
        for (Size i = first; i < n; ++i) {
            Real annuity = 0.0;
            for (Size j = 0; j < m; ++j) {
                const PreCalculatedValues_IRModel& q = pre[j + 1];
                annuity += accruals[j] * bond(slot::prefactor(q)[i], slot::loadingX(q)[i],
                                              slot::loadingY(q)[i], x[i], y[i]);
            }
            const Real q0 = bond(slot::prefactor(pre[0])[i], slot::loadingX(pre[0])[i],
                                 slot::loadingY(pre[0])[i], x[i], y[i]);
            out[i] = (1.0 - q0) / annuity;
        }
    }

}
