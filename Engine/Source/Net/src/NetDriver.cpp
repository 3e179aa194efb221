/*
 * Runs either end of a session, host or client, on top of a message transport. TickDispatch drains
 * the transport's events and turns them into joins, calls and object changes; TickFlush compares
 * the host's objects with what each joined client was last sent and queues the differences.
 * Messages gather in one packet per peer and leave in FlushQueues, so reliable messages keep the
 * order in which they were queued. A host connection is pending until its Hello is accepted, and
 * bWelcomed marks the same point on the client. Both ticks set Now, which the deadlines use, and
 * the game is reached through the Host and Client callbacks.
 */
#include "NetDriver.h"

#include "Logging.h"

namespace
{
// Seconds between two ServerTime messages to the same client.
constexpr double ServerTimeInterval = 0.1;
// Bit in the flags byte of Spawn and Update: the receiving client owns the object.
constexpr uint8 FlagOwned = 1;

// The IP address of "ip:port".
FStringView IpOf(FStringView Address)
{
    // Searches from the end, so an address with colons of its own stays whole: "[::1]:7777" gives
    // "[::1]". The result is a view into the argument and lives only as long as that string.
    const size_t Colon = Address.rfind(':');
    return Colon == FStringView::npos ? Address : Address.substr(0, Colon);
}
} // namespace

FNetDriver::FNetDriver(std::unique_ptr<INetTransport> InTransport) : Transport(std::move(InTransport)) {}

FNetDriver::~FNetDriver() = default;

bool FNetDriver::Listen(uint16 Port, FString& OutError)
{
    // The role is set first because nearly all later work branches on bServer.
    bServer = true;
    return Transport->Listen(Port, OutError);
}

// True means only that an attempt has begun. The options and id are kept until the transport
// reports the connection, when HandleEvent sends them as the Hello. The network version travels
// ahead of that as connect data, so the host can refuse a mismatch before reading a message.
bool FNetDriver::Connect(const FString& Address, uint16 Port, const FString& Options, const FString& UniqueId, FString& OutError)
{
    bServer = false;
    if (Options.size() > static_cast<size_t>(NetLimits::MaxJoinOptionsBytes) || UniqueId.size() > static_cast<size_t>(NetLimits::MaxUniqueIdBytes))
    {
        OutError = "join options too long";
        return false;
    }
    PendingOptions = Options;
    PendingUniqueId = UniqueId;
    ServerPeer = Transport->Connect(Address, Port, NetLimits::NetVersion, OutError);
    // A negative value means not started: the first TickDispatch fills in the time, since this
    // call is given none.
    ConnectStartedAt = -1;
    return ServerPeer != NetInvalidPeer;
}

// The pointer leads into the map and is valid until Forget removes the connection.
FNetConnection* FNetDriver::FindConnection(FNetConnectionId Id)
{
    auto It = Connections.find(Id);
    return It == Connections.end() ? nullptr : &It->second;
}

FNetConnection* FNetDriver::ConnectionOfPeer(FNetPeerId Peer)
{
    auto It = PeerToConnection.find(Peer);
    return It == PeerToConnection.end() ? nullptr : FindConnection(It->second);
}

uint32 FNetDriver::GetPingMs(FNetConnectionId Id) const
{
    auto It = Connections.find(Id);
    return It == Connections.end() ? 0 : Transport->GetRoundTripMs(It->second.Peer);
}

// Appends a reliable message to the peer's packet, first sending the packet if the message would
// no longer fit. With a limit of 1000, a packet of 900 and a body of 95 make 1001 with the added
// 6, so the 900 bytes go out first. An empty packet takes a message larger than the packet limit,
// up to the message limit.
void FNetDriver::Queue(FNetPeerId Peer, ENetMessage Kind, const FNetWriter& Body)
{
    if (Body.Num() > static_cast<size_t>(NetLimits::MaxMessageBytes))
    {
        UE_LOG(LogTemp, Error, "Net: a message of %zu bytes exceeds the message limit and was not sent", Body.Num());
        return;
    }
    TArray<uint8>& Packet = Outgoing[Peer];
    if (!Packet.empty() && Packet.size() + Body.Num() + 6 > static_cast<size_t>(NetLimits::MaxPacketBytes))
    {
        PayloadBytesSent += Packet.size();
        Transport->Send(Peer, ENetSendChannel::Reliable, Packet.data(), Packet.size());
        Packet.clear();
    }
    NetFraming::AppendFrame(Packet, Kind, Body.GetBuffer().data(), Body.Num());
}

// Reliable packets are handed over before unreliable ones. The buffers are emptied but their map
// entries stay until Forget or a client's disconnect removes them.
void FNetDriver::FlushQueues()
{
    auto SendAll = [this](std::map<FNetPeerId, TArray<uint8>>& Queues, ENetSendChannel Channel) {
        for (auto& [Peer, Packet] : Queues)
        {
            if (Packet.empty())
                continue;
            PayloadBytesSent += Packet.size();
            Transport->Send(Peer, Channel, Packet.data(), Packet.size());
            Packet.clear();
        }
    };
    SendAll(Outgoing, ENetSendChannel::Reliable);
    SendAll(OutgoingUnreliable, ENetSendChannel::Unreliable);
    Transport->Flush();
}

