// The physical hooks of the slice action context: they read the collision scene of a world or the
// live world record, never the copy a rule works on.
#include <cmath>
#include <memory>

#include "Authority/KRVAuthority.h"
#include "Camp/KRVCamp.h"
#include "Pawn/KRVCharacter.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "World.h"
#include "Records/KRVNames.h"

namespace
{
using KRVNames::Complete;

// A NaN or infinity in one coordinate is enough to fail the point, which lets the hooks refuse it
// before it reaches a trace or a box test.
bool IsFinitePoint(const FVector& V) { return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z); }

// The result stays squared, so callers compare it with a squared limit: 250000.0 stands for 500
// units and 1.0 for 1 unit.
double DistSquared(const FVector& A, const FVector& B)
{
    const FVector D = A - B;
    return D.X * D.X + D.Y * D.Y + D.Z * D.Z;
}

bool TouchesBlockedBox(const FBox& Box)
{
    for (const FBox& Blocked : GetBlockedPlacementBoxes())
        if (Box.Intersect(Blocked))
            return true;
    return false;
}

// World static, world dynamic and pawn objects overlapping an unrotated box, the encounter's own
// props ignored.
bool OverlapsScene(const UWorld* World, const FKRVCaptureRecord& Capture, const FVector& Centre, const FVector& HalfExtent, FName Tag)
{
    // The false asks for simple collision shapes instead of per-triangle tests.
    FCollisionQueryParams Params(Tag, false);
    // Props are matched by encounter id, so those of another capture still count as obstacles.
    for (TActorIterator<AKRVCaptureActor> It(World); It; ++It)
        if (It->EncounterId == Capture.Id)
            Params.AddIgnoredActor(*It);
    // Pawns are in the set, so a body standing where a prop should go refuses the placement.
    const FCollisionObjectQueryParams Objects{ECC_WorldStatic, ECC_WorldDynamic, ECC_Pawn};
    return World->OverlapAnyTestByObjectType(Centre, FQuat::Identity, Objects, FCollisionShape::MakeBox(HalfExtent), Params);
}

// The range is a full 3D distance of 500 units, limit included: a trough 300 away in X and 400 in
// Y at the same height gives 90000 + 160000 = 250000 and still counts.
bool IsNearbyTrough(const FKRVCreatureRecord& Creature, const FKRVBuildRecord& Build, FName Station)
{
    // An unknown definition gives null, and the && chain below then answers false before touching
    // it.
    const FKRVBuildDefinition* Def = FindBuildDefinition(Build.Definition);
    return Def && Def->StationId == Station && EqualsIgnoreCase(Build.Owner, Creature.Slice.Owner) && Build.Stage == Complete &&
           DistSquared(GetPieceCenter(Build), Creature.Position) <= 250000.0;
}
} // namespace

const TArray<FBox>& GetBlockedPlacementBoxes()
{
    // Built on the first call and kept for the life of the process. The refuge bounds are copied
    // in at that moment, so a later change to them would not reach this list.
    static const TArray<FBox> Boxes = {
        GetRefugeBounds(),
        FBox(FVector(-3350, -120, -300), FVector(-2800, 120, 600)),
        FBox(FVector(-3720, 250, -300), FVector(-3480, 850, 600)),
        FBox(FVector(-3720, -850, -300), FVector(-3480, -250, 600)),
    };
    return Boxes;
}

