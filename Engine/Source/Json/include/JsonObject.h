#pragma once
// A JSON object: members in insertion order, looked up without regard to letter case; setting an
// existing name (any case) replaces the value in its place.
#include "JsonValue.h"

class FJsonObject
{
public:
    TMap<FString, TSharedPtr<FJsonValue>> Values;

    TSharedPtr<FJsonValue> TryGetField(FStringView Name) const;
    bool HasField(FStringView Name) const;
    bool HasTypedField(EJson Type, FStringView Name) const;
    void SetField(const FString& Name, TSharedPtr<FJsonValue> Value);
    void RemoveField(const FString& Name);
    int32 Num() const { return Values.Num(); }

    // Lenient readers (see FJsonValue): numbers from numbers, numeric strings or booleans;
    // strings from strings, numbers or booleans.
    bool TryGetNumberField(FStringView Name, double& Out) const;
    bool TryGetNumberField(FStringView Name, int32& Out) const;
    bool TryGetNumberField(FStringView Name, int64& Out) const;
    bool TryGetNumberField(FStringView Name, uint32& Out) const;
    bool TryGetNumberField(FStringView Name, uint64& Out) const;
    bool TryGetStringField(FStringView Name, FString& Out) const;
    // Strict readers: the value's own type only.
    bool TryGetBoolField(FStringView Name, bool& Out) const;
    bool TryGetArrayField(FStringView Name, const TArray<TSharedPtr<FJsonValue>>*& Out) const;
    bool TryGetObjectField(FStringView Name, const TSharedPtr<FJsonObject>*& Out) const;

    // The value or the empty one; a missing or mistyped field costs one LogJson warning.
    double GetNumberField(FStringView Name) const;
    int32 GetIntegerField(FStringView Name) const;
    FString GetStringField(FStringView Name) const;
    bool GetBoolField(FStringView Name) const;
    const TArray<TSharedPtr<FJsonValue>>& GetArrayField(FStringView Name) const;
    TSharedPtr<FJsonObject> GetObjectField(FStringView Name) const;

    void SetNumberField(const FString& Name, double Value);
    void SetIntegerField(const FString& Name, int64 Value);
    void SetStringField(const FString& Name, const FString& Value);
    void SetBoolField(const FString& Name, bool Value);
    void SetArrayField(const FString& Name, TArray<TSharedPtr<FJsonValue>> Value);
    void SetObjectField(const FString& Name, TSharedPtr<FJsonObject> Value);
};
