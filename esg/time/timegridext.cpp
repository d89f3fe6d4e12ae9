/*
 * Puts NaN checks in front of TimeGrid's nearest-point lookups. It also implements the directional
 * and date lookups by binary search: over the sorted times for closestIndex(t, direction), and
 * over the dates' serial numbers for closestIndex_Date.
 */
#include <esg/time/timegridext.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <algorithm>

namespace QuantLib {

    Size TimeGridExt::closestIndex(Time t) const {
        return TimeGrid::closestIndex(requireNotNaN(t, "t"));
    }

    Time TimeGridExt::closestTime(Time t) const {
        return TimeGrid::closestTime(requireNotNaN(t, "t"));
    }

    Size TimeGridExt::closestIndex(Time t, int direction) const {
        requireNotNaN(t, "t");
        if (empty())
            return 0;
        // it is the first time at or after t; a t at or below the first point returns 0 for every
        // direction.
        const_iterator it = std::lower_bound(begin(), end(), t);
        if (it == begin())
            return 0;
        if (it == end())
            return size() - 1;
        Size i = static_cast<Size>(it - begin());
        if (direction == 1)
            return i;
        if (direction == -1)
            return i - 1;
        // Ties go to the lower index: on times 0, 1, 2, t = 1.5 is 0.5 from both neighbours and
        // gives 1.
        const Time above = (*this)[i] - t, below = t - (*this)[i - 1];
        return above < below ? i : i - 1;
    }

    Size TimeGridExt::closestIndex_Date(const Date& d) const {
        // the null date lies before every date (and has no serial number
        // with intraday dates)
        if (dates_.empty() || d == Date())
            return 0;
        auto it = std::lower_bound(dates_.begin(), dates_.end(), d,
                                   [](const Date& a, const Date& b) {
                                       return a.serialNumber() < b.serialNumber();
                                   });
        if (it == dates_.begin())
            return 0;
        if (it == dates_.end())
            return size() - 1;
        Size i = static_cast<Size>(it - dates_.begin());
        const Date::serial_type above = it->serialNumber() - d.serialNumber();
        const Date::serial_type below = d.serialNumber() - dates_[i - 1].serialNumber();
        return above < below ? i : i - 1;
    }

}
