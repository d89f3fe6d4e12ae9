// The structured swap and bond priced over a Hull-White archive: the swap
// against QuantLib's VanillaSwap and the archive's rows, one clock, evaluation
// order and clean re-pricing; the bond's auto-calls path by path; the
// generator engines against the archive the generator writes; archives changed
// after the engines opened them.
#include "structured_support.hpp"
#include <esg/structured/conditions.hpp>
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/structuredbond.hpp>
#include <esg/structured/structuredpricing.hpp>
#include <esg/structured/payoffs.hpp>
#include <ql/cashflows/simplecashflow.hpp>
#include <ql/currencies/america.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/instruments/vanillaswap.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>
#include <ql/pricingengines/swap/discountingswapengine.hpp>
#include <ql/time/schedule.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

using namespace QuantLib;

namespace {
    // The valuation date that the archive, every coupon and every fixture is built from. Tests
    // that move the global evaluation date either restore it to this date or compare against it.
    const Date today(15, March, 2024);
    // The archive has 20 quarterly steps, so 21 grid points over five years, and 4000 scenarios.
    // The generator and every hand-computed expectation below loop over these same two counts.
    const Size quarters = 20, paths = 4000;
    const Real N = 1000000.0, fixedRate = 0.03;
    // These are indices into one scenario's rows as returned by multiPath. For example, r[SR][k]
    // is the 3-month rate at grid point k, and r[DF][k + 1] is the discount factor to the next
    // quarter.
    const Size HW = 0, DF = 1, SR = 2;  // rows of the swap archive
    // The day counter used for the grid times, the flat curve, the coupons and tau(). Using the
    // same one everywhere keeps the expected amounts and the priced amounts on the same year
    // fractions.
    const DayCounter actAct = ActualActual(ActualActual::ISDA);

    //! dates of the quarterly grid (and of the swaps' schedules)
    Date quarter(Size k) { return today + Period(Integer(3 * k), Months); }

    // A flat 3% curve created once as a function-local static, so every call returns the same
    // object. The Hull-White model is fitted to it, QuantLib's swap discounts on it, and the
    // curve-discounting engines receive it.
    ext::shared_ptr<YieldTermStructure> curve() {
        static auto c = ext::make_shared<FlatForward>(today, 0.03, actAct);
        return c;
    }

    /*! Hull-White ("HW") with its discount factor ("DF") and 3-month simple
        spot rate ("SR3M") on a quarterly grid over 5 years, times measured
        Actual/Actual ISDA from today like the coupons' payment times. */
    class SwapArchive {
      public:
        // A function-local static, so the archive is generated once per process, on first use, and
        // shared by every test. The first test to touch it pays for simulating all 4000 paths.
        static const SwapArchive& instance() {
            static SwapArchive a;
            return a;
        }
        // The path of the generated archive file. Tests hand this path to the engines and copy the
        // file when they need to change it.
        std::string file;
        // Stays open for the process so tests can ask it for the grid and for dataStart().
        std::unique_ptr<ScenarioResultReader> reader;
        // Every scenario's rows, held in memory so tests can compute expected values independently
        // of the engines.
        std::vector<std::vector<std::vector<double>>> rows;  // [scenario][asset][point]

      private:
        // The evaluation date is set before the model and the dated grid are built, so that the
        // grid times and the coupons' times are both measured from today.
        SwapArchive() {
            Settings::instance().evaluationDate() = today;
            auto hw = test_support::hullWhite(curve(), 0.1, 0.01, "HW");
            auto df = ext::make_shared<DiscountFactorCalc>("DF", hw);
            auto sr = ext::make_shared<SpotRateCalc>("SR3M", hw, 0.25, Simple);
            // Seed 7 with a Mersenne twister and inverse-normal draws, 4000 paths of 20 steps. The
            // generator-engine test repeats exactly these arguments to reproduce the same
            // scenarios.
            auto rsg = RsgFactory::rsg(long(paths), long(quarters), 7, 0, false, "pseudo",
                                       "mersennetwister", "invnormal");
            const TimeGridExt grid =
                test_support::datedGrid(today, quarters, Period(3, Months), actAct);
            file = dir_.file("swap.npz");
            // One Hull-White factor with a 1x1 unit correlation matrix. DF and SR3M are calculated
            // from it and written alongside HW into the archive file.
            auto gen = EvolverFactory::scenario_generator2({hw}, {df, sr}, Matrix(1, 1, 1.0), grid,
                                                           rsg, file, false);
            // Anything other than 0 from generate() aborts construction. Without this, every test
            // would read a missing or partial archive.
            QL_REQUIRE(gen->generate() == 0, "swap archive not generated");
            reader = std::make_unique<ScenarioResultReader>(file);
            // Loads all 4000 scenarios once. The tests' expected means, amounts and single-path
            // values all come from these rows.
            for (Size s = 0; s < paths; ++s)
                rows.push_back(reader->multiPath(s));
        }
        // The scratch directory that holds swap.npz. Its removal on static destruction is why the
        // death test below leaves with _Exit.
        test_support::ScratchDir dir_;
    };

    // The guard holds the evaluation date at today for each test, so tests that move the global
    // date do not leak that move into the next test.
    struct Fixture : ::testing::Test {
        test_support::EvaluationDateGuard evaluationDate{today};
        const SwapArchive& archive() const { return SwapArchive::instance(); }
    };

    // Builds coupons from..to-1 at a constant 3%. Each is fixed at the start of its quarter and
    // paid at the end. For example, fixedLeg(0, 2) pays at quarter(1) and quarter(2).
    Leg fixedLeg(Size from = 0, Size to = quarters) {
        Leg leg;
        auto rate = ext::make_shared<ConstantPayoffMC>(fixedRate);
        for (Size k = from; k < to; ++k)
            leg.push_back(ext::make_shared<RateCouponMC>(quarter(k + 1), N, quarter(k), rate,
                                                         quarter(k), quarter(k + 1),
                                                         NullCalendar(), actAct));
        return leg;
    }

    // Builds the floating counterpart of fixedLeg. Each coupon pays the SR3M value at its
    // quarter's start, on notional N, at the quarter's end.
    Leg floatingLeg(Size from = 0, Size to = quarters) {
        Leg leg;
        auto sr = ext::make_shared<IndexPayoffMC>("SR3M");
        for (Size k = from; k < to; ++k)
            leg.push_back(ext::make_shared<FloatingRateCouponMC>(
                quarter(k + 1), N, 0, sr, quarter(k), quarter(k + 1), NullCalendar(), actAct));
        return leg;
    }

    // Wraps a leg as a plain leg in USD, with no exercise option attached.
    ext::shared_ptr<LegInfo> legOf(const Leg& coupons) {
        return ext::make_shared<VanillaLegInfo>(coupons, USDCurrency());
    }

    // The first leg is the pay leg and the second is the receive leg. So this swap pays fixed,
    // receives SR3M, and has value receive minus pay.
    ext::shared_ptr<StructuredSwap> payerSwap() {
        return ext::make_shared<StructuredSwap>(legOf(fixedLeg()), legOf(floatingLeg()));
    }

