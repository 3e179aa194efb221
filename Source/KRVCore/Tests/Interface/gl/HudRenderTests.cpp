// The survival HUD rendered offscreen (EGL on Mesa) at 1280 x 800 over a fixture world: one PNG
// per state under <build>/Artifacts/Hud/, each read back from disk and sampled for the box,
// amber and text colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "Camp/KRVCamp.h"
#include "Interface/KRVHudFixture.h"
#include "Interface/gl/KRVRenderedImage.h"
#include "Screenshot.h"

namespace
{
using FImage = FKRVRenderedImage;

class HudRender : public testing::Test, protected FKRVHudFixture
{
protected:
    void SetUp() override { FScreenshotRequest::Reset(); }
    void TearDown() override
    {
        Close();
        FScreenshotRequest::Reset();
    }

    // A fresh world with the floor, nodes of the four looks away from the view line and the pawn.
    void OpenWorld()
    {
        ASSERT_TRUE(OpenOffscreen<FKRVHudFixture>(*this));
        SpawnNode("I_STONE", FVector(650, -320, 40));
        SpawnNode("I_FLINT", FVector(600, 300, 30));
        SpawnNode("I_FIBER", FVector(900, 160, 45));
        SpawnNode("I_WOOD", FVector(1000, -120, 90));
        Pawn->ProfileReady = true;
        Pawn->Feedback = "Partida recuperada. E: recoger; Q/R: equipar; clic: usar herramienta.";
    }
    // The next frame into <build>/Artifacts/Hud/<Name>.png, read back from the file.
    FImage Capture(const char* Name)
    {
        return CaptureFixtureFrame<FKRVHudFixture>(*this, FString(KRV_HUD_ARTIFACTS) + "/" + Name + ".png");
    }
    // A camp piece or creature that the view traces hit and the renderer draws.
    static void AddLook(AActor* Actor, const char* Shape, const char* Material, const FVector& Scale)
    {
        auto* Mesh = NewObject<UStaticMeshComponent>(Actor, nullptr, "Look");
        Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, Printf("/Engine/BasicShapes/%s.%s", Shape, Shape)));
        Mesh->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, Printf("/Game/Materials/%s.%s", Material, Material)));
        Mesh->SetRelativeScale3D(Scale);
        Mesh->SetupAttachment(Actor->GetRootComponent());
        Mesh->RegisterComponent();
    }
    // The status box over the scene: alpha 0.9 of the box colour, whatever lies below.
    static void ExpectStatusBox(const FImage& I, const char* Name)
    {
        EXPECT_LE(I.Distance(800, 800 - 30, KRVHudColors::Box(1.f)), 27) << Name;
        EXPECT_LE(I.Distance(380, 30, KRVHudColors::Box(1.f)), 27) << Name;
    }
};

using namespace KRVHudColors;

