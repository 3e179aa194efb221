/*
 * Pins down the behaviour of the core value types: command line parsing, names, GUIDs, ordered
 * containers, text and number conversion, the random stream and vector printing. Most tests walk a
 * table of inputs and expected results, naming the input on failure. The container test instead
 * replays random operations against a plain array, using the random stream whose own arithmetic is
 * checked further down, so a fault in the stream changes which operations are exercised.
 */
#include <gtest/gtest.h>

#include "CoreMinimal.h"

// A switch counts only as a complete blank-separated token with its dash, compared without case; a
// token that carries a value, such as -Name=1, is not a switch.
TEST(FParse, ParamNeedsAWholeDashToken)
{
    struct FCase
    {
        const char* Line;
        const char* Name;
        bool bExpected;
    };
    const FCase Cases[] = {
        {"Survival -KRVHeadlessHost", "KRVHeadlessHost", true},
        {"-krvheadlesshost -Port=1", "KRVHeadlessHost", true},
        {"-KRVHeadlessHostX", "KRVHeadlessHost", false},
        {"-KRVHeadlessHost=1", "KRVHeadlessHost", false},
        {"KRVHeadlessHost", "KRVHeadlessHost", false},
        {"x-KRVHeadlessHost", "KRVHeadlessHost", false},
        {"", "KRVHeadlessHost", false},
    };
    for (const FCase& C : Cases)
        EXPECT_EQ(FParse::Param(C.Line, C.Name), C.bExpected) << C.Line;
}

TEST(FParse, ValueRules)
{
    struct FCase
    {
        const char* Line;
        const char* Match;
        bool bStop;
        bool bFound;
        const char* Expected;
    };
    // The match must start a token, with or without a dash, and the first hit wins. With bStop set
    // an unquoted value also ends at a comma or closing parenthesis, so "x,y)z" gives "x"; without
    // it only the blank ends the value. Quotes let a value hold blanks, and a missing closing
    // quote takes the rest of the line.
    const FCase Cases[] = {
        {"-KRVSaveSlot=LAN -Port=7", "KRVSaveSlot=", true, true, "LAN"},
        {"krvsaveslot=abc", "KRVSaveSlot=", true, true, "abc"},
        {"-KRVSaveSlot=", "KRVSaveSlot=", true, true, ""},
        {"-KRVSaveSlot= -Port=7", "KRVSaveSlot=", true, true, ""},
        {"-Port=7", "KRVSaveSlot=", true, false, ""},
        {"-XKRVSaveSlot=a", "KRVSaveSlot=", true, false, ""},
        {"-KRVStopFile=\"/tmp/a b/stop\" -X", "KRVStopFile=", true, true, "/tmp/a b/stop"},
        {"-KRVStopFile=\"/tmp/unterminated x", "KRVStopFile=", true, true, "/tmp/unterminated x"},
        {"-A=x,y)z w", "A=", true, true, "x"},
        {"-A=x,y)z w", "A=", false, true, "x,y)z"},
        {"-A=(1) -A=2", "A=", true, true, "(1"},
    };
    for (const FCase& C : Cases)
    {
        // Starting from a non-empty text shows that a found but empty value really overwrites Out
        // with "".
        FString Out = "unset";
        EXPECT_EQ(FParse::Value(C.Line, C.Match, Out, C.bStop), C.bFound) << C.Line;
        if (C.bFound)
        {
            EXPECT_EQ(Out, C.Expected) << C.Line;
        }
    }
    // The numeric forms read the leading number and ignore what follows. True means only that the
    // key was found: "junk" still returns true, with 0.
    int32 Port = 0;
    EXPECT_TRUE(FParse::Value("-Port=7777x", "Port=", Port));
    EXPECT_EQ(Port, 7777);
    double Delta = 0;
    EXPECT_TRUE(FParse::Value("-FixedDeltaSeconds=0.02", "FixedDeltaSeconds=", Delta));
    EXPECT_DOUBLE_EQ(Delta, 0.02);
    int64 Big = 0;
    EXPECT_TRUE(FParse::Value("-N=junk", "N=", Big));
    EXPECT_EQ(Big, 0);
}

