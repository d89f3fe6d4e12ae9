// The base of payoffs and conditions evaluated on scenario paths, and the
// scenario layout they are placed on.
#ifndef esg_structured_pathcalculatable_hpp
#define esg_structured_pathcalculatable_hpp

#include <esg/evolver/scenariopath.hpp>
#include <esg/structured/evaluationhold.hpp>
#include <esg/structured/pricingresults.hpp>
#include <esg/structured/variabledictionary.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <map>
#include <string>
#include <vector>

namespace QuantLib {

    class ScenarioResultReader;

    /*! The scenario layout an object is placed on: the row of every
        scenario item (lower-cased name), the grid of the paths (not owned:
        it must outlive the placed objects' evaluations), the calendar by
        which windows of dates step, the global expression dictionary, and
        the hold of the evaluation placing (not owned; none for a caller that
        keeps the objects to itself), which the objects that keep something
        of an evaluation take. */
    struct LocationHelper {
        std::map<std::string, Size> location_map;
        const TimeGridExt* timeGrid = nullptr;
        Calendar calendar = NullCalendar();
        MathExpressionGlobalDictionary globalDictionary;
        EvaluationHold* hold = nullptr;

        //! the keys of location_map, in order
        std::vector<std::string> keys() const;
        //! the grid; fails when the location has none
        const TimeGridExt& grid() const;
    };

    //! QuantLib's evaluation date (today's date when none is set)
    Date evaluationDate();

    /*! Something evaluated on scenario paths: placed on a layout first
        (setLocation, called again for every other layout), then asked on
        paths whose current point the caller has set. */
    class PathCalculatableMC : public IPricingResults {
      public:
        virtual void setLocation(const LocationHelper& location) const = 0;
        //! the scenario items the object reads
        virtual std::vector<std::string> index_names() const = 0;
        //! the models the object reads
        virtual std::vector<std::string> model_names() const = 0;
        /*! takes under `hold` what the object's date forms read that a
            placing rewrites (a window lists its past days again at every
            placing), and the same of its parts, for an evaluation at past
            dates outside a pricing (readPast); by default nothing. Objects
            placed alike (index payoffs, date lists) are not taken: their
            date forms read nothing their placing writes. */
        virtual void holdPastReads(EvaluationHold& hold) const;

        /*! scenario scenCount of the archive, after placing this object on
            the archive's layout (an empty global dictionary) under `hold`,
            which must be kept while the path is evaluated (none: the caller
            keeps the object to itself). The path refers to the reader's grid:
            the reader must outlive it. */
        ScenarioPath get_scenarioPath(Size scenCount, const ScenarioResultReader& scenRes,
                                      const Calendar& calendar,
                                      EvaluationHold* hold = nullptr) const;

      protected:
        /*! the path of get_scenarioPath, with its current point set at the
            date (not before the evaluation date: "date must be later than
            evaluationDate"; not past the grid's last date: the reader's
            "date must be smaller than or equal to scenario maxDate(<d>)"),
            grid index (std::out_of_range beyond the grid) or time (linear
            interpolation; std::out_of_range beyond the grid) */
        ScenarioPath pathAt(Size scenCount, const Date& date, const ScenarioResultReader& scenRes,
                            const Calendar& calendar, EvaluationHold& hold) const;
        ScenarioPath pathAt(Size scenCount, Size t_pos, const ScenarioResultReader& scenRes,
                            const Calendar& calendar, EvaluationHold& hold) const;
        ScenarioPath pathAt(Size scenCount, Time t, const ScenarioResultReader& scenRes,
                            const Calendar& calendar, EvaluationHold& hold) const;
    };

    /*! A real-valued quantity of one scenario at one moment: on a path (the
        path's current point) or at a past date (from historical fixings).
        Evaluations record their result in `value` unless a class says
        otherwise. */
    class PayoffMC : public PathCalculatableMC {
      public:
        virtual std::string name() const = 0;
        virtual Real calc_payoff(const ScenarioPath& path) const = 0;
        virtual Real calc_payoff(const Date& date) const = 0;

