// The JSON parser on outside text: both writers must print what it read so that it reads back
// equal, the lenient readers must never fault on any value, and a world record the strict
// conversion accepts must write out and convert back equal.
#include <cstdint>
#include <cstdlib>

#include "JsonObjectConverter.h"
#include "JsonSerializer.h"
#include "JsonValue.h"
#include "Records/KRVPrototype.h"

namespace
{
void Check(bool bOk)
{
    if (!bOk)
        std::abort();
}

void ReadLeniently(const FJsonValue& V, int32 Depth)
{
    double D = 0;
    int64 I64 = 0;
    int32 I32 = 0;
    uint64 U64 = 0;
    uint32 U32 = 0;
    FString S;
    bool B = false;
    (void)V.TryGetNumber(D);
    (void)V.TryGetNumber(I64);
    (void)V.TryGetNumber(I32);
    (void)V.TryGetNumber(U64);
    (void)V.TryGetNumber(U32);
    (void)V.TryGetString(S);
    (void)V.TryGetBool(B);
    if (Depth > 8)
        return;
    const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
    if (V.TryGetArray(Array))
        for (const auto& E : *Array)
            ReadLeniently(*E, Depth + 1);
    const TSharedPtr<FJsonObject>* Object = nullptr;
    if (V.TryGetObject(Object))
        for (const auto& [Key, Field] : (*Object)->Values)
        {
            (void)(*Object)->TryGetNumberField(Key, I64);
            (void)(*Object)->TryGetStringField(Key, S);
            ReadLeniently(*Field, Depth + 1);
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const FStringView Text(reinterpret_cast<const char*>(Data), Size);
    TSharedPtr<FJsonValue> Value;
    if (!FJsonSerializer::Deserialize(Text, Value))
        return 0;
    ReadLeniently(*Value, 0);
    for (EJsonPrint Print : {EJsonPrint::Condensed, EJsonPrint::Pretty})
    {
        FString Written;
        // What the parser accepts is finite, valid UTF-8 and within the depth: it always prints.
        Check(FJsonSerializer::Serialize(Value, Written, Print));
        TSharedPtr<FJsonValue> Again;
        Check(FJsonSerializer::Deserialize(Written, Again));
        Check(FJsonValue::CompareEqual(*Value, *Again));
    }
    const TSharedPtr<FJsonObject>* Object = nullptr;
    if (!Value->TryGetObject(Object))
        return 0;
    FKRVWorldRecord Lenient;
    (void)FJsonObjectConverter::JsonObjectToUStruct(*Object, &Lenient, false);
    FKRVWorldRecord Record;
    if (!FJsonObjectConverter::JsonObjectToUStruct(*Object, &Record, true))
        return 0;
    FString Written;
    Check(FJsonObjectConverter::UStructToJsonObjectString(Record, Written));
    FKRVWorldRecord Again;
    Check(FJsonObjectConverter::JsonObjectStringToUStruct(Written, &Again, true));
    Check(Again == Record);
    return 0;
}
