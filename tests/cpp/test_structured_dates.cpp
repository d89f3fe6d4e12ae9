// Payoffs over dates and dates conditions on the stored archive: past dates
// from fixings, future dates from the rows, and the path's point put back.
#include "structured_support.hpp"
#include <esg/structured/datesconditions.hpp>
#include <esg/structured/datespayoffs.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <ql/indexes/indexmanager.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <gmock/gmock.h>

using namespace QuantLib;
using namespace structured_test;

namespace {
    typedef ext::shared_ptr<PayoffMC> P;
    typedef ext::shared_ptr<ConditionMC> C;

    struct DatesFixture : Fixture {
        ext::shared_ptr<IndexPayoffMC> hw = ext::make_shared<IndexPayoffMC>("HW");
        const std::vector<Date> past = {today - 3, today - 2, today - 1};
        const std::vector<Real> fixings = {1.0, 2.0, 3.0};
        void SetUp() override {
            Fixture::SetUp();
            IndexManager::instance().clearHistory("HW");
            hw->addFixings(past, fixings);
        }
        void TearDown() override {
            IndexManager::instance().clearHistory("HW");
            Fixture::TearDown();
        }
        const TimeGridExt& grid() const { return archive().grid(); }
        //! the archive's path of scenario s, placed at grid point k
        ScenarioPath pathAt(Size s, Size k) const {
            ScenarioPath p(s, 2, archive().reader().multiPath_ptr(s), grid());
            p.set_current_underlyings(k);
            return p;
        }
    };

    Real minOf(const std::vector<Real>& v) { return *std::min_element(v.begin(), v.end()); }
    Real maxOf(const std::vector<Real>& v) { return *std::max_element(v.begin(), v.end()); }
    Real meanOf(const std::vector<Real>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0) / Real(v.size());
    }
}

TEST_F(DatesFixture, ListPayoffsFoldPastFixingsAndFutureRows) {
    // two past dates, the evaluation date (future) and two grid dates
    const std::vector<Date> dates = {past[0], past[2], today, grid().dates()[4],
                                     grid().dates()[9]};
    MinimumDatesPayoffMC mn(hw, dates);
    MaximumDatesPayoffMC mx(hw, dates);
    AverageDatesPayoffMC av(hw, dates);
    EXPECT_EQ(av.name(), "HW.average(dates)");
    for (auto* p : std::vector<const DatesPayoffMC*>{&mn, &mx, &av})
        p->setLocation(archiveLocation());
    for (Size s = 0; s < scenarios; ++s) {
        const auto row = archive().row(s, 0);
        const std::vector<Real> values = {1.0, 3.0, row[0], row[4], row[9]};
        ScenarioPath path = pathAt(s, 7);
        EXPECT_NEAR(mn.calc_payoff(path), minOf(values), 1e-15);
        EXPECT_NEAR(mx.calc_payoff(path), maxOf(values), 1e-15);
        EXPECT_NEAR(av.calc_payoff(path), meanOf(values), 1e-15);
        // the path is back at point 7
        EXPECT_EQ(path.current_t_pos, 7u);
        EXPECT_EQ(path.current_underlyings[0], row[7]);
    }
}

TEST_F(DatesFixture, ListPayoffsInThePastOrTheFuture) {
    // all past: the historical values on any path; the path is not visited
    MaximumDatesPayoffMC allPast(hw, past);
    AverageDatesPayoffMC avgPast(hw, past);
    ScenarioPath path = pathAt(2, 3);
    EXPECT_EQ(allPast.calc_payoff(path), 3.0);
    EXPECT_EQ(avgPast.calc_payoff(path), 2.0);
    // all future, all negative values: the largest of them
    auto negative = ext::make_shared<MultiplicationConstPayoffMC>(hw, -1.0);
    MaximumDatesPayoffMC future(negative, {grid().dates()[2], grid().dates()[5]});
    future.setLocation(archiveLocation());
    const auto row = archive().row(2, 0);
    EXPECT_DOUBLE_EQ(future.calc_payoff(path), std::max(-row[2], -row[5]));
    // the date form counts each past observation on or before the date once
    EXPECT_EQ(avgPast.calc_payoff(past[1]), 1.5);
    EXPECT_EQ(MinimumDatesPayoffMC(hw, past).calc_payoff(past[2]), 1.0);
    EXPECT_EQ(errorOf([&] { allPast.calc_payoff(today - 10); }),
              "no observation on or before March 5th, 2024");
    EXPECT_EQ(errorOf([&] { avgPast.calc_payoff(today - 10); }),
              "no observation on or before March 5th, 2024");
}

