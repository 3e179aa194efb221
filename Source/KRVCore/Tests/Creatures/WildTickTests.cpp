// The wild creature's frame on the host: senses, brain cadence, steering, stuck episodes, the
// actor sync and the actor index.
#include <random>

#include "Creatures/KRVCreatureBody.h"
#include "Creatures/KRVCreatureWorldFixture.h"

namespace
{
using WildTick = FCreatureWorld;

// X0, Y0 is the spot where the tests place the creature. Far lies about 9000 cm from it, well past
// the 1700 cm at which a moving pawn is no longer heard, so a pawn parked there takes no part in
// the sensing.
constexpr double X0 = 2500, Y0 = 3000;
const FVector Far(-6000, 6000, 90);

void SetPawnVelocity(AKRVCharacter* Pawn, const FVector& Velocity) { Pawn->GetCharacterMovementBase()->Velocity = Velocity; }
} // namespace

// Each case runs a single creature frame on a newly placed record, so the result comes from one
// sensing pass. The distances bracket the ranges: a still pawn is noticed at 800 cm but not at
// 1400, a moving one at 1400 but not at 1700.
TEST_F(WildTick, Sensing)
{
    const FString PA = Sha256HexOfString("profile_a"), PB = Sha256HexOfString("profile_b");
    // A has to be admitted before B, because the case with equal distances expects the first
    // joined to win.
    AKRVCharacter* A = Admit(PA, Far);
    AKRVCharacter* B = Admit(PB, Far + FVector(0, 300, 0));
    struct FCase
    {
        const char* Name;
        FVector AAt, BAt;
        FVector AVelocity;
        bool bWall;
        bool bADown;
        // Points at PA or PB themselves, since the check of LastThreat compares the address to
        // tell which pawn was meant.
        const FString* Expected; // null: none
    };
    // The two speed cases sit on either side of the threshold: (6, 7.9) is about 9.92 cm/s and
    // goes unheard, while (6, 8) is exactly 10 and is heard, so the limit is inclusive. A wall
    // stops hearing as well as sight.
    const FCase Cases[] = {
        {"seen within sight", {X0 + 800, Y0, 90}, Far, {}, false, false, &PA},
        {"behind a wall", {X0 + 800, Y0, 90}, Far, {}, true, false, nullptr},
        {"beyond sight, still", {X0 + 1400, Y0, 90}, Far, {}, false, false, nullptr},
        {"beyond sight, moving", {X0 + 1400, Y0, 90}, Far, {0, 50, 0}, false, false, &PA},
        {"beyond sight, just under 10 cm/s", {X0 + 1400, Y0, 90}, Far, {6, 7.9, 0}, false, false, nullptr},
        {"beyond sight, 10 cm/s", {X0 + 1400, Y0, 90}, Far, {6, 8, 0}, false, false, &PA},
        {"beyond sight, moving, behind a wall", {X0 + 1400, Y0, 90}, Far, {0, 50, 0}, true, false, nullptr},
        {"beyond hearing, moving", {X0 + 1700, Y0, 90}, Far, {0, 50, 0}, false, false, nullptr},
        {"failing the player gate", {X0 + 800, Y0, 90}, Far, {}, false, true, nullptr},
        {"equal distances keep the first joined", {X0 + 800, Y0, 90}, {X0, Y0 + 800, 90}, {}, false, false, &PA},
        {"the nearer one wins", {X0 + 800, Y0, 90}, {X0, Y0 + 700, 90}, {}, false, false, &PB},
        {"the gated one does not block the other", {X0 + 300, Y0, 90}, {X0, Y0 + 700, 90}, {}, false, true, &PB},
    };
    for (const FCase& Case : Cases)
    {
        PlaceWild(X0, Y0);
        A->SetActorLocation(Case.AAt);
        B->SetActorLocation(Case.BAt);
        SetPawnVelocity(A, Case.AVelocity);
        // Set in every case, not just the gated ones, so that zero health does not carry over to
        // the next case.
        A->Health = Case.bADown ? 0.f : 200.f;
        // The box extents are halves: the wall fills X0 + 380 to X0 + 420, between the creature
        // and a pawn at X0 + 800.
        AStaticMeshActor* Wall = Case.bWall ? AddBox(FVector(X0 + 400, Y0, 100), FVector(20, 300, 200)) : nullptr;
        Mode->TickCreatures(1.f / 60.f);
        const FKRVCreatureRecord& C = Creature();
        EXPECT_EQ(C.ThreatProfile, Case.Expected ? *Case.Expected : FString()) << Case.Name;
        // The timer holds the whole period after the frame that sensed, with no part of that frame
        // taken off, and it restarts even when nobody was found.
        EXPECT_NEAR(C.SenseRemaining, GetCreatureDefinition().SensoryUpdateSeconds, 1e-9) << Case.Name;
        if (Case.Expected)
        {
            EXPECT_EQ(C.LastThreat, (Case.Expected == &PA ? A : B)->GetActorLocation()) << Case.Name;
        }
        // A wall left standing would hide A in the cases that follow.
        if (Wall)
            Wall->Destroy();
    }
    // A destroyed body drops out of the weak joined set.
    PlaceWild(X0, Y0);
    A->SetActorLocation(FVector(X0 + 500, Y0, 90));
    B->SetActorLocation(Far);
    // The last case left A at zero health. With health restored and A 500 cm away in the open,
    // only its destruction can explain the missing threat.
    A->Health = 200.f;
    A->Destroy();
    Mode->TickCreatures(1.f / 60.f);
    EXPECT_EQ(Creature().ThreatProfile, "");
}

