/*
 * Exercises the JSON object model, parser and writer against tables of literal cases, plus random
 * input for numbers and string escaping. ParseValue and ParseObject turn a failed parse into a
 * null pointer, so a test can check acceptance and then inspect the result. Several tests write
 * the parsed value out again, or parse written text, so that reader and writer hold each other to
 * the same rules. Output strings often start with a marker such as "untouched", because a refused
 * write must not change them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "JsonSerializer.h"
#include "JsonWriter.h"
#include "RandomStream.h"

namespace
{
// Drops whatever V holds when the parse fails. A JSON null still comes back as a non-null pointer
// to a null value, so the pointer alone tells success from failure. Outcome may be left null when
// the caller needs no details.
TSharedPtr<FJsonValue> ParseValue(FStringView Text, FJsonParseOutcome* Outcome = nullptr)
{
    TSharedPtr<FJsonValue> V;
    return FJsonSerializer::Deserialize(Text, V, Outcome) ? V : nullptr;
}

TSharedPtr<FJsonObject> ParseObject(FStringView Text, FJsonParseOutcome* Outcome = nullptr)
{
    TSharedPtr<FJsonObject> O;
    return FJsonSerializer::Deserialize(Text, O, Outcome) ? O : nullptr;
}

// A failed write is recorded as a test failure but does not stop the caller, which then compares
// whatever is in Out.
FString Condensed(const TSharedPtr<FJsonValue>& V)
{
    FString Out;
    EXPECT_TRUE(FJsonSerializer::Serialize(V, Out));
    return Out;
}

// Collects LogJson lines while alive.
struct FLogCapture
{
    TArray<FString> Lines;
    FLogCapture() { FLog::SetHook(&Hook, this); }
    ~FLogCapture() { FLog::SetHook(nullptr, nullptr); }
    static void Hook(const FString& Line, void* User)
    {
        // Keeps only warnings of this one log category, so other logging cannot upset the line
        // counts.
        if (Line.find("LogJson: Warning: ") != FString::npos)
            static_cast<FLogCapture*>(User)->Lines.push_back(Line);
    }
};
} // namespace

TEST(JsonObject, LookupIgnoresCaseAndKeepsInsertionOrder)
{
    const TSharedPtr<FJsonObject> O = ParseObject(R"({"zeta":1,"Alpha":2,"mid":3})");
    ASSERT_TRUE(O);
    TArray<FString> Keys;
    for (const auto& Pair : O->Values)
        Keys.push_back(Pair.Key);
    // The stored spelling is kept as well: "Alpha" stays capitalised although lookup ignores case.
    EXPECT_EQ(Keys, (TArray<FString>{"zeta", "Alpha", "mid"}));
    for (const char* Name : {"alpha", "ALPHA", "Alpha"})
        EXPECT_EQ(O->GetNumberField(Name), 2.0) << Name;
    // A prefix of a key is not a match.
    EXPECT_FALSE(O->HasField("alph"));
}

TEST(JsonObject, LaterDuplicateReplacesInPlaceAndIsReported)
{
    struct FCase
    {
        const char* Text;
        bool bRepeated;
        const char* Rewritten;
    };
    // In the first case "A" matches "a", so the value becomes 3 while the first spelling and
    // position stay, giving a, b. The second case shows that a repeat in a nested object is
    // reported for the whole document. The same key in two separate objects is no repeat.
    const FCase Cases[] = {
        {R"({"a":1,"b":2,"A":3})", true, R"({"a":3,"b":2})"},
        {R"({"a":1,"b":{"x":1,"X":[2]}})", true, R"({"a":1,"b":{"x":[2]}})"},
        {R"([{"k":1},{"k":2}])", false, R"([{"k":1},{"k":2}])"},
        {R"({"a":1,"b":2})", false, R"({"a":1,"b":2})"},
    };
    for (const FCase& C : Cases)
    {
        FJsonParseOutcome Outcome;
        const TSharedPtr<FJsonValue> V = ParseValue(C.Text, &Outcome);
        ASSERT_TRUE(V) << C.Text;
        EXPECT_EQ(Outcome.bRepeatedKey, C.bRepeated) << C.Text;
        EXPECT_EQ(Condensed(V), C.Rewritten) << C.Text;
    }
    // The setters follow the same rule as the parser, even when the new value has another type:
    // the number under "Key" becomes a string and the count stays 2.
    FJsonObject O;
    O.SetNumberField("Key", 1);
    O.SetNumberField("other", 2);
    O.SetStringField("KEY", "x");
    EXPECT_EQ(O.Num(), 2);
    EXPECT_EQ(O.GetStringField("key"), "x");
}

TEST(JsonObject, LenientAndStrictReaders)
{
    const TSharedPtr<FJsonObject> O = ParseObject(
        R"({"n":2.5,"i":42,"s":"7","sf":"-1.5e2","sbad":"7 ","sword":"seven","t":true,"f":false,"nul":null,)"
        R"("arr":[1],"obj":{},"big":"1e999","hexs":"0x10"})");
    ASSERT_TRUE(O);
    struct FNum
    {
        const char* Field;
        bool bOk;
        double Value;
    };
    // Strings convert only when the whole text is a finite JSON number: "-1.5e2" gives -150, while
    // "7 " fails on its trailing space, "1e999" on overflow and "0x10" on syntax. Booleans read as
    // 1 and 0.
    const FNum Numbers[] = {
        {"n", true, 2.5},    {"i", true, 42},       {"s", true, 7},        {"sf", true, -150},     {"t", true, 1},
        {"f", true, 0},      {"sbad", false, 0},    {"sword", false, 0},   {"nul", false, 0},      {"arr", false, 0},
        {"obj", false, 0},   {"missing", false, 0}, {"big", false, 0},     {"hexs", false, 0},
    };
    for (const FNum& C : Numbers)
    {
        // No expected value is -99, so a reader that reports success without storing anything is
        // caught, even for the field that should read 0.
        double D = -99;
        EXPECT_EQ(O->TryGetNumberField(C.Field, D), C.bOk) << C.Field;
        if (C.bOk)
        {
            EXPECT_EQ(D, C.Value) << C.Field;
        }
    }
    struct FStr
    {
        const char* Field;
        bool bOk;
        const char* Value;
    };
    // Scalars read as their JSON text, so 42 gives "42" with no decimal point. Null has no string
    // form and counts as a failure.
    const FStr Strings[] = {{"s", true, "7"},       {"n", true, "2.5"},  {"i", true, "42"}, {"t", true, "true"},
                            {"f", true, "false"},   {"nul", false, ""},  {"arr", false, ""}, {"obj", false, ""}};
    for (const FStr& C : Strings)
    {
        FString S;
        EXPECT_EQ(O->TryGetStringField(C.Field, S), C.bOk) << C.Field;
        if (C.bOk)
        {
            EXPECT_EQ(S, C.Value) << C.Field;
        }
    }
    bool B = false;
    EXPECT_TRUE(O->TryGetBoolField("t", B));
    EXPECT_TRUE(B);
    // The conversion does not run both ways: true reads as the number 1, but a number or string
    // never reads as a boolean here.
    EXPECT_FALSE(O->TryGetBoolField("i", B));
    EXPECT_FALSE(O->TryGetBoolField("s", B));
    const TArray<TSharedPtr<FJsonValue>>* Arr = nullptr;
    EXPECT_TRUE(O->TryGetArrayField("arr", Arr));
    EXPECT_FALSE(O->TryGetArrayField("obj", Arr));
    const TSharedPtr<FJsonObject>* Obj = nullptr;
    EXPECT_TRUE(O->TryGetObjectField("obj", Obj));
    EXPECT_FALSE(O->TryGetObjectField("arr", Obj));

    // Integer readers take whole numbers inside the type's range only.
    const TSharedPtr<FJsonObject> I = ParseObject(
        R"({"whole":3.0,"frac":3.5,"max32":2147483647,"over32":2147483648,"neg":-1,"exact":9007199254740993,)"
        R"("i64max":9223372036854775807,"huge":1e19,"str":"12"})");
    ASSERT_TRUE(I);
    int32 V32 = 0;
    int64 V64 = 0;
    uint32 U32 = 0;
    // A fraction part is allowed if the value is whole, so 3.0 reads as 3 and 3.5 is refused.
    EXPECT_TRUE(I->TryGetNumberField("whole", V32));
    EXPECT_EQ(V32, 3);
    EXPECT_FALSE(I->TryGetNumberField("frac", V32));
    EXPECT_TRUE(I->TryGetNumberField("max32", V32));
    EXPECT_FALSE(I->TryGetNumberField("over32", V32));
    // 2147483648 is one too large for int32 but fits uint32, so the limit comes from the target
    // type.
    EXPECT_TRUE(I->TryGetNumberField("over32", U32));
    EXPECT_FALSE(I->TryGetNumberField("neg", U32));
    // 2^53 + 1 survives only if the parsed integer is kept beside the double, which would round it
    // to 9007199254740992.
    EXPECT_TRUE(I->TryGetNumberField("exact", V64));
    EXPECT_EQ(V64, 9007199254740993LL);
    EXPECT_TRUE(I->TryGetNumberField("i64max", V64));
    EXPECT_EQ(V64, INT64_MAX);
    // 1e19 is whole but lies above the int64 maximum of about 9.22e18.
    EXPECT_FALSE(I->TryGetNumberField("huge", V64));
    EXPECT_TRUE(I->TryGetNumberField("str", V32));
    EXPECT_EQ(V32, 12);
}

TEST(JsonObject, PlainGettersWarnOnceAndGiveTheEmptyValue)
{
    const TSharedPtr<FJsonObject> O = ParseObject(R"({"s":"text","n":5,"o":{"k":1},"a":[1,2]})");
    ASSERT_TRUE(O);
    {
        // Successful reads must log nothing. The scope ends the capture before the failing cases
        // install their own.
        FLogCapture Log;
        EXPECT_EQ(O->GetStringField("s"), "text");
        EXPECT_EQ(O->GetNumberField("N"), 5.0);
        EXPECT_EQ(O->GetObjectField("o")->Num(), 1);
        EXPECT_EQ(O->GetArrayField("a").size(), 2u);
        EXPECT_TRUE(Log.Lines.empty());
    }
    struct FCase
    {
        const char* What;
        std::function<bool()> Get;
        const char* Field;
    };
    // Each getter is wrapped in a lambda so that it runs inside the capture made for its case, not
    // while the table is built. The lambda returns true when the result is the type's empty value.
    // A missing object still yields a pointer that can be dereferenced, to an object with no
    // fields.
    const FCase Cases[] = {
        {"missing string", [&] { return O->GetStringField("nope").empty(); }, "nope"},
        {"object as string", [&] { return O->GetStringField("o").empty(); }, "o"},
        {"string as number", [&] { return O->GetNumberField("s") == 0.0; }, "s"},
        {"number as bool", [&] { return !O->GetBoolField("n"); }, "n"},
        {"string as array", [&] { return O->GetArrayField("s").empty(); }, "s"},
        {"missing object", [&] { return O->GetObjectField("gone")->Num() == 0; }, "gone"},
    };
    for (const FCase& C : Cases)
    {
        FLogCapture Log;
        EXPECT_TRUE(C.Get()) << C.What;
        // Has to be fatal, because the next check reads Lines[0].
        ASSERT_EQ(Log.Lines.size(), 1u) << C.What;
        // The space after the name makes the match whole, so "s" is not satisfied by a longer
        // field name.
        EXPECT_NE(Log.Lines[0].find(FString("Field ") + C.Field + " "), FString::npos) << Log.Lines[0];
    }
}

TEST(JsonParse, DocumentsAcceptedAndRefused)
{
    struct FCase
    {
        const char* Text;
        bool bOk;
    };
    // Any JSON value may be the root, not just an object or array. Only space, tab, CR and LF
    // count as white space, so the vertical tab is refused, as are a byte order mark, comments,
    // trailing commas and a second root.
    const FCase Cases[] = {
        {"{}", true},
        {" \t\r\n{\"a\":[1,2,{\"b\":null}]} \r\n\t ", true},
        {"[]", true},
        {"\"s\"", true},
        {"3", true},
        {"true", true},
        {"null", true},
        {"", false},
        {"   ", false},
        {"{} x", false},
        {"{}{}", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"[,1]", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"{'a':1}", false},
        {"{\"a\":1", false},
        {"[1,2", false},
        {"\"abc", false},
        {"tru", false},
        {"nulls", false},
        {"True", false},
        {"[1 2]", false},
        {"{\"a\":1}\v", false},
        {"\xEF\xBB\xBF{}", false},
        {"/*c*/{}", false},
    };
    for (const FCase& C : Cases)
    {
        EXPECT_EQ(ParseValue(C.Text) != nullptr, C.bOk) << "'" << C.Text << "'";
    }
    FJsonParseOutcome Outcome;
    // The explicit length of 8 takes in the NUL after the seven-byte object; a plain C string
    // would end before it and parse. The NUL is therefore reported at offset 7 as stray text after
    // the root.
    EXPECT_FALSE(ParseValue(FStringView("{\"a\":1}\0", 8), &Outcome));
    EXPECT_EQ(Outcome.Offset, 7u);
    EXPECT_FALSE(Outcome.Error.empty());
}

