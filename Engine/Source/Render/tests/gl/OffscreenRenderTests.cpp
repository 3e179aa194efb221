/*
 * Renders real pixels with the offscreen device and checks them against colours computed on the
 * CPU. The first test builds a scene and a canvas by hand, renders them together, writes a PNG and
 * samples the file read back from disk. World positions are turned into pixels through the scene's
 * own view, so the samples follow the camera. The second test goes through a world and
 * FWorldRenderer instead, and checks where requested screenshots end up and what happens when one
 * cannot be written.
 */
#include <gtest/gtest.h>

#include "RenderDevice.h"
#include "Screenshot.h"
#include "SrgbBytes.h"
#include "WarningCapture.h"
#include "WorldRenderer.h"

namespace
{
struct FPixel
{
    int32 R, G, B;
};

// Pixels are stored row by row with four bytes each; alpha is dropped. At width 1280 the pixel
// (24, 24) starts at byte (24 * 1280 + 24) * 4 = 122976. X and Y must lie inside the image.
FPixel PixelAt(const TArray<uint8>& Rgba, int32 Width, int32 X, int32 Y)
{
    const size_t I = (static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)) * 4;
    return {Rgba[I], Rgba[I + 1], Rgba[I + 2]};
}

// Scene colours are linear while the image holds sRGB bytes, so the expected value is encoded
// before comparing. The tolerance is in byte levels per channel and absorbs rounding.
void ExpectColour(const FPixel& P, const FLinearColor& Linear, const char* What, int32 Tolerance = 3)
{
    EXPECT_NEAR(P.R, EncodeSrgb8(Linear.R), Tolerance) << What;
    EXPECT_NEAR(P.G, EncodeSrgb8(Linear.G), Tolerance) << What;
    EXPECT_NEAR(P.B, EncodeSrgb8(Linear.B), Tolerance) << What;
}

// A missing asset is recorded as a failure and white is returned, so the test can go on without
// dereferencing null.
FLinearColor MaterialColour(const char* Material)
{
    const UMaterialInterface* Asset = LoadObject<UMaterialInterface>(nullptr, Printf("/Game/Materials/%s.%s", Material, Material));
    EXPECT_TRUE(Asset) << Material;
    return Asset ? Asset->BaseColor : FLinearColor::White;
}

// Leaves Id unset. The caller must fill it in, because the device is later asked about proxies by
// that address.
FRenderPrimitive Shape(const char* ShapeName, const char* Material, const FVector& Location, const FVector& Scale)
{
    FRenderPrimitive P;
    P.Mesh = GetRenderMesh(LoadObject<UStaticMesh>(nullptr, Printf("/Engine/BasicShapes/%s.%s", ShapeName, ShapeName)));
    EXPECT_TRUE(P.Mesh) << ShapeName;
    P.MaterialColor = MaterialColour(Material);
    P.Transform = FTransform(FRotator(0, 0, 0), Location, Scale);
    return P;
}

FString ArtefactPath(const char* Name)
{
    return FPaths::Combine(FPaths::ProjectDir(), "Saved/Artifacts/Render", Name);
}
} // namespace

