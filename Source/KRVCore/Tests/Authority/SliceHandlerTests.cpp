// The slice action handler on a game mode over a real isolated store: the silent gate in its order,
// the spent sequence, the outcomes and their sentences, and the context it builds.
#include <climits>
#include <functional>

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVSliceFixture.h"
#include "Authority/KRVSliceRules.h"
#include "Checks/KRVWorldFixtures.h"
#include "Creatures/KRVCreatureRules.h"

using KRVWorldFixtures::MakeStack;
using KRVWorldFixtures::Profile;

namespace
{
// One node id for all players here. Each NewPlayer spawns another actor for it, but stock, harvest
// cursor and renewal are kept per id, so a fill by one player lowers the stock the next one finds.
const FName WaterNode("S0_I_WATER");
} // namespace

// The tests share one pattern: Activate, NewPlayer for a body with its record, Next for a request
// that would succeed, a change to one thing, then Send. Results are read from three places: the
// body (SliceAck, Feedback), the live record, and the commit count from Lsn.
class SliceHandler : public Authority
{
protected:
    int32 Row = 0;

    // A player with an empty skin at its own spot, looking at a water node 2 m ahead.
    AKRVCharacter* NewPlayer(const char* Name, const std::function<void(FKRVPlayerRecord&)>& Edit = {})
    {
        // Row places players 2000 cm apart on y (0, 2000, 4000 and so on), which keeps them well
        // away from each other's water nodes.
        const FVector At(0, 2000.0 * Row++, 100);
        // Edit runs after the default skin is set, so it can replace the inventory as well as add
        // to it.
        AKRVCharacter* Pawn = Admit(Profile(Name), At, true, [&](FKRVPlayerRecord& P) {
            P.Inventory = {MakeWaterskin(0.0)};
            if (Edit)
                Edit(P);
        });
        Pawn->SetActorLocation(At);
        // Zero rotation looks along +x, the side where the node is spawned 200 cm away.
        Pawn->GetController()->SetControlRotation(FRotator(0, 0, 0));
        Mode->SpawnNodeActor(WaterNode, FName("I_WATER"), At + FVector(200, 0, 65));
        return Pawn;
    }
    // Builds a fill that passes the gate as it stands: one above the body's last spent sequence,
    // with its current life. It spends nothing itself, so two calls without a Send between them
    // give the same sequence.
    FKRVSliceRequest Next(const AKRVCharacter* Pawn) const
    {
        FKRVSliceRequest C;
        C.Action = FName("FILL_WATER");
        C.Count = 1;
        C.Sequence = Pawn->SliceAck + 1;
        C.InLife = Pawn->Life;
        return C;
    }
    // Passes the request on unchanged, so a test can send the same one twice to check a replay.
    void Send(AKRVCharacter* Pawn, const FKRVSliceRequest& C)
    {
        Mode->HandleSliceAction(Pawn, C.Action, C.Target, C.Definition, C.Item, C.Count, C.Revision, C.Sequence, C.InLife);
    }
    // Reads the record's first item, not the body's copy, so it shows what was committed. The
    // inventory must not be empty.
    double Litres(const AKRVCharacter* Pawn) const { return PlayerOf(Pawn->ProfileId).Inventory[0].WaterLiters; }
};

