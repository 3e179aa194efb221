// Registered checks of item life, save shape and capture care.
#include <cmath>
#include <memory>

#include "AutomationTest.h"
#include "Authority/KRVSliceRules.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVCheckFixtures.h"
#include "Checks/KRVWorldFixtures.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureRules.h"
#include "JsonObjectConverter.h"
#include "Persistence/KRVWorldStore.h"
#include "Records/KRVPrototype.h"

// Holds three independent tests: how items spoil and weigh, which JSON shapes a save may have, and
// one creature's capture followed through to its care and work. The first two work on small
// hand-built data. The third opens a store for its starting record and then plays a long script on
// the copy W, where each stage relies on the time, bait and positions left by the stage before.
// Side cases run on further copies, so they do not disturb that main line.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVItemLifeTest, "KRV.Slice.SpoilageAndFluidMass", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVItemLifeTest::RunTest(const FString&)
{
    TArray<FKRVStack> Stacks;
    TestTrue("fresh plants added", AddItems(Stacks, "I_PLANT", 2, 100.0, 80.f));
    // Added at 100 with a lifetime of 14400 seconds, so the plants expire at 14500.
    TestEqual("exact plant lifetime", Stacks.empty() ? -1.0 : Stacks[0].ExpiresAt, 14500.0);

    // The time equals ExpiresAt exactly, so a stack already counts as expired at that instant.
    TestFalse("expired ingredients rejected", ConsumeItems(Stacks, {{FName("I_PLANT"), 1}}, 14500.0));
    TestEqual("rejected expiry consumes nothing", Stacks.empty() ? -1 : Stacks[0].Count, 2);

    TestFalse("water cannot become a loose inventory stack", AddItems(Stacks, "I_WATER", 1, 0.0, 80.f));

    // The refused calls should have left the plants in place, so the skin is expected at the old
    // end of the array. If no row was added, the index would be out of range.
    const size_t SkinIndex = Stacks.size();
    TestTrue("empty waterskin crafted inventory row", AddItems(Stacks, "I_WATERSKIN", 1, 0.0, 80.f));
    if (Stacks.size() <= SkinIndex)
        return false;
    const float EmptyMass = GetCarriedMassKg(Stacks);
    Stacks[SkinIndex].WaterLiters = 2.0;
    // A liter weighs one kilogram: filling 2.0 liters has to raise the carried mass by 2.
    TestTrue("water is actual carried mass", std::fabs(GetCarriedMassKg(Stacks) - EmptyMass - 2.f) <= 1e-4f);

    TestTrue("valid full skin", IsValidStack(Stacks[SkinIndex], 100.0));
    // With 2.0 accepted and 3.0 refused, the skin's limit lies somewhere from 2 up to but not
    // including 3.
    Stacks[SkinIndex].WaterLiters = 3.0;
    TestFalse("overfilled skin rejected", IsValidStack(Stacks[SkinIndex], 100.0));
    return true;
}

// Edits the JSON form of a small world with one player and one wood stack, and expects the shape
// check to refuse every departure from the exact layout.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVJsonShapeTest, "KRV.Slice.StrictSaveShapeAndIntegers",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVJsonShapeTest::RunTest(const FString&)
{
    FKRVWorldRecord World;
    const FString ProfileId = Sha256HexOfString("QA_shape");
    FKRVPlayerRecord Player;
    Player.Position = FVector(0, 0, 100);
    Player.Health = 200.f;
    AddItems(Player.Inventory, FName("I_WOOD"), 1, 0.0, 80.f);
    World.Players.Add(ProfileId, Player);

    // Builds new JSON from the unchanged World on each call, so one case's edit cannot leak into
    // the next.
    auto Shape = [&](auto&& Edit) {
        const TSharedPtr<FJsonObject> Object = FJsonObjectConverter::UStructToJsonObject(World);
        Edit(*Object);
        FString Error;
        return ValidateSaveShape(Object, Error);
    };
    // The unedited case comes first as a baseline. Without it, the refusals below could have some
    // cause other than their edits.
    TestTrue("typed complete shape accepted", Shape([](FJsonObject&) {}));
    TestFalse("fractional format rejected", Shape([](FJsonObject& O) { O.SetNumberField("prototypeFormat", 5.5); }));
    TestFalse("unknown field rejected", Shape([](FJsonObject& O) { O.SetNumberField("futureUnknownField", 1); }));
    TestFalse("missing mandatory field rejected", Shape([](FJsonObject& O) { O.RemoveField("captures"); }));
    // Players are keyed by profile id, so the edit goes through that key to the first inventory
    // entry. Converting 1.5 to an integer would drop the half and hide the error, so the check has
    // to look at the JSON number itself.
    TestFalse("fractional item quantity rejected before native conversion", Shape([&](FJsonObject& O) {
                  const TSharedPtr<FJsonObject> Entry = O.GetObjectField("players")->GetObjectField(ProfileId);
                  Entry->GetArrayField("inventory")[0]->AsObject()->SetNumberField("count", 1.5);
              }));
    return true;
}

