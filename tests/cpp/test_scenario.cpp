// Scenario paths, the generator factory's checks, and generation end to end
// (archive read back, moment matching, martingale of the discount factor).
#include "archive_fixture.hpp"
#include <unistd.h>
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/arithmeticcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/mathexprcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/calibrator/modelcalibrator.hpp>
#include <esg/evolver/evolver.hpp>
#include <esg/evolver/scenariopath.hpp>
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/factories/esg_class_factory/evolverfactory.hpp>
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/models/shortrate/bk1factormodel.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/processvalue/valueclaim.hpp>
#include <esg/utilities/callerlock.hpp>
#include <esg/utilities/interruption.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ql/math/matrix.hpp>
#include <ql/settings.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/math/optimization/levenbergmarquardt.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

using namespace QuantLib;
using namespace archive_test;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

    const Date today = test_support::today();

    ext::shared_ptr<YieldTermStructure> curve() {
        return test_support::zeroCurve({{0.0, 0.020}, {1.0, 0.022}, {2.0, 0.025}, {5.0, 0.030},
                                        {10.0, 0.033}, {60.0, 0.035}});
    }

    ext::shared_ptr<ProcessModel> hw(const std::string& name, Real sigma = 0.01) {
        return test_support::hullWhite(curve(), 0.1, sigma, name);
    }

    //! `steps` equal steps of `months` months from today, dated on NullCalendar
    TimeGridExt grid(Size steps, Integer months = 1) {
        return test_support::datedGrid(today, steps, Period(months, Months),
                                       ActualActual(ActualActual::ISDA));
    }

    ext::shared_ptr<IRsgWrapper> rsg(long n, long dim, long skip = 0, long seed = 7) {
        return RsgFactory::rsg(n, dim, seed, skip, false, "pseudo", "mersennetwister",
                               "invnormal");
    }

    Matrix identity(Size n) {
        Matrix m(n, n, 0.0);
        for (Size i = 0; i < n; ++i)
            m[i][i] = 1.0;
        return m;
    }

    // runs inside a scratch directory: moment-matched runs park their first
    // pass in the working directory
    struct Fixture : ::testing::Test {
        test_support::EvaluationDateGuard evaluationDate{today};
        ScratchDir dir;
        char cwd[4096];
        void SetUp() override {
            ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
            ASSERT_EQ(::chdir(dir.path.c_str()), 0);
        }
        void TearDown() override { ASSERT_EQ(::chdir(cwd), 0); }
    };
}

// ---------- scenario path and interpolation helper ----------

TEST(ScenarioPath, InterpolationHelperEdgeCases) {
    TimeGridExt g = grid(4, 3);  // quarterly
    const DayCounter dc = ActualActual(ActualActual::ISDA);
    LinearInterpolationHelper empty;
    EXPECT_EQ(empty.date, Date());
    EXPECT_EQ(empty.lowerWeight + empty.upperWeight, 0.0);

    LinearInterpolationHelper atRef(today, g, dc);
    EXPECT_EQ(atRef.time, 0.0);
    EXPECT_EQ(atRef.lowerIndex, 0u);
    EXPECT_EQ(atRef.upperIndex, 0u);
    EXPECT_EQ(atRef.lowerWeight, 1.0);

    LinearInterpolationHelper onPoint(g.dates()[2], g, dc);
    EXPECT_EQ(onPoint.lowerIndex, 1u);
    EXPECT_EQ(onPoint.upperIndex, 2u);
    EXPECT_DOUBLE_EQ(onPoint.lowerWeight, 0.0);
    EXPECT_DOUBLE_EQ(onPoint.upperWeight, 1.0);
    EXPECT_EQ(onPoint.dateIndex, 2u);
    EXPECT_EQ(onPoint.reachedIndex, 2u);
    LinearInterpolationHelper between(g.dates()[2] - 1, g, dc);
    EXPECT_EQ(between.reachedIndex, 1u);

    LinearInterpolationHelper beyond(g.dates().back() + 30, g, dc);
    EXPECT_EQ(beyond.lowerIndex, 4u);
    EXPECT_EQ(beyond.upperIndex, 4u);
    EXPECT_EQ(beyond.lowerWeight, 1.0);
    EXPECT_EQ(beyond.upperWeight, 0.0);
    EXPECT_EQ(beyond.reachedIndex, 4u);

    EXPECT_THROW(LinearInterpolationHelper(today, TimeGridExt(1.0, 4), dc), std::out_of_range);
}

TEST(ScenarioPath, CurrentPoint) {
    std::vector<Time> times = {0.0, 1.0, 2.0, 3.0};
    std::vector<Date> dates = {today, today + 365, today + 730, today + 1095};
    TimeGridExt g(times.begin(), times.end(), dates);
    std::vector<boost::shared_array<double>> rows;
    for (int a = 0; a < 2; ++a) {
        boost::shared_array<double> r(new double[4]);
        for (int t = 0; t < 4; ++t)
            r[t] = 10.0 * a + t * t;
        rows.push_back(r);
    }
    ScenarioPath p(3, 2, rows, g);
    EXPECT_EQ(p.current_underlyings[0], 0.0);  // zero before any set
    ScenarioPath copy = p;

    p.set_current_underlyings(Size(2));
    EXPECT_EQ(copy.current_underlyings[1], 14.0);  // copies share the current point
    EXPECT_EQ(p.current_time, 2.0);

    // halfway: the average; the lower point's index is stored with the time
    // read at, as a date between points stores its own time
    p.set_current_underlyings(1.5, 0);
    EXPECT_DOUBLE_EQ(p.current_underlyings[0], 2.5);
    EXPECT_EQ(p.current_t_pos, 1u);
    EXPECT_EQ(p.current_time, 1.5);
    p.set_current_underlyings(2.0, -1);  // exactly on point 2: mode -1 gives point 1
    EXPECT_EQ(p.current_underlyings[0], 1.0);
    p.set_current_underlyings(2.0, 1);
    EXPECT_EQ(p.current_underlyings[0], 4.0);
    p.set_current_underlyings(1.4, 7);  // nearest
    EXPECT_EQ(p.current_underlyings[0], 1.0);
    p.set_current_underlyings(1.5, 7);  // tie goes to the lower point
    EXPECT_EQ(p.current_underlyings[0], 1.0);

    // beyond the grid: out_of_range, and the current point is unchanged
    p.set_current_underlyings(Size(3));
    EXPECT_THROW(p.set_current_underlyings(3.5, 0), std::out_of_range);
    EXPECT_EQ(p.current_t_pos, 3u);
    EXPECT_EQ(p.current_underlyings[0], 9.0);

    // point 2's date lies a little before its time: the values are
    // interpolated, the index is point 2's (the date has reached it)
    LinearInterpolationHelper h(today + 730, g, ActualActual(ActualActual::ISDA));
    EXPECT_EQ(h.lowerIndex, 1u);
    EXPECT_EQ(h.reachedIndex, 2u);
    p.set_current_underlyings_interp(h);
    EXPECT_EQ(p.current_t_pos, 2u);
    EXPECT_EQ(p.current_date, today + 730);
    EXPECT_NEAR(p.current_underlyings[1], 10.0 + 4.0, 0.05);
    p.set_current_underlyings_interp(0, 0.25, 2, 0.75);
    EXPECT_DOUBLE_EQ(p.current_underlyings[0], 3.0);

    // an infinity on a point is read as it is, by date, by time and by
    // weights, where a weight of 0 times it would make NaN; between two
    // points it weighs in
    rows[0][1] = std::numeric_limits<double>::infinity();
    rows[1][1] = -std::numeric_limits<double>::infinity();
    const LinearInterpolationHelper onOne(today + 365, g, Actual365Fixed());
    ASSERT_EQ(onOne.upperWeight, 1.0);
    p.set_current_underlyings_interp(onOne);
    EXPECT_EQ(p.current_underlyings[0], rows[0][1]);
    EXPECT_EQ(p.current_underlyings[1], rows[1][1]);
    for (Time t : {1.0, 2.0}) {
        p.set_current_underlyings(t, 0);
        EXPECT_EQ(p.current_underlyings[0], rows[0][Size(t)]) << t;
        EXPECT_EQ(p.current_underlyings[1], rows[1][Size(t)]) << t;
    }
    p.set_current_underlyings_interp(1, 1.0, 2, 0.0);
    EXPECT_EQ(p.current_underlyings[0], rows[0][1]);
    p.set_current_underlyings_interp(0, 0.0, 1, 1.0);
    EXPECT_EQ(p.current_underlyings[1], rows[1][1]);
    p.set_current_underlyings(0.5, 0);
    EXPECT_EQ(p.current_underlyings[0], rows[0][1]);
}

