/*
 * Follows a record from payload text to a flushed, named file in a world's Journal or Snapshots
 * folder, and back again. The tests climb in layers: names and envelope text, the world lock, the
 * durable write and move, the preparer that keeps files open in advance, then the whole-record
 * writers and the reader. Expected bytes come from a separate plain escaper, so the writers are
 * not checked against themselves alone. A fault-injecting platform file records or fails single
 * calls; whether a fault is added before or after the preparer fills its pools decides which path
 * a write takes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>

#include "Async.h"

#include "ChildProcess.h"
#include "Persistence/KRVWorldFiles.h"

using namespace KRVWorldFiles;

namespace
{
constexpr long Ext4Magic = 0xEF53;

// Every call gives a new world folder, so tests share no files or locks and leftovers of an
// earlier run are not seen. Failures here are EXPECTs, since a function that returns a value
// cannot use ASSERT_.
FString FreshWorld()
{
    const FString Dir = FPaths::ProjectSavedDir() + "Files_" + FGuid::NewGuid().ToString();
    EXPECT_TRUE(FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir + "/Journal"));
    EXPECT_TRUE(FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir + "/Snapshots"));
    return Dir;
}

FString ReadText(const FString& Path)
{
    TArray<uint8> Bytes;
    EXPECT_TRUE(FPlatformFileManager::GetDefault().LoadFile(Path, Bytes)) << Path;
    return FString(Bytes.begin(), Bytes.end());
}

bool IsExt4(const FString& Path)
{
    struct statfs Fs;
    // If statfs fails, Fs is not read and the answer is false, so the direct-I/O test then makes
    // no demand of the disk.
    return ::statfs(Path.c_str(), &Fs) == 0 && Fs.f_type == Ext4Magic;
}

// A payload of about Size bytes that needs escaping here and there.
FString MakePayload(size_t Size)
{
    // Each piece adds 18 bytes, so the result is at least Size and at most 17 bytes over: 5000
    // gives 9 + 278 * 18 + 2 = 5015. The inner quotes are not escaped, so this is not valid JSON;
    // the writers need only valid UTF-8.
    FString Out = "{\"text\":\"";
    while (Out.size() + 2 < Size)
        Out += "line \"quoted\" \xC3\xA9\\\n";
    return Out + "\"}";
}

// The payload back out of an envelope written by MakeEnvelopeText (enough of JSON for our own escapes).
bool SplitEnvelope(const FString& Text, FString& Payload, FString& Digest)
{
    const FStringView Head = "{\"payload\":\"";
    if (!Text.starts_with(Head))
        return false;
    Payload.clear();
    size_t I = Head.size();
    // Stops at the first quote that is not escaped; an escaped one is consumed together with its
    // backslash below.
    for (; I < Text.size() && Text[I] != '"'; ++I)
    {
        if (Text[I] != '\\')
        {
            Payload += Text[I];
            continue;
        }
        if (++I >= Text.size())
            return false;
        switch (const char E = Text[I])
        {
        case 'n': Payload += '\n'; break;
        case 'r': Payload += '\r'; break;
        case 't': Payload += '\t'; break;
        case 'b': Payload += '\b'; break;
        case 'f': Payload += '\f'; break;
        case 'u':
            Payload += static_cast<char>(std::stoi(Text.substr(I + 1, 4), nullptr, 16));
            I += 4;
            break;
        default: Payload += E;
        }
    }
    // Starts with the quote that closes the payload. The digest must be upper case, and spaces
    // after the brace are allowed because an unbuffered write is padded with them.
    static const std::regex Tail(R"re(^","sha256":"([0-9A-F]{64})","utcEpochMs":[0-9]+(\.[0-9]+)?\} *$)re");
    std::smatch M;
    // An unterminated payload leaves Rest empty, which cannot match. Rest is a named local because
    // M points into it until Digest is copied.
    const FString Rest = I < Text.size() ? Text.substr(I) : FString();
    if (!std::regex_match(Rest, M, Tail))
        return false;
    Digest = M[1];
    return true;
}

int32 CountPrepared(const FString& Folder) { return int32(ListPreparedFiles(Folder).size()); }
} // namespace

TEST(WorldFiles, RecordSequenceFromNames)
{
    const FString Hex = "0123456789ABCDEF0123456789ABCDEF";
    struct FCase
    {
        FString Name;
        int64 Expected;
    };
    // The sequence is the text before the first underscore of the file name, and it must be
    // exactly 20 characters, not 20 digits: a sign in front or one decimal point is accepted, so
    // 18 digits and .2 give 4. Letters, two points or a sign in the middle give -1, and a number
    // too large is held at INT64_MAX. What follows the underscore need not be a real id.
    const FCase Cases[] = {
        {"000000000000000000042_" + Hex + ".json", -1}, // 21 digits
        {"00000000000000000042_" + Hex + ".json", 42},
        {"/w/Journal/00000000000000000042_x.json", 42},
        {"0000000000000000042_" + Hex + ".json", -1}, // 19 digits
        {"+0000000000000000042_" + Hex + ".json", 42},
        {"000000000000000004.2_" + Hex + ".json", 4},
        {"0000000000000000004.2_" + Hex + ".json", -1}, // 21 characters
        {"-0000000000000000005_x.json", -5},
        {"0000000000000000000A_x.json", -1},
        {"00000000000000000.0._x.json", -1},
        {"0000000000+000000001_x.json", -1},
        {"00000000000000000042" + Hex + ".json", -1}, // no underscore
        {"99999999999999999999_x.json", INT64_MAX},
        {"", -1},
    };
    for (const FCase& C : Cases)
        EXPECT_EQ(ParseRecordSequence(C.Name), C.Expected) << C.Name;
}

TEST(WorldFiles, RecordNamesSortBySequence)
{
    const FGuid Id(0x0A0B0C0D, 1, 2, 0xFFFFFFFF);
    EXPECT_EQ(MakeRecordFileName(7, Id), "00000000000000000007_0A0B0C0D0000000100000002FFFFFFFF.json");
    const std::regex Shape("^[0-9]{20}_[0-9A-F]{32}\\.json$");
    for (const int64 Lsn : {int64(1), int64(42), int64(9007199254740000)})
    {
        const FString Name = MakeRecordFileName(Lsn, FGuid::NewGuid());
        EXPECT_TRUE(std::regex_match(Name, Shape)) << Name;
        EXPECT_EQ(ParseRecordSequence(Name), Lsn);
    }
    // Without the zero padding, 10 would sort before 9 as text and name order would not be
    // sequence order.
    EXPECT_LT(MakeRecordFileName(9, Id), MakeRecordFileName(10, Id));
}

TEST(WorldFiles, EnvelopeIsCondensedAndEscaped)
{
    const FString Payload = "{\"a\":\"q\\\"\n\t\x01\xC3\xA9\"}";
    const FString Text = MakeEnvelopeText(Payload, "AB", 1700000000123.5);
    EXPECT_EQ(Text, "{\"payload\":\"{\\\"a\\\":\\\"q\\\\\\\"\\n\\t\\u0001\xC3\xA9\\\"}\",\"sha256\":\"AB\","
                    "\"utcEpochMs\":1700000000123.5}");
    const double Now = UtcEpochMilliseconds();
    // Wide bounds that still catch a value in seconds or microseconds, off by a factor of 1000
    // either way.
    EXPECT_GT(Now, 1.7e12);
    EXPECT_LT(Now, 4.1e12);
}

TEST(WorldFiles, ListingsAreFilesOnlyAndIgnoreCase)
{
    const FString Dir = FreshWorld() + "/Journal";
    for (const char* Name : {"b.json", "A.JSON", "c.Json", "a.json.pending_1", "RECORD.JSON.PENDING_PREPARED_X", "record.json.pending_prepared_y", "d.txt"})
        ASSERT_TRUE(FFileHelper::SaveStringToFile("x", Dir + "/" + Name));
    // Folders with matching names: 0.json would come first in the ascending list if the listing
    // did not leave folders out.
    ASSERT_TRUE(FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir + "/0.json"));
    ASSERT_TRUE(FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir + "/record.json.pending_prepared_dir"));
    EXPECT_EQ(ListRecordFileNames(Dir, false), (TArray<FString>{"A.JSON", "b.json", "c.Json"}));
    EXPECT_EQ(ListRecordFileNames(Dir, true), (TArray<FString>{"c.Json", "b.json", "A.JSON"}));
    EXPECT_EQ(ListPreparedFiles(Dir), (TArray<FString>{Dir + "/RECORD.JSON.PENDING_PREPARED_X", Dir + "/record.json.pending_prepared_y"}));
    EXPECT_TRUE(ListRecordFileNames(Dir + "/missing", false).empty());
}

TEST(WorldFiles, DirectIoSectorSizeFromStatx)
{
    struct FCase
    {
        FPlatformDirectIoAlignment In;
        uint32 Expected;
    };
    // The answer is the larger of the two alignments, as 4 and 4096 give 4096. It is 0 when the
    // first field is false, when both are 0, when one is not a power of two such as 3000, and
    // above 65536.
    const FCase Cases[] = {
        {{true, 512, 512}, 512},     {{true, 4, 4096}, 4096},    {{true, 8192, 512}, 8192},
        {{true, 65536, 1}, 65536},   {{true, 131072, 512}, 0},   {{true, 0, 0}, 0},
        {{true, 512, 3000}, 0},      {{false, 512, 512}, 0},
    };
    for (const FCase& C : Cases)
        EXPECT_EQ(DirectIoSectorSize(C.In), C.Expected) << C.In.MemoryAlign << "/" << C.In.OffsetAlign;
}

TEST(WorldFiles, LongPathOnlyMakesAbsolute)
{
    EXPECT_EQ(ToLongPath("/a/b/../c"), "/a/b/../c");
    const FString Relative = ToLongPath("x/y");
    EXPECT_EQ(Relative.front(), '/');
    EXPECT_TRUE(Relative.ends_with("/x/y"));
}

TEST(WorldFiles, LockIsExclusivePerOpenFileAndAcrossProcesses)
{
    const FString Lock = FreshWorld() + "/authority.lock";
    // A lock file that already exists with old text in it must not count as held; only the kernel
    // lock decides.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("stale", Lock));
    int First = OpenWorldLock(Lock);
    ASSERT_GE(First, 0);
    EXPECT_EQ(IFileManager::Get().FileSize(Lock), 0) << "emptied once held";
    // A lock owned by the process would let this second open through. The refusal shows that the
    // lock belongs to the open file, so two holders in one process exclude each other too.
    int Second = OpenWorldLock(Lock);
    EXPECT_EQ(Second, -1) << "a second holder in this process is refused";
    CloseWorldLock(First);
    EXPECT_EQ(First, -1);

    FChildProcess Child;
    ASSERT_TRUE(Child.Start(KRV_STORE_PROBE, {"-HoldLock=" + Lock}, FPaths::ProjectSavedDir() + FGuid::NewGuid().ToString() + ".out"));
    // The child must report the lock before it is tested, or the open below could win the race.
    ASSERT_TRUE(Child.WaitForOutput("LOCK_HELD", 30)) << Child.ReadOutput();
    EXPECT_EQ(OpenWorldLock(Lock), -1) << "held by the child";
    Child.Kill();
    Second = OpenWorldLock(Lock);
    EXPECT_GE(Second, 0) << "the kernel releases a killed holder's lock";
    CloseWorldLock(Second);
}

TEST(DurableWrite, RefusesEmptyInputAndWritesWholeBuffers)
{
    const FString Dir = FreshWorld();
    const uint8 Byte = 'x';
    // Null data and zero length are refused before the path is opened, so no empty file appears.
    EXPECT_FALSE(DurableWrite(Dir + "/a", nullptr, 1, nullptr));
    EXPECT_FALSE(DurableWrite(Dir + "/a", &Byte, 0, nullptr));
    EXPECT_FALSE(FPaths::FileExists(Dir + "/a"));
    // A prepared file that was never opened is refused; it is not treated like nullptr, which asks
    // for a plain write to the path.
    FKRVPreparedFile Invalid;
    EXPECT_FALSE(DurableWrite(Dir + "/a", &Byte, 1, &Invalid));
    const FString Big = MakePayload(3 * 1048576 / 2);
    ASSERT_TRUE(FFileHelper::SaveStringToFile("old content that is longer", Dir + "/b"));
    ASSERT_TRUE(DurableWrite(Dir + "/b", reinterpret_cast<const uint8*>(Big.data()), int32(Big.size()), nullptr));
    EXPECT_EQ(ReadText(Dir + "/b"), Big) << "truncated and written unpadded";
}

TEST(DurableWrite, MoveNeverReplacesAndFlushesTheFolder)
{
    const FString Dir = FreshWorld() + "/Journal";
    ASSERT_TRUE(FFileHelper::SaveStringToFile("new", Dir + "/p"));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("kept", Dir + "/t.json"));
    // The failed move must leave the source as well, since the next move takes the same p.
    EXPECT_FALSE(MoveRecordFile(Dir + "/p", Dir + "/t.json"));
    EXPECT_EQ(ReadText(Dir + "/t.json"), "kept");
    FFaultInjectingPlatformFile Faults;
    // Declared after Faults and so destroyed first, which takes the seam out of use while the
    // object behind it still exists. The tests below that pair a preparer with a seam declare the
    // preparer last, so its worker stops before either goes.
    FScopedPlatformFile Scope(Faults);
    ASSERT_TRUE(MoveRecordFile(Dir + "/p", Dir + "/u.json"));
    EXPECT_EQ(ReadText(Dir + "/u.json"), "new");
    const auto Calls = Faults.GetCalls();
    // Exactly two calls, in this order: a rename is sure to survive a power cut only once the
    // folder holding the name is flushed.
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Op, EPlatformFileOp::Rename);
    EXPECT_EQ(Calls[1].Op, EPlatformFileOp::SyncDirectory);
    EXPECT_EQ(Calls[1].Path, Dir);
    // Without renameat2 flags the link + unlink path gives the same results.
    Faults.AddFault({EPlatformFileOp::Rename, "*", 1, -1, EINVAL});
    // From here on every rename fails with EINVAL. A hard link also fails when its target exists,
    // so this path keeps the promise not to replace.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("linked", Dir + "/q"));
    EXPECT_FALSE(MoveRecordFile(Dir + "/q", Dir + "/u.json"));
    EXPECT_EQ(ReadText(Dir + "/u.json"), "new");
    ASSERT_TRUE(MoveRecordFile(Dir + "/q", Dir + "/v.json"));
    EXPECT_EQ(ReadText(Dir + "/v.json"), "linked");
    EXPECT_FALSE(FPaths::FileExists(Dir + "/q"));
}

TEST(RecordPreparer, FillsEachPoolToCapacityReusingEmptyLeftoversFirst)
{
    const FString World = FreshWorld();
    const FString Journal = World + "/Journal", Snapshots = World + "/Snapshots";
    // Two empty leftovers, one in mixed case, may be reused; the one holding a byte may not, and
    // stays as it is.
    const FString EmptyA = Journal + "/record.json.pending_prepared_LEFTA";
    const FString EmptyB = Journal + "/Record.Json.Pending_Prepared_LEFTB";
    const FString Partial = Journal + "/record.json.pending_prepared_abandoned_nonempty";
    ASSERT_TRUE(FFileHelper::SaveStringToFile("", EmptyA));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("", EmptyB));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("x", Partial));
    {
        FKRVRecordPreparer Preparer(World);
        Preparer.WaitForFills();
        EXPECT_EQ(Preparer.GetReadyCount(0), JournalPoolCapacity);
        EXPECT_EQ(Preparer.GetReadyCount(1), SnapshotPoolCapacity);
        // The extra one is Partial, which the listing counts but the pool does not.
        EXPECT_EQ(CountPrepared(Journal), JournalPoolCapacity + 1) << "the two leftovers were reused, not joined by new names";
        EXPECT_EQ(CountPrepared(Snapshots), SnapshotPoolCapacity);
        EXPECT_EQ(ReadText(Partial), "x");

        // Last in, first out: the leftovers went in first, so they come out last.
        TArray<FString> Taken;
        // Stops one short of half so that no refill starts: a pool of 8 would give 3 and keep 5.
        // Otherwise the worker could change the counts while they are checked.
        for (int32 I = 0; I < JournalPoolCapacity / 2 - 1; ++I)
        {
            FKRVPreparedFilePtr File = Preparer.TakePrepared(Journal);
            ASSERT_TRUE(File);
            EXPECT_EQ(FPaths::GetPath(File->Path), Journal);
            Taken.push_back(File->Path);
        }
        for (const FString& Path : Taken)
            EXPECT_TRUE(Path != EmptyA && Path != EmptyB) << Path;
        EXPECT_EQ(Preparer.GetReadyCount(0), JournalPoolCapacity / 2 + 1);
        EXPECT_EQ(Preparer.GetReadyCount(1), SnapshotPoolCapacity) << "a journal take never touches the snapshot pool";
        FKRVPreparedFilePtr Snapshot = Preparer.TakePrepared(Snapshots + "/");
        ASSERT_TRUE(Snapshot);
        EXPECT_EQ(FPaths::GetPath(Snapshot->Path), Snapshots);
        // Falling to half starts a refill back to capacity.
        Preparer.TakePrepared(Journal);
        Preparer.WaitForFills();
        EXPECT_EQ(Preparer.GetReadyCount(0), JournalPoolCapacity);
        EXPECT_EQ(Preparer.GetReadyCount(1), SnapshotPoolCapacity - 1) << "7 of 8 is above half: no refill";
    }
    // Files still ready stay on disk, empty, for the next preparer.
    for (const FString& Path : ListPreparedFiles(Journal))
    {
        // Only empty files can be picked up again, so a ready file must not keep any bytes when
        // its preparer goes.
        EXPECT_TRUE(Path == Partial || IFileManager::Get().FileSize(Path) == 0) << Path;
    }
    EXPECT_EQ(ReadText(Partial), "x");
}

// The fills run on the preparer's own thread, not on the shared pool: with every worker of the
// pool held busy, both pools still fill to capacity.
TEST(RecordPreparer, FillsWhileEveryPoolWorkerIsBusy)
{
    const FString World = FreshWorld();
    std::atomic<bool> bRelease = false, bGaveUp = false;
    std::atomic<int32> Busy = 0;
    // One holder per worker, so no worker is left over that could run a fill.
    const int32 Workers = KRVAsyncDetail::GetThreadPoolSize();
    TArray<TFuture<void>> Holders;
    for (int32 I = 0; I < Workers; ++I)
        Holders.push_back(Async(EAsyncExecution::ThreadPool, [&] {
            ++Busy;
            // Bounded, so a preparer that needs the pool shows as a failure rather than a hang.
            const double Until = FPlatformTime::Seconds() + 60.0;
            while (!bRelease.load() && FPlatformTime::Seconds() < Until)
                FPlatformProcess::Sleep(0.001);
            bGaveUp = bGaveUp.load() || !bRelease.load();
        }));
    for (const double Until = FPlatformTime::Seconds() + 30.0; Busy.load() < Workers && FPlatformTime::Seconds() < Until;)
        FPlatformProcess::Sleep(0.001);
    // The preparer may start only when each worker is known to be occupied; with one still free
    // the test would prove nothing.
    ASSERT_EQ(Busy.load(), Workers);
    {
        FKRVRecordPreparer Preparer(World);
        Preparer.WaitForFills();
        // Read before bRelease is set. A fill that needed a worker could finish only after a
        // holder gave up, which would leave this true.
        EXPECT_FALSE(bGaveUp.load()) << "the fills waited for a pool worker";
        EXPECT_EQ(Preparer.GetReadyCount(0), JournalPoolCapacity);
        EXPECT_EQ(Preparer.GetReadyCount(1), SnapshotPoolCapacity);
        bRelease = true;
        for (const TFuture<void>& Holder : Holders)
            Holder.Wait();
        // And a pool task queued while a refill runs is not held up by it.
        for (int32 I = 0; I <= JournalPoolCapacity / 2; ++I)
            Preparer.TakePrepared(World + "/Journal");
        // The loop above takes half the pool plus one, enough to start a refill. With a single
        // worker this empty task would wait behind a refill run on the pool.
        Async(EAsyncExecution::ThreadPool, [] {}).Wait();
        Preparer.WaitForFills();
        EXPECT_EQ(Preparer.GetReadyCount(0), JournalPoolCapacity);
    }
}

TEST(RecordPreparer, UsesDirectIoOnExt4AndFallsBackWhenStatxFails)
{
    const FString World = FreshWorld();
    const FString Payload = MakePayload(10000);
    {
        FKRVRecordPreparer Preparer(World);
        Preparer.WaitForFills();
        FKRVPreparedFilePtr File = Preparer.TakePrepared(World + "/Journal");
        ASSERT_TRUE(File);
        // Asks the kernel for the open flags, so bUnbuffered is checked against the real file and
        // not against itself.
        const int Flags = ::fcntl(File->Handle, F_GETFL);
        // Direct I/O is demanded only on ext4; on another file system either mode passes as long
        // as the flags agree.
        if (IsExt4(World))
        {
            EXPECT_TRUE(File->bUnbuffered);
            EXPECT_NE(Flags & O_DIRECT, 0) << "a silent fallback to buffered writes";
        }
        EXPECT_EQ(File->bUnbuffered, (Flags & O_DIRECT) != 0);
        if (File->bUnbuffered)
        {
            EXPECT_EQ(File->Alignment % DefaultAlignment, 0u);
        }
        struct stat St;
        ASSERT_EQ(::fstat(File->Handle, &St), 0);
        // Blocks are reserved but the size stays 0, which is how a later preparer tells an unused
        // file from an abandoned one.
        EXPECT_EQ(St.st_size, 0);
        const FString Path = File->Path;
        // Noted before DurableWrite, which uses up the file. With 1 the remainder test below holds
        // for a buffered file of whatever length.
        const uint32 Alignment = File->bUnbuffered ? File->Alignment : 1;
        ASSERT_TRUE(DurableWrite(Path, reinterpret_cast<const uint8*>(Payload.data()), int32(Payload.size()), File.get()));
        EXPECT_EQ(File->Handle, -1);
        const FString Text = ReadText(Path);
        EXPECT_EQ(Text.size() % Alignment, 0u);
        EXPECT_EQ(Text.substr(0, Payload.size()), Payload);
        EXPECT_EQ(Text.find_first_not_of(' ', Payload.size()), FString::npos) << "padded with spaces only";
        ASSERT_EQ(::stat(Path.c_str(), &St), 0);
        // st_blocks counts units of 512 bytes. The payload is 10001 bytes, which at an alignment
        // of 4096 pads to 12288, or 24 units, so the record itself stays well under the limit.
        EXPECT_LT(int64(St.st_blocks) * 512, 65536) << "the unused reservation was released";
    }
    const FString Buffered = FreshWorld();
    FFaultInjectingPlatformFile Faults;
    // Without statx the alignment is unknown, so the preparer must open plain buffered files. The
    // fault has to be in place before the preparer is made, as its fills start at once.
    Faults.AddFault({EPlatformFileOp::Statx, "*", 1, -1, EOPNOTSUPP});
    FScopedPlatformFile Scope(Faults);
    FKRVRecordPreparer Preparer(Buffered);
    Preparer.WaitForFills();
    FKRVPreparedFilePtr File = Preparer.TakePrepared(Buffered + "/Journal");
    ASSERT_TRUE(File);
    EXPECT_FALSE(File->bUnbuffered);
    EXPECT_EQ(::fcntl(File->Handle, F_GETFL) & O_DIRECT, 0);
    const FString Path = File->Path;
    ASSERT_TRUE(DurableWrite(Path, reinterpret_cast<const uint8*>(Payload.data()), int32(Payload.size()), File.get()));
    EXPECT_EQ(ReadText(Path), Payload) << "no padding on a buffered file";
}

TEST(RecordPreparer, DestructionDuringAFillJoinsTheWorker)
{
    const FString World = FreshWorld();
    FFaultInjectingPlatformFile Faults;
    FScopedPlatformFile Scope(Faults);
    {
        FKRVRecordPreparer Preparer(World);
        // Long enough for a first file and too short for a full pool, as the two checks on Made
        // confirm.
        FPlatformProcess::Sleep(0.03);
    }
    const int32 Made = CountPrepared(World + "/Journal");
    const size_t CallsAtDestruction = Faults.GetCalls().size();
    EXPECT_GT(Made, 0);
    EXPECT_LT(Made, JournalPoolCapacity) << "the fill was still running";
    FPlatformProcess::Sleep(0.05);
    EXPECT_EQ(Faults.GetCalls().size(), CallsAtDestruction) << "a worker outlived its preparer";
    EXPECT_EQ(CountPrepared(World + "/Journal"), Made);
}

TEST(WriteRecordPayload, FallbackPendingFileWhenNoPreparedFileIsReady)
{
    const FString World = FreshWorld();
    FFaultInjectingPlatformFile Faults;
    // No file of the pool can be opened, so it stays empty and the write must make a pending file
    // of its own. The count of -1 makes the fault last.
    Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
    FScopedPlatformFile Scope(Faults);
    // Left null: the first write that needs a preparer makes one, as the check after the write
    // shows.
    std::unique_ptr<FKRVRecordPreparer> Preparer;
    const FString Target = World + "/Journal/" + MakeRecordFileName(1, FGuid::NewGuid());
    const FString Payload = MakePayload(3 * 1048576 / 2);
    FString Error;
    ASSERT_TRUE(WriteRecordPayload(Preparer, World, Target, Payload, Error)) << Error;
    ASSERT_TRUE(Preparer);
    // Joins the fill thread before the calls are gone through.
    Preparer.reset();
    bool bSawPending = false;
    // Target goes into the pattern as literal text: the replace puts a backslash before each
    // special character, such as the dot in .json. The suffix is 32 hex digits.
    const std::regex PendingShape(std::regex_replace(Target, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") + "\\.pending_[0-9A-F]{32}");
    for (const auto& Call : Faults.GetCalls())
        if (Call.Op == EPlatformFileOp::Open && std::regex_match(Call.Path, PendingShape))
            bSawPending = true;
    EXPECT_TRUE(bSawPending);
    FString ReadPayload, Digest;
    ASSERT_TRUE(SplitEnvelope(ReadText(Target), ReadPayload, Digest));
    EXPECT_EQ(ReadPayload, Payload);
    EXPECT_EQ(Digest, Sha256HexOfString(Payload));

    // The digest agrees with the system's own tool.
    const FString PayloadFile = World + "/payload.bin";
    ASSERT_TRUE(FFileHelper::SaveStringToFile(ReadPayload, PayloadFile));
    FChildProcess Sum;
    const FString Out = World + "/sum.out";
    ASSERT_TRUE(Sum.Start("/usr/bin/sha256sum", {PayloadFile}, Out));
    ASSERT_EQ(Sum.Wait(30), 0);
    EXPECT_EQ(ToUpper(Sum.ReadOutput().substr(0, 64)), Digest);
}

TEST(WriteRecordPayload, FailuresGiveTheirTextsAndKeepEarlierFiles)
{
    struct FCase
    {
        const char* Label;
        FFaultInjectingPlatformFile::FFault Fault;
        const char* Expected;
    };
    // A fault gives the operation, a path pattern, which matching call is first to fail, how many
    // fail (-1 for no end) and the errno. The extra 0 makes a write report 0 bytes with no error,
    // which must end as a failure and not as an endless retry. The .pending_ pattern also fits
    // prepared names.
    const FCase Cases[] = {
        {"open", {EPlatformFileOp::Open, "*.pending_*", 1, -1, EROFS}, DurableWriteFailedText},
        {"write", {EPlatformFileOp::Write, "*.pending_*", 1, 1, ENOSPC}, DurableWriteFailedText},
        {"zero-byte write", {EPlatformFileOp::Write, "*.pending_*", 1, 1, 0, 0}, DurableWriteFailedText},
        {"fdatasync", {EPlatformFileOp::Fdatasync, "*.pending_*", 1, 1, EIO}, DurableWriteFailedText},
        {"close", {EPlatformFileOp::Close, "*.pending_*", 1, 1, EIO}, DurableWriteFailedText},
        {"rename", {EPlatformFileOp::Rename, "*", 1, 1, EIO}, RenameFailedText},
        {"directory fsync", {EPlatformFileOp::SyncDirectory, "*/Journal", 1, 1, EIO}, RenameFailedText},
        // A large record's first blocks go out while its digest is taken; the rest in a second call.
        {"second write", {EPlatformFileOp::Write, "*.pending_prepared_*", 2, 1, ENOSPC}, DurableWriteFailedText},
    };
    for (const size_t Size : {size_t(5000), size_t(3 * 1048576 / 2)})
        for (const bool bPrepared : {false, true})
            for (const FCase& C : Cases)
            {
                if (bPrepared && C.Fault.Op == EPlatformFileOp::Open)
                    continue; // a prepared file is already open
                if (C.Fault.Nth == 2 && (!bPrepared || Size < 1048576))
                    continue; // one write call only
                SCOPED_TRACE(FString(C.Label) + (bPrepared ? " (prepared) " : " (fallback) ") + std::to_string(Size));
                const FString World = FreshWorld();
                const FString Earlier = World + "/Journal/" + MakeRecordFileName(1, FGuid::NewGuid());
                ASSERT_TRUE(FFileHelper::SaveStringToFile("earlier", Earlier));
                FFaultInjectingPlatformFile Faults;
                FScopedPlatformFile Scope(Faults);
                if (!bPrepared)
                    Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
                std::unique_ptr<FKRVRecordPreparer> Preparer = std::make_unique<FKRVRecordPreparer>(World);
                Preparer->WaitForFills();
                // Added only after the fills are done, so the preparer's own calls cannot use it
                // up. The open fault above is the opposite: it has to be there before the first
                // fill.
                Faults.AddFault(C.Fault);
                const FString Target = World + "/Journal/" + MakeRecordFileName(2, FGuid::NewGuid());
                FString Error;
                EXPECT_FALSE(WriteRecordPayload(Preparer, World, Target, MakePayload(Size), Error));
                EXPECT_EQ(Error, C.Expected);
                EXPECT_GE(Faults.GetInjectedCount(), 1);
                // Ends the worker first, so a running fill cannot change the folder while it is
                // listed.
                Preparer.reset();
                EXPECT_EQ(ReadText(Earlier), "earlier");
                // No prepared file is left holding part of the record.
                for (const FString& Left : ListPreparedFiles(World + "/Journal"))
                    EXPECT_EQ(ReadText(Left), "") << Left;
                // Only a failed folder flush comes after the rename.
                EXPECT_EQ(ListRecordFileNames(World + "/Journal", false).size(), C.Fault.Op == EPlatformFileOp::SyncDirectory ? 2u : 1u);
            }
    const FString World = FreshWorld();
    std::unique_ptr<FKRVRecordPreparer> Preparer;
    FString Error;
    for (const char* Payload : {"", "{\"bad\":\"\xFF\"}"})
    {
        Error.clear();
        EXPECT_FALSE(WriteRecordPayload(Preparer, World, World + "/Journal/x.json", Payload, Error));
        EXPECT_EQ(Error, SerializeFailedText);
    }
    EXPECT_FALSE(Preparer) << "nothing prepared for a record that cannot be written";
}

