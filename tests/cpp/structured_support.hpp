// A small Hull-White scenario archive for the structured-product tests, and
// the rows the reader returns as their oracle.
#ifndef esg_tests_cpp_structured_support_hpp
#define esg_tests_cpp_structured_support_hpp

#include "archive_fixture.hpp"
#include "support.hpp"
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/factories/esg_class_factory/evolverfactory.hpp>
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/structured/pathcalculatable.hpp>
#include <gtest/gtest.h>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <memory>

namespace structured_test {

    using namespace QuantLib;

    const Date today(15, March, 2024);
    const Size scenarios = 12;
    const Size steps = 12;  // monthly points, 13 in all

    inline TimeGridExt monthlyGrid() {
        return test_support::datedGrid(today, steps, Period(1, Months),
                                       ActualActual(ActualActual::ISDA));
    }

    /*! Items: "HW" (the short rate, row 0) and "DF" (its discount factor,
        row 1), generated once per test program into a scratch directory. */
    class Archive {
      public:
        static Archive& instance() {
            static Archive a;
            return a;
        }
        const ScenarioResultReader& reader() const { return *reader_; }
        const TimeGridExt& grid() const { return reader_->grid(); }
        //! row of asset a of scenario s, read through the reader's query
        std::vector<double> row(Size s, Size a) const { return reader_->multiPath(s)[a]; }

      private:
        Archive() {
            Settings::instance().evaluationDate() = today;
            auto hw = test_support::hullWhite(test_support::flatCurve(0.03, today), 0.1, 0.01, "HW");
            auto df = ext::make_shared<DiscountFactorCalc>("DF", hw);
            Matrix corr(1, 1, 1.0);
            file_ = dir_.file("hw.npz");
            auto rsg = RsgFactory::rsg(long(scenarios), long(steps), 11, 0, false, "pseudo",
                                       "mersennetwister", "invnormal");
            auto gen = EvolverFactory::scenario_generator2({hw}, {df}, corr, monthlyGrid(), rsg,
                                                           file_, false);
            gen->hashCode = "structured";
            gen->inputJson = "{}";
            QL_REQUIRE(gen->generate() == 0, "test archive not generated");
            reader_ = std::make_unique<ScenarioResultReader>(file_);
        }
        archive_test::ScratchDir dir_;
        std::string file_;
        std::unique_ptr<ScenarioResultReader> reader_;
    };

    //! Sets the evaluation date for each test and gives back the previous one afterwards.
    struct Fixture : ::testing::Test {
        test_support::EvaluationDateGuard evaluationDate{today};
        const Archive& archive() const { return Archive::instance(); }
    };

    //! A location over the test archive.
    inline LocationHelper archiveLocation(const Calendar& calendar = NullCalendar()) {
        const ScenarioResultReader& r = Archive::instance().reader();
        LocationHelper l;
        l.location_map = r.location_map();
        l.timeGrid = &r.grid();
        l.calendar = calendar;
        return l;
    }

    //! A condition that answers what it is told and counts how often it is asked.
    class ScriptedCondition : public ConditionMC {
      public:
        ScriptedCondition(std::string name, bool answer) : answer(answer), name_(std::move(name)) {}
        std::string name() const override { return name_; }
        bool check(const ScenarioPath&) const override {
            ++asked;
            return record(answer);
        }
        bool check(const Date&) const override {
            ++asked;
            return record(answer);
        }
        void setLocation(const LocationHelper&) const override { ++placed; }
        std::vector<std::string> index_names() const override { return items; }
        std::vector<std::string> model_names() const override { return {}; }

        bool answer;
        std::vector<std::string> items;
        mutable int asked = 0;
        mutable int placed = 0;

      private:
        std::string name_;
    };

    //! A payoff worth a fixed value on paths and at dates, which it can refuse to give.
    class ScriptedPayoff : public PayoffMC {
      public:
        ScriptedPayoff(std::string name, Real v) : v(v), name_(std::move(name)) {}
        std::string name() const override { return name_; }
        Real calc_payoff(const ScenarioPath&) const override {
            ++asked;
            QL_REQUIRE(!fails, name_ << " failed");
            return v;
        }
        Real calc_payoff(const Date&) const override {
            ++asked;
            QL_REQUIRE(!fails, name_ << " failed");
            return v;
        }
        void setLocation(const LocationHelper&) const override {}
        std::vector<std::string> index_names() const override { return items; }
        std::vector<std::string> model_names() const override { return {}; }

        Real v;
        bool fails = false;
        std::vector<std::string> items;
        mutable int asked = 0;

      private:
        std::string name_;
    };

}

#endif
