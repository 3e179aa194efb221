#pragma once
// A scene of collision proxies (one per registered primitive, each a set of convex shapes) with
// exact single-hit queries. Filtering is the caller's: it sees each candidate proxy and says
// whether it takes part. Equal contact times go to the proxy registered first.
#include <bit>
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
    int32 Category = 0;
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

    // Broad-phase categories (0 to 31, one tree each): a query given a category mask meets only
    // proxies of those categories, so the caller's mask may leave out only proxies its filter
    // refuses anyway. The linear reference ignores masks.
    static constexpr int32 CategoryCount = 32;
    static constexpr uint32 AllCategories = ~0u;

    int32 AddProxy(const void* Owner, TArray<FConvexShape> Shapes, bool bInBroadPhase = true, int32 Category = 0);
    void UpdateProxy(int32 Handle, TArray<FConvexShape> Shapes);
    void SetCategory(int32 Handle, int32 Category);
    // A proxy out of the broad phase keeps its handle and registration order but is met by no
    // broad-phase query (its owner takes part in none while it is out); the linear reference
    // still shows it to the filter.
    void SetInBroadPhase(int32 Handle, bool bIn);
    void RemoveProxy(int32 Handle);
    const FPhysicsProxy* GetProxy(int32 Handle) const;
    int32 NumProxies() const { return LiveCount; }

    // Without the broad phase every live proxy is tested (reference answers for benchmarks and tests).
    void SetUseBroadPhase(bool bUse) { bUseBroadPhase = bUse; }

    bool LineTrace(const FVector& Start, const FVector& End, const FFilter& Filter, FSceneHit& Out,
                   uint32 Categories = AllCategories) const;
    // Shape at its start position, moved by Delta; a zero delta is an overlap test at the start.
    bool Sweep(const FConvexShape& Shape, const FVector& Delta, const FFilter& Filter, FSceneHit& Out,
               uint32 Categories = AllCategories) const;
    // Every proxy met along the way, its earliest hit each, by time (ties: registration order).
    void LineTraceAll(const FVector& Start, const FVector& End, const FFilter& Filter, TArray<FSceneHit>& Out,
                      uint32 Categories = AllCategories) const;
    void SweepAll(const FConvexShape& Shape, const FVector& Delta, const FFilter& Filter, TArray<FSceneHit>& Out,
                  uint32 Categories = AllCategories) const;
    bool OverlapAny(const FConvexShape& Shape, const FFilter& Filter, uint32 Categories = AllCategories) const;
    // Every proxy the shape overlaps, in registration order.
    void OverlapAll(const FConvexShape& Shape, const FFilter& Filter, TArray<const FPhysicsProxy*>& Out,
                    uint32 Categories = AllCategories) const;

private:
    template <typename F>
    void Candidates(const FBox& Bounds, uint32 Categories, F&& Visit) const;
    template <typename F>
    bool FirstHit(const FVector& Start, const FVector& Delta, const FVector& Grow, const FFilter& Filter, uint32 Categories,
                  F&& ShapeQuery, FSceneHit& Out) const;
    template <typename F>
    void AllHits(const FBox& Bounds, const FFilter& Filter, uint32 Categories, F&& ShapeQuery, TArray<FSceneHit>& Out) const;
    static bool Better(const FShapeHit& H, const FPhysicsProxy& P, const FSceneHit& Best);
    // Visit(Tree) for the trees of Categories that hold a leaf, until it returns true.
    template <typename F>
    bool ForTrees(uint32 Categories, F&& Visit) const
    {
        for (uint32 M = Categories & Occupied; M; M &= M - 1)
            if (Visit(Trees[std::countr_zero(M)]))
                return true;
        return false;
    }
    void TreeInsert(FPhysicsProxy& P, int32 Handle);
    void TreeRemove(FPhysicsProxy& P);

    TArray<FPhysicsProxy> Proxies;
    TArray<int32> FreeHandles;
    uint64 NextSequence = 1;
    int32 LiveCount = 0;
    bool bUseBroadPhase = true;
    FDynamicAABBTree Trees[CategoryCount];
    int32 TreeLeaves[CategoryCount] = {};
    uint32 Occupied = 0; // categories whose tree holds a leaf
};
