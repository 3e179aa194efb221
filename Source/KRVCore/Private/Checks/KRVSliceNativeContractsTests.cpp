// Registered checks of contracts that cross subsystems, each on the exact numbers the game relies on.
#include <cmath>
#include <memory>

#include "Authority/KRVSliceRules.h"
#include "AutomationTest.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVCheckFixtures.h"
#include "Combat/KRVCombat.h"
#include "Navigation/KRVSliceNavigation.h"
#include "Persistence/KRVWorldStore.h"

// Each test pins numeric or ownership rules by running the real functions on small fixtures. The
// first works on plain poses and history frames, while the others open an isolated store, change a
// copy of its record in memory and hand that copy to Commit, where the store accepts or refuses
// the whole result. FFoundationWorld carries the store, the copy and a finished foundation for the
// station and habitat tests. Steps inside a test depend on order: a piece is pushed into the world
// after it has been allowed, so the next placement is judged against it.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVExactBoxTest, "KRV.Combat.HistoricalPhysicalBoxAndGuardEdge",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVExactBoxTest::RunTest(const FString&)
{
    // The extents are half sizes, so the box measures 100 by 60 by 40 cm. The 37 degree yaw makes
    // an axis-aligned shortcut give different answers from the real rotated shape.
    FKRVHistoryBody Box;
    Box.Location = FVector(150, 80, 40);
    Box.bBox = true;
    Box.BoxExtent = FVector(50, 30, 20);
    Box.BoxRotation = FRotator(0, 37, 0).Quaternion();
    // A 200 cm sweep along the box's own X at a fixed local Y and Z.
    auto Sweep = [&](double LocalY, double LocalZ, double& Fraction) {
        // Both ends are rotated before they are added to the location, so the numbers passed in
        // stay box-local whatever the yaw is.
        const FVector Start = Box.Location + Box.BoxRotation.RotateVector(FVector(-100, LocalY, LocalZ));
        const FVector End = Box.Location + Box.BoxRotation.RotateVector(FVector(100, LocalY, LocalZ));
        return SweepHistoricalPose(Box, Start, End, 6.0, Fraction);
    };
    // -1 lies outside the 0 to 1 range of a sweep, so a hit that forgot to write its fraction
    // would fail the next comparison.
    double Fraction = -1.0;
    TestTrue("rotated physical box center hit", Sweep(0, 0, Fraction));
    // The sweep starts at local X -100 and the near face is at -50. A radius of 6 touches at -56,
    // which is 44 of 200 cm, or 0.22.
    TestTrue("earliest physical surface at44cm", std::fabs(Fraction - 0.22) <= 0.000001);
    // The path passes 5 cm outside the box in both Y and Z, so its distance from the edge is
    // sqrt(50), about 7.07 cm, and a radius of 6 misses. A box merely grown by 6 would reach 36
    // and 26 and wrongly report a hit.
    TestFalse("padded corner would hit but actual rounded6cm sweep misses", Sweep(35, 25, Fraction));
    // Here the excess is 4 cm on both axes, so the distance is sqrt(32), about 5.66 cm, which is
    // within the radius.
    TestTrue("actual rounded corner within6cm hits", Sweep(34, 24, Fraction));

    FKRVHistoryBody Fighter;
    Fighter.Entity = Fighter.Life = FGuid::NewGuid();
    FKRVCombatHistory History;
    // Two frames share time 1.05 and differ in the guard alone. The guarding one is pushed last,
    // which stands for a guard raised later within the same tick.
    for (const auto& [Time, bGuarding] : {std::pair{1.0, false}, std::pair{1.05, false}, std::pair{1.05, true}})
    {
        FKRVHistoryFrame Frame;
        Frame.Time = Time;
        Fighter.bGuarding = bGuarding;
        Frame.Bodies.push_back(Fighter);
        History.Push(std::move(Frame));
    }
    FKRVHistoryBody Sampled;
    // 1.04 falls between the frames at 1.0 and 1.05, so the sample has to come from unguarded
    // poses. Taking the guard from the last frame would let a block work backwards in time.
    TestTrue("earlier sample exists", History.Sample(Fighter.Entity, Fighter.Life, 1.04, Sampled));
    TestFalse("same-tick guard cannot protect an earlier instant", Sampled.bGuarding);
    // At exactly 1.05 two frames match, and the one pushed later must win.
    TestTrue("current sample exists", History.Sample(Fighter.Entity, Fighter.Life, 1.05, Sampled));
    TestTrue("same-tick guard applies now", Sampled.bGuarding);
    return true;
}

