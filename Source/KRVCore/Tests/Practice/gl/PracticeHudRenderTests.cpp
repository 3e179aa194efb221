// The practice HUD rendered offscreen (EGL on Mesa) at 1280 x 800 on the arena map: the loading
// screen, round 1 facing the dummy, the round box and a guarding rival, one PNG each under
// <build>/Artifacts/Hud/, read back from disk and sampled for their colours.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Interface/gl/KRVRenderedImage.h"
#include "Practice/KRVPracticeHudFixture.h"
#include "Screenshot.h"

namespace
{
const FLinearColor Gold(0.92f, 0.70f, 0.31f, 1.f);
const FLinearColor Light(0.94f, 0.91f, 0.82f, 1.f);
const FLinearColor Green(0.47f, 0.82f, 0.68f, 1.f);
const FLinearColor Panel(0.025f, 0.045f, 0.045f, 1.f);

using FImage = FKRVRenderedImage;

class PracticeHudRender : public testing::Test, protected FKRVPracticeHudFixture
{
protected:
    void SetUp() override
    {
        FScreenshotRequest::Reset();
        ASSERT_TRUE(OpenOffscreen<FKRVPracticeHudFixture>(*this));
    }
    void TearDown() override
    {
        Close();
        FScreenshotRequest::Reset();
    }
    // The next frame into <build>/Artifacts/Hud/<Name>.png, read back from the file.
    FImage Capture(const char* Name)
    {
        return CaptureFixtureFrame<FKRVPracticeHudFixture>(*this, FString(KRV_HUD_ARTIFACTS) + "/" + Name + ".png");
    }
};
} // namespace

TEST_F(PracticeHudRender, Offscreen)
{
    {
        const FImage I = Capture("practice_loading");
        ASSERT_EQ(I.W, 1280);
        EXPECT_LE(I.Distance(100, 100, Panel), 16) << "the panel colour at 0.92 over the sky";
        EXPECT_LE(I.BestDistance(450, 385, 800, 410, Gold), 12) << "loading text";
    }

    MakeSceneReady();
    Present();
    Pawn->Feedback = "Equipo prestado. Se renueva al comenzar cada ronda.";
    {
        const FImage I = Capture("practice_round1");
        ASSERT_EQ(I.W, 1280);
        EXPECT_LE(I.BestDistance(42, 36, 400, 62, Gold), 12) << "title";
        EXPECT_LE(I.BestDistance(42, 630, 352, 639, Green), 12) << "health bar";
        EXPECT_LE(I.BestDistance(42, 675, 352, 684, Gold), 12) << "stamina bar";
        EXPECT_LE(I.BestDistance(665, 430, 700, 465, Gold), 20) << "spear mark, right of and below the crosshair";
        EXPECT_LE(I.BestDistance(500, 150, 800, 400, Light), 12) << "the dummy's label";
    }

    Pawn->RoundLive = false;
    Pawn->RoundMessage = "Ronda terminada. Nuevo equipo en la siguiente ronda";
    Pawn->RoundWait = 4.2f;
    {
        const FImage I = Capture("practice_round_box");
        EXPECT_LE(I.BestDistance(380, 335, 900, 360, Gold), 12) << "round message";
        EXPECT_LE(I.BestDistance(380, 370, 700, 392, Light), 12) << "countdown";
    }

    Pawn->RoundLive = true;
    Rival->Dummy = false;
    Rival->Guarding = true;
    Present();
    MakeSceneReady();
    {
        const FImage I = Capture("practice_rival_guard");
        EXPECT_LE(I.BestDistance(500, 150, 800, 400, Green), 12) << "the rival's Guardia";
    }
}
