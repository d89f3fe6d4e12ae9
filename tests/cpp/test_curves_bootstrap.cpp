// The generic and the CCP bootstrap: the curves they return reprice their
// input instruments when those are priced by QuantLib on the result.
#include <esg/factories/curve_factory/yieldcurvefactory.hpp>
#include <esg/indexes/makeiborindexext.hpp>
#include <esg/indexes/iborindexext.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/pricingengines/bond/discountingbondengine.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/currencies/asia.hpp>
#include <ql/termstructures/yield/bondhelpers.hpp>
#include <ql/termstructures/yield/piecewiseyieldcurve.hpp>
#include <ql/termstructures/yield/ratehelpers.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>
#include <esg/time/scheduleext.hpp>
#include <esg/utilities/periodparser.hpp>
#include <cmath>
#include "support.hpp"

using namespace QuantLib;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
    // Every test uses this date as the curve reference date; the generic bootstrap also makes it
    // the evaluation date, which later tests check.
    const Date ref(15, January, 2024);  // a Monday, KRX business day
    // All helper, schedule and tenor dates in these tests are rolled on this calendar, so they
    // land on the same business days the bootstrap uses.
    const Calendar krx = SouthKorea(SouthKorea::KRX);

    // Implied quote of a QuantLib helper priced on the given curve.
    Real implied(const ext::shared_ptr<RateHelper>& h, const ext::shared_ptr<YieldTermStructure>& c) {
        // The helper keeps only a raw pointer, so the caller must keep the curve alive while it
        // prices. Each call re-points the helper, so one helper can be priced on several curves in
        // turn, as the FRA loop does.
        h->setTermStructure(c.get());
        return h->impliedQuote();
    }

    // Builds a vanilla swap convention on the KRWCD 3m index with a 3M fixed tenor, under family
    // IRSKRW_KRCCP. The settlementDays argument lets a test show that the generic bootstrap
    // ignores it.
    ext::shared_ptr<MarketConvension> swapConvension(Natural settlementDays = 1) {
        auto index = MakeIborIndexExt("KRWCD", "3m");
        return marketConvension::getMarketConvension_vanillaswap(
            krx, Actual365Fixed(), ModifiedFollowing, settlementDays, 3 * Months, index, "IRSKRW_KRCCP");
    }
}

// ---- generic bootstrap ----

TEST(GenericBootstrap, CashCurveThroughAllForms) {
    // The bootstrap changes the global evaluation date, and this guard restores it when the test
    // ends.
    SavedSettings save;
    const std::vector<std::string> t = {"1M", "3M", "6M", "1Y"};
    const std::vector<Real> q = {0.030, 0.031, 0.033, 0.035};
    // All four pillars are cash, so the result can be checked against deposits alone.
    const std::vector<MarketCurveRate::Type> k(4, MarketCurveRate::Cash);
    const auto I = Interpolator1D::Linear;
    const auto E = Extrapolator1D::FlatForward;

    std::vector<MarketCurveRate> records;
    for (Size i = 0; i < t.size(); ++i)
        records.emplace_back(t[i], q[i], MarketCurveRate::Cash);
    // An index convention with an empty forwarding handle is enough here, because only cash
    // pillars are bootstrapped.
    auto conv = marketConvension::getMarketConvension_index("IRSKRW_KRCCP", Handle<YieldTermStructure>());
    std::vector<Period> periods;
    for (const std::string& s : t)
        periods.push_back(PeriodParserExt::parse(s));

    // The four entry points take the same quotes in different forms and must give the same
    // repricing. The third asks for a single output tenor, and the test still expects family
    // "custom" and all the nodes. The factory form accepts "cash" in any letter case.
    std::vector<ext::shared_ptr<YieldCurveExt> > curves = {
        YieldCurveExt::bootstrapping(ref, periods, q, k, I, E, conv, {}),
        YieldCurveExt::bootstrapping(ref, t, q, k, I, E, "IRSKRW_KRCCP", {}),
        YieldCurveExt::bootstrapping(ref, records, I, E, "IRSKRW_KRCCP", {"1Y"}),
        YieldCurveFactory::bootstrapping_generic(ref, t, {"cash", "CASH", "Cash", "cash"}, q, I,
                                                 ext::make_shared<FlatForwardExtrapolation>(), conv)};
    // The bootstrap sets the evaluation date to its reference date as a side effect.
    EXPECT_EQ(Settings::instance().evaluationDate(), ref);
    for (const auto& c : curves) {
        EXPECT_EQ(c->familyName(), "custom");
        // Five nodes: a node at 0D plus one per quoted tenor.
        EXPECT_EQ(c->periods().size(), 5u);
        for (Size i = 0; i < t.size(); ++i) {
            // Zero fixing days make the deposit start on the reference date, so its accrual runs
            // from the curve's own start.
            auto h = ext::make_shared<DepositRateHelper>(q[i], periods[i], 0, krx, ModifiedFollowing,
                                                         false, Actual365Fixed());
            EXPECT_NEAR(implied(h, c), q[i], 1e-12) << t[i];
        }
    }
    // two output tenors: the curve is built on them, with the family's conventions
    auto two = YieldCurveExt::bootstrapping(ref, t, q, k, I, E, "IRSKRW_KRCCP", {"3M", "1Y"});
    EXPECT_EQ(two->familyName(), "IRSKRW_KRCCP");
    EXPECT_EQ(two->periods(), (std::vector<Period>{0 * Days, 3 * Months, 1 * Years}));
    EXPECT_NEAR(two->discount(krx.advance(ref, 1 * Years, ModifiedFollowing)),
                curves[0]->discount(krx.advance(ref, 1 * Years, ModifiedFollowing)), 1e-14);
}

