/*
 * Runs a world: it spawns and destroys actors, ticks them with their components, fires timers and
 * passes collision queries on. The Actors list ties this together: SpawnActor appends to it,
 * DestroyActor only blanks a slot, and CleanupDestroyedActors closes the gaps at the end of Tick,
 * so indices stay valid while loops run. Each Tick advances the clocks, records which actors
 * exist, runs the tick groups in order, then navigation, timers and cleanup. A pause stops game
 * time and timers, but tick functions that allow it still run. Without a Collision object, queries
 * report nothing hit and spawns are not blocked.
 */
#include "World.h"

#include <algorithm>

#include "EngineLoop.h"

IMPLEMENT_CLASS(UWorld)
IMPLEMENT_CLASS(UNavigationSystemBase)

// ---- Timers ----

void FTimerManager::SetTimerInternal(FTimerHandle& InOutHandle, TWeakObjectPtr<UObject> Object, bool bBound,
                                     std::function<void()> Callback, float Rate, bool bLoop, float FirstDelay)
{
    // The old timer goes first, even if the new rate turns out to be unusable, so one handle never
    // leaves two timers running.
    ClearTimer(InOutHandle);
    // A rate of zero or less clears the timer, as the engine does.
    if (!(Rate > 0.f) || !std::isfinite(Rate))
        return;
    FTimer T;
    T.Id = ++NextId;
    T.Rate = Rate;
    T.bLoop = bLoop;
    T.bBound = bBound;
    T.Object = Object;
    T.Callback = std::move(Callback);
    // A negative or non-finite FirstDelay means "use Rate", while zero makes the timer due at
    // once. With Now 10, Rate 2 and FirstDelay 0.5, a looping timer is due at 10.5, then 12.5.
    T.DueAt = Now + (FirstDelay >= 0.f && std::isfinite(FirstDelay) ? FirstDelay : Rate);
    Timers.push_back(std::move(T));
    InOutHandle.Handle = Timers.back().Id;
}

// Only the caller's handle is reset. Other copies keep their id, but it no longer matches a timer.
void FTimerManager::ClearTimer(FTimerHandle& InOutHandle)
{
    if (!InOutHandle.IsValid())
        return;
    std::erase_if(Timers, [&](const FTimer& T) { return T.Id == InOutHandle.Handle; });
    InOutHandle.Invalidate();
}

// Compares index and generation instead of resolving the weak pointer, so it does not depend on
// the object still counting as valid. The generation tells apart objects that used the same index
// one after another. Timers not bound to an object are left alone.
void FTimerManager::ClearAllTimersForObject(const UObject* Object)
{
    if (!Object)
        return;
    std::erase_if(Timers, [&](const FTimer& T)
                  { return T.bBound && T.Object.GetIndex() == Object->GetObjectIndex() && T.Object.GetGeneration() == Object->GetObjectGeneration(); });
}

bool FTimerManager::IsTimerActive(FTimerHandle Handle) const
{
    return Handle.IsValid() && std::any_of(Timers.begin(), Timers.end(), [&](const FTimer& T) { return T.Id == Handle.Handle; });
}

// Returns -1 when no timer matches. While Tick is firing callbacks, a timer still waiting its turn
// can give zero or less, so IsTimerActive is the sure test for existence.
float FTimerManager::GetTimerRemaining(FTimerHandle Handle) const
{
    for (const FTimer& T : Timers)
        if (T.Id == Handle.Handle && Handle.IsValid())
            return static_cast<float>(T.DueAt - Now);
    return -1.f;
}

