// The structured swap over stored Hull-White archives: its value recomputed
// from the archive's rows scenario by scenario, a fixed leg against
// QuantLib's discounting on the model's curve, the results, and refusals.
#include "structured_support.hpp"
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <esg/structured/structuredswap.hpp>
#include <gmock/gmock.h>
#include <ql/cashflows/cashflows.hpp>
#include <ql/cashflows/simplecashflow.hpp>
#include <ql/currencies/asia.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <cmath>

using namespace QuantLib;
using namespace structured_test;
using ::testing::StartsWith;

namespace {
    typedef ext::shared_ptr<PayoffMC> P;

    const DayCounter dc = Actual365Fixed();
    const Real N = 1000000.0;

    struct SwapFixture : Fixture {
        ext::shared_ptr<IndexPayoffMC> hw = ext::make_shared<IndexPayoffMC>("HW");
        Date gridDate(Size i) const { return archive().grid().dates()[i]; }
        std::string file() const { return archive().reader().filename(); }

        //! quarterly: pay fixed 3%, receive the short rate fixed at the period start
        Leg fixedLeg(Real rate) const {
            Leg leg;
            for (Size k = 3; k <= steps; k += 3)
                leg.push_back(ext::make_shared<RateCouponMC>(
                    gridDate(k), N, gridDate(k - 3), ext::make_shared<ConstantPayoffMC>(rate),
                    gridDate(k - 3), gridDate(k), NullCalendar(), dc));
            return leg;
        }
        Leg floatingLeg() const {
            Leg leg;
            for (Size k = 3; k <= steps; k += 3)
                leg.push_back(ext::make_shared<FloatingRateCouponMC>(
                    gridDate(k), N, 0, hw, gridDate(k - 3), gridDate(k), NullCalendar(), dc));
            return leg;
        }
        ext::shared_ptr<StructuredSwap> swap(const Leg& pay, const Leg& rec) const {
            return ext::make_shared<StructuredSwap>(
                ext::make_shared<VanillaLegInfo>(pay, KRWCurrency()),
                ext::make_shared<VanillaLegInfo>(rec, KRWCurrency()));
        }
    };
}

namespace {
    //! moves the evaluation date to `to` whenever it is set to `from`
    class DateMover : public Observer {
      public:
        DateMover(const Date& from, const Date& to) : from_(from), to_(to) {
            registerWith(Settings::instance().evaluationDate());
        }
        void update() override {
            if (Settings::instance().evaluationDate() == from_)
                Settings::instance().evaluationDate() = to_;
        }

      private:
        Date from_, to_;
    };

    //! worth 0.01, and moves the evaluation date when first read on a path, as another thread might
    class DateMovingPayoff : public ScriptedPayoff {
      public:
        explicit DateMovingPayoff(const Date& to) : ScriptedPayoff("moving", 0.01), to_(to) {}
        Real calc_payoff(const ScenarioPath& path) const override {
            if (asked == 0)
                Settings::instance().evaluationDate() = to_;
            return ScriptedPayoff::calc_payoff(path);
        }

      private:
        Date to_;
    };
}

