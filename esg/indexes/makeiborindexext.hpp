// Builds the library's Ibor indexes by name and tenor text.
#ifndef esg_indexes_makeiborindexext_hpp
#define esg_indexes_makeiborindexext_hpp

#include <esg/indexes/iborindexext.hpp>
#include <string>

namespace QuantLib {

    /*! name "KRWCD" (the KrwCD conventions) or "DEFAULT" (NullCalendar,
        Modified Following, KRW, Actual/365 (Fixed)), any case; the tenor is a
        text such as "3M". */
    ext::shared_ptr<IborIndexExt>
    MakeIborIndexExt(const std::string& name,
                     const std::string& tenor,
                     const RelinkableHandle<YieldTermStructure>& h =
                         RelinkableHandle<YieldTermStructure>());

}

#endif
