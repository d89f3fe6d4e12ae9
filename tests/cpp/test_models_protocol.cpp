// What the scenario generator relies on from every model: grid preparation
// (the base decides when the step coefficients are rebuilt) and the scenario
// state that moment matching parks and matches.
#include <esg/models/shortrate/g2extmodel.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/processes/model/processmodel.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <gtest/gtest.h>
#include "models_support.hpp"
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace QuantLib;
using namespace models_test;

namespace {

    // Counts its builds; a build can be made to fail.
    class CountingModel : public ProcessModel {
      public:
        CountingModel() : ProcessModel("counting", "COUNT") {}
        Size factors() const override { return 1; }
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>&, Size,
                          Size) override {}
        void newParameters() const { forget_timeGrid(); }
        mutable int builds = 0;
        bool failing = false;

      protected:
        void build_timeGrid(const TimeGridExt&) const override {
            QL_REQUIRE(!failing, "build refused");
            ++builds;
        }
    };

    TimeGridExt grid(const std::vector<Time>& times) {
        return TimeGridExt(times.begin(), times.end());
    }

    std::vector<Real> draws(Size n, unsigned long seed) {
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(n, seed);
        return rsg.nextSequence().value;
    }
}

TEST(ModelProtocol, GridIsRebuiltOnlyForAnotherGridOrNewParameters) {
    CountingModel m;
    const TimeGridExt monthly = grid({0.0, 1.0 / 12, 2.0 / 12, 0.25});
    const TimeGridExt yearly = grid({0.0, 1.0, 2.0, 3.0});   // same size, other steps
    // same size, ends and first step as yearly, another point inside
    const TimeGridExt uneven = grid({0.0, 1.0, 2.5, 3.0});
    const TimeGridExt yearlyCopy = grid({0.0, 1.0, 2.0, 3.0});   // another object, same times
    struct Step { std::function<void()> act; int builds; };
    const Step steps[] = {
        {[&] { m.prepare_timeGrid(monthly); }, 1},
        {[&] { m.prepare_timeGrid(monthly); }, 1},
        {[&] { m.prepare_timeGrid(yearly); }, 2},
        {[&] { m.prepare_timeGrid(monthly); }, 3},
        {[&] { m.set_timeGrid(monthly); }, 4},        // an explicit build always runs
        {[&] { m.prepare_timeGrid(monthly); }, 4},
        {[&] { m.set_timeGrid(yearly); }, 5},         // and is remembered
        {[&] { m.prepare_timeGrid(yearly); }, 5},
        {[&] { m.newParameters(); }, 5},
        {[&] { m.prepare_timeGrid(yearly); }, 6},
        {[&] { m.prepare_timeGrid(yearlyCopy); }, 6},
        {[&] { m.prepare_timeGrid(uneven); }, 7},
        {[&] { m.prepare_timeGrid(yearly); }, 8},
        {[&] { m.prepare_timeGrid(TimeGridExt()); }, 8},   // no steps, nothing to build
    };
    for (Size k = 0; k < std::size(steps); ++k) {
        steps[k].act();
        EXPECT_EQ(m.builds, steps[k].builds) << "step " << k;
    }
    // a build that fails leaves no grid behind: the next preparation tries again
    m.failing = true;
    EXPECT_EQ(errorOf([&] { m.set_timeGrid(yearly); }), "build refused");
    m.failing = false;
    m.prepare_timeGrid(yearly);
    EXPECT_EQ(m.builds, 9);
}

TEST_F(Fixture, SharedModelStepsOnTheGridItIsGivenAfterAnExplicitBuildForAnother) {
    // Two generators over one model: the explicit build for the other grid
    // must not be mistaken for this grid's coefficients.
    auto curve = flatCurve(0.03);
    HullWhite1Factor_Model m("hw", curve, constant(0.05), constant(0.01));
    HullWhite1Factor_Model fresh("hw", curve, constant(0.05), constant(0.01));
    const TimeGridExt monthly = monthlyGrid(12);
    const TimeGridExt yearly(12.0, 12);
    std::vector<ext::shared_ptr<StochasticProcess>> procs;
    m.process_list(procs, 0, 0);
    fresh.process_list(procs, 0, 0);
    const std::vector<Real> z = draws(12, 3);
    MultiPathExt a(monthly, 1), b(monthly, 1);
    m.evolve_all(monthly, z, 1, a);
    m.set_timeGrid(yearly);
    m.evolve_all(monthly, z, 1, a);
    fresh.evolve_all(monthly, z, 1, b);
    EXPECT_EQ(a.paths[0], b.paths[0]);
}

