// The practice arena played by real input in windows on private Xvfb displays: a duel between two
// joined clients on a headless practice host, and a standalone round against the dummy through its
// three behaviours. The pointer never moves; clicks and keys go through xdotool, captures through
// ImageMagick's import into <build>/Artifacts/Hud/.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>

#include "Paths.h"
#include "PlatformTime.h"
#include "PracticeReport.h"
#include "ScenarioHarness.h"
#include "XvfbDisplay.h"

using namespace KRVPracticeReport;

namespace
{
// One player's display: its Xvfb server and the game window on it.
struct FScreen
{
    // Stays null until Start runs, which is why the destructor tests it.
    std::unique_ptr<FChildProcess> Server;
    FString Display;
    FString Window;
    // A path prefix, not a file: "a_" becomes a_xvfb.txt, a_search.txt and so on, which keeps two
    // screens apart in one directory.
    FString Log;

    bool Start(const FString& InLog)
    {
        Log = InLog;
        Display = StartXvfbDisplay(Server, "1280x800x24", Log + "xvfb.txt");
        return !Display.empty();
    }
    // Stores the window id that later key presses address, then gives the window the focus. It
    // fails if either step fails.
    bool FindWindow()
    {
        FString Found;
        if (!RunXTool("/usr/bin/xdotool", Display, {"search", "--sync", "--name", "Emberhold"}, Log + "search.txt", &Found))
            return false;
        Window = TrimStartAndEnd(SplitString(Found, '\n', true).front());
        return RunXTool("/usr/bin/xdotool", Display, {"windowfocus", Window}, Log + "focus.txt");
    }
    // Adds no window of its own: a bare click goes to whatever is under this display's pointer,
    // while key presses pass Window themselves.
    bool Tool(const TArray<FString>& Args) { return RunXTool("/usr/bin/xdotool", Display, Args, Log + "xdotool.txt"); }
    bool Capture(const FString& Path) { return RunXTool("/usr/bin/import", Display, {"-window", "root", Path}, Log + "import.txt"); }
    ~FScreen()
    {
        // Ends the X server and gives it up to 10 s. Both tests declare the screen before the game
        // process that draws on it, so the process object is destroyed first, while its display
        // still exists.
        if (Server)
        {
            Server->Signal(SIGTERM);
            Server->Wait(10.0);
        }
    }
};

// Keeps the report's order, on which the tests rely: they take back() as the newest event and [0]
// as the first. Events of earlier rounds stay in the list, so callers filter by round where it
// matters.
TArray<TSharedPtr<FJsonObject>> EventsOf(const FJsonObject& R, const char* Kind)
{
    TArray<TSharedPtr<FJsonObject>> Out;
    for (const TSharedPtr<FJsonObject>& E : Objects(R, "events"))
        if (Text(*E, "kind") == Kind)
            Out.push_back(E);
    return Out;
}

// Null when the player has no row in this report, so the wait conditions test the result before
// they read from it.
TSharedPtr<FJsonObject> RowOf(const FJsonObject& R, double PlayerId)
{
    for (const TSharedPtr<FJsonObject>& Row : Objects(R, "players"))
        if (Number(*Row, "playerId") == PlayerId)
            return Row;
    return nullptr;
}

// The shorter way round the circle, in degrees. A yaw of 359 against 0 gives min(359, 1) = 1, and
// -179 against 180 also gives 1, so the sign convention of the report does not matter.
double YawDistance(double Yaw, double Target)
{
    const double D = std::fmod(std::abs(Yaw - Target), 360.0);
    return std::min(D, 360.0 - D);
}

const FString Artifacts = KRV_HUD_ARTIFACTS;
} // namespace

