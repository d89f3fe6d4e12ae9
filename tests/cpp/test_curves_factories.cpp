// The interpolation and Black volatility factories against QuantLib's classes
// built directly.
#include <esg/factories/curve_factory/volatilityfactory.hpp>
#include <esg/math/interpolations/interpolationfactory.hpp>
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <ql/errors.hpp>
#include <ql/math/interpolations/cubicinterpolation.hpp>
#include <ql/math/interpolations/loginterpolation.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancesurface.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include "support.hpp"

using namespace QuantLib;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
    const char* const names[] = {"BACKWARDFLAT", "FORWARDFLAT", "LINEAR", "LOGLINEAR",
                                 "CUBICNATURALSPLINE", "LOGCUBICNATURALSPLINE",
                                 "MONOTONICCUBICNATURALSPLINE", "MONOTONICLOGCUBICNATURALSPLINE",
                                 "KRUGERCUBIC", "KRUGERLOGCUBIC", "FRITSCHBUTLANDCUBIC",
                                 "FRITSCHBUTLANDLOGCUBIC", "PARABOLIC", "LOGPARABOLIC",
                                 "MONOTONICPARABOLIC", "MONOTONICLOGPARABOLIC"};
    // The reference date that every volatility test builds from; the tenors 1Y to 5Y are advanced
    // from it on the KRX calendar.
    const Date ref(15, January, 2024);
    // The tests expect the family names "IRSKRW_KRCCP" and "KTB" to resolve to this calendar, as
    // the checks against v->calendar() and byText->calendar() show.
    const Calendar krx = SouthKorea(SouthKorea::KRX);
}

// ---- interpolation factory ----

TEST(InterpolationFactory, EveryKindPassesThroughItsNodes) {
    // Here y = x / 100, so any scheme that passes through its nodes gives 0.02 at the node 2.0.
    // The values are positive, so the log kinds accept them.
    const std::vector<Real> x = {1.0, 2.0, 3.0}, y = {0.01, 0.02, 0.03};
    for (const char* n : names) {
        Interpolation f = Factory::interpolation1D(n, x, y);
        // The tolerance allows for the log kinds, whose value at a node goes through a log and an
        // exp and need not come back bit for bit.
        EXPECT_NEAR(f(2.0), 0.02, 1e-15) << n;
        EXPECT_EQ(f.xMin(), 1.0);
        EXPECT_EQ(f.xMax(), 3.0);
    }
    // The kind's name is matched without regard to case: "linear", "Linear" and "LINEAR" all give
    // the linear midpoint 0.015 at 1.5.
    for (const char* n : {"linear", "Linear", "LINEAR"})
        EXPECT_NEAR(Factory::interpolation1D(n, x, y)(1.5), 0.015, 1e-15) << n;
}

TEST(InterpolationFactory, MatchesQuantLibAndOwnsItsPoints) {
    // The y values rise and fall, so the Kruger, monotonic and plain schemes give different curves
    // between the nodes, and a wrong mapping from name to scheme would show.
    const std::vector<Real> xo = {0.5, 1.0, 2.0, 5.0, 10.0}, yo = {0.02, 0.035, 0.03, 0.045, 0.04};
    std::vector<Real> x = xo, y = yo;
    typedef CubicInterpolation CI;
    // built from copies that die right away
    Interpolation kruger = Factory::interpolation1D("krugercubic", std::vector<Real>(x), std::vector<Real>(y));
    Interpolation krugerLog =
        Factory::interpolation1D("KrugerLogCubic", std::vector<Real>(x), std::vector<Real>(y));
    // Built from the caller's lvalues, which are overwritten below, so this case checks that the
    // lvalue path copies its points too.
    Interpolation parabolic = Factory::interpolation1D("monotonicparabolic", x, y);
    // This QuantLib reference reads xo and yo, which stay unchanged. It is Kruger, not monotonic,
    // with natural boundaries (second derivative 0 at both ends), so "krugercubic" must mean
    // exactly this.
    CubicInterpolation qlKruger(xo.begin(), xo.end(), yo.begin(), CI::Kruger, false, CI::SecondDerivative, 0.0,
                                CI::SecondDerivative, 0.0);
    // The log reference is Kruger with the monotonic flag set to true, so "KrugerLogCubic" is
    // compared against that setting.
    LogCubicInterpolation qlKrugerLog(xo.begin(), xo.end(), yo.begin(), CI::Kruger, true, CI::SecondDerivative,
                                      0.0, CI::SecondDerivative, 0.0);
    // "monotonicparabolic" is compared with a parabolic cubic that has the monotonic flag set and
    // natural boundaries.
    CubicInterpolation qlParabolic(xo.begin(), xo.end(), yo.begin(), CI::Parabolic, true, CI::SecondDerivative,
                                   0.0, CI::SecondDerivative, 0.0);
    // the caller's vectors change: the results do not
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(y.begin(), y.end(), 1.0);
    // Steps of 0.25 are exact in binary, so t lands exactly on each node from 0.5 to 10.0, 39
    // points in all.
    for (Real t = 0.5; t <= 10.0; t += 0.25) {
        EXPECT_NEAR(kruger(t), qlKruger(t), 1e-15) << t;
        EXPECT_NEAR(krugerLog(t), qlKrugerLog(t), 1e-15) << t;
        EXPECT_NEAR(parabolic(t), qlParabolic(t), 1e-15) << t;
    }
    EXPECT_EQ(kruger.xMin(), 0.5);
}

