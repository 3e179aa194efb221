// Repair, defeat, loot, respawn, inspection, research and stations on a world copied from an
// isolated store; every accepted request is committed, so a rule looser than validation fails here.
#include <cmath>
#include <limits>

#include "Camp/KRVCamp.h"
#include "Records/KRVContentFiles.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceFixture.h"
#include "helpers/ContentFixture.h"

using namespace KRVWorldFixtures;

namespace
{
const FName Wood("I_WOOD"), Flint("I_FLINT"), Fiber("I_FIBER"), Bone("I_BONE"), Herb("I_HERB"), Axe("I_STONE_AXE"),
    Skin("I_WATERSKIN"), Shield("I_SHIELD_WOOD"), Ration("I_RATION_PLANT");
} // namespace

class PlayerRules : public FSliceStoreFixture
{
protected:
    // Receives the sentence of a refused rule. The table loops empty it before the call under
    // test, so a sentence left by an earlier case cannot pass for the expected one.
    FString Message;

    // ASSERT_TRUE needs a void function and leaves only this helper: the failure is recorded, but
    // the calling test goes on.
    static void Give(FKRVPlayerRecord& Player, FName Item, int32 Units, double Now = 0.0)
    {
        ASSERT_TRUE(AddItems(Player.Inventory, Item, Units, Now, 80.f)) << Item.ToString();
    }
    // A corpse of the visitor at Position holding Contents.
    static FKRVCorpseRecord& AddCorpse(FKRVWorldRecord& World, const FVector& Position, TArray<FKRVStack> Contents, const FString& Owner)
    {
        FKRVCorpseRecord Corpse;
        Corpse.Id = FGuid::NewGuid();
        Corpse.Life = FGuid::NewGuid();
        Corpse.Owner = Owner;
        Corpse.Position = Position;
        Corpse.ExpiresAt = World.SimulationSeconds + 1800.0;
        Corpse.Contents = std::move(Contents);
        World.Corpses.push_back(std::move(Corpse));
        return World.Corpses.back();
    }
    // Level 3 with the settlement research, standing beside Point.
    static void Qualify(FKRVPlayerRecord& Player, const FVector& Point)
    {
        Player.Slice.Level = 3;
        Player.Slice.NaturalXp = 200;
        Player.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE")};
        Player.Position = Point + FVector(0.0, 0.0, 100.0);
    }
    // A foundation and a finished, paid station of the owner on it; returns the station's id.
    static FGuid AddStation(FKRVWorldRecord& World, const FString& Owner, const char* Definition, int32 CellX)
    {
        const FKRVBuildRecord Slab = MakeCompletePiece("B_FOUNDATION_WOOD", Owner, CellX, 3, 0, FGuid());
        World.Builds.push_back(Slab);
        World.Builds.push_back(MakeCompletePiece(Definition, Owner, CellX, 3, 0, Slab.Id, 0, 1));
        return World.Builds.back().Id;
    }
    // An unknown id records a failure and returns the first build so that the caller can go on;
    // this needs a world with at least one build.
    static FKRVBuildRecord& Build(FKRVWorldRecord& World, const FGuid& Id)
    {
        for (FKRVBuildRecord& B : World.Builds)
            if (B.Id == Id)
                return B;
        ADD_FAILURE() << "no build";
        return World.Builds.front();
    }
    // An equipped axe worn to 118 of 120 and the one wood, flint and fiber its repair costs.
    static void WornAxe(FKRVPlayerRecord& Player)
    {
        Player.Inventory.clear();
        Give(Player, Axe, 1);
        Give(Player, Wood, 1);
        Give(Player, Flint, 1);
        Give(Player, Fiber, 1);
        Player.Inventory[0].Durability = 118.f;
        Player.EquippedInstance = Player.Inventory[0].InstanceId;
    }
    // The owner's workbench and kitchen, complete and paid on their foundations, and the owner
    // qualified beside the bench: committed.
    void CommitStations(FGuid& Bench, FGuid& Kitchen)
    {
        FKRVWorldRecord W = Copy();
        Bench = AddStation(W, Owner, "B_STATION_S_WORKBENCH", -5);
        Kitchen = AddStation(W, Owner, "B_STATION_S_KITCHEN", -4);
        Qualify(PlayerOf(W, Owner), GetPieceCenter(Build(W, Bench)));
        ASSERT_TRUE(Commit(W));
    }
    // The owner at the kitchen with three plants and one wood; 5 s of fuel stored.
    void ReadyToCook(FKRVWorldRecord& W, const FGuid& Kitchen) const
    {
        FKRVPlayerRecord& Cook = PlayerOf(W, Owner);
        Cook.Position = GetPieceCenter(Build(W, Kitchen)) + FVector(0.0, 0.0, 100.0);
        Cook.Inventory.clear();
        Give(Cook, FName("I_PLANT"), 3, W.SimulationSeconds);
        Give(Cook, Wood, 1);
        Build(W, Kitchen).FuelSeconds = 5.0;
    }
};

TEST_F(PlayerRules, Repair)
{
    // An empty Expected means that no repair is possible, not that it is free.
    struct FCostCase
    {
        FName Item;
        int32 Count;
        float Durability;
        TMap<FName, int32> Expected;
    };
    const FName Cord("I_CORD");
    const float Nan = std::numeric_limits<float>::quiet_NaN();
    // The missing share of durability scales the cost, rounded up per material. The shield holds
    // 180: at 90 half is missing, so wood goes from 3 to 2 and fiber from 2 to 1, while cord stays
    // at 1. At 178.2 one hundredth is missing and each material still costs a unit. The rows with
    // an empty map are a full axe, a stack of two, a negative or NaN durability, an item that
    // cannot be repaired and an unknown one.
    const FCostCase Costs[] = {
        {Axe, 1, 0.f, {{Wood, 1}, {Flint, 1}, {Fiber, 1}}},
        {Axe, 1, 118.f, {{Wood, 1}, {Flint, 1}, {Fiber, 1}}},
        {Shield, 1, 0.f, {{Wood, 3}, {Fiber, 2}, {Cord, 1}}},
        {Shield, 1, 90.f, {{Wood, 2}, {Fiber, 1}, {Cord, 1}}},
        {Shield, 1, 178.2f, {{Wood, 1}, {Fiber, 1}, {Cord, 1}}},
        {FName("I_SPEAR"), 1, 0.f, {{Wood, 2}, {Flint, 1}, {Cord, 1}}},
        {Axe, 1, 120.f, {}},
        {Axe, 2, 60.f, {}},
        {Axe, 1, -1.f, {}},
        {Axe, 1, Nan, {}},
        {Wood, 1, 0.f, {}},
        {FName("I_NOT_AN_ITEM"), 1, 0.f, {}},
    };
    for (const FCostCase& Case : Costs)
    {
        FKRVStack Stack;
        Stack.ItemId = Case.Item;
        Stack.Count = Case.Count;
        Stack.Durability = Case.Durability;
        EXPECT_EQ(ComputeRepairCost(Stack), Case.Expected) << Case.Item.ToString() << " at " << Case.Durability;
    }

    FKRVWorldRecord World = Copy();
    FKRVPlayerRecord& P = PlayerOf(World, Owner);
    WornAxe(P);
    const FGuid Tool = P.Inventory[0].InstanceId;
    // Committed once, so that each case below starts from the same valid world through Copy().
    ASSERT_TRUE(Commit(World));

    struct FRefusal
    {
        const char* What;
        FGuid Tool;
        float Seen;
        int64 Sequence;
        std::function<void(FKRVPlayerRecord&)> Edit;
    };
    // Leaves the record valid, so the request itself is what is wrong in those rows.
    const auto Keep = [](FKRVPlayerRecord&) {};
    // The request that passes is the axe, 118 and sequence 1, with 0 stored. Each row spoils one
    // part of the request or of the record. The sequence must be exactly the stored one plus one;
    // the two int64 extremes would expose arithmetic that wraps. The durability is compared
    // without tolerance, so one float step either way is refused.
    const FRefusal Refusals[] = {
        {"replayed sequence", Tool, 118.f, 0, Keep},
        {"sequence + 2", Tool, 118.f, 2, Keep},
        {"largest sequence", Tool, 118.f, std::numeric_limits<int64>::max(), Keep},
        {"smallest sequence", Tool, 118.f, std::numeric_limits<int64>::min(), Keep},
        {"one float step fresher", Tool, std::nextafter(118.f, 200.f), 1, Keep},
        {"one float step staler", Tool, std::nextafter(118.f, 0.f), 1, Keep},
        {"not finite", Tool, Nan, 1, Keep},
        {"infinite", Tool, std::numeric_limits<float>::infinity(), 1, Keep},
        {"zero tool", FGuid(), 118.f, 1, Keep},
        {"unknown tool", FGuid::NewGuid(), 118.f, 1, Keep},
        {"cooldown after a chest transfer", Tool, 118.f, 1, [](FKRVPlayerRecord& R) { R.TransferCooldown = 0.1; }},
        {"hand craft running", Tool, 118.f, 1,
         [](FKRVPlayerRecord& R) {
             R.CraftingItem = FName("I_CORD");
             R.CraftOperation = FGuid::NewGuid();
         }},
        {"no health", Tool, 118.f, 1, [](FKRVPlayerRecord& R) { R.Health = 0.f; }},
        {"a material missing", Tool, 118.f, 1, [](FKRVPlayerRecord& R) { ConsumeItems(R.Inventory, {{FName("I_FLINT"), 1}}, 0.0); }},
        {"stack of two", Tool, 118.f, 1, [](FKRVPlayerRecord& R) { R.Inventory[0].Count = 2; }},
    };
    for (const FRefusal& Case : Refusals)
    {
        FKRVWorldRecord Candidate = Copy();
        Case.Edit(PlayerOf(Candidate, Owner));
        // Taken after Edit, so the comparison shows what the refused repair changed and not what
        // the row prepared. Comparing the whole world also catches materials taken before a late
        // refusal.
        const FKRVWorldRecord Before = Candidate;
        EXPECT_FALSE(ApplyToolRepair(Candidate, Owner, Case.Tool, Case.Seen, Case.Sequence)) << Case.What;
        EXPECT_EQ(Candidate, Before) << Case.What;
    }
    {
        // The tool id is real but lies in the owner's inventory; naming it under another profile
        // must not reach it.
        FKRVWorldRecord Candidate = Copy();
        EXPECT_FALSE(ApplyToolRepair(Candidate, Visitor, Tool, 118.f, 1)) << "another profile";
    }

    FKRVWorldRecord Candidate = Copy();
    ASSERT_TRUE(ApplyToolRepair(Candidate, Owner, Tool, 118.f, 1));
    const int64 Lsn = Store.Record.LastCommittedLsn;
    ASSERT_TRUE(Commit(Candidate));
    EXPECT_EQ(Store.Record.LastCommittedLsn, Lsn + 1);
    const FKRVPlayerRecord& After = PlayerOf(Store.Record, Owner);
    // The repair edits the stack in place: the id stays, so the equipped reference still holds.
    EXPECT_EQ(After.Inventory[0].InstanceId, Tool);
    EXPECT_EQ(After.Inventory[0].Durability, 120.f);
    EXPECT_EQ(After.Inventory.size(), 1u);
    EXPECT_EQ(After.EquippedInstance, Tool);
    EXPECT_EQ(After.StorageSequence, 1);
    // The same cooldown that a chest transfer sets; a refusal row shows that a repair has to wait
    // for it too.
    EXPECT_EQ(After.TransferCooldown, 0.15);
    // An id that is not carried falls back to the first stack; with an empty inventory there is
    // nothing to fall back to and the result is null.
    EXPECT_EQ(FindSelectedInventoryStack(After.Inventory, FGuid::NewGuid()), &After.Inventory[0]);
    EXPECT_EQ(FindSelectedInventoryStack({}, Tool), nullptr);
}

