// The creature collision probe: once per game mode, on a "CreatureTest_" world after two
// simulated seconds, the sixteen body-move rows in one frame, one report and one log line.
// It never ends the process and never touches the live world record.
#include "Probes/KRVCreatureCollisionProbe.h"

#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"
#include "Probes/KRVProbeFrame.h"

namespace
{
constexpr FStringView ProbeSwitch = "KRVCreatureCollisionProbe";
constexpr FStringView ReportSwitch = "KRVCreatureCollisionReport=";
constexpr FStringView SlotPrefix = "CreatureTest_";

// The report's key order, which differs from the rows' order.
const char* const ReportOrder[] = {
    "offSampleLowStepSwept",   "fullBoxStepHeightWithinCanonicalCap", "roofBlocksOffSampleLowStep",
    "cornerRotationPhysicallyBlocked", "boundedFullBoxBackstepClearsCorner", "allowedLowStepSwept",
    "roofBlocksLowStep",       "groundWalks",          "wallBlocksSweptBox",
    "rotatedBoxBlocked",       "tooHighStepBlocked",   "tooSteepGroundBlocked",
    "arenaEdgeBlocked",        "homeLeashBlockedIndependently", "creaturesExcludedFromRefugeAndExits",
    "legacyOccupantCanLeaveWithoutTeleport",
};

// A key without a row reads as false, so a misspelt or dropped row shows up as a failure. The
// spelling in ReportOrder must match the row keys exactly.
bool RowResult(const TArray<FKRVCreatureCollisionRow>& Rows, FStringView Key)
{
    for (const FKRVCreatureCollisionRow& Row : Rows)
        if (Key == Row.Key)
            return Row.bPass;
    return false;
}

bool AllPass(const TArray<FKRVCreatureCollisionRow>& Rows)
{
    // An empty result counts as a failure, not as a vacuous pass.
    bool bPass = !Rows.empty();
    for (const FKRVCreatureCollisionRow& Row : Rows)
        bPass = bPass && Row.bPass;
    return bPass;
}
} // namespace

// The plain actor has no shape of its own, so the box becomes its root and blocks every channel as
// static world geometry. The caller must destroy the actor, or it stays in the way of later moves.
AActor* SpawnFixtureBox(UWorld& World, const FVector& Center, const FVector& HalfExtent, const FRotator& Rotation)
{
    AActor* Fixture = World.SpawnActor<AActor>();
    UBoxComponent* Box = NewObject<UBoxComponent>(Fixture, nullptr, "FixtureBox");
    Box->SetBoxExtent(HalfExtent, true);
    Box->SetCollisionObjectType(ECC_WorldStatic);
    Box->SetCollisionEnabled(ECollisionEnabled::QueryAndPhysics);
    Box->SetCollisionResponseToAllChannels(ECR_Block);
    Fixture->SetRootComponent(Box);
    Box->RegisterComponent();
    Box->SetWorldLocationAndRotation(Center, Rotation);
    return Fixture;
}