// Fires what is due up to the new time, one callback per pass. The list is searched afresh each
// time because a callback may set or clear timers, which invalidates iterators.
void FTimerManager::Tick(double DeltaSeconds)
{
    Now += DeltaSeconds;
    for (;;)
    {
        // Repeated before each callback, so a timer does not fire for an object that an earlier
        // callback destroyed in this same Tick.
        std::erase_if(Timers, [](const FTimer& T) { return T.bBound && !T.Object.IsValid(); });
        // The earliest due timer (ties: the oldest).
        auto Due = Timers.end();
        for (auto It = Timers.begin(); It != Timers.end(); ++It)
            if (It->DueAt <= Now && (Due == Timers.end() || It->DueAt < Due->DueAt))
                Due = It;
        if (Due == Timers.end())
            return;
        // The callback is copied out because the timer's slot may be erased or moved before or
        // during the call.
        std::function<void()> Callback = Due->Callback;
        // The next due time counts from the last due time, not from Now, so missed rounds are
        // caught up. With Rate 0.25 set at time 0, one Tick of 1.1 seconds fires at 0.25, 0.5,
        // 0.75 and 1.0, and leaves 1.25 as the next.
        if (Due->bLoop)
            Due->DueAt += Due->Rate;
        else
            Timers.erase(Due);
        // A one-shot timer is already gone at this point, so its callback may set a new timer on
        // the same handle. One set with a first delay of zero fires within this same Tick.
        Callback();
    }
}

// ---- World ----

UWorld* UWorld::CreateWorld(EWorldType::Type InWorldType, bool bInformEngineOfWorld, FName WorldName)
{
    UWorld* World = NewObject<UWorld>(nullptr, nullptr, WorldName);
    World->WorldType = InWorldType;
    if (bInformEngineOfWorld && GEngine)
        GEngine->AddWorld(World);
    // Broadcast last, so listeners get a world that has its type and, if requested, is already
    // known to the engine.
    FWorldDelegates::OnPostWorldInitialization().Broadcast(World);
    return World;
}

// Ends play for all actors before taking any apart, so EndPlay code can still reach the others. A
// second call returns at the garbage test.
void UWorld::DestroyWorld(bool bInformEngineOfWorld)
{
    if (IsGarbage())
        return;
    // From here on SpawnActor refuses, so EndPlay handlers cannot add actors to a world that is
    // going away.
    bIsTearingDown = true;
    EndPlayAll(EEndPlayReason::RemovedFromWorld);
    // The loop runs over a copy, so changes to Actors along the way cannot upset it. Unlike
    // DestroyActor, it neither calls Destroyed() nor notifies the net driver actor by actor, as
    // the driver is shut down as a whole below.
    for (AActor* Actor : TArray<AActor*>(Actors))
        if (Actor && !Actor->IsGarbage())
        {
            Actor->MarkBeingDestroyed();
            Actor->UnregisterAllComponents();
            Actor->MarkAsGarbage();
        }
    Actors.clear();
    if (NetDriver)
        NetDriver->Shutdown();
    NetDriver.reset();
    Collision.reset();
    NavigationSystem = nullptr;
    GameMode = nullptr;
    GameState = nullptr;
    if (bInformEngineOfWorld && GEngine)
        GEngine->RemoveWorld(this);
    MarkAsGarbage();
}

// Also covers a world that is collected without DestroyWorld. After DestroyWorld the two resets
// find empty pointers and do nothing.
void UWorld::BeginDestroy()
{
    NetDriver.reset();
    Collision.reset();
    if (GEngine)
        GEngine->RemoveWorld(this);
    UObject::BeginDestroy();
}

// A null Location or Rotation means zero, and the scale is left at the transform's default.
AActor* UWorld::SpawnActor(UClass* Class, const FVector* Location, const FRotator* Rotation, const FActorSpawnParameters& Params)
{
    return SpawnActor(Class, FTransform(Rotation ? *Rotation : FRotator::ZeroRotator, Location ? *Location : FVector::ZeroVector), Params);
}

