// The camp on the host: plans and their tick, doors, storage transfers and the three camp requests,
// on a game mode over a real isolated store with the physical seams set by each test.
#include <climits>
#include <cmath>
#include <random>

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVLoopbackFixture.h"
#include "Authority/KRVPlayerRules.h"
#include "Camp/KRVCampValidation.h"
#include "Checks/KRVWorldFixtures.h"
#include "helpers/ContentFixture.h"

using KRVWorldFixtures::MakeCompletePiece;
using KRVWorldFixtures::MakeStack;
using KRVWorldFixtures::Profile;

namespace
{
const FName Funding("Funding");
const FName Building("Building");
const FName Waiting("Waiting");
const FName Complete("Complete");
const FName Cancelled("Cancelled");
// Two things are needed of this value: the store must still accept it as a saved counter, and the
// next number, MaxSequence + 1, must be refused. RecordLimitAndSequenceBounds uses both sides, so
// it has to move together with the bound in the validation.
constexpr int64 MaxSequence = 9007199254740000LL;
// These four sentences are compared whole with the pawn's Feedback, so one changed letter or space
// on either side fails the tests that use them.
constexpr const char* ParcelLocked = "Parcela bloqueada para construir.";
constexpr const char* HabitatReserves = "El habitat reserva9m2 fisicos libres.";
constexpr const char* HabitatNeedsSpace = "Faltan9m2 libres para el habitat.";
constexpr const char* NoOwnSupport = "Falta un apoyo propio terminado.";
} // namespace

// Fixture that drives the game mode's handlers directly, without a network. Set-up pieces and
// items are committed straight into the world through AddPiece and Give; the requests under test
// go through Place, Interact and Frames. The two physical questions, reach and free volume, are
// answered by the fields below, so no test depends on collision geometry unless it builds some.
class CampRequests : public Authority
{
protected:
    // The hooks read these flags through the captured fixture at the moment they are called, so a
    // test can flip one between two requests, or around a single request, without installing a new
    // hook.
    bool bReach = true;
    bool bClear = true;
    // When set, this decides instead of bClear and can answer differently for each piece, as when
    // one blocked wall is released while another stays blocked.
    std::function<bool(const FKRVBuildRecord&)> ClearRule;
    AKRVCharacter* Pawn = nullptr;
    const FString Owner = Profile("camp owner");

    // The base set-up comes first because Mode has to exist before its hooks are assigned. The
    // hooks are in place before the builder is admitted, so no later request or tick meets the
    // real physical checks.
    void SetUp() override
    {
        Authority::SetUp();
        Activate();
        Mode->CanReachBuildHook = [this](const AKRVCharacter*, const FKRVBuildRecord&) { return bReach; };
        // Besides answering, the hook checks its own argument: a clearance question asked with
        // bPawns false fails the running test, whichever request or tick asked it.
        Mode->CheckPlacementClearHook = [this](const FKRVBuildRecord& Build, bool bPawns) {
            EXPECT_TRUE(bPawns);
            return ClearRule ? ClearRule(Build) : bClear;
        };
        Pawn = AdmitBuilder(Owner, FVector(-2200, 2200, 100));
    }
    // Gives the new player the level, experience and two knowledge entries the tests build with.
    // They are set in the record while it is admitted, so placing is not refused for lack of
    // progress and the tests can look at the camp's own rules.
    AKRVCharacter* AdmitBuilder(const FString& Profile, const FVector& At)
    {
        return Admit(Profile, At, true, [](FKRVPlayerRecord& P) {
            P.Slice.Level = 3;
            P.Slice.NaturalXp = 200;
            P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE")};
        });
    }
    // Looks the record up again on each call and returns a reference into the live world. Call it
    // again after a commit instead of keeping the reference.
    FKRVPlayerRecord& Me() const { return PlayerOf(Owner); }
    // The last construction number used. The handlers accept exactly this value plus one: with 1
    // stored, both 1 and 3 are dropped and 2 is taken.
    int64 Construction() const { return Me().ConstructionSequence; }
    // A missing id is reported as a test failure, and the first record is returned so that the
    // caller still has something to read. The world must therefore hold at least one piece.
    const FKRVBuildRecord& Piece(const FGuid& Id) const
    {
        for (const FKRVBuildRecord& Build : Live().Builds)
            if (Build.Id == Id)
                return Build;
        ADD_FAILURE() << "no piece " << Id.ToString();
        return Live().Builds.front();
    }
    // A complete piece of the owner committed into the live world.
    FGuid AddPiece(const char* Definition, int32 X, int32 Y, int32 Rotation = 0, const FGuid& Support = FGuid(),
                   const std::function<void(FKRVBuildRecord&)>& Edit = {})
    {
        // The record skips the placement handler, so the construction counter does not move and no
        // placement sentence is written. Edit runs before the commit: whatever stage, health or
        // payment it sets must already form a record the store accepts. Support has to be named by
        // the caller, as nothing here searches for one.
        FKRVBuildRecord Built = MakeCompletePiece(Definition, Owner, X, Y, Rotation, Support);
        if (Edit)
            Edit(Built);
        CommitEdit([&](FKRVWorldRecord& W) { W.Builds.push_back(Built); });
        Mode->SyncAllBodies();
        return Built.Id;
    }
    void Give(const char* Item, int32 Count)
    {
        // A failed ASSERT_TRUE inside the lambda leaves just the lambda, so the commit is still
        // attempted and the test goes on with the failure recorded. 80 is the carried mass limit
        // in kilograms; a gift above it fails here and not later in the test.
        CommitEdit([&](FKRVWorldRecord& W) { ASSERT_TRUE(AddItems(FindPlayerRecordChecked(W, Owner).Inventory, FName(Item), Count, W.SimulationSeconds, 80.f)); });
        Mode->SyncAllBodies();
    }
    void Place(const char* Kind, int32 X, int32 Y, int32 Quarter = 0, int32 OffsetX = 0, int32 OffsetY = 0, std::optional<int64> Sequence = {})
    {
        // Feedback is emptied first, so an empty text after the call means that this request was
        // dropped in silence and not that an older sentence was left standing. Without an explicit
        // Sequence the next valid number is sent.
        Pawn->Feedback.clear();
        Mode->HandlePlaceBuild(Pawn, FName(Kind), X, Y, Quarter, OffsetX, OffsetY, Sequence.value_or(Construction() + 1));
    }
    void Interact(const FGuid& Id, bool bCancel = false, std::optional<int64> Revision = {}, std::optional<int64> Sequence = {})
    {
        Pawn->Feedback.clear();
        // The live revision is looked up so that a plain Interact is always up to date; tests of
        // stale requests pass their own. An unknown id is still sent, with revision 1, which lets
        // a test see how the handler answers it.
        const FKRVBuildRecord* Found = nullptr;
        for (const FKRVBuildRecord& Build : Live().Builds)
            if (Build.Id == Id)
                Found = &Build;
        Mode->HandleBuildInteract(Pawn, Id, Revision.value_or(Found ? Found->Revision : 1), Sequence.value_or(Construction() + 1), bCancel);
    }
    void Frames(int32 Count, float Dt)
    {
        // Stops as soon as the store closes, so after a failed commit fewer frames run than were
        // asked for. Tests that depend on the full count notice it in their later checks.
        for (int32 I = 0; I < Count && Mode->Store->bOpen; ++I)
            Mode->Tick(Dt);
    }
    int32 BuildActorCount(UWorld* In) const
    {
        int32 N = 0;
        for (TActorIterator<AKRVBuildActor> It(In); It; ++It)
            ++N;
        return N;
    }
    // The last plan of the live world.
    const FKRVBuildRecord& LastPiece() const { return Live().Builds.back(); }
};

// The same fixture under the names of the rules each test pins.
class CampRules : public CampRequests
{
};
class CampStorage : public CampRequests
{
};

