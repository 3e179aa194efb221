// The build actor and the camp's physical checks on a full parcel with 64 players: one rebuild of
// each kind, a SyncBuildActors frame (budget 16.7 ms), and one clearance and one reach check.
#include <benchmark/benchmark.h>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"
#include "KRVBenchAuthority.h"
#include "Pawn/KRVCharacter.h"

namespace
{
void FillParcel(FKRVWorldRecord& Candidate)
{
    FBenchAuthority::AddFibreCarriers(Candidate);
    TArray<FString> Owners;
    for (const auto& Entry : Candidate.Players)
        if (Owners.size() < 5)
            Owners.push_back(Entry.Key);
    KRVWorldFixtures::AppendFullParcel(Candidate, Owners);
}

bool StartParcel(FBenchAuthority& A, benchmark::State& State)
{
    if (!A.Start(State, "CampActorBench", &FillParcel))
        return false;
    A.Mode->SyncBuildActors();
    return true;
}

// One forced rebuild of a complete piece of each kind (the cache is emptied every time).
void BM_BuildActorRebuild(benchmark::State& State)
{
    static const char* Kinds[] = {"B_FOUNDATION_WOOD", "B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_DOOR_WOOD", "B_CHEST_SMALL", "B_HABITAT"};
    const char* Kind = Kinds[State.range(0)];
    State.SetLabel(Kind);
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, "CampActorRebuild");
    FKRVBuildRecord Record;
    Record.Id = FGuid::NewGuid();
    Record.Definition = FName(Kind);
    Record.CellX = -5;
    Record.CellY = 5;
    Record.Stage = FName("Complete");
    AKRVBuildActor* Actor = World->SpawnActor<AKRVBuildActor>();
    Actor->ApplyBuildRecord(Record);
    for (auto _ : State)
    {
        Actor->CachedQuarter = -1;
        Actor->OnRep_State();
    }
    World->DestroyWorld(false);
}
BENCHMARK(BM_BuildActorRebuild)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// SyncBuildActors over the full parcel when nothing changed (no rebuild, every actor visited).
void BM_SyncBuildActorsFrame(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    for (auto _ : State)
        A.Mode->SyncBuildActors();
    State.counters["pieces"] = static_cast<double>(Num(A.Mode->Store->Record.Builds));
}
BENCHMARK(BM_SyncBuildActorsFrame)->Unit(benchmark::kMillisecond);

// The clearance of a chest on a built foundation, pawns blocking, among 64 pawns and the parcel's actors.
void BM_CheckPlacementClear(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    FKRVBuildRecord Probe = A.Mode->Store->Record.Builds[0];
    for (auto _ : State)
        benchmark::DoNotOptimize(A.Mode->CheckPlacementClear(Probe, true));
}
BENCHMARK(BM_CheckPlacementClear)->Unit(benchmark::kMicrosecond);

// The reach check of the first piece from a pawn above it (both traces or the first one, whichever the
// scene gives; "reached" says which path was timed).
void BM_CanReachBuild(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    const FKRVBuildRecord& Piece = A.Mode->Store->Record.Builds[0];
    AKRVCharacter* Pawn = A.Pawns[0];
    Pawn->SetActorLocation(GetPieceCenter(Piece) + FVector(0, 0, 100));
    int64 Reached = 0;
    for (auto _ : State)
        Reached += A.Mode->CanReachBuild(Pawn, Piece) ? 1 : 0;
    State.counters["reached"] = static_cast<double>(Reached) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_CanReachBuild)->Unit(benchmark::kMicrosecond);
} // namespace
