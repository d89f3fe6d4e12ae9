"""The README and the docs pages it links are a reference that the module must
not contradict: their Python blocks run, their vocabulary lists are the
library's own, every class they name exists, and every page of docs/ is linked
from the README, so that none is left out of these checks. Every link of the
README and of docs/, to a page or to a section, finds its target.

A fenced block opened with ```python runs; one that is not meant to run opens
with ```python no-run (the one marker; any other text after ``python`` is an
error, so a typo cannot silently skip a block). The runnable blocks of one
section (a level-two heading and everything under it) run concatenated, in
order, in one child process in an empty temporary directory, so later blocks
see the names of earlier ones and a crash fails the test instead of ending the
run. A block opened with ```output shows what the runnable blocks of its
section print: it follows a runnable block, and a section prints exactly its
output blocks' lines, in order, so one that shows none prints nothing (the
README promises that every block prints what the page shows). A runnable block
that uses names only an earlier block of its section defines says so: the
paragraph that leads into it opens with "Continuing the block above".

The README opens on what a newcomer needs first: the set-up, then the table of
every page, within the first screenful, and stays short enough to read through.
"""
import ast
import builtins
import os
import re
import sys

import pytest
import QuantLib as ql

import murtaven as m
from conftest import child_env, run_watched

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(ROOT, "README.md")
NO_RUN = "no-run"
OUTPUT = "output"


def linked_pages():
    """README.md and the docs pages it links, as paths relative to the root"""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    pages = sorted(set(re.findall(r"\]\((docs/[^)#\s]+\.md)", text)))
    return ["README.md"] + pages


PAGES = linked_pages()
# every page whose links are checked: the README and all of docs/, linked or not
ALL_PAGES = ["README.md"] + sorted("docs/" + name
                                   for name in os.listdir(os.path.join(ROOT, "docs"))
                                   if name.endswith(".md"))


