// Real ENet connections over 127.0.0.1. Every host binds port 0 and reads its port back, so the
// tests can run in parallel.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "NetTestSupport.h"
#include "PlatformTime.h"

namespace
{
// A listening host on ENet plus the means to make clients and drive both sides from one thread.
// The hooks capture `this`, so a pair has to stay at the address where it was built.
struct FEnetPair
{
    std::unique_ptr<FNetDriver> Host;
    // Points into the transport that Host owns, so it is valid only as long as Host keeps that
    // transport.
    FEnetTransport* HostTransport = nullptr;
    uint16 Port = 0;
    TArray<FString> Events;
    // Copied into the PreLogin error at each login: empty lets the player in, any other text
    // refuses the join and is what the client gets to see.
    FString RefuseWith;
    FTestPawn HostPawn;

    FEnetPair()
    {
        // The raw pointer is taken before the move, because T is null once the driver owns the
        // transport.
        auto T = std::make_unique<FEnetTransport>();
        HostTransport = T.get();
        Host = std::make_unique<FNetDriver>(std::move(T));
        FString Error;
        EXPECT_TRUE(Host->Listen(0, Error)) << Error;
        Port = HostTransport->GetBoundPort();
        EXPECT_NE(Port, 0);
        // The verdict travels in Error, not in a return value. The event is recorded first, so a
        // refused attempt shows up in Events too.
        Host->Host.PreLogin = [this](const FString& Options, const FString&, const FString&, FString& Error) {
            Events.push_back("PreLogin " + Options);
            Error = RefuseWith;
        };
        Host->Host.Login = [](FNetConnection&, const FString&, FNetWelcome& W, FString&) {
            W.Map = "Survival";
            return true;
        };
        Host->Host.PostLogin = [this](FNetConnection&) { Events.push_back("PostLogin"); };
        Host->Host.Logout = [this](FNetConnection&) { Events.push_back("Logout"); };
    }

    // The callbacks keep references to all three arguments, so these must outlive the returned
    // driver.
    std::unique_ptr<FNetDriver> MakeClient(TArray<std::pair<ENetworkFailure::Type, FString>>& Failures, bool& bWelcomed, std::map<uint32, std::unique_ptr<FTestPawn>>& Pawns)
    {
        auto C = std::make_unique<FNetDriver>(std::make_unique<FEnetTransport>());
        C->Client.OnFailure = [&Failures](ENetworkFailure::Type F, const FString& T) { Failures.push_back({F, T}); };
        C->Client.OnWelcome = [&bWelcomed](const FNetWelcome&) { bWelcomed = true; };
        // The map owns the pawn and the driver gets a bare pointer. A second create with the same
        // NetId would destroy the earlier pawn.
        C->Client.CreateObject = [&Pawns](const FName&, uint32 NetId, const FNetClassInfo*& Class) -> void* {
            Class = &TestPawnClass();
            return (Pawns[NetId] = std::make_unique<FTestPawn>()).get();
        };
        return C;
    }

    // Runs both sides on the real clock until Done or the deadline.
    template <class F>
    bool PumpUntil(FNetDriver* Client, F&& Done, double Seconds = 5.0)
    {
        // Done is tested after a full round, so with a positive time limit it normally sees at
        // least one tick. A null Client ticks the host alone, for tests whose client is shut down
        // or is polled inside Done.
        const double Deadline = FPlatformTime::Seconds() + Seconds;
        while (FPlatformTime::Seconds() < Deadline)
        {
            const double Now = FPlatformTime::Seconds();
            // Both sides dispatch before either one flushes, so what a handler queues while
            // dispatching can leave in the same round.
            Host->TickDispatch(Now);
            if (Client)
                Client->TickDispatch(Now);
            Host->TickFlush(Now);
            if (Client)
                Client->TickFlush(Now);
            if (Done())
                return true;
            // At 2 ms a round, the default 5 s allows at most about 2500 rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};
// One client driver on ENet with what it saw.
struct FEnetClient
{
    TArray<std::pair<ENetworkFailure::Type, FString>> Failures;
    bool bWelcomed = false;
    std::map<uint32, std::unique_ptr<FTestPawn>> Pawns;
    // Declared last on purpose: the three members above exist before MakeClient binds references
    // to them, and the driver is destroyed before they are.
    std::unique_ptr<FNetDriver> Driver;
    explicit FEnetClient(FEnetPair& Pair) : Driver(Pair.MakeClient(Failures, bWelcomed, Pawns)) {}
};
} // namespace

TEST(NetEnet, JoinReplicateCallAndQuitRunsLogoutAtOnce)
{
    FEnetPair Pair;
    FEnetClient Joiner(Pair);
    // Binds by declaration order, not by name, so reordering the members of FEnetClient would
    // silently change what these names mean or break the build.
    auto& [Failures, bWelcomed, Pawns, Client] = Joiner;
    FString Error;
    ASSERT_TRUE(Client->Connect("127.0.0.1", Pair.Port, "?Name=Ana", "u1", Error)) << Error;
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return bWelcomed; }));
    EXPECT_EQ(Pair.Events, (TArray<FString>{"PreLogin ?Name=Ana", "PostLogin"}));

