// The slice panel's rows and actions on the owning client: row identity and selection, opening on
// the focused target and closing, the tab and row steps, the focus trace, and what executing a
// row sends. The panel never changes the world itself; the host re-checks every request.
#include <algorithm>

#include "Authority/KRVSliceActors.h"
#include "Pawn/KRVCharacter.h"

namespace
{
const FName NameBlueprint("BLUEPRINT");
const FName NameHandCraft("HAND_CRAFT");
const FName NameWithdraw("WITHDRAW");
const FName NameStore("STORE");
const FName NameOrder("ORDER");
const FName NameGather("Gather");
const FName NameDeposit("DEPOSIT");
const FName NameAlive("Alive");

constexpr double FocusReachCm = 300.0;
// Compared with a squared distance, so no square root is needed; 3025 is 55 cm squared.
constexpr double FocusRadiusSquared = 3025.0;
constexpr double InspectIntervalSeconds = 0.5;
constexpr double CloseBlockSeconds = 0.15;
constexpr double ActivationIntervalSeconds = 0.3;
constexpr int32 TabCount = 5;
constexpr int32 StorageTab = 4;
constexpr int32 CreatureTab = 3;
} // namespace

// Builds the key that stands for a row across rebuilds. Label and detail are left out, so a text
// that changes, such as a countdown, does not lose the selection. Rows that share action,
// definition and target need different counts to be told apart.
FName MakeSliceRowIdentity(FName Action, FName Definition, const FGuid& Target, int32 Count)
{
    return FName(Printf("KRV_SLICE_ROW_%s_%s_%s_%d", Action.ToString().c_str(), Definition.ToString().c_str(),
                        Target.ToString().c_str(), Count));
}

// Stores both the index and the identity of the chosen row. The index is clamped, so stepping past
// either end stays on the last or first row. With no rows the identity is cleared and the old
// index stays.
void AKRVCharacter::SelectSlicePanelRow(int32 Index)
{
    const TArray<FKRVSlicePanelRow> Rows = BuildSlicePanelRows();
    if (Rows.empty())
    {
        SelectedRowIdentity = FName();
        return;
    }
    SliceRowIndex = std::clamp(Index, 0, static_cast<int32>(Rows.size()) - 1);
    const FKRVSlicePanelRow& Row = Rows[SliceRowIndex];
    SelectedRowIdentity = MakeSliceRowIdentity(Row.Action, Row.Definition, Row.Target, Row.Count);
}

// Finds the selection in a freshly built list. A stored identity is followed wherever the row has
// moved, and gives -1 once the row is gone, so the selection never slides silently onto a
// neighbour. The index is used as a fallback when no identity is stored.
int32 AKRVCharacter::GetSelectedSliceRow(const TArray<FKRVSlicePanelRow>& Rows) const
{
    if (Rows.empty())
        return -1;
    if (SelectedRowIdentity.IsNone())
        return std::clamp(SliceRowIndex, 0, static_cast<int32>(Rows.size()) - 1);
    for (size_t I = 0; I < Rows.size(); ++I)
        if (MakeSliceRowIdentity(Rows[I].Action, Rows[I].Definition, Rows[I].Target, Rows[I].Count) == SelectedRowIdentity)
            return static_cast<int32>(I);
    return -1;
}

// ---- Opening and closing ----

void AKRVCharacter::ToggleSlicePanel()
{
    if (SlicePanelOpen)
    {
        CloseSlicePanel();
        return;
    }
    if (!IsLocallyControlled() || !ProfileReady || (LocalMenu && LocalMenu->MenuOpen))
        return;
    // Ends held sprint, guard and jump before the panel takes the controller, so none of them
    // stays active behind it.
    OnSprintReleased();
    OnGuardReleased();
    StopJumping();

    SlicePanelOpen = true;
    // What the last opening left behind is cleared before the trace; if nothing is in focus, the
    // target stays invalid and the panel works by hand.
    SliceShowingData = false;
    SliceTab = 0;
    SliceRowIndex = 0;
    SelectedRowIdentity = FName();
    SliceFocusTarget = FGuid();

    if (APlayerController* PC = Cast<APlayerController>(GetController()))
        TakeControllerForScreen(*PC, SavedShowMouseCursor, SavedEnableClickEvents);

    // The focused actor gives both the id to inspect and the first tab: builds open tab 0,
    // creatures and captures tab 3, corpses tab 4.
    AActor* Focus = TraceSliceFocus();
    if (const AKRVBuildActor* Build = Cast<AKRVBuildActor>(Focus))
    {
        SliceFocusTarget = Build->BuildId;
        SliceTab = 0;
    }
    else if (const AKRVCreature* Creature = Cast<AKRVCreature>(Focus))
    {
        SliceFocusTarget = Creature->CreatureId;
        SliceTab = CreatureTab;
    }
    else if (const AKRVCaptureActor* Capture = Cast<AKRVCaptureActor>(Focus))
    {
        SliceFocusTarget = Capture->EncounterId;
        SliceTab = CreatureTab;
    }
    else if (const AKRVCorpseActor* Corpse = Cast<AKRVCorpseActor>(Focus))
    {
        SliceFocusTarget = Corpse->CorpseId;
        SliceTab = StorageTab;
    }
    // Overrides the tab but keeps the target, because the surrender and respawn rows are listed
    // under storage.
    if (LifeState != NameAlive)
        SliceTab = StorageTab;

    // Sent even with an invalid target. Until SliceView.Target matches the focus,
    // ActivateSlicePanelRow refuses to run a row.
    ServerInspectSlice(SliceFocusTarget, Life);
    NextSliceInspectTime = ReadWallClock() + InspectIntervalSeconds;
    // Must come after the tab is settled, since BuildSlicePanelRows lists the rows of the current
    // SliceTab.
    SelectSlicePanelRow(0);
}

