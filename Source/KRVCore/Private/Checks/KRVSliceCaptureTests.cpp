// Registered checks of item life, save shape and capture care.
#include <cmath>

#include "AutomationTest.h"
#include "JsonObjectConverter.h"
#include "Records/KRVPrototype.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVItemLifeTest, "KRV.Slice.SpoilageAndFluidMass", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVItemLifeTest::RunTest(const FString&)
{
    TArray<FKRVStack> Stacks;
    TestTrue("fresh plants added", AddItems(Stacks, "I_PLANT", 2, 100.0, 80.f));
    TestEqual("exact plant lifetime", Stacks.empty() ? -1.0 : Stacks[0].ExpiresAt, 14500.0);

    TestFalse("expired ingredients rejected", ConsumeItems(Stacks, {{FName("I_PLANT"), 1}}, 14500.0));
    TestEqual("rejected expiry consumes nothing", Stacks.empty() ? -1 : Stacks[0].Count, 2);

    TestFalse("water cannot become a loose inventory stack", AddItems(Stacks, "I_WATER", 1, 0.0, 80.f));

    const size_t SkinIndex = Stacks.size();
    TestTrue("empty waterskin crafted inventory row", AddItems(Stacks, "I_WATERSKIN", 1, 0.0, 80.f));
    if (Stacks.size() <= SkinIndex)
        return false;
    const float EmptyMass = GetCarriedMassKg(Stacks);
    Stacks[SkinIndex].WaterLiters = 2.0;
    TestTrue("water is actual carried mass", std::fabs(GetCarriedMassKg(Stacks) - EmptyMass - 2.f) <= 1e-4f);

    TestTrue("valid full skin", IsValidStack(Stacks[SkinIndex], 100.0));
    Stacks[SkinIndex].WaterLiters = 3.0;
    TestFalse("overfilled skin rejected", IsValidStack(Stacks[SkinIndex], 100.0));
    return true;
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVJsonShapeTest, "KRV.Slice.StrictSaveShapeAndIntegers",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVJsonShapeTest::RunTest(const FString&)
{
    FKRVWorldRecord World;
    const FString ProfileId = Sha256HexOfString("QA_shape");
    FKRVPlayerRecord Player;
    Player.Position = FVector(0, 0, 100);
    Player.Health = 200.f;
    AddItems(Player.Inventory, FName("I_WOOD"), 1, 0.0, 80.f);
    World.Players.Add(ProfileId, Player);

    auto Shape = [&](auto&& Edit) {
        const TSharedPtr<FJsonObject> Object = FJsonObjectConverter::UStructToJsonObject(World);
        Edit(*Object);
        FString Error;
        return ValidateSaveShape(Object, Error);
    };
    TestTrue("typed complete shape accepted", Shape([](FJsonObject&) {}));
    TestFalse("fractional format rejected", Shape([](FJsonObject& O) { O.SetNumberField("prototypeFormat", 5.5); }));
    TestFalse("unknown field rejected", Shape([](FJsonObject& O) { O.SetNumberField("futureUnknownField", 1); }));
    TestFalse("missing mandatory field rejected", Shape([](FJsonObject& O) { O.RemoveField("captures"); }));
    TestFalse("fractional item quantity rejected before native conversion", Shape([&](FJsonObject& O) {
                  const TSharedPtr<FJsonObject> Entry = O.GetObjectField("players")->GetObjectField(ProfileId);
                  Entry->GetArrayField("inventory")[0]->AsObject()->SetNumberField("count", 1.5);
              }));
    return true;
}
