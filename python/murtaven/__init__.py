"""murtaven: economic scenario generation and scenario-based pricing on QuantLib.

Importing the package gives QuantLib's own classes and functions beside the
system's, so ``murtaven.Date is QuantLib.Date``; the system's classes are
accepted wherever QuantLib expects their base and vice versa.
"""

import atexit as _atexit
import os as _os

try:
    import QuantLib as _ql
except ImportError as _error:
    # another Python found first on the PATH (pyenv's, a virtual environment's)
    # does not see Debian's module, nor does Debian's own without its
    # site-packages (-S): say what the package needs
    import sys as _sys
    if _sys.flags.no_site:
        _advice = ("site-packages are disabled (-S), and Debian's quantlib-python package "
                   "installs it there: run Debian's /usr/bin/python3 without -S")
    else:
        _advice = ("install Debian's quantlib-python package and run Debian's "
                   "/usr/bin/python3")
    raise ImportError("murtaven needs QuantLib's Python module, which this Python (%s) cannot "
                      "import (%s): %s" % (_sys.executable, _error, _advice)) from _error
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


def _bounded(key, n):
    """The slice `key` of a container of n elements with bounds and step that
    fit in C: SWIG reads them as ssize_t and, for a larger number, carried on
    with -1 (acting on the wrong elements) before raising SystemError. A step
    longer than the container selects at most one element, as a step of its
    length does (at least 2, so that an extended slice stays one)."""
    if not isinstance(key, slice) or key.step == 0:
        return key
    start, stop, step = key.indices(n)
    step = max(-max(n, 1), min(step, max(n, 2)))
    if step < 0:
        if start < 0:
            return slice(0, 0, step)  # nothing selected
        return slice(start, stop if stop >= 0 else None, step)
    return slice(start, stop, step)


def _guard_empty_slices(cls):
    """SWIG 4.1's slice adjustment maps a start at or past the end to 0, so
    `v[len(v):]` would return every element and `del v[len(v):]` would erase
    them all. A slice that selects nothing is answered here instead, and
    every slice reaches the container with bounds that fit in C."""
    get, delete, put = cls.__getitem__, cls.__delitem__, cls.__setitem__

    def __getitem__(self, key):
        if isinstance(key, slice) and not range(*key.indices(len(self))):
            if key.step == 0:
                return get(self, key)  # the container's own ValueError
            return cls()
        return get(self, _bounded(key, len(self)))

    def __delitem__(self, key):
        if isinstance(key, slice) and not range(*key.indices(len(self))) and key.step != 0:
            return None
        return delete(self, _bounded(key, len(self)))

    def __setitem__(self, key, *value):
        return put(self, _bounded(key, len(self)), *value)

    getslice, delslice = cls.__getslice__, cls.__delslice__

    def _empty_run(self, i, j):
        n = len(self)
        i = min(max(i, 0), n)
        return min(max(j, 0), n) <= i

    def __getslice__(self, i, j):
        return cls() if _empty_run(self, i, j) else getslice(self, i, j)

    def __delslice__(self, i, j):
        return None if _empty_run(self, i, j) else delslice(self, i, j)

    for name, fn, orig in (("__getitem__", __getitem__, get), ("__delitem__", __delitem__, delete),
                           ("__setitem__", __setitem__, put),
                           ("__getslice__", __getslice__, getslice),
                           ("__delslice__", __delslice__, delslice)):
        fn.__doc__ = orig.__doc__
        setattr(cls, name, fn)


def _patch_containers():
    from . import murtaven as _proxy
    for obj in vars(_proxy).values():
        if isinstance(obj, type) and "__getslice__" in vars(obj):
            _guard_empty_slices(obj)


_patch_containers()

# The extension is compiled against QuantLib's headers; object layouts are only
# compatible with the QuantLib module built from the same release.
if cvar.__version__ != _ql.__version__:
    raise ImportError(
        "murtaven was built against QuantLib %s but the QuantLib module is %s"
        % (cvar.__version__, _ql.__version__))

__version__ = cvar.__version__

# Python ends a daemon thread that takes the GIL back while the interpreter
# finalizes; ended while QuantLib notifies a Python observer, it would abort
# the process. The exit lets the notifications this library started end and
# starts no new one in another thread before Python finalizes; a thread it
# turns away gets SystemExit.
_atexit.register(_murtaven._close_notifications_for_exit)

# A forked child has only the thread that forked: it drops what the parent's
# other threads held or waited for, and puts back the date the program set.
_os.register_at_fork(after_in_child=_murtaven._after_fork_in_child)
