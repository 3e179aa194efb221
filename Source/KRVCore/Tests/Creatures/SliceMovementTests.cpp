// The slice movement of creatures that are not plain wild: the statuses, orders and capture cases,
// the path search cadence, arrival and turning, stamina at rest and the blocked-path line.
#include <functional>

#include "Creatures/KRVCreatureBody.h"
#include "Creatures/KRVCreatureWorldFixture.h"

namespace
{
// Creatures are placed at this spot and the distances below are measured from it. The owner stands
// 600 cm off along +X, so the straight way to the owner is yaw 0, which the turning cases rely on.
constexpr double X0 = 2500, Y0 = 3000;

// Works on one live world: a case writes a creature's record directly, Step lets the game mode
// tick it, and the checks read the record back. MakeOwned and AddCapture put a record into the two
// states that need several fields to agree.
class SliceMovement : public FCreatureWorld
{
protected:
    void SetUp() override
    {
        // The base comes first because Admit needs the world it builds. Level 3 is what the follow
        // cases count on: with the owner at level 2 the same order sends the creature home.
        FCreatureWorld::SetUp();
        OwnerPawn = Admit(Owner, FVector(X0 + 600, Y0, 90), true, [](FKRVPlayerRecord& P) { P.Slice.Level = 3, P.Slice.NaturalXp = 200; });
    }
    // One frame of DeltaSeconds with the world clock advanced first, as the frame tick does.
    void Step(float DeltaSeconds, int32 Count = 1)
    {
        // At 1/60 s a frame, a Count of 240 is 4 s of play, with the clock moved before each tick
        // and not once for the whole run.
        for (int32 I = 0; I < Count; ++I)
        {
            Live().SimulationSeconds += DeltaSeconds;
            Mode->TickCreatures(DeltaSeconds);
        }
    }
    // Owned and ready, ordered Order, able to work.
    void MakeOwned(FKRVCreatureRecord& C, FName Order) const
    {
        C.Slice.Status = FName("Ready");
        C.Slice.Owner = Owner;
        C.Slice.Order = Order;
        // A thousand seconds ahead outlasts the longest run here, 7 s, so paid work never runs out
        // in the middle of a case.
        C.Slice.PaidWorkUntil = Live().SimulationSeconds + 1000.0;
        // A known starting brain: a check for another name proves that the tick changed it, and a
        // check for no change has something definite to compare with.
        C.Brain = FName("OwnedWait");
    }
    // Opens an encounter held by the owner and links it both ways, by the capture's Creature and
    // the creature's Encounter. The places are taken from C.Position at the call, so move the
    // creature before calling. The returned reference points into the Captures array and holds
    // only until that array next grows or is cleared.
    FKRVCaptureRecord& AddCapture(FKRVCreatureRecord& C)
    {
        FKRVCaptureRecord Capture;
        Capture.Id = FGuid::NewGuid();
        Capture.Creature = C.Id;
        Capture.Concession = Owner;
        // Corral, anchor and bait goal lie at different offsets from the creature, so the goal
        // found after a tick tells which of them was used.
        Capture.CorralCenter = C.Position + FVector(0, 600, 0);
        Capture.Anchor = C.Position + FVector(0, 100, 0);
        Capture.AnimalGoal = C.Position + FVector(-500, 0, 0);
        C.Slice.Status = FName("Capturing");
        C.Slice.Encounter = Capture.Id;
        Live().Captures.push_back(Capture);
        return Live().Captures.back();
    }
    FKRVPlayerRecord& OwnerRecord() const { return PlayerOf(Owner); }

    const FString Owner = Sha256HexOfString("profile_owner");
    AKRVCharacter* OwnerPawn = nullptr;
};
} // namespace

