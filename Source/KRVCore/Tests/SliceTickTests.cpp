// The world time step and the slice tick's durable-change test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "KRVSliceFixture.h"

using KRVWorldFixtures::MakeStack;

namespace
{
// Gives the tests a world at second 100 that holds at least one of everything they edit, so index
// 0 and First are valid in each row of the table. Deadlines in the tests below are chosen around
// that 100.
FKRVWorldRecord TickWorld()
{
    FKRVWorldRecord World = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    World.SimulationSeconds = 100.0;
    AddDefaultCheckPlayer(World, KRVCheckFixtures::FixtureProfileId("owner"));
    World.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_CHEST_SMALL", KRVCheckFixtures::FixtureProfileId("owner"), -5, 5, 0, FGuid()));
    // A stocked chest lets the rows change an existing stack as well as add one.
    World.Builds[0].Contents = {MakeStack("I_STONE", 2, 0.0)};
    FKRVCorpseRecord Corpse;
    Corpse.Id = FGuid::NewGuid();
    // Far beyond second 100, so the corpse expires only where a test moves this deadline.
    Corpse.ExpiresAt = 1000.0;
    World.Corpses.push_back(Corpse);
    FKRVCaptureRecord Capture;
    Capture.Id = FGuid::NewGuid();
    World.Captures.push_back(Capture);
    return World;
}
// The reference points into W's own map: it edits W directly and must not outlive it or a change
// to its players.
FKRVPlayerRecord& First(FKRVWorldRecord& W) { return W.Players.begin()->Value; }
} // namespace

