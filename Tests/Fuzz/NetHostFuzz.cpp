// A real listen host on the loopback network and a raw peer. The peer connects and, when the
// first byte is odd, sends a valid join; then every packet of the input reaches the host, which
// ticks its world after each. Packets: [flags u8][length u16 little-endian][bytes]; flag 1 sends
// on the unreliable channel, flag 2 sends the bytes as a call on the peer's own controller
// (net id from the welcome, then the bytes: slot and arguments).
#include <cstdint>
#include <cstdlib>

#include "NetTestWorld.h"

namespace
{
constexpr uint16 HostPort = 7777;
constexpr float Dt = 1.f / 60.f;

TArray<uint8> FramePacket(ENetMessage Kind, const TArray<uint8>& Body)
{
    TArray<uint8> Packet;
    NetFraming::AppendFrame(Packet, Kind, Body.data(), Body.size());
    return Packet;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
        return 0;
    EnsureEngine();
    {
        FLoopbackNetwork Network(5);
        UGameInstance* GI = NewObject<UGameInstance>();
        UWorld* World = OpenNetTestWorld(GI, "Survival", NM_ListenServer, AGameModeBase::StaticClass());
        FString Error;
        if (!UNetDriver::Listen(World, std::make_unique<FLoopbackTransport>(Network), HostPort, Error))
            std::abort();

        FLoopbackTransport Peer(Network);
        const FNetPeerId Host = Peer.Connect("127.0.0.1", HostPort, NetLimits::NetVersion, Error);
        uint32 ControllerNetId = 0;
        const auto Frame = [&] {
            Network.Step(Dt);
            NetTickWorld(World, Dt);
            FNetTransportEvent E;
            while (Peer.Poll(E))
            {
                if (E.Type != FNetTransportEvent::EType::Receive)
                    continue;
                TArray<FNetFrame> Frames;
                const char* Fault = nullptr;
                if (!NetFraming::SplitPacket(E.Payload.data(), E.Payload.size(), Frames, Fault))
                    continue;
                for (const FNetFrame& F : Frames)
                {
                    FNetWelcome Welcome;
                    if (F.Kind == ENetMessage::Welcome &&
                        NetDecodeExact(F.Body, F.Size, [&](FNetReader& R) { return Welcome.Read(R); }, Fault))
                        ControllerNetId = Welcome.ControllerNetId;
                }
            }
        };
        Frame();
        if (Data[0] & 1)
        {
            FNetWriter W;
            FNetHello{"?Name=Fuzz", "fuzz-peer"}.Write(W);
            const TArray<uint8> Packet = FramePacket(ENetMessage::Hello, W.GetBuffer());
            Peer.Send(Host, ENetSendChannel::Reliable, Packet.data(), Packet.size());
        }
        for (int32 I = 0; I < 5; ++I)
            Frame();
        size_t At = 1;
        while (At + 3 <= Size)
        {
            const uint8 Flags = Data[At];
            size_t Length = Data[At + 1] | (size_t(Data[At + 2]) << 8);
            At += 3;
            Length = std::min(Length, Size - At);
            TArray<uint8> Bytes(Data + At, Data + At + Length);
            At += Length;
            if (Flags & 2)
            {
                FNetWriter Call;
                Call.WriteVarUint(ControllerNetId);
                Call.WriteBytes(Bytes.data(), Bytes.size());
                Bytes = FramePacket(ENetMessage::Call, Call.GetBuffer());
            }
            Peer.Send(Host, (Flags & 1) ? ENetSendChannel::Unreliable : ENetSendChannel::Reliable, Bytes.data(), Bytes.size());
            Frame();
        }
        for (int32 I = 0; I < 3; ++I)
            Frame();
        World->DestroyWorld(true);
    }
    DestroyAllObjects();
    GEngine = nullptr;
    return 0;
}
