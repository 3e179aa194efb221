// The authority's transactions, freeze, frame tick and basic survival requests, each against a game
// mode over a real isolated store: every accepted request is a real commit.
#include <cmath>

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVSliceRules.h"
#include "Authority/KRVSurvivalRules.h"
#include "Checks/KRVWorldFixtures.h"

using KRVWorldFixtures::MakeStack;
using KRVWorldFixtures::Profile;

namespace
{
// Compared letter for letter with Feedback. It is expected on the joined bodies when a write
// failure closes the store, and for the requester too unless a checkpoint or exit gives its own
// sentence.
constexpr const char* FrozenText = "No se pudo guardar. Partida detenida; progreso conservado en disco.";
// The requester's sentence when a checkpoint or exit got its commit through but could not write
// the snapshot.
constexpr const char* NotConfirmedText = "No se pudo confirmar el guardado. Se conservan los registros anteriores.";
// One sentence for several causes: an unknown item, a raw material, a station recipe, a study or a
// station task under way.
constexpr const char* RecipeRefusal = "Receta no disponible: nivel, estudio, estacion o tarea pendiente.";

// Adds up the counts over all stacks, since one item can be spread over several; 0 for an item
// that is absent or an empty list.
int32 CountItem(const TArray<FKRVStack>& Stacks, const char* Item)
{
    int32 Count = 0;
    for (const FKRVStack& Stack : Stacks)
        Count += Stack.ItemId == FName(Item) ? Stack.Count : 0;
    return Count;
}

// Gives bare file names without the folder, so callers can test how a name begins.
TArray<FString> FilesIn(const FString& Folder)
{
    TArray<FString> Names;
    IFileManager::Get().FindFiles(Names, Folder, ".json");
    return Names;
}
} // namespace

// Each row takes a pawn that passes CanAct, breaks one condition and then sends three requests. A
// closed gate must leave both the pawn's Feedback and the log sequence number alone.
TEST_F(Authority, RequestGate)
{
    Activate();
    // Each row breaks one condition of the gate on an otherwise passing pawn.
    struct FCase
    {
        const char* Name;
        // Changes the pawn or the mode after the first CanAct, so the refusal that follows is due
        // to this one condition.
        std::function<void(AKRVCharacter*)> Break;
    };
    // Spawned without an admission, to be registered under another pawn's profile in one of the
    // rows.
    AKRVCharacter* Stranger = World->SpawnActor<AKRVCharacter>(FVector(0, -500, 200), FRotator(0, 0, 0));
    const FCase Cases[] = {
        {"not admitted", [](AKRVCharacter* P) { P->ProfileReady = false; }},
        {"exit confirmed", [](AKRVCharacter* P) { P->ExitPending = true; }},
        {"no health", [](AKRVCharacter* P) { P->Health = 0.f; }},
        {"downed", [](AKRVCharacter* P) { P->LifeState = FName("Down"); }},
        {"dead", [](AKRVCharacter* P) { P->LifeState = FName("Dead"); }},
        {"under control", [this](AKRVCharacter* P) { P->Fighter.ControlEnd = Live().SimulationSeconds + 0.001; }},
        {"another body registered", [&](AKRVCharacter* P) { Mode->JoinedBodies.Add(P->ProfileId, Stranger); }},
        {"not registered", [this](AKRVCharacter* P) { Mode->JoinedBodies.Remove(P->ProfileId); }},
        {"authority inactive", [this](AKRVCharacter*) { Mode->AuthorityActive = false; }},
    };
    // Spreads the pawns 300 cm apart along y. It keeps counting past the table, so the two later
    // pawns get places of their own.
    int32 Row = 0;
    for (const FCase& Case : Cases)
    {
        // Each row admits its own profile, named after the row, so a pawn broken earlier has no
        // part in the later ones.
        AKRVCharacter* Pawn = Admit(Profile(Case.Name), FVector(0, 300.0 * Row++, 200));
        // Without this check a pawn that never passed would make the refusal below meaningless.
        ASSERT_TRUE(Mode->CanAct(Pawn)) << Case.Name;
        Case.Break(Pawn);
        // A marker: any answer, even an empty one, would overwrite it.
        Pawn->Feedback = "before";
        const int64 Before = Lsn();
        EXPECT_FALSE(Mode->CanAct(Pawn)) << Case.Name;
        // Past the gate the first would answer the recipe refusal and the second would commit.
        Mode->HandleCraft(Pawn, FName("I_NOPE"));
        Mode->HandleEquip(Pawn, FName());
        Mode->HandleGather(Pawn, false);
        EXPECT_EQ(Pawn->Feedback, "before") << Case.Name;
        EXPECT_EQ(Lsn(), Before) << Case.Name;
        // One row switches the whole authority off; it is switched on again here so that the next
        // row's pawn can pass the first check.
        Mode->AuthorityActive = true;
    }
    EXPECT_FALSE(Mode->CanAct(nullptr));

    // The same requests from passing pawns answer and commit, and the store stays open.
    AKRVCharacter* Pawn = Admit(Profile("passes"), FVector(0, 300.0 * Row++, 200));
    // Admitted while the store still works and left idle until the store has failed.
    AKRVCharacter* Frozen = Admit(Profile("frozen"), FVector(0, 300.0 * Row++, 200));
    const int64 Before = Lsn();
    Mode->HandleCraft(Pawn, FName("I_NOPE"));
    EXPECT_EQ(Pawn->Feedback, RecipeRefusal);
    EXPECT_EQ(Lsn(), Before) << "a refused guard copies and commits nothing";
    // The empty name asks for empty hands. For a passing pawn this is accepted and makes exactly
    // one commit, which the last check of the test also counts.
    Mode->HandleEquip(Pawn, FName());
    EXPECT_EQ(Pawn->Feedback, "Manos vacias.");
    EXPECT_EQ(Lsn(), Before + 1);
    EXPECT_TRUE(Mode->Store->bOpen);

    // A frozen store: nothing passes.
    FailRecordFiles("Journal");
    // This failing commit is what closes the store; the requests after it find it closed.
    EXPECT_FALSE(Mode->CommitWorld(Mode->CopyWorldWithBodies()));
    Frozen->Feedback = "before";
    Mode->HandleCraft(Frozen, FName("I_NOPE"));
    Mode->HandleEquip(Frozen, FName());
    EXPECT_FALSE(Mode->CanAct(Frozen));
    EXPECT_EQ(Frozen->Feedback, "before");
    EXPECT_EQ(Lsn(), Before + 1);
}

