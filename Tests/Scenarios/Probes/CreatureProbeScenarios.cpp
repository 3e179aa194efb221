// The creature probe as real processes: refused in a standalone world and beside a second
// creature actor, the visual run's pictures, and the prepare / observe / restart / verify chain
// against one headless host.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "ProbeHarness.h"

namespace
{
const char* const Ready = "KRV_WORLD_READY";

bool IsHex32(const FString& Text)
{
    if (Text.size() != 32)
        return false;
    for (char C : Text)
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return false;
    return true;
}

FString NewSlot(const char* Prefix) { return FString(Prefix) + FGuid::NewGuid().ToString(); }

bool HasReason(const FJsonObject& J) { return !Text(J, "reason").empty(); }
} // namespace

TEST(CreatureProbeScenario, RefusalsAndDuplicates)
{
    FScenarioDir Dir("CreatureRefusals");
    {
        // The creature probe runs before the camp probe and takes the frame.
        FScenarioProcess Run;
        const FString Report = Dir / "s.json";
        ASSERT_TRUE(Run.Start({"Survival", "-KRVCreaturePrepare", "-KRVCampPrepare", "-KRVProbeReport=" + Report,
                               "-KRVRuntimeRoot=" + Dir / "rt", "-KRVClientProfilesRoot=" + Dir / "prof",
                               "-KRVSettingsRoot=" + Dir / "set", "-SavedDir=" + Dir / "saved"},
                              Dir / "standalone.txt"));
        EXPECT_EQ(Run.WaitForExit(120), 1);
        EXPECT_EQ(Run.CountOf("LogTemp: Display: KRV_CREATURE_PROBE FAIL network_client_required_no_standalone_fallback "
                              "stage=0\n"),
                  1)
            << Run.Output();
        EXPECT_EQ(Run.CountOf("KRV_CAMP_"), 0) << Run.Output();
        const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Report);
        ASSERT_TRUE(R);
        EXPECT_EQ(Text(*R, "role"), "prepare");
        EXPECT_EQ(ReportFormProblem(Report), "");
    }
    {
        FHeadlessHost Host(Dir / "host/");
        Host.RuntimeRoot = Host.SavedDir + "/PackageQA/load1";
        ASSERT_TRUE(Host.Start({"-KRVSyntheticActors=8", "-KRVSaveSlot=" + NewSlot("SliceLoadQA_")}) &&
                    Host.Process->WaitForLine(Ready))
            << Host.Process->Output();
        FScenarioClient P(Dir / "p/");
        const FString Report = Dir / "d.json";
        ASSERT_TRUE(P.Join(Host.Port, {"-KRVCreatureObserver", "-KRVProbeReport=" + Report}, "observer.txt"));
        EXPECT_EQ(P.Process->WaitForExit(200), 1) << P.Process->Output();
        const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Report);
        ASSERT_TRUE(R) << P.Process->Output();
        EXPECT_EQ(Text(*R, "reason"), "duplicated_creature_actor");
        EXPECT_EQ(Text(*R, "role"), "observer");
        EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
    }
}

