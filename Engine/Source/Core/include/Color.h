#pragma once
// Linear (floating point) and 8-bit sRGB colours.
#include "CoreTypes.h"

struct FLinearColor
{
    float R = 0, G = 0, B = 0, A = 1;
    constexpr FLinearColor() = default;
    constexpr FLinearColor(float InR, float InG, float InB, float InA = 1.f) : R(InR), G(InG), B(InB), A(InA) {}
    friend bool operator==(const FLinearColor&, const FLinearColor&) = default;

    static const FLinearColor White;
    static const FLinearColor Black;
    static const FLinearColor Red;
    static const FLinearColor Green;
    static const FLinearColor Blue;
    static const FLinearColor Yellow;
    static const FLinearColor Transparent;
};

struct FColor
{
    uint8 B = 0, G = 0, R = 0, A = 255;
    constexpr FColor() = default;
    constexpr FColor(uint8 InR, uint8 InG, uint8 InB, uint8 InA = 255) : B(InB), G(InG), R(InR), A(InA) {}
    friend bool operator==(const FColor&, const FColor&) = default;
};

inline constexpr FLinearColor FLinearColor::White{1, 1, 1, 1};
inline constexpr FLinearColor FLinearColor::Black{0, 0, 0, 1};
inline constexpr FLinearColor FLinearColor::Red{1, 0, 0, 1};
inline constexpr FLinearColor FLinearColor::Green{0, 1, 0, 1};
inline constexpr FLinearColor FLinearColor::Blue{0, 0, 1, 1};
inline constexpr FLinearColor FLinearColor::Yellow{1, 1, 0, 1};
inline constexpr FLinearColor FLinearColor::Transparent{0, 0, 0, 0};
