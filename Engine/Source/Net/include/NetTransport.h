#pragma once
// Datagram transports under the net driver: ENet over UDP, and an in-memory network that
// steps deterministically with configurable latency, loss, duplication and reordering.
// Both give one reliable ordered channel and one unreliable channel per peer.
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "Containers.h"
#include "NetLimits.h"
#include "RandomStream.h"

using FNetPeerId = uint32;
inline constexpr FNetPeerId NetInvalidPeer = 0;

enum class ENetSendChannel : uint8
{
    Reliable = 0,
    Unreliable = 1,
};

// Why a side ended a connection; travels in the disconnect notice. 0 means no notice (a timeout).
enum class ENetDisconnectReason : uint32
{
    None = 0,
    Quit = 1,
    Refused = 2,
    OutdatedClient = 3,
    OutdatedServer = 4,
    HostShutdown = 5,
    Faults = 6,
    JoinTimeout = 7, // the join did not complete within NetLimits::JoinDeadlineSeconds
    Busy = 8,        // too many joins in progress from the address
    NotAdmitted = 9, // joined, but the game did not admit the player in time
};

struct FNetTransportEvent
{
    enum class EType : uint8
    {
        None,
        Connect,
        Receive,
        Disconnect,
    };
    EType Type = EType::None;
    FNetPeerId Peer = NetInvalidPeer;
    ENetSendChannel Channel = ENetSendChannel::Reliable;
    // Connect: the connect data of the peer; Disconnect: the reason sent by the other side (0 when it timed out).
    uint32 Data = 0;
    bool bTimedOut = false;
    TArray<uint8> Payload;
};

class INetTransport
{
public:
    virtual ~INetTransport() = default;
    // Host: binds Port (0 lets the system choose; read it back with GetBoundPort).
    virtual bool Listen(uint16 Port, FString& OutError) = 0;
    // Client: starts a connect carrying ConnectData; the Connect event follows on success.
    virtual FNetPeerId Connect(const FString& Host, uint16 Port, uint32 ConnectData, FString& OutError) = 0;
    virtual void Send(FNetPeerId Peer, ENetSendChannel Channel, const uint8* Data, size_t Size) = 0;
    // Graceful: queued reliable data goes out first, then the peer is told Reason.
    virtual void Disconnect(FNetPeerId Peer, uint32 Reason) = 0;
    // At once: queued data is dropped, the peer is told Reason once (unacknowledged) and its slot
    // is free before this returns. No Disconnect event follows.
    virtual void Abort(FNetPeerId Peer, uint32 Reason) = 0;
    // Peers holding a slot, handshakes the driver has not seen yet included.
    virtual int32 GetPeerCount() const = 0;
    // Takes the next event; false when none is waiting. Also sends what was queued.
    virtual bool Poll(FNetTransportEvent& Out) = 0;
    virtual void Flush() = 0;
    virtual uint32 GetRoundTripMs(FNetPeerId Peer) const = 0;
    // "ip:port" of the peer.
    virtual FString GetPeerAddress(FNetPeerId Peer) const = 0;
    virtual uint16 GetBoundPort() const = 0;
    // Bytes handed to the wire, framing included (for the cost figures).
    virtual uint64 GetWireBytesSent() const = 0;
};

// "host[:port]": localhost (any letter case), a dotted IPv4 address or a name the system resolves
// to IPv4 (getaddrinfo, which may block while it asks), port 1..65535 (DefaultPort when absent).
// OutHost is the dotted address; on failure OutError says what was wrong, never naming the address.
bool ParseNetAddress(FStringView Text, uint16 DefaultPort, FString& OutHost, uint16& OutPort, FString& OutError);
// Test programs answer names themselves (true with a dotted address); an empty one restores the system's.
using FNetNameResolver = std::function<bool(const FString& Name, FString& OutIpv4)>;
void SetNetNameResolverForTests(FNetNameResolver Resolver);
// Whether a first command-line argument names an address rather than a map.
bool LooksLikeNetAddress(FStringView Text);

class FEnetTransport final : public INetTransport
{
public:
    FEnetTransport();
    ~FEnetTransport() override;
    bool Listen(uint16 Port, FString& OutError) override;
    FNetPeerId Connect(const FString& Host, uint16 Port, uint32 ConnectData, FString& OutError) override;
    void Send(FNetPeerId Peer, ENetSendChannel Channel, const uint8* Data, size_t Size) override;
    void Disconnect(FNetPeerId Peer, uint32 Reason) override;
    void Abort(FNetPeerId Peer, uint32 Reason) override;
    int32 GetPeerCount() const override;
    bool Poll(FNetTransportEvent& Out) override;
    void Flush() override;
    uint32 GetRoundTripMs(FNetPeerId Peer) const override;
    FString GetPeerAddress(FNetPeerId Peer) const override;
    uint16 GetBoundPort() const override;
    uint64 GetWireBytesSent() const override;
    // Disconnects every peer gracefully and services the host for up to Seconds so the notices leave.
    void Shutdown(double Seconds);

private:
    struct FImpl;
    std::unique_ptr<FImpl> Impl;
};

