#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <cmath>
#include <limits>

#include "JsonUtf8.h"
#include "JsonWriter.h"

namespace JsonText
{
namespace
{
// Per byte: 0 copies as it is, 1 needs an escape, 2 starts or continues a UTF-8 sequence.
struct FEscapeTable
{
    uint8 Class[256] = {};
    // The escape of each ASCII byte that needs one, and its length.
    char Text[128][7] = {};
    uint8 Length[128] = {};

    constexpr FEscapeTable()
    {
        const char Hex[] = "0123456789abcdef";
        for (int C = 0; C < 256; ++C)
            Class[C] = C < 0x20 || C == '"' || C == '\\' ? 1 : C >= 0x80 ? 2 : 0;
        for (int C = 0; C < 0x20; ++C)
            Set(C, {'\\', 'u', '0', '0', Hex[C >> 4], Hex[C & 15]});
        Set('"', {'\\', '"'});
        Set('\\', {'\\', '\\'});
        Set('\b', {'\\', 'b'});
        Set('\f', {'\\', 'f'});
        Set('\n', {'\\', 'n'});
        Set('\r', {'\\', 'r'});
        Set('\t', {'\\', 't'});
    }
    constexpr void Set(int C, std::initializer_list<char> Escape)
    {
        uint8 N = 0;
        for (const char E : Escape)
            Text[C][N++] = E;
        Length[C] = N;
    }
};
constexpr FEscapeTable EscapeTable;

// True when one of the eight bytes needs attention: below 0x20, '"', '\\' or 0x80 and above.
inline bool WordNeedsAttention(uint64 W)
{
    constexpr uint64 Ones = 0x0101010101010101ull, High = 0x8080808080808080ull;
    const uint64 Quote = W ^ (Ones * '"'), Backslash = W ^ (Ones * '\\');
    const uint64 Below = (W - Ones * 0x20) & ~W;
    const uint64 ZeroQuote = (Quote - Ones) & ~Quote;
    const uint64 ZeroBackslash = (Backslash - Ones) & ~Backslash;
    return ((Below | ZeroQuote | ZeroBackslash) & High) != 0 || (W & High) != 0;
}
} // namespace

bool AppendString(FString& Out, FStringView Text)
{
    const size_t Start = Out.size();
    // Room for the text and a typical share of escapes, growing geometrically.
    Out.reserve(Start + Text.size() + Text.size() / 4 + 2);
    Out.push_back('"');
    if (!AppendEscaped(Out, Text))
    {
        Out.resize(Start);
        return false;
    }
    Out.push_back('"');
    return true;
}

namespace
{
constexpr size_t EscapeBlock = 1024, MostPerByte = 6;
// Room an escape of Bytes input bytes (a block at most) may need: the longest escape for each, and
// a UTF-8 sequence that starts in the block and runs up to 3 bytes past it.
constexpr size_t EscapeRoom(size_t Bytes) { return std::min(Bytes, EscapeBlock) * MostPerByte + 8; }

// Escapes [P, BlockEnd) to D, which has EscapeRoom of it; a sequence may run on to End. The end of
// what was written, or null when the text is not UTF-8 there.
char* EscapeInto(char* D, const uint8*& P, const uint8* const BlockEnd, const uint8* const End)
{
    while (P < BlockEnd)
    {
        // Eight bytes at a time while none needs attention.
        for (uint64 W; BlockEnd - P >= 8 && (std::memcpy(&W, P, 8), !WordNeedsAttention(W)); P += 8, D += 8)
            std::memcpy(D, &W, 8);
        if (P == BlockEnd)
            break;
        const uint8 C = *P;
        const uint8 Class = EscapeTable.Class[C];
        if (Class == 0)
        {
            *D++ = char(C);
            ++P;
        }
        else if (Class == 1)
        {
            std::memcpy(D, EscapeTable.Text[C], MostPerByte);
            D += EscapeTable.Length[C];
            ++P;
        }
        else
        {
            const size_t Len = JsonUtf8::SequenceLength(P, End);
            if (Len == 0)
                return nullptr;
            std::memcpy(D, P, Len);
            D += Len;
            P += Len;
        }
    }
    return D;
}
} // namespace

bool AppendEscaped(FString& Out, FStringView Text)
{
    const uint8* P = reinterpret_cast<const uint8*>(Text.data());
    const uint8* const End = P + Text.size();
    // A short text (most of a record's) goes through a buffer here and is appended once.
    constexpr size_t Short = 256;
    if (Text.size() <= Short)
    {
        // Mostly nothing to escape: then it is appended as it is.
        const uint8* Plain = P;
        for (uint64 W; End - Plain >= 8 && (std::memcpy(&W, Plain, 8), !WordNeedsAttention(W));)
            Plain += 8;
        while (Plain < End && EscapeTable.Class[*Plain] == 0)
            ++Plain;
        if (Plain == End)
        {
            Out.append(Text);
            return true;
        }
        char Buffer[EscapeRoom(Short)];
        const char* const D = EscapeInto(Buffer, P, End, End);
        if (!D)
            return false;
        Out.append(Buffer, size_t(D - Buffer));
        return true;
    }
    // A long one is written through a pointer into room made ahead (a typical share of escapes,
    // then more as needed): an append per run would cost more than the copy in text full of quotes.
    const size_t Start = Out.size();
    Out.resize(Start + Text.size() + Text.size() / 4 + EscapeRoom(Text.size()));
    size_t At = Start;
    while (P < End)
    {
        const size_t Length = std::min<size_t>(EscapeBlock, size_t(End - P));
        if (Out.size() - At < EscapeRoom(Length))
            Out.resize(std::max(Out.size() * 2, At + EscapeRoom(Length)));
        const char* const D = EscapeInto(Out.data() + At, P, P + Length, End);
        if (!D)
        {
            Out.resize(Start);
            return false;
        }
        At = size_t(D - Out.data());
    }
    Out.resize(At);
    return true;
}

bool AppendDouble(FString& Out, double Value)
{
    if (!std::isfinite(Value))
        return false;
    char Buffer[32];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    Out.append(Buffer, Result.ptr);
    return true;
}

void AppendInt(FString& Out, int64 Value)
{
    char Buffer[24];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    Out.append(Buffer, Result.ptr);
}

void AppendUInt(FString& Out, uint64 Value)
{
    char Buffer[24];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    Out.append(Buffer, Result.ptr);
}

static bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

bool ParseNumber(FStringView Text, double& OutValue, int64& OutInteger, bool& bOutExactInteger)
{
    const size_t N = Text.size();
    size_t I = 0;
    const bool bNegative = I < N && Text[I] == '-';
    if (bNegative)
        ++I;
    if (I >= N || !IsDigit(Text[I]))
        return false;
    const size_t IntStart = I;
    if (Text[I] == '0')
        ++I;
    else
        while (I < N && IsDigit(Text[I]))
            ++I;
    const size_t IntEnd = I;
    size_t FracStart = 0, FracEnd = 0;
    bool bFraction = false, bExponent = false;
    if (I < N && Text[I] == '.')
    {
        bFraction = true;
        FracStart = ++I;
        while (I < N && IsDigit(Text[I]))
            ++I;
        FracEnd = I;
        if (FracEnd == FracStart)
            return false;
    }
    int64 Exponent = 0;
    if (I < N && (Text[I] == 'e' || Text[I] == 'E'))
    {
        bExponent = true;
        ++I;
        bool bExpNegative = false;
        if (I < N && (Text[I] == '+' || Text[I] == '-'))
            bExpNegative = Text[I++] == '-';
        if (I >= N || !IsDigit(Text[I]))
            return false;
        while (I < N && IsDigit(Text[I]))
        {
            if (Exponent < 1000000000)
                Exponent = Exponent * 10 + (Text[I] - '0');
            ++I;
        }
        if (bExpNegative)
            Exponent = -Exponent;
    }
    if (I != N)
        return false;

    double Value = 0.0;
    const auto Result = std::from_chars(Text.data(), Text.data() + N, Value, std::chars_format::general);
    if (Result.ptr != Text.data() + N)
        return false;
    if (Result.ec == std::errc::result_out_of_range)
    {
        // Tell overflow from underflow by the decimal magnitude: position of the first
        // significant digit relative to the point, plus the exponent.
        int64 Magnitude = 0;
        size_t K = IntStart;
        while (K < IntEnd && Text[K] == '0')
            ++K;
        if (K < IntEnd)
            Magnitude = static_cast<int64>(IntEnd - K);
        else if (bFraction)
        {
            size_t F = FracStart;
            while (F < FracEnd && Text[F] == '0')
                ++F;
            if (F == FracEnd)
                Magnitude = std::numeric_limits<int32>::min();
            else
                Magnitude = -static_cast<int64>(F - FracStart);
        }
        if (Magnitude + Exponent > 0)
            return false;
        Value = bNegative ? -0.0 : 0.0;
    }
    else if (Result.ec != std::errc())
        return false;
    if (!std::isfinite(Value))
        return false;

    bOutExactInteger = false;
    OutInteger = 0;
    if (!bFraction && !bExponent && !(bNegative && Value == 0.0))
    {
        int64 Integer = 0;
        const auto IntResult = std::from_chars(Text.data(), Text.data() + N, Integer);
        if (IntResult.ec == std::errc() && IntResult.ptr == Text.data() + N)
        {
            OutInteger = Integer;
            bOutExactInteger = true;
        }
    }
    OutValue = Value;
    return true;
}
} // namespace JsonText
