// Extrapolations and the system's yield curve, checked against QuantLib's own
// curves and instruments.
#include <esg/termstructures/yieldcurves.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <ql/cashflows/cashflows.hpp>
#include <ql/errors.hpp>
#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/math/interpolations/cubicinterpolation.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/math/interpolations/backwardflatinterpolation.hpp>
#include <ql/math/interpolations/forwardflatinterpolation.hpp>
#include <ql/math/interpolations/loginterpolation.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include "support.hpp"

using namespace QuantLib;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
    const Date ref(15, January, 2024);  // a Monday
    const std::vector<std::string> tenors = {"3M", "1Y", "2Y", "5Y", "10Y"};
    const std::vector<Real> rates = {0.030, 0.032, 0.035, 0.037, 0.040};

    ext::shared_ptr<ZeroYieldCurveExt> zeroCurve(Interpolator1D::Type i = Interpolator1D::Linear,
                                                 Extrapolator1D::Type e = Extrapolator1D::FlatForward,
                                                 Compounding c = Continuous,
                                                 const Calendar& cal = SouthKorea(SouthKorea::KRX),
                                                 const DayCounter& dc = Actual365Fixed()) {
        return ext::make_shared<ZeroYieldCurveExt>(ref, tenors, rates, i, e, cal, dc,
                                                   ModifiedFollowing, c);
    }

    // QuantLib's own zero curve on the same nodes (the 0D node carries the
    // first rate).
    template <class I>
    ext::shared_ptr<YieldTermStructure> qlZeroCurve(const I& interpolator,
                                                    const Calendar& cal = SouthKorea(SouthKorea::KRX),
                                                    const DayCounter& dc = Actual365Fixed()) {
        std::vector<Date> dates{ref};
        std::vector<Real> r{rates[0]};
        for (Size i = 0; i < tenors.size(); ++i) {
            Period p = i == 0 ? 3 * Months : Period(std::stoi(tenors[i]), Years);
            dates.push_back(cal.advance(ref, p, ModifiedFollowing));
            r.push_back(rates[i]);
        }
        return ext::make_shared<InterpolatedZeroCurve<I> >(dates, r, dc, cal, interpolator);
    }

    class Flag : public Observer {
      public:
        bool up = false;
        void update() override { up = true; }
    };
}

// ---- extrapolations ----

TEST(Extrapolation, FlatKinds) {
    FlatForwardExtrapolation ff;
    EXPECT_EQ(ff.type(), Extrapolator1D::FlatForward);
    EXPECT_EQ(ff.discount(3.0), 1.0);
    ff.initialize(10.0, 0.7, 0.03);
    EXPECT_NEAR(ff.discount(12.0), 0.7 * std::exp(-0.06), 1e-15);
    EXPECT_NEAR(ff.zeroYield(12.0), -std::log(0.7 * std::exp(-0.06)) / 12.0, 1e-15);
    EXPECT_EQ(ff.instFwdMax(), 0.03);
    // clones carry no fitted state
    EXPECT_EQ(ff.clone()->discount(12.0), 1.0);

    FlatSpotExtrapolation fs;
    EXPECT_EQ(fs.type(), Extrapolator1D::FlatSpot);
    fs.initialize(0.03);
    EXPECT_EQ(fs.zeroYield(40.0), 0.03);
    EXPECT_NEAR(fs.discount(2.0), std::exp(-0.06), 1e-15);
    EXPECT_EQ(fs.clone()->zeroYield(2.0), 0.0);
}

TEST(Extrapolation, SmithWilson) {
    EXPECT_EQ(errorOf([] { SmithWilsonExtrapolation(0.0, 0.042); }), "alpha must be positive");
    EXPECT_EQ(errorOf([] { SmithWilsonExtrapolation(-0.1, 0.042); }), "alpha must be positive");
    EXPECT_EQ(errorOf([] { SmithWilsonExtrapolation(std::nan(""), 0.042); }),
              "alpha must be positive");
    // ln(1 + ufr) must exist: such a ufr would make every discount factor NaN
    for (Real ufr : {-1.0, -2.0, std::nan("")})
        EXPECT_EQ(errorOf([&] { SmithWilsonExtrapolation(0.1, ufr); }),
                  "ufr must be greater than -1");

    SmithWilsonExtrapolation sw(0.14, 0.042);
    EXPECT_EQ(sw.type(), Extrapolator1D::SmithWilson);
    for (Real t : {0.5, 3.0, 40.0})
        EXPECT_NEAR(sw.discount(t), std::pow(1.042, -t), 1e-14);

    const Array times{1.0, 2.0, 5.0}, dfs{0.97, 0.94, 0.86};
    sw.initialize(times, dfs);
    for (Size i = 0; i < 3; ++i)
        EXPECT_NEAR(sw.discount(times[i]), dfs[i], 1e-12);
    // the forward rate tends to ln(1 + ufr)
    const Real fwd = std::log(sw.discount(200.0) / sw.discount(201.0));
    EXPECT_NEAR(fwd, std::log(1.042), 1e-6);

    // a size mismatch changes nothing
    EXPECT_EQ(errorOf([&] { sw.initialize(Array{1.0, 2.0, 3.0}, Array{0.9, 0.8}); }),
              "times size and dfs size must be same");
    EXPECT_NEAR(sw.discount(5.0), 0.86, 1e-12);
    // a fit that cannot be solved is refused and keeps the old fit; a time
    // that is not finite, or a factor that is not positive and finite (0 where
    // it underflowed), is refused by name before the fit is tried
    struct Refusal {
        Array times;
        Array dfs;  // empty: 0.9 at every time
        std::string text;
    };
    const Real nan = std::nan(""), inf = std::numeric_limits<Real>::infinity();
    auto outOfRange = [](const std::string& t) {
        std::ostringstream text;
        text << "time 1 of the fit must be positive, finite and within the date range (at most "
             << maxTimeSpan() << " years): " << t;
        return text.str();
    };
    const Refusal refusals[] = {
        {Array{1.0, 1.0}, {}, "singular matrix given: times 0 and 1 of the fit are both 1"},
        // the factorization of this singular matrix passes by rounding
        {Array{2.0, 2.0}, {}, "singular matrix given: times 0 and 1 of the fit are both 2"},
        {Array{1.0, 2.0, 1.0}, {}, "singular matrix given: times 0 and 2 of the fit are both 1"},
        {Array{1.0, std::nextafter(1.0, 2.0)}, {},
         "the Smith-Wilson fit with alpha 0.14 and ufr 0.042 cannot be made in double "
         "precision: its Wilson matrix is not positive definite: times 0 and 1 (1 and 1, "
         "2.22045e-16 apart) lie too close together for its alpha"},
        {Array{1.0, 0.0}, {}, "singular matrix given: time 1 of the fit is 0"},
        {Array{-1.0, -2.0}, {}, "time 0 of the fit is not positive: -1"},
        {Array{2.0, 1.0, -3.0}, {}, "time 2 of the fit is not positive: -3"},
        {Array{2.0, inf, 1.0}, {}, outOfRange("inf")},
        {Array{2.0, 1e300}, {}, outOfRange("1e+300")},
        {Array{2.0, nan}, {}, outOfRange("nan")},
        {Array{2.0, -inf}, {}, "time 1 of the fit is not positive: -inf"},
        {Array{1.0, 2.0, 3.0}, Array{0.9, nan, 0.8},
         "discount factor 1 of the fit must be positive and finite: nan"},
        {Array{1.0, 2.0}, Array{0.9, inf}, "discount factor 1 of the fit must be positive and finite: inf"},
        {Array{1.0, 2.0}, Array{0.9, 0.0}, "discount factor 1 of the fit must be positive and finite: 0"},
        {Array{1.0, 2.0}, Array{-0.1, 0.9},
         "discount factor 0 of the fit must be positive and finite: -0.1"},
        // zero rates of 3, 3 and -60 % at 1, 5 and 30 years: an error bound
        // of the factors themselves, which grow with them, not of the times
        // (it was "its times lie too close together for its alpha")
        {Array{1.0, 5.0, 30.0}, Array{std::exp(-0.03), std::exp(-0.15), std::exp(18.0)},
         "the Smith-Wilson fit with alpha 0.14 and ufr 0.042 cannot be made in double "
         "precision: its discount factors beyond the last time could be off by more than 1e-08 "
         "(its discount factors lie too far above 1: discount factor 2 of the fit is 6.566e+07)"},
    };
    const Time probes[] = {0.5, 2.0, 4.0, 5.0, 40.0};
    std::vector<DiscountFactor> fitted;
    for (Time t : probes)
        fitted.push_back(sw.discount(t));
    for (const Refusal& r : refusals) {
        const Array dfs = r.dfs.empty() ? Array(r.times.size(), 0.9) : r.dfs;
        EXPECT_EQ(errorOf([&] { sw.initialize(r.times, dfs); }), r.text) << r.times;
        for (Size k = 0; k < fitted.size(); ++k)
            EXPECT_EQ(sw.discount(probes[k]), fitted[k]) << r.times;
    }
    EXPECT_NEAR(sw.discount(2.0), 0.94, 1e-12);

    // a large alpha fits long tenors without overflowing (alpha * t > 709)
    SmithWilsonExtrapolation steep(30.0, 0.042);
    const Array longTimes{1.0, 2.0, 5.0, 30.0}, longDfs{0.97, 0.94, 0.86, 0.40};
    steep.initialize(longTimes, longDfs);
    for (Size i = 0; i < longTimes.size(); ++i)
        EXPECT_NEAR(steep.discount(longTimes[i]), longDfs[i], 1e-12);
    EXPECT_TRUE(std::isfinite(steep.discount(60.0)));
    EXPECT_NEAR(std::log(steep.discount(60.0) / steep.discount(61.0)), std::log(1.042), 1e-10);

    auto c = ext::dynamic_pointer_cast<SmithWilsonExtrapolation>(sw.clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->alpha(), 0.14);
    EXPECT_EQ(c->ufr(), 0.042);
    EXPECT_NEAR(c->discount(5.0), std::pow(1.042, -5.0), 1e-14);

    // after the refusals, a new fit is made as any other
    sw.initialize(Array{1.0, 3.0}, Array{0.97, 0.9});
    EXPECT_NEAR(sw.discount(1.0), 0.97, 1e-15);
    EXPECT_EQ(sw.discount(3.0), 0.9);
}

