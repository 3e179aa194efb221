#pragma once
// Parsing and printing of JSON text. The parser is exact RFC 8259 and safe on outside input:
// bounded depth without recursion, strict UTF-8, only whitespace after the root; it never throws.
#include "JsonObject.h"

enum class EJsonPrint : uint8
{
    Condensed,
    // One member or element per line, a tab per level, "key": value, CRLF, no final newline.
    Pretty,
};

struct FJsonParseOutcome
{
    FString Error;
    // Byte offset of the fault.
    size_t Offset = 0;
    // Some object held the same member name twice (any case); the later value won.
    bool bRepeatedKey = false;
};

class FJsonSerializer
{
public:
    static constexpr int32 MaxDepth = 512;

    static bool Deserialize(FStringView Text, TSharedPtr<FJsonValue>& OutValue, FJsonParseOutcome* OutOutcome = nullptr);
    // The root must be an object.
    static bool Deserialize(FStringView Text, TSharedPtr<FJsonObject>& OutObject, FJsonParseOutcome* OutOutcome = nullptr);

    // False (and Out untouched) for a non-finite number, invalid UTF-8 or nesting past MaxDepth.
    static bool Serialize(const TSharedPtr<FJsonObject>& Object, FString& Out, EJsonPrint Print = EJsonPrint::Condensed);
    static bool Serialize(const TSharedPtr<FJsonValue>& Value, FString& Out, EJsonPrint Print = EJsonPrint::Condensed);
};
