// Connection slots against the real headless host: a stranger on another address (127.0.0.2)
// holding idle connections or flooding garbage does not keep players out, and several players
// behind one address all join.
#include <gtest/gtest.h>

#include <regex>

#include "NetLimits.h"
#include "ScenarioHarness.h"

namespace
{
const char* const ProfileReady = "KRV_PROFILE_READY ";
const char* const ReceiptReady = "KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY\n";
const char* const TurnedAway = "Warning: Net: turned away ";
const char* const Connected = "KRV_PLAYER_CONNECTED KRVSurvivalPlayerController_";

// The stranger program against the host's port, from 127.0.0.2.
struct FStranger
{
    FScenarioProcess Process;
    bool Start(const FString& Dir, int32 Port, const TArray<FString>& Mode)
    {
        TArray<FString> Args = {"127.0.0.1:" + std::to_string(Port), "-KRVStrangerBind=127.0.0.2"};
        Args.insert(Args.end(), Mode.begin(), Mode.end());
        return Process.Start(Args, Dir + "stranger.txt", KRV_STRANGER_CLIENT);
    }
    // "KRV_STRANGER_DONE up=U connected=C attempts=A" once it ended; false before.
    bool Done(int32& Up, int32& Connected)
    {
        const FString Out = Process.Output();
        const size_t At = Out.find("KRV_STRANGER_DONE ");
        return At != FString::npos && std::sscanf(Out.c_str() + At, "KRV_STRANGER_DONE up=%d connected=%d", &Up, &Connected) == 2;
    }
};

// Whether a turned-away Warning of the host counted a cause ("malformed", "join deadline passed").
bool CountedAny(const FString& HostOut, const char* Cause)
{
    return std::regex_search(HostOut, std::regex(FString("Net: turned away .*") + Cause + " [1-9]"));
}

double SimulationSeconds(const FString& Report)
{
    const TSharedPtr<FJsonObject> R = WaitForJson(Report, 30);
    return R ? Number(*R, "simulationSeconds") : -1;
}
} // namespace

TEST(NetScenario, IdleStrangerCannotFillTheHost)
{
    FScenarioDir D("IdleStranger");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FStranger S;
    const double For = NetLimits::JoinDeadlineSeconds + 2.0;
    ASSERT_TRUE(S.Start(D.Root(), H.Port, {"-KRVStrangerIdle=200", "-KRVStrangerFor=" + std::to_string(For)}));
    // Every slot the stranger can get is taken by now.
    ASSERT_TRUE(H.Process->WaitForLine(TurnedAway, 30)) << H.Process->Output() << S.Process.Output();

    FScenarioClient A(D / "a/");
    ASSERT_TRUE(A.Join(H.Port));
    EXPECT_TRUE(H.Process->WaitForLine(ProfileReady)) << H.Process->Output();
    EXPECT_TRUE(A.Process->WaitForLine(ReceiptReady)) << A.Process->Output();

    ASSERT_EQ(S.Process.WaitForExit(For + 30), 0) << S.Process.Output();
    int32 Up = -1, Connected = -1;
    ASSERT_TRUE(S.Done(Up, Connected)) << S.Process.Output();
    EXPECT_EQ(Up, 0) << "the join deadline ends every idle connection";
    EXPECT_GE(Connected, NetLimits::MaxPendingPerAddress) << "the stranger did reach the host";
    EXPECT_TRUE(CountedAny(H.Process->Output(), "join deadline passed")) << H.Process->Output();

    A.Process->Terminate();
    EXPECT_EQ(H.Stop(), 0) << H.Process->Output();
}

TEST(NetScenario, GarbageFloodDoesNotKeepPlayersOut)
{
    FScenarioDir D("GarbageFlood");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    FScenarioClient Before(D / "before/");
    ASSERT_TRUE(Before.Join(H.Port));
    ASSERT_TRUE(Before.Process->WaitForLine(ReceiptReady)) << Before.Process->Output() << H.Process->Output();

    FStranger S;
    ASSERT_TRUE(S.Start(D.Root(), H.Port, {"-KRVStrangerRate=50", "-KRVStrangerFor=20"}));
    ASSERT_TRUE(H.Process->WaitForLine(TurnedAway, 30)) << H.Process->Output() << S.Process.Output();
    FScenarioClient During(D / "during/");
    ASSERT_TRUE(During.Join(H.Port));
    EXPECT_TRUE(H.Process->WaitForCount(ProfileReady, 2)) << H.Process->Output();
    EXPECT_TRUE(During.Process->WaitForLine(ReceiptReady)) << During.Process->Output();
    EXPECT_TRUE(S.Process.IsRunning()) << "the second player joined while the flood went on";

    // The host's world keeps running all through the flood.
    double Last = SimulationSeconds(H.Report());
    while (S.Process.IsRunning())
    {
        LetHostRun(H.Report(), 2.0);
        const double Now = SimulationSeconds(H.Report());
        EXPECT_GT(Now, Last);
        Last = Now;
    }
    ASSERT_EQ(S.Process.WaitForExit(), 0) << S.Process.Output();
    int32 Up = -1, Connected = -1;
    ASSERT_TRUE(S.Done(Up, Connected)) << S.Process.Output();
    EXPECT_GT(Connected, 0) << "the stranger's connections did reach the host";
    EXPECT_TRUE(CountedAny(H.Process->Output(), "malformed")) << "its payloads reached the decoder";

    LetHostRun(H.Report(), 1.0);
    EXPECT_EQ(H.Process->CountOf("KRV_BODY_PRESERVED"), 0) << "the player from before the flood stayed joined\n" << H.Process->Output();
    EXPECT_TRUE(Before.Process->IsRunning());
    Before.Process->Terminate();
    During.Process->Terminate();
    EXPECT_EQ(H.Stop(), 0) << H.Process->Output();
}

TEST(NetScenario, PlayersBehindOneAddress)
{
    FScenarioDir D("OneAddress");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    const int32 Before = H.Process->CountOf(Connected);
    TArray<std::unique_ptr<FScenarioClient>> Players;
    for (int32 I = 0; I < 5; ++I)
    {
        Players.push_back(std::make_unique<FScenarioClient>(D / ("p" + std::to_string(I) + "/")));
        ASSERT_TRUE(Players.back()->Join(H.Port));
    }
    // Each one's join completes: the host logs its player in, the client opens the host's map, and
    // every one of them is admitted to its profile.
    EXPECT_TRUE(H.Process->WaitForCount(Connected, Before + 5)) << H.Process->Output();
    for (auto& P : Players)
        EXPECT_TRUE(P->Process->WaitForLine("LoadMap map=Survival gameMode=None netMode=Client")) << P->Process->Output();
    EXPECT_TRUE(H.Process->WaitForCount(ProfileReady, 5)) << H.Process->Output();
    LetHostRun(H.Report(), 1.0);
    EXPECT_EQ(H.Process->CountOf(TurnedAway), 0) << H.Process->Output();
    for (auto& P : Players)
    {
        EXPECT_EQ(P->Process->CountOf("status=CONNECTIVITY"), 0) << P->Process->Output();
        P->Process->Terminate();
    }
    EXPECT_EQ(H.Stop(), 0) << H.Process->Output();
}
