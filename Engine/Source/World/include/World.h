#pragma once
// UWorld: actors in spawn order, spawning (direct and deferred), destruction, the tick groups,
// pause and world time, timers, and the seams other modules serve it through.
#include <functional>
#include <memory>

#include "Actor.h"
#include "Delegates.h"
#include "WorldSeams.h"

class AGameModeBase;
class AGameStateBase;
class APlayerController;
class UGameInstance;

// The navigation system of a world (the navigation module's class derives from it). The world
// owns none of its work: it only hands it the frame's navigation step after the tick groups.
class UNavigationSystemBase : public UObject
{
    DECLARE_CLASS(UNavigationSystemBase, UObject)
    UNavigationSystemBase() = default;
    explicit UNavigationSystemBase(const FObjectInitializer& Init) : UObject(Init) {}
    virtual void Tick(float DeltaSeconds) { (void)DeltaSeconds; }
};

struct FTimerHandle
{
    uint64 Handle = 0;
    bool IsValid() const { return Handle != 0; }
    void Invalidate() { Handle = 0; }
    friend bool operator==(const FTimerHandle&, const FTimerHandle&) = default;
};

// Timers on world time: they stand still while the world is paused. Due timers fire in order of
// their due time (then of creation); a looping timer fires once for every period that passed.
// A timer bound to an object is dropped once that object is gone.
class FTimerManager
{
public:
    template <typename UserClass>
    void SetTimer(FTimerHandle& InOutHandle, UserClass* Object, void (UserClass::*Method)(), float Rate, bool bLoop = false,
                  float FirstDelay = -1.f)
    {
        TWeakObjectPtr<UserClass> Weak(Object);
        SetTimerInternal(InOutHandle, TWeakObjectPtr<UObject>(Weak), true,
                         [Weak, Method]()
                         {
                             if (UserClass* O = Weak.Get())
                                 (O->*Method)();
                         },
                         Rate, bLoop, FirstDelay);
    }
    void SetTimer(FTimerHandle& InOutHandle, std::function<void()> Callback, float Rate, bool bLoop = false,
                  float FirstDelay = -1.f)
    {
        SetTimerInternal(InOutHandle, TWeakObjectPtr<UObject>(), false, std::move(Callback), Rate, bLoop, FirstDelay);
    }
    void ClearTimer(FTimerHandle& InOutHandle);
    void ClearAllTimersForObject(const UObject* Object);
    bool IsTimerActive(FTimerHandle Handle) const;
    // Seconds until the timer fires next, or -1 when there is no such timer.
    float GetTimerRemaining(FTimerHandle Handle) const;
    void Tick(double DeltaSeconds);
    int32 GetNumTimers() const { return Num(Timers); }

private:
    struct FTimer
    {
        uint64 Id = 0;
        double DueAt = 0;
        double Rate = 0;
        bool bLoop = false;
        bool bBound = false;
        TWeakObjectPtr<UObject> Object;
        std::function<void()> Callback;
    };
    void SetTimerInternal(FTimerHandle& InOutHandle, TWeakObjectPtr<UObject> Object, bool bBound,
                          std::function<void()> Callback, float Rate, bool bLoop, float FirstDelay);
    TArray<FTimer> Timers;
    double Now = 0;
    uint64 NextId = 0;
};

class UWorld : public UObject
{
    DECLARE_CLASS(UWorld, UObject)
    UWorld() = default;
    explicit UWorld(const FObjectInitializer& Init) : UObject(Init) {}

    // A world of its own: it never begins play unless asked (so its actors get no BeginPlay).
    static UWorld* CreateWorld(EWorldType::Type InWorldType, bool bInformEngineOfWorld, FName WorldName = NAME_None);
    // Ends play (RemovedFromWorld) for begun actors, destroys everything and frees the world at the
    // next collection.
    void DestroyWorld(bool bInformEngineOfWorld);

    UWorld* GetWorld() const override { return const_cast<UWorld*>(this); }
    EWorldType::Type WorldType = EWorldType::None;
    bool IsGameWorld() const { return WorldType == EWorldType::Game || WorldType == EWorldType::PIE || WorldType == EWorldType::GamePreview; }
    bool IsPreviewWorld() const { return WorldType == EWorldType::EditorPreview || WorldType == EWorldType::GamePreview; }
    bool bIsTearingDown = false;
    FString GetMapName() const { return MapName; }
    void SetMapName(const FString& InMapName) { MapName = InMapName; }

    ENetMode GetNetMode() const { return NetMode; }
    void SetNetMode(ENetMode InNetMode) { NetMode = InNetMode; }
    bool IsNetMode(ENetMode Mode) const { return NetMode == Mode; }

