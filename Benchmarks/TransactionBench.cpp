// One request transaction on the authority (gate, copy with bodies, the equip rule, CommitWorld
// with the push to every body and the actor syncs) on a world of 64 players with full
// inventories, timed against the store's bare Commit of the same record and one pwrite+fdatasync
// of that size; and one idle frame of the authority's tick.
#include <benchmark/benchmark.h>

#include "KRVBenchAuthority.h"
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
    FFloorFile Floor(Store.WorldDir + "/Journal", Bytes);
    double RequestSum = 0, CommitSum = 0, FloorSum = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        Store.WaitForPreparedFiles();
        for (auto& Entry : Store.Record.Players)
            Entry.Value.EquipCooldown = 0.0;
        const double FloorSeconds = Floor.Run();
        FKRVWorldRecord Bare = Store.Record;
        State.ResumeTiming();
        const double T0 = NowSeconds(CLOCK_MONOTONIC);
        const int64 Before = Store.Record.LastCommittedLsn;
        A.Mode->HandleEquip(A.Pawns[0], FName());
        const double T1 = NowSeconds(CLOCK_MONOTONIC);
        State.PauseTiming();
        Store.WaitForPreparedFiles();
        const double T2 = NowSeconds(CLOCK_MONOTONIC);
        const bool bBare = Store.Commit(std::move(Bare));
        const double T3 = NowSeconds(CLOCK_MONOTONIC);
        State.ResumeTiming();
        if (Store.Record.LastCommittedLsn != Before + 2 || !bBare || FloorSeconds < 0)
        {
            State.SkipWithError(Store.LastError.empty() ? "the request did not commit" : Store.LastError.c_str());
            break;
        }
        RequestSum += T1 - T0;
        CommitSum += T3 - T2;
        FloorSum += FloorSeconds;
    }
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    State.counters["bytes"] = double(Bytes);
    State.counters["request_us"] = RequestSum / N * 1e6;
    State.counters["bare_commit_us"] = CommitSum / N * 1e6;
    State.counters["floor_us"] = FloorSum / N * 1e6;
    State.counters["request_over_commit"] = CommitSum > 0 ? RequestSum / CommitSum : 0;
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