// Swaps and par bonds are bootstrapped by the factory's string-typed form and repriced with
// QuantLib helpers and engines.
TEST(GenericBootstrap, SwapsAndBondsReprice) {
    SavedSettings save;
    const std::vector<std::string> t = {"3M", "1Y", "2Y", "3Y", "5Y", "10Y"};
    const std::vector<Real> q = {0.031, 0.032, 0.034, 0.035, 0.036, 0.038};
    // The first pillar is cash, so the repricing loop below starts at i = 1 and checks only the
    // swaps.
    const std::vector<std::string> kinds = {"cash", "swap", "swap", "swap", "swap", "swap"};
    auto conv = swapConvension();
    auto curve = YieldCurveFactory::bootstrapping_generic(ref, t, kinds, q, Interpolator1D::Linear,
                                                          ext::make_shared<FlatSpotExtrapolation>(), conv);
    // The helpers use the convention's own index, so their floating legs project from the same
    // index the bootstrap used.
    auto index = ext::dynamic_pointer_cast<MarketConvension_VanillaSwap>(conv)->iborIndex;
    for (Size i = 1; i < t.size(); ++i) {
        auto h = ext::make_shared<SwapRateHelper>(q[i], PeriodParserExt::parse(t[i]), krx, Quarterly,
                                                  ModifiedFollowing, Actual365Fixed(), index);
        // the result's nodes are the swaps' own pillars, a settlement day after the tenor dates
        EXPECT_NEAR(implied(h, curve), q[i], 1e-10) << t[i];
    }
    // the same quotes under a convention that settles later: same curve
    auto other = YieldCurveFactory::bootstrapping_generic(ref, t, kinds, q, Interpolator1D::Linear,
                                                          ext::make_shared<FlatSpotExtrapolation>(),
                                                          swapConvension(3));
    // Exact equality, not a tolerance: the convention's settlement days must not change a single
    // discount factor of the generic result.
    for (Time s : {0.5, 2.0, 9.0})
        EXPECT_EQ(curve->discount(s), other->discount(s));

    // bonds at par: each bond reprices exactly
    auto bondConv = marketConvension::getMarketConvension_fixedbond(
        krx, Actual365Fixed(), ModifiedFollowing, 0, 6 * Months, Compounded, "KTB");
    const std::vector<std::string> bt = {"1Y", "2Y", "3Y", "5Y"};
    const std::vector<Real> bq = {0.030, 0.032, 0.033, 0.036};
    auto bonds = YieldCurveFactory::bootstrapping_generic(ref, bt, {"bond", "bond", "bond", "bond"}, bq,
                                                          Interpolator1D::MonotonicCubicNaturalSpline,
                                                          ext::make_shared<FlatForwardExtrapolation>(),
                                                          bondConv);
    // Bond pricing reads the evaluation date, so it is pinned to ref before the bonds are valued.
    Settings::instance().evaluationDate() = ref;
    for (Size i = 0; i < bt.size(); ++i) {
        // The backward schedule runs from ref to the tenor date with 6M coupons. With each coupon
        // set to its quote, every bond should price at par.
        ScheduleExt s(ref, PeriodParserExt::parse(bt[i]), 6 * Months, krx, ModifiedFollowing,
                      DateGeneration::Backward);
        // Zero settlement days, face 100, redemption 100 and issue on ref, so the clean price
        // compares directly with the par of 100.
        FixedRateBond bond(0, 100.0, s, {bq[i]}, Actual365Fixed(), ModifiedFollowing, 100.0, ref);
        bond.setPricingEngine(ext::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(bonds)));
        EXPECT_NEAR(bond.cleanPrice(), 100.0, 1e-8) << bt[i];
    }
}