TEST_F(PlayerRules, DefeatLoot)
{
    FKRVWorldRecord W = Copy();
    const double Now = W.SimulationSeconds;
    FKRVPlayerRecord& V = PlayerOf(W, Visitor);
    // The order fixes the indexes used below: wood 0, shield 1, axe 2. The corpse must list them
    // in the same order.
    Give(V, Wood, 5);
    Give(V, Shield, 1);
    Give(V, Axe, 1);
    V.Slice.Shield = V.Inventory[1].InstanceId;
    V.Slice.Fighter.ShieldDurability = 180.0;
    V.EquippedInstance = V.Inventory[2].InstanceId;
    // Copies, because death empties the inventory and the respawn later gives a new life.
    const TArray<FKRVStack> Carried = V.Inventory;
    const FGuid Life = V.Slice.Life;

    // The third argument asks for a surrender, which counts only for a player who is already down.
    EXPECT_FALSE(DefeatPlayer(W, Visitor, true, Message));
    EXPECT_EQ(Message, KRVPlayerText::SurrenderOnlyDown);
    // The first defeat only downs the player: a 30 s window opens and the goods stay with them.
    ASSERT_TRUE(DefeatPlayer(W, Visitor, false, Message));
    EXPECT_EQ(PlayerOf(W, Visitor).Slice.LifeState, FName("Down"));
    EXPECT_EQ(PlayerOf(W, Visitor).Slice.DownUntil, Now + 30.0);
    EXPECT_EQ(PlayerOf(W, Visitor).Inventory, Carried);
    ASSERT_TRUE(Commit(W));

    W = Copy();
    ASSERT_TRUE(DefeatPlayer(W, Visitor, false, Message)) << "a second blow kills";
    const FKRVPlayerRecord& Dead = PlayerOf(W, Visitor);
    ASSERT_EQ(W.Corpses.size(), 1u);
    const FKRVCorpseRecord& Corpse = W.Corpses[0];
    // The whole inventory moves over with its order and ids kept. Revision 1 is the number the
    // first loot request has to quote.
    EXPECT_EQ(Corpse.Contents, Carried);
    EXPECT_EQ(Corpse.Owner, Visitor);
    EXPECT_EQ(Corpse.Life, Life);
    EXPECT_EQ(Corpse.Revision, 1);
    EXPECT_EQ(Corpse.ExpiresAt, Now + 1800.0);
    EXPECT_EQ(Dead.Slice.Corpse, Corpse.Id);
    EXPECT_TRUE(Dead.Inventory.empty());
    // With the goods gone, each equipment slot has to be empty too, or it would name a stack the
    // player no longer carries.
    EXPECT_FALSE(Dead.EquippedInstance.IsValid() || Dead.Slice.Shield.IsValid() || Dead.Slice.Weapon.IsValid());
    EXPECT_TRUE(Dead.Slice.DownSpent);
    EXPECT_FALSE(DefeatPlayer(W, Visitor, false, Message));
    EXPECT_EQ(Message, KRVPlayerText::NoLivingBody);
    ASSERT_TRUE(Commit(W));

    // Loot refusals on the committed corpse, each leaving the copy unchanged.
    const FKRVCorpseRecord Body = Store.Record.Corpses[0];
    const FGuid WoodId = Body.Contents[0].InstanceId;
    // One centimetre inside the 300 cm reach; the "301 cm" row stands one outside.
    PlayerOf(W, Owner).Position = Body.Position + FVector(299.0, 0.0, 0.0);
    ASSERT_TRUE(Commit(W));
    struct FLootCase
    {
        const char* What;
        int64 Revision;
        FGuid Item;
        int32 Count;
        int64 Sequence;
        const char* Sentence;
        std::function<void(FKRVWorldRecord&)> Edit;
    };
    const auto Keep = [](FKRVWorldRecord&) {};
    const int64 I64Max = std::numeric_limits<int64>::max(), I64Min = std::numeric_limits<int64>::min();
    // The passing request quotes revision 1, the wood stack and sequence 1. The sentence tells
    // which check refused: the request and its reach, the sequence, or the stack itself. A
    // sequence may jump ahead, but 65 is too far. In the ledger row the stored value is
    // 9007199254739990 and the request is 11 ahead, inside that window, yet past the bound of
    // 9007199254740000.
    const FLootCase Cases[] = {
        {"old revision", 0, WoodId, 1, 1, KRVPlayerText::LootOutOfReach, Keep},
        {"zero count", 1, WoodId, 0, 1, KRVPlayerText::LootOutOfReach, Keep},
        {"negative count", 1, WoodId, std::numeric_limits<int32>::min(), 1, KRVPlayerText::LootOutOfReach, Keep},
        {"301 cm", 1, WoodId, 1, 1, KRVPlayerText::LootOutOfReach,
         [&](FKRVWorldRecord& R) { PlayerOf(R, Owner).Position = Body.Position + FVector(301.0, 0.0, 0.0); }},
        {"expired by time", 1, WoodId, 1, 1, KRVPlayerText::LootOutOfReach, [](FKRVWorldRecord& R) { R.SimulationSeconds = R.Corpses[0].ExpiresAt; }},
        {"marked expired", 1, WoodId, 1, 1, KRVPlayerText::LootOutOfReach, [](FKRVWorldRecord& R) { R.Corpses[0].Expired = true; }},
        {"looter down", 1, WoodId, 1, 1, KRVPlayerText::LootOutOfReach, [&](FKRVWorldRecord& R) { DefeatPlayer(R, Owner, false, Message); }},
        {"unknown corpse", 1, WoodId, 1, 1, KRVPlayerText::LootOutOfReach, [](FKRVWorldRecord& R) { R.Corpses[0].Id = FGuid::NewGuid(); }},
        {"sequence 65 ahead", 1, WoodId, 1, 65, KRVPlayerText::LootSequence, Keep},
        {"sequence replayed", 1, WoodId, 1, 0, KRVPlayerText::LootSequence, Keep},
        {"largest sequence", 1, WoodId, 1, I64Max, KRVPlayerText::LootSequence, Keep},
        {"smallest sequence", 1, WoodId, 1, I64Min, KRVPlayerText::LootSequence, Keep},
        {"past the ledger bound", 1, WoodId, 1, 9007199254740001LL, KRVPlayerText::LootSequence,
         [&](FKRVWorldRecord& R) { PlayerOf(R, Owner).Slice.IntentSequence = 9007199254740000LL - 10; }},
        {"more than the stack", 1, WoodId, 6, 1, KRVPlayerText::LootGone, Keep},
        {"unknown stack", 1, FGuid::NewGuid(), 1, 1, KRVPlayerText::LootGone, Keep},
        {"1000 stacks carried", 1, WoodId, 1, 1, KRVPlayerText::LootGone,
         [&](FKRVWorldRecord& R) { PlayerOf(R, Owner).Inventory.resize(1000); }},
    };
    for (const FLootCase& Case : Cases)
    {
        FKRVWorldRecord Candidate = Copy();
        Case.Edit(Candidate);
        const FKRVWorldRecord Before = Candidate;
        // Emptied after Edit, because the "looter down" row calls DefeatPlayer with the same
        // Message.
        Message.clear();
        EXPECT_FALSE(LootCorpse(Candidate, Owner, Body.Id, Case.Revision, Case.Item, Case.Count, Case.Sequence, Message)) << Case.What;
        EXPECT_EQ(Message, Case.Sentence) << Case.What;
        EXPECT_EQ(Candidate, Before) << Case.What;
    }

    // A dead looter with the fresh revision.
    {
        FKRVWorldRecord Candidate = Copy();
        PlayerOf(Candidate, Visitor).Position = Body.Position;
        EXPECT_FALSE(LootCorpse(Candidate, Visitor, Body.Id, 1, WoodId, 1, 1, Message));
        EXPECT_EQ(Message, KRVPlayerText::LootOutOfReach);
    }

    // 3 of 5 under a new id, then the remaining 2 with the old id; every step commits.
    W = Copy();
    ASSERT_TRUE(LootCorpse(W, Owner, Body.Id, 1, WoodId, 3, 1, Message));
    const FKRVPlayerRecord& Looter = PlayerOf(W, Owner);
    EXPECT_NE(Looter.Inventory.back().InstanceId, WoodId);
    EXPECT_EQ(Looter.Inventory.back().Count, 3);
    EXPECT_EQ(W.Corpses[0].Contents[0].InstanceId, WoodId);
    EXPECT_EQ(W.Corpses[0].Contents[0].Count, 2);
    EXPECT_EQ(Looter.Slice.IntentSequence, 1);
    EXPECT_EQ(W.Corpses[0].Revision, 2);
    ASSERT_TRUE(LootCorpse(W, Owner, Body.Id, 2, WoodId, 2, 2, Message));
    EXPECT_EQ(PlayerOf(W, Owner).Inventory.back().InstanceId, WoodId);
    EXPECT_EQ(W.Corpses[0].Contents.size(), 2u);
    EXPECT_EQ(W.Corpses[0].Contents[0].ItemId, Shield) << "the others keep their order";
    ASSERT_TRUE(Commit(W));

    // Respawn: not before 30 s, not while goods are held, then at the respawn point.
    W = Copy();
    // A tenth of a second early is refused; the exact moment of RespawnAt is accepted.
    W.SimulationSeconds = PlayerOf(W, Visitor).Slice.RespawnAt - 0.1;
    EXPECT_FALSE(RespawnPlayer(W, Visitor, Message));
    EXPECT_EQ(Message, KRVPlayerText::RespawnWait);
    W.SimulationSeconds = PlayerOf(W, Visitor).Slice.RespawnAt;
    {
        // Works on a copy so that the weapon slot it fills does not spoil the real respawn below.
        FKRVWorldRecord Held = W;
        PlayerOf(Held, Visitor).Slice.Weapon = FGuid::NewGuid();
        EXPECT_FALSE(RespawnPlayer(Held, Visitor, Message));
        EXPECT_EQ(Message, KRVPlayerText::RespawnNotEmpty);
    }
    // Set by hand to show that the respawn does not lift the block; the defeat after it depends on
    // that.
    PlayerOf(W, Visitor).Slice.ReviveBlockedUntil = W.SimulationSeconds + 100.0;
    ASSERT_TRUE(RespawnPlayer(W, Visitor, Message));
    const FKRVPlayerRecord& Reborn = PlayerOf(W, Visitor);
    EXPECT_EQ(Reborn.Position, FVector(-3600.0, 0.0, 100.0));
    EXPECT_EQ(Reborn.Health, 200.f);
    EXPECT_EQ(Reborn.Slice.Fighter.Health, 200.0);
    EXPECT_EQ(Reborn.Slice.Fighter.Stamina, 100.0);
    EXPECT_NE(Reborn.Slice.Life, Life);
    EXPECT_TRUE(Reborn.Slice.DownSpent);
    // The player still refers to the old corpse after the respawn.
    EXPECT_EQ(Reborn.Slice.Corpse, Body.Id);
    ASSERT_TRUE(Commit(W));
    // Still revive-blocked and down-spent: the next defeat kills at once.
    W = Copy();
    // One call is enough here, where the first life took two: there is no second Down window.
    ASSERT_TRUE(DefeatPlayer(W, Visitor, false, Message));
    EXPECT_EQ(PlayerOf(W, Visitor).Slice.LifeState, FName("Dead"));
    ASSERT_TRUE(Commit(W));
}

