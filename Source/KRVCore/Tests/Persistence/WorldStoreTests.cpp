#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "JsonObjectConverter.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"
#include "RandomStream.h"

using namespace KRVWorldFiles;
namespace fs = std::filesystem;

namespace
{
const FName Wood("N0_I_WOOD");

FString NewWorldDir(const char* Prefix = "Store_") { return FPaths::ProjectSavedDir() + Prefix + FGuid::NewGuid().ToString(); }

FString ReadText(const FString& Path)
{
    TArray<uint8> Bytes;
    EXPECT_TRUE(FPlatformFileManager::GetDefault().LoadFile(Path, Bytes)) << Path;
    return FString(Bytes.begin(), Bytes.end());
}

// Every file under Dir but the lock and the empty prepared files a live preparer makes, by
// relative path, with its content digest; folders as "/".
std::map<FString, FString> HashFolder(const FString& Dir)
{
    std::map<FString, FString> Out;
    std::error_code Ec;
    if (!fs::exists(Dir, Ec))
        return Out;
    for (const auto& Entry : fs::recursive_directory_iterator(Dir, Ec))
    {
        const FString Relative = fs::relative(Entry.path(), Dir.c_str()).string();
        if (Relative == "authority.lock" ||
            (StartsWithIgnoreCase(Entry.path().filename().string(), PreparedPrefix) && Entry.is_regular_file() && Entry.file_size() == 0))
            continue;
        Out[Relative] = Entry.is_directory() ? FString("/") : Sha256HexOfString(ReadText(Entry.path().string()));
    }
    return Out;
}

void CopyFolder(const FString& From, const FString& To)
{
    std::error_code Ec;
    fs::create_directories(fs::path(To.c_str()).parent_path(), Ec);
    fs::copy(From.c_str(), To.c_str(), fs::copy_options::recursive, Ec);
    ASSERT_FALSE(Ec) << Ec.message();
    fs::remove(fs::path(To.c_str()) / "authority.lock", Ec);
}

// The candidate each fixture commits at a sequence: its clock and one stock tell them apart.
FKRVWorldRecord Advance(const FKRVWorldRecord& Live)
{
    FKRVWorldRecord Candidate = Live;
    const int64 Lsn = Live.LastCommittedLsn + 1;
    Candidate.SimulationSeconds = double(Lsn) * 10.0;
    Candidate.Nodes.Add(Wood, int32(Lsn % 31));
    return Candidate;
}

// A record file with a valid envelope around Record's text.
void WriteRecordFile(const FString& Path, const FKRVWorldRecord& Record)
{
    const FString Payload = WorldRecordToJson(Record);
    ASSERT_FALSE(Payload.empty());
    ASSERT_TRUE(FFileHelper::SaveStringToFile(MakeEnvelopeText(Payload, Sha256HexOfString(Payload), 1.0), Path));
}

TArray<FString> JournalNames(const FString& Dir) { return ListRecordFileNames(Dir + "/Journal", false); }
TArray<FString> SnapshotNames(const FString& Dir) { return ListRecordFileNames(Dir + "/Snapshots", true); }

// A stopped world (A): snapshots {1, N} and journal 2..N. A killed world (B): snapshot {1} and
// journal 2..N. Built once; each case works on a copy. Records[L] is the record at sequence L.
struct FFixtureWorld
{
    FString Dir;
    FString Slot;
    TArray<FKRVWorldRecord> Records;
};
constexpr int64 FixtureLast = 5;

const FFixtureWorld& GetFixture(bool bStopped)
{
    static std::unique_ptr<FFixtureWorld> Built[2];
    std::unique_ptr<FFixtureWorld>& World = Built[bStopped ? 1 : 0];
    if (!World)
    {
        World = std::make_unique<FFixtureWorld>();
        World->Dir = NewWorldDir(bStopped ? "FixtureA_" : "FixtureB_");
        World->Slot = "Fixture";
        FKRVWorldStore Store;
        EXPECT_TRUE(Store.Open(World->Dir, World->Slot)) << Store.LastError;
        World->Records = {FKRVWorldRecord(), Store.Record};
        while (Store.Record.LastCommittedLsn < FixtureLast)
        {
            EXPECT_TRUE(Store.Commit(Advance(Store.Record))) << Store.LastError;
            World->Records.push_back(Store.Record);
        }
        if (bStopped)
        {
            EXPECT_TRUE(Store.PublishSnapshot()) << Store.LastError;
        }
    }
    return *World;
}

// Players each carrying Stacks single-unit fibre stacks: 64 x 390 is about the largest record
// validation accepts (over 3 MB of text).
FKRVWorldRecord WithCarryingPlayers(FKRVWorldRecord World, int32 Players, int32 Stacks)
{
    for (int32 P = 0; P < Players; ++P)
    {
        FKRVPlayerRecord Player;
        for (int32 I = 0; I < Stacks; ++I)
            Player.Inventory.push_back(FKRVStack{FGuid::NewGuid(), FName("I_FIBER"), 1, 0.f, 0.0, 0.0});
        World.Players.Add(Sha256HexOfString(Printf("carrier %d", P)), std::move(Player));
    }
    return World;
}

FString JournalOf(const FString& Dir, int64 Lsn)
{
    for (const FString& Name : JournalNames(Dir))
        if (ParseRecordSequence(Name) == Lsn)
            return Dir + "/Journal/" + Name;
    ADD_FAILURE() << "no journal file " << Lsn;
    return FString();
}

// Switches the process to a copy of the project's content for one scope.
class FScopedProjectCopy
{
public:
    FScopedProjectCopy() : Saved(FPaths::ProjectSavedDir()), PreviousLine(FCommandLine::Get())
    {
        GetItemCatalog();
        Dir = Saved + "Project_" + FGuid::NewGuid().ToString() + "/";
        CopyFolder(FPaths::ProjectContentDir(), Dir + "Content");
        CopyFolder(FPaths::ProjectConfigDir(), Dir + "Config");
        FCommandLine::Set("-ProjectDir=" + Dir);
        FPaths::ResetForTests();
        FPaths::SetProjectSavedDir(Saved);
    }
    ~FScopedProjectCopy()
    {
        FCommandLine::Set(PreviousLine);
        FPaths::ResetForTests();
        FPaths::SetProjectSavedDir(Saved);
    }
    FString ItemsPath() const { return Dir + "Content/Data/PrototypeItems.json"; }

private:
    FString Saved;
    FString PreviousLine;
    FString Dir;
};
} // namespace

TEST(WorldStore, SlotNames)
{
    struct FCase
    {
        FString Name;
        bool bValid;
    };
    const FCase Cases[] = {
        {"Local", true},        {"LAN", true},          {"a-Z_09", true},       {FString(48, 'x'), true},
        {"", false},            {"../Local", false},    {FString(49, 'x'), false}, {"\xC3\xA9", false},
        {"a b", false},         {"a.b", false},         {"a/b", false},         {FString("a\0b", 3), false},
    };
    for (const FCase& C : Cases)
    {
        EXPECT_EQ(FKRVWorldStore::IsValidSlotName(C.Name), C.bValid) << C.Name;
        if (C.bValid)
            continue;
        const FString Dir = NewWorldDir();
        FKRVWorldStore Store;
        EXPECT_FALSE(Store.Open(Dir, C.Name));
        EXPECT_EQ(Store.LastError, "Invalid save slot");
        EXPECT_FALSE(FPaths::DirectoryExists(Dir)) << "nothing created for a refused slot";
    }
}

TEST(WorldStore, NewWorldStandsAtOneWithOneSnapshotAndDurableFolders)
{
    const FString Dir = NewWorldDir() + "/Worlds/Local";
    FFaultInjectingPlatformFile Faults;
    FKRVWorldStore Store;
    {
        FScopedPlatformFile Scope(Faults);
        ASSERT_TRUE(Store.Open(Dir, "Local")) << Store.LastError;
    }
    EXPECT_TRUE(Store.bOpen);
    EXPECT_FALSE(Store.bBackupRecovery);
    EXPECT_EQ(Store.MigratedFromFormat, 0);
    EXPECT_EQ(Store.Record.LastCommittedLsn, 1);
    EXPECT_EQ(Store.Record.WorldSlot, "Local");
    EXPECT_TRUE(Store.Record.WorldId.IsValid());
    EXPECT_EQ(Store.Record.Creatures.size(), 1u);
    EXPECT_EQ(Store.Record.Nodes, GetResourceNodeContract());
    const TArray<FString> Snapshots = SnapshotNames(Dir);
    ASSERT_EQ(Snapshots.size(), 1u);
    EXPECT_EQ(ParseRecordSequence(Snapshots[0]), 1);
    EXPECT_TRUE(JournalNames(Dir).empty()) << "commit 1 was pruned by the first publication";

    // Every folder Open made has its entry flushed in its parent.
    TArray<FString> Synced;
    for (const auto& Call : Faults.GetCalls())
        if (Call.Op == EPlatformFileOp::SyncDirectory)
            Synced.push_back(Call.Path);
    for (const FString& Made : {FPaths::GetPath(Dir), Dir, Dir + "/Journal", Dir + "/Snapshots"})
        EXPECT_NE(std::find(Synced.begin(), Synced.end(), FPaths::GetPath(Made)), Synced.end()) << Made;

    // Every record file written has the record name form and a digest the system's tool agrees with.
    for (int32 I = 0; I < 3; ++I)
        ASSERT_TRUE(Store.Commit(Advance(Store.Record))) << Store.LastError;
    ASSERT_TRUE(Store.PublishSnapshot());
    const std::regex Shape("^[0-9]{20}_[0-9A-F]{32}\\.json$");
    TArray<FString> All = JournalNames(Dir);
    for (const FString& Name : SnapshotNames(Dir))
        All.push_back(Name);
    for (const FString& Name : All)
        EXPECT_TRUE(std::regex_match(Name, Shape)) << Name;
    TSharedPtr<FJsonObject> Envelope;
    const FString Newest = Dir + "/Snapshots/" + SnapshotNames(Dir)[0];
    ASSERT_TRUE(FJsonSerializer::Deserialize(ReadText(Newest), Envelope));
    const FString PayloadFile = Dir + "/../payload.bin";
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Envelope->GetStringField("payload"), PayloadFile));
    const FChildRunResult Sum = FChildProcess::RunToCompletion("/usr/bin/sha256sum", {PayloadFile});
    ASSERT_EQ(Sum.Status, 0);
    EXPECT_EQ(ToUpper(Sum.Output.substr(0, 64)), Envelope->GetStringField("sha256"));
    EXPECT_EQ(Envelope->GetStringField("payload"), WorldRecordToJson(Store.Record));
}

