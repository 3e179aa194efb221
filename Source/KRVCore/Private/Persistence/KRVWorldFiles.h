#pragma once
// The world folder's files below the record level: record names, the checksum envelope, listings,
// the lock, durable writes with their no-replace rename, and the background preparer of empty
// pending files. Every filesystem call goes through FPlatformFileManager so tests can fail it.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "JsonObject.h"
#include "PlatformFile.h"
#include "Records/KRVPrototype.h"

namespace KRVWorldFiles
{
inline constexpr const char* PreparedPrefix = "record.json.pending_prepared_";
inline constexpr int64 PreparedReservation = 1048576;
inline constexpr uint32 DefaultAlignment = 4096;
inline constexpr uint32 MaxSectorSize = 65536;
inline constexpr int32 JournalPoolCapacity = 64;
inline constexpr int32 SnapshotPoolCapacity = 8;
// A record file past this size is refused as corrupt before it is read whole: far above the largest
// record validation accepts, and it keeps a padded file from taking the host's memory.
inline constexpr int64 MaxRecordFileBytes = 64 * 1024 * 1024;

inline constexpr const char* SerializeFailedText = "Cannot serialize/hash save";
inline constexpr const char* DurableWriteFailedText = "Durable write failed; session frozen";
inline constexpr const char* RenameFailedText = "Save commit rename failed; session frozen";
inline constexpr const char* CorruptEnvelopeText = "Missing or corrupt checksum envelope";
inline constexpr const char* InvalidPayloadText = "Invalid payload";
inline constexpr const char* MissingFormatText = "Missing format";
inline constexpr const char* UnsupportedFormatText = "Unsupported prototype format";
inline constexpr const char* ListingFailedText = "Cannot list save directories";

// "%020lld_%s.json" with the GUID as 32 upper-case hexadecimal digits.
FString MakeRecordFileName(int64 Sequence, const FGuid& Id);

// The condensed envelope {"payload","sha256","utcEpochMs"}; "" when the payload is not valid UTF-8.
FString MakeEnvelopeText(FStringView Payload, FStringView Digest, double UtcEpochMs);
// Milliseconds since 1970 from the realtime clock in 100 ns steps (so it may carry a fraction).
double UtcEpochMilliseconds();

// The first steps of reading a record file: the envelope and its digest, the payload as one JSON
// object and its "prototypeFormat" (a whole number from 2 to 5). OutFormat is set as soon as the
// format is known, before any later check. False with the failure text in OutError.
bool ReadRecordDocument(const FString& Path, TSharedPtr<FJsonObject>& OutDocument, int32& OutFormat, FString& OutError);
// The two halves of it: the file's text (a byte-order mark honoured; empty when it cannot be read),
// and the checks of that text, which make no file call. OutPayloadDigest (when given) receives the
// payload's digest once the envelope passed: equal digests mean equal payload texts.
FString LoadRecordText(const FString& Path);
bool ParseRecordDocument(const FString& Text, TSharedPtr<FJsonObject>& OutDocument, int32& OutFormat, FString& OutError,
                         FString* OutPayloadDigest = nullptr);

// Names (not paths) of the regular files in Folder ending in ".json" (ignoring case), sorted
// ignoring case; a missing folder lists nothing. Any other listing failure lists nothing and
// sets *bOutListed false.
TArray<FString> ListRecordFileNames(const FString& Folder, bool bDescending, bool* bOutListed = nullptr);
// Full paths of the regular files in Folder whose names start with the prepared prefix (ignoring case), sorted.
TArray<FString> ListPreparedFiles(const FString& Folder);

// Removes every "*.pending_*" file of Folder but the empty prepared ones, which are reused: the
// leftovers of writes that failed or were cut off. Only for the holder of the world lock.
void RemoveStalePendingFiles(const FString& Folder);

// Only makes the path absolute (against the current folder); Linux needs no long-path form.
FString ToLongPath(FStringView Path);

// Creates Path with its parents and flushes the parent of every folder made, so new folders
// survive a power loss before their first file does.
bool CreateDurableTree(const FString& Path);

// The sector size of a direct-I/O handle from statx; 0 when the report is missing or unusable
// (0, above 65,536 or not a power of two).
uint32 DirectIoSectorSize(const FPlatformDirectIoAlignment& Reported);

// Opens (creating) the lock file and takes flock(LOCK_EX|LOCK_NB) on it, then empties it.
// The descriptor, or -1 when the file cannot be opened or another open file holds the lock.
int OpenWorldLock(const FString& Path);
void CloseWorldLock(int& Fd);

struct FKRVPreparedFile
{
    FString Path;
    int Handle = -1;
    bool bUnbuffered = false;
    uint32 Alignment = DefaultAlignment;