TEST_F(DatesFixture, ListPayoffRefusals) {
    EXPECT_EQ(errorOf([&] { MinimumDatesPayoffMC p(P(), {}); }), "payoffMC is null");
    EXPECT_EQ(errorOf([&] { MinimumDatesPayoffMC p(hw, {}); }), "dates is empty");
    EXPECT_EQ(errorOf([&] { AverageDatesPayoffMC p(hw, {today - 5}); }),
              "Missing HW fixing for March 10th, 2024");
    const Date beyond = grid().dates().back() + 1;
    AverageDatesPayoffMC late(hw, {grid().dates()[1], beyond});
    EXPECT_THAT(errorOf([&] { late.setLocation(archiveLocation()); }),
                ::testing::StartsWith("observation date March 16th, 2025 is beyond the scenario "
                                      "grid's last date March 15th, 2025"));
    // the window: a NaN historical value is refused after the date check
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    EXPECT_EQ(errorOf([&] { MinimumBetweenDatesPayoffMC p(hw, today, today, nan); }),
              "startDate(March 15th, 2024) must be strictly earlier than endDate(March 15th, 2024)");
    EXPECT_EQ(errorOf([&] { AverageBetweenDatesPayoffMC p(hw, today, today + 1, nan); }),
              "historical value must not be NaN");
}

TEST_F(DatesFixture, WindowPayoffsOnTheArchive) {
    // past days with fixings 1, 2, 3, then the grid points up to the end date
    const Date start = past[0], end = grid().dates()[3];
    AverageBetweenDatesPayoffMC av(hw, start, end);
    MinimumBetweenDatesPayoffMC mn(hw, start, end);
    MaximumBetweenDatesPayoffMC mx(hw, start, end, 10.0);  // caller's historical value
    EXPECT_EQ(mn.name(), "HW.minimum(start, end)");
    for (auto* p : std::vector<const BetweenDatesPayoffMC*>{&av, &mn, &mx})
        p->setLocation(archiveLocation());
    for (Size s = 0; s < scenarios; ++s) {
        const auto row = archive().row(s, 0);
        for (Size k : {Size(1), Size(2), Size(5)}) {
            ScenarioPath path = pathAt(s, k);
            // points 0 .. min(3, k): the start interpolated (before the grid: point 0)
            std::vector<Real> visited(row.begin(), row.begin() + std::min<Size>(3, k) + 1);
            std::vector<Real> all = {1.0, 2.0, 3.0};
            all.insert(all.end(), visited.begin(), visited.end());
            EXPECT_NEAR(av.calc_payoff(path), meanOf(all), 1e-15) << s << " " << k;
            EXPECT_NEAR(mn.calc_payoff(path), minOf(all), 1e-15);
            EXPECT_EQ(mx.calc_payoff(path), 10.0);
            EXPECT_EQ(path.current_t_pos, k);
            EXPECT_EQ(path.current_underlyings[0], row[k]);
        }
    }
    // the (1 + 2 + 3 + 4 + 5) / 5 case, from a path with values 4 and 5
    std::vector<boost::shared_array<double>> rows(2);
    for (auto& r : rows) {
        r.reset(new double[grid().size()]);
        std::fill(r.get(), r.get() + grid().size(), 5.0);
        r[0] = 4.0;
    }
    ScenarioPath made(0, 2, rows, grid());
    made.set_current_underlyings(Size(1));
    EXPECT_EQ(av.calc_payoff(made), 3.0);
}

TEST_F(DatesFixture, WindowPayoffEdges) {
    ScenarioPath path = pathAt(0, 0);
    // ended in the past: the historical value alone
    AverageBetweenDatesPayoffMC ended(hw, past[0], past[2]);
    ended.setLocation(archiveLocation());
    EXPECT_EQ(ended.calc_payoff(pathAt(0, 6)), 2.0);
    // current point before the start, no past days: nothing observed, refused
    AverageBetweenDatesPayoffMC ahead(hw, grid().dates()[3], grid().dates()[6]);
    ahead.setLocation(archiveLocation());
    EXPECT_EQ(errorOf([&] { ahead.calc_payoff(path); }),
              "HW.average(start, end) has no observation on or before March 15th, 2024: its "
              "window starts June 15th, 2024");
    EXPECT_EQ(path.current_t_pos, 0u);
    EXPECT_EQ(ahead.calc_payoff(pathAt(0, 3)), archive().row(0, 0)[3]);
    // start and end between the same two grid points: each observed at its date
    AverageBetweenDatesPayoffMC narrow(hw, grid().dates()[2] + 1, grid().dates()[2] + 2);
    narrow.setLocation(archiveLocation());
    ScenarioPath at5 = pathAt(0, 5);
    const auto row = archive().row(0, 0);
    const ActualActual isda(ActualActual::ISDA);
    LinearInterpolationHelper h1(grid().dates()[2] + 1, grid(), isda);
    LinearInterpolationHelper h2(grid().dates()[2] + 2, grid(), isda);
    EXPECT_NEAR(narrow.calc_payoff(at5),
                (h1.lowerWeight * row[2] + h1.upperWeight * row[3] + h2.lowerWeight * row[2] +
                 h2.upperWeight * row[3]) / 2.0,
                1e-15);
    // a reading visits its observations only, not every day of the window:
    // the start, the grid dates 3 to 9 and the end
    auto counted = ext::make_shared<ScriptedPayoff>("counted", 1.0);
    MaximumBetweenDatesPayoffMC wide(counted, grid().dates()[2] + 1, grid().dates()[9] + 3);
    wide.setLocation(archiveLocation());
    EXPECT_EQ(wide.calc_payoff(pathAt(0, 11)), 1.0);
    EXPECT_EQ(counted->asked, 9);
    // the date form
    EXPECT_EQ(ended.calc_payoff(past[1]), 1.5);
    EXPECT_EQ(errorOf([&] { ended.calc_payoff(today - 30); }),
              "no observation on or before February 14th, 2024");
    EXPECT_EQ(errorOf([&] { MinimumBetweenDatesPayoffMC p(hw, today, today); }),
              "startDate(March 15th, 2024) must be strictly earlier than endDate(March 15th, "
              "2024)");
    EXPECT_EQ(errorOf([&] { MinimumBetweenDatesPayoffMC p(P(), today, today); }),
              "payoffMC is null");
    AverageBetweenDatesPayoffMC pastGrid(hw, today, grid().dates().back() + 1);
    EXPECT_THAT(errorOf([&] { pastGrid.setLocation(archiveLocation()); }),
                ::testing::StartsWith("endDate March 16th, 2025 is beyond the scenario grid's "
                                      "last date March 15th, 2025"));
}