TEST(WorldStore, ReopenReplaysNewerJournalAndSkipsOlderUnread)
{
    const FFixtureWorld& A = GetFixture(true);
    const FString Dir = NewWorldDir();
    CopyFolder(A.Dir, Dir);
    FKRVWorldRecord Expected;
    {
        FKRVWorldStore Writer;
        ASSERT_TRUE(Writer.Open(Dir, A.Slot)) << Writer.LastError;
        ASSERT_TRUE(Writer.Commit(Advance(Writer.Record)));
        ASSERT_TRUE(Writer.Commit(Advance(Writer.Record)));
        Expected = Writer.Record;
    }
    FKRVWorldStore Store;
    FFaultInjectingPlatformFile Faults;
    {
        FScopedPlatformFile Scope(Faults);
        ASSERT_TRUE(Store.Open(Dir, A.Slot)) << Store.LastError;
    }
    EXPECT_EQ(Store.Record, Expected);
    EXPECT_FALSE(Store.bBackupRecovery);
    int32 JournalReads = 0;
    for (const auto& Call : Faults.GetCalls())
        if (Call.Op == EPlatformFileOp::Open && Call.Path.find("/Journal/") != FString::npos)
        {
            ++JournalReads;
            EXPECT_GT(ParseRecordSequence(Call.Path), FixtureLast) << "read a journal file the snapshot holds: " << Call.Path;
        }
    EXPECT_EQ(JournalReads, 2);
}

// One row per refusal and per corruption: the fixture, what is done to a copy of it, and what
// Open must say. A refused Open leaves every file but the lock as it was.
TEST(WorldStore, RecoveryRefusalsAndCorruption)
{
    using FMutate = std::function<std::shared_ptr<void>(const FString& Dir)>;
    enum class EBase
    {
        Empty,
        Stopped,
        Killed
    };
    struct FCase
    {
        const char* Label;
        EBase Base;
        FMutate Mutate;
        FString Error; // empty: opens
        int64 Lsn = FixtureLast;
        bool bBackup = false;
        FString Slot = "Fixture";
    };
    auto Corrupt = [](const FString& Path) { ASSERT_TRUE(FFileHelper::SaveStringToFile("not a record", Path)); };
    auto NewestSnapshot = [](const FString& Dir) { return Dir + "/Snapshots/" + SnapshotNames(Dir)[0]; };
    auto RemoveJournal = [](const FString& Dir) {
        for (const FString& Name : JournalNames(Dir))
            ASSERT_TRUE(IFileManager::Get().Delete(Dir + "/Journal/" + Name));
    };
    const FFixtureWorld& A = GetFixture(true);
    const FFixtureWorld& B = GetFixture(false);
    const FString Corrupted = "Committed journal is corrupt; recovery stopped: ";
    const FString Prefix20 = MakeRecordFileName(FixtureLast, FGuid()).substr(0, 21);
    const FCase Cases[] = {
        {"A, newest snapshot corrupt", EBase::Stopped, [&](const FString& D) { Corrupt(NewestSnapshot(D)); return nullptr; }, "", FixtureLast, true},
        {"A, newest snapshot and journal N corrupt", EBase::Stopped,
         [&](const FString& D) { Corrupt(NewestSnapshot(D)); Corrupt(JournalOf(D, FixtureLast)); return nullptr; },
         Corrupted + CorruptEnvelopeText},
        {"B, journal k halved", EBase::Killed,
         [&](const FString& D) {
             const FString Path = JournalOf(D, FixtureLast), Text = ReadText(Path);
             EXPECT_TRUE(FFileHelper::SaveStringToFile(Text.substr(0, Text.size() / 2), Path));
             return nullptr;
         },
         Corrupted + CorruptEnvelopeText},
        {"B, middle journal deleted", EBase::Killed, [&](const FString& D) { IFileManager::Get().Delete(JournalOf(D, 3)); return nullptr; },
         "Journal gap or inconsistent world history"},
        {"B, identical duplicate of k sorting first", EBase::Killed,
         [&](const FString& D) { FFileHelper::SaveStringToFile(ReadText(JournalOf(D, FixtureLast)), D + "/Journal/" + Prefix20 + "0.json"); return nullptr; }, ""},
        {"B, identical duplicate of k sorting last", EBase::Killed,
         [&](const FString& D) { FFileHelper::SaveStringToFile(ReadText(JournalOf(D, FixtureLast)), D + "/Journal/" + Prefix20 + "zz.json"); return nullptr; }, ""},
        {"B, changed re-hashed duplicate", EBase::Killed,
         [&](const FString& D) {
             FKRVWorldRecord Changed = B.Records[FixtureLast];
             Changed.SimulationSeconds += 1.0;
             WriteRecordFile(D + "/Journal/" + Prefix20 + "zz.json", Changed);
             return nullptr;
         },
         "Conflicting duplicate journal sequence"},
        // Other bytes, the same record: only the record texts can tell, and they are equal.
        {"B, duplicate of k with the same record spaced otherwise", EBase::Killed,
         [&](const FString& D) {
             const FString Payload = "{ " + WorldRecordToJson(B.Records[FixtureLast]).substr(1);
             EXPECT_TRUE(FFileHelper::SaveStringToFile(MakeEnvelopeText(Payload, Sha256HexOfString(Payload), 1.0), D + "/Journal/" + Prefix20 + "zz.json"));
             return nullptr;
         },
         ""},
        {"B, operation id reused", EBase::Killed,
         [&](const FString& D) {
             FKRVWorldRecord Reused = B.Records[3];
             Reused.LastOperationId = B.Records[2].LastOperationId;
             WriteRecordFile(JournalOf(D, 3), Reused);
             return nullptr;
         },
         "Operation ID reused at another sequence"},
        {"B, world clock runs back", EBase::Killed,
         [&](const FString& D) {
             FKRVWorldRecord Earlier = B.Records[3];
             Earlier.SimulationSeconds = 1.0;
             WriteRecordFile(JournalOf(D, 3), Earlier);
             return nullptr;
         },
         "Journal gap or inconsistent world history"},
        {"B, journal number differs from its record", EBase::Killed,
         [&](const FString& D) {
             IFileManager::Get().Delete(JournalOf(D, 4));
             WriteRecordFile(D + "/Journal/" + MakeRecordFileName(4, FGuid::NewGuid()), B.Records[3]);
             return nullptr;
         },
         Corrupted + "its sequence number differs from its file name"},
        {"A, newest snapshot corrupt, journal deleted", EBase::Stopped,
         [&](const FString& D) { Corrupt(NewestSnapshot(D)); RemoveJournal(D); return nullptr; },
         "Recovery would lose a published commit; refusing rollback"},
        {"A, both snapshots corrupt, journal deleted", EBase::Stopped,
         [&](const FString& D) {
             for (const FString& Name : SnapshotNames(D))
                 Corrupt(D + "/Snapshots/" + Name);
             RemoveJournal(D);
             return nullptr;
         },
         "No valid recovery; refusing to create an empty world"},
        {"A, another slot", EBase::Stopped, [](const FString&) { return nullptr; },
         Corrupted + "World authority or definitions mismatch", FixtureLast, false, "OtherSlot"},
        {"B, snapshot name without a sequence", EBase::Killed,
         [](const FString& D) { FFileHelper::SaveStringToFile("{}", D + "/Snapshots/latest.json"); return nullptr; },
         "Invalid published snapshot filename"},
        {"B, snapshot at sequence 0", EBase::Killed,
         [](const FString& D) { FFileHelper::SaveStringToFile("{}", D + "/Snapshots/" + MakeRecordFileName(0, FGuid())); return nullptr; },
         "Invalid published snapshot filename"},
        {"B, journal name without a sequence", EBase::Killed,
         [](const FString& D) { FFileHelper::SaveStringToFile("{}", D + "/Journal/zzz.JSON"); return nullptr; },
         "Invalid committed journal filename"},
        {"B, folders and pending files are not records", EBase::Killed,
         [](const FString& D) {
             IFileManager::Get().MakeDirectory(D + "/Journal/" + MakeRecordFileName(9, FGuid()), true);
             IFileManager::Get().MakeDirectory(D + "/Snapshots/x.json", true);
             FFileHelper::SaveStringToFile("{", D + "/Journal/" + MakeRecordFileName(6, FGuid()) + ".pending_0123");
             FFileHelper::SaveStringToFile("{", D + "/Snapshots/record.json.pending_prepared_0123");
             return nullptr;
         },
         ""},
        {"empty folder with files of other kinds", EBase::Empty,
         [](const FString& D) { FFileHelper::SaveStringToFile("notes", D + "/Journal/readme.txt"); return nullptr; }, "", 1},
        {"journal folder is a file", EBase::Empty,
         [](const FString& D) { FFileHelper::SaveStringToFile("x", D + "/Journal"); return nullptr; }, "Cannot create save directories"},
        {"another store holds the lock", EBase::Killed,
         [](const FString& D) {
             auto Holder = std::make_shared<FKRVWorldStore>();
             EXPECT_TRUE(Holder->Open(D, "Fixture")) << Holder->LastError;
             return std::shared_ptr<void>(Holder);
         },
         "World already owned by another server or lock unavailable"},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        const FString Dir = NewWorldDir();
        if (C.Base == EBase::Empty)
            ASSERT_TRUE(IFileManager::Get().MakeDirectory(Dir, true));
        else
            CopyFolder((C.Base == EBase::Stopped ? A : B).Dir, Dir);
        const std::shared_ptr<void> Holder = C.Mutate(Dir);
        const auto Before = HashFolder(Dir);
        FKRVWorldStore Store;
        Store.LastError = "earlier";
        const bool bOpened = Store.Open(Dir, C.Slot);
        EXPECT_EQ(bOpened, C.Error.empty()) << Store.LastError;
        EXPECT_EQ(Store.bOpen, bOpened);
        if (!bOpened)
        {
            EXPECT_EQ(Store.LastError, C.Error);
            EXPECT_EQ(HashFolder(Dir), Before) << "a refused Open changed a file";
            EXPECT_FALSE(Store.Commit(Store.Record));
            continue;
        }
        EXPECT_EQ(Store.Record.LastCommittedLsn, C.Lsn);
        EXPECT_EQ(Store.bBackupRecovery, C.bBackup);
        if (C.Base != EBase::Empty)
        {
            EXPECT_EQ(Store.Record, (C.Base == EBase::Stopped ? A : B).Records[C.Lsn]);
        }
    }
}

