/*
 * Google Test cases for the project's market-convention lookups, the IborIndexExt factory and
 * KrwCD index, ScheduleExt date generation, the UserCalendar holiday set and the esgUtil
 * time-stamp and file helpers. The support helpers do most of the work: errorOf yields the error
 * text of a callable, which is compared with exact messages, and flatCurve and EvaluationDateGuard
 * anchor curves and the evaluation date at one fixed day. Some state outlives a single test,
 * namely index fixings stored by name, UserCalendar holidays and files in the working directory.
 * The tests clear, remove or delete what they add so that test order does not matter.
 */
#include <esg/indexes/makeiborindexext.hpp>
#include <esg/indexes/iborindexext.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/time/scheduleext.hpp>
#include <esg/time/usercalendar.hpp>
#include <esg/utilities/esgutil.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include <ql/indexes/ibor/euribor.hpp>
#include <ql/indexes/ibor/usdlibor.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <cstdio>
#include <fstream>
#include <set>

using namespace QuantLib;

namespace {

    // Fixed reference day, used both as the evaluation date and as the curves' reference date so
    // that forecasts come out the same on every run.
    const Date today(15, January, 2024);

    // Flat curve at rate r anchored at today, shared by the index and forecasting tests.
    ext::shared_ptr<YieldTermStructure> flat(Rate r) { return test_support::flatCurve(r, today); }
}

// ---- market conventions ----

TEST(MarketConvension, FamilyTable) {
    using namespace marketConvension;
    // Mixed-case spellings ("irsusd", "Ktb", "IRSKRW_KRCCP") all resolve, so family lookup ignores
    // case; the "null" family maps to NullCalendar and Actual365Fixed.
    EXPECT_EQ(get_compounding("irsusd"), Continuous);
    EXPECT_EQ(get_compounding("Ktb"), Compounded);
    EXPECT_EQ(get_compounding("IRSKRW_KRCCP"), Compounded);
    EXPECT_EQ(get_calendar("null"), NullCalendar());
    EXPECT_EQ(get_calendar("ktb"), SouthKorea(SouthKorea::KRX));
    EXPECT_EQ(get_calendar("IRSUSD"), UnitedStates(UnitedStates::GovernmentBond));
    EXPECT_EQ(get_daycounter("IRSUSD"), Actual360());
    EXPECT_EQ(get_daycounter("null"), Actual365Fixed());
    EXPECT_EQ(get_businessDayConvention("irskrw_krccp"), ModifiedFollowing);

    // Near misses are rejected: a prefix ("KRW"), a leading qualifier ("x.IRSUSD") and a trailing
    // space. Lookup therefore does no trimming or partial matching, and every getter, including
    // the index one, reports the same fixed message.
    for (const std::string name : {"KRW", "x.IRSUSD", "IRSUSD "}) {
        const std::string expected =
            "unknown familyname :" + name + "\n available - irskrw_krccp, irsusd(testing)";
        EXPECT_EQ(errorOf([&] { get_calendar(name); }), expected);
        EXPECT_EQ(errorOf([&] { get_daycounter(name); }), expected);
        EXPECT_EQ(errorOf([&] { get_businessDayConvention(name); }), expected);
        EXPECT_EQ(errorOf([&] { get_compounding(name); }), expected);
        // The name check fails even when an empty curve handle is supplied.
        EXPECT_EQ(errorOf([&] { getMarketConvension_index(name, Handle<YieldTermStructure>()); }),
                  expected);
    }

    // A default-constructed record carries NullCalendar, Actual365Fixed, ModifiedFollowing and the
    // family name "dummy".
    MarketConvension d;
    EXPECT_EQ(d.calendar, NullCalendar());
    EXPECT_EQ(d.dayCounter, Actual365Fixed());
    EXPECT_EQ(d.businessDayConvention, ModifiedFollowing);
    EXPECT_EQ(d.familyname, "dummy");
}

