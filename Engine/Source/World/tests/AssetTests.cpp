/*
 * Checks how content becomes objects: asset paths resolve to one shared object, bad paths give
 * null and a warning, the basic shapes have the expected geometry, and the shipped maps meet their
 * layout rules. Broken map files and bad start-up values must instead end the process with exit
 * code 3, so those cases run inside EXPECT_EXIT, which executes them in a child process while the
 * test carries on. The warning test sends log lines through a hook into a shared array, which has
 * to be cleared before each lookup and unhooked at the end.
 */
#include "ContentFiles.h"
#include "EngineLoop.h"
#include "WorldTestUtil.h"

namespace
{
// Shared between the log hook and the test body. It keeps growing while the hook is installed, so
// a test clears it before each call whose warnings it counts.
TArray<FString> CapturedWarnings;
void CaptureLine(const FString& Line, void*)
{
    // Other log lines are dropped, so ordinary output during a load cannot upset the expected
    // count of one.
    if (Line.find("Warning:") != FString::npos)
        CapturedWarnings.push_back(Line);
}

// Returns the full path for the loader. Each caller passes its own file name, because the expected
// fatal messages are matched on that name.
FString WriteTemp(const FString& Name, const FString& Text)
{
    const FString Dir = FPaths::ProjectSavedDir() + "AssetTests/";
    IFileManager::Get().MakeDirectory(Dir, true);
    FFileHelper::SaveStringToFile(Text, Dir + Name);
    return Dir + Name;
}
} // namespace

// Each row holds the spelling asked for, then the stored name and path.
// "/engine/basicshapes/SPHERE.sphere" must come back as "Sphere" with its original capitals, and
// the last row leaves out the object name and still gets the full
// "DefaultMaterial.DefaultMaterial" path.
TEST(Assets, PathsAndNamesIgnoreCaseAndAreMadeOnce)
{
    const struct
    {
        const char* Asked;
        const char* Name;
        const char* Path;
    } Cases[] = {
        {"/Engine/BasicShapes/Cube.Cube", "Cube", "/Engine/BasicShapes/Cube.Cube"},
        {"/engine/basicshapes/SPHERE.sphere", "Sphere", "/Engine/BasicShapes/Sphere.Sphere"},
        {"/Engine/BasicShapes/Cylinder.Cylinder", "Cylinder", "/Engine/BasicShapes/Cylinder.Cylinder"},
        {"/Engine/BasicShapes/Cone.Cone", "Cone", "/Engine/BasicShapes/Cone.Cone"},
        {"/Engine/BasicShapes/Plane.Plane", "Plane", "/Engine/BasicShapes/Plane.Plane"},
        {"/Game/Materials/M_Wood.M_Wood", "M_Wood", "/Game/Materials/M_Wood.M_Wood"},
        {"/game/materials/m_campwood.M_CAMPWOOD", "M_CampWood", "/Game/Materials/M_CampWood.M_CampWood"},
        {"/Engine/EngineMaterials/DefaultMaterial", "DefaultMaterial", "/Engine/EngineMaterials/DefaultMaterial.DefaultMaterial"},
    };
    for (const auto& Case : Cases)
    {
        UObject* Asset = StaticLoadObject(UObject::StaticClass(), nullptr, Case.Asked);
        ASSERT_NE(Asset, nullptr) << Case.Asked;
        EXPECT_EQ(Asset->GetName(), Case.Name);
        EXPECT_EQ(Asset->GetPathName(), Case.Path);
        // Compares pointers, so a second load that built an equal copy would fail.
        EXPECT_EQ(StaticLoadObject(UObject::StaticClass(), nullptr, Case.Asked), Asset) << "loaded once";
    }
    // The path repeats the name on both sides of the dot, for example
    // "/Game/Materials/M_Gold.M_Gold".
    for (const char* Material : {"M_Wood", "M_Stone", "M_Flint", "M_Gold", "M_Leaf", "M_Banner", "M_CampWood"})
        EXPECT_NE(LoadObject<UMaterialInterface>(nullptr, Printf("/Game/Materials/%s.%s", Material, Material)), nullptr) << Material;
}

