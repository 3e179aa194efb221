/*
 * Runs a host driver and one or two client drivers in one process and compares the host's pawns
 * with the copies the clients build. A test joins its clients, registers pawns under a connection
 * id, edits the host's fields directly, then steps the frame loop until updates and calls have
 * crossed the simulated network. Each pawn exists as an original in HostPawns and as a separate
 * copy in each client that receives it, so an assertion depends on which side it reads. Clients
 * must have joined before ConnectionOf is used, since it looks up live host connections.
 */
#include "NetTestSupport.h"

namespace
{
class NetReplication : public FLoopbackFixture
{
protected:
    // The driver is handed raw pointers to these pawns, so each one has its own heap block and
    // keeps its address when the array grows.
    TArray<std::unique_ptr<FTestPawn>> HostPawns;

    // Returns the net id, which is not the index HostPawn takes: that index is the order of
    // creation. An Owner of 0 leaves the pawn without an owner.
    uint32 AddPawn(FNetConnectionId Owner, double Frequency = 30.0)
    {
        HostPawns.push_back(std::make_unique<FTestPawn>());
        const uint32 Id = HostDriver->AddObject(HostPawns.back().get(), &TestPawnClass(), Frequency, false);
        HostDriver->SetObjectOwner(Id, Owner);
        return Id;
    }
    FTestPawn& HostPawn(int32 Index) { return *HostPawns[Index]; }

    // Ten frames let both handshakes finish, so callers can use ConnectionOf(0) and
    // ConnectionOf(1) straight away.
    void JoinTwo()
    {
        AddClient();
        AddClient();
        Step(10);
        ASSERT_TRUE(Clients[0]->bWelcomed);
        ASSERT_TRUE(Clients[1]->bWelcomed);
    }
};
} // namespace

TEST_F(NetReplication, JoinCarriesOptionsAndRefusalTextReachesTheFailureEvent)
{
    AddClient("?Name=Ana?KRVProtocol=14");
    Step(5);
    ASSERT_EQ(PreLoginSeen.size(), 1u);
    EXPECT_TRUE(PreLoginSeen[0].starts_with("?Name=Ana?KRVProtocol=14|127.0.0.1:"));
    // The fixture numbers ids by how many clients exist at that moment, so the first one is id-0.
    EXPECT_TRUE(PreLoginSeen[0].ends_with("|id-0"));
    EXPECT_EQ(Clients[0]->Welcome.Map, FName("Survival"));

    // Set once the first client is in: the PreLogin hook reads this text at each join and would
    // otherwise refuse that client too.
    RefuseWith = "KRV_VERSION_MISMATCH: Codigo o datos distintos entre cliente y anfitrion.";
    FTestClient& Refused = AddClient();
    Step(10);
    ASSERT_EQ(Refused.Failures.size(), 1u);
    EXPECT_EQ(Refused.Failures[0].first, ENetworkFailure::PendingConnectionFailure);
    EXPECT_EQ(Refused.Failures[0].second, RefuseWith);
    EXPECT_FALSE(Refused.bWelcomed);
    EXPECT_EQ(HostDriver->GetConnections().size(), 1u);
    EXPECT_TRUE(LoggedOut.empty()) << "a refused join never logged in";
}

