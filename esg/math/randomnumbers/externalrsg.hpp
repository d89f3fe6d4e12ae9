// A random sequence source that replays numbers supplied by the caller.
#ifndef esg_math_randomnumbers_externalrsg_hpp
#define esg_math_randomnumbers_externalrsg_hpp

#include <esg/math/randomnumbers/irsgwrapper.hpp>

namespace QuantLib {

    //! Replays a caller's array, one row per draw.
    /*! The source holds exactly sampleNum() rows of dimension() numbers.
        After the last row every draw fails until reset(); there is no
        wrap-around.  Every number must be finite ("arr2d[i][j] must be
        finite: x").  Its transform kind is 6, the kind reserved for
        externally supplied numbers. */
    class ExternalRsgWrapper_2d : public IRsgWrapper {
      public:
        ExternalRsgWrapper_2d(long sampleNum, long dimension,
                              const std::vector<std::vector<Real> >& arr2d);
        void reset() override { next_ = 0; }
        std::vector<Real> nextSequence() const override;

      private:
        std::vector<std::vector<Real> > numbers_;
        mutable Size next_ = 0;
        mutable std::vector<Real> output_;
    };

}

#endif
