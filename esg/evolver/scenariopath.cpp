#include <esg/evolver/scenariopath.hpp>
#include <stdexcept>

namespace QuantLib {

    namespace {
        //! the date of grid point i; the null date on a grid without dates
        Date dateOf(const TimeGridExt& grid, Size i) {
            return grid.dates().empty() ? Date() : grid.dates()[i];
        }
    }

    LinearInterpolationHelper::LinearInterpolationHelper()
    : date(), time(0.0), dateIndex(0), lowerIndex(0), upperIndex(0), lowerWeight(0.0),
      upperWeight(0.0), reachedIndex(0) {}

    LinearInterpolationHelper::LinearInterpolationHelper(const Date& d, const TimeGridExt& grid,
                                                         const DayCounter& dayCounter)
    : date(d) {
        const Date& ref = grid.dates().at(0);
        time = dayCounter.yearFraction(ref, date);
        lowerIndex = grid.closestIndex(time, -1);
        upperIndex = grid.closestIndex(time, 1);
        if (lowerIndex == upperIndex) {
            lowerWeight = 1.0;
            upperWeight = 0.0;
        } else {
            const Time span = grid[upperIndex] - grid[lowerIndex];
            lowerWeight = (grid[upperIndex] - time) / span;
            upperWeight = (time - grid[lowerIndex]) / span;
        }
        dateIndex = grid.closestIndex_Date(date);
        reachedIndex = grid.dates()[upperIndex] == date ? upperIndex : lowerIndex;
    }

    ScenarioPath::ScenarioPath(Size scenarioIndex, Size assetNum,
                               std::vector<boost::shared_array<double>> paths,
                               const TimeGridExt& grid)
    : scenarioIndex(scenarioIndex), assetNum(assetNum), paths(std::move(paths)),
      current_underlyings(new double[assetNum]()), current_time(0.0), current_t_pos(0),
      current_date(), timeGrid(&grid) {}

    void ScenarioPath::set_current_underlyings(Size t_pos) const {
        current_time = (*timeGrid)[t_pos];
        current_t_pos = t_pos;
        current_date = dateOf(*timeGrid, t_pos);
        double* cur = current_underlyings.get();
        const boost::shared_array<double>* rows = paths.data();
        const Size n = assetNum;
        for (Size a = 0; a < n; ++a)
            cur[a] = rows[a].get()[t_pos];
    }

    void ScenarioPath::set_current_underlyings(Time t, int mode) const {
        if (mode != 0) {
            set_current_underlyings(timeGrid->closestIndex(t, mode));
            return;
        }
        const Size idx = timeGrid->closestIndex(t, -1);
        // check the bracket before anything changes: no extrapolation either way
        if (idx + 1 >= timeGrid->size())
            throw std::out_of_range("time " + std::to_string(t) +
                                    " has no upper grid point to interpolate with");
        if (t < (*timeGrid)[0])
            throw std::out_of_range("time " + std::to_string(t) +
                                    " has no lower grid point to interpolate with");
        const Time t0 = (*timeGrid)[idx], t1 = (*timeGrid)[idx + 1];
        // a time on the upper point has reached it: a window reads up to that point
        const Size at = t == t1 ? idx + 1 : idx;
        current_t_pos = at;
        current_time = t;
        current_date = t == (*timeGrid)[at] ? dateOf(*timeGrid, at) : Date();
        double* cur = current_underlyings.get();
        // a time on a point reads the point's values as stored: the weighted
        // sum would make NaN of an infinity, and may move a finite value by an ulp
        if (t == t0 || t == t1) {
            const Size on = t == t0 ? idx : idx + 1;
            for (Size a = 0; a < assetNum; ++a)
                cur[a] = paths[a][on];
            return;
        }
        for (Size a = 0; a < assetNum; ++a)
            cur[a] = (paths[a][idx + 1] * (t - t0) + paths[a][idx] * (t1 - t)) / (t1 - t0);
    }

    void ScenarioPath::set_current_underlyings_interp(const LinearInterpolationHelper& h) const {
        current_time = h.time;
        // a date on a grid point has observed that point
        current_t_pos = h.reachedIndex;
        current_date = h.date;
        // the helper's numbers in locals: the stores below cannot change them
        const Size lower = h.lowerIndex, upper = h.upperIndex;
        const Real lowerWeight = h.lowerWeight, upperWeight = h.upperWeight;
        double* cur = current_underlyings.get();
        const boost::shared_array<double>* rows = paths.data();
        const Size n = assetNum;
        for (Size a = 0; a < n; ++a) {
            const double* row = rows[a].get();
            cur[a] = weightedReading(lowerWeight, row[lower], upperWeight, row[upper]);
        }
    }

    void ScenarioPath::set_current_underlyings_interp(Size i1, Real w1, Size i2, Real w2) const {
        current_time = (*timeGrid)[i1];
        current_t_pos = i1;
        current_date = Date();
        double* cur = current_underlyings.get();
        const boost::shared_array<double>* rows = paths.data();
        const Size n = assetNum;
        for (Size a = 0; a < n; ++a) {
            const double* row = rows[a].get();
            cur[a] = weightedReading(w1, row[i1], w2, row[i2]);
        }
    }

}
