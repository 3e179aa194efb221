/*
 * Puts file system calls behind a replaceable interface, builds whole-file reads and durable
 * writes on it, and adds a wrapper that makes chosen calls fail. The IPlatformFile methods use
 * only the interface's own calls, so injected faults reach them too. A durable write goes to a
 * pending file beside the target, is flushed and closed, then takes the final name, and the folder
 * is flushed last if asked; that order keeps half-written data from appearing under the final
 * name. FPlatformFileManager holds the implementation in use, the POSIX one until another is set.
 */
#include "PlatformFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Guid.h"
#include "Paths.h"

const char* LexToString(EPlatformFileOp Op)
{
    // No default case, so a compiler can warn when a new operation lacks a name. The plain Rename
    // is the one that refuses an existing target, hence "renameat2".
    switch (Op)
    {
    case EPlatformFileOp::Open: return "open";
    case EPlatformFileOp::Read: return "read";
    case EPlatformFileOp::Write: return "write";
    case EPlatformFileOp::Fallocate: return "fallocate";
    case EPlatformFileOp::Ftruncate: return "ftruncate";
    case EPlatformFileOp::Fdatasync: return "fdatasync";
    case EPlatformFileOp::Fsync: return "fsync";
    case EPlatformFileOp::Close: return "close";
    case EPlatformFileOp::Statx: return "statx";
    case EPlatformFileOp::Flock: return "flock";
    case EPlatformFileOp::Rename: return "renameat2";
    case EPlatformFileOp::Link: return "link";
    case EPlatformFileOp::Unlink: return "unlink";
    case EPlatformFileOp::MakeDirectory: return "mkdir";
    case EPlatformFileOp::SyncDirectory: return "fsyncdir";
    case EPlatformFileOp::Stat: return "stat";
    case EPlatformFileOp::ListDirectory: return "listdir";
    case EPlatformFileOp::RenameReplace: return "rename";
    }
    return "?";
}