// Loot mass at validation's bound, water included: each accepted take commits.
TEST_F(PlayerRules, DefeatLootMass)
{
    // bHalfKg adds one bone, which weighs half a kilogram; Water is the litres in the looted skin.
    struct FMassCase
    {
        const char* What;
        int32 CarriedWood;
        bool bHalfKg;
        bool bCrafting;
        FName Item;
        double Water;
        bool bAccepted;
    };
    // Wood weighs 1 kg a unit, an empty skin 0.5 kg and a litre of water 1 kg. So 77.5 + 0.5 + 2
    // reaches 80 exactly and passes, while 78.5 makes 81. An excess of 0.0005 kg is refused and
    // 0.00005 kg is let through, so the tolerance lies between them. A running craft reserves its
    // product: 77.5 + 2 for the axe + 0.5 is again 80.
    const FMassCase Cases[] = {
        {"79.5 kg and a 1 kg unit", 79, true, false, Wood, 0.0, false},
        {"79 kg and a 1 kg unit: exactly 80 kg", 79, false, false, Wood, 0.0, true},
        {"waterskin with 2 L at 78.5 kg", 78, true, false, Skin, 2.0, false},
        {"waterskin with 2 L at 77.5 kg", 77, true, false, Skin, 2.0, true},
        {"0.0005 kg of water over the limit", 79, true, false, Skin, 0.0005, false},
        {"0.00005 kg of water over the limit", 79, true, false, Skin, 0.00005, true},
        {"crafting a 2 kg axe at 77.5 kg, 0.001 kg over", 77, true, true, Skin, 0.001, false},
        {"crafting a 2 kg axe at 77.5 kg, at the limit", 77, true, true, Skin, 0.0, true},
    };
    for (const FMassCase& Case : Cases)
    {
        FKRVWorldRecord W = Copy();
        FKRVPlayerRecord& Looter = PlayerOf(W, Owner);
        // The accepted cases before this one left their loot with the looter.
        Looter.Inventory.clear();
        Looter.CraftingItem = FName();
        Looter.CraftOperation = FGuid();
        Looter.CraftingRemaining = 0.0;
        // Accepted cases raise the stored sequence and refused ones do not, so it is read anew for
        // each case.
        const int64 Sequence = Looter.Slice.IntentSequence + 1;
        Give(Looter, Wood, Case.CarriedWood);
        if (Case.bHalfKg)
            Give(Looter, Bone, 1);
        if (Case.bCrafting)
        {
            Looter.CraftingItem = Axe;
            Looter.CraftOperation = FGuid::NewGuid();
            Looter.CraftingRemaining = 10.0;
        }
        FKRVStack Stack = MakeStack(Case.Item == Skin ? "I_WATERSKIN" : "I_WOOD", 1, W.SimulationSeconds);
        Stack.WaterLiters = Case.Water;
        // Placed at the looter's own position, which leaves mass as the only thing that can refuse
        // the loot.
        const FKRVCorpseRecord& Corpse = AddCorpse(W, Looter.Position, {Stack}, Visitor);
        const FGuid CorpseId = Corpse.Id;
        const FKRVWorldRecord Before = W;
        Message.clear();
        EXPECT_EQ(LootCorpse(W, Owner, CorpseId, 1, Stack.InstanceId, 1, Sequence, Message), Case.bAccepted) << Case.What;
        // The commit checks the same mass on its own, so a loot rule looser than validation fails
        // here and not in a running game.
        if (Case.bAccepted)
            EXPECT_TRUE(Commit(W)) << Case.What;
        else
        {
            EXPECT_EQ(Message, KRVPlayerText::LootNoRoom) << Case.What;
            EXPECT_EQ(W, Before) << Case.What;
        }
    }
}

TEST_F(PlayerRules, DefeatDownedTimeoutAndCorpseBound)
{
    // A downed player past DownUntil dies in the next world step and leaves a corpse.
    FKRVWorldRecord W = Copy();
    ASSERT_TRUE(DefeatPlayer(W, Visitor, false, Message));
    // Standing exactly at DownUntil already counts as past it.
    W.SimulationSeconds = PlayerOf(W, Visitor).Slice.DownUntil;
    AdvanceSliceWorld(W, 0.05, Context);
    EXPECT_EQ(PlayerOf(W, Visitor).Slice.LifeState, FName("Dead"));
    EXPECT_EQ(W.Corpses.size(), 1u);
    ASSERT_TRUE(Commit(W));

    // 4,096 corpses of which the third is expired: a death takes its place and commits.
    W = Copy();
    W.Corpses.clear();
    for (int32 I = 0; I < MaxCorpses; ++I)
        AddCorpse(W, FVector(0.0, 0.0, 100.0), {}, FString());
    W.Corpses[2].Expired = true;
    const FGuid Expired = W.Corpses[2].Id, Fourth = W.Corpses[3].Id, Last = W.Corpses.back().Id;
    ASSERT_TRUE(Commit(W));
    W = Copy();
    // The first call downs the owner, the surrender kills.
    ASSERT_TRUE(DefeatPlayer(W, Owner, false, Message));
    ASSERT_TRUE(DefeatPlayer(W, Owner, true, Message));
    ASSERT_EQ(W.Corpses.size(), static_cast<size_t>(MaxCorpses));
    EXPECT_EQ(W.Corpses[2].Id, Fourth);
    EXPECT_EQ(W.Corpses[MaxCorpses - 2].Id, Last);
    EXPECT_EQ(W.Corpses.back().Owner, Owner);
    for (const FKRVCorpseRecord& Corpse : W.Corpses)
        EXPECT_NE(Corpse.Id, Expired);
    ASSERT_TRUE(Commit(W));

    // None expired now: a death is refused, nothing changes, and the step retries it later.
    const FString Third = KRVCheckFixtures::FixtureProfileId("third");
    W = Copy();
    AddDefaultCheckPlayer(W, Third);
    ASSERT_TRUE(DefeatPlayer(W, Third, false, Message));
    // Taken while the player is down; the refused death has to leave this state whole, with no
    // corpse added and no goods lost.
    const FKRVWorldRecord Downed = W;
    EXPECT_FALSE(DefeatPlayer(W, Third, true, Message));
    EXPECT_EQ(Message, KRVPlayerText::NoLivingBody);
    EXPECT_EQ(W, Downed);
    // The step finds the time up but no room for a corpse, so the player stays Down past
    // DownUntil. The commit shows that validation accepts that state.
    W.SimulationSeconds = PlayerOf(W, Third).Slice.DownUntil;
    AdvanceSliceWorld(W, 0.05, Context);
    EXPECT_EQ(PlayerOf(W, Third).Slice.LifeState, FName("Down"));
    EXPECT_TRUE(Commit(W));
    W = Copy();
    // One expired, emptied corpse is all that changes; the clock already stands at DownUntil, so
    // the next step completes the death.
    W.Corpses[0].Expired = true;
    W.Corpses[0].Contents.clear();
    AdvanceSliceWorld(W, 0.05, Context);
    EXPECT_EQ(PlayerOf(W, Third).Slice.LifeState, FName("Dead")) << "an expired corpse makes room";
    EXPECT_TRUE(Commit(W));
}

