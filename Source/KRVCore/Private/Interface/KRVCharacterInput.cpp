// The survival pawn's input on its owning client: the bindings, the local gate every gameplay
// handler passes, the handlers and the request sequence counters.
#include <algorithm>
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVWallClock.h"

namespace
{
const FName NameStoneAxe("I_STONE_AXE");
const FName NameStonePick("I_STONE_PICK");
const FName NameCord("I_CORD");

// These numbers are sent to the server in ServerCombatControl, so changing one changes the meaning
// of the request on the receiving side.
enum ECombatControl : uint8
{
    RaiseGuard = 0,
    LowerGuard = 1,
    CancelAttack = 2,
    EquipSpear = 3,
    EquipShield = 4,
};

// Without a root component the world axes stand in, so movement and dodge still get a unit
// direction.
FVector ForwardOf(const USceneComponent* Root) { return Root ? Root->GetForwardVector() : FVector(1, 0, 0); }
FVector RightOf(const USceneComponent* Root) { return Root ? Root->GetRightVector() : FVector(0, 1, 0); }
} // namespace

void AKRVCharacter::SetupPlayerInputComponent(UInputComponent* PlayerInputComponent)
{
    Super::SetupPlayerInputComponent(PlayerInputComponent);
    if (!PlayerInputComponent)
        return;

    // The guide options are read before any binding. If loading fails, the current guide and text
    // settings stay, the error is shown as feedback and the input is still bound.
    FKRVFirstSessionOptions GuideOptions;
    FString Error;
    if (LoadFirstSessionOptions(GuideOptions, Error))
    {
        GuideVisible = GuideOptions.GuideVisible;
        TextScale = static_cast<float>(GuideOptions.TextScale);
    }
    else
        Feedback = Error;

    UInputComponent& In = *PlayerInputComponent;
    // Each name must match an axis or action mapping in the project's input settings; a name
    // without a mapping simply never fires.
    In.BindAxis("MoveForward", this, &AKRVCharacter::OnMoveForward);
    In.BindAxis("MoveRight", this, &AKRVCharacter::OnMoveRight);
    In.BindAxis("Turn", this, &AKRVCharacter::OnTurn);
    In.BindAxis("LookUp", this, &AKRVCharacter::OnLookUp);

    In.BindAction("Jump", IE_Pressed, this, &AKRVCharacter::OnJumpPressed);
    In.BindAction("Jump", IE_Released, this, &AKRVCharacter::OnJumpReleased);
    // Held actions bind both press and release. Without the release binding, sprint, crouch or
    // guard would stay requested after the key is let go.
    In.BindAction("PracticeSprint", IE_Pressed, this, &AKRVCharacter::OnSprintPressed);
    In.BindAction("PracticeSprint", IE_Released, this, &AKRVCharacter::OnSprintReleased);
    In.BindAction("PracticeCrouch", IE_Pressed, this, &AKRVCharacter::OnCrouchPressed);
    In.BindAction("PracticeCrouch", IE_Released, this, &AKRVCharacter::OnCrouchReleased);
    In.BindAction("PracticeDodge", IE_Pressed, this, &AKRVCharacter::OnDodge);
    In.BindAction("SurvivalHeavy", IE_Pressed, this, &AKRVCharacter::OnHeavyAttack);
    In.BindAction("PracticeGuard", IE_Pressed, this, &AKRVCharacter::OnGuardPressed);
    In.BindAction("PracticeGuard", IE_Released, this, &AKRVCharacter::OnGuardReleased);
    In.BindAction("EquipSpear", IE_Pressed, this, &AKRVCharacter::OnEquipSpear);
    In.BindAction("EquipShield", IE_Pressed, this, &AKRVCharacter::OnEquipShield);
    In.BindAction("Gather", IE_Pressed, this, &AKRVCharacter::OnGather);
    In.BindAction("Inventory", IE_Pressed, this, &AKRVCharacter::OnToggleInventory);
    In.BindAction("CraftAxe", IE_Pressed, this, &AKRVCharacter::OnCraftAxe);
    In.BindAction("CraftPick", IE_Pressed, this, &AKRVCharacter::OnCraftPick);
    In.BindAction("CraftCord", IE_Pressed, this, &AKRVCharacter::OnCraftCord);
    In.BindAction("EquipAxe", IE_Pressed, this, &AKRVCharacter::OnEquipAxe);
    In.BindAction("EquipPick", IE_Pressed, this, &AKRVCharacter::OnEquipPick);
    In.BindAction("EmptyHands", IE_Pressed, this, &AKRVCharacter::OnEmptyHands);
    In.BindAction("UseTool", IE_Pressed, this, &AKRVCharacter::OnUseTool);

    In.BindAction("SlicePanel", IE_Pressed, this, &AKRVCharacter::ToggleSlicePanel);
    In.BindAction("SliceNext", IE_Pressed, this, &AKRVCharacter::NextSliceRow);
    In.BindAction("SlicePrevious", IE_Pressed, this, &AKRVCharacter::PreviousSliceRow);
    In.BindAction("SliceLeft", IE_Pressed, this, &AKRVCharacter::PreviousSliceTab);
    In.BindAction("SliceRight", IE_Pressed, this, &AKRVCharacter::NextSliceTab);
    In.BindAction("SliceActivate", IE_Pressed, this, &AKRVCharacter::ActivateSlicePanelRow);
    In.BindAction("SliceConfirmTarget", IE_Pressed, this, &AKRVCharacter::ConfirmSliceTarget);
    In.BindAction("FirstSessionGuide", IE_Pressed, this, &AKRVCharacter::ToggleFirstSessionGuide);
    In.BindAction("SliceTextLarger", IE_Pressed, this, &AKRVCharacter::EnlargeSliceText);
    In.BindAction("SliceTextSmaller", IE_Pressed, this, &AKRVCharacter::ShrinkSliceText);

    // The menu and the camp add their own bindings to the same component; a pawn without a local
    // menu skips the first.
    if (LocalMenu)
        LocalMenu->BindMenuInput(PlayerInputComponent);
    BindCampInput(PlayerInputComponent);
}