TEST(WriteRecordPayload, RenameOntoAnExistingTargetLeavesItUnchanged)
{
    const FString World = FreshWorld();
    const FString Target = World + "/Snapshots/" + MakeRecordFileName(3, FGuid::NewGuid());
    ASSERT_TRUE(FFileHelper::SaveStringToFile("already here", Target));
    std::unique_ptr<FKRVRecordPreparer> Preparer;
    FString Error;
    EXPECT_FALSE(WriteRecordPayload(Preparer, World, Target, "{}", Error));
    EXPECT_EQ(Error, RenameFailedText);
    EXPECT_EQ(ReadText(Target), "already here");
}

// A record within the reservation gives the rest of it back; a larger one writes its first blocks
// ahead while its digest is taken, and only then is the file flushed, closed and renamed.
TEST(WriteRecordPayload, OneCommitWithAPreparedFileMakesOnlyTheseCalls)
{
    // The order is the rule: data is flushed and the file closed before the final name appears, so
    // a crash cannot leave that name on half a record, and the folder is flushed last so that the
    // name lasts too.
    const std::pair<size_t, TArray<FString>> Rows[] = {
        {10000, {"write", "fallocate", "ftruncate", "fdatasync", "close", "renameat2", "fsyncdir"}},
        {3 * 1048576 / 2, {"write", "fdatasync", "close", "renameat2", "fsyncdir"}},
    };
    for (const auto& [Size, Expected] : Rows)
    {
        SCOPED_TRACE(Size);
        const FString World = FreshWorld();
        FFaultInjectingPlatformFile Faults;
        FScopedPlatformFile Scope(Faults);
        std::unique_ptr<FKRVRecordPreparer> Preparer = std::make_unique<FKRVRecordPreparer>(World);
        Preparer->WaitForFills();
        // Drops the calls made by the fills, leaving those of the commit alone.
        Faults.ClearCalls();
        const FString Target = World + "/Journal/" + MakeRecordFileName(5, FGuid::NewGuid());
        const FString Payload = MakePayload(Size);
        FString Error;
        ASSERT_TRUE(WriteRecordPayload(Preparer, World, Target, Payload, Error)) << Error;
        TArray<FString> Ops;
        FString Written;
        int32 Writes = 0;
        // Only this thread's calls: the worker may be topping up the pool at the same time.
        for (const auto& Call : Faults.GetCalls(std::this_thread::get_id()))
        {
            const bool bRecordFile = StartsWithIgnoreCase(FPaths::GetCleanFilename(Call.Path), PreparedPrefix);
            Writes += Call.Op == EPlatformFileOp::Write ? 1 : 0;
            if (Call.Op == EPlatformFileOp::Write && !Ops.empty() && Ops.back() == "write")
                continue; // one or more writes
            Ops.push_back(LexToString(Call.Op));
            if (Call.Op == EPlatformFileOp::Write)
                Written = Call.Path;
            // A rename is recorded under its new name, the folder flush under the folder; other
            // calls must be on the prepared file.
            if (Call.Op == EPlatformFileOp::Rename)
                EXPECT_EQ(Call.Path, Target);
            else if (Call.Op == EPlatformFileOp::SyncDirectory)
                EXPECT_EQ(Call.Path, World + "/Journal");
            else
                EXPECT_TRUE(bRecordFile) << Call.Path;
        }
        EXPECT_EQ(Ops, Expected);
        if (Size > size_t(PreparedReservation))
        {
            EXPECT_GE(Writes, 2) << "the first blocks went out ahead";
        }
        Preparer.reset();
        EXPECT_FALSE(FPaths::FileExists(Written)) << "the prepared file became the record";
        FString ReadPayload, Digest;
        ASSERT_TRUE(SplitEnvelope(ReadText(Target), ReadPayload, Digest));
        EXPECT_TRUE(ReadPayload == Payload);
        EXPECT_EQ(Digest, Sha256HexOfString(Payload));
    }
}