    // The accrual fraction of quarter k under the coupons' own day counter, so hand-computed
    // amounts match the engine's amounts exactly.
    Real tau(Size k) { return actAct.yearFraction(quarter(k), quarter(k + 1)); }

    //! receive floating minus pay fixed on scenario s, from the archive's rows
    Real pathValue(const std::vector<std::vector<double>>& r) {
        // Sums the discounted net coupon of each quarter: the rate fixed at point k, paid and
        // discounted at point k + 1. For example, k = 0 contributes DF[1] * N * tau(0) * (SR[0] -
        // 0.03).
        Real v = 0.0;
        for (Size k = 0; k < quarters; ++k)
            v += r[DF][k + 1] * N * tau(k) * (r[SR][k] - fixedRate);
        return v;
    }

    // Reads a named additional result, which the engines publish next to NPV.
    Real additional(const Instrument& i, const std::string& name) {
        return i.result<Real>(name);
    }
}

TEST_F(Fixture, PlainSwapMatchesQuantLibAndTheArchiveRows) {
    auto swap = payerSwap();
    // The second discount name is given here in lower case, although the engines' own name lookup
    // is case-sensitive. The checks below still hold against the archive's DF rows.
    swap->_setPricingParams_Scen(archive().file, "DF", "df");
    const Real npv = swap->NPV(), se = swap->errorEstimate();

    // the per-scenario values from the archive's rows: their mean and its standard error
    Real sum = 0.0, sumSq = 0.0;
    // Recomputes the engine's estimate by hand, from the same rows, one value per scenario.
    for (const auto& r : archive().rows) {
        const Real v = pathValue(r);
        sum += v;
        sumSq += v * v;
    }
    const Real mean = sum / paths;
    // The sample variance (sumSq - n * mean²) / (n - 1), divided by n, is the squared standard
    // error of the mean. With n = 4000 the error is the spread across scenarios shrunk by about
    // 63.
    const Real expectedSe = std::sqrt((sumSq - paths * mean * mean) / (paths - 1) / paths);
    // The tolerance 1e-8 * N is one cent on the million notional. The Monte Carlo mean must equal
    // the rows' mean up to rounding, not merely be statistically close.
    EXPECT_NEAR(npv, mean, 1e-8 * N);
    EXPECT_NEAR(se, expectedSe, 1e-6 * expectedSe);

    // QuantLib's swap on the curve the model was fitted to
    const Handle<YieldTermStructure> h(curve());
    // Forward generation from today with unadjusted dates reproduces exactly the quarter(k) dates
    // of the Monte Carlo legs.
    const Schedule schedule(today, quarter(quarters), Period(3, Months), NullCalendar(),
                            Unadjusted, Unadjusted, DateGeneration::Forward, false);
    auto ibor = ext::make_shared<IborIndex>("SR3M", Period(3, Months), 0, USDCurrency(),
                                            NullCalendar(), Unadjusted, false, actAct, h);
    VanillaSwap vanilla(VanillaSwap::Payer, N, schedule, fixedRate, actAct, schedule, ibor, 0.0,
                        actAct);
    vanilla.setPricingEngine(ext::make_shared<DiscountingSwapEngine>(h));
    // The model was fitted to the same curve, so the simulated price should land within four
    // standard errors of the analytic one.
    EXPECT_LT(std::fabs(npv - vanilla.NPV()), 4.0 * se)
        << "Monte Carlo " << npv << " +- " << se << ", QuantLib " << vanilla.NPV();
    // The floating leg is compared with three times the width, four standard errors times three,
    // as a looser band than the whole swap gets.
    EXPECT_LT(std::fabs(swap->recLegInfo()->get_result_value("leg_npv") - vanilla.floatingLegNPV()),
              4.0 * se * 3.0);
    // The pay leg's npv is stored with its sign flipped relative to QuantLib's payer fixedLegNPV.
    // The 5e-3 * N band (5000) absorbs the gap between simulated discount factors and the curve's.
    EXPECT_NEAR(swap->payLegInfo()->get_result_value("leg_npv"), -vanilla.fixedLegNPV(),
                5e-3 * N);

    // results of the instrument, the legs and the coupons
    EXPECT_EQ(additional(*swap, "npv"), npv);
    // The first coupon starts today, so nothing has accrued yet and the clean value equals the
    // NPV.
    EXPECT_EQ(additional(*swap, "accrual"), 0.0);
    EXPECT_EQ(additional(*swap, "npv_clean"), npv);
    EXPECT_GE(additional(*swap, "calculate_start_timestamp"), 0.0);
    EXPECT_EQ(swap->valuationDate(), today);
    for (const auto& leg : {swap->payLegInfo(), swap->recLegInfo()}) {
        // The names are stored in lower case, yet the next lookup, in upper case, succeeds. A
        // leg's result lookup ignores case, unlike the engines' name lookup checked in the next
        // test.
        EXPECT_EQ(leg->resultNames(), std::vector<std::string>({"leg_accrual", "leg_clean", "leg_npv"}));
        EXPECT_EQ(leg->get_result_value("LEG_CLEAN"),
                  leg->get_result_value("leg_npv") - leg->get_result_value("leg_accrual"));
    }
    // The instrument's NPV is the receive leg's npv minus the pay leg's, to rounding.
    EXPECT_NEAR(swap->recLegInfo()->get_result_value("leg_npv") -
                    swap->payLegInfo()->get_result_value("leg_npv"),
                npv, 1e-9 * N);
    Real pvs = 0.0;
    for (const auto& cf : swap->recLegInfo()->coupons()) {
        auto c = ext::dynamic_pointer_cast<CouponMC>(cf);
        // The swap engine leaves no per-scenario amounts on its coupons. The bond test below shows
        // that the bond engine does keep them.
        EXPECT_TRUE(c->accumulate_amounts().empty());
        // Each coupon's discount is its present value per unit of its mean amount.
        EXPECT_DOUBLE_EQ(c->discount(), c->pv() / c->amount());
        pvs += c->pv();
    }
    EXPECT_NEAR(pvs, swap->recLegInfo()->get_result_value("leg_npv"), 1e-9 * N);
    auto first = ext::dynamic_pointer_cast<CouponMC>(swap->recLegInfo()->coupons().front());
    Real firstAmount = 0.0;
    // Coupon 0 is fixed at grid point 0, so its mean amount is N * tau(0) times the mean of SR[0]
    // over all paths.
    for (const auto& r : archive().rows)
        firstAmount += N * tau(0) * r[SR][0];
    EXPECT_NEAR(first->amount(), firstAmount / paths, 1e-9 * N);

    // one scenario alone, without touching the results
    auto engine = ext::make_shared<MCStructuredSwapScenFileEngine>(archive().file, "DF", "DF");
    swap->setPricingEngine(engine);
    const Real again = swap->NPV();
    // scenario_calculate gives one path's value. It is checked at the first path, path 17 and the
    // last path against that path's rows.
    for (Size s : {Size(0), Size(17), paths - 1})
        EXPECT_NEAR(engine->scenario_calculate(s), pathValue(archive().rows[s]), 1e-9 * N);
    // Pricing single scenarios must not write per-path amounts onto the coupons.
    EXPECT_TRUE(first->accumulate_amounts().empty());
    swap->recalculate();
    // The NPV after recalculation equals the NPV taken right after the engine was installed,
    // exactly, not merely within a tolerance.
    EXPECT_EQ(swap->NPV(), again);
    // Valid scenarios are 0..paths-1, so index 4000 is refused, and the message names that index.
    EXPECT_EQ(errorOf([&] { engine->scenario_calculate(paths); }),
              "require more simulNum - " + std::to_string(paths));
    EXPECT_TRUE(engine->exerciseDates().empty());
}

