#pragma once
// Number tests shared by the validation checks: "finite" excludes infinities and NaN.
#include <cmath>

#include "CoreMinimal.h"

namespace KRVRecordChecks
{
inline bool IsFinite(double V) { return std::isfinite(V); }
inline bool InRange(double V, double Lo, double Hi) { return std::isfinite(V) && V >= Lo && V <= Hi; }
inline bool IsFiniteVector(const FVector& V) { return IsFinite(V.X) && IsFinite(V.Y) && IsFinite(V.Z); }
// Finite, and no component larger than Limit in magnitude.
inline bool IsBoundedVector(const FVector& V, double Limit)
{
    return InRange(V.X, -Limit, Limit) && InRange(V.Y, -Limit, Limit) && InRange(V.Z, -Limit, Limit);
}
} // namespace KRVRecordChecks
