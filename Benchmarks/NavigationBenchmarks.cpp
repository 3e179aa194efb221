// Navigation cost: the start-up build of the Survival set-up (and with 2,400 camp prisms) on one
// worker and on the whole pool against one plain Recast build of the same triangles; one wall
// refresh; the creature's ground waypoint against the navigation data's own queries; the body
// move by outcome against the same queries issued directly; the fallback steering's worst case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include "Assets.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"
#include "Navigation/KRVSliceNavigation.h"
#include "RandomStream.h"
#include "WorldCollision.h"

namespace
{
// Builds the level and its navigation, and tears both down. The constructor places the ground and
// the optional camp pieces before it calls SetupSliceNavigation, so that call finds the collision
// geometry in place. The benchmarks then use Nav, Recast() or World directly.
struct FNavBenchWorld
{
    UWorld* World = nullptr;
    AActor* Context = nullptr;
    UNavigationSystemV1* Nav = nullptr;

    explicit FNavBenchWorld(int32 CampPrisms = 0)
    {
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "NavigationBench");
        Nav = UNavigationSystemV1::GetCurrent(World);
        Context = World->SpawnActor<AActor>();
        // The ground's top is at z = -60 + 50 = -10, and it spans -8000 to 8000 in x and y. The
        // heights used further down are measured from this -10.
        Cube(FVector(0, 0, -60), FVector(16000, 16000, 100));
        // Camp pieces: one procedural prism each, on a grid of 100 cm cells south of the parcel.
        for (int32 I = 0; I < CampPrisms; ++I)
        {
            // 60 pieces to a row: 2,400 make 40 rows, from x = 1000 to 6900 and y = -6500 to
            // -2600. Pieces are 60 wide, which leaves 40 cm between neighbours.
            AActor* Piece = World->SpawnActor<AActor>(FVector(1000 + (I % 60) * 100.0, -6500 + (I / 60) * 100.0, 0),
                                                      FRotator::ZeroRotator);
            UProceduralMeshComponent* Mesh = NewObject<UProceduralMeshComponent>(Piece, nullptr, "Piece");
            Piece->SetRootComponent(Mesh);
            Mesh->SetCollisionProfileName("BlockAll");
            TArray<FVector> Hull;
            for (int32 C = 0; C < 8; ++C)
                Hull.push_back(FVector(C & 1 ? 30 : -30, C & 2 ? 30 : -30, C & 4 ? 40 + (I % 7) * 10 : -10));
            Mesh->AddCollisionConvexMesh(Hull);
            Mesh->RegisterComponent();
            // Placed again, because the actor had no root component of its own making when it was
            // spawned; now the mesh is the root and carries the position.
            Piece->SetActorLocation(FVector(1000 + (I % 60) * 100.0, -6500 + (I / 60) * 100.0, 0));
        }
        SetupSliceNavigation(Context, GetCreatureDefinition().StepHeight);
    }
    ~FNavBenchWorld()
    {
        // The world goes first, while the objects it refers to still exist.
        World->DestroyWorld(false);
        DestroyAllObjects();
    }
    AStaticMeshActor* Cube(const FVector& Center, const FVector& Size)
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>(Center, FRotator::ZeroRotator, Params);
        A->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        // The engine's cube is 100 units a side, so dividing by 100 turns a size into a scale:
        // (400, 40, 200) becomes (4, 0.4, 2).
        A->SetActorScale3D(Size / 100.0);
        return A;
    }
    ARecastNavMesh* Recast() const
    {
        // DontCreate returns just what set-up has made. The callers use the result without a null
        // check, so navigation data must exist by the time the constructor ends.
        return Cast<ARecastNavMesh>(Nav->GetDefaultNavDataInstance(FNavigationSystem::DontCreate));
    }
};

