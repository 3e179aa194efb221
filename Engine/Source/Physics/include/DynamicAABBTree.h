#pragma once
// Broad phase: a balanced dynamic tree of fattened boxes, updated on insert, move and remove.
#include <utility>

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

    // Calls Visit(UserData) for the leaves whose fat box meets Bounds, stopping at the first for
    // which it is true; true then.
    template <typename F>
    bool QueryAny(const FBox& Bounds, F&& Visit) const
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
            if (!N.IsLeaf())
            {
                Stack.push_back(N.Child1);
                Stack.push_back(N.Child2);
            }
            else if (Visit(N.UserData))
                return true;
        }
        return false;
    }

    // Calls Visit(UserData) for every leaf whose fat box meets Bounds.
    template <typename F>
    void Query(const FBox& Bounds, F&& Visit) const
    {
        QueryAny(Bounds, [&](int32 UserData) {
            Visit(UserData);
            return false;
        });
    }

    // A segment Start + t*Delta with its reciprocal direction worked out once, so the walk's box
    // tests multiply instead of divide. Leaves are fat, so a rounding step at a box face never loses
    // a shape the segment meets.
    struct FSegment
    {
        double S[3], D[3], Inv[3];
        FSegment(const FVector& Start, const FVector& Delta)
            : S{Start.X, Start.Y, Start.Z}, D{Delta.X, Delta.Y, Delta.Z},
              Inv{Delta.X != 0 ? 1.0 / Delta.X : 0.0, Delta.Y != 0 ? 1.0 / Delta.Y : 0.0, Delta.Z != 0 ? 1.0 / Delta.Z : 0.0}
        {
        }
        // Whether it meets Box grown by Grow for some t in [0, MaxT].
        bool Meets(const FBox& Box, const FVector& Grow, double MaxT) const
        {
            const double Mn[3] = {Box.Min.X - Grow.X, Box.Min.Y - Grow.Y, Box.Min.Z - Grow.Z};
            const double Mx[3] = {Box.Max.X + Grow.X, Box.Max.Y + Grow.Y, Box.Max.Z + Grow.Z};
            double Lo = 0, Hi = MaxT;
            for (int32 I = 0; I < 3; ++I)
            {
                if (D[I] == 0)
                {
                    if (S[I] < Mn[I] || S[I] > Mx[I])
                        return false;
                    continue;
                }
                double T0 = (Mn[I] - S[I]) * Inv[I], T1 = (Mx[I] - S[I]) * Inv[I];
                if (T0 > T1)
                    std::swap(T0, T1);
                Lo = Lo > T0 ? Lo : T0;
                Hi = Hi < T1 ? Hi : T1;
                if (Lo > Hi)
                    return false;
            }
            return true;
        }
    };

    // Walks leaves whose fat box meets the segment Start + t*Delta, t in [0, MaxT]; Visit(UserData)
    // returns the new MaxT (the best hit so far clips the rest of the walk).
    template <typename F>
    void RayCast(const FVector& Start, const FVector& Delta, const FVector& Grow, F&& Visit) const
    {
        thread_local TArray<int32> Stack;
        Stack.clear();
        const FSegment Segment(Start, Delta);
        double MaxT = 1.0;
        if (Root != NullNode)
            Stack.push_back(Root);
        while (!Stack.empty())
        {
            const int32 Id = Stack.back();
            Stack.pop_back();
            const FNode& N = Nodes[Id];
            if (!Segment.Meets(N.Box, Grow, MaxT))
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

    static bool SegmentMeetsBox(const FBox& Box, const FVector& Start, const FVector& Delta, double MaxT)
    {
        return FSegment(Start, Delta).Meets(Box, FVector::ZeroVector, MaxT);
    }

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