// Offsets are relative to the corral centre in world axes, with no rotation. The Z of 60 is the
// middle of a post, which CanCloseCorral lowers by the creature's half height so that the post
// starts near its feet.
TArray<FVector> GetCorralPostOffsets()
{
    TArray<FVector> Offsets;
    // Nine values of Q times four sides. The corners come up twice, for example (-150, -150) from
    // the first and the third line, so the 36 entries hold 32 distinct places.
    Offsets.reserve(36);
    // Steps are 40 units, but the last one is 20, from 130 to 150, so that the row ends exactly on
    // the corner.
    for (double Q : {-150.0, -110.0, -70.0, -30.0, 10.0, 50.0, 90.0, 130.0, 150.0})
    {
        Offsets.push_back(FVector(-150.0, Q, 60.0));
        Offsets.push_back(FVector(150.0, Q, 60.0));
        Offsets.push_back(FVector(Q, -150.0, 60.0));
        Offsets.push_back(FVector(Q, 150.0, 60.0));
    }
    return Offsets;
}

namespace KRVSliceHooks
{
// Gathers the ignored actors and components up front by walking the world, then decides with one
// trace. TraceAccess must give the same answer, so a change to what is ignored here has to be made
// there too.
bool HasPhysicalAccessByLists(const UWorld* World, const FVector& From, const FVector& To)
{
    if (!World || !IsFinitePoint(From) || !IsFinitePoint(To))
        return false;
    FCollisionQueryParams Params(FName("SlicePhysicalAccess"), false);
    // Player pawns only: any other character in the line blocks like any actor.
    for (TActorIterator<AKRVCharacter> It(World); It; ++It)
        Params.AddIgnoredActor(*It);
    for (TActorIterator<AKRVCreature> It(World); It; ++It)
        Params.AddIgnoredActor(*It);
    // The target piece, chest or node itself may end the line.
    for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
    {
        // A cheap filter before the distance queries: a build whose bounds do not hold the target
        // point is not what the line is aimed at, and stays an obstacle.
        if (!It->GetComponentsBoundingBox(true, false).IsInside(To))
            continue;
        TArray<UPrimitiveComponent*> Primitives;
        It->GetComponents(Primitives);
        for (const UPrimitiveComponent* Primitive : Primitives)
        {
            // A component without collision has no surface to measure and could not stop the trace
            // anyway.
            if (Primitive->GetCollisionEnabled() == ECollisionEnabled::NoCollision)
                continue;
            FVector Closest;
            // Zero means the point is inside the shape and a negative value means the distance
            // could not be measured, hence the lower bound. Only components within 0.1 units of
            // the target are ignored, so another wall of the same build can still block.
            const float Distance = Primitive->GetDistanceToCollision(To, Closest);
            if (Distance >= 0.f && Distance <= 0.1f)
                Params.AddIgnoredComponent(Primitive);
        }
    }
    for (TActorIterator<AKRVResource> It(World); It; ++It)
        if (DistSquared(It->GetActorLocation(), To) < 1.0)
            Params.AddIgnoredActor(*It);
    FHitResult Hit;
    // The trace reports an obstacle, so access is the absence of a hit.
    return !World->LineTraceSingleByChannel(Hit, From, To, ECC_Visibility, Params);
}

namespace
{
// The retrace of hook A from Params: a first hit the lists would have ignored is ignored and the
// line traced again. Pawns and creatures already in Params give the same answer: they would only
// have been ignored on the way.
bool TraceAccess(const UWorld* World, const FVector& From, const FVector& To, FCollisionQueryParams Params)
{
    // Params was passed by value, so what is added on the way stays within this call. A pass
    // either returns or ignores one more actor or component, and the limit bounds the number of
    // traces.
    for (int32 Retrace = 0; Retrace < 64; ++Retrace)
    {
        FHitResult Hit;
        if (!World->LineTraceSingleByChannel(Hit, From, To, ECC_Visibility, Params))
            return true;
        AActor* Actor = Hit.HitActor;
        // A hit without an actor cannot match anything the lists ignore, so it blocks.
        if (!Actor)
            return false;
        if (Cast<AKRVCharacter>(Actor) || Cast<AKRVCreature>(Actor) ||
            (Cast<AKRVResource>(Actor) && DistSquared(Actor->GetActorLocation(), To) < 1.0))
        {
            Params.AddIgnoredActor(Actor);
            continue;
        }
        const UPrimitiveComponent* Primitive = Hit.Component;
        FVector Closest;
        if (!Cast<AKRVBuildActor>(Actor) || !Primitive || !Actor->GetComponentsBoundingBox(true, false).IsInside(To) ||
            Primitive->GetCollisionEnabled() == ECollisionEnabled::NoCollision)
            return false;
        const float Distance = Primitive->GetDistanceToCollision(To, Closest);
        // Written as a negated range so that a NaN distance also blocks.
        if (!(Distance >= 0.f && Distance <= 0.1f))
            return false;
        // Only this component is ignored, so the next trace can still stop at another part of the
        // same build.
        Params.AddIgnoredComponent(Primitive);
    }
    // A crowded line: the lists decide.
    return HasPhysicalAccessByLists(World, From, To);
}
} // namespace

bool HasPhysicalAccess(const UWorld* World, const FVector& From, const FVector& To)
{
    if (!World || !IsFinitePoint(From) || !IsFinitePoint(To))
        return false;
    // The lists' answer without walking the world: trace, and when the first hit is one the lists
    // would have ignored, ignore it and trace again. Only what lies on the line is ever examined.
    return TraceAccess(World, From, To, FCollisionQueryParams(FName("SlicePhysicalAccess"), false));
}

// Walks the bodies once at binding time and reuses the list for later queries. Bodies that appear
// afterwards are still handled by the retrace. It replaces Context.PhysicalAccess, so it has to
// run after BindDefaultHooks, which would overwrite it.
void BindFrameAccessHook(FKRVSliceActionContext& Context, const UWorld* World)
{
    // Shared ownership keeps the list alive as long as the hook or a copy of it exists, without
    // copying the list along with the hook.
    auto Bodies = std::make_shared<FCollisionQueryParams>(FName("SlicePhysicalAccess"), false);
    if (World)
    {
        for (TActorIterator<AKRVCharacter> It(World); It; ++It)
            Bodies->AddIgnoredActor(*It);
        for (TActorIterator<AKRVCreature> It(World); It; ++It)
            Bodies->AddIgnoredActor(*It);
    }
    Context.PhysicalAccess = [World, Bodies](const FVector& From, const FVector& To)
    { return World && IsFinitePoint(From) && IsFinitePoint(To) && TraceAccess(World, From, To, *Bodies); };
}

// The player's position comes from the live record, not from the caller. An unknown profile counts
// as not outside.
bool IsOutsideShelter(const FKRVWorldRecord& Live, const FString& ProfileId, const FVector& Point)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(Live, ProfileId);
    if (!Player || !IsFinitePoint(Point))
        return false;
    const FBox& Refuge = GetRefugeBounds();
    // The segment test covers two points that both lie outside but on opposite sides of the
    // refuge, with the line between them passing through it.
    return !Refuge.IsInside(Player->Position) && !Refuge.IsInside(Point) && !SegmentCrossesRefuge(Player->Position, Point);
}

