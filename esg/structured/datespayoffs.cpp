#include <esg/structured/datespayoffs.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <limits>
#include <sstream>

namespace QuantLib {

    namespace {
        DayCounter observationDayCounter() { return ActualActual(ActualActual::ISDA); }

        /*! A running minimum, maximum or sum with its count; a minimum or
            maximum changes only on a strictly better value, so a NaN never
            replaces the pick and is never replaced once picked. */
        class Accumulator {
          public:
            Accumulator(ObservationFold fold, Real start) : fold_(fold), r_(start) {}
            void add(Real v) {
                switch (fold_) {
                  case ObservationFold::Minimum:
                    if (v < r_)
                        r_ = v;
                    break;
                  case ObservationFold::Maximum:
                    if (v > r_)
                        r_ = v;
                    break;
                  case ObservationFold::Average:
                    r_ += v;
                    break;
                }
                ++n_;
            }
            Real result() const { return r_; }
            Size count() const { return n_; }

          private:
            ObservationFold fold_;
            Real r_;
            Size n_ = 0;
        };

        //! the start of a fold over no value: the identity of min, max or sum
        Real neutral(ObservationFold fold) {
            switch (fold) {
              case ObservationFold::Minimum:
                return std::numeric_limits<Real>::max();
              case ObservationFold::Maximum:
                return std::numeric_limits<Real>::lowest();
              default:
                return 0.0;
            }
        }

        const char* foldName(ObservationFold fold) {
            switch (fold) {
              case ObservationFold::Minimum:
                return "minimum";
              case ObservationFold::Maximum:
                return "maximum";
              default:
                return "average";
            }
        }

        Real pastFold(const PayoffMC& po, const std::vector<Date>& dates, ObservationFold fold) {
            Accumulator acc(fold, neutral(fold));
            for (const Date& d : dates)
                acc.add(po.calc_payoff(d));
            return acc.result();
        }

        /*! where a moment lies against the one the path is read at (its
            current point's date, or its time when it has no date): -1
            before it, 0 on it, 1 after it */
        int againstReading(const Date& d, Time t, const ScenarioPath& path) {
            if (path.current_date != Date())
                return d < path.current_date ? -1 : d == path.current_date ? 0 : 1;
            return t < path.current_time ? -1 : t == path.current_time ? 0 : 1;
        }

        int againstReading(const LinearInterpolationHelper& h, const ScenarioPath& path) {
            return againstReading(h.date, h.time, path);
        }

        //! the date of the path's current point, or its time when it has no date
        std::string momentOf(const ScenarioPath& path) {
            std::ostringstream out;
            if (path.current_date != Date())
                out << path.current_date;
            else
                out << "time " << path.current_time;
            return out.str();
        }

        //! the date form: each past observation on or before d, once
        Real foldUpTo(const PayoffMC& po, const std::vector<Date>& pastDates, const Date& d,
                      ObservationFold fold) {
            Accumulator acc(fold, neutral(fold));
            for (const Date& p : pastDates)
                if (p <= d)
                    acc.add(po.calc_payoff(p));
            QL_REQUIRE(acc.count() > 0, "no observation on or before " << d);
            return fold == ObservationFold::Average ? acc.result() / Real(acc.count())
                                                    : acc.result();
        }
    }

    // ---- list of dates ----