// Every gate step fails silently: nothing committed, no sentence, the sequence not spent.
TEST_F(SliceHandler, Rules)
{
    Activate();
    struct FCase
    {
        const char* Name;
        std::function<void(AKRVCharacter*, FKRVSliceRequest&)> Setup;
    };
    // Each case spoils one thing in a valid request. A new player's SliceAck is 0 and Next gives
    // 1, so "65 ahead" sends 65, one past the window of 64. "Above the cap" sends 9007199254740001
    // against an ack of 9007199254739999: only two ahead, so the window cannot be what refuses it.
    // "Not above the record's sequence" sends 1 against a record at 5; the body's ack of 0 alone
    // would let it through.
    const FCase Cases[] = {
        {"authority inactive", [this](AKRVCharacter*, FKRVSliceRequest&) { Mode->AuthorityActive = false; }},
        {"not admitted", [](AKRVCharacter* P, FKRVSliceRequest&) { P->ProfileReady = false; }},
        {"exit pending", [](AKRVCharacter* P, FKRVSliceRequest&) { P->ExitPending = true; }},
        {"not the joined body",
         [this](AKRVCharacter* P, FKRVSliceRequest&) {
             FActorSpawnParameters Params;
             // The second body must really spawn even if something overlaps it, since the case
             // depends on the profile pointing at another pawn.
             Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
             Mode->JoinedBodies.Add(P->ProfileId, World->SpawnActor<AKRVCharacter>(Params));
         }},
        {"no controller", [](AKRVCharacter* P, FKRVSliceRequest&) { P->GetController()->UnPossess(); }},
        {"stale life", [](AKRVCharacter*, FKRVSliceRequest& C) { C.InLife = FGuid::NewGuid(); }},
        {"unknown action", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("FLY"); }},
        {"no action", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName(); }},
        {"count 1001", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Count = 1001; }},
        {"count -1 outside CAPTURE_MARK", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Count = -1; }},
        {"count INT32_MIN", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Count = INT32_MIN; }},
        {"replayed sequence", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Sequence -= 1; }},
        {"65 ahead", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Sequence += 64; }},
        {"INT64_MAX", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Sequence = INT64_MAX; }},
        {"INT64_MIN", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Sequence = INT64_MIN; }},
        {"above the cap", [](AKRVCharacter* P, FKRVSliceRequest& C) { P->SliceAck = 9007199254740000 - 1, C.Sequence = 9007199254740001; }},
        {"record's life differs",
         [this](AKRVCharacter* P, FKRVSliceRequest&) { CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, P->ProfileId).Slice.Life = FGuid::NewGuid(); }); }},
        {"not above the record's sequence",
         [this](AKRVCharacter* P, FKRVSliceRequest&) { CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, P->ProfileId).Slice.IntentSequence = 5; }); }},
        {"missing record", [this](AKRVCharacter* P, FKRVSliceRequest&) { Live().Players.Remove(P->ProfileId); }},
    };
    for (const FCase& Case : Cases)
    {
        // The first case switches authority off, so it has to come back on before the next player
        // is admitted.
        Mode->AuthorityActive = true;
        // A new player for each case, because the setups leave the pawn or its record unusable.
        AKRVCharacter* Pawn = NewPlayer(Case.Name);
        Pawn->Feedback.clear();
        FKRVSliceRequest Call = Next(Pawn);
        Case.Setup(Pawn, Call);
        // The snapshots are taken after Setup, which may itself commit, move SliceAck or remove
        // the record. Only what Send does is measured.
        const int64 Ack = Pawn->SliceAck;
        const int64 Before = Lsn();
        // Lsn shows a commit; comparing the whole world as JSON also catches a live record changed
        // without one.
        const FString Json = WorldRecordToJson(Live());
        Send(Pawn, Call);
        EXPECT_EQ(Pawn->SliceAck, Ack) << Case.Name;
        EXPECT_EQ(Pawn->Feedback, "") << Case.Name;
        EXPECT_EQ(Lsn(), Before) << Case.Name;
        EXPECT_EQ(WorldRecordToJson(Live()), Json) << Case.Name;
    }
    // A refusal must not close the store the way a failed commit does.
    EXPECT_TRUE(Mode->Store->bOpen);
}