TEST_F(NetReplication, ConditionsDecideWhoReceivesWhat)
{
    JoinTwo();
    const uint32 Id = AddPawn(ConnectionOf(0));
    // The pawn is registered but nothing has been flushed yet, so these values travel in its first
    // state. InitialValue depends on that, as later changes to it are not sent.
    HostPawn(0).InitialValue = 5;
    HostPawn(0).SkipOwnerValue = 9;
    HostPawn(0).Stamina = 42.f;
    HostPawn(0).Inventory = {{FGuid(1, 1, 1, 1), "Flint", 2}};
    Step(3);
    FTestPawn* Own = Clients[0]->Pawn(Id);
    FTestPawn* Other = Clients[1]->Pawn(Id);
    ASSERT_TRUE(Own && Other);
    EXPECT_TRUE(Clients[0]->Owned[Id]);
    EXPECT_FALSE(Clients[1]->Owned[Id]);
    EXPECT_EQ(Own->Stamina, 42.f);
    EXPECT_EQ(Own->Inventory.size(), 1u);
    // 0 is what the client's copy was constructed with, so it shows that the host's 9 did not
    // arrive.
    EXPECT_EQ(Own->SkipOwnerValue, 0) << "skip-owner reached the owner";
    EXPECT_EQ(Other->SkipOwnerValue, 9);
    EXPECT_EQ(Own->InitialValue, 5);
    EXPECT_EQ(Other->InitialValue, 5);

    // Later changes: owner-only never reaches the second client, initial-only reaches nobody.
    for (int I = 0; I < 20; ++I)
    {
        HostPawn(0).Stamina = 10.f + I;
        HostPawn(0).InitialValue = 100 + I;
        HostPawn(0).Health = 150.f - I;
        // Two frames are one period of a 30 Hz object, so each pass gets its own chance to be
        // sent.
        Step(2);
    }
    // The last pass has I = 19, giving Stamina 10 + 19 = 29 and Health 150 - 19 = 131.
    // InitialValue ends at 119 on the host while both copies keep 5.
    EXPECT_EQ(Own->Stamina, 29.f);
    EXPECT_EQ(Other->Stamina, 100.f) << "owner-only value leaked";
    EXPECT_TRUE(Other->Inventory.empty());
    EXPECT_EQ(Other->Life, FGuid());
    EXPECT_EQ(Own->InitialValue, 5);
    EXPECT_EQ(Other->InitialValue, 5);
    EXPECT_EQ(Own->Health, 131.f);
    EXPECT_EQ(Other->Health, 131.f);
}

TEST_F(NetReplication, NotifiesFireBeforeBeginPlayOncePerChangeAndNeverForEqualValues)
{
    JoinTwo();
    HostPawns.push_back(std::make_unique<FTestPawn>());
    HostPawn(0).Life = FGuid(7, 7, 7, 7);      // differs from the default: notify on spawn
    HostPawn(0).LifeState = FName("Alive");     // equals the default: no notify
    const uint32 Id = HostDriver->AddObject(HostPawns.back().get(), &TestPawnClass(), 30, false);
    HostDriver->SetObjectOwner(Id, ConnectionOf(0));
    Step(3);
    FTestPawn* Own = Clients[0]->Pawn(Id);
    ASSERT_TRUE(Own);
    // Comparing the whole list checks order and count together. A LifeState notify fired at spawn
    // would add an entry and fail here.
    EXPECT_EQ(Own->Events, (TArray<FString>{"Life", "BeginPlay"}));

    HostPawn(0).LifeState = FName("Down");
    Step(3);
    HostPawn(0).LifeState = FName("down"); // names compare ignoring case: no change
    Step(3);
    HostPawn(0).LifeState = FName("Dead");
    Step(3);
    // Three assignments but two new entries: Alive to Down and down to Dead count, Down to down
    // does not.
    EXPECT_EQ(Own->Events, (TArray<FString>{"Life", "BeginPlay", "LifeState", "LifeState"}));
    EXPECT_EQ(Own->LifeNotifies, 1);
    // The host never fires notifies.
    EXPECT_TRUE(HostPawn(0).Events.empty());
}