// Queues a body as it is, without checking that it suits the kind. Id 0 addresses the server peer;
// other ids are looked up as connections, and an unknown one sends nothing.
void FNetDriver::SendRawFrame(FNetConnectionId Id, ENetMessage Kind, const TArray<uint8>& Body)
{
    FNetWriter W;
    W.WriteBytes(Body.data(), Body.size());
    const FNetPeerId Peer = Id == 0 ? ServerPeer : (FindConnection(Id) ? FindConnection(Id)->Peer : NetInvalidPeer);
    if (Peer != NetInvalidPeer)
        Queue(Peer, Kind, W);
}

// Goes straight to the transport with no framing, so it can leave before frames still waiting in
// Outgoing.
void FNetDriver::SendRawPacket(FNetConnectionId Id, const TArray<uint8>& Bytes, ENetSendChannel Channel)
{
    const FNetPeerId Peer = Id == 0 ? ServerPeer : (FindConnection(Id) ? FindConnection(Id)->Peer : NetInvalidPeer);
    if (Peer != NetInvalidPeer)
        Transport->Send(Peer, Channel, Bytes.data(), Bytes.size());
}

// The per-frame budgets are cleared before polling, so they cover the events of one call.
// Deadlines are checked after the events: a Hello that arrives in the same frame as its deadline
// still counts.
void FNetDriver::TickDispatch(double InNow)
{
    Now = InNow;
    if (!bServer && ConnectStartedAt < 0)
        ConnectStartedAt = Now;
    for (auto& [Id, C] : Connections)
    {
        C.CallsThisFrame = 0;
        C.BytesThisFrame = 0;
        C.UnreliableThisFrame = 0;
    }
    FNetTransportEvent E;
    while (Transport->Poll(E))
        HandleEvent(E);
    if (bServer)
    {
        ExpirePending();
        WarnTurnedAway();
    }
    // Covers the whole stretch from the first tick to the Welcome, not just the transport's
    // handshake.
    if (!bServer && ServerPeer != NetInvalidPeer && !bWelcomed && !bFailed && Now - ConnectStartedAt > NetLimits::ConnectTimeoutSeconds)
    {
        Transport->Disconnect(ServerPeer, static_cast<uint32>(ENetDisconnectReason::Quit));
        // Cleared so that the Disconnect event for this peer, if one follows, fails the ServerPeer
        // test in HandleEvent.
        ServerPeer = NetInvalidPeer;
        ClientFail(ENetworkFailure::ConnectionTimeout, "no answer from the host");
    }
}

// Reports a failure at most once and destroys the replicated objects before telling the game.
// Shutdown sets the same flag, which keeps a deliberate exit from being reported here.
void FNetDriver::ClientFail(ENetworkFailure::Type Failure, const FString& Text)
{
    if (bFailed)
        return;
    bFailed = true;
    // Taken out first: destroying an object may come back to forget it.
    const std::map<uint32, FClientObject> Gone = std::move(ClientObjects);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
    ClientObjects.clear();
    for (const auto& [NetId, O] : Gone)
        if (Client.DestroyObject)
            Client.DestroyObject(NetId, O.Object);
    if (Client.OnFailure)
        Client.OnFailure(Failure, Text);
}

void FNetDriver::HandleEvent(const FNetTransportEvent& E)
{
    using EType = FNetTransportEvent::EType;
    if (bServer)
    {
        if (E.Type == EType::Connect)
        {
            AcceptPeer(E);
        }
        else if (E.Type == EType::Disconnect)
        {
            FNetConnection* C = ConnectionOfPeer(E.Peer);
            if (!C)
            {
                // A peer without a connection may still have entries in the queues; id 0 tells
                // Forget to clear only those.
                Forget(E.Peer, 0);
                return;
            }
            if (C->bLoggedIn)
                UE_LOG(LogTemp, Display, "Net: %s left (%s)", C->Address.c_str(),
                       E.bTimedOut ? "silent too long" : E.Data == static_cast<uint32>(ENetDisconnectReason::Quit) ? "quit" : "disconnected");
            // Called before Forget, while the connection exists and still owns its objects, so the
            // game can see what the player had.
            if (C->bLoggedIn && Host.Logout)
                Host.Logout(*C);
            Forget(E.Peer, C->Id);
        }
        else if (E.Type == EType::Receive)
        {
            HandlePacket(E.Peer, E.Payload, E.Channel);
        }
        return;
    }

    // Events of a server peer already given up are ignored.
    if (E.Peer != ServerPeer)
        return;
    if (E.Type == EType::Connect)
    {
        // The Hello is the first message the host accepts, and it is flushed at once so as not to
        // wait for the next TickFlush.
        FNetHello Hello{PendingOptions, PendingUniqueId};
        FNetWriter W;
        Hello.Write(W);
        Queue(ServerPeer, ENetMessage::Hello, W);
        FlushQueues();
    }
    else if (E.Type == EType::Receive)
    {
        HandlePacket(E.Peer, E.Payload, E.Channel);
    }
    else if (E.Type == EType::Disconnect)
    {
        // The peer and its waiting packets go first, so code run by the failure callback cannot
        // send to a connection that has ended.
        ServerPeer = NetInvalidPeer;
        Outgoing.clear();
        OutgoingUnreliable.clear();
        const auto Reason = static_cast<ENetDisconnectReason>(E.Data);
        // Specific reasons are tested before general ones. A Refuse message came ahead of the
        // notice on the ordered channel, so RefusalText is already set here. Without either,
        // bWelcomed separates a join that never completed from a session that broke off.
        if (Reason == ENetDisconnectReason::OutdatedClient)
            ClientFail(ENetworkFailure::OutdatedClient, "The client's network version differs from the host's.");
        else if (Reason == ENetDisconnectReason::OutdatedServer)
            ClientFail(ENetworkFailure::OutdatedServer, "The host's network version differs from the client's.");
        else if (Reason == ENetDisconnectReason::Busy)
            ClientFail(ENetworkFailure::PendingConnectionFailure, "the host is busy with other joins from this address");
        else if (Reason == ENetDisconnectReason::JoinTimeout)
            ClientFail(ENetworkFailure::ConnectionTimeout, "the join took too long");
        else if (Reason == ENetDisconnectReason::NotAdmitted)
            ClientFail(ENetworkFailure::ConnectionLost, "the host closed the connection: the player was not admitted in time");
        else if (!RefusalText.empty() || Reason == ENetDisconnectReason::Refused)
            ClientFail(ENetworkFailure::PendingConnectionFailure, RefusalText);
        else if (!bWelcomed)
            ClientFail(ENetworkFailure::ConnectionTimeout, "the host did not answer");
        else
            ClientFail(ENetworkFailure::ConnectionLost, E.bTimedOut ? "the host stopped answering" : "the host closed the connection");
    }
}

