#pragma once
// The client's wall clock: monotonic seconds read by the input gate, the presentation readiness,
// the local menu and the slice panel. Tests put a clock of their own in place for a scope.
#include <functional>

double KRVWallClockSeconds();

// Replaces the wall clock while it lives (nesting restores the previous one).
class FKRVScopedWallClock
{
public:
    explicit FKRVScopedWallClock(std::function<double()> Clock);
    ~FKRVScopedWallClock();
    FKRVScopedWallClock(const FKRVScopedWallClock&) = delete;
    FKRVScopedWallClock& operator=(const FKRVScopedWallClock&) = delete;

private:
    std::function<double()> Previous;
};
