// Registered check of tool repair.
#include "AutomationTest.h"
#include "Authority/KRVPlayerRules.h"

// Repairs one of two worn axes through ApplyToolRepair and checks that a repair happens completely
// or not at all. Each request names the owner, the tool instance, the wear the player saw and a
// sequence number, and is accepted when that number is one above the player's StorageSequence. The
// steps share one world record, so materials and sequence carry over from each call to the next,
// and their order matters.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVRepairTest, "KRV.Tools.AtomicRepairAndSharedReplayGuard",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVRepairTest::RunTest(const FString&)
{
    const FName Axe("I_STONE_AXE"), Wood("I_WOOD"), Flint("I_FLINT"), Fiber("I_FIBER");
    FKRVWorldRecord World;
    const FString Owner = Sha256HexOfString("repair_owner");
    const FString Foreign = Sha256HexOfString("foreign");
    FKRVPlayerRecord& P = World.Players.Add(Owner, FKRVPlayerRecord());
    AddItems(P.Inventory, Axe, 2, 0.0, 80.f);
    if (P.Inventory.size() != 2)
    {
        AddError("Two single tools expected");
        return false;
    }
    P.Inventory[0].Durability = 118.f;
    P.Inventory[1].Durability = 77.f;
    const FGuid A = P.Inventory[0].InstanceId;
    const FGuid B = P.Inventory[1].InstanceId;
    P.EquippedInstance = A;
    P.GatherCooldown = 0.4;
    auto Player = [&]() -> FKRVPlayerRecord& { return FindPlayerRecordChecked(World, Owner); };
    // Searches again on every call, because adding items can move the inventory's storage and
    // leave an earlier stack pointer dangling.
    auto Stack = [&](const FGuid& Id) -> FKRVStack* {
        for (FKRVStack& S : Player().Inventory)
            if (S.InstanceId == Id)
                return &S;
        return nullptr;
    };
    auto Add = [&](FName Item) { AddItems(Player().Inventory, Item, 1, 0.0, 80.f); };

    const TMap<FName, int32> Cost = ComputeRepairCost(*Stack(A));
    // The axe is 2 points below its full 120, yet wood, flint and fiber each cost a whole unit.
    TestEqual("Small wear still rounds each canonical input up", Cost.Num(), 3);
    TestEqual("Wood repair rounding", Cost.Contains(Wood) ? *Cost.Find(Wood) : 0, 1);
    TestEqual("Flint repair rounding", Cost.Contains(Flint) ? *Cost.Find(Flint) : 0, 1);

    Add(Wood);
    Add(Flint);
    const float Carried = GetCarriedMassKg(Player().Inventory);
    TestFalse("Missing fiber rejects whole repair", ApplyToolRepair(World, Owner, A, 118.f, 1));
    // Comparing total mass covers the wood and the flint with one figure.
    TestEqual("Failed repair consumes no partial materials", GetCarriedMassKg(Player().Inventory), Carried, 1.e-4f);
    TestEqual("Failed operation does not advance sequence", Player().StorageSequence, int64(0));

    Add(Fiber);
    // All three materials are now carried and sequence 1 is still unused, so the next two refusals
    // come from the wrong owner and from wear 119 against the actual 118.
    TestFalse("Foreign owner cannot repair this item", ApplyToolRepair(World, Foreign, A, 118.f, 1));
    TestFalse("Stale displayed wear rejected", ApplyToolRepair(World, Owner, A, 119.f, 1));
    TestTrue("Exact materials repair selected instance", ApplyToolRepair(World, Owner, A, 118.f, 1));

    if (!TestNotNull("Original identity retained", Stack(A)))
        return false;
    TestEqual("Catalog durability restored", Stack(A)->Durability, 120.f, 1.e-4f);
    TestEqual("Other tool not changed", Stack(B) ? Stack(B)->Durability : -1.f, 77.f, 1.e-4f);
    if (Player().EquippedInstance != A)
        AddNotEqualError("Equipped instance retained");
    TestEqual("Repair does not reset gathering cadence", Player().GatherCooldown, 0.4, 1.e-4);
    TestEqual("Repair shares persistent inventory sequence", Player().StorageSequence, int64(1));
    TestEqual("Terminal repair inputs consumed", CountItems(Player().Inventory, Wood, 0.0), 0);

    // Clearing the cooldown and restoring wear and materials leaves the reused sequence 1 as the
    // reason for refusal.
    Player().TransferCooldown = 0.0;
    Stack(A)->Durability = 118.f;
    Add(Wood);
    Add(Flint);
    Add(Fiber);
    TestFalse("Replay rejected even when wear and materials match again", ApplyToolRepair(World, Owner, A, 118.f, 1));
    TestEqual("Replay preserves available inputs", CountItems(Player().Inventory, Wood, 0.0), 1);

    // Moving the sequence to 2 by hand makes a request numbered 2 stale, and 3 becomes the next
    // valid number.
    Player().StorageSequence = 2;
    TestFalse("Intervening chest sequence also invalidates old repair", ApplyToolRepair(World, Owner, A, 118.f, 2));

    // No materials are added here: the two refused calls left one of each, and that has to pay for
    // the repair from zero.
    Stack(A)->Durability = 0.f;
    Player().EquippedInstance = FGuid();
    TestTrue("Broken unequipped tool can be repaired", ApplyToolRepair(World, Owner, A, 0.f, 3));
    TestFalse("Repair does not auto equip broken tool", Player().EquippedInstance.IsValid());

    Player().TransferCooldown = 0.0;
    // Wear 120 and sequence 4 both match the current state, so neither the stale-wear check nor
    // the replay check explains this refusal.
    TestFalse("Full tool cannot charge another repair", ApplyToolRepair(World, Owner, A, 120.f, 4));
    TestEqual("Full-tool rejection keeps sequence", Player().StorageSequence, int64(3));
    return true;
}
