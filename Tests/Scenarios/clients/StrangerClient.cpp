// A scenario client that plays a stranger who can reach the host's port: plain ENet, no game, no
// credential. Either it holds N connections with the right net version and sends nothing, or it
// opens connections at a rate with random connect data (every second one with the right version,
// so its payloads reach the host's decoder) and sends random payloads on each. It binds to a local
// address of its own so that the host sees it as another address than the real clients.
//
//   KRVStrangerClient 127.0.0.1:P -KRVStrangerBind=127.0.0.2 -KRVStrangerIdle=200 -KRVStrangerFor=12
//   KRVStrangerClient 127.0.0.1:P -KRVStrangerBind=127.0.0.2 -KRVStrangerRate=50 -KRVStrangerFor=20
//
// It ends after -KRVStrangerFor= seconds with one line
// "KRV_STRANGER_DONE up=<connections still up> connected=<ever connected> attempts=<connects begun>".
#include <enet/enet.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NetLimits.h"
#include "PlatformTime.h"

namespace
{
volatile std::sig_atomic_t GStop = 0;
extern "C" void HandleTermination(int) { GStop = 1; }

// The value after "-Name=" among the arguments, or Default.
std::string Option(int argc, char** argv, const char* Name, const char* Default)
{
    const std::string Prefix = std::string("-") + Name + "=";
    for (int I = 1; I < argc; ++I)
        if (std::strncmp(argv[I], Prefix.c_str(), Prefix.size()) == 0)
            return argv[I] + Prefix.size();
    return Default;
}

int Run(int argc, char** argv)
{
    if (argc < 2 || std::strchr(argv[1], ':') == nullptr)
    {
        std::fprintf(stderr, "usage: KRVStrangerClient <ip:port> -KRVStrangerBind=<ip> (-KRVStrangerIdle=N | -KRVStrangerRate=R) -KRVStrangerFor=S\n");
        return 2;
    }
    const std::string Target = argv[1];
    const std::string Bind = Option(argc, argv, "KRVStrangerBind", "127.0.0.2");
    const int Idle = std::atoi(Option(argc, argv, "KRVStrangerIdle", "0").c_str());
    const double Rate = std::atof(Option(argc, argv, "KRVStrangerRate", "0").c_str());
    const double For = std::atof(Option(argc, argv, "KRVStrangerFor", "10").c_str());
    const unsigned Seed = static_cast<unsigned>(std::atoi(Option(argc, argv, "KRVStrangerSeed", "1").c_str()));
    if ((Idle <= 0) == (Rate <= 0) || For <= 0)
    {
        std::fprintf(stderr, "KRVStrangerClient needs exactly one of -KRVStrangerIdle=N and -KRVStrangerRate=R, and -KRVStrangerFor=S\n");
        return 2;
    }
    std::signal(SIGTERM, &HandleTermination);
    std::signal(SIGINT, &HandleTermination);
    if (enet_initialize() != 0)
        return 3;

    ENetAddress Local{};
    ENetAddress Remote{};
    const size_t Colon = Target.rfind(':');
    if (enet_address_set_host_ip(&Local, Bind.c_str()) != 0 || enet_address_set_host_ip(&Remote, Target.substr(0, Colon).c_str()) != 0)
        return 2;
    Local.port = 0;
    Remote.port = static_cast<enet_uint16>(std::atoi(Target.c_str() + Colon + 1));
    const size_t Slots = Idle > 0 ? static_cast<size_t>(Idle) : std::min<size_t>(4000, static_cast<size_t>(Rate * For) + 1);
    ENetHost* Host = enet_host_create(&Local, Slots, 2, 0, 0);
    if (!Host)
    {
        std::fprintf(stderr, "cannot bind %s\n", Bind.c_str());
        return 3;
    }

    std::mt19937 Random(Seed);
    int Attempts = 0, Connected = 0;
    auto Open = [&](enet_uint32 Data) {
        if (enet_host_connect(Host, &Remote, 2, Data))
            ++Attempts;
    };
    if (Idle > 0)
        for (int I = 0; I < Idle; ++I)
            Open(NetLimits::NetVersion);

    const double Start = FPlatformTime::Seconds();
    double NextOpen = Start;
    while (!GStop && FPlatformTime::Seconds() - Start < For)
    {
        if (Rate > 0)
            for (; NextOpen <= FPlatformTime::Seconds(); NextOpen += 1.0 / Rate)
                Open(Attempts % 2 ? static_cast<enet_uint32>(Random()) : NetLimits::NetVersion);
        ENetEvent Event{};
        while (enet_host_service(Host, &Event, 5) > 0)
        {
            if (Event.type == ENET_EVENT_TYPE_CONNECT)
            {
                ++Connected;
                if (Rate > 0)
                    for (int K = 1 + static_cast<int>(Random() % 3); K > 0; --K)
                    {
                        std::vector<enet_uint8> Bytes(1 + Random() % 200);
                        for (enet_uint8& B : Bytes)
                            B = static_cast<enet_uint8>(Random());
                        const bool bReliable = Random() % 2 == 0;
                        ENetPacket* Packet = enet_packet_create(Bytes.data(), Bytes.size(), bReliable ? ENET_PACKET_FLAG_RELIABLE : 0);
                        if (enet_peer_send(Event.peer, bReliable ? 0 : 1, Packet) != 0)
                            enet_packet_destroy(Packet);
                    }
            }
            else if (Event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(Event.packet);
        }
    }
    int Up = 0;
    for (size_t I = 0; I < Host->peerCount; ++I)
        if (Host->peers[I].state == ENET_PEER_STATE_CONNECTED)
            ++Up;
    std::printf("KRV_STRANGER_DONE up=%d connected=%d attempts=%d\n", Up, Connected, Attempts);
    std::fflush(stdout);
    for (size_t I = 0; I < Host->peerCount; ++I)
        enet_peer_reset(&Host->peers[I]);
    enet_host_destroy(Host);
    enet_deinitialize();
    return 0;
}
} // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