TEST(Assets, UnknownPathsGiveNullWithOneWarning)
{
    FLog::SetHook(&CaptureLine, nullptr);
    // The rows cover a missing asset, an object name that differs from its package, a path that
    // climbs out with "..", an empty path, a bare name and a surplus suffix.
    for (const char* Path : {"/Engine/BasicShapes/Torus.Torus", "/Engine/BasicShapes/Cube.Sphere", "/Game/Materials/M_None.M_None",
                             "/Game/Materials/../Maps/Survival.Survival", "", "Cube", "/Game/Materials/M_Wood.M_Wood.Extra"})
    {
        CapturedWarnings.clear();
        EXPECT_EQ(StaticLoadObject(UObject::StaticClass(), nullptr, Path), nullptr) << Path;
        // No warning would hide the failed load, and two would report the same fault twice.
        EXPECT_EQ(CapturedWarnings.size(), 1u) << Path;
    }
    CapturedWarnings.clear();
    // The cube exists but is not a material, so the typed load has to refuse it with null and a
    // single warning, just as for an unknown path.
    EXPECT_EQ(LoadObject<UMaterialInterface>(nullptr, "/Engine/BasicShapes/Cube.Cube"), nullptr) << "wrong class";
    EXPECT_EQ(CapturedWarnings.size(), 1u);
    // The hook outlives the test unless it is removed, and later tests would then go on filling
    // the array.
    FLog::SetHook(nullptr, nullptr);
}

// The solids span 100 units on each axis, from -50 to 50, so a scale of 1 means 100 units. The
// plane has no thickness.
TEST(Assets, BasicShapesAreUnitShapesOnThePivot)
{
    const struct
    {
        const char* Path;
        FVector Min, Max;
    } Cases[] = {
        {"/Engine/BasicShapes/Cube.Cube", FVector(-50, -50, -50), FVector(50, 50, 50)},
        {"/Engine/BasicShapes/Sphere.Sphere", FVector(-50, -50, -50), FVector(50, 50, 50)},
        {"/Engine/BasicShapes/Cylinder.Cylinder", FVector(-50, -50, -50), FVector(50, 50, 50)},
        {"/Engine/BasicShapes/Cone.Cone", FVector(-50, -50, -50), FVector(50, 50, 50)},
        {"/Engine/BasicShapes/Plane.Plane", FVector(-50, -50, 0), FVector(50, 50, 0)},
    };
    for (const auto& Case : Cases)
    {
        const UStaticMesh* Mesh = LoadObject<UStaticMesh>(nullptr, Case.Path);
        ASSERT_NE(Mesh, nullptr);
        EXPECT_TRUE(Mesh->GetBoundingBox().Min.Equals(Case.Min, 1e-9)) << Case.Path << Mesh->GetBoundingBox().Min.ToString();
        EXPECT_TRUE(Mesh->GetBoundingBox().Max.Equals(Case.Max, 1e-9)) << Case.Path << Mesh->GetBoundingBox().Max.ToString();
        // Fatal on purpose: the loop below reads three indices per step and would run past the end
        // if the count were not a multiple of 3.
        ASSERT_EQ(Mesh->Indices.size() % 3, 0u);
        ASSERT_EQ(Mesh->Normals.size(), Mesh->Vertices.size());
        // Every triangle faces away from the pivot (the plane faces +Z).
        for (size_t I = 0; I < Mesh->Indices.size(); I += 3)
        {
            const FVector& A = Mesh->Vertices[Mesh->Indices[I]];
            const FVector& B = Mesh->Vertices[Mesh->Indices[I + 1]];
            const FVector& C = Mesh->Vertices[Mesh->Indices[I + 2]];
            // For FVector, ^ is the cross product and | the dot product. A plane triangle
            // (-50,-50,0), (50,-50,0), (50,50,0) gives (100,0,0) ^ (100,100,0) = (0,0,10000),
            // which points up. Swapping the last two corners gives -10000 and fails.
            const FVector Facing = (B - A) ^ (C - A);
            // These solids are convex around the pivot at the origin, so the vector from the
            // origin to a triangle's centre serves as its outward direction.
            const FVector Centre = (A + B + C) / 3.0;
            // The plane needs a fixed direction: its centres lie at Z = 0, so their dot product
            // with a vertical normal would be zero.
            const bool bPlane = FString(Case.Path).find("Plane") != FString::npos;
            const FVector Outward = bPlane ? FVector(0, 0, 1) : Centre;
            // Strictly greater than zero also rejects triangles without area. I / 3 turns the
            // index offset into a triangle number.
            EXPECT_GT(Facing | Outward, 0.0) << Case.Path << " triangle " << I / 3;
        }
    }
    const UStaticMesh* Cube = LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube");
    // Six faces of two triangles with three indices each.
    EXPECT_EQ(Cube->Indices.size(), 36u);
}

