#pragma once
#include "CoreMinimal.h"

// Runtime folders: each resolved once per process; overrides must be absolute local folders.
FString GetRuntimeRoot();
FString GetClientProfilesRoot();
FString GetSettingsRoot();

// SHA-256 as 64 upper-case hexadecimal digits; "" when the input cannot be read or hashed.
FString Sha256Hex(const void* Bytes, int32 Length);
FString Sha256HexOfString(FStringView Text);
FString Sha256HexOfFile(const FString& Path);
FString HashItemDefinitions();
FString HashBuildDefinitions();
FString HashCreatureDefinitions();
