// A joined client sees a host creature's members and pose, and the set-up's fixed pieces with
// their look, collision and tags, so it walks on the same ramp and refuge as the host.
#include "Authority/KRVSurvivalLoopback.h"
#include "Creatures/KRVCreature.h"

namespace
{
using CreatureActorLoopback = KRVLoopback::FSurvivalLoopbackTest;

double TopAt(UWorld* W, double X, double Y)
{
    FHitResult Hit;
    if (!W->LineTraceSingleByChannel(Hit, FVector(X, Y, 500), FVector(X, Y, -500), ECC_Visibility))
        return -1e9;
    return Hit.ImpactPoint.Z;
}
} // namespace

TEST_F(CreatureActorLoopback, ClientSeesMembersPoseAndPieces)
{
    FKRVCreatureRecord Record = Mode->Store->Record.Creatures.at(0);
    Record.Position = FVector(1500, -2500, 21.875);
    Record.Yaw = 37.f;
    Record.Brain = FName("Flee");
    Record.Health = 123.f;
    Record.Stamina = 45.f;
    Record.BlockedNotified = true;
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVCreature* Host = World->SpawnActor<AKRVCreature>(Record.Position, FRotator(0, Record.Yaw, 0), Params);
    ASSERT_NE(Host, nullptr);
    Host->ApplyCreatureRecord(Record);
    Step(60);

    UWorld* ClientWorld = ClientGI->GetWorld();
    AKRVCreature* Client = nullptr;
    for (TActorIterator<AKRVCreature> It(ClientWorld); It; ++It)
        Client = *It;
    ASSERT_NE(Client, nullptr);
    EXPECT_EQ(Client->CreatureId, Record.Id);
    EXPECT_EQ(Client->DefinitionId, FName("MAD-1"));
    EXPECT_EQ(Client->Brain, FName("Flee"));
    EXPECT_EQ(Client->Health, 123.f);
    EXPECT_EQ(Client->Stamina, 45.f);
    EXPECT_TRUE(Client->BlockedNotified);
    EXPECT_TRUE(Client->GetActorLocation().Equals(Record.Position, 0.01));
    EXPECT_NEAR(Client->GetActorRotation().Yaw, 37.0, 0.01);

    int32 Pieces = 0;
    for (TActorIterator<AStaticMeshActor> It(ClientWorld); It; ++It)
        if (It->ActorHasTag("KRVFixedTerrainApproach") || It->ActorHasTag("KRVRefugeReservedGeometry"))
        {
            ++Pieces;
            const UStaticMeshComponent* Mesh = It->GetStaticMeshComponent();
            ASSERT_NE(Mesh->GetStaticMesh(), nullptr);
            EXPECT_EQ(Mesh->GetStaticMesh()->GetPathName(), "/Engine/BasicShapes/Cube.Cube");
            EXPECT_EQ(Mesh->GetCollisionProfileName(), FName("BlockAll"));
            ASSERT_NE(Mesh->GetMaterial(0), nullptr);
        }
    EXPECT_EQ(Pieces, 18);
    EXPECT_NEAR(TopAt(ClientWorld, -2000, 1000), TopAt(World, -2000, 1000), 1e-3);
    EXPECT_NEAR(TopAt(ClientWorld, -2000, 1000), 38.85, 0.01);
}

// The host's frame moves the creature its start-up synced: the client's copy follows the pose with
// its legs swinging, and a dead creature is hidden and passable there too.
TEST_F(CreatureActorLoopback, ClientFollowsTheWildTickAndDeath)
{
    auto Record = [&]() -> FKRVCreatureRecord& { return Mode->Store->Record.Creatures.at(0); };
    Record().RestRemaining = 0.0;
    Record().Goal = Record().Position + FVector(400, 0, 0);
    const FVector Start = Record().Position;
    const FGuid Id = Record().Id;
    Step(2);
    UWorld* ClientWorld = ClientGI->GetWorld();
    AKRVCreature* Client = nullptr;
    for (TActorIterator<AKRVCreature> It(ClientWorld); It; ++It)
        if (It->CreatureId == Id)
            Client = *It;
    ASSERT_NE(Client, nullptr);
    double Swing = 0.0;
    for (int32 Frame = 0; Frame < 90; ++Frame)
    {
        Step();
        Swing = std::max(Swing, std::fabs(Client->Legs[0]->GetRelativeRotation().Pitch));
    }
    EXPECT_GT(FVector::Dist2D(Record().Position, Start), 100.0) << "the host walked it";
    EXPECT_GT(Swing, 1.0) << "its legs swing on the client";
    // Arrived (the goal where it stands): the client's copy settles on the host's pose.
    Record().Goal = Record().Position;
    Step(30);
    EXPECT_TRUE(Client->GetActorLocation().Equals(Record().Position, 1.0))
        << Client->GetActorLocation().ToCompactString() << " " << Record().Position.ToCompactString();
    EXPECT_NEAR(Client->GetActorRotation().Yaw, Record().Yaw, 0.1);

    Record().Slice.Status = FName("Dead");
    Record().Health = 0.f;
    Mode->SyncCreatureActors();
    Step(30);
    EXPECT_TRUE(Client->IsHidden());
    EXPECT_FALSE(Client->GetActorEnableCollision());
}
