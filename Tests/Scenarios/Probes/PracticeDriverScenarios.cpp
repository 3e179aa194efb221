// The practice pawn's drivers in the real game: the visual probe against the standalone dummy,
// and the menu driver's common report on a practice pawn. Each run has its own folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProbeHarness.h"

namespace
{
TArray<FString> PracticeArgs(const FScenarioDir& Dir)
{
    return {"Practice", "-KRVRuntimeRoot=" + (Dir / "rt"), "-SavedDir=" + (Dir / "saved"),
            "-KRVSettingsRoot=" + (Dir / "set"), "-KRVClientProfilesRoot=" + (Dir / "prof")};
}
} // namespace

TEST(PracticeVisualScenario, StandaloneDummy)
{
    FScenarioDir Dir("PracticeVisual");
    TArray<FString> Args = PracticeArgs(Dir);
    Args.push_back("-KRVPracticeVisual");
    Args.push_back("-KRVPracticeScreenshotPrefix=" + (Dir / "pv"));
    Args.push_back("-KRVProbeReport=" + (Dir / "pv.json"));
    // Ignored: the visual probe takes precedence.
    Args.push_back("-KRVPracticeControl=" + (Dir / "ctl.json"));
    ASSERT_TRUE(FFileHelper::SaveStringToFile(R"({"id": 0, "action": "quit"})", Dir / "ctl.json"));
    FScenarioProcess Game;
    ASSERT_TRUE(Game.Start(Args, Dir / "game.txt", nullptr, "offscreen"));
    // Status 0 pass or fail: the verdict is the report's.
    EXPECT_EQ(Game.WaitForExit(130), 0) << Game.Output();
    const TSharedPtr<FJsonObject> R = ReadJsonObjectFile(Dir / "pv.json");
    ASSERT_TRUE(R) << Game.Output();
    EXPECT_EQ(R->Values.GetKeys(), (TArray<FString>{"pass", "windupObserved", "guardObserved", "normalInputs",
                                                     "survivalStoreOpened", "humanAcceptance"}));
    EXPECT_TRUE(R->GetBoolField("pass"));
    EXPECT_TRUE(R->GetBoolField("windupObserved"));
    EXPECT_TRUE(R->GetBoolField("guardObserved"));
    EXPECT_TRUE(R->GetBoolField("normalInputs"));
    EXPECT_FALSE(R->GetBoolField("survivalStoreOpened"));
    EXPECT_EQ(R->GetStringField("humanAcceptance"), "PENDING");
    EXPECT_EQ(ReportFormProblem(Dir / "pv.json"), "");
    IFileManager::Get().MakeDirectory(KRV_PROBE_ARTIFACTS, true);
    for (const char* Shot : {"_idle.png", "_guard.png", "_windup.png", "_blocked.png"})
    {
        const FString Png = Dir / (FString("pv") + Shot);
        EXPECT_EQ(ScreenshotProblem(Png), "") << Shot;
        std::error_code Ignored;
        std::filesystem::copy_file(Png, FString(KRV_PROBE_ARTIFACTS) + "/practice" + Shot,
                                   std::filesystem::copy_options::overwrite_existing, Ignored);
    }
}

TEST(MenuDriverScenario, PracticeCommonReport)
{
    FScenarioDir Dir("MenuDriverPractice");
    TArray<FString> Args = PracticeArgs(Dir);
    Args.push_back("-KRVMenuControl=" + (Dir / "cmd.json"));
    Args.push_back("-KRVMenuReport=" + (Dir / "st.json"));
    FScenarioProcess Game;
    ASSERT_TRUE(Game.Start(Args, Dir / "game.txt"));
    const TSharedPtr<FJsonObject> R = WaitForReport(Game, Dir / "st.json", 90, [](const FJsonObject& J) {
        bool bReady = false;
        return J.TryGetBoolField("profileReady", bReady) && bReady;
    });
    ASSERT_TRUE(R) << Game.Output();
    EXPECT_EQ(R->Num(), 35);
    EXPECT_EQ(R->Values.GetKeys().front(), "step");
    EXPECT_EQ(R->Values.GetKeys().back(), "pitch");
    EXPECT_TRUE(R->GetBoolField("practice"));
    EXPECT_EQ(Game.TerminateAndWait(), 0) << Game.Output();
}
