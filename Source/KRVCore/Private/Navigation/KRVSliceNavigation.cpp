// The slice navigation set-up and the creature's ground waypoint.
#include "Navigation/KRVSliceNavigation.h"

#include <atomic>
#include <cmath>

#include "Assets.h"
#include "Authority/KRVSliceHooks.h"

IMPLEMENT_CLASS(AKRVSliceNavBounds)

namespace
{
constexpr const char* StoneMaterial = "/Game/Materials/M_Stone.M_Stone";
constexpr const char* GoldMaterial = "/Game/Materials/M_Gold.M_Gold";
constexpr const char* RampTag = "KRVFixedTerrainApproach";
constexpr const char* RefugeTag = "KRVRefugeReservedGeometry";
// The angle whose tangent is 50 / 420: the ramp rises 50 cm over its 420 cm width.
constexpr double RampRollDegrees = -6.78897457443879;
// Lower cell heights only; a finer configured one stays.
constexpr float MaxCellHeight = 1.25f;
// Half-sizes of the search box around a point: up to 100 cm sideways and 250 cm up or down to find
// the mesh.
const FVector WaypointExtent(100, 100, 250);
// A squared distance, so the limit is 20 cm.
constexpr double WaypointMinDistanceSq = 400.0;

// Size is the full size in centimetres. The engine cube measures 100 cm a side, so the scale is
// Size / 100: the ramp's 2000 x 420 x 10 becomes 20 x 4.2 x 0.1. A failed spawn skips this piece
// without stopping the set-up.
void SpawnFixedPiece(UWorld* World, const FVector& Center, const FVector& Size, const FRotator& Rotation,
                     const char* MaterialPath, const char* Tag)
{
    AStaticMeshActor* Piece = World->SpawnActor<AStaticMeshActor>(Center, Rotation);
    if (!Piece)
        return;
    UStaticMeshComponent* Mesh = Piece->GetStaticMeshComponent();
    Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Mesh->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, MaterialPath));
    // Blocking collision and navigation relevance go together: bodies stop at the piece and the
    // mesh is built around it.
    Mesh->SetCollisionProfileName("BlockAll");
    Mesh->SetCanEverAffectNavigation(true);
    Mesh->SetIsReplicated(true);
    Piece->SetActorScale3D(Size / 100.0);
    Piece->SetReplicates(true);
    Piece->SetReplicateMovement(true);
    Piece->Tags.push_back(FName(Tag));
}

// Center is the middle of the piece and Size its full extent, not half of it.
struct FRefugePiece
{
    FVector Center;
    FVector Size;
    const char* Material;
};

// The refuge's floor, walls and posts in their fixed order.
const TArray<FRefugePiece>& RefugePieces()
{
    // Built once, on the first call. Every piece starts at z = -10: a wall centred at 100 and 220
    // high reaches from -10 to 210, a post centred at 110 and 240 high to 230. Posts stand at the
    // edges of the three 240 cm openings; being 22 cm wide, they leave 218 cm clear.
    static const TArray<FRefugePiece> Pieces = {
        {{-3600, 0, -9}, {600, 600, 2}, GoldMaterial},
        {{-3900, 0, 100}, {20, 600, 220}, StoneMaterial},
        {{-3810, -300, 100}, {180, 20, 220}, StoneMaterial},
        {{-3810, 300, 100}, {180, 20, 220}, StoneMaterial},
        {{-3390, -300, 100}, {180, 20, 220}, StoneMaterial},
        {{-3390, 300, 100}, {180, 20, 220}, StoneMaterial},
        {{-3300, -210, 100}, {20, 180, 220}, StoneMaterial},
        {{-3300, 210, 100}, {20, 180, 220}, StoneMaterial},
        {{-3720, -300, 110}, {22, 22, 240}, GoldMaterial},
        {{-3720, 300, 110}, {22, 22, 240}, GoldMaterial},
        {{-3480, -300, 110}, {22, 22, 240}, GoldMaterial},
        {{-3480, 300, 110}, {22, 22, 240}, GoldMaterial},
        {{-3300, -120, 110}, {22, 22, 240}, GoldMaterial},
        {{-3300, 120, 110}, {22, 22, 240}, GoldMaterial},
        {{-3680, 150, 100}, {120, 20, 220}, StoneMaterial},
        {{-3520, -150, 100}, {120, 20, 220}, StoneMaterial},
        {{-3450, 0, 100}, {20, 160, 220}, StoneMaterial},
    };
    return Pieces;
}

