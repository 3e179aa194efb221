// Pair queries: rays, sweeps, overlaps and distances between the convex shapes.
#include <gtest/gtest.h>

#include "NarrowPhase.h"

namespace
{
constexpr double Tol = CollisionOverlapTolerance;

FConvexHullData PrismHull(const FVector& Half)
{
    TArray<FVector> Points;
    for (int32 I = 0; I < 8; ++I)
        Points.push_back(FVector((I & 1) ? Half.X : -Half.X, (I & 2) ? Half.Y : -Half.Y, (I & 4) ? Half.Z : -Half.Z));
    FConvexHullData Hull;
    EXPECT_TRUE(FConvexHullData::Build(Points, Hull));
    return Hull;
}

// A shape of each kind, centred on C, reaching exactly 10 cm along -X from C.
FConvexShape ShapeOfKind(EConvexKind Kind, const FVector& C)
{
    static const FConvexHullData Hull = PrismHull(FVector(10, 7, 5));
    switch (Kind)
    {
    case EConvexKind::Sphere:
        return FConvexShape::MakeSphere(C, 10);
    case EConvexKind::Capsule:
        return FConvexShape::MakeCapsule(C, FQuat::Identity, 10, 30);
    case EConvexKind::Box:
        return FConvexShape::MakeBox(C, FQuat::Identity, FVector(10, 20, 15));
    case EConvexKind::Hull:
        return FConvexShape::MakeHull(Hull, FTransform(C));
    }
    return {};
}
const EConvexKind AllKinds[] = {EConvexKind::Sphere, EConvexKind::Capsule, EConvexKind::Box, EConvexKind::Hull};
} // namespace

TEST(NarrowPhase, RayOntoEachFaceOfRotatedBoxGivesThatFaceNormal)
{
    const FQuat Rot = FRotator(20, 35, -15).Quaternion();
    const FVector Centre(100, -50, 30);
    const FVector Extent(40, 25, 10);
    const FConvexShape Box = FConvexShape::MakeBox(Centre, Rot, Extent);
    const struct
    {
        FVector LocalNormal;
        double Half;
    } Faces[] = {{{1, 0, 0}, 40}, {{-1, 0, 0}, 40}, {{0, 1, 0}, 25}, {{0, -1, 0}, 25}, {{0, 0, 1}, 10}, {{0, 0, -1}, 10}};
    for (const auto& F : Faces)
    {
        const FVector N = Rot.RotateVector(F.LocalNormal);
        // Slightly off-centre and oblique, so the entry is not trivially on an axis.
        const FVector OnFace = Centre + N * F.Half + Rot.RotateVector(FVector(F.LocalNormal.X == 0 ? 3 : 0, F.LocalNormal.Y == 0 ? -2 : 0, F.LocalNormal.Z == 0 ? 1 : 0));
        const FVector Start = OnFace + N * 200 + Rot.RotateVector(FVector(1, 1, 1)) * 5;
        const FVector Delta = (OnFace - Start) * 2.0;
        FShapeHit Hit;
        ASSERT_TRUE(PhysicsNarrow::Raycast(Start, Delta, Box, Hit)) << N.ToString();
        EXPECT_TRUE(Hit.Normal.Equals(N, 1e-9)) << Hit.Normal.ToString() << " want " << N.ToString();
        EXPECT_NEAR(Hit.Time, 0.5, 1e-9);
        EXPECT_TRUE(Hit.ImpactPoint.Equals(OnFace, 1e-7));
        EXPECT_FALSE(Hit.bStartPenetrating);
    }
}

TEST(NarrowPhase, RaysAgainstRoundShapesAndGrazing)
{
    const FConvexShape Sphere = FConvexShape::MakeSphere(FVector(0, 0, 0), 10);
    const FConvexShape Capsule = FConvexShape::MakeCapsule(FVector(0, 0, 0), FQuat::Identity, 10, 40);
    const struct
    {
        const FConvexShape* Shape;
        FVector Start, Delta;
        bool bHit;
        double Time;
        FVector Normal;
    } Cases[] = {
        {&Sphere, {-50, 0, 0}, {100, 0, 0}, true, 0.4, {-1, 0, 0}},
        {&Sphere, {-50, 10, 0}, {100, 0, 0}, false, 0, {}},          // tangent: touching only
        {&Sphere, {-50, 9.9, 0}, {100, 0, 0}, true, 0, {}},          // chord
        {&Capsule, {-50, 0, 20}, {100, 0, 0}, true, 0.4, {-1, 0, 0}}, // cylinder part
        {&Capsule, {0, 0, 100}, {0, 0, -100}, true, 0.6, {0, 0, 1}},  // cap tip at z 40
        {&Capsule, {-50, 0, 40}, {0, 0, 0}, false, 0, {}},           // zero length outside
        {&Capsule, {-10, 0, -60}, {0, 0, 120}, false, 0, {}},        // along the side surface
    };
    for (const auto& C : Cases)
    {
        FShapeHit Hit;
        const bool bHit = PhysicsNarrow::Raycast(C.Start, C.Delta, *C.Shape, Hit);
        EXPECT_EQ(bHit, C.bHit) << C.Start.ToString();
        if (bHit && C.Time > 0)
        {
            EXPECT_NEAR(Hit.Time, C.Time, 1e-9);
            EXPECT_TRUE(Hit.Normal.Equals(C.Normal, 1e-9)) << Hit.Normal.ToString();
        }
    }
}

