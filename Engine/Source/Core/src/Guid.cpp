/*
 * Creates random GUIDs and converts them to and from hexadecimal text. A GUID is four 32-bit
 * words; ToString writes them in order, and Parse reads the same digits back with or without
 * hyphens. Parse changes its output only on success.
 */
#include "Guid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "Logging.h"

FString FGuid::ToString(EGuidFormats Format) const
{
    // The 8-4-4-4-12 layout cuts B and C in half, and its last group is the low half of C followed
    // by D.
    if (Format == EGuidFormats::DigitsWithHyphens)
        return Printf("%08X-%04X-%04X-%04X-%04X%08X", A, B >> 16, B & 0xFFFF, C >> 16, C & 0xFFFF, D);
    return Printf("%08X%08X%08X%08X", A, B, C, D);
}

FGuid FGuid::NewGuid()
{
    // An all-zero draw is not a valid GUID, so it is drawn again; four in a row are treated as a
    // broken source.
    for (int Attempt = 0; Attempt < 4; ++Attempt)
    {
        uint32 Words[4];
        size_t Got = 0;
        while (Got < sizeof(Words))
        {
            // getrandom may deliver fewer bytes than asked, so each call continues at Got.
            const ssize_t N = getrandom(reinterpret_cast<char*>(Words) + Got, sizeof(Words) - Got, 0);
            if (N < 0)
            {
                if (errno == EINTR)
                    continue;
                UE_LOG(LogTemp, Fatal, "The system random source failed (errno %d); no GUID can be made", errno);
            }
            Got += static_cast<size_t>(N);
        }
        FGuid G(Words[0], Words[1], Words[2], Words[3]);
        if (G.IsValid())
            return G;
    }
    UE_LOG(LogTemp, Fatal, "The system random source returned only zeros; no GUID can be made");
}

bool FGuid::Parse(FStringView Text, FGuid& Out)
{
    // Brackets are removed only as a matching pair, before the length decides which form follows.
    if (Text.size() >= 2 && ((Text.front() == '{' && Text.back() == '}') || (Text.front() == '(' && Text.back() == ')')))
        Text = Text.substr(1, Text.size() - 2);
    char Digits[32];
    if (Text.size() == 32)
    {
        for (size_t I = 0; I < 32; ++I)
            Digits[I] = Text[I];
    }
    else if (Text.size() == 36)
    {
        size_t K = 0;
        for (size_t I = 0; I < 36; ++I)
        {
            const bool bHyphenSlot = I == 8 || I == 13 || I == 18 || I == 23;
            // Hyphens must stand in exactly these four slots and nowhere else, which leaves
            // exactly 32 characters for Digits.
            if (bHyphenSlot != (Text[I] == '-'))
                return false;
            if (!bHyphenSlot)
                Digits[K++] = Text[I];
        }
    }
    else
        return false;
    // A table instead of HexDigitValue's comparisons: random digits mispredict every other branch,
    // and a large world record holds tens of thousands of GUIDs.
    static const auto Values = [] {
        std::array<int8, 256> T{};
        for (int C = 0; C < 256; ++C)
            T[size_t(C)] = int8(HexDigitValue(char(C)));
        return T;
    }();
    uint32 W[4] = {0, 0, 0, 0};
    int32 Bad = 0;
    for (size_t I = 0; I < 32; ++I)
    {
        const int32 V = Values[uint8(Digits[I])];
        // A negative table value marks a character that is not a hex digit. OR keeps its sign bit,
        // so one test after the loop covers all 32 without a branch per digit.
        Bad |= V;
        W[I / 8] = (W[I / 8] << 4) | uint32(V & 15);
    }
    if (Bad < 0)
        return false;
    Out = FGuid(W[0], W[1], W[2], W[3]);
    return true;
}
