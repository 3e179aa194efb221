// Whole-record validation: one mutation of a valid base world per row, through FKRVWorldRecord::Validate
// unless an earlier check would answer first (then the check named in the row is called directly).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Creatures/KRVCreature.h"
#include "Checks/KRVWorldFixtures.h"

using namespace KRVWorldFixtures;

namespace
{
// The clock of the base world, in seconds. Rows place their deadlines relative to it, and the care
// cursor counts the same time in millionths: 1000000000 equals Now and is accepted, 1000000001
// lies ahead of it and is refused.
constexpr double Now = 1000.0;
// NaN answers false to <, > and ==, so a rule that merely looks for values too small or too large
// would let it through. The NaN rows demand that it is refused all the same.
const double NaN = std::nan("");

// The valid base: two players (one armed, one with a lock of 1800 s on the parcel), a complete camp
// with a stocked chest and a workbench job, the first wild creature under a running capture, an owned
// creature with cargo, a corpse with loot, a renewal and a ledger entry.
struct FBase
{
    // The accessors below look their record up at each call and rely on the order in which the
    // constructor fills the arrays. Do not hold a reference across a mutation that grows the same
    // container, since the record may move.
    FKRVWorldRecord W;
    // The profiles double as owners: P1 owns the builds, the job and the pet, P2 the corpse. A row
    // that renames a player therefore also decides whether those owners can still be found.
    FString P1 = Profile("base-player-1");
    FString P2 = Profile("base-player-2");

    // The lookup must succeed. Rows that take a player out of the map copy the record first and do
    // not ask for that profile again.
    FKRVPlayerRecord& A() { return W.Players.Find(P1)[0]; }
    FKRVPlayerRecord& B() { return W.Players.Find(P2)[0]; }
    // The indices follow the list assigned to W.Builds in the constructor. Rows that need another
    // build append it, so these three stay in place.
    FKRVBuildRecord& Slab() { return W.Builds[0]; }
    FKRVBuildRecord& Chest() { return W.Builds[1]; }
    FKRVBuildRecord& Bench() { return W.Builds[2]; }
    FKRVCreatureRecord& Wild() { return W.Creatures[0]; }
    FKRVCreatureRecord& Owned() { return W.Creatures[1]; }
    FKRVCaptureRecord& Capture() { return W.Captures[0]; }
    FKRVCorpseRecord& Corpse() { return W.Corpses[0]; }
    // Position in the inventory is the only link to the item. The wood at index 3 has no accessor;
    // rows reach it through A().Inventory[3].
    FKRVStack& Axe() { return A().Inventory[0]; }
    FKRVStack& Spear() { return A().Inventory[1]; }

    // Fills the world in order of dependency: the foundation before the pieces that take its id,
    // the wild creature before the capture that refers to it. A new record that names another has
    // to come after it, and the finished world has to pass validation unchanged.
    FBase()
    {
        // The new world already holds one wild creature, which is why Wild() is index 0 and the
        // pet pushed later is index 1.
        W = MakeCommittedNewWorld("Local");
        W.SimulationSeconds = Now;
        // First refers into the player map, so its fields are filled before the next AddPlayer,
        // which may move the entries.
        FKRVPlayerRecord& First = AddPlayer(W, P1);
        First.Inventory = {MakeStack("I_STONE_AXE", 1, Now), MakeStack("I_SPEAR", 1, Now), MakeStack("I_SHIELD_WOOD", 1, Now),
                           MakeStack("I_WOOD", 10, Now)};
        // Tool, weapon and shield refer to stacks by instance id, and the stack must lie in the
        // same inventory. Rows break this with a GUID that no stack has, with the wood as tool and
        // with the spear as shield.
        First.EquippedInstance = First.Inventory[0].InstanceId;
        First.Slice.Weapon = First.Inventory[1].InstanceId;
        First.Slice.Shield = First.Inventory[2].InstanceId;
        AddPlayer(W, P2).Inventory = {MakeStack("I_FIBER", 5, Now)};

        const FKRVBuildRecord Floor = MakeCompletePiece("B_FOUNDATION_WOOD", P1, -5, 5, 0, FGuid());
        FKRVBuildRecord Box = MakeCompletePiece("B_CHEST_SMALL", P1, -5, 5, 0, Floor.Id);
        Box.Contents = {MakeStack("I_STONE", 3, Now)};
        FKRVBuildRecord Workbench = MakeCompletePiece("B_STATION_S_WORKBENCH", P1, -5, 5, 0, Floor.Id, 0, 1);
        FKRVStationTask Job;
        Job.Id = FGuid::NewGuid();
        Job.Owner = P1;
        Job.Item = FName("I_STONE_PICK");
        Job.Remaining = 10.0;
        Job.Cursor = Now;
        // What was paid for the job, by item. Rows on this ledger refuse an item outside the
        // catalog, a count of 0 and a count of 1001.
        Job.PaidInputs.Add(FName("I_WOOD"), 2);
        // Counts against the 60 kg of the bench. A reservation of 60.5 kg fails that capacity
        // rule, while 201 kg already fails the rule for a single job and gives another message.
        Job.ReservedOutputKg = 2.0;
        Workbench.Jobs = {Job};
        W.Builds = {Floor, Box, Workbench};
        W.BuildLocks.Add(P1, 1800.0);

        // The serial has to cover the highest ordinal in use. The pet has ordinal 1, so a serial
        // of 0 makes its identity invalid, as one of the creature rows shows.
        W.CreatureSpawnSerial = 1;
        FKRVCreatureRecord Pet = MakeWildCreature(W, 1);
        // Turns a wild record into an owned one. The id is left alone because the creature check
        // compares it with the one derived for the ordinal; a fresh GUID here would fail.
        Pet.Slice.Status = FName("Owned");
        Pet.Slice.Owner = P1;
        Pet.Brain = FName("OwnedWait");
        Pet.Slice.Cargo = {MakeStack("I_RATION_PLANT", 2, Now)};
        // One unit in millionths. The two rations in the cargo count towards the same reserve: a
        // bank of 28000000 and 2 rations are worth 30 and pass, one millionth more is refused.
        Pet.Slice.FoodBankMicro = 1000000;
        Pet.Slice.CareCursorMicros = 500000000;
        // Below the smallest maximum of any genome, so genome rows reach the genome rules.
        Pet.Health = 300.f;
        Pet.Stamina = 100.f;
        W.Creatures.push_back(Pet);

        FKRVCaptureRecord Hunt;
        Hunt.Id = FGuid::NewGuid();
        // Refers to Wild(), so the Escape helper further down can turn that creature and this
        // capture together into a valid escape.
        Hunt.Creature = W.Creatures[0].Id;
        Hunt.Seed = FGuid::NewGuid();
        // Runs from 900 to 1500, a span of 600 s; rows refuse a span of 1200.01 s and a deadline
        // before the start. KitPaid is set because an unpaid kit would be refused with the same
        // message.
        Hunt.StartedAt = Now - 100.0;
        Hunt.Deadline = Now + 500.0;
        Hunt.KitPaid = true;
        W.Captures = {Hunt};

        FKRVCorpseRecord Body;
        Body.Id = FGuid::NewGuid();
        // A fresh id that has nothing to do with the present life of P2. The base is valid with
        // it, so a corpse need not match its owner's current life; a zero id is refused.
        Body.Life = FGuid::NewGuid();
        Body.Owner = P2;
        Body.Position = FVector(10.0, 20.0, 30.0);
        // 1000 s ahead, within the 30 minutes a corpse may last.
        Body.ExpiresAt = Now + 1000.0;
        Body.Contents = {MakeStack("I_MEAT", 2, Now)};
        W.Corpses = {Body};

        // The node named here has to exist in W.Nodes, and the renewal may not lie more than an
        // hour ahead; a row covers each of the two.
        W.NodeRenewAt.Add(FName("N0_I_WOOD"), Now + 100.0);
        W.ConsumedUnits.Add(FName("I_WOOD"), 5);
    }
};

// Selects the entry point of a row. An earlier check can refuse the same value first: a returning
// animal at health 0 would get the vital state message from the creature check, so that row asks
// for Slice directly.
enum class ECheck
{
    Whole,
    Slice,
    Creatures,
    Camp
};

// One case of a table. Mutate spoils a fresh FBase, and RunRows compares verdict and message with
// Expected.
struct FRow
{
    const char* Label;
    std::function<void(FBase&)> Mutate;
    // nullptr: the mutated world is valid.
    const char* Expected;
    // The default lets rows leave the field out and take the full path, where the order of the
    // checks is tested along with the rule.
    ECheck Check = ECheck::Whole;
};

bool RunCheck(const FKRVWorldRecord& W, ECheck Check, FString& Error)
{
    // Empty at the start of a direct call, so instances held by players or chests are not known to
    // that check yet. Rows about one stack in two places therefore go through Whole.
    TSet<FGuid> Seen;
    switch (Check)
    {
    case ECheck::Slice: return ValidateSliceWorld(W, Seen, Error);
    case ECheck::Creatures: return ValidateCreatures(W, Error);
    case ECheck::Camp: return W.ValidateCampRecords(Seen, Error);
    // The current item digest is passed in, which leaves the world's own DefinitionsHash as the
    // value under test.
    default: return FKRVWorldRecord::Validate(W, "Local", HashItemDefinitions(), Error);
    }
}

void RunRows(const TArray<FRow>& Rows)
{
    for (const FRow& Row : Rows)
    {
        // A new base for each row keeps mutations from piling up and makes the rows independent of
        // their order.
        FBase Base;
        Row.Mutate(Base);
        // Copied after the mutation, so the comparison below asks whether the check altered the
        // world it was given, not whether the row did.
        const FKRVWorldRecord Before = Base.W;
        // A text that no rule reports. A check that succeeds must leave Error alone, so the mark
        // has to come back unchanged.
        FString Error = "untouched";
        const bool bValid = RunCheck(Base.W, Row.Check, Error);
        EXPECT_EQ(bValid, Row.Expected == nullptr) << Row.Label << ": " << Error;
        // Comparing the exact text matters: a world refused for some other reason would satisfy
        // the verdict above but fail here.
        EXPECT_EQ(Error, Row.Expected ? FString(Row.Expected) : FString("untouched")) << Row.Label;
        // A NaN makes a record unequal to itself; such rows cannot be compared.
        if (Before == Before)
        {
            EXPECT_TRUE(Base.W == Before) << Row.Label << ": the record changed";
        }
    }
}

template <typename T>
void Append(TArray<T>& Stacks, int32 N, const T& Item)
{
    // The copies are equal, instance ids included. The row with 1001 such stacks still expects the
    // player message and not the one for duplicates, because the count is judged first. Item must
    // not lie inside Stacks, since growth could move it while it is being copied.
    for (int32 I = 0; I < N; ++I)
        Stacks.push_back(Item);
}
} // namespace