TEST(FCommandLine, JoinsAndRequotesBlanks)
{
    // The program name is dropped. For Key=Value arguments the quotes go after the equals sign,
    // the form FParse::Value can read back; an argument without one is quoted whole.
    const char* Argv[] = {"Emberhold", "Survival?listen", "-KRVStopFile=/tmp/a b", "two words", "-Port=7"};
    FCommandLine::Set(5, Argv);
    EXPECT_EQ(FCommandLine::Get(), "Survival?listen -KRVStopFile=\"/tmp/a b\" \"two words\" -Port=7");
    EXPECT_EQ(FCommandLine::GetFirstNonSwitchArgument(), "Survival?listen");
    FString Stop;
    EXPECT_TRUE(FParse::Value(FCommandLine::Get(), "KRVStopFile=", Stop));
    EXPECT_EQ(Stop, "/tmp/a b");
}

TEST(FName, NoneAndCase)
{
    EXPECT_TRUE(FName().IsNone());
    EXPECT_TRUE(FName("").IsNone());
    EXPECT_TRUE(FName("None").IsNone());
    EXPECT_TRUE(FName("nOnE").IsNone());
    // The none name has one spelling, whatever case it was built from.
    EXPECT_EQ(FName("none").ToString(), "None");
    EXPECT_FALSE(FName("Nonex").IsNone());
    EXPECT_EQ(FName("KRVGather"), FName("krvgather"));
    EXPECT_EQ(FName("KRVGather").ToString(), "KRVGather");
    // Names that compare equal must hash equal, or a hashed lookup with another case would miss.
    EXPECT_EQ(FName("A").Hash(), FName("a").Hash());
    EXPECT_NE(FName("A"), FName("B"));
}

TEST(FGuid, ParseForms)
{
    // The four words are 32 bits each, but the hyphens split the middle two in halves: 0x4567EF01
    // prints as 4567-EF01 and 0x89ABCDEF as 89AB-CDEF.
    const FGuid Want(0x0123ABCD, 0x4567EF01, 0x89ABCDEF, 0x00112233);
    const char* Good[] = {
        "0123ABCD4567EF0189ABCDEF00112233",
        "0123abcd4567ef0189abcdef00112233",
        "0123ABCD-4567-EF01-89AB-CDEF00112233",
        "{0123ABCD-4567-EF01-89AB-CDEF00112233}",
        "(0123abcd-4567-ef01-89ab-cdef00112233)",
        "{0123ABCD4567EF0189ABCDEF00112233}",
    };
    for (const char* Text : Good)
    {
        FGuid G;
        EXPECT_TRUE(FGuid::Parse(Text, G)) << Text;
        EXPECT_EQ(G, Want) << Text;
    }
    // In turn: empty, 31 digits, 33 digits, a non-hex digit, hyphens in the wrong places,
    // unmatched brackets, a leading blank and an unsupported bracket.
    const char* Bad[] = {
        "",
        "0123ABCD4567EF0189ABCDEF0011223",
        "0123ABCD4567EF0189ABCDEF001122334",
        "0123ABCD4567EF0189ABCDEF0011223G",
        "0123ABCD-4567-EF01-89ABCDEF-00112233",
        "{0123ABCD-4567-EF01-89AB-CDEF00112233)",
        " 0123ABCD4567EF0189ABCDEF00112233",
        "[0123ABCD4567EF0189ABCDEF00112233]",
    };
    for (const char* Text : Bad)
    {
        FGuid G;
        EXPECT_FALSE(FGuid::Parse(Text, G)) << Text;
    }
    EXPECT_EQ(Want.ToString(), "0123ABCD4567EF0189ABCDEF00112233");
    EXPECT_EQ(Want.ToString(EGuidFormats::DigitsWithHyphens), "0123ABCD-4567-EF01-89AB-CDEF00112233");
}

TEST(FGuid, NewGuidIsNeverZeroAndDiffers)
{
    TSet<FGuid> Seen;
    for (int I = 0; I < 1000; ++I)
    {
        const FGuid G = FGuid::NewGuid();
        EXPECT_TRUE(G.IsValid());
        // Add returns false for an element already present, so one repeat among the 1000 fails
        // here.
        EXPECT_TRUE(Seen.Add(G));
    }
}