// Runs the creature at 60 frames a second and notes when its brain changes, first with a pawn 600
// cm away in plain sight, then with the pawn gone. The times are compared with the definition's
// periods, so retuning those does not break the test.
TEST_F(WildTick, Brain)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    AKRVCharacter* Pawn = Admit(Sha256HexOfString("profile_a"), FVector(X0 - 600, Y0, 90));
    PlaceWild(X0, Y0);
    const double Dt = 1.0 / 60.0;
    double T = 0, InvestigateAt = -1, ThreatAt = -1, FleeAt = -1, LastSensed = -1;
    FName Last = Creature().Brain;
    auto Step = [&]
    {
        const double Before = Creature().SenseRemaining;
        Mode->TickCreatures(float(Dt));
        T += Dt;
        const FKRVCreatureRecord& C = Creature();
        // SenseRemaining only rises when a sensing pass restarts it, so a rise marks the frame of
        // a pass. A zero LostTarget together with a profile means that this pass did find the
        // threat.
        if (C.SenseRemaining > Before && C.LostTarget == 0.0 && !C.ThreatProfile.empty())
            LastSensed = T;
    };
    while (T < 2.0)
    {
        Step();
        const FKRVCreatureRecord& C = Creature();
        // Only changes are recorded. A brain other than Investigate or WildThreat is booked as
        // FleeAt, and a repeated change overwrites the earlier time, so a detour through some
        // other state would upset the timing checks below.
        if (C.Brain != Last)
        {
            (C.Brain == FName("Investigate") ? InvestigateAt : C.Brain == FName("WildThreat") ? ThreatAt : FleeAt) = T;
            Last = C.Brain;
        }
        if (C.Brain == FName("Flee"))
        {
            // The goal is kept 100 cm inside the leash, while the body itself may use the full
            // radius.
            EXPECT_LE(FVector::Dist2D(C.Goal, C.Home), Def.LeashRadius - 100.0 + 1e-3);
            EXPECT_LE(FVector::Dist2D(C.Position, C.Home), Def.LeashRadius);
        }
    }
    EXPECT_NEAR(InvestigateAt, Dt, 1e-9) << "the first brain step is the first frame";
    EXPECT_GT(ThreatAt, InvestigateAt);
    // Two brain periods separate the states, one step to WildThreat and one to Flee. A step can
    // only fall on a frame boundary, hence the tolerance of one frame.
    EXPECT_NEAR(FleeAt - InvestigateAt, 2 * Def.BrainTickSeconds, Dt + 1e-9);
    EXPECT_EQ(Creature().Brain, FName("Flee"));
    EXPECT_GT(FVector::Dist2D(Creature().Position, Creature().Home), 100.0) << "it ran";

    // Out of hearing: forgotten once 5 s have passed since the last sensing.
    Pawn->SetActorLocation(Far);
    double ForgotAt = -1;
    // The loop starts near T = 2, so 12 s leaves ample time to forget; the bound keeps a creature
    // that holds on to its threat from hanging the test.
    while (T < 12.0 && ForgotAt < 0)
    {
        Step();
        const FKRVCreatureRecord& C = Creature();
        if (C.ThreatProfile.empty())
            ForgotAt = T;
        EXPECT_LE(FVector::Dist2D(C.Goal, C.Home), Def.LeashRadius - 100.0 + 1e-3);
    }
    ASSERT_GT(ForgotAt, 0);
    EXPECT_GE(ForgotAt - LastSensed, Def.LoseTargetSeconds - Dt);
    // The upper bound leaves room for one sensing period, one brain period and one frame on top of
    // the loss time, as these timers need not line up with the moment the time runs out.
    EXPECT_LE(ForgotAt - LastSensed, Def.LoseTargetSeconds + Def.SensoryUpdateSeconds + Def.BrainTickSeconds + Dt);
}