TEST_F(PlayerRules, ResearchStations)
{
    FGuid Bench, Kitchen;
    CommitStations(Bench, Kitchen);

    // Personal research: cost consumed and ledgered, the study set; a second one is a pending task.
    FKRVWorldRecord W = Copy();
    FKRVPlayerRecord& P = PlayerOf(W, Owner);
    // CommitStations taught R_SETTLE as well; it has to be unknown again to be studied.
    P.Slice.Knowledge = {FName("R_BASIC")};
    Give(P, Wood, 10);
    Give(P, Fiber, 10);
    // The id is given in lower case and stored as R_SETTLE. The empty station id asks for a study
    // without a station.
    ASSERT_TRUE(StartResearch(W, Owner, FName("r_settle"), FGuid(), Context, Message)) << Message;
    EXPECT_EQ(PlayerOf(W, Owner).Slice.Research, FName("R_SETTLE"));
    EXPECT_EQ(PlayerOf(W, Owner).Slice.ResearchRemaining, 60.0);
    EXPECT_TRUE(PlayerOf(W, Owner).Inventory.empty());
    // The ledger records what was taken out of the world. The 10 wood booked here come back in the
    // total checked after the ration craft.
    EXPECT_EQ(*W.ConsumedUnits.Find(Wood), 10);
    EXPECT_TRUE(HasPendingTask(W, Owner));
    // The study counts as the owner's one pending task, so a station craft is turned away before
    // its recipe matters.
    EXPECT_FALSE(StartStationCraft(W, Owner, FName("I_SPEAR"), Bench, Context, Message));
    EXPECT_EQ(Message, KRVPlayerText::CraftUnavailable);
    ASSERT_TRUE(Commit(W));

    // Station research refusals in the order of the rule.
    struct FResearchCase
    {
        const char* What;
        FName Research;
        const char* Sentence;
        std::function<void(FKRVWorldRecord&)> Edit;
    };
    const FName Species("R_SPECIES_MAD-1");
    // Turns the committed world, where a study is running, into one where the station study would
    // succeed: no study, both prerequisites, 15 s observed and the one wood it costs. The level of
    // 3 stays from CommitStations. The rows call it first and then break a single point.
    const auto Ready = [&](FKRVWorldRecord& R) {
        FKRVPlayerRecord& Q = PlayerOf(R, Owner);
        Q.Slice.Research = FName();
        Q.Slice.ResearchRemaining = 0.0;
        Q.Slice.ResearchOperation = FGuid();
        Q.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE")};
        Q.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
        Q.Inventory.clear();
        AddItems(Q.Inventory, Wood, 1, R.SimulationSeconds, 80.f);
    };
    // The rows follow the order of the checks, and the sentence tells which one refused. For 32
    // entries the loop adds R_X2 to R_X31, 30 names on top of the two known. The 24 tasks on the
    // bench belong to the visitor: tasks of the owner would be refused earlier, as a pending task.
    const FResearchCase Cases[] = {
        {"unknown research", FName("R_NOPE"), KRVPlayerText::ResearchUnavailable, Ready},
        {"already known", FName("R_SETTLE"), KRVPlayerText::ResearchUnavailable, Ready},
        {"level too low", Species, KRVPlayerText::ResearchUnavailable,
         [&](FKRVWorldRecord& R) { Ready(R), PlayerOf(R, Owner).Slice.Level = 2; }},
        {"not connected", Species, KRVPlayerText::ResearchUnavailable,
         [&](FKRVWorldRecord& R) { Ready(R), Context.ConnectedProfiles.Remove(Owner); }},
        {"32 entries known", Species, KRVPlayerText::ResearchUnavailable,
         [&](FKRVWorldRecord& R) {
             Ready(R);
             for (int32 I = 2; I < 32; ++I)
                 PlayerOf(R, Owner).Slice.Knowledge.push_back(FName(Printf("R_X%d", I)));
         }},
        {"hand craft running", Species, KRVPlayerText::ResearchUnavailable,
         [&](FKRVWorldRecord& R) { Ready(R), PlayerOf(R, Owner).CraftingItem = FName("I_CORD"); }},
        {"a station task elsewhere", Species, KRVPlayerText::ResearchUnavailable,
         [&](FKRVWorldRecord& R) {
             Ready(R);
             FKRVStationTask Task;
             Task.Owner = Owner;
             Build(R, Kitchen).Jobs.push_back(Task);
         }},
        {"prerequisite missing", Species, KRVPlayerText::ResearchPrerequisite,
         [&](FKRVWorldRecord& R) { Ready(R), PlayerOf(R, Owner).Slice.Knowledge = {FName("R_BASIC")}; }},
        {"14.9 s observed", Species, KRVPlayerText::ResearchObservation,
         [&](FKRVWorldRecord& R) { Ready(R), PlayerOf(R, Owner).Slice.ObservationSeconds.Add(FName("MAD-1"), 14.9); }},
        {"301 cm from the bench", Species, KRVPlayerText::ResearchStation,
         [&](FKRVWorldRecord& R) { Ready(R), PlayerOf(R, Owner).Position = GetPieceCenter(Build(R, Bench)) + FVector(301.0, 0.0, 0.0); }},
        {"24 tasks on the bench", Species, KRVPlayerText::ResearchStation,
         [&](FKRVWorldRecord& R) {
             Ready(R);
             FKRVStationTask Task;
             Task.Owner = Visitor;
             Build(R, Bench).Jobs.assign(24, Task);
         }},
        {"bench of another", Species, KRVPlayerText::ResearchStation, [&](FKRVWorldRecord& R) { Ready(R), Build(R, Bench).Owner = Visitor; }},
        {"no wood", Species, KRVPlayerText::ResearchMaterials, [&](FKRVWorldRecord& R) { Ready(R), PlayerOf(R, Owner).Inventory.clear(); }},
    };
    for (const FResearchCase& Case : Cases)
    {
        FKRVWorldRecord Candidate = Copy();
        Case.Edit(Candidate);
        const FKRVWorldRecord Before = Candidate;
        Message.clear();
        EXPECT_FALSE(StartResearch(Candidate, Owner, Case.Research, Bench, Context, Message)) << Case.What;
        EXPECT_EQ(Message, Case.Sentence) << Case.What;
        EXPECT_EQ(Candidate, Before) << Case.What;
        // The "not connected" row edits the shared Context and not the candidate, so the owner is
        // put back after each case.
        Context.ConnectedProfiles.Add(Owner);
    }

    // The station research runs 30 s at 0.25 s a step, then grants its knowledge and leaves Jobs.
    W = Copy();
    Ready(W);
    ASSERT_TRUE(Commit(W));
    W = Copy();
    ASSERT_TRUE(StartResearch(W, Owner, Species, Bench, Context, Message)) << Message;
    ASSERT_EQ(Build(W, Bench).Jobs.size(), 1u);
    // The inner parentheses keep the commas of the map from splitting the macro's arguments. What
    // was paid is kept with the task.
    EXPECT_EQ(Build(W, Bench).Jobs[0].PaidInputs, (TMap<FName, int32>{{Wood, 1}}));
    ASSERT_TRUE(Commit(W));
    W = Copy();
    // Read after the start, so the expected difference of one comes from finishing the task and
    // not from each step.
    const int64 BenchRevision = Build(W, Bench).Revision;
    // Steps are capped: 2 s of clock take only 0.25 s off the task, from 30 to 29.75. The 119
    // steps that follow take 119 * 0.25 = 29.75 and bring it to zero.
    W.SimulationSeconds += 2.0;
    AdvanceStationTasks(W);
    EXPECT_DOUBLE_EQ(Build(W, Bench).Jobs[0].Remaining, 29.75) << "a 2 s step advances 0.25 s";
    for (int32 I = 0; I < 119; ++I)
    {
        W.SimulationSeconds += 0.25;
        AdvanceStationTasks(W);
    }
    EXPECT_TRUE(Build(W, Bench).Jobs.empty());
    EXPECT_EQ(Build(W, Bench).Revision, BenchRevision + 1);
    EXPECT_EQ(PlayerOf(W, Owner).Slice.Knowledge.back(), Species);
    ASSERT_TRUE(Commit(W));

    // Kitchen crafts with fuel carried over: 5 s stored, 60 s a unit, 30 s rations: one wood, 35 s left.
    W = Copy();
    ReadyToCook(W, Kitchen);
    // The cook has fuel and plants, so the refusal comes from the station's kind alone. It must
    // take nothing, as the same W is used for the kitchen next.
    EXPECT_FALSE(StartStationCraft(W, Owner, Ration, Bench, Context, Message)) << "a ration is not a bench recipe";
    EXPECT_EQ(Message, KRVPlayerText::CraftStation);
    ASSERT_TRUE(StartStationCraft(W, Owner, Ration, Kitchen, Context, Message)) << Message;
    EXPECT_DOUBLE_EQ(Build(W, Kitchen).FuelSeconds, 35.0);
    // 10 for the personal study, 1 for the station study and 1 burnt as fuel; burnt wood is booked
    // like any other cost.
    EXPECT_EQ(*W.ConsumedUnits.Find(Wood), 12);
    // Two rations of 0.2 kg. The comparison is made in float because the unit mass is one, and 0.4
    // would differ slightly in double.
    EXPECT_FLOAT_EQ(static_cast<float>(Build(W, Kitchen).Jobs[0].ReservedOutputKg), 2.f * 0.2f);
    EXPECT_TRUE(PlayerOf(W, Owner).Inventory.empty());
    ASSERT_TRUE(Commit(W));
    // The output does not fit: the finished task stays and delivers once room is made.
    W = Copy();
    // The kitchen stores 20 kg and 20 wood fill it, so the 0.4 kg of rations have no place. With
    // 0.1 s left a single step of 0.25 s ends the work.
    FKRVBuildRecord& Stove = Build(W, Kitchen);
    Stove.Jobs[0].Remaining = 0.1;
    Stove.Contents = {MakeStack("I_WOOD", 20, W.SimulationSeconds)};
    W.SimulationSeconds += 0.25;
    AdvanceStationTasks(W);
    ASSERT_EQ(Build(W, Kitchen).Jobs.size(), 1u);
    // The remaining time stops at zero and does not go negative while the task waits for room.
    EXPECT_EQ(Build(W, Kitchen).Jobs[0].Remaining, 0.0);
    // 19 kg and 0.4 kg fit, so the next step delivers the two rations and removes the task.
    Build(W, Kitchen).Contents[0].Count = 19;
    W.SimulationSeconds += 0.25;
    AdvanceStationTasks(W);
    EXPECT_TRUE(Build(W, Kitchen).Jobs.empty());
    EXPECT_EQ(CountItems(Build(W, Kitchen).Contents, Ration, W.SimulationSeconds), 2);
    ASSERT_TRUE(Commit(W));
}

