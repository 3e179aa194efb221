#pragma once
// The net driver: connections, the join handshake, object replication and remote calls over one
// transport (ENet or the loopback network). It knows objects only through FNetClassInfo and the
// hooks below, so the world layer decides what a spawn, a login or a failure means.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "Engine.h" // ENetworkFailure
#include "NetProtocol.h"
#include "NetReplication.h"
#include "NetTransport.h"


// 0 is "no connection" (the host itself, or nobody).
using FNetConnectionId = int32;

struct FNetConnection
{
    FNetConnectionId Id = 0;
    FNetPeerId Peer = NetInvalidPeer;
    FString Address;
    FString UniqueId; // as the join sent it
    bool bLoggedIn = false;
    bool bClosing = false;
    // Before the join: when the connection is reset if still here (the join deadline, or a
    // refusal's linger).
    double PendingUntil = 0;
    int32 Faults = 0;
    int32 CallsThisFrame = 0;
    int64 BytesThisFrame = 0;
    int32 UnreliableThisFrame = 0;
    // Unreliable messages dropped over the per-frame count.
    int64 UnreliableDropped = 0;
    double NextTimeAt = 0;
    std::map<uint32, FRepShadow> Shadows; // net id -> what this connection holds
    std::map<uint32, bool> OwnerFlag;     // net id -> ownership last told to this connection
};

struct FNetObjectStats
{
    int64 Examinations = 0;
    int64 UpdatesSent = 0;
};

class FNetDriver
{
public:
    struct FHostHooks
    {
        // Error left empty admits the join.
        std::function<void(const FString& Options, const FString& Address, const FString& UniqueId, FString& Error)> PreLogin;
        // Creates the player's objects; fills the welcome (map, player id, controller net id).
        std::function<bool(FNetConnection& Connection, const FString& Options, FNetWelcome& Welcome, FString& Error)> Login;
        std::function<void(FNetConnection& Connection)> PostLogin;
        std::function<void(FNetConnection& Connection)> Logout;
        std::function<double()> GetWorldTime;
        // An unreliable message for an object from a logged-in connection. Whether the sender may
        // speak for the object is the receiver's to decide (the movement counts foreign moves).
        std::function<void(FNetConnection& From, uint32 NetId, void* Object, const uint8* Data, size_t Size)> OnUnreliable;
    };
    struct FClientHooks
    {
        std::function<void(const FNetWelcome& Welcome)> OnWelcome;
        // Looks the class up by name (never adding to any table) and makes an object with its defaults.
        std::function<void*(const FName& ClassName, uint32 NetId, const FNetClassInfo*& OutClass)> CreateObject;
        std::function<void(uint32 NetId, void* Object)> BeginPlay;
        std::function<void(uint32 NetId, void* Object)> DestroyObject;
        std::function<void(uint32 NetId, void* Object, bool bOwned)> OnOwnership;
        std::function<void(double ServerWorldTime)> OnServerTime;
        std::function<void(ENetworkFailure::Type Failure, const FString& Text)> OnFailure;
        std::function<void(uint32 NetId, void* Object, const uint8* Data, size_t Size)> OnUnreliable;
    };

    explicit FNetDriver(std::unique_ptr<INetTransport> InTransport);
    ~FNetDriver();

    FHostHooks Host;
    FClientHooks Client;

    bool Listen(uint16 Port, FString& OutError);
    bool Connect(const FString& Address, uint16 Port, const FString& Options, const FString& UniqueId, FString& OutError);
    bool IsServer() const { return bServer; }
    bool IsConnected() const { return ServerPeer != NetInvalidPeer; }
    bool IsPendingJoin() const { return ServerPeer != NetInvalidPeer && !bWelcomed; }

    // The frame's network-receive step: events, messages and calls, before any tick.
    void TickDispatch(double Now);
    // The frame's send step: replication of due objects, server time, flush.
    void TickFlush(double Now);
    // Graceful end: the other side is told at once.
    void Shutdown();

    // Host: replicated objects.
    uint32 AddObject(void* Object, const FNetClassInfo* Class, double UpdateFrequency, bool bOnlyRelevantToOwner);
    void RemoveObject(uint32 NetId);
    void SetObjectOwner(uint32 NetId, FNetConnectionId Connection);
    FNetConnectionId GetObjectOwner(uint32 NetId) const;
    void SetUpdateFrequency(uint32 NetId, double UpdateFrequency);
    void ForceNetUpdate(uint32 NetId);
    const FNetObjectStats* GetStats(uint32 NetId) const;

    // Client: the object of a net id, or null.
    void* FindObject(uint32 NetId) const;
    // Client: the object went away locally; later messages for its net id are ignored.
    void ForgetClientObject(uint32 NetId) { ClientObjects.erase(NetId); }

