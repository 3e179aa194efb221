/*
 * Value types for 3D maths in double precision, with scalar helpers in FMath beneath them. Angles
 * are edited and stored as degrees in FRotator, turned into an FQuat by Quaternion(), and held in
 * that form by FTransform, which pairs it with a scale and a translation to carry points from
 * local to parent space. FBox and FBox2D carry a flag that tells an empty box from one set by two
 * corners. The == operators compare exactly, while the Equals methods take a tolerance, so
 * computed results belong with the latter.
 */
#pragma once
// Engine conventions: Z up, X forward, Y right (left-handed); rotators in degrees,
// pitch about Y, yaw about Z (from +X toward +Y), roll about X.
#include <cmath>
#include <limits>

#include "CoreString.h"

inline constexpr double UE_PI = 3.14159265358979323846;
// Default tolerance of the scalar comparisons and of GetSafeNormal, where it is held against a
// squared length.
inline constexpr double UE_SMALL_NUMBER = 1.e-8;
// Looser default, applied to each component by the vector comparisons below.
inline constexpr double UE_KINDA_SMALL_NUMBER = 1.e-4;

// Declared ahead because FMath takes both by reference, while FVector itself calls FMath::Max and
// so must follow it.
struct FBox;
struct FVector;

struct FMath
{
    // Lo is tested first, so with swapped bounds Clamp(5, 10, 0) gives 10. A NaN fails both tests
    // and comes back unchanged.
    template <typename T>
    static constexpr T Clamp(T V, T Lo, T Hi) { return V < Lo ? Lo : (V > Hi ? Hi : V); }
    // A NaN makes the comparison false and so selects B: Max(NaN, 1) is 1, but Max(1, NaN) is NaN.
    // Min behaves the same way.
    template <typename T>
    static constexpr T Max(T A, T B) { return A > B ? A : B; }
    template <typename T>
    static constexpr T Min(T A, T B) { return A < B ? A : B; }
    // The lowest value of a signed integer type must not be passed, since its negation does not
    // fit the type.
    template <typename T>
    static constexpr T Abs(T V) { return V < T(0) ? -V : V; }
    template <typename T>
    static constexpr T Square(T V) { return V * V; }
    template <typename T>
    static constexpr T Sign(T V) { return V > T(0) ? T(1) : (V < T(0) ? T(-1) : T(0)); }
    static double Sqrt(double V) { return std::sqrt(V); }
    static bool IsFinite(double V) { return std::isfinite(V); }
    static bool IsNaN(double V) { return std::isnan(V); }
    // The bound is inclusive. NaN is never nearly equal to anything, and neither are two equal
    // infinities, because their difference is NaN.
    static bool IsNearlyEqual(double A, double B, double Tolerance = UE_SMALL_NUMBER) { return std::fabs(A - B) <= Tolerance; }
    static bool IsNearlyZero(double V, double Tolerance = UE_SMALL_NUMBER) { return std::fabs(V) <= Tolerance; }
    static double DegreesToRadians(double D) { return D * (UE_PI / 180.0); }
    static double RadiansToDegrees(double R) { return R * (180.0 / UE_PI); }
    // Alpha is not clamped, so values outside 0 to 1 extrapolate: Lerp(10, 20, 1.5) is 25.
    static double Lerp(double A, double B, double Alpha) { return A + (B - A) * Alpha; }

