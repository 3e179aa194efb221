#pragma once
// A fresh world with the collision module installed, and the fixture actors of the scene tests.
#include <gtest/gtest.h>

#include "Assets.h"
#include "GameFramework.h"
#include "WorldCollision.h"

class PhysicsWorldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        FPhysicsModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "PhysicsWorld");
        ASSERT_NE(FWorldCollision::Get(World), nullptr);
    }
    void TearDown() override
    {
        World->DestroyWorld(false);
        DestroyAllObjects();
    }

    // A plain actor whose root is a registered box that blocks every channel as world static,
    // then moved to its place (no sweep).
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

    // A static mesh actor with the basic cube ("BlockAll"), scaled.
    AStaticMeshActor* SpawnCube(const FVector& Location, const FVector& Scale, const FRotator& Rotation = FRotator::ZeroRotator)
    {
        AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>(Location, Rotation);
        UStaticMesh* Cube = NewObject<UStaticMesh>();
        Cube->AssetPath = "/Engine/BasicShapes/Cube.Cube";
        Cube->Bounds = FBox(FVector(-50), FVector(50));
        A->GetStaticMeshComponent()->SetStaticMesh(Cube);
        A->GetStaticMeshComponent()->SetCollisionProfileName("BlockAll", true);
        A->SetActorScale3D(Scale);
        return A;
    }

    UWorld* World = nullptr;
};

inline void ExpectVectorNear(const FVector& A, const FVector& B, double Tolerance, const char* What)
{
    EXPECT_NEAR(A.X, B.X, Tolerance) << What;
    EXPECT_NEAR(A.Y, B.Y, Tolerance) << What;
    EXPECT_NEAR(A.Z, B.Z, Tolerance) << What;
}