// Deposits and swaps must reprice whatever the index's fixing lag. With linear interpolation,
// forward rates between pillars must match QuantLib's own piecewise curve.
TEST(GenericBootstrap, DepositsFrasAndSwapsRepriceWithAndWithoutSettlementLag) {
    SavedSettings save;
    const std::vector<Period> periods = {1 * Months, 3 * Months, 6 * Months, 1 * Years, 2 * Years,
                                         3 * Years,  5 * Years,  7 * Years,  10 * Years};
    const std::vector<Real> q = {0.030, 0.031, 0.033, 0.034, 0.035, 0.0355, 0.036, 0.037, 0.038};
    // The first three pillars (1M, 3M, 6M) are cash, and resize fills the remaining six with
    // swaps.
    std::vector<MarketCurveRate::Type> kinds(3, MarketCurveRate::Cash);
    kinds.resize(periods.size(), MarketCurveRate::Swap);
    const DayCounter dc = Actual365Fixed();

    struct Case {
        Natural lag;
        Interpolator1D::Type interpolation;
    };
    // Three cases: lag 0 and lag 2 with linear interpolation, plus lag 2 with a monotonic spline.
    // Only the linear cases go on to the FRA comparison.
    const Case cases[] = {{0, Interpolator1D::Linear}, {2, Interpolator1D::Linear},
                          {2, Interpolator1D::MonotonicCubicNaturalSpline}};
    for (const Case& c : cases) {
        // The index's fixing days are set to the case's lag, which moves the swap helpers'
        // floating fixings.
        auto index = ext::make_shared<IborIndexExt>("CD", 3 * Months, c.lag, KRWCurrency(), krx,
                                                    ModifiedFollowing, false, dc);
        auto conv = marketConvension::getMarketConvension_vanillaswap(
            krx, dc, ModifiedFollowing, 1, 3 * Months, index, "IRSKRW_KRCCP");
        auto curve = YieldCurveExt::bootstrapping(ref, periods, q, kinds, c.interpolation,
                                                  Extrapolator1D::FlatForward, conv, {});
        // the instruments, as the bootstrap quotes them, priced by QuantLib on the result
        std::vector<ext::shared_ptr<RateHelper> > helpers;
        for (Size i = 0; i < periods.size(); ++i) {
            // The helpers follow the same kinds vector as the bootstrap input, so each quote is
            // priced as the instrument the bootstrap used.
            if (kinds[i] == MarketCurveRate::Cash)
                helpers.push_back(ext::make_shared<DepositRateHelper>(
                    q[i], periods[i], 0, krx, ModifiedFollowing, false, dc));
            else
                helpers.push_back(ext::make_shared<SwapRateHelper>(
                    q[i], periods[i], krx, Quarterly, ModifiedFollowing, dc, index));
        }
        for (Size i = 0; i < helpers.size(); ++i)
            EXPECT_NEAR(implied(helpers[i], curve), q[i], 1e-10)
                << "lag " << c.lag << ", " << periods[i];

        // FRAs between and across the pillars: as on QuantLib's own bootstrap of the quotes
        if (c.interpolation != Interpolator1D::Linear)
            continue;
        // QuantLib's piecewise curve, linear in zero yields on the same helpers, is the reference.
        // The test expects the generic linear curve to interpolate between pillars the same way.
        auto solved = ext::make_shared<PiecewiseYieldCurve<ZeroYield, Linear> >(ref, helpers, dc);
        // Starts are in months, and each FRA covers start to start+3 on the 3M index. Some start
        // between pillars, others reach past them.
        for (Natural start : {1u, 2u, 5u, 9u, 14u, 23u, 40u, 80u}) {
            // The quoted 0.03 plays no part in the check, since only the implied quote is
            // compared.
            auto fra = ext::make_shared<FraRateHelper>(0.03, start, index);
            // The reference value is taken first, because the next implied call re-points this
            // same helper to the generic curve.
            const Real onSolved = implied(fra, solved);
            EXPECT_NEAR(implied(fra, curve), onSolved, 1e-10) << "lag " << c.lag << ", FRA "
                                                              << start << "x" << start + 3;
        }
    }
}