TEST(InterpolationFactory, Failures) {
    // The error lists the sixteen kinds in lower case, in the same order as the names table.
    EXPECT_EQ(errorOf([] { Factory::interpolation1D("CubicSpline", {1, 2}, {1, 2}); }),
              "unknown Interpolator1D type : CubicSpline\n"
              "available - backwardflat, forwardflat, linear, loglinear, cubicnaturalspline, "
              "logcubicnaturalspline, monotoniccubicnaturalspline, monotoniclogcubicnaturalspline, "
              "krugercubic, krugerlogcubic, fritschbutlandcubic, fritschbutlandlogcubic, parabolic, "
              "logparabolic, monotonicparabolic, monotoniclogparabolic");
    // one point: only backward-flat
    EXPECT_EQ(Factory::interpolation1D("backwardflat", {1.0}, {0.5})(1.0), 0.5);
    // Every kind but backward-flat must refuse a single point with the same message.
    for (const char* n : names) {
        if (std::string(n) == "BACKWARDFLAT")
            continue;
        EXPECT_THAT(errorOf([&] { Factory::interpolation1D(n, {1.0}, {0.5}); }),
                    StartsWith("not enough points to interpolate: at least 2 required, 1 provided"))
            << n;
    }
    // Sizes are checked before order: 3 x values against 2 y values fail on the count.
    EXPECT_EQ(errorOf([] { Factory::interpolation1D("linear", {1, 2, 3}, {1, 2}); }),
              "x size (3) and y size (2) must be same");
    // The x values 1, 3, 2 are not strictly increasing, so the call fails.
    EXPECT_THAT(errorOf([] { Factory::interpolation1D("linear", {1, 3, 2}, {1, 2, 3}); }),
                StartsWith("x must be strictly increasing"));
    // A y value of 0 cannot be taken in log, so a log kind reports the zero and its index.
    EXPECT_THAT(errorOf([] { Factory::interpolation1D("loglinear", {1, 2}, {0.0, 1.0}); }),
                HasSubstr("invalid value (0) at index 0"));
}

// ---- volatility factories ----

TEST(VolatilityFactory, ConstantVol) {
    // The family name alone sets the calendar (KRX) and the day counter (Actual365Fixed).
    auto v = MakeBlackConstantVol(ref, 0.2, "IRSKRW_KRCCP");
    EXPECT_EQ(v->blackVol(1.5, 100.0), 0.2);
    EXPECT_EQ(v->calendar(), krx);
    EXPECT_EQ(v->dayCounter(), Actual365Fixed());
    EXPECT_EQ(v->referenceDate(), ref);
    // An unknown family fails with this message, with no space after the colon.
    EXPECT_THAT(errorOf([] { MakeBlackConstantVol(ref, 0.2, "KRW"); }), StartsWith("unknown familyname :KRW"));
}

