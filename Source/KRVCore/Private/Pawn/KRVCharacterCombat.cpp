// The pawn's side of combat: the per-frame presentation (host fighter step and publish, refuge
// blocking, crouch and gear, the clock ping) and the refuge entry rule.
#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceRules.h"
#include "Pawn/KRVCharacter.h"

namespace
{
const FName NameDead("Dead");
const FName PhaseWindup("Preparacion");
const FName PhaseThrust("Estocada");
const FName PhaseRecovery("Recuperacion");
const FName PhaseReady("Listo");

// Upper bound on one fighter step: a frame of 0.2 s advances the fighter by 0.05 s, and a negative
// one by 0.
constexpr double MaxFighterStepSeconds = 0.05;
constexpr double InspectIntervalSeconds = 0.5;
constexpr double ClockPingIntervalSeconds = 1.0;

const FVector StandingCamera(0, 0, 65);
const FVector CrouchedCamera(0, 0, 37);
const FVector StandingBodyScale(0.55, 0.55, 1.6);
const FVector CrouchedBodyScale(0.55, 0.55, 0.65);

// The margin over 20 lets a load of exactly 20 kg pass when summing floats lands slightly above
// it.
constexpr double RefugeMassLimitKg = 20.001;
// Both the carried stacks and the pending craft output are checked against this list.
const FName RefugeBasicItems[] = {
    FName("I_WOOD"), FName("I_STONE"), FName("I_FLINT"),      FName("I_FIBER"),      FName("I_CLAY"),      FName("I_HIDE"),
    FName("I_BONE"), FName("I_FAT"),   FName("I_PLANT"),      FName("I_HERB"),       FName("I_CORD"),      FName("I_STONE_AXE"),
    FName("I_STONE_PICK"), FName("I_MEAT"), FName("I_RATION_PLANT"), FName("I_WATERSKIN"),
};
constexpr const char* RefugeHostileText = "Refugio: espera60s sin nuevas acciones hostiles.";
constexpr const char* RefugeFollowersText = "Refugio: no entran criaturas ni escuadron activo.";
constexpr const char* RefugeMassText = "Refugio: maximo20kg, incluida la fabricacion pendiente.";
constexpr const char* RefugeItemsText = "Refugio: solo materiales basicos, herramientas iniciales y alimento.";
constexpr const char* RefugeCraftText = "Refugio: la salida pendiente no es un objeto basico.";

bool IsRefugeBasicItem(FName ItemId)
{
    return std::find(std::begin(RefugeBasicItems), std::end(RefugeBasicItems), ItemId) != std::end(RefugeBasicItems);
}

// The name players see for where the fighter's attack stands at Now.
FName CombatPhaseAt(const FKRVCombatFighter& F, double Now)
{
    // Rest is the answer outside windup and thrust. With start 10, windup end 10.4, active end
    // 10.6 and ready 11, time 10.2 is windup, 10.5 thrust, 10.8 recovery and 11 ready.
    const FName Rest = Now < F.ReadyAt ? PhaseRecovery : PhaseReady;
    // A cancelled attack shows no windup or thrust but still recovers until ReadyAt.
    if (F.Cancelled)
        return Rest;
    if (Now < F.WindupEnd)
        return Now >= F.AttackStart ? PhaseWindup : Rest;
    return Now < F.ActiveEnd ? PhaseThrust : Rest;
}
} // namespace

// Runs the per-frame work in a fixed order: the host steps the fighter first, since the gear
// placement below reads the aim, phase and guard which that step publishes. Without authority the
// step is skipped and the gear follows the values the pawn already holds.
void AKRVCharacter::TickCombatPresentation(float DeltaSeconds)
{
    NotifyNativeProfileReady();
    const double Now = GetSimulationTime();
    const bool bLocal = IsLocallyControlled();

    if (bLocal && SlicePanelOpen)
    {
        const double Wall = ReadWallClock();
        // Requests are paced by wall clock, at most one per half second while the panel is open.
        // The negated comparison also lets a request through if either time is not a number.
        if (!(Wall < NextSliceInspectTime))
        {
            ServerInspectSlice(SliceFocusTarget, Life);
            NextSliceInspectTime = Wall + InspectIntervalSeconds;
        }
    }

    if (HasAuthority() && ProfileReady)
        StepHostFighter(Now, DeltaSeconds);

    // Bodies in and around the refuge pass through each other.
    const USceneComponent* Root = GetRootComponent();
    const FVector Where = Root ? Root->GetComponentLocation() : FVector::ZeroVector;
    const bool bNearRefuge = IsInsideInclusive(GetRefugeBounds(), Where) || IsInRefugeReservedArea(Where);
    // Set again on each tick, so leaving the area restores blocking. Only the pawn channel is
    // touched; the capsule's other responses stay as they are.
    GetCapsuleComponent()->SetCollisionResponseToChannel(ECC_Pawn, bNearRefuge ? ECR_Ignore : ECR_Block);

    Camera->SetRelativeLocation(bIsCrouched ? CrouchedCamera : StandingCamera);
    Body->SetRelativeScale3D(bIsCrouched ? CrouchedBodyScale : StandingBodyScale);
    SpearRoot->SetVisibility(HasSpear && LifeState != NameDead, true);
    ShieldRoot->SetVisibility(HasShield && LifeState != NameDead, true);
    PlaceCombatGear();

    // Only a remote owner needs the ping, since the host already runs on the authority's clock.
    // The stored send time and the one in the request are the same reading.
    if (bLocal && ProfileReady && !HasAuthority())
    {
        const double Wall = ReadWallClock();
        if (!(Wall < NextClockPingAt))
        {
            ClockPingSentAt = Wall;
            ServerSyncCombatClock(Wall);
            NextClockPingAt = Wall + ClockPingIntervalSeconds;
        }
    }
}