TEST_F(WildTick, SteeringTurnsAndFlightStep)
{
    // A target 100 cm behind: the body turns in place 4 degrees a 1/60 s frame, then walks.
    FKRVCreatureRecord& C = PlaceWild(X0, Y0, 0.f);
    C.RestRemaining = 0.0;
    C.Goal = C.Position - FVector(100, 0, 0);
    const FVector Start = C.Position;
    // After 33 frames the body has turned 132 degrees and has 48 left, still too many to walk. The
    // next frame brings it to 136 with 44 left, so it starts walking. The absolute value is
    // compared because a half turn may go either way round.
    for (int32 Frame = 1; Frame <= 33; ++Frame)
    {
        Mode->TickCreatures(1.f / 60.f);
        EXPECT_NEAR(std::fabs(Creature().Yaw), 4.0 * Frame, 1e-3) << Frame;
        EXPECT_NEAR(FVector::Dist2D(Creature().Position, Start), 0.0, 1e-9) << Frame;
    }
    Mode->TickCreatures(1.f / 60.f);
    EXPECT_NEAR(std::fabs(Creature().Yaw), 136.0, 1e-3);
    EXPECT_GT(FVector::Dist2D(Creature().Position, Start), 0.01) << "walks with 45 degrees or less left";

    // At 10 frames a second the step is 0.05 s: a flight covers at most 20 cm a frame.
    FKRVCreatureRecord& F = PlaceWild(X0, Y0, 0.f);
    F.Brain = FName("Flee");
    F.Goal = F.Position + FVector(900, 0, 0);
    // Timers of 100 s outlast the 2.5 s run, so neither sensing nor a brain step can end a flight
    // that has no pawn behind it.
    F.BrainRemaining = F.SenseRemaining = 100.0;
    double Longest = 0;
    // 25 frames of at most 20 cm cover 500 cm or less, short of the goal 900 cm ahead, so arrival
    // does not cut a step.
    for (int32 I = 0; I < 25; ++I)
    {
        const FVector Before = Creature().Position;
        Mode->TickCreatures(0.1f);
        const double Step = FVector::Dist2D(Before, Creature().Position);
        EXPECT_LE(Step, 20.0 + 1e-4) << I;
        Longest = std::max(Longest, Step);
    }
    // Without this lower bound a creature that stood still would satisfy the 20 cm limit.
    EXPECT_GT(Longest, 19.9);
    // 25 frames of 0.1 s take 2.5 s off the timer, although the movement was limited to 0.05 s a
    // frame.
    EXPECT_NEAR(Creature().SenseRemaining, 100.0 - 2.5, 1e-6) << "timers count the whole frame";
}

