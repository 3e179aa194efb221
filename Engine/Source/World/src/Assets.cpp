/*
 * Makes assets on demand from their paths: basic shapes generated in code, a grey default
 * material, and project materials read from JSON. StaticLoadObject completes the path and looks in
 * a cache; on a miss MakeAsset picks the source by folder. Shape builders push polygons through
 * FMeshBuilder, which fills the mesh's vertices, normals, bounds and indices and settles which way
 * each triangle faces. The cache holds weak pointers, so it keeps no asset alive, and one that has
 * been freed is built anew at the next load.
 */
#include "Assets.h"

#include <cctype>

#include "ContentFiles.h"

IMPLEMENT_CLASS(UMaterialInterface)
IMPLEMENT_CLASS(UMaterial)
IMPLEMENT_CLASS(UStaticMesh)
IMPLEMENT_CLASS(UFont)

namespace
{
// Each side spans 360 / 32 = 11.25 degrees.
constexpr int32 RoundSides = 32;
// Counts the bands between the poles, so a sphere has 17 rows of vertices.
constexpr int32 SphereRings = 16;
constexpr double HalfUnit = 50.0; // 100 cm shapes centred on the pivot

// Builds flat or smooth triangles; a triangle (a, b, c) faces along (b - a) x (c - a).
struct FMeshBuilder
{
    UStaticMesh* Mesh;
    // Keeps Vertices and Normals parallel, so one index serves both, and grows the bounds as it
    // goes. N is stored as given and should have unit length.
    int32 AddVertex(const FVector& P, const FVector& N)
    {
        Mesh->Vertices.push_back(P);
        Mesh->Normals.push_back(N);
        Mesh->Bounds += P;
        return Num(Mesh->Vertices) - 1;
    }
    // A flat polygon (convex, points in order): fanned triangles facing Outward.
    void AddFlat(const TArray<FVector>& Points, const FVector& Outward)
    {
        // The winding is judged from the first three points, so a polygon needs at least three and
        // these must not lie on one line.
        const FVector Normal = ((Points[1] - Points[0]) ^ (Points[2] - Points[0])).GetSafeNormal();
        const bool bFlip = (Normal | Outward) < 0;
        // The stored normal is the caller's Outward, not the computed one, which only decides the
        // flip.
        const FVector N = Outward.GetSafeNormal();
        // Each polygon gets vertices of its own, so neighbouring faces share no normals and edges
        // stay sharp: a cube has 24 vertices, not 8.
        TArray<int32> Ids;
        for (const FVector& P : Points)
            Ids.push_back(AddVertex(P, N));
        // Four points give (0, 1, 2) and (0, 2, 3); flipped, (0, 2, 1) and (0, 3, 2).
        for (size_t I = 1; I + 1 < Ids.size(); ++I)
            AddTriangle(Ids[0], bFlip ? Ids[I + 1] : Ids[I], bFlip ? Ids[I] : Ids[I + 1]);
    }
    void AddTriangle(int32 A, int32 B, int32 C)
    {
        Mesh->Indices.push_back(A);
        Mesh->Indices.push_back(B);
        Mesh->Indices.push_back(C);
    }
    // A triangle of smooth vertices, turned to face away from the centre line.
    void AddSmooth(int32 A, int32 B, int32 C, const FVector& Away)
    {
        // This reference stays valid because AddTriangle appends only to Indices.
        const FVector& PA = Mesh->Vertices[A];
        const FVector Normal = (Mesh->Vertices[B] - PA) ^ (Mesh->Vertices[C] - PA);
        if ((Normal | Away) < 0)
            AddTriangle(A, C, B);
        else
            AddTriangle(A, B, C);
    }
};

// With Radius 1 and Z 0 this is a unit direction, which the builders use to form outward vectors.
FVector Ring(int32 I, double Radius, double Z)
{
    const double A = 2.0 * UE_PI * I / RoundSides;
    return FVector(Radius * std::cos(A), Radius * std::sin(A), Z);
}

void BuildCube(FMeshBuilder& B)
{
    const double H = HalfUnit;
    for (int Axis = 0; Axis < 3; ++Axis)
        for (int Sign = -1; Sign <= 1; Sign += 2)
        {
            FVector N;
            (&N.X)[Axis] = Sign;
            // The other two axes in cyclic order: Y, Z for X, then Z, X for Y. The corners then
            // run the right way for the positive side, and AddFlat flips the negative one.
            const int U = (Axis + 1) % 3, V = (Axis + 2) % 3;
            TArray<FVector> Quad;
            const double Corners[4][2] = {{-H, -H}, {H, -H}, {H, H}, {-H, H}};
            for (const auto& C : Corners)
            {
                FVector P;
                (&P.X)[Axis] = Sign * H;
                (&P.X)[U] = C[0];
                (&P.X)[V] = C[1];
                Quad.push_back(P);
            }
            B.AddFlat(Quad, N);
        }
}

void BuildCylinder(FMeshBuilder& B)
{
    TArray<FVector> Bottom, Top;
    for (int32 I = 0; I < RoundSides; ++I)
    {
        Bottom.push_back(Ring(I, HalfUnit, -HalfUnit));
        Top.push_back(Ring(I, HalfUnit, HalfUnit));
        const int32 J = (I + 1) % RoundSides;
        // The sum of two neighbouring unit directions points through the middle of the side. Its
        // length does not matter, as AddFlat normalizes it.
        const FVector Mid = Ring(I, 1, 0) + Ring(J, 1, 0);
        B.AddFlat({Ring(I, HalfUnit, -HalfUnit), Ring(J, HalfUnit, -HalfUnit), Ring(J, HalfUnit, HalfUnit), Ring(I, HalfUnit, HalfUnit)}, Mid);
    }
    // Both rings run the same way round, so the bottom cap is flipped by AddFlat and the top is
    // not.
    B.AddFlat(Bottom, FVector(0, 0, -1));
    B.AddFlat(Top, FVector(0, 0, 1));
}

void BuildCone(FMeshBuilder& B)
{
    TArray<FVector> Base;
    const FVector Apex(0, 0, HalfUnit);
    for (int32 I = 0; I < RoundSides; ++I)
    {
        Base.push_back(Ring(I, HalfUnit, -HalfUnit));
        const int32 J = (I + 1) % RoundSides;
        // The side rises 100 over a radius of about 50, so its normal leans about two parts
        // outward to one part up: the two unit directions add up to nearly 2, and Z adds 1.
        const FVector Out = Ring(I, 1, 0) + Ring(J, 1, 0) + FVector(0, 0, 1);
        B.AddFlat({Ring(I, HalfUnit, -HalfUnit), Ring(J, HalfUnit, -HalfUnit), Apex}, Out);
    }
    B.AddFlat(Base, FVector(0, 0, -1));
}

void BuildSphere(FMeshBuilder& B)
{
    TArray<TArray<int32>> Rows;
    for (int32 R = 0; R <= SphereRings; ++R)
    {
        const double Phi = UE_PI * R / SphereRings; // from the top pole down
        TArray<int32> Row;
        // The pole rows hold 32 vertices too, all at one point.
        for (int32 I = 0; I < RoundSides; ++I)
        {
            const FVector Dir = FVector(std::sin(Phi) * std::cos(2 * UE_PI * I / RoundSides),
                                        std::sin(Phi) * std::sin(2 * UE_PI * I / RoundSides), std::cos(Phi));
            Row.push_back(B.AddVertex(Dir * HalfUnit, Dir));
        }
        Rows.push_back(Row);
    }
    for (int32 R = 0; R < SphereRings; ++R)
        for (int32 I = 0; I < RoundSides; ++I)
        {
            // Wraps the last column to the first, so the seam needs no extra vertices.
            const int32 J = (I + 1) % RoundSides;
            const int32 A = Rows[R][I], Bv = Rows[R][J], C = Rows[R + 1][J], D = Rows[R + 1][I];
            // A and C are opposite corners on a sphere centred at the origin, so their sum points
            // outward from the quad.
            const FVector Away = B.Mesh->Vertices[A] + B.Mesh->Vertices[C];
            // In the first band A and Bv coincide at the pole and this triangle would have no
            // area. In the last band C and D coincide, hence the second test. That leaves 30 x 32
            // = 960 triangles.
            if (R > 0)
                B.AddSmooth(A, Bv, C, Away);
            if (R + 1 < SphereRings)
                B.AddSmooth(A, C, D, Away);
        }
}

// A single face turned to +Z, so its bounds have no height.
void BuildPlane(FMeshBuilder& B)
{
    const double H = HalfUnit;
    B.AddFlat({FVector(-H, -H, 0), FVector(H, -H, 0), FVector(H, H, 0), FVector(-H, H, 0)}, FVector(0, 0, 1));
}

struct FShapeDef
{
    const char* Name;
    void (*Build)(FMeshBuilder&);
};
// MakeAsset searches this table. The spelling here, not the caller's, becomes the object's name
// and path.
const FShapeDef Shapes[] = {{"Cube", BuildCube}, {"Sphere", BuildSphere}, {"Cylinder", BuildCylinder}, {"Cone", BuildCone}, {"Plane", BuildPlane}};

TMap<FString, TWeakObjectPtr<UObject>>& LoadedAssets()
{
    static TMap<FString, TWeakObjectPtr<UObject>> Loaded;
    return Loaded;
}

// "/Root/Folder/Name.Name" split into the package folder and the name; false unless both halves agree.
bool SplitAssetPath(FStringView Path, FStringView Folder, FString& OutName)
{
    if (!StartsWithIgnoreCase(Path, Folder))
        return false;
    const FStringView Rest = Path.substr(Folder.size());
    const size_t Dot = Rest.find('.');
    // For "Cube.Cube" the dot is at 4 and both halves agree; "Cube.Sphere" and ".Cube" are
    // refused.
    if (Dot == FStringView::npos || !EqualsIgnoreCase(Rest.substr(0, Dot), Rest.substr(Dot + 1)) || Dot == 0)
        return false;
    // Slashes are refused, so a name cannot lead into another folder when LoadMaterialFile builds
    // a file name from it. The cast is needed because std::isalnum is undefined for negative char
    // values.
    for (char C : Rest.substr(0, Dot))
        if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_')
            return false;
    OutName = FString(Rest.substr(0, Dot));
    return true;
}

UStaticMesh* MakeShape(const FShapeDef& Def)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, nullptr, Def.Name);
    Mesh->AssetPath = Printf("/Engine/BasicShapes/%s.%s", Def.Name, Def.Name);
    FMeshBuilder Builder{Mesh};
    Def.Build(Builder);
    return Mesh;
}