TEST(NarrowPhase, TouchingIsNotOverlappingForEveryPair)
{
    // B sits at the origin; A is placed along +X so that the two just touch, then pushed in.
    for (EConvexKind KA : AllKinds)
        for (EConvexKind KB : AllKinds)
        {
            const FConvexShape B = ShapeOfKind(KB, FVector::ZeroVector);
            const double ReachB = B.CoreSupport(FVector(1, 0, 0)).X + B.Margin();
            const FConvexShape Probe = ShapeOfKind(KA, FVector::ZeroVector);
            const double ReachA = -(Probe.CoreSupport(FVector(-1, 0, 0)).X - Probe.Margin());
            const double Contact = ReachB + ReachA;
            const struct
            {
                double Push;
                bool bOverlap;
            } Steps[] = {{-1.0, false}, {0.0, false}, {0.5 * Tol, false}, {2.0 * Tol, true}, {3.0, true}};
            for (const auto& S : Steps)
            {
                const FConvexShape A = ShapeOfKind(KA, FVector(Contact - S.Push, 0, 0));
                EXPECT_EQ(PhysicsNarrow::Overlaps(A, B), S.bOverlap)
                    << int(KA) << " vs " << int(KB) << " push " << S.Push;
                if (S.Push > 0 && S.Push < 1)
                {
                    const FShapeSeparation Sep = PhysicsNarrow::ComputeSeparation(A, B);
                    EXPECT_NEAR(Sep.Separation, -S.Push, 1e-7) << int(KA) << " vs " << int(KB);
                    EXPECT_TRUE(Sep.Normal.Equals(FVector(1, 0, 0), 1e-6)) << Sep.Normal.ToString();
                }
            }
        }
}

TEST(NarrowPhase, SweepContactTimesAndStartStates)
{
    for (EConvexKind KA : AllKinds)
        for (EConvexKind KB : AllKinds)
        {
            const FConvexShape B = ShapeOfKind(KB, FVector::ZeroVector);
            const FConvexShape Probe = ShapeOfKind(KA, FVector::ZeroVector);
            const double Contact =
                B.CoreSupport(FVector(1, 0, 0)).X + B.Margin() - (Probe.CoreSupport(FVector(-1, 0, 0)).X - Probe.Margin());
            const FString Label = Printf("%d vs %d", int(KA), int(KB));
            FShapeHit Hit;
            // Approaching from 50 cm away: first contact after 50 of 100 cm.
            ASSERT_TRUE(PhysicsNarrow::Sweep(ShapeOfKind(KA, FVector(Contact + 50, 0, 0)), FVector(-100, 0, 0), B, Hit))
                << Label;
            EXPECT_NEAR(Hit.Time, 0.5, 1e-6) << Label;
            EXPECT_TRUE(Hit.Normal.Equals(FVector(1, 0, 0), 1e-6)) << Label;
            EXPECT_FALSE(Hit.bStartPenetrating);
            // Touching, then moving away or along: free.
            const FConvexShape Touching = ShapeOfKind(KA, FVector(Contact, 0, 0));
            EXPECT_FALSE(PhysicsNarrow::Sweep(Touching, FVector(30, 0, 0), B, Hit)) << Label;
            EXPECT_FALSE(PhysicsNarrow::Sweep(Touching, FVector(0, 0, 3), B, Hit)) << Label;
            // Touching and moving in: blocked at once, not penetrating.
            ASSERT_TRUE(PhysicsNarrow::Sweep(Touching, FVector(-5, 0, 0), B, Hit)) << Label;
            EXPECT_EQ(Hit.Time, 0.0);
            EXPECT_FALSE(Hit.bStartPenetrating);
            // Penetrating by 2 cm: start penetration with the way out and its depth.
            ASSERT_TRUE(PhysicsNarrow::Sweep(ShapeOfKind(KA, FVector(Contact - 2, 0, 0)), FVector(0, 50, 0), B, Hit))
                << Label;
            EXPECT_TRUE(Hit.bStartPenetrating) << Label;
            EXPECT_EQ(Hit.Time, 0.0);
            EXPECT_NEAR(Hit.PenetrationDepth, 2.0, 1e-6) << Label;
            EXPECT_TRUE(Hit.Normal.Equals(FVector(1, 0, 0), 1e-6)) << Label << Hit.Normal.ToString();
            // Passing by 1 cm to the side never meets it.
            const double Side = B.CoreSupport(FVector(0, 1, 0)).Y + B.Margin() - (Probe.CoreSupport(FVector(0, -1, 0)).Y - Probe.Margin());
            EXPECT_FALSE(PhysicsNarrow::Sweep(ShapeOfKind(KA, FVector(Contact + 50, Side + 1, 0)), FVector(-200, 0, 0), B, Hit))
                << Label;
        }
}