// A refusal that stops at one file names it relative to the world folder; one about the whole
// history names none.
TEST(WorldStore, RecoveryRefusalNamesItsFile)
{
    struct FCase
    {
        const char* Label;
        bool bStopped;
        // Breaks the copy; returns the file the refusal must name ("" for none).
        std::function<FString(const FString& Dir)> Break;
    };
    const auto Relative = [](const FString& Dir, const FString& Path) { return Path.substr(Dir.size() + 1); };
    const FCase Cases[] = {
        {"corrupt journal", false,
         [&](const FString& D) {
             const FString Path = JournalOf(D, 3);
             EXPECT_TRUE(FFileHelper::SaveStringToFile("not a record", Path));
             return Relative(D, Path);
         }},
        {"journal after a gap", false,
         [&](const FString& D) {
             IFileManager::Get().Delete(JournalOf(D, 3));
             return Relative(D, JournalOf(D, 4));
         }},
        // Later files are read and checked while earlier ones are taken: the first in order still answers.
        {"corrupt journal before a gap", false,
         [&](const FString& D) {
             const FString Path = JournalOf(D, 2);
             EXPECT_TRUE(FFileHelper::SaveStringToFile("not a record", Path));
             IFileManager::Get().Delete(JournalOf(D, 4));
             return Relative(D, Path);
         }},
        {"gap before a corrupt journal and a bad name", false,
         [&](const FString& D) {
             IFileManager::Get().Delete(JournalOf(D, 2));
             EXPECT_TRUE(FFileHelper::SaveStringToFile("not a record", JournalOf(D, 4)));
             FFileHelper::SaveStringToFile("{}", D + "/Journal/zzz.JSON");
             return Relative(D, JournalOf(D, 3));
         }},
        {"journal name without a sequence after good files", false,
         [](const FString& D) {
             FFileHelper::SaveStringToFile("{}", D + "/Journal/zzz.JSON");
             return FString("Journal/zzz.JSON");
         }},
        {"snapshot name without a sequence", false,
         [](const FString& D) {
             FFileHelper::SaveStringToFile("{}", D + "/Snapshots/latest.json");
             return FString("Snapshots/latest.json");
         }},
        {"no valid recovery", true,
         [](const FString& D) {
             for (const FString& Name : JournalNames(D))
                 IFileManager::Get().Delete(D + "/Journal/" + Name);
             for (const FString& Name : SnapshotNames(D))
                 FFileHelper::SaveStringToFile("not a record", D + "/Snapshots/" + Name);
             return FString();
         }},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        const FString Dir = NewWorldDir();
        CopyFolder(GetFixture(C.bStopped).Dir, Dir);
        const FString Expected = C.Break(Dir);
        FKRVWorldStore Store;
        ASSERT_FALSE(Store.Open(Dir, "Fixture"));
        EXPECT_EQ(Store.LastErrorFile, Expected) << Store.LastError;
    }
}

// A record file past the cap is corrupt without being loaded whole (a padded file cannot take the
// host's memory); one just under it still opens.
TEST(WorldStore, OversizedRecordFileIsCorrupt)
{
    const FString Dir = NewWorldDir();
    CopyFolder(GetFixture(false).Dir, Dir);
    const FString Path = JournalOf(Dir, FixtureLast);
    // Trailing blanks are valid JSON: only the size can refuse the file.
    const auto PadTo = [&](int64 Target) {
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        struct stat Info{};
        ASSERT_EQ(::fstat(Fd, &Info), 0);
        const FString Padding(1 << 20, ' ');
        for (int64 Size = Info.st_size; Size < Target;)
        {
            const size_t Chunk = size_t(std::min<int64>(Target - Size, int64(Padding.size())));
            ASSERT_EQ(::write(Fd, Padding.data(), Chunk), ssize_t(Chunk));
            Size += int64(Chunk);
        }
        ::close(Fd);
    };
    PadTo(KRVWorldFiles::MaxRecordFileBytes);
    {
        FKRVWorldStore Store;
        EXPECT_TRUE(Store.Open(Dir, "Fixture")) << Store.LastError;
        EXPECT_EQ(Store.Record.LastCommittedLsn, FixtureLast);
    }
    PadTo(KRVWorldFiles::MaxRecordFileBytes + 1);
    FKRVWorldStore Store;
    EXPECT_FALSE(Store.Open(Dir, "Fixture"));
    EXPECT_EQ(Store.LastError, FString("Committed journal is corrupt; recovery stopped: ") + CorruptEnvelopeText);
    EXPECT_EQ(Store.LastErrorFile, Path.substr(Dir.size() + 1));
}

TEST(WorldStore, ReopenResetsTheStore)
{
    const FString Dir = NewWorldDir(), Other = NewWorldDir();
    FKRVWorldStore Holder;
    ASSERT_TRUE(Holder.Open(Other, "Other")) << Holder.LastError;
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Mine")) << Store.LastError;
    ASSERT_TRUE(Store.Commit(Advance(Store.Record)));

    // Refused at the lock, and then with a bad slot: each time unopened, writing nothing.
    for (const auto& [Folder, Slot, Error] : {std::tuple{Other, FString("Other"), FString("World already owned by another server or lock unavailable")},
                                             std::tuple{Dir, FString("../Mine"), FString("Invalid save slot")}})
    {
        EXPECT_FALSE(Store.Open(Folder, Slot));
        EXPECT_EQ(Store.LastError, Error);
        EXPECT_FALSE(Store.bOpen);
        EXPECT_EQ(Store.Record, FKRVWorldRecord());
        const auto Before = HashFolder(Dir), BeforeOther = HashFolder(Other);
        EXPECT_FALSE(Store.Commit(Advance(Holder.Record)));
        EXPECT_FALSE(Store.PublishSnapshot());
        EXPECT_EQ(HashFolder(Dir), Before);
        EXPECT_EQ(HashFolder(Other), BeforeOther);
    }
    // The first lock went with the refused Open, so the folder opens again, at its last commit.
    FKRVWorldStore Again;
    ASSERT_TRUE(Again.Open(Dir, "Mine")) << Again.LastError;
    EXPECT_EQ(Again.Record.LastCommittedLsn, 2);
}

TEST(WorldStore, LockRefusesASecondStoreHereAndInAnotherProcess)
{
    const FString Dir = NewWorldDir();
    {
        FKRVWorldStore First, Second;
        ASSERT_TRUE(First.Open(Dir, "Shared")) << First.LastError;
        EXPECT_FALSE(Second.Open(Dir, "Shared"));
        EXPECT_EQ(Second.LastError, "World already owned by another server or lock unavailable");
    }
    FChildProcess Child;
    ASSERT_TRUE(Child.Start(KRV_STORE_PROBE, {"-HoldStore=" + Dir, "-Slot=Shared"}, NewWorldDir("StoreProbe_") + ".out"));
    ASSERT_TRUE(Child.WaitForOutput("STORE_HELD", 30)) << Child.ReadOutput();
    FKRVWorldStore Parent;
    EXPECT_FALSE(Parent.Open(Dir, "Shared"));
    EXPECT_EQ(Parent.LastError, "World already owned by another server or lock unavailable");
    Child.Kill();
    EXPECT_TRUE(Parent.Open(Dir, "Shared")) << Parent.LastError;
    EXPECT_EQ(Parent.Record.LastCommittedLsn, 1);
}

// Disk failures through the seam: the texts, a freeze that touches no file, the earlier files
// intact, and a reopen at the last adopted world (or the one whose rename reached the folder).
TEST(WorldStore, DiskFailuresFreezeAndRecover)
{
    struct FCase
    {
        const char* Label;
        FFaultInjectingPlatformFile::FFault Fault;
        const char* Error;
        bool bPublish = false;
    };
    const FCase Cases[] = {
        {"open ENOSPC", {EPlatformFileOp::Open, "*.pending_*", 1, -1, ENOSPC}, DurableWriteFailedText},
        {"write EIO", {EPlatformFileOp::Write, "*/Journal/*", 1, 1, EIO}, DurableWriteFailedText},
        {"short then zero-byte write", {EPlatformFileOp::Write, "*/Journal/*", 1, -1, 0, 0}, DurableWriteFailedText},
        {"fdatasync EIO", {EPlatformFileOp::Fdatasync, "*/Journal/*", 1, 1, EIO}, DurableWriteFailedText},
        {"close EIO", {EPlatformFileOp::Close, "*/Journal/*", 1, 1, EIO}, DurableWriteFailedText},
        {"rename EROFS", {EPlatformFileOp::Rename, "*", 1, 1, EROFS}, RenameFailedText},
        {"folder fsync EIO", {EPlatformFileOp::SyncDirectory, "*/Journal", 1, 1, EIO}, RenameFailedText},
        {"snapshot write ENOSPC", {EPlatformFileOp::Write, "*/Snapshots/*", 1, 1, ENOSPC}, DurableWriteFailedText, true},
        {"snapshot rename EIO", {EPlatformFileOp::Rename, "*/Snapshots/*", 1, 1, EIO}, RenameFailedText, true},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        const FString Dir = NewWorldDir();
        FFaultInjectingPlatformFile Faults;
        FScopedPlatformFile Scope(Faults);
        // A failing open can only meet a fallback pending file: keep the pools empty.
        if (C.Fault.Op == EPlatformFileOp::Open)
            Faults.AddFault({EPlatformFileOp::Open, "*pending_prepared_*", 1, -1, EIO});
        auto Store = std::make_unique<FKRVWorldStore>();
        ASSERT_TRUE(Store->Open(Dir, "Disk")) << Store->LastError;
        ASSERT_TRUE(Store->Commit(Advance(Store->Record)));
        const FKRVWorldRecord Adopted = Store->Record;
        FKRVWorldRecord Next = Advance(Store->Record);
        const auto Before = HashFolder(Dir);
        Faults.AddFault(C.Fault);
        const bool bWritten = C.bPublish ? Store->PublishSnapshot() : Store->Commit(Next);
        EXPECT_FALSE(bWritten);
        EXPECT_EQ(Store->LastError, C.Error);
        EXPECT_FALSE(Store->bOpen);
        EXPECT_EQ(Store->Record, Adopted);
        Faults.ClearCalls();
        EXPECT_FALSE(Store->Commit(Advance(Store->Record)));
        EXPECT_FALSE(Store->PublishSnapshot());
        EXPECT_EQ(Store->LastError, C.Error) << "the first failure's text stays";
        for (const auto& Call : Faults.GetCalls(std::this_thread::get_id()))
            ADD_FAILURE() << "a frozen store called " << LexToString(Call.Op) << " " << Call.Path;
        Store.reset();
        Faults.ClearFaults();
        for (const auto& [Path, Digest] : Before)
        {
            if (Path.ends_with(".json"))
            {
                EXPECT_EQ(HashFolder(Dir)[Path], Digest) << Path;
            }
        }

        FKRVWorldStore Reopened;
        ASSERT_TRUE(Reopened.Open(Dir, "Disk")) << Reopened.LastError;
        // Only a failed folder flush comes after the rename, so that commit is on disk.
        const bool bCommitted = C.Fault.Op == EPlatformFileOp::SyncDirectory;
        EXPECT_EQ(Reopened.Record.LastCommittedLsn, Adopted.LastCommittedLsn + (bCommitted ? 1 : 0));
        EXPECT_EQ(Reopened.Record.SimulationSeconds, bCommitted ? Next.SimulationSeconds : Adopted.SimulationSeconds);
    }
}

