// The formula language's built-in functions against the C library of this
// process or the exact value, within a few ulps, at the payoff site and at
// the calculation site (the coupon site for the reductions of an array).
#include "calcs_support.hpp"
#include "structured_support.hpp"
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/mathexprcalc.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <esg/structured/mathexpressioncoupon.hpp>
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <gtest/gtest.h>
#include <ql/mathconstants.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace QuantLib;
using namespace structured_test;

namespace {

    const Real NaN = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    const Real largest = std::numeric_limits<Real>::max();
    const Real denormal = 1e-310;
    //! the smallest positive double
    const Real denormalUnit = std::numeric_limits<Real>::denorm_min();

    //! how many ulps a result may lie from the C library's or the exact value
    const double fewUlps = 4.0;

    //! a double's place on the line of all doubles, so that neighbours differ by 1
    std::int64_t placeOf(double x) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    }

    /* The doubles between a result and the value wanted: 0 for two NaNs and
       for two equal values (a zero's sign aside), infinite where one of them
       is NaN or infinite and the other not the same. */
    double ulpsBetween(double value, double wanted) {
        if (std::isnan(value) || std::isnan(wanted))
            return std::isnan(value) && std::isnan(wanted) ? 0.0 : inf;
        if (value == wanted)
            return 0.0;
        if (std::isinf(value) || std::isinf(wanted))
            return inf;
        return std::fabs(static_cast<double>(placeOf(value) - placeOf(wanted)));
    }

    std::string written(const std::vector<Real>& args) {
        std::ostringstream out;
        out.precision(17);
        for (Size i = 0; i < args.size(); ++i)
            out << (i ? ", " : "") << "x" << i + 1 << " = " << args[i];
        return out.str();
    }

    struct Site {
        std::string name;
        Real value;
    };

    /* A formula over x1, x2, ... at each site: a payoff whose arguments are
       local payoffs (read at each evaluation), a payoff whose arguments are
       local numbers (constants, which the compile folds) and a calculation
       over inputs x1, x2, ... (at the second point of its path) */
    std::vector<Site> atSites(const std::string& formula, const std::vector<Real>& args) {
        std::vector<Site> sites;
        MathExpressionLocalDictionary read, folded;
        std::vector<ext::shared_ptr<ProcessValue>> inputs;
        std::vector<Array> paths;
        for (Size i = 0; i < args.size(); ++i) {
            const std::string name = "x" + std::to_string(i + 1);
            read.add(name, ext::shared_ptr<PayoffMC>(ext::make_shared<ScriptedPayoff>(name,
                                                                                     args[i])));
            folded.add(name, args[i]);
            // the inputs' own values are finite; the calculation reads the paths given
            inputs.push_back(ext::make_shared<ConstantArrayCalc>(name, std::vector<Real>(2, 0.0)));
            paths.emplace_back(2, args[i]);
        }
        const LocationHelper location = archiveLocation();
        const auto& reader = Archive::instance().reader();
        ScenarioPath path(0, 2, reader.multiPath_ptr(0), reader.grid());
        path.set_current_underlyings(1);
        for (const auto& payoff : {std::make_pair("payoff, arguments read", &read),
                                   std::make_pair("payoff, arguments folded", &folded)}) {
            MathExpressionPayoffMC p(formula, *payoff.second);
            p.setLocation(location);
            sites.push_back({payoff.first, p.calc_payoff(path)});
        }
        MathExprFunctionWrapperCalc calculation("f", inputs, formula);
        const Array computed = calculation.test_calc_arr(paths, calcs_test::grid({0.0, 1.0}));
        sites.push_back({"calculation", computed[1]});
        return sites;
    }

    /* A formula over an array v and a number a at the sites that read
       arrays: a payoff over a local array and a local payoff a (read at
       each evaluation), and a coupon over a global array and a global
       number a (a constant the compile folds) */
    std::vector<Site> atArraySites(const std::string& formula, const std::vector<double>& v,
                                   Real a = 0.0) {
        const auto& reader = Archive::instance().reader();
        ScenarioPath path(0, 2, reader.multiPath_ptr(0), reader.grid());
        path.set_current_underlyings(1);
        const Date start = Archive::instance().grid().dates()[0];
        const Date end = Archive::instance().grid().dates()[3];
        MathExpressionLocalDictionary locals;
        locals.add("v", v);
        locals.add("a", ext::shared_ptr<PayoffMC>(ext::make_shared<ScriptedPayoff>("a", a)));
        MathExpressionPayoffMC payoff(formula, locals);
        payoff.setLocation(archiveLocation());
        MathExpressionCouponMC coupon(end, 1.0, start, ext::make_shared<IndexPayoffMC>("HW"),
                                      start, end, formula, NullCalendar(), Actual365Fixed());
        LocationHelper location = archiveLocation();
        location.globalDictionary.add("v", v);
        location.globalDictionary.add("a", a);
        coupon.setLocation(location);
        return {{"payoff", payoff.calc_payoff(path)}, {"coupon", coupon.calculate_path(path)}};
    }

    struct Case {
        std::string formula;
        std::vector<Real> args;
        Real wanted; // the C library's value or the exact one
    };

    //! within the given ulps (a few by default; 0: the same double) at every site
    void expectAtSites(const std::vector<Case>& cases, double ulps = fewUlps) {
        for (const Case& c : cases)
            for (const Site& s : atSites(c.formula, c.args))
                EXPECT_LE(ulpsBetween(s.value, c.wanted), ulps)
                    << c.formula << " with " << written(c.args) << " at the " << s.name
                    << " site: " << std::setprecision(17) << s.value << " for " << c.wanted;
    }

    /* At the condition site (the formula == the value wanted holds, the
       formula == 0 does not) and at the coupon site (the amount), the
       arguments constants there: for values wanted that are finite and not
       0 */
    void expectAtConditionAndCoupon(const std::vector<Case>& cases) {
        const Archive& archive = Archive::instance();
        ScenarioPath path(0, 2, archive.reader().multiPath_ptr(0), archive.grid());
        path.set_current_underlyings(1);
        const Date start = archive.grid().dates()[0], end = archive.grid().dates()[3];
        for (const Case& c : cases) {
            MathExpressionLocalDictionary locals;
            for (Size i = 0; i < c.args.size(); ++i)
                locals.add("x" + std::to_string(i + 1), c.args[i]);
            std::ostringstream equalsWanted;
            equalsWanted << std::setprecision(17) << c.formula << " == " << c.wanted;
            for (const auto& formula : {equalsWanted.str(), c.formula + " == 0"}) {
                MathExpressionConditionMC condition(formula, locals);
                condition.setLocation(archiveLocation());
                EXPECT_EQ(condition.check(path), formula == equalsWanted.str())
                    << formula << " at the condition site";
            }
            MathExpressionCouponMC coupon(end, 1.0, start, ext::make_shared<IndexPayoffMC>("HW"),
                                          start, end, c.formula, NullCalendar(),
                                          Actual365Fixed());
            LocationHelper location = archiveLocation();
            for (Size i = 0; i < c.args.size(); ++i)
                location.globalDictionary.add("x" + std::to_string(i + 1), c.args[i]);
            coupon.setLocation(location);
            EXPECT_EQ(coupon.calculate_path(path), c.wanted)
                << c.formula << " at the coupon site";
        }
    }

    //! the cases of a function of one argument at each x, against the C library's
    std::vector<Case> againstLibrary(const std::string& formula, double (*f)(double),
                                     const std::vector<Real>& xs) {
        std::vector<Case> cases;
        for (Real x : xs)
            cases.push_back({formula, {x}, f(x)});
        return cases;
    }

    void append(std::vector<Case>& to, const std::vector<Case>& more) {
        to.insert(to.end(), more.begin(), more.end());
    }

    /* The C library's pow(x, n), called as the formula calls it: with a
       constant exponent the compiler may write pow(x, 2.0) as x * x (and
       fold others), which the library's pow need not equal. */
    Real libraryPow(Real x, Real n) {
        volatile Real exponent = n;
        return std::pow(x, exponent);
    }

    //! a formula's x ^ n: the rounded product for a square, the C library's pow otherwise
    Real formulaPow(Real x, Real n) { return n == 2.0 ? x * x : libraryPow(x, n); }

}

