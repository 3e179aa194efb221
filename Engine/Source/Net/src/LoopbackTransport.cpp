// The in-memory network. Datagrams carry a kind byte; reliable data is numbered per peer,
// acknowledged cumulatively and re-sent until acknowledged, so loss, duplication and reordering
// of the network never reach the driver above out of order.
#include <algorithm>

#include "NetSerialization.h"
#include "NetTransport.h"

namespace
{
// The first byte of a datagram. Two fixed-width fields A and B follow it, then an optional body. A
// carries the connect data, the sequence number or the acknowledged number; B carries the reason
// of a disconnect or reset. Both sides must agree on these values.
enum EKind : uint8
{
    KindConnect = 1,
    KindAccept = 2,
    KindReliable = 3,
    KindAck = 4,
    KindUnreliable = 5,
    KindDisconnect = 6,
    KindKeepAlive = 7,
    KindRaw = 8,
    KindReset = 9, // an abort's notice: sent once, no acknowledgement
};
// Silence of this length towards a peer triggers a keep-alive, which refreshes LastHeard on the
// other side. It has to stay below NetLimits::TimeoutMs, or an idle connection would time out.
constexpr double KeepAliveSeconds = 1.0;
// Limits how far ahead of the next expected number data is stored, which bounds Early. When 10 is
// expected, 10 to 4105 are accepted.
constexpr uint32 ReceiveWindow = 4096;
} // namespace

// The fate of a datagram is settled when it is sent: zero, one or two copies, each with its own
// jitter, so duplicates can arrive apart or overtake other traffic. Without bLossy there is
// neither loss nor jitter, only latency.
void FLoopbackNetwork::Post(uint16 From, uint16 To, TArray<uint8> Bytes, bool bLossy)
{
    int32 Copies = 1;
    if (bLossy)
    {
        // A rate of zero draws no random number. Duplication is rolled only for what survived the
        // loss roll: with both rates at 0.1, about 9% are doubled.
        if (Conditions.LossRate > 0 && Random.FRand() < Conditions.LossRate)
            Copies = 0;
        else if (Conditions.DuplicateRate > 0 && Random.FRand() < Conditions.DuplicateRate)
            Copies = 2;
    }
    for (int32 I = 0; I < Copies; ++I)
    {
        FDatagram D;
        D.DeliverAt = Clock + Conditions.LatencySeconds + (bLossy ? Random.FRand() * Conditions.JitterSeconds : 0.0);
        D.Order = NextOrder++;
        D.FromPort = From;
        D.ToPort = To;
        D.Bytes = Bytes;
        InFlight.push_back(std::move(D));
    }
}

// Deliveries come before the ticks, so an acknowledgement due in this step cancels its re-send. A
// reply posted during delivery waits for a later Step even at zero latency, because Due has
// already been taken out.
void FLoopbackNetwork::Step(double DeltaSeconds)
{
    Clock += DeltaSeconds;
    // Deliver what is due in (time, send order); deliveries may post more, due later.
    TArray<FDatagram> Due;
    // The due datagrams are moved out before the first delivery: OnDatagram may post into
    // InFlight, which would invalidate iterators into it.
    auto Split = std::stable_partition(InFlight.begin(), InFlight.end(), [&](const FDatagram& D) { return D.DeliverAt > Clock; });
    Due.assign(std::make_move_iterator(Split), std::make_move_iterator(InFlight.end()));
    InFlight.erase(Split, InFlight.end());
    std::sort(Due.begin(), Due.end(), [](const FDatagram& A, const FDatagram& B) {
        return A.DeliverAt != B.DeliverAt ? A.DeliverAt < B.DeliverAt : A.Order < B.Order;
    });
    for (const FDatagram& D : Due)
    {
        // A datagram to a port nobody holds disappears without an answer; the sender notices only
        // the silence.
        auto It = Endpoints.find(D.ToPort);
        if (It != Endpoints.end())
            It->second->OnDatagram(D.FromPort, D.Bytes);
    }
    TArray<FLoopbackTransport*> All;
    for (auto& [Port, T] : Endpoints)
        All.push_back(T);
    for (FLoopbackTransport* T : All)
        T->Tick(Clock);
}

