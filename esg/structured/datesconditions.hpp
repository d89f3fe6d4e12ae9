// A condition asked on every date of a list, combined with AND or OR.
#ifndef esg_structured_datesconditions_hpp
#define esg_structured_datesconditions_hpp

#include <esg/structured/pathcalculatable.hpp>

namespace QuantLib {

    /*! Dates before the evaluation date at construction are answered then,
        through the inner condition's date form (short-circuit in list
        order); dates from the evaluation date at placing on are visited on
        each path, and the path's current point is put back afterwards.
        Dates are kept in the caller's order, repeats included.

        Failures: "dates is empty", then "condition is null" (constructor);
        "observation date <d> is beyond the scenario grid's last date <d>"
        (placing);
        "date must be earlier than evaluationDate" (date form at or after the
        evaluation date). Names: "ANDDates(<inner>)", "ORDates(<inner>)". */
    class DatesConditionMC : public ConditionMC {
      public:
        DatesConditionMC(const ext::shared_ptr<ConditionMC>& condition, std::vector<Date> dates);
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      protected:
        //! walks the future records until an answer equal to stopAt; the point is put back
        bool walkPath(const ScenarioPath& path, bool stopAt) const;
        //! walks the listed dates on or before d until an answer equal to stopAt
        bool walkDates(const Date& d, bool stopAt) const;
        //! the past answer, short-circuit at stopAt; start is the answer with no past date
        void foldPast(bool stopAt);

        ext::shared_ptr<ConditionMC> condition_;
        std::vector<Date> dates_;
        std::vector<Date> pastDates_;
        bool pastResult_ = false;
        mutable std::vector<LinearInterpolationHelper> interpolations_;
    };

    class ANDDatesConditionMC : public DatesConditionMC {
      public:
        ANDDatesConditionMC(const ext::shared_ptr<ConditionMC>& condition, std::vector<Date> dates);
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        bool check(const Date& date) const override;
    };

    class ORDatesConditionMC : public DatesConditionMC {
      public:
        ORDatesConditionMC(const ext::shared_ptr<ConditionMC>& condition, std::vector<Date> dates);
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        bool check(const Date& date) const override;
    };

}

#endif
