/*
 * Tests the world's actor life cycle, ticking, timers, transforms, visibility, collision and
 * procedural meshes through GoogleTest. The probe classes append "Label:Event" lines to one shared
 * log, and a test clears that log, drives the world and compares the lines it finds. The fixture's
 * world has not begun play, so a test that needs BeginPlay, timers or ticks calls World->BeginPlay
 * itself. The log outlives a single test because the fixture does not empty it, so it has to be
 * cleared before the step under test. The last test works without the fixture, since it collects
 * the engine object itself.
 */
#include "WorldTestUtil.h"

namespace
{
// Label is read when an event happens. SpawnProbe sets it after SpawnActor has returned, so lines
// logged during the spawn have nothing before the colon, which is one more reason to clear the log
// after spawning.
class AProbeActor : public AActor
{
    DECLARE_CLASS(AProbeActor, AActor)
    AProbeActor()
    {
        PrimaryActorTick.bCanEverTick = true;
        Root = CreateDefaultSubobject<USceneComponent>("Root");
    }
    USceneComponent* Root = nullptr;
    FString Label;
    // Lets a test see that a repeated FinishSpawning ran no second construction.
    int32 Constructions = 0;
    void OnConstruction(const FTransform& T) override
    {
        ++Constructions;
        // X alone is enough to tell which transform the construction saw: a spawn finished at X =
        // 7 logs "Construct@7".
        ProbeLog().push_back(Label + ":Construct@" + LexToString(T.GetLocation().X));
    }
    void BeginPlay() override
    {
        AActor::BeginPlay();
        ProbeLog().push_back(Label + ":BeginPlay");
    }
    void EndPlay(EEndPlayReason::Type Reason) override
    {
        // The reason is logged as its number, so an explicit Destroy shows up as "EndPlay0".
        ProbeLog().push_back(Label + ":EndPlay" + LexToString(int32(Reason)));
        AActor::EndPlay(Reason);
    }
    void Tick(float) override { ProbeLog().push_back(Label + ":Tick"); }
};

class UProbeTickComponent : public UActorComponent
{
    DECLARE_CLASS(UProbeTickComponent, UActorComponent)
    UProbeTickComponent() { PrimaryComponentTick.bCanEverTick = true; }
    FString Label;
    void TickComponent(float, ELevelTick, FActorComponentTickFunction*) override { ProbeLog().push_back(Label + ":TickComponent"); }
};

// Differs from its parent in the tick group alone, so a change in its place in the log can come
// from nothing but the group.
class AProbeLateActor : public AProbeActor
{
    DECLARE_CLASS(AProbeLateActor, AProbeActor)
    AProbeLateActor() { PrimaryActorTick.TickGroup = TG_PostPhysics; }
};
} // namespace

IMPLEMENT_CLASS(AProbeActor)
IMPLEMENT_CLASS(UProbeTickComponent)
IMPLEMENT_CLASS(AProbeLateActor)

namespace
{
// Class must be AProbeActor or derive from it, because the result of the cast is used at once.
AProbeActor* SpawnProbe(UWorld* World, const FString& Label, UClass* Class = AProbeActor::StaticClass())
{
    AProbeActor* A = Cast<AProbeActor>(World->SpawnActor(Class, FTransform()));
    A->Label = Label;
    return A;
}
} // namespace

