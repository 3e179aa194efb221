// The practice pawn's drivers in the real game: the visual probe against the standalone dummy,
// and the menu driver's common report on a practice pawn. Each run has its own folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProbeHarness.h"

namespace
{
// Launches real game processes, steers them with command-line switches and small JSON command
// files, and judges them by the reports, screenshots and exit statuses they leave. The standalone
// runs take their folders from PracticeArgs; the networked ones start a headless host, wait for
// its ready line and then join clients to the port it chose. Commands go out through SendCommand,
// and state comes back through a report file that WaitForReport re-reads until a condition holds.
// The control scenario depends on its order: ids count up from 0, and expected counters build on
// values read from earlier reports.
TArray<FString> PracticeArgs(const FScenarioDir& Dir)
{
    return {"Practice", "-KRVRuntimeRoot=" + (Dir / "rt"), "-SavedDir=" + (Dir / "saved"),
            "-KRVSettingsRoot=" + (Dir / "set"), "-KRVClientProfilesRoot=" + (Dir / "prof")};
}
} // namespace

TEST(PracticeVisualScenario, StandaloneDummy)
{
    FScenarioDir Dir("PracticeVisual");
    TArray<FString> Args = PracticeArgs(Dir);
    Args.push_back("-KRVPracticeVisual");
    Args.push_back("-KRVPracticeScreenshotPrefix=" + (Dir / "pv"));
    Args.push_back("-KRVProbeReport=" + (Dir / "pv.json"));
    // Ignored: the visual probe takes precedence.
    Args.push_back("-KRVPracticeControl=" + (Dir / "ctl.json"));
    // The quit command is in place before launch. If the control driver ran as well, the game
    // could end before the probe had finished, and the report checks below would fail.
    ASSERT_TRUE(FFileHelper::SaveStringToFile(R"({"id": 0, "action": "quit"})", Dir / "ctl.json"));
    FScenarioProcess Game;
    // Null selects the default executable. The offscreen renderer is what the pictures checked
    // below come from.
    ASSERT_TRUE(Game.Start(Args, Dir / "game.txt", nullptr, "offscreen"));
    // Status 0 pass or fail: the verdict is the report's.
    EXPECT_EQ(Game.WaitForExit(130), 0) << Game.Output();
    const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Dir / "pv.json");
    ASSERT_TRUE(R) << Game.Output();
    // The whole key list is compared, so an added, missing or reordered field fails here even when
    // the values are right.
    EXPECT_EQ(R->Values.GetKeys(), (TArray<FString>{"pass", "windupObserved", "guardObserved", "normalInputs",
                                                     "survivalStoreOpened", "humanAcceptance"}));
    EXPECT_TRUE(R->GetBoolField("pass"));
    EXPECT_TRUE(R->GetBoolField("windupObserved"));
    EXPECT_TRUE(R->GetBoolField("guardObserved"));
    EXPECT_TRUE(R->GetBoolField("normalInputs"));
    EXPECT_FALSE(R->GetBoolField("survivalStoreOpened"));
    // The probe's own pass does not stand in for a person's approval: this field stays PENDING
    // even when pass is true.
    EXPECT_EQ(R->GetStringField("humanAcceptance"), "PENDING");
    EXPECT_EQ(ReportFormProblem(Dir / "pv.json"), "");
    // The scenario folder is deleted when the test passes, so the pictures are copied out before
    // Dir goes out of scope.
    IFileManager::Get().MakeDirectory(KRV_PROBE_ARTIFACTS, true);
    for (const char* Shot : {"_idle.png", "_guard.png", "_windup.png", "_blocked.png"})
    {
        const FString Png = Dir / (FString("pv") + Shot);
        EXPECT_EQ(ScreenshotProblem(Png), "") << Shot;
        std::error_code Ignored;
        // The error code keeps a failed copy from throwing or failing the test; the copies are for
        // looking at, not part of the verdict.
        std::filesystem::copy_file(Png, FString(KRV_PROBE_ARTIFACTS) + "/practice" + Shot,
                                   std::filesystem::copy_options::overwrite_existing, Ignored);
    }
}