TEST(VolatilityFactory, VarianceCurve) {
    const std::vector<Real> vols = {0.20, 0.25, 0.22, 0.24};
    auto byText = MakeBlackVarianceCurve(ref, std::vector<std::string>{"1Y", "2Y", "3Y", "5Y"}, vols,
                                         Interpolator1D::Linear, "IRSKRW_KRCCP", true);
    auto byPeriod = MakeBlackVarianceCurve(ref, std::vector<Period>{1 * Years, 2 * Years, 3 * Years, 5 * Years},
                                           vols, Interpolator1D::Linear, krx, Actual365Fixed(),
                                           ModifiedFollowing, true);
    std::vector<Date> dates;
    for (int y : {1, 2, 3, 5})
        dates.push_back(krx.advance(ref, y * Years, ModifiedFollowing));
    // The expiry dates are advanced ModifiedFollowing on KRX, as the tenor forms are expected to
    // do.
    BlackVarianceCurve direct(ref, dates, vols, Actual365Fixed(), true);
    for (Time t = 0.1; t < 5.0; t += 0.3) {
        // The text form and the Period form must agree bit for bit, not just within a tolerance.
        EXPECT_EQ(byText->blackVol(t, 1.0), byPeriod->blackVol(t, 1.0));
        EXPECT_NEAR(byText->blackVol(t, 1.0), direct.blackVol(t, 1.0), 1e-15);
    }

    // the kind selects the variance interpolation
    auto cubic = MakeBlackVarianceCurve(ref, dates, vols, Interpolator1D::CubicNaturalSpline, Actual365Fixed(),
                                        true);
    typedef CubicInterpolation CI;
    // Natural cubic spline boundaries on the direct curve, to match the CubicNaturalSpline kind.
    direct.setInterpolation(Cubic(CI::Spline, false, CI::SecondDerivative, 0.0, CI::SecondDerivative, 0.0));
    for (Time t = 0.1; t < 5.0; t += 0.3)
        EXPECT_NEAR(cubic->blackVol(t, 1.0), direct.blackVol(t, 1.0), 1e-15);
    // At 1.5 the cubic vol differs from the linear one, so the kind really reaches the
    // interpolation.
    EXPECT_NE(cubic->blackVol(1.5, 1.0), byText->blackVol(1.5, 1.0));

    // 17 lies outside the enum's values, and the error message reports the raw number.
    EXPECT_EQ(errorOf([&] { MakeBlackVarianceCurve(ref, dates, vols, Interpolator1D::Type(17), Actual365Fixed(), true); }),
              "unknown Interpolator1D (17)");
    // the log kinds meet the zero variance at time 0
    EXPECT_THAT(errorOf([&] { MakeBlackVarianceCurve(ref, dates, vols, Interpolator1D::LogLinear, Actual365Fixed(), true); }),
                HasSubstr("invalid value (0) at index 0"));

    // an expiry on a holiday moves to the next business day
    const Date christmas(25, December, 2023);
    // Christmas 2024 is a KRX holiday, so the 1Y expiry from Christmas 2023 moves to 26 December
    // 2024.
    auto h = MakeBlackVarianceCurve(christmas, std::vector<Period>{1 * Years}, {0.2}, Interpolator1D::Linear,
                                    "IRSKRW_KRCCP", true);
    EXPECT_EQ(h->maxDate(), Date(26, December, 2024));
    EXPECT_THAT(errorOf([] {
                    MakeBlackVarianceCurve(ref, std::vector<std::string>{"1Y"}, {0.2}, Interpolator1D::Linear,
                                           "KRW", true);
                }),
                StartsWith("unknown familyname :KRW"));
}

TEST(VolatilityFactory, VarianceSurface) {
    const std::vector<Real> strikes = {90.0, 100.0, 110.0};
    // The rows are the strikes 90, 100 and 110; the columns are the 1Y and 2Y expiries.
    Matrix vols(3, 2);
    vols[0][0] = 0.25; vols[0][1] = 0.24;
    vols[1][0] = 0.20; vols[1][1] = 0.21;
    vols[2][0] = 0.22; vols[2][1] = 0.23;
    auto byText = MakeBlackVarianceSurface(ref, std::vector<std::string>{"1Y", "2Y"}, strikes, vols, "KTB");
    auto explicitForm = MakeBlackVarianceSurface(ref, std::vector<Period>{1 * Years, 2 * Years}, strikes, vols,
                                                 krx, Actual365Fixed(), ModifiedFollowing);
    std::vector<Date> dates = {krx.advance(ref, 1 * Years, ModifiedFollowing),
                               krx.advance(ref, 2 * Years, ModifiedFollowing)};
    BlackVarianceSurface direct(ref, krx, dates, strikes, vols, Actual365Fixed());
    auto byDate = MakeBlackVarianceSurface(ref, dates, strikes, vols, Actual365Fixed());
    // Time 0.5 lies before the first expiry and 1.7 between the two; the strike 108 lies between
    // the nodes.
    for (Time t : {0.5, 1.0, 1.7})
        for (Real k : {95.0, 100.0, 108.0}) {
            EXPECT_NEAR(byText->blackVol(t, k), direct.blackVol(t, k), 1e-15);
            EXPECT_EQ(explicitForm->blackVol(t, k), byText->blackVol(t, k));
            EXPECT_NEAR(byDate->blackVol(t, k), direct.blackVol(t, k), 1e-15);
        }
    EXPECT_EQ(byText->calendar(), krx);
    // the date form has no calendar, yet answers by date and by time
    EXPECT_TRUE(byDate->calendar().empty());
    // On the first expiry date at strike 100 the surface gives the node vols[1][0] = 0.20.
    EXPECT_NEAR(byDate->blackVol(dates[0], 100.0), 0.20, 1e-15);
    EXPECT_THAT(errorOf([&] { MakeBlackVarianceSurface(ref, std::vector<std::string>{"1Y", "2Y"}, strikes, vols, "KRW"); }),
                StartsWith("unknown familyname :KRW"));
}
