#pragma once
// The engine INI form: "[Section]" headers, "Key=Value" (replaces the key's values), "+Key=V"
// (adds V unless present), ".Key=V" (adds always), "-Key=V" (removes V), "!Key=" (clears),
// ";" and "#" comment lines. Files load on first use from the project's Config folder; a
// missing, oversize (over 1 MiB) or malformed file is a Fatal line naming file and line.
#include "Containers.h"

struct FConfigSection
{
    TArray<TPair<FString, FString>> Entries; // in file order
    const FString* FindLast(FStringView Key) const;
    TArray<FString> FindAll(FStringView Key) const;
};

struct FConfigFile
{
    FString Path;
    TMap<FString, FConfigSection> Sections;
    // Parses Text (named Path in messages); false with "Path:Line: fault" in OutError.
    bool Parse(FStringView Text, const FString& InPath, FString& OutError);
};

class FConfigCacheIni
{
public:
    // File names: GGameIni, GEngineIni, GInputIni (Config/Default<Name>.ini) or an absolute path.
    bool GetString(FStringView Section, FStringView Key, FString& Value, const FString& Filename);
    bool GetArray(FStringView Section, FStringView Key, TArray<FString>& Value, const FString& Filename);
    bool GetInt(FStringView Section, FStringView Key, int32& Value, const FString& Filename);
    bool GetDouble(FStringView Section, FStringView Key, double& Value, const FString& Filename);
    bool GetFloat(FStringView Section, FStringView Key, float& Value, const FString& Filename);
    bool GetBool(FStringView Section, FStringView Key, bool& Value, const FString& Filename);
    // Replaces the key's values in the loaded file, in memory only (the file is loaded first).
    void SetString(FStringView Section, FStringView Key, FStringView Value, const FString& Filename);
    // The section's entries in file order, or null when the file has no such section.
    const FConfigSection* GetSection(FStringView Section, const FString& Filename);
    // The loaded file (Fatal when it cannot be read or parsed).
    const FConfigFile& Find(const FString& Filename);
    // Forgets loaded files (tests, a changed -ProjectDir=).
    void Reset() { Files.Empty(); }
    static FString ResolvePath(const FString& Filename);

private:
    TMap<FString, FConfigFile> Files;
};

extern FConfigCacheIni* GConfig;
extern const FString GGameIni;
extern const FString GEngineIni;
extern const FString GInputIni;