// A missing file gives null, while one that exists but has a wrong format or colour range is
// reported through ContentFiles::Fail.
UMaterialInterface* LoadMaterialFile(const FString& Name)
{
    const FString Dir = FPaths::ProjectContentDir() + "Materials/";
    const FString FileName = ContentFiles::FindFileIgnoringCase(Dir, Name + ".json");
    if (FileName.empty())
        return nullptr;
    const FString Path = Dir + FileName;
    const TSharedPtr<FJsonObject> Root = ContentFiles::LoadObject(Path);
    ContentFiles::RequireKeys(*Root, {"format", "baseColor"}, {}, Path, "material");
    if (ContentFiles::ReadInteger(*Root, "format", Path, "material") != 1)
        ContentFiles::Fail(Path, "unsupported \"format\" (1 expected)");
    const TArray<double> C = ContentFiles::ReadNumbers(*Root, "baseColor", 4, Path, "material");
    for (double V : C)
        if (V < 0.0 || V > 1.0)
            ContentFiles::Fail(Path, "\"baseColor\" components must lie in [0, 1]");
    // Drops the five characters of ".json": "Gold.json" becomes "Gold". The asset is named after
    // the file found, not the requested spelling.
    const FString Canonical = FileName.substr(0, FileName.size() - 5);
    UMaterial* Material = NewObject<UMaterial>(nullptr, nullptr, Canonical);
    Material->AssetPath = Printf("/Game/Materials/%s.%s", Canonical.c_str(), Canonical.c_str());
    Material->BaseColor = FLinearColor(float(C[0]), float(C[1]), float(C[2]), float(C[3]));
    return Material;
}

