// Whole-record validation on every commit and load, against the other CPU cost of a commit: the
// record's JSON text. Worlds: a fresh one, and a busy one (64 players x 40 stacks, a full legal
// parcel topped up to 2,400 records with cancelled plans, 4,096 creatures, corpses and captures).
#include <benchmark/benchmark.h>

#include "Camp/KRVCampValidation.h"
#include "Checks/KRVWorldFixtures.h"

namespace
{
const FKRVWorldRecord& World(int64 Kind)
{
    static const FKRVWorldRecord Fresh = KRVWorldFixtures::MakeCommittedNewWorld("Bench");
    static const FKRVWorldRecord Busy = KRVWorldFixtures::MakeBusyWorld({});
    return Kind == 0 ? Fresh : Busy;
}

void BM_Validate(benchmark::State& State)
{
    const FKRVWorldRecord& Record = World(State.range(0));
    const FString Digest = HashItemDefinitions();
    for (auto _ : State)
    {
        FString Error;
        if (!FKRVWorldRecord::Validate(Record, Record.WorldSlot, Digest, Error))
            State.SkipWithError(Error.c_str());
    }
    State.SetLabel(State.range(0) == 0 ? "fresh" : "busy");
}
BENCHMARK(BM_Validate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WorldRecordToJson(benchmark::State& State)
{
    const FKRVWorldRecord& Record = World(State.range(0));
    for (auto _ : State)
        benchmark::DoNotOptimize(WorldRecordToJson(Record));
    State.SetLabel(State.range(0) == 0 ? "fresh" : "busy");
}
BENCHMARK(BM_WorldRecordToJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The camp share alone, with the neighbour index and with the plain pairwise loop.
void BM_CampRecords(benchmark::State& State)
{
    const FKRVWorldRecord& Record = World(1);
    for (auto _ : State)
    {
        TSet<FGuid> Seen;
        FString Error;
        if (!ValidateCampRecordsIn(Record, Seen, Error, State.range(0) != 0))
            State.SkipWithError(Error.c_str());
    }
    State.SetLabel(State.range(0) ? "index" : "plain");
}
BENCHMARK(BM_CampRecords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
} // namespace