// Registers under a fresh port. The network keeps a raw pointer and the transport a reference, so
// the network must outlive the transport.
FLoopbackTransport::FLoopbackTransport(FLoopbackNetwork& InNetwork) : Network(InNetwork)
{
    LocalPort = Network.NextPort++;
    Network.Endpoints[LocalPort] = this;
}

FLoopbackTransport::~FLoopbackTransport()
{
    Network.Endpoints.erase(LocalPort);
}

// Port 0, or the port already held, keeps the current registration. On a port taken by another
// endpoint nothing changes, and the old port stays usable.
bool FLoopbackTransport::Listen(uint16 Port, FString& OutError)
{
    if (Port != 0 && Port != LocalPort)
    {
        if (Network.Endpoints.count(Port))
        {
            OutError = "Address already in use";
            return false;
        }
        Network.Endpoints.erase(LocalPort);
        LocalPort = Port;
        Network.Endpoints[LocalPort] = this;
    }
    bListening = true;
    return true;
}

// Returns an id at once, but the peer opens only when KindAccept comes back. LastHeard starts at
// the present so that an unanswered attempt runs into the normal timeout in Tick.
FNetPeerId FLoopbackTransport::Connect(const FString& /*Host*/, uint16 Port, uint32 ConnectData, FString& /*OutError*/)
{
    const FNetPeerId Id = NextPeerId++;
    FPeer& P = Peers[Id];
    P.RemotePort = Port;
    P.LastHeard = Network.Now();
    // Sent without loss because the handshake is not numbered and nothing re-sends it.
    PostControl(Port, KindConnect, ConnectData, 0, nullptr, 0, false);
    return Id;
}

void FLoopbackTransport::PostControl(uint16 ToPort, uint8 Kind, uint32 A, uint32 B, const uint8* Data, size_t Size, bool bLossy)
{
    FNetWriter W;
    W.WriteU8(Kind);
    W.WriteFixed(A);
    W.WriteFixed(B);
    if (Size)
        W.WriteBytes(Data, Size);
    // Counted once per post, header included, whether the network then drops or doubles the
    // datagram.
    WireBytes += W.Num();
    Network.Post(LocalPort, ToPort, std::move(W.GetMutableBuffer()), bLossy);
}

FNetPeerId FLoopbackTransport::PeerOf(uint16 Port) const
{
    for (const auto& [Id, P] : Peers)
        if (P.RemotePort == Port)
            return Id;
    return NetInvalidPeer;
}

// First sends and re-sends both pass here, so a repeated entry keeps its number and content and
// the receiver can recognise it.
void FLoopbackTransport::PostEntry(const FPeer& P, uint32 Seq, const FPeer::FEntry& Entry)
{
    if (Entry.bNotice)
        PostControl(P.RemotePort, KindDisconnect, Seq, Entry.Reason);
    else
        PostControl(P.RemotePort, KindReliable, Seq, 0, Entry.Bytes.data(), Entry.Bytes.size());
}

// Unreliable data is posted and forgotten. Reliable data is also copied into Unacked under its
// number, where Tick finds it until an acknowledgement covers it. Empty data and unknown or
// closing peers are ignored without an error.
void FLoopbackTransport::Send(FNetPeerId PeerId, ENetSendChannel Channel, const uint8* Data, size_t Size)
{
    auto It = Peers.find(PeerId);
    if (It == Peers.end() || It->second.bClosing || Size == 0)
        return;
    FPeer& P = It->second;
    P.LastSent = Network.Now();
    if (Channel == ENetSendChannel::Unreliable)
    {
        PostControl(P.RemotePort, KindUnreliable, 0, 0, Data, Size);
        return;
    }
    const uint32 Seq = P.NextSendSeq++;
    FPeer::FEntry& Entry = P.Unacked[Seq];
    Entry.Bytes.assign(Data, Data + Size);
    Entry.LastSent = Network.Now();
    PostEntry(P, Seq, Entry);
}

// Skips numbering and re-sending: the bytes may be lost or doubled, yet the receiver reports them
// as reliable-channel data.
void FLoopbackTransport::SendRawDatagram(FNetPeerId PeerId, const uint8* Data, size_t Size)
{
    auto It = Peers.find(PeerId);
    if (It != Peers.end())
        PostControl(It->second.RemotePort, KindRaw, 0, 0, Data, Size);
}

