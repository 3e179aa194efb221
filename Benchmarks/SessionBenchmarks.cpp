// The build fingerprint cold (every digest computed again) against a bare SHA-256 of the executable;
// a frame's pull and push of 64 full bodies against the 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "KRVBenchAuthority.h"
#include "Pawn/KRVNativeSession.h"
#include "Records/KRVPrototype.h"

static void BM_BuildFingerprint(benchmark::State& State)
{
    for (auto _ : State)
    {
        SetBuildFingerprintExecutableForTests(FString());
        benchmark::DoNotOptimize(GetBuildFingerprint());
    }
}
BENCHMARK(BM_BuildFingerprint)->Unit(benchmark::kMillisecond);

static void BM_BareSha256OfExecutable(benchmark::State& State)
{
    TArray<uint8> Bytes;
    FFileHelper::LoadFileToArray(Bytes, "/proc/self/exe");
    for (auto _ : State)
        benchmark::DoNotOptimize(Sha256Hex(Bytes.data(), static_cast<int32>(Bytes.size())));
    State.SetBytesProcessed(int64(State.iterations()) * int64(Bytes.size()));
}
BENCHMARK(BM_BareSha256OfExecutable)->Unit(benchmark::kMillisecond);

// The tick's step 4 (every body into the live record) and step 10 (the live record back onto every
// body), nothing else of the frame; "frame_percent" is the part of a 16.7 ms frame they take.
static void BM_PullPush64Bodies(benchmark::State& State)
{
    FBenchAuthority A;
    if (!A.Start(State))
        return;
    FKRVWorldRecord& Live = A.Mode->Store->Record;
    const auto Start = std::chrono::steady_clock::now();
    for (auto _ : State)
    {
        A.Mode->PullAllBodiesIntoRecord(Live);
        A.Mode->SyncAllBodies();
    }
    const std::chrono::duration<double> Elapsed = std::chrono::steady_clock::now() - Start;
    if (A.Pawns.size() != 64 || A.Pawns[63]->Inventory.size() != 400)
        State.SkipWithError("the bodies are not full");
    const double PerFrame = Elapsed.count() / double(std::max<int64>(1, int64(State.iterations())));
    State.counters["frame_percent"] = PerFrame / (1.0 / 60.0) * 100.0;
}
BENCHMARK(BM_PullPush64Bodies)->Unit(benchmark::kMicrosecond);
