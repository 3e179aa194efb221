// The Recast mesh on real worlds: what is walkable, what blocks, null areas, ledges, which
// components count, bounds, refreshes and worker counts.
#include <gtest/gtest.h>

#include "Assets.h"
#include "GameFramework.h"
#include "NavigationSystem.h"
#include "WorldCollision.h"

namespace
{
// Gives every test a fresh game world with its navigation system, and helpers to place geometry.
// Nothing is walkable until a test adds a floor and bounds and calls Build.
class NavigationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "NavigationWorld");
        Nav = UNavigationSystemV1::GetCurrent(World);
        ASSERT_NE(Nav, nullptr);
    }
    void TearDown() override
    {
        // The world goes before the objects; TheStepAdmitsA16cmLedgeButNot20cm repeats this pair
        // when it swaps worlds.
        World->DestroyWorld(false);
        DestroyAllObjects();
    }

    // The basic cube ("BlockAll") with its centre and size in cm.
    AStaticMeshActor* Cube(const FVector& Center, const FVector& Size, const FRotator& Rotation = FRotator::ZeroRotator)
    {
        AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>(Center, Rotation);
        A->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        // The cube mesh measures 100 cm, so a size of (2000, 2000, 100) becomes a scale of (20,
        // 20, 1).
        A->SetActorScale3D(Size / 100.0);
        return A;
    }
    // A floor whose top is at z 0 over +-Half.
    AStaticMeshActor* Floor(double Half = 1000) { return Cube(FVector(0, 0, -50), FVector(2 * Half, 2 * Half, 100)); }
    // Extent is a half size: the defaults reach from z -200 to 300 and cover the default floor
    // exactly.
    ANavMeshBoundsVolume* Bounds(const FVector& Center = FVector(0, 0, 50), const FVector& Extent = FVector(1000, 1000, 250))
    {
        ANavMeshBoundsVolume* V = World->SpawnActor<ANavMeshBoundsVolume>(Center, FRotator::ZeroRotator);
        V->GetBrushComponent()->SetBoxExtent(Extent);
        return V;
    }
    AActor* NullBox(const FVector& Center, const FVector& Extent)
    {
        AActor* A = World->SpawnActor<AActor>(Center, FRotator::ZeroRotator);
        USceneComponent* Root = NewObject<USceneComponent>(A, nullptr, "Root");
        A->SetRootComponent(Root);
        Root->RegisterComponent();
        // The location is set again because the root, which carries it, was only made after the
        // spawn.
        A->SetActorLocation(Center);
        UNavModifierComponent* M = NewObject<UNavModifierComponent>(A, nullptr, "Modifier");
        M->AreaClass = UNavArea_Null::StaticClass();
        M->FailsafeExtent = Extent;
        M->RegisterComponent();
        return A;
    }
    // DontCreate keeps the lookup from making the data it looks for, so the result can be null.
    ARecastNavMesh* Recast() { return Cast<ARecastNavMesh>(Nav->GetDefaultNavDataInstance(FNavigationSystem::DontCreate)); }
    FPathFindingResult Path(const FVector& From, const FVector& To) { return Nav->FindPathSync(From, To); }
    // A partial path also counts as successful, so both flags are needed to say that the goal is
    // reached.
    bool FullPath(const FVector& From, const FVector& To)
    {
        const FPathFindingResult R = Path(From, To);
        return R.IsSuccessful() && !R.IsPartial();
    }
    // R must hold a path, so callers assert success first.
    static double MaxAbsY(const FPathFindingResult& R)
    {
        double Y = 0;
        for (const FNavPathPoint& P : R.Path->GetPathPoints())
            Y = std::max(Y, std::fabs(P.Location.Y));
        return Y;
    }

    UWorld* World = nullptr;
    UNavigationSystemV1* Nav = nullptr;
};

