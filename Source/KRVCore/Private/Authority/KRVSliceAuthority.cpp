// The host's slice entry points: the slice action handler (gate, sequence window, rule on a copy,
// one commit) and the slice tick (observation, world step, durable-change commit, spent thrusts).
#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceRules.h"

namespace
{
const FName CaptureMark("CAPTURE_MARK");
const FName Surrender("SURRENDER");
const FName Respawn("RESPAWN");
const FName ObservedSpecies("MAD-1");

constexpr int64 SequenceCap = 9007199254740000;
constexpr int32 CountLimit = 1000;
constexpr double ObservationStepLimit = 0.05;
constexpr double ObservationCap = 15.0;
constexpr double CreatureFocusCm = 1200.0;

// Sequence lies 1 to 64 above Ack and not above the cap.
bool IsInSequenceWindow(int64 Sequence, int64 Ack) { return IsActionSequenceInWindow(Ack, Sequence) && Sequence <= SequenceCap; }
} // namespace

AKRVCreature* AKRVCharacter::FindFocusedCreature() const
{
    return Cast<AKRVCreature>(TraceFromEyes(CreatureFocusCm, FName("CreatureFocus")));
}

void AKRVGameMode::HandleSliceAction(AKRVCharacter* Pawn, FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count,
                                     int64 Revision, int64 Sequence, FGuid InLife)
{
    if (SpendRequestBudget(Pawn))
        RunSliceAction(Pawn, Action, Target, Definition, Item, Count, Revision, Sequence, InLife);
}

void AKRVGameMode::RunSliceAction(AKRVCharacter* Pawn, FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count,
                                  int64 Revision, int64 Sequence, FGuid InLife)
{
    // 1-5: silent.
    if (!AuthorityActive || !Store || !Store->bOpen || !Pawn || !Pawn->ProfileReady || Pawn->ExitPending)
        return;
    const TWeakObjectPtr<AKRVCharacter>* Entry = JoinedBodies.Find(Pawn->ProfileId);
    if (!Entry || Entry->Get() != Pawn || !Pawn->GetController())
        return;
    if (InLife != Pawn->Life || !IsSliceActionName(Action))
        return;
    if (!(Count >= 0 && Count <= CountLimit) && !(Count == -1 && Action == CaptureMark))
        return;
    if (!IsInSequenceWindow(Sequence, Pawn->SliceAck))
        return;

    // 6-7: a missing record is a silent drop that leaves the sequence unspent. The committed record
    // answers as the copy would (the body adds only SliceAck, already below Sequence), so every
    // refusal up to step 9 costs no copy of the world.
    const FKRVPlayerRecord* Record = FindPlayerRecord(Store->Record, Pawn->ProfileId);
    if (!Record || Record->Slice.Life != InLife || Sequence <= Record->Slice.IntentSequence)
        return;

    // 8: spent from here on, whatever follows.
    Pawn->SliceAck = Sequence;
    Pawn->ForceNetUpdate();

    // 9: surrender and respawn are the only actions of a player who cannot act.
    if (!(Action == Surrender) && !(Action == Respawn) && !CanAct(Pawn))
        return;
    FKRVWorldRecord Copy = CopyWorldWithBodies();

    // 10.
    FKRVSliceActionContext Context;
    BuildSliceActionContext(Context);
    FKRVSlicePawnView View;
    View.GatherTarget = [Pawn](FName& OutNodeId, FName& OutItemId, FVector& OutLocation) {
        const AKRVResource* Node = Pawn->FindGatherTarget();
        if (!Node)
            return false;
        OutNodeId = Node->NodeId;
        OutItemId = Node->ItemId;
        OutLocation = Node->GetActorLocation();
        return true;
    };
    View.FocusedBuild = [this, Pawn] { return FindFocusedBuild(Pawn); };
    View.CanReachBuild = [this, Pawn](const FKRVBuildRecord& Build) { return CanReachBuild(Pawn, Build); };
    const FKRVSliceRequest Request{Action, Target, Definition, Item, Count, Revision, Sequence, InLife};
    FString Message;
    switch (ApplySliceAction(Copy, Pawn->ProfileId, Request, Context, View, Message))
    {
    case EKRVSliceOutcome::Success:
    {
        // A rule may have replaced the player map's storage: look the record up again.
        FKRVPlayerRecord* Player = FindPlayerRecord(Copy, Pawn->ProfileId);
        if (!Player)
            break;
        Player->Slice.Revision += 1;
        Player->Slice.IntentSequence = Sequence;
        // A failed commit announces the freeze to every player; nothing more is said here.
        if (CommitWorld(std::move(Copy)))
            Pawn->Feedback = KRVSliceText::Confirmed;
        break;
    }
    case EKRVSliceOutcome::Refused:
        Pawn->Feedback = Message.empty() ? FString(KRVSliceText::Generic) : Message;
        break;
    case EKRVSliceOutcome::CreatureAccessRefused:
        Pawn->Feedback = KRVSliceText::CreatureAccess;
        break;
    }
    Pawn->ForceNetUpdate();
}

