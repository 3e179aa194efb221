// The HUD's canvas work per frame and text measurement, against the 16.7 ms frame; the offscreen
// frame on llvmpipe as information.
#include <benchmark/benchmark.h>

#include "RenderDevice.h"
#include "WorldRenderer.h"

namespace
{
// A survival-HUD-sized frame: status box, panel of wrapped text.
void DrawHudFrame(UCanvas& Canvas)
{
    const FFontFace* Font = GetSmallFontFace();
    // The fixed coordinates below assume this 1280 x 800 canvas: the status box ends at (862, 778)
    // and the panel at (1258, 567).
    Canvas.BeginFrame(1280, 800);
    Canvas.DrawRect(FLinearColor(0, 0, 0, 0.9f), 22, 622, 840, 156);
    Canvas.DrawText(Font, "VIDA  200 / 200     AGUANTE 100/100 | NIVEL1 | MOCHILA 12.5/80kg", 40, 638,
                    FLinearColor::White, 1.15f);
    // The four lines sit at Y 665, 688, 711 and 734, all above the status box's bottom edge at
    // 778.
    for (int32 I = 0; I < 4; ++I)
        Canvas.DrawText(Font, "TAB inventario · 1/2/3 fabricar · B construir · ESC menú", 40, 665.f + 23.f * I,
                        FLinearColor::White, 1.f);
    Canvas.DrawRect(FLinearColor(0, 0, 0, 0.94f), 895, 22, 363, 545);
    const FString Paragraph = "Recoge madera, silex y fibra con E. Abre Y o usa 1 para fabricar el hacha. "
                              "Apunta a madera/cofre y pulsa K para confirmar; acceso fisico obligatorio.";
    float Y = 60;
    // Each word is measured and drawn by its own calls, so the paragraph loads the frame with many
    // small text operations instead of one long one.
    for (const FString& Word : SplitString(Paragraph, ' ', true))
    {
        float W = 0;
        float H = 0;
        Canvas.TextSize(Font, Word, W, H, 1.f);
        Canvas.DrawText(Font, Word, 911, Y, FLinearColor::White, 1.f);
        Y += 18.f * (W > 0 ? 0.1f : 1.f);
    }
}

// The same frame through a world's HUD: the canvas seam, then the hit boxes of the slice rows.
class ABenchHUD : public AHUD
{
    DECLARE_CLASS(ABenchHUD, AHUD)
    ABenchHUD() = default;
    // These calls name no canvas: BM_NullWorldFrame sets the HUD's Canvas just before PostRender
    // and clears it afterwards.
    void DrawHUD() override
    {
        DrawRect(FLinearColor(0, 0, 0, 0.9f), 22, 622, 840, 156);
        DrawText("VIDA  200 / 200     AGUANTE 100/100 | NIVEL1 | MOCHILA 12.5/80kg", FLinearColor::White, 40, 638,
                 nullptr, 1.15f);
        const FString Paragraph = "Recoge madera, silex y fibra con E. Abre Y o usa 1 para fabricar el hacha. "
                                  "Apunta a madera/cofre y pulsa K para confirmar; acceso fisico obligatorio.";
        float X = 911;
        float Y = 60;
        for (const FString& Word : SplitString(Paragraph, ' ', true))
        {
            float W = 0;
            float H = 0;
            // The width includes a trailing space, so advancing X by W leaves the gap before the
            // next word, although the word is drawn without it.
            GetTextSize(Word + " ", W, H, nullptr, 1.f);
            // The wrap is decided before drawing. At X = 1200 a word 50 wide would reach 1250, so
            // it moves to X 911, one line of 18 lower. A word wider than a whole line is not
            // split.
            if (X + W > 1240)
                X = 911, Y += 18.f;
            DrawText(Word, FLinearColor::White, X, Y, nullptr, 1.f);
            X += W;
        }
        // Rows are 30 apart and 26 high, leaving gaps of 4; the last one spans Y 530 to 556. The
        // index in the name keeps each row's box distinct.
        for (int32 I = 0; I < 12; ++I)
            AddHitBox(FVector2D(911, 200 + 30 * I), FVector2D(330, 26), FName(Printf("KRV_SLICE_ROW_%d", I)), true, 50);
    }
};
IMPLEMENT_CLASS(ABenchHUD)

FRenderScene MakeScene(int32 Components, TArray<int>& Ids)
{
    FRenderScene Scene;
    // The addresses of these elements become the primitives' ids, so the array gets its full size
    // before any address is taken. The caller must keep it alive and unresized for as long as the
    // scene is used.
    Ids.assign(static_cast<size_t>(Components), 0);
    const auto Cube = GetRenderMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    for (int32 I = 0; I < Components; ++I)
    {
        FRenderPrimitive P;
        P.Id = &Ids[static_cast<size_t>(I)];
        P.Mesh = Cube;
        // Rows of 64 cubes, 150 apart both ways: I = 130 stands at (300, 300, 50).
        P.Transform = FTransform(FVector((I % 64) * 150.0, (I / 64) * 150.0, 50));
        Scene.Primitives.push_back(P);
    }
    return Scene;
}

// The scene is built once, with 5,104 primitives; the timed part is the HUD drawing, the frame and
// a readiness query for every primitive.
void BM_NullFrameWithHud(benchmark::State& State)
{
    FString Error;
    auto Device = FRenderDevice::Create(FRenderSettings{}, Error);
    TArray<int> Ids;
    // 64 creatures x 14 parts, 64 pawns, 40 nodes, 8 captures, 4,096 corpses.
    const FRenderScene Scene = MakeScene(64 * 14 + 64 + 40 + 8 + 4096, Ids);
    UCanvas Canvas;
    for (auto _ : State)
    {
        DrawHudFrame(Canvas);
        Device->RenderFrame(Scene, &Canvas, ECaptureMode::None, nullptr);
        int32 Ready = 0;
        // A primitive counts as ready when it has a proxy and its pipeline is no longer pending.
        // The second question is asked only if the first holds.
        for (const FRenderPrimitive& P : Scene.Primitives)
            Ready += Device->HasRenderProxy(P.Id) && !Device->IsPipelinePrecompilePending(P.Id) ? 1 : 0;
        benchmark::DoNotOptimize(Ready);
    }
}
BENCHMARK(BM_NullFrameWithHud)->Unit(benchmark::kMicrosecond);

// A world at the bounds: every part a static mesh component; per frame the HUD through the
// seam, the scene gathered from the world, the null frame and the readiness visit.
void BM_NullWorldFrame(benchmark::State& State)
{
    EnsureEngine();
    FString Error;
    FWorldRenderer Renderer(FRenderDevice::Create(FRenderSettings{}, Error));
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, "RenderBench");
    UStaticMesh* Cube = LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube");
    // The same 5,104 parts as BM_NullFrameWithHud, here as one actor each, so the two results can
    // be set side by side.
    const int32 Parts = 64 * 14 + 64 + 40 + 8 + 4096;
    for (int32 I = 0; I < Parts; ++I)
    {
        AStaticMeshActor* Actor =
            World->SpawnActor<AStaticMeshActor>(FVector((I % 64) * 150.0, (I / 64) * 150.0, 50), FRotator());
        Actor->GetStaticMeshComponent()->SetStaticMesh(Cube);
    }
    AHUD* HUD = World->SpawnActor<ABenchHUD>();
    for (auto _ : State)
    {
        // The canvas is lent to the HUD for PostRender alone. The HUD is drawn before RenderFrame,
        // and the pointer is cleared in between so that the HUD does not keep it past its drawing.
        HUD->Canvas = Renderer.BeginHUD(HUD);
        HUD->PostRender();
        HUD->Canvas = nullptr;
        Renderer.RenderFrame(World, 1.f / 60.f);
        benchmark::DoNotOptimize(Renderer.IsPresentationReady(World));
    }
    // Renderer is a local of this function, so the world is torn down while the renderer still
    // exists.
    World->DestroyWorld(false);
}
BENCHMARK(BM_NullWorldFrame)->Unit(benchmark::kMicrosecond);

