#pragma once
// The platform file layer: descriptor-level file calls in POSIX form (a result of -1 leaves the
// cause in errno). Code that must be testable under disk failures makes every filesystem call
// through FPlatformFileManager::Get().GetPlatformFile(), which a test may wrap.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "Containers.h"

enum class EPlatformFileOp : uint8
{
    Open,
    Read,
    Write,
    Fallocate,
    Ftruncate,
    Fdatasync,
    Fsync,
    Close,
    Statx,
    Flock,
    Rename,
    Link,
    Unlink,
    MakeDirectory,
    SyncDirectory,
    Stat,
    ListDirectory,
    RenameReplace,
};
const char* LexToString(EPlatformFileOp Op);

struct FPlatformFileStat
{
    bool bIsDirectory = false;
    bool bIsRegular = false;
    int64 Size = 0;
    int64 AllocatedBytes = 0; // st_blocks * 512
    // Which file this is and when its content or metadata last changed (st_ctim, which no caller
    // can set back): equal values mean the bytes are the ones seen before.
    uint64 Device = 0;
    uint64 Inode = 0;
    int64 ChangedNs = 0;
};

struct FPlatformDirectoryEntry
{
    FString Name;
    bool bIsDirectory = false;
    bool bIsRegular = false;
};

// What statx(STATX_DIOALIGN) reported for one open file.
struct FPlatformDirectIoAlignment
{
    bool bReported = false; // the STATX_DIOALIGN bit came back
    uint32 MemoryAlign = 0;
    uint32 OffsetAlign = 0;
};

// How a finished file is flushed before it gets its final name.
enum class EFileFlush : uint8
{
    None, // the page cache only: a crash may lose the file, never show it half-written
    Data, // fdatasync
    All,  // fsync
};

// How a finished file takes its final name.
enum class EFilePublish : uint8
{
    Replace,   // rename: an existing target is replaced
    NoReplace, // renameat2(RENAME_NOREPLACE), link + unlink where unsupported: an existing target fails
    Link,      // link + unlink: an existing target fails
};

struct FDurableFileOptions
{
    uint32 Mode = 0644;
    EFileFlush Flush = EFileFlush::Data;
    EFilePublish Publish = EFilePublish::NoReplace;
    bool bFlushFolder = true; // fsync the target's folder once the name is in place
};

enum class EDurableFileResult : uint8
{
    Written,
    WriteFailed,       // the pending file could not be made, written in full, flushed or closed
    PublishFailed,     // the pending file could not take the final name
    FolderFlushFailed, // the final name is in place but its folder could not be flushed
};

class IPlatformFile
{
public:
    virtual ~IPlatformFile() = default;

    virtual int Open(const FString& Path, int Flags, uint32 Mode = 0644) = 0;
    virtual int64 Read(int Fd, void* Data, int64 Count) = 0;
    virtual int64 Write(int Fd, const void* Data, int64 Count) = 0;
    virtual int Fallocate(int Fd, int Mode, int64 Offset, int64 Length) = 0;
    virtual int Ftruncate(int Fd, int64 Length) = 0;
    virtual int Fdatasync(int Fd) = 0;
    virtual int Fsync(int Fd) = 0;
    virtual int Close(int Fd) = 0;
    virtual int StatxDirectIo(int Fd, FPlatformDirectIoAlignment& Out) = 0;
    virtual int Flock(int Fd, int Operation) = 0;
    // renameat2 with RENAME_NOREPLACE: EEXIST when the target is there, EINVAL where unsupported.
    virtual int RenameNoReplace(const FString& From, const FString& To) = 0;
    // rename(2): an existing target is replaced.
    virtual int RenameReplace(const FString& From, const FString& To) = 0;
    virtual int Link(const FString& From, const FString& To) = 0;
    virtual int Unlink(const FString& Path) = 0;
    virtual int MakeDirectory(const FString& Path, uint32 Mode = 0755) = 0;
    // Flushes a folder's entries (open O_DIRECTORY, fsync, close) as one call.
    virtual int SyncDirectory(const FString& Path) = 0;
    // Follows symbolic links.
    virtual int Stat(const FString& Path, FPlatformFileStat& Out) = 0;
    // Every entry but "." and "..". -1 when the folder cannot be opened or any entry cannot be
    // read or typed; Out then holds the entries read before the failure, never a whole listing.
    virtual int ListDirectory(const FString& Path, TArray<FPlatformDirectoryEntry>& Out) = 0;

    // Helpers built on the calls above.
    // Creates Path and every missing parent with Mode; the folders made, outermost first, go to OutCreated.
    bool CreateDirectoryTree(const FString& Path, TArray<FString>* OutCreated = nullptr, uint32 Mode = 0755);
    bool DirectoryExists(const FString& Path);
    // Whole file, at most MaxBytes; false when missing, unreadable or larger.
    bool LoadFile(const FString& Path, TArray<uint8>& Out, int64 MaxBytes = INT32_MAX);

