/*
 * Gives an actor its place in the world, its owner chain and its life cycle. The actor stores no
 * transform of its own: getters and setters forward to RootComponent, and without a root they fall
 * back to identity values or do nothing. Spawning runs PostSpawnInitialize, then FinishSpawning,
 * then DispatchBeginPlay if the world already plays; RouteEndPlay closes what DispatchBeginPlay
 * opened. The flags bActorInitialized, bActorHasBegunPlay and bEndPlayRouted hold these stages in
 * order and keep nested calls from repeating them.
 */
#include "Actor.h"

#include "GameFramework.h"
#include "World.h"

IMPLEMENT_CLASS(AActor)

AActor::AActor() { PrimaryActorTick.bCanEverTick = false; }

UWorld* AActor::GetWorld() const { return GetTypedOuter<UWorld>(); }

// The actor must already sit inside a world. GetNetMode tolerates a missing one, but there is no
// timer manager to fall back on here.
FTimerManager& AActor::GetWorldTimerManager() const
{
    UWorld* World = GetWorld();
    check(World);
    return World->GetTimerManager();
}

ENetMode AActor::GetNetMode() const
{
    const UWorld* World = GetWorld();
    return World ? World->GetNetMode() : NM_Standalone;
}

// Null is accepted and leaves the actor without a root. A component of another actor is refused,
// and the current root then stays.
bool AActor::SetRootComponent(USceneComponent* NewRootComponent)
{
    if (NewRootComponent && NewRootComponent->GetOwner() != this)
        return false;
    RootComponent = NewRootComponent;
    return true;
}

FVector AActor::GetActorLocation() const { return RootComponent ? RootComponent->GetComponentLocation() : FVector::ZeroVector; }
FRotator AActor::GetActorRotation() const { return RootComponent ? RootComponent->GetComponentRotation() : FRotator::ZeroRotator; }
FQuat AActor::GetActorQuat() const { return RootComponent ? RootComponent->GetComponentQuat() : FQuat::Identity; }
FVector AActor::GetActorScale3D() const { return RootComponent ? RootComponent->GetComponentScale() : FVector(1, 1, 1); }
FTransform AActor::GetActorTransform() const { return RootComponent ? RootComponent->GetComponentTransform() : FTransform(); }

// The result tells whether there was a root to move, not whether the place changed. No collision
// test is made; TeleportTo makes one.
bool AActor::SetActorLocation(const FVector& NewLocation)
{
    if (!RootComponent)
        return false;
    RootComponent->SetWorldLocation(NewLocation);
    return true;
}

bool AActor::SetActorRotation(const FRotator& NewRotation)
{
    if (!RootComponent)
        return false;
    RootComponent->SetWorldRotation(NewRotation);
    return true;
}

bool AActor::SetActorRotation(const FQuat& NewRotation)
{
    if (!RootComponent)
        return false;
    RootComponent->SetWorldRotation(NewRotation);
    return true;
}

bool AActor::SetActorLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation)
{
    if (!RootComponent)
        return false;
    RootComponent->SetWorldLocationAndRotation(NewLocation, NewRotation);
    return true;
}

bool AActor::SetActorTransform(const FTransform& NewTransform)
{
    if (!RootComponent)
        return false;
    RootComponent->SetWorldTransform(NewTransform);
    return true;
}

void AActor::SetActorScale3D(const FVector& NewScale3D)
{
    if (RootComponent)
        RootComponent->SetWorldScale3D(NewScale3D);
}

void AActor::SetActorRelativeLocation(const FVector& NewRelativeLocation)
{
    if (RootComponent)
        RootComponent->SetRelativeLocation(NewRelativeLocation);
}

// With bIsATest the same checks run and the same answer comes back, but the actor stays where it
// is. If there is no world or no collision interface, nothing can object and the destination is
// accepted.
bool AActor::TeleportTo(const FVector& DestLocation, const FRotator& DestRotation, bool bIsATest, bool bNoCheck)
{
    if (!RootComponent || IsActorBeingDestroyed())
        return false;
    if (!bNoCheck && GetActorEnableCollision())
    {
        // Refused, not nudged: a destination inside blocking geometry is simply not taken.
        const UWorld* World = GetWorld();
        IWorldCollision* Collision = World ? World->GetCollision() : nullptr;
        if (Collision && Collision->EncroachingBlockingGeometry(this, DestLocation, DestRotation, nullptr))
            return false;
    }
    if (!bIsATest)
        SetActorLocationAndRotation(DestLocation, DestRotation);
    return true;
}