// Does nothing when already closed, so a second call neither extends the input block nor hands the
// controller back twice.
void AKRVCharacter::CloseSlicePanel()
{
    if (!SlicePanelOpen)
        return;
    SlicePanelOpen = false;
    SliceRowIndex = 0;
    SelectedRowIdentity = FName();
    SliceShowingData = false;
    SliceHitBoxes.Empty();
    InputUnblockTime = ReadWallClock() + CloseBlockSeconds;
    if (APlayerController* PC = Cast<APlayerController>(GetController()))
        ReturnControllerFromScreen(*PC, SavedShowMouseCursor, SavedEnableClickEvents);
}

// ---- Tab and row steps ----

void AKRVCharacter::PreviousSliceTab()
{
    if (!SlicePanelOpen)
        return;
    SliceShowingData = false;
    // A tab outside 0..4 (only a test sets one) steps like the storage tab it shows.
    SliceTab = ((SliceTab % TabCount) + TabCount - 1) % TabCount;
    SelectSlicePanelRow(0);
}

void AKRVCharacter::NextSliceTab()
{
    if (!SlicePanelOpen)
        return;
    SliceShowingData = false;
    // The added TabCount keeps the sum from going negative, since % keeps the sign of its left
    // operand. From tab 4 this gives (4 + 5 + 1) % 5 = 0.
    SliceTab = ((SliceTab % TabCount) + TabCount + 1) % TabCount;
    SelectSlicePanelRow(0);
}

void AKRVCharacter::NextSliceRow()
{
    if (!SlicePanelOpen || SliceShowingData)
        return;
    const TArray<FKRVSlicePanelRow> Rows = BuildSlicePanelRows();
    // The identity is tested first because GetSelectedSliceRow would otherwise fall back to
    // SliceRowIndex. With no selection, or one that has vanished, Current is -1 and the step lands
    // on row 0.
    const int32 Current = SelectedRowIdentity.IsNone() ? -1 : GetSelectedSliceRow(Rows);
    SelectSlicePanelRow(Current + 1);
}

void AKRVCharacter::PreviousSliceRow()
{
    if (!SlicePanelOpen || SliceShowingData)
        return;
    const TArray<FKRVSlicePanelRow> Rows = BuildSlicePanelRows();
    const int32 Current = SelectedRowIdentity.IsNone() ? -1 : GetSelectedSliceRow(Rows);
    // From row 0 this passes -1, which SelectSlicePanelRow clamps back to 0.
    SelectSlicePanelRow(Current < 0 ? 0 : Current - 1);
}

// ---- Focus ----

AActor* AKRVCharacter::TraceSliceFocus() const
{
    UWorld* World = GetWorld();
    if (!GetController() || !World)
        return nullptr;
    const FVector Eye = GetPawnViewLocation();
    const FVector Direction = GetControlRotation().Vector();
    const FCollisionQueryParams Params(FName("SliceFocus"), false, this);
    FHitResult Hit;
    const bool bHit = World->LineTraceSingleByChannel(Hit, Eye, Eye + Direction * FocusReachCm, ECC_Visibility, Params);
    AActor* Blocking = bHit ? Hit.GetActor() : nullptr;
    // A build, creature or capture hit directly wins outright. Any other blocking actor just
    // limits how far the search below may look.
    if (Cast<AKRVBuildActor>(Blocking) || Cast<AKRVCreature>(Blocking) || Cast<AKRVCaptureActor>(Blocking))
        return Blocking;

    // Starting from the hit distance keeps corpses and markers behind a wall out of reach; each
    // accepted candidate then shortens it, so the nearest along the view wins.
    double Best = bHit ? Hit.Distance : FocusReachCm;
    AActor* Result = nullptr;
    const auto Consider = [&](AActor* Candidate, const FVector& Point) {
        const double Along = FVector::DotProduct(Point - Eye, Direction);
        // Written as a negated condition so that a distance that is not a number is rejected too.
        if (!(Along >= 0.0 && Along < Best))
            return;
        // Measures how far the point lies from the view line. A point 40 cm off gives 1600 and
        // passes; one 60 cm off gives 3600 and fails.
        if (!((Point - (Eye + Direction * Along)).SizeSquared() < FocusRadiusSquared))
            return;
        Result = Candidate;
        Best = Along;
    };
    for (TActorIterator<AKRVCorpseActor> It(World); It; ++It)
        if (!It->Expired)
            Consider(*It, It->GetActorLocation());
    for (TActorIterator<AKRVCaptureActor> It(World); It; ++It)
    {
        if (It->Removed)
            continue;
        // A capture is found through its visible markers, and the result is the capture actor
        // itself, whichever marker matched.
        for (const UStaticMeshComponent* Marker : It->Markers)
            if (Marker && Marker->IsVisible())
                Consider(*It, Marker->GetComponentLocation());
    }
    return Result;
}

