#pragma once
// The collision module serving a world: one FPhysicsScene proxy per registered primitive, kept in
// step through the world's component notifications, and UWorld's queries answered on it with the
// filter reading each component's live settings.
#include "PhysicsScene.h"
#include "World.h"

class FPhysicsModule
{
public:
    // Gives every new world its collision (through FWorldDelegates::OnPostWorldInitialization) and
    // installs the profile resolver (the project's table from Config/DefaultEngine.ini). Idempotent;
    // process mains call it before creating worlds.
    static void StartupModule();
};

// Raised offsets (cm, along +Z) the adjusting spawn handlings try, in order, when the asked
// location is encroached.
inline constexpr double SpawnAdjustHeights[] = {5.0, 10.0, 25.0, 50.0, 100.0};
// When no height clears it, points around the asked location at its own height, nearest first:
// ring k (1 to SpawnAdjustRings) at k times the root's horizontal half size, its points at most
// that far apart, counter-clockwise from +X. A player's capsule (radius 34) reaches 340 cm.
inline constexpr int32 SpawnAdjustRings = 10;

class FWorldCollision final : public IWorldCollision
{
public:
    explicit FWorldCollision(UWorld* InWorld);
    ~FWorldCollision() override;
    static FWorldCollision* Get(const UWorld* World);

    // Pending moves and geometry changes reach the scene before every query; tests and benchmarks
    // may reach the scene directly (e.g. to switch the broad phase off).
    FPhysicsScene& GetScene();

    bool LineTraceSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, ECollisionChannel Channel,
                                  const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParams) override;
    bool LineTraceMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                 ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                 const FCollisionResponseParams& ResponseParams) override;
    bool LineTraceSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                     const FCollisionObjectQueryParams& ObjectParams,
                                     const FCollisionQueryParams& Params) override;
    bool SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                              ECollisionChannel Channel, const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                              const FCollisionResponseParams& ResponseParams) override;
    bool SweepMultiByChannel(TArray<FHitResult>& OutHits, const FVector& Start, const FVector& End, const FQuat& Rot,
                             ECollisionChannel Channel, const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                             const FCollisionResponseParams& ResponseParams) override;
    bool SweepSingleByObjectType(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                 const FCollisionObjectQueryParams& ObjectParams, const FCollisionShape& Shape,
                                 const FCollisionQueryParams& Params) override;
    bool OverlapBlockingTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel Channel,
                                      const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                                      const FCollisionResponseParams& ResponseParams) override;
    bool OverlapAnyTestByChannel(const FVector& Pos, const FQuat& Rot, ECollisionChannel Channel,
                                 const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                                 const FCollisionResponseParams& ResponseParams) override;
    bool OverlapAnyTestByObjectType(const FVector& Pos, const FQuat& Rot, const FCollisionObjectQueryParams& ObjectParams,
                                    const FCollisionShape& Shape, const FCollisionQueryParams& Params) override;
    bool OverlapMultiByChannel(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                               ECollisionChannel Channel, const FCollisionShape& Shape, const FCollisionQueryParams& Params,
                               const FCollisionResponseParams& ResponseParams) override;
    bool OverlapMultiByObjectType(TArray<FOverlapResult>& OutOverlaps, const FVector& Pos, const FQuat& Rot,
                                  const FCollisionObjectQueryParams& ObjectParams, const FCollisionShape& Shape,
                                  const FCollisionQueryParams& Params) override;
    bool EncroachingBlockingGeometry(const AActor* Actor, const FVector& Location, const FRotator& Rotation,
                                     FVector* OutAdjustment) override;
    bool SweepComponent(FHitResult& OutHit, const UPrimitiveComponent* Component, const FVector& Delta,
                        const FQuat& NewRotation) override;
    float GetDistanceToCollision(const UPrimitiveComponent* Component, const FVector& Point, FVector& OutClosest) override;

    // A component's collision shapes in the world under Transform (its own transform when null);
    // empty without geometry. Hulls that enclose no volume are dropped with a Warning naming the actor.
    static void BuildShapes(const UPrimitiveComponent& Component, const FTransform* Transform, TArray<FConvexShape>& Out);

    // A shape in the component's own frame, placed under the component transform when it moves.
    struct FLocalShape
    {
        enum class EKind : uint8
        {
            Box,
            Sphere,     // scales with the smallest axis (sphere components)
            Capsule,
            Hull,
            MeshSphere, // the basic Sphere mesh: a sphere under uniform scale, a hull otherwise
        };
        EKind Kind = EKind::Box;
        FVector Center;
        FVector Extent;
        double Radius = 0;
        double HalfHeight = 0;
        std::shared_ptr<const FConvexHullData> Hull;
    };
    // Hulls already built for a component (null: dropped), in build order, each keyed by its source
    // points: an unchanged mesh is neither rebuilt nor reported again (when another one is added, or
    // when a query builds the component's shapes), a changed one is built afresh.
    struct FHullCache
    {
        TArray<TArray<FVector>> Sources;
        TArray<std::shared_ptr<const FConvexHullData>> Results;
    };
    static void BuildLocalShapes(const UPrimitiveComponent& Component, TArray<FLocalShape>& Out, FHullCache* Cache = nullptr);
    static void PlaceShapes(const TArray<FLocalShape>& Local, const FTransform& Transform, TArray<FConvexShape>& Out);

    // Line traces asked with this query tag since the collision was made (tests count traces by caller).
    int64 GetLineTraceCount(FName Tag) const;

private:
    struct FEntry
    {
        const UPrimitiveComponent* Component = nullptr; // null: a free entry
        int32 Handle = -1;
        TArray<FLocalShape> Local;
        FHullCache Hulls;
        bool bDirty = false;
        // Its own collision has no query: out of the broad phase, moved without placing its shapes
        // (placed again when the query comes back). Most attached parts of a body are like this.
        bool bParked = false;
    };

    void OnRegistered(UActorComponent* Component);
    void OnUnregistered(UActorComponent* Component);
    void OnMoved(USceneComponent* Component);
    void OnGeometryChanged(UPrimitiveComponent* Component);
    void OnCollisionChanged(UPrimitiveComponent* Component);
    void Flush();
    void MarkDirty(const USceneComponent* Component);
    // The component's entry through the index it carries; null when it has none here.
    FEntry* FindEntry(const UPrimitiveComponent* Component);
    void PlaceEntry(FEntry& Entry);

    void CountLineTrace(const FCollisionQueryParams& Params);
    // BuildShapes under Transform with the hulls of the component's entry, when it has one here.
    void BuildShapesCached(const UPrimitiveComponent& Component, const FTransform& Transform, TArray<FConvexShape>& Out);

    UWorld* World = nullptr;
    TMap<FName, int64> LineTraceCounts;
    FPhysicsScene Scene;
    TArray<FEntry> Entries;
    TArray<int32> FreeEntries;
    TArray<int32> DirtyList; // entry indexes
    FDelegateHandle RegisteredHandle, UnregisteredHandle, MovedHandle, GeometryHandle, CollisionChangedHandle;
};