TEST(TMap, InsertionOrderReplaceRemoveAndEquality)
{
    TMap<FString, int32> Map;
    Map.Add("b", 1);
    Map.Add("A", 2);
    Map.Add("c", 3);
    Map.Add("B", 10); // same key ignoring case: replaced in place
    ASSERT_EQ(Map.Num(), 3);
    TArray<FString> Keys = Map.GetKeys();
    EXPECT_EQ(Keys, (TArray<FString>{"b", "A", "c"}));
    EXPECT_EQ(*Map.Find("b"), 10);
    EXPECT_EQ(*Map.Find("a"), 2);
    // Removing from the middle closes the gap and keeps the order, so the index must still find
    // "c" at its new place.
    EXPECT_EQ(Map.Remove("a"), 1);
    EXPECT_EQ(Map.Remove("a"), 0);
    EXPECT_EQ(Map.GetKeys(), (TArray<FString>{"b", "c"}));
    EXPECT_EQ(*Map.Find("C"), 3);
    Map.Add("d", 4);
    EXPECT_EQ(Map.GetKeys(), (TArray<FString>{"b", "c", "d"}));

    // Built in reverse order and in the other case: equality looks at keys and values, not at
    // insertion order.
    TMap<FString, int32> Other;
    Other.Add("D", 4);
    Other.Add("C", 3);
    Other.Add("B", 10);
    EXPECT_TRUE(Map == Other);
    // This replaces 10 by 11 and leaves three keys, so the maps now differ in a single value.
    Other.Add("b", 11);
    EXPECT_FALSE(Map == Other);

    TMap<FName, int32> Names;
    Names.Add(FName("KRVGather"), 1);
    EXPECT_TRUE(Names.Contains(FName("krvgather")));
    EXPECT_EQ(Names.FindRef(FName("missing")), 0);
}

TEST(TSet, OrderAndCase)
{
    TSet<FString> Set;
    EXPECT_TRUE(Set.Add("Alpha"));
    // A rejected add also keeps the spelling stored first, as the array below shows.
    EXPECT_FALSE(Set.Add("alpha"));
    EXPECT_TRUE(Set.Add("beta"));
    EXPECT_EQ(Set.Array(), (TArray<FString>{"Alpha", "beta"}));
    EXPECT_EQ(Set.Remove("ALPHA"), 1);
    EXPECT_FALSE(Set.Contains("alpha"));
    // Reserving keeps what is there; an element added back after a removal goes last.
    Set.Reserve(100);
    EXPECT_TRUE(Set.Add("ALPHA"));
    EXPECT_FALSE(Set.Add("Beta"));
    EXPECT_EQ(Set.Array(), (TArray<FString>{"beta", "ALPHA"}));
    EXPECT_EQ(Set.Remove("beta"), 1);
    EXPECT_TRUE(Set.Contains("alpha"));
    EXPECT_FALSE(Set.Add("alpha"));
}

namespace
{
// A key whose hash puts many keys on one bucket, so that probing runs wrap the table's end and
// removals have to shift the run behind them.
struct FCollidingKey
{
    int32 Value = 0;
    friend bool operator==(const FCollidingKey&, const FCollidingKey&) = default;
};
} // namespace

// The specialization has to stand before the first use of TSet<FCollidingKey>, since one declared
// after the template was instantiated for that type is ill-formed.
template <>
struct TKeyFuncs<FCollidingKey>
{
    // Only three hash values occur for the non-negative keys used here: with 500 keys, up to 167
    // share one. A negative key would give a negative remainder and convert to a huge size_t.
    static size_t Hash(const FCollidingKey& Key) { return size_t(Key.Value % 3); }
    static bool Equal(const FCollidingKey& A, const FCollidingKey& B) { return A == B; }
};