TEST_F(WorldTest, DestroyDuringIterationLeavesAtOnceAndFreesAtFrameEnd)
{
    // Play begins before the spawns so that the probes begin play too; an actor that never began
    // would log no EndPlay when destroyed.
    World->BeginPlay();
    TArray<AProbeActor*> All;
    for (int I = 0; I < 5; ++I)
        All.push_back(SpawnProbe(World, Printf("A%d", I)));
    // Both weak pointers are taken while the actor lives, one to it and one to its root component,
    // to show that destroying the actor invalidates its component as well.
    TWeakObjectPtr<AProbeActor> WeakVictim(All[3]);
    TWeakObjectPtr<USceneComponent> WeakRoot(All[3]->Root);
    // Drops the lines logged by the spawns, leaving the two EndPlay lines as the whole expected
    // log.
    ProbeLog().clear();

    TArray<FString> Seen;
    for (TActorIterator<AProbeActor> It(World); It; ++It)
    {
        Seen.push_back(It->Label);
        if (It->Label == "A1")
        {
            All[3]->Destroy(); // ahead of the iterator
            All[0]->Destroy(); // behind it
        }
    }
    // A0 is listed because it was visited before A1 destroyed it; A3 is missing because it was
    // destroyed before the iterator got there.
    EXPECT_EQ(Seen, (TArray<FString>{"A0", "A1", "A2", "A4"}));
    EXPECT_EQ(ProbeLog(), (TArray<FString>{"A3:EndPlay0", "A0:EndPlay0"}));
    EXPECT_FALSE(WeakVictim.IsValid()) << "weak pointers are null from the moment of Destroy";
    EXPECT_FALSE(WeakRoot.IsValid());
    // The raw pointer can still be read here: the object has left the world, but no collection has
    // run yet.
    EXPECT_FALSE(All[3]->Root->IsRegistered());
    // The count drops with Destroy itself, 5 - 2 = 3, without waiting for the frame to end.
    EXPECT_EQ(World->GetActorCount(), 3);
    EXPECT_TRUE(All[3]->Destroy()) << "destroying twice is harmless";
    // The second Destroy reports success but adds no further EndPlay line.
    EXPECT_EQ(ProbeLog().size(), 2u);

    World->Tick(LEVELTICK_All, 0.1f);
    CollectGarbage();
    EXPECT_EQ(World->GetActorList().size(), 3u);
}

TEST_F(WorldTest, DeferredSpawnWaitsForFinishSpawning)
{
    World->BeginPlay();
    ProbeLog().clear();
    // X = 1 differs from the 7 given to FinishSpawning, so the log shows which of the two
    // transforms the construction used.
    AProbeActor* A = World->SpawnActorDeferred<AProbeActor>(AProbeActor::StaticClass(), FTransform(FVector(1, 0, 0)));
    ASSERT_NE(A, nullptr);
    A->Label = "D";
    EXPECT_TRUE(ProbeLog().empty()) << "no construction script or BeginPlay before FinishSpawning";
    EXPECT_FALSE(A->IsActorInitialized());
    // Components are registered by the deferred spawn already; it is the construction and
    // BeginPlay that wait.
    EXPECT_TRUE(A->Root->IsRegistered());
    World->Tick(LEVELTICK_All, 0.1f);
    EXPECT_TRUE(ProbeLog().empty()) << "an unfinished actor does not tick";

    // The world is already in play, so finishing the spawn runs the construction and then
    // BeginPlay within this call.
    A->FinishSpawning(FTransform(FVector(7, 0, 0)));
    EXPECT_EQ(ProbeLog(), (TArray<FString>{"D:Construct@7", "D:BeginPlay"}));
    EXPECT_EQ(A->GetActorLocation(), FVector(7, 0, 0));
    // A second finish is ignored: the count stays at 1.
    A->FinishSpawning(FTransform(FVector(9, 0, 0)));
    EXPECT_EQ(A->Constructions, 1);
}