TEST(MenuDriverScenario, PracticeCommonReport)
{
    FScenarioDir Dir("MenuDriverPractice");
    TArray<FString> Args = PracticeArgs(Dir);
    Args.push_back("-KRVMenuControl=" + (Dir / "cmd.json"));
    Args.push_back("-KRVMenuReport=" + (Dir / "st.json"));
    FScenarioProcess Game;
    ASSERT_TRUE(Game.Start(Args, Dir / "game.txt"));
    // An early report may not have profileReady yet. bReady then stays false and the wait goes on.
    const TSharedPtr<FJsonObject> R = WaitForReport(Game, Dir / "st.json", 90, [](const FJsonObject& J) {
        bool bReady = false;
        return J.TryGetBoolField("profileReady", bReady) && bReady;
    });
    ASSERT_TRUE(R) << Game.Output();
    // The count plus the first and last key pin the shape of the report without listing it, so a
    // new field means changing 35 here.
    EXPECT_EQ(R->Num(), 35);
    EXPECT_EQ(R->Values.GetKeys().front(), "step");
    EXPECT_EQ(R->Values.GetKeys().back(), "pitch");
    EXPECT_TRUE(R->GetBoolField("practice"));
    // Ending the process from outside must still give status 0, so the game has to treat it as an
    // orderly exit.
    EXPECT_EQ(Game.TerminateAndWait(), 0) << Game.Output();
}

namespace
{
// A practice headless host on its own port and folders.
struct FPracticeHeadlessHost : FHeadlessHost
{
    // Map has to be set before Start, which builds the host's first argument from it: here
    // "Practice?listen".
    explicit FPracticeHeadlessHost(const FString& InDir) : FHeadlessHost(InDir) { Map = "Practice"; }
};

// Writes the command aside, then renames it over the file the driver polls.
void SendCommand(const FString& Path, const FString& Json)
{
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Json, Path + ".new"));
    // A rename within one folder replaces the target in one step, so the polling driver sees the
    // old command or the whole new one, never half a file. A failed ASSERT returns from this
    // helper only; the calling test is marked failed but runs on.
    ASSERT_EQ(std::rename((Path + ".new").c_str(), Path.c_str()), 0);
}

// Number gives -1 for an absent field, so a missing counter cannot be mistaken for id 0 or a count
// of 0.
int64 IntOf(const FJsonObject& R, const char* Key) { return static_cast<int64>(Number(R, Key)); }
} // namespace

TEST(PracticeVisualScenario, NoDummyTimesOut)
{
    FScenarioDir Dir("PracticeNoDummy");
    FPracticeHeadlessHost Host(Dir / "host/");
    ASSERT_TRUE(Host.Start({}));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_PRACTICE_READY", 60)) << Host.Process->Output();
    FScenarioClient A(Dir / "a/"), B(Dir / "b/");
    ASSERT_TRUE(A.Join(Host.Port, {"-KRVPracticeVisual", "-KRVPracticeScreenshotPrefix=" + (Dir / "pv"),
                                   "-KRVProbeReport=" + (Dir / "pv.json")}));
    // The second human joins after the first was admitted.
    FPlatformProcess::Sleep(5.0);
    // B is only needed as the second human and none of its pictures are checked, so it can do
    // without rendering.
    B.Render = "null";
    ASSERT_TRUE(B.Join(Host.Port));
    // Two humans: no dummy, so the probe waits out its 90 s and still exits 0.
    EXPECT_EQ(A.Process->WaitForExit(180), 0) << A.Process->Output();
    const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Dir / "pv.json");
    ASSERT_TRUE(R);
    // A timed-out run reports only the verdict and its reason, without the observation fields of a
    // finished one.
    EXPECT_EQ(R->Values.GetKeys(), (TArray<FString>{"pass", "reason"}));
    EXPECT_FALSE(R->GetBoolField("pass"));
    EXPECT_EQ(R->GetStringField("reason"), "practice_visual_timeout");
    // The list leaves out _idle.png, so a run passes with or without that picture.
    for (const char* Shot : {"_guard.png", "_windup.png", "_blocked.png"})
        EXPECT_FALSE(FPaths::FileExists(Dir / (FString("pv") + Shot))) << Shot;
    EXPECT_EQ(B.Process->TerminateAndWait(), 0);
    EXPECT_EQ(Host.Stop(), 0);
}

