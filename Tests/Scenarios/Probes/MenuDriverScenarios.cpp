// The menu's command-file driver in the real game: a script writes a command, then waits for the
// report to show it. Every run has its own folders (settings, profiles, saves).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "ProbeHarness.h"

namespace
{
// A standalone survival game steered by <Dir>/cmd.json and reporting to <Dir>/st.json.
struct FDrivenGame
{
    // Held by reference, so the scenario folder has to outlive the game; the tests declare it
    // first.
    const FScenarioDir& Dir;
    FScenarioProcess Game;
    FString Cmd, Report;
    explicit FDrivenGame(const FScenarioDir& InDir) : Dir(InDir), Cmd(InDir / "cmd.json"), Report(InDir / "st.json") {}

    // Each root lies under Dir, which is why a test can later read settings/LocalOptions.json from
    // there. Screenshots need the offscreen default; a test that takes none can pass "null".
    bool Start(const char* Render = "offscreen")
    {
        return Game.Start({"Survival", "-KRVRuntimeRoot=" + (Dir / "rt"), "-SavedDir=" + (Dir / "saved"),
                           "-KRVSettingsRoot=" + (Dir / "settings"), "-KRVClientProfilesRoot=" + (Dir / "profiles"),
                           "-KRVMenuControl=" + Cmd, "-KRVMenuReport=" + Report},
                          Dir / "game.txt", nullptr, Render);
    }
    // The whole command appears at once: written aside, then renamed over the command file.
    void Send(const FString& Json) const
    {
        // The side file sits in the same folder, so the rename stays on one filesystem and swaps
        // the name in one step. A reader finds the old command or the new one, never half of one.
        const FString Aside = Cmd + ".new";
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Json, Aside));
        // ASSERT needs a function returning void, and a failure leaves Send alone: the calling
        // test goes on to its next wait.
        ASSERT_EQ(std::rename(Aside.c_str(), Cmd.c_str()), 0);
    }
    // Accept picks the report to return; the result is null when none was accepted in time, so
    // callers assert it before reading fields.
    TSharedPtr<FJsonObject> Until(const std::function<bool(const FJsonObject&)>& Accept, double Seconds = 30.0)
    {
        return WaitForReport(Game, Report, Seconds, Accept);
    }
    // A report written after this moment (its wall clock past the one seen now).
    TSharedPtr<FJsonObject> Fresh(double Seconds = 10.0)
    {
        // The first wait takes whatever report is there, to learn its clock; with none, Seen is -1
        // and the next report with a clock of 0 or more will do. Each of the two waits has its own
        // limit, so Fresh can take up to twice Seconds.
        const TSharedPtr<FJsonObject> Now = Until(nullptr, Seconds);
        const double Seen = Now ? Number(*Now, "realSeconds") : -1.0;
        // The quarter second keeps out a report that was already being written: after one at 12.0,
        // the next accepted is past 12.25.
        return Until([Seen](const FJsonObject& R) { return Number(R, "realSeconds") > Seen + 0.25; }, Seconds);
    }
};

// Step is captured by value, so the predicate stays valid after this function returns. The cast
// drops fractions: a reported step of 2.5 would match 2.
auto StepIs(int64 Step)
{
    return [Step](const FJsonObject& R) { return static_cast<int64>(Number(R, "step")) == Step; };
}
} // namespace