TEST_F(WorldTest, CreatedWorldBeginsOnlyWhenAsked)
{
    // Spawned before the world begins, so its BeginPlay line must come from World->BeginPlay and
    // not from the spawn.
    AProbeActor* A = SpawnProbe(World, "C");
    ProbeLog().clear();
    World->BeginPlay(); // a created world never begins unless asked; even then, only once
    World->Tick(LEVELTICK_All, 0.1f);
    EXPECT_EQ(ProbeLog(), (TArray<FString>{"C:BeginPlay", "C:Tick"}));
    // This world is never told to begin, so its Tick neither begins B nor ticks it.
    UWorld* Other = UWorld::CreateWorld(EWorldType::Game, false, "Other");
    AProbeActor* B = SpawnProbe(Other, "B");
    ProbeLog().clear();
    Other->Tick(LEVELTICK_All, 0.1f);
    EXPECT_TRUE(ProbeLog().empty());
    EXPECT_FALSE(B->HasActorBegunPlay());
    EXPECT_TRUE(A->HasActorBegunPlay());
    B->Destroy();
    EXPECT_TRUE(ProbeLog().empty()) << "no EndPlay for an actor that never began";
    // The fixture destroys its own world only, so the second one is destroyed here.
    Other->DestroyWorld(false);
}

TEST_F(WorldTest, TickOrderFollowsGroupsThenSpawnOrderThenComponents)
{
    // Spawned first on purpose: if spawn order alone decided, Late would lead the log, and its
    // last place proves that the tick group counts first.
    AProbeActor* Late = SpawnProbe(World, "Late", AProbeLateActor::StaticClass());
    AProbeActor* First = SpawnProbe(World, "First");
    AProbeActor* Second = SpawnProbe(World, "Second");
    // The component belongs to First yet is expected after Second, so a component does not tick
    // directly behind its owner but after the actors of the group.
    UProbeTickComponent* Comp = NewObject<UProbeTickComponent>(First, nullptr, "Comp");
    Comp->Label = "FirstComp";
    Comp->RegisterComponent();
    (void)Late, (void)Second;
    World->BeginPlay();
    ProbeLog().clear();
    World->Tick(LEVELTICK_All, 0.5f);
    EXPECT_EQ(ProbeLog(), (TArray<FString>{"First:Tick", "Second:Tick", "FirstComp:TickComponent", "Late:Tick"}));
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 0.5);
}

TEST_F(WorldTest, PauseStopsWorldTimeTimersAndOrdinaryTicks)
{
    AProbeActor* Normal = SpawnProbe(World, "Normal");
    AProbeActor* Always = SpawnProbe(World, "Always");
    Always->SetTickableWhenPaused(true);
    (void)Normal;
    World->BeginPlay();
    int32 Fired = 0;
    FTimerHandle Handle;
    // A looping one-second timer; the 30 paused ticks of 0.1 s below would fire it about three
    // times if pausing did not hold it.
    World->GetTimerManager().SetTimer(Handle, [&] { ++Fired; }, 1.0f, true);

    World->SetPaused(true);
    ProbeLog().clear();
    for (int I = 0; I < 30; ++I)
        World->Tick(LEVELTICK_All, 0.1f);
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 0.0);
    // Real time runs on during the pause. It is compared with a tolerance because thirty additions
    // of 0.1f do not give exactly 3.
    EXPECT_NEAR(World->GetRealTimeSeconds(), 3.0, 1e-6);
    EXPECT_EQ(Fired, 0);
    EXPECT_EQ(std::count(ProbeLog().begin(), ProbeLog().end(), FString("Always:Tick")), 30);
    EXPECT_EQ(std::count(ProbeLog().begin(), ProbeLog().end(), FString("Normal:Tick")), 0);

    World->SetPaused(false);
    // One step of 2.5 s passes the periods at 1.0 and 2.0, so the timer fires twice within a
    // single tick and half a second remains.
    World->Tick(LEVELTICK_All, 2.5f);
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 2.5);
    EXPECT_EQ(Fired, 2) << "a looping timer fires once per period that passed";
}

