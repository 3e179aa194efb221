/*
 * Keeps axis-aligned boxes in a binary tree where proxies are leaves and an interior node's box is
 * the union of its two children. Nodes live in one array and link by index, so a proxy id is its
 * leaf's index and stays valid while rotations relink the tree. Creating or moving a proxy goes
 * through InsertLeaf, and destroying or moving one through RemoveLeaf; both then walk up to the
 * root, rebalancing and refreshing boxes and heights. Discarded nodes are chained into a free list
 * for reuse.
 */
#include "DynamicAABBTree.h"

namespace
{
FBox Union(const FBox& A, const FBox& B)
{
    FBox R = A;
    R += B;
    return R;
}
double Area(const FBox& B)
{
    const FVector S = B.GetSize();
    return 2.0 * (S.X * S.Y + S.Y * S.Z + S.Z * S.X);
}
// Inclusive on all sides, so a box contains an equal one.
bool Contains(const FBox& Outer, const FBox& Inner)
{
    return Outer.Min.X <= Inner.Min.X && Outer.Min.Y <= Inner.Min.Y && Outer.Min.Z <= Inner.Min.Z &&
           Outer.Max.X >= Inner.Max.X && Outer.Max.Y >= Inner.Max.Y && Outer.Max.Z >= Inner.Max.Z;
}
} // namespace

int32 FDynamicAABBTree::AllocateNode()
{
    if (FreeList != NullNode)
    {
        const int32 Id = FreeList;
        // A free node's Parent holds the next free index, so it must be read before the reset
        // wipes it.
        FreeList = Nodes[Id].Parent;
        Nodes[Id] = FNode();
        return Id;
    }
    Nodes.push_back(FNode());
    return static_cast<int32>(Nodes.size()) - 1;
}

void FDynamicAABBTree::FreeNode(int32 Id)
{
    Nodes[Id] = FNode();
    Nodes[Id].Height = -1;
    Nodes[Id].Parent = FreeList;
    FreeList = Id;
}

int32 FDynamicAABBTree::CreateProxy(const FBox& Bounds, int32 UserData)
{
    const int32 Id = AllocateNode();
    Nodes[Id].Box = Bounds.ExpandBy(FatMargin);
    Nodes[Id].UserData = UserData;
    InsertLeaf(Id);
    return Id;
}

void FDynamicAABBTree::DestroyProxy(int32 ProxyId)
{
    RemoveLeaf(ProxyId);
    FreeNode(ProxyId);
}

// Returns false when the stored box still serves and the tree is untouched. The second test
// catches boxes grown too loose: with margin m, bounds that shrink by 3m per side leave 4m of
// slack and stay, while any further shrinking reinserts the leaf.
bool FDynamicAABBTree::MoveProxy(int32 ProxyId, const FBox& Bounds)
{
    if (Contains(Nodes[ProxyId].Box, Bounds) && Contains(Bounds.ExpandBy(4.0 * FatMargin), Nodes[ProxyId].Box))
        return false;
    RemoveLeaf(ProxyId);
    Nodes[ProxyId].Box = Bounds.ExpandBy(FatMargin);
    InsertLeaf(ProxyId);
    return true;
}

void FDynamicAABBTree::InsertLeaf(int32 Leaf)
{
    if (Root == NullNode)
    {
        Root = Leaf;
        Nodes[Root].Parent = NullNode;
        return;
    }
    // Descend toward the sibling that grows the total surface least.
    const FBox LeafBox = Nodes[Leaf].Box;
    // The box was copied because AllocateNode below may grow the array and move its nodes.
    int32 Index = Root;
    while (!Nodes[Index].IsLeaf())
    {
        const int32 C1 = Nodes[Index].Child1, C2 = Nodes[Index].Child2;
        const double AreaHere = Area(Nodes[Index].Box);
        const double Combined = Area(Union(Nodes[Index].Box, LeafBox));
        const double Cost = 2.0 * Combined;
        // Going deeper enlarges this node's box anyway, so both children carry that growth. With
        // area 10 here and 12 combined, stopping costs 24 and the surcharge is 4; a leaf child
        // whose union has area 8 costs 12, so the descent continues.
        const double Inherit = 2.0 * (Combined - AreaHere);
        auto ChildCost = [&](int32 C) {
            const double U = Area(Union(LeafBox, Nodes[C].Box));
            return Nodes[C].IsLeaf() ? U + Inherit : (U - Area(Nodes[C].Box)) + Inherit;
        };
        const double Cost1 = ChildCost(C1), Cost2 = ChildCost(C2);
        if (Cost < Cost1 && Cost < Cost2)
            break;
        Index = Cost1 <= Cost2 ? C1 : C2;
    }
    const int32 Sibling = Index;
    const int32 OldParent = Nodes[Sibling].Parent;
    const int32 NewParent = AllocateNode();
    Nodes[NewParent].Parent = OldParent;
    Nodes[NewParent].Box = Union(LeafBox, Nodes[Sibling].Box);
    Nodes[NewParent].Height = Nodes[Sibling].Height + 1;
    Nodes[NewParent].Child1 = Sibling;
    Nodes[NewParent].Child2 = Leaf;
    Nodes[Sibling].Parent = NewParent;
    Nodes[Leaf].Parent = NewParent;
    if (OldParent != NullNode)
    {
        if (Nodes[OldParent].Child1 == Sibling)
            Nodes[OldParent].Child1 = NewParent;
        else
            Nodes[OldParent].Child2 = NewParent;
    }
    else
        Root = NewParent;
    // Works bottom-up so that Balance compares child heights already refreshed. It may lift
    // another node into this place, hence the reassigned index.
    for (int32 I = Nodes[Leaf].Parent; I != NullNode; I = Nodes[I].Parent)
    {
        I = Balance(I);
        const int32 C1 = Nodes[I].Child1, C2 = Nodes[I].Child2;
        Nodes[I].Height = 1 + FMath::Max(Nodes[C1].Height, Nodes[C2].Height);
        Nodes[I].Box = Union(Nodes[C1].Box, Nodes[C2].Box);
    }
}

