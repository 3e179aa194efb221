// The ground route planner: its edge cases as one table, the check's routes, and seeded random
// layouts against a brute-force search of the same graph.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Probes/KRVGroundRoute.h"
#include "RandomStream.h"

namespace
{
// Checks planned routes in three ways: exact waypoints for hand-made cases, known routes around
// two floors, and random layouts compared with an independent search. Each obstacle is used at two
// sizes. Grown by the radius plus 40 it is the clearance that waypoints keep out of; grown by the
// radius less 0.5 it is the solid that no leg may cross. A start or target between the two is
// reached through an exit point just outside the clearance. These two floors share the side at X
// -2200, so no route leads between them.
const FBox2D FloorA(FVector2D(-2200, 2200), FVector2D(-1800, 2600));
const FBox2D FloorB(FVector2D(-2600, 2200), FVector2D(-2200, 2600));

FBox2D Grown(const FBox2D& Box, double By) { return FBox2D(Box.Min - FVector2D(By, By), Box.Max + FVector2D(By, By)); }

// The rectangle is shrunk by 0.001 on each side, so points on the border count as outside. For a
// side at -74 the inside begins beyond -73.999, which leaves -73.9995 outside. A NaN coordinate
// fails the comparisons and also counts as outside, so this helper cannot be used to detect bad
// input.
bool Inside(const FVector2D& P, const FBox2D& R)
{
    return R.Min.X + 0.001 < P.X && P.X < R.Max.X - 0.001 && R.Min.Y + 0.001 < P.Y && P.Y < R.Max.Y - 0.001;
}
bool InsideAny(const FVector2D& P, const TArray<FBox2D>& Rs)
{
    return std::any_of(Rs.begin(), Rs.end(), [&](const FBox2D& R) { return Inside(P, R); });
}

// Every leg of the walked polyline (Start, then the waypoints) clears every rectangle.
bool WalkClears(const FVector2D& Start, const TArray<FVector2D>& Route, const TArray<FBox2D>& Rects)
{
    // Route does not contain the start, so the first leg is measured from here. An empty route
    // returns true without testing anything; callers have to handle that result themselves.
    FVector2D From = Start;
    for (const FVector2D& To : Route)
    {
        if (!SegmentClearsRects(From, To, Rects))
            return false;
        From = To;
    }
    return true;
}

FString Text(const TArray<FVector2D>& Route)
{
    FString Out;
    for (const FVector2D& P : Route)
        Out += Printf("(%.4f, %.4f) ", P.X, P.Y);
    return Out;
}

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
} // namespace