// Adds, removes and lookups in a random order against a plain array in insertion order: the
// index must find exactly what the array holds, at the place the array holds it.
TEST(TMap, MatchesAnOrderedArrayUnderAddsAndRemoves)
{
    struct FCase
    {
        int32 KeyRange;
        int32 Steps;
        int32 RemovePercent;
    };
    // Small ranges make re-adds and removals hit the same keys over and over; the last case, with
    // few removals, mainly grows the table.
    const FCase Cases[] = {{6, 400, 40}, {40, 3000, 30}, {500, 6000, 45}, {5000, 20000, 10}};
    for (const FCase& Case : Cases)
    {
        // The seed comes from the case itself, 6 * 7 + 400 = 442 for the first, so a failing step
        // number can be reproduced.
        FRandomStream Random(Case.KeyRange * 7 + Case.Steps);
        TMap<int32, int32> Map;
        // Colliding keys probe whole runs: kept to the smaller ranges.
        const bool bColliding = Case.KeyRange <= 500;
        TSet<FCollidingKey> Colliding;
        TArray<TPair<int32, int32>> Want;
        for (int32 Step = 0; Step < Case.Steps; ++Step)
        {
            const int32 Key = Random.RandRange(0, Case.KeyRange - 1);
            auto It = std::find_if(Want.begin(), Want.end(), [&](const auto& P) { return P.Key == Key; });
            if (Random.RandRange(0, 99) < Case.RemovePercent)
            {
                // Taken before the erase, which invalidates It.
                const int32 Had = It != Want.end() ? 1 : 0;
                if (It != Want.end())
                    Want.erase(It);
                ASSERT_EQ(Map.Remove(Key), Had) << Case.KeyRange << " step " << Step;
                if (bColliding)
                {
                    ASSERT_EQ(Colliding.Remove(FCollidingKey{Key}), Had);
                }
            }
            else
            {
                // Likewise read before push_back, which may reallocate Want and invalidate It. A
                // key already present keeps its place and changes only its value.
                const bool bNew = It == Want.end();
                if (!bNew)
                    It->Value = Step;
                else
                    Want.push_back({Key, Step});
                Map.Add(Key, Step);
                if (bColliding)
                {
                    ASSERT_EQ(Colliding.Add(FCollidingKey{Key}), bNew);
                }
            }
            // The full comparison is costly, so it runs on every 97th step and on the last: for
            // 400 steps at 0, 97, 194, 291, 388 and 399.
            if (Step % 97 == 0 || Step == Case.Steps - 1)
            {
                ASSERT_EQ(Map.Num(), Num(Want));
                ASSERT_EQ(Colliding.Num(), bColliding ? Num(Want) : 0);
                for (int32 I = 0; I < Num(Want); ++I)
                {
                    const TPair<int32, int32>& P = *(Map.begin() + I);
                    ASSERT_EQ(P.Key, Want[size_t(I)].Key);
                    ASSERT_EQ(P.Value, Want[size_t(I)].Value);
                    if (bColliding)
                    {
                        ASSERT_EQ(Colliding.Array()[size_t(I)].Value, Want[size_t(I)].Key);
                    }
                }
                // Indexed by key, with null for absent ones, so the loop below checks misses as
                // well as hits over the whole range. The pointers hold because Want does not
                // change within this block.
                std::vector<const int32*> Values(size_t(Case.KeyRange), nullptr);
                for (const auto& P : Want)
                    Values[size_t(P.Key)] = &P.Value;
                for (int32 K = 0; K < Case.KeyRange; ++K)
                {
                    const int32* Value = Map.Find(K);
                    ASSERT_EQ(Value != nullptr, Values[size_t(K)] != nullptr) << K;
                    if (Value)
                    {
                        ASSERT_EQ(*Value, *Values[size_t(K)]);
                    }
                    if (bColliding)
                    {
                        ASSERT_EQ(Colliding.Contains(FCollidingKey{K}), Values[size_t(K)] != nullptr) << K;
                    }
                }
            }
        }
        // Emptied, both take keys again from nothing.
        Map.Empty();
        Colliding.Empty();
        EXPECT_EQ(Map.Find(0), nullptr);
        EXPECT_TRUE(Colliding.Add(FCollidingKey{1}));
        EXPECT_EQ(Map.Add(3, 4), 4);
        EXPECT_EQ(Map.GetKeys(), TArray<int32>{3});
    }
}