// Follows one foundation through its whole life: placed at revision 1, partly paid at 2, fully
// paid and building at 3, complete at 4. Requests that are refused on the way must leave revision,
// counter and journal as they were.
TEST_F(CampRules, FundingAndTick)
{
    // A first foundation anywhere on the parcel.
    const int64 Before = Lsn();
    Place("B_FOUNDATION_WOOD", -6, 6, 0, 0, 0, 1);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Placed);
    ASSERT_EQ(Live().Builds.size(), 1u);
    const FGuid F = LastPiece().Id;
    EXPECT_EQ(LastPiece().Stage, Funding);
    EXPECT_EQ(LastPiece().Remaining, 60.0);
    EXPECT_EQ(LastPiece().Revision, 1);
    // An unfinished piece has a tenth of its final health: 420 here against 4200 once complete.
    EXPECT_FLOAT_EQ(LastPiece().Health, 420.f);
    EXPECT_EQ(Construction(), 1);
    EXPECT_EQ(Lsn(), Before + 1);
    EXPECT_EQ(BuildActorCount(World), 1);
    // The counter stands at 1, so 1 is a repeat and 3 skips a number. Both are dropped without a
    // sentence, and no second record appears although the cell asked for is free.
    for (int64 Replay : {int64(1), int64(3)})
    {
        Place("B_FOUNDATION_WOOD", -5, 5, 0, 0, 0, Replay);
        EXPECT_EQ(Pawn->Feedback, "") << Replay;
        EXPECT_EQ(Live().Builds.size(), 1u) << Replay;
    }

    // Funding in two steps: what is owed and carried moves; a stale revision moves nothing.
    Give("I_WOOD", 30);
    Give("I_FIBER", 20);
    // The pawn carries 30 wood and 20 fibre, while the foundation costs 65 and 13. All the wood
    // goes in, but just 13 of the fibre, which leaves 7 in the backpack. The piece stays in
    // Funding because 35 wood is still owed.
    Interact(F);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Saved);
    EXPECT_EQ(Piece(F).Paid.FindRef(FName("I_WOOD")), 30);
    EXPECT_EQ(Piece(F).Paid.FindRef(FName("I_FIBER")), 13);
    EXPECT_EQ(Piece(F).Revision, 2);
    EXPECT_EQ(Piece(F).Stage, Funding);
    EXPECT_EQ(CountItems(Me().Inventory, FName("I_FIBER"), -1.0), 7);
    EXPECT_EQ(Construction(), 2);
    // Exactly the missing 65 - 30 = 35, so the next accepted payment closes the bill and leaves no
    // wood behind.
    Give("I_WOOD", 35);
    // The first payment raised the piece to revision 2, so a request that still names 1 was based
    // on an old view. It must be refused before any item moves, or a repeated click could pay
    // twice.
    Interact(F, false, 1);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::NotYours) << "revision 1 again";
    EXPECT_EQ(Piece(F).Revision, 2);
    Interact(F, false, 2);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Saved);
    EXPECT_EQ(Piece(F).Stage, Building);
    EXPECT_EQ(Piece(F).Revision, 3);
    EXPECT_EQ(Piece(F).Paid.FindRef(FName("I_WOOD")), 65);
    EXPECT_EQ(CountItems(Me().Inventory, FName("I_WOOD"), -1.0), 0);
    Interact(F);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::StillBuilding);

    // 60 s of clear frames: one commit completes it.
    Frames(239, 0.25f);
    // 239 frames of 0.25 s make 59.75 s, which leaves 0.25 s of the 60. Stopping one frame short
    // lets the journal be read just before the frame that completes the piece.
    EXPECT_EQ(Piece(F).Stage, Building);
    EXPECT_NEAR(Piece(F).Remaining, 0.25, 1e-9);
    const int64 AtEnd = Lsn();
    Frames(1, 0.25f);
    EXPECT_EQ(Piece(F).Stage, Complete);
    EXPECT_EQ(Piece(F).Health, 4200.f);
    EXPECT_EQ(Piece(F).Remaining, 0.0);
    EXPECT_EQ(Piece(F).Revision, 4);
    EXPECT_EQ(Lsn(), AtEnd + 1) << "one journal record";
    // The record alone does not show what players see, so the actor with this id is searched for
    // and its copy of stage, revision and position compared as well.
    const AKRVBuildActor* Shown = nullptr;
    for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
        if (It->BuildId == F)
            Shown = *It;
    ASSERT_TRUE(Shown);
    EXPECT_EQ(Shown->Stage, Complete);
    EXPECT_EQ(Shown->Revision, 4);
    EXPECT_EQ(Shown->Definition, FName("B_FOUNDATION_WOOD"));
    // A cell is 400 cm wide: cell (-6, 6) becomes (-2400, 2400) on the ground.
    EXPECT_EQ(Shown->Position, FVector(-2400, 2400, 0));
    EXPECT_EQ(BuildActorCount(World), 1);
    Interact(F);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::StillBuilding) << "a complete piece without storage or door";
    Interact(F, true);
    EXPECT_EQ(Pawn->Feedback, "") << "a complete piece is not cancelled";
    EXPECT_EQ(Piece(F).Stage, Complete);
}

TEST_F(CampRules, BlockedPlansWaitCompleteOrCancel)
{
    // Two paid plans on own complete foundations; the volume stays occupied when their time is up.
    const FGuid A = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid B = AddPiece("B_FOUNDATION_WOOD", -5, 6);
    // Turns a complete piece into a paid one with one second of work left. Paid is left as the
    // fixture filled it, unlike the Funding plans in other tests, which empty it, and the health
    // is cut to the tenth an unfinished piece has.
    auto Paid = [](FKRVBuildRecord& P) {
        P.Stage = FName("Building");
        P.Remaining = 1.0;
        P.Health = P.Health * 0.1f;
    };
    const FGuid WallA = AddPiece("B_WALL_WOOD", -5, 5, 0, A, Paid);
    const FGuid WallB = AddPiece("B_WALL_WOOD", -5, 6, 0, B, Paid);
    bClear = false;
    // The first half second takes Remaining from 1.0 to 0.5. The second takes it to 0, finds the
    // volume occupied and counts its own 0.5 s as waiting in the same frame.
    Frames(2, 0.5f);
    EXPECT_EQ(Piece(WallA).Stage, Waiting);
    EXPECT_EQ(Piece(WallA).Remaining, 0.0);
    EXPECT_EQ(Piece(WallA).Stalled, 0.5) << "the frame that ends the timer already waits";
    Frames(2, 0.5f);
    EXPECT_EQ(Piece(WallA).Stalled, 1.5);
    // The first clear frame completes A; B stays blocked 60 s and is cancelled.
    ClearRule = [&](const FKRVBuildRecord& Build) { return Build.Id == WallA; };
    // Wall A completes here while wall B collects another half second, so B enters the loop below
    // with 2.0 s of waiting.
    Frames(1, 0.5f);
    EXPECT_EQ(Piece(WallA).Stage, Complete);
    EXPECT_EQ(Piece(WallA).Stalled, 1.5) << "kept after completion";
    int32 Waited = 0;
    int64 Before = Lsn();
    // The limit of 200 ends the loop if the piece never leaves Waiting. Before is taken again in
    // each pass, so the journal check after the loop covers just the frame that cancels the piece.
    while (Piece(WallB).Stage == Waiting && Waited < 200)
    {
        Before = Lsn();
        Frames(1, 0.5f);
        ++Waited;
    }
    // B starts the loop at 2.0 s and is cancelled at 60.0 s: 58 s in steps of 0.5 s are 116
    // frames. A count of 117 would mean that the limit is tested one frame late.
    EXPECT_EQ(Waited, 116) << "60 s of waiting in all";
    EXPECT_EQ(Piece(WallB).Stage, Cancelled);
    EXPECT_EQ(Piece(WallB).Stalled, 60.0);
    EXPECT_EQ(Piece(WallB).Health, 0.f);
    EXPECT_EQ(Lsn(), Before + 1);

    // After a restart every record, the cancelled one too, has one actor.
    const size_t Records = Live().Builds.size();
    // The first store is destroyed before the same directory is opened again, so the second game
    // mode can take its world from disk alone. Mode->Store is null from here on; Frames, which
    // reads through it, must not be called after this.
    Mode->Store.reset();
    UWorld* Second = UWorld::CreateWorld(EWorldType::Game, false, "CampRestart");
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVGameMode* Restarted = Second->SpawnActor<AKRVGameMode>(Params);
    ASSERT_TRUE(Restarted->Store->Open(WorldDir, "Local")) << Restarted->Store->LastError;
    // Called twice on purpose. The second call has to recognise the actors the first one made;
    // otherwise an id would come up twice in the loop below and Seen.Add would report it.
    Restarted->SyncBuildActors();
    Restarted->SyncBuildActors();
    TSet<FGuid> Seen;
    for (TActorIterator<AKRVBuildActor> It(Second); It; ++It)
        EXPECT_TRUE(Seen.Add(It->BuildId));
    EXPECT_EQ(Seen.Num(), static_cast<int32>(Records));
    EXPECT_TRUE(Seen.Contains(WallB));
    Second->DestroyWorld(false);
}

TEST_F(CampRules, LocksBlockPlacingFundingAndCancellingButNotCompletion)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid Plan = AddPiece("B_WALL_WOOD", -5, 5, 0, F, [](FKRVBuildRecord& P) {
        P.Stage = FName("Funding");
        P.Remaining = 60.0;
        P.Paid.Empty();
        P.Health = 300.f;
    });
    // The same foundation carries the unpaid plan at quarter 0 and this paid wall at quarter 1, so
    // one lock can be watched acting on both stages.
    const FGuid Timer = AddPiece("B_WALL_WOOD", -5, 5, 1, F, [](FKRVBuildRecord& P) {
        P.Stage = FName("Building");
        P.Remaining = 0.5;
        P.Health = 300.f;
    });
    // The owner carries wood the plan could use, so the answer NothingOwed further down comes from
    // the lock and not from an empty backpack.
    Give("I_WOOD", 5);
    CommitEdit([&](FKRVWorldRecord& W) { W.BuildLocks.Add(Owner, 10.0); });
    Place("B_WALL_WOOD", -5, 5, 2);
    EXPECT_EQ(Pawn->Feedback, ParcelLocked);
    Interact(Plan);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::NothingOwed);
    Interact(Plan, true);
    EXPECT_EQ(Pawn->Feedback, "");
    EXPECT_EQ(Piece(Plan).Stage, Funding);
    // None of the three refused requests may use up a construction number, or the client's next
    // valid request would be dropped.
    EXPECT_EQ(Construction(), 0);
    // A paid piece whose timer ends under the lock completes (the lock only stops the owner's requests).
    Frames(1, 0.5f);
    EXPECT_EQ(Piece(Timer).Stage, Complete);
    // With the single frame above this makes 20 frames of 0.5 s, exactly the 10 s of the lock. The
    // entry is then expected to remain in the map with the value 0, which is why it can be read
    // through the pointer without a null check.
    Frames(19, 0.5f);
    EXPECT_EQ(*Live().BuildLocks.Find(Owner), 0.0);
    Interact(Plan, true);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Cancelled);
    EXPECT_EQ(Piece(Plan).Stage, Cancelled);
    EXPECT_EQ(Piece(Plan).Health, 0.f);
    EXPECT_EQ(Construction(), 1);
}