TEST(GroundRoute, Cases)
{
    const FBox2D Box(FVector2D(0, 0), FVector2D(400, 400));
    // Clearance of Box with radius 34: -74..474; solid: -33.5..433.5.
    struct FCase
    {
        const char* Name;
        FVector2D Start, Target;
        TArray<FBox2D> Obstacles;
        double Radius;
        TArray<FVector2D> Expected; // compared exactly when bExact
        bool bExact;
    };
    // Waypoints beside an obstacle lie 2 cm beyond its clearance: with radius 34 the side is at
    // -74 and the exit point at -76, with radius 0.5 they are at -40.5 and -42.5. In the case with
    // the doubled obstacle both ways round are equally long, 276 cm to either side of X 200, so
    // the expected left-hand route also fixes how the planner settles that tie.
    const TArray<FCase> Cases = {
        {"no obstacles: the target alone", {5, 5}, {900, -300}, {}, 34, {{900, -300}}, true},
        {"start equals target away from every rectangle", {-500, -500}, {-500, -500}, {Box}, 34, {{-500, -500}}, true},
        {"target inside a solid rectangle is refused", {-5000, -5000}, {200, 200}, {Box}, 34, {}, true},
        {"target in the clearance band: exit point, then the target", {-500, 200}, {-50, 200}, {Box}, 34,
         {{-76, 200}, {-50, 200}}, true},
        {"start in the clearance band: its exit point first", {-50, 200}, {-500, 200}, {Box}, 34,
         {{-76, 200}, {-500, 200}}, true},
        {"start on the clearance border counts as outside", {-74, 200}, {-500, 200}, {Box}, 34, {{-500, 200}}, true},
        {"start within 0.001 inside the border counts as outside", {-73.9995, 200}, {-500, 200}, {Box}, 34,
         {{-500, 200}}, true},
        {"a leg along a clearance side does not cross it", {-74, -200}, {-74, 700}, {Box}, 34, {{-74, 700}}, true},
        {"an obstacle listed twice routes as once", {200, -300}, {200, 800}, {Box, Box}, 34,
         {{-76, -76}, {-76, 476}, {200, 800}}, true},
        {"radius 0.5: the solid is the obstacle, 0.1 outside it is reachable", {-500, 200}, {-0.1, 200}, {Box}, 0.5,
         {{-42.5, 200}, {-0.1, 200}}, true},
        {"radius 0.5: 0.1 inside the obstacle is refused", {-500, 200}, {0.1, 200}, {Box}, 0.5, {}, true},
        {"radius 0: the solid is the obstacle", {-500, 200}, {0.1, 200}, {Box}, 0, {}, true},
        {"only paths through clearance bands: no route", {-2000, 200}, {200, 1000},
         {FBox2D({-200, 600}, {600, 800}), FBox2D({-200, 1200}, {600, 1400}), FBox2D({-400, 600}, {-200, 1400}),
          FBox2D({600, 600}, {800, 1400})},
         34, {}, true},
        {"non-finite start", {Nan, 0}, {100, 100}, {}, 34, {}, true},
        {"non-finite target", {0, 0}, {100, Inf}, {}, 34, {}, true},
        {"non-finite radius", {0, 0}, {100, 100}, {Box}, Nan, {}, true},
        {"non-finite obstacle", {-500, 0}, {-600, 0}, {FBox2D({0, 0}, {Inf, 10})}, 34, {}, true},
    };
    for (const FCase& Case : Cases)
    {
        const TArray<FVector2D> Route = PlanGroundRoute(Case.Start, Case.Target, Case.Obstacles, Case.Radius);
        EXPECT_EQ(Route, Case.Expected) << Case.Name << ": " << Text(Route);
        TArray<FBox2D> Solid;
        // A radius below 0.5 would make the growth negative and shrink the obstacle; the lower
        // bound of 0 keeps the solid at least as large as the obstacle itself.
        for (const FBox2D& O : Case.Obstacles)
            Solid.push_back(Grown(O, std::max(Case.Radius - 0.5, 0.0)));
        if (!Route.empty())
        {
            // Tested against the solids and not the clearance, because the first and last legs may
            // cross the band between them. The leg from -76 to -50 enters the clearance at -74 but
            // stays short of the solid at -33.5.
            EXPECT_TRUE(WalkClears(Case.Start, Route, Solid)) << Case.Name;
        }
    }

    // The slab test itself: a touch along a side or at a corner is outside, a single point inside
    // counts, a parallel segment outside the slab misses.
    const FBox2D R(FVector2D(0, 0), FVector2D(10, 10));
    EXPECT_FALSE(SegmentCrossesRect({0, -5}, {0, 15}, R));
    EXPECT_TRUE(SegmentCrossesRect({-5, 15}, {15, -5}, R));
    // This segment follows X + Y = 0 and meets the square only at its corner 0, 0. The one above
    // follows X + Y = 10 and runs through the square along its diagonal.
    EXPECT_FALSE(SegmentCrossesRect({-5, 5}, {5, -5}, R)) << "through the corner only";
    // Ends 0.0005 past the side, which is within the 0.001 margin; the next one ends at 0.5 and
    // counts as crossing.
    EXPECT_FALSE(SegmentCrossesRect({-5, 5}, {0.0005, 5}, R));
    EXPECT_TRUE(SegmentCrossesRect({-5, 5}, {0.5, 5}, R));
    EXPECT_FALSE(SegmentCrossesRect({-5, 11}, {15, 11}, R));
    EXPECT_TRUE(SegmentCrossesRect({5, 5}, {5, 5}, R));
    EXPECT_TRUE(SegmentCrossesRect({Nan, 5}, {5, 5}, R)) << "an undefined segment never counts as clear";
}

TEST(GroundRoute, CheckRoutes)
{
    const TArray<FBox2D> Floors{FloorA, FloorB};
    // The start is in the first floor's clearance, which ends at Y 2674, but just outside its
    // solid, which ends at 2633.5. The route therefore steps out to 2676 and passes the corners at
    // X -1724. That way is shorter than going round the far end of the other floor at X -2676.
    EXPECT_EQ(PlanGroundRoute({-2032.6534, 2634.0002}, {-2012, 2120}, Floors, 34),
              (TArray<FVector2D>{{-2032.6534, 2676}, {-1724, 2676}, {-1724, 2124}, {-2012, 2120}}));
    const TArray<FVector2D> Three = PlanGroundRoute({-2012, 2120}, {-2670, 2500}, Floors, 34);
    ASSERT_GE(Three.size(), 2u);
    // The target lies 4 cm inside the clearance that begins at X -2674, so the route must come in
    // through the exit point at -2676. Only the end of the route is fixed here; the way there is
    // left open.
    EXPECT_EQ(Three[Three.size() - 2], FVector2D(-2676, 2500));
    EXPECT_EQ(Three.back(), FVector2D(-2670, 2500));
    const TArray<FVector2D> Four = PlanGroundRoute({-2670, 2500}, {-2012, 2120}, Floors, 34);
    ASSERT_FALSE(Four.empty());
    // The same exit point in the other direction: a route that starts in the band has to leave it
    // first.
    EXPECT_EQ(Four.front(), FVector2D(-2676, 2500));
    EXPECT_EQ(PlanGroundRoute({0, 180}, {-2400, 2110}, Floors, 34), (TArray<FVector2D>{{-2400, 2110}}));
    // The target is the centre of the first floor, inside its solid, so there is no route.
    EXPECT_TRUE(PlanGroundRoute({0, 0}, {-2000, 2400}, Floors, 34).empty());
}