    const uint32 Id = Pair.Host->AddObject(&Pair.HostPawn, &TestPawnClass(), 30, false);
    // The joiner is the sole connection here, so begin() is its id. Ownership has to be set before
    // the client sends a call on this pawn.
    Pair.Host->SetObjectOwner(Id, Pair.Host->GetConnections().begin()->first);
    Pair.HostPawn.Stamina = 7.f;
    // count() goes first because Pawns[Id] on a missing id would insert a null pointer, which the
    // comparison would then dereference.
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return Pawns.count(Id) && Pawns[Id]->Stamina == 7.f; }));
    Client->SendCall(Id, SlotServerAct, FRpcTable::EncodeArgs(int64(3)));
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return !Pair.HostPawn.ServerSeen.empty(); }));
    // ENet's round-trip time is the ping.
    EXPECT_LT(Pair.Host->GetPingMs(Pair.Host->GetConnections().begin()->first), 1000u);
    // Payload and wire bytes are both counted.
    EXPECT_GT(Pair.HostTransport->GetWireBytesSent(), Pair.Host->GetPayloadBytesSent());

    Client->Shutdown();
    // The client no longer ticks, so the host must learn of the quit from what Shutdown already
    // sent. Events holds two entries by now, which makes back() valid.
    ASSERT_TRUE(Pair.PumpUntil(nullptr, [&] { return Pair.Events.back() == "Logout"; }, 2.0));
    EXPECT_TRUE(Failures.empty());
}

TEST(NetEnet, RefusalTextAndVersionMismatchReachTheClient)
{
    FEnetPair Pair;
    // Set before any pumping, since PreLogin reads it when the login arrives.
    Pair.RefuseWith = "KRV_CLIENT_NOT_READY: La partida necesita recuperacion; no se ha creado otra vacia.";
    FEnetClient Joiner(Pair);
    auto& [Failures, bWelcomed, Pawns, Client] = Joiner;
    FString Error;
    ASSERT_TRUE(Client->Connect("127.0.0.1", Pair.Port, "", "", Error));
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return !Failures.empty(); }));
    EXPECT_EQ(Failures[0].first, ENetworkFailure::PendingConnectionFailure);
    EXPECT_EQ(Failures[0].second, Pair.RefuseWith);
    EXPECT_FALSE(bWelcomed);

    // An older client is refused at the ENet connect, before any message.
    FEnetTransport Raw;
    // A bare transport is used because here the version is an argument, so it can be one lower
    // than the host's.
    const FNetPeerId Peer = Raw.Connect("127.0.0.1", Pair.Port, NetLimits::NetVersion - 1, Error);
    ASSERT_NE(Peer, NetInvalidPeer);
    FNetTransportEvent E;
    uint32 Reason = 0;
    // Raw has no driver to tick it, so the condition itself polls it. Zero means "no disconnect
    // yet", which works because the expected reason is not zero.
    ASSERT_TRUE(Pair.PumpUntil(nullptr, [&] {
        while (Raw.Poll(E))
            if (E.Type == FNetTransportEvent::EType::Disconnect)
                Reason = E.Data;
        return Reason != 0;
    }));
    EXPECT_EQ(Reason, static_cast<uint32>(ENetDisconnectReason::OutdatedClient));
}

