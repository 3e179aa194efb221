#include "NarrowPhase.h"

namespace
{
// A in the pair may be displaced by an offset (sweeps), so no shape is copied per step.
struct FPair
{
    const FConvexShape& A;
    const FConvexShape& B;
    FVector OffsetA;
    FVector SupportA(const FVector& D) const { return A.CoreSupport(D) + OffsetA; }
};

struct FSimplexVertex
{
    FVector W, PA, PB;
};

struct FSimplex
{
    FSimplexVertex V[4];
    double L[4] = {1, 0, 0, 0};
    int32 N = 0;
};

// Reduces the simplex to the sub-simplex holding the point closest to the origin; returns that point.
FVector ClosestOnSimplex(FSimplex& S, bool& bInside);

FVector Combine(const FSimplex& S, int32 Which)
{
    FVector P;
    for (int32 I = 0; I < S.N; ++I)
        P += (Which == 0 ? S.V[I].W : (Which == 1 ? S.V[I].PA : S.V[I].PB)) * S.L[I];
    return P;
}

void Keep(FSimplex& S, std::initializer_list<std::pair<int32, double>> Items)
{
    FSimplex Out;
    for (const auto& [Index, Weight] : Items)
    {
        Out.V[Out.N] = S.V[Index];
        Out.L[Out.N] = Weight;
        ++Out.N;
    }
    S = Out;
}

// Closest point of triangle (I0, I1, I2) of S to the origin, as weights over those vertices.
double TriangleWeights(const FVector& A, const FVector& B, const FVector& C, double& OutU, double& OutV, double& OutW)
{
    const FVector AB = B - A, AC = C - A, AP = -A;
    const double D1 = AB | AP, D2 = AC | AP;
    if (D1 <= 0 && D2 <= 0)
    {
        OutU = 1, OutV = 0, OutW = 0;
        return 0;
    }
    const FVector BP = -B;
    const double D3 = AB | BP, D4 = AC | BP;
    if (D3 >= 0 && D4 <= D3)
    {
        OutU = 0, OutV = 1, OutW = 0;
        return 0;
    }
    const double VC = D1 * D4 - D3 * D2;
    if (VC <= 0 && D1 >= 0 && D3 <= 0)
    {
        const double T = D1 / (D1 - D3);
        OutU = 1 - T, OutV = T, OutW = 0;
        return 0;
    }
    const FVector CP = -C;
    const double D5 = AB | CP, D6 = AC | CP;
    if (D6 >= 0 && D5 <= D6)
    {
        OutU = 0, OutV = 0, OutW = 1;
        return 0;
    }
    const double VB = D5 * D2 - D1 * D6;
    if (VB <= 0 && D2 >= 0 && D6 <= 0)
    {
        const double T = D2 / (D2 - D6);
        OutU = 1 - T, OutV = 0, OutW = T;
        return 0;
    }
    const double VA = D3 * D6 - D5 * D4;
    if (VA <= 0 && (D4 - D3) >= 0 && (D5 - D6) >= 0)
    {
        const double T = (D4 - D3) / ((D4 - D3) + (D5 - D6));
        OutU = 0, OutV = 1 - T, OutW = T;
        return 0;
    }
    const double Denom = 1.0 / (VA + VB + VC);
    OutV = VB * Denom;
    OutW = VC * Denom;
    OutU = 1 - OutV - OutW;
    return 0;
}

void ReduceTriangle(FSimplex& S, int32 I0, int32 I1, int32 I2)
{
    double U, V, W;
    TriangleWeights(S.V[I0].W, S.V[I1].W, S.V[I2].W, U, V, W);
    FSimplex Out;
    const int32 Idx[3] = {I0, I1, I2};
    const double Wt[3] = {U, V, W};
    for (int32 K = 0; K < 3; ++K)
        if (Wt[K] > 0)
        {
            Out.V[Out.N] = S.V[Idx[K]];
            Out.L[Out.N] = Wt[K];
            ++Out.N;
        }
    if (Out.N == 0)
    {
        Out.V[0] = S.V[I0];
        Out.L[0] = 1;
        Out.N = 1;
    }
    S = Out;
}

FVector ClosestOnSimplex(FSimplex& S, bool& bInside)
{
    bInside = false;
    switch (S.N)
    {
    case 1:
        S.L[0] = 1;
        break;
    case 2:
    {
        const FVector A = S.V[0].W, AB = S.V[1].W - S.V[0].W;
        const double Den = AB.SizeSquared();
        const double T = Den > 0 ? FMath::Clamp(-(A | AB) / Den, 0.0, 1.0) : 0.0;
        if (T <= 0)
            Keep(S, {{0, 1.0}});
        else if (T >= 1)
            Keep(S, {{1, 1.0}});
        else
            Keep(S, {{0, 1 - T}, {1, T}});
        break;
    }
    case 3:
        ReduceTriangle(S, 0, 1, 2);
        break;
    case 4:
    {
        // The origin lies outside a face when it is on the other side from the opposite vertex.
        const int32 Faces[4][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}};
        double BestDist = std::numeric_limits<double>::max();
        FSimplex Best;
        bool bAnyOutside = false;
        // A flat tetrahedron encloses nothing: take the best of its faces.
        const FVector E1 = S.V[1].W - S.V[0].W, E2 = S.V[2].W - S.V[0].W, E3 = S.V[3].W - S.V[0].W;
        const double Volume = FMath::Abs(E1 | (E2 ^ E3));
        const double Size = FMath::Max(E1.SizeSquared(), FMath::Max(E2.SizeSquared(), E3.SizeSquared()));
        const bool bFlat = Volume <= 1.e-12 * Size * std::sqrt(Size);
        for (const auto& F : Faces)
        {
            const FVector A = S.V[F[0]].W, B = S.V[F[1]].W, C = S.V[F[2]].W, D = S.V[F[3]].W;
            const FVector Nrm = (B - A) ^ (C - A);
            const double SignP = (-A) | Nrm;
            const double SignD = (D - A) | Nrm;
            if (bFlat || SignP * SignD < 0)
            {
                bAnyOutside = true;
                FSimplex Face = S;
                ReduceTriangle(Face, F[0], F[1], F[2]);
                const double Dist = Combine(Face, 0).SizeSquared();
                if (Dist < BestDist)
                {
                    BestDist = Dist;
                    Best = Face;
                }
            }
        }
        if (!bAnyOutside)
        {
            bInside = true;
            return FVector::ZeroVector;
        }
        S = Best;
        break;
    }
    default:
        break;
    }
    return Combine(S, 0);
}