TEST_F(SliceMovement, Statuses)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const FVector OwnerAt = OwnerRecord().Position;
    // Setup changes a freshly placed creature, Frames ticks of 1/60 s follow, and Check compares
    // the record as Setup left it with the record after the last tick.
    struct FCase
    {
        const char* Name;
        std::function<void(FKRVCreatureRecord&)> Setup;
        int32 Frames;
        std::function<void(const FKRVCreatureRecord& Before, const FKRVCreatureRecord& After)> Check;
    };
    // The cases share one world and run in this order. Creature, captures and stored paths are
    // renewed for each, but players and builds are not, so a case that changes the owner has to
    // put it back in its Check.
    const FCase Cases[] = {
        {"WildReturning 50 cm inside the leash less 100 turns wild and runs the wild brain",
         [&](FKRVCreatureRecord& C)
         {
             C.Slice.Status = FName("WildReturning");
             // The line for turning wild is the leash radius less 100. With a leash of 2000, say,
             // it would be 1900: this creature would stand at 1850 and the one in the next case at
             // 1950, still inside the leash itself but not yet home.
             C.Position = C.Home + FVector(0, -(Def.LeashRadius - 150.0), 0);
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Slice.Status, FName("Wild"));
             // Exactly one more: the change of status counts as a single revision, and the wild
             // brain run in the same frame adds none.
             EXPECT_EQ(A.Slice.Revision, B.Slice.Revision + 1);
             // A full interval left means that the brain's timer was reloaded in this very frame.
             EXPECT_NEAR(A.BrainRemaining, Def.BrainTickSeconds, 1e-9) << "the wild brain ran";
         }},
        {"WildReturning 50 cm outside stays so and is moved by the wild tick",
         [&](FKRVCreatureRecord& C)
         {
             C.Slice.Status = FName("WildReturning");
             C.Position = C.Home + FVector(0, -(Def.LeashRadius - 50.0), 0);
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Slice.Status, FName("WildReturning"));
             EXPECT_EQ(A.Slice.Revision, B.Slice.Revision);
             EXPECT_NEAR(A.BrainRemaining, Def.BrainTickSeconds, 1e-9);
         }},
        {"dead: frozen",
         [&](FKRVCreatureRecord& C)
         {
             C.Slice.Status = FName("Dead");
             C.Health = 0.f;
             // Low stamina and a set velocity give the frames something to change: a regain would
             // show in the first, a missed reset in the second.
             C.Stamina = 10.f;
             C.Velocity = FVector(50, 0, 0);
         },
         30,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Velocity, FVector::ZeroVector);
             EXPECT_EQ(A.Position, B.Position);
             EXPECT_EQ(A.Stamina, B.Stamina) << "no stamina counted";
             EXPECT_EQ(A.Brain, B.Brain);
         }},
        {"adapting stands", [&](FKRVCreatureRecord& C) { C.Slice.Status = FName("Adapting"); }, 10,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Adapting"));
             EXPECT_EQ(A.Position, B.Position);
             // Standing is expressed as a goal equal to the creature's own position.
             EXPECT_EQ(A.Goal, A.Position);
         }},
        {"hibernating stands", [&](FKRVCreatureRecord& C) { C.Slice.Status = FName("Hibernating"); }, 10,
         [&](const FKRVCreatureRecord&, const FKRVCreatureRecord& A) { EXPECT_EQ(A.Brain, FName("Hibernating")); }},
        {"recovering stands", [&](FKRVCreatureRecord& C) { C.Slice.Status = FName("Recovering"); }, 10,
         [&](const FKRVCreatureRecord&, const FKRVCreatureRecord& A) { EXPECT_EQ(A.Brain, FName("Recovering")); }},
        {"a follower stops 200 cm from its owner", [&](FKRVCreatureRecord& C) { MakeOwned(C, FName("Follow")); }, 240,
         [&](const FKRVCreatureRecord&, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Following"));
             // It starts 600 cm away, so it has 400 cm to walk in the 4 s of 240 frames.
             EXPECT_NEAR(FVector::Dist2D(A.Position, OwnerAt), 200.0, 1.0);
             // Exactly zero, so it has really stopped and is not still creeping towards the ring.
             EXPECT_EQ(A.Velocity, FVector::ZeroVector);
         }},
        {"an owner of level 2 sends a follower home, where it stops 35 cm from the corner",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Follow"));
             OwnerRecord().Slice.Level = 2;
         },
         300,
         [&](const FKRVCreatureRecord&, const FKRVCreatureRecord& A)
         {
             // Restored before the checks, since the owner's record outlives this case and the
             // later followers need level 3.
             OwnerRecord().Slice.Level = 3;
             EXPECT_EQ(A.Brain, FName("Returning"));
             EXPECT_EQ(A.Goal, FVector(2800, 2800, 40));
             // From (2500, 3000) to (2800, 2800) is about 361 cm, so it walks some 326 cm of it
             // within the 5 s.
             EXPECT_NEAR(FVector::Dist2D(A.Position, A.Goal), 35.0, 1.0);
         }},
        {"no habitat: a far owner's follower stands with its brain unchanged",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Follow"));
             // An id that no build has: the follower may not follow and has no corner to return to
             // either.
             C.Slice.Habitat = FGuid::NewGuid();
             OwnerRecord().Slice.Level = 2;
         },
         5,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             OwnerRecord().Slice.Level = 3;
             EXPECT_EQ(A.Brain, B.Brain);
             EXPECT_EQ(A.Position, B.Position);
         }},
        {"a gatherer 200 cm from its node does not walk", [&](FKRVCreatureRecord& C) { MakeOwned(C, FName("Gather")); }, 10,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Working"));
             // The goal is a point 180 cm short of the node. At 200 cm that leaves 20 cm, too
             // little to set off for, so it works from where it stands.
             EXPECT_NEAR(FVector::Dist2D(A.Goal, B.Position + FVector(0, 20, 0)), 0.0, 1e-6);
             EXPECT_EQ(A.Position, B.Position);
         }},
        {"waiting: OwnedWait", [&](FKRVCreatureRecord& C) { MakeOwned(C, FName("Wait")); }, 5,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("OwnedWait"));
             EXPECT_EQ(A.Position, B.Position);
         }},
        {"full stop with an empty water bank: stamina unchanged",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Wait"));
             C.Stamina = 100.f;
             // Food alone is not enough: the water bank stays as placed, and rest then gives
             // nothing back.
             C.Slice.FoodBankMicro = 5;
         },
         60, [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A) { EXPECT_EQ(A.Stamina, B.Stamina); }},
        {"full stop with water and food: stamina regained",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Wait"));
             C.Stamina = 100.f;
             // The smallest amount of food will do as long as there is water too.
             C.Slice.FoodBankMicro = 1;
             C.Slice.WaterBankMicro = 1000000;
         },
         60, [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A) { EXPECT_GT(A.Stamina, B.Stamina); }},
        {"full stop in combat: stamina unchanged",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Wait"));
             C.Stamina = 100.f;
             C.Slice.FoodBankMicro = 1;
             C.Slice.WaterBankMicro = 1000000;
             // The banks are those of the case before, so combat alone makes the difference. It
             // lasts 100 s, well past the 60 frames.
             C.Slice.CombatUntil = Live().SimulationSeconds + 100.0;
         },
         60, [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A) { EXPECT_EQ(A.Stamina, B.Stamina); }},
        {"walking with an empty water bank pays",
         [&](FKRVCreatureRecord& C)
         {
             // The counterpart to the resting case: an empty bank stops the regain but does not
             // spare the creature the cost of walking.
             MakeOwned(C, FName("Follow"));
             C.Stamina = 100.f;
         },
         30, [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A) { EXPECT_LT(A.Stamina, B.Stamina); }},
        {"35 degrees left after the turn: walks in the same frame",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Follow"));
             // The owner lies at yaw 0 and one frame turns 4 degrees, so -39 becomes -35. With 35
             // degrees left it may already walk.
             C.Yaw = -39.f;
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_NEAR(A.Yaw, -35.f, 1e-3);
             EXPECT_GT(FVector::Dist2D(A.Position, B.Position), 0.01);
         }},
        {"36 degrees left after the turn: only turns",
         [&](FKRVCreatureRecord& C)
         {
             MakeOwned(C, FName("Follow"));
             // One degree more: -40 becomes -36, which is over the limit, so this frame is spent
             // on turning alone.
             C.Yaw = -40.f;
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_NEAR(A.Yaw, -36.f, 1e-3);
             EXPECT_EQ(A.Position, B.Position);
         }},
        // The capture cases, in their order.
        {"capture: driven into the corral",
         [&](FKRVCreatureRecord& C)
         {
             // The corral is closed with its gate open, just as in the case of leaving it below.
             // Phase, mark and the recent interaction set here are what turn the goal to the
             // corral's centre instead of away from it.
             FKRVCaptureRecord& K = AddCapture(C);
             K.Phase = 2;
             K.CorralClosed = true;
             K.CorralGateOpen = true;
             K.PendingMark = 0;
             K.LastInteractionAt = Live().SimulationSeconds - 5.0;
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Capture"));
             EXPECT_EQ(A.Goal, B.Position + FVector(0, 600, 0));
         }},
        {"capture: escaping from the anchor",
         [&](FKRVCreatureRecord& C) { AddCapture(C).EscapeUntil = Live().SimulationSeconds + 10.0; }, 1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Escape"));
             // The goal lies 400 cm from the anchor, on the creature's side of it. The anchor is
             // at +100 in Y, so the goal is at 100 - 400 = -300.
             EXPECT_NEAR(FVector::Dist(A.Goal, B.Position + FVector(0, 100 - 400, 0)), 0.0, 1e-6);
         }},
        {"capture: escaping while standing on the anchor",
         [&](FKRVCreatureRecord& C)
         {
             FKRVCaptureRecord& K = AddCapture(C);
             K.EscapeUntil = Live().SimulationSeconds + 10.0;
             // With creature and anchor on one point there is no direction to flee in, and the
             // goal falls back to 400 cm along +X.
             K.Anchor = C.Position;
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         { EXPECT_NEAR(FVector::Dist(A.Goal, B.Position + FVector(400, 0, 0)), 0.0, 1e-6); }},
        {"capture: out of the open corral",
         [&](FKRVCreatureRecord& C)
         {
             FKRVCaptureRecord& K = AddCapture(C);
             K.CorralClosed = true;
             K.CorralGateOpen = true;
         },
         1,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Escape"));
             // The corral's centre is at +600 in Y, and the way out is a point 500 cm from it
             // along +X.
             EXPECT_EQ(A.Goal, B.Position + FVector(500, 600, 0));
         }},
        {"capture: walking to the bait goal",
         [&](FKRVCreatureRecord& C)
         {
             FKRVCaptureRecord& K = AddCapture(C);
             K.PendingMark = 1;
             // Replaces the goal at -500 that AddCapture sets. At 4 degrees a frame, 10 frames
             // turn the creature by 40 degrees at most, so a goal behind it would leave no time to
             // walk.
             K.AnimalGoal = C.Position + FVector(500, 0, 0);
         },
         10,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Capture"));
             EXPECT_EQ(A.Goal, B.Position + FVector(500, 0, 0));
             EXPECT_GT(FVector::Dist2D(A.Position, B.Position), 1.0);
         }},
        {"capture: the holder away, it stands",
         [&](FKRVCreatureRecord& C)
         {
             FKRVCaptureRecord& K = AddCapture(C);
             K.PendingMark = 1;
             // Nobody was admitted under this profile. The mark and the bait goal are still set,
             // yet the creature keeps its own position as goal.
             K.Concession = Sha256HexOfString("profile_gone");
         },
         10,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Capture"));
             EXPECT_EQ(A.Goal, B.Position);
             EXPECT_EQ(A.Position, B.Position);
         }},
        {"capture: no open encounter, it stands",
         [&](FKRVCreatureRecord& C)
         {
             // The capture stays in the list and linked to the creature, but an expired one does
             // not count as open. The brain is still Capture because the status is still
             // Capturing.
             AddCapture(C).Expired = true;
         },
         5,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Brain, FName("Capture"));
             EXPECT_EQ(A.Position, B.Position);
         }},
        {"a goal inside the refuge is never approached",
         [&](FKRVCreatureRecord& C)
         {
             FKRVCaptureRecord& K = AddCapture(C);
             K.PendingMark = 1;
             K.AnimalGoal = FVector(-3600, 0, 21.875);
         },
         30,
         [&](const FKRVCreatureRecord& B, const FKRVCreatureRecord& A)
         {
             EXPECT_EQ(A.Position, B.Position);
             // A refused goal is not a blocked path: the time that leads to the blocked-path line
             // must not start to run.
             EXPECT_EQ(A.BlockedSeconds, 0.0) << "no blocked time";
         }},
    };
    // The node of the gathering case, 200 cm beside the creature.
    FActorSpawnParameters Params;
    // Spawned whatever it overlaps, so the node stands at exactly the 200 cm that the gathering
    // case reckons with.
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVResource* Node = World->SpawnActor<AKRVResource>(FVector(X0, Y0 + 200, 0), FRotator(0, 0, 0), Params);
    Node->NodeId = FName("N_TEST");
    // The node stays for all the cases, and without collision it cannot get in the way of those
    // that walk.
    Node->SetActorEnableCollision(false);
    // The habitat whose corner is (2800, 2800, 40).
    FKRVBuildRecord Habitat;
    Habitat.Id = FGuid::NewGuid();
    // The creature holds the same owner id as it was hashed, so the case that returns home also
    // shows that the owner is matched without regard to upper and lower case.
    Habitat.Owner = ToUpper(Owner);
    Habitat.Definition = FName("B_HABITAT");
    Habitat.CellX = Habitat.CellY = 7;
    Habitat.Stage = FName("Complete");
    Live().Builds.push_back(Habitat);

    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Live().Captures.clear();
        FKRVCreatureRecord& C = PlaceWild(X0, Y0);
        C.Slice.WorkNode = FName("N_TEST");
        C.Slice.Habitat = Habitat.Id;
        Case.Setup(C);
        // Paths and the times of the next search are kept by creature id outside the record, so
        // placing a new creature does not clear them. An entry left over could make a case follow
        // an old path or skip its search.
        Mode->CreatureWaypoints.Empty();
        Mode->CreatureRepathAt.Empty();
        // A dead creature's actor is not updated: moved aside, it stays there.
        AKRVCreature* Actor = ActorOf(C.Id);
        const FVector ActorAt = Actor->GetActorLocation() + FVector(0, 0, 300);
        if (C.Slice.Status == FName("Dead"))
            Actor->SetActorLocation(ActorAt);
        // Copied after Setup, so a difference seen by Check comes from the ticks alone.
        const FKRVCreatureRecord Before = Creature();
        Step(1.f / 60.f, Case.Frames);
        Case.Check(Before, Creature());
        if (Before.Slice.Status == FName("Dead"))
        {
            EXPECT_EQ(Actor->GetActorLocation(), ActorAt) << "no actor update";
        }
    }
}