TEST(NarrowPhase, BoxSweepOntoLedgeGivesExactContactTime)
{
    // A 20 cm cube falling obliquely onto a ledge whose top is at z 40: the bottom face meets the top face.
    const FConvexShape Ledge = FConvexShape::MakeBox(FVector(0, 0, 15), FQuat::Identity, FVector(70, 100, 25));
    const FConvexShape Body = FConvexShape::MakeBox(FVector(-30, 0, 100), FQuat::Identity, FVector(10, 10, 10));
    FShapeHit Hit;
    ASSERT_TRUE(PhysicsNarrow::Sweep(Body, FVector(40, 0, -80), Ledge, Hit));
    EXPECT_NEAR(Hit.Time, 50.0 / 80.0, 1e-9);
    EXPECT_TRUE(Hit.Normal.Equals(FVector(0, 0, 1), 1e-12));
    EXPECT_NEAR(Hit.ImpactPoint.Z, 40.0, 1e-9);
    // Rotated 45 degrees about Z and swept sideways onto a wall face: the corner arrives first.
    const FConvexShape Wall = FConvexShape::MakeBox(FVector(100, 0, 0), FQuat::Identity, FVector(10, 200, 110));
    const FConvexShape Diamond = FConvexShape::MakeBox(FVector(0, 0, 0), FRotator(0, 45, 0).Quaternion(), FVector(10, 10, 10));
    ASSERT_TRUE(PhysicsNarrow::Sweep(Diamond, FVector(200, 0, 0), Wall, Hit));
    EXPECT_NEAR(Hit.Time * 200, 90 - 10 * std::sqrt(2.0), 1e-6);
    EXPECT_TRUE(Hit.Normal.Equals(FVector(-1, 0, 0), 1e-9));
}

TEST(NarrowPhase, CapsuleOverlaps)
{
    const FConvexShape Capsule = FConvexShape::MakeCapsule(FVector(0, 0, 0), FQuat::Identity, 34, 88);
    const struct
    {
        FConvexShape Other;
        bool bOverlap;
    } Cases[] = {
        {FConvexShape::MakeBox(FVector(0, 0, -98), FQuat::Identity, FVector(100, 100, 10)), false},  // floor just under the cap tip
        {FConvexShape::MakeBox(FVector(0, 0, -97.9), FQuat::Identity, FVector(100, 100, 10)), true},
        {FConvexShape::MakeBox(FVector(34 + 24, 34 + 24, 0), FQuat::Identity, FVector(24, 24, 24)), false}, // corner gap
        {FConvexShape::MakeSphere(FVector(0, 0, 88 + 20), 20), false},
        {FConvexShape::MakeSphere(FVector(0, 0, 88 + 19.9), 20), true},
        {FConvexShape::MakeCapsule(FVector(68, 0, 0), FRotator(0, 0, 90).Quaternion(), 34, 88), false}, // lying along Y
        {FConvexShape::MakeCapsule(FVector(67.9, 0, 0), FRotator(0, 0, 90).Quaternion(), 34, 88), true},
        {FConvexShape::MakeCapsule(FVector(0, 0, 0), FRotator(90, 0, 0).Quaternion(), 34, 88), true}, // crossing axes
    };
    for (const auto& C : Cases)
        EXPECT_EQ(PhysicsNarrow::Overlaps(Capsule, C.Other), C.bOverlap) << C.Other.Center.ToString();
}