TEST_F(WorldTest, TimersBoundToAnActorStopWithIt)
{
    World->BeginPlay();
    AProbeActor* A = SpawnProbe(World, "T");
    ProbeLog().clear();
    FTimerHandle Handle;
    // BeginPlay serves as the callback because it logs a line that can be counted. The log was
    // cleared after the spawn, so the actor's real BeginPlay is not in the count.
    A->GetWorldTimerManager().SetTimer(Handle, A, &AProbeActor::BeginPlay, 0.5f, true);
    World->Tick(LEVELTICK_All, 0.5f);
    EXPECT_TRUE(World->GetTimerManager().IsTimerActive(Handle));
    A->Destroy();
    EXPECT_FALSE(World->GetTimerManager().IsTimerActive(Handle));
    // Five seconds would be ten more periods; the count of 1 comes from the tick before Destroy.
    World->Tick(LEVELTICK_All, 5.0f);
    EXPECT_EQ(std::count(ProbeLog().begin(), ProbeLog().end(), FString("T:BeginPlay")), 1);
}

TEST_F(WorldTest, SceneComponentsComposeRelativeTransforms)
{
    struct FCase
    {
        const char* Name;
        FTransform Parent;
        FTransform Child;
        FVector ExpectedLocation;
        double ExpectedYaw;
        FVector ExpectedScale;
    };
    // In the last case the offset (10, 0, 0) is scaled by 2 to (20, 0, 0), turned by 90 degrees to
    // (0, 20, 0) and moved by the parent's location to (0, 20, 100). Another order of these steps
    // would give another result.
    const FCase Cases[] = {
        {"translation adds", FTransform(FVector(100, 0, 0)), FTransform(FVector(0, 50, 0)), FVector(100, 50, 0), 0, FVector(1, 1, 1)},
        {"parent yaw turns the child offset", FTransform(FRotator(0, 90, 0), FVector(0, 0, 0)), FTransform(FVector(100, 0, 0)),
         FVector(0, 100, 0), 90, FVector(1, 1, 1)},
        {"rotations compose", FTransform(FRotator(0, 90, 0), FVector(10, 0, 0)), FTransform(FRotator(0, 45, 0), FVector(0, 0, 0)),
         FVector(10, 0, 0), 135, FVector(1, 1, 1)},
        {"parent scale stretches the offset", FTransform(FRotator(0, 0, 0), FVector(0, 0, 0), FVector(2, 3, 4)),
         FTransform(FVector(10, 10, 10)), FVector(20, 30, 40), 0, FVector(2, 3, 4)},
        {"scale then yaw", FTransform(FRotator(0, 90, 0), FVector(0, 0, 100), FVector(2, 2, 2)), FTransform(FVector(10, 0, 0)),
         FVector(0, 20, 100), 90, FVector(2, 2, 2)},
    };
    AActor* A = World->SpawnActor<AActor>();
    for (const FCase& C : Cases)
    {
        // The pair is never registered, so the composed transforms must be right for unregistered
        // components too.
        USceneComponent* Parent = NewObject<USceneComponent>(A);
        USceneComponent* Child = NewObject<USceneComponent>(A);
        Child->SetupAttachment(Parent);
        Parent->SetRelativeTransform(C.Parent);
        Child->SetRelativeTransform(C.Child);
        EXPECT_TRUE(Child->GetComponentLocation().Equals(C.ExpectedLocation, 1e-6)) << C.Name << " " << Child->GetComponentLocation().ToString();
        // Both yaws are normalised first, so that equal angles written differently, such as 135
        // and -225, compare as equal.
        EXPECT_NEAR(FRotator::NormalizeAxis(Child->GetComponentRotation().Yaw), FRotator::NormalizeAxis(C.ExpectedYaw), 1e-6) << C.Name;
        EXPECT_TRUE(Child->GetComponentScale().Equals(C.ExpectedScale, 1e-6)) << C.Name;

        // Setting the world location solves for the relative one under the same parent.
        Child->SetWorldLocation(FVector(5, 6, 7));
        // Under the parent scaled by (2, 3, 4), for example, the relative location has to become
        // (2.5, 2, 1.75).
        EXPECT_TRUE(Child->GetComponentLocation().Equals(FVector(5, 6, 7), 1e-6)) << C.Name;
    }
}