TEST(ScenarioPath, APointOnAGridDateHasObservedThatDate) {
    // a date or a time on grid point k: index k and k's date, the values of k
    // (a window cut at the current index then includes k); between points the
    // lower index, the helper's date and no date for a time
    TimeGridExt g = grid(4, 3);
    std::vector<boost::shared_array<double>> rows(1);
    rows[0].reset(new double[g.size()]);
    for (Size t = 0; t < g.size(); ++t)
        rows[0][t] = 1.0 + t;
    ScenarioPath p(0, 1, rows, g);
    const DayCounter dc = ActualActual(ActualActual::ISDA);
    for (Size k = 1; k < g.size(); ++k) {
        p.set_current_underlyings_interp(LinearInterpolationHelper(g.dates()[k], g, dc));
        EXPECT_EQ(p.current_t_pos, k);
        EXPECT_EQ(p.current_date, g.dates()[k]);
        EXPECT_EQ(p.current_underlyings[0], rows[0][k]);
        p.set_current_underlyings(g[k], 0);
        EXPECT_EQ(p.current_t_pos, k);
        EXPECT_EQ(p.current_time, g[k]);
        EXPECT_EQ(p.current_date, g.dates()[k]);
        p.set_current_underlyings(k);
        EXPECT_EQ(p.current_date, g.dates()[k]);
        const Date between = g.dates()[k] - 10;
        p.set_current_underlyings_interp(LinearInterpolationHelper(between, g, dc));
        EXPECT_EQ(p.current_t_pos, k - 1);
        EXPECT_EQ(p.current_date, between);
        p.set_current_underlyings(0.5 * (g[k - 1] + g[k]), 0);
        EXPECT_EQ(p.current_t_pos, k - 1);
        EXPECT_EQ(p.current_date, Date());
    }
}

// ---------- factory ----------