TEST(ReadRecordDocument, EnvelopePayloadAndFormat)
{
    const FString Dir = FreshWorld() + "/Snapshots";
    // Carries a correct digest, so a row built with it fails because of its payload and not
    // because of the envelope.
    auto Wrap = [](const FString& Payload) { return MakeEnvelopeText(Payload, Sha256HexOfString(Payload), 1.0); };
    const FString Good = Wrap("{\"prototypeFormat\":5,\"x\":[1,2]}");
    // The 1 becomes a 7: still valid JSON of the same length, so only the digest can give the
    // change away.
    FString Edited = Good;
    Edited[Edited.find("[1,2]") + 1] = '7';
    // 100000 nested arrays must give an ordinary error and not exhaust the stack.
    const FString Deep = FString(100000, '[') + FString(100000, ']');
    struct FCase
    {
        const char* Label;
        FString Bytes;
        const char* Error; // nullptr: reads, with Format
        int32 Format = 0;
    };
    // The checks go from the outside in: envelope and digest, then the payload as an object, then
    // the format. The lower-case row cuts after the 10 characters of "sha256":" and so lowers the
    // utcEpochMs key too, and still reads. Formats 1 and 6 lie just outside the accepted range. A
    // 3 given as text counts as a number, true is an unsupported value, and an array or object
    // counts as no format.
    const FCase Cases[] = {
        {"good", Good, nullptr, 5},
        {"lower-case digest", Good.substr(0, Good.find("\"sha256\"") + 10) + ToLower(Good.substr(Good.find("\"sha256\"") + 10)), nullptr, 5},
        {"trailing spaces", Good + FString(5000, ' '), nullptr, 5},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF" + Good, nullptr, 5},
        {"format as text", Wrap("{\"prototypeFormat\":\"3\"}"), nullptr, 3},
        {"format 2", Wrap("{\"PROTOTYPEFORMAT\":2}"), nullptr, 2},
        {"empty", "", CorruptEnvelopeText},
        {"cut short", Good.substr(0, Good.size() / 2), CorruptEnvelopeText},
        {"payload edited", Edited, CorruptEnvelopeText},
        {"no digest", "{\"payload\":\"{}\"}", CorruptEnvelopeText},
        {"not an object", "[]", CorruptEnvelopeText},
        {"invalid utf-8", "{\"payload\":\"\xFF\",\"sha256\":\"" + Sha256HexOfString("\xFF") + "\"}", CorruptEnvelopeText},
        {"deep envelope", Deep, CorruptEnvelopeText},
        {"payload an array", Wrap("[1]"), InvalidPayloadText},
        {"payload not json", Wrap("prototypeFormat"), InvalidPayloadText},
        {"deep payload", Wrap(Deep), InvalidPayloadText},
        {"format 1", Wrap("{\"prototypeFormat\":1}"), UnsupportedFormatText},
        {"format 6", Wrap("{\"prototypeFormat\":6}"), UnsupportedFormatText},
        {"format 4.5", Wrap("{\"prototypeFormat\":4.5}"), UnsupportedFormatText},
        {"format true", Wrap("{\"prototypeFormat\":true}"), UnsupportedFormatText},
        {"format array", Wrap("{\"prototypeFormat\":[5]}"), MissingFormatText},
        {"format object", Wrap("{\"prototypeFormat\":{}}"), MissingFormatText},
        {"no format", Wrap("{\"format\":5}"), MissingFormatText},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        const FString Path = Dir + "/" + MakeRecordFileName(1, FGuid::NewGuid());
        ASSERT_TRUE(FFileHelper::SaveStringToFile(C.Bytes, Path));
        TSharedPtr<FJsonObject> Document;
        int32 Format = -1;
        FString Error;
        const bool bRead = ReadRecordDocument(Path, Document, Format, Error);
        EXPECT_EQ(bRead, C.Error == nullptr) << Error;
        EXPECT_EQ(C.Error ? Error : FString(), C.Error ? FString(C.Error) : FString());
        // On failure Format must keep the -1 it was given.
        EXPECT_EQ(Format, C.Error ? -1 : C.Format);
        EXPECT_EQ(ReadText(Path), C.Bytes) << "reading never changes a file";
    }
    // UTF-16 with a byte-order mark is honoured.
    FString Utf16 = "\xFF\xFE";
    // Good is plain ASCII, so a zero byte after each character makes it little-endian UTF-16.
    for (const char C : Good)
        Utf16 += FString{C, '\0'};
    const FString Path16 = Dir + "/utf16.json";
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Utf16, Path16));
    TSharedPtr<FJsonObject> Document;
    int32 Format = 0;
    FString Error;
    EXPECT_TRUE(ReadRecordDocument(Path16, Document, Format, Error)) << Error;
    for (const FString& Missing : {Dir + "/missing.json", Dir})
    {
        EXPECT_FALSE(ReadRecordDocument(Missing, Document, Format, Error));
        EXPECT_EQ(Error, CorruptEnvelopeText);
    }
}

