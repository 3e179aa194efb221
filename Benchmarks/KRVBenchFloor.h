#pragma once
// The physical floor of a durable record write: one pwrite of the same byte count into a
// preallocated file, then fdatasync.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <functional>

#include "CoreMinimal.h"

inline double NowSeconds(clockid_t Clock)
{
    timespec T;
    ::clock_gettime(Clock, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

// The floor: pwrite of Size bytes at offset 0 of a preallocated file, then fdatasync.
class FFloorFile
{
public:
    FFloorFile(const FString& Journal, size_t Size) : Bytes(Size, 'f')
    {
        Path = Journal + "/floor.bin";
        Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Fd >= 0)
        {
            ::fallocate(Fd, 0, 0, off_t(Size + 1048576));
            ::fsync(Fd);
        }
    }
    ~FFloorFile()
    {
        if (Fd >= 0)
            ::close(Fd);
        ::unlink(Path.c_str());
    }
    bool IsValid() const { return Fd >= 0; }
    double Run()
    {
        const double Start = NowSeconds(CLOCK_MONOTONIC);
        size_t Done = 0;
        while (Done < Bytes.size())
        {
            const ssize_t N = ::pwrite(Fd, Bytes.data() + Done, Bytes.size() - Done, off_t(Done));
            if (N <= 0)
                return -1;
            Done += size_t(N);
        }
        if (::fdatasync(Fd) != 0)
            return -1;
        return NowSeconds(CLOCK_MONOTONIC) - Start;
    }

private:
    FString Path;
    FString Bytes;
    int Fd = -1;
};

// Times Request, which must add one commit, against the store's bare Commit of the record as it
// stood before and one pwrite+fdatasync of that record's size; Prepare and Restore run untimed
// before and after each iteration (Restore may commit too). Reports the three means in microseconds.
template <typename TStore>
void TimeRequestAgainstCommit(benchmark::State& State, TStore& Store, size_t Bytes, const std::function<void()>& Prepare,
                              const std::function<bool()>& Request, const std::function<bool()>& Restore)
{
    FFloorFile Floor(Store.WorldDir + "/Journal", Bytes);
    double RequestSum = 0, CommitSum = 0, FloorSum = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        Store.WaitForPreparedFiles();
        if (Prepare)
            Prepare();
        const double FloorSeconds = Floor.Run();
        auto Bare = Store.Record;
        State.ResumeTiming();
        const double T0 = NowSeconds(CLOCK_MONOTONIC);
        const bool bRequest = Request();
        const double T1 = NowSeconds(CLOCK_MONOTONIC);
        State.PauseTiming();
        Store.WaitForPreparedFiles();
        const double T2 = NowSeconds(CLOCK_MONOTONIC);
        const bool bBare = Store.Commit(std::move(Bare));
        const double T3 = NowSeconds(CLOCK_MONOTONIC);
        const bool bRestored = !Restore || Restore();
        State.ResumeTiming();
        if (!bRequest || !bBare || !bRestored || FloorSeconds < 0)
        {
            State.SkipWithError(Store.LastError.empty() ? "the request did not commit" : Store.LastError.c_str());
            break;
        }
        RequestSum += T1 - T0;
        CommitSum += T3 - T2;
        FloorSum += FloorSeconds;
    }
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    State.counters["bytes"] = double(Bytes);
    State.counters["request_us"] = RequestSum / N * 1e6;
    State.counters["bare_commit_us"] = CommitSum / N * 1e6;
    State.counters["floor_us"] = FloorSum / N * 1e6;
    State.counters["request_over_commit"] = CommitSum > 0 ? RequestSum / CommitSum : 0;
}
