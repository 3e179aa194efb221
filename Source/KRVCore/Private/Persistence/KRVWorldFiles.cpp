#include "Persistence/KRVWorldFiles.h"

#include "JsonSerializer.h"
#include "JsonWriter.h"
#include "Async.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <functional>
#include <utility>
#include <chrono>
#include <system_error>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ctime>

namespace KRVWorldFiles
{
namespace
{
IPlatformFile& Files() { return FPlatformFileManager::Get().GetPlatformFile(); }

constexpr int WriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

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

// A missing folder lists nothing; any other listing failure sets *bOutListed false.
TArray<FString> ListFiles(const FString& Folder, bool (*Keep)(const FString& Name), bool* bOutListed)
{
    TArray<FPlatformDirectoryEntry> Entries;
    TArray<FString> Names;
    const bool bListed = Files().ListDirectory(Folder, Entries) == 0 || errno == ENOENT;
    if (bOutListed)
        *bOutListed = bListed;
    if (!bListed)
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

namespace
{
bool EndEnvelope(FString& Out, FStringView Digest, double UtcEpochMs)
{
    Out += ",\"sha256\":";
    bool bOk = JsonText::AppendString(Out, Digest);
    Out += ",\"utcEpochMs\":";
    bOk = JsonText::AppendDouble(Out, UtcEpochMs) && bOk;
    Out += '}';
    return bOk;
}

// The longest tail EndEnvelope makes: 64 hexadecimal digits and the shortest form of a double.
constexpr size_t MaxTailBytes = 160;

// A record file's bytes, made straight into memory aligned for an unbuffered write and padded with
// spaces to the next MaxSectorSize boundary, so the write goes out from here without a copy. Kept
// between writes: a fresh 4 MB buffer costs a page fault per page. It grows keeping its bytes, so
// the blocks already written stay where they were.
class FEnvelopeBuffer
{
public:
    const uint8* Data() const { return Bytes.get(); }
    size_t Num() const { return Length; }
    void Reset() { Length = 0; }

    // False without memory.
    bool Append(FStringView Text)
    {
        if (!Reserve(Length + Text.size() + MaxTailBytes))
            return false;
        std::memcpy(Bytes.get() + Length, Text.data(), Text.size());
        Length += Text.size();
        return true;
    }

    // Spaces after the bytes up to the next MaxSectorSize boundary; Append left room for them.
    void Pad()
    {
        const size_t Padded = (Length + MaxSectorSize - 1) / MaxSectorSize * MaxSectorSize;
        std::memset(Bytes.get() + Length, ' ', Padded - Length);
    }

private:
    bool Reserve(size_t Needed)
    {
        const size_t Padded = (Needed + MaxSectorSize - 1) / MaxSectorSize * MaxSectorSize;
        if (Padded <= Capacity)
            return true;
        // aligned_alloc takes a whole number of alignments.
        const size_t Grown = std::max(Padded, (Capacity + Capacity / 2 + MaxSectorSize - 1) / MaxSectorSize * MaxSectorSize);
        std::unique_ptr<uint8, FFreeDeleter> More(static_cast<uint8*>(std::aligned_alloc(MaxSectorSize, Grown)));
        if (!More)
            return false;
        if (Length > 0)
            std::memcpy(More.get(), Bytes.get(), Length);
        Bytes = std::move(More);
        Capacity = Grown;
        return true;
    }
    std::unique_ptr<uint8, FFreeDeleter> Bytes;
    size_t Capacity = 0;
    size_t Length = 0;
};

// Whole blocks are written ahead once this many wait: fewer, larger writes, and the first goes out
// while later pieces are still being made.
constexpr size_t WriteAheadBytes = 256 * 1024;

// Writes Length bytes (whole blocks of its alignment) into an unbuffered prepared file, ahead of
// the DurableWrite that writes the rest. A failed call closes the handle, as DurableWrite does.
bool WriteAhead(FKRVPreparedFile& Prepared, const uint8* Bytes, int64 Length)
{
    IPlatformFile& F = Files();
    int64 Done = 0;
    while (Done < Length)
    {
        const int64 N = F.Write(Prepared.Handle, Bytes + Done, Length - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0 || N % Prepared.Alignment != 0)
        {
            F.Close(Prepared.Handle);
            Prepared.Handle = -1;
            return false;
        }
        Done += N;
    }
    return true;
}
} // namespace

FPayloadPieces::FPayloadPieces(FStringView InPayload) : Payload(InPayload)
{
    const int32 Count = int32(std::clamp<size_t>(Payload.size() / PieceBytes, 1, MaxPieces));
    Cuts.push_back(0);
    for (int32 I = 1; I < Count; ++I)
    {
        // Never inside a UTF-8 sequence: the pieces' escapes join to the whole's, refusals included.
        size_t Cut = Payload.size() / size_t(Count) * size_t(I);
        for (int32 Back = 0; Back < 3 && (uint8(Payload[Cut]) & 0xC0) == 0x80; ++Back)
            --Cut;
        Cuts.push_back(Cut);
    }
    Cuts.push_back(Payload.size());
}

bool FPayloadPieces::Make(int32 I, FString&, FStringView& OutText)
{
    OutText = Payload.substr(Cuts[size_t(I)], Cuts[size_t(I) + 1] - Cuts[size_t(I)]);
    return !Payload.empty();
}

FRecordPieces::FRecordPieces(const FKRVWorldRecord& InRecord)
    : Record(InRecord), Count(WorldRecordJsonPieceCount(InRecord, MaxPieces))
{
}

bool FRecordPieces::Make(int32 I, FString& Scratch, FStringView& OutText)
{
    // The first piece small: the file's first write waits for it.
    const bool bMade = WriteWorldRecordJsonPiece(Record, I, Count, Scratch, true);
    OutText = Scratch;
    return bMade;
}

struct FKRVRecordWrite::FState
{
    struct FPiece
    {
        FString Scratch;
        FStringView Text;
        FString Escaped;
        bool bMade = false;
        // Set once the piece is made (or failed): what the digest and the write look at.
        std::atomic<bool> bReady = false;
        std::unique_ptr<FBesideTask> Task;
    };
    std::array<FPiece, MaxPieces> Pieces;
    int32 Count = 0;

    // The digest of the raw text, taken over the pieces in order by whichever thread made the
    // latest one; bDigested once it is final (empty when a piece failed or the hash did).
    FDrain DigestDrain;
    std::optional<FSha256Stream> Sha;
    int32 Hashed = 0;
    bool bFailDigest = false;
    FString Digest;
    std::atomic<bool> bDigested = false;
    FEnvelopeBuffer Envelope;

    // The write under way: the envelope has its head (bBegun), the pieces before Next are in it, and
    // its first Ahead bytes are in the prepared file (once taken: bTaken). Once written whole, the
    // file waits for its name as the prepared file (its handle closed) or as the Pending fallback.
    bool bBegun = false;
    bool bTaken = false;
    FKRVPreparedFilePtr Prepared;
    FString Pending;
    FString Target;
    int64 Ahead = 0;
    int32 Next = 0;
    const char* Failure = nullptr;
    // Written beside the caller: each piece made, and the digest once final, moves the write on,
    // on the thread that made it; bWritten once the file waits for its name or failed.
    std::atomic<bool> bBeside = false;
    FDrain WriteDrain;
    std::atomic<bool> bWritten = false;
    std::unique_ptr<FBesideTask> Kick;
    // Set by Cancel: a write beside ends at its next step instead of flushing a refused record.
    std::atomic<bool> bStopping = false;

    void Begin(const FString& InTarget)
    {
        bBegun = true;
        bTaken = false;
        bStopping = false;
        Prepared.reset();
        Pending.clear();
        Target = InTarget;
        Ahead = 0;
        Next = 0;
        bWritten = false;
        Envelope.Reset();
        Failure = Count == 0 ? SerializeFailedText : Envelope.Append("{\"payload\":\"") ? nullptr : DurableWriteFailedText;
    }

    bool WritesAhead() const { return Prepared && Prepared->bUnbuffered && Prepared->Alignment <= MaxSectorSize; }

    // Piece I is made: it moves the digest and the write beside on.
    void PieceReady(int32 I)
    {
        Pieces[size_t(I)].bReady.store(true);
        DigestDrain.Run([this] { HashReady(); });
        if (bBeside.load())
            WriteDrain.Run([this] { WriteReady(); });
    }

    void HashReady()
    {
        if (bDigested.load())
            return;
        for (; Hashed < Count; ++Hashed)
        {
            FPiece& Piece = Pieces[size_t(Hashed)];
            if (!Piece.bReady.load())
                return;
            if (!Piece.bMade)
                break;
            Sha->Update(Piece.Text);
        }
        Digest = Hashed < Count || bFailDigest ? FString() : Sha->Final();
        bDigested.store(true);
        bDigested.notify_all();
    }

    // Appends the pieces from Next on, in order, and writes the whole blocks the rest cannot change
    // into an unbuffered prepared file. Waiting, it finishes each piece (making it when nobody has
    // begun it); else it stops at the first piece not made yet. Take (on the caller only) takes the
    // prepared file once the first blocks are ready.
    void Stream(const std::function<void()>& Take, bool bWait)
    {
        for (; Next < Count && !Failure; ++Next)
        {
            FPiece& Piece = Pieces[size_t(Next)];
            if (bWait)
                Piece.Task->Finish();
            if (!Piece.bReady.load())
                return;
            if (bStopping)
                Failure = DurableWriteFailedText;
            else if (!Piece.bMade)
                Failure = SerializeFailedText;
            else if (!Envelope.Append(Piece.Escaped))
                Failure = DurableWriteFailedText;
            // Pieces already made go out in the same write: one large unbuffered write keeps the
            // device busier than several back to back.
            else if (Envelope.Num() - size_t(Ahead) >= WriteAheadBytes + DefaultAlignment &&
                     !(Next + 1 < Count && Pieces[size_t(Next) + 1].bReady.load()))
            {
                if (Take && !bTaken)
                    Take();
                if (WritesAhead())
                {
                    const int64 Whole = int64(Envelope.Num()) / Prepared->Alignment * Prepared->Alignment;
                    if (!WriteAhead(*Prepared, Envelope.Data() + Ahead, Whole - Ahead))
                        Failure = DurableWriteFailedText;
                    Ahead = Whole;
                }
            }
        }
    }

    // One step of the write beside: what is ready goes out; once every piece and the digest are
    // in (or something failed), the rest of the file.
    void WriteReady()
    {
        if (bWritten.load())
            return;
        Stream(nullptr, false);
        if (!Failure && !bStopping && (Next < Count || !bDigested.load()))
            return;
        Conclude(nullptr);
        bWritten.store(true);
        bWritten.notify_all();
    }

    // Everything but the name, on the caller: the pieces, the tail, the flush and the close.
    void Complete(const std::function<void()>& Take)
    {
        Stream(Take, true);
        if (!Failure)
            bDigested.wait(false);
        Conclude(Take);
    }

    // Once every piece is in: the tail once the digest is final, the padding, the last bytes, the
    // flush and the close. A failure removes the file taken, so afterwards either Failure is set
    // and no file is held, or the file waits for its name.
    void Conclude(const std::function<void()>& Take)
    {
        // A stopped write may come here before the digest is final: it never looks at it.
        if (!Failure && bStopping)
            Failure = DurableWriteFailedText;
        if (!Failure)
        {
            FString Tail = "\"";
            Failure = Digest.empty() || !EndEnvelope(Tail, Digest, UtcEpochMilliseconds()) ? SerializeFailedText
                      : !Envelope.Append(Tail) || Envelope.Num() + MaxTailBytes > size_t(INT32_MAX) ? DurableWriteFailedText
                                                                                                     : nullptr;
        }
        if (Failure)
        {
            // A prepared file taken for a record that gets no name is of no use: it may hold part of it.
            DiscardFile();
            return;
        }
        Envelope.Pad();
        if (Take)
            Take();
        if (Prepared)
        {
            if (!DurableWrite(Prepared->Path, Envelope.Data(), int32(Envelope.Num()), Prepared.get(), true, Ahead))
            {
                Failure = DurableWriteFailedText;
                Files().Unlink(ToLongPath(Prepared->Path));
                Prepared.reset();
            }
            return;
        }
        Pending = Files().WritePendingFile(ToLongPath(Target), Envelope.Data(), int64(Envelope.Num()), PendingOptions());
        if (Pending.empty())
            Failure = DurableWriteFailedText;
    }

    static FDurableFileOptions PendingOptions()
    {
        FDurableFileOptions Options;
        Options.Flush = EFileFlush::Data;
        Options.Publish = EFilePublish::NoReplace;
        return Options;
    }

    // No piece or step of the write may still run on these buffers.
    void StopTasks()
    {
        if (Kick)
            Kick->Cancel();
        for (int32 I = 0; I < Count; ++I)
            if (Pieces[size_t(I)].Task)
                Pieces[size_t(I)].Task->Cancel();
        for (int32 I = 0; I < Count; ++I)
            Pieces[size_t(I)].Task.reset();
        Kick.reset();
        bBeside = false;
    }

    // A file taken for a record that does not get its name holds part of it, all of it, or at least
    // its reservation: it is closed and removed.
    void DiscardFile()
    {
        if (Prepared)
        {
            if (Prepared->Handle >= 0)
                Files().Close(Prepared->Handle);
            Prepared->Handle = -1;
            Files().Unlink(ToLongPath(Prepared->Path));
        }
        Prepared.reset();
        if (!Pending.empty())
            Files().Unlink(Pending);
        Pending.clear();
    }
};

FKRVRecordWrite::FKRVRecordWrite() : State(std::make_unique<FState>()) {}

FKRVRecordWrite::~FKRVRecordWrite() { Cancel(); }

void FKRVRecordWrite::Start(IRecordTextPieces& Source)
{
    Cancel();
    FState& S = *State;
    S.Count = 0;
    S.Digest.clear();
    // A text in more pieces than there is room for cannot be written (Finish refuses it).
    if (Source.Num() < 1 || Source.Num() > MaxPieces)
        return;
    S.Count = Source.Num();
    // The digest covers the raw text, in order, and is taken as the pieces are made.
    S.Sha.emplace();
    S.Hashed = 0;
    S.bFailDigest = std::exchange(bFailNextDigest, false);
    S.bDigested = false;
    for (int32 I = 0; I < S.Count; ++I)
    {
        S.Pieces[size_t(I)].bMade = false;
        S.Pieces[size_t(I)].bReady = false;
        S.Pieces[size_t(I)].Text = FStringView();
    }
    for (int32 I = 0; I < S.Count; ++I)
    {
        FState::FPiece& Piece = S.Pieces[size_t(I)];
        Piece.Task = std::make_unique<FBesideTask>([&S, &Piece, &Source, I] {
            Piece.Escaped.clear();
            Piece.bMade = Source.Make(I, Piece.Scratch, Piece.Text) && JsonText::AppendEscaped(Piece.Escaped, Piece.Text);
            S.PieceReady(I);
        });
    }
}

void FKRVRecordWrite::WriteAheadBeside(FKRVRecordPreparer* Preparer, const FString& Target)
{
    FState& S = *State;
    // Without pool workers the write would run here before the validation, and everything runs
    // one step after another instead.
    if (!Preparer || S.bBegun || S.Count < 1 || KRVAsyncDetail::GetThreadPoolSize() == 0)
        return;
    S.Begin(Target);
    if (S.Failure)
        return;
    // Without a prepared file ready the write makes a pending file of its own, as Finish would.
    S.bTaken = true;
    S.Prepared = Preparer->TakePrepared(FPaths::GetPath(Target));
    S.bBeside = true;
    // Pieces made before this point moved only the digest on: one step takes up what they left.
    S.Kick = std::make_unique<FBesideTask>([&S] { S.WriteDrain.Run([&S] { S.WriteReady(); }); }, true);
}

void FKRVRecordWrite::Cancel()
{
    FState& S = *State;
    S.bStopping = true;
    S.StopTasks();
    S.DiscardFile();
    S.bBegun = false;
    S.Count = 0;
}

bool FKRVRecordWrite::Finish(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target,
                             FString& OutError)
{
    FState& S = *State;
    if (S.bBeside)
    {
        // Written beside: everything but the name is done once the last piece and the digest are
        // in. Rather than only wait, this thread makes the pieces nobody has begun.
        for (int32 I = 0; I < S.Count; ++I)
            S.Pieces[size_t(I)].Task->TryRun();
        S.bWritten.wait(false);
    }
    else
    {
        if (!S.bBegun)
            S.Begin(Target);
        // The prepared file is taken once the first bytes are ready: a record that cannot be made takes none.
        S.Complete([&] {
            if (S.bTaken)
                return;
            S.bTaken = true;
            if (!Preparer)
                Preparer = std::make_unique<FKRVRecordPreparer>(WorldDir);
            S.Prepared = Preparer->TakePrepared(FPaths::GetPath(Target));
        });
    }
    S.StopTasks();
    S.bBegun = false;
    S.Count = 0;
    if (S.Failure)
    {
        S.DiscardFile();
        OutError = S.Failure;
        return false;
    }
    // The file written whole, prepared or pending, takes its name; one that cannot is removed.
    const FString Written = S.Prepared ? ToLongPath(S.Prepared->Path) : std::exchange(S.Pending, FString());
    S.Prepared.reset();
    const EDurableFileResult Result = Files().PublishPendingFile(Written, ToLongPath(Target), FState::PendingOptions());
    if (Result != EDurableFileResult::Written)
    {
        OutError = RenameFailedText;
        return false;
    }
    return true;
}

FString MakeEnvelopeText(FStringView Payload, FStringView Digest, double UtcEpochMs)
{
    // One pass, apart from the commit's parted one: tests hold the commit's bytes against it.
    FString Out = "{\"payload\":";
    const bool bOk = JsonText::AppendString(Out, Payload);
    return EndEnvelope(Out, Digest, UtcEpochMs) && bOk ? Out : FString();
}

double UtcEpochMilliseconds()
{
    timespec Now;
    ::clock_gettime(CLOCK_REALTIME, &Now);
    const int64 Ticks = int64(Now.tv_sec) * 10000000 + Now.tv_nsec / 100;
    return double(Ticks) / 10000.0;
}

FString LoadRecordText(const FString& Path)
{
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
    return Text;
}

bool ReadRecordDocument(const FString& Path, TSharedPtr<FJsonObject>& OutDocument, int32& OutFormat, FString& OutError)
{
    return ParseRecordDocument(LoadRecordText(Path), OutDocument, OutFormat, OutError);
}

bool ParseRecordDocument(const FString& Text, TSharedPtr<FJsonObject>& OutDocument, int32& OutFormat, FString& OutError,
                         FString* OutPayloadDigest)
{
    OutDocument.reset();
    TSharedPtr<FJsonObject> Envelope;
    FString Payload, Digest, Computed;
    const TSharedPtr<FJsonValue> PayloadValue = Text.empty() || !FJsonSerializer::Deserialize(Text, Envelope) ? nullptr : Envelope->TryGetField("payload");
    const TSharedPtr<FJsonValue> DigestValue = PayloadValue ? Envelope->TryGetField("sha256") : nullptr;
    // A string payload is read where it lies: copying the record text would cost a pass of its own.
    const bool bStringPayload = DigestValue && PayloadValue->Type == EJson::String;
    const FString& PayloadText = bStringPayload ? PayloadValue->GetStringRef() : Payload;
    if (!DigestValue || (!bStringPayload && !PayloadValue->TryGetString(Payload)) || !DigestValue->TryGetString(Digest) ||
        !EqualsIgnoreCase(Computed = Sha256HexOfString(PayloadText), Digest))
    {
        OutError = CorruptEnvelopeText;
        return false;
    }
    if (OutPayloadDigest)
        *OutPayloadDigest = std::move(Computed);
    if (!FJsonSerializer::Deserialize(PayloadText, OutDocument))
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

TArray<FString> ListRecordFileNames(const FString& Folder, bool bDescending, bool* bOutListed)
{
    TArray<FString> Names = ListFiles(Folder, [](const FString& Name) { return EndsWithIgnoreCase(Name, ".json"); }, bOutListed);
    SortedNames(Names, bDescending);
    return Names;
}

TArray<FString> ListPreparedFiles(const FString& Folder)
{
    TArray<FString> Names = ListFiles(Folder, [](const FString& Name) { return StartsWithIgnoreCase(Name, PreparedPrefix); }, nullptr);
    SortedNames(Names, false);
    for (FString& Name : Names)
        Name = FPaths::Combine(Folder, Name);
    return Names;
}

void RemoveStalePendingFiles(const FString& Folder)
{
    const TArray<FString> Names = ListFiles(Folder, [](const FString& Name) { return ContainsIgnoreCase(Name, ".pending_"); }, nullptr);
    IPlatformFile& F = Files();
    for (const FString& Name : Names)
    {
        const FString Path = ToLongPath(FPaths::Combine(Folder, Name));
        FPlatformFileStat St;
        // An empty prepared file is still fresh: the next preparer reuses it.
        if (StartsWithIgnoreCase(Name, PreparedPrefix) && F.Stat(Path, St) == 0 && St.Size == 0)
            continue;
        F.Unlink(Path);
    }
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

bool DurableWrite(const FString& Path, const uint8* Bytes, int32 Length, FKRVPreparedFile* Prepared, bool bSectorPadded, int64 Written)
{
    if (!Bytes || Length < 1)
        return false;
    // Bytes written ahead are whole blocks of a padded unbuffered write, short of its end.
    if (Written != 0 && !(Written > 0 && Written < Length && bSectorPadded && Prepared && Prepared->bUnbuffered &&
                          Prepared->Alignment <= MaxSectorSize && Written % Prepared->Alignment == 0 &&
                          reinterpret_cast<uintptr_t>(Bytes) % Prepared->Alignment == 0))
        return false;
    IPlatformFile& F = Files();
    const bool bDirect = Prepared && Prepared->bUnbuffered;
    const uint32 Alignment = bDirect ? Prepared->Alignment : 1;
    int64 Size = Length;
    const uint8* Data = Bytes;
    if (bDirect)
    {
        Size = (int64(Length) + Alignment - 1) / Alignment * Alignment;
        if (Size > INT32_MAX)
            return false;
    }
    if (bDirect && !(bSectorPadded && Alignment <= MaxSectorSize && reinterpret_cast<uintptr_t>(Bytes) % Alignment == 0))
    {
        // Kept between writes on this thread: a fresh 4 MB buffer costs a page fault per page.
        static thread_local std::unique_ptr<uint8, FFreeDeleter> Aligned;
        static thread_local int64 AlignedSize = 0;
        static thread_local uint32 AlignedTo = 0;
        if (!Aligned || AlignedSize < Size || AlignedTo != Alignment)
        {
            Aligned.reset(static_cast<uint8*>(std::aligned_alloc(Alignment, static_cast<size_t>(Size))));
            AlignedSize = Aligned ? Size : 0;
            AlignedTo = Alignment;
            if (!Aligned)
                return false;
        }
        std::memcpy(Aligned.get(), Bytes, static_cast<size_t>(Length));
        std::memset(Aligned.get() + Length, ' ', static_cast<size_t>(Size - Length));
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
    // A finished record keeps only its own blocks, not the whole reservation. ext4 ignores a hole
    // punched past the end of the file, and there a truncation to the length frees the blocks.
    const auto ReleaseReservation = [&F, Written](int Handle, int64 Rest) {
        const int64 Done = Written + Rest;
        if (Done < PreparedReservation)
        {
            F.Fallocate(Handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Done, PreparedReservation - Done);
            F.Ftruncate(Handle, Done);
        }
    };
    return F.WriteFlushClose(Fd, Data + Written, Size - Written, EFileFlush::Data, Alignment,
                             Prepared ? std::function<void(int, int64)>(ReleaseReservation) : nullptr);
}

EDurableFileResult PublishRecordFile(const FString& From, const FString& To)
{
    return Files().PublishFile(ToLongPath(From), ToLongPath(To), EFilePublish::NoReplace, true);
}

bool MoveRecordFile(const FString& From, const FString& To)
{
    return PublishRecordFile(From, To) == EDurableFileResult::Written;
}

// ---- preparer ----

namespace
{
constexpr std::chrono::milliseconds PauseBetweenFiles(10);
}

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
    }
    try
    {
        Worker = std::thread([this] { RunThread(); });
    }
    catch (const std::system_error&)
    {
        // No thread: the pools stay empty and every write makes its pending file on the spot.
    }
    RefillIfLow(0);
    RefillIfLow(1);
}

FKRVRecordPreparer::~FKRVRecordPreparer()
{
    bStop.exchange(true);
    {
        std::lock_guard Guard(StateLock);
        StateChanged.notify_all();
    }
    if (Worker.joinable())
        Worker.join();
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
    std::lock_guard Guard(StateLock);
    if (Pool.bFilling || !Worker.joinable())
        return;
    Pool.bFilling = true;
    StateChanged.notify_all();
}

void FKRVRecordPreparer::RunThread()
{
    std::unique_lock Guard(StateLock);
    for (;;)
    {
        StateChanged.wait(Guard, [this] { return bStop.load() || !Deletions.empty() || Pools[0].bFilling || Pools[1].bFilling; });
        // Deletions go first, and a stop waits for them: a closed store leaves its folders pruned.
        if (!Deletions.empty())
        {
            RunDeletions(Guard);
            continue;
        }
        if (bStop.load())
            break;
        const int32 Index = Pools[0].bFilling ? 0 : 1;
        Guard.unlock();
        RunWorker(Index);
        Guard.lock();
        Pools[Index].bFilling = false;
        StateChanged.notify_all();
    }
    Pools[0].bFilling = Pools[1].bFilling = false;
    StateChanged.notify_all();
}

int32 FKRVRecordPreparer::GetReadyCount(int32 PoolIndex)
{
    std::lock_guard Guard(Pools[PoolIndex].Lock);
    return int32(Pools[PoolIndex].Ready.size());
}

void FKRVRecordPreparer::WaitForFills()
{
    std::unique_lock Guard(StateLock);
    StateChanged.wait(Guard, [this] { return !Pools[0].bFilling && !Pools[1].bFilling; });
}

void FKRVRecordPreparer::DeleteInOrder(TArray<FString> Paths)
{
    if (Paths.empty())
        return;
    {
        std::lock_guard Guard(StateLock);
        if (Worker.joinable())
        {
            Deletions.insert(Deletions.end(), std::make_move_iterator(Paths.begin()), std::make_move_iterator(Paths.end()));
            StateChanged.notify_all();
            return;
        }
    }
    for (const FString& Path : Paths)
        Files().Unlink(Path);
}

void FKRVRecordPreparer::WaitForDeletions()
{
    std::unique_lock Guard(StateLock);
    if (Deletions.empty() && !bDeleting)
        return;
    bHurry = true;
    StateChanged.notify_all();
    StateChanged.wait(Guard, [this] { return Deletions.empty() && !bDeleting; });
}

void FKRVRecordPreparer::RunDeletions(std::unique_lock<std::mutex>& Guard)
{
    while (!Deletions.empty())
    {
        TArray<FString> Batch;
        Batch.swap(Deletions);
        bDeleting = true;
        for (size_t I = 0; I < Batch.size(); ++I)
        {
            // Spreads the unlinks: a commit's flush beside one waits for it. A stop or a waiter
            // ends the pause at once.
            if (I > 0)
                StateChanged.wait_for(Guard, PauseBetweenFiles, [this] { return bStop.load() || bHurry; });
            Guard.unlock();
            Files().Unlink(Batch[I]);
            Guard.lock();
        }
        bDeleting = false;
        StateChanged.notify_all();
    }
    bHurry = false;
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
        // Spreads the disk work; the destructor's stop ends the pause at once, and deletions
        // asked for meanwhile run before the next file.
        std::unique_lock Guard(StateLock);
        if (StateChanged.wait_for(Guard, PauseBetweenFiles, [this] { return bStop.load() || !Deletions.empty(); }))
        {
            RunDeletions(Guard);
            if (bStop.load())
                return;
        }
    }
}

bool WriteRecordPieces(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target,
                       IRecordTextPieces& Pieces, FString& OutError)
{
    // Kept between writes on this thread for its buffers' capacity.
    static thread_local FKRVRecordWrite Write;
    Write.Start(Pieces);
    return Write.Finish(Preparer, WorldDir, Target, OutError);
}

bool WriteRecordPayload(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target,
                        FStringView Payload, FString& OutError)
{
    FPayloadPieces Pieces(Payload);
    return WriteRecordPieces(Preparer, WorldDir, Target, Pieces, OutError);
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