TEST(WorldValidation, BaseWorldsAreValid)
{
    // The tables rest on this row: changing one thing in the base proves a rule only if the
    // unchanged base passes.
    RunRows({{"base", [](FBase&) {}, nullptr}});
    FKRVWorldRecord Fresh = MakeCommittedNewWorld("Local");
    FString Error;
    // A new world has to pass on its own, before players, builds or captures are added.
    EXPECT_TRUE(FKRVWorldRecord::Validate(Fresh, "Local", HashItemDefinitions(), Error)) << Error;
    ASSERT_EQ(Fresh.Creatures.size(), 1u);
    // The first creature stands at the collision box's half height minus 9.
    EXPECT_DOUBLE_EQ(Fresh.Creatures[0].Position.Z, GetCreatureDefinition().BoxHalfExtent.Z - 9.0);
    // Home is compared with the place it was derived from, with a small tolerance: among the
    // creature rows a shift of 0.9 cm passes and one of 1.5 cm does not.
    EXPECT_EQ(Fresh.Creatures[0].Home, Fresh.Creatures[0].Position);
    EXPECT_EQ(Fresh.Creatures[0].Goal, Fresh.Creatures[0].Position);
}

// Walks from the world's own identity over journal, counts and nodes to the players. Several
// limits are shown from both sides, such as 80 kg against 80.5 kg carried or a cooldown of 60
// against 60.01.
TEST(WorldValidation, RecordRulesInOrder)
{
    // Several rows share each of these texts. A message stands for a group of rules, so a row
    // shows which group answered, not which condition inside it.
    const char* Schema = "Unsupported schema, format or generator";
    const char* Authority = "World authority or definitions mismatch";
    const char* Journal = "Invalid journal sequence";
    const char* State = "Invalid world state";
    const char* Node = "Invalid resource node";
    const char* Player = "Invalid player";
    const char* Instance = "Invalid or duplicated item instance";
    const char* Mass = "Invalid equipment or mass";
    const char* Timer = "Invalid simulation timer";
    const char* Craft = "Invalid craft reservation";
    RunRows({
        {"generator in capitals", [](FBase& B) { B.W.GeneratorVersion = "PROTOTYPE-ARENA-1"; }, nullptr},
        {"schema 7", [](FBase& B) { B.W.SchemaVersion = 7; }, Schema},
        {"format 4", [](FBase& B) { B.W.PrototypeFormat = 4; }, Schema},
        {"other generator", [](FBase& B) { B.W.GeneratorVersion = "prototype-arena-2"; }, Schema},
        {"slot in other case", [](FBase& B) { B.W.WorldSlot = "local"; }, nullptr},
        {"other slot", [](FBase& B) { B.W.WorldSlot = "LAN"; }, Authority},
        {"zero world id", [](FBase& B) { B.W.WorldId = FGuid(); }, Authority},
        {"empty item digest", [](FBase& B) { B.W.DefinitionsHash.clear(); }, Authority},
        {"lower-case item digest", [](FBase& B) { B.W.DefinitionsHash = ToLower(B.W.DefinitionsHash); }, nullptr},
        {"other item digest", [](FBase& B) { B.W.DefinitionsHash = Sha256HexOfString("other"); }, Authority},
        {"lsn 0", [](FBase& B) { B.W.LastCommittedLsn = 0; }, Journal},
        {"lsn past the bound", [](FBase& B) { B.W.LastCommittedLsn = 9007199254740001LL; }, Journal},
        {"zero operation id", [](FBase& B) { B.W.LastOperationId = FGuid(); }, Journal},
        {"time -0.5", [](FBase& B) { B.W.SimulationSeconds = -0.5; }, State},
        {"time past the bound", [](FBase& B) { B.W.SimulationSeconds = 9007199254.5; }, State},
        {"time NaN", [](FBase& B) { B.W.SimulationSeconds = NaN; }, State},
        {"one node short", [](FBase& B) { B.W.Nodes.Remove(FName("N4_I_FIBER")); }, State},
        {"65 players", [](FBase& B) {
             // With the two players of the base this makes 65. The answer is the world state
             // message, so the number of players is judged before any single one.
             for (int32 I = 0; I < 63; ++I)
                 AddPlayer(B.W, Profile(Printf("extra-%d", I).c_str()));
         }, State},
        {"stock 31", [](FBase& B) { B.W.Nodes.Add(FName("N2_I_STONE"), 31); }, Node},
        {"stock -1", [](FBase& B) { B.W.Nodes.Add(FName("N2_I_STONE"), -1); }, Node},
        {"contract node replaced", [](FBase& B) {
             // Removing one node and adding another keeps the count right. The count rule, which
             // the row with one node short runs into, stays quiet, and the missing contract node
             // has to be noticed by name.
             B.W.Nodes.Remove(FName("N2_I_STONE"));
             B.W.Nodes.Add(FName("N99_I_STONE"), 3);
         }, Node},
        {"profile of 63 digits", [](FBase& B) {
             // Copied before Remove, because B() refers into the map entry that is about to go.
             FKRVPlayerRecord P = B.B();
             B.W.Players.Remove(B.P2);
             B.W.Players.Add(B.P2.substr(1), P);
         }, Player},
        {"profile with G", [](FBase& B) {
             // Replaces the first digit, so the length stays at 64 and the letter G, which is no
             // hex digit, is the only fault.
             FKRVPlayerRecord P = B.B();
             B.W.Players.Remove(B.P2);
             B.W.Players.Add("G" + B.P2.substr(1), P);
         }, Player},
        {"lower-case profile", [](FBase& B) {
             // The corpse still names its owner in capitals and the world stays valid, so owners
             // are matched to players without regard to case.
             FKRVPlayerRecord P = B.B();
             B.W.Players.Remove(B.P2);
             B.W.Players.Add(ToLower(B.P2), P);
         }, nullptr},
        {"health 200.5", [](FBase& B) { B.B().Health = 200.5f; }, Player},
        {"position 1000001", [](FBase& B) { B.B().Position.Y = -1000001.0; }, Player},
        {"rotation NaN", [](FBase& B) { B.B().Rotation.Roll = NaN; }, Player},
        {"1001 stacks", [](FBase& B) { Append(B.B().Inventory, 1001, MakeStack("I_FIBER", 1, Now)); }, Player},
        {"same instance twice in one player", [](FBase& B) { B.A().Inventory.push_back(B.A().Inventory[3]); }, Instance},
        {"same instance in two players", [](FBase& B) { B.B().Inventory.push_back(B.A().Inventory[3]); }, Instance},
        {"unknown item", [](FBase& B) { B.B().Inventory[0].ItemId = FName("I_NOPE"); }, Instance},
        {"zero instance id", [](FBase& B) { B.B().Inventory[0].InstanceId = FGuid(); }, Instance},
        {"count 0", [](FBase& B) { B.B().Inventory[0].Count = 0; }, Instance},
        {"count past the stack", [](FBase& B) { B.B().Inventory[0].Count = 51; }, Instance},
        {"durability past the item", [](FBase& B) { B.Spear().Durability = 220.5f; }, Instance},
        {"equipped tool worn below one use", [](FBase& B) { B.Axe().Durability = 0.5f; }, "Invalid equipped tool"},
        {"equipped stack is no tool", [](FBase& B) { B.A().EquippedInstance = B.A().Inventory[3].InstanceId; }, "Invalid equipped tool"},
        {"equipped instance matches no stack", [](FBase& B) { B.A().EquippedInstance = FGuid::NewGuid(); }, Mass},
        {"80.5 kg carried", [](FBase& B) { B.B().Inventory = {MakeStack("I_WOOD", 80, Now), MakeStack("I_BONE", 1, Now)}; }, Mass},
        {"80 kg carried", [](FBase& B) { B.B().Inventory = {MakeStack("I_WOOD", 80, Now)}; }, nullptr},
        {"construction sequence -1", [](FBase& B) { B.B().ConstructionSequence = -1; }, "Invalid player operation sequence"},
        {"storage sequence past the bound", [](FBase& B) { B.B().StorageSequence = 9007199254740001LL; }, "Invalid player operation sequence"},
        {"cooldown 60", [](FBase& B) { B.B().TransferCooldown = 60.0; }, nullptr},
        {"cooldown 60.01", [](FBase& B) { B.B().GatherCooldown = 60.01; }, Timer},
        {"cooldown NaN", [](FBase& B) { B.B().EquipCooldown = NaN; }, Timer},
        {"negative craft cooldown", [](FBase& B) { B.B().CraftCooldown = -0.1; }, Timer},
        {"craft time without an item", [](FBase& B) { B.B().CraftingRemaining = 0.5; }, "Orphaned craft timer"},
        {"craft operation without an item", [](FBase& B) { B.B().CraftOperation = FGuid::NewGuid(); }, "Orphaned craft timer"},
        {"craft of a raw item", [](FBase& B) {
             // Wood has no recipe. The operation id is set so that a missing one cannot be the
             // reason for the refusal.
             B.B().CraftingItem = FName("I_WOOD");
             B.B().CraftOperation = FGuid::NewGuid();
         }, Craft},
        {"craft time past the recipe", [](FBase& B) {
             // Item and operation are in order, which leaves 20.5 s as the fault: more than the
             // recipe takes.
             B.B().CraftingItem = FName("I_STONE_AXE");
             B.B().CraftOperation = FGuid::NewGuid();
             B.B().CraftingRemaining = 20.5;
         }, Craft},
        {"craft without operation", [](FBase& B) { B.B().CraftingItem = FName("I_STONE_AXE"); }, Craft},
        {"two crafts share an operation", [](FBase& B) {
             // Drawn once, outside the loop, so both players hold the same id. Drawing it inside
             // would give two separate crafts and no conflict.
             const FGuid Operation = FGuid::NewGuid();
             for (FKRVPlayerRecord* P : {&B.A(), &B.B()})
             {
                 P->CraftingItem = FName("I_STONE_AXE");
                 P->CraftOperation = Operation;
             }
         }, Craft},
        {"79.9 kg crafting a 0.2 kg unit", [](FBase& B) {
             // The unit in the making is weighed with the load: 79.9 + 0.2 makes 80.1 kg, just
             // past the 80 kg a player may carry.
             B.B().Inventory = {MakeStack("I_WOOD", 79, Now), MakeStack("I_BONE", 1, Now), MakeStack("I_FIBER", 2, Now)};
             B.B().CraftingItem = FName("I_RATION_PLANT");
             B.B().CraftOperation = FGuid::NewGuid();
         }, Craft},
        {"79.8 kg crafting a 0.2 kg unit", [](FBase& B) {
             // One fibre less than in the row above leaves enough room for the finished unit, so
             // the same craft is accepted.
             B.B().Inventory = {MakeStack("I_WOOD", 79, Now), MakeStack("I_BONE", 1, Now), MakeStack("I_FIBER", 1, Now)};
             B.B().CraftingItem = FName("I_RATION_PLANT");
             B.B().CraftOperation = FGuid::NewGuid();
         }, nullptr},
    });
}

