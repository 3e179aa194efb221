// The host's creature frame against the 16.7 ms frame, with 64 admitted pawns on the Survival ground.
// TickCreatures at 4,096 creatures (installed straight into the live record on a grid clear of the
// refuge, the ramp and the nodes, each at its own home), 600 frames at 60 Hz: calm (resting and
// wandering), all fleeing, and crowded (packed 0.4 cm apart inside a wall ring: every move is
// refused). Per frame: p50 / p99 / max, body move tries, ground route searches and bodies moved.
// Also the actor index against the linear search, and StepCreatureMovement for 768 owned creatures
// among 2,400 build pieces.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "KRVBenchAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"
#include "Navigation/KRVSliceNavigation.h"

namespace
{
constexpr double FrameBudgetMs = 1000.0 / 60.0;

enum class ELayout
{
    Calm,
    Fleeing,
    Crowded,
    Owned,
};

void AddPlayers(FKRVWorldRecord& Candidate)
{
    for (int32 P = 0; P < 64; ++P)
    {
        FKRVPlayerRecord Player;
        Player.Position = FVector(-6000.0 + 180.0 * P, 5000, 90);
        Player.Slice.Level = 3;
        Player.Slice.NaturalXp = 200;
        Candidate.Players.Add(Sha256HexOfString(Printf("bench player %d", P)), std::move(Player));
    }
}

AStaticMeshActor* AddBlock(UWorld* World, const FVector& Center, const FVector& HalfExtent)
{
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AStaticMeshActor* Block = World->SpawnActor<AStaticMeshActor>(Center, FRotator(0, 0, 0), Params);
    Block->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Block->SetActorScale3D(HalfExtent / 50.0);
    return Block;
}

// The authority with the ground, the navigation set-up and the creatures of Layout, actors synced.
bool StartCreatures(FBenchAuthority& A, benchmark::State& State, ELayout Layout)
{
    if (!A.Start(State, "CreatureBench", &AddPlayers))
        return false;
    AddBlock(A.World, FVector(0, 0, -60), FVector(8000, 8000, 50));
    A.Mode->SetupSliceNavigation();
    FKRVWorldRecord& Live = A.Mode->Store->Record;
    const FKRVCreatureRecord First = Live.Creatures[0];
    const FVector E = GetCreatureDefinition().BoxHalfExtent;
    Live.Creatures.clear();
    const int32 Count = Layout == ELayout::Owned ? 768 : 4096;
    for (int32 I = 0; I < Count; ++I)
    {
        FKRVCreatureRecord C = First;
        C.Id = MakeWildCreatureId(Live.WorldId, I);
        C.Slice.SpawnOrdinal = I;
        C.Position = FVector(-7200.0 + 130.0 * (I % 112), -7200.0 + 160.0 * (I / 112), First.Position.Z);
        if (Layout == ELayout::Crowded)
            C.Position = FVector(-7000.0 + (2 * E.X + 0.4) * (I % 64), -7000.0 + (2 * E.Y + 0.4) * (I / 64), First.Position.Z);
        if (Layout == ELayout::Owned)
            C.Position = FVector(-6000.0 + 200.0 * (I % 48), 2500.0 + 150.0 * (I / 48), First.Position.Z);
        C.Home = C.Goal = C.Position;
        C.RestRemaining = 0.0;
        C.WanderIndex = I % 12;
        if (Layout == ELayout::Fleeing || Layout == ELayout::Crowded)
        {
            C.Brain = FName("Flee");
            C.Goal = C.Position + FVector(0, 900, 0);
            C.BrainRemaining = C.SenseRemaining = 1e9;
        }
        if (Layout == ELayout::Owned)
        {
            // Twelve followers to each pawn.
            C.Slice.Status = FName("Ready");
            C.Slice.Owner = std::next(Live.Players.begin(), I % 64)->Key;
            C.Slice.Order = FName("Follow");
            C.Slice.PaidWorkUntil = Live.SimulationSeconds + 1e6;
            C.Brain = FName("OwnedWait");
        }
        Live.Creatures.push_back(C);
    }
    if (Layout == ELayout::Crowded)
    {
        // A ring round the packed block so the outer rows are held too.
        const FVector Lo(-7000.0 - E.X - 0.2, -7000.0 - E.Y - 0.2, 0);
        const FVector Hi(Lo.X + 64 * (2 * E.X + 0.4), Lo.Y + 64 * (2 * E.Y + 0.4), 0);
        const FVector Mid = (Lo + Hi) * 0.5, Half = (Hi - Lo) * 0.5;
        AddBlock(A.World, FVector(Lo.X - 50, Mid.Y, 100), FVector(50, Half.Y + 100, 110));
        AddBlock(A.World, FVector(Hi.X + 50, Mid.Y, 100), FVector(50, Half.Y + 100, 110));
        AddBlock(A.World, FVector(Mid.X, Lo.Y - 50, 100), FVector(Half.X, 50, 110));
        AddBlock(A.World, FVector(Mid.X, Hi.Y + 50, 100), FVector(Half.X, 50, 110));
    }
    if (Layout == ELayout::Owned)
    {
        // 2,400 one-box pieces away from the creatures' ground (their count is what costs).
        A.SpawnPieces(2400);
    }
    A.Mode->SyncCreatureActors();
    return true;
}

// Frames of TickCreatures at 60 Hz with the world clock advanced, as the frame tick does.
void RunFrames(benchmark::State& State, FBenchAuthority& A, int32 FrameCount)
{
    FKRVWorldRecord& Live = A.Mode->Store->Record;
    TArray<double> Frames;
    int64 Tries = 0, Searches = 0, Moved = 0;
    for (auto _ : State)
    {
        Frames.clear();
        for (int32 F = 0; F < FrameCount; ++F)
        {
            TArray<FVector> Before;
            for (const FKRVCreatureRecord& C : Live.Creatures)
                Before.push_back(C.Position);
            const int64 Tries0 = KRVCreatureBody::GetBodyMoveTries();
            const int64 Searches0 = KRVSliceNavigationStats::GetGroundWaypointSearches();
            Live.SimulationSeconds += 1.0 / 60.0;
            const double T0 = FPlatformTime::Seconds();
            A.Mode->TickCreatures(1.f / 60.f);
            Frames.push_back((FPlatformTime::Seconds() - T0) * 1e3);
            Tries += KRVCreatureBody::GetBodyMoveTries() - Tries0;
            Searches += KRVSliceNavigationStats::GetGroundWaypointSearches() - Searches0;
            for (size_t I = 0; I < Live.Creatures.size(); ++I)
                Moved += FVector::Dist2D(Before[I], Live.Creatures[I].Position) > 0.01 ? 1 : 0;
        }
    }
    std::sort(Frames.begin(), Frames.end());
    const double N = double(Frames.size());
    State.counters["p50_ms"] = Frames[Frames.size() / 2];
    State.counters["p99_ms"] = Frames[Frames.size() * 99 / 100];
    State.counters["max_ms"] = Frames.back();
    State.counters["p50_share_of_16.7ms"] = Frames[Frames.size() / 2] / FrameBudgetMs;
    State.counters["move_tries_per_frame"] = double(Tries) / N;
    State.counters["searches_per_frame"] = double(Searches) / N;
    State.counters["moved_per_frame"] = double(Moved) / N;
}

// Arg 0: 0 calm, 1 fleeing, 2 crowded; arg 1: frames.
void BM_TickCreatures(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartCreatures(A, State, static_cast<ELayout>(State.range(0))))
        return;
    RunFrames(State, A, static_cast<int32>(State.range(1)));
}
BENCHMARK(BM_TickCreatures)
    ->ArgsProduct({{0, 1, 2}, {60, 600}})
    ->ArgNames({"layout", "frames"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// 768 owned followers (twelve to each connected pawn) among 2,400 build pieces: every frame runs
// StepCreatureMovement for each, with the owner-range test and its access hook.
void BM_StepOwnedCreatures(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartCreatures(A, State, ELayout::Owned))
        return;
    RunFrames(State, A, static_cast<int32>(State.range(0)));
}
BENCHMARK(BM_StepOwnedCreatures)->Arg(600)->ArgName("frames")->Iterations(1)->Unit(benchmark::kSecond);

// Finding each of the 4,096 records' actors: the index (arg 1) against the linear search in spawn
// order it stands for (arg 0).
void BM_CreatureActorLookup(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartCreatures(A, State, ELayout::Calm))
        return;
    const TArray<FKRVCreatureRecord>& Creatures = A.Mode->Store->Record.Creatures;
    int64 Found = 0;
    for (auto _ : State)
        for (const FKRVCreatureRecord& C : Creatures)
        {
            AKRVCreature* Actor = nullptr;
            if (State.range(0))
                Actor = A.Mode->FindCreatureActor(C.Id);
            else
                for (TActorIterator<AKRVCreature> It(A.World); It && !Actor; ++It)
                    if (It->CreatureId == C.Id)
                        Actor = *It;
            Found += Actor ? 1 : 0;
        }
    if (Found != int64(State.iterations()) * int64(Creatures.size()))
        State.SkipWithError("an actor was not found");
    State.SetItemsProcessed(Found);
}
BENCHMARK(BM_CreatureActorLookup)->Arg(0)->Arg(1)->ArgName("index")->Unit(benchmark::kMillisecond);
} // namespace
