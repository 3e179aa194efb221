/*
 * Stores convex shapes as proxies in reusable slots named by handles, and answers ray, sweep and
 * overlap queries over them. A proxy can have a leaf in the bounds tree of its category; queries
 * take candidates from those trees, or from a scan of the live proxies when the broad phase is
 * off, then apply the caller's filter and the exact shape test. Hits are ordered by time and then
 * by the proxies' sequence numbers, so results do not depend on how the trees are laid out.
 */
#include "PhysicsScene.h"

namespace
{
FBox ShapesBounds(const TArray<FConvexShape>& Shapes)
{
    FBox B;
    for (const FConvexShape& S : Shapes)
        B += S.GetBounds();
    // A proxy without shapes gets a zero-size box at the origin instead of an invalid one.
    return B.IsValid ? B : FBox(FVector::ZeroVector, FVector::ZeroVector);
}
} // namespace

int32 FPhysicsScene::AddProxy(const void* Owner, TArray<FConvexShape> Shapes, bool bInBroadPhase, int32 Category)
{
    int32 Handle;
    if (!FreeHandles.empty())
    {
        Handle = FreeHandles.back();
        FreeHandles.pop_back();
    }
    else
    {
        Handle = static_cast<int32>(Proxies.size());
        Proxies.emplace_back();
    }
    FPhysicsProxy& P = Proxies[Handle];
    P = FPhysicsProxy();
    P.Owner = Owner;
    // The number grows with each add, even when a slot is reused, so ties follow the order of
    // adding and not the handle.
    P.Sequence = NextSequence++;
    P.Shapes = std::move(Shapes);
    P.Bounds = ShapesBounds(P.Shapes);
    P.Category = Category >= 0 && Category < CategoryCount ? Category : CategoryCount - 1;
    // TreeInsert reads the bounds and the category, so both must be set by now.
    if (bInBroadPhase)
        TreeInsert(P, Handle);
    P.bLive = true;
    ++LiveCount;
    return Handle;
}

void FPhysicsScene::UpdateProxy(int32 Handle, TArray<FConvexShape> Shapes)
{
    FPhysicsProxy* P = const_cast<FPhysicsProxy*>(GetProxy(Handle));
    if (!P)
        return;
    P->Shapes = std::move(Shapes);
    P->Bounds = ShapesBounds(P->Shapes);
    // A proxy outside the trees only stores its new bounds; TreeInsert picks them up when it
    // enters.
    if (P->TreeProxy != FDynamicAABBTree::NullNode)
        Trees[P->Category].MoveProxy(P->TreeProxy, P->Bounds);
}

void FPhysicsScene::SetCategory(int32 Handle, int32 Category)
{
    FPhysicsProxy* P = const_cast<FPhysicsProxy*>(GetProxy(Handle));
    Category = Category >= 0 && Category < CategoryCount ? Category : CategoryCount - 1;
    if (!P || P->Category == Category)
        return;
    const bool bIn = P->TreeProxy != FDynamicAABBTree::NullNode;
    // The leaf must leave while Category still names the tree that holds it. A proxy that was out
    // of the trees stays out, as bIn is then false for both calls.
    SetInBroadPhase(Handle, false);
    P->Category = Category;
    SetInBroadPhase(Handle, bIn);
}

void FPhysicsScene::SetInBroadPhase(int32 Handle, bool bIn)
{
    FPhysicsProxy* P = const_cast<FPhysicsProxy*>(GetProxy(Handle));
    if (!P || bIn == (P->TreeProxy != FDynamicAABBTree::NullNode))
        return;
    if (bIn)
        TreeInsert(*P, Handle);
    else
        TreeRemove(*P);
}

void FPhysicsScene::TreeInsert(FPhysicsProxy& P, int32 Handle)
{
    P.TreeProxy = Trees[P.Category].CreateProxy(P.Bounds, Handle);
    ++TreeLeaves[P.Category];
    // A category's bit is set while its tree has at least one leaf: category 3 sets the value 8,
    // and TreeRemove clears it with the last leaf.
    Occupied |= 1u << P.Category;
}

