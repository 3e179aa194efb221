// The unreliable channel: an object's own messages between the host and the object's owner,
// bounded and validated like every decoder, never a way around the join or the reliable calls.
#include "NetTestSupport.h"

namespace
{
struct FSeen
{
    FNetConnectionId From = 0;
    uint32 NetId = 0;
    TArray<uint8> Payload;
};

class NetUnreliable : public FLoopbackFixture
{
protected:
    TArray<std::unique_ptr<FTestPawn>> HostPawns;
    uint32 PawnOfA = 0, PawnOfB = 0;
    TArray<FSeen> HostSeen;
    TArray<TArray<FSeen>> ClientSeen;

    void SetUp() override
    {
        FLoopbackFixture::SetUp();
        HostDriver->Host.OnUnreliable = [this](FNetConnection& From, uint32 NetId, void*, const uint8* Data, size_t Size) {
            HostSeen.push_back({From.Id, NetId, TArray<uint8>(Data, Data + Size)});
        };
        ClientSeen.resize(2);
        for (int32 I = 0; I < 2; ++I)
        {
            FTestClient& C = AddClient();
            C.Driver->Client.OnUnreliable = [this, I](uint32 NetId, void*, const uint8* Data, size_t Size) {
                ClientSeen[static_cast<size_t>(I)].push_back({0, NetId, TArray<uint8>(Data, Data + Size)});
            };
        }
        Step(10);
        for (int32 I = 0; I < 2; ++I)
        {
            HostPawns.push_back(std::make_unique<FTestPawn>());
            const uint32 Id = HostDriver->AddObject(HostPawns.back().get(), &TestPawnClass(), 30, false);
            HostDriver->SetObjectOwner(Id, ConnectionOf(I));
            (I == 0 ? PawnOfA : PawnOfB) = Id;
        }
        Step(3);
    }

    static TArray<uint8> Frame(ENetMessage Kind, const TArray<uint8>& Body)
    {
        TArray<uint8> P;
        NetFraming::AppendFrame(P, Kind, Body.data(), Body.size());
        return P;
    }
    static TArray<uint8> UnreliableBody(uint32 NetId, const TArray<uint8>& Payload)
    {
        FNetWriter W;
        W.WriteVarUint(NetId);
        W.WriteBytes(Payload.data(), Payload.size());
        return W.GetBuffer();
    }
};
} // namespace

TEST_F(NetUnreliable, MessagesReachTheHostWithTheSenderAndOnlyTheOwnerGetsTheHostsAnswers)
{
    const TArray<uint8> Move = {1, 2, 3};
    EXPECT_TRUE(Clients[0]->Driver->SendUnreliable(PawnOfA, Move));
    // Another player's pawn: carried, and the sender is named so the receiver can refuse it.
    EXPECT_TRUE(Clients[1]->Driver->SendUnreliable(PawnOfA, {9}));
    EXPECT_FALSE(Clients[0]->Driver->SendUnreliable(4242, {1})) << "an object the client does not have";
    Step(2);
    ASSERT_EQ(HostSeen.size(), 2u);
    std::sort(HostSeen.begin(), HostSeen.end(), [](const FSeen& L, const FSeen& R) { return L.From < R.From; });
    EXPECT_EQ(HostSeen[0].From, ConnectionOf(0));
    EXPECT_EQ(HostSeen[0].NetId, PawnOfA);
    EXPECT_EQ(HostSeen[0].Payload, Move);
    EXPECT_EQ(HostSeen[1].From, ConnectionOf(1));

    // The host's messages go to the object's owner only; several share a datagram.
    for (uint8 I = 0; I < 5; ++I)
        EXPECT_TRUE(HostDriver->SendUnreliable(PawnOfA, {I}));
    EXPECT_TRUE(HostDriver->SendUnreliable(PawnOfA, {}));
    const uint64 Before = HostTransport->GetWireBytesSent();
    Step(2);
    EXPECT_LT(HostTransport->GetWireBytesSent() - Before, 200u);
    ASSERT_EQ(ClientSeen[0].size(), 6u);
    EXPECT_EQ(ClientSeen[0][4].Payload, TArray<uint8>{4});
    EXPECT_TRUE(ClientSeen[0][5].Payload.empty());
    EXPECT_TRUE(ClientSeen[1].empty()) << "never to another connection";

    // An ownerless object's messages have nowhere to go; an over-long one is never sent.
    HostDriver->SetObjectOwner(PawnOfB, 0);
    EXPECT_FALSE(HostDriver->SendUnreliable(PawnOfB, {1}));
    EXPECT_FALSE(HostDriver->SendUnreliable(PawnOfA, TArray<uint8>(NetLimits::MaxUnreliableBytes + 1, 7)));
    EXPECT_FALSE(Clients[0]->Driver->SendUnreliable(PawnOfA, TArray<uint8>(NetLimits::MaxUnreliableBytes + 1, 7)));
    EXPECT_TRUE(HostDriver->SendUnreliable(PawnOfA, TArray<uint8>(NetLimits::MaxUnreliableBytes, 7)));
    Step(2);
    ASSERT_EQ(ClientSeen[0].size(), 7u);
    EXPECT_EQ(ClientSeen[0].back().Payload.size(), static_cast<size_t>(NetLimits::MaxUnreliableBytes));
}

