// Stack operations on a small fixture catalog. The catalog is process-wide, so the test runs itself
// again in a child whose project folder holds the fixture.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "Records/KRVPrototype.h"
#include "helpers/ContentFixture.h"

namespace
{
// Passed to the child as an environment entry. The name before the equals sign must match the one
// the test looks up with getenv, or the child would start a child of its own.
constexpr const char* ChildSwitch = "KRV_FIXTURE_CATALOG=1";

// The masses are chosen for the 80 kg limit: BALLAST is 60, so EVEN at 20 lands exactly on it and
// HEAVY at 20.0002 goes just past. T3 has a stack limit of 3 to force splits, SP spoils after 100
// seconds, and NOSTACK leaves out its stack limit.
const char* const FixtureCatalog = R"([
 {"name": "Three", "massKg": 1, "stack": 3, "durability": 5, "craftSeconds": 0, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "cargoFamily": "ore", "recipe": [], "id": "T3"},
 {"name": "Fresh", "massKg": 0.5, "stack": 10, "durability": 0, "craftSeconds": 0, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "spoilSeconds": 100, "cargoFamily": "plant", "recipe": [], "id": "SP"},
 {"name": "Skin", "massKg": 0.5, "stack": 5, "durability": 0, "craftSeconds": 0, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "fluid": {"capacityL": 2}, "cargoFamily": "container", "recipe": [], "id": "SKIN"},
 {"name": "Water", "massKg": 1, "stack": 1, "durability": 0, "craftSeconds": 0, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "containerRequired": true, "cargoFamily": "water", "recipe": [], "id": "WATER"},
 {"name": "No stack", "massKg": 1, "durability": 0, "craftSeconds": 0, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "cargoFamily": "ore", "recipe": [], "id": "NOSTACK"},
 {"name": "Pick", "massKg": 2, "stack": 1, "durability": 3, "craftSeconds": 5, "repairable": true, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "cargoFamily": "tool", "toolUse": {"targetFamily": "ore", "unitDurability": 1},
  "recipe": [{"count": 2, "itemId": "T3"}], "id": "TOOL"},
 {"name": "Ballast", "massKg": 60, "stack": 1, "durability": 0, "craftSeconds": 0, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "cargoFamily": "ore", "recipe": [], "id": "BALLAST"},
 {"name": "Heavy", "massKg": 20.0002, "stack": 1, "durability": 0, "craftSeconds": 5, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "cargoFamily": "ore", "recipe": [{"count": 1, "itemId": "T3"}], "id": "HEAVY"},
 {"name": "Even", "massKg": 20, "stack": 1, "durability": 0, "craftSeconds": 5, "repairable": false, "unlockLevel": 1,
  "outputCount": 1, "station": "HAND", "cargoFamily": "ore", "recipe": [{"count": 1, "itemId": "T3"}], "id": "EVEN"}
])";

// Durability and WaterLiters keep the record's defaults, so a case that needs a working tool or a
// filled skin sets them itself. ExpiresAt 0 stands for a stack that does not spoil.
FKRVStack Stack(const char* Item, int32 Count, double ExpiresAt = 0.0)
{
    FKRVStack S;
    S.InstanceId = FGuid::NewGuid();
    S.ItemId = Item;
    S.Count = Count;
    S.ExpiresAt = ExpiresAt;
    return S;
}

TArray<int32> Counts(const TArray<FKRVStack>& Stacks)
{
    TArray<int32> Out;
    for (const FKRVStack& S : Stacks)
        Out.push_back(S.Count);
    return Out;
}

