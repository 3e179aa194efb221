// The capture rules on a world copy: every refusal's sentence and untouched world, the concession,
// the losses, the gate's hold on the last phase and the encounter bound; unbound hooks.
#include <cmath>
#include <climits>
#include <functional>

#include "Creatures/KRVCreature.h"

#include "Creatures/KRVCaptureFixture.h"

namespace
{
// Calls the capture and care rules on copies of a world record and compares the outcome, the
// message and the record afterwards. Ready and Opened give the starting copies, an edit puts a
// condition out of order, and the rule or the fixture's Run is then applied. The refusal table
// compares the record's JSON text to prove that nothing changed; the longer tests commit accepted
// copies to show that validation takes them too. Those tests also step the clock by quarter
// seconds, and the working copy must be committed before it is fetched again, or its edits are
// lost.
FKRVSliceRequest Request(const char* Action, const FGuid& Target, int32 Count, int64 Revision)
{
    FKRVSliceRequest R;
    R.Action = FName(Action);
    R.Target = Target;
    R.Count = Count;
    R.Revision = Revision;
    return R;
}
} // namespace

class CaptureRules : public FCaptureFixture
{
};
class CreatureRules : public FCaptureFixture
{
};

TEST_F(CaptureRules, Sentences)
{
    using FEdit = std::function<void(FKRVWorldRecord&, FKRVSliceActionContext&)>;
    // bMark picks the call: true places mark MarkIndex in an opened encounter, false opens an
    // encounter in a ready world and leaves MarkIndex unread.
    struct FRow
    {
        const char* Name;
        bool bMark;
        int32 MarkIndex;
        FEdit Edit;
        const char* Sentence;
    };
    // Jumps to the last phase without playing the first two. The rows hold it by reference, so it
    // has to stay in scope for as long as Rows is used.
    auto Phase2 = [](FKRVWorldRecord& W) {
        FKRVCaptureRecord& E = W.Captures.front();
        E.Phase = 2;
        E.BaitPaid = 2;
        E.BaitReserved = 2;
    };
    // Each row sets up one reason for refusal and names the sentence that must come back, so the
    // table also fixes which check speaks when a request fails.
    const TArray<FRow> Rows = {
        {"dead animal", false, 0, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Health = 0.f; }, KRVCreatureText::NotAvailable},
        {"level", false, 0, [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { PlayerOf(W, Owner).Slice.Level = 2; }, KRVCreatureText::NeedsStudy},
        {"far", false, 0, [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { PlayerOf(W, Owner).Position = Animal(W).Position + FVector(301, 0, 0); },
         KRVCreatureText::OutOfReach},
        {"not connected", false, 0, [this](FKRVWorldRecord&, FKRVSliceActionContext& C) { C.ConnectedProfiles.Remove(Owner); },
         KRVCreatureText::NeedsClearSight},
        {"capturing another", false, 0,
         [this](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             FKRVCreatureRecord Other = Animal(W);
             Other.Id = FGuid::NewGuid();
             Other.Slice.ReservedFor = Owner;
             W.Creatures.push_back(Other);
         },
         KRVCreatureText::Quota},
        {"refuge", false, 0, [](FKRVWorldRecord&, FKRVSliceActionContext& C) { C.OutsideShelter = [](const FString&, const FVector&) { return false; }; },
         KRVCreatureText::Shelter},
        {"held concession", false, 0,
         [this](FKRVWorldRecord& W, FKRVSliceActionContext& C) {
             FString M;
             // The first opening is done inside the edit, so the row's own call is the second one,
             // by the player who already holds the concession.
             EXPECT_TRUE(OpenCaptureEncounter(W, Owner, Animal(W).Id, C, M));
         },
         KRVCreatureText::ConcessionHeld},
        {"capturing without encounter", false, 0, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { Animal(W).Slice.Status = FName("Capturing"); },
         KRVCreatureText::AlreadyOwned},
        {"no habitat", false, 0, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { W.Builds.pop_back(); }, KRVCreatureText::NeedsHabitat},
        {"dam", false, 0, [](FKRVWorldRecord&, FKRVSliceActionContext& C) { C.DamPlacement = [](const FKRVCaptureRecord&) { return false; }; },
         KRVCreatureText::DamBlocked},
        {"no kit", false, 0, [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { PlayerOf(W, Owner).Inventory.erase(PlayerOf(W, Owner).Inventory.begin()); },
         KRVCreatureText::NeedsKit},
        {"another holder", true, 0, [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { W.Captures.front().Concession = Visitor; },
         KRVCreatureText::InvalidConcession},
        {"past the deadline", true, 0, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { W.SimulationSeconds = W.Captures.front().Deadline; },
         KRVCreatureText::InvalidConcession},
        {"deploying", true, 0, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { W.SimulationSeconds -= 1.0; }, KRVCreatureText::Deploying},
        {"return pending", true, 0,
         [&](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Phase2(W);
             W.Captures.front().CorralClosed = true;
             // With the corral closed and a mark still pending, a further request is refused as a
             // return; the next row has nothing pending and fails on the missing ration instead.
             W.Captures.front().PendingMark = 0;
             StandAtMark(W, Owner, 0);
         },
         KRVCreatureText::ReturnRefused},
        {"return without ration", true, 0,
         [&](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Phase2(W);
             W.Captures.front().CorralClosed = true;
             StandAtMark(W, Owner, 0);
             PlayerOf(W, Owner).Inventory.pop_back();
         },
         KRVCreatureText::ReturnRation},
        {"mark during escape", true, 0, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { W.Captures.front().EscapeUntil = W.SimulationSeconds + 30.0; },
         KRVCreatureText::Escape},
        {"escape closure", true, -1, [](FKRVWorldRecord& W, FKRVSliceActionContext&) { W.Captures.front().EscapeUntil = W.SimulationSeconds + 30.0; },
         KRVCreatureText::EscapeClosure},
        {"wrong mark away from the anchor", true, 7,
         [this](FKRVWorldRecord& W, FKRVSliceActionContext&) { PlayerOf(W, Owner).Position = W.Captures.front().Anchor + FVector(0, 0, 350); },
         KRVCreatureText::WrongMark},
        {"used mark", true, 0,
         [this](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             W.Captures.front().Marks = 1;
             StandAtMark(W, Owner, 0);
         },
         KRVCreatureText::MarkPending},
        {"dam at the second mark", true, 1,
         [this](FKRVWorldRecord& W, FKRVSliceActionContext& C) {
             W.Captures.front().Marks = 1;
             StandAtMark(W, Owner, 1);
             // The hook turns false only after the encounter was opened, which shows that the
             // dam's place is asked for again at the second mark and refused with a different
             // sentence than at the opening.
             C.DamPlacement = [](const FKRVCaptureRecord&) { return false; };
         },
         KRVCreatureText::DamOccupied},
        {"corral", true, 1,
         [&](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Phase2(W);
             StandAtMark(W, Owner, 1);
         },
         KRVCreatureText::CorralBlocked},
        {"no harness", true, 2,
         [&](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Phase2(W);
             StandAtMark(W, Owner, 2);
             // Opening the encounter has spent the kit, so the harness is now the first stack.
             PlayerOf(W, Owner).Inventory.erase(PlayerOf(W, Owner).Inventory.begin());
         },
         KRVCreatureText::NeedsHarness},
        {"harness over 140 kg", true, 2,
         [&](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Phase2(W);
             StandAtMark(W, Owner, 2);
             // 100 + 38 = 138 pieces of wood are loaded before the harness, which counts as cargo
             // as well and takes the load over the limit.
             Animal(W).Slice.Cargo = {KRVWorldFixtures::MakeStack("I_WOOD", 100, 0.0), KRVWorldFixtures::MakeStack("I_WOOD", 38, 0.0)};
         },
         KRVCreatureText::HarnessCapacity},
        // Also refused where validation would refuse the cargo (over the creature's capacity).
        {"harness over the cargo capacity", true, 2,
         [&](FKRVWorldRecord& W, FKRVSliceActionContext&) {
             Phase2(W);
             StandAtMark(W, Owner, 2);
             // Cuts the capacity down to a whole number and takes one off: 150.5 would give 149
             // pieces, loaded as 100 and 49. The second stack needs a capacity of at least 102 to
             // hold anything.
             const int32 Wood = static_cast<int32>(GetCreatureCargoCapacity(Animal(W))) - 1;
             Animal(W).Slice.Cargo = {KRVWorldFixtures::MakeStack("I_WOOD", 100, 0.0), KRVWorldFixtures::MakeStack("I_WOOD", Wood - 100, 0.0)};
         },
         KRVCreatureText::HarnessCapacity},
    };
    for (const FRow& Row : Rows)
    {
        SCOPED_TRACE(Row.Name);
        // A fresh copy for each row, so a hook replaced by one edit does not reach the next.
        FKRVSliceActionContext Ctx = Context;
        FKRVWorldRecord W = Row.bMark ? Opened() : Ready();
        Row.Edit(W, Ctx);
        // Taken after the edit, so that a difference can come only from the rule.
        const FString Before = WorldRecordToJson(W);
        FString Message;
        const bool bOk = Row.bMark ? PlaceCaptureMark(W, Owner, Encounter(W).Id, Row.MarkIndex, Encounter(W).Revision, Ctx, Message)
                                   : OpenCaptureEncounter(W, Owner, Animal(W).Id, Ctx, Message);
        EXPECT_FALSE(bOk);
        EXPECT_EQ(Message, Row.Sentence);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both whole worlds on a
        // failure.
        EXPECT_TRUE(WorldRecordToJson(W) == Before);
    }
    // A revision the client did not see.
    FKRVWorldRecord W = Opened();
    const FString Before = WorldRecordToJson(W);
    FString Message;
    EXPECT_FALSE(PlaceCaptureMark(W, Owner, Encounter(W).Id, 0, Encounter(W).Revision - 1, Context, Message));
    EXPECT_EQ(Message, KRVCreatureText::InvalidConcession);
    EXPECT_TRUE(WorldRecordToJson(W) == Before);
}

TEST_F(CaptureRules, WrongMarkNearTheAnchorIsAPenalty)
{
    FKRVWorldRecord W = Opened();
    const int64 Revision = Encounter(W).Revision;
    FString Message;
    // Near the anchor a wrong index is accepted, with the sentence as its message: the world
    // changes by 15 stress and one revision. The table's row with index 7 stands 350 above the
    // anchor and is refused with nothing changed.
    ASSERT_TRUE(Mark(W, 5, Message));
    EXPECT_EQ(Message, KRVCreatureText::WrongMark);
    EXPECT_DOUBLE_EQ(Encounter(W).Stress, 15.0);
    EXPECT_EQ(Encounter(W).Revision, Revision + 1);
    Commit(W);
    // Through the handler the player reads the confirmation; the stress is committed.
    FKRVWorldRecord H = Copy();
    EXPECT_EQ(Run(H, Request("CAPTURE_MARK", Encounter(H).Id, 1000, Encounter(H).Revision), Message), EKRVSliceOutcome::Success);
    EXPECT_DOUBLE_EQ(Encounter(H).Stress, 30.0);
}

TEST_F(CaptureRules, Flow)
{
    FString Message;
    {
        SCOPED_TRACE("a holder away 60 s loses the concession; another takes over without a kit");
        FKRVWorldRecord W = Opened();
        Encounter(W).ProgressSeconds = 12.0;
        Encounter(W).Marks = 1;
        PlayerOf(W, Owner).Position = Encounter(W).Anchor + FVector(6001.0, 0.0, 0.0);
        // Absent from the first step on; 60 s later the concession goes.
        KRVCheckFixtures::AdvanceCheckTime(W, Context, 60.0, false);
        // The absence is first noted at the end of step one, at 0.25 s. After 60 s it has
        // therefore lasted 59.75 s, and the next quarter second completes the 60.
        EXPECT_EQ(Encounter(W).Concession, Owner);
        KRVCheckFixtures::AdvanceCheckTime(W, Context, 0.25, false);
        EXPECT_TRUE(Encounter(W).Concession.empty());
        // Losing the holder does not end the encounter: it stays open without one, so that another
        // player can continue it.
        EXPECT_FALSE(Encounter(W).Expired);
        EXPECT_TRUE(Animal(W).Slice.ReservedFor.empty());
        EXPECT_FALSE(Animal(W).Slice.FieldReserved);
        const TArray<FKRVStack> VisitorItems = PlayerOf(W, Visitor).Inventory;
        // Read after the absence instead of assuming 12, so the later check covers the take-over
        // alone.
        const double Progress = Encounter(W).ProgressSeconds;
        // The same call that opens an encounter takes over one without a holder: no second capture
        // record, no kit from the visitor, and the count of used kits stays at 1.
        ASSERT_TRUE(OpenCaptureEncounter(W, Visitor, Animal(W).Id, Context, Message)) << Message;
        EXPECT_EQ(Encounter(W).Concession, Visitor);
        EXPECT_EQ(W.Captures.size(), 1u);
        EXPECT_EQ(Encounter(W).ProgressSeconds, Progress);
        EXPECT_EQ(Encounter(W).Marks, 1);
        EXPECT_EQ(Animal(W).Slice.ReservedFor, Visitor);
        EXPECT_TRUE(PlayerOf(W, Visitor).Inventory == VisitorItems);
        EXPECT_EQ(*W.ConsumedUnits.Find(FName("I_CAPTURE_KIT_1")), 1);
        // The new holder is refused a second take-over like anyone else.
        EXPECT_FALSE(OpenCaptureEncounter(W, Visitor, Animal(W).Id, Context, Message));
        EXPECT_EQ(Message, KRVCreatureText::ConcessionHeld);
        Commit(W);
    }
    struct FLoss
    {
        const char* Name;
        std::function<void(FKRVWorldRecord&)> Edit;
        double Seconds;
        const char* Status;
    };
    const TArray<FLoss> Losses = {
        {"deadline", [](FKRVWorldRecord& W) { W.SimulationSeconds = Encounter(W).Deadline - 0.25; }, 0.25, "Wild"},
        {"death", [](FKRVWorldRecord& W) { Animal(W).Health = 0.f; }, 0.25, "Dead"},
        {"unsecured escape", [](FKRVWorldRecord& W) { Encounter(W).Stress = 100.0; }, 60.25, "Wild"},
    };
    for (const FLoss& Loss : Losses)
    {
        SCOPED_TRACE(Loss.Name);
        FKRVWorldRecord W = Opened();
        const FVector Position = Animal(W).Position;
        Loss.Edit(W);
        // Everything but the last step must leave the encounter alive. For the escape that is
        // 60.25 - 0.25 = 60 s, as the first step starts the 60 s; for the other two it is 0 s, so
        // one step decides.
        KRVCheckFixtures::AdvanceCheckTime(W, Context, Loss.Seconds - 0.25, false);
        EXPECT_FALSE(Encounter(W).Expired);
        KRVCheckFixtures::AdvanceCheckTime(W, Context, 0.25, false);
        EXPECT_TRUE(Encounter(W).Expired);
        EXPECT_TRUE(Encounter(W).Concession.empty());
        EXPECT_EQ(Animal(W).Slice.Status, FName(Loss.Status));
        EXPECT_EQ(Animal(W).Position, Position);
        EXPECT_FALSE(Animal(W).Slice.Encounter.IsValid());
        EXPECT_FALSE(Animal(W).Slice.FieldReserved);
    }
    {
        SCOPED_TRACE("a non-holder opening the gate halts the last phase while open and 20 s after");
        FKRVWorldRecord W = Opened();
        FKRVCaptureRecord& E = Encounter(W);
        E.Phase = 2;
        E.BaitPaid = 2;
        E.BaitReserved = 2;
        E.Interactions = 1;
        E.Marks = 1;
        E.CorralClosed = true;
        E.CorralGateOpen = false;
        E.CorralCenter = Animal(W).Position;
        Commit(W);
        FKRVSliceActionContext WithCorral = Context;
        WithCorral.CorralClosure = [](const FKRVCaptureRecord&, const FKRVCreatureRecord&) { return true; };
        auto Gate = [&](FKRVWorldRecord& World, const FString& Who) {
            // Moves the player to 150 from the corral's centre so that reach does not refuse the
            // request; the same request opens a shut gate and shuts an open one.
            PlayerOf(World, Who).Position = Encounter(World).CorralCenter + FVector(150.0, 0.0, 0.0);
            return ApplySliceAction(World, Who, Request("CORRAL_GATE", Encounter(World).Id, 0, Encounter(World).Revision), WithCorral, Pawn,
                                    Message);
        };
        KRVCheckFixtures::AdvanceCheckTime(W, WithCorral, 1.0, false);
        const double Running = Encounter(W).ProgressSeconds;
        EXPECT_DOUBLE_EQ(Running, 1.0);
        ASSERT_EQ(Gate(W, Visitor), EKRVSliceOutcome::Success) << Message;
        EXPECT_TRUE(Encounter(W).CorralGateOpen);
        EXPECT_DOUBLE_EQ(Encounter(W).Stress, 15.0);
        // The hold counts from the opening, not from the closing. The gate shuts at 5 s, progress
        // is still halted at 19.75 s, and the 5.25 s after that count in full, from the step that
        // ends at 20 s up to 25 s.
        const double OpenedAt = W.SimulationSeconds;
        KRVCheckFixtures::AdvanceCheckTime(W, WithCorral, 5.0, false);
        EXPECT_DOUBLE_EQ(Encounter(W).ProgressSeconds, Running);
        ASSERT_EQ(Gate(W, Visitor), EKRVSliceOutcome::Success) << Message;
        EXPECT_FALSE(Encounter(W).CorralGateOpen);
        KRVCheckFixtures::AdvanceCheckTime(W, WithCorral, OpenedAt + 19.75 - W.SimulationSeconds, false);
        EXPECT_DOUBLE_EQ(Encounter(W).ProgressSeconds, Running);
        KRVCheckFixtures::AdvanceCheckTime(W, WithCorral, 5.25, false);
        EXPECT_DOUBLE_EQ(Encounter(W).ProgressSeconds, Running + 5.25);
        Commit(W);
    }
    // Either side of the bound: with 1024 records a new one is refused, with 1023 it becomes the
    // 1024th.
    for (const int32 Existing : {1024, 1023})
    {
        SCOPED_TRACE(Existing);
        FKRVWorldRecord W = Ready();
        for (int32 I = 0; I < Existing; ++I)
        {
            FKRVCaptureRecord Lost;
            Lost.Id = FGuid::NewGuid();
            Lost.Creature = Animal(W).Id;
            Lost.Seed = Animal(W).Slice.Seed;
            Lost.Expired = true;
            Lost.KitPaid = true;
            W.Captures.push_back(Lost);
        }
        const FString Before = WorldRecordToJson(W);
        const bool bOk = OpenCaptureEncounter(W, Owner, Animal(W).Id, Context, Message);
        if (Existing == 1024)
        {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(Message, KRVCreatureText::NotAvailable);
            EXPECT_TRUE(WorldRecordToJson(W) == Before);
            EXPECT_EQ(PlayerOf(W, Owner).Inventory[0].InstanceId, KitId);
        }
        else
        {
            EXPECT_TRUE(bOk) << Message;
            EXPECT_EQ(W.Captures.size(), 1024u);
            Commit(W);
        }
    }
}

TEST_F(CreatureRules, UnboundHooks)
{
    FString Message;
    FKRVSliceActionContext Bare = Context;
    // An unbound hook has to end in the refusal its negative answer would give, not in a pass.
    Bare.OutsideShelter = nullptr;
    FKRVWorldRecord W = Ready();
    EXPECT_FALSE(OpenCaptureEncounter(W, Owner, Animal(W).Id, Bare, Message));
    EXPECT_EQ(Message, KRVCreatureText::Shelter);

    // Starts from the full context again, so only one hook is missing at a time.
    Bare = Context;
    Bare.DamPlacement = nullptr;
    EXPECT_FALSE(OpenCaptureEncounter(W, Owner, Animal(W).Id, Bare, Message));
    EXPECT_EQ(Message, KRVCreatureText::DamBlocked);

    W = Opened();
    Encounter(W).Marks = 1;
    StandAtMark(W, Owner, 1);
    EXPECT_FALSE(Mark(W, 1, Message, &Bare));
    EXPECT_EQ(Message, KRVCreatureText::DamOccupied);

    Bare = Context;
    Bare.PhysicalAccess = nullptr;
    W = Ready();
    EXPECT_FALSE(OpenCaptureEncounter(W, Owner, Animal(W).Id, Bare, Message));
    EXPECT_EQ(Message, KRVCreatureText::NeedsClearSight);

    // Home unbound: the troughs give nothing, a hibernating animal does not wake, no debt accrues.
    W = Ready();
    FKRVCreatureRecord& C = Animal(W);
    C.Slice.Owner = Owner;
    C.Slice.Status = FName("Hibernating");
    // Has to be read before the trough is added, since back() is the trough from then on.
    C.Slice.Habitat = W.Builds.back().Id;
    C.Slice.Cargo = {KRVWorldFixtures::MakeStack("I_RATION_PLANT", 20, W.SimulationSeconds)};
    C.Slice.WaterBankMicro = 20000000;
    FKRVBuildRecord Trough = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WATER_TROUGH", Owner, -5, 3, 0, W.Builds.front().Id, 1, 1);
    Trough.WaterLiters = 1.0;
    W.Builds.push_back(Trough);
    C.Position = GetBuildCellOrigin(W.Builds[1]) + FVector(0.0, 0.0, 32.0);
    PlayerOf(W, Owner).Position = C.Position + FVector(0.0, 100.0, 50.0);
    FKRVSliceActionContext Away = Context;
    Away.CreatureAtHome = [](const FKRVCreatureRecord&) { return true; };
    // Copied before any step, so both runs start from the same state and differ only in the home
    // hook.
    FKRVWorldRecord Home = W;
    Bare = Context;
    Bare.CreatureAtHome = nullptr;
    // AdvanceCreatureCare takes the step's length, but the caller moves the clock first, by the
    // same amount.
    W.SimulationSeconds += 0.25;
    AdvanceCreatureCare(W, 0.25, Bare);
    EXPECT_EQ(Animal(W).Slice.Status, FName("Hibernating"));
    EXPECT_EQ(W.Builds.back().WaterLiters, 1.0);
    // The same step with the home hook answering: it wakes.
    Home.SimulationSeconds += 0.25;
    AdvanceCreatureCare(Home, 0.25, Away);
    EXPECT_EQ(Animal(Home).Slice.Status, FName("Recovering"));
    Animal(W).Slice.Status = FName("Ready");
    // With no food and no water left, 100 s would show in the counters if the animal's needs were
    // being charged.
    Animal(W).Slice.Cargo.clear();
    Animal(W).Slice.WaterBankMicro = 0;
    W.SimulationSeconds += 100.0;
    AdvanceCreatureCare(W, 100.0, Bare);
    EXPECT_EQ(Animal(W).Slice.RestDebtMicro, 0);
    EXPECT_EQ(Animal(W).Slice.MissingFoodSeconds, 0.0);
}

// A whole capture, care, work and death through the handler's rules and the world step, every
// accepted row and every 20 s of steps committed: validation never refuses what the rules accept.
TEST_F(CreatureRules, NoFreeze)
{
    Context.CorralClosure = [](const FKRVCaptureRecord&, const FKRVCreatureRecord&) { return true; };
    Context.CreatureAtHome = [](const FKRVCreatureRecord&) { return true; };
    FKRVWorldRecord W = Ready();
    PlayerOf(W, Owner).Inventory.push_back(MakeWaterskin(2.0));
    ASSERT_TRUE(Commit(W));
    FString Message;
    // Each request starts from a new copy of the committed world, so an edit to W that was not
    // committed before is lost. The copy is taken again at the end, which also drops what a
    // refused request may have touched.
    auto Accept = [&](FKRVSliceRequest R) {
        W = Copy();
        const EKRVSliceOutcome Outcome = Run(W, R, Message);
        EXPECT_EQ(Outcome, EKRVSliceOutcome::Success) << R.Action.ToString() << " " << Message;
        if (Outcome == EKRVSliceOutcome::Success)
        {
            EXPECT_TRUE(Commit(W)) << R.Action.ToString();
        }
        W = Copy();
    };
    auto Advance = [&](double Seconds) {
        // Rounds to whole quarter-second steps: 20.25 s gives floor(81.5) = 81.
        const int64 Steps = static_cast<int64>(std::floor(Seconds * 4.0 + 0.5));
        for (int64 I = 1; I <= Steps; ++I)
        {
            W.SimulationSeconds += 0.25;
            AdvanceSliceWorld(W, 0.25, Context);
            // 80 steps are 20 s. The last step commits too, whatever its number, so the caller
            // goes on from a stored world: 81 steps commit at 80 and at 81.
            if (I % 80 == 0 || I == Steps)
            {
                ASSERT_TRUE(Commit(W));
                W = Copy();
            }
        }
    };
    auto MarkRequest = [&](int32 Index) {
        FKRVSliceRequest R = Request("CAPTURE_MARK", Encounter(W).Id, Index, Encounter(W).Revision);
        return R;
    };
    auto Place = [&](int32 Index) {
        W = Copy();
        StandAtMark(W, Owner, Index);
        // Without this commit the new position would be gone, as Accept begins by copying the
        // stored world.
        ASSERT_TRUE(Commit(W));
        Accept(MarkRequest(Index));
    };

    Accept(Request("CAPTURE", Animal(W).Id, 0, 0));
    ASSERT_EQ(W.Captures.size(), 1u);
    Advance(60.0);
    Accept(MarkRequest(1000));
    EXPECT_DOUBLE_EQ(Encounter(W).Stress, 15.0);
    Place(0);
    Advance(20.0);
    Place(1);
    // 20 + 76 = 96 s after the first mark, with both marks placed, the first phase must be over.
    Advance(76.0);
    ASSERT_EQ(Encounter(W).Phase, 1);
    for (int32 Index = 0; Index < 3; ++Index)
    {
        Place(Index);
        // Puts the animal on its goal in place of the walk. Advance works on W itself, so the
        // position needs no commit of its own.
        Animal(W).Position = Encounter(W).AnimalGoal;
        Advance(Index < 2 ? 20.25 : 0.25);
    }
    // 20.25 + 20.25 + 0.25 + 199.25 = 240 s for this phase.
    Advance(199.25);
    ASSERT_EQ(Encounter(W).Phase, 2);
    for (int32 Index = 0; Index < 3; ++Index)
    {
        Place(Index);
        Advance(20.0);
    }
    // 3 x 20 + 84 = 144 s for the last phase.
    Advance(84.0);
    ASSERT_TRUE(Encounter(W).Complete);

    PlayerOf(W, Owner).Position = Animal(W).Position + FVector(0.0, 100.0, 50.0);
    ASSERT_TRUE(Commit(W));
    W = Copy();
    FGuid Rations, Skin;
    for (const FKRVStack& Stack : PlayerOf(W, Owner).Inventory)
        (Stack.ItemId == FName("I_RATION_PLANT") ? Rations : Skin) = Stack.InstanceId;
    {
        FKRVSliceRequest Feed = Request("FEED", Animal(W).Id, 2, Animal(W).Slice.Revision);
        Feed.Item = Rations;
        FKRVSliceRequest Water = Request("WATER", Animal(W).Id, 1, 0);
        Water.Item = Skin;
        W = Copy();
        EXPECT_EQ(Run(W, Feed, Message), EKRVSliceOutcome::Success) << Message;
        // The three care requests run on one copy and are committed together, so each needs the
        // revision the one before it left.
        Water.Revision = Animal(W).Slice.Revision;
        EXPECT_EQ(Run(W, Water, Message), EKRVSliceOutcome::Success) << Message;
        Water.Revision = Animal(W).Slice.Revision;
        EXPECT_EQ(Run(W, Water, Message), EKRVSliceOutcome::Success) << Message;
        ASSERT_TRUE(Commit(W));
        W = Copy();
    }
    Advance(1800.0);
    ASSERT_EQ(Animal(W).Slice.Status, FName("Ready"));

    const FName Node("N0_I_WOOD");
    Context.NodePositions.Add(Node, Animal(W).Position + FVector(100.0, 0.0, 0.0));
    FKRVSliceRequest Follow = Request("ORDER", Animal(W).Id, 0, 0);
    Follow.Definition = FName("Follow");
    Accept(Follow);
    // The gather request carries no node: the rule takes it from what the player looks at, which
    // these fields supply, while the node's position was added to the context.
    bLooking = true;
    LookNode = Node;
    LookItem = FName("I_WOOD");
    FKRVSliceRequest Gather = Follow;
    Gather.Definition = FName("Gather");
    Accept(Gather);
    ASSERT_EQ(Animal(W).Slice.WorkNode, Node);
    Advance(30.0);
    FGuid Wood;
    for (const FKRVStack& Stack : Animal(W).Slice.Cargo)
        if (Stack.ItemId == FName("I_WOOD"))
            Wood = Stack.InstanceId;
    ASSERT_TRUE(Wood.IsValid());
    FKRVSliceRequest Take = Request("TAKE_CARGO", Animal(W).Id, 1, Animal(W).Slice.Revision);
    Take.Item = Wood;
    Accept(Take);

    Animal(W).Health = 0.f;
    ASSERT_TRUE(ConfirmCreatureDeath(W, Animal(W).Id, Message)) << Message;
    ASSERT_TRUE(Commit(W));
    W = Copy();
    // The dead animal stays in the world for 2400 more steps and 30 commits, to show that the
    // rules go on producing records the store accepts.
    Advance(600.0);
    EXPECT_TRUE(Store.bOpen);
    EXPECT_EQ(Animal(W).Slice.Status, FName("Dead"));
    EXPECT_FALSE(Animal(W).Slice.FieldReserved);
}

// Client input: any target, revision, mark index and order name. Each request is refused with a
// sentence (or none, for the handler's generic one) or accepted, and every accepted copy commits.
TEST_F(CreatureRules, ClientInput)
{
    const FString LongName(300, 'Q');
    const FName Definitions[] = {FName(), FName("Follow"), FName("gather"), FName(LongName)};
    // Count doubles as the mark index in CAPTURE_MARK, so the list has valid indexes, -1 and ones
    // far too high.
    const int32 Counts[] = {-1, 0, 1, 2, 3, 7, 1000};
    // The two ends of the range are there for comparisons or sums that would overflow.
    const int64 Revisions[] = {INT64_MIN, -1, 0, 1, 2, 3, INT64_MAX};
    int32 Accepted = 0;
    // 3 actions x 4 targets x 7 counts x 7 revisions x 4 names = 2352 requests.
    for (const char* Action : {"CAPTURE", "CAPTURE_MARK", "ORDER"})
        for (int32 TargetKind = 0; TargetKind < 4; ++TargetKind)
            for (const int32 Count : Counts)
                for (const int64 Revision : Revisions)
                    for (const FName& Definition : Definitions)
                    {
                        FKRVWorldRecord W = Opened();
                        // None, an unknown id, the animal and the encounter: each action also gets
                        // an id of the wrong kind.
                        const FGuid Targets[] = {FGuid(), FGuid::NewGuid(), Animal(W).Id, Encounter(W).Id};
                        FKRVSliceRequest R = Request(Action, Targets[TargetKind], Count, Revision);
                        R.Definition = Definition;
                        FString Message;
                        if (Run(W, R, Message) == EKRVSliceOutcome::Success)
                        {
                            // Counted because the commit check runs only for accepted requests;
                            // with none, the test would pass without trying it.
                            ++Accepted;
                            ASSERT_TRUE(Commit(W)) << Action << " " << TargetKind << " " << Count << " " << Revision;
                        }
                    }
    // The wrong marks near the anchor at the encounter's revision.
    EXPECT_GT(Accepted, 0);
    EXPECT_TRUE(Store.bOpen);
}