TEST(MenuDriverScenario, StandaloneMenuKeysAndOptions)
{
    FScenarioDir Dir("MenuDriver");
    FDrivenGame G(Dir);
    ASSERT_TRUE(G.Start());
    ASSERT_TRUE(G.Game.WaitForLine("KRV_PROFILE_READY", 90.0)) << G.Game.Output();
    // Both lines are awaited before the first command, so the menu's 30 s wait does not have to
    // cover the game's start.
    ASSERT_TRUE(G.Game.WaitForLine("KRV_PRESENTATION_READY", 90.0)) << G.Game.Output();

    G.Send(R"({"id": 0, "action": "open"})");
    TSharedPtr<FJsonObject> R = G.Until(StepIs(0));
    ASSERT_TRUE(R) << G.Game.Output();
    EXPECT_TRUE(Flag(*R, "open"));
    EXPECT_TRUE(Flag(*R, "worldPaused"));
    EXPECT_TRUE(Flag(*R, "ownsPause"));
    EXPECT_FALSE(Flag(*R, "gameplayInputAllowed"));
    // Two reports at different real times are needed to prove the pause: world time must be
    // identical in both while real time has moved on.
    const TSharedPtr<FJsonObject> Later = G.Fresh();
    ASSERT_TRUE(Later);
    EXPECT_EQ(Number(*Later, "worldSeconds"), Number(*R, "worldSeconds")) << "paused world time";
    EXPECT_GT(Number(*Later, "realSeconds"), Number(*R, "realSeconds"));

    // The same id again: nothing runs.
    G.Send(R"({"id": 0, "action": "resume"})");
    // Fresh, not StepIs(0): the old report already shows step 0 and would be accepted before the
    // game had a chance to act on the repeat.
    R = G.Fresh();
    ASSERT_TRUE(R);
    EXPECT_TRUE(Flag(*R, "open"));

    // The name in capitals must still close the menu. The status check below tells a real hit on
    // the button from a click that found no hitbox.
    G.Send(R"({"id": 1, "action": "HITRESUME"})");
    R = G.Until(StepIs(1));
    ASSERT_TRUE(R);
    EXPECT_FALSE(Flag(*R, "open"));
    EXPECT_NE(Text(*R, "status"), "QA hitbox missing at expected button center");

    // A fractional id and a very large one. Step has to stay at 1 and the menu closed, so neither
    // command was taken.
    for (const char* Ignored : {R"({"id": 2.5, "action": "open"})", R"({"id": 10000000, "action": "open"})"})
    {
        G.Send(Ignored);
        R = G.Fresh();
        ASSERT_TRUE(R);
        EXPECT_EQ(Number(*R, "step"), 1) << Ignored;
        EXPECT_FALSE(Flag(*R, "open")) << Ignored;
    }

    G.Send(R"({"id": 3, "action": "keyOpen"})");
    // Step and effect are awaited together, so a report that shows step 3 before the menu has
    // opened is passed over. The next two commands wait in the same way.
    R = G.Until([](const FJsonObject& R) { return Number(R, "step") == 3 && Flag(R, "open"); });
    ASSERT_TRUE(R) << "Escape opens the menu";
    G.Send(R"({"id": 4, "action": "keyOptions"})");
    ASSERT_TRUE(G.Until([](const FJsonObject& R) { return Number(R, "step") == 4 && Flag(R, "optionsOpen"); }));
    G.Send(R"({"id": 5, "action": "hitOptionUp"})");
    // Waiting for preferencesPersisted, not just the step, is what allows the options file to be
    // read straight afterwards.
    R = G.Until([](const FJsonObject& R) { return Number(R, "step") == 5 && Flag(R, "preferencesPersisted"); });
    ASSERT_TRUE(R);
    EXPECT_DOUBLE_EQ(Number(*R, "mouseSensitivity"), 1.25);
    // The saved file must agree with the running game, so a value changed in memory alone fails
    // here.
    const TSharedPtr<FJsonObject> Options = ReadJsonObjectFile(Dir / "settings/LocalOptions.json");
    ASSERT_TRUE(Options);
    EXPECT_DOUBLE_EQ(Number(*Options, "mouseSensitivity"), 1.25);

    // "open" closes the options panel first; the menu stays on screen for the shot.
    const FString Shot = Dir / "menu_open.png";
    // The path goes into the JSON unescaped, so it must hold no quote or backslash.
    G.Send(R"({"id": 6, "action": "open", "shot": ")" + Shot + R"("})");
    ASSERT_TRUE(G.Until(StepIs(6)));
    // The report can show step 6 before the picture is on disk, so the file is polled 100 times at
    // 0.1 s, about 10 s. If it never comes, the loop just ends and ScreenshotProblem reports it.
    for (int32 I = 0; I < 100 && !FPaths::FileExists(Shot); ++I)
        FPlatformProcess::Sleep(0.1);
    EXPECT_EQ(ScreenshotProblem(Shot), "");
    IFileManager::Get().MakeDirectory(KRV_PROBE_ARTIFACTS, true);
    // The copy is a convenience for people: passing an error code stops it from throwing, and a
    // failed copy does not fail the test.
    std::error_code Ignored;
    std::filesystem::copy_file(Shot, FString(KRV_PROBE_ARTIFACTS) + "/menu_open.png",
                               std::filesystem::copy_options::overwrite_existing, Ignored);

    G.Send(R"({"id": 7, "action": "exit"})");
    EXPECT_EQ(G.Game.WaitForExit(60), 0) << G.Game.Output();
}