TEST_F(NetUnreliable, BadDatagramsOnTheUnreliableChannelApplyNothingAndCountAsFaults)
{
    const struct
    {
        const char* What;
        TArray<uint8> Packet;
    } Cases[] = {
        // A call must not slip in beside the ordered channel.
        {"call frame", Frame(ENetMessage::Call, [] {
             FNetWriter W;
             W.WriteVarUint(1);
             W.WriteVarUint(SlotServerAct);
             W.WriteBytes(FRpcTable::EncodeArgs(int64(1)).data(), 8);
             return W.GetBuffer();
         }())},
        {"hello frame", Frame(ENetMessage::Hello, {0, 0})},
        {"no net id", Frame(ENetMessage::Unreliable, {})},
        {"broken net id", Frame(ENetMessage::Unreliable, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"over-long body", Frame(ENetMessage::Unreliable, UnreliableBody(PawnOfA, TArray<uint8>(NetLimits::MaxUnreliableBytes + 1, 1)))},
        {"broken framing", {static_cast<uint8>(ENetMessage::Unreliable), 0x05, 1}},
    };
    for (const auto& Case : Cases)
        Clients[0]->Driver->SendRawPacket(0, Case.Packet, ENetSendChannel::Unreliable);
    // And an unreliable frame on the reliable channel.
    Clients[0]->Driver->SendRawPacket(0, Frame(ENetMessage::Unreliable, UnreliableBody(PawnOfA, {1})));
    Step(3);
    EXPECT_TRUE(HostSeen.empty());
    EXPECT_TRUE(HostPawns[0]->ServerSeen.empty());
    const FNetConnection* A = HostDriver->FindConnection(ConnectionOf(0));
    ASSERT_TRUE(A);
    EXPECT_EQ(A->Faults, 7);
    // An unknown net id raced a destroy: ignored, no fault.
    Clients[0]->Driver->SendRawPacket(0, Frame(ENetMessage::Unreliable, UnreliableBody(777, {1})), ENetSendChannel::Unreliable);
    Step(2);
    EXPECT_EQ(A->Faults, 7);
    EXPECT_TRUE(HostSeen.empty());
    // One more fault reaches the limit.
    Clients[0]->Driver->SendRawPacket(0, Frame(ENetMessage::Unreliable, {}), ENetSendChannel::Unreliable);
    Step(3);
    EXPECT_EQ(HostDriver->GetConnections().size(), 1u);
}

TEST_F(NetUnreliable, BeforeTheJoinNothingIsTakenAndABurstPastTheFrameCapIsDroppedNotCutOff)
{
    // A connection that never said Hello: its unreliable message is a fault, not a delivery.
    FLoopbackTransport Raw(Network);
    FString Error;
    const FNetPeerId Peer = Raw.Connect("127.0.0.1", HostPort, NetLimits::NetVersion, Error);
    Step(3);
    const TArray<uint8> Early = Frame(ENetMessage::Unreliable, UnreliableBody(PawnOfA, {1}));
    Raw.Send(Peer, ENetSendChannel::Unreliable, Early.data(), Early.size());
    Step(3);
    EXPECT_TRUE(HostSeen.empty());

    // A burst of one frame: the first MaxUnreliablePerFrame are taken, the rest dropped.
    const int32 Burst = NetLimits::MaxUnreliablePerFrame + 40;
    for (int32 I = 0; I < Burst; ++I)
        Clients[0]->Driver->SendRawPacket(0, Frame(ENetMessage::Unreliable, UnreliableBody(PawnOfA, {1})), ENetSendChannel::Unreliable);
    Step(1);
    EXPECT_EQ(static_cast<int32>(HostSeen.size()), NetLimits::MaxUnreliablePerFrame);
    const FNetConnection* A = HostDriver->FindConnection(ConnectionOf(0));
    ASSERT_TRUE(A);
    EXPECT_EQ(A->UnreliableDropped, 40);
    EXPECT_EQ(A->Faults, 0);
    Clients[0]->Driver->SendUnreliable(PawnOfA, {2});
    Step(2);
    EXPECT_EQ(HostSeen.back().Payload, TArray<uint8>{2}) << "the next frame takes messages again";
}