// The caller's Smith-Wilson object must become the curve's extrapolation itself, compared by
// pointer, with its alpha reported by the curve.
TEST(GenericBootstrap, CallersExtrapolationIsInstalled) {
    SavedSettings save;
    auto sw = ext::make_shared<SmithWilsonExtrapolation>(0.1, 0.03);
    auto conv = marketConvension::getMarketConvension_index("KTB", Handle<YieldTermStructure>());
    auto c = YieldCurveFactory::bootstrapping_generic(ref, {"6M", "1Y", "2Y"}, {"cash", "cash", "cash"},
                                                      {0.03, 0.031, 0.032}, Interpolator1D::Linear, sw, conv);
    EXPECT_EQ(c->extrapolation(), sw);
    EXPECT_EQ(c->smithwilson_alpha(), 0.1);
    // At the last tenor time the curve and the fitted extrapolation must agree. Five years beyond
    // it, the curve must return the extrapolation's value exactly.
    const Time tL = c->lastTenorTime();
    EXPECT_NEAR(sw->discount(tL), c->discount(tL), 1e-12);
    EXPECT_EQ(c->discount(tL + 5.0), sw->discount(tL + 5.0));
}

TEST(GenericBootstrap, Failures) {
    SavedSettings save;
    // The evaluation date is first moved away from ref, so the next check can show that the
    // failing call still sets it.
    Settings::instance().evaluationDate() = Date(1, March, 2023);
    auto idx = marketConvension::getMarketConvension_index("IRSKRW_KRCCP", Handle<YieldTermStructure>());
    const auto I = Interpolator1D::Linear;
    const auto E = Extrapolator1D::FlatForward;
    const auto C = MarketCurveRate::Cash;

    EXPECT_EQ(errorOf([&] { YieldCurveExt::bootstrapping(ref, std::vector<Period>{}, {}, {}, I, E, idx, {}); }),
              "periods is empty");
    // the evaluation date has moved even though the call failed
    EXPECT_EQ(Settings::instance().evaluationDate(), ref);
    // Three periods against two quotes; the test expects this exact message text.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveExt::bootstrapping(ref, std::vector<Period>{1 * Years, 2 * Years, 3 * Years},
                                               {0.01, 0.02}, {C, C, C}, I, E, idx, {});
              }),
              "peoriods, rateTypes, data must be same size");
    // 3 is outside Cash, Swap and Bond and is refused by value.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveExt::bootstrapping(ref, std::vector<Period>{1 * Years}, {0.01},
                                               {MarketCurveRate::Type(3)}, I, E, idx, {});
              }),
              "unknown rateType : 3");
    // A swap pillar needs a vanilla swap convention, and the family name here resolves to another
    // kind.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveExt::bootstrapping(ref, std::vector<std::string>{"6M", "2Y"}, {0.01, 0.02},
                                               {C, MarketCurveRate::Swap}, I, E, "IRSKRW_KRCCP", {});
              }),
              "MarketConvension_VanillaSwap is required");
    // Likewise, a bond pillar needs a fixed bond convention.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveExt::bootstrapping(ref, std::vector<std::string>{"2Y"}, {0.02},
                                               {MarketCurveRate::Bond}, I, E, "IRSKRW_KRCCP", {});
              }),
              "MarketConvension_FixedBond is required");
    // 0 is not a valid interpolator value and is rejected with its number.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveExt::bootstrapping(ref, std::vector<Period>{1 * Years}, {0.01}, {C},
                                               Interpolator1D::Type(0), E, idx, {});
              }),
              "unknown Interpolator1D (0)");
    // A null convention fails on the shared_ptr dereference check, so the assertion text is the
    // message.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveExt::bootstrapping(ref, std::vector<Period>{1 * Years}, {0.01}, {C}, I, E,
                                               ext::shared_ptr<MarketConvension>(), {});
              }),
              "Boost assertion failed: px != 0");
    // the log kinds cannot bootstrap: QuantLib tries negative zero rates
    EXPECT_THAT(errorOf([&] {
                    // Only a substring is matched, because QuantLib's message goes on past this
                    // text.
                    YieldCurveExt::bootstrapping(ref, std::vector<Period>{6 * Months, 1 * Years},
                                                 {0.01, 0.02}, {C, C}, Interpolator1D::LogLinear, E, idx, {});
                }),
                HasSubstr("1st iteration: failed at 1st alive instrument"));

    // factory form: checked before the bootstrap
    Settings::instance().evaluationDate() = Date(1, March, 2023);
    // The factory form takes an extrapolation object rather than the enum.
    auto ff = ext::make_shared<FlatForwardExtrapolation>();
    // Three tenors against two types fails on the counts.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_generic(ref, {"1Y", "2Y", "3Y"}, {"cash", "cash"},
                                                           {0.01, 0.02, 0.03}, I, ff, idx);
              }),
              "tenors num is not equal to rateTypes num");
    // Three types against four quotes fails on the counts.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_generic(ref, {"1Y", "2Y", "3Y"}, {"cash", "cash", "cash"},
                                                           {0.01, 0.02, 0.03, 0.04}, I, ff, idx);
              }),
              "rateTypes num is not equal to quotes num");
    // Type strings outside cash, swap and bond are refused with the string echoed.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_generic(ref, {"1Y"}, {"FRA"}, {0.01}, I, ff, idx);
              }),
              "unknown type : FRA");
    // A null extrapolation object fails on the same shared_ptr check as a null convention.
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_generic(ref, {"1Y"}, {"cash"}, {0.01}, I,
                                                           ext::shared_ptr<Extrapolation>(), idx);
              }),
              "Boost assertion failed: px != 0");
    // The factory's checks fail before the bootstrap runs, so the date set above survives.
    EXPECT_EQ(Settings::instance().evaluationDate(), Date(1, March, 2023));
}

