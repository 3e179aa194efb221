// Registered checks of camp worlds.
#include <climits>

#include "AutomationTest.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVCheckFixtures.h"
#include "Persistence/KRVWorldStore.h"

namespace
{
// Builds small camp worlds in memory and runs the placement, funding and chest rules on them, then
// opens an old save through the world store to check its migration. The fixtures make a plan in
// the Funding stage, turn it into a finished piece by writing its fields, and add players under
// digest ids. Each test is one sequence in which earlier pieces, revisions and cooldowns decide
// what later calls may do. A refusal is mostly set beside an accepted call that differs in few
// arguments, so that the rule under test is what decides it.
const FName FundingStage("Funding");
const FName CompleteStage("Complete");
const FName Wood("I_WOOD");
const FName Fiber("I_FIBER");

// A plan of the file's fixtures: cell (-5, 5), no shifts, "Funding" at a tenth of its hit points.
FKRVBuildRecord MakeFixturePiece(const char* Definition, const FString& Owner, const FGuid& Support, int32 Rotation)
{
    // A definition name missing from the table stops the run here, since the health below is
    // computed from its hit points.
    const FKRVBuildDefinition* Def = GetBuildDefinitions().Find(FName(Definition));
    check(Def);
    FKRVBuildRecord Piece;
    Piece.Id = FGuid::NewGuid();
    Piece.Definition = FName(Definition);
    Piece.Owner = Owner;
    Piece.Support = Support;
    Piece.Rotation = Rotation;
    Piece.CellX = -5;
    Piece.CellY = 5;
    Piece.Stage = FundingStage;
    Piece.Remaining = 60.0;
    Piece.Stalled = 0.0;
    Piece.Health = Def->Hp * 0.1f;
    Piece.Revision = 1;
    return Piece;
}

// Finishes a piece without contributions or elapsed time. Stage, Remaining, Health and Paid are
// set together so that the record agrees with itself: nothing left to wait for, full hit points
// and the whole recipe paid.
void CompleteFixturePiece(FKRVBuildRecord& Piece)
{
    const FKRVBuildDefinition& Def = FindBuildDefinitionChecked(Piece.Definition);
    Piece.Stage = CompleteStage;
    Piece.Remaining = 0.0;
    Piece.Health = Def.Hp;
    Piece.Paid = Def.Recipe;
}

// A fixture player under the digest of Label: at (0, 0, 100), full health, default slice.
FString AddFixturePlayer(FKRVWorldRecord& World, const char* Label)
{
    const FString Id = KRVCheckFixtures::FixtureProfileId(Label);
    FKRVPlayerRecord Player;
    Player.Position = FVector(0.0, 0.0, 100.0);
    Player.Rotation = FRotator(0.0, 0.0, 0.0);
    Player.Health = 200.f;
    World.Players.Add(Id, Player);
    return Id;
}

// Returns a pointer into World.Builds, or null when no piece has the id. Adding pieces can
// reallocate the array, so callers look the piece up again by id instead of keeping the pointer.
FKRVBuildRecord* FindPiece(FKRVWorldRecord& World, const FGuid& Id)
{
    for (FKRVBuildRecord& Build : World.Builds)
        if (Build.Id == Id)
            return &Build;
    return nullptr;
}

bool Allows(const FKRVWorldRecord& World, const FKRVBuildRecord& Piece, bool bExisting = false)
{
    return KRVCheckFixtures::AllowsPlacement(World, Piece, bExisting);
}
} // namespace