TEST(WriteRecordPayload, RecordLargerThanTheReservationThroughAPreparedFile)
{
    const FString World = FreshWorld();
    std::unique_ptr<FKRVRecordPreparer> Preparer = std::make_unique<FKRVRecordPreparer>(World);
    Preparer->WaitForFills();
    const FString Target = World + "/Journal/" + MakeRecordFileName(2, FGuid::NewGuid());
    const FString Payload = MakePayload(3 * 1048576 / 2);
    FString Error;
    ASSERT_TRUE(WriteRecordPayload(Preparer, World, Target, Payload, Error)) << Error;
    // One take leaves the pool above half, so no refill hides it.
    EXPECT_EQ(Preparer->GetReadyCount(0), JournalPoolCapacity - 1) << "the write took a prepared file";
    FString ReadPayload, Digest;
    ASSERT_TRUE(SplitEnvelope(ReadText(Target), ReadPayload, Digest));
    EXPECT_EQ(ReadPayload, Payload);
    EXPECT_EQ(Digest, Sha256HexOfString(Payload));
}

namespace
{
// The reference: a record file byte by byte as the store has always written it, from a plain
// escaper and one digest pass.
FString ReferenceEscape(FStringView Text)
{
    static const char Hex[] = "0123456789abcdef";
    FString Out = "\"";
    for (const char C : Text)
    {
        // char may be signed: without the cast, bytes from 0x80 up could be negative and pass the
        // B < 0x20 test, escaping parts of UTF-8 letters.
        const uint8 B = uint8(C);
        switch (C)
        {
        case '"': Out += "\\\""; break;
        case '\\': Out += "\\\\"; break;
        case '\b': Out += "\\b"; break;
        case '\f': Out += "\\f"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        case '\t': Out += "\\t"; break;
        default:
            if (B < 0x20)
                Out += FString("\\u00") + Hex[B >> 4] + Hex[B & 15];
            else
                Out += C;
        }
    }
    return Out + "\"";
}

// The file without the direct-I/O padding, and the time it carries.
FString WrittenEnvelope(const FString& Path, FString& OutTime)
{
    // Padding can be stripped without a count because the envelope itself ends in a brace.
    FString Text = ReadText(Path);
    while (!Text.empty() && Text.back() == ' ')
        Text.pop_back();
    const size_t At = Text.rfind(",\"utcEpochMs\":");
    // The key with its comma, quotes and colon is 14 characters and the closing brace is 1 more,
    // so a tail with 1.5 has 18 characters and 18 - 15 leaves the 3 wanted. Without the key the
    // time is empty.
    OutTime = At == FString::npos || Text.empty() ? FString() : Text.substr(At + 14, Text.size() - At - 15);
    return Text;
}

FString Repeat(FStringView Piece, size_t Times)
{
    FString Out;
    for (size_t I = 0; I < Times; ++I)
        Out += Piece;
    return Out;
}

FString ReferenceEnvelope(FStringView Payload, const FString& Time)
{
    // Time is read back from the file under test, as the moment of writing cannot be known in
    // advance. The digest is of the payload before escaping.
    return "{\"payload\":" + ReferenceEscape(Payload) + ",\"sha256\":\"" + Sha256HexOfString(Payload) + "\",\"utcEpochMs\":" + Time + "}";
}
} // namespace