TEST(CreatureProbeScenario, Visual)
{
    FScenarioDir Dir("CreatureVisual");
    // A walking player (320 cm/s) never gains on a creature fleeing at 400 cm/s round its leash: it
    // stays about 10 m behind until the creature is exhausted. The shipped creature pays 1 stamina a
    // second out of 150 to 165 (its genome), so that alone takes 150 to 165 s of the run's 170 s.
    // This world's creature tires five times faster; the walk, the speeds and the limits are the same.
    const FString Project = ScenarioProject(Dir, "project");
    const FString Creatures = Project + "/Content/Data/PrototypeCreatures.json";
    FString Definition = ReadText(Creatures);
    const FString Shipped = "\"staminaMovePerSecond\": 1.0";
    const size_t At = Definition.find(Shipped);
    ASSERT_NE(At, FString::npos);
    Definition.replace(At, Shipped.size(), "\"staminaMovePerSecond\": 5.0");
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Definition, Creatures));
    const FString ProjectDir = "-ProjectDir=" + Project;

    FHeadlessHost Host(Dir / "host/");
    ASSERT_TRUE(Host.Start({ProjectDir, "-KRVSaveSlot=" + NewSlot("CreatureTest_")}) &&
                Host.Process->WaitForLine(Ready))
        << Host.Process->Output();
    {
        FScenarioClient P3(Dir / "p3/");
        P3.Render = "offscreen";
        const FString Report = Dir / "v.json";
        const FString Shot = Dir / "creature.png";
        ASSERT_TRUE(P3.Join(Host.Port,
                            {ProjectDir, "-KRVCreatureVisual", "-KRVCreatureScreenshot=" + Shot,
                             "-KRVProbeReport=" + Report, "-ResX=800", "-ResY=500"},
                            "p3.txt"));
        EXPECT_EQ(P3.Process->WaitForExit(200), 0) << P3.Process->Output();
        const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Report);
        ASSERT_TRUE(R) << P3.Process->Output();
        EXPECT_TRUE(Flag(*R, "pass"));
        EXPECT_EQ(Text(*R, "reason"), "rendered_creature_via_normal_player_movement");
        EXPECT_EQ(Text(*R, "role"), "visual");
        EXPECT_GE(Number(*R, "elapsed"), 35.0);
        EXPECT_LE(Number(*R, "distanceM"), 3.0);
        EXPECT_GE(Number(*R, "distanceM"), 0.0);
        EXPECT_EQ(ScreenshotProblem(Shot), "");
        // The picture outlives the scenario folder, for a look by eye.
        IFileManager::Get().MakeDirectory(KRV_PROBE_ARTIFACTS, true);
        std::error_code Ignored;
        std::filesystem::copy_file(Shot, FString(KRV_PROBE_ARTIFACTS) + "/creature_visual.png",
                                   std::filesystem::copy_options::overwrite_existing, Ignored);
    }
    {
        // Without a name the next frame goes to <saved>/Screenshots/Screenshot_<frame>.png.
        FScenarioClient P4(Dir / "p4/");
        P4.Render = "offscreen";
        ASSERT_TRUE(P4.Join(Host.Port, {ProjectDir, "-KRVCreatureVisual", "-ResX=640", "-ResY=400"}, "p4.txt"));
        EXPECT_EQ(P4.Process->WaitForExit(200), 0) << P4.Process->Output();
        TArray<FString> Shots;
        for (const FString& Name : FilesIn(P4.Dir + "saved/Screenshots"))
            if (Name.rfind("Screenshot_", 0) == 0 && Name.size() > 4 && Name.substr(Name.size() - 4) == ".png")
                Shots.push_back(Name);
        ASSERT_EQ(Shots.size(), 1u) << P4.Process->Output();
        EXPECT_EQ(ScreenshotProblem(P4.Dir + "saved/Screenshots/" + Shots[0]), "");
    }
    EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
}