TEST(OffscreenRender, SceneAndHudCardIntoA1280x800Png)
{
    FRenderSettings Settings;
    Settings.Mode = ERenderMode::Offscreen;
    FString Error;
    auto Device = FRenderDevice::Create(Settings, Error);
    ASSERT_TRUE(Device) << Error;

    FRenderScene Scene;
    Scene.View.Location = FVector(-900, 0, 700);
    Scene.View.Rotation = FRotator(-30, 0, 0);
    // Only the addresses of these elements matter, as unique primitive ids; their values are never
    // read. The array must not be resized once the ids are handed out, and 64 is enough for the 37
    // primitives: 1 floor, 35 shapes and 1 procedural mesh.
    TArray<int> Ids(64);
    Scene.Primitives.push_back(Shape("Plane", "M_Stone", FVector(500, 0, 0), FVector(40, 40, 1)));
    const char* const Shapes[] = {"Cube", "Sphere", "Cylinder", "Cone", "Plane"};
    const char* const Materials[] = {"M_Wood", "M_CampWood", "M_Flint", "M_Gold", "M_Leaf", "M_Stone", "M_Banner"};
    for (int32 M = 0; M < 7; ++M)
        for (int32 S = 0; S < 5; ++S)
        {
            // Planes lie at height 1 instead of 50, just above the floor plane at 0, so the two
            // surfaces do not coincide.
            const bool bPlane = S == 4;
            Scene.Primitives.push_back(Shape(Shapes[S], Materials[M], FVector(M * 140.0, (S - 2) * 140.0, bPlane ? 1 : 50),
                                             FVector(0.8, 0.8, 0.8)));
        }
    // A procedural mesh: vertex colours times a white material.
    auto Proc = std::make_shared<FMeshData>();
    const float Colors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    const FVector Corners[3] = {FVector(0, 0, 0), FVector(0, 200, 0), FVector(0, 100, 180)};
    for (int I = 0; I < 3; ++I)
    {
        FMeshVertex V;
        V.Position[0] = static_cast<float>(Corners[I].X);
        V.Position[1] = static_cast<float>(Corners[I].Y);
        V.Position[2] = static_cast<float>(Corners[I].Z);
        // The normal points along -X, towards the camera at X = -900.
        V.Normal[0] = -1;
        V.Normal[2] = 0;
        std::copy(Colors[I], Colors[I] + 4, V.Color);
        Proc->Vertices.push_back(V);
        Proc->Indices.push_back(static_cast<uint32>(I));
    }
    FRenderPrimitive ProcPrimitive;
    ProcPrimitive.Mesh = Proc;
    ProcPrimitive.Transform = FTransform(FVector(-150, 380, 0));
    ProcPrimitive.bStaticMesh = false;
    Scene.Primitives.push_back(ProcPrimitive);
    // Done after the last push_back, so one pass gives every primitive its own id.
    for (size_t I = 0; I < Scene.Primitives.size(); ++I)
        Scene.Primitives[I].Id = &Ids[I];
    Scene.DebugLines.push_back({FVector(-200, -420, 2), FVector(1000, -420, 2), FLinearColor::Yellow, 0});
    Scene.DebugLines.push_back({FVector(-200, -440, 2), FVector(-200, -440, 300), FLinearColor::Red, 0});

    UCanvas Canvas;
    // The canvas has to match the device's resolution for the pixel positions below to line up
    // with the image.
    Canvas.BeginFrame(Settings.ResX, Settings.ResY);
    const FLinearColor CardColour(0.02f, 0.025f, 0.04f, 1.f);
    Canvas.DrawRect(CardColour, 20, 20, 560, 150);
    Canvas.DrawRect(FLinearColor(1, 0.5f, 0, 0.5f), 600, 20, 100, 40);
    // Drawn at three scales, with each run starting inside the card. The card is then the known
    // background for finding glyph pixels later.
    const FString Sample = "Prueba: á é í ó ú ñ Á Ñ Ó · × › →";
    Canvas.DrawText(GetSmallFontFace(), Sample, 36, 32, FLinearColor::White, 0.85f);
    Canvas.DrawText(GetSmallFontFace(), Sample, 36, 60, FLinearColor(1.f, 0.6f, 0.1f, 1.f), 1.2f);
    Canvas.DrawText(GetSmallFontFace(), Sample, 36, 100, FLinearColor(0.3f, 1.f, 0.4f, 1.f), 1.7f);
    Canvas.DrawLine(20, 180, 580, 180, FLinearColor::White, 0);
    Canvas.DrawLine(20, 190, 580, 196, FLinearColor::Green, 3);

    FRenderedImage Image;
    ASSERT_TRUE(Device->RenderFrame(Scene, &Canvas, ECaptureMode::SceneAndCanvas, &Image));
    const FString Path = ArtefactPath("offscreen_scene.png");
    ASSERT_TRUE(WritePngFile(Path, Image.Width, Image.Height, Image.Rgba, Error)) << Error;

    // Read back what is on disk, not what is in memory.
    int32 W = 0;
    int32 H = 0;
    TArray<uint8> Png;
    ASSERT_TRUE(ReadPngFile(Path, W, H, Png, Error)) << Error;
    ASSERT_EQ(W, 1280);
    ASSERT_EQ(H, 800);

    // Projects a world point through the scene's view and reads the pixel it falls in, dropping
    // the fraction. The point must be visible and unobstructed for the sample to mean anything.
    const auto At = [&](const FVector& World)
    {
        FVector2D Screen;
        EXPECT_TRUE(Scene.View.ProjectWorldToScreen(World, Screen));
        return PixelAt(Png, W, static_cast<int32>(Screen.X), static_cast<int32>(Screen.Y));
    };
    const FLinearColor Stone = MaterialColour("M_Stone");
    ExpectColour(At(FVector(-350, -250, 0)), ShadeSurface(Scene, Stone, FVector(0, 0, 1)), "floor");
    // The top of the gold cube (material row 3, column 0).
    const FLinearColor Gold = MaterialColour("M_Gold");
    // Row 3 is at X = 420 and column 0 at Y = (0 - 2) * 140 = -280. The cube is centred at 50 and
    // its half height is 50 * 0.8 = 40, so its top is at 90.
    ExpectColour(At(FVector(3 * 140.0, -280, 90)), ShadeSurface(Scene, Gold, FVector(0, 0, 1)), "gold cube top");
    // The sky above the horizon.
    ExpectColour(PixelAt(Png, W, 1200, 230), Scene.Background, "background");
    // The HUD card, and half-transparent orange over the sky blended on top.
    ExpectColour(PixelAt(Png, W, 24, 24), CardColour, "card");
    const FPixel Blend = PixelAt(Png, W, 650, 40);
    // The rectangle has alpha 0.5, so red must rise clearly above the bare background yet stay
    // below the 255 that opaque orange would give.
    EXPECT_GT(Blend.R, PixelAt(Png, W, 1200, 230).R + 40) << "the orange rect shows";
    EXPECT_LT(Blend.R, 255);
    // Text areas carry glyph pixels, not the card colour.
    const FPixel Card = PixelAt(Png, W, 24, 24);
    for (const FCanvasTextItem& Text : Canvas.Texts)
    {
        float TW = 0;
        float TH = 0;
        // Measures with each item's own font and scale, so the search area fits the run it belongs
        // to.
        Canvas.TextSize(Text.Font, Text.Text, TW, TH, Text.Scale);
        int32 Lit = 0;
        for (int32 Y = static_cast<int32>(Text.Position.Y); Y < static_cast<int32>(Text.Position.Y + TH); ++Y)
            for (int32 X = static_cast<int32>(Text.Position.X); X < static_cast<int32>(Text.Position.X + TW); ++X)
            {
                const FPixel P = PixelAt(Png, W, X, Y);
                // Adds one for each pixel whose red and green together differ from the card by
                // more than 60. Small rounding differences in the card itself are not counted.
                Lit += std::abs(P.R - Card.R) + std::abs(P.G - Card.G) > 60 ? 1 : 0;
            }
        // At least a twentieth of the measured area must be ink; blank or missing text would fall
        // short.
        EXPECT_GT(Lit, static_cast<int32>(TW * TH * 0.05f)) << Text.Scale;
        // Nothing of the run falls right of its measured width.
        for (int32 Y = static_cast<int32>(Text.Position.Y); Y < static_cast<int32>(Text.Position.Y + TH); ++Y)
            for (int32 X = static_cast<int32>(Text.Position.X + TW) + 2; X < static_cast<int32>(Text.Position.X + TW) + 8; ++X)
            {
                const FPixel P = PixelAt(Png, W, X, Y);
                // The strip checked is six pixels wide and starts two pixels past the measured
                // width, which leaves room for soft glyph edges.
                ASSERT_LT(std::abs(P.R - Card.R) + std::abs(P.G - Card.G), 30) << "ink past the measured width";
            }
    }
    // The yellow debug line, within a pixel of its projection.
    FVector2D Mid;
    // The line runs from X = -200 to 1000, so 400 is its midpoint.
    ASSERT_TRUE(Scene.View.ProjectWorldToScreen(FVector(400, -420, 2), Mid));
    bool bYellow = false;
    // A thin line may land a row above or below the truncated position, so one match among three
    // rows is enough.
    for (int32 Dy = -1; Dy <= 1; ++Dy)
    {
        const FPixel P = PixelAt(Png, W, static_cast<int32>(Mid.X), static_cast<int32>(Mid.Y) + Dy);
        bYellow = bYellow || (P.R > 200 && P.G > 200 && P.B < 80);
    }
    EXPECT_TRUE(bYellow);
    // The procedural mesh's vertex colours: red at one corner, blue at the top.
    const FPixel NearRed = At(FVector(-150, 380 + 25, 15));
    EXPECT_GT(NearRed.R, NearRed.G);
    EXPECT_GT(NearRed.R, NearRed.B);
    // At height 160 of 180 the blue weight is about 0.89, with red and green sharing the rest
    // equally.
    const FPixel NearBlue = At(FVector(-150, 380 + 100, 160));
    EXPECT_GT(NearBlue.B, NearBlue.R);
    EXPECT_GT(NearBlue.B, NearBlue.G);

    // Every primitive has its proxy after the frame; the programs are linked.
    for (const FRenderPrimitive& P : Scene.Primitives)
    {
        EXPECT_TRUE(Device->HasRenderProxy(P.Id));
        EXPECT_FALSE(Device->IsPipelinePrecompilePending(P.Id));
    }

    // Without the UI the card is not in the image.
    FRenderedImage SceneOnly;
    // The same canvas is passed again, so only the capture mode can account for the card being
    // gone.
    ASSERT_TRUE(Device->RenderFrame(Scene, &Canvas, ECaptureMode::Scene, &SceneOnly));
    ASSERT_TRUE(WritePngFile(ArtefactPath("offscreen_scene_noui.png"), SceneOnly.Width, SceneOnly.Height,
                             SceneOnly.Rgba, Error));
    EXPECT_NE(std::abs(PixelAt(SceneOnly.Rgba, W, 24, 24).B - Card.B), 0);
}