TEST_F(WildTick, SteeringDetourAndStuck)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    // A wall across the heading: the ground waypoint gives the held detour.
    {
        FKRVCreatureRecord& C = PlaceWild(X0, Y0, 0.f);
        C.RestRemaining = 0.0;
        C.Goal = C.Position + FVector(600, 0, 0);
        AStaticMeshActor* Wall = AddWall(C.Position + FVector(120, 0, 60), FVector(10, 150, 100));
        // The search counter is a running total, so the tests compare differences from a reading
        // taken just before the frame.
        const int64 Searches = KRVSliceNavigationStats::GetGroundWaypointSearches();
        Mode->TickCreatures(1.f / 60.f);
        EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 1);
        EXPECT_DOUBLE_EQ(Creature().AvoidanceRemaining, 0.5);
        EXPECT_GT(std::fabs(Creature().AvoidanceYaw), 20.f);
        // Ten frames are about 0.17 s, well within the 0.5 s hold, so a second search here would
        // mean that the detour was dropped early.
        Frames(10, 1.f / 60.f);
        EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 1) << "held for 0.5 s";
        RemoveWall(Wall);
    }

    // Boxed in: "Blocked" from 2 s with the next wander goal every frame, one line after 5 s.
    FLogCapture Log;
    FKRVCreatureRecord& C = PlaceWild(X0, Y0, 0.f);
    C.RestRemaining = 0.0;
    C.Goal = C.Position + FVector(600, 0, 0);
    // Keeps ordinary brain steps out of the 6 s run, so changes of brain, goal and wander index
    // come from the handling of the blockage.
    C.BrainRemaining = 1000.0;
    const int32 Wander = C.WanderIndex;
    TArray<AStaticMeshActor*> Walls = BoxIn(C.Position, 0.2);
    // Carrying the id ties the count to this creature; the later count without the id shows that
    // no other creature logged a line.
    const FString Line = "KRV_CREATURE_BLOCKED " + C.Id.ToString(EGuidFormats::Digits);
    double T = 0;
    const double Dt = 1.0 / 60.0;
    while (T < 6.0)
    {
        Mode->TickCreatures(float(Dt));
        T += Dt;
        const FKRVCreatureRecord& R = Creature();
        if (R.BlockedSeconds > 0.0)
        {
            EXPECT_EQ(R.Velocity, FVector::ZeroVector);
        }
        // The index stays at Wander + 1 from the repath time to the end of the run, so it advances
        // once per episode and not once per frame.
        if (R.BlockedSeconds >= Def.BlockedRepathSeconds)
        {
            EXPECT_EQ(R.Brain, FName("Blocked"));
            EXPECT_EQ(R.WanderIndex, Wander + 1);
            EXPECT_EQ(R.Goal, GetWanderGoal(R));
        }
        else
            EXPECT_EQ(R.WanderIndex, Wander);
        // Checked every frame, so the line has to appear in the very frame that reaches the notify
        // time and must not be repeated afterwards.
        EXPECT_EQ(Log.CountOf(Line), R.BlockedSeconds >= Def.BlockedNotifySeconds ? 1 : 0) << T;
    }
    EXPECT_TRUE(Creature().BlockedNotified);
    EXPECT_EQ(Log.CountOf("KRV_CREATURE_BLOCKED"), 1);

    // Freed, it moves and ends the episode; boxed in again, a second line after another 5 s.
    for (AStaticMeshActor* Wall : Walls)
        Wall->Destroy();
    Creature().RestRemaining = 0.0;
    Mode->TickCreatures(float(Dt));
    EXPECT_EQ(Creature().BlockedSeconds, 0.0);
    EXPECT_FALSE(Creature().BlockedNotified);
    Creature().Velocity = FVector::ZeroVector;
    // The walls go round the position reached by the free step; the old spot would no longer
    // enclose the body.
    Walls = BoxIn(Creature().Position, 0.2);
    for (int32 I = 0; I < 6 * 60 && !Creature().BlockedNotified; ++I)
    {
        // Counted before the tick, so the second line can only come from the frame that also sets
        // BlockedNotified and ends the loop.
        EXPECT_EQ(Log.CountOf(Line), 1);
        Mode->TickCreatures(float(Dt));
    }
    EXPECT_GE(Creature().BlockedSeconds, Def.BlockedNotifySeconds);
    EXPECT_EQ(Log.CountOf(Line), 2);
}