TEST_F(Fixture, ExerciseDatesComeFromTheLegCarryingTheOption) {
    // Three exercise dates with settlement two days later. Only the later two are expected back
    // from exerciseDates() below.
    auto option = ext::make_shared<StructuredLegExerciseOption>(
        std::vector<Date>{today, quarter(4), quarter(8)},
        std::vector<Date>{today + 2, quarter(4) + 2, quarter(8) + 2});
    auto swap = ext::make_shared<StructuredSwap>(
        legOf(fixedLeg()), ext::make_shared<StructuredLegInfo>(floatingLeg(), USDCurrency(), option));
    auto engine = ext::make_shared<MCStructuredSwapScenFileEngine>(archive().file, "DF", "DF");
    swap->setPricingEngine(engine);
    // The option on the receive leg makes the swap engine refuse the pricing. The engine still
    // reports the option's dates after that refusal.
    EXPECT_EQ(errorOf([&] { swap->NPV(); }),
              "the structured swap engine does not apply leg exercise options: the receive leg "
              "carries one");
    // The exercise date equal to today is not among the engine's dates.
    EXPECT_EQ(engine->exerciseDates(), std::vector<Date>({quarter(4), quarter(8)}));

    // the engines' name lookups: exact and case-sensitive, the first match
    const std::vector<std::string> names = {"DF", "sr", "DF"};
    auto bond = ext::make_shared<MCStructuredBondScenFileEngine>(archive().file, "DF");
    // Both engines are checked through the same lookup base, so the swap and bond engines must
    // agree on these rules.
    for (const EngineNameLookup* e : {static_cast<const EngineNameLookup*>(engine.get()),
                                      static_cast<const EngineNameLookup*>(bond.get())}) {
        EXPECT_TRUE(e->in_array("sr", names));
        EXPECT_FALSE(e->in_array("SR", names));
        EXPECT_EQ(e->get_index("DF", names), 0u);
        EXPECT_EQ(e->get_index("sr", names), 1u);
        // Size(-1), the largest Size, means no match.
        EXPECT_EQ(e->get_index("df", names), Size(-1));
        EXPECT_FALSE(e->in_array("DF", {}));
    }
}

TEST_F(Fixture, RepricingGivesTheSameResultsAndCurvesDiscountDeterministically) {
    auto swap = payerSwap();
    swap->_setPricingParams_Scen(archive().file, "DF", "DF");
    // The two results are compared exactly. Repricing the same swap over the same archive must
    // reproduce the same NPV with no drift.
    const Real first = swap->NPV();
    swap->recalculate();
    EXPECT_EQ(swap->NPV(), first);

    // the same swap over the generator that wrote nothing: a curve-discounted fixed leg is exact
    auto fixedOnly = ext::make_shared<StructuredSwap>(legOf(fixedLeg()), legOf(fixedLeg()));
    fixedOnly->setPricingEngine(
        ext::make_shared<MCStructuredSwapScenFileEngine>(archive().file, curve(), curve()));
    Real fixedPv = 0.0;
    // The curve-discounted fixed leg: the sum over k of N * 0.03 * tau(k) * P(quarter(k + 1)).
    // This is exact, hence the tight 1e-12 * N band below.
    for (Size k = 0; k < quarters; ++k)
        fixedPv += N * fixedRate * tau(k) * curve()->discount(quarter(k + 1));
    EXPECT_NEAR(fixedOnly->NPV(), 0.0, 1e-9);
    EXPECT_NEAR(fixedOnly->payLegInfo()->get_result_value("leg_npv"), fixedPv, 1e-12 * N);
    // Identical values across all scenarios leave a zero sample variance.
    EXPECT_NEAR(fixedOnly->errorEstimate(), 0.0, 1e-9);
}

TEST_F(Fixture, OneClockFromSetUpToResults) {
    auto swap = payerSwap();
    swap->_setPricingParams_Scen(archive().file, "DF", "DF");
    // moving the global date later changes neither the split, nor discounting, nor expiry
    Settings::instance().evaluationDate() = quarter(quarters) + 10;
    EXPECT_FALSE(swap->isExpired());
    const Real moved = swap->NPV();
    // The pricing leaves the global date exactly where the caller put it.
    EXPECT_EQ(Settings::instance().evaluationDate(), quarter(quarters) + 10);
    Settings::instance().evaluationDate() = today;
    auto again = payerSwap();
    again->_setPricingParams_Scen(archive().file, "DF", "DF");
    EXPECT_EQ(again->NPV(), moved);

    // coupons built under another date are refused when priced
    Settings::instance().evaluationDate() = today;
    // The swap built here sees today - 1 as its evaluation date. The pricing then runs under
    // today.
    Settings::instance().evaluationDate() = today - 1;
    auto staleRec = ext::make_shared<StructuredSwap>(legOf(fixedLeg()), legOf(floatingLeg()));
    Settings::instance().evaluationDate() = today;
    staleRec->_setPricingParams_Scen(archive().file, "DF", "DF");
    // Every coupon here was built under the other date. The refusal names the first coupon
    // checked, coupon 0 of the pay leg.
    EXPECT_EQ(errorOf([&] { staleRec->NPV(); }),
              "coupon 0 of the pay leg was built under another evaluation date than the "
              "pricing's (March 15th, 2024): build the coupons after setting the evaluation date");
}

namespace {
    //! an observer of the evaluation date that fails when the date becomes `failOn`
    class FailingDateObserver : public Observer {
      public:
        // Registers on the global evaluation date when constructed, so every later change of that
        // date reaches update().
        explicit FailingDateObserver(const Date& failOn) : failOn_(failOn) {
            registerWith(Settings::instance().evaluationDate());
        }
        // Throws only when the date has just become failOn. Any other move passes silently.
        void update() override {
            QL_REQUIRE(Date(Settings::instance().evaluationDate()) != failOn_,
                       "observer refuses " << failOn_);
        }

      private:
        Date failOn_;
    };
}