// Each row applies one edit to a fresh copy of the same world and asks whether the difference is
// durable, meaning that it needs a commit of its own. The closing checks pin down how owners and
// stack lists are compared.
TEST(SliceTick, DurableChange)
{
    using FEdit = std::function<void(FKRVWorldRecord&)>;
    struct FCase
    {
        // Printed when the row fails, as the loop gives no other hint of which edit was wrong.
        const char* Name;
        FEdit Edit;
        bool bDurable;
    };
    // The first row catches a test that reports a change for equal worlds. The count rows resize a
    // list, while most others alter a field and leave the counts equal, so comparing sizes alone
    // would not pass. Several of the rows expecting false change two fields at once, and neither
    // may count as durable.
    const FCase Cases[] = {
        {"nothing", [](FKRVWorldRecord&) {}, false},
        {"player count", [](FKRVWorldRecord& W) { AddDefaultCheckPlayer(W, KRVCheckFixtures::FixtureProfileId("other")); }, true},
        {"creature count", [](FKRVWorldRecord& W) { W.Creatures.clear(); }, true},
        {"capture count", [](FKRVWorldRecord& W) { W.Captures.clear(); }, true},
        {"corpse count", [](FKRVWorldRecord& W) { W.Corpses.clear(); }, true},
        {"build count", [](FKRVWorldRecord& W) { W.Builds.clear(); }, true},
        {"node count", [](FKRVWorldRecord& W) { W.Nodes.Add(FName("EXTRA"), 0); }, true},
        {"node stock", [](FKRVWorldRecord& W) { W.Nodes.begin()->Value -= 1; }, true},
        {"inventory", [](FKRVWorldRecord& W) { First(W).Inventory.push_back(MakeStack("I_WOOD", 1, 0.0)); }, true},
        {"health", [](FKRVWorldRecord& W) { First(W).Health -= 1.f; }, true},
        {"life", [](FKRVWorldRecord& W) { First(W).Slice.Life = FGuid::NewGuid(); }, true},
        {"life state", [](FKRVWorldRecord& W) { First(W).Slice.LifeState = FName("Down"); }, true},
        {"knowledge", [](FKRVWorldRecord& W) { First(W).Slice.Knowledge.push_back(FName("R_SETTLE")); }, true},
        {"research", [](FKRVWorldRecord& W) { First(W).Slice.Research = FName("R_SETTLE"); }, true},
        {"weapon", [](FKRVWorldRecord& W) { First(W).Slice.Weapon = FGuid::NewGuid(); }, true},
        {"shield", [](FKRVWorldRecord& W) { First(W).Slice.Shield = FGuid::NewGuid(); }, true},
        {"corpse link", [](FKRVWorldRecord& W) { First(W).Slice.Corpse = FGuid::NewGuid(); }, true},
        {"capture revision", [](FKRVWorldRecord& W) { W.Captures[0].Revision += 1; }, true},
        {"corpse revision", [](FKRVWorldRecord& W) { W.Corpses[0].Revision += 1; }, true},
        {"corpse contents", [](FKRVWorldRecord& W) { W.Corpses[0].Contents.push_back(MakeStack("I_BONE", 1, 0.0)); }, true},
        {"chest contents", [](FKRVWorldRecord& W) { W.Builds[0].Contents.push_back(MakeStack("I_BONE", 1, 0.0)); }, true},
        {"stack durability", [](FKRVWorldRecord& W) { W.Builds[0].Contents[0].Durability = 0.5f; }, true},
        {"build jobs", [](FKRVWorldRecord& W) { W.Builds[0].Jobs.push_back(FKRVStationTask()); }, true},
        {"build water", [](FKRVWorldRecord& W) { W.Builds[0].WaterLiters = 1.0; }, true},
        {"creature health", [](FKRVWorldRecord& W) { W.Creatures[0].Health -= 1.f; }, true},
        {"creature status", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.Status = FName("Dead"); }, true},
        {"creature owner", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.Owner = "abc"; }, true},
        {"reserved for", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.ReservedFor = "abc"; }, true},
        {"field reserved", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.FieldReserved = true; }, true},
        {"paid work", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.PaidWorkUntil = 5.0; }, true},
        {"cargo", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.Cargo.push_back(MakeStack("I_BONE", 1, 0.0)); }, true},
        // Carried by the next commit of any kind.
        {"simulation time", [](FKRVWorldRecord& W) { W.SimulationSeconds += 1.0; }, false},
        {"positions", [](FKRVWorldRecord& W) { First(W).Position.X += 5.0, W.Creatures[0].Position.X += 5.0; }, false},
        {"cooldowns", [](FKRVWorldRecord& W) { First(W).GatherCooldown = 3.0, First(W).CraftingRemaining = 2.0; }, false},
        {"research progress", [](FKRVWorldRecord& W) { First(W).Slice.ResearchRemaining = 3.0, First(W).Slice.ResearchCursor = 9.0; }, false},
        {"observation", [](FKRVWorldRecord& W) { First(W).Slice.ObservationSeconds.Add(FName("MAD-1"), 1.0); }, false},
        {"node renewal", [](FKRVWorldRecord& W) { W.NodeRenewAt.Add(W.Nodes.begin()->Key, 50.0); }, false},
        {"ledgers", [](FKRVWorldRecord& W) { W.ExpiredUnits.Add(FName("I_WOOD"), 3), W.ConsumedUnits.Add(FName("I_WATER"), 1); }, false},
        {"care banks", [](FKRVWorldRecord& W) { W.Creatures[0].Slice.FoodBankMicro = 7; }, false},
        {"capture progress", [](FKRVWorldRecord& W) { W.Captures[0].ProgressSeconds = 4.0; }, false},
    };
    const FKRVWorldRecord Live = TickWorld();
    for (const FCase& C : Cases)
    {
        // Starting again from Live keeps the edits from piling up; otherwise one durable row would
        // make the later false rows fail.
        FKRVWorldRecord Next = Live;
        C.Edit(Next);
        EXPECT_EQ(HasDurableWorldChange(Live, Next), C.bDurable) << C.Name;
    }
    // Owners compare without letter case; so do the player keys.
    FKRVWorldRecord Cased = Live;
    // Both copies have an owner and differ only in case, unlike the table row, where the owner
    // changes to another value.
    Cased.Creatures[0].Slice.Owner = "ABC";
    FKRVWorldRecord Lower = Cased;
    Lower.Creatures[0].Slice.Owner = "abc";
    EXPECT_FALSE(HasDurableWorldChange(Cased, Lower));
    EXPECT_TRUE(AreStackListsEqual({}, {}));
    const FKRVStack A = MakeStack("I_WOOD", 2, 0.0);
    FKRVStack B = A;
    // B is a copy of A except for its water, so the comparison has to look past item and count.
    B.WaterLiters = 0.5;
    EXPECT_FALSE(AreStackListsEqual({A}, {B}));
    // Both lists hold the same two stacks, yet position 0 compares A with B, which differ in
    // water.
    EXPECT_FALSE(AreStackListsEqual({A, B}, {B, A})) << "order matters";
}

