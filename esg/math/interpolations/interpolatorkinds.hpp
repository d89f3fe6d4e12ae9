// Maps an Interpolator1D kind onto the QuantLib interpolator it stands for.
// The curve builder, the bootstrap, the volatility factories and the
// interpolation factory all go through this one table, so a kind means the
// same interpolation everywhere.
#ifndef esg_math_interpolations_interpolatorkinds_hpp
#define esg_math_interpolations_interpolatorkinds_hpp

#include <esg/math/interpolations/interpolator1d.hpp>
#include <ql/errors.hpp>
#include <ql/math/interpolations/backwardflatinterpolation.hpp>
#include <ql/math/interpolations/cubicinterpolation.hpp>
#include <ql/math/interpolations/forwardflatinterpolation.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/math/interpolations/loginterpolation.hpp>

namespace QuantLib {
    namespace detail {

        //! cubic with natural (zero second derivative) ends
        inline Cubic naturalCubic(CubicInterpolation::DerivativeApprox da, bool monotonic) {
            return Cubic(da, monotonic, CubicInterpolation::SecondDerivative, 0.0,
                         CubicInterpolation::SecondDerivative, 0.0);
        }

        //! log-cubic with natural ends; the monotonic flag is always explicit
        //! (QuantLib's own default for LogCubic is monotonic)
        inline LogCubic naturalLogCubic(CubicInterpolation::DerivativeApprox da, bool monotonic) {
            return LogCubic(da, monotonic, CubicInterpolation::SecondDerivative, 0.0,
                            CubicInterpolation::SecondDerivative, 0.0);
        }

        /*! Calls f with the QuantLib interpolator of the given kind and
            returns its result. A kind outside 1..16 fails with `prefix`
            followed by the printed kind, whose printer refuses it with
            "unknown Interpolator1D (n)". */
        template <class F>
        auto withInterpolator(Interpolator1D::Type kind, const char* prefix, F&& f)
            -> decltype(f(Linear())) {
            typedef CubicInterpolation CI;
            switch (kind) {
              case Interpolator1D::BackwardFlat:
                return f(BackwardFlat());
              case Interpolator1D::ForwardFlat:
                return f(ForwardFlat());
              case Interpolator1D::Linear:
                return f(Linear());
              case Interpolator1D::LogLinear:
                return f(LogLinear());
              case Interpolator1D::CubicNaturalSpline:
                return f(naturalCubic(CI::Spline, false));
              case Interpolator1D::LogcubicNaturalSpline:
                return f(naturalLogCubic(CI::Spline, false));
              case Interpolator1D::MonotonicCubicNaturalSpline:
                return f(naturalCubic(CI::Spline, true));
              case Interpolator1D::MonotonicLogCubicNaturalSpline:
                return f(naturalLogCubic(CI::Spline, true));
              case Interpolator1D::KrugerCubic:
                return f(naturalCubic(CI::Kruger, false));
              case Interpolator1D::KrugerlogCubic:
                return f(naturalLogCubic(CI::Kruger, true));
              case Interpolator1D::FritschButlandCubic:
                return f(naturalCubic(CI::FritschButland, false));
              case Interpolator1D::FritschButlandlogCubic:
                return f(naturalLogCubic(CI::FritschButland, true));
              case Interpolator1D::Parabolic:
                return f(naturalCubic(CI::Parabolic, false));
              case Interpolator1D::LogParabolic:
                return f(naturalLogCubic(CI::Parabolic, false));
              case Interpolator1D::MonotonicParabolic:
                return f(naturalCubic(CI::Parabolic, true));
              case Interpolator1D::MonotonicLogParabolic:
                return f(naturalLogCubic(CI::Parabolic, true));
              default:
                QL_FAIL(prefix << kind);
            }
        }

    }
}

#endif