struct FGjkResult
{
    bool bIntersect = false;
    double Distance = 0;
    FVector PA, PB;
};

// Distance between the cores of a pair.
FGjkResult Gjk(const FPair& P)
{
    FGjkResult R;
    FSimplex S;
    FVector V = (P.A.Center + P.OffsetA) - P.B.Center;
    if (V.IsZero())
        V = FVector(1, 0, 0);
    double PrevDist = std::numeric_limits<double>::max();
    for (int32 Iter = 0; Iter < 96; ++Iter)
    {
        FSimplexVertex W;
        W.PA = P.SupportA(-V);
        W.PB = P.B.CoreSupport(V);
        W.W = W.PA - W.PB;
        if (S.N > 0)
        {
            const double VV = V.SizeSquared();
            if (VV - (V | W.W) <= 1.e-12 * VV)
                break;
            bool bDuplicate = false;
            for (int32 I = 0; I < S.N; ++I)
                bDuplicate |= S.V[I].W == W.W;
            if (bDuplicate)
                break;
        }
        S.V[S.N] = W;
        ++S.N;
        bool bInside = false;
        const FVector NewV = ClosestOnSimplex(S, bInside);
        if (bInside)
        {
            R.bIntersect = true;
            return R;
        }
        const double Dist = NewV.SizeSquared();
        if (Dist <= 1.e-20)
        {
            R.bIntersect = true;
            return R;
        }
        V = NewV;
        if (Dist >= PrevDist)
            break;
        PrevDist = Dist;
    }
    R.Distance = V.Size();
    R.PA = Combine(S, 1);
    R.PB = Combine(S, 2);
    return R;
}

FVector AnyPerpendicular(const FVector& D)
{
    const FVector Ref = FMath::Abs(D.Z) < 0.9 ? FVector(0, 0, 1) : FVector(1, 0, 0);
    return (D ^ Ref).GetSafeNormal(0);
}