TEST_F(NetReplication, UpdateRatesAndForceNetUpdate)
{
    JoinTwo();
    // The expected count is twice the frequency, for example 2 * 30 = 60 examinations.
    struct FRate
    {
        double Frequency;
        int64 PerTwoSeconds;
    };
    const FRate Rates[] = {{30, 60}, {20, 40}, {10, 20}, {5, 10}};
    TArray<uint32> Ids;
    for (const FRate& R : Rates)
        Ids.push_back(AddPawn(0, R.Frequency));
    // The baseline is read after one frame, which keeps the work done for newly added objects out
    // of the measured window.
    Step(1);
    TArray<int64> Before;
    for (uint32 Id : Ids)
        Before.push_back(HostDriver->GetStats(Id)->Examinations);
    // 120 frames at 60 Hz are two seconds. The tolerance of one below covers a window that starts
    // partway through an object's period.
    Step(120);
    for (size_t I = 0; I < Ids.size(); ++I)
        EXPECT_NEAR(HostDriver->GetStats(Ids[I])->Examinations - Before[I], Rates[I].PerTwoSeconds, 1) << Rates[I].Frequency;

    // A 5 Hz object changed and forced goes out at the very next send.
    const uint32 Slow = Ids.back();
    Step(1);
    HostPawns.back()->Health = 1.f;
    HostDriver->ForceNetUpdate(Slow);
    // Read before the flush, so the difference counts that flush alone.
    const int64 Sent = HostDriver->GetStats(Slow)->UpdatesSent;
    // Flushing directly, without a step, leaves Time unchanged. The 5 Hz period of twelve frames
    // therefore cannot have elapsed, and the forced update must be what goes out.
    HostDriver->TickFlush(Time);
    EXPECT_EQ(HostDriver->GetStats(Slow)->UpdatesSent, Sent + 2); // one per client
    Step(2);
    EXPECT_EQ(Clients[1]->Pawn(Slow)->Health, 1.f);
}

TEST_F(NetReplication, OwnerOnlyDataFollowsPossession)
{
    JoinTwo();
    const uint32 Id = AddPawn(ConnectionOf(0));
    HostPawn(0).Stamina = 55.f;
    HostPawn(0).Life = FGuid(1, 2, 3, 4);
    Step(3);
    ASSERT_EQ(Clients[0]->Pawn(Id)->Stamina, 55.f);

    // A parked body resumed by the other player: the new owner gets every owner-only member in full.
    HostDriver->SetObjectOwner(Id, ConnectionOf(1));
    Step(3);
    EXPECT_TRUE(Clients[1]->Owned[Id]);
    EXPECT_FALSE(Clients[0]->Owned[Id]);
    EXPECT_EQ(Clients[1]->Pawn(Id)->Stamina, 55.f);
    EXPECT_EQ(Clients[1]->Pawn(Id)->Life, FGuid(1, 2, 3, 4));
    // Changed while the second client owns the pawn, so the first client's copy goes stale at 55
    // instead of being reset.
    HostPawn(0).Stamina = 12.f;
    Step(3);
    EXPECT_EQ(Clients[1]->Pawn(Id)->Stamina, 12.f);
    EXPECT_EQ(Clients[0]->Pawn(Id)->Stamina, 55.f) << "the old owner kept receiving owner-only data";

    // Back again: the first client is brought up to date in full.
    HostDriver->SetObjectOwner(Id, ConnectionOf(0));
    Step(3);
    // The host has not touched Stamina since it became 12, so this value can only come from
    // resending owner-only members on the change of owner.
    EXPECT_EQ(Clients[0]->Pawn(Id)->Stamina, 12.f);
}

TEST_F(NetReplication, OnlyOwnerRelevantObjectsReachTheirOwnerOnly)
{
    JoinTwo();
    HostPawns.push_back(std::make_unique<FTestPawn>());
    // The last argument makes the object relevant to its owner alone, where AddPawn passes false.
    // At 10 Hz a period is six frames, yet the three stepped below are enough for the first copy
    // to appear.
    const uint32 Controller = HostDriver->AddObject(HostPawns.back().get(), &TestPawnClass(), 10, true);
    HostDriver->SetObjectOwner(Controller, ConnectionOf(0));
    Step(3);
    EXPECT_TRUE(Clients[0]->Pawn(Controller));
    EXPECT_FALSE(Clients[1]->Pawn(Controller));
    HostDriver->RemoveObject(Controller);
    Step(3);
    // The client's DestroyObject hook erased the copy, so the lookup returns null.
    EXPECT_FALSE(Clients[0]->Pawn(Controller));
    // Net ids are never reused.
    EXPECT_GT(AddPawn(0), Controller);
}

