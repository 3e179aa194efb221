/*
 * Builds placed convex shapes and answers geometric questions about them: the farthest point in a
 * direction, vertices and axes, bounds, and a moved copy. Hull data is worked out from raw points
 * by Build in its own frame, and MakeHull then places it under a transform. Spheres and capsules
 * are kept as a core, a point or a segment, with Radius held apart: the Core methods leave it out
 * and GetBounds adds it. Boxes and capsules are read through cached Axes, which must agree with
 * Rotation.
 */
#include "ConvexShape.h"

namespace
{
// Relative: Build multiplies it by the largest coordinate, or by 1 if that is smaller, so points
// reaching 50 get a tolerance of 5e-6.
constexpr double HullEpsilon = 1.e-7;

// For unit vectors. Opposite ones count as the same, since an edge line has no sign. The margin on
// the cosine is an angle of about 4.5e-5 radians.
bool SameDirection(const FVector& A, const FVector& B) { return FMath::Abs(FMath::Abs(A | B) - 1.0) < 1.e-9; }

void AddUniqueDirection(TArray<FVector>& Dirs, const FVector& D)
{
    for (const FVector& E : Dirs)
        if (SameDirection(E, D))
            return;
    Dirs.push_back(D);
}

// Call after setting Rotation; changing Rotation later leaves these stale.
void CacheAxes(FConvexShape& S)
{
    S.Axes[0] = S.Rotation.GetForwardVector();
    S.Axes[1] = S.Rotation.GetRightVector();
    S.Axes[2] = S.Rotation.GetUpVector();
}
} // namespace

// Tests every triple of points against all points, so the cost grows with the fourth power of
// their number. InPoints must not be Out's own Points, as Out is cleared first. On false, Out is
// empty.
bool FConvexHullData::Build(const TArray<FVector>& InPoints, FConvexHullData& Out)
{
    Out = FConvexHullData();
    const int32 N = static_cast<int32>(InPoints.size());
    if (N < 4)
        return false;
    for (const FVector& P : InPoints)
        if (P.ContainsNaN())
            return false;
    double Scale = 0;
    for (const FVector& P : InPoints)
        Scale = FMath::Max(Scale, FMath::Max(FMath::Abs(P.X), FMath::Max(FMath::Abs(P.Y), FMath::Abs(P.Z))));
    const double Eps = HullEpsilon * FMath::Max(1.0, Scale);
    // Every plane through three points with all points on one side is a face plane.
    for (int32 I = 0; I < N; ++I)
        for (int32 J = I + 1; J < N; ++J)
            for (int32 K = J + 1; K < N; ++K)
            {
                // Its length is twice the triangle's area and grows with the square of the size,
                // hence the second factor of scale in the limit below. Collinear or coincident
                // triples fall under that limit and have no usable normal.
                FVector Nrm = (InPoints[J] - InPoints[I]) ^ (InPoints[K] - InPoints[I]);
                const double Len = Nrm.Size();
                if (Len <= Eps * FMath::Max(1.0, Scale))
                    continue;
                Nrm = Nrm / Len;
                const double W = Nrm | InPoints[I];
                bool bAbove = false, bBelow = false;
                for (const FVector& P : InPoints)
                {
                    const double D = (Nrm | P) - W;
                    bAbove |= D > Eps;
                    bBelow |= D < -Eps;
                }
                if (bAbove && bBelow)
                    continue;
                // Flipped so that the points lie on or below the plane and the normal points
                // outwards; W is then taken again from the final normal.
                if (bAbove)
                    Nrm = -Nrm;
                FPlaneEq Plane{Nrm, Nrm | InPoints[I]};
                // A face with more than three corners turns up repeatedly: each side of a cube is
                // found by four triples and stored once.
                bool bKnown = false;
                for (const FPlaneEq& E : Out.Planes)
                    bKnown |= (E.Normal | Plane.Normal) > 1.0 - 1.e-9 && FMath::Abs(E.W - Plane.W) <= Eps;
                if (!bKnown)
                    Out.Planes.push_back(Plane);
            }
    // A solid has at least four faces. A flat set gives one plane, or two with opposite normals,
    // and collinear points give none, so both are refused here.
    if (Out.Planes.size() < 4)
    {
        Out = FConvexHullData();
        return false;
    }
    // Keep only points on at least three faces (the vertices); edges join faces sharing two vertices.
    for (const FVector& P : InPoints)
    {
        // A point inside a face lies on one plane and a point along an edge on two, so neither is
        // kept as a vertex.
        int32 On = 0;
        for (const FPlaneEq& Plane : Out.Planes)
            On += FMath::Abs(Plane.Distance(P)) <= Eps ? 1 : 0;
        bool bDuplicate = false;
        for (const FVector& Q : Out.Points)
            bDuplicate |= FVector::DistSquared(P, Q) <= Eps * Eps;
        if (On >= 3 && !bDuplicate)
            Out.Points.push_back(P);
    }
    for (size_t A = 0; A < Out.Planes.size(); ++A)
        for (size_t B = A + 1; B < Out.Planes.size(); ++B)
        {
            int32 Shared = 0;
            for (const FVector& P : Out.Points)
                Shared += FMath::Abs(Out.Planes[A].Distance(P)) <= Eps && FMath::Abs(Out.Planes[B].Distance(P)) <= Eps;
            if (Shared >= 2)
            {
                // The shared edge lies in both faces, so it is perpendicular to both normals. A
                // cube's twelve edges leave three directions.
                const FVector Dir = (Out.Planes[A].Normal ^ Out.Planes[B].Normal).GetSafeNormal(1.e-18);
                if (!Dir.IsZero())
                    AddUniqueDirection(Out.EdgeDirections, Dir);
            }
        }
    return true;
}