// Splits a packet into frames and routes each by channel and role. C is set only on the host,
// where faults count against the sender; on the client a bad frame is logged and the following
// frames are still handled.
void FNetDriver::HandlePacket(FNetPeerId Peer, const TArray<uint8>& Bytes, ENetSendChannel Channel)
{
    FNetConnection* C = nullptr;
    if (bServer)
    {
        C = ConnectionOfPeer(Peer);
        if (!C || C->bClosing)
            return;
        // Counted before the packet is split, so malformed bytes use up the budget too, and for
        // both channels.
        C->BytesThisFrame += static_cast<int64>(Bytes.size());
        if (C->BytesThisFrame > NetLimits::MaxReliableBytesPerFrame)
        {
            CutOff(*C, "too much data in one frame");
            return;
        }
    }
    TArray<FNetFrame> Frames;
    const char* Fault = "";
    // A packet that cannot be split is dropped whole and costs the sender one fault, however many
    // frames it held.
    if (!NetFraming::SplitPacket(Bytes.data(), Bytes.size(), Frames, Fault))
    {
        if (C)
            AddFault(*C, Fault);
        return;
    }
    // The unreliable channel carries only unreliable messages (it must never bypass the join's order).
    const bool bUnreliable = Channel == ENetSendChannel::Unreliable;
    for (const FNetFrame& F : Frames)
    {
        if (C)
        {
            // Re-find each time: a frame may end the connection.
            C = ConnectionOfPeer(Peer);
            if (!C || C->bClosing)
                return;
            // After a fault the loop goes on. AddFault may have destroyed the connection, which
            // the lookup at the start of the next round detects.
            if (!(bUnreliable ? HandleUnreliable(C, F, Fault) : HandleHostFrame(*C, F, Fault)))
                AddFault(*C, Fault);
        }
        else if (!(bUnreliable ? HandleUnreliable(nullptr, F, Fault) : HandleClientFrame(F, Fault)))
        {
            // The host is trusted not to be hostile, but garbage from it is still never applied.
            UE_LOG(LogTemp, Warning, "Net: dropped a malformed message from the host: %s", Fault);
        }
    }
}

// False means a malformed or forbidden message, which the caller counts or logs. True also covers
// messages dropped for harmless reasons such as timing. From is null on the client.
bool FNetDriver::HandleUnreliable(FNetConnection* From, const FNetFrame& F, const char*& Fault)
{
    if (F.Kind != ENetMessage::Unreliable)
    {
        Fault = "reliable message on the unreliable channel";
        return false;
    }
    if (From && !From->bLoggedIn)
    {
        Fault = "message before the join";
        return false;
    }
    if (!From && !bWelcomed)
        return true; // overtook the welcome
    // Exceeding the budget costs the message but is no fault. With a limit of 3, the fourth in a
    // frame is counted in UnreliableDropped and goes no further.
    if (From && ++From->UnreliableThisFrame > NetLimits::MaxUnreliablePerFrame)
    {
        ++From->UnreliableDropped;
        return true;
    }
    FNetReader R(F.Body, F.Size);
    uint32 NetId = 0;
    if (!R.ReadVarUint(NetId))
    {
        Fault = R.GetFault();
        return false;
    }
    // What follows the net id is the payload; it is passed on as raw bytes and the callback has to
    // interpret it.
    const size_t Size = R.Remaining();
    if (Size > static_cast<size_t>(NetLimits::MaxUnreliableBytes))
    {
        Fault = "over-long unreliable message";
        return false;
    }
    if (From)
    {
        auto It = Objects.find(NetId);
        if (It != Objects.end() && Host.OnUnreliable)
            Host.OnUnreliable(*From, NetId, It->second.Object, R.Cursor(), Size);
    }
    else
    {
        // An unknown net id raced a spawn or a destroy.
        auto It = ClientObjects.find(NetId);
        if (It != ClientObjects.end() && Client.OnUnreliable)
            Client.OnUnreliable(NetId, It->second.Object, R.Cursor(), Size);
    }
    return true;
}