// A time before 0 or NaN is refused by every extrapolation as the curve
// refuses it, and changes nothing.
TEST(Extrapolation, RefusesATimeBeforeZeroAsTheCurveDoes) {
    const auto curve = zeroCurve(Interpolator1D::Linear, Extrapolator1D::SmithWilson);
    auto flatForward = ext::make_shared<FlatForwardExtrapolation>();
    flatForward->initialize(10.0, 0.7, 0.03);
    auto flatSpot = ext::make_shared<FlatSpotExtrapolation>();
    flatSpot->initialize(0.03);
    const ext::shared_ptr<Extrapolation> kinds[] = {curve->extrapolation(), flatForward, flatSpot};
    const Real inf = std::numeric_limits<Real>::infinity();
    for (const auto& e : kinds) {
        const Time probes[] = {0.0, 2.0, 30.0};
        std::vector<DiscountFactor> before;
        for (Time t : probes)
            before.push_back(e->discount(t));
        for (Time t : {std::nan(""), -inf, -1.0, -1e-300}) {
            const std::string text = errorOf([&] { curve->discount(t); });
            EXPECT_THAT(text, StartsWith("negative time (")) << t;
            EXPECT_EQ(errorOf([&] { e->discount(t); }), text) << e->description();
            EXPECT_EQ(errorOf([&] { e->zeroYield(t); }),
                      e->type() == Extrapolator1D::FlatSpot ? "<no error>" : text)
                << e->description();
        }
        for (Size k = 0; k < before.size(); ++k)
            EXPECT_EQ(e->discount(probes[k]), before[k]) << e->description();
    }
}

// A curve's discount factor that underflows to 0 at its last tenor is refused
// by the Smith-Wilson fit, naming it, and the curve keeps its values; one below
// the normal range of doubles (exp(-745), a digit of its own or none) leaves
// the fit beyond it as a normal one does, both being 0 beside the others.
TEST(YieldCurveExt, SmithWilsonRefusesALastDiscountFactorThatUnderflowed) {
    const Date march(15, March, 2024);
    auto curve = ext::make_shared<ZeroYieldCurveExt>(
        march, std::vector<std::string>{"1Y", "5Y", "10Y", "30Y"},
        std::vector<Real>{0.02, 0.03, 0.03, 0.04}, Interpolator1D::Linear,
        Extrapolator1D::SmithWilson, NullCalendar(), Actual365Fixed(), Unadjusted, Continuous);
    const Time probes[] = {0.5, 7.0, curve->lastTenorTime(), 31.0, 60.0};
    std::vector<DiscountFactor> before;
    for (Time t : probes)
        before.push_back(curve->discount(t));
    EXPECT_EQ(errorOf([&] { curve->set_data({0.02, 0.02, 0.03, 0.03, 25.0}); }),
              "discount factor 3 of the fit must be positive and finite: 0");
    EXPECT_EQ(curve->data(), (std::vector<Real>{0.02, 0.02, 0.03, 0.03, 0.04}));
    for (Size k = 0; k < before.size(); ++k)
        EXPECT_EQ(curve->discount(probes[k]), before[k]) << probes[k];
    curve->set_data({0.02, 0.02, 0.03, 0.03, 0.05});
    EXPECT_LT(curve->discount(60.0), before.back());

    const Array times{1.0, 5.0, 10.0, 30.0};
    const Real subnormal = std::exp(-745.0), normal = 1e-300;
    ASSERT_GT(subnormal, 0.0);
    ASSERT_LT(subnormal, std::numeric_limits<Real>::min());
    SmithWilsonExtrapolation tiny(0.14, 0.042), small(0.14, 0.042);
    tiny.initialize(times, Array{0.98, 0.86, 0.74, subnormal});
    small.initialize(times, Array{0.98, 0.86, 0.74, normal});
    for (Time t : {30.5, 31.0, 40.0, 100.0}) {
        // within what an accepted fit promises of one another
        EXPECT_NEAR(tiny.discount(t), small.discount(t), 2e-8) << t;
        EXPECT_LT(tiny.discount(t), 0.0) << t;
    }
}

namespace {
    /*! whether long double arithmetic keeps more digits than double here: not
        under valgrind, which computes it in double. A Smith-Wilson fit's
        refinement gains nothing there, and its bound refuses the fits at the
        edges sooner. */
    bool longDoubleIsWider() {
        volatile long double one = 1.0L;
        volatile long double unit = std::numeric_limits<long double>::epsilon();
        const long double sum = one + unit;
        return unit < std::numeric_limits<Real>::epsilon() && sum - one == unit;
    }

    //! a fit's times, perYear a year for `years` years, and the discount
    //! factors of zero rates rising from 1 % to 4 % over them
    std::pair<Array, Array> risingNodes(Size perYear, Size years) {
        const Size n = perYear * years;
        Array times(n), dfs(n);
        for (Size i = 0; i < n; ++i) {
            times[i] = Time(i + 1) / Time(perYear);
            dfs[i] = std::exp(-(0.01 + 0.03 * Real(i) / Real(n - 1)) * times[i]);
        }
        return {times, dfs};
    }
}

