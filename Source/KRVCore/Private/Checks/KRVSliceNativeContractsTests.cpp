// Registered checks of contracts that cross subsystems, each on the exact numbers the game relies on.
#include <cmath>

#include "Authority/KRVSliceRules.h"
#include "AutomationTest.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVCheckFixtures.h"
#include "Combat/KRVCombat.h"
#include "Navigation/KRVSliceNavigation.h"
#include "Persistence/KRVWorldStore.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVExactBoxTest, "KRV.Combat.HistoricalPhysicalBoxAndGuardEdge",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVExactBoxTest::RunTest(const FString&)
{
    FKRVHistoryBody Box;
    Box.Location = FVector(150, 80, 40);
    Box.bBox = true;
    Box.BoxExtent = FVector(50, 30, 20);
    Box.BoxRotation = FRotator(0, 37, 0).Quaternion();
    // A 200 cm sweep along the box's own X at a fixed local Y and Z.
    auto Sweep = [&](double LocalY, double LocalZ, double& Fraction) {
        const FVector Start = Box.Location + Box.BoxRotation.RotateVector(FVector(-100, LocalY, LocalZ));
        const FVector End = Box.Location + Box.BoxRotation.RotateVector(FVector(100, LocalY, LocalZ));
        return SweepHistoricalPose(Box, Start, End, 6.0, Fraction);
    };
    double Fraction = -1.0;
    TestTrue("rotated physical box center hit", Sweep(0, 0, Fraction));
    TestTrue("earliest physical surface at44cm", std::fabs(Fraction - 0.22) <= 0.000001);
    TestFalse("padded corner would hit but actual rounded6cm sweep misses", Sweep(35, 25, Fraction));
    TestTrue("actual rounded corner within6cm hits", Sweep(34, 24, Fraction));

    FKRVHistoryBody Fighter;
    Fighter.Entity = Fighter.Life = FGuid::NewGuid();
    FKRVCombatHistory History;
    for (const auto& [Time, bGuarding] : {std::pair{1.0, false}, std::pair{1.05, false}, std::pair{1.05, true}})
    {
        FKRVHistoryFrame Frame;
        Frame.Time = Time;
        Fighter.bGuarding = bGuarding;
        Frame.Bodies.push_back(Fighter);
        History.Push(std::move(Frame));
    }
    FKRVHistoryBody Sampled;
    TestTrue("earlier sample exists", History.Sample(Fighter.Entity, Fighter.Life, 1.04, Sampled));
    TestFalse("same-tick guard cannot protect an earlier instant", Sampled.bGuarding);
    TestTrue("current sample exists", History.Sample(Fighter.Entity, Fighter.Life, 1.05, Sampled));
    TestTrue("same-tick guard applies now", Sampled.bGuarding);
    return true;
}