// Each row asks Actor about a move from a copied record, so no accepted move carries over into the
// next row. Only the fixtures persist between rows, which makes the order of Box, Clear and
// push_back part of the test.
TArray<FKRVCreatureCollisionRow> RunCreatureCollisionRows(UWorld& World, const AKRVCreature& Actor,
                                                          const FKRVCreatureRecord& Creature)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const double Hx = Def.BoxHalfExtent.X, Hz = Def.BoxHalfExtent.Z;
    FKRVCreatureRecord W = Creature;
    // Position is the body's centre, so this puts its underside at Z -9. The floor-standing
    // fixtures below have their bottoms at -10.
    W.Position = FVector(2500, -3000, Hz - 9);
    W.Velocity = FVector::ZeroVector;

    TArray<AActor*> Fixtures;
    auto Box = [&](const FVector& Center, const FVector& Half, const FRotator& Rotation = FRotator::ZeroRotator)
    { Fixtures.push_back(SpawnFixtureBox(World, Center, Half, Rotation)); };
    auto Clear = [&]
    {
        for (AActor* Fixture : Fixtures)
            Fixture->Destroy();
        Fixtures.clear();
    };
    auto Accepted = [&](const FKRVCreatureRecord& R, const FVector& Delta, float Yaw, FVector* Out = nullptr)
    {
        FVector Location;
        const bool bAccepted = Actor.TryMoveBody(R, Delta, Yaw, Location);
        // Out is filled even when the move is refused, so the result has to be checked before the
        // location is used.
        if (Out)
            *Out = Location;
        return bAccepted;
    };
    // The body at a new place that is also its home, on the flat ground.
    auto AtHome = [&](const FVector& Position)
    {
        FKRVCreatureRecord R = W;
        // Moving Home along with the body keeps the leash from being the reason for a refusal in
        // the rows that test other limits.
        R.Position = R.Home = Position;
        return R;
    };

    TArray<FKRVCreatureCollisionRow> Rows;
    Rows.reserve(16);
    Rows.push_back({"groundWalks", Accepted(W, {20, 0, 0}, 0)});
    // The wall spans X 2590 to 2610, and a move of 200 would carry the centre through it from 2500
    // to 2700.
    Box({2600, -3000, 100}, {10, 200, 110});
    Rows.push_back({"wallBlocksSweptBox", !Accepted(W, {200, 0, 0}, 0)});
    Rows.push_back({"rotatedBoxBlocked", !Accepted(W, {200, 0, 0}, 45)});
    FKRVCreatureRecord W2 = W;
    // The front face stands at 2589, 1 cm short of the wall. The next row turns the body with a
    // zero delta, so only the swing of its corners can cause the refusal.
    W2.Position.X = 2589 - Hx;
    W2.Yaw = 0;
    W2.Velocity = FVector::ZeroVector;
    Rows.push_back({"cornerRotationPhysicallyBlocked", !Accepted(W2, {0, 0, 0}, 45)});
    FVector SteerOut, SteerVelocity;
    const double Diagonal = 1 / std::sqrt(2.0);
    const bool bSteered = SteerCreature(Actor, W2, FVector(Diagonal, Diagonal, 0), 1.0 / 60, SteerOut, SteerVelocity);
    // Steering diagonally into the wall must back the body away from it. W2 starts at rest, so one
    // tick of 1/60 s may add at most Acceleration / 60: an acceleration of 600 would allow a speed
    // of 10, plus the tolerance.
    Rows.push_back({"boundedFullBoxBackstepClearsCorner",
                    bSteered && SteerOut.X < W2.Position.X &&
                        SteerVelocity.Size() <= double(Def.Acceleration) / 60.0 + 0.001});
    Clear();
    // The top is at Z 40, which is 49 above the body's underside.
    Box({2600, -3000, 15}, {70, 100, 25});
    Rows.push_back({"tooHighStepBlocked", !Accepted(W, {100, 0, 0}, 0)});
    Clear();
    // The top is at Z 2, a rise of only 11 from the underside, and the move ends with the centre
    // at 2600, over the step.
    Box({2640, -3000, -4}, {70, 100, 6});
    Rows.push_back({"allowedLowStepSwept", Accepted(W, {100, 0, 0}, 0)});
    // The low step is left standing on purpose. The roof's lower face is 6 above the body's top,
    // less than the 11 the body must rise to get onto the step.
    Box({2550, -3000, W.Position.Z + Hz + 11}, {200, 200, 5});
    Rows.push_back({"roofBlocksLowStep", !Accepted(W, {100, 0, 0}, 0)});
    Clear();
    // A small post, 10 by 10, whose near face is 5 ahead of the body's front and whose far face is
    // 15 ahead. A move of 20 takes the front past it.
    Box({W.Position.X + Hx + 10, W.Position.Y, -4}, {5, 5, 6});
    FVector Out9;
    const bool b9 = Accepted(W, {20, 0, 0}, 0, &Out9);
    Rows.push_back({"offSampleLowStepSwept", b9});
    // Out9 means something only if the move was accepted, hence b9 first. The body must have
    // risen, but by no more than StepHeight plus a 0.1 tolerance.
    Rows.push_back({"fullBoxStepHeightWithinCanonicalCap",
                    b9 && Out9.Z > W.Position.Z && Out9.Z - W.Position.Z <= double(Def.StepHeight) + 0.1});
    // The post stays in place, so this repeats the accepted move with the roof as the only
    // difference.
    Box({2550, -3000, W.Position.Z + Hz + 11}, {200, 200, 5});
    Rows.push_back({"roofBlocksOffSampleLowStep", !Accepted(W, {20, 0, 0}, 0)});
    Clear();
    Box({2500, -3000, 150}, {300, 300, 10}, {30, 0, 0});
    // The body's underside 1 cm above the slope's top surface under its centre.
    FKRVCreatureRecord Steep = W;
    // At a pitch of 30 degrees the half thickness of 10 measures 10 / cos 30 = 11.547 vertically.
    // The surface is therefore at 150 + 11.547 = 161.547, and the added 1 cm gives 162.547.
    Steep.Position.Z = Hz + 162.54701232910156;
    Rows.push_back({"tooSteepGroundBlocked", !Accepted(Steep, {10, 0, 0}, 0)});
    Clear();
    FKRVCreatureRecord Leash = W;
    // The body starts 10 inside the leash radius, so a move of 100 away from home would end 90
    // outside it. No fixture is standing that could refuse the move instead.
    Leash.Position = FVector(W.Home.X + Def.LeashRadius - 10, W.Home.Y, W.Home.Z);
    Rows.push_back({"homeLeashBlockedIndependently", !Accepted(Leash, {100, 0, 0}, 0)});
    Rows.push_back({"arenaEdgeBlocked", !Accepted(AtHome({7390, -3000, Hz - 9}), {100, 0, 0}, 0)});
    Rows.push_back({"creaturesExcludedFromRefugeAndExits", !Accepted(AtHome({-2740, 0, Hz - 9}), {-150, 0, 0}, 0)});
    // The counterpart of the row above: entering at X -2890 is refused, but a body already at
    // -3000 may walk out to -2750.
    Rows.push_back({"legacyOccupantCanLeaveWithoutTeleport", Accepted(AtHome({-3000, 0, Hz - 9}), {250, 0, 0}, 0)});
    return Rows;
}

