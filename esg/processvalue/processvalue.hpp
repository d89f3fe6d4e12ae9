// ProcessValue: the base of models and path calculations, one named value per grid point.
#ifndef esg_processvalue_processvalue_hpp
#define esg_processvalue_processvalue_hpp

#include <esg/time/timegridext.hpp>
#include <esg/utilities/claimable.hpp>
#include <ql/math/array.hpp>
#include <ql/shared_ptr.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    //! Anything that produces one named value per grid point along a simulated path.
    /*! Process models and path calculations both derive from this class.  The
        scenario generator holds them as ProcessValues: it sizes their paths once
        per generation (set_array), lets them compute the path of each scenario
        (calc_arr for calculations; models write theirs in evolve_all), reads the
        path back (current_path_arr) and clears the per-scenario flag.

        The current path is mutable: models write it from const operations.
    */
    class ProcessValue : public Claimable {
      public:
        explicit ProcessValue(std::string name);
        virtual ~ProcessValue() = default;

        //! stores the per-scenario "already computed" flag
        virtual void set_calculated_flag(bool flag);
        //! computes the current path (default: just calc_addi_arr)
        virtual void calc_arr(const TimeGridExt& grid);
        virtual const Array& current_path_arr() const;
        //! the expected (analytic) path on the grid
        virtual Array analytic_path(const TimeGridExt& grid) const = 0;
        virtual std::string model_type() const = 0;
        virtual std::string source_name() const = 0;
        virtual std::string type() const = 0;
        virtual Size source_num() const = 0;
        //! replaces the current path by zeros, one per grid point
        virtual void set_array(const TimeGridExt& grid);
        //! computes a path from given input paths; default fails "not support - <name>"
        virtual Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid);
        //! hook in which a derived class computes its current path; default: nothing
        virtual void calc_addi_arr(const TimeGridExt& grid);

        //! \name Non-virtual conveniences (used by the Python module)
        //@{
        /*! converts every inner list into an Array and calls the virtual
            test_calc_arr, holding the value meanwhile (its formula may keep
            per-grid caches that a generation uses) */
        Array test_calc_arr(const std::vector<std::vector<Real>>& arrs, const TimeGridExt& grid);
        Array calculatePath(std::vector<Real> arr, const TimeGridExt& grid);
        Array calculatePath(std::vector<std::vector<Real>> arr2d, const TimeGridExt& grid);
        /*! set_array(grid), then analytic_path(grid); resets the object's
            arrays, so it holds the value and those it reads meanwhile (refused
            while a generation holds one of them) */
        Array analyticPath(const TimeGridExt& grid);
        //@}

        //! \name Inspectors
        //@{
        const std::string& name() const { return name_; }
        /*! refused while a generation or a calibration holds the value
            (see ValueClaim), whose messages name it */
        void setName(const std::string& name);
        bool calculated_flag() const { return calculated_; }
        //@}

        //! \name Claims of long operations (see ValueClaim)
        //@{
        //! the values this one reads directly (a calculation's inputs); none by default
        virtual std::vector<ext::shared_ptr<ProcessValue>> inputs() const;
        //! what a refusal calls this value: "calculation" (a model: "model")
        virtual std::string value_kind() const;
        //@}

        //! \name Claimable interface
        //@{
        //! the kind and the name: "model HW"
        std::string claim_label() const override;
        //! the inputs()
        std::vector<const Claimable*> claimed_with() const override;
        //@}

      protected:
        std::string name_;
        bool calculated_;
        mutable Array current_path_arr_;
    };

    typedef std::vector<ext::shared_ptr<ProcessValue>> ProcessValueVector;
    //! the calculations of a scenario generation, as ProcessValues
    typedef ProcessValueVector AdditionalCalcVector;

}

#endif