TEST_F(Fixture, AngleConversionsToGradsUseTheFactorTenNinths) {
    expectAtSites({
        {"deg2grad(x1)", {90.0}, 100.0},
        {"deg2grad(x1)", {-360.0}, -400.0},
        {"deg2grad(x1)", {0.0}, 0.0},
        {"deg2grad(x1)", {1e300}, 1.1111111111111111e300},
        {"deg2grad(x1)", {9e-320}, 1e-319},
        {"deg2grad(x1)", {1.7e308}, inf}, // 1.89e308 is beyond the largest double
        {"deg2grad(x1)", {NaN}, NaN},
        {"grad2deg(x1)", {100.0}, 90.0},
        {"grad2deg(x1)", {-400.0}, -360.0},
        {"grad2deg(x1)", {1e300}, 9e299},
        {"grad2deg(x1)", {-inf}, -inf},
        {"deg2rad(x1)", {180.0}, M_PI},
        {"rad2deg(x1)", {M_PI}, 180.0},
    });
}

TEST_F(Fixture, HypotNeitherOverflowsNorUnderflowsOnTheWay) {
    std::vector<Case> cases;
    const Real pairs[][2] = {{3.0, 4.0},       {3.0, 1e200},      {1e-300, 1e-300},
                             {denormal, 0.0},  {-1e200, -1e200},  {largest, largest},
                             {inf, NaN},       {NaN, -inf},       {NaN, 1.0},
                             {0.0, -0.0},      {0.03, 1.0},       {1e-200, 1e-300}};
    for (const auto& p : pairs)
        cases.push_back({"hypot(x1, x2)", {p[0], p[1]}, std::hypot(p[0], p[1])});
    cases.push_back({"hypot(x1, x2)", {3e200, 4e200}, 5e200});
    expectAtSites(cases);
}

TEST_F(Fixture, IntegerPartsAndRoundingHoldForEveryDouble) {
    const std::vector<Real> xs = {0.49999999999999994, -0.49999999999999994, 2.5, -2.5, 2.75,
                                  -9.3e18, 1e19, 4503599627370497.0, 1e300, -largest, inf,
                                  -inf, NaN, denormal, -0.0};
    std::vector<Case> cases = againstLibrary("trunc(x1)", std::trunc, xs);
    append(cases, againstLibrary("round(x1)", std::round, xs)); // halves away from zero
    append(cases, {
        {"round(x1)", {0.49999999999999994}, 0.0},
        {"round(x1)", {4503599627370497.0}, 4503599627370497.0},
        {"round(x1)", {-2.5}, -3.0},
        {"frac(x1)", {2.75}, 0.75},
        {"frac(x1)", {-2.75}, -0.75},
        {"frac(x1)", {1e19}, 0.0},
        {"frac(x1)", {-9.3e18}, 0.0},
        {"frac(x1)", {4503599627370497.0}, 0.0},
        {"frac(x1)", {inf}, NaN},
        {"frac(x1)", {NaN}, NaN},
    });
    expectAtSites(cases);
}

TEST_F(Fixture, Log2OfAPowerOfTwoIsItsExponent) {
    std::vector<Case> cases = againstLibrary("log2(x1)", std::log2,
                                             {3.0, 1e-300, denormal, 0.0, -1.0, inf, NaN});
    for (int k : {-1074, -1066, -1023, -1021, -3, 0, 1, 52, 1023})
        cases.push_back({"floor(log2(x1))", {std::ldexp(1.0, k)}, Real(k)});
    expectAtSites(cases);
}

TEST_F(Fixture, RoundnRoundsTheDecimalWritingOfItsArgument) {
    // the shortest writing that reads back as x, rounded with halves away
    // from zero: 2.675 and 1.005 are stored a little below themselves
    expectAtSites({
        {"roundn(x1, x2)", {2.675, 2}, 2.68},
        {"roundn(x1, x2)", {-2.675, 2}, -2.68},
        {"roundn(x1, x2)", {1.005, 2}, 1.01},
        {"roundn(x1, x2)", {0.049999999999999996, 1}, 0.0},
        {"roundn(x1, x2)", {9.995, 2}, 10.0},
        {"roundn(x1, x2)", {-0.0005, 3}, -0.001},
        {"roundn(x1, x2)", {0.1 + 0.2, 2}, 0.3},
        {"roundn(x1, x2)", {1.23456789, 4}, 1.2346},
        {"roundn(x1, x2)", {123456.5, 0}, 123457.0},
        {"roundn(x1, x2)", {4503599627370495.5, 0}, 4503599627370496.0},
        {"roundn(x1, x2)", {1e300, 12}, 1e300},
        {"roundn(x1, x2)", {1.7e308, 1}, 1.7e308},
        {"roundn(x1, x2)", {-largest, 16}, -largest},
        {"roundn(x1, x2)", {denormal, 16}, 0.0},
        // the digits: their integer part, from 0 to 16
        {"roundn(x1, x2)", {1.25, -1}, 1.0},
        {"roundn(x1, x2)", {1.23456, 2.9}, 1.23},
        {"roundn(x1, x2)", {1.2345678901234567, 30}, 1.2345678901234567},
        {"roundn(x1, x2)", {inf, 2}, inf},
        {"roundn(x1, x2)", {NaN, 2}, NaN},
        {"roundn(x1, x2)", {2.5, NaN}, NaN},
    });
}

