// The payoff that reads one scenario item on paths and QuantLib's stored
// fixings of the same name for past dates.
#ifndef esg_structured_indexpayoff_hpp
#define esg_structured_indexpayoff_hpp

#include <esg/structured/pathcalculatable.hpp>
#include <ql/index.hpp>

namespace QuantLib {

    /*! A QuantLib Index and a payoff at once: on a path its value is the
        scenario item of its name (row found, lower-cased, in the location's
        map: "index does not exist in scenario - <lower-cased name>"); at a
        date it is the fixing QuantLib stores under its name, shared
        case-insensitively with every index of that name ("Missing <name>
        fixing for <date>"; forecastTodaysFixing is ignored).

        The path form reads row `location_` without a check: place the index
        on the layout of the archive or generator the path comes from. It
        records nothing (its value stays 0). */
    class IndexMC : public Index, public PayoffMC {
      public:
        explicit IndexMC(std::string name);

        //! \name Index interface
        //@{
        std::string name() const override { return name_; }
        Calendar fixingCalendar() const override;
        bool isValidFixingDate(const Date& fixingDate) const override;
        Real fixing(const Date& fixingDate, bool forecastTodaysFixing = false) const override;
        //@}

        //! \name PayoffMC interface
        //@{
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        std::vector<std::string> index_names() const override { return {name_}; }
        std::vector<std::string> model_names() const override { return {}; }
        PathReading pathReading() const override { return {PathReading::item, 0.0, location_}; }
        //@}

        void setLocation(Size location) const { location_ = location; }
        Size getLocation() const { return location_; }

      private:
        std::string name_;
        mutable Size location_ = 0;
    };

    /*! The index payoff as users build it: a payoff that owns an IndexMC
        of its name and forwards to it. addFixings refuses fewer values than
        dates before storing anything: "fixings (<n>) are fewer than
        fixingDates (<m>)". A store waits for the pricings reading stored
        fixings (FixingsStoreHold), and pricings starting meanwhile wait
        for it. */
    class IndexPayoffMC : public PayoffMC {
      public:
        explicit IndexPayoffMC(std::string name);

        std::string name() const override { return name_; }
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;
        PathReading pathReading() const override { return indexMC_->pathReading(); }

        void addFixing(const Date& fixingDate, Real fixing, bool forceOverwrite = false);
        void addFixings(const std::vector<Date>& fixingDates, const std::vector<Real>& fixings,
                        bool forceOverwrite = false);
        Real fixing(const Date& fixingDate, bool forecastTodaysFixing = false) const;

        const ext::shared_ptr<IndexMC>& indexMC() const { return indexMC_; }

      private:
        std::string name_;
        ext::shared_ptr<IndexMC> indexMC_;
    };

}

#endif