void AKRVGameMode::TickSlice(float DeltaSeconds)
{
    if (!IsSliceAuthorityReady())
        return;
    const double Delta = static_cast<double>(DeltaSeconds);
    FKRVWorldRecord Copy = CopyWorldWithBodies();
    FKRVSliceActionContext Context;
    BuildSliceActionContext(Context);

    // Observation of the one species; a non-finite or negative frame adds nothing.
    const double Seen = std::isfinite(Delta) ? std::clamp(Delta, 0.0, ObservationStepLimit) : 0.0;
    for (const auto& Entry : JoinedBodies)
    {
        const AKRVCharacter* Body = Entry.Value.Get();
        FKRVPlayerRecord* Record = Body ? FindPlayerRecord(Copy, Entry.Key) : nullptr;
        if (!Record || !CanAct(Body))
            continue;
        const AKRVCreature* Focus = Body->FindFocusedCreature();
        if (Focus && Focus->Health > 0.f)
        {
            double& Seconds = Record->Slice.ObservationSeconds.FindOrAdd(ObservedSpecies);
            Seconds = std::min(Seconds + Seen, ObservationCap);
        }
        Record->Slice.ObservationCursor = Copy.SimulationSeconds;
    }

    AdvanceSliceWorld(Copy, Delta, Context);
    ReserveWildReplacement(Copy);
    if (HasDurableWorldChange(Store->Record, Copy))
    {
        if (!CommitWorld(std::move(Copy)))
            return;
    }
    else
        // Time-only change: it reaches disk with the next commit of any kind.
        Store->Record = std::move(Copy);

    SyncSlicePresentationActors();
    CaptureCombatHistoryFrame();

    // Pending thrusts.
    TArray<AKRVCharacter*> Pawns;
    for (TActorIterator<AKRVCharacter> It(GetWorld()); It; ++It)
        if (It->ProfileReady)
            Pawns.push_back(*It);
    for (AKRVCharacter* Pawn : Pawns)
    {
        const double Now = GetSimulationSeconds();
        const FKRVCombatFighter& Fighter = Pawn->Fighter;
        if (Fighter.Cancelled || Fighter.HitSpent)
            continue;
        if (Now >= Fighter.WindupEnd && Now < Fighter.ActiveEnd)
            ResolveThrustImpact(Pawn);
        else if (Now >= Fighter.ActiveEnd)
        {
            // The active window ended without a hit: mark it spent, once.
            FKRVWorldRecord Spent = CopyWorldWithBodies();
            FKRVPlayerRecord* Record = FindPlayerRecord(Spent, Pawn->ProfileId);
            if (!Record)
                continue;
            Record->Slice.Fighter.HitSpent = true;
            if (!CommitWorld(std::move(Spent)))
                break;
        }
    }
}

FGuid AKRVGameMode::FindFocusedBuild(const AKRVCharacter* Pawn) const
{
    if (FindFocusedBuildHook)
        return FindFocusedBuildHook(Pawn);
    const AKRVBuildActor* Build = Pawn ? Pawn->FindFocusedBuild() : nullptr;
    return Build ? Build->BuildId : FGuid();
}