TEST_F(Fixture, RootsOfNegativeNumbersAreNegativeForOddDegrees) {
    expectAtSites({
        {"root(x1, x2)", {-8.0, 3}, -2.0},
        {"root(x1, x2)", {27.0, 3}, 3.0},
        {"root(x1, x2)", {-32.0, 5}, -2.0},
        {"root(x1, x2)", {16.0, 4}, 2.0},
        {"root(x1, x2)", {1e300, 4}, 1e75},
        {"root(x1, x2)", {1e250, 5}, 1e50},
        {"root(x1, x2)", {-1e255, 17}, -1e15},
        {"root(x1, x2)", {1e-294, 7}, 1e-42},
        {"root(x1, x2)", {-1e-300, 3}, -1e-100},
        {"root(x1, x2)", {2.0, 1}, 2.0},
        {"root(x1, x2)", {8.0, 3.7}, 2.0}, // the degree's integer part
        {"root(x1, x2)", {-inf, 3}, -inf},
        {"root(x1, x2)", {0.0, 5}, 0.0},
        {"root(x1, x2)", {-8.0, 2}, NaN},
        {"root(x1, x2)", {8.0, -3}, NaN},
        {"root(x1, x2)", {8.0, NaN}, NaN},
        {"root(x1, x2)", {NaN, 3}, NaN},
    });
}

TEST_F(Fixture, Log1pAndExpm1AreTheCLibrarys) {
    const std::vector<Real> xs = {1e-300, 1e-20, 1e-10, 1e-5, -1e-5, 1e-4, -1e-4, 1.0001e-4,
                                  1e-3,   -1e-3, 0.03,  -0.03, 0.5,  -0.5,  -1.0, -2.0,
                                  1e300,  inf,   -inf,  NaN,   -0.0, denormal};
    std::vector<Case> cases = againstLibrary("log1p(x1)", std::log1p, xs);
    append(cases, againstLibrary("expm1(x1)", std::expm1, xs));
    append(cases, {{"log1p(x1)", {-1.0}, -inf}});
    expectAtSites(cases);
}

TEST_F(Fixture, InverseHyperbolicFunctionsAreTheCLibrarys) {
    std::vector<Case> cases =
        againstLibrary("asinh(x1)", std::asinh,
                       {1e-20, -1e-20, 0.03, -100.0, -1e10, 1e300, -largest, inf, -inf, NaN,
                        denormal, -0.0});
    append(cases, againstLibrary("acosh(x1)", std::acosh,
                                 {1.0, 1.0 + QL_EPSILON, 1.5, 1e10, 1e300, largest, inf, 0.5,
                                  -1e10, NaN}));
    append(cases, againstLibrary("atanh(x1)", std::atanh,
                                 {1e-20, 1e-10, -1e-10, 1e-4, 0.03, -0.5, 0.999999, 1.0, -1.0,
                                  2.0, NaN, denormal}));
    expectAtSites(cases);
}

TEST_F(Fixture, NcdfIsTheNormalDistributionFunctionInBothTails) {
    // exact values of the normal distribution function, to 16 digits
    expectAtSites({
        {"ncdf(x1)", {-1.5}, 0.06680720126885807},
        {"ncdf(x1)", {-3.0}, 0.0013498980316300946},
        {"ncdf(x1)", {-8.0}, 6.220960574271784e-16},
        {"ncdf(x1)", {-10.0}, 7.619853024160525e-24},
        {"ncdf(x1)", {-37.0}, 5.725571222524577e-300},
        {"ncdf(x1)", {0.0}, 0.5},
        {"ncdf(x1)", {2.0}, 0.9772498680518208},
        {"ncdf(x1)", {8.5}, 1.0},
        {"ncdf(x1)", {-inf}, 0.0},
        {"ncdf(x1)", {inf}, 1.0},
        {"ncdf(x1)", {NaN}, NaN},
    });
}

TEST_F(Fixture, RangeClampSincAndSgnGiveNaNForNaN) {
    expectAtSites({
        {"inrange(x1, x2, x3)", {0.0, NaN, 1.0}, 0.0},
        {"inrange(x1, x2, x3)", {NaN, 0.5, 1.0}, 0.0},
        {"inrange(x1, x2, x3)", {0.0, 0.5, NaN}, 0.0},
        {"inrange(x1, x2, x3)", {0.0, 1.0, 1.0}, 1.0},
        {"inrange(x1, x2, x3)", {0.0, 2.0, 1.0}, 0.0},
        {"iclamp(x1, x2, x3)", {0.0, NaN, 1.0}, NaN},
        {"iclamp(x1, x2, x3)", {NaN, 0.5, 1.0}, NaN},
        {"iclamp(x1, x2, x3)", {0.0, 0.4, 1.0}, 0.0},
        {"iclamp(x1, x2, x3)", {0.0, 0.6, 1.0}, 1.0},
        {"iclamp(x1, x2, x3)", {0.0, 2.0, 1.0}, 2.0},
        {"clamp(x1, x2, x3)", {0.0, NaN, 1.0}, NaN},
        {"clamp(x1, x2, x3)", {0.0, 0.5, NaN}, NaN},
        {"clamp(x1, x2, x3)", {0.0, 2.0, 1.0}, 1.0},
        {"clamp(x1, x2, x3)", {0.0, -1.0, 1.0}, 0.0},
        {"sinc(x1)", {NaN}, NaN},
        {"sinc(x1)", {0.0}, 1.0},
        {"sinc(x1)", {2.0}, std::sin(2.0) / 2.0},
        {"sgn(x1)", {NaN}, NaN},
        {"sgn(x1)", {-3.0}, -1.0},
        {"sgn(x1)", {denormal}, 1.0},
        {"sgn(x1)", {0.0}, 0.0},
    });
}

TEST_F(Fixture, MinAndMaxAreNaNWhereverANaNStands) {
    expectAtSites({
        {"min(x1, x2)", {1.0, NaN}, NaN},
        {"min(x1, x2)", {NaN, 1.0}, NaN},
        {"max(x1, x2, x3)", {1.0, NaN, 2.0}, NaN},
        {"max(x1, x2, x3, x4, x5, x6)", {1.0, 2.0, 3.0, 4.0, 5.0, NaN}, NaN},
        {"min(x1, x2, x3, x4, x5, x6)", {6.0, 2.0, 3.0, 1.0, 5.0, 4.0}, 1.0},
        {"min(x1, x2, x3)", {3.0, 1.0, 2.0}, 1.0},
        {"max(x1, x2)", {-inf, 1.0}, 1.0},
        {"min(x1 * 2, x2)", {NaN, 1.0}, NaN},
    });
}