// One foundation, F1, carries the whole test: it is planned, funded in two parts, completed, and
// then used as support for walls and a door frame. Pieces that are only asked about stay out of
// World.Builds, so they can't get in the way of later placements.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCampRulesTest, "KRV.Camp.CostSupportAndGeometry",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCampRulesTest::RunTest(const FString&)
{
    FKRVWorldRecord World;
    const FString Owner = AddFixturePlayer(World, "camp owner");
    const FKRVBuildRecord F1Plan = MakeFixturePiece("B_FOUNDATION_WOOD", Owner, FGuid(), 0);
    TestTrue("First grounded plot foundation permitted", Allows(World, F1Plan));
    World.Builds.push_back(F1Plan);
    const FGuid F1 = F1Plan.Id;

    FKRVPlayerRecord& Player = FindPlayerRecordChecked(World, Owner);
    // The recipe takes 65 wood and 13 fiber. These 30 wood fall short while 20 fiber are enough,
    // so the first contribution must leave the piece in Funding.
    AddItems(Player.Inventory, Wood, 30, 0.0, 80.f);
    AddItems(Player.Inventory, Fiber, 20, 0.0, 80.f);
    TestTrue("Partial contribution within available capacity accepted", World.ContributeToBuild(Owner, F1, 1));
    TestEqual("Full canonical wood cost not discounted", FindPiece(World, F1)->Paid.FindRef(Wood), 30);
    TestEqual("Unfunded foundation gives no maturity", FindPiece(World, F1)->Stage, FundingStage);
    // The 1 that was just accepted is refused when it is sent again; the next accepted
    // contribution carries 2.
    TestFalse("Duplicate stale funding rejected", World.ContributeToBuild(Owner, F1, 1));

    FKRVBuildRecord W1 = MakeFixturePiece("B_WALL_WOOD", Owner, F1, 0);
    TestFalse("Incomplete piece cannot support walls", Allows(World, W1));
    // Exactly the missing wood: 30 already paid plus 35 makes 65.
    AddItems(FindPlayerRecordChecked(World, Owner).Inventory, Wood, 35, 0.0, 80.f);
    TestTrue("Second contribution accepted", World.ContributeToBuild(Owner, F1, 2));
    TestEqual("Canonical 65 wood paid", FindPiece(World, F1)->Paid.FindRef(Wood), 65);
    TestEqual("Canonical 13 fiber paid", FindPiece(World, F1)->Paid.FindRef(Fiber), 13);
    TestEqual("Full payment starts 60 real simulation seconds", FindPiece(World, F1)->Remaining, 60.0, 1e-4);

    // Skips the 60 seconds of building. W1 itself is unchanged since it was refused above, so the
    // stage of its support is what now lets it pass.
    CompleteFixturePiece(*FindPiece(World, F1));
    TestTrue("Completed own floor supports wall", Allows(World, W1));
    CompleteFixturePiece(W1);
    World.Builds.push_back(W1);

    // F2 is an unfinished foundation in the next cell. F1 is tested as an existing record beside
    // it, and F2 is then popped so that the later checks run without it.
    FKRVBuildRecord F2 = MakeFixturePiece("B_FOUNDATION_WOOD", Owner, FGuid(), 0);
    F2.CellX = -4;
    World.Builds.push_back(F2);
    TestTrue("Existing root stays valid while adjacent foundation is unfinished", Allows(World, *FindPiece(World, F1), true));
    World.Builds.pop_back();

    const FKRVBuildRecord W2 = MakeFixturePiece("B_WALL_WOOD", Owner, F1, 3);
    TestTrue("Mitered corner touches without positive overlap", Allows(World, W2));
    FKRVBuildRecord Stacked = W1;
    // The copy needs its own id so that it counts as a second piece in the same place and not as
    // W1 itself.
    Stacked.Id = FGuid::NewGuid();
    TestFalse("Stacked walls rejected", Allows(World, Stacked));
    TestFalse("Floating chest rejected", Allows(World, MakeFixturePiece("B_CHEST_SMALL", Owner, FGuid(), 0)));

    FKRVBuildRecord F3 = MakeFixturePiece("B_FOUNDATION_WOOD", Owner, FGuid(), 0);
    F3.CellX = 0;
    TestFalse("Spawn and public lanes outside plot rejected", Allows(World, F3));
    // With INT_MIN in both the cell and the offset, multiplying or adding them as int32 would
    // overflow, which is undefined in C++. The range test therefore has to come before any
    // position is computed.
    F3.CellX = F3.OffsetX = INT_MIN;
    TestFalse("Extreme client coordinates rejected before geometry arithmetic", Allows(World, F3));

    const FString Other = AddFixturePlayer(World, "other");
    // F1 is complete by now, so its stage can't be the cause of this refusal; the chest's owner
    // differs from the floor's.
    TestFalse("Foreign floor cannot provide support", Allows(World, MakeFixturePiece("B_CHEST_SMALL", Other, F1, 0)));

    // W2 was allowed before the lock was added, so the lock alone explains the refusal. The locks
    // are emptied again for the door steps below.
    World.BuildLocks.Add(Owner, 1800.0);
    TestFalse("Parcel lock blocks new structures", Allows(World, W2));
    World.BuildLocks.Empty();

    // The frame stands on F1, while the door names the frame, not the foundation, as its support.
    // The frame must therefore be completed and stored before the door is tested.
    FKRVBuildRecord DF = MakeFixturePiece("B_DOOR_FRAME_WOOD", Owner, F1, 2);
    CompleteFixturePiece(DF);
    World.Builds.push_back(DF);
    FKRVBuildRecord D = MakeFixturePiece("B_DOOR_WOOD", Owner, DF.Id, 2);
    TestTrue("Door requires actual completed frame", Allows(World, D));
    const TArray<FKRVPiecePrism> Frame = GetPieceBoxes(DF);
    // Tries 17 poses from closed to open: K = 4 gives 0.25 and K = 16 gives 1. The step of 1/16 is
    // exact in a float, so the last pose is exactly 1. The frame's boxes are fetched once because
    // the frame does not move.
    for (int32 K = 0; K <= 16; ++K)
    {
        D.DoorAlpha = static_cast<float>(K) * 0.0625f;
        for (const FKRVPiecePrism& Leaf : GetPieceBoxes(D))
            for (const FKRVPiecePrism& Part : Frame)
                TestFalse("Door swing does not clip its frame", DoPrismsOverlap(Leaf, Part));
    }
    return true;
}

