// Shared test support: the error-text helper, an evaluation-date guard, a scratch
// directory, a forked child's outcome, and the curve, grid and Hull-White builders the
// tests have in common.
#ifndef esg_tests_cpp_support_hpp
#define esg_tests_cpp_support_hpp

#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/models/parameter.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

//! The what() of the E that f throws, or "<no error>" when f returns; any
//! other exception escapes (and fails the test).
template <class E = std::exception, class F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

namespace test_support {

    using namespace QuantLib;

    //! how a forked child ended: its exit status (-1 when it did not exit) and what it wrote
    struct ChildOutcome {
        int status = -1;
        std::string text;
    };

    /*! runs `f` in a child forked from this process and writes what it
        returns to the parent, ending the child with 0 (3 when the write
        fails); `f` may end the child itself with ::_exit. No test assertion
        runs in the child: the caller checks the outcome. */
    template <class F>
    ChildOutcome inForkedChild(F f) {
        int out[2];
        if (::pipe(out) != 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            const std::string text = f();
            ::_exit(::write(out[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3);
        }
        ::close(out[1]);
        ChildOutcome outcome;
        char buffer[512];
        for (ssize_t n; child > 0 && (n = ::read(out[0], buffer, sizeof(buffer))) > 0;)
            outcome.text.append(buffer, size_t(n));
        ::close(out[0]);
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
            outcome.status = WEXITSTATUS(status);
        return outcome;
    }

    //! the reference date of the tests that need no particular one
    inline const Date& today() {
        static const Date d(15, March, 2024);
        return d;
    }

    /*! Sets QuantLib's evaluation date for the scope and gives back the one
        before, unset included (an unset date follows the calendar day). */
    class EvaluationDateGuard {
      public:
        explicit EvaluationDateGuard(const Date& d)
        : previous_(Settings::instance().evaluationDate().value()) {
            Settings::instance().evaluationDate() = d;
        }
        ~EvaluationDateGuard() { Settings::instance().evaluationDate() = previous_; }
        EvaluationDateGuard(const EvaluationDateGuard&) = delete;
        EvaluationDateGuard& operator=(const EvaluationDateGuard&) = delete;

      private:
        Date previous_;
    };

    //! a fresh directory under /tmp, removed with everything in it at the end
    struct ScratchDir {
        std::string path;
        ScratchDir() {
            char tmpl[] = "/tmp/murtaven_test_XXXXXX";
            const char* p = ::mkdtemp(tmpl);
            path = p ? p : "";
        }
        ~ScratchDir() {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
        ScratchDir(const ScratchDir&) = delete;
        ScratchDir& operator=(const ScratchDir&) = delete;
        std::string file(const std::string& name) const { return path + "/" + name; }
        //! the names of what the directory holds
        std::vector<std::string> entries() const {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(path))
                names.push_back(e.path().filename().string());
            return names;
        }
    };

    inline ConstantParameter constant(Real v) { return ConstantParameter(v, NoConstraint()); }

    inline ext::shared_ptr<YieldTermStructure> flatCurve(Rate r, const Date& ref = today()) {
        return ext::make_shared<FlatForward>(ref, r, Actual365Fixed());
    }

    /*! QuantLib's zero curve (Actual/365 Fixed, linear in the zero rate) through
        (years, rate) nodes dated `ref` + 12 * years months. */
    inline ext::shared_ptr<YieldTermStructure>
    zeroCurve(const std::vector<std::pair<Real, Rate>>& nodes, const Date& ref = today(),
              bool extrapolate = true) {
        std::vector<Date> dates;
        std::vector<Rate> rates;
        for (const auto& n : nodes) {
            dates.push_back(ref + Period(Integer(12 * n.first), Months));
            rates.push_back(n.second);
        }
        auto c = ext::make_shared<ZeroCurve>(dates, rates, Actual365Fixed());
        if (extrapolate)
            c->enableExtrapolation();
        return c;
    }

    /*! A dated grid of `steps` steps of `step` from `ref`: dates advanced on
        `calendar` (Following), times measured by `dayCounter`. */
    inline TimeGridExt datedGrid(const Date& ref, Size steps, const Period& step,
                                 const DayCounter& dayCounter = Actual365Fixed(),
                                 const Calendar& calendar = NullCalendar()) {
        std::vector<Time> times;
        std::vector<Date> dates;
        for (Size i = 0; i <= steps; ++i) {
            dates.push_back(calendar.advance(ref, Integer(i) * step, Following));
            times.push_back(dayCounter.yearFraction(ref, dates.back()));
        }
        return TimeGridExt(times.begin(), times.end(), dates);
    }

    //! a Hull-White model with constant mean reversion and volatility
    inline ext::shared_ptr<HullWhite1Factor_Model>
    hullWhite(const ext::shared_ptr<YieldTermStructure>& curve, Real alpha, Real sigma,
              const std::string& name = "hw") {
        return ext::make_shared<HullWhite1Factor_Model>(name, curve, constant(alpha),
                                                        constant(sigma));
    }
}

#endif
