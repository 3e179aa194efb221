/*
 * Stores an object's members in one array and finds them by name without regard to case, by a scan
 * or through a hash index of array slots. Every change to the array must keep that index in step,
 * which Add and Remove do. FJsonObject sits on top: its TryGet readers report failure quietly by
 * returning false, while its Get readers log a warning and return an empty value. The Set
 * functions wrap their argument in a value and all go through Add, so they replace a field of the
 * same name.
 */
#include "JsonObject.h"

namespace
{
// Gives GetArrayField something that outlives the call to refer to when there is no array to
// return.
const TArray<TSharedPtr<FJsonValue>> EmptyArray;

// The field, or null with one warning naming it as missing or of the wrong type.
const FJsonValue* FieldForGet(const FJsonObject& Object, FStringView Name, EJson Wanted, bool bLenient)
{
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Name);
    // The log's %s needs terminated text, which a view does not promise, so the name is copied.
    const FString NameText(Name);
    if (!Value)
    {
        UE_LOG(LogJson, Warning, "Field %s was not found.", NameText.c_str());
        return nullptr;
    }
    // With bLenient a different type passes without a warning, because the caller still tries to
    // convert it and warns only if that fails.
    if (Value->Type != Wanted && !bLenient)
    {
        UE_LOG(LogJson, Warning, "Field %s is of type '%s', not '%s'.", NameText.c_str(), LexToString(Value->Type), LexToString(Wanted));
        return nullptr;
    }
    // The raw pointer stays valid after the local share is gone because the object holds its own;
    // it must not be used once the field is replaced or removed.
    return Value.get();
}

// For the lenient getters, when the field exists but its value does not convert, such as the
// string "abc" read as a number.
void WarnLenient(FStringView Name, EJson Actual, EJson Wanted)
{
    const FString NameText(Name);
    UE_LOG(LogJson, Warning, "Field %s is of type '%s', not '%s'.", NameText.c_str(), LexToString(Actual), LexToString(Wanted));
}

template <typename T>
bool TryNumber(const FJsonObject& Object, FStringView Name, T& Out)
{
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Name);
    return Value && Value->TryGetNumber(Out);
}
} // namespace

// Returns the position in Pairs, or -1 when the name is absent. An empty Index means the object is
// small and is scanned, so an index must cover all the pairs or none: a partial one would hide
// members.
int64 FJsonMemberMap::FindSlot(FStringView Key) const
{
    if (Index.empty())
    {
        for (size_t I = 0; I < Pairs.size(); ++I)
            if (EqualsIgnoreCase(Pairs[I].Key, Key))
                return static_cast<int64>(I);
        return -1;
    }
    // Different names can share a hash, so each candidate's name is still compared. This works
    // only while names that are equal without regard to case also hash alike.
    const auto Range = Index.equal_range(HashIgnoreCase(Key));
    for (auto It = Range.first; It != Range.second; ++It)
        if (EqualsIgnoreCase(Pairs[It->second].Key, Key))
            return It->second;
    return -1;
}

// Below IndexFrom pairs the index is left empty, which is the sign for FindSlot to scan. Otherwise
// each pair is entered again with its current slot.
void FJsonMemberMap::RebuildIndex()
{
    Index.clear();
    if (Pairs.size() < IndexFrom)
        return;
    Index.reserve(Pairs.size() * 2);
    for (size_t I = 0; I < Pairs.size(); ++I)
        Index.emplace(HashIgnoreCase(Pairs[I].Key), static_cast<uint32>(I));
}

TSharedPtr<FJsonValue>* FJsonMemberMap::Find(FStringView Key)
{
    const int64 Slot = FindSlot(Key);
    return Slot < 0 ? nullptr : &Pairs[static_cast<size_t>(Slot)].Value;
}

const TSharedPtr<FJsonValue>* FJsonMemberMap::Find(FStringView Key) const
{
    const int64 Slot = FindSlot(Key);
    return Slot < 0 ? nullptr : &Pairs[static_cast<size_t>(Slot)].Value;
}

// A wrong or out-of-range Slot costs at most one extra comparison before the normal search, so the
// hint affects speed and not the result.
const TSharedPtr<FJsonValue>* FJsonMemberMap::FindNear(FStringView Key, size_t Slot) const
{
    if (Slot < Pairs.size() && EqualsIgnoreCase(Pairs[Slot].Key, Key))
        return &Pairs[Slot].Value;
    return Find(Key);
}