    FKRVPreparedFile() = default;
    FKRVPreparedFile(const FKRVPreparedFile&) = delete;
    FKRVPreparedFile& operator=(const FKRVPreparedFile&) = delete;
    // Closes the handle when nobody took it; the file itself stays on disk.
    ~FKRVPreparedFile();
};
using FKRVPreparedFilePtr = std::unique_ptr<FKRVPreparedFile>;

// Writes Length bytes to Path (or into the prepared file's handle, which it takes), pads an
// unbuffered write with spaces to the alignment, flushes the data and closes. True only when every
// step succeeded. bSectorPadded: Bytes starts on a MaxSectorSize boundary and spaces follow Length
// up to the next one, so an unbuffered write goes out from Bytes itself, without a copy.
// Written: the first bytes of such a write already went into the prepared file's handle (whole
// blocks of its alignment, short of Length); only the rest is written here.
bool DurableWrite(const FString& Path, const uint8* Bytes, int32 Length, FKRVPreparedFile* Prepared, bool bSectorPadded = false,
                  int64 Written = 0);

// renameat2(RENAME_NOREPLACE), or link + unlink where the file system lacks it, then an fsync of
// the target's folder so the new name survives a power loss (IPlatformFile::PublishFile).
EDurableFileResult PublishRecordFile(const FString& From, const FString& To);
bool MoveRecordFile(const FString& From, const FString& To);

struct FKRVRecordPool
{
    FString Folder;
    int32 Capacity = 0;
    std::mutex Lock;
    TArray<FKRVPreparedFilePtr> Ready; // a stack: the newest file is taken first
    TArray<FString> Leftovers;
    bool bFilling = false; // a fill was asked for and has not ended; under the preparer's state lock
};

// Fills the two pools on a thread of its own: a fill sleeps between files and waits on the disk,
// which would hold a worker of the shared pool from its other users. The same thread deletes the
// files a publication prunes: unlinking a large record file takes milliseconds (blocks freed and
// discarded), too long for the game thread.
class FKRVRecordPreparer
{
public:
    explicit FKRVRecordPreparer(const FString& WorldDir);
    // Ends the deletions asked for, stops the thread, waits for it and closes the files still
    // ready (they stay on disk).
    ~FKRVRecordPreparer();
    FKRVRecordPreparer(const FKRVRecordPreparer&) = delete;
    FKRVRecordPreparer& operator=(const FKRVRecordPreparer&) = delete;

    FKRVPreparedFilePtr TakePrepared(const FString& TargetFolder);
    void RefillIfLow(int32 PoolIndex);

    // For tests and benchmarks: files waiting in a pool, and a wait for the fills asked for.
    int32 GetReadyCount(int32 PoolIndex);
    void WaitForFills();

    // Unlinks the paths on the thread in this order, 10 ms apart, before any further file of a
    // fill; a failed unlink is ignored. Without a thread they are unlinked here and now.
    void DeleteInOrder(TArray<FString> Paths);
    // Returns once every deletion asked for has run; those left run without pauses.
    void WaitForDeletions();

private:
    void RunThread();
    void RunWorker(int32 PoolIndex);
    // With Guard held: runs the deletions waiting, releasing the lock while it unlinks.
    void RunDeletions(std::unique_lock<std::mutex>& Guard);
    FKRVPreparedFilePtr PrepareFile(const FString& Path);

