// One request transaction on the authority (gate, copy with bodies, the equip rule, CommitWorld
// with the push to every body and the actor syncs) on a world of 64 players with full
// inventories, timed against the store's bare Commit of the same record, one pwrite+fdatasync
// of that size and the passes of that commit one after another; and one idle frame of the
// authority's tick.
#include <benchmark/benchmark.h>

#include "KRVBenchAuthority.h"
#include "KRVBenchCommitPasses.h"
#include "KRVBenchFloor.h"
#include "Persistence/KRVWorldFiles.h"

namespace
{
void BM_RequestTransaction(benchmark::State& State)
{
    FBenchAuthority A;
    if (!A.Start(State))
        return;
    FKRVWorldStore& Store = *A.Mode->Store;
    const FString Payload = WorldRecordToJson(Store.Record);
    const size_t Bytes = KRVWorldFiles::MakeEnvelopeText(Payload, Sha256HexOfString(Payload), KRVWorldFiles::UtcEpochMilliseconds()).size();
    FCommitPassTimes Passes;
    bool bPassed = true;
    TimeRequestAgainstCommit(
        State, Store, Bytes,
        [&] {
            for (auto& Entry : Store.Record.Players)
                Entry.Value.EquipCooldown = 0.0;
        },
        [&] {
            const int64 Before = Store.Record.LastCommittedLsn;
            A.Mode->HandleEquip(A.Pawns[0], FName());
            return Store.Record.LastCommittedLsn == Before + 1;
        },
        [&] {
            // Untimed by the request: the passes of the record it committed, one after another.
            Store.WaitForPreparedFiles();
            FString Error;
            bPassed = Passes.Time(Store, Store.Record, Error) && bPassed;
            return bPassed;
        });
    Passes.Report(State);
}
BENCHMARK(BM_RequestTransaction)->Unit(benchmark::kMillisecond)->Iterations(20);

// One frame of an idle tick: pull 64 bodies, clock and timers, push 64 bodies; no commit is due.
void BM_IdleTickFrame(benchmark::State& State)
{
    FBenchAuthority A;
    if (!A.Start(State))
        return;
    for (auto _ : State)
    {
        A.Mode->LastCommitSeconds = A.Mode->Store->Record.SimulationSeconds;
        A.Mode->Tick(1.f / 60.f);
    }
    if (A.Mode->Store->Record.LastCommittedLsn != 2)
        State.SkipWithError("an idle frame committed");
}
BENCHMARK(BM_IdleTickFrame)->Unit(benchmark::kMicrosecond);
} // namespace
