// The camp requests on the host: a new plan, an interaction with a piece (funding, storage view,
// door, cancel) and a storage transfer, each on a copy of the world and one commit.
#include <algorithm>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Pawn/KRVCharacter.h"

namespace
{
const FName Funding("Funding");
const FName Complete("Complete");
const FName Cancelled("Cancelled");
const FName Foundation("B_FOUNDATION_WOOD");
const FName DoorFrame("B_DOOR_FRAME_WOOD");
const FName Door("B_DOOR_WOOD");
const FName StationView("STATION");
const FName SightTag("CampSight");

// Measured from the eyes to the planned piece's centre, and twice the distance CanReachBuild
// allows.
constexpr double PlaceReachSquared = 600.0 * 600.0;
constexpr double StationViewSeconds = 1.5;

// The next construction request of the player: exactly one above the counter, which must still rise.
bool IsNextConstruction(const FKRVPlayerRecord& Player, int64 Sequence)
{
    // A counter at 4 accepts only 5, so a replayed 4 and an early 6 are both dropped. The bound is
    // tested first, which keeps the addition from overflowing.
    return Player.ConstructionSequence < MaxOperationSequence && Sequence == Player.ConstructionSequence + 1;
}

bool IsLocked(const FKRVWorldRecord& World, const FString& ProfileId)
{
    const double* Lock = World.BuildLocks.Find(ProfileId);
    return Lock && *Lock > 0.0;
}

bool HasKnowledge(const FKRVPlayerRecord& Player, FName Research)
{
    return std::find(Player.Slice.Knowledge.begin(), Player.Slice.Knowledge.end(), Research) != Player.Slice.Knowledge.end();
}
} // namespace

