// The world store: open and recovery, commits, snapshots and their retention.
#include "Persistence/KRVWorldStore.h"

#include "Async.h"
#include "JsonObjectConverter.h"
#include "Creatures/KRVCreature.h"
#include "Persistence/KRVLegacyMigration.h"
#include "Persistence/KRVWorldFiles.h"
#include "Records/KRVContentFiles.h"

#include <deque>
#include <optional>

using namespace KRVWorldFiles;

namespace
{
IPlatformFile& Files() { return FPlatformFileManager::Get().GetPlatformFile(); }

constexpr int32 MaxSlotLength = 48;
constexpr int32 SnapshotsKept = 3;

// Everything a record file's read-back depends on besides its bytes: the slot and every
// definitions file validation or migration reads. Empty when one of them cannot be read.
FString SnapshotDependencyKey(const FString& Slot)
{
    FString Key = Slot;
    for (const FString& Digest : {HashItemDefinitions(), HashBuildDefinitions(), HashCreatureDefinitions(), ComputeRuntimeRulesHash(),
                                  Sha256HexOfFile(KRVContentFiles::DataPath("PrototypeSliceLegacy.json"))})
    {
        if (Digest.empty())
            return FString();
        Key += ":" + Digest;
    }
    return Key;
}

// Names are listed once and read again by path.
FString InFolder(const FString& WorldDir, const char* Folder, const FString& Name)
{
    return FPaths::Combine(WorldDir, Folder, Name);
}
} // namespace

FKRVWorldStore::FKRVWorldStore() : RecordWrite(std::make_unique<FKRVRecordWrite>()) {}

FKRVWorldStore::~FKRVWorldStore()
{
    Preparer.reset();
    CloseWorldLock(LockFile);
}

bool FKRVWorldStore::IsValidSlotName(const FString& Name)
{
    if (Name.empty() || Name.size() > size_t(MaxSlotLength))
        return false;
    for (const char C : Name)
        if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' || C == '-'))
            return false;
    return true;
}