// Follows a commit from the record out to the bodies: inventory, tool and sequences first, then
// the chest view and the follower count, both worked out by SyncAllBodies.
TEST_F(Authority, CommitAndPush)
{
    Activate();
    const FString Owner = Profile("owner");
    AKRVCharacter* Pawn = Admit(Owner);
    AKRVCharacter* Parked = Admit(Profile("parked"), FVector(0, 400, 200), false);
    // Moves the body from the joined to the preserved map by hand, so the test has one body in
    // each while both have a player record.
    Mode->JoinedBodies.Remove(Parked->ProfileId);
    Mode->PreservedBodies.Add(Parked->ProfileId, Parked);

    // A real commit through the game mode: record, inventory, sequences and tool reach both maps.
    FKRVWorldRecord Candidate = Mode->CopyWorldWithBodies();
    const double Now = Candidate.SimulationSeconds;
    // Supplies the complete chest, with 10 units of stone, that the chest rows below look for.
    KRVWorldFixtures::AppendFullParcel(Candidate, {Owner});
    // A reference into Candidate, usable until the record is moved into CommitWorld; later reads
    // go through PlayerOf.
    FKRVPlayerRecord& Player = FindPlayerRecordChecked(Candidate, Owner);
    Player.Inventory = {MakeStack("I_STONE_AXE", 1, Now), MakeStack("I_WOOD", 3, Now)};
    // The equipped tool is named by the stack's instance and not by its item. The pawn's
    // EquippedTool, checked below, is the item found through that instance.
    Player.EquippedInstance = Player.Inventory[0].InstanceId;
    Player.ConstructionSequence = 7;
    Player.StorageSequence = 9;
    FindPlayerRecordChecked(Candidate, Parked->ProfileId).Inventory = {MakeStack("I_FIBER", 2, Now)};
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate))) << Mode->Store->LastError;
    EXPECT_EQ(Pawn->Inventory, PlayerOf(Owner).Inventory);
    EXPECT_EQ(Pawn->EquippedInstance, PlayerOf(Owner).EquippedInstance);
    EXPECT_EQ(Pawn->EquippedTool, FName("I_STONE_AXE"));
    EXPECT_TRUE(Pawn->ToolHandle->IsVisible()) << "the host ran the tool's rep-notify";
    EXPECT_EQ(Pawn->ConstructionSequence, 7);
    EXPECT_EQ(Pawn->StorageSequence, 9);
    EXPECT_EQ(CountItem(Parked->Inventory, "I_FIBER"), 2) << "parked bodies follow too";

    // An equipped instance that no stack holds shows no tool.
    const FKRVWorldRecord Committed = Live();
    // Written straight into the live record, past the commit and its checks; the copy taken just
    // before puts everything back afterwards.
    PlayerOf(Owner).EquippedInstance = FGuid::NewGuid();
    Mode->SyncAllBodies();
    EXPECT_TRUE(Pawn->EquippedTool.IsNone());
    EXPECT_FALSE(Pawn->ToolHandle->IsVisible());
    Live() = Committed;

    // Chest view: open only for an owned, complete, reachable chest seen by a controlled body.
    const FKRVBuildRecord* Found = nullptr;
    for (const FKRVBuildRecord& Build : Live().Builds)
        if (Build.Definition == FName("B_CHEST_SMALL"))
            Found = &Build;
    ASSERT_TRUE(Found);
    // The id is copied because Found points into Live().Builds, which the rows below edit and
    // replace.
    const FGuid ChestId = Found->Id;
    struct FChestCase
    {
        const char* Name;
        std::function<void(FKRVBuildRecord&)> Edit;
        // The answer the reach hook gives in this row, so ownership and stage can be tested
        // without placing the pawn.
        bool bReach;
        bool bController;
        bool bOpen;
    };
    const FChestCase Chests[] = {
        {"owned, complete, reachable", [](FKRVBuildRecord&) {}, true, true, true},
        {"owner in other letter case", [](FKRVBuildRecord& B) { B.Owner = ToLower(B.Owner); }, true, true, true},
        {"another owner", [](FKRVBuildRecord& B) { B.Owner = Profile("other"); }, true, true, false},
        {"not complete", [](FKRVBuildRecord& B) { B.Stage = FName("Funding"); }, true, true, false},
        {"out of reach", [](FKRVBuildRecord&) {}, false, true, false},
        {"no controller", [](FKRVBuildRecord&) {}, true, false, false},
    };
    for (const FChestCase& Case : Chests)
    {
        for (FKRVBuildRecord& Build : Live().Builds)
            if (Build.Id == ChestId)
            {
                // Differs from both the stale 99 and the cleared 0, so the check shows where the
                // pawn's value came from.
                Build.Revision = 5;
                Case.Edit(Build);
            }
        // The hook captures Case and the other locals by reference, so it must not be called after
        // its row ends. It is replaced in each row and cleared before the real reach rule is
        // tested.
        Mode->CanReachBuildHook = [&](const AKRVCharacter* Body, const FKRVBuildRecord& Build)
        { return Body == Pawn && Build.Id == ChestId && Case.bReach; };
        // Kept before UnPossess, because the pawn no longer knows its controller afterwards and
        // needs it back at the end of the row.
        AController* Controller = Pawn->GetController();
        if (!Case.bController)
            Controller->UnPossess();
        // Starts each row from an open but outdated view. An open result then has to replace the
        // contents and the revision, and a closed one has to clear all three fields.
        Pawn->OpenChest = ChestId;
        Pawn->ChestContents = {MakeStack("I_CLAY", 1, Now)};
        Pawn->ChestRevision = 99;
        Mode->SyncAllBodies();
        if (Case.bOpen)
        {
            EXPECT_EQ(Pawn->OpenChest, ChestId) << Case.Name;
            EXPECT_EQ(CountItem(Pawn->ChestContents, "I_STONE"), 10) << Case.Name;
            EXPECT_EQ(Pawn->ChestRevision, 5) << Case.Name;
        }
        else
        {
            EXPECT_FALSE(Pawn->OpenChest.IsValid()) << Case.Name;
            EXPECT_TRUE(Pawn->ChestContents.empty()) << Case.Name;
            EXPECT_EQ(Pawn->ChestRevision, 0) << Case.Name;
        }
        if (!Case.bController)
            Controller->Possess(Pawn);
        // Undoes the row's edit of the chest, so owner and stage are right again for the next row.
        Live() = Committed;
    }
    // The real reach rule: the pawn stands far from the parcel, so the view closes.
    ASSERT_GT(FVector::Dist(Pawn->GetPawnViewLocation(), GetPieceCenter(*FindBuildRecord(Live().Builds, ChestId))), 300.0);
    Mode->CanReachBuildHook = nullptr;
    // The last row closed the view, so it is opened again to let the real rule close it.
    Pawn->OpenChest = ChestId;
    Mode->SyncAllBodies();
    EXPECT_FALSE(Pawn->OpenChest.IsValid());

    // Refuge followers: field-reserved creatures owned by or reserved for the profile, any letter case.
    struct FFollowerCase
    {
        const char* Name;
        FString Owner;
        FString ReservedFor;
        bool bFieldReserved;
        // The count for one matching creature; the world holds two of them, hence the factor 2 in
        // the check.
        int32 Expected;
    };
    const FFollowerCase Followers[] = {
        {"owned", Owner, "", true, 1},
        {"owned, lower case", ToLower(Owner), "", true, 1},
        {"reserved for, lower case", Profile("other"), ToLower(Owner), true, 1},
        {"owned, not field-reserved", Owner, "", false, 0},
        {"another profile", Profile("other"), "", true, 0},
    };
    for (const FFollowerCase& Case : Followers)
    {
        FKRVCreatureRecord Creature = Live().Creatures[0];
        Creature.Slice.Owner = Case.Owner;
        Creature.Slice.ReservedFor = Case.ReservedFor;
        Creature.Slice.FieldReserved = Case.bFieldReserved;
        // Replaces the whole list with two equal creatures, so the result has to be a count and
        // not just a yes or no.
        Live().Creatures = {Creature, Creature};
        Mode->SyncAllBodies();
        EXPECT_EQ(Pawn->RefugeFollowers, 2 * Case.Expected) << Case.Name;
        Live() = Committed;
    }
    // The edits above bypassed the store; a last commit shows that the restored record is still
    // accepted.
    ASSERT_TRUE(Mode->CommitWorld(Mode->CopyWorldWithBodies())) << Mode->Store->LastError;
    EXPECT_TRUE(Mode->Store->bOpen);
}

