/*
 * Computes per-step or cumulative returns of one path. The constructor picks one of five stateless
 * strategies from the kind text, and calculate_path hands each path to that strategy. Every
 * strategy fills its output through the shared returns template and differs only in the base value
 * and the formula.
 */
#include <esg/calculations/additionalcalc/wrappers/returncalc.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <ql/errors.hpp>
#include <cmath>
#include <utility>

namespace QuantLib {

    namespace {

        // y[0] = 0, y[i] = f(x[i], x[i-1]) for a step return, f(x[i], x[0]) for a cumulative one
        template <bool Cumulative, class F>
        void returns(const Array& x, Array& y, F f) {
            // The output's size sets how many points are written, so x must hold at least that
            // many. An empty output is left as it is.
            const Size n = y.size();
            if (n == 0)
                return;
            y[0] = 0.0;
            for (Size i = 1; i < n; ++i)
                y[i] = f(x[i], Cumulative ? x[0] : x[i - 1]);
        }

        class ReturnImpl : public ReturnWrapperCalc::IReturnImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                returns<false>(x, y, [](Real a, Real b) { return a / b - 1.0; });
            }
        };

        class LogReturnImpl : public ReturnWrapperCalc::IReturnImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                returns<false>(x, y, [](Real a, Real b) { return std::log(a / b); });
            }
        };

        class CumReturnImpl : public ReturnWrapperCalc::IReturnImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                returns<true>(x, y, [](Real a, Real b) { return a / b - 1.0; });
            }
        };

        class CumLogReturnImpl : public ReturnWrapperCalc::IReturnImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                returns<true>(x, y, [](Real a, Real b) { return std::log(a / b); });
            }
        };

        class DifferenceReturnImpl : public ReturnWrapperCalc::IReturnImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                returns<false>(x, y, [](Real a, Real b) { return a - b; });
            }
        };

    }

    ReturnWrapperCalc::ReturnWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                         std::string returnType)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), returnType_(std::move(returnType)) {
        // Choosing the strategy here makes an unknown kind fail at construction, before any path
        // is computed.
        initialize();
    }

    void ReturnWrapperCalc::initialize() {
        // Upper-casing makes the match case-insensitive ("LogReturns" selects LogReturnImpl),
        // while the failure quotes the text as given. Calling initialize again replaces the
        // strategy.
        const std::string kind = boost::algorithm::to_upper_copy(returnType_);
        if (kind == "RETURN" || kind == "RETURNS")
            impl_ = ext::make_shared<ReturnImpl>();
        else if (kind == "LOGRETURN" || kind == "LOGRETURNS")
            impl_ = ext::make_shared<LogReturnImpl>();
        else if (kind == "CUMRETURN" || kind == "CUMRETURNS")
            impl_ = ext::make_shared<CumReturnImpl>();
        else if (kind == "CUMLOGRETURN" || kind == "CUMLOGRETURNS")
            impl_ = ext::make_shared<CumLogReturnImpl>();
        else if (kind == "DIFF")
            impl_ = ext::make_shared<DifferenceReturnImpl>();
        else
            QL_FAIL("unknown return type : " << returnType_
                    << "\navailable - return, logreturn, cumreturn, cumlogreturn, diff");
    }

    std::string ReturnWrapperCalc::type() const { return "return"; }

    void ReturnWrapperCalc::calculate_path(const Array& x, const TimeGridExt& grid,
                                           Array& out) const {
        // impl_ is a shared pointer, so this const method can call the non-const strategy. The
        // strategies keep no state between paths.
        impl_->impl_calc(x, grid, out);
    }

}
