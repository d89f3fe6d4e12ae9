// Remembers which grid a model's step coefficients were built for.
#ifndef esg_processes_model_gridstamp_hpp
#define esg_processes_model_gridstamp_hpp

#include <esg/time/timegridext.hpp>

namespace QuantLib {

    //! Size, both ends and the first step of the grid the coefficients belong to.
    /*! Enough to notice that a model shared by two generators was last
        prepared for the other one's grid; an empty stamp fits no grid. */
    class GridStamp {
      public:
        void record(const TimeGridExt& grid) {
            size_ = grid.size();
            start_ = size_ > 0 ? grid.front() : 0.0;
            end_ = size_ > 0 ? grid.back() : 0.0;
            step_ = size_ > 1 ? grid.dt(0) : 0.0;
        }
        //! forgets the grid (the coefficients were invalidated)
        void clear() { size_ = 0; }
        bool fits(const TimeGridExt& grid) const {
            const Size n = grid.size();
            return size_ != 0 && size_ == n && grid.front() == start_ && grid.back() == end_ &&
                   (n < 2 || grid.dt(0) == step_);
        }

      private:
        Size size_ = 0;
        Time start_ = 0.0, end_ = 0.0, step_ = 0.0;
    };

}

#endif
