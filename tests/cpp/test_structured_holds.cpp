// What an evaluation holds of the payoffs it places: one at a time for those
// that keep what they evaluate, together for those placed alike, nothing for
// the rest; a wait that Ctrl-C (the interrupt check) ends, served in the order
// waits began, and a refusal where the holder is the waiter's own thread or a
// call under a nested one.
#include "structured_support.hpp"
#include <esg/structured/conditions.hpp>
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/datesconditions.hpp>
#include <esg/structured/datespayoffs.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace QuantLib;
using namespace structured_test;

namespace {
    // how long a thread that is to wait is watched: it never ends while it waits
    const std::chrono::milliseconds stillWaiting(150);
    // how long a thread that is not to wait is given to end: at once on an
    // idle machine, while a loaded one may keep it from a processor a while
    const std::chrono::seconds endsWithoutWaiting(30);

    std::chrono::milliseconds patienceFor(bool waits) {
        return waits ? stillWaiting : std::chrono::milliseconds(endsWithoutWaiting);
    }

    //! `payoff` placed on `location` under `hold`
    void place(EvaluationHold& hold, const PayoffMC& payoff, LocationHelper location) {
        location.hold = &hold;
        hold.setUp([&] { payoff.setLocation(location); });
    }

    //! the archive's layout with its two items' rows swapped
    LocationHelper swappedRows() {
        LocationHelper l = archiveLocation();
        std::swap(l.location_map.at("hw"), l.location_map.at("df"));
        return l;
    }

    /*! placing `payoff` in another thread while it is held here: whether it
        waited, that is, still ran after `patience` (see patienceFor) */
    bool waitsInAnotherThread(const PayoffMC& payoff, const LocationHelper& other,
                              std::chrono::milliseconds patience) {
        std::future<void> placed;
        {
            EvaluationHold held;
            place(held, payoff, archiveLocation());
            placed = std::async(std::launch::async, [&] {
                EvaluationHold mine;
                place(mine, payoff, other);
            });
            if (placed.wait_for(patience) == std::future_status::ready) {
                placed.get();
                return false;
            }
        }
        // released: the waiting set-up goes on
        placed.get();
        return true;
    }

    ext::shared_ptr<PayoffMC> hw() { return ext::make_shared<IndexPayoffMC>("HW"); }

    std::atomic<bool> stopAsked{false};
    bool stopWhenAsked() { return stopAsked.load(); }
}

