#pragma once
#include "CoreMinimal.h"

// The pure parts of folder resolution, kept apart so they can be tested with any platform's paths.
namespace KRVRuntimeFolders
{
enum class EAbsoluteRule
{
    Windows, // "/", two backslashes, or a drive letter and ":"
    Linux,   // "/" or two backslashes
};
bool IsAbsolute(FStringView Path, EAbsoluteRule Rule);
// Backslashes become "/"; one trailing "/" is removed unless the path ends in "//" or ":/" or is "/".
FString NormalizeDirectory(FStringView Path);
// Normalise, then collapse ".." and "./"; false when that climbs above the start or a drive.
bool NormalizeAndCollapse(FStringView Path, FString& Out);
} // namespace KRVRuntimeFolders
