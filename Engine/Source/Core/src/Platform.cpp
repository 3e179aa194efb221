/*
 * Supplies clocks, UTC dates, exit bookkeeping and process calls. Durations use the monotonic
 * clock, while dates are milliseconds since 1970 taken from the wall clock. The exit status and
 * two stop flags are atomics shared by all threads; a stop signal is only recorded, for other code
 * to poll.
 */
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "PlatformMisc.h"
#include "PlatformTime.h"

// Only differences between two results mean anything; setting the system clock does not make it
// jump.
double FPlatformTime::Seconds()
{
    timespec Ts;
    clock_gettime(CLOCK_MONOTONIC, &Ts);
    return double(Ts.tv_sec) + double(Ts.tv_nsec) * 1e-9;
}

FDateTime FDateTime::UtcNow()
{
    timespec Ts;
    clock_gettime(CLOCK_REALTIME, &Ts);
    return FDateTime{int64(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000};
}

namespace
{
// Rounds down so that it agrees with MsPart before 1970: -1 gives second -1 and 999 ms, that is
// 23:59:59.999, where plain division would give second 0.
tm BrokenDown(int64 Ms)
{
    time_t Secs = static_cast<time_t>(Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000);
    tm Out{};
    gmtime_r(&Secs, &Out);
    return Out;
}
int MsPart(int64 Ms) { return int(((Ms % 1000) + 1000) % 1000); }
} // namespace

FString FDateTime::ToIso8601() const
{
    const tm T = BrokenDown(UnixMilliseconds);
    return Printf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min,
                  T.tm_sec, MsPart(UnixMilliseconds));
}

FString FDateTime::ToString() const
{
    const tm T = BrokenDown(UnixMilliseconds);
    return Printf("%04d.%02d.%02d-%02d.%02d.%02d", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec);
}

namespace
{
// -1 until the first request, then its status: one word, so whoever sees the request sees its
// status too.
constexpr int NoExitRequest = -1;
// An int because every uint8 value is a possible status, which leaves no room for the marker.
std::atomic<int> GExitRequest{NoExitRequest};
std::atomic<bool> GStopSignalled{false};
std::atomic<bool> GGameStopsOnSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
} // namespace

// The first status wins; later calls leave it alone. A forced exit uses that winning status and
// skips atexit handlers and static destructors.
void FPlatformMisc::RequestExitWithStatus(bool bForce, uint8 Status)
{
    int Expected = NoExitRequest;
    GExitRequest.compare_exchange_strong(Expected, int(Status));
    if (bForce)
        _exit(GExitRequest.load());
}

bool FPlatformMisc::IsExitRequested() { return GExitRequest.load() != NoExitRequest; }
// 0 also means no request, so ask IsExitRequested() to tell them apart.
uint8 FPlatformMisc::GetRequestedExitStatus()
{
    const int Request = GExitRequest.load();
    return Request == NoExitRequest ? uint8(0) : static_cast<uint8>(Request);
}

void FPlatformMisc::ResetExitRequestForTests()
{
    GExitRequest.store(NoExitRequest);
    GStopSignalled.store(false);
    GGameStopsOnSignal.store(false);
}

void FPlatformMisc::NoteStopSignal() { GStopSignalled.store(true); }
bool FPlatformMisc::IsStopSignalled() { return GStopSignalled.load(); }
void FPlatformMisc::SetGameStopsOnSignal(bool bGameStops) { GGameStopsOnSignal.store(bGameStops); }
bool FPlatformMisc::DoesGameStopOnSignal() { return GGameStopsOnSignal.load(); }

void FPlatformProcess::Sleep(double Seconds)
{
    // Written as a negation so that NaN returns too.
    if (!(Seconds > 0))
        return;
    timespec Req;
    Req.tv_sec = static_cast<time_t>(Seconds);
    Req.tv_nsec = static_cast<long>((Seconds - double(Req.tv_sec)) * 1e9);
    // nanosleep stores the time left in Req, so an interrupted sleep resumes with the remainder.
    while (nanosleep(&Req, &Req) != 0 && errno == EINTR)
    {
    }
}

uint32 FPlatformProcess::GetCurrentProcessId() { return static_cast<uint32>(::getpid()); }
