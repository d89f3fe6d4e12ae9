"""Dated time grids and the user calendar, as Python sees them."""
import pytest
import QuantLib as ql
import murtaven as m

D = ql.Date(15, 1, 2024)
KEYWORDS = ("day, week, month, semiannual, annual, firstofmonth, firstofquarter, "
            "firstofsemiannual, firstofannual, endofmonth, endofquarter, endofsemiannual, "
            "endofannual")


def serials(dates):
    return [d.serialNumber() for d in dates]


def test_equal_grid_points_times_and_dates():
    g = m.core_TimeDateGrid_Equal(D, 1, 4)
    times = g.times()
    assert len(g) == 5 and len(times) == 5
    assert times[0] == 0.0 and times[-1] == 1.0
    assert len(g.dts()) == 4
    assert g.dts()[1] == pytest.approx(times[2] - times[1])
    assert serials(g.dates()) == serials([D, ql.Date(15, 4, 2024), ql.Date(16, 7, 2024),
                                          ql.Date(15, 10, 2024), ql.Date(15, 1, 2025)])
    assert g.refDate() == D
    dc = ql.ActualActual(ql.ActualActual.ISDA)
    assert times[2] == pytest.approx(dc.yearFraction(D, ql.Date(16, 7, 2024)), abs=1e-15)


def test_grid_is_a_quantlib_time_grid():
    g = m.core_TimeDateGrid_Equal(D, 2, 4)
    assert isinstance(g, ql.TimeGrid) and isinstance(g, m.TimeDateGrid)
    assert len(g) == 9
    assert g[8] == 2.0
    assert g.dt(0) == pytest.approx(g.times()[1])
    # QuantLib's own functions take it as a TimeGrid
    bridge = ql.BrownianBridge(g)
    assert bridge.size() == 8
    # step lengths by position, bounded by the number of steps
    assert [g.dt(i) for i in range(8)] == list(g.dts())
    assert g.dt(-1) == g.dts()[-1]
    for bad in (8, -9):
        with pytest.raises(IndexError):
            g.dt(bad)
    # one-point grids have no steps
    for one in (m.core_TimeDateGrid_Custom(D, 5, "menual"), m.core_TimeDateGrid_Dates(D, [D])):
        assert len(one) == 1 and one.times() == (0.0,) and one.dts() == ()
        assert one.date_at(0) == D
        with pytest.raises(IndexError):
            one.dt(0)


def test_custom_docstring():
    assert m._murtaven.new_core_TimeDateGrid_Custom.__doc__ == (
        "\ncore_TimeDateGrid_Custom(Date refDate, QuantLib::Size maxYear, "
        "std::string const & frequency=\"custom\", QuantLib::Size frequency_month=1, "
        "QuantLib::Size frequency_day=1)\n\n"
        "    Parameters\n"
        "    ----------\n"
        "    refDate : Date\n"
        "    maxYear : int\n"
        "    frequency : string ( custom, " + KEYWORDS + " )\n"
        "    frequency_month : int - for frequency( custom )\n"
        "    frequency_day : int - for frequency( custom )\n\n")


def test_custom_defaults_and_keywords():
    a = m.core_TimeDateGrid_Custom(D, 10)
    b = m.core_TimeDateGrid_Custom(D, 10, "custom", 1, 1)
    assert len(a) == 11 and a.times()[-1] == 10.0
    assert a.times() == b.times() and serials(a.dates()) == serials(b.dates())
    monthly = [m.core_TimeDateGrid_Custom(D, 1, k) for k in ("Monthly", "monthly", "MONTHLY")]
    assert len({tuple(serials(g.dates())) for g in monthly}) == 1
    eoq = m.core_TimeDateGrid_Custom(D, 1, "endofquarter")
    assert [d.ISO() for d in eoq.dates()] == ["2024-01-15", "2024-03-31", "2024-06-30",
                                              "2024-09-30", "2024-12-31", "2025-03-31"]
    annual = m.core_TimeDateGrid_Custom(D, 1, "annual", 6, 30)
    assert [d.ISO() for d in annual.dates()] == ["2024-01-15", "2024-06-30", "2025-06-30"]


@pytest.mark.parametrize("args, message", [
    ((D, 1, "hourly"), "unknown timegrid frequency : HOURLY\n" + KEYWORDS),
    ((D, 1, ".menual"), "unknown timegrid frequency : .MENUAL\n" + KEYWORDS),
    ((D, 201), "maximum maxYear is 200 "),
    ((D, 1, "weekly", 13), "month must between 1 to 12"),
    ((D, 1, "weekly", 12, 0), "day must between 1 to 31"),
])
def test_custom_failures(args, message):
    with pytest.raises(RuntimeError) as e:
        m.core_TimeDateGrid_Custom(*args)
    assert str(e.value) == message


def test_equal_check_order():
    with pytest.raises(RuntimeError, match="^maximum maxYear is 200 $"):
        m.core_TimeDateGrid_Equal(D, 201, 4)
    with pytest.raises(RuntimeError, match="^nPerYear must be positive$"):
        m.core_TimeDateGrid_Equal(D, 0, 0)
    with pytest.raises(RuntimeError, match="^maximum nPerYear is 365$"):
        m.core_TimeDateGrid_Equal(D, 201, 366)