TEST_F(CampRules, LongLockCompletesPaidPiece)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid Timer = AddPiece("B_CHEST_SMALL", -5, 5, 0, F, [](FKRVBuildRecord& P) {
        P.Stage = FName("Building");
        P.Remaining = 0.1;
        P.Health = 150.f;
    });
    CommitEdit([&](FKRVWorldRecord& W) { W.BuildLocks.Add(Owner, 1800.0); });
    // The frame of 0.25 s is longer than the 0.1 s left, so the timer passes its end within the
    // step. The chest must still complete in that frame, with 1800 s of lock outstanding, and rise
    // from 150 to the full 1500 health.
    Frames(1, 0.25f);
    EXPECT_EQ(Piece(Timer).Stage, Complete);
    EXPECT_EQ(Piece(Timer).Health, 1500.f);
}

TEST_F(CampRules, Door)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid Frame = AddPiece("B_DOOR_FRAME_WOOD", -5, 5, 0, F);
    // The supports form a chain: the leaf names the frame, and the frame names the foundation.
    const FGuid D = AddPiece("B_DOOR_WOOD", -5, 5, 0, Frame);
    // The interaction sets just the wanted end state and saves it. DoorAlpha, the actual position
    // from 0 (closed) to 1 (open), is moved afterwards by the ticks.
    Interact(D);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Saved);
    EXPECT_TRUE(Piece(D).DoorTargetOpen);
    EXPECT_EQ(Piece(D).Revision, 2);

    // Opening: at most 1.25 of the swing per second, one commit on arrival.
    const int64 Opened = Lsn();
    const float Dt = 1.f / 60.f;
    float Last = 0.f;
    int32 Frame60 = 0;
    while (Piece(D).DoorAlpha < 1.f && Frame60 < 120)
    {
        Frames(1, Dt);
        ++Frame60;
        const float Now = Piece(D).DoorAlpha;
        // The factor 1.0001 allows for float rounding in the difference of two positions; the
        // limit itself is 1.25 / 60 per frame.
        EXPECT_LE(Now - Last, 1.25f * Dt * 1.0001f);
        Last = Now;
        if (Now < 1.f)
        {
            EXPECT_EQ(Lsn(), Opened) << "mid-swing frame " << Frame60;
        }
    }
    EXPECT_EQ(Piece(D).DoorAlpha, 1.f);
    EXPECT_GE(Frame60, 48);
    // A full swing at 1.25 per second takes 0.8 s, which is 48 frames at 60 per second. Adding a
    // rounded step 48 times can end just below 1, and then a 49th frame is needed.
    EXPECT_LE(Frame60, 49) << "0.8 s of clear frames";
    EXPECT_EQ(Lsn(), Opened + 1);

    // Closing onto a body: blocked frames hold the leaf; a mid-swing value reaches disk only with
    // the one-second commit.
    Interact(D);
    // Read after the interaction, whose own commit must not be counted among those of the swing.
    const int64 Closing = Lsn();
    Frames(12, Dt);
    const float Mid = Piece(D).DoorAlpha;
    // 12 frames are 0.2 s, and 0.2 x 1.25 = 0.25 of the swing, so the leaf has gone from 1 to
    // 0.75.
    EXPECT_NEAR(Mid, 0.75f, 1e-4);
    bClear = false;
    Frames(30, Dt);
    EXPECT_EQ(Piece(D).DoorAlpha, Mid);
    EXPECT_EQ(Lsn(), Closing);
    // 12 + 30 + 18 = 60 frames complete the second since closing began. At 42 frames nothing had
    // been written, and the blocked frames count toward the second even though the leaf did not
    // move.
    Frames(18, Dt);
    EXPECT_EQ(Lsn(), Closing + 1) << "the one-second commit";
    FString Text;
    TArray<FString> Journal;
    IFileManager::Get().FindFiles(Journal, WorldDir + "/Journal", ".json");
    ASSERT_FALSE(Journal.empty());
    // The file list has no promised order, so the names are sorted and the last one is read as the
    // newest record.
    std::sort(Journal.begin(), Journal.end());
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, WorldDir + "/Journal/" + Journal.back()));
    // The world sits inside the journal entry as a quoted JSON string, so its own quotes are
    // escaped and the search text needs a backslash before the quote. The number goes through
    // LexToString so that it has the same digits as the saved one.
    EXPECT_NE(Text.find(Printf("doorAlpha\\\":%s", LexToString(Mid).c_str())), FString::npos) << Text.substr(0, 400);
    bClear = true;
    // From 0.75 the leaf needs 0.6 s, or about 36 frames. 60 leave room for rounding.
    Frames(60, Dt);
    EXPECT_EQ(Piece(D).DoorAlpha, 0.f);
}

