// The slice handler's own rules on a world copy, their mass bounds against validation, and the
// commit of every accepted result through an isolated store.
#include <cmath>

#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreatureRules.h"
#include "Authority/KRVSliceFixture.h"

using KRVWorldFixtures::MakeStack;

namespace
{
// At namespace scope, so the captureless lambdas of the case tables can name it without a capture.
const FName WaterNode("S0_I_WATER");
const FVector WaterNodeAt(-4600.0, 1600.0, 55.0);

// The defaults make a request with no target, no item, one unit and revision 0. Requests on a
// creature, a piece or a capture pass the revision they last saw, because a stale one is refused.
FKRVSliceRequest Request(const char* Action, const FGuid& Target = FGuid(), const FGuid& Item = FGuid(), int32 Count = 1,
                         int64 Revision = 0)
{
    FKRVSliceRequest R;
    R.Action = FName(Action);
    R.Target = Target;
    R.Item = Item;
    R.Count = Count;
    R.Revision = Revision;
    return R;
}

} // namespace

// Each test takes a world with Copy(), changes it, sends a request through Run and reads the
// outcome in that same copy. Nothing reaches the store until Commit. The look, focus, reach and
// context fields belong to the fixture and not to the world, so a case that changes one must have
// it reset before the next case.
class SliceRules : public FSliceStoreFixture
{
protected:
    // Sets all four look fields together, because cases overwrite single ones: calling this again
    // at the top of a loop undoes them.
    void LookAtWater()
    {
        bLooking = true;
        LookNode = WaterNode;
        LookItem = FName("I_WATER");
        LookLocation = WaterNodeAt;
    }
    // Returns a reference into the world's own list, so the list must not be empty, and the
    // reference ends with that world or when the list is reassigned.
    FKRVCreatureRecord& Creature(FKRVWorldRecord& World) { return World.Creatures.front(); }
    // An owned chest of 160 kg holding 159 kg on a slab, in focus, with the creature and the owner
    // beside it; returns the creature.
    FKRVCreatureRecord& PlaceChestBesideCreature(FKRVWorldRecord& World)
    {
        FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 5, 0, FGuid());
        FKRVBuildRecord Chest = KRVWorldFixtures::MakeCompletePiece("B_CHEST_SMALL", Owner, -5, 5, 0, Slab.Id);
        // 106 stones at 1.5 kg make the 159 kg, which leaves 1 kg below the chest's limit.
        Chest.Contents = {MakeStack("I_STONE", 50, 0.0), MakeStack("I_STONE", 50, 0.0), MakeStack("I_STONE", 6, 0.0)};
        // The slab goes first because the chest names it as its support; callers then read the
        // chest as Builds[1].
        World.Builds = {Slab, Chest};
        Focus = Chest.Id;
        FKRVCreatureRecord& Mule = Creature(World);
        // The creature stands 100 cm from the chest's centre and the owner 100 cm beyond the
        // creature, well inside the 300 cm at which a creature can be used.
        Mule.Position = GetPieceCenter(Chest) + FVector(100.0, 0.0, 0.0);
        PlayerOf(World, Owner).Position = Mule.Position + FVector(100.0, 0.0, 0.0);
        return Mule;
    }
};