TEST_F(DatesFixture, DatesConditionsOnTheArchive) {
    const std::vector<Date> future = {grid().dates()[2], grid().dates()[6], grid().dates()[10]};
    const Real level = 0.03;
    C above = P(hw) > level;
    ANDDatesConditionMC all(above, future);
    ORDatesConditionMC any(above, future);
    EXPECT_EQ(all.name(), "ANDDates(HW>0.030000)");
    all.setLocation(archiveLocation());
    any.setLocation(archiveLocation());
    for (Size s = 0; s < scenarios; ++s) {
        const auto row = archive().row(s, 0);
        bool a = true, o = false;
        for (Size k : {2, 6, 10}) {
            a = a && row[k] > level;
            o = o || row[k] > level;
        }
        ScenarioPath path = pathAt(s, 4);
        EXPECT_EQ(all.check(path), a);
        EXPECT_EQ(any.check(path), o);
        EXPECT_EQ(path.current_t_pos, 4u);
        EXPECT_EQ(path.current_underlyings[0], row[4]);
    }
}

TEST_F(DatesFixture, DatesConditionsPastPartAndDateForm) {
    auto inner = ext::make_shared<ScriptedCondition>("c", true);
    // the past part decides OR: no path is visited
    ORDatesConditionMC any(inner, {past[0], grid().dates()[3]});
    EXPECT_EQ(inner->asked, 1);
    any.setLocation(archiveLocation());
    ScenarioPath path = pathAt(1, 2);
    EXPECT_TRUE(any.check(path));
    EXPECT_EQ(inner->asked, 1);
    // AND short-circuits on the future dates, repeats asked once per listing
    inner->answer = false;
    ANDDatesConditionMC all(inner, {grid().dates()[3], grid().dates()[3], grid().dates()[5]});
    all.setLocation(archiveLocation());
    inner->asked = 0;
    EXPECT_FALSE(all.check(path));
    EXPECT_EQ(inner->asked, 1);
    inner->answer = true;
    EXPECT_TRUE(all.check(path));
    EXPECT_EQ(inner->asked, 4);
    EXPECT_EQ(path.current_t_pos, 2u);
    // the date form: before every listed date AND holds and OR does not
    ANDDatesConditionMC pastAll(inner, {past[1], past[2]});
    ORDatesConditionMC pastAny(inner, {past[1], past[2]});
    inner->asked = 0;
    EXPECT_TRUE(pastAll.check(past[0]));
    EXPECT_FALSE(pastAny.check(past[0]));
    EXPECT_EQ(inner->asked, 0);
    EXPECT_TRUE(pastAll.check(past[1]));
    EXPECT_EQ(inner->asked, 1);  // only the first listed date is on or before it
    EXPECT_EQ(errorOf([&] { pastAll.check(today); }), "date must be earlier than evaluationDate");
    EXPECT_EQ(errorOf([&] { ANDDatesConditionMC c(C(), {}); }), "dates is empty");
    EXPECT_EQ(errorOf([&] { ANDDatesConditionMC c(C(), {today}); }), "condition is null");
    ORDatesConditionMC beyond(inner, {grid().dates()[2], grid().dates().back() + 1});
    EXPECT_THAT(errorOf([&] { beyond.setLocation(archiveLocation()); }),
                ::testing::StartsWith("observation date March 16th, 2025 is beyond the scenario "
                                      "grid's last date March 15th, 2025"));
}