// Minimum translation of the intersecting cores by separating axes (exact for convex polytopes).
FShapeSeparation PenetrationBySat(const FPair& P)
{
    thread_local TArray<FVector> VA, FA, EA, VB, FB, EB;
    P.A.CoreFeatures(VA, FA, EA);
    P.B.CoreFeatures(VB, FB, EB);
    for (FVector& X : VA)
        X += P.OffsetA;
    double BestDepth = std::numeric_limits<double>::max();
    FVector BestAxis(0, 0, 1);
    auto TryAxis = [&](const FVector& Axis) {
        double MinA = std::numeric_limits<double>::max(), MaxA = -MinA, MinB = MinA, MaxB = -MinA;
        for (const FVector& X : VA)
        {
            const double D = X | Axis;
            MinA = FMath::Min(MinA, D);
            MaxA = FMath::Max(MaxA, D);
        }
        for (const FVector& X : VB)
        {
            const double D = X | Axis;
            MinB = FMath::Min(MinB, D);
            MaxB = FMath::Max(MaxB, D);
        }
        const double PushPlus = MaxB - MinA; // move A along +Axis
        const double PushMinus = MaxA - MinB; // move A along -Axis
        if (PushPlus < BestDepth)
        {
            BestDepth = PushPlus;
            BestAxis = Axis;
        }
        if (PushMinus < BestDepth)
        {
            BestDepth = PushMinus;
            BestAxis = -Axis;
        }
    };
    for (const FVector& N : FA)
        TryAxis(N);
    for (const FVector& N : FB)
        TryAxis(N);
    for (const FVector& E1 : EA)
        for (const FVector& E2 : EB)
        {
            const FVector C = E1 ^ E2;
            const double Len = C.Size();
            if (Len > 1.e-9)
                TryAxis(C / Len);
        }
    if (BestDepth == std::numeric_limits<double>::max())
        BestDepth = 0;
    FShapeSeparation R;
    const double Depth = FMath::Max(0.0, BestDepth);
    R.Separation = -(Depth + P.A.Margin() + P.B.Margin());
    R.Normal = BestAxis;
    R.PointOnA = P.SupportA(-BestAxis) - BestAxis * P.A.Margin();
    R.PointOnB = R.PointOnA + BestAxis * (-R.Separation);
    return R;
}

void CoreSegment(const FConvexShape& S, const FVector& Offset, FVector& OutA, FVector& OutB)
{
    if (S.Kind == EConvexKind::Capsule)
    {
        OutA = S.SegmentA() + Offset;
        OutB = S.SegmentB() + Offset;
    }
    else
        OutA = OutB = S.Center + Offset;
}

// A normal within rounding of a face normal is that face's normal, so face contacts report it exactly.
FVector SnapToFace(const FPair& P, const FVector& N)
{
    auto Try = [&](const FConvexShape& S, double Sign, FVector& Out) {
        if (S.Kind == EConvexKind::Box)
        {
            for (const FVector& Axis : S.Axes)
                for (const FVector& Face : {Axis, -Axis})
                    if (((Face * Sign) | N) > 1.0 - 1.e-10)
                    {
                        Out = Face * Sign;
                        return true;
                    }
        }
        else if (S.Kind == EConvexKind::Hull)
        {
            for (const FPlaneEq& Plane : S.Planes)
                if (((Plane.Normal * Sign) | N) > 1.0 - 1.e-10)
                {
                    Out = Plane.Normal * Sign;
                    return true;
                }
        }
        return false;
    };
    FVector Out;
    if (Try(P.B, 1.0, Out) || Try(P.A, -1.0, Out))
        return Out;
    return N;
}