// Checks one accepted fill in every field it changes, then runs a table of single deviations from
// a baseline that would be accepted. Each refusal must give the one water sentence, and each
// accepted world must also pass validation.
TEST_F(SliceRules, FillWaterEffectAndRefusals)
{
    LookAtWater();
    FKRVWorldRecord World = Copy();
    FKRVPlayerRecord& P = PlayerOf(World, Owner);
    P.Inventory = {MakeWaterskin(0.0)};
    FString Message;
    // Sent in lower case here and in upper case below: action names match without regard to letter
    // case.
    ASSERT_EQ(Run(World, Request("fill_water"), Message), EKRVSliceOutcome::Success) << Message;
    const FKRVPlayerRecord& After = PlayerOf(World, Owner);
    EXPECT_EQ(After.Inventory[0].WaterLiters, 1.0);
    // One litre costs the node one unit, so the starting stock of 30 drops to 29, and the harvest
    // cursor moves on by one.
    EXPECT_EQ(*World.Nodes.Find(WaterNode), 29);
    EXPECT_EQ(World.NodeHarvestCursor.FindRef(WaterNode), 1);
    // The fill starts a 5 second cooldown. The commit below stores it, so later copies of the
    // world begin with it running.
    EXPECT_EQ(After.GatherCooldown, 5.0);
    EXPECT_EQ(After.Slice.NaturalXp, 2);
    EXPECT_TRUE(Commit(World));

    struct FCase
    {
        const char* Name;
        // Runs after the baseline is in place, so a case states only what differs from it.
        std::function<void(FKRVWorldRecord&, FKRVPlayerRecord&)> Setup;
        bool bAccepted;
    };
    // Capacity is 2 L and a fill is a whole litre: 1.0 L becomes 2.0 and passes, while 1.0005 L
    // would become 2.0005 and is refused instead of being topped up in part.
    const FCase Cases[] = {
        {"no container", [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.Inventory.clear(); }, false},
        {"full skin", [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(2.0)}; }, false},
        // A litre more would pass the capacity by 0.0005: the stack would no longer be valid.
        {"skin 0.0005 short of room", [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(1.0005)}; }, false},
        {"skin with room for exactly one", [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(1.0)}; }, true},
        {"cooldown running", [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.GatherCooldown = 0.5; }, false},
        {"last unit gone", [](FKRVWorldRecord& W, FKRVPlayerRecord&) { *W.Nodes.Find(WaterNode) = 0; }, false},
        {"crosses the refuge",
         [this](FKRVWorldRecord&, FKRVPlayerRecord& P) {
             // At Y 0 the straight line from X -3000 to X -4000 passes X -3600, where the loot
             // test below places a corpse inside the refuge. The path is what gets refused here.
             P.Position = FVector(-3000.0, 0.0, 100.0);
             LookLocation = FVector(-4000.0, 0.0, 55.0);
         },
         false},
        {"not a water node", [this](FKRVWorldRecord&, FKRVPlayerRecord&) { LookItem = FName("I_WOOD"); }, false},
        // 78 wood + two skins = 79 kg carried: the litre makes exactly 80.
        {"79 kg carried",
         [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(0.0), MakeStack("I_WOOD", 78, 0.0), MakeWaterskin(0.0)}; }, true},
        // 0.0005 kg over the rule's bound, inside the old 79.001 one.
        {"79.0005 kg carried",
         [](FKRVWorldRecord&, FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(0.0), MakeStack("I_WOOD", 78, 0.0), MakeWaterskin(0.0005)}; }, false},
        // A running craft of two rations reserves 0.4 kg.
        {"79 kg with a craft",
         [](FKRVWorldRecord&, FKRVPlayerRecord& P) {
             // The load alone would be accepted, since 79 kg plus the litre is exactly 80. The 0.4
             // kg reserved for the craft's output counts too and makes it 80.4.
             P.Inventory = {MakeWaterskin(0.0), MakeStack("I_WOOD", 78, 0.0), MakeStack("I_FIBER", 3, 0.0)};
             P.CraftingItem = FName("I_RATION_PLANT");
             P.CraftOperation = FGuid::NewGuid();
             P.CraftingRemaining = 1.0;
         },
         false},
    };
    for (const FCase& C : Cases)
    {
        // Restores the look fields that the refuge and wrong-node cases change on the fixture;
        // without this they would leak into the cases after them.
        LookAtWater();
        FKRVWorldRecord W = Copy();
        FKRVPlayerRecord& Player = PlayerOf(W, Owner);
        Player.Inventory = {MakeWaterskin(0.0)};
        // The copy carries the 5 second cooldown committed above. Left in place, it would refuse
        // every case for the wrong reason.
        Player.GatherCooldown = 0.0;
        C.Setup(W, Player);
        const EKRVSliceOutcome Result = Run(W, Request("FILL_WATER"), Message);
        EXPECT_EQ(Result == EKRVSliceOutcome::Success, C.bAccepted) << C.Name;
        if (!C.bAccepted)
            EXPECT_EQ(Message, KRVSliceText::Water) << C.Name;
        else
        {
            FString Error;
            // Ties the rule to validation: a fill the rule accepts must not leave a world that
            // validation rejects.
            EXPECT_TRUE(FKRVWorldRecord::Validate(W, Slot, W.DefinitionsHash, Error)) << C.Name << ": " << Error;
        }
    }

    // A named container fills only that one; no water node looked at refuses.
    FKRVWorldRecord Named = Copy();
    PlayerOf(Named, Owner).GatherCooldown = 0.0;
    PlayerOf(Named, Owner).Inventory = {MakeWaterskin(0.0), MakeWaterskin(0.0)};
    // The id is taken before the request, and the second skin is chosen on purpose: a rule that
    // ignored the item and filled the first one with room would fail the two checks below.
    const FGuid Second = PlayerOf(Named, Owner).Inventory[1].InstanceId;
    ASSERT_EQ(Run(Named, Request("FILL_WATER", FGuid(), Second), Message), EKRVSliceOutcome::Success);
    EXPECT_EQ(PlayerOf(Named, Owner).Inventory[0].WaterLiters, 0.0);
    EXPECT_EQ(PlayerOf(Named, Owner).Inventory[1].WaterLiters, 1.0);
    bLooking = false;
    FKRVWorldRecord Blind = Copy();
    PlayerOf(Blind, Owner).Inventory = {MakeWaterskin(0.0)};
    EXPECT_EQ(Run(Blind, Request("FILL_WATER"), Message), EKRVSliceOutcome::Refused);
    EXPECT_EQ(Message, KRVSliceText::Water);
}

// Emptying a node books its renewal one hour of simulation time ahead.
TEST_F(SliceRules, FillingTheLastUnitSchedulesRenewal)
{
    LookAtWater();
    FKRVWorldRecord World = Copy();
    // A start other than zero shows that the renewal time is counted from the world's clock: 10 +
    // 3600 = 3610.
    World.SimulationSeconds = 10.0;
    *World.Nodes.Find(WaterNode) = 1;
    PlayerOf(World, Owner).Inventory = {MakeWaterskin(0.0)};
    FString Message;
    ASSERT_EQ(Run(World, Request("FILL_WATER"), Message), EKRVSliceOutcome::Success);
    EXPECT_EQ(*World.Nodes.Find(WaterNode), 0);
    EXPECT_EQ(World.NodeRenewAt.FindRef(WaterNode), 3610.0);
    // Clears the cooldown left by the first fill, so that the second refusal comes from the empty
    // node.
    PlayerOf(World, Owner).GatherCooldown = 0.0;
    EXPECT_EQ(Run(World, Request("FILL_WATER"), Message), EKRVSliceOutcome::Refused);
    EXPECT_EQ(Message, KRVSliceText::Water);
}