// The peer stays in Peers, closed to Send, until the notice is acknowledged or the peer times out.
// Only then does Lose raise the local Disconnect event.
void FLoopbackTransport::Disconnect(FNetPeerId PeerId, uint32 Reason)
{
    auto It = Peers.find(PeerId);
    if (It == Peers.end() || It->second.bClosing)
        return;
    // The notice is numbered like reliable data, so everything queued before it arrives first.
    FPeer& P = It->second;
    P.bClosing = true;
    const uint32 Seq = P.NextSendSeq++;
    FPeer::FEntry& Entry = P.Unacked[Seq];
    Entry.bNotice = true;
    Entry.Reason = Reason;
    Entry.LastSent = Network.Now();
    PostEntry(P, Seq, Entry);
}

// Unlike Disconnect, this forgets the peer and its unacknowledged data at once and raises no local
// event. If the single notice is lost, the other side learns of the end through its timeout.
void FLoopbackTransport::Abort(FNetPeerId PeerId, uint32 Reason)
{
    auto It = Peers.find(PeerId);
    if (It == Peers.end())
        return;
    PostControl(It->second.RemotePort, KindReset, 0, Reason);
    Peers.erase(It);
}

// Erases the peer, so a caller's FPeer reference is dead afterwards and must not be used.
void FLoopbackTransport::Lose(FNetPeerId PeerId, uint32 Reason, bool bTimedOut)
{
    FNetTransportEvent E;
    E.Type = FNetTransportEvent::EType::Disconnect;
    E.Peer = PeerId;
    E.Data = Reason;
    E.bTimedOut = bTimedOut;
    Events.push_back(std::move(E));
    Peers.erase(PeerId);
}

// Leaves without a notice, so remote peers see only silence until they time out.
void FLoopbackTransport::Vanish()
{
    Peers.clear();
    Events.clear();
    Network.Endpoints.erase(LocalPort);
}

void FLoopbackTransport::OnDatagram(uint16 FromPort, const TArray<uint8>& Bytes)
{
    FNetReader R(Bytes);
    uint8 Kind = 0;
    uint32 A = 0, B = 0;
    if (!R.ReadU8(Kind) || !R.ReadFixed(A) || !R.ReadFixed(B))
        return;
    const TArray<uint8> Body(R.Cursor(), R.Cursor() + R.Remaining());
    FNetPeerId Id = PeerOf(FromPort);
    if (Kind == KindConnect)
    {
        // A connect from a port that already has a peer is ignored, so a repeated one creates no
        // second connection.
        if (!bListening || Id != NetInvalidPeer || Peers.size() >= static_cast<size_t>(NetLimits::MaxPeers))
            return;
        Id = NextPeerId++;
        FPeer& P = Peers[Id];
        P.RemotePort = FromPort;
        if (auto From = Network.Endpoints.find(FromPort); From != Network.Endpoints.end())
            P.RemoteAddress = From->second->LocalAddress;
        P.bOpen = true;
        P.LastHeard = Network.Now();
        PostControl(FromPort, KindAccept, 0, 0, nullptr, 0, false);
        FNetTransportEvent E;
        E.Type = FNetTransportEvent::EType::Connect;
        E.Peer = Id;
        E.Data = A;
        Events.push_back(std::move(E));
        return;
    }
    if (Id == NetInvalidPeer)
        return;
    FPeer& P = Peers[Id];
    // A datagram of whatever kind from a known peer counts as a sign of life; a keep-alive does
    // nothing else.
    P.LastHeard = Network.Now();
    switch (Kind)
    {
    case KindAccept:
        if (!P.bOpen)
        {
            P.bOpen = true;
            FNetTransportEvent E;
            E.Type = FNetTransportEvent::EType::Connect;
            E.Peer = Id;
            Events.push_back(std::move(E));
        }
        break;
    case KindReliable:
    case KindDisconnect:
    {
        // The first comparison keeps the unsigned subtraction from wrapping. A number already
        // delivered or stored is not kept again, but is still acknowledged below in case the
        // earlier acknowledgement was lost.
        if (A >= P.NextExpectedSeq && A - P.NextExpectedSeq < ReceiveWindow && !P.Early.count(A))
        {
            FPeer::FEntry Entry;
            Entry.Bytes = Body;
            Entry.bNotice = Kind == KindDisconnect;
            Entry.Reason = B;
            P.Early.emplace(A, std::move(Entry));
        }
        // Acknowledges the last number of the unbroken run, before delivery because a notice in
        // that run erases P. With 5 expected and 5, 6 and 8 stored, Run is 2 and 6 is
        // acknowledged; 8 waits for 7.
        PostControl(FromPort, KindAck, P.NextExpectedSeq - 1 + [&] {
            uint32 Run = 0;
            for (auto It = P.Early.begin(); It != P.Early.end() && It->first == P.NextExpectedSeq + Run; ++It)
                ++Run;
            return Run;
        }(), 0);
        while (!P.Early.empty() && P.Early.begin()->first == P.NextExpectedSeq)
        {
            FPeer::FEntry Entry = std::move(P.Early.begin()->second);
            P.Early.erase(P.Early.begin());
            ++P.NextExpectedSeq;
            if (Entry.bNotice)
            {
                Lose(Id, Entry.Reason, false);
                return;
            }
            FNetTransportEvent E;
            E.Peer = Id;
            E.Type = FNetTransportEvent::EType::Receive;
            E.Channel = ENetSendChannel::Reliable;
            E.Payload = std::move(Entry.Bytes);
            Events.push_back(std::move(E));
        }
        break;
    }
    case KindAck:
        // One acknowledgement covers all lower numbers: 6 clears 4, 5 and 6 and leaves 7.
        while (!P.Unacked.empty() && P.Unacked.begin()->first <= A)
        {
            const bool bNotice = P.Unacked.begin()->second.bNotice;
            const uint32 Reason = P.Unacked.begin()->second.Reason;
            P.Unacked.erase(P.Unacked.begin());
            if (bNotice)
            {
                // Our own notice arrived: the connection is over on this side too.
                Lose(Id, Reason, false);
                return;
            }
        }
        break;
    case KindReset:
        Lose(Id, B, false);
        return;
    case KindUnreliable:
    case KindRaw:
    {
        FNetTransportEvent E;
        E.Peer = Id;
        E.Type = FNetTransportEvent::EType::Receive;
        E.Channel = Kind == KindRaw ? ENetSendChannel::Reliable : ENetSendChannel::Unreliable;
        E.Payload = Body;
        Events.push_back(std::move(E));
        break;
    }
    default:
        break;
    }
}

