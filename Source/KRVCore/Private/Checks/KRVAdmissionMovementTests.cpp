// Registered check of the movement gate: a pawn the host has not admitted neither moves nor
// gathers velocity, yet can be teleported; once admitted with a life it moves without a controller.
#include <cmath>

#include "AutomationTest.h"
#include "Pawn/KRVCharacter.h"

// Creates a transient game world with one character and calls its movement component's move
// function directly, so no tick or controller takes part. One body passes through three states in
// order: neither ProfileReady nor Life set, ProfileReady alone, then both, and only the last may
// move it by a sweep. The teleport between the first two shifts the location that the closing
// comparison expects, so the steps can't be reordered.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVAdmissionMovementTest, "KRV.Slice.PendingAdmissionCannotFallThroughWorld",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVAdmissionMovementTest::RunTest(const FString&)
{
    const FString WorldName = "Admission_" + FGuid::NewGuid().ToString();
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, FName(WorldName));
    if (!TestNotNull("isolated transient engine world", World))
        return false;

    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AActor* Spawned = World->SpawnActor<AActor>(AKRVCharacter::StaticClass(), FVector(0, 0, 300), FRotator(), Params);
    // From this point each way out must destroy the world, including this early return.
    if (!TestNotNull("actual native character", Spawned))
    {
        World->DestroyWorld(false);
        return false;
    }
    AKRVCharacter* Pawn = CastChecked<AKRVCharacter>(Spawned);
    UKRVPracticeMovement* Move = CastChecked<UKRVPracticeMovement>(Pawn->GetCharacterMovementBase());

    const FVector Initial = Pawn->GetRootComponent()->GetComponentLocation();
    Move->SetMovementMode(MOVE_Falling);
    // A velocity other than zero is needed here: the check after the refused move shows it was
    // cleared, which a body at rest could not show.
    Move->Velocity = FVector(0, 0, -1000);

    FHitResult Hit;
    TestFalse("late pre-admission falling movement cannot move the ghost",
              Move->MoveUpdatedComponentImpl(FVector(0, 0, -500), FQuat::Identity, true, &Hit, ETeleportType::None));
    TestEqual("unready location never falls below the initial pose", Pawn->GetRootComponent()->GetComponentLocation(),
              Initial, 1e-4);
    const FVector V = Move->Velocity;
    TestTrue("pre-admission velocity cannot accumulate",
             std::fabs(V.X) <= 1e-4 && std::fabs(V.Y) <= 1e-4 && std::fabs(V.Z) <= 1e-4);
    TestTrue("authoritative admission teleport is still legal",
             Pawn->TeleportTo(Initial + FVector(100, 0, 0), FRotator(), false, true));

    Pawn->ProfileReady = true;
    TestFalse("readiness arriving before life still cannot activate motion",
              Move->MoveUpdatedComponentImpl(FVector(0, 0, -5), FQuat::Identity, true, &Hit, ETeleportType::None));
    Pawn->Life = FGuid::NewGuid();
    TestTrue("an admitted body without a controller retains real physics",
             Move->MoveUpdatedComponentImpl(FVector(0, 0, -5), FQuat::Identity, true, &Hit, ETeleportType::None));
    // The 100 in X comes from the teleport and the -5 in Z from the single accepted sweep; the
    // refused sweeps of -500 and -5 must add nothing.
    TestEqual("admitted body actually moved, not an invulnerable frozen body",
              Pawn->GetRootComponent()->GetComponentLocation(), Initial + FVector(100, 0, -5), 1e-4);

    World->DestroyWorld(false);
    return true;
}