TEST(NarrowPhase, HullFromEightPointPrismAndDegeneratePointSets)
{
    // A camp prism: a rotated 8-point footprint with its own bottom and top.
    TArray<FVector> Points;
    const FVector Corners[4] = {{-200, -10, 0}, {200, -10, 0}, {200, 10, 0}, {-200, 10, 0}};
    for (double Z : {0.0, 300.0})
        for (const FVector& C : Corners)
            Points.push_back(FRotator(0, 30, 0).RotateVector(C) + FVector(0, 0, Z));
    FConvexHullData Hull;
    ASSERT_TRUE(FConvexHullData::Build(Points, Hull));
    EXPECT_EQ(Hull.Planes.size(), 6u);
    EXPECT_EQ(Hull.Points.size(), 8u);
    EXPECT_EQ(Hull.EdgeDirections.size(), 3u);
    const FConvexShape Shape = FConvexShape::MakeHull(Hull, FTransform(FVector(1000, 0, 0)));
    FShapeHit Hit;
    ASSERT_TRUE(PhysicsNarrow::Raycast(FVector(1000, 0, 500), FVector(0, 0, -1000), Shape, Hit));
    EXPECT_NEAR(Hit.Time, 0.2, 1e-12);
    EXPECT_TRUE(Hit.Normal.Equals(FVector(0, 0, 1), 1e-12));
    // Scale applies to the hull: doubled height.
    const FConvexShape Tall = FConvexShape::MakeHull(Hull, FTransform(FQuat::Identity, FVector(1000, 0, 0), FVector(1, 1, 2)));
    ASSERT_TRUE(PhysicsNarrow::Raycast(FVector(1000, 0, 1000), FVector(0, 0, -1000), Tall, Hit));
    EXPECT_NEAR(Hit.Time, 0.4, 1e-12);

    const TArray<FVector> Flat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 0}};
    const TArray<FVector> Three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
    const TArray<FVector> Line = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    for (const TArray<FVector>* Bad : {&Flat, &Three, &Line})
        EXPECT_FALSE(FConvexHullData::Build(*Bad, Hull));
    const auto Cylinder = FConvexHullData::MakeCylinder(32);
    EXPECT_EQ(Cylinder->Planes.size(), 34u);
    const auto Cone = FConvexHullData::MakeCone(32);
    EXPECT_EQ(Cone->Planes.size(), 33u);
}

TEST(NarrowPhase, PointDistanceInsideAndOutside)
{
    const FConvexShape Box = FConvexShape::MakeBox(FVector(0, 0, 0), FRotator(0, 90, 0).Quaternion(), FVector(10, 20, 5));
    const struct
    {
        FVector Point;
        double Distance;
        FVector Closest;
    } Cases[] = {
        {{0, 0, 0}, 0, {0, 0, 0}},
        {{0, 0, 15}, 10, {0, 0, 5}},
        {{30, 0, 0}, 10, {20, 0, 0}},   // rotated: the 20 cm half size lies along X
        {{23, 13, 9}, std::sqrt(9.0 + 9 + 16), {20, 10, 5}},
    };
    for (const auto& C : Cases)
    {
        FVector Closest;
        EXPECT_NEAR(PhysicsNarrow::PointDistance(Box, C.Point, Closest), C.Distance, 1e-9) << C.Point.ToString();
        EXPECT_TRUE(Closest.Equals(C.Closest, 1e-9)) << Closest.ToString();
    }
}

TEST(LineBoxIntersection, SlabRuleWithZeroDirectionComponents)
{
    const FBox Box(FVector(-10, -10, -10), FVector(10, 10, 10));
    auto Inverse = [](const FVector& D) {
        auto R = [](double V) { return V == 0 ? 3.4e38 : 1.0 / V; };
        return FVector(R(D.X), R(D.Y), R(D.Z));
    };
    const struct
    {
        FVector Start, End;
        bool bHit;
    } Cases[] = {
        {{-50, 0, 0}, {50, 0, 0}, true},     // Y and Z zero
        {{-50, 20, 0}, {50, 20, 0}, false},  // parallel outside the Y slab
        {{-50, 10, 10}, {50, 10, 10}, true}, // along an edge: the closed slab counts it
        {{0, 0, 50}, {0, 0, 11}, false},     // stops short
        {{0, 0, 50}, {0, 0, 10}, true},      // ends on the face
        {{0, 0, 0}, {0, 0, 0}, true},        // zero segment inside
        {{30, 30, 0}, {30, 30, 0}, false},   // zero segment outside
        {{-50, -50, 0}, {50, 50, 0}, true},
        {{-50, -30, 0}, {0, 30, 0}, false},  // crosses both slabs at different times
    };
    for (const auto& C : Cases)
    {
        const FVector D = C.End - C.Start;
        EXPECT_EQ(FMath::LineBoxIntersection(Box, C.Start, C.End, D, Inverse(D)), C.bHit)
            << C.Start.ToString() << " -> " << C.End.ToString();
    }
}