    // The one way a new file is written so that it is either absent or complete. The parts:
    // Writes Size bytes to an open descriptor (EINTR retried; a failed or zero-byte write fails,
    // and with Granularity above 1 so does a count off it), runs BeforeFlush once everything is
    // written, flushes as asked and closes the descriptor in every case. True when all succeeded.
    bool WriteFlushClose(int Fd, const void* Data, int64 Size, EFileFlush Flush, uint32 Granularity = 1,
                         const std::function<void(int Fd, int64 Written)>& BeforeFlush = {});
    // Gives a finished file its final name and flushes the target's folder when asked. With
    // link + unlink a failed unlink is not a failure: the complete file is under its final name
    // and the pending name is only a second link to it.
    EDurableFileResult PublishFile(const FString& From, const FString& To, EFilePublish Publish, bool bFlushFolder);
    // The whole write: "<Path>.pending_<32 hex>", created exclusively with Options.Mode, written,
    // flushed, closed and published onto Path. A pending file that cannot be published is removed.
    EDurableFileResult WriteFileDurably(const FString& Path, const void* Data, int64 Size, const FDurableFileOptions& Options);
    // Its two halves, for a caller that names the file later or on another thread: the pending file
    // made, written, flushed and closed (its path; "" when a step failed, and then none is left),
    // and its publication onto Path (a pending file that cannot take the name is removed).
    FString WritePendingFile(const FString& Path, const void* Data, int64 Size, const FDurableFileOptions& Options);
    EDurableFileResult PublishPendingFile(const FString& Pending, const FString& Path, const FDurableFileOptions& Options);
    // "<Path>.pending_<32 hex>" with a new GUID.
    static FString MakePendingPath(const FString& Path);
};

class FPlatformFileManager
{
public:
    static FPlatformFileManager& Get();
    IPlatformFile& GetPlatformFile() { return *Current.load(std::memory_order_acquire); }
    // nullptr restores the POSIX default.
    void SetPlatformFile(IPlatformFile* File);
    static IPlatformFile& GetDefault();

private:
    FPlatformFileManager();
    std::atomic<IPlatformFile*> Current;
};

// Test seam: wraps a lower layer, records every call and fails chosen ones. Thread-safe, so a
// background worker's calls are seen and failed too.
class FFaultInjectingPlatformFile final : public IPlatformFile
{
public:
    struct FFault
    {
        EPlatformFileOp Op = EPlatformFileOp::Write;
        FString PathPattern = "*"; // fnmatch pattern against the full path
        int32 Nth = 1;             // the first matching call that fails (1-based)
        int32 Times = 1;           // how many matching calls from the Nth on fail; -1 for all
        int Errno = EIO;
        int64 ShortWriteBytes = -1; // >= 0: a write passes at most this many bytes instead of failing
        int64 PartialEntries = -1;  // >= 0: a listing yields at most this many entries, then fails with Errno
    };
    struct FCall
    {
        EPlatformFileOp Op;
        FString Path;
        std::thread::id Thread;
    };

    explicit FFaultInjectingPlatformFile(IPlatformFile& InLower = FPlatformFileManager::GetDefault()) : Lower(InLower) {}

    void AddFault(const FFault& Fault);
    void ClearFaults();
    TArray<FCall> GetCalls() const;
    // The calls of one thread, in order.
    TArray<FCall> GetCalls(std::thread::id Thread) const;
    void ClearCalls();
    // How many injected failures happened so far.
    int32 GetInjectedCount() const;
    // A repeatable crash point: the process kills itself with SIGKILL at the Nth call (1-based)
    // that Thread makes through this layer, before the call reaches the lower layer. 0 disarms.
    void CrashAtCall(int32 Nth, std::thread::id Thread = std::this_thread::get_id());

    int Open(const FString& Path, int Flags, uint32 Mode = 0644) override;
    int64 Read(int Fd, void* Data, int64 Count) override;
    int64 Write(int Fd, const void* Data, int64 Count) override;
    int Fallocate(int Fd, int Mode, int64 Offset, int64 Length) override;
    int Ftruncate(int Fd, int64 Length) override;
    int Fdatasync(int Fd) override;
    int Fsync(int Fd) override;
    int Close(int Fd) override;
    int StatxDirectIo(int Fd, FPlatformDirectIoAlignment& Out) override;
    int Flock(int Fd, int Operation) override;
    int RenameNoReplace(const FString& From, const FString& To) override;
    int RenameReplace(const FString& From, const FString& To) override;
    int Link(const FString& From, const FString& To) override;
    int Unlink(const FString& Path) override;
    int MakeDirectory(const FString& Path, uint32 Mode = 0755) override;
    int SyncDirectory(const FString& Path) override;
    int Stat(const FString& Path, FPlatformFileStat& Out) override;
    int ListDirectory(const FString& Path, TArray<FPlatformDirectoryEntry>& Out) override;

private:
    struct FActiveFault
    {
        FFault Fault;
        int32 Seen = 0;
    };
    // Records the call; returns the fault to apply, if any (a copy, taken under the lock).
    bool Begin(EPlatformFileOp Op, const FString& Path, FFault& OutFault);
    template <typename FCallLower>
    auto Pass(EPlatformFileOp Op, const FString& Path, FCallLower&& CallLower) -> decltype(CallLower());
    FString PathOf(int Fd) const;

    IPlatformFile& Lower;
    mutable std::mutex Mutex;
    TArray<FActiveFault> Faults;
    TArray<FCall> Calls;
    std::unordered_map<int, FString> OpenPaths;
    int32 Injected = 0;
    int32 CrashAt = 0;
    int32 CrashSeen = 0;
    std::thread::id CrashThread;
};

// Installs a wrapper for one scope and restores the previous layer afterwards.
class FScopedPlatformFile
{
public:
    explicit FScopedPlatformFile(IPlatformFile& File) : Previous(&FPlatformFileManager::Get().GetPlatformFile())
    {
        FPlatformFileManager::Get().SetPlatformFile(&File);
    }
    ~FScopedPlatformFile() { FPlatformFileManager::Get().SetPlatformFile(Previous); }
    FScopedPlatformFile(const FScopedPlatformFile&) = delete;
    FScopedPlatformFile& operator=(const FScopedPlatformFile&) = delete;

private:
    IPlatformFile* Previous;
};