// Input is refused while the slice panel or menu is open and, after that, until each one's unblock
// time has passed, so the key press that closes a screen does not also act in the game. Without a
// menu only the panel and the pawn's own timer count.
bool AKRVCharacter::CanAcceptGameplayInput() const
{
    // Wall-clock time, unlike the simulation time used for the dodge; the unblock times must be
    // set on the same clock.
    const double Now = KRVWallClockSeconds();
    if (SlicePanelOpen || Now < InputUnblockTime)
        return false;
    if (!LocalMenu)
        return true;
    return !LocalMenu->MenuOpen && !(LocalMenu->InputUnblockTime > Now);
}

// Takes the number after the larger of the acknowledged and last sent ones, so it is new even when
// the acknowledgement is ahead: acknowledged 12 and sent 9 gives 13. Every call uses up a number,
// so call it only when a request will be sent.
int64 AKRVCharacter::NextCombatSequence()
{
    LastCombatSequenceSent = std::max(CombatAck, LastCombatSequenceSent) + 1;
    return LastCombatSequenceSent;
}

// Slice requests count separately from combat, so one stream does not leave gaps in the other.
int64 AKRVCharacter::NextSliceSequence()
{
    LastSliceSequenceSent = std::max(SliceAck, LastSliceSequenceSent) + 1;
    return LastSliceSequenceSent;
}

// ---- Axes ----

void AKRVCharacter::OnMoveForward(float Value)
{
    if (CanAcceptGameplayInput())
        AddMovementInput(ForwardOf(GetRootComponent()), Value);
}

void AKRVCharacter::OnMoveRight(float Value)
{
    if (CanAcceptGameplayInput())
        AddMovementInput(RightOf(GetRootComponent()), Value);
}