// Advances the fighter when the rules are ready, then copies its state into the pawn's own fields.
// The copy runs on each path, so a parked or halted pawn still publishes its current state.
void AKRVCharacter::StepHostFighter(double Now, float DeltaSeconds)
{
    AKRVGameMode* GameMode = GetAuthorityGameMode();
    if (GameMode && GameMode->bDefinitionsLoaded && GameMode->IsSliceAuthorityReady())
    {
        if (AController* Controller = GetController())
        {
            // A frame that is not a number steps nothing.
            const double Step = std::isfinite(DeltaSeconds) ? FMath::Clamp(double(DeltaSeconds), 0.0, MaxFighterStepSeconds) : 0.0;
            // Aim is a local copy, so nothing done to it during the step reaches the controller's
            // rotation.
            FRotator Aim = Controller->GetControlRotation();
            Fighter.Advance(GameMode->Definitions, Now, Step, Aim);
        }
        else
        {
            // A parked body holds no guard.
            Fighter.GuardRequested = false;
            Fighter.Guarding = false;
        }
    }
    else if (UKRVPracticeMovement* Move = GetPracticeMovement())
    {
        // While the fighter cannot be stepped, any dodge is ended and velocity cleared, so the
        // body does not keep moving without it.
        Move->EndDodge();
        Move->StopMovementImmediately();
    }

    Guarding = Fighter.Guarding;
    Heavy = Fighter.Heavy;
    CombatAck = Fighter.ActionSequence;
    AttackStarted = Fighter.AttackStart;
    AttackWindupEnd = Fighter.WindupEnd;
    AttackActiveEnd = Fighter.ActiveEnd;
    AttackReadyAt = Fighter.ReadyAt;
    Health = float(Fighter.Health);
    Stamina = float(Fighter.Stamina);
    ActualAim = Fighter.WeaponAim;
    // Published as time left, not as an end time: a control end of 12.5 gives 0.5 at 12 and 0 at
    // 13.
    ControlRemaining = float(std::max(0.0, Fighter.ControlEnd - Now));
    SpearDurability = float(Fighter.Durability);
    ShieldDurability = float(Fighter.ShieldDurability);
    // Derived after the step and from the same Now, so the phase agrees with the attack times
    // copied above.
    CombatPhase = CombatPhaseAt(Fighter, Now);
}

void AKRVCharacter::PlaceCombatGear()
{
    // The leading :: selects the free function; without it the name would resolve to this method,
    // which takes no arguments.
    const FKRVGearPlacement Gear = ::PlaceCombatGear(GetPawnViewLocation(), ActualAim, CombatPhase, Heavy, Guarding);
    SpearRoot->SetWorldLocationAndRotation(Gear.SpearLocation, Gear.SpearRotation);
    ShieldRoot->SetWorldLocationAndRotation(Gear.ShieldLocation, ActualAim);
}

// Rules are tried in order and the first one broken supplies the message. Error is written only on
// refusal, so a caller's text survives a successful check.
bool AKRVCharacter::CheckRefugeAdmission(FString& Error) const
{
    const char* Refusal = nullptr;
    // The block is over once the simulation time equals the stored time.
    if (RefugeEntryBlockedUntil > GetSimulationTime())
        Refusal = RefugeHostileText;
    else if (RefugeFollowers >= 1)
        Refusal = RefugeFollowersText;
    else if (double(GetCarriedMassKg(Inventory)) + double(GetPendingCraftMassKg(CraftingItem)) > RefugeMassLimitKg)
        Refusal = RefugeMassText;
    else if (std::any_of(Inventory.begin(), Inventory.end(), [](const FKRVStack& S) { return !IsRefugeBasicItem(S.ItemId); }))
        Refusal = RefugeItemsText;
    else if (!CraftingItem.IsNone() && !IsRefugeBasicItem(CraftingItem))
        Refusal = RefugeCraftText;
    if (!Refusal)
        return true;
    Error = Refusal;
    return false;
}