bool FKRVWorldStore::Open(const FString& WorldFolder, const FString& Slot)
{
    Preparer.reset();
    // A store opened before starts over: a refused Open leaves it unopened, and a new world
    // starts from the defaults, not from the previous world.
    bOpen = false;
    bBackupRecovery = false;
    MigratedFromFormat = 0;
    Record = FKRVWorldRecord();
    LastErrorFile.clear();
    SnapshotChecks.clear();
    SnapshotCheckKey.clear();

    if (!IsValidSlotName(Slot))
    {
        LastError = "Invalid save slot";
        return false;
    }
    WorldDir = WorldFolder;
    const FString JournalDir = FPaths::Combine(WorldDir, "Journal");
    const FString SnapshotsDir = FPaths::Combine(WorldDir, "Snapshots");
    if (!CreateDurableTree(JournalDir) || !CreateDurableTree(SnapshotsDir))
    {
        LastError = "Cannot create save directories";
        return false;
    }
    const int NewLock = OpenWorldLock(FPaths::Combine(WorldDir, "authority.lock"));
    CloseWorldLock(LockFile);
    LockFile = NewLock;
    if (LockFile < 0)
    {
        LastError = "World already owned by another server or lock unavailable";
        return false;
    }
    Record.WorldSlot = Slot;
    Record.DefinitionsHash = HashItemDefinitions();
    if (Record.DefinitionsHash.empty())
    {
        LastError = "Missing definitions hash";
        return false;
    }

    // A short listing would hide the newest files: the world would open behind its last commit.
    bool bSnapshotsListed = false, bJournalListed = false;
    const TArray<FString> SnapshotNames = ListRecordFileNames(SnapshotsDir, true, &bSnapshotsListed);
    const TArray<FString> JournalNames = ListRecordFileNames(JournalDir, false, &bJournalListed);
    if (!bSnapshotsListed || !bJournalListed)
    {
        LastError = ListingFailedText;
        return false;
    }
    int64 Highest = 0;
    for (const FString& Name : SnapshotNames)
    {
        const int64 Lsn = ParseRecordSequence(Name);
        if (Lsn < 1)
        {
            LastError = "Invalid published snapshot filename";
            LastErrorFile = "Snapshots/" + Name;
            return false;
        }
        Highest = std::max(Highest, Lsn);
    }
    for (const FString& Name : JournalNames)
        Highest = std::max(Highest, ParseRecordSequence(Name));

    // The base: the newest snapshot that reads and matches its name.
    std::optional<FKRVWorldRecord> Base;
    int32 Format = 5;
    for (const FString& Name : SnapshotNames)
    {
        FKRVWorldRecord Candidate;
        FString Ignored;
        int32 ReadFormat = 0;
        if (ReadRecord(InFolder(WorldDir, "Snapshots", Name), Candidate, Ignored, &ReadFormat) &&
            Candidate.LastCommittedLsn == ParseRecordSequence(Name))
        {
            Base = std::move(Candidate);
            Format = ReadFormat;
            break;
        }
        bBackupRecovery = true;
    }

    // Replay: every journal file after the base, in order, with no gap and no conflicting copy.
    // Only a sequence number that more than one file names can meet a copy: the others need no digest.
    TMap<int64, int32> NamesPerLsn;
    for (const FString& Name : JournalNames)
        ++NamesPerLsn.FindOrAdd(ParseRecordSequence(Name));
    // The files the replay reads when every one passes, in order: each after the base, and each
    // further copy of a sequence number already replayed; up to the first bad name, which refuses.
    TArray<std::pair<const FString*, int64>> Reads;
    const FString* BadName = nullptr;
    {
        int64 Last = Base ? Base->LastCommittedLsn : 0;
        TSet<int64> Replayed;
        for (const FString& Name : JournalNames)
        {
            const int64 Lsn = ParseRecordSequence(Name);
            if (Lsn < 1)
            {
                BadName = &Name;
                break;
            }
            if (Last > 0 && Lsn <= Last && !Replayed.Contains(Lsn))
                continue;
            Reads.emplace_back(&Name, Lsn);
            if (Replayed.Add(Lsn))
                Last = Lsn;
        }
    }
    // Each file is read here, in that order, and checked on a worker while the next ones are read;
    // the rules below then take the results in order, so the refusal is the one of a replay one file
    // after another. While the oldest check runs on a worker, this thread runs the newest one nobody
    // has begun; a check no worker has begun by its turn runs here too. A refusal drops the checks
    // not begun and waits for those running (their files were read already).
    // The rules need only a record's number, operation id, world id and clock: the whole record is
    // kept only where it may become the live one (the last number) or a copy may be compared with it.
    int64 LastLsn = 0;
    for (const auto& Read : Reads)
        LastLsn = std::max(LastLsn, Read.second);
    struct FReplayed
    {
        bool bRead = false;
        FString Error;
        int32 Format = 0;
        FString PayloadDigest;
        int64 Lsn = 0;
        FGuid OperationId;
        FGuid WorldId;
        double SimulationSeconds = 0;
        std::shared_ptr<FKRVWorldRecord> Entry; // only when kept
    };
    std::deque<std::pair<std::unique_ptr<FReplayed>, std::unique_ptr<FBesideTask>>> Checking;
    struct FDropUnbegun
    {
        std::deque<std::pair<std::unique_ptr<FReplayed>, std::unique_ptr<FBesideTask>>>& Tasks;
        ~FDropUnbegun()
        {
            for (auto& Task : Tasks)
                Task.second->Cancel();
        }
    } DropOnRefusal{Checking};
    // Without workers every check runs as it is queued: then one file is read at a time, as before.
    // With them, enough are queued that the workers still have work while this thread runs one.
    const int32 Workers = KRVAsyncDetail::GetThreadPoolSize();
    const size_t Window = Workers > 0 ? 2 * size_t(Workers) + 2 : 1;
    size_t NextRead = 0;
    const auto ReadAhead = [&](size_t Until) {
        for (; NextRead < Reads.size() && NextRead < Until; ++NextRead)
        {
            const int64 Lsn = Reads[NextRead].second;
            const bool bKeep = Lsn == LastLsn || NamesPerLsn.FindRef(Lsn) > 1;
            auto Text = std::make_shared<FString>(LoadRecordText(InFolder(WorldDir, "Journal", *Reads[NextRead].first)));
            auto Out = std::make_unique<FReplayed>();
            auto Task = std::make_unique<FBesideTask>([this, Text, bKeep, Result = Out.get()] {
                auto Entry = std::make_shared<FKRVWorldRecord>();
                Result->bRead = ReadRecordText(*Text, *Entry, Result->Error, &Result->Format, &Result->PayloadDigest);
                FString().swap(*Text);
                Result->Lsn = Entry->LastCommittedLsn;
                Result->OperationId = Entry->LastOperationId;
                Result->WorldId = Entry->WorldId;
                Result->SimulationSeconds = Entry->SimulationSeconds;
                if (Result->bRead && bKeep)
                    Result->Entry = std::move(Entry);
            });
            Checking.emplace_back(std::move(Out), std::move(Task));
        }
    };

    // The record each rule compares with: the base, then the last journal record taken.
    struct FApplied
    {
        int64 Lsn = 0;
        FGuid WorldId;
        double SimulationSeconds = 0;
    };
    std::optional<FApplied> Applied;
    if (Base)
        Applied = FApplied{Base->LastCommittedLsn, Base->WorldId, Base->SimulationSeconds};
    std::shared_ptr<FKRVWorldRecord> Latest;
    // Per number taken: the digest of its payload, and the record itself where another file names
    // the same number. Equal payloads are equal records; only different ones are compared by the
    // digests of their record texts.
    TMap<int64, FString> Seen;
    TMap<int64, std::shared_ptr<FKRVWorldRecord>> SeenRecords;
    TSet<FGuid> OperationIds;
    if (Base)
        OperationIds.Add(Base->LastOperationId);
    for (size_t I = 0; I < Reads.size(); ++I)
    {
        ReadAhead(I + Window);
        for (size_t K = Checking.size(); K > 1 && !Checking.front().second->IsDone(); --K)
            Checking[K - 1].second->TryRun();
        Checking.front().second->Finish();
        const std::unique_ptr<FReplayed> Result = std::move(Checking.front().first);
        Checking.pop_front();
        const FString& Name = *Reads[I].first;
        const int64 Lsn = Reads[I].second;
        if (!Result->bRead || Result->Lsn != Lsn)
        {
            LastError = "Committed journal is corrupt; recovery stopped: " +
                        (Result->bRead ? FString("its sequence number differs from its file name") : Result->Error);
            LastErrorFile = "Journal/" + Name;
            return false;
        }
        if (const FString* Stored = Seen.Find(Lsn))
        {
            if (EqualsIgnoreCase(*Stored, Result->PayloadDigest))
                continue;
            const std::shared_ptr<FKRVWorldRecord>* First = SeenRecords.Find(Lsn);
            if (First && *First && Result->Entry &&
                EqualsIgnoreCase(Sha256HexOfString(WorldRecordToJson(**First)), Sha256HexOfString(WorldRecordToJson(*Result->Entry))))
                continue;
            LastError = "Conflicting duplicate journal sequence";
            LastErrorFile = "Journal/" + Name;
            return false;
        }
        Seen.Add(Lsn, Result->PayloadDigest);
        if (NamesPerLsn.FindRef(Lsn) > 1)
            SeenRecords.Add(Lsn, Result->Entry);
        if (OperationIds.Contains(Result->OperationId))
        {
            LastError = "Operation ID reused at another sequence";
            LastErrorFile = "Journal/" + Name;
            return false;
        }
        OperationIds.Add(Result->OperationId);
        const int64 Expected = Applied ? Applied->Lsn + 1 : 1;
        if (Lsn != Expected || (Applied && (Result->WorldId != Applied->WorldId || Result->SimulationSeconds < Applied->SimulationSeconds)))
        {
            LastError = "Journal gap or inconsistent world history";
            LastErrorFile = "Journal/" + Name;
            return false;
        }
        Applied = FApplied{Lsn, Result->WorldId, Result->SimulationSeconds};
        Latest = std::move(Result->Entry);
        Format = Result->Format;
    }
    if (BadName)
    {
        LastError = "Invalid committed journal filename";
        LastErrorFile = "Journal/" + *BadName;
        return false;
    }
    // The last record taken carries the last number, so it was kept whole.
    if (Latest)
        Base = std::move(*Latest);

    if (Base)
    {
        if (Base->LastCommittedLsn < Highest)
        {
            LastError = "Recovery would lose a published commit; refusing rollback";
            return false;
        }
        Record = std::move(*Base);
        RemoveStalePendingFiles(JournalDir);
        RemoveStalePendingFiles(SnapshotsDir);
        bOpen = true;
        if (Format >= 2 && Format <= 4)
        {
            // The originals stay as they are; the migrated world becomes the next commit.
            const bool bMigrated = MigrationBackup(SnapshotNames, JournalNames, Format) && Commit(FKRVWorldRecord(Record)) && PublishSnapshot();
            // An Open returns with the folders as its publication left them.
            WaitForDeletions();
            if (!bMigrated)
            {
                bOpen = false;
                return false;
            }
            MigratedFromFormat = Format;
        }
        return true;
    }

    if (!SnapshotNames.empty() || !JournalNames.empty())
    {
        LastError = "No valid recovery; refusing to create an empty world";
        return false;
    }
    Record = MakeNewWorldRecord(Slot);
    RemoveStalePendingFiles(JournalDir);
    RemoveStalePendingFiles(SnapshotsDir);
    bOpen = true;
    const bool bCreated = Commit(FKRVWorldRecord(Record)) && PublishSnapshot();
    WaitForDeletions();
    if (bCreated)
        return true;
    bOpen = false;
    return false;
}