TEST_F(Fixture, FactoryChecksInOrder) {
    TimeGridExt g = grid(10);
    const std::string file = dir.file("s.npz");
    auto gen2 = [&](std::vector<ext::shared_ptr<ProcessModel>> models,
                    std::vector<ext::shared_ptr<ProcessValue>> calcs, Size dim) {
        return EvolverFactory::scenario_generator2(models, calcs, identity(models.size()), g,
                                                   rsg(20, long(dim)), file, false);
    };
    EXPECT_EQ(errorOf([&] { gen2({hw("IR1"), hw(" ir1 ")}, {}, 20); }),
              "name duplicated :  ir1  use setName method for name change");
    auto m = hw("hw");
    EXPECT_EQ(errorOf([&] {
                  gen2({m}, {ext::make_shared<DiscountFactorCalc>("HW", m)}, 10);
              }),
              "name duplicated : HW use setName method for name change");
    EXPECT_EQ(errorOf([&] { gen2({m}, {hw("notacalc")}, 10); }),
              "additional calc type conv error : notacalc");
    auto other = hw(" Other ");
    EXPECT_EQ(errorOf([&] {
                  gen2({hw("HW"), hw("GBM")}, {ext::make_shared<DiscountFactorCalc>("df", other)},
                       20);
              }),
              "source_model(Other) of calc(df) must be contained in models[HW, GBM]");
    // names compare without case and surrounding blanks, but a calculation
    // must read the generator's own model object, not another one of that
    // name: the generation would never move it (a discount factor of 1.0
    // everywhere), also through a calculation over a calculation
    auto own = hw("hw"), blank = hw(" Hw ");
    auto overBlank = ext::make_shared<DiscountFactorCalc>("df", blank);
    const std::string another =
        "source_model(Hw) of calc(df) is another object than models[hw], which has the same name";
    EXPECT_EQ(errorOf([&] { gen2({own}, {overBlank}, 10); }), another);
    EXPECT_EQ(errorOf([&] { gen2({own}, {ext::make_shared<DiscountFactorCalc>("df", hw("hw"))},
                                 10); }),
              "source_model(hw) of calc(df) is another object than models[hw], which has the "
              "same name");
    auto sum = ext::make_shared<AdditionWrapperCalc>(
        ext::make_shared<DiscountFactorCalc>("own df", own), overBlank);
    sum->setName("df");
    EXPECT_EQ(errorOf([&] { gen2({own}, {sum}, 10); }), another);
    EXPECT_NO_THROW(gen2({own}, {ext::make_shared<DiscountFactorCalc>("df", own)}, 10));
    EXPECT_EQ(errorOf([&] { gen2({hw("a"), hw("b")}, {}, 10); }),
              "rsg dimension must be equal to (timegrid size - 1) * total factor_size : 10 != 10*2");
    EXPECT_EQ(errorOf([&] { gen2({}, {}, 10); }), "model is empty");
    EXPECT_THAT(errorOf([&] { gen2({ext::shared_ptr<ProcessModel>()}, {}, 10); }),
                HasSubstr("px != 0"));
    EXPECT_NE(sg_io::file_exist(file), 0);

    // autoGenerate into a missing directory: the generator comes back, the
    // failure is on standard output
    testing::internal::CaptureStdout();
    auto g1 = EvolverFactory::scenario_generator({hw("x")}, identity(1), g, rsg(20, 10), true,
                                                 dir.file("none/s.npz"), false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(g1);
    EXPECT_EQ(out, "no directory exist - " + dir.file("none") + " (" + std::strerror(ENOENT) +
                       ")\n");
}

// ---------- generation ----------

namespace {
    //! how an injected failure ends the call: a failure, or an interruption as Ctrl-C's
    enum class Fault { fails, interrupts };

    void strike(Fault fault, const char* what, int count) {
        if (fault == Fault::interrupts)
            throw Interrupted();
        QL_FAIL(what << " failed on path " << count);
    }

    //! a copy of its input that fails once, on its n-th path (never for 0)
    class FailingCalc : public UnaryWrapperCalc {
      public:
        FailingCalc(const ext::shared_ptr<ProcessValue>& pv, int failAt,
                    Fault fault = Fault::fails)
        : UnaryWrapperCalc("failing", pv), failAt_(failAt), fault_(fault) {}
        std::string type() const override { return "failing"; }
        void calculate_path(const Array& x, const TimeGridExt&, Array& out) const override {
            if (++calls_ == failAt_)
                strike(fault_, "calculation", calls_);
            std::copy(x.begin(), x.begin() + out.size(), out.begin());
        }
        mutable int calls_ = 0;
        int failAt_;
        Fault fault_;
    };

    //! the draws of another source, failing once, on its n-th draw (never for 0)
    class FailingSource : public IRsgWrapper {
      public:
        FailingSource(const ext::shared_ptr<IRsgWrapper>& base, int failAt, Fault fault)
        : IRsgWrapper(base->type(), base->dimension(), base->seed(), base->skip(),
                      base->sampleNum(), base->isMomentMatching(), base->randomTransformType()),
          base_(base), failAt_(failAt), fault_(fault) {}
        void reset() override { base_->reset(); }
        std::vector<Real> nextSequence() const override {
            if (++draws_ == failAt_)
                strike(fault_, "source", draws_);
            return base_->nextSequence();
        }

      private:
        ext::shared_ptr<IRsgWrapper> base_;
        mutable int draws_ = 0;
        int failAt_;
        Fault fault_;
    };
}

TEST_F(Fixture, AFailureMidStreamLeavesTheEarlierArchive) {
    TimeGridExt g = grid(6);
    const std::string file = dir.file("s.npz");
    auto m = hw("hw");
    ASSERT_EQ(EvolverFactory::scenario_generator2({m}, {}, identity(1), g, rsg(20, 6), file,
                                                  false)->generate(), 0);
    const std::vector<char> before = slurp(file);
    // the failure names the calculation and the models it reads before its text
    auto bk = ext::make_shared<BK1F_Model>("Bk", curve(), test_support::constant(0.1),
                                           test_support::constant(0.2));
    struct Case {
        ext::shared_ptr<ProcessModel> model;
        std::function<ext::shared_ptr<ProcessValue>()> calc;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {m, [&] { return ext::make_shared<FailingCalc>(m, 7); },
         "calculation failing on model hw: calculation failed on path 7\n"},
        // a model without the formula the calculation asks for
        {bk, [&] { return ext::make_shared<SpotRateCalc>("Spot 1Y", bk, Period(1, Years),
                                                         Continuous); },
         "calculation Spot 1Y on model Bk: not implemeted\n"},
    };
    for (const Case& c : cases) {
        for (bool mm : {false, true}) {
            // generateQuietly() fails the same way without the print, for a
            // caller that reports the failure itself
            for (bool quiet : {false, true}) {
                auto gen = EvolverFactory::scenario_generator2({c.model}, {c.calc()},
                                                               identity(1), g, rsg(20, 6), file,
                                                               mm);
                testing::internal::CaptureStdout();
                EXPECT_EQ(quiet ? gen->generateQuietly() : gen->generate(), -1);
                EXPECT_EQ(testing::internal::GetCapturedStdout(), quiet ? "" : c.printed);
                EXPECT_EQ(gen->lastError() + "\n", c.printed);
                EXPECT_EQ(slurp(file), before) << mm;
                // nothing else is left in the directory (no partial archive, no pass-1 file)
                EXPECT_EQ(dir.entries().size(), 1u);
            }
        }
    }
}

namespace {
    // the scenarios of a generation that the interrupt check stops: about a
    // second of work here, against the 80 ms the fourth poll needs
    const long manyScenarios = 2000000;

    // an interrupt check that asks to stop on its third call
    int interruptPolls = 0;
    bool stopOnThirdPoll() { return ++interruptPolls >= 3; }
}

TEST_F(Fixture, AnInterruptedGenerationFailsAndLeavesTheEarlierArchive) {
    TimeGridExt g = grid(12);
    const std::string file = dir.file("s.npz");
    auto m = hw("hw");
    ASSERT_EQ(EvolverFactory::scenario_generator2({m}, {}, identity(1), g, rsg(20, 12), file,
                                                  false)->generate(), 0);
    const std::vector<char> before = slurp(file);
    for (bool mm : {false, true}) {
        // enough scenarios for several polls on a machine many times faster
        // than this one (a poll comes every 20 ms; the generation stops at
        // the third, and the scenarios are written as they come, so those
        // it does not reach cost nothing)
        auto gen = EvolverFactory::scenario_generator2({m}, {}, identity(1), g,
                                                       rsg(manyScenarios, 12), file, mm);
        interruptPolls = 0;
        interruption::ScopedCheck check(&stopOnThirdPoll);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gen->generate(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "interrupted\n");
        EXPECT_EQ(gen->lastError(), "interrupted");
        EXPECT_EQ(interruptPolls, 3);
        EXPECT_FALSE(gen->isGenerated);
        EXPECT_EQ(slurp(file), before) << mm;
        EXPECT_EQ(dir.entries().size(), 1u);
        // stopped again without the print
        interruptPolls = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(gen->generateQuietly(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(gen->lastError(), "interrupted");
        EXPECT_EQ(interruptPolls, 3);
        EXPECT_EQ(slurp(file), before) << mm;
        EXPECT_EQ(dir.entries().size(), 1u);
    }
    // without a check nothing stops, and a success clears the failure text
    auto gen = EvolverFactory::scenario_generator2({m}, {}, identity(1), g, rsg(20, 12), file,
                                                   false);
    gen->hashCode = std::string(257, 'h');
    testing::internal::CaptureStdout();
    EXPECT_EQ(gen->generate(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(gen->lastError(), HasSubstr("hashcode"));
    gen->hashCode = "";
    EXPECT_EQ(gen->generate(), 0);
    EXPECT_EQ(gen->lastError(), "");
    // nor does a quiet run print one that succeeds
    testing::internal::CaptureStdout();
    EXPECT_EQ(gen->generateQuietly(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {
    // the caller's lock as the library gives it up and takes it back: counted,
    // with what another thread does once it is free
    int lockReleases = 0, lockRetakes = 0;
    std::function<void()> whileReleased;
    void* releaseLock() {
        ++lockReleases;
        if (whileReleased)
            whileReleased();
        return &lockReleases;
    }
    void retakeLock(void* token) {
        EXPECT_EQ(token, &lockReleases);
        ++lockRetakes;
    }
}

TEST_F(Fixture, AGenerationReadsItsMarketBeforeGivingTheCallersLockUp) {
    // the quote another thread moves as soon as the generation gives the lock
    // up reaches neither the paths, nor the calculations, nor the expected path
    auto quote = ext::make_shared<SimpleQuote>(0.03);
    const auto curve =
        ext::make_shared<FlatForward>(today, Handle<Quote>(quote), Actual365Fixed());
    const TimeGridExt g = grid(12);
    for (bool mm : {false, true}) {
        auto generator = [&](const std::string& file) {
            auto m = test_support::hullWhite(curve, 0.1, 0.01, "hw");
            std::vector<ext::shared_ptr<ProcessValue>> calcs{
                ext::make_shared<DiscountFactorCalc>("df", m),
                ext::make_shared<SpotRateCalc>("spot", m, Period(1, Years), Continuous)};
            return EvolverFactory::scenario_generator2({m}, calcs, identity(1), g,
                                                       rsg(50, 12), dir.file(file), mm);
        };
        quote->setValue(0.03);
        ASSERT_EQ(generator("alone.npz")->generate(), 0);
        auto gen = generator("s.npz");
        lockReleases = lockRetakes = 0;
        whileReleased = [&] { quote->setValue(0.05); };
        {
            const callerlock::ScopedHooks hooks(&releaseLock, &retakeLock);
            EXPECT_EQ(gen->generate(), 0) << gen->lastError();
        }
        whileReleased = nullptr;
        EXPECT_EQ(lockReleases, 1);
        EXPECT_EQ(lockRetakes, 1);
        const std::vector<char> before = slurp(dir.file("alone.npz"));
        EXPECT_EQ(slurp(dir.file("s.npz")), before) << mm;
        // its next generation reads the moved market, as new objects do
        ASSERT_EQ(gen->generate(), 0);
        ASSERT_EQ(generator("alone.npz")->generate(), 0);
        EXPECT_EQ(slurp(dir.file("s.npz")), slurp(dir.file("alone.npz"))) << mm;
        EXPECT_NE(slurp(dir.file("s.npz")), before) << mm;
    }
    // a generation failing after giving the lock up takes it back; a released()
    // nested in another, or without hooks, gives nothing up
    auto gen = EvolverFactory::scenario_generator2({hw("hw")}, {}, identity(1), g,
                                                   rsg(20, 12), dir.file("f.npz"), false);
    gen->hashCode = std::string(257, 'h');
    lockReleases = lockRetakes = 0;
    {
        const callerlock::ScopedHooks hooks(&releaseLock, &retakeLock);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gen->generate(), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(lockReleases, 1);
        EXPECT_EQ(lockRetakes, 1);
        callerlock::released([] { callerlock::released([] { EXPECT_EQ(lockReleases, 2); }); });
        EXPECT_EQ(lockRetakes, 2);
        // a failure takes the lock back before it goes on
        EXPECT_THROW(callerlock::released([] { QL_FAIL("failed"); }), Error);
        EXPECT_EQ(lockReleases, 3);
        EXPECT_EQ(lockRetakes, 3);
    }
    callerlock::released([] {});
    EXPECT_EQ(lockReleases, 3);
}

namespace {
    /*! A model with the values whose per-scenario state a failure could
        leave behind: a discount factor over it, a formula over both (a
        calculation over a calculation), and an injected calculation at a
        given place among them. */
    struct Values {
        ext::shared_ptr<ProcessModel> model = hw("hw");
        ext::shared_ptr<ProcessValue> df = ext::make_shared<DiscountFactorCalc>("df", model);
        ext::shared_ptr<ProcessValue> formula = ext::make_shared<MathExprFunctionWrapperCalc>(
            "f", std::vector<ext::shared_ptr<ProcessValue>>{model, df}, "x1 * x2 + t");
        ext::shared_ptr<ProcessValue> injected;
        Size position = 0;

        ext::shared_ptr<IEvolverBase> generator(const TimeGridExt& g,
                                                const ext::shared_ptr<IRsgWrapper>& source,
                                                const std::string& file, bool mm) const {
            std::vector<ext::shared_ptr<ProcessValue>> calcs = {df, formula};
            if (injected)
                calcs.insert(calcs.begin() + position, injected);
            return EvolverFactory::scenario_generator2({model}, calcs, identity(1), g, source,
                                                       file, mm);
        }
    };

    //! the values of the next `n` scenarios of the in-memory sequence
    std::vector<std::vector<double>> nextScenarios(const IEvolverBase& gen, Size n) {
        std::vector<std::vector<double>> values;
        for (Size s = 0; s < n; ++s) {
            const ScenarioPath path = gen.nextScenarioPath();
            for (const auto& row : path.paths)
                values.emplace_back(row.get(), row.get() + gen.timegridNum);
        }
        return values;
    }

    //! the archive a generation writes into `file`
    std::vector<char> archiveOf(const IEvolverBase& gen, const std::string& file) {
        testing::internal::CaptureStdout();
        const int result = gen.generate();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0) << printed;
        return slurp(file);
    }
}

TEST_F(Fixture, AfterAFailurePartWayTheNextRunGivesWhatNewObjectsGive) {
    const TimeGridExt g = grid(12);
    const long scenarios = 30;
    const std::string file = dir.file("s.npz");
    // where the failure strikes in a scenario: the position of the injected
    // calculation among df and f (the interruption check runs after each
    // calculation), or the source's draw before the models move
    struct Stage {
        const char* where;
        bool inSource;
        Size position;
    };
    const std::vector<Stage> stages = {{"drawing the scenario", true, 0},
                                       {"before the calculations", false, 0},
                                       {"between the calculations", false, 1},
                                       {"after the calculations", false, 2}};
    // what runs first after the failure
    enum class Next { sameGenerator, newGenerator, sequence };
    for (const Stage& stage : stages) {
        for (Fault fault : {Fault::fails, Fault::interrupts}) {
            for (bool inMemory : {false, true}) {
                for (bool mm : {false, true}) {
                    if (inMemory && mm)
                        continue;  // the sequence in memory is never matched
                    for (int failAt : {1, 7}) {
                        for (Next next : {Next::sameGenerator, Next::newGenerator,
                                          Next::sequence}) {
                            std::ostringstream where;
                            where << stage.where << (fault == Fault::fails ? ", failing" :
                                                     ", interrupted")
                                  << (inMemory ? ", in memory" : ", generating")
                                  << (mm ? ", matched" : "") << ", at " << failAt << ", then "
                                  << int(next);
                            SCOPED_TRACE(where.str());
                            Values used;
                            used.injected = ext::make_shared<FailingCalc>(
                                used.model, stage.inSource ? 0 : failAt, fault);
                            used.position = stage.position;
                            auto gen = used.generator(
                                g,
                                ext::make_shared<FailingSource>(rsg(scenarios, 12),
                                                                stage.inSource ? failAt : 0,
                                                                fault),
                                file, mm);
                            if (inMemory) {
                                EXPECT_THROW(nextScenarios(*gen, Size(failAt)), std::exception);
                            } else {
                                testing::internal::CaptureStdout();
                                EXPECT_EQ(gen->generate(), -1);
                                testing::internal::GetCapturedStdout();
                            }

                            Values fresh;
                            fresh.injected = ext::make_shared<FailingCalc>(fresh.model, 0);
                            fresh.position = stage.position;
                            auto expected = fresh.generator(g, rsg(scenarios, 12), file, mm);
                            if (next == Next::sequence) {
                                EXPECT_EQ(nextScenarios(*gen, 3), nextScenarios(*expected, 3));
                                continue;
                            }
                            const std::vector<char> bytes = archiveOf(*expected, file);
                            auto again = next == Next::sameGenerator
                                             ? gen
                                             : used.generator(g, rsg(scenarios, 12), file, mm);
                            EXPECT_TRUE(archiveOf(*again, file) == bytes);
                        }
                    }
                }
            }
        }
    }
}

namespace {
    int pollsBeforeStop = 0;
    bool stopOnPollAfterCount() { return --pollsBeforeStop <= 0; }
}

TEST_F(Fixture, AnInterruptionAtAnyPollLeavesTheNextRunAsNewObjectsGive) {
    // the interruption check comes by time, wherever a scenario is
    const TimeGridExt g = grid(12);
    const std::string file = dir.file("s.npz");
    for (bool mm : {false, true}) {
        for (int polls : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(polls) + (mm ? " polls, matched" : " polls"));
            Values used;
            auto big = used.generator(g, rsg(manyScenarios, 12), file, mm);
            {
                pollsBeforeStop = polls;
                interruption::ScopedCheck check(&stopOnPollAfterCount);
                testing::internal::CaptureStdout();
                EXPECT_EQ(big->generate(), -1);
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(big->lastError(), "interrupted");
            }
            Values fresh;
            auto expected = fresh.generator(g, rsg(30, 12), file, mm);
            EXPECT_EQ(nextScenarios(*big, 3), nextScenarios(*expected, 3));
            const std::vector<char> bytes = archiveOf(*expected, file);
            EXPECT_TRUE(archiveOf(*used.generator(g, rsg(30, 12), file, mm), file) == bytes);
        }
    }
}

TEST(RandomSequenceSkip, ALongSkipHonoursTheInterruptCheck) {
    interruptPolls = 0;
    interruption::ScopedCheck check(&stopOnThirdPoll);
    // the largest skip the archive holds: drawing it would take hours
    EXPECT_THROW(rsg(20, 100, 4294967295L), Interrupted);
    EXPECT_EQ(interruptPolls, 3);
    interruptPolls = 0;
    EXPECT_THROW(RsgFactory::rsg(1L << 40, 100, 7, 0, true, "pseudo", "mersennetwister",
                                 "invnormal"),
                 Interrupted);
    EXPECT_EQ(interruptPolls, 3);
}

TEST_F(Fixture, ArchiveOfAGenerationReadsBack) {
    TimeGridExt g = grid(12);
    auto m1 = hw("HW1"), m2 = hw("hw2", 0.015);
    auto df = ext::make_shared<DiscountFactorCalc>("DF1", m1);
    Matrix corr(2, 2, 0.5);
    corr[0][0] = corr[1][1] = 1.0;
    const std::string file = dir.file("scen.npz");
    auto gen = EvolverFactory::scenario_generator2({m1, m2}, {df}, corr, g, rsg(50, 24), file,
                                                   false);
    gen->hashCode = "abc";
    gen->inputJson = "{}";
    ASSERT_EQ(gen->generate(), 0);
    EXPECT_TRUE(gen->isGenerated);
    ScenarioResultReader r(file);
    EXPECT_EQ(r.assetNum(), 3);
    EXPECT_EQ(r.simulNum(), 50);
    EXPECT_EQ(r.hashCode(), "abc");
    EXPECT_EQ(r.randomType(), "mersennetwister");
    EXPECT_EQ(r.randomSubtype(), "invnormal");
    EXPECT_EQ(r.genInfo()[2], "2,DF1,HullWhite1F,discountfactor,HW1");
    EXPECT_EQ(r.genInfo()[1], "1,hw2,HullWhite1F,model,hw2");
    // averages are the means of the stored paths
    for (Size a = 0; a < 3; ++a) {
        auto paths = r.assetPath(a);
        for (Size t = 0; t < 13; ++t) {
            double s = 0.0;
            for (auto& p : paths)
                s += p[t];
            EXPECT_NEAR(r.average_multiPath()[a][t], s / 50.0, 1e-15);
        }
    }
    // the discount-factor row follows the short rate of the same scenario
    auto sc = r.multiPath(7);
    double acc = 0.0;
    for (Size t = 1; t < 13; ++t) {
        acc += sc[0][t - 1] * g.dt(t - 1);
        EXPECT_NEAR(sc[2][t], std::exp(-acc), 1e-14);
    }
    // the analytic rows are the models' expected paths
    Array expected(13);
    m2->analytic_value(expected, g, 0);
    EXPECT_EQ(r.analytic_multiPath()[1], std::vector<double>(expected.begin(), expected.end()));

    // generating again gives the same bytes, in a new file the open reader refuses
    std::vector<char> first = slurp(file);
    ASSERT_EQ(gen->generate(), 0);
    EXPECT_EQ(slurp(file), first);
    EXPECT_EQ(errorOf([&] { r.multiPath(1); }),
              "scenario file changed since it was opened - " + file);
    ScenarioResultReader again(file);

    // the in-memory sequence starts where the archive does and keeps numbering
    auto& fc = dynamic_cast<EvolverFileCalc&>(*gen);
    fc.reset();
    for (Size s = 0; s < 52; ++s) {
        ScenarioPath p = fc.nextScenarioPath();
        EXPECT_EQ(p.scenarioIndex, s);
        if (s == 1) {
            auto stored = again.multiPath(1);
            for (Size a = 0; a < 3; ++a)
                for (Size t = 0; t < 13; ++t)
                    EXPECT_EQ(p.paths[a][t], stored[a][t]);
        }
    }
    EXPECT_EQ(fc.asset_location_map(),
              (std::map<std::string, Size>{{"hw1", 0}, {"hw2", 1}, {"df1", 2}}));
    EXPECT_EQ(fc.get_model("HW2"), m2);
    EXPECT_EQ(fc.get_addi_calc("df1"), df);
    EXPECT_EQ(errorOf([&] { fc.get_model("Df1"); }), "unknown model name - Df1");
    EXPECT_EQ(errorOf([&] { fc.get_addi_calc("x"); }), "unknown calc name - x");
}

TEST_F(Fixture, FailuresReturnMinusOneAndLeaveNoFile) {
    TimeGridExt g = grid(6);
    auto m = hw("hw");
    const std::string file = dir.file("s.npz");
    auto gen = EvolverFactory::scenario_generator2({m}, {}, identity(1), g, rsg(20, 6),
                                                   dir.file("missing/s.npz"), false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gen->generate(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no directory exist - " + dir.file("missing") + " (" + std::strerror(ENOENT) +
                  ")\n");
    EXPECT_FALSE(gen->isGenerated);
    EXPECT_EQ(gen->timestamp, "0000-00-00.00:00:00");

    // an over-long hash code: refused before anything is written
    auto ok = EvolverFactory::scenario_generator2({m}, {}, identity(1), g, rsg(20, 6), file,
                                                  false);
    ok->hashCode = std::string(257, 'h');
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok->generate(), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("hashcode"));
    EXPECT_NE(sg_io::file_exist(file), 0);

    // a grid without dates
    auto undated = EvolverFactory::scenario_generator2({hw("u")}, {}, identity(1),
                                                       TimeGridExt(1.0, 6), rsg(20, 6), file,
                                                       false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(undated->generate(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(sg_io::file_exist(file), 0);

    // a rename after construction that makes two names equal
    auto a = hw("a"), b = hw("b");
    auto two = EvolverFactory::scenario_generator2({a, b}, {}, identity(2), g, rsg(20, 12), file,
                                                   false);
    b->setName(" A");
    testing::internal::CaptureStdout();
    EXPECT_EQ(two->generate(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "name duplicated :  A use setName method for name change\n");
}

TEST_F(Fixture, SharedModelsAndSkip) {
    TimeGridExt g = grid(6);
    auto m = hw("hw");
    const std::string f1 = dir.file("one.npz"), f2 = dir.file("two.npz");
    auto first = EvolverFactory::scenario_generator2({m}, {}, identity(1), g, rsg(20, 6), f1,
                                                     false);
    ASSERT_EQ(first->generate(), 0);
    std::vector<char> before = slurp(f1);
    // a second generator puts the shared model at row 1 and offset 1
    auto second = EvolverFactory::scenario_generator2({hw("other"), m}, {}, identity(2), g,
                                                      rsg(20, 12), f2, false);
    ASSERT_EQ(second->generate(), 0);
    ASSERT_EQ(first->generate(), 0);
    EXPECT_EQ(slurp(f1), before);

    // the archive's skip is the number of sequences skipped before scenario 0
    const std::string f3 = dir.file("skip.npz");
    auto skipped = EvolverFactory::scenario_generator2({m}, {}, identity(1), g,
                                                       rsg(20, 6, 3), f3, false);
    ASSERT_EQ(skipped->generate(), 0);
    ScenarioResultReader plain(f1), skip(f3);
    EXPECT_EQ(skip.skip(), 3);
    EXPECT_EQ(skip.multiPath(0), plain.multiPath(3));
    EXPECT_EQ(skip.multiPath(16), plain.multiPath(19));
}

TEST_F(Fixture, ModelMomentMatching) {
    TimeGridExt g = grid(8);
    auto m1 = hw("hw1"), m2 = hw("hw2", 0.02);
    auto df = ext::make_shared<DiscountFactorCalc>("df", m2);
    const std::string file = dir.file("mm.npz");
    Matrix corr(2, 2, -0.3);
    corr[0][0] = corr[1][1] = 1.0;
    auto gen = EvolverFactory::scenario_generator2({m1, m2}, {df}, corr, g, rsg(40, 16), file,
                                                   true);
    ASSERT_EQ(gen->generate(), 0);
    // no temporary file is left in the working directory
    for (const std::string& name : dir.entries())
        EXPECT_NE(name.rfind("murtaven_scenario_temp_", 0), 0u) << name;
    ScenarioResultReader r(file);
    ASSERT_EQ(r.average_multiPath().size(), 2u);
    ASSERT_EQ(r.mm_average_multiPath().size(), 3u);
    EXPECT_EQ(r.modelMomentMatch(), 1);
    // after matching, the models' sample means are their analytic paths
    for (Size i = 0; i < 2; ++i)
        for (Size t = 0; t < 9; ++t)
            EXPECT_NEAR(r.mm_average_multiPath()[i][t], r.analytic_multiPath()[i][t], 1e-15);
    // the first-pass averages are plain Monte Carlo means, not the analytic path
    EXPECT_GT(std::fabs(r.average_multiPath()[1][8] - r.analytic_multiPath()[1][8]), 1e-6);
    // mm_average_data is the mean of the stored (matched) paths, calculation included
    auto dfs = r.assetPath(2);
    double s = 0.0;
    for (auto& p : dfs)
        s += p[8];
    EXPECT_NEAR(r.mm_average_multiPath()[2][8], s / 40.0, 1e-15);

    // the matching needs every scenario's mean, so the in-memory sequence
    // gives the paths before it: those of the same run without matching
    const std::string plainFile = dir.file("plain.npz");
    ASSERT_EQ(EvolverFactory::scenario_generator2({m1, m2}, {df}, corr, g, rsg(40, 16),
                                                  plainFile, false)
                  ->generate(),
              0);
    const ScenarioResultReader plain(plainFile);
    bool differsFromTheMatched = false;
    for (Size n = 0; n < 40; ++n) {
        const ScenarioPath path = gen->nextScenarioPath();
        std::vector<std::vector<double>> rows;
        for (const auto& row : path.paths)
            rows.emplace_back(row.get(), row.get() + 9);
        EXPECT_EQ(rows, plain.multiPath(n)) << "scenario " << n;
        differsFromTheMatched = differsFromTheMatched || rows != r.multiPath(n);
    }
    EXPECT_TRUE(differsFromTheMatched);
}

namespace {
    /*! Hull-White whose path holds infinity at one grid point of one
        scenario, or whose expected path does: what parameters too large
        for the grid give, confined to one place */
    class SpikingHullWhite : public HullWhite1Factor_Model {
      public:
        SpikingHullWhite(Size scenario, bool expected)
        : HullWhite1Factor_Model("spiking", curve(), test_support::constant(0.1),
                                 test_support::constant(0.01)),
          scenario_(scenario), expected_(expected) {}
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms, Size models,
                        MultiPathExt& paths) const override {
            HullWhite1Factor_Model::evolve_all(grid, randoms, models, paths);
            if (evolutions_++ == scenario_)
                paths.paths[location_][point] = current_path_arr_[point] = inf;
        }
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override {
            HullWhite1Factor_Model::analytic_value(out, grid, flag);
            if (expected_ && out.size() > point)
                out[point] = -inf;
        }
        static constexpr Size point = 5;
        static constexpr Real inf = std::numeric_limits<Real>::infinity();

      private:
        Size scenario_;
        bool expected_;
        mutable Size evolutions_ = 0;
    };
}

TEST_F(Fixture, ANonFiniteModelValueIsReportedAtTheScenarioWhereItArose) {
    TimeGridExt g = grid(8);
    const std::string file = dir.file("s.npz");
    struct Case {
        Size scenario;
        bool expected, mm;
        std::string error;
    };
    const std::string arose = "model spiking produced a non-finite value (inf) at grid point 5 "
                              "of scenario 137: its parameters are out of range for this grid";
    const std::vector<Case> cases = {
        {137, false, false, arose},
        // matching would carry it to every scenario through the mean
        {137, false, true, arose},
        // nothing arose in a scenario: every matched one is not finite
        {1000, true, true,
         "model spiking has a non-finite value (-inf) at grid point 5 of scenario 0 after "
         "moment matching, from finite scenarios: its mean over the scenarios or its expected "
         "path is not finite there"},
    };
    for (const Case& c : cases) {
        auto model = ext::make_shared<SpikingHullWhite>(c.scenario, c.expected);
        auto gen = EvolverFactory::scenario_generator2(
            {model}, {ext::make_shared<DiscountFactorCalc>("df", model)}, identity(1), g,
            rsg(300, 8), file, c.mm);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gen->generate(), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gen->lastError(), c.error);
        EXPECT_NE(sg_io::file_exist(file), 0);
    }
}

TEST_F(Fixture, DiscountFactorIsAMartingaleAgainstTheCurve) {
    // weekly steps over three years
    std::vector<Time> t;
    std::vector<Date> d;
    for (Size i = 0; i <= 156; ++i) {
        d.push_back(today + Integer(7 * i));
        t.push_back(ActualActual(ActualActual::ISDA).yearFraction(today, d.back()));
    }
    TimeGridExt g(t.begin(), t.end(), d);
    auto m = hw("hw", 0.012);
    auto df = ext::make_shared<DiscountFactorCalc>("df", m);
    const Size n = 4000;
    auto gen = EvolverFactory::scenario_generator2({m}, {df}, identity(1), g,
                                                   rsg(long(n), 156, 0, 11), dir.file("m.npz"),
                                                   false);
    ASSERT_EQ(gen->generate(), 0);
    ScenarioResultReader r(dir.file("m.npz"));
    ext::shared_ptr<YieldTermStructure> c = curve();
    for (Size k : {13u, 52u, 104u, 156u}) {
        auto values = r.multiPathAllTPos(k)[1];
        double mean = 0.0, sq = 0.0;
        for (double v : values) {
            mean += v;
            sq += v * v;
        }
        mean /= n;
        const double se = std::sqrt((sq / n - mean * mean) / (n - 1));
        const double exact = c->discount(g[k]);
        // the left-point rule shifts the exponent by about dt/2 * (r(t) - r(0))
        const double bias = exact * 0.5 * g.dt(0) * 0.02;
        EXPECT_NEAR(mean, exact, 4.0 * se + bias) << "point " << k;
    }
}

namespace {
    /* A two-factor toy: its path is the running sum of its first factor's
       draws; its factor array appends the running sum of the second. */
    class TwoFactorToy : public ProcessModel {
      public:
        TwoFactorToy() : ProcessModel("toy", "Toy2F") {}
        Size factors() const override { return 2; }
        void build_timeGrid(const TimeGridExt&) const override {}
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>&, Size location,
                          Size randomLocation) override {
            location_ = location;
            random_location_ = randomLocation;
        }
        void analytic_value(Array& out, const TimeGridExt&, int) const override {
            std::fill(out.begin(), out.end(), 0.0);
        }
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& z, Size,
                        MultiPathExt& mp) const override {
            const Size n = grid.size(), N = n - 1, o = random_location_;
            Array& row = mp.paths[location_];
            current_path_arr_ = Array(n, 0.0);
            second_ = Array(n, 0.0);
            for (Size i = 0; i < N; ++i) {
                current_path_arr_[i + 1] = current_path_arr_[i] + z[o * N + i];
                second_[i + 1] = second_[i] + z[(o + 1) * N + i];
            }
            for (Size i = 0; i < row.size(); ++i)
                row[i] = i < n ? current_path_arr_[i] : second_[i - n];
        }
        Array current_factor_arr() const override {
            Array a(2 * current_path_arr_.size(), 0.0);
            std::copy(current_path_arr_.begin(), current_path_arr_.end(), a.begin());
            return a;
        }
        void momentmatching(Array& x) const override {
            for (Size i = 0; i < aver_path_arr_.size(); ++i)
                x[i] = x[i] - aver_path_arr_[i] + analytic_arr_[i];
            current_path_arr_ = Array(x.begin(), x.begin() + aver_path_arr_.size());
        }
        mutable Array second_;
    };
}

TEST_F(Fixture, OneTwoFactorModelTakesTheDrawUncorrelated) {
    TimeGridExt g = grid(5);
    auto toy = ext::make_shared<TwoFactorToy>();
    const std::string file = dir.file("toy.npz");
    for (bool mm : {false, true}) {
        auto gen = EvolverFactory::scenario_generator2({toy}, {}, identity(1), g,
                                                       rsg(12, 10, 0, 3), file, mm);
        ASSERT_EQ(gen->generate(), 0) << mm;
        ScenarioResultReader r(file);
        ASSERT_EQ(r.timegridNum(), 6);
        // the same source, drawn directly: the path is the first factor's running sum
        auto direct = rsg(12, 10, 0, 3);
        std::vector<std::vector<Real>> draws;
        for (int s = 0; s < 12; ++s)
            draws.push_back(direct->nextSequence());
        std::vector<double> mean(6, 0.0);
        for (Size s = 0; s < 12; ++s) {
            double acc = 0.0;
            for (Size i = 0; i < 5; ++i) {
                acc += draws[s][i];
                mean[i + 1] += acc / 12.0;
            }
        }
        for (Size s = 0; s < 12; ++s) {
            double acc = 0.0;
            auto path = r.multiPath(s)[0];
            for (Size i = 0; i < 5; ++i) {
                acc += draws[s][i];
                // with matching, the sample mean is removed (the analytic path is 0)
                EXPECT_NEAR(path[i + 1], mm ? acc - mean[i + 1] : acc, 1e-12);
            }
        }
    }
}

// ---------- one generation at a time over a model ----------

namespace {
    /*! A copy of its input that, on its first path, says it started and
        waits until it is let go: a generation over it stays in the middle
        of its run for as long as a test needs. */
    class GateCalc : public UnaryWrapperCalc {
      public:
        GateCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv)
        : UnaryWrapperCalc(name, pv) {}
        std::string type() const override { return "gate"; }
        void calculate_path(const Array& x, const TimeGridExt&, Array& out) const override {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!started_) {
                started_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
            }
            std::copy(x.begin(), x.begin() + out.size(), out.begin());
        }
        void waitUntilStarted() const {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return started_; });
        }
        void open() const {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
            changed_.notify_all();
        }

      private:
        mutable std::mutex mutex_;
        mutable std::condition_variable changed_;
        mutable bool started_ = false, open_ = false;
    };

    //! runs gen->generate() in a thread; lets the gate go and joins on the way out
    class Running {
      public:
        Running(ext::shared_ptr<IEvolverBase> gen, const GateCalc& gate)
        : gate_(gate), thread_([this, gen] { result = gen->generate(); }) {
            gate_.waitUntilStarted();
        }
        ~Running() { finish(); }
        void finish() {
            gate_.open();
            if (thread_.joinable())
                thread_.join();
        }
        int result = 1;

      private:
        const GateCalc& gate_;
        std::thread thread_;
    };
}

TEST_F(Fixture, WhileAGenerationRunsWhatWouldChangeItsValuesIsRefused) {
    TimeGridExt g = grid(12);
    auto model = test_support::hullWhite(curve(), 0.1, 0.01, "Hw");
    auto constant = ext::make_shared<ConstantValueCalc>("Level", 0.5);
    auto gate = ext::make_shared<GateCalc>("gate", model);
    auto df = ext::make_shared<DiscountFactorCalc>("df", model);
    const std::string file = dir.file("running.npz"), solo = dir.file("solo.npz");
    auto generatorOver = [&](const std::vector<ext::shared_ptr<ProcessModel>>& models,
                             const std::vector<ext::shared_ptr<ProcessValue>>& calcs,
                             const std::string& target) {
        return EvolverFactory::scenario_generator2(models, calcs, identity(models.size()), g,
                                                   rsg(300, long(12 * models.size())), target,
                                                   false);
    };
    auto again = generatorOver({model}, {df}, dir.file("again.npz"));
    auto sequence = generatorOver({model}, {df}, dir.file("sequence.npz"));
    const ScenarioPath first = sequence->nextScenarioPath();
    auto other = test_support::hullWhite(curve(), 0.1, 0.02, "other");
    auto elsewhere = generatorOver({other}, {constant}, dir.file("elsewhere.npz"));
    const Array params = model->params();
    const std::string held = "model Hw is in use by a running generation";

    {
        Running running(generatorOver({model}, {gate, constant}, file), *gate);
        struct Case {
            const char* what;
            std::function<void()> call;
            std::string refusal;
        };
        const std::vector<Case> cases = {
            {"a new generator over the model", [&] { generatorOver({model}, {df}, solo); }, held},
            {"a generator built before", [&] { QL_REQUIRE(again->generate() == 0,
                                                           again->lastError()); }, held},
            {"a generator sharing a calculation",
             [&] { QL_REQUIRE(elsewhere->generate() == 0, elsewhere->lastError()); },
             "calculation Level is in use by a running generation"},
            {"the next scenario in memory", [&] { sequence->nextScenarioPath(); }, held},
            {"a restart in memory", [&] { sequence->reset(); }, held},
            {"a calibration",
             [&] {
                 LevenbergMarquardt method;
                 ModelCalibrator().calibrate_model(model, {}, method,
                                                   EndCriteria(10, 5, 1e-8, 1e-8, 1e-8));
             },
             held},
            {"QuantLib's new parameters", [&] { model->setParams(Array(2, 0.3)); }, held},
            {"a new name", [&] { model->setName("renamed"); }, held},
            {"an analytic path", [&] { model->analyticPath(g); }, held},
            {"a path over the calculation",
             [&] { df->calculatePath(std::vector<Real>(13, 0.01), g); }, held},
            {"a new name of the calculation", [&] { constant->setName("x"); },
             "calculation Level is in use by a running generation"},
        };
        testing::internal::CaptureStdout();
        for (const auto& c : cases)
            EXPECT_EQ(errorOf([&] { c.call(); }), c.refusal) << c.what;
        testing::internal::GetCapturedStdout();
        // nothing changed and nothing was written
        EXPECT_EQ(model->name(), "Hw");
        EXPECT_EQ(constant->name(), "Level");
        EXPECT_EQ(model->params(), params);
        for (const std::string& refused : {solo, dir.file("again.npz"),
                                           dir.file("elsewhere.npz")})
            EXPECT_NE(sg_io::file_exist(refused), 0) << refused;
        // the refused generation let go of the model it held before the refusal
        auto alone = generatorOver({other}, {}, dir.file("other.npz"));
        EXPECT_EQ(alone->generate(), 0);
        running.finish();
        EXPECT_EQ(running.result, 0);
    }

    // one after the other, all of it works, and the running generation wrote
    // what it writes alone
    auto gate2 = ext::make_shared<GateCalc>("gate", model);
    gate2->open();
    ASSERT_EQ(generatorOver({model}, {gate2, constant}, solo)->generate(), 0);
    EXPECT_EQ(slurp(file), slurp(solo));
    EXPECT_EQ(again->generate(), 0);
    EXPECT_EQ(elsewhere->generate(), 0);
    // the sequence in memory takes its own set-up back after the others
    sequence->reset();
    const ScenarioPath restarted = sequence->nextScenarioPath();
    ASSERT_EQ(restarted.paths.size(), first.paths.size());
    for (Size a = 0; a < first.paths.size(); ++a)
        for (Size t = 0; t < 13; ++t)
            EXPECT_EQ(restarted.paths[a][t], first.paths[a][t]);
    // and between two of its scenarios, after a generator that put the model
    // on another row and random offset
    ASSERT_EQ(generatorOver({other, model}, {}, dir.file("second-row.npz"))->generate(), 0);
    const ScenarioPath next = sequence->nextScenarioPath();
    auto fresh = generatorOver({model}, {df}, dir.file("fresh.npz"));
    fresh->nextScenarioPath();
    const ScenarioPath expected = fresh->nextScenarioPath();
    for (Size a = 0; a < expected.paths.size(); ++a)
        for (Size t = 0; t < 13; ++t)
            EXPECT_EQ(next.paths[a][t], expected.paths[a][t]) << a << " " << t;
    model->setName("Hw2");
    EXPECT_EQ(model->name(), "Hw2");
}

TEST_F(Fixture, WhileAGenerationDrawsFromASourceAnotherOneOverItIsRefused) {
    TimeGridExt g = grid(12);
    auto generatorOver = [&](const std::string& model, const ext::shared_ptr<IRsgWrapper>& source,
                             std::vector<ext::shared_ptr<ProcessValue>> calcs,
                             const std::string& target) {
        return EvolverFactory::scenario_generator2(
            {test_support::hullWhite(curve(), 0.1, model == "first" ? 0.01 : 0.02, model)},
            calcs, identity(1), g, source, target, false);
    };
    auto invnormal = [] { return rsg(300, 12); };
    auto uniform = [] {
        return RsgFactory::rsg(300, 12, 7, 0, false, "pseudo", "mersennetwister", "uniform");
    };
    auto latin = [](const ext::shared_ptr<IRsgWrapper>& base) {
        return RsgFactory::latinhs_rsg(base, 12, "invnormal");
    };
    const std::string first = dir.file("first.npz"), second = dir.file("second.npz");
    // the sources of the running generation and of the other one; a Latin
    // hypercube source is held with the source it draws from
    struct Case {
        const char* what;
        std::function<std::pair<ext::shared_ptr<IRsgWrapper>, ext::shared_ptr<IRsgWrapper>>()>
            sources;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"one source", [&] { auto s = invnormal(); return std::make_pair(s, s); },
         "random source MersenneTwister is in use by a running generation"},
        {"one Latin hypercube source", [&] { auto s = latin(uniform()); return std::make_pair(s, s); },
         "random source LatinHS is in use by a running generation"},
        {"the base of the running one",
         [&] { auto base = uniform(); return std::make_pair(latin(base), base); },
         "random source MersenneTwister is in use by a running generation"},
        {"a Latin hypercube source over the running one",
         [&] { auto base = uniform(); return std::make_pair(base, latin(base)); },
         "random source MersenneTwister is in use by a running generation"},
        {"two Latin hypercube sources over one base",
         [&] { auto base = uniform(); return std::make_pair(latin(base), latin(base)); },
         "random source MersenneTwister is in use by a running generation"},
    };
    for (const Case& c : cases) {
        const auto sources = c.sources();
        auto gate = ext::make_shared<GateCalc>("gate", ext::make_shared<ConstantValueCalc>("c", 1.0));
        auto other = generatorOver("second", sources.second, {}, second);
        {
            Running running(generatorOver("first", sources.first, {gate}, first), *gate);
            testing::internal::CaptureStdout();
            EXPECT_EQ(other->generate(), -1) << c.what;
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(other->lastError(), c.refusal) << c.what;
            EXPECT_EQ(errorOf([&] { other->nextScenarioPath(); }), c.refusal) << c.what;
            EXPECT_EQ(errorOf([&] { other->reset(); }), c.refusal) << c.what;
            EXPECT_NE(sg_io::file_exist(second), 0) << c.what;
            // a generator is set up over a source in use: the set-up draws nothing
            EXPECT_NO_THROW(generatorOver("second", sources.second, {}, second)) << c.what;
            running.finish();
            EXPECT_EQ(running.result, 0) << c.what;
        }
        // one after the other, each writes what it writes alone: the source
        // is rewound by each generation
        EXPECT_EQ(other->generate(), 0) << c.what;
        const std::vector<char> written = slurp(first), otherWritten = slurp(second);
        auto fresh = c.sources();
        auto gate2 = ext::make_shared<GateCalc>("gate", ext::make_shared<ConstantValueCalc>("c", 1.0));
        gate2->open();
        ASSERT_EQ(generatorOver("first", fresh.first, {gate2}, first)->generate(), 0);
        EXPECT_EQ(slurp(first), written) << c.what;
        ASSERT_EQ(generatorOver("second", c.sources().second, {}, second)->generate(), 0);
        EXPECT_EQ(slurp(second), otherWritten) << c.what;
        std::remove(first.c_str());
        std::remove(second.c_str());
    }
}

TEST_F(Fixture, AfterAGenerationTheSequenceInMemoryStartsAtTheArchivesFirstScenario) {
    TimeGridExt g = grid(12);
    auto model = hw("hw");
    auto df = ext::make_shared<DiscountFactorCalc>("df", model);
    const std::string file = dir.file("s.npz");
    auto gen = EvolverFactory::scenario_generator2({model}, {df}, identity(1), g, rsg(40, 12),
                                                   file, false);
    // in the middle of the sequence in memory, and right after it began
    for (int drawnBefore : {3, 0}) {
        for (int s = 0; s < drawnBefore; ++s)
            gen->nextScenarioPath();
        ASSERT_EQ(gen->generate(), 0);
        const ScenarioResultReader archive(file);
        for (Size s = 0; s < 2; ++s) {
            const ScenarioPath path = gen->nextScenarioPath();
            EXPECT_EQ(path.scenarioIndex, s);
            const std::vector<std::vector<double>> stored = archive.multiPath(s);
            ASSERT_EQ(stored.size(), path.paths.size());
            for (Size a = 0; a < stored.size(); ++a)
                for (Size t = 0; t < 13; ++t)
                    EXPECT_EQ(path.paths[a][t], stored[a][t])
                        << drawnBefore << " scenario " << s << " asset " << a << " point " << t;
        }
    }
}

TEST(ValueClaim, AForkedChildDropsTheClaimsOfTheThreadsItHasNot) {
    // Two threads hold claims across a fork, a generation's and a calibration's,
    // and the forking thread one of its own; the child reports what it meets.
    auto generated = test_support::hullWhite(test_support::flatCurve(0.02), 0.1, 0.01, "g");
    auto df = ext::make_shared<DiscountFactorCalc>("DF", generated);
    auto calibrated = test_support::hullWhite(test_support::flatCurve(0.02), 0.1, 0.01, "c");
    auto mine = test_support::hullWhite(test_support::flatCurve(0.02), 0.1, 0.01, "mine");
    const int generator = 0;
    std::mutex m;
    std::condition_variable changed;
    int holding = 0;
    bool done = false;
    auto holder = [&](const Claimable& value, const char* activity) {
        return std::thread([&, activity] {
            const ValueClaim claim(value, activity, &generator);
            std::unique_lock<std::mutex> lock(m);
            ++holding;
            changed.notify_all();
            changed.wait(lock, [&] { return done; });
        });
    };
    std::thread generating = holder(*df, ValueClaim::generation);
    std::thread calibrating = holder(*calibrated, ValueClaim::calibration);
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return holding == 2; });
    }
    test_support::ChildOutcome child;
    {
        const ValueClaim own(*mine, ValueClaim::generation);
        child = test_support::inForkedChild([&] {
            std::ostringstream met;
            {
                // free, as left by another owner, the thread's own generator included
                const ValueClaim again(*df, ValueClaim::generation, &generator);
                met << again.usedByOthers() << again.leftByFork() << ";";
            }
            {
                // taken since (the calculation's claim took its model too): as usual
                const ValueClaim next(*generated, ValueClaim::generation, &generator);
                met << next.usedByOthers() << next.leftByFork() << ";";
            }
            // left midway by a calibration: refused for good, its parameters too
            for (int k = 0; k < 2; ++k)
                met << errorOf([&] {
                    const ValueClaim c(*calibrated, ValueClaim::generation);
                }) << ";";
            met << errorOf([&] { calibrated->setParams(Array(2, 0.05)); }) << ";";
            // the forking thread's own claim holds on in the child
            met << errorOf([&] { const ValueClaim c(*mine, ValueClaim::generation); });
            return met.str();
        });
    }
    EXPECT_EQ(child.status, 0);
    const std::string midway = "model c was in use by another thread when the process forked: "
                               "a forked child cannot use what another thread left midway;";
    EXPECT_EQ(child.text,
              "11;00;" + midway + midway + midway +
                  "model mine is in use by a running generation");
    {
        const std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    changed.notify_all();
    generating.join();
    calibrating.join();
    // in the parent nothing changed: the claims given back, the values free
    EXPECT_EQ(errorOf([&] {
                  const ValueClaim c({df.get(), calibrated.get()}, ValueClaim::generation);
              }),
              "<no error>");
}