// Every payload, through a prepared file and through a pending one, gives the reference bytes; a
// payload that is not UTF-8 writes nothing.
TEST(WriteRecordPayload, FilesAreByteIdenticalToTheReference)
{
    // Starts at 1: byte 0 has a row of its own, added as a char because it would end a literal.
    FString Controls;
    for (int C = 1; C < 0x20; ++C)
        Controls += char(C);
    const FString Large = MakePayload(3700000);
    // 65535 letters put the two bytes of the next character on either side of the 65536 mark. The
    // 65535 quotes after it double in length when escaped.
    const FString Rows[] = {
        "{}",
        "{\"name\":\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5 \xE4\xB8\x96\"}",
        "{\"all\":\"" + Controls + "\\\"/\x7F\"}",
        FString("{\"nul\":\"a") + '\0' + "b\"}",
        Large,
        FString(65535, 'x') + "\xC3\xA9" + FString(65535, '"') + "\xE2\x82\xAC",
        // Large texts are escaped in parts: every cut lands inside some character.
        Repeat("\xF0\x9F\x94\xA5", 300001),
        Repeat("\xE2\x82\xAC\"", 300001) + "\xC3\xA9",
        // Every kind of byte, often enough that escapes and sequences straddle the escaper's blocks.
        Repeat(Controls + "\\\"/\x7F\xC3\xA9\xF0\x9F\x94\xA5" + FString(70, 'k'), 9000),
    };
    for (const bool bPrepared : {true, false})
    {
        const FString World = FreshWorld();
        FFaultInjectingPlatformFile Faults;
        if (!bPrepared)
            Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
        FScopedPlatformFile Scope(Faults);
        std::unique_ptr<FKRVRecordPreparer> Preparer;
        int64 Lsn = 0;
        for (const FString& Payload : Rows)
        {
            // Null before the first row, whose write makes the preparer. In the prepared pass,
            // waiting here gives the later rows a ready file to take.
            if (Preparer)
                Preparer->WaitForFills();
            const FString Target = World + "/Journal/" + MakeRecordFileName(++Lsn, FGuid::NewGuid());
            FString Error, Time;
            ASSERT_TRUE(WriteRecordPayload(Preparer, World, Target, Payload, Error)) << Error;
            const FString Written = WrittenEnvelope(Target, Time);
            ASSERT_FALSE(Time.empty());
            EXPECT_TRUE(Written == ReferenceEnvelope(Payload, Time)) << "row " << Lsn << (bPrepared ? " prepared" : " pending");
            EXPECT_EQ(Written, MakeEnvelopeText(Payload, Sha256HexOfString(Payload), std::stod(Time)));
            // Spaces pad an unbuffered write to its alignment, no further; a buffered one is not padded.
            const size_t Raw = ReadText(Target).size();
            if (!bPrepared)
            {
                EXPECT_EQ(Raw, Written.size());
            }
            else if (Raw != Written.size())
            {
                EXPECT_TRUE(Raw % DefaultAlignment == 0 && Raw - Written.size() < DefaultAlignment) << Raw << " " << Written.size();
            }
        }
        // Not UTF-8 at the end, at the start, or just where a part begins.
        FString Stray = Large;
        // Starts a quarter of the way in, at byte 925000 of 3700001, and steps over multi-byte
        // characters. Replacing an ASCII letter with 0x80 leaves a continuation byte with nothing
        // before it.
        size_t At = Stray.size() / 4;
        while (uint8(Stray[At]) >= 0x80)
            ++At;
        Stray[At] = '\x80';
        for (const FString& Payload : {Large + "\xC3", "\xFF" + Large, Stray, Repeat("\xE2\x82", 400000)})
        {
            const FString Target = World + "/Journal/" + MakeRecordFileName(++Lsn, FGuid::NewGuid());
            FString Error;
            EXPECT_FALSE(WriteRecordPayload(Preparer, World, Target, Payload, Error)) << Lsn;
            EXPECT_EQ(Error, SerializeFailedText);
            EXPECT_FALSE(FPaths::FileExists(Target));
            EXPECT_EQ(MakeEnvelopeText(Payload, "AB", 1.0), FString());
        }
    }
}