namespace
{
// Whether the planner's graph (stepped-out start and target, pushed corners) joins start and target,
// by plain reachability over every pair of nodes.
bool BruteForceReaches(FVector2D Start, FVector2D Target, const TArray<FBox2D>& Obstacles, double Radius)
{
    // Start and Target are taken by value because FindClearExitPoint writes the exit point into
    // its last argument. From then on the search works with the stepped-out points, and the
    // caller's values stay untouched.
    TArray<FBox2D> Clear, Solid;
    for (const FBox2D& O : Obstacles)
    {
        Clear.push_back(Grown(O, Radius + 40));
        Solid.push_back(Grown(O, std::max(Radius - 0.5, 0.0)));
    }
    if (InsideAny(Target, Clear))
    {
        // A target inside a solid is refused outright. A start has no such test below and only
        // needs an exit point.
        if (InsideAny(Target, Solid) || !FindClearExitPoint(Target, Clear, Solid, Target))
            return false;
    }
    if (InsideAny(Start, Clear) && !FindClearExitPoint(Start, Clear, Solid, Start))
        return false;
    // Start is node 0 and target node 1; the search begins at the first and the result is read
    // from the second.
    TArray<FVector2D> Nodes{Start, Target};
    for (const FBox2D& R : Clear)
        for (const FVector2D C : {FVector2D(R.Min.X - 2, R.Min.Y - 2), FVector2D(R.Min.X - 2, R.Max.Y + 2),
                                  FVector2D(R.Max.X + 2, R.Min.Y - 2), FVector2D(R.Max.X + 2, R.Max.Y + 2)})
            if (!InsideAny(C, Clear))
                Nodes.push_back(C);
    TArray<bool> Seen(Nodes.size(), false);
    // Used as a stack. The visiting order does not matter, because the result says only whether
    // the target can be reached and nothing about the length of the route. Marking a node as seen
    // when it is pushed keeps it from being added twice.
    TArray<size_t> Open{0};
    Seen[0] = true;
    while (!Open.empty())
    {
        const size_t At = Open.back();
        Open.pop_back();
        for (size_t K = 0; K < Nodes.size(); ++K)
            if (!Seen[K] && SegmentClearsRects(Nodes[At], Nodes[K], Clear))
            {
                Seen[K] = true;
                Open.push_back(K);
            }
    }
    return Seen[1];
}
} // namespace

TEST(GroundRoute, RandomLayouts)
{
    // The fixed seed makes each layout repeatable, so the layout number in a failure message is
    // enough to find it again. Adding, removing or reordering a draw changes the layouts that
    // follow.
    FRandomStream Random(20261219);
    int32 Empty = 0;
    for (int32 Layout = 0; Layout < 10000; ++Layout)
    {
        // Floors on the 400 cm grid of a small camp area, sometimes touching, sometimes repeated.
        TArray<FBox2D> Floors;
        const int32 Count = Random.RandRange(1, 12);
        for (int32 I = 0; I < Count; ++I)
        {
            const double X = 400.0 * Random.RandRange(-4, 4);
            const double Y = 400.0 * Random.RandRange(-4, 4);
            Floors.push_back(FBox2D({X - 200, Y - 200}, {X + 200, Y + 200}));
        }
        // Floors reach at most 1800 from the origin and their clearance at most 1900, so points
        // drawn up to 2200 also fall in open ground around the camp.
        const FVector2D Start(Random.FRandRange(-2200, 2200), Random.FRandRange(-2200, 2200));
        const FVector2D Target(Random.FRandRange(-2200, 2200), Random.FRandRange(-2200, 2200));
        const double Radius = Random.FRandRange(0, 60);
        const TArray<FVector2D> Route = PlanGroundRoute(Start, Target, Floors, Radius);
        const FString Where = Printf("layout %d", Layout);
        // Compares in both directions: the planner may neither miss a route that the graph allows
        // nor return one where the graph has none.
        EXPECT_EQ(Route.empty(), !BruteForceReaches(Start, Target, Floors, Radius)) << Where;
        if (Route.empty())
        {
            ++Empty;
            continue;
        }
        EXPECT_EQ(Route.back(), Target) << Where;
        TArray<FBox2D> Solid;
        for (const FBox2D& F : Floors)
            Solid.push_back(Grown(F, std::max(Radius - 0.5, 0.0)));
        EXPECT_TRUE(WalkClears(Start, Route, Solid)) << Where << ": " << Text(Route);
        // No waypoint may appear twice, which rules out loops as well as legs of zero length. The
        // start is not part of the comparison.
        for (size_t I = 0; I < Route.size(); ++I)
            for (size_t J = I + 1; J < Route.size(); ++J)
                EXPECT_NE(Route[I], Route[J]) << Where << ": " << Text(Route);
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(Empty, 100);
    EXPECT_LT(Empty, 9000);
}