TEST_F(WorldTest, ActorTransformFollowsRootAndOriginWithoutOne)
{
    // A plain AActor has no root component, so there is nothing to hold the spawn transform, and
    // the setter below reports failure.
    AActor* Bare = World->SpawnActor<AActor>(FVector(10, 20, 30), FRotator(0, 45, 0));
    EXPECT_EQ(Bare->GetActorLocation(), FVector::ZeroVector) << "no root: the origin";
    EXPECT_FALSE(Bare->SetActorLocation(FVector(1, 1, 1)));

    AProbeActor* A = World->SpawnActor<AProbeActor>(FVector(10, 20, 30), FRotator(0, 45, 0));
    EXPECT_EQ(A->GetActorLocation(), FVector(10, 20, 30));
    EXPECT_NEAR(A->GetActorRotation().Yaw, 45, 1e-9);
    EXPECT_TRUE(A->TeleportTo(FVector(1, 2, 3), FRotator(0, 10, 0), false, true));
    EXPECT_EQ(A->GetActorLocation(), FVector(1, 2, 3));
    // The third argument makes this a test: it returns true because the move would succeed, but
    // the actor stays at (1, 2, 3).
    EXPECT_TRUE(A->TeleportTo(FVector(4, 5, 6), FRotator(0, 10, 0), true));
    EXPECT_EQ(A->GetActorLocation(), FVector(1, 2, 3)) << "a test teleport moves nothing";
}

TEST_F(WorldTest, VisibilityPropagatesAndDiffersFromHiddenInGame)
{
    AProbeActor* A = World->SpawnActor<AProbeActor>();
    UStaticMeshComponent* Child = NewObject<UStaticMeshComponent>(A, nullptr, "Child");
    UStaticMeshComponent* Grandchild = NewObject<UStaticMeshComponent>(A, nullptr, "Grandchild");
    Child->SetupAttachment(A->Root);
    Grandchild->SetupAttachment(Child);
    Child->RegisterComponent();
    Grandchild->RegisterComponent();
    EXPECT_TRUE(Grandchild->ShouldRender());

    Child->SetVisibility(false);
    EXPECT_FALSE(Child->ShouldRender());
    EXPECT_TRUE(Grandchild->IsVisible()) << "without propagation only the component changes";
    // The second argument passes the change down the attachment tree, through Child to Grandchild.
    A->Root->SetVisibility(false, true);
    EXPECT_FALSE(Grandchild->IsVisible());
    // Propagation also turns Child visible again after the separate SetVisibility(false) above,
    // which the checks that follow depend on.
    A->Root->SetVisibility(true, true);
    EXPECT_TRUE(Grandchild->ShouldRender());

    Child->SetHiddenInGame(true);
    EXPECT_TRUE(Child->IsVisible()) << "hidden in game leaves visibility alone";
    EXPECT_FALSE(Child->ShouldRender());
    EXPECT_TRUE(Grandchild->ShouldRender());
    // Undone so that the next block tests the actor's flag alone.
    Child->SetHiddenInGame(false);

    A->SetActorHiddenInGame(true);
    EXPECT_TRUE(Grandchild->IsVisible());
    // The actor's flag is not copied into its components; ShouldRender takes the owner into
    // account instead.
    EXPECT_FALSE(Grandchild->bHiddenInGame);
    EXPECT_FALSE(Grandchild->ShouldRender()) << "a hidden actor draws none of its components";
}

TEST_F(WorldTest, ActorCollisionSwitchOverridesComponents)
{
    AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>();
    UStaticMeshComponent* Mesh = A->GetStaticMeshComponent();
    EXPECT_TRUE(Mesh->IsQueryCollisionEnabled());
    A->SetActorEnableCollision(false);
    EXPECT_FALSE(Mesh->IsQueryCollisionEnabled());
    EXPECT_EQ(Mesh->GetCollisionEnabled(), ECollisionEnabled::QueryAndPhysics) << "the component's own setting stays";
    // The switch goes back on first, so the final false can come only from the profile.
    A->SetActorEnableCollision(true);
    Mesh->SetCollisionProfileName("NoCollision");
    EXPECT_FALSE(Mesh->IsQueryCollisionEnabled());
}

