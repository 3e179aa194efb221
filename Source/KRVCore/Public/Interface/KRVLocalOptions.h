#pragma once
// The two local preference files of a player: "LocalOptions.json" (the menu's options) and
// "FirstSessionOptions_0_15.json" (the guide card and slice text scale). Both are strict: an
// invalid file is kept as it is, the session keeps its values and a sentence says why.
#include <cmath>

#include "CoreMinimal.h"

struct FKRVLocalOptions
{
    double MouseSensitivity = 1.0;
    bool InvertY = false;
    int32 MaxFPS = 60;
    friend bool operator==(const FKRVLocalOptions& A, const FKRVLocalOptions& B)
    {
        return std::abs(A.MouseSensitivity - B.MouseSensitivity) <= 0.00000001 && A.InvertY == B.InvertY &&
               A.MaxFPS == B.MaxFPS;
    }
};

struct FKRVFirstSessionOptions
{
    bool GuideVisible = true;
    double TextScale = 1.0;
};

namespace KRVLocalOptionFiles
{
// Longest text the decoders accept (code points) and largest file Load reads (bytes).
constexpr int32 MaxChars = 8192;
constexpr int64 MaxFileBytes = 8192;
// An invalid options file larger than this is never copied aside.
constexpr int64 MaxRejectedCopyBytes = 1048576;
} // namespace KRVLocalOptionFiles

// On failure Options is untouched and Error holds the file's sentence; on success Error is empty.
bool DecodeLocalOptions(FStringView Text, FKRVLocalOptions& Options, FString& Error);
FString EncodeLocalOptions(const FKRVLocalOptions& Options);
bool DecodeFirstSessionOptions(FStringView Text, FKRVFirstSessionOptions& Options, FString& Error);
FString EncodeFirstSessionOptions(const FKRVFirstSessionOptions& Options);

// The files under GetSettingsRoot(); the overloads taking Folder use that folder instead.
FString GetLocalOptionsPath();
FString GetFirstSessionOptionsPath();

// A missing file loads the defaults. OutFileExists (optional) tells whether a file was there.
bool LoadLocalOptions(FKRVLocalOptions& Options, FString& Error);
bool LoadLocalOptions(const FString& Folder, FKRVLocalOptions& Options, FString& Error, bool* OutFileExists = nullptr);
// PreserveInvalid (the menu's reset) lets an invalid file be replaced once a verified copy of it
// sits next to it, named in RejectedCopyPath.
bool SaveLocalOptions(const FKRVLocalOptions& Options, bool PreserveInvalid, FString& Error, FString& RejectedCopyPath);
bool SaveLocalOptions(const FString& Folder, const FKRVLocalOptions& Options, bool PreserveInvalid, FString& Error,
                      FString& RejectedCopyPath);

bool LoadFirstSessionOptions(FKRVFirstSessionOptions& Options, FString& Error);
bool LoadFirstSessionOptions(const FString& Folder, FKRVFirstSessionOptions& Options, FString& Error);
// An invalid, oversized or unreadable guide file is never replaced.
bool SaveFirstSessionOptions(const FKRVFirstSessionOptions& Options, FString& Error);
bool SaveFirstSessionOptions(const FString& Folder, const FKRVFirstSessionOptions& Options, FString& Error);
