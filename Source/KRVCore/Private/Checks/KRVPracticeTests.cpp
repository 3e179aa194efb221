// Registered checks of the attack and guard magnitudes, block absorption, guard break and cone,
// and of the action window, attack cadence, interrupts, control immunity and weapon turn limits.
#include "AutomationTest.h"
#include "Checks/KRVCheckFixtures.h"
#include "Combat/KRVCombat.h"

// Pins the loaded combat numbers and then runs fighters through impacts, guarding, attacks and
// turning at chosen times. Impacts and control act at the moment passed in, while holding a guard,
// recovery and weapon turning progress through Advance, which takes both the current time and the
// length of the step. Most scenarios build their own fighter, so their results do not mix, but
// within a scenario the calls depend on their order. The expected values are worked out from the
// definitions, so changing a definition row means changing them as well.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVPracticeCanonicalTest, "KRV.Practice.CanonicalAttackAndGuard",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVPracticeCanonicalTest::RunTest(const FString&)
{
    constexpr double Tolerance = 0.00001;
    FKRVPracticeDefinitions Defs;
    if (!KRVCheckFixtures::LoadPracticeDefinitionsOrReport(*this, Defs))
        return false;
    TestTrue("Read the canonical practice equipment and execution rows", true);
    const double HeavyCycle = Defs.CycleSeconds * Defs.HeavyCycleMultiplier;
    TestEqual("Spear damage", Defs.Damage, 30.0, Tolerance);
    TestEqual("Spear cycle", Defs.CycleSeconds, 1.2, Tolerance);
    // The fractions apply to the whole cycle: windup takes the first 0.3 of 1.2 seconds, and
    // recovery takes the last 0.3, so the active phase ends at 0.9.
    TestEqual("Spear windup", Defs.CycleSeconds * Defs.WindupFraction, 0.3, Tolerance);
    TestEqual("Normal active end", Defs.CycleSeconds * (1.0 - Defs.RecoveryFraction), 0.9, Tolerance);
    TestEqual("Spear stamina", Defs.StaminaCost, 14.0, Tolerance);
    TestEqual("Range in centimeters", Defs.RangeCm, 270.0, Tolerance);
    TestEqual("Heavy damage", Defs.Damage * Defs.HeavyDamageMultiplier, 40.5, Tolerance);
    // The heavy fractions apply to the already lengthened cycle of 1.68 seconds, not to the normal
    // 1.2.
    TestEqual("Heavy cycle", HeavyCycle, 1.68, Tolerance);
    TestEqual("Heavy windup", HeavyCycle * Defs.HeavyWindupFraction, 0.672, Tolerance);
    TestEqual("Heavy active end", HeavyCycle * (1.0 - Defs.HeavyRecoveryFraction), 1.176, Tolerance);
    TestEqual("Heavy stamina", Defs.StaminaCost * Defs.HeavyStaminaMultiplier, 21.0, Tolerance);
    TestEqual("Common spear durability", Defs.SpearDurability, 220.0, Tolerance);

    // Sets Guarding directly, so an impact can be tested without first running Advance to raise
    // the guard.
    auto GuardingFighter = [&](double Stamina) {
        FKRVCombatFighter F;
        F.Stamina = Stamina;
        F.Guarding = true;
        F.ShieldDurability = Defs.ShieldDurability;
        return F;
    };
    FKRVThrustImpact Impact;
    FKRVCombatFighter Full = GuardingFighter(100.0);
    // The last argument is the cosine of the angle to the front, so 1.0 is a hit from straight
    // ahead. Blocking 30 damage costs 18 stamina and absorbs 95 percent, leaving 1.5 of damage and
    // 198.5 of 200 health.
    Full.ApplyThrustImpact(Impact, Defs, 0.0, 30.0, false, 1.0);
    TestTrue("Frontal guard", Impact.bBlocked);
    TestEqual("Full impact stamina", Impact.PaidStamina, 18.0, Tolerance);
    TestEqual("Maximum absorption leaves five percent", Impact.Damage, 1.5, Tolerance);
    TestEqual("Health receives actual chip", Full.Health, 198.5, Tolerance);

    FKRVCombatFighter Partial = GuardingFighter(9.0);
    // Only 9 of the 18 stamina can be paid, so absorption is halved from 95 to 47.5 percent: 30
    // minus 14.25 leaves 15.75. The payment empties the stamina, which breaks the guard.
    Partial.ApplyThrustImpact(Impact, Defs, 0.0, 30.0, false, 1.0);
    TestEqual("Partial payment consumes only available stamina", Impact.PaidStamina, 9.0, Tolerance);
    TestEqual("Half payment means half absorption", Impact.Damage, 15.75, Tolerance);
    TestTrue("Empty stamina breaks guard", Impact.bGuardBreak);
    TestEqual("Guard break control duration", Partial.ControlEnd, 0.8, Tolerance);
    // Immunity lasts two seconds counted from the end of control at 0.8, not from the impact at 0.
    TestEqual("Immunity begins after control ends", Partial.ImmuneUntil, 2.8, Tolerance);

    // A 120 degree cone reaches 60 degrees to either side, with the edge itself included; 60.01 is
    // the closest case outside.
    for (const double Degrees : {60.0, 60.01, 180.0})
    {
        FKRVCombatFighter F = GuardingFighter(100.0);
        F.ApplyThrustImpact(Impact, Defs, 0.0, 30.0, false, std::cos(FMath::DegreesToRadians(Degrees)));
        const bool bInside = Degrees <= 60.0;
        if (Impact.bBlocked != bInside)
            AddNotEqualError("120 degree full frontal cone boundary");
        // Impact is reused across the calls, so an unblocked hit has to overwrite the 18 left by
        // the blocked one with zero.
        TestEqual("Behind/outside cone costs no impact stamina", Impact.PaidStamina, bInside ? 18.0 : 0.0, Tolerance);
    }

    FKRVCombatFighter Empty = GuardingFighter(0.0);
    Empty.ApplyThrustImpact(Impact, Defs, 0.0, 30.0, false, 1.0);
    TestEqual("Zero stamina gives zero absorption", Impact.Damage, 30.0, Tolerance);

    FKRVCombatFighter Holder = GuardingFighter(100.0);
    Holder.Guarding = false;
    // Only the request is set, so one Advance has to raise the guard and charge the whole second
    // for it.
    Holder.GuardRequested = true;
    FRotator Aim;
    Holder.Advance(Defs, 1.0, 1.0, Aim);
    TestEqual("Guard hold costs four per second", Holder.Stamina, 96.0, Tolerance);

    FKRVCombatFighter Resting;
    Resting.Health = 170.0;
    Resting.Stamina = 50.0;
    Resting.LastExertion = 0.0;
    Resting.Advance(Defs, 1.9, 1.9, Aim);
    TestEqual("No stamina recovery before two seconds", Resting.Stamina, 50.0, Tolerance);
    // The step covers 1.9 to 2.1, but the delay ends at 2.0, so only 0.1 seconds count and add
    // 1.2. Crediting the full step would make recovery depend on the frame rate.
    Resting.Advance(Defs, 2.1, 0.2, Aim);
    TestEqual("Only eligible fraction of a variable frame recovers", Resting.Stamina, 51.2, Tolerance);
    // 2.9 seconds at 12 per second add 34.8 to 51.2, giving 86.
    Resting.Advance(Defs, 5.0, 2.9, Aim);
    TestEqual("Recovery is twelve per second", Resting.Stamina, 86.0, Tolerance);
    TestEqual("Practice has no passive health healing", Resting.Health, 170.0, Tolerance);
    return true;
}

