#include <gtest/gtest.h>

#include "CoreMinimal.h"

namespace
{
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
    ExpectVec(World.GetLocation(), FVector(100, 20, 0), "child location");
    ExpectVec(World.TransformPosition(FVector(1, 0, 0)), FVector(100, 22, 0), "point through both");
    EXPECT_TRUE(World.GetRelativeTransform(Parent).Equals(Child, 1e-9));
    ExpectVec(Parent.InverseTransformPosition(Parent.TransformPosition(FVector(7, 8, 9))), FVector(7, 8, 9), "inverse");
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(190), -170);
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(-180), 180);
    EXPECT_DOUBLE_EQ(FRotator::NormalizeAxis(-180), 180);
}
