// The fighter rules both arenas share: the per-frame step, stamina payments, the guard break, a
// landed thrust and the start of an attack.
#include <algorithm>
#include <cmath>

#include "Combat/KRVCombat.h"

namespace
{
constexpr double MaxStamina = 100.0;
constexpr double MaxPitchDegrees = 80.0;
// Stamina back at this level lets a broken guard be raised again.
constexpr double GuardRecoverStamina = 20.0;
// Absorbs rounding error in cost checks: a cost of 10 is still payable with 9.9999995 stamina.
constexpr double StaminaTolerance = 0.000001;
constexpr double GuardBreakControlSeconds = 0.8;
constexpr double HeavyInterruptControlSeconds = 0.35;
// Immunity to a new control runs this long after a control ends.
constexpr double ControlImmunitySeconds = 2.0;
// A defender exactly on the guard cone's edge still blocks.
constexpr double GuardConeTolerance = 0.00000001;

bool IsFinite(double V) { return std::isfinite(V); }

// Starts a control of Seconds when neither a control nor its immunity is running; true when it did.
bool TryStartControl(FKRVCombatFighter& F, double Now, double Seconds)
{
    // Written as a negated comparison so that a Now that is not a number is refused too. A control
    // of 0.8 s started at 10 ends at 10.8 and blocks new ones until 12.8.
    if (!(Now >= F.ControlEnd && Now >= F.ImmuneUntil))
        return false;
    // These two flags end a running attack: a cancelled attack is no longer live in Advance, and
    // StartAttack is what clears them.
    F.Cancelled = true;
    F.HitSpent = true;
    F.ControlEnd = Now + Seconds;
    F.ImmuneUntil = F.ControlEnd + ControlImmunitySeconds;
    return true;
}
// Gear placement around the view point (cm) and the resting spear's pitch (degrees).
constexpr double SpearRightCm = 18.0;
constexpr double SpearDropCm = 20.0;
constexpr double SpearDrawBackCm = 80.0;
constexpr double HeavySpearDrawBackCm = 100.0;
constexpr double RestingSpearPitch = 25.0;
constexpr double MaxSpearPitch = 80.0;
constexpr double ShieldLeftCm = 30.0;
constexpr double ShieldForwardCm = 45.0;
constexpr double RaisedShieldDropCm = 25.0;
constexpr double LoweredShieldDropCm = 65.0;
const FName PhaseWindup("Preparacion");
const FName PhaseThrust("Estocada");
} // namespace

FVector GetSpearGrip(const FVector& View, const FRotator& Aim)
{
    // The drop is along the world's z axis, while the sideways shift follows the aim.
    return View + Aim.GetRightVector() * SpearRightCm - FVector(0, 0, SpearDropCm);
}

FKRVGearPlacement PlaceCombatGear(const FVector& View, const FRotator& Aim, FName Phase, bool bHeavy, bool bGuarding)
{
    const FVector Forward = Aim.Vector();
    FKRVGearPlacement Out;
    Out.SpearLocation = GetSpearGrip(View, Aim);
    Out.SpearRotation = Aim;
    // The windup draws the spear back along the aim, the thrust leaves it at the grip, and any
    // other phase lowers the tip by 25 degrees. At an aim pitch of -70 that would be -95, so the
    // clamp holds it at -80.
    if (Phase == PhaseWindup)
        Out.SpearLocation -= Forward * (bHeavy ? HeavySpearDrawBackCm : SpearDrawBackCm);
    else if (Phase != PhaseThrust)
        Out.SpearRotation.Pitch = FMath::Clamp(Aim.Pitch - RestingSpearPitch, -MaxSpearPitch, MaxSpearPitch);
    const double Drop = bGuarding ? RaisedShieldDropCm : LoweredShieldDropCm;
    Out.ShieldLocation = View - Aim.GetRightVector() * ShieldLeftCm + Forward * ShieldForwardCm - FVector(0, 0, Drop);
    return Out;
}

// The signed shortest turn from A to B, within -180 to 180. From 170 to -170, D is -340, R is 160
// and the result is 20. A remainder of zero is a half turn and keeps the sign of D.
double DeltaAngleDegrees(double A, double B)
{
    const double D = B - A;
    if (D < -180.0)
    {
        const double R = std::fmod(-180.0 - D, 360.0);
        return R == 0.0 ? -180.0 : 180.0 - R;
    }
    if (D > 180.0)
    {
        const double R = std::fmod(D - 180.0, 360.0);
        return R == 0.0 ? 180.0 : R - 180.0;
    }
    return D;
}

