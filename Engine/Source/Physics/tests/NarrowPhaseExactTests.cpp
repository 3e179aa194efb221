// The separating-axis paths for boxes and small hulls (and round shapes against them) against the
// general iteration they stand in for: the same overlap, hit or miss, start state, contact time,
// normals and point on seeded pairs placed at random, face to face, edge to face and corner to face,
// touching, slightly apart and slightly inside.
#include <gtest/gtest.h>

#include "NarrowPhase.h"
#include "RandomStream.h"

namespace
{
struct FPairCounts
{
    int32 Pairs = 0, Overlapping = 0, Hits = 0, StartPenetrating = 0, StartTouching = 0, ZeroLength = 0, Misses = 0;
};

FConvexHullData WedgeHull()
{
    // Eight points of a skewed prism: no two faces parallel to a box's unless rotated so.
    TArray<FVector> Points;
    for (const double Z : {-20.0, 25.0})
        for (const FVector& C : {FVector(-30, -10, 0), FVector(35, -15, 0), FVector(20, 18, 0), FVector(-25, 12, 0)})
            Points.push_back(C * (Z > 0 ? 0.7 : 1.0) + FVector(0, 0, Z));
    FConvexHullData Hull;
    EXPECT_TRUE(FConvexHullData::Build(Points, Hull));
    return Hull;
}

class FPairMaker
{
public:
    explicit FPairMaker(int32 Seed) : R(Seed) {}

    double Range(double Lo, double Hi) { return Lo + (Hi - Lo) * R.GetFraction(); }
    int32 Pick(int32 N) { return R.RandRange(0, N - 1); }

    FQuat Rotation()
    {
        switch (Pick(4))
        {
        case 0:
            return FQuat::Identity;
        case 1:
            return FRotator(0, Range(-180, 180), 0).Quaternion();
        case 2:
            return FRotator(0, 45.0 * Pick(8), 0).Quaternion();
        default:
            return FRotator(Range(-90, 90), Range(-180, 180), Range(-180, 180)).Quaternion();
        }
    }

    FConvexShape Shape(const FVector& Center, bool bMayBeRound)
    {
        static const FConvexHullData Wedge = WedgeHull();
        if (bMayBeRound && Pick(4) == 0)
            return Pick(3) == 0 ? FConvexShape::MakeSphere(Center, Pick(5) == 0 ? 0.0 : Range(1, 60))
                                : FConvexShape::MakeCapsule(Center, Rotation(), Range(1, 40), Range(1, 120));
        if (Pick(4) == 0)
            return FConvexShape::MakeHull(Wedge, FTransform(Rotation(), Center, FVector(Range(0.3, 2), Range(0.3, 2), Range(0.3, 2))));
        const FVector Extent(Range(0.5, 80), Range(0.5, 80), Pick(10) == 0 ? 0.0 : Range(0.5, 80));
        return FConvexShape::MakeBox(Center, Rotation(), Extent);
    }

    // A gap along a contact direction: exactly touching, within the tolerances, or clearly apart.
    double Gap()
    {
        static const double Gaps[] = {0.0, 1.e-7, -1.e-7, 1.e-5, 5.e-4, -5.e-4, 1.e-3, -1.e-3, 2.e-3, -2.e-3, 0.4, -0.4, 3.0};
        return Pick(3) == 0 ? Range(-5, 20) : Gaps[Pick(int32(std::size(Gaps)))];
    }

    // A placed against B along Dir (B's face normal, an edge or corner direction) at Gap, slid sideways.
    void PlaceAgainst(FConvexShape& A, const FConvexShape& B, const FVector& Dir, double Gap, const FVector& Slide)
    {
        const double Reach = ((B.CoreSupport(Dir) - B.Center) | Dir) + B.Margin();
        const double Back = ((A.CoreSupport(-Dir) - A.Center) | -Dir) + A.Margin();
        A = A.Translated(B.Center + Dir * (Reach + Back + Gap) + Slide - A.Center);
    }

