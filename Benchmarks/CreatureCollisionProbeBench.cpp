// The creature collision probe's one frame (sixteen rows, seven fixture spawns and destroys)
// against the 16.7 ms frame, and the spawn and destroy of the same seven fixtures alone: the
// difference is the rows' own queries.
#include <benchmark/benchmark.h>

#include "Assets.h"
#include "Creatures/KRVCreature.h"
#include "Probes/KRVCreatureCollisionProbe.h"
#include "WorldCollision.h"

namespace
{
struct FCollisionBenchWorld
{
    UWorld* World = nullptr;
    AKRVCreature* Body = nullptr;
    FKRVCreatureRecord Creature;

    FCollisionBenchWorld()
    {
        FPhysicsModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "CreatureCollisionBench");
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        // The Survival map's ground: top at z -10.
        AStaticMeshActor* Ground = World->SpawnActor<AStaticMeshActor>(FVector(0, 0, -60), FRotator::ZeroRotator, Params);
        Ground->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        Ground->SetActorScale3D(FVector(160, 160, 1));
        Body = World->SpawnActor<AKRVCreature>(FVector(0, 0, 5000), FRotator::ZeroRotator, Params);
        Creature = MakeWildCreatureRecord(FGuid::NewGuid());
    }
    ~FCollisionBenchWorld()
    {
        World->DestroyWorld(false);
        DestroyAllObjects();
    }
};

void BM_CreatureCollisionProbeFrame(benchmark::State& State)
{
    FCollisionBenchWorld B;
    bool bPass = true;
    for (auto _ : State)
        for (const FKRVCreatureCollisionRow& Row : RunCreatureCollisionRows(*B.World, *B.Body, B.Creature))
            bPass = bPass && Row.bPass;
    if (!bPass)
        State.SkipWithError("a row failed");
    // Seconds per frame x 60: the share of one 60 Hz frame.
    State.counters["frame_fraction"] =
        benchmark::Counter(double(State.iterations()) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreatureCollisionProbeFrame)->Unit(benchmark::kMicrosecond);

// The seven fixtures of the frame spawned and destroyed in the same groups, no query.
void BM_CreatureCollisionFixturesOnly(benchmark::State& State)
{
    FCollisionBenchWorld B;
    const FVector E = GetCreatureDefinition().BoxHalfExtent;
    const double Z = E.Z - 9;
    for (auto _ : State)
    {
        AActor* A = SpawnFixtureBox(*B.World, {2600, -3000, 100}, {10, 200, 110});
        A->Destroy();
        AActor* Bx = SpawnFixtureBox(*B.World, {2600, -3000, 15}, {70, 100, 25});
        Bx->Destroy();
        AActor* C = SpawnFixtureBox(*B.World, {2640, -3000, -4}, {70, 100, 6});
        AActor* D = SpawnFixtureBox(*B.World, {2550, -3000, Z + E.Z + 11}, {200, 200, 5});
        C->Destroy();
        D->Destroy();
        AActor* Ex = SpawnFixtureBox(*B.World, {2500 + E.X + 10, -3000, -4}, {5, 5, 6});
        AActor* F = SpawnFixtureBox(*B.World, {2550, -3000, Z + E.Z + 11}, {200, 200, 5});
        Ex->Destroy();
        F->Destroy();
        AActor* G = SpawnFixtureBox(*B.World, {2500, -3000, 150}, {300, 300, 10}, {30, 0, 0});
        G->Destroy();
    }
}
BENCHMARK(BM_CreatureCollisionFixturesOnly)->Unit(benchmark::kMicrosecond);
} // namespace
