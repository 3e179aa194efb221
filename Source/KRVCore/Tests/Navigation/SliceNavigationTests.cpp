// The slice navigation set-up on the Survival ground and the creature's ground waypoint.
#include "Authority/KRVAuthority.h"
#include "Navigation/KRVSliceWorldFixture.h"

namespace
{
// Navigation data that is not Recast: counts its builds.
class ACountingNavData : public ANavigationData
{
    DECLARE_CLASS(ACountingNavData, ANavigationData)
    ACountingNavData() = default;
    void RebuildAll(const FNavBuildGeometry& Geometry) override
    {
        (void)Geometry;
        ++Builds;
    }
    int32 Builds = 0;
};
IMPLEMENT_CLASS(ACountingNavData)

using SliceNavigation = SliceWorld;

// Builds the exact text of the grid line for one resolution. The physical step is fixed at
// 16.2500, so it matches only set-ups run with that step; the other two values are passed as text,
// which pins their four decimals as well.
FString GridLine(int32 Resolution, const char* Cell, const char* Admitted)
{
    return Printf("KRV_CREATURE_NAV_GRID resolution=%d cellHeight=%s admittedStep=%s physicalStep=16.2500", Resolution, Cell,
                  Admitted);
}

// Finds the height of the approach by a vertical trace from z 500 to -500. A miss returns -1e9,
// which no height check accepts, and a hit on anything but the tagged approach, such as the
// ground, fails on its own.
double RampTopAt(UWorld* World, double X, double Y)
{
    FHitResult Hit;
    if (!World->LineTraceSingleByChannel(Hit, FVector(X, Y, 500), FVector(X, Y, -500), ECC_Visibility))
        return -1e9;
    EXPECT_TRUE(Hit.HitActor && Hit.HitActor->ActorHasTag("KRVFixedTerrainApproach"));
    return Hit.ImpactPoint.Z;
}
} // namespace

TEST_F(SliceNavigation, Setup)
{
    // Through the game mode, which has not begun play.
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVGameMode* Mode = World->SpawnActor<AKRVGameMode>(Params);
    ASSERT_NE(Mode, nullptr);
    {
        FSliceLogCapture Log;
        Mode->SetupSliceNavigation();
        // Three resolutions log one line each. 13 cells of 1.25 cm make exactly 16.25 cm, so the
        // whole physical step is admitted.
        for (int32 I = 0; I < 3; ++I)
            EXPECT_EQ(Log.Count(GridLine(I, "1.2500", "16.2500")), 1) << I;
    }
    EXPECT_EQ(CountTagged("KRVFixedTerrainApproach"), 1);
    EXPECT_EQ(CountTagged("KRVRefugeReservedGeometry"), 17);
    EXPECT_EQ(CountNullAreas(), 4);
    ASSERT_EQ(Count<AKRVSliceNavBounds>(), 1);
    AKRVSliceNavBounds* Bounds = *TActorIterator<AKRVSliceNavBounds>(World);
    EXPECT_EQ(Bounds->GetComponentsBoundingBox(), FBox(FVector(-7500, -7500, -500), FVector(7500, 7500, 1000)));
    // The actor is moved so that a box derived from its position would come out different.
    Bounds->SetActorLocation(FVector(3000, -200, 77));
    EXPECT_EQ(Bounds->GetComponentsBoundingBox(true), GetSliceNavigationBox()) << "wherever it stands";
    // The two points lie 400 cm apart along Y. The lower one is 1.23 cm above the ground at -10,
    // well under one step, and the upper one is 47.62 cm higher.
    EXPECT_NEAR(RampTopAt(World, -2000, 1000), 38.85, 0.01);
    EXPECT_NEAR(RampTopAt(World, -2000, 600), -8.77, 0.01);
    // Every piece replicates with its mesh, blocks all and is tagged once.
    for (TActorIterator<AStaticMeshActor> It(World); It; ++It)
        if (*It != Ground)
        {
            // The ground is left out because the fixture spawned it, without replication or a tag.
            EXPECT_TRUE(It->GetIsReplicated() && It->IsReplicatingMovement());
            EXPECT_TRUE(It->GetStaticMeshComponent()->GetIsReplicated());
            EXPECT_EQ(It->GetStaticMeshComponent()->GetCollisionProfileName(), FName("BlockAll"));
            EXPECT_EQ(It->Tags.size(), 1u);
        }
    // DontCreate makes this find only data the set-up itself brought into being.
    ARecastNavMesh* Recast = Cast<ARecastNavMesh>(Nav()->GetDefaultNavDataInstance(FNavigationSystem::DontCreate));
    ASSERT_NE(Recast, nullptr);
    EXPECT_GT(Recast->GetNumPolys(), 0);
    for (const FNavMeshResolutionParam& P : Recast->NavMeshResolutionParams)
    {
        // 1.25 and 16.25 are exact in binary, so plain equality holds.
        EXPECT_EQ(P.CellHeight, 1.25f);
        EXPECT_EQ(P.AgentMaxStepHeight, 16.25f);
    }
}

