// The strict codecs and the load and save rules of the two local preference files. Every file call
// goes through the platform file layer, so tests can fail any step.
#include "Interface/KRVLocalOptions.h"

#include <cerrno>
#include <fcntl.h>

#include "JsonSerializer.h"
#include "PlatformFile.h"
#include "Records/KRVPrototype.h"

namespace
{
using namespace KRVLocalOptionFiles;

const char* const OptionsFileName = "LocalOptions.json";
// The two files are loaded, judged and replaced separately, so an invalid guide file does not stop
// the mouse and frame rate options from loading.
const char* const GuideFileName = "FirstSessionOptions_0_15.json";

// The sentences of one file's load.
struct FLoadTexts
{
    // There is no text for a missing file, because that counts as a successful load with defaults,
    // and none for bad content, because the decoders set OptionsInvalid or GuideInvalid
    // themselves.
    const char* Folder;
    const char* TooLarge;
    const char* Unreadable;
};
const FLoadTexts OptionsLoadTexts = {"La ruta de opciones es una carpeta; se usan ajustes de sesion.",
                                     "Archivo de opciones demasiado grande; se conserva.",
                                     "No se pudieron leer las opciones; se conserva el archivo."};
const FLoadTexts GuideLoadTexts = {"La ruta de ayuda local es una carpeta. Se usan valores de sesion.",
                                   "Ayuda local demasiado grande; se conserva. Se usan valores de sesion.",
                                   "No se pudo leer la ayuda local; el archivo se conserva."};
const char* const OptionsInvalid = "Opciones invalidas; se usan valores de sesion. Inicio restaura conservando el archivo.";
const char* const GuideInvalid =
    "Ayuda local invalida conservada. Guia y texto usan valores de sesion; guardar la partida sigue disponible.";

// Asks the manager anew on each call instead of keeping the reference, so a platform file swapped
// in by a test is used from the next call on.
IPlatformFile& Files() { return FPlatformFileManager::Get().GetPlatformFile(); }

// Missing is kept apart from Unreadable because the loader turns the first into defaults with
// success and the second into an error that leaves the file alone.
enum class EReadResult : uint8
{
    Read,
    Missing,
    Folder,
    TooLarge,
    Unreadable,
};

// The file's bytes, at most MaxBytes (one more is read to notice a file that grew). A path that is
// not a regular file (a FIFO, a socket) is never opened, so nothing blocks on it.
EReadResult ReadSmallFile(const FString& Path, int64 MaxBytes, FString& Out, bool* OutExists = nullptr)
{
    IPlatformFile& F = Files();
    FPlatformFileStat Stat;
    // Cleared before Stat, so a path that cannot be examined reports false. Once Stat succeeds it
    // becomes true even for a folder or an oversized file, which lets a caller tell defaults for
    // an absent file from a real load.
    if (OutExists)
        *OutExists = false;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist there.
    // Other errors, such as denied access, must not pass as Missing, or a file that is really
    // there would be taken for absent. errno has to be read before another call can change it.
    if (F.Stat(Path, Stat) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? EReadResult::Missing : EReadResult::Unreadable;
    if (OutExists)
        *OutExists = true;
    if (Stat.bIsDirectory)
        return EReadResult::Folder;
    if (!Stat.bIsRegular)
        return EReadResult::Unreadable;
    if (Stat.Size > MaxBytes)
        return EReadResult::TooLarge;
    // O_NONBLOCK covers a path that is swapped for a FIFO between Stat and Open, where a plain
    // read-only open would wait for a writer. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int Fd = F.Open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0)
        return EReadResult::Unreadable;
    // The spare byte is what reveals an oversized file. With MaxBytes 10, a 10-byte file fills Got
    // to 10, the next read asks for 1 byte and gets 0, and the result is Read. An 11-byte file
    // brings Got to 11, which ends the loop and gives TooLarge.
    Out.assign(static_cast<size_t>(MaxBytes + 1), '\0');
    int64 Got = 0;
    EReadResult Result = EReadResult::Read;
    while (Got <= MaxBytes)
    {
        const int64 N = F.Read(Fd, Out.data() + Got, MaxBytes + 1 - Got);
        // A read interrupted by a signal has moved no data, so it is simply tried again at the
        // same offset.
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
        {
            Result = EReadResult::Unreadable;
            break;
        }
        if (N == 0)
            break;
        Got += N;
    }
    F.Close(Fd);
    // Cuts off the unused zero bytes. After a failed read Out holds only the part that arrived, so
    // callers use it only when the result is Read.
    Out.resize(static_cast<size_t>(Got));
    if (Result == EReadResult::Read && Got > MaxBytes)
        Result = EReadResult::TooLarge;
    return Result;
}

// The top-level object of an option file with exactly the listed keys, each once; null otherwise.
TSharedPtr<FJsonObject> ParseStrictObject(FStringView Text, int32 Keys)
{
    // A UTF-8 byte order mark, as some editors add, is dropped before the length is measured and
    // the text is parsed.
    if (Text.size() >= 3 && Text.substr(0, 3) == "\xEF\xBB\xBF")
        Text.remove_prefix(3);
    if (Utf8Len(Text) > MaxChars)
        return nullptr;
    TSharedPtr<FJsonObject> Object;
    FJsonParseOutcome Outcome;
    // Only the number of keys is checked here; their names are checked when the decoder reads each
    // one. Together these give an exact set: with 4 expected, a file holding "extra" instead of
    // "maxFPS" passes the count but fails in ReadNumber. Repeats need their own flag because the
    // count alone might not show them.
    if (!FJsonSerializer::Deserialize(Text, Object, &Outcome) || Outcome.bRepeatedKey || !Object || Object->Num() != Keys)
        return nullptr;
    return Object;
}

// The type is tested first, so a quoted "60" is refused whatever TryGetNumber would make of it. An
// absent key gives false too. Out is meaningful only when the result is true, which is why the
// decoders read into a local object.
bool ReadNumber(const FJsonObject& Object, FStringView Key, double& Out)
{
    const TSharedPtr<FJsonValue> V = Object.TryGetField(Key);
    return V && V->Type == EJson::Number && V->TryGetNumber(Out) && std::isfinite(Out);
}

bool ReadBool(const FJsonObject& Object, FStringView Key, bool& Out)
{
    const TSharedPtr<FJsonValue> V = Object.TryGetField(Key);
    return V && V->TryGetBool(Out);
}

// Format stays 0 when the key is absent, and only the exact value 1 is accepted. A file with
// another format number is therefore invalid as a whole, not partly read.
bool ReadFormat(const FJsonObject& Object)
{
    double Format = 0;
    return ReadNumber(Object, "format", Format) && Format == 1.0;
}

FString EncodePretty(const TSharedPtr<FJsonObject>& Object)
{
    FString Text;
    FJsonSerializer::Serialize(Object, Text, EJsonPrint::Pretty);
    return Text;
}

// Load step by step: folder, missing (defaults), too large, unreadable, then the decoder.
template <typename TOptions, typename FDecode>
bool LoadOptionFile(const FString& Path, const FLoadTexts& Texts, FDecode&& Decode, TOptions& Options, FString& Error,
                    bool* OutExists)
{
    FString Text;
    switch (ReadSmallFile(Path, MaxFileBytes, Text, OutExists))
    {
    // A first run has no file, so this resets Options to defaults and succeeds. The failing cases
    // below leave Options as the caller had it.
    case EReadResult::Missing:
        Options = TOptions();
        Error.clear();
        return true;
    case EReadResult::Folder:
        Error = Texts.Folder;
        return false;
    case EReadResult::TooLarge:
        Error = Texts.TooLarge;
        return false;
    case EReadResult::Unreadable:
        Error = Texts.Unreadable;
        return false;
    case EReadResult::Read:
        break;
    }
    return Decode(Text, Options, Error);
}

// False also covers a path that is absent or cannot be examined, so it does not prove that a
// regular file is there.
bool IsFolder(const FString& Path)
{
    FPlatformFileStat Stat;
    return Files().Stat(Path, Stat) == 0 && Stat.bIsDirectory;
}

// Writes a new file exclusively: created, written, flushed to disk and closed. The file stays
// whatever happens; the caller decides what to do with a failed one.
bool WriteNewFile(const FString& Path, FStringView Bytes)
{
    IPlatformFile& F = Files();
    // O_EXCL makes the open fail when the name already exists, so neither a pending file nor a
    // rejected copy can overwrite something older.
    const int Fd = F.Open(Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return Fd >= 0 && F.WriteFlushClose(Fd, Bytes.data(), static_cast<int64>(Bytes.size()), EFileFlush::Data);
}

// WriteFailed means the target was not touched, since the replacement had not begun. The savers
// turn each value into their own message.
enum class EPublish : uint8
{
    Written,
    WriteFailed,
    RenameFailed,
};

// The pending file next to Target, then the replacing rename and the folder flush (a failed flush
// counts as a failed rename: the new name may not survive a power loss).
EPublish WritePendingAndReplace(const FString& Target, FStringView Text, bool bRemovePendingOnRenameFailure)
{
    // Keeping the pending file beside the target keeps both in one folder, as a replacing rename
    // cannot cross file systems. Readers of the target name see either the old content or the
    // complete new one.
    const FString Pending = IPlatformFile::MakePendingPath(Target);
    if (!WriteNewFile(Pending, Text))
        return EPublish::WriteFailed;
    if (Files().PublishFile(Pending, Target, EFilePublish::Replace, true) != EDurableFileResult::Written)
    {
        if (bRemovePendingOnRenameFailure)
            Files().Unlink(Pending);
        return EPublish::RenameFailed;
    }
    return EPublish::Written;
}

// A byte-exact copy of the invalid options file next to it, read back and compared.
bool PreserveInvalidOptions(const FString& Folder, const FString& Target, FString& Error, FString& RejectedCopyPath)
{
    FString Bytes;
    // This limit is separate from MaxFileBytes, so a file too large to load can still be copied if
    // it fits here.
    const EReadResult Read = ReadSmallFile(Target, MaxRejectedCopyBytes, Bytes);
    if (Read == EReadResult::TooLarge)
    {
        Error = "Archivo invalido demasiado grande; se conserva para revision manual.";
        return false;
    }
    // The fresh GUID gives each copy its own name, so earlier copies stay. The path is filled in
    // before the copy exists; only a true result means that the file is there and matches.
    RejectedCopyPath =
        FPaths::Combine(Folder, "LocalOptions.rejected_" + FGuid::NewGuid().ToString(EGuidFormats::Digits) + ".json");
    if (Read != EReadResult::Read)
    {
        Error = "No se pudo leer el archivo invalido para conservarlo.";
        return false;
    }
    if (!WriteNewFile(RejectedCopyPath, Bytes))
    {
        Error = "No se pudo confirmar la copia del archivo invalido.";
        return false;
    }
    FString Back;
    // Reading the copy back before the caller replaces the original ensures that the player's
    // bytes exist in a second place first.
    if (ReadSmallFile(RejectedCopyPath, MaxRejectedCopyBytes, Back) != EReadResult::Read || Back != Bytes)
    {
        Error = "No se pudo conservar el archivo invalido; no se ha sustituido.";
        return false;
    }
    return true;
}

// An empty folder selects the settings root, which is how the overloads without a folder work.
FString FolderOrRoot(const FString& Folder) { return Folder.empty() ? GetSettingsRoot() : Folder; }
} // namespace

// ---- Codecs ----

bool DecodeLocalOptions(FStringView Text, FKRVLocalOptions& Options, FString& Error)
{
    FKRVLocalOptions Read;
    double Fps = 0;
    const TSharedPtr<FJsonObject> Object = ParseStrictObject(Text, 4);
    // The order matters: Object is tested before it is dereferenced, and each value is compared
    // only after its read succeeded. Sensitivity includes both ends, 0.25 and 2.0.
    const bool bValid = Object && ReadFormat(*Object) && ReadNumber(*Object, "mouseSensitivity", Read.MouseSensitivity) &&
                        ReadBool(*Object, "invertY", Read.InvertY) && ReadNumber(*Object, "maxFPS", Fps) &&
                        Read.MouseSensitivity >= 0.25 && Read.MouseSensitivity <= 2.0 &&
                        (Fps == 30.0 || Fps == 60.0 || Fps == 120.0);
    if (!bValid)
    {
        Error = OptionsInvalid;
        return false;
    }
    // The value is exactly 30, 60 or 120 by now, so the cast loses nothing.
    Read.MaxFPS = static_cast<int32>(Fps);
    Options = Read;
    Error.clear();
    return true;
}

// Writes whatever it is given without checking ranges; SaveLocalOptions finds bad values by
// decoding the result. The four keys must match the names and the count in DecodeLocalOptions, so
// adding one here alone would make each save fail.
FString EncodeLocalOptions(const FKRVLocalOptions& Options)
{
    auto Object = MakeShared<FJsonObject>();
    Object->SetField("format", MakeShared<FJsonValueNumber>(int32(1)));
    Object->SetField("mouseSensitivity", MakeShared<FJsonValueNumber>(Options.MouseSensitivity));
    Object->SetField("invertY", MakeShared<FJsonValueBoolean>(Options.InvertY));
    Object->SetField("maxFPS", MakeShared<FJsonValueNumber>(Options.MaxFPS));
    return EncodePretty(Object);
}

bool DecodeFirstSessionOptions(FStringView Text, FKRVFirstSessionOptions& Options, FString& Error)
{
    FKRVFirstSessionOptions Read;
    const TSharedPtr<FJsonObject> Object = ParseStrictObject(Text, 3);
    // The three scales have exact binary forms, so comparing with == is reliable. A value between
    // them, such as 1.1, is refused, not rounded.
    const bool bValid = Object && ReadFormat(*Object) && ReadBool(*Object, "guideVisible", Read.GuideVisible) &&
                        ReadNumber(*Object, "textScale", Read.TextScale) &&
                        (Read.TextScale == 1.0 || Read.TextScale == 1.25 || Read.TextScale == 1.5);
    if (!bValid)
    {
        Error = GuideInvalid;
        return false;
    }
    Options = Read;
    Error.clear();
    return true;
}

// The counterpart of DecodeFirstSessionOptions, which expects exactly these three keys.
FString EncodeFirstSessionOptions(const FKRVFirstSessionOptions& Options)
{
    auto Object = MakeShared<FJsonObject>();
    Object->SetField("format", MakeShared<FJsonValueNumber>(int32(1)));
    Object->SetField("guideVisible", MakeShared<FJsonValueBoolean>(Options.GuideVisible));
    Object->SetField("textScale", MakeShared<FJsonValueNumber>(Options.TextScale));
    return EncodePretty(Object);
}

// ---- Paths and loads ----

FString GetLocalOptionsPath() { return FPaths::Combine(GetSettingsRoot(), OptionsFileName); }
FString GetFirstSessionOptionsPath() { return FPaths::Combine(GetSettingsRoot(), GuideFileName); }

bool LoadLocalOptions(FKRVLocalOptions& Options, FString& Error) { return LoadLocalOptions("", Options, Error); }

bool LoadLocalOptions(const FString& Folder, FKRVLocalOptions& Options, FString& Error, bool* OutFileExists)
{
    return LoadOptionFile(FPaths::Combine(FolderOrRoot(Folder), OptionsFileName), OptionsLoadTexts, DecodeLocalOptions,
                          Options, Error, OutFileExists);
}

bool LoadFirstSessionOptions(FKRVFirstSessionOptions& Options, FString& Error)
{
    return LoadFirstSessionOptions("", Options, Error);
}

bool LoadFirstSessionOptions(const FString& Folder, FKRVFirstSessionOptions& Options, FString& Error)
{
    return LoadOptionFile(FPaths::Combine(FolderOrRoot(Folder), GuideFileName), GuideLoadTexts,
                          DecodeFirstSessionOptions, Options, Error, nullptr);
}

// ---- Saves ----

bool SaveLocalOptions(const FKRVLocalOptions& Options, bool PreserveInvalid, FString& Error, FString& RejectedCopyPath)
{
    return SaveLocalOptions("", Options, PreserveInvalid, Error, RejectedCopyPath);
}

bool SaveLocalOptions(const FString& InFolder, const FKRVLocalOptions& Options, bool PreserveInvalid, FString& Error,
                      FString& RejectedCopyPath)
{
    const FString Folder = FolderOrRoot(InFolder);
    const FString Target = FPaths::Combine(Folder, OptionsFileName);
    const FString Text = EncodeLocalOptions(Options);
    FKRVLocalOptions Scratch;
    // Decoding the text just encoded applies the load rules to the caller's values before the disk
    // is touched. A sensitivity of 3.0 stops here with the decoder's message.
    if (!DecodeLocalOptions(Text, Scratch, Error))
        return false;
    // A folder in the file's place is caught here, since the load below would otherwise report it
    // as a failed file and lead to an attempt to copy it.
    if (!Files().CreateDirectoryTree(Folder) || IsFolder(Target))
    {
        Error = "No se pudieron guardar las opciones. Solo se aplican a esta sesion.";
        return false;
    }
    FString LoadError;
    // Every load failure counts as invalid here, including a file that is too large or unreadable.
    // A missing file loads as defaults, so a first save goes straight on. Scratch is discarded;
    // only success or failure matters.
    if (!LoadLocalOptions(Folder, Scratch, LoadError))
    {
        if (!PreserveInvalid)
        {
            Error = "Archivo invalido conservado. Inicio restaura con una copia.";
            return false;
        }
        // The copy must succeed before the target is replaced. When no copy is needed,
        // RejectedCopyPath keeps the value the caller passed in.
        if (!PreserveInvalidOptions(Folder, Target, Error, RejectedCopyPath))
            return false;
    }
    // False leaves the pending file on disk after a failed rename, so the new options are still
    // there beside the target.
    switch (WritePendingAndReplace(Target, Text, false))
    {
    case EPublish::WriteFailed:
        Error = "No se pudieron confirmar las opciones. Solo se aplican a esta sesion.";
        return false;
    case EPublish::RenameFailed:
        Error = "No se pudieron sustituir las opciones; el archivo anterior se conserva.";
        return false;
    case EPublish::Written:
        break;
    }
    FKRVLocalOptions Back;
    // Loading the target again confirms what a later start would read, not just that the write
    // calls succeeded. LoadError is separate so that the caller gets the message below.
    if (!LoadLocalOptions(Folder, Back, LoadError) || !(Back == Options))
    {
        Error = "No se pudo verificar la copia de opciones guardada.";
        return false;
    }
    Error.clear();
    return true;
}

bool SaveFirstSessionOptions(const FKRVFirstSessionOptions& Options, FString& Error)
{
    return SaveFirstSessionOptions("", Options, Error);
}

bool SaveFirstSessionOptions(const FString& InFolder, const FKRVFirstSessionOptions& Options, FString& Error)
{
    const FString Folder = FolderOrRoot(InFolder);
    const FString Target = FPaths::Combine(Folder, GuideFileName);
    const FString Text = EncodeFirstSessionOptions(Options);
    FKRVFirstSessionOptions Scratch;
    // An existing guide file that does not load ends the save with the load's own message and is
    // left as it is; there is no copy-and-replace path as for the options. This also covers a
    // folder in its place. A missing folder counts as Missing, so loading before the folder is
    // created works.
    if (!DecodeFirstSessionOptions(Text, Scratch, Error) || !LoadFirstSessionOptions(Folder, Scratch, Error))
        return false;
    if (!Files().CreateDirectoryTree(Folder))
    {
        Error = "No se pudo guardar la ayuda. Solo cambia esta sesion; guardar la partida sigue disponible.";
        return false;
    }
    // True removes the pending file after a failed rename, unlike the options save.
    switch (WritePendingAndReplace(Target, Text, true))
    {
    case EPublish::WriteFailed:
        Error = "No se pudo confirmar la ayuda local. Solo cambia esta sesion.";
        return false;
    case EPublish::RenameFailed:
        Error = "No se pudo sustituir la ayuda local; la copia anterior se conserva.";
        return false;
    case EPublish::Written:
        break;
    }
    FKRVFirstSessionOptions Back;
    FString LoadError;
    if (!LoadFirstSessionOptions(Folder, Back, LoadError) || Back.GuideVisible != Options.GuideVisible ||
        Back.TextScale != Options.TextScale)
    {
        Error = "No se pudo verificar la ayuda guardada. Guardar la partida sigue disponible.";
        return false;
    }
    Error.clear();
    return true;
}
