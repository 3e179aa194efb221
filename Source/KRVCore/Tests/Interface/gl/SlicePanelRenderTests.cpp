// The slice panel and the guide card rendered offscreen (EGL on Mesa) at 1280 x 800: one PNG per
// state under <build>/Artifacts/SlicePanel/, each read back from disk and sampled where the layout
// puts the panel, its selected row, its buttons and the card.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Interface/KRVHudFixture.h"
#include "Interface/gl/KRVRenderedImage.h"
#include "Screenshot.h"

namespace
{
using FPanelImage = FKRVRenderedImage;

const FLinearColor Background(0.018f, 0.035f, 0.04f, 1.f);
const FLinearColor Header(0.86f, 0.66f, 0.3f, 1.f);
const FLinearColor Button(0.08f, 0.15f, 0.16f, 1.f);
const FLinearColor SelectedRow(0.11f, 0.2f, 0.2f, 1.f);
const FLinearColor Card(0.02f, 0.045f, 0.045f, 1.f);

class SlicePanelRender : public testing::Test, protected FKRVHudFixture
{
protected:
    void SetUp() override
    {
        FScreenshotRequest::Reset();
        ASSERT_TRUE(OpenOffscreen<FKRVHudFixture>(*this));
        Pawn->ProfileReady = true;
        Pawn->Life = FGuid::NewGuid();
        Pawn->PersonalLevel = 3;
        Pawn->Knowledge = {FName("R_SETTLE")};
        Pawn->Inventory = {Stack("I_WOOD", 6), Stack("I_FLINT", 3), Stack("I_FIBER", 4), Stack("I_STONE_AXE", 1, 90.f)};
        Pawn->Feedback = "Requisitos visibles cumplidos.";
        SpawnNode("I_WOOD", FVector(900, -200, 90));
        MakeSceneReady();
    }
    void TearDown() override
    {
        Close();
        FScreenshotRequest::Reset();
    }
    FPanelImage Capture(const char* Name)
    {
        return CaptureFixtureFrame<FKRVHudFixture>(*this, FString(KRV_SLICE_ARTIFACTS) + "/" + Name + ".png");
    }
};

TEST_F(SlicePanelRender, PanelDataAndGuide)
{
    // The guide card over the game HUD.
    {
        const FPanelImage I = Capture("hud_guide");
        EXPECT_LE(I.Distance(390, 350, Card), 27) << "card";
        EXPECT_LE(I.BestDistance(36, 157, 300, 176, FLinearColor(0.9f, 0.72f, 0.4f, 1.f)), 12) << "card heading";
    }

    // The recipe tab at scale 1.0 with its third row selected.
    Pawn->ToggleSlicePanel();
    ASSERT_TRUE(Pawn->SlicePanelOpen);
    Pawn->NextSliceRow();
    Pawn->NextSliceRow();
    {
        const FPanelImage I = Capture("panel_scale_1_0");
        EXPECT_LE(I.Distance(640, 500, Background), 3) << "background";
        EXPECT_LE(I.Distance(1205, 176 + 2 * 27 + 12, SelectedRow), 3) << "selected row 2";
        EXPECT_LE(I.Distance(70, 778 - 40 + 24, Button), 3) << "Ejecutar";
        EXPECT_LE(I.BestDistance(69, 34, 500, 56, Header), 12) << "header";
    }

    // Scale 1.5: rows 40.5 high.
    Pawn->EnlargeSliceText();
    Pawn->EnlargeSliceText();
    ASSERT_FLOAT_EQ(Pawn->TextScale, 1.5f);
    {
        const FPanelImage I = Capture("panel_scale_1_5");
        EXPECT_LE(I.Distance(1205, 253 + 81 + 20, SelectedRow), 3) << "selected row 2";
        EXPECT_LE(I.Distance(640, 500, Background), 3);
    }

    // The data page.
    Pawn->ShrinkSliceText();
    Pawn->ShrinkSliceText();
    ASSERT_TRUE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_DATA")));
    {
        const FPanelImage I = Capture("panel_data");
        EXPECT_LE(I.Distance(150, 778 - 43 + 20, Button), 3) << "Volver";
        EXPECT_LE(I.BestDistance(69, 139, 700, 158, Header), 12) << "storage link line";
        EXPECT_LE(I.Distance(1205, 176 + 27 + 12, Background), 3) << "no rows";
    }
    std::remove(GetFirstSessionOptionsPath().c_str());
}
} // namespace