// From gate step 8 on the sequence is spent whatever follows; only a commit advances the record's.
TEST_F(SliceHandler, RulesSpentSequence)
{
    Activate();
    const char* Generic = KRVSliceText::Generic;
    struct FCase
    {
        const char* Name;
        std::function<void(AKRVCharacter*, FKRVSliceRequest&)> Setup;
        // Null: the rule's own sentence, whatever it is.
        const char* Feedback;
        bool bCommitted;
    };
    // "64 ahead" sends 1 + 63 = 64, the last number inside the window. An empty Feedback and a
    // null one differ: "cannot act" must stay silent although its sequence is spent, while null
    // demands some sentence. A count of -1, refused by the gate for other actions, gets through
    // for CAPTURE_MARK and is then turned down by the rule.
    const FCase Cases[] = {
        {"fill water", [](AKRVCharacter*, FKRVSliceRequest&) {}, KRVSliceText::Confirmed, true},
        {"fill water, letter case ignored", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("fill_water"); }, KRVSliceText::Confirmed, true},
        {"64 ahead", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Sequence += 63; }, KRVSliceText::Confirmed, true},
        {"count 0 is not read by the fill", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Count = 0; }, KRVSliceText::Confirmed, true},
        {"cannot act", [](AKRVCharacter* P, FKRVSliceRequest&) { P->Fighter.ControlEnd = 1.0e9; }, "", false},
        {"no container",
         [this](AKRVCharacter* P, FKRVSliceRequest&) { CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, P->ProfileId).Inventory.clear(); }); },
         KRVSliceText::Water, false},
        {"unknown creature", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("FEED"), C.Target = FGuid::NewGuid(); }, KRVSliceText::CreatureAccess, false},
        {"revive", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("REVIVE"); }, KRVSliceText::Revive, false},
        {"capture", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("CAPTURE"); }, KRVCreatureText::NotAvailable, false},
        {"capture mark -1", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("CAPTURE_MARK"), C.Count = -1; },
         KRVCreatureText::InvalidConcession, false},
        {"order", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("ORDER"); }, KRVCreatureText::OrderRefused, false},
        // Surrender and respawn reach their rule (refusing a living player) even for one who cannot act.
        {"surrender under control",
         [](AKRVCharacter* P, FKRVSliceRequest& C) { P->Fighter.ControlEnd = 1.0e9, C.Action = FName("SURRENDER"); }, nullptr, false},
        {"respawn under control", [](AKRVCharacter* P, FKRVSliceRequest& C) { P->Fighter.ControlEnd = 1.0e9, C.Action = FName("RESPAWN"); }, nullptr, false},
        {"pour without a trough", [](AKRVCharacter*, FKRVSliceRequest& C) { C.Action = FName("POUR_WATER"); }, Generic, false},
    };
    for (const FCase& Case : Cases)
    {
        AKRVCharacter* Pawn = NewPlayer(Case.Name);
        Pawn->Feedback.clear();
        FKRVSliceRequest Call = Next(Pawn);
        Case.Setup(Pawn, Call);
        // A copy, because the live record may change under Send. Now, below, is read after it.
        const FKRVPlayerRecord Old = PlayerOf(Pawn->ProfileId);
        // Earlier cases have already drawn from the shared node, so the stock is compared with
        // this value and not with a fixed number.
        const int64 Stock = *Live().Nodes.Find(WaterNode);
        const int64 Before = Lsn();
        Send(Pawn, Call);
        // The ack jumps to the number sent: 64 for "64 ahead", not 1.
        EXPECT_EQ(Pawn->SliceAck, Call.Sequence) << Case.Name;
        if (Case.Feedback)
            EXPECT_EQ(Pawn->Feedback, Case.Feedback) << Case.Name;
        else
            EXPECT_FALSE(Pawn->Feedback.empty()) << Case.Name;
        EXPECT_EQ(Lsn(), Before + (Case.bCommitted ? 1 : 0)) << Case.Name;
        const FKRVPlayerRecord& Now = PlayerOf(Pawn->ProfileId);
        // The body's ack and the record's IntentSequence part ways here. A refused action spends
        // the first and leaves the second as it was.
        EXPECT_EQ(Now.Slice.IntentSequence, Case.bCommitted ? Call.Sequence : Old.Slice.IntentSequence) << Case.Name;
        EXPECT_EQ(Now.Slice.Revision, Old.Slice.Revision + (Case.bCommitted ? 1 : 0)) << Case.Name;
        if (Case.bCommitted)
        {
            // The whole effect of a fill.
            EXPECT_EQ(Now.Inventory[0].WaterLiters, 1.0) << Case.Name;
            EXPECT_EQ(*Live().Nodes.Find(WaterNode), Stock - 1) << Case.Name;
            // Exactly 5.0, so this also shows that no cooldown has run off between the commit and
            // the check.
            EXPECT_EQ(Now.GatherCooldown, 5.0) << Case.Name;
            EXPECT_EQ(Now.Slice.NaturalXp, Old.Slice.NaturalXp + 2) << Case.Name;
            EXPECT_EQ(Pawn->Inventory[0].WaterLiters, 1.0) << "the body follows the commit";
        }
        // The spent number cannot be sent again.
        Pawn->Feedback.clear();
        const int64 After = Lsn();
        // The sequence now equals SliceAck, so the gate drops the request silently, whether the
        // first send committed or was refused.
        Send(Pawn, Call);
        EXPECT_EQ(Pawn->Feedback, "") << Case.Name;
        EXPECT_EQ(Lsn(), After) << Case.Name;
    }

    // The harvest cursor and, after the last unit, the node's renewal; then the water sentence.
    AKRVCharacter* Last = NewPlayer("last unit", [](FKRVPlayerRecord& P) { P.Inventory = {MakeWaterskin(0.0), MakeWaterskin(0.0)}; });
    // One unit left, so the next fill is the one that empties the node and sets its renewal time.
    CommitEdit([](FKRVWorldRecord& W) { *W.Nodes.Find(WaterNode) = 1; });
    // Earlier fills have moved the cursor, so the check below is for one step from here.
    const int64 Cursor = Live().NodeHarvestCursor.FindOrAdd(WaterNode);
    Send(Last, Next(Last));
    EXPECT_EQ(Last->Feedback, KRVSliceText::Confirmed);
    EXPECT_EQ(Live().NodeHarvestCursor.FindRef(WaterNode), Cursor + 1);
    EXPECT_EQ(Live().NodeRenewAt.FindRef(WaterNode), Live().SimulationSeconds + 3600.0);
    // The first fill left a cooldown of 5 s. It is cleared, and the second skin is still empty, so
    // the refusal that follows comes from the dry node.
    CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, Last->ProfileId).GatherCooldown = 0.0; });
    Send(Last, Next(Last));
    EXPECT_EQ(Last->Feedback, KRVSliceText::Water);
}