TEST_F(NavigationTest, FloorIsWalkableItsUndersideIsNotAndAxesKeepTheirSigns)
{
    Floor();
    // Centred on z 0, so the floor's underside at z -100 lies inside the volume and could show up
    // as walkable.
    Bounds(FVector(0, 0, 0), FVector(1000, 1000, 250));
    Nav->Build();
    ASSERT_NE(Recast(), nullptr);
    EXPECT_GT(Recast()->GetNumPolys(), 0);

    FNavLocation Out;
    // X and Y differ in size and sign, so swapped or mirrored axes would give another point or
    // none.
    ASSERT_TRUE(Nav->ProjectPointToNavigation(FVector(300, -200, 20), Out, FVector(50, 50, 50)));
    EXPECT_NEAR(Out.Location.X, 300, 1e-3);
    EXPECT_NEAR(Out.Location.Y, -200, 1e-3);
    // Heights are snapped to cells of 1.25 cm, hence the wider tolerance than for X and Y.
    EXPECT_NEAR(Out.Location.Z, 0, 2.0);
    // The search box covers z -130 to -90: it holds the underside at -100 but not the top at 0.
    EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(0, 0, -110), Out, FVector(50, 50, 20))) << "underside";

    const FPathFindingResult R = Path(FVector(-500, 400, 0), FVector(600, -300, 0));
    ASSERT_TRUE(R.IsSuccessful());
    EXPECT_FALSE(R.IsPartial());
    const auto& Points = R.Path->GetPathPoints();
    ASSERT_GE(Points.size(), 2u);
    EXPECT_NEAR(Points.front().Location.X, -500, 1e-3);
    EXPECT_NEAR(Points.front().Location.Y, 400, 1e-3);
    EXPECT_NEAR(Points.back().Location.X, 600, 1e-3);
    EXPECT_NEAR(Points.back().Location.Y, -300, 1e-3);
}

TEST_F(NavigationTest, AWallsGapIsUsedAndAClosedWallLeavesNoFullPath)
{
    Floor();
    Bounds();
    // A wall across x = 0, open for |y| < 100.
    Cube(FVector(0, 550, 100), FVector(40, 900, 200));
    // Centre 550 and length 900 put the two walls at |y| 100 to 1000, up to the floor's edges, so
    // the 200 cm gap is the only way through.
    Cube(FVector(0, -550, 100), FVector(40, 900, 200));
    Nav->Build();
    // Both ends are at y 600, so the direct line hits the wall and the path has to detour to the
    // gap.
    const FPathFindingResult Open = Path(FVector(-500, 600, 0), FVector(500, 600, 0));
    ASSERT_TRUE(Open.IsSuccessful());
    EXPECT_FALSE(Open.IsPartial());
    bool bThroughGap = false;
    for (const FNavPathPoint& P : Open.Path->GetPathPoints())
        bThroughGap |= std::fabs(P.Location.X) < 60 && std::fabs(P.Location.Y) < 100;
    EXPECT_TRUE(bThroughGap);

    // Covers y -150 to 150, overlapping both walls by 50 cm and closing the gap.
    Cube(FVector(0, 0, 100), FVector(40, 300, 200));
    Nav->Build();
    // A partial path up to the wall is still allowed; only a full one would be wrong.
    EXPECT_FALSE(FullPath(FVector(-500, 600, 0), FVector(500, 600, 0)));
}

TEST_F(NavigationTest, ANullBoxFailsProjectionAndPathsGoRoundIt)
{
    Floor();
    Bounds();
    NullBox(FVector(0, 0, 0), FVector(200, 200, 100));
    // Checks the gathered box by itself, so a failure further down points at the mesh and not at
    // the modifier.
    const FNavBuildGeometry G = Nav->GatherGeometry();
    ASSERT_EQ(G.NullBoxes.size(), 1u);
    EXPECT_EQ(G.NullBoxes[0], FBox(FVector(-200, -200, -100), FVector(200, 200, 100)));
    Nav->Build();
    FNavLocation Out;
    // The search reaches 10 cm sideways while the null area extends 200 cm, so no mesh can be in
    // reach.
    EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(0, 0, 5), Out, FVector(10, 10, 50)));
    EXPECT_TRUE(Nav->ProjectPointToNavigation(FVector(600, 0, 5), Out, FVector(10, 10, 50)));
    const FPathFindingResult R = Path(FVector(-600, 0, 0), FVector(600, 0, 0));
    ASSERT_TRUE(R.IsSuccessful());
    EXPECT_FALSE(R.IsPartial());
    // The direct line runs along y 0; reaching 200 or more shows that the path passes the side of
    // the box.
    EXPECT_GE(MaxAbsY(R), 200.0);
}

TEST_F(NavigationTest, TheStepAdmitsA16cmLedgeButNot20cm)
{
    struct FCase
    {
        double Ledge;
        bool bCrossed;
    };
    for (const FCase C : {FCase{16.0, true}, FCase{20.0, false}})
    {
        // Each case needs its own world, or the first ledge would still stand in the second.
        // TearDown destroys the last one.
        World->DestroyWorld(false);
        DestroyAllObjects();
        World = UWorld::CreateWorld(EWorldType::Game, false, "NavigationLedge");
        Nav = UNavigationSystemV1::GetCurrent(World);
        Floor();
        Bounds(FVector(0, 0, 50), FVector(1000, 1000, 250));
        // The top is at C.Ledge, and the block spans the whole width of the floor from x 0, so the
        // step cannot be walked round.
        Cube(FVector(400, 0, C.Ledge - 50), FVector(800, 2000, 100));
        Nav->Build();
        ASSERT_NE(Recast(), nullptr);
        const FNavMeshResolutionParam& Default = Recast()->NavMeshResolutionParams[1];
        EXPECT_EQ(Default.CellHeight, 1.25f);
        EXPECT_EQ(Default.AgentMaxStepHeight, 16.25f);
        // The limit is 13 cells of 1.25 cm, or 16.25 cm: a 16 cm ledge stays under it, while 20 cm
        // is 16 cells.
        EXPECT_EQ(ARecastNavMesh::ClimbCells(Default), 13);
        EXPECT_EQ(FullPath(FVector(-500, 0, 0), FVector(500, 0, C.Ledge)), C.bCrossed) << C.Ledge;
    }
}

