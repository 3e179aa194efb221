/*
 * Checks the wire codec, the packet framing and the address parser. Codec tests mostly use two
 * helpers: RoundTrip writes a value, reads it back and requires that no bytes remain, and
 * ExpectRefused feeds in hand-made bytes that must not decode cleanly. Where the reason for a
 * refusal matters, a test uses a reader directly and compares its fault text. The address test
 * installs a name resolver of its own and has to remove it again at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "NetProtocol.h"
#include "NetTestSupport.h"

namespace
{
// The AtEnd check catches a reader that takes fewer bytes than the writer produced. EXPECT is used
// because ASSERT needs a function that returns void.
template <class T>
T RoundTrip(const T& In)
{
    FNetWriter W;
    NetWrite(W, In);
    FNetReader R(W.GetBuffer());
    T Out{};
    EXPECT_TRUE(NetRead(R, Out));
    EXPECT_TRUE(R.AtEnd());
    return Out;
}

// Bits are compared because a NaN never equals itself and -0.0 equals 0.0, so comparing the
// doubles would miss a change.
uint64 BitsOf(double D) { return std::bit_cast<uint64>(D); }
} // namespace

TEST(NetCodec, DoublesAndFloatsKeepTheirExactBits)
{
    const uint64 Patterns[] = {
        0x8000000000000000ull, // -0.0
        0x7FF8000000000001ull, // quiet NaN with a payload
        0x7FF0000000000001ull, // signalling NaN
        0xFFF8DEADBEEF0000ull, // negative NaN, payload
        0x7FF0000000000000ull, // +inf
        0x0000000000000001ull, // smallest denormal
        0x3FB999999999999Aull, // 0.1
    };
    for (uint64 P : Patterns)
        EXPECT_EQ(BitsOf(RoundTrip(std::bit_cast<double>(P))), P) << std::hex << P;
    const uint32 FloatNaN = 0x7FC00123u;
    EXPECT_EQ(std::bit_cast<uint32>(RoundTrip(std::bit_cast<float>(FloatNaN))), FloatNaN);
    EXPECT_EQ(std::bit_cast<uint32>(RoundTrip(-0.0f)), 0x80000000u);
}

TEST(NetCodec, NormalQuantisationTable)
{
    struct FCase
    {
        FVector In;
        FVector Expected;
    };
    // Expected values are whole steps of 1/32767. 0.5 gives 16383.5, which rounds to 16384, and
    // -0.5 gives -16384, so halves go away from zero. 0.25 gives 8191.75, hence 8192.
    const FCase Cases[] = {
        {FVector(1, 0, 0), FVector(1, 0, 0)},
        {FVector(-1, 0, 0), FVector(-1, 0, 0)},
        {FVector(0.5, -0.5, 0), FVector(16384 / 32767.0, -16384 / 32767.0, 0)},
        {FVector(2, -3, 0.25), FVector(1, -1, 8192 / 32767.0)}, // clamped to the unit range
        {FVector(std::nan(""), INFINITY, -INFINITY), FVector(0, 0, 0)}, // non-finite becomes 0
        {FVector(0.70710678, 0.70710678, 0), FVector(23170 / 32767.0, 23170 / 32767.0, 0)},
    };
    for (const FCase& C : Cases)
    {
        FNetWriter W;
        NetWrite(W, FVector_NetQuantizeNormal(C.In));
        // Three components of two bytes each.
        EXPECT_EQ(W.Num(), 6u);
        const FVector_NetQuantizeNormal Out = RoundTrip(FVector_NetQuantizeNormal(C.In));
        EXPECT_DOUBLE_EQ(Out.X, C.Expected.X);
        EXPECT_DOUBLE_EQ(Out.Y, C.Expected.Y);
        EXPECT_DOUBLE_EQ(Out.Z, C.Expected.Z);
        // Quantising twice changes nothing.
        const FVector_NetQuantizeNormal Again = RoundTrip(Out);
        EXPECT_EQ(Again.X, Out.X);
        EXPECT_EQ(Again.Y, Out.Y);
        EXPECT_EQ(Again.Z, Out.Z);
    }
    // The one code never written still reads as -1.
    EXPECT_EQ(NetQuantize::DecodeUnit(-32768), -1.0);
}

TEST(NetCodec, RecordsArraysAndNamesRoundTrip)
{
    // An ordinary record, one with an empty guid, no name and a negative number, and one whose
    // name needs multi-byte characters.
    TArray<FTestStack> Stacks = {{FGuid(1, 2, 3, 4), "Flint", 3}, {FGuid(), NAME_None, -1}, {FGuid::NewGuid(), "Ñandú ✓", 0}};
    EXPECT_EQ(RoundTrip(Stacks), Stacks);
    EXPECT_EQ(RoundTrip(FString("")), "");
    EXPECT_EQ(RoundTrip(FName("None")), NAME_None);
    EXPECT_EQ(RoundTrip(FRotator(-0.0, 90.5, 180)).Yaw, 90.5);
    EXPECT_EQ(RoundTrip(int64(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(RoundTrip(uint8(255)), 255);
    EXPECT_EQ(RoundTrip(true), true);
}

// Bytes that must be refused by the decoder of T, each with the reason why.
struct FBadCase
{
    const char* What;
    TArray<uint8> Bytes;
};

// Passes when decoding fails, and also when it succeeds but leaves bytes over, so a decoder that
// stops early counts as refusing.
template <class T>
void ExpectRefused(const FBadCase& C)
{
    FNetReader R(C.Bytes);
    T Out{};
    EXPECT_FALSE(NetRead(R, Out) && R.AtEnd()) << C.What;
}

// The declared length is separate from the content, so a case can state a length that does not
// match.
TArray<uint8> TextBytes(uint32 DeclaredBytes, const FString& Content)
{
    FNetWriter W;
    W.WriteVarUint(DeclaredBytes);
    W.WriteBytes(Content.data(), Content.size());
    return W.GetBuffer();
}

TEST(NetCodec, BoundsOfTextAreEnforced)
{
    // The limits themselves pass; one more character fails.
    EXPECT_EQ(Utf8Len(RoundTrip(FString(4096, 'a'))), 4096);
    EXPECT_EQ(Utf8Len(RoundTrip(FName(FString(1024, 'n'))).GetPlainText()), 1024);
    FString Wide;
    for (int I = 0; I < 4096; ++I)
        Wide += "€"; // 3 bytes each: the bound is on characters
    EXPECT_EQ(RoundTrip(Wide), Wide);

    // The last two are about the length itself. 0x83 0x00 spells 3 in two bytes where one is
    // enough. The six-byte form is longer than a 32-bit value can need, as five groups of seven
    // bits already hold 35.
    const FBadCase Strings[] = {
        {"4097 characters", TextBytes(4097, FString(4097, 'a'))},
        {"length past the end", TextBytes(10, "abc")},
        {"huge length", TextBytes(0xFFFFFFFFu, "abc")},
        {"lone continuation byte", TextBytes(1, "\x80")},
        {"overlong slash", TextBytes(2, "\xC0\xAF")},
        {"UTF-16 surrogate", TextBytes(3, "\xED\xA0\x80")},
        {"truncated sequence", TextBytes(2, "\xE2\x82")},
        {"above U+10FFFF", TextBytes(4, "\xF4\x90\x80\x80")},
        {"empty input", {}},
        {"padded length", {0x83, 0x00, 'a', 'b', 'c'}},
        {"six-byte length", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const FBadCase& C : Strings)
        ExpectRefused<FString>(C);
    // Names have a lower limit than strings: 1025 characters would still pass as an FString.
    ExpectRefused<FName>({"1025-character name", TextBytes(1025, FString(1025, 'n'))});
}

TEST(NetCodec, CountsAreCheckedBeforeAllocating)
{
    FNetWriter Huge;
    Huge.WriteVarUint(0xFFFFFFF0u);
    ExpectRefused<TArray<int32>>({"four billion elements", Huge.GetBuffer()});

    FNetWriter OverLimit;
    OverLimit.WriteVarUint(4097);
    // All 4097 one-byte elements are really there, so the refusal has to come from the count limit
    // and not from missing data.
    OverLimit.WriteBytes(TArray<uint8>(4097).data(), 4097);
    ExpectRefused<TArray<uint8>>({"4097 elements", OverLimit.GetBuffer()});

    FNetWriter Short;
    Short.WriteVarUint(100); // 100 int32 promised, 8 bytes given
    Short.WriteFixed(uint64(0));
    // 100 elements need 400 bytes.
    ExpectRefused<TArray<int32>>({"elements past the end", Short.GetBuffer()});

    // A member may declare a smaller bound.
    FNetWriter Five;
    NetWrite(Five, TArray<int32>{1, 2, 3, 4, 5});
    FNetReader R(Five.GetBuffer());
    TArray<int32> Out;
    // Five elements are fine under the default limit; here the caller's limit of 4 refuses them.
    EXPECT_FALSE(TNetCodec<TArray<int32>>::Read(R, Out, 4));

    ExpectRefused<bool>({"bool of 2", {2}});
}

namespace
{
enum class ETestMood : uint8
{
    Calm,
    Angry,
    Asleep,
};
} // namespace
// Calm is 0 and Asleep is 2, so 3 is the first value refused.
NET_ENUM_RANGE(ETestMood, ETestMood::Calm, ETestMood::Asleep);

TEST(NetCodec, EnumsOutsideTheirRangeAreMalformed)
{
    EXPECT_EQ(RoundTrip(ETestMood::Calm), ETestMood::Calm);
    EXPECT_EQ(RoundTrip(ETestMood::Asleep), ETestMood::Asleep);
    ExpectRefused<ETestMood>({"one past the last", {3}});
    ExpectRefused<ETestMood>({"255", {255}});
    FNetReader R(TArray<uint8>{3});
    ETestMood Out{};
    EXPECT_FALSE(NetRead(R, Out));
    EXPECT_STREQ(R.GetFault(), "enum value out of range");
}

// A described record's smallest encoding is its members' sum, so a count is checked against what
// the records need before anything is made.
TEST(NetCodec, RecordArraysAreBoundedByTheirMembers)
{
    // 16 bytes of guid, one byte for the length of an empty name, and four for the number: 21 in
    // all.
    static_assert(TNetCodec<FTestStack>::MinBytes == 16 + 1 + 4);
    FNetWriter W;
    // 1000 records need at least 21000 bytes, and only 20000 follow.
    W.WriteVarUint(1000);
    // 952 records' worth of bytes that no record decodes from (the name's length would be malformed):
    // the count is refused before any record is made or read.
    W.WriteBytes(TArray<uint8>(20000, 0xFF).data(), 20000);
    FNetReader R(W.GetBuffer());
    TArray<FTestStack> Out;
    EXPECT_FALSE(NetRead(R, Out));
    EXPECT_STREQ(R.GetFault(), "past the end") << "refused at the count, not while decoding";

    FNetWriter Exact;
    Exact.WriteVarUint(1000);
    // Exactly the minimum. All-zero bytes decode as an empty guid, an empty name and the number 0,
    // so the count check passes and so does each record.
    Exact.WriteBytes(TArray<uint8>(21000).data(), 21000);
    FNetReader RE(Exact.GetBuffer());
    EXPECT_TRUE(NetRead(RE, Out));
    EXPECT_EQ(Out.size(), 1000u);
}

TEST(NetCodec, NestingDeeperThanEightIsRefused)
{
    // Arrays of arrays: depth 8 decodes, depth 9 does not.
    using D8 = TArray<TArray<TArray<TArray<TArray<TArray<TArray<TArray<uint8>>>>>>>>;
    using D9 = TArray<D8>;
    FNetWriter W8;
    // Seven counts of 1 open the outer seven arrays, and the 0 after them is the empty eighth, so
    // no element bytes are needed.
    for (int I = 0; I < 7; ++I)
        W8.WriteVarUint(1);
    W8.WriteVarUint(0);
    FNetReader R8(W8.GetBuffer());
    D8 Out8;
    EXPECT_TRUE(NetRead(R8, Out8));
    FNetWriter W9;
    // One more level than above: eight counts of 1, then an empty ninth array. The bytes are well
    // formed, so only the depth can be refused.
    for (int I = 0; I < 8; ++I)
        W9.WriteVarUint(1);
    W9.WriteVarUint(0);
    FNetReader R9(W9.GetBuffer());
    D9 Out9;
    EXPECT_FALSE(NetRead(R9, Out9));
    EXPECT_STREQ(R9.GetFault(), "record too deep");
}

TEST(NetFramingTest, BrokenFramingDropsTheWholePacket)
{
    TArray<uint8> Good;
    const uint8 Body[] = {1, 2, 3};
    // This frame takes five bytes: kind, length and three of body. The next has no body and takes
    // two, so the packet is seven bytes long.
    NetFraming::AppendFrame(Good, ENetMessage::Call, Body, 3);
    NetFraming::AppendFrame(Good, ENetMessage::Call, Body, 0);
    TArray<FNetFrame> Frames;
    const char* Fault = "";
    ASSERT_TRUE(NetFraming::SplitPacket(Good.data(), Good.size(), Frames, Fault));
    EXPECT_EQ(Frames.size(), 2u);

    // Leaves four of the seven bytes, which cuts into the first frame's body.
    TArray<uint8> Truncated(Good.begin(), Good.end() - 3);
    TArray<uint8> UnknownKind = Good;
    UnknownKind[0] = 0xEE;
    TArray<uint8> Oversize = {static_cast<uint8>(ENetMessage::Call), 0x81, 0x80, 0x04}; // 65537 bytes declared
    // In the second case the first six bytes hold a complete first frame and only the kind of the
    // second. The good frame must not be delivered either.
    const std::pair<const char*, TArray<uint8>> Bad[] = {
        {"empty", {}},
        {"truncated second frame", {Good.begin(), Good.begin() + 6}},
        {"truncated", Truncated},
        {"unknown kind", UnknownKind},
        {"oversize frame", Oversize},
        {"zero kind", {0, 0}},
        {"oversize packet", TArray<uint8>(NetLimits::MaxPacketBytes + 1, 7)},
    };
    for (const auto& [What, Bytes] : Bad)
    {
        EXPECT_FALSE(NetFraming::SplitPacket(Bytes.data(), Bytes.size(), Frames, Fault)) << What;
        // Frames still holds the two good frames when the loop starts, so this also shows that a
        // failed split clears earlier output.
        EXPECT_TRUE(Frames.empty()) << What;
    }
}

TEST(NetAddress, ParsesAddressesAndRefusesTheRest)
{
    // Names are answered here, so the table does not depend on the machine's resolver.
    TArray<FString> Asked;
    // The answer for bad-answer reports success with text that is not an address, so the parser
    // has to check what a resolver returns.
    SetNetNameResolverForTests([&](const FString& Name, FString& OutIpv4) {
        Asked.push_back(Name);
        if (EqualsIgnoreCase(Name, "camp.lan"))
            OutIpv4 = "10.0.0.7";
        else if (Name == "bad-answer")
            OutIpv4 = "not an address";
        else
            return false;
        return true;
    });
    const char* const BadPort = "the address has no valid port";
    const char* const Unresolved = "the host name did not resolve";
    const char* const NotIpv4 = "the address is not a valid IPv4 address";
    struct FCase
    {
        const char* Text;
        const char* Host; // null: refused with Why
        uint16 Port;
        const char* Why;
    };
    // 7777 is the default passed in below, used when the text names no port. Text made of numbers,
    // such as 127.1, is judged as an IPv4 address and not looked up as a name.
    const FCase Cases[] = {
        {"127.0.0.1:7777", "127.0.0.1", 7777, nullptr},
        {"127.0.0.1", "127.0.0.1", 7777, nullptr},
        {"localhost:9000", "127.0.0.1", 9000, nullptr},
        {"LOCALHOST", "127.0.0.1", 7777, nullptr},
        {"10.1.2.3:65535", "10.1.2.3", 65535, nullptr},
        {"camp.lan:7000", "10.0.0.7", 7000, nullptr},
        {"CAMP.LAN", "10.0.0.7", 7777, nullptr},
        {"127.0.0.1:0", nullptr, 0, BadPort},
        {"127.0.0.1:65536", nullptr, 0, BadPort},
        {"127.0.0.1:99999", nullptr, 0, BadPort},
        {"127.0.0.1:", nullptr, 0, BadPort},
        {"127.0.0.1:77a", nullptr, 0, BadPort},
        {"127.0.0.1:+77", nullptr, 0, BadPort},
        {"1.2.3.4:5:6", nullptr, 0, BadPort},
        {"::1", nullptr, 0, BadPort},
        {"[::1]:7777", nullptr, 0, "IPv6 addresses are not supported; use an IPv4 address or a host name"},
        {":7777", nullptr, 0, "the address has no host"},
        {"127.1", nullptr, 0, NotIpv4},
        {"256.0.0.1", nullptr, 0, NotIpv4},
        {"example.org:7777", nullptr, 0, Unresolved},
        {"bad-answer:7777", nullptr, 0, Unresolved},
    };
    for (const FCase& C : Cases)
    {
        FString Host, Why;
        uint16 Port = 0;
        EXPECT_EQ(ParseNetAddress(C.Text, 7777, Host, Port, Why), C.Host != nullptr) << C.Text;
        if (C.Host)
        {
            EXPECT_EQ(Host, C.Host) << C.Text;
            EXPECT_EQ(Port, C.Port) << C.Text;
        }
        else
        {
            EXPECT_EQ(Why, C.Why) << C.Text;
        }
    }
    // Only names reach the resolver: numbers, localhost and refused ports never do.
    EXPECT_EQ(Asked, (TArray<FString>{"camp.lan", "CAMP.LAN", "example.org", "bad-answer"}));
    // The resolver refers to the local Asked list, so it must be removed before this test returns.
    SetNetNameResolverForTests(nullptr);
    EXPECT_TRUE(LooksLikeNetAddress("127.0.0.1"));
    EXPECT_TRUE(LooksLikeNetAddress("host:1"));
    EXPECT_TRUE(LooksLikeNetAddress("localhost"));
    // A bare word with neither dots nor a port is not taken for an address; localhost is the
    // exception above.
    EXPECT_FALSE(LooksLikeNetAddress("Survival"));
    EXPECT_FALSE(LooksLikeNetAddress("Practice"));
}
