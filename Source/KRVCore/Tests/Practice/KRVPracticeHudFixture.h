#pragma once
// The practice HUD on the arena map in a standalone world: a local controller with its
// AKRVPracticeHUD, the owning pawn at the first slot facing +X, the dummy at the second, both set
// member by member; a renderer of the chosen mode and a test wall clock.
#include <gtest/gtest.h>

#include "Assets.h"
#include "Authority/KRVLoopbackFixture.h"
#include "Interface/KRVPresentation.h"
#include "Pawn/KRVWallClock.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Practice/KRVPracticeHUD.h"
#include "WorldCollision.h"
#include "WorldRenderer.h"

class FKRVPracticeHudFixture
{
public:
    double Now = 100.0;
    std::unique_ptr<FKRVScopedWallClock> Clock;
    std::unique_ptr<FWorldRenderer> Renderer;
    UGameInstance* GI = nullptr;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    AKRVPracticeCharacter* Pawn = nullptr;
    AKRVPracticeCharacter* Rival = nullptr;
    AKRVPracticeHUD* HUD = nullptr;

    bool Open(std::unique_ptr<FRenderDevice> Device)
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        ResetPresentationReadinessForTests();
        Clock = std::make_unique<FKRVScopedWallClock>([this] { return Now; });
        Renderer = std::make_unique<FWorldRenderer>(std::move(Device));
        GEngine->Renderer = Renderer.get();
        GI = NewObject<UGameInstance>();
        World = KRVLoopback::OpenWorld(GI, NM_Standalone, AGameModeBase::StaticClass(), "Practice");
        FString Error;
        PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        if (!PC)
            return false;
        Pawn = World->SpawnActor<AKRVPracticeCharacter>(FVector(-120, 0, 88), FRotator());
        Rival = World->SpawnActor<AKRVPracticeCharacter>(FVector(120, 0, 88), FRotator(0, 180, 0));
        PC->Possess(Pawn);
        PC->SetControlRotation(FRotator(0, 0, 0));
        PC->ClientSetHUD(AKRVPracticeHUD::StaticClass());
        HUD = Cast<AKRVPracticeHUD>(PC->GetHUD());
        Pawn->WallClock = [this] { return Now; };
        for (AKRVPracticeCharacter* P : {Pawn, Rival})
        {
            P->Round = 1;
            P->RoundLive = true;
            P->Phase = FName("Listo");
            P->SpearDurability = 220.f;
        }
        Rival->Dummy = true;
        Rival->ActualAim = FRotator(0, 180, 0);
        return HUD != nullptr;
    }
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
    // Places the gear as the pawns' ticks would.
    void Present()
    {
        for (AKRVPracticeCharacter* P : {Pawn, Rival})
            P->Tick(0.f);
    }
};
