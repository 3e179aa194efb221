/*
 * Gives every test a fresh world and takes it down again, with helpers that place boxes, run the
 * slice set-up through the context actor and count what it left behind. MakeWorld has to run
 * before any helper, because they use World and Context without a check. The log capture works
 * beside the world: it owns the one global log hook while it lives, and tests count its lines
 * after a set-up call.
 */
#pragma once
// An isolated game world with collision and navigation, the Survival map's ground (a Stone cube
// whose top lies at z -10 over +-8000 cm) and a plain context actor for the set-up.
#include <gtest/gtest.h>

#include "Assets.h"
#include "Creatures/KRVCreature.h"
#include "Navigation/KRVSliceNavigation.h"
#include "Probes/KRVCreatureCollisionProbe.h"
#include "WorldCollision.h"

// Log lines written while it lives.
struct FSliceLogCapture
{
    TArray<FString> Lines;
    // The hook keeps this address and the destructor clears it without restoring an earlier one,
    // so captures must not be nested or copied.
    FSliceLogCapture() { FLog::SetHook(&Add, this); }
    ~FSliceLogCapture() { FLog::SetHook(nullptr, nullptr); }
    static void Add(const FString& Line, void* User) { static_cast<FSliceLogCapture*>(User)->Lines.push_back(Line); }
    int32 Count(const FString& Text) const
    {
        int32 N = 0;
        for (const FString& Line : Lines)
            N += Line.find(Text) != FString::npos ? 1 : 0;
        return N;
    }
};

class SliceWorld : public testing::Test
{
protected:
    void SetUp() override { MakeWorld(); }
    void TearDown() override
    {
        if (World)
            World->DestroyWorld(false);
        World = nullptr;
        DestroyAllObjects();
    }
    // A test may call this again for a clean world; actor pointers taken from the earlier world
    // are dead afterwards.
    void MakeWorld(bool bGround = true)
    {
        if (World)
            World->DestroyWorld(false);
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "SliceWorld");
        Context = World->SpawnActor<AActor>();
        if (bGround)
            Ground = Cube(FVector(0, 0, -60), FVector(16000, 16000, 100), "/Game/Materials/M_Stone.M_Stone");
    }
    AStaticMeshActor* Cube(const FVector& Center, const FVector& Size, const char* Material = nullptr,
                           const FRotator& Rotation = FRotator::ZeroRotator)
    {
        FActorSpawnParameters Params;
        // A box may overlap the ground or another box, and the spawned actor is used unchecked, so
        // the spawn must not be refused.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>(Center, Rotation, Params);
        A->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        if (Material)
            A->GetStaticMeshComponent()->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Material));
        // The engine's basic cube is 100 cm on a side: a size of (40, 1400, 200) becomes a scale
        // of (0.4, 14, 2).
        A->SetActorScale3D(Size / 100.0);
        return A;
    }
    // The creature collision probe's fixture box.
    AActor* FixtureBox(const FVector& Center, const FVector& HalfExtent, const FRotator& Rotation = FRotator::ZeroRotator)
    {
        return SpawnFixtureBox(*World, Center, HalfExtent, Rotation);
    }
    void SetupNavigation(float Step = GetCreatureDefinition().StepHeight) { SetupSliceNavigation(Context, Step); }
    UNavigationSystemV1* Nav() const { return UNavigationSystemV1::GetCurrent(World); }
    int32 CountTagged(const char* Tag) const
    {
        int32 N = 0;
        for (TActorIterator<AActor> It(World); It; ++It)
            N += It->ActorHasTag(FName(Tag)) ? 1 : 0;
        return N;
    }
    template <typename T>
    int32 Count() const
    {
        int32 N = 0;
        for (TActorIterator<T> It(World); It; ++It)
            ++N;
        return N;
    }
    // Counts actors, since FindComponentByClass yields one modifier for each.
    int32 CountNullAreas() const
    {
        int32 N = 0;
        for (TActorIterator<AActor> It(World); It; ++It)
            if (const UNavModifierComponent* M = It->FindComponentByClass<UNavModifierComponent>())
                N += M->AreaClass == UNavArea_Null::StaticClass() ? 1 : 0;
        return N;
    }

    UWorld* World = nullptr;
    AActor* Context = nullptr;
    AStaticMeshActor* Ground = nullptr;
};