void AKRVCharacter::OnTurn(float Value)
{
    if (!CanAcceptGameplayInput())
        return;
    // Mouse sensitivity lives in the menu options; without a menu the raw axis value is used.
    AddControllerYawInput(LocalMenu ? static_cast<float>(Value * LocalMenu->Options.MouseSensitivity) : Value);
}

void AKRVCharacter::OnLookUp(float Value)
{
    if (!CanAcceptGameplayInput())
        return;
    // Sensitivity and inversion are applied together, the latter by flipping the sign of the
    // pitch.
    if (LocalMenu)
        Value = static_cast<float>(Value * LocalMenu->Options.MouseSensitivity * (LocalMenu->Options.InvertY ? -1.0 : 1.0));
    AddControllerPitchInput(Value);
}

// ---- Movement actions (releases are never gated) ----

void AKRVCharacter::OnJumpPressed()
{
    if (CanAcceptGameplayInput())
        Jump();
}

void AKRVCharacter::OnJumpReleased() { StopJumping(); }

void AKRVCharacter::OnSprintPressed()
{
    if (!CanAcceptGameplayInput())
        return;
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
        Move->SetSprintRequested(true);
}

// Skipping the input gate here lets a sprint end even if a menu opened while the key was held.
void AKRVCharacter::OnSprintReleased()
{
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
        Move->SetSprintRequested(false);
}

void AKRVCharacter::OnCrouchPressed()
{
    if (CanAcceptGameplayInput() && IsCombatReady())
        Crouch();
}

void AKRVCharacter::OnCrouchReleased() { UnCrouch(); }

// Every refusal comes before the sequence number is drawn, so a dodge that is not sent uses none.
// The pawn must be on the ground, with no dodge running and enough stamina.
void AKRVCharacter::OnDodge()
{
    if (!CanAcceptGameplayInput() || !IsCombatReady())
        return;
    UKRVPracticeMovement* Move = GetPracticeMovement();
    if (!Move || !Move->IsMovingOnGround())
        return;
    // The small tolerance covers the float stamina being widened to double: a stored 0.7 is
    // slightly below 0.7 and would otherwise fail a cost of 0.7.
    if (DodgeUntil > GetSimulationTime() || !(MovementValues.DodgeStamina <= static_cast<double>(Stamina) + 0.000001))
        return;

    FVector Direction = GetLastMovementInputVector();
    Direction.Z = 0.0;
    // Input shorter than 0.0001 (squared, 0.00000001) counts as none, and the dodge then goes
    // straight ahead. Dropping Z first keeps it horizontal.
    Direction = Direction.SizeSquared() < 0.00000001 ? FVector(0, 0, 0) : Direction.GetSafeNormal();
    if (std::abs(Direction.X) <= 0.0001 && std::abs(Direction.Y) <= 0.0001 && std::abs(Direction.Z) <= 0.0001)
        Direction = ForwardOf(GetRootComponent());

    const int64 Sequence = NextCombatSequence();
    // The number is remembered before the request goes out, so the pending dodge can be matched to
    // its sequence.
    PendingDodgeSequence = Sequence;
    // The host's own pawn dodges from the committed record; a client predicts at once.
    if (!HasAuthority())
        Move->StartDodge(Direction, static_cast<float>(MovementValues.DodgeDistance),
                         static_cast<float>(MovementValues.DodgeSeconds));
    // The server gets the direction used for the prediction, rounded for the network, so both
    // sides dodge nearly the same way.
    ServerCombatDodge(FVector_NetQuantizeNormal(Direction), Life, Sequence);
}

// ---- Combat actions ----

void AKRVCharacter::OnHeavyAttack()
{
    // The heavy attack exists only with the spear; without it nothing is sent and no number is
    // used.
    if (!CanAcceptGameplayInput() || !HasSpear)
        return;
    const int64 Sequence = NextCombatSequence();
    ServerCombatAttack(true, Life, Sequence, GetServerClockEstimate());
}

