// Registered checks of the item operations on bare inventories.
#include "AutomationTest.h"
#include "KRVPrototype.h"

namespace KRVInventoryChecks
{
// Fixes the two trailing arguments of AddItems at 0.0 and 80, so the checks vary only the item and
// the units. The result of AddItems is passed through, which lets a check assert on refusal as
// well as success.
bool Add(TArray<FKRVStack>& Stacks, const char* Item, int32 Units) { return AddItems(Stacks, FName(Item), Units, 0.0, 80.f); }
} // namespace KRVInventoryChecks
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVTransactions, "KRV.Inventory.Transactions", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVTransactions::RunTest(const FString&)
{
    using KRVInventoryChecks::Add;
    TArray<FKRVStack> Inventory;
    TestFalse("Cannot craft without inputs", StartCraft(Inventory, "I_STONE_AXE", 0.0));
    TestFalse("Unknown item rejected", Add(Inventory, "BAD", 1));
    TestFalse("Negative quantity rejected", Add(Inventory, "I_WOOD", -1));

    // Wood and flint alone leave the axe recipe short of fiber; the two fiber added further down
    // make the same StartCraft call succeed.
    Add(Inventory, "I_WOOD", 2);
    Add(Inventory, "I_FLINT", 2);
    // The carried mass stands in for the whole inventory: an input taken by the refused craft
    // would lower it.
    const float MassBefore = GetCarriedMassKg(Inventory);
    TestFalse("Incomplete recipe rejected", StartCraft(Inventory, "I_STONE_AXE", 0.0));
    TestEqual("Failure consumes nothing", GetCarriedMassKg(Inventory), MassBefore);

    Add(Inventory, "I_FIBER", 2);
    TestTrue("Exact canonical recipe accepted", StartCraft(Inventory, "I_STONE_AXE", 0.0));
    // An empty inventory shows two things at once: the inputs are gone, and StartCraft does not
    // put the finished axe in. The next check therefore adds the axe itself.
    TestEqual("Exact inputs consumed", static_cast<int32>(Inventory.size()), 0);

    TestTrue("Output fits", Add(Inventory, "I_STONE_AXE", 1));
    // The -1 fallback makes an empty inventory fail the comparison with 120 instead of indexing
    // past the end.
    TestEqual("Tool durability from catalog", Inventory.empty() ? -1.f : Inventory[0].Durability, 120.f);
    TestTrue("Tool has unique instance ID", !Inventory.empty() && Inventory[0].InstanceId.IsValid());

    Add(Inventory, "I_STONE_AXE", 1);
    TestEqual("Tools never stack", static_cast<int32>(Inventory.size()), 2);
    // The size test comes first because Inventory[1] exists only if the second axe opened its own
    // stack.
    TestTrue("Tool IDs distinct", Inventory.size() >= 2 && Inventory[1].InstanceId != Inventory[0].InstanceId);

    const float MassWithTools = GetCarriedMassKg(Inventory);
    TestFalse("Overweight rejected", Add(Inventory, "I_WOOD", 80));
    TestEqual("Overweight failure atomic", GetCarriedMassKg(Inventory), MassWithTools);

    const FKRVItemDefinition* Axe = GetItemCatalog().Find(FName("I_STONE_AXE"));
    // Axe is dereferenced below, so a missing definition has to end the test here.
    if (!TestNotNull("Stone axe definition", Axe))
        return false;
    TestEqual("Craft time unchanged", Axe->CraftSeconds, 20.f);
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVTools, "KRV.Tools.AtomicHarvest", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVTools::RunTest(const FString&)
{
    using KRVInventoryChecks::Add;
    TArray<FKRVStack> Inventory;
    // Captured by reference, so each call reads the current first stack. It relies on the tool
    // staying at index 0, with harvested items behind it.
    auto ToolDurability = [&Inventory] { return Inventory.empty() ? -1.f : Inventory[0].Durability; };

    Add(Inventory, "I_STONE_AXE", 1);
    FGuid Equipped = FindUsableTool(Inventory, "I_STONE_AXE");
    TestTrue("Owned tool can be equipped", Equipped.IsValid());
    TestFalse("Unowned pick cannot be equipped", FindUsableTool(Inventory, "I_STONE_PICK").IsValid());

    TestFalse("Axe cannot mine stone", GatherWithTool(Inventory, Equipped, "I_STONE", true, 0.0));
    TestEqual("Invalid target consumes no durability", ToolDurability(), 120.f);

    TestTrue("Axe harvests wood", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    // One harvested wood costs one point: 120 - 1 = 119.
    TestEqual("One durability per canonical unit", ToolDurability(), 119.f);
    TestEqual("No invented gathering bonus", CountItems(Inventory, "I_WOOD", -1.0), 1);

    // With the unit already harvested this makes 78 wood beside the axe, and the next unit must be
    // refused.
    Add(Inventory, "I_WOOD", 77);
    TestFalse("Full inventory rejects tool harvest", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    TestEqual("Full inventory failure consumes no durability", ToolDurability(), 119.f);

    // Dropping the wood makes room again and leaves the axe first, where its durability is set to
    // 1 so that the next harvest is its last.
    std::erase_if(Inventory, [](const FKRVStack& Stack) { return Stack.ItemId == FName("I_WOOD"); });
    if (!Inventory.empty())
        Inventory[0].Durability = 1.f;
    TestTrue("Last tool use succeeds", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    // The item is compared as well because the harvested wood is also in the inventory; had the
    // axe been removed, index 0 would hold wood.
    if (!Inventory.empty() && Inventory[0].ItemId == FName("I_STONE_AXE"))
        TestEqual("Broken tool retained", Inventory[0].Durability, 0.f);
    else
        TestTrue("Broken tool retained", false);
    // GatherWithTool is expected to clear the caller's Equipped when the tool breaks, so the same
    // variable serves as the empty hand below.
    TestFalse("Broken tool unequipped", Equipped.IsValid());
    TestFalse("Broken tool cannot be reequipped", FindUsableTool(Inventory, "I_STONE_AXE").IsValid());

    TestFalse("No equipped instance rejects use", GatherWithTool(Inventory, Equipped, "I_WOOD", true, 0.0));
    // An invalid ID is accepted when the tool flag is false, whereas the call just above passes
    // true and is refused.
    FGuid NoTool;
    TestTrue("Hands remain usable for bootstrapping", GatherWithTool(Inventory, NoTool, "I_FIBER", false, 0.0));

    Inventory.clear();
    Add(Inventory, "I_STONE_PICK", 1);
    Equipped = Inventory.empty() ? FGuid() : Inventory[0].InstanceId;
    TestTrue("Pick mines flint family", GatherWithTool(Inventory, Equipped, "I_FLINT", true, 0.0));
    return true;
}