// Each row lets writes fail in one folder and triggers them in a different way. The outcome must
// be the same: the store closes, one log line appears, the joined players are told and nothing
// changes afterwards.
TEST_F(Authority, Freeze)
{
    struct FCase
    {
        const char* Name;
        // "Journal" makes the commit itself fail. "Snapshots" lets the commit through and fails
        // the step after it.
        const char* FailingFolder;
        // Runs the failing operation; the requester's expected sentence.
        std::function<void(AKRVCharacter*)> Run;
        const char* RequesterText;
        // 0 where the commit was lost, 1 where it was written before the snapshot failed.
        int64 CommitsBeforeFreeze;
    };
    const FCase Cases[] = {
        {"request commit", "Journal", [this](AKRVCharacter* P) { Mode->HandleEquip(P, FName()); }, FrozenText, 0},
        {"checkpoint commit", "Journal", [this](AKRVCharacter* P) { EXPECT_FALSE(Mode->HandleCheckpoint(P, false)); }, FrozenText, 0},
        {"checkpoint snapshot", "Snapshots", [this](AKRVCharacter* P) { EXPECT_FALSE(Mode->HandleCheckpoint(P, false)); },
         NotConfirmedText, 1},
        {"exit snapshot", "Snapshots", [this](AKRVCharacter* P) { EXPECT_FALSE(Mode->HandlePrepareExit(P)); }, NotConfirmedText, 1},
        {"tick commit", "Journal", [this](AKRVCharacter*) { Mode->Tick(1.5f); }, FrozenText, 0},
        {"300 s snapshot", "Snapshots",
         [this](AKRVCharacter*)
         {
             // With a frame of 0.25 s the age becomes 300.15 s, so the snapshot falls due in the
             // very next tick.
             Mode->LastSnapshotSeconds = Live().SimulationSeconds - 299.9;
             Mode->Tick(0.25f);
         },
         FrozenText, 1},
    };
    for (const FCase& Case : Cases)
    {
        // The previous row ended with a closed store, so each row starts with a new mode and new
        // admissions.
        NewMode();
        Activate();
        AKRVCharacter* Requester = Admit(Profile("requester"), FVector(0, 0, 200));
        AKRVCharacter* Other = Admit(Profile("other"), FVector(0, 300, 200));
        AKRVCharacter* Parked = Admit(Profile("parked"), FVector(0, 600, 200), false);
        Mode->JoinedBodies.Remove(Parked->ProfileId);
        Mode->PreservedBodies.Add(Parked->ProfileId, Parked);
        // The fault is set after the admissions, so their writes go through and the first one to
        // fail is the row's own.
        Faults.ClearFaults();
        FailRecordFiles(Case.FailingFolder);
        Requester->Feedback = Other->Feedback = Parked->Feedback = "";
        const int64 Before = Lsn();

        // Starts just before the failing operation and stays alive to the end of the row, so a
        // second announcement later on would be counted too.
        FLogCapture Log;
        Case.Run(Requester);
        EXPECT_FALSE(Mode->Store->bOpen) << Case.Name;
        EXPECT_EQ(Log.CountOf("KRV_SAVE_BLOCKED "), 1) << Case.Name;
        EXPECT_EQ(Requester->Feedback, Case.RequesterText) << Case.Name;
        EXPECT_EQ(Other->Feedback, FrozenText) << Case.Name;
        EXPECT_EQ(Parked->Feedback, "") << Case.Name << ": parked bodies are not told";
        // The requester's sentence does not tell whether the commit was written; the sequence
        // number does.
        EXPECT_EQ(Lsn(), Before + Case.CommitsBeforeFreeze) << Case.Name;

        // Frozen: the clock stops, bodies are no longer written, requests are silent, nothing is written.
        const FKRVWorldRecord Frozen = Live();
        const int32 Files = WorldFileCount();
        // The body moves away from its stored position, so a tick that still wrote bodies would
        // change the record compared below.
        Requester->SetActorLocation(FVector(50, 50, 200));
        Requester->Feedback = Other->Feedback = "";
        // 4 s of frames, well past the one-second commit interval, so a clock that still ran would
        // show in the record.
        for (int32 I = 0; I < 8; ++I)
            Mode->Tick(0.5f);
        Mode->HandleEquip(Other, FName());
        Mode->HandleGather(Other, false);
        Mode->HandleCraft(Other, FName("I_CORD"));
        EXPECT_EQ(Live(), Frozen) << Case.Name;
        EXPECT_EQ(Other->Feedback, "") << Case.Name;
        // A direct commit is refused as well, and the log count checked next shows that the
        // refusal is not announced again.
        EXPECT_FALSE(Mode->CommitWorld(Mode->CopyWorldWithBodies()));
        EXPECT_EQ(Log.CountOf("KRV_SAVE_BLOCKED "), 1) << Case.Name << ": announced once";
        EXPECT_EQ(WorldFileCount(), Files) << Case.Name;
        Faults.ClearFaults();
    }

    // A body fallen far below the map or flung away keeps its last storable pose and velocity.
    NewMode();
    Activate();
    AKRVCharacter* Falling = Admit(Profile("falling"), FVector(10, 20, 200));
    // The position stored by the admission, which is the last one within the bounds.
    const FVector Kept = PlayerOf(Falling->ProfileId).Position;
    // One centimetre past 1,000,000 below the origin. The later -999999 is one centimetre inside
    // and has to be stored, so the two values pin the limit.
    Falling->SetActorLocation(FVector(10, 20, -1000001));
    Falling->GetPracticeMovement()->Velocity = FVector(0, 0, -10001);
    const int64 Before = Lsn();
    // A full second, so the periodic commit runs and has to deal with the pose.
    Mode->Tick(1.0f);
    ASSERT_TRUE(Mode->Store->bOpen) << Mode->Store->LastError;
    EXPECT_EQ(Lsn(), Before + 1);
    EXPECT_EQ(PlayerOf(Falling->ProfileId).Position, Kept);
    // The stored velocity stays at zero; the 10001 downwards is not taken over.
    EXPECT_EQ(PlayerOf(Falling->ProfileId).Slice.Velocity, FVector());
    Falling->SetActorLocation(FVector(10, 20, -999999));
    Mode->Tick(1.0f);
    ASSERT_TRUE(Mode->Store->bOpen) << Mode->Store->LastError;
    EXPECT_EQ(PlayerOf(Falling->ProfileId).Position, FVector(10, 20, -999999)) << "inside the bounds it is stored";
}

