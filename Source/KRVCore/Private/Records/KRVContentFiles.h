#pragma once
// Reading the definition files under the project's content folder.
#include "JsonSerializer.h"

namespace KRVContentFiles
{
// Absolute path of Content/Data/<Name>.
FString DataPath(const char* Name);

// Reads the file as text (a byte-order mark is honoured) and parses it as one JSON value; false when the
// file is missing, unreadable or not JSON.
bool ReadJsonValue(const FString& Path, TSharedPtr<FJsonValue>& Out);
bool ReadJsonObject(const FString& Path, TSharedPtr<FJsonObject>& Out);

// The value when it is a JSON number (no numeric strings, no booleans), else Fallback.
double NumberOr(const FJsonObject& Object, FStringView Key, double Fallback = 0.0);
} // namespace KRVContentFiles
