// One simulated scenario as its consumers read it: every asset's path on the
// grid, and a current point set by grid index, time or date.
#ifndef esg_evolver_scenariopath_hpp
#define esg_evolver_scenariopath_hpp

#include <esg/time/timegridext.hpp>
#include <ql/time/date.hpp>
#include <ql/time/daycounter.hpp>
#include <boost/shared_array.hpp>
#include <vector>

namespace QuantLib {

    //! A date's bracketing grid points and linear weights, computed once.
    struct LinearInterpolationHelper {
        LinearInterpolationHelper();
        //! `grid` must have dates: std::out_of_range otherwise
        LinearInterpolationHelper(const Date& date, const TimeGridExt& grid,
                                  const DayCounter& dayCounter);
        Date date;
        Time time;
        Size dateIndex;
        Size lowerIndex;
        Size upperIndex;
        Real lowerWeight;
        Real upperWeight;
        /*! the last grid point the date has reached: the point dated on the
            date (its time may differ from the date's, as at the end of a grid
            of whole years), else lowerIndex */
        Size reachedIndex;
    };

    /*! A reading between a lower and an upper point, each value taken with
        its weight. A weight of 0 takes no part: a reading on a point is its
        stored value as it is, an infinity too, where 0 times an infinity
        would make it NaN. */
    inline double weightedReading(Real lowerWeight, double lower, Real upperWeight,
                                  double upper) {
        if (upperWeight == 0.0)
            return lowerWeight * lower;
        if (lowerWeight == 0.0)
            return upperWeight * upper;
        return lowerWeight * lower + upperWeight * upper;
    }

    /*! The paths of every asset of one scenario (process models first, then
        calculations) and a current point. Copies share the path arrays and the
        current point: setting it on one copy is seen by all. The grid is the
        producer's and must outlive the path.

        The set operations are the Monte Carlo hot path: they allocate nothing
        and do not bounds-check grid indices (callers take them from the same
        grid); the time form with mode 0 checks its bracket and changes
        nothing when it fails.
    */
    class ScenarioPath {
      public:
        ScenarioPath(Size scenarioIndex, Size assetNum,
                     std::vector<boost::shared_array<double>> paths, const TimeGridExt& grid);

        void set_current_underlyings(Size t_pos) const;
        /*! mode 0 interpolates linearly between the bracketing points (the
            stored time is t, the index the lower point's, or the upper
            point's when t is on it; a time on a point reads its stored
            values as they are); a time before the first point or past
            the last has no bracket and fails (std::out_of_range), changing
            nothing. Any other mode snaps to closestIndex(t, mode) */
        void set_current_underlyings(Time t, int mode) const;
        /*! the helper's date; a grid date stores its point's index
            (reachedIndex), a date between points the lower point's */
        void set_current_underlyings_interp(const LinearInterpolationHelper& h) const;
        void set_current_underlyings_interp(Size i1, Real w1, Size i2, Real w2) const;

        Size scenarioIndex;
        Size assetNum;
        std::vector<boost::shared_array<double>> paths;
        //! current value of every asset (zero until a point is set)
        boost::shared_array<double> current_underlyings;
        mutable Time current_time;
        /*! the last grid point at or before the current point: what has been
            observed by then (a window payoff reads up to it) */
        mutable Size current_t_pos;
        //! date of the current point; the null date when it has none (a time between points)
        mutable Date current_date;
        const TimeGridExt* timeGrid;
        /*! points saved by the readers that move the current point and put
            it back, one buffer per nesting level (the first savedDepth in
            use): kept with the path, so that a reader shared by evaluations
            at once keeps nothing of any path */
        mutable std::vector<std::vector<double>> savedPoints;
        mutable Size savedDepth = 0;
    };

}

#endif
