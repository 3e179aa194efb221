// Registered check of the intent window, the rewind, the clock handshake, the history and a block's shield wear.
#include "AutomationTest.h"
#include "Combat/KRVCombat.h"

// Runs the timing rules of combat on fixed numbers: the age of an intent, the rewind limit, the
// clock offset, sampling of past poses and the wear of a shield. The clock values, the history and
// the guard are changed by the calls, so repeated calls with equal arguments are expected to give
// different answers. The history is filled first, then sampled and swept, and receives its only
// obstacle last.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVHistoryContract, "KRV.Combat.HistoryTemporalContract",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVHistoryContract::RunTest(const FString&)
{
    constexpr double Tolerance = 0.00001;
    const FGuid Entity = FGuid::NewGuid();
    const FGuid L = FGuid::NewGuid();

    FKRVIntentClock Clock;
    // Accepting 9.9 also records it in Clock, which is why the identical call after it is refused.
    TestTrue("valid server-time intent", ValidateIntentTime(Clock, 9.9, 10.0, L));
    TestFalse("replayed timestamp", ValidateIntentTime(Clock, 9.9, 10.0, L));
    TestFalse("future timestamp", ValidateIntentTime(Clock, 10.1, 10.0, L));
    // 9.6 is 0.4 s behind the host's 10.0, past the 0.35 s limit.
    TestFalse("intention older than350ms", ValidateIntentTime(Clock, 9.6, 10.0, L));
    TestFalse("nonfinite timestamp", ValidateIntentTime(Clock, std::numeric_limits<double>::infinity(), 10.0, L));

    TestEqual("maximum rewind", ComputeRewindSeconds(0.5), 0.15, 0.0001);
    TestEqual("baseline does not rewind", ComputeRewindSeconds(0.0), 0.0, 0.0001);

    // A challenge sent at local 20 s, answered with host 100 s, received at local 20.2 s.
    double PendingEcho = 20.0, Offset = 0.0, BestRoundTrip = std::numeric_limits<double>::max(), LastReplyAt = -1.0;
    bool bSynced = false;
    // The reply is taken to belong to the middle of the round trip, local 20.1 s, so the offset is
    // 100 - 20.1 = 79.9. Accepting it uses up the pending challenge, and the same reply then no
    // longer matches.
    TestTrue("server clock challenge reply",
             AdoptCombatClockReply(PendingEcho, Offset, BestRoundTrip, LastReplyAt, bSynced, 20.0, 100.0, 20.2));
    TestTrue("symmetric RTT maps local clock", std::fabs(Offset - 79.9) <= 0.00000001);
    TestFalse("clock reply replay rejected",
              AdoptCombatClockReply(PendingEcho, Offset, BestRoundTrip, LastReplyAt, bSynced, 20.0, 100.0, 20.2));

    FKRVHistoryBody Body;
    Body.Entity = Entity;
    Body.Life = L;
    FKRVCombatHistory History;
    // Thirteen frames cover 0 to 0.2 s, with Y going from -100 to 140 in steps of 20. Body is
    // reused, so after the loop it still holds the newest pose.
    for (int32 I = 0; I <= 12; ++I)
    {
        FKRVHistoryFrame Frame;
        Frame.Time = I / 60.0;
        Body.Location = FVector(200.0, -100.0 + 20.0 * I, 88.0);
        Frame.Bodies.push_back(Body);
        History.Push(std::move(Frame));
    }
    const FVector Start(0, 0, 88), End(270, 0, 88);
    FKRVHistoryBody Sampled;
    FKRVHistoryBody Ignored;
    // 0.075 s is 4.5 frames, halfway between frame 4 at Y = -20 and frame 5 at Y = 0, hence -10.
    TestTrue("sample interpolates existing life", History.Sample(Entity, L, 0.075, Sampled));
    TestEqual("lateral interpolation", Sampled.Location.Y, -10.0, Tolerance);
    TestFalse("different life cannot inherit history", History.Sample(Entity, FGuid::NewGuid(), 0.075, Ignored));
    TestFalse("no future extrapolation", History.Sample(Entity, L, 0.3, Ignored));
    TestTrue("resample historical target", History.Sample(Entity, L, 0.075, Sampled));
    double Fraction = 0.0;
    // The ray runs along Y = 0. The sampled body at Y = -10 is within reach, while the newest one
    // at Y = 140 is not.
    TestTrue("lateral past pose can be contacted", SweepHistoricalPose(Sampled, Start, End, 6.0, Fraction));
    TestFalse("current lateral target misses same ray", SweepHistoricalPose(Body, Start, End, 6.0, Fraction));
    // This reference into Frames is used before the next Push, which may move or drop frames.
    const FKRVHistoryFrame& Newest = History.Frames.back();
    TestTrue("history never moves current target",
             !Newest.Bodies.empty() && std::fabs(Newest.Bodies[0].Location.Y - 140.0) <= Tolerance);

    FKRVHistoryFrame Walled;
    Walled.Time = 0.21;
    Walled.Bodies.push_back(Body);
    FKRVHistoryObstacle Wall;
    Wall.Source = FGuid::NewGuid();
    Wall.Transform = FTransform(FQuat::Identity, FVector(100, 0, 88), FVector(1, 1, 1));
    // The wall fills X from 95 to 105 across the ray from 0 to 270. Only the frame at 0.21 s holds
    // it, so the same ray at 0.075 s must stay clear.
    Wall.HalfExtent = FVector(5, 100, 100);
    Walled.Obstacles.push_back(Wall);
    History.Push(std::move(Walled));
    TestTrue("recorded obstacle blocks", History.IsBlocked(0.21, Start, End, 6.0));
    TestFalse("no invented historical wall", History.IsBlocked(0.075, Start, End, 6.0));

    // The load failing is reported here; the shield steps then run on the default magnitudes.
    FKRVPracticeDefinitions Defs;
    FString Error;
    TestTrue("canonical rules load", LoadPracticeDefinitions(Defs, Error));
    const double M = Defs.ShieldDurability;
    FKRVCombatFighter Guard;
    Guard.Guarding = true;
    Guard.ShieldDurability = M;
    FKRVThrustImpact Impact;
    Guard.ApplyThrustImpact(Impact, Defs, 1.0, 30.0, false, 1.0);
    TestTrue("real block pays shield wear once", Impact.bBlocked && std::fabs(Defs.ShieldWearPerBlockedImpact - 1.0) <= Tolerance &&
                                                     std::fabs(M - Guard.ShieldDurability - 1.0) <= Tolerance);
    // With the guard lowered, the second impact must leave the durability at M - 1, where the
    // first one put it.
    Guard.Guarding = false;
    Guard.ApplyThrustImpact(Impact, Defs, 2.0, 30.0, false, 1.0);
    TestEqual("unblocked hit does not wear shield", Guard.ShieldDurability, M - 1.0, Tolerance);
    FKRVCombatFighter Broken;
    Broken.Guarding = true;
    Broken.ShieldDurability = 0.0;
    Broken.ApplyThrustImpact(Impact, Defs, 1.0, 30.0, false, 1.0);
    TestFalse("broken shield provides no protection", Impact.bBlocked);
    return true;
}
