/*
 * Turns ENet hosts, peers and events into the transport interface, and parses the address a join
 * starts from. Listen or Connect creates the one ENet host. Each peer the caller knows has a
 * numeric id, kept both in ENet's per-peer data pointer and in a map, and the two must change
 * together. Poll drives everything: it sweeps stale handshakes, services the socket and translates
 * one event per call. Send only queues, so packets leave on a later Poll or Flush. Address parsing
 * stands apart and yields the dotted form that Connect requires.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <enet/enet.h>
#include <mutex>
#include <netdb.h>

#include "Logging.h"
#include "NetTransport.h"
#include "PlatformTime.h"

namespace
{
// enet_initialize is process-wide; count its users.
std::mutex GEnetLock;
int32 GEnetUsers = 0;

// Matches ENetSendChannel: Send casts the enum to the channel index, and Poll reads index 0 as
// reliable.
constexpr size_t ChannelCount = 2;

bool IsDecimal(FStringView S)
{
    // Five digits are enough for 65535 and keep the later Atoi result at 99999 or less, well
    // inside int32. Empty text, signs and spaces fail.
    if (S.empty() || S.size() > 5)
        return false;
    for (char C : S)
        if (C < '0' || C > '9')
            return false;
    return true;
}

bool IsDottedIpv4(FStringView S)
{
    in_addr Addr{};
    // inet_pton needs a terminated string, which a view does not promise.
    const FString Text(S);
    // inet_pton accepts exactly four decimal octets, no shorthand forms.
    return inet_pton(AF_INET, Text.c_str(), &Addr) == 1;
}

// Digits and dots only: meant as an IPv4 address, so never handed to the resolver ("127.1", "300.1.2.3").
bool IsNumericHost(FStringView S)
{
    // Empty text also passes, so ParseNetAddress rejects an empty host before asking.
    for (char C : S)
        if (C != '.' && (C < '0' || C > '9'))
            return false;
    return true;
}

// The system's resolver, IPv4 only: ENet speaks nothing else.
bool ResolveWithSystem(const FString& Name, FString& OutIpv4)
{
    addrinfo Hints{};
    // With the family fixed to IPv4 and one socket type, the list holds no IPv6 entries or repeats
    // per socket type. Only its first address is used.
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_DGRAM;
    addrinfo* Found = nullptr;
    if (getaddrinfo(Name.c_str(), nullptr, &Hints, &Found) != 0 || !Found)
        return false;
    char Text[INET_ADDRSTRLEN] = {};
    const bool bOk = Found->ai_family == AF_INET &&
                     inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr, Text, sizeof(Text));
    freeaddrinfo(Found);
    if (bOk)
        OutIpv4 = Text;
    return bOk;
}

// An empty function means the system's resolver answers.
FNetNameResolver& ResolverSeam()
{
    static FNetNameResolver Resolver;
    return Resolver;
}
} // namespace

void SetNetNameResolverForTests(FNetNameResolver Resolver) { ResolverSeam() = std::move(Resolver); }

bool LooksLikeNetAddress(FStringView Text)
{
    // A bare name such as "myhost" counts as a map, while "myhost:7777" counts as an address
    // because of the colon. "localhost" has neither mark and needs its own test.
    return Text.find(':') != FStringView::npos || Text.find('.') != FStringView::npos || EqualsIgnoreCase(Text, "localhost");
}

// Splits off the port, then tries localhost, a numeric address and a name, in that order, so only
// real names can block in the resolver. OutHost is written on success only, but OutPort may
// already have changed when this fails.
bool ParseNetAddress(FStringView Text, uint16 DefaultPort, FString& OutHost, uint16& OutPort, FString& OutError)
{
    // The reasons never repeat the address: failure texts end up in files a player may share.
    if (!Text.empty() && Text.front() == '[')
    {
        OutError = "IPv6 addresses are not supported; use an IPv4 address or a host name";
        return false;
    }
    FStringView HostPart = Text;
    OutPort = DefaultPort;
    const size_t Colon = Text.find(':');
    if (Colon != FStringView::npos)
    {
        const FStringView PortPart = Text.substr(Colon + 1);
        // Text that is not a plain number becomes 0 and fails the range check with the rest:
        // "host:", "host:0" and "host:70000" all end here. So does "::1", whose port part after
        // the first colon is ":1".
        const int32 Port = IsDecimal(PortPart) ? Atoi(PortPart) : 0;
        if (Port < 1 || Port > 65535)
        {
            OutError = "the address has no valid port";
            return false;
        }
        OutPort = static_cast<uint16>(Port);
        HostPart = Text.substr(0, Colon);
    }
    if (HostPart.empty())
    {
        OutError = "the address has no host";
        return false;
    }
    if (EqualsIgnoreCase(HostPart, "localhost"))
    {
        OutHost = "127.0.0.1";
        return true;
    }
    // Must come before the resolver, since getaddrinfo would accept shorthand like "127.1" and
    // quietly turn it into some address.
    if (IsNumericHost(HostPart))
    {
        if (!IsDottedIpv4(HostPart))
        {
            OutError = "the address is not a valid IPv4 address";
            return false;
        }
        OutHost = FString(HostPart);
        return true;
    }
    const FString Name(HostPart);
    FString Ipv4;
    const FNetNameResolver& Seam = ResolverSeam();
    // The answer is checked again whichever resolver gave it, because Connect takes nothing but a
    // dotted address.
    if (!(Seam ? Seam(Name, Ipv4) : ResolveWithSystem(Name, Ipv4)) || !IsDottedIpv4(Ipv4))
    {
        OutError = "the host name did not resolve";
        return false;
    }
    OutHost = Ipv4;
    return true;
}

struct FEnetTransport::FImpl
{
    ENetHost* Host = nullptr;
    bool bInitialized = false;
    FNetPeerId NextPeerId = 1;
    // The pointers lead into the host's own peer array, so they are valid only until the host is
    // destroyed.
    std::map<FNetPeerId, ENetPeer*> Peers;
    // Per ENet peer slot: the handshake seen unfinished (its connect id) and since when.
    struct FHalfOpen
    {
        // Tells a new handshake in a reused slot from the one already being timed.
        uint32 ConnectId = 0;
        // Negative while the slot has no handshake being timed.
        double Since = -1;
    };
    TArray<FHalfOpen> HalfOpen;
    double NextSweepAt = 0;

    // A peer without data gives 0, which is NetInvalidPeer.
    static FNetPeerId IdOf(const ENetPeer* Peer) { return static_cast<FNetPeerId>(reinterpret_cast<uintptr_t>(Peer->data)); }

    // Ids start at 1, so a null data pointer can mean "not adopted".
    FNetPeerId Adopt(ENetPeer* Peer)
    {
        const FNetPeerId Id = NextPeerId++;
        Peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(Id));
        // A limit of 0 selects ENet's default. With minimum and maximum equal, the time without an
        // acknowledgement alone decides when the peer is dropped, not the number of resends.
        enet_peer_timeout(Peer, 0, NetLimits::TimeoutMs, NetLimits::TimeoutMs);
        Peers[Id] = Peer;
        return Id;
    }

    // Already told to go (a client's quit, a host's refusal): a second notice would replace its reason.
    static bool IsLeaving(const ENetPeer* Peer)
    {
        switch (Peer->state)
        {
        case ENET_PEER_STATE_DISCONNECT_LATER:
        case ENET_PEER_STATE_DISCONNECTING:
        case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT:
        case ENET_PEER_STATE_ZOMBIE:
            return true;
        default:
            return false;
        }
    }

    ENetPeer* Find(FNetPeerId Id) const
    {
        auto It = Peers.find(Id);
        return It == Peers.end() ? nullptr : It->second;
    }

    bool CreateHost(const ENetAddress* Address, size_t PeerCount, FString& OutError)
    {
        // Cleared first so that an error left by some earlier call is not reported as the reason.
        errno = 0;
        Host = enet_host_create(Address, PeerCount, ChannelCount, 0, 0);
        if (!Host)
        {
            OutError = errno ? FString(std::strerror(errno)) : FString("the socket could not be created");
            return false;
        }
        // ENet's 32 MiB defaults would let one peer make the host buffer that much.
        Host->maximumPacketSize = NetLimits::MaxPacketBytes;
        Host->maximumWaitingData = NetLimits::MaxWaitingDataBytes;
        // One entry per ENet slot, so SweepHalfOpen can use the same index for both arrays.
        HalfOpen.assign(Host->peerCount, FHalfOpen{});
        return true;
    }

    // ENet keeps a peer whose handshake never completes (a spoofed source) for its own timeout,
    // up to 30 s; such a peer is reset once it is HalfOpenSeconds old. Checked ten times a second.
    void SweepHalfOpen()
    {
        const double Now = FPlatformTime::Seconds();
        if (Now < NextSweepAt)
            return;
        NextSweepAt = Now + 0.1;
        for (size_t I = 0; I < Host->peerCount; ++I)
        {
            ENetPeer* Peer = &Host->peers[I];
            FHalfOpen& Slot = HalfOpen[I];
            // Only incoming handshakes match. An outgoing connect is in another state and already
            // has its id from Connect.
            const bool bHalfOpen = !Peer->data && Peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
            if (!bHalfOpen)
            {
                Slot.Since = -1;
                continue;
            }
            // First sighting, or another handshake in the same slot: the clock starts now. If
            // HalfOpenSeconds were 3, one first seen at 10.0 would go at the first sweep from 13.0
            // on.
            if (Slot.Since < 0 || Slot.ConnectId != Peer->connectID)
            {
                Slot = FHalfOpen{Peer->connectID, Now};
                continue;
            }
            if (Now - Slot.Since >= NetLimits::HalfOpenSeconds)
            {
                // Sends no notice and raises no event. Nothing needs erasing from Peers, as the
                // slot was never adopted.
                enet_peer_reset(Peer);
                Slot.Since = -1;
            }
        }
    }
};

FEnetTransport::FEnetTransport() : Impl(std::make_unique<FImpl>())
{
    // Held across both the count and the library call, so a transport made on another thread
    // cannot carry on while ENet is still starting.
    std::lock_guard Lock(GEnetLock);
    if (GEnetUsers++ == 0)
        Impl->bInitialized = enet_initialize() == 0;
    else
        Impl->bInitialized = true;
}

FEnetTransport::~FEnetTransport()
{
    if (Impl->Host)
    {
        // Reason 0 reads as a timeout in the other side's Poll. Call Shutdown first when peers
        // should learn that the host closed.
        for (auto& [Id, Peer] : Impl->Peers)
            enet_peer_disconnect_now(Peer, 0);
        enet_host_flush(Impl->Host);
        enet_host_destroy(Impl->Host);
    }
    std::lock_guard Lock(GEnetLock);
    if (--GEnetUsers == 0)
        enet_deinitialize();
}

bool FEnetTransport::Listen(uint16 Port, FString& OutError)
{
    if (!Impl->bInitialized)
    {
        OutError = "ENet could not be initialised";
        return false;
    }
    ENetAddress Address{};
    Address.host = ENET_HOST_ANY;
    Address.port = Port;
    return Impl->CreateHost(&Address, NetLimits::MaxPeers, OutError);
}

FNetPeerId FEnetTransport::Connect(const FString& HostName, uint16 Port, uint32 ConnectData, FString& OutError)
{
    if (!Impl->bInitialized)
    {
        OutError = "ENet could not be initialised";
        return NetInvalidPeer;
    }
    // A client host has no fixed local port and a single slot, so a second Connect fails while the
    // first connection still holds it.
    if (!Impl->Host && !Impl->CreateHost(nullptr, 1, OutError))
        return NetInvalidPeer;
    ENetAddress Address{};
    // Accepts a dotted address only; names must have gone through ParseNetAddress.
    if (enet_address_set_host_ip(&Address, HostName.c_str()) != 0)
    {
        OutError = "not an IPv4 address";
        return NetInvalidPeer;
    }
    Address.port = Port;
    ENetPeer* Peer = enet_host_connect(Impl->Host, &Address, ChannelCount, ConnectData);
    if (!Peer)
    {
        OutError = "no free peer slot";
        return NetInvalidPeer;
    }
    // Adopted before the handshake completes, so the caller has the id at once and the later
    // Connect event carries the same one.
    return Impl->Adopt(Peer);
}

void FEnetTransport::Send(FNetPeerId PeerId, ENetSendChannel Channel, const uint8* Data, size_t Size)
{
    ENetPeer* Peer = Impl->Find(PeerId);
    // An unknown id is dropped silently: the peer may have gone since the caller last polled.
    if (!Peer || Size == 0)
        return;
    const bool bReliable = Channel == ENetSendChannel::Reliable;
    ENetPacket* Packet = enet_packet_create(Data, Size, bReliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    // ENet owns the packet only when the send succeeds. On failure, for instance when the peer is
    // already disconnecting, it must be destroyed here or it leaks.
    if (Packet && enet_peer_send(Peer, static_cast<uint8>(Channel), Packet) != 0)
        enet_packet_destroy(Packet);
}

void FEnetTransport::Disconnect(FNetPeerId PeerId, uint32 Reason)
{
    // The id stays in Peers for now; Poll removes it when it reports the Disconnect event.
    if (ENetPeer* Peer = Impl->Find(PeerId))
        enet_peer_disconnect_later(Peer, Reason);
}

void FEnetTransport::Abort(FNetPeerId PeerId, uint32 Reason)
{
    ENetPeer* Peer = Impl->Find(PeerId);
    if (!Peer)
        return;
    // Sends the notice unreliably, flushes and resets: the slot is free now and no event follows.
    enet_peer_disconnect_now(Peer, Reason);
    // ENet's reset leaves this pointer alone. Left set, the next client to get the slot would be
    // reported by Poll under the old id.
    Peer->data = nullptr;
    Impl->Peers.erase(PeerId);
}

int32 FEnetTransport::GetPeerCount() const
{
    if (!Impl->Host)
        return 0;
    // Counts slots, not Peers, which lacks handshakes that no Connect event has reported yet.
    int32 Count = 0;
    for (size_t I = 0; I < Impl->Host->peerCount; ++I)
        if (Impl->Host->peers[I].state != ENET_PEER_STATE_DISCONNECTED)
            ++Count;
    return Count;
}

bool FEnetTransport::Poll(FNetTransportEvent& Out)
{
    if (!Impl->Host)
        return false;
    Impl->SweepHalfOpen();
    for (;;)
    {
        ENetEvent Event{};
        // A zero timeout never waits. An error also ends the poll, just like having no event.
        const int Result = enet_host_service(Impl->Host, &Event, 0);
        if (Result <= 0)
            return false;
        Out = FNetTransportEvent();
        switch (Event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            // Outgoing connects were adopted in Connect; incoming ones get an id here.
            Out.Peer = Event.peer->data ? FImpl::IdOf(Event.peer) : Impl->Adopt(Event.peer);
            Out.Type = FNetTransportEvent::EType::Connect;
            Out.Data = Event.data;
            return true;
        case ENET_EVENT_TYPE_RECEIVE:
            if (!Event.peer->data)
            {
                enet_packet_destroy(Event.packet); // from a peer aborted earlier in this frame
                continue;
            }
            Out.Peer = FImpl::IdOf(Event.peer);
            Out.Type = FNetTransportEvent::EType::Receive;
            Out.Channel = Event.channelID == 0 ? ENetSendChannel::Reliable : ENetSendChannel::Unreliable;
            // Copied, because the packet is destroyed on the next line.
            Out.Payload.assign(Event.packet->data, Event.packet->data + Event.packet->dataLength);
            enet_packet_destroy(Event.packet);
            return true;
        case ENET_EVENT_TYPE_DISCONNECT:
        {
            // No id means the caller has nothing to close: the peer was aborted or never reported.
            if (!Event.peer->data)
                continue;
            Out.Peer = FImpl::IdOf(Event.peer);
            Out.Type = FNetTransportEvent::EType::Disconnect;
            Out.Data = Event.data;
            // ENet reports a timeout as a disconnect with no data and no notice received.
            Out.bTimedOut = Event.data == 0;
            Impl->Peers.erase(Out.Peer);
            // Frees the slot for a new id, as in Abort.
            Event.peer->data = nullptr;
            return true;
        }
        default:
            continue;
        }
    }
}

void FEnetTransport::Flush()
{
    if (Impl->Host)
        enet_host_flush(Impl->Host);
}

uint32 FEnetTransport::GetRoundTripMs(FNetPeerId PeerId) const
{
    const ENetPeer* Peer = Impl->Find(PeerId);
    return Peer ? Peer->roundTripTime : 0;
}

FString FEnetTransport::GetPeerAddress(FNetPeerId PeerId) const
{
    const ENetPeer* Peer = Impl->Find(PeerId);
    if (!Peer)
        return FString();
    char Text[64] = {};
    if (enet_address_get_host_ip(&Peer->address, Text, sizeof(Text)) != 0)
        return FString();
    return Printf("%s:%u", Text, static_cast<unsigned>(Peer->address.port));
}

uint16 FEnetTransport::GetBoundPort() const
{
    if (!Impl->Host)
        return 0;
    // After Listen with port 0 the host's stored address still says 0; only the socket knows the
    // port the system chose.
    ENetAddress Address{};
    if (enet_socket_get_address(Impl->Host->socket, &Address) != 0)
        return Impl->Host->address.port;
    return Address.port;
}

uint64 FEnetTransport::GetWireBytesSent() const
{
    return Impl->Host ? Impl->Host->totalSentData : 0;
}

// Blocks the calling thread until every known peer is gone or the time is up. The host stays open,
// and the destructor cuts off any peer still left.
void FEnetTransport::Shutdown(double Seconds)
{
    if (!Impl->Host)
        return;
    for (auto& [Id, Peer] : Impl->Peers)
        if (!FImpl::IsLeaving(Peer))
            enet_peer_disconnect_later(Peer, static_cast<uint32>(ENetDisconnectReason::HostShutdown));
    const double Deadline = FPlatformTime::Seconds() + Seconds;
    while (!Impl->Peers.empty() && FPlatformTime::Seconds() < Deadline)
    {
        ENetEvent Event{};
        // Waits up to 10 ms per round, so the loop neither spins nor overruns the deadline by
        // much.
        if (enet_host_service(Impl->Host, &Event, 10) <= 0)
            continue;
        // The content no longer matters, but a received packet belongs to the caller and must
        // still be destroyed.
        if (Event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(Event.packet);
        else if (Event.type == ENET_EVENT_TYPE_DISCONNECT && Event.peer->data)
        {
            Impl->Peers.erase(FImpl::IdOf(Event.peer));
            Event.peer->data = nullptr;
        }
    }
}