// A listing that fails part way must not pass for a short folder: the world would open one
// commit or more behind, and the next commit would write another record under a used number.
TEST(WorldStore, PartialListingRefusesTheOpenAndWritesNothing)
{
    const FString Dir = NewWorldDir();
    {
        FKRVWorldStore Store;
        ASSERT_TRUE(Store.Open(Dir, "Listing")) << Store.LastError;
        for (int32 I = 0; I < 3; ++I)
            ASSERT_TRUE(Store.Commit(Advance(Store.Record))) << Store.LastError;
        Store.WaitForPreparedFiles();
    }
    for (const char* Folder : {"*/Journal", "*/Snapshots"})
    {
        SCOPED_TRACE(Folder);
        const auto Before = HashFolder(Dir);
        FFaultInjectingPlatformFile Faults;
        FFaultInjectingPlatformFile::FFault Partial{EPlatformFileOp::ListDirectory, Folder, 1, 1, EIO};
        Partial.PartialEntries = 1;
        Faults.AddFault(Partial);
        FScopedPlatformFile Scope(Faults);
        FKRVWorldStore Store;
        EXPECT_FALSE(Store.Open(Dir, "Listing"));
        EXPECT_EQ(Store.LastError, ListingFailedText);
        EXPECT_FALSE(Store.bOpen);
        EXPECT_EQ(Faults.GetInjectedCount(), 1);
        EXPECT_EQ(HashFolder(Dir), Before) << "a refused Open changed a file";
    }
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Listing")) << Store.LastError;
    EXPECT_EQ(Store.Record.LastCommittedLsn, 4);
}

// Leftovers of writes that failed or were cut off keep their content (and often a 1 MiB
// reservation); the next Open removes them and keeps the empty prepared files for reuse.
TEST(WorldStore, OpenRemovesPendingFilesThatHoldContent)
{
    const FString Dir = NewWorldDir();
    FKRVWorldRecord Adopted;
    {
        FKRVWorldStore Store;
        ASSERT_TRUE(Store.Open(Dir, "Leftovers")) << Store.LastError;
        ASSERT_TRUE(Store.Commit(Advance(Store.Record))) << Store.LastError;
        Adopted = Store.Record;
        Store.WaitForPreparedFiles();
    }
    const FString Guid = FGuid::NewGuid().ToString();
    const TArray<FString> Stale = {
        Dir + "/Journal/" + MakeRecordFileName(3, FGuid::NewGuid()) + ".pending_" + Guid,
        Dir + "/Journal/" + FString(PreparedPrefix) + Guid,
        Dir + "/Snapshots/" + MakeRecordFileName(2, FGuid::NewGuid()) + ".PENDING_" + Guid,
        Dir + "/Snapshots/RECORD.JSON.PENDING_PREPARED_" + Guid,
    };
    const FString Fresh = Dir + "/Journal/" + FString(PreparedPrefix) + "FRESH";
    const FString Other = Dir + "/Journal/notes.txt";
    const auto Before = HashFolder(Dir);
    for (const FString& Path : Stale)
        ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"payload\":\"cut off", Path));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("", Fresh));
    ASSERT_TRUE(FFileHelper::SaveStringToFile("kept", Other));

    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Leftovers")) << Store.LastError;
    EXPECT_EQ(Store.Record, Adopted);
    for (const FString& Path : Stale)
        EXPECT_FALSE(FPaths::FileExists(Path)) << Path;
    EXPECT_TRUE(FPaths::FileExists(Fresh)) << "an empty prepared file is reused, not removed";
    auto After = HashFolder(Dir);
    After.erase(fs::relative(Other.c_str(), Dir.c_str()).string());
    EXPECT_EQ(After, Before) << "the record files are unchanged";
}

// A record write that fails removes its pending file, prepared or made on the spot, so no
// failed commit leaves content (or a reservation) behind. With a preparer and pool workers the
// file is written whole beside the validation, a one-piece record as well as a large one: its
// failures freeze the store with the same texts.
TEST(WorldStore, AFailedRecordWriteLeavesNoPendingFile)
{
    struct FCase
    {
        const char* Label;
        FFaultInjectingPlatformFile::FFault Fault;
        bool bPrepared;
        const char* Error;
    };
    const FCase Cases[] = {
        {"prepared, write", {EPlatformFileOp::Write, "*/Journal/*", 1, 1, EIO}, true, DurableWriteFailedText},
        {"prepared, fdatasync", {EPlatformFileOp::Fdatasync, "*/Journal/*", 1, 1, EIO}, true, DurableWriteFailedText},
        {"prepared, close", {EPlatformFileOp::Close, "*/Journal/*", 1, 1, EIO}, true, DurableWriteFailedText},
        {"prepared, rename", {EPlatformFileOp::Rename, "*/Journal/*", 1, 1, EROFS}, true, RenameFailedText},
        {"fallback, short write", {EPlatformFileOp::Write, "*/Journal/*", 1, -1, 0, 0}, false, DurableWriteFailedText},
        {"fallback, fdatasync", {EPlatformFileOp::Fdatasync, "*/Journal/*", 1, 1, EIO}, false, DurableWriteFailedText},
        {"fallback, close", {EPlatformFileOp::Close, "*/Journal/*.pending_*", 1, 1, EIO}, false, DurableWriteFailedText},
        {"fallback, link", {EPlatformFileOp::Link, "*/Journal/*", 1, 1, EIO}, false, RenameFailedText},
    };
    for (const bool bLarge : {false, true})
        for (const FCase& C : Cases)
        {
            SCOPED_TRACE(FString(C.Label) + (bLarge ? ", large" : ", small"));
            const FString Dir = NewWorldDir();
            FFaultInjectingPlatformFile Faults;
            FScopedPlatformFile Scope(Faults);
            if (!C.bPrepared)
                Faults.AddFault({EPlatformFileOp::Open, "*pending_prepared_*", 1, -1, EIO});
            FKRVWorldStore Store;
            ASSERT_TRUE(Store.Open(Dir, "Tidy")) << Store.LastError;
            Store.WaitForPreparedFiles();
            const FKRVWorldRecord Adopted = Store.Record;
            const FKRVWorldRecord Next = bLarge ? WithCarryingPlayers(Advance(Store.Record), 64, 390) : Advance(Store.Record);
            if (C.Fault.Op == EPlatformFileOp::Link)
                Faults.AddFault({EPlatformFileOp::Rename, "*/Journal/*", 1, 1, EINVAL});
            Faults.AddFault(C.Fault);
            const TArray<FString> Named = JournalNames(Dir);
            EXPECT_FALSE(Store.Commit(Next));
            EXPECT_EQ(Store.LastError, C.Error);
            EXPECT_FALSE(Store.bOpen);
            EXPECT_EQ(Store.Record, Adopted);
            Store.WaitForPreparedFiles();
            for (const auto& Entry : fs::directory_iterator((Dir + "/Journal").c_str()))
            {
                const FString Name = Entry.path().filename().string();
                EXPECT_FALSE(ContainsIgnoreCase(Name, ".pending_") && !StartsWithIgnoreCase(Name, PreparedPrefix)) << Name;
                EXPECT_FALSE(StartsWithIgnoreCase(Name, PreparedPrefix) && Entry.file_size() > 0) << Name;
            }
            EXPECT_EQ(JournalNames(Dir), Named) << "nothing got a name";
        }
}

// link + unlink (where renameat2 flags are unsupported): once the link stands the record is
// complete under its final name, so a failed unlink of the pending name is no failed commit.
TEST(WorldStore, ACommitWhosePendingNameCannotBeRemovedStands)
{
    for (const bool bPrepared : {false, true})
    {
        SCOPED_TRACE(bPrepared ? "prepared file" : "fallback pending file");
        const FString Dir = NewWorldDir();
        FFaultInjectingPlatformFile Faults;
        FScopedPlatformFile Scope(Faults);
        if (!bPrepared)
            Faults.AddFault({EPlatformFileOp::Open, "*pending_prepared_*", 1, -1, EIO});
        auto Store = std::make_unique<FKRVWorldStore>();
        ASSERT_TRUE(Store->Open(Dir, "Link")) << Store->LastError;
        Store->WaitForPreparedFiles();
        Faults.AddFault({EPlatformFileOp::Rename, "*/Journal/*", 1, 1, EINVAL});
        Faults.AddFault({EPlatformFileOp::Unlink, "*/Journal/*pending_*", 1, 1, EIO});
        const FKRVWorldRecord Next = Advance(Store->Record);
        ASSERT_TRUE(Store->Commit(Next)) << Store->LastError;
        EXPECT_TRUE(Store->bOpen);
        EXPECT_GE(Faults.GetInjectedCount(), 2);
        EXPECT_EQ(Store->Record.LastCommittedLsn, 2);
        ASSERT_TRUE(Store->Commit(Advance(Store->Record))) << "the world goes on";
        Store.reset();
        Faults.ClearFaults();

        TArray<FString> Linked;
        for (const auto& Entry : fs::directory_iterator((Dir + "/Journal").c_str()))
            if (ContainsIgnoreCase(Entry.path().filename().string(), ".pending_") && Entry.file_size() > 0)
                Linked.push_back(Entry.path().string());
        ASSERT_EQ(Linked.size(), 1u) << "the second name of the committed record";
        FKRVWorldStore Reopened;
        ASSERT_TRUE(Reopened.Open(Dir, "Link")) << Reopened.LastError;
        EXPECT_EQ(Reopened.Record.LastCommittedLsn, 3);
        EXPECT_FALSE(FPaths::FileExists(Linked[0])) << "removed by the next Open";
    }
}

