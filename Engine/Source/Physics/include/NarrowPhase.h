#pragma once
// Exact queries between one pair of convex shapes. Separations are signed: positive apart,
// negative when penetrating. Normals point from the target (B) toward the query shape (A).
#include "ConvexShape.h"

// Touching is not overlapping: shapes overlap only when they penetrate deeper than this (cm).
inline constexpr double CollisionOverlapTolerance = 1.e-3;
// A sweep counts a pair as in contact once its separation falls to this (cm).
inline constexpr double CollisionContactDistance = 1.e-5;

struct FShapeSeparation
{
    double Separation = 0;
    FVector Normal = FVector(0, 0, 1); // from B toward A
    FVector PointOnA;
    FVector PointOnB;
};

struct FShapeHit
{
    double Time = 1.0; // fraction of the query's delta
    FVector ImpactPoint;
    FVector Normal = FVector(0, 0, 1);      // contact direction, out of the target
    FVector ImpactNormal = FVector(0, 0, 1); // the target's face at the contact (Normal for round targets)
    bool bStartPenetrating = false;
    double PenetrationDepth = 0;
};

namespace PhysicsNarrow
{
FShapeSeparation ComputeSeparation(const FConvexShape& A, const FConvexShape& B);
// Penetration deeper than the tolerance. Boxes and hulls of up to 16 points are decided by separating
// axes, which also rule round shapes out early; the answers are the general path's.
bool Overlaps(const FConvexShape& A, const FConvexShape& B);
// Segment Start..Start+Delta against a shape, in closed form.
bool Raycast(const FVector& Start, const FVector& Delta, const FConvexShape& Target, FShapeHit& Out);
// Shape A translated by Delta against B (conservative advancement). A zero delta is an overlap test.
// With a box or small hull in the pair the separating axes give the contact interval, and the
// advancement runs only from just before the contact.
bool Sweep(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, FShapeHit& Out);
// Distance from a point to the shape (0 inside) and the closest point (the point itself inside).
double PointDistance(const FConvexShape& Shape, const FVector& Point, FVector& OutClosest);

// The general paths (distance iteration for every pair), the reference the fast ones are tested on.
namespace Reference
{
bool Overlaps(const FConvexShape& A, const FConvexShape& B);
bool Sweep(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, FShapeHit& Out);
} // namespace Reference
} // namespace PhysicsNarrow