// Times RebuildAll alone: the triangles are gathered once, before the loop, and reused. The
// benchmark argument is the worker count, with 1 for a single worker and 0 for the whole pool.
void BuildOnWorkers(benchmark::State& State, int32 CampPrisms)
{
    FNavBenchWorld B(CampPrisms);
    const FNavBuildGeometry G = B.Nav->GatherGeometry();
    B.Recast()->NumBuildWorkers = static_cast<int32>(State.range(0));
    for (auto _ : State)
        B.Recast()->RebuildAll(G);
    // The gathered vertices are a plain triangle list with no sharing, hence three to a triangle.
    State.counters["triangles"] = double(G.Vertices.size() / 3);
    State.counters["polys"] = B.Recast()->GetNumPolys();
}
void BM_NavBuildSurvival(benchmark::State& State) { BuildOnWorkers(State, 0); }
void BM_NavBuildCampPrisms(benchmark::State& State) { BuildOnWorkers(State, 2400); }
BENCHMARK(BM_NavBuildSurvival)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavBuildCampPrisms)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The floor: one Recast build of the same triangles over the same bounds as one tile, on one
// thread, with the same cell settings and filters, to Detour data.
void PlainRecastBuild(benchmark::State& State, int32 CampPrisms)
{
    FNavBenchWorld B(CampPrisms);
    const FNavBuildGeometry G = B.Nav->GatherGeometry();
    const FNavMeshResolutionParam& Res = B.Recast()->NavMeshResolutionParams[1];
    TArray<float> Verts;
    // The bound T + 2 < size holds for an empty list too and skips an incomplete last triangle.
    for (size_t T = 0; T + 2 < G.Vertices.size(); T += 3)
        for (const FVector* V : {&G.Vertices[T], &G.Vertices[T + 2], &G.Vertices[T + 1]})
        {
            Verts.push_back(float(V->X));
            Verts.push_back(float(V->Z));
            Verts.push_back(float(V->Y));
        }
    const int32 NumTris = static_cast<int32>(Verts.size() / 9);
    TArray<int32> Indices(size_t(NumTris) * 3);
    // No vertices are shared, so the index list simply counts up.
    for (size_t I = 0; I < Indices.size(); ++I)
        Indices[I] = static_cast<int32>(I);
    for (auto _ : State)
    {
        // False switches off Recast's logging and timers, which would otherwise be part of the
        // measured time.
        rcContext Ctx(false);
        rcConfig C{};
        C.cs = Res.CellSize;
        C.ch = Res.CellHeight;
        C.walkableSlopeAngle = 20.f;
        // Recast wants these in whole cells. Height and radius round up and climb rounds down, so
        // rounding never admits an agent where it would not fit: with a cell height of 10, a
        // height of 62 becomes 7 cells.
        C.walkableHeight = int(std::ceil(62.f / C.ch));
        C.walkableClimb = int(std::floor(Res.AgentMaxStepHeight / C.ch));
        C.walkableRadius = int(std::ceil(30.f / C.cs));
        C.maxEdgeLen = int(1200.f / C.cs);
        C.maxSimplificationError = 1.3f;
        // Measured in cells, so regions under a 20 x 20 patch are merged into a neighbour where
        // possible.
        C.mergeRegionArea = 400;
        C.maxVertsPerPoly = 6;
        C.detailSampleDist = C.cs * 6;
        C.detailSampleMaxError = C.ch;
        // The same y and z swap as for the vertices. No axis is negated, so minimum stays minimum.
        const float Min[3] = {float(G.Bounds.Min.X), float(G.Bounds.Min.Z), float(G.Bounds.Min.Y)};
        const float Max[3] = {float(G.Bounds.Max.X), float(G.Bounds.Max.Z), float(G.Bounds.Max.Y)};
        rcVcopy(C.bmin, Min);
        rcVcopy(C.bmax, Max);
        rcCalcGridSize(C.bmin, C.bmax, C.cs, &C.width, &C.height);
        rcHeightfield* Solid = rcAllocHeightfield();
        rcCreateHeightfield(&Ctx, *Solid, C.width, C.height, C.bmin, C.bmax, C.cs, C.ch);
        // Zero is Recast's null area. The next call marks just the triangles gentle enough to walk
        // on, so the steep ones stay null but are still rasterized as obstacles.
        TArray<unsigned char> Areas(NumTris, 0);
        rcMarkWalkableTriangles(&Ctx, C.walkableSlopeAngle, Verts.data(), NumTris * 3, Indices.data(), NumTris, Areas.data());
        rcRasterizeTriangles(&Ctx, Verts.data(), NumTris * 3, Indices.data(), Areas.data(), NumTris, *Solid, C.walkableClimb);
        // These filters work on the solid heightfield, so they come before the compact one is
        // built from it.
        rcFilterLowHangingWalkableObstacles(&Ctx, C.walkableClimb, *Solid);
        rcFilterLedgeSpans(&Ctx, C.walkableHeight, C.walkableClimb, *Solid);
        rcFilterWalkableLowHeightSpans(&Ctx, C.walkableHeight, *Solid);
        rcCompactHeightfield* Compact = rcAllocCompactHeightfield();
        rcBuildCompactHeightfield(&Ctx, C.walkableHeight, C.walkableClimb, *Solid, *Compact);
        // The null boxes are marked before the erosion, so the agent's radius is kept clear around
        // them as well as around walls.
        for (const FBox& Null : G.NullBoxes)
        {
            const float NMin[3] = {float(Null.Min.X), float(Null.Min.Z), float(Null.Min.Y)};
            const float NMax[3] = {float(Null.Max.X), float(Null.Max.Z), float(Null.Max.Y)};
            rcMarkBoxArea(&Ctx, NMin, NMax, RC_NULL_AREA, *Compact);
        }
        rcErodeWalkableArea(&Ctx, C.walkableRadius, *Compact);
        // rcBuildRegions grows its regions from this distance field, so it must be built first,
        // and after erosion has settled which cells remain.
        rcBuildDistanceField(&Ctx, *Compact);
        // No border, since a single tile has no neighbours to match, and a minimum area of 0, so
        // small islands are kept.
        rcBuildRegions(&Ctx, *Compact, 0, 0, C.mergeRegionArea);
        rcContourSet* Contours = rcAllocContourSet();
        rcBuildContours(&Ctx, *Compact, C.maxSimplificationError, C.maxEdgeLen, *Contours);
        rcPolyMesh* Mesh = rcAllocPolyMesh();
        rcBuildPolyMesh(&Ctx, *Contours, C.maxVertsPerPoly, *Mesh);
        rcPolyMeshDetail* Detail = rcAllocPolyMeshDetail();
        rcBuildPolyMeshDetail(&Ctx, *Mesh, *Compact, C.detailSampleDist, C.detailSampleMaxError, *Detail);
        benchmark::DoNotOptimize(Mesh->npolys);
        // Freed inside the loop: each iteration allocates its own set, and both allocation and
        // release count towards the time.
        rcFreePolyMeshDetail(Detail);
        rcFreePolyMesh(Mesh);
        rcFreeContourSet(Contours);
        rcFreeCompactHeightfield(Compact);
        rcFreeHeightField(Solid);
    }
}
void BM_PlainRecastSurvival(benchmark::State& State) { PlainRecastBuild(State, 0); }
void BM_PlainRecastCampPrisms(benchmark::State& State) { PlainRecastBuild(State, 2400); }
BENCHMARK(BM_PlainRecastSurvival)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecastCampPrisms)->Unit(benchmark::kMillisecond);

