// The player's own requests on the host: tool repair (committed) and target inspection (read only).
#include "Authority/KRVAuthority.h"

#include "Pawn/KRVCharacter.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"

void AKRVGameMode::HandleRepair(AKRVCharacter* Pawn, FGuid Tool, float ExpectedDurability, int64 Sequence)
{
    if (!SpendRequestBudget(Pawn) || !CanAct(Pawn))
        return;
    // The counter, cooldown and craft are the committed record's (bodies do not carry them): a stale
    // or early repair is refused before the world is copied.
    const FKRVPlayerRecord* Record = FindPlayerRecord(Store->Record, Pawn->ProfileId);
    if (!Record || Sequence != Record->StorageSequence + 1 ||
        Record->TransferCooldown > 0.0 || !Record->CraftingItem.IsNone())
    {
        Pawn->Feedback = KRVPlayerText::RepairRefused;
        return;
    }
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    if (!ApplyToolRepair(Candidate, Pawn->ProfileId, Tool, ExpectedDurability, Sequence))
    {
        Pawn->Feedback = KRVPlayerText::RepairRefused;
        return;
    }
    // A failed commit informs every player through the freeze.
    if (CommitWorld(std::move(Candidate)))
        Pawn->Feedback = KRVPlayerText::Repaired;
}

void AKRVGameMode::InspectSliceTarget(AKRVCharacter* Pawn, FGuid Target, FGuid InLife)
{
    if (!Pawn || !AuthorityActive || !Store || !Pawn->ProfileReady || Pawn->ExitPending)
        return;
    const TWeakObjectPtr<AKRVCharacter>* Entry = JoinedBodies.Find(Pawn->ProfileId);
    if (!Entry || Entry->Get() != Pawn || InLife != Pawn->Life)
        return;
    // The rate is checked before any search, so a flood costs one search per interval.
    const double Now = GetSimulationSeconds();
    if (Now < Pawn->LastInspectionTime + InspectionIntervalSeconds)
        return;
    Pawn->LastInspectionTime = Now;
    Pawn->SliceView = FKRVSliceView();
    if (!Target.IsValid())
        return;

    FKRVSliceActionContext Context;
    BuildSliceActionContext(Context);
    const USceneComponent* Root = Pawn->GetRootComponent();
    const FVector Viewer = Root ? Root->GetComponentLocation() : FVector(0.0, 0.0, 0.0);
    FKRVSliceView View;
    const EKRVInspection Result = FillSliceView(
        Store->Record, Pawn->ProfileId, Target, Viewer, Context,
        [this, Pawn](const FKRVBuildRecord& Build) { return CanReachBuild(Pawn, Build); }, View);
    if (Result == EKRVInspection::Refused)
        return;
    Pawn->SliceView = std::move(View);
    Pawn->ForceNetUpdate();
}