// Runs ApplyStorageTransfer on copies of one world, without the handler, so reach, the open view
// and the feedback play no part. Each row arranges its copy, tries one transfer and is checked
// either against the state before it or by its own Check. The station part at the end adds
// capacity reserved for running jobs.
TEST_F(CampStorage, Transfer)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid ChestId = AddPiece("B_CHEST_SMALL", -5, 5, 0, F);
    const FGuid Bench = AddPiece("B_STATION_S_WORKBENCH", -5, 6, 0, AddPiece("B_FOUNDATION_WOOD", -5, 6));
    // Taken once, after the set-up pieces are committed. The rows copy this and not the live
    // world, so what an accepted row commits does not reach the next one.
    const FKRVWorldRecord Base = Live();

    struct FRow
    {
        const char* What;
        std::function<void(FKRVWorldRecord&, FKRVPlayerRecord&, FKRVBuildRecord&)> Arrange;
        // Chest (or bench), revision, sequence, item, count, deposit.
        std::function<bool(FKRVWorldRecord&, FKRVPlayerRecord&, FKRVBuildRecord&)> Act;
        bool bAccepted;
        // Null in the rows that expect a refusal; for those the loop compares the complete world
        // instead.
        std::function<void(const FKRVPlayerRecord&, const FKRVBuildRecord&)> Check;
    };
    // Reads the current revision and the next sequence from the copy, so a row using this helper
    // fails for the reason it names and not for a stale number. Rows about wrong numbers call
    // ApplyStorageTransfer directly.
    auto Deposit = [](FKRVWorldRecord& W, const FGuid& Piece, const FGuid& Item, int32 Count) {
        const FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Profile("camp owner"));
        int64 Revision = 0;
        for (const FKRVBuildRecord& B : W.Builds)
            if (B.Id == Piece)
                Revision = B.Revision;
        return ApplyStorageTransfer(W, Profile("camp owner"), Piece, Revision, P.StorageSequence + 1, Item, Count, true);
    };
    auto Withdraw = [](FKRVWorldRecord& W, const FGuid& Piece, const FGuid& Item, int32 Count) {
        const FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Profile("camp owner"));
        int64 Revision = 0;
        for (const FKRVBuildRecord& B : W.Builds)
            if (B.Id == Piece)
                Revision = B.Revision;
        return ApplyStorageTransfer(W, Profile("camp owner"), Piece, Revision, P.StorageSequence + 1, Item, Count, false);
    };
    // Appends a stack without checking mass and without joining stacks of the same item. That is
    // how the rows get exact stack counts and two separate stacks of wood in one chest.
    auto Fill = [](TArray<FKRVStack>& Stacks, const char* Item, int32 Count, double Now) { Stacks.push_back(MakeStack(Item, Count, Now)); };
    const FGuid ChestKey = ChestId;
    const FRow Rows[] = {
        {"withdraw 30 kg carrying 60",
         [&](auto& W, auto& P, auto& C) { Fill(P.Inventory, "I_WOOD", 60, W.SimulationSeconds); Fill(C.Contents, "I_WOOD", 30, W.SimulationSeconds); },
         [&](auto& W, auto&, auto& C) { return Withdraw(W, ChestKey, C.Contents[0].InstanceId, 30); }, false, nullptr},
        {"withdraw 30 kg carrying 50: fits exactly",
         [&](auto& W, auto& P, auto& C) { Fill(P.Inventory, "I_WOOD", 50, W.SimulationSeconds); Fill(C.Contents, "I_WOOD", 30, W.SimulationSeconds); },
         [&](auto& W, auto&, auto& C) { return Withdraw(W, ChestKey, C.Contents[0].InstanceId, 30); }, true,
         [](const auto& P, const auto& C) { EXPECT_EQ(CountItems(P.Inventory, FName("I_WOOD"), -1.0), 80); EXPECT_TRUE(C.Contents.empty()); }},
        {"withdraw 30 kg carrying 50 while a 2 kg craft runs",
         [&](auto& W, auto& P, auto& C) {
             // 48 kg carried and 31 kg from the chest make 79, which would fit under 80. The
             // running craft will add 2 kg, giving 81, so the withdrawal has to be refused now;
             // otherwise the finished item would have no room.
             Fill(P.Inventory, "I_WOOD", 48, W.SimulationSeconds);
             Fill(C.Contents, "I_WOOD", 31, W.SimulationSeconds);
             P.CraftingItem = FName("I_STONE_PICK");
             P.CraftingRemaining = 5.0;
             P.CraftOperation = FGuid::NewGuid();
         },
         [&](auto& W, auto&, auto& C) { return Withdraw(W, ChestKey, C.Contents[0].InstanceId, 31); }, false, nullptr},
        {"deposit 3 of 5 keeps the source id",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 3); }, true,
         [&](const auto& P, const auto& C) {
             // A split leaves two stacks, 2 in the backpack and 3 in the chest, and they must not
             // share an id because later requests name a stack by it. An accepted transfer also
             // raises the chest's revision and the player's counter and starts a cooldown of 0.15
             // s.
             ASSERT_EQ(P.Inventory.size(), 1u);
             EXPECT_EQ(P.Inventory[0].Count, 2);
             ASSERT_EQ(C.Contents.size(), 1u);
             EXPECT_EQ(C.Contents[0].Count, 3);
             EXPECT_NE(C.Contents[0].InstanceId, P.Inventory[0].InstanceId);
             EXPECT_EQ(C.Revision, 2);
             EXPECT_EQ(P.StorageSequence, 1);
             EXPECT_EQ(P.TransferCooldown, 0.15);
         }},
        {"deposit all 5 keeps the id",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 5); }, true,
         [&](const auto& P, const auto& C) { EXPECT_TRUE(P.Inventory.empty()); ASSERT_EQ(C.Contents.size(), 1u); EXPECT_EQ(C.Contents[0].Count, 5); }},
        {"a filled waterskin does not split",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_WATERSKIN", 2, W.SimulationSeconds); P.Inventory[0].WaterLiters = 1.0; },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, false, nullptr},
        {"a filled waterskin moves whole with its water",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_WATERSKIN", 1, W.SimulationSeconds); P.Inventory[0].WaterLiters = 2.0; },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, true,
         [](const auto&, const auto& C) { EXPECT_NEAR(GetCarriedMassKg(C.Contents), 2.5, 1e-6); }},
        {"a spoiled ration stays in the inventory",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_RATION_PLANT", 2, W.SimulationSeconds); P.Inventory[0].ExpiresAt = W.SimulationSeconds; },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, false, nullptr},
        {"a spoiled ration stays in the chest",
         [&](auto& W, auto&, auto& C) { Fill(C.Contents, "I_RATION_PLANT", 2, W.SimulationSeconds); C.Contents[0].ExpiresAt = W.SimulationSeconds; },
         [&](auto& W, auto&, auto& C) { return Withdraw(W, ChestKey, C.Contents[0].InstanceId, 1); }, false, nullptr},
        {"the equipped spear is unequipped",
         [&](auto& W, auto& P, auto&) {
             // The fighter state is first set to the opposite of what Check expects, so the row
             // passes just when the deposit really resets it. Were the weapon id kept, the player
             // would go on holding a spear that lies in the chest.
             Fill(P.Inventory, "I_SPEAR", 1, W.SimulationSeconds);
             P.Slice.Weapon = P.Inventory[0].InstanceId;
             P.Slice.Fighter.Durability = 100.0;
             P.Slice.Fighter.Cancelled = P.Slice.Fighter.HitSpent = false;
         },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, true,
         [](const auto& P, const auto&) {
             EXPECT_FALSE(P.Slice.Weapon.IsValid());
             EXPECT_EQ(P.Slice.Fighter.Durability, 0.0);
             EXPECT_TRUE(P.Slice.Fighter.Cancelled && P.Slice.Fighter.HitSpent);
         }},
        {"the equipped shield is unequipped",
         [&](auto& W, auto& P, auto&) {
             // The same idea for the shield. Guarding has to end together with the item, or the
             // player would keep a raised guard with nothing to hold.
             Fill(P.Inventory, "I_SHIELD_WOOD", 1, W.SimulationSeconds);
             P.Slice.Shield = P.Inventory[0].InstanceId;
             P.Slice.Fighter.ShieldDurability = 100.0;
             P.Slice.Fighter.GuardRequested = P.Slice.Fighter.Guarding = true;
         },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, true,
         [](const auto& P, const auto&) {
             EXPECT_FALSE(P.Slice.Shield.IsValid());
             EXPECT_EQ(P.Slice.Fighter.ShieldDurability, 0.0);
             EXPECT_FALSE(P.Slice.Fighter.GuardRequested || P.Slice.Fighter.Guarding);
         }},
        {"the equipped axe is unequipped",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE_AXE", 1, W.SimulationSeconds); P.EquippedInstance = P.Inventory[0].InstanceId; },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, true,
         [](const auto& P, const auto&) { EXPECT_FALSE(P.EquippedInstance.IsValid()); }},
        {"replayed sequence",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); P.StorageSequence = 4; },
         [&](auto& W, auto& P, auto&) { return ApplyStorageTransfer(W, Profile("camp owner"), ChestKey, 1, 4, P.Inventory[0].InstanceId, 1, true); }, false,
         nullptr},
        {"skipped sequence",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return ApplyStorageTransfer(W, Profile("camp owner"), ChestKey, 1, 2, P.Inventory[0].InstanceId, 1, true); }, false,
         nullptr},
        {"a client's INT64_MIN sequence",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return ApplyStorageTransfer(W, Profile("camp owner"), ChestKey, 1, INT64_MIN, P.Inventory[0].InstanceId, 1, true); },
         false, nullptr},
        {"cooldown 0.149 left",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); P.TransferCooldown = 0.149; },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, false, nullptr},
        {"stale revision",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return ApplyStorageTransfer(W, Profile("camp owner"), ChestKey, 2, 1, P.Inventory[0].InstanceId, 1, true); }, false,
         nullptr},
        {"count 0",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 0); }, false, nullptr},
        {"count -1",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, -1); }, false, nullptr},
        {"count above the stack",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 6); }, false, nullptr},
        {"a stack that is not there",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto&, auto&) { return Deposit(W, ChestKey, FGuid::NewGuid(), 1); }, false, nullptr},
        {"1,000 destination stacks",
         [&](auto& W, auto& P, auto& C) {
             // The stored herbs are a different item from the fibre, so the deposit cannot join an
             // existing stack and needs a new one. That would be number 1,001.
             Fill(P.Inventory, "I_FIBER", 1, W.SimulationSeconds);
             for (int32 I = 0; I < 1000; ++I)
                 Fill(C.Contents, "I_HERB", 1, W.SimulationSeconds);
         },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, false, nullptr},
        {"999 destination stacks",
         [&](auto& W, auto& P, auto& C) {
             // One stack fewer than in the row above: 999 + 1 = 1,000 is still accepted, so the
             // limit is inclusive.
             Fill(P.Inventory, "I_FIBER", 1, W.SimulationSeconds);
             for (int32 I = 0; I < 999; ++I)
                 Fill(C.Contents, "I_HERB", 1, W.SimulationSeconds);
         },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, true,
         [](const auto&, const auto& C) { EXPECT_EQ(C.Contents.size(), 1000u); }},
        {"the chest's mass bound met exactly",
         [&](auto& W, auto& P, auto& C) { Fill(C.Contents, "I_WOOD", 100, W.SimulationSeconds); Fill(C.Contents, "I_WOOD", 50, W.SimulationSeconds); Fill(P.Inventory, "I_WOOD", 10, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 10); }, true,
         [](const auto&, const auto& C) { EXPECT_EQ(GetCarriedMassKg(C.Contents), 160.f); }},
        {"one float step above the chest's bound",
         [&](auto& W, auto& P, auto& C) {
             // 150 kg of wood and the 50 fibres bring the chest to its bound of 160 kg. Summing
             // fractional float masses can end slightly above a round number, so the transfer must
             // tolerate 0.0001 kg and the check allows the same.
             Fill(C.Contents, "I_WOOD", 100, W.SimulationSeconds); Fill(C.Contents, "I_WOOD", 50, W.SimulationSeconds);
             Fill(P.Inventory, "I_FIBER", 50, W.SimulationSeconds);
         },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 50); }, true,
         [](const auto&, const auto& C) { EXPECT_LE(GetCarriedMassKg(C.Contents), 160.0001f); }},
        {"eleven kilograms into ten",
         [&](auto& W, auto& P, auto& C) { Fill(C.Contents, "I_WOOD", 100, W.SimulationSeconds); Fill(C.Contents, "I_WOOD", 50, W.SimulationSeconds); Fill(P.Inventory, "I_WOOD", 11, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 11); }, false, nullptr},
        {"the player's bound met exactly",
         [&](auto& W, auto& P, auto& C) { Fill(P.Inventory, "I_WOOD", 79, W.SimulationSeconds); Fill(C.Contents, "I_FIBER", 5, W.SimulationSeconds); },
         [&](auto& W, auto&, auto& C) { return Withdraw(W, ChestKey, C.Contents[0].InstanceId, 5); }, true,
         [](const auto& P, const auto&) { EXPECT_LE(GetCarriedMassKg(P.Inventory), 80.0001f); }},
        {"one fibre above the player's bound",
         [&](auto& W, auto& P, auto& C) { Fill(P.Inventory, "I_WOOD", 79, W.SimulationSeconds); Fill(C.Contents, "I_FIBER", 6, W.SimulationSeconds); },
         [&](auto& W, auto&, auto& C) { return Withdraw(W, ChestKey, C.Contents[0].InstanceId, 6); }, false, nullptr},
        {"a foreign chest",
         [&](auto& W, auto& P, auto& C) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); C.Owner = Profile("visitor"); KRVWorldFixtures::AddPlayer(W, Profile("visitor")); },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, false, nullptr},
        {"an unfinished chest",
         [&](auto& W, auto& P, auto& C) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); C.Stage = FName("Building"); C.Remaining = 10.0; C.Health = 150.f; },
         [&](auto& W, auto& P, auto&) { return Deposit(W, ChestKey, P.Inventory[0].InstanceId, 1); }, false, nullptr},
        {"a piece without storage",
         [&](auto& W, auto& P, auto&) { Fill(P.Inventory, "I_STONE", 5, W.SimulationSeconds); },
         [&](auto& W, auto& P, auto&) { return ApplyStorageTransfer(W, Profile("camp owner"), F, 1, 1, P.Inventory[0].InstanceId, 1, true); }, false, nullptr},
    };
    for (const FRow& Row : Rows)
    {
        SCOPED_TRACE(Row.What);
        FKRVWorldRecord Candidate = Base;
        FKRVPlayerRecord& P = FindPlayerRecordChecked(Candidate, Owner);
        FKRVBuildRecord* C = nullptr;
        for (FKRVBuildRecord& B : Candidate.Builds)
            if (B.Id == ChestId)
                C = &B;
        Row.Arrange(Candidate, P, *C);
        // The copy is made after Arrange, so a refused row is compared with the arranged world and
        // not with Base.
        FKRVWorldRecord Arranged = Candidate;
        // Player and chest are looked up a second time because Arrange may have grown the arrays:
        // the foreign chest row adds a player, which can move the records and leave the first
        // references dangling.
        FKRVPlayerRecord& P2 = FindPlayerRecordChecked(Candidate, Owner);
        FKRVBuildRecord* C2 = nullptr;
        for (FKRVBuildRecord& B : Candidate.Builds)
            if (B.Id == ChestId)
                C2 = &B;
        const bool bDone = Row.Act(Candidate, P2, *C2);
        EXPECT_EQ(bDone, Row.bAccepted);
        if (!bDone)
        {
            EXPECT_TRUE(Candidate == Arranged) << "a refusal changes nothing";
            continue;
        }
        if (Row.Check)
            Row.Check(FindPlayerRecordChecked(Candidate, Owner), *C2);
        // Every accepted transfer commits through the store and keeps it open.
        EXPECT_TRUE(Mode->Store->Commit(FKRVWorldRecord(Candidate))) << Mode->Store->LastError;
        // An assertion and not an expectation, because a closed store would make the remaining
        // rows fail for a reason that is not theirs.
        ASSERT_TRUE(Mode->Store->bOpen);
    }

    // A station holding jobs keeps room for their outputs.
    FKRVWorldRecord Station = Live();
    // Live() now holds the world of the last accepted row and not Base, so inventory, counter and
    // cooldown are set back before the bench is tried. A leftover cooldown alone would refuse the
    // transfer.
    FKRVPlayerRecord& P = FindPlayerRecordChecked(Station, Owner);
    P.Inventory = {MakeStack("I_WOOD", 41, Station.SimulationSeconds)};
    P.StorageSequence = 0;
    P.TransferCooldown = 0.0;
    for (FKRVBuildRecord& B : Station.Builds)
        if (B.Id == Bench)
        {
            FKRVStationTask Job;
            Job.Id = FGuid::NewGuid();
            Job.Owner = Owner;
            Job.Item = FName("I_CORD");
            Job.Remaining = 10.0;
            // The bench holds 60 kg, and this job keeps 20 of them for its output. That leaves 40
            // kg, so 41 wood must be refused and 40 is the most that fits.
            Job.ReservedOutputKg = 20.0;
            B.Jobs.push_back(Job);
        }
    auto BenchRevision = [&] {
        for (const FKRVBuildRecord& B : Station.Builds)
            if (B.Id == Bench)
                return B.Revision;
        return int64(0);
    };
    EXPECT_FALSE(ApplyStorageTransfer(Station, Owner, Bench, BenchRevision(), 1, P.Inventory[0].InstanceId, 41, true)) << "60 - 20 reserved";
    // Just inside and just past the tolerance of the reserved capacity.
    for (const auto& [Reserved, bAccepted] : {std::pair<double, bool>{20.0001 + 1e-9, false}, {20.0001 - 1e-9, true}})
    {
        // The refused transfer above changed nothing, so both copies start with storage sequence 0
        // and both may send 1.
        FKRVWorldRecord Edge = Station;
        for (FKRVBuildRecord& B : Edge.Builds)
            if (B.Id == Bench)
                B.Jobs[0].ReservedOutputKg = Reserved;
        const FGuid Wood = FindPlayerRecordChecked(Edge, Owner).Inventory[0].InstanceId;
        EXPECT_EQ(ApplyStorageTransfer(Edge, Owner, Bench, BenchRevision(), 1, Wood, 40, true), bAccepted) << Reserved;
        if (bAccepted)
        {
            // The accepted edge case is also committed, which shows that the store's validation
            // draws the line no lower than the transfer does. If it did, an accepted request could
            // close the store.
            EXPECT_TRUE(Mode->Store->Commit(std::move(Edge))) << Mode->Store->LastError;
        }
    }
}

