/*
 * Supplies wall-clock seconds from a replaceable function, or the platform clock when none is
 * installed; nested scopes must end in reverse order to restore the right one.
 */
#include "Pawn/KRVWallClock.h"

#include <utility>

#include "PlatformTime.h"

namespace
{
std::function<double()>& InstalledClock()
{
    static std::function<double()> Clock;
    return Clock;
}
} // namespace

double KRVWallClockSeconds()
{
    const std::function<double()>& Clock = InstalledClock();
    return Clock ? Clock() : FPlatformTime::Seconds();
}

// The old clock is moved out before the new one replaces it.
FKRVScopedWallClock::FKRVScopedWallClock(std::function<double()> Clock) : Previous(std::move(InstalledClock()))
{
    InstalledClock() = std::move(Clock);
}

FKRVScopedWallClock::~FKRVScopedWallClock() { InstalledClock() = std::move(Previous); }
