// The build fingerprint cold (every digest computed again) against a bare SHA-256 of the executable.
#include <benchmark/benchmark.h>

#include "KRVNativeSession.h"
#include "KRVPrototype.h"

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
