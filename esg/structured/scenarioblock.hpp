// Consecutive scenarios read straight from a source's buffer, for the pricing
// loops that price many scenarios a pass over their coupons.
#ifndef esg_structured_scenarioblock_hpp
#define esg_structured_scenarioblock_hpp

#include <esg/evolver/scenariopath.hpp>

namespace QuantLib {

    /*! A view of `scenarios` consecutive scenarios (the first is number
        `first` of its source), each one `rows` item rows of `points` grid
        values, row after row, scenario after scenario. The values belong to
        the source and hold until it hands out its next block. */
    struct ScenarioBlock {
        const double* values = nullptr;
        Size scenarios = 0;
        Size first = 0;
        Size rows = 0;
        Size points = 0;

        //! the values of scenario s of the block, row after row
        const double* scenario(Size s) const { return values + s * rows * points; }

        /*! the value of item `row` at the point `at` on every scenario of the
            block, into `out`: the numbers set_current_underlyings_interp(at)
            puts in the row's slot of a path. The row and the grid points are
            checked once here, against the block's layout. */
        void itemAt(Size row, const LinearInterpolationHelper& at, double* out) const;

        //! scenario s of the block copied into `path`, which has the block's rows and points
        void copyTo(Size s, ScenarioPath& path) const;
    };

    //! the path's scenario as a block of one, its values copied into `values`
    ScenarioBlock blockOf(const ScenarioPath& path, std::vector<double>& values);

}

#endif
