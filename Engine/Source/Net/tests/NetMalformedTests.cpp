// Garbage from a peer: dropped whole, never applied, never a crash, and the other players go on.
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

class NetMalformed : public FLoopbackFixture
{
protected:
    TArray<std::unique_ptr<FTestPawn>> HostPawns;
    uint32 PawnOfAttacker = 0, PawnOfVictim = 0;

    void SetUp() override
    {
        FLoopbackFixture::SetUp();
        GWarnings.clear();
        FLog::SetHook(&CollectWarnings, nullptr);
        AddClient(); // the attacker
        AddClient(); // an honest player
        Step(10);
        for (int I = 0; I < 2; ++I)
        {
            HostPawns.push_back(std::make_unique<FTestPawn>());
            const uint32 Id = HostDriver->AddObject(HostPawns.back().get(), &TestPawnClass(), 30, false);
            HostDriver->SetObjectOwner(Id, ConnectionOf(I));
            (I == 0 ? PawnOfAttacker : PawnOfVictim) = Id;
        }
        Step(3);
    }
    void TearDown() override { FLog::SetHook(nullptr, nullptr); }

    TArray<uint8> CallBody(uint32 NetId, uint32 Slot, const TArray<uint8>& Args)
    {
        FNetWriter W;
        W.WriteVarUint(NetId);
        W.WriteVarUint(Slot);
        W.WriteBytes(Args.data(), Args.size());
        return W.GetBuffer();
    }
    TArray<uint8> Packet(ENetMessage Kind, const TArray<uint8>& Body)
    {
        TArray<uint8> P;
        NetFraming::AppendFrame(P, Kind, Body.data(), Body.size());
        return P;
    }
    bool HostUntouched() const
    {
        return HostPawns[0]->ServerSeen.empty() && HostPawns[0]->LastCredential.empty() && HostPawns[1]->ServerSeen.empty();
    }
    // The honest client still gets its calls through and its values back.
    void ExpectHonestPlayerServed()
    {
        const int64 Seq = static_cast<int64>(HostPawns[1]->ServerSeen.size()) + 1;
        Clients[1]->Driver->SendCall(PawnOfVictim, SlotServerAct, FRpcTable::EncodeArgs(Seq));
        HostPawns[1]->Health = static_cast<float>(Seq);
        Step(3);
        ASSERT_FALSE(HostPawns[1]->ServerSeen.empty());
        EXPECT_EQ(HostPawns[1]->ServerSeen.back(), Seq);
        EXPECT_EQ(Clients[1]->Pawn(PawnOfVictim)->Health, static_cast<float>(Seq));
    }
};
} // namespace

