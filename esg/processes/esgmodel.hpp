// The set of process models one generation evolves together, with their correlation.
#ifndef esg_processes_esgmodel_hpp
#define esg_processes_esgmodel_hpp

#include <esg/processes/model/processmodel.hpp>
#include <ql/math/matrix.hpp>
#include <vector>

namespace QuantLib {

    //! The ordered set of process models that one generation evolves together.
    /*! Keeps the caller's correlation (per model, or per factor when built with
        the per-factor flag) and the lower Cholesky factor of the correlation
        between random factors.  Per model, only the first factor carries the
        caller's correlation; further factors are independent.  Model m's
        factors start at offset(m) = sum of factors() of the models before it;
        the same offsets are the models' random offsets.

        The correlation must be square, symmetric and have a unit diagonal.
    */
    class EsgModel {
      public:
        EsgModel(const std::vector<ext::shared_ptr<ProcessModel>>& models,
                 const Matrix& correlation, bool perFactor = false);
        //! every value must be a ProcessModel ("processModel type is required")
        EsgModel(const std::vector<ext::shared_ptr<ProcessValue>>& values,
                 const Matrix& correlation, bool perFactor = false);

        //! sum of factors() over the models
        Size factor_size() const;
        //! number of models
        Size size() const;
        const ext::shared_ptr<ProcessModel>& processModel(Size i) const;
        const std::vector<ext::shared_ptr<ProcessModel>>& processModels() const { return models_; }
        //! the caller's matrix, unchanged
        Matrix correlation() const;
        //! lower Cholesky factor of the factor correlation (F x F)
        const Matrix& cholesky_correlation() const;
        //! the per-model correlation widened to factors
        Matrix make_extended_by_factor_correlation() const;

        //! set_timeGrid on every model, in order
        void set_timeGrid(const TimeGridExt& grid) const;
        //! path index m and random offset offset(m) for every model m
        void set_location_and_random(const TimeGridExt& grid, Size seed) const;

      private:
        void initialize(bool perFactor);
        std::vector<ext::shared_ptr<ProcessModel>> models_;
        Matrix correlation_;
        Matrix cholesky_;
        Size size_;
    };

}

#endif
