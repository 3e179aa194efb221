// Multi-process movement scenarios: a probe host and two probe clients on 127.0.0.1 over ENet,
// each test on a port and in folders of its own. Waits are bounded; nothing is measured in time.
#include "ProbeScenario.h"

namespace
{
constexpr double WaitSeconds = 60.0;
const char* HostReady = "LoadMap map=Practice gameMode=MoveTestGameMode netMode=ListenServer";
const char* ClientReady = "LoadMap map=Practice gameMode=None netMode=Client";

struct FPose
{
    bool bFound = false;
    FVector Location;
    bool bCrouched = false;
    int32 Lines = 0; // pose lines of the name after the offset
};

// The last "MoveProbe pose name=<Name> ..." line after From in Output.
FPose LastPose(const FString& Output, const FString& Name, size_t From = 0)
{
    FPose Pose;
    const FString Key = "MoveProbe pose name=" + Name + " ";
    for (size_t At = Output.find(Key, From); At != FString::npos; At = Output.find(Key, At + 1))
    {
        double X = 0, Y = 0, Z = 0;
        int Crouched = 0;
        const FString Line = Output.substr(At + Key.size(), Output.find('\n', At) - At - Key.size());
        if (std::sscanf(Line.c_str(), "x=%lf y=%lf z=%lf crouched=%d", &X, &Y, &Z, &Crouched) != 4)
            continue;
        Pose = {true, FVector(X, Y, Z), Crouched != 0, Pose.Lines + 1};
    }
    return Pose;
}

class MovementScenario : public FProbeScenarioTest
{
protected:
    FChildProcess& Start(const FString& Role, TArray<FString> Args) { return StartProbe(KRV_MOVEMENT_PROBE, Role, std::move(Args)); }
    FChildProcess& StartHost()
    {
        FChildProcess& Host = Start("host", {"Practice?listen?game=MoveTestGameMode", "-Port=" + LexToString(int32(Port))});
        EXPECT_TRUE(Host.WaitForOutput(HostReady, WaitSeconds)) << Host.ReadOutput();
        return Host;
    }
    // A client that joined and sees its own pawn.
    FChildProcess& JoinedClient(const FString& Name, TArray<FString> Extra = {})
    {
        Extra.insert(Extra.begin(), "127.0.0.1:" + LexToString(int32(Port)) + "?Name=" + Name);
        FChildProcess& C = Start(Name, Extra);
        EXPECT_TRUE(C.WaitForOutput(ClientReady, WaitSeconds)) << C.ReadOutput();
        EXPECT_TRUE(C.WaitForOutput("MoveProbe pose name=" + Name + " ", WaitSeconds)) << C.ReadOutput();
        return C;
    }
    // Polls until every probe logged at least Count poses of Name after its offset in From.
    static bool WaitForPoses(const TArray<FChildProcess*>& Of, const TArray<size_t>& From, const FString& Name, int32 Count)
    {
        for (double Waited = 0; Waited < WaitSeconds; Waited += 0.1)
        {
            bool bAll = true;
            for (size_t I = 0; I < Of.size(); ++I)
                bAll = bAll && LastPose(Of[I]->ReadOutput(), Name, From[I]).Lines >= Count;
            if (bAll)
                return true;
            FPlatformProcess::Sleep(0.1);
        }
        return false;
    }
    static void ExpectEndsNormally(FChildProcess& P) { FProbeScenarioTest::ExpectEndsNormally(P, WaitSeconds); }
};
} // namespace

