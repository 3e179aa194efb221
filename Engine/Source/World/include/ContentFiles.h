#pragma once
// Strict reading of content files (maps, materials): any fault ends the process with one Fatal
// line naming the file and the fault, because a game with broken content must not start.
#include "JsonSerializer.h"

namespace ContentFiles
{
inline constexpr int64 MaxContentBytes = 1 << 20;

// The name of the file in Dir whose name equals FileName ignoring case (content names ignore
// case on every file system), or "" when there is none.
FString FindFileIgnoringCase(const FString& Dir, const FString& FileName);
// The file's JSON object; missing, oversize, malformed or with a repeated key is Fatal.
TSharedPtr<FJsonObject> LoadObject(const FString& Path);
// Fatal unless Object holds exactly the Required keys plus any of the Optional ones.
void RequireKeys(const FJsonObject& Object, std::initializer_list<const char*> Required,
                 std::initializer_list<const char*> Optional, const FString& Path, const FString& Where);
double ReadNumber(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where);
int64 ReadInteger(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where);
FString ReadString(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where);
// An array of exactly Count finite numbers.
TArray<double> ReadNumbers(const FJsonObject& Object, const char* Key, size_t Count, const FString& Path,
                           const FString& Where);
FVector ReadVector(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where);
const TArray<TSharedPtr<FJsonValue>>& ReadArray(const FJsonObject& Object, const char* Key, const FString& Path,
                                                const FString& Where);
const FJsonObject& AsObject(const TSharedPtr<FJsonValue>& Value, const FString& Path, const FString& Where);
[[noreturn]] void Fail(const FString& Path, const FString& Fault);
} // namespace ContentFiles