TEST(FString, CodePointsAndConversions)
{
    // Eight code points in ten bytes. Offsets and lengths count code points, so Mid(3, 2) skips
    // "Acc" and takes "ió" without cutting a character in two.
    const FString Text = "Acción ó"; // ó is two bytes
    EXPECT_EQ(Utf8Len(Text), 8);
    EXPECT_EQ(Utf8Left(Text, 5), "Acció");
    EXPECT_EQ(Utf8Mid(Text, 3, 2), "ió");
    EXPECT_EQ(Utf8Left("ab", 10), "ab");
    EXPECT_EQ(Utf8Len("\xF0\x9F\x94\xA5"), 1);
    // Bytes that are not valid UTF-8 count as one each.
    EXPECT_EQ(Utf8Len("\xFF\xFE"), 2);

    struct FRound
    {
        double In;
        int32 Round, Trunc;
    };
    // Halves round towards positive infinity, so -0.5 gives 0 and -1.5 gives -1, while truncation
    // goes towards zero. Values beyond int32 stop at its limits and NaN becomes 0.
    const FRound Rounds[] = {
        {0.5, 1, 0}, {1.5, 2, 1}, {-0.5, 0, 0}, {-1.5, -1, -1}, {2.4999, 2, 2}, {-2.6, -3, -2},
        {1e20, INT32_MAX, INT32_MAX}, {-1e20, INT32_MIN, INT32_MIN}, {std::nan(""), 0, 0},
    };
    for (const FRound& R : Rounds)
    {
        EXPECT_EQ(FMath::RoundToInt(R.In), R.Round) << R.In;
        EXPECT_EQ(FMath::TruncToInt(R.In), R.Trunc) << R.In;
    }
    EXPECT_EQ(FMath::SaturateToInt64(1e300), INT64_MAX);
    EXPECT_EQ(FMath::SaturateToInt64(std::nan("")), 0);

    // Leading blanks are skipped and parsing stops at the first character that does not fit; text
    // without a number gives 0 and too large a number gives the type's maximum.
    EXPECT_EQ(Atoi("42abc"), 42);
    EXPECT_EQ(Atoi("  -7"), -7);
    EXPECT_EQ(Atoi("abc"), 0);
    EXPECT_EQ(Atoi("99999999999"), INT32_MAX);
    EXPECT_EQ(Atoi64("9223372036854775807"), INT64_MAX);
    EXPECT_DOUBLE_EQ(Atod("1.5e2x"), 150.0);
    EXPECT_EQ(LexToString(0.1), "0.1");
}

TEST(FRandomStream, MatchesTheReferenceArithmetic)
{
    // Reference values from this script (Python 3):
    //   import struct
    //   def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
    //   s = 0x12345678
    //   for i in range(10):
    //       s = (s * 196314165 + 907633515) & 0xffffffff
    //       f = f32(struct.unpack('<f', struct.pack('<I', 0x3F800000 | (s >> 9)))[0] - 1.0)
    //       print(hex(s), repr(f), int(f32(f * 100.0)))
    struct FDraw
    {
        uint32 State;
        float Fraction;
        int32 Of100;
    };
    const FDraw Expected[] = {
        {0x956D2A43, 0.5836969614028931f, 58}, {0xDD56AF4A, 0.8646038770675659f, 86},
        {0x7A2BD5BD, 0.4772312641143799f, 47}, {0xAD89178C, 0.6778730154037476f, 67},
        {0x4E837367, 0.3066931962966919f, 30}, {0x5CD663BE, 0.362646222114563f, 36},
        {0xE1C401C1, 0.88189697265625f, 88},   {0x89884460, 0.5372354984283447f, 53},
        {0xE1B10B4B, 0.8816076517105103f, 88}, {0x580465F2, 0.34381699562072754f, 34},
    };
    // Each call consumes one draw, so two streams with the same seed are needed to compare both
    // methods against the same row. In the first row 0.58369696 * 100 is about 58.37, truncated to
    // 58.
    FRandomStream Fractions(0x12345678);
    FRandomStream Helpers(0x12345678);
    for (const FDraw& D : Expected)
    {
        // Compared exactly, not within a tolerance: a change in the arithmetic's precision must
        // show up.
        EXPECT_EQ(Fractions.GetFraction(), D.Fraction);
        EXPECT_EQ(Fractions.GetCurrentSeed(), D.State);
        EXPECT_EQ(Helpers.RandHelper(100), D.Of100);
    }
    FRandomStream Zero(1);
    EXPECT_EQ(Zero.RandHelper(0), 0);
    EXPECT_EQ(Zero.RandHelper(-3), 0);
}

TEST(FVector, CompactStringShowsOnlyNonZeroComponents)
{
    // A component is left out when it equals zero, negative zero included, and not when it merely
    // prints as zero: 0.004 still appears as Y=0.00. If all are left out, the text is V(0).
    const struct
    {
        FVector V;
        const char* Text;
    } Cases[] = {
        {FVector(0, 0, 0), "V(0)"},
        {FVector(-0.0, 0, -0.0), "V(0)"},
        {FVector(1, 2, 0), "V(X=1.00,Y=2.00)"},
        {FVector(0, 0, -3.456), "V(Z=-3.46)"},
        {FVector(0, 0.004, 0), "V(Y=0.00)"},
        {FVector(2500, -3000, 21.875), "V(X=2500.00,Y=-3000.00,Z=21.88)"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(C.V.ToCompactString(), C.Text);
}
