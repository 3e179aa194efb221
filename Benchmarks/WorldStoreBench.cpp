// Durable record writes against the physical floor: one pwrite of the same byte count into a
// preallocated file in the same Journal folder, then fdatasync. Each iteration times both, so the
// ratio compares like with like on whatever the disk is doing at that moment.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "KRVWorldFiles.h"

using namespace KRVWorldFiles;

namespace
{
enum class EPoolMode : int64
{
    WarmDirect,
    WarmBuffered,
    Empty,
};

double NowSeconds(clockid_t Clock)
{
    timespec T;
    ::clock_gettime(Clock, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

FString MakePayload(size_t Size)
{
    FString Out = "{\"text\":\"";
    while (Out.size() + 2 < Size)
        Out += "0123456789abcdef \xC3\xA9 \\\"x\\\" ";
    return Out + "\"}";
}

struct FBenchWorld
{
    FString Dir;
    FBenchWorld()
    {
        Dir = FPaths::ProjectSavedDir() + "Benchmarks/WorldStore_" + FGuid::NewGuid().ToString();
        FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir + "/Journal");
        FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir + "/Snapshots");
    }
    ~FBenchWorld() { IFileManager::Get().DeleteDirectory(Dir, false, true); }
};

bool RefuseTmpfs(benchmark::State& State, const FString& Dir)
{
    struct statfs Fs;
    if (::statfs(Dir.c_str(), &Fs) == 0 && Fs.f_type == TMPFS_MAGIC)
    {
        State.SkipWithError("the world folder is on tmpfs: no disk to measure");
        return true;
    }
    return false;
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

void BM_RecordWrite(benchmark::State& State)
{
    const size_t Size = size_t(State.range(0));
    const EPoolMode Mode = EPoolMode(State.range(1));
    FBenchWorld World;
    if (RefuseTmpfs(State, World.Dir))
        return;
    FFaultInjectingPlatformFile Faults;
    if (Mode == EPoolMode::WarmBuffered)
        Faults.AddFault({EPlatformFileOp::Statx, "*", 1, -1, EOPNOTSUPP});
    if (Mode == EPoolMode::Empty)
        Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
    std::unique_ptr<FScopedPlatformFile> Scope;
    if (Mode != EPoolMode::WarmDirect)
        Scope = std::make_unique<FScopedPlatformFile>(Faults);
    const FString Payload = MakePayload(Size);
    const FString Journal = World.Dir + "/Journal";
    FFloorFile Floor(Journal, MakeEnvelopeText(Payload, Sha256HexOfString(Payload), UtcEpochMilliseconds()).size());
    if (!Floor.IsValid())
    {
        State.SkipWithError("cannot create the floor file");
        return;
    }
    std::unique_ptr<FKRVRecordPreparer> Preparer = std::make_unique<FKRVRecordPreparer>(World.Dir);
    double WallSum = 0, CpuSum = 0, FloorSum = 0;
    int64 Lsn = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        // Refills run between writes, not under the clock.
        Preparer->WaitForFills();
        Faults.ClearCalls();
        const double FloorSeconds = Floor.Run();
        const FString Target = Journal + "/" + MakeRecordFileName(++Lsn, FGuid::NewGuid());
        State.ResumeTiming();
        const double Wall0 = NowSeconds(CLOCK_MONOTONIC), Cpu0 = NowSeconds(CLOCK_THREAD_CPUTIME_ID);
        FString Error;
        const bool bOk = WriteRecordPayload(Preparer, World.Dir, Target, Payload, Error);
        const double Cpu = NowSeconds(CLOCK_THREAD_CPUTIME_ID) - Cpu0, Wall = NowSeconds(CLOCK_MONOTONIC) - Wall0;
        State.PauseTiming();
        if (!bOk || FloorSeconds < 0)
        {
            State.SkipWithError(bOk ? "floor write failed" : Error.c_str());
            break;
        }
        WallSum += Wall;
        CpuSum += Cpu;
        FloorSum += FloorSeconds;
        ::unlink(Target.c_str());
        State.ResumeTiming();
    }
    Preparer.reset();
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    const double IoSum = std::max(0.0, WallSum - CpuSum);
    State.counters["wall_us"] = WallSum / N * 1e6;
    State.counters["cpu_us"] = CpuSum / N * 1e6;
    State.counters["io_us"] = IoSum / N * 1e6;
    State.counters["floor_us"] = FloorSum / N * 1e6;
    State.counters["ratio"] = FloorSum > 0 ? WallSum / FloorSum : 0;
    State.counters["io_ratio"] = FloorSum > 0 ? IoSum / FloorSum : 0;
    State.SetLabel(Mode == EPoolMode::WarmDirect ? "warm O_DIRECT pool" : Mode == EPoolMode::WarmBuffered ? "warm buffered pool" : "empty pool");
}

void RecordWriteArgs(benchmark::internal::Benchmark* B)
{
    for (const int64 Size : {int64(10 * 1024), int64(400 * 1024), int64(3 * 1048576 / 2)})
        for (const EPoolMode Mode : {EPoolMode::WarmDirect, EPoolMode::WarmBuffered, EPoolMode::Empty})
            B->Args({Size, int64(Mode)});
}
BENCHMARK(BM_RecordWrite)->Apply(RecordWriteArgs)->Unit(benchmark::kMicrosecond)->Iterations(40);
} // namespace