// Pours one litre from a skin into a trough. The baseline is accepted at the very edge of the
// trough's capacity, and each refused case breaks one condition. Unlike the fill, a refused pour
// leaves the message empty.
TEST_F(SliceRules, PourWater)
{
    const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 5, 0, FGuid());
    FKRVBuildRecord Trough = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WATER_TROUGH", Owner, -5, 5, 0, Slab.Id);
    // 199 L plus the poured litre is exactly the 200 L capacity; the case with 199.5 L would reach
    // 200.5 and is refused whole.
    Trough.WaterLiters = 199.0;
    // Made once, outside the loop, so that the world and the request of every case share the same
    // instance id.
    const FKRVStack Full = MakeWaterskin(1.0);
    struct FCase
    {
        const char* Name;
        // Receives the request as well as the world, because some cases spoil the world and others
        // what the client asks for.
        std::function<void(FKRVWorldRecord&, FKRVSliceRequest&)> Setup;
        bool bAccepted;
    };
    // The case that targets the slab also takes the slab's revision, so its refusal comes from the
    // kind of piece and not from a stale revision.
    const FCase Cases[] = {
        {"199 L", [](FKRVWorldRecord&, FKRVSliceRequest&) {}, true},
        {"letter case of the owner", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Builds[1].Owner = ToLower(W.Builds[1].Owner); }, true},
        {"above 199 L", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Builds[1].WaterLiters = 199.5; }, false},
        {"stale revision", [](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Revision += 1; }, false},
        {"another's trough", [this](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Builds[1].Owner = Visitor; }, false},
        {"not complete", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Builds[1].Stage = FName("Planned"); }, false},
        {"not a water trough", [&](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Target = Slab.Id, R.Revision = Slab.Revision; }, false},
        {"no such piece", [](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Target = FGuid::NewGuid(); }, false},
        {"out of reach", [this](FKRVWorldRecord&, FKRVSliceRequest&) { bReach = false; }, false},
        {"less than a litre", [this](FKRVWorldRecord& W, FKRVSliceRequest&) { PlayerOf(W, Owner).Inventory[0].WaterLiters = 0.999; }, false},
        {"no such container", [](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Item = FGuid::NewGuid(); }, false},
    };
    FString Message;
    for (const FCase& C : Cases)
    {
        // The out of reach case clears this fixture flag, so it is set again for each case.
        bReach = true;
        FKRVWorldRecord W = Copy();
        // The trough must stay at index 1, where the setups and the checks look for it.
        W.Builds = {Slab, Trough};
        PlayerOf(W, Owner).Inventory = {Full};
        // The count is 0 because a pour is always one litre; the accepted case shows that the rule
        // does not ask for a positive count.
        FKRVSliceRequest R = Request("POUR_WATER", Trough.Id, Full.InstanceId, 0, Trough.Revision);
        C.Setup(W, R);
        const bool bAccepted = Run(W, R, Message) == EKRVSliceOutcome::Success;
        EXPECT_EQ(bAccepted, C.bAccepted) << C.Name;
        if (bAccepted)
        {
            EXPECT_EQ(W.Builds[1].WaterLiters, 200.0);
            // An accepted change raises the piece's revision by one, so a second request built on
            // the old revision would be refused.
            EXPECT_EQ(W.Builds[1].Revision, Trough.Revision + 1);
            EXPECT_EQ(PlayerOf(W, Owner).Inventory[0].WaterLiters, 0.0);
        }
        else
            EXPECT_TRUE(Message.empty()) << C.Name << ": the handler says the generic sentence";
    }
}

// MoveStack on plain lists, without a world: what happens to ids on a split, which counts are
// refused, the limit on the number of stacks and the rule for stacks with water.
TEST(SliceMoveStack, SplitsWholesWaterAndBounds)
{
    TArray<FKRVStack> From = {MakeStack("I_WOOD", 10, 0.0)};
    TArray<FKRVStack> To;
    const FGuid Id = From[0].InstanceId;
    // Moving 4 of 10 splits the stack: the 6 that stay keep the id, and the part that leaves gets
    // a new one, so no two stacks share an id.
    ASSERT_TRUE(MoveStack(From, To, Id, 4, 80.0, 0.0, EKRVMassTolerance::Inventory));
    EXPECT_NE(To[0].InstanceId, Id);
    EXPECT_EQ(From[0].Count, 6);
    // The same id with the full remaining count is a whole move, so the stack takes its id along
    // and the source list ends empty.
    ASSERT_TRUE(MoveStack(From, To, Id, 6, 80.0, 0.0, EKRVMassTolerance::Inventory));
    EXPECT_TRUE(From.empty());
    EXPECT_EQ(To[1].InstanceId, Id);
    EXPECT_EQ(To.size(), 2u) << "appended without merging";

    TArray<FKRVStack> Skins = {MakeWaterskin(1.0)};
    Skins[0].Count = 1;
    TArray<FKRVStack> Sink;
    // Zero, a negative count and more than the single skin held are all refused.
    for (int32 Count : {0, -1, 2})
        EXPECT_FALSE(MoveStack(Skins, Sink, Skins[0].InstanceId, Count, 80.0, 0.0, EKRVMassTolerance::Inventory)) << Count;
    EXPECT_FALSE(MoveStack(Skins, Sink, FGuid::NewGuid(), 1, 80.0, 0.0, EKRVMassTolerance::Inventory));

    // The list is at its limit of 1000 stacks. The mass limit of a million kg keeps weight out of
    // the result, so the refusal can come only from the number of stacks.
    TArray<FKRVStack> Full(1000, MakeStack("I_FIBER", 1, 0.0));
    TArray<FKRVStack> One = {MakeStack("I_FIBER", 1, 0.0)};
    EXPECT_FALSE(MoveStack(One, Full, One[0].InstanceId, 1, 1.0e6, 0.0, EKRVMassTolerance::Storage));
    // With 999 stacks there is room for one more, so the limit of 1000 is itself allowed.
    Full.pop_back();
    EXPECT_TRUE(MoveStack(One, Full, One[0].InstanceId, 1, 1.0e6, 0.0, EKRVMassTolerance::Storage));

    // A stack holding water moves only whole.
    TArray<FKRVStack> Wet = {MakeStack("I_FIBER", 2, 0.0)};
    // Taking one of the two units would leave open which part keeps the half litre, so the split
    // is refused even though mass and count fit.
    Wet[0].WaterLiters = 0.5;
    TArray<FKRVStack> Dry;
    EXPECT_FALSE(MoveStack(Wet, Dry, Wet[0].InstanceId, 1, 80.0, 0.0, EKRVMassTolerance::Cargo));
}

