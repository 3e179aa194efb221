#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CoreMinimal.h"

namespace
{
// Runs one xdotool command against our own display, bounded in time.
bool XDoTool(const FString& Display, const TArray<FString>& Args, FString* OutText = nullptr)
{
    FChildProcess Tool;
    const FString Output = FPaths::Combine(FPaths::ProjectSavedDir(), Printf("xdotool_%s.txt", Args[0].c_str()));
    if (!Tool.Start("/usr/bin/xdotool", Args, Output, {"DISPLAY=" + Display}))
        return false;
    const std::optional<int> Status = Tool.Wait(20.0);
    if (OutText)
        *OutText = Tool.ReadOutput();
    return Status && *Status == 0;
}
} // namespace

TEST(WindowInput, RealEscapeReachesQuitAndARealClickReachesTheHitBox)
{
    // Xvfb picks a free display and tells us its number.
    FChildProcess Server;
    ASSERT_TRUE(Server.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                             FPaths::Combine(FPaths::ProjectSavedDir(), "xvfb.txt")));
    FString Display;
    const double Deadline = FPlatformTime::Seconds() + 20.0;
    while (Display.empty() && FPlatformTime::Seconds() < Deadline && Server.IsRunning())
    {
        const FString Text = Server.ReadOutput();
        const size_t Newline = Text.find('\n');
        if (Newline != FString::npos && Newline > 0 && Text[0] >= '0' && Text[0] <= '9')
            Display = ":" + Text.substr(0, Newline);
        else
            FPlatformProcess::Sleep(0.05);
    }
    ASSERT_FALSE(Display.empty()) << Server.ReadOutput();

    FChildProcess Host;
    ASSERT_TRUE(Host.Start(KRV_WINDOW_INPUT_HOST, {"Survival?game=WindowTestMode", "-Render=window", "-ResX=640", "-ResY=400"},
                           FPaths::Combine(FPaths::ProjectSavedDir(), "host.txt"), {"DISPLAY=" + Display}));
    ASSERT_TRUE(Host.WaitForOutput("KRV_TEST_WINDOW_READY", 30.0)) << Host.ReadOutput();

    FString Found;
    ASSERT_TRUE(XDoTool(Display, {"search", "--sync", "--name", "Emberhold"}, &Found)) << Found;
    const FString Window = TrimStartAndEnd(SplitString(Found, '\n', true).front());
    ASSERT_TRUE(XDoTool(Display, {"windowfocus", "--sync", Window}));
    // The pointer goes onto the window before any key: the box spans (100, 100) to (300, 200).
    ASSERT_TRUE(XDoTool(Display, {"mousemove", "--window", Window, "--sync", "200", "150"}));
    ASSERT_TRUE(XDoTool(Display, {"key", "--window", Window, "Escape"}));
    EXPECT_TRUE(Host.WaitForOutput("KRV_TEST_QUIT_PRESSED", 20.0)) << Host.ReadOutput();
    ASSERT_TRUE(XDoTool(Display, {"click", "1"}));
    EXPECT_TRUE(Host.WaitForOutput("KRV_TEST_HITBOX_CLICK KRV_TEST_BOX", 20.0)) << Host.ReadOutput();
    const std::optional<int> Status = Host.Wait(20.0);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 0) << Host.ReadOutput();
}
