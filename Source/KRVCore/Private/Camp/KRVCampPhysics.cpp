// The camp's physical checks: free volume and ground for a placement, and reach to a piece.
#include <algorithm>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Pawn/KRVCharacter.h"
#include "Records/KRVNames.h"

namespace
{
const FName FoundationWood("B_FOUNDATION_WOOD");
const FName FixedTerrainTag("KRVFixedTerrainApproach");
// The square of 300, compared with a squared distance to save the root.
constexpr double ReachSquared = 90000.0;
// The slab's top, which every foundation stands on.
constexpr double SlabTop = -10.0;
} // namespace

bool AKRVGameMode::CheckPlacementClear(const FKRVBuildRecord& Build, bool bBlockedByPawns) const
{
    // A set hook replaces the whole check, including the test for a world.
    if (CheckPlacementClearHook)
        return CheckPlacementClearHook(Build, bBlockedByPawns);
    const UWorld* World = GetWorld();
    if (!World)
        return false;
    const bool bFoundation = Build.Definition == FoundationWood;
    FCollisionQueryParams Params(FName("CampPlacement"), false);
    for (TActorIterator<AActor> It(World); It; ++It)
    {
        AActor* Actor = *It;
        // Build actors are ignored because overlap between pieces is decided from the records in
        // ValidatePlacementIn. A foundation also ignores actors with the fixed terrain tag, and
        // pawns count only when the caller asks for it.
        if (Cast<AKRVBuildActor>(Actor) || (bFoundation && Actor->ActorHasTag(FixedTerrainTag)) ||
            (!bBlockedByPawns && Cast<APawn>(Actor)))
            Params.AddIgnoredActor(Actor);
    }
    for (const FKRVPiecePrism& Prism : GetPieceBoxes(Build))
    {
        if (Prism.Corners.empty())
            continue;
        // The query uses the box around the corners. For a half-open door leaf that box is larger
        // than the leaf, so the test errs toward refusing.
        FVector2D Min = Prism.Corners[0];
        FVector2D Max = Prism.Corners[0];
        for (const FVector2D& Corner : Prism.Corners)
        {
            Min = FVector2D(std::min(Min.X, Corner.X), std::min(Min.Y, Corner.Y));
            Max = FVector2D(std::max(Max.X, Corner.X), std::max(Max.Y, Corner.Y));
        }
        // A foundation in cell (-6,3) gives the centre (-2400, 1200, 15) and the half size (199.5,
        // 199.5, 24.5). Its underside is then at -9.5, just above the slab's top at -10.
        const FVector Centre((Min.X + Max.X) * 0.5, (Min.Y + Max.Y) * 0.5, (double(Prism.ZMin) + Prism.ZMax) * 0.5);
        // Shrunk so that touching a neighbour or the slab is not an overlap.
        const FVector Half(std::max((Max.X - Min.X) * 0.5 - 0.5, 0.1), std::max((Max.Y - Min.Y) * 0.5 - 0.5, 0.1),
                           std::max((double(Prism.ZMax) - Prism.ZMin) * 0.5 - 0.5, 0.1));
        if (World->OverlapBlockingTestByChannel(Centre, FQuat::Identity, ECC_WorldStatic, FCollisionShape::MakeBox(Half), Params))
            return false;
    }
    if (!bFoundation)
        return true;
    const FVector Cell(Build.CellX * 400.0, Build.CellY * 400.0, 0.0);
    // The cell centre and four points 20 inside each corner. Each probe must hit ground that is
    // nearly level and between -12 and -8 in height, so a foundation cannot hang over an edge.
    static const FVector2D Offsets[] = {{0, 0}, {-180, -180}, {180, -180}, {180, 180}, {-180, 180}};
    for (const FVector2D& Offset : Offsets)
    {
        const FVector Top(Cell.X + Offset.X, Cell.Y + Offset.Y, 100.0);
        FHitResult Hit;
        if (!World->LineTraceSingleByChannel(Hit, Top, FVector(Top.X, Top.Y, -60.0), ECC_WorldStatic, Params) ||
            !(Hit.ImpactNormal.Z >= 0.95) || !(std::abs(Hit.ImpactPoint.Z - SlabTop) <= 2.0))
            return false;
    }
    return true;
}

// Two traces decide. The first, on the game channel, must strike this very piece; the second, on
// visibility, must find nothing else before that point.
bool AKRVGameMode::CanReachBuild(const AKRVCharacter* Body, const FKRVBuildRecord& Build) const
{
    if (CanReachBuildHook)
        return CanReachBuildHook(Body, Build);
    const UWorld* World = GetWorld();
    if (!Body || !World)
        return false;
    const FVector Centre = GetPieceCenter(Build);
    const FVector Eyes = Body->GetPawnViewLocation();
    // Written as a negated comparison so that a distance that is not a number is refused.
    if (!(FVector::DistSquared(Centre, Eyes) <= ReachSquared))
        return false;
    FCollisionQueryParams Params(FName("CampReach"), false, Body);
    // Other unfinished pieces do not stand in the way, while other complete ones do. The wanted
    // piece stays in the trace at any stage.
    for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
        if (!(It->BuildId == Build.Id) && !(It->Stage == KRVNames::Complete))
            Params.AddIgnoredActor(*It);
    FHitResult CampHit;
    World->LineTraceSingleByChannel(CampHit, Eyes, Centre, ECC_GameTraceChannel1, Params);
    const AKRVBuildActor* Piece = Cast<AKRVBuildActor>(CampHit.GetActor());
    if (!CampHit.bBlockingHit || !Piece || !(Piece->BuildId == Build.Id))
        return false;
    FHitResult SightHit;
    if (!World->LineTraceSingleByChannel(SightHit, Eyes, CampHit.ImpactPoint, ECC_Visibility, Params))
        return true;
    // A sight trace that ends on the piece itself still counts as reach.
    return SightHit.GetActor() == Piece;
}