void FLoopbackTransport::Tick(double Now)
{
    // A full round trip plus jitter and a margin, so an answer on its way normally arrives first.
    // Latency 0.1 and jitter 0.02 give 0.27 seconds.
    const double Resend = 2.0 * Network.Conditions.LatencySeconds + Network.Conditions.JitterSeconds + 0.05;
    TArray<FNetPeerId> TimedOut;
    for (auto& [Id, P] : Peers)
    {
        if (Now - P.LastHeard > NetLimits::TimeoutMs / 1000.0)
        {
            // Collected for later, since Lose erases from the map this loop is walking.
            TimedOut.push_back(Id);
            continue;
        }
        for (auto& [Seq, Entry] : P.Unacked)
        {
            if (Now - Entry.LastSent < Resend)
                continue;
            Entry.LastSent = Now;
            PostEntry(P, Seq, Entry);
        }
        if (Now - P.LastSent >= KeepAliveSeconds)
        {
            P.LastSent = Now;
            PostControl(P.RemotePort, KindKeepAlive, 0, 0);
        }
    }
    for (FNetPeerId Id : TimedOut)
        Lose(Id, 0, true);
}

bool FLoopbackTransport::Poll(FNetTransportEvent& Out)
{
    if (Events.empty())
        return false;
    Out = std::move(Events.front());
    Events.pop_front();
    return true;
}

uint32 FLoopbackTransport::GetRoundTripMs(FNetPeerId PeerId) const
{
    // Derived from the configured latency, not measured, and without jitter: 0.05 seconds one way
    // gives 100 ms.
    return Peers.count(PeerId) ? static_cast<uint32>(2000.0 * Network.Conditions.LatencySeconds) : 0;
}

FString FLoopbackTransport::GetPeerAddress(FNetPeerId PeerId) const
{
    auto It = Peers.find(PeerId);
    return It == Peers.end() ? FString() : Printf("%s:%u", It->second.RemoteAddress.c_str(), static_cast<unsigned>(It->second.RemotePort));
}