FShapeSeparation Separation(const FPair& P)
{
    FShapeSeparation R;
    const double RA = P.A.Margin(), RB = P.B.Margin();
    if (P.A.IsRound() && P.B.IsRound())
    {
        FVector A0, A1, B0, B1, CA, CB;
        CoreSegment(P.A, P.OffsetA, A0, A1);
        CoreSegment(P.B, FVector::ZeroVector, B0, B1);
        FMath::ClosestPointsSegmentSegment(A0, A1, B0, B1, CA, CB);
        const FVector D = CA - CB;
        const double Len = D.Size();
        if (Len > 1.e-12)
            R.Normal = D / Len;
        else
        {
            // Crossing axes: push along their common perpendicular.
            const FVector Axis = (A1 - A0) ^ (B1 - B0);
            R.Normal = Axis.IsNearlyZero(1.e-12) ? AnyPerpendicular((B1 - B0).IsZero() ? FVector(0, 0, 1) : (B1 - B0))
                                                 : Axis.GetSafeNormal(0);
        }
        R.Separation = Len - RA - RB;
        R.PointOnA = CA - R.Normal * RA;
        R.PointOnB = CB + R.Normal * RB;
        return R;
    }
    const FGjkResult G = Gjk(P);
    if (!G.bIntersect && G.Distance > 1.e-9)
    {
        R.Normal = SnapToFace(P, (G.PA - G.PB) / G.Distance);
        R.Separation = G.Distance - RA - RB;
        R.PointOnA = G.PA - R.Normal * RA;
        R.PointOnB = G.PB + R.Normal * RB;
        return R;
    }
    return PenetrationBySat(P);
}

bool SweepPairGeneral(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, FShapeHit& Out)
{
    FShapeSeparation S = Separation({A, B, FVector::ZeroVector});
    if (S.Separation < -CollisionOverlapTolerance)
    {
        Out = FShapeHit();
        Out.Time = 0;
        Out.bStartPenetrating = true;
        Out.PenetrationDepth = -S.Separation;
        Out.Normal = S.Normal;
        Out.ImpactPoint = S.PointOnB;
        return true;
    }
    const double Length = Delta.Size();
    if (Length <= 0)
        return false;
    if (S.Separation <= CollisionOverlapTolerance)
    {
        // Starting in touch: moving into the target is a hit at once, away or along is free.
        if (-(Delta | S.Normal) <= 1.e-9 * Length)
            return false;
        Out = FShapeHit();
        Out.Time = 0;
        Out.Normal = S.Normal;
        Out.ImpactPoint = S.PointOnB;
        return true;
    }
    double T = 0;
    for (int32 Iter = 0; Iter < 64; ++Iter)
    {
        // Closing speed along the contact normal, per unit of the sweep.
        const double Rate = -(Delta | S.Normal);
        if (S.Separation <= CollisionContactDistance)
        {
            // In contact: a hit only while moving into the target; touching and moving away or along is free.
            if (Rate <= 1.e-9 * Length)
                return false;
            Out = FShapeHit();
            Out.Time = FMath::Clamp(T + FMath::Max(0.0, S.Separation) / Rate, 0.0, 1.0);
            Out.Normal = S.Normal;
            Out.ImpactPoint = S.PointOnB;
            return true;
        }
        if (Rate <= 0)
            return false;
        // The separation is convex in T, so this step never passes the first contact.
        T += (S.Separation - 0.5 * CollisionContactDistance) / Rate;
        if (T > 1)
            return false;
        S = Separation({A, B, Delta * T});
    }
    Out = FShapeHit();
    Out.Time = T;
    Out.Normal = S.Normal;
    Out.ImpactPoint = S.PointOnB;
    return true;
}

// ---- Separating axes of boxes and small hulls ----
// The face normals of both and the cross products of their edge directions. Along each axis the gap
// is a lower bound of the distance, and between polytopes the largest gap is exactly minus the
// penetration depth when they meet. So an overlap is decided without the distance iteration, and a
// sweep that never comes near the target is ruled out in closed form; a sweep that does runs the
// general path from its start, so every hit is the general path's own, bit for bit.

// Above this many points a hull's projections cost more than the iteration they save.
constexpr size_t MaxExactHullPoints = 16;
// Decisions this close to a threshold go to the general path, which sets the rule.
constexpr double ExactMargin = 1.e-9;
// Polytopes penetrating at most this deep take the general path for their overlap answer.
constexpr double GeneralMissDepth = 1.0;
// A sweep starting at most this much beyond the touching band takes the general path.
constexpr double ClearMargin = 1.e-7;
// A sweep whose gap stays above this never reaches the advancement's contact distance: a miss.
constexpr double MissGap = 2.0 * CollisionContactDistance;

