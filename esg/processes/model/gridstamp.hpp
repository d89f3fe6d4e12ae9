// Remembers which grid a model's step coefficients were built for.
#ifndef esg_processes_model_gridstamp_hpp
#define esg_processes_model_gridstamp_hpp

#include <esg/time/timegridext.hpp>
#include <algorithm>
#include <vector>

namespace QuantLib {

    //! The times of the grid the coefficients belong to.
    /*! Every time, not a digest: two grids with the same ends and size but
        other points in between need other step coefficients, and a model
        shared by two generators must notice that it was last prepared for the
        other one's grid. A model checks its stamp before every path, so the
        grid it was built on (the same times at the same place, ends and first
        step unchanged) is recognised without reading it again; any other grid
        is compared time by time. An empty stamp fits no grid. */
    class GridStamp {
      public:
        void record(const TimeGridExt& grid) {
            times_.assign(grid.begin(), grid.end());
            where_ = grid.empty() ? nullptr : &*grid.begin();
            recorded_ = true;
        }
        //! forgets the grid (the coefficients were invalidated)
        void clear() {
            times_.clear();
            where_ = nullptr;
            recorded_ = false;
        }
        bool fits(const TimeGridExt& grid) const {
            if (!recorded_ || times_.size() != grid.size())
                return false;
            if (grid.empty())
                return true;
            const bool sameDigest = grid.front() == times_.front() &&
                                    grid.back() == times_.back() &&
                                    (grid.size() < 2 || grid.dt(0) == times_[1] - times_[0]);
            if (&*grid.begin() == where_ && sameDigest)
                return true;
            return std::equal(times_.begin(), times_.end(), grid.begin());
        }

      private:
        std::vector<Time> times_;
        const Time* where_ = nullptr;
        bool recorded_ = false;
    };

}

#endif