TEST_F(Fixture, MinAndMaxOfAnArrayAreNaNWhereverANaNStands) {
    // at the payoff site (a local array) and at the coupon site (a global one)
    struct ArrayCase {
        std::string formula;
        std::vector<double> v;
        Real wanted;
    };
    const ArrayCase cases[] = {
        {"min(v)", {1.0, NaN, 0.5}, NaN}, {"max(v)", {1.0, NaN, 0.5}, NaN},
        {"min(v)", {NaN, 1.0}, NaN},      {"max(v)", {1.0, 0.5, NaN}, NaN},
        {"min(v * 2)", {1.0, NaN}, NaN},  {"min(v)", {1.0, 0.5, 2.0}, 0.5},
        {"max(v)", {1.0, 0.5, 2.0}, 2.0},
    };
    for (const ArrayCase& c : cases)
        for (const Site& s : atArraySites(c.formula, c.v))
            EXPECT_LE(ulpsBetween(s.value, c.wanted), fewUlps)
                << c.formula << " at the " << s.name << " site";
}

TEST_F(Fixture, EqualAndNotEqualAreOppositesAndInfinityEqualsOnlyItself) {
    // equal compares within a relative 1e-10 of the larger magnitude (at least 1)
    expectAtSites({
        {"equal(x1, x2)", {1.0, 1.0 + 1e-11}, 1.0},
        {"equal(x1, x2)", {1.0, 1.000001}, 0.0},
        {"equal(x1, x2)", {inf, inf}, 1.0},
        {"equal(x1, x2)", {inf, -inf}, 0.0},
        {"equal(x1, x2)", {inf, largest}, 0.0},
        {"equal(x1, x2)", {NaN, NaN}, 0.0},
        {"not_equal(x1, x2)", {1.0, 1.0 + 1e-11}, 0.0},
        {"not_equal(x1, x2)", {inf, -inf}, 1.0},
        {"not_equal(x1, x2)", {inf, largest}, 1.0},
        {"not_equal(x1, x2)", {inf, inf}, 0.0},
        {"not_equal(x1, x2)", {NaN, 1.0}, 1.0},
    });
}

TEST_F(Fixture, ShiftsScaleByPowersOfTwoWithoutOverflowingOnTheWay) {
    std::vector<Case> cases = {
        {"shl(x1, x2)", {1e-300, 1100}, std::ldexp(1e-300, 1100)},
        {"shl(x1, x2)", {3.0, 1e10}, inf},
        {"shl(x1, x2)", {1.0, -3}, 0.125},
        {"shl(x1, x2)", {1.0, NaN}, NaN},
        {"shr(x1, x2)", {1.0, 2000}, std::ldexp(1.0, -2000)},
        {"shr(x1, x2)", {1e300, -20}, std::ldexp(1e300, 20)},
        {"shr(x1, x2)", {8.0, 2.5}, 2.0}, // the shift's integer part
        {"shr(x1, x2)", {largest, -1e10}, inf},
    };
    expectAtSites(cases);
}

TEST_F(Fixture, AbsOfNegativeZeroIsPositiveZero) {
    expectAtSites({
        {"1 / abs(x1)", {-0.0}, inf},
        {"abs(x1)", {-inf}, inf},
        {"abs(x1)", {-denormal}, denormal},
    });
}

TEST_F(Fixture, RootIsWithinAnUlpOfTheExactRootForEveryDoubleAndDegree) {
    /* The exact roots, exp(ln|x| / n) to 80 digits (Python's decimal) rounded
       to the nearest double. Where x^(1/n) rounds to 1 the root is 1, however
       large x; a subnormal x and roots whose n-th power over- or underflows
       were tens of ulps off (the Newton step could not run). */
    expectAtSites({
        {"root(x1, x2)", {1e300, 1e20}, 1.0},
        {"root(x1, x2)", {1e200, 1e200}, 1.0},
        {"root(x1, x2)", {0.5, 1e300}, 1.0},
        {"root(x1, x2)", {largest, 1e15}, 1.0000000000007099},
        {"root(x1, x2)", {1e-300, 1152921504606846976.0}, 0.9999999999999994}, // n = 2^60
        {"root(x1, x2)", {3.0, 9007199254740992.0}, 1.0000000000000002},       // n = 2^53
        {"root(x1, x2)", {1e-5, 12345}, 0.9990678364790317},
        {"root(x1, x2)", {2.5e-310, 1e6}, 0.999287368954107},
        {"root(x1, x2)", {5e-324, 7}, 6.507254735509544e-47},
        {"root(x1, x2)", {-5e-324, 7}, -6.507254735509544e-47},
        {"root(x1, x2)", {9.75564e-318, 3}, 2.1367413632639968e-106},
        {"root(x1, x2)", {1e-310, 3}, 4.641588833612774e-104},
        {"root(x1, x2)", {4e-320, 5}, 1.3195049727917072e-64},
        {"root(x1, x2)", {largest, 10}, 6.690699980388625e30},
        {"root(x1, x2)", {-largest, 9}, -1.7804260956663574e34},
        {"root(x1, x2)", {7.0, 3}, 1.9129311827723892},
        {"root(x1, x2)", {1e-20, 4}, 9.999999999999999e-06},
        {"root(x1, x2)", {6740451319936699.0, 3}, 188899.0}, // an ulp off, as before
        // pow(NaN, 1 / inf) is 1
        {"root(x1, x2)", {NaN, inf}, NaN},
        {"root(x1, x2)", {-NaN, inf}, NaN},
        {"root(x1, x2)", {NaN, 1e300}, NaN},
    }, 1.0);
}