void FPhysicsScene::TreeRemove(FPhysicsProxy& P)
{
    Trees[P.Category].DestroyProxy(P.TreeProxy);
    P.TreeProxy = FDynamicAABBTree::NullNode;
    if (--TreeLeaves[P.Category] == 0)
        Occupied &= ~(1u << P.Category);
}

void FPhysicsScene::RemoveProxy(int32 Handle)
{
    FPhysicsProxy* P = const_cast<FPhysicsProxy*>(GetProxy(Handle));
    if (!P)
        return;
    // The leaf goes first, because the reset below wipes the tree handle and category needed to
    // find it. The slot may then serve another owner, so callers must drop the old handle.
    if (P->TreeProxy != FDynamicAABBTree::NullNode)
        TreeRemove(*P);
    *P = FPhysicsProxy();
    FreeHandles.push_back(Handle);
    --LiveCount;
}

const FPhysicsProxy* FPhysicsScene::GetProxy(int32 Handle) const
{
    if (Handle < 0 || Handle >= static_cast<int32>(Proxies.size()) || !Proxies[Handle].bLive)
        return nullptr;
    return &Proxies[Handle];
}

// The scan without a broad phase ignores both Bounds and Categories and also meets proxies kept
// out of the trees, so the filter in Visit has to reject those by itself.
template <typename F>
void FPhysicsScene::Candidates(const FBox& Bounds, uint32 Categories, F&& Visit) const
{
    if (bUseBroadPhase)
    {
        ForTrees(Categories, [&](const FDynamicAABBTree& Tree) {
            Tree.Query(Bounds, [&](int32 Handle) { Visit(Proxies[Handle]); });
            return false;
        });
    }
    else
        for (const FPhysicsProxy& P : Proxies)
            if (P.bLive)
                Visit(P);
}

bool FPhysicsScene::Better(const FShapeHit& H, const FPhysicsProxy& P, const FSceneHit& Best)
{
    if (!Best.Proxy)
        return true;
    // At equal times the proxy added first wins: sequence 4 beats sequence 9 at time 0.5. Within
    // one proxy neither test holds on a tie, so the earlier shape stays.
    if (H.Time != Best.Hit.Time)
        return H.Time < Best.Hit.Time;
    return P.Sequence < Best.Proxy->Sequence;
}

template <typename F>
bool FPhysicsScene::FirstHit(const FVector& Start, const FVector& Delta, const FVector& Grow, const FFilter& Filter,
                             uint32 Categories, F&& ShapeQuery, FSceneHit& Out) const
{
    Out = FSceneHit();
    auto TestProxy = [&](const FPhysicsProxy& P) {
        if (!Filter(P))
            return;
        for (const FConvexShape& S : P.Shapes)
        {
            FShapeHit H;
            if (ShapeQuery(S, H) && Better(H, P, Out))
                Out = {H, &P};
        }
    };
    if (bUseBroadPhase)
    {
        // Every tree has to be walked, since another category may hold an earlier hit. Out is
        // shared by them, so the best time found in one tree also limits the walk through the
        // next.
        ForTrees(Categories, [&](const FDynamicAABBTree& Tree) {
            Tree.RayCast(Start, Delta, Grow, [&](int32 Handle) {
                TestProxy(Proxies[Handle]);
                // Keep walking up to (and including) the best time, so equal times still meet the tie rule.
                return Out.Proxy ? Out.Hit.Time : 1.0;
            });
            return false;
        });
    }
    else
        Candidates(FBox(), Categories, TestProxy);
    return Out.Proxy != nullptr;
}

bool FPhysicsScene::LineTrace(const FVector& Start, const FVector& End, const FFilter& Filter, FSceneHit& Out,
                             uint32 Categories) const
{
    const FVector Delta = End - Start;
    return FirstHit(Start, Delta, FVector::ZeroVector, Filter, Categories,
                    [&](const FConvexShape& S, FShapeHit& H) { return PhysicsNarrow::Raycast(Start, Delta, S, H); }, Out);
}

bool FPhysicsScene::Sweep(const FConvexShape& Shape, const FVector& Delta, const FFilter& Filter, FSceneHit& Out,
                         uint32 Categories) const
{
    const FBox StartBounds = Shape.GetBounds();
    // The broad phase casts the centre of the start box as a ray against bounds grown by its half
    // size. With a half size of 10, a face at 100 is met when the centre reaches 90.
    return FirstHit(StartBounds.GetCenter(), Delta, StartBounds.GetExtent(), Filter, Categories,
                    [&](const FConvexShape& S, FShapeHit& H) { return PhysicsNarrow::Sweep(Shape, Delta, S, H); }, Out);
}

