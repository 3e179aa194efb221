#pragma once
// The flood benchmarks' figures: the idle host frame and the flooded one, each per iteration in ms,
// and their ratio, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>

inline void ReportFloodRatio(benchmark::State& State, double IdleSeconds, double FloodSeconds)
{
    const double N = double(std::max<int64_t>(1, int64_t(State.iterations())));
    State.counters["idle_ms"] = IdleSeconds / N * 1e3;
    State.counters["flood_ms"] = FloodSeconds / N * 1e3;
    State.counters["flood_over_idle"] = IdleSeconds > 0 ? FloodSeconds / IdleSeconds : 0.0;
}
