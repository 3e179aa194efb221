// The camp on a full parcel with 64 players: an idle and a door-swing frame of the camp tick (the
// frame budget is 16.7 ms), and one accepted HandlePlaceBuild timed against the store's bare
// Commit of the same record and one pwrite+fdatasync of that size.
#include <benchmark/benchmark.h>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"
#include "KRVBenchAuthority.h"
#include "KRVBenchFloor.h"
#include "Persistence/KRVWorldFiles.h"

namespace
{
const FName ChestKind("B_CHEST_SMALL");
const FName DoorKind("B_DOOR_WOOD");

// 64 carriers, the parcel built by the first five, player 0 able to build and its chest in cell
// (-5, 3) left out so that a new one can be placed there.
void FillCamp(FKRVWorldRecord& Candidate)
{
    FBenchAuthority::AddFibreCarriers(Candidate);
    TArray<FString> Owners;
    for (const auto& Entry : Candidate.Players)
        if (Owners.size() < 5)
            Owners.push_back(Entry.Key);
    FKRVPlayerRecord& Builder = FindPlayerRecordChecked(Candidate, Owners[0]);
    Builder.Slice.Level = 3;
    Builder.Slice.NaturalXp = 200;
    KRVWorldFixtures::AppendFullParcel(Candidate, Owners);
    std::erase_if(Candidate.Builds, [](const FKRVBuildRecord& B) { return B.Definition == ChestKind && B.CellX == -5 && B.CellY == 3; });
}

bool StartCamp(FBenchAuthority& A, benchmark::State& State)
{
    if (!A.Start(State, "CampBench", &FillCamp))
        return false;
    A.Mode->CheckPlacementClearHook = [](const FKRVBuildRecord&, bool) { return true; };
    A.Mode->SyncBuildActors();
    return true;
}

void BM_CampTickIdle(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartCamp(A, State))
        return;
    const int64 Lsn = A.Mode->Store->Record.LastCommittedLsn;
    for (auto _ : State)
        A.Mode->TickCamp(1.f / 60.f);
    if (A.Mode->Store->Record.LastCommittedLsn != Lsn)
        State.SkipWithError("an idle camp frame committed");
}
BENCHMARK(BM_CampTickIdle)->Unit(benchmark::kMillisecond);

void BM_CampTickDoorSwing(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartCamp(A, State))
        return;
    FKRVWorldRecord& Live = A.Mode->Store->Record;
    const int64 Lsn = Live.LastCommittedLsn;
    for (auto _ : State)
    {
        State.PauseTiming();
        // Every door starts its swing again, so each frame moves all 25 leaves and none arrives.
        for (FKRVBuildRecord& Build : Live.Builds)
            if (Build.Definition == DoorKind)
            {
                Build.DoorAlpha = 0.f;
                Build.DoorTargetOpen = true;
            }
        State.ResumeTiming();
        A.Mode->TickCamp(1.f / 60.f);
    }
    if (Live.LastCommittedLsn != Lsn)
        State.SkipWithError("a mid-swing frame committed");
}
BENCHMARK(BM_CampTickDoorSwing)->Unit(benchmark::kMillisecond);

void BM_PlaceBuild(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartCamp(A, State))
        return;
    FKRVWorldStore& Store = *A.Mode->Store;
    AKRVCharacter* Builder = nullptr;
    const FString Owner = Store.Record.Builds.front().Owner;
    for (AKRVCharacter* Pawn : A.Pawns)
        if (Pawn->ProfileId == Owner)
            Builder = Pawn;
    Builder->SetActorLocation(FVector(-2000.0, 1200.0 - 150.0, 40.0));
    const FString Payload = WorldRecordToJson(Store.Record);
    const size_t Bytes = KRVWorldFiles::MakeEnvelopeText(Payload, Sha256HexOfString(Payload), KRVWorldFiles::UtcEpochMilliseconds()).size();
    TimeRequestAgainstCommit(
        State, Store, Bytes, nullptr,
        [&] {
            const int64 Before = Store.Record.LastCommittedLsn;
            A.Mode->HandlePlaceBuild(Builder, ChestKind, -5, 3, 0, 0, 0, FindPlayerRecordChecked(Store.Record, Owner).ConstructionSequence + 1);
            return Store.Record.LastCommittedLsn == Before + 1;
        },
        // The bare commit of the record as it stood puts the spot back for the next plan.
        nullptr);
}
BENCHMARK(BM_PlaceBuild)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
