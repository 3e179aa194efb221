// The creature actor: its swept box and blockout look, the leg swing, the record copy and the
// checked swept body move every creature step goes through.
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "Assets.h"
#include "Authority/KRVSliceHooks.h"
#include "CommandLine.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"
#include "NetWorld.h"
#include "PlatformTime.h"

// Builds the creature's box and blockout parts, swings its legs from the distance it is seen to
// travel, and answers whether its body could make a given move. TryMoveBody works from the record
// and its arguments, and moves neither the actor nor the record: the caller commits the returned
// location, and ApplyCreatureRecord then carries the record to the actor. Its scene queries pass
// through a per-thread memo that works while a FQueryMemoScope is open for the same actor.
// Refusals pass through Reject, which can log the reason.
IMPLEMENT_CLASS(AKRVCreature)

namespace
{
constexpr const char* CampWood = "/Game/Materials/M_CampWood.M_CampWood";

// Parts are pure decoration: without collision or navigation influence they leave the swept box as
// the one shape that blocks. Call it from the constructor, since default subobjects can't be
// created later.
UStaticMeshComponent* AddPart(AKRVCreature& Actor, USceneComponent* Parent, const char* Name, const char* Shape,
                              const FVector& Location, const FVector& Scale, const char* Material)
{
    UStaticMeshComponent* Part = Actor.CreateDefaultSubobject<UStaticMeshComponent>(Name);
    Part->SetupAttachment(Parent);
    Part->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, Printf("/Engine/BasicShapes/%s.%s", Shape, Shape)));
    Part->SetRelativeLocation(Location);
    Part->SetRelativeScale3D(Scale);
    Part->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    Part->SetCanEverAffectNavigation(false);
    Part->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Material));
    return Part;
}

// ---- Diagnostics ----
std::atomic<int32> DiagnosticsOverride{-1};
double (*RejectClock)() = nullptr;
// Minus infinity makes the first refusal pass the one second limit at whatever time the clock
// shows.
double LastRejectLine = -std::numeric_limits<double>::infinity();
std::atomic<int64> BodyMoveTries{0};

// A negative override defers to the command line switch, which is read once; zero forces
// diagnostics off and a positive value forces them on.
bool DiagnosticsEnabled()
{
    static const bool bSwitch = FParse::Param(FCommandLine::Get(), "KRVGeometryDiagnostics");
    const int32 Override = DiagnosticsOverride.load();
    return Override < 0 ? bSwitch : Override > 0;
}

// Returns false on every path, so a failed check can log and leave in one statement. The one
// second limit is shared by all creatures and reasons: after a line at 10.0, a refusal at 10.6 is
// dropped and one at 11.0 is printed.
bool Reject(const char* Reason, const AActor* HitActor, const FKRVCreatureRecord& Record, const FVector& Delta, float Yaw)
{
    if (!DiagnosticsEnabled())
        return false;
    const double Now = RejectClock ? RejectClock() : FPlatformTime::Seconds();
    if (Now - LastRejectLine < 1.0)
        return false;
    LastRejectLine = Now;
    UE_LOG(LogTemp, Display, "KRV_BODY_REJECT reason=%s actor=%s position=%s delta=%s yaw=%.3f", Reason,
           HitActor ? HitActor->GetName().c_str() : "none", Record.Position.ToCompactString().c_str(),
           Delta.ToCompactString().c_str(), Yaw);
    return false;
}

// The axis-aligned half size of the body box at a yaw.
FVector YawedHalfSize(const FVector& E, double YawDegrees)
{
    // Projects the turned box back onto the world axes. A half size of 40 x 20 becomes 20 x 40 at
    // 90 degrees and about 42.4 x 42.4 at 45 degrees.
    const double R = FMath::DegreesToRadians(YawDegrees);
    const double C = std::fabs(std::cos(R)), S = std::fabs(std::sin(R));
    return FVector(E.X * C + E.Y * S, E.X * S + E.Y * C, E.Z);
}

// ---- The query memo of one creature's step ----
// A query is named by its kind and the exact bits of its points and yaw; the query parameters are
// the same for every query of one actor, so the actor completes the name.
struct FQueryKey
{
    // One word for the kind, six for the two points and one for the yaw. Comparing bits makes 0.0
    // and -0.0 different keys, which costs a repeated query but can't return a wrong answer.
    std::array<uint64, 8> Bits{};
    friend bool operator==(const FQueryKey&, const FQueryKey&) = default;
};

