// Registered check of which primitives the presentation readiness poll waits for.
#include "Assets.h"
#include "AutomationTest.h"
#include "GameFramework.h"
#include "Interface/KRVPresentation.h"
#include "World.h"

// Takes one sphere actor through a series of states in a throwaway game world and asks
// IsPrimitiveReady about its mesh after each. As the expectations read it, true means the poll has
// to wait for the primitive and false means it can be ignored. A single component carries every
// case but the last, so each step first undoes the one before it; the last case passes null.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVPresentationHiddenActorTest, "KRV.Presentation.HiddenRestoredActorsDoNotBlockVisibleScene",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVPresentationHiddenActorTest::RunTest(const FString&)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, FName("Presentation_" + FGuid::NewGuid().ToString()));
    if (!TestNotNull("isolated game world", World))
        return false;

    AStaticMeshActor* Actor = CastChecked<AStaticMeshActor>(World->SpawnActor<AStaticMeshActor>(FVector(0, 0, 0), FRotator()));
    UStaticMeshComponent* Mesh = Actor->GetStaticMeshComponent();
    Mesh->SetStaticMesh(Cast<UStaticMesh>(StaticLoadObject(UStaticMesh::StaticClass(), nullptr, "/Engine/BasicShapes/Sphere.Sphere")));
    // Registration is a precondition of the first check, because an unregistered component is
    // expected to answer false further down.
    if (!Mesh->IsRegistered())
        Mesh->RegisterComponent();

    TestTrue("a visible registered body still requires its actual proxy and PSO", IsPrimitiveReady(Mesh));

    Actor->SetActorHiddenInGame(true);
    TestTrue("actor hiding does not change the component's own visibility flag", Mesh->IsVisible());
    // IsVisible is still true at this point, so the answer has to take the owning actor's hidden
    // state into account as well as the component's flag.
    TestFalse("an intentionally hidden dead actor cannot keep loading forever", IsPrimitiveReady(Mesh));

    Actor->SetActorHiddenInGame(false);
    TestTrue("showing the actor restores the visible readiness requirement", IsPrimitiveReady(Mesh));

    Mesh->SetVisibility(false, true);
    TestFalse("an individually hidden part also needs no visible proxy", IsPrimitiveReady(Mesh));

    // Visibility comes back first, so the false below can only be due to the unregistration.
    Mesh->SetVisibility(true, true);
    Mesh->UnregisterComponent();
    TestFalse("an unregistered component from teardown cannot block loading", IsPrimitiveReady(Mesh));

    TestFalse("a destroyed component cannot block loading", IsPrimitiveReady(nullptr));

    World->DestroyWorld(false);
    return true;
}