def test_times_and_dates_kinds():
    with pytest.raises(RuntimeError, match="^too small times size : 10$"):
        m.core_TimeDateGrid_Times(D, [0.25 * (i + 1) for i in range(10)])
    times = [0.25 * (i + 1) for i in range(11)]
    g = m.core_TimeDateGrid_Times(D, times)
    assert len(g) == 12 and g.date_at(0) == D
    assert g.date_at(1) == ql.Date(15, 4, 2024)
    assert g.date_at(6) == ql.Date(16, 7, 2025)  # time 1.5
    with pytest.raises(RuntimeError, match="times must be strictly increasing"):
        m.core_TimeDateGrid_Times(D, times[:5] + [times[3]] + times[5:])

    y1, y2 = ql.Date(15, 1, 2025), ql.Date(15, 1, 2026)
    assert serials(m.core_TimeDateGrid_Dates(D, [y1, y2]).dates()) == serials([D, y1, y2])
    assert serials(m.core_TimeDateGrid_Dates(D, [D, y1, y2]).dates()) == serials([D, y1, y2])
    with pytest.raises(RuntimeError, match="^dates must not be empty$"):
        m.core_TimeDateGrid_Dates(D, [])
    with pytest.raises(RuntimeError, match="^negative times not allowed$"):
        m.core_TimeDateGrid_Dates(D, [ql.Date(1, 1, 2024), y1])
    with pytest.raises(RuntimeError, match="^time nan lies outside the date range$"):
        m.core_TimeDateGrid_Times(D, times[:10] + [float("nan")])


def test_lookups():
    g = m.core_TimeDateGrid_Custom(D, 2)  # times 0, ~1, 2
    t = g.times()
    assert g.closestIndex(-1.0) == 0
    assert g.closestIndex(5.0) == 2
    mid = 0.5 * (t[1] + t[2])
    assert g.closestIndex(mid) == 1
    assert g.closestTime(1.9) == t[2]
    assert g.index(t[1]) == 1
    with pytest.raises(RuntimeError, match="^using inadequate time grid: the nodes closest"):
        g.index(0.5)
    with pytest.raises(RuntimeError, match="^using inadequate time grid: the required time "
                                           "t = nan is not a number$"):
        g.index(float("nan"))
    assert g.closestIndex_Date(ql.Date(1, 1, 2000)) == 0
    assert g.closestIndex_Date(ql.Date()) == 0
    assert g.closestIndex_Date(ql.Date(1, 1, 2040)) == 2
    assert g.date_at(len(g.dates()) - 1) == g.dates()[-1]
    with pytest.raises(IndexError):
        g.date_at(len(g.dates()))
    with pytest.raises(OverflowError, match="in method 'TimeDateGrid_date_at', argument 2 of type 'Size'"):
        g.date_at(-1)
    with pytest.raises(TypeError):
        g.date_at("1")


def test_dated_grid_parameter_takes_both_grid_kinds():
    """A binding parameter that needs the dates takes a dated grid with its
    dates and a plain QuantLib.TimeGrid as a grid without dates."""
    curve = ql.FlatForward(D, 0.03, ql.Actual365Fixed())
    model = m.core_HullWhite1FModel("hw", curve,
                                    ql.ConstantParameter(0.1, ql.PositiveConstraint()),
                                    ql.ConstantParameter(0.01, ql.PositiveConstraint()))
    dated = m.core_TimeDateGrid_Equal(D, 2, 4)
    plain = ql.TimeGrid(list(dated.times())[1:])
    assert [plain[i] for i in range(len(plain))] == list(dated.times())
    # the times arrive unchanged either way
    rates = list(model.analyticPath(dated))
    assert list(model.analyticPath(plain)) == rates
    # the dates arrive with the dated grid only: an Ibor period starts at each point's date
    ibor = m.core_IborCalc("l", model, ql.Euribor3M())
    assert len(ibor.calculatePath(rates, dated)) == len(dated)
    with pytest.raises(IndexError):
        ibor.calculatePath(rates, plain)
    prefix = "in method 'ProcessValue_analyticPath', argument 2 of type "
    with pytest.raises(ValueError, match="^invalid null reference " + prefix +
                       "'QuantLib::TimeGrid const &'$"):
        model.analyticPath(None)
    with pytest.raises(TypeError, match="^" + prefix + "'QuantLib::TimeGrid const &'$"):
        model.analyticPath(D)


def test_argument_errors():
    with pytest.raises(ValueError, match="invalid null reference in method "
                       "'new_core_TimeDateGrid_Equal', argument 1 of type 'QuantLib::Date const &'"):
        m.core_TimeDateGrid_Equal(None, 1, 4)
    with pytest.raises(ValueError, match="invalid null reference"):
        m.TimeDateGrid.times(None)


def test_user_calendar_is_process_wide():
    a = m.UserCalendar("A")
    b = m.UserCalendar("B")
    assert isinstance(a, ql.Calendar)
    assert a.name() == b.name()
    assert a == b
    sat, sun, mon = ql.Date(13, 1, 2024), ql.Date(14, 1, 2024), ql.Date(15, 1, 2024)
    assert a.isHoliday(sat) and a.isHoliday(sun) and a.isBusinessDay(mon)
    assert a.adjust(sat, ql.Following) == mon
    a.addHoliday(mon)
    try:
        assert b.isHoliday(mon)
        assert m.UserCalendar("C").isHoliday(mon)
    finally:
        b.removeHoliday(mon)
    assert a.isBusinessDay(mon)
    # usable by QuantLib
    s = ql.Schedule(mon, ql.Date(15, 1, 2025), ql.Period("3M"), a, ql.Following, ql.Following,
                    ql.DateGeneration.Backward, False)
    assert len(s) == 5