TEST(WorldStore, OneCommitWithAPreparedFileMakesOnlyTheseCalls)
{
    const FString Dir = NewWorldDir();
    FFaultInjectingPlatformFile Faults;
    FScopedPlatformFile Scope(Faults);
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Calls")) << Store.LastError;
    // Let the pools fill so the commit finds a prepared file.
    for (const double Until = FPlatformTime::Seconds() + 10; ListPreparedFiles(Dir + "/Journal").size() < size_t(JournalPoolCapacity) &&
                                                             FPlatformTime::Seconds() < Until;)
        FPlatformProcess::Sleep(0.02);
    FPlatformProcess::Sleep(0.05);
    // Calls of every thread are looked at below: the snapshot pool's fill must have ended too.
    Store.WaitForPreparedFiles();
    Faults.ClearCalls();
    ASSERT_TRUE(Store.Commit(Advance(Store.Record))) << Store.LastError;
    // The one-piece file is written whole beside the validation by the thread that made its piece
    // (a worker, or here when none began it); the name and the folder flush come after it, here.
    TArray<FString> Ops;
    const TArray<FFaultInjectingPlatformFile::FCall> Calls = Faults.GetCalls();
    for (const auto& Call : Calls)
    {
        if (!(Call.Op == EPlatformFileOp::Write && !Ops.empty() && Ops.back() == "write"))
            Ops.push_back(LexToString(Call.Op));
        const bool bNaming = Call.Op == EPlatformFileOp::Rename || Call.Op == EPlatformFileOp::SyncDirectory;
        EXPECT_TRUE(bNaming ? Call.Thread == std::this_thread::get_id() : Call.Thread == Calls[0].Thread) << LexToString(Call.Op);
    }
    EXPECT_EQ(Ops, (TArray<FString>{"write", "fallocate", "ftruncate", "fdatasync", "close", "renameat2", "fsyncdir"}));
    const FString Committed = JournalOf(Dir, 2);
    struct stat St;
    ASSERT_EQ(::stat(Committed.c_str(), &St), 0);
    EXPECT_LT(int64(St.st_blocks) * 512, 65536) << "a committed record keeps only about its own size";
}

// JSON has no NaN: the record cannot be written, and the store freezes with the files intact.
TEST(WorldStore, NonFiniteNumbersCannotBeSaved)
{
    const FString Dir = NewWorldDir();
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Nan")) << Store.LastError;
    FKRVWorldRecord Candidate = Advance(Store.Record);
    FKRVPlayerRecord Player;
    Player.Slice.ObservationCursor = std::numeric_limits<double>::quiet_NaN();
    Candidate.Players.Add(Sha256HexOfString("nan"), Player);
    const auto Before = HashFolder(Dir);
    EXPECT_FALSE(Store.Commit(Candidate));
    EXPECT_EQ(Store.LastError, SerializeFailedText);
    EXPECT_FALSE(Store.bOpen);
    EXPECT_EQ(HashFolder(Dir), Before);
}

TEST(WorldStore, RetentionKeepsThreeReadableSnapshotsAndPrunesTheJournal)
{
    const FString Dir = NewWorldDir();
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Retention")) << Store.LastError;
    for (int32 Round = 0; Round < 5; ++Round)
    {
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.PublishSnapshot());
        Store.WaitForPreparedFiles();
        const TArray<FString> Snapshots = SnapshotNames(Dir);
        ASSERT_EQ(Snapshots.size(), size_t(std::min(Round + 2, 3)));
        const int64 Oldest = ParseRecordSequence(Snapshots.back());
        for (const FString& Name : JournalNames(Dir))
            EXPECT_GT(ParseRecordSequence(Name), Oldest) << Name;
    }
    EXPECT_EQ(ParseRecordSequence(SnapshotNames(Dir)[0]), 11);
    EXPECT_EQ(ParseRecordSequence(SnapshotNames(Dir)[2]), 7);
    // An unreadable snapshot is neither counted nor deleted.
    const FString Stray = Dir + "/Snapshots/" + MakeRecordFileName(12, FGuid::NewGuid());
    ASSERT_TRUE(FFileHelper::SaveStringToFile("unreadable", Stray));
    ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
    ASSERT_TRUE(Store.PublishSnapshot());
    Store.WaitForPreparedFiles();
    EXPECT_EQ(SnapshotNames(Dir).size(), 4u);
    EXPECT_EQ(ReadText(Stray), "unreadable");
}

// When no snapshot reads back at a publication (the item definitions changed under the running
// world) no snapshot goes, the journal is pruned to the live sequence, and the world opens there
// again once the file is restored.
TEST(WorldStore, PublicationWithNoReadableSnapshotKeepsThemAll)
{
    FScopedProjectCopy Project;
    const FString Dir = NewWorldDir();
    const FString Items = ReadText(Project.ItemsPath());
    FKRVWorldRecord Live;
    {
        FKRVWorldStore Store;
        ASSERT_TRUE(Store.Open(Dir, "Edge")) << Store.LastError;
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.PublishSnapshot());
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        Live = Store.Record;
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Items + " ", Project.ItemsPath()));
        ASSERT_TRUE(Store.PublishSnapshot());
        Store.WaitForPreparedFiles();
        const TArray<FString> Snapshots = SnapshotNames(Dir);
        ASSERT_EQ(Snapshots.size(), 3u) << "no snapshot deleted";
        EXPECT_EQ(ParseRecordSequence(Snapshots[0]), 4);
        EXPECT_TRUE(JournalNames(Dir).empty()) << "journal pruned to the live sequence";
    }

    {
        FKRVWorldStore Changed;
        EXPECT_FALSE(Changed.Open(Dir, "Edge"));
        EXPECT_EQ(Changed.LastError, "No valid recovery; refusing to create an empty world");
    }
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Items, Project.ItemsPath()));
    FKRVWorldStore Restored;
    ASSERT_TRUE(Restored.Open(Dir, "Edge")) << Restored.LastError;
    EXPECT_EQ(Restored.Record, Live);
    EXPECT_FALSE(Restored.bBackupRecovery);
}

TEST(WorldStore, MissingItemDefinitionsRefuseTheOpen)
{
    FScopedProjectCopy Project;
    ASSERT_TRUE(IFileManager::Get().Delete(Project.ItemsPath()));
    const FString Dir = NewWorldDir();
    FKRVWorldStore Store;
    EXPECT_FALSE(Store.Open(Dir, "NoItems"));
    EXPECT_EQ(Store.LastError, "Missing definitions hash");
    EXPECT_TRUE(SnapshotNames(Dir).empty());
}

// Reading: the format texts, the legacy upgrades up to format 4, and a lower-case digest.
TEST(WorldStore, ReadRecordFormatsAndUpgrades)
{
    const FFixtureWorld& A = GetFixture(true);
    const FString Dir = NewWorldDir();
    CopyFolder(A.Dir, Dir);
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, A.Slot)) << Store.LastError;
    const FString Good = WorldRecordToJson(Store.Record);
    auto Replace = [](FString Text, const FString& From, const FString& To) {
        const size_t At = Text.find(From);
        EXPECT_NE(At, FString::npos) << From;
        return At == FString::npos ? Text : Text.replace(At, From.size(), To);
    };
    struct FCase
    {
        const char* Label;
        FString Payload;
        const char* Error; // nullptr: reads; "": refused with the shape's or validation's text
        int32 Format;
        bool bLowerDigest = false;
    };
    const FCase Cases[] = {
        {"format 5", Good, nullptr, 5},
        {"lower-case digest", Good, nullptr, 5, true},
        {"format 1", Replace(Good, "\"prototypeFormat\":5", "\"prototypeFormat\":1"), UnsupportedFormatText, 0},
        {"format 6", Replace(Good, "\"prototypeFormat\":5", "\"prototypeFormat\":6"), UnsupportedFormatText, 0},
        {"format 4.5", Replace(Good, "\"prototypeFormat\":5", "\"prototypeFormat\":4.5"), UnsupportedFormatText, 0},
        {"no format", Replace(Good, "\"prototypeFormat\":5,", ""), MissingFormatText, 0},
        {"format 4 reaches the migration", Replace(Good, "\"prototypeFormat\":5", "\"prototypeFormat\":4"), "Unknown legacy world shape", 4},
        {"strict shape", Replace(Good, "\"schemaVersion\":8", "\"schemaVersion\":8.5"), "", 5},
        {"not a record", "{\"prototypeFormat\":5}", "", 5},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        const FString Path = Dir + "/read.json";
        const FString Digest = Sha256HexOfString(C.Payload);
        ASSERT_TRUE(FFileHelper::SaveStringToFile(MakeEnvelopeText(C.Payload, C.bLowerDigest ? ToLower(Digest) : Digest, 1.0), Path));
        FKRVWorldRecord Read;
        FString Error;
        int32 Format = 0;
        const bool bRead = Store.ReadRecord(Path, Read, Error, &Format);
        EXPECT_EQ(bRead, C.Error == nullptr) << Error;
        if (!C.Error)
            EXPECT_EQ(Read, Store.Record);
        else if (*C.Error)
            EXPECT_EQ(Error, C.Error);
        else
            EXPECT_FALSE(Error.empty());
        EXPECT_EQ(Format, C.Format);
    }
}