TEST_F(Fixture, IclampPicksTheNearerBoundWithoutOverflowOrRounding) {
    // the nearer bound by the exact distances (Python's fractions), the lower one at the middle
    const Real middle = 1e308 / 2 + 1.7e308 / 2; // 1.35e308, exactly the middle
    expectAtSites({
        {"iclamp(x1, x2, x3)", {1e308, 1.5e308, 1.7e308}, 1.7e308},
        {"iclamp(x1, x2, x3)", {1e308, std::nextafter(middle, inf), 1.7e308}, 1.7e308},
        {"iclamp(x1, x2, x3)", {1e308, middle, 1.7e308}, 1e308},
        {"iclamp(x1, x2, x3)", {1e308, std::nextafter(middle, 0.0), 1.7e308}, 1e308},
        // hi + lo rounded to hi, or 0.1 + 0.3 to 0.4: the stored 0.2 is nearer 0.3
        {"iclamp(x1, x2, x3)", {-1e-300, 0.5, 1.0}, 1.0},
        {"iclamp(x1, x2, x3)", {0.1, 0.2, 0.3}, 0.3},
        {"iclamp(x1, x2, x3)",
         {-1.4190870091353745e-243, 3.121860389945913e-36, 6.243720779891827e-36},
         6.243720779891827e-36},
        // distances that round alike: what the rounding left out decides
        {"iclamp(x1, x2, x3)", {-largest, 1.0, largest}, largest},
        {"iclamp(x1, x2, x3)", {-largest, -1.0, largest}, -largest},
        {"iclamp(x1, x2, x3)", {-largest, 0.0, largest}, -largest},
        {"iclamp(x1, x2, x3)", {0.0, 0.5, 1.0}, 0.0},
        {"iclamp(x1, x2, x3)", {0.0, std::nextafter(0.5, 1.0), 1.0}, 1.0},
        {"iclamp(x1, x2, x3)", {0.0, 5 * denormalUnit, 10 * denormalUnit}, 0.0},
        {"iclamp(x1, x2, x3)", {0.0, 6 * denormalUnit, 10 * denormalUnit}, 10 * denormalUnit},
        // an infinite bound is the farther one; two are a tie, the lower bound
        {"iclamp(x1, x2, x3)", {-inf, 0.0, 1.0}, 1.0},
        {"iclamp(x1, x2, x3)", {0.0, 5.0, inf}, 0.0},
        {"iclamp(x1, x2, x3)", {-inf, 5.0, inf}, -inf},
        // also where the distance to the finite bound overflows as well
        {"iclamp(x1, x2, x3)", {-inf, -1e308, 1e308}, 1e308},
        {"iclamp(x1, x2, x3)", {-1e308, 1e308, inf}, -1e308},
        {"iclamp(x1, x2, x3)", {0.0, NaN, 1.0}, NaN},
        {"iclamp(x1, x2, x3)", {0.0, 0.5, NaN}, NaN},
    }, 0.0);
}

TEST_F(Fixture, IntegerPowersOfAnExpressionAreTheCLibrarysPowAndSquaresTheProduct) {
    /* x ^ n for a literal integer n (|n| <= 60) of an expression was computed
       by repeated products: 35 ulps from pow at 1.49 ^ 59, 0 for 1e6 ^ -52
       (the product overflowed before the division). The C library's pow
       exactly, as a ^ n of a name; a square is the rounded product, the
       correctly rounded square, which pow is not always (1.0204 ^ 2 is an
       ulp below it in glibc). */
    std::vector<Case> cases;
    const std::pair<Real, Real> powers[] = {
        {1.49, 59}, {1.49, 60},  {1e6, -52},  {1.0204, 2}, {1.0003, 3}, {1.0003, 4},
        {1.0001, 5}, {1.0001, 6}, {1.0003, 7}, {1.0001, 8}, {1.0001, 9}, {-1.49, 59},
        {-1.49, 60}, {0.7, -60}, {3.0, 1},    {-0.0, -3},  {NaN, 0},    {inf, -2},
        {1e-200, 2}, {1e200, 2}, {1e-170, -2}, {denormal, 3}};
    for (const auto& p : powers) {
        const Real x = p.first, n = p.second;
        const Real wanted = formulaPow(x, n);
        std::ostringstream exponent;
        exponent << (n < 0 ? "(" : "") << n << (n < 0 ? ")" : "");
        cases.push_back({"x1 ^ " + exponent.str(), {x}, wanted}); // a name, as ever
        cases.push_back({"(x1 * 1) ^ " + exponent.str(), {x}, wanted});
        cases.push_back({"(x1 - 0) ^ " + exponent.str(), {x}, wanted});
        cases.push_back({"pow(x1 * 1, " + exponent.str() + ")", {x}, wanted});
        cases.push_back({"sgn(x1) * abs(x1) ^ " + exponent.str(), {x},
                         formulaPow(std::fabs(x), n) * (x > 0 ? 1.0 : x < 0 ? -1.0 : x)});
    }
    // the square of an operation of constants, computed once by the same rule
    cases.push_back({"(1.0204 * 1) ^ 2 + x1", {0.0}, 1.0204 * 1.0204});
    cases.push_back({"pow(1.0204, 2) + x1", {0.0}, 1.0204 * 1.0204});
    // a computed exponent of 2 is a square too
    cases.push_back({"x1 ^ x2", {1.0204, 2.0}, 1.0204 * 1.0204});
    cases.push_back({"(x1 * 1) ^ (x2 * 1)", {1.0204, 2.0}, 1.0204 * 1.0204});
    expectAtSites(cases, 0.0);
}