TEST_F(WildTick, SteeringFallbackDetour)
{
    // No ground waypoint (the goal is off the mesh, 10 m up) and the heading H blocked: the held
    // detour is the first of H+90, H-90, H+135, H-135 whose 100 cm move passes, held 1.5 s.
    // Walls in the frame of H: ahead, on the +90 side, on the -90 side, behind on the +135 side
    // and behind on the -135 side; none touches the body turned where it stands.
    struct FWall
    {
        FVector Center, Half;
    };
    // Offsets are relative to the creature, with X along H and Y towards the +90 side. Ahead spans
    // 100 to 120 cm in front, and Left spans 70 to 90 cm to the side, across the path of a 100 cm
    // move.
    const FWall Ahead{{110, 0, 40}, {10, 200, 80}}, Left{{75, 80, 40}, {75, 10, 80}}, Right{{75, -80, 40}, {75, 10, 80}},
        BackLeft{{-137, 90, 40}, {12, 30, 80}}, BackRight{{-137, -90, 40}, {12, 30, 80}};
    struct FCase
    {
        const char* Name;
        TArray<FWall> Walls;
        double Offset; // NAN: no detour
    };
    // Each case adds the wall that closes the previous answer, so the order of preference is
    // tested one candidate at a time.
    const FCase Cases[] = {
        {"only ahead walled: +90 first", {Ahead}, 90},
        {"+90 walled: -90", {Ahead, Left}, -90},
        {"both sides walled: +135", {Ahead, Left, Right}, 135},
        {"+135 walled too: -135", {Ahead, Left, Right, BackLeft}, -135},
        {"all four walled: none", {Ahead, Left, Right, BackLeft, BackRight}, NAN},
    };
    // The second heading shows that the offsets follow the creature and not the world axes. It
    // also crosses the wrap: 180 + 90 gives 270, which is the same direction as -90.
    for (const double H : {0.0, 180.0})
        for (const FCase& Case : Cases)
        {
            const FString What = Printf("%s, H %.0f", Case.Name, H);
            FKRVCreatureRecord& C = PlaceWild(X0, Y0, float(H));
            C.RestRemaining = 0.0;
            C.BrainRemaining = C.SenseRemaining = 100.0;
            C.Goal = C.Position + YawUnitVector(H) * 600.0 + FVector(0, 0, 1000);
            const FRotator Turn(0, H, 0);
            TArray<AStaticMeshActor*> Walls;
            for (const FWall& W : Case.Walls)
                Walls.push_back(AddBox(C.Position + Turn.RotateVector(W.Center), W.Half, Turn));
            FVector Ignored;
            // Checks the setup itself: if the straight 100 cm move passed, no detour would be
            // needed and the case would prove nothing.
            EXPECT_FALSE(ActorOf(C.Id)->TryMoveBody(C, YawUnitVector(H) * 100.0, float(H), Ignored)) << What;
            const int64 Searches = KRVSliceNavigationStats::GetGroundWaypointSearches();
            Mode->TickCreatures(1.f / 60.f);
            EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 1) << What;
            // NAN is unequal even to itself, so this case cannot be picked out with a plain
            // comparison.
            if (std::isnan(Case.Offset))
                EXPECT_EQ(Creature().AvoidanceRemaining, 0.0) << What;
            else
            {
                EXPECT_EQ(Creature().AvoidanceRemaining, 1.5) << What;
                EXPECT_NEAR(Creature().AvoidanceYaw, WrapYaw(H + Case.Offset), 1e-4) << What;
                // Held: the next frames search nothing and steer only along the detour.
                Frames(5, 1.f / 60.f);
                EXPECT_EQ(KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches, 1) << What;
                EXPECT_NEAR(Creature().AvoidanceRemaining, 1.5 - 5.0 / 60.0, 1e-6) << What;
            }
            for (AStaticMeshActor* Wall : Walls)
                Wall->Destroy();
        }
}