// Every destination's bound is validation's (limit + 0.0001 kg, summed in single precision): just
// inside it passes, two float steps above it or 0.0005 kg over the limit (inside the old 0.001 kg
// slack) is refused.
TEST_F(SliceRules, TransfersStopAtValidationsBounds)
{
    struct FCase
    {
        const char* Name;
        // Added to the skin's water in litres; a litre weighs one kg, so it shifts the total mass
        // by the same number.
        double DeltaKg;
        bool bAccepted;
    };
    // With 0.5001 L the carried total is 79 + 0.5 + 0.5001 = 80.0001 kg, the bound itself. The
    // three shifts give 80.00007, 80.00012 and 80.0005. The chest sums are the same with 160 in
    // place of 80. The middle shift has to stay larger than a float step, about 0.000015 near 160,
    // or rounding could hide it.
    const FCase Cases[] = {{"inside the bound", -0.00003, true}, {"just above the bound", 0.00002, false}, {"0.0005 kg over", 0.0004, false}};
    FString Message;
    for (const FCase& C : Cases)
    {
        // TAKE_CARGO: 79 kg of wood carried, a skin of 0.5 kg holding 0.5001 L in the cargo.
        FKRVWorldRecord W = Copy();
        PlayerOf(W, Owner).Inventory = {MakeStack("I_WOOD", 79, 0.0)};
        FKRVStack Wet = MakeWaterskin(0.5001 + C.DeltaKg);
        Creature(W).Slice.Cargo = {Wet};
        // The request takes the creature's current revision, so that mass is the one thing that
        // can refuse it.
        const EKRVSliceOutcome Take = Run(W, Request("TAKE_CARGO", Creature(W).Id, Wet.InstanceId, 1, Creature(W).Slice.Revision), Message);
        EXPECT_EQ(Take == EKRVSliceOutcome::Success, C.bAccepted) << "take " << C.Name;
        FString Error;
        if (C.bAccepted)
        {
            EXPECT_TRUE(FKRVWorldRecord::Validate(W, Slot, W.DefinitionsHash, Error)) << Error;
        }

        // DEPOSIT into a 160 kg chest holding 159 kg (106 stone): one skin of 0.5 kg + 0.5001 L.
        FKRVWorldRecord D = Copy();
        // Also sets the chest in focus, which is how a deposit finds its destination: the request
        // names the creature and the load, not the chest.
        FKRVCreatureRecord& Mule = PlaceChestBesideCreature(D);
        FKRVStack Load = MakeWaterskin(0.5001 + C.DeltaKg);
        Mule.Slice.Cargo = {Load};
        const EKRVSliceOutcome Deposit = Run(D, Request("DEPOSIT", Mule.Id, Load.InstanceId, 1, Mule.Slice.Revision), Message);
        EXPECT_EQ(Deposit == EKRVSliceOutcome::Success, C.bAccepted) << "deposit " << C.Name << " " << Message;
        if (C.bAccepted)
        {
            EXPECT_TRUE(FKRVWorldRecord::Validate(D, Slot, D.DefinitionsHash, Error)) << Error;
            // A deposit changes two records, so both the chest and the creature go from revision 1
            // to 2.
            EXPECT_EQ(D.Builds[1].Revision, 2);
            EXPECT_EQ(D.Creatures.front().Slice.Revision, 2);
        }
    }
}

