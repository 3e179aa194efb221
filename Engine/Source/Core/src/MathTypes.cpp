/*
 * Geometry for vectors, rotators, quaternions, transforms and boxes, plus a line-box test and a
 * closest-points query. X is forward, Y right and Z up; rotators hold degrees, while the
 * trigonometry runs in radians. Rotators convert to axes or to a quaternion, transforms combine a
 * quaternion with scale and translation, and boxes are moved by transforming their corners.
 * Degenerate input such as a zero scale or a near-zero quaternion gets a defined fallback instead
 * of a division by zero.
 */
#include "MathTypes.h"

const FVector FVector::ZeroVector(0, 0, 0);
const FVector FVector::OneVector(1, 1, 1);
const FVector FVector::UpVector(0, 0, 1);
const FVector FVector::ForwardVector(1, 0, 0);
const FVector FVector::RightVector(0, 1, 0);
const FRotator FRotator::ZeroRotator(0, 0, 0);
const FQuat FQuat::Identity(0, 0, 0, 1);
const FTransform FTransform::Identity;

int32 FMath::SaturateToInt32(double V)
{
    // NaN fails both range tests below, and casting it, like any value outside the range, is
    // undefined behaviour. Values within range are cut toward zero: -2.7 gives -2.
    if (std::isnan(V))
        return 0;
    if (V >= 2147483647.0)
        return INT32_MAX;
    if (V <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32>(V);
}

int64 FMath::SaturateToInt64(double V)
{
    if (std::isnan(V))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that does not fit, so >= is the
    // exact bound.
    if (V >= 9223372036854775807.0)
        return INT64_MAX;
    if (V <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64>(V);
}

double FMath::UnwindDegrees(double A)
{
    if (!std::isfinite(A))
        return A;
    // fmod keeps the sign of A, leaving a value between -360 and 360, so one turn at most brings
    // it above -180 and up to 180. 270 gives -90 and -180 gives 180.
    A = std::fmod(A, 360.0);
    if (A > 180.0)
        A -= 360.0;
    else if (A <= -180.0)
        A += 360.0;
    return A;
}

FString FVector::ToString() const { return Printf("X=%.3f Y=%.3f Z=%.3f", X, Y, Z); }

// Leaves out zero components: (1, 0, 2.5) prints as V(X=1.00,Z=2.50).
FString FVector::ToCompactString() const
{
    if (IsZero())
        return "V(0)";
    FString Out = "V(";
    const char* Names[3] = {"X", "Y", "Z"};
    const double Values[3] = {X, Y, Z};
    bool bFirst = true;
    for (int32 I = 0; I < 3; ++I)
    {
        // A NaN is not zero, so it is shown.
        if (Values[I] == 0)
            continue;
        Out += Printf("%s%s=%.2f", bFirst ? "" : ",", Names[I], Values[I]);
        bFirst = false;
    }
    return Out + ")";
}

// The vector need not have unit length, since atan2 uses only ratios. A direction says nothing
// about roll, so roll is 0; a zero vector gives a zero rotator.
FRotator FVector::Rotation() const
{
    FRotator R;
    R.Yaw = FMath::RadiansToDegrees(std::atan2(Y, X));
    R.Pitch = FMath::RadiansToDegrees(std::atan2(Z, std::sqrt(X * X + Y * Y)));
    R.Roll = 0;
    return R;
}

double FRotator::ClampAxis(double Angle)
{
    Angle = std::fmod(Angle, 360.0);
    // fmod keeps the sign, so a negative remainder moves up one turn: -90 becomes 270.
    if (Angle < 0.0)
        Angle += 360.0;
    return Angle;
}

double FRotator::NormalizeAxis(double Angle)
{
    Angle = ClampAxis(Angle);
    if (Angle > 180.0)
        Angle -= 360.0;
    return Angle;
}

bool FRotator::Equals(const FRotator& O, double Tolerance) const
{
    // Normalizing the difference makes 359 and -1 equal. The test is per axis, so different angle
    // triples that describe one orientation still count as different.
    return std::fabs(NormalizeAxis(Pitch - O.Pitch)) <= Tolerance && std::fabs(NormalizeAxis(Yaw - O.Yaw)) <= Tolerance &&
           std::fabs(NormalizeAxis(Roll - O.Roll)) <= Tolerance;
}

bool FRotator::IsNearlyZero(double Tolerance) const { return Equals(ZeroRotator, Tolerance); }

namespace
{
struct FAxes
{
    FVector X, Y, Z;
};

// The rotation matrix's axes for a rotator.
FAxes AxesOf(const FRotator& R)
{
    // Positive pitch raises the X axis, and yaw turns it toward Y: yaw 90 alone gives X = (0, 1,
    // 0) and Y = (-1, 0, 0). The three axes have unit length and are perpendicular, which
    // UnrotateVector relies on.
    const double SP = std::sin(FMath::DegreesToRadians(R.Pitch)), CP = std::cos(FMath::DegreesToRadians(R.Pitch));
    const double SY = std::sin(FMath::DegreesToRadians(R.Yaw)), CY = std::cos(FMath::DegreesToRadians(R.Yaw));
    const double SR = std::sin(FMath::DegreesToRadians(R.Roll)), CR = std::cos(FMath::DegreesToRadians(R.Roll));
    FAxes A;
    A.X = FVector(CP * CY, CP * SY, SP);
    A.Y = FVector(SR * SP * CY - CR * SY, SR * SP * SY + CR * CY, -SR * CP);
    A.Z = FVector(-(CR * SP * CY + SR * SY), CY * SR - CR * SP * SY, CR * CP);
    return A;
}
} // namespace

FVector FRotator::Vector() const { return AxesOf(*this).X; }
FVector FRotator::GetRightVector() const { return AxesOf(*this).Y; }
FVector FRotator::GetUpVector() const { return AxesOf(*this).Z; }

FVector FRotator::RotateVector(const FVector& V) const
{
    const FAxes A = AxesOf(*this);
    // Each component of V is a distance along the matching rotated axis.
    return A.X * V.X + A.Y * V.Y + A.Z * V.Z;
}

FVector FRotator::UnrotateVector(const FVector& V) const
{
    const FAxes A = AxesOf(*this);
    // For perpendicular unit axes the inverse matrix is the transpose, so three dot products undo
    // RotateVector.
    return FVector(FVector::DotProduct(A.X, V), FVector::DotProduct(A.Y, V), FVector::DotProduct(A.Z, V));
}

FQuat FRotator::Quaternion() const
{
    // Converts degrees to radians and halves them in one factor, because quaternions work with
    // half angles. Yaw 90 alone gives Z and W of about 0.7071.
    const double H = UE_PI / 360.0;
    const double SP = std::sin(Pitch * H), CP = std::cos(Pitch * H);
    const double SY = std::sin(Yaw * H), CY = std::cos(Yaw * H);
    const double SR = std::sin(Roll * H), CR = std::cos(Roll * H);
    return FQuat(CR * SP * SY - SR * CP * CY, -CR * SP * CY - SR * CP * SY, CR * CP * SY - SR * SP * CY,
                 CR * CP * CY + SR * SP * SY);
}

FString FRotator::ToString() const { return Printf("P=%f Y=%f R=%f", Pitch, Yaw, Roll); }

// Axis must have unit length; it is not normalized here, and another length would give a
// quaternion that is not a pure rotation.
FQuat::FQuat(const FVector& Axis, double AngleRad)
{
    const double S = std::sin(AngleRad * 0.5);
    X = Axis.X * S;
    Y = Axis.Y * S;
    Z = Axis.Z * S;
    W = std::cos(AngleRad * 0.5);
}

// The product applies Q first and this rotation second, so the order matters. FTransform's
// operator* relies on it by putting the parent on the left.
FQuat FQuat::operator*(const FQuat& Q) const
{
    return FQuat(W * Q.X + X * Q.W + Y * Q.Z - Z * Q.Y, W * Q.Y - X * Q.Z + Y * Q.W + Z * Q.X,
                 W * Q.Z + X * Q.Y - Y * Q.X + Z * Q.W, W * Q.W - X * Q.X - Y * Q.Y - Z * Q.Z);
}

void FQuat::Normalize()
{
    const double Sq = SizeSquared();
    // The limit applies to the squared length. Below it the direction is mostly rounding noise, so
    // the result falls back to Identity.
    if (Sq >= UE_SMALL_NUMBER)
    {
        const double S = 1.0 / std::sqrt(Sq);
        X *= S;
        Y *= S;
        Z *= S;
        W *= S;
    }
    else
        *this = Identity;
}

// Valid for a unit quaternion only, since nothing here divides by its length.
FVector FQuat::RotateVector(const FVector& V) const
{
    // v' = v + 2w(q x v) + 2 q x (q x v)
    const FVector Q(X, Y, Z);
    const FVector T = FVector::CrossProduct(Q, V) * 2.0;
    return V + T * W + FVector::CrossProduct(Q, T);
}

FVector FQuat::UnrotateVector(const FVector& V) const { return Inverse().RotateVector(V); }

FRotator FQuat::Rotator() const
{
    // This is half the sine of the pitch, so it runs from -0.5 to 0.5 for a unit quaternion.
    const double SingularityTest = Z * X - W * Y;
    const double YawY = 2.0 * (W * Z + X * Y);
    const double YawX = 1.0 - 2.0 * (Y * Y + Z * Z);
    // Corresponds to a pitch of about 89.92 degrees. Beyond it yaw and roll turn about nearly the
    // same axis and only their combination is well defined.
    const double Threshold = 0.4999995;
    FRotator R;
    if (SingularityTest < -Threshold)
    {
        R.Pitch = -90.0;
        R.Yaw = FMath::RadiansToDegrees(std::atan2(YawY, YawX));
        // At pitch -90, atan2(X, W) is minus half of yaw plus roll, so taking the chosen yaw out
        // leaves the roll that matches it.
        R.Roll = FRotator::NormalizeAxis(-R.Yaw - 2.0 * FMath::RadiansToDegrees(std::atan2(X, W)));
    }
    else if (SingularityTest > Threshold)
    {
        R.Pitch = 90.0;
        R.Yaw = FMath::RadiansToDegrees(std::atan2(YawY, YawX));
        // At pitch 90, atan2(X, W) is half of yaw minus roll, hence the opposite sign for yaw.
        R.Roll = FRotator::NormalizeAxis(R.Yaw - 2.0 * FMath::RadiansToDegrees(std::atan2(X, W)));
    }
    else
    {
        // The threshold keeps the argument within 0.999999 of zero, inside asin's domain.
        R.Pitch = FMath::RadiansToDegrees(std::asin(2.0 * SingularityTest));
        R.Yaw = FMath::RadiansToDegrees(std::atan2(YawY, YawX));
        R.Roll = FMath::RadiansToDegrees(std::atan2(-2.0 * (W * X + Y * Z), 1.0 - 2.0 * (X * X + Y * Y)));
    }
    return R;
}

FQuat FQuat::Slerp(const FQuat& A, const FQuat& B, double Alpha)
{
    // q and -q are one rotation: blend toward whichever of B and -B lies nearer A.
    const double RawCos = A.X * B.X + A.Y * B.Y + A.Z * B.Z + A.W * B.W;
    const double Sign = RawCos >= 0.0 ? 1.0 : -1.0;
    const double Cos = RawCos * Sign;
    // Nearly parallel rotations blend linearly: the sine below would lose all its digits.
    constexpr double LinearBlendCos = 0.9999;
    double ScaleA = 1.0 - Alpha;
    double ScaleB = Alpha;
    if (Cos < LinearBlendCos)
    {
        // Cos lies from 0 up to the limit here, so Omega is between about 0.8 and 90 degrees and
        // its sine is not zero. At 90 degrees and Alpha 0.5 both scales are about 0.7071.
        const double Omega = std::acos(Cos);
        const double InvSin = 1.0 / std::sin(Omega);
        ScaleA = std::sin((1.0 - Alpha) * Omega) * InvSin;
        ScaleB = std::sin(Alpha * Omega) * InvSin;
    }
    // Carries the sign choice into the blend: a negative scale uses -B in place of B.
    ScaleB *= Sign;
    const FQuat Q(ScaleA * A.X + ScaleB * B.X, ScaleA * A.Y + ScaleB * B.Y, ScaleA * A.Z + ScaleB * B.Z,
                  ScaleA * A.W + ScaleB * B.W);
    constexpr double ShortestLength = 1.e-8;
    const double Length = std::sqrt(Q.SizeSquared());
    // Written as a negated >= so that a NaN length also returns Identity.
    if (!(Length >= ShortestLength))
        return Identity;
    // The linear blend cuts across the arc and comes out slightly short, so the length is restored
    // here.
    return {Q.X / Length, Q.Y / Length, Q.Z / Length, Q.W / Length};
}

// All four components must match with one common sign; a mix of equal and negated components is
// not the same rotation.
bool FQuat::Equals(const FQuat& Q, double Tolerance) const
{
    const bool bSame = std::fabs(X - Q.X) <= Tolerance && std::fabs(Y - Q.Y) <= Tolerance && std::fabs(Z - Q.Z) <= Tolerance &&
                       std::fabs(W - Q.W) <= Tolerance;
    const bool bNegated = std::fabs(X + Q.X) <= Tolerance && std::fabs(Y + Q.Y) <= Tolerance &&
                          std::fabs(Z + Q.Z) <= Tolerance && std::fabs(W + Q.W) <= Tolerance;
    return bSame || bNegated;
}

FVector FTransform::InverseTransformPosition(const FVector& V) const
{
    // Undoes the steps in reverse: translation, then rotation, then scale. With translation (10,
    // 0, 0), scale 2 and no rotation, X = 14 goes to (14 - 10) / 2 = 2.
    const FVector Local = Rotation.UnrotateVector(V - Translation);
    // An axis with zero scale has no inverse; it yields 0 instead of infinity or NaN.
    auto SafeDiv = [](double A, double B) { return B == 0.0 ? 0.0 : A / B; };
    return FVector(SafeDiv(Local.X, Scale3D.X), SafeDiv(Local.Y, Scale3D.Y), SafeDiv(Local.Z, Scale3D.Z));
}

// Applies this transform first and Parent second. With a parent at (10, 0, 0), scale 2 and no
// rotation, a child at (1, 0, 0) lands at (12, 0, 0).
FTransform FTransform::operator*(const FTransform& Parent) const
{
    FTransform Out;
    Out.Rotation = Parent.Rotation * Rotation;
    // Scales multiply axis by axis whatever the rotations are, so shear from an uneven parent
    // scale on a rotated child is not represented.
    Out.Scale3D = Scale3D * Parent.Scale3D;
    Out.Translation = Parent.Rotation.RotateVector(Parent.Scale3D * Translation) + Parent.Translation;
    return Out;
}

// The counterpart of operator*: the result times Parent gives this transform back, up to rounding,
// provided no parent scale is zero. Axes where it is zero get scale and translation 0.
FTransform FTransform::GetRelativeTransform(const FTransform& Parent) const
{
    FTransform Out;
    auto SafeDiv = [](double A, double B) { return B == 0.0 ? 0.0 : A / B; };
    Out.Scale3D = FVector(SafeDiv(Scale3D.X, Parent.Scale3D.X), SafeDiv(Scale3D.Y, Parent.Scale3D.Y),
                          SafeDiv(Scale3D.Z, Parent.Scale3D.Z));
    Out.Rotation = Parent.Rotation.Inverse() * Rotation;
    Out.Translation = Parent.InverseTransformPosition(Translation);
    return Out;
}

bool FTransform::Equals(const FTransform& O, double Tolerance) const
{
    return Rotation.Equals(O.Rotation, Tolerance) && Translation.Equals(O.Translation, Tolerance) &&
           Scale3D.Equals(O.Scale3D, Tolerance);
}

FBox& FBox::operator+=(const FVector& P)
{
    // The first point becomes both corners, so whatever Min and Max held before does not leak into
    // the bounds.
    if (!IsValid)
    {
        Min = Max = P;
        IsValid = true;
        return *this;
    }
    Min = FVector(FMath::Min(Min.X, P.X), FMath::Min(Min.Y, P.Y), FMath::Min(Min.Z, P.Z));
    Max = FVector(FMath::Max(Max.X, P.X), FMath::Max(Max.Y, P.Y), FMath::Max(Max.Z, P.Z));
    return *this;
}

FBox& FBox::operator+=(const FBox& B)
{
    // An empty box adds nothing; using its corners would stretch this one to points it never
    // contained.
    if (!B.IsValid)
        return *this;
    *this += B.Min;
    *this += B.Max;
    return *this;
}

FBox FBox::TransformBy(const FTransform& T) const
{
    if (!IsValid)
        return FBox();
    FBox Out;
    for (int I = 0; I < 8; ++I)
    {
        const FVector Corner((I & 1) ? Max.X : Min.X, (I & 2) ? Max.Y : Min.Y, (I & 4) ? Max.Z : Min.Z);
        Out += T.TransformPosition(Corner);
    }
    // The result is axis-aligned around the turned box, so it can be larger than the original, and
    // repeated transforms can keep growing it.
    return Out;
}

// Direction must be End - Start and OneOverDirection its reciprocal per axis, since Entry is a
// fraction of the segment from 0 at Start to 1 at End.
bool FMath::LineBoxIntersection(const FBox& Box, const FVector& Start, const FVector& End, const FVector& Direction,
                                const FVector& OneOverDirection)
{
    const double S[3] = {Start.X, Start.Y, Start.Z};
    const double E[3] = {End.X, End.Y, End.Z};
    const double Lo[3] = {Box.Min.X, Box.Min.Y, Box.Min.Z};
    const double Hi[3] = {Box.Max.X, Box.Max.Y, Box.Max.Z};
    const double Inv[3] = {OneOverDirection.X, OneOverDirection.Y, OneOverDirection.Z};
    double Entry = 0.0;
    bool bStartOutside = false;
    for (int Axis = 0; Axis < 3; ++Axis)
    {
        // Only axes whose slab the start lies outside constrain the entry; the end must reach the slab,
        // so a zero direction component never multiplies its stand-in reciprocal.
        double T = 0.0;
        if (S[Axis] < Lo[Axis])
        {
            if (E[Axis] < Lo[Axis])
                return false;
            // From X = -10 to 10 against a box from -1 to 1, this is 9 / 20 = 0.45, which puts the
            // hit at X = -1.
            T = (Lo[Axis] - S[Axis]) * Inv[Axis];
            bStartOutside = true;
        }
        else if (S[Axis] > Hi[Axis])
        {
            if (E[Axis] > Hi[Axis])
                return false;
            T = (Hi[Axis] - S[Axis]) * Inv[Axis];
            bStartOutside = true;
        }
        // The segment is inside the box only after crossing into every slab, so the latest
        // crossing counts.
        Entry = Max(Entry, T);
    }
    // A start inside the box or on its surface is a hit, whatever the end.
    if (!bStartOutside)
        return true;
    // The negated form also rejects a NaN entry time.
    if (!(Entry >= 0.0 && Entry <= 1.0))
        return false;
    // The entry point must lie on the box; a small side allowance absorbs rounding of the entry time.
    constexpr double SideAllowance = 0.1;
    const FVector Hit = Start + Direction * Entry;
    const double H[3] = {Hit.X, Hit.Y, Hit.Z};
    for (int Axis = 0; Axis < 3; ++Axis)
        if (!(H[Axis] > Lo[Axis] - SideAllowance && H[Axis] < Hi[Axis] + SideAllowance))
            return false;
    return true;
}

// Finds fractions S and T along the two segments that minimize the distance, solving for infinite
// lines first and then clamping to the ends. The operator | is the dot product.
void FMath::ClosestPointsSegmentSegment(const FVector& P1, const FVector& Q1, const FVector& P2, const FVector& Q2,
                                        FVector& OutC1, FVector& OutC2)
{
    // A segment shorter than this (squared) is treated as its start point.
    constexpr double DegenerateLengthSquared = 1.e-24;
    const FVector D1 = Q1 - P1, D2 = Q2 - P2, R = P1 - P2;
    const double A = D1.SizeSquared(), E = D2.SizeSquared(), F = D2 | R;
    double S = 0, T = 0;
    if (A <= DegenerateLengthSquared && E <= DegenerateLengthSquared)
    {
        OutC1 = P1;
        OutC2 = P2;
        return;
    }
    // The first segment is a point, so S stays 0 and P2 + D2 * T is its projection onto the
    // second. E is not near zero here, as the case of two points has returned.
    if (A <= DegenerateLengthSquared)
        T = Clamp(F / E, 0.0, 1.0);
    else
    {
        const double C = D1 | R;
        if (E <= DegenerateLengthSquared)
            S = Clamp(-C / A, 0.0, 1.0);
        else
        {
            const double B = D1 | D2, Denom = A * E - B * B;
            // Denom is zero for parallel lines, where many pairs are equally close, so S starts at
            // 0 and T follows from it.
            S = Denom > 0 ? Clamp((B * F - C * E) / Denom, 0.0, 1.0) : 0.0;
            T = (B * S + F) / E;
            if (T < 0)
            {
                T = 0;
                // Holding T at an end moves the best S, so it is solved again against P2. For
                // (0,0,0)-(2,0,0) and (1,1,0)-(1,3,0), T comes out as -0.5, is set to 0, and S = 2
                // / 4 = 0.5 gives the points (1,0,0) and (1,1,0).
                S = Clamp(-C / A, 0.0, 1.0);
            }
            else if (T > 1)
            {
                T = 1;
                // The same step against Q2: the offset D2 adds B to the numerator.
                S = Clamp((B - C) / A, 0.0, 1.0);
            }
        }
    }
    OutC1 = P1 + D1 * S;
    OutC2 = P2 + D2 * T;
}
