#include "RenderScene.h"

#include <map>
#include <mutex>

#include "JsonSerializer.h"

namespace
{
void AddVertex(FMeshData& Mesh, const FVector& P, const FVector& N)
{
    FMeshVertex V;
    V.Position[0] = static_cast<float>(P.X);
    V.Position[1] = static_cast<float>(P.Y);
    V.Position[2] = static_cast<float>(P.Z);
    V.Normal[0] = static_cast<float>(N.X);
    V.Normal[1] = static_cast<float>(N.Y);
    V.Normal[2] = static_cast<float>(N.Z);
    Mesh.Vertices.push_back(V);
    Mesh.LocalBounds += P;
}

void AddQuad(FMeshData& Mesh, const FVector& A, const FVector& B, const FVector& C, const FVector& D, const FVector& N)
{
    const uint32 Base = static_cast<uint32>(Mesh.Vertices.size());
    for (const FVector* P : {&A, &B, &C, &D})
        AddVertex(Mesh, *P, N);
    for (uint32 I : {0u, 1u, 2u, 0u, 2u, 3u})
        Mesh.Indices.push_back(Base + I);
}

FMeshData MakeCube()
{
    FMeshData Mesh;
    const double H = 50;
    for (int Axis = 0; Axis < 3; ++Axis)
        for (double Sign : {-1.0, 1.0})
        {
            FVector N(0, 0, 0);
            (Axis == 0 ? N.X : Axis == 1 ? N.Y : N.Z) = Sign;
            // Two tangents spanning the face.
            const FVector T1 = Axis == 0 ? FVector(0, 1, 0) : FVector(1, 0, 0);
            const FVector T2 = FVector::CrossProduct(N, T1);
            const FVector C = N * H;
            AddQuad(Mesh, C - T1 * H - T2 * H, C + T1 * H - T2 * H, C + T1 * H + T2 * H, C - T1 * H + T2 * H, N);
        }
    return Mesh;
}

FMeshData MakePlane()
{
    FMeshData Mesh;
    AddQuad(Mesh, FVector(-50, -50, 0), FVector(50, -50, 0), FVector(50, 50, 0), FVector(-50, 50, 0), FVector(0, 0, 1));
    return Mesh;
}

FMeshData MakeSphere()
{
    FMeshData Mesh;
    const int Rings = 16;
    const int Segments = 32;
    for (int R = 0; R <= Rings; ++R)
    {
        const double Theta = UE_PI * R / Rings;
        for (int S = 0; S <= Segments; ++S)
        {
            const double Phi = 2 * UE_PI * S / Segments;
            const FVector N(std::sin(Theta) * std::cos(Phi), std::sin(Theta) * std::sin(Phi), std::cos(Theta));
            AddVertex(Mesh, N * 50.0, N);
        }
    }
    for (int R = 0; R < Rings; ++R)
        for (int S = 0; S < Segments; ++S)
        {
            const uint32 A = static_cast<uint32>(R * (Segments + 1) + S);
            const uint32 B = A + static_cast<uint32>(Segments + 1);
            for (uint32 I : {A, B, A + 1, A + 1, B, B + 1})
                Mesh.Indices.push_back(I);
        }
    return Mesh;
}

// A cylinder (TopRadius 50) or cone (TopRadius 0) from z -50 to 50.
FMeshData MakeRound(double TopRadius)
{
    FMeshData Mesh;
    const int Segments = 32;
    const double Slope = (50.0 - TopRadius) / 100.0;
    for (int S = 0; S < Segments; ++S)
    {
        const double A0 = 2 * UE_PI * S / Segments;
        const double A1 = 2 * UE_PI * (S + 1) / Segments;
        const FVector D0(std::cos(A0), std::sin(A0), 0);
        const FVector D1(std::cos(A1), std::sin(A1), 0);
        const FVector N0 = (D0 + FVector(0, 0, Slope)).GetSafeNormal();
        const FVector N1 = (D1 + FVector(0, 0, Slope)).GetSafeNormal();
        const uint32 Base = static_cast<uint32>(Mesh.Vertices.size());
        AddVertex(Mesh, D0 * 50.0 + FVector(0, 0, -50), N0);
        AddVertex(Mesh, D1 * 50.0 + FVector(0, 0, -50), N1);
        AddVertex(Mesh, D1 * TopRadius + FVector(0, 0, 50), N1);
        AddVertex(Mesh, D0 * TopRadius + FVector(0, 0, 50), N0);
        for (uint32 I : {0u, 1u, 2u, 0u, 2u, 3u})
            Mesh.Indices.push_back(Base + I);
        // Caps.
        for (double Z : {-50.0, 50.0})
        {
            const double Radius = Z < 0 ? 50.0 : TopRadius;
            if (Radius <= 0)
                continue;
            const FVector N(0, 0, Z < 0 ? -1 : 1);
            const uint32 CapBase = static_cast<uint32>(Mesh.Vertices.size());
            AddVertex(Mesh, FVector(0, 0, Z), N);
            AddVertex(Mesh, D0 * Radius + FVector(0, 0, Z), N);
            AddVertex(Mesh, D1 * Radius + FVector(0, 0, Z), N);
            for (uint32 I : {0u, 1u, 2u})
                Mesh.Indices.push_back(CapBase + I);
        }
    }
    return Mesh;
}

const std::map<FString, std::shared_ptr<const FMeshData>>& BasicShapes()
{
    static const std::map<FString, std::shared_ptr<const FMeshData>> Shapes = {
        {"Cube", std::make_shared<const FMeshData>(MakeCube())},
        {"Sphere", std::make_shared<const FMeshData>(MakeSphere())},
        {"Cylinder", std::make_shared<const FMeshData>(MakeRound(50.0))},
        {"Cone", std::make_shared<const FMeshData>(MakeRound(0.0))},
        {"Plane", std::make_shared<const FMeshData>(MakePlane())},
    };
    return Shapes;
}

// "/Root/Folder/Name.Name" gives "Name" when it starts with Prefix and both halves agree.
FString AssetNameUnder(FStringView Path, FStringView Prefix)
{
    if (!StartsWithIgnoreCase(Path, Prefix))
        return FString();
    const FStringView Rest = Path.substr(Prefix.size());
    const size_t Dot = Rest.find('.');
    if (Dot == FStringView::npos || !EqualsIgnoreCase(Rest.substr(0, Dot), Rest.substr(Dot + 1)) ||
        Rest.find('/') != FStringView::npos)
        return FString();
    return FString(Rest.substr(0, Dot));
}
} // namespace