// Access to the creature is tested first, with an outcome of its own, for the four actions that
// handle its cargo or banks. Past that test, each rule answers with a plain refusal and its own
// sentence.
TEST_F(SliceRules, CreatureAccessAndSentences)
{
    struct FCase
    {
        const char* Name;
        std::function<void(FKRVWorldRecord&, FKRVSliceRequest&)> Setup;
    };
    const FCase Cases[] = {
        {"not the owner", [this](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Creatures.front().Slice.Owner = Visitor; }},
        {"dead", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Creatures.front().Slice.Status = FName("Dead"); }},
        {"stale revision", [](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Revision += 1; }},
        {"301 cm away", [this](FKRVWorldRecord& W, FKRVSliceRequest&) {
             // One cm past the limit; the check after the loop shows that 300 cm exactly is still
             // near enough.
             PlayerOf(W, Owner).Position = W.Creatures.front().Position + FVector(301.0, 0.0, 0.0);
         }},
        {"no line of sight", [this](FKRVWorldRecord&, FKRVSliceRequest&) { Context.PhysicalAccess = nullptr; }},
        {"unknown creature", [](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Target = FGuid::NewGuid(); }},
    };
    FString Message;
    // Four actions with six cases each, 24 runs: the access rule must be the same for every
    // action.
    for (const char* Action : {"FEED", "WATER", "TAKE_CARGO", "DEPOSIT"})
        for (const FCase& C : Cases)
        {
            // Binds the hooks again, since the line of sight case unbinds one, and an unbound hook
            // answers false.
            MakeCheckActionContext(Context, Owner, Visitor);
            FKRVWorldRecord W = Copy();
            // The item id matches no stack. The access outcome is still expected, which holds only
            // if access is checked before the item.
            FKRVSliceRequest R = Request(Action, W.Creatures.front().Id, FGuid::NewGuid(), 1, W.Creatures.front().Slice.Revision);
            C.Setup(W, R);
            EXPECT_EQ(Run(W, R, Message), EKRVSliceOutcome::CreatureAccessRefused) << Action << " " << C.Name;
        }
    MakeCheckActionContext(Context, Owner, Visitor);
    // 300 cm exactly passes the access test (then the deposit has no chest in focus).
    FKRVWorldRecord W = Copy();
    PlayerOf(W, Owner).Position = W.Creatures.front().Position + FVector(300.0, 0.0, 0.0);
    EXPECT_EQ(Run(W, Request("DEPOSIT", W.Creatures.front().Id, FGuid(), 1, 1), Message), EKRVSliceOutcome::Refused);
    EXPECT_EQ(Message, KRVSliceText::Deposit);
    EXPECT_EQ(Run(W, Request("REVIVE"), Message), EKRVSliceOutcome::Refused);
    EXPECT_EQ(Message, KRVSliceText::Revive);
    // The creature rules answer with their own sentences (an owned animal, no encounter, not ready).
    const std::pair<const char*, const char*> CreatureRules[] = {{"CAPTURE", KRVCreatureText::NotAvailable},
                                                                 {"CAPTURE_MARK", KRVCreatureText::InvalidConcession},
                                                                 {"ORDER", KRVCreatureText::OrderRefused}};
    for (const auto& [Action, Sentence] : CreatureRules)
    {
        EXPECT_EQ(Run(W, Request(Action, W.Creatures.front().Id), Message), EKRVSliceOutcome::Refused) << Action;
        EXPECT_EQ(Message, Sentence) << Action;
    }
}

// One world goes through the whole sequence, so the revision sent must follow the creature's: 1
// for the first feed, 2 after it and 3 after the water. A refused request does not advance it,
// which is why several in a row send 2.
TEST_F(SliceRules, FeedWaterAndHarness)
{
    FString Message;
    FKRVWorldRecord W = Copy();
    FKRVCreatureRecord& C = Creature(W);
    FKRVPlayerRecord& P = PlayerOf(W, Owner);
    P.Inventory = {MakeStack("I_RATION_PLANT", 10, 0.0), MakeWaterskin(2.0)};
    const FGuid Ration = P.Inventory[0].InstanceId;
    const FGuid Water = P.Inventory[1].InstanceId;
    ASSERT_EQ(Run(W, Request("FEED", C.Id, Ration, 4, 1), Message), EKRVSliceOutcome::Success);
    EXPECT_EQ(CountItems(C.Slice.Cargo, FName("I_RATION_PLANT"), 0.0), 4);
    EXPECT_EQ(C.Slice.Revision, 2);
    // Count 0, the whole stock beyond 30 rations, and the 64-bit sum with a full bank all refuse.
    EXPECT_EQ(Run(W, Request("FEED", C.Id, Ration, 0, 2), Message), EKRVSliceOutcome::Refused);
    // Set by hand on top of the four rations already in the cargo; with both counted, even a
    // single further ration is refused.
    C.Slice.FoodBankMicro = 26000001;
    EXPECT_EQ(Run(W, Request("FEED", C.Id, Ration, 1, 2), Message), EKRVSliceOutcome::Refused);
    // Emptied again so that the next refusal is due to the count and not to the bank.
    C.Slice.FoodBankMicro = 0;
    EXPECT_EQ(Run(W, Request("FEED", C.Id, Ration, 1000, 2), Message), EKRVSliceOutcome::Refused);
    ASSERT_EQ(Run(W, Request("WATER", C.Id, Water, 0, 2), Message), EKRVSliceOutcome::Success);
    // The bank counts in millionths, so one litre is 1000000. The skin loses the same litre, and
    // the world books it as a consumed unit.
    EXPECT_EQ(C.Slice.WaterBankMicro, 1000000);
    EXPECT_EQ(W.ConsumedUnits.FindRef(FName("I_WATER")), 1);
    EXPECT_EQ(FindPlayerRecordChecked(W, Owner).Inventory[1].WaterLiters, 1.0);
    // One more litre would bring the bank to 60000001, and the request is refused as a whole.
    C.Slice.WaterBankMicro = 59000001;
    EXPECT_EQ(Run(W, Request("WATER", C.Id, Water, 0, 3), Message), EKRVSliceOutcome::Refused);
    C.Slice.WaterBankMicro = 1000000;
    // Marks a stack that really lies in the cargo as the harness, so the refusal is about the
    // harness and not about a missing item.
    C.Slice.Harness = C.Slice.Cargo[0].InstanceId;
    EXPECT_EQ(Run(W, Request("TAKE_CARGO", C.Id, C.Slice.Harness, 1, 3), Message), EKRVSliceOutcome::Refused);
    EXPECT_TRUE(Message.empty());
}

