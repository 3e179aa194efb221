#pragma once
// Tests that sample rendered images: the byte a linear colour channel becomes once sRGB-encoded.
#include <algorithm>
#include <cmath>

#include "CoreTypes.h"

inline uint8 EncodeSrgb8(float Linear)
{
    Linear = std::clamp(Linear, 0.f, 1.f);
    const float E = Linear <= 0.0031308f ? Linear * 12.92f : 1.055f * std::pow(Linear, 1.f / 2.4f) - 0.055f;
    return static_cast<uint8>(std::lround(E * 255.f));
}
