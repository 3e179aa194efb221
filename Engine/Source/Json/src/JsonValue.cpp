/*
 * Reads JSON values as C++ types and compares them. The TryGet functions return false on a
 * mismatch and leave the output alone, while the As functions log a warning and hand back a
 * default. TryGetNumber goes through ReadNumber, which yields a double and, where there is one, an
 * exact int64; for integer types ReadInteger then checks the range. The exact integer matters
 * because a double cannot hold every 64-bit value.
 */
#include "JsonValue.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "JsonObject.h"
#include "JsonWriter.h"

// A value outside the enumeration falls out of the switch and is named "None".
const char* LexToString(EJson Type)
{
    switch (Type)
    {
    case EJson::None: return "None";
    case EJson::Null: return "Null";
    case EJson::String: return "String";
    case EJson::Number: return "Number";
    case EJson::Boolean: return "Boolean";
    case EJson::Array: return "Array";
    case EJson::Object: return "Object";
    }
    return "None";
}

FJsonValueNumber::FJsonValueNumber(uint64 In)
{
    Type = EJson::Number;
    NumberValue = static_cast<double>(In);
    // Above INT64_MAX only the double is stored, which may be rounded: 2^63 + 1 becomes 2^63.
    if (In <= static_cast<uint64>(INT64_MAX))
    {
        IntegerValue = static_cast<int64>(In);
        bExactInteger = true;
    }
}

namespace
{
// AsArray returns a reference, so its fallback has to outlive the call.
const TArray<TSharedPtr<FJsonValue>> EmptyArray;

void WarnMismatch(EJson Actual, const char* Wanted)
{
    UE_LOG(LogJson, Warning, "Json Value of type '%s' used as a '%s'.", LexToString(Actual), Wanted);
}

// A number reading with its exact integer when there is one.
bool ReadNumber(const FJsonValue& V, EJson Type, double& Out, int64& OutInteger, bool& bOutExact)
{
    // Strings and booleans convert too: "12" reads as 12 and true as 1. A string must be a number
    // from its first byte to its last, so " 12" fails.
    switch (Type)
    {
    case EJson::Number:
        Out = V.AsNumber();
        bOutExact = V.HasExactInteger();
        OutInteger = V.GetExactInteger();
        return true;
    case EJson::String:
        return JsonText::ParseNumber(V.GetStringRef(), Out, OutInteger, bOutExact);
    case EJson::Boolean:
    {
        bool B = false;
        V.TryGetBool(B);
        Out = B ? 1.0 : 0.0;
        OutInteger = B ? 1 : 0;
        bOutExact = true;
        return true;
    }
    default: return false;
    }
}

// A whole value inside [Min, Max]; the exact integer wins over the double when present.
template <typename TInt>
bool ReadInteger(const FJsonValue& V, EJson Type, TInt& Out)
{
    double D = 0.0;
    int64 I = 0;
    bool bExact = false;
    if (!ReadNumber(V, Type, D, I, bExact))
        return false;
    if (bExact)
    {
        if constexpr (std::is_signed_v<TInt>)
        {
            if (I < static_cast<int64>(std::numeric_limits<TInt>::min()) || I > static_cast<int64>(std::numeric_limits<TInt>::max()))
                return false;
        }
        else
        {
            // The sign is tested before the cast, which would turn -1 into the largest uint64.
            if (I < 0 || static_cast<uint64>(I) > static_cast<uint64>(std::numeric_limits<TInt>::max()))
                return false;
        }
        Out = static_cast<TInt>(I);
        return true;
    }
    // A number without an exact integer can still be whole: 1e3 is accepted as 1000, 2.5 is
    // refused.
    if (!std::isfinite(D) || std::floor(D) != D)
        return false;
    // Bounds as doubles: the minimum is exact; the maximum's successor (2^bits) is exact.
    const double Lo = static_cast<double>(std::numeric_limits<TInt>::min());
    // INT64_MAX rounds up to 2^63 as a double, so comparing with it by > would let 2^63 through to
    // a cast that cannot hold it. For int32 the bound is 2^31.
    const double HiExclusive = std::ldexp(1.0, std::numeric_limits<TInt>::digits);
    if (D < Lo || D >= HiExclusive)
        return false;
    Out = static_cast<TInt>(D);
    return true;
}
} // namespace

// Nothing is converted to a boolean, although a boolean can be read as a number or a string.
bool FJsonValue::TryGetBool(bool& Out) const
{
    if (Type != EJson::Boolean)
        return false;
    Out = BoolValue;
    return true;
}

bool FJsonValue::TryGetArray(const TArray<TSharedPtr<FJsonValue>>*& Out) const
{
    if (Type != EJson::Array)
        return false;
    Out = &ArrayValue;
    return true;
}