// Drives Tick and checks what it does over time: cooldowns, the commit each second, craft delivery
// and the snapshot every 300 s.
TEST_F(Authority, FrameTick)
{
    Activate();
    // A quarter is exact in binary, so four frames make exactly one second and the commit frames
    // can be predicted.
    constexpr float Delta = 0.25f;
    const FString Id = Profile("ticker");
    AKRVCharacter* Pawn = Admit(Id, FVector(0, 0, 200), true,
                                [](FKRVPlayerRecord& P)
                                {
                                    P.GatherCooldown = 0.3;
                                    P.CraftCooldown = 0.2;
                                    P.EquipCooldown = 0.25;
                                    P.TransferCooldown = 0.6;
                                });
    // Lines the commit interval up with the clock; otherwise the first commit would depend on how
    // long ago the last one was made.
    Mode->LastCommitSeconds = Live().SimulationSeconds;
    const double Start = Live().SimulationSeconds;

    // Cooldowns stop at 0; without a craft nothing counts down; one commit per simulated second.
    const double Expected[][4] = {{0.05, 0, 0, 0.35}, {0, 0, 0, 0.1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    TArray<int64> Lsns;
    for (int32 Frame = 0; Frame < 8; ++Frame)
    {
        Mode->Tick(Delta);
        Lsns.push_back(Lsn());
        const FKRVPlayerRecord& P = PlayerOf(Id);
        // Row n holds the values after frame n + 1. For the transfer cooldown of 0.6 that gives
        // 0.35, 0.1, then 0 and not -0.15. The last row serves all later frames.
        const double* Row = Expected[std::min(Frame, 3)];
        // The tolerance is needed because 0.3 - 0.25 is not exactly 0.05 in binary.
        EXPECT_NEAR(P.GatherCooldown, Row[0], 1e-9) << Frame;
        EXPECT_NEAR(P.CraftCooldown, Row[1], 1e-9) << Frame;
        EXPECT_NEAR(P.EquipCooldown, Row[2], 1e-9) << Frame;
        EXPECT_NEAR(P.TransferCooldown, Row[3], 1e-9) << Frame;
        EXPECT_EQ(P.CraftingRemaining, 0.0) << Frame;
    }
    EXPECT_DOUBLE_EQ(Live().SimulationSeconds, Start + 8 * 0.25);
    // The number after the first frame, which does not commit; the sequence rises in the fourth
    // and the eighth frame.
    const int64 L0 = Lsns[0];
    EXPECT_EQ(Lsns, (TArray<int64>{L0, L0, L0, L0 + 1, L0 + 1, L0 + 1, L0 + 1, L0 + 2})) << "commits at 1 s and 2 s";
    // A craft timer without a craft is not counted (on a record: validation keeps it out of the store).
    FKRVWorldRecord Stray = Live();
    FindPlayerRecordChecked(Stray, Id).CraftingRemaining = 0.5;
    // False means that no craft finished. The timer keeps its 0.5, since without an item there is
    // nothing to count for.
    EXPECT_FALSE(CountDownPlayerTimers(Stray, Delta));
    EXPECT_EQ(FindPlayerRecordChecked(Stray, Id).CraftingRemaining, 0.5);

    // A hand craft counts down with the tick and is delivered, with a commit, in the frame it ends.
    CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, Id).Inventory = {MakeStack("I_FIBER", 4, W.SimulationSeconds)}; });
    Mode->SyncAllBodies();
    Mode->HandleCraft(Pawn, FName("I_CORD"));
    ASSERT_EQ(Pawn->Feedback, "Fabricando: materiales reservados y guardados.");
    // 5 s in frames of 0.25 s make the 20 frames of the loop below.
    EXPECT_EQ(PlayerOf(Id).CraftingRemaining, 5.0);
    // A player who leaves while crafting gets the product on the parked body alike.
    AKRVCharacter* Away = Admit(Profile("away"), FVector(0, 600, 200), true,
                                [](FKRVPlayerRecord& P) { P.Inventory = {MakeStack("I_FIBER", 4, 0.0)}; });
    Mode->HandleCraft(Away, FName("I_CORD"));
    ASSERT_EQ(Away->Feedback, "Fabricando: materiales reservados y guardados.");
    // Parked after the craft has started, so the rest of the countdown runs on a preserved body.
    Mode->JoinedBodies.Remove(Away->ProfileId);
    Mode->PreservedBodies.Add(Away->ProfileId, Away);
    for (int32 Frame = 1; Frame <= 20; ++Frame)
    {
        const int64 Before = Lsn();
        Mode->Tick(Delta);
        if (Frame < 20)
        {
            for (const AKRVCharacter* Body : {Pawn, Away})
            {
                EXPECT_EQ(PlayerOf(Body->ProfileId).CraftingItem, FName("I_CORD")) << Frame;
                // The bodies show the countdown in each frame, also in those without a commit:
                // 4.75 after the first and 0.25 after the nineteenth.
                EXPECT_FLOAT_EQ(Body->CraftingRemaining, 5.f - 0.25f * Frame) << Frame;
            }
            continue;
        }
        // Both crafts end in this frame and share one commit.
        EXPECT_EQ(Lsn(), Before + 1) << "the delivery commits";
        for (const AKRVCharacter* Body : {Pawn, Away})
        {
            EXPECT_TRUE(PlayerOf(Body->ProfileId).CraftingItem.IsNone());
            EXPECT_FALSE(PlayerOf(Body->ProfileId).CraftOperation.IsValid());
            EXPECT_EQ(CountItem(PlayerOf(Body->ProfileId).Inventory, "I_CORD"), 1);
            EXPECT_EQ(CountItem(Body->Inventory, "I_CORD"), 1);
            EXPECT_TRUE(Body->CraftingItem.IsNone());
        }
    }

    // A product that does not fit waits at 0 and is delivered once there is room.
    FKRVWorldRecord Full = Live();
    // A reference into Full, a record of its own: this part calls the rules directly, without the
    // store.
    FKRVPlayerRecord& Waiting = FindPlayerRecordChecked(Full, Id);
    Waiting.Inventory.clear();
    ASSERT_TRUE(AddItems(Waiting.Inventory, FName("I_STONE"), 53, Full.SimulationSeconds, 80.f));
    ASSERT_TRUE(AddItems(Waiting.Inventory, FName("I_FIBER"), 2, Full.SimulationSeconds, 80.f)); // 79.9 kg
    Waiting.CraftingItem = FName("I_STONE_AXE");
    Waiting.CraftOperation = FGuid::NewGuid();
    // Less than one frame, so the timer would go to -0.15; it has to stop at 0.
    Waiting.CraftingRemaining = 0.1;
    EXPECT_TRUE(CountDownPlayerTimers(Full, Delta));
    // The number of crafts delivered. With 79.9 kg of the 80 kg used the axe does not fit, and the
    // craft has to stay as it was.
    EXPECT_EQ(DeliverFinishedCrafts(Full, Full.SimulationSeconds), 0);
    EXPECT_EQ(Waiting.CraftingItem, FName("I_STONE_AXE"));
    EXPECT_EQ(Waiting.CraftingRemaining, 0.0);
    EXPECT_TRUE(CountDownPlayerTimers(Full, Delta)) << "still finished in the next frame";
    // Drops the last stack and then the first one, which makes room for the axe.
    Waiting.Inventory.pop_back();
    Waiting.Inventory.erase(Waiting.Inventory.begin());
    EXPECT_EQ(DeliverFinishedCrafts(Full, Full.SimulationSeconds), 1);
    EXPECT_TRUE(Waiting.CraftingItem.IsNone());
    EXPECT_EQ(CountItem(Waiting.Inventory, "I_STONE_AXE"), 1);

    // Through the tick and the store: a finished two-unit craft at 79.7 kg (a commit reserves one
    // unit, two do not fit) waits at 0 and every frame commits; the first frame with room delivers.
    const FString Cook = Profile("cook");
    Admit(Cook, FVector(0, 900, 200), true,
          [](FKRVPlayerRecord& P)
          {
              // The same load as above with one fibre less, so a fibre weighs 79.9 - 79.7 = 0.2
              // kg.
              AddItems(P.Inventory, FName("I_STONE"), 53, 0.0, 80.f);
              AddItems(P.Inventory, FName("I_FIBER"), 1, 0.0, 80.f);
              P.CraftingItem = FName("I_RATION_PLANT");
              P.CraftOperation = FGuid::NewGuid();
              P.CraftingRemaining = 0.1;
          });
    // A finished craft that cannot be delivered asks for a commit in each frame, so six frames
    // give six commits and not one per second.
    for (int32 Frame = 1; Frame <= 6; ++Frame)
    {
        const int64 Before = Lsn();
        Mode->Tick(Delta);
        ASSERT_TRUE(Mode->Store->bOpen) << Mode->Store->LastError;
        EXPECT_EQ(Lsn(), Before + 1) << "frame " << Frame << " commits once";
        EXPECT_EQ(PlayerOf(Cook).CraftingItem, FName("I_RATION_PLANT")) << Frame;
        EXPECT_EQ(PlayerOf(Cook).CraftingRemaining, 0.0) << Frame;
    }
    // Takes the last stack, the fibre, off the load: 79.7 - 0.2 = 79.5 kg, and both units fit.
    CommitEdit([&](FKRVWorldRecord& W) { FindPlayerRecordChecked(W, Cook).Inventory.pop_back(); });
    const int64 BeforeRoom = Lsn();
    Mode->Tick(Delta);
    EXPECT_EQ(Lsn(), BeforeRoom + 1);
    EXPECT_TRUE(PlayerOf(Cook).CraftingItem.IsNone());
    EXPECT_FALSE(PlayerOf(Cook).CraftOperation.IsValid());
    EXPECT_EQ(CountItem(PlayerOf(Cook).Inventory, "I_RATION_PLANT"), 2);
    Mode->Tick(Delta);
    EXPECT_EQ(Lsn(), BeforeRoom + 1) << "delivered: no more commits every frame";

    // A checkpoint at second 1000 puts the next automatic snapshot at 1300 (within one frame), none between.
    constexpr float Second = 1.0f;
    // Sets the clock directly instead of ticking up to it; the checkpoint below then takes 1000.0
    // as the time of the last snapshot.
    Live().SimulationSeconds = 1000.0;
    // Lifts the waiting time between checkpoints, which an earlier checkpoint might have set.
    Mode->NextCheckpointAt = 0.0;
    ASSERT_TRUE(Mode->HandleCheckpoint(Pawn, false)) << Pawn->Feedback;
    EXPECT_EQ(Mode->LastSnapshotSeconds, 1000.0);
    const FString Snapshots = WorldDir + "/Snapshots";
    // The bound ends the loop even if no snapshot is made; the checks after it would then fail on
    // the unchanged time.
    while (Live().SimulationSeconds < 1300.0 + Second)
    {
        const double Published = Mode->LastSnapshotSeconds;
        Mode->Tick(Second);
        // Stops at the first snapshot, so one made before 1300 fails the lower bound and is not
        // hidden by a later one.
        if (Mode->LastSnapshotSeconds != Published)
            break;
    }
    EXPECT_GE(Mode->LastSnapshotSeconds, 1300.0);
    EXPECT_LE(Mode->LastSnapshotSeconds, 1300.0 + Second);
    // Snapshot names begin with the sequence number, padded with zeros to 20 digits, and an
    // underscore. The padding and the underscore keep 12 from matching 120.
    const FString Newest = Printf("%020lld_", static_cast<long long>(Lsn()));
    bool bFound = false;
    // rfind with position 0 can only match at the start, so this asks whether the name begins with
    // the prefix.
    for (const FString& Name : FilesIn(Snapshots))
        bFound = bFound || Name.rfind(Newest, 0) == 0;
    EXPECT_TRUE(bFound) << "the snapshot of the live lsn";
    EXPECT_TRUE(Mode->Store->bOpen);
}