TEST_F(MovementScenario, AWalkAndJumpOntoTheBlockEndsInOnePoseOnTheHostAndBothClients)
{
    FChildProcess& Host = StartHost();
    FChildProcess& Bruno = JoinedClient("Bruno");
    FChildProcess& Ana = JoinedClient("Ana", {"-MoveProbeWalk"});
    ASSERT_TRUE(Ana.WaitForOutput("MoveProbe walked name=Ana ", WaitSeconds)) << Ana.ReadOutput();
    // Poses logged from here on come after the walk; two seconds of them let the last answers and
    // the replicated movement arrive everywhere.
    const TArray<FChildProcess*> All = {&Host, &Ana, &Bruno};
    TArray<size_t> From;
    for (FChildProcess* P : All)
        From.push_back(P->ReadOutput().size());
    ASSERT_TRUE(WaitForPoses(All, From, "Ana", 4));

    const FString HostOut = Host.ReadOutput();
    const FPose OnHost = LastPose(HostOut, "Ana", From[0]);
    const FPose OnAna = LastPose(Ana.ReadOutput(), "Ana", From[1]);
    const FPose OnBruno = LastPose(Bruno.ReadOutput(), "Ana", From[2]);
    // Onto the 50 cm block (too high for a step), then crouched there: the root 44 + 2.15 above its top.
    EXPECT_NEAR(OnHost.Location.Z, 50 + 44 + 2.15, 0.3) << HostOut;
    EXPECT_GT(OnHost.Location.Y, -250) << "past the block's near edge";
    EXPECT_TRUE(OnHost.bCrouched && OnAna.bCrouched && OnBruno.bCrouched);
    EXPECT_LT(FVector::Dist(OnAna.Location, OnHost.Location), 1.0) << Ana.ReadOutput();
    EXPECT_LT(FVector::Dist(OnBruno.Location, OnHost.Location), 1.0) << Bruno.ReadOutput();
    // Bruno stood still: one pose of his on every side too.
    const FPose BrunoOnHost = LastPose(HostOut, "Bruno", From[0]);
    EXPECT_LT(FVector::Dist(LastPose(Ana.ReadOutput(), "Bruno", From[1]).Location, BrunoOnHost.Location), 1.0);
    EXPECT_LT(FVector::Dist(LastPose(Bruno.ReadOutput(), "Bruno", From[2]).Location, BrunoOnHost.Location), 1.0);
    EXPECT_EQ(HostOut.find("refused a client move"), FString::npos) << HostOut;
    for (FChildProcess* P : {&Ana, &Bruno, &Host})
        ExpectEndsNormally(*P);
}

TEST_F(MovementScenario, AClientKilledInTheAirLeavesAPawnThatTheHostLandsAlone)
{
    FChildProcess& Host = StartHost();
    FChildProcess& Bruno = JoinedClient("Bruno");
    FChildProcess& Ana = JoinedClient("Ana", {"-MoveProbeWalk"});
    ASSERT_TRUE(Ana.WaitForOutput("MoveProbe jumps name=Ana ", WaitSeconds)) << Ana.ReadOutput();
    Ana.Kill();
    // The host hears nothing more from Ana (her connection only times out after 10 s), so after
    // half a second it simulates her pawn alone: it falls and stands, never hangs in the air.
    const TArray<FChildProcess*> Watchers = {&Host, &Bruno};
    const TArray<size_t> From = {Host.ReadOutput().size(), Bruno.ReadOutput().size()};
    ASSERT_TRUE(WaitForPoses(Watchers, From, "Ana", 6));
    const FPose OnHost = LastPose(Host.ReadOutput(), "Ana", From[0]);
    const FPose OnBruno = LastPose(Bruno.ReadOutput(), "Ana", From[1]);
    const bool bOnGround = std::abs(OnHost.Location.Z - (88 + 2.15)) < 0.3;
    const bool bOnBlock = std::abs(OnHost.Location.Z - (50 + 88 + 2.15)) < 0.3;
    EXPECT_TRUE(bOnGround || bOnBlock) << Host.ReadOutput();
    EXPECT_LT(FVector::Dist(OnBruno.Location, OnHost.Location), 1.0) << Bruno.ReadOutput();
    for (FChildProcess* P : {&Bruno, &Host})
        ExpectEndsNormally(*P);
}