    DatesPayoffMC::DatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC, std::vector<Date> dates,
                                 ObservationFold fold)
    : UnaryPayoffMC(std::move(payoffMC)), fold_(fold), dates_(std::move(dates)) {
        QL_REQUIRE(!dates_.empty(), "dates is empty");
        const Date today = evaluationDate();
        const DayCounter dc = observationDayCounter();
        times_.reserve(dates_.size());
        for (const Date& d : dates_) {
            const Time t = dc.yearFraction(today, d);
            times_.push_back(t);
            if (d < today) {
                pastDates_.push_back(d);
            } else {
                futureDates_.push_back(d);
                futureTimes_.push_back(t);
            }
        }
        histValue_ = readPast([this](EvaluationHold& hold) { po_->holdPastReads(hold); },
                              [this] { return pastFold(*po_, pastDates_, fold_); });
    }

    std::string DatesPayoffMC::name() const {
        return po_->name() + "." + foldName(fold_) + "(dates)";
    }

    void DatesPayoffMC::setLocation(const LocationHelper& location) const {
        po_->setLocation(location);
        if (futureDates_.empty())
            return;
        const TimeGridExt& grid = location.grid();
        QL_REQUIRE(!grid.empty(), "the scenario grid is empty");
        const std::vector<Date>& gridDates = grid.dates();
        const DayCounter dc = observationDayCounter();
        // on a grid without dates the times stay as they are: holds placing
        // alike (key 0) only read them
        std::vector<Time> times(futureDates_.size());
        for (Size i = 0; i < futureDates_.size(); ++i) {
            QL_REQUIRE(gridDates.empty() || futureDates_[i] <= gridDates.back(),
                       "observation date " << futureDates_[i]
                                           << " is beyond the scenario grid's last date "
                                           << gridDates.back());
            // the path's times run from the grid's first date, which need not
            // be the evaluation date (an archive generated on another day)
            times[i] = gridDates.empty() ? futureTimes_[i]
                                         : dc.yearFraction(gridDates.front(), futureDates_[i]);
            QL_REQUIRE(times[i] <= grid.back(),
                       "observation date " << futureDates_[i]
                                           << " is beyond the scenario grid's last time "
                                           << grid.back());
        }
        // the times depend on the grid's first date alone: pricings at once
        // over grids starting on one date share them
        const auto place = [&] { std::copy(times.begin(), times.end(), futureTimes_.begin()); };
        if (location.hold != nullptr)
            location.hold->takeAlike(
                this, gridDates.empty() ? 0 : Size(gridDates.front().serialNumber()), place,
                [this] { return "payoff " + name(); });
        else
            place();
    }

    Real DatesPayoffMC::calc_payoff(const ScenarioPath& path) const {
        Accumulator acc(fold_, histValue_);
        if (!futureTimes_.empty()) {
            ScenarioPathPointGuard guard(path);
            for (Time t : futureTimes_) {
                path.set_current_underlyings(t, 0);
                acc.add(po_->calc_payoff(path));
            }
        }
        return record(fold_ == ObservationFold::Average ? acc.result() / Real(dates_.size())
                                                        : acc.result());
    }

    Real DatesPayoffMC::calc_payoff(const Date& date) const {
        return record(foldUpTo(*po_, pastDates_, date, fold_));
    }

    MinimumDatesPayoffMC::MinimumDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                               std::vector<Date> dates)
    : DatesPayoffMC(std::move(payoffMC), std::move(dates), ObservationFold::Minimum) {}

    MaximumDatesPayoffMC::MaximumDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                               std::vector<Date> dates)
    : DatesPayoffMC(std::move(payoffMC), std::move(dates), ObservationFold::Maximum) {}

    AverageDatesPayoffMC::AverageDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                               std::vector<Date> dates)
    : DatesPayoffMC(std::move(payoffMC), std::move(dates), ObservationFold::Average) {}

    // ---- window of days ----

    BetweenDatesPayoffMC::BetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                               const Date& startDate, const Date& endDate,
                                               const Period& tenor, ObservationFold fold,
                                               Real histValue)
    : UnaryPayoffMC(std::move(payoffMC)), fold_(fold), startDate_(startDate), endDate_(endDate),
      tenor_(tenor), isExpired_(endDate < evaluationDate()), givenHistValue_(histValue),
      histValue_(histValue) {
        QL_REQUIRE(startDate_ < endDate_, "startDate(" << startDate_
                                                       << ") must be strictly earlier than endDate("
                                                       << endDate_ << ")");
        requireNotNaN(histValue_, "historical value");
    }

    std::string BetweenDatesPayoffMC::name() const {
        return po_->name() + "." + foldName(fold_) + "(start, end)";
    }

    void BetweenDatesPayoffMC::setLocation(const LocationHelper& location) const {
        holdAlone(location);
        po_->setLocation(location);
        const Date today = evaluationDate();
        std::vector<Date> pastDates;
        // the days only grow, so the first day not in the past ends the list
        for (Date d = startDate_; d <= endDate_ && d < today;
             d = location.calendar.advance(d, tenor_, Following, false))
            pastDates.push_back(d);
        const DayCounter dc = observationDayCounter();
        // fails (std::out_of_range) on a grid without dates
        LinearInterpolationHelper endHelper(endDate_, location.grid(), dc);
        const std::vector<Date>& gridDates = location.grid().dates();
        // a window running past the grid would be cut short silently
        QL_REQUIRE(endDate_ <= gridDates.back(), "endDate " << endDate_
                                                     << " is beyond the scenario grid's last date "
                                                     << gridDates.back());
        // the paths start on the grid's first date: an earlier start observes
        // the paths from there, once
        const Date first = std::max(startDate_, gridDates.front());
        const bool observesPaths = !isExpired_ && endDate_ >= first;
        LinearInterpolationHelper startHelper(first, location.grid(), dc);
        // the grid dates strictly between the two ends
        const Size insideBegin =
            std::upper_bound(gridDates.begin(), gridDates.end(), first) - gridDates.begin();
        const Size insideEnd = std::max<Size>(
            insideBegin,
            std::lower_bound(gridDates.begin(), gridDates.end(), endDate_) - gridDates.begin());
        // read at every placing, so that a corrected fixing counts
        const Real histValue = hasGivenHistValue() ? givenHistValue_
                                                   : pastFold(*po_, pastDates, fold_);
        // stored once all is known: a failed placing leaves no window half placed
        pastDates_.swap(pastDates);
        startHelper_ = startHelper;
        endHelper_ = endHelper;
        observesPaths_ = observesPaths;
        endObserved_ = endDate_ > first;
        insideBegin_ = insideBegin;
        insideEnd_ = insideEnd;
        histValue_ = histValue;
    }

    void BetweenDatesPayoffMC::holdPastReads(EvaluationHold& hold) const {
        holdAlone(hold);
        UnaryPayoffMC::holdPastReads(hold);
    }

    Size BetweenDatesPayoffMC::insideReached(const ScenarioPath& path) const {
        // the path's current index is found by time, which on a grid of times
        // may stand a point off the dates: it is only where the search starts
        const std::vector<Date>& dates = path.timeGrid->dates();
        const TimeGridExt& grid = *path.timeGrid;
        Size end = std::min(std::max(path.current_t_pos + 1, insideBegin_), insideEnd_);
        while (end < insideEnd_ && againstReading(dates[end], grid[end], path) <= 0)
            ++end;
        while (end > insideBegin_ && againstReading(dates[end - 1], grid[end - 1], path) > 0)
            --end;
        return end;
    }

    bool BetweenDatesPayoffMC::hasGivenHistValue() const {
        return givenHistValue_ != Null<Real>();
    }

    Real BetweenDatesPayoffMC::calc_payoff(const ScenarioPath& path) const {
        Accumulator acc(fold_, histValue_);
        if (observesPaths_ && againstReading(startHelper_, path) <= 0) {
            // what the window has observed by the moment it is read at: its
            // start, the grid points inside it up to that moment, and its
            // end once reached; inside it and between those, the moment's
            // own value is the last observation
            const Size insideEnd = insideReached(path);
            const bool ended = againstReading(endHelper_, path) <= 0;
            const bool readOnLast =
                insideEnd > insideBegin_
                    ? againstReading(path.timeGrid->dates()[insideEnd - 1],
                                     (*path.timeGrid)[insideEnd - 1], path) == 0
                    : againstReading(startHelper_, path) == 0;
            ScenarioPathPointGuard guard(path);
            path.set_current_underlyings_interp(startHelper_);
            acc.add(po_->calc_payoff(path));
            for (Size i = insideBegin_; i < insideEnd; ++i) {
                path.set_current_underlyings(i);
                acc.add(po_->calc_payoff(path));
            }
            if (ended && endObserved_) {
                path.set_current_underlyings_interp(endHelper_);
                acc.add(po_->calc_payoff(path));
            } else if (!ended && !readOnLast) {
                guard.restore();
                acc.add(po_->calc_payoff(path));
            }
        }
        // an average divides by the days it counts: a historical sum given
        // for a window with no past day and nothing visited has none
        const Size observed = pastDates_.size() + acc.count();
        QL_REQUIRE(observed > 0 || (hasGivenHistValue() && fold_ != ObservationFold::Average),
                   name() << " has no observation on or before " << momentOf(path)
                          << ": its window starts " << startDate_);
        return record(fold_ == ObservationFold::Average ? acc.result() / Real(observed)
                                                        : acc.result());
    }

    Real BetweenDatesPayoffMC::calc_payoff(const Date& date) const {
        return record(foldUpTo(*po_, pastDates_, date, fold_));
    }

    MinimumBetweenDatesPayoffMC::MinimumBetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                                             const Date& startDate,
                                                             const Date& endDate,
                                                             Real hist_minimum)
    : BetweenDatesPayoffMC(std::move(payoffMC), startDate, endDate, Period(1, Days),
                           ObservationFold::Minimum, hist_minimum) {}

    MaximumBetweenDatesPayoffMC::MaximumBetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                                             const Date& startDate,
                                                             const Date& endDate,
                                                             Real hist_maximum)
    : BetweenDatesPayoffMC(std::move(payoffMC), startDate, endDate, Period(1, Days),
                           ObservationFold::Maximum, hist_maximum) {}

    AverageBetweenDatesPayoffMC::AverageBetweenDatesPayoffMC(ext::shared_ptr<PayoffMC> payoffMC,
                                                             const Date& startDate,
                                                             const Date& endDate, Real hist_sum)
    : BetweenDatesPayoffMC(std::move(payoffMC), startDate, endDate, Period(1, Days),
                           ObservationFold::Average, hist_sum) {}

}
