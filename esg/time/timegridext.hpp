// A QuantLib TimeGrid that also knows the calendar date of each of its points.
#ifndef esg_time_timegridext_hpp
#define esg_time_timegridext_hpp

#include <ql/timegrid.hpp>
#include <ql/time/date.hpp>
#include <ql/errors.hpp>
#include <ql/math/comparison.hpp>
#include <iterator>
#include <vector>

namespace QuantLib {

    /*! QuantLib's TimeGrid cannot take another member (its layout is compiled
        into the QuantLib library and its Python module), so the dates live in
        this subclass. A TimeGridExt is still a TimeGrid for every QuantLib
        facility; code that needs the dates or the directional lookup takes a
        TimeGridExt.

        Invariant: a grid either has no dates, or exactly one date per grid
        time, position for position, in non-decreasing order. The dated
        constructor refuses input for which QuantLib's sorting and thinning of
        the times would break that pairing.
    */
    class TimeGridExt : public TimeGrid {
      public:
        TimeGridExt() = default;
        //! regularly spaced grid without dates
        TimeGridExt(Time end, Size steps) : TimeGrid(end, steps) {}
        /*! a plain QuantLib grid, as a grid without dates. Explicit: a
            TimeGridExt passed on as a TimeGrid& must not silently come back
            as a copy without its dates. */
        explicit TimeGridExt(const TimeGrid& grid) : TimeGrid(grid) {}
        //! grid on the given mandatory times, without dates
        template <class Iterator>
        TimeGridExt(Iterator begin, Iterator end) : TimeGrid(begin, end) {}
        //! grid on the given mandatory times, with regular inner points, without dates
        template <class Iterator>
        TimeGridExt(Iterator begin, Iterator end, Size steps) : TimeGrid(begin, end, steps) {}
        /*! grid on the given times, with one date per grid point.

            With an empty date vector this is QuantLib's grid on mandatory
            times (sorted, thinned, 0 put in front) and has no dates. With
            dates, the times must be non-negative, strictly increasing and
            pairwise apart by more than QuantLib's closeness tolerance, and
            there must be one date per grid point (0 included when it is put
            in front); the dates must not decrease.
        */
        template <class Iterator>
        TimeGridExt(Iterator begin, Iterator end, const std::vector<Date>& dates)
        : TimeGrid(checkedBegin(begin, end, dates), end), dates_(dates) {}

        /*! QuantLib's nearest grid point; these hide TimeGrid's lookups,
            which answer a NaN time with the first point: here it fails
            "<what> must not be NaN" (what is "t"). */
        Size closestIndex(Time t) const;
        Time closestTime(Time t) const;
        /*! index of the grid point nearest to t on the side asked for:
            direction 1 gives the first point at or after t, -1 the last point
            strictly before t, any other value the nearest point (a tie goes to
            the earlier one). Outside the grid the first or last index. A NaN
            time fails as above. */
        Size closestIndex(Time t, int direction) const;
        /*! index of the grid point whose date is nearest to d (a tie goes to
            the earlier point); 0 for a grid without dates. */
        Size closestIndex_Date(const Date& d) const;
        const std::vector<Date>& dates() const { return dates_; }

      protected:
        std::vector<Date> dates_;

      private:
        template <class Iterator>
        static Iterator checkedBegin(Iterator begin, Iterator end,
                                     const std::vector<Date>& dates) {
            if (dates.empty() || begin == end)
                return begin;
            Size n = 0;
            Time first = *begin, prev = 0.0;
            for (Iterator it = begin; it != end; ++it, ++n) {
                Time t = *it;
                QL_REQUIRE(t >= 0.0, "negative times not allowed");
                if (n > 0)
                    QL_REQUIRE(t > prev && !close_enough(t, prev),
                               "times must be strictly increasing (time " << t
                               << " at position " << n << " follows " << prev << ")");
                prev = t;
            }
            Size points = n + (first > 0.0 ? 1 : 0);
            QL_REQUIRE(points == dates.size(),
                       "one date per grid point required: " << points
                       << " grid points, " << dates.size() << " dates");
            for (Size i = 1; i < dates.size(); ++i)
                QL_REQUIRE(dates[i] >= dates[i - 1],
                           "dates must not decrease (" << dates[i] << " at position "
                           << i << " follows " << dates[i - 1] << ")");
            return begin;
        }
    };

}

#endif