    // Saturating conversions: out-of-range values clamp, NaN gives 0.
    static int32 SaturateToInt32(double V);
    static int64 SaturateToInt64(double V);
    // Cuts toward zero, which differs from FloorToInt below zero: -2.7 gives -2 here and -3 there.
    static int32 TruncToInt(double V) { return SaturateToInt32(std::trunc(V)); }
    static int64 TruncToInt64(double V) { return SaturateToInt64(std::trunc(V)); }
    static int32 FloorToInt(double V) { return SaturateToInt32(std::floor(V)); }
    static int64 FloorToInt64(double V) { return SaturateToInt64(std::floor(V)); }
    static int32 CeilToInt(double V) { return SaturateToInt32(std::ceil(V)); }
    static int64 CeilToInt64(double V) { return SaturateToInt64(std::ceil(V)); }
    // Halves round up (toward +infinity), as the engine's RoundToInt does.
    static int32 RoundToInt(double V) { return SaturateToInt32(std::floor(V + 0.5)); }
    // Adding 0.5 before the floor sends 2.5 to 3 and -2.5 to -2, unlike std::round, which takes
    // -2.5 to -3.
    static int64 RoundToInt64(double V) { return SaturateToInt64(std::floor(V + 0.5)); }
    // A zero divisor gives 0 where std::fmod would give NaN. The result keeps the sign of X, so
    // Fmod(-370, 360) is -10, not 350.
    static double Fmod(double X, double Y) { return Y == 0.0 ? 0.0 : std::fmod(X, Y); }
    // Wraps an angle into (-180, 180].
    static double UnwindDegrees(double A);
    // Signed shortest turn from A1 to A2: from 350 to 10 the raw difference is -340, which unwinds
    // to 20.
    static double FindDeltaAngleDegrees(double A1, double A2) { return UnwindDegrees(A2 - A1); }

    // Slab test of the segment Start..End against a closed box. Callers pass the reciprocal of each
    // direction component, with a huge finite value (3.4e38) standing in for the reciprocal of zero.
    static bool LineBoxIntersection(const FBox& Box, const FVector& Start, const FVector& End, const FVector& Direction,
                                    const FVector& OneOverDirection);
    // Closest points of the segments P1Q1 and P2Q2 (a degenerate segment is its point).
    static void ClosestPointsSegmentSegment(const FVector& P1, const FVector& Q1, const FVector& P2, const FVector& Q2,
                                            FVector& OutC1, FVector& OutC2);
};

struct FVector2D
{
    double X = 0, Y = 0;
    constexpr FVector2D() = default;
    constexpr FVector2D(double InX, double InY) : X(InX), Y(InY) {}
    FVector2D operator+(const FVector2D& O) const { return {X + O.X, Y + O.Y}; }
    FVector2D operator-(const FVector2D& O) const { return {X - O.X, Y - O.Y}; }
    FVector2D operator*(double S) const { return {X * S, Y * S}; }
    FVector2D operator/(double S) const { return {X / S, Y / S}; }
    double SizeSquared() const { return X * X + Y * Y; }
    double Size() const { return std::sqrt(SizeSquared()); }
    static double DotProduct(const FVector2D& A, const FVector2D& B) { return A.X * B.X + A.Y * B.Y; }
    // A single signed number, positive when B lies on the +Y side of A = +X: (1,0) with (0,1)
    // gives 1, and swapping the arguments gives -1.
    static double CrossProduct(const FVector2D& A, const FVector2D& B) { return A.X * B.Y - A.Y * B.X; }
    friend bool operator==(const FVector2D&, const FVector2D&) = default;
};

// An axis-aligned rectangle on a plane; a rectangle built from two corners is valid.
struct FBox2D
{
    FVector2D Min, Max;
    // Needed because a default box has both corners at zero, just like a real box holding the
    // origin alone.
    bool bIsValid = false;

    FBox2D() = default;
    // The corners are stored as given, not sorted, so InMin must not exceed InMax on either axis.
    FBox2D(const FVector2D& InMin, const FVector2D& InMax) : Min(InMin), Max(InMax), bIsValid(true) {}
    friend bool operator==(const FBox2D&, const FBox2D&) = default;
};

struct FVector
{
    double X = 0, Y = 0, Z = 0;

    constexpr FVector() = default;
    constexpr FVector(double InX, double InY, double InZ) : X(InX), Y(InY), Z(InZ) {}
    // Explicit so that a bare number cannot silently become a vector, as in V + 1.0.
    explicit constexpr FVector(double V) : X(V), Y(V), Z(V) {}

    static const FVector ZeroVector;
    static const FVector OneVector;
    static const FVector UpVector;
    static const FVector ForwardVector;
    static const FVector RightVector;

