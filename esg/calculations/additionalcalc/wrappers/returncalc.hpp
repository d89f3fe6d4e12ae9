// Returns of a path per grid step: simple, log, cumulative, cumulative log and difference.
#ifndef esg_calculations_additionalcalc_wrappers_returncalc_hpp
#define esg_calculations_additionalcalc_wrappers_returncalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>

namespace QuantLib {

    //! Returns of one input path, per grid step (not annualised).
    /*! The kind, matched whole and case-insensitively: "return(s)"
        x[i]/x[i-1] - 1, "logreturn(s)" ln(x[i]/x[i-1]), "cumreturn(s)"
        x[i]/x[0] - 1, "cumlogreturn(s)" ln(x[i]/x[0]), "diff" x[i] - x[i-1].
        Every kind is 0 at the first grid point (no return before the first
        step). An unknown kind fails at construction with
        "unknown return type : <kind as given>\navailable - return, logreturn,
        cumreturn, cumlogreturn, diff". No value check: a zero divisor or a
        non-positive ratio gives IEEE infinities or NaN. */
    class ReturnWrapperCalc : public UnaryWrapperCalc {
      public:
        //! the strategy of one kind: writes out[0 .. out.size()-1] from x
        class IReturnImpl {
          public:
            virtual ~IReturnImpl() = default;
            virtual void impl_calc(const Array& x, const TimeGridExt& grid, Array& out) = 0;
        };

        ReturnWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                          std::string returnType);

        //! chooses the strategy from the kind text
        void initialize();

        std::string type() const override;  // "return"
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        const std::string& returnType() const { return returnType_; }

      private:
        ext::shared_ptr<IReturnImpl> impl_;
        std::string returnType_;
    };

}

#endif
