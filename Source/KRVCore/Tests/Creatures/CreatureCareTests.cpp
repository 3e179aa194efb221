// Owned creature care on a world copy: payments in micro-units, orders and their sentences, the
// per-step upkeep, hibernation, recovery, rest, returns, relay and harvest; the corpse bound.
#include <cmath>
#include <functional>

#include "Authority/KRVPlayerRules.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCaptureFixture.h"

using KRVWorldFixtures::MakeStack;

namespace
{
const FName Ration("I_RATION_PLANT"), Water("I_WATER"), WoodNode("N0_I_WOOD");

// A key that was never charged reads as 0, so a test can check for no payment without knowing
// whether the entry exists.
int64 Ledger(const TMap<FName, int64>& Map, FName Key)
{
    const int64* Value = Map.Find(Key);
    return Value ? *Value : 0;
}
} // namespace

class CreatureCare : public FCaptureFixture
{
protected:
    // Ready() with the animal owned, "Ready", harnessed, in the field, its care counted up to now.
    FKRVWorldRecord Owned()
    {
        FKRVWorldRecord W = Ready();
        FKRVCreatureRecord& C = Animal(W);
        FKRVPlayerRecord& P = PlayerOf(W, Owner);
        C.Slice.Owner = Owner;
        C.Slice.Status = FName("Ready");
        C.Slice.Order = FName("Wait");
        C.Brain = FName("WildIdle");
        C.Slice.FieldReserved = true;
        C.Slice.Habitat = W.Builds.back().Id;
        // The harness is copied into the cargo before it is erased from the inventory. The erase
        // must come last, because index 1 would then mean another item, and leaving it out would
        // put one instance in two places.
        C.Slice.Cargo = {P.Inventory[1]};
        C.Slice.Harness = P.Inventory[1].InstanceId;
        P.Inventory.erase(P.Inventory.begin() + 1);
        // Without this the first care step could also charge for the time before the animal was
        // owned.
        C.Slice.CareCursorMicros = static_cast<int64>(W.SimulationSeconds * 1000000.0);
        return W;
    }
    // Rations and water the creature carries and holds.
    static void Stock(FKRVCreatureRecord& C, int32 Rations, int64 WaterMicro, double Now)
    {
        if (Rations > 0)
            C.Slice.Cargo.push_back(MakeStack("I_RATION_PLANT", Rations, Now));
        C.Slice.WaterBankMicro = WaterMicro;
    }
    // One care step after moving the clock by Seconds.
    void CareStep(FKRVWorldRecord& W, double Seconds, const FKRVSliceActionContext* With = nullptr)
    {
        W.SimulationSeconds += Seconds;
        AdvanceCreatureCare(W, Seconds, With ? *With : Context);
    }
};