namespace
{
// A text handed over in pieces cut where a row says, each copied into the piece's own buffer as a
// record's pieces are; the piece numbered Failing cannot be made.
class FCutPieces final : public IRecordTextPieces
{
public:
    // InText is only viewed, so its string must outlive this object. Adding 0 in front and the
    // size behind turns k cuts into k + 1 pieces: a cut at 5 in 9 bytes gives 0, 5, 9, so pieces
    // of 5 and 4 bytes. Cuts must be in ascending order; equal ones make empty pieces.
    FCutPieces(FStringView InText, TArray<size_t> InCuts, int32 InFailing = -1) : Text(InText), Cuts(std::move(InCuts)), Failing(InFailing)
    {
        Cuts.insert(Cuts.begin(), 0);
        Cuts.push_back(Text.size());
    }
    int32 Num() const override { return int32(Cuts.size()) - 1; }
    bool Make(int32 I, FString& Scratch, FStringView& OutText) override
    {
        // OutText views Scratch, so it holds only until the caller reuses Scratch.
        Scratch.assign(Text.substr(Cuts[size_t(I)], Cuts[size_t(I) + 1] - Cuts[size_t(I)]));
        OutText = Scratch;
        // The text is filled in even for the failing piece, so a writer has to heed the result.
        // The default of -1 matches no piece.
        return I != Failing;
    }

private:
    FStringView Text;
    TArray<size_t> Cuts;
    int32 Failing;
};

// Cuts of Text into Count nearly even pieces, each between two UTF-8 sequences.
TArray<size_t> EvenCuts(const FString& Text, int32 Count)
{
    TArray<size_t> Cuts;
    for (int32 I = 1; I < Count; ++I)
    {
        // 10 bytes in 4 pieces are cut at 2, 4 and 6; the last piece takes the remainder.
        size_t Cut = Text.size() / size_t(Count) * size_t(I);
        // Steps back over continuation bytes, whose top two bits are 10, to the first byte of the
        // character.
        while ((uint8(Text[Cut]) & 0xC0) == 0x80)
            --Cut;
        Cuts.push_back(Cut);
    }
    return Cuts;
}
} // namespace

