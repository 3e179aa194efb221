/*
 * Turns a seed, advanced by MutateSeed once per draw, into fractions in [0, 1), raw 32-bit values
 * and bounded integers; an empty or inverted range yields its lower bound without a draw.
 */
#include "RandomStream.h"

#include <cstring>

float FRandomStream::GetFraction()
{
    MutateSeed();
    // The top 23 seed bits fill the mantissa of 1.0, giving [1, 2) before the subtraction.
    const uint32 Bits = 0x3F800000u | (Seed >> 9);
    float Result;
    std::memcpy(&Result, &Bits, sizeof(Result));
    return Result - 1.0f;
}

uint32 FRandomStream::GetUnsignedInt()
{
    MutateSeed();
    return Seed;
}

int32 FRandomStream::RandHelper(int32 N)
{
    if (N <= 0)
        return 0;
    // Single precision, as the engine multiplies: the fraction is a float.
    const float Scaled = GetFraction() * static_cast<float>(N);
    const int32 Value = static_cast<int32>(Scaled);
    return Value < N ? Value : N - 1;
}

int32 FRandomStream::RandRange(int32 Min, int32 Max)
{
    const int32 Range = (Max - Min) + 1;
    return Min + RandHelper(Range);
}