enum class EQueryKind : uint64
{
    Overlap = 1,
    Sweep,
    GroundTrace,
};

FQueryKey MakeQueryKey(EQueryKind Kind, const FVector& A, const FVector& B, float Yaw)
{
    return {{uint64(Kind), std::bit_cast<uint64>(A.X), std::bit_cast<uint64>(A.Y), std::bit_cast<uint64>(A.Z),
             std::bit_cast<uint64>(B.X), std::bit_cast<uint64>(B.Y), std::bit_cast<uint64>(B.Z),
             uint64(std::bit_cast<uint32>(Yaw))}};
}

// A null Actor means no scope is open. The entries hold good only while the scene around the actor
// stays still, so whoever opens a scope must keep other bodies from moving until it closes.
struct FQueryMemo
{
    struct FEntry
    {
        FQueryKey Key;
        bool bResult = false;
        FHitResult Hit;
    };
    const AKRVCreature* Actor = nullptr;
    std::vector<FEntry> Entries;
};

// Each thread has its own memo, so the entries need no lock; the switch and the counters are
// shared and therefore atomic.
thread_local FQueryMemo Memo;
std::atomic<bool> bMemoEnabled{true};
std::atomic<int64> BodySceneQueries{0};

// The answer of Query for Key: remembered within the actor's scope, else asked of the scene. Every
// caller hands a fresh hit, so the remembered hit is what the scene would have written.
template <class FQuery> bool Remember(const AKRVCreature* Self, const FQueryKey& Key, FHitResult& Hit, FQuery&& Query)
{
    // A query for another actor bypasses the memo, because its parameters ignore a different body
    // and the key doesn't say which.
    const bool bMemo = Memo.Actor == Self && bMemoEnabled.load(std::memory_order_relaxed);
    if (bMemo)
        for (const FQueryMemo::FEntry& Entry : Memo.Entries)
            if (Entry.Key == Key)
            {
                Hit = Entry.Hit;
                return Entry.bResult;
            }
    // Counted after the lookup, so remembered answers don't add to the number of scene queries.
    BodySceneQueries.fetch_add(1, std::memory_order_relaxed);
    const bool bResult = Query(Hit);
    if (bMemo)
        Memo.Entries.push_back({Key, bResult, Hit});
    return bResult;
}

bool Touches(const FBox& A, const FBox& B)
{
    // The comparisons are inclusive: boxes that merely share a face count as touching.
    return A.Min.X <= B.Max.X && B.Min.X <= A.Max.X && A.Min.Y <= B.Max.Y && B.Min.Y <= A.Max.Y && A.Min.Z <= B.Max.Z &&
           B.Min.Z <= A.Max.Z;
}
} // namespace

void KRVCreatureBody::SetGeometryDiagnosticsForTests(int32 Mode) { DiagnosticsOverride = Mode; }

int64 KRVCreatureBody::GetBodyMoveTries() { return BodyMoveTries.load(std::memory_order_relaxed); }

KRVCreatureBody::FQueryMemoScope::FQueryMemoScope(const AKRVCreature& Actor)
{
    // An inner scope takes no ownership, so its destructor leaves the outer scope's answers in
    // place.
    if (Memo.Actor)
        return;
    Memo.Actor = &Actor;
    bOwns = true;
}

KRVCreatureBody::FQueryMemoScope::~FQueryMemoScope()
{
    if (!bOwns)
        return;
    Memo.Actor = nullptr;
    // The answers must not outlive the scope, since bodies may move before the next one opens.
    Memo.Entries.clear();
}

void KRVCreatureBody::SetQueryMemoForTests(bool bEnabled) { bMemoEnabled = bEnabled; }

int64 KRVCreatureBody::GetBodySceneQueries() { return BodySceneQueries.load(std::memory_order_relaxed); }

void KRVCreatureBody::SetRejectClockForTests(double (*Clock)())
{
    RejectClock = Clock;
    // A new clock may start below the old one's last time; without this reset its refusals would
    // stay silent until it caught up.
    LastRejectLine = -std::numeric_limits<double>::infinity();
}

