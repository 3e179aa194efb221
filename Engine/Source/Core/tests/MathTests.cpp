/*
 * Checks the engine's rotators, quaternions, transforms and segment distances against expected
 * values written out by hand. Apart from the transform test, each test walks a table of cases, so
 * a new case is usually one more row. Vector results go through a shared helper that compares
 * within 1e-9 and lets the test carry on after a mismatch. Rotator arguments are degrees in the
 * order pitch, yaw, roll, with X forward, Y right and Z up. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "CoreMinimal.h"

namespace
{
// The tolerance absorbs rounding: the cosine of 90 degrees comes out as a tiny number rather than
// 0, so an exact comparison would fail on quarter turns. What goes into the message because every
// row of a table fails at the same source line.
void ExpectVec(const FVector& A, const FVector& B, const char* What)
{
    EXPECT_TRUE(A.Equals(B, 1e-9)) << What << ": " << A.ToString() << " vs " << B.ToString();
}
} // namespace

TEST(Math, AxesOfRotators)
{
    struct FCase
    {
        FRotator R;
        FVector Forward, Right, Up;
    };
    // Each quarter turn moves two axes and keeps the third, which pins the sign of every angle.
    // Yaw 90 sends forward to +Y and right to -X, pitch 90 sends forward to +Z and up to -X, and
    // roll 90 sends right to -Z and up to +Y.
    const FCase Cases[] = {
        {FRotator(0, 0, 0), FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)},
        {FRotator(0, 90, 0), FVector(0, 1, 0), FVector(-1, 0, 0), FVector(0, 0, 1)},
        {FRotator(90, 0, 0), FVector(0, 0, 1), FVector(0, 1, 0), FVector(-1, 0, 0)},
        {FRotator(0, 0, 90), FVector(1, 0, 0), FVector(0, 0, -1), FVector(0, 1, 0)},
    };
    for (const FCase& C : Cases)
    {
        ExpectVec(C.R.Vector(), C.Forward, "rotator forward");
        ExpectVec(C.R.GetRightVector(), C.Right, "rotator right");
        ExpectVec(C.R.GetUpVector(), C.Up, "rotator up");
        const FQuat Q = C.R.Quaternion();
        ExpectVec(Q.GetForwardVector(), C.Forward, "quat forward");
        ExpectVec(Q.GetRightVector(), C.Right, "quat right");
        ExpectVec(Q.GetUpVector(), C.Up, "quat up");
    }
}

TEST(Math, RotatorQuaternionRoundTrips)
{
    const FRotator Cases[] = {
        FRotator(0, 0, 0),     FRotator(10, 20, 30),   FRotator(-45, 170, -60), FRotator(89, -179, 5),
        FRotator(-89.9, 0, 0), FRotator(0, -90, 180), FRotator(30, 45, 60),
    };
    for (const FRotator& R : Cases)
    {
        const FRotator Back = R.Quaternion().Rotator();
        EXPECT_TRUE(Back.Equals(R, 1e-6)) << R.ToString() << " -> " << Back.ToString();
        const FVector V(3, -4, 5);
        ExpectVec(R.Quaternion().RotateVector(V), R.RotateVector(V), "quat and matrix agree");
        ExpectVec(R.UnrotateVector(R.RotateVector(V)), V, "unrotate");
    }
}

TEST(Math, TransformsComposeChildThenParent)
{
    const FTransform Parent(FRotator(0, 90, 0), FVector(100, 0, 0), FVector(2, 2, 2));
    const FTransform Child(FRotator(0, 0, 0), FVector(10, 0, 0));
    const FTransform World = Child * Parent;
    // The child's offset of 10 is scaled by 2, turned by yaw 90 from X onto Y, then moved by 100
    // along X, giving (100, 20, 0). Swapping the operands of the product would give another
    // location.
    ExpectVec(World.GetLocation(), FVector(100, 20, 0), "child location");
    // The child takes the point to (11, 0, 0), and the parent scales it to 22, turns it onto Y and
    // adds 100 along X.
    ExpectVec(World.TransformPosition(FVector(1, 0, 0)), FVector(100, 22, 0), "point through both");
    EXPECT_TRUE(World.GetRelativeTransform(Parent).Equals(Child, 1e-9));
    ExpectVec(Parent.InverseTransformPosition(Parent.TransformPosition(FVector(7, 8, 9))), FVector(7, 8, 9), "inverse");
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(190), -170);
    // The range is half open: -180 and 180 are the same heading, and the positive one is kept.
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(-180), 180);
    EXPECT_DOUBLE_EQ(FRotator::NormalizeAxis(-180), 180);
}

TEST(Math, QuaternionSlerp)
{
    struct FCase
    {
        FQuat A, B;
        double Alpha;
        FQuat Expected;
    };
    const FQuat Yaw0 = FRotator(0, 0, 0).Quaternion(), Yaw90 = FRotator(0, 90, 0).Quaternion();
    const FQuat Flipped(-Yaw90.X, -Yaw90.Y, -Yaw90.Z, -Yaw90.W);
    // The row from 170 to -170 must cross 180, a turn of 20 degrees, not go back through 0. The
    // row with a gap of a millionth of a degree covers an angle whose sine is nearly zero, where
    // dividing by it loses precision. The last row has length 2 and must still come out at unit
    // length.
    const FCase Cases[] = {
        {Yaw0, Yaw90, 0.0, Yaw0},
        {Yaw0, Yaw90, 1.0, Yaw90},
        {Yaw0, Yaw90, 0.5, FRotator(0, 45, 0).Quaternion()},
        {Yaw0, Yaw90, 0.25, FRotator(0, 22.5, 0).Quaternion()},
        // The negated quaternion is the same rotation: the blend takes the short way.
        {Yaw0, Flipped, 0.5, FRotator(0, 45, 0).Quaternion()},
        {FRotator(0, 170, 0).Quaternion(), FRotator(0, -170, 0).Quaternion(), 0.5, FRotator(0, 180, 0).Quaternion()},
        {FRotator(10, 20, 0).Quaternion(), FRotator(10, 20.000001, 0).Quaternion(), 0.5, FRotator(10, 20.0000005, 0).Quaternion()},
        // Two vanishing quaternions blend to nothing: the identity.
        {FQuat(0, 0, 0, 0), FQuat(0, 0, 0, 0), 0.5, FQuat::Identity},
        {FQuat(0, 0, 0, 2), FQuat(0, 0, 0, 2), 0.3, FQuat::Identity},
    };
    for (const FCase& C : Cases)
    {
        const FQuat Q = FQuat::Slerp(C.A, C.B, C.Alpha);
        EXPECT_TRUE(Q.Equals(C.Expected, 1e-9)) << C.Alpha << ": " << Q.X << " " << Q.Y << " " << Q.Z << " " << Q.W;
        EXPECT_NEAR(Q.SizeSquared(), 1.0, 1e-12) << "normalised";
    }
    const FQuat NaN(std::nan(""), 0, 0, 1);
    EXPECT_EQ(FQuat::Slerp(NaN, Yaw0, 0.5), FQuat::Identity) << "a non-finite blend is the identity";
}

TEST(Math, ClosestPointsOfSegments)
{
    struct FCase
    {
        FVector P1, Q1, P2, Q2, C1, C2;
    };
    // In the parallel case every x from 1 to 2 is equally near, so the row fixes which pair is
    // returned. In the third row the lines would meet at x = 3, past the end of the first segment,
    // hence the clamp to 1. Rows with equal end points have zero length, which must not end up as
    // a divisor.
    const FCase Cases[] = {
        // Crossing at right angles, one above the other.
        {FVector(-1, 0, 0), FVector(1, 0, 0), FVector(0, -1, 1), FVector(0, 1, 1), FVector(0, 0, 0), FVector(0, 0, 1)},
        // Parallel and overlapping: the start of the first.
        {FVector(0, 0, 0), FVector(2, 0, 0), FVector(1, 1, 0), FVector(3, 1, 0), FVector(1, 0, 0), FVector(1, 1, 0)},
        // Beyond the ends: clamped to the nearer end points.
        {FVector(0, 0, 0), FVector(1, 0, 0), FVector(3, -1, 0), FVector(3, 1, 0), FVector(1, 0, 0), FVector(3, 0, 0)},
        // A point against a segment, and two points.
        {FVector(0, 5, 0), FVector(0, 5, 0), FVector(-2, 0, 0), FVector(2, 0, 0), FVector(0, 5, 0), FVector(0, 0, 0)},
        {FVector(1, 2, 3), FVector(1, 2, 3), FVector(4, 5, 6), FVector(4, 5, 6), FVector(1, 2, 3), FVector(4, 5, 6)},
        // A thrust along X against a vertical capsule axis.
        {FVector(0, 0, 88), FVector(270, 0, 88), FVector(200, -10, 34), FVector(200, -10, 142), FVector(200, 0, 88),
         FVector(200, -10, 88)},
    };
    for (const FCase& C : Cases)
    {
        FVector A, B;
        FMath::ClosestPointsSegmentSegment(C.P1, C.Q1, C.P2, C.Q2, A, B);
        ExpectVec(A, C.C1, "on the first segment");
        ExpectVec(B, C.C2, "on the second segment");
    }
}