TEST(ValueClaim, RefusalNamesTheValueAndTheHolderAndReleasesWhatItTook) {
    auto model = test_support::hullWhite(test_support::flatCurve(0.02), 0.1, 0.01, " My Model ");
    auto free = test_support::hullWhite(test_support::flatCurve(0.02), 0.1, 0.01, "free");
    auto df = ext::make_shared<DiscountFactorCalc>("DF of it", model);
    {
        const ValueClaim calibrating(*model, ValueClaim::calibration);
        // the calculation is taken first, then refused on the model it reads
        EXPECT_EQ(errorOf([&] {
                      const ValueClaim both({free.get(), df.get()}, ValueClaim::generation);
                  }),
                  "model  My Model  is in use by a running calibration");
        // a calibration step joins the calibration holding the model
        EXPECT_NO_THROW(model->setParams(Array(2, 0.05)));
    }
    {
        const ValueClaim generating(*df, ValueClaim::generation);
        EXPECT_EQ(errorOf([&] { const ValueClaim second(*df, ValueClaim::generation); }),
                  "calculation DF of it is in use by a running generation");
        EXPECT_EQ(errorOf([&] { model->setParams(Array(2, 0.05)); }),
                  "model  My Model  is in use by a running generation");
    }
    // all released: free, df and the model can be taken again
    EXPECT_EQ(errorOf([&] {
                  const ValueClaim both({free.get(), df.get()}, ValueClaim::generation);
              }),
              "<no error>");
}