bool FKRVWorldStore::Commit(FKRVWorldRecord Candidate)
{
    if (!bOpen)
        return false;
    for (auto& Player : Candidate.Players)
        EnsureFirstLifeId(Player.Value, Candidate.WorldId, Player.Key);
    Candidate.LastCommittedLsn = Record.LastCommittedLsn + 1;
    Candidate.LastOperationId = FGuid::NewGuid();
    // The record text's pieces are made, escaped and digested on the pool, and the file written
    // whole (every byte, the tail, the flush and the close) by the workers, while this thread
    // validates (and reads the rules files, as before, on the game thread). The file is named only
    // once the candidate passed; a refused candidate's file is removed.
    const FString Target = InFolder(WorldDir, "Journal", MakeRecordFileName(Candidate.LastCommittedLsn, Candidate.LastOperationId));
    FRecordPieces Pieces(Candidate);
    RecordWrite->Start(Pieces);
    RecordWrite->WriteAheadBeside(Preparer.get(), Target);
    if (!FKRVWorldRecord::Validate(Candidate, Record.WorldSlot, Record.DefinitionsHash, LastError))
    {
        RecordWrite->Cancel();
        bOpen = false;
        return false;
    }
    if (!RecordWrite->Finish(Preparer, WorldDir, Target, LastError))
    {
        bOpen = false;
        return false;
    }
    // The old record's many small blocks are freed on a worker: at the largest world that is a
    // fifth of a millisecond the game thread need not wait for.
    auto Old = std::make_shared<FKRVWorldRecord>(std::exchange(Record, std::move(Candidate)));
    KRVAsyncDetail::QueueOnThreadPool([Old = std::move(Old)]() mutable { Old.reset(); });
    return true;
}

