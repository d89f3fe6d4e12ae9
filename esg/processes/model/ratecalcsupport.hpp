// Argument checks and buffer access shared by the rate calculations of the short-rate models.
#ifndef esg_processes_model_ratecalcsupport_hpp
#define esg_processes_model_ratecalcsupport_hpp

#include <esg/processes/model/irprocessmodel.hpp>
#include <ql/errors.hpp>
#include <vector>

namespace QuantLib {
    namespace ratecalc {

        //! Element access through boost's checked operator[]: an absent array
        //! (moved-from record, arr3 of a one-factor record) raises "px != 0".
        inline const double* raw(const boost::shared_array<double>& a) { return &a[0]; }

        inline void checkRecord(const PreCalculatedValues_IRModel& pre, Size n) {
            QL_REQUIRE(pre.size() >= n, "PreCalculatedValues_IRModel's size (" << pre.size()
                       << ") is smaller than the grid size (" << n << ")");
        }

        inline void checkOutput(const Array& out, Size n) {
            QL_REQUIRE(out.size() >= n, "output size (" << out.size()
                       << ") is smaller than the grid size (" << n << ")");
        }

        inline void checkPathArgs(const TimeGridExt& grid, const Array& x, const Array& out) {
            const Size n = grid.size();
            QL_REQUIRE(x.size() >= n, "path size (" << x.size()
                       << ") is smaller than the grid size (" << n << ")");
            checkOutput(out, n);
        }

        //! copies the fixings in front and returns the first index to compute
        inline Size copyFixings(const Array& fixings, Array& out, Size n) {
            const Size k = fixings.size();
            QL_REQUIRE(k <= n, "number of fixings (" << k << ") exceeds the grid size (" << n
                       << ")");
            for (Size i = 0; i < k; ++i)
                out[i] = fixings[i];
            return k;
        }

        //! one payment time per accrual fraction, and at least one of each
        inline void checkSwapArgs(const std::vector<Real>& accruals,
                                  const std::vector<Real>& times) {
            QL_REQUIRE(!accruals.empty(), "the swap rate needs at least one accrual fraction");
            QL_REQUIRE(accruals.size() == times.size(),
                       "accrual fractions (" << accruals.size() << ") and payment times ("
                       << times.size() << ") differ in number");
        }

    }
}

#endif
