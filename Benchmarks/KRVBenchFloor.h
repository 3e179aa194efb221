#pragma once
// The physical floors of a durable record write: one pwrite of the same byte count into a
// preallocated file, then fdatasync; and the same bytes into a fresh pending file published the way
// a record is (fdatasync, rename, folder fsync).
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

    // The floor the durable-write order allows: the same bytes written into a fresh pending file,
    // fdatasync, close, a no-replace rename onto a new name and an fsync of the folder. The file is
    // removed afterwards, outside the time.
    double RunPublished()
    {
        const FString Folder = FPaths::GetPath(Path);
        const FString Pending = Path + ".pending_floor", Final = Folder + "/floor_published.json";
        const double Start = NowSeconds(CLOCK_MONOTONIC);
        const int File = ::open(Pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool bOk = File >= 0;
        for (size_t Done = 0; bOk && Done < Bytes.size();)
        {
            const ssize_t N = ::write(File, Bytes.data() + Done, Bytes.size() - Done);
            bOk = N > 0;
            Done += bOk ? size_t(N) : 0;
        }
        bOk = bOk && ::fdatasync(File) == 0;
        bOk = File >= 0 && ::close(File) == 0 && bOk;
        bOk = bOk && ::renameat2(AT_FDCWD, Pending.c_str(), AT_FDCWD, Final.c_str(), RENAME_NOREPLACE) == 0;
        const int Dir = bOk ? ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        bOk = Dir >= 0 && ::fsync(Dir) == 0 && bOk;
        if (Dir >= 0)
            ::close(Dir);
        const double Seconds = NowSeconds(CLOCK_MONOTONIC) - Start;
        ::unlink(Pending.c_str());
        ::unlink(Final.c_str());
        return bOk ? Seconds : -1;
    }

private:
    FString Path;
    FString Bytes;
    int Fd = -1;
};

// The two floors of one record size, measured in each iteration beside the write they bound.
struct FFloorSums
{
    double Bare = 0, Published = 0;
    // False when either floor write failed.
    bool Add(FFloorFile& Floor)
    {
        // The bare floor last, as it always ran, just before the write it bounds.
        const double P = Floor.RunPublished(), B = Floor.Run();
        Bare += B;
        Published += P;
        return B >= 0 && P >= 0;
    }
    // floor_us and publish_floor_us (means), and Name_ratio / Name_publish_ratio of Sum against them.
    void Report(benchmark::State& State, const char* Name, double Sum) const
    {
        const double N = double(std::max<int64>(1, int64(State.iterations())));
        State.counters["floor_us"] = Bare / N * 1e6;
        State.counters["publish_floor_us"] = Published / N * 1e6;
        State.counters[FString(Name) + "ratio"] = Bare > 0 ? Sum / Bare : 0;
        State.counters[FString(Name) + "publish_ratio"] = Published > 0 ? Sum / Published : 0;
    }
};

// Times Request, which must add one commit, against the store's bare Commit of the record as it
// stood before and the two floors of that record's size (FFloorSums); Prepare and Restore run untimed
// before and after each iteration (Restore may commit too). Reports the means in microseconds and
// the request's ratios to both floors.
template <typename TStore>
void TimeRequestAgainstCommit(benchmark::State& State, TStore& Store, size_t Bytes, const std::function<void()>& Prepare,
                              const std::function<bool()>& Request, const std::function<bool()>& Restore)
{
    FFloorFile Floor(Store.WorldDir + "/Journal", Bytes);
    double RequestSum = 0, CommitSum = 0;
    FFloorSums Floors;
    for (auto _ : State)
    {
        State.PauseTiming();
        Store.WaitForPreparedFiles();
        if (Prepare)
            Prepare();
        const bool bFloors = Floors.Add(Floor);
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
        if (!bRequest || !bBare || !bRestored || !bFloors)
        {
            State.SkipWithError(Store.LastError.empty() ? "the request did not commit" : Store.LastError.c_str());
            break;
        }
        RequestSum += T1 - T0;
        CommitSum += T3 - T2;
    }
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    State.counters["bytes"] = double(Bytes);
    State.counters["request_us"] = RequestSum / N * 1e6;
    State.counters["bare_commit_us"] = CommitSum / N * 1e6;
    Floors.Report(State, "request_", RequestSum);
    State.counters["request_over_commit"] = CommitSum > 0 ? RequestSum / CommitSum : 0;
}