bool IsNearbyFoodTrough(const FKRVCreatureRecord& Creature, const FKRVBuildRecord& Build)
{
    return IsNearbyTrough(Creature, Build, FName("S_TROUGH"));
}

bool IsNearbyWaterTrough(const FKRVCreatureRecord& Creature, const FKRVBuildRecord& Build)
{
    return IsNearbyTrough(Creature, Build, FName("S_WATER_TROUGH"));
}

// The answer needs four things in turn: a finished, paid and intact habitat of the same owner, a
// finished support under it, the creature's whole footprint inside it, and both kinds of trough in
// range.
bool IsCreatureAtHome(const FKRVWorldRecord& Live, const FKRVCreatureRecord& Creature)
{
    const FString& Owner = Creature.Slice.Owner;
    // Returns a pointer into Live.Builds, or null when the id matches no build, which both callers
    // treat as not at home.
    auto Find = [&](const FGuid& Id) -> const FKRVBuildRecord* {
        for (const FKRVBuildRecord& Build : Live.Builds)
            if (Build.Id == Id)
                return &Build;
        return nullptr;
    };
    const FKRVBuildRecord* Habitat = Find(Creature.Slice.Habitat);
    if (!Habitat || !EqualsIgnoreCase(Habitat->Owner, Owner) || !(Habitat->Definition == FName("B_HABITAT")) ||
        !(Habitat->Stage == Complete) || !(Habitat->Health > 0.f) || !IsBuildFullyPaid(*Habitat))
        return false;
    const FKRVBuildRecord* Support = Find(Habitat->Support);
    if (!Support || !(Support->Stage == Complete) || !EqualsIgnoreCase(Support->Owner, Owner))
        return false;
    const FVector Origin = GetBuildCellOrigin(*Habitat);
    // Rotation counts quarter turns, so 1 becomes 90 degrees.
    const double HabitatYaw = FMath::DegreesToRadians(Habitat->Rotation * 90.0);
    const double CreatureYaw = FMath::DegreesToRadians(static_cast<double>(Creature.Yaw));
    const FVector Half = GetCreatureDefinition().BoxHalfExtent;
    // The habitat square is convex, so four corners inside it mean the whole footprint is inside.
    for (const FVector2D Corner : {FVector2D(-Half.X, -Half.Y), FVector2D(-Half.X, Half.Y), FVector2D(Half.X, -Half.Y), FVector2D(Half.X, Half.Y)})
    {
        // The corner is turned by the creature's yaw and moved to its position. Height is taken
        // from the position alone, so it is the same for the four corners.
        const FVector World(Corner.X * std::cos(CreatureYaw) - Corner.Y * std::sin(CreatureYaw) + Creature.Position.X,
                            Corner.X * std::sin(CreatureYaw) + Corner.Y * std::cos(CreatureYaw) + Creature.Position.Y, Creature.Position.Z);
        const FVector D = World - Origin;
        // Turning by the negative yaw brings the corner into the habitat's own axes. With Rotation
        // 1, an offset D of (0, 100) becomes X = 100 and Y = 0.
        const double X = D.X * std::cos(-HabitatYaw) - D.Y * std::sin(-HabitatYaw);
        const double Y = D.X * std::sin(-HabitatYaw) + D.Y * std::cos(-HabitatYaw);
        // The limits are a 300 by 300 square and a height of 0 to 150 above the origin. The
        // negated comparisons make a NaN fail.
        if (!(std::fabs(X) <= 150.0) || !(std::fabs(Y) <= 150.0) || !(D.Z >= 0.0) || !(D.Z <= 150.0))
            return false;
    }
    // Tracked apart because the two needs are met by different stations, so one trough cannot
    // satisfy both.
    bool bFood = false, bWater = false;
    for (const FKRVBuildRecord& Build : Live.Builds)
    {
        bFood = bFood || IsNearbyFoodTrough(Creature, Build);
        bWater = bWater || IsNearbyWaterTrough(Creature, Build);
    }
    return bFood && bWater;
}