void FDynamicAABBTree::RemoveLeaf(int32 Leaf)
{
    // A leaf at the root is the whole tree, so there is no parent to free.
    if (Leaf == Root)
    {
        Root = NullNode;
        return;
    }
    const int32 Parent = Nodes[Leaf].Parent;
    const int32 Grand = Nodes[Parent].Parent;
    const int32 Sibling = Nodes[Parent].Child1 == Leaf ? Nodes[Parent].Child2 : Nodes[Parent].Child1;
    if (Grand != NullNode)
    {
        if (Nodes[Grand].Child1 == Parent)
            Nodes[Grand].Child1 = Sibling;
        else
            Nodes[Grand].Child2 = Sibling;
        Nodes[Sibling].Parent = Grand;
        FreeNode(Parent);
        // Starts at the grandparent because the parent's links were just reset by FreeNode.
        for (int32 I = Grand; I != NullNode; I = Nodes[I].Parent)
        {
            I = Balance(I);
            const int32 C1 = Nodes[I].Child1, C2 = Nodes[I].Child2;
            Nodes[I].Box = Union(Nodes[C1].Box, Nodes[C2].Box);
            Nodes[I].Height = 1 + FMath::Max(Nodes[C1].Height, Nodes[C2].Height);
        }
    }
    else
    {
        Root = Sibling;
        Nodes[Sibling].Parent = NullNode;
        FreeNode(Parent);
    }
    Nodes[Leaf].Parent = NullNode;
}

// One rotation when the children's heights differ by more than one; returns the subtree's new root.
int32 FDynamicAABBTree::Balance(int32 IA)
{
    FNode& A = Nodes[IA];
    if (A.IsLeaf() || A.Height < 2)
        return IA;
    const int32 IB = A.Child1, IC = A.Child2;
    const int32 Diff = Nodes[IC].Height - Nodes[IB].Height;
    auto Rotate = [&](int32 IUp, int32 IOther, bool bUpIsChild2) {
        // IUp rises above IA; its taller child stays with it, the shorter goes under IA.
        const int32 IF = Nodes[IUp].Child1, IG = Nodes[IUp].Child2;
        // Both children of IUp were read first, since this overwrites one. They exist because a
        // height difference above one makes IUp interior.
        Nodes[IUp].Child1 = IA;
        Nodes[IUp].Parent = Nodes[IA].Parent;
        Nodes[IA].Parent = IUp;
        if (Nodes[IUp].Parent != NullNode)
        {
            if (Nodes[Nodes[IUp].Parent].Child1 == IA)
                Nodes[Nodes[IUp].Parent].Child1 = IUp;
            else
                Nodes[Nodes[IUp].Parent].Child2 = IUp;
        }
        else
            Root = IUp;
        const bool bFTaller = Nodes[IF].Height > Nodes[IG].Height;
        const int32 IKeep = bFTaller ? IF : IG, IMove = bFTaller ? IG : IF;
        Nodes[IUp].Child2 = IKeep;
        if (bUpIsChild2)
            Nodes[IA].Child2 = IMove;
        else
            Nodes[IA].Child1 = IMove;
        Nodes[IMove].Parent = IA;
        // IA now sits below IUp, so its box and height must be settled first. For example, with
        // IOther at height 0 and IUp's children at 1 and 0, IA becomes 1 and IUp 2, where the
        // subtree stood at 3.
        Nodes[IA].Box = Union(Nodes[IOther].Box, Nodes[IMove].Box);
        Nodes[IUp].Box = Union(Nodes[IA].Box, Nodes[IKeep].Box);
        Nodes[IA].Height = 1 + FMath::Max(Nodes[IOther].Height, Nodes[IMove].Height);
        Nodes[IUp].Height = 1 + FMath::Max(Nodes[IA].Height, Nodes[IKeep].Height);
        return IUp;
    };
    if (Diff > 1)
        return Rotate(IC, IB, true);
    if (Diff < -1)
        return Rotate(IB, IC, false);
    return IA;
}