    // Calls. On a client: a server call to the host. On the host: a client call to the object's
    // owner; false (dropped) when the object has no owning connection.
    bool SendCall(uint32 NetId, uint16 Slot, const TArray<uint8>& Args);
    // An object's own message on the unreliable channel, sent with the frame's flush (it may be
    // lost, repeated or reordered). On a client: to the host, for an object the client has. On the
    // host: to the object's owning connection once the object exists there. False when dropped
    // (no such receiver, or longer than NetLimits::MaxUnreliableBytes).
    bool SendUnreliable(uint32 NetId, const TArray<uint8>& Payload);

    // Why connections were turned away before they joined, since the last Warning about them.
    struct FTurnedAway
    {
        int64 Version = 0;   // wrong net version in the connect data
        int64 Busy = 0;      // over the per-address cap, or pushed out of a full handshake reserve
        int64 Malformed = 0; // a malformed or out-of-order first message
        int64 Expired = 0;   // past the join deadline
        int64 Refused = 0;   // refused at the join (PreLogin, Login, the host full)
        int64 Total() const { return Version + Busy + Malformed + Expired + Refused; }
    };

    FNetConnection* FindConnection(FNetConnectionId Id);
    const std::map<FNetConnectionId, FNetConnection>& GetConnections() const { return Connections; }
    void DisconnectConnection(FNetConnectionId Id, ENetDisconnectReason Reason);
    uint32 GetPingMs(FNetConnectionId Id) const;
    INetTransport& GetTransport() { return *Transport; }
    // Payload bytes handed to the transport (for the cost figures).
    uint64 GetPayloadBytesSent() const { return PayloadBytesSent; }

    // Test seam: any frame or raw bytes to a connection (host) or to the host (client, Id 0).
    void SendRawFrame(FNetConnectionId Id, ENetMessage Kind, const TArray<uint8>& Body);
    void SendRawPacket(FNetConnectionId Id, const TArray<uint8>& Bytes, ENetSendChannel Channel = ENetSendChannel::Reliable);

private:
    struct FObject
    {
        uint32 NetId = 0;
        void* Object = nullptr;
        const FNetClassInfo* Class = nullptr;
        FNetConnectionId Owner = 0;
        bool bOnlyRelevantToOwner = false;
        double Interval = 0;
        double NextUpdateAt = 0;
        bool bForce = true;
        FNetObjectStats Stats;
    };
    struct FClientObject
    {
        void* Object = nullptr;
        const FNetClassInfo* Class = nullptr;
    };

    void HandleEvent(const FNetTransportEvent& E);
    void HandlePacket(FNetPeerId Peer, const TArray<uint8>& Bytes, ENetSendChannel Channel);
    bool HandleUnreliable(FNetConnection* From, const FNetFrame& F, const char*& Fault);
    bool HandleHostFrame(FNetConnection& C, const FNetFrame& F, const char*& Fault);
    bool HandleClientFrame(const FNetFrame& F, const char*& Fault);
    bool HandleCall(FNetReader& R, FNetConnection* From, const char*& Fault);
    void AddFault(FNetConnection& C, const char* What);
    void CutOff(FNetConnection& C, const char* What);
    void ClientFail(ENetworkFailure::Type Failure, const FString& Text);
    void Queue(FNetPeerId Peer, ENetMessage Kind, const FNetWriter& Body);
    void FlushQueues();
    void ReplicateTo(FNetConnection& C, FObject& O, const FRepSnapshot& Snap, bool bRelevant);
    FNetConnection* ConnectionOfPeer(FNetPeerId Peer);
    void AcceptPeer(const FNetTransportEvent& E);
    // Drops what the driver keeps for a peer and its connection (Id 0: none).
    void Forget(FNetPeerId Peer, FNetConnectionId Id);
    void RefuseJoin(FNetConnection& C, const FString& Text);
    // Resets a connection that has not joined at once and forgets it.
    void AbortPending(FNetConnection& C, ENetDisconnectReason Reason, int64 FTurnedAway::*Why);
    void ExpirePending();
    void WarnTurnedAway();
    int32 CountJoined() const;

    std::unique_ptr<INetTransport> Transport;
    bool bServer = false;
    double Now = 0;

    // Host.
    std::map<FNetConnectionId, FNetConnection> Connections;
    std::map<FNetPeerId, FNetConnectionId> PeerToConnection;
    FNetConnectionId NextConnectionId = 1;
    std::map<uint32, FObject> Objects;
    uint32 NextNetId = 1; // never reused while the host runs
    FTurnedAway TurnedAway;
    double NextTurnedAwayWarningAt = 0;

    // Client.
    FNetPeerId ServerPeer = NetInvalidPeer;
    bool bWelcomed = false;
    bool bFailed = false;
    FString RefusalText;
    FString PendingOptions, PendingUniqueId;
    double ConnectStartedAt = -1;
    std::map<uint32, FClientObject> ClientObjects;

    std::map<FNetPeerId, TArray<uint8>> Outgoing;
    std::map<FNetPeerId, TArray<uint8>> OutgoingUnreliable;
    uint64 PayloadBytesSent = 0;
};