// Counts path searches rather than watching the walk, then shuts a creature in and checks that the
// blocked path is reported once and not in each frame.
TEST_F(SliceMovement, SearchCadenceAndBlockedPath)
{
    // Two frames 0.3 s apart search once; 0.6 s after the first, again.
    OwnerPawn->SetActorLocation(FVector(X0 + 1000, Y0, 90));
    // The actor and the record of the owner are both moved so that they agree. At 1000 cm the
    // follower is still on its way when the second search falls due.
    OwnerRecord().Position = FVector(X0 + 1000, Y0, 90);
    MakeOwned(PlaceWild(X0, Y0), FName("Follow"));
    // The counter is not reset here, so the checks use the difference from this value.
    const int64 Searches = KRVSliceNavigationStats::GetGroundWaypointSearches();
    Step(1.f / 60.f);
    EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 1);
    ASSERT_TRUE(Mode->CreatureWaypoints.Contains(Creature().Id));
    Step(0.3f);
    EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 1);
    // The searches show that the wait is longer than 0.3 s and no longer than 0.6 s.
    Step(0.3f);
    EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 2);

    // Walled off from its habitat: one line with the search's reason, the brain unchanged.
    FKRVBuildRecord Habitat;
    Habitat.Id = FGuid::NewGuid();
    Habitat.Owner = Owner;
    Habitat.Definition = FName("B_HABITAT");
    Habitat.CellX = Habitat.CellY = 10;
    Habitat.Stage = FName("Complete");
    Live().Builds.push_back(Habitat);
    FKRVCreatureRecord& C = PlaceWild(X0, Y0);
    MakeOwned(C, FName("Return"));
    C.Slice.Habitat = Habitat.Id;
    // Each pair is a wall's place and its measures. The walls stand 300 cm from the creature on
    // its four sides, and 640 covers the 600 between two of them and their thickness of 40, so the
    // corners leave no gap.
    const FVector Walls[4][2] = {{{X0, Y0 - 300, 100}, {640, 40, 200}},
                                 {{X0, Y0 + 300, 100}, {640, 40, 200}},
                                 {{X0 - 300, Y0, 100}, {40, 640, 200}},
                                 {{X0 + 300, Y0, 100}, {40, 640, 200}}};
    for (const auto& W : Walls)
        AddWall(W[0], W[1]);
    FLogCapture Log;
    // The text ends before the position's value, so the count does not depend on the exact spot
    // where the creature stands.
    const FString Line = "KRV_SLICE_PATH_BLOCKED creature=" + C.Id.ToString(EGuidFormats::Digits) + " reason=" +
                         KRVSliceNavigationText::Blocked + " position=";
    for (int32 I = 0; I < 7 * 60; ++I)
    {
        Step(1.f / 60.f);
        // Checked in every frame, which fixes both the moment and the number: no line while
        // BlockedSeconds is below 5, one from the frame that reaches it, and no second one in the
        // time that remains.
        EXPECT_EQ(Log.CountOf("KRV_SLICE_PATH_BLOCKED"), Creature().BlockedSeconds >= 5.0 ? 1 : 0) << I;
    }
    EXPECT_EQ(Log.CountOf(Line), 1);
    EXPECT_EQ(Creature().Brain, FName("Returning"));
    EXPECT_TRUE(Creature().BlockedNotified);
}