// A client sends to the host, the host only to the object's owner. False means nothing was queued:
// the payload is too long, there is no usable recipient, or the receiver has not been told of the
// object.
bool FNetDriver::SendUnreliable(uint32 NetId, const TArray<uint8>& Payload)
{
    if (Payload.size() > static_cast<size_t>(NetLimits::MaxUnreliableBytes))
    {
        UE_LOG(LogTemp, Error, "Net: an unreliable message of %zu bytes exceeds the limit and was not sent", Payload.size());
        return false;
    }
    FNetPeerId Peer = NetInvalidPeer;
    if (!bServer)
    {
        if (ServerPeer == NetInvalidPeer || !bWelcomed || !ClientObjects.count(NetId))
            return false;
        Peer = ServerPeer;
    }
    else
    {
        auto It = Objects.find(NetId);
        FNetConnection* C = It == Objects.end() ? nullptr : FindConnection(It->second.Owner);
        // A shadow exists once the object's Spawn has been queued for this connection. The Spawn
        // may still arrive later than this message, in which case the client drops it.
        if (!C || C->bClosing || !C->Shadows.count(NetId))
            return false;
        Peer = C->Peer;
    }
    FNetWriter W;
    W.WriteVarUint(NetId);
    W.WriteBytes(Payload.data(), Payload.size());
    TArray<uint8>& Datagram = OutgoingUnreliable[Peer];
    // Same overflow rule as in Queue, but with the unreliable datagram limit and a separate
    // buffer, so the two channels are not mixed in one packet.
    if (!Datagram.empty() && Datagram.size() + W.Num() + 6 > static_cast<size_t>(NetLimits::MaxUnreliableDatagramBytes))
    {
        PayloadBytesSent += Datagram.size();
        Transport->Send(Peer, ENetSendChannel::Unreliable, Datagram.data(), Datagram.size());
        Datagram.clear();
    }
    NetFraming::AppendFrame(Datagram, ENetMessage::Unreliable, W.GetBuffer().data(), W.Num());
    return true;
}

// Checks the version, then the pending joins from the same address, then the total of pending
// joins. Only a peer that passes gets a connection, and it remains pending until HandleHostFrame
// accepts its Hello.
void FNetDriver::AcceptPeer(const FNetTransportEvent& E)
{
    // Everything refused here is reset at once: its slot is free for the next frame.
    if (E.Data != NetLimits::NetVersion)
    {
        // The lower version is the outdated one: on a host at 5, a client at 4 is told
        // OutdatedClient and one at 6 OutdatedServer.
        const auto Reason = E.Data < NetLimits::NetVersion ? ENetDisconnectReason::OutdatedClient : ENetDisconnectReason::OutdatedServer;
        Transport->Abort(E.Peer, static_cast<uint32>(Reason));
        ++TurnedAway.Version;
        return;
    }
    FString Address = Transport->GetPeerAddress(E.Peer);
    // A view into Address, so it must not be used once Address is moved into the connection below.
    const FStringView Ip = IpOf(Address);
    int32 Pending = 0, PendingFromIp = 0;
    FNetConnection* Oldest = nullptr; // ids count up, so the first pending one is the oldest
    for (auto& [Id, C] : Connections)
    {
        if (C.bLoggedIn)
            continue;
        ++Pending;
        if (!Oldest)
            Oldest = &C;
        if (IpOf(C.Address) == Ip)
            ++PendingFromIp;
    }
    if (PendingFromIp >= NetLimits::MaxPendingPerAddress)
    {
        Transport->Abort(E.Peer, static_cast<uint32>(ENetDisconnectReason::Busy));
        ++TurnedAway.Busy;
        return;
    }
    // When the total is reached, the oldest pending connection makes room and the newcomer gets
    // in. Oldest is destroyed by this call.
    if (Pending >= NetLimits::MaxPendingConnections && Oldest)
        AbortPending(*Oldest, ENetDisconnectReason::Busy, &FTurnedAway::Busy);
    FNetConnection C;
    C.Id = NextConnectionId++;
    C.Peer = E.Peer;
    C.Address = std::move(Address);
    // A join not completed by this time is ended by ExpirePending.
    C.PendingUntil = Now + NetLimits::JoinDeadlineSeconds;
    PeerToConnection[E.Peer] = C.Id;
    Connections[C.Id] = std::move(C);
}

// Removes the driver's records of a peer without telling the transport. Objects the connection
// owned stay alive with owner 0. The caller's reference or pointer to the connection is dead
// afterwards.
void FNetDriver::Forget(FNetPeerId Peer, FNetConnectionId Id)
{
    PeerToConnection.erase(Peer);
    Outgoing.erase(Peer);
    OutgoingUnreliable.erase(Peer);
    if (Id == 0)
        return;
    for (auto& [NetId, O] : Objects)
        if (O.Owner == Id)
            O.Owner = 0;
    Connections.erase(Id);
}

// Ends a connection that has not joined, which is why Logout is not called. Why selects the
// TurnedAway counter to raise; null counts nothing. C is destroyed here and must not be touched
// after the call.
void FNetDriver::AbortPending(FNetConnection& C, ENetDisconnectReason Reason, int64 FTurnedAway::*Why)
{
    Transport->Abort(C.Peer, static_cast<uint32>(Reason));
    Forget(C.Peer, C.Id);
    if (Why)
        ++(TurnedAway.*Why);
}

// Ends joins whose time is up. For a refused join PendingUntil was shortened by RefuseJoin, so
// here it marks the end of the wait for the refusal to arrive.
void FNetDriver::ExpirePending()
{
    for (auto It = Connections.begin(); It != Connections.end();)
    {
        FNetConnection& C = It->second;
        ++It; // C may go
        if (C.bLoggedIn || Now < C.PendingUntil)
            continue;
        // A refused one was counted when refused; its notice had its time.
        if (C.bClosing)
            AbortPending(C, ENetDisconnectReason::Refused, nullptr);
        else
            AbortPending(C, ENetDisconnectReason::JoinTimeout, &FTurnedAway::Expired);
    }
}