// One wall refreshed where it stands: its tiles rebuilt by one navigation step.
void BM_WallRefresh(benchmark::State& State)
{
    FNavBenchWorld B;
    AStaticMeshActor* Wall = B.Cube(FVector(3000, 3000, 100), FVector(400, 40, 200));
    for (auto _ : State)
    {
        // The wall does not move, so each iteration refreshes the same place and does the same
        // work. The call reports the component and the Tick after it does the rebuilding.
        FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
        B.Nav->Tick(1.f / 60);
    }
}
BENCHMARK(BM_WallRefresh)->Unit(benchmark::kMillisecond);

// Makes start and goal pairs from a fixed seed, so both users of Percentiles get the same ones.
// Starts stay within 7000 of the centre, but goals lie up to 1500 further on each axis, to 8500,
// so some fall beyond the ground's edge at 8000 and exercise failing queries.
TArray<std::pair<FVector, FVector>> SeededPairs(int32 Count)
{
    FRandomStream R(29);
    TArray<std::pair<FVector, FVector>> Pairs;
    while (static_cast<int32>(Pairs.size()) < Count)
    {
        const FVector From(R.FRandRange(-7000, 7000), R.FRandRange(-7000, 7000), 21.875);
        const FVector To = From + FVector(R.FRandRange(-1500, 1500), R.FRandRange(-1500, 1500), 0);
        Pairs.push_back({From, To});
    }
    return Pairs;
}

