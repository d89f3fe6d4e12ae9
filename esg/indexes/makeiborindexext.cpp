/*
 * Maps an index name and a tenor text to a configured IborIndexExt. The name is compared in upper
 * case. The tenor is parsed once, and that same Period sets both the index tenor and, for KRWCD,
 * the convention and end-of-month rule from the KrwCD helpers.
 */
#include <esg/indexes/makeiborindexext.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/currencies/asia.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <boost/algorithm/string/case_conv.hpp>

namespace QuantLib {

    ext::shared_ptr<IborIndexExt> MakeIborIndexExt(const std::string& name,
                                                   const std::string& tenor,
                                                   const RelinkableHandle<YieldTermStructure>& h) {
        // Upper-casing makes "krwcd", "KrwCD" and "KRWCD" all select the same branch.
        const std::string key = boost::algorithm::to_upper_copy(name);
        // the tenor is read first: a bad tenor fails with its own message
        const Period p = PeriodParserExt::parse(tenor);
        // This builds an IborIndexExt, not a KrwCD, so the KrwCD constructor's refusal of day
        // tenors does not apply: a "1D" tenor gets Following and no end-of-month rule.
        if (key == "KRWCD")
            return ext::make_shared<IborIndexExt>("KrwCD", p, 1, KRWCurrency(),
                                                  SouthKorea(SouthKorea::KRX),
                                                  KrwCD::KrwCDConvention(p), KrwCD::KrwCDEOM(p),
                                                  Actual365Fixed(), h);
        // The family name stored is "Default", whatever case the caller used.
        if (key == "DEFAULT")
            return ext::make_shared<IborIndexExt>("Default", p, 1, KRWCurrency(), NullCalendar(),
                                                  ModifiedFollowing, false, Actual365Fixed(), h);
        // The message repeats the name as the caller gave it, not the upper-cased key.
        QL_FAIL("unknown index name : " << name << "\n"
                                        << "available - krwcd, default");
    }

}