// Two faults sit in one world, and the message tells which check ran first. Swapping the checks
// inside Validate would keep the verdict but change the text, and these rows would fail.
TEST(WorldValidation, CampBeforeCreaturesBeforeSlice)
{
    RunRows({
        {"camp and creature broken: camp answers", [](FBase& B) {
             B.Slab().Revision = 0;
             B.Wild().Yaw = 400.f;
         }, "Invalid build record"},
        {"creature and slice broken: creature answers", [](FBase& B) {
             // The yaw belongs to the creature check and the cleared hash to the slice check; the
             // last row clears the hash alone to show that this fault is noticed once nothing
             // hides it.
             B.Wild().Yaw = 400.f;
             B.W.RuntimeRulesHash.clear();
         }, "Invalid creature vital state"},
        {"slice alone", [](FBase& B) { B.W.RuntimeRulesHash.clear(); }, "Slice rules hash mismatch"},
    });
}

// The ids seen are carried from one kind of holder to the next, and the holder checked later gets
// the blame. A player's stack in a chest gives the chest message, a chest's or a corpse's stack in
// cargo gives the cargo message.
TEST(WorldValidation, OneInstanceInTheWholeWorld)
{
    RunRows({
        {"player stack copied into a player", [](FBase& B) { B.B().Inventory.push_back(B.Spear()); }, "Invalid or duplicated item instance"},
        {"player stack copied into a chest", [](FBase& B) { B.Chest().Contents.push_back(B.A().Inventory[3]); },
         "Invalid or duplicated stored instance"},
        {"chest stack copied into a second chest", [](FBase& B) {
             // Shares nothing but the contents with the first chest. The copied stacks keep their
             // instance ids, so the second chest is where they turn up again.
             FKRVBuildRecord Second = MakeCompletePiece("B_CHEST_SMALL", B.P1, -5, 5, 0, B.Slab().Id, 0, -1);
             Second.Contents = B.Chest().Contents;
             B.W.Builds.push_back(Second);
         }, "Invalid or duplicated stored instance"},
        {"player stack copied into a corpse", [](FBase& B) { B.Corpse().Contents.push_back(B.B().Inventory[0]); },
         "Invalid corpse, expiry or duplicated loot"},
        {"chest stack copied into cargo", [](FBase& B) {
             // The cargo is checked after the chests, so the message names the creature although
             // the stone was copied from a chest.
             FKRVStack Stone = B.Chest().Contents[0];
             B.Owned().Slice.Cargo.push_back(Stone);
         }, "Invalid creature slice ownership/cargo"},
        {"corpse stack copied into cargo", [](FBase& B) { B.Owned().Slice.Cargo.push_back(B.Corpse().Contents[0]); },
         "Invalid creature slice ownership/cargo"},
    });
}

