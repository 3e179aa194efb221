#pragma once
// JSON values as the engine's DOM had them: a visible type, lenient readers for numbers and
// strings, and exact 64-bit integers kept beside the double for integer literals.
#include "CoreMinimal.h"

class FJsonObject;
class FJsonValue;

enum class EJson : uint8
{
    None,
    Null,
    String,
    Number,
    Boolean,
    Array,
    Object,
};

const char* LexToString(EJson Type);

class FJsonValue
{
public:
    EJson Type = EJson::None;

    FJsonValue() = default;
    virtual ~FJsonValue() = default;

    // Strict: only the value's own type.
    bool TryGetBool(bool& Out) const;
    bool TryGetArray(const TArray<TSharedPtr<FJsonValue>>*& Out) const;
    bool TryGetObject(const TSharedPtr<FJsonObject>*& Out) const;

    // Lenient: a number, a string whose whole text is a JSON number, or a boolean as 1/0.
    bool TryGetNumber(double& Out) const;
    // Lenient as above, and only when the value is whole and inside the type's range.
    bool TryGetNumber(int64& Out) const;
    bool TryGetNumber(int32& Out) const;
    bool TryGetNumber(uint64& Out) const;
    bool TryGetNumber(uint32& Out) const;
    // A string, or a number or boolean as its text.
    bool TryGetString(FString& Out) const;

    // The value or an empty one, with one LogJson warning on a type mismatch.
    double AsNumber() const;
    FString AsString() const;
    bool AsBool() const;
    const TArray<TSharedPtr<FJsonValue>>& AsArray() const;
    TSharedPtr<FJsonObject> AsObject() const;
    bool IsNull() const { return Type == EJson::Null || Type == EJson::None; }

    // A number value built from or parsed as an integer keeps it exactly.
    bool HasExactInteger() const { return Type == EJson::Number && bExactInteger; }
    int64 GetExactInteger() const { return IntegerValue; }
    const FString& GetStringRef() const { return StringValue; }

    static bool CompareEqual(const FJsonValue& A, const FJsonValue& B);

protected:
    friend class FJsonValueNumber;
    friend class FJsonParser;

    FString StringValue;
    double NumberValue = 0.0;
    int64 IntegerValue = 0;
    bool bExactInteger = false;
    bool BoolValue = false;
    TArray<TSharedPtr<FJsonValue>> ArrayValue;
    TSharedPtr<FJsonObject> ObjectValue;
};

class FJsonValueNull : public FJsonValue
{
public:
    FJsonValueNull() { Type = EJson::Null; }
};

class FJsonValueString : public FJsonValue
{
public:
    explicit FJsonValueString(FString In)
    {
        Type = EJson::String;
        StringValue = std::move(In);
    }
};

class FJsonValueNumber : public FJsonValue
{
public:
    explicit FJsonValueNumber(double In)
    {
        Type = EJson::Number;
        NumberValue = In;
    }
    // Integers are kept exactly and written as integers.
    explicit FJsonValueNumber(int64 In)
    {
        Type = EJson::Number;
        NumberValue = static_cast<double>(In);
        IntegerValue = In;
        bExactInteger = true;
    }
    explicit FJsonValueNumber(int32 In) : FJsonValueNumber(static_cast<int64>(In)) {}
    explicit FJsonValueNumber(uint32 In) : FJsonValueNumber(static_cast<int64>(In)) {}
    explicit FJsonValueNumber(uint64 In);
    explicit FJsonValueNumber(float In) : FJsonValueNumber(static_cast<double>(In)) {}
};

class FJsonValueBoolean : public FJsonValue
{
public:
    explicit FJsonValueBoolean(bool In)
    {
        Type = EJson::Boolean;
        BoolValue = In;
    }
};

class FJsonValueArray : public FJsonValue
{
public:
    explicit FJsonValueArray(TArray<TSharedPtr<FJsonValue>> In)
    {
        Type = EJson::Array;
        ArrayValue = std::move(In);
    }
};

class FJsonValueObject : public FJsonValue
{
public:
    explicit FJsonValueObject(TSharedPtr<FJsonObject> In)
    {
        Type = EJson::Object;
        ObjectValue = std::move(In);
    }
};
