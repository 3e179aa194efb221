#pragma once
// AActor: components in creation order with one root, transform through the root, tags,
// hidden-in-game and the collision switch, ticking, ownership, and the replication settings
// the networking module reads.
#include "Components.h"

class UWorld;
class APawn;
class AController;
class FTimerManager;
class UNetConnection; // defined by the networking module
struct FRpcFunction;  // defined by the networking module

class AActor : public UObject
{
    DECLARE_CLASS(AActor, UObject)
    AActor();
    explicit AActor(const FObjectInitializer& Init) : AActor() { (void)Init; }

    UWorld* GetWorld() const override;
    FTimerManager& GetWorldTimerManager() const;
    ENetMode GetNetMode() const;
    bool HasAuthority() const { return Role == ROLE_Authority; }
    ENetRole GetLocalRole() const { return Role; }
    ENetRole GetRemoteRole() const { return RemoteRole; }
    // The networking module sets the roles of actors it creates on clients.
    void SetRole(ENetRole InRole) { Role = InRole; }
    void SetRemoteRole(ENetRole InRemoteRole) { RemoteRole = InRemoteRole; }

    // ---- Transform (through the root component; the origin without one) ----
    USceneComponent* GetRootComponent() const { return RootComponent; }
    bool SetRootComponent(USceneComponent* NewRootComponent);
    FVector GetActorLocation() const;
    FRotator GetActorRotation() const;
    FQuat GetActorQuat() const;
    FVector GetActorScale3D() const;
    FTransform GetActorTransform() const;
    FVector GetActorForwardVector() const { return GetActorQuat().GetForwardVector(); }
    FVector GetActorRightVector() const { return GetActorQuat().GetRightVector(); }
    FVector GetActorUpVector() const { return GetActorQuat().GetUpVector(); }
    // Moves without sweeping; false without a root component.
    bool SetActorLocation(const FVector& NewLocation);
    bool SetActorRotation(const FRotator& NewRotation);
    bool SetActorRotation(const FQuat& NewRotation);
    bool SetActorLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation);
    bool SetActorTransform(const FTransform& NewTransform);
    void SetActorScale3D(const FVector& NewScale3D);
    void SetActorRelativeLocation(const FVector& NewRelativeLocation);
    bool AddActorWorldOffset(const FVector& DeltaLocation) { return SetActorLocation(GetActorLocation() + DeltaLocation); }
    // With bNoCheck (or no collision queries installed) the actor is placed as asked; otherwise a
    // destination where the root shape meets mutually blocking geometry is refused (no nudging).
    // bIsATest only checks.
    virtual bool TeleportTo(const FVector& DestLocation, const FRotator& DestRotation, bool bIsATest = false,
                            bool bNoCheck = false);
    // Union of the world bounds of the registered primitive components (colliding ones only unless
    // bNonColliding); invalid when there are none.
    virtual FBox GetComponentsBoundingBox(bool bNonColliding = false, bool bIncludeFromChildActors = false) const;
    virtual void GetActorEyesViewPoint(FVector& OutLocation, FRotator& OutRotation) const;

    // ---- Components ----
    const TArray<UActorComponent*>& GetComponents() const { return OwnedComponents; }
    template <typename T>
    void GetComponents(TArray<T*>& OutComponents) const
    {
        OutComponents.clear();
        for (UActorComponent* C : OwnedComponents)
            if (T* Typed = Cast<T>(C); Typed && IsValid(C))
                OutComponents.push_back(Typed);
    }
    template <typename T>
    T* FindComponentByClass() const
    {
        for (UActorComponent* C : OwnedComponents)
            if (T* Typed = Cast<T>(C); Typed && IsValid(C))
                return Typed;
        return nullptr;
    }
    UActorComponent* FindComponentByClass(const UClass* Class) const;
    void RegisterAllComponents();
    void UnregisterAllComponents();
    void AddOwnedComponent(UActorComponent* Component);
    void RemoveOwnedComponent(UActorComponent* Component);

    // ---- Flags ----
    TArray<FName> Tags;
    bool ActorHasTag(FName Tag) const { return ArrayContains(Tags, Tag); }
    void SetActorHiddenInGame(bool bNewHidden) { bHidden = bNewHidden; }
    bool IsHidden() const { return bHidden; }
    // Off: none of the actor's components take part in collision, whatever their own settings.
    virtual void SetActorEnableCollision(bool bNewActorEnableCollision) { bActorEnableCollision = bNewActorEnableCollision; }
    bool GetActorEnableCollision() const { return bActorEnableCollision; }

    // ---- Ticking ----
    FActorTickFunction PrimaryActorTick;
    virtual void Tick(float DeltaSeconds) { (void)DeltaSeconds; }
    void SetActorTickEnabled(bool bEnabled) { PrimaryActorTick.SetTickFunctionEnable(bEnabled); }
    bool IsActorTickEnabled() const { return PrimaryActorTick.IsTickFunctionEnabled(); }
    void SetActorTickInterval(float TickInterval) { PrimaryActorTick.TickInterval = TickInterval; }
    void SetTickableWhenPaused(bool bTickableWhenPaused) { PrimaryActorTick.bTickEvenWhenPaused = bTickableWhenPaused; }

    // ---- Ownership ----
    virtual void SetOwner(AActor* NewOwner);
    AActor* GetOwner() const { return Owner; }
    template <typename T>
    T* GetOwner() const
    {
        return Cast<T>(Owner);
    }
    const TArray<AActor*>& GetChildren() const { return Children; }
    APawn* GetInstigator() const { return Instigator; }
    AController* GetInstigatorController() const;
    void SetInstigator(APawn* InInstigator) { Instigator = InInstigator; }
    // The connection of the player controller at the top of the owner chain (networking).
    virtual UNetConnection* GetNetConnection() const;
    bool IsOwnedBy(const AActor* TestOwner) const;

    // ---- Replication settings ----
    void SetReplicates(bool bInReplicates);
    bool GetIsReplicated() const { return bReplicates; }
    void SetReplicateMovement(bool bInReplicateMovement) { bReplicateMovement = bInReplicateMovement; }
    bool IsReplicatingMovement() const { return bReplicateMovement; }
    void SetNetUpdateFrequency(float Frequency) { NetUpdateFrequency = Frequency; }
    float GetNetUpdateFrequency() const { return NetUpdateFrequency; }
    void ForceNetUpdate();
    // Remote calls in slot order (filled by the networking module's macros; the base class's first).
    virtual void GetRemoteCalls(TArray<FRpcFunction>& OutCalls) const { (void)OutCalls; }
    bool bReplicates = false;
    bool bReplicateMovement = false;
    bool bAlwaysRelevant = false;
    bool bOnlyRelevantToOwner = false;
    bool bNetLoadOnClient = true;
    float NetUpdateFrequency = 100.f;
    float MinNetUpdateFrequency = 2.f;
    float NetPriority = 1.f;

    // ---- Life cycle ----
    // Runs the rest of a deferred spawn: construction script, component initialisation and,
    // in a world that has begun play, BeginPlay.
    void FinishSpawning(const FTransform& Transform, bool bIsDefaultTransform = false);
    bool IsActorInitialized() const { return bActorInitialized; }
    bool HasActorBegunPlay() const { return bActorHasBegunPlay; }
    bool IsActorBeingDestroyed() const { return bActorIsBeingDestroyed || IsGarbage(); }
    // Ends play (Destroyed), unregisters components and takes the actor out of iteration at once;
    // memory goes at frame end. A replicated actor on a client only goes with bNetForce.
    bool Destroy(bool bNetForce = false, bool bShouldModifyLevel = true);

    virtual void PostActorCreated() {}
    virtual void OnConstruction(const FTransform& Transform) { (void)Transform; }
    virtual void PreInitializeComponents() {}
    virtual void PostInitializeComponents() {}
    virtual void BeginPlay();
    virtual void EndPlay(EEndPlayReason::Type EndPlayReason);
    virtual void Destroyed() {}

    // Called by the world.
    void DispatchBeginPlay();
    void RouteEndPlay(EEndPlayReason::Type EndPlayReason);
    void PostSpawnInitialize(const FTransform& SpawnTransform, AActor* InOwner, APawn* InInstigator);
    void SetSpawnOrdinal(uint64 InOrdinal) { SpawnOrdinal = InOrdinal; }
    uint64 GetSpawnOrdinal() const { return SpawnOrdinal; }
    void MarkBeingDestroyed() { bActorIsBeingDestroyed = true; }

protected:
    USceneComponent* RootComponent = nullptr;

private:
    AActor* Owner = nullptr;
    TArray<AActor*> Children;
    APawn* Instigator = nullptr;
    TArray<UActorComponent*> OwnedComponents;
    ENetRole Role = ROLE_Authority;
    ENetRole RemoteRole = ROLE_None;
    bool bHidden = false;
    bool bActorEnableCollision = true;
    bool bActorInitialized = false;
    bool bActorHasBegunPlay = false;
    bool bActorIsBeingDestroyed = false;
    bool bEndPlayRouted = false;
    uint64 SpawnOrdinal = 0;
};