// Goes through the survival requests one by one: gather, craft, equip, checkpoint and exit. The
// parts share one world, so each part stands its pawns away from the others or moves them off once
// they are done.
TEST_F(Authority, BasicRequests)
{
    Activate();
    const FName Wood("N0_I_WOOD");
    // Two metres along +x and 165 high, in the line of sight of a pawn that stands at the origin
    // at height 100 and looks ahead.
    AKRVResource* WoodNode = Mode->SpawnNodeActor(Wood, FName("I_WOOD"), FVector(200, 0, 165));
    AKRVResource* StoneNode = Mode->SpawnNodeActor(FName("N0_I_STONE"), FName("I_STONE"), FVector(200, 1000, 165));
    // Admits a pawn at the given place, looking along +x. Rows that need another view turn it
    // afterwards.
    const auto NewGatherer = [&](const char* Name, const FVector& At, const std::function<void(FKRVPlayerRecord&)>& Edit = {})
    {
        AKRVCharacter* Pawn = Admit(Profile(Name), At, true, Edit);
        Pawn->SetActorLocation(At);
        Pawn->GetController()->SetControlRotation(FRotator(0, 0, 0));
        return Pawn;
    };

    // ---- Gather ----
    CommitEdit([&](FKRVWorldRecord& W) { *W.Nodes.Find(Wood) = 1; });
    // Brings the node actors in line with the stock just edited in the record.
    Mode->SyncResourceActors();
    AKRVCharacter* Hand = NewGatherer("hand", FVector(0, 0, 100));
    const double Now = Live().SimulationSeconds;
    // FindOrAdd reads a missing cursor as 0, so the check below also holds for a node that was
    // never harvested.
    const int64 Cursor = Live().NodeHarvestCursor.FindOrAdd(Wood);
    Mode->HandleGather(Hand, false);
    EXPECT_EQ(Hand->Feedback, "+1 Madera");
    EXPECT_EQ(CountItem(PlayerOf(Hand->ProfileId).Inventory, "I_WOOD"), 1);
    // The stock was 1, so this gather empties the node; that is what starts the renewal an hour
    // later.
    EXPECT_EQ(*Live().Nodes.Find(Wood), 0);
    EXPECT_EQ(*Live().NodeRenewAt.Find(Wood), Now + 3600.0);
    EXPECT_EQ(*Live().NodeHarvestCursor.Find(Wood), Cursor + 1);
    EXPECT_EQ(PlayerOf(Hand->ProfileId).GatherCooldown, 5.0);
    EXPECT_EQ(PlayerOf(Hand->ProfileId).Slice.NaturalXp, 2);
    EXPECT_EQ(WoodNode->Remaining, 0) << "the node actor follows the commit";
    EXPECT_EQ(CountItem(Hand->Inventory, "I_WOOD"), 1);
    // Cleared so that silence can be told from the sentence of the first gather.
    Hand->Feedback = "";
    const int64 AfterFirst = Lsn();
    Mode->HandleGather(Hand, false);
    EXPECT_EQ(Hand->Feedback, "") << "within the cooldown nothing happens";
    EXPECT_EQ(Lsn(), AfterFirst);
    // Makes room, since the rows below stand their pawns on this same spot in front of the node.
    Hand->SetActorLocation(FVector(0, -4000, 100));

    // Cooldowns by item.
    const std::pair<const char*, double> Cooldowns[] = {{"I_WOOD", 5},  {"I_STONE", 6}, {"I_FLINT", 6}, {"I_PLANT", 6},
                                                        {"I_HERB", 6},  {"I_FIBER", 5}, {"I_CLAY", 5},  {"I_MEAT", 5}};
    for (const auto& [Item, Seconds] : Cooldowns)
        EXPECT_EQ(GetGatherCooldownSeconds(FName(Item)), Seconds) << Item;

    // Levels at 80 and 200 experience, through real gathers of stone (6 s).
    struct FLevelCase
    {
        int64 Xp;
        int32 Level;
        int32 Expected;
    };
    // A gather gives 2 experience, as checked above: 76 becomes 78 and stays at level 1, 78
    // becomes 80 and reaches 2, 196 becomes 198 and stays, 198 becomes 200 and reaches 3.
    const FLevelCase Levels[] = {{76, 1, 1}, {78, 1, 2}, {196, 2, 2}, {198, 2, 3}};
    int32 Row = 0;
    for (const FLevelCase& Case : Levels)
    {
        AKRVCharacter* Pawn = NewGatherer(Printf("level-%d", Row).c_str(), FVector(0, 1000, 100),
                                          [&](FKRVPlayerRecord& P)
                                          {
                                              P.Slice.NaturalXp = Case.Xp;
                                              P.Slice.Level = Case.Level;
                                          });
        // Raised right after the name was used; the counter goes on through the tables below and
        // gives each finished pawn its own parking place.
        ++Row;
        Mode->HandleGather(Pawn, false);
        EXPECT_EQ(Pawn->Feedback, "+1 Piedra") << Case.Xp;
        EXPECT_EQ(PlayerOf(Pawn->ProfileId).Slice.Level, Case.Expected) << Case.Xp;
        EXPECT_EQ(PlayerOf(Pawn->ProfileId).GatherCooldown, 6.0) << Case.Xp;
        Pawn->SetActorLocation(FVector(0, 5000 + 300.0 * Row, 100));
    }
    (void)StoneNode;

    // Refusals, in the rules' order.
    CommitEdit([&](FKRVWorldRecord& W) { *W.Nodes.Find(Wood) = 5; });
    Mode->SyncResourceActors();
    struct FRefusal
    {
        const char* Name;
        FVector At;
        FRotator Look;
        bool bTool;
        std::function<void(FKRVPlayerRecord&)> Edit;
        const char* Text;
    };
    // 79.9 kg of the 80 kg allowed, so one more unit of wood does not fit.
    const auto Heavy = [](FKRVPlayerRecord& P)
    {
        AddItems(P.Inventory, FName("I_STONE"), 53, 0.0, 80.f);
        AddItems(P.Inventory, FName("I_FIBER"), 2, 0.0, 80.f);
    };
    const FRefusal Refusals[] = {
        {"looks away", FVector(0, 0, 100), FRotator(0, 90, 0), false, {}, "Acercate y apunta a un recurso (3 m)."},
        {"too far", FVector(-150, 0, 100), FRotator(0, 0, 0), false, {}, "Acercate y apunta a un recurso (3 m)."},
        {"crafting", FVector(0, 0, 100), FRotator(0, 0, 0), false,
         [](FKRVPlayerRecord& P)
         {
             // Exactly the four fibres the cord takes; the loop starts that craft before it tries
             // to gather.
             P.Inventory = {MakeStack("I_FIBER", 4, 0.0)};
         },
         "Espera a que termine la tarea manual."},
        {"backpack full", FVector(0, 0, 100), FRotator(0, 0, 0), false, Heavy, "Mochila llena (80 kg, incluido el peso del agua)."},
        {"no tool", FVector(0, 0, 100), FRotator(0, 0, 0), true, {}, "Herramienta incompatible, rota, no equipada o mochila llena."},
        {"pick on wood", FVector(0, 0, 100), FRotator(0, 0, 0), true,
         [](FKRVPlayerRecord& P)
         {
             // A sound and equipped tool, so the refusal comes from the item and not from a
             // missing or worn tool.
             P.Inventory = {MakeStack("I_STONE_PICK", 1, 0.0)};
             P.EquippedInstance = P.Inventory[0].InstanceId;
         },
         "Herramienta incompatible, rota, no equipada o mochila llena."},
    };
    for (const FRefusal& Case : Refusals)
    {
        AKRVCharacter* Pawn = NewGatherer(Case.Name, Case.At, Case.Edit);
        // Replaces the view along +x that NewGatherer set; for most rows it is the same.
        Pawn->GetController()->SetControlRotation(Case.Look);
        // Comes before the sequence number is read, because starting the craft commits and would
        // look like a commit by the refused gather.
        if (FString(Case.Name) == "crafting")
            Mode->HandleCraft(Pawn, FName("I_CORD"));
        const int64 Before = Lsn();
        Mode->HandleGather(Pawn, Case.bTool);
        EXPECT_EQ(Pawn->Feedback, Case.Text) << Case.Name;
        EXPECT_EQ(Lsn(), Before) << Case.Name;
        Pawn->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));
    }
    // A study in progress blocks a gather too (tested before any copy).
    {
        AKRVCharacter* Pawn = NewGatherer("studying", FVector(0, 0, 100));
        // Set in the live record alone, and cleared again below, so the study is not carried into
        // later commits.
        PlayerOf(Pawn->ProfileId).Slice.Research = FName("R_SETTLE");
        Mode->HandleGather(Pawn, false);
        EXPECT_EQ(Pawn->Feedback, "Espera a que termine la tarea manual.");
        PlayerOf(Pawn->ProfileId).Slice.Research = FName();
        Pawn->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));
    }

    // Past the gate, a running cooldown, recovery, attack or dodge drops the request silently;
    // without it each row would answer (a gather, the recipe refusal, empty hands).
    struct FSilentCase
    {
        const char* Name;
        // Sets the one timer that must block the request; in some rows it lives on the body, in
        // others in the player's record.
        std::function<void(AKRVCharacter*)> Hold;
        std::function<void(AKRVCharacter*)> Request;
    };
    // Each request would change Feedback if it got through, so the marker "before" can stay only
    // when it is dropped.
    const auto Gather = [this](AKRVCharacter* P) { Mode->HandleGather(P, false); };
    const auto Craft = [this](AKRVCharacter* P) { Mode->HandleCraft(P, FName("I_NOPE")); };
    const auto EmptyHands = [this](AKRVCharacter* P) { Mode->HandleEquip(P, FName()); };
    const FSilentCase Silent[] = {
        {"gather, fighter not ready", [this](AKRVCharacter* P) { P->Fighter.ReadyAt = Live().SimulationSeconds + 0.5; }, Gather},
        {"craft cooldown", [this](AKRVCharacter* P) { PlayerOf(P->ProfileId).CraftCooldown = 0.1; }, Craft},
        {"equip cooldown", [this](AKRVCharacter* P) { PlayerOf(P->ProfileId).EquipCooldown = 0.1; }, EmptyHands},
        {"equip inside an attack", [this](AKRVCharacter* P) { P->Fighter.ActiveEnd = Live().SimulationSeconds + 0.5; }, EmptyHands},
        {"equip while dodging", [this](AKRVCharacter* P) { P->DodgeUntil = Live().SimulationSeconds + 0.5; }, EmptyHands},
    };
    for (const FSilentCase& Case : Silent)
    {
        AKRVCharacter* Pawn = NewGatherer(Case.Name, FVector(0, 0, 100));
        Case.Hold(Pawn);
        Pawn->Feedback = "before";
        const int64 Before = Lsn();
        Case.Request(Pawn);
        EXPECT_EQ(Pawn->Feedback, "before") << Case.Name;
        EXPECT_EQ(Lsn(), Before) << Case.Name;
        Pawn->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));
    }

    // With the axe: wood, one unit of durability, the swing.
    AKRVCharacter* Axe = NewGatherer("axe", FVector(0, 0, 100),
                                     [](FKRVPlayerRecord& P)
                                     {
                                         P.Inventory = {MakeStack("I_STONE_AXE", 1, 0.0)};
                                         P.EquippedInstance = P.Inventory[0].InstanceId;
                                     });
    // Read from the record beforehand, so the check holds for whatever durability MakeStack gives
    // an axe.
    const float Durability = PlayerOf(Axe->ProfileId).Inventory[0].Durability;
    Mode->HandleGather(Axe, true);
    EXPECT_EQ(Axe->Feedback, "+1 Madera; durabilidad -1.");
    EXPECT_EQ(PlayerOf(Axe->ProfileId).Inventory[0].Durability, Durability - 1.f);
    EXPECT_EQ(PlayerOf(Axe->ProfileId).EquippedInstance, PlayerOf(Axe->ProfileId).Inventory[0].InstanceId);
    EXPECT_EQ(Axe->EquippedTool, FName("I_STONE_AXE"));
    Axe->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));

    // An axe with its last use: the worn axe stays carried but leaves the hands, so the commit
    // (which refuses a worn equipped tool) keeps the store open.
    AKRVCharacter* LastUse = NewGatherer("last use", FVector(0, 0, 100),
                                         [](FKRVPlayerRecord& P)
                                         {
                                             P.Inventory = {MakeStack("I_STONE_AXE", 1, 0.0)};
                                             // Leaves just what one use costs, so this gather
                                             // takes the durability to exactly 0.
                                             P.Inventory[0].Durability = FindItemDefinition(FName("I_STONE_AXE"))->ToolUnitDurability;
                                             P.EquippedInstance = P.Inventory[0].InstanceId;
                                         });
    const int64 BeforeLastUse = Lsn();
    Mode->HandleGather(LastUse, true);
    // Checked before the rest: had the axe stayed equipped, the commit would have been refused and
    // the store closed.
    ASSERT_TRUE(Mode->Store->bOpen) << Mode->Store->LastError;
    EXPECT_EQ(Lsn(), BeforeLastUse + 1);
    EXPECT_EQ(LastUse->Feedback, "+1 Madera; durabilidad -1.");
    // The stack is kept at 0 and not removed; what is cleared is the equipped instance.
    EXPECT_EQ(PlayerOf(LastUse->ProfileId).Inventory[0].Durability, 0.f);
    EXPECT_FALSE(PlayerOf(LastUse->ProfileId).EquippedInstance.IsValid());
    EXPECT_TRUE(LastUse->EquippedTool.IsNone());
    LastUse->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));

    // The refuge: standing just inside and aiming at a node outside.
    Mode->SpawnNodeActor(FName("N1_I_WOOD"), FName("I_WOOD"), FVector(-3100, 0, 165));
    // The node is 210 cm away and within reach, so the refusal comes from the refuge's border
    // between x = -3310 and x = -3100.
    AKRVCharacter* Inside = NewGatherer("inside refuge", FVector(-3310, 0, 100));
    Mode->HandleGather(Inside, false);
    EXPECT_EQ(Inside->Feedback, "No se recolecta a traves del limite del refugio.");
    const FBox& Refuge = GetRefugeBounds();
    struct FSegment
    {
        FVector A, B;
        bool bCrosses;
    };
    // The rows place one face at x = -3300: a segment on it crosses, one at -3299 does not. The
    // row parallel to an axis matters because its direction is 0 in two coordinates, where a
    // division would fail.
    const FSegment Segments[] = {
        {FVector(-3310, 0, 100), FVector(-3100, 0, 165), true},     // from inside
        {FVector(-4000, 0, 0), FVector(-3000, 0, 0), true},         // through, axis-parallel
        {FVector(-3000, 400, 0), FVector(-3000, -400, 0), false},   // beside
        {FVector(-3300, -400, 600), FVector(-3300, 400, 600), true}, // along an edge of the closed box
        {FVector(-3299, -400, 0), FVector(-3299, 400, 0), false},   // one centimetre off the face
        {FVector(-3000, 0, 0), FVector(-3000, 0, 0), false},        // a point outside
    };
    for (const FSegment& S : Segments)
        EXPECT_EQ(SegmentCrossesRefuge(S.A, S.B), S.bCrosses) << S.A.X << "," << S.A.Y << " -> " << S.B.X << "," << S.B.Y;
    // A segment of zero length on the corner still crosses, because the box includes its border.
    EXPECT_TRUE(SegmentCrossesRefuge(Refuge.Min, Refuge.Min));
    Inside->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));

    // Water goes to the slice rule (here without a container or a stock): its sentence, no commit.
    Mode->SpawnNodeActor(FName("N_WATER"), FName("I_WATER"), FVector(200, 3000, 165));
    AKRVCharacter* Water = NewGatherer("water", FVector(0, 3000, 100));
    // Emptied so that the sentence checked below has to come from this request.
    Water->Feedback = "";
    const int64 BeforeWater = Lsn();
    Mode->HandleGather(Water, false);
    EXPECT_EQ(Water->Feedback, KRVSliceText::Water);
    EXPECT_EQ(Lsn(), BeforeWater);
    Water->SetActorLocation(FVector(0, -5000 - 300.0 * Row++, 100));

    // ---- Craft ----
    AKRVCharacter* Crafter = NewGatherer("crafter", FVector(0, 9000, 100),
                                         [](FKRVPlayerRecord& P) { P.Inventory = {MakeStack("I_FIBER", 9, 0.0)}; });
    // The ledger may hold fibre from the crafts of other tests' set-up or be empty, so the check
    // uses the difference.
    const int64 Consumed = Live().ConsumedUnits.FindOrAdd(FName("I_FIBER"));
    struct FCraftCase
    {
        const char* Name;
        const char* Item;
        std::function<void()> Before;
        const char* Text;
    };
    // Rows fetch the player by id each time, since Live() is replaced between rows and a kept
    // reference could go stale.
    const FString CrafterId = Crafter->ProfileId;
    // The order matters for the last two rows: "already crafting" needs the craft that "started"
    // left running.
    const FCraftCase Crafts[] = {
        {"unknown item", "I_NOPE", {}, RecipeRefusal},
        {"raw material", "I_WOOD", {}, RecipeRefusal},
        {"station recipe", "I_SPEAR", {}, RecipeRefusal},
        {"studying", "I_CORD", [&] { PlayerOf(CrafterId).Slice.Research = FName("R_SETTLE"); }, RecipeRefusal},
        {"station task of the player", "I_CORD",
         [&]
         {
             FKRVBuildRecord Bench;
             Bench.Jobs.push_back(FKRVStationTask{});
             // In lower case, so the task is found only if owners are compared without regard to
             // case.
             Bench.Jobs[0].Owner = ToLower(CrafterId);
             Live().Builds.push_back(Bench);
         },
         RecipeRefusal},
        {"missing materials", "I_STONE_PICK", {}, "Faltan materiales o espacio."},
        {"started", "I_CORD", {}, "Fabricando: materiales reservados y guardados."},
        {"already crafting", "I_CORD", {}, "Ya estas fabricando."},
    };
    for (const FCraftCase& Case : Crafts)
    {
        // Some rows edit the live record first; this copy takes the study or the bench out again.
        const FKRVWorldRecord Kept = Live();
        if (Case.Before)
            Case.Before();
        const int64 Before = Lsn();
        Mode->HandleCraft(Crafter, FName(Case.Item));
        EXPECT_EQ(Crafter->Feedback, Case.Text) << Case.Name;
        const bool bStarted = FString(Case.Name) == "started";
        EXPECT_EQ(Lsn(), Before + (bStarted ? 1 : 0)) << Case.Name;
        // Restored only if nothing was committed. After a commit the copy would put the live
        // record back behind what the store has written.
        if (!bStarted && Lsn() == Before)
            Live() = Kept;
        if (bStarted)
            PlayerOf(CrafterId).CraftCooldown = 0.0; // the next row tests the running craft, not the cooldown
    }
    // Taken after the loop, when the live record is no longer replaced.
    const FKRVPlayerRecord& Crafting = PlayerOf(CrafterId);
    EXPECT_EQ(Crafting.CraftingItem, FName("I_CORD"));
    EXPECT_TRUE(Crafting.CraftOperation.IsValid());
    EXPECT_EQ(Crafting.CraftingRemaining, 5.0);
    // 9 - 4: the materials leave the backpack when the craft starts and not when it ends.
    EXPECT_EQ(CountItem(Crafting.Inventory, "I_FIBER"), 5);
    EXPECT_EQ(*Live().ConsumedUnits.Find(FName("I_FIBER")), Consumed + 4);

    // ---- Equip ----
    // The equipper carries the axe and holds a spear and a shield: a tool takes the spear's place,
    // empty hands put the shield away too.
    AKRVCharacter* Equipper = NewGatherer("equipper", FVector(0, 12000, 100),
                                          [](FKRVPlayerRecord& P)
                                          {
                                              P.Inventory = {MakeStack("I_STONE_AXE", 1, 0.0), MakeStack("I_SPEAR", 1, 0.0),
                                                             MakeStack("I_SHIELD_WOOD", 1, 0.0)};
                                              // Weapon and shield refer to carried stacks by
                                              // instance, just as EquippedInstance does, so the
                                              // stacks have to be in the inventory first.
                                              P.Slice.Weapon = P.Inventory[1].InstanceId;
                                              P.Slice.Shield = P.Inventory[2].InstanceId;
                                              // Values other than 0, so it shows later which of
                                              // the two is cleared and which is kept.
                                              P.Slice.Fighter.Durability = 100.0;
                                              P.Slice.Fighter.ShieldDurability = 150.0;
                                          });
    const FGuid Shield = PlayerOf(Equipper->ProfileId).Slice.Shield;
    const FString EquipperId = Equipper->ProfileId;
    struct FEquipCase
    {
        const char* Name;
        const char* Item;
        const char* Text;
        bool bCommits;
    };
    // The rows build on each other: the axe takes the spear out of the hand and leaves the shield,
    // then empty hands put away the rest.
    const FEquipCase Equips[] = {
        {"spear", "I_SPEAR", "", false},
        {"a material", "I_WOOD", "", false},
        {"pick not carried", "I_STONE_PICK", "No tienes esa herramienta utilizable.", false},
        {"axe", "I_STONE_AXE", "Herramienta equipada. Clic izquierdo: usar; E: recoger a mano.", true},
        {"empty hands", "", "Manos vacias.", true},
    };
    for (const FEquipCase& Case : Equips)
    {
        Equipper->Feedback = "";
        // The axe sets a cooldown of 0.25 s and no time passes here, so the next request would be
        // dropped without an answer.
        PlayerOf(EquipperId).EquipCooldown = 0.0;
        // Raises the guard on the body just before the shield goes; the checks after the loop
        // expect the record without it.
        if (FString(Case.Name) == "empty hands")
            Equipper->Fighter.GuardRequested = Equipper->Fighter.Guarding = true;
        const int64 Before = Lsn();
        Mode->HandleEquip(Equipper, FName(Case.Item));
        EXPECT_EQ(Equipper->Feedback, Case.Text) << Case.Name;
        EXPECT_EQ(Lsn(), Before + (Case.bCommits ? 1 : 0)) << Case.Name;
        if (FString(Case.Name) == "axe")
        {
            EXPECT_EQ(PlayerOf(EquipperId).EquippedInstance, PlayerOf(EquipperId).Inventory[0].InstanceId);
            EXPECT_EQ(PlayerOf(EquipperId).EquipCooldown, 0.25);
            EXPECT_FALSE(PlayerOf(EquipperId).Slice.Weapon.IsValid());
            EXPECT_EQ(PlayerOf(EquipperId).Slice.Fighter.Durability, 0.0);
            EXPECT_EQ(PlayerOf(EquipperId).Slice.Shield, Shield) << "a tool keeps the shield";
            EXPECT_EQ(PlayerOf(EquipperId).Slice.Fighter.ShieldDurability, 150.0);
        }
    }
    // After the last row, empty hands: tool, shield and guard are all gone, and the shield's
    // durability is back to 0.
    EXPECT_FALSE(PlayerOf(EquipperId).EquippedInstance.IsValid());
    EXPECT_FALSE(PlayerOf(EquipperId).Slice.Shield.IsValid());
    EXPECT_EQ(PlayerOf(EquipperId).Slice.Fighter.ShieldDurability, 0.0);
    EXPECT_FALSE(PlayerOf(EquipperId).Slice.Fighter.Guarding);
    EXPECT_FALSE(PlayerOf(EquipperId).Slice.Fighter.GuardRequested);
    EXPECT_TRUE(Equipper->EquippedTool.IsNone());

    // ---- Checkpoint and exit ----
    AKRVCharacter* Saver = NewGatherer("saver", FVector(0, 15000, 100));
    Mode->NextCheckpointAt = 0.0;
    ASSERT_TRUE(Mode->HandleCheckpoint(Saver, false));
    EXPECT_EQ(Saver->Feedback, "Punto de recuperacion guardado.");
    // 16 frames of 0.25 s make 4 s, one second short of the five that have to pass.
    for (int32 I = 0; I < 16; ++I)
        Mode->Tick(0.25f);
    EXPECT_FALSE(Mode->HandleCheckpoint(Saver, false)) << "4 s later";
    EXPECT_EQ(Saver->Feedback, "Espera cinco segundos entre puntos de recuperacion.");
    EXPECT_TRUE(Mode->HandleCheckpoint(Saver, true)) << "forced skips the spacing";

    FLogCapture Log;
    ASSERT_TRUE(Mode->HandlePrepareExit(Saver)) << "no spacing for an exit";
    EXPECT_EQ(Saver->Feedback, "Punto de recuperacion guardado.");
    EXPECT_TRUE(Saver->ExitPending);
    // Read after the exit, so the log line and the snapshot's name are both held against the
    // exit's own commit.
    const int64 ExitLsn = Lsn();
    EXPECT_EQ(Log.CountOf(Printf("KRV_EXIT_CHECKPOINT_CONFIRMED lsn=%lld", static_cast<long long>(ExitLsn))), 1);
    bool bSnapshot = false;
    for (const FString& Name : FilesIn(WorldDir + "/Snapshots"))
        bSnapshot = bSnapshot || Name.rfind(Printf("%020lld_", static_cast<long long>(ExitLsn)), 0) == 0;
    EXPECT_TRUE(bSnapshot);
    EXPECT_TRUE(Mode->HandlePrepareExit(Saver)) << "a second exit answers true";
    EXPECT_EQ(Lsn(), ExitLsn) << "without saving again";
    Saver->Feedback = "";
    // Back in front of the wood node, where a gather would get an answer; the silence is then due
    // to the confirmed exit.
    Saver->SetActorLocation(FVector(0, 0, 100));
    Mode->HandleGather(Saver, false);
    EXPECT_EQ(Saver->Feedback, "") << "the gate refuses after the exit";

    // Checkpoint and exit do not use the request gate: a controlled, downed or dead player saves too.
    struct FSaverCase
    {
        const char* Name;
        // Receives the clock as well, because the control row needs an end that still lies ahead.
        std::function<void(FKRVPlayerRecord&, double)> State;
    };
    const FSaverCase Savers[] = {
        {"under control", [](FKRVPlayerRecord& P, double Now) { P.Slice.Fighter.ControlEnd = Now + 30.0; }},
        {"downed",
         [](FKRVPlayerRecord& P, double)
         {
             P.Slice.LifeState = FName("Down");
             P.Health = 0.f;
             P.Slice.Fighter.Health = 0.0;
         }},
        {"dead",
         [](FKRVPlayerRecord& P, double)
         {
             P.Slice.LifeState = FName("Dead");
             P.Health = 0.f;
             P.Slice.Fighter.Health = 0.0;
         }},
    };
    for (const FSaverCase& Case : Savers)
    {
        AKRVCharacter* Pawn = NewGatherer(Case.Name, FVector(0, 18000 + 300.0 * Row++, 100),
                                          [&](FKRVPlayerRecord& P) { Case.State(P, Live().SimulationSeconds); });
        // Proves that the request gate refuses this player, so the saves below succeed without it.
        ASSERT_FALSE(Mode->CanAct(Pawn)) << Case.Name;
        const int64 Before = Lsn();
        EXPECT_TRUE(Mode->HandleCheckpoint(Pawn, true)) << Case.Name << ": " << Pawn->Feedback;
        EXPECT_EQ(Pawn->Feedback, "Punto de recuperacion guardado.") << Case.Name;
        EXPECT_TRUE(Mode->HandlePrepareExit(Pawn)) << Case.Name << ": " << Pawn->Feedback;
        EXPECT_TRUE(Pawn->ExitPending) << Case.Name;
        // One commit for the checkpoint and one for the exit, which follows at once and without
        // the five seconds of spacing.
        EXPECT_EQ(Lsn(), Before + 2) << Case.Name;
        ASSERT_TRUE(Mode->Store->bOpen) << Case.Name << ": " << Mode->Store->LastError;
    }

    AKRVCharacter* NotReady = NewGatherer("not ready", FVector(0, 18000, 100));
    // The missing admission does block a save, unlike control, being downed or death.
    NotReady->ProfileReady = false;
    EXPECT_FALSE(Mode->HandleCheckpoint(NotReady, true));
    EXPECT_EQ(NotReady->Feedback, "No se pudo guardar: el perfil o la partida no estan disponibles.");
    EXPECT_FALSE(Mode->HandlePrepareExit(NotReady));
    EXPECT_EQ(NotReady->Feedback, "No se pudo guardar: el perfil o la partida no estan disponibles.");
    // A refused save is an answer and not a write failure, so it must not freeze the store.
    EXPECT_TRUE(Mode->Store->bOpen);
}