// CORRAL_GATE flips the gate, and opening and closing have different conditions. The test covers
// the refusals, a visitor's stress penalty, closing through the hook, and the removal of a
// finished corral.
TEST_F(SliceRules, CorralGateAndRemoval)
{
    FKRVWorldRecord Base = Copy();
    FKRVCaptureRecord Capture;
    Capture.Id = FGuid::NewGuid();
    Capture.Creature = Base.Creatures.front().Id;
    Capture.Seed = FGuid::NewGuid();
    Capture.CorralClosed = true;
    Capture.CorralGateOpen = false;
    // The centre lies 150 cm from the owner along X. The out of reach case moves the owner 301 cm
    // further the same way, to 451 cm from it.
    Capture.CorralCenter = PlayerOf(Base, Owner).Position - FVector(150.0, 0.0, 0.0);
    Capture.Concession = Owner;
    // Chosen so that a visitor's 15 would make 105 and the cap at 100 shows.
    Capture.Stress = 90.0;
    Base.Captures = {Capture};
    FString Message;
    struct FCase
    {
        const char* Name;
        std::function<void(FKRVWorldRecord&, FKRVSliceRequest&)> Setup;
        const FString* Profile;
        bool bAccepted;
    };
    const FCase Cases[] = {
        {"open as holder", [](FKRVWorldRecord&, FKRVSliceRequest&) {}, &Owner, true},
        {"stale revision", [](FKRVWorldRecord&, FKRVSliceRequest& R) { R.Revision = 2; }, &Owner, false},
        {"expired", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Captures[0].Expired = true; }, &Owner, false},
        {"corral not closed", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Captures[0].CorralClosed = false; }, &Owner, false},
        {"gate out of reach", [this](FKRVWorldRecord& W, FKRVSliceRequest&) { PlayerOf(W, Owner).Position.X += 301.0; }, &Owner, false},
        // Closing asks hook E, which the check context leaves unbound.
        {"close without hook", [](FKRVWorldRecord& W, FKRVSliceRequest&) { W.Captures[0].CorralGateOpen = true; }, &Owner, false},
    };
    for (const FCase& C : Cases)
    {
        // Each case starts from its own copy of Base, so an opened gate or a raised revision does
        // not carry over.
        FKRVWorldRecord W = Base;
        FKRVSliceRequest R = Request("CORRAL_GATE", Capture.Id, FGuid(), 0, 1);
        C.Setup(W, R);
        EXPECT_EQ(Run(W, R, Message, C.Profile) == EKRVSliceOutcome::Success, C.bAccepted) << C.Name;
    }
    // A visitor opening the gate adds 15 stress, capped at 100.
    FKRVWorldRecord V = Base;
    // The visitor is moved to the owner's place because the gate must be within reach of whoever
    // asks.
    PlayerOf(V, Visitor).Position = PlayerOf(V, Owner).Position;
    ASSERT_EQ(Run(V, Request("CORRAL_GATE", Capture.Id, FGuid(), 0, 1), Message, &Visitor), EKRVSliceOutcome::Success);
    EXPECT_EQ(V.Captures[0].Stress, 100.0);
    EXPECT_TRUE(V.Captures[0].CorralGateOpen);
    EXPECT_EQ(V.Captures[0].Revision, 2);

    // Closing in phase 2 when hook E agrees, asked with the capture and its creature: the pending mark goes.
    FKRVWorldRecord Close = Base;
    // With the gate already open, the same request now means close.
    Close.Captures[0].CorralGateOpen = true;
    Close.Captures[0].Phase = 2;
    Close.Captures[0].PendingMark = 1;
    FGuid AskedFor;
    Context.CorralClosure = [&](const FKRVCaptureRecord& Asked, const FKRVCreatureRecord& Animal) {
        // Records the animal only when the hook is asked about the right capture. A wrong capture
        // leaves an empty id, and the comparison below fails.
        AskedFor = Asked.Id == Capture.Id ? Animal.Id : FGuid();
        return true;
    };
    ASSERT_EQ(Run(Close, Request("CORRAL_GATE", Capture.Id, FGuid(), 0, 1), Message), EKRVSliceOutcome::Success);
    EXPECT_EQ(AskedFor, Capture.Creature);
    EXPECT_FALSE(Close.Captures[0].CorralGateOpen);
    // -1 stands for no pending mark; 0 would not do, as the mark set above shows that the field
    // holds a number.
    EXPECT_EQ(Close.Captures[0].PendingMark, -1);
    EXPECT_EQ(Close.Captures[0].Revision, 2);
    // The hook refers to locals of this test, and the requests that follow are meant to run with
    // it unbound again.
    Context.CorralClosure = nullptr;

    FKRVWorldRecord Remove = Base;
    // An accepted removal needs a complete capture; the refusal leaves the revision at 1, so the
    // next request can send 1 again.
    EXPECT_EQ(Run(Remove, Request("REMOVE_CORRAL", Capture.Id, FGuid(), 0, 1), Message), EKRVSliceOutcome::Refused) << "not complete";
    Remove.Captures[0].Complete = true;
    ASSERT_EQ(Run(Remove, Request("REMOVE_CORRAL", Capture.Id, FGuid(), 0, 1), Message), EKRVSliceOutcome::Success);
    EXPECT_TRUE(Remove.Captures[0].PropsRemoved);
    EXPECT_EQ(Run(Remove, Request("REMOVE_CORRAL", Capture.Id, FGuid(), 0, 2), Message), EKRVSliceOutcome::Refused) << "already removed";
}

