// The intent window, the rewind, the action sequence window and both rules of the clock handshake,
// as one table of rows run in order on shared clocks.
#include <gtest/gtest.h>

#include <functional>

#include "Combat/KRVCombat.h"

namespace
{
// Checks clock arithmetic with a table of small lambdas, each giving one number to compare with an
// expected one. The test body holds the shared state (an intent clock, the owner's handshake
// members, the host's last answer time) and helpers that hand this state to the combat functions.
// Rows run from top to bottom, and many read what earlier ones left behind, so moving, removing or
// inserting a row can change the results below it.
struct FRow
{
    const char* Label;
    // Runs when the loop reaches the row, not when the table is built, so it sees the state as the
    // rows before it left it.
    std::function<double()> Actual;
    // Computed while the table is built, before any row has run, so it cannot follow a value that
    // a row changes.
    double Expected;
};
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
constexpr int64 Min64 = std::numeric_limits<int64>::min();
// INT64_MIN minus INT64_MAX would wrap to 1 and look like the very next sequence number, yet that
// row must be refused.
constexpr int64 Max64 = std::numeric_limits<int64>::max();
// Turns a yes or no into 1 or 0, so that decisions and times share one numeric column.
double B(bool V) { return V ? 1.0 : 0.0; }
} // namespace