bool IsExactPolytope(const FConvexShape& S)
{
    return S.Kind == EConvexKind::Box || (S.Kind == EConvexKind::Hull && S.Points.size() <= MaxExactHullPoints);
}

// The core's extent along L (a round shape's margin left out).
void Project(const FConvexShape& S, const FVector& L, double& OutLo, double& OutHi)
{
    if (S.Kind == EConvexKind::Sphere)
    {
        OutLo = OutHi = S.Center | L;
        return;
    }
    if (S.Kind == EConvexKind::Capsule)
    {
        const double C = S.Center | L, R = S.HalfSegment * FMath::Abs(S.Axes[2] | L);
        OutLo = C - R;
        OutHi = C + R;
        return;
    }
    if (S.Kind == EConvexKind::Box)
    {
        const double C = S.Center | L;
        const double R = S.Extent.X * FMath::Abs(S.Axes[0] | L) + S.Extent.Y * FMath::Abs(S.Axes[1] | L) +
                         S.Extent.Z * FMath::Abs(S.Axes[2] | L);
        OutLo = C - R;
        OutHi = C + R;
        return;
    }
    OutLo = std::numeric_limits<double>::max();
    OutHi = -OutLo;
    for (const FVector& P : S.Points)
    {
        const double D = P | L;
        OutLo = FMath::Min(OutLo, D);
        OutHi = FMath::Max(OutHi, D);
    }
}

// Visits the separating axes of two polytopes (unit length) until Visit returns false; false then.
template <typename F>
bool ForEachSeparatingAxis(const FConvexShape& A, const FConvexShape& B, F&& Visit)
{
    auto Faces = [&](const FConvexShape& S) {
        if (S.IsRound())
            return true;
        if (S.Kind == EConvexKind::Box)
            return Visit(S.Axes[0]) && Visit(S.Axes[1]) && Visit(S.Axes[2]);
        for (const FPlaneEq& P : S.Planes)
            if (!Visit(P.Normal))
                return false;
        return true;
    };
    if (!Faces(A) || !Faces(B))
        return false;
    auto Edges = [](const FConvexShape& S, const FVector*& Out) {
        if (S.Kind == EConvexKind::Sphere)
            return size_t(0);
        if (S.Kind == EConvexKind::Capsule)
        {
            Out = &S.Axes[2];
            return size_t(S.HalfSegment > 0 ? 1 : 0);
        }
        if (S.Kind == EConvexKind::Box)
        {
            Out = S.Axes;
            return size_t(3);
        }
        Out = S.EdgeDirections.data();
        return S.EdgeDirections.size();
    };
    const FVector *EA = nullptr, *EB = nullptr;
    const size_t NA = Edges(A, EA), NB = Edges(B, EB);
    for (size_t I = 0; I < NA; ++I)
        for (size_t J = 0; J < NB; ++J)
        {
            const FVector C = EA[I] ^ EB[J];
            const double Len = C.Size();
            if (Len > 1.e-9 && !Visit(C / Len))
                return false;
        }
    return true;
}

// The largest gap over the separating axes; stops early once it exceeds StopAbove.
double SatGap(const FConvexShape& A, const FConvexShape& B, double StopAbove)
{
    double Gap = -std::numeric_limits<double>::max();
    ForEachSeparatingAxis(A, B, [&](const FVector& L) {
        double LoA, HiA, LoB, HiB;
        Project(A, L, LoA, HiA);
        Project(B, L, LoB, HiB);
        Gap = FMath::Max(Gap, FMath::Max(LoA - HiB, LoB - HiA));
        return Gap <= StopAbove;
    });
    return Gap;
}

// The first fraction of Delta at which the largest gap falls to Within, when that is at most 1.
bool SatEntry(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, double Within, double& OutEnter)
{
    double Enter = 0, Exit = 1;
    // Keeps the fractions where Gap0 + Rate * t <= Within.
    auto Limit = [&](double Gap0, double Rate) {
        const double Over = Gap0 - Within;
        if (Rate == 0)
            return Over <= 0;
        const double T = -Over / Rate;
        if (Rate < 0)
            Enter = FMath::Max(Enter, T);
        else
            Exit = FMath::Min(Exit, T);
        return Enter <= Exit;
    };
    const bool bMeets = ForEachSeparatingAxis(A, B, [&](const FVector& L) {
        double LoA, HiA, LoB, HiB;
        Project(A, L, LoA, HiA);
        Project(B, L, LoB, HiB);
        const double V = Delta | L;
        return Limit(LoA - HiB, V) && Limit(LoB - HiA, -V);
    });
    OutEnter = Enter;
    return bMeets;
}