// Runs once per frame and corrects Aim in place, so the caller sees the limited angles. Bad times
// change nothing, and a dead fighter only lowers its guard.
void FKRVCombatFighter::Advance(const FKRVPracticeDefinitions& Definitions, double Now, double DeltaSeconds, FRotator& Aim)
{
    if (!IsFinite(Now) || !IsFinite(DeltaSeconds) || DeltaSeconds < 0.0)
        return;
    if (!(Health > 0.0))
    {
        Guarding = false;
        return;
    }

    // An aim that is not a number keeps the weapon where it points.
    if (!IsFinite(Aim.Pitch))
        Aim.Pitch = WeaponAim.Pitch;
    if (!IsFinite(Aim.Yaw))
        Aim.Yaw = WeaponAim.Yaw;
    // Normalizing comes before the clamp: a pitch of 350 means -10 and would otherwise end up at
    // 80.
    Aim.Pitch = FMath::Clamp(FRotator::NormalizeAxis(Aim.Pitch), -MaxPitchDegrees, MaxPitchDegrees);
    Aim.Roll = 0.0;

    // An attack is live from AttackStart until ActiveEnd unless cancelled. In that span the weapon
    // follows the aim at a limited turn rate; in recovery and at rest it snaps to it.
    const bool bLive = !Cancelled && (Now >= WindupEnd ? Now < ActiveEnd : Now >= AttackStart);
    if (!bLive)
        WeaponAim = Aim;
    else
    {
        const double MaxYaw = DeltaSeconds * Definitions.MeleeYawMaxDegreesPerSecond;
        const double MaxPitch = DeltaSeconds * Definitions.MeleePitchMaxDegreesPerSecond;
        const double YawStep = FMath::Clamp(DeltaAngleDegrees(WeaponAim.Yaw, Aim.Yaw), -MaxYaw, MaxYaw);
        WeaponAim.Yaw = FRotator::NormalizeAxis(WeaponAim.Yaw + YawStep);
        WeaponAim.Pitch += FMath::Clamp(DeltaAngleDegrees(WeaponAim.Pitch, Aim.Pitch), -MaxPitch, MaxPitch);
    }

    // A broken guard stays down until stamina is back at 20, so it can't flicker up on the first
    // regenerated point.
    if (GuardBroken && Stamina >= GuardRecoverStamina)
        GuardBroken = false;

    // The shield must have enough durability for one whole block, and the guard stays down until
    // the attack's active part and any control are over.
    if (GuardRequested && Definitions.ShieldWearPerBlockedImpact <= ShieldDurability && !GuardBroken && Now >= ActiveEnd &&
        Now >= ControlEnd && Stamina > 0.0)
    {
        Guarding = true;
        // Holding the guard counts as exertion, so the regeneration delay starts over on each
        // guarded frame.
        LastExertion = Now;
        Stamina = std::max(Stamina - DeltaSeconds * Definitions.GuardHoldStaminaPerSecond, 0.0);
        if (!(Stamina > 0.0))
            BreakGuard(Now);
        return;
    }

    Guarding = false;
    // Only the part of the frame after the recovery delay counts.
    const double From = std::max(LastExertion + Definitions.Movement.RegenDelaySeconds, Now - DeltaSeconds);
    // With the last exertion at 10, a delay of 1 s, Now 11.05 and a frame of 0.1 s, From is 11 and
    // only 0.05 s regenerates.
    Stamina = std::min(Stamina + std::max(Now - From, 0.0) * Definitions.Movement.RegenPerSecond, MaxStamina);
}

// Pays the whole cost or changes nothing. A zero or negative cost is refused, as is any payment
// during a control.
bool FKRVCombatFighter::TrySpendStamina(double Now, double Cost)
{
    if (!IsFinite(Now) || !IsFinite(Cost) || !(Cost > 0.0) || !(Health > 0.0) || Now < ControlEnd ||
        !(Cost <= Stamina + StaminaTolerance))
        return false;
    LastExertion = Now;
    Stamina = std::max(Stamina - Cost, 0.0);
    return true;
}