bool FKRVWorldStore::PublishSnapshot()
{
    if (!bOpen)
        return false;
    const FString Written = MakeRecordFileName(Record.LastCommittedLsn, FGuid::NewGuid());
    // The file just written reads back exactly when the live record passes under the current
    // definitions: that check runs on a worker beside the write (it reads only definition files,
    // never the world folder, so the folder's calls keep their thread and order).
    bool bWritten = false, bWrittenValid = false;
    RunBeside(
        [&] {
            FString Ignored;
            bWrittenValid = FKRVWorldRecord::Validate(Record, Record.WorldSlot, HashItemDefinitions(), Ignored);
        },
        [&] { bWritten = WriteRecord(InFolder(WorldDir, "Snapshots", Written), Record); });
    if (!bWritten)
    {
        bOpen = false;
        return false;
    }
    // The last publication's deletions end before this one looks at the folders, so it decides
    // on the folders that one left.
    WaitForDeletions();
    // Keep the three newest snapshots that read back; the journal up to the oldest kept one goes.
    // When none reads back (a definitions file changed under the running world) nothing is
    // deleted from the snapshots, and the one just written still holds the live record.
    // A failed listing deletes nothing from either folder: pruning is only tidiness, and the
    // next publication tries again.
    // The deletions run on the preparer's thread after this returns, in the order decided here:
    // a crash part way leaves some of the oldest files, which the kept snapshots hold already,
    // and later commits only add newer journal files.
    bool bListed = false;
    const TArray<FString> Snapshots = ListRecordFileNames(FPaths::Combine(WorldDir, "Snapshots"), true, &bListed);
    if (!bListed)
        return true;
    const FString Key = SnapshotDependencyKey(Record.WorldSlot);
    if (Key != SnapshotCheckKey)
        SnapshotChecks.clear();
    TArray<FSnapshotCheck> Checks;
    TArray<FString> Deletions;
    int32 Kept = 0;
    int64 Oldest = Record.LastCommittedLsn;
    for (const FString& Name : Snapshots)
    {
        const int64 Lsn = CheckSnapshot(Name, Written, bWrittenValid, Key, Checks);
        if (Lsn < 0)
            continue;
        if (++Kept > SnapshotsKept)
        {
            Deletions.push_back(ToLongPath(InFolder(WorldDir, "Snapshots", Name)));
            if (!Checks.empty() && Checks.back().Name == Name)
                Checks.pop_back();
        }
        else
            Oldest = std::min(Oldest, Lsn);
    }
    SnapshotChecks = std::move(Checks);
    SnapshotCheckKey = Key;
    for (const FString& Name : ListRecordFileNames(FPaths::Combine(WorldDir, "Journal"), false))
    {
        const int64 Lsn = ParseRecordSequence(Name);
        if (Lsn >= 1 && Lsn <= Oldest)
            Deletions.push_back(ToLongPath(InFolder(WorldDir, "Journal", Name)));
    }
    if (Preparer)
        Preparer->DeleteInOrder(std::move(Deletions));
    else
        for (const FString& Path : Deletions)
            Files().Unlink(Path);
    return true;
}