// ---- Execution ----

void AKRVCharacter::ActivateSlicePanelRow()
{
    if (!SlicePanelOpen || SliceShowingData || (LocalMenu && LocalMenu->MenuOpen))
        return;
    const double Now = ReadWallClock();
    if (Now - LastSliceActivation < ActivationIntervalSeconds)
        return;
    // While the view still describes another target, its revision and contents do not belong to
    // the focus, so nothing is sent. Without a focus target this wait does not apply.
    if (SliceFocusTarget.IsValid() && SliceFocusTarget != SliceView.Target)
    {
        Feedback = "Espera la consulta del objetivo seleccionado.";
        return;
    }
    const TArray<FKRVSlicePanelRow> Rows = BuildSlicePanelRows();
    if (Rows.empty())
        return;
    const int32 Selected = GetSelectedSliceRow(Rows);
    if (Selected < 0)
    {
        Feedback = "La seleccion cambio o ya no existe. Elige otra fila antes de confirmar.";
        return;
    }
    const FKRVSlicePanelRow Row = Rows[Selected];
    // Rows without an action are hints to the player and cannot be executed.
    if (Row.Action.IsNone())
        return;
    // Pins the row by identity, in case it was found through the index fallback. The interval
    // starts here, so refused attempts before this point do not delay the next one.
    SelectSlicePanelRow(Selected);
    LastSliceActivation = Now;

    if (Row.Action == NameBlueprint)
    {
        // Choosing a blueprint sends nothing; it sets the build to place, enters build mode and
        // closes the panel.
        SelectedBuild = Row.Definition;
        BuildMode = true;
        CloseSlicePanel();
    }
    else if (Row.Action == NameHandCraft)
        ServerCraft(Row.Definition);
    else if (Row.Action == NameWithdraw || Row.Action == NameStore)
        ServerStorageTransfer(SliceFocusTarget, SliceView.Revision, StorageSequence + 1, Row.Target, Row.Count,
                              Row.Action == NameStore);
    else if ((Row.Action == NameOrder && Row.Definition == NameGather) || Row.Action == NameDeposit)
    {
        // These actions need a second thing to aim at in the world, so the request is parked and
        // the panel closes to free the view. ConfirmSliceTarget sends it later.
        PendingConfirmCount = Row.Count;
        PendingConfirmTarget = SliceFocusTarget;
        PendingConfirmAction = Row.Action;
        PendingConfirmItem = Row.Target;
        CloseSlicePanel();
        Feedback = "Apunta a madera/cofre y pulsa K para confirmar; acceso fisico obligatorio.";
    }
    else
        ServerSliceAction(Row.Action, SliceFocusTarget, Row.Definition, Row.Target, Row.Count, SliceView.Revision,
                          NextSliceSequence(), Life);
}

// Sends the request parked by ActivateSlicePanelRow. The definition is not stored: an ORDER can
// only have been parked as Gather, and a deposit carries none. The revision is the one held at
// confirmation, not the one from when the row was chosen.
void AKRVCharacter::ConfirmSliceTarget()
{
    if (!CanAcceptGameplayInput() || !PendingConfirmTarget.IsValid())
        return;
    ServerSliceAction(PendingConfirmAction, PendingConfirmTarget, PendingConfirmAction == NameOrder ? NameGather : FName(),
                      PendingConfirmItem, PendingConfirmCount, SliceView.Revision, NextSliceSequence(), Life);
    // An invalid target marks that nothing is waiting, so a second press does not send the request
    // again. The count may stay, as it is not read without a target.
    PendingConfirmTarget = FGuid();
    PendingConfirmItem = FGuid();
    PendingConfirmAction = FName();
}