// Merges the world bounds of registered primitives. Unless bNonColliding is set, those without
// collision are left out; if none qualify, the default box is returned.
FBox AActor::GetComponentsBoundingBox(bool bNonColliding, bool bIncludeFromChildActors) const
{
    (void)bIncludeFromChildActors;
    FBox Box;
    for (UActorComponent* C : OwnedComponents)
    {
        const UPrimitiveComponent* P = Cast<UPrimitiveComponent>(C);
        if (!P || !P->IsRegistered() || !IsValid(P))
            continue;
        if (!bNonColliding && P->GetCollisionEnabled() == ECollisionEnabled::NoCollision)
            continue;
        const FBox B = P->GetWorldBounds();
        if (B.IsValid)
            Box += B;
    }
    return Box;
}

void AActor::GetActorEyesViewPoint(FVector& OutLocation, FRotator& OutRotation) const
{
    OutLocation = GetActorLocation();
    OutRotation = GetActorRotation();
}

// Subclasses match too, and with several matches the one that was added first wins.
UActorComponent* AActor::FindComponentByClass(const UClass* Class) const
{
    for (UActorComponent* C : OwnedComponents)
        if (C->IsA(Class) && IsValid(C))
            return C;
    return nullptr;
}

// The loop goes by index and rereads the size because AddOwnedComponent may grow the array
// meanwhile, which would invalidate iterators.
void AActor::RegisterAllComponents()
{
    // Components made while registering (rare) are registered too.
    for (size_t I = 0; I < OwnedComponents.size(); ++I)
        OwnedComponents[I]->RegisterComponent();
}

void AActor::UnregisterAllComponents()
{
    // Iterates a copy, since unregistering runs hooks and listeners that may change
    // OwnedComponents.
    for (UActorComponent* C : TArray<UActorComponent*>(OwnedComponents))
        C->UnregisterComponent();
}

// Called from UActorComponent::PostInitProperties, so creating a component with the actor as its
// outer is enough to have it owned. Adding it twice has no effect.
void AActor::AddOwnedComponent(UActorComponent* Component)
{
    if (!ArrayContains(OwnedComponents, Component))
        OwnedComponents.push_back(Component);
    // The first scene component made becomes the root until one is set.
    if (!RootComponent)
        if (USceneComponent* Scene = Cast<USceneComponent>(Component))
            RootComponent = Scene;
}

// Clearing the root avoids a pointer to a component that is going away. No other component is
// promoted here; the next scene component added takes the place.
void AActor::RemoveOwnedComponent(UActorComponent* Component)
{
    std::erase(OwnedComponents, Component);
    if (RootComponent == Component)
        RootComponent = nullptr;
}

void AActor::SetOwner(AActor* NewOwner)
{
    if (Owner == NewOwner)
        return;
    // Climbs from the proposed owner. If A owns B, A.SetOwner(B) visits B, then A, meets itself
    // and leaves everything unchanged. A loop would make IsOwnedBy run forever.
    for (AActor* Up = NewOwner; Up; Up = Up->Owner)
        if (Up == this)
            return; // no ownership loops
    // Owner and the owner's Children list mirror each other, so both sides change together.
    if (Owner)
        std::erase(Owner->Children, this);
    Owner = NewOwner;
    if (Owner)
        Owner->Children.push_back(this);
}

AController* AActor::GetInstigatorController() const { return Instigator ? Instigator->GetController() : nullptr; }

// Climbs the owner chain; an actor without an owner has no connection here.
UNetConnection* AActor::GetNetConnection() const { return Owner ? Owner->GetNetConnection() : nullptr; }

// The walk starts at the actor itself, so an actor counts as owned by itself. Null gives false.
bool AActor::IsOwnedBy(const AActor* TestOwner) const
{
    for (const AActor* A = this; A; A = A->Owner)
        if (A == TestOwner)
            return true;
    return false;
}

// Only the authority decides the remote role; elsewhere just the flag changes.
void AActor::SetReplicates(bool bInReplicates)
{
    bReplicates = bInReplicates;
    if (Role == ROLE_Authority)
        RemoteRole = bInReplicates ? ROLE_SimulatedProxy : ROLE_None;
}

void AActor::ForceNetUpdate()
{
    if (UWorld* World = GetWorld())
        if (IWorldNetDriver* Driver = World->GetNetDriver())
            Driver->ForceNetUpdate(this);
}

