#pragma once
// A survival HUD on an isolated world: a local controller with its AKRVHUD, a possessed pawn the
// test sets up member by member, focus targets in front of the eyes, a renderer of the chosen
// mode and a test wall clock. Shared by the draw-list tests and the offscreen render test.
#include <gtest/gtest.h>

#include "Assets.h"
#include "Authority/KRVSliceActors.h"
#include "Interface/KRVHud.h"
#include "Interface/KRVHudFixtureBase.h"
#include "Pawn/KRVRecordingGameMode.h"

class FKRVHudFixture : public TKRVHudFixtureBase<AKRVCharacter, AKRVHUD>
{
public:
    // Pawn at (0, 0, 100) looking along +X; W x H canvas. False (a test failure) on any missing part.
    bool Open(std::unique_ptr<FRenderDevice> Device, UClass* HudClass = AKRVHUD::StaticClass())
    {
        ARecordingGameMode::Calls.clear();
        if (!OpenWorld(std::move(Device), ARecordingGameMode::StaticClass(), "Survival"))
            return false;
        // The map's ground: the scene readiness waits for (the unadmitted pawn is hidden).
        SpawnShape("Cube", "M_Stone", FVector(0, 0, -60), FVector(160, 160, 1));
        Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 100), FRotator());
        return PossessWithHud(HudClass);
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
};