TEST_F(SwapFixture, APricingWhoseEvaluationDateIsMovedIsRefused) {
    auto setUp = [&](const Leg& rec) {
        auto s = swap(fixedLeg(0.03), rec);
        s->_setPricingParams_Scen(file(), "DF", "DF");
        return s;
    };
    // refused naming the date found, the date put back, the legs left unpriced
    auto expectRefused = [&](const StructuredSwap& s, const std::string& found) {
        EXPECT_EQ(errorOf([&] { s.NPV(); }),
                  "the evaluation date is " + found +
                      " during a pricing on March 15th, 2024: an observer of the date or "
                      "another thread moved it, and a pricing runs on its own date only");
        EXPECT_EQ(Date(Settings::instance().evaluationDate()), today + 3);
        EXPECT_EQ(errorOf([&] { s.recLegInfo()->get_result_value("leg_npv"); }),
                  "leg_npv not provided");
    };
    const Real alone = setUp(floatingLeg())->NPV();
    auto s = setUp(floatingLeg());
    Settings::instance().evaluationDate() = today + 3;
    {
        // an observer that moves the date when the pricing sets it: the pricing
        // ran on the moved date while the engine took it for its own
        DateMover mover(today, today - 2);
        expectRefused(*s, "March 13th, 2024");
    }
    EXPECT_EQ(s->NPV(), alone);
    EXPECT_EQ(Date(Settings::instance().evaluationDate()), today + 3);

    // moved while the scenarios are priced: refused once they are
    Settings::instance().evaluationDate() = today;
    Leg moving = floatingLeg();
    moving.push_back(ext::make_shared<SimpleCouponMC>(
        gridDate(steps), gridDate(6), ext::make_shared<DateMovingPayoff>(today + 1),
        NullCalendar()));
    auto m = setUp(moving);
    Settings::instance().evaluationDate() = today + 3;
    expectRefused(*m, "March 16th, 2024");
}

namespace {
    /*! worth 0.01; when first read on a path moves the evaluation date, as a
        signal handler run in the pricing's thread does, and reports it as the
        Python binding's interrupt check does unless told not to; then moves
        it on to `then` unless that is null, as an observer or another thread
        might */
    class HandlerMovingPayoff : public ScriptedPayoff {
      public:
        HandlerMovingPayoff(const Date& to, bool reported, const Date& then = Date())
        : ScriptedPayoff("handler", 0.01), to_(to), then_(then), reported_(reported) {}
        Real calc_payoff(const ScenarioPath& path) const override {
            if (asked == 0) {
                Settings::instance().evaluationDate() = to_;
                if (reported_)
                    EvaluationDateHeld::movedBySignalHandler();
                if (then_ != Date())
                    Settings::instance().evaluationDate() = then_;
            }
            return ScriptedPayoff::calc_payoff(path);
        }

      private:
        Date to_, then_;
        bool reported_;
    };
}

// A date a signal handler of the pricing's own thread moved is refused naming
// that handler; one moved on since by anybody else, or never reported, as
// before. The binding's holding of the date is what tells the two apart.
TEST_F(SwapFixture, APricingWhoseDateItsOwnSignalHandlerMovedIsRefusedNamingIt) {
    struct Case {
        bool reported;
        Date then;
        std::string found, mover;
    };
    const std::string handler =
        "a signal handler run in the pricing's own thread moved it while the pricing ran";
    const std::string other = "an observer of the date or another thread moved it";
    const Case cases[] = {
        {true, Date(), "March 16th, 2024", handler},
        {false, Date(), "March 16th, 2024", other},
        {true, today + 2, "March 17th, 2024", other},
    };
    for (const Case& c : cases) {
        Settings::instance().evaluationDate() = today;
        Leg moving = floatingLeg();
        moving.push_back(ext::make_shared<SimpleCouponMC>(
            gridDate(steps), gridDate(6),
            ext::make_shared<HandlerMovingPayoff>(today + 1, c.reported, c.then),
            NullCalendar()));
        auto s = swap(fixedLeg(0.03), moving);
        s->_setPricingParams_Scen(file(), "DF", "DF");
        const EvaluationDateHeld held(today);
        EXPECT_EQ(errorOf([&] { s->NPV(); }), "the evaluation date is " + c.found +
                                                  " during a pricing on March 15th, 2024: " +
                                                  c.mover +
                                                  ", and a pricing runs on its own date only")
            << c.found << ", " << c.reported;
    }
    // a report made outside a holding names nothing for the next one
    Settings::instance().evaluationDate() = today + 1;
    EvaluationDateHeld::movedBySignalHandler();
    Settings::instance().evaluationDate() = today;
    Leg moving = floatingLeg();
    moving.push_back(ext::make_shared<SimpleCouponMC>(
        gridDate(steps), gridDate(6), ext::make_shared<HandlerMovingPayoff>(today + 1, false),
        NullCalendar()));
    auto s = swap(fixedLeg(0.03), moving);
    s->_setPricingParams_Scen(file(), "DF", "DF");
    const EvaluationDateHeld held(today);
    EXPECT_EQ(errorOf([&] { s->NPV(); }),
              "the evaluation date is March 16th, 2024 during a pricing on March 15th, 2024: " +
                  other + ", and a pricing runs on its own date only");
    Settings::instance().evaluationDate() = today;
}