def read(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        return f.read()


def sections(page):
    """[(section title, [runnable block, ...], the lines its output blocks show,
    or None when it shows none)] in page order; raises on a python fence with an
    unknown marker, an output block that follows no runnable block, or a fence
    left open"""
    out, title, blocks, shown, block, fence, last = [], "(top)", [], None, None, None, None
    for number, line in enumerate(read(page).splitlines(), 1):
        if block is not None:
            if line.strip() == "```":
                if fence == "python":
                    blocks.append("\n".join(block))
                elif fence == OUTPUT:
                    shown = (shown or []) + block
                block, last = None, fence
            else:
                block.append(line)
            continue
        if line.startswith("```"):
            info = line[3:].strip().split()
            if info[:1] == ["python"]:
                assert info[1:] in ([], [NO_RUN]), "%s:%d: unknown fence %r" % (page, number, line)
                fence = "python" if info[1:] == [] else NO_RUN
            elif info == [OUTPUT]:
                assert last == "python", "%s:%d: an output block follows no runnable block" % (
                    page, number)
                fence = OUTPUT
            else:
                fence = None
            block = []
        elif line.startswith("## "):
            if blocks:
                out.append((title, blocks, shown))
            title, blocks, shown, last = line[3:].strip(), [], None, None
    assert block is None, "%s: a code fence is not closed" % page
    if blocks:
        out.append((title, blocks, shown))
    return out


CASES = [(page, title, blocks, shown) for page in PAGES
         for title, blocks, shown in sections(page)]


def test_the_readme_links_the_reference_pages():
    assert {"docs/archive.md", "docs/formulas.md", "docs/vocabulary.md",
            "docs/architecture.md", "docs/threads.md", "docs/generation.md", "docs/models.md",
            "docs/pricing.md", "docs/limits.md", "docs/python.md"} <= set(PAGES)


def test_the_readme_links_every_page_of_docs():
    """A page the README does not link would have its blocks and classes go unchecked."""
    assert sorted(set(ALL_PAGES) - set(PAGES)) == []


# the line by which the README's table of pages ends (its first screenful), and the
# length the whole README stays under (read through in one sitting)
README_TABLE_BY_LINE = 60
README_SHORTER_THAN = 300


def test_the_readme_opens_on_the_set_up_then_the_table_of_every_page():
    lines = read("README.md").splitlines()
    headings = [(n, line[3:].strip()) for n, line in enumerate(lines, 1)
                if line.startswith("## ")]
    assert [title for _, title in headings[:2]] == ["Set-up (Debian 12, as root)",
                                                   "Where to read next"], headings[:2]
    start, end = headings[1][0], headings[2][0]
    rows = [(n, line) for n, line in enumerate(lines[start:end - 1], start + 1)
            if line.startswith("| [")]
    listed = [re.match(r"\| \[[^]]*\]\(([^)]+)\)", line).group(1) for _, line in rows]
    assert sorted(listed) == sorted(set(ALL_PAGES) - {"README.md"})
    assert rows[-1][0] <= README_TABLE_BY_LINE, rows[-1]
    assert len(lines) < README_SHORTER_THAN


def anchor(heading):
    """the anchor a heading's link uses: lower case, punctuation dropped, spaces as dashes"""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def prose(page):
    """the page's text without its fenced blocks, whose lines starting with # are
    comments, not headings"""
    return re.sub(r"^```.*?^```[ \t]*$", "", read(page), flags=re.MULTILINE | re.DOTALL)


def links(page, pattern):
    """the matches of a link pattern in the page's prose, code spans left out
    (`v[1](y)` is a formula, not a link)"""
    return re.findall(pattern, re.sub(r"`[^`]*`", "", prose(page)))


def linked_path(page, target):
    """the path, relative to the root, a link's target names from `page` (the page
    itself for a link within it)"""
    return os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page


@pytest.mark.parametrize("page", ALL_PAGES)
def test_every_link_to_a_page_finds_the_file(page):
    """A page moved or renamed leaves no link pointing at nothing; a link from
    docs/ counts from docs/ (../README.md is the README)."""
    broken = []
    for target in links(page, r"\]\(([^)#\s]+)(?:#[^)\s]*)?\)"):
        if re.match(r"[a-z]+:", target):
            continue                    # a web address
        if not os.path.exists(os.path.join(ROOT, linked_path(page, target))):
            broken.append(target)
    assert not broken, broken


@pytest.mark.parametrize("page", ALL_PAGES)
def test_every_link_to_a_section_finds_its_heading(page):
    """A section moved to another page leaves no link pointing at nothing."""
    broken = []
    for target, name in links(page, r"\]\(([^)#\s]*)#([^)\s]+)\)"):
        linked = linked_path(page, target)
        if not os.path.isfile(os.path.join(ROOT, linked)):
            broken.append(target + "#" + name)
            continue
        headings = re.findall(r"^#+ (.+)$", prose(linked), re.MULTILINE)
        if name not in {anchor(h) for h in headings}:
            broken.append(target + "#" + name)
    assert not broken, broken


def run_python(directory, code):
    """the finished child process that ran `code` in `directory`, its output
    captured; it imports the package this test imported, whatever directory the
    test was started from"""
    script = directory / "section.py"
    script.write_text(code, encoding="utf-8")
    return run_watched([sys.executable, str(script)], cwd=str(directory), env=child_env(),
                       text=False)


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_blocks_run_under_the_readmes_relative_pythonpath(tmp_path, monkeypatch):
    """The README's command line names the package relative to the root
    (`PYTHONPATH=build/python`); the blocks run elsewhere and still find it, and
    every other folder the caller named relatively."""
    own = tmp_path / "own"
    own.mkdir()
    (own / "marker.py").write_text("WHERE = __file__\n", encoding="utf-8")
    package = os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
    monkeypatch.chdir(ROOT)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([os.path.relpath(str(own)),
                                                      os.path.relpath(package)]))
    section = tmp_path / "section"
    section.mkdir()
    done = run_python(section, "import marker, murtaven\nprint(marker.WHERE)\n"
                               "print(murtaven.__file__)\n")
    assert done.returncode == 0, done.stderr.decode()[-3000:]
    assert done.stdout.decode().splitlines() == [str(own / "marker.py"),
                                                 os.path.abspath(m.__file__)]


# Cost on an idle 8-core machine, its 19 cases together: 9 s of processor time, 9 s of wall time.
@pytest.mark.parametrize("page, title, blocks, shown", CASES,
                         ids=["%s: %s" % (page, title) for page, title, _, _ in CASES])