TEST(MarketConvension, IndexRecords) {
    // The guard pins the evaluation date so the curve's reference date and the index dates line
    // up.
    test_support::EvaluationDateGuard eval(today);
    Handle<YieldTermStructure> curve(flat(0.03));
    // The getter returns a base pointer; the cast to MarketConvension_Index is what exposes tenor,
    // frequency and the index.
    auto usd = ext::dynamic_pointer_cast<MarketConvension_Index>(
        marketConvension::getMarketConvension_index("irsusd", curve));
    ASSERT_TRUE(usd);
    EXPECT_EQ(usd->familyname, "irsusd");
    // The record's tenor (3M) and the index tenor (6M) are separate fields, and the semiannual
    // frequency follows the index tenor, not the record tenor.
    EXPECT_EQ(usd->tenor, Period(3, Months));
    EXPECT_EQ(usd->indexTenor, Period(6, Months));
    EXPECT_EQ(usd->frequency, Semiannual);
    EXPECT_EQ(usd->calendar, UnitedStates(UnitedStates::GovernmentBond));
    ASSERT_TRUE(ext::dynamic_pointer_cast<USDLibor>(usd->iborIndex));
    EXPECT_EQ(usd->iborIndex->tenor(), Period(6, Months));
    // Comparing current links checks that the USDLibor index forwards on the very curve passed to
    // the lookup.
    EXPECT_EQ(usd->iborIndex->forwardingTermStructure().currentLink(), curve.currentLink());

    auto ktb = ext::dynamic_pointer_cast<MarketConvension_Index>(
        marketConvension::getMarketConvension_index("KTB", curve));
    // The "KTB" family builds a 3M KrwCD index with quarterly frequency, also linked to the given
    // curve.
    ASSERT_TRUE(ext::dynamic_pointer_cast<KrwCD>(ktb->iborIndex));
    EXPECT_EQ(ktb->iborIndex->tenor(), Period(3, Months));
    EXPECT_EQ(ktb->frequency, Quarterly);
    EXPECT_EQ(ktb->iborIndex->forwardingTermStructure().currentLink(), curve.currentLink());

    auto ccp = ext::dynamic_pointer_cast<MarketConvension_Index>(
        marketConvension::getMarketConvension_index("IRSKRW_KRCCP", curve));
    auto ccpIndex = ext::dynamic_pointer_cast<IborIndexExt>(ccp->iborIndex);
    ASSERT_TRUE(ccpIndex);
    // For IRSKRW_KRCCP the index is an IborIndexExt whose forwarding handle stays empty, so the
    // supplied curve is not attached.
    EXPECT_TRUE(ccpIndex->forwardingTermStructure().empty());

    auto expl = ext::dynamic_pointer_cast<MarketConvension_Index>(
        marketConvension::getMarketConvension_index(TARGET(), Actual360(), Following, "eur"));
    EXPECT_EQ(expl->calendar, TARGET());
    EXPECT_EQ(expl->tenor, Period(0, Days));
    EXPECT_EQ(expl->frequency, Once);
    EXPECT_FALSE(expl->iborIndex);
}

TEST(MarketConvension, SwapAndBondRecords) {
    auto euribor = ext::make_shared<Euribor6M>();
    // The swap record accepts only an IborIndexExt: a plain Euribor6M and a null pointer both fail
    // with the same message.
    EXPECT_EQ(errorOf([&] {
                  marketConvension::getMarketConvension_vanillaswap(
                      TARGET(), Actual360(), Following, 2, Period(1, Years), euribor, "x");
              }),
              "IborIndexExt is required");
    EXPECT_EQ(errorOf([&] {
                  marketConvension::getMarketConvension_vanillaswap(
                      TARGET(), Actual360(), Following, 2, Period(1, Years),
                      ext::shared_ptr<Index>(), "x");
              }),
              "IborIndexExt is required");
    // Without a handle argument the factory still yields an IborIndexExt, which the swap getter
    // accepts.
    auto cd = MakeIborIndexExt("KRWCD", "3M");
    auto swap = ext::dynamic_pointer_cast<MarketConvension_VanillaSwap>(
        marketConvension::getMarketConvension_vanillaswap(
            SouthKorea(), Actual365Fixed(), ModifiedFollowing, 2, Period(3, Months), cd, "swp"));
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->settlementDays, 2u);
    EXPECT_EQ(swap->couponTenor, Period(3, Months));
    EXPECT_EQ(swap->familyname, "swp");
    // shared_ptr equality compares stored pointers, so the record holds the same index object and
    // not a copy.
    EXPECT_EQ(swap->iborIndex, cd);

    auto bond = ext::dynamic_pointer_cast<MarketConvension_FixedBond>(
        marketConvension::getMarketConvension_fixedbond(
            SouthKorea(), Actual365Fixed(), Unadjusted, 0, Period(6, Months), Simple, "KTB"));
    ASSERT_TRUE(bond);
    EXPECT_EQ(bond->settlementDays, 0u);
    EXPECT_EQ(bond->compounding, Simple);
    EXPECT_EQ(bond->businessDayConvention, Unadjusted);
    // Default coupon tenors differ: 6M for a fixed bond and 3M for a vanilla swap.
    EXPECT_EQ(MarketConvension_FixedBond().couponTenor, Period(6, Months));
    EXPECT_EQ(MarketConvension_VanillaSwap().couponTenor, Period(3, Months));
}

