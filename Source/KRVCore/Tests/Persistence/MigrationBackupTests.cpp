/*
 * Checks that copying a legacy world's record files into a versioned backup folder is exact,
 * repeatable and leaves existing files alone. FBackupWorld builds a throwaway world on disk, and
 * its Run makes the one backup call that the tests repeat under different conditions. A refusal
 * must leave the message of the step that failed and must not touch what was there before. The
 * platform seam is installed only around the run under test, so that its recorded calls and faults
 * belong to that run.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "Persistence/KRVLegacyMigration.h"
#include "Persistence/KRVWorldFiles.h"

using namespace KRVLegacy;

namespace
{
struct FBackupWorld
{
    FString Dir = FPaths::ProjectSavedDir() + "Backup_" + FGuid::NewGuid().ToString();
    // Built from Dir, so it must stay declared after it. The 2 is the highest sequence among the
    // journal names below.
    FString Backup = Dir + "/Migrations/" + MakeBackupFolderName(4, 5, 2);
    // The second snapshot is a zero-byte file, so an empty source must be copied too rather than
    // skipped or refused.
    TArray<FString> Snapshots{"00000000000000000001_AAAA.json", "00000000000000000000_empty.json"};
    TArray<FString> Journal{"00000000000000000001_BBBB.json", "00000000000000000002_CCCC.json"};

    FBackupWorld()
    {
        IPlatformFile& F = FPlatformFileManager::GetDefault();
        EXPECT_TRUE(F.CreateDirectoryTree(Dir + "/Snapshots"));
        EXPECT_TRUE(F.CreateDirectoryTree(Dir + "/Journal"));
        // The trailing spaces are part of the record: a copy that trimmed or re-wrote the JSON
        // would fail ExpectCopiesExact.
        EXPECT_TRUE(FFileHelper::SaveStringToFile("{\"payload\":\"snapshot\"}   ", Dir + "/Snapshots/" + Snapshots[0]));
        EXPECT_TRUE(FFileHelper::SaveStringToFile("", Dir + "/Snapshots/" + Snapshots[1]));
        EXPECT_TRUE(FFileHelper::SaveStringToFile("{\"payload\":\"one\"}", Dir + "/Journal/" + Journal[0]));
        EXPECT_TRUE(FFileHelper::SaveStringToFile("{\"payload\":\"two \xC3\xB1\"}", Dir + "/Journal/" + Journal[1]));
    }

    bool Run(FString& Error) const { return BackupRecordFiles(Dir, Backup, Snapshots, Journal, Error); }

    // Every file under Folder (recursively) with its bytes.
    static std::map<FString, FString> Files(const FString& Folder)
    {
        std::map<FString, FString> Out;
        std::error_code Ec;
        // With the error_code form a folder that cannot be opened gives an empty map instead of an
        // exception.
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder, Ec))
        {
            if (!Entry.is_regular_file())
                continue;
            const FString Path = Entry.path().string();
            FString Text;
            EXPECT_TRUE(FFileHelper::LoadFileToString(Text, Path));
            // Keys start at the slash after Folder, such as /Journal/ plus the name, so Folder
            // must have no trailing slash for the /Migrations/ test below to match.
            Out[Path.substr(Folder.size())] = Text;
        }
        return Out;
    }

    // Returns void because ASSERT_ macros need it; a failed one leaves this helper but not the
    // calling test.
    void ExpectCopiesExact() const
    {
        for (const auto& [Sub, Names] : {std::pair{"/Snapshots/", Snapshots}, std::pair{"/Journal/", Journal}})
            for (const FString& Name : Names)
            {
                FString Original, Copy;
                ASSERT_TRUE(FFileHelper::LoadFileToString(Original, Dir + Sub + Name));
                ASSERT_TRUE(FFileHelper::LoadFileToString(Copy, Backup + Sub + Name)) << Name;
                EXPECT_EQ(Copy, Original) << Name;
            }
    }
};

timespec ModifiedAt(const FString& Path)
{
    struct stat St = {};
    EXPECT_EQ(::stat(Path.c_str(), &St), 0) << Path;
    return St.st_mtim;
}
} // namespace

TEST(MigrationBackup, NameHasTheFixedForm)
{
    EXPECT_EQ(MakeBackupFolderName(4, 5, 42), "v4_before_format5_lsn_00000000000000000042");
    EXPECT_EQ(MakeBackupFolderName(2, 5, 14), "v2_before_format5_lsn_00000000000000000014");
}

TEST(MigrationBackup, CopiesExactlyAndASecondRunWritesNothing)
{
    const FBackupWorld World;
    const std::map<FString, FString> Originals = FBackupWorld::Files(World.Dir + "/Journal");
    FString Error;
    ASSERT_TRUE(World.Run(Error)) << Error;
    World.ExpectCopiesExact();
    // Two snapshots and two journal files make four; a pending file left behind would make five.
    EXPECT_EQ(FBackupWorld::Files(World.Backup).size(), 4u) << "no pending file is left";

    const FString Copy = World.Backup + "/Journal/" + World.Journal[1];
    const timespec Before = ModifiedAt(Copy);
    // File times move in coarse ticks, so without a pause a rewrite could land on the same
    // timestamp and go unseen.
    FPlatformProcess::Sleep(0.02);
    FFaultInjectingPlatformFile Seam;
    {
        FScopedPlatformFile Scope(Seam);
        ASSERT_TRUE(World.Run(Error)) << Error;
    }
    const timespec After = ModifiedAt(Copy);
    EXPECT_EQ(After.tv_sec, Before.tv_sec);
    EXPECT_EQ(After.tv_nsec, Before.tv_nsec);
    // The timestamps cover one copy only; the recorded calls show that the second run wrote or
    // renamed none of them.
    for (const FFaultInjectingPlatformFile::FCall& Call : Seam.GetCalls())
        EXPECT_TRUE(Call.Op != EPlatformFileOp::Write && Call.Op != EPlatformFileOp::Rename) << LexToString(Call.Op) << " " << Call.Path;
    EXPECT_EQ(FBackupWorld::Files(World.Dir + "/Journal"), Originals);
}

TEST(MigrationBackup, RefusalsNameTheirStep)
{
    struct FRow
    {
        const char* Label;
        std::function<void(const FBackupWorld&)> Plant;
        const char* Message;
    };
    const FRow Rows[] = {
        {"a different snapshot copy",
         [](const FBackupWorld& W) {
             ASSERT_TRUE(IFileManager::Get().MakeDirectory(W.Backup + "/Snapshots", true));
             ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"payload\":\"other\"}", W.Backup + "/Snapshots/" + W.Snapshots[0]));
         },
         SnapshotBackupText},
        {"a truncated snapshot copy",
         [](const FBackupWorld& W) {
             ASSERT_TRUE(IFileManager::Get().MakeDirectory(W.Backup + "/Snapshots", true));
             // A prefix of the right bytes counts as a different file: the run refuses it and does
             // not complete it in place.
             ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"payload\"", W.Backup + "/Snapshots/" + W.Snapshots[0]));
         },
         SnapshotBackupText},
        {"a different journal copy",
         [](const FBackupWorld& W) {
             ASSERT_TRUE(IFileManager::Get().MakeDirectory(W.Backup + "/Journal", true));
             ASSERT_TRUE(FFileHelper::SaveStringToFile("x", W.Backup + "/Journal/" + W.Journal[1]));
         },
         JournalBackupText},
        {"a folder where a copy goes",
         [](const FBackupWorld& W) { ASSERT_TRUE(IFileManager::Get().MakeDirectory(W.Backup + "/Journal/" + W.Journal[0], true)); },
         JournalBackupText},
        {"a missing source snapshot", [](const FBackupWorld& W) { ASSERT_TRUE(IFileManager::Get().Delete(W.Dir + "/Snapshots/" + W.Snapshots[0])); },
         SnapshotBackupText},
        {"a file where the backup folder goes",
         [](const FBackupWorld& W) {
             ASSERT_TRUE(IFileManager::Get().MakeDirectory(W.Dir + "/Migrations", true));
             // Migrations has to exist first; then an empty file takes the exact path the backup
             // folder needs.
             ASSERT_TRUE(FFileHelper::SaveStringToFile("", W.Backup));
         },
         BackupUnavailableText},
        {"a file where Migrations goes", [](const FBackupWorld& W) { ASSERT_TRUE(FFileHelper::SaveStringToFile("", W.Dir + "/Migrations")); },
         BackupUnavailableText},
    };
    for (const FRow& Row : Rows)
    {
        const FBackupWorld World;
        Row.Plant(World);
        // Taken after planting, so the planted files are guarded as well as the originals. Folders
        // do not appear in the map.
        const std::map<FString, FString> Before = FBackupWorld::Files(World.Dir);
        FString Error;
        EXPECT_FALSE(World.Run(Error)) << Row.Label;
        EXPECT_EQ(Error, Row.Message) << Row.Label;
        // Nothing planted is overwritten and no original changes; only new copies may appear.
        const std::map<FString, FString> After = FBackupWorld::Files(World.Dir);
        for (const auto& Pair : Before)
        {
            const auto Now = After.find(Pair.first);
            ASSERT_TRUE(Now != After.end()) << Row.Label << ": " << Pair.first << " disappeared";
            EXPECT_EQ(Now->second, Pair.second) << Row.Label << ": " << Pair.first;
        }
    }
}

// A crash mid-copy leaves only a pending file; it is ignored and the next run copies.
TEST(MigrationBackup, LeftoverPendingFileDoesNotBlock)
{
    const FBackupWorld World;
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(World.Backup + "/Snapshots", true));
    const FString Leftover = World.Backup + "/Snapshots/" + World.Snapshots[0] + ".pending_" + FGuid::NewGuid().ToString();
    ASSERT_TRUE(FFileHelper::SaveStringToFile("{\"pay", Leftover));
    FString Error;
    ASSERT_TRUE(World.Run(Error)) << Error;
    World.ExpectCopiesExact();
    FString Text;
    // The half-written leftover is neither adopted as the copy nor deleted.
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Leftover));
    EXPECT_EQ(Text, "{\"pay");
}

TEST(MigrationBackup, SeamFaultsFailTheStepAndTheNextRunCopies)
{
    struct FRow
    {
        EPlatformFileOp Op;
        const char* Pattern;
        const char* Message;
    };
    // Patterns match the path of the call. SyncDirectory is given the folder itself, so its
    // pattern has no trailing part, and the MakeDirectory pattern has no slash after Migrations so
    // that it fits that folder and the one below it.
    const FRow Rows[] = {
        {EPlatformFileOp::Write, "*/Migrations/*/Snapshots/*", SnapshotBackupText},
        {EPlatformFileOp::Fdatasync, "*/Migrations/*/Journal/*", JournalBackupText},
        {EPlatformFileOp::Rename, "*/Migrations/*/Snapshots/*", SnapshotBackupText},
        {EPlatformFileOp::SyncDirectory, "*/Migrations/*/Journal", JournalBackupText},
        {EPlatformFileOp::MakeDirectory, "*/Migrations*", BackupUnavailableText},
        {EPlatformFileOp::Read, "*/Snapshots/*", SnapshotBackupText},
    };
    for (const FRow& Row : Rows)
    {
        const FBackupWorld World;
        const std::map<FString, FString> Originals = FBackupWorld::Files(World.Dir);
        FFaultInjectingPlatformFile Seam;
        // Only the first matching call fails, with EIO; GetInjectedCount below proves that the run
        // reached it.
        Seam.AddFault({Row.Op, Row.Pattern, 1, 1, EIO});
        FString Error;
        {
            FScopedPlatformFile Scope(Seam);
            EXPECT_FALSE(World.Run(Error)) << LexToString(Row.Op);
        }
        EXPECT_EQ(Error, Row.Message) << LexToString(Row.Op);
        EXPECT_EQ(Seam.GetInjectedCount(), 1) << LexToString(Row.Op);
        for (const auto& Pair : FBackupWorld::Files(World.Dir))
            if (!Pair.first.starts_with("/Migrations/"))
            {
                // The at lookup throws for a path that was not there before, so a stray new file
                // outside Migrations fails the test too.
                EXPECT_EQ(Pair.second, Originals.at(Pair.first)) << LexToString(Row.Op);
            }
            else
            {
                // Unlike a crash, a failure that returns to the caller must clear away its own
                // pending file.
                EXPECT_EQ(Pair.first.find(".pending_"), FString::npos) << LexToString(Row.Op) << ": " << Pair.first;
            }
        // The seam is gone here. Copies finished before the fault must be accepted as they are and
        // the others made.
        ASSERT_TRUE(World.Run(Error)) << LexToString(Row.Op) << ": " << Error;
        World.ExpectCopiesExact();
    }
}
