// World store commits against the physical floor: one pwrite of the same byte count into a
// preallocated file in the same Journal folder, then fdatasync. Each iteration times both, so the
// ratio compares like with like on whatever the disk is doing at that moment. Also the
// publication of a snapshot and an Open that replays 300 journal files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "KRVBenchCommitPasses.h"
#include "KRVBenchFloor.h"
#include "JsonObjectConverter.h"
#include "JsonSerializer.h"
#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"

using namespace KRVWorldFiles;

namespace
{
enum class EPoolMode : int64
{
    WarmDirect,
    WarmBuffered,
    Empty,
};

struct FBenchWorld
{
    FString Dir;
    FBenchWorld()
    {
        Dir = FPaths::ProjectSavedDir() + "Benchmarks/WorldStore_" + FGuid::NewGuid().ToString() + "/Bench";
        FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir);
    }
    ~FBenchWorld() { IFileManager::Get().DeleteDirectory(FPaths::GetPath(Dir), false, true); }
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

// A valid world whose record text is about Bytes long: players carrying fibre, one unit a stack.
FKRVWorldRecord GrowRecord(FKRVWorldRecord World, size_t Bytes)
{
    auto WithPlayers = [&World](int32 Players, int32 Stacks) {
        FKRVWorldRecord Out = World;
        for (int32 P = 0; P < Players; ++P)
        {
            FKRVPlayerRecord Player;
            // One unit a stack: AddItems would merge them.
            for (int32 I = 0; I < Stacks; ++I)
                Player.Inventory.push_back(FKRVStack{FGuid::NewGuid(), FName("I_FIBER"), 1, 0.f, 0.0, 0.0});
            Out.Players.Add(Sha256HexOfString(Printf("bench player %d", P)), std::move(Player));
        }
        return Out;
    };
    const int64 Base = int64(WorldRecordToJson(World).size());
    const int64 OnePlayer = int64(WorldRecordToJson(WithPlayers(1, 1)).size()) - Base;
    const int64 OneStack = std::max<int64>(1, int64(WorldRecordToJson(WithPlayers(1, 2)).size()) - Base - OnePlayer);
    const int64 Extra = int64(Bytes) - Base;
    if (Extra < OnePlayer)
        return World;
    if (Extra < 64 * OnePlayer)
        return WithPlayers(int32(Extra / OnePlayer), 1);
    return WithPlayers(64, int32(std::clamp<int64>((Extra / 64 - OnePlayer) / OneStack + 1, 1, 390)));
}

struct FOpenedStore
{
    std::unique_ptr<FKRVWorldStore> Store = std::make_unique<FKRVWorldStore>();
    FKRVWorldRecord Candidate;
    bool Open(benchmark::State& State, const FString& Dir, size_t Bytes)
    {
        if (!Store->Open(Dir, "Bench"))
        {
            State.SkipWithError(Store->LastError.c_str());
            return false;
        }
        Candidate = GrowRecord(Store->Record, Bytes);
        return true;
    }
    // Opened off tmpfs with the grown candidate committed once.
    bool OpenCommitted(benchmark::State& State, const FString& Dir, size_t Bytes)
    {
        return !RefuseTmpfs(State, FPaths::GetPath(Dir)) && Open(State, Dir, Bytes) && Store->Commit(Candidate);
    }
};

void ReportRatio(benchmark::State& State, double WallSum, double CpuSum, double FloorSum, size_t Bytes, const FFloorSums* Floors = nullptr)
{
    if (Floors)
        FloorSum = Floors->Bare;
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    const double IoSum = std::max(0.0, WallSum - CpuSum);
    State.counters["bytes"] = double(Bytes);
    State.counters["wall_us"] = WallSum / N * 1e6;
    State.counters["cpu_us"] = CpuSum / N * 1e6;
    State.counters["io_us"] = IoSum / N * 1e6;
    State.counters["floor_us"] = FloorSum / N * 1e6;
    State.counters["ratio"] = FloorSum > 0 ? WallSum / FloorSum : 0;
    State.counters["io_ratio"] = FloorSum > 0 ? IoSum / FloorSum : 0;
    if (Floors)
        Floors->Report(State, "", WallSum);
}

void BM_Commit(benchmark::State& State)
{
    const size_t Size = size_t(State.range(0));
    const EPoolMode Mode = EPoolMode(State.range(1));
    FBenchWorld World;
    if (RefuseTmpfs(State, FPaths::GetPath(World.Dir)))
        return;
    FFaultInjectingPlatformFile Faults;
    if (Mode == EPoolMode::WarmBuffered)
        Faults.AddFault({EPlatformFileOp::Statx, "*", 1, -1, EOPNOTSUPP});
    if (Mode == EPoolMode::Empty)
        Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
    std::unique_ptr<FScopedPlatformFile> Scope;
    if (Mode != EPoolMode::WarmDirect)
        Scope = std::make_unique<FScopedPlatformFile>(Faults);
    FOpenedStore S;
    if (!S.Open(State, World.Dir, Size))
        return;
    const FString Payload = WorldRecordToJson(S.Candidate);
    const size_t Bytes = MakeEnvelopeText(Payload, Sha256HexOfString(Payload), UtcEpochMilliseconds()).size();
    FFloorFile Floor(World.Dir + "/Journal", Bytes);
    if (!Floor.IsValid())
    {
        State.SkipWithError("cannot create the floor file");
        return;
    }
    double WallSum = 0, CpuSum = 0;
    FFloorSums Floors;
    for (auto _ : State)
    {
        State.PauseTiming();
        // Refills run between commits, not under the clock.
        S.Store->WaitForPreparedFiles();
        Faults.ClearCalls();
        const bool bFloors = Floors.Add(Floor);
        FKRVWorldRecord Candidate = S.Candidate;
        Candidate.SimulationSeconds = double(S.Store->Record.LastCommittedLsn);
        State.ResumeTiming();
        const double Wall0 = NowSeconds(CLOCK_MONOTONIC), Cpu0 = NowSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool bOk = S.Store->Commit(std::move(Candidate));
        const double Cpu = NowSeconds(CLOCK_THREAD_CPUTIME_ID) - Cpu0, Wall = NowSeconds(CLOCK_MONOTONIC) - Wall0;
        if (!bOk || !bFloors)
        {
            State.SkipWithError(bOk ? "floor write failed" : S.Store->LastError.c_str());
            break;
        }
        WallSum += Wall;
        CpuSum += Cpu;
    }
    S.Store.reset();
    ReportRatio(State, WallSum, CpuSum, 0, Bytes, &Floors);
    State.SetLabel(Mode == EPoolMode::WarmDirect ? "warm O_DIRECT pool" : Mode == EPoolMode::WarmBuffered ? "warm buffered pool" : "empty pool");
}

void CommitArgs(benchmark::internal::Benchmark* B)
{
    for (const int64 Size : {int64(10 * 1024), int64(400 * 1024), int64(3 * 1048576 / 2)})
        for (const EPoolMode Mode : {EPoolMode::WarmDirect, EPoolMode::WarmBuffered, EPoolMode::Empty})
            B->Args({Size, int64(Mode)});
    // The largest record validation accepts.
    B->Args({int64(3700000), int64(EPoolMode::WarmDirect)});
}
BENCHMARK(BM_Commit)->Apply(CommitArgs)->Unit(benchmark::kMicrosecond)->Iterations(40);

// The passes of one commit, each alone on this thread (microseconds; see FCommitPassTimes), then
// the whole Commit ("commit_us"), in which validation and the record text overlap, the digest and
// the escaping overlap and the escaping is parted.
void BM_CommitPasses(benchmark::State& State)
{
    FBenchWorld World;
    if (RefuseTmpfs(State, FPaths::GetPath(World.Dir)))
        return;
    FOpenedStore S;
    if (!S.Open(State, World.Dir, size_t(State.range(0))))
        return;
    FCommitPassTimes Passes;
    double CommitSum = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        S.Store->WaitForPreparedFiles();
        FKRVWorldRecord Candidate = S.Candidate;
        Candidate.SimulationSeconds = double(S.Store->Record.LastCommittedLsn);
        State.ResumeTiming();
        FString Error;
        const bool bPassed = Passes.Time(*S.Store, Candidate, Error);
        State.PauseTiming();
        S.Store->WaitForPreparedFiles();
        State.ResumeTiming();
        const double T0 = NowSeconds(CLOCK_MONOTONIC);
        const bool bOk = S.Store->Commit(std::move(Candidate));
        CommitSum += NowSeconds(CLOCK_MONOTONIC) - T0;
        if (!bPassed || !bOk)
        {
            State.SkipWithError(bPassed ? S.Store->LastError.c_str() : Error.c_str());
            break;
        }
    }
    Passes.Report(State);
    State.counters["commit_us"] = CommitSum / double(std::max<int64>(1, int64(State.iterations()))) * 1e6;
}
BENCHMARK(BM_CommitPasses)->Arg(10 * 1024)->Arg(3 * 1048576 / 2)->Arg(3700000)->Unit(benchmark::kMillisecond)->Iterations(20);