TEST_F(Fixture, TheEvaluationDateComesBackWhenAnObserverOfItFails) {
    // the pricing moves the date from later back to the set-up's and then
    // forward again: a failure of the first move fails the pricing, one of
    // the second is dropped (it comes from a destructor); the date is the
    // caller's either way, and the next pricing gives the value
    const Date later = quarter(quarters) + 10;
    // The reference value that every forked case must reproduce once its observer is gone.
    auto reference = payerSwap();
    reference->_setPricingParams_Scen(archive().file, "DF", "DF");
    const Real value = reference->NPV();
    struct Case {
        Date failOn;
        std::string error;
    };
    // Failing on today breaks the move back to the set-up date, and that error surfaces. Failing
    // on later breaks only the move forward at the end, whose error is dropped, so errorOf is
    // expected to report "<no error>".
    const Case cases[] = {
        {today, "could not notify one or more observers: observer refuses March 15th, 2024"},
        {later, "<no error>"}};
    // Each case runs in a forked child and reports its checks through the exit code, so a process
    // ended by a destructor's failure shows up as a failed case instead of killing the run.
    for (const Case& c : cases) {
        // a failure in a destructor ended the process: apart
        EXPECT_EXIT(
            {
                auto swap = payerSwap();
                swap->_setPricingParams_Scen(archive().file, "DF", "DF");
                Settings::instance().evaluationDate() = later;
                bool failedAsTold;
                {
                    FailingDateObserver observer(c.failOn);
                    failedAsTold = errorOf([&] { swap->NPV(); }) == c.error;
                }
                const bool dateBack = Settings::instance().evaluationDate() == later;
                swap->recalculate();
                // no static destructors: they would remove the parent's archive
                std::_Exit(failedAsTold && dateBack && swap->NPV() == value ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << io::iso_date(c.failOn);
    }
}

// Counts the notifications seen by observers of the evaluation date while a date is held by the
// caller and scoped by pricings, including the nested hold at another date.
TEST_F(Fixture, APricingLeavesADateItsCallerHoldsAlone) {
    // the caller keeps the date for the thread's pricings: they neither move
    // it nor tell its observers, wherever another thread may have put it
    struct Counter : Observer {
        Size moves = 0;
        // Registers with the global date, so every real move of that date adds one to moves.
        Counter() { registerWith(Settings::instance().evaluationDate()); }
        void update() override { ++moves; }
    } counter;
    const Date later = today + 10;
    Settings::instance().evaluationDate() = later;
    // The reset discards the notification caused by setting later, so only the block's own moves
    // are counted.
    counter.moves = 0;
    {
        EvaluationDateHeld held(today);
        { EvaluationDateScope pricing(today); }
        {
            EvaluationDateHeld another(later);
            EvaluationDateScope pricing(today);  // not held at today here
        }
        EvaluationDateScope pricing(today);      // held again
    }
    // After the block, the date must be back at later, with exactly two moves notified in all.
    EXPECT_EQ(counter.moves, 2u);
    EXPECT_EQ(Settings::instance().evaluationDate(), later);
}

TEST_F(Fixture, ForeignEnginesAndRepeatedCouponsAreRefusedAndFailuresLeaveNothing) {
    // A copy of the path, since the lambdas below need it while the static archive stays put.
    const std::string file = archive().file;
    struct Case {
        const char* what;
        std::function<ext::shared_ptr<StructuredSwap>()> swap;
        std::string message;
    };
    // Each entry is a builder that is expected to fail at NPV with the given message.
    const std::vector<Case> cases = {
        {"a coupon twice in one leg",
         [] {
             Leg l = fixedLeg(0, 2);
             // The same coupon object is pushed a second time. The refusal names index 2, its
             // second occurrence, not index 1.
             l.push_back(l[1]);
             return ext::make_shared<StructuredSwap>(legOf(l), legOf(floatingLeg()));
         },
         "coupon 2 of the pay leg appears more than once in the swap's legs"},
    };
    for (const Case& c : cases) {
        auto swap = c.swap();
        swap->_setPricingParams_Scen(file, "DF", "DF");
        EXPECT_EQ(errorOf([&] { swap->NPV(); }), c.message) << c.what;
    }
    auto swap = payerSwap();
    // A bond engine's arguments are not the structured swap's, so the swap refuses it with a type
    // mismatch.
    swap->setPricingEngine(ext::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(curve())));
    EXPECT_EQ(errorOf([&] { swap->NPV(); }), "wrong argument type");
    // a pricing that fails part-way leaves nothing behind in the coupons it shares
    auto failing = ext::make_shared<structured_test::ScriptedPayoff>("fails", 1.0);
    // The fixed coupons are shared between the broken swap and the swap priced after it. Any state
    // left in them by the failure would show up there.
    const Leg shared = fixedLeg();
    auto broken = ext::make_shared<StructuredSwap>(
        legOf(shared), legOf({ext::make_shared<ReturnCouponMC>(quarter(quarters), N,
                                                               quarter(1), failing,
                                                               NullCalendar(), actAct)}));
    broken->_setPricingParams_Scen(file, "DF", "DF");
    // The first pricing succeeds, so the shared coupons hold results before the failing
    // recalculation runs.
    failing->fails = false;
    broken->NPV();
    failing->fails = true;
    EXPECT_EQ(errorOf([&] { broken->recalculate(); }), "fails failed");
    auto reusing = ext::make_shared<StructuredSwap>(legOf(shared), legOf(floatingLeg()));
    reusing->_setPricingParams_Scen(file, "DF", "DF");
    auto reference = payerSwap();
    reference->_setPricingParams_Scen(file, "DF", "DF");
    // The swap reusing the shared coupons prices exactly like a fresh swap, down to one coupon's
    // pv, so the failed pricing left nothing in them.
    EXPECT_EQ(reusing->NPV(), reference->NPV());
    EXPECT_EQ(ext::dynamic_pointer_cast<CouponMC>(shared[5])->pv(),
              ext::dynamic_pointer_cast<CouponMC>(reference->payLegInfo()->coupons()[5])->pv());
}

TEST_F(Fixture, PayCouponsAreEvaluatedFirstOnEqualDates) {
    struct Logging : structured_test::ScriptedPayoff {
        Logging(std::string name, std::vector<std::string>& log)
        : ScriptedPayoff(name, 1.0), log(log) {}
        // Logs each payoff evaluation in call order before delegating, so the log records the
        // order in which coupons were evaluated on each path.
        Real calc_payoff(const ScenarioPath& p) const override {
            log.push_back(name());
            return ScriptedPayoff::calc_payoff(p);
        }
        std::vector<std::string>& log;
    };
    std::vector<std::string> log;
    auto pay = ext::make_shared<Logging>("pay", log), rec = ext::make_shared<Logging>("rec", log);
    auto coupon = [](const ext::shared_ptr<PayoffMC>& p, Size k) -> ext::shared_ptr<CashFlow> {
        return ext::make_shared<ReturnCouponMC>(quarter(k), N, quarter(k), p, NullCalendar(),
                                                actAct);
    };
    // The receive coupons fall at quarters 1 and 2, and the pay coupon at quarter 2 only.
    auto swap = ext::make_shared<StructuredSwap>(legOf({coupon(pay, 2)}),
                                                 legOf({coupon(rec, 1), coupon(rec, 2)}));
    swap->_setPricingParams_Scen(archive().file, "DF", "DF");
    swap->NPV();
    // Three coupons each evaluated once per path, so 12000 entries.
    ASSERT_EQ(log.size(), 3 * paths);
    // Within one path, coupons run in date order. At quarter 2 the pay coupon comes before the
    // receive coupon, hence rec, pay, rec.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              std::vector<std::string>({"rec", "pay", "rec"}));
}

TEST_F(Fixture, BondStopsPayingWhereTheCallHolds) {
    // quarterly coupons of SR3M; the coupon paid at quarter 4 is called when SR3M >= 3% at quarter 3
    auto sr = ext::make_shared<IndexPayoffMC>("SR3M");
    Leg coupons;
    // Eight quarterly SR3M coupons. Coupon k is fixed at quarter k and paid at quarter k + 1.
    for (Size k = 0; k < 8; ++k) {
        auto c = ext::make_shared<RateCouponMC>(quarter(k + 1), N, quarter(k), sr, quarter(k),
                                                quarter(k + 1), NullCalendar(), actAct);
        // Only coupon 3 is wrapped. Its call is observed at quarter(3) and holds when SR3M lies in
        // the range from 3% to 1.
        if (k == 3)
            coupons.push_back(ext::make_shared<AutoCallableCouponMC>(
                quarter(3), ext::make_shared<RangeConditionMC>(sr, 0.03, 1.0), c));
        else
            coupons.push_back(c);
    }
    auto bond = ext::make_shared<StructuredBond>(legOf(coupons));
    bond->_setPricingParams_Scen(archive().file, "DF");
    const Real npv = bond->NPV();

    Real sum = 0.0;
    Size calls = 0;
    std::vector<std::vector<double>> expectedAmounts(8);
    // A called path pays coupons 0 to 3, including the called coupon, and then stops. For example,
    // SR[3] = 0.031 gives 4 coupons, and SR[3] = 0.029 gives all 8.
    for (const auto& r : archive().rows) {
        const bool called = r[SR][3] >= 0.03;
        calls += called;
        for (Size k = 0; k < (called ? 4u : 8u); ++k) {
            const Real a = N * r[SR][k] * tau(k);
            expectedAmounts[k].push_back(a);
            sum += a * r[DF][k + 1];
        }
    }
    // Both outcomes must occur, or the test would not tell a call from no call.
    EXPECT_GT(calls, 0u);
    EXPECT_LT(calls, paths);
    EXPECT_NEAR(npv, sum / paths, 1e-9 * N);
    for (Size k = 0; k < 8; ++k) {
        auto c = ext::dynamic_pointer_cast<CouponMC>(coupons[k]);
        // The bond keeps one amount per path on which the coupon was paid. Coupons 4 to 7
        // therefore hold fewer entries than 4000, in path order.
        ASSERT_EQ(c->accumulate_amounts().size(), expectedAmounts[k].size()) << "coupon " << k;
        for (Size j = 0; j < expectedAmounts[k].size(); ++j)
            EXPECT_NEAR(c->accumulate_amounts()[j], expectedAmounts[k][j], 1e-9 * N);
    }
    EXPECT_EQ(additional(*bond, "npv"), npv);
    // Clean value is the NPV less the accrual. On this bond the accrual happens to be zero, since
    // the first coupon starts today.
    EXPECT_EQ(additional(*bond, "npv_clean"), npv - additional(*bond, "accrual"));
    EXPECT_GT(bond->errorEstimate(), 0.0);

    // without calls the bond is the sum of its coupons' present values
    auto plain = ext::make_shared<StructuredBond>(legOf(floatingLeg(0, 8)));
    plain->_setPricingParams_Scen(archive().file, "DF");
    const Real plainNpv = plain->NPV();
    Real pvs = 0.0;
    for (const auto& cf : plain->legInfo()->coupons())
        pvs += ext::dynamic_pointer_cast<CouponMC>(cf)->pv();
    EXPECT_NEAR(plainNpv, pvs, 1e-9 * N);

    // The exercise date falls within the leg, and the bond engine refuses a leg that carries any
    // exercise option.
    auto option = ext::make_shared<StructuredLegExerciseOption>(std::vector<Date>{quarter(4)},
                                                                std::vector<Date>{quarter(4)});
    StructuredBond exercisable(ext::make_shared<StructuredLegInfo>(fixedLeg(), USDCurrency(), option));
    exercisable._setPricingParams_Scen(archive().file, "DF");
    EXPECT_EQ(errorOf([&] { exercisable.NPV(); }),
              "the structured bond engine does not apply leg exercise options: the leg carries one");
    Leg twice = fixedLeg(0, 2);
    // A repeated coupon object is refused. The index reported is 2, the duplicate's position.
    twice.push_back(twice[1]);
    StructuredBond repeated(legOf(twice));
    repeated._setPricingParams_Scen(archive().file, "DF");
    EXPECT_EQ(errorOf([&] { repeated.NPV(); }),
              "coupon 2 of the bond leg appears more than once in the bond's leg");

    // The bond is built under today, but its single coupon was paid at quarter 1. Moving the date
    // to quarter 2 expires it, and an expired bond's NPV is 0.
    auto expired = ext::make_shared<StructuredBond>(legOf(fixedLeg(0, 1)));
    Settings::instance().evaluationDate() = quarter(2);
    EXPECT_TRUE(expired->isExpired());
    EXPECT_EQ(expired->NPV(), 0.0);
}

TEST_F(Fixture, GeneratorEnginesPriceTheScenariosTheArchiveHolds) {
    // The same model, calculations, seed and generator settings as the archive. The grid comes
    // from the archive's reader, so the generator reproduces the archive's scenarios.
    auto hw = test_support::hullWhite(curve(), 0.1, 0.01, "HW");
    auto df = ext::make_shared<DiscountFactorCalc>("DF", hw);
    auto sr = ext::make_shared<SpotRateCalc>("SR3M", hw, 0.25, Simple);
    auto rsg = RsgFactory::rsg(long(paths), long(quarters), 7, 0, false, "pseudo",
                               "mersennetwister", "invnormal");
    test_support::ScratchDir dir;
    auto gen = EvolverFactory::scenario_generator2({hw}, {df, sr}, Matrix(1, 1, 1.0),
                                                   archive().reader->grid(), rsg,
                                                   dir.file("unused.npz"), false);
    auto fromFile = payerSwap(), fromGenerator = payerSwap();
    fromFile->_setPricingParams_Scen(archive().file, "DF", "DF");
    // The generator engine is given the discount names "df" and "DF". Its NPV still matches the
    // archive engine's to 1e-9 * N.
    fromGenerator->setPricingEngine(ext::make_shared<MCStructuredSwapEvolverEngine>(gen, "df", "DF"));
    EXPECT_NEAR(fromGenerator->NPV(), fromFile->NPV(), 1e-9 * N);
    // the engine's clock holds however the engine was installed
    Settings::instance().evaluationDate() = quarter(quarters) + 1;
    EXPECT_FALSE(fromGenerator->isExpired());
    fromGenerator->recalculate();
    EXPECT_NEAR(fromGenerator->NPV(), fromFile->NPV(), 1e-9 * N);
    Settings::instance().evaluationDate() = today;
    auto bond = ext::make_shared<StructuredBond>(legOf(floatingLeg()));
    bond->setPricingEngine(ext::make_shared<MCStructuredBondEvolverEngine>(gen, "DF"));
    // A bond of the same floating coupons must equal the swap's receive leg.
    EXPECT_NEAR(bond->NPV(), fromFile->recLegInfo()->get_result_value("leg_npv"), 1e-9 * N);
}

namespace {
    //! the file's modification time, to the nanosecond
    timespec modified(const std::string& file) {
        // Uses POSIX stat. The nanosecond field lets a change be put back to the exact earlier
        // time.
        struct stat st;
        QL_REQUIRE(::stat(file.c_str(), &st) == 0, "cannot stat " << file);
        return st.st_mtim;
    }

    void setModified(const std::string& file, const timespec& t) {
        // The first entry sets the access time and the second the modification time, both to t.
        const timespec times[2] = {t, t};
        QL_REQUIRE(::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0, "cannot touch " << file);
    }

    //! byte `at` of the file turned into its complement, in place
    void flipByte(const std::string& file, std::uint64_t at) {
        // Reads the whole file, complements one byte, and writes only that byte back through the
        // same path. The file stays the same file and only its contents change. at() throws if the
        // offset is outside the file.
        std::vector<char> bytes = archive_test::slurp(file);
        bytes.at(at) = char(~bytes[at]);
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(std::streamoff(at));
        out.write(&bytes[at], 1);
    }
}

TEST_F(Fixture, ArchiveEnginesRefuseAFileChangedSinceTheyOpenedIt) {
    struct Case {
        const char* change;
        //! changes the archive at the path; returns the refusal expected, "" for none
        std::function<std::string(const std::string& path, const std::string& other)> apply;
    };
    // a value of the last scenario: the damage must be seen before the first scenario is priced
    const std::uint64_t lastValue =
        archive().reader->dataStart() + (std::uint64_t(paths) * 3 - 1) * (quarters + 1) * 8;
    // The first four cases are changes the engines must notice. The last two touch only metadata,
    // and pricing must go on with the same values.
    const Case cases[] = {
        {"bytes changed in place, modification time put back",
         [&](const std::string& path, const std::string&) {
             // Puts the modification time back after the write, so the change is not visible
             // through that time alone.
             const timespec before = modified(path);
             flipByte(path, lastValue);
             setModified(path, before);
             return "scenario file changed since it was opened - " + path;
         }},
        {"bytes changed in place",
         [&](const std::string& path, const std::string&) {
             timespec later = modified(path);
             later.tv_sec += 10;
             flipByte(path, lastValue);
             setModified(path, later);
             return "scenario file changed since it was opened - " + path;
         }},
        {"replaced by another archive",
         [](const std::string& path, const std::string& other) {
             // Moves a copy of a different archive over the priced path, so the path now names
             // another file.
             std::filesystem::rename(other, path);
             return "scenario file changed since it was opened - " + path;
         }},
        {"removed",
         [](const std::string& path, const std::string&) {
             std::filesystem::remove(path);
             // The archive is reopened by path, and the load's own error is expected to come
             // through unchanged.
             return "npz_load: Unable to open file " + path + " (No such file or directory)";
         }},
        // the status-change time moves, the bytes stay: priced on
        {"permissions changed",
         [](const std::string& path, const std::string&) {
             // Leaves the file read-only for the owner, which still allows it to be read when
             // priced again.
             std::filesystem::permissions(path, std::filesystem::perms::owner_read);
             return std::string();
         }},
        {"a hard link made and removed",
         [](const std::string& path, const std::string& other) {
             // Removes the other copy first so the link can take its name. The link count rises
             // and falls, and the bytes never change.
             std::filesystem::remove(other);
             std::filesystem::create_hard_link(path, other);
             std::filesystem::remove(other);
             return std::string();
         }},
    };
    test_support::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Fresh copies for every case, because earlier cases remove, replace or damage them.
        // overwrite_existing lets the copies reuse the names.
        const std::string path = dir.file("priced.npz"), other = dir.file("other.npz");
        std::filesystem::copy_file(archive().file, path,
                                   std::filesystem::copy_options::overwrite_existing);
        // A different archive, used only as the replacement file in the rename case.
        std::filesystem::copy_file(structured_test::Archive::instance().reader().filename(),
                                   other, std::filesystem::copy_options::overwrite_existing);

        auto swap = payerSwap();
        swap->_setPricingParams_Scen(path, "DF", "DF");
        auto bond = ext::make_shared<StructuredBond>(legOf(floatingLeg()));
        bond->setPricingEngine(ext::make_shared<MCStructuredBondScenFileEngine>(path, "DF"));
        auto oneScenario = ext::make_shared<MCStructuredSwapScenFileEngine>(path, "DF", "DF");
        // This engine is given a fresh swap's arguments directly, without pricing through an
        // instrument, so scenario_calculate is exercised on its own.
        payerSwap()->setupArguments(oneScenario->getArguments());
        // Every engine has opened and priced the unchanged file before the change, and these are
        // the values later compared against.
        const Real swapValue = swap->NPV(), bondValue = bond->NPV();
        ASSERT_TRUE(std::isfinite(swapValue));
        EXPECT_NEAR(bondValue, swap->recLegInfo()->get_result_value("leg_npv"), 1e-9 * N);
        EXPECT_NEAR(oneScenario->scenario_calculate(0), pathValue(archive().rows[0]), 1e-9 * N);

        // past the tick of the file system's clock: the change moves the status-change time
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Returns the message each engine must refuse with, or an empty string when pricing must
        // continue with the earlier values.
        const std::string refusal = c.apply(path, other);
        if (refusal.empty()) {
            // Two rounds check that repeated recalculation keeps giving the same values after a
            // metadata-only change.
            for (int twice = 0; twice < 2; ++twice) {
                swap->recalculate();
                bond->recalculate();
                EXPECT_EQ(swap->NPV(), swapValue);
                EXPECT_EQ(bond->NPV(), bondValue);
                EXPECT_NEAR(oneScenario->scenario_calculate(0), pathValue(archive().rows[0]),
                            1e-9 * N);
            }
            continue;
        }
        EXPECT_EQ(errorOf([&] { swap->recalculate(); }), refusal);
        EXPECT_EQ(errorOf([&] { bond->recalculate(); }), refusal);
        EXPECT_EQ(errorOf([&] { oneScenario->scenario_calculate(0); }), refusal);
        // refused again, never the earlier value
        EXPECT_EQ(errorOf([&] { swap->NPV(); }), refusal);
    }
}

namespace {
    //! 1 % on every scenario but `scenario`, where it is `there`
    class OneScenarioPayoff : public PayoffMC {
      public:
        // Returns 1% on every path except the one whose scenarioIndex equals scenario, where it
        // returns there. there stays public so a test can change it between pricings.
        OneScenarioPayoff(Size scenario, Real there) : there(there), scenario_(scenario) {}
        std::string name() const override { return "one scenario"; }
        Real calc_payoff(const ScenarioPath& path) const override {
            return record(path.scenarioIndex == scenario_ ? there : 0.01);
        }
        // The date-only overload takes no scenario index, so it always returns 1%.
        Real calc_payoff(const Date&) const override { return record(0.01); }
        void setLocation(const LocationHelper&) const override {}
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }
        Real there;

      private:
        Size scenario_;
    };

    //! a unit of notional paid at quarter k on the payoff fixed at quarter k - 1
    ext::shared_ptr<CouponMC> unitOn(Size k, const ext::shared_ptr<PayoffMC>& payoff) {
        return ext::make_shared<ReturnCouponMC>(quarter(k), 1.0, quarter(k - 1), payoff,
                                                NullCalendar(), actAct);
    }

    //! whether every coupon of the leg shows the numbers of a coupon never priced
    bool asNeverPriced(const LegInfo& leg) {
        // Requires zero amount, zero pv, zero calculated value and no per-path amounts on every
        // coupon. A refusal must leave all of these as if the coupon had never been priced.
        for (const auto& cf : leg.coupons()) {
            auto c = ext::dynamic_pointer_cast<CouponMC>(cf);
            if (c->amount() != 0.0 || c->pv() != 0.0 || c->get_result_value("calculated_value") != 0.0 ||
                !c->accumulate_amounts().empty())
                return false;
        }
        // A leg never priced publishes no result names.
        return leg.resultNames().empty();
    }
}

