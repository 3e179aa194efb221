// The fighter rules on the shipped definitions: step, stamina payments, guard break, thrust impact
// and attack start, as one table of steps on shared fighters.
#include <gtest/gtest.h>

#include <functional>

#include "Combat/KRVCombat.h"

namespace
{
// Drives one shared fighter through stepping, spending, attacking and being hit, and compares one
// number per row. Rows that begin a case assign the fighter afresh, through the helpers or a
// default fighter, and the rows after them read further fields of the same outcome. Aim and the
// impact result are shared in the same way. A row is therefore only meaningful together with the
// rows above it, back to the last fresh start.
struct FRow
{
    const char* Label;
    // Called once, in table order. Many of these both change the fighter and return a reading, so
    // calling one twice would spend stamina or apply damage twice.
    std::function<double()> Actual;
    // Fixed when the table is built. An entry such as Defs.ShieldDurability - 1.0 therefore needs
    // the definitions to be loaded before the table.
    double Expected;
};
// Wide enough for rounding in sums such as 10.12 + 0.35. It is too wide to prove an exact zero, so
// the row about exactly 0 compares with == and checks the sign bit inside its lambda.
constexpr double Tolerance = 0.00001;
// NaN compares false with every number, so a check written as "refuse if cost <= 0" would let it
// through; the rows make sure that it is refused.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
} // namespace

