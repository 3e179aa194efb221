// The ground route planner: clearance rectangles (obstacle + radius + 40) keep routes off the
// floors, solid ones (obstacle + radius - 0.5) bound the short legs that step a start or target out.
#include "Probes/KRVGroundRoute.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// With a radius of 35, an obstacle from 0 to 100 gets a clearance rectangle from -75 to 175 and a
// solid one from -34.5 to 134.5.
constexpr double ClearanceMargin = 40.0;
constexpr double SolidShrink = 0.5;
// Corner nodes lie this far outside the clearance rectangle, so a leg between two neighbouring
// corners does not touch it.
constexpr double CornerPush = 2.0;
// Rectangles are tested slightly shrunken, so a point on an edge or a leg running along one counts
// as outside.
constexpr double InsideMargin = 0.001;
constexpr double ParallelExtent = 1e-8;
constexpr double Unreached = std::numeric_limits<double>::max();

bool IsFinite(const FVector2D& P) { return std::isfinite(P.X) && std::isfinite(P.Y); }

FBox2D Grown(const FBox2D& Box, double By) { return FBox2D(Box.Min - FVector2D(By, By), Box.Max + FVector2D(By, By)); }

bool IsInside(const FVector2D& P, const FBox2D& R)
{
    return R.Min.X + InsideMargin < P.X && P.X < R.Max.X - InsideMargin && R.Min.Y + InsideMargin < P.Y &&
           P.Y < R.Max.Y - InsideMargin;
}

bool IsInsideAny(const FVector2D& P, const TArray<FBox2D>& Rects)
{
    for (const FBox2D& R : Rects)
        if (IsInside(P, R))
            return true;
    return false;
}

double Distance(const FVector2D& A, const FVector2D& B) { return (B - A).Size(); }
} // namespace

bool SegmentCrossesRect(const FVector2D& A, const FVector2D& B, const FBox2D& Rect)
{
    const double Lo[2] = {Rect.Min.X + InsideMargin, Rect.Min.Y + InsideMargin};
    const double Hi[2] = {Rect.Max.X - InsideMargin, Rect.Max.Y - InsideMargin};
    const double From[2] = {A.X, A.Y};
    const double D[2] = {B.X - A.X, B.Y - A.Y};
    double T0 = 0.0;
    double T1 = 1.0;
    for (int Axis = 0; Axis < 2; ++Axis)
    {
        // An axis with almost no extent would mean dividing by nearly zero; there the start
        // coordinate alone decides.
        if (std::fabs(D[Axis]) >= ParallelExtent)
        {
            const double Ta = (Hi[Axis] - From[Axis]) / D[Axis];
            const double Tb = (Lo[Axis] - From[Axis]) / D[Axis];
            T0 = std::max(T0, std::min(Ta, Tb));
            T1 = std::min(T1, std::max(Ta, Tb));
            if (T0 > T1)
                return false;
        }
        else if (From[Axis] < Lo[Axis] || From[Axis] > Hi[Axis])
            return false;
    }
    return T0 <= T1;
}

bool SegmentClearsRects(const FVector2D& A, const FVector2D& B, const TArray<FBox2D>& Rects)
{
    for (const FBox2D& R : Rects)
        if (SegmentCrossesRect(A, B, R))
            return false;
    return true;
}

// Tries every pairing of P's own coordinates and the pushed rectangle edges, and keeps the nearest
// point outside all clearance whose straight leg misses the solid rectangles. With the obstacle
// from 0 to 100 on both axes and radius 35, P at (-50,50) leaves to (-77,50). Exit is untouched
// when false is returned.
bool FindClearExitPoint(const FVector2D& P, const TArray<FBox2D>& Clearance, const TArray<FBox2D>& Solid,
                        FVector2D& Exit)
{
    TArray<double> Xs{P.X};
    TArray<double> Ys{P.Y};
    for (const FBox2D& R : Clearance)
    {
        Xs.push_back(R.Min.X - CornerPush);
        Xs.push_back(R.Max.X + CornerPush);
        Ys.push_back(R.Min.Y - CornerPush);
        Ys.push_back(R.Max.Y + CornerPush);
    }
    double Best = Unreached;
    for (double X : Xs)
        for (double Y : Ys)
        {
            const FVector2D Candidate(X, Y);
            const double Dist = Distance(P, Candidate);
            // Among equally near candidates the first in this order wins.
            if (!(Dist < Best) || IsInsideAny(Candidate, Clearance) || !SegmentClearsRects(P, Candidate, Solid))
                continue;
            Exit = Candidate;
            Best = Dist;
        }
    return Best != Unreached;
}

