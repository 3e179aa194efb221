// The camp fixture rendered offscreen (EGL on Mesa) at 1280 x 800: the fixture's foundation and
// chests, a "Funding" and a "Building" plan with their outlines and the build-mode overlay, saved
// under <build>/Artifacts/Camp/ and sampled from the file for wood, orange, cyan and yellow.
#include <gtest/gtest.h>

#include <cmath>

#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"
#include "Interface/KRVHudFixture.h"
#include "Interface/gl/KRVRenderedImage.h"
#include "Screenshot.h"

namespace
{
using FImage = FKRVRenderedImage;

float DecodeSrgb(uint8 Byte)
{
    const float V = Byte / 255.f;
    return V <= 0.04045f ? V / 12.92f : std::pow((V + 0.055f) / 1.055f, 2.4f);
}

class CampRender : public testing::Test, protected FKRVHudFixture
{
protected:
    void TearDown() override
    {
        FCommandLine::Set(SavedLine);
        Close();
        FScreenshotRequest::Reset();
    }
    FString SavedLine = FCommandLine::Get();
};
} // namespace

TEST_F(CampRender, FixtureWithPlansAndOverlay)
{
    FScreenshotRequest::Reset();
    ASSERT_TRUE(OpenOffscreen<FKRVHudFixture>(*this));

    // The real camp fixture on the authority of this world, over a store of its own.
    AKRVGameMode* Mode = Cast<AKRVGameMode>(World->GetAuthGameMode());
    ASSERT_TRUE(Mode);
    const FString Slot = "CampTest_" + FGuid::NewGuid().ToString();
    ASSERT_TRUE(Mode->Store->Open(FPaths::ProjectSavedDir() + "CampRender_" + Slot + "/Worlds/" + Slot, Slot)) << Mode->Store->LastError;
    Mode->AuthorityActive = true;
    const FString Profile = KRVWorldFixtures::Profile("camp render");
    FKRVWorldRecord Candidate = Mode->Store->Record;
    KRVWorldFixtures::AddPlayer(Candidate, Profile).Position = FVector(-1700, 1700, 100);
    ASSERT_TRUE(Mode->Store->Commit(std::move(Candidate))) << Mode->Store->LastError;
    Pawn->SetActorLocation(FVector(-1700, 1700, 330));
    Pawn->ProfileId = Profile;
    Pawn->ProfileReady = true;
    Mode->JoinedBodies.Add(Profile, Pawn);
    FCommandLine::Set(SavedLine + " -KRVCampFixture");
    Mode->ApplyQaFixtures(Pawn);
    ASSERT_EQ(Num(Mode->Store->Record.Builds), 3) << Mode->Store->LastError;

    // A plan being funded beside the slab and a paid one building in front of it.
    Candidate = Mode->CopyWorldWithBodies();
    FKRVBuildRecord Funding = MakeBuildPlacement(FName("B_FOUNDATION_WOOD"), Profile, -5, 6, 0, 0, 0);
    Funding.Health = 420.f;
    FKRVBuildRecord Building = MakeBuildPlacement(FName("B_FOUNDATION_WOOD"), Profile, -6, 5, 0, 0, 0);
    Building.Stage = FName("Building");
    Building.Paid = FindBuildDefinitionChecked(Building.Definition).Recipe;
    Building.Remaining = 30.0;
    Building.Health = 420.f;
    Candidate.Builds.push_back(Funding);
    Candidate.Builds.push_back(Building);
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate))) << Mode->Store->LastError;

    // Looking at the camp from its south-east corner, build mode on with a chest selected.
    PC->SetControlRotation(FRotator(-24, 135, 0));
    Pawn->BuildMode = true;
    Pawn->SelectedBuild = FName("B_CHEST_SMALL");
    MakeSceneReady();
    const auto DrawLines = [&]()
    {
        for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
            It->Tick(1.f / 60.f);
        Pawn->DrawCampOverlay();
    };
    DrawLines();
    const FImage Image = CaptureFixtureFrame<FKRVHudFixture>(*this, FString(KRV_CAMP_ARTIFACTS) + "/camp_fixture.png");
    ASSERT_EQ(Image.W, 1280);
    ASSERT_EQ(Image.H, 800);

    // The outlines are unlit lines of their own colours; the parcel overlay is yellow.
    EXPECT_GT(Image.Count(FColor(243, 156, 18), 6), 50) << "orange funding outline";
    EXPECT_GT(Image.Count(FColor(0, 255, 255), 6), 50) << "cyan building outline";
    EXPECT_GT(Image.Count(FColor(255, 255, 0), 6), 50) << "yellow overlay";

    // The complete slab's top is lit wood: the camp wood's hue at the projected top centre.
    FVector2D Screen;
    ASSERT_TRUE(PC->ProjectWorldLocationToScreen(FVector(-2400, 2300, 40), Screen));
    const uint8* P = Image.At(static_cast<int32>(Screen.X), static_cast<int32>(Screen.Y));
    const float R = DecodeSrgb(P[0]), G = DecodeSrgb(P[1]), B = DecodeSrgb(P[2]);
    ASSERT_GT(R, 0.05f) << int(P[0]) << "," << int(P[1]) << "," << int(P[2]);
    EXPECT_NEAR(G / R, 0.28f / 0.45f, 0.06f) << int(P[0]) << "," << int(P[1]) << "," << int(P[2]);
    EXPECT_NEAR(B / R, 0.12f / 0.45f, 0.06f) << int(P[0]) << "," << int(P[1]) << "," << int(P[2]);
}
