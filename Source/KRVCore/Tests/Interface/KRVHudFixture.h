#pragma once
// A survival HUD on an isolated world: a local controller with its AKRVHUD, a possessed pawn the
// test sets up member by member, focus targets in front of the eyes, a renderer of the chosen
// mode and a test wall clock. Shared by the draw-list tests and the offscreen render test.
#include <gtest/gtest.h>

#include "Assets.h"
#include "Authority/KRVSliceActors.h"
#include "Interface/KRVHud.h"
#include "Interface/KRVPresentation.h"
#include "Pawn/KRVRecordingGameMode.h"
#include "Pawn/KRVWallClock.h"
#include "WorldCollision.h"
#include "WorldRenderer.h"

class FKRVHudFixture
{
public:
    double Now = 100.0;
    std::unique_ptr<FKRVScopedWallClock> Clock;
    std::unique_ptr<FWorldRenderer> Renderer;
    UGameInstance* GI = nullptr;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    AKRVCharacter* Pawn = nullptr;
    AKRVHUD* HUD = nullptr;

    // Pawn at (0, 0, 100) looking along +X; W x H canvas. False (a test failure) on any missing part.
    bool Open(std::unique_ptr<FRenderDevice> Device, UClass* HudClass = AKRVHUD::StaticClass())
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        ResetPresentationReadinessForTests();
        ARecordingGameMode::Calls.clear();
        Clock = std::make_unique<FKRVScopedWallClock>([this] { return Now; });
        Renderer = std::make_unique<FWorldRenderer>(std::move(Device));
        GEngine->Renderer = Renderer.get();
        GI = NewObject<UGameInstance>();
        World = KRVLoopback::OpenWorld(GI, NM_Standalone, ARecordingGameMode::StaticClass());
        FString Error;
        PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        if (!PC)
            return false;
        // The map's ground: the scene readiness waits for (the unadmitted pawn is hidden).
        SpawnShape("Cube", "M_Stone", FVector(0, 0, -60), FVector(160, 160, 1));
        Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 100), FRotator());
        PC->Possess(Pawn);
        PC->SetControlRotation(FRotator(0, 0, 0));
        PC->ClientSetHUD(HudClass);
        HUD = Cast<AKRVHUD>(PC->GetHUD());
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
    // Frames until every mesh is presented and a second has passed: the game HUD from now on.
    void MakeSceneReady()
    {
        DrawFrame();
        DrawFrame();
        DrawFrame();
        Now += 1.5;
        DrawFrame();
        Now += 1.5;
    }

    // ---- The scene ----
    AStaticMeshActor* SpawnShape(const char* Shape, const char* Material, const FVector& At, const FVector& Scale)
    {
        AStaticMeshActor* Actor = World->SpawnActor<AStaticMeshActor>(At, FRotator());
        UStaticMeshComponent* Mesh = Actor->GetStaticMeshComponent();
        Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, Printf("/Engine/BasicShapes/%s.%s", Shape, Shape)));
        Mesh->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Printf("/Game/Materials/%s.%s", Material, Material)));
        Actor->SetActorScale3D(Scale);
        return Actor;
    }
    AKRVResource* SpawnNode(const char* ItemId, const FVector& At, int32 Remaining = 30)
    {
        AKRVResource* Node = World->SpawnActor<AKRVResource>(At, FRotator());
        Node->Remaining = Remaining;
        Node->SetItemId(FName(ItemId));
        return Node;
    }
    // A box of the given collision profile on an actor, centred on it.
    static UBoxComponent* AddBox(AActor* Actor, const FVector& Extent, FName Profile)
    {
        auto* Box = NewObject<UBoxComponent>(Actor, nullptr, "FocusBox");
        Box->SetBoxExtent(Extent);
        Box->SetCollisionProfileName(Profile);
        Box->SetupAttachment(Actor->GetRootComponent());
        Box->RegisterComponent();
        return Box;
    }
    AKRVBuildActor* SpawnBuild(const char* Definition, const FVector& At)
    {
        AKRVBuildActor* Build = World->SpawnActor<AKRVBuildActor>(At, FRotator());
        Build->Definition = FName(Definition);
        Build->BuildId = FGuid::NewGuid();
        Build->Stage = FName("Funding");
        AddBox(Build, FVector(20, 60, 60), "BlockAll");
        return Build;
    }
    AKRVCreature* SpawnCreature(const FVector& At)
    {
        AKRVCreature* Creature = World->SpawnActor<AKRVCreature>(At, FRotator());
        AddBox(Creature, FVector(40, 40, 40), "BlockAll");
        return Creature;
    }
    // A stack of a catalog (or unknown) item.
    static FKRVStack Stack(const char* ItemId, int32 Count, float Durability = 0.f)
    {
        FKRVStack S;
        S.InstanceId = FGuid::NewGuid();
        S.ItemId = FName(ItemId);
        S.Count = Count;
        S.Durability = Durability;
        return S;
    }
    FVector Eye() const { return Pawn->GetPawnViewLocation(); }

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
};
