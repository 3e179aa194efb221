// Registered checks of contracts that cross subsystems, each on the exact numbers the game relies on.
#include "AutomationTest.h"
#include "Combat/KRVCombat.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVExactBoxTest, "KRV.Combat.HistoricalPhysicalBoxAndGuardEdge",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVExactBoxTest::RunTest(const FString&)
{
    FKRVHistoryBody Box;
    Box.Location = FVector(150, 80, 40);
    Box.bBox = true;
    Box.BoxExtent = FVector(50, 30, 20);
    Box.BoxRotation = FRotator(0, 37, 0).Quaternion();
    // A 200 cm sweep along the box's own X at a fixed local Y and Z.
    auto Sweep = [&](double LocalY, double LocalZ, double& Fraction) {
        const FVector Start = Box.Location + Box.BoxRotation.RotateVector(FVector(-100, LocalY, LocalZ));
        const FVector End = Box.Location + Box.BoxRotation.RotateVector(FVector(100, LocalY, LocalZ));
        return SweepHistoricalPose(Box, Start, End, 6.0, Fraction);
    };
    double Fraction = -1.0;
    TestTrue("rotated physical box center hit", Sweep(0, 0, Fraction));
    TestTrue("earliest physical surface at44cm", std::fabs(Fraction - 0.22) <= 0.000001);
    TestFalse("padded corner would hit but actual rounded6cm sweep misses", Sweep(35, 25, Fraction));
    TestTrue("actual rounded corner within6cm hits", Sweep(34, 24, Fraction));

    FKRVHistoryBody Fighter;
    Fighter.Entity = Fighter.Life = FGuid::NewGuid();
    FKRVCombatHistory History;
    for (const auto& [Time, bGuarding] : {std::pair{1.0, false}, std::pair{1.05, false}, std::pair{1.05, true}})
    {
        FKRVHistoryFrame Frame;
        Frame.Time = Time;
        Fighter.bGuarding = bGuarding;
        Frame.Bodies.push_back(Fighter);
        History.Push(std::move(Frame));
    }
    FKRVHistoryBody Sampled;
    TestTrue("earlier sample exists", History.Sample(Fighter.Entity, Fighter.Life, 1.04, Sampled));
    TestFalse("same-tick guard cannot protect an earlier instant", Sampled.bGuarding);
    TestTrue("current sample exists", History.Sample(Fighter.Entity, Fighter.Life, 1.05, Sampled));
    TestTrue("same-tick guard applies now", Sampled.bGuarding);
    return true;
}