TEST_F(WildTick, ActorsAndIndex)
{
    // No actor: neither moved nor timed.
    FKRVCreatureRecord& C = PlaceWild(X0, Y0);
    ActorOf(C.Id)->Destroy();
    C.RestRemaining = 0.0;
    C.Goal = C.Position + FVector(500, 0, 0);
    // A copy, not a reference, so that comparing whole records catches any field changed during
    // the frames, timers included.
    const FKRVCreatureRecord Before = C;
    Frames(30, 1.f / 60.f);
    EXPECT_EQ(Creature(), Before);
    // Bad frame times change nothing either.
    Mode->SyncCreatureActors();
    for (const float Bad : {0.f, -0.1f, NAN, INFINITY})
    {
        Mode->TickCreatures(Bad);
        EXPECT_EQ(Creature(), Before) << Bad;
    }

    // Dead: hidden and passable; alive again: shown and colliding; never destroyed.
    Creature().Slice.Status = FName("Dead");
    Mode->SyncCreatureActors();
    AKRVCreature* Actor = ActorOf(C.Id);
    ASSERT_TRUE(Actor);
    EXPECT_TRUE(Actor->IsHidden());
    EXPECT_FALSE(Actor->GetActorEnableCollision());
    FHitResult Hit;
    EXPECT_FALSE(World->LineTraceSingleByChannel(Hit, C.Position - FVector(200, 0, 0), C.Position + FVector(200, 0, 0),
                                                 ECC_Visibility)) << "a dead body does not block";
    Creature().Slice.Status = FName("Wild");
    Mode->SyncCreatureActors();
    // The same pointer shows that the actor was kept through death and not replaced by a new one.
    EXPECT_EQ(ActorOf(C.Id), Actor);
    EXPECT_FALSE(Actor->IsHidden());
    EXPECT_TRUE(Actor->GetActorEnableCollision());

    // The index gives the linear search's actor after spawns, id changes and destroys.
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    // Twelve actors share these four ids, three to each, and C.Id also has the synced actor.
    // Lookups therefore have to agree on which of several holders to return, not just on whether
    // one exists.
    const FGuid Ids[] = {FGuid::NewGuid(), FGuid::NewGuid(), FGuid::NewGuid(), C.Id};
    TArray<AKRVCreature*> Spawned;
    for (int32 I = 0; I < 12; ++I)
    {
        AKRVCreature* A = World->SpawnActor<AKRVCreature>(FVector(-5000 + 150 * I, -5000, 100), FRotator(0, 0, 0), Params);
        A->CreatureId = Ids[I % 4];
        Spawned.push_back(A);
    }
    auto Agree = [&](const char* Step)
    {
        for (const FGuid& Id : Ids)
            EXPECT_EQ(Mode->FindCreatureActor(Id), ActorOf(Id)) << Step;
        EXPECT_EQ(Mode->FindCreatureActor(FGuid::NewGuid()), nullptr) << Step;
    };
    Agree("spawned");
    Actor->Destroy();
    Spawned[0]->Destroy();
    Agree("destroyed");
    // The ids are assigned straight to the field, without telling the mode, so the lookup has to
    // cope with entries that went stale silently.
    Spawned[5]->CreatureId = Ids[3];
    Spawned[3]->CreatureId = FGuid::NewGuid();
    Agree("ids changed");
    AKRVCreature* Late = World->SpawnActor<AKRVCreature>(FVector(-5000, -4000, 100), FRotator(0, 0, 0), Params);
    Agree("spawned without an id");
    // Ids[0] was given to actors 0, 4 and 8. Actor 0 is already gone and the next two lines
    // destroy the others, which leaves Late as the only holder.
    Late->CreatureId = Ids[0];
    Spawned[4]->Destroy();
    Spawned[8]->Destroy();
    Agree("a late actor takes an id");
}