TEST(NetEnet, RandomDatagramsLeaveTheHostServingItsClient)
{
    FEnetPair Pair;
    FEnetClient Joiner(Pair);
    auto& [Failures, bWelcomed, Pawns, Client] = Joiner;
    FString Error;
    ASSERT_TRUE(Client->Connect("127.0.0.1", Pair.Port, "", "", Error));
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return bWelcomed; }));
    const uint32 Id = Pair.Host->AddObject(&Pair.HostPawn, &TestPawnClass(), 30, false);

    const int Sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(Sock, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Pair.Port);
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fixed seed gives the same sequence of sizes and bytes on each run, so a failure can be
    // repeated.
    FRandomStream Random(99);
    for (int I = 0; I < 2000; ++I)
    {
        uint8 Bytes[1500];
        // At most 1400 bytes, which fits the 1500-byte buffer. Size 0 sends an empty datagram, a
        // case worth having.
        const int32 Size = Random.RandRange(0, 1400);
        for (int32 K = 0; K < Size; ++K)
            Bytes[K] = static_cast<uint8>(Random.RandRange(0, 255));
        sendto(Sock, Bytes, Size, 0, reinterpret_cast<sockaddr*>(&To), sizeof(To));
        // The condition is true at once, so this is a single round without a sleep. It runs 20
        // times, at I = 0, 100, up to 1900; the last 99 datagrams are left for the wait below.
        if (I % 100 == 0)
            Pair.PumpUntil(Client.get(), [] { return true; });
    }
    close(Sock);
    // Changed after the flood, so seeing 3 on the client proves that replication still works
    // afterwards.
    Pair.HostPawn.Health = 3.f;
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return Pawns.count(Id) && Pawns[Id]->Health == 3.f; }));
    EXPECT_TRUE(Failures.empty());
}

TEST(NetEnet, APortInUseCannotBeBoundTwice)
{
    FEnetPair Pair;
    FNetDriver Second(std::make_unique<FEnetTransport>());
    FString Error;
    // Pair's host is still listening on this port, so the bind has to fail and leave a text in
    // Error.
    EXPECT_FALSE(Second.Listen(Pair.Port, Error));
    EXPECT_FALSE(Error.empty());
}