// The record file of a text in pieces is the one-pass reference byte for byte, through a prepared
// (unbuffered, written while later pieces are made) file and through a pending one: for many piece
// counts, escapes and multi-byte characters on both sides of a cut, and a cut exactly at a block edge.
TEST(WriteRecordPieces, FilesAreByteIdenticalToTheReference)
{
    const FString Large = MakePayload(3700000);
    // The envelope's head is 12 bytes: this first piece ends exactly at a 4 KiB block, past the
    // write-ahead threshold, so the first write (of an unbuffered file) ends where the second piece begins.
    const FString Edge = FString(65 * 4096 - 12, 'e') + "\"\xC3\xA9" + MakePayload(600000);
    FString Mixed;
    for (int32 I = 0; Mixed.size() < 1200000; ++I)
        Mixed += Printf("\"%d\\\n\x01\xE2\x82\xAC\xF0\x9F\x94\xA5", I);
    TArray<size_t> AroundEscapes;
    // Runs at 1000, 401001 and 801002, giving at most nine cuts.
    for (size_t At = 1000; At + 4 < Mixed.size(); At += 400001)
    {
        // Before a quote, after a backslash, and between two multi-byte characters.
        const size_t Quote = Mixed.find('"', At), Euro = Mixed.find("\xE2\x82\xAC", At);
        // From one starting point the backslash can come before the quote, so a cut that does not
        // lie past the last one is dropped to keep the list ascending.
        for (const size_t Cut : {Quote, Mixed.find('\\', At) + 1, Euro + 3})
            if (AroundEscapes.empty() || Cut > AroundEscapes.back())
                AroundEscapes.push_back(Cut);
    }
    // One piece too many would be refused outright and the row would fail for the wrong reason.
    ASSERT_LE(AroundEscapes.size() + 1, size_t(FKRVRecordWrite::MaxPieces));
    // The four cuts 0, 0, 17 and the full size make five pieces, of which the first two and the
    // last are empty. In the Edge rows the cuts fall before the quote, after it, and after the
    // two-byte letter that follows.
    const std::pair<const FString*, TArray<size_t>> Rows[] = {
        {&Large, {}},
        {&Large, EvenCuts(Large, 2)},
        {&Large, EvenCuts(Large, 5)},
        {&Large, EvenCuts(Large, FKRVRecordWrite::MaxPieces)},
        {&Large, {0, 0, 17, Large.size()}}, // empty pieces
        {&Edge, {65 * 4096 - 12}},
        {&Edge, {65 * 4096 - 12, 65 * 4096 - 11, 65 * 4096 - 9}},
        {&Mixed, AroundEscapes},
    };
    for (const bool bPrepared : {true, false})
    {
        const FString World = FreshWorld();
        FFaultInjectingPlatformFile Faults;
        if (!bPrepared)
            Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
        FScopedPlatformFile Scope(Faults);
        std::unique_ptr<FKRVRecordPreparer> Preparer;
        int64 Lsn = 0;
        for (const auto& [Text, Cuts] : Rows)
        {
            SCOPED_TRACE(Printf("row %lld, %d pieces%s", static_cast<long long>(Lsn + 1), int32(Cuts.size()) + 1, bPrepared ? " prepared" : " pending"));
            if (Preparer)
                Preparer->WaitForFills();
            const FString Target = World + "/Journal/" + MakeRecordFileName(++Lsn, FGuid::NewGuid());
            FCutPieces Pieces(*Text, Cuts);
            FString Error, Time;
            ASSERT_TRUE(WriteRecordPieces(Preparer, World, Target, Pieces, Error)) << Error;
            const FString Written = WrittenEnvelope(Target, Time);
            ASSERT_FALSE(Time.empty());
            EXPECT_TRUE(Written == ReferenceEnvelope(*Text, Time));
        }
    }
}

// A failure at any stage (a piece that cannot be made, a write part way, the digest) gives its
// text, leaves nothing under the final name and no prepared file holding part of a record, and
// keeps the earlier files.
TEST(WriteRecordPieces, AFailureInAnyStageWritesNothingUnderTheName)
{
    const FString Text = MakePayload(2000000);
    struct FCase
    {
        const char* Label;
        int32 FailingPiece;
        bool bDigest;
        std::optional<FFaultInjectingPlatformFile::FFault> Fault;
        const char* Expected;
    };
    // The text is cut into eight, so piece 7 is the last. The test takes nothing back from Start:
    // whatever goes wrong in a piece, the digest or a write comes out of Finish.
    const FCase Cases[] = {
        {"first piece", 0, false, std::nullopt, SerializeFailedText},
        {"middle piece", 3, false, std::nullopt, SerializeFailedText},
        {"last piece", 7, false, std::nullopt, SerializeFailedText},
        {"digest", -1, true, std::nullopt, SerializeFailedText},
        {"second write", -1, false, FFaultInjectingPlatformFile::FFault{EPlatformFileOp::Write, "*.pending_*", 2, 1, ENOSPC}, DurableWriteFailedText},
        {"first write", -1, false, FFaultInjectingPlatformFile::FFault{EPlatformFileOp::Write, "*.pending_*", 1, 1, EIO}, DurableWriteFailedText},
        {"fdatasync", -1, false, FFaultInjectingPlatformFile::FFault{EPlatformFileOp::Fdatasync, "*.pending_*", 1, 1, EIO}, DurableWriteFailedText},
    };
    for (const bool bPrepared : {true, false})
        for (const FCase& C : Cases)
        {
            if (!bPrepared && C.Fault && C.Fault->Nth == 2)
                continue; // a pending file is written in one call
            SCOPED_TRACE(FString(C.Label) + (bPrepared ? " (prepared)" : " (pending)"));
            const FString World = FreshWorld();
            const FString Earlier = World + "/Journal/" + MakeRecordFileName(1, FGuid::NewGuid());
            ASSERT_TRUE(FFileHelper::SaveStringToFile("earlier", Earlier));
            FFaultInjectingPlatformFile Faults;
            FScopedPlatformFile Scope(Faults);
            if (!bPrepared)
                Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
            std::unique_ptr<FKRVRecordPreparer> Preparer = std::make_unique<FKRVRecordPreparer>(World);
            Preparer->WaitForFills();
            if (C.Fault)
                Faults.AddFault(*C.Fault);
            const FString Target = World + "/Journal/" + MakeRecordFileName(2, FGuid::NewGuid());
            FCutPieces Pieces(Text, EvenCuts(Text, 8), C.FailingPiece);
            FKRVRecordWrite Write;
            // Must come before Start and counts for one record only, since the rewrite below has
            // to succeed.
            if (C.bDigest)
                Write.FailNextDigest();
            Write.Start(Pieces);
            FString Error;
            EXPECT_FALSE(Write.Finish(Preparer, World, Target, Error));
            EXPECT_EQ(Error, C.Expected);
            Preparer.reset();
            EXPECT_FALSE(FPaths::FileExists(Target));
            EXPECT_EQ(ReadText(Earlier), "earlier");
            for (const FString& Left : ListPreparedFiles(World + "/Journal"))
                EXPECT_EQ(ReadText(Left), "") << Left;
            EXPECT_EQ(ListRecordFileNames(World + "/Journal", false).size(), 1u);
            // The same buffers write the next record whole.
            Faults.ClearFaults();
            // Clearing also removed the open fault, so in the pending pass too this write may get
            // a prepared file. Preparer is null by now, which Finish must cope with.
            FCutPieces Again(Text, EvenCuts(Text, 8));
            Write.Start(Again);
            ASSERT_TRUE(Write.Finish(Preparer, World, Target, Error)) << Error;
            FString Time;
            const FString Written = WrittenEnvelope(Target, Time);
            EXPECT_TRUE(Written == ReferenceEnvelope(Text, Time));
        }
    // A cut inside a UTF-8 sequence leaves two pieces that are not UTF-8: refused as the whole
    // would be if it were not; more pieces than a write has room for: refused. Nothing prepared.
    const FString World = FreshWorld();
    std::unique_ptr<FKRVRecordPreparer> Preparer;
    FCutPieces Many(Text, EvenCuts(Text, FKRVRecordWrite::MaxPieces + 1));
    FString Error;
    EXPECT_FALSE(WriteRecordPieces(Preparer, World, World + "/Journal/x.json", Many, Error));
    EXPECT_EQ(Error, SerializeFailedText);
    const FString Short = "{\"a\":\"\xC3\xA9\"}";
    // The accented letter is bytes 6 and 7, so the cut at 7 splits it.
    FCutPieces Inside(Short, {Short.find('\xC3') + 1});
    Error.clear();
    EXPECT_FALSE(WriteRecordPieces(Preparer, World, World + "/Journal/y.json", Inside, Error));
    EXPECT_EQ(Error, SerializeFailedText);
    EXPECT_FALSE(Preparer);
}