TEST_F(Fixture, AFormulasValueIsItsOperationsAsWritten) {
    /* The parser rewrote operations with a constant into others that give
       other values: it folded a zero operand, merged constants and powers
       across operations, and took -a + -b as -(a + b). The value as written
       is the operations of the formula in IEEE doubles, each rounded once,
       the bits compared (a zero's sign too; NaN with NaN). */
    const Real x = 1.0204;
    const std::vector<Case> cases = {
        {"log(x1) * 0", {-1.0}, NaN},
        {"0 * log(x1)", {-1.0}, NaN},
        {"max(x1, x2) * 0", {NaN, 1.0}, NaN},
        {"(x1 + x2) / 0", {1.0, 0.0}, inf},
        {"0 / (x1 * 1)", {0.0}, NaN},
        {"(x1 * 1) + 0", {-0.0}, 0.0},
        {"0 + (x1 * 1)", {-0.0}, 0.0},
        {"((x1 * 1) ^ 2.5) ^ 0.4", {-2.0}, NaN},
        {"pow(pow(x1 * 1, 2.5), 0.4)", {-2.0}, NaN},
        {"((x1 * 1) ^ 62) ^ 0.5", {-2.0}, 2147483648.0},
        {"((x1 * 1) ^ 62) ^ 0.4", {-2.0}, libraryPow(libraryPow(-2.0, 62), 0.4)},
        {"((x1 + x2) * 1e-200) * 1e-200", {1e100, 0.0}, 1e-300 * (1e100 * 1e-200 / 1e-100)},
        {"1e200 * (1e200 * (x1 * 1))", {1e-300, 0.0}, 1e200 * (1e200 * 1e-300)},
        {"((x1 * 1) / 1e-200) / 1e200", {1e300}, inf},
        {"1e300 / (1e-300 / (x1 * 1))", {1e-300}, 1e300 / (1e-300 / 1e-300)},
        {"((x1 * 1) * 3) * 0.1", {7.0}, (7.0 * 3) * 0.1},
        {"0.1 * (3 * (x1 * 1))", {7.0}, 0.1 * (3 * 7.0)},
        {"-(x1 * 1) + -(x2 * 1)", {0.0, -0.0}, 0.0},
        {"-(x1 * 1) - (x2 * 1)", {0.0, -0.0}, 0.0},
        {"-(x1 * 1) - x2", {0.0, -0.0}, 0.0},
        {"-x1 + -x2", {0.0, -0.0}, 0.0},
        {"-x1 - x2", {0.0, -0.0}, 0.0},
        {"x1 ^ 2", {x}, x * x},
        {"(x1 * 1) ^ 2", {x}, x * x},
        {"pow(x1, 2)", {x}, x * x},
        {"pow(x1 * 1, 2)", {x}, x * x},
        {"$f31(1, x1, 0)", {x}, x * x},
        {"$f84(1, x1, 0, x2)", {x, 0.0}, x * x},
    };
    for (const Case& c : cases)
        for (const Site& s : atSites(c.formula, c.args)) {
            const bool same = std::isnan(c.wanted)
                                  ? std::isnan(s.value)
                                  : std::memcmp(&s.value, &c.wanted, sizeof(Real)) == 0;
            EXPECT_TRUE(same) << c.formula << " with " << written(c.args) << " at the " << s.name
                              << " site: " << std::setprecision(17) << s.value << " for "
                              << c.wanted;
        }
}

TEST_F(Fixture, AnOperationBetweenFunctionsIsTheirValuesCombined) {
    /* An operation between two functions of names, or a function and a
       negated name, is built from a table of the functions of one argument,
       which left out atan: every such formula with atan was refused. */
    const std::vector<Case> cases = {
        {"atan(x1) + atan(x2)", {0.1, -0.75}, std::atan(0.1) + std::atan(-0.75)},
        {"abs(x1) * atan(x1)", {-0.75}, 0.75 * std::atan(-0.75)},
        {"atan(x1) * sin(x2)", {3.0, 1.0204}, std::atan(3.0) * std::sin(1.0204)},
        {"sin(x2) - atan(x1)", {3.0, 1.0204}, std::sin(1.0204) - std::atan(3.0)},
        {"atan(x1) / atan(x2)", {0.1, 0.0}, inf},
        {"-x1 * atan(x2)", {2.0, -0.75}, -2.0 * std::atan(-0.75)},
        {"-x1 + atan(x2)", {0.0, -0.0}, -0.0 + std::atan(-0.0)},
        {"atan(x1) / -x2", {1.0, 0.0}, -inf},
        {"atan(x1) >= -x1", {-1.0}, 0.0},
    };
    for (const Case& c : cases)
        for (const Site& s : atSites(c.formula, c.args))
            EXPECT_EQ(0, std::memcmp(&s.value, &c.wanted, sizeof(Real)))
                << c.formula << " with " << written(c.args) << " at the " << s.name
                << " site: " << std::setprecision(17) << s.value << " for " << c.wanted;
}

TEST_F(Fixture, NullStandsAsideOnlyAsAnOperandOfAnOperator) {
    /* One rule, whether a condition reads names or constants alone: a null
       a condition picks is NaN ((1 ? null : 2) == 1 was 1, its null standing
       aside); beside a comparison or a logical operator null gives 0 (1 for
       ==), null too (null < null was NaN); a function takes it as NaN
       (equal(1, null) and sum(null) + 1 stood aside). A calculation takes
       one input at least: x1 stands beside the formulas of constants. */
    const std::vector<Case> cases = {
        {"(1 ? null : 2) == 1", {0.0}, 0.0},
        {"(x1 > 0 ? null : 2) == 1", {1.0}, 0.0},
        {"if (1, null, 2) * 2", {0.0}, NaN},
        {"if (x1 > 0, null, 2) * 2", {1.0}, NaN},
        {"(0 ? 2 : null) + 1", {0.0}, NaN},
        {"(x1 < 0 ? 2 : null) + 1", {1.0}, NaN},
        {"null < null", {0.0}, 0.0},
        {"null and null", {0.0}, 0.0},
        {"(null or null) + x1", {1.0}, 1.0},
        {"null & x1", {1.0}, 0.0},
        {"x1 == null", {NaN}, 1.0},
        {"equal(x1, null)", {1.0}, 0.0},
        {"not_equal(x1, null)", {1.0}, 1.0},
        {"sin(null) + x1", {1.0}, NaN},
        {"sum(null) + x1", {1.0}, NaN},
        {"-null + x1", {1.0}, 1.0},
        {"null - x1", {2.0}, 2.0},
    };
    for (const Case& c : cases)
        for (const Site& s : atSites(c.formula, c.args))
            EXPECT_TRUE(std::isnan(c.wanted) ? std::isnan(s.value) : s.value == c.wanted)
                << c.formula << " with " << written(c.args) << " at the " << s.name
                << " site: " << s.value << " for " << c.wanted;
}