// ---- CCP bootstrap ----

namespace {
    // Two cash pillars, 1D and 3M, then swaps from 6M to 20Y.
    const std::vector<std::string> ccpTenors = {"1D", "3M", "6M", "9M", "1Y", "2Y", "3Y", "5Y", "10Y", "20Y"};
    const std::vector<std::string> ccpKinds = {"cash", "cash", "swap", "swap", "swap",
                                               "swap", "swap", "swap", "swap", "swap"};
    const std::vector<Real> ccpQuotes = {0.0300, 0.0310, 0.0315, 0.0320, 0.0325,
                                         0.0335, 0.0340, 0.0350, 0.0360, 0.0370};

    // Each call gets a fresh flat-forward extrapolation unless one is passed. The family is always
    // IRSKRW_KRCCP and the interpolation always linear; only the tenors can be replaced.
    ext::shared_ptr<BootstrapYieldCurveCCPExt> ccp(const Date& d, bool forSettlement,
                                                   const ext::shared_ptr<Extrapolation>& e =
                                                       ext::make_shared<FlatForwardExtrapolation>(),
                                                   std::vector<std::string> tenors = ccpTenors) {
        return YieldCurveFactory::bootstrapping_ccp(d, tenors, ccpKinds, ccpQuotes, Interpolator1D::Linear,
                                                    e, "IRSKRW_KRCCP", forSettlement);
    }
}

