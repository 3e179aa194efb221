#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CoreMinimal.h"
#include "XvfbDisplay.h"

namespace
{
// Runs one xdotool command against our own display, bounded in time.
bool XDoTool(const FString& Display, const TArray<FString>& Args, FString* OutText = nullptr)
{
    return RunXTool("/usr/bin/xdotool", Display, Args,
                    FPaths::Combine(FPaths::ProjectSavedDir(), Printf("xdotool_%s.txt", Args[0].c_str())), OutText);
}
} // namespace

TEST(WindowInput, RealEscapeReachesQuitAndARealClickReachesTheHitBox)
{
    // Xvfb picks a free display and tells us its number.
    std::unique_ptr<FChildProcess> Server;
    const FString Display = StartXvfbDisplay(Server, "1280x1024x24", FPaths::Combine(FPaths::ProjectSavedDir(), "xvfb.txt"));
    ASSERT_FALSE(Display.empty()) << (Server ? Server->ReadOutput() : FString());

    FChildProcess Host;
    ASSERT_TRUE(Host.Start(KRV_WINDOW_INPUT_HOST, {"Survival?game=WindowTestMode", "-Render=window", "-ResX=640", "-ResY=400"},
                           FPaths::Combine(FPaths::ProjectSavedDir(), "host.txt"), {"DISPLAY=" + Display}));
    ASSERT_TRUE(Host.WaitForOutput("KRV_TEST_WINDOW_READY", 30.0)) << Host.ReadOutput();

    FString Found;
    ASSERT_TRUE(XDoTool(Display, {"search", "--sync", "--name", "Emberhold"}, &Found)) << Found;
    const FString Window = TrimStartAndEnd(SplitString(Found, '\n', true).front());
    // No "--sync" on focus or pointer moves: without a window manager, and with the pointer
    // already in place, xdotool can wait for an event that never comes. The events are resent
    // instead until the host reports them.
    auto SendUntilSeen = [&](const TArray<TArray<FString>>& Commands, const char* Seen) {
        for (int Attempt = 0; Attempt < 5; ++Attempt)
        {
            for (const TArray<FString>& Command : Commands)
                XDoTool(Display, Command);
            if (Host.WaitForOutput(Seen, 4.0))
                return true;
        }
        return false;
    };
    XDoTool(Display, {"windowfocus", Window});
    // The pointer goes onto the window before any key: the box spans (100, 100) to (300, 200).
    XDoTool(Display, {"mousemove", "--window", Window, "200", "150"});
    EXPECT_TRUE(SendUntilSeen({{"key", "--window", Window, "Escape"}}, "KRV_TEST_QUIT_PRESSED")) << Host.ReadOutput();
    EXPECT_TRUE(SendUntilSeen({{"mousemove", "--window", Window, "200", "150"}, {"click", "1"}},
                              "KRV_TEST_HITBOX_CLICK KRV_TEST_BOX"))
        << Host.ReadOutput();
    const std::optional<int> Status = Host.Wait(20.0);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 0) << Host.ReadOutput();
}
