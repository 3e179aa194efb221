// Registered check of the movement magnitudes and the one stamina budget of jumps, dodges and sprint.
#include "AutomationTest.h"
#include "Checks/KRVCheckFixtures.h"
#include "Combat/KRVCombat.h"
// Loads the practice definitions, checks the movement magnitudes, then takes one fighter through a
// timeline of spending, waiting and control. Jump, dodge and sprint draw on the same stamina
// value, and an accepted cost restarts the recovery delay. The steps build on each other: each
// expected amount follows from the one before, so times must keep rising and a changed cost shifts
// the later numbers.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVPracticeMovementBudget, "KRV.Practice.MovementStaminaBudget",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVPracticeMovementBudget::RunTest(const FString&)
{
    constexpr double Tolerance = 0.00001;
    FKRVPracticeDefinitions Defs;
    if (!KRVCheckFixtures::LoadPracticeDefinitionsOrReport(*this, Defs))
        return false;
    TestTrue("Load movement baseline", true);
    const FKRVPracticeMovementValues& Move = Defs.Movement;
    TestEqual("Walk cm/s", Move.WalkSpeed, 320.0, Tolerance);
    TestEqual("Sprint cm/s", Move.SprintSpeed, 650.0, Tolerance);
    TestEqual("Backward cm/s", Move.BackwardSpeed, 300.0, Tolerance);
    TestEqual("Crouch cm/s", Move.CrouchSpeed, 170.0, Tolerance);
    TestEqual("Dodge centimeters", Move.DodgeDistance, 250.0, Tolerance);
    TestEqual("Dodge seconds", Move.DodgeSeconds, 0.6, Tolerance);
    TestEqual("Sprint acceleration seconds", Move.SprintAccelerationSeconds, 0.8, Tolerance);

    FKRVCombatFighter F;
    // The fighter starts with 100, and jump and dodge together cost 37, which leaves 63.
    TestTrue("Paid jump", F.TrySpendStamina(0.1, Move.JumpStamina));
    TestTrue("Paid dodge", F.TrySpendStamina(0.1, Move.DodgeStamina));
    TestEqual("Shared canonical budget", F.Stamina, 63.0, Tolerance);
    // 64 is one more than the 63 left. A refused cost must change neither the stamina nor
    // LastExertion; otherwise failed attempts would keep postponing recovery.
    TestFalse("No overdraft", F.TrySpendStamina(0.2, 64.0));
    TestEqual("Rejected cost is atomic", F.Stamina, 63.0, Tolerance);
    TestEqual("Rejected cost leaves recovery clock", F.LastExertion, 0.1, Tolerance);
    TestFalse("Zero cost rejected", F.TrySpendStamina(0.2, 0.0));
    TestFalse("Negative cost rejected", F.TrySpendStamina(0.2, -1.0));

    // Each step runs from the previous step's time.
    FRotator Aim;
    // The last exertion was at 0.1, so the two-second delay ends exactly at 2.1 and this step
    // earns nothing.
    F.Advance(Defs, 2.1, 2.0, Aim);
    TestEqual("No regeneration at two-second boundary", F.Stamina, 63.0, Tolerance);
    // Half a second past the delay at 12 per second adds 6, from 63 to 69.
    F.Advance(Defs, 2.6, 0.5, Aim);
    TestEqual("Twelve per second after delay", F.Stamina, 69.0, Tolerance);
    // The per-second sprint cost is passed as one payment, standing for a full second of running.
    // It also moves the last exertion to 2.6, so recovery waits until 4.6.
    TestTrue("Running uses same budget", F.TrySpendStamina(2.6, Move.SprintStaminaPerSecond));
    TestEqual("Ten per second running", F.Stamina, 59.0, Tolerance);
    F.Advance(Defs, 4.6, 2.0, Aim);
    TestEqual("Running restarts delay", F.Stamina, 59.0, Tolerance);
    F.Advance(Defs, 5.6, 1.0, Aim);
    TestEqual("Recovery resumes once", F.Stamina, 71.0, Tolerance);

    // Breaking the guard at 6.0 imposes 0.8 seconds of control, so an attempt at 6.1 falls inside
    // it and is refused although 71 stamina would cover the dodge.
    F.BreakGuard(6.0);
    TestTrue("Control accepted", std::fabs(F.ControlEnd - 6.8) <= Tolerance);
    TestFalse("Control forbids exertion", F.TrySpendStamina(6.1, Move.DodgeStamina));
    TestEqual("Rejected control cost preserved", F.Stamina, 71.0, Tolerance);
    FKRVCombatFighter Ended;
    Ended.Health = 0.0;
    TestFalse("Ended fighter cannot exert", Ended.TrySpendStamina(6.1, Move.JumpStamina));
    return true;
}
