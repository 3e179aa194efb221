// Multi-process scenarios: the probe host on the real frame loop, ENet on 127.0.0.1, each test on
// a port of its own and its own folders. Waits are bounded; nothing is measured in time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "ProbeScenario.h"

namespace
{
constexpr double WaitSeconds = 40.0; // beyond the 10 s a silent peer is given
const char* HostReady = "LoadMap map=Practice gameMode=NetProbeGameMode netMode=ListenServer";
const char* ClientReady = "LoadMap map=Practice gameMode=None netMode=Client";
const char* FellBack = "LoadMap map=Survival gameMode=GameModeBase netMode=Standalone";

// The highest counter value of Owner in a probe's output (-1: none yet).
int32 HighestCounter(const FString& Output, const FString& Owner)
{
    // Including " value=" in the key closes the owner's name, so a search for "Ana" skips a longer
    // name that merely starts with it.
    const FString Key = "NetProbe counter owner=" + Owner + " value=";
    int32 Best = -1;
    // Restarting at At + 1 finds the next line. Ten characters hold the largest int32, 2147483647,
    // and substr shortens itself at the end of the output. Values 3, 7 and 5 give 7.
    for (size_t At = Output.find(Key); At != FString::npos; At = Output.find(Key, At + 1))
        Best = FMath::Max(Best, Atoi(FStringView(Output).substr(At + Key.size(), 10)));
    return Best;
}

class NetScenario : public FProbeScenarioTest
{
protected:
    // A probe in a folder of its own under this test's.
    FChildProcess& Start(const FString& Role, TArray<FString> Args) { return StartProbe(KRV_NET_PROBE, Role, std::move(Args)); }
    // Role has a default for tests with one host. A test that starts two passes different roles,
    // as "first" and "second" do below, while both still get the same Port.
    FChildProcess& StartHost(const FString& Role = "host")
    {
        return Start(Role, {"Practice?listen?game=NetProbeGameMode", "-Port=" + LexToString(int32(Port))});
    }
    FChildProcess& StartClient(const FString& Name, const FString& Options = FString(), TArray<FString> Extra = {})
    {
        Extra.insert(Extra.begin(), "127.0.0.1:" + LexToString(int32(Port)) + "?Name=" + Name + Options);
        return Start(Name, Extra);
    }
    // A client that joined and sees its own counter.
    FChildProcess& JoinedClient(const FString& Name)
    {
        FChildProcess& C = StartClient(Name);
        // EXPECT, because gtest's ASSERT macros return without a value and this method must return
        // a reference. A failed join is therefore recorded and the calling test goes on.
        EXPECT_TRUE(C.WaitForOutput(ClientReady, WaitSeconds)) << C.ReadOutput();
        // The key stops before the number, so any first value will do. It shows that the client's
        // own counter has arrived, which the ready line alone does not.
        EXPECT_TRUE(C.WaitForOutput("NetProbe counter owner=" + Name + " value=", WaitSeconds)) << C.ReadOutput();
        return C;
    }
    static void ExpectEndsNormally(FChildProcess& P) { FProbeScenarioTest::ExpectEndsNormally(P, WaitSeconds); }
};
} // namespace

TEST_F(NetScenario, RefusedJoinsReportWhyAndFallBackStandalone)
{
    FChildProcess& Host = StartHost();
    ASSERT_TRUE(Host.WaitForOutput(HostReady, WaitSeconds)) << Host.ReadOutput();
    const struct
    {
        const char* Name;
        const char* Options;
        const char* Switch;
        const char* FailureLine;
    } Cases[] = {
        // The host's own text, word for word, while the game instance has no world.
        {"Ana", "?Unwelcome", nullptr,
         "NetProbe failure PendingConnectionFailure world=none: Sala llena: no caben mas jugadores (Unwelcome).\n"},
        {"Bruno", "", "-NetProbeOlderVersion", "NetProbe failure OutdatedClient world=none: "},
    };
    // One host takes both refusals in turn, so the second case also shows that the first left it
    // able to answer.
    for (const auto& Case : Cases)
    {
        FChildProcess& Client = StartClient(Case.Name, Case.Options, Case.Switch ? TArray<FString>{Case.Switch} : TArray<FString>{});
        ASSERT_TRUE(Client.WaitForOutput(FellBack, WaitSeconds)) << Client.ReadOutput();
        const FString Out = Client.ReadOutput();
        // Positions in one snapshot give the order of events. A missing failure line is npos, the
        // largest size_t, so the order check below fails as well.
        const size_t Failure = Out.find(Case.FailureLine);
        EXPECT_NE(Failure, FString::npos) << Out;
        EXPECT_LT(Failure, Out.find(FellBack)) << "the fallback follows the failure";
        EXPECT_EQ(Out.find(ClientReady), FString::npos) << "no client world for a refused join";
        ExpectEndsNormally(Client);
    }
    // Both clients have ended by now, so a login by either would already be in the host's output.
    // Refusal has to come before PostLogin.
    EXPECT_EQ(Host.ReadOutput().find("NetProbe PostLogin"), FString::npos) << Host.ReadOutput();
    EXPECT_TRUE(Host.IsRunning());
}