TEST_F(NetMalformed, TableOfBadPacketsAppliesNothing)
{
    FString Invalid = "\xC3\x28";
    FNetWriter Deep;
    Deep.WriteVarUint(PawnOfAttacker);
    Deep.WriteVarUint(SlotServerAct);
    const TArray<uint8> Good = CallBody(PawnOfAttacker, SlotServerAct, FRpcTable::EncodeArgs(int64(1)));
    const std::pair<const char*, TArray<uint8>> Cases[] = {
        {"empty", {}},
        {"truncated call", {Good.begin(), Good.end() - 1}},
        {"trailing bytes", [&] { auto B = Good; B.push_back(0); return B; }()},
        {"huge string count", CallBody(PawnOfAttacker, SlotServerAuthenticate, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"string past the end", CallBody(PawnOfAttacker, SlotServerAuthenticate, {0x10, 'a'})},
        {"oversize string", CallBody(PawnOfAttacker, SlotServerAuthenticate, FRpcTable::EncodeArgs(FString(4097, 'x')))},
        {"invalid UTF-8", CallBody(PawnOfAttacker, SlotServerAuthenticate, FRpcTable::EncodeArgs(Invalid))},
        {"unknown slot", CallBody(PawnOfAttacker, 77, FRpcTable::EncodeArgs(int64(1)))},
        {"client call sent to the host", CallBody(PawnOfAttacker, SlotClientNotice, FRpcTable::EncodeArgs(true, FString("x")))},
        {"bad length", CallBody(0xFFFFFFFF, SlotServerAct, {})},
    };
    for (const auto& [What, Body] : Cases)
        Clients[0]->Driver->SendRawPacket(0, Packet(ENetMessage::Call, Body));
    // Framing faults and messages the host never takes.
    Clients[0]->Driver->SendRawPacket(0, {});
    Clients[0]->Driver->SendRawPacket(0, {0xEE, 0x01, 0x00});
    Clients[0]->Driver->SendRawPacket(0, Packet(ENetMessage::Spawn, {1, 2, 3}));
    Step(5);
    EXPECT_TRUE(HostUntouched());
    // The attacker kept faulting and was cut off with one Warning naming its address and fault.
    EXPECT_EQ(HostDriver->GetConnections().size(), 1u);
    ASSERT_EQ(GWarnings.size(), 1u);
    EXPECT_NE(GWarnings[0].find("Net: disconnecting 127.0.0.1:"), FString::npos) << GWarnings[0];
    ExpectHonestPlayerServed();
}

TEST_F(NetMalformed, DeepRecordsAndHugeArraysAreRefused)
{
    // A client sending a property-shaped block in a call: arrays nested past the depth limit.
    TArray<uint8> Args;
    for (int I = 0; I < 20; ++I)
        Args.push_back(1);
    Clients[0]->Driver->SendRawFrame(0, ENetMessage::Call, CallBody(PawnOfAttacker, SlotServerAct, Args));
    // And a block for the client's own decoder: a spawn with a count of four billion members.
    FNetWriter Spawn;
    Spawn.WriteVarUint(999);
    NetWrite(Spawn, FName("TestPawn"));
    Spawn.WriteU8(0);
    Spawn.WriteVarUint(0xFFFFFFF0u);
    HostDriver->SendRawFrame(ConnectionOf(1), ENetMessage::Spawn, Spawn.GetBuffer());
    // A spawn of a class nobody knows, and one whose second member is broken: neither appears.
    FNetWriter Unknown;
    Unknown.WriteVarUint(1000);
    NetWrite(Unknown, FName("NoSuchClass"));
    Unknown.WriteU8(0);
    Unknown.WriteVarUint(0);
    HostDriver->SendRawFrame(ConnectionOf(1), ENetMessage::Spawn, Unknown.GetBuffer());
    FNetWriter Broken;
    Broken.WriteVarUint(1001);
    NetWrite(Broken, FName("TestPawn"));
    Broken.WriteU8(0);
    Broken.WriteVarUint(2);
    Broken.WriteVarUint(0);
    NetWrite(Broken, 5.f);
    Broken.WriteVarUint(5); // LifeState: a name of invalid UTF-8
    Broken.WriteVarUint(1);
    Broken.WriteU8(0xFF);
    HostDriver->SendRawFrame(ConnectionOf(1), ENetMessage::Spawn, Broken.GetBuffer());
    Step(3);
    EXPECT_TRUE(HostUntouched());
    EXPECT_FALSE(Clients[1]->Pawn(999));
    EXPECT_FALSE(Clients[1]->Pawn(1000));
    EXPECT_FALSE(Clients[1]->Pawn(1001));
    ExpectHonestPlayerServed();
}

TEST_F(NetMalformed, SeededFuzzOfMutatedRealPacketsNeverCrashesOrApplies)
{
    // Real packets of every kind the attacker could send, then mutated bytes of them.
    TArray<TArray<uint8>> Seeds = {
        Packet(ENetMessage::Call, CallBody(PawnOfVictim, SlotServerAct, FRpcTable::EncodeArgs(int64(5)))),
        Packet(ENetMessage::Call, CallBody(PawnOfVictim, SlotServerAuthenticate, FRpcTable::EncodeArgs(FString("secret")))),
        Packet(ENetMessage::Hello, [] {
            FNetWriter W;
            FNetHello{"?Name=x", "id"}.Write(W);
            return W.GetBuffer();
        }()),
    };
    FRandomStream Random(20240131);
    for (int32 Round = 0; Round < 3000; ++Round)
    {
        TArray<uint8> P = Seeds[Random.RandRange(0, static_cast<int32>(Seeds.size()) - 1)];
        const int32 Mutations = Random.RandRange(1, 4);
        for (int32 M = 0; M < Mutations; ++M)
        {
            const int32 Op = Random.RandRange(0, 3);
            const int32 At = P.empty() ? 0 : Random.RandRange(0, static_cast<int32>(P.size()) - 1);
            if (Op == 0 && !P.empty())
                P[At] = static_cast<uint8>(Random.RandRange(0, 255));
            else if (Op == 1 && !P.empty())
                P.erase(P.begin() + At);
            else if (Op == 2)
                P.insert(P.begin() + At, static_cast<uint8>(Random.RandRange(0, 255)));
            else
                P.resize(static_cast<size_t>(Random.RandRange(0, static_cast<int32>(P.size()))));
        }
        // Fresh attackers, since each one is cut off after a few faults.
        if (Round % 50 == 0)
        {
            if (Clients.size() > 2)
                Clients.pop_back();
            AddClient();
            Step(3);
        }
        Clients.back()->Driver->SendRawPacket(0, P);
        Clients.back()->Transport->SendRawDatagram(1, P.data(), P.size());
        if (Round % 10 == 0)
            Step(1);
    }
    Step(10);
    // The victim's pawn is owned by the honest client: no mutated call on it may have run.
    EXPECT_TRUE(HostPawns[1]->ServerSeen.empty());
    EXPECT_TRUE(HostPawns[1]->LastCredential.empty());
    ExpectHonestPlayerServed();
}

TEST_F(NetMalformed, PerFrameCapsCutOffAFloodingPeer)
{
    for (int I = 0; I < NetLimits::MaxCallsPerFrame + 10; ++I)
        Clients[0]->Driver->SendCall(PawnOfAttacker, SlotServerAct, FRpcTable::EncodeArgs(int64(I + 1)));
    Step(5);
    EXPECT_EQ(HostDriver->GetConnections().size(), 1u);
    EXPECT_EQ(HostPawns[0]->ServerSeen.size(), static_cast<size_t>(NetLimits::MaxCallsPerFrame));
    ExpectHonestPlayerServed();
}