// The kitchen's capacity, output mass, stored fuel and reach at their edges.
TEST_F(PlayerRules, StationCraftEdges)
{
    FGuid Bench, Kitchen;
    CommitStations(Bench, Kitchen);
    const float Output = 2.f * 0.2f;
    // Replaces the kitchen's tasks with Count equal ones of the visitor, since a task of the owner
    // would be refused as pending before the capacity is looked at. ReservedKg is the output mass
    // each of them holds back.
    const auto Tasks = [&](FKRVWorldRecord& W, int32 Count, double ReservedKg) {
        FKRVStationTask Task;
        Task.Owner = Visitor;
        Task.Item = Ration;
        Task.ReservedOutputKg = ReservedKg;
        Build(W, Kitchen).Jobs.assign(static_cast<size_t>(Count), Task);
    };
    // Overrides the place ReadyToCook chose, with the whole distance along one axis.
    const auto At = [&](FKRVWorldRecord& W, double Cm) {
        PlayerOf(W, Owner).Position = GetPieceCenter(Build(W, Kitchen)) + FVector(Cm, 0.0, 0.0);
    };
    // A null Refusal means that the craft starts; the two values after it are read only then.
    struct FCase
    {
        const char* What;
        std::function<void(FKRVWorldRecord&)> Edit;
        const char* Refusal;
        double FuelAfter = 0.0;
        int32 WoodAfter = 0;
    };
    // Tasks alone are bounded at 24, and so are tasks and stored stacks together: 20 tasks and 4
    // different stacks leave no place for the output. Reserved mass counts against the 20 kg with
    // 0.001 kg of tolerance: 19.601 + 0.4 = 20.001 passes and 20.002 does not. Fuel is burnt only
    // when needed: 40 s stored cover the 30 s, leave 10 and spare the wood.
    const FCase Cases[] = {
        {"23 tasks take one more", [&](FKRVWorldRecord& W) { Tasks(W, 23, 0.0); }, nullptr, 35.0, 0},
        {"24 tasks", [&](FKRVWorldRecord& W) { Tasks(W, 24, 0.0); }, KRVPlayerText::CraftStation},
        {"20 tasks and 4 stacks", [&](FKRVWorldRecord& W) {
             Tasks(W, 20, 0.0);
             for (const char* Item : {"I_STONE", "I_CLAY", "I_HIDE", "I_BONE"})
                 Build(W, Kitchen).Contents.push_back(MakeStack(Item, 1, 0.0));
         }, KRVPlayerText::CraftOutput},
        {"output exactly at storage + 0.001 kg", [&](FKRVWorldRecord& W) { Tasks(W, 1, 20.0 + 0.001 - Output); }, nullptr, 35.0, 0},
        {"a gram more", [&](FKRVWorldRecord& W) { Tasks(W, 1, 20.0 + 0.002 - Output); }, KRVPlayerText::CraftOutput},
        {"40 s stored: no wood, 10 s left", [&](FKRVWorldRecord& W) { Build(W, Kitchen).FuelSeconds = 40.0; }, nullptr, 10.0, 1},
        {"no wood for the fuel", [&](FKRVWorldRecord& W) { ConsumeItems(PlayerOf(W, Owner).Inventory, {{Wood, 1}}, 0.0); },
         KRVPlayerText::CraftFuel},
        {"299 cm", [&](FKRVWorldRecord& W) { At(W, 299.0); }, nullptr, 35.0, 0},
        {"301 cm", [&](FKRVWorldRecord& W) { At(W, 301.0); }, KRVPlayerText::CraftStation},
    };
    for (const FCase& Case : Cases)
    {
        FKRVWorldRecord W = Copy();
        ReadyToCook(W, Kitchen);
        Case.Edit(W);
        // These worlds are compared and not committed, so the bare tasks need no valid ids or
        // payments.
        const FKRVWorldRecord Before = W;
        Message.clear();
        const bool bStarted = StartStationCraft(W, Owner, Ration, Kitchen, Context, Message);
        EXPECT_EQ(bStarted, Case.Refusal == nullptr) << Case.What << ": " << Message;
        if (Case.Refusal)
        {
            EXPECT_EQ(Message, Case.Refusal) << Case.What;
            EXPECT_EQ(W, Before) << Case.What;
            continue;
        }
        EXPECT_DOUBLE_EQ(Build(W, Kitchen).FuelSeconds, Case.FuelAfter) << Case.What;
        EXPECT_EQ(CountItems(PlayerOf(W, Owner).Inventory, Wood, W.SimulationSeconds), Case.WoodAfter) << Case.What;
    }
}