// A publication writes the record and then reads back every snapshot (up to four).
void BM_PublishSnapshot(benchmark::State& State)
{
    FBenchWorld World;
    FOpenedStore S;
    if (!S.OpenCommitted(State, World.Dir, size_t(State.range(0))))
        return;
    const size_t Bytes = WorldRecordToJson(S.Store->Record).size();
    FFloorFile Floor(World.Dir + "/Snapshots", Bytes);
    double WallSum = 0, CpuSum = 0, FloorSum = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        S.Store->WaitForPreparedFiles();
        const double FloorSeconds = Floor.Run();
        State.ResumeTiming();
        const double Wall0 = NowSeconds(CLOCK_MONOTONIC), Cpu0 = NowSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool bOk = S.Store->PublishSnapshot();
        CpuSum += NowSeconds(CLOCK_THREAD_CPUTIME_ID) - Cpu0;
        WallSum += NowSeconds(CLOCK_MONOTONIC) - Wall0;
        FloorSum += FloorSeconds;
        if (!bOk)
        {
            State.SkipWithError(S.Store->LastError.c_str());
            break;
        }
    }
    ReportRatio(State, WallSum, CpuSum, FloorSum, Bytes);
}
BENCHMARK(BM_PublishSnapshot)->Arg(10 * 1024)->Arg(400 * 1024)->Arg(3700000)->Unit(benchmark::kMillisecond)->Iterations(10);