void AActor::PostSpawnInitialize(const FTransform& SpawnTransform, AActor* InOwner, APawn* InInstigator)
{
    // Owner and instigator are set before registration, so component hooks and listeners already
    // find them.
    SetOwner(InOwner);
    Instigator = InInstigator;
    if (RootComponent)
    {
        // The spawn transform places the root; a root with its own scale keeps it multiplied.
        const FVector Scale = RootComponent->GetRelativeScale3D() * SpawnTransform.GetScale3D();
        // A root scale of (2, 2, 2) with a spawn scale of (1, 1, 3) gives (2, 2, 6).
        RootComponent->SetWorldTransform(FTransform(SpawnTransform.GetRotation(), SpawnTransform.GetLocation(), Scale));
    }
    PrimaryActorTick.bEnabled = PrimaryActorTick.bStartWithTickEnabled;
    RegisterAllComponents();
    PostActorCreated();
}

void AActor::FinishSpawning(const FTransform& Transform, bool bIsDefaultTransform)
{
    if (bActorInitialized || IsActorBeingDestroyed())
        return;
    // Only rotation and location are taken from the argument. The root already carries the scale
    // multiplied in by PostSpawnInitialize, and applying it again would turn 2 x 3 = 6 into 18.
    if (!bIsDefaultTransform && RootComponent)
        RootComponent->SetWorldTransform(
            FTransform(Transform.GetRotation(), Transform.GetLocation(), RootComponent->GetRelativeScale3D()));
    OnConstruction(GetActorTransform());
    PreInitializeComponents();
    // A copy again, because InitializeComponent may add or remove components.
    for (UActorComponent* C : TArray<UActorComponent*>(OwnedComponents))
        if (C->IsRegistered() && C->bWantsInitializeComponent)
            C->InitializeComponent();
    PostInitializeComponents();
    // Must be set before DispatchBeginPlay below, which refuses an uninitialized actor.
    bActorInitialized = true;
    UWorld* World = GetWorld();
    // The hooks above may have destroyed the actor; then it is neither announced nor started.
    if (IsActorBeingDestroyed() || !World)
        return;
    if (IWorldNetDriver* Driver = World->GetNetDriver())
        Driver->NotifyActorSpawned(this);
    World->OnActorSpawned.Broadcast(this);
    // In a world not yet playing, the actor stays initialized until a later DispatchBeginPlay. The
    // second test covers a listener that has already started it.
    if (World->HasBegunPlay() && !bActorHasBegunPlay)
        DispatchBeginPlay();
}

void AActor::DispatchBeginPlay()
{
    if (bActorHasBegunPlay || IsActorBeingDestroyed() || !bActorInitialized)
        return;
    // Set before BeginPlay, so a nested call returns at once and a component registered during
    // BeginPlay starts itself in RegisterComponent.
    bActorHasBegunPlay = true;
    bEndPlayRouted = false;
    BeginPlay();
}

void AActor::BeginPlay()
{
    // The HasBegunPlay test skips components that were already started on registration. An
    // override that leaves out this base call leaves the components unstarted.
    for (UActorComponent* C : TArray<UActorComponent*>(OwnedComponents))
        if (C->IsRegistered() && !C->HasBegunPlay() && IsValid(C))
            C->BeginPlay();
}

void AActor::EndPlay(EEndPlayReason::Type EndPlayReason)
{
    for (UActorComponent* C : TArray<UActorComponent*>(OwnedComponents))
        if (C->HasBegunPlay())
            C->EndPlay(EndPlayReason);
}

void AActor::RouteEndPlay(EEndPlayReason::Type EndPlayReason)
{
    if (!bActorHasBegunPlay || bEndPlayRouted)
        return;
    // Marked before EndPlay, so a nested call from inside it cannot run it twice.
    // bActorHasBegunPlay stays true until EndPlay returns.
    bEndPlayRouted = true;
    EndPlay(EndPlayReason);
    bActorHasBegunPlay = false;
    if (UWorld* World = GetWorld())
    {
        // Timers are cleared after EndPlay so that those set during it go as well.
        World->GetTimerManager().ClearAllTimersForObject(this);
        for (UActorComponent* C : OwnedComponents)
            World->GetTimerManager().ClearAllTimersForObject(C);
    }
}

// Repeated calls return true without reaching the world again; an actor outside a world returns
// false.
bool AActor::Destroy(bool bNetForce, bool bShouldModifyLevel)
{
    (void)bShouldModifyLevel;
    if (IsActorBeingDestroyed())
        return true;
    UWorld* World = GetWorld();
    if (!World)
        return false;
    return World->DestroyActor(this, bNetForce);
}