TEST_F(CampRequests, Handlers)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid ChestId = AddPiece("B_CHEST_SMALL", -5, 5, 0, F, [](FKRVBuildRecord& C) { C.OffsetY = -1; });
    // The frame takes quarter 1 and the wall quarter 3, which leaves quarter 2 free for the rows
    // that place a wall. The door row asks for quarter 0, where there is no frame to hold it.
    const FGuid Frame = AddPiece("B_DOOR_FRAME_WOOD", -5, 5, 1, F);
    const FGuid Wall = AddPiece("B_WALL_WOOD", -5, 5, 3, F);
    Give("I_STONE", 3);

    struct FRow
    {
        const char* What;
        std::function<void()> Request;
        const char* Feedback;
        // True when the request must add exactly one journal record; otherwise the journal must
        // stand still.
        bool bCommitted;
    };
    // The rows share one world and run from top to bottom, so their order matters. The wall placed
    // in one row is the LastPiece that the next rows fund, cancel and touch again, and a transfer
    // is possible just after the row that opens the chest. The refused transfers leave the storage
    // counter alone, so the later ones send sequence 1 again.
    const FRow Rows[] = {
        {"X outside", [&] { Place("B_WALL_WOOD", -8, 5); }, KRVCampText::OutsideParcel, false},
        {"Y INT32_MIN", [&] { Place("B_WALL_WOOD", -5, INT32_MIN); }, KRVCampText::OutsideParcel, false},
        {"quarter 4", [&] { Place("B_WALL_WOOD", -5, 5, 4); }, KRVCampText::OutsideParcel, false},
        {"shift INT32_MIN", [&] { Place("B_CHEST_SMALL", -5, 5, 0, INT32_MIN); }, KRVCampText::OutsideParcel, false},
        {"unknown kind", [&] { Place("B_NOTHING", -5, 5); }, "", false},
        {"sequence +2", [&] { Place("B_WALL_WOOD", -5, 5, 2, 0, 0, Construction() + 2); }, "", false},
        {"sequence INT64_MIN", [&] { Place("B_WALL_WOOD", -5, 5, 2, 0, 0, INT64_MIN); }, "", false},
        {"a wall without a complete own foundation", [&] { Place("B_WALL_WOOD", -5, 6); }, NoOwnSupport, false},
        {"a door in a frame of another quarter", [&] { Place("B_DOOR_WOOD", -5, 5, 0); }, NoOwnSupport, false},
        {"a wall on the wall", [&] { Place("B_WALL_WOOD", -5, 5, 3); }, "Las piezas no pueden superponerse.", false},
        {"a wall with a shift", [&] { Place("B_WALL_WOOD", -5, 5, 2, 1); }, "Encaje no valido.", false},
        {"occupied volume", [&] { bClear = false; Place("B_WALL_WOOD", -5, 5, 2); bClear = true; }, KRVCampText::CannotPlace, false},
        {"interact with a wall", [&] { Interact(Wall); }, KRVCampText::StillBuilding, false},
        {"interact out of reach", [&] { bReach = false; Interact(Wall); bReach = true; }, KRVCampText::NotYours, false},
        {"interact at a stale revision", [&] { Interact(Wall, false, 7); }, KRVCampText::NotYours, false},
        {"interact with nothing", [&] { Interact(FGuid()); }, KRVCampText::NotYours, false},
        {"cancel a complete piece", [&] { Interact(Wall, true); }, "", false},
        {"interact at a wrong sequence", [&] { Interact(Wall, false, {}, Construction() + 3); }, "", false},
        {"a wall placed", [&] { Place("B_WALL_WOOD", -5, 5, 2); }, KRVCampText::Placed, true},
        {"funding without materials", [&] { Interact(LastPiece().Id); }, KRVCampText::NothingOwed, false},
        {"cancelling the plan", [&] { Interact(LastPiece().Id, true); }, KRVCampText::Cancelled, true},
        {"interact with the cancelled plan", [&] { Interact(LastPiece().Id); }, KRVCampText::StillBuilding, false},
        {"cancel the cancelled plan", [&] { Interact(LastPiece().Id, true); }, "", false},
        {"transfer without the view", [&] { Mode->HandleStorageTransfer(Pawn, ChestId, 1, 1, Me().Inventory[0].InstanceId, 1, true); }, "", false},
        {"open the chest", [&] { Interact(ChestId); }, "", false},
        {"transfer refused", [&] { Mode->HandleStorageTransfer(Pawn, ChestId, 1, 1, Me().Inventory[0].InstanceId, 4, true); }, KRVCampText::TransferRefused,
         false},
        {"transfer out of reach", [&] { bReach = false; Mode->HandleStorageTransfer(Pawn, ChestId, 1, 1, Me().Inventory[0].InstanceId, 1, true); bReach = true; }, "",
         false},
        {"transfer", [&] { Mode->HandleStorageTransfer(Pawn, ChestId, 1, 1, Me().Inventory[0].InstanceId, 1, true); }, KRVCampText::Transferred, true},
        {"close the chest", [&] { Interact(ChestId, false, 2); }, "", false},
    };
    for (const FRow& Row : Rows)
    {
        SCOPED_TRACE(Row.What);
        const int64 Before = Lsn();
        const int64 Sequence = Construction();
        Pawn->Feedback.clear();
        Row.Request();
        EXPECT_EQ(Pawn->Feedback, Row.Feedback);
        EXPECT_EQ(Lsn(), Before + (Row.bCommitted ? 1 : 0));
        // Only placing and cancelling use up a construction number here; opening a chest or moving
        // items does not. The rows are found by their text, so renaming one in the table without
        // changing these comparisons also changes what is expected of it.
        const bool bConstruction = FString(Row.What) == "a wall placed" || FString(Row.What) == "cancelling the plan";
        EXPECT_EQ(Construction(), Sequence + (bConstruction ? 1 : 0));
        if (FString(Row.What) == "open the chest")
        {
            // Opening copies the chest's identity and revision to the pawn, and transfers rely on
            // that view. It commits nothing and writes no sentence.
            EXPECT_EQ(Pawn->OpenChest, ChestId);
            EXPECT_EQ(Pawn->ChestRevision, 1);
        }
        if (FString(Row.What) == "transfer")
        {
            // The open view has to follow the transfer at once. The raised revision is what the
            // client must send next; with the old 1 its next request would be stale.
            EXPECT_EQ(Pawn->ChestRevision, 2);
            EXPECT_EQ(Pawn->ChestContents.size(), 1u);
            EXPECT_EQ(Pawn->StorageSequence, 1);
        }
        if (FString(Row.What) == "close the chest")
        {
            EXPECT_FALSE(Pawn->OpenChest.IsValid());
        }
    }
    (void)Frame;
}

