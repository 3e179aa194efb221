/*
 * Keeps moments as whole Unix milliseconds and spans as whole 100 ns ticks, beside a monotonic
 * clock in seconds for measuring elapsed time.
 */
#pragma once
#include "CoreString.h"

struct FPlatformTime
{
    // Monotonic seconds (CLOCK_MONOTONIC).
    static double Seconds();
};

struct FTimespan
{
    int64 Ticks = 0; // 100 ns
    double GetTotalSeconds() const { return double(Ticks) / 1e7; }
    double GetTotalMilliseconds() const { return double(Ticks) / 1e4; }
};

struct FDateTime
{
    int64 UnixMilliseconds = 0;

    static FDateTime UtcNow();
    int64 ToUnixTimestamp() const { return UnixMilliseconds / 1000; }
    int64 ToUnixMilliseconds() const { return UnixMilliseconds; }
    // 2026-12-19T05:10:00.123Z
    FString ToIso8601() const;
    // 2026.12.19-05.10.00
    FString ToString() const;
    // A millisecond is 10,000 ticks: moments 1,500 ms apart give 15,000,000 ticks, or 1.5 seconds.
    // An earlier left side gives a negative span.
    FTimespan operator-(const FDateTime& O) const { return FTimespan{(UnixMilliseconds - O.UnixMilliseconds) * 10000}; }
    friend auto operator<=>(const FDateTime&, const FDateTime&) = default;
};