TEST(PracticeControlScenario, RequestsOverTheNetwork)
{
    FScenarioDir Dir("PracticeControl");
    FPracticeHeadlessHost Host(Dir / "host/");
    ASSERT_TRUE(Host.Start({}));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_PRACTICE_READY", 60)) << Host.Process->Output();
    FScenarioClient Client(Dir / "c/");
    const FString Ctl = Dir / "ctl.json", Cmd = Dir / "cmd.json", Report = Dir / "p.json";
    // One client runs both drivers side by side: ctl.json and p.json belong to the practice
    // control, cmd.json and st.json to the menu. Each driver has its own ids, so the menu command
    // below starts at 0 again.
    ASSERT_TRUE(Client.Join(Host.Port, {"-KRVPracticeControl=" + Ctl, "-KRVProbeReport=" + Report,
                                        "-KRVMenuControl=" + Cmd, "-KRVMenuReport=" + (Dir / "st.json")}));
    FScenarioProcess& Game = *Client.Process;
    // The check sits inside the predicate, so it covers each report that is read, also those
    // Accept turns down. One true value at any poll fails the test, even if later reports are
    // fine.
    auto Until = [&](const std::function<bool(const FJsonObject&)>& Accept, double Seconds = 30.0) {
        return WaitForReport(Game, Report, Seconds, [&](const FJsonObject& R) {
            EXPECT_FALSE(R.GetBoolField("directStateWrites"));
            return Accept(R);
        });
    };
    TSharedPtr<FJsonObject> R = Until([](const FJsonObject& J) { return J.GetBoolField("live"); }, 90);
    ASSERT_TRUE(R) << Game.Output();
    FPlatformProcess::Sleep(2.0);
    int32 Id = 0;
    // Runs the action, waits until it applied, then lets it settle; the report after.
    auto Do = [&](const char* Action, double Settle = 1.5) {
        SendCommand(Ctl, Printf("{\"id\": %d, \"action\": \"%s\"}", Id, Action));
        // Want keeps the id just sent while Id moves on: the first call sends 0 and waits for
        // appliedStep 0, the second sends 1. An absent appliedStep reads as -1 and matches
        // neither.
        const int64 Want = Id++;
        TSharedPtr<FJsonObject> Applied = Until([Want](const FJsonObject& J) { return IntOf(J, "appliedStep") == Want; });
        EXPECT_TRUE(Applied) << Action;
        FPlatformProcess::Sleep(Settle);
        // Applied dates from the moment the step was taken, before its effects had time to show.
        // The counters therefore come from a fresh read after the pause.
        return Until([](const FJsonObject&) { return true; });
    };

    const int64 Attacks = IntOf(*Until([](const FJsonObject&) { return true; }), "acceptedAttacks");
    R = Do("attack");
    ASSERT_TRUE(R);
    EXPECT_EQ(IntOf(*R, "acceptedAttacks"), Attacks + 1);
    EXPECT_EQ(IntOf(*R, "sequenceAck"), IntOf(*R, "localSequence"));
    // The expected count stays the same through all five: from a start of 0 it is 1 after the real
    // attack and still 1 after staleTimestamp. Do has already waited for appliedStep, so an
    // unchanged count means the request was tried, not that it was still waiting.
    for (const char* Refused : {"replay", "hugeSequence", "oldRound", "futureTimestamp", "staleTimestamp"})
    {
        R = Do(Refused);
        ASSERT_TRUE(R) << Refused;
        EXPECT_EQ(IntOf(*R, "acceptedAttacks"), Attacks + 1) << Refused;
    }

    const int64 Dodges = IntOf(*R, "acceptedDodges");
    R = Do("dodge", 2.5);
    ASSERT_TRUE(R);
    EXPECT_EQ(IntOf(*R, "acceptedDodges"), Dodges + 1);
    for (const char* Refused : {"dodgeReplay", "oldDodge", "badDodge"})
    {
        R = Do(Refused, 2.5);
        ASSERT_TRUE(R) << Refused;
        EXPECT_EQ(IntOf(*R, "acceptedDodges"), Dodges + 1) << Refused;
    }

    // The menu, opened through its driver, blocks the gated jump but not the raw one.
    SendCommand(Cmd, R"({"id": 0, "action": "open"})");
    // Without this wait the jump could be handled before the menu is open, and would then be
    // counted.
    ASSERT_TRUE(WaitForReport(Game, Dir / "st.json", 30, [](const FJsonObject& J) {
        bool bOpen = false;
        return J.TryGetBoolField("open", bOpen) && bOpen;
    }));
    // R is still the report after badDodge. No jump was requested since, so its count is a valid
    // base.
    const int64 Jumps = IntOf(*R, "acceptedJumps");
    R = Do("jump", 2.0);
    ASSERT_TRUE(R);
    EXPECT_EQ(IntOf(*R, "acceptedJumps"), Jumps);
    R = Do("jumpRaw", 2.0);
    ASSERT_TRUE(R);
    // Exactly one more: a gated jump that was merely delayed until now would make it two.
    EXPECT_EQ(IntOf(*R, "acceptedJumps"), Jumps + 1);

    // Quit bypasses Do, whose wait for appliedStep might not be met by a process that is already
    // ending.
    SendCommand(Ctl, Printf("{\"id\": %d, \"action\": \"quit\"}", Id++));
    EXPECT_EQ(Game.WaitForExit(60), 0) << Game.Output();
    EXPECT_EQ(Host.Stop(), 0);
}