TEST(WorldStore, LegacyUpgradesTwoToThreeToFour)
{
    // A format 2 world: 11 members, 20 nodes, players of 11 members.
    auto MakeFormat2 = [] {
        auto Doc = MakeShared<FJsonObject>();
        Doc->SetNumberField("schemaVersion", 4);
        Doc->SetNumberField("prototypeFormat", 2);
        Doc->SetStringField("worldSlot", "Local");
        Doc->SetStringField("worldId", FGuid::NewGuid().ToString());
        Doc->SetStringField("definitionsHash", HashItemDefinitions());
        Doc->SetStringField("runtimeRulesHash", "");
        Doc->SetStringField("generatorVersion", "prototype-arena-1");
        Doc->SetNumberField("lastCommittedLsn", 9);
        Doc->SetStringField("lastOperationId", FGuid::NewGuid().ToString());
        auto Nodes = MakeShared<FJsonObject>();
        for (int32 I = 0; I < 20; ++I)
            Nodes->SetNumberField(Printf("N%d_I_X", 100 + I), 3);
        Doc->SetObjectField("nodes", Nodes);
        auto Players = MakeShared<FJsonObject>();
        for (const char* Id : {"p1", "p2"})
        {
            auto Player = MakeShared<FJsonObject>();
            for (int32 I = 0; I < 11; ++I)
                Player->SetNumberField(Printf("m%d", I), I);
            Players->SetObjectField(Sha256HexOfString(Id), Player);
        }
        Doc->SetObjectField("players", Players);
        return Doc;
    };
    {
        const TSharedPtr<FJsonObject> Doc = MakeFormat2();
        FString Error;
        ASSERT_TRUE(UpgradeLegacyDocument(*Doc, 2, Error)) << Error;
        EXPECT_EQ(Doc->Num(), 16);
        EXPECT_EQ(Doc->GetIntegerField("prototypeFormat"), 4);
        EXPECT_EQ(Doc->GetObjectField("nodes")->Num(), 28);
        EXPECT_EQ(Doc->GetObjectField("nodes")->GetIntegerField("N12_I_WOOD"), 30);
        for (const auto& Player : Doc->GetObjectField("players")->Values)
        {
            EXPECT_EQ(Player.Value->AsObject()->Num(), 14);
            EXPECT_EQ(Player.Value->AsObject()->GetNumberField("transferCooldown"), 0);
        }
        EXPECT_EQ(Doc->GetStringField("buildDefinitionsHash"), HashBuildDefinitions());
        EXPECT_EQ(Doc->GetStringField("creatureDefinitionsHash"), HashCreatureDefinitions());
        EXPECT_EQ(Doc->GetArrayField("builds").size(), 0u);
        ASSERT_EQ(Doc->GetArrayField("creatures").size(), 1u);
        FKRVCreatureRecord Creature;
        EXPECT_TRUE(FJsonObjectConverter::JsonObjectToUStruct(Doc->GetArrayField("creatures")[0]->AsObject(), &Creature, true));
        FGuid WorldId;
        ASSERT_TRUE(FGuid::Parse(Doc->GetStringField("worldId"), WorldId));
        EXPECT_EQ(Creature, MakeWildCreatureRecord(WorldId));
    }
    struct FCase
    {
        const char* Label;
        int32 Format;
        std::function<void(FJsonObject&)> Edit;
        const char* Error;
    };
    const FCase Cases[] = {
        {"format 2 with 12 members", 2, [](FJsonObject& D) { D.SetNumberField("extra", 1); }, "Unknown legacy fields"},
        {"format 2 with 19 nodes", 2, [](FJsonObject& D) { D.GetObjectField("nodes")->RemoveField("N100_I_X"); }, "Invalid legacy world"},
        {"format 2 players not an object", 2, [](FJsonObject& D) { D.SetArrayField("players", {}); }, "Invalid legacy world"},
        {"format 2 player of 12 members", 2,
         [](FJsonObject& D) { D.GetObjectField("players")->Values.begin()->Value->AsObject()->SetNumberField("m11", 1); }, "Unknown legacy player shape"},
        {"format 3 with 13 members", 3, [](FJsonObject& D) { D.RemoveField("schemaVersion"); }, "Unknown format3 world fields"},
        {"format 3 with 15 members", 3, [](FJsonObject& D) { D.SetNumberField("extra", 1); }, "Unknown format3 world fields"},
        {"format 3 without a world id", 3, [](FJsonObject& D) { D.SetStringField("worldId", "not a guid"); }, "Invalid legacy world identity"},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        TSharedPtr<FJsonObject> Doc = MakeFormat2();
        FString Error;
        if (C.Format == 3)
        {
            // A format 3 world: the format 2 one upgraded, without what format 4 adds.
            ASSERT_TRUE(UpgradeLegacyDocument(*Doc, 2, Error)) << Error;
            Doc->RemoveField("creatures");
            Doc->RemoveField("creatureDefinitionsHash");
            Doc->SetNumberField("prototypeFormat", 3);
            ASSERT_EQ(Doc->Num(), 14);
        }
        C.Edit(*Doc);
        EXPECT_FALSE(UpgradeLegacyDocument(*Doc, C.Format, Error));
        EXPECT_EQ(Error, C.Error);
    }
}

// A child commits in a loop and is killed at a seeded random moment, again and again; each
// reopen finds the last acknowledged commit or the one after it, exactly as the child made it.
TEST(WorldStore, KilledWriterLosesNoAcknowledgedCommit)
{
    const FString Dir = NewWorldDir("CrashLoop_");
    FRandomStream Random(20261219);
    const double Deadline = FPlatformTime::Seconds() + 60.0;
    int32 Rounds = 0, DuringPublication = 0;
    int64 Acknowledged = 1; // a new world stands at 1
    FGuid WorldId;
    while (Rounds < 60 && FPlatformTime::Seconds() < Deadline)
    {
        int Pipe[2];
        ASSERT_EQ(::pipe2(Pipe, 0), 0);
        ::fcntl(Pipe[0], F_SETFD, FD_CLOEXEC);
        FChildProcess Child;
        ASSERT_TRUE(Child.Start(KRV_STORE_PROBE, {"-CrashLoop=" + Dir, "-Slot=Crash", Printf("-AckFd=%d", Pipe[1])},
                                Dir + Printf(".%d.out", Rounds)));
        ::close(Pipe[1]);
        // Kill after a random number of acknowledgements, or right as a publication begins.
        const int32 KillAfter = Random.RandRange(1, 25);
        const bool bAtPublication = Random.RandRange(0, 3) == 0;
        int32 Acks = 0;
        bool bInPublication = false, bKilled = false;
        FString Pending;
        // After the kill the pipe is read to its end: what the child wrote before dying counts.
        for (;;)
        {
            pollfd P{Pipe[0], POLLIN, 0};
            if (::poll(&P, 1, 30000) <= 0)
                break;
            char Buffer[256];
            const ssize_t N = ::read(Pipe[0], Buffer, sizeof(Buffer));
            if (N <= 0)
                break;
            Pending.append(Buffer, size_t(N));
            for (size_t End; (End = Pending.find('\n')) != FString::npos; Pending.erase(0, End + 1))
            {
                const char Tag = Pending[0];
                const int64 Lsn = Atoi64(FStringView(Pending).substr(2, End - 2));
                if (Tag == 'A')
                {
                    EXPECT_EQ(Lsn, Acknowledged + 1) << "acknowledged out of order";
                    Acknowledged = Lsn;
                    ++Acks;
                }
                bInPublication = Tag == 'P';
                if (!bKilled && ((Tag == 'A' && Acks >= KillAfter && !bAtPublication) || (Tag == 'P' && bAtPublication)))
                {
                    Child.Kill();
                    bKilled = true;
                }
            }
        }
        ::close(Pipe[0]);
        ASSERT_TRUE(bKilled) << Child.ReadOutput();
        DuringPublication += bInPublication ? 1 : 0;

        FKRVWorldStore Store;
        ASSERT_TRUE(Store.Open(Dir, "Crash")) << Store.LastError;
        const int64 Lsn = Store.Record.LastCommittedLsn;
        EXPECT_TRUE(Lsn == Acknowledged || Lsn == Acknowledged + 1) << "acknowledged " << Acknowledged << ", recovered " << Lsn;
        EXPECT_EQ(Store.Record.SimulationSeconds, double(Lsn));
        EXPECT_EQ(Store.Record.Nodes.FindRef(Wood), int32(Lsn % 31));
        if (Rounds == 0)
            WorldId = Store.Record.WorldId;
        EXPECT_EQ(Store.Record.WorldId, WorldId);
        Acknowledged = Lsn;
        ++Rounds;
    }
    EXPECT_GE(Rounds, 1);
    RecordProperty("rounds", Rounds);
    RecordProperty("killedDuringPublication", DuringPublication);
    std::printf("crash loop: %d rounds, %d killed during a publication, last lsn %lld\n", Rounds, DuringPublication,
                static_cast<long long>(Acknowledged));
}

namespace
{
// The journal file of the live sequence without its padding, and its time stamp.
FString LiveJournalEnvelope(const FKRVWorldStore& Store, double& OutTime)
{
    FString Text = ReadText(JournalOf(Store.WorldDir, Store.Record.LastCommittedLsn));
    while (!Text.empty() && Text.back() == ' ')
        Text.pop_back();
    const size_t At = Text.rfind(",\"utcEpochMs\":");
    OutTime = At == FString::npos ? -1.0 : std::stod(Text.substr(At + 14));
    return Text;
}
} // namespace