def test_python_blocks_of_a_section_run_in_order(tmp_path, page, title, blocks, shown):
    """A section's blocks run and print the lines its output blocks show, and nothing
    when it shows none."""
    done = run_python(tmp_path, "\n\n".join(blocks) + "\n")
    assert done.returncode == 0, "%s, section %r:\n%s" % (page, title,
                                                          done.stderr.decode()[-3000:])
    printed = done.stdout.decode().splitlines()
    if shown is None:
        assert not printed, (
            "%s, section %r prints lines the page does not show (show them in an ```output "
            "block beneath the block that prints them):\n%s" % (page, title, "\n".join(printed)))
    else:
        assert printed == shown, (page, title)


CONTINUING = "Continuing the block above"


def led_blocks(page):
    """[(section title, whether it is its section's first runnable block, the block, the
    paragraph that leads into it)] of every runnable block of a page"""
    out, title, first, paragraph, lead, block = [], "(top)", True, [], [], None
    for line in read(page).splitlines():
        if block is not None:
            if line.strip() != "```":
                block.append(line)
                continue
            if runnable:
                out.append((title, first, "\n".join(block), " ".join(paragraph or lead)))
                first = False
            block, paragraph, lead = None, [], []
        elif line.startswith("```"):
            runnable, block = line.strip() == "```python", []
        elif line.startswith("## "):
            title, first, paragraph, lead = line[3:].strip(), True, [], []
        elif line.strip():
            paragraph.append(line.strip())
        elif paragraph:
            lead, paragraph = paragraph, []
    return out


def names_from_elsewhere(code):
    """the names a block reads but neither binds nor finds among Python's built-ins (a
    name bound anywhere in the block counts as bound)"""
    bound, read_ = set(), set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Name):
            (read_ if isinstance(node.ctx, ast.Load) else bound).add(node.id)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            bound.update((alias.asname or alias.name).split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ExceptHandler) and node.name:
            bound.add(node.name)
    return sorted(read_ - bound - set(dir(builtins)))


LED = [(page, title, first, code, lead) for page in PAGES
       for title, first, code, lead in led_blocks(page)]


@pytest.mark.parametrize("page, title, first, code, lead", LED,
                         ids=["%s: %s: %d" % (case[0], case[1], i) for i, case in enumerate(LED)])
def test_a_block_that_continues_the_one_above_says_so(page, title, first, code, lead):
    """A reader who copies a block alone learns from its lead-in that it needs the one above;
    the first block of a section continues none."""
    if first:
        assert not lead.startswith(CONTINUING), (page, title, lead)
    elif names_from_elsewhere(code):
        assert lead.startswith(CONTINUING), (page, title, names_from_elsewhere(code), lead)


def test_the_readme_shows_what_its_worked_example_prints():
    """The worked example is seeded: its output block is what every run prints."""
    shown = [s for page, title, _, s in CASES
             if page == "README.md" and title.startswith("A worked example")]
    assert shown and shown[0], "the worked example shows no output"


def test_every_class_named_exists_in_the_module():
    named = set()
    for page in PAGES:
        named.update(re.findall(r"\bcore_[A-Za-z0-9_]+", read(page)))
    assert named, "no class named"
    missing = sorted(n for n in named if not hasattr(m, n))
    assert not missing, missing


# ---------------------------------------------------------------- vocabularies