TEST_F(SwapFixture, ValueRecomputedFromTheArchiveRows) {
    auto s = swap(fixedLeg(0.03), floatingLeg());
    s->_setPricingParams_Scen(file(), "DF", "df");
    const Real npv = s->NPV();
    // the oracle: each coupon paid at grid point k is discounted with the
    // discount factor at point k-1 carried to its date by the short rate there
    const TimeGridExt& g = archive().grid();
    std::vector<Real> perScenario;
    Real pay = 0.0, rec = 0.0;
    for (Size sc = 0; sc < scenarios; ++sc) {
        const auto r = archive().row(sc, 0), d = archive().row(sc, 1);
        Real p = 0.0, q = 0.0;
        for (Size k = 3; k <= steps; k += 3) {
            const Real df = d[k - 1] * std::exp(-r[k - 1] * (g[k] - g[k - 1])) / d[0];
            const Real tau = dc.yearFraction(gridDate(k - 3), gridDate(k));
            p += df * N * 0.03 * tau;
            q += df * N * tau * r[k - 3];
        }
        pay += p;
        rec += q;
        perScenario.push_back(q - p);
    }
    const Real n = Real(scenarios);
    EXPECT_NEAR(npv, (rec - pay) / n, 1e-8 * N);
    Real mean = 0.0, sq = 0.0;
    for (Real v : perScenario)
        mean += v / n;
    for (Real v : perScenario)
        sq += (v - mean) * (v - mean);
    EXPECT_NEAR(s->errorEstimate(), std::sqrt(sq / (n - 1.0) / n), 1e-8 * N);
    EXPECT_NEAR(s->payLegInfo()->get_result_value("LEG_NPV"), pay / n, 1e-8 * N);
    EXPECT_NEAR(s->recLegInfo()->get_result_value("leg_npv"), rec / n, 1e-8 * N);
    EXPECT_EQ(s->recLegInfo()->get_result_value("leg_accrual"), 0.0);
    EXPECT_EQ(s->result<Real>("npv"), npv);
    EXPECT_EQ(s->result<Real>("npv_clean"), npv);
    EXPECT_EQ(s->result<Real>("accrual"), 0.0);
    EXPECT_NO_THROW(s->result<Real>("calculate_start_timestamp"));
    EXPECT_EQ(s->valuationDate(), today);
    // each coupon keeps its means and no per-path record
    auto first = ext::dynamic_pointer_cast<CouponMC>(s->recLegInfo()->coupons()[0]);
    Real firstAmount = 0.0;
    for (Size sc = 0; sc < scenarios; ++sc)
        firstAmount += N * dc.yearFraction(gridDate(0), gridDate(3)) * archive().row(sc, 0)[0] / n;
    EXPECT_NEAR(first->amount(), firstAmount, 1e-8 * N);
    EXPECT_TRUE(first->accumulate_amounts().empty());
    // pricing again gives the same numbers; so does a later evaluation date
    s->recalculate();
    EXPECT_EQ(s->NPV(), npv);
    Settings::instance().evaluationDate() = today + 40;
    s->recalculate();
    EXPECT_EQ(s->NPV(), npv);
    EXPECT_EQ(Date(Settings::instance().evaluationDate()), today + 40);
}