// The fit gives the given discount factors at the given times and continues
// the last one beyond them, also with a ufr far above the curve's rates (at
// 100 % the Wilson matrix spans 1e-72, and a factorization of it zeroed
// pivots), a tiny alpha, or an alpha whose Wilson functions are far apart; and
// it does not depend on the order the times come in. Where long double is no
// wider than double, a fit at the edges may be refused instead for the error
// it could leave (a ufr of -10 %, whose fit was 1.5e-7 off there).
TEST(Extrapolation, SmithWilsonMeetsItsTimesAndContinuesItsLastOne) {
    struct Case {
        Real alpha, ufr;
        Size perYear, years;
    };
    const Case cases[] = {
        {0.14, 0.042, 1, 120}, {0.14, 1.0, 1, 120},  {0.14, 0.7, 1, 120}, {5.0, 1.0, 1, 120},
        {0.02, 0.15, 12, 60},  {1e-5, 0.042, 1, 120}, {100.0, 0.042, 4, 30}, {0.14, -0.1, 1, 120},
    };
    for (const Case& c : cases) {
        std::ostringstream label;
        label << "alpha " << c.alpha << ", ufr " << c.ufr << ", " << c.perYear << " a year to "
              << c.years;
        const auto nodes = risingNodes(c.perYear, c.years);
        const Array &times = nodes.first, &dfs = nodes.second;
        const Size n = times.size();
        SmithWilsonExtrapolation sw(c.alpha, c.ufr);
        const std::string refused = errorOf([&] { sw.initialize(times, dfs); });
        if (refused != "<no error>") {
            EXPECT_FALSE(longDoubleIsWider()) << label.str() << ": " << refused;
            EXPECT_THAT(refused, HasSubstr("its discount factors beyond the last time could be "
                                           "off by more than 1e-08 ("))
                << label.str();
            continue;
        }
        for (Size i = 0; i < n; ++i)
            EXPECT_NEAR(sw.discount(times[i]), dfs[i], 4 * QL_EPSILON * dfs[i]) << label.str() << ", " << i;
        // on from the last one without a step: one unit in the last place of
        // its time moves the factor by its forward times 1.4e-14, up to 1e-14
        // of it where the forward reaches 70 %
        const Time tL = times[n - 1];
        EXPECT_EQ(sw.discount(tL), dfs[n - 1]) << label.str();
        EXPECT_NEAR(sw.discount(std::nextafter(tL, 2 * tL)), dfs[n - 1], 2e-14 * dfs[n - 1])
            << label.str();
        if (c.alpha >= 0.1) {
            EXPECT_NEAR(std::log(sw.discount(tL + 300) / sw.discount(tL + 301)), std::log1p(c.ufr),
                        1e-6)
                << label.str();
        }

        // the times backwards give the same fit
        Array backTimes(n), backDfs(n);
        std::reverse_copy(times.begin(), times.end(), backTimes.begin());
        std::reverse_copy(dfs.begin(), dfs.end(), backDfs.begin());
        SmithWilsonExtrapolation back(c.alpha, c.ufr);
        back.initialize(backTimes, backDfs);
        for (Time t : {0.5 * times[0], 0.3 * tL + 0.1, tL, tL + 1.0, tL + 30.0})
            EXPECT_EQ(back.discount(t), sw.discount(t)) << label.str() << ", t = " << t;
    }
}

// Between its times at a large alpha the fit lies on the exact one: against
// fits in 60 digits (the textbook's Wilson system solved by Gaussian
// elimination in Decimal, tests/python/test_curves.py's decimal_smith_wilson,
// from these very doubles), within what was measured over alpha 5 to 100
// (extrapolation.hpp) and some ten times that. Before, a read more than
// 1420 / alpha after the time before it was NaN (alpha 100: 24.3 and 29.9
// years between 10 and 30). These fits never use long double (alpha times
// their last time lies beyond 700, where the kernel comes from each pair's
// own exponentials), so they hold where it is no wider than double.
TEST(Extrapolation, SmithWilsonBetweenItsTimesLiesOnA60DigitFitUpToAlpha100) {
    struct Read {
        Time t;
        DiscountFactor exact;
    };
    struct Case {
        Real alpha, ufr;
        std::vector<Real> times, dfs;
        std::vector<Read> reads;
        Real tolerance;
    };
    const Case cases[] = {
        // flat 3 % at 1, 5, 10 and 30 years
        {100.0, 0.042, {1.0, 5.0, 10.0, 30.0},
         {0.97044553354850815, 0.86070797642505781, 0.74081822068171788, 0.40656965974059917},
         {{0.5, 0.98512644613003864}, {3.0, 0.91415609843736645}, {7.0, 0.81088317916140662},
          {10.5, 0.73025877763529168}, {24.0, 0.48923572417099037}, {24.3, 0.48477502343479401},
          {29.9, 0.40785834060982151}, {40.0, 0.26945079575012493}},
         2e-14},
        // flat 1 %, 48 years between two times
        {30.0, 0.15, {0.25, 2.0, 50.0, 100.0},
         {0.99750312239746008, 0.98019867330675525, 0.60653065971263342, 0.36787944117144233},
         {{1.0, 0.93110652249646375}, {20.0, 11.809981524469615}, {49.0, 0.53368232597214149},
          {60.0, 19.808579459099565}, {99.0, 0.4147482707285805}, {110.0, 0.09096445700556971}},
         1e-10},
        // rising from 1 % by 0.03 % a year, to 120 years
        {100.0, -0.1, {1.0, 5.0, 10.0, 30.0, 60.0, 120.0},
         {0.98975286334683088, 0.94412189038642214, 0.8780954309205613, 0.56552543869953709,
          0.18637397603941003, 0.0040058479420904203},
         {{20.0, 1.3567523172420841}, {45.0, 1.3885083485422451}, {90.0, 2.1725592992239733},
          {119.0, 1.5335619393937197}},
         2e-10},
    };
    for (const Case& c : cases) {
        SmithWilsonExtrapolation sw(c.alpha, c.ufr);
        sw.initialize(Array(c.times.begin(), c.times.end()), Array(c.dfs.begin(), c.dfs.end()));
        for (const Read& r : c.reads)
            EXPECT_NEAR(sw.discount(r.t), r.exact, c.tolerance * std::max(1.0, std::fabs(r.exact)))
                << "alpha " << c.alpha << ", ufr " << c.ufr << ", t = " << r.t;
    }
}

// Every accepted fit up to alpha 100 gives a finite factor at every time
// before its last, however far apart its times lie: on a fine grid, just
// before each time and around 1420 / alpha after it, where the half-angle
// form of the steps overflowed.
TEST(Extrapolation, SmithWilsonIsFiniteBetweenTimesFarApart) {
    const std::vector<Real> timeSets[] = {
        {1.0, 5.0, 10.0, 30.0}, {0.25, 2.0, 50.0, 100.0}, {1.0, 200.0}, {0.5, 60.0, 61.0, 150.0}};
    for (Real alpha : {5.0, 14.3, 50.0, 100.0}) {
        for (Real ufr : {-0.1, 0.042, 1.0}) {
            for (const auto& given : timeSets) {
                std::ostringstream label;
                label << "alpha " << alpha << ", ufr " << ufr << ", last time " << given.back();
                const Array times(given.begin(), given.end());
                Array dfs(times.size());
                for (Size i = 0; i < times.size(); ++i)
                    dfs[i] = std::exp(-0.03 * times[i]);
                SmithWilsonExtrapolation sw(alpha, ufr);
                const std::string refused = errorOf([&] { sw.initialize(times, dfs); });
                if (refused != "<no error>") {
                    // only for the error beyond the last time, never for overflow
                    EXPECT_THAT(refused, HasSubstr("its discount factors beyond the last time"))
                        << label.str();
                    continue;
                }
                std::vector<Time> reads;
                const Time last = times[times.size() - 1];
                for (Size k = 0; k <= 1000; ++k)
                    reads.push_back(last * Real(k) / 1000.0);
                Time previous = 0.0;
                for (Time t : times) {
                    reads.push_back(std::nextafter(t, 0.0));
                    for (Real d : {1419.0, 1420.0, 1421.0, 1500.0}) {
                        if (previous + d / alpha < t)
                            reads.push_back(previous + d / alpha);
                    }
                    previous = t;
                }
                for (Time t : reads)
                    EXPECT_TRUE(std::isfinite(sw.discount(t))) << label.str() << ", t = " << t;
            }
        }
    }
}

