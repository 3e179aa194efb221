#pragma once
// Broad phase: a balanced dynamic tree of fattened boxes, updated on insert, move and remove.
#include "Containers.h"
#include "MathTypes.h"

class FDynamicAABBTree
{
public:
    static constexpr int32 NullNode = -1;
    // Leaves are fattened by this (cm) so small moves do not restructure the tree.
    static constexpr double FatMargin = 4.0;

    int32 CreateProxy(const FBox& Bounds, int32 UserData);
    void DestroyProxy(int32 ProxyId);
    // False when the fat box still holds the new bounds.
    bool MoveProxy(int32 ProxyId, const FBox& Bounds);
    int32 GetUserData(int32 ProxyId) const { return Nodes[ProxyId].UserData; }
    int32 GetHeight() const { return Root == NullNode ? 0 : Nodes[Root].Height; }

    // Calls Visit(UserData) for every leaf whose fat box meets Bounds.
    template <typename F>
    void Query(const FBox& Bounds, F&& Visit) const
    {
        thread_local TArray<int32> Stack;
        Stack.clear();
        if (Root != NullNode)
            Stack.push_back(Root);
        while (!Stack.empty())
        {
            const int32 Id = Stack.back();
            Stack.pop_back();
            const FNode& N = Nodes[Id];
            if (!N.Box.Intersect(Bounds))
                continue;
            if (N.IsLeaf())
                Visit(N.UserData);
            else
            {
                Stack.push_back(N.Child1);
                Stack.push_back(N.Child2);
            }
        }
    }

    // Walks leaves whose fat box meets the segment Start + t*Delta, t in [0, MaxT]; Visit(UserData)
    // returns the new MaxT (the best hit so far clips the rest of the walk).
    template <typename F>
    void RayCast(const FVector& Start, const FVector& Delta, const FVector& Grow, F&& Visit) const
    {
        thread_local TArray<int32> Stack;
        Stack.clear();
        double MaxT = 1.0;
        if (Root != NullNode)
            Stack.push_back(Root);
        while (!Stack.empty())
        {
            const int32 Id = Stack.back();
            Stack.pop_back();
            const FNode& N = Nodes[Id];
            if (!SegmentMeetsBox(FBox(N.Box.Min - Grow, N.Box.Max + Grow), Start, Delta, MaxT))
                continue;
            if (N.IsLeaf())
                MaxT = FMath::Min(MaxT, Visit(N.UserData));
            else
            {
                Stack.push_back(N.Child1);
                Stack.push_back(N.Child2);
            }
        }
    }

    static bool SegmentMeetsBox(const FBox& Box, const FVector& Start, const FVector& Delta, double MaxT);

private:
    struct FNode
    {
        FBox Box;
        int32 Parent = NullNode;
        int32 Child1 = NullNode;
        int32 Child2 = NullNode;
        int32 Height = 0; // leaf 0, free -1
        int32 UserData = -1;
        bool IsLeaf() const { return Child1 == NullNode; }
    };

    int32 AllocateNode();
    void FreeNode(int32 Id);
    void InsertLeaf(int32 Leaf);
    void RemoveLeaf(int32 Leaf);
    int32 Balance(int32 A);

    TArray<FNode> Nodes;
    int32 Root = NullNode;
    int32 FreeList = NullNode;
};
