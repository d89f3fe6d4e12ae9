// Deterministic pieces shared by the equity models: the forward path of a price.
#ifndef esg_models_equity_equitymath_hpp
#define esg_models_equity_equitymath_hpp

#include <esg/time/timegridext.hpp>
#include <ql/errors.hpp>
#include <ql/math/array.hpp>
#include <cmath>

namespace QuantLib {
    namespace equity {

        //! x0 then x0 prod_j exp(g(j) dt_j) at every grid time, g(j) the growth over step j
        template <class Growth>
        void compoundPath(Array& out, const TimeGridExt& grid, Real x0, const Growth& g) {
            const Size n = grid.size();
            QL_REQUIRE(out.size() >= n, "output size (" << out.size()
                       << ") is smaller than the grid size (" << n << ")");
            if (n == 0)
                return;
            out[0] = x0;
            Real c = 1.0;
            for (Size i = 0; i + 1 < n; ++i) {
                c *= std::exp(g(i) * grid.dt(i));
                out[i + 1] = x0 * c;
            }
        }

    }
}

#endif
