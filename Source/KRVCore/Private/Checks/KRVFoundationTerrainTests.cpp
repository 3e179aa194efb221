// Registered check of the game mode's physical placement test for a first wood foundation.
#include "Assets.h"
#include "Authority/KRVAuthority.h"
#include "AutomationTest.h"
#include "GameFramework.h"
#include "Pawn/KRVCharacter.h"
#include "World.h"

namespace
{
// A "BlockAll" engine cube (100 cm, centred) at Location scaled by Scale.
AStaticMeshActor* SpawnBlock(UWorld* World, const FVector& Location, const FVector& Scale)
{
    // The cast is the checked kind because the lines below use the block without a null test.
    AStaticMeshActor* Block = CastChecked<AStaticMeshActor>(World->SpawnActor<AStaticMeshActor>(Location, FRotator()));
    UStaticMeshComponent* Mesh = Block->GetStaticMeshComponent();
    Mesh->SetStaticMesh(Cast<UStaticMesh>(StaticLoadObject(UStaticMesh::StaticClass(), nullptr, "/Engine/BasicShapes/Cube.Cube")));
    Mesh->SetCollisionProfileName("BlockAll");
    Block->SetActorScale3D(Scale);
    return Block;
}
} // namespace

// Builds a throwaway physical world and asks the game mode about one foundation record while a
// single condition changes at a time. Each refusal is paired with an accepted placement in the
// same cell, so the changed condition must be its cause. Collision is switched off instead of
// destroying actors, which keeps the rest of the scene as it was.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVFoundationTerrainTest, "KRV.Slice.FoundationTerrainLandingAndBlockedSpace",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVFoundationTerrainTest::RunTest(const FString&)
{
    // A fresh GUID in the name keeps repeated runs from asking for a world with the same name.
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, FName("FoundationTerrain_" + FGuid::NewGuid().ToString()));
    if (!TestNotNull("isolated transient physical world", World))
        return false;
    // The slab is 100 cm thick and centred at -60, so its top lies at -10; it reaches 8000 cm from
    // the origin along X and Y.
    AStaticMeshActor* Ground = SpawnBlock(World, FVector(0, 0, -60), FVector(160, 160, 1));
    AKRVGameMode* Mode = World->SpawnActor<AKRVGameMode>();
    if (!TestNotNull("actual authoritative placement implementation", Mode))
    {
        // The test owns this world, so the early exit has to destroy it too.
        World->DestroyWorld(false);
        return false;
    }
    Mode->SetupSliceNavigation();

    FKRVBuildRecord Record;
    Record.Definition = FName("B_FOUNDATION_WOOD");
    Record.CellX = -7;
    Record.CellY = 4;
    Record.Stage = FName("Funding");
    Record.Remaining = 60.0;
    Record.Revision = 1;
    TestTrue("ordinary flat plot permits the foundation", Mode->CheckPlacementClear(Record, true));
    Record.CellY = 3;
    TestTrue("actual fixed ramp landing permits the first paid foundation", Mode->CheckPlacementClear(Record, true));
    // This block is 20 by 20 by 50 cm and spans Z from -10 to 40, so it stands on the ground. Its
    // X and Y are 400 times the record's cells, -7 and 3.
    AStaticMeshActor* Obstacle = SpawnBlock(World, FVector(-2800, 1200, 15), FVector(0.2, 0.2, 0.5));
    TestFalse("unrelated physical obstacle still blocks the foundation", Mode->CheckPlacementClear(Record, true));
    Obstacle->SetActorEnableCollision(false);
    TestTrue("clearing the unrelated obstacle restores the actual landing", Mode->CheckPlacementClear(Record, true));
    FActorSpawnParameters Always;
    // The body must appear whatever it overlaps, since a spawn refused for collision would leave
    // nothing to test.
    Always.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVCharacter* Body = World->SpawnActor<AKRVCharacter>(FVector(-2800, 1200, 80), FRotator(), Always);
    if (TestNotNull("actual human body", Body))
    {
        TestFalse("an actual human body still prevents placement", Mode->CheckPlacementClear(Record, true));
        // With the body out of the way, the last check can fail only through the missing ground.
        Body->SetActorEnableCollision(false);
    }
    // Returns to the cell that was accepted on flat ground at the start, so the loss of ground
    // collision is the one relevant difference.
    Record.CellY = 4;
    Ground->GetStaticMeshComponent()->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    TestFalse("unsupported terrain cannot acquire a floating foundation", Mode->CheckPlacementClear(Record, true));
    World->DestroyWorld(false);
    return true;
}