    FVector operator+(const FVector& O) const { return {X + O.X, Y + O.Y, Z + O.Z}; }
    FVector operator-(const FVector& O) const { return {X - O.X, Y - O.Y, Z - O.Z}; }
    // Multiplies component by component, which is how FTransform applies its scale. For the dot
    // product use operator|.
    FVector operator*(const FVector& O) const { return {X * O.X, Y * O.Y, Z * O.Z}; }
    FVector operator/(const FVector& O) const { return {X / O.X, Y / O.Y, Z / O.Z}; }
    FVector operator*(double S) const { return {X * S, Y * S, Z * S}; }
    FVector operator/(double S) const { return {X / S, Y / S, Z / S}; }
    FVector operator-() const { return {-X, -Y, -Z}; }
    FVector& operator+=(const FVector& O) { X += O.X; Y += O.Y; Z += O.Z; return *this; }
    FVector& operator-=(const FVector& O) { X -= O.X; Y -= O.Y; Z -= O.Z; return *this; }
    FVector& operator*=(double S) { X *= S; Y *= S; Z *= S; return *this; }
    friend FVector operator*(double S, const FVector& V) { return V * S; }
    friend bool operator==(const FVector&, const FVector&) = default;

    // In C++ | and ^ bind more loosely than arithmetic and comparisons: A | B > 0 parses as A | (B
    // > 0), so write (A | B) > 0.
    double operator|(const FVector& O) const { return DotProduct(*this, O); }
    FVector operator^(const FVector& O) const { return CrossProduct(*this, O); }
    static double DotProduct(const FVector& A, const FVector& B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
    // Order matters, as swapping A and B flips the sign. Forward (1,0,0) crossed with right
    // (0,1,0) gives up (0,0,1).
    static FVector CrossProduct(const FVector& A, const FVector& B)
    {
        return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
    }
    static double Dist(const FVector& A, const FVector& B) { return (A - B).Size(); }
    // Saves the square root in range tests; compare the result with the squared radius.
    static double DistSquared(const FVector& A, const FVector& B) { return (A - B).SizeSquared(); }
    static double Dist2D(const FVector& A, const FVector& B) { return (A - B).Size2D(); }
    static double DistSquared2D(const FVector& A, const FVector& B) { return (A - B).SizeSquared2D(); }

    double SizeSquared() const { return X * X + Y * Y + Z * Z; }
    double Size() const { return std::sqrt(SizeSquared()); }
    double SizeSquared2D() const { return X * X + Y * Y; }
    double Size2D() const { return std::sqrt(SizeSquared2D()); }
    // Tests each axis by itself, so a vector with all three components at the tolerance passes
    // although its length is about 1.73 times that.
    bool IsNearlyZero(double Tolerance = UE_KINDA_SMALL_NUMBER) const
    {
        return std::fabs(X) <= Tolerance && std::fabs(Y) <= Tolerance && std::fabs(Z) <= Tolerance;
    }
    bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }
    // True for infinities as well as NaN, since it asks whether each component is finite.
    bool ContainsNaN() const { return !std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z); }
    bool Equals(const FVector& O, double Tolerance = UE_KINDA_SMALL_NUMBER) const
    {
        return std::fabs(X - O.X) <= Tolerance && std::fabs(Y - O.Y) <= Tolerance && std::fabs(Z - O.Z) <= Tolerance;
    }
    // Tolerance is compared with the squared length, so the default 1e-8 returns the zero vector
    // for lengths up to about 1e-4. That test also keeps the division away from zero. For (3,0,4)
    // the square is 25, the factor 0.2 and the result (0.6,0,0.8). Callers must be ready for a
    // zero result.
    FVector GetSafeNormal(double Tolerance = UE_SMALL_NUMBER) const
    {
        const double Sq = SizeSquared();
        if (Sq <= Tolerance)
            return ZeroVector;
        return *this * (1.0 / std::sqrt(Sq));
    }
    // Z is left out of both the length and the result: (3,4,100) gives (0.6,0.8,0), and a vertical
    // vector gives zero.
    FVector GetSafeNormal2D(double Tolerance = UE_SMALL_NUMBER) const
    {
        const double Sq = SizeSquared2D();
        if (Sq <= Tolerance)
            return ZeroVector;
        const double S = 1.0 / std::sqrt(Sq);
        return {X * S, Y * S, 0};
    }
    double GetMax() const { return FMath::Max(X, FMath::Max(Y, Z)); }
    double GetMin() const { return FMath::Min(X, FMath::Min(Y, Z)); }
    // The struct keyword declares FRotator on the spot, as its definition comes further down.
    struct FRotator Rotation() const;
    FString ToString() const;
    // "V(0)" for the zero vector, else the non-zero components: "V(X=1.00,Y=2.00)".
    FString ToCompactString() const;
};