TEST(CombatFighter, StepAndImpact)
{
    // The expected numbers are tied to these definitions: a normal attack costs 14 stamina (100 to
    // 86) and a heavy one 21 (100 to 79). Changing the shipped data means working out the affected
    // rows again.
    FKRVPracticeDefinitions Defs;
    FString Error;
    // Has to be an ASSERT: without definitions every later row would compare against meaningless
    // values, so the test ends here with the loader's message.
    ASSERT_TRUE(LoadPracticeDefinitions(Defs, Error)) << Error;
    // A fighter able to block: guard up and still requested, with full shield and spear. Only the
    // stamina differs between rows, as it decides how much of a hit is absorbed.
    auto Guarding = [&](double Stamina) {
        FKRVCombatFighter F;
        F.Stamina = Stamina;
        // Guarding is the state and GuardRequested the wish behind it. Rows that clear only
        // Guarding test whether a step raises the guard again, as the first row does before it
        // pays 4 stamina for 1 s.
        F.Guarding = F.GuardRequested = true;
        F.ShieldDurability = Defs.ShieldDurability;
        // Attacks need a usable spear: with Durability at 0.5 StartAttack refuses, so a case
        // without this value could fail for the wrong reason.
        F.Durability = Defs.SpearDurability;
        return F;
    };
    // Shared by all rows, so a case that needs a known start must assign it first. Left over from
    // the row before, ControlEnd, ImmuneUntil or ReadyAt could block an action.
    FKRVCombatFighter F;
    // Holds the latest hit only. The zero damage row follows a hit that dealt 30 and still expects
    // a default result, so the call must clear old values even when it changes nothing else.
    FKRVThrustImpact Out;
    // Both input and output: Advance writes the limited request back. A pitch of 100 comes back as
    // 80 and the roll of 30 as 0.
    FRotator Aim;
    // Now is the time at the end of the frame and Dt its length. With the last expense at 0 and a
    // 2 s delay, Step(2.1, 0.2) covers 1.9 to 2.1, so only 0.1 s counts and 12 per second adds
    // 1.2, from 50 to 51.2.
    auto Step = [&](double Now, double Dt) {
        // During an attack the weapon follows the aim at a limited rate: over 0.05 s, yaw moves
        // 120 * 0.05 = 6 degrees and pitch 90 * 0.05 = 4.5. From yaw 170 towards -170 it takes the
        // short way and reaches 176.
        F.Advance(Defs, Now, Dt, Aim);
        return F.Stamina;
    };
    // FrontDot is the cosine of the angle to the front. The 120 degree cone reaches 60 degrees to
    // each side, so 0.5 still blocks and 0.4999 does not.
    auto Hit = [&](double Now, double Damage, bool bHeavy, double FrontDot) {
        // A block costs 0.6 stamina per raw damage and absorbs up to 95 percent, scaled by the
        // share paid. Raw 30 costs 18; with 9 left half is paid, 0.5 * 0.95 = 0.475 is absorbed
        // and 30 * 0.525 = 15.75 gets through.
        F.ApplyThrustImpact(Out, Defs, Now, Damage, bHeavy, FrontDot);
        return Out.Damage;
    };
    // Starts a normal attack from full stamina and returns 1 if it was accepted. The fresh fighter
    // matters: the cadence of an earlier attack would otherwise refuse the new one.
    auto Attacking = [&](double Start, const FRotator& Weapon) {
        F = Guarding(100.0);
        // Both are cleared, so no guard cost mixes with the attack's cost and a step cannot raise
        // the guard unless a row asks for it.
        F.Guarding = F.GuardRequested = false;
        F.WeaponAim = Weapon;
        // A normal attack started at 5 winds up until 5.3, is active until 5.9 and allows the next
        // one at 6.2. This is why the guard is still down at 5.85 and up at 5.91.
        return F.StartAttack(Defs, Start, false) ? 1.0 : 0.0;
    };
    // The second interrupt row reopens the windup by hand, to 11.0. At 10.5 the control that ended
    // at 10.47 is over but the immunity to 12.47 is not, so only the immunity can stop the
    // interrupt, while both hits of 40.5 still cost health.
    const FRow Rows[] = {
        // Guard hold: 1 s at 4 per second.
        {"guard held 1 s", [&] { F = Guarding(100.0); F.Guarding = false; return Step(1.0, 1.0); }, 96.0},
        {"guard is up", [&] { return F.Guarding ? 1.0 : 0.0; }, 1.0},
        // Recovery after an expense at 0: only the part of each frame after the 2 s delay.
        {"no recovery before the delay", [&] { F = FKRVCombatFighter(); F.Stamina = 50; F.LastExertion = 0; return Step(1.9, 1.9); }, 50.0},
        {"the eligible part of a frame", [&] { return Step(2.1, 0.2); }, 51.2},
        {"twelve per second", [&] { return Step(5.0, 2.9); }, 86.0},
        {"capped at 100", [&] { return Step(50.0, 45.0); }, 100.0},
        {"health never recovers", [&] { return F.Health; }, 200.0},
        // Payments.
        {"12 then 25 from 100", [&] { F = FKRVCombatFighter(); F.TrySpendStamina(0.1, 12); F.TrySpendStamina(0.1, 25); return F.Stamina; }, 63.0},
        {"64 refused", [&] { return F.TrySpendStamina(0.2, 64) ? 1.0 : 0.0; }, 0.0},
        {"refusal keeps the recovery clock", [&] { return F.LastExertion; }, 0.1},
        {"cost 0 refused", [&] { return F.TrySpendStamina(0.2, 0) ? 1.0 : 0.0; }, 0.0},
        {"cost -1 refused", [&] { return F.TrySpendStamina(0.2, -1) ? 1.0 : 0.0; }, 0.0},
        {"NaN cost refused", [&] { return F.TrySpendStamina(0.2, NaN) ? 1.0 : 0.0; }, 0.0},
        {"infinite cost refused", [&] { return F.TrySpendStamina(0.2, Inf) ? 1.0 : 0.0; }, 0.0},
        {"NaN time refused", [&] { return F.TrySpendStamina(NaN, 1) ? 1.0 : 0.0; }, 0.0},
        {"stamina untouched by refusals", [&] { return F.Stamina; }, 63.0},
        {"under control refused", [&] { F.ControlEnd = 5; return F.TrySpendStamina(4.9, 1) ? 1.0 : 0.0; }, 0.0},
        {"health 0 cannot pay", [&] { F = FKRVCombatFighter(); F.Health = 0; return F.TrySpendStamina(1, 1) ? 1.0 : 0.0; }, 0.0},
        // Weapon turn during an attack: 120 and 90 degrees per second, 0.05 s frame.
        {"attack starts", [&] { return Attacking(20.0, FRotator(0, 0, 0)); }, 1.0},
        {"yaw bounded", [&] { Aim = FRotator(80, 180, 0); Step(20.05, 0.05); return std::fabs(F.WeaponAim.Yaw); }, 6.0},
        {"pitch bounded", [&] { return F.WeaponAim.Pitch; }, 4.5},
        {"camera keeps its aim", [&] { return Aim.Pitch; }, 80.0},
        {"short way across 180", [&] { Attacking(25.0, FRotator(0, 170, 0)); Aim = FRotator(0, -170, 0); Step(25.05, 0.05); return F.WeaponAim.Yaw; }, 176.0},
        // Requested pitch wrapped then limited, roll dropped.
        {"pitch 100 limited", [&] { F = FKRVCombatFighter(); Aim = FRotator(100, 0, 30); Step(1, 0); return Aim.Pitch; }, 80.0},
        {"roll 0", [&] { return Aim.Roll; }, 0.0},
        {"pitch 350 wraps", [&] { Aim = FRotator(350, 0, 0); Step(1, 0); return F.WeaponAim.Pitch; }, -10.0},
        {"NaN aim keeps the weapon", [&] { Aim = FRotator(NaN, Inf, 0); Step(1, 0); return F.WeaponAim.Pitch; }, -10.0},
        {"NaN time changes nothing", [&] { const FKRVCombatFighter Before = F; F.Advance(Defs, NaN, 0.01, Aim); return F == Before ? 1.0 : 0.0; }, 1.0},
        {"negative step changes nothing", [&] { const FKRVCombatFighter Before = F; F.Advance(Defs, 2, -1, Aim); return F == Before ? 1.0 : 0.0; }, 1.0},
        // The own attack's active phase keeps the guard down; it rises on the step after.
        {"guard down while active", [&] { Attacking(5.0, FRotator()); F.GuardRequested = true; Step(5.85, 0.01); return F.Guarding ? 1.0 : 0.0; }, 0.0},
        {"guard up after active end", [&] { Step(5.91, 0.01); return F.Guarding ? 1.0 : 0.0; }, 1.0},
        {"worn shield cannot guard", [&] { F = Guarding(100); F.Guarding = false; F.ShieldDurability = 0.5; Step(1, 0.01); return F.Guarding ? 1.0 : 0.0; }, 0.0},
        {"held guard drains to a break", [&] { F = Guarding(0.02); Step(1, 0.01); return F.GuardBroken ? 1.0 : 0.0; }, 1.0},
        // Guard break: control 0.8, immunity to 2.8; a second break only breaks.
        {"break control", [&] { F = FKRVCombatFighter(); F.BreakGuard(0); return F.ControlEnd; }, 0.8},
        {"break immunity", [&] { return F.ImmuneUntil; }, 2.8},
        {"second break keeps control", [&] { F.BreakGuard(1.0); return F.ControlEnd; }, 0.8},
        {"second break keeps immunity", [&] { return F.ImmuneUntil; }, 2.8},
        {"broken guard clears at 20", [&] { F.Stamina = 20; Step(3, 0); return F.GuardBroken ? 1.0 : 0.0; }, 0.0},
        // Thrust impact: the 120 degree cone.
        {"cone edge blocks", [&] { F = Guarding(100); Hit(0, 30, false, 0.5); return Out.bBlocked ? 1.0 : 0.0; }, 1.0},
        {"outside the cone", [&] { F = Guarding(100); Hit(0, 30, false, 0.4999); return Out.bBlocked ? 1.0 : 0.0; }, 0.0},
        {"full block lets 5 percent", [&] { F = Guarding(100); return Hit(0, 30, false, 1); }, 1.5},
        {"full block pays 18", [&] { return Out.PaidStamina; }, 18.0},
        {"full block wears the shield", [&] { return F.ShieldDurability; }, Defs.ShieldDurability - 1.0},
        // Stamina 10, 0.6 per raw damage, raw 30: cost 18, 10 paid, the guard breaks.
        {"partial block", [&] { F = Guarding(10); return Hit(0, 30, false, 1); }, 30.0 * (1.0 - 10.0 * 0.95 / 18.0)},
        {"partial pays what is left", [&] { return Out.PaidStamina; }, 10.0},
        {"partial breaks", [&] { return Out.bGuardBreak && F.GuardBroken && !F.Guarding ? 1.0 : 0.0; }, 1.0},
        {"partial break control", [&] { return F.ControlEnd; }, 0.8},
        {"partial break immunity", [&] { return F.ImmuneUntil; }, 2.8},
        {"partial 9 of 18: half absorbed", [&] { F = Guarding(9); return Hit(0, 30, false, 1); }, 15.75},
        {"worn shield does not protect", [&] { F = Guarding(100); F.ShieldDurability = 0.5; return Hit(0, 30, false, 1); }, 30.0},
        {"zero stamina absorbs nothing", [&] { F = Guarding(0); return Hit(0, 30, false, 1); }, 30.0},
        // Heavy interrupt during the windup: control 0.35, immunity to 2.35.
        {"heavy interrupts", [&] { Attacking(10, FRotator()); Hit(10.12, 40.5, true, 1); return Out.bInterrupted ? 1.0 : 0.0; }, 1.0},
        {"interrupt control", [&] { return F.ControlEnd; }, 10.47},
        {"interrupt immunity", [&] { return F.ImmuneUntil; }, 12.47},
        {"cadence kept", [&] { return F.ReadyAt; }, 11.2},
        // A later windup still running after the control ended, inside the immunity.
        {"no second interrupt in immunity", [&] { F.Cancelled = false; F.WindupEnd = 11.0; Hit(10.5, 40.5, true, 1); return Out.bInterrupted ? 1.0 : 0.0; }, 0.0},
        {"immunity absorbs no damage", [&] { return F.Health; }, 200.0 - 40.5 - 40.5},
        {"normal thrust does not interrupt", [&] { Attacking(10, FRotator()); Hit(10.12, 30, false, 1); return F.Cancelled ? 1.0 : 0.0; }, 0.0},
        // Raw damage that is not a positive number changes nothing.
        {"zero damage", [&] { F = Guarding(100); const FKRVCombatFighter B = F; Hit(0, 0, true, 1); return F == B && Out == FKRVThrustImpact() ? 1.0 : 0.0; }, 1.0},
        {"negative damage", [&] { const FKRVCombatFighter B = F; Hit(0, -5, true, 1); return F == B && Out == FKRVThrustImpact() ? 1.0 : 0.0; }, 1.0},
        {"NaN damage", [&] { const FKRVCombatFighter B = F; Hit(0, NaN, true, 1); return F == B && Out == FKRVThrustImpact() ? 1.0 : 0.0; }, 1.0},
        {"NaN front is not blocked", [&] { Hit(0, 30, false, NaN); return Out.bBlocked ? 1.0 : Out.Damage; }, 30.0},
        // Attack start: the pinned magnitudes, cadence and the stamina floor.
        {"normal attack from 100", [&] { Attacking(5, FRotator()); return F.Stamina; }, 86.0},
        {"spear wear", [&] { return F.Durability; }, 219.0},
        {"windup end", [&] { return F.WindupEnd; }, 5.3},
        {"active end", [&] { return F.ActiveEnd; }, 5.9},
        {"ready", [&] { return F.ReadyAt; }, 6.2},
        {"no attack before ready", [&] { return F.StartAttack(Defs, 6.19, false) ? 1.0 : 0.0; }, 0.0},
        {"heavy attack", [&] { F = Guarding(100); F.StartAttack(Defs, 0, true); return F.ActiveEnd; }, 1.176},
        {"heavy cost", [&] { return F.Stamina; }, 79.0},
        {"heavy keeps the guard request", [&] { return F.GuardRequested && !F.Guarding ? 1.0 : 0.0; }, 1.0},
        {"13.9999995 is enough", [&] { F = Guarding(13.9999995); return F.StartAttack(Defs, 0, false) ? 1.0 : 0.0; }, 1.0},
        {"and leaves exactly 0", [&] { return F.Stamina == 0.0 && !std::signbit(F.Stamina) ? 1.0 : 0.0; }, 1.0},
        {"13.99999 is not", [&] { F = Guarding(13.99999); return F.StartAttack(Defs, 0, false) ? 1.0 : 0.0; }, 0.0},
        {"no spear, no attack", [&] { F = Guarding(100); F.Durability = 0.5; return F.StartAttack(Defs, 0, false) ? 1.0 : 0.0; }, 0.0},
        {"NaN time, no attack", [&] { F = Guarding(100); return F.StartAttack(Defs, NaN, false) ? 1.0 : 0.0; }, 0.0},
    };
    // The order is part of the test: "second break keeps control" needs the break at time 0 two
    // rows earlier, and the row at 20 stamina needs the guard to be broken still.
    for (const FRow& Row : Rows)
    {
        const double Actual = Row.Actual();
        // The label is the only thing that tells a failing row apart, because all of them report
        // from this one line.
        EXPECT_NEAR(Actual, Row.Expected, Tolerance) << Row.Label;
    }
}
