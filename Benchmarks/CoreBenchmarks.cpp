/*
 * Times two pairs of operations, each on equal input so that the results can be set side by side.
 * The first pair looks up the same generated keys in a TMap keyed by FName and in a
 * std::unordered_map keyed by string. The second hashes one mebibyte of text through
 * Sha256HexOfString and through OpenSSL's digest call directly.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unordered_map>

#include "Records/KRVPrototype.h"

namespace
{
TArray<FString> MakeKeys(int Count)
{
    TArray<FString> Keys;
    for (int I = 0; I < Count; ++I)
        Keys.push_back(Printf("I_ITEM_%04d", I));
    return Keys;
}

void BM_TMapNameLookup(benchmark::State& State)
{
    const TArray<FString> Keys = MakeKeys(static_cast<int>(State.range(0)));
    TMap<FName, int32> Map;
    TArray<FName> Names;
    // The names are made before the timed loop, so the loop pays for the lookup but not for
    // turning strings into FName.
    for (size_t I = 0; I < Keys.size(); ++I)
    {
        Names.emplace_back(Keys[I]);
        Map.Add(Names.back(), int32(I));
    }
    size_t I = 0;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(Map.Find(Names[I]));
        I = (I + 1) % Names.size();
    }
}
BENCHMARK(BM_TMapNameLookup)->Arg(64)->Arg(4096);

void BM_StdUnorderedMapLookup(benchmark::State& State)
{
    const TArray<FString> Keys = MakeKeys(static_cast<int>(State.range(0)));
    std::unordered_map<FString, int32> Map;
    for (size_t I = 0; I < Keys.size(); ++I)
        Map.emplace(Keys[I], int32(I));
    size_t I = 0;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(Map.find(Keys[I]));
        I = (I + 1) % Keys.size();
    }
}
BENCHMARK(BM_StdUnorderedMapLookup)->Arg(64)->Arg(4096);

void BM_Sha256HexOfString1MiB(benchmark::State& State)
{
    const FString Text(1 << 20, 'x');
    for (auto _ : State)
        benchmark::DoNotOptimize(Sha256HexOfString(Text));
    State.SetBytesProcessed(int64(State.iterations()) * int64(Text.size()));
}
BENCHMARK(BM_Sha256HexOfString1MiB);

void BM_BareEvpDigest1MiB(benchmark::State& State)
{
    const FString Text(1 << 20, 'x');
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Len = 0;
    for (auto _ : State)
    {
        // This yields the 32 raw digest bytes and no hex text, so the gap to the benchmark above
        // is what the helper adds.
        EVP_Digest(Text.data(), Text.size(), Digest, &Len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(Digest);
    }
    State.SetBytesProcessed(int64(State.iterations()) * int64(Text.size()));
}
BENCHMARK(BM_BareEvpDigest1MiB);
} // namespace

BENCHMARK_MAIN();