TEST(NarrowPhase, SweepsMeetingAnEdgeReportTheFaceMostOpposedToTheSweepAsImpactNormal)
{
    // A step 50 cm high (top at z 50, near edge at x 0), as a box and as a rotated hull; a capsule
    // of the pawn's shape meets its rim. Normal is the contact direction, ImpactNormal the face.
    const FConvexShape StepBox = FConvexShape::MakeBox(FVector(100, 0, 25), FQuat::Identity, FVector(100, 200, 25));
    static const FConvexHullData Prism = PrismHull(FVector(200, 100, 25));
    const FConvexShape StepHull = FConvexShape::MakeHull(Prism, FTransform(FRotator(0, 90, 0), FVector(100, 0, 25)));
    const double Diag = std::sqrt(0.5);
    const struct
    {
        const char* What;
        FVector Start;
        FVector Delta;
        FVector Face;
        FVector Contact; // the contact direction where it is known in closed form
    } Cases[] = {
        // Falling onto the rim, the capsule's centre 10 cm outside the edge: the top face, a tilted contact.
        {"down onto the rim", FVector(-10, 0, 200), FVector(0, 0, -200), FVector(0, 0, 1), FVector(-10, 0, std::sqrt(34.0 * 34 - 100)) / 34},
        // Level into the rim 20 cm up the lower cap: the side face.
        {"level into the rim", FVector(-100, 0, 50 + 88 - 34 - 20), FVector(200, 0, 0), FVector(-1, 0, 0), FVector()},
        // Diagonally down onto the rim, more down than across: the top face.
        {"steeply onto the rim", FVector(-40, 0, 200), FVector(60, 0, -200), FVector(0, 0, 1), FVector()},
        // Squarely onto the face: both agree.
        {"onto the face", FVector(-100, 0, 80), FVector(100, 0, 0), FVector(-1, 0, 0), FVector(-1, 0, 0)},
        // Into the vertical corner edge at 45 degrees: one of the two side faces, never the edge direction.
        {"into the corner", FVector(-100, -300, 20), FVector(200, 200, 0), FVector(0, -1, 0), FVector(-Diag, -Diag, 0)},
    };
    for (const FConvexShape* Step : {&StepBox, &StepHull})
        for (const auto& Case : Cases)
        {
            const FConvexShape Capsule = FConvexShape::MakeCapsule(Case.Start, FQuat::Identity, 34, 88);
            FShapeHit Hit;
            ASSERT_TRUE(PhysicsNarrow::Sweep(Capsule, Case.Delta, *Step, Hit)) << Case.What;
            EXPECT_TRUE(Hit.ImpactNormal.Equals(Case.Face, 1e-6) ||
                        (FString(Case.What) == "into the corner" && Hit.ImpactNormal.Equals(FVector(-1, 0, 0), 1e-6)))
                << Case.What << ": " << Hit.ImpactNormal.ToString();
            if (!Case.Contact.IsZero())
            {
                EXPECT_TRUE(Hit.Normal.Equals(Case.Contact, 1e-4)) << Case.What << ": " << Hit.Normal.ToString();
            }
        }
    // Round targets have no faces: the two agree; a line's entry face is its normal already.
    const FConvexShape Ball = FConvexShape::MakeSphere(FVector(0, 0, 0), 50);
    FShapeHit Hit;
    ASSERT_TRUE(PhysicsNarrow::Sweep(FConvexShape::MakeSphere(FVector(-30, 0, 200), 10), FVector(0, 0, -300), Ball, Hit));
    EXPECT_TRUE(Hit.ImpactNormal.Equals(Hit.Normal, 1e-12));
    EXPECT_LT(Hit.Normal.Z, 0.99);
    ASSERT_TRUE(PhysicsNarrow::Raycast(FVector(50, 10, 300), FVector(0, 0, -400), StepBox, Hit));
    EXPECT_TRUE(Hit.ImpactNormal.Equals(FVector(0, 0, 1), 1e-12));
}