TEST_F(HudRender, Offscreen)
{
    // 1. Loading: the first frame, nothing presented yet.
    OpenWorld();
    {
        const FImage I = Capture("hud_loading");
        EXPECT_LE(I.Distance(100, 100, LoadingBackground), 2);
        EXPECT_LE(I.BestDistance(495, 370, 760, 400, Amber), 12) << "loading title";
        EXPECT_LE(I.BestDistance(430, 412, 820, 430, KRVHudColors::Text), 12) << "loading hint";
    }
    Close();

    // 2. Inventory with a worn axe selected and its repair lines, looking at wood.
    OpenWorld();
    Pawn->Inventory = {Stack("I_WOOD", 3), Stack("I_STONE_AXE", 1, 60.f), Stack("I_FIBER", 4)};
    Pawn->EquippedInstance = Pawn->Inventory[1].InstanceId;
    Pawn->SelectedInstance = Pawn->Inventory[1].InstanceId;
    SpawnNode("I_WOOD", Eye() + FVector(220, 0, 0));
    MakeSceneReady();
    {
        const FImage I = Capture("hud_inventory");
        ExpectStatusBox(I, "inventory");
        EXPECT_LE(I.Distance(1250, 590, Box(1.f)), 27) << "inventory panel";
        EXPECT_LE(I.BestDistance(933, 286, 1140, 302, Amber), 12) << "repair header";
        EXPECT_LE(I.BestDistance(510, 430, 760, 452, Amber), 12) << "wood focus";
        EXPECT_LE(I.BestDistance(40, 638, 600, 656, KRVHudColors::Text), 12) << "status line";
    }
    Close();

    // 3. Build mode with the selected piece's recipe, looking at a piece being funded.
    OpenWorld();
    Pawn->BuildMode = true;
    Pawn->SelectedBuild = FName("B_WALL_WOOD");
    AKRVBuildActor* Build = SpawnBuild("B_FOUNDATION_WOOD", Eye() + FVector(180, 0, -30));
    AddLook(Build, "Cube", "M_CampWood", FVector(0.4, 1.2, 1.2));
    Build->FundingText = "Madera: 0 / 65 en mochila";
    MakeSceneReady();
    {
        const FImage I = Capture("hud_build");
        ExpectStatusBox(I, "build");
        EXPECT_LE(I.BestDistance(911, 38, 1180, 60, Amber), 12) << "build title";
        EXPECT_LE(I.BestDistance(430, 427, 700, 443, Amber), 12) << "camp focus";
        EXPECT_LE(I.BestDistance(430, 450, 700, 466, KRVHudColors::Text), 12) << "funding line";
    }
    Close();

    // 4. Storage of 20 stacks with the cursor at 10.
    OpenWorld();
    Pawn->OpenChest = FGuid::NewGuid();
    Pawn->StorageFromChest = true;
    for (int32 N = 0; N < 20; ++N)
        Pawn->ChestContents.push_back(Stack(N % 2 ? "I_FLINT" : "I_STONE_AXE", 1 + N, 100.f));
    Pawn->StorageCursor = 10;
    MakeSceneReady();
    {
        const FImage I = Capture("hud_storage");
        ExpectStatusBox(I, "storage");
        EXPECT_LE(I.Distance(1250, 560, Box(1.f)), 27) << "storage panel";
        EXPECT_LE(I.BestDistance(911, 231, 1200, 248, Amber), 12) << "selected row";
        EXPECT_LE(I.BestDistance(911, 150, 1200, 166, KRVHudColors::Text), 12) << "first row";
    }
    Close();

    // 5. Downed with the spear marker and a creature in focus.
    OpenWorld();
    Pawn->LifeState = FName("Down");
    Pawn->HasSpear = true;
    Pawn->SpearDurability = 80.f;
    Pawn->CombatPhase = FName("Listo");
    AKRVCreature* Creature = SpawnCreature(Eye() + FVector(420, 0, -20));
    AddLook(Creature, "Sphere", "M_Wood", FVector(0.8, 0.8, 0.8));
    MakeSceneReady();
    FVector2D Marker;
    ASSERT_TRUE(PC->ProjectWorldLocationToScreen(Eye() + FVector(0, 18, -20) + FVector(264, 0, 0), Marker));
    {
        const FImage I = Capture("hud_down");
        ExpectStatusBox(I, "down");
        EXPECT_LE(I.Distance(static_cast<int32>(Marker.X), static_cast<int32>(Marker.Y), Amber), 2) << "spear marker";
        EXPECT_LE(I.BestDistance(410, 355, 800, 380, Amber), 12) << "INCAPACITADO";
        EXPECT_LE(I.BestDistance(460, 428, 620, 446, Amber), 12) << "creature focus";
        EXPECT_LE(I.BestDistance(460, 453, 640, 468, KRVHudColors::Text), 12) << "creature vitals";
    }
}
TEST_F(HudRender, LocalMenu)
{
    // The paused menu over the scene, then its options panel after one step down.
    const FLinearColor Panel(0.025f, 0.045f, 0.045f, 1.f), Row(0.085f, 0.14f, 0.14f, 1.f);
    const FLinearColor MenuAmber(0.92f, 0.7f, 0.31f, 1.f), MenuText(0.94f, 0.91f, 0.82f, 1.f);
    OpenWorld();
    const FString Folder = FString(KRV_HUD_ARTIFACTS) + "/MenuSettings_" + FGuid::NewGuid().ToString();
    Pawn->LocalMenu->SettingsFolder = Folder;
    MakeSceneReady();
    const FImage Scene = Capture("menu_closed");
    Pawn->LocalMenu->ToggleMenu();
    ASSERT_TRUE(Pawn->LocalMenu->MenuOpen);
    {
        const FImage I = Capture("menu_main");
        // Outside the panel the scene is seen through the dimming fill.
        const int32 Points[][2] = {{640, 100}, {200, 450}};
        for (const auto& P : Points)
            for (int32 Channel = 0; Channel < 3; ++Channel)
            {
                const int32 Before = Scene.At(P[0], P[1])[Channel], After = I.At(P[0], P[1])[Channel];
                EXPECT_LT(After, Before * 3 / 4 + 1) << "dimmed at " << P[0] << "," << P[1];
                EXPECT_GT(After, 0);
            }
        EXPECT_LE(I.Distance(400, 210, Panel), 4) << "panel";
        EXPECT_LE(I.Distance(860, 300, Row), 2) << "resume row";
        EXPECT_LE(I.Distance(860, 485, Row), 2) << "options button";
        EXPECT_LE(I.BestDistance(414, 219, 640, 245, MenuAmber), 12) << "title";
        EXPECT_LE(I.BestDistance(430, 312, 600, 330, MenuText), 12) << "resume text";
    }
    Pawn->LocalMenu->ToggleOptionsPanel();
    Pawn->LocalMenu->DecreaseSensitivity();
    {
        const FImage I = Capture("menu_options");
        EXPECT_LE(I.BestDistance(414, 219, 700, 245, MenuAmber), 12) << "options title";
        EXPECT_LE(I.BestDistance(430, 312, 600, 330, MenuText), 12) << "sensitivity text";
        EXPECT_LE(I.Distance(730, 330, Row), 2) << "the '-' button";
        EXPECT_LE(I.BestDistance(414, 507, 600, 522, MenuAmber), 12) << "status: Opciones guardadas.";
    }
    std::system(("rm -rf '" + Folder + "'").c_str());
}
} // namespace
