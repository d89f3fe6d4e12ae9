// Interpolation/extrapolation kinds and curve quote kinds: keywords, printed
// names and the failure texts callers see.
#include <esg/termstructures/curvevocabulary.hpp>
#include <ql/errors.hpp>
#include <gtest/gtest.h>
#include <sstream>
#include "support.hpp"

using namespace QuantLib;

namespace {
    // Checks the curve vocabulary from the caller's side: keywords parse regardless of case, each
    // interpolator kind from 1 to 16 prints a name that parses back, rejected input gives exact
    // message texts, and a default-built quote has fixed fields. Both interpolator failure checks
    // share the list below, so an added or renamed keyword must change here too.
    const std::string interpolatorList =
        "available - backwardflat, forwardflat, linear, loglinear, cubicnaturalspline, "
        "logcubicnaturalspline, monotoniccubicnaturalspline, monotoniclogcubicnaturalspline, "
        "krugercubic, krugerlogcubic, fritschbutlandcubic, fritschbutlandlogcubic, parabolic, "
        "logparabolic, monotonicparabolic, monotoniclogparabolic";
}

TEST(Vocabulary, InterpolatorKeywordsAreCaseInsensitiveAndRoundTrip) {
    for (const char* s : {"linear", "Linear", "LINEAR"})
        EXPECT_EQ(Interpolator1D::parse(s), Interpolator1D::Linear) << s;
    EXPECT_EQ(Interpolator1D::parse("MonotonicLogCubicNaturalSpline"),
              Interpolator1D::MonotonicLogCubicNaturalSpline);
    // Every kind prints a name that parses back to itself.
    for (int k = 1; k <= 16; ++k) {
        std::ostringstream os;
        // Type(k) casts the integer straight to the enum, so the loop relies on kinds being
        // numbered 1 to 16 with no gaps.
        os << Interpolator1D::Type(k);
        EXPECT_EQ(Interpolator1D::parse(os.str()), k) << os.str();
    }
    std::ostringstream os;
    os << Interpolator1D::parse("logcubicnaturalspline");
    // A printed name need not match its keyword's spelling; it only has to parse back.
    EXPECT_EQ(os.str(), "LogcubicNaturalSpline");
}

TEST(Vocabulary, FailureTexts) {
    // A leading space is not trimmed, so this fails and the input is echoed with its space after
    // the colon.
    EXPECT_EQ(errorOf<Error>([] { Interpolator1D::parse(" linear"); }),
              "unknown Interpolator1D type :  linear\n" + interpolatorList);
    EXPECT_EQ(errorOf<Error>([] { Interpolator1D::parse(""); }),
              "unknown Interpolator1D type : \n" + interpolatorList);
    EXPECT_EQ(errorOf<Error>([] { Extrapolator1D::parse("SMITH WILSON"); }),
              "unknown Extrapolator1D type : SMITH WILSON\navailable - flatforward, flatspot, smithwilson");
    EXPECT_EQ(errorOf<Error>([] { MarketCurveRate::parse("deposit"); }), "unknown type : deposit");
    // 0 and 17 sit just outside 1 to 16; printing them throws before anything is written, so the
    // stream stays empty.
    for (int bad : {0, 17}) {
        std::ostringstream os;
        EXPECT_EQ(errorOf<Error>([&] { os << Interpolator1D::Type(bad); }),
                  "unknown Interpolator1D (" + std::to_string(bad) + ")");
        EXPECT_TRUE(os.str().empty());
    }
    std::ostringstream os;
    EXPECT_EQ(errorOf<Error>([&] { os << Extrapolator1D::Type(4); }), "unknown Extrapolator1D (4)");
}

TEST(Vocabulary, ExtrapolatorAndQuoteKinds) {
    EXPECT_EQ(Extrapolator1D::parse("smithwilson"), Extrapolator1D::SmithWilson);
    EXPECT_EQ(MarketCurveRate::parse("cash"), MarketCurveRate::Cash);
    EXPECT_EQ(MarketCurveRate::parse("Bond"), MarketCurveRate::Bond);
    // A default-built quote is a swap with tenor "0D" and rate zero.
    MarketCurveRate q;
    EXPECT_EQ(q.tenor, "0D");
    EXPECT_EQ(q.rate, 0.0);
    EXPECT_EQ(q.rateType, MarketCurveRate::Swap);
}