TEST_F(NetReplication, CallsKeepTheirOrderUnderLossDuplicationAndReordering)
{
    JoinTwo();
    const uint32 Id = AddPawn(ConnectionOf(0));
    Step(5);
    // Applied after the pawn has spawned on an undisturbed network, so only the calls and property
    // updates are put under stress.
    Network.Conditions = {0.03, 0.05, 0.25, 0.2};
    TArray<int64> Expected;
    for (int64 Seq = 1; Seq <= 200; ++Seq)
    {
        Clients[0]->Driver->SendCall(Id, SlotServerAct, FRpcTable::EncodeArgs(Seq));
        Expected.push_back(Seq);
        // Odd numbers send false and even ones true, so the client records "-1", "+2", "-3" and so
        // on.
        HostDriver->SendCall(Id, SlotClientNotice, FRpcTable::EncodeArgs(Seq % 2 == 0, LexToString(Seq)));
        HostPawn(0).Precise = static_cast<double>(Seq) + 0.5;
        Step(1);
    }
    Network.Conditions = {};
    // Two seconds on a restored network give anything still outstanding time to be resent and
    // delivered.
    Step(120);
    // One comparison of the full sequence catches a lost, repeated or swapped call.
    EXPECT_EQ(HostPawn(0).ServerSeen, Expected);
    const FTestPawn* Own = Clients[0]->Pawn(Id);
    // The size must hold before the loop below indexes up to element 199.
    ASSERT_EQ(Own->ClientSeen.size(), 200u);
    for (int64 Seq = 1; Seq <= 200; ++Seq)
        EXPECT_EQ(Own->ClientSeen[Seq - 1], (Seq % 2 == 0 ? "+" : "-") + LexToString(Seq));
    // Properties, unlike calls, only have to end at the latest value, 200 + 0.5; steps in between
    // may be skipped.
    EXPECT_EQ(Own->Precise, 200.5);
    EXPECT_EQ(Clients[1]->Pawn(Id)->Precise, 200.5);
    EXPECT_TRUE(Clients[1]->Pawn(Id)->ClientSeen.empty()) << "a client call reached a connection that does not own the pawn";
}

TEST_F(NetReplication, ServerCallsAreTakenOnlyFromTheOwningConnection)
{
    JoinTwo();
    // Creation order matters below: HostPawn(0) is this pawn and HostPawn(1) the parked one.
    const uint32 PawnOfA = AddPawn(ConnectionOf(0));
    const uint32 Parked = AddPawn(0);
    Step(3);
    // Client B sends on client A's pawn, and on a parked body: nothing reaches the implementation.
    Clients[1]->Driver->SendCall(PawnOfA, SlotServerAuthenticate, FRpcTable::EncodeArgs(FString("stolen")));
    // The cast fixes the encoded type to the int64 that ServerAct takes; a plain 99 would be
    // deduced as int.
    Clients[1]->Driver->SendCall(PawnOfA, SlotServerAct, FRpcTable::EncodeArgs(int64(99)));
    Clients[1]->Driver->SendCall(Parked, SlotServerAct, FRpcTable::EncodeArgs(int64(98)));
    // Unknown net ids (racing a destroy) are ignored.
    Clients[1]->Driver->SendCall(12345, SlotServerAct, FRpcTable::EncodeArgs(int64(97)));
    Step(5);
    EXPECT_EQ(HostPawn(0).LastCredential, "");
    EXPECT_TRUE(HostPawn(0).ServerSeen.empty());
    EXPECT_TRUE(HostPawn(1).ServerSeen.empty());
    // Ignored calls do not cost the sender its connection.
    EXPECT_EQ(HostDriver->GetConnections().size(), 2u);

    // The owner's own call runs.
    Clients[0]->Driver->SendCall(PawnOfA, SlotServerAuthenticate, FRpcTable::EncodeArgs(FString("mine")));
    Step(3);
    EXPECT_EQ(HostPawn(0).LastCredential, "mine");

    // A client call on a body without an owner is dropped.
    EXPECT_FALSE(HostDriver->SendCall(Parked, SlotClientNotice, FRpcTable::EncodeArgs(true, FString("x"))));
    Step(3);
    EXPECT_TRUE(Clients[0]->Pawn(Parked)->ClientSeen.empty());
    EXPECT_TRUE(Clients[1]->Pawn(Parked)->ClientSeen.empty());
}