TEST_F(SliceNavigation, SetupVariants)
{
    // A configured finer cell height stays and admits whole cells only.
    {
        ARecastNavMesh* Recast = Cast<ARecastNavMesh>(Nav()->GetDefaultNavDataInstance(FNavigationSystem::Create));
        ASSERT_NE(Recast, nullptr);
        // Only resolution 1 is changed, so resolution 0 shows the ordinary lowering in the same
        // run. A cell of 1.0 fits 16 times into 16.25, which leaves an admitted step of 16.0.
        Recast->NavMeshResolutionParams[1].CellHeight = 1.0f;
        FSliceLogCapture Log;
        SetupNavigation();
        EXPECT_EQ(Log.Count(GridLine(1, "1.0000", "16.0000")), 1);
        EXPECT_EQ(Log.Count(GridLine(0, "1.2500", "16.2500")), 1) << "2.5 is lowered to 1.25";
        EXPECT_EQ(Recast->NavMeshResolutionParams[1].AgentMaxStepHeight, 16.0f);
    }
    // A zero or non-finite step: the Error line, settings untouched, nothing built.
    for (const float Step : {0.f, std::nanf(""), -3.f})
    {
        // A new world for each step keeps the tile count and the cell height free of the earlier
        // runs.
        MakeWorld();
        FSliceLogCapture Log;
        SetupNavigation(Step);
        EXPECT_EQ(Log.Count("LogTemp: Error: KRV_CREATURE_NAV_GRID_INVALID"), 1);
        // The word after the space matters: the bare prefix would also match the error line
        // counted above.
        EXPECT_EQ(Log.Count("KRV_CREATURE_NAV_GRID resolution"), 0);
        ARecastNavMesh* Recast = Cast<ARecastNavMesh>(Nav()->GetDefaultNavDataInstance(FNavigationSystem::DontCreate));
        ASSERT_NE(Recast, nullptr);
        EXPECT_EQ(Recast->GetNumTiles(), 0) << "no rebuild";
        EXPECT_EQ(Recast->NavMeshResolutionParams[0].CellHeight, 2.5f);
        EXPECT_EQ(CountTagged("KRVRefugeReservedGeometry"), 17) << "the pieces are placed first";
    }
    // No navigation system: the pieces only.
    {
        MakeWorld();
        // Taken away after the world is made, so the set-up meets a world that has actors but no
        // navigation system.
        World->SetNavigationSystem(nullptr);
        FSliceLogCapture Log;
        SetupNavigation();
        EXPECT_EQ(CountTagged("KRVFixedTerrainApproach") + CountTagged("KRVRefugeReservedGeometry"), 18);
        EXPECT_EQ(CountNullAreas(), 4);
        EXPECT_EQ(Count<AKRVSliceNavBounds>(), 1);
        // Here the bare prefix is meant, so neither a grid line nor the error line may appear.
        EXPECT_EQ(Log.Count("KRV_CREATURE_NAV_GRID"), 0);
        EXPECT_EQ(Count<ANavigationData>(), 0);
    }
    // Navigation data of another kind: rebuilt, not tuned.
    {
        MakeWorld();
        // Set before the set-up first asks for the default data, so that the instance it gets is
        // of the counting class.
        Nav()->DefaultNavDataClass = ACountingNavData::StaticClass();
        FSliceLogCapture Log;
        SetupNavigation();
        ACountingNavData* Data = Cast<ACountingNavData>(Nav()->GetDefaultNavDataInstance(FNavigationSystem::DontCreate));
        ASSERT_NE(Data, nullptr);
        EXPECT_EQ(Data->Builds, 1);
        EXPECT_EQ(Log.Count("KRV_CREATURE_NAV_GRID"), 0);
    }
}

