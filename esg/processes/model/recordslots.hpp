// The names under which the short-rate models read and write the slots of a coefficient record.
#ifndef esg_processes_model_recordslots_hpp
#define esg_processes_model_recordslots_hpp

#include <esg/processes/model/ratecalcsupport.hpp>

namespace QuantLib {
    namespace ratecalc {

        /*! One set of names for the slots arr0..arr5 of PreCalculatedValues_IRModel,
            shared by the one- and two-factor models.

            Bond records (spot, forward, discount bond, Ibor, swap) price
            P(t_i, t_i + tau) = A exp(-B_x x - B_y y): lnA (arr0), prefactor A
            (arr1), the loadings loadingX (arr2) and loadingY (arr3, two factors
            only), and the Ibor period's accrual fraction (arr4).

            Bond-return records: sqrtStep (arr0, the square root of the step
            ending at t_i), loadingX / loadingY (the factors' loadings, each times
            its volatility for two factors), and either volatility (arr5, one
            factor) or the weights weightZ1 (arr4) and weightZ2 (arr5) of the two
            draws in the normalised shock of y (two factors).

            A record being built (non-const) gives its buffers; a record being
            read (const) goes through raw(), so an absent slot raises "px != 0". */
        namespace slot {

            inline double* at(boost::shared_array<double>& a) { return a.get(); }
            inline const double* at(const boost::shared_array<double>& a) { return raw(a); }

            template <class Record> auto lnA(Record& r) { return at(r.arr0); }
            template <class Record> auto prefactor(Record& r) { return at(r.arr1); }
            template <class Record> auto loadingX(Record& r) { return at(r.arr2); }
            template <class Record> auto loadingY(Record& r) { return at(r.arr3); }
            template <class Record> auto accrual(Record& r) { return at(r.arr4); }

            template <class Record> auto sqrtStep(Record& r) { return at(r.arr0); }
            template <class Record> auto volatility(Record& r) { return at(r.arr5); }
            template <class Record> auto weightZ1(Record& r) { return at(r.arr4); }
            template <class Record> auto weightZ2(Record& r) { return at(r.arr5); }

        }

    }
}

#endif
