// The step-wise model parameter: one value per time, a QuantLib Parameter.

%{
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <ql/math/optimization/constraint.hpp>
%}

// Values start at 0.0; an empty list of times is refused ("times is empty").
class PiecewiseConstantParameter2 : public Parameter {
  public:
    PiecewiseConstantParameter2(const std::vector<Time>& times,
                                const Constraint& constraint = QuantLib::NoConstraint());
    // Declared so that Python calls the class's own, which refuses an index
    // at or past the size (IndexError); QuantLib's Parameter.setParam, which
    // the class would inherit otherwise, writes there unchecked.
    void setParam(Size i, Real x);
};
