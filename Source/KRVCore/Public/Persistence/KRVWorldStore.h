#pragma once
// The world store: the one live world record of a host and everything that keeps it durable (the
// world folder, its exclusive lock, the journal of committed records, the snapshots and the
// background preparer of empty files). It runs on the game thread, writes no log line and reports
// every failure through its result and LastError.
#include <memory>

#include "PlatformFile.h"
#include "Records/KRVPrototype.h"

namespace KRVWorldFiles
{
class FKRVRecordPreparer;
class FKRVRecordWrite;
}

class FKRVWorldStore
{
public:
    FKRVWorldStore();
    // Lets the last publication's deletions end, stops the preparer (its files stay on disk) and
    // releases the lock; writes nothing.
    ~FKRVWorldStore();
    FKRVWorldStore(const FKRVWorldStore&) = delete;
    FKRVWorldStore& operator=(const FKRVWorldStore&) = delete;

    // 1 to 48 characters of A-Z, a-z, 0-9, "_" and "-".
    static bool IsValidSlotName(const FString& Name);

    // Takes the lock on WorldFolder and rebuilds the live record from the newest usable snapshot
    // plus the journal after it, or creates a new world in an empty folder. False with LastError.
    bool Open(const FString& WorldFolder, const FString& Slot);
    // Numbers, validates and durably journals the candidate, then adopts it. Any failure freezes.
    bool Commit(FKRVWorldRecord Candidate);
    // Writes the live record as a snapshot, keeps three readable ones and prunes the journal. The
    // files it prunes are deleted on the preparer's thread after it returns; the next publication,
    // the next Open and the destructor wait for them.
    bool PublishSnapshot();

    // Reads and checks one record file: envelope, payload, format, the legacy upgrades, the strict
    // shape, conversion and validation against the live slot and the current item digest.
    // OutFormat (when given) receives the format as soon as it is known.
    bool ReadRecord(const FString& Path, FKRVWorldRecord& OutRecord, FString& OutError, int32* OutFormat = nullptr) const;
    // The same checks of a file's text already loaded; no file call, so any thread may run it.
    // OutPayloadDigest (when given) receives the digest of the payload text once the envelope passed.
    bool ReadRecordText(const FString& Text, FKRVWorldRecord& OutRecord, FString& OutError, int32* OutFormat = nullptr,
                        FString* OutPayloadDigest = nullptr) const;

    // For tests and benchmarks: waits until the preparer's running fills and the deletions of the
    // last publication have ended.
    void WaitForPreparedFiles();

    FKRVWorldRecord Record;
    FString LastError;
    // The world file a refused Open stopped at, relative to WorldDir ("Journal/<name>"), or empty
    // when the refusal concerns no single file.
    FString LastErrorFile;
    bool bOpen = false;
    bool bBackupRecovery = false;
    int32 MigratedFromFormat = 0;
    FString WorldDir;

private:
    bool WriteRecord(const FString& Target, const FKRVWorldRecord& Candidate);
    // Returns once the deletions of the last publication have run.
    void WaitForDeletions();
    // Byte-exact copies of the listed snapshot and journal files under
    // Migrations/v<from>_before_format<live format>_lsn_<live lsn>, made after the migrated record
    // was adopted and before it is committed. False with LastError.
    bool MigrationBackup(const TArray<FString>& SnapshotNames, const TArray<FString>& JournalNames, int32 FromFormat);

    // A snapshot that read back, by name and file identity, under SnapshotCheckKey (the slot and
    // the digests of every definitions file a read-back depends on). A publication reads again
    // only a file whose identity or key changed.
    struct FSnapshotCheck
    {
        FString Name;
        FPlatformFileStat Stat;
        int64 Lsn = 0;
    };
    TArray<FSnapshotCheck> SnapshotChecks;
    FString SnapshotCheckKey;
    // The read-back of a listed snapshot for pruning: its sequence number, or -1 when it does not read.
    // bWrittenValid: whether the live record, which JustWritten holds, passed validation.
    int64 CheckSnapshot(const FString& Name, const FString& JustWritten, bool bWrittenValid, const FString& Key,
                        TArray<FSnapshotCheck>& OutChecks) const;

    // The record write's buffers (pieces, escapes, envelope), kept between writes for their capacity.
    std::unique_ptr<KRVWorldFiles::FKRVRecordWrite> RecordWrite;

    int LockFile = -1;
    std::unique_ptr<KRVWorldFiles::FKRVRecordPreparer> Preparer;
};

// Upgrades a world document read as format 2 or 3 in place up to format 4 (formats 4 and 5 pass
// unchanged); false with the failure text.
bool UpgradeLegacyDocument(FJsonObject& Document, int32 Format, FString& OutError);

// Brings a format 2, 3 or 4 document to format 5 in place; false with the failure text.
bool MigrateLegacyWorld(FJsonObject& Document, int32 Format, FString& OutError);