// Places an invisible actor whose modifier cuts the box out of the walkable mesh.
void SpawnNullArea(UWorld* World, const FBox& Box)
{
    AActor* Area = World->SpawnActor<AActor>(Box.GetCenter(), FRotator::ZeroRotator);
    if (!Area)
        return;
    // A plain actor has no root component and so cannot hold a location. The root is added first,
    // and the location is then set again.
    USceneComponent* Root = NewObject<USceneComponent>(Area, nullptr, "Root");
    Area->SetRootComponent(Root);
    Root->RegisterComponent();
    Area->SetActorLocation(Box.GetCenter());
    UNavModifierComponent* Modifier = NewObject<UNavModifierComponent>(Area, nullptr, "NavModifier");
    Modifier->SetAreaClass(UNavArea_Null::StaticClass());
    const FVector Half = Box.GetExtent();
    // Used because the actor has no collision to take bounds from. The values are half-sizes,
    // widened by 7 cm on each side but not in height: a half-width of 300 becomes 307. They are
    // set before registration so the modifier registers with them.
    Modifier->FailsafeExtent = FVector(Half.X + 7, Half.Y + 7, Half.Z);
    Modifier->RegisterComponent();
}
} // namespace

FBox GetSliceNavigationBox() { return FBox(FVector(-7500, -7500, -500), FVector(7500, 7500, 1000)); }

// Reports the fixed slice box whatever components the actor has, so the flags have no effect.
FBox AKRVSliceNavBounds::GetComponentsBoundingBox(bool bNonColliding, bool bIncludeFromChildActors) const
{
    (void)bNonColliding, (void)bIncludeFromChildActors;
    return GetSliceNavigationBox();
}

void SpawnReservedGeometry(AActor* Context, const FVector& Center, const FVector& Size, const char* MaterialPath)
{
    if (UWorld* World = Context ? Context->GetWorld() : nullptr)
        SpawnFixedPiece(World, Center, Size, FRotator::ZeroRotator, MaterialPath, RefugeTag);
}

// Rounds a step down to a whole number of cells, never up, so the mesh cannot admit a ledge higher
// than the step. With cells of 1.25, a step of 18 gives 14 cells or 17.5. A step smaller than one
// cell gives 0, as does invalid input.
float SnapStepToGrid(float Step, float Cell)
{
    if (!std::isfinite(Step) || !std::isfinite(Cell) || !(Step > 0) || !(Cell > 0))
        return 0.f;
    return std::floor(Step / Cell) * Cell;
}