// ---- Ibor indexes ----

TEST(IborIndexes, Factory) {
    RelinkableHandle<YieldTermStructure> h;
    // The family name is matched without regard to case ("krwcd" here, "KRWCD" below), and the
    // tenor is parsed from text.
    auto cd = MakeIborIndexExt("krwcd", "3M", h);
    EXPECT_EQ(cd->familyName(), "KrwCD");
    EXPECT_EQ(cd->tenor(), Period(3, Months));
    EXPECT_EQ(cd->fixingDays(), 1u);
    EXPECT_EQ(cd->currency().code(), "KRW");
    EXPECT_EQ(cd->fixingCalendar(), SouthKorea(SouthKorea::KRX));
    EXPECT_EQ(cd->businessDayConvention(), ModifiedFollowing);
    EXPECT_TRUE(cd->endOfMonth());
    EXPECT_EQ(cd->dayCounter(), Actual365Fixed());
    // The name joins family, tenor and day-counter name; fixings are shared under this name.
    EXPECT_EQ(cd->name(), "KrwCD3M Actual/365 (Fixed)");

    // Tenors shorter than a month switch to Following without end-of-month. The factory accepts
    // "1D", although the KrwCD constructor rejects daily tenors.
    auto w = MakeIborIndexExt("KRWCD", "1W", h);
    EXPECT_EQ(w->businessDayConvention(), Following);
    EXPECT_FALSE(w->endOfMonth());
    EXPECT_EQ(MakeIborIndexExt("KRWCD", "1D", h)->tenor(), Period(1, Days));

    // The "Default" family has no holidays (NullCalendar), uses ModifiedFollowing without
    // end-of-month and is still in KRW.
    auto def = MakeIborIndexExt("Default", "6M", h);
    EXPECT_EQ(def->familyName(), "Default");
    EXPECT_EQ(def->fixingCalendar(), NullCalendar());
    EXPECT_EQ(def->businessDayConvention(), ModifiedFollowing);
    EXPECT_FALSE(def->endOfMonth());
    EXPECT_EQ(def->currency().code(), "KRW");

    EXPECT_EQ(errorOf([&] { MakeIborIndexExt("LIBOR", "3M", h); }),
              "unknown index name : LIBOR\navailable - krwcd, default");
    // With both an unknown family and a malformed tenor, the unit error is the one reported, so
    // the tenor string is parsed before the family is looked up.
    EXPECT_EQ(errorOf([&] { MakeIborIndexExt("LIBOR", "1Y6", h); }), "unknown '1Y6' unit");
}

TEST(IborIndexes, KrwCD) {
    EXPECT_EQ(errorOf([] { KrwCD(Period(1, Days)); }),
              "for daily tenors (1D) dedicated DailyTenor constructor must be used");
    KrwCD m3(Period(3, Months));
    EXPECT_EQ(m3.businessDayConvention(), ModifiedFollowing);
    EXPECT_TRUE(m3.endOfMonth());
    KrwCD w2(Period(2, Weeks));
    EXPECT_EQ(w2.businessDayConvention(), Following);
    EXPECT_FALSE(w2.endOfMonth());
    // The static convention helpers reject time units they do not handle, such as Hours.
    EXPECT_EQ(errorOf([] { KrwCD::KrwCDConvention(Period(1, Hours)); }), "invalid time units");
    EXPECT_EQ(errorOf([] { KrwCD::KrwCDEOM(Period(1, Hours)); }), "invalid time units");

    // same name, so one fixing history
    auto ext = MakeIborIndexExt("KRWCD", "3M");
    EXPECT_EQ(m3.name(), ext->name());
    const Date fixing(15, January, 2024);
    // Fixings live in a store shared across the process, so they are cleared before and after to
    // keep other tests from seeing 0.035.
    ext->clearFixings();
    ext->addFixing(fixing, 0.035);
    EXPECT_EQ(m3.fixing(fixing), 0.035);
    ext->clearFixings();
}