// Every accepted request of the rules above, on a world with complete, paid stations on their
// foundations: each precondition and each result goes through a real commit.
TEST_F(PlayerRules, NoFreeze)
{
    FGuid Bench, Kitchen;
    CommitStations(Bench, Kitchen);
    // Each row starts from this copy and not from the store, so the result of one row does not
    // reach the next.
    const FKRVWorldRecord Base = Copy();

    const FName Species("R_SPECIES_MAD-1");
    // Two defeats in a row, down and then dead; the && stops at the first that is refused.
    const auto Kill = [&](FKRVWorldRecord& W, const FString& Who) {
        EXPECT_TRUE(DefeatPlayer(W, Who, false, Message) && DefeatPlayer(W, Who, false, Message)) << Message;
    };
    // Follows the id in the player's own record, which also works in a world with other corpses.
    // The reference return type is spelled out, since a plain lambda would return a copy.
    const auto CorpseOf = [](FKRVWorldRecord& W, const FString& Who) -> FKRVCorpseRecord& {
        const FGuid Id = PlayerOf(W, Who).Slice.Corpse;
        for (FKRVCorpseRecord& Corpse : W.Corpses)
            if (Corpse.Id == Id)
                return Corpse;
        ADD_FAILURE() << "no corpse";
        return W.Corpses.front();
    };
    // The visitor dies carrying Items; the owner stands at the corpse carrying Wood units of wood
    // (and half a kilogram of bone when asked).
    const auto CorpseBeside = [&](FKRVWorldRecord& W, const TArray<FKRVStack>& Items, int32 Wood_, bool bHalfKg) {
        PlayerOf(W, Visitor).Inventory = Items;
        Kill(W, Visitor);
        FKRVPlayerRecord& Looter = PlayerOf(W, Owner);
        Looter.Position = CorpseOf(W, Visitor).Position;
        Looter.Inventory.clear();
        if (Wood_ > 0)
            Give(Looter, Wood, Wood_);
        if (bHalfKg)
            Give(Looter, Bone, 1);
    };
    // Reads the revision and the sequence from the world at the time of the call, so the request
    // is fresh and can fail only on what the row set up. It takes from the first stack.
    const auto Loot = [&](FKRVWorldRecord& W, int32 Count) {
        const FKRVCorpseRecord& Corpse = CorpseOf(W, Visitor);
        return LootCorpse(W, Owner, Corpse.Id, Corpse.Revision, Corpse.Contents[0].InstanceId, Count,
                          PlayerOf(W, Owner).Slice.IntentSequence + 1, Message);
    };
    const auto Skin_ = [](double Liters) {
        FKRVStack Stack = MakeStack("I_WATERSKIN", 1, 0.0);
        Stack.WaterLiters = Liters;
        return Stack;
    };
    // Base already has level 3 and both prerequisites with no study running, so only the
    // observation and the one wood are added.
    const auto ReadyForSpecies = [&](FKRVWorldRecord& W) {
        FKRVPlayerRecord& P = PlayerOf(W, Owner);
        P.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
        P.Inventory.clear();
        Give(P, Wood, 1);
    };
    const auto Cook = [&](FKRVWorldRecord& W) { ReadyToCook(W, Kitchen); };
    // Steps of 0.25 s, the most one call takes off a task. A 30 s task needs 120 of them, and the
    // callers run 121, one to spare.
    const auto Advance = [](FKRVWorldRecord& W, int32 Steps) {
        for (int32 I = 0; I < Steps; ++I)
        {
            W.SimulationSeconds += 0.25;
            AdvanceStationTasks(W);
        }
    };

    // Prepare must give a world that commits by itself; Act then runs on the committed copy, and
    // its result has to commit too.
    struct FRow
    {
        const char* What;
        std::function<void(FKRVWorldRecord&)> Prepare;
        std::function<bool(FKRVWorldRecord&)> Act;
    };
    const auto Nothing = [](FKRVWorldRecord&) {};
    // The loot rows sit at the mass limit: 79 + 1 kg, 77.5 + 0.5 + 2 L of water, and 77.5 + 0.5
    // with a 2 kg axe being made, each 80 kg. That is where a rule slightly looser than validation
    // would show first.
    const FRow Rows[] = {
        {"repair", [&](FKRVWorldRecord& W) { WornAxe(PlayerOf(W, Owner)); },
         [&](FKRVWorldRecord& W) {
             const FKRVPlayerRecord& P = PlayerOf(W, Owner);
             return ApplyToolRepair(W, Owner, P.EquippedInstance, 118.f, P.StorageSequence + 1);
         }},
        {"downed", Nothing, [&](FKRVWorldRecord& W) { return DefeatPlayer(W, Visitor, false, Message); }},
        {"killed while down", [&](FKRVWorldRecord& W) { DefeatPlayer(W, Visitor, false, Message); },
         [&](FKRVWorldRecord& W) { return DefeatPlayer(W, Visitor, false, Message); }},
        {"surrender", [&](FKRVWorldRecord& W) { DefeatPlayer(W, Visitor, false, Message); },
         [&](FKRVWorldRecord& W) { return DefeatPlayer(W, Visitor, true, Message); }},
        {"downed past its time in a step", [&](FKRVWorldRecord& W) { DefeatPlayer(W, Visitor, false, Message); },
         [&](FKRVWorldRecord& W) {
             W.SimulationSeconds = PlayerOf(W, Visitor).Slice.DownUntil;
             AdvanceSliceWorld(W, 0.05, Context);
             return PlayerOf(W, Visitor).Slice.LifeState == FName("Dead") && !W.Corpses.empty();
         }},
        {"death at the corpse bound", [&](FKRVWorldRecord& W) {
             W.Corpses.clear();
             for (int32 I = 0; I < MaxCorpses; ++I)
                 AddCorpse(W, FVector(0.0, 0.0, 100.0), {}, FString());
             W.Corpses[2].Expired = true;
         },
         [&](FKRVWorldRecord& W) { return DefeatPlayer(W, Owner, false, Message) && DefeatPlayer(W, Owner, true, Message); }},
        {"part of a stack", [&](FKRVWorldRecord& W) { CorpseBeside(W, {MakeStack("I_WOOD", 5, 0.0)}, 0, false); },
         [&](FKRVWorldRecord& W) { return Loot(W, 3); }},
        {"a whole stack", [&](FKRVWorldRecord& W) { CorpseBeside(W, {MakeStack("I_WOOD", 5, 0.0)}, 0, false); },
         [&](FKRVWorldRecord& W) { return Loot(W, 5); }},
        {"up to exactly 80 kg", [&](FKRVWorldRecord& W) { CorpseBeside(W, {MakeStack("I_WOOD", 1, 0.0)}, 79, false); },
         [&](FKRVWorldRecord& W) { return Loot(W, 1); }},
        {"a waterskin with 2 L at 77.5 kg", [&](FKRVWorldRecord& W) { CorpseBeside(W, {Skin_(2.0)}, 77, true); },
         [&](FKRVWorldRecord& W) { return Loot(W, 1); }},
        {"at the limit while crafting", [&](FKRVWorldRecord& W) {
             CorpseBeside(W, {Skin_(0.0)}, 77, true);
             FKRVPlayerRecord& Looter = PlayerOf(W, Owner);
             Looter.CraftingItem = Axe;
             Looter.CraftOperation = FGuid::NewGuid();
             Looter.CraftingRemaining = 10.0;
         },
         [&](FKRVWorldRecord& W) { return Loot(W, 1); }},
        {"respawn", [&](FKRVWorldRecord& W) { Kill(W, Visitor); },
         [&](FKRVWorldRecord& W) {
             W.SimulationSeconds = PlayerOf(W, Visitor).Slice.RespawnAt;
             return RespawnPlayer(W, Visitor, Message);
         }},
        {"personal research", [&](FKRVWorldRecord& W) {
             FKRVPlayerRecord& P = PlayerOf(W, Owner);
             P.Slice.Knowledge = {FName("R_BASIC")};
             Give(P, Wood, 10);
             Give(P, Fiber, 10);
         },
         [&](FKRVWorldRecord& W) { return StartResearch(W, Owner, FName("R_SETTLE"), FGuid(), Context, Message); }},
        {"station research", ReadyForSpecies, [&](FKRVWorldRecord& W) { return StartResearch(W, Owner, Species, Bench, Context, Message); }},
        {"station research finished", [&](FKRVWorldRecord& W) {
             ReadyForSpecies(W);
             EXPECT_TRUE(StartResearch(W, Owner, Species, Bench, Context, Message)) << Message;
         },
         [&](FKRVWorldRecord& W) {
             Advance(W, 121);
             return Build(W, Bench).Jobs.empty() && PlayerOf(W, Owner).Slice.Knowledge.back() == Species;
         }},
        {"station craft with fuel carried over", Cook,
         [&](FKRVWorldRecord& W) { return StartStationCraft(W, Owner, Ration, Kitchen, Context, Message); }},
        {"station craft delivered", [&](FKRVWorldRecord& W) {
             ReadyToCook(W, Kitchen);
             EXPECT_TRUE(StartStationCraft(W, Owner, Ration, Kitchen, Context, Message)) << Message;
         },
         [&](FKRVWorldRecord& W) {
             Advance(W, 121);
             return Build(W, Kitchen).Jobs.empty() && CountItems(Build(W, Kitchen).Contents, Ration, W.SimulationSeconds) == 2;
         }},
    };
    for (const FRow& Row : Rows)
    {
        // Failures inside the shared lambdas would otherwise not say which row they belong to.
        SCOPED_TRACE(Row.What);
        FKRVWorldRecord W = Base;
        Row.Prepare(W);
        // Fatal: if the precondition itself does not commit, the result of the row would say
        // nothing about the rule.
        ASSERT_TRUE(Commit(W)) << Row.What;
        W = Copy();
        Message.clear();
        EXPECT_TRUE(Row.Act(W)) << Row.What << ": " << Message;
        EXPECT_TRUE(Commit(W)) << Row.What;
    }
}

// The research file read at every lookup: missing, broken, wrong types and huge numbers never crash.
TEST(PlayerRulesFile, ResearchFileReading)
{
    const FString Folder = FPaths::ProjectSavedDir() + "ResearchFiles/";
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Folder, true));
    // A null Text means that no file is written at all.
    struct FFileCase
    {
        const char* Text;
        bool bFound;
    };
    // Entries of the wrong kind are skipped: the fifth text holds a number and a string before the
    // object that is found. In the last one the id matches despite its case, and a level of 1e300
    // and a cost with wrong types do not stop the lookup.
    const FFileCase Cases[] = {
        {nullptr, false},
        {"not json", false},
        {"[]", false},
        {"{\"research\": 5}", false},
        {"{\"research\": [5, \"x\", {\"id\": \"R_A\"}]}", true},
        {"{\"research\": [{\"id\": \"r_a\", \"unlockLevel\": 1e300, \"cost\": [{\"itemId\": 3, \"count\": \"x\"}]}]}", true},
    };
    int32 N = 0;
    for (const FFileCase& Case : Cases)
    {
        // The counter also moves for the row without a file, so the name carries the row's index.
        // The lookup after the loop relies on this: case4.json is the fifth row, which holds R_A.
        const FString Path = Folder + Printf("case%d.json", N++);
        if (Case.Text)
        {
            ASSERT_TRUE(FFileHelper::SaveStringToFile(FString(Case.Text), Path));
        }
        EXPECT_EQ(FindResearchDefinitionInFile(Path, FName("R_A")) != nullptr, Case.bFound) << (Case.Text ? Case.Text : "missing");
    }
    // An empty id finds nothing, even in a file with a valid entry.
    EXPECT_EQ(FindResearchDefinitionInFile(Folder + "case4.json", FName()), nullptr);
}

