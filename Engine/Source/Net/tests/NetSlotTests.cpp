// Connection slots: what has not joined is bounded in time and number, a refused peer gives its
// slot back in the same frame, and joined players are never touched.
#include "Logging.h"
#include "NetTestSupport.h"

namespace
{
TArray<FString> GWarnings;
void CollectWarnings(const FString& Line, void*)
{
    if (Line.find("Warning:") != FString::npos)
        GWarnings.push_back(Line);
}

// A bare transport peer: connects with any data, sends what the test says, and records how it ended.
struct FStrangerPeer
{
    std::unique_ptr<FLoopbackTransport> Transport;
    FNetPeerId Peer = NetInvalidPeer;
    bool bUp = false;
    bool bEnded = false;
    uint32 Reason = 0;
    TArray<uint8> SendOnConnect; // raw bytes, as a first message
};

class NetSlots : public FLoopbackFixture
{
protected:
    TArray<std::unique_ptr<FStrangerPeer>> Strangers;

    void SetUp() override
    {
        FLoopbackFixture::SetUp();
        GWarnings.clear();
        FLog::SetHook(&CollectWarnings, nullptr);
    }
    void TearDown() override { FLog::SetHook(nullptr, nullptr); }

    FStrangerPeer& AddStranger(const FString& Address, uint32 ConnectData, TArray<uint8> SendOnConnect = {})
    {
        auto S = std::make_unique<FStrangerPeer>();
        S->Transport = std::make_unique<FLoopbackTransport>(Network);
        S->Transport->SetLocalAddress(Address);
        S->SendOnConnect = std::move(SendOnConnect);
        FString Error;
        S->Peer = S->Transport->Connect("127.0.0.1", HostPort, ConnectData, Error);
        Strangers.push_back(std::move(S));
        return *Strangers.back();
    }

    void StepAll(int32 Frames = 1)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Step(1);
            for (auto& S : Strangers)
            {
                FNetTransportEvent E;
                while (S->Transport->Poll(E))
                {
                    if (E.Type == FNetTransportEvent::EType::Connect)
                    {
                        S->bUp = true;
                        if (!S->SendOnConnect.empty())
                            S->Transport->Send(S->Peer, ENetSendChannel::Reliable, S->SendOnConnect.data(), S->SendOnConnect.size());
                    }
                    else if (E.Type == FNetTransportEvent::EType::Disconnect)
                    {
                        S->bUp = false;
                        S->bEnded = true;
                        S->Reason = E.Data;
                    }
                }
            }
        }
    }
    void StepSeconds(double Seconds) { StepAll(static_cast<int32>(Seconds * 60.0) + 1); }

    int32 PendingOnHost() const
    {
        int32 N = 0;
        for (const auto& [Id, C] : HostDriver->GetConnections())
            N += C.bLoggedIn ? 0 : 1;
        return N;
    }

    // One joined player, there before every case and untouched by all of them.
    FTestClient& JoinPlayer(const FString& Address = "127.0.0.1")
    {
        FTestClient& P = AddClient();
        P.Transport->SetLocalAddress(Address);
        return P;
    }
    void ExpectPlayerUntouched(const FTestClient& P)
    {
        EXPECT_TRUE(P.bWelcomed);
        EXPECT_TRUE(P.Failures.empty());
        EXPECT_TRUE(P.Driver->IsConnected());
        EXPECT_TRUE(LoggedOut.empty());
    }
};

TArray<uint8> Garbage() { return {0xFF, 0x13, 0x37, 0x00, 0x42}; }
TArray<uint8> CallBeforeHello()
{
    TArray<uint8> P;
    const uint8 Body[] = {1, 0};
    NetFraming::AppendFrame(P, ENetMessage::Call, Body, sizeof(Body));
    return P;
}
} // namespace

using EReason = ENetDisconnectReason;
struct FSlotCase
{
    const char* Name;
    int32 Peers; // from one address (10.0.0.9), all alike
    uint32 ConnectData;
    TArray<uint8> First; // sent on connect; none stays idle
    double WaitSeconds;
    EReason LastReason;  // how the last stranger ended
    int32 PendingAfter;  // still in the handshake afterwards
};