// A fit that double precision cannot make is refused, naming alpha, the ufr
// and why, and the object keeps the fit it had (of five yearly times when
// that can be made, none otherwise).
TEST(Extrapolation, SmithWilsonRefusesWhatDoublePrecisionCannotFit) {
    struct Case {
        Real alpha, ufr;
        Size years;
        std::string text;
    };
    const std::string opening = "cannot be made in double precision: ";
    const std::string beyond =
        "its discount factors beyond the last time could be off by more than 1e-08 (";
    const Case cases[] = {
        // a ufr far below the curve's rates: P (1 + ufr)^t is lost beside 1
        {0.14, -0.2, 120,
         "the Smith-Wilson fit with alpha 0.14 and ufr -0.2 " + opening + beyond +
             "its ufr lies too far below the curve's rates: P (1 + ufr)^t at the last time is "
             "1.93279e-14)"},
        {0.14, -0.99, 30,
         "the Smith-Wilson fit with alpha 0.14 and ufr -0.99 " + opening + beyond +
             "its ufr lies too far below the curve's rates: P (1 + ufr)^t at the last time is "
             "3.01194e-61)"},
        // alphas too small to tell the times apart
        {1e-9, 0.042, 120,
         "the Smith-Wilson fit with alpha 1e-09 and ufr 0.042 " + opening + beyond +
             "its times lie too close together for its alpha)"},
        {1e-20, 0.042, 120,
         "the Smith-Wilson fit with alpha 1e-20 and ufr 0.042 " + opening +
             "its Wilson matrix is not positive definite: times 0 and 1 (1 and 2, 1 apart) lie "
             "too close together for its alpha"},
        {5e-324, 0.042, 120,
         "the Smith-Wilson fit with alpha 4.94066e-324 and ufr 0.042 " + opening +
             "its Wilson matrix is not positive definite: time 0 (1) lies too close to 0 for "
             "its alpha"},
    };
    const auto five = risingNodes(1, 5);
    for (const Case& c : cases) {
        SmithWilsonExtrapolation sw(c.alpha, c.ufr);
        const std::string fitted = errorOf([&] { sw.initialize(five.first, five.second); });
        const Time probes[] = {0.5, 3.0, 5.0, 7.0, 40.0};
        std::vector<DiscountFactor> before;
        for (Time t : probes)
            before.push_back(sw.discount(t));
        const auto nodes = risingNodes(1, c.years);
        EXPECT_EQ(errorOf([&] { sw.initialize(nodes.first, nodes.second); }), c.text) << fitted;
        for (Size k = 0; k < before.size(); ++k)
            EXPECT_EQ(sw.discount(probes[k]), before[k]) << c.text;
    }
}

// ---- the curve against QuantLib's zero curve ----

TEST(YieldCurveExt, MatchesQuantLibZeroCurveUpToLastTenor) {
    struct Case {
        Interpolator1D::Type kind;
        ext::shared_ptr<YieldTermStructure> oracle;
    };
    typedef CubicInterpolation CI;
    const Case cases[] = {
        {Interpolator1D::Linear, qlZeroCurve(Linear())},
        {Interpolator1D::BackwardFlat, qlZeroCurve(BackwardFlat())},
        {Interpolator1D::ForwardFlat, qlZeroCurve(ForwardFlat())},
        {Interpolator1D::LogLinear, qlZeroCurve(LogLinear())},
        {Interpolator1D::CubicNaturalSpline,
         qlZeroCurve(Cubic(CI::Spline, false, CI::SecondDerivative, 0, CI::SecondDerivative, 0))},
        {Interpolator1D::KrugerCubic,
         qlZeroCurve(Cubic(CI::Kruger, false, CI::SecondDerivative, 0, CI::SecondDerivative, 0))},
        {Interpolator1D::KrugerlogCubic,
         qlZeroCurve(LogCubic(CI::Kruger, true, CI::SecondDerivative, 0, CI::SecondDerivative, 0))},
        {Interpolator1D::MonotonicParabolic,
         qlZeroCurve(Cubic(CI::Parabolic, true, CI::SecondDerivative, 0, CI::SecondDerivative, 0))},
    };
    for (const Case& c : cases) {
        auto curve = zeroCurve(c.kind);
        const Time tL = curve->lastTenorTime();
        EXPECT_EQ(curve->referenceDate(), ref);
        for (Time t = 0.0; t <= tL; t += 0.05)
            EXPECT_NEAR(curve->discount(t), c.oracle->discount(t), 1e-14) << c.kind << " t=" << t;
        EXPECT_NEAR(curve->discount(tL), c.oracle->discount(tL), 1e-14);
    }
}

TEST(YieldCurveExt, NodesAndZeroNode) {
    auto c = ext::make_shared<ZeroYieldCurveExt>(ref, std::vector<std::string>{"3M", "1Y"},
                                                 std::vector<Real>{0.02, 0.025}, Interpolator1D::Linear,
                                                 Extrapolator1D::FlatForward, TARGET(), Actual360(),
                                                 ModifiedFollowing, Compounded);
    EXPECT_EQ(c->periods(), (std::vector<Period>{0 * Days, 3 * Months, 1 * Years}));
    EXPECT_EQ(c->data(), (std::vector<Real>{0.02, 0.02, 0.025}));
    EXPECT_EQ(c->familyName(), "custom");
    EXPECT_EQ(c->curveType(), YieldCurveExt::Zero);
    EXPECT_EQ(c->dayCounter(), Actual360());
    EXPECT_EQ(c->calendar(), TARGET());
    EXPECT_EQ(c->compounding(), Compounded);
    EXPECT_EQ(c->last_period(), 1 * Years);
    EXPECT_DOUBLE_EQ(c->lastTenorTime(),
                     Actual360().yearFraction(ref, TARGET().advance(ref, 1 * Years, ModifiedFollowing)));
    EXPECT_TRUE(c->allowsExtrapolation());

    auto d = ext::make_shared<ZeroYieldCurveExt>(ref, std::vector<std::string>{"0D", "1Y"},
                                                 std::vector<Real>{0.01, 0.02}, Interpolator1D::Linear,
                                                 Extrapolator1D::FlatForward, TARGET(), Actual360(),
                                                 ModifiedFollowing, Continuous);
    EXPECT_EQ(d->data(), (std::vector<Real>{0.01, 0.02}));

    // Compounding is reported only: the stored rates are continuous
    auto cont = zeroCurve(Interpolator1D::Linear, Extrapolator1D::FlatForward, Continuous);
    auto comp = zeroCurve(Interpolator1D::Linear, Extrapolator1D::FlatForward, Compounded);
    for (Time t : {0.3, 1.0, 7.0, 30.0})
        EXPECT_EQ(cont->discount(t), comp->discount(t));

    // a Saturday reference date keeps its 0D node on the Saturday
    const Date sat(13, January, 2024);
    auto s = ext::make_shared<ZeroYieldCurveExt>(sat, std::vector<std::string>{"0D", "1Y"},
                                                 std::vector<Real>{0.01, 0.02}, Interpolator1D::Linear,
                                                 Extrapolator1D::FlatForward, TARGET(), Actual365Fixed(),
                                                 ModifiedFollowing, Continuous);
    EXPECT_EQ(s->referenceDate(), sat);
}