// The checks run against the live record, from cheap ones to traces, and the world is copied only
// when all have passed. The plan and the raised counter then go into one commit.
void AKRVGameMode::HandlePlaceBuild(AKRVCharacter* Pawn, FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX, int32 OffsetY,
                                    int64 Sequence)
{
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    const FKRVWorldRecord& Live = Store->Record;
    const FKRVPlayerRecord* Player = FindPlayerRecord(Live, Pawn->ProfileId);
    if (!Player || !IsNextConstruction(*Player, Sequence))
        return;
    // Ranges first: no client value takes part in arithmetic before it is known to be small.
    if (X < -7 || X > -3 || Y < 3 || Y > 7 || Quarter < 0 || Quarter > 3 || OffsetX < -1 || OffsetX > 1 || OffsetY < -1 || OffsetY > 1)
    {
        Pawn->Feedback = KRVCampText::OutsideParcel;
        return;
    }
    FKRVBuildRecord Plan = MakeBuildPlacement(Kind, Pawn->ProfileId, X, Y, Quarter, OffsetX, OffsetY);
    const FKRVBuildDefinition* Def = FindBuildDefinition(Kind);
    if (!Def)
        return;
    // CheckBuildRecord accepts no more than a tenth of full health, plus a small tolerance, for a
    // piece that is not finished.
    Plan.Health = Def->Hp * 0.1f;
    if (Player->Slice.Level < Def->UnlockLevel || (!Def->RequiresResearch.IsNone() && !HasKnowledge(*Player, Def->RequiresResearch)))
    {
        Pawn->Feedback = KRVCampText::NeedsLevel;
        return;
    }
    const FKRVBuildRecord* Support = nullptr;
    // A foundation is given no support, and validation refuses one that names any.
    if (Kind != Foundation)
    {
        // A door hangs in a complete frame with the same quarter turn in the same cell. Other
        // pieces stand on that cell's complete foundation.
        const FName SupportKind = Kind == Door ? DoorFrame : Foundation;
        for (const FKRVBuildRecord& Build : Live.Builds)
            if (EqualsIgnoreCase(Build.Owner, Pawn->ProfileId) && Build.Stage == Complete && Build.CellX == X && Build.CellY == Y &&
                Build.Definition == SupportKind && (Kind != Door || Build.Rotation == Quarter))
            {
                Support = &Build;
                break;
            }
        // A missing support is not refused here. The plan keeps an invalid support id, and
        // ValidatePlacement supplies the sentence for it.
        if (Support)
            Plan.Support = Support->Id;
    }

    const FVector Eyes = Pawn->GetPawnViewLocation();
    const FVector Centre = GetPieceCenter(Plan);
    FString Reason;
    if (FVector::DistSquared(Centre, Eyes) > PlaceReachSquared || !ValidatePlacement(Live, Plan, Reason, false) || !CheckPlacementClear(Plan, true))
    {
        // Reason stays empty when the distance or the physical check fails, so those cases get the
        // general text.
        Pawn->Feedback = Reason.empty() ? FString(KRVCampText::CannotPlace) : Reason;
        return;
    }
    // The trace must reach the centre without any hit. The support is left out of it, since the
    // piece stands directly on or in it and it could hide the centre.
    FCollisionQueryParams Sight(SightTag, false, Pawn);
    if (Support)
        for (TActorIterator<AKRVBuildActor> It(GetWorld()); It; ++It)
            if (It->BuildId == Support->Id)
            {
                Sight.AddIgnoredActor(*It);
                break;
            }
    FHitResult Hit;
    if (GetWorld()->LineTraceSingleByChannel(Hit, Eyes, Centre, ECC_Visibility, Sight))
    {
        Pawn->Feedback = KRVCampText::NeedsSight;
        return;
    }
    // Only plans still being funded count toward this limit; paid pieces under construction do
    // not.
    const auto Plans = std::count_if(Live.Builds.begin(), Live.Builds.end(), [&](const FKRVBuildRecord& Build) {
        return Build.Stage == Funding && EqualsIgnoreCase(Build.Owner, Pawn->ProfileId);
    });
    if (Plans >= MaxFundingPlans)
    {
        Pawn->Feedback = KRVCampText::TooManyPlans;
        return;
    }
    // Cancelled records stay in the world; at validation's bound no record may be added.
    if (Live.Builds.size() >= static_cast<size_t>(MaxBuildRecords))
    {
        Pawn->Feedback = KRVCampText::PieceLimit;
        return;
    }
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    Candidate.Builds.push_back(std::move(Plan));
    // The counter rises in the same commit as the plan. A repeated request then fails
    // IsNextConstruction, and a refused commit changes neither.
    FindPlayerRecordChecked(Candidate, Pawn->ProfileId).ConstructionSequence += 1;
    if (CommitWorld(std::move(Candidate)))
        Pawn->Feedback = KRVCampText::Placed;
}