TEST(IborIndexes, ForecastsFollowTheHandle) {
    test_support::EvaluationDateGuard eval(today);
    const auto c2 = flat(0.02), c5 = flat(0.05), c8 = flat(0.08);
    RelinkableHandle<YieldTermStructure> h(c2);
    auto index = MakeIborIndexExt("KRWCD", "3M", h);
    // The fixing date lies a month after today, so no stored fixing applies and the index must
    // forecast from its curve.
    const Date fixing = index->fixingCalendar().advance(today, 1, Months);
    // the simple forward rate of the curve over the index's accrual period
    const Date start = index->valueDate(fixing), end = index->maturityDate(start);
    auto forward = [&](const ext::shared_ptr<YieldTermStructure>& c) {
        return c->forwardRate(start, end, index->dayCounter(), Simple).rate();
    };
    // The forecast equals the curve's simple forward over the index's value-to-maturity period, to
    // within 1e-14.
    EXPECT_NEAR(index->fixing(fixing), forward(c2), 1e-14);
    // Relinking the handle changes the forecast without rebuilding the index, since the index
    // forwards through this relinkable handle.
    h.linkTo(c5);
    EXPECT_NEAR(index->fixing(fixing), forward(c5), 1e-14);
    // the index's own copy of the handle shares the link
    EXPECT_EQ(index->relinkableHandle().currentLink(), h.currentLink());

    RelinkableHandle<YieldTermStructure> other(c8);
    // clone_rh makes an IborIndexExt with the same conventions, bound to a different relinkable
    // handle.
    auto copy = ext::dynamic_pointer_cast<IborIndexExt>(index->clone_rh(other));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), index->name());
    EXPECT_EQ(copy->businessDayConvention(), index->businessDayConvention());
    EXPECT_EQ(copy->endOfMonth(), index->endOfMonth());
    EXPECT_NEAR(copy->fixing(fixing), forward(c8), 1e-14);
    // Building the copy leaves the original still forecasting from c5.
    EXPECT_NEAR(index->fixing(fixing), forward(c5), 1e-14);
    // the copy follows its own handle only
    other.linkTo(c2);
    EXPECT_NEAR(copy->fixing(fixing), forward(c2), 1e-14);
    EXPECT_NEAR(index->fixing(fixing), forward(c5), 1e-14);

    // QuantLib's clone gives a plain IborIndex
    auto plain = index->clone(Handle<YieldTermStructure>(flat(0.01)));
    EXPECT_FALSE(ext::dynamic_pointer_cast<IborIndexExt>(plain));
    EXPECT_EQ(plain->name(), index->name());
}

// ---- schedule ----

TEST(ScheduleExt, BackwardAndForward) {
    const Date eff(15, January, 2024);
    const Calendar cal = NullCalendar();
    // Five years in 6M steps from 15 Jan 2024 with NullCalendar gives 10 periods and 11 dates, eff
    // + 6i months for i = 0..10, ending 15 Jan 2029.
    ScheduleExt back(eff, Period(5, Years), Period(6, Months), cal, ModifiedFollowing,
                     DateGeneration::Backward);
    ASSERT_EQ(back.size(), 11u);
    for (Size i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], NullCalendar().advance(eff, Integer(6 * i), Months)) << i;
    // isRegular holds one flag per period, so its length is the date count minus one.
    EXPECT_EQ(back.isRegular().size(), 10u);
    EXPECT_EQ(back.tenor(), Period(6, Months));
    EXPECT_EQ(back.rule(), DateGeneration::Backward);
    EXPECT_EQ(back.endPeriod(), Period(5, Years));

    ScheduleExt fwd(eff, Period(5, Years), Period(6, Months), cal, ModifiedFollowing,
                    DateGeneration::Forward);
    // When the tenor divides the end period exactly, forward and backward generation produce the
    // same dates and flags.
    EXPECT_EQ(fwd.dates(), back.dates());
    EXPECT_EQ(fwd.isRegular(), back.isRegular());

    // 13 months in 6-month steps: a long first period backward ...
    ScheduleExt b13(eff, Period(13, Months), Period(6, Months), cal, ModifiedFollowing,
                    DateGeneration::Backward);
    // Backward from 15 Feb 2025 the dates are 15 Aug 2024 and then eff, so the first period spans
    // 7 months (13 = 7 + 6) instead of leaving a 1-month stub.
    EXPECT_EQ(b13.dates(), std::vector<Date>({eff, Date(15, August, 2024),
                                              Date(15, February, 2025)}));
    // ... and forward a short irregular last period ending on the maturity
    ScheduleExt f13(eff, Period(13, Months), Period(6, Months), cal, ModifiedFollowing,
                    DateGeneration::Forward);
    // Forward steps go 15 Jul 2024 and 15 Jan 2025, then the maturity one month later (13 = 6 + 6
    // + 1), and only that last period is flagged irregular.
    EXPECT_EQ(f13.dates(), std::vector<Date>({eff, Date(15, July, 2024),
                                              Date(15, January, 2025),
                                              Date(15, February, 2025)}));
    EXPECT_EQ(f13.isRegular(), std::vector<bool>({true, true, false}));
}