TEST_F(Fixture, ValuesThatAreNotFiniteAreRefusedWhereTheyArise) {
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    const Real largest = std::numeric_limits<Real>::max();
    // Flat curves with the given rate, handed to the curve-discounting engine. A NaN rate gives
    // NaN discount factors, and -50% gives factors above 1.
    auto flat = [](Real rate) { return ext::make_shared<FlatForward>(today, rate, actAct); };
    auto huge = [](Real v) { return ext::make_shared<structured_test::ScriptedPayoff>("huge", v); };
    // 1e160 paid at quarter 3, discounted by the archive's rows: the mean the
    // refusal shows (the pay leg's few units are lost at that size)
    Real discountedSum = 0.0;
    // The mean of 1e160 discounted at quarter 3 is what the squares case quotes as its value. Its
    // square, near 1e320, exceeds the largest double, about 1.8e308, but the mean itself is
    // finite.
    for (const auto& r : archive().rows)
        discountedSum += 1e160 * r[DF][3];
    std::ostringstream hugeMean;
    hugeMean << discountedSum / paths;
    struct Case {
        const char* what;
        Leg pay, receive;
        ext::shared_ptr<YieldTermStructure> curve;  // none: the archive's "DF"
        std::string refusal;
    };
    // Each case must be refused with its message both on NPV and on recalculation, and must leave
    // both legs as if never priced.
    const std::vector<Case> cases = {
        {"an infinite amount read straight from the scenario values", fixedLeg(0, 4),
         {unitOn(2, ext::make_shared<ConstantPayoffMC>(inf))}, nullptr,
         "the amount of the coupon paid 2024-09-15 of the receive leg is inf on scenario 0 "
         "(payoff inf)"},
        {"an amount that is NaN on one scenario of a later pass",
         {unitOn(3, ext::make_shared<OneScenarioPayoff>(1234, nan))}, floatingLeg(0, 4), nullptr,
         "the amount of the coupon paid 2024-12-15 of the pay leg is nan on scenario 1234 "
         "(payoff one scenario)"},
        {"a discount factor that is not a number", fixedLeg(0, 2), floatingLeg(0, 2), flat(nan),
         "the discount factor of the coupon paid 2024-06-15 of the pay leg is nan on scenario 0 "
         "(discount pay_yieldcurve)"},
        {"a discounted amount that overflows", fixedLeg(0, 2), {unitOn(1, huge(largest))},
         flat(-0.5),
         "the discounted amount of the coupon paid 2024-06-15 of the receive leg is inf on "
         "scenario 0 (payoff huge)"},
        {"discounted amounts whose sum overflows", fixedLeg(0, 2),
         {unitOn(1, huge(largest)), unitOn(2, huge(largest))}, nullptr,
         "the receive leg's value is inf on scenario 0: the sum of its discounted amounts "
         "overflows"},
        {"values whose sum over the scenarios overflows", fixedLeg(0, 2),
         {unitOn(1, huge(largest / 2))}, flat(0.03),
         "the value over 4000 scenarios is not finite: inf; the sum of their values overflows"},
        {"values whose squares' sum over the scenarios overflows", fixedLeg(0, 2),
         {unitOn(3, huge(1e160))}, nullptr,
         "the error estimate over 4000 scenarios is not finite: nan (the value is " +
             hugeMean.str() + "); the sum of the squares of their values overflows"},
    };
    for (const Case& c : cases) {
        auto swap = ext::make_shared<StructuredSwap>(legOf(c.pay), legOf(c.receive));
        if (c.curve)
            swap->setPricingEngine(
                ext::make_shared<MCStructuredSwapScenFileEngine>(archive().file, c.curve, c.curve));
        else
            swap->_setPricingParams_Scen(archive().file, "DF", "DF");
        EXPECT_EQ(errorOf([&] { swap->NPV(); }), c.refusal) << c.what;
        EXPECT_EQ(errorOf([&] { swap->recalculate(); }), c.refusal) << c.what;
        EXPECT_TRUE(asNeverPriced(*swap->payLegInfo()) && asNeverPriced(*swap->recLegInfo()))
            << c.what;
    }

    // one scenario alone: refused where its value is not finite, priced elsewhere
    auto one = ext::make_shared<OneScenarioPayoff>(1234, 0.02);
    auto swap = ext::make_shared<StructuredSwap>(legOf({unitOn(3, one)}), legOf(floatingLeg(0, 4)));
    auto engine = ext::make_shared<MCStructuredSwapScenFileEngine>(archive().file, "DF", "DF");
    swap->setPricingEngine(engine);
    swap->NPV();
    one->there = nan;
    const std::string refusal = "the amount of the coupon paid 2024-12-15 of the pay leg is nan "
                                "on scenario 1234 (payoff one scenario)";
    // The refusal of a single scenario also clears results left by the earlier successful NPV, as
    // the check after it shows.
    EXPECT_EQ(errorOf([&] { engine->scenario_calculate(1234); }), refusal);
    EXPECT_TRUE(asNeverPriced(*swap->payLegInfo()) && asNeverPriced(*swap->recLegInfo()));
    // The path next to the failing one still prices, so the refusal is tied to scenario 1234
    // alone.
    EXPECT_TRUE(std::isfinite(engine->scenario_calculate(1233)));

    // the bond, path by path: a coupon's amount, and its leg's sum
    auto bond = ext::make_shared<StructuredBond>(legOf({unitOn(1, huge(0.02)), unitOn(3, one)}));
    bond->_setPricingParams_Scen(archive().file, "DF");
    one->there = 0.02;
    EXPECT_TRUE(std::isfinite(bond->NPV()));
    one->there = -inf;
    // The -inf amount on scenario 1234 is refused during recalculation, and the bond's leg is left
    // as never priced.
    EXPECT_EQ(errorOf([&] { bond->recalculate(); }),
              "the amount of the coupon paid 2024-12-15 of the bond leg is -inf on scenario 1234 "
              "(payoff one scenario)");
    EXPECT_TRUE(asNeverPriced(*bond->legInfo()));
    // Two amounts of the largest double on one path overflow the bond leg's sum, just as in the
    // swap case.
    StructuredBond overflowing(legOf({unitOn(1, huge(largest)), unitOn(2, huge(largest))}));
    overflowing._setPricingParams_Scen(archive().file, "DF");
    EXPECT_EQ(errorOf([&] { overflowing.NPV(); }),
              "the bond leg's value is inf on scenario 0: the sum of its discounted amounts "
              "overflows");
}