TEST_F(SliceNavigation, Waypoint)
{
    // The step is rounded down to whole cells: 16.25 over 5 gives 3 cells and 15 cm. A zero or
    // non-finite cell and a negative or non-finite step give 0.
    const struct
    {
        float Step, Cell, Want;
    } Snaps[] = {{16.25f, 1.25f, 16.25f}, {16.25f, 1.0f, 16.f}, {16.25f, 5.f, 15.f}, {16.25f, 0.f, 0.f},
                 {16.25f, std::nanf(""), 0.f}, {std::nanf(""), 1.25f, 0.f}, {-1.f, 1.25f, 0.f}, {16.25f, INFINITY, 0.f}};
    for (const auto& S : Snaps)
        EXPECT_EQ(SnapStepToGrid(S.Step, S.Cell), S.Want) << S.Step << " / " << S.Cell;

    FVector Out(7, 7, 7);
    FString Reason = "kept";
    EXPECT_FALSE(FindCreatureGroundWaypoint(nullptr, FVector(0), FVector(100, 0, 0), Out, Reason));
    EXPECT_EQ(Reason, KRVSliceNavigationText::NotReady);
    // Cleared so that the text of the previous failure can't satisfy the next check.
    Reason.clear();
    EXPECT_FALSE(FindCreatureGroundWaypoint(World, FVector(0), FVector(100, 0, 0), Out, Reason)) << "before the set-up";
    EXPECT_EQ(Reason, KRVSliceNavigationText::NotReady);

    SetupNavigation();
    // This z is 31.875 cm above the ground. The first query lifts the start by a further 1000 cm,
    // too far to be projected onto the mesh.
    const FVector From(2000, 3000, 21.875);
    EXPECT_FALSE(FindCreatureGroundWaypoint(World, From + FVector(0, 0, 1000), FVector(2500, 3000, 21.875), Out, Reason));
    EXPECT_EQ(Reason, KRVSliceNavigationText::OffMesh);
    Reason.clear();
    EXPECT_FALSE(FindCreatureGroundWaypoint(World, FVector(-2500, -1500, 21.875), FVector(-3600, 0, 21.875), Out, Reason))
        << "inside the refuge";
    // Only some reason is required here; which one is left open.
    EXPECT_FALSE(Reason.empty());
    EXPECT_FALSE(FindCreatureGroundWaypoint(World, FVector(NAN, 0, 0), FVector(0, 0, 0), Out, Reason));
    EXPECT_EQ(Reason, KRVSliceNavigationText::OffMesh);

    // A clear path: true, the far point, the reason untouched.
    Reason = "kept";
    ASSERT_TRUE(FindCreatureGroundWaypoint(World, From, FVector(2600, 3000, 21.875), Out, Reason));
    EXPECT_EQ(Reason, "kept");
    EXPECT_NEAR(Out.X, 2600, 1.0);
    EXPECT_NEAR(Out.Y, 3000, 1.0);
    // The waypoint lies at mesh height, not at the goal's 21.875; 3 cm allow for the mesh's
    // rounding of the ground.
    EXPECT_NEAR(Out.Z, -10, 3.0);

    // The 20 cm rule, measured from the unprojected From: a wall with its end at y 3200 bends the
    // route at a corner C; From 15 cm short of C skips to the goal, 25 cm short stops at C, and a
    // goal within 20 cm is itself the waypoint.
    AStaticMeshActor* Wall = Cube(FVector(3000, 2500, 100), FVector(40, 1400, 200), "/Game/Materials/M_Stone.M_Stone");
    // The wall is placed after the mesh was built, so navigation is told of it and the world ticks
    // before a route is asked for.
    FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
    World->Tick(LEVELTICK_All, 1.0 / 60);
    // The wall covers y 1800 to 3200. From y 2600 the end at 3200 is 600 cm away and the other 800
    // cm, so the shorter way round passes the 3200 end.
    const FVector Goal(3400, 2600, 0);
    const FPathFindingResult Around = Nav()->FindPathSync(FVector(2600, 2600, -10), Goal);
    ASSERT_TRUE(Around.IsSuccessful());
    ASSERT_FALSE(Around.IsPartial());
    // Point 0 is the start and point 1 the first corner; a route with only two points would have
    // no bend to test.
    ASSERT_GE(Around.Path->GetPathPoints().size(), 3u);
    const FVector Corner = Around.Path->GetPathPoints()[1].Location;
    const FVector Back = (FVector(2600, 2600, -10) - Corner).GetSafeNormal2D();
    const struct
    {
        double Short;
        bool bCorner;
    } Rows[] = {{15.0, false}, {25.0, true}};
    for (const auto& Row : Rows)
    {
        // The lift of 31.875 cm shows that the rule measures in the ground plane: in three
        // dimensions the 15 cm row would be about 35 cm from the corner and would not skip it.
        const FVector Start = Corner + Back * Row.Short + FVector(0, 0, 31.875);
        ASSERT_TRUE(FindCreatureGroundWaypoint(World, Start, Goal, Out, Reason)) << Row.Short;
        if (Row.bCorner)
            EXPECT_LT(FVector::Dist2D(Out, Corner), 1.0) << Row.Short;
        else
            EXPECT_GT(FVector::Dist2D(Out, Corner), 100.0) << Row.Short;
    }
    ASSERT_TRUE(FindCreatureGroundWaypoint(World, From, From + FVector(15, 0, 0), Out, Reason));
    EXPECT_NEAR(FVector::Dist2D(Out, From + FVector(15, 0, 0)), 0.0, 1.0) << "the projected goal";

    // Refreshed walls round a goal: the route is blocked.
    const FVector Boxed(4000, 4000, 21.875);
    // Each wall is 640 cm long and 40 cm thick, so neighbours overlap at the corners and close a
    // square with 560 cm clear inside.
    const FVector Walls[4][2] = {{{4000, 3700, 100}, {640, 40, 200}},
                                 {{4000, 4300, 100}, {640, 40, 200}},
                                 {{3700, 4000, 100}, {40, 640, 200}},
                                 {{4300, 4000, 100}, {40, 640, 200}}};
    for (const auto& W : Walls)
        FNavigationSystem::UpdateComponentData(*Cube(W[0], W[1])->GetStaticMeshComponent());
    for (int32 Frame = 0; Frame < 4; ++Frame)
        World->Tick(LEVELTICK_All, 1.0 / 60);
    Reason.clear();
    EXPECT_FALSE(FindCreatureGroundWaypoint(World, FVector(5000, 5000, 21.875), Boxed, Out, Reason));
    // The goal still projects onto the floor inside the walls, so the reason is Blocked and not
    // OffMesh.
    EXPECT_EQ(Reason, KRVSliceNavigationText::Blocked);
}
