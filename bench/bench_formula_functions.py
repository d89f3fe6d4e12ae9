"""Instructions per pricing of a swap whose coupons pay a formula calling the built-in functions
the formula language computes itself (deg2grad, grad2deg, hypot, trunc, frac, round, roundn, log2,
root, log1p, expm1, asinh, acosh, atanh, ncdf, inrange, clamp, iclamp, sinc, sgn, abs, equal,
not_equal, shl, shr, min and max of numbers and of an array), counted by callgrind: what those
functions cost shows there as a count, where a timing would hide it in noise. A second formula,
of powers, raises expressions to literal integers (^ 2, ^ 3, ^ 59, ^ -2, the pow function) and
calls the fixed forms of powers ($f32, $f85), which the formula language computes as `^` does.

The swap (twelve monthly coupons on the formula of the stored short rate against nothing, over
bench_calls.py's archive of 20 Hull-White scenarios, monthly for a year) is priced once, then
repriced (recalculate) N1 and then N2 times, in a child Python under callgrind with
PYTHONHASHSEED=0. The difference of the two runs' totals over N2 - N1 is a pricing's cost (the
archive checks, the pricing loop and its 240 evaluations of the formula), that of
MathExpression::value's inclusive cost the formula's.

A formula of each single power beside a product by a constant (product, square, cube, power59:
(HW + 1) * 1.5, ^ 2, ^ 3 and ^ 59) gives what one operation costs an evaluation, beside the
evaluation's own cost (the call, the read of HW, the sum), which is most of the product's 56.
Instructions an evaluation, MathExpression::value inclusive, on three builds:

    formula     repeated products   the C library's pow   the product for a square
    product            56                  56                      56
    square             55                 183                      55
    cube               57                 183                     185
    power59            98                 183                     185

The first build took every integer power of an expression by repeated products (1.49 ^ 59 was
35 ulps off), the second by pow (an ulp off at 1.0204 ^ 2, where the product is the correctly
rounded square); the third squares by the product and takes every other power by pow, within
an ulp of the exact one. The powers formula holds seven powers other than squares: a pricing
of it costs 430,739 instructions on the first build, 694,740 on the second and 636,323 on the
third; the functions formula 870,889, 871,388 and 871,819.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_formula_functions.py [formula ...]

Needs valgrind (Debian's package). The counts hold on one build and one machine: compare builds
with the same Python, QuantLib and libc (LD_LIBRARY_PATH=<other build>/lib runs this module
over another build's library).
"""

import os
import shutil
import sys
import tempfile

from bench_calls import counted, small_archive

N1, N2 = 20, 220
FORMULA = " + ".join([
    "deg2grad(HW) + grad2deg(HW) + hypot(HW, 1)",
    "trunc(HW * 1e4) + frac(HW * 1e4) + round(HW * 1e4) + roundn(HW, 4) + log2(HW)",
    "root(HW, 3) + log1p(HW) + expm1(HW) + asinh(HW) + acosh(1 + abs(HW)) + atanh(HW)",
    "ncdf((HW - 0.03) * 300) + inrange(0, HW, 0.03) + clamp(0, HW, 0.03)",
    "iclamp(0, HW, 0.06) + sinc(HW) + sgn(HW - 0.03)",
    "equal(HW, 0.03) + not_equal(HW, 0.03) + shl(HW, 2) + shr(HW, 2)",
    "min(HW, 0.03) + max(HW, 0.01, 0.02) + min(v) + max(v)",
])
POWERS = " + ".join([
    "abs(HW) ^ 2 + (HW * 100) ^ 3 + (HW + 1) ^ 4 + abs(HW) ^ 59 + (HW + 1) ^ (-2)",
    "pow(HW * 100, 2) + $f32(HW, HW, 1) + $f85(HW, 2, HW, 3)",
])
# one power each, beside a product by a constant: what a single operation costs an evaluation
SINGLE = {
    "product": "(HW + 1) * 1.5",
    "square": "(HW + 1) ^ 2",
    "cube": "(HW + 1) ^ 3",
    "power59": "(HW + 1) ^ 59",
}
FORMULAS = dict({"functions": FORMULA, "powers": POWERS}, **SINGLE)
EVALUATIONS = 240
EVALUATION = "QuantLib::MathExpression::value() const"


def run_pricings(n, formula=FORMULA):
    """the child: sets the swap up, prices it and reprices it n times"""
    import QuantLib as ql
    import murtaven as m

    dc = ql.Actual365Fixed()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "functions.npz")
        _, grid = small_archive(path, "functions")
        d = grid.dates()
        payoff = m.core_MathExpressionPayoffMC(formula)
        coupons = [m.core_RateCouponMC(e, 1e6, s, payoff, s, e, ql.NullCalendar(), dc)
                   for s, e in zip(d[:-1], d[1:])]
        nothing = m.core_RateCouponMC(d[12], 0.0, d[0], m.core_ConstantPayoffMC(0.0), d[0],
                                      d[12], ql.NullCalendar(), dc)
        swap = m.core_StructuredSwap(m.core_VanillaLegInfo([nothing], ql.KRWCurrency()),
                                     m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
        globals_ = m.MathExpressionGlobalDictionary()
        globals_.add("v", [0.01, 0.02, 0.03, 0.04, 0.05])
        swap._setPricingParams_Scen(path, "DF", "DF", globals_)
        swap.NPV()
        for _ in range(n):
            swap.recalculate()


def main(names):
    print("instructions per pricing (callgrind, runs of %d and %d repricings)" % (N1, N2))
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            (t1, f1), (t2, f2) = (counted([os.path.abspath(__file__), "--run", name, str(n)],
                                          os.path.join(tmp, "%s.%d" % (name, n)), EVALUATION)
                                  for n in (N1, N2))
            print("%s:" % name)
            print("  %-20s %12.1f" % ("whole pricing", (t2 - t1) / (N2 - N1)))
            print("  %-20s %12.1f" % ("formula evaluations", (f2 - f1) / (N2 - N1)))
            print("  %-20s %12.1f" % ("an evaluation", (f2 - f1) / (N2 - N1) / EVALUATIONS),
                  flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--run"]:
        run_pricings(int(sys.argv[3]), FORMULAS[sys.argv[2]])
    else:
        names = sys.argv[1:] or list(FORMULAS)
        unknown = [n for n in names if n not in FORMULAS]
        if unknown:
            sys.exit("unknown formula %s: the formulas are %s"
                     % (", ".join(unknown), ", ".join(FORMULAS)))
        if shutil.which("valgrind") is None:
            sys.exit("valgrind is needed (Debian's package valgrind)")
        main(names)