// Repair on catalogs the shipped one cannot show, in a child process (the catalog is process-wide):
// a zero entry, materials that take the tool itself or the equipped spear or shield.
TEST(PlayerRulesFile, RepairCatalogEdges)
{
    // Builds the JSON of one catalog item. An empty Repair also makes the item not repairable, so
    // the flag and the recipe cannot disagree.
    const auto Item = [](const char* Id, const char* Family, const FString& Repair) {
        return Printf("{\"name\": \"N\", \"massKg\": 0.1, \"stack\": 10, \"durability\": 10, \"craftSeconds\": 1, \"repairable\": %s, "
                      "\"unlockLevel\": 1, \"outputCount\": 1, \"station\": \"HAND\", \"cargoFamily\": \"%s\", \"recipe\": [], "
                      "\"repairRecipe\": [%s], \"id\": \"%s\"}",
                      Repair.empty() ? "false" : "true", Family, Repair.c_str(), Id);
    };
    // Units is the count at full loss; a 0 is allowed on purpose, for the item with a zero entry.
    const auto Entry = [](const char* Id, double Units) {
        return Printf("{\"formula\": \"ceil(0.5 * originalCount * missingDurabilityFraction)\", \"countAtFullLoss\": %g, \"itemId\": \"%s\"}",
                      Units, Id);
    };
    const FString Catalog = "[" + Item("I_M", "material", "") + ", " + Item("I_N", "material", "") + ", " +
                            Item("I_SPEAR", "weapon", "") + ", " + Item("I_SHIELD_WOOD", "weapon", "") + ", " +
                            Item("I_OK", "tool", Entry("I_M", 2)) + ", " + Item("I_SELF", "tool", Entry("I_SELF", 1)) + ", " +
                            Item("I_ZERO", "tool", Entry("I_M", 1) + ", " + Entry("I_N", 0)) + ", " +
                            Item("I_TAKES_SPEAR", "tool", Entry("I_SPEAR", 1)) + ", " +
                            Item("I_TAKES_SHIELD", "tool", Entry("I_SHIELD_WOOD", 1)) + "]";
    KRVContentFixture::FProject Project;
    Project.Write("PrototypeItems.json", Catalog);
    const KRVContentFixture::FRun Run = Project.Probe("repair");
    ASSERT_EQ(Run.Status, 0) << Run.Output;
    // One zero entry voids the whole recipe: I_ZERO shows no cost although its other entry asks
    // for a unit of I_M. For the tool itself, the spear and the shield the cost is found, yet the
    // repair is not applied and the record stays unchanged.
    const char* const Expected[] = {
        "repair I_OK cost=I_M:2 applied=1 unchanged=0",
        "repair I_SELF cost=I_SELF:1 applied=0 unchanged=1",
        "repair I_ZERO cost= applied=0 unchanged=1",
        "repair I_TAKES_SPEAR cost=I_SPEAR:1 applied=0 unchanged=1",
        "repair I_TAKES_SHIELD cost=I_SHIELD_WOOD:1 applied=0 unchanged=1",
    };
    // The whole output is printed with a missing line, since the child process leaves no other
    // trace in this test.
    for (const char* Line : Expected)
        EXPECT_NE(Run.Output.find(Line), FString::npos) << "missing: " << Line << "\n" << Run.Output;
}

// Content whose study cost or bench recipe names a piece the player has equipped: refused, as the
// emptied slot would fail validation; the same requests pass with the piece not equipped.
TEST(PlayerRulesFile, StudyAndCraftKeepEquipment)
{
    KRVContentFixture::FProject Project(true);
    Project.Write("PrototypeSliceDependencies.json",
                  "{\"research\": [{\"id\": \"R_TAKES_AXE\", \"unlockLevel\": 1, \"prerequisites\": [], \"stationId\": \"HAND\", "
                  "\"cost\": [{\"itemId\": \"I_STONE_AXE\", \"count\": 1}], \"seconds\": 10}], \"scenarioNodes\": []}");
    // Patches the shipped text instead of writing a new catalog, so the other items stay as they
    // ship. The search is for exact text, and the assertions stop the test if the shipped wording
    // or spacing has changed.
    FString Items = KRVContentFixture::ShippedText("PrototypeItems.json");
    const FString KitRecipe = "[{\"count\": 20, \"itemId\": \"I_WOOD\"}, {\"count\": 10, \"itemId\": \"I_FIBER\"}, "
                              "{\"count\": 4, \"itemId\": \"I_RATION_PLANT\"}]";
    const size_t At = Items.find(KitRecipe);
    ASSERT_NE(At, FString::npos);
    Items.replace(At, KitRecipe.size(), "[{\"count\": 1, \"itemId\": \"I_SPEAR\"}]");
    // Includes the line with the id so that the match is the cord's recipe and not an equal one of
    // another item.
    const FString CordRecipe = "\"recipe\": [{\"count\": 4, \"itemId\": \"I_FIBER\"}],\n    \"id\": \"I_CORD\"";
    // Searched after the first replacement, which has shifted the text behind it.
    const size_t CordAt = Items.find(CordRecipe);
    ASSERT_NE(CordAt, FString::npos);
    Items.replace(CordAt, CordRecipe.size(), "\"recipe\": [{\"count\": 1, \"itemId\": \"I_STONE_AXE\"}],\n    \"id\": \"I_CORD\"");
    Project.Write("PrototypeItems.json", Items);
    const KRVContentFixture::FRun Run = Project.Probe("equipment");
    ASSERT_EQ(Run.Status, 0) << Run.Output;
    // Each request comes as a pair, with the piece equipped and without, so the refusal is tied to
    // the slot and not to a missing item. A refusal uses the ordinary sentence for lacking
    // materials.
    const FString Expected[] = {
        Printf("study equipped=1 applied=0 unchanged=1 message=[%s]", KRVPlayerText::ResearchMaterials),
        Printf("craft equipped=1 applied=0 unchanged=1 message=[%s]", KRVPlayerText::CraftIngredients),
        "study equipped=0 applied=1 unchanged=0 message=[]",
        "craft equipped=0 applied=1 unchanged=0 message=[]",
        "hand equipped=1 applied=0 unchanged=1 message=[Faltan materiales o espacio.]",
        "hand equipped=0 applied=1 unchanged=0 message=[]",
    };
    for (const FString& Line : Expected)
        EXPECT_NE(Run.Output.find(Line), FString::npos) << "missing: " << Line << "\n" << Run.Output;
}

// The shipped content keeps every station task and study inside validation's bounds.
TEST(PlayerRulesFile, ShippedContentWithinBounds)
{
    TSharedPtr<FJsonObject> Root;
    ASSERT_TRUE(KRVContentFiles::ReadJsonObject(KRVContentFiles::DataPath("PrototypeSliceDependencies.json"), Root));
    for (const TSharedPtr<FJsonValue>& Value : Root->GetArrayField("research"))
    {
        const TSharedPtr<FJsonObject> Entry = Value->AsObject();
        const double Seconds = Entry->GetNumberField("seconds");
        const bool bHand = EqualsIgnoreCase(Entry->GetStringField("stationId"), "HAND");
        // A study by hand may take up to a day, 86400 s; one at a station is a station task and
        // has to stay within 60 s.
        EXPECT_TRUE(Seconds >= 0.0 && Seconds <= (bHand ? 86400.0 : 60.0)) << Entry->GetStringField("id");
        for (const TSharedPtr<FJsonValue>& Cost : Entry->GetArrayField("cost"))
        {
            const double Count = Cost->AsObject()->GetNumberField("count");
            // The item lookup comes last in the chain and turns a misspelled id into a failure of
            // the entry that names it.
            EXPECT_TRUE(Count >= 1.0 && Count <= 1000.0 && FindItemDefinition(FName(Cost->AsObject()->GetStringField("itemId"))))
                << Entry->GetStringField("id");
        }
    }
    for (const auto& Entry : GetItemCatalog())
    {
        const FKRVItemDefinition& Item = Entry.Value;
        // Only recipes made at a station become station tasks; hand recipes and items without a
        // recipe are not held to these bounds.
        if (Item.Recipe.Num() == 0 || Item.Station == FName("HAND"))
            continue;
        EXPECT_TRUE(Item.CraftSeconds >= 0.f && Item.CraftSeconds <= 60.f) << Entry.Key.ToString();
        EXPECT_TRUE(Item.OutputCount >= 1 && static_cast<float>(Item.OutputCount) * Item.MassKg <= 200.f) << Entry.Key.ToString();
        for (const auto& Input : Item.Recipe)
            EXPECT_TRUE(Input.Value >= 1 && Input.Value <= 1000 && FindItemDefinition(Input.Key)) << Entry.Key.ToString();
    }
}