void PrintTo(const FSlotCase& Case, std::ostream* Out) { *Out << Case.Name; }

class NetSlotTable : public NetSlots, public testing::WithParamInterface<FSlotCase>
{
};

const FSlotCase SlotCases[] = {
    {"IdlePastTheDeadline", 1, NetLimits::NetVersion, {}, NetLimits::JoinDeadlineSeconds + 0.1, EReason::JoinTimeout, 0},
    {"FifthPendingFromOneAddress", NetLimits::MaxPendingPerAddress + 1, NetLimits::NetVersion, {}, 0.1, EReason::Busy,
     NetLimits::MaxPendingPerAddress},
    {"OlderVersion", 1, NetLimits::NetVersion - 1, {}, 0.1, EReason::OutdatedClient, 0},
    {"NewerVersion", 1, NetLimits::NetVersion + 1, {}, 0.1, EReason::OutdatedServer, 0},
    {"MalformedFirstMessage", 1, NetLimits::NetVersion, Garbage(), 0.1, EReason::Faults, 0},
    {"CallBeforeTheJoin", 1, NetLimits::NetVersion, CallBeforeHello(), 0.1, EReason::Faults, 0},
};

TEST_P(NetSlotTable, EndsAsExpectedAndLeavesTheJoinedPlayerAlone)
{
    const FSlotCase& Case = GetParam();
    FTestClient& Player = JoinPlayer();
    StepAll(5);
    ASSERT_TRUE(Player.bWelcomed);
    for (int32 I = 0; I < Case.Peers; ++I)
        AddStranger("10.0.0.9", Case.ConnectData, Case.First);
    StepSeconds(Case.WaitSeconds);

    EXPECT_TRUE(Strangers.back()->bEnded);
    EXPECT_EQ(Strangers.back()->Reason, static_cast<uint32>(Case.LastReason));
    EXPECT_EQ(PendingOnHost(), Case.PendingAfter);
    // Nothing holds a transport slot beyond the player and what is still pending.
    EXPECT_EQ(HostTransport->GetPeerCount(), 1 + Case.PendingAfter);
    ExpectPlayerUntouched(Player);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetSlotTable, testing::ValuesIn(SlotCases),
                         [](const testing::TestParamInfo<FSlotCase>& Info) { return FString(Info.param.Name); });

TEST_F(NetSlots, ARefusedPeerIsResetInTheFrameItIsRefused)
{
    FTestClient& Player = JoinPlayer();
    StepAll(5);
    const int32 Before = HostTransport->GetPeerCount();
    AddStranger("10.0.0.9", NetLimits::NetVersion - 1);
    // The first step carries the connect to the host, which refuses it at once.
    StepAll(1);
    EXPECT_EQ(HostTransport->GetPeerCount(), Before);
    EXPECT_EQ(HostDriver->GetConnections().size(), 1u);
    ExpectPlayerUntouched(Player);
}

TEST_F(NetSlots, JoinedPlayersDoNotCountAgainstTheirAddress)
{
    // More players than the per-address cap behind one address, joining one after another.
    for (int32 I = 0; I < NetLimits::MaxPendingPerAddress + 2; ++I)
    {
        JoinPlayer("192.168.1.1");
        StepAll(3);
    }
    // And the cap's worth of joins in progress from that same address on top.
    for (int32 I = 0; I < NetLimits::MaxPendingPerAddress; ++I)
        AddStranger("192.168.1.1", NetLimits::NetVersion);
    StepSeconds(NetLimits::JoinDeadlineSeconds + 0.1);
    for (const auto& P : Clients)
        ExpectPlayerUntouched(*P);
    for (const auto& S : Strangers)
        EXPECT_EQ(S->Reason, static_cast<uint32>(ENetDisconnectReason::JoinTimeout)) << "admitted to the handshake, then expired";
    EXPECT_EQ(HostDriver->GetConnections().size(), static_cast<size_t>(NetLimits::MaxPendingPerAddress + 2));
}