namespace
{
// The fixture foundation of the store checks: complete and paid at (-5, 3), appended to World.
FKRVBuildRecord AddFixtureFoundation(FKRVWorldRecord& World, const FString& Owner)
{
    World.Builds.push_back(MakeCompleteBuildRecord(FName("B_FOUNDATION_WOOD"), Owner, -5, 3, 0, FGuid(), 0, 0));
    return World.Builds.back();
}

// A workbench-style plan on the foundation: "Funding" at a tenth of its hit points, revision 1.
FKRVBuildRecord MakeFixtureStation(const char* Definition, const FKRVBuildRecord& Foundation, int32 OffsetY)
{
    FKRVBuildRecord Station = MakeBuildPlacement(FName(Definition), Foundation.Owner, -5, 3, 0, 0, OffsetY);
    Station.Support = Foundation.Id;
    Station.Health = FindBuildDefinitionChecked(Station.Definition).Hp * 0.1f;
    return Station;
}

bool AllowsNew(const FKRVWorldRecord& World, const FKRVBuildRecord& Piece)
{
    FString Reason;
    return ValidatePlacement(World, Piece, Reason, false);
}
} // namespace

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVStationPackingTest, "KRV.Slice.PaidStationPackingAndOverhang",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVStationPackingTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FString Slot = MakeSlot(StationPacking.SlotPrefix);
    FKRVWorldStore Store;
    if (!TestTrue("isolated world", Store.Open(WorldFolder(StationPacking.Area, Slot), Slot)))
        return false;
    FKRVWorldRecord World = Store.Record;
    const FString Owner = FixtureProfileId("QA_station_packing");
    AddDefaultCheckPlayer(World, Owner);
    FKRVPlayerRecord& Player = FindPlayerRecordChecked(World, Owner);
    AddItems(Player.Inventory, FName("I_WOOD"), 60, 0.0, 80.f);
    AddItems(Player.Inventory, FName("I_CORD"), 8, 0.0, 80.f);
    const FKRVBuildRecord Foundation = AddFixtureFoundation(World, Owner);

    const FKRVBuildRecord A = MakeFixtureStation("B_STATION_S_WORKBENCH", Foundation, -1);
    TestTrue("whole left station fits physical support", AllowsNew(World, A));
    World.Builds.push_back(A);
    const FKRVBuildRecord B = MakeFixtureStation("B_STATION_S_WORKBENCH", Foundation, 1);
    TestTrue("two stations share a paid foundation without overlap", AllowsNew(World, B));
    World.Builds.push_back(B);
    TestFalse("duplicate station volume rejected", AllowsNew(World, MakeFixtureStation("B_STATION_S_WORKBENCH", Foundation, -1)));
    TestFalse("wide station cannot overhang its foundation", AllowsNew(World, MakeFixtureStation("B_STATION_S_TANNERY", Foundation, 1)));

    TestTrue("first actual recipe paid", World.ContributeToBuild(Owner, A.Id, 1));
    TestTrue("second actual recipe paid", World.ContributeToBuild(Owner, B.Id, 1));
    const TArray<FKRVStack>& Left = FindPlayerRecordChecked(World, Owner).Inventory;
    TestEqual("all sixty real wood debited", CountItems(Left, FName("I_WOOD"), -1.0), 0);
    TestEqual("all eight cords debited", CountItems(Left, FName("I_CORD"), -1.0), 0);
    TestTrue("independent paid station identities survive durable validation", Store.Commit(World));
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVHabitatSpaceTest, "KRV.Slice.HabitatFreeAreaAndPhysicalHome",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVHabitatSpaceTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    TestEqual("coarse Recast grid must not admit the impossible20cm ramp edge", SnapStepToGrid(16.25f, 5.f), 15.f, 1e-4f);
    TestTrue("rounded planner climb stays inside the actual body step", std::ceil(SnapStepToGrid(16.25f, 5.f) * 0.2f) * 5.f <= 16.25f);
    TestEqual("fine grid preserves the canonical16.25cm physical step", SnapStepToGrid(16.25f, 1.25f), 16.25f, 1e-4f);
    TestEqual("invalid grid cannot grant a climb", SnapStepToGrid(16.25f, 0.f), 0.f, 1e-4f);

    const FString Slot = MakeSlot(HabitatSpace.SlotPrefix);
    FKRVWorldStore Store;
    if (!TestTrue("isolated world", Store.Open(WorldFolder(HabitatSpace.Area, Slot), Slot)))
        return false;
    FKRVWorldRecord World = Store.Record;
    const FString Owner = FixtureProfileId("QA_habitat_space");
    AddDefaultCheckPlayer(World, Owner);
    const FKRVBuildRecord Foundation = AddFixtureFoundation(World, Owner);

    // Copies of the foundation: same cell and owner, standing on it.
    const auto OnFoundation = [&](const char* Definition)
    {
        FKRVBuildRecord Piece = Foundation;
        const FKRVBuildDefinition& Def = FindBuildDefinitionChecked(FName(Definition));
        Piece.Id = FGuid::NewGuid();
        Piece.Definition = FName(Definition);
        Piece.Support = Foundation.Id;
        Piece.Health = Def.Hp;
        Piece.Paid = Def.Recipe;
        return Piece;
    };
    const FKRVBuildRecord Habitat = OnFoundation("B_HABITAT");
    TestTrue("habitat supported by actual foundation", AllowsNew(World, Habitat));
    World.Builds.push_back(Habitat);
    const FVector Home = GetPieceCenter(Habitat);
    const FVector Origin = GetBuildCellOrigin(Habitat);
    TestTrue("home uses actual free center rather than collision post",
             FVector2D(Home.X - Origin.X, Home.Y - Origin.Y).SizeSquared() > 40000.0);
    FKRVPiecePrism Floor;
    Floor.Corners = {FVector2D(Origin.X - 150, Origin.Y - 150), FVector2D(Origin.X + 150, Origin.Y - 150),
                     FVector2D(Origin.X + 150, Origin.Y + 150), FVector2D(Origin.X - 150, Origin.Y + 150)};
    Floor.ZMin = 40.f;
    Floor.ZMax = 340.f;
    for (const FKRVPiecePrism& Prism : GetPieceBoxes(Habitat))
        TestFalse("all9m2 remain physically unobstructed", DoPrismsOverlap(Prism, Floor));
    FKRVBuildRecord Chest = OnFoundation("B_CHEST_SMALL");
    Chest.Health = 1500.f;
    TestFalse("another storage object cannot occupy reserved animal floor", AllowsNew(World, Chest));
    TestTrue("covered paid habitat persists", Store.Commit(World));
    return true;
}