// Looting needs both a clear line to the corpse and a path that stays out of the refuge. The two
// are tested one after the other, with the first failing and then passing.
TEST_F(SliceRules, LootNeedsSightAndNoRefugeCrossing)
{
    FKRVWorldRecord W = Copy();
    FKRVCorpseRecord Corpse;
    Corpse.Id = FGuid::NewGuid();
    Corpse.Life = FGuid::NewGuid();
    Corpse.Position = FVector(-3600.0, 0.0, 100.0);
    W.Corpses = {Corpse};
    FVector AimSeen;
    // Refuses every line of sight but keeps the point it was asked about, which exposes the aim
    // height: 100 - 60 = 40.
    Context.PhysicalAccess = [&](const FVector&, const FVector& To) {
        AimSeen = To;
        return false;
    };
    FString Message;
    EXPECT_EQ(Run(W, Request("LOOT", Corpse.Id, FGuid(), 1, 1), Message), EKRVSliceOutcome::Refused);
    EXPECT_EQ(AimSeen, FVector(-3600.0, 0.0, 40.0)) << "a player corpse is aimed 60 cm low";
    // In sight, but the corpse lies in the refuge.
    MakeCheckActionContext(Context, Owner, Visitor);
    EXPECT_EQ(Run(W, Request("LOOT", Corpse.Id, FGuid(), 1, 1), Message), EKRVSliceOutcome::Refused);
    EXPECT_EQ(Run(W, Request("LOOT", FGuid::NewGuid(), FGuid(), 1, 1), Message), EKRVSliceOutcome::Refused);
}

TEST(SliceContent, EquippableItemsNeverSpoil)
{
    for (const auto& Entry : GetItemCatalog())
    {
        const FKRVItemDefinition& Def = Entry.Value;
        // An item counts as equippable by any of three signs: the tool family, the weapon family,
        // or a tool target family that is set.
        if (Def.CargoFamily == FName("tool") || Def.CargoFamily == FName("weapon") || Def.ToolTargetFamily != FName())
        {
            EXPECT_EQ(Def.SpoilSeconds, 0.0) << Entry.Key.ToString();
        }
    }
    // The spear and the shield are also checked by name, so they stay covered whatever families
    // their definitions carry.
    EXPECT_EQ(FindItemDefinition(FName("I_SPEAR"))->SpoilSeconds, 0.0);
    EXPECT_EQ(FindItemDefinition(FName("I_SHIELD_WOOD"))->SpoilSeconds, 0.0);
}

// Pins what the other tests rely on: which hooks the check context binds, that an unbound hook
// answers false, and that adding the default player twice resets that player instead of making a
// second one.
TEST(SliceCheckContext, FixturesAnswer)
{
    FKRVSliceActionContext Context;
    // A leftover entry, there to show that the set-up clears old node positions instead of adding
    // to them.
    Context.NodePositions.Add(FName("N"), FVector(1.0, 2.0, 3.0));
    MakeCheckActionContext(Context, "A", "B");
    EXPECT_EQ(Context.ConnectedProfiles.Array(), (TArray<FString>{"A", "B"}));
    EXPECT_TRUE(Context.NodePositions.IsEmpty());
    FKRVCaptureRecord Capture;
    FKRVCreatureRecord Creature;
    // A position that is not a number still gets access, so the check context's hook does not look
    // at the coordinates.
    const double NaN = std::nan("");
    EXPECT_TRUE(AskHook(Context.PhysicalAccess, FVector(NaN, 0, 0), FVector()));
    EXPECT_TRUE(AskHook(Context.OutsideShelter, FString("X"), FVector(-3600, 0, 0)));
    EXPECT_TRUE(AskHook(Context.DamPlacement, Capture));
    EXPECT_FALSE(AskHook(Context.CreatureAtHome, Creature)) << "unbound answers false";
    EXPECT_FALSE(AskHook(Context.CorralClosure, Capture, Creature));

    FKRVWorldRecord World = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    AddDefaultCheckPlayer(World, "P");
    const FGuid Life = World.Players.Find("P")->Slice.Life;
    // Damages the player between the two calls, so the second one has something to reset: health
    // returns to 200 while the life id stays the same.
    World.Players.Find("P")->Health = 5.f;
    AddDefaultCheckPlayer(World, "P");
    ASSERT_EQ(World.Players.Num(), 1);
    EXPECT_EQ(World.Players.Find("P")->Health, 200.f);
    EXPECT_EQ(World.Players.Find("P")->Slice.Life, Life);
    EXPECT_EQ(World.Players.Find("P")->Position, FVector(0.0, 0.0, 100.0));
}