TEST(YieldCurveExt, LinearZeroRatesBetweenNodes) {
    auto c = ext::make_shared<ZeroYieldCurveExt>(ref, std::vector<std::string>{"1Y", "2Y"},
                                                 std::vector<Real>{0.02, 0.03}, Interpolator1D::Linear,
                                                 Extrapolator1D::FlatForward, NullCalendar(),
                                                 Actual365Fixed(), Unadjusted, Continuous);
    const Date d1 = ref + 1 * Years, d2 = ref + 2 * Years;
    EXPECT_NEAR(c->zeroRate(ref + 100, Actual365Fixed(), Continuous).rate(), 0.02, 1e-14);
    EXPECT_NEAR(c->zeroRate(d1, Actual365Fixed(), Continuous).rate(), 0.02, 1e-14);
    EXPECT_NEAR(c->zeroRate(d2, Actual365Fixed(), Continuous).rate(), 0.03, 1e-14);
}

TEST(YieldCurveExt, ExtrapolationBeyondLastTenor) {
    // flat forward: continuous at the last tenor, then constant forward
    auto ff = zeroCurve(Interpolator1D::Linear, Extrapolator1D::FlatForward);
    const Time tL = ff->lastTenorTime();
    EXPECT_NEAR(ff->extrapolation()->discount(tL), ff->discount(tL), 1e-15);
    EXPECT_NEAR(ff->discount(tL + 1e-9), ff->discount(tL), 1e-10);
    const Rate f1 = ff->forwardRate(tL + 1.0, tL + 2.0, Continuous).rate();
    const Rate f2 = ff->forwardRate(tL + 20.0, tL + 21.0, Continuous).rate();
    EXPECT_NEAR(f1, f2, 1e-12);
    auto e = ext::dynamic_pointer_cast<FlatForwardExtrapolation>(ff->extrapolation());
    ASSERT_TRUE(e);
    EXPECT_NEAR(f1, e->instFwdMax(), 1e-12);

    // flat spot: keeps the zero rate at the last tenor
    auto fs = zeroCurve(Interpolator1D::Linear, Extrapolator1D::FlatSpot);
    const Rate zL = fs->zeroRate(tL, Continuous).rate();
    EXPECT_NEAR(zL, 0.040, 1e-12);
    for (Time t : {tL + 0.1, tL + 5.0, 60.0})
        EXPECT_NEAR(fs->zeroRate(t, Continuous).rate(), zL, 1e-12);

    // Smith-Wilson: reproduces the curve at its tenors and tends to the ufr
    auto sw = zeroCurve(Interpolator1D::Linear, Extrapolator1D::SmithWilson);
    EXPECT_EQ(sw->smithwilson_alpha(), 0.14);
    EXPECT_EQ(sw->smithwilson_ufr(), 0.042);
    for (Size i = 1; i < sw->periods().size(); ++i) {
        const Date d = sw->dateFromPeriod(sw->periods()[i]);
        const Time t = sw->timeFromReference(d);
        EXPECT_NEAR(sw->extrapolation()->discount(t), sw->discount(t), 1e-12);
    }
    const Rate far = sw->forwardRate(150.0, 151.0, Continuous).rate();
    EXPECT_NEAR(far, std::log(1.042), 1e-4);

    const DiscountFactor before = sw->discount(30.0);
    sw->set_smithwilson_parameter(0.1, 0.03);
    EXPECT_EQ(sw->smithwilson_alpha(), 0.1);
    EXPECT_EQ(sw->smithwilson_ufr(), 0.03);
    EXPECT_NE(sw->discount(30.0), before);
    EXPECT_NEAR(sw->forwardRate(200.0, 201.0, Continuous).rate(), std::log(1.03), 1e-4);
    // alpha 0 fails and leaves the curve as it was
    EXPECT_EQ(errorOf([&] { sw->set_smithwilson_parameter(0.0, 0.05); }), "alpha must be positive");
    EXPECT_EQ(sw->smithwilson_alpha(), 0.1);

    // the Smith-Wilson operations on another kind
    EXPECT_EQ(errorOf([&] { ff->set_smithwilson_parameter(0.1, 0.03); }),
              "curve's extrapolation trait must be smithwilson");
    EXPECT_EQ(errorOf([&] { ff->smithwilson_alpha(); }),
              "curve's extrapolation trait must be smithwilson");
    EXPECT_EQ(errorOf([&] { ff->smithwilson_ufr(); }),
              "curve's extrapolation trait must be smithwilson");
    // a Smith-Wilson object installed by hand answers the accessors, while
    // the kind chosen at construction still refuses new parameters
    ff->set_extrapolation(ext::make_shared<SmithWilsonExtrapolation>(0.2, 0.05));
    EXPECT_EQ(ff->smithwilson_alpha(), 0.2);
    EXPECT_EQ(ff->smithwilson_ufr(), 0.05);
    EXPECT_EQ(errorOf([&] { ff->set_smithwilson_parameter(0.1, 0.03); }),
              "curve's extrapolation trait must be smithwilson");
}

TEST(YieldCurveExt, EveryInterpolationExtrapolatesSanelyBeyondItsLastTenor) {
    // Rising and falling curves whose last node jumps for the flat kinds:
    // a forward-flat curve takes its last value only at the last tenor.
    struct Shape {
        const char* name;
        std::vector<Real> rates;
    };
    const std::vector<std::string> nodes = {"1Y", "2Y", "5Y", "10Y"};
    const std::vector<Real> years = {1.0, 2.0, 5.0, 10.0};
    const Shape shapes[] = {{"rising", {0.02, 0.023, 0.028, 0.032}},
                            {"falling", {0.04, 0.035, 0.030, 0.028}}};
    const Extrapolator1D::Type extrapolations[] = {
        Extrapolator1D::FlatForward, Extrapolator1D::FlatSpot, Extrapolator1D::SmithWilson};
    // A forward-flat curve takes its last value only at its last tenor; there
    // the inner curve, QuantLib's InterpolatedZeroCurve, is the oracle: it
    // extrapolates flat forward itself, from its last node, with its
    // interpolation's own instantaneous forward there.
    auto expectMatchesInnerCurve = [](const YieldCurveExt& c, const std::string& what) {
        const Time tL = c.lastTenorTime();
        for (Time t : {tL + 1e-4, tL + 0.5, 30.0, 120.0})
            EXPECT_NEAR(c.discount(t) / c.innerCurve()->discount(t), 1.0, 1e-12)
                << what << " t=" << t;
    };
    // Every other kind is continuous at its last tenor and keeps what it
    // extrapolated before: flat forward from D(tL) at QuantLib's forward
    // rate at tL (a symmetric difference of the inner curve).
    auto expectFlatForwardFromLastTenor = [](const YieldCurveExt& c, const std::string& what) {
        const Time tL = c.lastTenorTime();
        const Rate f = c.innerCurve()->forwardRate(tL, tL, Continuous).rate();
        for (Time t : {tL + 1e-4, tL + 0.5, 30.0, 120.0})
            EXPECT_NEAR(c.discount(t) / (c.discount(tL) * std::exp(-f * (t - tL))), 1.0, 1e-10)
                << what << " t=" << t;
    };

    for (const Shape& s : shapes) {
        for (bool discountFactors : {false, true}) {
            std::vector<Real> dfs;
            for (Size i = 0; i < years.size(); ++i)
                dfs.push_back(std::exp(-s.rates[i] * years[i]));
            for (int k = Interpolator1D::BackwardFlat; k <= Interpolator1D::MonotonicLogParabolic; ++k) {
                const auto kind = static_cast<Interpolator1D::Type>(k);
                for (Extrapolator1D::Type e : extrapolations) {
                    std::ostringstream label;
                    label << s.name << (discountFactors ? " discount factors " : " zero rates ")
                          << kind << " / " << e;
                    ext::shared_ptr<YieldCurveExt> c;
                    if (discountFactors)
                        c = ext::make_shared<DiscountFactorCurveExt>(ref, nodes, dfs, kind, e, "KTB");
                    else
                        c = ext::make_shared<ZeroYieldCurveExt>(ref, nodes, s.rates, kind, e,
                                                                NullCalendar(), Actual365Fixed(),
                                                                Unadjusted, Continuous);
                    const Time tL = c->lastTenorTime();
                    DiscountFactor previous = c->discount(tL);
                    for (Time t : {tL + 1e-4, tL + 0.01, tL + 0.5, 15.0, 30.0, 60.0, 120.0}) {
                        DiscountFactor d = Null<Real>();
                        Rate z = Null<Rate>(), f = Null<Rate>();
                        EXPECT_EQ(errorOf([&] {
                                      d = c->discount(t);
                                      z = c->zeroRate(t, Continuous).rate();
                                      f = c->forwardRate(t, t + 0.25, Continuous).rate();
                                  }),
                                  "<no error>")
                            << label.str() << " t=" << t;
                        EXPECT_GT(d, 0.0) << label.str() << " t=" << t;
                        EXPECT_LE(d, previous) << label.str() << " t=" << t;
                        previous = d;
                        EXPECT_TRUE(std::isfinite(z)) << label.str() << " t=" << t;
                        EXPECT_TRUE(std::isfinite(f)) << label.str() << " t=" << t;
                    }
                    switch (e) {
                      case Extrapolator1D::FlatForward: {
                          const auto expectFit = kind == Interpolator1D::ForwardFlat
                                                     ? expectMatchesInnerCurve
                                                     : expectFlatForwardFromLastTenor;
                          expectFit(*c, label.str());
                          // new values and a new object are fitted the same way
                          std::vector<Real> shifted(c->data());
                          for (Real& v : shifted)
                              v = discountFactors ? v * 0.99 : v + 0.001;
                          c->set_data(shifted);
                          expectFit(*c, label.str() + " after set_data");
                          c->set_extrapolation(ext::make_shared<FlatForwardExtrapolation>());
                          expectFit(*c, label.str() + " after set_extrapolation");
                          break;
                      }
                      case Extrapolator1D::FlatSpot: {
                          const Rate zL = c->zeroRate(tL, Continuous).rate();
                          for (Time t : {tL + 1e-4, 30.0, 120.0})
                              EXPECT_NEAR(c->discount(t) / std::exp(-zL * t), 1.0, 1e-12)
                                  << label.str() << " t=" << t;
                          break;
                      }
                      default:
                        break;
                    }
                }
            }
        }
    }
}