// Per-call p50 and p99 over 10,000 seeded pairs, each call timed on its own.
template <typename FCall>
void Percentiles(benchmark::State& State, FCall&& Call)
{
    const auto Pairs = SeededPairs(10000);
    TArray<double> Micros;
    for (auto _ : State)
    {
        // Cleared on each pass, so the percentiles describe the last pass and the earlier ones act
        // as warm-up.
        Micros.clear();
        for (const auto& [From, To] : Pairs)
        {
            const auto T0 = std::chrono::steady_clock::now();
            Call(From, To);
            Micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - T0).count());
        }
    }
    std::sort(Micros.begin(), Micros.end());
    // With 10,000 sorted samples these are entries 5000 and 9900. The benchmark's own time per
    // iteration is for the whole pass, clock reads included.
    State.counters["p50_us"] = Micros[Micros.size() / 2];
    State.counters["p99_us"] = Micros[Micros.size() * 99 / 100];
}

void BM_FindCreatureGroundWaypoint(benchmark::State& State)
{
    FNavBenchWorld B;
    // Shared by the calls of a run, so making them is not part of a sample.
    FVector Out;
    FString Reason;
    Percentiles(State, [&](const FVector& From, const FVector& To)
                { benchmark::DoNotOptimize(FindCreatureGroundWaypoint(B.World, From, To, Out, Reason)); });
}
BENCHMARK(BM_FindCreatureGroundWaypoint)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the two projections and the path on the navigation data itself.
void BM_BareNavQueries(benchmark::State& State)
{
    FNavBenchWorld B;
    const ARecastNavMesh* Recast = B.Recast();
    Percentiles(State,
                [&](const FVector& From, const FVector& To)
                {
                    FNavLocation A, Z;
                    // The && stops at the first failed projection. A pair whose start or goal is
                    // off the mesh therefore costs one or two projections and no path search, and
                    // such samples pull the lower percentiles down.
                    if (Recast->ProjectPoint(From, A, FVector(100, 100, 250)) && Recast->ProjectPoint(To, Z, FVector(100, 100, 250)))
                        benchmark::DoNotOptimize(Recast->FindPath(A.Location, Z.Location));
                });
}
BENCHMARK(BM_BareNavQueries)->Unit(benchmark::kMillisecond)->Iterations(3);

// Adds a creature and a record that says where it stands. The moves tested start from the record's
// position, not from the actor, which is parked at z = 5000 out of the way of the boxes.
struct FBodyBench : FNavBenchWorld
{
    AKRVCreature* Body = nullptr;
    FKRVCreatureRecord W;
    FBodyBench()
    {
        FActorSpawnParameters P;
        P.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Body = World->SpawnActor<AKRVCreature>(FVector(0, 0, 5000), FRotator::ZeroRotator, P);
        W = MakeWildCreatureRecord(FGuid::NewGuid());
        // The box's bottom is at z = -9, one unit above the ground's -10, so a resting body does
        // not count as overlapping it.
        W.Position = W.Home = FVector(2500, -3000, GetCreatureDefinition().BoxHalfExtent.Z - 9);
    }
    AActor* Box(const FVector& Center, const FVector& Half)
    {
        AActor* A = World->SpawnActor<AActor>();
        UBoxComponent* Comp = NewObject<UBoxComponent>(A, nullptr, "BenchBox");
        Comp->SetBoxExtent(Half, true);
        Comp->SetCollisionProfileName("BlockAll");
        A->SetRootComponent(Comp);
        Comp->RegisterComponent();
        Comp->SetWorldLocation(Center);
        return A;
    }
};