TEST_F(WorldTest, ComponentsBoundingBoxUnitesCollidingPrimitives)
{
    AActor* A = World->SpawnActor<AActor>();
    UBoxComponent* Box = NewObject<UBoxComponent>(A, nullptr, "Box");
    Box->SetBoxExtent(FVector(10, 20, 30));
    // Centred at X = 100 with a half extent of 10, the box covers X from 90 to 110.
    Box->SetRelativeLocation(FVector(100, 0, 0));
    UBoxComponent* Ghost = NewObject<UBoxComponent>(A, nullptr, "Ghost");
    Ghost->SetBoxExtent(FVector(500, 500, 500));
    // Without collision Ghost is left out of the default box; passing true below includes it, and
    // its 500 then exceeds Box on all three axes.
    Ghost->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    Box->RegisterComponent();
    Ghost->RegisterComponent();
    const FBox Bounds = A->GetComponentsBoundingBox();
    ASSERT_TRUE(Bounds.IsValid);
    EXPECT_TRUE(Bounds.Min.Equals(FVector(90, -20, -30)));
    EXPECT_TRUE(Bounds.Max.Equals(FVector(110, 20, 30)));
    EXPECT_TRUE(A->GetComponentsBoundingBox(true).Max.Equals(FVector(500, 500, 500)));
}

TEST_F(WorldTest, ProceduralMeshKeepsSectionsAndHulls)
{
    AActor* A = World->SpawnActor<AActor>();
    UProceduralMeshComponent* Mesh = NewObject<UProceduralMeshComponent>(A, nullptr, "BuildingGeometry");
    const TArray<FVector> Verts{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
    // Four vertices and three triangles: the last one, 0-2-9, names vertex 9, so six of the nine
    // indices remain.
    Mesh->CreateMeshSection_LinearColor(0, Verts, {0, 1, 2, 0, 2, 3, 0, 2, 9}, {}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                                        {FLinearColor::White}, {}, false);
    const FProcMeshSection* S = Mesh->GetProcMeshSection(0);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->ProcVertexBuffer.size(), 4u);
    EXPECT_EQ(S->ProcIndexBuffer.size(), 6u) << "a triangle naming a missing vertex is dropped";
    EXPECT_EQ(S->ProcVertexBuffer[2].UV0, FVector2D(1, 1));
    Mesh->AddCollisionConvexMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // A single point encloses no volume and is refused, so the count stays at the one tetrahedron
    // added before.
    Mesh->AddCollisionConvexMesh({{0, 0, 0}});
    EXPECT_EQ(Mesh->GetCollisionConvexMeshes().size(), 1u);
    Mesh->ClearAllMeshSections();
    Mesh->ClearCollisionConvexMeshes();
    EXPECT_EQ(Mesh->GetNumSections(), 0);
    // With no sections left the bounds are invalid, which differs from a valid box of size zero.
    EXPECT_FALSE(Mesh->CalcLocalBounds().IsValid);
}

// Collecting every object takes the engine too; the next user must get a fresh one, not the freed one.
TEST(EngineObject, CollectingTheEngineClearsItsGlobal)
{
    ASSERT_TRUE(EnsureEngine());
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "CollectedEngine");
    ASSERT_TRUE(World);
    // This collects the world along with the engine, so World must not be used from here on.
    DestroyAllObjects();
    EXPECT_EQ(GEngine, nullptr);
    UEngine* Second = EnsureEngine();
    ASSERT_TRUE(Second);
    // Creating a world shows that the second engine is usable and not merely non-null.
    UWorld* Next = UWorld::CreateWorld(EWorldType::Game, true, "AfterCollect");
    ASSERT_TRUE(Next);
    DestroyAllObjects();
    EXPECT_EQ(GEngine, nullptr);
}
