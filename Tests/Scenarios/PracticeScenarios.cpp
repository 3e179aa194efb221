// The practice arena between real processes: refused host configurations and missing definitions,
// and a headless practice host with two joining clients through rounds, a leave and the stop file.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>

#include "PracticeReport.h"
#include "ScenarioHarness.h"

using namespace KRVPracticeReport;

namespace
{
const char* const PracticeReady =
    "LogTemp: Display: KRV_PRACTICE_READY equipment=2 survivalStore=closed persistence=none rules=0.8 prototype=0.15\n";
} // namespace

// Refused configurations of a headless practice host, and missing definitions for a host and a
// standalone game: the Error line, status 2, no report.
TEST(PracticeScenario, Refusals)
{
    FScenarioDir D("PracticeRefusals");
    struct FCase
    {
        const char* Name;
        TArray<FString> Args;
    };
    const FCase Cases[] = {
        {"relative", {"Practice?listen", "-KRVHeadlessHost", "-KRVStopFile=stop.txt"}},
        {"drive", {"Practice?listen", "-KRVHeadlessHost", "-KRVStopFile=C:/x"}},
        {"empty", {"Practice?listen", "-KRVHeadlessHost", "-KRVStopFile="}},
        {"nolisten", {"Practice", "-KRVHeadlessHost", "-KRVStopFile=" + (D / "stop")}},
    };
    for (const FCase& C : Cases)
    {
        FScenarioProcess Process;
        TArray<FString> Args = C.Args;
        Args.push_back("-Port=" + std::to_string(FindFreeLoopbackUdpPort()));
        Args.push_back("-SavedDir=" + (D / C.Name) + "/saved");
        Args.push_back("-KRVPracticeServerReport=" + (D / C.Name) + "/r.json");
        ASSERT_TRUE(Process.Start(Args, (D / C.Name) + ".txt"));
        EXPECT_EQ(Process.WaitForExit(60), 2) << C.Name << Process.Output();
        EXPECT_NE(Process.Output().find("LogTemp: Error: KRV_PRACTICE_HOST_CONFIGURATION_REJECTED\n"), FString::npos)
            << C.Name << Process.Output();
        EXPECT_FALSE(FPaths::FileExists((D / C.Name) + "/r.json")) << C.Name;
    }

    const FString Project = ScenarioProject(D, "project");
    IFileManager::Get().Delete(Project + "/Content/Data/PrototypePracticeItems.json");
    const char* const Missing = "LogTemp: Error: KRV_PRACTICE_DEFINITIONS_REJECTED Faltan las definiciones de practica; el "
                                "mundo de supervivencia no se ha abierto.\n";
    FPracticeHost Host(D / "host/");
    ASSERT_TRUE(Host.Start({"-ProjectDir=" + Project, "-KRVPracticeServerReport=" + Host.Report()}));
    EXPECT_EQ(Host.Process->WaitForExit(60), 2) << Host.Process->Output();
    EXPECT_NE(Host.Process->Output().find(Missing), FString::npos) << Host.Process->Output();
    EXPECT_FALSE(FPaths::FileExists(Host.Report()));

    FScenarioProcess Standalone;
    ASSERT_TRUE(Standalone.Start({"Practice", "-ProjectDir=" + Project, "-SavedDir=" + (D / "solo/saved"),
                                  "-KRVPracticeServerReport=" + (D / "solo/r.json")},
                                 D / "solo.txt"));
    EXPECT_EQ(Standalone.WaitForExit(60), 2) << Standalone.Output();
    EXPECT_NE(Standalone.Output().find(Missing), FString::npos) << Standalone.Output();
    EXPECT_FALSE(FPaths::FileExists(D / "solo/r.json"));
}

