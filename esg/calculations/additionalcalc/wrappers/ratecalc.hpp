// Rate calculations along the simulated path of an interest-rate model.
#ifndef esg_calculations_additionalcalc_wrappers_ratecalc_hpp
#define esg_calculations_additionalcalc_wrappers_ratecalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <esg/processes/model/irprocessmodel.hpp>
#include <ql/compounding.hpp>
#include <ql/time/period.hpp>
#include <vector>

namespace QuantLib {

    //! Base of the calculations over one interest-rate model.
    /*! The input must be an IR_ProcessModel; otherwise construction fails
        with "interest rate model is required". The source name and model type
        are the model's name and type text. */
    class RateCalc : public UnaryWrapperCalc {
      public:
        RateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv);

        const ext::shared_ptr<IR_ProcessModel>& model() const { return model_; }

      protected:
        //! coefficients kept from set_array must belong to the grid evaluated on
        void checkRecord(const PreCalculatedValues_IRModel& pre, const TimeGridExt& grid) const;
        void checkRecords(const std::vector<PreCalculatedValues_IRModel>& pre,
                          const TimeGridExt& grid) const;
        /*! a model path of grid size whose first values are the given array's
            (the rest zero), as the model's plain operations read it */
        static Array modelPath(const Array& given, const TimeGridExt& grid);

        ext::shared_ptr<IR_ProcessModel> model_;
    };

    /*! The rate of a compound factor over t years in the given compounding:
        Simple (c - 1) / t, Compounded (annual) c^(1/t) - 1, Continuous
        ln(c) / t, SimpleThenCompounded simple up to one year (inclusive),
        annual compounding beyond. Any other value fails
        "unknown compounding convention (<n>)". */
    Real convert_rate(Real compound, Compounding compounding, Time t);

    //! fails "unknown compounding convention (<n>)" unless Simple .. SimpleThenCompounded
    void check_compounding(Compounding compounding);

    //! Spot rate for a fixed maturity after every grid point.
    class SpotRateCalc : public RateCalc {
      public:
        SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     const Period& maturityTenor, Compounding compounding);
        SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     Real maturity_t, Compounding compounding);

        std::string type() const override;  // "spotrate"
        void set_array(const TimeGridExt& grid) override;
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        Real maturity() const { return maturity_; }
        Compounding compounding() const { return compounding_; }

      private:
        Real maturity_;
        Compounding compounding_;
        PreCalculatedValues_IRModel pre_;
    };

    //! Forward rate for a fixed start and tenor after every grid point.
    class ForwardRateCalc : public RateCalc {
      public:
        /*! start and tenor are the tenors' year fractions; a zero-length
            maturityTenor gives an instantaneous forward (tenor 0.0001) */
        ForwardRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                        const Period& startTenor, const Period& maturityTenor,
                        Compounding compounding);
        ForwardRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                        Real start_t, Real maturity_t, Compounding compounding);

        std::string type() const override;  // "forwardrate"
        void set_array(const TimeGridExt& grid) override;
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        Real start() const { return start_; }
        Real tenor() const { return tenor_; }
        Compounding compounding() const { return compounding_; }

      private:
        Real start_;
        Real tenor_;
        Compounding compounding_;
        std::vector<PreCalculatedValues_IRModel> pre_;
    };

    //! Price of the zero-coupon bond paying 1 a fixed time after every grid point.
    class DiscountBondCalc : public RateCalc {
      public:
        DiscountBondCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                         const Period& maturityTenor);
        DiscountBondCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                         Real maturity_t);

        std::string type() const override;  // "discountbond"
        void set_array(const TimeGridExt& grid) override;
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        Real maturity() const { return maturity_; }

      private:
        PreCalculatedValues_IRModel pre_;
        Real maturity_;
    };

    //! Step return of a zero-coupon bond, fixed or constant maturity.
    /*! The return of each step uses the normal that drove the model over that
        step in the current scenario, so it is meaningful only inside a
        generation (or on the analytic path, where the normals are zero). */
    class DiscountBondReturnCalc : public RateCalc {
      public:
        DiscountBondReturnCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               const Period& maturityTenor, bool isConstantMaturity);
        DiscountBondReturnCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               Real maturity_t, bool isConstantMaturity);

        std::string type() const override;  // "discountbondreturn"
        void set_array(const TimeGridExt& grid) override;
        /*! fails unless the model holds the normals of a path generated on a
            grid of this size */
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        Real maturity() const { return maturity_; }
        bool isConstantMaturity() const { return isConstantMaturity_; }

      private:
        PreCalculatedValues_IRModel pre_;
        Real maturity_;
        bool isConstantMaturity_;
    };

    //! Bank-account discount factor along the short-rate path (left-point rule).
    class DiscountFactorCalc : public RateCalc {
      public:
        DiscountFactorCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv);

        std::string type() const override;  // "discountfactor"
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        /*! out[0] = 1, out[i] = exp(-sum_{j<i} r_j dt_j) */
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;
    };

}

#endif
