// A connection's request budget on a scripted clock: what spends it, when the
// connection rests, and when it is held to it.
#include "server/RequestBudget.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace lumora;
using namespace std::chrono_literals;
using Clock = TRequestBudget::Clock;
using Outcome = TRequestOutcome;

namespace {

constexpr double Rate = 500; // a quarter of a second's worth at once: 125

// Requests step apart from t on, each after the rest the one before asked
// for, as the connection's thread makes them; returns how many asked for one.
int Requests(TRequestBudget& budget, Clock::time_point& t, int requests, Clock::duration step, Outcome outcome,
             bool readEnded = true)
{
    int rests = 0;
    for (int i = 0; i < requests; ++i) {
        const Clock::duration rest = budget.Spend(outcome, readEnded, t);
        rests += rest > Clock::duration::zero() ? 1 : 0;
        t += rest + step;
    }
    return rests;
}

TEST(RequestBudgetTest, AViewerNeverRestsAndAFlooderRestsAndIsHeldUntilItsAllowanceIsWhole)
{
    Clock::time_point t{};
    TRequestBudget budget(Rate, t);
    // A viewer: 20 requests a second for a minute, fresh or not.
    EXPECT_EQ(Requests(budget, t, 1200, 50ms, Outcome::NothingNew), 0);
    EXPECT_FALSE(budget.Held());

    // A burst of a quarter second's worth passes; the next one rests.
    const Clock::time_point burst = t;
    EXPECT_EQ(Requests(budget, t, 125, 0ms, Outcome::NothingNew), 0);
    const Clock::duration rest = budget.Spend(Outcome::NothingNew, true, t);
    EXPECT_GE(rest, TRequestBudget::MinRest);
    ASSERT_TRUE(budget.Held());
    EXPECT_EQ(budget.HeldSince(), burst);

    // Asking faster than the rate keeps it held, also while it rests.
    t += rest;
    const Clock::time_point floodStart = t;
    EXPECT_GT(Requests(budget, t, 5000, 1ms, Outcome::NothingNew), 0);
    EXPECT_GE(t - floodStart, 9900ms) << "it went faster than the rate (5000 at 500 a second)";
    EXPECT_TRUE(budget.Held());
    EXPECT_EQ(budget.HeldSince(), burst);

    // A quarter of a second without asking makes its allowance whole: no longer held.
    t += 250ms;
    EXPECT_EQ(budget.Spend(Outcome::NothingNew, true, t), Clock::duration::zero());
    EXPECT_FALSE(budget.Held());
}

TEST(RequestBudgetTest, FreshRepliesAndRequestsOfNoReplyAlreadyReceivedCostNothing)
{
    struct Case {
        const char* name;
        Outcome outcome;
        bool readEnded;
        bool rests; // after many of them at once
    };
    const Case cases[] = {
        {"fresh replies", Outcome::Fresh, true, false},
        {"unknown kinds within one read", Outcome::NoReply, false, false},
        {"reads of nothing but unknown kinds", Outcome::NoReply, true, true},
        {"empty replies", Outcome::NothingNew, false, true},
    };
    for (const Case& c : cases) {
        Clock::time_point t{};
        TRequestBudget budget(Rate, t);
        EXPECT_EQ(Requests(budget, t, 100000, 0ms, c.outcome, c.readEnded) > 0, c.rests) << c.name;
        EXPECT_EQ(budget.Held(), c.rests) << c.name;
    }

    // A read that brought an answered request among unknown kinds costs what
    // the answer costs, nothing for the rest.
    Clock::time_point t{};
    TRequestBudget budget(Rate, t);
    for (int read = 0; read < 1000; ++read) {
        budget.Spend(Outcome::Fresh, false, t);
        EXPECT_EQ(budget.Spend(Outcome::NoReply, false, t), Clock::duration::zero());
        EXPECT_EQ(budget.Spend(Outcome::NoReply, true, t), Clock::duration::zero()) << read;
    }
    EXPECT_FALSE(budget.Held());
}

} // namespace
