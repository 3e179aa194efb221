#pragma once
// The camera view of one player: location, rotation and a horizontal field of view, and the
// projection that both the GL renderer and screen projection use.
#include "CoreMinimal.h"

struct FSceneView
{
    FVector Location;
    FRotator Rotation;
    // Degrees, across the width of the view.
    float HorizontalFOV = 90.f;
    int32 SizeX = 1280;
    int32 SizeY = 800;
    float NearClip = 5.f;
    float FarClip = 400000.f;
    // The actor whose owner-no-see parts are hidden and only-owner-see parts shown.
    const void* ViewOwner = nullptr;

    // False behind the camera (or on its plane); true otherwise, also with coordinates outside the view.
    bool ProjectWorldToScreen(const FVector& WorldLocation, FVector2D& OutScreen) const;
    // World to clip space, column-major for GL.
    void GetViewProjection(float OutMatrix[16]) const;
    double GetFocalLengthPixels() const;
};
