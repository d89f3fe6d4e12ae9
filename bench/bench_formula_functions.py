"""Instructions per pricing of a swap whose coupons pay a formula calling the built-in functions
the formula language computes itself (deg2grad, grad2deg, hypot, trunc, frac, round, roundn, log2,
root, log1p, expm1, asinh, acosh, atanh, ncdf, inrange, clamp, iclamp, sinc, sgn, abs, equal,
not_equal, shl, shr, min and max of numbers and of an array), counted by callgrind: what those
functions cost shows there as a count, where a timing would hide it in noise.

The swap (twelve monthly coupons on the formula of the stored short rate against nothing, over
bench_calls.py's archive of 20 Hull-White scenarios, monthly for a year) is priced once, then
repriced (recalculate) N1 and then N2 times, in a child Python under callgrind with
PYTHONHASHSEED=0. The difference of the two runs' totals over N2 - N1 is a pricing's cost (the
archive checks, the pricing loop and its 240 evaluations of the formula), that of
MathExpression::value's inclusive cost the formula's.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_formula_functions.py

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
EVALUATION = "QuantLib::MathExpression::value() const"


def run_pricings(n):
    """the child: sets the swap up, prices it and reprices it n times"""
    import QuantLib as ql
    import murtaven as m

    dc = ql.Actual365Fixed()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "functions.npz")
        _, grid = small_archive(path, "functions")
        d = grid.dates()
        payoff = m.core_MathExpressionPayoffMC(FORMULA)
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


def main():
    print("instructions per pricing (callgrind, runs of %d and %d repricings)" % (N1, N2))
    with tempfile.TemporaryDirectory() as tmp:
        (t1, f1), (t2, f2) = (counted([os.path.abspath(__file__), "--run", str(n)],
                                      os.path.join(tmp, "pricings.%d" % n), EVALUATION)
                              for n in (N1, N2))
    print("%-22s %12.1f" % ("whole pricing", (t2 - t1) / (N2 - N1)))
    print("%-22s %12.1f" % ("formula evaluations", (f2 - f1) / (N2 - N1)))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--run"]:
        run_pricings(int(sys.argv[2]))
    else:
        if shutil.which("valgrind") is None:
            sys.exit("valgrind is needed (Debian's package valgrind)")
        main()