void BM_GetTextSize(benchmark::State& State)
{
    const FFontFace* Font = GetSmallFontFace();
    // The sample holds an accented letter and a long run of spaces, so measuring covers more than
    // plain letters.
    const FString Text = "Guardar punto de recuperación             F5";
    for (auto _ : State)
    {
        float W = 0;
        float H = 0;
        Font->MeasureText(Text, 1.15f, W, H);
        benchmark::DoNotOptimize(W);
    }
}
BENCHMARK(BM_GetTextSize);

// This scene has 200 cubes, not 5,104, and reports milliseconds, so its figure does not compare
// directly with the null frames.
void BM_OffscreenFrameLlvmpipe(benchmark::State& State)
{
    FRenderSettings Settings;
    Settings.Mode = ERenderMode::Offscreen;
    FString Error;
    auto Device = FRenderDevice::Create(Settings, Error);
    if (!Device)
    {
        // Where no offscreen device can be created, the benchmark reports the reason and returns
        // before Device is used.
        State.SkipWithError(Error.c_str());
        return;
    }
    TArray<int> Ids;
    FRenderScene Scene = MakeScene(200, Ids);
    // The camera stands 600 before the first column and 750 above the cubes' centres, looking
    // along the rows and pitched 30 degrees down.
    Scene.View.Location = FVector(-600, 1000, 800);
    Scene.View.Rotation = FRotator(-30, 0, 0);
    UCanvas Canvas;
    for (auto _ : State)
    {
        DrawHudFrame(Canvas);
        Device->RenderFrame(Scene, &Canvas, ECaptureMode::None, nullptr);
    }
}
BENCHMARK(BM_OffscreenFrameLlvmpipe)->Unit(benchmark::kMillisecond);
} // namespace