def tables(page):
    """[(header cells, [row cells, ...])] of every table of a page, the cells
    stripped, an escaped bar kept as a bar"""
    out, current = [], None
    for line in read(page).splitlines():
        if not line.startswith("|"):
            current = None
            continue
        if line.startswith("|---"):
            continue
        cells = [c.strip().replace("\\|", "|")
                 for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        if current is None:
            current = (cells, [])
            out.append(current)
        else:
            current[1].append(cells)
    return out


def ticked(cell):
    """the backticked texts of a cell, a parenthesis left out (it explains, its
    texts are not names)"""
    return re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", cell))


def vocabulary_table(first):
    """the rows of docs/vocabulary.md's tables whose first header cell is `first`"""
    return [row for header, rows in tables("docs/vocabulary.md") if header[0] == first
            for row in rows]


def vocabulary_rows():
    """{first cell: (names, also read)} of every argument table of docs/vocabulary.md"""
    return {cells[0]: (ticked(cells[1]), ticked(cells[2]))
            for cells in vocabulary_table("argument")}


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


# the two-line refusals the page quotes as the shapes, with the text each is given
QUOTED_SHAPES = {"random kind": "gauss", "grid frequency": "foo", "convention family": "foo"}


@pytest.mark.usefixtures("today")
@pytest.mark.parametrize("prefix", sorted(QUOTED_SHAPES))
def test_the_refusal_shapes_quoted_are_the_sites_own_texts(prefix):
    message = refusal(PROBES[prefix][0], QUOTED_SHAPES[prefix])
    assert message is not None, prefix
    quoted = '"%s"' % message.replace("\n", "\\n")
    assert quoted in " ".join(read("docs/vocabulary.md").split()), quoted


# ---------------------------------------------------------------- transforms per source

def source_maker(cell):
    """[build from a transform text] for each source a row of the transforms table names"""
    if "core_RsgLatinHs" in cell:
        base = rsg("pseudo", "mersennetwister", "uniform")
        return [lambda t: m.core_RsgLatinHs(base, 4, t)]
    mm = "moment matching" in cell
    subtypes = {"pseudo": "mersennetwister", "sobol": "jaeckel", "halton": ""}
    kinds = [k for k in re.findall(r"`([^`]+)`", cell.split("kind", 1)[1])]
    assert kinds and set(kinds) <= set(subtypes), cell
    return [lambda t, k=k: m.core_Rsg(20, 4, 1, 0, mm, k, subtypes[k], t) for k in kinds]


def refused_with(cell):
    """{name: the reason quoted after it} of a "refuses" cell ("`a`, `b` ("why"); ..."),
    the reason None where the cell quotes none"""
    out = {}
    for part in cell.split(";"):
        reason = re.search(r'\("([^"]+)"\)', part)
        for name in re.findall(r"`([^`]+)`", part):
            out[name] = reason.group(1) if reason else None
    return out


SOURCES = vocabulary_table("source")


def test_the_transforms_table_names_every_source_kind():
    kinds = " ".join(row[0] for row in SOURCES)
    for kind in ("`pseudo`", "`sobol`", "`halton`", "core_RsgLatinHs"):
        assert kind in kinds, kind


@pytest.mark.parametrize("cells", SOURCES, ids=[row[0] for row in SOURCES])
def test_each_source_takes_and_refuses_the_transforms_its_row_says(cells):
    """The takes and refuses cells split the transform list; each name taken is
    accepted, each one refused is refused with the reason quoted (a row that
    quotes no reason names what it refuses without texts: only what it takes is
    tried)."""
    transforms, _ = row("transform")
    takes, refuses = ticked(cells[1]), refused_with(cells[2])
    assert takes and set(takes) <= set(transforms), cells
    if refuses:
        assert sorted(takes + list(refuses)) == sorted(transforms), cells
    for make in source_maker(cells[0]):
        for name in takes:
            assert refusal(make, name) is None, (cells[0], name)
        for name, reason in refuses.items():
            got = refusal(make, name)
            assert got is not None and reason in got, (cells[0], name, got)


# ---------------------------------------------------------------- grid keywords

GRID_KEYWORDS = vocabulary_table("keyword (and its other spelling)")


def test_the_grid_keyword_table_covers_every_spelling():
    names, also = row("grid frequency")
    spelled = [name for cells in GRID_KEYWORDS for name in re.findall(r"`([^`]+)`", cells[0])]
    assert sorted(spelled) == sorted(names + also)


@pytest.mark.parametrize("cells", GRID_KEYWORDS, ids=[row[0] for row in GRID_KEYWORDS])
def test_each_grid_keyword_gives_the_dates_of_its_example(cells):
    """The example's dates after the reference date: those before "…" are the
    first ones, the one after it the last; the count is every point's."""
    spellings = re.findall(r"`([^`]+)`", cells[0])
    example = cells[2]
    count = int(re.search(r"\((\d+) points?\)", example).group(1))
    head, _, tail = example.partition("…")
    first, last = re.findall(r"`([^`]+)`", head), re.findall(r"`([^`]+)`", tail)
    for keyword in spellings:
        grid = m.core_TimeDateGrid_Custom(REF, 2, keyword, 7, 20)
        dates = [d.ISO() for d in grid.dates()]
        assert dates[0] == REF.ISO() and len(dates) == count, (keyword, dates)
        assert dates[1:1 + len(first)] == first, (keyword, dates)
        if last:
            assert dates[-1:] == last, (keyword, dates)
        else:
            assert dates[1:] == first, (keyword, dates)


def test_a_custom_grid_is_the_equal_grid_of_one_point_a_year():
    custom = m.core_TimeDateGrid_Custom(REF, 3, "custom", 7, 20)
    equal = m.core_TimeDateGrid_Equal(REF, 3, 1)
    assert list(custom.times()) == list(equal.times())
    assert list(custom.dates()) == list(equal.dates())


# ---------------------------------------------------------------- return kinds

def test_each_other_spelling_of_a_return_kind_computes_that_kind():
    """An "also read" spelling is a name with an s: it computes what the name
    does, and every kind is stored as the archive's one output type."""
    names, also = row("return kind")
    grid = m.core_TimeDateGrid_Equal(REF, 1, 12)
    assert also
    for spelling in also:
        name = spelling[:-1]
        assert spelling.endswith("s") and name in names, spelling
        for text in (spelling, spelling.upper()):
            got = m.core_ReturnWrapperCalc("r", hull_white(), text)
            want = m.core_ReturnWrapperCalc("r", hull_white(), name)
            assert list(got.analyticPath(grid)) == list(want.analyticPath(grid)), text
    assert {m.core_ReturnWrapperCalc("r", hull_white(), k).outputType() for k in names} == {"return"}


# ---------------------------------------------------------------- the yield-curve input dump

# the construction failures of core_ZeroYieldCurveExt docs/python.md names: (tenors, rates,
# business-day convention, compounding, whether the input dump comes before the refusal)
DUMP_CASES = {
    "a rate not finite": (["1Y", "5Y"], [0.03, float("nan")], "ql.Unadjusted", "ql.Continuous",
                          False),
    "a business-day convention outside": (["1Y", "5Y"], [0.03, 0.03], "99", "ql.Continuous",
                                          False),
    "a compounding outside": (["1Y", "5Y"], [0.03, 0.03], "ql.Unadjusted", "9", False),
    "a count of rates that differs": (["1Y", "5Y"], [0.03], "ql.Unadjusted", "ql.Continuous",
                                      True),
    "no tenor": ([], [], "ql.Unadjusted", "ql.Continuous", True),
    "a tenor it cannot read": (["1Y", "2Q"], [0.03, 0.03], "ql.Unadjusted", "ql.Continuous",
                               True),
    "tenors not increasing": (["5Y", "1Y"], [0.03, 0.03], "ql.Unadjusted", "ql.Continuous", True),
    "a tenor before the reference date": (["-1Y", "5Y"], [0.03, 0.03], "ql.Unadjusted",
                                          "ql.Continuous", True),
    "a tenor outside the dates": (["1Y", "10000Y"], [0.03, 0.03], "ql.Unadjusted",
                                  "ql.Continuous", True),
}


# Cost on an idle 8-core machine, its 9 cases together: 3 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("case", sorted(DUMP_CASES))
def test_the_yield_curve_dump_comes_from_the_failures_the_readme_names(tmp_path, case):
    tenors, rates, bdc, compounding, dumped = DUMP_CASES[case]
    done = run_python(tmp_path, """
import sys
import QuantLib as ql
import murtaven as m
nan = float("nan")
try:
    m.core_ZeroYieldCurveExt(ql.Date(15, ql.March, 2024), %r, %r, m.Interpolator1D_Linear,
                             m.Extrapolator1D_FlatForward, ql.NullCalendar(),
                             ql.Actual365Fixed(), %s, %s)
except (RuntimeError, IndexError) as error:
    sys.stdout.flush()
    print("refused: %%s" %% error)
""" % (tenors, rates, bdc, compounding))
    assert done.returncode == 0, done.stderr.decode()[-3000:]
    out = done.stdout.decode()
    refused = out.rsplit("refused: ", 1)[1].strip()
    assert out.startswith("YieldCurveExt input - dump") == dumped, out
    if dumped:
        assert "YieldCurveExt message : %s\n" % refused in out, out
    else:
        assert out.startswith("refused: "), out
