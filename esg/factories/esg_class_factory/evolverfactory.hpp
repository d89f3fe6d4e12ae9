// Builds scenario generators after checking names, dependencies and dimensions.
#ifndef esg_factories_esg_class_factory_evolverfactory_hpp
#define esg_factories_esg_class_factory_evolverfactory_hpp

#include <esg/evolver/evolver.hpp>
#include <ql/math/matrix.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    /*! Every check runs before anything changes: a failure leaves no
        generator, no file and the models untouched. Every model a
        calculation reads, through the calculations it reads too, must be
        one of the generator's model objects: "source_model(<name>) of
        calc(<calc>) must be contained in models[<names>]" when no model
        has its name (case and surrounding blanks aside), and
        "source_model(<name>) of calc(<calc>) is another object than
        models[<model>], which has the same name" when one does. */
    class EvolverFactory {
      public:
        static ext::shared_ptr<IEvolverBase>
        scenario_generator2(std::vector<ext::shared_ptr<ProcessModel>> models,
                            std::vector<ext::shared_ptr<ProcessValue>> calcs,
                            const Matrix& corr, const TimeGridExt& timeGrid,
                            const ext::shared_ptr<IRsgWrapper>& rsg,
                            const std::string& filename, bool processMomentMatch);

        //! scenario_generator2 without calculations; autoGenerate runs generate() once
        static ext::shared_ptr<IEvolverBase>
        scenario_generator(std::vector<ext::shared_ptr<ProcessModel>> models,
                           const Matrix& corr, const TimeGridExt& timeGrid,
                           const ext::shared_ptr<IRsgWrapper>& rsg, bool autoGenerate,
                           const std::string& filename, bool processMomentMatch);

        //! with a pseudo-random Mersenne-twister source of simulNum scenarios (seed 1)
        static ext::shared_ptr<IEvolverBase>
        scenario_generator2(std::vector<ext::shared_ptr<ProcessModel>> models,
                            std::vector<ext::shared_ptr<ProcessValue>> calcs,
                            const Matrix& corr, const TimeGridExt& timeGrid, Size simulNum,
                            const std::string& filename, bool processMomentMatch);
    };

}

#endif