void FNetDriver::WarnTurnedAway()
{
    const int64 Total = TurnedAway.Total();
    // The counters keep growing until the next warning is allowed, so a burst gives one line with
    // the sums instead of a line per connection.
    if (Total == 0 || Now < NextTurnedAwayWarningAt)
        return;
    UE_LOG(LogTemp, Warning,
           "Net: turned away %lld connections before they joined (wrong version %lld, busy %lld, malformed %lld, "
           "join deadline passed %lld, refused %lld)",
           static_cast<long long>(Total), static_cast<long long>(TurnedAway.Version), static_cast<long long>(TurnedAway.Busy),
           static_cast<long long>(TurnedAway.Malformed), static_cast<long long>(TurnedAway.Expired),
           static_cast<long long>(TurnedAway.Refused));
    TurnedAway = FTurnedAway();
    NextTurnedAwayWarningAt = Now + NetLimits::TurnedAwayWarningSeconds;
}

void FNetDriver::RefuseJoin(FNetConnection& C, const FString& Text)
{
    // The text must arrive (the client shows it), so this one goes in order, but only for a moment.
    FNetWriter W;
    NetText::Write(W, Text);
    // Queued before the disconnect, which flushes the queues, so the text precedes the notice in
    // the ordered stream.
    Queue(C.Peer, ENetMessage::Refuse, W);
    DisconnectConnection(C.Id, ENetDisconnectReason::Refused);
    // The minimum can shorten the deadline but not extend it. At time 100 with a linger of 2, a
    // deadline of 110 becomes 102 and one of 101 stays.
    C.PendingUntil = std::min(C.PendingUntil, Now + NetLimits::RefusalLingerSeconds);
    ++TurnedAway.Refused;
}

// Closing connections are left out, so a leaving player's place is free before the transport
// confirms the end.
int32 FNetDriver::CountJoined() const
{
    int32 Count = 0;
    for (const auto& [Id, C] : Connections)
        if (C.bLoggedIn && !C.bClosing)
            ++Count;
    return Count;
}

// C may be destroyed on return, so callers have to stop using it or look it up again.
void FNetDriver::AddFault(FNetConnection& C, const char* What)
{
    // Before the join nothing is tolerated: one bad message and the slot is given back.
    if (!C.bLoggedIn)
        AbortPending(C, ENetDisconnectReason::Faults, &FTurnedAway::Malformed);
    else if (++C.Faults >= NetLimits::MaxFaults)
        CutOff(C, What);
}

// A pending connection is aborted and gone at once. A joined one is disconnected in order and
// stays in the map, marked bClosing, until the transport's Disconnect event leads to Logout and
// Forget.
void FNetDriver::CutOff(FNetConnection& C, const char* What)
{
    if (C.bClosing)
        return;
    if (!C.bLoggedIn)
    {
        AbortPending(C, ENetDisconnectReason::Faults, &FTurnedAway::Malformed);
        return;
    }
    UE_LOG(LogTemp, Warning, "Net: disconnecting %s: %s", C.Address.c_str(), What);
    DisconnectConnection(C.Id, ENetDisconnectReason::Faults);
}

// The flush comes first because the transport may take no more data for a closing peer, as in the
// loopback's Send. The connection is not erased here, so this can be called while walking
// Connections.
void FNetDriver::DisconnectConnection(FNetConnectionId Id, ENetDisconnectReason Reason)
{
    FNetConnection* C = FindConnection(Id);
    if (!C || C->bClosing)
        return;
    C->bClosing = true;
    FlushQueues();
    Transport->Disconnect(C->Peer, static_cast<uint32>(Reason));
}

// Before the join only a Hello is accepted, afterwards only calls. False means a fault that the
// caller counts; a refusal or cut-off dealt with here returns true so it is not counted again.
bool FNetDriver::HandleHostFrame(FNetConnection& C, const FNetFrame& F, const char*& Fault)
{
    if (!C.bLoggedIn)
    {
        if (F.Kind != ENetMessage::Hello)
        {
            Fault = "message before the join";
            return false;
        }
        FNetHello Hello;
        if (!NetDecodeExact(F.Body, F.Size, [&](FNetReader& R) { return Hello.Read(R); }, Fault))
            return false;
        C.UniqueId = Hello.UniqueId;
        FString Error;
        // The handshake reserve never takes a player's place: this check is the only one on the count.
        if (CountJoined() >= NetLimits::MaxClients)
            Error = "the host is full";
        // A text in Error is what refuses the join, and each step runs only while it is empty. A
        // Login that fails without giving a text gets a general one.
        if (Error.empty() && Host.PreLogin)
            Host.PreLogin(Hello.Options, C.Address, Hello.UniqueId, Error);
        FNetWelcome Welcome;
        if (Error.empty() && Host.Login && !Host.Login(C, Hello.Options, Welcome, Error) && Error.empty())
            Error = "Login failed";
        if (!Error.empty())
        {
            RefuseJoin(C, Error);
            return true;
        }
        // Set before PostLogin, which then sees a joined connection. The Welcome is queued before
        // it too, so spawns and calls made there reach the client after the Welcome.
        C.bLoggedIn = true;
        FNetWriter W;
        Welcome.Write(W);
        Queue(C.Peer, ENetMessage::Welcome, W);
        if (Host.PostLogin)
            Host.PostLogin(C);
        return true;
    }
    if (F.Kind != ENetMessage::Call)
    {
        Fault = "unexpected message";
        return false;
    }
    // The count starts again each TickDispatch. Going over it ends the connection instead of
    // adding a fault, and the call is not run.
    if (++C.CallsThisFrame > NetLimits::MaxCallsPerFrame)
    {
        CutOff(C, "too many calls in one frame");
        return true;
    }
    FNetReader R(F.Body, F.Size);
    return HandleCall(R, &C, Fault);
}

