/*
 * Maps world points to the screen in two forms that have to agree: ProjectWorldToScreen gives
 * pixels and GetViewProjection gives a clip matrix. Both take their scale from
 * GetFocalLengthPixels, so a change there moves both together.
 */
#include "SceneView.h"

double FSceneView::GetFocalLengthPixels() const
{
    // The clamp keeps the tangent finite and above zero. At 90 degrees and 1280 pixels the focal
    // length is 640.
    const double HalfFov = FMath::DegreesToRadians(FMath::Clamp(static_cast<double>(HorizontalFOV), 1.0, 179.0)) * 0.5;
    return static_cast<double>(SizeX) * 0.5 / std::tan(HalfFov);
}

bool FSceneView::ProjectWorldToScreen(const FVector& WorldLocation, FVector2D& OutScreen) const
{
    const FVector Delta = WorldLocation - Location;
    const double Depth = FVector::DotProduct(Delta, Rotation.GetForwardVector());
    // The negated comparison also rejects a NaN depth. OutScreen keeps its old value on failure.
    if (!(Depth > UE_SMALL_NUMBER))
        return false;
    const double Focal = GetFocalLengthPixels();
    const double Right = FVector::DotProduct(Delta, Rotation.GetRightVector());
    const double Up = FVector::DotProduct(Delta, Rotation.GetUpVector());
    OutScreen.X = static_cast<double>(SizeX) * 0.5 + Right / Depth * Focal;
    OutScreen.Y = static_cast<double>(SizeY) * 0.5 - Up / Depth * Focal;
    return true;
}

void FSceneView::GetViewProjection(float Out[16]) const
{
    const FVector F = Rotation.GetForwardVector();
    const FVector R = Rotation.GetRightVector();
    const FVector U = Rotation.GetUpVector();
    const double Focal = GetFocalLengthPixels();
    const double Sx = Focal / (static_cast<double>(SizeX) * 0.5);
    const double Sy = Focal / (static_cast<double>(SizeY) * 0.5);
    const double N = NearClip;
    const double Fa = FarClip;
    const double A = (Fa + N) / (Fa - N);
    // With A and B, a point at depth N gets clip z of -N and w of N, which is -1 after the divide;
    // a point at depth Fa gets +1.
    const double B = -2.0 * Fa * N / (Fa - N);
    // Rows of the clip transform applied to (P - Location).
    const double Rows[4][3] = {
        {R.X * Sx, R.Y * Sx, R.Z * Sx},
        {U.X * Sy, U.Y * Sy, U.Z * Sy},
        {F.X * A, F.Y * A, F.Z * A},
        {F.X, F.Y, F.Z},
    };
    const double Offsets[4] = {0, 0, B, 0};
    for (int Row = 0; Row < 4; ++Row)
    {
        const double T = -(Rows[Row][0] * Location.X + Rows[Row][1] * Location.Y + Rows[Row][2] * Location.Z);
        // The matrix is stored column by column, so the translation fills elements 12 to 15.
        for (int Col = 0; Col < 3; ++Col)
            Out[Col * 4 + Row] = static_cast<float>(Rows[Row][Col]);
        Out[12 + Row] = static_cast<float>(T + Offsets[Row]);
    }
}
