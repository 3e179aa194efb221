#pragma once
// World-space convex shapes for the narrow phase. Every shape is a core (point, segment, box or
// point hull) grown by a radius: a sphere is a point core, a capsule a segment core.
#include <memory>

#include "Containers.h"
#include "MathTypes.h"

struct FPlaneEq
{
    FVector Normal; // unit, outward
    double W = 0;   // Normal | P == W on the plane
    double Distance(const FVector& P) const { return (Normal | P) - W; }
};

// A convex hull in its own (unscaled) frame: points, outward face planes and unique edge directions.
struct FConvexHullData
{
    TArray<FVector> Points;
    TArray<FPlaneEq> Planes;
    TArray<FVector> EdgeDirections;

    // Builds the hull of a point set; false when the points do not span a volume (fewer than four
    // non-coplanar points).
    static bool Build(const TArray<FVector>& InPoints, FConvexHullData& Out);
    // A regular prism (cylinder) or pyramid (cone) with Sides sides, radius 50, height 100, centred.
    static std::shared_ptr<const FConvexHullData> MakeCylinder(int32 Sides);
    static std::shared_ptr<const FConvexHullData> MakeCone(int32 Sides);
};

enum class EConvexKind : uint8
{
    Sphere,
    Capsule,
    Box,
    Hull,
};

struct FConvexShape
{
    EConvexKind Kind = EConvexKind::Sphere;
    FVector Center;
    FQuat Rotation;     // box axes; capsule axis is local Z
    FVector Axes[3] = {FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)}; // Rotation's axes, cached
    FVector Extent;     // box half extents
    double Radius = 0;  // sphere and capsule
    double HalfSegment = 0; // capsule core: half the distance between the cap centres
    // Hull: world-space points, planes and edge directions.
    TArray<FVector> Points;
    TArray<FPlaneEq> Planes;
    TArray<FVector> EdgeDirections;

    static FConvexShape MakeSphere(const FVector& Center, double Radius);
    // HalfHeight is the engine's: centre to the tip of a cap.
    static FConvexShape MakeCapsule(const FVector& Center, const FQuat& Rotation, double Radius, double HalfHeight);
    static FConvexShape MakeBox(const FVector& Center, const FQuat& Rotation, const FVector& Extent);
    // The hull under a full transform, scale included.
    static FConvexShape MakeHull(const FConvexHullData& Hull, const FTransform& Transform);
    // A line query as a degenerate sphere.
    static FConvexShape MakePoint(const FVector& P) { return MakeSphere(P, 0); }

    bool IsRound() const { return Kind == EConvexKind::Sphere || Kind == EConvexKind::Capsule; }
    double Margin() const { return IsRound() ? Radius : 0.0; }
    // Support point of the core in direction D (not normalised).
    FVector CoreSupport(const FVector& D) const;
    // Core vertices (1, 2, 8 or the hull's points), face normals and edge directions for separating axes.
    void CoreFeatures(TArray<FVector>& OutVertices, TArray<FVector>& OutFaceNormals, TArray<FVector>& OutEdges) const;
    FBox GetBounds() const;
    FConvexShape Translated(const FVector& Delta) const;
    // Capsule core end points.
    FVector SegmentA() const { return Center - Axes[2] * HalfSegment; }
    FVector SegmentB() const { return Center + Axes[2] * HalfSegment; }
};