    // ---- Spawning ----
    AActor* SpawnActor(UClass* Class, const FTransform& Transform, const FActorSpawnParameters& Params = FActorSpawnParameters());
    AActor* SpawnActor(UClass* Class, const FVector* Location = nullptr, const FRotator* Rotation = nullptr,
                       const FActorSpawnParameters& Params = FActorSpawnParameters());
    template <typename T>
    T* SpawnActor(const FActorSpawnParameters& Params = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(T::StaticClass(), FTransform::Identity, Params));
    }
    template <typename T>
    T* SpawnActor(const FVector& Location, const FRotator& Rotation, const FActorSpawnParameters& Params = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(T::StaticClass(), FTransform(Rotation, Location), Params));
    }
    template <typename T>
    T* SpawnActor(UClass* Class, const FVector& Location, const FRotator& Rotation,
                  const FActorSpawnParameters& Params = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(Class, FTransform(Rotation, Location), Params));
    }
    template <typename T>
    T* SpawnActor(UClass* Class, const FTransform& Transform, const FActorSpawnParameters& Params = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(Class, Transform, Params));
    }
    template <typename T>
    T* SpawnActorDeferred(UClass* Class, const FTransform& Transform, AActor* Owner = nullptr, APawn* Instigator = nullptr,
                          ESpawnActorCollisionHandlingMethod CollisionHandling = ESpawnActorCollisionHandlingMethod::Undefined)
    {
        FActorSpawnParameters Params;
        Params.Owner = Owner;
        Params.Instigator = Instigator;
        Params.SpawnCollisionHandlingOverride = CollisionHandling;
        Params.bDeferConstruction = true;
        return Cast<T>(SpawnActor(Class ? Class : T::StaticClass(), Transform, Params));
    }
    bool DestroyActor(AActor* Actor, bool bNetForce = false);

    // Live actors in spawn order (entries go null when destroyed until frame end).
    const TArray<AActor*>& GetActorList() const { return Actors; }
    int32 GetActorCount() const;

    // ---- Play ----
    // Begins play: the game mode first, then every other actor in spawn order.
    void BeginPlay();
    bool HasBegunPlay() const { return bBegunPlay; }
    // One world frame: timers and tick groups at the given delta (paused: only tick-when-paused
    // objects, world time stands still), then destroyed actors leave the list.
    void Tick(ELevelTick TickType, double DeltaSeconds);
    // Ends play for every begun actor with Reason (Quit at process end).
    void EndPlayAll(EEndPlayReason::Type Reason);
    void CleanupDestroyedActors();

    double GetTimeSeconds() const { return TimeSeconds; }
    double GetUnpausedTimeSeconds() const { return UnpausedTimeSeconds; }
    double GetRealTimeSeconds() const { return RealTimeSeconds; }
    float GetDeltaSeconds() const { return DeltaTimeSeconds; }
    bool IsPaused() const { return bPaused; }
    void SetPaused(bool bInPaused) { bPaused = bInPaused; }
    FTimerManager& GetTimerManager() { return TimerManager; }
    uint64 GetFrameCounter() const { return FrameCounter; }

    // ---- Framework ----
    AGameModeBase* GetAuthGameMode() const { return GameMode; }
    template <typename T>
    T* GetAuthGameMode() const;
    AGameStateBase* GetGameState() const { return GameState; }
    template <typename T>
    T* GetGameState() const;
    void SetGameMode(AGameModeBase* InGameMode) { GameMode = InGameMode; }
    void SetGameState(AGameStateBase* InGameState) { GameState = InGameState; }
    UGameInstance* GetGameInstance() const { return GameInstance; }
    void SetGameInstance(UGameInstance* InGameInstance) { GameInstance = InGameInstance; }
    // Player controllers in spawn order.
    TArray<APlayerController*> GetPlayerControllers() const;
    APlayerController* GetFirstPlayerController() const;

    // ---- Seams ----
    IWorldCollision* GetCollision() const { return Collision.get(); }
    void SetCollision(std::unique_ptr<IWorldCollision> InCollision) { Collision = std::move(InCollision); }
    IWorldNetDriver* GetNetDriver() const { return NetDriver.get(); }
    void SetNetDriver(std::unique_ptr<IWorldNetDriver> InNetDriver) { NetDriver = std::move(InNetDriver); }
    // An object whose outer is the world (it goes with it); null: no navigation.
    UNavigationSystemBase* GetNavigationSystem() const { return NavigationSystem; }
    void SetNavigationSystem(UNavigationSystemBase* InNavigationSystem) { NavigationSystem = InNavigationSystem; }
    TMulticastDelegate<UActorComponent*> OnComponentRegistered;
    TMulticastDelegate<UActorComponent*> OnComponentUnregistered;
    // A scene component's transform changed (its attached subtree moved with it).
    TMulticastDelegate<USceneComponent*> OnComponentMoved;
    // A primitive's collision geometry (extent, radius, mesh, hulls) changed.
    TMulticastDelegate<UPrimitiveComponent*> OnComponentGeometryChanged;
    // A registered primitive's own collision switch or object type changed (SetCollisionEnabled,
    // SetCollisionObjectType, a profile).
    TMulticastDelegate<UPrimitiveComponent*> OnComponentCollisionChanged;

    TMulticastDelegate<AActor*> OnActorSpawned;

    // Collision queries (forwarded; no collision module: no hits).
    bool LineTraceSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, ECollisionChannel Channel,
                                  const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                                  const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool LineTraceMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                 ECollisionChannel Channel,
                                 const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                                 const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool LineTraceSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                     const FCollisionObjectQueryParams& ObjectQueryParams,
                                     const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam) const;
    bool SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                              ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                              const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                              const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool SweepMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End, const FQuat& Rot,
                             ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                             const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                             const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool SweepSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                 const FCollisionObjectQueryParams& ObjectQueryParams, const FCollisionShape& CollisionShape,
                                 const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam) const;
    bool OverlapBlockingTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel TraceChannel,
                                      const FCollisionShape& CollisionShape,
                                      const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                                      const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool OverlapAnyTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel TraceChannel,
                                 const FCollisionShape& CollisionShape,
                                 const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                                 const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool OverlapAnyTestByObjectType(const FVector& Pos, const FQuat& Rot, const FCollisionObjectQueryParams& ObjectQueryParams,
                                    const FCollisionShape& CollisionShape,
                                    const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam) const;
    bool OverlapMultiByChannel(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                               ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                               const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
                               const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool OverlapMultiByObjectType(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                  const FCollisionObjectQueryParams& ObjectQueryParams, const FCollisionShape& CollisionShape,
                                  const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam) const;

    // Placement check of the adjusting spawn handlings; see IWorldCollision.
    bool FindTeleportSpot(const AActor* Actor, FVector& InOutLocation, const FRotator& Rotation) const;

    void BeginDestroy() override;

private:
    friend class AActor;
    void TickGroup(ETickingGroup Group, float DeltaSeconds, bool bPausedTick);
    void RemoveFromActorList(AActor* Actor);

    TArray<AActor*> Actors;
    bool bActorListDirty = false;
    // Actors spawned during a frame wait for the next one to tick.
    size_t FramePopulation = 0;
    uint64 FrameOrdinalLimit = 0;
    uint64 NextSpawnOrdinal = 0;
    FString MapName;
    ENetMode NetMode = NM_Standalone;
    bool bBegunPlay = false;
    bool bPaused = false;
    double TimeSeconds = 0;
    double UnpausedTimeSeconds = 0;
    double RealTimeSeconds = 0;
    float DeltaTimeSeconds = 0;
    uint64 FrameCounter = 0;
    FTimerManager TimerManager;
    AGameModeBase* GameMode = nullptr;
    AGameStateBase* GameState = nullptr;
    UGameInstance* GameInstance = nullptr;
    std::unique_ptr<IWorldCollision> Collision;
    std::unique_ptr<IWorldNetDriver> NetDriver;
    UNavigationSystemBase* NavigationSystem = nullptr;
};

// Actors of T and its subclasses in spawn order; a destroyed actor is never yielded, actors
// spawned during the walk are.
template <typename T>
class TActorIterator
{
public:
    explicit TActorIterator(const UWorld* InWorld, UClass* InClass = nullptr)
        : World(InWorld), Class(InClass ? InClass : T::StaticClass())
    {
        Advance();
    }
    explicit operator bool() const { return Current != nullptr; }
    T* operator*() const { return Current; }
    T* operator->() const { return Current; }
    TActorIterator& operator++()
    {
        Advance();
        return *this;
    }

private:
    void Advance()
    {
        Current = nullptr;
        if (!World)
            return;
        const TArray<AActor*>& List = World->GetActorList();
        while (Next < List.size())
        {
            AActor* A = List[Next++];
            if (A && !A->IsActorBeingDestroyed() && A->IsA(Class))
            {
                Current = static_cast<T*>(A);
                return;
            }
        }
    }
    const UWorld* World;
    UClass* Class;
    size_t Next = 0;
    T* Current = nullptr;
};
