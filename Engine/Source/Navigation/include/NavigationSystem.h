#pragma once
// Navigation: a tiled Recast mesh built from the navigation-relevant geometry inside the bounds
// volumes, null-area modifiers, point projection with an extent and synchronous straight paths.
// Recast itself stays inside src/; this header speaks the engine's Z-up centimetres only.
#include <memory>

#include "GameFramework.h"
#include "World.h"

class ANavigationData;
class ANavMeshBoundsVolume;
struct FRecastTileCache;

class FNavigationModule
{
public:
    // Gives every new game world a UNavigationSystemV1 (through
    // FWorldDelegates::OnPostWorldInitialization). Idempotent; process mains call it beside the
    // collision module's start-up.
    static void StartupModule();
};

namespace FNavigationSystem
{
enum ECreateIfMissing
{
    DontCreate,
    Create,
};
// The component's geometry changed: the tiles under its previous and its present bounds go dirty
// and the world's navigation step rebuilds them (coalesced). Nothing else changes a built mesh.
void UpdateComponentData(UActorComponent& Component);
} // namespace FNavigationSystem

// Area classes of the modifiers; only the null area exists (no path may cross it).
class UNavArea : public UObject
{
    DECLARE_CLASS(UNavArea, UObject)
    UNavArea() = default;
};

class UNavArea_Null : public UNavArea
{
    DECLARE_CLASS(UNavArea_Null, UNavArea)
    UNavArea_Null() = default;
};

// Marks the axis-aligned box of half size FailsafeExtent round its owner's location with
// AreaClass. Only the null area changes the mesh.
class UNavModifierComponent : public UActorComponent
{
    DECLARE_CLASS(UNavModifierComponent, UActorComponent)
    UNavModifierComponent() = default;
    explicit UNavModifierComponent(const FObjectInitializer& Init) : UActorComponent(Init) {}

    UClass* AreaClass = nullptr;
    FVector FailsafeExtent = FVector(100, 100, 100);
    void SetAreaClass(UClass* NewAreaClass) { AreaClass = NewAreaClass; }
    FBox GetModifierBox() const;
};

// The mesh is built over the union of every bounds volume's GetComponentsBoundingBox(true).
// The volume's own box has no collision.
class ANavMeshBoundsVolume : public AActor
{
    DECLARE_CLASS(ANavMeshBoundsVolume, AActor)
    ANavMeshBoundsVolume();
    ~ANavMeshBoundsVolume() override = default;
    UBoxComponent* GetBrushComponent() const { return BrushComponent; }

private:
    UBoxComponent* BrushComponent = nullptr;
};

struct FNavLocation
{
    FVector Location;
    uint32 NodeRef = 0;
};

struct FNavPathPoint
{
    FVector Location;
};

// A straight path: start, corners, end. Partial when the search did not reach the end polygon.
class FNavigationPath
{
public:
    bool IsValid() const { return bValid && PathPoints.size() >= 1; }
    bool IsPartial() const { return bPartial; }
    const TArray<FNavPathPoint>& GetPathPoints() const { return PathPoints; }

    TArray<FNavPathPoint> PathPoints;
    bool bValid = false;
    bool bPartial = false;
};
using FNavPathSharedPtr = std::shared_ptr<FNavigationPath>;

struct FPathFindingResult
{
    FNavPathSharedPtr Path;
    bool IsSuccessful() const { return Path && Path->IsValid(); }
    bool IsPartial() const { return Path && Path->IsPartial(); }
};

// What a build sees of the world: triangles in world space, null boxes and the bounds.
struct FNavBuildGeometry
{
    TArray<FVector> Vertices; // three per triangle, facing along (b - a) x (c - a)
    TArray<FBox> NullBoxes;
    FBox Bounds; // invalid: no bounds volume, no mesh
};

// Navigation data of an agent. The base answers nothing (no mesh).
class ANavigationData : public AActor
{
    DECLARE_CLASS(ANavigationData, AActor)
    ANavigationData();
    ~ANavigationData() override = default;

    virtual void RebuildAll(const FNavBuildGeometry& Geometry) { (void)Geometry; }
    // Rebuilds the tiles that meet any of Areas (world boxes) and returns how many were built,
    // doing at most MaxTiles and keeping the rest for the next call.
    virtual int32 RebuildDirtyAreas(const FNavBuildGeometry& Geometry, int32 MaxTiles)
    {
        (void)Geometry, (void)MaxTiles;
        return 0;
    }
    virtual void MarkDirty(const FBox& Area) { (void)Area; }
    virtual bool HasDirtyTiles() const { return false; }
    virtual bool ProjectPoint(const FVector& Point, FNavLocation& OutLocation, const FVector& Extent) const
    {
        (void)Point, (void)OutLocation, (void)Extent;
        return false;
    }
    virtual FPathFindingResult FindPath(const FVector& Start, const FVector& End) const
    {
        (void)Start, (void)End;
        return {};
    }
};

