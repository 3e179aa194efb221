#pragma once
#include <functional>

#include "CoreString.h"

enum class EGuidFormats
{
    Digits,            // 32 upper-case hexadecimal digits
    DigitsWithHyphens, // 8-4-4-4-12
};

struct FGuid
{
    uint32 A = 0, B = 0, C = 0, D = 0;

    constexpr FGuid() = default;
    constexpr FGuid(uint32 InA, uint32 InB, uint32 InC, uint32 InD) : A(InA), B(InB), C(InC), D(InD) {}

    bool IsValid() const { return (A | B | C | D) != 0; }
    void Invalidate() { A = B = C = D = 0; }
    FString ToString(EGuidFormats Format = EGuidFormats::Digits) const;

    // 128 bits from getrandom(2); never zero. A failing random source is Fatal.
    static FGuid NewGuid();
    // Accepts 32 hex digits or 8-4-4-4-12, bare or in braces or parentheses, either case.
    static bool Parse(FStringView Text, FGuid& Out);

    friend bool operator==(const FGuid&, const FGuid&) = default;
    friend auto operator<=>(const FGuid&, const FGuid&) = default;
};

template <>
struct std::hash<FGuid>
{
    size_t operator()(const FGuid& G) const noexcept
    {
        uint64 H = (uint64(G.A) << 32 | G.B) * 0x9E3779B97F4A7C15ull;
        H ^= (uint64(G.C) << 32 | G.D) + 0x632BE59BD9B4E019ull + (H << 6) + (H >> 2);
        return static_cast<size_t>(H);
    }
};