TSharedPtr<FJsonValue>& FJsonMemberMap::Add(FStringView Key, TSharedPtr<FJsonValue> Value)
{
    const int64 Slot = FindSlot(Key);
    if (Slot >= 0)
    {
        // Only the value changes; name and slot stay, so the index needs no update. Adding "Name"
        // and then "NAME" leaves one member called "Name" with the second value.
        TSharedPtr<FJsonValue>& Existing = Pairs[static_cast<size_t>(Slot)].Value;
        Existing = std::move(Value);
        return Existing;
    }
    // Most objects of a parsed document hold a few members: growing one by one reallocates three times.
    if (Pairs.empty())
        Pairs.reserve(4);
    Pairs.push_back(ElementType{FString(Key), std::move(Value)});
    // The 48th pair triggers the build, which already includes that pair, so it must not be
    // entered a second time. Later pairs are entered singly: the 49th gets slot 48. Below 48 pairs
    // nothing is indexed.
    if (Pairs.size() == IndexFrom)
        RebuildIndex();
    else if (!Index.empty())
        Index.emplace(HashIgnoreCase(Key), static_cast<uint32>(Pairs.size() - 1));
    // The reference lasts only until Pairs next reallocates or an erase shifts its elements, so it
    // should not be kept across another Add or Remove.
    return Pairs.back().Value;
}

int32 FJsonMemberMap::Remove(FStringView Key)
{
    const int64 Slot = FindSlot(Key);
    if (Slot < 0)
        return 0;
    // Erasing keeps the insertion order but moves every later pair down one slot, which makes the
    // indexed slots stale; hence the rebuild. Going from 48 pairs to 47 drops the index and
    // returns to scanning.
    Pairs.erase(Pairs.begin() + Slot);
    RebuildIndex();
    return 1;
}

TArray<FString> FJsonMemberMap::GetKeys() const
{
    TArray<FString> Keys;
    Keys.reserve(Pairs.size());
    for (const ElementType& E : Pairs)
        Keys.push_back(E.Key);
    return Keys;
}

// The caller gets its own share of the value, which stays alive even if the field is later
// removed. A member holding a null pointer looks the same as a missing one.
TSharedPtr<FJsonValue> FJsonObject::TryGetField(FStringView Name) const
{
    const TSharedPtr<FJsonValue>* Found = Values.Find(Name);
    return Found ? *Found : TSharedPtr<FJsonValue>();
}

const FJsonValue* FJsonObject::FindFieldNear(FStringView Name, size_t Slot) const
{
    const TSharedPtr<FJsonValue>* Found = Values.FindNear(Name, Slot);
    return Found ? Found->get() : nullptr;
}

// Tests for the name alone, so a member that holds JSON null also counts as present.
bool FJsonObject::HasField(FStringView Name) const
{
    return Values.Contains(Name);
}

bool FJsonObject::HasTypedField(EJson Type, FStringView Name) const
{
    const TSharedPtr<FJsonValue> Value = TryGetField(Name);
    return Value && Value->Type == Type;
}

void FJsonObject::SetField(const FString& Name, TSharedPtr<FJsonValue> Value)
{
    Values.Add(Name, std::move(Value));
}

void FJsonObject::RemoveField(const FString& Name)
{
    Values.Remove(Name);
}

bool FJsonObject::TryGetNumberField(FStringView Name, double& Out) const
{
    return TryNumber(*this, Name, Out);
}
bool FJsonObject::TryGetNumberField(FStringView Name, int32& Out) const
{
    return TryNumber(*this, Name, Out);
}
bool FJsonObject::TryGetNumberField(FStringView Name, int64& Out) const
{
    return TryNumber(*this, Name, Out);
}
bool FJsonObject::TryGetNumberField(FStringView Name, uint32& Out) const
{
    return TryNumber(*this, Name, Out);
}
bool FJsonObject::TryGetNumberField(FStringView Name, uint64& Out) const
{
    return TryNumber(*this, Name, Out);
}

bool FJsonObject::TryGetStringField(FStringView Name, FString& Out) const
{
    const TSharedPtr<FJsonValue> Value = TryGetField(Name);
    return Value && Value->TryGetString(Out);
}

bool FJsonObject::TryGetBoolField(FStringView Name, bool& Out) const
{
    const TSharedPtr<FJsonValue> Value = TryGetField(Name);
    return Value && Value->TryGetBool(Out);
}

