// Step-wise constant model parameter with one value per time.
#ifndef esg_processes_piecewiseconstantparameter2_hpp
#define esg_processes_piecewiseconstantparameter2_hpp

#include <ql/models/parameter.hpp>
#include <vector>

namespace QuantLib {

    //! Step-wise constant model parameter: one value per time.
    /*! Value i holds up to and including time i; the last value also holds
        beyond the last time.  For t the first i (in list order) with
        times[i] >= t is taken, else the last value.  Unlike QuantLib's
        PiecewiseConstantParameter there are n values for n times.
        The values start at 0.0; at least one time is required, and every
        time must be finite ("times[i] must be finite: x"). */
    class PiecewiseConstantParameter2 : public Parameter {
      private:
        class Impl : public Parameter::Impl {
          public:
            explicit Impl(std::vector<Time> times) : times_(std::move(times)) {}
            Real value(const Array& params, Time t) const override {
                const Size n = times_.size();
                for (Size i = 0; i < n; ++i) {
                    if (times_[i] >= t)
                        return params[i];
                }
                return params[n - 1];
            }
            const std::vector<Time>& times() const { return times_; }

          private:
            std::vector<Time> times_;
        };

      public:
        explicit PiecewiseConstantParameter2(const std::vector<Time>& times,
                                             const Constraint& constraint = NoConstraint());
        const std::vector<Time>& times() const;
        /*! Sets value i. An index at or past the size is refused with
            std::out_of_range ("parameter index i out of range: the parameter
            holds n values") and changes nothing. Parameter::setParam, which
            this hides, writes past the values unchecked; it is not virtual,
            so a call through a Parameter still reaches it: Python reaches
            this one because the binding declares it. */
        void setParam(Size i, Real x);
    };

}

#endif
