// The QA fixtures between real processes: a headless host with a QA switch and joining clients,
// judged by the host's log and its final world record.
#include <gtest/gtest.h>

#include "ScenarioHarness.h"

namespace
{
const char* const ProfileReady = "KRV_PROFILE_READY ";
const char* const CombatLine = "KRV_QA_COMBAT_FIXTURE seeded_common_gear_and_research not_from_zero grants=true";
const char* const CaptureLine =
    "KRV_QA_CAPTURE_FIXTURE granted_initial_inputs_and_camp wild_identity_unchanged initialRelocation=false";

// Units of Item in a stack list.
int32 Units(const FJsonObject& Holder, const char* Key, const char* Item)
{
    int32 Count = 0;
    for (const TSharedPtr<FJsonObject>& Stack : Objects(Holder, Key))
        if (Text(*Stack, "itemId") == Item)
            Count += static_cast<int32>(Number(*Stack, "count"));
    return Count;
}

// The players of a world record, in record order.
TArray<TSharedPtr<FJsonObject>> Players(const FJsonObject& World)
{
    TArray<TSharedPtr<FJsonObject>> Out;
    const TSharedPtr<FJsonObject>* Map = nullptr;
    if (World.TryGetObjectField("players", Map))
        for (const auto& Entry : (*Map)->Values)
            Out.push_back(Entry.Value->AsObject());
    return Out;
}
} // namespace

TEST(CampScenario, QaFixtures)
{
    FScenarioDir D("CampQa");
    // The camp host and the combat host (capture grants, its root under the saved PackageQA folder) run side by side.
    FReportingHost Camp(D / "camp/");
    ASSERT_TRUE(Camp.StartReady("host.txt", {"-KRVCampFixture", "-KRVSaveSlot=CampTest_A"})) << Camp.Process->Output();
    FReportingHost Combat(D / "combat/");
    Combat.RuntimeRoot = Combat.SavedDir + "/PackageQA/run1";
    ASSERT_TRUE(Combat.StartReady("host.txt", {"-KRVSliceCombatFixture", "-KRVNativeCaptureFixture", "-KRVSaveSlot=SliceCombatQA_a"}))
        << Combat.Process->Output();

    FScenarioClient First(D / "first/"), Second(D / "second/"), Fighter(D / "fighter/");
    ASSERT_TRUE(First.Join(Camp.Port));
    ASSERT_TRUE(Fighter.Join(Combat.Port));
    ASSERT_TRUE(Camp.Process->WaitForCount(ProfileReady, 1)) << Camp.Process->Output();
    ASSERT_TRUE(Second.Join(Camp.Port));
    ASSERT_TRUE(Camp.Process->WaitForCount(ProfileReady, 2)) << Camp.Process->Output();

    // The fighter's profile joins twice: seeded once.
    ASSERT_TRUE(Combat.Process->WaitForCount(ProfileReady, 1)) << Combat.Process->Output();
    ASSERT_TRUE(Combat.Process->WaitForLine(CombatLine)) << Combat.Process->Output();
    EXPECT_EQ(Fighter.Process->TerminateAndWait(), 0);
    ASSERT_TRUE(Combat.Process->WaitForLine("KRV_BODY_PRESERVED")) << Combat.Process->Output();
    ASSERT_TRUE(Fighter.Join(Combat.Port, {}, "client2.txt"));
    ASSERT_TRUE(Combat.Process->WaitForCount(ProfileReady, 2)) << Combat.Process->Output();
    LetHostRun(Combat.Report(), 2.0);
    LetHostRun(Camp.Report(), 1.0);

    for (FScenarioClient* Client : {&First, &Second, &Fighter})
        EXPECT_EQ(Client->Process->TerminateAndWait(), 0);
    EXPECT_EQ(Camp.Stop(), 0) << Camp.Process->Output();
    EXPECT_EQ(Combat.Stop(), 0) << Combat.Process->Output();

    // The camp world: the first player seeded, the second with nothing; the foundation, then both chests.
    const TSharedPtr<FJsonObject> CampWorld = ReadJsonObjectFile(Camp.Final());
    ASSERT_TRUE(CampWorld) << Camp.Process->Output();
    const TArray<TSharedPtr<FJsonObject>> CampPlayers = Players(*CampWorld);
    ASSERT_EQ(CampPlayers.size(), 2u);
    int32 Seeded = 0, Bare = 0;
    for (const TSharedPtr<FJsonObject>& P : CampPlayers)
    {
        const bool bSeeded = Units(*P, "inventory", "I_WOOD") == 30 && Units(*P, "inventory", "I_FIBER") == 20 &&
                             Units(*P, "inventory", "I_STONE_AXE") == 1 && !Text(*P, "equippedInstance").empty();
        Seeded += bSeeded ? 1 : 0;
        Bare += Objects(*P, "inventory").empty() ? 1 : 0;
    }
    EXPECT_EQ(Seeded, 1);
    EXPECT_EQ(Bare, 1);
    const TArray<TSharedPtr<FJsonObject>> Builds = Objects(*CampWorld, "builds");
    ASSERT_EQ(Builds.size(), 3u);
    EXPECT_EQ(Text(*Builds[0], "definition"), "B_FOUNDATION_WOOD");
    for (const TSharedPtr<FJsonObject>& B : Builds)
    {
        EXPECT_EQ(Number(*B, "cellX"), -6);
        EXPECT_EQ(Number(*B, "cellY"), 6);
        EXPECT_EQ(Text(*B, "stage"), "Complete");
    }
    for (size_t I = 1; I < 3; ++I)
    {
        EXPECT_EQ(Text(*Builds[I], "definition"), "B_CHEST_SMALL");
        EXPECT_EQ(Number(*Builds[I], "offsetY"), I == 1 ? -1 : 1);
        EXPECT_EQ(Objects(*Builds[I], "contents").size(), 4u);
        EXPECT_EQ(Units(*Builds[I], "contents", "I_WOOD"), 140);
    }

    // The combat world: one seeding, the capture grants and their camp of seven, no freeze.
    const FString Out = Combat.Process->Output();
    EXPECT_EQ(Combat.Process->CountOf(CombatLine), 1) << Out;
    EXPECT_EQ(Combat.Process->CountOf(CaptureLine), 1) << Out;
    EXPECT_LT(Out.find(CaptureLine), Out.find(CombatLine));
    EXPECT_EQ(Combat.Process->CountOf("KRV_SAVE_BLOCKED"), 0) << Out;
    EXPECT_EQ(Camp.Process->CountOf("KRV_SAVE_BLOCKED"), 0);
    const TSharedPtr<FJsonObject> CombatWorld = ReadJsonObjectFile(Combat.Final());
    ASSERT_TRUE(CombatWorld) << Out;
    EXPECT_EQ(Objects(*CombatWorld, "builds").size(), 7u);
    const TArray<TSharedPtr<FJsonObject>> Fighters = Players(*CombatWorld);
    ASSERT_EQ(Fighters.size(), 1u);
    EXPECT_EQ(Units(*Fighters[0], "inventory", "I_SPEAR"), 1);
    EXPECT_EQ(Units(*Fighters[0], "inventory", "I_RATION_PLANT"), 8);
}