TEST_F(WorldTest, AMeshWithoutMaterialDrawsWithTheDefault)
{
    AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>();
    UStaticMeshComponent* Mesh = A->GetStaticMeshComponent();
    Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    // GetMaterial reports just what was assigned, here nothing, while GetMaterialOrDefault
    // supplies the fallback. Both must be checked before SetMaterial fills the slot.
    EXPECT_EQ(Mesh->GetMaterial(0), nullptr);
    EXPECT_EQ(Mesh->GetMaterialOrDefault(0)->GetPathName(), "/Engine/EngineMaterials/DefaultMaterial.DefaultMaterial");
    Mesh->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, "/Game/Materials/M_Gold.M_Gold"));
    EXPECT_EQ(Mesh->GetMaterialOrDefault(0)->GetName(), "M_Gold");
}

TEST_F(WorldTest, ShippedMapsHoldGroundAndStarts)
{
    const struct
    {
        const char* Map;
        // Height of the ground's upper face, which the starts are measured against.
        double GroundTop;
        int32 MinStarts;
    } Cases[] = {{"Survival", -10, 8}, {"Practice", 0, 2}};
    for (const auto& Case : Cases)
    {
        UWorld* MapWorld = UWorld::CreateWorld(EWorldType::Game, false, Case.Map);
        LoadMapInto(MapWorld, Case.Map);
        AStaticMeshActor* Ground = nullptr;
        for (TActorIterator<AStaticMeshActor> It(MapWorld); It; ++It)
            if (It->ActorHasTag("Ground"))
                Ground = *It;
        ASSERT_NE(Ground, nullptr) << Case.Map;
        const FBox Box = Ground->GetComponentsBoundingBox();
        EXPECT_NEAR(Box.Max.Z, Case.GroundTop, 1e-9) << Case.Map;
        // The ground must reach at least to X = -7400 and Y = 7400; a larger box passes.
        EXPECT_LE(Box.Min.X, -7400) << Case.Map;
        EXPECT_GE(Box.Max.Y, 7400) << Case.Map;
        int32 Starts = 0;
        for (TActorIterator<APlayerStart> It(MapWorld); It; ++It)
        {
            // In Survival a start at Z 82 gives 82 - 92 = -10, exactly the ground top. One at Z 92
            // gives 0, which is 10 off and still within the tolerance of 10.01.
            ++Starts;
            // A start's capsule (half height 92) stands on the ground.
            EXPECT_NEAR(It->GetActorLocation().Z - 92, Case.GroundTop, 0.01 + 10) << Case.Map;
        }
        EXPECT_GE(Starts, Case.MinStarts) << Case.Map;
        MapWorld->DestroyWorld(false);
    }
    if (HasFatalFailure())
        return;
    // Survival's starts stand clear of the fixed nodes, the parcel and the refuge.
    UWorld* MapWorld = UWorld::CreateWorld(EWorldType::Game, false, "SurvivalStarts");
    LoadMapInto(MapWorld, "Survival");
    // Regions in world units that must hold no start. The test below takes the start's location as
    // a point and ignores its capsule, so any clearance has to be part of these boxes. A start at
    // (0, 1500, 82) passes the parcel box because X = 0 lies beyond its edge at -600.
    const FBox Keep[] = {FBox(FVector(140, -750, -100), FVector(2540, 460, 400)),     // fixed nodes, 1 m margin
                         FBox(FVector(-1500, -2500, -100), FVector(-800, -800, 400)),  // extra wood
                         FBox(FVector(-3000, 1000, -100), FVector(-600, 3400, 400)),   // parcel and margin
                         FBox(FVector(-6000, 1300, -100), FVector(-2100, 4300, 400)),  // scenario nodes
                         FBox(FVector(-4000, -400, -400), FVector(-3200, 400, 700))};  // refuge
    for (TActorIterator<APlayerStart> It(MapWorld); It; ++It)
        for (const FBox& Box : Keep)
            EXPECT_FALSE(Box.IsInside(It->GetActorLocation())) << It->GetActorLocation().ToString();
    MapWorld->DestroyWorld(false);
}