AKRVCreature::AKRVCreature()
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const FVector E = Def.BoxHalfExtent;
    Collision = CreateDefaultSubobject<UBoxComponent>("SweptBody");
    Collision->InitBoxExtent(E);
    Collision->SetCanEverAffectNavigation(false);
    Collision->SetCollisionObjectType(ECC_Pawn);
    Collision->SetCollisionEnabled(ECollisionEnabled::QueryAndPhysics);
    Collision->SetCollisionResponseToAllChannels(ECR_Block);
    Collision->SetCollisionResponseToChannel(ECC_Camera, ECR_Ignore);
    SetRootComponent(Collision);

    Visual = CreateDefaultSubobject<USceneComponent>("BlockoutBody");
    Visual->SetupAttachment(Collision);
    // Puts the visual origin at the bottom of the box, so the part heights below are measured from
    // the feet.
    Visual->SetRelativeLocation(FVector(0, 0, -E.Z));

    struct FPart
    {
        const char* Name;
        const char* Shape;
        FVector Location;
        FVector Size;
        const char* Material;
    };
    // Sizes are in centimetres and are divided by 100 for the 100 cm basic shapes: the torso's 70
    // becomes a scale of 0.7.
    static const FPart Parts[] = {
        {"Torso", "Sphere", {-2, 0, 34}, {70, 45, 43}, CampWood},
        {"Head", "Sphere", {35, 0, 46}, {22, 35, 25}, CampWood},
        {"BroadTail", "Sphere", {-38, 0, 14}, {24, 35, 9}, CampWood},
        {"Incisors", "Cube", {45, 0, 41}, {5, 12, 9}, "/Game/Materials/M_Stone.M_Stone"},
        {"EyeLeft", "Sphere", {36, -17, 50}, {4, 3, 4}, "/Game/Materials/M_Flint.M_Flint"},
        {"EyeRight", "Sphere", {36, 17, 50}, {4, 3, 4}, "/Game/Materials/M_Flint.M_Flint"},
    };
    for (const FPart& P : Parts)
        AddPart(*this, Visual, P.Name, P.Shape, P.Location, P.Size / 100.0, P.Material);
    // Legs 0 and 1 are at the front, 2 and 3 at the back, with odd ones on the positive Y side.
    // Tick relies on this order to pair the diagonals.
    for (int32 I = 0; I < 4; ++I)
        Legs.push_back(AddPart(*this, Visual, Printf("Leg%d", I).c_str(), "Cube",
                               FVector(I < 2 ? 20 : -22, I % 2 ? 18 : -18, 13), FVector(0.12, 0.12, 0.25), CampWood));
    for (int32 I = 0; I < 3; ++I)
        AddPart(*this, Visual, Printf("BarkSpine%d", I).c_str(), "Cone", FVector(-20 + 15 * I, 0, 58),
                FVector(0.09, 0.09, 0.14), "/Game/Materials/M_Leaf.M_Leaf");

    SetReplicates(true);
    SetReplicateMovement(true);
    bAlwaysRelevant = true;
    SetNetUpdateFrequency(20.f);
    PrimaryActorTick.bCanEverTick = true;
}

void AKRVCreature::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    DOREPLIFETIME(AKRVCreature, CreatureId);
    DOREPLIFETIME(AKRVCreature, DefinitionId);
    DOREPLIFETIME(AKRVCreature, Brain);
    DOREPLIFETIME(AKRVCreature, Health);
    DOREPLIFETIME(AKRVCreature, Stamina);
    DOREPLIFETIME(AKRVCreature, BlockedNotified);
}

void AKRVCreature::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    const FVector L = GetRootComponent() ? GetRootComponent()->GetComponentLocation() : FVector::ZeroVector;
    // A location near zero stands for "no earlier frame", so the first tick records a place
    // without counting a stride from the origin.
    const double Moved = LastLegLocation.IsNearlyZero(1e-4) ? 0.0 : FVector::Dist2D(LastLegLocation, L);
    if (!LastLegLocation.IsNearlyZero(1e-4))
        StrideDistance += std::min(Moved, 100.0);
    LastLegLocation = L;
    for (size_t I = 0; I < Legs.size(); ++I)
    {
        // Legs 1 and 2 swing half a cycle against 0 and 3, a diagonal gait. A full cycle takes 18
        // * 2 pi, about 113 cm of travel, and a body that moved 0.01 cm or less gets straight
        // legs.
        const double Phase = (I == 1 || I == 2) ? UE_PI : 0.0;
        const double Pitch = Moved > 0.01 ? 22.0 * std::sin(StrideDistance / 18.0 + Phase) : 0.0;
        if (Legs[I])
            Legs[I]->SetRelativeRotation(FRotator(Pitch, 0, 0));
    }
}