// Runs AdvanceSliceWorld on separate copies for refused steps, expiry and renewal, research, and
// combat flags. The caller moves SimulationSeconds; the second argument is only the length of the
// step.
TEST(SliceTick, TimeStep)
{
    FKRVSliceActionContext Context;
    MakeCheckActionContext(Context, "A", "B");
    FKRVWorldRecord Base = TickWorld();
    FKRVPlayerRecord& P = First(Base);
    // Spoiled at Now, never spoiling, and later.
    P.Inventory = {MakeStack("I_MEAT", 2, 0.0), MakeStack("I_WOOD", 3, 0.0), MakeStack("I_MEAT", 1, 0.0), MakeStack("I_PLANT", 1, 0.0)};
    // The clock stands at 100, so a deadline equal to it counts as reached. The stack due at 99.0
    // goes too, while 100.5 is still half a second away.
    P.Inventory[0].ExpiresAt = 100.0;
    P.Inventory[2].ExpiresAt = 99.0;
    P.Inventory[3].ExpiresAt = 100.5;
    // The corpse is due at exactly the current second as well, and its four bones must show up in
    // the ledger.
    Base.Corpses[0].ExpiresAt = 100.0;
    Base.Corpses[0].Contents = {MakeStack("I_BONE", 4, 0.0)};
    const FName NodeA = Base.Nodes.begin()->Key;
    // The stock starts at 31 and is expected to be 30 after the renewal, so a due renewal can
    // lower an overfull node and does not simply add to it.
    Base.Nodes.begin()->Value = 31;
    Base.NodeRenewAt.Add(NodeA, 100.0);
    Base.NodeRenewAt.Add(FName("GONE"), 10.0);

    // NaN is listed because every ordered comparison with it is false, so a plain "Step <= 0"
    // guard would let it through.
    for (double Bad : {0.0, -1.0, std::nan("")})
    {
        FKRVWorldRecord Same = Base;
        AdvanceSliceWorld(Same, Bad, Context);
        // Base already holds spoiled meat, a due corpse and a due renewal, so a step that ran in
        // spite of its bad length would alter the text. Comparing the JSON covers all that is
        // written there at once.
        EXPECT_EQ(WorldRecordToJson(Same), WorldRecordToJson(Base)) << Bad;
    }
    FKRVWorldRecord W = Base;
    AdvanceSliceWorld(W, 0.016, Context);
    const FKRVPlayerRecord& After = First(W);
    // The first and third stacks are removed and the other two keep their order, so removal must
    // not skip the neighbour of an erased stack.
    ASSERT_EQ(After.Inventory.size(), 2u);
    EXPECT_EQ(After.Inventory[0].ItemId, FName("I_WOOD"));
    EXPECT_EQ(After.Inventory[1].ItemId, FName("I_PLANT"));
    // The ledger counts units and not stacks: 2 from the first and 1 from the third make 3.
    EXPECT_EQ(W.ExpiredUnits.FindRef(FName("I_MEAT")), 3);
    EXPECT_EQ(After.Slice.Revision, 2);
    // An expired corpse stays in the list, flagged and emptied, instead of being removed.
    EXPECT_TRUE(W.Corpses[0].Expired);
    EXPECT_TRUE(W.Corpses[0].Contents.empty());
    EXPECT_EQ(W.ExpiredUnits.FindRef(FName("I_BONE")), 4);
    EXPECT_EQ(W.Corpses[0].Revision, 2);
    EXPECT_EQ(W.Nodes.FindRef(NodeA), 30);
    // The served entry is dropped, so the same renewal cannot fire again on the next step.
    EXPECT_FALSE(W.NodeRenewAt.Contains(NodeA));
    EXPECT_TRUE(W.NodeRenewAt.Contains(FName("GONE"))) << "a renewal of an unknown node stays";

    // Research: four steps of 0.25 s complete 1 s; a 10 s stall gives 0.25 s.
    FKRVWorldRecord R = TickWorld();
    // S refers into R, so its fields must be set before Stall is copied from R below.
    FKRVPlayerSlice& S = First(R).Slice;
    S.Research = FName("R_BASIC");
    S.ResearchRemaining = 1.0;
    // The cursor starts at the current second, so no earlier time is waiting to be credited.
    S.ResearchCursor = 100.0;
    S.ResearchOperation = FGuid::NewGuid();
    FKRVWorldRecord Stall = R;
    for (int32 Step = 0; Step < 4; ++Step)
    {
        // The clock moves before each call. A quarter has an exact binary form, so 1.0 less four
        // quarters is exactly 0 and the study ends on the fourth step.
        R.SimulationSeconds += 0.25;
        AdvanceSliceWorld(R, 0.25, Context);
    }
    EXPECT_TRUE(First(R).Slice.Research.IsNone());
    EXPECT_EQ(First(R).Slice.Knowledge, (TArray<FName>{FName("R_BASIC")})) << "already known: not duplicated";
    EXPECT_EQ(First(R).Slice.Revision, 2);
    EXPECT_FALSE(First(R).Slice.ResearchOperation.IsValid());
    Stall.SimulationSeconds += 10.0;
    AdvanceSliceWorld(Stall, 10.0, Context);
    // Only 0.25 s of the 10 s is credited, which leaves 1.0 - 0.25 = 0.75.
    EXPECT_EQ(First(Stall).Slice.ResearchRemaining, 0.75);
    // The cursor still jumps to 100 + 10 = 110, so the other 9.75 s are dropped and not made up by
    // later steps.
    EXPECT_EQ(First(Stall).Slice.ResearchCursor, 110.0);

    // Combat flags clear only once every deadline has passed.
    FKRVWorldRecord F = TickWorld();
    First(F).Slice.DownSpent = true;
    First(F).Slice.CombatEpisode = FGuid::NewGuid();
    First(F).Slice.CombatUntil = 100.5;
    // G is copied before F advances, so it starts with the same flags and differs only in the
    // deadline set below.
    FKRVWorldRecord G = F;
    AdvanceSliceWorld(F, 0.1, Context);
    EXPECT_TRUE(First(F).Slice.DownSpent);
    // With the clock at 100, a deadline of 100.5 keeps the flags and one of exactly 100.0 counts
    // as passed.
    First(G).Slice.CombatUntil = 100.0;
    AdvanceSliceWorld(G, 0.1, Context);
    EXPECT_FALSE(First(G).Slice.DownSpent);
    EXPECT_FALSE(First(G).Slice.CombatEpisode.IsValid());
}
