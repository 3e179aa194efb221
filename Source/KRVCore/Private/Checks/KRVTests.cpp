// Registered checks of the item operations on bare inventories and of the world store.
#include <algorithm>

#include "AutomationTest.h"
#include "Checks/KRVCheckFixtures.h"
#include "Records/KRVPrototype.h"
#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"

namespace KRVInventoryChecks
{
// Fixes the time at 0 and the carry limit at 80 kg, so the checks differ only in item and amount.
// The result says whether the whole amount was accepted.
bool Add(TArray<FKRVStack>& Stacks, const char* Item, int32 Units) { return AddItems(Stacks, FName(Item), Units, 0.0, 80.f); }
} // namespace KRVInventoryChecks
// Follows one inventory through refused and accepted operations. Total mass serves as its
// fingerprint: if a refused call took or added anything, the mass before and after would differ.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVTransactions, "KRV.Inventory.Transactions", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVTransactions::RunTest(const FString&)
{
    using KRVInventoryChecks::Add;
    TArray<FKRVStack> Inventory;
    TestFalse("Cannot craft without inputs", StartCraft(Inventory, "I_STONE_AXE", 0.0));
    TestFalse("Unknown item rejected", Add(Inventory, "BAD", 1));
    TestFalse("Negative quantity rejected", Add(Inventory, "I_WOOD", -1));

    Add(Inventory, "I_WOOD", 2);
    Add(Inventory, "I_FLINT", 2);
    const float MassBefore = GetCarriedMassKg(Inventory);
    // The wood and flint are present but the fiber is missing, so the recipe must be refused
    // before the first input is taken.
    TestFalse("Incomplete recipe rejected", StartCraft(Inventory, "I_STONE_AXE", 0.0));
    TestEqual("Failure consumes nothing", GetCarriedMassKg(Inventory), MassBefore);

    Add(Inventory, "I_FIBER", 2);
    TestTrue("Exact canonical recipe accepted", StartCraft(Inventory, "I_STONE_AXE", 0.0));
    // The inventory held exactly 2 wood, 2 flint and 2 fiber, so nothing may remain. Starting a
    // craft takes the inputs without delivering the axe, which is why one is added by hand next.
    TestEqual("Exact inputs consumed", static_cast<int32>(Inventory.size()), 0);

    TestTrue("Output fits", Add(Inventory, "I_STONE_AXE", 1));
    TestEqual("Tool durability from catalog", Inventory.empty() ? -1.f : Inventory[0].Durability, 120.f);
    TestTrue("Tool has unique instance ID", !Inventory.empty() && Inventory[0].InstanceId.IsValid());

    Add(Inventory, "I_STONE_AXE", 1);
    // Each tool has its own wear and id, so a second axe takes a second entry instead of raising a
    // count.
    TestEqual("Tools never stack", static_cast<int32>(Inventory.size()), 2);
    TestTrue("Tool IDs distinct", Inventory.size() >= 2 && Inventory[1].InstanceId != Inventory[0].InstanceId);

    const float MassWithTools = GetCarriedMassKg(Inventory);
    // With two axes already carried, 80 more wood passes the limit. None of it may be added, not
    // even the part that would fit.
    TestFalse("Overweight rejected", Add(Inventory, "I_WOOD", 80));
    TestEqual("Overweight failure atomic", GetCarriedMassKg(Inventory), MassWithTools);

    const FKRVItemDefinition* Axe = GetItemCatalog().Find(FName("I_STONE_AXE"));
    if (!TestNotNull("Stone axe definition", Axe))
        return false;
    TestEqual("Craft time unchanged", Axe->CraftSeconds, 20.f);
    return true;
}