bool FJsonObject::TryGetArrayField(FStringView Name, const TArray<TSharedPtr<FJsonValue>>*& Out) const
{
    // Out receives a pointer and not a copy. The local share ends on return, so the array has to
    // be kept alive by this object or another owner for as long as Out is used.
    const TSharedPtr<FJsonValue> Value = TryGetField(Name);
    return Value && Value->TryGetArray(Out);
}

bool FJsonObject::TryGetObjectField(FStringView Name, const TSharedPtr<FJsonObject>*& Out) const
{
    const TSharedPtr<FJsonValue> Value = TryGetField(Name);
    return Value && Value->TryGetObject(Out);
}

double FJsonObject::GetNumberField(FStringView Name) const
{
    const FJsonValue* Value = FieldForGet(*this, Name, EJson::Number, true);
    double Out = 0.0;
    if (Value && !Value->TryGetNumber(Out))
        WarnLenient(Name, Value->Type, EJson::Number);
    return Out;
}

int32 FJsonObject::GetIntegerField(FStringView Name) const
{
    // The value passes through double and loses its fraction: 2.9 gives 2 and -2.9 gives -2, where
    // TryGetNumberField with an int32 takes only whole numbers.
    const double D = GetNumberField(Name);
    // Saturating, and 0 for what is not a number.
    if (!(D == D))
        return 0;
    // Both limits are tested before the cast, because casting a double outside int32's range is
    // undefined. 3e9 therefore gives 2147483647.
    if (D <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (D >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32>(D);
}

FString FJsonObject::GetStringField(FStringView Name) const
{
    const FJsonValue* Value = FieldForGet(*this, Name, EJson::String, true);
    FString Out;
    if (Value && !Value->TryGetString(Out))
        WarnLenient(Name, Value->Type, EJson::String);
    return Out;
}

bool FJsonObject::GetBoolField(FStringView Name) const
{
    const FJsonValue* Value = FieldForGet(*this, Name, EJson::Boolean, false);
    bool Out = false;
    if (Value)
        Value->TryGetBool(Out);
    return Out;
}

// The result refers to the field's own array or to the shared empty one, so take a copy if the
// field may change while it is in use.
const TArray<TSharedPtr<FJsonValue>>& FJsonObject::GetArrayField(FStringView Name) const
{
    const FJsonValue* Value = FieldForGet(*this, Name, EJson::Array, false);
    const TArray<TSharedPtr<FJsonValue>>* Out = nullptr;
    if (Value && Value->TryGetArray(Out))
        return *Out;
    return EmptyArray;
}

TSharedPtr<FJsonObject> FJsonObject::GetObjectField(FStringView Name) const
{
    const FJsonValue* Value = FieldForGet(*this, Name, EJson::Object, false);
    const TSharedPtr<FJsonObject>* Out = nullptr;
    if (Value && Value->TryGetObject(Out))
        return *Out;
    // A new object for each failed call: changes made to it do not reach this object, whereas a
    // found object is shared and changes to it do.
    return MakeShared<FJsonObject>();
}

void FJsonObject::SetNumberField(const FString& Name, double Value)
{
    SetField(Name, MakeShared<FJsonValueNumber>(Value));
}
// The int64 argument selects the constructor that keeps integers exactly: 9007199254740993
// survives here, but through SetNumberField it would become 9007199254740992.
void FJsonObject::SetIntegerField(const FString& Name, int64 Value)
{
    SetField(Name, MakeShared<FJsonValueNumber>(Value));
}
void FJsonObject::SetStringField(const FString& Name, const FString& Value)
{
    SetField(Name, MakeShared<FJsonValueString>(Value));
}
void FJsonObject::SetBoolField(const FString& Name, bool Value)
{
    SetField(Name, MakeShared<FJsonValueBoolean>(Value));
}
void FJsonObject::SetArrayField(const FString& Name, TArray<TSharedPtr<FJsonValue>> Value)
{
    SetField(Name, MakeShared<FJsonValueArray>(std::move(Value)));
}
// The object is shared, not copied, so a caller that keeps its pointer can still change what is
// stored here.
void FJsonObject::SetObjectField(const FString& Name, TSharedPtr<FJsonObject> Value)
{
    SetField(Name, MakeShared<FJsonValueObject>(std::move(Value)));
}