TEST_F(WildTick, QueryMemoStepsAlike)
{
    // Packed bodies that cannot turn, wanderers and fugitives among walls and each other, followers
    // of a pawn: with the step's remembered body queries and with every query asked of the scene,
    // the same records, the same tries and searches, the same lines (every refusal logged).
    const FString Owner = Sha256HexOfString("profile_owner");
    Admit(Owner, FVector(X0 - 900, Y0 + 900, 90), true, [](FKRVPlayerRecord& P) { P.Slice.Level = 3, P.Slice.NaturalXp = 200; });
    // Has to be a copy, because the creature list it comes from is cleared before the new records
    // are built.
    const FKRVCreatureRecord Base = PlaceWild(X0, Y0);
    const FVector H = E();
    AddWall(FVector(X0 + 250, Y0 + 150, 40), FVector(10, 220, 80));
    AddWall(FVector(X0 - 200, Y0 - 300, 40), FVector(160, 10, 80));
    // The extra half extent makes room for two bodies each way, so the ring holds a block of four.
    const TArray<AStaticMeshActor*> Ring = BoxIn(FVector(X0 + 700, Y0 - 600, GroundZ()), std::max(H.X, H.Y) + 0.4);
    std::mt19937 Random(30);
    auto Uniform = [&](double Lo, double Hi) { return std::uniform_real_distribution<double>(Lo, Hi)(Random); };
    Live().Creatures.clear();
    for (int32 I = 0; I < 28; ++I)
    {
        FKRVCreatureRecord C = Base;
        C.Id = MakeWildCreatureId(Live().WorldId, 200 + I);
        C.Yaw = float(Uniform(-180, 180));
        // I % 2 picks the column and I / 2, an integer division, the row, so the four centres lie
        // H + 0.2 cm either side of the ring's middle. The comma makes the position and the yaw of
        // 0 one statement under this branch.
        if (I < 4)
            // Side by side 0.4 cm apart inside the ring: every turn and step is refused.
            C.Position = FVector(X0 + 700 + (I % 2 - 0.5) * (2 * H.X + 0.4), Y0 - 600 + (I / 2 - 0.5) * (2 * H.Y + 0.4), GroundZ()),
            C.Yaw = 0.f;
        else
            C.Position = FVector(X0 + Uniform(-500, 500), Y0 + Uniform(-500, 500), GroundZ());
        C.Home = C.Position;
        C.Goal = C.Position + FVector(Uniform(-700, 700), Uniform(-700, 700), 0);
        C.RestRemaining = 0.0;
        C.WanderIndex = I;
        if (I % 3 == 0)
        {
            C.Brain = FName("Flee");
            C.BrainRemaining = C.SenseRemaining = 1e9;
        }
        // 24 and 27 are multiples of three too, so this block has to follow the flee block for all
        // four followers to start in OwnedWait.
        if (I >= 24)
        {
            C.Slice.Status = FName("Ready");
            C.Slice.Owner = Owner;
            C.Slice.Order = FName("Follow");
            C.Slice.PaidWorkUntil = Live().SimulationSeconds + 1e6;
            C.Brain = FName("OwnedWait");
        }
        Live().Creatures.push_back(C);
    }
    Mode->SyncCreatureActors();
    const TArray<FKRVCreatureRecord> Start = Live().Creatures;
    const double Clock = Live().SimulationSeconds;
    // Static, so the clock lambda can use it without a capture. Each reading moves it on by a
    // second, which keeps refusals from falling close together in time.
    static double RejectTime = 0.0;
    KRVCreatureBody::SetGeometryDiagnosticsForTests(1);
    KRVCreatureBody::SetRejectClockForTests([] { return RejectTime += 1.0; });
    struct FRun
    {
        TArray<FKRVCreatureRecord> Creatures;
        TArray<FString> Lines;
        int64 Tries = 0, Searches = 0, Queries = 0;
    };
    // Puts back everything the previous run changed: records, simulation clock, waypoints and
    // repath times. The sync comes after the records are restored, so that the actors match them
    // again before the first frame.
    auto Run = [&](bool bMemo)
    {
        KRVCreatureBody::SetQueryMemoForTests(bMemo);
        Live().Creatures = Start;
        Live().SimulationSeconds = Clock;
        Mode->CreatureWaypoints.Empty();
        Mode->CreatureRepathAt.Empty();
        Mode->SyncCreatureActors();
        FRun R;
        const int64 Tries0 = KRVCreatureBody::GetBodyMoveTries(), Queries0 = KRVCreatureBody::GetBodySceneQueries();
        const int64 Searches0 = KRVSliceNavigationStats::GetGroundWaypointSearches();
        {
            FLogCapture Log;
            for (int32 F = 0; F < 240; ++F)
            {
                // Every 40th frame lasts 0.1 s, longer than the 0.05 s movement step. The 240
                // frames add up to 234 / 60 + 6 * 0.1 = 4.5 s, enough to pass the 2 s repath time
                // of a blocked creature.
                const float Delta = F % 40 == 39 ? 0.1f : 1.f / 60.f;
                Live().SimulationSeconds += Delta;
                Mode->TickCreatures(Delta);
            }
            R.Lines = Log.Lines;
        }
        R.Creatures = Live().Creatures;
        R.Tries = KRVCreatureBody::GetBodyMoveTries() - Tries0;
        R.Queries = KRVCreatureBody::GetBodySceneQueries() - Queries0;
        R.Searches = KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches0;
        return R;
    };
    const FRun Memo = Run(true), Fresh = Run(false);
    // These settings outlive the test, so they are put back before the assertion below can return
    // early.
    KRVCreatureBody::SetQueryMemoForTests(true);
    KRVCreatureBody::SetGeometryDiagnosticsForTests(-1);
    KRVCreatureBody::SetRejectClockForTests(nullptr);
    ASSERT_EQ(Memo.Creatures.size(), Fresh.Creatures.size());
    int32 Moved = 0, Stuck = 0;
    for (size_t I = 0; I < Memo.Creatures.size(); ++I)
    {
        EXPECT_EQ(Memo.Creatures[I], Fresh.Creatures[I]) << I;
        Moved += FVector::Dist2D(Memo.Creatures[I].Position, Start[I].Position) > 1.0 ? 1 : 0;
        Stuck += Memo.Creatures[I].Brain == FName("Blocked") ? 1 : 0;
    }
    EXPECT_EQ(Memo.Lines, Fresh.Lines);
    EXPECT_EQ(Memo.Tries, Fresh.Tries);
    EXPECT_EQ(Memo.Searches, Fresh.Searches);
    EXPECT_GE(Moved, 10) << "the scene moves";
    EXPECT_GE(Stuck, 4) << "the packed bodies are stuck";
    EXPECT_GT(Memo.Lines.size(), 100u) << "refusals are logged";
    // In whole numbers, the memo must ask less than three quarters of the queries: with 1000 fresh
    // ones it may ask at most 749.
    EXPECT_LT(Memo.Queries * 4, Fresh.Queries * 3) << "the memo answers";
}
