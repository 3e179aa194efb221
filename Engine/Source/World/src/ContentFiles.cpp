/*
 * Loads a small JSON content file and reads checked values out of it, stopping with a fatal log
 * line at the first fault. A caller gets the root from LoadObject, checks its key set with
 * RequireKeys, then pulls out fields with the typed readers. Path and Where are passed along just
 * to build the message. The readers return plain values with no error result, so a caller has
 * nothing to test.
 */
#include "ContentFiles.h"

namespace ContentFiles
{
// The callers use their pointers and values straight after a failed check, so they depend on this
// fatal log call not returning.
void Fail(const FString& Path, const FString& Fault) { UE_LOG(LogTemp, Fatal, "Content file %s: %s", Path.c_str(), Fault.c_str()); }

// The result is the name as the directory listing spells it, which matters on a case-sensitive
// disk. No match gives an empty string.
FString FindFileIgnoringCase(const FString& Dir, const FString& FileName)
{
    TArray<FString> Files;
    IFileManager::Get().FindFiles(Files, Dir, FPaths::GetExtension(FileName, true));
    for (const FString& F : Files)
        if (EqualsIgnoreCase(F, FileName))
            return F;
    return FString();
}

TSharedPtr<FJsonObject> LoadObject(const FString& Path)
{
    // The size is tested before the read, so an oversized file is not pulled into memory. A
    // negative size means missing, and a file of exactly MaxContentBytes still passes.
    const int64 Size = IFileManager::Get().FileSize(Path);
    if (Size < 0)
        Fail(Path, "missing");
    if (Size > MaxContentBytes)
        Fail(Path, "larger than 1 MiB");
    FString Text;
    if (!FFileHelper::LoadFileToString(Text, Path))
        Fail(Path, "cannot be read");
    TSharedPtr<FJsonObject> Object;
    FJsonParseOutcome Outcome;
    if (!FJsonSerializer::Deserialize(Text, Object, &Outcome) || !Object)
        Fail(Path, Printf("malformed JSON at byte %zu: %s", Outcome.Offset, Outcome.Error.c_str()));
    // Deserialize can succeed on an object with a repeated key, so this needs its own test.
    if (Outcome.bRepeatedKey)
        Fail(Path, "a key appears twice in one object");
    return Object;
}

// Checks names, not value types. With Required {"a"} and Optional {"b"}, the object {"a", "c"}
// passes the first loop and fails in the second at "c".
void RequireKeys(const FJsonObject& Object, std::initializer_list<const char*> Required,
                 std::initializer_list<const char*> Optional, const FString& Path, const FString& Where)
{
    for (const char* Key : Required)
        if (!Object.HasField(Key))
            Fail(Path, Printf("%s: missing key \"%s\"", Where.c_str(), Key));
    for (const auto& Pair : Object.Values)
    {
        bool bKnown = false;
        for (const char* Key : Required)
            bKnown = bKnown || Pair.Key == Key;
        for (const char* Key : Optional)
            bKnown = bKnown || Pair.Key == Key;
        if (!bKnown)
            Fail(Path, Printf("%s: unknown key \"%s\"", Where.c_str(), Pair.Key.c_str()));
    }
}

namespace
{
// Shared by ReadNumber and ReadNumbers. A null V, as for an absent field, is reported as not a
// number.
double NumberOf(const TSharedPtr<FJsonValue>& V, const FString& Path, const FString& What)
{
    if (!V || V->Type != EJson::Number)
        Fail(Path, What + " is not a number");
    const double D = V->AsNumber();
    if (!std::isfinite(D))
        Fail(Path, What + " is not finite");
    return D;
}
} // namespace

double ReadNumber(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where)
{
    return NumberOf(Object.TryGetField(Key), Path, Printf("%s: \"%s\"", Where.c_str(), Key));
}

int64 ReadInteger(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where)
{
    const TSharedPtr<FJsonValue> V = Object.TryGetField(Key);
    int64 Out = 0;
    if (!V || V->Type != EJson::Number || !V->HasExactInteger() || !V->TryGetNumber(Out))
        Fail(Path, Printf("%s: \"%s\" is not an integer", Where.c_str(), Key));
    return Out;
}

FString ReadString(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where)
{
    const TSharedPtr<FJsonValue> V = Object.TryGetField(Key);
    if (!V || V->Type != EJson::String)
        Fail(Path, Printf("%s: \"%s\" is not a string", Where.c_str(), Key));
    return V->GetStringRef();
}

// The reference points into the parsed tree, so the tree must outlive its use.
const TArray<TSharedPtr<FJsonValue>>& ReadArray(const FJsonObject& Object, const char* Key, const FString& Path,
                                                const FString& Where)
{
    const TSharedPtr<FJsonValue> V = Object.TryGetField(Key);
    if (!V || V->Type != EJson::Array)
        Fail(Path, Printf("%s: \"%s\" is not an array", Where.c_str(), Key));
    return V->AsArray();
}

// Count is exact: with 3, arrays of 2 or 4 elements both fail, which lets ReadVector index 0 to 2
// unchecked.
TArray<double> ReadNumbers(const FJsonObject& Object, const char* Key, size_t Count, const FString& Path, const FString& Where)
{
    const TArray<TSharedPtr<FJsonValue>>& Items = ReadArray(Object, Key, Path, Where);
    if (Items.size() != Count)
        Fail(Path, Printf("%s: \"%s\" needs %zu numbers", Where.c_str(), Key, Count));
    TArray<double> Out;
    for (const auto& Item : Items)
        Out.push_back(NumberOf(Item, Path, Printf("%s: an element of \"%s\"", Where.c_str(), Key)));
    return Out;
}

FVector ReadVector(const FJsonObject& Object, const char* Key, const FString& Path, const FString& Where)
{
    const TArray<double> V = ReadNumbers(Object, Key, 3, Path, Where);
    return FVector(V[0], V[1], V[2]);
}

const FJsonObject& AsObject(const TSharedPtr<FJsonValue>& Value, const FString& Path, const FString& Where)
{
    if (!Value || Value->Type != EJson::Object || !Value->AsObject())
        Fail(Path, Where + " is not an object");
    return *Value->AsObject();
}
} // namespace ContentFiles