// Returns null for a class that cannot be spawned, a dying world, a non-finite transform, a
// blocked place, or an actor destroyed during its own spawn. Callers must check.
AActor* UWorld::SpawnActor(UClass* Class, const FTransform& Transform, const FActorSpawnParameters& Params)
{
    if (!Class || !Class->IsChildOf(AActor::StaticClass()) || Class->IsAbstract())
    {
        UE_LOG(LogTemp, Warning, "SpawnActor failed: %s is not a spawnable actor class", Class ? Class->GetName().c_str() : "null");
        return nullptr;
    }
    if (bIsTearingDown || IsGarbage())
    {
        UE_LOG(LogTemp, Warning, "SpawnActor failed: world %s is tearing down", GetName().c_str());
        return nullptr;
    }
    // Adding the four quaternion parts lets one test cover them all, since a NaN or infinity in
    // any of them makes the sum non-finite.
    if (Transform.GetLocation().ContainsNaN() || Transform.GetScale3D().ContainsNaN() ||
        !std::isfinite(Transform.Rotation.X + Transform.Rotation.Y + Transform.Rotation.Z + Transform.Rotation.W))
    {
        UE_LOG(LogTemp, Warning, "SpawnActor failed: non-finite transform for %s", Class->GetName().c_str());
        return nullptr;
    }
    // The object is created before the collision test because that test needs the actor itself.
    AActor* Actor = static_cast<AActor*>(StaticConstructObject(Class, this, Params.Name));
    FTransform Place = Transform;
    FVector Location = Place.GetLocation();
    const FRotator Rotation = Place.Rotator();
    bool bRefused = false;
    switch (Params.SpawnCollisionHandlingOverride)
    {
    case ESpawnActorCollisionHandlingMethod::Undefined:
    case ESpawnActorCollisionHandlingMethod::AlwaysSpawn:
        break;
    case ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn:
        // The result is ignored on purpose: on failure FindTeleportSpot leaves Location as it was,
        // and the actor spawns there.
        FindTeleportSpot(Actor, Location, Rotation);
        break;
    case ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButDontSpawnIfColliding:
        bRefused = !FindTeleportSpot(Actor, Location, Rotation);
        break;
    case ESpawnActorCollisionHandlingMethod::DontSpawnIfColliding:
        bRefused = Collision && Collision->EncroachingBlockingGeometry(Actor, Location, Rotation, nullptr);
        break;
    }
    if (bRefused)
    {
        // A refused actor was never added to Actors and never began play, so marking it is all the
        // cleanup it gets.
        Actor->MarkBeingDestroyed();
        Actor->MarkAsGarbage();
        return nullptr;
    }
    Place.SetLocation(Location);
    // Ordinals only grow, which lets TickGroup tell actors that existed when the frame began from
    // later ones.
    Actor->SetSpawnOrdinal(NextSpawnOrdinal++);
    Actors.push_back(Actor);
    Actor->PostSpawnInitialize(Place, Params.Owner, Params.Instigator);
    // PostSpawnInitialize may already have destroyed the actor. With bDeferConstruction set,
    // calling FinishSpawning is left to the caller.
    if (!Params.bDeferConstruction && !Actor->IsActorBeingDestroyed())
        Actor->FinishSpawning(Place, true);
    // A deferred spawn returns the actor even if it is being destroyed; otherwise the caller gets
    // null in that case.
    return Actor->IsActorBeingDestroyed() && !Params.bDeferConstruction ? nullptr : Actor;
}

// Returns true if the actor is gone or already on its way out, and false if it belongs to another
// world or may not be destroyed here.
bool UWorld::DestroyActor(AActor* Actor, bool bNetForce)
{
    if (!Actor || Actor->GetWorld() != this)
        return false;
    if (Actor->IsActorBeingDestroyed())
        return true;
    // A replicated actor may be destroyed only by the side with authority over it, unless
    // bNetForce is set.
    if (Actor->GetIsReplicated() && Actor->GetLocalRole() != ROLE_Authority && !bNetForce)
        return false;
    // Marked before any callback runs, so a nested DestroyActor from EndPlay or Destroyed returns
    // early instead of starting again.
    Actor->MarkBeingDestroyed();
    Actor->RouteEndPlay(EEndPlayReason::Destroyed);
    Actor->Destroyed();
    // Walks a copy, so the children list may change while owners are being cleared.
    for (AActor* Child : TArray<AActor*>(Actor->GetChildren()))
        Child->SetOwner(nullptr);
    Actor->SetOwner(nullptr);
    // The net driver is told while the actor still has its components registered and is not yet
    // garbage.
    if (NetDriver)
        NetDriver->NotifyActorDestroyed(Actor);
    Actor->UnregisterAllComponents();
    RemoveFromActorList(Actor);
    TimerManager.ClearAllTimersForObject(Actor);
    for (UActorComponent* C : Actor->GetComponents())
        C->MarkAsGarbage();
    Actor->MarkAsGarbage();
    return true;
}

