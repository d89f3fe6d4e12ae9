"""Instructions per call of the bound calls that do the least work, counted by callgrind: what
the bookkeeping every call runs (the holds, the pricing dates, giving the GIL up and taking it
back) costs shows there as a count, where a timing would hide it in noise.

Each call runs N1 and then N2 times over a small archive (20 Hull-White scenarios, monthly for a
year, one swap of two one-coupon legs priced once before), in a child Python under callgrind
with PYTHONHASHSEED=0. The difference of the two runs' totals over N2 - N1 is the whole call's
cost, Python's dispatch included; that of the SWIG wrapper's inclusive cost is the binding's.
  - npv: a cached NPV() (the swap's results there, nothing priced),
  - recalculate: the swap's recalculate() (the archive checks and the pricing loop),
  - setparams: a Hull-White model's setParams(ql.Array), which notifies the model's observers,
  - amount: a coupon's amount() after the pricing, a read of what the pricing wrote.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_calls.py [call ...]

Needs valgrind (Debian's package). The counts hold on one build and one machine: compare builds
with the same Python, QuantLib and libc. A few tens of instructions of setParams move with the
addresses of the type names its dynamic_casts compare (strcmp), whatever the code changed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

N1, N2 = 200, 2200
WRAPPERS = {"npv": "_wrap_core_StructuredSwap_NPV",
            "recalculate": "_wrap_core_StructuredSwap_recalculate",
            "setparams": "_wrap_core_HullWhite1FModel_setParams",
            "amount": "_wrap_CouponMC_amount"}


def small_archive(path, name):
    """writes the archive the call benchmarks price over to path (20 Hull-White scenarios of
    the short rate HW and its discount factor DF, monthly for a year, the evaluation date set
    to the first date); gives the model and the grid"""
    import QuantLib as ql
    import murtaven as m

    ref = ql.Date(15, ql.March, 2024)
    ql.Settings.instance().evaluationDate = ref
    curve = m.core_ZeroYieldCurveExt(
        ref, ["1Y", "5Y"], [0.03, 0.03], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)
    hw = m.core_HullWhite1FModel("HW", curve, ql.ConstantParameter(0.1, ql.NoConstraint()),
                                 ql.ConstantParameter(0.01, ql.NoConstraint()))
    grid = m.core_TimeDateGrid_Equal(ref, 1, 12)
    rsg = m.core_Rsg(20, 12, 3, 0, False, "pseudo", "mersennetwister", "invnormal")
    m.generate_checked(m.core_ScenarioGenerator2(
        [hw], [m.core_DiscountFactorCalc("DF", hw)], [[1.0]], grid, rsg, path, False, name,
        "{}"))
    return hw, grid


def run_calls(call, n):
    """the child: sets the swap up and makes `call` n times (after a few untimed ones)"""
    import QuantLib as ql
    import murtaven as m

    dc = ql.Actual365Fixed()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "calls.npz")
        hw, grid = small_archive(path, "calls")
        d = grid.dates()
        coupons = [m.core_RateCouponMC(d[12], 1e6, d[0], payoff, d[0], d[12], ql.NullCalendar(),
                                       dc)
                   for payoff in (m.core_ConstantPayoffMC(0.03), m.core_IndexPayoffMC("HW"))]
        swap = m.core_StructuredSwap(*[m.core_VanillaLegInfo([c], ql.KRWCurrency())
                                       for c in coupons])
        swap._setPricingParams_Scen(path, "DF", "DF")
        swap.NPV()
        params = ql.Array([0.1, 0.01])
        f = {"npv": swap.NPV, "recalculate": swap.recalculate,
             "setparams": lambda: hw.setParams(params), "amount": coupons[1].amount}[call]
        for _ in range(5):
            f()
        for _ in range(n):
            f()


def counted(arguments, out, function):
    """(the run's total instructions, `function`'s inclusive ones) of this Python running
    `arguments` under callgrind"""
    env = dict(os.environ, PYTHONHASHSEED="0")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                    sys.executable] + arguments,
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        total = next(int(line.split()[1]) for line in f
                     if line.startswith(("summary:", "totals:")))
    listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                             capture_output=True, text=True, check=True).stdout
    pattern = re.compile(r"\s*([\d,]+) .*:%s \[" % re.escape(function))
    inclusive = sum(int(m.group(1).replace(",", "")) for m in map(pattern.match,
                                                                  listing.splitlines()) if m)
    return total, inclusive


def main(calls):
    print("instructions per call (callgrind, runs of %d and %d calls)" % (N1, N2))
    print("%-12s %12s %12s" % ("call", "whole", "wrapper"))
    with tempfile.TemporaryDirectory() as tmp:
        for call in calls:
            (t1, w1), (t2, w2) = (counted([os.path.abspath(__file__), "--run", call, str(n)],
                                          os.path.join(tmp, "%s.%d" % (call, n)),
                                          WRAPPERS[call])
                                  for n in (N1, N2))
            print("%-12s %12.1f %12.1f" % (call, (t2 - t1) / (N2 - N1), (w2 - w1) / (N2 - N1)),
                  flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--run"]:
        run_calls(sys.argv[2], int(sys.argv[3]))
    else:
        unknown = [c for c in sys.argv[1:] if c not in WRAPPERS]
        if unknown:
            sys.exit("unknown call %s: the calls are %s"
                     % (", ".join(unknown), ", ".join(WRAPPERS)))
        if shutil.which("valgrind") is None:
            sys.exit("valgrind is needed (Debian's package valgrind)")
        main(sys.argv[1:] or list(WRAPPERS))