void AKRVCreature::ApplyCreatureRecord(const FKRVCreatureRecord& Record)
{
    CreatureId = Record.Id;
    DefinitionId = Record.Definition;
    Brain = Record.Brain;
    Health = Record.Health;
    Stamina = Record.Stamina;
    BlockedNotified = Record.BlockedNotified;
    SetActorLocationAndRotation(Record.Position, FRotator(0, Record.Yaw, 0));
}

// Use OutLocation only when this returns true: on a refusal it may hold the start or a place that
// failed a check. Delta gives the horizontal move, while the final height comes from the ground
// samples or the step landing.
bool AKRVCreature::TryMoveBody(const FKRVCreatureRecord& Record, const FVector& Delta, float Yaw, FVector& OutLocation) const
{
    BodyMoveTries.fetch_add(1, std::memory_order_relaxed);
    const FVector P = Record.Position;
    OutLocation = P.ContainsNaN() ? FVector::ZeroVector : P;
    const UWorld* World = GetWorld();
    // Broken numbers are refused before they reach the scene queries or the memo keys.
    if (!World || P.ContainsNaN() || Record.Home.ContainsNaN() || Delta.ContainsNaN() || !std::isfinite(Yaw) ||
        !std::isfinite(Record.Yaw))
        return false;
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const FVector E = Def.BoxHalfExtent;
    const double S = Def.StepHeight;
    // Compares slopes by the upward part of the normal: a 45 degree cap would demand at least
    // about 0.707.
    const double MinNormalZ = std::cos(FMath::DegreesToRadians(double(Def.MaxGroundSlopeDegrees)));
    const FQuat Rot = FRotator(0, Yaw, 0).Quaternion();
    const FCollisionShape Box = FCollisionShape::MakeBox(E);
    const FCollisionQueryParams Params(FName("CreatureMovement"), false, this);
    const FCollisionObjectQueryParams Ground{ECC_WorldStatic, ECC_WorldDynamic};
    auto Blocked = [&](const FVector& At)
    {
        FHitResult Unused;
        return Remember(this, MakeQueryKey(EQueryKind::Overlap, At, FVector::ZeroVector, Yaw), Unused, [&](FHitResult&)
                        { return World->OverlapBlockingTestByChannel(At, Rot, ECC_Pawn, Box, Params); });
    };
    auto SweepBlocked = [&](const FVector& From, const FVector& To, FHitResult& Hit)
    {
        return Remember(this, MakeQueryKey(EQueryKind::Sweep, From, To, Yaw), Hit, [&](FHitResult& Out)
                        { return World->SweepSingleByChannel(Out, From, To, Rot, ECC_Pawn, Box, Params); });
    };

    // 1. The turned body where it stands.
    if (Blocked(P))
        return Reject("initial_overlap_or_rotation", nullptr, Record, Delta, Yaw);
    // 2. Leash and world edge.
    FVector Out = P + Delta;
    OutLocation = Out;
    // The leash holds only creatures with the Wild status, while the world edge holds every
    // creature. Both ignore height.
    if ((Record.Slice.Status == FName("Wild") && FVector::Dist2D(Record.Home, Out) > Def.LeashRadius) || std::fabs(Out.X) > 7400 ||
        std::fabs(Out.Y) > 7400)
        return Reject("wild_leash_or_world_edge", nullptr, Record, Delta, Yaw);
    // 3. Nothing enters the refuge or its approaches; a body inside may only move away from a centre.
    const FVector OldHalf = YawedHalfSize(E, Record.Yaw), NewHalf = YawedHalfSize(E, Yaw);
    const FBox OldBox = FBox::BuildAABB(P, OldHalf), NewBox = FBox::BuildAABB(Out, NewHalf);
    for (const FBox& Reserved : GetBlockedPlacementBoxes())
    {
        if (!Touches(NewBox, Reserved))
            continue;
        const FVector C = Reserved.GetCenter();
        // A body that touched the box before may stay or turn at the same distance from its
        // centre, but not come closer. The small tolerance keeps rounding from refusing a move
        // that keeps its distance.
        if (!Touches(OldBox, Reserved) || FVector::DistSquared2D(Out, C) < FVector::DistSquared2D(P, C) - 1e-6)
            return Reject("reserved_refuge_or_human_exit", nullptr, Record, Delta, Yaw);
    }
    // 4. Ground under the centre and the four footprint corners.
    const double Corners[5][2] = {{0, 0}, {-E.X, -E.Y}, {E.X, -E.Y}, {E.X, E.Y}, {-E.X, E.Y}};
    double Highest = -std::numeric_limits<double>::infinity();
    for (const auto& Corner : Corners)
    {
        const FVector Offset = Rot.RotateVector(FVector(Corner[0], Corner[1], 0));
        // The trace runs from just above the highest allowed step to just below the deepest drop,
        // measured from the bottom of the box. With a step of 30 it would start 32 above the feet
        // and end 33 below.
        const FVector Top(Out.X + Offset.X, Out.Y + Offset.Y, P.Z - E.Z + S + 2);
        const FVector Bottom(Top.X, Top.Y, P.Z - E.Z - (S + 3));
        FHitResult Hit;
        // The yaw in the key is 0 because a line has no rotation; the corner's turn is already in
        // its end points.
        if (!Remember(this, MakeQueryKey(EQueryKind::GroundTrace, Top, Bottom, 0.f), Hit, [&](FHitResult& Out)
                      { return World->LineTraceSingleByObjectType(Out, Top, Bottom, Ground, Params); }))
            return Reject("missing_ground_sample", nullptr, Record, Delta, Yaw);
        if (Hit.ImpactNormal.Z < MinNormalZ)
            return Reject("ground_slope", Hit.HitActor, Record, Delta, Yaw);
        Highest = std::max(Highest, Hit.ImpactPoint.Z);
    }
    // Rests the box 1 cm above the highest sample, so it doesn't start its next query in contact
    // with the floor. Ground at 10 and a half height of 30 give a centre at 41.
    Out.Z = Highest + E.Z + 1;
    OutLocation = Out;
    // 5. The ground may not rise or fall past the step.
    if (std::fabs(Out.Z - P.Z) > S + 0.1)
        return Reject("step_or_drop_above_cap", nullptr, Record, Delta, Yaw);
    // 6. The straight sweep, else up a step, across and down onto a full-box landing.
    FHitResult Hit;
    if (SweepBlocked(P, Out, Hit))
    {
        // The step goes up in place, then across at the raised height. The end of both sweeps is
        // also tested for overlap before the body comes down.
        const FVector Up(P.X, P.Y, P.Z + S);
        const FVector Forward(Out.X, Out.Y, P.Z + S);
        FHitResult StepHit;
        if (SweepBlocked(P, Up, StepHit) || Blocked(Up) || SweepBlocked(Up, Forward, StepHit) || Blocked(Forward))
            return Reject("upward_or_forward_step_sweep_blocked", nullptr, Record, Delta, Yaw);
        FHitResult Landing;
        // Sweeps 2 cm past the expected rest height, which is 1 cm above the ground, so that the
        // box really meets a floor. No hit, a start inside something or too steep a normal means
        // no landing.
        if (!SweepBlocked(Forward, FVector(Out.X, Out.Y, Out.Z - 2), Landing) || Landing.bStartPenetrating ||
            Landing.ImpactNormal.Z < MinNormalZ)
            return Reject("step_has_no_walkable_full_box_landing", nullptr, Record, Delta, Yaw);
        Out = Landing.Location + FVector(0, 0, 1);
        OutLocation = Out;
        // Checked again because the whole box can land on something higher than the five sampled
        // points showed.
        if (std::fabs(Out.Z - P.Z) > S + 0.1)
            return Reject("full_box_step_above_canonical_cap", nullptr, Record, Delta, Yaw);
    }
    // 7. Where it lands.
    if (Blocked(Out))
        return Reject("landing_overlap", nullptr, Record, Delta, Yaw);
    return true;
}