TEST_F(CampRequests, PlacementReachSightAndLimits)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    // 600 cm from the eyes is in reach, 600.1 cm is not.
    for (const auto& [Distance, Expected] : {std::pair<double, const char*>{600.1, KRVCampText::CannotPlace}, {600.0, KRVCampText::Placed}})
    {
        // The eyes are 65 cm above the actor's location, so Z = 25 puts them at 90, level with the
        // centre of the planned chest at (-2000, 2000, 90). The distance then lies wholly along Y
        // and can be set to a tenth of a centimetre.
        Pawn->SetActorLocation(FVector(-2000.0, 2000.0 - Distance, 90.0 - 65.0));
        Place("B_CHEST_SMALL", -5, 5);
        EXPECT_EQ(Pawn->Feedback, Expected) << Distance;
    }
    // A box between the eyes and the plan's centre.
    Pawn->SetActorLocation(FVector(-2000, 1700, 100));
    // The box stands 60 cm in front of the pawn, between it and the wall's place, and is removed
    // again before the plan limit is tried.
    AStaticMeshActor* Box = AddBox(FVector(-2000, 1760, 150), FVector(50, 10, 100));
    Place("B_WALL_WOOD", -5, 5, 2);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::NeedsSight);
    Box->Destroy();
    // Four unpaid plans at most.
    Place("B_WALL_WOOD", -5, 5, 1);
    Place("B_WALL_WOOD", -5, 5, 2);
    Place("B_WALL_WOOD", -5, 5, 3);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Placed);
    Place("B_DOOR_FRAME_WOOD", -5, 5, 0);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::TooManyPlans);

    // A station transfer right after its inspection, but not 2 s later.
    const FGuid Bench = AddPiece("B_STATION_S_WORKBENCH", -5, 6, 0, AddPiece("B_FOUNDATION_WOOD", -5, 6));
    Give("I_STONE", 2);
    // The age that is too old is tried first. As it changes nothing, the second try can use the
    // same bench revision 1 and still finds a stone to move.
    for (const auto& [Since, Expected] : {std::pair<double, const char*>{2.0, ""}, {1.0, KRVCampText::Transferred}})
    {
        // The view is filled in by hand, so the only difference between the two passes is the age
        // of the inspection in simulation time.
        Pawn->SliceView = FKRVSliceView();
        Pawn->SliceView.Kind = FName("STATION");
        Pawn->SliceView.Owner = true;
        Pawn->SliceView.Target = Bench;
        Pawn->LastInspectionTime = Live().SimulationSeconds - Since;
        Pawn->Feedback.clear();
        Mode->HandleStorageTransfer(Pawn, Bench, 1, Me().StorageSequence + 1, Me().Inventory.back().InstanceId, 1, true);
        EXPECT_EQ(Pawn->Feedback, Expected) << Since;
    }
    (void)F;
}

TEST_F(CampRequests, RecordLimitAndSequenceBounds)
{
    // Cancelled records count toward validation's bound.
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid ChestId = AddPiece("B_CHEST_SMALL", -5, 5, 0, F);
    Give("I_STONE", 2);
    CommitEdit([&](FKRVWorldRecord& W) {
        // Fills the world with cancelled walls up to 4,999 records, which leaves room for one.
        // They all share one cell and quarter; being cancelled they do not occupy it, so the real
        // wall can still be placed in the same spot.
        while (W.Builds.size() < 4999)
        {
            FKRVBuildRecord Gone = MakeCompletePiece("B_WALL_WOOD", Owner, -5, 5, 0, F);
            Gone.Stage = FName("Cancelled");
            Gone.Health = 0.f;
            Gone.Remaining = 60.0;
            Gone.Paid.Empty();
            W.Builds.push_back(Gone);
        }
    });
    Place("B_WALL_WOOD", -5, 5, 0);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::Placed);
    EXPECT_EQ(Live().Builds.size(), 5000u);
    // Cancelling keeps the record, so the world stays at 5,000 and the next placement is refused
    // even though the cell is free again.
    Interact(LastPiece().Id, true);
    const int64 Before = Lsn();
    Place("B_WALL_WOOD", -5, 5, 0);
    EXPECT_EQ(Pawn->Feedback, KRVCampText::PieceLimit);
    EXPECT_EQ(Lsn(), Before);
    // Two accepted requests, one placement and one cancellation. The refused placement used no
    // number.
    EXPECT_EQ(Construction(), 2);

    // Fault 5: a counter at validation's bound cannot rise; the request is dropped.
    CommitEdit([&](FKRVWorldRecord& W) {
        FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Owner);
        P.ConstructionSequence = MaxSequence;
        P.StorageSequence = MaxSequence;
    });
    Mode->SyncAllBodies();
    const int64 AtBound = Lsn();
    // MaxSequence + 1 is the right next number for this player, so it is the bound alone that
    // stops the request. Were it accepted, the new counter would fail validation and the commit
    // would close the store.
    Place("B_WALL_WOOD", -5, 5, 0, 0, 0, MaxSequence + 1);
    EXPECT_EQ(Pawn->Feedback, "");
    // A complete foundation normally answers StillBuilding. The empty text shows that the request
    // was dropped before the piece was looked at.
    Interact(F, false, {}, MaxSequence + 1);
    EXPECT_EQ(Pawn->Feedback, "");
    // Set by hand because an interaction can no longer open the chest at this counter. Without it
    // the transfer would be dropped for the missing view and the bound would not be tested.
    Pawn->OpenChest = ChestId;
    Mode->HandleStorageTransfer(Pawn, ChestId, 1, MaxSequence + 1, Me().Inventory[0].InstanceId, 1, true);
    EXPECT_EQ(Pawn->Feedback, "");
    EXPECT_EQ(Lsn(), AtBound);
}

TEST_F(CampRequests, HabitatBesideADoorSwing)
{
    // For each quarter, the habitat in the cell the door opens into is refused in
    // either order with the sentence of the habitat step.
    Pawn->SetActorLocation(FVector(-2000, 2000, 100));
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    // The neighbouring cell on the swing side of a door at (-5, 5), indexed by quarter: quarter 0
    // opens toward (-5, 6), quarter 1 toward (-6, 5), and so on round the cell.
    const int32 Into[4][2] = {{-5, 6}, {-6, 5}, {-5, 4}, {-4, 5}};
    TArray<FGuid> Slabs;
    for (const auto& Cell : Into)
        Slabs.push_back(AddPiece("B_FOUNDATION_WOOD", Cell[0], Cell[1]));
    for (int32 Q = 0; Q < 4; ++Q)
    {
        SCOPED_TRACE(Q);
        // The midpoint between the two cells, so that both are in reach: cells are 400 cm wide,
        // and the sum of two cell numbers times 200 is the average of their centres. For quarter 0
        // that is (-2000, 2200).
        Pawn->SetActorLocation(FVector((-5 + Into[Q][0]) * 200.0, (5 + Into[Q][1]) * 200.0, 100.0));
        const FKRVWorldRecord Clean = Live();
        const FGuid Frame = AddPiece("B_DOOR_FRAME_WOOD", -5, 5, Q, F);
        AddPiece("B_HABITAT", Into[Q][0], Into[Q][1], 0, Slabs[Q]);
        Place("B_DOOR_WOOD", -5, 5, Q);
        EXPECT_EQ(Pawn->Feedback, HabitatReserves) << "door second";
        // The door was refused and added no record, so the last one is still the habitat. Removing
        // it clears the way for the opposite order.
        CommitEdit([&](FKRVWorldRecord& W) { W.Builds.pop_back(); });
        AddPiece("B_DOOR_WOOD", -5, 5, Q, Frame);
        Place("B_HABITAT", Into[Q][0], Into[Q][1]);
        EXPECT_EQ(Pawn->Feedback, HabitatNeedsSpace) << "habitat second";
        // Puts the pieces back as they were before this quarter, so its frame and door cannot
        // influence the next one.
        CommitEdit([&](FKRVWorldRecord& W) { W.Builds = Clean.Builds; });
    }
}

