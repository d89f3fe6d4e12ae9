/*
 * Shared pieces of the affine short-rate models: registering the model's process with the
 * generator, its bond curve, the expected mean-reverting rate path, and failures for operations
 * they do not offer.
 */
#include <esg/models/shortrate/affineshortratemodel.hpp>
#include <esg/processes/model/ratecalcsupport.hpp>
#include <ql/errors.hpp>
#include <cmath>

namespace QuantLib {

    void AffineShortRateModel::process_list(
        std::vector<ext::shared_ptr<StochasticProcess>>& processes, Size location,
        Size randomLocation) {
        processes.push_back(process_);
        location_ = location;
        random_location_ = randomLocation;
    }

    ext::shared_ptr<YieldTermStructure> AffineShortRateModel::model_yieldcurve() const {
        return build_model_yieldcurve(this);
    }

    ext::shared_ptr<OneFactorModel::ShortRateDynamics> AffineShortRateModel::dynamics() const {
        QL_FAIL("not implemented");
    }

    // Each point uses its absolute time, not the step, so points are independent; e.g. r0 = 3%,
    // level 5%, a = 0.5 at t = 2 give e = 0.368 and out = 0.011 + 0.0316 = 4.26%. With a = 0 the
    // path stays at r0.
    void AffineShortRateModel::meanRevertingPath(Array& out, const TimeGridExt& grid, Real r0,
                                                 Real a, Real level) {
        const Size n = grid.size();
        ratecalc::checkOutput(out, n);
        for (Size i = 0; i < n; ++i) {
            const Real e = std::exp(-a * grid[i]);
            out[i] = r0 * e + level * (1.0 - e);
        }
    }

    Real AffineShortRateModel::rate(Real, Real) const { QL_FAIL("not implemeted"); }
    Real AffineShortRateModel::modelCapPrice(Real) const { QL_FAIL("not implemeted"); }
    Real AffineShortRateModel::modelSwaptionPrice(Real) const { QL_FAIL("not implemeted"); }

}