    FKRVRecordPool Pools[2];
    std::atomic<bool> bStop = false;
    std::mutex StateLock;
    std::condition_variable StateChanged;
    // Under StateLock: the paths still to unlink, whether the thread is unlinking some, and
    // whether someone waits for them (the pauses end).
    TArray<FString> Deletions;
    bool bDeleting = false;
    bool bHurry = false;
    std::thread Worker;
};

// A record text in pieces: joined in order they are the payload.
class IRecordTextPieces
{
public:
    virtual ~IRecordTextPieces() = default;
    virtual int32 Num() const = 0;
    // Makes piece I, once, on any thread: OutText points into Scratch or wherever the text is held.
    // False when it cannot be made (the whole record then cannot be written).
    virtual bool Make(int32 I, FString& Scratch, FStringView& OutText) = 0;
};

// A payload already made, cut between UTF-8 sequences into pieces of at least PieceBytes.
class FPayloadPieces final : public IRecordTextPieces
{
public:
    static constexpr size_t PieceBytes = 256 * 1024;
    static constexpr int32 MaxPieces = 8;
    explicit FPayloadPieces(FStringView InPayload);
    int32 Num() const override { return int32(Cuts.size()) - 1; }
    bool Make(int32 I, FString& Scratch, FStringView& OutText) override;

private:
    FStringView Payload;
    TArray<size_t> Cuts;
};

// A world record's text in the pieces of WriteWorldRecordJsonPiece.
class FRecordPieces final : public IRecordTextPieces
{
public:
    static constexpr int32 MaxPieces = 16;
    explicit FRecordPieces(const FKRVWorldRecord& InRecord);
    int32 Num() const override { return Count; }
    bool Make(int32 I, FString& Scratch, FStringView& OutText) override;

private:
    const FKRVWorldRecord& Record;
    int32 Count = 1;
};

// One record file written from its text in pieces: each piece is made and escaped on the pool,
// the digest of the raw text is taken over the pieces in order as they are made, and the envelope
// goes out as the pieces are done (whole blocks of an unbuffered prepared file); the tail with the
// digest last, then the flush and close, and only then the rename and folder flush. The buffers are kept between
// writes for their capacity. With no pool worker everything runs on the caller, one step after another.
class FKRVRecordWrite
{
public:
    static constexpr int32 MaxPieces = 16;
    FKRVRecordWrite();
    ~FKRVRecordWrite();
    FKRVRecordWrite(const FKRVRecordWrite&) = delete;
    FKRVRecordWrite& operator=(const FKRVRecordWrite&) = delete;

    // Queues the pieces' making and escaping and the digest; Pieces must outlive Finish or Cancel.
    void Start(IRecordTextPieces& Pieces);
    // While the caller does other work (a candidate's validation), the file is written whole beside
    // it, each step on the thread that made its piece: into a prepared file taken now (or a pending
    // file of its own when none is ready), every byte, the tail once the digest is final, the flush
    // and the close; Finish then only names it.
    // Nothing when there is no preparer yet or no pool worker (Finish then does it all).
    void WriteAheadBeside(FKRVRecordPreparer* Preparer, const FString& Target);
    // Drops the work nobody began, stops the write beside at its next step and waits for the rest;
    // a file taken (written whole or not) is removed: nothing gets a name.
    void Cancel();
    // Writes the record durably to Target through a prepared file when one is ready (creating the
    // preparer for WorldDir on first need) and renames it onto Target. False with the failure text.
    bool Finish(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target, FString& OutError);
    // For tests: the next digest comes out empty, as from a failed hash call.
    void FailNextDigest() { bFailNextDigest = true; }

private:
    bool bFailNextDigest = false;
    struct FState;
    std::unique_ptr<FState> State;
};

// WriteRecord below the record: digests Payload, wraps it, writes it durably through a prepared
// file when one is ready (creating the preparer for WorldDir on first use) and renames it onto
// Target. False with the failure text in OutError.
bool WriteRecordPayload(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target,
                        FStringView Payload, FString& OutError);
// The same from any text in pieces (tests force cuts with it).
bool WriteRecordPieces(std::unique_ptr<FKRVRecordPreparer>& Preparer, const FString& WorldDir, const FString& Target,
                       IRecordTextPieces& Pieces, FString& OutError);
} // namespace KRVWorldFiles

// The sequence number of a record name (a file name or a path), or -1.
int64 ParseRecordSequence(FStringView FileNameOrPath);