void FKRVWorldStore::WaitForDeletions()
{
    if (Preparer)
        Preparer->WaitForDeletions();
}

int64 FKRVWorldStore::CheckSnapshot(const FString& Name, const FString& JustWritten, bool bWrittenValid, const FString& Key,
                                    TArray<FSnapshotCheck>& OutChecks) const
{
    const FString Path = InFolder(WorldDir, "Snapshots", Name);
    FSnapshotCheck Check;
    Check.Name = Name;
    // Without the file's identity or the definitions digests nothing is remembered.
    const bool bRemember = !Key.empty() && Files().Stat(ToLongPath(Path), Check.Stat) == 0;
    if (bRemember)
        for (const FSnapshotCheck& Known : SnapshotChecks)
            if (Known.Name == Name && Known.Stat.Size == Check.Stat.Size && Known.Stat.Device == Check.Stat.Device &&
                Known.Stat.Inode == Check.Stat.Inode && Known.Stat.ChangedNs == Check.Stat.ChangedNs)
            {
                OutChecks.push_back(Known);
                return Known.Lsn;
            }
    if (Name == JustWritten)
    {
        // Written just now from the live record: checking the record itself under the current
        // definitions is what reading its text back would give, without the parse.
        if (!bWrittenValid)
            return -1;
        Check.Lsn = Record.LastCommittedLsn;
    }
    else
    {
        FKRVWorldRecord Snapshot;
        FString Ignored;
        if (!ReadRecord(Path, Snapshot, Ignored))
            return -1;
        Check.Lsn = Snapshot.LastCommittedLsn;
    }
    // Only a read-back is remembered: a failed one may be a passing read error.
    if (bRemember)
        OutChecks.push_back(Check);
    return Check.Lsn;
}

void FKRVWorldStore::WaitForPreparedFiles()
{
    if (Preparer)
    {
        Preparer->WaitForDeletions();
        Preparer->WaitForFills();
    }
}