// Pays for a stretch of time from the banks, buying rations when the food bank is short. Each row
// gives the state left behind, down to the remainder of the division.
TEST_F(CreatureCare, Payments)
{
    // Elapsed is in microseconds and the rates are units a day, so the amount owed in micro-units
    // is rate times elapsed over 86400. For one second at rate 10 that is 10000000 / 86400 = 115,
    // with 64000 carried over. An Override of 0 or more replaces the food amount.
    struct FRow
    {
        const char* Name;
        std::function<void(FKRVCreatureRecord&, double Now)> Setup;
        int64 Elapsed, FoodRate, WaterRate, Override;
        bool bPaid;
        int64 FoodBank, WaterBank, FoodRemainder, WaterRemainder;
        int32 RationsLeft;
    };
    // A full day is the longest stretch one payment accepts, and a microsecond more is refused.
    // One ration is worth 1000000 micro-units, so a day at rate 10 uses up exactly ten.
    const TArray<FRow> Rows = {
        {"longer than a day", [](FKRVCreatureRecord& C, double Now) { Stock(C, 20, 30000000, Now); }, 86400000001, 10, 20, -1, false, 0, 30000000, 0, 0, 20},
        {"exactly a day", [](FKRVCreatureRecord& C, double Now) { Stock(C, 10, 20000000, Now); }, 86400000000, 10, 20, -1, true, 0, 0, 0, 0, 0},
        {"spoiled bank",
         [](FKRVCreatureRecord& C, double Now) {
             Stock(C, 2, 1000000, Now);
             C.Slice.FoodBankMicro = 1000000;
             // The bank is already spoiled at the very moment of its expiry. The payment is then
             // refused although two rations are in the cargo.
             C.Slice.FoodBankExpiresAt = Now;
         },
         1000000, 10, 20, -1, false, 1000000, 1000000, 0, 0, 2},
        {"bank covers: no ration bought",
         [](FKRVCreatureRecord& C, double Now) {
             Stock(C, 2, 1000000, Now);
             C.Slice.FoodBankMicro = 1000000;
             C.Slice.FoodBankExpiresAt = Now + 100.0;
         },
         1000000, 10, 20, -1, true, 1000000 - 115, 1000000 - 231, 64000, 41600, 2},
        {"bank short: one ration bought", [](FKRVCreatureRecord& C, double Now) { Stock(C, 2, 1000000, Now); }, 1000000, 10, 20, -1, true,
         1000000 - 115, 1000000 - 231, 64000, 41600, 1},
        {"remainders carried",
         [](FKRVCreatureRecord& C, double Now) {
             Stock(C, 1, 1000000, Now);
             // These are the remainders the rows above leave behind. Now 10064000 / 86400 gives
             // 116 for food, one more than before, while water stays at 231 and carries 83200.
             C.Slice.FoodRemainder = 64000;
             C.Slice.WaterRemainder = 41600;
         },
         1000000, 10, 20, -1, true, 1000000 - 116, 1000000 - 231, 41600, 83200, 0},
        {"no ration for the shortfall", [](FKRVCreatureRecord& C, double) { C.Slice.WaterBankMicro = 1000000; }, 1000000, 10, 20, -1, false, 0, 1000000, 0, 0, 0},
        {"water is never bought", [](FKRVCreatureRecord& C, double Now) { Stock(C, 5, 0, Now); }, 1000000, 10, 20, -1, false, 0, 0, 0, 0, 5},
        {"an owed amount instead of the rate",
         [](FKRVCreatureRecord& C, double Now) {
             Stock(C, 6, 0, Now);
             // An owed amount is exact, so it neither uses nor changes the remainder: 5000000
             // takes five of the six rations and the 7 stays.
             C.Slice.FoodRemainder = 7;
         },
         0, 0, 0, 5000000, true, 0, 0, 7, 0, 1},
    };
    for (const FRow& Row : Rows)
    {
        SCOPED_TRACE(Row.Name);
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        Row.Setup(C, W.SimulationSeconds);
        // Taken after Setup, so it holds the row's starting state. The payment changes C inside W,
        // and the amount owed has to be worked out from the old remainder.
        const FKRVWorldRecord Before = W;
        const int64 Owed = Row.Override >= 0 ? Row.Override : (Row.FoodRate * Row.Elapsed + Before.Creatures.front().Slice.FoodRemainder) / 86400;
        EXPECT_EQ(PayCreatureCare(W, C, Row.Elapsed, Row.FoodRate, Row.WaterRate, Row.Override), Row.bPaid);
        if (!Row.bPaid)
        {
            // A refusal must leave no trace anywhere in the world, so the whole record is compared
            // and not only the row's columns.
            EXPECT_TRUE(W == Before);
            continue;
        }
        EXPECT_EQ(C.Slice.FoodBankMicro, Row.FoodBank);
        EXPECT_EQ(C.Slice.WaterBankMicro, Row.WaterBank);
        EXPECT_EQ(C.Slice.FoodRemainder, Row.FoodRemainder);
        EXPECT_EQ(C.Slice.WaterRemainder, Row.WaterRemainder);
        EXPECT_EQ(CountItems(C.Slice.Cargo, Ration, -1.0), Row.RationsLeft);
        EXPECT_EQ(Ledger(W.CareDebitsMicro, Ration), Owed);
    }
    {
        SCOPED_TRACE("1800 s of upkeep in quarter seconds");
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        Stock(C, 1, 1000000, W.SimulationSeconds);
        // 7200 quarter seconds make 1800 s, which owe 208333 food. Each step alone rounds down to
        // 28, and 7200 times that is only 201600, so the total is right only if the remainders are
        // carried.
        for (int32 I = 0; I < 7200; ++I)
            ASSERT_TRUE(PayCreatureCare(W, C, 250000, 10, 20, -1));
        EXPECT_EQ(Ledger(W.CareDebitsMicro, Ration), 208333);
        EXPECT_EQ(Ledger(W.CareDebitsMicro, Water), 416666);
        // The clock stands still during the loop, so the single ration bought gives the bank its
        // expiry 259200 s, or three days, ahead.
        EXPECT_EQ(C.Slice.FoodBankExpiresAt, W.SimulationSeconds + 259200.0);
    }
}