struct FQuat;

struct FRotator
{
    double Pitch = 0, Yaw = 0, Roll = 0;

    constexpr FRotator() = default;
    constexpr FRotator(double InPitch, double InYaw, double InRoll) : Pitch(InPitch), Yaw(InYaw), Roll(InRoll) {}
    static const FRotator ZeroRotator;

    // Adds axis by axis without wrapping, so yaw 350 plus 20 is 370. This is not the same as
    // applying one rotation after another; multiply quaternions for that.
    FRotator operator+(const FRotator& O) const { return {Pitch + O.Pitch, Yaw + O.Yaw, Roll + O.Roll}; }
    FRotator operator-(const FRotator& O) const { return {Pitch - O.Pitch, Yaw - O.Yaw, Roll - O.Roll}; }
    FRotator operator*(double S) const { return {Pitch * S, Yaw * S, Roll * S}; }
    friend bool operator==(const FRotator&, const FRotator&) = default;
    bool Equals(const FRotator& O, double Tolerance = UE_KINDA_SMALL_NUMBER) const;
    bool IsNearlyZero(double Tolerance = UE_KINDA_SMALL_NUMBER) const;
    bool ContainsNaN() const { return !std::isfinite(Pitch) || !std::isfinite(Yaw) || !std::isfinite(Roll); }

    // Wraps one axis into [0, 360).
    static double ClampAxis(double Angle);
    // Wraps one axis into (-180, 180].
    static double NormalizeAxis(double Angle);
    // Wraps each axis separately: 270 becomes -90, whereas Clamp turns -90 into 270. Pitch is not
    // folded into -90 to 90, so 100 stays 100.
    FRotator GetNormalized() const { return {NormalizeAxis(Pitch), NormalizeAxis(Yaw), NormalizeAxis(Roll)}; }
    FRotator Clamp() const { return {ClampAxis(Pitch), ClampAxis(Yaw), ClampAxis(Roll)}; }

    FVector Vector() const; // forward (X axis)
    FVector GetForwardVector() const { return Vector(); }
    FVector GetRightVector() const;
    FVector GetUpVector() const;
    FVector RotateVector(const FVector& V) const;
    FVector UnrotateVector(const FVector& V) const;
    FQuat Quaternion() const;
    FString ToString() const;
};

struct FQuat
{
    // W starts at 1, making the default the identity rotation; all zeros would describe no
    // rotation at all.
    double X = 0, Y = 0, Z = 0, W = 1;

    constexpr FQuat() = default;
    constexpr FQuat(double InX, double InY, double InZ, double InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    FQuat(const FVector& Axis, double AngleRad);
    explicit FQuat(const FRotator& R) { *this = R.Quaternion(); }
    static const FQuat Identity;

    // Composition: (A * B) applies B first, then A.
    FQuat operator*(const FQuat& Q) const;
    // Q and -Q describe the same rotation yet compare unequal here.
    friend bool operator==(const FQuat&, const FQuat&) = default;
    // This is the conjugate, which equals the inverse for unit length alone. Normalise first if
    // the quaternion may have drifted.
    FQuat Inverse() const { return {-X, -Y, -Z, W}; }
    double SizeSquared() const { return X * X + Y * Y + Z * Z + W * W; }
    void Normalize();
    FQuat GetNormalized() const
    {
        FQuat Q = *this;
        Q.Normalize();
        return Q;
    }
    FVector RotateVector(const FVector& V) const;
    FVector UnrotateVector(const FVector& V) const;
    FRotator Rotator() const;
    FVector GetForwardVector() const { return RotateVector(FVector(1, 0, 0)); }
    FVector GetRightVector() const { return RotateVector(FVector(0, 1, 0)); }
    FVector GetUpVector() const { return RotateVector(FVector(0, 0, 1)); }
    bool Equals(const FQuat& Q, double Tolerance = UE_KINDA_SMALL_NUMBER) const;
    // Spherical interpolation along the shorter arc, normalised (the identity when the blend vanishes).
    static FQuat Slerp(const FQuat& A, const FQuat& B, double Alpha);
};

struct FTransform
{
    FQuat Rotation;
    FVector Translation;
    // Must start at one: a zero scale would collapse every transformed point onto Translation.
    FVector Scale3D = FVector(1, 1, 1);