// Googletest runs suites whose names end in DeathTest before the others. EXPECT_EXIT needs both
// the exit code and a match in the child's error output, so a crash or a different message fails.
TEST(ContentFilesDeathTest, ContentFaultsAreOneFatalLineNamingTheFile)
{
    const struct
    {
        const char* File;
        const char* Text;
        // Part of a regular expression, which is why the brackets in actors\[0\] are escaped.
        // Huge.json expects no more than its file name: 1e999 is beyond the range of a double, and
        // the wording of that fault is left open.
        const char* Fault;
    } Cases[] = {
        {"Syntax.json", "{\"format\": 1,", "Syntax.json: malformed JSON"},
        {"Repeat.json", "{\"format\": 1, \"format\": 1, \"actors\": [], \"playerStarts\": []}", "Repeat.json: a key appears twice"},
        {"Unknown.json", "{\"format\": 1, \"actors\": [], \"playerStarts\": [], \"gameMode\": \"X\"}", "Unknown.json: map: unknown key \"gameMode\""},
        {"Format.json", "{\"format\": 2, \"actors\": [], \"playerStarts\": []}", "Format.json: unsupported \"format\""},
        {"Class.json", "{\"format\": 1, \"actors\": [{\"class\": \"Nope\", \"location\": [0, 0, 0]}], \"playerStarts\": []}",
         "Class.json: actors\\[0\\]: \"Nope\" is not a registered actor class"},
        {"Huge.json", "{\"format\": 1, \"actors\": [{\"class\": \"StaticMeshActor\", \"location\": [0, 1e999, 0]}], \"playerStarts\": []}",
         "Huge.json: "},
        {"NoGround.json", "{\"format\": 1, \"actors\": [], \"playerStarts\": [{\"location\": [0, 0, 0]}]}", "NoGround.json: the map holds no static-mesh"},
        {"Mesh.json", "{\"format\": 1, \"actors\": [{\"class\": \"PlayerStart\", \"location\": [0, 0, 0], \"mesh\": \"/Engine/BasicShapes/Cube.Cube\"}], \"playerStarts\": []}",
         "Mesh.json: actors\\[0\\]: \"mesh\" and \"material\" need a StaticMeshActor"},
        {"Vector.json", "{\"format\": 1, \"actors\": [{\"class\": \"StaticMeshActor\", \"location\": [0, 0]}], \"playerStarts\": []}",
         "Vector.json: actors\\[0\\]: \"location\" needs 3 numbers"},
    };
    for (const auto& Case : Cases)
    {
        const FString Path = WriteTemp(Case.File, Case.Text);
        // The world is created inside the child, so the half-loaded map disappears with it and the
        // test process never holds it.
        EXPECT_EXIT(
            {
                UWorld* W = UWorld::CreateWorld(EWorldType::Game, false, "Bad");
                LoadMapFileInto(W, Path);
            },
            testing::ExitedWithCode(3), FString("Fatal: Content file .*") + Case.Fault)
            << Case.File;
    }
    // The padding alone is 1048576 + 8 characters, just over 1 MiB. The JSON is well formed, so
    // size is what has to stop it.
    const FString Big = WriteTemp("Big.json", "{\"format\": 1, \"pad\": \"" + FString((1 << 20) + 8, 'x') + "\"}");
    EXPECT_EXIT(ContentFiles::LoadObject(Big), testing::ExitedWithCode(3), "Big.json: larger than 1 MiB");
    EXPECT_EXIT(ContentFiles::LoadObject(Big + ".missing"), testing::ExitedWithCode(3), "missing");
    EXPECT_EXIT(ParseStartUrl("Sur/vival"), testing::ExitedWithCode(3), "Ill-formed map name 'Sur/vival'");
    EXPECT_EXIT(FindMapFile("Nowhere"), testing::ExitedWithCode(3), "unknown map 'Nowhere'");
    // Zero, a value above 1, a non-number, trailing text and an empty value are all refused.
    // Together with the accepted 1 below, this makes 1 the inclusive upper limit.
    for (const char* Bad : {"-FixedDeltaSeconds=0", "-FixedDeltaSeconds=1.5", "-FixedDeltaSeconds=nan", "-FixedDeltaSeconds=0.02x", "-FixedDeltaSeconds="})
        EXPECT_EXIT(ParseFixedDeltaSeconds(Bad), testing::ExitedWithCode(3), "Invalid -FixedDeltaSeconds=") << Bad;
    EXPECT_DOUBLE_EQ(ParseFixedDeltaSeconds("-FixedDeltaSeconds=0.02"), 0.02);
    EXPECT_DOUBLE_EQ(ParseFixedDeltaSeconds("-FixedDeltaSeconds=1"), 1.0);
    // An unrelated argument yields 0, which cannot be mistaken for a step because 0 itself is
    // refused.
    EXPECT_EQ(ParseFixedDeltaSeconds("-Other=1"), 0.0);
}