// The in-memory network: endpoints exchange datagrams through it; Step advances its clock.
struct FLoopbackConditions
{
    double LatencySeconds = 0.0;
    double JitterSeconds = 0.0; // extra random delay per datagram, which reorders them
    double LossRate = 0.0;
    double DuplicateRate = 0.0;
};

class FLoopbackTransport;

class FLoopbackNetwork
{
public:
    explicit FLoopbackNetwork(int32 Seed = 1) : Random(Seed) {}
    FLoopbackConditions Conditions;
    double Now() const { return Clock; }
    // Advances the clock, delivers what is due and re-sends unacknowledged reliable data.
    void Step(double DeltaSeconds);

private:
    friend class FLoopbackTransport;
    struct FDatagram
    {
        double DeliverAt = 0;
        uint64 Order = 0;
        uint16 ToPort = 0;
        uint16 FromPort = 0;
        TArray<uint8> Bytes;
    };
    void Post(uint16 From, uint16 To, TArray<uint8> Bytes, bool bLossy);
    double Clock = 0;
    uint64 NextOrder = 0;
    uint16 NextPort = 40000;
    FRandomStream Random;
    TArray<FDatagram> InFlight;
    std::map<uint16, FLoopbackTransport*> Endpoints;
};

class FLoopbackTransport final : public INetTransport
{
public:
    explicit FLoopbackTransport(FLoopbackNetwork& InNetwork);
    ~FLoopbackTransport() override;
    bool Listen(uint16 Port, FString& OutError) override;
    FNetPeerId Connect(const FString& Host, uint16 Port, uint32 ConnectData, FString& OutError) override;
    void Send(FNetPeerId Peer, ENetSendChannel Channel, const uint8* Data, size_t Size) override;
    void Disconnect(FNetPeerId Peer, uint32 Reason) override;
    void Abort(FNetPeerId Peer, uint32 Reason) override;
    int32 GetPeerCount() const override { return static_cast<int32>(Peers.size()); }
    bool Poll(FNetTransportEvent& Out) override;
    void Flush() override {}
    uint32 GetRoundTripMs(FNetPeerId Peer) const override;
    FString GetPeerAddress(FNetPeerId Peer) const override;
    uint16 GetBoundPort() const override { return LocalPort; }
    uint64 GetWireBytesSent() const override { return WireBytes; }
    // The IPv4 address this endpoint's peers see ("127.0.0.1" unless set).
    void SetLocalAddress(const FString& Address) { LocalAddress = Address; }
    // Drops the peer at once without telling it, as a killed process would.
    void Vanish();
    // Raw datagram for malformed-input tests (bypasses the reliable layer's framing).
    void SendRawDatagram(FNetPeerId Peer, const uint8* Data, size_t Size);

private:
    friend class FLoopbackNetwork;
    struct FPeer
    {
        uint16 RemotePort = 0;
        FString RemoteAddress = "127.0.0.1";
        bool bOpen = false;
        double LastHeard = 0;
        double LastSent = 0;
        // Reliable channel, numbered from 1; the disconnect notice travels in it as the last entry.
        struct FEntry
        {
            TArray<uint8> Bytes;
            double LastSent = 0;
            bool bNotice = false;
            uint32 Reason = 0;
        };
        uint32 NextSendSeq = 1;
        std::map<uint32, FEntry> Unacked;
        uint32 NextExpectedSeq = 1;
        std::map<uint32, FEntry> Early;
        bool bClosing = false;
    };
    void OnDatagram(uint16 FromPort, const TArray<uint8>& Bytes);
    void Tick(double Now);
    void PostControl(uint16 ToPort, uint8 Kind, uint32 A, uint32 B, const uint8* Data = nullptr, size_t Size = 0, bool bLossy = true);
    void PostEntry(const FPeer& P, uint32 Seq, const FPeer::FEntry& Entry);
    FNetPeerId PeerOf(uint16 Port) const;
    void Lose(FNetPeerId Peer, uint32 Reason, bool bTimedOut);

    FLoopbackNetwork& Network;
    uint16 LocalPort = 0;
    FString LocalAddress = "127.0.0.1";
    bool bListening = false;
    FNetPeerId NextPeerId = 1;
    std::map<FNetPeerId, FPeer> Peers;
    std::deque<FNetTransportEvent> Events;
    uint64 WireBytes = 0;
};
