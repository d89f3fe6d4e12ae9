// Named point-by-point functions of paths: log/exp of one path, min/max of two or more.
#ifndef esg_calculations_additionalcalc_wrappers_functioncalc_hpp
#define esg_calculations_additionalcalc_wrappers_functioncalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>

namespace QuantLib {

    /*! The function name is matched whole and case-insensitively and kept as
        given for the kind text. Empty inputs are refused at construction with
        "processvalue is null". Values are not checked (log of a non-positive
        value gives -inf or NaN). For min and max, ties and NaN resolve as
        the comparisons `z < a ? z : a` / `a < z ? z : a` over the running
        value a: a NaN in the running value stays, a NaN input is passed over. */

    //! ln(x) or exp(x); kind "unaryfunction_" + name
    /*! unknown name: "unknown unary function type : <name>\navailable - log, exp" */
    class UnaryFunctionWrapperCalc : public UnaryWrapperCalc {
      public:
        class IFunctionImpl {
          public:
            virtual ~IFunctionImpl() = default;
            virtual void impl_calc(const Array& x, const TimeGridExt& grid, Array& out) = 0;
        };

        UnaryFunctionWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                 std::string funcName);
        void initialize();
        std::string type() const override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        ext::shared_ptr<IFunctionImpl> impl_;
        std::string funcName_;
    };

    //! min or max of two paths; kind "binaryfunction_" + name
    /*! unknown name: "unknown binary function type : <name>\navailable - min, max" */
    class BinaryFunctionWrapperCalc : public BinaryWrapperCalc {
      public:
        class IFunctionImpl {
          public:
            virtual ~IFunctionImpl() = default;
            virtual void impl_calc(const Array& x1, const Array& x2, const TimeGridExt& grid,
                                   Array& out) = 0;
        };

        BinaryFunctionWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv1,
                                  const ext::shared_ptr<ProcessValue>& pv2, std::string funcName);
        void initialize();
        std::string type() const override;
        void calculate_path(const Array& x1, const Array& x2, const TimeGridExt& grid,
                            Array& out) const override;

      private:
        ext::shared_ptr<IFunctionImpl> impl_;
        std::string funcName_;
    };

    //! min or max over two or more paths; kind "multaryfunction_" + name
    /*! Failures, in order: "processvalue list is empty"; an empty element;
        "unknown multary function type : <name>\navailable - min, max";
        fewer than two inputs "processvalue size must be greater than 2"
        (two are accepted). */
    class MultaryFunctionWrapperCalc : public MultaryWrapperCalc {
      public:
        class IFunctionImpl {
          public:
            virtual ~IFunctionImpl() = default;
            virtual void impl_calc(const std::vector<const Array*>& xs, const TimeGridExt& grid,
                                   Array& out) = 0;
        };

        MultaryFunctionWrapperCalc(std::string name,
                                   const std::vector<ext::shared_ptr<ProcessValue>>& pvs,
                                   std::string funcName);
        void initialize();
        std::string type() const override;
        void calculate_path(const std::vector<const Array*>& xs, const TimeGridExt& grid,
                            Array& out) const override;

      private:
        ext::shared_ptr<IFunctionImpl> impl_;
        std::string funcName_;
    };

}

#endif