TEST(OffscreenRender, WorldFramesServeScreenshotRequestsAndABadPathOnlyWarns)
{
    FRenderSettings Settings;
    Settings.Mode = ERenderMode::Offscreen;
    // Smaller than the first test's image, so the size checks below show that the screenshot
    // follows the settings.
    Settings.ResX = 320;
    Settings.ResY = 200;
    FString Error;
    auto Device = FRenderDevice::Create(Settings, Error);
    ASSERT_TRUE(Device) << Error;
    // The renderer takes over the device, and the local pointer is empty from here on.
    FWorldRenderer Renderer(std::move(Device));
    EnsureEngine();
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, "ShotWorld");
    AStaticMeshActor* Floor = World->SpawnActor<AStaticMeshActor>(FVector(0, 0, -60), FRotator());
    Floor->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    // Requests are static state, so one left by an earlier test would be served by the first frame
    // here.
    FScreenshotRequest::Reset();

    const FString Absolute = ArtefactPath("world_frame.png");
    // An ordinary file, later used as if it were a directory, so that writing a screenshot beneath
    // it has to fail.
    const FString Blocker = FPaths::Combine(FPaths::ProjectSavedDir(), "shot_blocker");
    ASSERT_TRUE(FFileHelper::SaveStringToFile("x", Blocker));
    const struct
    {
        // An absolute name is used as it is; a relative one ends up under Screenshots in the
        // project's saved directory.
        FString Name;
        FString Expected;
    } Cases[] = {
        {Absolute, Absolute},
        {"world/relative.png", FPaths::Combine(FPaths::ProjectSavedDir(), "Screenshots/world/relative.png")},
    };
    for (const auto& Case : Cases)
    {
        // Removes the output of an earlier run, so the read below can only succeed on a file
        // written by this frame.
        IFileManager::Get().Delete(Case.Expected);
        FScreenshotRequest::RequestScreenshot(Case.Name, true, false);
        Renderer.RenderFrame(World, 0.f);
        int32 W = 0;
        int32 H = 0;
        TArray<uint8> Png;
        ASSERT_TRUE(ReadPngFile(Case.Expected, W, H, Png, Error)) << Case.Name << ": " << Error;
        EXPECT_EQ(W, 320);
        EXPECT_EQ(H, 200);
    }
    EXPECT_TRUE(Renderer.IsPresentationReady(World));

    {
        FScopedWarningCapture Warnings;
        FScreenshotRequest::RequestScreenshot(FPaths::Combine(Blocker, "inside.png"), true, false);
        Renderer.RenderFrame(World, 0.f);
        // A failed write also uses up the request: the second frame neither tries again nor adds a
        // warning.
        Renderer.RenderFrame(World, 0.f);
        EXPECT_EQ(Num(Warnings.Lines), 1);
    }
    EXPECT_FALSE(FScreenshotRequest::IsScreenshotRequested());
    // The world goes before the remaining objects and GEngine is cleared last. The local renderer
    // outlives all three and is destroyed when the test returns.
    World->DestroyWorld(false);
    DestroyAllObjects();
    GEngine = nullptr;
}