void AKRVCharacter::OnGuardPressed()
{
    if (CanAcceptGameplayInput())
        ServerCombatControl(RaiseGuard, Life, NextCombatSequence());
}

// Sent even when the press was refused, so a guard raised before a menu opened is still lowered.
// It takes a number of its own, which orders it after the raise.
void AKRVCharacter::OnGuardReleased() { ServerCombatControl(LowerGuard, Life, NextCombatSequence()); }

void AKRVCharacter::OnEquipSpear()
{
    if (CanAcceptGameplayInput())
        ServerCombatControl(EquipSpear, Life, NextCombatSequence());
}

void AKRVCharacter::OnEquipShield()
{
    if (CanAcceptGameplayInput())
        ServerCombatControl(EquipShield, Life, NextCombatSequence());
}

void AKRVCharacter::RequestCancelAttack()
{
    if (CanAcceptGameplayInput())
        ServerCombatControl(CancelAttack, Life, NextCombatSequence());
}

// ---- Survival actions ----

void AKRVCharacter::OnGather()
{
    if (!CanAcceptGameplayInput())
        return;
    // A build in focus takes the key before gathering does. Its revision goes along to tell the
    // server which state the player saw, and the construction counter is only read here, not
    // advanced.
    if (const AKRVBuildActor* Build = FindFocusedBuild())
        ServerBuildInteract(Build->BuildId, Build->Revision, ConstructionSequence + 1);
    else
        ServerGather();
}

void AKRVCharacter::OnToggleInventory()
{
    // Only the local view changes; no request is sent.
    if (CanAcceptGameplayInput())
        InventoryViewOpen = !InventoryViewOpen;
}

void AKRVCharacter::OnCraftAxe()
{
    if (CanAcceptGameplayInput())
        ServerCraft(NameStoneAxe);
}

void AKRVCharacter::OnCraftPick()
{
    if (CanAcceptGameplayInput())
        ServerCraft(NameStonePick);
}

void AKRVCharacter::OnCraftCord()
{
    if (CanAcceptGameplayInput())
        ServerCraft(NameCord);
}

void AKRVCharacter::OnEquipAxe()
{
    if (CanAcceptGameplayInput())
        ServerEquip(NameStoneAxe);
}

void AKRVCharacter::OnEquipPick()
{
    if (CanAcceptGameplayInput())
        ServerEquip(NameStonePick);
}

void AKRVCharacter::OnEmptyHands()
{
    if (!CanAcceptGameplayInput())
        return;
    // The attack is cancelled before the hands are emptied, so the cancel request leaves while the
    // spear is still equipped.
    if (HasSpear)
        RequestCancelAttack();
    ServerEquip(NAME_None);
}

void AKRVCharacter::OnUseTool()
{
    if (!CanAcceptGameplayInput())
        return;
    // One key serves three uses, in the order building, spear, tool. Build mode returns even when
    // the preview yields no valid candidate, so a failed placement does not turn into a swing.
    if (BuildMode)
    {
        FKRVBuildRecord Candidate;
        if (UpdateCampPreview(Candidate))
            ServerPlaceBuild(Candidate.Definition, Candidate.CellX, Candidate.CellY, Candidate.Rotation, Candidate.OffsetX,
                             Candidate.OffsetY, ConstructionSequence + 1);
        return;
    }
    if (HasSpear)
    {
        // The light attack shares the combat counter with guard, dodge and heavy attack, so all of
        // them stay in one order.
        const int64 Sequence = NextCombatSequence();
        ServerCombatAttack(false, Life, Sequence, GetServerClockEstimate());
        return;
    }
    ServerUseTool();
}

// ---- Camp focus ----

AKRVBuildActor* AKRVCharacter::FindFocusedBuild() const
{
    // Looks up to 300 units ahead. The cast gives null when the trace hits nothing or something
    // other than a build, and OnGather then gathers instead.
    return Cast<AKRVBuildActor>(TraceFromEyes(300.0, FName("CampFocus"), ECC_GameTraceChannel1));
}
