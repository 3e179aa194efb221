/*
 * Tests the platform file layer on real files in fresh folders, and the thread pool helpers with
 * real threads. The fault-injecting wrapper passes calls on to the file system, records them and
 * makes chosen ones fail, so each failure path can be reached on demand and the folder inspected
 * afterwards. The asynchronous tests make timing predictable by occupying every pool worker, which
 * leaves queued work to the calling thread until a worker is let go. Where a race is the point,
 * they repeat rounds and check totals that hold for any interleaving.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <filesystem>

#include "Async.h"
#include "ChildProcess.h"
#include "CoreMinimal.h"
#include "PlatformFile.h"

namespace
{
// The new GUID keeps tests and repeated runs out of each other's files. The path has no trailing
// slash, so callers append "/name". The check is an EXPECT because ASSERT returns without a value
// and cannot be used in a function that returns one.
FString FreshDir()
{
    const FString Dir = FPaths::ProjectSavedDir() + "pf_" + FGuid::NewGuid().ToString();
    EXPECT_TRUE(FPlatformFileManager::GetDefault().CreateDirectoryTree(Dir));
    return Dir;
}

// Reduces each recorded call to its operation and file name, such as "open b1". The folder part is
// dropped because it differs on every run.
TArray<FString> OpsOf(const TArray<FFaultInjectingPlatformFile::FCall>& Calls)
{
    TArray<FString> Out;
    for (const auto& C : Calls)
        Out.push_back(FString(LexToString(C.Op)) + " " + FPaths::GetCleanFilename(C.Path));
    return Out;
}
} // namespace

TEST(PlatformFile, ManagerInstallsAndRestoresAWrapper)
{
    IPlatformFile& Default = FPlatformFileManager::GetDefault();
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), &Default);
    // Declared outside the scope so that the wrapper outlives its time as the installed platform
    // file.
    FFaultInjectingPlatformFile Faults;
    {
        FScopedPlatformFile Scope(Faults);
        EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), &Faults);
    }
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), &Default);
}

TEST(PlatformFile, TreeCreationReportsTheFoldersMade)
{
    IPlatformFile& File = FPlatformFileManager::GetDefault();
    const FString Root = FreshDir();
    TArray<FString> Created;
    ASSERT_TRUE(File.CreateDirectoryTree(Root + "/a/b/c", &Created));
    // The list runs from the outermost folder inwards and leaves out Root, which already existed.
    // For the same reason the second call below reports just the last folder.
    EXPECT_EQ(Created, (TArray<FString>{Root + "/a", Root + "/a/b", Root + "/a/b/c"}));
    Created.clear();
    ASSERT_TRUE(File.CreateDirectoryTree(Root + "/a/b/d", &Created));
    EXPECT_EQ(Created, TArray<FString>{Root + "/a/b/d"});
    // A file in the way is a failure, not a folder.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("x", Root + "/f"));
    EXPECT_FALSE(File.CreateDirectoryTree(Root + "/f/g"));
}

// A plain save makes its folders, replaces a longer file whole, and never waits on or writes into a
// FIFO or a folder.
TEST(PlatformFile, SaveStringMakesFoldersAndWritesOnlyRegularFiles)
{
    const FString Root = FreshDir();
    const FString Deep = Root + "/new/dir/c.json";
    ASSERT_TRUE(FFileHelper::SaveStringToFile("a longer first text", Deep));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("short", Deep));
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Deep));
    EXPECT_EQ(Text, "short");

    const FString Fifo = Root + "/fifo";
    // Opening a FIFO for writing normally blocks until a reader appears, so a save that opened it
    // plainly would hang the test here.
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
    EXPECT_FALSE(FFileHelper::SaveStringToFile("x", Fifo)) << "no reader: must not block";
    // With a reader waiting, still nothing is written into it.
    const int Reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Reader, 0);
    EXPECT_FALSE(FFileHelper::SaveStringToFile("x", Fifo));
    char Byte = 0;
    // With nothing written, read gives 0 when no writer is connected or -1 when there is no data
    // yet. A result of 1 would mean the save had put its byte into the FIFO.
    EXPECT_LE(::read(Reader, &Byte, 1), 0);
    ::close(Reader);

    EXPECT_FALSE(FFileHelper::SaveStringToFile("x", Root + "/new"));
    EXPECT_TRUE(FPaths::DirectoryExists(Root + "/new"));
}

TEST(PlatformFile, LoadFileAndListing)
{
    IPlatformFile& File = FPlatformFileManager::GetDefault();
    const FString Root = FreshDir();
    ASSERT_TRUE(FFileHelper::SaveStringToFile("hello", Root + "/a.txt"));
    // A folder with a file-like name: the listing has to take the type from the file system, not
    // from the extension.
    ASSERT_TRUE(File.CreateDirectoryTree(Root + "/sub.json"));
    TArray<uint8> Bytes;
    ASSERT_TRUE(File.LoadFile(Root + "/a.txt", Bytes));
    EXPECT_EQ(FString(Bytes.begin(), Bytes.end()), "hello");
    // The file holds 5 bytes and the limit is 4, so the load fails rather than returning the first
    // 4.
    EXPECT_FALSE(File.LoadFile(Root + "/a.txt", Bytes, 4)) << "larger than the limit";
    EXPECT_FALSE(File.LoadFile(Root + "/missing", Bytes));
    TArray<FPlatformDirectoryEntry> Entries;
    ASSERT_EQ(File.ListDirectory(Root, Entries), 0);
    // Exactly two entries also means that "." and ".." are left out.
    ASSERT_EQ(Entries.size(), 2u);
    for (const auto& E : Entries)
        EXPECT_EQ(E.bIsDirectory, E.Name == "sub.json") << E.Name;
    EXPECT_EQ(File.ListDirectory(Root + "/missing", Entries), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformFile, NoReplaceRenameAndFlockArePerOpenFile)
{
    IPlatformFile& File = FPlatformFileManager::GetDefault();
    const FString Root = FreshDir();
    ASSERT_TRUE(FFileHelper::SaveStringToFile("a", Root + "/a"));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("b", Root + "/b"));
    EXPECT_EQ(File.RenameNoReplace(Root + "/a", Root + "/b"), -1);
    EXPECT_EQ(errno, EEXIST);
    // This succeeds only if the refused rename above left the source in place.
    EXPECT_EQ(File.RenameNoReplace(Root + "/a", Root + "/c"), 0);
    EXPECT_EQ(File.SyncDirectory(Root), 0);
    // Two descriptors of one process exclude each other: the lock is per open file, not per process.
    const int A = File.Open(Root + "/lock", O_WRONLY | O_CREAT | O_CLOEXEC);
    const int B = File.Open(Root + "/lock", O_WRONLY | O_CREAT | O_CLOEXEC);
    ASSERT_GE(A, 0);
    ASSERT_GE(B, 0);
    // LOCK_NB matters in these calls: both descriptors belong to this one thread, so a blocking
    // request on B would wait for itself forever.
    EXPECT_EQ(File.Flock(A, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(File.Flock(B, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Closing A drops its lock without an explicit unlock, which is why B can take it next.
    File.Close(A);
    EXPECT_EQ(File.Flock(B, LOCK_EX | LOCK_NB), 0);
    File.Close(B);
}

// The one writer of new files: the three publications, the flush each asks for, and a failure
// at every step leaving no pending file (or, once the name is in place, the complete file).
TEST(PlatformFile, DurableFilesArePublishedWholeOrNotAtAll)
{
    const FString Root = FreshDir();
    // Lists the folder in a form that can be compared: pending files get one fixed name because
    // their real names vary, and the result is sorted because a directory has no defined order.
    const auto Names = [&Root] {
        TArray<FPlatformDirectoryEntry> Entries;
        EXPECT_EQ(FPlatformFileManager::GetDefault().ListDirectory(Root, Entries), 0);
        TArray<FString> Out;
        for (const auto& E : Entries)
            Out.push_back(E.Name.find(".pending_") == FString::npos ? E.Name : FString("pending"));
        std::sort(Out.begin(), Out.end());
        return Out;
    };
    IPlatformFile& File = FPlatformFileManager::GetDefault();
    for (const EFilePublish Publish : {EFilePublish::Replace, EFilePublish::NoReplace, EFilePublish::Link})
    {
        // The number of the enum value becomes the file name, so the expected list f0, f1, f2
        // further down depends on the three values being 0, 1 and 2.
        const FString Path = Root + "/f" + std::to_string(int(Publish));
        FDurableFileOptions Options;
        Options.Mode = 0600;
        Options.Publish = Publish;
        EXPECT_EQ(File.WriteFileDurably(Path, "first", 5, Options), EDurableFileResult::Written);
        // The second text has another length and content, so the load below tells which of the two
        // writes the target holds.
        const EDurableFileResult Again = File.WriteFileDurably(Path, "second", 6, Options);
        FString Text;
        ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Path));
        if (Publish == EFilePublish::Replace)
        {
            EXPECT_EQ(Again, EDurableFileResult::Written);
            EXPECT_EQ(Text, "second");
        }
        else
        {
            EXPECT_EQ(Again, EDurableFileResult::PublishFailed) << "an existing target is never replaced";
            EXPECT_EQ(Text, "first");
        }
        struct stat St;
        ASSERT_EQ(::stat(Path.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(Names(), (TArray<FString>{"f0", "f1", "f2"})) << "no pending file is left";

    struct FCase
    {
        const char* Name;
        TArray<FFaultInjectingPlatformFile::FFault> Faults;
        EFileFlush Flush;
        EDurableFileResult Result;
        TArray<FString> Left;
    };
    // A fault gives the operation, a path pattern, the first matching call to hit, how many calls
    // to hit (-1 for no end), the errno, and optionally the byte count a write returns. A rename
    // failing with EINVAL sends the writer on to link and unlink, while EROFS ends the attempt. If
    // that unlink fails, the target is already complete, so the result is still Written and both
    // names remain. A failed folder flush likewise leaves the target in place.
    const FCase Cases[] = {
        {"write", {{EPlatformFileOp::Write, "*", 1, 1, ENOSPC}}, EFileFlush::Data, EDurableFileResult::WriteFailed, {}},
        {"zero-byte write", {{EPlatformFileOp::Write, "*", 1, -1, 0, 0}}, EFileFlush::Data, EDurableFileResult::WriteFailed, {}},
        {"fdatasync", {{EPlatformFileOp::Fdatasync, "*", 1, 1, EIO}}, EFileFlush::Data, EDurableFileResult::WriteFailed, {}},
        {"fsync", {{EPlatformFileOp::Fsync, "*", 1, 1, EIO}}, EFileFlush::All, EDurableFileResult::WriteFailed, {}},
        {"close", {{EPlatformFileOp::Close, "*", 1, 1, EIO}}, EFileFlush::None, EDurableFileResult::WriteFailed, {}},
        {"rename", {{EPlatformFileOp::Rename, "*", 1, 1, EROFS}}, EFileFlush::Data, EDurableFileResult::PublishFailed, {}},
        {"link after EINVAL", {{EPlatformFileOp::Rename, "*", 1, 1, EINVAL}, {EPlatformFileOp::Link, "*", 1, 1, EIO}},
         EFileFlush::Data, EDurableFileResult::PublishFailed, {}},
        {"unlink after the link", {{EPlatformFileOp::Rename, "*", 1, 1, EINVAL}, {EPlatformFileOp::Unlink, "*", 1, 1, EIO}},
         EFileFlush::Data, EDurableFileResult::Written, {"pending", "t"}},
        {"folder flush", {{EPlatformFileOp::SyncDirectory, "*", 1, 1, EIO}}, EFileFlush::Data, EDurableFileResult::FolderFlushFailed, {"t"}},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Name);
        // Empties the folder so that leftovers of the previous case, such as the pending file of a
        // failed unlink, are not counted in this one.
        std::filesystem::remove_all(Root.c_str());
        ASSERT_TRUE(File.CreateDirectoryTree(Root));
        FFaultInjectingPlatformFile Faults;
        for (const auto& F : C.Faults)
            Faults.AddFault(F);
        FDurableFileOptions Options;
        Options.Flush = C.Flush;
        EXPECT_EQ(static_cast<IPlatformFile&>(Faults).WriteFileDurably(Root + "/t", "payload", 7, Options), C.Result);
        // Shows that each planned fault was reached exactly once. For the endless zero-byte fault,
        // a count of 1 means the writer gives up at the first such write instead of trying again.
        EXPECT_EQ(Faults.GetInjectedCount(), int32(C.Faults.size()));
        EXPECT_EQ(Names(), C.Left);
        if (!C.Left.empty())
        {
            FString Text;
            EXPECT_TRUE(FFileHelper::LoadFileToString(Text, Root + "/t"));
            EXPECT_EQ(Text, "payload") << "the published file is complete";
        }
    }
}

TEST(FaultInjectingPlatformFile, PartialListingFailsAfterSomeEntries)
{
    const FString Root = FreshDir();
    for (const char* Name : {"a", "b", "c"})
        ASSERT_TRUE(FFileHelper::SaveStringToFile("x", Root + "/" + Name));
    FFaultInjectingPlatformFile Faults;
    FFaultInjectingPlatformFile::FFault Partial{EPlatformFileOp::ListDirectory, "*", 1, 1, EIO};
    // The fault lets two of the three entries through and then fails, like a directory read that
    // breaks off midway.
    Partial.PartialEntries = 2;
    Faults.AddFault(Partial);
    TArray<FPlatformDirectoryEntry> Entries;
    errno = 0;
    EXPECT_EQ(Faults.ListDirectory(Root, Entries), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Entries.size(), 2u) << "what was read before the failure";
    EXPECT_EQ(Faults.ListDirectory(Root, Entries), 0);
    // Three entries rather than five: the second call starts the list afresh instead of adding to
    // the two left by the failed one.
    EXPECT_EQ(Entries.size(), 3u);
}

TEST(FaultInjectingPlatformFile, FailsTheNthMatchingCallAndRecordsPaths)
{
    const FString Root = FreshDir();
    FFaultInjectingPlatformFile Faults;
    // The pattern is matched before counting. The flush of b1 is the first match, a does not
    // count, b2 is the second and fails with ENOSPC, and b3 passes because the fault applies once.
    Faults.AddFault({EPlatformFileOp::Fdatasync, "*/b*", 2, 1, ENOSPC});
    Faults.AddFault({EPlatformFileOp::Open, "*/never", 1, -1, EROFS});
    IPlatformFile& File = Faults;
    TArray<int> Results;
    for (const char* Name : {"b1", "a", "b2", "b3"})
    {
        const int Fd = File.Open(Root + "/" + Name, O_WRONLY | O_CREAT | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        errno = 0;
        // errno is saved before Close, which could overwrite it.
        Results.push_back(File.Fdatasync(Fd) == 0 ? 0 : errno);
        File.Close(Fd);
    }
    EXPECT_EQ(Results, (TArray<int>{0, 0, ENOSPC, 0})) << "only the second matching call fails";
    for (int I = 0; I < 3; ++I)
    {
        EXPECT_EQ(File.Open(Root + "/never", O_WRONLY | O_CREAT | O_CLOEXEC), -1);
        EXPECT_EQ(errno, EROFS);
    }
    // The injected failure comes instead of the real open, so O_CREAT has no effect and no file
    // appears.
    EXPECT_FALSE(FPaths::FileExists(Root + "/never"));
    // One failed flush plus three refused opens.
    EXPECT_EQ(Faults.GetInjectedCount(), 4);
    const TArray<FString> Ops = OpsOf(Faults.GetCalls());
    ASSERT_GE(Ops.size(), 3u);
    // Flush and close receive just a descriptor, yet their records carry the name, so the wrapper
    // remembers which path each descriptor was opened with.
    EXPECT_EQ((TArray<FString>(Ops.begin(), Ops.begin() + 3)), (TArray<FString>{"open b1", "fdatasync b1", "close b1"}));
}