TEST_F(Fixture, PayoffsThatKeepWhatTheyEvaluateServeOneEvaluationAtATime) {
    struct Case {
        const char* what;
        std::function<ext::shared_ptr<PayoffMC>()> make;
        bool waitsOnOneLayout, waitsOnAnother;
    };
    const Date d = today + 10;
    const Case cases[] = {
        {"formula", [] { return ext::make_shared<MathExpressionPayoffMC>("HW * 2"); }, true, true},
        {"window", [&] { return ext::make_shared<AverageBetweenDatesPayoffMC>(hw(), d, d + 60); },
         true, true},
        {"date condition",
         [&] {
             auto over = ext::make_shared<GreaterThanConstConditionMC>(hw(), 0.03);
             return ext::make_shared<ConditionPayoffMC>(
                 ext::make_shared<ORDatesConditionMC>(over, std::vector<Date>{d, d + 30}), 1.0,
                 0.0);
         },
         true, true},
        {"formula inside arithmetic",
         [] { return ext::make_shared<MathExpressionPayoffMC>("HW") * 2.0; }, true, true},
        {"index", [] { return hw(); }, false, true},
        {"date list",
         [&] { return ext::make_shared<AverageDatesPayoffMC>(hw(), std::vector<Date>{d, d + 40}); },
         false, true},  // the list's times depend on the grid's first date only; its index waits
        {"arithmetic over constants",
         [] { return ext::make_shared<ConstantPayoffMC>(1.0) + 2.0; }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto payoff = c.make();
        EXPECT_EQ(waitsInAnotherThread(*payoff, archiveLocation(),
                                       patienceFor(c.waitsOnOneLayout)),
                  c.waitsOnOneLayout);
        EXPECT_EQ(waitsInAnotherThread(*payoff, swappedRows(), patienceFor(c.waitsOnAnother)),
                  c.waitsOnAnother);
        // once free, a one-shot evaluation reads what a fresh payoff reads
        EXPECT_EQ(payoff->calculate_path(3, Size(5), archive().reader()),
                  c.make()->calculate_path(3, Size(5), archive().reader()));
    }
}

TEST_F(Fixture, AnEvaluationCannotWaitForOneOfItsOwnThread) {
    const auto formula = ext::make_shared<MathExpressionPayoffMC>("HW * 2");
    const auto index = hw();
    {
        EvaluationHold outer;
        place(outer, *formula, archiveLocation());
        place(outer, *index, archiveLocation());
        EvaluationHold inner;
        EXPECT_EQ(
            errorOf([&] { place(inner, *formula, archiveLocation()); }),
            "payoff MathExpressionPayoffMC(HW * 2) is in use by a pricing this thread has not "
            "finished (a pricing started while it runs): a formula, a window, a date-list "
            "condition and a coupon serve one pricing at a time, and a pricing cannot wait for "
            "another of its own thread");
        // refused in place of a wait: a pricing so stopped leaves its coupons as they were
        EXPECT_TRUE(inner.stoppedWaiting());
        EXPECT_EQ(
            errorOf([&] { place(inner, *index, swappedRows()); }),
            "payoff HW is in use by a pricing this thread has not finished (a pricing started "
            "while it runs): an index payoff and a date list serve pricings at once over "
            "archives placing them alike only, and a pricing cannot wait for another of its "
            "own thread");
        // placed alike, the inner evaluation joins
        place(inner, *index, archiveLocation());
        EXPECT_FALSE(inner.stoppedWaiting());
    }
    // the refused evaluations held nothing: the payoffs are free again
    EXPECT_FALSE(waitsInAnotherThread(*hw(), archiveLocation(), patienceFor(false)));
    EXPECT_EQ(formula->calculate_path(2, Size(4), archive().reader()),
              2.0 * archive().row(2, 0)[4]);
}

TEST_F(Fixture, TheInterruptCheckEndsAWaitForAHeldPayoff) {
    const auto formula = ext::make_shared<MathExpressionPayoffMC>("HW * 2");
    {
        EvaluationHold held;
        place(held, *formula, archiveLocation());
        stopAsked = false;
        bool stoppedWaiting = false;
        auto waiting = std::async(std::launch::async, [&] {
            const interruption::ScopedCheck check(&stopWhenAsked);
            EvaluationHold mine;
            try {
                place(mine, *formula, archiveLocation());
            } catch (...) {
                stoppedWaiting = mine.stoppedWaiting();
                throw;
            }
        });
        ASSERT_EQ(waiting.wait_for(stillWaiting), std::future_status::timeout);
        stopAsked = true;
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_THROW(waiting.get(), Interrupted);
        EXPECT_TRUE(stoppedWaiting);
        stopAsked = false;
    }
    // the interrupted evaluation took nothing with it
    EXPECT_FALSE(waitsInAnotherThread(*hw(), archiveLocation(), patienceFor(false)));
    EXPECT_EQ(formula->calculate_path(2, Size(4), archive().reader()),
              2.0 * archive().row(2, 0)[4]);
}

namespace {
    //! `what` run in another thread, started now
    std::future<void> inAnotherThread(std::function<void()> what) {
        return std::async(std::launch::async, std::move(what));
    }

    bool stillRunning(std::future<void>& f,
                      std::chrono::milliseconds patience = stillWaiting) {
        return f.wait_for(patience) == std::future_status::timeout;
    }

    std::string named(const char* name) { return name; }
}

TEST_F(Fixture, WaitingSetUpsSleepUntilWhatTheyWaitForIsGivenBack) {
    const int busy = 0;
    const int first[3] = {0, 0, 0};
    std::atomic<int> runs{0};
    std::vector<std::future<void>> waiting;
    {
        EvaluationHold holder;
        holder.setUp([&] { holder.takeAlone(&busy, [] { return named("busy"); }); });
        // each takes an object of its own, then meets the held one: it gives its
        // own back (which is no release of what the others wait for) and runs
        // again only once the holder has given the held one back
        for (const int& own : first)
            waiting.push_back(inAnotherThread([&] {
                EvaluationHold mine;
                mine.setUp([&] {
                    ++runs;
                    mine.takeAlone(&own, [] { return named("own"); });
                    mine.takeAlone(&busy, [] { return named("busy"); });
                });
            }));
        for (auto& w : waiting)
            ASSERT_TRUE(stillRunning(w));
        EXPECT_EQ(runs.load(), 3);
    }
    for (auto& w : waiting)
        w.get();
    // one at a time got the freed object: at most 3 + 2 + 1 more runs
    EXPECT_LE(runs.load(), 9);
}

TEST_F(Fixture, SetUpsTakingTwoObjectsInOppositeOrdersBothEnd) {
    const int x = 0, y = 0;
    const int rounds = 2000;
    // both start each round together, and each yields between its two takes
    std::atomic<int> arrived{0};
    const auto takeBoth = [&](const int& a, const int& b) {
        return [&] {
            for (int round = 0; round < rounds; ++round) {
                ++arrived;
                while (arrived.load() < 2 * (round + 1))
                    std::this_thread::yield();
                EvaluationHold hold;
                hold.setUp([&] {
                    hold.takeAlone(&a, [] { return named("a"); });
                    std::this_thread::yield();
                    hold.takeAlone(&b, [] { return named("b"); });
                });
            }
        };
    };
    auto one = inAnotherThread(takeBoth(x, y));
    auto other = inAnotherThread(takeBoth(y, x));
    ASSERT_EQ(one.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    one.get();
    other.get();
}

TEST_F(Fixture, AStoreOfFixingsWaitsForThePricingsReadingThemAndGoesBeforeNewOnes) {
    std::vector<std::string> order;
    std::mutex orderLock;
    const auto log = [&](const char* what) {
        const std::lock_guard<std::mutex> lock(orderLock);
        order.emplace_back(what);
    };
    std::future<void> store, reader;
    std::promise<void> storeMayEnd;
    {
        EvaluationHold reading;
        reading.setUp([&] { reading.takeFixingsToRead(); });
        store = inAnotherThread([&] {
            const FixingsStoreHold held;
            log("stored");
            storeMayEnd.get_future().wait();
        });
        ASSERT_TRUE(stillRunning(store));
        // a pricing starting while the store waits waits behind it
        reader = inAnotherThread([&] {
            EvaluationHold mine;
            mine.setUp([&] { mine.takeFixingsToRead(); });
            log("read");
        });
        ASSERT_TRUE(stillRunning(reader));
        // a store in the thread of a pricing reading fixings cannot wait for it
        EXPECT_EQ(errorOf([] { const FixingsStoreHold held; }),
                  "QuantLib's fixing history is in use by a pricing this thread has not finished "
                  "(a store started while it runs): fixings are stored between the pricings that "
                  "read them, and a store and a pricing cannot wait for each other in one "
                  "thread");
    }
    ASSERT_EQ(store.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(stillRunning(reader));
    storeMayEnd.set_value();
    store.get();
    reader.get();
    EXPECT_EQ(order, (std::vector<std::string>{"stored", "read"}));
    // a store nested in one of its thread takes nothing more
    const FixingsStoreHold outer;
    const FixingsStoreHold inner;
}

TEST_F(Fixture, ACallWaitsForWhatAnotherThreadsCallKeepsUnlessItIsNestedInACallOfItsThread) {
    const int swap = 0, otherSwap = 0, leg = 0, payoff = 0;
    std::promise<void> taken, mayEnd;
    // another thread's call keeps the swap and its leg
    auto call = inAnotherThread([&] {
        const EvaluationHold::Call caller;
        EvaluationHold mine;
        mine.setUp([&] {
            mine.takeCall(&swap, [] { return named("swap S"); });
            mine.takeCall(&leg, [] { return named("leg L"); });
        });
        taken.set_value();
        mayEnd.get_future().wait();
    });
    taken.get_future().wait();
    {
        const EvaluationHold::Call caller;
        EvaluationHold pricing;
        pricing.setUp([&] { pricing.takeAlone(&payoff, [] { return named("payoff P"); }); });
        // a signal handler or an observer calling in during the call
        const EvaluationHold::Call nestedCaller;
        EvaluationHold nested;
        EXPECT_EQ(errorOf([&] {
                      nested.setUp([&] { nested.takeCall(&swap, [] { return named("swap S"); }); });
                  }),
                  "swap S is in use by a call of another thread, which may be waiting for what a "
                  "call this thread has not finished holds: a call made during another call of its "
                  "thread (by a signal handler or an observer) cannot wait for it");
    }
    // a call of its own that keeps a swap while its pricing takes the shared leg waits
    std::atomic<bool> legTaken{false};
    auto sharing = inAnotherThread([&] {
        const EvaluationHold::Call caller;
        EvaluationHold mine;
        mine.setUp([&] { mine.takeCall(&otherSwap, [] { return named("swap T"); }); });
        EvaluationHold coupons;
        coupons.setUp([&] { coupons.takeCall(&leg, [] { return named("leg L"); }); });
        legTaken = true;
    });
    EXPECT_TRUE(stillRunning(sharing));
    EXPECT_FALSE(legTaken.load());
    mayEnd.set_value();
    call.get();
    sharing.get();
    EXPECT_TRUE(legTaken.load());
}

TEST_F(Fixture, NoHoldWaitsForAThreadTheExitLeftBehind) {
    // held for good by a thread that never ends (as one the exit left behind inside a
    // notification): objects of this test alone, so that no other test meets them
    static const int swap = 0, formula = 0, other = 0;
    std::promise<std::thread::id> holding;
    std::thread([&holding] {
        EvaluationHold call, pricing;
        call.setUp([&] { call.takeCall(&swap, [] { return named("swap S"); }); });
        pricing.setUp([&] { pricing.takeAlone(&formula, [] { return named("payoff F"); }); });
        holding.set_value(std::this_thread::get_id());
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    const std::thread::id left = holding.get_future().get();
    // a set-up already waiting when the exit leaves the thread behind is refused then
    auto waiting = inAnotherThread([&] {
        EvaluationHold mine;
        mine.setUp([&] { mine.takeCall(&swap, [] { return named("swap S"); }); });
    });
    ASSERT_TRUE(stillRunning(waiting));
    EvaluationHold::leaveBehind({left});
    const std::string never = " of a thread the program's exit left behind inside a "
                              "notification: it never ends, and no call can wait for it";
    EXPECT_EQ(errorOf([&] { waiting.get(); }), "swap S is in use by a call" + never);
    EvaluationHold later;
    EXPECT_EQ(errorOf([&] {
                  later.setUp([&] { later.takeAlone(&formula, [] { return named("payoff F"); }); });
              }),
              "payoff F is in use by a pricing" + never);
    EXPECT_TRUE(later.stoppedWaiting());
    // what it does not hold is taken as ever
    EvaluationHold free;
    free.setUp([&] { free.takeAlone(&other, [] { return named("payoff G"); }); });
}

TEST_F(Fixture, ANestedCallWaitsForAnotherThreadOnlyWhenTheCallsUnderItHoldNothing) {
    const int payoff = 0, swap = 0;
    // what the call under the nested one holds, made in its scope
    struct Case {
        const char* under;
        std::function<std::shared_ptr<void>()> hold;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"nothing", [] { return std::shared_ptr<void>(); }, true},
        {"a swap for its call",
         [&swap] {
             auto held = std::make_shared<EvaluationHold>();
             held->setUp([&] { held->takeCall(&swap, [] { return named("swap S"); }); });
             return std::shared_ptr<void>(held);
         },
         false},
        {"the fixings for a store",
         [] { return std::shared_ptr<void>(std::make_shared<FixingsStoreHold>()); }, false},
        {"a place among the pricing dates",
         [] { return std::shared_ptr<void>(std::make_shared<EvaluationHold::HeldOutside>()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under);
        std::promise<void> taken, mayEnd;
        // another thread's pricing holds the payoff until told
        auto pricing = inAnotherThread([&] {
            EvaluationHold mine;
            mine.setUp([&] { mine.takeAlone(&payoff, [] { return named("payoff P"); }); });
            taken.set_value();
            mayEnd.get_future().wait();
        });
        taken.get_future().wait();
        const EvaluationHold::Call caller;
        const std::shared_ptr<void> under = c.hold();
        // an observer or a signal handler calling in
        const EvaluationHold::Call nestedCaller;
        EvaluationHold nested;
        if (c.waits) {
            auto release = inAnotherThread([&] {
                std::this_thread::sleep_for(stillWaiting);
                mayEnd.set_value();
            });
            nested.setUp([&] { nested.takeAlone(&payoff, [] { return named("payoff P"); }); });
            release.get();
        } else {
            EXPECT_EQ(errorOf([&] {
                          nested.setUp(
                              [&] { nested.takeAlone(&payoff, [] { return named("payoff P"); }); });
                      }),
                      "payoff P is in use by a pricing of another thread, which may be waiting for "
                      "what a call this thread has not finished holds: a call made during another "
                      "call of its thread (by a signal handler or an observer) cannot wait for it");
            mayEnd.set_value();
        }
        pricing.get();
    }
}

TEST_F(Fixture, AWaiterIsServedBeforeALaterTakeOfTheThreadThatHeldIt) {
    const int swap = 0;
    std::vector<std::string> order;
    std::mutex orderLock;
    const auto took = [&](const char* who) {
        const std::lock_guard<std::mutex> lock(orderLock);
        order.emplace_back(who);
    };
    const auto takeSwap = [&](const char* who) {
        EvaluationHold hold;
        hold.setUp([&] { hold.takeCall(&swap, [] { return named("swap S"); }); });
        took(who);
    };
    std::future<void> waiter;
    {
        EvaluationHold first;
        first.setUp([&] { first.takeCall(&swap, [] { return named("swap S"); }); });
        waiter = inAnotherThread([&] { takeSwap("waiter"); });
        ASSERT_TRUE(stillRunning(waiter));
    }
    // given back, the swap is taken again at once by the thread that held it
    takeSwap("holder");
    waiter.get();
    EXPECT_EQ(order, (std::vector<std::string>{"waiter", "holder"}));
}

TEST_F(Fixture, ASetUpDoesNotWaitBehindAWaiterOfItsOwnThread) {
    // another thread's pricing reads the fixings while this thread's store of
    // fixings waits; the interrupt check, polled by the wait, runs a pricing
    // in this thread meanwhile, as a signal handler does
    std::promise<void> reading, mayEnd;
    auto pricing = inAnotherThread([&] {
        EvaluationHold hold;
        hold.setUp([&] { hold.takeFixingsToRead(); });
        reading.set_value();
        mayEnd.get_future().wait();
    });
    reading.get_future().wait();
    static std::atomic<int> handled;
    static std::promise<void>* ended;
    handled = 0;
    ended = &mayEnd;
    auto store = inAnotherThread([&] {
        const interruption::ScopedCheck check(+[] {
            if (handled++ == 0) {
                const EvaluationHold::Call handler;
                EvaluationHold nested;
                nested.setUpPricing([] {});
                ended->set_value();  // the pricing under the store's wait may end now
            }
            return false;
        });
        const EvaluationHold::Call caller;
        const FixingsStoreHold stored;
    });
    ASSERT_EQ(store.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    store.get();
    pricing.get();
    EXPECT_GE(handled.load(), 1);
}

TEST_F(Fixture, ReadsAtPastDatesWaitForAPricingPlacingTheWindowTheyRead) {
    // a window's date form walks the past days its last placing listed, and
    // each placing lists them again
    const auto window = ext::make_shared<AverageBetweenDatesPayoffMC>(
        ext::make_shared<ScriptedPayoff>("X", 0.02), today - 40, today + 60);
    window->setLocation(archiveLocation());
    const Date pay = today + 90;
    const DayCounter dc = Actual365Fixed();
    struct Case {
        const char* what;
        std::function<Real()> read;
    };
    const Case cases[] = {
        {"date list built",
         [&] {
             return AverageDatesPayoffMC(window, {today - 30, today - 5, pay}).calc_payoff(today - 1);
         }},
        {"accrual coupon built",
         [&] {
             return RateAccrualCouponMC(pay, 100.0, window, today - 30, pay, NullCalendar(), dc)
                 .accruedAmount();
         }},
        {"date condition built",
         [&] {
             const auto within = ext::make_shared<RangeConditionMC>(window, 0.0, 1.0);
             return ORDatesConditionMC(within, {today - 20, pay}).check(today - 1) ? 1.0 : 0.0;
         }},
        {"seasoned coupon's accrued amount",
         [&] {
             const RateCouponMC c(pay, 100.0, today - 10, window, today - 30, pay, NullCalendar(),
                                  dc);
             return readPast([&](EvaluationHold& hold) { c.holdPastReads(hold); },
                             [&] { return c.accruedAmount(); });
         }},
    };
    const auto formula = ext::make_shared<MathExpressionPayoffMC>("HW * 2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Real alone = c.read();
        // read in another thread while `payoff` is placed here: whether it waited, and what it read
        const auto readWhilePlaced = [&](const PayoffMC& payoff, bool waits) {
            Real got = 0.0;
            std::future<void> reading;
            bool waited;
            {
                EvaluationHold held;
                place(held, payoff, archiveLocation());
                reading = inAnotherThread([&] { got = c.read(); });
                waited = stillRunning(reading, patienceFor(waits));
            }
            reading.get();
            return std::make_pair(waited, got);
        };
        // once the pricing has ended the read runs, on the window as that placing left it
        EXPECT_EQ(readWhilePlaced(*window, true), std::make_pair(true, alone));
        // a payoff it does not read, held, keeps no read waiting
        EXPECT_EQ(readWhilePlaced(*formula, false), std::make_pair(false, alone));
    }
}