std::shared_ptr<const FMeshData> FindBasicShapeMesh(FStringView AssetPath)
{
    const FString Name = AssetNameUnder(AssetPath, "/Engine/BasicShapes/");
    for (const auto& [ShapeName, Mesh] : BasicShapes())
        if (!Name.empty() && EqualsIgnoreCase(ShapeName, Name))
            return Mesh;
    return nullptr;
}

TArray<FString> GetBasicShapePaths()
{
    TArray<FString> Paths;
    for (const auto& Entry : BasicShapes())
        Paths.push_back(Printf("/Engine/BasicShapes/%s.%s", Entry.first.c_str(), Entry.first.c_str()));
    return Paths;
}

bool FindMaterialColor(FStringView MaterialPath, FLinearColor& OutColor)
{
    const FString Name = AssetNameUnder(MaterialPath, "/Game/Materials/");
    if (Name.empty())
        return false;
    static std::mutex CacheMutex;
    static TMap<FString, TArray<float>> Cache;
    std::lock_guard<std::mutex> Lock(CacheMutex);
    if (const TArray<float>* Cached = Cache.Find(Name))
    {
        if (Cached->size() != 4)
            return false;
        OutColor = FLinearColor((*Cached)[0], (*Cached)[1], (*Cached)[2], (*Cached)[3]);
        return true;
    }
    TArray<float> Rgba;
    FString Text;
    TSharedPtr<FJsonObject> Object;
    const FString File = FPaths::Combine(FPaths::ProjectContentDir(), "Materials", Name + ".json");
    const TArray<TSharedPtr<FJsonValue>>* Color = nullptr;
    if (FFileHelper::LoadFileToString(Text, File) && FJsonSerializer::Deserialize(Text, Object) && Object &&
        Object->TryGetArrayField("baseColor", Color) && (Color->size() == 3 || Color->size() == 4))
    {
        for (const TSharedPtr<FJsonValue>& Value : *Color)
        {
            double Channel = 0;
            if (!Value || !Value->TryGetNumber(Channel) || !(Channel >= 0.0 && Channel <= 1.0))
                break;
            Rgba.push_back(static_cast<float>(Channel));
        }
        if (Rgba.size() == 3)
            Rgba.push_back(1.f);
        if (Rgba.size() != 4)
            Rgba.clear();
    }
    if (Rgba.empty())
        UE_LOG(LogTemp, Warning, "Material %s has no readable colour in %s", Name.c_str(), File.c_str());
    Cache.Add(Name, Rgba);
    if (Rgba.empty())
        return false;
    OutColor = FLinearColor(Rgba[0], Rgba[1], Rgba[2], Rgba[3]);
    return true;
}

bool IsPrimitiveVisibleToView(const FRenderPrimitive& Primitive, const FSceneView& View)
{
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
    const float Light = Scene.Ambient + Scene.Diffuse * Lambert;
    return FLinearColor(Albedo.R * Light, Albedo.G * Light, Albedo.B * Light, Albedo.A);
}