// Every hand recipe of the shipped catalog can be started by a fresh player, and its timer and
// output are ones a commit accepts.
TEST(SurvivalContent, HandRecipesCommitSafely)
{
    // A bare record without a store or a scene; the rules called here need just the catalog and
    // one player.
    FKRVWorldRecord World;
    const FString Id = Profile("content");
    World.Players.Add(Id, FKRVPlayerRecord());
    // Level 3, so that no recipe is refused for its level alone.
    FindPlayerRecordChecked(World, Id).Slice.Level = 3;
    int32 HandRecipes = 0;
    for (const auto& Entry : GetItemCatalog())
    {
        const FKRVItemDefinition& Def = Entry.Value;
        // Skips items without a recipe and those made at a station.
        if (Def.Recipe.Num() == 0 || Def.Station != FName("HAND"))
            continue;
        ++HandRecipes;
        EXPECT_TRUE(std::isfinite(Def.CraftSeconds) && Def.CraftSeconds >= 0.f && Def.CraftSeconds <= 60.f) << Entry.Key.ToString();
        EXPECT_GE(Def.OutputCount, 1) << Entry.Key.ToString();
        // A required study has to be among the knowledge that a new player's slice starts with.
        EXPECT_TRUE(Def.RequiresResearch.IsNone() || ArrayContains(FKRVPlayerSlice().Knowledge, Def.RequiresResearch))
            << Entry.Key.ToString();
        EXPECT_TRUE(IsHandCraftAvailable(World, Id, Entry.Key)) << Entry.Key.ToString();
    }
    // Keeps the loop from passing because it skipped everything. The number has to be changed
    // along with the catalog when a hand recipe is added or removed.
    EXPECT_EQ(HandRecipes, 3) << "cord, stone axe, stone pick";
}
