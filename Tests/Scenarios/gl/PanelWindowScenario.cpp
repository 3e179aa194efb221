// The slice panel and the guide card in a real window on a private Xvfb display, driven by real key
// presses: Y opens the panel, Right four times reaches "Almacen", PageUp enlarges the text, Y closes,
// J hides the card; the guide options file keeps both and a restart starts from it. The captures go
// to <build>/Artifacts/SlicePanel/.
#include <gtest/gtest.h>

#include "Paths.h"
#include "PlatformTime.h"
#include "Screenshot.h"
#include "ScenarioHarness.h"
#include "gl/GameWindow.h"
#include "XvfbDisplay.h"

namespace
{

struct FShot
{
    int32 W = 0, H = 0;
    TArray<uint8> Rgba;
    // Pixels of the rectangle near the colour's 8-bit value (within Tolerance on every channel).
    int32 CountNear(int32 X0, int32 Y0, int32 X1, int32 Y1, const uint8 (&C)[3], int32 Tolerance) const
    {
        int32 N = 0;
        for (int32 Y = Y0; Y < std::min(Y1, H); ++Y)
            for (int32 X = X0; X < std::min(X1, W); ++X)
            {
                const uint8* P = &Rgba[(static_cast<size_t>(Y) * W + X) * 4];
                if (std::abs(P[0] - C[0]) <= Tolerance && std::abs(P[1] - C[1]) <= Tolerance &&
                    std::abs(P[2] - C[2]) <= Tolerance)
                    ++N;
            }
        return N;
    }
};

// The card (0.02, 0.045, 0.045 at 0.95) and the panel (0.018, 0.035, 0.04 at 0.98) as drawn over the scene.
const uint8 CardBytes[3] = {45, 66, 67};
const uint8 PanelBytes[3] = {38, 55, 58};
// Row labels (0.92, 0.9, 0.81).
const uint8 TextBytes[3] = {246, 244, 232};
} // namespace

TEST(PanelScenario, RealKeys)
{
    FScenarioDir Dir("PanelWindow");
    std::unique_ptr<FChildProcess> Server;
    const FString Display = StartXvfbDisplay(Server, "1280x800x24", Dir / "xvfb.txt");
    ASSERT_FALSE(Display.empty()) << (Server ? Server->ReadOutput() : FString());
    IFileManager::Get().MakeDirectory(KRV_SLICE_ARTIFACTS, true);
    const FString File = Dir / "settings/FirstSessionOptions_0_15.json";

    {
        FGameWindow W(Dir, Display, KRV_SLICE_ARTIFACTS);
        ASSERT_TRUE(W.Start("game1.txt")) << W.Game.Output();
        ASSERT_TRUE(W.Game.WaitForLine("KRV_PROFILE_READY", 30.0)) << W.Game.Output();
        FPlatformProcess::Sleep(0.5);
        FShot Card;
        ASSERT_TRUE(W.Capture("window_guide", Card.W, Card.H, Card.Rgba));
        EXPECT_GT(Card.CountNear(300, 300, 400, 340, CardBytes, 8), 1000) << "the card is shown";

        W.Key("y");
        for (int32 I = 0; I < 4; ++I)
            W.Key("Right");
        W.Key("Prior");
        FShot Panel;
        ASSERT_TRUE(W.Capture("window_panel_storage", Panel.W, Panel.H, Panel.Rgba));
        EXPECT_GT(Panel.CountNear(600, 450, 1100, 520, PanelBytes, 8), 20000) << "the panel covers the view";
        // Storage lists one row for a living player at nothing; the recipe tab lists a dozen.
        EXPECT_EQ(Panel.CountNear(70, 250, 600, 420, TextBytes, 40), 0) << "the storage tab is shown";
        W.Key("y");
        W.Key("j");
        FShot Hidden;
        ASSERT_TRUE(W.Capture("window_guide_hidden", Hidden.W, Hidden.H, Hidden.Rgba));
        EXPECT_LT(Hidden.CountNear(300, 300, 400, 340, CardBytes, 8), 100) << "J hid the card";

        const TSharedPtr<FJsonObject> Options = ReadJsonObjectFile(File);
        ASSERT_TRUE(Options) << W.Game.Output();
        EXPECT_EQ(Number(*Options, "textScale"), 1.25);
        bool bVisible = true;
        EXPECT_TRUE(Options->TryGetBoolField("guideVisible", bVisible));
        EXPECT_FALSE(bVisible);
        const std::optional<int> Status = W.Game.TerminateAndWait(30.0);
        ASSERT_TRUE(Status.has_value());
        EXPECT_EQ(*Status, 0);
    }
    {
        // The next run starts from the file: the card stays hidden.
        FGameWindow W(Dir, Display, KRV_SLICE_ARTIFACTS);
        ASSERT_TRUE(W.Start("game2.txt")) << W.Game.Output();
        ASSERT_TRUE(W.Game.WaitForLine("KRV_PROFILE_READY", 30.0)) << W.Game.Output();
        FPlatformProcess::Sleep(0.5);
        FShot Shot;
        ASSERT_TRUE(W.Capture("window_restart", Shot.W, Shot.H, Shot.Rgba));
        EXPECT_LT(Shot.CountNear(300, 300, 400, 340, CardBytes, 8), 100) << "still hidden after the restart";
        const std::optional<int> Status = W.Game.TerminateAndWait(30.0);
        ASSERT_TRUE(Status.has_value());
        EXPECT_EQ(*Status, 0);
    }
    Server->Signal(SIGTERM);
    Server->Wait(10.0);
}
