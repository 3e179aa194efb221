// One joined client flooding the host with 512 slice actions a frame (rising sequences) from one of 64
// admitted pawns (80 kg of fibre each, so a world copy costs what the transaction benchmarks measure),
// against the idle host frame in the same run: idle_ms and flood_ms per host frame, flood_ms / idle_ms.
// The movement flood is in MovementBenchmarks.cpp.
#include <benchmark/benchmark.h>

#include <climits>

#include "KRVBenchAuthority.h"
#include "KRVBenchFlood.h"
#include "NetLimits.h"

namespace
{
constexpr float Dt = 1.f / 60.f;

// Each iteration: one idle host frame (the world's tick and the authority's: timers, the slice tick's
// copy with bodies, a commit each second), then one with the flood's 512 calls delivered before it.
void BM_HostFrameUnderSliceFlood(benchmark::State& State)
{
    FBenchAuthority A;
    if (!A.Start(State))
        return;
    AKRVCharacter* Flooder = A.Pawns[0];
    const auto HostFrame = [&] {
        A.World->Tick(LEVELTICK_All, Dt);
        A.Mode->Tick(Dt);
    };
    double Idle = 0, Flood = 0;
    for (auto _ : State)
    {
        double T0 = FPlatformTime::Seconds();
        HostFrame();
        Idle += FPlatformTime::Seconds() - T0;

        T0 = FPlatformTime::Seconds();
        for (int32 I = 0; I < NetLimits::MaxCallsPerFrame; ++I)
            A.Mode->HandleSliceAction(Flooder, FName("POUR_WATER"), FGuid(), FName(), FGuid(), 1, 0, Flooder->SliceAck + 1,
                                      Flooder->Life);
        HostFrame();
        Flood += FPlatformTime::Seconds() - T0;
    }
    ReportFloodRatio(State, Idle, Flood);
    State.counters["world_copies_per_iteration"] = double(A.Mode->WorldCopies) / double(std::max<int64>(1, int64(State.iterations())));
}
BENCHMARK(BM_HostFrameUnderSliceFlood)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