TEST(StructuredSwap, FixedLegMatchesQuantLibOnTheModelCurve) {
    // a larger archive of its own: 4000 scenarios, quarterly for two years
    const Date ref(15, March, 2024);
    test_support::EvaluationDateGuard evaluationDate(ref);
    archive_test::ScratchDir dir;
    auto curve = test_support::flatCurve(0.03, ref);
    auto model = test_support::hullWhite(curve, 0.1, 0.01, "HW");
    auto df = ext::make_shared<DiscountFactorCalc>("DF", model);
    const TimeGridExt grid = test_support::datedGrid(ref, 8, Period(3, Months),
                                                     ActualActual(ActualActual::ISDA));
    const std::vector<Date> d = grid.dates();
    const std::string file = dir.file("big.npz");
    auto gen = EvolverFactory::scenario_generator2(
        {model}, {df}, Matrix(1, 1, 1.0), grid,
        RsgFactory::rsg(4000, 8, 17, 0, false, "pseudo", "mersennetwister", "invnormal"), file,
        false);
    gen->hashCode = "big";
    gen->inputJson = "{}";
    ASSERT_EQ(gen->generate(), 0);
    Leg rec, pay, ql;
    for (Size k = 1; k <= 8; ++k) {
        const Date start = d[k - 1], end = d[k];
        rec.push_back(ext::make_shared<RateCouponMC>(end, N, start,
                                                     ext::make_shared<ConstantPayoffMC>(0.04),
                                                     start, end, NullCalendar(), dc));
        ql.push_back(ext::make_shared<SimpleCashFlow>(N * 0.04 * dc.yearFraction(start, end), end));
    }
    pay.push_back(ext::make_shared<ReturnCouponMC>(d[8], 0.0, d[8],
                                                   ext::make_shared<ConstantPayoffMC>(1.0),
                                                   NullCalendar(), dc));
    StructuredSwap s(ext::make_shared<VanillaLegInfo>(pay, KRWCurrency()),
                     ext::make_shared<VanillaLegInfo>(rec, KRWCurrency()));
    s._setPricingParams_Scen(file, "df", "df");
    const Real expected = CashFlows::npv(ql, *curve, false, ref, ref);
    EXPECT_NEAR(s.NPV(), expected, 4.0 * s.errorEstimate());
    EXPECT_GT(s.errorEstimate(), 0.0);
}

TEST_F(SwapFixture, RefusedRatherThanMispriced) {
    auto plain = ext::make_shared<SimpleCashFlow>(1.0, gridDate(3));
    auto s = swap(fixedLeg(0.03), Leg{plain});
    s->_setPricingParams_Scen(file(), "DF", "DF");
    EXPECT_EQ(errorOf([&] { s->NPV(); }), "CouponMC class is required for mc simulation");

    auto inner = ext::make_shared<RateCouponMC>(gridDate(6), N, gridDate(3), hw, gridDate(3),
                                                gridDate(6), NullCalendar(), dc);
    auto autocall = ext::make_shared<AutoCallableCouponMC>(gridDate(3), P(hw) > 0.03, inner);
    auto a = swap(fixedLeg(0.03), Leg{autocall});
    a->_setPricingParams_Scen(file(), "DF", "DF");
    EXPECT_EQ(errorOf([&] { a->NPV(); }),
              "the structured swap engine does not apply auto-calls: coupon 0 of the receive "
              "leg is auto-callable");

    auto option = ext::make_shared<StructuredLegExerciseOption>(
        std::vector<Date>{gridDate(6)}, std::vector<Date>{gridDate(7)});
    StructuredSwap o(ext::make_shared<StructuredLegInfo>(fixedLeg(0.03), KRWCurrency(), option),
                     ext::make_shared<VanillaLegInfo>(floatingLeg(), KRWCurrency()));
    o._setPricingParams_Scen(file(), "DF", "DF");
    EXPECT_EQ(errorOf([&] { o.NPV(); }),
              "the structured swap engine does not apply leg exercise options: the pay leg "
              "carries one");

    Leg twice = floatingLeg();
    auto d = swap(twice, twice);
    d->_setPricingParams_Scen(file(), "DF", "DF");
    EXPECT_EQ(errorOf([&] { d->NPV(); }),
              "coupon 0 of the receive leg appears more than once in the swap's legs");
    // a failed pricing leaves no per-path records behind
    for (const auto& cf : twice)
        EXPECT_TRUE(ext::dynamic_pointer_cast<CouponMC>(cf)->accumulate_amounts().empty());

    EXPECT_EQ(errorOf([&] { s->_setPricingParams_Scen(file(), "nope", "DF"); }),
              "discount item in scenario results file(" + file() + ") for leg is not found - nope");
    Settings::instance().evaluationDate() = today + 1;
    EXPECT_EQ(errorOf([&] { s->_setPricingParams_Scen(file(), "DF", "DF"); }),
              "the scenario archive's reference date (March 15th, 2024) differs from the "
              "evaluation date (March 16th, 2024)");
}