UObject* MakeAsset(FStringView Path)
{
    // SplitAssetPath writes the name only on success, so one variable serves all the attempts.
    FString Name;
    if (SplitAssetPath(Path, "/Engine/BasicShapes/", Name))
    {
        for (const FShapeDef& Def : Shapes)
            if (EqualsIgnoreCase(Def.Name, Name))
                return MakeShape(Def);
        return nullptr;
    }
    if (SplitAssetPath(Path, "/Engine/EngineMaterials/", Name) && EqualsIgnoreCase(Name, "DefaultMaterial"))
    {
        UMaterial* Material = NewObject<UMaterial>(nullptr, nullptr, "DefaultMaterial");
        Material->AssetPath = "/Engine/EngineMaterials/DefaultMaterial.DefaultMaterial";
        Material->BaseColor = FLinearColor(0.5f, 0.5f, 0.5f, 1.f);
        return Material;
    }
    if (SplitAssetPath(Path, "/Game/Materials/", Name))
        return LoadMaterialFile(Name);
    return nullptr;
}
} // namespace

UObject* StaticLoadObject(UClass* Class, UObject* InOuter, FStringView Name)
{
    (void)InOuter;
    // "/Engine/EngineMaterials/DefaultMaterial" names the object without the ".Name" half too.
    FString Path(Name);
    // "/Game/Materials/Gold" becomes "/Game/Materials/Gold.Gold". This happens before the lookup,
    // so both forms share one cache entry. A path ending in a slash is left as it is.
    if (Path.find('.') == FString::npos)
        if (const size_t Slash = Path.rfind('/'); Slash != FString::npos && Slash + 1 < Path.size())
            Path += "." + Path.substr(Slash + 1);
    UObject* Asset = nullptr;
    // An entry may outlive its object; Get then gives null and the asset is rebuilt below.
    if (TWeakObjectPtr<UObject>* Cached = LoadedAssets().Find(Path))
        Asset = Cached->Get();
    if (!Asset)
    {
        Asset = MakeAsset(Path);
        // Failures are not remembered, so a file added later can still be found.
        if (Asset)
            LoadedAssets().Add(Path, TWeakObjectPtr<UObject>(Asset));
    }
    // A null Class accepts any asset. One of the wrong class stays cached but is not returned to
    // this caller.
    if (!Asset || (Class && !Asset->IsA(Class)))
    {
        UE_LOG(LogTemp, Warning, "Failed to find object '%s %s'", Class ? Class->GetName().c_str() : "Object",
               FString(Name).c_str());
        return nullptr;
    }
    return Asset;
}

UMaterialInterface* GetDefaultMaterial()
{
    return LoadObject<UMaterialInterface>(nullptr, "/Engine/EngineMaterials/DefaultMaterial.DefaultMaterial");
}

// Assets still held elsewhere live on, but the next load of their path builds a new object.
void ResetLoadedAssetsForTests() { LoadedAssets().Empty(); }