TEST(CcpBootstrap, QuarterlyNodesAndParCondition) {
    auto c = ccp(ref, false);
    // 81 = the 0D node plus one node per quarter up to 20Y (80 quarters). The node count follows
    // the last tenor, not the quote count.
    ASSERT_EQ(c->periods().size(), 81u);  // 0D and 80 quarters
    EXPECT_EQ(c->periods()[1], 3 * Months);
    EXPECT_EQ(c->periods().back(), 240 * Months);
    EXPECT_EQ(c->referenceDate(), ref);
    EXPECT_EQ(c->compounding(), Continuous);
    // data() keeps the input quotes, so entry 0 is the 1D cash rate. rateTypes() comes back empty.
    EXPECT_EQ(c->data()[0], 0.0300);
    EXPECT_TRUE(c->rateTypes().empty());
    EXPECT_TRUE(c->allowsExtrapolation());

    // first node priced from the second quote
    const Date d1 = krx.advance(ref, 3 * Months, ModifiedFollowing);
    // A simple-interest deposit discount on Act/365 from ref to the 3M date: 1/(1 + 0.031·t1).
    const Time t1 = Actual365Fixed().yearFraction(ref, d1);
    EXPECT_NEAR(c->discount(d1), 1.0 / (1.0 + 0.0310 * t1), 1e-14);

    // every quoted swap is a quarterly par bond on the curve: QuantLib prices it at 100
    SavedSettings save;
    // Bond pricing needs the evaluation date, and the guard above restores it afterwards.
    Settings::instance().evaluationDate() = ref;
    const int years[] = {1, 2, 3, 5, 10, 20};
    // These are the swap quotes for 1Y to 20Y, entries 4 to 9 of ccpQuotes.
    const Real rates[] = {0.0325, 0.0335, 0.0340, 0.0350, 0.0360, 0.0370};
    for (Size i = 0; i < 6; ++i) {
        // Each quarterly forward schedule runs from ref to the tenor date, with coupons equal to
        // the quote. Pricing at par to 1e-10 is the swap's par condition on the quarterly nodes.
        const Date end = krx.advance(ref, Period(12 * years[i], Months), ModifiedFollowing);
        Schedule s(ref, end, 3 * Months, krx, ModifiedFollowing, ModifiedFollowing, DateGeneration::Forward,
                   false);
        FixedRateBond bond(0, 100.0, s, {rates[i]}, Actual365Fixed(), ModifiedFollowing, 100.0, ref);
        bond.setPricingEngine(ext::make_shared<DiscountingBondEngine>(Handle<YieldTermStructure>(c)));
        EXPECT_NEAR(bond.cleanPrice(), 100.0, 1e-10) << years[i] << "Y";
    }

    // the unit of the last tenor counts: 240M is the same curve as 20Y
    std::vector<std::string> months(ccpTenors);
    // Writing the last tenor in months must give the same 81 nodes and the same discount factors,
    // compared exactly at 15 years.
    months.back() = "240M";
    auto m = ccp(ref, false, ext::make_shared<FlatForwardExtrapolation>(), months);
    EXPECT_EQ(m->periods().size(), 81u);
    EXPECT_EQ(m->discount(15.0), c->discount(15.0));

    // a 5Y strip has 20 quarters
    auto five = YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M", "1Y", "5Y"}, {"cash", "swap", "swap", "swap"},
                                                     {0.03, 0.031, 0.032, 0.035}, Interpolator1D::Linear,
                                                     ext::make_shared<FlatSpotExtrapolation>(), "KTB", false);
    // Four quotes to 5Y give 21 nodes (0D plus 20 quarters), and family KTB is accepted here too.
    EXPECT_EQ(five->periods().size(), 21u);
}