namespace
{
// The store checks' world: the isolated store opened, a copy of its new world with the fixture
// player and the fixture foundation (complete and paid at (-5, 3)).
struct FFoundationWorld
{
    FKRVWorldStore Store;
    // A working copy: edits here leave Store.Record alone until the test commits them.
    FKRVWorldRecord World;
    FString Owner;
    // Kept apart from the entry in World.Builds, so it stays valid when later pushes make that
    // array grow. Both hold the same Id, which stations use as their support.
    FKRVBuildRecord Foundation;

    // Returns false with the other members still unfilled when the store does not open, so callers
    // must stop at once. On success the player and the foundation exist in World but have not been
    // committed.
    bool Open(FAutomationTestBase& Test, const KRVCheckFixtures::FStoreFixture& Fixture, const char* PlayerLabel)
    {
        const FString Slot = KRVCheckFixtures::MakeSlot(Fixture.SlotPrefix);
        if (!Test.TestTrue("isolated world", Store.Open(KRVCheckFixtures::WorldFolder(Fixture.Area, Slot), Slot)))
            return false;
        World = Store.Record;
        Owner = KRVCheckFixtures::FixtureProfileId(PlayerLabel);
        AddDefaultCheckPlayer(World, Owner);
        Foundation = MakeCompleteBuildRecord(FName("B_FOUNDATION_WOOD"), Owner, -5, 3, 0, FGuid(), 0, 0);
        World.Builds.push_back(Foundation);
        return true;
    }
};

// A workbench-style plan on the foundation: "Funding" at a tenth of its hit points, revision 1.
FKRVBuildRecord MakeFixtureStation(const char* Definition, const FKRVBuildRecord& Foundation, int32 OffsetY)
{
    // All stations sit in the foundation's own cell; OffsetY is what shifts them sideways within
    // it.
    FKRVBuildRecord Station = MakeBuildPlacement(FName(Definition), Foundation.Owner, -5, 3, 0, 0, OffsetY);
    Station.Support = Foundation.Id;
    Station.Health = FindBuildDefinitionChecked(Station.Definition).Hp * 0.1f;
    return Station;
}
} // namespace

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVStationPackingTest, "KRV.Slice.PaidStationPackingAndOverhang",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVStationPackingTest::RunTest(const FString&)
{
    FFoundationWorld Fixture;
    if (!Fixture.Open(*this, KRVCheckFixtures::StationPacking, "QA_station_packing"))
        return false;
    FKRVWorldRecord& World = Fixture.World;
    const FString& Owner = Fixture.Owner;
    const FKRVBuildRecord& Foundation = Fixture.Foundation;
    FKRVPlayerRecord& Player = FindPlayerRecordChecked(World, Owner);
    // The stock is exactly two workbench recipes. Both stations use one definition, so each
    // payment takes 30 wood and 4 cord, and any overcharge or undercharge shows up in the zero
    // counts below.
    AddItems(Player.Inventory, FName("I_WOOD"), 60, 0.0, 80.f);
    AddItems(Player.Inventory, FName("I_CORD"), 8, 0.0, 80.f);

    const FKRVBuildRecord A = MakeFixtureStation("B_STATION_S_WORKBENCH", Foundation, -1);
    TestTrue("whole left station fits physical support", KRVCheckFixtures::AllowsPlacement(World, A));
    // A must be in the world before B is tested, otherwise the second check would say nothing
    // about the two sharing the foundation.
    World.Builds.push_back(A);
    const FKRVBuildRecord B = MakeFixtureStation("B_STATION_S_WORKBENCH", Foundation, 1);
    TestTrue("two stations share a paid foundation without overlap", KRVCheckFixtures::AllowsPlacement(World, B));
    World.Builds.push_back(B);
    // Same cell and same offset -1 as A, so the volumes coincide. The plan is a temporary and is
    // not added to the world.
    TestFalse("duplicate station volume rejected", KRVCheckFixtures::AllowsPlacement(World, MakeFixtureStation("B_STATION_S_WORKBENCH", Foundation, -1)));
    TestFalse("wide station cannot overhang its foundation", KRVCheckFixtures::AllowsPlacement(World, MakeFixtureStation("B_STATION_S_TANNERY", Foundation, 1)));

    // The payment changes the build stored in World and the owner's inventory; the local A and B
    // serve just to supply the ids.
    TestTrue("first actual recipe paid", World.ContributeToBuild(Owner, A.Id, 1));
    TestTrue("second actual recipe paid", World.ContributeToBuild(Owner, B.Id, 1));
    const TArray<FKRVStack>& Left = FindPlayerRecordChecked(World, Owner).Inventory;
    TestEqual("all sixty real wood debited", CountItems(Left, FName("I_WOOD"), -1.0), 0);
    TestEqual("all eight cords debited", CountItems(Left, FName("I_CORD"), -1.0), 0);
    TestTrue("independent paid station identities survive durable validation", Fixture.Store.Commit(World));
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVHabitatSpaceTest, "KRV.Slice.HabitatFreeAreaAndPhysicalHome",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVHabitatSpaceTest::RunTest(const FString&)
{
    // Snapping rounds down to whole cells: 16.25 / 5 is 3.25, so 3 cells or 15 cm remain. Rounding
    // up would give 20 cm, more than the body can step.
    TestEqual("coarse Recast grid must not admit the impossible20cm ramp edge", SnapStepToGrid(16.25f, 5.f), 15.f, 1e-4f);
    // Multiplying by 0.2 divides by the 5 cm cell. The snapped 15 gives 3 cells and 15 cm, while
    // an unsnapped 16.25 would be rounded up to 4 cells and 20 cm.
    TestTrue("rounded planner climb stays inside the actual body step", std::ceil(SnapStepToGrid(16.25f, 5.f) * 0.2f) * 5.f <= 16.25f);
    // 16.25 is exactly 13 cells of 1.25 cm, so nothing is lost.
    TestEqual("fine grid preserves the canonical16.25cm physical step", SnapStepToGrid(16.25f, 1.25f), 16.25f, 1e-4f);
    // A cell size of zero must yield no climb at all instead of a division by zero.
    TestEqual("invalid grid cannot grant a climb", SnapStepToGrid(16.25f, 0.f), 0.f, 1e-4f);

    FFoundationWorld Fixture;
    if (!Fixture.Open(*this, KRVCheckFixtures::HabitatSpace, "QA_habitat_space"))
        return false;
    FKRVWorldRecord& World = Fixture.World;
    const FKRVBuildRecord& Foundation = Fixture.Foundation;

    // Copies of the foundation: same cell and owner, standing on it.
    const auto OnFoundation = [&](const char* Definition)
    {
        // Copying keeps the cell, the owner and the finished state. The identity, definition,
        // support, health and payment must then be replaced, or the piece would share the
        // foundation's Id and carry its recipe as paid.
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
    TestTrue("habitat supported by actual foundation", KRVCheckFixtures::AllowsPlacement(World, Habitat));
    World.Builds.push_back(Habitat);
    const FVector Home = GetPieceCenter(Habitat);
    const FVector Origin = GetBuildCellOrigin(Habitat);
    // 40000 is 200 squared, so the home must lie more than 200 cm from the cell origin, measured
    // in the horizontal plane.
    TestTrue("home uses actual free center rather than collision post",
             FVector2D(Home.X - Origin.X, Home.Y - Origin.Y).SizeSquared() > 40000.0);
    // A 300 by 300 cm square around the cell origin gives the 9 square metres, and the prism is
    // 300 cm high. None of the habitat's own boxes may cut into it.
    FKRVPiecePrism Floor;
    Floor.Corners = {FVector2D(Origin.X - 150, Origin.Y - 150), FVector2D(Origin.X + 150, Origin.Y - 150),
                     FVector2D(Origin.X + 150, Origin.Y + 150), FVector2D(Origin.X - 150, Origin.Y + 150)};
    Floor.ZMin = 40.f;
    Floor.ZMax = 340.f;
    for (const FKRVPiecePrism& Prism : GetPieceBoxes(Habitat))
        TestFalse("all9m2 remain physically unobstructed", DoPrismsOverlap(Prism, Floor));
    FKRVBuildRecord Chest = OnFoundation("B_CHEST_SMALL");
    Chest.Health = 1500.f;
    // The habitat is already in World and the chest uses the same cell, so the refusal protects
    // its floor. The chest is not pushed and plays no part in the commit.
    TestFalse("another storage object cannot occupy reserved animal floor", KRVCheckFixtures::AllowsPlacement(World, Chest));
    TestTrue("covered paid habitat persists", Fixture.Store.Commit(World));
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCreatureDeathTest, "KRV.Slice.CreaturePermanentDeathAndLootConservation",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCreatureDeathTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FName Ration("I_RATION_PLANT"), Water("I_WATER");
    const FString Slot = MakeSlot(CreatureDeath.SlotPrefix);
    const FString Folder = WorldFolder(CreatureDeath.Area, Slot);
    auto Store = std::make_unique<FKRVWorldStore>();
    if (!TestTrue("isolated world", Store->Open(Folder, Slot)))
    {
        AddError(Store->LastError);
        return false;
    }
    FKRVWorldRecord W = Store->Record;
    if (W.Creatures.empty())
    {
        AddError(Printf("Expected '%s' to be not null.", "creature"));
        return false;
    }
    FKRVCreatureRecord& First = W.Creatures.front();
    // These are copies taken before the death, because First refers to the live entry in W that
    // the death is about to change.
    const FGuid Id = First.Id, Seed = First.Slice.Seed;
    const TArray<int32> Genome = First.Slice.Genome;
    AddItems(First.Slice.Cargo, FName("I_WOOD"), 4, W.SimulationSeconds, 10000.f);
    // The wood was added last, so its stack is at the back. Its instance id later proves that the
    // stack was moved and not created again.
    const FGuid CargoId = First.Slice.Cargo.empty() ? FGuid() : First.Slice.Cargo.back().InstanceId;
    // Two different non-zero amounts, so a swap between food and water, or a bank silently
    // cleared, would be noticed below.
    First.Slice.FoodBankMicro = 500000;
    First.Slice.WaterBankMicro = 1500000;
    First.Health = 0.f;

    FString Message;
    TestTrue("new lethal outcome transfers once", ConfirmCreatureDeath(W, Id, Message));
    // The second call must change nothing, and every count that follows relies on this: a repeated
    // transfer would double the loot and the waste.
    TestFalse("replayed death rejected", ConfirmCreatureDeath(W, Id, Message));
    TestEqual("one corpse", int32(W.Corpses.size()), 1);
    if (W.Corpses.empty())
        return false;
    const TArray<FKRVStack>& Loot = W.Corpses[0].Contents;
    // Carried cargo is expected ahead of the meat, hide, bone and fat that the death adds.
    TestEqual("cargo GUID preserved", Loot.empty() ? FGuid() : Loot[0].InstanceId, CargoId);
    TestEqual("wood conserved", CountItems(Loot, FName("I_WOOD"), -1.0), 4);
    TestEqual("canonical meat6", CountItems(Loot, FName("I_MEAT"), -1.0), 6);
    TestEqual("canonical hide1", CountItems(Loot, FName("I_HIDE"), -1.0), 1);
    TestEqual("canonical bone2", CountItems(Loot, FName("I_BONE"), -1.0), 2);
    TestEqual("canonical fat1", CountItems(Loot, FName("I_FAT"), -1.0), 1);
    // The creature stays in the list as a dead record instead of being removed, so its seed and
    // genome can still be compared.
    const FKRVCreatureRecord& Dead = W.Creatures.front();
    TestEqual("no cargo duplicates", int32(Dead.Slice.Cargo.size()), 0);
    TestEqual("seed is not rerolled", Dead.Slice.Seed, Seed);
    TestTrue("genome persists", Dead.Slice.Genome == Genome);
    const int64* FoodWaste = W.CareWasteMicro.Find(Ration);
    const int64* WaterWaste = W.CareWasteMicro.Find(Water);
    // A missing entry counts as 0 and fails the comparison instead of dereferencing null.
    TestEqual("unused food explicitly wasted", FoodWaste ? *FoodWaste : int64(0), int64(500000));
    TestEqual("unused water explicitly wasted", WaterWaste ? *WaterWaste : int64(0), int64(1500000));

    TestTrue("durable dead record and physical loot", Store->Commit(W));
    {
        // The first store still has this folder open, so a second one must be turned away. The
        // inner scope ends the attempt before the committed record is read.
        FKRVWorldStore Second;
        TestFalse("duplicate authority refused", Second.Open(Folder, Slot));
    }
    const FKRVWorldRecord& Current = Store->Record;
    // Read from the store's own record after the commit, not from W. The corpse takes the
    // creature's seed as its life, which ties the two together.
    TestEqual("same permanent corpse life", Current.Corpses.empty() ? FGuid() : Current.Corpses[0].Life, Seed);
    TestEqual("dead instance remains dead", Current.Creatures.empty() ? FName() : Current.Creatures.front().Slice.Status, FName("Dead"));
    return true;
}