// Blanks the slot instead of erasing it, because TickGroup, BeginPlay and EndPlayAll may be
// walking the list by index. Code that reads Actors must therefore expect null entries.
void UWorld::RemoveFromActorList(AActor* Actor)
{
    auto It = std::find(Actors.begin(), Actors.end(), Actor);
    if (It != Actors.end())
    {
        *It = nullptr;
        bActorListDirty = true;
    }
}

void UWorld::CleanupDestroyedActors()
{
    if (bActorListDirty)
        std::erase(Actors, nullptr);
    bActorListDirty = false;
}

int32 UWorld::GetActorCount() const
{
    return static_cast<int32>(std::count_if(Actors.begin(), Actors.end(), [](const AActor* A) { return A && !A->IsActorBeingDestroyed(); }));
}

void UWorld::BeginPlay()
{
    if (bBegunPlay)
        return;
    // Set before the dispatch, so a nested call does not start the walk again.
    bBegunPlay = true;
    if (GameMode)
        GameMode->DispatchBeginPlay();
    // Actors spawned by a BeginPlay begin as they finish spawning; the walk covers them too.
    for (size_t I = 0; I < Actors.size(); ++I)
        if (AActor* A = Actors[I])
            A->DispatchBeginPlay();
}

namespace
{
// Decides whether a tick function runs now and with what delta. With an interval of 0.5 and frames
// of 0.2, it gathers 0.2, 0.4, 0.6 and runs on the third with a delta of 0.6; the excess 0.1 is
// dropped. OutDelta may be used only when the result is true.
bool ShouldTick(FTickFunction& Tick, bool bPausedTick, float DeltaSeconds, float& OutDelta)
{
    if (!Tick.bCanEverTick || !Tick.bEnabled || (bPausedTick && !Tick.bTickEvenWhenPaused))
        return false;
    OutDelta = DeltaSeconds;
    if (Tick.TickInterval > 0.f)
    {
        Tick.IntervalAccumulator += DeltaSeconds;
        if (Tick.IntervalAccumulator < Tick.TickInterval)
            return false;
        OutDelta = Tick.IntervalAccumulator;
        Tick.IntervalAccumulator = 0.f;
    }
    return true;
}
} // namespace

void UWorld::TickGroup(ETickingGroup Group, float DeltaSeconds, bool bPausedTick)
{
    const ELevelTick TickType = bPausedTick ? LEVELTICK_PauseTick : LEVELTICK_All;
    // Actors present when the frame began, in spawn order; the game mode ticks last of all.
    const size_t Count = FMath::Min(Actors.size(), static_cast<size_t>(FramePopulation));
    // The ordinal test backs up Count: should the list be compacted during the frame, a newer
    // actor could slide below Count and would be caught here.
    auto Eligible = [&](AActor* A)
    { return A && !A->IsActorBeingDestroyed() && A->HasActorBegunPlay() && A->GetSpawnOrdinal() < FrameOrdinalLimit; };
    auto TickActor = [&](AActor* A)
    {
        float Delta;
        // The group is compared first because ShouldTick adds to the interval accumulator. Asked
        // in each group, it would count the same frame several times.
        if (A->PrimaryActorTick.TickGroup == Group && ShouldTick(A->PrimaryActorTick, bPausedTick, DeltaSeconds, Delta))
            A->Tick(Delta);
    };
    auto TickComponents = [&](AActor* A)
    {
        // The size is read again each round, since a component's tick may add or remove
        // components. The walk stops once the owner is being destroyed.
        for (size_t C = 0; C < A->GetComponents().size(); ++C)
        {
            UActorComponent* Comp = A->GetComponents()[C];
            float Delta;
            if (IsValid(Comp) && Comp->IsRegistered() && Comp->HasBegunPlay() && Comp->PrimaryComponentTick.TickGroup == Group &&
                ShouldTick(Comp->PrimaryComponentTick, bPausedTick, DeltaSeconds, Delta))
                Comp->TickComponent(Delta, TickType, &Comp->PrimaryComponentTick);
            if (A->IsActorBeingDestroyed())
                return;
        }
    };
    // Held in a local, so the same actor is skipped in both passes and ticked at the end even if
    // GameMode changes meanwhile.
    AActor* Mode = GameMode;
    for (size_t I = 0; I < Count && !FPlatformMisc::IsExitRequested(); ++I)
        if (AActor* A = Actors[I]; Eligible(A) && A != Mode)
            TickActor(A);
    // Components get a second pass, so within a group all actors have ticked before the first
    // component does.
    for (size_t I = 0; I < Count && !FPlatformMisc::IsExitRequested(); ++I)
        if (AActor* A = Actors[I]; Eligible(A) && A != Mode)
            TickComponents(A);
    if (Mode && Eligible(Mode) && !FPlatformMisc::IsExitRequested())
    {
        TickActor(Mode);
        // Checked again because the game mode may have been destroyed in its own tick.
        if (Eligible(Mode))
            TickComponents(Mode);
    }
}