// Written whole beside the caller (one piece or many, into a prepared file or a pending file of
// its own), a record fails at any stage with the caller's own text; a failure or a cancel leaves
// nothing under a name and no file holding any of it, and Finish names only a complete file.
TEST(WriteRecordPieces, AWriteBesideFailsAndCancelsAsTheCallerWould)
{
    if (KRVAsyncDetail::GetThreadPoolSize() == 0)
        GTEST_SKIP() << "no pool worker: nothing is written beside";
    const FString Large = MakePayload(2000000), Small = MakePayload(10000);
    const std::pair<const FString*, TArray<size_t>> Rows[] = {{&Large, EvenCuts(Large, 8)}, {&Large, {}}, {&Small, {}}};
    struct FCase
    {
        const char* Label;
        int32 FailingPiece = -1;
        bool bDigest = false;
        bool bCancel = false;
        std::optional<FFaultInjectingPlatformFile::FFault> Fault;
        const char* Expected = nullptr; // nullptr: written
    };
    using FFault = FFaultInjectingPlatformFile::FFault;
    // A cancelled case has no expected text either, so bCancel is what tells it from a written
    // one. The 7 stands for the last piece, whatever the count.
    const FCase Cases[] = {
        {"written", -1, false, false, std::nullopt, nullptr},
        {"first piece", 0, false, false, std::nullopt, SerializeFailedText},
        {"last piece", 7, false, false, std::nullopt, SerializeFailedText},
        {"digest", -1, true, false, std::nullopt, SerializeFailedText},
        {"first write", -1, false, false, FFault{EPlatformFileOp::Write, "*/Journal/*", 1, 1, EIO}, DurableWriteFailedText},
        {"second write", -1, false, false, FFault{EPlatformFileOp::Write, "*/Journal/*", 2, 1, ENOSPC}, DurableWriteFailedText},
        {"fdatasync", -1, false, false, FFault{EPlatformFileOp::Fdatasync, "*/Journal/*", 1, 1, EIO}, DurableWriteFailedText},
        {"close", -1, false, false, FFault{EPlatformFileOp::Close, "*/Journal/*.pending_*", 1, 1, EIO}, DurableWriteFailedText},
        {"rename", -1, false, false, FFault{EPlatformFileOp::Rename, "*/Journal/*", 1, 1, EROFS}, RenameFailedText},
        {"cancelled", -1, false, true, std::nullopt, nullptr},
    };
    for (const bool bPrepared : {true, false})
    {
        const FString World = FreshWorld();
        const FString Earlier = World + "/Journal/" + MakeRecordFileName(1, FGuid::NewGuid());
        ASSERT_TRUE(FFileHelper::SaveStringToFile("earlier", Earlier));
        FFaultInjectingPlatformFile Faults;
        FScopedPlatformFile Scope(Faults);
        if (!bPrepared)
            Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
        // Preparer and Write serve every case of the pass, so a failure that left something behind
        // could show in the next one.
        std::unique_ptr<FKRVRecordPreparer> Preparer = std::make_unique<FKRVRecordPreparer>(World);
        FKRVRecordWrite Write;
        int64 Lsn = 1;
        for (const auto& [Text, Cuts] : Rows)
            for (const FCase& C : Cases)
            {
                const int32 Count = int32(Cuts.size()) + 1;
                // With one piece, first and last are the same, so the last-piece row is dropped. A
                // second write needs a prepared file and a large text.
                if ((C.FailingPiece > 0 && Count == 1) || (C.Fault && C.Fault->Nth == 2 && (!bPrepared || Text->size() < 1048576)))
                    continue; // no such piece; one write call only
                SCOPED_TRACE(Printf("%s, %d piece(s) of %zu bytes%s", C.Label, Count, Text->size(), bPrepared ? ", prepared" : ", pending"));
                // The pool has to be at rest before a fault is added, or a refill could run into
                // it instead of the record.
                Preparer->WaitForFills();
                if (C.Fault)
                    Faults.AddFault(*C.Fault);
                const FString Target = World + "/Journal/" + MakeRecordFileName(++Lsn, FGuid::NewGuid());
                FCutPieces Pieces(*Text, Cuts, C.FailingPiece == 7 ? Count - 1 : C.FailingPiece);
                if (C.bDigest)
                    Write.FailNextDigest();
                Write.Start(Pieces);
                // From here on the file may be written on a pool thread while the caller goes on.
                // The final name appears only through Finish, which also reports a failure met on
                // the way.
                Write.WriteAheadBeside(Preparer.get(), Target);
                FString Error;
                if (C.bCancel)
                    Write.Cancel();
                else
                {
                    EXPECT_EQ(Write.Finish(Preparer, World, Target, Error), C.Expected == nullptr);
                    EXPECT_EQ(Error, C.Expected ? C.Expected : "");
                }
                // This clears the standing open fault too, so the pending pass puts it back before
                // the next fill.
                Faults.ClearFaults();
                if (!bPrepared)
                    Faults.AddFault({EPlatformFileOp::Open, "*record.json.pending_prepared_*", 1, -1, EIO});
                if (!C.Expected && !C.bCancel)
                {
                    FString Time;
                    const FString Written = WrittenEnvelope(Target, Time);
                    EXPECT_TRUE(Written == ReferenceEnvelope(*Text, Time));
                    // Removed so that the listing below holds Earlier alone in a successful case
                    // as well.
                    ASSERT_EQ(::unlink(Target.c_str()), 0);
                }
                EXPECT_FALSE(FPaths::FileExists(Target));
                EXPECT_EQ(ListRecordFileNames(World + "/Journal", false), TArray<FString>{FPaths::GetCleanFilename(Earlier)});
                TArray<FPlatformDirectoryEntry> Entries;
                ASSERT_EQ(FPlatformFileManager::GetDefault().ListDirectory(World + "/Journal", Entries), 0);
                for (const FPlatformDirectoryEntry& E : Entries)
                {
                    // Prepared names contain .pending_ too, so the prefix test lets them pass; a
                    // plain pending file must be gone, after a cancel as well.
                    EXPECT_FALSE(ContainsIgnoreCase(E.Name, ".pending_") && !StartsWithIgnoreCase(E.Name, PreparedPrefix)) << E.Name;
                }
                for (const FString& Left : ListPreparedFiles(World + "/Journal"))
                    EXPECT_EQ(ReadText(Left), "") << Left;
            }
        Preparer.reset();
        EXPECT_EQ(ReadText(Earlier), "earlier");
    }
}