// Runs a remote call on either side: with From set this is the host and Objects is searched,
// otherwise the client and ClientObjects. A missing object is no fault, since a call can cross
// with its removal.
bool FNetDriver::HandleCall(FNetReader& R, FNetConnection* From, const char*& Fault)
{
    uint32 NetId = 0, Slot = 0;
    if (!R.ReadVarUint(NetId) || !R.ReadVarUint(Slot))
    {
        Fault = R.GetFault();
        return false;
    }
    void* Object = nullptr;
    const FNetClassInfo* Class = nullptr;
    if (From)
    {
        auto It = Objects.find(NetId);
        if (It == Objects.end())
            return true; // raced a destroy
        // Server calls are taken only from the connection that owns the object; others are dropped unanswered.
        if (It->second.Owner != From->Id)
            return true;
        Object = It->second.Object;
        Class = It->second.Class;
    }
    else
    {
        auto It = ClientObjects.find(NetId);
        if (It == ClientObjects.end())
            return true;
        Object = It->second.Object;
        Class = It->second.Class;
    }
    // The slot is checked before it is narrowed to 16 bits; otherwise 65537 would turn into slot 1
    // and run another function.
    const FRpcFunction* Fn = Slot <= 0xFFFF ? Class->Calls.Find(static_cast<uint16>(Slot)) : nullptr;
    const ERpcDirection Expected = From ? ERpcDirection::Server : ERpcDirection::Client;
    // The direction must match the side: a client can start only Server functions on the host, and
    // the host only Client functions on the client.
    if (!Fn || Fn->Direction != Expected)
    {
        Fault = "unknown call";
        return false;
    }
    if (!Fn->Dispatch(R, Object))
    {
        Fault = R.IsError() ? R.GetFault() : "bad call arguments";
        return false;
    }
    return true;
}

// Applies one reliable message from the host. False makes HandlePacket log and drop it; an object
// that is missing or already there counts as timing and returns true.
bool FNetDriver::HandleClientFrame(const FNetFrame& F, const char*& Fault)
{
    FNetReader R(F.Body, F.Size);
    // Accepts a value only if it decoded without error and used up the whole body. The read runs
    // first, as the argument, so R already shows the result when the checks are made.
    auto Exact = [&](bool bOk) {
        if (!bOk || R.IsError())
        {
            Fault = R.IsError() ? R.GetFault() : "bad value";
            return false;
        }
        if (!R.AtEnd())
        {
            Fault = "trailing bytes";
            return false;
        }
        return true;
    };
    switch (F.Kind)
    {
    case ENetMessage::Refuse:
    {
        FString Text;
        if (!Exact(NetText::Read(R, Text, NetLimits::MaxStringChars)))
            return false;
        // Only stored: the failure is reported when the Disconnect follows. The substitute for an
        // empty text also keeps RefusalText usable as the sign that a refusal came.
        RefusalText = Text.empty() ? FString("refused") : Text;
        return true;
    }
    case ENetMessage::Welcome:
    {
        FNetWelcome Welcome;
        if (!Exact(Welcome.Read(R)) || bWelcomed)
            return false;
        bWelcomed = true;
        if (Client.OnWelcome)
            Client.OnWelcome(Welcome);
        return true;
    }
    case ENetMessage::ServerTime:
    {
        double Time = 0;
        if (!Exact(NetRead(R, Time)))
            return false;
        // Adds half the round trip to make up for the message's travel: 100 ms divided by 2000 is
        // 0.05 seconds.
        if (Client.OnServerTime)
            Client.OnServerTime(Time + Transport->GetRoundTripMs(ServerPeer) / 2000.0);
        return true;
    }
    // Both messages carry net id, flags and a property block; Spawn also has the class name
    // between id and flags.
    case ENetMessage::Spawn:
    case ENetMessage::Update:
    {
        uint32 NetId = 0;
        FName ClassName;
        uint8 Flags = 0;
        if (!R.ReadVarUint(NetId) || (F.Kind == ENetMessage::Spawn && !NetRead(R, ClassName)) || !R.ReadU8(Flags))
            return Exact(false);
        const bool bSpawn = F.Kind == ENetMessage::Spawn;
        auto It = ClientObjects.find(NetId);
        if (bSpawn == (It != ClientObjects.end()))
            return true; // a duplicate spawn, or an update racing a destroy
        FClientObject O;
        if (bSpawn)
        {
            // CreateObject has to return the object and fill in O.Class, whose layout is needed to
            // decode the block.
            O.Object = Client.CreateObject ? Client.CreateObject(ClassName, NetId, O.Class) : nullptr;
            if (!O.Object || !O.Class)
            {
                Fault = "unknown class";
                return false;
            }
        }
        else
            O = It->second;
        TArray<int32> Notifies;
        if (!Exact(O.Class->Layout.ApplyBlock(R, O.Object, &Notifies)))
        {
            // The new object was not registered yet, so it is destroyed here or nothing would
            // refer to it any more.
            if (bSpawn && Client.DestroyObject)
                Client.DestroyObject(NetId, O.Object);
            return false;
        }
        // Registered before the callbacks run, so they can find the object by its net id. Notifies
        // follow once the values are in place, then ownership, and BeginPlay last, when the object
        // is complete.
        if (bSpawn)
            ClientObjects[NetId] = O;
        O.Class->Layout.CallNotifies(O.Object, Notifies);
        if (Client.OnOwnership)
            Client.OnOwnership(NetId, O.Object, (Flags & FlagOwned) != 0);
        if (bSpawn && Client.BeginPlay)
            Client.BeginPlay(NetId, O.Object);
        return true;
    }
    case ENetMessage::Destroy:
    {
        uint32 NetId = 0;
        if (!Exact(R.ReadVarUint(NetId)))
            return false;
        auto It = ClientObjects.find(NetId);
        if (It == ClientObjects.end())
            return true;
        // Copied and erased before the callback, so code run by the destruction no longer finds
        // the object under this id.
        const FClientObject O = It->second;
        ClientObjects.erase(It);
        if (Client.DestroyObject)
            Client.DestroyObject(NetId, O.Object);
        return true;
    }
    case ENetMessage::Call:
        return HandleCall(R, nullptr, Fault);
    default:
        Fault = "unexpected message";
        return false;
    }
}