bool FJsonValue::TryGetObject(const TSharedPtr<FJsonObject>*& Out) const
{
    if (Type != EJson::Object || !ObjectValue)
        return false;
    // Out points at the member itself, so it must not be used after this value is gone.
    Out = &ObjectValue;
    return true;
}

bool FJsonValue::TryGetNumber(double& Out) const
{
    double D = 0.0;
    int64 I = 0;
    bool bExact = false;
    if (!ReadNumber(*this, Type, D, I, bExact))
        return false;
    Out = D;
    return true;
}

bool FJsonValue::TryGetNumber(int64& Out) const
{
    return ReadInteger(*this, Type, Out);
}
bool FJsonValue::TryGetNumber(int32& Out) const
{
    return ReadInteger(*this, Type, Out);
}
bool FJsonValue::TryGetNumber(uint64& Out) const
{
    return ReadInteger(*this, Type, Out);
}
bool FJsonValue::TryGetNumber(uint32& Out) const
{
    return ReadInteger(*this, Type, Out);
}

bool FJsonValue::TryGetString(FString& Out) const
{
    switch (Type)
    {
    case EJson::String: Out = StringValue; return true;
    case EJson::Boolean: Out = BoolValue ? "true" : "false"; return true;
    case EJson::Number:
    {
        // Built aside, so a number with no JSON text, such as NaN or infinity, leaves Out as it
        // was.
        FString Text;
        if (bExactInteger)
            JsonText::AppendInt(Text, IntegerValue);
        else if (!JsonText::AppendDouble(Text, NumberValue))
            return false;
        Out = std::move(Text);
        return true;
    }
    default: return false;
    }
}

double FJsonValue::AsNumber() const
{
    // This early return also prevents endless recursion: TryGetNumber calls ReadNumber, which
    // calls AsNumber for this type.
    if (Type == EJson::Number)
        return NumberValue;
    double D = 0.0;
    // A string holding a number converts without a warning. After a failed read D is still 0.0,
    // which becomes the result.
    if (!TryGetNumber(D))
        WarnMismatch(Type, "Number");
    return D;
}

FString FJsonValue::AsString() const
{
    FString S;
    if (!TryGetString(S))
        WarnMismatch(Type, "String");
    return S;
}

bool FJsonValue::AsBool() const
{
    // The string "true" is a mismatch as well: it warns and gives false.
    if (Type != EJson::Boolean)
        WarnMismatch(Type, "Boolean");
    return Type == EJson::Boolean && BoolValue;
}

const TArray<TSharedPtr<FJsonValue>>& FJsonValue::AsArray() const
{
    if (Type != EJson::Array)
    {
        WarnMismatch(Type, "Array");
        return EmptyArray;
    }
    return ArrayValue;
}

TSharedPtr<FJsonObject> FJsonValue::AsObject() const
{
    // The fallback is a new empty object, so the caller need not test for null, but anything added
    // to it does not reach this value.
    if (Type != EJson::Object || !ObjectValue)
    {
        WarnMismatch(Type, "Object");
        return MakeShared<FJsonObject>();
    }
    return ObjectValue;
}

bool FJsonValue::CompareEqual(const FJsonValue& A, const FJsonValue& B)
{
    if (A.Type != B.Type)
        return false;
    switch (A.Type)
    {
    case EJson::None:
    case EJson::Null: return true;
    case EJson::String: return A.StringValue == B.StringValue;
    case EJson::Number:
        // 9007199254740993 and 9007199254740992 are the same double, so two exact integers are
        // compared as integers. If either lacks one the doubles decide, which makes 1 equal to
        // 1.0.
        if (A.bExactInteger && B.bExactInteger)
            return A.IntegerValue == B.IntegerValue;
        return A.NumberValue == B.NumberValue;
    case EJson::Boolean: return A.BoolValue == B.BoolValue;
    case EJson::Array:
        if (A.ArrayValue.size() != B.ArrayValue.size())
            return false;
        for (size_t I = 0; I < A.ArrayValue.size(); ++I)
        {
            const auto& L = A.ArrayValue[I];
            const auto& R = B.ArrayValue[I];
            // If either pointer is null, the items match only when both are.
            if (!L || !R ? L != R : !CompareEqual(*L, *R))
                return false;
        }
        return true;
    case EJson::Object:
    {
        if (!A.ObjectValue || !B.ObjectValue)
            return A.ObjectValue == B.ObjectValue;
        // With equal counts, finding each of A's names in B is enough to show that B has no
        // others. The order of members does not matter.
        if (A.ObjectValue->Num() != B.ObjectValue->Num())
            return false;
        for (const auto& Pair : A.ObjectValue->Values)
        {
            const TSharedPtr<FJsonValue> Other = B.ObjectValue->TryGetField(Pair.Key);
            if (!Other || !Pair.Value || !CompareEqual(*Pair.Value, *Other))
                return false;
        }
        return true;
    }
    }
    return false;
}
