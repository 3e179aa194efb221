/*
 * Holds a float colour for linear values and a byte colour for sRGB values, with a one-way
 * conversion from bytes to linear. Both default to opaque black and have matching named constants,
 * apart from Transparent, which only the linear type has.
 */
#pragma once
// Linear (floating point) and 8-bit sRGB colours.
#include <cmath>

#include "CoreTypes.h"

struct FColor;

struct FLinearColor
{
    float R = 0, G = 0, B = 0, A = 1;
    constexpr FLinearColor() = default;
    constexpr FLinearColor(float InR, float InG, float InB, float InA = 1.f) : R(InR), G(InG), B(InB), A(InA) {}
    // Compares the floats exactly, with no tolerance.
    friend bool operator==(const FLinearColor&, const FLinearColor&) = default;

    static const FLinearColor White;
    static const FLinearColor Black;
    static const FLinearColor Red;
    static const FLinearColor Green;
    static const FLinearColor Blue;
    static const FLinearColor Yellow;
    static const FLinearColor Transparent;

    // The linear colour of an 8-bit sRGB colour (alpha stays linear).
    static FLinearColor FromSRGBColor(const FColor& Color);
};

struct FColor
{
    // Stored in the order B, G, R, A, though the constructor takes R, G, B, A; code that reads the
    // raw bytes must follow the stored order.
    uint8 B = 0, G = 0, R = 0, A = 255;
    constexpr FColor() = default;
    constexpr FColor(uint8 InR, uint8 InG, uint8 InB, uint8 InA = 255) : B(InB), G(InG), R(InR), A(InA) {}
    friend bool operator==(const FColor&, const FColor&) = default;

    static const FColor White;
    static const FColor Black;
    static const FColor Red;
    static const FColor Green;
    static const FColor Blue;
    static const FColor Yellow;
};

// Defined out here because a constexpr object needs its complete type, which the class body does
// not yet have.
inline constexpr FColor FColor::White{255, 255, 255};
inline constexpr FColor FColor::Black{0, 0, 0};
inline constexpr FColor FColor::Red{255, 0, 0};
inline constexpr FColor FColor::Green{0, 255, 0};
inline constexpr FColor FColor::Blue{0, 0, 255};
inline constexpr FColor FColor::Yellow{255, 255, 0};

inline FLinearColor FLinearColor::FromSRGBColor(const FColor& Color)
{
    const auto Decode = [](uint8 V)
    {
        const float C = V / 255.f;
        // The sRGB curve is a straight line near black and a power above it: 10 gives 0.0392 and
        // takes the line (about 0.0030), 11 gives 0.0431 and takes the power, and 255 gives 1.
        return C <= 0.04045f ? C / 12.92f : std::pow((C + 0.055f) / 1.055f, 2.4f);
    };
    return FLinearColor(Decode(Color.R), Decode(Color.G), Decode(Color.B), Color.A / 255.f);
}

inline constexpr FLinearColor FLinearColor::White{1, 1, 1, 1};
inline constexpr FLinearColor FLinearColor::Black{0, 0, 0, 1};
inline constexpr FLinearColor FLinearColor::Red{1, 0, 0, 1};
inline constexpr FLinearColor FLinearColor::Green{0, 1, 0, 1};
inline constexpr FLinearColor FLinearColor::Blue{0, 0, 1, 1};
inline constexpr FLinearColor FLinearColor::Yellow{1, 1, 0, 1};
inline constexpr FLinearColor FLinearColor::Transparent{0, 0, 0, 0};