// A publication that prunes a journal: before each iteration, untimed, range(1) commits of the
// record (a host at the bound commits every second and publishes every 300 s) and two
// publications, so the three kept snapshots all stand at the live sequence and the timed one
// deletes every journal file and the oldest snapshot. Timed: the game thread's PublishSnapshot
// (wall and CPU). Then, untimed, ten commits one after another (their mean and longest wall:
// what deletions running beside them cost) and when the deletions end ("pruned_ms", from the
// publication's start).
void BM_PublishSnapshotPruning(benchmark::State& State)
{
    FBenchWorld World;
    FOpenedStore S;
    if (!S.OpenCommitted(State, World.Dir, size_t(State.range(0))))
        return;
    const int32 Commits = int32(State.range(1));
    const auto RecordFiles = [&World] {
        return ListRecordFileNames(World.Dir + "/Journal", false).size() + ListRecordFileNames(World.Dir + "/Snapshots", false).size();
    };
    const auto CommitOne = [&S] {
        FKRVWorldRecord Candidate = S.Candidate;
        Candidate.SimulationSeconds = double(S.Store->Record.LastCommittedLsn);
        return S.Store->Commit(std::move(Candidate));
    };
    constexpr int32 CommitsAfter = 10;
    double WallSum = 0, CpuSum = 0, CommitSum = 0, CommitMax = 0, PrunedSum = 0, DeletedSum = 0;
    for (auto _ : State)
    {
        State.PauseTiming();
        bool bReady = true;
        for (int32 I = 0; I < Commits && bReady; ++I)
            bReady = CommitOne();
        bReady = bReady && S.Store->PublishSnapshot() && S.Store->PublishSnapshot();
        S.Store->WaitForPreparedFiles();
        const size_t Before = RecordFiles();
        State.ResumeTiming();
        const double Wall0 = NowSeconds(CLOCK_MONOTONIC), Cpu0 = NowSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool bOk = bReady && S.Store->PublishSnapshot();
        const double Cpu = NowSeconds(CLOCK_THREAD_CPUTIME_ID) - Cpu0, Wall = NowSeconds(CLOCK_MONOTONIC) - Wall0;
        State.PauseTiming();
        bool bCommitted = bOk;
        for (int32 I = 0; I < CommitsAfter && bCommitted; ++I)
        {
            const double Commit0 = NowSeconds(CLOCK_MONOTONIC);
            bCommitted = CommitOne();
            const double CommitWall = NowSeconds(CLOCK_MONOTONIC) - Commit0;
            CommitSum += CommitWall;
            CommitMax = std::max(CommitMax, CommitWall);
        }
        S.Store->WaitForPreparedFiles();
        const double Pruned = NowSeconds(CLOCK_MONOTONIC) - Wall0;
        // The new snapshot and the commits after it came in.
        const double Deleted = double(Before + 1 + CommitsAfter) - double(RecordFiles());
        State.ResumeTiming();
        if (!bOk || !bCommitted)
        {
            State.SkipWithError(S.Store->LastError.c_str());
            break;
        }
        WallSum += Wall;
        CpuSum += Cpu;
        PrunedSum += Pruned;
        DeletedSum += Deleted;
    }
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    State.counters["bytes"] = double(WorldRecordToJson(S.Store->Record).size());
    State.counters["wall_us"] = WallSum / N * 1e6;
    State.counters["cpu_us"] = CpuSum / N * 1e6;
    State.counters["commit_after_us"] = CommitSum / (N * CommitsAfter) * 1e6;
    State.counters["commit_after_max_us"] = CommitMax * 1e6;
    State.counters["pruned_ms"] = PrunedSum / N * 1e3;
    State.counters["files_deleted"] = DeletedSum / N;
}
BENCHMARK(BM_PublishSnapshotPruning)->Args({3700000, 300})->Unit(benchmark::kMillisecond)->Iterations(3);

