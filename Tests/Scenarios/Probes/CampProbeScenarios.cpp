// The camp probe as real processes: refused in a standalone world, and its five runs chained
// against one headless host and one player profile, with a visitor of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "ProbeHarness.h"

namespace
{
const char* const Ready = "KRV_WORLD_READY";

TArray<TSharedPtr<FJsonObject>> Buildings(const FJsonObject& Report)
{
    TArray<TSharedPtr<FJsonObject>> Out;
    const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
    if (const TSharedPtr<FJsonValue> F = Report.TryGetField("buildings"); F && F->TryGetArray(Array))
        for (const TSharedPtr<FJsonValue>& V : *Array)
        {
            const TSharedPtr<FJsonObject>* Object = nullptr;
            if (V && V->TryGetObject(Object))
                Out.push_back(*Object);
        }
    return Out;
}

// Seconds since Start, for the run durations the test prints.
double Since(double Start) { return FPlatformTime::Seconds() - Start; }
} // namespace

TEST(CampProbeScenario, StandaloneRefused)
{
    FScenarioDir Dir("CampStandalone");
    const FString Report = Dir / "new/dir/c.json";
    const TArray<FString> Folders = {"-KRVRuntimeRoot=" + Dir / "rt", "-KRVClientProfilesRoot=" + Dir / "prof",
                                     "-KRVSettingsRoot=" + Dir / "set", "-SavedDir=" + Dir / "saved"};
    const FString Line = "LogTemp: Display: KRV_CAMP_PROBE FAIL stage=0 network_client_required feedback=";
    {
        FScenarioProcess Run;
        TArray<FString> Args = {"Survival", "-KRVCampPrepare", "-KRVProbeReport=" + Report};
        Args.insert(Args.end(), Folders.begin(), Folders.end());
        ASSERT_TRUE(Run.Start(Args, Dir / "run1.txt"));
        EXPECT_EQ(Run.WaitForExit(120), 1);
        EXPECT_EQ(Run.CountOf(Line), 1) << Run.Output();
        EXPECT_EQ(ReportFormProblem(Report), "");
        const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Report);
        ASSERT_TRUE(R);
        EXPECT_FALSE(Flag(*R, "pass"));
        EXPECT_EQ(Field(*R, "reason"), "network_client_required");
        EXPECT_FALSE(Flag(*R, "networkClient"));
        EXPECT_EQ(Field(*R, "driverVersion"), "camp_nav_v2");
    }
    {
        IFileManager::Get().DeleteDirectory(Dir / "new", false, true);
        FScenarioProcess Run;
        TArray<FString> Args = {"Survival", "-KRVCampPrepare", "-KRVProbeReport="};
        Args.insert(Args.end(), Folders.begin(), Folders.end());
        ASSERT_TRUE(Run.Start(Args, Dir / "run2.txt"));
        EXPECT_EQ(Run.WaitForExit(120), 1);
        EXPECT_EQ(Run.CountOf(Line), 1) << Run.Output();
        EXPECT_FALSE(FPaths::DirectoryExists(Dir / "new"));
    }
}