TEST(JsonParse, DepthIsBoundedWithoutRecursion)
{
    // Builds Depth opening characters, and the same number of closing ones only if bClose is set.
    auto Nested = [](int32 Depth, char Open, char Close, bool bClose) {
        FString S(static_cast<size_t>(Depth), Open);
        if (bClose)
            S.append(static_cast<size_t>(Depth), Close);
        return S;
    };
    // 512 open containers are the most the parser takes; the 513th is refused even when the
    // brackets balance.
    EXPECT_TRUE(ParseValue(Nested(512, '[', ']', true)));
    EXPECT_FALSE(ParseValue(Nested(513, '[', ']', true)));
    FString Objects;
    for (int32 I = 0; I < 512; ++I)
        Objects += "{\"k\":";
    Objects += "1";
    Objects.append(512, '}');
    EXPECT_TRUE(ParseValue(Objects));
    // Arrays and objects share one limit: 512 objects inside one array make 513 levels.
    EXPECT_FALSE(ParseValue("[" + Objects + "]"));
    FJsonParseOutcome Outcome;
    EXPECT_FALSE(ParseValue(Nested(100000, '[', ']', false), &Outcome));
    // Offsets 0 to 511 hold the permitted brackets, so the error falls on the 513th at offset 512.
    // Parsing stops there and never gets to the missing closers.
    EXPECT_EQ(Outcome.Offset, 512u);
    EXPECT_FALSE(ParseValue(Nested(100000, '[', ']', true)));

    // The writer refuses what it could not read back.
    TSharedPtr<FJsonValue> Deep = MakeShared<FJsonValueNumber>(1);
    // Wraps the number in 600 arrays, past the 512 levels that the parser accepts.
    for (int32 I = 0; I < 600; ++I)
        Deep = MakeShared<FJsonValueArray>(TArray<TSharedPtr<FJsonValue>>{Deep});
    FString Out = "untouched";
    EXPECT_FALSE(FJsonSerializer::Serialize(Deep, Out));
    EXPECT_EQ(Out, "untouched");
}