// The guard breaks even when control immunity refuses the stun.
void FKRVCombatFighter::BreakGuard(double Now)
{
    Guarding = false;
    GuardBroken = true;
    TryStartControl(*this, Now, GuardBreakControlSeconds);
}

void FKRVCombatFighter::ApplyThrustImpact(FKRVThrustImpact& Out, const FKRVPracticeDefinitions& Definitions, double Now,
                                          double Damage, bool bHeavy, double FrontDot)
{
    Out = FKRVThrustImpact();
    if (!IsFinite(Damage) || !(Damage > 0.0) || !IsFinite(Now))
        return;
    Out.Damage = Damage;

    // GuardArcDegrees is the full arc, so dividing by 360 gives half of it in radians. An arc of
    // 120 has a cone cosine of 0.5, which FrontDot must reach.
    const double ConeCos = std::cos(Definitions.GuardArcDegrees * UE_PI / 360.0);
    const bool bGuardHolds = Guarding && ShieldDurability >= Definitions.ShieldWearPerBlockedImpact && Stamina > 0.0 &&
                             FrontDot + GuardConeTolerance >= ConeCos;
    if (bGuardHolds)
    {
        Out.bBlocked = true;
        ShieldDurability = std::max(ShieldDurability - Definitions.ShieldWearPerBlockedImpact, 0.0);
        const double Cost = Damage * Definitions.GuardStaminaPerRawDamage;
        // A guard short of stamina absorbs in proportion to what it pays. Damage 40 at 0.5 stamina
        // per point costs 20; with 10 left and absorption 0.8, damage becomes 40 * (1 - 10 * 0.8 /
        // 20) = 24, against 8 when fully paid.
        const double Paid = std::min(Cost, Stamina);
        Out.PaidStamina = Paid;
        Stamina = std::max(Stamina - Paid, 0.0);
        LastExertion = Now;
        // A guard that costs nothing absorbs nothing (and never divides by zero).
        if (Cost > 0.0)
            Out.Damage = Damage * (1.0 - Paid * Definitions.GuardAbsorption / Cost);
        if (!(Stamina > 0.0))
        {
            Out.bGuardBreak = true;
            BreakGuard(Now);
        }
    }
    else if (bHeavy && !Cancelled && Now >= AttackStart && Now < WindupEnd)
    {
        // A heavy hit interrupts only a windup that no guard covered. Under control immunity the
        // attempt fails and the attack goes on.
        Out.bInterrupted = TryStartControl(*this, Now, HeavyInterruptControlSeconds);
        if (Out.bInterrupted)
            Guarding = false;
    }
    Health = std::max(Health - Out.Damage, 0.0);
}

bool FKRVCombatFighter::StartAttack(const FKRVPracticeDefinitions& Definitions, double Now, bool bHeavy)
{
    const double Cost = Definitions.StaminaCost * (bHeavy ? Definitions.HeavyStaminaMultiplier : 1.0);
    const double Cycle = Definitions.CycleSeconds * (bHeavy ? Definitions.HeavyCycleMultiplier : 1.0);
    const double WindupFraction = bHeavy ? Definitions.HeavyWindupFraction : Definitions.WindupFraction;
    const double RecoveryFraction = bHeavy ? Definitions.HeavyRecoveryFraction : Definitions.RecoveryFraction;
    // All checks come before the first change, so a refused attack costs neither stamina nor
    // durability.
    if (!IsFinite(Now) || !(Health > 0.0) || Now < ReadyAt || Now < ControlEnd || !(Cost <= Stamina + StaminaTolerance) ||
        !(Durability >= Definitions.UnitDurability))
        return false;
    // Paid as TrySpendStamina pays: the tolerance above may never leave stamina below zero.
    Stamina = std::max(Stamina - Cost, 0.0);
    LastExertion = AttackStart = Now;
    WindupEnd = Now + Cycle * WindupFraction;
    // Recovery is measured back from the end of the cycle. A 1 s cycle with windup 0.3 and
    // recovery 0.5 is active from 0.3 to 0.5 s and ready again at 1 s.
    ActiveEnd = Now + Cycle * (1.0 - RecoveryFraction);
    ReadyAt = Now + Cycle;
    Durability -= Definitions.UnitDurability;
    Heavy = bHeavy;
    Cancelled = false;
    HitSpent = false;
    Guarding = false;
    return true;
}