// A failed commit spends the sequence, leaves the live world and says only the freeze sentence.
TEST_F(SliceHandler, FailedCommit)
{
    Activate();
    AKRVCharacter* Pawn = NewPlayer("frozen");
    const FKRVSliceRequest Call = Next(Pawn);
    const int64 Before = Lsn();
    // Set only after the player is admitted, so the failure meets the request's own commit.
    FailRecordFiles("Journal");
    Send(Pawn, Call);
    EXPECT_FALSE(Mode->Store->bOpen);
    EXPECT_EQ(Pawn->SliceAck, Call.Sequence);
    // Compares the whole text, so a confirmation shown next to the freeze sentence would fail.
    EXPECT_EQ(Pawn->Feedback, "No se pudo guardar. Partida detenida; progreso conservado en disco.");
    EXPECT_EQ(Lsn(), Before);
    EXPECT_EQ(Litres(Pawn), 0.0);
    // The body has spent sequence 1 while the record still stands at 0, as after any refused
    // action.
    EXPECT_EQ(PlayerOf(Pawn->ProfileId).Slice.IntentSequence, 0);
}

// The gather at a water node becomes the fill; the deposit asks the focus seam.
TEST_F(SliceHandler, GatherAndFocusSeam)
{
    Activate();
    AKRVCharacter* Pawn = NewPlayer("gatherer");
    // The gather call carries no sequence, yet the ack goes from 0 to 1: the fill it turns into
    // takes the next number itself.
    Mode->HandleGather(Pawn, false);
    EXPECT_EQ(Pawn->Feedback, KRVSliceText::Confirmed);
    EXPECT_EQ(Pawn->SliceAck, 1);
    EXPECT_EQ(Litres(Pawn), 1.0);

    // An owned creature beside the player; the seam names a chest that does not exist.
    AKRVCharacter* Owner = NewPlayer("depositor");
    const FVector At = PlayerOf(Owner->ProfileId).Position;
    FGuid Creature;
    CommitEdit([&](FKRVWorldRecord& W) {
        FKRVCreatureRecord& C = W.Creatures.front();
        C.Slice.Owner = Owner->ProfileId;
        C.Slice.Status = FName("OwnedWait");
        C.Brain = FName("OwnedWait");
        // On the -x side, away from the water node, and with the creature's own height kept.
        C.Position = FVector(At.X - 200.0, At.Y, C.Position.Z);
        C.Slice.Cargo = {MakeStack("I_WOOD", 2, 0.0)};
        Creature = C.Id;
    });
    int32 Asked = 0;
    // Counts only the questions asked for Owner. The fresh id it returns matches no build, so the
    // deposit is refused after the seam has been asked.
    Mode->FindFocusedBuildHook = [&](const AKRVCharacter* Asker) {
        Asked += Asker == Owner ? 1 : 0;
        return FGuid::NewGuid();
    };
    FKRVSliceRequest Call = Next(Owner);
    Call.Action = FName("DEPOSIT");
    Call.Target = Creature;
    // The item and revision are read from the live world after the commit above, so the request
    // names the cargo and creature as they now stand.
    Call.Item = Live().Creatures.front().Slice.Cargo[0].InstanceId;
    Call.Revision = Live().Creatures.front().Slice.Revision;
    Send(Owner, Call);
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Owner->Feedback, KRVSliceText::Deposit);
    // The hook captures this function's locals by reference, so it must be removed before they go
    // out of scope. The lookup after it uses the mode's own search, which finds no build in focus.
    Mode->FindFocusedBuildHook = nullptr;
    EXPECT_FALSE(Mode->FindFocusedBuild(Owner).IsValid());
}

