"""murtaven: economic scenario generation and scenario-based pricing on QuantLib.

Importing the package gives QuantLib's own classes and functions beside the
system's, so ``murtaven.Date is QuantLib.Date``; the system's classes are
accepted wherever QuantLib expects their base and vice versa.
"""

import QuantLib as _ql
from QuantLib import *  # noqa: F401,F403  (QuantLib's names, re-exported)

from . import _murtaven
from .murtaven import *  # noqa: F401,F403  (the system's classes and functions)
from ._murtaven import cvar, SHARED_PTR_DISOWN  # noqa: F401

# The kind enumerations nested in holder classes are module constants of the
# extension (Interpolator1D_Linear, MarketCurveRate_Cash, ...); publish them.
for _name in dir(_murtaven):
    if not _name.startswith("_") and type(getattr(_murtaven, _name)) is int:
        globals()[_name] = getattr(_murtaven, _name)
del _name

# The extension is compiled against QuantLib's headers; object layouts are only
# compatible with the QuantLib module built from the same release.
if cvar.__version__ != _ql.__version__:
    raise ImportError(
        "murtaven was built against QuantLib %s but the QuantLib module is %s"
        % (cvar.__version__, _ql.__version__))

__version__ = cvar.__version__