TEST_F(NetScenario, UnusableAddressesAreConnectionFailuresThatFallBack)
{
    // No host is started here: each address must be turned down for its own form, not because
    // nobody answers.
    const struct
    {
        const char* Address;
        const char* Why;
    } Cases[] = {
        {"127.0.0.1:99999", "the address has no valid port"},
        {"300.1.2.3", "the address is not a valid IPv4 address"},
        {"localhost:", "the address has no valid port"},
    };
    for (const auto& Case : Cases)
    {
        FChildProcess& Client = Start("client" + LexToString(int32(Probes.size())), {Case.Address});
        ASSERT_TRUE(Client.WaitForOutput(FellBack, WaitSeconds)) << Client.ReadOutput();
        const FString Out = Client.ReadOutput();
        // The newline after Why pins the end of the message, so a reason with extra text behind it
        // does not pass.
        EXPECT_NE(Out.find(FString("NetProbe failure PendingConnectionFailure world=none: ") + Case.Why + "\n"), FString::npos)
            << Out;
        EXPECT_EQ(Out.find("NetProbe travel failure"), FString::npos) << Out;
        ExpectEndsNormally(Client);
    }
}

TEST_F(NetScenario, TwoClientsEachSeeOnlyTheirOwnCounter)
{
    FChildProcess& Host = StartHost();
    ASSERT_TRUE(Host.WaitForOutput(HostReady, WaitSeconds)) << Host.ReadOutput();
    FChildProcess& A = JoinedClient("Ana");
    FChildProcess& B = JoinedClient("Bruno");
    // Each has the other's pawn (all members but the owner-only counter reach everyone).
    ASSERT_TRUE(A.WaitForOutput("NetProbe pawn owner=Bruno begins", WaitSeconds)) << A.ReadOutput();
    ASSERT_TRUE(B.WaitForOutput("NetProbe pawn owner=Ana begins", WaitSeconds)) << B.ReadOutput();
    // Let the counters move on while both pawns replicate to both clients.
    const int32 Seen = HighestCounter(A.ReadOutput(), "Ana");
    // A leaked counter may take some updates to show up, so the check waits for twenty more. With
    // Seen at 7 it waits for "value=27".
    ASSERT_TRUE(A.WaitForOutput("NetProbe counter owner=Ana value=" + LexToString(Seen + 20), WaitSeconds));
    const struct
    {
        FChildProcess* Client;
        const char* Self;
        const char* Other;
    } Cases[] = {{&A, "Ana", "Bruno"}, {&B, "Bruno", "Ana"}};
    for (const auto& Case : Cases)
    {
        const FString Out = Case.Client->ReadOutput();
        // Above 0, not merely above -1: the client must have received a changed value of its own
        // counter, not just an initial zero.
        EXPECT_GT(HighestCounter(Out, Case.Self), 0) << Out;
        EXPECT_EQ(HighestCounter(Out, Case.Other), -1) << Out;
        // Nor the host's own pawn's.
        size_t Lines = 0, Own = 0;
        // The two checks above know just two names. This loop counts counter lines whatever their
        // owner, so a third owner makes Lines larger than Own.
        for (size_t At = Out.find("NetProbe counter owner="); At != FString::npos; At = Out.find("NetProbe counter owner=", At + 1))
        {
            ++Lines;
            // 23 is the length of "NetProbe counter owner=", and the 1 is the space after the
            // name. For Ana, 23 + 3 + 1 = 27 characters are compared, and a match adds one to Own.
            Own += Out.compare(At, 23 + strlen(Case.Self) + 1, FString("NetProbe counter owner=") + Case.Self + " ") == 0;
        }
        EXPECT_EQ(Lines, Own) << Out;
    }
}

TEST_F(NetScenario, KilledHostIsALossForEveryClientThatFallsBack)
{
    FChildProcess& Host = StartHost();
    ASSERT_TRUE(Host.WaitForOutput(HostReady, WaitSeconds)) << Host.ReadOutput();
    FChildProcess& A = JoinedClient("Ana");
    FChildProcess& B = JoinedClient("Bruno");
    // Both clients must be in the Practice world first, or the failure would be that of a pending
    // connection. A killed host says no goodbye, so the clients have to notice its silence, which
    // WaitSeconds leaves room for.
    Host.Kill();
    for (FChildProcess* Client : {&A, &B})
    {
        ASSERT_TRUE(Client->WaitForOutput(FellBack, WaitSeconds)) << Client->ReadOutput();
        const FString Out = Client->ReadOutput();
        // world=Practice is what tells this from a refused join, which reports world=none: here
        // the failure comes while the client world still exists.
        const size_t Lost = Out.find("NetProbe failure ConnectionLost world=Practice: ");
        EXPECT_NE(Lost, FString::npos) << Out;
        EXPECT_LT(Lost, Out.find(FellBack));
        EXPECT_NE(Out.find("NetProbe EndPlay owner="), FString::npos) << "the client world's actors end play";
        ExpectEndsNormally(*Client);
    }
}

