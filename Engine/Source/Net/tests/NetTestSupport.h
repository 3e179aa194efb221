/*
 * Builds a host and any number of clients in one process, joined by a simulated network and driven
 * by one manual clock. SetUp starts the host and installs hooks that record what it sees;
 * AddClient starts a client whose hooks create, own and destroy pawn copies in its FTestClient.
 * Nothing moves until Step runs, so a test changes state, steps some frames and then reads either
 * side. Host and clients share one class description, whose call order must agree with the slot
 * enum.
 */
#pragma once
// A small replicated object and a host-plus-clients fixture over the loopback network.
#include <gtest/gtest.h>

#include <memory>

#include "NetDriver.h"

struct FTestStack
{
    FGuid Item;
    FName Definition;
    int32 Count = 0;
    // Compares all members, including ones added later.
    bool operator==(const FTestStack&) const = default;
};
// Boost.Describe exposes the listed members to generic code. A member left out of this list stays
// invisible to such code.
BOOST_DESCRIBE_STRUCT(FTestStack, (), (Item, Definition, Count))

struct FTestPawn
{
    // Both sides start from these initial values, so a client field still at its default, such as
    // Stamina at 100, tells a test that no other value arrived.
    float Health = 200.f;           // all
    float Stamina = 100.f;          // owner only
    int32 SkipOwnerValue = 0;       // skip owner
    int32 InitialValue = 0;         // initial only
    FGuid Life;                     // owner only, notify
    FName LifeState = FName("Alive"); // all, notify
    double Precise = 0.0;           // all
    TArray<FTestStack> Inventory;   // owner only

    // What the client saw, in order: "Life", "LifeState", "BeginPlay".
    TArray<FString> Events;
    // Set by the client's BeginPlay hook; the host's own pawn keeps false.
    bool bBegun = false;
    int32 LifeNotifies = 0;
    void OnRep_Life()
    {
        ++LifeNotifies;
        Events.push_back("Life");
    }
    // The label depends on timing, so a notify that comes too early fails an exact comparison of
    // Events.
    void OnRep_LifeState() { Events.push_back(bBegun ? "LifeState" : "LifeState(before BeginPlay)"); }

    // Calls, in slot order.
    TArray<int64> ServerSeen;
    // Filled on the client's copy, whereas ServerSeen and LastCredential are filled on the host's
    // pawn.
    TArray<FString> ClientSeen;
    FString LastCredential;
    void ServerAct_Implementation(int64 Sequence) { ServerSeen.push_back(Sequence); }
    void ServerAuthenticate_Implementation(FString Credential) { LastCredential = Credential; }
    // Folds both arguments into one string: true with "2" becomes "+2".
    void ClientNotice_Implementation(bool bSuccess, FString Message) { ClientSeen.push_back((bSuccess ? "+" : "-") + Message); }
};

// Built once on first use and shared by host and clients, so both sides work from the same layout
// and call table.
inline const FNetClassInfo& TestPawnClass()
{
    static const FNetClassInfo Info = [] {
        FNetClassInfo I;
        I.ClassName = "TestPawn";
        using P = FTestPawn;
        I.Layout.Add<P>("Health", &P::Health);
        I.Layout.Add<P>("Stamina", &P::Stamina, ERepCondition::OwnerOnly);
        I.Layout.Add<P>("SkipOwnerValue", &P::SkipOwnerValue, ERepCondition::SkipOwner);
        I.Layout.Add<P>("InitialValue", &P::InitialValue, ERepCondition::InitialOnly);
        I.Layout.Add<P>("Life", &P::Life, ERepCondition::OwnerOnly, &P::OnRep_Life);
        I.Layout.Add<P>("LifeState", &P::LifeState, ERepCondition::None, &P::OnRep_LifeState);
        I.Layout.Add<P>("Precise", &P::Precise);
        I.Layout.Add<P>("Inventory", &P::Inventory, ERepCondition::OwnerOnly);
        // The order of these three lines sets the slot numbers in ETestSlot.
        I.Calls.Add<P>("ServerAct", ERpcDirection::Server, &P::ServerAct_Implementation);
        I.Calls.Add<P>("ServerAuthenticate", ERpcDirection::Server, &P::ServerAuthenticate_Implementation);
        I.Calls.Add<P>("ClientNotice", ERpcDirection::Client, &P::ClientNotice_Implementation);
        return I;
    }();
    return Info;
}

// Server and client calls share one numbering, so ClientNotice follows the two server calls as 2.
// Reordering the registrations means changing these values too.
enum ETestSlot : uint16
{
    SlotServerAct = 0,
    SlotServerAuthenticate = 1,
    SlotClientNotice = 2,
};

// One client: its driver and the objects it made.
struct FTestClient
{
    std::unique_ptr<FNetDriver> Driver;
    // Owned by Driver and valid only as long as it is.
    FLoopbackTransport* Transport = nullptr;
    std::map<uint32, std::unique_ptr<FTestPawn>> Pawns;
    // Holds the latest ownership notice per net id. Reading an unknown id with [] inserts false.
    std::map<uint32, bool> Owned;
    TArray<std::pair<ENetworkFailure::Type, FString>> Failures;
    bool bWelcomed = false;
    FNetWelcome Welcome;
    double ServerTime = -1;