// Enough stacks that the players are checked side by side: 24 more players of 350 fibre stacks.
// The first error must still be the one of record order, whichever player's check ends first.
TEST(WorldValidation, CrowdedPlayersKeepTheFirstErrorInOrder)
{
    // These helpers are static so that the row lambdas can use them without capturing anything.
    static const auto Crowd = [](FBase& B) {
        // Adds 24 times 350, or 8400 stacks. The row with the crowd alone must pass, which shows
        // that the load of 350 fibre is within the carrying limit and that the new stacks do not
        // share ids.
        for (int32 P = 0; P < 24; ++P)
        {
            FKRVPlayerRecord& Player = AddPlayer(B.W, Profile(Printf("crowd-%d", P).c_str()));
            // MakeStack is called anew for each stack, unlike Append, which would repeat one
            // instance id and make the whole crowd invalid.
            for (int32 I = 0; I < 350; ++I)
                Player.Inventory.push_back(MakeStack("I_FIBER", 1, Now));
        }
    };
    // The Index-th crowd player, after the base's two.
    static const auto C = [](FBase& B, int32 Index) -> FKRVPlayerRecord& { return (B.W.Players.begin() + 2 + Index)->Value; };
    // Adds the crowd first and spoils it afterwards, since the rows pick crowd players by index. C
    // skips the two base players and counts on the map keeping the order in which players were
    // added.
    static const auto Crowded = [](std::function<void(FBase&)> Mutate) {
        // Mutate is captured by value because the returned lambda is stored in the row and runs
        // after this call has ended.
        return [Mutate](FBase& B) {
            Crowd(B);
            Mutate(B);
        };
    };
    const char* Instance = "Invalid or duplicated item instance";
    const char* Craft = "Invalid craft reservation";
    RunRows({
        {"crowd alone", Crowded([](FBase&) {}), nullptr},
        {"a later player holds an earlier one's stack", Crowded([](FBase& B) { C(B, 5).Inventory[10].InstanceId = C(B, 2).Inventory[4].InstanceId; }),
         Instance},
        {"a base player's stack in the last crowd player", Crowded([](FBase& B) { C(B, 23).Inventory[349] = B.Spear(); }), Instance},
        {"a copy before the player's own later fault", Crowded([](FBase& B) {
             // Both faults lie in player 5. Stacks are judged before timers, so the copied id is
             // reported and not the cooldown of 100.
             C(B, 5).Inventory[10].InstanceId = C(B, 2).Inventory[4].InstanceId;
             C(B, 5).CraftCooldown = 100.0;
         }), Instance},
        {"the player's own fault at an earlier stack than the copy", Crowded([](FBase& B) {
             // Stack 3 is fibre and cannot be the equipped tool. It comes before the copy at stack
             // 10, so the player's own fault wins although the copy involves an earlier player.
             C(B, 5).EquippedInstance = C(B, 5).Inventory[3].InstanceId;
             C(B, 5).Inventory[10].InstanceId = C(B, 2).Inventory[4].InstanceId;
         }), "Invalid equipped tool"},
        {"a copy at an earlier stack than the player's own fault", Crowded([](FBase& B) {
             // The same two faults with the copy moved to stack 2, ahead of stack 3. The pair of
             // rows pins the order down to single stacks.
             C(B, 5).Inventory[2].InstanceId = C(B, 2).Inventory[4].InstanceId;
             C(B, 5).EquippedInstance = C(B, 5).Inventory[3].InstanceId;
         }), Instance},
        {"an earlier player's own fault before a later copy", Crowded([](FBase& B) {
             // Player 3 comes before player 16, so the timer message stands, even though timers
             // come after stacks within one player.
             C(B, 3).CraftCooldown = 100.0;
             C(B, 16).Inventory[0].InstanceId = C(B, 1).Inventory[0].InstanceId;
         }), "Invalid simulation timer"},
        {"an earlier copy before a later player's own fault", Crowded([](FBase& B) {
             // The copy shows up in player 3, the second holder of the id, and that is still
             // before the excessive health of player 18.
             C(B, 3).Inventory[0].InstanceId = C(B, 1).Inventory[0].InstanceId;
             C(B, 18).Health = 500.f;
         }), Instance},
        {"a copy within one player", Crowded([](FBase& B) { C(B, 4).Inventory[200].InstanceId = C(B, 4).Inventory[100].InstanceId; }), Instance},
        {"two crowd players share a craft operation", Crowded([](FBase& B) {
             // The second holder of the operation, player 6, is the one refused. Separate checks
             // of the two players could not notice this; the ids have to be compared across
             // players.
             const FGuid Operation = FGuid::NewGuid();
             for (FKRVPlayerRecord* P : {&C(B, 1), &C(B, 6)})
             {
                 P->CraftingItem = FName("I_STONE_AXE");
                 P->CraftOperation = Operation;
             }
         }), Craft},
        {"a shared craft operation after a copy in the same player", Crowded([](FBase& B) {
             const FGuid Operation = FGuid::NewGuid();
             for (FKRVPlayerRecord* P : {&C(B, 1), &C(B, 6)})
             {
                 P->CraftingItem = FName("I_STONE_AXE");
                 P->CraftOperation = Operation;
             }
             // Player 6 now has two faults shared with others. Stacks come before the craft
             // reservation, so the copied stack decides the message.
             C(B, 6).Inventory[0].InstanceId = C(B, 0).Inventory[0].InstanceId;
         }), Instance},
        {"a crowd stack copied into a chest", Crowded([](FBase& B) { B.Chest().Contents.push_back(C(B, 20).Inventory[100]); }),
         "Invalid or duplicated stored instance"},
        {"a crowd stack copied into a corpse", Crowded([](FBase& B) { B.Corpse().Contents.push_back(C(B, 4).Inventory[0]); }),
         "Invalid corpse, expiry or duplicated loot"},
    });
}