TEST(MenuDriverScenario, BadCommandFiles)
{
    FScenarioDir Dir("MenuDriverBad");
    FDrivenGame G(Dir);
    ASSERT_TRUE(G.Start("null"));
    // A valid command first, to fix the baseline: step 0 with the menu closed. Each bad file below
    // must leave both unchanged. The 90 s also cover the game's start, as no ready line is awaited
    // here.
    G.Send(R"({"id": 0, "action": "save"})");
    ASSERT_TRUE(G.Until(StepIs(0), 90.0)) << G.Game.Output();

    FString Deep = R"({"id": 1, "action": "open", "a": )";
    for (int32 I = 0; I < 1000; ++I)
        Deep += "[";
    // Well-formed, with an unused id and a known action, so its size of just over 2 MiB is the one
    // thing that can get it refused.
    FString Large = R"({"id": 1, "action": "open", "pad": ")";
    Large += FString(2 * 1024 * 1024, 'x') + "\"}";
    // Most rows ask for "open", so a command that slipped through would show as an open menu or a
    // changed step. "repeat" reuses the baseline's id 0, and in the last row the byte c3 opens a
    // two-byte character that 28 cannot finish.
    const struct
    {
        const char* Name;
        FString Content;
    } Files[] = {{"not json", "open please"},
                 {"array", R"([{"id": 1, "action": "open"}])"},
                 {"too deep", Deep},
                 {"no id", R"({"action": "open"})"},
                 {"id 2.5", R"({"id": 2.5, "action": "open"})"},
                 {"id -1", R"({"id": -1, "action": "open"})"},
                 {"id 1e300", R"({"id": 1e300, "action": "open"})"},
                 {"repeat", R"({"id": 0, "action": "open"})"},
                 {"2 MiB", Large},
                 {"invalid UTF-8", "{\"id\": 1, \"action\": \"open\xc3\x28\"}"}};
    for (const auto& F : Files)
    {
        G.Send(F.Content);
        // A later report is needed, since the one on disk already shows step 0 and would pass
        // without the bad file having been read.
        const TSharedPtr<FJsonObject> R = G.Fresh();
        ASSERT_TRUE(R) << F.Name << ": the reports go on";
        EXPECT_EQ(Number(*R, "step"), 0) << F.Name;
        EXPECT_FALSE(Flag(*R, "open")) << F.Name;
    }
    // A folder, then a FIFO with no writer, where the command file would be.
    ASSERT_EQ(std::remove(G.Cmd.c_str()), 0);
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(G.Cmd, false));
    TSharedPtr<FJsonObject> R = G.Fresh();
    ASSERT_TRUE(R) << "folder";
    EXPECT_EQ(Number(*R, "step"), 0);
    // The name has to be free again, because mkfifo fails on a path that exists.
    ASSERT_TRUE(IFileManager::Get().DeleteDirectory(G.Cmd, false, true));
    // A plain open for reading on a FIFO waits until some writer comes. A game that did so would
    // stop reporting, and Fresh would return null.
    ASSERT_EQ(::mkfifo(G.Cmd.c_str(), 0600), 0);
    R = G.Fresh();
    ASSERT_TRUE(R) << "FIFO: the game never blocks on it";
    EXPECT_EQ(Number(*R, "step"), 0);
    // Ended by a signal, not by the exit command, because a FIFO now stands where commands would
    // be written.
    EXPECT_EQ(G.Game.TerminateAndWait(), 0) << G.Game.Output();
}

