// The network probe's one-line report and its roles on the loopback survival host.
#include <gtest/gtest.h>

#include "Camp/KRVCamp.h"
#include "Navigation/KRVSliceWorldFixture.h"
#include "Probes/KRVProbeLoopback.h"
#include "Probes/KRVProbeSteps.h"

namespace
{
class NetworkProbe : public FProbeLoopbackTest
{
protected:
    AKRVCharacter* Probe() const { return ClientPawn(); }
    // Where a report goes when the switch names no file. The folder is shared between runs, unlike
    // Dir.
    FString DefaultReport(const char* Name) const { return FPaths::Combine(GetRuntimeRoot(), "Tests", Name); }
};

// A fixed value, so that the expected lines can be written out in full.
const FGuid AxeGuid(0x0123ABCD, 0x11112222, 0x33334444, 0xDEADBEEF);
} // namespace

// The exact line for a table of pawn states: field order, number forms, no blanks, LF at the end.
TEST_F(NetworkProbe, Report)
{
    struct FRow
    {
        const char* Switches;
        bool bPass;
        const char* Reason;
        bool bRejected, bReserved, bAxe;
        const char* Crafting;
        // Printed with six decimals, 17.25 as 17.250000, while the elapsed time has two and the
        // durability one.
        float Remaining;
        FString Line;
    };
    const FString Guid = AxeGuid.ToString();
    // Both the plain and the reserve-and-leave switch report as "mutator". The verdict is the
    // caller's and is not worked out from the flags: the second row fails although its missing
    // inputs were rejected.
    const FRow Rows[] = {
        {"-KRVNetProbe", true, "gather_rpc_recipe_inputs_20s_output_and_owner_replication", true, true, true, "", 0.f,
         "{\"pass\":true,\"role\":\"mutator\",\"reason\":\"gather_rpc_recipe_inputs_20s_output_and_owner_replication\","
         "\"elapsedSeconds\":12.50,\"missingInputsRejected\":true,\"reservedBeforeCompletion\":true,\"axeCount\":1,"
         "\"axeGuid\":\"" + Guid + "\",\"axeDurability\":120.0,\"craftingItem\":\"None\","
         "\"craftingRemaining\":0.000000,\"netMode\":\"client\"}\n"},
        {"-KRVNetReserveAndLeave", false, "craft_reservation_or_duration_wrong", true, false, false, "I_STONE_AXE", 17.25f,
         "{\"pass\":false,\"role\":\"mutator\",\"reason\":\"craft_reservation_or_duration_wrong\",\"elapsedSeconds\":12.50,"
         "\"missingInputsRejected\":true,\"reservedBeforeCompletion\":false,\"axeCount\":0,\"axeGuid\":\"\","
         "\"axeDurability\":0.0,\"craftingItem\":\"I_STONE_AXE\",\"craftingRemaining\":17.250000,\"netMode\":\"client\"}\n"},
        {"-KRVNetVerifyRestored", false, "disconnected_craft_not_restored", false, false, false, "", 0.f,
         "{\"pass\":false,\"role\":\"restored\",\"reason\":\"disconnected_craft_not_restored\",\"elapsedSeconds\":12.50,"
         "\"missingInputsRejected\":false,\"reservedBeforeCompletion\":false,\"axeCount\":0,\"axeGuid\":\"\","
         "\"axeDurability\":0.0,\"craftingItem\":\"None\",\"craftingRemaining\":0.000000,\"netMode\":\"client\"}\n"},
        {"-KRVNetVerifyRestored -KRVNetObserver", true, "completed_during_disconnect_and_restored_same_profile", false,
         false, true, "", 0.f,
         "{\"pass\":true,\"role\":\"observer\",\"reason\":\"completed_during_disconnect_and_restored_same_profile\","
         "\"elapsedSeconds\":12.50,\"missingInputsRejected\":false,\"reservedBeforeCompletion\":false,\"axeCount\":1,"
         "\"axeGuid\":\"" + Guid + "\",\"axeDurability\":120.0,\"craftingItem\":\"None\","
         "\"craftingRemaining\":0.000000,\"netMode\":\"client\"}\n"},
    };
    AKRVCharacter* Pawn = Probe();
    for (const FRow& Row : Rows)
    {
        // The probe itself stays idle: the stage is past every report.
        UseSwitches(FString(Row.Switches) + " " + ReportSwitch("n.json"));
        // The report of the row before asked for an exit. Without the reset its status could be
        // taken for this row's.
        FPlatformMisc::ResetExitRequestForTests();
        FSliceLogCapture Log;
        // This flag lets only one report through, so it has to be lowered for each row.
        Pawn->NetworkProbeFinalWritten = false;
        Pawn->NetProbeStage = 99;
        // No frame is stepped before the report is written, so the client's clock stands still and
        // the line reads exactly 12.50.
        Pawn->NetProbeStartedAt = ClientNow() - 12.5;
        Pawn->NetProbeMissingInputsRejected = Row.bRejected;
        Pawn->NetProbeReservedBeforeCompletion = Row.bReserved;
        Pawn->Inventory.clear();
        if (Row.bAxe)
        {
            FKRVStack Axe = Stack("I_STONE_AXE", 1);
            Axe.InstanceId = AxeGuid;
            // The wood comes first and holds two, so an axeCount of 1 shows that axes are picked
            // out by item rather than by position or total.
            Pawn->Inventory = {Stack("I_WOOD", 2), Axe};
        }
        Pawn->CraftingItem = FName(Row.Crafting);
        Pawn->CraftingRemaining = Row.Remaining;
        Pawn->WriteNetworkProbeReport(Row.bPass, Row.Reason);
        FString Text;
        ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Dir + "n.json")) << Row.Switches;
        EXPECT_EQ(Text, Row.Line) << Row.Switches;
        EXPECT_EQ(Log.Count(Printf("LogTemp: Display: KRV_NETWORK_PROBE %s %s", Row.bPass ? "PASS" : "FAIL", Row.Reason)), 1);
        EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), Row.bPass ? 0 : 1) << Row.Switches;
        EXPECT_TRUE(Pawn->NetworkProbeFinalWritten);
        // The opposite verdict with another reason: had it been written, the text would differ.
        Pawn->WriteNetworkProbeReport(!Row.bPass, "later");
        ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Dir + "n.json"));
        EXPECT_EQ(Text, Row.Line) << "the first report stands";
    }
}