// Connected: joined, admitted, not leaving and possessed; node positions from the node actors.
TEST_F(SliceHandler, ContextFromTheGameMode)
{
    Activate();
    // The only one of the five that meets all four conditions; each of the others fails in its own
    // way.
    AKRVCharacter* Playing = Admit(Profile("playing"), FVector(0, 0, 200));
    Admit(Profile("uncontrolled"), FVector(0, 300, 200), false);
    Admit(Profile("leaving"), FVector(0, 600, 200))->ExitPending = true;
    Admit(Profile("unadmitted"), FVector(0, 900, 200))->ProfileReady = false;
    AKRVCharacter* Gone = Admit(Profile("gone"), FVector(0, 1200, 200));
    Gone->Destroy();
    Mode->SpawnNodeActor(FName("N_A"), FName("I_WOOD"), FVector(1, 2, 3));
    // A second actor for the same id. The context holds one position per id, so the two cannot
    // both appear.
    Mode->SpawnNodeActor(FName("N_A"), FName("I_WOOD"), FVector(4, 5, 6));
    FKRVSliceActionContext Context;
    Mode->BuildSliceActionContext(Context);
    // Compares the whole list, so it fails if one of the other four profiles gets in as well as if
    // this one is left out.
    EXPECT_EQ(Context.ConnectedProfiles.Array(), (TArray<FString>{Playing->ProfileId}));
    EXPECT_EQ(Context.NodePositions.FindRef(FName("N_A")), FVector(4, 5, 6)) << "the node met last";
    // BuildSliceActionContext also binds the hooks. This line lies far from the pawns, which stand
    // between y 0 and 1200.
    EXPECT_TRUE(AskHook(Context.PhysicalAccess, FVector(0, 5000, 100), FVector(0, 5100, 100)));
    EXPECT_FALSE(AskHook(Context.OutsideShelter, Profile("nobody"), FVector(0, 0, 0)));
    EXPECT_TRUE(AskHook(Context.OutsideShelter, Playing->ProfileId, FVector(0, 100, 100)));
}
