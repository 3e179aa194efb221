// A real client session fed the input as the host's packets. A raw host on the loopback network
// accepts the join and welcomes it to a map; then every packet of the input reaches the client,
// which ticks its world after each. Input: packets as [length u16 little-endian][bytes].
#include <cstdint>
#include <cstdlib>

#include "NetTestWorld.h"

namespace
{
UWorld* OpenMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    if (Map != "Survival")
    {
        Error = "No map named " + Map;
        return nullptr;
    }
    return OpenNetTestWorld(GI, Map, Mode, AGameModeBase::StaticClass());
}

constexpr uint16 HostPort = 7777;
constexpr float Dt = 1.f / 60.f;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    EnsureEngine();
    {
        FLoopbackNetwork Network(3);
        FLoopbackTransport Host(Network);
        FString Error;
        if (!Host.Listen(HostPort, Error))
            std::abort();
        UGameInstance* GI = NewObject<UGameInstance>();
        GI->CreateLocalPlayer(ULocalPlayer::StaticClass());
        FNetClientSession Session(GI, FNetTravel{&OpenMap, "Survival"});
        Session.Join("127.0.0.1:7777?Name=Fuzz", std::make_unique<FLoopbackTransport>(Network));

        FNetPeerId Client = NetInvalidPeer;
        const auto Frame = [&] {
            Network.Step(Dt);
            FNetTransportEvent E;
            while (Host.Poll(E))
                if (E.Type == FNetTransportEvent::EType::Connect && Client == NetInvalidPeer)
                {
                    Client = E.Peer;
                    FNetWriter W;
                    FNetWelcome{FName("Survival"), 1, 0}.Write(W);
                    TArray<uint8> Packet;
                    NetFraming::AppendFrame(Packet, ENetMessage::Welcome, W.GetBuffer().data(), W.Num());
                    Host.Send(Client, ENetSendChannel::Reliable, Packet.data(), Packet.size());
                }
            Session.Tick(Dt);
        };
        for (int32 I = 0; I < 10; ++I)
            Frame();
        size_t At = 0;
        while (At + 2 <= Size && Client != NetInvalidPeer)
        {
            size_t Length = Data[At] | (size_t(Data[At + 1]) << 8);
            At += 2;
            Length = std::min(Length, Size - At);
            Host.Send(Client, ENetSendChannel::Reliable, Data + At, Length);
            At += Length;
            Frame();
        }
        for (int32 I = 0; I < 3; ++I)
            Frame();
        if (UWorld* World = GI->GetWorld())
            World->DestroyWorld(true);
    }
    DestroyAllObjects();
    GEngine = nullptr;
    return 0;
}
