// Checks of the item life, the strict save shape and capture care.
#include "AutomationTest.h"
#include "JsonObjectConverter.h"
#include "KRVPrototype.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVJsonShapeTest, "KRV.Slice.StrictSaveShapeAndIntegers",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)

bool FKRVJsonShapeTest::RunTest(const FString& Parameters)
{
    (void)Parameters;
    FKRVWorldRecord World;
    const FString ProfileId = Sha256HexOfString("QA_shape");
    FKRVPlayerRecord Player;
    Player.Position = FVector(0, 0, 100);
    Player.Health = 200.f;
    // One wood unit, as adding items would leave it.
    FKRVStack Wood;
    Wood.InstanceId = FGuid::NewGuid();
    Wood.ItemId = FName("I_WOOD");
    Wood.Count = 1;
    Player.Inventory.push_back(Wood);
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