// Needs the fixture catalog, so it runs only in the child process. Each case is a lambda of its
// own: a failed ASSERT leaves that lambda and the remaining cases still run.
void EdgeCases()
{
    struct FCase
    {
        const char* Label;
        std::function<void()> Run;
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    const FCase Cases[] = {
        {"5 units into limit 3 over a stack of 2: 3, 3, 1 with fresh ids and full durability",
         [] {
             TArray<FKRVStack> S = {Stack("T3", 2)};
             const FGuid First = S[0].InstanceId;
             // The existing stack takes 1 unit to reach 3, which leaves 4: a new stack of 3 and a
             // last one of 1.
             ASSERT_TRUE(AddItems(S, "T3", 5, 0.0, 80.f));
             EXPECT_EQ(Counts(S), (TArray<int32>{3, 3, 1}));
             EXPECT_EQ(S[0].InstanceId, First);
             EXPECT_TRUE(S[1].InstanceId.IsValid() && S[2].InstanceId.IsValid() && S[1].InstanceId != S[2].InstanceId && S[1].InstanceId != First);
             EXPECT_EQ(S[1].Durability, 5.f);
             EXPECT_EQ(S[2].Durability, 5.f);
             // Topping up a stack leaves its durability alone; only the new stacks start at the
             // catalog's 5.
             EXPECT_EQ(S[0].Durability, 0.f);
         }},
        {"exactly at capacity succeeds; within the tolerance succeeds; beyond it changes nothing",
         [] {
             TArray<FKRVStack> S;
             EXPECT_TRUE(AddItems(S, "T3", 5, 0.0, 5.f));
             TArray<FKRVStack> T;
             // 5 kg against 4.99995 is over by 0.00005 and still fits. The 6 kg against 5.9998
             // further down is over by 0.0002 and does not.
             EXPECT_TRUE(AddItems(T, "T3", 5, 0.0, 4.99995f));
             const TArray<FKRVStack> Before = S;
             EXPECT_FALSE(AddItems(S, "T3", 1, 0.0, 5.f));
             EXPECT_EQ(S, Before);
             EXPECT_FALSE(AddItems(S, "T3", 1, 0.0, 5.9998f));
             EXPECT_EQ(S, Before);
         }},
        {"a spoiled stack is never filled",
         [] {
             TArray<FKRVStack> S = {Stack("SP", 1, 50.0)};
             // A stack whose expiry equals the current time already counts as spoiled, so both
             // units go to a new stack that expires at 50 + 100 = 150.
             ASSERT_TRUE(AddItems(S, "SP", 2, 50.0, 80.f));
             EXPECT_EQ(Counts(S), (TArray<int32>{1, 2}));
             EXPECT_EQ(S[1].ExpiresAt, 150.0);
         }},
        {"a merge keeps the earlier expiry and takes the new one when it is earlier",
         [] {
             TArray<FKRVStack> S = {Stack("SP", 1, 60.0), Stack("SP", 1, 500.0)};
             // Each stack takes 9 units to reach 10. The new units expire at 10 + 100 = 110, so
             // the first stack keeps 60 and the second drops from 500 to 110.
             ASSERT_TRUE(AddItems(S, "SP", 18, 10.0, 80.f));
             EXPECT_EQ(Counts(S), (TArray<int32>{10, 10}));
             EXPECT_EQ(S[0].ExpiresAt, 60.0);
             EXPECT_EQ(S[1].ExpiresAt, 110.0);
         }},
        {"consuming 0 units fails; 4 from 3 and 3 removes the first and leaves 2",
         [] {
             TArray<FKRVStack> S = {Stack("T3", 3), Stack("T3", 3)};
             const TArray<FKRVStack> Before = S;
             EXPECT_FALSE(ConsumeItems(S, {{FName("T3"), 0}}, 0.0));
             EXPECT_FALSE(ConsumeItems(S, {{FName("T3"), -1}}, 0.0));
             EXPECT_EQ(S, Before);
             ASSERT_TRUE(ConsumeItems(S, {{FName("T3"), 4}}, 0.0));
             ASSERT_EQ(S.size(), 1u);
             // The emptied stack is erased, not kept at count 0, so the second one moves to the
             // front with its id intact.
             EXPECT_EQ(S[0].InstanceId, Before[1].InstanceId);
             EXPECT_EQ(S[0].Count, 2);
         }},
        {"a spoiled stack needed for the requirement fails and changes nothing",
         [] {
             TArray<FKRVStack> S = {Stack("SP", 2, 40.0), Stack("SP", 3, 200.0), Stack("T3", 3)};
             const TArray<FKRVStack> Before = S;
             // At time 40 the first SP stack is spoiled and only 3 of the 4 units are there. T3 is
             // listed first and could be met, so taking items before all requirements are checked
             // would show up as a changed array.
             EXPECT_FALSE(ConsumeItems(S, {{FName("T3"), 1}, {FName("SP"), 4}}, 40.0));
             EXPECT_EQ(S, Before);
             EXPECT_EQ(CountItems(S, "SP", 40.0), 3);
             // A negative time switches the spoilage check off, so the count is 2 + 3 = 5.
             EXPECT_EQ(CountItems(S, "SP", -1.0), 5);
         }},
        {"gathering with exactly one use left leaves durability 0 and clears the tool",
         [] {
             TArray<FKRVStack> S = {Stack("TOOL", 1)};
             S[0].Durability = 1.f;
             FGuid Tool = S[0].InstanceId;
             EXPECT_EQ(FindUsableTool(S, "TOOL"), Tool);
             // The tool id is passed by reference and is cleared when the last use is spent. The
             // worn-out tool keeps its stack, and the gathered T3 becomes the second one.
             ASSERT_TRUE(GatherWithTool(S, Tool, "T3", true, 0.0));
             EXPECT_FALSE(Tool.IsValid());
             ASSERT_EQ(S.size(), 2u);
             EXPECT_EQ(S[0].Durability, 0.f);
             EXPECT_FALSE(FindUsableTool(S, "TOOL").IsValid());
         }},
        {"a failed gather changes neither the stacks nor the tool id",
         [] {
             TArray<FKRVStack> S = {Stack("TOOL", 1), Stack("BALLAST", 1)};
             S[0].Durability = 3.f;
             // 2 + 60 + 18 = 80 kg, so one more unit of T3 would pass the carry limit although the
             // tool still has 3 uses.
             AddItems(S, "T3", 18, 0.0, 80.f);
             const TArray<FKRVStack> Before = S;
             FGuid Tool = S[0].InstanceId;
             EXPECT_FALSE(GatherWithTool(S, Tool, "T3", true, 0.0));
             // A default id is the zero id, which names no stack.
             FGuid Zero;
             EXPECT_FALSE(GatherWithTool(S, Zero, "T3", true, 0.0));
             FGuid Unknown = FGuid::NewGuid();
             EXPECT_FALSE(GatherWithTool(S, Unknown, "T3", false, 0.0));
             EXPECT_FALSE(GatherWithTool(S, Tool, "TOOL", false, 0.0));
             EXPECT_EQ(S, Before);
             EXPECT_EQ(Tool, Before[0].InstanceId);
         }},
        {"a water container holding water with count 2 is invalid; never-spoiling at 0.5 is invalid",
         [] {
             FKRVStack Skin = Stack("SKIN", 1);
             Skin.WaterLiters = 2.0;
             EXPECT_TRUE(IsValidStack(Skin, 0.0));
             // SKIN stacks up to 5, but water is stored per stack, so a stack that holds water
             // must have a count of 1.
             Skin.Count = 2;
             EXPECT_FALSE(IsValidStack(Skin, 0.0));
             // T3 has no spoilSeconds, so its stacks must carry an expiry of exactly 0.
             FKRVStack Plain = Stack("T3", 1, 0.5);
             EXPECT_FALSE(IsValidStack(Plain, 0.0));
         }},
        {"a hand craft reaching 80.0002 kg is refused and consumes nothing; 80 kg passes",
         [] {
             TArray<FKRVStack> S = {Stack("BALLAST", 1), Stack("T3", 1)};
             const TArray<FKRVStack> Before = S;
             // The mass is taken after the inputs are removed: 60 + 1 - 1 + 20.0002 = 80.0002. If
             // the spent T3 still counted, EVEN would reach 81 and be refused as well.
             EXPECT_FALSE(StartCraft(S, "HEAVY", 0.0));
             EXPECT_EQ(S, Before);
             ASSERT_TRUE(StartCraft(S, "EVEN", 0.0));
             // Only the ballast is left: starting a craft takes the inputs but does not add the
             // output.
             EXPECT_EQ(Counts(S), (TArray<int32>{1}));
             // T3 has an empty recipe and a craft time of 0, so it cannot be started.
             EXPECT_FALSE(StartCraft(S, "T3", 0.0));
         }},
        {"an item without stack is refused at once and the array stays as it was",
         [] {
             TArray<FKRVStack> S = {Stack("T3", 1)};
             const TArray<FKRVStack> Before = S;
             EXPECT_FALSE(AddItems(S, "NOSTACK", 1, 0.0, 80.f));
             EXPECT_EQ(S, Before);
             FKRVStack Kept = Stack("NOSTACK", 1);
             EXPECT_FALSE(IsValidStack(Kept, 0.0));
         }},
        {"request values outside their bounds are refused",
         [NaN, Inf] {
             // The accepted ranges are a count from 1 to 1000, a finite time of at least 0, and a
             // finite capacity above 0 and up to 10000. Each refusal must leave the array empty,
             // which is checked once at the end.
             TArray<FKRVStack> S;
             EXPECT_FALSE(AddItems(S, "T3", 0, 0.0, 80.f));
             EXPECT_FALSE(AddItems(S, "T3", 1001, 0.0, 10000.f));
             EXPECT_FALSE(AddItems(S, "T3", INT32_MIN, 0.0, 80.f));
             EXPECT_FALSE(AddItems(S, "T3", 1, -1.0, 80.f));
             EXPECT_FALSE(AddItems(S, "T3", 1, NaN, 80.f));
             EXPECT_FALSE(AddItems(S, "T3", 1, Inf, 80.f));
             EXPECT_FALSE(AddItems(S, "T3", 1, 0.0, 0.f));
             EXPECT_FALSE(AddItems(S, "T3", 1, 0.0, 10000.5f));
             EXPECT_FALSE(AddItems(S, "T3", 1, 0.0, static_cast<float>(NaN)));
             EXPECT_FALSE(AddItems(S, "T3", 1, 0.0, static_cast<float>(Inf)));
             // WATER is marked containerRequired and cannot lie in the inventory as a plain stack.
             EXPECT_FALSE(AddItems(S, "WATER", 1, 0.0, 80.f));
             EXPECT_FALSE(AddItems(S, "MISSING", 1, 0.0, 80.f));
             EXPECT_TRUE(S.empty());
             EXPECT_TRUE(AddItems(S, "T3", 1000, 0.0, 10000.f));
             // 333 full stacks of 3 and one stack of 1.
             EXPECT_EQ(S.size(), 334u);
         }},
        {"mass counts spoiled stacks and water, not unknown items",
         [] {
             TArray<FKRVStack> S = {Stack("SP", 4, 1.0), Stack("SKIN", 1), Stack("GONE", 50)};
             S[1].WaterLiters = 1.5;
             // SP gives 4 * 0.5 = 2 kg although it has an expiry of 1, the skin weighs 0.5 and its
             // 1.5 litres add 1 kg each. GONE is not in the catalog and adds nothing.
             EXPECT_FLOAT_EQ(GetCarriedMassKg(S), 2.f + 0.5f + 1.5f);
         }},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        C.Run();
    }
}
} // namespace

TEST(Inventory, EdgeCasesOnFixtureCatalog)
{
    // The variable tells the two roles apart: the child runs the cases, the parent goes on to
    // write the fixture and start the child.
    if (std::getenv("KRV_FIXTURE_CATALOG"))
        return EdgeCases();
    KRVContentFixture::FProject Project;
    Project.Write("PrototypeItems.json", FixtureCatalog);
    // The filter keeps the child to this one test, since the rest of the suite is not written for
    // the fixture catalog.
    const KRVContentFixture::FRun R = Project.Run(FPaths::ExecutablePath(), {"--gtest_filter=Inventory.EdgeCasesOnFixtureCatalog"}, {ChildSwitch});
    EXPECT_EQ(R.Status, 0) << R.Output;
    // Exit status 0 is not enough: a run whose filter matches no test also exits with 0, for
    // instance after this test is renamed.
    EXPECT_NE(R.Output.find("[  PASSED  ] 1 test"), FString::npos) << R.Output;
}