TEST(CcpBootstrap, SettlementAndExtrapolation) {
    // With forSettlement true, a Friday trade date moves the reference date to Monday 22 January,
    // and period dates count from that Monday.
    const Date friday(19, January, 2024);
    auto c = ccp(friday, true);
    EXPECT_EQ(c->referenceDate(), Date(22, January, 2024));
    EXPECT_EQ(c->dateFromPeriod(3 * Months), krx.advance(Date(22, January, 2024), 3 * Months, ModifiedFollowing));

    // the caller's object is the curve's extrapolation, fitted to it
    auto sw = ext::make_shared<SmithWilsonExtrapolation>(0.1, 0.04);
    // A Smith-Wilson object passed in becomes the curve's extrapolation and is fitted to it. Past
    // the last node, at 30 years, the curve returns its value exactly.
    auto s = ccp(ref, false, sw);
    EXPECT_EQ(s->smithwilson_alpha(), 0.1);
    EXPECT_EQ(s->extrapolation(), sw);
    // The 120M node's time is measured from the curve's own reference date.
    const Time t10 = s->timeFromReference(s->dateFromPeriod(120 * Months));
    EXPECT_NEAR(sw->discount(t10), s->discount(t10), 1e-10);
    EXPECT_EQ(s->discount(30.0), sw->discount(30.0));
    // refitted by a second curve, the object now extrapolates that curve
    auto other = YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M", "1Y", "5Y"}, {"cash", "swap", "swap", "swap"},
                                                      {0.01, 0.011, 0.012, 0.015}, Interpolator1D::Linear, sw,
                                                      "IRSKRW_KRCCP", false);
    const Time t5 = other->timeFromReference(other->dateFromPeriod(60 * Months));
    EXPECT_NEAR(sw->discount(t5), other->discount(t5), 1e-10);
}

TEST(CcpBootstrap, Failures) {
    auto ff = ext::make_shared<FlatForwardExtrapolation>();
    const auto I = Interpolator1D::Linear;
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M", "1Y"}, {"cash", "swap"}, {0.01, 0.02, 0.03},
                                                       I, ff, "IRSKRW_KRCCP", false);
              }),
              "tenors num is not equal to rateTypes num");
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M", "1Y"}, {"cash", "swap", "swap"},
                                                       {0.01, 0.02, 0.03, 0.04}, I, ff, "IRSKRW_KRCCP", false);
              }),
              "rateTypes num is not equal to quotes num");
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M"}, {"cash", "FRA"}, {0.01, 0.02}, I, ff,
                                                       "IRSKRW_KRCCP", false);
              }),
              "unknown type : FRA");
    EXPECT_EQ(errorOf([&] {
                  // Empty inputs pass the count checks and fail on the quotes check.
                  YieldCurveFactory::bootstrapping_ccp(ref, {}, {}, {}, I, ff, "IRSKRW_KRCCP", false);
              }),
              "quotes is empty");
    EXPECT_THAT(errorOf([&] {
                    // A single pillar leaves too few points to interpolate. The prefix match
                    // covers QuantLib's longer text.
                    YieldCurveFactory::bootstrapping_ccp(ref, {"1Y"}, {"swap"}, {0.01}, I, ff, "IRSKRW_KRCCP", false);
                }),
                StartsWith("not enough points to interpolate: at least 2 required, 1 provided"));
    EXPECT_EQ(errorOf([&] {
                  YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M"}, {"cash", "swap"}, {0.01, 0.02}, I,
                                                       ext::shared_ptr<Extrapolation>(), "IRSKRW_KRCCP", false);
              }),
              "Boost assertion failed: px != 0");
    EXPECT_THAT(errorOf([&] {
                    // Tenors out of order (1Y before 6M) are refused.
                    YieldCurveFactory::bootstrapping_ccp(ref, {"1Y", "6M", "2Y"}, {"swap", "swap", "swap"},
                                                         {0.01, 0.02, 0.03}, I, ff, "IRSKRW_KRCCP", false);
                }),
                StartsWith("quote pillars must be strictly increasing"));
    EXPECT_THAT(errorOf([&] {
                    // "KRW" names no known family.
                    YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M"}, {"cash", "swap"}, {0.01, 0.02}, I, ff,
                                                         "KRW", false);
                }),
                StartsWith("unknown familyname :KRW"));
    // a record's kind outside Cash, Swap and Bond is refused, not read as a swap
    // (the constructor refuses it, the field can still be set)
    MarketCurveRate badKind("6M", 0.02, MarketCurveRate::Swap);
    // The field is set after construction to a kind outside the enum, to reach the record form's
    // own check.
    badKind.rateType = MarketCurveRate::Type(7);
    EXPECT_EQ(errorOf([&] {
                  // The record form takes an Extrapolator1D value instead of an extrapolation
                  // object.
                  BootstrapYieldCurveCCPExt::bootstrapping_ccp(
                      ref,
                      {MarketCurveRate("3M", 0.01, MarketCurveRate::Cash), badKind},
                      I, Extrapolator1D::FlatForward, "IRSKRW_KRCCP", false);
              }),
              "unknown rateType : 7");
    // absurd quotes would give a negative discount factor
    EXPECT_THAT(errorOf([&] {
                    // A 900% 5Y quote drives a node's discount factor to or below zero, and the
                    // bootstrap stops there.
                    YieldCurveFactory::bootstrapping_ccp(ref, {"3M", "6M", "5Y"}, {"cash", "swap", "swap"},
                                                         {0.01, 0.02, 9.0}, I, ff, "IRSKRW_KRCCP", false);
                }),
                StartsWith("non-positive discount factor"));
}

