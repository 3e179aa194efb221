#pragma once
// A JSON object: members in insertion order, looked up without regard to letter case; setting an
// existing name (any case) replaces the value in its place.
#include <unordered_map>

#include "JsonValue.h"

// The members of one object: insertion order in one array, found without regard to letter case.
// Small objects are scanned; a hash index appears once an object grows past a few members, so a
// record with many small objects costs no index per object.
class FJsonMemberMap
{
public:
    using ElementType = TPair<FString, TSharedPtr<FJsonValue>>;

    FJsonMemberMap() = default;
    FJsonMemberMap(const FJsonMemberMap& Other) : Pairs(Other.Pairs) { RebuildIndex(); }
    FJsonMemberMap& operator=(const FJsonMemberMap& Other)
    {
        Pairs = Other.Pairs;
        RebuildIndex();
        return *this;
    }
    FJsonMemberMap(FJsonMemberMap&&) = default;
    FJsonMemberMap& operator=(FJsonMemberMap&&) = default;

    TSharedPtr<FJsonValue>* Find(FStringView Key);
    const TSharedPtr<FJsonValue>* Find(FStringView Key) const;
    // Tries the member at Slot first: readers that walk a declaration in order hit it at once.
    const TSharedPtr<FJsonValue>* FindNear(FStringView Key, size_t Slot) const;
    bool Contains(FStringView Key) const { return Find(Key) != nullptr; }
    // Re-adding a name (any case) replaces the value in its place; the first name text is kept.
    TSharedPtr<FJsonValue>& Add(FStringView Key, TSharedPtr<FJsonValue> Value);
    int32 Remove(FStringView Key);
    int32 Num() const { return static_cast<int32>(Pairs.size()); }
    bool IsEmpty() const { return Pairs.empty(); }
    void Empty()
    {
        Pairs.clear();
        Index.clear();
    }
    TArray<FString> GetKeys() const;

    auto begin() { return Pairs.begin(); }
    auto end() { return Pairs.end(); }
    auto begin() const { return Pairs.begin(); }
    auto end() const { return Pairs.end(); }

private:
    static constexpr size_t IndexFrom = 48;
    TArray<ElementType> Pairs;
    // Case-folded hash to slot; empty while the object is small.
    std::unordered_multimap<uint64, uint32> Index;

    int64 FindSlot(FStringView Key) const;
    void RebuildIndex();
};

class FJsonObject
{
public:
    FJsonMemberMap Values;

    TSharedPtr<FJsonValue> TryGetField(FStringView Name) const;
    // The field without a reference-count change, trying member Slot first; null when missing.
    const FJsonValue* FindFieldNear(FStringView Name, size_t Slot) const;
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