    // Uses find so that asking for an absent pawn returns null without creating an entry. The
    // pointer dies when the host removes the object.
    FTestPawn* Pawn(uint32 NetId)
    {
        auto It = Pawns.find(NetId);
        return It == Pawns.end() ? nullptr : It->second.get();
    }
};

// Host and clients on one loopback network, stepped at 60 Hz.
class FLoopbackFixture : public testing::Test
{
protected:
    // Declared before the drivers, so it is destroyed after the transports that were built on it.
    FLoopbackNetwork Network{7};
    std::unique_ptr<FNetDriver> HostDriver;
    FLoopbackTransport* HostTransport = nullptr;
    // Held by pointer, so references returned by AddClient survive later additions.
    TArray<std::unique_ptr<FTestClient>> Clients;
    std::map<FNetConnectionId, int32> LoggedOut;
    FString RefuseWith;
    TArray<FString> PreLoginSeen;
    double Time = 0;
    static constexpr uint16 HostPort = 7777;

    // A derived fixture that overrides this must call it first, since AddClient and Step rely on
    // the host.
    void SetUp() override
    {
        auto T = std::make_unique<FLoopbackTransport>(Network);
        HostTransport = T.get();
        HostDriver = std::make_unique<FNetDriver>(std::move(T));
        FString Error;
        ASSERT_TRUE(HostDriver->Listen(HostPort, Error)) << Error;
        HostDriver->Host.PreLogin = [this](const FString& Options, const FString& Address, const FString& UniqueId, FString& Error) {
            PreLoginSeen.push_back(Options + "|" + Address + "|" + UniqueId);
            // Reads RefuseWith at the time of the join, so a test can accept one client and refuse
            // the next. Non-empty text refuses.
            Error = RefuseWith;
        };
        HostDriver->Host.Login = [](FNetConnection& C, const FString&, FNetWelcome& W, FString&) {
            W.Map = "Survival";
            // Derived from the connection id, so connection 1 would get player id 256.
            W.PlayerId = 255 + C.Id;
            return true;
        };
        HostDriver->Host.Logout = [this](FNetConnection& C) { ++LoggedOut[C.Id]; };
        HostDriver->Host.GetWorldTime = [this] { return Time; };
    }

    // Only starts the join; bWelcomed turns true during later steps.
    FTestClient& AddClient(const FString& Options = "?Name=Tester")
    {
        auto C = std::make_unique<FTestClient>();
        auto T = std::make_unique<FLoopbackTransport>(Network);
        C->Transport = T.get();
        C->Driver = std::make_unique<FNetDriver>(std::move(T));
        // The hooks capture this address, which stays the same when the owning pointer moves into
        // Clients.
        FTestClient* Raw = C.get();
        auto& H = C->Driver->Client;
        H.OnWelcome = [Raw](const FNetWelcome& W) {
            Raw->bWelcomed = true;
            Raw->Welcome = W;
        };
        H.CreateObject = [Raw](const FName& ClassName, uint32 NetId, const FNetClassInfo*& OutClass) -> void* {
            if (ClassName != TestPawnClass().ClassName)
                return nullptr;
            OutClass = &TestPawnClass();
            auto& P = Raw->Pawns[NetId];
            // Replaces whatever copy was held under this net id; the map keeps ownership and the
            // driver gets the bare pointer.
            P = std::make_unique<FTestPawn>();
            return P.get();
        };
        H.BeginPlay = [](uint32, void* Object) {
            auto* P = static_cast<FTestPawn*>(Object);
            P->bBegun = true;
            P->Events.push_back("BeginPlay");
        };
        H.DestroyObject = [Raw](uint32 NetId, void*) { Raw->Pawns.erase(NetId); };
        H.OnOwnership = [Raw](uint32 NetId, void*, bool bOwned) { Raw->Owned[NetId] = bOwned; };
        H.OnServerTime = [Raw](double T) { Raw->ServerTime = T; };
        H.OnFailure = [Raw](ENetworkFailure::Type F, const FString& Text) { Raw->Failures.push_back({F, Text}); };
        FString Error;
        // EXPECT is used because ASSERT cannot return from a function with a result. The id is
        // formed before the client is added, so the first is id-0.
        EXPECT_TRUE(C->Driver->Connect("127.0.0.1", HostPort, Options, "id-" + LexToString(int32(Clients.size())), Error)) << Error;
        Clients.push_back(std::move(C));
        return *Clients.back();
    }

    // Everyone receives before anyone flushes, so data flushed in one frame is handled in the next
    // at the earliest. That is why tests step several frames for a round trip.
    void Step(int32 Frames = 1)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Time += 1.0 / 60.0;
            Network.Step(1.0 / 60.0);
            HostDriver->TickDispatch(Time);
            for (auto& C : Clients)
                C->Driver->TickDispatch(Time);
            HostDriver->TickFlush(Time);
            for (auto& C : Clients)
                C->Driver->TickFlush(Time);
        }
    }

    // The host's connection id of the I-th client (in login order).
    FNetConnectionId ConnectionOf(int32 Index) const
    {
        // Counts through the current connections, so indices shift down when an earlier one
        // leaves.
        int32 K = 0;
        for (const auto& [Id, C] : HostDriver->GetConnections())
            if (K++ == Index)
                return Id;
        // No such client. 0 is also the value for no owner, so passing it on leaves an object
        // unowned.
        return 0;
    }
};