// A commit writes exactly the envelope of the record's text made on this thread, for every size;
// a refused candidate gives the error validation gives it alone, and writes nothing.
TEST(WorldStore, CommittedFilesAndRefusalsMatchTheSingleThreadedPath)
{
    const FString Dir = NewWorldDir();
    FKRVWorldRecord Large;
    {
        FKRVWorldStore Store;
        ASSERT_TRUE(Store.Open(Dir, "Golden")) << Store.LastError;
        const FKRVWorldRecord Fresh = Store.Record;
        const FKRVWorldRecord Rows[] = {Advance(Fresh), WithCarryingPlayers(Advance(Fresh), 1, 1), WithCarryingPlayers(Advance(Fresh), 64, 390)};
        for (const FKRVWorldRecord& Row : Rows)
        {
            Store.WaitForPreparedFiles();
            ASSERT_TRUE(Store.Commit(Row)) << Store.LastError;
            const FString Payload = WorldRecordToJson(Store.Record);
            double Time = 0;
            const FString Written = LiveJournalEnvelope(Store, Time);
            EXPECT_TRUE(Written == MakeEnvelopeText(Payload, Sha256HexOfString(Payload), Time)) << Payload.size();
        }
        Large = Store.Record;
    }
    EXPECT_GT(WorldRecordToJson(Large).size(), 3000000u);

    const auto Mutate = [&Large](const std::function<void(FKRVWorldRecord&)>& Change) {
        FKRVWorldRecord W = Large;
        Change(W);
        return W;
    };
    const FKRVWorldRecord Refused[] = {
        Mutate([](FKRVWorldRecord& W) { W.SchemaVersion = 7; }),
        Mutate([](FKRVWorldRecord& W) { W.Players.begin()->Value.Health = -1.f; }),
        // The same instance twice, in the first and the last player.
        Mutate([](FKRVWorldRecord& W) { (W.Players.end() - 1)->Value.Inventory.back().InstanceId = W.Players.begin()->Value.Inventory[0].InstanceId; }),
        // Two faults: the one earlier in the record is reported.
        Mutate([](FKRVWorldRecord& W) {
            W.Players.begin()->Value.Inventory[3].Count = 0;
            (W.Players.end() - 1)->Value.CraftCooldown = 99.0;
        }),
        Mutate([](FKRVWorldRecord& W) { W.Nodes.Add(Wood, 31); }),
    };
    const auto Before = HashFolder(Dir);
    for (const FKRVWorldRecord& Candidate : Refused)
    {
        FKRVWorldRecord Numbered = Candidate;
        Numbered.LastCommittedLsn = Large.LastCommittedLsn + 1;
        Numbered.LastOperationId = FGuid::NewGuid();
        FString Expected;
        ASSERT_FALSE(FKRVWorldRecord::Validate(Numbered, Large.WorldSlot, Large.DefinitionsHash, Expected));
        FKRVWorldStore Store;
        ASSERT_TRUE(Store.Open(Dir, "Golden")) << Store.LastError;
        ASSERT_EQ(Store.Record, Large);
        EXPECT_FALSE(Store.Commit(Candidate));
        EXPECT_EQ(Store.LastError, Expected);
        EXPECT_FALSE(Store.bOpen);
        Store.WaitForPreparedFiles();
        EXPECT_EQ(HashFolder(Dir), Before);
    }
}

// A publication reads an older snapshot again only when its file changed or the definitions
// did; an unchanged one is not opened, and one changed in place is read and no longer counts.
TEST(WorldStore, PublicationRereadsOnlySnapshotsThatChanged)
{
    const FString Dir = NewWorldDir();
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Cache")) << Store.LastError;
    for (int32 Round = 0; Round < 3; ++Round)
    {
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.PublishSnapshot());
    }
    Store.WaitForPreparedFiles();
    ASSERT_EQ(SnapshotNames(Dir).size(), 3u);
    const auto SnapshotOpens = [&](FFaultInjectingPlatformFile& Faults) {
        TArray<FString> Opened;
        for (const auto& Call : Faults.GetCalls())
            if (Call.Op == EPlatformFileOp::Open && Call.Path.find("/Snapshots/") != FString::npos && Call.Path.find(".pending_") == FString::npos)
                Opened.push_back(FPaths::GetCleanFilename(Call.Path));
        return Opened;
    };
    {
        FFaultInjectingPlatformFile Faults;
        FScopedPlatformFile Scope(Faults);
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.PublishSnapshot());
        // The preparer's fills call the fault layer too: they end before it goes.
        Store.WaitForPreparedFiles();
        EXPECT_TRUE(SnapshotOpens(Faults).empty()) << "unchanged snapshots are not read again";
    }
    TArray<FString> Snapshots = SnapshotNames(Dir);
    ASSERT_EQ(Snapshots.size(), 3u);
    // Same size, same name, other bytes: the middle one no longer reads back.
    const FString Middle = Dir + "/Snapshots/" + Snapshots[1];
    {
        const int Fd = ::open(Middle.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::pwrite(Fd, "X", 1, 2), 1);
        ::close(Fd);
    }
    {
        FFaultInjectingPlatformFile Faults;
        FScopedPlatformFile Scope(Faults);
        ASSERT_TRUE(Store.Commit(Advance(Store.Record)));
        ASSERT_TRUE(Store.PublishSnapshot());
        Store.WaitForPreparedFiles();
        EXPECT_EQ(SnapshotOpens(Faults), TArray<FString>{Snapshots[1]});
    }
    // Kept: the new one, the newest before it and the oldest; the changed one is neither counted nor deleted.
    const TArray<FString> After = SnapshotNames(Dir);
    ASSERT_EQ(After.size(), 4u);
    EXPECT_EQ(After[1], Snapshots[0]);
    EXPECT_EQ(After[2], Snapshots[1]);
    EXPECT_EQ(After[3], Snapshots[2]);
    for (const FString& Name : JournalNames(Dir))
        EXPECT_GT(ParseRecordSequence(Name), ParseRecordSequence(Snapshots[2])) << Name;
}

namespace
{
// The default file layer, but an unlink of a record file (".json") waits until the test lets it
// pass: a deleter stopped part way, where a crash could stop it.
class FGatedUnlinks final : public IPlatformFile
{
public:
    // From now on, Count more record-file unlinks pass; the next one waits.
    void Allow(int32 Count)
    {
        std::lock_guard Guard(Mutex);
        Allowed = Passed + Count;
        Changed.notify_all();
    }
    void OpenAll()
    {
        std::lock_guard Guard(Mutex);
        Allowed = std::numeric_limits<int32>::max();
        Changed.notify_all();
    }
    // True once an unlink waits at the gate (bounded, so a broken store fails the test instead of hanging it).
    bool WaitUntilHeld()
    {
        std::unique_lock Guard(Mutex);
        return Changed.wait_for(Guard, std::chrono::seconds(30), [this] { return bHeld; });
    }

    int Unlink(const FString& Path) override
    {
        if (Path.ends_with(".json"))
        {
            std::unique_lock Guard(Mutex);
            bHeld = Passed >= Allowed;
            Changed.notify_all();
            Changed.wait(Guard, [this] { return Passed < Allowed; });
            bHeld = false;
            ++Passed;
        }
        return Lower.Unlink(Path);
    }
    int Open(const FString& Path, int Flags, uint32 Mode) override { return Lower.Open(Path, Flags, Mode); }
    int64 Read(int Fd, void* Data, int64 Count) override { return Lower.Read(Fd, Data, Count); }
    int64 Write(int Fd, const void* Data, int64 Count) override { return Lower.Write(Fd, Data, Count); }
    int Fallocate(int Fd, int Mode, int64 Offset, int64 Length) override { return Lower.Fallocate(Fd, Mode, Offset, Length); }
    int Ftruncate(int Fd, int64 Length) override { return Lower.Ftruncate(Fd, Length); }
    int Fdatasync(int Fd) override { return Lower.Fdatasync(Fd); }
    int Fsync(int Fd) override { return Lower.Fsync(Fd); }
    int Close(int Fd) override { return Lower.Close(Fd); }
    int StatxDirectIo(int Fd, FPlatformDirectIoAlignment& Out) override { return Lower.StatxDirectIo(Fd, Out); }
    int Flock(int Fd, int Operation) override { return Lower.Flock(Fd, Operation); }
    int RenameNoReplace(const FString& From, const FString& To) override { return Lower.RenameNoReplace(From, To); }
    int RenameReplace(const FString& From, const FString& To) override { return Lower.RenameReplace(From, To); }
    int Link(const FString& From, const FString& To) override { return Lower.Link(From, To); }
    int MakeDirectory(const FString& Path, uint32 Mode) override { return Lower.MakeDirectory(Path, Mode); }
    int SyncDirectory(const FString& Path) override { return Lower.SyncDirectory(Path); }
    int Stat(const FString& Path, FPlatformFileStat& Out) override { return Lower.Stat(Path, Out); }
    int ListDirectory(const FString& Path, TArray<FPlatformDirectoryEntry>& Out) override { return Lower.ListDirectory(Path, Out); }

private:
    IPlatformFile& Lower = FPlatformFileManager::GetDefault();
    std::mutex Mutex;
    std::condition_variable Changed;
    int32 Allowed = std::numeric_limits<int32>::max();
    int32 Passed = 0;
    bool bHeld = false;
};

// Opens the gate when a test ends early, before the store (declared earlier) waits for its deleter.
struct FOpenGateOnExit
{
    FGatedUnlinks& Gate;
    ~FOpenGateOnExit() { Gate.OpenAll(); }
};

// A store through the gate and a recording layer, at snapshots {10, 7, 4} with journal 5..13:
// the next publication (at 13) deletes snapshot 4 and journal 5..7, in that order.
struct FPruneWorld
{
    FString Dir = NewWorldDir("Prune_");
    FGatedUnlinks Gate;
    FFaultInjectingPlatformFile Faults{Gate};
    FScopedPlatformFile Scope{Faults};
    std::unique_ptr<FKRVWorldStore> Store = std::make_unique<FKRVWorldStore>();
    FOpenGateOnExit OpenOnExit{Gate};

    bool Build()
    {
        if (!Store->Open(Dir, "Prune"))
            return false;
        for (int32 Round = 0; Round < 4; ++Round)
        {
            for (int32 I = 0; I < 3; ++I)
                if (!Store->Commit(Advance(Store->Record)))
                    return false;
            if (Round < 3 && !Store->PublishSnapshot())
                return false;
        }
        Store->WaitForPreparedFiles();
        return Store->Record.LastCommittedLsn == 13;
    }
    // The paths the publication at 13 deletes, in the order it deletes them.
    TArray<FString> Doomed() const
    {
        TArray<FString> Out{ToLongPath(Dir + "/Snapshots/" + SnapshotNames(Dir).back())};
        for (const FString& Name : JournalNames(Dir))
            if (ParseRecordSequence(Name) <= 7)
                Out.push_back(ToLongPath(Dir + "/Journal/" + Name));
        return Out;
    }
    // The record files unlinked so far, in order, and whether the game thread unlinked any.
    TArray<FString> Unlinked(bool* bOutOnGameThread = nullptr) const
    {
        TArray<FString> Out;
        for (const auto& Call : Faults.GetCalls())
            if (Call.Op == EPlatformFileOp::Unlink && Call.Path.ends_with(".json"))
            {
                Out.push_back(Call.Path);
                if (bOutOnGameThread && Call.Thread == std::this_thread::get_id())
                    *bOutOnGameThread = true;
            }
        return Out;
    }
};

// The record files of a folder by name, snapshots then journal.
TArray<FString> RecordFiles(const FString& Dir)
{
    TArray<FString> Out;
    for (const FString& Name : SnapshotNames(Dir))
        Out.push_back(ToLongPath(Dir + "/Snapshots/" + Name));
    for (const FString& Name : JournalNames(Dir))
        Out.push_back(ToLongPath(Dir + "/Journal/" + Name));
    std::sort(Out.begin(), Out.end());
    return Out;
}
} // namespace