    FVector UnitVector()
    {
        for (;;)
        {
            const FVector V(Range(-1, 1), Range(-1, 1), Range(-1, 1));
            if (V.SizeSquared() > 0.01 && V.SizeSquared() <= 1)
                return V.GetSafeNormal(0);
        }
    }

    void Make(FConvexShape& A, FConvexShape& B, FVector& Delta)
    {
        // At most one of the pair is round (two round shapes never take the separating axes).
        const bool bRoundA = Pick(2) == 0;
        B = Shape(FVector(Range(-500, 500), Range(-500, 500), Range(-100, 100)), !bRoundA);
        A = Shape(FVector::ZeroVector, bRoundA && !B.IsRound());
        const int32 Placement = Pick(5);
        FVector Dir;
        if (Placement == 0)
            Dir = UnitVector(); // corners and edges of both, in general position
        else if (Placement <= 2)
        {
            // Face to face: A's rotation is B's (a box's faces parallel), or turned about the normal.
            Dir = B.Kind == EConvexKind::Hull ? B.Planes[Pick(int32(B.Planes.size()))].Normal : B.Axes[Pick(3)] * (Pick(2) ? 1.0 : -1.0);
            if (A.Kind == EConvexKind::Box && B.Kind == EConvexKind::Box && Placement == 1)
                A = FConvexShape::MakeBox(A.Center, B.Rotation, A.Extent);
        }
        else if (Placement == 3)
        {
            // Edge or corner of B: the sum of two or three of its face normals.
            Dir = FVector::ZeroVector;
            for (int32 I = 0; I < 3; ++I)
                if (I < 2 || Pick(2))
                    Dir += B.Axes[I] * (Pick(2) ? 1.0 : -1.0);
            Dir = Dir.GetSafeNormal(0);
        }
        else
            Dir = UnitVector();
        const FVector Slide = Placement == 4 ? FVector::ZeroVector : (UnitVector() ^ Dir) * Range(0, 60);
        if (Placement == 4)
            A = A.Translated(B.Center + Dir * Range(0, 150) - A.Center); // anywhere near, often inside
        else
            PlaceAgainst(A, B, Dir, Gap(), Slide);
        switch (Pick(6))
        {
        case 0:
            Delta = FVector::ZeroVector;
            break;
        case 1:
            Delta = -Dir * Range(0, 50) + (UnitVector() ^ Dir) * Range(0, 10); // into the contact
            break;
        case 2:
            Delta = (UnitVector() ^ Dir) * Range(1, 100); // along it
            break;
        case 3:
            Delta = Dir * Range(0.01, 50); // away
            break;
        case 4:
            Delta = (B.Center - A.Center) * Range(0, 2.5); // through the target
            break;
        default:
            Delta = UnitVector() * Range(0, 300);
            break;
        }
    }

private:
    FRandomStream R;
};

// Runs Count seeded pairs through both paths and counts what they covered; Mismatches gets the first 20.
FPairCounts ComparePaths(int32 Seed, int32 Count, TArray<FString>& Mismatches)
{
    FPairMaker M(Seed);
    FPairCounts N;
    for (int32 I = 0; I < Count; ++I)
    {
        FConvexShape A, B;
        FVector Delta;
        M.Make(A, B, Delta);
        ++N.Pairs;
        auto Fail = [&](const char* What) {
            if (Mismatches.size() < 20)
                Mismatches.push_back(Printf("pair %d: %s (A %d at %s, B %d at %s, delta %s)", I, What, int32(A.Kind),
                                            A.Center.ToString().c_str(), int32(B.Kind), B.Center.ToString().c_str(),
                                            Delta.ToString().c_str()));
        };
        const bool bOverlap = PhysicsNarrow::Overlaps(A, B);
        N.Overlapping += bOverlap;
        if (bOverlap != PhysicsNarrow::Reference::Overlaps(A, B))
            Fail("overlap differs");
        FShapeHit Fast, Ref;
        const bool bFast = PhysicsNarrow::Sweep(A, Delta, B, Fast);
        const bool bRef = PhysicsNarrow::Reference::Sweep(A, Delta, B, Ref);
        N.ZeroLength += Delta.IsZero();
        if (bFast != bRef)
        {
            Fail(bRef ? "fast path missed" : "fast path hit");
            continue;
        }
        if (!bRef)
        {
            ++N.Misses;
            continue;
        }
        ++N.Hits;
        N.StartPenetrating += Ref.bStartPenetrating;
        N.StartTouching += !Ref.bStartPenetrating && Ref.Time == 0;
        // A hit is the general path's own: every field bit for bit.
        if (Fast.bStartPenetrating != Ref.bStartPenetrating || Fast.Time != Ref.Time ||
            Fast.PenetrationDepth != Ref.PenetrationDepth || Fast.Normal != Ref.Normal || Fast.ImpactNormal != Ref.ImpactNormal ||
            Fast.ImpactPoint != Ref.ImpactPoint)
            Fail(Printf("hit differs: time %.17g against %.17g", Fast.Time, Ref.Time).c_str());
    }
    return N;
}
} // namespace