// The stage and bCancel choose the action: view a store, cancel, pay, or turn a door. All but the
// storage view spend one construction sequence.
void AKRVGameMode::HandleBuildInteract(AKRVCharacter* Pawn, FGuid Id, int64 Revision, int64 Sequence, bool bCancel)
{
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    const FKRVWorldRecord& Live = Store->Record;
    const FKRVPlayerRecord* Player = FindPlayerRecord(Live, Pawn->ProfileId);
    const FKRVBuildRecord* Piece = FindBuildRecord(Live.Builds, Id);
    if (!Player)
        return;
    // A missing piece, another owner's, an outdated revision and one out of reach all get the same
    // answer.
    if (!Piece || !EqualsIgnoreCase(Piece->Owner, Pawn->ProfileId) || Piece->Revision != Revision || !CanReachBuild(Pawn, *Piece))
    {
        Pawn->Feedback = KRVCampText::NotYours;
        return;
    }
    const FKRVBuildDefinition* Def = FindBuildDefinition(Piece->Definition);
    // A cancel request for a finished store does not open it; it goes on and ends at the stage
    // test below.
    if (!bCancel && Piece->Stage == Complete && Def && Def->StorageKg > 0.f)
    {
        // The storage view spends no sequence and writes nothing to the world.
        Pawn->OpenChest = Pawn->OpenChest == Id ? FGuid() : Id;
        SyncAllBodies();
        return;
    }
    // Tested only after the storage view, which must work without a new sequence number.
    if (!IsNextConstruction(*Player, Sequence))
        return;

    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    // Dereferenced without a test: the piece was found in the live record, and the copy is
    // expected to hold the same builds.
    FKRVBuildRecord& Target = *FindBuildRecord(Candidate.Builds, Id);
    if (bCancel)
    {
        // Finished and already cancelled pieces cannot be cancelled, nor can anything while the
        // owner's parcel is locked.
        if (Target.Stage == Complete || Target.Stage == Cancelled || IsLocked(Candidate, Pawn->ProfileId))
            return;
        Target.Stage = Cancelled;
        Target.Health = 0.f;
        Target.Revision += 1;
    }
    else if (Target.Stage == Funding)
    {
        // ContributeToBuild raises the revision itself, so this branch must not raise it again.
        if (!Candidate.ContributeToBuild(Pawn->ProfileId, Id, Revision))
        {
            Pawn->Feedback = KRVCampText::NothingOwed;
            return;
        }
    }
    else if (Target.Stage == Complete && Target.Definition == Door)
    {
        // Only the target flips here; AdvanceCampRecords moves the leaf on later ticks. A second
        // request in mid-swing turns it back from where it is.
        Target.DoorTargetOpen = !Target.DoorTargetOpen;
        Target.Revision += 1;
    }
    else
    {
        // Reached by pieces under construction or waiting, by cancelled ones, and by finished ones
        // that have neither storage nor a door.
        Pawn->Feedback = KRVCampText::StillBuilding;
        return;
    }
    FindPlayerRecordChecked(Candidate, Pawn->ProfileId).ConstructionSequence += 1;
    if (CommitWorld(std::move(Candidate)))
        Pawn->Feedback = bCancel ? KRVCampText::Cancelled : KRVCampText::Saved;
}

// A transfer needs an open storage view or a fresh station inspection, then reach, then the
// player's own storage counter, which is separate from the construction counter.
void AKRVGameMode::HandleStorageTransfer(AKRVCharacter* Pawn, FGuid Chest, int64 Revision, int64 Sequence, FGuid Item, int32 Count,
                                         bool bDeposit)
{
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    const FKRVWorldRecord& Live = Store->Record;
    if (Pawn->OpenChest != Chest || !Chest.IsValid())
    {
        // Without the storage view only a station the player has just inspected takes transfers.
        const FKRVSliceView& View = Pawn->SliceView;
        const double Since = Live.SimulationSeconds - Pawn->LastInspectionTime;
        // A station inspected at 10.0 seconds of simulation time takes transfers until 11.5. The
        // negated comparison also refuses a time that is not a number.
        if (!Chest.IsValid() || View.Kind != StationView || !View.Owner || View.Target != Chest || !(Since <= StationViewSeconds))
            return;
    }
    const FKRVBuildRecord* Piece = FindBuildRecord(Live.Builds, Chest);
    const FKRVPlayerRecord* Player = FindPlayerRecord(Live, Pawn->ProfileId);
    // A storage counter at its bound can no longer rise: the request is dropped like a replay.
    if (!Piece || !Player || Player->StorageSequence >= MaxOperationSequence || !CanReachBuild(Pawn, *Piece))
        return;
    // The counter and cooldown are the committed record's: a stale or early transfer costs no copy.
    if (Sequence != Player->StorageSequence + 1 || Player->TransferCooldown > 0.0)
    {
        Pawn->Feedback = KRVCampText::TransferRefused;
        return;
    }
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    // The transfer works on the copy, so one that fails is dropped without a trace in the live
    // world.
    if (!ApplyStorageTransfer(Candidate, Pawn->ProfileId, Chest, Revision, Sequence, Item, Count, bDeposit))
    {
        Pawn->Feedback = KRVCampText::TransferRefused;
        return;
    }
    if (CommitWorld(std::move(Candidate)))
        Pawn->Feedback = KRVCampText::Transferred;
}
