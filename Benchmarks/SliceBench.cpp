// The slice tick against the 16.7 ms frame on a loaded world (64 players, 4,096 creatures and
// corpses, 1,024 captures, every chest filled to its storage bound with single-unit stacks): the
// record part alone (copy, time step, durable-change test) and the authority's whole TickSlice
// frame with 64 admitted pawns; and hook A among many actors.
#include <benchmark/benchmark.h>

#include "KRVBenchAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "Checks/KRVWorldFixtures.h"

namespace
{
constexpr double FrameBudgetMs = 1000.0 / 60.0;

FKRVWorldRecord MakeLoadedWorld()
{
    KRVWorldFixtures::FBusyWorldSize Size;
    Size.Corpses = 4096;
    Size.Captures = 1024;
    FKRVWorldRecord World = KRVWorldFixtures::MakeBusyWorld(Size);
    const FKRVBuildDefinition* Chest = FindBuildDefinition(FName("B_CHEST_SMALL"));
    const float StoneKg = FindItemDefinition(FName("I_STONE"))->MassKg;
    for (FKRVBuildRecord& Build : World.Builds)
        if (Build.Definition == FName("B_CHEST_SMALL") && Chest)
        {
            Build.Contents.clear();
            for (int32 I = 0; I < static_cast<int32>(Chest->StorageKg / StoneKg) && I < 1000; ++I)
                Build.Contents.push_back(KRVWorldFixtures::MakeStack("I_STONE", 1, World.SimulationSeconds));
        }
    return World;
}

void ReportFrameShare(benchmark::State& State, double TotalSeconds)
{
    const double Ms = TotalSeconds / double(std::max<int64>(1, int64(State.iterations()))) * 1e3;
    State.counters["frame_ms"] = Ms;
    State.counters["share_of_16.7ms"] = Ms / FrameBudgetMs;
}

// The record part of a frame in which only time passes: the comparison runs to its end.
void BM_SliceFrameRecord(benchmark::State& State)
{
    const FKRVWorldRecord Live = MakeLoadedWorld();
    FKRVSliceActionContext Context;
    MakeCheckActionContext(Context, Live.Players.begin()->Key, std::next(Live.Players.begin())->Key);
    double Total = 0.0;
    for (auto _ : State)
    {
        const double T0 = FPlatformTime::Seconds();
        bool bDurable = false;
        {
            // The copy's release belongs to the frame too.
            FKRVWorldRecord Copy = Live;
            Copy.SimulationSeconds += 1.0 / 60.0;
            AdvanceSliceWorld(Copy, 1.0 / 60.0, Context);
            bDurable = HasDurableWorldChange(Live, Copy);
        }
        Total += FPlatformTime::Seconds() - T0;
        benchmark::DoNotOptimize(bDurable);
        if (bDurable)
        {
            State.SkipWithError("a time-only frame changed something durable");
            break;
        }
    }
    ReportFrameShare(State, Total);
}
BENCHMARK(BM_SliceFrameRecord)->Unit(benchmark::kMillisecond);

// The loaded record in a store's own world (creature ids derive from the world's id, so they are
// made anew for it).
void FillLoaded(FKRVWorldRecord& Candidate)
{
    const FKRVWorldRecord Loaded = MakeLoadedWorld();
    Candidate.SimulationSeconds = Loaded.SimulationSeconds;
    Candidate.Players = Loaded.Players;
    Candidate.Builds = Loaded.Builds;
    Candidate.Creatures.clear();
    for (size_t C = 0; C < Loaded.Creatures.size(); ++C)
        Candidate.Creatures.push_back(KRVWorldFixtures::MakeWildCreature(Candidate, static_cast<int32>(C)));
    Candidate.CreatureSpawnSerial = Loaded.CreatureSpawnSerial;
    Candidate.Corpses = Loaded.Corpses;
    Candidate.Captures = Loaded.Captures;
    for (size_t C = 0; C < Candidate.Captures.size(); ++C)
        Candidate.Captures[C].Creature = Candidate.Creatures[C].Id;
}

// The authority over the loaded world with 64 admitted pawns, the fixed and scenario node actors
// and 4,096 creature bodies.
bool StartLoaded(FBenchAuthority& A, benchmark::State& State)
{
    if (!A.Start(State, "SliceBench", FillLoaded))
        return false;
    A.Mode->SpawnFixedResourceNodes();
    A.Mode->SpawnScenarioNodes();
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    for (const FKRVCreatureRecord& Creature : A.Mode->Store->Record.Creatures)
    {
        AKRVCreature* Body = A.World->SpawnActor<AKRVCreature>(Creature.Position, FRotator(0, 0, 0), Params);
        Body->CreatureId = Creature.Id;
        Body->Health = Creature.Health;
    }
    return true;
}

// The whole TickSlice of a time-only frame: copy with 64 bodies, context, observation traces,
// the time step, the durable-change test, the in-memory adoption and the thrust walk.
void BM_TickSliceFrame(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartLoaded(A, State))
        return;
    const int64 Lsn = A.Mode->Store->Record.LastCommittedLsn;
    double Total = 0.0;
    for (auto _ : State)
    {
        A.Mode->Store->Record.SimulationSeconds += 1.0 / 60.0;
        const double T0 = FPlatformTime::Seconds();
        A.Mode->TickSlice(1.f / 60.f);
        Total += FPlatformTime::Seconds() - T0;
    }
    if (A.Mode->Store->Record.LastCommittedLsn != Lsn)
        State.SkipWithError("a time-only frame committed");
    ReportFrameShare(State, Total);
}
BENCHMARK(BM_TickSliceFrame)->Unit(benchmark::kMillisecond);

// Hook A on a line through open ground among 64 pawns, 4,096 creatures, 2,400 build pieces (each
// with one box) and the 40 node actors: the traced hook (arg 1) against the ignore lists (arg 0).
void BM_HookA(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartLoaded(A, State))
        return;
    A.SpawnPieces(2400);
    int64 Clear = 0;
    for (auto _ : State)
        Clear += (State.range(0) ? KRVSliceHooks::HasPhysicalAccess : KRVSliceHooks::HasPhysicalAccessByLists)(
                     A.World, FVector(-10000, -10000, 300), FVector(-9000, -9500, 300))
                     ? 1
                     : 0;
    if (Clear != int64(State.iterations()))
        State.SkipWithError("the open line was blocked");
}
BENCHMARK(BM_HookA)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
