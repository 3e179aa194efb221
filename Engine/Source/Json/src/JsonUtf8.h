#pragma once
#include "CoreTypes.h"

namespace JsonUtf8
{
// Length of the well-formed UTF-8 sequence at P (no overlongs, surrogates or values past
// U+10FFFF), or 0 when it is not one.
inline size_t SequenceLength(const uint8* P, const uint8* End)
{
    const uint8 C = P[0];
    if (C < 0x80)
        return 1;
    const size_t Avail = static_cast<size_t>(End - P);
    auto Cont = [](uint8 B) { return (B & 0xC0) == 0x80; };
    if (C >= 0xC2 && C <= 0xDF)
        return Avail >= 2 && Cont(P[1]) ? 2 : 0;
    if (C >= 0xE0 && C <= 0xEF)
    {
        if (Avail < 3 || !Cont(P[1]) || !Cont(P[2]))
            return 0;
        if (C == 0xE0 && P[1] < 0xA0)
            return 0;
        if (C == 0xED && P[1] > 0x9F)
            return 0;
        return 3;
    }
    if (C >= 0xF0 && C <= 0xF4)
    {
        if (Avail < 4 || !Cont(P[1]) || !Cont(P[2]) || !Cont(P[3]))
            return 0;
        if (C == 0xF0 && P[1] < 0x90)
            return 0;
        if (C == 0xF4 && P[1] > 0x8F)
            return 0;
        return 4;
    }
    return 0;
}
} // namespace JsonUtf8