void UWorld::Tick(ELevelTick TickType, double DeltaSeconds)
{
    (void)TickType;
    ++FrameCounter;
    // Read once, so pausing or unpausing during the frame takes effect in the next one, for timers
    // as well.
    const bool bPausedTick = bPaused;
    RealTimeSeconds += DeltaSeconds;
    DeltaTimeSeconds = static_cast<float>(DeltaSeconds);
    if (!bPausedTick)
    {
        TimeSeconds += DeltaSeconds;
        UnpausedTimeSeconds += DeltaSeconds;
    }
    // Both limits are taken before the first group runs. Actors spawned during this frame
    // therefore wait for the next Tick, whatever their group.
    FramePopulation = Actors.size();
    FrameOrdinalLimit = NextSpawnOrdinal;
    for (int32 G = TG_PrePhysics; G <= TG_PostUpdateWork; ++G)
        TickGroup(static_cast<ETickingGroup>(G), DeltaTimeSeconds, bPausedTick);
    // The navigation step: dirty tiles rebuilt after everything that frame moved or refreshed.
    if (NavigationSystem && IsValid(NavigationSystem) && !FPlatformMisc::IsExitRequested())
        NavigationSystem->Tick(DeltaTimeSeconds);
    // Timers run after the tick groups and navigation, so callbacks see the positions this frame
    // produced.
    if (!bPausedTick && !FPlatformMisc::IsExitRequested())
        TimerManager.Tick(DeltaSeconds);
    // Compacting comes last, when the index loops above are done, and it happens even if an exit
    // was requested.
    CleanupDestroyedActors();
}

// Actors that never began play are skipped, so they get no EndPlay without a matching BeginPlay.
void UWorld::EndPlayAll(EEndPlayReason::Type Reason)
{
    for (size_t I = 0; I < Actors.size(); ++I)
        if (AActor* A = Actors[I]; A && A->HasActorBegunPlay())
            A->RouteEndPlay(Reason);
}

TArray<APlayerController*> UWorld::GetPlayerControllers() const
{
    TArray<APlayerController*> Out;
    for (TActorIterator<APlayerController> It(this); It; ++It)
        Out.push_back(*It);
    return Out;
}

APlayerController* UWorld::GetFirstPlayerController() const
{
    TActorIterator<APlayerController> It(this);
    return It ? *It : nullptr;
}