template <typename F>
void FPhysicsScene::AllHits(const FBox& Bounds, const FFilter& Filter, uint32 Categories, F&& ShapeQuery,
                            TArray<FSceneHit>& Out) const
{
    Out.clear();
    Candidates(Bounds, Categories, [&](const FPhysicsProxy& P) {
        if (!Filter(P))
            return;
        // A proxy yields one hit at most, from its earliest shape; the sort afterwards puts the
        // proxies in path order.
        FSceneHit Best;
        for (const FConvexShape& S : P.Shapes)
        {
            FShapeHit H;
            if (ShapeQuery(S, H) && (!Best.Proxy || H.Time < Best.Hit.Time))
                Best = {H, &P};
        }
        if (Best.Proxy)
            Out.push_back(Best);
    });
    std::sort(Out.begin(), Out.end(), [](const FSceneHit& A, const FSceneHit& B) {
        return A.Hit.Time != B.Hit.Time ? A.Hit.Time < B.Hit.Time : A.Proxy->Sequence < B.Proxy->Sequence;
    });
}

void FPhysicsScene::LineTraceAll(const FVector& Start, const FVector& End, const FFilter& Filter, TArray<FSceneHit>& Out,
                                 uint32 Categories) const
{
    const FVector Delta = End - Start;
    FBox Bounds(Start, Start);
    Bounds += End;
    AllHits(Bounds, Filter, Categories,
            [&](const FConvexShape& S, FShapeHit& H) { return PhysicsNarrow::Raycast(Start, Delta, S, H); }, Out);
}

void FPhysicsScene::SweepAll(const FConvexShape& Shape, const FVector& Delta, const FFilter& Filter, TArray<FSceneHit>& Out,
                             uint32 Categories) const
{
    FBox Bounds = Shape.GetBounds();
    // The box around both end positions contains the whole straight path; candidates beside the
    // path are left to the exact test.
    Bounds += Shape.Translated(Delta).GetBounds();
    AllHits(Bounds, Filter, Categories,
            [&](const FConvexShape& S, FShapeHit& H) { return PhysicsNarrow::Sweep(Shape, Delta, S, H); }, Out);
}

bool FPhysicsScene::OverlapAny(const FConvexShape& Shape, const FFilter& Filter, uint32 Categories) const
{
    // Whether anything overlaps does not depend on the order of the visit: stop at the first.
    auto Overlapped = [&](const FPhysicsProxy& P) {
        if (!Filter(P))
            return false;
        for (const FConvexShape& S : P.Shapes)
            if (PhysicsNarrow::Overlaps(Shape, S))
                return true;
        return false;
    };
    if (bUseBroadPhase)
    {
        const FBox Bounds = Shape.GetBounds();
        return ForTrees(Categories, [&](const FDynamicAABBTree& Tree) {
            return Tree.QueryAny(Bounds, [&](int32 Handle) { return Overlapped(Proxies[Handle]); });
        });
    }
    for (const FPhysicsProxy& P : Proxies)
        if (P.bLive && Overlapped(P))
            return true;
    return false;
}

void FPhysicsScene::OverlapAll(const FConvexShape& Shape, const FFilter& Filter, TArray<const FPhysicsProxy*>& Out,
                               uint32 Categories) const
{
    // The pointers handed out refer to slots in Proxies, so use them before the scene changes.
    Out.clear();
    auto TestProxy = [&](const FPhysicsProxy& P) {
        if (!Filter(P))
            return;
        for (const FConvexShape& S : P.Shapes)
            if (PhysicsNarrow::Overlaps(Shape, S))
            {
                Out.push_back(&P);
                // Leaving at the first overlapping shape keeps a proxy with several shapes from
                // being listed twice.
                return;
            }
    };
    Candidates(Shape.GetBounds(), Categories, TestProxy);
    std::sort(Out.begin(), Out.end(),
              [](const FPhysicsProxy* A, const FPhysicsProxy* B) { return A->Sequence < B->Sequence; });
}