// Everything that shapes the mesh, from solid pieces to blocked areas and bounds, is spawned
// before the build at the end. Without a world nothing happens.
void SetupSliceNavigation(AActor* Context, float StepHeight)
{
    UWorld* World = Context ? Context->GetWorld() : nullptr;
    if (!World)
        return;
    // 1. The ramp, then the refuge pieces.
    SpawnFixedPiece(World, FVector(-2000, 800, 10), FVector(2000, 420, 10), FRotator(0, 0, RampRollDegrees), StoneMaterial,
                    RampTag);
    for (const FRefugePiece& Piece : RefugePieces())
        SpawnReservedGeometry(Context, Piece.Center, Piece.Size, Piece.Material);
    // 2. No path crosses the refuge or its approaches.
    for (const FBox& Box : GetBlockedPlacementBoxes())
        SpawnNullArea(World, Box);
    // 3. The bounds.
    AKRVSliceNavBounds* Bounds = World->SpawnActor<AKRVSliceNavBounds>();
    // 4. The mesh admits exactly the ledges the body move can climb.
    UNavigationSystemV1* Nav = UNavigationSystemV1::GetCurrent(World);
    // The solid pieces stay in the world even when navigation cannot be set up.
    if (!Nav || !Bounds)
        return;
    // Create makes the navigation data if none exists yet, so its resolutions can be adjusted
    // before the build.
    if (ARecastNavMesh* Recast = Cast<ARecastNavMesh>(Nav->GetDefaultNavDataInstance(FNavigationSystem::Create)))
    {
        for (int32 I = 0; I < 3; ++I)
        {
            FNavMeshResolutionParam& Param = Recast->NavMeshResolutionParams[I];
            // A configured height of 10 becomes 1.25, while 0.5 is kept. The smaller the cell, the
            // less of the step is lost in rounding.
            const float Cell = std::min(Param.CellHeight, MaxCellHeight);
            const float Admitted = SnapStepToGrid(StepHeight, Cell);
            // A step that cannot be expressed on the grid ends the set-up here, so neither the
            // bounds update nor the build below is requested.
            if (!std::isfinite(StepHeight) || !(StepHeight > 0) || !std::isfinite(Cell) || !(Cell > 0) || !(Admitted > 0))
            {
                UE_LOG(LogTemp, Error, "KRV_CREATURE_NAV_GRID_INVALID");
                return;
            }
            Param.CellHeight = Cell;
            Param.AgentMaxStepHeight = Admitted;
            UE_LOG(LogTemp, Display, "KRV_CREATURE_NAV_GRID resolution=%d cellHeight=%.4f admittedStep=%.4f physicalStep=%.4f", I,
                   Cell, Admitted, StepHeight);
        }
    }
    // The new bounds must be known before Build, or the build would not cover them.
    Nav->OnNavigationBoundsUpdated(Bounds);
    Nav->Build();
}

namespace
{
// Atomic, so it can be read while searches are counted from another thread.
std::atomic<int64> GroundWaypointSearches{0};
}

int64 KRVSliceNavigationStats::GetGroundWaypointSearches() { return GroundWaypointSearches.load(); }

// Finds the next point a creature should walk to. Success fills OutWaypoint and leaves OutReason
// alone; failure does the opposite. Each call is counted, failed ones included.
bool FindCreatureGroundWaypoint(const UWorld* World, const FVector& From, const FVector& To, FVector& OutWaypoint,
                                FString& OutReason)
{
    ++GroundWaypointSearches;
    UNavigationSystemV1* Nav = UNavigationSystemV1::GetCurrent(World);
    // DontCreate keeps a mere query from creating navigation data.
    if (!Nav || !Nav->GetDefaultNavDataInstance(FNavigationSystem::DontCreate))
    {
        OutReason = KRVSliceNavigationText::NotReady;
        return false;
    }
    FNavLocation Start, End;
    if (!Nav->ProjectPointToNavigation(From, Start, WaypointExtent) || !Nav->ProjectPointToNavigation(To, End, WaypointExtent))
    {
        OutReason = KRVSliceNavigationText::OffMesh;
        return false;
    }
    const FPathFindingResult Path = Nav->FindPathSync(Start.Location, End.Location);
    // A partial path ends short of the goal and counts as blocked, so the creature is not sent
    // into a dead end. IsSuccessful is tested first because the points are read through the path.
    if (!Path.IsSuccessful() || Path.IsPartial() || Path.Path->GetPathPoints().size() < 2)
    {
        OutReason = KRVSliceNavigationText::Blocked;
        return false;
    }
    const TArray<FNavPathPoint>& Points = Path.Path->GetPathPoints();
    // Point 0 is the start and is skipped. Corners within 20 cm of From, measured without height,
    // are passed over so the creature does not stall on one it has reached: with corners at 15 and
    // 300 cm, the second is returned.
    for (size_t I = 1; I < Points.size(); ++I)
        if (FVector::DistSquared2D(Points[I].Location, From) > WaypointMinDistanceSq)
        {
            OutWaypoint = Points[I].Location;
            return true;
        }
    // All the points are close by, so the projected goal itself is the waypoint.
    OutWaypoint = End.Location;
    return true;
}