// Every accepted request of the handler's own rules, and a run of time steps, commit through the
// store: none of them can freeze the world.
TEST_F(SliceRules, NoFreeze)
{
    FString Message;
    // Runs a request, steps the player's revision and intent sequence by one, and commits. The
    // assertions leave only this lambda, so after a failure the test goes on with the next block.
    // Each block copies the store anew and therefore builds on the commits before it.
    auto Accept = [&](FKRVWorldRecord& W, const FKRVSliceRequest& R, const char* Name) {
        ASSERT_EQ(Run(W, R, Message), EKRVSliceOutcome::Success) << Name << ": " << Message;
        FKRVPlayerRecord& P = PlayerOf(W, Owner);
        P.Slice.Revision += 1;
        P.Slice.IntentSequence += 1;
        ASSERT_TRUE(Commit(W)) << Name;
    };
    LookAtWater();
    {
        FKRVWorldRecord W = Copy();
        // 78 wood and two skins: the fill reaches 80 kg.
        PlayerOf(W, Owner).Inventory = {MakeWaterskin(0.0), MakeStack("I_WOOD", 78, 0.0), MakeWaterskin(0.0)};
        Accept(W, Request("FILL_WATER"), "fill to 80 kg");
    }
    {
        FKRVWorldRecord W = Copy();
        FKRVPlayerRecord& P = PlayerOf(W, Owner);
        // Stamped with the current time so the rations count as fresh. All ten are fed, which
        // removes their stack and leaves the 2 L skin first in the inventory for the next block.
        P.Inventory = {MakeStack("I_RATION_PLANT", 10, W.SimulationSeconds), MakeWaterskin(2.0)};
        const FGuid Ration = P.Inventory[0].InstanceId;
        Accept(W, Request("FEED", Creature(W).Id, Ration, 10, Creature(W).Slice.Revision), "feed");
    }
    {
        FKRVWorldRecord W = Copy();
        // Index 0 is the skin left by the feeding block; this request takes one of its two litres.
        const FGuid Water = PlayerOf(W, Owner).Inventory[0].InstanceId;
        Accept(W, Request("WATER", Creature(W).Id, Water, 0, Creature(W).Slice.Revision), "water");
    }
    {
        // A skin holding 1 L, wood and a bone make 79 kg; a wet skin from the cargo ends just inside 80.0001 kg.
        FKRVWorldRecord W = Copy();
        PlayerOf(W, Owner).Inventory.push_back(MakeStack("I_WOOD", 77, 0.0));
        PlayerOf(W, Owner).Inventory.push_back(MakeStack("I_BONE", 1, 0.0));
        // The 79 kg carried plus 0.5 kg of skin and 0.50007 L make 80.00007 kg, under the bound by
        // 0.00003.
        const FKRVStack Wet = MakeWaterskin(0.50007);
        Creature(W).Slice.Cargo.push_back(Wet);
        Accept(W, Request("TAKE_CARGO", Creature(W).Id, Wet.InstanceId, 1, Creature(W).Slice.Revision), "take cargo");
    }
    {
        FKRVWorldRecord W = Copy();
        FKRVCreatureRecord& Mule = PlaceChestBesideCreature(W);
        const FKRVStack Load = MakeWaterskin(0.50007);
        // Replaces the cargo instead of adding to it. The chest then ends at 159 + 1.00007 =
        // 160.00007 kg, inside its bound of 160.0001.
        Mule.Slice.Cargo = {Load};
        Accept(W, Request("DEPOSIT", Mule.Id, Load.InstanceId, 1, Mule.Slice.Revision), "deposit to the storage bound");
    }
    {
        FKRVWorldRecord W = Copy();
        FKRVCaptureRecord Capture;
        Capture.Id = FGuid::NewGuid();
        Capture.Creature = Creature(W).Id;
        Capture.Seed = FGuid::NewGuid();
        Capture.KitPaid = true;
        Capture.StartedAt = W.SimulationSeconds;
        Capture.Deadline = W.SimulationSeconds + 600.0;
        Capture.CorralClosed = true;
        Capture.CorralGateOpen = false;
        Capture.CorralCenter = PlayerOf(W, Owner).Position - FVector(150.0, 0.0, 0.0);
        Capture.Stress = 95.0;
        W.Captures = {Capture};
        Accept(W, Request("CORRAL_GATE", Capture.Id, FGuid(), 0, 1), "open the gate");
        // Copied after the gate's commit, so the capture has moved on; the request below reads its
        // revision from the record instead of assuming 1.
        FKRVWorldRecord R = Copy();
        R.Captures[0].Complete = true;
        R.Captures[0].Phase = 3;
        Accept(R, Request("REMOVE_CORRAL", Capture.Id, FGuid(), 0, R.Captures[0].Revision), "remove the corral");
    }
    {
        // A trough of 199 L reaches validation's 200.
        FKRVWorldRecord W = Copy();
        const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 5, 0, FGuid());
        FKRVBuildRecord Trough = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WATER_TROUGH", Owner, -5, 5, 0, Slab.Id);
        Trough.WaterLiters = 199.0;
        W.Builds = {Slab, Trough};
        PlayerOf(W, Owner).Inventory = {MakeWaterskin(1.0)};
        Accept(W, Request("POUR_WATER", Trough.Id, PlayerOf(W, Owner).Inventory[0].InstanceId, 0, Trough.Revision), "pour to 200 L");
        // Read from the store and not from the local copy, which shows that the commit kept the
        // full trough.
        EXPECT_EQ(Store.Record.Builds[1].WaterLiters, 200.0);
    }
    // A run of time steps, with spoilage and an expiring corpse, committed step by step.
    FKRVSliceActionContext Context;
    // This context is a local that hides the fixture's member of the same name, so the time steps
    // do not depend on hooks changed earlier.
    MakeCheckActionContext(Context, Owner, Visitor);
    FKRVWorldRecord W = Copy();
    // The meat starts 21599 seconds old, and 40 steps of 0.05 s add two seconds, so its spoil time
    // falls within the run and both units end up counted as expired.
    PlayerOf(W, Visitor).Inventory.push_back(MakeStack("I_MEAT", 2, W.SimulationSeconds - 21599.0));
    for (int32 Step = 0; Step < 40; ++Step)
    {
        // The clock is moved here, by the same 0.05 s that is passed on as the step; the two must
        // agree or ages and countdowns would drift apart.
        W.SimulationSeconds += 0.05;
        AdvanceSliceWorld(W, 0.05, Context);
        ASSERT_TRUE(Commit(W)) << Step;
        // Takes the committed world back, so that every step starts from what the store holds.
        W = Copy();
    }
    EXPECT_EQ(W.ExpiredUnits.FindRef(FName("I_MEAT")), 2);
}
