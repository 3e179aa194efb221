#pragma once
// What the survival and the practice HUD fixtures share: the engine, a renderer of the chosen mode,
// a test wall clock, a standalone world with a logged-in local controller, the HUD on the possessed
// pawn, the frame as the loop draws it and the draw-list look-ups.
#include <memory>

#include <gtest/gtest.h>

#include "Authority/KRVLoopbackFixture.h"
#include "Interface/KRVPresentation.h"
#include "Pawn/KRVWallClock.h"
#include "WorldCollision.h"
#include "WorldRenderer.h"

template <class TPawn, class THUD>
class TKRVHudFixtureBase
{
public:
    double Now = 100.0;
    std::unique_ptr<FKRVScopedWallClock> Clock;
    std::unique_ptr<FWorldRenderer> Renderer;
    UGameInstance* GI = nullptr;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    TPawn* Pawn = nullptr;
    THUD* HUD = nullptr;

    void Close()
    {
        if (World && !World->IsGarbage())
            World->DestroyWorld(true);
        if (GEngine)
            GEngine->Renderer = nullptr;
        DestroyAllObjects();
        GEngine = nullptr;
        Clock.reset();
        Renderer.reset();
        ResetPresentationReadinessForTests();
    }

    // One frame as the loop draws it: the HUD on the renderer's canvas, then the frame.
    const UCanvas& DrawFrame()
    {
        HUD->Canvas = Renderer->BeginHUD(HUD);
        HUD->PostRender();
        Renderer->EndHUD(HUD);
        HUD->Canvas = nullptr;
        Renderer->RenderFrame(World, 1.f / 60.f);
        return Renderer->GetCanvas();
    }
    // Frames until every mesh is presented and a second has passed.
    void MakeSceneReady()
    {
        DrawFrame();
        DrawFrame();
        DrawFrame();
        Now += 1.5;
        DrawFrame();
        Now += 1.5;
    }

    // ---- The draw list ----
    static const FCanvasTextItem* FindText(const UCanvas& C, const FString& Text)
    {
        for (const FCanvasTextItem& T : C.Texts)
            if (T.Text == Text)
                return &T;
        return nullptr;
    }
    // The text is drawn once at that place, colour and scale.
    static void ExpectText(const UCanvas& C, const FString& Text, float X, float Y, const FLinearColor& Color, float Scale)
    {
        const FCanvasTextItem* T = FindText(C, Text);
        ASSERT_TRUE(T) << "missing: " << Text;
        EXPECT_FLOAT_EQ(static_cast<float>(T->Position.X), X) << Text;
        EXPECT_FLOAT_EQ(static_cast<float>(T->Position.Y), Y) << Text;
        EXPECT_EQ(T->Color, Color) << Text;
        EXPECT_FLOAT_EQ(T->Scale, Scale) << Text;
    }

protected:
    // The engine, the renderer on Device and the world of Map under ModeClass with a local
    // controller logged in; false without one.
    bool OpenWorld(std::unique_ptr<FRenderDevice> Device, UClass* ModeClass, const FString& Map)
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        ResetPresentationReadinessForTests();
        Clock = std::make_unique<FKRVScopedWallClock>([this] { return Now; });
        Renderer = std::make_unique<FWorldRenderer>(std::move(Device));
        GEngine->Renderer = Renderer.get();
        GI = NewObject<UGameInstance>();
        World = KRVLoopback::OpenWorld(GI, NM_Standalone, ModeClass, Map);
        FString Error;
        PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        return PC != nullptr;
    }
    // The controller possesses Pawn looking along +X and gets its HUD of HudClass; false without one.
    bool PossessWithHud(UClass* HudClass)
    {
        PC->Possess(Pawn);
        PC->SetControlRotation(FRotator(0, 0, 0));
        PC->ClientSetHUD(HudClass);
        HUD = Cast<THUD>(PC->GetHUD());
        return HUD != nullptr;
    }
};