TEST(NetEnet, HostShutdownIsReportedAsConnectionLost)
{
    FEnetPair Pair;
    FEnetClient Joiner(Pair);
    auto& [Failures, bWelcomed, Pawns, Client] = Joiner;
    FString Error;
    ASSERT_TRUE(Client->Connect("127.0.0.1", Pair.Port, "", "", Error));
    ASSERT_TRUE(Pair.PumpUntil(Client.get(), [&] { return bWelcomed; }));
    // The client keeps servicing while the host says goodbye.
    std::thread Pump([&] {
        // Until the join, this thread alone touches the client driver and Failures, while the main
        // thread works on the host. The 3 s limit ends the loop even if no failure is reported.
        const double Deadline = FPlatformTime::Seconds() + 3;
        while (Failures.empty() && FPlatformTime::Seconds() < Deadline)
        {
            Client->TickDispatch(FPlatformTime::Seconds());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Pair.Host->Shutdown();
    // Joining first makes it sound to read Failures below without a lock.
    Pump.join();
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0].first, ENetworkFailure::ConnectionLost);
}

TEST(NetEnet, AQuitStillUnsentKeepsItsReasonThroughTheShutdown)
{
    FEnetTransport Host, Client;
    FString Error;
    ASSERT_TRUE(Host.Listen(0, Error)) << Error;
    // Connect only starts the handshake; a valid peer id does not yet mean the link is up, hence
    // the wait for the Connect event further down.
    const FNetPeerId Peer = Client.Connect("127.0.0.1", Host.GetBoundPort(), NetLimits::NetVersion, Error);
    ASSERT_NE(Peer, NetInvalidPeer) << Error;
    // The host is serviced on its own thread while the client's shutdown blocks this one.
    std::atomic<bool> bHostDone = false;
    bool bHostConnected = false;
    // Written by the host thread and read after its join, so a plain variable is enough.
    uint32 Reason = 0;
    bool bTimedOut = false;
    std::thread HostPump([&] {
        // Ten seconds covers the 5 s allowed for connecting plus the 5 s given to the client's
        // shutdown.
        const double Deadline = FPlatformTime::Seconds() + 10;
        FNetTransportEvent E;
        while (!bHostDone && FPlatformTime::Seconds() < Deadline)
        {
            while (Host.Poll(E))
            {
                bHostConnected |= E.Type == FNetTransportEvent::EType::Connect;
                if (E.Type == FNetTransportEvent::EType::Disconnect)
                {
                    Reason = E.Data;
                    bTimedOut = E.bTimedOut;
                    bHostDone = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    bool bConnected = false;
    const double Deadline = FPlatformTime::Seconds() + 5;
    FNetTransportEvent E;
    while (!bConnected && FPlatformTime::Seconds() < Deadline)
    {
        while (Client.Poll(E))
            bConnected |= E.Type == FNetTransportEvent::EType::Connect;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(bConnected);
    // A reliable message not yet sent makes ENet hold the quit until it is acknowledged.
    const uint8 Bytes[] = {1, 2, 3};
    // Nothing may service the client between Send and Disconnect, or the message could leave early
    // and the quit would no longer have to wait behind it.
    Client.Send(Peer, ENetSendChannel::Reliable, Bytes, sizeof(Bytes));
    Client.Disconnect(Peer, static_cast<uint32>(ENetDisconnectReason::Quit));
    Client.Shutdown(5.0);
    HostPump.join();
    EXPECT_TRUE(bHostConnected);
    // Tells a quit that was delivered from a peer that merely went quiet.
    EXPECT_FALSE(bTimedOut);
    EXPECT_EQ(Reason, static_cast<uint32>(ENetDisconnectReason::Quit));
}

TEST(NetEnet, RefusedAndUnfinishedHandshakesHoldNoSlot)
{
    FEnetPair Pair;
    // A wrong version is refused in the host frame that sees the connect: the slot is free right after.
    FEnetTransport Outdated;
    FString Error;
    ASSERT_NE(Outdated.Connect("127.0.0.1", Pair.Port, NetLimits::NetVersion - 1, Error), NetInvalidPeer) << Error;
    bool bRefused = false;
    uint32 Reason = 0;
    const double Until = FPlatformTime::Seconds() + 5;
    while (!bRefused && FPlatformTime::Seconds() < Until)
    {
        // The host is only dispatched, never flushed, so the refusal has to go out from dispatch
        // itself.
        Pair.Host->TickDispatch(FPlatformTime::Seconds());
        FNetTransportEvent E;
        while (Outdated.Poll(E))
            if (E.Type == FNetTransportEvent::EType::Disconnect)
            {
                bRefused = true;
                Reason = E.Data;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(bRefused);
    EXPECT_EQ(Reason, static_cast<uint32>(ENetDisconnectReason::OutdatedClient));
    EXPECT_EQ(Pair.HostTransport->GetPeerCount(), 0);

    // A connect whose verification is never acknowledged (this side is never serviced again).
    FEnetTransport Silent;
    ASSERT_NE(Silent.Connect("127.0.0.1", Pair.Port, NetLimits::NetVersion, Error), NetInvalidPeer) << Error;
    // ENet queues the connect, and Flush puts it on the wire without reading replies. Polling
    // instead would answer the host's verification and complete the handshake.
    Silent.Flush();
    const double Sent = FPlatformTime::Seconds();
    while (Pair.HostTransport->GetPeerCount() == 0 && FPlatformTime::Seconds() < Sent + 2)
    {
        Pair.Host->TickDispatch(FPlatformTime::Seconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A half-open peer already counts here although no connection exists for it, which is why the
    // count is the thing to watch.
    ASSERT_EQ(Pair.HostTransport->GetPeerCount(), 1) << "the host saw the connect";
    // The limit runs from the moment of sending, with 2 s of slack on top of the half-open bound.
    while (Pair.HostTransport->GetPeerCount() > 0 && FPlatformTime::Seconds() < Sent + NetLimits::HalfOpenSeconds + 2)
    {
        Pair.Host->TickDispatch(FPlatformTime::Seconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Pair.HostTransport->GetPeerCount(), 0) << "reset after the half-open bound, not after ENet's own timeout";
    EXPECT_TRUE(Pair.Host->GetConnections().empty());
}
