#pragma once
// A world with the collision module, ground and fixture blocks, and a character standing on it.
#include <gtest/gtest.h>

#include "CharacterMovementComponent.h"
#include "WorldCollision.h"

inline constexpr float TestDt = 1.f / 60.f;

// Spawns the fixture pieces of one world; shared by the single-world and the two-world tests.
struct FMovementWorldBuilder
{
    UWorld* World = nullptr;

    // A plain actor whose root is a box blocking every channel as world static.
    AActor* SpawnBox(const FVector& Center, const FVector& HalfExtent, const FRotator& Rotation = FRotator::ZeroRotator)
    {
        AActor* A = World->SpawnActor<AActor>();
        UBoxComponent* Box = NewObject<UBoxComponent>(A, nullptr, "FixtureBox");
        Box->SetBoxExtent(HalfExtent, true);
        Box->SetCollisionObjectType(ECC_WorldStatic);
        Box->SetCollisionEnabled(ECollisionEnabled::QueryAndPhysics);
        Box->SetCollisionResponseToAllChannels(ECR_Block);
        A->SetRootComponent(Box);
        Box->RegisterComponent();
        Box->SetWorldLocationAndRotation(Center, Rotation);
        return A;
    }
    // Flat ground whose top face is at TopZ.
    AActor* SpawnGround(double TopZ = 0.0, const FVector& Center2D = FVector(0, 0, 0), double HalfSize = 5000)
    {
        return SpawnBox(FVector(Center2D.X, Center2D.Y, TopZ - 50), FVector(HalfSize, HalfSize, 50));
    }
    // A character of the survival pawn's shape (radius 34, half height 88) standing at Feet.
    template <typename T = ACharacter>
    T* SpawnCharacter(const FVector& Feet, bool bNoController = true)
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        T* C = World->SpawnActor<T>(Feet + FVector(0, 0, 88 + 2.15), FRotator::ZeroRotator, Params);
        UCharacterMovementComponent* M = C->template GetCharacterMovement<UCharacterMovementComponent>();
        M->bRunPhysicsWithNoController = bNoController;
        M->CrouchedHalfHeight = 44.f;
        M->bCanEverCrouch = true;
        return C;
    }
};

class MovementWorldTest : public testing::Test, public FMovementWorldBuilder
{
protected:
    void SetUp() override
    {
        FPhysicsModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "MovementWorld");
        World->BeginPlay();
    }
    void TearDown() override
    {
        World->DestroyWorld(false);
        DestroyAllObjects();
    }
    void Tick(int32 Frames = 1, float Dt = TestDt)
    {
        for (int32 I = 0; I < Frames; ++I)
            World->Tick(LEVELTICK_All, Dt);
    }
    static UCharacterMovementComponent* Move(ACharacter* C) { return C->GetCharacterMovement<UCharacterMovementComponent>(); }
    // Capsule bottom above the floor at FloorZ.
    static double Clearance(ACharacter* C, double FloorZ)
    {
        return C->GetActorLocation().Z - C->GetCapsuleComponent()->GetScaledCapsuleHalfHeight() - FloorZ;
    }
};