// Follows the timing rules of an attack: what it commits at the start, what a cancel or interrupt
// may change, and how fast the weapon may turn.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVPracticeLeasesTest, "KRV.Practice.CadenceControlAndTurn",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVPracticeLeasesTest::RunTest(const FString&)
{
    constexpr double Tolerance = 0.00001;
    FKRVPracticeDefinitions Defs;
    if (!KRVCheckFixtures::LoadPracticeDefinitionsOrReport(*this, Defs))
        return false;
    // A fighter with the round's loaned spear and shield.
    auto Armed = [&] {
        FKRVCombatFighter F;
        F.Durability = Defs.SpearDurability;
        F.ShieldDurability = Defs.ShieldDurability;
        return F;
    };

    int64 Last = 0;
    TestTrue("First action sequence accepted", IsActionSequenceInWindow(Last, 1));
    Last = 1;
    TestFalse("Replay refused", IsActionSequenceInWindow(Last, 1));
    // The window is bounded above as well as below: a number 65 past the last one is refused, just
    // like a repeated one.
    TestFalse("Unbounded sequence jump refused", IsActionSequenceInWindow(Last, Last + 65));

    FKRVCombatFighter F = Armed();
    // Stamina and one point of spear wear are paid at the start, and the next attack is due one
    // full cycle later, at 6.2.
    TestTrue("Normal attack accepted", F.StartAttack(Defs, 5.0, false));
    TestEqual("Committed attack stamina", F.Stamina, 86.0, Tolerance);
    TestEqual("Committed spear wear", F.Durability, 219.0, Tolerance);
    TestEqual("Actor cadence", F.ReadyAt, 6.2, Tolerance);

    // Marks the swing as cancelled and its hit as used by hand, to show that neither flag frees
    // the fighter early.
    F.Cancelled = F.HitSpent = true;
    F.GuardRequested = true;
    FRotator Aim;
    // The active phase ends at 5.9, so the guard requested now must wait at 5.8 and may rise at
    // 5.91.
    F.Advance(Defs, 5.8, 0.0, Aim);
    TestFalse("Cancel cannot allow early guard", F.Guarding);
    TestFalse("Cancel cannot shorten actor cadence", F.StartAttack(Defs, 6.19, false));
    TestEqual("Rejected attack cannot spend again", F.Stamina, 86.0, Tolerance);
    TestEqual("Rejected attack cannot wear again", F.Durability, 219.0, Tolerance);
    F.Advance(Defs, 5.91, 0.01, Aim);
    TestTrue("Guard may begin after original active phase", F.Guarding);
    // The cadence limit is inclusive: 6.19 was refused, 6.2 is accepted.
    TestTrue("Next attack waits full original cadence", F.StartAttack(Defs, 6.2, false));

    FKRVCombatFighter D = Armed();
    D.StartAttack(Defs, 10.0, false);
    FKRVThrustImpact Impact;
    // 10.12 lies within the windup, which runs from 10.0 to 10.3, so a hit at this moment could
    // interrupt the attack.
    D.ApplyThrustImpact(Impact, Defs, 10.12, 30.0, false, 1.0);
    TestFalse("Normal damage does not interrupt windup", D.Cancelled);
    D.ApplyThrustImpact(Impact, Defs, 10.12, 40.5, true, 1.0);
    TestTrue("Unblocked heavy interrupts windup", Impact.bInterrupted);
    // Control runs 0.35 seconds from the impact at 10.12, and the immunity that follows ends at
    // 12.47.
    TestEqual("Heavy interrupt lasts point35", D.ControlEnd, 10.47, Tolerance);
    TestEqual("Cadence survives interrupt", D.ReadyAt, 11.2, Tolerance);
    double ControlBefore = D.ControlEnd;
    // Taken on its own, this guard break would hold until 11.0, but control already in force is
    // neither replaced nor prolonged.
    D.BreakGuard(10.2);
    TestFalse("Shared control cannot extend current control", D.ControlEnd != ControlBefore);
    ControlBefore = D.ControlEnd;
    // Control has ended at 10.47, so here it is the immunity that refuses the break.
    D.BreakGuard(10.5);
    TestFalse("Shared immunity blocks a different control after control end", D.ControlEnd != ControlBefore);
    TestEqual("Rejected control cannot extend immunity", D.ImmuneUntil, 12.47, Tolerance);
    const double HealthBefore = D.Health;
    D.ApplyThrustImpact(Impact, Defs, 10.6, 30.0, false, 1.0);
    TestEqual("Control immunity does not absorb damage", HealthBefore - D.Health, 30.0, Tolerance);

    FKRVCombatFighter Turner = Armed();
    Turner.StartAttack(Defs, 20.0, false);
    FRotator Asked(80.0, 180.0, 0.0);
    // In 0.05 seconds the weapon may turn 6 degrees in yaw and 4.5 in pitch. The yaw is compared
    // without its sign because a target 180 degrees away is equally far in both directions.
    Turner.Advance(Defs, 20.05, 0.05, Asked);
    TestEqual("Actual yaw is bounded at120 per second", std::fabs(Turner.WeaponAim.Yaw), 6.0, Tolerance);
    TestEqual("Actual pitch is bounded at90 per second", Turner.WeaponAim.Pitch, 4.5, Tolerance);
    TestTrue("Camera input remains free", Asked.Pitch == 80.0 && std::fabs(Asked.Yaw) == 180.0);

    FKRVCombatFighter Wrapper = Armed();
    Wrapper.WeaponAim = FRotator(0.0, 170.0, 0.0);
    Wrapper.StartAttack(Defs, 25.0, false);
    FRotator Across(0.0, -170.0, 0.0);
    // From 170 to -170 is 20 degrees across the wrap and 340 the other way, so the 6 degree step
    // must lead to 176 and not to 164.
    Wrapper.Advance(Defs, 25.05, 0.05, Across);
    TestEqual("Turning crosses wrap by shortest bounded arc", Wrapper.WeaponAim.Yaw, 176.0, Tolerance);
    return true;
}
