// Minimum, maximum and average of a payoff observed on a list of dates or on
// every business day of a window.
#ifndef esg_structured_datespayoffs_hpp
#define esg_structured_datespayoffs_hpp

#include <esg/structured/payoffs.hpp>
#include <ql/time/period.hpp>

namespace QuantLib {

    //! how observed values are folded into one
    enum class ObservationFold { Minimum, Maximum, Average };

    /*! Observation dates before the evaluation date are past: the inner
        payoff's date form answers for them (historical fixings), folded once.
        Dates from the evaluation date on are visited on each path; the path's
        current point is put back afterwards (also when a visit fails). The
        average divides by the number of all dates.

        The date form (asked for a past date d) folds the past observations on
        or before d, each once; with none it fails "no observation on or
        before <d>". */
    class DatesPayoffMC : public UnaryPayoffMC {
      public:
        /*! fails "payoffMC is null", then "dates is empty"; the past dates'
            values are asked at construction */
        DatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, std::vector<Date> dates,
                      ObservationFold fold);
        std::string name() const override;
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
        /*! places the inner payoff; a future date beyond the grid's last
            date (or, as the path is visited, time) fails naming the date */
        void setLocation(const LocationHelper& location) const override;

      protected:
        ObservationFold fold_;
        std::vector<Date> dates_;
        std::vector<Date> pastDates_;
        //! year fractions (Actual/Actual ISDA) from the evaluation date at construction
        std::vector<Time> times_;
        /*! the dates on or after the evaluation date, and their times in list
            order: from the evaluation date until placed, then from the first
            date of the grid the object is placed on (the paths' clock) */
        std::vector<Date> futureDates_;
        mutable std::vector<Time> futureTimes_;
        //! minimum, maximum or sum over the past dates
        Real histValue_;
    };

    class MinimumDatesPayoffMC : public DatesPayoffMC {
      public:
        MinimumDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, std::vector<Date> dates);
    };

    class MaximumDatesPayoffMC : public DatesPayoffMC {
      public:
        MaximumDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, std::vector<Date> dates);
    };

    class AverageDatesPayoffMC : public DatesPayoffMC {
      public:
        AverageDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, std::vector<Date> dates);
    };

    /*! The days from a start date to an end date, stepped by the tenor on
        the location's calendar (Following); the days before the evaluation
        date are past and are listed again at every placing.

        On the paths the window observes its start, every grid date strictly
        between its start and its end, and its end, each at its own date
        (interpolated between grid points); a start before the grid's first
        date observes the paths from that date, once. Read at a moment (the
        path's current date, or its time when it has no date), it keeps the
        observations dated on or before that moment; read inside the window
        at a moment that is none of them, the path's value there is its last
        observation. Read before its start it has observed nothing of the
        path. A reading visits only its observations. Nothing is observed on
        the paths when the window had ended at construction. The average
        divides by the number of past days plus the number of observations
        on the path.

        The historical value is the caller's, kept as given, or (given as
        Null<Real>()) is worked out from the past days' fixings at every
        placing, so that a fixing corrected since counts. Placing fails
        "endDate <d> is beyond the scenario grid's last date <d>" for a window
        that runs past the grid.

        On a path that has observed nothing of the window (read before its
        start, no past day, no historical value given) the path form fails
        "<name> has no observation on or before <date>: its window starts
        <start>" (the path's time in place of a date it does not have); an
        average fails so with a historical value given too, as it has no
        day to divide by. */
    class BetweenDatesPayoffMC : public UnaryPayoffMC {
      public:
        /*! fails "payoffMC is null", then "startDate(<start>) must be
            strictly earlier than endDate(<end>)", then "historical value
            must not be NaN" */
        BetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, const Date& startDate,
                             const Date& endDate, const Period& tenor, ObservationFold fold,
                             Real histValue);
        std::string name() const override;
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        //! the window itself, alone: its date form reads the past days its placing lists
        void holdPastReads(EvaluationHold& hold) const override;

      protected:
        ObservationFold fold_;
        Date startDate_, endDate_;
        Period tenor_;
        bool isExpired_;
        mutable std::vector<Date> pastDates_;
        //! the first and the last observation on the paths
        mutable LinearInterpolationHelper startHelper_, endHelper_;
        //! whether the paths are observed at all, and the end apart from the start
        mutable bool observesPaths_ = false, endObserved_ = false;
        //! the grid points strictly inside the window: [insideBegin_, insideEnd_)
        mutable Size insideBegin_ = 0, insideEnd_ = 0;
        //! the caller's historical value, Null<Real>() when none was given
        Real givenHistValue_;
        //! the one in use: the caller's, or worked out by the last placing
        mutable Real histValue_;

      private:
        bool hasGivenHistValue() const;
        /*! the end of the grid points inside the window dated on or before
            the moment the path is read at (by time on a path without a date) */
        Size insideReached(const ScenarioPath& path) const;
    };

    class MinimumBetweenDatesPayoffMC : public BetweenDatesPayoffMC {
      public:
        MinimumBetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, const Date& startDate,
                                    const Date& endDate, Real hist_minimum = Null<Real>());
    };

    class MaximumBetweenDatesPayoffMC : public BetweenDatesPayoffMC {
      public:
        MaximumBetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, const Date& startDate,
                                    const Date& endDate, Real hist_maximum = Null<Real>());
    };

    class AverageBetweenDatesPayoffMC : public BetweenDatesPayoffMC {
      public:
        AverageBetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, const Date& startDate,
                                    const Date& endDate, Real hist_sum = Null<Real>());
    };

}

#endif