// Both the restored and the observer switch: the restored check runs, the role text and the
// default file are the observer's.
TEST_F(NetworkProbe, RestoredCheckUnderTheObserverName)
{
    // These files lie outside the test's own folder. One left by an earlier run could satisfy the
    // load below or break the check that no mutator file exists.
    IFileManager::Get().Delete(DefaultReport("network_observer.json"));
    IFileManager::Get().Delete(DefaultReport("network_mutator.json"));
    // Goes into the host's record, so the client's probe can find the axe only once it has been
    // replicated during the steps below.
    Give({Stack("I_STONE_AXE", 1)});
    FSliceLogCapture Log;
    UseSwitches("-KRVNetVerifyRestored -KRVNetObserver -KRVProbeReport=");
    ASSERT_TRUE(StepUntilExit(10.0));
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 0);
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, DefaultReport("network_observer.json")));
    // rfind from position 0 can match only at the start, so this is a prefix check. The elapsed
    // time that follows varies and is checked apart.
    EXPECT_EQ(Text.rfind("{\"pass\":true,\"role\":\"observer\",\"reason\":\"completed_during_disconnect_and_restored_same_profile\"", 0), 0u)
        << Text;
    EXPECT_FALSE(FPaths::FileExists(DefaultReport("network_mutator.json")));
    // The probe runs over many frames but announces itself once.
    EXPECT_EQ(Log.Count("LogTemp: Display: KRV_PROBE_STARTED KRVCharacter_"), 1);
    TSharedPtr<FJsonObject> Report;
    ASSERT_TRUE(FJsonSerializer::Deserialize(Text, Report) && Report);
    EXPECT_GE(Report->GetNumberField("elapsedSeconds"), 2.0) << "roles wait 2 s";
}

// A node whose mesh is gone on the client is not presented: the roles never start, and at 75 s
// the composed reason counts one node fewer and the node lines show it.
TEST_F(NetworkProbe, UnpresentedNodeTimesOut)
{
    AKRVResource* Node = ClientNode("N0_I_WOOD");
    ASSERT_TRUE(Node);
    // Only the client's copy loses its mesh; the host's node is untouched.
    Node->GetStaticMeshComponent()->SetStaticMesh(nullptr);
    FSliceLogCapture Log;
    UseSwitches("-KRVNetProbe " + ReportSwitch("n.json"));
    // Five seconds more than the 75 s limit. The loop ends as soon as the exit is requested.
    ASSERT_TRUE(StepUntilExit(80.0));
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    TSharedPtr<FJsonObject> Report = ReadReport("n.json");
    ASSERT_TRUE(Report);
    // With 40 nodes in the contract, for example, the reason would begin
    // "timeout_stage_0_resources_39_position_". The position itself varies and is left out of the
    // comparison.
    const FString Prefix = Printf("timeout_stage_0_resources_%d_position_", GetResourceNodeContract().Num() - 1);
    EXPECT_EQ(Report->GetStringField("reason").rfind(Prefix, 0), 0u) << Report->GetStringField("reason");
    EXPECT_GE(Report->GetNumberField("elapsedSeconds"), 75.0);
    EXPECT_EQ(Log.Count("KRV_NODE id=I_WOOD mesh=None material="), 1);
    // One line for each node of the contract, so the one without a mesh is listed too rather than
    // skipped.
    EXPECT_EQ(Log.Count("KRV_NODE id="), GetResourceNodeContract().Num());
    // The stage that the Report test sets to keep the probe idle: after its verdict the probe does
    // not go on to a role.
    EXPECT_EQ(Probe()->NetProbeStage, 99);
}

// KRVNetObserverSeconds=: clamped to 35..65; what is not a finite number counts as 35.
TEST(NetworkProbeSwitches, ObserverSeconds)
{
    const FString Saved = FCommandLine::Get();
    // 10 and -5 are raised to 35, 100 is lowered to 65, and 50 passes unchanged. "inf" gives 35
    // and not 65, so the check for a finite number has to come before the clamp.
    const std::pair<const char*, double> Cases[] = {{"", 35.0},    {"-KRVNetObserverSeconds=10", 35.0},
                                                    {"-KRVNetObserverSeconds=50", 50.0},
                                                    {"-KRVNetObserverSeconds=100", 65.0},
                                                    {"-KRVNetObserverSeconds=abc", 35.0},
                                                    {"-KRVNetObserverSeconds=-5", 35.0},
                                                    {"-KRVNetObserverSeconds=nan", 35.0},
                                                    {"-KRVNetObserverSeconds=inf", 35.0}};
    for (const auto& [Switch, Seconds] : Cases)
    {
        FCommandLine::Set(Saved + " " + Switch);
        EXPECT_EQ(ReadNetObserverSeconds(), Seconds) << Switch;
    }
    // This test has no fixture to restore the command line, which later tests in the process would
    // otherwise inherit.
    FCommandLine::Set(Saved);
}