// A discount factor that is not positive is refused, whichever part of the
// curve computes it, naming the time, the value and that part; the curve hands
// out every other one bit for bit as that part computes it. Smith-Wilson's own
// arithmetic turns a curve far above its ufr negative: zero rates 2, 5, 10 and
// 15 % at 1, 5, 10 and 20 years, with alpha 0.14 and ufr 4.2 %, after 30.14
// years. The other parts reach zero only by underflow.
TEST(YieldCurveExt, RefusesADiscountFactorThatIsNotPositive) {
    const Date march(15, March, 2024);
    auto curve = [&](std::vector<Real> rates, Extrapolator1D::Type e) {
        return ext::make_shared<ZeroYieldCurveExt>(
            march, std::vector<std::string>{"1Y", "5Y", "10Y", "20Y"}, std::move(rates),
            Interpolator1D::Linear, e, NullCalendar(), Actual365Fixed(), Unadjusted, Continuous);
    };
    const std::vector<Real> steep = {0.02, 0.05, 0.10, 0.15};
    struct Case {
        ext::shared_ptr<YieldCurveExt> curve;
        Time t;
        const char* refusal;  // nullptr: the discount factor is positive
    };
    const Case cases[] = {
        {curve(steep, Extrapolator1D::SmithWilson), 25.0, nullptr},
        {curve(steep, Extrapolator1D::SmithWilson), 30.14, nullptr},
        {curve(steep, Extrapolator1D::SmithWilson), 40.0,
         "non-positive discount factor -0.0052202 at time 40 from the Smith-Wilson "
         "extrapolation (alpha 0.14, ufr 0.042)"},
        {curve(steep, Extrapolator1D::SmithWilson), 1.0e6,
         "non-positive discount factor 0 at time 1e+06 from the Smith-Wilson "
         "extrapolation (alpha 0.14, ufr 0.042)"},
        {curve(steep, Extrapolator1D::FlatForward), 100.0, nullptr},
        {curve(steep, Extrapolator1D::FlatForward), 1.0e6,
         "non-positive discount factor 0 at time 1e+06 from the flat-forward extrapolation"},
        {curve(steep, Extrapolator1D::FlatSpot), 1.0e6,
         "non-positive discount factor 0 at time 1e+06 from the flat-spot extrapolation"},
        {curve({0.02, 0.05, 80.0, 0.15}, Extrapolator1D::FlatForward), 5.0, nullptr},
        {curve({0.02, 0.05, 80.0, 0.15}, Extrapolator1D::FlatForward), 10.0,
         "non-positive discount factor 0 at time 10 from the interpolation between the tenors"},
    };
    for (const Case& c : cases) {
        if (!c.refusal) {
            const DiscountFactor expected = c.t <= c.curve->lastTenorTime()
                                                ? c.curve->innerCurve()->discount(c.t)
                                                : c.curve->extrapolation()->discount(c.t);
            EXPECT_EQ(c.curve->discount(c.t), expected) << "t = " << c.t;
            EXPECT_TRUE(std::isfinite(c.curve->zeroRate(c.t, Continuous).rate())) << c.t;
            continue;
        }
        // every read from it: the discount factor and the rates up to it
        const std::function<void()> reads[] = {
            [&] { c.curve->discount(c.t); },
            [&] { c.curve->zeroRate(c.t, Continuous); },
            [&] { c.curve->forwardRate(0.5, c.t, Continuous); },
        };
        for (const auto& read : reads)
            EXPECT_EQ(errorOf(read), c.refusal) << "t = " << c.t;
        // the reads before go on as before
        EXPECT_GT(c.curve->discount(0.5), 0.0);
    }
}

TEST(YieldCurveExt, SharedExtrapolationFollowsItsLastCurve) {
    auto a = zeroCurve();
    auto b = ext::make_shared<ZeroYieldCurveExt>(ref, std::vector<std::string>{"1Y", "20Y"},
                                                 std::vector<Real>{0.01, 0.06}, Interpolator1D::Linear,
                                                 Extrapolator1D::FlatForward, NullCalendar(),
                                                 Actual365Fixed(), Unadjusted, Continuous);
    auto e = ext::make_shared<FlatSpotExtrapolation>();
    a->set_extrapolation(e);
    EXPECT_NEAR(e->zeroYield(50.0), 0.040, 1e-12);
    const DiscountFactor aBefore = a->discount(30.0);
    b->set_extrapolation(e);  // one object, refitted to b
    EXPECT_NEAR(e->zeroYield(50.0), 0.06, 1e-12);
    EXPECT_NE(a->discount(30.0), aBefore);
    EXPECT_NEAR(a->discount(30.0), std::exp(-0.06 * 30.0), 1e-12);
}