// Two joined clients in windows duel in round 2: A's click lands on B, B's held right button
// raises the guard, A's next hit is blocked.
TEST(PracticeScenario, DuelByRealInput)
{
    FScenarioDir D("PracticeDuel");
    IFileManager::Get().MakeDirectory(Artifacts, true);
    FPracticeHost Host(D / "host/");
    ASSERT_TRUE(Host.Start({"-KRVPracticeServerReport=" + Host.Report()}));
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_PRACTICE_READY")) << Host.Process->Output();

    FScreen ScreenA, ScreenB;
    ASSERT_TRUE(ScreenA.Start(D / "a_"));
    ASSERT_TRUE(ScreenB.Start(D / "b_"));
    FScenarioClient A(D / "a/"), B(D / "b/");
    A.Render = B.Render = "window";
    A.Environment = {"DISPLAY=" + ScreenA.Display};
    B.Environment = {"DISPLAY=" + ScreenB.Display};
    ASSERT_TRUE(A.Join(Host.Port, {"-ResX=1280", "-ResY=800"}, "a.txt"));
    // A has to be in a live round before B joins, because the players are told apart below by the
    // order of their ids.
    ASSERT_TRUE(WaitForJson(Host.Report(), 90, [](const FJsonObject& R) { return IsLiveRound(R, 1); }))
        << Host.Process->Output();
    ASSERT_TRUE(B.Join(Host.Port, {"-ResX=1280", "-ResY=800"}, "b.txt"));
    // Both conditions are needed: the row lookups and the round 2 filter below assume that both
    // players are already in that round.
    TSharedPtr<FJsonObject> R =
        WaitForJson(Host.Report(), 90, [](const FJsonObject& J) { return IsLiveRound(J, 2) && Humans(J).size() == 2; });
    ASSERT_TRUE(R) << Host.Process->Output();
    TArray<TSharedPtr<FJsonObject>> Two = Humans(*R);
    // The lower id is taken as A, the first to join. Were the two swapped, the facing test and the
    // hit count would look at the wrong fighter.
    std::sort(Two.begin(), Two.end(), [](auto& L, auto& Rt) { return Number(*L, "playerId") < Number(*Rt, "playerId"); });
    const double IdA = Number(*Two[0], "playerId"), IdB = Number(*Two[1], "playerId");
    const FString LabelA = Text(*Two[0], "label"), LabelB = Text(*Two[1], "label");
    ASSERT_TRUE(ScreenA.FindWindow());
    ASSERT_TRUE(ScreenB.FindWindow());
    ASSERT_TRUE(A.Process->WaitForLine("KRV_PRESENTATION_READY", 60)) << A.Process->Output();
    ASSERT_TRUE(B.Process->WaitForLine("KRV_PRESENTATION_READY", 60)) << B.Process->Output();

    // Clicks on A's window, each only while both still face each other, until a hit of A's lands.
    auto FacingEachOther = [&](const FJsonObject& J) {
        // A has to look along yaw 0 and B along 180, each within 1 degree. A missing row counts as
        // not facing, so the wait goes on.
        const TSharedPtr<FJsonObject> RA = RowOf(J, IdA), RB = RowOf(J, IdB);
        return RA && RB && YawDistance(Number(*RA, "desiredYaw"), 0) <= 1 && YawDistance(Number(*RB, "desiredYaw"), 180) <= 1;
    };
    // Returns the first report with more than HitsBefore hits by A in round 2, or null after ten
    // clicks without one. It compares a count because old hits remain in the events: after the
    // first hit, asking merely for a hit would be met by the old one.
    auto ClickUntilHit = [&](size_t HitsBefore) -> TSharedPtr<FJsonObject> {
        for (int32 Click = 0; Click < 10; ++Click)
        {
            // A view the host has not yet taken from a loaded client settles within moments.
            if (!WaitForJson(Host.Report(), 10, FacingEachOther))
            {
                // Reads the report once more just for the failure message; -1 there stands for a
                // player without a row.
                const TSharedPtr<FJsonObject> Last = ReadJsonObjectFile(Host.Report());
                const TSharedPtr<FJsonObject> RA = Last ? RowOf(*Last, IdA) : nullptr, RB = Last ? RowOf(*Last, IdB) : nullptr;
                ADD_FAILURE() << "the fighters do not face each other: A " << (RA ? Number(*RA, "desiredYaw") : -1) << ", B "
                              << (RB ? Number(*RB, "desiredYaw") : -1);
                return nullptr;
            }
            ScreenA.Tool({"click", "1"});
            // Up to 1.5 s for the hit to show in the report before the next click, so a click that
            // landed is not followed by another.
            const TSharedPtr<FJsonObject> After = WaitForJson(Host.Report(), 1.5, [&](const FJsonObject& J) {
                size_t N = 0;
                for (const TSharedPtr<FJsonObject>& E : EventsOf(J, "hit"))
                    N += Text(*E, "actor") == LabelA && Number(*E, "round") == 2 ? 1 : 0;
                return N > HitsBefore;
            });
            if (After)
                return After;
        }
        return nullptr;
    };

    R = ClickUntilHit(0);
    ASSERT_TRUE(R) << Host.Process->Output();
    TSharedPtr<FJsonObject> Hit = EventsOf(*R, "hit").back();
    EXPECT_EQ(Text(*Hit, "target"), LabelB);
    EXPECT_EQ(Number(*Hit, "raw"), 30);
    // Unblocked, so the damage equals the raw 30 and B goes from 200 to 170, the value awaited
    // below.
    EXPECT_EQ(Number(*Hit, "damage"), 30);
    EXPECT_FALSE(Flag(*Hit, "blocked"));
    EXPECT_EQ(Number(*Hit, "beforeHealth"), 200);
    EXPECT_GE(Number(*Hit, "rewindMs"), 33.33);
    EXPECT_LE(Number(*Hit, "rewindMs"), 150);
    R = WaitForJson(Host.Report(), 10, [&](const FJsonObject& J) { return RowOf(J, IdB) && Number(*RowOf(J, IdB), "health") == 170; });
    ASSERT_TRUE(R);

    // B holds the right button until its guard is up.
    bool bGuard = false;
    // Presses again if no guard shows within 3 s, up to five times. The button is not released
    // between tries or afterwards, so the guard is still requested when A strikes again.
    for (int32 Try = 0; Try < 5 && !bGuard; ++Try)
    {
        ScreenB.Tool({"mousedown", "3"});
        bGuard = WaitForJson(Host.Report(), 3, [&](const FJsonObject& J) {
                     return RowOf(J, IdB) && Flag(*RowOf(J, IdB), "guard");
                 }) != nullptr;
    }
    ASSERT_TRUE(bGuard) << B.Process->Output();

    // One hit is already in the list, so this waits for the second.
    R = ClickUntilHit(1);
    ASSERT_TRUE(R) << Host.Process->Output();
    Hit = EventsOf(*R, "hit").back();
    EXPECT_TRUE(Flag(*Hit, "blocked"));
    // The block costs B 18 stamina and lets 1.5 damage through, where the open hit did 30. For
    // unit vectors a dot product of 0.994 is an angle of about 6 degrees. The fractions are
    // compared with a tolerance, whole numbers exactly.
    EXPECT_NEAR(Number(*Hit, "paidStamina"), 18, 1e-9);
    EXPECT_NEAR(Number(*Hit, "damage"), 1.5, 1e-9);
    EXPECT_NEAR(Number(*Hit, "frontDot"), 0.994, 0.001);
    R = WaitForJson(Host.Report(), 10, [&](const FJsonObject& J) {
        return RowOf(J, IdB) && Number(*RowOf(J, IdB), "shieldDurability") == 179;
    });
    EXPECT_TRUE(R);

    // Taken before the button is released, so that the pictures show the raised guard.
    EXPECT_TRUE(ScreenA.Capture(Artifacts + "/practice_duel_a.png"));
    EXPECT_TRUE(ScreenB.Capture(Artifacts + "/practice_duel_b.png"));
    ScreenB.Tool({"mouseup", "3"});
    // The host goes first, and both clients must still end with status 0 after losing it. A wait
    // that times out yields no status, which does not equal 0 and fails as well.
    EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
    EXPECT_EQ(A.Process->TerminateAndWait(30), 0);
    EXPECT_EQ(B.Process->TerminateAndWait(30), 0);
}