// Each refusal has its own sentence and changes nothing. After the table come the refusals of a
// death and the price of an order that is accepted.
TEST_F(CreatureCare, Orders)
{
    struct FRow
    {
        const char* Name;
        const char* Order;
        std::function<void(FKRVWorldRecord&, FKRVSliceActionContext&)> Edit;
        const char* Sentence;
    };
    // Each row spoils one thing in a world where the order would otherwise pass. Distances are in
    // centimetres, so 6001 is just over 60 m.
    const TArray<FRow> Rows = {
        {"adapting", "Follow", [](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Slice.Status = FName("Adapting"); }, KRVCreatureText::OrderRefused},
        {"another player's", "Follow", [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Slice.Owner = Visitor; }, KRVCreatureText::OrderRefused},
        {"owner beyond 60 m", "Follow",
         [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { PlayerOf(W, Owner).Position = Animal(W).Position + FVector(6001, 0, 0); },
         KRVCreatureText::OrderRefused},
        {"unknown order", "Dance", [](FKRVWorldRecord&, FKRVSliceActionContext&) {}, KRVCreatureText::OrderUnknown},
        {"no harness", "Wait", [](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Slice.Cargo.clear(); }, KRVCreatureText::OrderHarness},
        {"squad full", "Wait",
         [this](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             // The animal gives up its own slot first, as it would otherwise already count as
             // being in the field. Two of the others hold slots and the third has only a running
             // relay, yet there is no room left.
             Animal(W).Slice.FieldReserved = false;
             for (int32 I = 0; I < 3; ++I)
             {
                 // Copied and not referenced, because push_back may move the array. Animal(W) is
                 // looked up anew on each turn for the same reason.
                 FKRVCreatureRecord Other = Animal(W);
                 Other.Id = FGuid::NewGuid();
                 Other.Slice.FieldReserved = I < 2;
                 Other.Slice.ReplacementUntil = I < 2 ? 0.0 : W.SimulationSeconds + 10.0;
                 Other.Slice.Owner = Owner;
                 W.Creatures.push_back(Other);
             }
         },
         KRVCreatureText::OrderSquad},
        {"own relay", "Wait",
         [](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Animal(W).Slice.FieldReserved = false;
             // With no other animal in the field, its own relay is enough to refuse, even with one
             // second left.
             Animal(W).Slice.ReplacementUntil = W.SimulationSeconds + 1.0;
         },
         KRVCreatureText::OrderSquad},
        {"node not seen", "Gather", [](FKRVWorldRecord&, FKRVSliceActionContext& C) { C.NodePositions.Remove(WoodNode); }, KRVCreatureText::OrderNode},
        {"node empty", "Gather", [](FKRVWorldRecord& W, FKRVSliceActionContext&) { *W.Nodes.Find(WoodNode) = 0; }, KRVCreatureText::OrderNode},
        {"tired", "Gather", [](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Stamina = 15.f; }, KRVCreatureText::OrderCapacity},
        {"resting", "Follow", [](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Slice.RestUntil = W.SimulationSeconds + 1.0; },
         KRVCreatureText::OrderRest},
        {"unpaid", "Follow",
         [](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             // Keeps the harness at index 0 and drops the rations, so the order gets past the
             // harness check and fails on payment.
             Animal(W).Slice.Cargo.resize(1);
             Animal(W).Slice.WaterBankMicro = 0;
         },
         KRVCreatureText::OrderUnpaid},
    };
    FString Message;
    for (const FRow& Row : Rows)
    {
        SCOPED_TRACE(Row.Name);
        FKRVWorldRecord W = Owned();
        Stock(Animal(W), 2, 2000000, W.SimulationSeconds);
        FKRVSliceActionContext Ctx = Context;
        // The node is known and 1 m away before the edit runs, so the rows about nodes only have
        // to take something away.
        Ctx.NodePositions.Add(WoodNode, Animal(W).Position + FVector(100, 0, 0));
        Row.Edit(W, Ctx);
        // Written after the edit, so the comparison below sees only what the refused order might
        // have changed.
        const FString Before = WorldRecordToJson(W);
        EXPECT_FALSE(OrderCreature(W, Owner, Animal(W).Id, FName(Row.Order), WoodNode, Ctx, Message));
        EXPECT_EQ(Message, Row.Sentence);
        EXPECT_TRUE(WorldRecordToJson(W) == Before);
    }

    FKRVWorldRecord W = Owned();
    FKRVCreatureRecord& C = Animal(W);
    Stock(C, 2, 2000000, W.SimulationSeconds);
    // Zero health alone would allow the death, so the refusal that follows can only come from the
    // full list of corpses.
    C.Health = 0.f;
    const FString Alive = WorldRecordToJson(W);
    W.Corpses.resize(MaxCorpses);
    for (FKRVCorpseRecord& Corpse : W.Corpses)
        Corpse.Id = FGuid::NewGuid(), Corpse.Life = FGuid::NewGuid(), Corpse.ExpiresAt = W.SimulationSeconds + 1.0;
    const FString Full = WorldRecordToJson(W);
    EXPECT_FALSE(ConfirmCreatureDeath(W, C.Id, Message));
    EXPECT_EQ(Message, KRVCreatureText::LootReservation);
    EXPECT_TRUE(WorldRecordToJson(W) == Full);
    W.Corpses.clear();
    // With the corpses taken out again, the record matches the one from before the attempt, so the
    // refused death left nothing else behind.
    ASSERT_TRUE(WorldRecordToJson(W) == Alive);
    // An animal with health left and an id that does not exist get the same sentence.
    C.Health = 10.f;
    EXPECT_FALSE(ConfirmCreatureDeath(W, C.Id, Message));
    EXPECT_EQ(Message, KRVCreatureText::NoNewDeath);
    EXPECT_FALSE(ConfirmCreatureDeath(W, FGuid::NewGuid(), Message));
    EXPECT_EQ(Message, KRVCreatureText::NoNewDeath);

    // The first second of work is paid once; a repeat inside it is free, the next second is not.
    C.Health = 300.f;
    // The order is accepted in lower case. Payment is taken as part of giving it, before any care
    // step has run.
    ASSERT_TRUE(OrderCreature(W, Owner, C.Id, FName("follow"), FName(), Context, Message)) << Message;
    EXPECT_EQ(C.Slice.Order, FName("Follow"));
    // A copy, so that later payments do not change the amount they are compared with.
    const TMap<FName, int64> Paid = W.CareDebitsMicro;
    // Work costs 40 rations a day, four times the upkeep rate: one second is 40000000 / 86400 =
    // 462 micro-units.
    EXPECT_EQ(Ledger(Paid, Ration), 40 * 1000000 / 86400);
    ASSERT_TRUE(OrderCreature(W, Owner, C.Id, FName("Follow"), FName(), Context, Message));
    EXPECT_TRUE(W.CareDebitsMicro == Paid);
    W.SimulationSeconds += 1.0;
    ASSERT_TRUE(OrderCreature(W, Owner, C.Id, FName("Follow"), FName(), Context, Message));
    EXPECT_GT(Ledger(W.CareDebitsMicro, Ration), Ledger(Paid, Ration));
    Commit(W);
}

// Runs whole stretches of care through the step. Each block has its own world, and most check the
// last moment before a change as well as the change itself.
TEST_F(CreatureCare, Step)
{
    FKRVSliceActionContext Home = Context;
    // Stands in for the position test, so the animal counts as being at home wherever it is.
    Home.CreatureAtHome = [](const FKRVCreatureRecord&) { return true; };
    {
        SCOPED_TRACE("a day unpaid at home hibernates; the owner's food wakes it; 1800 paid seconds make it ready");
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        const float Health = C.Health;
        CareStep(W, 43200.0, &Home);
        EXPECT_EQ(C.Slice.Status, FName("Ready"));
        // Half a day unpaid at ten rations a day is a debt of five, or 5000000. The animal stays
        // Ready until the debt covers the full day.
        EXPECT_EQ(C.Slice.RestDebtMicro, 5000000);
        CareStep(W, 43200.0, &Home);
        EXPECT_EQ(C.Slice.Status, FName("Hibernating"));
        EXPECT_EQ(C.Slice.RestDebtMicro, 10000000);
        Commit(W);
        // Hibernation is never charged and needs the debt plus ten rations and twenty litres.
        Stock(C, 19, 20000000, W.SimulationSeconds);
        CareStep(W, 600.0, &Home);
        EXPECT_EQ(C.Slice.Status, FName("Hibernating"));
        EXPECT_EQ(Ledger(W.CareDebitsMicro, Ration), 0);
        C.Slice.Cargo.push_back(MakeStack("I_RATION_PLANT", 1, W.SimulationSeconds));
        CareStep(W, 0.25, &Home);
        EXPECT_EQ(C.Slice.Status, FName("Recovering"));
        EXPECT_EQ(C.Slice.RestDebtMicro, 0);
        // Only the debt is paid on waking, to the exact micro-unit. The other ten rations stay
        // with the animal.
        EXPECT_EQ(Ledger(W.CareDebitsMicro, Ration), 10000000);
        // The waking step does not count towards recovery: 1799.75 s later the animal is still
        // recovering, and the next quarter second completes the 1800.
        CareStep(W, 1799.75, &Home);
        EXPECT_EQ(C.Slice.Status, FName("Recovering"));
        CareStep(W, 0.25, &Home);
        EXPECT_EQ(C.Slice.Status, FName("Ready"));
        EXPECT_EQ(C.Health, Health);
        Commit(W);
    }
    {
        SCOPED_TRACE("7200 working seconds send it home to rest 1800 s");
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        Stock(C, 5, 20000000, W.SimulationSeconds);
        FString Message;
        ASSERT_TRUE(OrderCreature(W, Owner, C.Id, FName("Follow"), FName(), Context, Message)) << Message;
        // Set close to the limit to save some 28800 steps. Fifteen quarter seconds reach 7199.75
        // and the sixteenth reaches 7200 exactly.
        C.Slice.ActiveSeconds = 7196.0;
        for (int32 I = 0; I < 15; ++I)
            CareStep(W, 0.25);
        EXPECT_EQ(C.Slice.Order, FName("Follow"));
        CareStep(W, 0.25);
        EXPECT_EQ(C.Slice.Order, FName("Return"));
        EXPECT_EQ(C.Slice.ActiveSeconds, 0.0);
        // Rest is stored as the time it ends, so it runs by the world clock. The working seconds
        // go back to zero at the same moment.
        EXPECT_EQ(C.Slice.RestUntil, W.SimulationSeconds + 1800.0);
        EXPECT_FALSE(OrderCreature(W, Owner, C.Id, FName("Follow"), FName(), Context, Message));
        EXPECT_EQ(Message, KRVCreatureText::OrderRest);
        Commit(W);
    }
    for (const bool bHurt : {true, false})
    {
        SCOPED_TRACE(bHurt ? "at 20 % health" : "owner out of range");
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        FKRVSliceActionContext Ctx = Context;
        if (bHurt)
        {
            // The largest float health at or below a fifth of the maximum.
            C.Health = static_cast<float>(0.2 * GetCreatureMaxHealth(C));
            // The conversion to float may round up to just above a fifth, where the animal would
            // not count as hurt. One float lower is then the largest value that does.
            if (static_cast<double>(C.Health) > 0.2 * GetCreatureMaxHealth(C))
                C.Health = std::nextafter(C.Health, 0.f);
        }
        else
            Ctx.ConnectedProfiles.Remove(Owner);
        CareStep(W, 0.25, &Ctx);
        EXPECT_EQ(C.Slice.Order, FName("Return"));
    }
    {
        SCOPED_TRACE("home frees the field slot for a 300 s relay");
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        C.Slice.Order = FName("Return");
        C.Position = GetBuildCellOrigin(W.Builds.back()) + FVector(59.0, 0.0, 32.0);
        CareStep(W, 0.25);
        EXPECT_FALSE(C.Slice.FieldReserved);
        EXPECT_EQ(C.Slice.Order, FName("Wait"));
        // Giving up the slot starts the relay, which keeps even the same animal out of the field
        // for 300 s.
        EXPECT_EQ(C.Slice.ReplacementUntil, W.SimulationSeconds + 300.0);
        FString Message;
        EXPECT_FALSE(OrderCreature(W, Owner, C.Id, FName("Wait"), FName(), Context, Message));
        EXPECT_EQ(Message, KRVCreatureText::OrderSquad);
        Commit(W);
        // Only the clock moves, with no care step. The relay is over at exactly its end time, and
        // Wait is accepted although the animal has no food or water, so it is not paid in advance.
        W.SimulationSeconds += 300.0;
        EXPECT_TRUE(OrderCreature(W, Owner, C.Id, FName("Wait"), FName(), Context, Message)) << Message;
        EXPECT_TRUE(C.Slice.FieldReserved);
    }
    // Tries each value of this gene from 0 to 5 and expects a similar harvest for all of them.
    for (int32 Gene = 0; Gene <= 5; ++Gene)
    {
        SCOPED_TRACE(Gene);
        FKRVWorldRecord W = Owned();
        FKRVCreatureRecord& C = Animal(W);
        C.Slice.Genome[4] = Gene;
        Stock(C, 2, 2000000, W.SimulationSeconds);
        FKRVSliceActionContext Ctx = Context;
        Ctx.NodePositions.Add(WoodNode, C.Position + FVector(100, 0, 0));
        const int32 Before = *W.Nodes.Find(WoodNode);
        FString Message;
        ASSERT_TRUE(OrderCreature(W, Owner, C.Id, FName("Gather"), WoodNode, Ctx, Message)) << Message;
        // 120 quarter steps make 30 s of gathering, which must bring between 19 and 22 wood.
        for (int32 I = 0; I < 120; ++I)
            CareStep(W, 0.25, &Ctx);
        const int32 Wood = CountItems(C.Slice.Cargo, FName("I_WOOD"), -1.0);
        EXPECT_GE(Wood, 19);
        EXPECT_LE(Wood, 22);
        // Wood is moved, not made: what the node lost must equal what the animal carries.
        EXPECT_EQ(*W.Nodes.Find(WoodNode) + Wood, Before);
        // A second step at the same time harvests nothing.
        AdvanceCreatureCare(W, 0.25, Ctx);
        EXPECT_EQ(CountItems(C.Slice.Cargo, FName("I_WOOD"), -1.0), Wood);
    }
}

// With the list full, a death is accepted when one corpse has expired. That corpse gives way and
// the new one goes to the end.
TEST_F(CreatureCare, DeathAtTheCorpseBound)
{
    FKRVWorldRecord W = Owned();
    FKRVCreatureRecord& C = Animal(W);
    C.Health = 0.f;
    W.SimulationSeconds = 100.0;
    // The clock was just set to 100 by hand, so the cursor from Owned no longer fits and is put
    // back to the start.
    C.Slice.CareCursorMicros = 0;
    W.Corpses.resize(MaxCorpses);
    for (FKRVCorpseRecord& Corpse : W.Corpses)
        Corpse.Id = FGuid::NewGuid(), Corpse.Life = FGuid::NewGuid(), Corpse.ExpiresAt = W.SimulationSeconds + 1.0;
    // The flag alone frees the place, since this corpse's ExpiresAt is still one second ahead like
    // the others'.
    W.Corpses[2].Expired = true;
    // A copy, because the death removes this entry and the later ones move up.
    const FKRVCorpseRecord Gone = W.Corpses[2];
    TArray<FGuid> Kept;
    for (const FKRVCorpseRecord& Corpse : W.Corpses)
        if (Corpse.Id != Gone.Id)
            Kept.push_back(Corpse.Id);
    FString Message;
    ASSERT_TRUE(ConfirmCreatureDeath(W, C.Id, Message)) << Message;
    ASSERT_EQ(W.Corpses.size(), static_cast<size_t>(MaxCorpses));
    // The remaining corpses must keep their order, with no gap where the expired one was.
    for (size_t I = 0; I < Kept.size(); ++I)
        EXPECT_EQ(W.Corpses[I].Id, Kept[I]);
    const FKRVCorpseRecord& Body = W.Corpses.back();
    EXPECT_TRUE(Body.Creature);
    ASSERT_FALSE(Body.Contents.empty());
    // The cargo passes to the corpse in order, so the harness comes first and is still the same
    // instance.
    EXPECT_EQ(Body.Contents[0].InstanceId, HarnessId);
    EXPECT_EQ(C.Slice.Status, FName("Dead"));
    // The next wild animal is due 600 s after the death: 100 + 600 = 700.
    EXPECT_EQ(W.NextWildSpawnAt, 700.0);
    EXPECT_TRUE(Commit(W));
}
