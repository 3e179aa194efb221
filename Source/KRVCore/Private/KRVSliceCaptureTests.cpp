// Registered checks of item life, save shape and capture care.
#include <cmath>

#include "AutomationTest.h"
#include "KRVPrototype.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVItemLifeTest, "KRV.Slice.SpoilageAndFluidMass", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVItemLifeTest::RunTest(const FString&)
{
    TArray<FKRVStack> Stacks;
    TestTrue("fresh plants added", AddItems(Stacks, "I_PLANT", 2, 100.0, 80.f));
    // Added at 100 and expiring at 14500, a plant lasts 14400.
    TestEqual("exact plant lifetime", Stacks.empty() ? -1.0 : Stacks[0].ExpiresAt, 14500.0);

    // The query time equals the expiry, so the stack must already count as expired at that exact
    // moment.
    TestFalse("expired ingredients rejected", ConsumeItems(Stacks, {{FName("I_PLANT"), 1}}, 14500.0));
    TestEqual("rejected expiry consumes nothing", Stacks.empty() ? -1 : Stacks[0].Count, 2);

    TestFalse("water cannot become a loose inventory stack", AddItems(Stacks, "I_WATER", 1, 0.0, 80.f));

    // The plants still occupy the front rows, so the skin's index is noted before it is added.
    const size_t SkinIndex = Stacks.size();
    TestTrue("empty waterskin crafted inventory row", AddItems(Stacks, "I_WATERSKIN", 1, 0.0, 80.f));
    if (Stacks.size() <= SkinIndex)
        return false;
    const float EmptyMass = GetCarriedMassKg(Stacks);
    // Two liters must add 2 kg, within a small float tolerance.
    Stacks[SkinIndex].WaterLiters = 2.0;
    TestTrue("water is actual carried mass", std::fabs(GetCarriedMassKg(Stacks) - EmptyMass - 2.f) <= 1e-4f);

    TestTrue("valid full skin", IsValidStack(Stacks[SkinIndex], 100.0));
    // Two liters passed above, so the limit lies below 3.
    Stacks[SkinIndex].WaterLiters = 3.0;
    TestFalse("overfilled skin rejected", IsValidStack(Stacks[SkinIndex], 100.0));
    return true;
}