// Round cores (a point or a segment) take part through their margins: the gaps along the axes of
// the pair then only bound the distance from below, which still rules a pair out or skips the part
// of a sweep where no contact can be.
bool TakesPartInAxes(const FConvexShape& S) { return S.IsRound() || IsExactPolytope(S); }

bool SweepPair(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, FShapeHit& Out)
{
    if (TakesPartInAxes(A) && TakesPartInAxes(B) && !(A.IsRound() && B.IsRound()))
    {
        const double Margins = A.Margin() + B.Margin();
        // Clear of the touching band at the start (else the general start rules decide), a sweep that
        // keeps its distance is a miss.
        const double Clear = CollisionOverlapTolerance + ClearMargin;
        double Enter = 0;
        if (SatGap(A, B, Clear + Margins) - Margins > Clear &&
            (Delta.Size() <= 0 || !SatEntry(A, Delta, B, MissGap + Margins, Enter)))
            return false;
    }
    return SweepPairGeneral(A, Delta, B, Out);
}

// The face of a box or hull that a contact at Point (on its surface) lies on. At an edge or a
// corner several do: the one most opposed to the sweep, as the engines report it (a floor sweep
// meeting a step's rim gets the top face, a level sweep meeting it the side); with no motion the
// one nearest the contact direction. Round targets have no faces: the contact direction.
FVector ImpactFaceNormal(const FConvexShape& Target, const FVector& Point, const FVector& Delta, const FVector& ContactNormal)
{
    if (Target.IsRound())
        return ContactNormal;
    constexpr double OnFace = 1.e-3;
    const FVector Dir = Delta.GetSafeNormal(0);
    const bool bMoving = !Dir.IsZero();
    FVector Best = ContactNormal;
    double BestScore = -2;
    auto Consider = [&](const FVector& Normal, double W) {
        if (std::abs((Normal | Point) - W) > OnFace || (Normal | ContactNormal) < -1.e-6)
            return;
        const double Score = bMoving ? -(Normal | Dir) : (Normal | ContactNormal);
        if (Score > BestScore)
        {
            BestScore = Score;
            Best = Normal;
        }
    };
    if (Target.Kind == EConvexKind::Box)
    {
        const double Half[3] = {Target.Extent.X, Target.Extent.Y, Target.Extent.Z};
        for (int32 I = 0; I < 3; ++I)
            for (const double Sign : {1.0, -1.0})
            {
                const FVector Normal = Target.Axes[I] * Sign;
                Consider(Normal, (Normal | Target.Center) + Half[I]);
            }
    }
    else
        for (const FPlaneEq& Plane : Target.Planes)
            Consider(Plane.Normal, Plane.W);
    return Best;
}

// First parameter in [0, inf) at which Start + t*Delta enters a sphere; false when it does not.
bool RaySphereEntry(const FVector& Start, const FVector& Delta, const FVector& C, double R, double& OutT)
{
    const FVector M = Start - C;
    const double A = Delta.SizeSquared(), B = M | Delta, Cc = M.SizeSquared() - R * R;
    if (A <= 0)
        return false;
    const double Disc = B * B - A * Cc;
    if (Disc < 0)
        return false;
    const double T = (-B - std::sqrt(Disc)) / A;
    if (T < 0 && Cc > 0)
        return false;
    OutT = T;
    return true;
}

