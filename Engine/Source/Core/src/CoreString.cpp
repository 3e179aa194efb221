/*
 * Helpers for byte strings: formatting, case-insensitive comparison, trimming, splitting, Unicode
 * conversion and number conversion. Case folding works one byte at a time, and prefix, suffix and
 * substring tests all rest on EqualsIgnoreCase. UTF-8 counting and slicing step through text with
 * SequenceLength, so they agree on where characters begin even in damaged input. Number parsing
 * reports no errors; it returns a fallback value instead.
 */
#include "CoreString.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

FString VPrintf(const char* Format, va_list Args)
{
    char Stack[512];
    va_list Copy;
    // vsnprintf consumes its argument list, so the first pass runs on a copy and Args stays usable
    // for a second one.
    va_copy(Copy, Args);
    const int Needed = std::vsnprintf(Stack, sizeof(Stack), Format, Copy);
    va_end(Copy);
    if (Needed < 0)
        return FString();
    // The terminator needs a byte too: 511 characters fit the stack buffer, 512 take the second
    // pass.
    if (static_cast<size_t>(Needed) < sizeof(Stack))
        return FString(Stack, static_cast<size_t>(Needed));
    FString Out(static_cast<size_t>(Needed), '\0');
    // The extra byte lets vsnprintf write its terminator over the string's own.
    std::vsnprintf(Out.data(), Out.size() + 1, Format, Args);
    return Out;
}

FString Printf(const char* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    FString Out = VPrintf(Format, Args);
    va_end(Args);
    return Out;
}


FString ToLower(FStringView S)
{
    FString Out(S);
    for (char& C : Out)
        C = ToLowerAscii(C);
    return Out;
}

FString ToUpper(FStringView S)
{
    FString Out(S);
    for (char& C : Out)
        C = ToUpperAscii(C);
    return Out;
}

bool EqualsIgnoreCase(FStringView A, FStringView B)
{
    if (A.size() != B.size())
        return false;
    if (A == B)
        return true;
    for (size_t I = 0; I < A.size(); ++I)
        if (ToLowerAscii(A[I]) != ToLowerAscii(B[I]))
            return false;
    return true;
}

int32 CompareIgnoreCase(FStringView A, FStringView B)
{
    const size_t N = A.size() < B.size() ? A.size() : B.size();
    for (size_t I = 0; I < N; ++I)
    {
        // Comparing as unsigned puts bytes from 0x80 up after ASCII, whether or not char is
        // signed.
        const unsigned char CA = static_cast<unsigned char>(ToLowerAscii(A[I]));
        const unsigned char CB = static_cast<unsigned char>(ToLowerAscii(B[I]));
        if (CA != CB)
            return CA < CB ? -1 : 1;
    }
    if (A.size() == B.size())
        return 0;
    // When one string is a prefix of the other, the shorter sorts first: "map" before "Maps".
    return A.size() < B.size() ? -1 : 1;
}

bool StartsWithIgnoreCase(FStringView S, FStringView Prefix)
{
    return S.size() >= Prefix.size() && EqualsIgnoreCase(S.substr(0, Prefix.size()), Prefix);
}

bool EndsWithIgnoreCase(FStringView S, FStringView Suffix)
{
    return S.size() >= Suffix.size() && EqualsIgnoreCase(S.substr(S.size() - Suffix.size()), Suffix);
}

size_t FindIgnoreCase(FStringView S, FStringView Part, size_t From)
{
    // An empty Part is found at From itself, even at the very end of S.
    if (Part.empty())
        return From <= S.size() ? From : FStringView::npos;
    // Adding on the left avoids the unsigned wrap that S.size() - Part.size() would suffer when
    // Part is longer.
    for (size_t I = From; I + Part.size() <= S.size(); ++I)
        if (EqualsIgnoreCase(S.substr(I, Part.size()), Part))
            return I;
    return FStringView::npos;
}

bool ContainsIgnoreCase(FStringView S, FStringView Part) { return FindIgnoreCase(S, Part) != FStringView::npos; }