TEST(MenuDriverScenario, ClientGatherWalkAndCord)
{
    FScenarioDir Dir("MenuDriverClient");
    FReportingHost Host(Dir / "host/");
    ASSERT_TRUE(Host.StartReady("host.txt", {"-KRVSaveSlot=MenuTest_" + FGuid::NewGuid().ToString()}));
    FScenarioClient Client(Dir / "client/");
    const FString Cmd = Dir / "cmd.json", Report = Dir / "st.json";
    ASSERT_TRUE(Client.Join(Host.Port, {"-KRVMenuControl=" + Cmd, "-KRVMenuReport=" + Report}));
    FScenarioProcess& Game = *Client.Process;
    // The same write-and-rename as FDrivenGame::Send, repeated because this game is started by
    // FScenarioClient and joins a host.
    auto Send = [&](const FString& Json) {
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Json, Cmd + ".new"));
        ASSERT_EQ(std::rename((Cmd + ".new").c_str(), Cmd.c_str()), 0);
    };
    auto Until = [&](const std::function<bool(const FJsonObject&)>& Accept, double Seconds) {
        return WaitForReport(Game, Report, Seconds, [&](const FJsonObject& R) {
            // Checked on each report looked at, not just the accepted one, so a gather timeout is
            // recorded even if a later status replaces it.
            EXPECT_NE(Text(R, "status"), "QA gather acknowledgement timed out");
            return Accept(R);
        });
    };
    ASSERT_TRUE(Until([](const FJsonObject& R) { return Flag(R, "profileReady") && Flag(R, "presentationReady"); }, 120))
        << Game.Output();

    // On a client the menu never pauses the world.
    Send(R"({"id": 0, "action": "open"})");
    TSharedPtr<FJsonObject> R = Until(StepIs(0), 30);
    ASSERT_TRUE(R);
    EXPECT_TRUE(Flag(*R, "open"));
    EXPECT_FALSE(Flag(*R, "worldPaused"));
    EXPECT_TRUE(Flag(*R, "networkClient"));
    Send(R"({"id": 1, "action": "resume"})");
    // Collecting starts after input is allowed again, not merely after step 1 is shown.
    ASSERT_TRUE(Until([](const FJsonObject& J) { return Number(J, "step") == 1 && Flag(J, "gameplayInputAllowed"); }, 30));

    Send(R"({"id": 2, "action": "collect", "resource": "I_FIBER", "count": 4})");
    // Waits for the fibre itself, as step 2 says no more than that the command was taken. The wait
    // ends at 4 or more and the exact check follows, so gathering 5 fails at once and does not run
    // out the 120 s.
    R = Until([](const FJsonObject& J) { return Number(J, "fiber") >= 4; }, 120);
    ASSERT_TRUE(R) << Game.Output();
    EXPECT_EQ(Number(*R, "fiber"), 4);

    Send(R"({"id": 3, "action": "craftCord"})");
    // Either sign will do: a craft that began and ended between two reports would never be seen as
    // craftingItem.
    R = Until([](const FJsonObject& J) { return Text(J, "craftingItem") == "I_CORD" || Number(J, "cord") >= 1; }, 30);
    ASSERT_TRUE(R);
    R = Until([](const FJsonObject& J) { return Number(J, "cord") == 1; }, 60);
    ASSERT_TRUE(R);
    const FString Cord = Text(*R, "cordGuid");
    EXPECT_EQ(Cord.size(), 32u);
    // With the length check, this asks for a GUID of 32 upper-case hex digits without hyphens.
    EXPECT_EQ(Cord.find_first_not_of("0123456789ABCDEF"), FString::npos);

    // The goal is relative to where gathering left the player, about 180 cm away. From x 1000, y
    // 500 it is 1150, 400, and arrival means x 1130 to 1170 and y 380 to 420; height is not
    // checked.
    const double GoalX = Number(*R, "x") + 150.0, GoalY = Number(*R, "y") - 100.0, GoalZ = Number(*R, "z");
    Send(Printf(R"({"id": 4, "action": "walk", "goal": [%f, %f, %f]})", GoalX, GoalY, GoalZ));
    R = Until([&](const FJsonObject& J) {
        return Number(J, "step") == 4 && std::abs(Number(J, "x") - GoalX) <= 20.0 && std::abs(Number(J, "y") - GoalY) <= 20.0;
    }, 60);
    EXPECT_TRUE(R) << "walked within 20 cm";
    // The client goes first, while its host is still up, so that both can be held to an exit code
    // of 0.
    EXPECT_EQ(Game.TerminateAndWait(), 0);
    EXPECT_EQ(Host.Stop(), 0);
}