TEST_F(Fixture, ModelPreparedOnOneGridStepsOnAnotherOfTheSameSizeAndEnds) {
    // {0, 1, 2.5, 3} shares size, ends and first step with {0, 1, 2, 3}: only
    // the point inside tells them apart, and the path must follow it
    auto curve = flatCurve(0.03);
    HullWhite1Factor_Model m("hw", curve, constant(0.05), constant(0.01));
    HullWhite1Factor_Model fresh("hw", curve, constant(0.05), constant(0.01));
    const TimeGridExt yearly = grid({0.0, 1.0, 2.0, 3.0});
    const TimeGridExt uneven = grid({0.0, 1.0, 2.5, 3.0});
    std::vector<ext::shared_ptr<StochasticProcess>> procs;
    m.process_list(procs, 0, 0);
    fresh.process_list(procs, 0, 0);
    const std::vector<Real> z = draws(3, 7);
    MultiPathExt a(uneven, 1), b(uneven, 1), c(yearly, 1);
    m.prepare_timeGrid(yearly);
    m.evolve_all(yearly, z, 1, c);
    m.evolve_all(uneven, z, 1, a);
    fresh.evolve_all(uneven, z, 1, b);
    EXPECT_EQ(a.paths[0], b.paths[0]);
    EXPECT_NE(a.paths[0][2], c.paths[0][2]);
}

TEST_F(Fixture, ScenarioStateIsThePathThenWhatTheCalculationsRead) {
    const TimeGridExt g = monthlyGrid(6);
    const Size n = g.size();
    std::vector<ext::shared_ptr<StochasticProcess>> procs;

    HullWhite1Factor_Model hw("hw", flatCurve(0.03), constant(0.05), constant(0.01));
    hw.process_list(procs, 0, 0);
    hw.set_array(g);
    MultiPathExt one(g, 1);
    hw.evolve_all(g, draws(n - 1, 5), 1, one);
    EXPECT_EQ(hw.state_rows(), 1u);
    Array state(n, -1.0);
    hw.write_state(state);
    EXPECT_EQ(state, one.paths[0]);
    // matching a one-row state is matching the path
    hw.accumulate_current_path_arr();
    hw.calculate_factor_aver_path_arr();
    Array path = one.paths[0];
    hw.momentmatching(path);
    hw.match_state(state);
    EXPECT_EQ(state, path);
    EXPECT_EQ(hw.current_path_arr(), path);

    G2Ext_Model g2("g2", flatCurve(0.03), 0.1, 0.01, 0.3, 0.008, -0.6);
    g2.process_list(procs, 0, 0);
    g2.set_array(g);
    MultiPathExt two(g, 1);
    g2.evolve_all(g, draws(2 * (n - 1), 5), 1, two);
    ASSERT_EQ(g2.state_rows(), 3u);
    Array rows(3 * n, -1.0);
    g2.write_state(rows);
    for (Size i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i], two.paths[0][i]) << i;
        EXPECT_EQ(rows[n + i], g2.x_path_arr()[i]) << i;
        EXPECT_EQ(rows[2 * n + i], g2.y_path_arr()[i]) << i;
    }
    EXPECT_EQ(g2.current_factor_arr(), rows);
    // one scenario is its own average: matched, the factors vanish and the rate is phi
    g2.accumulate_current_path_arr();
    g2.calculate_factor_aver_path_arr();
    g2.match_state(rows);
    for (Size i = 0; i < n; ++i) {
        EXPECT_EQ(g2.x_path_arr()[i], 0.0) << i;
        EXPECT_EQ(rows[i], g2.phi(g[i])) << i;
        EXPECT_EQ(g2.current_path_arr()[i], rows[i]) << i;
    }
    // a state of another layout is refused, not guessed
    Array rateOnly(n, 0.0);
    EXPECT_EQ(errorOf([&] { g2.match_state(rateOnly); }),
              "momentmatching: a state of " + std::to_string(n) +
                  " values, not three rows of the grid's " + std::to_string(n) + " - g2");
}
