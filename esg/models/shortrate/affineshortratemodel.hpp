// Common part of the library's affine one-factor short-rate models with their own process.
#ifndef esg_models_shortrate_affineshortratemodel_hpp
#define esg_models_shortrate_affineshortratemodel_hpp

#include <esg/processes/model/onefactoraffinemodelext.hpp>
#include <esg/processes/model/ir1factormodel.hpp>

namespace QuantLib {

    //! A one-factor model of the scenario generator that is also a QuantLib affine model.
    /*! Supplies what such models share: the process registered with the
        generator, the curve of the model's own bonds, and the operations they
        do not offer ("not implemented" / "not implemeted"). */
    class AffineShortRateModel : public IR_1FactorModel, public OneFactorAffineModelExt {
      public:
        AffineShortRateModel(const std::string& name, const std::string& modelType,
                             Size nArguments)
        : IR_1FactorModel(name, modelType), OneFactorAffineModelExt(nArguments) {}

        using IR_1FactorModel::evolve_all;
        using OneFactorAffineModelExt::discountBondOption;

        //! appends the model's process, then stores both locations
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                          Size location, Size randomLocation) override;
        //! the curve of the model's own bond prices at r0, from the evaluation date
        ext::shared_ptr<YieldTermStructure> model_yieldcurve() const override;
        //! fails "not implemented"
        ext::shared_ptr<ShortRateDynamics> dynamics() const override;

        Real A(Time t, Time T) const override = 0;
        Real B(Time t, Time T) const override = 0;

        //! each fails "not implemeted"
        Real rate(Real, Real) const;
        Real modelCapPrice(Real) const;
        Real modelSwaptionPrice(Real) const;

      protected:
        //! out[i] = r0 e^{-a t_i} + level (1 - e^{-a t_i}), the expected mean-reverting rate
        static void meanRevertingPath(Array& out, const TimeGridExt& grid, Real r0, Real a,
                                      Real level);
    };

}

#endif
