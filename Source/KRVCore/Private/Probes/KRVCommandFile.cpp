// The command files' shared reading: never a blocking open, never an undefined conversion.
#include "Probes/KRVCommandFile.h"

#include <cmath>
#include <limits>

#include "GameFramework.h"
#include "JsonSerializer.h"
#include "Paths.h"
#include "PlatformFile.h"

namespace
{
// The JSON number of the field, or null when it is missing or of another type.
const FJsonValue* NumberField(const FJsonObject& Command, FStringView Key)
{
    // The returned raw pointer owns nothing: it stays usable after V goes out of scope only while
    // Command still holds the value.
    const TSharedPtr<FJsonValue> V = Command.TryGetField(Key);
    return V && V->Type == EJson::Number ? V.get() : nullptr;
}

// The truncation of V when it fits [Min, Max] (a fraction refused under bIntegral).
bool TruncateInto(const FJsonValue& V, int64 Min, int64 Max, bool bIntegral, int64& Out)
{
    // Integers beyond 2^53 lose digits as doubles, so an exact integer is compared and returned
    // without ever becoming one.
    if (V.HasExactInteger())
    {
        const int64 I = V.GetExactInteger();
        if (I < Min || I > Max)
            return false;
        Out = I;
        return true;
    }
    double D = 0.0;
    if (!V.TryGetNumber(D) || !std::isfinite(D))
        return false;
    // The range applies to the truncated value: with Min 0 and bIntegral off, -0.5 becomes zero
    // and is accepted.
    const double T = std::trunc(D);
    if (bIntegral && T != D)
        return false;
    // Compare as doubles first: converting a double outside int64 is undefined.
    if (T < static_cast<double>(Min) || T >= 9223372036854775808.0 || T > static_cast<double>(Max))
        return false;
    Out = static_cast<int64>(T);
    // Max can round up as a double, so the exact check is repeated. Max 9007199254740995 compares
    // as 9007199254740996, which lets that value through one too high. Out is already written by
    // then, so it counts only when the result is true.
    return Out >= Min && Out <= Max;
}
} // namespace

TSharedPtr<FJsonObject> ReadCommandFile(const FString& Path)
{
    if (Path.empty())
        return nullptr;
    // The stat comes before the open because opening a named pipe can wait for a writer.
    FPlatformFileStat Stat;
    if (FPlatformFileManager::Get().GetPlatformFile().Stat(Path, Stat) != 0 || !Stat.bIsRegular ||
        Stat.Size > MaxCommandFileBytes)
        return nullptr;
    FString Text;
    // The file may grow between the stat and the read, so the limit is applied again to the text
    // actually loaded.
    if (!FFileHelper::LoadFileToString(Text, Path) || static_cast<int64>(Text.size()) > MaxCommandFileBytes)
        return nullptr;
    TSharedPtr<FJsonObject> Object;
    if (!FJsonSerializer::Deserialize(Text, Object) || !Object)
        return nullptr;
    return Object;
}

// Ids must rise strictly: with LastId 7, a file read again with id 7 is refused and 8 is accepted.
// Nothing is remembered here, so the caller has to pass the accepted id back as the next LastId.
bool AcceptCommandId(const FJsonObject& Command, int64 LastId, int64& OutId)
{
    const FJsonValue* V = NumberField(Command, "id");
    int64 Id = 0;
    if (!V || !TruncateInto(*V, 0, CommandIdLimit - 1, true, Id) || Id <= LastId)
        return false;
    OutId = Id;
    return true;
}

// A missing or non-numeric field yields Default, without a range check, and still returns true.
// False means a number was given but was out of range, not finite, or fractional under bIntegral.
bool ReadCommandInt(const FJsonObject& Command, FStringView Key, int64 Min, int64 Max, bool bIntegral, int64 Default,
                    int64& Out)
{
    const FJsonValue* V = NumberField(Command, Key);
    if (!V)
    {
        Out = Default;
        return true;
    }
    return TruncateInto(*V, Min, Max, bIntegral, Out);
}

// The int32 limits passed as Min and Max make the narrowing lossless. Out keeps its old value on
// failure.
bool ReadCommandInt32(const FJsonObject& Command, FStringView Key, bool bIntegral, int32& Out)
{
    int64 Wide = 0;
    if (!ReadCommandInt(Command, Key, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max(), bIntegral, 0,
                        Wide))
        return false;
    Out = static_cast<int32>(Wide);
    return true;
}

// The number readers also return true for an absent field, so this tells a given number from a
// default.
bool HasCommandNumber(const FJsonObject& Command, FStringView Key) { return NumberField(Command, Key) != nullptr; }

bool ReadCommandNumber(const FJsonObject& Command, FStringView Key, double Default, double& Out)
{
    const FJsonValue* V = NumberField(Command, Key);
    if (!V)
    {
        Out = Default;
        return true;
    }
    double D = 0.0;
    if (!V->TryGetNumber(D) || !std::isfinite(D))
        return false;
    Out = D;
    return true;
}

bool ReadCommandBool(const FJsonObject& Command, FStringView Key, bool Default)
{
    const TSharedPtr<FJsonValue> V = Command.TryGetField(Key);
    bool B = Default;
    return V && V->TryGetBool(B) ? B : Default;
}

FName ReadCommandName(const FJsonObject& Command, FStringView Key, FName Default)
{
    const TSharedPtr<FJsonValue> V = Command.TryGetField(Key);
    return V && V->Type == EJson::String ? FName(V->GetStringRef()) : Default;
}

// Stricter than the number readers: only an absent field gives Default, while one of another type
// fails.
bool ReadCommandGuid(const FJsonObject& Command, FStringView Key, const FGuid& Default, FGuid& Out)
{
    const TSharedPtr<FJsonValue> V = Command.TryGetField(Key);
    if (!V)
    {
        Out = Default;
        return true;
    }
    return V->Type == EJson::String && FGuid::Parse(V->GetStringRef(), Out);
}

bool ReadCommandVector(const FJsonObject& Command, FStringView Key, FVector& Out)
{
    const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
    if (!Command.TryGetArrayField(Key, Items) || !Items || Items->size() != 3)
        return false;
    // Components are gathered here first, so a bad third item cannot leave Out half written.
    double C[3] = {};
    for (size_t I = 0; I < 3; ++I)
    {
        const TSharedPtr<FJsonValue>& Item = (*Items)[I];
        if (!Item || Item->Type != EJson::Number || !Item->TryGetNumber(C[I]) || !std::isfinite(C[I]))
            return false;
    }
    Out = FVector(C[0], C[1], C[2]);
    return true;
}

TArray<TSharedPtr<FJsonValue>> MakeJsonVectorArray(const FVector& V)
{
    return {MakeShared<FJsonValueNumber>(V.X), MakeShared<FJsonValueNumber>(V.Y), MakeShared<FJsonValueNumber>(V.Z)};
}

void SimulateKeyTap(APlayerController& PC, FName Key)
{
    PC.InputKey(Key, IE_Pressed, 1.f);
    // The release follows in the same call, so the key is not left held down.
    PC.InputKey(Key, IE_Released, 0.f);
}