TEST(CombatClock, WindowAndReplies)
{
    const FGuid LifeA = FGuid::NewGuid(), LifeB = FGuid::NewGuid();
    // Carries the last accepted client time and its life from row to row. Once 9.9 is accepted,
    // 9.9 again is a replay, but 9.8 passes under LifeB because a change of life drops the old
    // time.
    FKRVIntentClock Clock;
    auto Intent = [&](double ClientTime, double Now, const FGuid& Life) { return B(ValidateIntentTime(Clock, ClientTime, Now, Life)); };
    // A new clock for each call, so only the window can refuse. At host time 10, 9.64 is 0.36 s
    // old and fails while 9.66 is 0.34 s old and passes.
    auto Fresh = [&](double ClientTime) {
        FKRVIntentClock New;
        return B(ValidateIntentTime(New, ClientTime, 10.0, LifeA));
    };

    // The owner's clock members, as a pawn holds them.
    double Pending = -1, Offset = 0, Best = std::numeric_limits<double>::max(), LastReply = -1;
    bool bSynced = false;
    // A PingAt of 0 or more first puts a new ping in flight; -1 leaves Pending as it is. The
    // repeated reply relies on this: adoption has set Pending back to -1, so its echo of 10 no
    // longer matches.
    auto Reply = [&](double PingAt, double Echo, double ServerClock, double Wall) {
        if (PingAt >= 0)
            Pending = PingAt;
        // The offset is the server clock plus half the round trip minus the wall time: ping 10,
        // server 500 and wall 11 give 500 + 0.5 - 11 = 489.5.
        return B(AdoptCombatClockReply(Pending, Offset, Best, LastReply, bSynced, Echo, ServerClock, Wall));
    };
    // Far enough back for the first ping, at host time 10, to be answered. Only an answer may move
    // it: had the refusal at 10.4 done so, the ping at 10.5 would come just 0.1 s later and fail.
    double LastAnswer = -100;
    auto Ping = [&](double ClientClock, double Now) { return B(AcceptCombatClockPing(ClientClock, Now, LastAnswer)); };

    // The NaN host and zero life rows use 9.95 because it is newer than 9.9 and inside the window,
    // so no other rule can explain their refusal.
    const FRow Rows[] = {
        // Host clock 10, a new life.
        {"9.9 accepted", [&] { return Intent(9.9, 10, LifeA); }, 1},
        {"9.9 again refused", [&] { return Intent(9.9, 10, LifeA); }, 0},
        {"10.1 is in the future", [&] { return Intent(10.1, 10, LifeA); }, 0},
        {"9.6 is too old", [&] { return Intent(9.6, 10, LifeA); }, 0},
        {"infinite refused", [&] { return Intent(Inf, 10, LifeA); }, 0},
        {"NaN refused", [&] { return Intent(NaN, 10, LifeA); }, 0},
        {"NaN host clock refused", [&] { return Intent(9.95, NaN, LifeA); }, 0},
        {"zero life refused", [&] { return Intent(9.95, 10, FGuid()); }, 0},
        {"refusals keep the last time", [&] { return Clock.LastClientTime; }, 9.9},
        {"another life starts over", [&] { return Intent(9.8, 10, LifeB); }, 1},
        {"the clock follows it", [&] { return B(Clock.Life == LifeB); }, 1},
        {"the first life starts over too", [&] { return Intent(9.7, 10, LifeA); }, 1},
        // A fresh clock at host time 10: the 350 ms edge.
        {"9.64 refused", [&] { return Fresh(9.64); }, 0},
        {"9.66 accepted", [&] { return Fresh(9.66); }, 1},
        {"10.02 accepted", [&] { return Fresh(10.02); }, 1},
        {"10.03 refused", [&] { return Fresh(10.03); }, 0},
        // Rewind.
        {"rewind of 0.5", [&] { return ComputeRewindSeconds(0.5); }, 0.15},
        {"rewind of 0", [&] { return ComputeRewindSeconds(0); }, 0},
        {"rewind of 0.05", [&] { return ComputeRewindSeconds(0.05); }, 0.05 + 1.0 / 30.0},
        {"rewind of -1", [&] { return ComputeRewindSeconds(-1); }, 0},
        {"rewind of NaN", [&] { return ComputeRewindSeconds(NaN); }, 0},
        {"rewind of infinity", [&] { return ComputeRewindSeconds(Inf); }, 0},
        // Action sequence window, for every pair of 64-bit values.
        {"1 after 0", [&] { return B(IsActionSequenceInWindow(0, 1)); }, 1},
        {"a replay", [&] { return B(IsActionSequenceInWindow(5, 5)); }, 0},
        {"64 ahead", [&] { return B(IsActionSequenceInWindow(5, 69)); }, 1},
        {"65 ahead", [&] { return B(IsActionSequenceInWindow(5, 70)); }, 0},
        {"behind", [&] { return B(IsActionSequenceInWindow(5, 4)); }, 0},
        {"INT64_MAX after 0", [&] { return B(IsActionSequenceInWindow(0, Max64)); }, 0},
        {"INT64_MIN after 0", [&] { return B(IsActionSequenceInWindow(0, Min64)); }, 0},
        {"INT64_MAX after INT64_MIN", [&] { return B(IsActionSequenceInWindow(Min64, Max64)); }, 0},
        {"just after INT64_MIN", [&] { return B(IsActionSequenceInWindow(Min64, Min64 + 64)); }, 1},
        {"65 after INT64_MIN", [&] { return B(IsActionSequenceInWindow(Min64, Min64 + 65)); }, 0},
        {"the top of the range", [&] { return B(IsActionSequenceInWindow(Max64 - 1, Max64)); }, 1},
        {"nothing after INT64_MAX", [&] { return B(IsActionSequenceInWindow(Max64, Min64)); }, 0},
        {"negative last, within", [&] { return B(IsActionSequenceInWindow(-10, 54)); }, 1},
        {"negative last, too far", [&] { return B(IsActionSequenceInWindow(-10, 55)); }, 0},
        {"negative last, negative next", [&] { return B(IsActionSequenceInWindow(-10, -9)); }, 1},
        // Host answers: finite pings at least 0.5 s apart.
        {"first ping answered", [&] { return Ping(1, 10); }, 1},
        {"0.4 s later", [&] { return Ping(2, 10.4); }, 0},
        {"0.5 s later", [&] { return Ping(3, 10.5); }, 1},
        {"an infinite ping", [&] { return Ping(Inf, 20); }, 0},
        {"a NaN ping", [&] { return Ping(NaN, 30); }, 0},
        {"a NaN host clock", [&] { return Ping(4, NaN); }, 0},
        {"the last answer time", [&] { return LastAnswer; }, 10.5},
        // Owner replies.
        {"before any ping", [&] { return Reply(-1, -1, 500, 0.5); }, 0},
        {"2.1 s round trip ignored", [&] { return Reply(10, 10, 500, 12.1); }, 0},
        {"negative round trip ignored", [&] { return Reply(10, 10, 500, 9); }, 0},
        {"infinite host clock ignored", [&] { return Reply(10, 10, Inf, 11); }, 0},
        {"a foreign echo ignored", [&] { return Reply(10, 10.5, 500, 11); }, 0},
        {"not synced by refusals", [&] { return B(bSynced); }, 0},
        {"first reply after 1 s adopted", [&] { return Reply(10, 10, 500, 11); }, 1},
        {"offset", [&] { return Offset; }, 500 + 0.5 - 11},
        {"the ping is answered", [&] { return Pending; }, -1},
        {"the same reply again", [&] { return Reply(-1, 10, 500, 11.1); }, 0},
        {"best of 100 ms", [&] { return Reply(20, 20, 600, 20.1); }, 1},
        {"best round trip", [&] { return Best; }, 0.1},
        {"120 ms moves the offset", [&] { Reply(30, 30, 700, 30.12); return Offset; }, 700 + 0.06 - 30.12},
        {"130 ms keeps it", [&] { Reply(40, 40, 900, 40.13); return Offset; }, 700 + 0.06 - 30.12},
        {"but counts as a reply", [&] { return LastReply; }, 40.13},
        {"an older ping's echo after a newer ping", [&] { return Reply(51, 50, 1000, 51.05); }, 0},
        {"the newer ping stays pending", [&] { return Pending; }, 51},
    };
    for (const FRow& Row : Rows)
    {
        const double Actual = Row.Actual();
        // A mismatch does not stop the loop, so one broken row may also fail rows that build on
        // its state. A NaN result fails as well, being within no tolerance.
        EXPECT_NEAR(Actual, Row.Expected, 1e-9) << Row.Label;
    }
}
