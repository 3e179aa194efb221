#pragma once
#include <functional>

#include "CoreString.h"

// Case-preserving name that compares and hashes ignoring case; "" and "None" are the none name.
class FName
{
public:
    FName() = default;
    FName(const char* In) : FName(In ? FStringView(In) : FStringView()) {}
    FName(FStringView In) : Text(Normalize(In)), CachedHash(HashIgnoreCase(Text)) {}
    FName(const FString& In) : FName(FStringView(In)) {}

    bool IsNone() const { return Text.empty(); }
    FString ToString() const { return Text.empty() ? FString("None") : Text; }
    // The stored text; empty for the none name.
    const FString& GetPlainText() const { return Text; }

    bool operator==(const FName& Other) const { return CachedHash == Other.CachedHash && EqualsIgnoreCase(Text, Other.Text); }
    bool operator!=(const FName& Other) const { return !(*this == Other); }
    bool operator<(const FName& Other) const { return CompareIgnoreCase(Text, Other.Text) < 0; }
    // Computed once: names are looked up far more often than they are made.
    uint64 Hash() const { return CachedHash; }

private:
    static FString Normalize(FStringView In) { return EqualsIgnoreCase(In, "None") ? FString() : FString(In); }
    FString Text;
    uint64 CachedHash = HashIgnoreCase(FStringView());
};

#define NAME_None FName()

template <>
struct std::hash<FName>
{
    size_t operator()(const FName& N) const noexcept { return static_cast<size_t>(N.Hash()); }
};