TEST(CcpBootstrap, CashCountsFromTheReferenceDateSwapsFromTheStart) {
    const Date fri(31, May, 2024);  // a Friday; settles on Monday 3 June
    // s is one KRX business day after the Friday, Monday 3 June; with forSettlement true it is the
    // curve's reference date.
    const Date s = krx.advance(fri, 1, Days);
    const DayCounter dc = Actual365Fixed();
    auto curve = [&](const std::string& kind6M) {
        return YieldCurveFactory::bootstrapping_ccp(fri, {"1D", "3M", "6M", "1Y"}, {"cash", "cash", kind6M, "swap"},
                                                    {0.030, 0.031, 0.034, 0.036}, Interpolator1D::Linear,
                                                    ext::make_shared<FlatForwardExtrapolation>(), "IRSKRW_KRCCP", true);
    };
    const Date d1 = krx.advance(s, 3 * Months, ModifiedFollowing), d2 = krx.advance(s, 6 * Months, ModifiedFollowing);
    // Node times t1 and t2 are Act/365 year fractions from s to the quarterly node dates.
    const Time t1 = dc.yearFraction(s, d1), t2 = dc.yearFraction(s, d2);
    // The first node comes from the 3M cash quote as a simple deposit discount.
    const Real df1 = 1.0 / (1.0 + 0.031 * t1);
    // The par condition of a two-period quarterly swap, r2·(t1·df1 + (t2−t1)·df2) = 1 − df2,
    // solved for df2.
    auto second = [&](Real r2) { return (1.0 - r2 * t1 * df1) / (1.0 + r2 * (t2 - t1)); };

    // a 6M swap pillar lies exactly on the second node
    EXPECT_NEAR(curve("swap")->discount(d2), second(0.034), 1e-14);

    // a 6M cash pillar counts from the reference date: the node rate is interpolated
    const Time T3m = dc.yearFraction(fri, krx.advance(fri, 3 * Months, ModifiedFollowing));
    // The cash pillars' times are the tenors counted from the Friday. T1y, the 1Y swap's time, is
    // counted from s.
    const Time T6m = dc.yearFraction(fri, krx.advance(fri, 6 * Months, ModifiedFollowing));
    const Time T1y = dc.yearFraction(s, krx.advance(s, 1 * Years, ModifiedFollowing));
    // The node rate is linear in time between the neighbouring pillars, chosen by which side of
    // the 6M cash pillar t2 falls on. It then feeds the same par formula.
    const Real r2 = t2 <= T6m ? 0.031 + (0.034 - 0.031) * (t2 - T3m) / (T6m - T3m)
                              : 0.034 + (0.036 - 0.034) * (t2 - T6m) / (T1y - T6m);
    // If the cash pillar sat exactly on the node, interpolation would have nothing to show, and
    // the check would not separate the two cases.
    ASSERT_NE(T6m, t2);
    EXPECT_NEAR(curve("cash")->discount(d2), second(r2), 1e-14);
}