TEST(JsonParse, NumberSyntax)
{
    struct FCase
    {
        const char* Text;
        bool bOk;
        double Value;
        bool bExact;
        int64 Integer;
    };
    // An exact integer needs plain integer syntax and a value within int64, so 1.0 and 1e3 have
    // none, and 9223372036854775808 is kept only as a double. "-0" has none either, since an
    // integer would lose its sign. Values too small for a double become 0, but values too large
    // are refused. The exponent alone cannot decide this: 0.001e312 is 1e309 and overflows.
    const FCase Cases[] = {
        {"0", true, 0, true, 0},
        {"-0", true, -0.0, false, 0},
        {"12", true, 12, true, 12},
        {"-7", true, -7, true, -7},
        {"1.5", true, 1.5, false, 0},
        {"1.0", true, 1, false, 0},
        {"1e3", true, 1000, false, 0},
        {"1E+3", true, 1000, false, 0},
        {"25e-1", true, 2.5, false, 0},
        {"0.1", true, 0.1, false, 0},
        {"9007199254740993", true, 9007199254740992.0, true, 9007199254740993LL},
        {"9223372036854775807", true, 9223372036854775807.0, true, INT64_MAX},
        {"-9223372036854775808", true, -9223372036854775808.0, true, INT64_MIN},
        {"9223372036854775808", true, 9223372036854775808.0, false, 0},
        {"1e308", true, 1e308, false, 0},
        {"1.7976931348623157e308", true, std::numeric_limits<double>::max(), false, 0},
        {"4.9e-324", true, 4.9e-324, false, 0},
        {"1e-400", true, 0, false, 0},
        {"0.0000001e-400", true, 0, false, 0},
        {"1e999", false, 0, false, 0},
        {"-1e999", false, 0, false, 0},
        {"1.8e308", false, 0, false, 0},
        {"0.001e312", false, 0, false, 0},
        {"01", false, 0, false, 0},
        {"-01", false, 0, false, 0},
        {"+1", false, 0, false, 0},
        {".5", false, 0, false, 0},
        {"1.", false, 0, false, 0},
        {"1e", false, 0, false, 0},
        {"1e+", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"NaN", false, 0, false, 0},
        {"Infinity", false, 0, false, 0},
        {"-Infinity", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {"1_000", false, 0, false, 0},
        {"--1", false, 0, false, 0},
    };
    for (const FCase& C : Cases)
    {
        // The brackets make the number end at a delimiter instead of at the end of the text, and
        // the exact match of acceptance still covers leftovers such as the second digit of "01".
        const TSharedPtr<FJsonValue> V = ParseValue(FString("[") + C.Text + "]");
        ASSERT_EQ(V != nullptr, C.bOk) << C.Text;
        if (!C.bOk)
            continue;
        const TSharedPtr<FJsonValue>& N = V->AsArray()[0];
        EXPECT_EQ(N->Type, EJson::Number) << C.Text;
        EXPECT_EQ(N->AsNumber(), C.Value) << C.Text;
        // Equality treats -0.0 and 0.0 as the same, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(N->AsNumber()), std::signbit(C.Value)) << C.Text;
        EXPECT_EQ(N->HasExactInteger(), C.bExact) << C.Text;
        if (C.bExact)
        {
            EXPECT_EQ(N->GetExactInteger(), C.Integer) << C.Text;
        }
    }
}

TEST(JsonParse, StringEscapesAndSurrogates)
{
    struct FCase
    {
        const char* Json;
        bool bOk;
        const char* Value;
    };
    // A high and a low surrogate join into one character: D83D with DE00 is U+1F600, four bytes in
    // UTF-8. An unpaired one becomes U+FFFD (EF BF BD). After a failed pairing the second escape
    // must be looked at again, as in D83D D83D DE00, where the last two still form a pair.
    // Malformed escapes and raw control bytes are refused. The last text ends right after its
    // backslash.
    const FCase Cases[] = {
        {R"("a\"b\\c\/d")", true, "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", true, "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", true, "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", true, "\xF0\x9F\x98\x80"},
        {R"("\uD83Dx")", true, "\xEF\xBF\xBDx"},
        {R"("\uDE00\uD83D")", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\uD83D\u0041")", true, "\xEF\xBF\xBD" "A"},
        {R"("\uD83D\uD83D\uDE00")", true, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\uD83D")", true, "\xEF\xBF\xBD"},
        {"\"ma\xC3\xB1\x61na\"", true, "ma\xC3\xB1" "ana"},
        {R"("\x41")", false, ""},
        {R"("\u12")", false, ""},
        {R"("\u12G4")", false, ""},
        {R"("\U0041")", false, ""},
        {"\"a\nb\"", false, ""},
        {"\"a\tb\"", false, ""},
        {"\"\x1f\"", false, ""},
        {R"("abc\)", false, ""},
    };
    for (const FCase& C : Cases)
    {
        const TSharedPtr<FJsonValue> V = ParseValue(C.Json);
        ASSERT_EQ(V != nullptr, C.bOk) << C.Json;
        if (C.bOk)
        {
            EXPECT_EQ(V->AsString(), C.Value) << C.Json;
        }
    }
    // NUL escapes survive as bytes.
    const TSharedPtr<FJsonValue> Nul = ParseValue(R"("a\u0000b")");
    ASSERT_TRUE(Nul);
    // The length is given because a C string would stop at the NUL and compare only "a".
    EXPECT_EQ(Nul->AsString(), FString("a\0b", 3));
}

TEST(JsonParse, InvalidUtf8IsRefusedInStringsAndOutside)
{
    const char* Bad[] = {
        "\x80",             // lone continuation
        "\xC0\xAF",         // overlong '/'
        "\xC1\xBF",         // overlong
        "\xE0\x80\xAF",     // overlong three-byte
        "\xED\xA0\x80",     // encoded surrogate
        "\xF0\x80\x80\xAF", // overlong four-byte
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xF5\x80\x80\x80", // never valid lead
        "\xFF",             // never valid
        "\xC3",             // truncated
        "\xE2\x82",         // truncated
        "\xC3\x28",         // bad continuation
    };
    for (const char* B : Bad)
    {
        // The closing quote follows the bad bytes directly, so a truncated sequence such as C3
        // must not swallow it as a continuation byte.
        EXPECT_FALSE(ParseValue(FString("\"") + B + "\"")) << "in string";
        EXPECT_FALSE(ParseValue(FString("[1]") + B)) << "after root";
        FString Out = "untouched";
        // The writer applies the same check as the parser, so a string that could not be read back
        // is not written.
        EXPECT_FALSE(FJsonSerializer::Serialize(TSharedPtr<FJsonValue>(MakeShared<FJsonValueString>(B)), Out));
        EXPECT_EQ(Out, "untouched");
    }
    // The first and last code points of each multi-byte length, with U+D7FF and U+E000 on either
    // side of the surrogate range. A bound that is off by one would reject one of them.
    const char* Good[] = {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80",
                          "\xF4\x8F\xBF\xBF"};
    for (const char* G : Good)
    {
        const TSharedPtr<FJsonValue> V = ParseValue(FString("\"") + G + "\"");
        ASSERT_TRUE(V);
        EXPECT_EQ(V->AsString(), G);
    }
}

TEST(JsonWrite, EscapingIntegersAndNonFiniteRefusal)
{
    TSharedPtr<FJsonObject> O = MakeShared<FJsonObject>();
    O->SetStringField("s", FString("q\"b\\s/\x01\x1f\x7f\n\xC3\xB3", 12));
    O->SetIntegerField("i", INT64_MIN);
    O->SetNumberField("whole", 100.0);
    O->SetNumberField("frac", 0.1);
    O->SetNumberField("neg0", -0.0);
    // UINT64_MAX is 2^64 - 1, which rounds to 2^64 as a double, hence the final digit 6 in the
    // expected text.
    O->SetField("u", MakeShared<FJsonValueNumber>(UINT64_MAX));
    O->SetField("n", MakeShared<FJsonValueNull>());
    FString Out;
    ASSERT_TRUE(FJsonSerializer::Serialize(O, Out));
    EXPECT_EQ(Out, "{\"s\":\"q\\\"b\\\\s/\\u0001\\u001f\x7f\\n\xC3\xB3\",\"i\":-9223372036854775808,\"whole\":100,"
                   "\"frac\":0.1,\"neg0\":-0,\"u\":18446744073709551616,\"n\":null}");
    for (double Bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
    {
        TSharedPtr<FJsonObject> Holder = MakeShared<FJsonObject>();
        // The valid 1.0 comes first, so the refusal happens after some text has already been
        // produced; none of it may reach the caller's string.
        Holder->SetArrayField("a", {MakeShared<FJsonValueNumber>(1.0), MakeShared<FJsonValueNumber>(Bad)});
        FString Text = "untouched";
        EXPECT_FALSE(FJsonSerializer::Serialize(Holder, Text));
        EXPECT_FALSE(FJsonSerializer::Serialize(Holder, Text, EJsonPrint::Pretty));
        EXPECT_EQ(Text, "untouched");
    }
}

TEST(JsonWrite, RandomDoublesAndFloatsRoundTripExactly)
{
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 Random(20240601);
    int32 Doubles = 0, Floats = 0;
    while (Doubles < 100000)
    {
        // Random bit patterns spread over the whole exponent range, subnormals included.
        // Infinities and NaN are skipped without being counted, so the loop still tests 100000
        // finite values.
        const double D = std::bit_cast<double>(Random());
        if (!std::isfinite(D))
            continue;
        ++Doubles;
        FString Text;
        ASSERT_TRUE(JsonText::AppendDouble(Text, D));
        const TSharedPtr<FJsonValue> V = ParseValue(Text);
        ASSERT_TRUE(V) << Text;
        // Comparing bits instead of values also catches a lost sign on zero.
        ASSERT_EQ(std::bit_cast<uint64>(V->AsNumber()), std::bit_cast<uint64>(D)) << Text;
    }
    while (Floats < 100000)
    {
        const float F = std::bit_cast<float>(static_cast<uint32>(Random()));
        if (!std::isfinite(F))
            continue;
        ++Floats;
        // Floats are widened before printing, so the text reads back to the same float.
        FString Text;
        ASSERT_TRUE(JsonText::AppendDouble(Text, static_cast<double>(F)));
        const TSharedPtr<FJsonValue> V = ParseValue(Text);
        ASSERT_TRUE(V) << Text;
        ASSERT_EQ(std::bit_cast<uint32>(static_cast<float>(V->AsNumber())), std::bit_cast<uint32>(F)) << Text;
    }
}

TEST(JsonWrite, PrettyFormMatchesFixture)
{
    const TSharedPtr<FJsonObject> O =
        ParseObject(R"({"name":"Práctica","count":3,"ratio":0.25,"empty":{},"none":[],"list":[1,{"a":true}],"deep":{"k":null}})");
    ASSERT_TRUE(O);
    FString Out;
    ASSERT_TRUE(FJsonSerializer::Serialize(O, Out, EJsonPrint::Pretty));
    // The layout uses CRLF line ends, one tab per level and a space after each colon. Empty
    // containers stay on one line, and nothing follows the last brace. The literal is split after
    // \xA1 because the next letter, c, is a hex digit and would be read as part of the escape.
    const char* Expected = "{\r\n"
                           "\t\"name\": \"Pr\xC3\xA1" "ctica\",\r\n"
                           "\t\"count\": 3,\r\n"
                           "\t\"ratio\": 0.25,\r\n"
                           "\t\"empty\": {},\r\n"
                           "\t\"none\": [],\r\n"
                           "\t\"list\": [\r\n"
                           "\t\t1,\r\n"
                           "\t\t{\r\n"
                           "\t\t\t\"a\": true\r\n"
                           "\t\t}\r\n"
                           "\t],\r\n"
                           "\t\"deep\": {\r\n"
                           "\t\t\"k\": null\r\n"
                           "\t}\r\n"
                           "}";
    EXPECT_EQ(Out, Expected);
    const TSharedPtr<FJsonObject> Back = ParseObject(Out);
    ASSERT_TRUE(Back);
    // Reading the pretty text back shows that the added white space changes no value.
    EXPECT_TRUE(FJsonValue::CompareEqual(FJsonValueObject(O), FJsonValueObject(Back)));
    FString Empty;
    ASSERT_TRUE(FJsonSerializer::Serialize(MakeShared<FJsonObject>(), Empty, EJsonPrint::Pretty));
    EXPECT_EQ(Empty, "{}");
}

namespace
{
// The escaping rule spelled out one byte at a time, to hold the fast writer to it.
bool ReferenceEscape(FStringView Text, FString& Out)
{
    static const char Hex[] = "0123456789abcdef";
    Out = "\"";
    for (size_t I = 0; I < Text.size();)
    {
        const uint8 C = uint8(Text[I]);
        if (C >= 0x80)
        {
            // Well-formed UTF-8 only: no overlongs, surrogates or values past U+10FFFF.
            const size_t Len = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
            if (Len == 0 || I + Len > Text.size())
                return false;
            // The shift strips the length marker: for three bytes the mask is 0x0F. E2 82 AC
            // starts as 2, then becomes 0x82, then 0x20AC.
            uint32 Code = C & (0x7F >> Len);
            for (size_t K = 1; K < Len; ++K)
            {
                if ((uint8(Text[I + K]) & 0xC0) != 0x80)
                    return false;
                Code = Code << 6 | (uint8(Text[I + K]) & 0x3F);
            }
            // Two-byte codes need no minimum check, since a lead of C2 or more already gives at
            // least 0x80. ED A0 80 decodes to D800 and F4 90 80 80 to 110000, so both fail here.
            if ((Len == 3 && Code < 0x800) || (Len == 4 && (Code < 0x10000 || Code > 0x10FFFF)) || (Code >= 0xD800 && Code <= 0xDFFF))
                return false;
            Out.append(Text.substr(I, Len));
            I += Len;
            continue;
        }
        switch (C)
        {
        case '"': Out += "\\\""; break;
        case '\\': Out += "\\\\"; break;
        case '\b': Out += "\\b"; break;
        case '\f': Out += "\\f"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        case '\t': Out += "\\t"; break;
        default:
            if (C < 0x20)
                Out += FString("\\u00") + Hex[C >> 4] + Hex[C & 15];
            else
                Out += char(C);
        }
        ++I;
    }
    Out += '"';
    return true;
}
} // namespace

TEST(JsonWrite, StringEscapingMatchesTheRuleOnRandomText)
{
    // Pieces that land on every side of the eight-byte steps: long plain runs, every escape,
    // valid and broken UTF-8.
    const FString Pieces[] = {"abcdefghijklmnop", "x", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "/",
                              "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", " ~"};
    FRandomStream Random(4242);
    int32 Valid = 0, Invalid = 0;
    for (int32 Round = 0; Round < 3000; ++Round)
    {
        FString Text;
        // A count of 0 gives empty text, which must come out as a bare pair of quotes.
        const int32 Count = Random.RandRange(0, 40);
        for (int32 I = 0; I < Count; ++I)
            Text += Pieces[Random.RandRange(0, int32(std::size(Pieces)) - 1)];
        FString Expected;
        const bool bValid = ReferenceEscape(Text, Expected);
        // Existing content must stay in front on success and be all that is left on failure, so a
        // partly written string has to be taken back.
        FString Out = "prefix";
        ASSERT_EQ(JsonText::AppendString(Out, Text), bValid) << Text;
        EXPECT_EQ(Out, bValid ? "prefix" + Expected : FString("prefix")) << Text;
        (bValid ? Valid : Invalid) += 1;
    }
    // Guards against a run that tests only one outcome, for example after the pieces or the seed
    // are changed.
    EXPECT_GT(Valid, 100);
    EXPECT_GT(Invalid, 100);
}
