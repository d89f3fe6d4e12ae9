"""The README and the docs pages it links are a reference that the module must
not contradict: their Python blocks run, their vocabulary lists are the
library's own, and every class they name exists.

A fenced block opened with ```python runs; one that is not meant to run opens
with ```python no-run (the one marker; any other text after ``python`` is an
error, so a typo cannot silently skip a block). The runnable blocks of one
section (a level-two heading and everything under it) run concatenated, in
order, in one child process in an empty temporary directory, so later blocks
see the names of earlier ones and a crash fails the test instead of ending the
run.
"""
import os
import re
import subprocess
import sys

import pytest
import QuantLib as ql

import murtaven as m

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(ROOT, "README.md")
NO_RUN = "no-run"


def linked_pages():
    """README.md and the docs pages it links, as paths relative to the root"""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    pages = sorted(set(re.findall(r"\]\((docs/[^)#\s]+\.md)", text)))
    return ["README.md"] + pages


PAGES = linked_pages()


def read(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        return f.read()


def sections(page):
    """[(section title, [runnable block, ...])] in page order; raises on a
    python fence with an unknown marker or a fence left open"""
    out, title, blocks, block, fence = [], "(top)", [], None, None
    for number, line in enumerate(read(page).splitlines(), 1):
        if block is not None:
            if line.strip() == "```":
                if fence == "python":
                    blocks.append("\n".join(block))
                block = None
            else:
                block.append(line)
            continue
        if line.startswith("```"):
            info = line[3:].strip().split()
            if info[:1] == ["python"]:
                assert info[1:] in ([], [NO_RUN]), "%s:%d: unknown fence %r" % (page, number, line)
                fence = "python" if info[1:] == [] else NO_RUN
            else:
                fence = None
            block = []
        elif line.startswith("## "):
            if blocks:
                out.append((title, blocks))
            title, blocks = line[3:].strip(), []
    assert block is None, "%s: a code fence is not closed" % page
    if blocks:
        out.append((title, blocks))
    return out


CASES = [(page, title, blocks) for page in PAGES for title, blocks in sections(page)]


def test_the_readme_links_the_reference_pages():
    assert {"docs/archive.md", "docs/formulas.md", "docs/vocabulary.md",
            "docs/architecture.md"} <= set(PAGES)


@pytest.mark.parametrize("page, title, blocks", CASES,
                         ids=["%s: %s" % (page, title) for page, title, _ in CASES])
def test_python_blocks_of_a_section_run_in_order(tmp_path, page, title, blocks):
    script = tmp_path / "section.py"
    script.write_text("\n\n".join(blocks) + "\n", encoding="utf-8")
    done = subprocess.run([sys.executable, str(script)], cwd=str(tmp_path),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert done.returncode == 0, "%s, section %r:\n%s" % (page, title,
                                                          done.stderr.decode()[-3000:])


def test_every_class_named_exists_in_the_module():
    named = set()
    for page in PAGES:
        named.update(re.findall(r"\bcore_[A-Za-z0-9_]+", read(page)))
    assert named, "no class named"
    missing = sorted(n for n in named if not hasattr(m, n))
    assert not missing, missing


# ---------------------------------------------------------------- vocabularies

def vocabulary_rows():
    """{first cell: (names, also read)} of every table row of docs/vocabulary.md,
    the backticked texts of its second and third cells (a parenthesis explains,
    its texts are not names)"""
    rows = {}
    for line in read("docs/vocabulary.md").splitlines():
        if not line.startswith("| ") or line.startswith("| argument") or line.startswith("|---"):
            continue
        cells = [c.strip().replace("\\|", "|")
                 for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        names, also = (re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", c)) for c in cells[1:3])
        rows[cells[0]] = (names, also)
    return rows


ROWS = vocabulary_rows()


def refusal(make, text):
    """the message with which `make(text)` is refused, or None when accepted"""
    try:
        make(text)
    except RuntimeError as error:
        return str(error)
    return None


def listed(message):
    """the names a refusal lists: its bracketed list, or its last line (after
    "available - "), each name without a parenthesised remark"""
    bracket = re.search(r"availables? are \[(.*)\]", message)
    text = bracket.group(1) if bracket else message.strip().splitlines()[-1]
    text = re.sub(r"^available - ", "", text.strip())
    text = re.sub(r"forward_\(.*?\)", "forward_<tenor>", text)
    return [re.sub(r"\(.*\)$", "", name.strip()) for name in text.split(", ")]


REF = ql.Date(15, ql.March, 2024)
DC = ql.Actual365Fixed()


def rsg(kind, subtype, transform):
    return m.core_Rsg(20, 4, 1, 0, False, kind, subtype, transform)


def hull_white():
    return m.core_HullWhite1FModel("hw", ql.FlatForward(REF, 0.03, DC),
                                   ql.ConstantParameter(0.05, ql.NoConstraint()),
                                   ql.ConstantParameter(0.01, ql.NoConstraint()))


def curve_value(kind):
    calc = m.core_YieldCurveValueCalc("v", ql.FlatForward(REF, 0.03, DC), kind, ql.Continuous)
    calc.analyticPath(m.core_TimeDateGrid_Equal(REF, 1, 12))


def relation(op):
    return m.core_RelationalConditionMC(m.core_IndexPayoffMC("hw"), op, 0.03)


def dates_operand(op):
    # a date after the evaluation date: a past one would ask for the index's fixings
    return m.core_DatesConditionMC(relation(">"), [REF + 365], op)


def bootstrap(kind="cash", family="irskrw_krccp"):
    return m.core_BootstapSwapCurveCCP(REF, ["3M", "1Y", "2Y"], [kind, "swap", "swap"],
                                       [0.030, 0.031, 0.032], m.Interpolator1D_Linear,
                                       m.FlatExtrapolation("forward"), family, False)


# first-cell prefix -> (build from a text, the example a pattern name is tried with,
# {name: the refusal a name read but refused by design gets})
PROBES = {
    "random kind": (lambda k: rsg(k, {"sobol": "jaeckel"}.get(k, "mersennetwister"),
                                  "invnormal"), {}, {"faure": "unknown randomType : 3"}),
    "pseudo-random engine": (lambda e: rsg("pseudo", e, "invnormal"), {}, {}),
    "Sobol direction integers": (lambda d: rsg("sobol", d, "invnormal"), {}, {}),
    "transform": (lambda t: rsg("pseudo", "mersennetwister", t), {},
                  {"studentt": "Not Implemented"}),
    "curve value kind": (curve_value, {"forward_<tenor>": "forward_3m"}, {}),
    "grid frequency": (lambda f: m.core_TimeDateGrid_Custom(REF, 2, f), {}, {}),
    "return kind": (lambda k: m.core_ReturnWrapperCalc("r", hull_white(), k), {}, {}),
    "one-input function": (lambda k: m.core_UnaryFunctionWrapperCalc("f", hull_white(), k),
                           {}, {}),
    "two-input function": (lambda k: m.core_BinaryFunctionWrapperCalc(
        "f", hull_white(), hull_white(), k), {}, {}),
    "many-input function": (lambda k: m.core_MultaryFunctionWrapperCalc(
        "f", [hull_white(), hull_white()], k), {}, {}),
    "relation": (relation, {}, {}),
    "dates operand": (dates_operand, {}, {}),
    "convention family": (lambda f: bootstrap(family=f), {}, {}),
}
# the kinds given as the module's constants: the row lists the constants' names
CONSTANTS = {"extrapolation kind": "Extrapolator1D_", "interpolation kind": "Interpolator1D_"}
# texts whose refusal lists no names: the row's names are accepted, others refused so
UNLISTED = {"flat extrapolation": (lambda k: m.FlatExtrapolation(k), "unknown rate type"),
            "bootstrap quote kind": (lambda k: bootstrap(kind=k), "unknown type : no-such-name")}


def row(prefix):
    found = [key for key in ROWS if key.startswith(prefix)]
    assert len(found) == 1, (prefix, list(ROWS))
    return ROWS[found[0]]


def test_every_vocabulary_row_is_checked():
    prefixes = list(PROBES) + list(CONSTANTS) + list(UNLISTED)
    unchecked = [key for key in ROWS if not any(key.startswith(p) for p in prefixes)]
    assert not unchecked, unchecked


@pytest.mark.usefixtures("today")
@pytest.mark.parametrize("prefix", sorted(PROBES))
def test_vocabulary_lists_are_the_ones_the_library_refuses_with(prefix):
    make, example, by_design = PROBES[prefix]
    names, also = row(prefix)
    message = refusal(make, "no-such-name")
    assert message is not None, prefix
    assert sorted(listed(message)) == sorted(names), message
    for name in names + also:
        got = refusal(make, example.get(name, name))
        if name in by_design:
            assert got is not None and by_design[name] in got, (name, got)
        else:
            assert got is None, (name, got)


@pytest.mark.parametrize("prefix", sorted(CONSTANTS))
def test_constant_kinds_are_the_modules_constants(prefix):
    names, _ = row(prefix)
    start = CONSTANTS[prefix]
    assert sorted(names) == sorted(n[len(start):] for n in dir(m) if n.startswith(start))


@pytest.mark.usefixtures("today")
@pytest.mark.parametrize("prefix", sorted(UNLISTED))
def test_unlisted_texts_are_accepted_and_others_refused(prefix):
    make, text = UNLISTED[prefix]
    names, also = row(prefix)
    for name in names + also:
        assert refusal(make, name) is None, name
        assert refusal(make, name.upper()) is None, name
    assert text in (refusal(make, "no-such-name") or ""), prefix