bool CanPlaceDam(const UWorld* World, const FKRVCaptureRecord& Capture)
{
    const double H = GetCreatureDefinition().BoxHalfExtent.Z;
    // Subtracting H measures height from the creature's feet rather than its centre. With a half
    // height of 24, the box spans 1 to 49 units above Anchor.Z - H and so clears a floor at that
    // level.
    const FVector Centre(Capture.Anchor.X - 300.0, Capture.Anchor.Y, Capture.Anchor.Z + 25.0 - H);
    const FVector Half(18.0, 200.0, 24.0);
    // The arithmetic box test comes before the scene query, and a non-finite anchor shows up in
    // Centre.
    if (!World || !IsFinitePoint(Centre) || TouchesBlockedBox(FBox::BuildAABB(Centre, Half)))
        return false;
    return !OverlapsScene(World, Capture, Centre, Half, FName("PhysicalDamPlacement"));
}

bool CanCloseCorral(const UWorld* World, const FKRVCaptureRecord& Capture, const FKRVCreatureRecord& Creature)
{
    // A corral already closed keeps its stored centre and the creature must still be near it.
    // Before that the creature's own position is the centre, so the distance below is zero.
    const FVector P = Capture.CorralClosed ? Capture.CorralCenter : Creature.Position;
    const double Dx = P.X - Creature.Position.X, Dy = P.Y - Creature.Position.Y;
    // The horizontal limit is 60 units, included: offsets of 36 and 48 give 1296 + 2304 = 3600 and
    // pass. Height is not compared.
    if (!World || !IsFinitePoint(P) || !(Dx * Dx + Dy * Dy <= 3600.0))
        return false;
    const double H = GetCreatureDefinition().BoxHalfExtent.Z;
    // The 158 is the 150 of the post row plus the 8 of half a post, so this box encloses the full
    // ring of posts.
    const FBox Outer(FVector(P.X - 158.0, P.Y - 158.0, P.Z + 60.0 - H - 59.0), FVector(P.X + 158.0, P.Y + 158.0, P.Z + 60.0 - H + 59.0));
    if (TouchesBlockedBox(Outer))
        return false;
    // Only the posts are tested against the scene, not the space between them, so the creature
    // standing in the middle does not refuse its own corral.
    for (const FVector& Offset : GetCorralPostOffsets())
        if (OverlapsScene(World, Capture, P + Offset - FVector(0.0, 0.0, H), FVector(8.0, 8.0, 59.0), FName("PhysicalCorralClosure")))
            return false;
    return true;
}