// Follows one chest through accepted and refused transfers. The two numbers after the chest id are
// the chest revision and the player's sequence; accepted calls use (1, 1) and then (2, 2), so a
// refused call must advance neither.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCampStorageTest, "KRV.Camp.AtomicPrivateStorage",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCampStorageTest::RunTest(const FString&)
{
    FKRVWorldRecord World;
    const FString Owner = AddFixturePlayer(World, "owner");
    const FString Visitor = AddFixturePlayer(World, "visitor");
    FKRVBuildRecord Foundation = MakeFixturePiece("B_FOUNDATION_WOOD", Owner, FGuid(), 0);
    CompleteFixturePiece(Foundation);
    World.Builds.push_back(Foundation);
    FKRVBuildRecord ChestPlan = MakeFixturePiece("B_CHEST_SMALL", Owner, Foundation.Id, 0);
    CompleteFixturePiece(ChestPlan);
    World.Builds.push_back(ChestPlan);
    const FGuid Chest = ChestPlan.Id;
    // Looks the player up at each use, so no reference is held across a call that changes the
    // world.
    auto OwnerRecord = [&]() -> FKRVPlayerRecord& { return FindPlayerRecordChecked(World, Owner); };
    AddItems(OwnerRecord().Inventory, Wood, 30, 0.0, 80.f);
    const FGuid S = OwnerRecord().Inventory[0].InstanceId;

    // Moves 10 of the 30 wood. The 20 left behind keep the instance id, and the part in the chest
    // gets a new one, so no two stacks share an id.
    TestTrue("Partial stack deposit", ApplyStorageTransfer(World, Owner, Chest, 1, 1, S, 10, true));
    TestEqual("Source retains original instance", OwnerRecord().Inventory[0].InstanceId, S);
    TestTrue("Split has a distinct instance", FindPiece(World, Chest)->Contents[0].InstanceId != S);
    TestEqual("Total wood conserved", CountItems(FindPiece(World, Chest)->Contents, Wood, -1.0) + CountItems(OwnerRecord().Inventory, Wood, -1.0), 30);

    // Clears the wait left by the accepted transfer; otherwise it could be the reason for the
    // refusals below.
    OwnerRecord().TransferCooldown = 0.0;
    TestFalse("Replayed sequence never moves twice", ApplyStorageTransfer(World, Owner, Chest, 2, 1, S, 1, true));
    TestFalse("Stale chest revision rejected", ApplyStorageTransfer(World, Owner, Chest, 1, 2, S, 1, true));
    TestFalse("Negative quantity rejected", ApplyStorageTransfer(World, Owner, Chest, 2, 2, S, -1, true));
    // The visitor has made no transfer yet, so sequence 1 is fresh, and revision 2 is current.
    // What is wrong is whose chest it is.
    TestFalse("Other profile cannot withdraw",
              ApplyStorageTransfer(World, Visitor, Chest, 2, 1, FindPiece(World, Chest)->Contents[0].InstanceId, 1, false));

    AddItems(OwnerRecord().Inventory, FName("I_STONE_AXE"), 1, 0.0, 80.f);
    const FGuid Axe = FindUsableTool(OwnerRecord().Inventory, FName("I_STONE_AXE"));
    OwnerRecord().EquippedInstance = Axe;
    // Here the whole item moves, so it keeps its id, unlike the split stack above. The same call
    // must also clear EquippedInstance, or the player would still wield a tool that lies in the
    // chest.
    TestTrue("Equipped tool deposit", ApplyStorageTransfer(World, Owner, Chest, 2, 2, Axe, 1, true));
    TestFalse("Deposited tool unequipped atomically", OwnerRecord().EquippedInstance.IsValid());
    TestEqual("Whole tool preserves instance identity", FindPiece(World, Chest)->Contents.back().InstanceId, Axe);

    OwnerRecord().TransferCooldown = 0.0;
    OwnerRecord().Inventory.clear();
    // With 78 wood carried and a stone pick still being crafted, even one more wood would take
    // room the finished pick needs. The transfer has to count the pending output as well as what
    // is already carried.
    AddItems(OwnerRecord().Inventory, Wood, 78, 0.0, 80.f);
    OwnerRecord().CraftingItem = FName("I_STONE_PICK");
    OwnerRecord().CraftingRemaining = 10.0;
    OwnerRecord().CraftOperation = FGuid::NewGuid();
    TestFalse("Withdrawal cannot steal pending craft output capacity",
              ApplyStorageTransfer(World, Owner, Chest, 3, 3, FindPiece(World, Chest)->Contents[0].InstanceId, 1, false));
    TestEqual("Rejected withdrawal preserves chest", CountItems(FindPiece(World, Chest)->Contents, Wood, -1.0), 10);
    return true;
}