// Searches only the client's objects, so on a host it finds nothing.
void* FNetDriver::FindObject(uint32 NetId) const
{
    auto It = ClientObjects.find(NetId);
    return It == ClientObjects.end() ? nullptr : It->second.Object;
}

// The driver keeps a plain pointer that TickFlush reads from, so RemoveObject must be called
// before the object is freed. A frequency of 10 gives an interval of 0.1 seconds; zero or less
// gives 0, which makes the object due at each flush.
uint32 FNetDriver::AddObject(void* Object, const FNetClassInfo* Class, double UpdateFrequency, bool bOnlyRelevantToOwner)
{
    FObject O;
    O.NetId = NextNetId++;
    O.Object = Object;
    O.Class = Class;
    O.bOnlyRelevantToOwner = bOnlyRelevantToOwner;
    O.Interval = UpdateFrequency > 0 ? 1.0 / UpdateFrequency : 0.0;
    // Due from the start, so the first TickFlush examines it.
    O.NextUpdateAt = Now;
    Objects[O.NetId] = O;
    return O.NetId;
}

// Destroy goes only to connections with a shadow, the ones that were sent a Spawn. Erasing the
// shadow and owner flag keeps both in step with what the client holds.
void FNetDriver::RemoveObject(uint32 NetId)
{
    if (!Objects.erase(NetId))
        return;
    for (auto& [Id, C] : Connections)
    {
        if (!C.Shadows.erase(NetId))
            continue;
        C.OwnerFlag.erase(NetId);
        FNetWriter W;
        W.WriteVarUint(NetId);
        Queue(C.Peer, ENetMessage::Destroy, W);
    }
}

void FNetDriver::SetObjectOwner(uint32 NetId, FNetConnectionId Connection)
{
    auto It = Objects.find(NetId);
    if (It == Objects.end() || It->second.Owner == Connection)
        return;
    It->second.Owner = Connection;
    // The owner flag is part of an update, so the object is made due and both the old and the new
    // owner learn of the change at the next flush.
    It->second.bForce = true;
}

FNetConnectionId FNetDriver::GetObjectOwner(uint32 NetId) const
{
    auto It = Objects.find(NetId);
    return It == Objects.end() ? 0 : It->second.Owner;
}

void FNetDriver::SetUpdateFrequency(uint32 NetId, double UpdateFrequency)
{
    auto It = Objects.find(NetId);
    // The next examination already scheduled keeps its time; the new interval applies from the one
    // after.
    if (It != Objects.end())
        It->second.Interval = UpdateFrequency > 0 ? 1.0 / UpdateFrequency : 0.0;
}

// Makes the object due at the next TickFlush. Clients for which nothing changed are still sent
// nothing.
void FNetDriver::ForceNetUpdate(uint32 NetId)
{
    auto It = Objects.find(NetId);
    if (It != Objects.end())
        It->second.bForce = true;
}

// The pointer leads into the object's record and is valid until RemoveObject.
const FNetObjectStats* FNetDriver::GetStats(uint32 NetId) const
{
    auto It = Objects.find(NetId);
    return It == Objects.end() ? nullptr : &It->second.Stats;
}

// A client's call goes to the host, a host's call to the connection owning the object. False means
// it was not passed on because there is no welcomed server peer, no such object, or no open owner.
bool FNetDriver::SendCall(uint32 NetId, uint16 Slot, const TArray<uint8>& Args)
{
    FNetWriter W;
    W.WriteVarUint(NetId);
    W.WriteVarUint(Slot);
    W.WriteBytes(Args.data(), Args.size());
    if (!bServer)
    {
        if (ServerPeer == NetInvalidPeer || !bWelcomed)
            return false;
        Queue(ServerPeer, ENetMessage::Call, W);
        return true;
    }
    auto It = Objects.find(NetId);
    if (It == Objects.end())
        return false;
    FNetConnection* C = FindConnection(It->second.Owner);
    if (!C || C->bClosing)
        return false;
    // The object must exist on the owner before its calls do, and the owner must know it is the
    // owner (a call right after a possession would otherwise overtake the news).
    const auto Owned = C->OwnerFlag.find(NetId);
    if (!C->Shadows.count(NetId) || Owned == C->OwnerFlag.end() || !Owned->second)
    {
        FRepSnapshot Snap;
        It->second.Class->Layout.TakeSnapshot(It->second.Object, Snap);
        // Queued ahead of the call on the same ordered channel, so the client handles the Spawn or
        // Update first. This happens at once, whatever the object's update interval.
        ReplicateTo(*C, It->second, Snap, true);
    }
    Queue(C->Peer, ENetMessage::Call, W);
    return true;
}