// A solid of radius 50 from Z -50 to 50, with its first corner on +X. Sides must be at least 3:
// fewer enclose no volume and leave the hull empty.
static std::shared_ptr<const FConvexHullData> MakeRound(int32 Sides, bool bCone)
{
    TArray<FVector> Points;
    for (int32 I = 0; I < Sides; ++I)
    {
        const double A = 2.0 * UE_PI * I / Sides;
        const FVector Ring(50.0 * std::cos(A), 50.0 * std::sin(A), 0);
        Points.push_back(Ring + FVector(0, 0, -50));
        if (!bCone)
            Points.push_back(Ring + FVector(0, 0, 50));
    }
    if (bCone)
        Points.push_back(FVector(0, 0, 50));
    auto Hull = std::make_shared<FConvexHullData>();
    FConvexHullData::Build(Points, *Hull);
    return Hull;
}

std::shared_ptr<const FConvexHullData> FConvexHullData::MakeCylinder(int32 Sides) { return MakeRound(Sides, false); }
std::shared_ptr<const FConvexHullData> FConvexHullData::MakeCone(int32 Sides) { return MakeRound(Sides, true); }

FConvexShape FConvexShape::MakeSphere(const FVector& Center, double Radius)
{
    FConvexShape S;
    S.Kind = EConvexKind::Sphere;
    S.Center = Center;
    S.Radius = FMath::Max(0.0, Radius);
    return S;
}

FConvexShape FConvexShape::MakeCapsule(const FVector& Center, const FQuat& Rotation, double Radius, double HalfHeight)
{
    FConvexShape S;
    S.Kind = EConvexKind::Capsule;
    S.Center = Center;
    S.Rotation = Rotation;
    S.Radius = FMath::Max(0.0, Radius);
    // HalfHeight includes the round caps: 88 with radius 34 leaves a half segment of 54. A
    // HalfHeight below the radius gives 0, which makes a sphere.
    S.HalfSegment = FMath::Max(0.0, HalfHeight - S.Radius);
    CacheAxes(S);
    return S;
}

FConvexShape FConvexShape::MakeBox(const FVector& Center, const FQuat& Rotation, const FVector& Extent)
{
    FConvexShape S;
    S.Kind = EConvexKind::Box;
    S.Center = Center;
    S.Rotation = Rotation;
    S.Extent = FVector(FMath::Max(0.0, Extent.X), FMath::Max(0.0, Extent.Y), FMath::Max(0.0, Extent.Z));
    CacheAxes(S);
    return S;
}

FConvexShape FConvexShape::MakeHull(const FConvexHullData& Hull, const FTransform& Transform)
{
    FConvexShape S;
    S.Kind = EConvexKind::Hull;
    S.Rotation = Transform.Rotation;
    CacheAxes(S);
    // A zero scale would flatten the hull; keep a sliver so its planes stay defined.
    auto Safe = [](double V) { return FMath::Abs(V) < 1.e-4 ? (V < 0 ? -1.e-4 : 1.e-4) : V; };
    const FVector Scale(Safe(Transform.Scale3D.X), Safe(Transform.Scale3D.Y), Safe(Transform.Scale3D.Z));
    // Carries the adjusted scale, so that the points agree with the normals computed from it
    // below.
    const FTransform T(Transform.Rotation, Transform.Translation, Scale);
    FVector Sum;
    for (const FVector& P : Hull.Points)
    {
        S.Points.push_back(T.TransformPosition(P));
        Sum += S.Points.back();
    }
    S.Center = Hull.Points.empty() ? T.Translation : Sum / static_cast<double>(Hull.Points.size());
    for (const FPlaneEq& Plane : Hull.Planes)
    {
        // Normals take the inverse scale to stay perpendicular to their face. Under scale (2,1,1)
        // the normal (0.707,0.707,0) becomes (0.447,0.894,0). A negative scale still leaves it
        // pointing outwards.
        const FVector N = T.Rotation.RotateVector(Plane.Normal / Scale).GetSafeNormal(0);
        // W is measured on the placed points, so translation is included and no point lies above
        // the plane.
        double W = -std::numeric_limits<double>::max();
        for (const FVector& P : S.Points)
            W = FMath::Max(W, N | P);
        S.Planes.push_back({N, W});
    }
    // Made unique again, because uneven scale can bring two directions together.
    for (const FVector& E : Hull.EdgeDirections)
        AddUniqueDirection(S.EdgeDirections, T.TransformVector(E).GetSafeNormal(0));
    return S;
}

