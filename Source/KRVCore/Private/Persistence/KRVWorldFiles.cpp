#include "Persistence/KRVWorldFiles.h"

#include "JsonSerializer.h"
#include "JsonWriter.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace KRVWorldFiles
{
namespace
{
IPlatformFile& Files() { return FPlatformFileManager::Get().GetPlatformFile(); }

constexpr int WriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

FString FolderOf(const FString& Path)
{
    const FString Folder = FPaths::GetPath(Path);
    return Folder.empty() ? FString(".") : Folder;
}

bool SortedNames(TArray<FString>& Names, bool bDescending)
{
    // Ties ignoring case fall back to the bytes, so the order never depends on the directory.
    std::sort(Names.begin(), Names.end(), [bDescending](const FString& A, const FString& B) {
        int32 C = CompareIgnoreCase(A, B);
        if (C == 0)
            C = A.compare(B);
        return bDescending ? C > 0 : C < 0;
    });
    return true;
}

TArray<FString> ListFiles(const FString& Folder, bool (*Keep)(const FString& Name))
{
    TArray<FPlatformDirectoryEntry> Entries;
    TArray<FString> Names;
    if (Files().ListDirectory(Folder, Entries) != 0)
        return Names;
    for (FPlatformDirectoryEntry& E : Entries)
        if (E.bIsRegular && Keep(E.Name))
            Names.push_back(std::move(E.Name));
    return Names;
}

struct FFreeDeleter
{
    void operator()(uint8* P) const { std::free(P); }
};
} // namespace

FString MakeRecordFileName(int64 Sequence, const FGuid& Id)
{
    return Printf("%020lld_%s.json", static_cast<long long>(Sequence), Id.ToString(EGuidFormats::Digits).c_str());
}

FString MakeEnvelopeText(FStringView Payload, FStringView Digest, double UtcEpochMs)
{
    FString Out;
    Out.reserve(Payload.size() + Payload.size() / 8 + 128);
    Out += "{\"payload\":";
    bool bOk = JsonText::AppendString(Out, Payload);
    Out += ",\"sha256\":";
    bOk = JsonText::AppendString(Out, Digest) && bOk;
    Out += ",\"utcEpochMs\":";
    bOk = JsonText::AppendDouble(Out, UtcEpochMs) && bOk;
    Out += '}';
    return bOk ? Out : FString();
}

double UtcEpochMilliseconds()
{
    timespec Now;
    ::clock_gettime(CLOCK_REALTIME, &Now);
    const int64 Ticks = int64(Now.tv_sec) * 10000000 + Now.tv_nsec / 100;
    return double(Ticks) / 10000.0;
}

bool ReadRecordDocument(const FString& Path, TSharedPtr<FJsonObject>& OutDocument, int32& OutFormat, FString& OutError)
{
    OutDocument.reset();
    TArray<uint8> Bytes;
    FString Text;
    if (Files().LoadFile(ToLongPath(Path), Bytes, MaxRecordFileBytes))
    {
        const size_t N = Bytes.size();
        if (N >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
            Text.assign(reinterpret_cast<const char*>(Bytes.data()) + 3, N - 3);
        else if (N >= 2 && ((Bytes[0] == 0xFF && Bytes[1] == 0xFE) || (Bytes[0] == 0xFE && Bytes[1] == 0xFF)))
            Text = Utf16ToUtf8(Bytes.data() + 2, N - 2, Bytes[0] == 0xFE);
        else
            Text.assign(reinterpret_cast<const char*>(Bytes.data()), N);
    }
    TSharedPtr<FJsonObject> Envelope;
    FString Payload, Digest;
    const TSharedPtr<FJsonValue> PayloadValue = Text.empty() || !FJsonSerializer::Deserialize(Text, Envelope) ? nullptr : Envelope->TryGetField("payload");
    const TSharedPtr<FJsonValue> DigestValue = PayloadValue ? Envelope->TryGetField("sha256") : nullptr;
    if (!DigestValue || !PayloadValue->TryGetString(Payload) || !DigestValue->TryGetString(Digest) ||
        !EqualsIgnoreCase(Sha256HexOfString(Payload), Digest))
    {
        OutError = CorruptEnvelopeText;
        return false;
    }
    if (!FJsonSerializer::Deserialize(Payload, OutDocument))
    {
        OutError = InvalidPayloadText;
        return false;
    }
    const TSharedPtr<FJsonValue> FormatValue = OutDocument->TryGetField("prototypeFormat");
    double Format = 0;
    if (!FormatValue || !FormatValue->TryGetNumber(Format))
    {
        OutError = MissingFormatText;
        return false;
    }
    if (!std::isfinite(Format) || Format != std::floor(Format) || Format < 2 || Format > 5)
    {
        OutError = UnsupportedFormatText;
        return false;
    }
    OutFormat = int32(Format);
    return true;
}

TArray<FString> ListRecordFileNames(const FString& Folder, bool bDescending)
{
    TArray<FString> Names = ListFiles(Folder, [](const FString& Name) { return EndsWithIgnoreCase(Name, ".json"); });
    SortedNames(Names, bDescending);
    return Names;
}

TArray<FString> ListPreparedFiles(const FString& Folder)
{
    TArray<FString> Names = ListFiles(Folder, [](const FString& Name) { return StartsWithIgnoreCase(Name, PreparedPrefix); });
    SortedNames(Names, false);
    for (FString& Name : Names)
        Name = FPaths::Combine(Folder, Name);
    return Names;
}

FString ToLongPath(FStringView Path)
{
    if (!Path.empty() && Path[0] == '/')
        return FString(Path);
    // Against the current folder, which every other call of the store resolves relative paths by.
    char Cwd[4096];
    if (!::getcwd(Cwd, sizeof(Cwd)))
        return FString(Path);
    return FPaths::Combine(Cwd, Path);
}

bool CreateDurableTree(const FString& Path)
{
    IPlatformFile& F = FPlatformFileManager::Get().GetPlatformFile();
    TArray<FString> Created;
    if (!F.CreateDirectoryTree(ToLongPath(Path), &Created))
        return false;
    for (const FString& Folder : Created)
    {
        const FString Parent = FPaths::GetPath(Folder);
        if (F.SyncDirectory(Parent.empty() ? FString("/") : Parent) != 0)
            return false;
    }
    return true;
}

uint32 DirectIoSectorSize(const FPlatformDirectIoAlignment& Reported)
{
    if (!Reported.bReported)
        return 0;
    const uint32 Sector = std::max(Reported.MemoryAlign, Reported.OffsetAlign);
    if (Sector == 0 || Sector > MaxSectorSize || (Sector & (Sector - 1)) != 0)
        return 0;
    return Sector;
}

int OpenWorldLock(const FString& Path)
{
    IPlatformFile& F = Files();
    const int Fd = F.Open(ToLongPath(Path), O_WRONLY | O_CREAT | O_CLOEXEC);
    if (Fd < 0)
        return -1;
    // flock belongs to the open file, so a second store of this same process is refused too.
    if (F.Flock(Fd, LOCK_EX | LOCK_NB) != 0)
    {
        F.Close(Fd);
        return -1;
    }
    // Emptied only once held; the lock, not the content, is what matters, so a failure here is not one.
    F.Ftruncate(Fd, 0);
    return Fd;
}

void CloseWorldLock(int& Fd)
{
    if (Fd >= 0)
        Files().Close(Fd);
    Fd = -1;
}

FKRVPreparedFile::~FKRVPreparedFile()
{
    if (Handle >= 0)
        Files().Close(Handle);
}

bool DurableWrite(const FString& Path, const uint8* Bytes, int32 Length, FKRVPreparedFile* Prepared)
{
    if (!Bytes || Length < 1)
        return false;
    IPlatformFile& F = Files();
    const bool bDirect = Prepared && Prepared->bUnbuffered;
    const uint32 Alignment = bDirect ? Prepared->Alignment : 1;
    int64 Size = Length;
    const uint8* Data = Bytes;
    std::unique_ptr<uint8, FFreeDeleter> Aligned;
    if (bDirect)
    {
        Size = (int64(Length) + Alignment - 1) / Alignment * Alignment;
        if (Size > INT32_MAX)
            return false;
        Aligned.reset(static_cast<uint8*>(std::aligned_alloc(Alignment, static_cast<size_t>(Size))));
        if (!Aligned)
            return false;
        std::memset(Aligned.get(), ' ', static_cast<size_t>(Size));
        std::memcpy(Aligned.get(), Bytes, static_cast<size_t>(Length));
        Data = Aligned.get();
    }

    int Fd;
    if (Prepared)
    {
        Fd = Prepared->Handle;
        Prepared->Handle = -1;
    }
    else
        Fd = F.Open(ToLongPath(Path), WriteFlags);
    if (Fd < 0)
        return false;

    bool bWritten = true;
    int64 Done = 0;
    while (Done < Size)
    {
        const int64 N = F.Write(Fd, Data + Done, Size - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0 || (bDirect && N % Alignment != 0))
        {
            bWritten = false;
            break;
        }
        Done += N;
    }
    // A finished record keeps only its own blocks, not the whole reservation. ext4 ignores a hole
    // punched past the end of the file, and there a truncation to the length frees the blocks.
    if (bWritten && Prepared && Done < PreparedReservation)
    {
        F.Fallocate(Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Done, PreparedReservation - Done);
        F.Ftruncate(Fd, Done);
    }
    // One flush only: after a failed fdatasync the kernel may have dropped the dirty pages.
    const bool bFlushed = bWritten && F.Fdatasync(Fd) == 0;
    const bool bClosed = F.Close(Fd) == 0;
    return bWritten && bFlushed && bClosed;
}

bool MoveRecordFile(const FString& From, const FString& To)
{
    IPlatformFile& F = Files();
    const FString Source = ToLongPath(From), Target = ToLongPath(To);
    if (F.RenameNoReplace(Source, Target) != 0)
    {
        if (errno != EINVAL)
            return false;
        // No renameat2 flags here: link refuses an existing target the same way.
        if (F.Link(Source, Target) != 0 || F.Unlink(Source) != 0)
            return false;
    }
    return F.SyncDirectory(FolderOf(Target)) == 0;
}

// ---- preparer ----

FKRVRecordPreparer::FKRVRecordPreparer(const FString& WorldDir)
{
    static const char* const Folders[2] = {"Journal", "Snapshots"};
    static const int32 Capacities[2] = {JournalPoolCapacity, SnapshotPoolCapacity};
    for (int32 I = 0; I < 2; ++I)
    {
        FKRVRecordPool& Pool = Pools[I];
        Pool.Folder = FPaths::Combine(WorldDir, Folders[I]);
        Pool.Capacity = Capacities[I];
        for (const FString& Path : ListPreparedFiles(Pool.Folder))
        {
            // Only empty ones are ours to reuse; anything with content is left alone.
            FPlatformFileStat St;
            if (Files().Stat(Path, St) == 0 && St.bIsRegular && St.Size == 0)
                Pool.Leftovers.push_back(Path);
        }
        RefillIfLow(I);
    }
}

FKRVRecordPreparer::~FKRVRecordPreparer()
{
    bStop.exchange(true);
    for (FKRVRecordPool& Pool : Pools)
        Pool.Task.Wait();
}

FKRVPreparedFilePtr FKRVRecordPreparer::TakePrepared(const FString& TargetFolder)
{
    FString Folder = TargetFolder;
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    const int32 Index = EqualsIgnoreCase(FPaths::GetCleanFilename(Folder), "Snapshots") ? 1 : 0;
    FKRVPreparedFilePtr Taken;
    {
        std::lock_guard Guard(Pools[Index].Lock);
        if (!Pools[Index].Ready.empty())
        {
            Taken = std::move(Pools[Index].Ready.back());
            Pools[Index].Ready.pop_back();
        }
    }
    RefillIfLow(Index);
    return Taken;
}

void FKRVRecordPreparer::RefillIfLow(int32 PoolIndex)
{
    FKRVRecordPool& Pool = Pools[PoolIndex];
    {
        std::lock_guard Guard(Pool.Lock);
        if (int32(Pool.Ready.size()) > Pool.Capacity / 2)
            return;
    }
    if (Pool.Task.IsValid() && !Pool.Task.IsReady())
        return;
    Pool.Task = Async(EAsyncExecution::ThreadPool, [this, PoolIndex] { RunWorker(PoolIndex); });
}

int32 FKRVRecordPreparer::GetReadyCount(int32 PoolIndex)
{
    std::lock_guard Guard(Pools[PoolIndex].Lock);
    return int32(Pools[PoolIndex].Ready.size());
}

void FKRVRecordPreparer::WaitForFills()
{
    for (FKRVRecordPool& Pool : Pools)
        Pool.Task.Wait();
}

FKRVPreparedFilePtr FKRVRecordPreparer::PrepareFile(const FString& Path)
{
    IPlatformFile& F = Files();
    auto File = std::make_unique<FKRVPreparedFile>();
    File->Path = Path;
    const FString OsPath = ToLongPath(Path);
    File->Handle = F.Open(OsPath, WriteFlags | O_DIRECT);
    File->bUnbuffered = File->Handle >= 0;
    if (File->Handle < 0)
        File->Handle = F.Open(OsPath, WriteFlags);
    if (File->Handle < 0)
        return nullptr;
    if (File->bUnbuffered)
    {
        // The alignment is asked of the open file: a folder reports none.
        FPlatformDirectIoAlignment Reported;
        const uint32 Sector = F.StatxDirectIo(File->Handle, Reported) == 0 ? DirectIoSectorSize(Reported) : 0;
        if (Sector == 0)
        {
            const int Direct = File->Handle;
            File->Handle = -1;
            File->bUnbuffered = false;
            if (F.Close(Direct) != 0)
                return nullptr;
            File->Handle = F.Open(OsPath, WriteFlags);
            if (File->Handle < 0)
                return nullptr;
        }
        else
            File->Alignment = std::max(Sector, DefaultAlignment);
    }
    F.Fallocate(File->Handle, FALLOC_FL_KEEP_SIZE, 0, PreparedReservation);
    if (F.Fsync(File->Handle) != 0)
        return nullptr;
    return File;
}

void FKRVRecordPreparer::RunWorker(int32 PoolIndex)
{
    FKRVRecordPool& Pool = Pools[PoolIndex];
    if (bStop.load())
        return;
    for (;;)
    {
        {
            std::lock_guard Guard(Pool.Lock);
            if (int32(Pool.Ready.size()) >= Pool.Capacity)
                return;
        }
        FString Path;
        if (!Pool.Leftovers.empty())
        {
            Path = std::move(Pool.Leftovers.back());
            Pool.Leftovers.pop_back();
        }
        else
            Path = FPaths::Combine(Pool.Folder, FString(PreparedPrefix) + FGuid::NewGuid().ToString(EGuidFormats::Digits));
        FKRVPreparedFilePtr File = PrepareFile(Path);
        if (!File)
            return;
        {
            std::lock_guard Guard(Pool.Lock);
            Pool.Ready.push_back(std::move(File));
        }
        FPlatformProcess::Sleep(0.01);
        if (bStop.load())
            return;
    }
}

bool WriteRecordPayload(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target,
                        FStringView Payload, FString& OutError)
{
    const FString Digest = Sha256HexOfString(Payload);
    if (Payload.empty() || Digest.empty())
    {
        OutError = SerializeFailedText;
        return false;
    }
    const FString Envelope = MakeEnvelopeText(Payload, Digest, UtcEpochMilliseconds());
    if (Envelope.empty())
    {
        OutError = SerializeFailedText;
        return false;
    }
    if (!Preparer)
        Preparer = std::make_unique<FKRVRecordPreparer>(WorldDir);
    const FKRVPreparedFilePtr Prepared = Preparer->TakePrepared(FPaths::GetPath(Target));
    const FString Pending =
        Prepared ? Prepared->Path : Target + ".pending_" + FGuid::NewGuid().ToString(EGuidFormats::Digits);
    if (Envelope.size() > size_t(INT32_MAX) ||
        !DurableWrite(Pending, reinterpret_cast<const uint8*>(Envelope.data()), int32(Envelope.size()), Prepared.get()))
    {
        OutError = DurableWriteFailedText;
        return false;
    }
    if (!MoveRecordFile(Pending, Target))
    {
        OutError = RenameFailedText;
        return false;
    }
    return true;
}
} // namespace KRVWorldFiles

int64 ParseRecordSequence(FStringView FileNameOrPath)
{
    const FString Name = FPaths::GetCleanFilename(FileNameOrPath);
    const size_t Underscore = Name.find('_');
    if (Underscore == FString::npos || Underscore != 20)
        return -1;
    // The engine's numeric test: one optional leading sign, at most one decimal point, digits otherwise.
    const FStringView Number(Name.data(), 20);
    bool bDot = false, bDigit = false;
    for (size_t I = 0; I < Number.size(); ++I)
    {
        const char C = Number[I];
        if (C >= '0' && C <= '9')
            bDigit = true;
        else if (C == '.' && !bDot)
            bDot = true;
        else if (!((C == '+' || C == '-') && I == 0))
            return -1;
    }
    if (!bDigit)
        return -1;
    return Atoi64(Number);
}
