// The survival game in a real window on a private Xvfb display: it reaches the game HUD, real key
// presses change what the HUD shows (Tab hides the inventory panel, "1" asks for an axe without
// materials), and SIGTERM ends it with status 0. The captures go to <build>/Artifacts/Hud/.
#include <gtest/gtest.h>

#include <regex>

#include "Paths.h"
#include "PlatformTime.h"
#include "Screenshot.h"
#include "ScenarioHarness.h"
#include "XvfbDisplay.h"

namespace
{
struct FCapture
{
    int32 W = 0, H = 0;
    TArray<uint8> Rgba;
};

// The screen as X shows it, through ImageMagick's import.
bool CaptureRoot(const FString& Display, const FString& Path, const FString& Log, FCapture& Out)
{
    if (!RunXTool("/usr/bin/import", Display, {"-window", "root", Path}, Log))
        return false;
    FString Error;
    return ReadPngFile(Path, Out.W, Out.H, Out.Rgba, Error);
}

// Pixels of the rectangle that differ between the two captures.
int32 CountDifferent(const FCapture& A, const FCapture& B, int32 X0, int32 Y0, int32 X1, int32 Y1)
{
    int32 N = 0;
    for (int32 Y = Y0; Y < Y1; ++Y)
        for (int32 X = X0; X < X1; ++X)
        {
            const size_t I = (static_cast<size_t>(Y) * A.W + X) * 4;
            if (A.Rgba[I] != B.Rgba[I] || A.Rgba[I + 1] != B.Rgba[I + 1] || A.Rgba[I + 2] != B.Rgba[I + 2])
                ++N;
        }
    return N;
}
} // namespace

TEST(HudScenario, WindowUnderXvfb)
{
    FScenarioDir Dir("HudWindow");
    std::unique_ptr<FChildProcess> Server;
    const FString Display = StartXvfbDisplay(Server, "1280x800x24", Dir / "xvfb.txt");
    ASSERT_FALSE(Display.empty()) << (Server ? Server->ReadOutput() : FString());

    FScenarioProcess Game;
    ASSERT_TRUE(Game.Start({"Survival", "-KRVRuntimeRoot=" + (Dir / "rt"), "-SavedDir=" + (Dir / "saved"),
                            "-KRVSettingsRoot=" + (Dir / "settings"), "-KRVClientProfilesRoot=" + (Dir / "profiles")},
                           Dir / "game.txt", nullptr, "window", {"DISPLAY=" + Display}));
    ASSERT_TRUE(Game.WaitForLine("KRV_PROFILE_READY", 90.0)) << Game.Output();
    ASSERT_TRUE(Game.WaitForLine("KRV_PRESENTATION_READY", 90.0)) << Game.Output();
    // The loading screen has gone; give the game HUD a few frames on screen.
    FPlatformProcess::Sleep(1.0);
    EXPECT_EQ(Game.CountOf("KRV_PRESENTATION_READY"), 1) << Game.Output();
    std::smatch Ready;
    const std::string Output = Game.Output();
    ASSERT_TRUE(std::regex_search(Output, Ready, std::regex("KRV_PRESENTATION_READY meshes=([0-9]+) backgroundRequests=0\n")))
        << Output;
    EXPECT_GT(std::stoi(Ready[1]), 0);

    const FString Artifacts = KRV_HUD_ARTIFACTS;
    IFileManager::Get().MakeDirectory(Artifacts, true);
    FCapture Before, After;
    ASSERT_TRUE(CaptureRoot(Display, Artifacts + "/window_before.png", Dir / "import1.txt", Before));
    ASSERT_EQ(Before.W, 1280);
    ASSERT_EQ(Before.H, 800);

    FString Found;
    ASSERT_TRUE(RunXTool("/usr/bin/xdotool", Display, {"search", "--sync", "--name", "Emberhold"}, Dir / "search.txt", &Found))
        << Found;
    const FString Window = TrimStartAndEnd(SplitString(Found, '\n', true).front());
    RunXTool("/usr/bin/xdotool", Display, {"windowfocus", Window}, Dir / "focus.txt");
    RunXTool("/usr/bin/xdotool", Display, {"key", "--window", Window, "Tab"}, Dir / "tab.txt");
    FPlatformProcess::Sleep(0.3);
    RunXTool("/usr/bin/xdotool", Display, {"key", "--window", Window, "1"}, Dir / "one.txt");
    // The host answers the craft within a frame or two; the next frames show it.
    FPlatformProcess::Sleep(1.5);
    ASSERT_TRUE(CaptureRoot(Display, Artifacts + "/window_after.png", Dir / "import2.txt", After));
    ASSERT_EQ(After.W, 1280);

    // The inventory panel's region and the status line changed.
    EXPECT_GT(CountDifferent(Before, After, 915, 22, 1258, 597), 2000) << "inventory panel";
    EXPECT_GT(CountDifferent(Before, After, 40, 757, 700, 775), 100) << "status line";

    const std::optional<int> Status = Game.TerminateAndWait(30.0);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 0) << Game.Output();
    Server->Signal(SIGTERM);
    Server->Wait(10.0);
}