    FTransform() = default;
    explicit FTransform(const FVector& InTranslation) : Translation(InTranslation) {}
    FTransform(const FRotator& R, const FVector& T, const FVector& S = FVector(1, 1, 1))
        : Rotation(R.Quaternion()), Translation(T), Scale3D(S) {}
    FTransform(const FQuat& R, const FVector& T, const FVector& S = FVector(1, 1, 1)) : Rotation(R), Translation(T), Scale3D(S) {}
    static const FTransform Identity;

    FVector GetLocation() const { return Translation; }
    FRotator Rotator() const { return Rotation.Rotator(); }
    FQuat GetRotation() const { return Rotation; }
    FVector GetScale3D() const { return Scale3D; }
    void SetLocation(const FVector& V) { Translation = V; }
    void SetRotation(const FQuat& Q) { Rotation = Q; }
    void SetScale3D(const FVector& S) { Scale3D = S; }

    // Scale comes first, then rotation, then translation. With scale 2, yaw 90 and translation
    // (10,0,0), the point (1,0,0) becomes (2,0,0), then (0,2,0), then (10,2,0).
    FVector TransformPosition(const FVector& V) const { return Rotation.RotateVector(Scale3D * V) + Translation; }
    // Leaves out Translation, as suits offsets and directions, which have no position.
    FVector TransformVector(const FVector& V) const { return Rotation.RotateVector(Scale3D * V); }
    FVector TransformVectorNoScale(const FVector& V) const { return Rotation.RotateVector(V); }
    FVector InverseTransformPosition(const FVector& V) const;
    FVector InverseTransformVectorNoScale(const FVector& V) const { return Rotation.UnrotateVector(V); }
    // (A * B): A is applied first, then B; the engine's order for child * parent.
    FTransform operator*(const FTransform& Parent) const;
    // Child relative to this transform.
    FTransform GetRelativeTransform(const FTransform& Parent) const;
    bool Equals(const FTransform& O, double Tolerance = UE_KINDA_SMALL_NUMBER) const;
};

struct FBox
{
    FVector Min, Max;
    // IsInside and Intersect do not consult this flag, and a default box still contains the
    // origin, so callers test it first.
    bool IsValid = false;

    FBox() = default;
    FBox(const FVector& InMin, const FVector& InMax) : Min(InMin), Max(InMax), IsValid(true) {}
    // Extent is the half-size: an extent of 5 gives sides of 10. GetCenter and GetExtent recover
    // the two arguments.
    static FBox BuildAABB(const FVector& Origin, const FVector& Extent) { return FBox(Origin - Extent, Origin + Extent); }

    FBox& operator+=(const FVector& P);
    FBox& operator+=(const FBox& B);
    FVector GetCenter() const { return (Min + Max) * 0.5; }
    FVector GetExtent() const { return (Max - Min) * 0.5; }
    FVector GetSize() const { return Max - Min; }
    // Bounds inclusive.
    bool IsInside(const FVector& P) const
    {
        return P.X >= Min.X && P.X <= Max.X && P.Y >= Min.Y && P.Y <= Max.Y && P.Z >= Min.Z && P.Z <= Max.Z;
    }
    // Boxes overlap when their intervals overlap on all three axes. Touching counts: 0..1 and 1..2
    // intersect.
    bool Intersect(const FBox& O) const
    {
        return Min.X <= O.Max.X && O.Min.X <= Max.X && Min.Y <= O.Max.Y && O.Min.Y <= Max.Y && Min.Z <= O.Max.Z &&
               O.Min.Z <= Max.Z;
    }
    // W is added on both sides, so each side grows by 2W. A negative W can cross the corners: 0..4
    // with -3 gives Min 3 and Max 1, which contains no point.
    FBox ExpandBy(double W) const { return FBox(Min - FVector(W), Max + FVector(W)); }
    FBox ShiftBy(const FVector& V) const { return FBox(Min + V, Max + V); }
    FBox TransformBy(const FTransform& T) const;
    // The validity flag is compared too, so a default box differs from one built from two zero
    // corners.
    friend bool operator==(const FBox&, const FBox&) = default;
};