// A standalone round against the dummy: a click, then "v" twice to the attacking dummy, whose hits
// end the round with a knock-out; the next round re-equips the player.
TEST(PracticeScenario, StandaloneDummyRound)
{
    FScenarioDir D("PracticeSolo");
    IFileManager::Get().MakeDirectory(Artifacts, true);
    FScreen Screen;
    ASSERT_TRUE(Screen.Start(D / "x_"));
    const FString Report = D / "r.json";
    FScenarioProcess Game;
    ASSERT_TRUE(Game.Start({"Practice", "-ResX=1280", "-ResY=800", "-KRVPracticeServerReport=" + Report,
                            "-KRVRuntimeRoot=" + (D / "rt"), "-SavedDir=" + (D / "saved"), "-KRVSettingsRoot=" + (D / "set"),
                            "-KRVClientProfilesRoot=" + (D / "prof")},
                           D / "game.txt", nullptr, "window", {"DISPLAY=" + Screen.Display}));
    // Waits for the dummy's row too, since the checks below dereference it.
    TSharedPtr<FJsonObject> R = WaitForJson(Report, 90, [](const FJsonObject& J) { return IsLiveRound(J, 1) && DummyRow(J); });
    ASSERT_TRUE(R) << Game.Output();
    ASSERT_EQ(Humans(*R).size(), 1u);
    const TSharedPtr<FJsonObject> Me = Humans(*R)[0];
    EXPECT_TRUE(Flag(*Me, "local"));
    EXPECT_NEAR(Number(*Me, "x"), -120, 1);
    EXPECT_NEAR(Number(*DummyRow(*R), "x"), 120, 1);
    // Kept for the end of the test, where round 4 must show a different loan.
    const FString FirstLoan = Text(*Me, "spearLoan");
    ASSERT_TRUE(Game.WaitForLine("KRV_PRESENTATION_READY", 60)) << Game.Output();
    ASSERT_TRUE(Screen.FindWindow());

    // A click: a hit on the dummy.
    bool bHit = false;
    // Stops at the first hit, because the next wait needs the dummy at exactly 200 - 30 = 170 and
    // a second hit would take it past that.
    for (int32 Click = 0; Click < 10 && !bHit; ++Click)
    {
        Screen.Tool({"click", "1"});
        bHit = WaitForJson(Report, 1.5, [](const FJsonObject& J) { return !EventsOf(J, "hit").empty(); }) != nullptr;
    }
    ASSERT_TRUE(bHit) << Game.Output();
    R = WaitForJson(Report, 5, [](const FJsonObject& J) { return DummyRow(J) && Number(*DummyRow(J), "health") == 170; });
    ASSERT_TRUE(R);
    const TSharedPtr<FJsonObject> First = EventsOf(*R, "hit")[0];
    EXPECT_EQ(Text(*First, "target"), "Muneco");
    EXPECT_EQ(Number(*First, "raw"), 30);

    // "v": round 2 with a guarding dummy; "v" again: round 3 with an attacking one.
    Screen.Tool({"key", "--window", Screen.Window, "v"});
    // The round number alone would not show which behaviour the dummy has, so the guard request is
    // part of the condition.
    R = WaitForJson(Report, 15, [](const FJsonObject& J) {
        return IsLiveRound(J, 2) && DummyRow(J) && Flag(*DummyRow(J), "guardRequested");
    });
    ASSERT_TRUE(R) << Game.Output();
    Screen.Tool({"key", "--window", Screen.Window, "v"});
    // Only the round is awaited here; that the dummy attacks is shown by its hits, read after the
    // round.
    ASSERT_TRUE(WaitForJson(Report, 15, [](const FJsonObject& J) { return IsLiveRound(J, 3); })) << Game.Output();
    EXPECT_TRUE(Screen.Capture(Artifacts + "/practice_solo_round3.png"));

    // The dummy's hits, 30, 30, 40.5 and so on, until the knock-out; then round 4 re-equips.
    R = WaitForJson(Report, 60, [](const FJsonObject& J) { return IsLiveRound(J, 4); });
    ASSERT_TRUE(R) << Game.Output();
    TArray<double> Raws;
    // The report of round 4 still lists the earlier events; the actor and round filters leave out
    // the player's own hits and other rounds.
    for (const TSharedPtr<FJsonObject>& E : EventsOf(*R, "hit"))
        if (Text(*E, "actor") == "Muneco" && Number(*E, "round") == 3)
            Raws.push_back(Number(*E, "raw"));
    // Has to stop the test when there are fewer than three hits, as the next lines index the
    // array. Later hits are not checked.
    ASSERT_GE(Raws.size(), 3u);
    EXPECT_EQ(Raws[0], 30);
    EXPECT_EQ(Raws[1], 30);
    // The third hit is 1.35 times the first two: 30 * 1.35 = 40.5.
    EXPECT_NEAR(Raws[2], 40.5, 1e-9);
    const TSharedPtr<FJsonObject> Again = Humans(*R)[0];
    EXPECT_EQ(Number(*Again, "health"), 200);
    EXPECT_NE(Text(*Again, "spearLoan"), FirstLoan);

    EXPECT_EQ(Game.TerminateAndWait(30), 0) << Game.Output();
    // Looked at after the exit, so a world saved during shutdown would be found too: practice must
    // leave no Worlds directory under either root.
    for (const FString& Root : {D / "rt", D / "saved"})
        EXPECT_FALSE(FPaths::DirectoryExists(Root + "/Worlds")) << Root;
}