bool RayRound(const FVector& Start, const FVector& Delta, const FConvexShape& Target, FShapeHit& Out)
{
    FVector S0, S1;
    CoreSegment(Target, FVector::ZeroVector, S0, S1);
    const double R = Target.Radius;
    // The segment must pass deeper than the tolerance into the shape.
    FVector OnRay, OnCore;
    FMath::ClosestPointsSegmentSegment(Start, Start + Delta, S0, S1, OnRay, OnCore);
    if (FVector::Dist(OnRay, OnCore) >= R - CollisionOverlapTolerance)
        return false;
    FVector StartCore, Unused;
    FMath::ClosestPointsSegmentSegment(Start, Start, S0, S1, Unused, StartCore);
    const double StartDist = FVector::Dist(Start, StartCore);
    Out = FShapeHit();
    if (StartDist <= R)
    {
        Out.Time = 0;
        Out.ImpactPoint = Start;
        Out.Normal = StartDist > 1.e-12 ? (Start - StartCore) / StartDist : -Delta.GetSafeNormal(0);
        if (R - StartDist > CollisionOverlapTolerance)
        {
            Out.bStartPenetrating = true;
            Out.PenetrationDepth = R - StartDist;
        }
        return true;
    }
    double Best = std::numeric_limits<double>::max(), T = 0;
    if (RaySphereEntry(Start, Delta, S0, R, T))
        Best = FMath::Min(Best, T);
    if (RaySphereEntry(Start, Delta, S1, R, T))
        Best = FMath::Min(Best, T);
    const FVector Axis = S1 - S0;
    const double AxisLen2 = Axis.SizeSquared();
    if (AxisLen2 > 0)
    {
        // Infinite cylinder: remove the axial parts and solve the quadratic.
        const FVector M = Start - S0;
        const FVector Dp = Delta - Axis * ((Delta | Axis) / AxisLen2);
        const FVector Mp = M - Axis * ((M | Axis) / AxisLen2);
        const double A = Dp.SizeSquared(), B = Mp | Dp, C = Mp.SizeSquared() - R * R;
        const double Disc = B * B - A * C;
        if (A > 0 && Disc >= 0)
        {
            const double Tc = (-B - std::sqrt(Disc)) / A;
            const double Along = ((Start + Delta * Tc - S0) | Axis) / AxisLen2;
            if (Tc >= 0 && Along >= 0 && Along <= 1)
                Best = FMath::Min(Best, Tc);
        }
    }
    if (Best > 1)
        return false;
    Out.Time = Best;
    Out.ImpactPoint = Start + Delta * Best;
    FVector Core, Dummy;
    FMath::ClosestPointsSegmentSegment(Out.ImpactPoint, Out.ImpactPoint, S0, S1, Dummy, Core);
    Out.Normal = (Out.ImpactPoint - Core).GetSafeNormal(0);
    return true;
}

void PolytopePlanes(const FConvexShape& Target, TArray<FPlaneEq>& Out)
{
    Out.clear();
    if (Target.Kind == EConvexKind::Hull)
    {
        Out = Target.Planes;
        return;
    }
    const double E[3] = {Target.Extent.X, Target.Extent.Y, Target.Extent.Z};
    const FVector* Axes = Target.Axes;
    for (int32 I = 0; I < 3; ++I)
    {
        const double C = Target.Center | Axes[I];
        Out.push_back({Axes[I], C + E[I]});
        Out.push_back({-Axes[I], -C + E[I]});
    }
}

// Clips the segment against planes offset outward by Grow; returns the entry plane (-1 when the
// segment starts inside), or -2 for a miss.
int32 ClipPlanes(const TArray<FPlaneEq>& Planes, const FVector& Start, const FVector& Delta, double Grow,
                 double& OutEnter, double& OutExit)
{
    double Enter = 0, Exit = 1;
    int32 EnterPlane = -1;
    for (size_t I = 0; I < Planes.size(); ++I)
    {
        const double Dist = Planes[I].Distance(Start) - Grow;
        const double Dn = Planes[I].Normal | Delta;
        if (Dn == 0)
        {
            if (Dist >= 0)
                return -2;
            continue;
        }
        const double T = -Dist / Dn;
        if (Dn < 0)
        {
            if (T > Enter)
            {
                Enter = T;
                EnterPlane = static_cast<int32>(I);
            }
        }
        else
            Exit = FMath::Min(Exit, T);
        if (Dist >= 0 && Dn > 0)
            return -2;
    }
    OutEnter = Enter;
    OutExit = Exit;
    return Enter < Exit ? EnterPlane : -2;
}