TEST_F(Fixture, BondAccruesACouponFixedInArrearsFromItsScenarios) {
    // accruing since 30 days ago, fixed at the end of its period, a quarter ahead
    auto sr = ext::make_shared<IndexPayoffMC>("SR3M");
    const Date start = today - 30;
    // The trailing true marks the coupon as fixed in arrears. Its rate is read at the period's
    // end, quarter(1), which is grid point 1, while accrual runs from 30 days before today.
    auto coupon = ext::make_shared<FloatingRateCouponMC>(quarter(1), N, 0, sr, start, quarter(1),
                                                         NullCalendar(), actAct, 1.0, 0.0, true);
    StructuredBond bond(legOf({coupon}));
    bond._setPricingParams_Scen(archive().file, "DF");
    bond.NPV();
    Real fixings = 0.0;
    for (const auto& r : archive().rows)
        fixings += r[SR][1];
    // The accrual is N times the mean SR at point 1 times the fraction from the start to today.
    // With the start 30 days back, that fraction is about 30/366.
    EXPECT_NEAR(additional(bond, "accrual"), N * fixings / paths * actAct.yearFraction(start, today),
                1e-9 * N);
}

TEST_F(Fixture, SwapsAndBondsPricedAtOnceOverSharedFormulasGiveTheirLoneValues) {
    // formulas keep the values of the path they read: these are shared by
    // every instrument, each with coupons of its own, fixed days apart
    std::vector<ext::shared_ptr<PayoffMC>> shared;
    // Eight formula payoffs. Payoff k adds k/1000 to twice SR3M and is shared by every instrument
    // below.
    for (Size k = 0; k < 8; ++k)
        shared.push_back(ext::make_shared<MathExpressionPayoffMC>("SR3M * 2 + " +
                                                                  std::to_string(k) + " / 1000"));
    // Coupon k is fixed shift days after quarter(k + 1) and paid at quarter(k + 2). The four
    // instruments use shifts 0, 3, 7 and 10, so no two read a shared formula at the same date.
    const auto legOver = [&](Integer shift) {
        Leg leg;
        for (Size k = 0; k < shared.size(); ++k)
            leg.push_back(ext::make_shared<ReturnCouponMC>(quarter(k + 2), N, quarter(k + 1) + shift,
                                                           shared[k], NullCalendar(), actAct));
        return legOf(leg);
    };
    std::vector<ext::shared_ptr<Instrument>> priced;
    for (Integer shift : {0, 7}) {
        priced.push_back(ext::make_shared<StructuredSwap>(legOf(fixedLeg()), legOver(shift)));
        priced.back()->setPricingEngine(
            ext::make_shared<MCStructuredSwapScenFileEngine>(archive().file, "DF", "DF"));
        priced.push_back(ext::make_shared<StructuredBond>(legOver(shift + 3)));
        priced.back()->setPricingEngine(
            ext::make_shared<MCStructuredBondScenFileEngine>(archive().file, "DF"));
    }
    // Each instrument priced alone, one after another. These are the values the concurrent rounds
    // must reproduce exactly.
    std::vector<Real> alone;
    for (const auto& i : priced)
        alone.push_back(i->NPV());
    for (Size round = 0; round < 10; ++round) {
        std::atomic<Size> started{0};
        std::vector<Real> values(priced.size());
        std::vector<std::string> failures(priced.size());
        std::vector<std::thread> threads;
        for (Size i = 0; i < priced.size(); ++i)
            threads.emplace_back([&, i] {
                // A spin barrier: each thread waits until all four have started, so their pricings
                // overlap as much as possible.
                ++started;
                while (started < priced.size()) {}
                try {
                    priced[i]->recalculate();
                    values[i] = priced[i]->NPV();
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        for (auto& t : threads)
            t.join();
        // Exact equality: concurrent pricings over the shared formulas must not pick up one
        // another's path values.
        EXPECT_EQ(values, alone);
        EXPECT_EQ(failures, std::vector<std::string>(priced.size()));
    }
}

TEST(ScenarioStatisticsTest, StandardErrorKeepsItsDigitsForLargeNearlyEqualValues) {
    // values around 1e8 that differ by cents: the standard error must be
    // that of the cents, which a plain sum of squares loses to cancellation
    struct Case { Real level; };
    // The same cents are shifted by levels up to 3e9. The standard error must not depend on the
    // level.
    const Case cases[] = {{0.0}, {1.0e4}, {1.0e8}, {-3.0e9}};
    const Real cents[] = {0.01, 0.03, 0.02, 0.05, 0.04, 0.00, 0.02};
    const Size n = sizeof(cents) / sizeof(cents[0]);
    Real mean = 0.0;
    // The mean of the seven cents, 0.17 / 7, about 0.0243. The expected error is the one computed
    // from deviations around this mean.
    for (Real c : cents)
        mean += c / n;
    Real squares = 0.0;
    for (Real c : cents)
        squares += (c - mean) * (c - mean);
    const Real expected = std::sqrt(squares / (n - 1) / n);
    for (const auto& c : cases) {
        ScenarioStatistics stats;
        for (Real x : cents)
            stats.add(c.level + x);
        EXPECT_EQ(stats.count(), n);
        // (the inputs themselves round at 1e-7 near 3e9)
        EXPECT_NEAR(stats.standardError(), expected, 1e-4 * expected) << c.level;
    }
    ScenarioStatistics one;
    // One value gives no variance, so asking for a standard error is refused.
    one.add(1.0);
    EXPECT_EQ(errorOf([&] { (void)one.standardError(); }),
              "a standard error needs two scenarios at least");
    // a value that is not a number leaves no certainty behind: the error is NaN, not 0
    ScenarioStatistics withNaN;
    // The NaN sits between finite values. The estimate must come out NaN instead of a finite
    // number, and in particular not 0.
    for (Real x : {1.0, std::numeric_limits<Real>::quiet_NaN(), 2.0})
        withNaN.add(x);
    EXPECT_TRUE(std::isnan(withNaN.standardError()));
}