// Open with a snapshot at 1 and 300 journal files after it: every one is read and validated.
void BM_OpenReplaying300(benchmark::State& State)
{
    FBenchWorld World;
    if (RefuseTmpfs(State, FPaths::GetPath(World.Dir)))
        return;
    {
        FOpenedStore S;
        if (!S.Open(State, World.Dir, size_t(State.range(0))))
            return;
        for (int32 I = 0; I < 300; ++I)
            if (!S.Store->Commit(S.Candidate))
            {
                State.SkipWithError(S.Store->LastError.c_str());
                return;
            }
    }
    for (auto _ : State)
    {
        FKRVWorldStore Store;
        if (!Store.Open(World.Dir, "Bench") || Store.Record.LastCommittedLsn != 301)
        {
            State.SkipWithError(Store.LastError.c_str());
            break;
        }
    }
    State.counters["journal_files"] = 300;
}
BENCHMARK(BM_OpenReplaying300)->Arg(10 * 1024)->Unit(benchmark::kMillisecond)->Iterations(5);
// At the largest record: 300 files of 3.7 MB (about 1.1 GB, built once), one Open.
BENCHMARK(BM_OpenReplaying300)->Arg(3700000)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

namespace
{
// The stages of replaying one journal file of an Open, each alone on this thread (microseconds):
// the file's text, the envelope, the payload digest, the payload's parse, the strict shape, the
// conversion, validation, freeing the parsed document, and what a replay may add: re-encoding for
// a duplicate's digest, a copy of the record and freeing one. ReadRecordText is the whole check.
void BM_OpenReplayStages(benchmark::State& State)
{
    FBenchWorld World;
    FOpenedStore S;
    if (!S.OpenCommitted(State, World.Dir, size_t(State.range(0))))
        return;
    const FString Path = World.Dir + "/Journal/" + MakeRecordFileName(S.Store->Record.LastCommittedLsn, S.Store->Record.LastOperationId);
    const char* Names[] = {"load_us", "envelope_us", "digest_us", "parse_us", "shape_us", "convert_us", "validate_us", "free_doc_us",
                           "reencode_us", "copy_us", "free_record_us", "check_us"};
    constexpr int32 Stages = int32(sizeof(Names) / sizeof(Names[0]));
    double Sums[Stages] = {};
    for (auto _ : State)
    {
        double T = NowSeconds(CLOCK_MONOTONIC);
        const auto Lap = [&T](double& Sum) {
            const double Now = NowSeconds(CLOCK_MONOTONIC);
            Sum += Now - T;
            T = Now;
        };
        const FString Text = LoadRecordText(Path);
        Lap(Sums[0]);
        TSharedPtr<FJsonObject> Envelope;
        FString Payload;
        const bool bEnvelope = FJsonSerializer::Deserialize(Text, Envelope) && Envelope->TryGetStringField("payload", Payload);
        Lap(Sums[1]);
        const FString Digest = Sha256HexOfString(Payload);
        Lap(Sums[2]);
        TSharedPtr<FJsonObject> Document;
        const bool bParsed = FJsonSerializer::Deserialize(Payload, Document);
        Lap(Sums[3]);
        FString Error;
        const bool bShape = bParsed && ValidateSaveShape(Document, Error);
        Lap(Sums[4]);
        auto Entry = std::make_unique<FKRVWorldRecord>();
        const bool bConverted = bShape && FJsonObjectConverter::JsonObjectToUStruct(Document, Entry.get(), true);
        Lap(Sums[5]);
        const bool bValid = bConverted && FKRVWorldRecord::Validate(*Entry, S.Store->Record.WorldSlot, HashItemDefinitions(), Error);
        Lap(Sums[6]);
        Document.reset();
        Envelope.reset();
        Lap(Sums[7]);
        const FString Again = Sha256HexOfString(WorldRecordToJson(*Entry));
        Lap(Sums[8]);
        auto Copy = std::make_unique<FKRVWorldRecord>(*Entry);
        Lap(Sums[9]);
        Copy.reset();
        Lap(Sums[10]);
        FKRVWorldRecord Checked;
        const bool bChecked = S.Store->ReadRecordText(Text, Checked, Error);
        Lap(Sums[11]);
        if (!bEnvelope || !bValid || !bChecked || Digest.empty() || Again != Digest)
        {
            State.SkipWithError(Error.empty() ? "the journal file does not read back" : Error.c_str());
            break;
        }
    }
    const double N = double(std::max<int64>(1, int64(State.iterations())));
    for (int32 I = 0; I < Stages; ++I)
        State.counters[Names[I]] = Sums[I] / N * 1e6;
}
BENCHMARK(BM_OpenReplayStages)->Arg(10 * 1024)->Arg(3700000)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