// The text before the first '?' is the map or address, and the options keep their '?'. An empty
// argument falls back to Survival. A colon is enough to make an address, so "Surv:ival" counts as
// one, and so do a bare "localhost" and a dotted number without a port.
TEST(StartUrl, MapsOptionsAndAddresses)
{
    const struct
    {
        const char* Arg;
        const char* Map;
        const char* Options;
        bool bAddress;
    } Cases[] = {
        {"Survival", "Survival", "", false},
        {"Practice?listen", "Practice", "?listen", false},
        {"", "Survival", "", false},
        {"127.0.0.1:7777", "127.0.0.1:7777", "", true},
        {"localhost:7777?Name=A", "localhost:7777", "?Name=A", true},
        {"127.0.0.1", "127.0.0.1", "", true},
        {"localhost", "localhost", "", true},
        {"host.example:99999", "host.example:99999", "", true}, // the join reports the bad port
        {"Surv:ival?listen", "Surv:ival", "?listen", true},
    };
    for (const auto& Case : Cases)
    {
        const FStartUrl Url = ParseStartUrl(Case.Arg);
        EXPECT_EQ(Url.Map, Case.Map) << Case.Arg;
        EXPECT_EQ(Url.Options, Case.Options) << Case.Arg;
        EXPECT_EQ(Url.bIsAddress, Case.bAddress) << Case.Arg;
    }
}
