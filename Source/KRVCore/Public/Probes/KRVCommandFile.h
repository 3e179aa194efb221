#pragma once
// What the two command-file drivers (the menu's and the practice pawn's) share: the bounded read of
// the command file, the id rule, the typed field readers and the injected key tap.
#include "CoreMinimal.h"
#include "Guid.h"
#include "JsonObject.h"
#include "JsonValue.h"
#include "MathTypes.h"

class APlayerController;

// Largest command file read; a larger one, a folder or a FIFO is never opened.
inline constexpr int64 MaxCommandFileBytes = 1 << 20;
// Ids are accepted below this bound.
inline constexpr int64 CommandIdLimit = 10000000;

// The command file's object, or null when it is missing, not a small regular file or not one JSON object.
TSharedPtr<FJsonObject> ReadCommandFile(const FString& Path);
// The command's "id" when it is a JSON number, finite, integral, in 0 .. CommandIdLimit - 1 and above LastId.
bool AcceptCommandId(const FJsonObject& Command, int64 LastId, int64& OutId);

// Typed fields. A field that is missing, or not of its JSON type, gives the default (a string or a
// boolean where a number belongs counts as missing). The numeric readers return false when the
// number is not finite or its truncation does not fit [Min, Max]; with bIntegral a fraction is refused too.
bool ReadCommandInt(const FJsonObject& Command, FStringView Key, int64 Min, int64 Max, bool bIntegral, int64 Default,
                    int64& Out);
bool ReadCommandInt32(const FJsonObject& Command, FStringView Key, bool bIntegral, int32& Out);
// The field is present as a JSON number (finite or not).
bool HasCommandNumber(const FJsonObject& Command, FStringView Key);
// Any finite number (a missing field gives Default).
bool ReadCommandNumber(const FJsonObject& Command, FStringView Key, double Default, double& Out);
bool ReadCommandBool(const FJsonObject& Command, FStringView Key, bool Default);
FName ReadCommandName(const FJsonObject& Command, FStringView Key, FName Default = NAME_None);
// A GUID string in one of the engine's forms; missing gives Default; anything else returns false.
bool ReadCommandGuid(const FJsonObject& Command, FStringView Key, const FGuid& Default, FGuid& Out);
// An array of exactly three finite numbers.
bool ReadCommandVector(const FJsonObject& Command, FStringView Key, FVector& Out);

// [x, y, z] as three JSON numbers.
TArray<TSharedPtr<FJsonValue>> MakeJsonVectorArray(const FVector& V);
// A press (1.0) then a release (0.0) of Key through the controller's input.
void SimulateKeyTap(APlayerController& PC, FName Key);