// Farthest core point along D, which need not be unit length as only signs and comparisons matter.
FVector FConvexShape::CoreSupport(const FVector& D) const
{
    switch (Kind)
    {
    case EConvexKind::Sphere:
        return Center;
    case EConvexKind::Capsule:
        return (D | Axes[2]) >= 0 ? SegmentB() : SegmentA();
    case EConvexKind::Box:
    {
        FVector P = Center;
        const double E[3] = {Extent.X, Extent.Y, Extent.Z};
        for (int32 I = 0; I < 3; ++I)
        {
            const FVector Axis = Axes[I];
            // Each axis is decided alone, and zero counts as positive: an unrotated box of extent
            // (10,20,30) asked along (1,-2,0) gives the corner (10,-20,30) from its centre.
            P += Axis * ((D | Axis) >= 0 ? E[I] : -E[I]);
        }
        return P;
    }
    case EConvexKind::Hull:
    {
        // Stays at Center when there are no points; on a tie the earlier point is kept.
        FVector Best = Center;
        double BestDot = -std::numeric_limits<double>::max();
        for (const FVector& P : Points)
        {
            const double Dot = P | D;
            if (Dot > BestDot)
            {
                BestDot = Dot;
                Best = P;
            }
        }
        return Best;
    }
    }
    return Center;
}

// Replaces the contents of all three arrays. A sphere yields just its centre, with no normals or
// edges.
void FConvexShape::CoreFeatures(TArray<FVector>& OutVertices, TArray<FVector>& OutFaceNormals,
                                TArray<FVector>& OutEdges) const
{
    OutVertices.clear();
    OutFaceNormals.clear();
    OutEdges.clear();
    switch (Kind)
    {
    case EConvexKind::Sphere:
        OutVertices.push_back(Center);
        break;
    case EConvexKind::Capsule:
        OutVertices.push_back(SegmentA());
        OutVertices.push_back(SegmentB());
        // A segment of no length has no edge to offer, though both of its coinciding ends are
        // still listed.
        if (HalfSegment > 0)
            OutEdges.push_back(Axes[2]);
        break;
    case EConvexKind::Box:
        for (int32 I = 0; I < 8; ++I)
        {
            const FVector Local((I & 1) ? Extent.X : -Extent.X, (I & 2) ? Extent.Y : -Extent.Y,
                                (I & 4) ? Extent.Z : -Extent.Z);
            OutVertices.push_back(Center + Axes[0] * Local.X + Axes[1] * Local.Y + Axes[2] * Local.Z);
        }
        // Opposite faces share an axis, so three normals stand for six faces; a hull lists one
        // outward normal per face instead.
        for (int32 I = 0; I < 3; ++I)
        {
            OutFaceNormals.push_back(Axes[I]);
            OutEdges.push_back(Axes[I]);
        }
        break;
    case EConvexKind::Hull:
        OutVertices = Points;
        for (const FPlaneEq& P : Planes)
            OutFaceNormals.push_back(P.Normal);
        OutEdges = EdgeDirections;
        break;
    }
}

FBox FConvexShape::GetBounds() const
{
    switch (Kind)
    {
    case EConvexKind::Sphere:
        return FBox::BuildAABB(Center, FVector(Radius));
    case EConvexKind::Capsule:
    {
        FBox B = FBox::BuildAABB(SegmentA(), FVector(Radius));
        B += FBox::BuildAABB(SegmentB(), FVector(Radius));
        return B;
    }
    case EConvexKind::Box:
    {
        FVector Half;
        const double E[3] = {Extent.X, Extent.Y, Extent.Z};
        for (int32 I = 0; I < 3; ++I)
        {
            // Each axis adds its absolute reach in X, Y and Z. Turned 45 degrees about Z, extents
            // of 10 and 10 reach 7.07 + 7.07 = 14.14 in X.
            const FVector Axis = Axes[I] * E[I];
            Half += FVector(FMath::Abs(Axis.X), FMath::Abs(Axis.Y), FMath::Abs(Axis.Z));
        }
        return FBox::BuildAABB(Center, Half);
    }
    case EConvexKind::Hull:
    {
        FBox B;
        for (const FVector& P : Points)
            B += P;
        // Without points the box was never made valid, so a box of no size at Center is returned.
        return B.IsValid ? B : FBox(Center, Center);
    }
    }
    return FBox(Center, Center);
}

FConvexShape FConvexShape::Translated(const FVector& Delta) const
{
    FConvexShape S = *this;
    S.Center += Delta;
    for (FVector& P : S.Points)
        P += Delta;
    // Moving a plane changes only its offset, by the part of Delta along the normal: normal +X
    // with W 50 moved by (10,5,0) gets W 60. Axes and edge directions do not change.
    for (FPlaneEq& P : S.Planes)
        P.W += P.Normal | Delta;
    return S;
}