// Range 0: flat; 1: the step path onto a 12 cm ledge; 2: refused at check 1; 3: at check 4; 4: at check 6.
void BM_TryMoveBody(benchmark::State& State)
{
    // The range picks the obstacle and the step so that TryMoveBody leaves by a different path
    // each time. Case 0 has no branch in the switch: it keeps bare ground and the 20 unit step.
    FBodyBench B;
    FKRVCreatureRecord R = B.W;
    FVector Delta(20, 0, 0);
    switch (State.range(0))
    {
    case 1:
        // The ledge runs from z = -10 to 2, which is the 12 cm step, and from x = 2570 to 2710.
        // The 100 unit move ends at x = 2600, over the ledge.
        B.Box({2640, -3000, -4}, {70, 100, 6});
        Delta = FVector(100, 0, 0);
        break;
    case 2:
        // Stands on the start position itself, so the body is blocked before it moves.
        B.Box({2500, -3000, 40}, {10, 10, 20});
        break;
    case 3: // off the edge of a platform: the far corners find no ground
        B.Box({2500, -3000, 140}, {100, 100, 150});
        // The platform's top is at z = 290 and its edge at x = 2600. The move ends at x = 2580, so
        // corners that reach more than 20 units ahead hang over the edge.
        R.Position = R.Home = FVector(2540, -3000, 290 + GetCreatureDefinition().BoxHalfExtent.Z + 1);
        Delta = FVector(40, 0, 0);
        break;
    case 4:
        // A wall from x = 2590 to 2610, centred on the destination at x = 2600.
        B.Box({2600, -3000, 100}, {10, 200, 110});
        Delta = FVector(100, 0, 0);
        break;
    }
    FVector Out;
    for (auto _ : State)
        benchmark::DoNotOptimize(B.Body->TryMoveBody(R, Delta, 0.f, Out));
}
BENCHMARK(BM_TryMoveBody)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The floor of a flat accepted move: the same one overlap, five traces, one sweep and one overlap.
void BM_TryMoveBodyBareQueries(benchmark::State& State)
{
    FBodyBench B;
    const FVector E = GetCreatureDefinition().BoxHalfExtent;
    const FCollisionShape Shape = FCollisionShape::MakeBox(E);
    const FCollisionQueryParams Params(FName("CreatureMovement"), false, B.Body);
    const FCollisionObjectQueryParams Ground{ECC_WorldStatic, ECC_WorldDynamic};
    const FVector P = B.W.Position, Out = P + FVector(20, 0, 0);
    for (auto _ : State)
    {
        // The start position is tested first. Results are joined with |=, which does not
        // short-circuit, so the eight queries run whatever the earlier ones return.
        bool bAny = B.World->OverlapBlockingTestByChannel(P, FQuat::Identity, ECC_Pawn, Shape, Params);
        // The centre and the four bottom corners' x and y offsets, one ground trace for each.
        for (const FVector& C : {FVector(0, 0, 0), FVector(-E.X, -E.Y, 0), FVector(E.X, -E.Y, 0), FVector(E.X, E.Y, 0), FVector(-E.X, E.Y, 0)})
        {
            FHitResult Hit;
            // Each trace is 60 long, from 9 above the box's centre height to 51 below it. The
            // ground lies E.Z + 1 below the centre, so it is reached while E.Z is at most 50.
            bAny |= B.World->LineTraceSingleByObjectType(Hit, Out + C + FVector(0, 0, 9), Out + C - FVector(0, 0, 51), Ground, Params);
        }
        FHitResult Hit;
        bAny |= B.World->SweepSingleByChannel(Hit, P, Out, FQuat::Identity, ECC_Pawn, Shape, Params);
        bAny |= B.World->OverlapBlockingTestByChannel(Out, FQuat::Identity, ECC_Pawn, Shape, Params);
        benchmark::DoNotOptimize(bAny);
    }
}
BENCHMARK(BM_TryMoveBodyBareQueries)->Unit(benchmark::kMicrosecond);

// Every heading probed, moved and fit-tested: open ground.
void BM_SteerCreatureWorstCase(benchmark::State& State)
{
    FBodyBench B;
    FVector Out, Velocity;
    // The same record and heading go in each time, with the time step of one 60 Hz frame.
    for (auto _ : State)
        benchmark::DoNotOptimize(SteerCreature(*B.Body, B.W, FVector(1, 0, 0), 1.0 / 60, Out, Velocity));
}
BENCHMARK(BM_SteerCreatureWorstCase)->Unit(benchmark::kMicrosecond);
} // namespace
