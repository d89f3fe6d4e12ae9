// Path calculations: values derived along a simulated scenario from process
// models and from other calculations, and the protocol that evaluates them.
#ifndef esg_calculations_additionalcalc_additionalcalc_hpp
#define esg_calculations_additionalcalc_additionalcalc_hpp

#include <esg/processvalue/processvalue.hpp>
#include <esg/processes/model/processmodel.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/math/array.hpp>
#include <ql/shared_ptr.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    //! Base of every path calculation.
    /*! A calculation derives one value per grid point from its inputs (process
        models or other calculations). It keeps ProcessValue's name, calculated
        flag and current path; a class derived from it directly supplies the
        abstract ProcessValue operations itself. */
    class AdditionalCalc : public ProcessValue {
      public:
        explicit AdditionalCalc(std::string name);
    };

    //! Intermediate base of the calculations that take inputs.
    /*! Evaluation protocol shared by the three input-shaped bases:
        - set_array(grid) zeroes the own path (one value per grid point) and
          passes set_array on to the inputs;
        - calc_arr(grid) first makes every input whose flag is false calculate
          and flags it, then computes the own path once (the calculated flag is
          the memo);
        - set_calculated_flag(flag) passes the flag on to the inputs, then
          stores it.
        Inputs are shared: a tree may reuse a node any number of times. Within
        one top-level set_array or set_calculated_flag call every calculation
        node is visited once, so a tree that reuses a node (x + x nested n
        times) costs n visits, not 2^n. The result is the same as visiting the
        node once per reference. */
    class WrapperCalc : public AdditionalCalc {
      public:
        explicit WrapperCalc(std::string name);

      protected:
        /*! true on the first visit of this node within the current top-level
            set_calculated_flag call; a new top-level call starts a new pass */
        bool firstFlagVisit();
        //! the same for set_array
        bool firstArrayVisit();
        //! calc_arr step for one input: compute it when its flag is false, then flag it
        static void prepareInput(ProcessValue& input, const TimeGridExt& grid);
        //! the own path must have been sized by set_array for this grid
        void checkSetUp(const TimeGridExt& grid) const;
        /*! what set_array prepared (a path, coefficients) has `prepared`
            points: it must be the grid's size */
        void checkSetUp(Size prepared, const TimeGridExt& grid) const;
        //! an input path must hold a value for every grid point
        void checkInputPath(const Array& x, const TimeGridExt& grid) const;
        /*! test_calc_arr checks: exactly one array of at least 2 values;
            returns the result size min(grid size, array size) */
        static Size checkTestArrays(const std::vector<Array>& arrs, const TimeGridExt& grid);

      private:
        unsigned long long flagStamp_ = 0;
        unsigned long long arrayStamp_ = 0;
    };

    //! A calculation over one input.
    class UnaryWrapperCalc : public WrapperCalc {
      public:
        UnaryWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& input);

        //! \name ProcessValue interface
        //@{
        void set_calculated_flag(bool flag) override;
        void calc_arr(const TimeGridExt& grid) override;
        //! calculate_path over the input's analytic path
        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;   //!< the input's model type
        std::string source_name() const override;  //!< the input's name
        Size source_num() const override;          //!< 1
        void set_array(const TimeGridExt& grid) override;
        /*! exactly one array of at least 2 values; the result has
            min(grid size, array size) values */
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calc_addi_arr(const TimeGridExt& grid) override;
        //! the input
        std::vector<ext::shared_ptr<ProcessValue>> inputs() const override;
        //@}

        /*! the formula: writes out[0 .. out.size()-1] from x. `out` arrives
            sized (grid size in a generation, possibly shorter in
            test_calc_arr) and x holds at least out.size() values.
            The base fails "unarywrapper is not implemented - <name>". */
        virtual void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const;

        const ext::shared_ptr<ProcessValue>& base_pv() const { return pv_; }

      protected:
        ext::shared_ptr<ProcessValue> pv_;
    };

    //! A calculation over two inputs.
    class BinaryWrapperCalc : public WrapperCalc {
      public:
        BinaryWrapperCalc(std::string name,
                          const ext::shared_ptr<ProcessValue>& input1,
                          const ext::shared_ptr<ProcessValue>& input2);

        //! \name ProcessValue interface
        //@{
        void set_calculated_flag(bool flag) override;
        void calc_arr(const TimeGridExt& grid) override;
        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;   //!< "<model type 1>, <model type 2>"
        std::string source_name() const override;  //!< "<name 1>, <name 2>"
        Size source_num() const override;          //!< 2
        void set_array(const TimeGridExt& grid) override;
        /*! exactly two arrays of the same size, at least 2 values; the result
            has min(grid size, array size) values */
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calc_addi_arr(const TimeGridExt& grid) override;
        //! the two inputs
        std::vector<ext::shared_ptr<ProcessValue>> inputs() const override;
        //@}

        //! the formula, as in UnaryWrapperCalc; base fails "binarywrapper is not implemented - <name>"
        virtual void calculate_path(const Array& x1, const Array& x2, const TimeGridExt& grid,
                                    Array& out) const;

        const ext::shared_ptr<ProcessValue>& base_pv1() const { return pv1_; }
        const ext::shared_ptr<ProcessValue>& base_pv2() const { return pv2_; }

      protected:
        ext::shared_ptr<ProcessValue> pv1_;
        ext::shared_ptr<ProcessValue> pv2_;
    };

    //! A calculation over a non-empty list of inputs.
    class MultaryWrapperCalc : public WrapperCalc {
      public:
        //! fails "processvalue list is empty" for an empty list
        MultaryWrapperCalc(std::string name,
                           const std::vector<ext::shared_ptr<ProcessValue>>& inputs);

        //! \name ProcessValue interface
        //@{
        void set_calculated_flag(bool flag) override;
        void calc_arr(const TimeGridExt& grid) override;
        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;   //!< the inputs' model types joined by ", "
        std::string source_name() const override;  //!< the inputs' names joined by ", "
        Size source_num() const override;          //!< the number of inputs
        void set_array(const TimeGridExt& grid) override;
        /*! at least one array, every one of at least 2 values and of the first
            one's size; the result has min(grid size, array size) values */
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calc_addi_arr(const TimeGridExt& grid) override;
        //! the inputs in list order
        std::vector<ext::shared_ptr<ProcessValue>> inputs() const override;
        //@}

        //! the formula, inputs in list order; base fails "multarywrapper is not implemented - <name>"
        virtual void calculate_path(const std::vector<const Array*>& xs, const TimeGridExt& grid,
                                    Array& out) const;

        const std::vector<ext::shared_ptr<ProcessValue>>& pv_list() const { return pv_list_; }

      protected:
        std::vector<ext::shared_ptr<ProcessValue>> pv_list_;

      private:
        std::vector<const Array*> inputPaths_;  // reused on every path
    };

    /*! the input itself; an empty pointer fails "processvalue is null".
        For the constructors that must refuse a missing input before they
        read its name. */
    const ext::shared_ptr<ProcessValue>& require_input(const ext::shared_ptr<ProcessValue>& pv);
    /*! the inputs themselves; an empty element fails
        "processvalue is null : position <i>" (an empty list is left to the
        caller) */
    const std::vector<ext::shared_ptr<ProcessValue>>&
    require_inputs(const std::vector<ext::shared_ptr<ProcessValue>>& pvs);

    //! items joined by the separator ("" for no item, the item alone for one)
    std::string string_join(const std::vector<std::string>& items, const std::string& separator);

    namespace utils {

        /*! The process models a value reads, depth first, left to right; a
            model reached through several inputs is listed once per path to it.
            An empty pointer and a calculation without inputs give no model. */
        std::vector<ext::shared_ptr<ProcessModel>>
        find_models(const ext::shared_ptr<ProcessValue>& value);

        /*! find_models without repetitions: each model once, in the order of
            its first appearance. Each node of the tree is walked once, so this
            stays linear for trees that reuse nodes. */
        std::vector<ext::shared_ptr<ProcessModel>>
        find_unique_models(const ext::shared_ptr<ProcessValue>& value);

    }

}

#endif