TEST_F(NetScenario, ClientQuitLogsOutOnTheHostAtOnce)
{
    FChildProcess& Host = StartHost();
    ASSERT_TRUE(Host.WaitForOutput(HostReady, WaitSeconds)) << Host.ReadOutput();
    FChildProcess& A = JoinedClient("Ana");
    // The host must have logged the client in before it quits, or there would be no login for the
    // Logout line to answer.
    ASSERT_TRUE(Host.WaitForOutput("NetProbe PostLogin name=Ana", WaitSeconds));
    ExpectEndsNormally(A);
    ASSERT_TRUE(Host.WaitForOutput("NetProbe Logout name=Ana", WaitSeconds)) << Host.ReadOutput();
    // Told by the client, not found out by its silence.
    const FString Out = Host.ReadOutput();
    // Both ways of losing a client could end in Logout, so the reason in the host's output decides
    // which one happened.
    EXPECT_NE(Out.find("left (quit)"), FString::npos) << Out;
    EXPECT_EQ(Out.find("silent too long"), FString::npos) << Out;
    EXPECT_TRUE(Host.IsRunning());
}

TEST_F(NetScenario, SecondHostOnAUsedPortIsFatal)
{
    FChildProcess& First = StartHost("first");
    ASSERT_TRUE(First.WaitForOutput(HostReady, WaitSeconds)) << First.ReadOutput();
    FChildProcess& Second = StartHost("second");
    // The second process must end by itself. Wait gives an empty optional if it is still running
    // when the time is up, hence the has_value check before Status is read.
    const std::optional<int> Status = Second.Wait(WaitSeconds);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 3);
    const FString Out = Second.ReadOutput();
    EXPECT_NE(Out.find("Fatal: cannot listen on UDP port " + LexToString(int32(Port)) + ": "), FString::npos) << Out;
    // The first host's ready line contains this text, so finding it here would mean the second one
    // had opened a world despite the failed listen.
    EXPECT_EQ(Out.find("netMode=ListenServer"), FString::npos) << "never a silent local game";
    EXPECT_TRUE(First.IsRunning());
}

TEST_F(NetScenario, RandomDatagramsLeaveTheHostServing)
{
    FChildProcess& Host = StartHost();
    ASSERT_TRUE(Host.WaitForOutput(HostReady, WaitSeconds)) << Host.ReadOutput();
    // Joined before the noise starts, so the test covers a connection in use as well as the host's
    // handling of strangers.
    FChildProcess& A = JoinedClient("Ana");

    const int Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(Fd, 0);
    sockaddr_in To = {};
    To.sin_family = AF_INET;
    To.sin_port = htons(Port);
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A fixed seed sends the same bytes in every run, so a failure can be repeated.
    FRandomStream Random(20261027);
    uint8 Bytes[1500];
    for (int32 I = 0; I < 3000; ++I)
    {
        // Sizes start at 0, so empty datagrams can occur too. Only the first Size bytes are sent;
        // the rest of the buffer keeps older values.
        const int32 Size = Random.RandRange(0, int32(sizeof(Bytes)));
        for (int32 K = 0; K < Size; ++K)
            Bytes[K] = static_cast<uint8>(Random.RandRange(0, 255));
        // Every fourth one keeps a plausible ENet header (peer id 0x7FFF, a connect command).
        if (I % 4 == 0 && Size >= 8)
            Bytes[0] = 0x7F, Bytes[1] = 0xFF, Bytes[4] = 0x82;
        ::sendto(Fd, Bytes, size_t(Size), 0, reinterpret_cast<sockaddr*>(&To), sizeof(To));
        // Thirty pauses of 2 ms over the 3000 datagrams let the host read its socket. UDP drops
        // what a full receive buffer cannot take, and dropped noise tests nothing.
        if (I % 100 == 0)
            ::usleep(2000);
    }
    ::close(Fd);

    // The joined client keeps receiving, and a new one can join.
    const int32 Before = HighestCounter(A.ReadOutput(), "Ana");
    EXPECT_TRUE(A.WaitForOutput("NetProbe counter owner=Ana value=" + LexToString(Before + 20), WaitSeconds)) << A.ReadOutput();
    // The returned reference is not needed: JoinedClient makes its own checks for the ready line
    // and the counter.
    JoinedClient("Bruno");
    EXPECT_TRUE(Host.IsRunning());
    EXPECT_EQ(A.ReadOutput().find("NetProbe failure"), FString::npos) << A.ReadOutput();
}