TEST(ScheduleExt, Failures) {
    const Date eff(15, January, 2024);
    const Calendar cal = NullCalendar();
    auto make = [&](Period end, Period tenor, DateGeneration::Rule rule) {
        return errorOf([&] { ScheduleExt(eff, end, tenor, cal, Following, rule); });
    };
    const auto B = DateGeneration::Backward;
    // The end period must be non-null and at least one tenor long. A 2W tenor and a 0D tenor over
    // one year fail with the same "not enough schedule_num" message, and a negative tenor has its
    // own message.
    EXPECT_EQ(make(Period(0, Months), Period(6, Months), B), "null period for enddate");
    EXPECT_EQ(make(Period(3, Months), Period(6, Months), B),
              "endperiod is less than intervalTenor - 3M, 6M");
    EXPECT_EQ(make(Period(1, Years), Period(2, Weeks), B), "not enough schedule_num");
    EXPECT_EQ(make(Period(1, Years), Period(0, Days), B), "not enough schedule_num");
    EXPECT_EQ(make(Period(1, Years), Period(-6, Months), B),
              "non positive tenor (-6M) not allowed");
    // Only the forward and backward rules are accepted here; Zero and CDS are rejected.
    EXPECT_EQ(make(Period(1, Years), Period(6, Months), DateGeneration::Zero),
              "not support use schedule");
    EXPECT_EQ(make(Period(1, Years), Period(6, Months), DateGeneration::CDS),
              "not support use schedule");
}

TEST(ScheduleExt, DuplicatesUnderAdjustmentCollapse) {
    // with 15 February to 15 March all holidays, the 15 February and
    // 15 March candidates both adjust (Preceding) to 14 February
    UserCalendar cal("conventions-test");
    std::vector<Date> closed;
    for (Date d(15, February, 2024); d <= Date(15, March, 2024); ++d)
        closed.push_back(d);
    for (const Date& d : closed)
        cal.addHoliday(d);
    const Date eff(15, January, 2024);
    // The holidays must be in place while the schedules are built. They are removed afterwards
    // because every UserCalendar shares one holiday set.
    ScheduleExt fwd(eff, Period(3, Months), Period(1, Months), cal, Preceding,
                    DateGeneration::Forward);
    ScheduleExt back(eff, Period(3, Months), Period(1, Months), cal, Preceding,
                     DateGeneration::Backward);
    for (const Date& d : closed)
        cal.removeHoliday(d);
    // The compared dates are the unadjusted candidates. Of the two that collide on 14 Feb, forward
    // generation keeps 15 Feb and backward keeps 15 Mar, whichever it meets first.
    EXPECT_EQ(fwd.dates(), std::vector<Date>({eff, Date(15, February, 2024),
                                              Date(15, April, 2024)}));
    EXPECT_EQ(back.dates(), std::vector<Date>({eff, Date(15, March, 2024),
                                               Date(15, April, 2024)}));
    // The dropped candidate leaves two periods, each with one regularity flag.
    EXPECT_EQ(back.isRegular().size(), 2u);
}

// ---- user calendar ----