TEST_F(Fixture, NullAndNumbersBesideAnArrayFollowTheRulesOfNumbersElementByElement) {
    /* Each element of an operation between an array and null, or a number
       to the power of an array, is the operation's value for that element
       and a number: null gives the other operand beside arithmetic, 1
       beside ==, 0 beside every other comparison and logical operator,
       whatever the element holds; a power is a square's product or the C
       library's pow. exprtk took null as NaN beside an array
       (sum(v * null) was NaN, sum(v == null) 0, sum(v and null) 3) and
       refused 2 ^ v and pow(2, v). Wanted: the elements' values summed in
       order, bit for bit. */
    const Real a = 1.0204; // a ^ 2 is the product, an ulp above glibc's pow
    struct ElementCase {
        std::string formula;
        std::function<Real(Real)> element;
    };
    const auto same = [](Real x) { return x; };
    const auto one = [](Real) { return 1.0; };
    const auto zero = [](Real) { return 0.0; };
    const ElementCase cases[] = {
        {"sum(v * null)", same},
        {"sum(v + null)", same},
        {"sum(null - v)", same},
        {"sum(v / null)", same},
        {"sum(null / v)", same},
        {"sum(v ^ null)", same},
        {"sum(null ^ v)", same},
        {"sum(pow(v, null))", same},
        {"sum(pow(null, v))", same},
        {"sum(sin(v) * null)", [](Real x) { return std::sin(x); }},
        {"sum(-null * v)", same},
        {"sum(1 + -null * v)", [](Real x) { return 1.0 + x; }},
        {"sum(a - -null * v)", [a](Real x) { return a - x; }},
        {"sum(null + -v * a)", [a](Real x) { return -x * a; }},
        {"sum(v == null)", one},
        {"sum(null = v)", one},
        {"sum((2 * v) == null)", one},
        {"sum(v != null)", zero},
        {"sum(null <> v)", zero},
        {"sum(v < null)", zero},
        {"sum(null <= v)", zero},
        {"sum(v > null)", zero},
        {"sum(null >= v)", zero},
        {"sum(v and null)", zero},
        {"sum(null or v)", zero},
        {"sum(v nand null)", zero},
        {"sum(null nor v)", zero},
        {"sum(v xor null)", zero},
        {"sum(null xnor v)", zero},
        {"sum(not(v != null))", one},
        {"sum(2 ^ v)", [](Real x) { return formulaPow(2.0, x); }},
        {"sum(a ^ v)", [a](Real x) { return formulaPow(a, x); }},
        {"sum(pow(2, v))", [](Real x) { return formulaPow(2.0, x); }},
        {"sum(pow(a, v))", [a](Real x) { return formulaPow(a, x); }},
        {"sum((a + 1) ^ v)", [a](Real x) { return formulaPow(a + 1, x); }},
        {"sum(-2 ^ v)", [](Real x) { return -formulaPow(2.0, x); }},
        {"sum(2 ^ -v)", [](Real x) { return formulaPow(2.0, -x); }},
        {"sum(2 ^ v ^ 2)", [](Real x) { return formulaPow(2.0, formulaPow(x, 2.0)); }},
        {"sum(v ^ a)", [a](Real x) { return formulaPow(x, a); }},
        {"sum(pow(v, a))", [a](Real x) { return formulaPow(x, a); }},
        {"sum(pow(v, 2))", [](Real x) { return formulaPow(x, 2.0); }},
        {"sum(null ^ (a ^ v))", [a](Real x) { return formulaPow(a, x); }},
    };
    const std::vector<double> arrays[] = {
        {0.5, 1.5, 2.5}, {-inf, -0.0, 2.0, 59.0, denormal}, {NaN, inf, -1.0}};
    for (const ElementCase& c : cases)
        for (const std::vector<double>& v : arrays) {
            Real wanted = 0.0;
            for (double x : v)
                wanted += c.element(x);
            for (const Site& s : atArraySites(c.formula, v, a))
                EXPECT_EQ(ulpsBetween(s.value, wanted), 0.0)
                    << c.formula << " at the " << s.name << " site, v of " << v.size()
                    << " elements: " << std::setprecision(17) << s.value << " for " << wanted;
        }
}

TEST_F(Fixture, ASignBesideNullIsReadAsWritten) {
    /* The lexer joins a sign to the operator before it (+ - into -, - -
       into +), which beside a number gives the same double, but beside
       null, which stands aside, moved the sign across it. After null the
       sign is the next operand's (null + -x1 was x1); before null it is
       null's, which a sign leaves null (x1 + -null * x2 was x1 - x2, the
       value of x1 - (null * x2), where x1 + (-null * x2) is x1 + x2). The
       sign stays where it is written, whatever null is (a bracket, a sign
       or not of null, a sequence ending in it, null beside null); the
       operator as written stays where null is not its operand
       (2 * null - -x1). */
    const Real x = 2.0, a = 3.0, b = 2.0;
    const std::vector<Case> cases = {
        {"null + -x1", {x}, -x},
        {"null - -x1", {x}, -x},
        {"null + -2", {x}, -2.0},
        {"null + -sin(x1)", {x}, -std::sin(x)},
        {"null + -x1 * 1", {x}, -x},
        {"null + -x1 ^ 3", {x}, -8.0},
        {"-null + -x1", {x}, -x},
        {"(null) - -x1", {x}, -x},
        {"{null} + -x1", {x}, -x},
        {"not(null) - -x1", {x}, -x},
        {"~(x1, null) + -x1", {x}, -x},
        {"null * null - -x1", {x}, -x},
        {"(null - -x1) * 3", {x}, -3.0 * x},
        {"null - -x1 < 0", {x}, 1.0},
        {"null - - -x1", {x}, x},
        {"null + - -x1", {x}, x},
        {"null - +x1", {x}, x},
        {"2 * null - -x1", {x}, 2.0 + x},
        {"x1 - null - -x1", {x}, x + x},
        {"null - (-x1)", {x}, -x},
        // a sign before null: null's own
        {"x1 + -null * x2", {a, b}, a + b},
        {"x1+-null*x2", {a, b}, a + b},
        {"x1 - -null * x2", {a, b}, a - b},
        {"x1 - - null * x2", {a, b}, a - b},
        {"x1 + -null / x2", {a, b}, a + b},
        {"x1 + -null % x2", {a, b}, a + b},
        {"x1 + -(null) * x2", {a, b}, a + b},
        {"x1 + -not(null) * x2", {a, b}, a + b},
        {"x1 + -{null} * x2", {a, b}, a + b},
        {"x1 + -~(x1, null) * x2", {a, b}, a + b},
        {"x1 + - -null * x2", {a, b}, a + b},
        {"x1 - - -null * x2", {a, b}, a - b},
        {"2 * x1 + -null * x2", {a, b}, 2.0 * a + b},
        {"x1 + -null * x2 * x2", {a, b}, a + b * b},
        {"(x1 + -null * x2) * 2", {a, b}, 2.0 * (a + b)},
        {"- -null * x2 + x1", {a, b}, a + b},
        // a sign takes ^ in, and binds before the operators below * (the same either way)
        {"x1 + -null ^ x2", {a, b}, a - b},
        {"x1 + -null", {a, b}, a},
        {"x1 - -null + x2", {a, b}, a + b},
        {"x1 + -null > x2", {a, b}, 1.0},
        // null on both sides of the sign
        {"null + -null * x2", {a, b}, b},
        {"(null) - -not(null) * x2", {a, b}, b},
    };
    expectAtSites(cases, 0.0);
    expectAtConditionAndCoupon(cases);
}