bool RayPolytope(const FVector& Start, const FVector& Delta, const FConvexShape& Target, FShapeHit& Out)
{
    thread_local TArray<FPlaneEq> Planes;
    PolytopePlanes(Target, Planes);
    double Enter = 0, Exit = 0;
    // Only a segment reaching the shape shrunk by the tolerance meets it.
    if (ClipPlanes(Planes, Start, Delta, -CollisionOverlapTolerance, Enter, Exit) == -2)
        return false;
    Out = FShapeHit();
    const int32 Plane = ClipPlanes(Planes, Start, Delta, 0, Enter, Exit);
    if (Plane >= 0)
    {
        Out.Time = Enter;
        Out.ImpactPoint = Start + Delta * Enter;
        Out.Normal = Planes[Plane].Normal;
        return true;
    }
    // Starts inside or on the surface: the nearest face gives the way out.
    double Nearest = -std::numeric_limits<double>::max();
    for (const FPlaneEq& P : Planes)
    {
        const double D = P.Distance(Start);
        if (D > Nearest)
        {
            Nearest = D;
            Out.Normal = P.Normal;
        }
    }
    Out.Time = 0;
    Out.ImpactPoint = Start;
    if (-Nearest > CollisionOverlapTolerance)
    {
        Out.bStartPenetrating = true;
        Out.PenetrationDepth = -Nearest;
    }
    return true;
}
} // namespace

namespace PhysicsNarrow
{
FShapeSeparation ComputeSeparation(const FConvexShape& A, const FConvexShape& B)
{
    return Separation({A, B, FVector::ZeroVector});
}

bool Overlaps(const FConvexShape& A, const FConvexShape& B)
{
    if (TakesPartInAxes(A) && TakesPartInAxes(B) && !(A.IsRound() && B.IsRound()))
    {
        const double Margins = A.Margin() + B.Margin();
        const double Limit = -CollisionOverlapTolerance + ExactMargin;
        const double Gap = SatGap(A, B, Limit + Margins) - Margins;
        if (Gap > Limit)
            return false;
        // Between polytopes the largest gap is minus the depth itself. The general path can miss a
        // shallow penetration (its distance iteration stalls a few nanometres off on near-parallel
        // faces and reports a touch), so only a deep one is decided here: the answers stay its own.
        if (!A.IsRound() && !B.IsRound() && Gap < -GeneralMissDepth)
            return true;
    }
    return Reference::Overlaps(A, B);
}

bool Raycast(const FVector& Start, const FVector& Delta, const FConvexShape& Target, FShapeHit& Out)
{
    if (Delta.IsZero())
    {
        const FConvexShape Point = FConvexShape::MakePoint(Start);
        return Sweep(Point, Delta, Target, Out);
    }
    // A line enters through a face (or a round surface): the normal is that face's already.
    const bool bHit = Target.IsRound() ? RayRound(Start, Delta, Target, Out) : RayPolytope(Start, Delta, Target, Out);
    if (bHit)
        Out.ImpactNormal = Out.Normal;
    return bHit;
}

bool Sweep(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, FShapeHit& Out)
{
    if (!SweepPair(A, Delta, B, Out))
        return false;
    Out.ImpactNormal = ImpactFaceNormal(B, Out.ImpactPoint, Delta, Out.Normal);
    return true;
}

namespace Reference
{
bool Overlaps(const FConvexShape& A, const FConvexShape& B)
{
    return ComputeSeparation(A, B).Separation < -CollisionOverlapTolerance;
}

bool Sweep(const FConvexShape& A, const FVector& Delta, const FConvexShape& B, FShapeHit& Out)
{
    if (!SweepPairGeneral(A, Delta, B, Out))
        return false;
    Out.ImpactNormal = ImpactFaceNormal(B, Out.ImpactPoint, Delta, Out.Normal);
    return true;
}
} // namespace Reference

double PointDistance(const FConvexShape& Shape, const FVector& Point, FVector& OutClosest)
{
    const FConvexShape P = FConvexShape::MakePoint(Point);
    const FShapeSeparation S = ComputeSeparation(P, Shape);
    if (S.Separation <= 0)
    {
        OutClosest = Point;
        return 0;
    }
    OutClosest = S.PointOnB;
    return S.Separation;
}
} // namespace PhysicsNarrow
