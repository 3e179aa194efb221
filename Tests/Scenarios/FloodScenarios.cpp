// One joined client flooding the real headless host (slice actions, then movement) does not stall it:
// an honest player joins during each flood, the host names the flood at most once a second, the
// flooder's pawn goes no further than its move time allows, and the host stops cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ScenarioHarness.h"

namespace
{
const char* const ProfileReady = "KRV_PROFILE_READY ";
const char* const ReceiptReady = "KRV_NATIVE_CONNECTION_RECEIPT status=NATIVE_PROFILE_READY\n";
constexpr double FloodSeconds = 10.0;
// The fastest the pawn moves (sprint, cm/s) and the client time a move may run ahead of the host's.
constexpr double FastestCmPerSecond = 650.0;
constexpr double TimeAheadSeconds = 0.25;

struct FFlood
{
    const char* Kind;
    const char* Warning; // the host's budget Warning
    TArray<FString> Extra;
};
// 100 calls a client frame (6,000 a second, 200 times the request budget): five client frames landing
// in one stalled host frame stay under the host's cap of 512 calls a frame. Past the cap the host cuts
// the client off, which ends that flood early and is an outcome the scenario accepts.
constexpr int32 CallsPerFrame = 100;

double SettledDistance(const FString& Out)
{
    const size_t At = Out.find("KRV_TEST_FLOOD_SETTLED distance=");
    double Distance = -1;
    if (At != FString::npos)
        std::sscanf(Out.c_str() + At, "KRV_TEST_FLOOD_SETTLED distance=%lf", &Distance);
    return Distance;
}
} // namespace

TEST(NetScenario, JoinedFloodDoesNotStallTheHost)
{
    FScenarioDir D("JoinedFlood");
    FReportingHost H(D / "h/");
    ASSERT_TRUE(H.StartReady()) << H.Process->Output();
    const FFlood Floods[] = {
        {"slice", "Warning: Requests of ", {"-KRVFloodCalls=" + std::to_string(CallsPerFrame)}},
        {"move", "Warning: Movement of ", {}},
    };
    int32 Admitted = 0;
    TArray<std::unique_ptr<FScenarioClient>> Honest;
    for (const FFlood& Flood : Floods)
    {
        SCOPED_TRACE(Flood.Kind);
        const int32 WarningsBefore = H.Process->CountOf(Flood.Warning);
        FScenarioClient F(D / (FString("flood_") + Flood.Kind + "/"));
        F.Program = KRV_FLOOD_CLIENT;
        TArray<FString> Args = {FString("-KRVFloodKind=") + Flood.Kind, "-KRVFloodSeconds=" + std::to_string(FloodSeconds)};
        Args.insert(Args.end(), Flood.Extra.begin(), Flood.Extra.end());
        ASSERT_TRUE(F.Join(H.Port, Args));
        ASSERT_TRUE(H.Process->WaitForCount(ProfileReady, ++Admitted)) << H.Process->Output();
        ASSERT_TRUE(F.Process->WaitForLine("KRV_TEST_FLOOD_START")) << F.Process->Output();

        Honest.push_back(std::make_unique<FScenarioClient>(D / (FString("honest_") + Flood.Kind + "/")));
        ASSERT_TRUE(Honest.back()->Join(H.Port));
        EXPECT_TRUE(H.Process->WaitForCount(ProfileReady, ++Admitted)) << H.Process->Output();
        EXPECT_TRUE(Honest.back()->Process->WaitForLine(ReceiptReady)) << Honest.back()->Process->Output();
        EXPECT_EQ(F.Process->CountOf("KRV_TEST_FLOOD_DONE") + F.Process->CountOf("KRV_TEST_FLOOD_CUT_OFF"), 0)
            << "the honest player joined while the flood went on";

        const auto Ended = [&] { return F.Process->CountOf("KRV_TEST_FLOOD_SETTLED") + F.Process->CountOf("KRV_TEST_FLOOD_CUT_OFF") > 0; };
        const auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(FloodSeconds + 60);
        while (!Ended() && std::chrono::steady_clock::now() < Until)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(Ended()) << F.Process->Output();
        const int32 Warnings = H.Process->CountOf(Flood.Warning) - WarningsBefore;
        EXPECT_GE(Warnings, 1) << H.Process->Output();
        EXPECT_LE(Warnings, static_cast<int32>(FloodSeconds) + 3) << "at most one Warning a second\n" << H.Process->Output();
        if (F.Process->CountOf("KRV_TEST_FLOOD_SETTLED") > 0)
        {
            const double Distance = SettledDistance(F.Process->Output());
            EXPECT_GE(Distance, 0.0) << F.Process->Output();
            EXPECT_LE(Distance, FastestCmPerSecond * (FloodSeconds + 2.0 + TimeAheadSeconds)) << F.Process->Output();
        }
        else
            EXPECT_TRUE(H.Process->Output().find("too many calls in one frame") != FString::npos)
                << "only the host's call cap ends a flood early\n" << H.Process->Output();
        F.Process->Terminate();
        EXPECT_EQ(F.Process->WaitForExit(), 0) << F.Process->Output();
    }
    for (auto& C : Honest)
        C->Process->Terminate();
    EXPECT_EQ(H.Stop(), 0) << H.Process->Output();
}