TEST_F(Fixture, FixedFormsOfPowersGiveTheirWrittenFormsValue) {
    /* $f31 ... $f38 are x * y^n + z and $f84 ... $f91 x * y^n + z * w^n:
       the value of that formula, y^n the language's power (the product for
       a square, the C library's pow otherwise) and each product and sum
       rounded once. They took y^n as repeated products, which
       differ from pow by an ulp or more, and a sum that cancels (z near
       -x * y^n) shows it: up to 1,024 ulps off. */
    const Real ys[] = {1.0, 1.0204, 1.0003, 1.0003, 1.0001, 1.0001, 1.0003, 1.0001, 1.0001};
    std::vector<Case> cases;
    for (int n = 2; n <= 9; ++n) {
        const Real y = ys[n - 1], w = 1.49;
        const Real three = 31 + n - 2, four = 84 + n - 2;
        std::ostringstream f3, f4, power;
        f3 << "$f" << three << "(x1, x2, x3)";
        f4 << "$f" << four << "(x1, x2, x3, x4)";
        power << n;
        // z cancels x * y^n as repeated products give it
        Real repeated = 1.0;
        for (int k = 0; k < n; ++k)
            repeated *= y;
        const std::vector<Real> args3 = {1.0, y, -repeated};
        const Real wanted3 = 1.0 * formulaPow(y, n) + -repeated;
        cases.push_back({f3.str(), args3, wanted3});
        cases.push_back({"x1 * x2^" + power.str() + " + x3", args3, wanted3});
        const std::string written4 = "x1 * x2^" + power.str() + " + x3 * x4^" + power.str();
        for (const std::vector<Real>& args4 : {std::vector<Real>{1.0, y, -repeated, 1.0},
                                               std::vector<Real>{2.5, y, -0.5, w}}) {
            const Real wanted4 =
                args4[0] * formulaPow(args4[1], n) + args4[2] * formulaPow(args4[3], n);
            cases.push_back({f4.str(), args4, wanted4});
            cases.push_back({written4, args4, wanted4});
        }
    }
    expectAtSites(cases, 0.0);
}

TEST_F(Fixture, EveryFixedFormIsTheValueOfItsWrittenForm) {
    // the forms as docs/formulas.md writes them, $f00 to $f99, over x, y, z (and w)
    const char* const written[] = {
        "(x + y) / z", "(x + y) * z", "(x + y) - z", "(x + y) + z", "(x - y) + z", "(x - y) / z",
        "(x - y) * z", "(x * y) + z", "(x * y) - z", "(x * y) / z", "(x * y) * z", "(x / y) + z",
        "(x / y) - z", "(x / y) / z", "(x / y) * z", "x / (y + z)", "x / (y - z)", "x / (y * z)",
        "x / (y / z)", "x * (y + z)", "x * (y - z)", "x * (y * z)", "x * (y / z)", "x - (y + z)",
        "x - (y - z)", "x - (y / z)", "x - (y * z)", "x + (y * z)", "x + (y / z)", "x + (y + z)",
        "x + (y - z)", "x * y^2 + z", "x * y^3 + z", "x * y^4 + z", "x * y^5 + z", "x * y^6 + z",
        "x * y^7 + z", "x * y^8 + z", "x * y^9 + z", "x * log(y) + z", "x * log(y) - z",
        "x * log10(y) + z", "x * log10(y) - z", "x * sin(y) + z", "x * sin(y) - z",
        "x * cos(y) + z", "x * cos(y) - z", "x ? y : z", "x + ((y + z) / w)", "x + ((y + z) * w)",
        "x + ((y - z) / w)", "x + ((y - z) * w)", "x + ((y * z) / w)", "x + ((y * z) * w)",
        "x + ((y / z) + w)", "x + ((y / z) / w)", "x + ((y / z) * w)", "x - ((y + z) / w)",
        "x - ((y + z) * w)", "x - ((y - z) / w)", "x - ((y - z) * w)", "x - ((y * z) / w)",
        "x - ((y * z) * w)", "x - ((y / z) / w)", "x - ((y / z) * w)", "((x + y) * z) - w",
        "((x - y) * z) - w", "((x * y) * z) - w", "((x / y) * z) - w", "((x + y) / z) - w",
        "((x - y) / z) - w", "((x * y) / z) - w", "((x / y) / z) - w", "(x * y) + (z * w)",
        "(x * y) - (z * w)", "(x * y) + (z / w)", "(x * y) - (z / w)", "(x / y) + (z / w)",
        "(x / y) - (z / w)", "(x / y) - (z * w)", "x / (y + (z * w))", "x / (y - (z * w))",
        "x * (y + (z * w))", "x * (y - (z * w))", "x * y^2 + z * w^2", "x * y^3 + z * w^3",
        "x * y^4 + z * w^4", "x * y^5 + z * w^5", "x * y^6 + z * w^6", "x * y^7 + z * w^7",
        "x * y^8 + z * w^8", "x * y^9 + z * w^9", "(x and y) ? z : w", "(x or y) ? z : w",
        "(x < y) ? z : w", "(x <= y) ? z : w", "(x > y) ? z : w", "(x >= y) ? z : w",
        "equal(x, y) ? z : w", "x * sin(y) + z * cos(w)"
    };
    const std::vector<std::vector<Real>> argumentSets = {
        {1.5, 1.0204, -0.75, 1.0003}, {-2.0, 0.3, 1.0003, -1.49}, {0.0, -1.0204, 3.0, 0.5},
        {1.0, 1.0003, -1.0009002700269998, 1.0}, {2.5, 1e-3, 0.0, -7.0}};
    std::vector<Case> cases;
    for (Size k = 0; k < 100; ++k) {
        const Size arity = k < 48 ? 3 : 4;
        std::ostringstream call;
        call << "$f" << std::setw(2) << std::setfill('0') << k << "(x1, x2, x3"
             << (arity == 4 ? ", x4)" : ")");
        for (const std::vector<Real>& all : argumentSets) {
            // the written form's value, its names read as variables
            MathExpression form;
            const char* const names[] = {"x", "y", "z", "w"};
            for (Size i = 0; i < arity; ++i)
                form.setValue(form.addVariable(names[i]), all[i]);
            form.compile(written[k]);
            cases.push_back({call.str(), std::vector<Real>(all.begin(), all.begin() + arity),
                             form.value()});
        }
    }
    expectAtSites(cases, 0.0);
}

TEST_F(Fixture, TildeGivesItsLastArgumentAtEverySite) {
    // ~(a, b, ...) evaluates its arguments in order and gives the last
    std::vector<Case> cases = {
        {"~(x1, x2, x3)", {1.0, 2.0, 3.0}, 3.0},
        {"~(x1)", {1.5}, 1.5},
        {"~(x1, x2) + 1", {1.0, 2.0}, 3.0},
        {"~(x1, x2 * 2, x3 ^ 2)", {1.0, 2.0, 3.0}, 9.0},
    };
    expectAtSites(cases, 0.0);
    expectAtConditionAndCoupon(cases);
}