// Returns true if the actor fits, either at the given place or after one adjustment. InOutLocation
// changes only in the second case. With no Collision object, any place fits.
bool UWorld::FindTeleportSpot(const AActor* Actor, FVector& InOutLocation, const FRotator& Rotation) const
{
    if (!Collision)
        return true;
    FVector Adjustment;
    if (!Collision->EncroachingBlockingGeometry(Actor, InOutLocation, Rotation, &Adjustment))
        return true;
    // An overlap without a usable push direction counts as failure, since the candidate would be
    // practically the same place.
    if (Adjustment.IsNearlyZero())
        return false;
    const FVector Candidate = InOutLocation + Adjustment;
    // The moved place is tested again because the push may lead into other geometry: from height
    // 50 with an adjustment of 20, height 70 must be free too. There is no second attempt.
    if (Collision->EncroachingBlockingGeometry(Actor, Candidate, Rotation, nullptr))
        return false;
    InOutLocation = Candidate;
    return true;
}

// ---- Collision forwarding ----

bool UWorld::LineTraceSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, ECollisionChannel Channel,
                                      const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParam) const
{
    // The output is reset before the Collision test, so a caller reusing its variable never sees
    // an old hit, even when there is no Collision object. The other queries with an output follow
    // the same rule.
    OutHit = FHitResult();
    return Collision && Collision->LineTraceSingleByChannel(OutHit, Start, End, Channel, Params, ResponseParam);
}
bool UWorld::LineTraceMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                     ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                     const FCollisionResponseParams& ResponseParam) const
{
    OutHits.clear();
    return Collision && Collision->LineTraceMultiByChannel(OutHits, Start, End, Channel, Params, ResponseParam);
}
bool UWorld::LineTraceSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                         const FCollisionObjectQueryParams& ObjectQueryParams,
                                         const FCollisionQueryParams& Params) const
{
    OutHit = FHitResult();
    return Collision && Collision->LineTraceSingleByObjectType(OutHit, Start, End, ObjectQueryParams, Params);
}
bool UWorld::SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                  ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                                  const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParam) const
{
    OutHit = FHitResult();
    return Collision && Collision->SweepSingleByChannel(OutHit, Start, End, Rot, TraceChannel, CollisionShape, Params, ResponseParam);
}
bool UWorld::SweepMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End, const FQuat& Rot,
                                 ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                                 const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParam) const
{
    OutHits.clear();
    return Collision && Collision->SweepMultiByChannel(OutHits, Start, End, Rot, TraceChannel, CollisionShape, Params, ResponseParam);
}
bool UWorld::SweepSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                     const FCollisionObjectQueryParams& ObjectQueryParams,
                                     const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params) const
{
    OutHit = FHitResult();
    return Collision && Collision->SweepSingleByObjectType(OutHit, Start, End, Rot, ObjectQueryParams, CollisionShape, Params);
}
bool UWorld::OverlapBlockingTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel TraceChannel,
                                          const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params,
                                          const FCollisionResponseParams& ResponseParam) const
{
    // Without a Collision object this means "not blocked", the same answer as for an empty place.
    return Collision && Collision->OverlapBlockingTestByChannel(Pos, Rot, TraceChannel, CollisionShape, Params, ResponseParam);
}
bool UWorld::OverlapAnyTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel TraceChannel,
                                     const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params,
                                     const FCollisionResponseParams& ResponseParam) const
{
    return Collision && Collision->OverlapAnyTestByChannel(Pos, Rot, TraceChannel, CollisionShape, Params, ResponseParam);
}
bool UWorld::OverlapAnyTestByObjectType(const FVector& Pos, const FQuat& Rot, const FCollisionObjectQueryParams& ObjectQueryParams,
                                        const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params) const
{
    return Collision && Collision->OverlapAnyTestByObjectType(Pos, Rot, ObjectQueryParams, CollisionShape, Params);
}
bool UWorld::OverlapMultiByChannel(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                   ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                                   const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParam) const
{
    OutOverlaps.clear();
    return Collision && Collision->OverlapMultiByChannel(OutOverlaps, Pos, Rot, TraceChannel, CollisionShape, Params, ResponseParam);
}
bool UWorld::OverlapMultiByObjectType(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                      const FCollisionObjectQueryParams& ObjectQueryParams,
                                      const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params) const
{
    OutOverlaps.clear();
    return Collision && Collision->OverlapMultiByObjectType(OutOverlaps, Pos, Rot, ObjectQueryParams, CollisionShape, Params);
}