TEST(CampProbeScenario, FiveRunChain)
{
    FScenarioDir Dir("CampChain");
    FHeadlessHost Host(Dir / "host/");
    const TArray<FString> HostArgs = {"-KRVSaveSlot=CampTest_" + FGuid::NewGuid().ToString(), "-KRVCampFixture"};
    FScenarioClient P1(Dir / "p1/");
    FScenarioClient P2(Dir / "p2/");
    const auto Report = [&](const char* Name) { return Dir / (FString(Name) + ".json"); };
    const auto ReportArg = [&](const char* Name) { return "-KRVProbeReport=" + Report(Name); };
    FString Durations;
    const auto Note = [&](const char* Run, double Start) { Durations += Printf("%s %.1f s; ", Run, Since(Start)); };

    // 1. Prepare: part payment, refused wall, full funding, standing on the building floor.
    ASSERT_TRUE(Host.Start(HostArgs, "host1.txt") && Host.Process->WaitForLine(Ready));
    double Start = FPlatformTime::Seconds();
    ASSERT_TRUE(P1.Join(Host.Port, {"-KRVCampPrepare", ReportArg("prepare")}, "prepare.txt"));
    TSharedPtr<FJsonObject> R = WaitForReport(*P1.Process, Report("prepare"), 300, [](const FJsonObject& J) {
        return Flag(J, "pass") || Field(J, "reason") != "";
    });
    ASSERT_TRUE(R) << P1.Process->Output();
    Note("prepare", Start);
    EXPECT_TRUE(Flag(*R, "pass")) << Field(*R, "reason") << "\n" << P1.Process->Output();
    EXPECT_EQ(Field(*R, "reason"), "pending_paid_camp_ready_for_forced_stop");
    EXPECT_EQ(Number(*R, "stage"), 6);
    const TArray<FString> PrepareChecks = StringsOf(*R, "checks");
    EXPECT_TRUE(Contains(PrepareChecks, "partial_payment_not_mature"));
    EXPECT_TRUE(Contains(PrepareChecks, "incomplete_support_rejected"));
    bool bFloorBuilding = false;
    for (const TSharedPtr<FJsonObject>& B : Buildings(*R))
        bFloorBuilding = bFloorBuilding || (Field(*B, "definition") == "B_FOUNDATION_WOOD" && Field(*B, "stage") == "Building");
    EXPECT_TRUE(bFloorBuilding);
    EXPECT_EQ(ReportFormProblem(Report("prepare")), "");
    ASSERT_TRUE(P1.Process->IsRunning());
    P1.Process->Signal(SIGKILL);
    P1.Process->WaitForExit(30);
    Host.Process->Signal(SIGKILL);
    Host.Process->WaitForExit(30);
    ASSERT_FALSE(HasFatalFailure());

    // 2. Finish after the restart: walls, frame, chest, door; storage and the replayed transfer.
    ASSERT_TRUE(Host.Start(HostArgs, "host2.txt") && Host.Process->WaitForLine(Ready));
    Start = FPlatformTime::Seconds();
    P1.Render = "offscreen";
    ASSERT_TRUE(P1.Join(Host.Port, {"-KRVCampFinish", "-KRVCampScreenshot=" + Dir / "finish.png", ReportArg("finish"),
                                    "-ResX=960", "-ResY=600"},
                        "finish.txt"));
    R = WaitForReport(*P1.Process, Report("finish"), 700,
                      [](const FJsonObject& J) { return Field(J, "reason") != ""; });
    ASSERT_TRUE(R) << P1.Process->Output();
    Note("finish", Start);
    EXPECT_TRUE(Flag(*R, "pass")) << Field(*R, "reason") << "\n" << P1.Process->Output();
    EXPECT_EQ(Field(*R, "reason"), "camp_complete_ready_for_restart_and_privacy_test");
    EXPECT_EQ(Number(*R, "stage"), 115);
    const TArray<FString> FinishChecks = StringsOf(*R, "checks");
    for (const char* Check : {"occupied_maturity_waits_nonblocking", "door_opens_over_time", "walked_through_open_door",
                              "closed_door_blocks", "equipped_instance_stored_and_unequipped", "replayed_transfer_rejected"})
        EXPECT_TRUE(Contains(FinishChecks, Check)) << Check;
    const TArray<TSharedPtr<FJsonObject>> Built = Buildings(*R);
    EXPECT_EQ(Built.size(), 10u);
    for (const TSharedPtr<FJsonObject>& B : Built)
    {
        EXPECT_EQ(Field(*B, "stage"), "Complete") << Field(*B, "definition");
        if (Field(*B, "definition") == "B_DOOR_WOOD")
        {
            EXPECT_GE(Number(*B, "doorAlpha"), 0.999);
        }
    }
    EXPECT_EQ(ScreenshotProblem(Dir / "finish.png"), "");
    ASSERT_TRUE(P1.Process->IsRunning());
    P1.Process->Kill();
    P1.Process->WaitForExit(30);
    EXPECT_EQ(Host.Stop(120), 0);
    ASSERT_FALSE(HasFatalFailure());

    // 3. Verify after a further restart: the camp and the chest came back.
    ASSERT_TRUE(Host.Start(HostArgs, "host3.txt") && Host.Process->WaitForLine(Ready));
    Start = FPlatformTime::Seconds();
    ASSERT_TRUE(P1.Join(Host.Port, {"-KRVCampVerify", "-KRVCampScreenshot=" + Dir / "verify.png", ReportArg("verify"),
                                    "-ResX=960", "-ResY=600"},
                        "verify.txt"));
    EXPECT_EQ(P1.Process->WaitForExit(700), 0) << P1.Process->Output();
    Note("verify", Start);
    EXPECT_EQ(P1.Process->CountOf(
                  "KRV_CAMP_PROBE PASS stage=2 completed_camp_and_chest_contents_restored feedback="),
              1);
    EXPECT_EQ(ScreenshotProblem(Dir / "verify.png"), "");

    // 4. A visitor with its own profile sees nothing private and is refused at a foreign chest.
    Start = FPlatformTime::Seconds();
    ASSERT_TRUE(P2.Join(Host.Port, {"-KRVCampVisitor", ReportArg("visitor")}, "visitor.txt"));
    EXPECT_EQ(P2.Process->WaitForExit(700), 0) << P2.Process->Output();
    Note("visitor", Start);
    R = ReadJsonObjectFile(Report("visitor"));
    ASSERT_TRUE(R);
    EXPECT_EQ(Field(*R, "reason"), "foreign_chest_denied_private_views_hidden");
    EXPECT_EQ(Number(*R, "chestViewCount"), 0);

    // 5. North route: out through the open door and back on foot.
    P1.Render = "null";
    Start = FPlatformTime::Seconds();
    ASSERT_TRUE(P1.Join(Host.Port, {"-KRVCampNorthRoute", ReportArg("north")}, "north.txt"));
    EXPECT_EQ(P1.Process->WaitForExit(700), 0) << P1.Process->Output();
    Note("north route", Start);
    R = ReadJsonObjectFile(Report("north"));
    ASSERT_TRUE(R);
    EXPECT_EQ(Field(*R, "reason"), "north_route_roundtrip_without_teleport_or_grants");
    EXPECT_EQ(Number(*R, "stage"), 299);
    const TArray<FString> NorthChecks = StringsOf(*R, "checks");
    EXPECT_TRUE(Contains(NorthChecks, "north_ground_fixture_reached_by_normal_inputs"));
    EXPECT_TRUE(Contains(NorthChecks, "returned_via_clear_ground_route_and_south_portal"));
    EXPECT_GT(P1.Process->CountOf("KRV_CAMP_NAV waypoint="), 0);

    for (const char* Run : {"prepare.txt", "finish.txt", "verify.txt", "north.txt"})
        EXPECT_EQ(ReadText(P1.Dir + Run).find("KRV_CAMP_NAV_UNAVAILABLE"), FString::npos) << Run;
    EXPECT_EQ(P2.Process->CountOf("KRV_CAMP_NAV_UNAVAILABLE"), 0);
    EXPECT_EQ(Host.Stop(120), 0);
    for (const char* Run : {"host1.txt", "host2.txt", "host3.txt"})
        EXPECT_EQ(ReadText(Host.Dir + Run).find("KRV_SAVE_BLOCKED"), FString::npos) << Run;
    std::printf("camp chain durations: %s\n", Durations.c_str());
    // The screenshots outlive the scenario folder, for a look by eye.
    IFileManager::Get().MakeDirectory(KRV_PROBE_ARTIFACTS, true);
    for (const char* Shot : {"finish.png", "verify.png"})
    {
        std::error_code Ignored;
        std::filesystem::copy_file(Dir / Shot, FString(KRV_PROBE_ARTIFACTS) + "/camp_" + Shot,
                                   std::filesystem::copy_options::overwrite_existing, Ignored);
    }
}