TEST_F(PlayerRules, Inspection)
{
    FKRVWorldRecord W = Copy();
    const FVector Viewer(0.0, 0.0, 100.0);
    // Captured by reference, so the test can switch reach off halfway. It stays off after that,
    // and captures and corpses still fill: reach is asked for builds only.
    bool bReach = true;
    const auto Reach = [&](const FKRVBuildRecord&) { return bReach; };
    FKRVSliceView View;
    // Reads W and writes View by reference, so edits between calls take effect at once. An empty
    // Who stands for the owner.
    auto Inspect = [&](const FGuid& Target, const FString& Who = FString()) {
        return FillSliceView(W, Who.empty() ? Owner : Who, Target, Viewer, Context, Reach, View);
    };

    // Shows that the view is reset before the target is looked at; a leftover title would fail the
    // comparison.
    View.Title = "stale";
    EXPECT_EQ(Inspect(FGuid()), EKRVInspection::Cleared);
    EXPECT_EQ(View, FKRVSliceView());
    EXPECT_TRUE(View.GateOpen);
    EXPECT_EQ(View.PendingMark, -1);
    EXPECT_EQ(Inspect(FGuid::NewGuid()), EKRVInspection::NoMatch);

    // The fixture's creature is the owner's; at 3 m with a clear line.
    FKRVCreatureRecord& Creature = W.Creatures.front();
    // Exactly 300 cm still counts as in reach; 301 cm further down is refused.
    Creature.Position = Viewer + FVector(300.0, 0.0, 0.0);
    Creature.Slice.Cargo = {MakeStack("I_RATION_PLANT", 2, W.SimulationSeconds)};
    ASSERT_EQ(Inspect(Creature.Id), EKRVInspection::Filled);
    EXPECT_EQ(View.Kind, FName("CREATURE"));
    EXPECT_EQ(View.Title, GetCreatureDefinition().Name);
    EXPECT_TRUE(View.Owner);
    EXPECT_EQ(View.Contents.size(), 1u);
    EXPECT_EQ(View.Genome, Creature.Slice.Genome);
    // The two rations in the cargo are counted as food.
    EXPECT_FLOAT_EQ(View.Food, 2.f);
    EXPECT_EQ(View.Hint, Creature.Slice.Order.ToString());
    ASSERT_EQ(Inspect(Creature.Id, Visitor), EKRVInspection::Filled);
    EXPECT_EQ(View.Hint, KRVInspectionText::ForeignCreature);
    EXPECT_EQ(View.Health, Creature.Health);
    // A stranger sees the creature and its health; cargo, genome and stamina stay hidden.
    EXPECT_TRUE(View.Contents.empty() && View.Genome.empty() && View.Stamina == 0.f);
    Creature.Slice.Owner.clear();
    Creature.Slice.Status = FName("Wild");
    ASSERT_EQ(Inspect(Creature.Id, Visitor), EKRVInspection::Filled);
    EXPECT_EQ(View.Hint, KRVInspectionText::Wild);
    EXPECT_EQ(View.Status, FName("Wild"));
    Creature.Slice.Status = FName("WildReturning");
    ASSERT_EQ(Inspect(Creature.Id, Visitor), EKRVInspection::Filled);
    EXPECT_EQ(View.Hint, KRVInspectionText::WildReturning);
    Creature.Position = Viewer + FVector(301.0, 0.0, 0.0);
    EXPECT_EQ(Inspect(Creature.Id), EKRVInspection::Refused);
    EXPECT_EQ(View, FKRVSliceView());
    // The creature is still out of reach here, yet the result is NoMatch and not Refused: a dead
    // one is left out before distance is measured.
    Creature.Slice.Status = FName("Dead");
    EXPECT_EQ(Inspect(Creature.Id), EKRVInspection::NoMatch);
    // Made findable again for the id collision at the end.
    Creature.Slice.Status = FName("Wild");
    Creature.Position = Viewer;

    // A station of the owner seen by a visitor: name and category only.
    const FGuid Bench = AddStation(W, Owner, "B_STATION_S_WORKBENCH", -5);
    Build(W, Bench).Contents = {MakeStack("I_WOOD", 1, 0.0)};
    ASSERT_EQ(Inspect(Bench, Visitor), EKRVInspection::Filled);
    EXPECT_EQ(View.Kind, FName("STATION"));
    EXPECT_EQ(View.Title, "Banco de trabajo");
    EXPECT_EQ(View.Status, FName("S_WORKBENCH"));
    EXPECT_EQ(View.Hint, KRVInspectionText::ForeignStation);
    EXPECT_TRUE(View.Contents.empty());
    ASSERT_EQ(Inspect(Bench), EKRVInspection::Filled);
    EXPECT_EQ(View.Hint, KRVInspectionText::OwnStation);
    EXPECT_EQ(View.Contents.size(), 1u);
    EXPECT_EQ(View.Capacity, 60.f);
    // An unfinished station can still be inspected; only the hint changes.
    Build(W, Bench).Stage = FName("Funding");
    ASSERT_EQ(Inspect(Bench), EKRVInspection::Filled);
    EXPECT_EQ(View.Hint, KRVInspectionText::Unfinished);
    bReach = false;
    EXPECT_EQ(Inspect(Bench), EKRVInspection::Refused);

    // Capture encounters: 8.9 m visible, 9.1 m not; phases give their totals and names.
    FKRVCaptureRecord Capture;
    Capture.Id = FGuid::NewGuid();
    Capture.Anchor = Viewer + FVector(890.0, 0.0, 0.0);
    Capture.Phase = 1;
    Capture.CorralGateOpen = false;
    W.Captures.push_back(Capture);
    ASSERT_EQ(Inspect(Capture.Id), EKRVInspection::Filled);
    EXPECT_EQ(View.Title, "Encuentro MAD-1");
    EXPECT_EQ(View.Status, FName("Ramas"));
    EXPECT_EQ(View.Total, 240.f);
    EXPECT_EQ(View.Hint, KRVInspectionText::GateClosed);
    EXPECT_FALSE(View.GateOpen);
    W.Captures.back().Anchor = Viewer + FVector(910.0, 0.0, 0.0);
    // Refused and not NoMatch: the encounter was found but lies too far off.
    EXPECT_EQ(Inspect(Capture.Id), EKRVInspection::Refused);

    // Corpses: the refuge in the sight line hides one; an expired one is gone.
    FKRVCorpseRecord& Corpse = AddCorpse(W, Viewer + FVector(200.0, 0.0, 0.0), {MakeStack("I_WOOD", 2, 0.0)}, Visitor);
    // Copied because the later calls need the id and not the reference.
    const FGuid CorpseId = Corpse.Id;
    ASSERT_EQ(Inspect(CorpseId), EKRVInspection::Filled);
    EXPECT_EQ(View.Title, "Cadaver");
    EXPECT_EQ(View.Hint, KRVInspectionText::Corpse);
    EXPECT_FALSE(View.Owner);
    EXPECT_FLOAT_EQ(View.Seconds, 1800.f);
    EXPECT_EQ(View.Contents.size(), 1u);
    // Moves the corpse next to the refuge. The first viewer is 250 cm away and sees it; the second
    // is closer, about 224 cm, and is refused, so the line of sight decides and not the distance.
    W.Corpses.back().Position = FVector(-3250.0, 0.0, 100.0);
    EXPECT_EQ(FillSliceView(W, Owner, CorpseId, FVector(-3250.0, 250.0, 100.0), Context, Reach, View), EKRVInspection::Filled);
    EXPECT_EQ(FillSliceView(W, Owner, CorpseId, FVector(-3350.0, 200.0, 100.0), Context, Reach, View), EKRVInspection::Refused)
        << "the line to the aim point crosses the refuge";
    W.Corpses.back().Expired = true;
    EXPECT_EQ(Inspect(CorpseId), EKRVInspection::NoMatch);

    // The creature search wins when ids collide.
    Build(W, Bench).Id = Creature.Id;
    EXPECT_EQ(Inspect(Creature.Id), EKRVInspection::Filled);
    EXPECT_EQ(View.Kind, FName("CREATURE"));
}

// A capture encounter's phase, timers and gate, as any viewer in reach sees them.
TEST_F(PlayerRules, InspectionCaptureFilling)
{
    FKRVWorldRecord W = Copy();
    // A round clock, so the deadlines in the table read as offsets from 100.
    W.SimulationSeconds = 100.0;
    const FVector Viewer(0.0, 0.0, 100.0);
    struct FCase
    {
        int32 Phase;
        bool bComplete;
        double EscapeUntil;
        double DeployUntil;
        bool bGateOpen;
        const char* Status;
        float Total;
        float Seconds;
        const char* Hint;
    };
    // A deployment still running shows its remaining time, 130 - 100 = 30 s. A deadline equal to
    // now is over, and the 7 s of progress show instead. In the last row the escape runs until
    // 100.5 and wins over the completed flag. Phases 2 and 3 have the same total of 144.
    const FCase Cases[] = {
        {0, false, 0.0, 130.0, true, "Dique", 96.f, 30.f, KRVInspectionText::GateOpen},
        {1, false, 0.0, 100.0, false, "Ramas", 240.f, 7.f, KRVInspectionText::GateClosed},
        {2, false, 0.0, 0.0, false, "Corral", 144.f, 7.f, KRVInspectionText::GateClosed},
        {3, true, 0.0, 0.0, false, "Complete", 144.f, 7.f, KRVInspectionText::GateClosed},
        {3, true, 100.5, 0.0, true, "Escape", 144.f, 7.f, KRVInspectionText::GateOpen},
    };
    for (const FCase& Case : Cases)
    {
        FKRVCaptureRecord Capture;
        Capture.Id = FGuid::NewGuid();
        Capture.Anchor = Viewer;
        Capture.Concession = Visitor;
        Capture.Phase = Case.Phase;
        Capture.Complete = Case.bComplete;
        Capture.EscapeUntil = Case.EscapeUntil;
        Capture.DeployUntil = Case.DeployUntil;
        Capture.ProgressSeconds = 7.0;
        Capture.CorralGateOpen = Case.bGateOpen;
        Capture.PendingMark = 2;
        // Replaces the list, so each case looks at a single encounter.
        W.Captures = {Capture};
        FKRVSliceView View;
        // Reach may be null here because a capture does not ask for it.
        ASSERT_EQ(FillSliceView(W, Owner, Capture.Id, Viewer, Context, nullptr, View), EKRVInspection::Filled) << Case.Status;
        EXPECT_EQ(View.Kind, FName("CAPTURE"));
        EXPECT_EQ(View.Status, FName(Case.Status));
        EXPECT_EQ(View.Total, Case.Total) << Case.Status;
        EXPECT_FLOAT_EQ(View.Seconds, Case.Seconds) << Case.Status;
        EXPECT_EQ(View.Hint, Case.Hint) << Case.Status;
        EXPECT_EQ(View.GateOpen, Case.bGateOpen) << Case.Status;
        EXPECT_EQ(View.PendingMark, 2);
        EXPECT_FALSE(View.Owner) << "the concession is the visitor's";
    }
}
