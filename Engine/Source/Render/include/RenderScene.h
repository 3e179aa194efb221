#pragma once
// What one frame draws, independent of the world's classes: meshes with their transforms and
// colours, debug lines, and the view. The world's render hook fills it every frame.
#include <memory>

#include "Color.h"
#include "CoreMinimal.h"
#include "SceneView.h"

struct FMeshVertex
{
    float Position[3] = {0, 0, 0};
    float Normal[3] = {0, 0, 1};
    // Linear vertex colour; multiplied with the material colour.
    float Color[4] = {1, 1, 1, 1};
};

struct FMeshData
{
    TArray<FMeshVertex> Vertices;
    TArray<uint32> Indices;
    FBox LocalBounds;
};

struct FRenderPrimitive
{
    // The component this draws, for proxy bookkeeping; never dereferenced here.
    const void* Id = nullptr;
    const void* Owner = nullptr;
    std::shared_ptr<const FMeshData> Mesh;
    FTransform Transform;
    FLinearColor MaterialColor = FLinearColor::White;
    bool bOwnerNoSee = false;
    bool bOnlyOwnerSee = false;
    // Counts for the presentation readiness of static meshes.
    bool bStaticMesh = true;
};

struct FDebugLine
{
    FVector Start;
    FVector End;
    FLinearColor Color;
    float Thickness = 0.f;
};

struct FRenderScene
{
    FSceneView View;
    TArray<FRenderPrimitive> Primitives;
    TArray<FDebugLine> DebugLines;
    FLinearColor Background = FLinearColor(0.32f, 0.42f, 0.55f, 1.f);
    // Towards the light, world space.
    FVector LightDirection = FVector(-0.35, 0.25, 0.9).GetSafeNormal();
    float Ambient = 0.35f;
    float Diffuse = 0.65f;
};

// Owner-no-see parts are hidden from their owner's view, only-owner-see parts from everyone else's.
bool IsPrimitiveVisibleToView(const FRenderPrimitive& Primitive, const FSceneView& View);
// The lit colour of a surface as the GL renderer computes it.
FLinearColor ShadeSurface(const FRenderScene& Scene, const FLinearColor& Albedo, const FVector& WorldNormal);