TEST_F(NavigationTest, ComponentsThatDoNotAffectNavigationAreIgnored)
{
    Floor();
    Bounds();
    // A closed wall of a box component (shapes do not count) and a closed wall of a mesh that
    // was told not to count.
    AActor* BoxWall = World->SpawnActor<AActor>();
    // Spans the floor's full width at x -200, so it would close the way if it counted.
    UBoxComponent* Box = NewObject<UBoxComponent>(BoxWall, nullptr, "Wall");
    Box->SetBoxExtent(FVector(20, 1000, 100));
    Box->SetCollisionProfileName("BlockAll");
    BoxWall->SetRootComponent(Box);
    Box->RegisterComponent();
    Box->SetWorldLocation(FVector(-200, 0, 100));
    AStaticMeshActor* Mesh = Cube(FVector(200, 0, 100), FVector(40, 2000, 200));
    Mesh->GetStaticMeshComponent()->SetCanEverAffectNavigation(false);
    // A mesh with collision but not blocking pawns does not count either.
    AStaticMeshActor* Ghost = Cube(FVector(0, 0, 100), FVector(40, 2000, 200));
    Ghost->GetStaticMeshComponent()->SetCollisionResponseToChannel(ECC_Pawn, ECR_Overlap);
    Nav->Build();
    const FPathFindingResult R = Path(FVector(-500, 0, 0), FVector(500, 0, 0));
    ASSERT_TRUE(R.IsSuccessful());
    EXPECT_FALSE(R.IsPartial());
    // Start and end only: a corner would mean that one of the three walls had left a mark on the
    // mesh.
    EXPECT_EQ(R.Path->GetPathPoints().size(), 2u) << "a straight line";
}

TEST_F(NavigationTest, WithoutBoundsThereIsNoMesh)
{
    Floor();
    Nav->Build();
    // Build alone does not create navigation data when the world has no bounds.
    EXPECT_EQ(Nav->GetDefaultNavDataInstance(FNavigationSystem::DontCreate), nullptr);
    FNavLocation Out;
    EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(0, 0, 5), Out));
    EXPECT_FALSE(Path(FVector(-500, 0, 0), FVector(500, 0, 0)).IsSuccessful());
    // Created data without bounds stays empty too.
    ASSERT_NE(Nav->GetDefaultNavDataInstance(FNavigationSystem::Create), nullptr);
    // Now the data exists, but RebuildAll gets no valid bounds and drops out before making tiles.
    Nav->Build();
    EXPECT_EQ(Recast()->GetNumTiles(), 0);
    EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(0, 0, 5), Out));
}

TEST_F(NavigationTest, ARefreshAddsAndRemovesAWallAndTwoInAFrameRebuildOnce)
{
    Floor();
    Bounds();
    Nav->Build();
    const FVector From(-500, 0, 0), To(500, 0, 0);
    ASSERT_TRUE(FullPath(From, To));

    // A closed wall appears: nothing changes until its refresh and the frame's navigation step.
    AStaticMeshActor* Wall = Cube(FVector(0, 0, 100), FVector(40, 2100, 200));
    EXPECT_TRUE(FullPath(From, To));
    FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
    // The update only records the change; the tick does the rebuilding.
    EXPECT_TRUE(FullPath(From, To)) << "before the navigation step";
    World->Tick(LEVELTICK_All, 1.0 / 60);
    EXPECT_FALSE(FullPath(From, To));
    // Later compared as an exact multiple, which works only because the first Build is not part of
    // the count.
    const int32 OneRefresh = Nav->GetNumTileRebuilds();
    EXPECT_GT(OneRefresh, 0);

    // Two refreshes of the same place in one frame: each tile once.
    FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
    FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
    World->Tick(LEVELTICK_All, 1.0 / 60);
    // The two refreshes add one rebuild per tile. Without merging, the count would be three times
    // OneRefresh.
    EXPECT_EQ(Nav->GetNumTileRebuilds(), 2 * OneRefresh);

    // Moved out of the bounds: its old tiles are rebuilt without it.
    Wall->SetActorLocation(FVector(0, 0, 5000));
    FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
    // Several frames, since one RebuildDirtyAreas call takes a limited number of tiles.
    for (int32 Frame = 0; Frame < 8; ++Frame)
        World->Tick(LEVELTICK_All, 1.0 / 60);
    EXPECT_TRUE(FullPath(From, To));
}