TEST_F(CampRules, NoFreeze)
{
    // Seeded requests and ticks of any kind, cell, quarter and offset with random seam answers: every
    // accepted change commits and the store stays open.
    Pawn->SetActorLocation(FVector(-2000, 2000, 100));
    Give("I_WOOD", 60);
    Give("I_FIBER", 10);
    Give("I_CORD", 4);
    Give("I_STONE", 5);
    // The fixed seed repeats the same run with one toolchain. The standard leaves open how
    // uniform_int_distribution maps the numbers and in which order the arguments of a call are
    // evaluated, so another compiler or library may walk a different path.
    std::mt19937 Random(27);
    auto Pick = [&](int32 Lo, int32 Hi) { return std::uniform_int_distribution<int32>(Lo, Hi)(Random); };
    // The first five are the common pieces and are drawn more often than the rest. The last name
    // is no real kind and keeps the unknown piece path in the mix.
    const char* Kinds[] = {"B_FOUNDATION_WOOD", "B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_DOOR_WOOD", "B_CHEST_SMALL",
                           "B_HABITAT", "B_STATION_S_WORKBENCH", "B_STATION_S_TANNERY", "B_NOTHING"};
    int32 Accepted = 0;
    // A complete camp on the nine cells in reach gives the random pieces their supports.
    for (int32 X = -6; X <= -4; ++X)
        for (int32 Y = 4; Y <= 6; ++Y)
            AddPiece("B_FOUNDATION_WOOD", X, Y);
    for (int32 Step = 0; Step < 1000 && Mode->Store->bOpen; ++Step)
    {
        // The volume is blocked in one step of four and the target out of reach in one of six. The
        // answers are drawn before the action, so they also hold for all frames of a tick step.
        bClear = Pick(0, 3) != 0;
        bReach = Pick(0, 5) != 0;
        // Of the ten values, 0 to 2 place, 3 to 5 interact, 6 moves items and 7 to 9 run frames.
        // An interaction or transfer falls through to frames while there is no piece.
        const int32 Action = Pick(0, 9);
        const int64 Before = Lsn();
        // Mostly the nine cells within reach, mostly the common pieces.
        const bool bNear = Pick(0, 4) != 0;
        if (Action <= 2)
            Place(Kinds[Pick(0, 1) ? Pick(0, 4) : Pick(0, 8)], bNear ? Pick(-6, -4) : Pick(-7, -3), bNear ? Pick(4, 6) : Pick(3, 7), Pick(0, 3),
                  Pick(-1, 1), Pick(-1, 1));
        else if (Action <= 5 && !Live().Builds.empty())
        {
            const FKRVBuildRecord& Target = Live().Builds[static_cast<size_t>(Pick(0, Num(Live().Builds) - 1))];
            // A cancellation needs action 5 and a further one in three, about one interaction in
            // nine, so that most plans live long enough to be paid.
            Interact(Target.Id, Action == 5 && Pick(0, 2) == 0);
        }
        else if (Action == 6 && !Live().Builds.empty())
        {
            const FKRVBuildRecord& Target = Live().Builds[static_cast<size_t>(Pick(0, Num(Live().Builds) - 1))];
            const bool bDeposit = Pick(0, 1) == 1;
            // The source is the backpack for a deposit and the target's contents for a withdrawal.
            // Any piece may be the target, also one without storage, and such a request must be
            // refused without harm to the store.
            const TArray<FKRVStack>& From = bDeposit ? Me().Inventory : Target.Contents;
            if (!From.empty())
            {
                // Opening is skipped here so that transfers happen often enough in a random run;
                // the handler still makes its other checks.
                Pawn->OpenChest = Target.Id;
                Mode->HandleStorageTransfer(Pawn, Target.Id, Target.Revision, Me().StorageSequence + 1,
                                            From[static_cast<size_t>(Pick(0, Num(From) - 1))].InstanceId, Pick(1, 5), bDeposit);
            }
        }
        else
            Frames(Pick(1, 30), Pick(0, 1) ? 0.5f : 1.f / 60.f);
        if (Lsn() != Before && (Pawn->Feedback == KRVCampText::Placed || Pawn->Feedback == KRVCampText::Saved ||
                                Pawn->Feedback == KRVCampText::Transferred || Pawn->Feedback == KRVCampText::Cancelled))
            ++Accepted;
        if (Step % 10 == 0 && Mode->Store->bOpen)
        {
            // What still fits the backpack.
            CommitEdit([&](FKRVWorldRecord& W) {
                // The results of AddItems are ignored because a full backpack may refuse an item,
                // and that is fine here. The refill keeps funding possible over the thousand
                // steps, since payments would otherwise use up the starting materials.
                FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Owner);
                for (const char* Item : {"I_WOOD", "I_FIBER", "I_CORD"})
                    AddItems(P.Inventory, FName(Item), FName(Item) == FName("I_WOOD") ? 20 : 4, W.SimulationSeconds, 80.f);
            });
            Mode->SyncAllBodies();
        }
    }
    ASSERT_TRUE(Mode->Store->bOpen) << Mode->Store->LastError;
    // Guards against an empty success: a run in which everything was refused would also keep the
    // store open. The extra text shows the last answer, the number of pieces and whether the pawn
    // could still act.
    EXPECT_GE(Accepted, 10) << Pawn->Feedback << " " << Live().Builds.size() << " " << Mode->CanAct(Pawn);
}

// A door in a legal world validates at every swing position against each shipped kind around it.
TEST(CampRulesNoFreeze, DoorSwingAgainstShippedKinds)
{
    const FString Owner = Profile("camp owner");
    FKRVWorldRecord Base = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    KRVWorldFixtures::AddPlayer(Base, Owner);
    // Complete foundations on the nine cells around (-5, 5).
    TMap<int32, FGuid> Slabs;
    for (int32 DX = -1; DX <= 1; ++DX)
        for (int32 DY = -1; DY <= 1; ++DY)
        {
            Base.Builds.push_back(MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5 + DX, 5 + DY, 0, FGuid()));
            // DX * 10 + DY gives a different key for each of the nine cells, from -11 to 11, with
            // 0 for the centre.
            Slabs.Add(DX * 10 + DY, Base.Builds.back().Id);
        }
    const FGuid Centre = Slabs.FindRef(0);
    int32 Tried = 0, Legal = 0;
    for (int32 Q = 0; Q < 4; ++Q)
    {
        FKRVWorldRecord WithDoor = Base;
        const FKRVBuildRecord Frame = MakeCompletePiece("B_DOOR_FRAME_WOOD", Owner, -5, 5, Q, Centre);
        FKRVBuildRecord Door = MakeCompletePiece("B_DOOR_WOOD", Owner, -5, 5, Q, Frame.Id);
        WithDoor.Builds.push_back(Frame);
        WithDoor.Builds.push_back(Door);
        for (int32 DX = -1; DX <= 1; ++DX)
            for (int32 DY = -1; DY <= 1; ++DY)
                for (const auto& Kind : GetBuildDefinitions())
                    for (int32 R = 0; R < 4; ++R)
                        for (int32 OX = -1; OX <= 1; ++OX)
                        {
                            // Shifted positions are tried just for the small chest and the
                            // stations. For other kinds a shift would repeat cases that are
                            // refused for their fit before the door matters.
                            const bool bShifts = Kind.Key == FName("B_CHEST_SMALL") || !Kind.Value.StationId.IsNone();
                            if (OX != 0 && !bShifts)
                                continue;
                            FKRVWorldRecord World = WithDoor;
                            const FGuid Support = Slabs.FindRef(DX * 10 + DY);
                            // Each of the nine cells already has a foundation, and a door needs a
                            // frame as its support and not a slab, so neither kind could give a
                            // legal neighbour here.
                            if (Kind.Key == FName("B_FOUNDATION_WOOD") || Kind.Key == FName("B_DOOR_WOOD"))
                                continue;
                            FKRVBuildRecord Other =
                                MakeCompletePiece(Kind.Key.ToString().c_str(), Owner, -5 + DX, 5 + DY, R, Support, OX, 0);
                            // A piece the whole swing cannot reach is not affected by it.
                            const FKRVPieceShape Sweep = MakePieceShape(Door), Near = MakePieceShape(Other);
                            // The two rectangles are compared with a margin of one unit on every
                            // side, so pieces that just touch the door's area are still tried.
                            const bool bMeets = Near.MinX <= Sweep.MaxX + 1 && Sweep.MinX <= Near.MaxX + 1 && Near.MinY <= Sweep.MaxY + 1 &&
                                                Sweep.MinY <= Near.MaxY + 1;
                            if (!bMeets)
                                continue;
                            FString Reason;
                            ++Tried;
                            // Here the piece is not yet in the world and is checked as a new one,
                            // with false as the last argument. Once added, the door and the piece
                            // are checked as existing records, with true.
                            if (!ValidatePlacement(World, Other, Reason, false))
                                continue;
                            ++Legal;
                            World.Builds.push_back(Other);
                            // Both references are taken after push_back, which may move the array.
                            // The door was the last record of WithDoor, so its index is that size
                            // minus one.
                            FKRVBuildRecord& Leaf = World.Builds[WithDoor.Builds.size() - 1];
                            const FKRVBuildRecord& Placed = World.Builds.back();
                            // The pair's two placement checks are what a swing can change.
                            for (int32 K = 0; K <= 1024; ++K)
                            {
                                // 1,025 positions from shut to fully open. Steps of 1/1024 are
                                // exact in a float, so both ends are reached exactly and a
                                // reported k names one precise position.
                                Leaf.DoorAlpha = static_cast<float>(K) / 1024.f;
                                FString Error;
                                if (!ValidatePlacement(World, Leaf, Error, true) || !ValidatePlacement(World, Placed, Error, true))
                                {
                                    ADD_FAILURE() << Kind.Key.ToString() << " q" << Q << " at " << DX << "," << DY << " r" << R << " k" << K << ": " << Error;
                                    break;
                                }
                            }
                        }
    }
    // Both counts keep the test meaningful: some neighbours must have been legal, so swings were
    // really examined, and some must have been refused, so the placement check was not accepting
    // everything.
    EXPECT_GE(Legal, 10);
    EXPECT_GT(Tried, Legal);
}