// Places an evidence save in a fresh folder and opens it twice: the first opening must migrate it
// with one added operation, the second must find nothing to do.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCampMigrationTest, "KRV.Camp.MigrateRealFormat2Save",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCampMigrationTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    FString Text;
    if (!TestTrue("Historical real v0.2 save available", LoadEvidence(CampEvidence, Text)))
        return false;
    TSharedPtr<FJsonObject> Evidence;
    FString Slot;
    double Lsn = 0.0, Seconds = 0.0;
    // The order matters: Evidence is dereferenced only once Deserialize has succeeded.
    if (!FJsonSerializer::Deserialize(Text, Evidence) || !Evidence->TryGetStringField("worldSlot", Slot) ||
        !Evidence->TryGetNumberField("lastCommittedLsn", Lsn) || !Evidence->TryGetNumberField("simulationSeconds", Seconds))
    {
        AddError("The evidence save lacks its slot, sequence or clock");
        return false;
    }
    const int64 L = static_cast<int64>(Lsn);
    const FString Folder = AreaFolder(CampMigrationArea) + "/" + NewGuidDigits();
    const FString Name = EvidenceSnapshotName(L);
    const FString Envelope = WriteFixtureSnapshot(Folder, Name, Text);
    if (Envelope.empty())
    {
        AddError("Cannot write the evidence snapshot");
        return false;
    }

    {
        // The store lives in its own block, so it is destroyed before a second one opens the same
        // folder.
        FKRVWorldStore Store;
        if (!TestTrue("Old world migrates", Store.Open(Folder, Slot)))
        {
            AddError(Store.LastError);
            return false;
        }
        TestTrue("Migration recorded", Store.MigratedFromFormat != 0);
        TestEqual("New format", Store.Record.PrototypeFormat, 5);
        TestEqual("Migration does not advance time", Store.Record.SimulationSeconds, Seconds);
        TestEqual("One durable migration operation", Store.Record.LastCommittedLsn, L + 1);
        const int32* Wood = Store.Record.Nodes.Find(FName("N0_I_WOOD"));
        // A missing node is reported as -1 and fails the comparison instead of dereferencing null.
        TestEqual("Existing node depletion preserved", Wood ? *Wood : -1, 26);
        TestEqual("New fixtures added without respawning old nodes", Store.Record.Nodes.Num(), 40);
        if (Store.Record.Players.IsEmpty() || Store.Record.Players.begin()->Value.Inventory.empty())
        {
            AddError("The migrated world has no player with a stack");
            return false;
        }
        const FKRVPlayerRecord& Player = Store.Record.Players.begin()->Value;
        TestEqual("Existing axe wear preserved", Player.Inventory[0].Durability, 118.f);
        TestEqual("Pending craft retained", Player.CraftingItem, FName("I_STONE_PICK"));
        TestEqual("Storage sequence starts only for new feature", Player.StorageSequence, int64(0));
    }

    {
        FKRVWorldStore Reopened;
        TestTrue("Migrated save reopens", Reopened.Open(Folder, Slot));
        TestFalse("Migration is not applied twice", Reopened.MigratedFromFormat != 0);
        TestEqual("No second migration operation", Reopened.Record.LastCommittedLsn, L + 1);
    }

    // The backup is filed under the old format, 2, and the sequence before migration, L rather
    // than L + 1. Its text must equal the envelope written at the start.
    FString Backup;
    TestTrue("Exact old envelope retained before migration", FFileHelper::LoadFileToString(Backup, MigrationBackupPath(Folder, 2, L, Name)));
    TestEqual("Backup is unchanged", Backup, Envelope);
    return true;
}