// Covers the rules hash, the wild replacement, players, stations, corpses, creature cargo and
// care, captures and finally renewals and ledgers. Rows whose values would also offend an earlier
// check call the slice check directly.
TEST(WorldValidation, SliceRulesInOrder)
{
    const char* Identity = "Invalid player slice identity or progression";
    const char* Combat = "Invalid shared combat state";
    const char* Deadline = "Invalid combat/research deadline";
    const char* Lease = "Invalid durable movement lease";
    const char* Equipment = "Foreign combat equipment";
    const char* Reserve = "Invalid station reserve";
    const char* Task = "Invalid paid station task";
    const char* Bound = "Slice entity bound exceeded";
    const char* Corpse = "Invalid corpse, expiry or duplicated loot";
    const char* Escaped = "Invalid ownerless escaped-animal return";
    const char* Cargo = "Invalid creature slice ownership/cargo";
    const char* CareTimer = "Invalid care/adaptation/work timer";
    const char* Capture = "Invalid capture transaction";
    const char* CaptureTimer = "Invalid capture timer";
    const char* Unbounded = "Unpaid or unbounded capture";
    // A valid escape by itself: the animal is returning and its capture has expired. The rows that
    // use it add one more change each and must be refused for that change.
    auto Escape = [](FBase& B) {
        B.Wild().Slice.Status = FName("WildReturning");
        B.Capture().Expired = true;
    };
    // Health is kept twice, as a float in the record and as a double in the fighter, and both must
    // agree. The inventory is left in place on purpose: it alone makes this player invalid, as the
    // row using Dead by itself expects.
    auto Dead = [](FBase& B) {
        FKRVPlayerRecord& P = B.B();
        P.Health = 0.f;
        P.Slice.Fighter.Health = 0.0;
        P.Slice.LifeState = FName("Dead");
    };
    RunRows({
        {"lower-case rules hash", [](FBase& B) { B.W.RuntimeRulesHash = ToLower(B.W.RuntimeRulesHash); }, nullptr},
        {"other rules hash", [](FBase& B) { B.W.RuntimeRulesHash = Sha256HexOfString("rules"); }, "Slice rules hash mismatch"},
        {"spawn serial 4096", [](FBase& B) { B.W.CreatureSpawnSerial = 4096; }, "Invalid reserved wild replacement"},
        {"spawn serial -1", [](FBase& B) { B.W.CreatureSpawnSerial = -1; }, "Invalid reserved wild replacement", ECheck::Slice},
        {"next spawn past now + 600.001", [](FBase& B) { B.W.NextWildSpawnAt = Now + 600.01; }, "Invalid reserved wild replacement"},
        {"next spawn NaN", [](FBase& B) { B.W.NextWildSpawnAt = NaN; }, "Invalid reserved wild replacement"},
        {"zero life", [](FBase& B) { B.B().Slice.Life = FGuid(); }, Identity},
        {"two players with one life", [](FBase& B) { B.B().Slice.Life = B.A().Slice.Life; }, Identity},
        {"slice revision 0", [](FBase& B) { B.B().Slice.Revision = 0; }, Identity},
        {"80 xp at level 1", [](FBase& B) { B.B().Slice.NaturalXp = 80; }, Identity},
        {"80 xp at level 2", [](FBase& B) {
             // The level has to fit the experience: 80 points are refused at level 1 and accepted
             // at level 2.
             B.B().Slice.NaturalXp = 80;
             B.B().Slice.Level = 2;
         }, nullptr},
        {"200 xp at level 2", [](FBase& B) {
             // The other end of level 2: 200 points are too many for it, so a level that lags
             // behind is refused as well.
             B.B().Slice.NaturalXp = 200;
             B.B().Slice.Level = 2;
         }, Identity},
        {"intent sequence -1", [](FBase& B) { B.B().Slice.IntentSequence = -1; }, Identity},
        {"33 knowledge entries", [](FBase& B) { Append(B.B().Slice.Knowledge, 32, FName("R_SETTLE")); }, Identity},
        {"unknown life state", [](FBase& B) { B.B().Slice.LifeState = FName("Ghost"); }, "Unknown defeat state"},
        {"down at health 0", [](FBase& B) {
             // The same two zeros as in the next row. Here the life state says Down and the record
             // is accepted.
             B.B().Health = 0.f;
             B.B().Slice.Fighter.Health = 0.0;
             B.B().Slice.LifeState = FName("Down");
         }, nullptr},
        {"alive at health 0", [](FBase& B) {
             // The life state keeps its base value, so the zeros contradict it and the combat rule
             // refuses the record.
             B.B().Health = 0.f;
             B.B().Slice.Fighter.Health = 0.0;
         }, Combat},
        {"fighter health not the float health", [](FBase& B) {
             // 199.9 has no exact float form; the nearest float is about 199.899994. Compared as
             // doubles the two fields differ by some 0.000006, and that is enough to be refused.
             B.B().Health = 199.9f;
             B.B().Slice.Fighter.Health = 199.9;
         }, Combat},
        {"fighter health the widened float", [](FBase& B) {
             // Widening the float gives the very value stored in Health, so the comparison holds.
             // Code that sets fighter health from the record must go the same way.
             B.B().Health = 199.9f;
             B.B().Slice.Fighter.Health = static_cast<double>(199.9f);
         }, nullptr},
        {"stamina 100.5", [](FBase& B) { B.B().Slice.Fighter.Stamina = 100.5; }, Combat},
        {"spear durability 221", [](FBase& B) { B.B().Slice.Fighter.Durability = 221.0; }, Combat},
        {"shield durability 181", [](FBase& B) { B.B().Slice.Fighter.ShieldDurability = 181.0; }, Combat},
        {"aim NaN", [](FBase& B) { B.B().Slice.Fighter.WeaponAim.Yaw = NaN; }, Combat},
        {"combat deadline past a day", [](FBase& B) { B.B().Slice.CombatUntil = Now + 86400.5; }, Deadline},
        {"research cursor below -100", [](FBase& B) { B.B().Slice.ResearchCursor = -100.5; }, Deadline},
        {"immunity NaN", [](FBase& B) { B.B().Slice.Fighter.ImmuneUntil = NaN; }, Deadline},
        {"velocity 10001", [](FBase& B) { B.B().Slice.Velocity.X = 10001.0; }, Lease},
        {"ended dodge, any direction", [](FBase& B) {
             // The dodge ran from 999 to 999.5 and is over at 1000, so its direction is no longer
             // judged, however long the vector is.
             B.B().Slice.DodgeDirection = FVector(5.0, -3.0, 2.0);
             B.B().Slice.DodgeFrom = Now - 1.0;
             B.B().Slice.DodgeUntil = Now - 0.5;
         }, nullptr},
        {"running dodge of squared length 0.72", [](FBase& B) {
             // The dodge spans Now, so the direction counts: 0.36 + 0.36 gives a squared length of
             // 0.72, too far from 1.
             B.B().Slice.DodgeDirection = FVector(0.6, 0.6, 0.0);
             B.B().Slice.DodgeFrom = Now - 0.1;
             B.B().Slice.DodgeUntil = Now + 0.4;
         }, Lease},
        {"running dodge straight ahead", [](FBase& B) {
             // The squared length is 1.00000025. The rule allows a small deviation, so a direction
             // need not be normalised to the last digit.
             B.B().Slice.DodgeDirection = FVector(1.0, 0.0, 0.0005);
             B.B().Slice.DodgeFrom = Now - 0.1;
             B.B().Slice.DodgeUntil = Now + 0.4;
         }, nullptr},
        {"dodge of 0.7 s", [](FBase& B) {
             // Over before Now, like the ended dodge above, yet refused: the duration is judged
             // even when the direction is not. 0.5 s passes there, 0.7 s does not.
             B.B().Slice.DodgeFrom = Now - 1.0;
             B.B().Slice.DodgeUntil = Now - 0.3;
         }, Lease},
        {"dodge ending before it starts", [](FBase& B) {
             // The end lies 0.1 s before the start. A negative duration is below any upper limit,
             // so it needs a rule of its own.
             B.B().Slice.DodgeFrom = Now - 0.2;
             B.B().Slice.DodgeUntil = Now - 0.3;
         }, Lease},
        {"spear as shield", [](FBase& B) { B.A().Slice.Shield = B.Spear().InstanceId; }, Equipment},
        {"weapon not carried", [](FBase& B) { B.A().Slice.Weapon = FGuid::NewGuid(); }, Equipment},
        {"dead with an inventory", Dead, "Dead inventory was not transferred atomically"},
        {"dead with nothing", [&](FBase& B) {
             // With the inventory gone the same dead player is valid, which shows that the stacks
             // were the only fault in the row above.
             Dead(B);
             B.B().Inventory.clear();
         }, nullptr},
        {"fuel past a day", [](FBase& B) { B.Bench().FuelSeconds = 86400.5; }, Reserve},
        {"water 201", [](FBase& B) { B.Bench().WaterLiters = 201.0; }, Reserve},
        {"water NaN", [](FBase& B) { B.Slab().WaterLiters = NaN; }, Reserve},
        {"25 jobs before their contents", [](FBase& B) { Append(B.Bench().Jobs, 24, FKRVStationTask{}); }, "Station task capacity exceeded"},
        {"job without id", [](FBase& B) { B.Bench().Jobs[0].Id = FGuid(); }, Task},
        {"job id in two builds", [](FBase& B) { B.Chest().Jobs = B.Bench().Jobs; }, Task},
        {"job of a stranger", [](FBase& B) { B.Bench().Jobs[0].Owner = Profile("stranger"); }, Task},
        {"job with item and research", [](FBase& B) { B.Bench().Jobs[0].Research = FName("R_SETTLE"); }, Task},
        {"job with neither", [](FBase& B) { B.Bench().Jobs[0].Item = FName(); }, Task},
        {"job time 61", [](FBase& B) { B.Bench().Jobs[0].Remaining = 61.0; }, Task},
        {"job cursor ahead of now", [](FBase& B) { B.Bench().Jobs[0].Cursor = Now + 0.01; }, Task},
        {"job reserving 201 kg", [](FBase& B) { B.Bench().Jobs[0].ReservedOutputKg = 201.0; }, Task},
        {"paid input outside the catalog", [](FBase& B) { B.Bench().Jobs[0].PaidInputs.Add(FName("I_NOPE"), 1); }, "Invalid station input ledger"},
        {"paid input of 1001", [](FBase& B) { B.Bench().Jobs[0].PaidInputs.Add(FName("I_WOOD"), 1001); }, "Invalid station input ledger"},
        {"paid input of 0", [](FBase& B) { B.Bench().Jobs[0].PaidInputs.Add(FName("I_WOOD"), 0); }, "Invalid station input ledger"},
        {"reservation past the bench's 60 kg", [](FBase& B) { B.Bench().Jobs[0].ReservedOutputKg = 60.5; },
         "Station output reservation exceeds capacity"},
        {"4097 corpses", [](FBase& B) { Append(B.W.Corpses, 4096, FKRVCorpseRecord{}); }, Bound},
        {"1025 captures", [](FBase& B) { Append(B.W.Captures, 1024, FKRVCaptureRecord{}); }, Bound},
        {"corpse without id", [](FBase& B) { B.Corpse().Id = FGuid(); }, Corpse},
        {"corpse id twice", [](FBase& B) {
             // The loot is cleared so that the repeated corpse id is left as the fault; duplicated
             // loot would give the same message and hide what the row proves.
             FKRVCorpseRecord Copy = B.Corpse();
             Copy.Contents.clear();
             B.W.Corpses.push_back(Copy);
         }, Corpse},
        {"corpse without life", [](FBase& B) { B.Corpse().Life = FGuid(); }, Corpse},
        {"corpse of a stranger", [](FBase& B) { B.Corpse().Owner = Profile("stranger"); }, Corpse},
        {"corpse far away", [](FBase& B) { B.Corpse().Position.Z = 1000001.0; }, Corpse},
        {"corpse expiry past 30 minutes", [](FBase& B) { B.Corpse().ExpiresAt = Now + 1800.01; }, Corpse},
        {"corpse revision 0", [](FBase& B) { B.Corpse().Revision = 0; }, Corpse},
        {"expired corpse with loot", [](FBase& B) { B.Corpse().Expired = true; }, Corpse},
        {"corpse over 1000 kg", [](FBase& B) { Append(B.Corpse().Contents, 11, MakeStack("I_WOOD", 100, Now)); }, Corpse},
        {"escaped animal returning", Escape, nullptr},
        {"returning without a capture", [](FBase& B) { B.Wild().Slice.Status = FName("WildReturning"); }, Escaped},
        {"returning from a complete capture", [&](FBase& B) {
             // Complete, closed and in phase 3 belong together, as the row with a complete capture
             // in phase 2 shows. Here they are consistent, and the refusal comes from the
             // creature: a completed capture is no escape.
             Escape(B);
             B.Capture().Complete = true;
             B.Capture().CorralClosed = true;
             B.Capture().Phase = 3;
         }, Escaped},
        {"returning with an owner", [&](FBase& B) {
             // P2 is a real player, so the owner itself is valid. It is the combination with the
             // returning state that is refused.
             Escape(B);
             B.Wild().Slice.Owner = B.P2;
         }, Escaped},
        {"returning at health 0", [&](FBase& B) {
             Escape(B);
             B.Wild().Health = 0.f;
         }, Escaped, ECheck::Slice},
        {"care cursor ahead of now", [](FBase& B) { B.Owned().Slice.CareCursorMicros = 1000000001; }, Cargo},
        {"care cursor at now", [](FBase& B) { B.Owned().Slice.CareCursorMicros = 1000000000; }, nullptr},
        {"no seed", [](FBase& B) { B.Owned().Slice.Seed = FGuid(); }, Cargo},
        {"four genes", [](FBase& B) { B.Owned().Slice.Genome = {2, 2, 0, 0}; }, Cargo},
        {"ten genes", [](FBase& B) { B.Owned().Slice.Genome.assign(10, 1); }, Cargo},
        {"creature slice revision 0", [](FBase& B) { B.Owned().Slice.Revision = 0; }, Cargo},
        {"reserved for a stranger", [](FBase& B) { B.Owned().Slice.ReservedFor = Profile("stranger"); }, Cargo},
        {"cargo over capacity", [](FBase& B) { Append(B.Owned().Slice.Cargo, 2, MakeStack("I_WOOD", 100, Now)); }, Cargo},
        {"banks over capacity", [](FBase& B) { B.Owned().Slice.WaterBankMicro = 200000000; }, Cargo},
        {"31 rations' worth of food", [](FBase& B) { B.Owned().Slice.FoodBankMicro = 28000001; }, "Care reserve exceeds72restinghours"},
        {"30 rations' worth of food", [](FBase& B) { B.Owned().Slice.FoodBankMicro = 28000000; }, nullptr},
        {"water bank past 60 units", [](FBase& B) { B.Owned().Slice.WaterBankMicro = 60000001; }, "Care reserve exceeds72restinghours"},
        {"genes 6 2 0 0 0", [](FBase& B) { B.Owned().Slice.Genome = {6, 2, 0, 0, 0}; }, nullptr},
        {"genes 0 9 0 0 0", [](FBase& B) { B.Owned().Slice.Genome = {0, 9, 0, 0, 0}; }, "Invalid fixed genome"},
        {"gene -1", [](FBase& B) { B.Owned().Slice.Genome = {5, 0, 0, -1, 0}; }, "Invalid fixed genome"},
        {"genes 1 1 1 0 0", [](FBase& B) { B.Owned().Slice.Genome = {1, 1, 1, 0, 0}; }, "Wild gene budget outside4to8"},
        {"genes 2 2 2 2 1", [](FBase& B) { B.Owned().Slice.Genome = {2, 2, 2, 2, 1}; }, "Wild gene budget outside4to8"},
        {"food remainder -1", [](FBase& B) { B.Owned().Slice.FoodRemainder = -1; }, "Invalid care fixed-point balance"},
        {"rest debt past the bound", [](FBase& B) { B.Owned().Slice.RestDebtMicro = 10000000001LL; }, "Invalid care fixed-point balance"},
        {"adaptation past ten days", [](FBase& B) { B.Owned().Slice.AdaptUntil = Now + 864000.5; }, CareTimer},
        {"negative work accumulator", [](FBase& B) { B.Owned().Slice.WorkAccumulatorKg = -0.1; }, CareTimer},
        {"combat NaN", [](FBase& B) { B.Owned().Slice.CombatUntil = NaN; }, CareTimer},
        {"capture without id", [](FBase& B) { B.Capture().Id = FGuid(); }, Capture},
        {"capture id twice", [](FBase& B) { B.W.Captures.push_back(B.Capture()); }, Capture},
        {"capture without creature", [](FBase& B) { B.Capture().Creature = FGuid(); }, Capture},
        {"phase 4", [](FBase& B) { B.Capture().Phase = 4; }, Capture},
        {"pending mark 3", [](FBase& B) { B.Capture().PendingMark = 3; }, Capture},
        {"bait 3 + 2", [](FBase& B) {
             B.Capture().BaitPaid = 3;
             B.Capture().BaitReserved = 2;
         }, Capture},
        {"concession to a stranger", [](FBase& B) { B.Capture().Concession = Profile("stranger"); }, Capture},
        {"corral far away", [](FBase& B) { B.Capture().CorralCenter.X = 1000001.0; }, Capture},
        {"anchor NaN", [](FBase& B) { B.Capture().Anchor.Z = NaN; }, Capture},
        {"stress timer past two hours", [](FBase& B) { B.Capture().Stress = Now + 7200.5; }, CaptureTimer},
        {"absent since -101", [](FBase& B) { B.Capture().AbsentSince = -101.0; }, CaptureTimer},
        {"complete in phase 2", [](FBase& B) {
             // Phase 2 passes the range check that stops phase 4, so the answer comes from the
             // later rule: a complete capture has to be in its last phase.
             B.Capture().Complete = true;
             B.Capture().CorralClosed = true;
             B.Capture().Phase = 2;
         }, Unbounded},
        {"stress 101", [](FBase& B) { B.Capture().Stress = 101.0; }, Unbounded},
        {"progress 481", [](FBase& B) { B.Capture().ProgressSeconds = 481.0; }, Unbounded},
        {"deadline 1200.01 after the start", [](FBase& B) { B.Capture().Deadline = B.Capture().StartedAt + 1200.01; }, Unbounded},
        {"deadline before the start", [](FBase& B) { B.Capture().Deadline = B.Capture().StartedAt - 1.0; }, Unbounded},
        {"kit unpaid", [](FBase& B) { B.Capture().KitPaid = false; }, Unbounded},
        {"renewal of a missing node", [](FBase& B) { B.W.NodeRenewAt.Add(FName("N99_I_WOOD"), Now); }, "Invalid resource renewal"},
        {"renewal past an hour", [](FBase& B) { B.W.NodeRenewAt.Add(FName("N0_I_WOOD"), Now + 3600.01); }, "Invalid resource renewal"},
        {"ledger -1", [](FBase& B) { B.W.CareWasteMicro.Add(FName("I_MEAT"), -1); }, "Invalid quantity ledger"},
        {"ledger past the bound", [](FBase& B) { B.W.NodeHarvestCursor.Add(FName("N0_I_WOOD"), 9007199254740001LL); }, "Invalid quantity ledger"},
    });
}

