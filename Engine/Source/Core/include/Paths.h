#pragma once
#include "Containers.h"

struct FPaths
{
    // -ProjectDir=<abs>, else the nearest folder at or above the executable holding Content/ and
    // Config/, else the source folder the build was configured from. Absolute, ends in "/".
    // No project root is Fatal.
    static FString ProjectDir();
    static FString ProjectContentDir();
    static FString ProjectConfigDir();
    // <root>/Saved/ or -SavedDir=<abs>, or what SetProjectSavedDir chose; ends in "/".
    static FString ProjectSavedDir();
    static FString ProjectLogDir();
    // Points the saved folder elsewhere (check runs and test mains use a fresh folder).
    static void SetProjectSavedDir(const FString& AbsoluteDir);
    // Forgets cached roots; the next call resolves them again from the command line.
    static void ResetForTests();
    static FString ExecutablePath();

    static FString Combine(FStringView A, FStringView B);
    template <typename... Rest>
    static FString Combine(FStringView A, FStringView B, FStringView C, Rest... More)
    {
        return Combine(Combine(A, B), C, More...);
    }
    // "..": removes the segment before it; "./" is dropped. False when ".." would climb
    // above the start of the path or remove a drive letter.
    static bool CollapseRelativeDirectories(FString& InOutPath);
    // Backslashes become "/"; one trailing "/" goes unless the path ends in "//" or ":/" or is "/".
    static void NormalizeDirectoryName(FString& InOutPath);
    static void NormalizeFilename(FString& InOutPath);
    static bool IsRelative(FStringView Path);
    static FString GetCleanFilename(FStringView Path);
    static FString GetBaseFilename(FStringView Path);
    static FString GetExtension(FStringView Path, bool bIncludeDot = false);
    static FString GetPath(FStringView Path);
    static bool FileExists(const FString& Path);
    static bool DirectoryExists(const FString& Path);
};

struct FFileHelper
{
    // UTF-8 BOM dropped; UTF-16 LE/BE with BOM converted to UTF-8; otherwise bytes as stored.
    static bool LoadFileToString(FString& Out, const FString& Path);
    static bool LoadFileToArray(TArray<uint8>& Out, const FString& Path, int64 MaxBytes = INT64_MAX);
    // Writes UTF-8 without BOM (plain write, not durable).
    static bool SaveStringToFile(FStringView Text, const FString& Path);
    static bool SaveArrayToFile(const TArray<uint8>& Data, const FString& Path);
};

class IFileManager
{
public:
    static IFileManager& Get();
    bool MakeDirectory(const FString& Path, bool bTree = false);
    bool DirectoryExists(const FString& Path);
    bool FileExists(const FString& Path);
    bool Delete(const FString& Path);
    // Never replaces an existing target unless bReplace.
    bool Move(const FString& To, const FString& From, bool bReplace = false);
    bool DeleteDirectory(const FString& Path, bool bRequireExists = false, bool bTree = false);
    int64 FileSize(const FString& Path); // -1 when missing
    // Names (not paths) of the regular files in Directory whose names end with Suffix (ignoring case).
    void FindFiles(TArray<FString>& Out, const FString& Directory, FStringView Suffix);
    void FindDirectories(TArray<FString>& Out, const FString& Directory);
};