bool FKRVWorldStore::MigrationBackup(const TArray<FString>& SnapshotNames, const TArray<FString>& JournalNames, int32 FromFormat)
{
    const FString BackupDir =
        FPaths::Combine(WorldDir, "Migrations", KRVLegacy::MakeBackupFolderName(FromFormat, Record.PrototypeFormat, Record.LastCommittedLsn));
    return KRVLegacy::BackupRecordFiles(WorldDir, BackupDir, SnapshotNames, JournalNames, LastError);
}

bool FKRVWorldStore::WriteRecord(const FString& Target, const FKRVWorldRecord& Candidate)
{
    FRecordPieces Pieces(Candidate);
    RecordWrite->Start(Pieces);
    return RecordWrite->Finish(Preparer, WorldDir, Target, LastError);
}

bool FKRVWorldStore::ReadRecord(const FString& Path, FKRVWorldRecord& OutRecord, FString& OutError, int32* OutFormat) const
{
    return ReadRecordText(LoadRecordText(Path), OutRecord, OutError, OutFormat);
}

bool FKRVWorldStore::ReadRecordText(const FString& Text, FKRVWorldRecord& OutRecord, FString& OutError, int32* OutFormat,
                                    FString* OutPayloadDigest) const
{
    TSharedPtr<FJsonObject> Document;
    int32 Format = 0;
    if (!ParseRecordDocument(Text, Document, Format, OutError, OutPayloadDigest))
        return false;
    if (OutFormat)
        *OutFormat = Format;
    if (!UpgradeLegacyDocument(*Document, Format, OutError))
        return false;
    if (Format >= 2 && Format <= 4 && !MigrateLegacyWorld(*Document, Format, OutError))
        return false;
    if (!ValidateSaveShape(Document, OutError))
        return false;
    if (!FJsonObjectConverter::JsonObjectToUStruct(Document, &OutRecord, true))
    {
        OutError = "Invalid save payload";
        return false;
    }
    return FKRVWorldRecord::Validate(OutRecord, Record.WorldSlot, HashItemDefinitions(), OutError);
}

bool UpgradeLegacyDocument(FJsonObject& Document, int32 Format, FString& OutError)
{
    if (Format == 2)
    {
        if (Document.Num() != 11)
        {
            OutError = "Unknown legacy fields";
            return false;
        }
        const TSharedPtr<FJsonObject>* Players = nullptr;
        const TSharedPtr<FJsonObject>* Nodes = nullptr;
        if (!Document.TryGetObjectField("players", Players) || !Document.TryGetObjectField("nodes", Nodes) || (*Nodes)->Num() != 20)
        {
            OutError = "Invalid legacy world";
            return false;
        }
        for (auto& Player : (*Players)->Values)
        {
            const TSharedPtr<FJsonObject>* Fields = nullptr;
            if (!Player.Value || !Player.Value->TryGetObject(Fields) || (*Fields)->Num() != 11)
            {
                OutError = "Unknown legacy player shape";
                return false;
            }
            for (const char* Name : {"constructionSequence", "storageSequence", "transferCooldown"})
                (*Fields)->SetNumberField(Name, 0);
        }
        for (int32 N = 5; N <= 12; ++N)
            (*Nodes)->SetNumberField(Printf("N%d_I_WOOD", N), 30);
        Document.SetNumberField("prototypeFormat", 3);
        Document.SetStringField("buildDefinitionsHash", HashBuildDefinitions());
        Document.SetArrayField("builds", {});
        Document.SetObjectField("buildLocks", MakeShared<FJsonObject>());
        Format = 3;
    }
    if (Format == 3)
    {
        if (Document.Num() != 14)
        {
            OutError = "Unknown format3 world fields";
            return false;
        }
        FString WorldIdText;
        FGuid WorldId;
        if (!Document.TryGetStringField("worldId", WorldIdText) || !FGuid::Parse(WorldIdText, WorldId))
        {
            OutError = "Invalid legacy world identity";
            return false;
        }
        Document.SetNumberField("prototypeFormat", 4);
        Document.SetStringField("creatureDefinitionsHash", HashCreatureDefinitions());
        Document.SetArrayField("creatures", {MakeShared<FJsonValueObject>(FJsonObjectConverter::UStructToJsonObject(MakeWildCreatureRecord(WorldId)))});
    }
    return true;
}