// Nearly all rows spoil the pet. The leash needs both creatures: it holds the wild one within its
// radius, while the owned one may stand at the same distance.
TEST(WorldValidation, CreatureRulesInOrder)
{
    // Identity and vectors are judged before bounds, vitals and timers. A position of NaN
    // therefore gets the vector message, while a finite one outside the world gets the bounds
    // message.
    const char* Population = "Creature catalog or population mismatch";
    const char* Identity = "Invalid creature identity";
    const char* Vector = "Invalid creature vector";
    const char* Bounds = "Creature exceeds movement bounds";
    const char* Vital = "Invalid creature vital state";
    const char* State = "Unsupported creature state";
    const char* Timer = "Invalid creature timer";
    const char* Steering = "Invalid local steering state";
    const char* Sensing = "Invalid creature sensory state";
    // Limits are read from the creature definition or the creature's own maximum where possible,
    // so the rows follow the data. The 4095 empty records bring the count to 4097; their missing
    // ids do not matter, because the population is judged first.
    RunRows({
        {"no creature", [](FBase& B) { B.W.Creatures.clear(); }, Population},
        {"4097 creatures", [](FBase& B) { Append(B.W.Creatures, 4095, FKRVCreatureRecord{}); }, Population},
        {"no creature digest", [](FBase& B) { B.W.CreatureDefinitionsHash.clear(); }, Population},
        {"other creature digest", [](FBase& B) { B.W.CreatureDefinitionsHash = Sha256HexOfString("creatures"); }, Population},
        {"lower-case creature digest", [](FBase& B) { B.W.CreatureDefinitionsHash = ToLower(B.W.CreatureDefinitionsHash); }, nullptr},
        {"zero id", [](FBase& B) { B.Owned().Id = FGuid(); }, Identity},
        {"id twice", [](FBase& B) { B.W.Creatures.push_back(B.Owned()); }, Identity},
        {"id not derived", [](FBase& B) { B.Owned().Id = FGuid::NewGuid(); }, Identity},
        {"id of another ordinal", [](FBase& B) { B.Owned().Slice.SpawnOrdinal = 0; }, Identity},
        {"ordinal past the serial", [](FBase& B) { B.W.CreatureSpawnSerial = 0; }, Identity},
        {"other species", [](FBase& B) { B.Owned().Definition = FName("MAD-2"); }, Identity},
        {"position NaN", [](FBase& B) { B.Owned().Position.X = NaN; }, Vector},
        {"goal past a million", [](FBase& B) { B.Owned().Goal.Y = 1000001.0; }, Vector},
        {"threat infinite", [](FBase& B) { B.Owned().LastThreat.Z = INFINITY; }, Vector},
        {"home 1.5 cm off", [](FBase& B) { B.Owned().Home.Z += 1.5; }, Bounds},
        {"home 0.9 cm off", [](FBase& B) { B.Owned().Home.X += 0.9; }, nullptr},
        {"wild beyond the leash", [](FBase& B) { B.Wild().Position.X += GetCreatureDefinition().LeashRadius + 1.5; }, Bounds},
        {"owned beyond the leash", [](FBase& B) { B.Owned().Position.X += GetCreatureDefinition().LeashRadius + 1.5; }, nullptr},
        {"outside the world", [](FBase& B) { B.Owned().Position.Y = -7401.0; }, Bounds},
        {"too fast", [](FBase& B) { B.Owned().Velocity = FVector(0.0, GetCreatureDefinition().MaxSpeed + 0.2, 0.0); }, Bounds},
        {"yaw 180.002", [](FBase& B) { B.Owned().Yaw = 180.002f; }, Vital},
        {"health 0 alive", [](FBase& B) { B.Owned().Health = 0.f; }, Vital},
        {"health 0 dead", [](FBase& B) {
             // Zero health is valid only together with the matching status: the row above leaves
             // the status at Owned and is refused.
             B.Owned().Health = 0.f;
             B.Owned().Slice.Status = FName("Dead");
         }, nullptr},
        {"health past its maximum", [](FBase& B) { B.Owned().Health = static_cast<float>(GetCreatureMaxHealth(B.Owned()) + 0.01); }, Vital},
        {"stamina NaN", [](FBase& B) { B.Owned().Stamina = NaN; }, Vital},
        {"stamina past its maximum", [](FBase& B) { B.Owned().Stamina = static_cast<float>(GetCreatureMaxStamina(B.Owned()) + 0.01); }, Vital},
        {"unknown brain", [](FBase& B) { B.Owned().Brain = FName("Dancing"); }, State},
        {"wander index past the bound", [](FBase& B) { B.Owned().WanderIndex = 100000001; }, State},
        {"wander index -1", [](FBase& B) { B.Owned().WanderIndex = -1; }, State},
        {"lost target -1", [](FBase& B) { B.Owned().LostTarget = -1.0; }, Timer},
        {"blocked past a day", [](FBase& B) { B.Owned().BlockedSeconds = 86400.5; }, Timer},
        {"sense NaN", [](FBase& B) { B.Owned().SenseRemaining = NaN; }, Timer},
        {"avoidance 1.6", [](FBase& B) { B.Owned().AvoidanceRemaining = 1.6; }, Steering},
        {"avoidance yaw 200", [](FBase& B) { B.Owned().AvoidanceYaw = 200.f; }, Steering},
        {"threat of a stranger", [](FBase& B) { B.Owned().ThreatProfile = Profile("stranger"); }, Sensing},
        {"threat of a player in other case", [](FBase& B) { B.Owned().ThreatProfile = ToLower(B.P2); }, nullptr},
        {"lost target past the memory", [](FBase& B) { B.Owned().LostTarget = GetCreatureDefinition().LoseTargetSeconds + 0.01; }, Sensing},
        {"rest 5.1", [](FBase& B) { B.Owned().RestRemaining = 5.1; }, Sensing},
        {"recovery past the delay", [](FBase& B) { B.Owned().RecoveryDelay = GetCreatureDefinition().StaminaDelaySeconds + 0.01; }, Sensing},
        {"brain timer past its period", [](FBase& B) { B.Owned().BrainRemaining = GetCreatureDefinition().BrainTickSeconds + 0.01; }, Sensing},
        {"sense timer past its period", [](FBase& B) { B.Owned().SenseRemaining = GetCreatureDefinition().SensoryUpdateSeconds + 0.01; }, Sensing},
    });
}
