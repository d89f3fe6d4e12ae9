// Curve inputs and yield curves.

%{
#include <esg/termstructures/curvevocabulary.hpp>
%}

struct Interpolator1D {
    enum Type {
        BackwardFlat = 1, ForwardFlat = 2, Linear = 3, LogLinear = 4,
        CubicNaturalSpline = 5, LogcubicNaturalSpline = 6,
        MonotonicCubicNaturalSpline = 7, MonotonicLogCubicNaturalSpline = 8,
        KrugerCubic = 9, KrugerlogCubic = 10, FritschButlandCubic = 11,
        FritschButlandlogCubic = 12, Parabolic = 13, LogParabolic = 14,
        MonotonicParabolic = 15, MonotonicLogParabolic = 16
    };
};

struct Interpolator2D {
    enum Type { BackwardflatLinear = 1, Bilinear = 2, Bicubic = 3 };
};

struct Extrapolator1D {
    enum Type { FlatForward = 1, FlatSpot = 2, SmithWilson = 3 };
};

class MarketCurveRate {
  public:
    enum Type { Cash = 0, Swap = 1, Bond = 2 };
    MarketCurveRate();
    MarketCurveRate(const std::string& tenor, Real rate, MarketCurveRate::Type rateType);
    std::string tenor;
    Real rate;
    MarketCurveRate::Type rateType;
};
