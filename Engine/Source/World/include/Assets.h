#pragma once
// Assets loaded by path: the engine's basic shapes (generated in code) and the project's
// materials (Content/Materials/M_<X>.json), plus the fonts the HUD names.
#include "EngineTypes.h"

class UMaterialInterface : public UObject
{
    DECLARE_CLASS(UMaterialInterface, UObject)
    UMaterialInterface() = default;
    FString GetPathName() const override { return AssetPath; }
    // Linear colour of the surface.
    FLinearColor BaseColor = FLinearColor(0.5f, 0.5f, 0.5f, 1.f);
    FString AssetPath;
};

class UMaterial : public UMaterialInterface
{
    DECLARE_CLASS(UMaterial, UMaterialInterface)
    UMaterial() = default;
};

// One triangle set in the mesh's own space, shared by collision and rendering.
class UStaticMesh : public UObject
{
    DECLARE_CLASS(UStaticMesh, UObject)
    UStaticMesh() = default;
    FString GetPathName() const override { return AssetPath; }
    FBox GetBoundingBox() const { return Bounds; }
    UMaterialInterface* GetMaterial(int32 ElementIndex) const
    {
        return ElementIndex == 0 ? DefaultMaterial : nullptr;
    }

    TArray<FVector> Vertices;
    TArray<FVector> Normals; // one per vertex (flat faces repeat their corners)
    TArray<int32> Indices;   // three per triangle, counter-clockwise seen from outside
    FBox Bounds;
    UMaterialInterface* DefaultMaterial = nullptr;
    FString AssetPath;
};

class UFont : public UObject
{
    DECLARE_CLASS(UFont, UObject)
    UFont() = default;
    FString GetPathName() const override { return AssetPath; }
    FString AssetPath;
    // The face file and base size the render module draws with.
    FString FaceFile;
    float BaseSize = 12.f;
};

// The asset at a full path ("/Engine/BasicShapes/Cube.Cube", "/Game/Materials/M_Wood.M_Wood"),
// looked up ignoring case and made once; null with one Warning for an unknown path. A material
// file that exists but is malformed is Fatal (content fault).
UObject* StaticLoadObject(UClass* Class, UObject* InOuter, FStringView Name);
template <typename T>
T* LoadObject(UObject* Outer, FStringView Name)
{
    return Cast<T>(StaticLoadObject(T::StaticClass(), Outer, Name));
}
UMaterialInterface* GetDefaultMaterial();
// Forgets loaded assets (tests).
void ResetLoadedAssetsForTests();