namespace
{
// With bSingle set, a matching stack must also hold exactly one unit. The pointer refers into
// Stacks and is good until that array changes; null means not found.
const FKRVStack* FindStackById(const TArray<FKRVStack>& Stacks, const FGuid& Id, bool bSingle = false)
{
    for (const FKRVStack& Stack : Stacks)
        if (Stack.InstanceId == Id && (!bSingle || Stack.Count == 1))
            return &Stack;
    return nullptr;
}

// Equal sizes plus every entry of A found in B with the same value make the two maps equal. A
// missing key counts as different from a key with value 0.
bool SameLedger(const TMap<FName, int64>& A, const TMap<FName, int64>& B)
{
    if (A.Num() != B.Num())
        return false;
    for (const auto& Pair : A)
    {
        const int64* Other = B.Find(Pair.Key);
        if (!Other || *Other != Pair.Value)
            return false;
    }
    return true;
}

// Compares each axis separately with a small tolerance, so line ends worked out along different
// paths still match.
bool Near(const FVector& A, const FVector& B)
{
    return std::fabs(A.X - B.X) <= 1e-4 && std::fabs(A.Y - B.Y) <= 1e-4 && std::fabs(A.Z - B.Z) <= 1e-4;
}
} // namespace

// Follows one creature from the first blocked request through three capture phases, adaptation,
// paid gathering and feeding at home. The clock moves forward in fixed amounts that add up to the
// phase lengths, so changing one wait shifts every later check.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCaptureCareTest, "KRV.Slice.CaptureCareAndPhysicalStockContract",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCaptureCareTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FName Kit("I_CAPTURE_KIT_1"), Ration("I_RATION_PLANT"), Harness("I_HARNESS_MAD-1"), Water("I_WATER");
    const FName WoodNode("N0_I_WOOD");
    const FString Slot = MakeSlot(CaptureContract.SlotPrefix);
    const FString Folder = WorldFolder(CaptureContract.Area, Slot);
    auto Store = std::make_unique<FKRVWorldStore>();
    if (!TestTrue("isolated new world", Store->Open(Folder, Slot)))
    {
        AddError(Store->LastError);
        return false;
    }
    FKRVWorldRecord W = Store->Record;
    if (W.Creatures.empty())
    {
        AddError(Printf("Expected '%s' to be not null.", "wild creature"));
        return false;
    }
    const FString Owner = FixtureProfileId("QA_capture_owner");
    {
        FKRVPlayerRecord& P = W.Players.Add(Owner, FKRVPlayerRecord());
        EnsureFirstLifeId(P, W.WorldId, Owner);
        P.Slice.Level = 3;
        P.Slice.NaturalXp = 200;
        P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE"), FName("R_SPECIES_MAD-1")};
        P.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
        AddItems(P.Inventory, Kit, 1, 0.0, 80.f);
        AddItems(P.Inventory, Harness, 1, 0.0, 80.f);
        AddItems(P.Inventory, Ration, 20, 0.0, 80.f);
        AddItems(P.Inventory, FName("I_WATERSKIN"), 1, 0.0, 80.f);
        // The skin is filled by hand here; this water is handed over to the animal during
        // adaptation.
        for (FKRVStack& Stack : P.Inventory)
            if (Stack.ItemId == FName("I_WATERSKIN"))
                Stack.WaterLiters = 2.0;
        P.Position = W.Creatures[0].Position + FVector(0.0, 100.0, 50.0);
    }
    auto Player = [&](FKRVWorldRecord& World) -> FKRVPlayerRecord& { return FindPlayerRecordChecked(World, Owner); };
    // The harness is followed by its id from the inventory to the creature, which tells a moved
    // item from a newly made one.
    FGuid HarnessId;
    for (const FKRVStack& Stack : Player(W).Inventory)
        if (Stack.ItemId == Harness)
            HarnessId = Stack.InstanceId;
    const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 3, 0, FGuid());
    const FKRVBuildRecord Habitat = KRVWorldFixtures::MakeCompletePiece("B_HABITAT", Owner, -5, 3, 0, Slab.Id);
    W.Builds.push_back(Slab);
    W.Builds.push_back(Habitat);

    FKRVSliceActionContext Context;
    Context.ConnectedProfiles.Add(Owner);
    // Accepts any arguments, so one lambda serves callbacks with different signatures.
    auto Yes = [](auto&&...) { return true; };
    Context.PhysicalAccess = Yes;
    Context.OutsideShelter = Yes;
    Context.CorralClosure = Yes;
    Context.CreatureAtHome = Yes;
    // The dam alone says no at first, which makes it the cause of the refusal below.
    Context.DamPlacement = [](const FKRVCaptureRecord&) { return false; };
    const FGuid CreatureId = W.Creatures[0].Id;
    auto Creature = [&](FKRVWorldRecord& World) -> FKRVCreatureRecord& { return World.Creatures[0]; };
    FString Message;

    // 2-3: the dam is asked before the kit is paid; one kit for one encounter.
    TestFalse("blocked initial dam rejected before payment", OpenCaptureEncounter(W, Owner, CreatureId, Context, Message));
    const FKRVStack* KitStack = nullptr;
    for (const FKRVStack& Stack : Player(W).Inventory)
        if (Stack.ItemId == Kit)
            KitStack = &Stack;
    TestTrue("blocked site preserves actual kit identity and quantity", KitStack && KitStack->Count == 1);
    TestTrue("blocked site creates no reservation or encounter", W.Captures.empty() && Creature(W).Slice.ReservedFor.empty());
    // Nothing but the dam's answer changes before the second attempt, so the kit must still have
    // been there to pay for it.
    Context.DamPlacement = [](const FKRVCaptureRecord&) { return true; };
    TestTrue("paid capture reserves property and field", OpenCaptureEncounter(W, Owner, CreatureId, Context, Message));
    TestFalse("second start cannot consume another kit", OpenCaptureEncounter(W, Owner, CreatureId, Context, Message));
    const int64* Kits = W.ConsumedUnits.Find(Kit);
    TestEqual("kit debited once", Kits ? *Kits : int64(0), int64(1));
    TestEqual("no kit remains", CountItems(Player(W).Inventory, Kit, -1.0), 0);
    if (W.Captures.empty())
        return false;

    // 4: leash and world edge.
    {
        // Uses a copy, as these positions are impossible for the main line. The same spot 7100
        // from home is valid while capturing and invalid once wild, and X = -7500 is outside the
        // world even for a capture.
        FKRVWorldRecord Leash = W;
        FKRVCreatureRecord& C = Creature(Leash);
        C.Position = C.Home - FVector(7100.0, 0.0, 0.0);
        FString Error;
        TestTrue("controlled capture can lead beyond the wild home leash", ValidateCreatures(Leash, Error));
        C.Slice.Status = FName("Wild");
        TestFalse("wild home leash still enforced", ValidateCreatures(Leash, Error));
        C.Slice.Status = FName("Capturing");
        C.Position.X = -7500.0;
        TestFalse("capture still cannot leave the physical world", ValidateCreatures(Leash, Error));
    }
    auto Encounter = [&](FKRVWorldRecord& World) -> FKRVCaptureRecord& { return World.Captures[0]; };
    TestEqual("stable encounter seed", Encounter(W).Seed, Creature(W).Slice.Seed);

    // Reads the current revision on each call, so a refusal in the steps below is not caused by an
    // outdated one.
    auto Place = [&](FKRVWorldRecord& World, int32 Mark) {
        return PlaceCaptureMark(World, Owner, Encounter(World).Id, Mark, Encounter(World).Revision, Context, Message);
    };
    // Puts the player 50 above the mark before asking, which takes distance out of the question.
    auto WalkToMarkAndPlace = [&](int32 Mark) {
        Player(W).Position = GetBaitMarkPosition(Encounter(W), Mark) + FVector(0.0, 0.0, 50.0);
        return Place(W, Mark);
    };

    // 6: phase 0.
    TestFalse("deployment cannot be skipped", Place(W, 0));
    // The first 60 seconds use up the deployment. Phase 0 then needs 96 seconds, made up of the 20
    // and 76 waited below.
    AdvanceCheckTime(W, Context, 60.0, false);
    TestTrue("first real dam marker", WalkToMarkAndPlace(0));
    // No time has passed since the first mark, so the request is refused even at the right spot;
    // after 20 seconds it goes through.
    TestFalse("minimum interaction interval", WalkToMarkAndPlace(1));
    AdvanceCheckTime(W, Context, 20.0, false);
    TestTrue("second dam marker", WalkToMarkAndPlace(1));
    AdvanceCheckTime(W, Context, 76.0, false);
    TestEqual("phase1 requires96 active seconds", Encounter(W).Phase, 1);
    TestEqual("first phase bait charged", Encounter(W).BaitPaid, 1);

    // 7: phase 1, the animal's own contacts.
    for (int32 Mark = 0; Mark < 3; ++Mark)
    {
        // In this phase a placed mark merely gives the animal a goal. Interactions still equals
        // Mark after the request, and the contact counts once the animal is there and time moves
        // on.
        Player(W).Position = GetBaitMarkPosition(Encounter(W), Mark) + FVector(0.0, 0.0, 50.0);
        TestTrue("bait mark requests physical animal route", Place(W, Mark));
        TestEqual("player request alone cannot complete animal interaction", Encounter(W).Interactions, Mark);
        // Moving the animal to its goal by hand takes the place of its walk.
        Creature(W).Position = Encounter(W).AnimalGoal;
        AdvanceCheckTime(W, Context, 0.25, false);
        if (Mark < 2)
            AdvanceCheckTime(W, Context, 20.0, false);
    }
    // Completes the phase's 240 seconds: three steps of 0.25, two waits of 20, then 199.25.
    AdvanceCheckTime(W, Context, 199.25, false);
    TestEqual("three animal contacts and240s", Encounter(W).Phase, 2);
    TestEqual("second phase bait charged", Encounter(W).BaitPaid, 2);

    // 8: phase 2.
    TestTrue("first diet action", WalkToMarkAndPlace(0));
    AdvanceCheckTime(W, Context, 20.0, false);
    TestTrue("second diet action", WalkToMarkAndPlace(1));
    AdvanceCheckTime(W, Context, 20.0, false);
    TestTrue("normal owned harness attached", WalkToMarkAndPlace(2));
    // The three waits of 20 bring this phase to 60 seconds, and the completion below builds on
    // that.
    AdvanceCheckTime(W, Context, 20.0, false);

    // 9-11: an escape, a paid return and its closure.
    {
        // The escape is played on a copy, so W keeps its 60 seconds of progress and its rations
        // for the normal completion.
        FKRVWorldRecord X = W;
        FKRVCaptureRecord& E = Encounter(X);
        // Sets up an escape by hand: an open gate, 60 seconds to act, and the animal 190 from the
        // corral centre.
        E.CorralGateOpen = true;
        E.EscapeSecured = false;
        E.EscapeUntil = X.SimulationSeconds + 60.0;
        Creature(X).Position = E.CorralCenter + FVector(190.0, 0.0, 0.0);
        Player(X).Position = GetBaitMarkPosition(E, 0) + FVector(0.0, 0.0, 50.0);
        const int32 Rations = CountItems(Player(X).Inventory, Ration, -1.0);
        const FVector Position = Creature(X).Position;
        const float Health = Creature(X).Health;
        const double Progress = E.ProgressSeconds;
        // During an escape, placing mark 0 pays for luring the animal back and does not count
        // towards the phase, which is why the progress must stay the same.
        TestTrue("contested physical return consumes an additional fresh ration", Place(X, 0));
        TestEqual("exactly one additional ration paid", CountItems(Player(X).Inventory, Ration, -1.0), Rations - 1);
        TestEqual("return never teleports", Creature(X).Position, Position);
        TestEqual("return never heals", Creature(X).Health, Health);
        TestEqual("return preserves paid phase progress", Encounter(X).ProgressSeconds, Progress);
        TestEqual("original harness preserved", Creature(X).Slice.Harness, HarnessId);
        // The request carries the current revision, so it is the pending return that blocks a
        // second payment.
        TestFalse("pending return cannot be repeatedly paid", Place(X, 0));
        TestEqual("rejected repeated payment preserves food", CountItems(Player(X).Inventory, Ration, -1.0), Rations - 1);

        // After 20 seconds the lure has run out although 40 seconds of the escape remain, so
        // PendingMark falls back to -1.
        FKRVWorldRecord Lapse = X;
        Lapse.SimulationSeconds += 20.0;
        AdvanceCaptures(Lapse, 0.25, Context);
        TestEqual("food does not hold escaped animal indefinitely", Encounter(Lapse).PendingMark, -1);

        FKRVSliceActionContext Cage = Context;
        // Replaces the answer that is always yes with a distance test, so the animal's position
        // decides: 190 from the centre fails the limit of 60, and 0 passes.
        Cage.CorralClosure = [](const FKRVCaptureRecord& C, const FKRVCreatureRecord& Animal) {
            return FVector::Dist2D(Animal.Position, C.CorralCenter) <= 60.0;
        };
        // Mark -1 asks to close the corral instead of placing bait. The player stays put for both
        // attempts, so what changes between them is the animal.
        Player(X).Position = Encounter(X).Anchor + FVector(0.0, 0.0, 50.0);
        TestFalse("cannot secure animal while outside actual cage",
                  PlaceCaptureMark(X, Owner, Encounter(X).Id, -1, Encounter(X).Revision, Cage, Message));
        Creature(X).Position = Encounter(X).CorralCenter;
        TestTrue("actual physical return permits escape closure",
                 PlaceCaptureMark(X, Owner, Encounter(X).Id, -1, Encounter(X).Revision, Cage, Message));
        TestEqual("secured return clears pending recovery", Encounter(X).PendingMark, -1);
        // Paid and reserved bait still add up to the kit's four, so the extra ration came out of
        // the player's own food and not out of the kit.
        TestEqual("original base kit bait ledger stays unchanged", Encounter(X).BaitPaid + Encounter(X).BaitReserved, 4);
    }

    // 12: completion.
    AdvanceCheckTime(W, Context, 84.0, false);
    // The last 84 seconds bring the phase to 60 + 84 = 144, which completes the capture.
    TestTrue("capture completes once", Encounter(W).Complete);
    TestEqual("all four included bait rations used", Encounter(W).BaitPaid, 4);
    TestEqual("no uncharged bait", Encounter(W).BaitReserved, 0);
    TestEqual("owner assigned atomically", Creature(W).Slice.Owner, Owner);
    TestTrue("field slot retained", Creature(W).Slice.FieldReserved);
    TestEqual("harness keeps original item identity", Creature(W).Slice.Harness, HarnessId);
    // The item has left the inventory while the creature carries its id, so it was moved and not
    // duplicated.
    TestFalse("harness no longer in player inventory", FindStackById(Player(W).Inventory, HarnessId) != nullptr);
    TestEqual("canonical adaptation duration", Creature(W).Slice.AdaptUntil - W.SimulationSeconds, 1800.0);

    // 13-14: adaptation is paid time.
    TestFalse("no early work during adaptation", OrderCreature(W, Owner, CreatureId, FName("Gather"), WoodNode, Context, Message));
    AdvanceCheckTime(W, Context, 10.0, true);
    // The animal has neither food nor water yet, so the deadline moves along with the clock and
    // the full 1800 seconds remain after these 10.
    TestEqual("missing care does not speed adaptation", Creature(W).Slice.AdaptUntil - W.SimulationSeconds, 1800.0);
    for (FKRVStack& Stack : Player(W).Inventory)
        if (Stack.ItemId == Ration)
        {
            MoveStack(Player(W).Inventory, Creature(W).Slice.Cargo, Stack.InstanceId, 2, 1000.0, W.SimulationSeconds, EKRVMassTolerance::Cargo);
            // The loop has to stop here, because MoveStack changes the inventory that is being
            // iterated.
            break;
        }
    // Two liters leave the skin and 2000000 micro-liters enter the animal's bank, so the total
    // amount of water stays the same.
    for (FKRVStack& Stack : Player(W).Inventory)
        if (Stack.ItemId == FName("I_WATERSKIN"))
            Stack.WaterLiters -= 2.0;
    Creature(W).Slice.WaterBankMicro = 2000000;
    // Stops one second short, so the two checks pin the end of adaptation to exactly 1800 paid
    // seconds.
    AdvanceCheckTime(W, Context, 1799.0, true);
    TestEqual("adaptation does not finish early", Creature(W).Slice.Status, FName("Adapting"));
    AdvanceCheckTime(W, Context, 1.0, true);
    TestEqual("ready after1800 paid simulation seconds", Creature(W).Slice.Status, FName("Ready"));
    const int64* Food = W.CareDebitsMicro.Find(Ration);
    const int64* Drink = W.CareDebitsMicro.Find(Water);
    // The debits are in millionths: about 0.208 of a ration and 0.417 liters for the 1800 paid
    // seconds, with one millionth allowed for rounding. The 10 seconds without care add nothing.
    TestTrue("fractional food paid with persistent remainder", Food && std::llabs(*Food - 208333) <= 1);
    TestTrue("fractional water paid", Drink && std::llabs(*Drink - 416666) <= 1);

    // 15-17: paid work at a real wood node.
    Context.NodePositions.Add(WoodNode, Creature(W).Position + FVector(100.0, 0.0, 0.0));
    TestTrue("funded local wood order", OrderCreature(W, Owner, CreatureId, FName("Gather"), WoodNode, Context, Message));
    // Copied after the first order, so the comparison shows whether repeating it charged any food
    // or water again.
    const TMap<FName, int64> Debits = W.CareDebitsMicro;
    TestTrue("repeated same order reuses paid interval", OrderCreature(W, Owner, CreatureId, FName("Gather"), WoodNode, Context, Message));
    TestTrue("no double cost within paid lease", SameLedger(Debits, W.CareDebitsMicro));
    AdvanceCheckTime(W, Context, 30.0, true);
    const int32 Wood = CountItems(Creature(W).Slice.Cargo, FName("I_WOOD"), -1.0);
    TestTrue("gene-scaled rate is not a yield multiplier", Wood >= 19 && Wood <= 22);
    const int32* Stock = W.Nodes.Find(WoodNode);
    // Wood left in the node and wood in the cargo have to add up to the initial 30, so gathering
    // at a faster rate cannot create extra wood.
    TestEqual("actual node stock conserved", (Stock ? *Stock : 0) + Wood, 30);
    const int32 StockAfter = Stock ? *Stock : 0;
    // Called directly without moving the clock, so no new working time exists and the stock has to
    // stay as it is.
    AdvanceCreatureCare(W, 0.25, Context);
    Stock = W.Nodes.Find(WoodNode);
    TestEqual("repeated same-time tick cannot harvest again", Stock ? *Stock : 0, StockAfter);
    // With the owner gone, the next tick has to turn the order into a return before any more wood
    // is taken.
    Context.ConnectedProfiles.Remove(Owner);
    AdvanceCheckTime(W, Context, 0.25, true);
    TestEqual("lost controller becomes return-only", Creature(W).Slice.Order, FName("Return"));
    Stock = W.Nodes.Find(WoodNode);
    TestEqual("no remote harvest after disconnect", Stock ? *Stock : 0, StockAfter);

    // 18-20: troughs at home, only through the lines to their centres.
    FKRVWorldRecord H = W;
    FKRVCreatureRecord& Home = Creature(H);
    Home.Position = GetBuildCellOrigin(Habitat) + FVector(0.0, 0.0, 32.0);
    Home.Slice.Status = FName("Ready");
    Home.Slice.Order = FName("Wait");
    Home.Slice.WorkNode = FName();
    // Empties the cargo except for the worn harness. A ration found there later must then have
    // come from the trough.
    TArray<FKRVStack> OnlyHarness;
    if (const FKRVStack* Worn = FindStackById(Home.Slice.Cargo, HarnessId))
        OnlyHarness.push_back(*Worn);
    Home.Slice.Cargo = OnlyHarness;
    // Both banks start at half a unit, and the food expiry lies far enough ahead not to matter in
    // a single tick.
    Home.Slice.FoodBankMicro = Home.Slice.WaterBankMicro = 500000;
    Home.Slice.FoodBankExpiresAt = H.SimulationSeconds + 5000.0;
    FKRVBuildRecord FoodTrough = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_TROUGH", Owner, -5, 3, 0, Slab.Id, -1, 1);
    FoodTrough.Contents.push_back(KRVWorldFixtures::MakeStack("I_RATION_PLANT", 1, H.SimulationSeconds));
    const FGuid TroughRation = FoodTrough.Contents[0].InstanceId;
    FKRVBuildRecord WaterTrough = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WATER_TROUGH", Owner, -5, 3, 0, Slab.Id, 1, 1);
    WaterTrough.WaterLiters = 1.0;
    H.Builds.push_back(FoodTrough);
    H.Builds.push_back(WaterTrough);
    // Copied once both troughs are in place, so the two runs start out the same and differ in
    // their access answer alone.
    FKRVWorldRecord H2 = H;
    const FVector Points[3] = {Home.Position, GetPieceCenter(FoodTrough), GetPieceCenter(WaterTrough)};
    FKRVSliceActionContext AtHome = Context;
    AtHome.CreatureAtHome = Yes;
    // Allows just the lines from the animal to the two trough centres. Care that traced to any
    // other point would be refused and the animal would get nothing.
    AtHome.PhysicalAccess = [Points](const FVector& From, const FVector& To) {
        return Near(From, Points[0]) && (Near(To, Points[1]) || Near(To, Points[2]));
    };
    FKRVSliceActionContext Covered = AtHome;
    Covered.PhysicalAccess = [](const FVector&, const FVector&) { return false; };
    const float HomeHealth = Home.Health;
    H.SimulationSeconds += 0.25;
    AdvanceCreatureCare(H, 0.25, AtHome);
    TestTrue("care traces toward target food solid and preserves ration identity", FindStackById(Creature(H).Slice.Cargo, TroughRation, true) != nullptr);
    // The bank of 500000 plus the trough's liter makes 1500000. The small margin below that covers
    // what the animal drinks in a quarter of a second.
    TestTrue("eligible water reaches animal with target-body exclusion", Creature(H).Slice.WaterBankMicro > 1499000);
    TestEqual("actual water trough debited once", H.Builds.back().WaterLiters, 0.0);
    TestEqual("home care never heals", Creature(H).Health, HomeHealth);
    H2.SimulationSeconds += 0.25;
    AdvanceCreatureCare(H2, 0.25, Covered);
    // The troughs were added last, food before water, so they are the last two builds.
    TestEqual("unrelated cover preserves paid food stock", int32(H2.Builds[H2.Builds.size() - 2].Contents.size()), 1);
    TestEqual("unrelated cover preserves paid water stock", H2.Builds.back().WaterLiters, 1.0);
    TestFalse("no food transfer through unrelated cover", FindStackById(Creature(H2).Slice.Cargo, TroughRation) != nullptr);
    Store.reset();
    return true;
}