TEST_F(SwapFixture, ExpiredSwapAndLegs) {
    auto s = swap(fixedLeg(0.03), floatingLeg());
    s->_setPricingParams_Scen(file(), "DF", "DF");
    EXPECT_FALSE(s->isExpired());
    EXPECT_EQ(errorOf([&] { s->payLegInfo()->get_result_value("leg_npv"); }),
              "leg_npv not provided");
    EXPECT_TRUE(s->payLegInfo()->resultNames().empty());
    // a leg with no flow after the evaluation date accrues nothing
    Leg past{ext::make_shared<ReturnCouponMC>(today - 5, N, today - 5,
                                              ext::make_shared<ConstantPayoffMC>(1.0),
                                              NullCalendar(), dc)};
    auto half = swap(past, floatingLeg());
    half->_setPricingParams_Scen(file(), "DF", "DF");
    EXPECT_NO_THROW(half->NPV());
    EXPECT_EQ(half->payLegInfo()->get_result_value("leg_accrual"), 0.0);
    EXPECT_EQ(half->payLegInfo()->get_result_value("leg_npv"), 0.0);
    // a coupon paid on the evaluation date is past for the value, so it has no
    // accrued part either: the next coupon, starting that day, has accrued nothing
    auto rate = ext::make_shared<ConstantPayoffMC>(0.03);
    Leg paidToday{ext::make_shared<RateCouponMC>(today, N, today - 90, rate, today - 90, today,
                                                 NullCalendar(), dc),
                  ext::make_shared<RateCouponMC>(gridDate(3), N, today, rate, today, gridDate(3),
                                                 NullCalendar(), dc)};
    auto onTheDay = swap(paidToday, floatingLeg());
    onTheDay->_setPricingParams_Scen(file(), "DF", "DF");
    onTheDay->NPV();
    EXPECT_EQ(onTheDay->payLegInfo()->get_result_value("leg_accrual"), 0.0);
    EXPECT_EQ(onTheDay->payLegInfo()->get_result_value("leg_clean"),
              onTheDay->payLegInfo()->get_result_value("leg_npv"));
    auto expired = swap(past, past);
    EXPECT_TRUE(expired->isExpired());
    EXPECT_EQ(expired->NPV(), 0.0);

    EXPECT_EQ(errorOf([] { VanillaLegInfo l{Leg(), KRWCurrency()}; }), "coupons is empty");
    Leg unordered = floatingLeg();
    std::swap(unordered[0], unordered[1]);
    EXPECT_EQ(errorOf([&] { VanillaLegInfo l(unordered, KRWCurrency()); }),
              "coupons must be pre-ordered by paymentDate");
    const std::vector<Date> two = {gridDate(1), gridDate(2)};
    EXPECT_EQ(StructuredLegExerciseOption(two, two).amounts(), (std::vector<Real>{0.0, 0.0}));
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { StructuredLegExerciseOption o(two, {gridDate(1)}); },
         "exerciseDates size must be same to settlementDates size"},
        {[&] { StructuredLegExerciseOption o({}, {}); }, "exerciseDates is empty"},
        {[&] { StructuredLegExerciseOption o({gridDate(1), gridDate(1)}, two); },
         "exerciseDates must be increasing"},
        {[&] { StructuredLegExerciseOption o(two, {gridDate(2), gridDate(1)}); },
         "settlementDates must be increasing"},
        {[&] { StructuredLegExerciseOption o(two, two, {1.0}); },
         "exerciseDates size must be same to amounts size"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(errorOf(r.first), r.second);
}
