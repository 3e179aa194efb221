#pragma once
// A scene of collision proxies (one per registered primitive, each a set of convex shapes) with
// exact single-hit queries. Filtering is the caller's: it sees each candidate proxy and says
// whether it takes part. Equal contact times go to the proxy registered first.
#include <functional>

#include "DynamicAABBTree.h"
#include "NarrowPhase.h"

struct FPhysicsProxy
{
    const void* Owner = nullptr;
    uint64 Sequence = 0; // registration order
    TArray<FConvexShape> Shapes;
    FBox Bounds;
    int32 TreeProxy = FDynamicAABBTree::NullNode; // none while out of the broad phase
    bool bLive = false;
};

struct FSceneHit
{
    FShapeHit Hit;
    const FPhysicsProxy* Proxy = nullptr;
};

class FPhysicsScene
{
public:
    using FFilter = std::function<bool(const FPhysicsProxy&)>;

    int32 AddProxy(const void* Owner, TArray<FConvexShape> Shapes, bool bInBroadPhase = true);
    void UpdateProxy(int32 Handle, TArray<FConvexShape> Shapes);
    // A proxy out of the broad phase keeps its handle and registration order but is met by no
    // broad-phase query (its owner takes part in none while it is out); the linear reference
    // still shows it to the filter.
    void SetInBroadPhase(int32 Handle, bool bIn);
    void RemoveProxy(int32 Handle);
    const FPhysicsProxy* GetProxy(int32 Handle) const;
    int32 NumProxies() const { return LiveCount; }

    // Without the broad phase every live proxy is tested (reference answers for benchmarks and tests).
    void SetUseBroadPhase(bool bUse) { bUseBroadPhase = bUse; }

    bool LineTrace(const FVector& Start, const FVector& End, const FFilter& Filter, FSceneHit& Out) const;
    // Shape at its start position, moved by Delta; a zero delta is an overlap test at the start.
    bool Sweep(const FConvexShape& Shape, const FVector& Delta, const FFilter& Filter, FSceneHit& Out) const;
    // Every proxy met along the way, its earliest hit each, by time (ties: registration order).
    void LineTraceAll(const FVector& Start, const FVector& End, const FFilter& Filter, TArray<FSceneHit>& Out) const;
    void SweepAll(const FConvexShape& Shape, const FVector& Delta, const FFilter& Filter, TArray<FSceneHit>& Out) const;
    bool OverlapAny(const FConvexShape& Shape, const FFilter& Filter) const;
    // Every proxy the shape overlaps, in registration order.
    void OverlapAll(const FConvexShape& Shape, const FFilter& Filter, TArray<const FPhysicsProxy*>& Out) const;

private:
    template <typename F>
    void Candidates(const FBox& Bounds, F&& Visit) const;
    template <typename F>
    bool FirstHit(const FVector& Start, const FVector& Delta, const FVector& Grow, const FFilter& Filter, F&& ShapeQuery,
                  FSceneHit& Out) const;
    template <typename F>
    void AllHits(const FBox& Bounds, const FFilter& Filter, F&& ShapeQuery, TArray<FSceneHit>& Out) const;
    static bool Better(const FShapeHit& H, const FPhysicsProxy& P, const FSceneHit& Best);

    TArray<FPhysicsProxy> Proxies;
    TArray<int32> FreeHandles;
    uint64 NextSequence = 1;
    int32 LiveCount = 0;
    bool bUseBroadPhase = true;
    FDynamicAABBTree Tree;
};
