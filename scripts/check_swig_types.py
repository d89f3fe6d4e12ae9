#!/usr/bin/env python3
"""Checks the SWIG types of the generated wrapper against the QuantLib module.

Every `_p_...` type that the wrapper converts must be either one of the
system's own types (declared in bindings/*.i, not in qlstub.i) or a type that
the installed QuantLib module registers; otherwise a misspelt stub declaration
would only surface as TypeErrors at run time.
"""
import glob
import os
import re
import sys

import QuantLib

wrap = open(sys.argv[1], encoding="utf-8", errors="replace").read()
used = set(re.findall(r"static swig_type_info _swigt__(p_\w+)", wrap))

so = glob.glob(os.path.join(os.path.dirname(QuantLib.__file__), "_QuantLib*.so"))[0]
data = open(so, "rb").read()
known = set(m.decode() for m in re.findall(rb"_(p_[A-Za-z0-9_]+)", data))

here = os.path.dirname(os.path.abspath(__file__))
own_sources = ""
for path in glob.glob(os.path.join(here, "..", "bindings", "*.i")):
    if os.path.basename(path) != "qlstub.i":
        own_sources += open(path, encoding="utf-8").read()

# Names of classes, structs and templates the system declares itself.
own_names = set(re.findall(r"(?:class|struct)\s+(\w+)", own_sources))
own_names |= set(re.findall(r"%template\((\w+)\)", own_sources))
# ... and the classes and templates the binding macros of macros.i declare.
own_names |= set(re.findall(r"MURTAVEN_HANDLE\(\s*(\w+)", own_sources))
own_names |= set(re.findall(r"MURTAVEN_HANDLE_KIND\(\s*\w+\s*,\s*(\w+)", own_sources))
own_names |= set(re.findall(r"MURTAVEN_(?:SHARED_)?VECTOR\(\s*(\w+)", own_sources))
# ... and the class of a one-argument family macro, MURTAVEN_PAYOFF_2(MinPayoffMC).
own_names |= set(re.findall(r"MURTAVEN_\w+\(\s*([A-Z]\w*)\s*\)", own_sources))
own_names -= {"T", "KIND", "NAME", "PYNAME", "CLS", "BASE"}
# Enumerations travel as ints; a pointer type for one is never converted.
stub = open(os.path.join(here, "..", "bindings", "qlstub.i"), encoding="utf-8").read()
enums = set(re.findall(r"enum\s+(\w+)", stub))


def is_own(t):
    return any(re.search(r"(^|_)" + re.escape(n) + r"(_|$)", t) for n in own_names)


missing = sorted(t for t in used
                 if t not in known and not is_own(t)
                 and t[2:] not in enums
                 # nested vectors are the system's own containers
                 and not t.startswith(("p_std__vectorT_std__vectorT_",
                                       "p_std__allocatorT_std__vectorT_"))
                 and not t.startswith(("p_swig__", "p_char", "p_std__size_t",
                                       "p_std__invalid_argument", "p_PyObject",
                                       "p_allocator_type", "p_difference_type",
                                       "p_size_type", "p_value_type")))
if missing:
    print("SWIG types unknown to the QuantLib module and not the system's own:")
    for t in missing:
        print("  " + t)
    sys.exit(1)
print("%d SWIG types checked" % len(used))