// Folds with the same function as EqualsIgnoreCase, so strings that compare equal also hash equal;
// a hash table keyed without case depends on this.
uint64 HashIgnoreCase(FStringView S)
{
    uint64 H = 1469598103934665603ull; // FNV-1a over folded bytes
    for (char C : S)
    {
        H ^= static_cast<unsigned char>(ToLowerAscii(C));
        H *= 1099511628211ull;
    }
    return H;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\v' || C == '\f'; }

FString TrimStart(FStringView S)
{
    size_t I = 0;
    while (I < S.size() && IsBlank(S[I]))
        ++I;
    return FString(S.substr(I));
}

FString TrimEnd(FStringView S)
{
    size_t N = S.size();
    while (N > 0 && IsBlank(S[N - 1]))
        --N;
    return FString(S.substr(0, N));
}

FString TrimStartAndEnd(FStringView S) { return TrimEnd(TrimStart(S)); }

std::vector<FString> SplitString(FStringView S, char Separator, bool bCullEmpty)
{
    std::vector<FString> Out;
    size_t Start = 0;
    // Runs one step past the last character so that the final piece is emitted. "a,,b" gives "a",
    // "" and "b", or two pieces with bCullEmpty; an empty S gives one empty piece unless culled.
    for (size_t I = 0; I <= S.size(); ++I)
    {
        // The end test must come first, because S[S.size()] lies outside the view.
        if (I == S.size() || S[I] == Separator)
        {
            FStringView Piece = S.substr(Start, I - Start);
            if (!bCullEmpty || !Piece.empty())
                Out.emplace_back(Piece);
            Start = I + 1;
        }
    }
    return Out;
}

FString JoinStrings(const std::vector<FString>& Parts, FStringView Separator)
{
    FString Out;
    for (size_t I = 0; I < Parts.size(); ++I)
    {
        if (I)
            Out.append(Separator);
        Out.append(Parts[I]);
    }
    return Out;
}

FString ReplaceAll(FStringView S, FStringView From, FStringView To)
{
    // An empty From would match at every position without moving forward, and the loop would not
    // end.
    if (From.empty())
        return FString(S);
    FString Out;
    size_t Pos = 0;
    while (true)
    {
        const size_t Hit = S.find(From, Pos);
        if (Hit == FStringView::npos)
            break;
        Out.append(S.substr(Pos, Hit - Pos));
        Out.append(To);
        // Scanning resumes after the match in the source, so inserted text is not searched again:
        // replacing "aa" with "b" in "aaa" gives "ba".
        Pos = Hit + From.size();
    }
    Out.append(S.substr(Pos));
    return Out;
}

namespace
{
// Length in bytes of the UTF-8 sequence at S[I]; 1 for a stray or truncated byte.
size_t SequenceLength(FStringView S, size_t I)
{
    const unsigned char C = static_cast<unsigned char>(S[I]);
    size_t Len = 1;
    // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upward would exceed U+10FFFF, so they
    // keep length 1, as do continuation bytes.
    if (C >= 0xC2 && C <= 0xDF)
        Len = 2;
    else if (C >= 0xE0 && C <= 0xEF)
        Len = 3;
    else if (C >= 0xF0 && C <= 0xF4)
        Len = 4;
    if (I + Len > S.size())
        return 1;
    for (size_t K = 1; K < Len; ++K)
        if ((static_cast<unsigned char>(S[I + K]) & 0xC0) != 0x80)
            return 1;
    return Len;
}
} // namespace

int32 Utf8Len(FStringView S)
{
    int32 Count = 0;
    for (size_t I = 0; I < S.size(); I += SequenceLength(S, I))
        ++Count;
    return Count;
}

// Start and Count are in characters, not bytes. In the bytes 61 C3 A9 62, Start 1 and Count 1 give
// I = 1 and J = 3, the whole two-byte character. A Start past the end or a Count of zero or less
// gives an empty string.
FString Utf8Mid(FStringView S, int32 Start, int32 Count)
{
    if (Start < 0)
        Start = 0;
    size_t I = 0;
    for (int32 K = 0; K < Start && I < S.size(); ++K)
        I += SequenceLength(S, I);
    size_t J = I;
    for (int32 K = 0; K < Count && J < S.size(); ++K)
        J += SequenceLength(S, J);
    return FString(S.substr(I, J - I));
}

FString Utf8Left(FStringView S, int32 Count) { return Utf8Mid(S, 0, Count < 0 ? 0 : Count); }

bool IsValidUtf8(FStringView S)
{
    for (size_t I = 0; I < S.size();)
    {
        const unsigned char C = static_cast<unsigned char>(S[I]);
        if (C < 0x80)
        {
            ++I;
            continue;
        }
        const size_t Len = SequenceLength(S, I);
        // The byte is not ASCII, so length 1 means it is stray or its sequence is cut short.
        if (Len == 1)
            return false;
        // Reject overlong 3/4-byte forms and surrogates.
        const unsigned char C1 = static_cast<unsigned char>(S[I + 1]);
        // Reading C1 was within bounds because Len is at least 2 here. The 0xF4 case keeps the
        // value at or below U+10FFFF.
        if ((C == 0xE0 && C1 < 0xA0) || (C == 0xED && C1 >= 0xA0) || (C == 0xF0 && C1 < 0x90) || (C == 0xF4 && C1 >= 0x90))
            return false;
        I += Len;
    }
    return true;
}

void AppendUtf8(FString& Out, uint32 CP)
{
    // Values UTF-8 cannot carry become the replacement character, so what is appended is well
    // formed.
    if (CP > 0x10FFFF || (CP >= 0xD800 && CP <= 0xDFFF))
        CP = 0xFFFD;
    if (CP < 0x80)
        Out.push_back(char(CP));
    else if (CP < 0x800)
    {
        Out.push_back(char(0xC0 | (CP >> 6)));
        Out.push_back(char(0x80 | (CP & 0x3F)));
    }
    else if (CP < 0x10000)
    {
        // U+20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
        Out.push_back(char(0xE0 | (CP >> 12)));
        Out.push_back(char(0x80 | ((CP >> 6) & 0x3F)));
        Out.push_back(char(0x80 | (CP & 0x3F)));
    }
    else
    {
        Out.push_back(char(0xF0 | (CP >> 18)));
        Out.push_back(char(0x80 | ((CP >> 12) & 0x3F)));
        Out.push_back(char(0x80 | ((CP >> 6) & 0x3F)));
        Out.push_back(char(0x80 | (CP & 0x3F)));
    }
}

// An odd last byte is dropped, and a byte order mark is converted like any other character.
// Surrogates without a partner reach AppendUtf8 and become U+FFFD.
FString Utf16ToUtf8(const uint8* Data, size_t Bytes, bool bBigEndian)
{
    FString Out;
    Out.reserve(Bytes / 2);
    auto Unit = [&](size_t I) -> uint32 {
        return bBigEndian ? (uint32(Data[I]) << 8 | Data[I + 1]) : (uint32(Data[I + 1]) << 8 | Data[I]);
    };
    for (size_t I = 0; I + 1 < Bytes; I += 2)
    {
        uint32 U = Unit(I);
        if (U >= 0xD800 && U <= 0xDBFF && I + 3 < Bytes)
        {
            const uint32 L = Unit(I + 2);
            if (L >= 0xDC00 && L <= 0xDFFF)
            {
                // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(Out, 0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00));
                // Skips the low surrogate; the loop's own step skips the high one.
                I += 2;
                continue;
            }
        }
        AppendUtf8(Out, U);
    }
    return Out;
}

namespace
{
// Skips blanks and a '+' first because from_chars accepts neither. Parsing ends at the first
// character that does not fit, so " +42px" gives 42, and text without digits gives 0.
template <typename T>
T LeadingInteger(FStringView S)
{
    size_t I = 0;
    while (I < S.size() && IsBlank(S[I]))
        ++I;
    if (I < S.size() && S[I] == '+')
        ++I;
    T Value{};
    const auto Result = std::from_chars(S.data() + I, S.data() + S.size(), Value);
    // from_chars leaves Value unset on overflow, so the sign picks the limit: "99999999999" as
    // int32 gives 2147483647.
    if (Result.ec == std::errc::result_out_of_range)
    {
        const bool bNegative = I < S.size() && S[I] == '-';
        return bNegative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
    return Result.ec == std::errc() ? Value : T{};
}
} // namespace

int32 Atoi(FStringView S) { return LeadingInteger<int32>(S); }
int64 Atoi64(FStringView S) { return LeadingInteger<int64>(S); }

// Unlike the integer versions, an out-of-range number such as "1e999" gives 0.0 rather than a
// limit.
double Atod(FStringView S)
{
    size_t I = 0;
    while (I < S.size() && IsBlank(S[I]))
        ++I;
    if (I < S.size() && S[I] == '+')
        ++I;
    double Value = 0.0;
    const auto Result = std::from_chars(S.data() + I, S.data() + S.size(), Value);
    return Result.ec == std::errc() ? Value : 0.0;
}

FString LexToString(int32 V) { return std::to_string(V); }
FString LexToString(int64 V) { return std::to_string(V); }
FString LexToString(uint32 V) { return std::to_string(V); }
FString LexToString(uint64 V) { return std::to_string(V); }

FString LexToString(double V)
{
    char Buffer[64];
    // Writes the shortest text that reads back as the same double. No terminator is written, so
    // the length comes from Result.ptr.
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), V);
    return FString(Buffer, Result.ptr);
}