// Brings one client's view of one object up to date and queues at most one message: Destroy when
// it is no longer relevant, Spawn when the client lacks it, Update when values or ownership
// changed.
void FNetDriver::ReplicateTo(FNetConnection& C, FObject& O, const FRepSnapshot& Snap, bool bRelevant)
{
    auto Known = C.Shadows.find(O.NetId);
    if (!bRelevant)
    {
        if (Known != C.Shadows.end())
        {
            C.Shadows.erase(Known);
            C.OwnerFlag.erase(O.NetId);
            FNetWriter W;
            W.WriteVarUint(O.NetId);
            Queue(C.Peer, ENetMessage::Destroy, W);
        }
        return;
    }
    const bool bOwner = O.Owner == C.Id;
    // Must be settled before the next line, where operator[] creates the missing shadow and would
    // make the object look known.
    const bool bSpawn = Known == C.Shadows.end();
    FRepShadow& Shadow = C.Shadows[O.NetId];
    FNetWriter Block;
    const int32 Count = O.Class->Layout.WriteChanged(Snap, Shadow, bSpawn, bOwner, Block);
    auto Flag = C.OwnerFlag.find(O.NetId);
    // A change of ownership is sent even if no property changed; the message then carries an empty
    // block.
    const bool bOwnerChanged = Flag == C.OwnerFlag.end() || Flag->second != bOwner;
    if (!bSpawn && Count == 0 && !bOwnerChanged)
        return;
    C.OwnerFlag[O.NetId] = bOwner;
    FNetWriter W;
    W.WriteVarUint(O.NetId);
    if (bSpawn)
        NetWrite(W, O.Class->ClassName);
    W.WriteU8(bOwner ? FlagOwned : 0);
    if (Count == 0)
        W.WriteVarUint(0);
    else
        W.WriteBytes(Block.GetBuffer().data(), Block.Num());
    Queue(C.Peer, bSpawn ? ENetMessage::Spawn : ENetMessage::Update, W);
    ++O.Stats.UpdatesSent;
}

// Sends the host's object changes and clock, then flushes. On a client only the flush takes place.
void FNetDriver::TickFlush(double InNow)
{
    Now = InNow;
    if (bServer)
    {
        FRepSnapshot Snap;
        for (auto& [NetId, O] : Objects)
        {
            const bool bDue = O.bForce || Now >= O.NextUpdateAt;
            bool bHaveSnap = false;
            for (auto& [Id, C] : Connections)
            {
                if (!C.bLoggedIn || C.bClosing)
                    continue;
                const bool bRelevant = !O.bOnlyRelevantToOwner || O.Owner == C.Id;
                const bool bKnown = C.Shadows.count(NetId) != 0;
                // An object that is not due is still handled when the client's view has the wrong
                // set of objects. A player who just joined thus gets the relevant objects at the
                // next flush, without waiting for their intervals.
                if (!bDue && bKnown == bRelevant)
                    continue;
                // Taken at most once per object and flush and shared by the connections, so they
                // are compared with the same state.
                if (bRelevant && !bHaveSnap)
                {
                    O.Class->Layout.TakeSnapshot(O.Object, Snap);
                    bHaveSnap = true;
                }
                ReplicateTo(C, O, Snap, bRelevant);
            }
            // With an interval of 0.1 and an update due at 1.0, a flush at 1.03 sets the next to
            // 1.1, on the old rhythm. A flush at 1.5 finds 1.1 already past and sets 1.6, so the
            // missed updates are skipped.
            if (bDue)
            {
                ++O.Stats.Examinations;
                O.bForce = false;
                // Keep the cadence without drifting, but never queue a burst after a stall.
                O.NextUpdateAt = O.NextUpdateAt + O.Interval > Now ? O.NextUpdateAt + O.Interval : Now + O.Interval;
            }
        }
        for (auto& [Id, C] : Connections)
        {
            if (!C.bLoggedIn || C.bClosing || Now < C.NextTimeAt)
                continue;
            C.NextTimeAt = Now + ServerTimeInterval;
            FNetWriter W;
            // Without a GetWorldTime callback the driver's own time is sent.
            NetWrite(W, Host.GetWorldTime ? Host.GetWorldTime() : Now);
            Queue(C.Peer, ENetMessage::ServerTime, W);
        }
    }
    FlushQueues();
}

// The host disconnects its connections with HostShutdown; a client flushes what it has queued,
// then leaves with Quit. ServerPeer is cleared after that, so further calls and unreliable
// messages are turned down.
void FNetDriver::Shutdown()
{
    if (bServer)
    {
        for (auto& [Id, C] : Connections)
            DisconnectConnection(Id, ENetDisconnectReason::HostShutdown);
    }
    else if (ServerPeer != NetInvalidPeer)
    {
        FlushQueues();
        Transport->Disconnect(ServerPeer, static_cast<uint32>(ENetDisconnectReason::Quit));
        ServerPeer = NetInvalidPeer;
        bFailed = true; // our own leaving is not a failure
    }
    FlushQueues();
    // Only the ENet transport has this extra closing step; for other transports the cast gives
    // null and nothing more is done.
    if (auto* Enet = dynamic_cast<FEnetTransport*>(Transport.get()))
        Enet->Shutdown(1.0);
}