TEST(FaultInjectingPlatformFile, ShortAndZeroByteWrites)
{
    const FString Root = FreshDir();
    FFaultInjectingPlatformFile Faults;
    // Here the errno is 0 and the last number is the result of the write: 3 bytes for the first
    // call, 0 for the second. The third call matches neither fault and goes through in full.
    FFaultInjectingPlatformFile::FFault Short{EPlatformFileOp::Write, "*", 1, 1, 0, 3};
    FFaultInjectingPlatformFile::FFault Zero{EPlatformFileOp::Write, "*", 2, 1, 0, 0};
    Faults.AddFault(Short);
    Faults.AddFault(Zero);
    const int Fd = Faults.Open(Root + "/w", O_WRONLY | O_CREAT | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    EXPECT_EQ(Faults.Write(Fd, "abcdef", 6), 3);
    EXPECT_EQ(Faults.Write(Fd, "def", 3), 0);
    EXPECT_EQ(Faults.Write(Fd, "def", 3), 3);
    EXPECT_EQ(Faults.Close(Fd), 0);
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Root + "/w"));
    // The short write really stored "abc". Had it just returned 3, or stored all six bytes, the
    // text would differ after the last "def".
    EXPECT_EQ(Text, "abcdef");
}

TEST(FaultInjectingPlatformFile, FailedCloseReleasesTheDescriptorAndThreadsAreSeparated)
{
    const FString Root = FreshDir();
    FFaultInjectingPlatformFile Faults;
    Faults.AddFault({EPlatformFileOp::Close, "*", 1, 1, EIO});
    const int Fd = Faults.Open(Root + "/c", O_WRONLY | O_CREAT | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    EXPECT_EQ(Faults.Close(Fd), -1);
    // Close reported an error, but the descriptor is gone all the same, so a caller must not close
    // it again: the number may by then belong to another file.
    EXPECT_EQ(::fcntl(Fd, F_GETFD), -1) << "descriptor still open";
    std::thread Worker([&] {
        FPlatformFileStat St;
        Faults.Stat(Root, St);
    });
    // Taken before the join, because a joined thread object no longer carries its id.
    const std::thread::id WorkerId = Worker.get_id();
    Worker.join();
    EXPECT_EQ(Faults.GetCalls(WorkerId).size(), 1u);
    // The open and the failed close. The worker's Stat is kept under its own thread and does not
    // count here.
    EXPECT_EQ(Faults.GetCalls(std::this_thread::get_id()).size(), 2u);
}

TEST(FaultInjectingPlatformFile, CrashAtTheNthCallOfOneThread)
{
    struct FRow
    {
        int32 Nth;
        int Status;
        const char* Left; // the file's bytes afterwards; nullptr when it was never created
    };
    // The kill comes before the Nth call takes effect: at call 1 there is no file, at 2 it is
    // empty, at 3 it holds "a" and at 4 "ab". The run makes four calls, so 5 is never reached and
    // the child exits with 0. The status of a killed child is 128 plus the signal number.
    const FRow Rows[] = {{1, 128 + SIGKILL, nullptr}, {2, 128 + SIGKILL, ""}, {3, 128 + SIGKILL, "a"}, {4, 128 + SIGKILL, "ab"}, {5, 0, "ab"}};
    for (const FRow& Row : Rows)
    {
        const FString Root = FreshDir();
        // The crash runs in a child process because SIGKILL cannot be caught and would end the
        // test program too.
        const FChildRunResult Run = FChildProcess::RunToCompletion(KRV_CORE_FATAL_HELPER, {"crash-at-call", Root, Printf("%d", Row.Nth)}, 30.0);
        EXPECT_EQ(Run.Status, Row.Status) << "crash at call " << Row.Nth << ": " << Run.Output;
        FString Text;
        const bool bExists = FFileHelper::LoadFileToString(Text, Root + "/crash");
        // Loading an empty file succeeds with empty text, so this flag is what separates "created
        // but empty" from "never created".
        EXPECT_EQ(bExists, Row.Left != nullptr) << Row.Nth;
        if (Row.Left)
        {
            EXPECT_EQ(Text, Row.Left) << Row.Nth;
        }
    }
}

// Both parts run once; with every worker held, the caller runs the other part itself rather than wait.
// Keeps every pool worker spinning until destroyed, so work queued meanwhile finds none free.
struct FHoldEveryWorker
{
    std::atomic<bool> bRelease = false;
    // Held counts the workers that have arrived and hands each a number. Freed is how many of them
    // may leave: with Freed at 1, the holder numbered 0 returns and the others keep spinning.
    std::atomic<int32> Held = 0, Freed = 0;
    TArray<TFuture<void>> Holders;
    FHoldEveryWorker()
    {
        for (int32 I = 0; I < KRVAsyncDetail::GetThreadPoolSize(); ++I)
            Holders.push_back(Async(EAsyncExecution::ThreadPool, [this] {
                const int32 Me = Held++;
                while (!bRelease.load() && Me >= Freed.load())
                    std::this_thread::yield();
            }));
        // Wait until each holder is running. Without this, a worker might still be free and take
        // the work a test queues next.
        while (Held.load() < KRVAsyncDetail::GetThreadPoolSize())
            std::this_thread::yield();
    }
    ~FHoldEveryWorker()
    {
        bRelease = true;
        // The holders read this object's members, so it must not go away before the last one has
        // returned.
        for (const TFuture<void>& Holder : Holders)
            Holder.Wait();
    }
};

TEST(Async, RunBesideRunsBothAndNeverWaitsForABusyPool)
{
    std::atomic<int32> Beside = 0, Here = 0;
    RunBeside([&] { ++Beside; }, [&] { ++Here; });
    EXPECT_EQ(Beside.load(), 1);
    EXPECT_EQ(Here.load(), 1);

    FHoldEveryWorker Busy;
    // A plain variable is enough, since RunBeside returns after both parts have finished.
    std::thread::id BesideThread;
    RunBeside([&] { BesideThread = std::this_thread::get_id(); }, [] {});
    EXPECT_EQ(BesideThread, std::this_thread::get_id());
}

// A queued task runs once: on a worker when one is free, else where Finish is called; a second
// Finish and the destructor only wait for it.
TEST(Async, BesideTaskRunsOnceAndNeverWaitsForABusyPool)
{
    std::atomic<int32> Runs = 0;
    {
        FBesideTask Task([&] { ++Runs; });
        Task.Finish();
        EXPECT_EQ(Runs.load(), 1);
        Task.Finish();
    }
    EXPECT_EQ(Runs.load(), 1);
    {
        // Never finished by hand, so the destructor must see to it that the work is done before
        // the captured counter is checked.
        FBesideTask Unfinished([&] { ++Runs; });
    }
    EXPECT_EQ(Runs.load(), 2);
    {
        // Either a worker has begun it (Cancel waits) or it never runs.
        FBesideTask Dropped([&] { ++Runs; });
        Dropped.Cancel();
        const int32 After = Runs.load();
        // Two runs came before. The count is 3 if a worker had already begun the task when it was
        // cancelled, else 2, and the later Finish must not change it.
        EXPECT_TRUE(After == 2 || After == 3) << After;
        Dropped.Finish();
        EXPECT_EQ(Runs.load(), After);
    }

    // Declared before the tasks below, so it is destroyed after them and the workers stay held for
    // as long as those tasks exist.
    FHoldEveryWorker Busy;
    std::thread::id Ran;
    FBesideTask Task([&] { Ran = std::this_thread::get_id(); });
    Task.Finish();
    EXPECT_EQ(Ran, std::this_thread::get_id());

    // TryRun takes work nobody has begun and never waits: a second try finds it done.
    std::atomic<int32> Tries = 0;
    FBesideTask Tried([&] { ++Tries; });
    // Certain only because the workers are held: a free one could have run the task already.
    EXPECT_FALSE(Tried.IsDone());
    EXPECT_TRUE(Tried.TryRun());
    EXPECT_TRUE(Tried.IsDone());
    EXPECT_FALSE(Tried.TryRun());
    EXPECT_EQ(Tries.load(), 1);
}

// Several threads may finish one task (pieces of a record shared by a writer and a digest): the
// one that runs it wakes the others, whether it is a worker, the owner or another waiter, and a
// cancel wakes them too.
TEST(Async, BesideTaskFinishedFromSeveralThreadsWakesEveryWaiter)
{
    for (int32 Round = 0; Round < 200; ++Round)
    {
        std::atomic<int32> Runs = 0;
        std::atomic<bool> Go = false;
        // The body spins until Go is set, which gives the other threads time to arrive while it is
        // running and so to become waiters.
        FBesideTask Task([&] {
            while (!Go.load())
                std::this_thread::yield();
            ++Runs;
        });
        std::thread Other([&] { Task.Finish(); });
        std::thread Third([&] { Task.Finish(); });
        // Must come before this thread's own Finish. If that call ran the body itself, nobody else
        // would set the flag and it would spin forever.
        Go = true;
        Task.Finish();
        Other.join();
        Third.join();
        EXPECT_EQ(Runs.load(), 1);
        EXPECT_TRUE(Task.IsDone());
    }
    FHoldEveryWorker Busy;
    std::atomic<int32> Runs = 0;
    FBesideTask Dropped([&] { ++Runs; });
    std::thread Waiter([&] {
        // Dropped before or while this one waits: either way it returns.
        Dropped.Finish();
    });
    Dropped.Cancel();
    Waiter.join();
    // Zero if the cancel came first, one if the waiting thread had already taken the task. The
    // workers are held and play no part.
    EXPECT_LE(Runs.load(), 1);
}

// Work queued first goes ahead of work already waiting: a record's writer and digest are taken before
// the pieces still queued, which they would otherwise wait behind.
TEST(Async, WorkQueuedFirstIsTakenAheadOfWaitingWork)
{
    FHoldEveryWorker Busy;
    std::atomic<int32> Order = 0;
    int32 Waiting = -1, Ahead = -1;
    FBesideTask Queued([&] { Waiting = Order++; });
    // The extra argument puts this task at the front of the queue, ahead of the one queued just
    // before it.
    FBesideTask First([&] { Ahead = Order++; }, true);
    // One worker free: it takes the task put first, then the other.
    ++Busy.Freed;
    // Polls instead of calling Finish, which would run a task on this thread and spoil the order
    // being measured. Just one worker is let go, because two could run both tasks at once and
    // number them either way.
    while (!Queued.IsDone() || !First.IsDone())
        std::this_thread::yield();
    EXPECT_EQ(Ahead, 0);
    EXPECT_EQ(Waiting, 1);
}

// Asks from many threads at once: the work never runs on two threads together, and what every
// asker did before asking is seen by a run after it. Each round ends with every asker returned, so
// an ask lost while the work ran shows as something left unserved.
TEST(Async, DrainRunsOnOneThreadAtATimeAndLosesNoAsk)
{
    constexpr int32 Threads = 6, Rounds = 3000;
    FDrain Drain;
    std::atomic<int32> Inside = 0, Overlaps = 0, Unserved = 0;
    std::atomic<int64> Waiting = 0;
    // Not atomic on purpose: it is changed just inside the drained work, which one thread at a
    // time may run, and read here after the joins.
    int64 Served = 0;
    // Runs once per round, when all six threads have arrived and none is inside Run. Any ask still
    // counted then was missed by every run. The function is noexcept because std::barrier requires
    // it.
    std::barrier Sync(Threads, [&]() noexcept {
        if (Waiting.exchange(0) != 0)
            ++Unserved;
    });
    TArray<std::thread> Askers;
    for (int32 T = 0; T < Threads; ++T)
        Askers.emplace_back([&] {
            for (int32 R = 0; R < Rounds; ++R)
            {
                // Counted before asking, so that the run which answers this ask is bound to see
                // it.
                ++Waiting;
                Drain.Run([&] {
                    if (Inside.fetch_add(1) != 0)
                        ++Overlaps;
                    // One run may serve several askers: if three asks have piled up it adds 3 and
                    // resets the count, and those asks are not served again. The sum must
                    // therefore reach 6 * 3000 = 18000.
                    Served += Waiting.exchange(0);
                    // Long enough for the others' asks to arrive meanwhile.
                    for (int32 Spin = 0; Spin < 50; ++Spin)
                        std::this_thread::yield();
                    --Inside;
                });
                Sync.arrive_and_wait();
            }
        });
    for (std::thread& Asker : Askers)
        Asker.join();
    EXPECT_EQ(Overlaps.load(), 0);
    EXPECT_EQ(Unserved.load(), 0);
    EXPECT_EQ(Served, int64(Threads) * Rounds);
}

TEST(Async, ThreadPoolTasksCompleteAndReportDone)
{
    std::atomic<bool> bRelease = false;
    TFuture<int> Blocked = Async(EAsyncExecution::ThreadPool, [&] {
        while (!bRelease.load())
            std::this_thread::yield();
        return 7;
    });
    // A second task runs while the first still waits: the pool has more than one worker.
    TFuture<FString> Other = Async(EAsyncExecution::ThreadPool, [] { return FString("done"); });
    // Returns only if another worker is available. With a single one, the blocked task would hold
    // it and this wait would not end.
    Other.Wait();
    EXPECT_TRUE(Other.IsReady());
    EXPECT_EQ(Other.Get(), "done");
    EXPECT_FALSE(Blocked.IsReady());
    // Has to be set before the wait below, as the first task returns for no other reason.
    bRelease = true;
    Blocked.Wait();
    EXPECT_TRUE(Blocked.IsReady());
    EXPECT_EQ(Blocked.Get(), 7);
    // A future with no task behind it is neither valid nor ready, and waiting on it returns at
    // once instead of blocking.
    TFuture<void> Empty;
    EXPECT_FALSE(Empty.IsValid());
    EXPECT_FALSE(Empty.IsReady());
    Empty.Wait();
    EXPECT_GE(KRVAsyncDetail::GetThreadPoolSize(), 2);
}
