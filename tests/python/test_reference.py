"""docs/reference.md names every public class and function the package adds to
QuantLib's, and writes each constructor of a core_ class and each module
function as Python calls it: the binding's parameter names in the binding's
order, with its defaults. The calls are read from the binding itself (the
signature lines SWIG gives every class and function, see the end of
bindings/murtaven.i), so a class, a constructor form, a renamed parameter or a
method added there fails here until the page has its line.

A call is a code span of the page's prose `Name(a, b, c=default)` whose name is
one of the package's classes or functions; a default the binding spells in C++
is written as Python passes it (PYTHON_DEFAULTS).
"""
import inspect
import os
import re

import pytest
import QuantLib as ql

import murtaven as m

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGE = os.path.join(ROOT, "docs", "reference.md")

# the binding's defaults that only C++ can write, as the page writes them: what
# Python passes for the same value
PYTHON_DEFAULTS = {
    "Null< Real >()": "nullDouble()",
    "ext::shared_ptr< LegExerciseOption >()": "None",
    "std::vector< Real >()": "[]",
    "QuantLib::NoConstraint()": "NoConstraint()",
}

# the names the package adds to QuantLib's
ADDED = sorted(n for n in set(dir(m)) - set(dir(ql)) if not n.startswith("_"))
CLASSES = [n for n in ADDED if inspect.isclass(getattr(m, n))]
FUNCTIONS = [n for n in ADDED if inspect.isroutine(getattr(m, n))]


def is_container(cls):
    """a std::vector of the binding, whose methods are Python's list methods"""
    return "__getslice__" in vars(cls)


def prose():
    """the page without its fenced blocks"""
    assert os.path.isfile(PAGE), "docs/reference.md is missing"
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"^```.*?^```[ \t]*$", "", text, flags=re.MULTILINE | re.DOTALL)


def code_spans():
    """the code spans of the prose, a span broken across lines joined again"""
    return [" ".join(span.split()) for span in re.findall(r"`([^`]+)`", prose())]


def split_params(text):
    """the parameters of a signature line, split at the commas outside brackets and quotes"""
    params, depth, quoted, current = [], 0, False, ""
    for c in text:
        if c == '"':
            quoted = not quoted
        elif not quoted and c in "(<[":
            depth += 1
        elif not quoted and c in ")>]":
            depth -= 1
        elif not quoted and depth == 0 and c == ",":
            params.append(current.strip())
            current = ""
            continue
        current += c
    return params + [current.strip()] if current.strip() else params


def binding_calls(name):
    """the calls of `name` as the page writes them, one per signature line of its docstring"""
    calls = []
    for line in (getattr(m, name).__doc__ or "").splitlines():
        found = re.match(r"^\s*(\w+)\((.*)\)(?:\s*->.*)?\s*$", line)
        if not found or found.group(1) != name:
            continue
        params = []
        for param in split_params(found.group(2)):
            declared, eq, default = param.partition("=")
            param_name = declared.replace("&", " ").replace("*", " ").split()[-1]
            default = default.strip()
            params.append(param_name + ("=" + PYTHON_DEFAULTS.get(default, default) if eq else ""))
        calls.append("%s(%s)" % (name, ", ".join(params)))
    return calls


def page_calls():
    """{name: {call written on the page}} of every class or function of the package"""
    calls = {}
    for span in code_spans():
        found = re.match(r"^(\w+)\((.*)\)$", span.strip())
        if found and found.group(1) in ADDED:
            params = ", ".join(split_params(found.group(2)))
            calls.setdefault(found.group(1), set()).add("%s(%s)" % (found.group(1), params))
    return calls


def test_every_name_the_package_adds_is_on_the_page():
    named = {word for span in code_spans() for word in re.findall(r"\w+", span)}
    assert [n for n in ADDED if n not in named] == []


def test_the_page_names_no_core_class_the_package_lacks():
    named = {word for span in code_spans() for word in re.findall(r"\bcore_\w+", span)}
    assert named and sorted(n for n in named if not hasattr(m, n)) == []


@pytest.mark.parametrize("name", [n for n in ADDED if n.startswith("core_")] + FUNCTIONS)
def test_each_constructor_form_and_function_has_its_call(name):
    """every form of the binding is written, and no other: a renamed or reordered
    parameter, a default changed or a form added or removed fails"""
    expected = binding_calls(name)
    assert expected, name
    assert sorted(page_calls().get(name, ())) == sorted(expected)


def test_every_other_call_written_is_a_form_of_the_binding():
    wrong = {name: sorted(calls - set(binding_calls(name)))
             for name, calls in page_calls().items()}
    assert {name: calls for name, calls in wrong.items() if calls} == {}


def methods(cls):
    """the methods a class declares, SWIG's own (`__repr__`, ...) left out"""
    return [name for name, f in vars(cls).items() if callable(f) and not name.startswith("__")]


@pytest.mark.parametrize("name", [n for n in CLASSES if not is_container(getattr(m, n))
                                  and methods(getattr(m, n))])
def test_every_method_a_class_declares_is_named_with_its_call(name):
    """a method is named as it is called, `name(`, in a code span (QuantLib's
    methods, which the classes inherit, are QuantLib's reference)"""
    spans = code_spans()
    assert [method for method in methods(getattr(m, name))
            if not any(re.search(r"(?<!\w)%s\(" % re.escape(method), s) for s in spans)] == []