TEST_F(SliceMovement, OneContextPerFrameStepsAlike)
{
    // Followers, a gatherer, a waiter and a capture round the owner, some in each other's way: the
    // frame's one context and a context built for every step move them exactly alike.
    const FKRVCreatureRecord Base = PlaceWild(X0, Y0);
    const TArray<AKRVResource*> NodeActors = Nodes();
    const FName Orders[] = {FName("Follow"), FName("Follow"), FName("Gather"), FName("Wait"), FName("Follow"), FName("Follow")};
    Live().Creatures.clear();
    for (int32 I = 0; I < 6; ++I)
    {
        FKRVCreatureRecord C = Base;
        C.Id = MakeWildCreatureId(Live().WorldId, 100 + I);
        // Columns 130 cm apart in three rows 100 cm apart, close enough to hinder each other.
        // Creature 4, for one, stands at X 2720, Y 3000.
        C.Position = C.Home = C.Goal = FVector(X0 - 300 + 130 * I, Y0 - 100 + 100 * (I % 3), GroundZ());
        MakeOwned(C, Orders[I]);
        if (!NodeActors.empty())
            C.Slice.WorkNode = NodeActors[0]->NodeId;
        Live().Creatures.push_back(C);
    }
    // Turns the last follower into a captured creature. Its status is overwritten, so the Follow
    // order it was given no longer makes it one of the walkers counted on at the end.
    AddCapture(Live().Creatures[5]).PendingMark = 0;
    Mode->SyncCreatureActors();
    // Both runs start from this copy and this clock. Any state carried over from the first run
    // would show as a difference in the second.
    const TArray<FKRVCreatureRecord> Start = Live().Creatures;
    const double Clock = Live().SimulationSeconds;
    auto Run = [&](bool bOneContext)
    {
        Live().Creatures = Start;
        Live().SimulationSeconds = Clock;
        Mode->CreatureWaypoints.Empty();
        Mode->CreatureRepathAt.Empty();
        // The records are put back first, so the sync works from the starting state and not from
        // where the last run ended.
        Mode->SyncCreatureActors();
        for (int32 F = 0; F < 120; ++F)
        {
            Live().SimulationSeconds += 1.0 / 60.0;
            if (bOneContext)
                Mode->TickCreatures(1.f / 60.f);
            else
                for (FKRVCreatureRecord& C : Live().Creatures)
                    EXPECT_TRUE(Mode->StepCreatureMovement(C, *Mode->FindCreatureActor(C.Id), 1.f / 60.f));
        }
        return Live().Creatures;
    };
    // The two are initialised from left to right, so the run with the shared context is finished
    // before the other resets the world.
    const TArray<FKRVCreatureRecord> Shared = Run(true), Own = Run(false);
    ASSERT_EQ(Shared.size(), Own.size());
    int32 Moved = 0;
    for (size_t I = 0; I < Shared.size(); ++I)
    {
        // Whole records are compared without a tolerance, so even a rounding difference in one
        // field fails.
        EXPECT_EQ(Shared[I], Own[I]) << I;
        Moved += FVector::Dist2D(Shared[I].Position, Start[I].Position) > 1.0 ? 1 : 0;
    }
    // Creatures 0, 1 and 4 are the followers left once creature 5 is captured. Without this the
    // comparison could also pass with nobody moving at all.
    EXPECT_GE(Moved, 3) << "the followers walk";
}
