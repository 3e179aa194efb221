// Byte-exact copies of a world's record files before a migration rewrites it.
#include <cerrno>

#include "Persistence/KRVLegacyMigration.h"
#include "Persistence/KRVWorldFiles.h"

namespace
{
IPlatformFile& Files() { return FPlatformFileManager::Get().GetPlatformFile(); }

// The copy is written only when none exists, but the comparison at the end runs either way. An
// existing copy that differs from the source therefore fails the backup and is left untouched.
bool CopyOne(const FString& Source, const FString& Copy)
{
    TArray<uint8> Bytes;
    if (!Files().LoadFile(KRVWorldFiles::ToLongPath(Source), Bytes))
        return false;
    FPlatformFileStat St;
    if (Files().Stat(KRVWorldFiles::ToLongPath(Copy), St) != 0)
    {
        // Only a missing copy may be created. Any other error leaves it unknown whether one is
        // there, so the backup stops.
        if (errno != ENOENT)
            return false;
        // An empty record file (a torn write the store passed over) is copied as an empty file.
        FDurableFileOptions Options;
        Options.Flush = EFileFlush::Data;
        // A copy that turns up between the check above and the publish is not overwritten; every
        // result but Written counts as failure.
        Options.Publish = EFilePublish::NoReplace;
        if (Files().WriteFileDurably(KRVWorldFiles::ToLongPath(Copy), Bytes.data(), int64(Bytes.size()), Options) !=
            EDurableFileResult::Written)
            return false;
    }
    TArray<uint8> Back;
    return Files().LoadFile(KRVWorldFiles::ToLongPath(Copy), Back) && Back == Bytes;
}

// Stops at the first failure and leaves earlier copies in place; a repeated run accepts those that
// still match. An empty list succeeds.
bool CopyAll(const FString& From, const FString& To, const TArray<FString>& Names)
{
    for (const FString& Name : Names)
        if (!CopyOne(FPaths::Combine(From, Name), FPaths::Combine(To, Name)))
            return false;
    return true;
}
} // namespace

namespace KRVLegacy
{
FString MakeBackupFolderName(int32 FromFormat, int32 ToFormat, int64 Lsn)
{
    // Formats 3 and 5 with LSN 42 give "v3_before_format5_lsn_00000000000000000042"; the zero
    // padding makes names of the same formats sort by LSN.
    return Printf("v%d_before_format%d_lsn_%020lld", FromFormat, ToFormat, static_cast<long long>(Lsn));
}

bool BackupRecordFiles(const FString& WorldDir, const FString& BackupDir, const TArray<FString>& SnapshotNames,
                       const TArray<FString>& JournalNames, FString& OutError)
{
    const FString SnapshotCopies = KRVWorldFiles::ToLongPath(FPaths::Combine(BackupDir, "Snapshots"));
    const FString JournalCopies = KRVWorldFiles::ToLongPath(FPaths::Combine(BackupDir, "Journal"));
    // Both folders must exist before the first file is copied, so a failure here leaves no record
    // copies behind.
    if (!KRVWorldFiles::CreateDurableTree(SnapshotCopies) || !KRVWorldFiles::CreateDurableTree(JournalCopies))
    {
        OutError = BackupUnavailableText;
        return false;
    }
    if (!CopyAll(FPaths::Combine(WorldDir, "Snapshots"), SnapshotCopies, SnapshotNames))
    {
        OutError = SnapshotBackupText;
        return false;
    }
    if (!CopyAll(FPaths::Combine(WorldDir, "Journal"), JournalCopies, JournalNames))
    {
        OutError = JournalBackupText;
        return false;
    }
    return true;
}
} // namespace KRVLegacy
