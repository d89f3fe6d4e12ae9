// Base of the one-factor affine short-rate models: every rate operation from A, B and sigma.
#ifndef esg_processes_model_ir1factormodel_hpp
#define esg_processes_model_ir1factormodel_hpp

#include <esg/processes/model/irprocessmodel.hpp>

namespace QuantLib {

    class OneFactorAffineModelExt;

    //! Base of the one-factor short-rate models: P(t, T; r) = A(t, T) exp(-B(t, T) r).
    /*! Implements every rate operation of IR_ProcessModel on the affine bond
        formula with the model's A, B and sigma, each in a plain form and a form
        reading coefficients built once per grid.  Both forms run the same
        arithmetic, so they give identical results.

        Coefficient records built here (factors = 1, so no loadingY; slot
        names of esg/processes/model/recordslots.hpp):
        - spot, forward, discount bond, Ibor, swap: prefactor = A, loadingX = B,
          lnA = ln A (spares a logarithm per point and path);
        - Ibor: A and B at the period's model-time length, accrual = its accrual
          fraction (the convention of IR_ProcessModel);
        - bond returns: volatility = sigma(t_i), loadingX = B(t_i, T), sqrtStep =
          the square root of the step ending at t_i.

        The bond-return operations scale the step's normal with the square root
        of the step length: out[i+1] = r_i dt_i - sigma(t_{i+1}) B(t_{i+1}, T) sqrt(dt_i) z_i
        with z_i the draw of the model's last evolved path (used_random_arr).
    */
    class IR_1FactorModel : public IR_ProcessModel {
      public:
        IR_1FactorModel(const std::string& name, const std::string& modelType);

        using ProcessModel::evolve_all;

        void set_array(const TimeGridExt& grid) override;
        Size factors() const override { return 1; }
        /*! nPaths paths of horizon * stepsPerYear + 1 values of the process on its
            own equally spaced grid; leaves the model's step coefficients alone */
        std::vector<std::vector<Real>> test_generate(Size nPaths, Size horizon,
                                                     Size stepsPerYear, Size seed) const override;
        //! generic evolution through the model's one-dimensional process
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;

        void spot_calc(const TimeGridExt& grid, const Array& x, Array& out,
                       Real tenor) const override;
        void spot_calc(const TimeGridExt& grid, const Array& x, Array& out, Real tenor,
                       const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel preCalculatedValues_spot_calc(const TimeGridExt& grid,
                                                                  Real tenor) const override;

        void forward_calc(const TimeGridExt& grid, const Array& x, Array& out, Real start,
                          Real tenor) const override;
        void forward_calc(const TimeGridExt& grid, const Array& x, Array& out, Real start,
                          Real tenor,
                          const std::vector<PreCalculatedValues_IRModel>& pre) const override;
        std::vector<PreCalculatedValues_IRModel>
        preCalculatedValues_forward_calc(const TimeGridExt& grid, Real start,
                                         Real tenor) const override;

        void discountBond_calc(const TimeGridExt& grid, const Array& x, Array& out,
                               Real maturity) const override;
        void discountBond_calc(const TimeGridExt& grid, const Array& x, Array& out, Real maturity,
                               const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_discountBond_calc(const TimeGridExt& grid,
                                              Real maturity) const override;

        void discountBondReturn_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                     Real maturity) const override;
        void discountBondReturn_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                     Real maturity,
                                     const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_discountBondReturn_calc(const TimeGridExt& grid,
                                                    Real maturity) const override;

        void discountBondReturnConstMaturity_calc(const TimeGridExt& grid, const Array& x,
                                                  Array& out, Real maturity) const override;
        void discountBondReturnConstMaturity_calc(
            const TimeGridExt& grid, const Array& x, Array& out, Real maturity,
            const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_discountBondReturnConstMaturity_calc(const TimeGridExt& grid,
                                                                 Real maturity) const override;

        void libor_calc(const TimeGridExt& grid, const Array& x, Array& out, const Array& fixings,
                        Period tenor, Calendar calendar, DayCounter dayCounter,
                        BusinessDayConvention bdc, bool endOfMonth,
                        const PreCalculatedValues_IRModel& pre) const override;
        void libor_calc(const TimeGridExt& grid, const Array& x, Array& out, const Array& fixings,
                        Period tenor, Calendar calendar, DayCounter dayCounter,
                        BusinessDayConvention bdc, bool endOfMonth) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_libor_calc(const TimeGridExt& grid, Period tenor, Calendar calendar,
                                       DayCounter dayCounter, BusinessDayConvention bdc,
                                       bool endOfMonth) const override;

        void swap_calc(const TimeGridExt& grid, const Array& x, Array& out, const Array& fixings,
                       Period swapTenor, Period fixedTenor,
                       const std::vector<Real>& accrualFractions,
                       const std::vector<Real>& paymentTimes, Real maturity, Calendar calendar,
                       DayCounter dayCounter,
                       const std::vector<PreCalculatedValues_IRModel>& pre) const override;
        void swap_calc(const TimeGridExt& grid, const Array& x, Array& out, const Array& fixings,
                       Period swapTenor, Period fixedTenor,
                       const std::vector<Real>& accrualFractions,
                       const std::vector<Real>& paymentTimes, Real maturity, Calendar calendar,
                       DayCounter dayCounter) const override;
        std::vector<PreCalculatedValues_IRModel>
        preCalculatedValues_swap_calc(const TimeGridExt& grid, Period swapTenor,
                                      Period fixedTenor,
                                      const std::vector<Real>& accrualFractions,
                                      const std::vector<Real>& paymentTimes, Real maturity,
                                      Calendar calendar, DayCounter dayCounter) const override;

        //! affine prefactor
        virtual Real A(Time t, Time T) const = 0;
        //! affine exponent
        virtual Real B(Time t, Time T) const = 0;
        //! short-rate volatility at t
        virtual Real sigma(Time t) const = 0;

        /*! The model's own discount curve from its bond prices at r0: a node at
            the evaluation date and 400 quarterly nodes (NullCalendar,
            Actual365Fixed), zero rates -ln P(0, T_i) / T_i continuously
            compounded, linearly interpolated; it reprices the model's bonds. */
        ext::shared_ptr<YieldTermStructure>
        build_model_yieldcurve(const OneFactorAffineModelExt* model) const;

        Real onefactor_spot(Real t, Real tenor, Real r) const;
        Real onefactor_discountBond(Real t, Real T, Real r) const;
        Real onefactor_forward(Real t, Real start, Real tenor, Real r) const;

      protected:
        //! nothing to precompute in the base
        void build_timeGrid(const TimeGridExt& grid) const override;
        //! first of the process's initial values
        Real initialRate() const;
    };

}

#endif