// Fault 4: content whose recipe names equipped gear; funding that would take it is refused.
TEST(CampRulesFile, FundingKeepsEquipment)
{
    KRVContentFixture::FProject Project(true);
    FString Builds = KRVContentFixture::ShippedText("PrototypeBuilds.json");
    // The text must match the shipped file exactly, line break and indentation included. The
    // dimensions are part of it, so the replacement lands on the piece with this size and not on
    // another with the same recipe.
    const FString WallRecipe = "\"dimensionsM\": [4.0, 0.3, 3.0],\n    \"recipe\": [{\"itemId\": \"I_WOOD\", \"count\": 30}, {\"itemId\": \"I_FIBER\", \"count\": 6}]";
    const size_t At = Builds.find(WallRecipe);
    // If the shipped recipe is edited, the test stops here instead of probing unchanged content.
    ASSERT_NE(At, FString::npos);
    Builds.replace(At, WallRecipe.size(),
                   "\"dimensionsM\": [4.0, 0.3, 3.0],\n    \"recipe\": [{\"itemId\": \"I_STONE_AXE\", \"count\": 1}, {\"itemId\": \"I_SPEAR\", "
                   "\"count\": 1}, {\"itemId\": \"I_SHIELD_WOOD\", \"count\": 1}]");
    // Written before the probe starts, so the probe loads the changed recipe.
    Project.Write("PrototypeBuilds.json", Builds);
    const KRVContentFixture::FRun Run = Project.Probe("funding");
    ASSERT_EQ(Run.Status, 0) << Run.Output;
    // Each item is expected twice. Refused while equipped, with the world unchanged, shows the
    // protection; accepted while merely carried shows that the refusal comes from wearing it and
    // not from an item that could never pay.
    const char* Expected[] = {
        "fund I_STONE_AXE equipped=1 applied=0 unchanged=1",
        "fund I_SPEAR equipped=1 applied=0 unchanged=1",
        "fund I_SHIELD_WOOD equipped=1 applied=0 unchanged=1",
        "fund I_STONE_AXE equipped=0 applied=1 unchanged=0",
        "fund I_SPEAR equipped=0 applied=1 unchanged=0",
        "fund I_SHIELD_WOOD equipped=0 applied=1 unchanged=0",
    };
    for (const char* Line : Expected)
        EXPECT_NE(Run.Output.find(Line), FString::npos) << "missing: " << Line << "\n" << Run.Output;
}

// A listen host and two clients on the loopback network, both seams answering yes.
class CampRequestsNet : public FRequestHostTest
{
protected:
    CampRequestsNet() : FRequestHostTest(27) {}
};

// The owner places, funds and opens a chest through server calls, and then each client's own
// copies of the pawns are read. Feedback, counter and chest contents may appear just on the client
// they belong to.
TEST_F(CampRequestsNet, OwnerOnly)
{
    const FString WorldDir = FPaths::ProjectSavedDir() + "CampNet_" + FGuid::NewGuid().ToString() + "/Worlds/Local";
    ASSERT_TRUE(Mode->Store->Open(WorldDir, "Local")) << Mode->Store->LastError;
    const FString Profiles[2] = {Profile("net owner"), Profile("net visitor")};
    FKRVWorldRecord Candidate = Mode->Store->Record;
    for (const FString& Id : Profiles)
    {
        FKRVPlayerRecord& P = KRVWorldFixtures::AddPlayer(Candidate, Id);
        P.Slice.Level = 3;
        P.Slice.NaturalXp = 200;
        // Ten wood is less than a wall costs, so the payment below is partial and the plan stays
        // open with 10 paid.
        AddItems(P.Inventory, FName("I_WOOD"), 10, 0.0, 80.f);
    }
    const FKRVBuildRecord Slab = MakeCompletePiece("B_FOUNDATION_WOOD", Profiles[0], -5, 5, 0, FGuid());
    FKRVBuildRecord Chest = MakeCompletePiece("B_CHEST_SMALL", Profiles[0], -5, 5, 0, Slab.Id);
    Chest.Contents = {MakeStack("I_STONE", 3, 0.0)};
    Candidate.Builds = {Slab, Chest};
    // The whole world goes in as one commit: the chest needs its slab and both need their owner,
    // so the records have to be valid together.
    ASSERT_TRUE(Mode->Store->Commit(std::move(Candidate))) << Mode->Store->LastError;
    Mode->CanReachBuildHook = [](const AKRVCharacter*, const FKRVBuildRecord&) { return true; };
    Mode->CheckPlacementClearHook = [](const FKRVBuildRecord&, bool) { return true; };
    Mode->AuthorityActive = true;
    // Ties the host's two pawns to their profiles by hand, in place of the usual admission. The
    // names must match the records committed above, since ownership is decided by profile.
    for (int32 I = 0; I < 2; ++I)
    {
        AKRVCharacter* Body = HostPawn(I);
        Body->ProfileId = Profiles[I];
        Body->ProfileReady = true;
        Body->SetActorLocation(FVector(-2000.0, 1700.0 + 100.0 * I, 100.0));
        Mode->JoinedBodies.Add(Profiles[I], Body);
    }
    Mode->SyncAllBodies();
    // The steps give the network time to carry state to the clients. The same wait follows each
    // server call, before a client copy is read.
    Step(10);

    // The first index is the client and the second the pawn: Copy(0, 0) is the owner's view of its
    // own pawn, and Copy(1, 0) below is the visitor's view of that same pawn.
    AKRVCharacter* A = Copy(0, 0);
    A->ServerPlaceBuild(FName("B_WALL_WOOD"), -5, 5, 2, 0, 0, 1);
    Step(10);
    ASSERT_EQ(Mode->Store->Record.Builds.size(), 3u);
    const FGuid Plan = Mode->Store->Record.Builds.back().Id;
    EXPECT_EQ(A->Feedback, KRVCampText::Placed);
    A->ServerBuildInteract(Plan, 1, 2);
    Step(10);
    // Sent with number 3 after two accepted requests. Opening the chest uses no number, so the
    // counter is still 2 afterwards, and as it writes no sentence the earlier Saved remains.
    A->ServerBuildInteract(Chest.Id, 1, 3);
    Step(10);
    EXPECT_EQ(A->Feedback, KRVCampText::Saved);
    EXPECT_EQ(A->ConstructionSequence, 2);
    EXPECT_EQ(A->OpenChest, Chest.Id);
    EXPECT_EQ(A->ChestContents, Chest.Contents);
    EXPECT_EQ(Mode->Store->Record.Builds.back().Paid.FindRef(FName("I_WOOD")), 10);

    // The other client sees none of it, and touching the owner's piece answers only that client.
    const AKRVCharacter* Seen = Copy(1, 0);
    EXPECT_EQ(Seen->Feedback, "");
    EXPECT_EQ(Seen->ConstructionSequence, 0);
    EXPECT_FALSE(Seen->OpenChest.IsValid());
    EXPECT_TRUE(Seen->ChestContents.empty());
    AKRVCharacter* B = Copy(1, 1);
    // The visitor has a counter of its own, still at 0, so its first request carries 1 whatever
    // the owner has sent.
    B->ServerBuildInteract(Chest.Id, 1, 1);
    Step(10);
    EXPECT_EQ(B->Feedback, KRVCampText::NotYours);
    EXPECT_EQ(A->Feedback, KRVCampText::Saved);
    // The refusal must not show up on the owner's client either, which holds its own copy of the
    // visitor's pawn.
    EXPECT_EQ(Copy(0, 1)->Feedback, "");
}

// A frame time that is negative or not finite ticks the camp as 0.
TEST_F(CampRules, BadFrameTimesTickAsZero)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    const FGuid Wall = AddPiece("B_WALL_WOOD", -5, 5, 0, F, [](FKRVBuildRecord& P) {
        P.Stage = FName("Building");
        P.Remaining = 0.5;
        P.Health = 300.f;
    });
    CommitEdit([&](FKRVWorldRecord& W) { W.BuildLocks.Add(Owner, 10.0); });
    // Subtracting a negative time would lengthen both timers, infinity would end them at once, and
    // a NaN would stay in the record through all later sums. Work left and lock are compared for
    // exact equality, since a tick of 0 may not move them at all.
    for (float Dt : {-1.f, -INFINITY, INFINITY, NAN})
    {
        // Calls the camp's tick directly, so the bad value reaches it without passing through the
        // game mode's own Tick.
        Mode->TickCamp(Dt);
        EXPECT_EQ(Piece(Wall).Remaining, 0.5) << Dt;
        EXPECT_EQ(*Live().BuildLocks.Find(Owner), 10.0) << Dt;
    }
    ASSERT_TRUE(Mode->Store->bOpen);
}

// A commit that fails freezes the world; the request adds no sentence of its own.
TEST_F(CampRequests, FailedCommitAddsNoSentence)
{
    const FGuid F = AddPiece("B_FOUNDATION_WOOD", -5, 5);
    // Placed after AddPiece, which needs a working commit of its own. From here on writing a
    // journal record fails.
    FailRecordFiles("Journal");
    Place("B_WALL_WOOD", -5, 5, 0);
    // Compared whole: the failed save gives this one sentence, and the placement may neither
    // replace it nor add its usual answer.
    EXPECT_EQ(Pawn->Feedback, "No se pudo guardar. Partida detenida; progreso conservado en disco.");
    EXPECT_FALSE(Mode->Store->bOpen);
    const int64 Frozen = Lsn();
    // With the store closed even a harmless interaction is dropped. A complete foundation would
    // otherwise answer StillBuilding, so the empty text shows that nothing was processed.
    Interact(F);
    EXPECT_EQ(Pawn->Feedback, "");
    EXPECT_EQ(Lsn(), Frozen);
}
