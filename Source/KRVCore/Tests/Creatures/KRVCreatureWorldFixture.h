#pragma once
// The authority of the module tests on the Survival ground with the slice navigation set-up and
// an open store: creatures are placed in the live record and frames are stepped by hand.
#include <cmath>

#include "Authority/KRVAuthorityFixture.h"
#include "Creatures/KRVCreature.h"
#include "Navigation/KRVSliceNavigation.h"

class FCreatureWorld : public Authority
{
protected:
    void SetUp() override
    {
        Authority::SetUp();
        // The Survival map's ground: top at z -10.
        AddBox(FVector(0, 0, -60), FVector(8000, 8000, 50));
        Mode->SetupSliceNavigation();
        Activate();
    }
    static FVector E() { return GetCreatureDefinition().BoxHalfExtent; }
    static double GroundZ() { return E().Z - 9.0; }
    FKRVCreatureRecord& Creature(int32 Index = 0) const { return Live().Creatures.at(Index); }
    // The first creature made afresh, standing at home at (X, Y), its actor synced.
    FKRVCreatureRecord& PlaceWild(double X, double Y, float Yaw = 0.f)
    {
        FKRVCreatureRecord& C = Creature();
        const FGuid Id = C.Id;
        const TArray<int32> Genome = C.Slice.Genome;
        const FGuid Seed = C.Slice.Seed;
        C = MakeWildCreatureRecord(Live().WorldId);
        C.Id = Id;
        C.Slice.Genome = Genome;
        C.Slice.Seed = Seed;
        C.Position = C.Home = C.Goal = FVector(X, Y, GroundZ());
        C.Yaw = Yaw;
        Mode->SyncCreatureActors();
        return C;
    }
    AKRVCreature* ActorOf(const FGuid& Id) const
    {
        for (TActorIterator<AKRVCreature> It(World); It; ++It)
            if (It->CreatureId == Id)
                return *It;
        return nullptr;
    }
    // Rebuilds the navigation tiles a new or removed obstacle dirtied.
    void RefreshNavigation() const
    {
        if (UNavigationSystemV1* Nav = UNavigationSystemV1::GetCurrent(World))
            for (int32 I = 0; I < 64; ++I)
                Nav->Tick(0.f);
    }
    // A blocking box the navigation knows about.
    AStaticMeshActor* AddWall(const FVector& Center, const FVector& HalfExtent)
    {
        AStaticMeshActor* Wall = AddBox(Center, HalfExtent);
        FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
        RefreshNavigation();
        return Wall;
    }
    void RemoveWall(AStaticMeshActor* Wall)
    {
        Wall->SetActorEnableCollision(false);
        FNavigationSystem::UpdateComponentData(*Wall->GetStaticMeshComponent());
        RefreshNavigation();
        Wall->Destroy();
    }
    void Frames(int32 Count, float DeltaSeconds)
    {
        for (int32 I = 0; I < Count; ++I)
            Mode->TickCreatures(DeltaSeconds);
    }
    // Four walls round a body standing at Center with Gap cm of room on each side.
    TArray<AStaticMeshActor*> BoxIn(const FVector& Center, double Gap)
    {
        const FVector H = E();
        const double T = 10.0;
        return {AddBox(Center + FVector(H.X + Gap + T, 0, 40), FVector(T, H.Y + Gap + 2 * T, 80)),
                AddBox(Center - FVector(H.X + Gap + T, 0, -40), FVector(T, H.Y + Gap + 2 * T, 80)),
                AddBox(Center + FVector(0, H.Y + Gap + T, 40), FVector(H.X + Gap, T, 80)),
                AddBox(Center - FVector(0, H.Y + Gap + T, -40), FVector(H.X + Gap, T, 80))};
    }
};
