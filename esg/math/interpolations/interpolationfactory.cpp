/*
 * Builds a one-dimensional interpolation from a kind keyword and a set of points. interpolation1D
 * checks the points and resolves the keyword through Interpolator1D::parse and the shared kind
 * table. It then wraps the chosen QuantLib interpolator in an OwningInterpolation. The wrapper's
 * Holder copies the points, builds the inner interpolation over those copies and forwards every
 * query to it, so the returned Interpolation stays valid after the caller's vectors are gone.
 */
#include <esg/math/interpolations/interpolationfactory.hpp>
#include <esg/math/interpolations/interpolatorkinds.hpp>
#include <ql/errors.hpp>
#include <memory>

namespace QuantLib {

    namespace {

        // An Interpolation that owns the points it runs through: QuantLib's
        // interpolations read their data through iterators, so the copies
        // live in the implementation object that every copy of the result
        // shares.
        class OwningInterpolation : public Interpolation {
          public:
            template <class Factory>
            OwningInterpolation(const Factory& factory,
                                const std::vector<Real>& x,
                                const std::vector<Real>& y) {
                impl_ = ext::make_shared<Holder>(factory, x, y);
            }

          private:
            class Holder : public Interpolation::Impl {
              public:
                template <class Factory>
                Holder(const Factory& factory, const std::vector<Real>& x, const std::vector<Real>& y)
                : x_(x), y_(y), inner_(factory.interpolate(x_.begin(), x_.end(), y_.begin())) {
                    inner_.update();
                }
                void update() override { inner_.update(); }
                Real xMin() const override { return inner_.xMin(); }
                Real xMax() const override { return inner_.xMax(); }
                std::vector<Real> xValues() const override { return x_; }
                std::vector<Real> yValues() const override { return y_; }
                bool isInRange(Real v) const override { return inner_.isInRange(v); }
                // The true flag stops the inner interpolation from rejecting points outside its
                // range, so the range check is left to the outer Interpolation and its own
                // extrapolation setting.
                Real value(Real v) const override { return inner_(v, true); }
                Real primitive(Real v) const override { return inner_.primitive(v, true); }
                Real derivative(Real v) const override { return inner_.derivative(v, true); }
                Real secondDerivative(Real v) const override {
                    return inner_.secondDerivative(v, true);
                }

              private:
                // These are declared before inner_ so that they are constructed first, because
                // inner_ is built from iterators into these copies.
                const std::vector<Real> x_, y_;
                Interpolation inner_;
            };
        };

    }

    Interpolation Factory::interpolation1D(const std::string& name,
                                           const std::vector<Real>& x,
                                           const std::vector<Real>& y) {
        const Interpolator1D::Type kind = Interpolator1D::parse(name);
        QL_REQUIRE(x.size() == y.size(),
                   "x size (" << x.size() << ") and y size (" << y.size() << ") must be same");
        // Starting at 1 lets an empty or one-point x through this check; x = {1, 1} fails with
        // "x[1] = 1 after 1".
        for (Size i = 1; i < x.size(); ++i)
            QL_REQUIRE(x[i] > x[i - 1], "x must be strictly increasing: x[" << i << "] = " << x[i]
                                                                             << " after " << x[i - 1]);
        return detail::withInterpolator(kind, "unknown Interpolator1D type : ",
                                        [&](const auto& factory) -> Interpolation {
                                            // Returning the derived object as an Interpolation
                                            // keeps its shared Holder, which is all the wrapper
                                            // adds.
                                            return OwningInterpolation(factory, x, y);
                                        });
    }

}