TEST(UserCalendar, SharedAcrossTheProcess) {
    // The constructor name does not matter: any two instances report the same name and compare
    // equal.
    UserCalendar a("conventions-test");
    UserCalendar b("another name");
    EXPECT_EQ(a.name(), b.name());
    EXPECT_TRUE(a == b);
    // 13 and 14 Jan 2024 fall on a weekend, which counts as holidays, so Following moves Saturday
    // the 13th to Monday the 15th.
    EXPECT_TRUE(a.isHoliday(Date(13, January, 2024)));
    EXPECT_TRUE(a.isHoliday(Date(14, January, 2024)));
    EXPECT_TRUE(a.isBusinessDay(Date(15, January, 2024)));
    EXPECT_EQ(a.adjust(Date(13, January, 2024), Following), Date(15, January, 2024));

    // A holiday added through a is seen by b and by c, even though c is built afterwards. Removing
    // it through c clears it for a too, which leaves no trace for later tests.
    a.addHoliday(Date(15, January, 2024));
    UserCalendar c("third");
    EXPECT_TRUE(b.isHoliday(Date(15, January, 2024)));
    EXPECT_TRUE(c.isHoliday(Date(15, January, 2024)));
    c.removeHoliday(Date(15, January, 2024));
    EXPECT_TRUE(a.isBusinessDay(Date(15, January, 2024)));
}

// ---- time stamps and files ----

TEST(EsgUtil, StampsAndNames) {
    EXPECT_EQ(timeStamp::empty_currentDateTime(), "0000-00-00.00:00:00");
    const std::string now = timeStamp::currentDateTime();
    // The current stamp is 17 characters with '.' at index 8 and ':' at index 11, a different
    // width from the 19-character placeholder above.
    ASSERT_EQ(now.size(), 17u);
    EXPECT_EQ(now[8], '.');
    EXPECT_EQ(now[11], ':');

    const std::string alphabet =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Each random string has 16 distinct characters from the alphanumeric alphabet, and two calls
    // give different results.
    const std::string r1 = esgUtil::random_string(), r2 = esgUtil::random_string();
    EXPECT_EQ(r1.size(), 16u);
    EXPECT_EQ(std::set<char>(r1.begin(), r1.end()).size(), 16u);
    EXPECT_EQ(r1.find_first_not_of(alphabet), std::string::npos);
    EXPECT_NE(r1, r2);

    // esgbinpath_settings always fails with this message in the shown use.
    EXPECT_EQ(errorOf([] { esgUtil::esgbinpath_settings(); }), "do not use this");
    EXPECT_EQ(esgUtil::timegrid_filename(), "timegrid.txt");
}

TEST(EsgUtil, Files) {
    // The file is written relative to the working directory and deleted at the end.
    const std::string path = "esgutil_test_file.txt";
    {
        std::ofstream out(path);
        out << "a\nb";
    }
    // file_exist reports 0 for an existing file and -1 for a missing one.
    EXPECT_EQ(esgUtil::file_exist(path), 0);
    EXPECT_EQ(esgUtil::file_exist("no_such_file.txt"), -1);
    // The vector overload replaces prior contents ("stale" disappears) and splits on newlines,
    // keeping a last line that has no trailing newline. A missing file leaves the vector empty.
    std::vector<std::string> lines{"stale"};
    esgUtil::readEntireFile(path, lines);
    EXPECT_EQ(lines, std::vector<std::string>({"a", "b"}));
    esgUtil::readEntireFile("no_such_file.txt", lines);
    EXPECT_TRUE(lines.empty());
    // The string-returning overload and fileLoad return the raw text with its newline intact.
    EXPECT_EQ(esgUtil::readEntireFile(path), "a\nb");
    EXPECT_EQ(esgUtil::fileLoad(path), "a\nb");
    std::string text = "kept";
    // The out-parameter overload reports a missing file by returning false and leaves the string
    // untouched, whereas the returning overload throws.
    EXPECT_FALSE(esgUtil::readEntireFile("no_such_file.txt", text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(errorOf([] { esgUtil::readEntireFile("no_such_file.txt"); }),
              "input file not found or cannot be opened: no_such_file.txt");
    // The two-argument fileLoad joins directory and name, but its message names only the file.
    EXPECT_EQ(errorOf([] { esgUtil::fileLoad("data", "a.txt"); }), "a.txt file doesn't exist");
    EXPECT_EQ(errorOf([] { esgUtil::fileLoad("no_such_file.txt"); }),
              "no_such_file.txt file doesn't exist");
    {
        // The file is written to the same backslash-joined path that fileLoad builds from "data"
        // and "a.txt".
        std::ofstream out("data\\a.txt");
        out << "x";
    }
    EXPECT_EQ(esgUtil::fileLoad("data", "a.txt"), "x");
    // Both files are deleted so that reruns start from the missing-file cases.
    std::remove("data\\a.txt");
    std::remove(path.c_str());
}