// One resolution of the mesh; index 0 low, 1 default (the one built), 2 high.
struct FNavMeshResolutionParam
{
    float CellSize = 15.f;
    float CellHeight = 1.25f;
    float AgentMaxStepHeight = 16.25f;
};

enum class ENavigationDataResolution : uint8
{
    Low = 0,
    Default = 1,
    High = 2,
    MAX = 3,
};

// The Recast mesh. Settings come from [/Script/NavigationSystem.RecastNavMesh] of
// Config/DefaultEngine.ini; a broken section is Fatal.
class ARecastNavMesh : public ANavigationData
{
    DECLARE_CLASS(ARecastNavMesh, ANavigationData)
    ARecastNavMesh();
    ~ARecastNavMesh() override;

    float AgentRadius = 30.f;
    float AgentHeight = 62.f;
    float AgentMaxSlope = 20.f;
    float TileSizeUU = 960.f;
    FNavMeshResolutionParam NavMeshResolutionParams[3];
    // Tile builds run on this many of Core's pool workers at once (0: the whole pool).
    int32 NumBuildWorkers = 0;

    void RebuildAll(const FNavBuildGeometry& Geometry) override;
    int32 RebuildDirtyAreas(const FNavBuildGeometry& Geometry, int32 MaxTiles) override;
    void MarkDirty(const FBox& Area) override;
    bool HasDirtyTiles() const override;
    bool ProjectPoint(const FVector& Point, FNavLocation& OutLocation, const FVector& Extent) const override;
    FPathFindingResult FindPath(const FVector& Start, const FVector& End) const override;

    // Inspection for tests and benchmarks.
    int32 GetNumTiles() const;
    int32 GetNumPolys() const;
    // Every tile's polygon vertices and indices in tile order, for comparing two builds.
    TArray<float> GetMeshFingerprint() const;
    // The climb Recast is given: floor(step / cell height) cells of the default resolution.
    static int32 ClimbCells(const FNavMeshResolutionParam& Param);

private:
    std::unique_ptr<FRecastTileCache> Tiles;
};

class UNavigationSystemV1 : public UNavigationSystemBase
{
    DECLARE_CLASS(UNavigationSystemV1, UNavigationSystemBase)
    UNavigationSystemV1() = default;
    explicit UNavigationSystemV1(const FObjectInitializer& Init) : UNavigationSystemBase(Init) {}

    // Tiles one navigation step rebuilds at most; the rest wait for the next frame.
    static constexpr int32 MaxTileRebuildsPerFrame = 16;

    // The class Create spawns (ARecastNavMesh unless changed before the first use).
    UClass* DefaultNavDataClass = nullptr;

    ANavigationData* GetDefaultNavDataInstance(FNavigationSystem::ECreateIfMissing CreateNewIfNoneFound);
    void SetDefaultNavDataInstance(ANavigationData* NavData) { MainNavData = NavData; }
    void OnNavigationBoundsUpdated(ANavMeshBoundsVolume* Volume);
    // Synchronous full build of the default data (created when missing and a bounds volume exists).
    void Build();
    bool ProjectPointToNavigation(const FVector& Point, FNavLocation& OutLocation,
                                  const FVector& Extent = FVector(50, 50, 250)) const;
    FPathFindingResult FindPathSync(const FVector& Start, const FVector& End) const;
    void Tick(float DeltaSeconds) override;

    // Called by FNavigationSystem::UpdateComponentData.
    void UpdateComponent(UActorComponent& Component);
    // Tiles rebuilt by navigation steps so far (tests).
    int32 GetNumTileRebuilds() const { return TileRebuilds; }

    // The geometry of the world as a build sees it.
    FNavBuildGeometry GatherGeometry() const;
    static UNavigationSystemV1* GetCurrent(const UWorld* World);

private:
    UWorld* GetOwningWorld() const;
    TWeakObjectPtr<ANavigationData> MainNavData;
    // Bounds each relevant component had at the last build or refresh.
    TMap<const UActorComponent*, FBox> KnownBounds;
    int32 TileRebuilds = 0;
};
