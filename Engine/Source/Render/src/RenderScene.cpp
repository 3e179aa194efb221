/*
 * Decides by owner flags whether a view may see a primitive, and lights a surface with ambient
 * plus one directional light.
 */
#include "RenderScene.h"

bool IsPrimitiveVisibleToView(const FRenderPrimitive& Primitive, const FSceneView& View)
{
    // An unowned primitive never matches, even when the view has no owner either.
    const bool bViewerOwns = Primitive.Owner != nullptr && Primitive.Owner == View.ViewOwner;
    if (Primitive.bOwnerNoSee && bViewerOwns)
        return false;
    if (Primitive.bOnlyOwnerSee && !bViewerOwns)
        return false;
    return true;
}

FLinearColor ShadeSurface(const FRenderScene& Scene, const FLinearColor& Albedo, const FVector& WorldNormal)
{
    const float Lambert =
        static_cast<float>(FMath::Max(0.0, FVector::DotProduct(WorldNormal.GetSafeNormal(), Scene.LightDirection)));
    // Surfaces facing away from the light get the ambient part alone.
    const float Light = Scene.Ambient + Scene.Diffuse * Lambert;
    return FLinearColor(Albedo.R * Light, Albedo.G * Light, Albedo.B * Light, Albedo.A);
}
