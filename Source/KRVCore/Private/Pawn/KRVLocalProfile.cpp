// The local profile credential: a 64-digit secret kept in the client profiles folder under a
// per-profile lock, created once and never rewritten.
#include <fcntl.h>
#include <sys/file.h>

#include "Pawn/KRVCharacter.h"
#include "Persistence/KRVWorldStore.h"
#include "PlatformFile.h"

namespace
{
constexpr const char* BadNameText = "Nombre de perfil local no valido.";
constexpr const char* NoFolderText = "No se pudo crear el perfil local.";
constexpr const char* BusyText = "El perfil local esta ocupado; vuelve a abrir la partida.";
constexpr const char* UnreadableText = "No se pudo leer la credencial local; se ha conservado.";
constexpr const char* NotSavedText = "No se pudo guardar la credencial local.";
constexpr const char* InvalidText = "Credencial local invalida; no se ha reemplazado.";

// A valid credential is 64 bytes; anything past this is certainly invalid and is not read further.
constexpr int64 MaxCredentialRead = 4096;

bool IsValidCredentialText(const FString& Text)
{
    if (Text.size() != 64)
        return false;
    for (const char C : Text)
        if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F')))
            return false;
    return true;
}

// Reads at most MaxCredentialRead + 1 bytes of a regular file.
bool ReadCredentialFile(IPlatformFile& File, const FString& Path, FString& Out)
{
    FPlatformFileStat Stat;
    if (File.Stat(Path, Stat) != 0 || !Stat.bIsRegular)
        return false;
    const int Fd = File.Open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0)
        return false;
    Out.clear();
    char Buffer[1024];
    bool bOk = true;
    while (int64(Out.size()) <= MaxCredentialRead)
    {
        const int64 N = File.Read(Fd, Buffer, sizeof(Buffer));
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            bOk = false;
        if (N <= 0)
            break;
        Out.append(Buffer, size_t(N));
    }
    File.Close(Fd);
    return bOk;
}

// Pending files of this profile left by a run that died before publishing hold a secret nobody
// uses; under the lock they can only be ours to remove.
void RemoveStalePendingFiles(IPlatformFile& File, const FString& Root, const FString& PendingPrefix)
{
    TArray<FPlatformDirectoryEntry> Entries;
    if (File.ListDirectory(Root, Entries) != 0)
        return;
    for (const FPlatformDirectoryEntry& E : Entries)
        if (E.bIsRegular && E.Name.starts_with(PendingPrefix))
            File.Unlink(Root + "/" + E.Name);
}

// Writes the text to a fresh pending file, flushes it and publishes it with link (which never
// replaces a file), so a crash or a full disk never leaves a partial credential behind.
bool PublishCredential(IPlatformFile& File, const FString& Root, const FString& CredentialPath,
                       const FString& PendingPrefix, const FString& Text)
{
    RemoveStalePendingFiles(File, Root, PendingPrefix);
    FDurableFileOptions Options;
    Options.Mode = 0600;
    Options.Flush = EFileFlush::All;
    Options.Publish = EFilePublish::Link;
    Options.bFlushFolder = true;
    const EDurableFileResult Result = File.WriteFileDurably(CredentialPath, Text.data(), int64(Text.size()), Options);
    if (Result == EDurableFileResult::FolderFlushFailed)
    {
        // Not durable: take the name back so no later run trusts a file that may vanish.
        File.Unlink(CredentialPath);
        return false;
    }
    // A pending name that could not be removed after the link is removed by the next creation.
    return Result == EDurableFileResult::Written;
}
} // namespace

FString LoadOrCreateLocalCredential(FStringView CommandLine, const FString& ProfilesRoot, FString& Error)
{
    FString Profile = "Default";
    FParse::Value(CommandLine, "KRVClientProfile=", Profile);
    if (!FKRVWorldStore::IsValidSlotName(Profile))
    {
        Error = BadNameText;
        return FString();
    }
    IPlatformFile& File = FPlatformFileManager::Get().GetPlatformFile();
    FString Root = ProfilesRoot;
    while (Root.size() > 1 && Root.back() == '/')
        Root.pop_back();
    if (!File.CreateDirectoryTree(Root, nullptr, 0700))
    {
        Error = NoFolderText;
        return FString();
    }

    const int LockFd = File.Open(Root + "/" + Profile + ".lock", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (LockFd < 0)
    {
        Error = BusyText;
        return FString();
    }
    if (File.Flock(LockFd, LOCK_EX | LOCK_NB) != 0)
    {
        File.Close(LockFd);
        Error = BusyText;
        return FString();
    }

    const FString CredentialPath = Root + "/" + Profile + ".credential";
    FString Text;
    FString Failure;
    FPlatformFileStat Stat;
    // Only a name that is surely absent is created; anything else must be read as it is.
    if (File.Stat(CredentialPath, Stat) == 0 || errno != ENOENT)
    {
        if (!ReadCredentialFile(File, CredentialPath, Text))
            Failure = UnreadableText;
    }
    else
    {
        Text = FGuid::NewGuid().ToString() + FGuid::NewGuid().ToString();
        if (!PublishCredential(File, Root, CredentialPath, Profile + ".credential.pending_", Text))
            Failure = NotSavedText;
    }
    if (Failure.empty() && !IsValidCredentialText(Text))
        Failure = InvalidText;
    File.Close(LockFd);
    if (!Failure.empty())
    {
        Error = Failure;
        return FString();
    }
    return Text;
}

FString LoadOrCreateLocalCredential(FString& Error)
{
    return LoadOrCreateLocalCredential(FCommandLine::Get(), GetClientProfilesRoot(), Error);
}