TEST_F(NavigationTest, OneAndEightWorkersBuildIdenticalMeshes)
{
    // A 4000 cm side needs five tiles of 960 cm, enough for eight workers to finish out of order.
    Floor(2000);
    Bounds(FVector(0, 0, 50), FVector(2000, 2000, 250));
    // Three rows at y -500, 0 and 500, with height and yaw changing per cube, so that the tiles
    // differ from one another.
    for (int32 I = 0; I < 12; ++I)
        Cube(FVector(-1600 + I * 270, (I % 3 - 1) * 500.0, 30), FVector(120, 300, 60 + I * 7), FRotator(0, I * 17.0, 0));
    NullBox(FVector(700, 900, 0), FVector(150, 150, 100));
    // Created before the first Build so that the worker count can be set on it.
    Nav->GetDefaultNavDataInstance(FNavigationSystem::Create);
    Recast()->NumBuildWorkers = 1;
    Nav->Build();
    const TArray<float> One = Recast()->GetMeshFingerprint();
    Recast()->NumBuildWorkers = 8;
    Nav->Build();
    const TArray<float> Eight = Recast()->GetMeshFingerprint();
    EXPECT_GT(Recast()->GetNumTiles(), 4);
    // Two empty fingerprints would be equal as well and prove nothing.
    ASSERT_FALSE(One.empty());
    EXPECT_EQ(One, Eight);
}

TEST_F(NavigationTest, NonFiniteQueriesFail)
{
    Floor();
    Bounds();
    Nav->Build();
    const double NaN = std::nan("");
    FNavLocation Out;
    EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(NaN, 0, 0), Out));
    // Infinity is tried in the extent and in a path end, as it must be refused just like NaN.
    EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(0, 0, 0), Out, FVector(INFINITY, 1, 1)));
    EXPECT_FALSE(Path(FVector(0, NaN, 0), FVector(100, 0, 0)).IsSuccessful());
    EXPECT_FALSE(Path(FVector(0, 0, 0), FVector(INFINITY, 0, 0)).IsSuccessful());
}
} // namespace

namespace
{
// Collects log lines while it lives. The hook keeps a pointer to this object, so it must stay in
// place, and the destructor unhooks it before the memory goes.
struct FLines
{
    TArray<FString> Lines;
    FLines() { FLog::SetHook(&Add, this); }
    ~FLines() { FLog::SetHook(nullptr, nullptr); }
    static void Add(const FString& Line, void* User) { static_cast<FLines*>(User)->Lines.push_back(Line); }
};
} // namespace

TEST_F(NavigationTest, BoundsPastRecastsLimitsGiveOneErrorAndAnEmptyMesh)
{
    Floor();
    struct FCase
    {
        FVector Extent;
        const char* Text;
    } Cases[] = {
        // 12,000 cm tall: 9,600 cells of 1.25 cm, above the 8,191 a span can hold.
        {FVector(1000, 1000, 6000), "height cells"},
        // 2,000 km square: millions of 960 cm tiles, past the reference bits.
        {FVector(1.0e8, 1.0e8, 250), "reference bits"},
    };
    // The second box is only 500 cm tall, or 400 cells, so it passes the height check and fails on
    // the 208,334 tiles per side.
    for (const FCase& C : Cases)
    {
        ANavMeshBoundsVolume* V = Bounds(FVector(0, 0, 0), C.Extent);
        // Hooked after the volume is spawned, so only lines from Build are counted.
        FLines Log;
        Nav->Build();
        int32 Errors = 0;
        for (const FString& Line : Log.Lines)
            Errors += Line.find("LogTemp: Error: Navigation:") != FString::npos && Line.find(C.Text) != FString::npos;
        EXPECT_EQ(Errors, 1) << C.Text;
        // Together with the count above, this shows that the error was the only line logged: one
        // message for the whole build, not one per tile.
        EXPECT_EQ(Log.Lines.size(), 1u) << C.Text;
        ASSERT_NE(Recast(), nullptr);
        EXPECT_EQ(Recast()->GetNumTiles(), 0) << C.Text;
        FNavLocation Out;
        EXPECT_FALSE(Nav->ProjectPointToNavigation(FVector(0, 0, 5), Out)) << C.Text;
        // Removed so that the next case is measured with its own bounds only.
        V->Destroy();
    }
}
