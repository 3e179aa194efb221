/*
 * Checks the conversion between described structs and JSON text. FSample, which nests FInner,
 * gathers the supported member kinds. One test pins how member names become JSON names, one writes
 * a filled sample and reads it back, and one swaps single fields of a valid object to compare
 * strict with lenient reading. The literal texts depend on the defaults and member order of both
 * structs, so a change there has to be carried into the expectations.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "JsonObjectConverter.h"

namespace ConverterFixture
{
struct FInner
{
    FVector Where = FVector(1, 2, 3);
    FRotator Facing;
    friend bool operator==(const FInner&, const FInner&) = default;
};
// The member list drives conversion, and its order is the order of the written JSON, so "where"
// comes before "facing".
BOOST_DESCRIBE_STRUCT(FInner, (), (Where, Facing))

struct FSample
{
    int32 Count = 7;
    uint8 Small = 0;
    int64 Big = 0;
    float Ratio = 0.5f;
    double Seconds = -1;
    bool bFlag = true;
    FString Label = "x";
    FName Kind;
    FGuid OwnerID;
    TArray<int32> Genes{1, 2};
    TMap<FString, double> Locks;
    TMap<FName, FInner> Places;
    FInner Inner;
    friend bool operator==(const FSample&, const FSample&) = default;
};
BOOST_DESCRIBE_STRUCT(FSample, (), (Count, Small, Big, Ratio, Seconds, bFlag, Label, Kind, OwnerID, Genes, Locks, Places, Inner))
} // namespace ConverterFixture

using namespace ConverterFixture;

TEST(JsonConverter, MemberNameRule)
{
    // The expectations fit lowering the first letter before turning each "ID" into "Id". OwnerID
    // becomes ownerID, then ownerId. IDCard becomes iDCard, where no "ID" is left to replace; the
    // opposite order would give idCard.
    const std::pair<const char*, const char*> Cases[] = {
        {"SchemaVersion", "schemaVersion"}, {"LastCommittedLsn", "lastCommittedLsn"}, {"WorldId", "worldId"},
        {"OwnerID", "ownerId"},             {"IDCard", "iDCard"},                    {"GUIDValue", "gUIdValue"},
        {"bFlag", "bFlag"},                 {"X", "x"},                              {"CellX", "cellX"},
        {"ID", "iD"},                       {"AIDS", "aIdS"},                        {"", ""},
    };
    for (const auto& [In, Out] : Cases)
        EXPECT_EQ(KRVReflection::JsonNameOfMember(In), Out) << In;
}

TEST(JsonConverter, WritesEveryKindInDeclarationOrder)
{
    FSample S;
    S.Kind = FName();
    // Each of the four words is written as eight upper-case hex digits, so 1 appears as 00000001.
    S.OwnerID = FGuid(0xDEADBEEF, 1, 2, 0xABCDEF01);
    // Added out of alphabetical order, so a writer that sorted its keys would fail the text
    // comparison.
    S.Locks.Add("zeta", 1.5);
    S.Locks.Add("alpha", 2);
    S.Places.Add(FName("Camp"), FInner{});
    // This is 2^53 + 1, which a double cannot hold; a detour through double would print
    // 9007199254740992.
    S.Big = 9007199254740993LL;
    FString Text;
    ASSERT_TRUE(FJsonObjectConverter::UStructToJsonObjectString(S, Text));
    EXPECT_EQ(Text, "{\"count\":7,\"small\":0,\"big\":9007199254740993,\"ratio\":0.5,\"seconds\":-1,\"bFlag\":true,"
                    "\"label\":\"x\",\"kind\":\"None\",\"ownerId\":\"DEADBEEF0000000100000002ABCDEF01\",\"genes\":[1,2],"
                    "\"locks\":{\"zeta\":1.5,\"alpha\":2},\"places\":{\"Camp\":{\"where\":{\"x\":1,\"y\":2,\"z\":3},"
                    "\"facing\":{\"pitch\":0,\"yaw\":0,\"roll\":0}}},\"inner\":{\"where\":{\"x\":1,\"y\":2,\"z\":3},"
                    "\"facing\":{\"pitch\":0,\"yaw\":0,\"roll\":0}}}");
    FSample Back;
    // Moves Count off its default of 7, so the comparison below passes only if the reader really
    // stores it.
    Back.Count = 0;
    ASSERT_TRUE(FJsonObjectConverter::JsonObjectStringToUStruct(Text, &Back, true));
    EXPECT_EQ(Back, S);
    // Checks key order in its own right, without relying on map equality to notice it.
    EXPECT_EQ(Back.Locks.GetKeys(), (TArray<FString>{"zeta", "alpha"}));

    // JSON has no form for NaN, so the whole write must fail and leave the output string as it
    // was.
    S.Seconds = std::numeric_limits<double>::quiet_NaN();
    FString Refused = "untouched";
    EXPECT_FALSE(FJsonObjectConverter::UStructToJsonObjectString(S, Refused));
    EXPECT_EQ(Refused, "untouched");
}

TEST(JsonConverter, StrictAndLenientReading)
{
    FString Full;
    ASSERT_TRUE(FJsonObjectConverter::UStructToJsonObjectString(FSample{}, Full));
    // Parses Full afresh for each call, so one case cannot leak into the next. SetField matches
    // names without regard to case, so "COUNT" replaces "count" instead of adding a second member.
    auto With = [&](const char* Field, const char* Json) {
        TSharedPtr<FJsonObject> O;
        EXPECT_TRUE(FJsonSerializer::Deserialize(Full, O));
        TSharedPtr<FJsonValue> V;
        EXPECT_TRUE(FJsonSerializer::Deserialize(Json, V)) << Json;
        O->SetField(Field, V);
        return O;
    };
    struct FCase
    {
        const char* Field;
        const char* Json;
        bool bConverts;
    };
    // Pairs sit on both sides of a limit: 255 fits uint8 and 256 does not, 2147483648 is one past
    // the int32 maximum, and 3.4028234663852886e38 is the largest float. The "places" case lacks
    // only "roll", which shows that strictness reaches structs inside map values.
    const FCase Cases[] = {
        {"count", "8", true},
        {"COUNT", "\"8\"", true},
        {"count", "true", true},
        {"count", "8.5", false},
        {"count", "2147483648", false},
        {"count", "-2147483648", true},
        {"count", "\"8 \"", false},
        {"count", "null", false},
        {"small", "255", true},
        {"small", "256", false},
        {"small", "-1", false},
        {"big", "9223372036854775807", true},
        {"big", "9223372036854775808", false},
        {"big", "1e300", false},
        {"ratio", "3.4028234663852886e38", true},
        {"ratio", "1e39", false},
        {"seconds", "1e300", true},
        {"bFlag", "1", false},
        {"bFlag", "\"true\"", false},
        {"label", "12", true},
        {"label", "{}", false},
        {"ownerId", "\"0123456789abcdef0123456789ABCDEF\"", true},
        {"ownerId", "12", false},
        {"ownerId", "\"0123\"", false},
        {"genes", "[1,\"2\",3]", true},
        {"genes", "[1,2.5]", false},
        {"genes", "{}", false},
        {"locks", "{\"a\":1,\"b\":\"x\"}", false},
        {"places", "{\"A\":{\"where\":{\"x\":1,\"y\":2,\"z\":3},\"facing\":{\"pitch\":0,\"yaw\":0}}}", false},
        {"inner", "[]", false},
    };
    for (const FCase& C : Cases)
    {
        FSample Strict;
        // Full carries "x" for this member, so "kept" survives only if a refused conversion wrote
        // nothing at all, including members listed before the bad one.
        Strict.Label = "kept";
        EXPECT_EQ(FJsonObjectConverter::JsonObjectToUStruct(With(C.Field, C.Json), &Strict, true), C.bConverts)
            << C.Field << " " << C.Json;
        if (!C.bConverts)
        {
            // A refused strict conversion leaves the target alone; a lenient one keeps the member.
            EXPECT_EQ(Strict.Label, "kept");
            FSample Lenient;
            // These three values differ from those in Full (genes [1,2], count 7, small 0). Each
            // is checked only when its own field is the refused one, since otherwise Full supplies
            // a usable value for it.
            Lenient.Genes = {9};
            Lenient.Count = 99;
            Lenient.Small = 5;
            EXPECT_TRUE(FJsonObjectConverter::JsonObjectToUStruct(With(C.Field, C.Json), &Lenient, false));
            if (EqualsIgnoreCase(C.Field, "count"))
            {
                EXPECT_EQ(Lenient.Count, 99);
            }
            if (EqualsIgnoreCase(C.Field, "genes"))
            {
                EXPECT_EQ(Lenient.Genes, TArray<int32>{9});
            }
            if (EqualsIgnoreCase(C.Field, "small"))
            {
                EXPECT_EQ(Lenient.Small, 5);
            }
        }
    }
    // A missing member fails strict reading and keeps its value otherwise.
    TSharedPtr<FJsonObject> O;
    ASSERT_TRUE(FJsonSerializer::Deserialize(Full, O));
    O->RemoveField("seconds");
    FSample Missing;
    // Differs from the default of -1, so a reader that reset the absent member would be noticed.
    Missing.Seconds = 42;
    EXPECT_FALSE(FJsonObjectConverter::JsonObjectToUStruct(O, &Missing, true));
    EXPECT_TRUE(FJsonObjectConverter::JsonObjectToUStruct(O, &Missing, false));
    EXPECT_EQ(Missing.Seconds, 42);
}
