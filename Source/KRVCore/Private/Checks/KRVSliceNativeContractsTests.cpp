// Registered checks of contracts that cross subsystems, each on the exact numbers the game relies on.
#include <memory>

#include "AutomationTest.h"
#include "Authority/KRVSliceRules.h"
#include "Checks/KRVCheckFixtures.h"
#include "Combat/KRVCombat.h"
#include "Persistence/KRVWorldStore.h"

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

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCreatureDeathTest, "KRV.Slice.CreaturePermanentDeathAndLootConservation",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCreatureDeathTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FName Ration("I_RATION_PLANT"), Water("I_WATER");
    const FString Slot = MakeSlot(CreatureDeath.SlotPrefix);
    const FString Folder = WorldFolder(CreatureDeath.Area, Slot);
    auto Store = std::make_unique<FKRVWorldStore>();
    if (!TestTrue("isolated world", Store->Open(Folder, Slot)))
    {
        AddError(Store->LastError);
        return false;
    }
    FKRVWorldRecord W = Store->Record;
    if (W.Creatures.empty())
    {
        AddError(Printf("Expected '%s' to be not null.", "creature"));
        return false;
    }
    FKRVCreatureRecord& First = W.Creatures.front();
    const FGuid Id = First.Id, Seed = First.Slice.Seed;
    const TArray<int32> Genome = First.Slice.Genome;
    AddItems(First.Slice.Cargo, FName("I_WOOD"), 4, W.SimulationSeconds, 10000.f);
    const FGuid CargoId = First.Slice.Cargo.empty() ? FGuid() : First.Slice.Cargo.back().InstanceId;
    First.Slice.FoodBankMicro = 500000;
    First.Slice.WaterBankMicro = 1500000;
    First.Health = 0.f;

    FString Message;
    TestTrue("new lethal outcome transfers once", ConfirmCreatureDeath(W, Id, Message));
    TestFalse("replayed death rejected", ConfirmCreatureDeath(W, Id, Message));
    TestEqual("one corpse", int32(W.Corpses.size()), 1);
    if (W.Corpses.empty())
        return false;
    const TArray<FKRVStack>& Loot = W.Corpses[0].Contents;
    TestEqual("cargo GUID preserved", Loot.empty() ? FGuid() : Loot[0].InstanceId, CargoId);
    TestEqual("wood conserved", CountItems(Loot, FName("I_WOOD"), -1.0), 4);
    TestEqual("canonical meat6", CountItems(Loot, FName("I_MEAT"), -1.0), 6);
    TestEqual("canonical hide1", CountItems(Loot, FName("I_HIDE"), -1.0), 1);
    TestEqual("canonical bone2", CountItems(Loot, FName("I_BONE"), -1.0), 2);
    TestEqual("canonical fat1", CountItems(Loot, FName("I_FAT"), -1.0), 1);
    const FKRVCreatureRecord& Dead = W.Creatures.front();
    TestEqual("no cargo duplicates", int32(Dead.Slice.Cargo.size()), 0);
    TestEqual("seed is not rerolled", Dead.Slice.Seed, Seed);
    TestTrue("genome persists", Dead.Slice.Genome == Genome);
    const int64* FoodWaste = W.CareWasteMicro.Find(Ration);
    const int64* WaterWaste = W.CareWasteMicro.Find(Water);
    TestEqual("unused food explicitly wasted", FoodWaste ? *FoodWaste : int64(0), int64(500000));
    TestEqual("unused water explicitly wasted", WaterWaste ? *WaterWaste : int64(0), int64(1500000));

    TestTrue("durable dead record and physical loot", Store->Commit(W));
    {
        FKRVWorldStore Second;
        TestFalse("duplicate authority refused", Second.Open(Folder, Slot));
    }
    const FKRVWorldRecord& Current = Store->Record;
    TestEqual("same permanent corpse life", Current.Corpses.empty() ? FGuid() : Current.Corpses[0].Life, Seed);
    TestEqual("dead instance remains dead", Current.Creatures.empty() ? FName() : Current.Creatures.front().Slice.Status, FName("Dead"));
    return true;
}