// A publication's deletions run on the store's own thread after it returns, in the order a
// publication always deleted in. A crash part way (the deleter stopped after each of them, the
// folder copied then, after further commits) leaves the files of that order not yet deleted, and
// the copy opens at the live world, from the newest snapshot or, that one corrupt, an older one.
TEST(WorldStore, PruneStoppedPartWayOpensTheSameWorld)
{
    for (int32 Done = 0; Done <= 4; ++Done)
    {
        SCOPED_TRACE(Printf("%d deletions done", Done));
        FPruneWorld W;
        ASSERT_TRUE(W.Build()) << W.Store->LastError;
        const TArray<FString> Doomed = W.Doomed();
        ASSERT_EQ(Doomed.size(), 4u);
        W.Faults.ClearCalls();
        W.Gate.Allow(Done);
        ASSERT_TRUE(W.Store->PublishSnapshot()) << W.Store->LastError;
        if (Done < 4)
            ASSERT_TRUE(W.Gate.WaitUntilHeld());
        else
            W.Store->WaitForPreparedFiles();
        // The one held at the gate is recorded already.
        bool bOnGameThread = false;
        EXPECT_EQ(W.Unlinked(&bOnGameThread), TArray<FString>(Doomed.begin(), Doomed.begin() + std::min(Done + 1, 4)));
        EXPECT_FALSE(bOnGameThread);
        ASSERT_TRUE(W.Store->Commit(Advance(W.Store->Record)));
        ASSERT_TRUE(W.Store->Commit(Advance(W.Store->Record)));
        const FKRVWorldRecord Live = W.Store->Record;

        // The crash image: every record file but the deleted ones.
        const FString Crashed = NewWorldDir("PruneCrash_");
        CopyFolder(W.Dir, Crashed);
        TArray<FString> Left = RecordFiles(Crashed);
        for (FString& Path : Left)
            Path = W.Dir + Path.substr(Crashed.size());
        // What a whole prune leaves, plus the deletions not run yet.
        TArray<FString> Expected;
        for (const FString& Path : RecordFiles(W.Dir))
            if (std::find(Doomed.begin(), Doomed.end(), Path) == Doomed.end())
                Expected.push_back(Path);
        Expected.insert(Expected.end(), Doomed.begin() + Done, Doomed.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Left, Expected);
        const FString Fallback = NewWorldDir("PruneCrash_");
        CopyFolder(Crashed, Fallback);
        ASSERT_TRUE(FFileHelper::SaveStringToFile("not a record", Fallback + "/Snapshots/" + SnapshotNames(Fallback)[0]));
        for (const auto& [Folder, bBackup] : {std::pair{Crashed, false}, std::pair{Fallback, true}})
        {
            FKRVWorldStore Reopened;
            ASSERT_TRUE(Reopened.Open(Folder, "Prune")) << Reopened.LastError;
            EXPECT_EQ(Reopened.Record, Live);
            EXPECT_EQ(Reopened.bBackupRecovery, bBackup);
        }

        // Let go, the deleter ends the list; the files are those a whole prune leaves.
        W.Gate.OpenAll();
        W.Store->WaitForPreparedFiles();
        EXPECT_EQ(W.Unlinked(), Doomed);
        for (const FString& Path : Doomed)
            EXPECT_FALSE(FPaths::FileExists(Path)) << Path;
        EXPECT_EQ(SnapshotNames(W.Dir).size(), 3u);
        EXPECT_EQ(ParseRecordSequence(JournalNames(W.Dir)[0]), 8);
    }
}

// The next publication lists the folders only once the last one's deletions have run, so it
// decides as it would have with the deletions on its own thread; closing the store lets them end.
TEST(WorldStore, APublicationWaitsForTheLastPrune)
{
    FPruneWorld W;
    ASSERT_TRUE(W.Build()) << W.Store->LastError;
    const TArray<FString> First = W.Doomed();
    W.Faults.ClearCalls();
    W.Gate.Allow(1);
    ASSERT_TRUE(W.Store->PublishSnapshot()) << W.Store->LastError;
    ASSERT_TRUE(W.Gate.WaitUntilHeld());
    ASSERT_TRUE(W.Store->Commit(Advance(W.Store->Record)));

    // The second publication runs on a thread of its own while this one watches its calls.
    std::atomic<bool> bReturned = false;
    bool bPublished = false;
    std::thread Second([&] {
        bPublished = W.Store->PublishSnapshot();
        bReturned = true;
    });
    FPlatformProcess::Sleep(0.2);
    EXPECT_FALSE(bReturned.load()) << "published while the last prune was unfinished";
    for (const auto& Call : W.Faults.GetCalls())
        EXPECT_FALSE(Call.Op == EPlatformFileOp::ListDirectory && Call.Thread == Second.get_id()) << "listed " << Call.Path;
    W.Gate.OpenAll();
    Second.join();
    ASSERT_TRUE(bPublished) << W.Store->LastError;
    W.Store->WaitForPreparedFiles();

    // The second one deletes snapshot 7 and journal 8..10: what it sees once the first is done.
    TArray<FString> Expected = First;
    Expected.push_back(ToLongPath(W.Dir + "/Snapshots/" + MakeRecordFileName(7, FGuid()).substr(0, 21)));
    const TArray<FString> Unlinked = W.Unlinked();
    ASSERT_EQ(Unlinked.size(), First.size() + 4) << "each file once";
    EXPECT_EQ(TArray<FString>(Unlinked.begin(), Unlinked.begin() + First.size()), First);
    EXPECT_TRUE(Unlinked[First.size()].starts_with(Expected.back())) << Unlinked[First.size()];
    for (size_t I = 1; I < 4; ++I)
        EXPECT_EQ(ParseRecordSequence(Unlinked[First.size() + I]), int64(7 + I)) << Unlinked[First.size() + I];

    // A publication's deletions still run when the store closes right after it.
    ASSERT_TRUE(W.Store->Commit(Advance(W.Store->Record)));
    ASSERT_TRUE(W.Store->PublishSnapshot());
    W.Store.reset();
    EXPECT_EQ(SnapshotNames(W.Dir).size(), 3u);
    for (const FString& Name : JournalNames(W.Dir))
        EXPECT_GT(ParseRecordSequence(Name), ParseRecordSequence(SnapshotNames(W.Dir).back())) << Name;
}

// A large candidate whose text cannot be made in one of its later pieces (a number with no JSON
// text) is refused whole after it passed validation: nothing under a final name, no prepared file
// holding part of it, and the store frozen with the serialization text.
TEST(WorldStore, ALargeRecordWhosePieceCannotBeMadeWritesNothing)
{
    const FString Dir = NewWorldDir();
    FKRVWorldStore Store;
    ASSERT_TRUE(Store.Open(Dir, "Pieces")) << Store.LastError;
    ASSERT_TRUE(Store.Commit(WithCarryingPlayers(Advance(Store.Record), 64, 390))) << Store.LastError;
    const FKRVWorldRecord Adopted = Store.Record;
    FKRVWorldRecord Broken = Advance(Store.Record);
    (Broken.Players.end() - 1)->Value.Slice.ObservationCursor = std::numeric_limits<double>::quiet_NaN();
    Store.WaitForPreparedFiles();
    const auto Before = HashFolder(Dir);
    EXPECT_FALSE(Store.Commit(Broken));
    EXPECT_EQ(Store.LastError, SerializeFailedText);
    EXPECT_FALSE(Store.bOpen);
    EXPECT_EQ(Store.Record, Adopted);
    Store.WaitForPreparedFiles();
    EXPECT_EQ(HashFolder(Dir), Before);
}

// A candidate's file is written whole beside its validation (a large one in pieces, a one-piece
// one too): a refused one, wherever its fault lies, leaves the folder as it was (no record under a
// name, no prepared file holding part of it) with validation's own text.
TEST(WorldStore, ARefusedLargeCandidateWrittenAheadLeavesNothing)
{
    for (const int32 Stacks : {390, 1})
    {
        SCOPED_TRACE(Stacks == 1 ? "one piece" : "in pieces");
        const FString Dir = NewWorldDir();
        {
            FKRVWorldStore Store;
            ASSERT_TRUE(Store.Open(Dir, "Ahead")) << Store.LastError;
            ASSERT_TRUE(Store.Commit(WithCarryingPlayers(Advance(Store.Record), Stacks == 1 ? 1 : 64, Stacks))) << Store.LastError;
        }
        const std::function<void(FKRVWorldRecord&)> Faults[] = {
            [](FKRVWorldRecord& W) { W.Players.begin()->Value.Health = -1.f; },
            [](FKRVWorldRecord& W) { (W.Players.end() - 1)->Value.CraftCooldown = 99.0; },
            [](FKRVWorldRecord& W) { W.Nodes.Add(Wood, 31); },
        };
        for (const auto& Fault : Faults)
        {
            FKRVWorldStore Store;
            ASSERT_TRUE(Store.Open(Dir, "Ahead")) << Store.LastError;
            // A commit first, so that the store has its preparer and a full pool.
            ASSERT_TRUE(Store.Commit(Advance(Store.Record))) << Store.LastError;
            Store.WaitForPreparedFiles();
            FKRVWorldRecord Candidate = Advance(Store.Record);
            Fault(Candidate);
            FKRVWorldRecord Numbered = Candidate;
            Numbered.LastCommittedLsn = Store.Record.LastCommittedLsn + 1;
            Numbered.LastOperationId = FGuid::NewGuid();
            FString Expected;
            ASSERT_FALSE(FKRVWorldRecord::Validate(Numbered, Store.Record.WorldSlot, Store.Record.DefinitionsHash, Expected));
            const auto Before = HashFolder(Dir);
            EXPECT_FALSE(Store.Commit(Candidate));
            EXPECT_EQ(Store.LastError, Expected);
            EXPECT_FALSE(Store.bOpen);
            Store.WaitForPreparedFiles();
            EXPECT_EQ(HashFolder(Dir), Before);
        }
    }
}