namespace
{
// Thin layer that returns the raw results, with errno holding the reason for a failure. Apart from
// Open and Flock nothing is retried after EINTR.
class FPosixPlatformFile final : public IPlatformFile
{
public:
    int Open(const FString& Path, int Flags, uint32 Mode) override
    {
        int Fd;
        do
            Fd = ::open(Path.c_str(), Flags, static_cast<mode_t>(Mode));
        while (Fd < 0 && errno == EINTR);
        return Fd;
    }
    // May return fewer bytes than asked, or -1 with EINTR; LoadFile and WriteFlushClose loop to
    // cover both, and other callers must do the same.
    int64 Read(int Fd, void* Data, int64 Count) override { return ::read(Fd, Data, static_cast<size_t>(Count)); }
    int64 Write(int Fd, const void* Data, int64 Count) override { return ::write(Fd, Data, static_cast<size_t>(Count)); }
    int Fallocate(int Fd, int Mode, int64 Offset, int64 Length) override { return ::fallocate(Fd, Mode, Offset, Length); }
    int Ftruncate(int Fd, int64 Length) override { return ::ftruncate(Fd, Length); }
    int Fdatasync(int Fd) override { return ::fdatasync(Fd); }
    int Fsync(int Fd) override { return ::fsync(Fd); }
    // Never retried: after EINTR the descriptor is already released on Linux.
    int Close(int Fd) override { return ::close(Fd); }
    int StatxDirectIo(int Fd, FPlatformDirectIoAlignment& Out) override
    {
        Out = FPlatformDirectIoAlignment();
        struct statx Stx = {};
        // With AT_EMPTY_PATH the empty name makes statx describe Fd itself.
        if (::statx(Fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &Stx) != 0)
            return -1;
        // The kernel sets this bit only when it filled in the alignments. The call can thus
        // succeed with bReported false, and both alignments are then 0 because Stx started zeroed.
        Out.bReported = (Stx.stx_mask & STATX_DIOALIGN) != 0;
        Out.MemoryAlign = Stx.stx_dio_mem_align;
        Out.OffsetAlign = Stx.stx_dio_offset_align;
        return 0;
    }
    // Only an interrupted wait is retried. A non-blocking request on a held lock fails with
    // EWOULDBLOCK and returns at once.
    int Flock(int Fd, int Operation) override
    {
        int R;
        do
            R = ::flock(Fd, Operation);
        while (R != 0 && errno == EINTR);
        return R;
    }
    // Check and rename are one atomic step, so no other process can create To in between. A file
    // system without support for the flag answers EINVAL, which PublishFile() handles.
    int RenameNoReplace(const FString& From, const FString& To) override
    {
        return ::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE);
    }
    int RenameReplace(const FString& From, const FString& To) override { return ::rename(From.c_str(), To.c_str()); }
    int Link(const FString& From, const FString& To) override { return ::link(From.c_str(), To.c_str()); }
    int Unlink(const FString& Path) override { return ::unlink(Path.c_str()); }
    int MakeDirectory(const FString& Path, uint32 Mode) override { return ::mkdir(Path.c_str(), mode_t(Mode)); }
    // Flushing the folder makes the names in it durable; flushing a file covers its content but
    // not necessarily its entry in the folder.
    int SyncDirectory(const FString& Path) override
    {
        const int Fd = Open(Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (Fd < 0)
            return -1;
        const int R = ::fsync(Fd);
        // The close below may overwrite errno, and the caller needs the reason fsync failed.
        const int SavedErrno = errno;
        ::close(Fd);
        errno = SavedErrno;
        return R;
    }
    int Stat(const FString& Path, FPlatformFileStat& Out) override
    {
        Out = FPlatformFileStat();
        struct stat St;
        if (::stat(Path.c_str(), &St) != 0)
            return -1;
        Out.bIsDirectory = S_ISDIR(St.st_mode);
        Out.bIsRegular = S_ISREG(St.st_mode);
        Out.Size = St.st_size;
        // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 means
        // 4096 bytes. For a sparse file this can be far below Size.
        Out.AllocatedBytes = int64(St.st_blocks) * 512;
        Out.Device = uint64(St.st_dev);
        Out.Inode = uint64(St.st_ino);
        // The inode change time, which moves on metadata changes such as a rename or chmod as well
        // as on writes.
        Out.ChangedNs = int64(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
        return 0;
    }
    // On failure Out keeps the entries read before the error, so the result must be checked before
    // the list is trusted as complete.
    int ListDirectory(const FString& Path, TArray<FPlatformDirectoryEntry>& Out) override
    {
        Out.clear();
        DIR* D = ::opendir(Path.c_str());
        if (!D)
            return -1;
        // A failing readdir or stat must not look like the end of the folder: a short listing
        // read as complete hides files.
        int Failure = 0;
        for (;;)
        {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* E = ::readdir(D);
            if (!E)
            {
                Failure = errno;
                break;
            }
            FPlatformDirectoryEntry Entry;
            Entry.Name = E->d_name;
            if (Entry.Name == "." || Entry.Name == "..")
                continue;
            // The type from readdir saves a stat for each plain file and folder.
            if (E->d_type == DT_REG || E->d_type == DT_DIR)
            {
                Entry.bIsDirectory = E->d_type == DT_DIR;
                Entry.bIsRegular = E->d_type == DT_REG;
            }
            else if (E->d_type != DT_UNKNOWN && E->d_type != DT_LNK)
            {
                // A socket, pipe or device: neither kind, no stat needed.
            }
            else
            {
                // Reached for links and for file systems that don't report a type. Flag 0 follows
                // a link, so it is listed as the kind of its target.
                struct stat St;
                if (::fstatat(::dirfd(D), E->d_name, &St, 0) == 0)
                {
                    Entry.bIsDirectory = S_ISDIR(St.st_mode);
                    Entry.bIsRegular = S_ISREG(St.st_mode);
                }
                else if (errno != ENOENT)
                {
                    // ENOENT: gone since readdir, or a dangling link; listed as neither kind.
                    Failure = errno;
                    break;
                }
            }
            Out.push_back(std::move(Entry));
        }
        ::closedir(D);
        if (Failure != 0)
        {
            // closedir may have changed errno, so the saved reason is put back.
            errno = Failure;
            return -1;
        }
        return 0;
    }
};
} // namespace

// Any stat failure, not just a missing path, reads as false.
bool IPlatformFile::DirectoryExists(const FString& Path)
{
    FPlatformFileStat St;
    return Stat(Path, St) == 0 && St.bIsDirectory;
}

// Appends to OutCreated just the folders this call made, outermost first, without clearing the
// list. Folders made before a failure stay on disk and in the list, so the caller can undo or
// flush them.
bool IPlatformFile::CreateDirectoryTree(const FString& Path, TArray<FString>* OutCreated, uint32 Mode)
{
    if (Path.empty())
        return false;
    // Each slash, and the end, closes a prefix: "/a//b" tries "/a", then "/a//b".
    for (size_t I = 1; I <= Path.size(); ++I)
    {
        if (I != Path.size() && Path[I] != '/')
            continue;
        if (I < Path.size() && Path[I - 1] == '/')
            continue; // "//" inside the path
        const FString Prefix = Path.substr(0, I);
        if (DirectoryExists(Prefix))
            continue;
        // If another process wins the race, mkdir gives EEXIST; the folder is accepted but not
        // listed as created here. A file in the way fails the DirectoryExists test.
        if (MakeDirectory(Prefix, Mode) == 0)
        {
            if (OutCreated)
                OutCreated->push_back(Prefix);
        }
        else if (errno != EEXIST || !DirectoryExists(Prefix))
            return false;
    }
    return DirectoryExists(Path);
}

// Unlike ReadWholeFile above it asks for no size or file type beforehand, and Out is empty after
// any failure.
bool IPlatformFile::LoadFile(const FString& Path, TArray<uint8>& Out, int64 MaxBytes)
{
    Out.clear();
    const int Fd = Open(Path, O_RDONLY | O_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    bool bOk = true;
    uint8 Chunk[65536];
    for (;;)
    {
        const int64 N = Read(Fd, Chunk, sizeof(Chunk));
        if (N < 0 && errno == EINTR)
            continue;
        // Tested before the append, so Out never holds more than MaxBytes. A file of exactly
        // MaxBytes is accepted.
        if (N < 0 || int64(Out.size()) + N > MaxBytes)
        {
            bOk = false;
            break;
        }
        if (N == 0)
            break;
        Out.insert(Out.end(), Chunk, Chunk + N);
    }
    Close(Fd);
    if (!bOk)
        Out.clear();
    return bOk;
}

// Takes over a valid Fd and closes it on success and failure alike, so the caller must not use or
// close it afterwards. True means that all bytes were written, the requested flush worked and the
// close succeeded.
bool IPlatformFile::WriteFlushClose(int Fd, const void* Data, int64 Size, EFileFlush Flush, uint32 Granularity,
                                    const std::function<void(int, int64)>& BeforeFlush)
{
    if (Fd < 0)
        return false;
    const uint8* Bytes = static_cast<const uint8*>(Data);
    // A negative size, or null data with a size above 0, counts as a failed write; it still goes
    // on to the close below.
    bool bWritten = Size >= 0 && (Size == 0 || Bytes);
    int64 Done = 0;
    while (bWritten && Done < Size)
    {
        const int64 N = Write(Fd, Bytes + Done, Size - Done);
        if (N < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes would loop forever, so it is a failure. With Granularity 4096 a short
        // write of 8192 continues, but one of 1000 fails because the next write would start at an
        // unaligned offset.
        if (N <= 0 || (Granularity > 1 && N % Granularity != 0))
            bWritten = false;
        else
            Done += N;
    }
    // Called only after the complete write and before the flush, so changes it makes to the file
    // are covered by that flush.
    if (bWritten && BeforeFlush)
        BeforeFlush(Fd, Done);
    // One flush only: after a failed flush the kernel may have dropped the dirty pages.
    bool bFlushed = bWritten;
    // Data skips metadata that isn't needed to read the content back, such as timestamps; All
    // flushes that too. Any other value flushes nothing.
    if (bFlushed && Flush == EFileFlush::Data)
        bFlushed = Fdatasync(Fd) == 0;
    else if (bFlushed && Flush == EFileFlush::All)
        bFlushed = Fsync(Fd) == 0;
    const bool bClosed = Close(Fd) == 0;
    return bFlushed && bClosed;
}

// Gives From the name To. Only Replace may overwrite an existing target; the other ways fail and
// leave it alone. FolderFlushFailed means the new name is in place but may not survive a power
// loss.
EDurableFileResult IPlatformFile::PublishFile(const FString& From, const FString& To, EFilePublish Publish, bool bFlushFolder)
{
    bool bByLink = Publish == EFilePublish::Link;
    if (Publish == EFilePublish::Replace)
    {
        if (RenameReplace(From, To) != 0)
            return EDurableFileResult::PublishFailed;
    }
    else if (!bByLink && RenameNoReplace(From, To) != 0)
    {
        // Only EINVAL leads to the link fallback. An existing target gives EEXIST and ends here.
        if (errno != EINVAL)
            return EDurableFileResult::PublishFailed;
        bByLink = true; // renameat2 flags unsupported here; link refuses an existing target the same way
    }
    if (bByLink)
    {
        if (Link(From, To) != 0)
            return EDurableFileResult::PublishFailed;
        // The result is ignored because To already names the complete file; a failure just leaves
        // From as a second name.
        Unlink(From);
    }
    if (bFlushFolder)
    {
        // Without it a new name can vanish at a power loss.
        const FString Folder = FPaths::GetPath(To);
        // A bare file name has no folder part, so the current folder is flushed.
        if (SyncDirectory(Folder.empty() ? FString(".") : Folder) != 0)
            return EDurableFileResult::FolderFlushFailed;
    }
    return EDurableFileResult::Written;
}

// Stays in the target's folder because a rename can't cross file systems. The fresh GUID keeps
// writers of the same path off each other's pending files.
FString IPlatformFile::MakePendingPath(const FString& Path)
{
    return Path + ".pending_" + FGuid::NewGuid().ToString(EGuidFormats::Digits);
}

// Returns the pending path, or an empty string on failure. The caller owns the file and must
// publish or unlink it.
FString IPlatformFile::WritePendingFile(const FString& Path, const void* Data, int64 Size, const FDurableFileOptions& Options)
{
    const FString Pending = MakePendingPath(Path);
    // O_EXCL makes the open fail if the name already exists, so an existing file or link is never
    // written through.
    const int Fd = Open(Pending, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Options.Mode);
    if (Fd < 0)
        return FString();
    if (WriteFlushClose(Fd, Data, Size, Options.Flush))
        return Pending;
    // A file that never got its name is of no use to anyone.
    Unlink(Pending);
    return FString();
}

// Consumes the pending file: it takes the final name, or is unlinked when publishing fails.
EDurableFileResult IPlatformFile::PublishPendingFile(const FString& Pending, const FString& Path, const FDurableFileOptions& Options)
{
    const EDurableFileResult Result = PublishFile(Pending, Path, Options.Publish, Options.bFlushFolder);
    // After a failed folder flush the pending name is already gone (renamed or unlinked).
    if (Result == EDurableFileResult::PublishFailed)
        Unlink(Pending);
    return Result;
}

// On WriteFailed the target has not been touched, since everything up to then happened under the
// pending name.
EDurableFileResult IPlatformFile::WriteFileDurably(const FString& Path, const void* Data, int64 Size, const FDurableFileOptions& Options)
{
    const FString Pending = WritePendingFile(Path, Data, Size, Options);
    return Pending.empty() ? EDurableFileResult::WriteFailed : PublishPendingFile(Pending, Path, Options);
}

FPlatformFileManager::FPlatformFileManager() : Current(&GetDefault()) {}

FPlatformFileManager& FPlatformFileManager::Get()
{
    static FPlatformFileManager Instance;
    return Instance;
}

// A function-local static is built on first use, so it is ready when the manager's constructor
// asks for it.
IPlatformFile& FPlatformFileManager::GetDefault()
{
    static FPosixPlatformFile Posix;
    return Posix;
}

// Null brings back the POSIX implementation. Only the pointer is kept, so File must outlive its
// use. The release store lets a thread that loads it with acquire see a fully set up object.
void FPlatformFileManager::SetPlatformFile(IPlatformFile* File)
{
    Current.store(File ? File : &GetDefault(), std::memory_order_release);
}

// ---- fault injection ----

void FFaultInjectingPlatformFile::AddFault(const FFault& Fault)
{
    // The count starts at 0, so Nth is measured from the moment the fault was added, not from the
    // first recorded call.
    std::lock_guard Guard(Mutex);
    Faults.push_back(FActiveFault{Fault, 0});
}

// The recorded calls and the injected count are kept.
void FFaultInjectingPlatformFile::ClearFaults()
{
    std::lock_guard Guard(Mutex);
    Faults.clear();
}

// Returns a copy, so the caller can walk it while other threads go on recording.
TArray<FFaultInjectingPlatformFile::FCall> FFaultInjectingPlatformFile::GetCalls() const
{
    std::lock_guard Guard(Mutex);
    return Calls;
}

TArray<FFaultInjectingPlatformFile::FCall> FFaultInjectingPlatformFile::GetCalls(std::thread::id Thread) const
{
    std::lock_guard Guard(Mutex);
    TArray<FCall> Out;
    for (const FCall& C : Calls)
        if (C.Thread == Thread)
            Out.push_back(C);
    return Out;
}

void FFaultInjectingPlatformFile::ClearCalls()
{
    std::lock_guard Guard(Mutex);
    Calls.clear();
}

// Counts calls that had a fault applied, at most one per call however many faults match.
int32 FFaultInjectingPlatformFile::GetInjectedCount() const
{
    std::lock_guard Guard(Mutex);
    return Injected;
}

// Counts Thread's calls from now on, starting at 1. A value of 0 or less turns the crash off.
void FFaultInjectingPlatformFile::CrashAtCall(int32 Nth, std::thread::id Thread)
{
    std::lock_guard Guard(Mutex);
    CrashAt = Nth;
    CrashSeen = 0;
    CrashThread = Thread;
}

// Takes the mutex itself, so call it without holding it. A descriptor not opened through this
// wrapper gets a name such as "fd:7", which fault patterns can still match.
FString FFaultInjectingPlatformFile::PathOf(int Fd) const
{
    std::lock_guard Guard(Mutex);
    const auto It = OpenPaths.find(Fd);
    return It == OpenPaths.end() ? Printf("fd:%d", Fd) : It->second;
}

// Every wrapped call passes through here before it reaches Lower. Returns true, with OutFault
// filled in, when the call is to fail or be cut short.
bool FFaultInjectingPlatformFile::Begin(EPlatformFileOp Op, const FString& Path, FFault& OutFault)
{
    std::lock_guard Guard(Mutex);
    // Recorded first, so the log also holds calls that are then failed by a fault.
    Calls.push_back(FCall{Op, Path, std::this_thread::get_id()});
    // SIGKILL can't be caught, so no handlers or destructors run, and the Nth call itself never
    // reaches Lower. The order of the tests matters: CrashSeen advances only for the chosen
    // thread.
    if (CrashAt > 0 && std::this_thread::get_id() == CrashThread && ++CrashSeen == CrashAt)
        ::kill(::getpid(), SIGKILL);
    // Every matching fault counts the call; the first one due is applied.
    bool bDue = false;
    for (FActiveFault& F : Faults)
    {
        // With flags 0 a "*" also matches slashes, so "*.tmp" covers files in any folder.
        if (F.Fault.Op != Op || ::fnmatch(F.Fault.PathPattern.c_str(), Path.c_str(), 0) != 0)
            continue;
        ++F.Seen;
        // With Nth 2 and Times 1 the second match is due, since 2 is below 2 + 1, and the third is
        // not. A negative Times never runs out.
        if (bDue || F.Seen < F.Fault.Nth || (F.Fault.Times >= 0 && F.Seen >= F.Fault.Nth + F.Fault.Times))
            continue;
        bDue = true;
        OutFault = F.Fault;
    }
    Injected += bDue ? 1 : 0;
    return bDue;
}

// Fails with the fault's errno without touching Lower, or else runs the call. The mutex is free by
// then, so a slow call doesn't hold up other threads. Taking the return type from the lambda
// serves both int and int64 calls.
template <typename FCallLower>
auto FFaultInjectingPlatformFile::Pass(EPlatformFileOp Op, const FString& Path, FCallLower&& CallLower) -> decltype(CallLower())
{
    FFault Fault;
    if (Begin(Op, Path, Fault))
    {
        errno = Fault.Errno;
        return -1;
    }
    return CallLower();
}

int FFaultInjectingPlatformFile::Open(const FString& Path, int Flags, uint32 Mode)
{
    const int Fd = Pass(EPlatformFileOp::Open, Path, [&] { return Lower.Open(Path, Flags, Mode); });
    // Remembered so that later calls, which carry only the descriptor, can be matched and logged
    // by path. A reused descriptor number overwrites its old entry.
    if (Fd >= 0)
    {
        std::lock_guard Guard(Mutex);
        OpenPaths[Fd] = Path;
    }
    return Fd;
}

int64 FFaultInjectingPlatformFile::Read(int Fd, void* Data, int64 Count)
{
    return Pass(EPlatformFileOp::Read, PathOf(Fd), [&] { return Lower.Read(Fd, Data, Count); });
}

int64 FFaultInjectingPlatformFile::Write(int Fd, const void* Data, int64 Count)
{
    FFault Fault;
    if (Begin(EPlatformFileOp::Write, PathOf(Fd), Fault))
    {
        // The fault picks one of three outcomes: 0 reports that nothing was written, a negative
        // value fails with errno, and a positive one caps a real write. With Count 4096 and a cap
        // of 100, at most 100 bytes reach the file.
        if (Fault.ShortWriteBytes == 0)
            return 0;
        if (Fault.ShortWriteBytes < 0)
        {
            errno = Fault.Errno;
            return -1;
        }
        Count = std::min(Count, Fault.ShortWriteBytes);
    }
    return Lower.Write(Fd, Data, Count);
}

int FFaultInjectingPlatformFile::Fallocate(int Fd, int Mode, int64 Offset, int64 Length)
{
    return Pass(EPlatformFileOp::Fallocate, PathOf(Fd), [&] { return Lower.Fallocate(Fd, Mode, Offset, Length); });
}

int FFaultInjectingPlatformFile::Ftruncate(int Fd, int64 Length)
{
    return Pass(EPlatformFileOp::Ftruncate, PathOf(Fd), [&] { return Lower.Ftruncate(Fd, Length); });
}

int FFaultInjectingPlatformFile::Fdatasync(int Fd)
{
    return Pass(EPlatformFileOp::Fdatasync, PathOf(Fd), [&] { return Lower.Fdatasync(Fd); });
}

int FFaultInjectingPlatformFile::Fsync(int Fd)
{
    return Pass(EPlatformFileOp::Fsync, PathOf(Fd), [&] { return Lower.Fsync(Fd); });
}

int FFaultInjectingPlatformFile::Close(int Fd)
{
    // Looked up before the entry is erased, or the log and the patterns would see only "fd:N".
    const FString Path = PathOf(Fd);
    {
        std::lock_guard Guard(Mutex);
        // Erased before the real close: once the number is free, another thread's Open may get it,
        // and erasing later would remove that new entry.
        OpenPaths.erase(Fd);
    }
    FFault Fault;
    if (Begin(EPlatformFileOp::Close, Path, Fault))
    {
        // A failed close still releases the descriptor, as on Linux.
        Lower.Close(Fd);
        errno = Fault.Errno;
        return -1;
    }
    return Lower.Close(Fd);
}

int FFaultInjectingPlatformFile::StatxDirectIo(int Fd, FPlatformDirectIoAlignment& Out)
{
    // Reset here because an injected fault skips Lower, which would otherwise leave the caller's
    // old values in Out.
    Out = FPlatformDirectIoAlignment();
    return Pass(EPlatformFileOp::Statx, PathOf(Fd), [&] { return Lower.StatxDirectIo(Fd, Out); });
}

int FFaultInjectingPlatformFile::Flock(int Fd, int Operation)
{
    return Pass(EPlatformFileOp::Flock, PathOf(Fd), [&] { return Lower.Flock(Fd, Operation); });
}

int FFaultInjectingPlatformFile::RenameNoReplace(const FString& From, const FString& To)
{
    // Logged and matched by the target, as in RenameReplace and Link, so a pattern for the final
    // path hits every way of publishing and needn't know the random pending name.
    return Pass(EPlatformFileOp::Rename, To, [&] { return Lower.RenameNoReplace(From, To); });
}

int FFaultInjectingPlatformFile::RenameReplace(const FString& From, const FString& To)
{
    return Pass(EPlatformFileOp::RenameReplace, To, [&] { return Lower.RenameReplace(From, To); });
}

int FFaultInjectingPlatformFile::Link(const FString& From, const FString& To)
{
    return Pass(EPlatformFileOp::Link, To, [&] { return Lower.Link(From, To); });
}

int FFaultInjectingPlatformFile::Unlink(const FString& Path)
{
    return Pass(EPlatformFileOp::Unlink, Path, [&] { return Lower.Unlink(Path); });
}

int FFaultInjectingPlatformFile::MakeDirectory(const FString& Path, uint32 Mode)
{
    return Pass(EPlatformFileOp::MakeDirectory, Path, [&] { return Lower.MakeDirectory(Path, Mode); });
}

int FFaultInjectingPlatformFile::SyncDirectory(const FString& Path)
{
    return Pass(EPlatformFileOp::SyncDirectory, Path, [&] { return Lower.SyncDirectory(Path); });
}

int FFaultInjectingPlatformFile::Stat(const FString& Path, FPlatformFileStat& Out)
{
    // Cleared here for the same reason as in StatxDirectIo.
    Out = FPlatformFileStat();
    return Pass(EPlatformFileOp::Stat, Path, [&] { return Lower.Stat(Path, Out); });
}

int FFaultInjectingPlatformFile::ListDirectory(const FString& Path, TArray<FPlatformDirectoryEntry>& Out)
{
    // With a negative PartialEntries the fault skips Lower, and the caller gets this empty list
    // with the error.
    Out.clear();
    FFault Fault;
    if (!Begin(EPlatformFileOp::ListDirectory, Path, Fault))
        return Lower.ListDirectory(Path, Out);
    if (Fault.PartialEntries >= 0)
    {
        // A folder that fails part way: the entries read so far, then the error.
        const int R = Lower.ListDirectory(Path, Out);
        // With PartialEntries 2 and five real entries, the caller gets two and then the error.
        if (R == 0 && int64(Out.size()) > Fault.PartialEntries)
            Out.resize(size_t(Fault.PartialEntries));
    }
    // Set last because the real listing above may have changed errno.
    errno = Fault.Errno;
    return -1;
}
