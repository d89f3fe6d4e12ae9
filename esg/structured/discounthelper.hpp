// Discount factors between two dates on a scenario path: from a discount
// item and its short rate stored among the scenario items, or from a curve.
#ifndef esg_structured_discounthelper_hpp
#define esg_structured_discounthelper_hpp

#include <esg/structured/coupon.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>

namespace QuantLib {

    class IEvolverBase;

    class DiscountHelper {
      public:
        virtual ~DiscountHelper() = default;
        virtual DayCounter dayCounter() const = 0;
        //! the discount factor from `from` to `to` on the path
        virtual double discount(const ScenarioPath& path, const DateMCHelper& from,
                                const DateMCHelper& to) const = 0;
        /*! the discount factors from `from` to each of the `n` dates `to` on
            every scenario of the block, date after date (the factor of date k
            on scenario s at out[k * block.scenarios + s]): the numbers of
            discount() on the scenarios' paths */
        virtual void discount(const ScenarioBlock& block, const DateMCHelper& from,
                              const DateMCHelper* const* to, Size n, double* out) const = 0;
    };

    /*! V(h) = D[i] exp(-r[i] (t - T)) for a helper at time t on grid point i
        of time T, D the discount item's row and r its source model's (the
        short rate); the factor is V(to) / V(from). Construction fails
        "discount item in scenario results file(<file>) for leg is not found
        - <name>" or "discount source irmodel in scenario results
        file(<file>) for discount is not found - <source>". */
    class ScenarioDiscountHelper : public DiscountHelper {
      public:
        ScenarioDiscountHelper(std::string name, std::string fileName);
        ScenarioDiscountHelper(std::string name, const ScenarioResultReader& reader);
        /*! the rows of the generator's layout; fails "discount item in scenario
            class for leg is not found - <name>" or "discount source irmodel in
            scenario class for discount is not found - <source>" */
        ScenarioDiscountHelper(std::string name, const ext::shared_ptr<IEvolverBase>& evolver);
        DayCounter dayCounter() const override { return dayCounter_; }
        double discount(const ScenarioPath& path, const DateMCHelper& from,
                        const DateMCHelper& to) const override;
        //! the value at `from` is computed once a scenario for all the dates
        void discount(const ScenarioBlock& block, const DateMCHelper& from,
                      const DateMCHelper* const* to, Size n, double* out) const override;
        Size discountRow() const { return discountRow_; }
        Size sourceRow() const { return sourceRow_; }

      private:
        std::string name_;
        Size discountRow_, sourceRow_;
        DayCounter dayCounter_;
    };

    //! the curve's discount factors at the two dates, the same on every path
    class YieldTermstructureDiscountHelper : public DiscountHelper {
      public:
        YieldTermstructureDiscountHelper(const ext::shared_ptr<YieldTermStructure>& curve,
                                         const TimeGrid& grid);
        DayCounter dayCounter() const override { return curve_->dayCounter(); }
        double discount(const ScenarioPath& path, const DateMCHelper& from,
                        const DateMCHelper& to) const override;
        //! each date's factor computed once, the same on every scenario
        void discount(const ScenarioBlock& block, const DateMCHelper& from,
                      const DateMCHelper* const* to, Size n, double* out) const override;

      private:
        ext::shared_ptr<YieldTermStructure> curve_;
        TimeGrid grid_;
    };

}

#endif