TEST(NarrowPhaseExact, SeparatingAxesGiveTheGeneralPathsAnswers)
{
    TArray<FString> Mismatches;
    const FPairCounts N = ComparePaths(20261219, 40000, Mismatches);
    for (const FString& M : Mismatches)
        ADD_FAILURE() << M;
    // The seeded pairs reach every start state and both answers, so a broken branch shows.
    EXPECT_GT(N.Overlapping, 2000);
    EXPECT_GT(N.Hits, 8000);
    EXPECT_GT(N.Misses, 8000);
    EXPECT_GT(N.StartPenetrating, 2000);
    EXPECT_GT(N.StartTouching, 300);
    EXPECT_GT(N.ZeroLength, 3000);
    RecordProperty("pairs", N.Pairs);
    RecordProperty("overlapping", N.Overlapping);
    RecordProperty("hits", N.Hits);
    RecordProperty("misses", N.Misses);
    RecordProperty("start_penetrating", N.StartPenetrating);
    RecordProperty("start_touching", N.StartTouching);
    RecordProperty("zero_length", N.ZeroLength);
}

TEST(NarrowPhaseExact, ShallowOverlapOfNearParallelBodiesFarOutKeepsTheGeneralAnswer)
{
    // Two creature bodies turned almost alike, 4 km out, penetrating 0.02 and 0.003 cm along their
    // separating axes: the general path's distance iteration stalls 2-5 nm off and calls it a touch.
    // The fast path leaves shallow polytope overlaps to it, so the game's answers stay the same.
    const FVector E(60, 30, 30.875000000000004);
    const struct
    {
        FVector A, B;
        FQuat RotA, RotB;
    } Cases[] = {
        {{4145.1850408023838, -3394.2276633367887, 21.875000000000004}, {4058.4502360477363, -3353.6182832044046, 21.875000000000004},
         FQuat(0, -0., 0.84804809615642596, 0.5299192642332049), FQuat(0, -0., 0.84881915547436193, 0.52868330908001149)},
        {{3292.5315808158857, -3528.5138751761147, 21.875000000000004}, {3201.8223403605707, -3582.4384090370977, 21.875000000000004},
         FQuat(0, -0., 0.99997585404168077, 0.006949196616241919), FQuat(-0., 0, -0.7113572361575291, 0.70283062153432208)},
    };
    for (const auto& C : Cases)
    {
        const FConvexShape A = FConvexShape::MakeBox(C.A, C.RotA, E), B = FConvexShape::MakeBox(C.B, C.RotB, E);
        EXPECT_EQ(PhysicsNarrow::Overlaps(A, B), PhysicsNarrow::Reference::Overlaps(A, B)) << C.A.ToString();
        FShapeHit Fast, Ref;
        EXPECT_EQ(PhysicsNarrow::Sweep(A, FVector::ZeroVector, B, Fast), PhysicsNarrow::Reference::Sweep(A, FVector::ZeroVector, B, Ref));
    }
}