TEST_F(NetReplication, ValuesArriveUnderLossAndNoStaleDuplicateAfterAReconnect)
{
    AddClient();
    Step(5);
    const uint32 Id = AddPawn(ConnectionOf(0));
    // No frame has run since AddPawn, so here the spawn itself also crosses the lossy network.
    Network.Conditions = {0.02, 0.02, 0.3, 0.1};
    for (int I = 0; I < 60; ++I)
    {
        // A NaN is unequal even to itself, so these values can only be told apart by their bits.
        // Each pass changes just the low bits.
        HostPawn(0).Precise = std::bit_cast<double>(0x7FF8000000000000ull + I); // NaN payloads
        Step(1);
    }
    Network.Conditions = {};
    Step(60);
    // The last pass has I = 59. The bits are compared because == on two NaNs is false.
    EXPECT_EQ(std::bit_cast<uint64>(Clients[0]->Pawn(Id)->Precise), 0x7FF8000000000000ull + 59);

    // The client leaves; its host connection runs Logout at once and the body is parked.
    const FNetConnectionId Old = ConnectionOf(0);
    Clients[0]->Driver->Shutdown();
    Step(3);
    EXPECT_EQ(LoggedOut[Old], 1);
    EXPECT_EQ(HostDriver->GetObjectOwner(Id), 0);
    EXPECT_TRUE(Clients[0]->Failures.empty()) << "leaving on purpose is no failure";

    // A new session of the same player gets exactly one copy of the body and can own it.
    Clients.clear();
    FTestClient& Again = AddClient();
    Step(5);
    // The logout left the body without an owner, so ownership has to be assigned again.
    HostDriver->SetObjectOwner(Id, ConnectionOf(0));
    Step(3);
    EXPECT_EQ(Again.Pawns.size(), 1u);
    EXPECT_TRUE(Again.Owned[Id]);
}

TEST_F(NetReplication, ServerTimeAndLostHost)
{
    AddClient();
    Network.Conditions.LatencySeconds = 0.05;
    Step(60);
    // ServerTime starts at -1, so a positive value means at least one update arrived.
    ASSERT_GT(Clients[0]->ServerTime, 0);
    // Refreshed ten times a second, plus half the round trip: within a frame or two of the host.
    EXPECT_NEAR(Clients[0]->ServerTime, Time, 0.12);

    HostTransport->Vanish();
    // Eleven seconds without a word from the host, long enough for the client to give up.
    Step(60 * 11);
    ASSERT_EQ(Clients[0]->Failures.size(), 1u);
    // The client had already joined; the same silence before a join is reported as
    // ConnectionTimeout.
    EXPECT_EQ(Clients[0]->Failures[0].first, ENetworkFailure::ConnectionLost);
}

TEST_F(NetReplication, NoAnswerIsAConnectionTimeout)
{
    // Silenced before the client exists. Connect itself still succeeds, and the failure arrives
    // later through OnFailure.
    HostTransport->Vanish();
    AddClient();
    Step(60 * 11);
    ASSERT_EQ(Clients[0]->Failures.size(), 1u);
    EXPECT_EQ(Clients[0]->Failures[0].first, ENetworkFailure::ConnectionTimeout);
}