// Returns the waypoints in walking order, without Start and ending at Target. An empty array means
// no route; if Start equals Target, the result still holds Target.
TArray<FVector2D> PlanGroundRoute(const FVector2D& Start, const FVector2D& Target, const TArray<FBox2D>& Obstacles,
                                  double Radius)
{
    if (!IsFinite(Start) || !IsFinite(Target) || !std::isfinite(Radius))
        return {};
    TArray<FBox2D> Clearance;
    TArray<FBox2D> Solid;
    Clearance.reserve(Obstacles.size());
    Solid.reserve(Obstacles.size());
    for (const FBox2D& Box : Obstacles)
    {
        // One non-finite obstacle voids the whole plan instead of being left out, since a route
        // that ignored it could run through it.
        if (!IsFinite(Box.Min) || !IsFinite(Box.Max))
            return {};
        Clearance.push_back(Grown(Box, Radius + ClearanceMargin));
        // The clamp keeps a radius under 0.5 from making the solid rectangle smaller than the
        // obstacle itself.
        Solid.push_back(Grown(Box, std::max(Radius - SolidShrink, 0.0)));
    }

    // The last leg may enter clearance but not solid ground. Even a start in the same clearance
    // rectangle is led out and back in.
    if (IsInsideAny(Target, Clearance))
    {
        FVector2D TargetExit;
        if (IsInsideAny(Target, Solid) || !FindClearExitPoint(Target, Clearance, Solid, TargetExit))
            return {};
        // The exit point lies in no clearance rectangle: this inner plan never steps out again.
        TArray<FVector2D> Route = PlanGroundRoute(Start, TargetExit, Obstacles, Radius);
        if (Route.empty())
            return {};
        Route.push_back(Target);
        return Route;
    }

    TArray<FVector2D> Route;
    FVector2D From = Start;
    // A start inside a solid rectangle fails here, because every leg out of it crosses that
    // rectangle.
    if (IsInsideAny(Start, Clearance))
    {
        if (!FindClearExitPoint(Start, Clearance, Solid, From))
            return {};
        // Recorded now because the path rebuilt at the end leaves out node 0, which is this point.
        Route.push_back(From);
    }

    // Node 0 must be the departure and node 1 the target: the search and the walk back rely on
    // these indices.
    TArray<FVector2D> Nodes{From, Target};
    for (const FBox2D& R : Clearance)
    {
        const FVector2D Corners[4] = {{R.Min.X - CornerPush, R.Min.Y - CornerPush},
                                      {R.Min.X - CornerPush, R.Max.Y + CornerPush},
                                      {R.Max.X + CornerPush, R.Min.Y - CornerPush},
                                      {R.Max.X + CornerPush, R.Max.Y + CornerPush}};
        // Corners covered by another clearance rectangle cannot be stood on, and repeated ones
        // would only add work.
        for (const FVector2D& Corner : Corners)
            if (!IsInsideAny(Corner, Clearance) && std::find(Nodes.begin(), Nodes.end(), Corner) == Nodes.end())
                Nodes.push_back(Corner);
    }

    const size_t N = Nodes.size();
    TArray<double> Dist(N, Unreached);
    TArray<int32> Prev(N, -1);
    TArray<bool> Done(N, false);
    Dist[0] = 0.0;
    // Dijkstra's search with a plain scan for the nearest open node; which nodes see each other is
    // tested as they are needed.
    for (size_t Round = 0; Round < N; ++Round)
    {
        size_t Picked = N;
        for (size_t I = 0; I < N; ++I)
            if (!Done[I] && (Picked == N || Dist[I] < Dist[Picked]))
                Picked = I;
        // Stops when the target is the nearest open node, as its cost can no longer fall, or when
        // the rest cannot be reached.
        if (Picked == N || Dist[Picked] == Unreached || Picked == 1)
            break;
        Done[Picked] = true;
        for (size_t K = 0; K < N; ++K)
        {
            if (Done[K] || !SegmentClearsRects(Nodes[Picked], Nodes[K], Clearance))
                continue;
            const double Cost = Dist[Picked] + Distance(Nodes[Picked], Nodes[K]);
            // The strict comparison keeps the first predecessor found when two ways cost the same,
            // so equal input gives an equal route.
            if (Cost < Dist[K])
            {
                Dist[K] = Cost;
                Prev[K] = int32(Picked);
            }
        }
    }
    if (Dist[1] == Unreached)
        return {};

    TArray<FVector2D> Path;
    // Follows the predecessors from the target back to node 0, which is not added; the insertion
    // below reverses the order.
    for (int32 Node = 1; Node != 0; Node = Prev[size_t(Node)])
    {
        if (Node < 0)
            return {};
        Path.push_back(Nodes[size_t(Node)]);
    }
    Route.insert(Route.end(), Path.rbegin(), Path.rend());
    return Route;
}