// The hooks hold the raw World and Live pointers, so both must outlive the context. They read
// current state at the time of the call, and a null pointer makes them answer false.
void BindDefaultHooks(FKRVSliceActionContext& Context, const UWorld* World, const FKRVWorldRecord* Live)
{
    Context.PhysicalAccess = [World](const FVector& From, const FVector& To) { return HasPhysicalAccess(World, From, To); };
    Context.OutsideShelter = [Live](const FString& Profile, const FVector& Point) { return Live && IsOutsideShelter(*Live, Profile, Point); };
    Context.CreatureAtHome = [Live](const FKRVCreatureRecord& Creature) { return Live && IsCreatureAtHome(*Live, Creature); };
    Context.CorralClosure = [World](const FKRVCaptureRecord& Capture, const FKRVCreatureRecord& Creature) {
        return CanCloseCorral(World, Capture, Creature);
    };
    Context.DamPlacement = [World](const FKRVCaptureRecord& Capture) { return CanPlaceDam(World, Capture); };
}

void CollectNodePositions(const UWorld* World, TMap<FName, FVector>& Out)
{
    // A node without a root component is still listed, with a default vector in place of a
    // location.
    for (TActorIterator<AKRVResource> It(World); It; ++It)
        Out.Add(It->NodeId, It->GetRootComponent() ? It->GetActorLocation() : FVector());
}
} // namespace KRVSliceHooks

void AKRVGameMode::BuildSliceActionContext(FKRVSliceActionContext& Context) const
{
    for (const auto& Entry : JoinedBodies)
    {
        const AKRVCharacter* Body = Entry.Value.Get();
        // A profile counts as connected only when its body still exists, is ready, is not leaving
        // and has a controller.
        if (Body && Body->ProfileReady && !Body->ExitPending && Body->GetController())
            Context.ConnectedProfiles.Add(Entry.Key);
    }
    KRVSliceHooks::CollectNodePositions(GetWorld(), Context.NodePositions);
    // Without a store the record is null, and the shelter and home hooks then refuse.
    KRVSliceHooks::BindDefaultHooks(Context, GetWorld(), Store ? &Store->Record : nullptr);
}
