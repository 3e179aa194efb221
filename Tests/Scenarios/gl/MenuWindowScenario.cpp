// The local menu in a real window on a private Xvfb display, driven by real key presses and mouse
// clicks: Escape pauses a standalone game, the options panel's "-" button writes LocalOptions.json,
// and the value is there after a restart. The captures go to <build>/Artifacts/Hud/.
#include <gtest/gtest.h>

#include "Paths.h"
#include "PlatformTime.h"
#include "ScenarioHarness.h"
#include "gl/GameWindow.h"
#include "XvfbDisplay.h"

namespace
{
using FMenuWindow = FGameWindow;
// Xvfb, a headless host and one window client admitted by it, with the client's menu open.
struct FClientWithMenu
{
    explicit FClientWithMenu(const char* Name) : Dir(Name), Host(Dir / "h/") {}
    ~FClientWithMenu()
    {
        Window.reset();
        if (Server)
        {
            Server->Signal(SIGTERM);
            Server->Wait(10.0);
        }
    }
    void Open()
    {
        const FString Display = StartXvfbDisplay(Server, "1280x800x24", Dir / "xvfb.txt");
        ASSERT_FALSE(Display.empty()) << (Server ? Server->ReadOutput() : FString());
        ASSERT_TRUE(Host.StartReady()) << Host.Process->Output();
        Window = std::make_unique<FMenuWindow>(Dir, Display);
        FMenuWindow& W = *Window;
        ASSERT_TRUE(W.Start("client.txt", "127.0.0.1:" + LexToString(Host.Port), true)) << W.Game.Output();
        ASSERT_TRUE(W.Game.WaitForLine("KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY", 60.0)) << W.Game.Output();
        FPlatformProcess::Sleep(0.5);
        W.Key("Escape");
        ASSERT_TRUE(W.Game.WaitForLine("KRV_MENU_OPEN standalone=0 ownsPause=0", 10.0)) << W.Game.Output();
    }

    FScenarioDir Dir;
    FReportingHost Host;
    std::unique_ptr<FChildProcess> Server;
    std::unique_ptr<FMenuWindow> Window;
};
} // namespace

TEST(MenuScenario, StandaloneOptionsPersist)
{
    FScenarioDir Dir("MenuWindow");
    std::unique_ptr<FChildProcess> Server;
    const FString Display = StartXvfbDisplay(Server, "1280x800x24", Dir / "xvfb.txt");
    ASSERT_FALSE(Display.empty()) << (Server ? Server->ReadOutput() : FString());
    IFileManager::Get().MakeDirectory(KRV_HUD_ARTIFACTS, true);

    {
        FMenuWindow W(Dir, Display);
        ASSERT_TRUE(W.Start("game1.txt")) << W.Game.Output();
        W.Key("Escape");
        ASSERT_TRUE(W.Game.WaitForLine("KRV_MENU_OPEN standalone=1 ownsPause=1", 10.0)) << W.Game.Output();
        EXPECT_TRUE(W.Capture("window_menu_main"));
        W.Click(640, 492); // "Controles y pantalla"
        for (int32 I = 0; I < 4; ++I)
            W.Click(756, 323); // "-  ["
        ASSERT_TRUE(W.Game.WaitForCount("KRV_LOCAL_OPTIONS_RESULT", 3, 10.0)) << W.Game.Output();
        FPlatformProcess::Sleep(0.5);
        EXPECT_EQ(W.Game.CountOf("KRV_LOCAL_OPTIONS_RESULT"), 3) << "the fourth click at 0.25 writes nothing";
        EXPECT_EQ(W.Game.CountOf("KRV_LOCAL_OPTIONS_RESULT saved=1 sensitivity=0.25 invertY=0 fps=60"), 1)
            << W.Game.Output();
        const TSharedPtr<FJsonObject> File = ReadJsonObjectFile(Dir / "settings/LocalOptions.json");
        ASSERT_TRUE(File);
        EXPECT_EQ(Number(*File, "mouseSensitivity"), 0.25);
        EXPECT_TRUE(W.Capture("window_menu_options"));
        W.Key("Escape");
        W.Key("Escape");
        EXPECT_TRUE(W.Game.WaitForLine("KRV_MENU_RESUMED", 10.0)) << W.Game.Output();
        const std::optional<int> Status = W.Game.TerminateAndWait(30.0);
        ASSERT_TRUE(Status.has_value());
        EXPECT_EQ(*Status, 0);
    }
    {
        // The next run starts from the file: one step up from 0.25.
        FMenuWindow W(Dir, Display);
        ASSERT_TRUE(W.Start("game2.txt")) << W.Game.Output();
        W.Key("Escape");
        W.Key("o");
        W.Key("bracketright");
        EXPECT_TRUE(W.Game.WaitForLine("KRV_LOCAL_OPTIONS_RESULT saved=1 sensitivity=0.50", 10.0)) << W.Game.Output();
        const std::optional<int> Status = W.Game.TerminateAndWait(30.0);
        ASSERT_TRUE(Status.has_value());
        EXPECT_EQ(*Status, 0);
    }
    Server->Signal(SIGTERM);
    Server->Wait(10.0);
}

TEST(MenuScenario, ClientSaveAndExit)
{
    FClientWithMenu C("MenuClient");
    ASSERT_NO_FATAL_FAILURE(C.Open());
    FMenuWindow& W = *C.Window;
    FReportingHost& Host = C.Host;
    // The LAN keeps running for everyone.
    LetHostRun(Host.Report(), 1.0);
    W.Key("F5");
    EXPECT_TRUE(W.Game.WaitForLine("KRV_MENU_CHECKPOINT_RESULT success=1", 20.0)) << W.Game.Output();
    W.Key("F10");
    EXPECT_TRUE(W.Game.WaitForLine("KRV_EXIT_ACK_RECEIVED", 20.0)) << W.Game.Output();
    const std::optional<int> Status = W.Game.WaitForExit(30.0);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 0);
    EXPECT_TRUE(Host.Process->WaitForLine("KRV_BODY_PRESERVED actor=", 20.0)) << Host.Process->Output();
    const std::optional<int> HostStatus = Host.Stop();
    EXPECT_TRUE(HostStatus.has_value() && *HostStatus == 0);
}

TEST(MenuScenario, HostLostDuringExit)
{
    FClientWithMenu C("MenuHostLost");
    ASSERT_NO_FATAL_FAILURE(C.Open());
    FMenuWindow& W = *C.Window;
    FReportingHost& Host = C.Host;
    // The exit's answer never comes: the host is stopped, then gone.
    Host.Process->Signal(SIGSTOP);
    W.Key("F10");
    W.Key("Escape"); // ignored while the exit is pending
    EXPECT_TRUE(W.Game.IsRunning());
    Host.Process->Kill();
    Host.Process->WaitForExit(10.0);
    // The lost connection ends the host's world; the client falls back to the standalone default.
    ASSERT_TRUE(W.Game.WaitForLine("LoadMap map=Survival gameMode=KRVGameMode netMode=Standalone", 90.0)) << W.Game.Output();
    FPlatformProcess::Sleep(1.0);
    W.Key("Escape"); // the unadmitted join-only pawn quits
    const std::optional<int> Status = W.Game.WaitForExit(30.0);
    ASSERT_TRUE(Status.has_value()) << W.Game.Output();
    EXPECT_EQ(*Status, 0);
}