// A headless practice host: ready, one client against the dummy, a second client, a leave that
// brings the dummy back, and the stop file. Nothing is saved anywhere.
TEST(PracticeScenario, HostWithTwoClients)
{
    FScenarioDir D("PracticeTwoClients");
    FPracticeHost Host(D / "host/");
    ASSERT_TRUE(Host.Start({"-KRVPracticeServerReport=" + Host.Report()}));
    ASSERT_TRUE(Host.Process->WaitForLine(PracticeReady)) << Host.Process->Output();

    // 1. The first report: nothing is being fought yet.
    TSharedPtr<FJsonObject> R = WaitForJson(Host.Report(), 30);
    ASSERT_TRUE(R);
    EXPECT_TRUE(Flag(*R, "practice"));
    EXPECT_FALSE(Flag(*R, "survivalStoreOpened"));
    EXPECT_FALSE(Flag(*R, "live"));
    EXPECT_FALSE(Flag(*R, "stopping"));
    EXPECT_EQ(Number(*R, "round"), 0);
    EXPECT_TRUE(Objects(*R, "players").empty());

    // 2. A joins: round 1 against the dummy.
    FScenarioClient A(D / "a/");
    ASSERT_TRUE(A.Join(Host.Port, {}, "a.txt"));
    R = WaitForJson(Host.Report(), 60, [](const FJsonObject& J) { return IsLiveRound(J, 1) && Humans(J).size() == 1; });
    ASSERT_TRUE(R) << Host.Process->Output() << A.Process->Output();
    EXPECT_TRUE(HasEvent(*R, "round_started", 1, 1));
    const TSharedPtr<FJsonObject> RowA = Humans(*R)[0];
    EXPECT_FALSE(Flag(*RowA, "local"));
    EXPECT_GE(Number(*RowA, "playerId"), 256);
    EXPECT_NEAR(Number(*RowA, "x"), -120, 1);
    EXPECT_NEAR(Number(*RowA, "y"), 0, 1);
    EXPECT_NEAR(Number(*RowA, "yaw"), 0, 1e-6);
    EXPECT_EQ(Number(*RowA, "health"), 200);
    EXPECT_EQ(Number(*RowA, "stamina"), 100);
    EXPECT_EQ(Number(*RowA, "durability"), 220);
    EXPECT_EQ(Number(*RowA, "shieldDurability"), 180);
    const FString LoanA1 = Text(*RowA, "spearLoan");
    EXPECT_EQ(LoanA1.size(), 32u);
    EXPECT_NE(LoanA1, FString(32, '0'));
    const TSharedPtr<FJsonObject> Dummy = DummyRow(*R);
    ASSERT_TRUE(Dummy);
    EXPECT_EQ(Text(*Dummy, "label"), "Muneco");
    EXPECT_NEAR(Number(*Dummy, "x"), 120, 1);
    EXPECT_NEAR(Number(*Dummy, "y"), 0, 1);
    EXPECT_NEAR(std::abs(Number(*Dummy, "yaw")), 180, 1e-6);
    const double IdA = Number(*RowA, "playerId");

    // 3. B joins: round 2 of two humans, A then B, no dummy, a new loan for A.
    FScenarioClient B(D / "b/");
    ASSERT_TRUE(B.Join(Host.Port, {}, "b.txt"));
    R = WaitForJson(Host.Report(), 60, [](const FJsonObject& J) { return IsLiveRound(J, 2) && Humans(J).size() == 2; });
    ASSERT_TRUE(R) << Host.Process->Output() << B.Process->Output();
    EXPECT_TRUE(HasEvent(*R, "round_started", 2, 2));
    EXPECT_FALSE(DummyRow(*R));
    TArray<TSharedPtr<FJsonObject>> Two = Humans(*R);
    ASSERT_EQ(Two.size(), 2u);
    std::sort(Two.begin(), Two.end(), [](auto& L, auto& Rt) { return Number(*L, "playerId") < Number(*Rt, "playerId"); });
    EXPECT_EQ(Number(*Two[0], "playerId"), IdA);
    EXPECT_NEAR(Number(*Two[0], "x"), -120, 1);
    EXPECT_NEAR(Number(*Two[0], "yaw"), 0, 1e-6);
    EXPECT_NEAR(Number(*Two[1], "x"), 120, 1);
    EXPECT_NEAR(std::abs(Number(*Two[1], "yaw")), 180, 1e-6);
    EXPECT_NE(Text(*Two[0], "spearLoan"), LoanA1);

    // 4. B leaves on SIGTERM: round 3 brings the dummy back.
    B.Process->Signal(SIGTERM);
    EXPECT_EQ(B.Process->WaitForExit(30), 0) << B.Process->Output();
    R = WaitForJson(Host.Report(), 60, [](const FJsonObject& J) { return IsLiveRound(J, 3) && DummyRow(J) != nullptr; });
    ASSERT_TRUE(R) << Host.Process->Output();
    EXPECT_EQ(Humans(*R).size(), 1u);

    // 5. The stop file: a last report that says so, the stop line, status 0, nothing saved.
    EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
    EXPECT_NE(Host.Process->Output().find(
                  "LogTemp: Display: KRV_PRACTICE_HOST_STOP_CONFIRMED volatile_round_no_survival_save\n"),
              FString::npos)
        << Host.Process->Output();
    R = ReadJsonObjectFile(Host.Report());
    ASSERT_TRUE(R);
    EXPECT_TRUE(Flag(*R, "stopping"));
    A.Process->TerminateAndWait(30);
    for (const FString& Root : {Host.RuntimeRoot, A.Dir + "rt", B.Dir + "rt", Host.SavedDir})
        EXPECT_FALSE(FPaths::DirectoryExists(Root + "/Worlds")) << Root;
}