TEST(YieldCurveExt, DiscountCurveReproducesItsDiscountFactors) {
    // KTB compounds annually; the discount factors must come back all the same
    const std::vector<std::string> t = {"1Y", "2Y", "5Y"};
    const std::vector<Real> dfs = {0.95, 0.90, 0.78};
    DiscountFactorCurveExt c(ref, t, dfs, Interpolator1D::Linear, Extrapolator1D::FlatForward, "KTB");
    EXPECT_EQ(c.curveType(), YieldCurveExt::Discount);
    EXPECT_EQ(c.compounding(), Compounded);
    EXPECT_EQ(c.familyName(), "KTB");
    for (Size i = 0; i < t.size(); ++i) {
        const Date d = c.dateFromPeriod(c.periods()[i + 1]);
        EXPECT_NEAR(c.discount(d), dfs[i], 1e-14) << t[i];
    }
    // the short end is flat at the first node's zero rate, not at 95 %
    const Rate z1 = c.zeroRate(c.dateFromPeriod(1 * Years), c.dayCounter(), Continuous).rate();
    EXPECT_NEAR(c.zeroRate(ref + 30, c.dayCounter(), Continuous).rate(), z1, 1e-12);

    EXPECT_EQ(errorOf([&] {
                  DiscountFactorCurveExt(ref, {"1Y", "2Y"}, {0.95, 0.0}, Interpolator1D::Linear,
                                         Extrapolator1D::FlatForward, "KTB");
              }),
              "discount factor must be positive: 0 at node 2");
}

TEST(YieldCurveExt, PricesQuantLibInstrumentsLikeZeroCurve) {
    SavedSettings save;
    Settings::instance().evaluationDate() = ref;
    auto ours = zeroCurve(Interpolator1D::MonotonicCubicNaturalSpline);
    typedef CubicInterpolation CI;
    auto oracle = qlZeroCurve(Cubic(CI::Spline, true, CI::SecondDerivative, 0, CI::SecondDerivative, 0));
    Schedule schedule(ref, ref + 7 * Years, 6 * Months, SouthKorea(SouthKorea::KRX), ModifiedFollowing,
                      ModifiedFollowing, DateGeneration::Backward, false);
    FixedRateBond bond(0, 100.0, schedule, {0.035}, Actual365Fixed());
    bond.setPricingEngine(ext::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(ours)));
    const Real ourPrice = bond.cleanPrice();
    bond.setPricingEngine(ext::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(oracle)));
    EXPECT_NEAR(ourPrice, bond.cleanPrice(), 1e-10);
}

TEST(YieldCurveExt, ChangesNotifyObservers) {
    auto c = zeroCurve(Interpolator1D::Linear, Extrapolator1D::SmithWilson);
    Flag f;
    f.registerWith(c);
    c->set_smithwilson_parameter(0.2, 0.05);
    EXPECT_TRUE(f.up);

    f.up = false;
    std::vector<Real> shifted(c->data());
    for (Real& r : shifted)
        r += 0.01;
    c->set_data(shifted);
    EXPECT_TRUE(f.up);
    EXPECT_EQ(c->data(), shifted);
    // the new values are served, and the extrapolation is refitted to them
    const Time tL = c->lastTenorTime();
    EXPECT_NEAR(c->zeroRate(tL, Continuous).rate(), 0.05, 1e-12);
    EXPECT_NEAR(c->discount(tL + 1e-9), c->discount(tL), 1e-10);
    EXPECT_EQ(errorOf([&] { c->set_data({0.01}); }), "data size is not same");
}

// A Smith-Wilson fit the curve cannot make, for new parameters or new
// values, is refused and leaves the curve as it was: its values, parameters,
// discount factors on both sides of the last tenor, and no notification.
TEST(YieldCurveExt, ARefusedSmithWilsonFitLeavesTheCurveAsItWas) {
    const Date march(15, March, 2024);
    std::vector<std::string> tenors;
    std::vector<Real> rates;
    for (int k = 1; k <= 30; ++k) {
        tenors.push_back(std::to_string(k) + "Y");
        rates.push_back(0.01 + 0.03 * (k - 1) / 29.0);
    }
    const std::string opening = "the Smith-Wilson fit with alpha ";
    struct Case {
        std::function<void(YieldCurveExt&)> change;
        std::string text;
    };
    const Case cases[] = {
        {[](YieldCurveExt& c) { c.set_smithwilson_parameter(1e-20, 0.042); },
         opening + "1e-20 and ufr 0.042 cannot be made in double precision: its Wilson matrix "
                   "is not positive definite: times 0 and 1 (1 and 2, 1 apart) lie too close "
                   "together for its alpha"},
        {[](YieldCurveExt& c) { c.set_smithwilson_parameter(0.14, -0.99); },
         opening + "0.14 and ufr -0.99 cannot be made in double precision: its discount "
                   "factors beyond the last time could be off by more than 1e-08 "
                   "(its ufr lies too far below the curve's rates: P (1 + ufr)^t at the last "
                   "time is 2.75523e-61)"},
        // an alpha of 1.5e-5 fits the straight curve, not one that zigzags
        // (both hold from 8e-6 to 3e-5, where long double is wider than
        // double and where it is not)
        {[](YieldCurveExt& c) {
             std::vector<Real> zigzag(c.data());
             for (Size i = 1; i < zigzag.size(); i += 2)
                 zigzag[i] += 0.01;
             c.set_data(zigzag);
         },
         opening + "1.5e-05 and ufr 0.042 cannot be made in double precision: its discount "
                   "factors beyond the last time could be off by more than 1e-08 "
                   "(its times lie too close together for its alpha)"},
    };
    for (const Case& k : cases) {
        ZeroYieldCurveExt c(march, tenors, rates, Interpolator1D::Linear,
                            Extrapolator1D::SmithWilson, NullCalendar(), Actual365Fixed(),
                            Unadjusted, Continuous);
        c.set_smithwilson_parameter(1.5e-5, 0.042);
        const std::vector<Real> values = c.data();
        const Time tL = c.lastTenorTime();
        const Time probes[] = {0.5, 15.0, tL, tL + 0.5, tL + 20.0};
        std::vector<DiscountFactor> before;
        for (Time t : probes)
            before.push_back(c.discount(t));
        Flag f;
        f.registerWith(ext::shared_ptr<Observable>(&c, [](Observable*) {}));
        EXPECT_EQ(errorOf([&] { k.change(c); }), k.text);
        EXPECT_FALSE(f.up) << k.text;
        EXPECT_EQ(c.data(), values) << k.text;
        EXPECT_EQ(c.smithwilson_alpha(), 1.5e-5) << k.text;
        EXPECT_EQ(c.smithwilson_ufr(), 0.042) << k.text;
        for (Size i = 0; i < before.size(); ++i)
            EXPECT_EQ(c.discount(probes[i]), before[i]) << k.text << ", t = " << probes[i];
    }
}

TEST(YieldCurveExt, JsonDescription) {
    ZeroYieldCurveExt c(ref, std::vector<std::string>{"3M", "1Y"}, std::vector<Real>{0.02, 0.025},
                        Interpolator1D::Linear, Extrapolator1D::FlatForward, "IRSKRW_KRCCP");
    const Json::Value j = c.json();
    EXPECT_EQ(j["family"].asString(), "IRSKRW_KRCCP");
    EXPECT_EQ(j["interpolation"].asInt(), 3);
    ASSERT_EQ(j["values"].size(), 3u);
    EXPECT_EQ(j["values"][0]["tenor"].asString(), "0D");
    EXPECT_EQ(j["values"][2]["tenor"].asString(), "1Y");
    EXPECT_EQ(j["values"][2]["rate"].asDouble(), 0.025);
    EXPECT_EQ(j["ref_date_serial"].asInt64(), ref.serialNumber());
    EXPECT_EQ(j["daycounter"].asString(), "Actual/365 (Fixed)");
    EXPECT_EQ(j["calendar"].asString(), "South-Korea exchange");
    EXPECT_EQ(j["businessdayconvention"].asString(), "Modified Following");

    c.initialize();
    EXPECT_EQ(c.familyName(), "DEFAULT");
    EXPECT_EQ(c.interpolator1DType(), Interpolator1D::Linear);
}

// ---- failures ----

