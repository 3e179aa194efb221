// Registered checks of the wild creature's brain and stamina.
#include <cmath>

#include "AutomationTest.h"
#include "KRVCreature.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCautiousBrainAndStamina, "KRV.Creature.CautiousBrainAndStamina",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCautiousBrainAndStamina::RunTest(const FString&)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    TestEqual("Canonical run speed", Def.MaxSpeed, 400.f);
    TestEqual("Canonical walk speed", Def.WalkSpeed, 180.f);
    TestEqual("Canonical health", Def.Health, 350.f);
    TestEqual("Canonical stamina", Def.Stamina, 150.f);
    TestEqual("Canonical brain period", Def.BrainTickSeconds, 0.2);
    TestEqual("Canonical perception period", Def.SensoryUpdateSeconds, 0.5);

    const FGuid World = FGuid::NewGuid();
    FKRVCreatureRecord R = MakeWildCreatureRecord(World);
    TestEqual("Stable world-scoped identity", MakeWildCreatureRecord(World).Id, R.Id);
    TestTrue("Another world has another identity", MakeWildCreatureRecord(FGuid::NewGuid()).Id != R.Id);

    const FString Player = Sha256HexOfString("visible_player");
    const FVector Seen(500.0, -2200.0, 88.0);
    const FVector Far(9000.0, 9000.0, 9000.0);
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Stimulus starts investigation", R.Brain, FName("Investigate"));
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Confirmation becomes threat", R.Brain, FName("WildThreat"));
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Cautious species flees", R.Brain, FName("Flee"));
    TestTrue("Flee goal points away from last sensed player", FVector::DotProduct(R.Goal - R.Position, R.Position - Seen) > 0.0);

    R.StepBrain(4.5, false, Far, "not_sensed");
    TestEqual("Memory retains only sensed position", R.LastThreat, Seen);
    TestEqual("Target remembered before five seconds", R.ThreatProfile, Player);
    R.StepBrain(0.5, false, Far, "not_sensed");
    TestTrue("Target expires at canonical five seconds", R.ThreatProfile.empty());

    R.Stamina = 0.f;
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Zero stamina immediately prevents movement", R.Brain, FName("Exhausted"));

    R.StepStamina(2.0, true);
    TestEqual("Drain cannot make negative stamina", R.Stamina, 0.f);
    R.StepStamina(1.0, false);
    TestEqual("Recovery delay respected", R.Stamina, 0.f);
    R.StepStamina(2.0, false);
    TestEqual("Only one second of recovery after delay", R.Stamina, 8.f);

    FKRVCreatureRecord Whole = R, Sliced = R;
    Whole.StepStamina(4.0, false);
    for (int32 I = 0; I < 40; ++I)
        Sliced.StepStamina(0.1, false);
    TestTrue("Recovery independent of tick partition", std::fabs(Whole.Stamina - Sliced.Stamina) <= 0.001f);

    R.Stamina = 30.f;
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Immediate threat prevents exhausted recovery transition", R.Brain, FName("Exhausted"));
    R.ThreatProfile.clear();
    R.StepBrain(0.2, false, Seen, Player);
    TestEqual("Wild creature resumes after safe recovery", R.Brain, FName("WildIdle"));
    return true;
}
