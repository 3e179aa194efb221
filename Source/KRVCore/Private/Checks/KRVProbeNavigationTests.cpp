// Registered check of the ground routes the camp probe walks around two adjacent floors.
#include <algorithm>
#include <limits>

#include "AutomationTest.h"
#include "Camp/KRVCamp.h"
#include "Probes/KRVGroundRoute.h"

namespace
{
// Widens a box by the same distance on all four sides, so a walker with a radius can be tested as
// a point moving along a line. Floor A grown by 33.5 runs from (-2233.5, 2166.5) to (-1766.5,
// 2633.5).
FBox2D GrownRect(const FBox2D& Box, double By) { return FBox2D(Box.Min - FVector2D(By, By), Box.Max + FVector2D(By, By)); }

// Start, then every waypoint.
TArray<FVector2D> WalkedPolyline(const FVector2D& Start, const TArray<FVector2D>& Route)
{
    TArray<FVector2D> Points{Start};
    Points.insert(Points.end(), Route.begin(), Route.end());
    return Points;
}

// The open door leaf on floor A's south edge: every prism corner, grown by the walker's radius.
FBox2D OpenDoorLeaf(double Radius)
{
    FKRVBuildRecord Door;
    Door.Definition = FName("B_DOOR_WOOD");
    Door.CellX = -5;
    Door.CellY = 6;
    Door.Rotation = 2;
    Door.DoorAlpha = 1.0f;
    constexpr double Far = std::numeric_limits<double>::max();
    // Min starts at the largest value and Max at the lowest, so the first corner replaces both.
    // Without any prism the box would stay inside out.
    FVector2D Min(Far, Far);
    FVector2D Max(-Far, -Far);
    for (const FKRVPiecePrism& Prism : GetPieceBoxes(Door))
        for (const FVector2D& Corner : Prism.Corners)
        {
            Min = FVector2D(std::min(Min.X, Corner.X), std::min(Min.Y, Corner.Y));
            Max = FVector2D(std::max(Max.X, Corner.X), std::max(Max.Y, Corner.Y));
        }
    return GrownRect(FBox2D(Min, Max), Radius);
}
} // namespace

// Plans routes around two floors that share the edge X = -2200, then checks the walked line
// segment by segment instead of trusting the waypoints. The start has to be put in front of the
// route, or the first leg would go unchecked.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVProbeGroundRoutesTest, "KRV.ProbeNavigation.CampGroundRoutes",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVProbeGroundRoutesTest::RunTest(const FString&)
{
    constexpr double Radius = 34.0;
    const FBox2D FloorA(FVector2D(-2200, 2200), FVector2D(-1800, 2600));
    const FBox2D FloorB(FVector2D(-2600, 2200), FVector2D(-2200, 2600));
    const TArray<FBox2D> Floors{FloorA, FloorB};
    // Half a unit less than the planner's radius, so a route that hugs the floor at exactly 34 is
    // not counted as crossing it.
    const TArray<FBox2D> SolidFloors{GrownRect(FloorA, Radius - 0.5), GrownRect(FloorB, Radius - 0.5)};

    // The first start lies 0.0002 outside the grown north edge at 2600 + 34 = 2634, which tests
    // the boundary. The third and fourth rows are the same trip in both directions.
    const FVector2D Routes[][2] = {
        {{-2032.6534, 2634.0002}, {-2012, 2120}},
        {{-2000, 2700}, {-2012, 2120}},
        {{-2012, 2120}, {-2670, 2500}},
        {{-2670, 2500}, {-2012, 2120}},
        {{0, 180}, {-2400, 2110}},
    };
    for (const auto& [Start, Target] : Routes)
    {
        const TArray<FVector2D> Route = PlanGroundRoute(Start, Target, Floors, Radius);
        // A missing route is recorded and skipped, since back() below needs at least one waypoint.
        if (!TestTrue("Route exists around adjacent completed floors", !Route.empty()))
            continue;
        TestTrue("Route ends at the requested target", FMath::Abs(Route.back().X - Target.X) <= 0.001 &&
                                                           FMath::Abs(Route.back().Y - Target.Y) <= 0.001);
        const TArray<FVector2D> Walk = WalkedPolyline(Start, Route);
        double Length = 0.0;
        for (size_t I = 0; I + 1 < Walk.size(); ++I)
        {
            for (const FBox2D& Solid : SolidFloors)
                TestFalse("Every segment clears the real capsule-expanded floor",
                          SegmentCrossesRect(Walk[I], Walk[I + 1], Solid));
            Length += (Walk[I + 1] - Walk[I]).Size();
        }
        // The longest trip, from (0, 180) to (-2400, 2110), is about 3080 in a straight line, so
        // 6000 leaves room for a detour but not for loops.
        TestTrue("Route is bounded rather than cycling", Route.size() <= 10 && Length < 6000.0);
    }

    TestTrue("An invalid target inside a solid foundation is refused",
             PlanGroundRoute(FVector2D(0, 0), FVector2D(-2000, 2400), Floors, Radius).empty());

    // The planner is given the floors but not this leaf, so the checks below show that its detours
    // around the floors also keep clear of the open door.
    const FBox2D Leaf = OpenDoorLeaf(Radius);
    const FVector2D OuterPortal(-2012, 1960);
    const FVector2D North(-2032.6534, 2700);
    for (const auto& [Start, Target] : {std::pair{OuterPortal, North}, std::pair{North, OuterPortal}})
    {
        const TArray<FVector2D> Route = PlanGroundRoute(Start, Target, Floors, Radius);
        TestTrue("North roundtrip route exists", !Route.empty());
        // An empty route gives an empty walk, and the I + 1 < size() form then skips the loop,
        // where size() - 1 would wrap around.
        const TArray<FVector2D> Walk = Route.empty() ? TArray<FVector2D>{} : WalkedPolyline(Start, Route);
        for (size_t I = 0; I + 1 < Walk.size(); ++I)
            TestFalse("Lateral ground route also clears the open door leaf", SegmentCrossesRect(Walk[I], Walk[I + 1], Leaf));
    }
    // This line starts at the centre of floor A and crosses the floor on purpose, so it is tested
    // against the leaf alone.
    TestFalse("Straight exit corridor clears the open leaf",
              SegmentCrossesRect(FVector2D(-2000, 2400), FVector2D(-2012, 1960), Leaf));
    return true;
}
