#pragma once
// Checks on query input from gameplay code: coordinates, extents and rotations must be finite
// and within 1e7 cm; a refused query answers no hit and warns once per call site per second.
#include <source_location>

#include "MathTypes.h"

namespace PhysicsQueryGuard
{
inline constexpr double MaxCoordinate = 1.e7;
bool IsSane(const FVector& V);
bool IsSane(const FQuat& Q);
bool IsSane(double V);
// Returns false after logging (throttled) when any value is not sane.
bool Accept(const char* Query, std::initializer_list<FVector> Vectors, const FQuat& Rotation,
            const std::source_location& Site);
} // namespace PhysicsQueryGuard
