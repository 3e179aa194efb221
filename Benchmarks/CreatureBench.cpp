// TickCreatures at 4,096 creatures (installed straight into the live record on a grid clear of the
// refuge and the ramp, each at its own home) with 64 admitted pawns on the Survival ground:
// per-frame p50 / p99 / max over 60 frames at 60 Hz, calm (wandering) and fleeing.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "KRVBenchAuthority.h"
#include "Creatures/KRVCreature.h"
#include "Navigation/KRVSliceNavigation.h"

namespace
{
void AddPlayers(FKRVWorldRecord& Candidate)
{
    for (int32 P = 0; P < 64; ++P)
    {
        FKRVPlayerRecord Player;
        Player.Position = FVector(-6000.0 + 180.0 * P, 5000, 90);
        Candidate.Players.Add(Sha256HexOfString(Printf("bench player %d", P)), std::move(Player));
    }
}

void BM_TickCreatures(benchmark::State& State)
{
    const bool bFleeing = State.range(0) != 0;
    FBenchAuthority A;
    if (!A.Start(State, "CreatureBench", &AddPlayers))
        return;
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AStaticMeshActor* Ground = A.World->SpawnActor<AStaticMeshActor>(FVector(0, 0, -60), FRotator(0, 0, 0), Params);
    Ground->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Ground->SetActorScale3D(FVector(160, 160, 1));
    A.Mode->SetupSliceNavigation();
    FKRVWorldRecord& Live = A.Mode->Store->Record;
    const FKRVCreatureRecord First = Live.Creatures[0];
    Live.Creatures.clear();
    for (int32 I = 0; I < 4096; ++I)
    {
        FKRVCreatureRecord C = First;
        C.Id = MakeWildCreatureId(Live.WorldId, I);
        C.Slice.SpawnOrdinal = I;
        C.Position = C.Home = FVector(-7200.0 + 130.0 * (I % 112), -7200.0 + 160.0 * (I / 112), First.Position.Z);
        C.Goal = C.Position;
        C.RestRemaining = 0.0;
        C.WanderIndex = I % 12;
        if (bFleeing)
        {
            C.Brain = FName("Flee");
            C.Goal = C.Position + FVector(0, 900, 0);
            C.BrainRemaining = C.SenseRemaining = 1e9;
        }
        Live.Creatures.push_back(C);
    }
    A.Mode->SyncCreatureActors();
    TArray<double> Frames;
    for (auto _ : State)
    {
        Frames.clear();
        for (int32 F = 0; F < 60; ++F)
        {
            const double T0 = FPlatformTime::Seconds();
            A.Mode->TickCreatures(1.f / 60.f);
            Frames.push_back((FPlatformTime::Seconds() - T0) * 1e3);
        }
    }
    std::sort(Frames.begin(), Frames.end());
    State.counters["p50_ms"] = Frames[Frames.size() / 2];
    State.counters["p99_ms"] = Frames[Frames.size() * 99 / 100];
    State.counters["max_ms"] = Frames.back();
    int32 Moving = 0;
    for (const FKRVCreatureRecord& C : Live.Creatures)
        Moving += C.Velocity.IsNearlyZero(1e-3) ? 0 : 1;
    State.counters["moving_at_end"] = Moving;
}
BENCHMARK(BM_TickCreatures)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