TSharedPtr<FJsonObject> CreatureCollisionReport(const TArray<FKRVCreatureCollisionRow>& Rows)
{
    auto Report = MakeShared<FJsonObject>();
    // The overall result comes from the rows themselves, so a failing row counts even if its key
    // is absent from ReportOrder.
    Report->SetBoolField("pass", AllPass(Rows));
    for (const char* Key : ReportOrder)
        Report->SetBoolField(Key, RowResult(Rows, Key));
    return Report;
}

// The line prints ten of the sixteen rows, so FAIL can appear with every printed bit at 1. The
// report then shows which row failed.
FString CreatureCollisionLine(const TArray<FKRVCreatureCollisionRow>& Rows)
{
    auto Bit = [&](FStringView Key) { return RowResult(Rows, Key) ? 1 : 0; };
    return Printf("KRV_CREATURE_COLLISION %s ground=%d wall=%d rotated=%d step=%d slope=%d edge=%d leash=%d "
                  "offSampleStep=%d offSampleRoof=%d stepCap=%d",
                  AllPass(Rows) ? "PASS" : "FAIL", Bit("groundWalks"), Bit("wallBlocksSweptBox"),
                  Bit("rotatedBoxBlocked"), Bit("tooHighStepBlocked"), Bit("tooSteepGroundBlocked"),
                  Bit("arenaEdgeBlocked"), Bit("homeLeashBlockedIndependently"), Bit("offSampleLowStepSwept"),
                  Bit("roofBlocksOffSampleLowStep"), Bit("fullBoxStepHeightWithinCanonicalCap"));
}

void AKRVGameMode::RunCreatureCollisionProbe()
{
    if (bCreatureCollisionProbeDone || !HasProbeSwitch(ProbeSwitch) || !Store)
        return;
    const FKRVWorldRecord& Live = Store->Record;
    // Returning before the latch is set lets a later call try again, for example when only 1.9
    // seconds have been simulated.
    if (!StartsWithIgnoreCase(Live.WorldSlot, SlotPrefix) || Live.SimulationSeconds < 2.0)
        return;
    // Latched before the remaining checks, so a missing world, actor or record ends the attempt
    // for good, with no report written.
    bCreatureCollisionProbeDone = true;
    UWorld* World = GetWorld();
    if (!World)
        return;
    TActorIterator<AKRVCreature> First(World);
    // Actors without a record are a world the probe cannot check: it gives up as with no actor.
    if (!First || Live.Creatures.empty())
        return;
    const TArray<FKRVCreatureCollisionRow> Rows = RunCreatureCollisionRows(*World, **First, Live.Creatures[0]);
    // Not a final verdict: the probe never ends the process, so the latch is its own.
    bool bNeverFinal = false;
    WriteProbeVerdict(bNeverFinal, CreatureCollisionReport(Rows), CreatureCollisionLine(Rows), AllPass(Rows), false,
                      ReportSwitch);
}