TEST(YieldCurveExt, ConstructionFailures) {
    const auto explicitCurve = [](std::vector<std::string> t, std::vector<Real> r,
                                  Interpolator1D::Type i, Extrapolator1D::Type e) {
        return [=] {
            ZeroYieldCurveExt(ref, t, r, i, e, NullCalendar(), Actual365Fixed(), ModifiedFollowing,
                              Continuous);
        };
    };
    const auto I = Interpolator1D::Linear;
    const auto E = Extrapolator1D::FlatForward;

    testing::internal::CaptureStdout();
    const std::string sizeErr = errorOf(explicitCurve({"1M", "1Y", "2Y"}, {0.01, 0.02}, I, E));
    const std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sizeErr, "periods size is not same data size");
    EXPECT_EQ(dump,
              "YieldCurveExt input - dump \n"
              "curveType : 0\n"
              "ref_date : January 15th, 2024\n"
              "periods_ : 0\n"
              "data_ : 2, 0.01, 0.02\n"
              "interpolator1DType : Linear\n"
              "extrapolator1DType : FlatForward\n"
              "calendar : Null\n"
              "dayCounter : Actual/365 (Fixed)\n"
              "bdc : Modified Following\n"
              "compounding : 2\n"
              "YieldCurveExt message : periods size is not same data size\n"
              "\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(errorOf(explicitCurve({}, {}, I, E)), "periods is empty");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("YieldCurveExt message : periods is empty"));

    // an out-of-range kind: the dump stops where printing it fails
    testing::internal::CaptureStdout();
    EXPECT_EQ(errorOf(explicitCurve({"1Y", "2Y"}, {0.01, 0.02}, Interpolator1D::Type(17), E)),
              "unknown Interpolator1D (17)");
    const std::string cut = testing::internal::GetCapturedStdout();
    EXPECT_THAT(cut, testing::EndsWith("interpolator1DType : "));
    EXPECT_THAT(cut, HasSubstr("periods_ : 3, 0D, 1Y, 2Y\n"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(errorOf(explicitCurve({"1Y", "2Y"}, {0.01, 0.02}, I, Extrapolator1D::Type(0))),
              "unknown Extrapolator1D (0)");
    // a log kind refuses a zero rate with QuantLib's message
    EXPECT_THAT(errorOf(explicitCurve({"1Y", "2Y"}, {0.0, 0.02}, Interpolator1D::LogLinear, E)),
                HasSubstr("invalid value (0) at index 0"));
    testing::internal::GetCapturedStdout();

    // family forms write nothing
    testing::internal::CaptureStdout();
    EXPECT_THAT(errorOf([] {
                    ZeroYieldCurveExt(ref, std::vector<std::string>{"1Y"}, std::vector<Real>{0.01},
                                      Interpolator1D::Linear, Extrapolator1D::FlatForward, "KRW");
                }),
                StartsWith("unknown familyname :KRW"));
    // the extrapolation kind is checked before the curve type, the curve
    // type before the interpolation kind
    EXPECT_EQ(errorOf([] {
                  BootstrapYieldCurveExt(ref, {"1Y", "2Y"}, {0.03, 0.04}, {}, Interpolator1D::Type(17),
                                         Extrapolator1D::Type(0), "KTB");
              }),
              "unknown Extrapolator1D (0)");
    EXPECT_EQ(errorOf([] {
                  BootstrapYieldCurveExt(ref, {"1Y", "2Y"}, {0.03, 0.04}, {}, Interpolator1D::Type(17),
                                         Extrapolator1D::FlatForward, "KTB");
              }),
              "zero or discount only (swap) : 3, data[0] : 0.03");
    EXPECT_EQ(errorOf([] {
                  YieldCurveExt(ref, YieldCurveExt::Forward, std::vector<std::string>{"1Y"},
                                std::vector<Real>{0.03}, Interpolator1D::Linear,
                                Extrapolator1D::FlatForward, "KTB");
              }),
              "zero or discount only (forward) : 1, data[0] : 0.03");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // the static builder's texts
    auto z = zeroCurve();
    struct TypeView : YieldCurveExt {
        TypeView(const YieldCurveExt& c, CurveType t) : YieldCurveExt(c) { curveType_ = t; data_[0] = 0.03; }
    };
    EXPECT_EQ(errorOf([&] { YieldCurveExt::build_yield_curve(TypeView(*z, YieldCurveExt::Swap)); }),
              "zero or discount only(swap) : 3, data[0] : 0.03");
    EXPECT_EQ(errorOf([&] { YieldCurveExt::build_yield_curve(TypeView(*z, YieldCurveExt::Forward)); }),
              "zero or discount only(forward) : 1, data[0] : 0.03");
    EXPECT_EQ(errorOf([&] { z->last_period(); }), "<no error>");
}

TEST(YieldCurveExt, InnerCurveKinds) {
    // Kruger cubic (9) is not monotonic, Kruger log-cubic (10) is
    const std::vector<std::string> t = {"1Y", "2Y", "3Y", "4Y"};
    const std::vector<Real> r = {0.01, 0.05, 0.051, 0.09};
    auto make = [&](Interpolator1D::Type k) {
        return ext::make_shared<ZeroYieldCurveExt>(ref, t, r, k, Extrapolator1D::FlatForward, NullCalendar(),
                                                   Actual365Fixed(), Unadjusted, Continuous);
    };
    auto nonMonotonic = [](const ext::shared_ptr<YieldCurveExt>& c) {
        Rate prev = c->zeroRate(1.0, Continuous).rate();
        for (Time s = 1.01; s <= 4.0; s += 0.01) {
            const Rate z = c->zeroRate(s, Continuous).rate();
            if (z < prev - 1e-12)
                return true;
            prev = z;
        }
        return false;
    };
    EXPECT_TRUE(nonMonotonic(make(Interpolator1D::KrugerCubic)) ||
                nonMonotonic(make(Interpolator1D::CubicNaturalSpline)));
    EXPECT_FALSE(nonMonotonic(make(Interpolator1D::KrugerlogCubic)));
    EXPECT_FALSE(nonMonotonic(make(Interpolator1D::MonotonicCubicNaturalSpline)));
}

TEST(YieldCurveExt, FlatCurve) {
    FlatYieldCurveExt c(ref, 0.03, NullCalendar(), Actual365Fixed(), ModifiedFollowing, Continuous);
    EXPECT_EQ(c.periods(), (std::vector<Period>{1 * Days, 150 * Years}));
    EXPECT_EQ(c.data(), (std::vector<Real>{0.03, 0.03}));
    for (Time t : {0.0, 1.0, 149.0, 151.0, 190.0})
        EXPECT_NEAR(c.discount(t), std::exp(-0.03 * t), 1e-12) << t;
    // the 150-year node must stay inside the date range
    EXPECT_THAT(errorOf([] {
                    FlatYieldCurveExt(Date(1, January, 2060), 0.03, NullCalendar(), Actual365Fixed(),
                                      ModifiedFollowing, Continuous);
                }),
                HasSubstr("out of"));
}

TEST(YieldCurveExt, MovingTheReferenceDateRebuildsTheCurve) {
    auto c = zeroCurve();
    Flag f;
    f.registerWith(c);
    const Date later(15, February, 2024);
    c->set_refdate(later);
    EXPECT_TRUE(f.up);
    EXPECT_EQ(c->referenceDate(), later);
    EXPECT_EQ(c->dateFromPeriod(1 * Years), SouthKorea(SouthKorea::KRX).advance(later, 1 * Years, ModifiedFollowing));
    ZeroYieldCurveExt fresh(later, tenors, rates, Interpolator1D::Linear, Extrapolator1D::FlatForward,
                            SouthKorea(SouthKorea::KRX), Actual365Fixed(), ModifiedFollowing, Continuous);
    for (Time t : {0.5, 3.0, 9.9, 20.0})
        EXPECT_EQ(c->discount(t), fresh.discount(t));
    EXPECT_EQ(c->json()["ref_date_serial"].asInt64(), later.serialNumber());
}