TEST(CreatureProbeScenario, PrepareObserveRestartVerify)
{
    FScenarioDir Dir("CreatureChain");
    FHeadlessHost Host(Dir / "host/");
    const FString Slot = NewSlot("CreatureTest_");
    FScenarioClient P1(Dir / "p1/");
    FScenarioClient P2(Dir / "p2/");
    const FString Prepare = Dir / "cp.json", Observe = Dir / "co.json", Verify = Dir / "cv.json";

    ASSERT_TRUE(Host.Start({"-KRVSaveSlot=" + Slot}, "host1.txt") && Host.Process->WaitForLine(Ready))
        << Host.Process->Output();
    // One new profile at a time: the second client starts once the first is admitted.
    ASSERT_TRUE(P1.Join(Host.Port, {"-KRVCreaturePrepare", "-KRVProbeReport=" + Prepare}, "prepare.txt"));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_PROFILE_READY", 60)) << Host.Process->Output();
    ASSERT_TRUE(P2.Join(Host.Port, {"-KRVCreatureObserver", "-KRVProbeReport=" + Observe}, "observe.txt"));

    EXPECT_EQ(P2.Process->WaitForExit(200), 0) << P2.Process->Output();
    const TSharedPtr<FJsonObject> O = ReadJsonObjectFile(Observe);
    ASSERT_TRUE(O) << P2.Process->Output();
    EXPECT_EQ(Text(*O, "reason"), "second_client_observed_same_wild_creature_and_state");
    EXPECT_EQ(Text(*O, "role"), "observer");
    EXPECT_TRUE(Contains(StringsOf(*O, "checks"), "Flee"));
    EXPECT_TRUE(Contains(StringsOf(*O, "checks"), "replicated_actual_movement"));
    EXPECT_LT(Number(*O, "stamina"), 149.0);

    const TSharedPtr<FJsonObject> C = WaitForReport(*P1.Process, Prepare, 200, HasReason);
    ASSERT_TRUE(C) << P1.Process->Output();
    EXPECT_TRUE(Flag(*C, "pass")) << Text(*C, "reason") << "\n" << P1.Process->Output();
    EXPECT_EQ(Text(*C, "reason"), "moving_cautious_creature_ready_for_forced_stop");
    EXPECT_EQ(Number(*C, "stage"), 2);
    EXPECT_LT(Number(*C, "stamina"), 145.0);
    const FString Id = Text(*C, "id");
    EXPECT_TRUE(IsHex32(Id)) << Id;
    EXPECT_EQ(ReportFormProblem(Prepare), "");
    // The harness stops the run after its interim pass, before its 170 s run out.
    ASSERT_TRUE(P1.Process->IsRunning());
    P1.Process->Signal(SIGKILL);
    P1.Process->WaitForExit(30);
    Host.Process->Signal(SIGKILL);
    Host.Process->WaitForExit(30);

    ASSERT_TRUE(Host.Start({"-KRVSaveSlot=" + Slot}, "host2.txt") && Host.Process->WaitForLine(Ready))
        << Host.Process->Output();
    EXPECT_EQ(Host.Process->CountOf("creatures=1 "), 1) << Host.Process->Output();
    const double Started = FPlatformTime::Seconds();
    ASSERT_TRUE(P1.Join(Host.Port, {"-KRVCreatureVerify", "-KRVProbeReport=" + Verify}, "verify.txt"));
    const TSharedPtr<FJsonObject> V = WaitForReport(*P1.Process, Verify, 200, HasReason);
    ASSERT_TRUE(V) << P1.Process->Output();
    EXPECT_TRUE(Flag(*V, "pass")) << Text(*V, "reason") << "\n" << P1.Process->Output();
    EXPECT_EQ(Text(*V, "reason"), "persistent_identity_movement_and_target_loss_verified");
    EXPECT_EQ(Number(*V, "stage"), 4);
    EXPECT_EQ(Text(*V, "id"), Id);
    EXPECT_EQ(Text(*V, "brain"), "WildIdle");
    EXPECT_TRUE(Contains(StringsOf(*V, "checks"), "lost_target_returns_to_idle"));
    EXPECT_TRUE(P1.Process->IsRunning());

    // The trap: left alone after its interim pass the run fails at 170 s and replaces the report.
    EXPECT_EQ(P1.Process->WaitForExit(170 + 60 - (FPlatformTime::Seconds() - Started)), 1) << P1.Process->Output();
    const TSharedPtr<FJsonObject> T = ReadJsonObjectFile(Verify);
    ASSERT_TRUE(T);
    EXPECT_FALSE(Flag(*T, "pass"));
    EXPECT_EQ(Text(*T, "reason"), "timeout");
    EXPECT_GT(Number(*T, "elapsed"), 170.0);
    EXPECT_EQ(Host.Stop(120), 0) << Host.Process->Output();
}