TEST_F(NetSlots, TheHandshakeReserveNeverTakesAJoinedPlayersPlace)
{
    for (int32 I = 0; I + 1 < NetLimits::MaxClients; ++I)
    {
        JoinPlayer(Printf("10.3.%d.%d", I / 4, I % 4));
        StepAll(2);
    }
    // The reserve filled from enough addresses that no per-address cap is reached.
    TArray<FStrangerPeer*> Filled;
    for (int32 I = 0; I < NetLimits::MaxPendingConnections; ++I)
        Filled.push_back(&AddStranger(Printf("10.4.%d.1", I / NetLimits::MaxPendingPerAddress), NetLimits::NetVersion));
    StepAll(2);
    EXPECT_EQ(PendingOnHost(), NetLimits::MaxPendingConnections);

    // The last player's place is still there: the oldest pending connection makes room.
    JoinPlayer("10.5.0.1");
    StepAll(5);
    for (const auto& P : Clients)
        ExpectPlayerUntouched(*P);
    EXPECT_EQ(Filled[0]->Reason, static_cast<uint32>(ENetDisconnectReason::Busy));
    EXPECT_FALSE(Filled[1]->bEnded);
    EXPECT_EQ(PendingOnHost(), NetLimits::MaxPendingConnections - 1);

    // Beyond the players' places a finished handshake is refused with a text, and gives its slot back.
    FTestClient& Late = AddClient();
    Late.Transport->SetLocalAddress("10.5.0.2");
    StepAll(10);
    ASSERT_EQ(Late.Failures.size(), 1u);
    EXPECT_EQ(Late.Failures[0].first, ENetworkFailure::PendingConnectionFailure);
    EXPECT_EQ(Late.Failures[0].second, "the host is full");
    StepSeconds(NetLimits::RefusalLingerSeconds);
    EXPECT_EQ(HostTransport->GetPeerCount(), NetLimits::MaxClients + NetLimits::MaxPendingConnections - 1);
}

TEST_F(NetSlots, ARefusedJoinGetsItsTextButHoldsItsSlotOnlyBriefly)
{
    FTestClient& Player = JoinPlayer();
    StepAll(5);
    RefuseWith = "Sala llena";
    FTestClient& Refused = AddClient();
    Refused.Transport->SetLocalAddress("10.0.0.7");
    // Until the host has refused; then the refused side vanishes without acknowledging anything.
    for (int32 I = 0; I < 60 && PreLoginSeen.size() < 2; ++I)
        StepAll(1);
    ASSERT_EQ(PreLoginSeen.size(), 2u);
    Refused.Transport->Vanish();
    StepAll(1);
    EXPECT_EQ(HostTransport->GetPeerCount(), 2) << "the refusal waits for its acknowledgement";
    StepSeconds(NetLimits::RefusalLingerSeconds + 0.1);
    EXPECT_EQ(HostTransport->GetPeerCount(), 1) << "reset after the linger, not after the transport's timeout";
    EXPECT_EQ(HostDriver->GetConnections().size(), 1u);
    ExpectPlayerUntouched(Player);
}

TEST_F(NetSlots, TurnedAwayConnectionsAreCountedInOneWarningASecond)
{
    for (int32 I = 0; I < 20; ++I)
        AddStranger(Printf("10.6.0.%d", I), NetLimits::NetVersion - 1);
    StepAll(1);
    ASSERT_EQ(GWarnings.size(), 1u);
    EXPECT_NE(GWarnings[0].find("turned away 20 connections before they joined (wrong version 20, busy 0"), FString::npos) << GWarnings[0];
    // More within the second: counted, not logged yet.
    for (int32 I = 0; I < 6; ++I)
        AddStranger("10.7.0.1", NetLimits::NetVersion);
    StepAll(30);
    EXPECT_EQ(GWarnings.size(), 1u);
    StepSeconds(NetLimits::TurnedAwayWarningSeconds);
    ASSERT_EQ(GWarnings.size(), 2u);
    EXPECT_NE(GWarnings[1].find("turned away 2 connections before they joined (wrong version 0, busy 2"), FString::npos) << GWarnings[1];
}