        /*! What calc_payoff(path) reads, when that is plain: `constant`, the
            same number (`value`) on every path, or `item`, the current value
            of the scenario item at `row` of the layout the payoff was placed
            on. Anything else is `general`: only calc_payoff tells. A pricing
            reads the plain payoffs straight from the scenario values. */
        struct PathReading {
            enum Kind { general, constant, item };
            Kind kind = general;
            Real value = 0.0;
            Size row = 0;
        };
        virtual PathReading pathReading() const { return {}; }

        //! \name One-shot evaluation on a stored scenario
        //@{
        Real calculate_path(Size scenCount, const Date& date, const ScenarioResultReader& scenRes,
                            const Calendar& calendar = NullCalendar()) const;
        Real calculate_path(Size scenCount, Size t_pos, const ScenarioResultReader& scenRes,
                            const Calendar& calendar = NullCalendar()) const;
        Real calculate_path(Size scenCount, Time t, const ScenarioResultReader& scenRes,
                            const Calendar& calendar = NullCalendar()) const;
        //@}

      protected:
        Real record(Real v) const {
            value = v;
            return v;
        }
        //! takes the payoff alone under the location's hold, if any
        void holdAlone(const LocationHelper& location) const;
        //! takes the payoff alone under `hold`
        void holdAlone(EvaluationHold& hold) const;
    };

    /*! A yes-or-no question about one scenario at one moment. Every check
        records its answer as lastResult (false before the first check);
        get_result_value reports it as 1.0 or 0.0. */
    class ConditionMC : public PathCalculatableMC {
      public:
        virtual std::string name() const = 0;
        virtual bool check(const ScenarioPath& path) const = 0;
        virtual bool check(const Date& date) const = 0;
        //! the last answer, whatever the name
        virtual bool get_result_bool(const std::string& name) const;
        bool get_result_bool() const { return get_result_bool("default"); }

        using IPricingResults::get_result_value;
        Real get_result_value(const ResultRequest& request) const override;

        //! \name One-shot check on a stored scenario (the forms of PayoffMC::calculate_path)
        //@{
        bool check_path(Size scenCount, const Date& date, const ScenarioResultReader& scenRes,
                        const Calendar& calendar = NullCalendar()) const;
        bool check_path(Size scenCount, Size t_pos, const ScenarioResultReader& scenRes,
                        const Calendar& calendar = NullCalendar()) const;
        bool check_path(Size scenCount, Time t, const ScenarioResultReader& scenRes,
                        const Calendar& calendar = NullCalendar()) const;
        //@}

        mutable bool lastResult = false;

      protected:
        bool record(bool b) const {
            lastResult = b;
            return b;
        }
        //! takes the condition alone under the location's hold, if any
        void holdAlone(const LocationHelper& location) const;
    };

    /*! What `read` returns, run as an evaluation at past dates outside a
        pricing (a coupon's accrued amount, a constructor reading past
        values): QuantLib's stored fixings held for reading and what `take`
        takes under the hold (the holdPastReads of the objects `read`
        reads), waiting for the pricings that hold them as
        EvaluationHold::setUp does, and kept until `read` has returned. When
        nothing holds them it takes no wait. */
    template <class Take, class Read>
    auto readPast(Take take, Read read) -> decltype(read()) {
        EvaluationHold hold;
        hold.setUpPricing([&] { take(hold); });
        return read();
    }

    //! the two lists joined, sorted and without repeated names
    std::vector<std::string> sortedUnion(std::vector<std::string> a,
                                         const std::vector<std::string>& b);

    /*! Puts the path's current point (time, index, date and values) back when it
        goes out of scope. Saves it in the path's own buffer of its nesting
        level (ScenarioPath::savedPoints), so that a reader shared by
        evaluations at once keeps nothing of a path; allocates nothing once
        the path has met the level. */
    class ScenarioPathPointGuard {
      public:
        explicit ScenarioPathPointGuard(const ScenarioPath& path);
        ~ScenarioPathPointGuard();
        ScenarioPathPointGuard(const ScenarioPathPointGuard&) = delete;
        ScenarioPathPointGuard& operator=(const ScenarioPathPointGuard&) = delete;
        //! puts the point back now; it is put back again at the end of the scope
        void restore() const;

      private:
        const ScenarioPath& path_;
        Size level_;
        Time time_;
        Size tPos_;
        Date date_;
    };

}

#endif