// Uses one axe from new to broken, with refused harvests in between that must cost no wear, and
// ends with bare hands and a pick. The axe is added first and stays at index 0, where the
// durability helper reads it.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVTools, "KRV.Tools.AtomicHarvest", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVTools::RunTest(const FString&)
{
    using KRVInventoryChecks::Add;
    TArray<FKRVStack> Inventory;
    // Returns -1 for an empty inventory, a value no expected durability uses, so a vanished tool
    // fails the comparison.
    auto ToolDurability = [&Inventory] { return Inventory.empty() ? -1.f : Inventory[0].Durability; };

    Add(Inventory, "I_STONE_AXE", 1);
    FGuid Equipped = FindUsableTool(Inventory, "I_STONE_AXE");
    TestTrue("Owned tool can be equipped", Equipped.IsValid());
    TestFalse("Unowned pick cannot be equipped", FindUsableTool(Inventory, "I_STONE_PICK").IsValid());

    TestFalse("Axe cannot mine stone", GatherWithTool(Inventory, Equipped, "I_STONE", true, 0.0));
    TestEqual("Invalid target consumes no durability", ToolDurability(), 120.f);

    TestTrue("Axe harvests wood", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    // One unit gathered costs one point: 120 becomes 119, and the wood count becomes 1.
    TestEqual("One durability per canonical unit", ToolDurability(), 119.f);
    TestEqual("No invented gathering bonus", CountItems(Inventory, "I_WOOD", -1.0), 1);

    // Brings the wood to 78 beside the axe, which leaves no room for one more unit. The refusal
    // must come before the wear is charged.
    Add(Inventory, "I_WOOD", 77);
    TestFalse("Full inventory rejects tool harvest", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    TestEqual("Full inventory failure consumes no durability", ToolDurability(), 119.f);

    // Clearing the wood makes room again, so the next harvest can test the last point of
    // durability and not the weight limit.
    std::erase_if(Inventory, [](const FKRVStack& Stack) { return Stack.ItemId == FName("I_WOOD"); });
    if (!Inventory.empty())
        Inventory[0].Durability = 1.f;
    TestTrue("Last tool use succeeds", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    // The stack is checked to be the axe first, because if the broken tool had been removed, the
    // new wood would sit at index 0.
    if (!Inventory.empty() && Inventory[0].ItemId == FName("I_STONE_AXE"))
        TestEqual("Broken tool retained", Inventory[0].Durability, 0.f);
    else
        TestTrue("Broken tool retained", false);
    // GatherWithTool clears the caller's id when the tool breaks, so Equipped changes here without
    // an assignment in the test.
    TestFalse("Broken tool unequipped", Equipped.IsValid());
    TestFalse("Broken tool cannot be reequipped", FindUsableTool(Inventory, "I_STONE_AXE").IsValid());

    // Equipped is empty by now, and the true flag asks for a tool, so the call fails. With false,
    // as for the fiber below, an empty id means bare hands.
    TestFalse("No equipped instance rejects use", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    FGuid NoTool;
    TestTrue("Hands remain usable for bootstrapping", GatherWithTool(Inventory, NoTool, "I_FIBER", false, 0.0));

    Inventory.clear();
    Add(Inventory, "I_STONE_PICK", 1);
    Equipped = Inventory.empty() ? FGuid() : Inventory[0].InstanceId;
    TestTrue("Pick mines flint family", GatherWithTool(Inventory, Equipped, "I_FLINT", true, 0.0));
    return true;
}

namespace KRVPersistenceChecks
{
// The fixture world's owner credential; only its digest is stored in the world.
constexpr const char* OwnerCredential = "emberhold-fixture-owner-0001";
static_assert(std::char_traits<char>::length(OwnerCredential) == 28);

// Gives every restored field a value that stands out: a worn axe that is also equipped, an
// unfinished craft and a running cooldown. A restore that fell back to defaults could not match
// them.
FKRVPlayerRecord MakeFixturePlayer()
{
    FKRVPlayerRecord Player;
    Player.Position = FVector(123.0, 234.0, 80.0);
    Player.Rotation = FRotator();
    Player.Health = 200.f;
    AddItems(Player.Inventory, FName("I_STONE_AXE"), 1, 0.0, 80.f);
    if (!Player.Inventory.empty())
    {
        Player.Inventory[0].Durability = 118.f;
        Player.EquippedInstance = Player.Inventory[0].InstanceId;
    }
    Player.CraftingItem = FName("I_STONE_PICK");
    Player.CraftOperation = FGuid::NewGuid();
    Player.CraftingRemaining = 12.5;
    // 0.4 has no exact binary form, unlike 12.5, so the later exact comparison also proves that
    // the number survives being written as text and read back.
    Player.GatherCooldown = 0.4;
    return Player;
}
} // namespace KRVPersistenceChecks

// Writes a world with two commits and three checkpoints, damages its files on disk and opens it
// again. The first damage can be repaired from an older snapshot and the journal; the second
// removes a committed operation and must block the world.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVRecovery, "KRV.Persistence.Recovery", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVRecovery::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    // Profile ids and file checks build on this digest, so it is first held to the published
    // result for "abc", in upper-case hex.
    TestEqual("SHA256 known vector", Sha256HexOfString("abc"), FString("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));

    const FString Slot = MakeSlot(Persistence.SlotPrefix);
    const FString Folder = WorldFolder(Persistence.Area, Slot);
    const FString ProfileId = Sha256HexOfString(KRVPersistenceChecks::OwnerCredential);
    // Declared outside the block because the store it is copied from is destroyed before the
    // comparison.
    FKRVWorldRecord Expected;
    {
        auto First = std::make_unique<FKRVWorldStore>();
        if (!TestTrue("New world committed", First->Open(Folder, Slot)))
        {
            AddError(First->LastError);
            return false;
        }
        auto Second = std::make_unique<FKRVWorldStore>();
        // The first store is still open, and two writers on one folder could each commit their own
        // history.
        TestFalse("Second writer refused", Second->Open(Folder, Slot));

        FKRVWorldRecord Candidate = First->Record;
        Candidate.Players.Add(ProfileId, KRVPersistenceChecks::MakeFixturePlayer());
        Candidate.SimulationSeconds = 37.25;
        TestTrue("Player and pending craft committed", First->Commit(Candidate));
        // The second of three snapshots; the first came from opening the new world.
        TestTrue("Second checkpoint committed", First->PublishSnapshot());

        // Starts again from the committed record, so the next change builds on whatever the store
        // updated during the commit.
        Candidate = First->Record;
        // This change belongs to the second commit alone, which makes 19 the marker for whether
        // that commit was recovered.
        if (int32* Wood = Candidate.Nodes.Find(FName("N0_I_WOOD")))
            *Wood = 19;
        else
            AddError("The world has no node N0_I_WOOD");
        TestTrue("World change committed atomically", First->Commit(Candidate));
        TestTrue("Third checkpoint committed", First->PublishSnapshot());
        Expected = First->Record;

        const FKRVWorldRecord& Current = First->Record;
        FString Error;
        FKRVWorldRecord Duplicated = Current;
        if (FKRVPlayerRecord* Player = Duplicated.Players.Find(ProfileId); Player && !Player->Inventory.empty())
            Player->Inventory.push_back(Player->Inventory[0]);
        TestFalse("Duplicate instances rejected", FKRVWorldRecord::Validate(Duplicated, Slot, Current.DefinitionsHash, Error));
        FKRVWorldRecord UnknownSchema = Current;
        UnknownSchema.SchemaVersion = 999;
        TestFalse("Unknown schema rejected", FKRVWorldRecord::Validate(UnknownSchema, Slot, Current.DefinitionsHash, Error));
        // The record itself is valid here; it is the expected definitions hash that does not
        // match.
        TestFalse("Mixed definitions rejected", FKRVWorldRecord::Validate(Current, Slot, "different", Error));
        // Both stores must be gone before the files are edited and reopened, or the folder would
        // still be held by the first one.
        Second.reset();
        First.reset();
    }

    // With true the newest name comes first, so index 0 is the latest snapshot. The journal is
    // listed the other way round, with its newest entry at the back.
    TArray<FString> Snapshots = KRVWorldFiles::ListRecordFileNames(Folder + "/Snapshots", true);
    TestEqual("Three verified recoveries retained", int32(Snapshots.size()), 3);
    if (!Snapshots.empty())
        FFileHelper::SaveStringToFile("corrupt snapshot fixture", Folder + "/Snapshots/" + Snapshots[0]);
    const TArray<FString> Journal = KRVWorldFiles::ListRecordFileNames(Folder + "/Journal", false);
    const FString NewestJournal = Journal.empty() ? FString() : Folder + "/Journal/" + Journal.back();
    FString JournalText;
    if (!Journal.empty() && FFileHelper::LoadFileToString(JournalText, NewestJournal))
        FFileHelper::SaveStringToFile(JournalText, Folder + "/Journal/" + Journal.back().substr(0, 20) + "_duplicate.json");

    {
        // The newest snapshot is unreadable, so the store must take an older one and replay the
        // journal on top of it.
        FKRVWorldStore Restored;
        if (!TestTrue("Corrupt latest snapshot recovered through earlier snapshot and WAL", Restored.Open(Folder, Slot)))
        {
            AddError(Restored.LastError);
            return false;
        }
        TestTrue("Backup fallback reported", Restored.bBackupRecovery);
        // The clock must still read 37.25; time that passed while the world was closed is not
        // added.
        TestEqual("No wall-clock catchup", Restored.Record.SimulationSeconds, Expected.SimulationSeconds);
        // Applying the duplicate as a new operation would move this number past the expected one.
        TestEqual("LSN applied once", Restored.Record.LastCommittedLsn, Expected.LastCommittedLsn);
        const FKRVPlayerRecord* Player = Restored.Record.Players.Find(ProfileId);
        if (!TestNotNull("Restored fixture player", Player))
            return false;
        TestEqual("Craft remaining restored exactly", Player->CraftingRemaining, 12.5);
        TestEqual("Cooldown restored exactly", Player->GatherCooldown, 0.4);
        TestEqual("Durability restored exactly", Player->Inventory.empty() ? -1.f : Player->Inventory[0].Durability, 118.f);
        // The equipped id is a reference to a stack, so it is useful only if the restored axe kept
        // the same id.
        if (Player->Inventory.empty() || Player->EquippedInstance != Player->Inventory[0].InstanceId)
            AddNotEqualError("Equipment instance restored");
        TestEqual("Replay duplicate does not duplicate items", int32(Player->Inventory.size()), 1);
        const int32* Wood = Restored.Record.Nodes.Find(FName("N0_I_WOOD"));
        // The snapshot before the damaged one was taken ahead of this change, so 19 can come from
        // nowhere but the replayed journal. A missing node gives -1.
        TestEqual("Resource depletion restored", Wood ? *Wood : -1, 19);
    }

    // The path was stored before the duplicate was written, so it still names the original journal
    // file.
    FFileHelper::SaveStringToFile("corrupt committed WAL fixture", NewestJournal);
    // The restored store went out of scope above, so a refusal here comes from the damaged journal
    // and not from a folder still in use.
    FKRVWorldStore Blocked;
    TestFalse("Missing valid committed operation blocks loading", Blocked.Open(Folder, Slot));
    // After a failed open the store must not count as open, or later commits could build on
    // incomplete history.
    TestFalse("Blocked world is not writable", Blocked.bOpen);
    // A slot name becomes part of a folder path, so one that climbs to the parent folder has to be
    // refused by the name check itself.
    TestFalse("Path traversal slot rejected", FKRVWorldStore::IsValidSlotName("../Local"));
    return true;
}
