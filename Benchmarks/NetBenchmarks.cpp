// Replication cost per client: a 60 Hz host with 64 clients on the loopback driver, 64 moving
// pawns, 40 resource nodes, 64 creatures and 400 build actors. Reports payload bytes per client
// per second against the changed-value floor (only the bytes of values that changed) and a naive
// sender of every member at every examination, plus ENet's wire bytes for one real client.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <enet/enet.h>

#include "NetDriver.h"
#include "PlatformTime.h"

namespace
{
// A nested value inside a replicated array, there to give the pawn's inventory some structured
// content.
struct FBenchStack
{
    FGuid Item;
    FName Definition;
    int32 Count = 0;
    float Durability = 0;
};
// Lists the members for compile-time reflection. A member added to the struct but not here would
// be left out of whatever walks the description.
BOOST_DESCRIBE_STRUCT(FBenchStack, (), (Item, Definition, Count, Durability))

// The pawn's replicated members, with their types and conditions.
struct FBenchActor
{
    // One struct serves both classes: the simple class registers just five of these members, and
    // the rest stay unused there.
    FVector Location, Velocity;
    FRotator Rotation;
    bool bHidden = false;
    float Health = 200, Stamina = 100, ObservedMadSeconds = 0, ResearchRemaining = 0, GatherCooldown = 0,
          ControlRemaining = 0, SpearDurability = 0, ShieldDurability = 0, CraftingRemaining = 0;
    FName Research, LifeState = FName("Alive"), CombatPhase, CraftingItem;
    double DownUntil = 0, RespawnAt = 0, RefugeEntryBlockedUntil = 0, DodgeUntil = 0, SimulationOffset = 0;
    double AttackStarted = -100, AttackWindupEnd = -100, AttackActiveEnd = -100, AttackReadyAt = -100;
    int32 RefugeFollowers = 0, PersonalLevel = 1;
    int64 NaturalXp = 0, CombatAck = 0, SliceAck = 0;
    FGuid Life;
    TArray<FName> Knowledge;
    FRotator ActualAim;
    bool Guarding = false, Heavy = false, HasSpear = false, HasShield = false, Sleeping = false;
    TArray<FBenchStack> Inventory;
};

// Builds the property layout for one class. The order of the Add calls sets the index that Account
// uses to pair a snapshot value with its condition, and host and clients share one layout object,
// so both ends agree on it.
FNetClassInfo MakeClass(const char* Name, bool bPawn)
{
    FNetClassInfo I;
    I.ClassName = Name;
    using A = FBenchActor;
    auto& L = I.Layout;
    L.Add<A>("bHidden", &A::bHidden);
    L.Add<A>("Location", &A::Location);
    L.Add<A>("Rotation", &A::Rotation);
    L.Add<A>("Velocity", &A::Velocity);
    L.Add<A>("Health", &A::Health);
    // Resource nodes, creatures and build actors stop here, with five members and no owner-only
    // ones.
    if (!bPawn)
        return I;
    // Values under this condition go to the owning connection alone. In Account they are skipped,
    // because it counts for a client that does not own the pawn.
    const auto O = ERepCondition::OwnerOnly;
    L.Add<A>("Stamina", &A::Stamina, O);
    L.Add<A>("ObservedMadSeconds", &A::ObservedMadSeconds, O);
    L.Add<A>("Research", &A::Research, O);
    L.Add<A>("ResearchRemaining", &A::ResearchRemaining, O);
    L.Add<A>("DownUntil", &A::DownUntil, O);
    L.Add<A>("RespawnAt", &A::RespawnAt, O);
    L.Add<A>("RefugeEntryBlockedUntil", &A::RefugeEntryBlockedUntil, O);
    L.Add<A>("RefugeFollowers", &A::RefugeFollowers, O);
    L.Add<A>("Life", &A::Life, O);
    L.Add<A>("LifeState", &A::LifeState);
    L.Add<A>("PersonalLevel", &A::PersonalLevel, O);
    L.Add<A>("NaturalXp", &A::NaturalXp, O);
    L.Add<A>("Knowledge", &A::Knowledge, O);
    L.Add<A>("GatherCooldown", &A::GatherCooldown, O);
    L.Add<A>("ControlRemaining", &A::ControlRemaining, O);
    L.Add<A>("DodgeUntil", &A::DodgeUntil, O);
    L.Add<A>("SimulationOffset", &A::SimulationOffset, O);
    L.Add<A>("CombatAck", &A::CombatAck, O);
    L.Add<A>("SliceAck", &A::SliceAck, O);
    L.Add<A>("SpearDurability", &A::SpearDurability, O);
    L.Add<A>("ShieldDurability", &A::ShieldDurability, O);
    L.Add<A>("ActualAim", &A::ActualAim);
    L.Add<A>("Guarding", &A::Guarding);
    L.Add<A>("Heavy", &A::Heavy);
    L.Add<A>("HasSpear", &A::HasSpear);
    L.Add<A>("HasShield", &A::HasShield);
    L.Add<A>("Sleeping", &A::Sleeping);
    L.Add<A>("CombatPhase", &A::CombatPhase);
    L.Add<A>("AttackStarted", &A::AttackStarted);
    L.Add<A>("AttackWindupEnd", &A::AttackWindupEnd);
    L.Add<A>("AttackActiveEnd", &A::AttackActiveEnd);
    L.Add<A>("AttackReadyAt", &A::AttackReadyAt);
    L.Add<A>("Inventory", &A::Inventory, O);
    L.Add<A>("CraftingItem", &A::CraftingItem, O);
    L.Add<A>("CraftingRemaining", &A::CraftingRemaining, O);
    return I;
}

// Holds the replicated actors, moves them and keeps the two reference byte counts. Populate
// registers the actors with a host, Move changes them before a host tick, and Account runs after
// that tick to compare what the host examined with the previous snapshots.
struct FScene
{
    FNetClassInfo Pawn = MakeClass("Pawn", true), Simple = MakeClass("Simple", false);
    TArray<std::unique_ptr<FBenchActor>> Pawns, Creatures, Others;
    // Raw pointers into the three lists above. They stay good as those lists grow, because the
    // unique_ptr moves and the actor does not.
    TArray<std::pair<uint32, FBenchActor*>> All;
    TArray<FRepSnapshot> Last;
    double Time = 0;
    uint64 FloorBytes = 0, NaiveBytes = 0;

    void Populate(FNetDriver& Host, int32 Players)
    {
        auto Add = [&](TArray<std::unique_ptr<FBenchActor>>& List, const FNetClassInfo& C, double Rate, FNetConnectionId Owner) {
            List.push_back(std::make_unique<FBenchActor>());
            // All.size() grows with each Add, so actors stand 100 units apart along x, across all
            // kinds.
            List.back()->Location = FVector(100.0 * All.size(), 50, 0);
            const uint32 Id = Host.AddObject(List.back().get(), &C, Rate, false);
            Host.SetObjectOwner(Id, Owner);
            All.push_back({Id, List.back().get()});
        };
        for (int32 I = 0; I < 64; ++I)
        {
            Add(Pawns, Pawn, 30, I < Players ? I + 1 : 0);
            // Must not be left empty: Account tells pawns from simple actors by whether the
            // inventory holds anything.
            Pawns.back()->Inventory.assign(8, FBenchStack{FGuid::NewGuid(), "Flint", 3, 1.f});
            Pawns.back()->Knowledge = {"Fire", "Spear"};
        }
        for (int32 I = 0; I < 40; ++I)
            Add(Others, Simple, 10, 0);
        for (int32 I = 0; I < 64; ++I)
            Add(Creatures, Simple, 20, 0);
        for (int32 I = 0; I < 400; ++I)
            Add(Others, Simple, 10, 0);
        // The snapshots start empty, so the first time Account sees an actor examined it counts
        // the full set of values as changed.
        Last.resize(All.size());
    }

    // Pawns and creatures move every frame; a pawn's stamina drains.
    void Move(double Dt)
    {
        Time += Dt;
        for (auto* List : {&Pawns, &Creatures})
            for (size_t I = 0; I < List->size(); ++I)
            {
                FBenchActor& A = *(*List)[I];
                // The actor's index shifts the phase, so actors head in different directions and
                // their values differ from one another.
                A.Velocity = FVector(std::cos(Time + I) * 300, std::sin(Time + I) * 300, 0);
                A.Location = A.Location + A.Velocity * Dt;
                // Wrapped to stay below 360, so the yaw does not grow with the length of the run.
                A.Rotation.Yaw = std::fmod(Time * 40 + I, 360.0);
            }
        for (auto& P : Pawns)
            P->Stamina = std::max(0.f, P->Stamina - 0.1f);
    }

    // Per receiver (a non-owner): the values that changed since the last examination, and all values.
    void Account(const FNetDriver& Host, const TArray<int64>& ExamsBefore)
    {
        for (size_t I = 0; I < All.size(); ++I)
        {
            // An unchanged count means the host did not look at this object during the frame, so
            // neither reference sender would have sent anything.
            if (Host.GetStats(All[I].first)->Examinations == ExamsBefore[I])
                continue;
            const FNetClassInfo& C = All[I].second->Inventory.empty() ? Simple : Pawn;
            FRepSnapshot Now;
            // Taken before the next Move, so it holds the same values the host has just examined.
            C.Layout.TakeSnapshot(All[I].second, Now);
            for (size_t K = 0; K < Now.Values.size(); ++K)
            {
                if (C.Layout.GetProperties()[K].Condition == ERepCondition::OwnerOnly)
                    continue;
                NaiveBytes += Now.Values[K].size();
                // The size check covers the empty first snapshot and keeps the index into Last
                // valid.
                if (Last[I].Values.size() != Now.Values.size() || Last[I].Values[K] != Now.Values[K])
                    FloorBytes += Now.Values[K].size();
            }
            // Replaced on examination only, so changes made over several frames between two
            // examinations count once, as a sender at that rate would send them.
            Last[I] = std::move(Now);
        }
    }
};
} // namespace

static void BM_ReplicationLoopback64Clients(benchmark::State& State)
{
    // Declared before the drivers, whose transports use it, so it is destroyed after them.
    FLoopbackNetwork Network(3);
    auto HostOwned = std::make_unique<FNetDriver>(std::make_unique<FLoopbackTransport>(Network));
    FNetDriver& Host = *HostOwned;
    FString Error;
    Host.Listen(7777, Error);
    TArray<std::unique_ptr<FNetDriver>> Clients;
    // Given its full size here because the callbacks below keep pointers to its elements.
    TArray<std::map<uint32, std::unique_ptr<FBenchActor>>> Made(64);
    FScene Scene;
    for (int32 I = 0; I < 64; ++I)
    {
        Clients.push_back(std::make_unique<FNetDriver>(std::make_unique<FLoopbackTransport>(Network)));
        auto* M = &Made[I];
        Clients.back()->Client.CreateObject = [M, &Scene](const FName& Name, uint32 Id, const FNetClassInfo*& C) -> void* {
            C = Name == Scene.Pawn.ClassName ? &Scene.Pawn : &Scene.Simple;
            // The map owns the client's copy and the driver gets a bare pointer. Making the same
            // id again would free the earlier copy.
            return ((*M)[Id] = std::make_unique<FBenchActor>()).get();
        };
        Clients.back()->Connect("127.0.0.1", 7777, "", "", Error);
    }
    const double Dt = 1.0 / 60.0;
    // One simulated frame, driven by the scene's clock and not the machine's, so the byte rates do
    // not depend on speed. In timed frames the 64 clients' ticks are paused out, which leaves the
    // network step, the scene's movement and the host.
    auto Frame = [&](bool bTimed) {
        Network.Step(Dt);
        Scene.Move(Dt);
        Host.TickDispatch(Scene.Time);
        Host.TickFlush(Scene.Time);
        if (bTimed)
            State.PauseTiming();
        for (auto& C : Clients)
        {
            C->TickDispatch(Scene.Time);
            C->TickFlush(Scene.Time);
        }
        if (bTimed)
            State.ResumeTiming();
    };
    // Gives the clients half a simulated second to connect before Populate hands out owners by
    // connection id.
    for (int I = 0; I < 30; ++I)
        Frame(false);
    Scene.Populate(Host, 64);
    // Two more seconds for the first full copy of 568 objects to go out, so the byte count taken
    // next leaves that burst behind.
    for (int I = 0; I < 120; ++I)
        Frame(false);
    const uint64 BytesBefore = Host.GetPayloadBytesSent();
    int64 Frames = 0;
    TArray<int64> Exams(Scene.All.size());
    for (auto _ : State)
    {
        // Counts are read before the frame, so Account can tell which objects the frame examined.
        for (size_t I = 0; I < Scene.All.size(); ++I)
            Exams[I] = Host.GetStats(Scene.All[I].first)->Examinations;
        Frame(true);
        State.PauseTiming();
        Scene.Account(Host, Exams);
        State.ResumeTiming();
        ++Frames;
    }
    const double Seconds = Frames * Dt;
    // Total host payload spread over seconds and clients: 600 frames are 10 s, so 6,400,000 bytes
    // would be 10,000 per client per second. It includes the owner-only values each client gets
    // for its own pawn.
    const double PerClientPerSecond = (Host.GetPayloadBytesSent() - BytesBefore) / Seconds / 64.0;
    State.counters["bytes_per_client_s"] = PerClientPerSecond;
    // Not divided by 64, because Account counts for a single receiver.
    State.counters["floor_bytes_per_client_s"] = Scene.FloorBytes / Seconds;
    State.counters["naive_bytes_per_client_s"] = Scene.NaiveBytes / Seconds;
    // The max keeps the division defined when nothing changed.
    State.counters["ratio_to_floor"] = PerClientPerSecond / std::max(1.0, Scene.FloorBytes / Seconds);
    // Inverted, this is the timed part of a frame divided by 64 clients: 640 us would read as 10
    // us.
    State.counters["host_frame_per_client"] = benchmark::Counter(64, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplicationLoopback64Clients)->Unit(benchmark::kMicrosecond)->Iterations(600);

namespace
{
// A real ENet host with one client joined on 127.0.0.1 and the scene with one moving pawn.
struct FEnetPair
{
    FNetDriver Host{std::make_unique<FEnetTransport>()};
    FNetDriver Client{std::make_unique<FEnetTransport>()};
    FScene Scene;
    std::map<uint32, std::unique_ptr<FBenchActor>> Made;

    // Opens the host, joins the client and then fills the scene. It returns false if the host
    // cannot listen, after marking the benchmark as skipped, and callers must then return without
    // entering their loop.
    bool Start(benchmark::State& State)
    {
        FString Error;
        // Port 0 lets the system choose a free one, which is read back below for the client.
        if (!Host.Listen(0, Error))
        {
            State.SkipWithError(Error.c_str());
            return false;
        }
        Client.Client.CreateObject = [this](const FName& Name, uint32 Id, const FNetClassInfo*& C) -> void* {
            C = Name == Scene.Pawn.ClassName ? &Scene.Pawn : &Scene.Simple;
            return (Made[Id] = std::make_unique<FBenchActor>()).get();
        };
        Client.Connect("127.0.0.1", Host.GetTransport().GetBoundPort(), "", "", Error);
        bool bJoined = false;
        // Both ends run on this one thread, so they are ticked in turn until the host has logged
        // the client in. The 2 ms sleeps give the sockets real time to deliver, and 500 turns
        // bound the wait to little more than a second.
        for (int I = 0; I < 500 && !bJoined; ++I)
        {
            Host.TickDispatch(FPlatformTime::Seconds());
            Client.TickDispatch(FPlatformTime::Seconds());
            Host.TickFlush(FPlatformTime::Seconds());
            Client.TickFlush(FPlatformTime::Seconds());
            bJoined = !Host.GetConnections().empty() && Host.GetConnections().begin()->second.bLoggedIn;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Registers the full scene after the join; with one player, the first pawn gets connection
        // 1 as its owner.
        Scene.Populate(Host, 1);
        return true;
    }
};
} // namespace

// One real ENet client on 127.0.0.1: wire bytes against the driver's payload for the same scene.
static void BM_ReplicationEnetWireOverhead(benchmark::State& State)
{
    FEnetPair Pair;
    if (!Pair.Start(State))
        return;
    // Both starting values are taken after the join, so the handshake is left out, while the first
    // sending of the scene falls inside the measured frames.
    const uint64 Payload0 = Pair.Host.GetPayloadBytesSent(), Wire0 = Pair.Host.GetTransport().GetWireBytesSent();
    for (auto _ : State)
    {
        Pair.Scene.Move(1.0 / 60.0);
        Pair.Host.TickDispatch(Pair.Scene.Time);
        Pair.Host.TickFlush(Pair.Scene.Time);
        Pair.Client.TickDispatch(Pair.Scene.Time);
        Pair.Client.TickFlush(Pair.Scene.Time);
    }
    const double Payload = double(Pair.Host.GetPayloadBytesSent() - Payload0), Wire = double(Pair.Host.GetTransport().GetWireBytesSent() - Wire0);
    // Totals for the whole run, not per frame; the ratio below is the figure to compare between
    // runs.
    State.counters["payload_bytes"] = Payload;
    State.counters["wire_bytes"] = Wire;
    State.counters["wire_per_payload"] = Payload > 0 ? Wire / Payload : 0;
}
BENCHMARK(BM_ReplicationEnetWireOverhead)->Unit(benchmark::kMicrosecond)->Iterations(600);

// The host's frame (one joined ENet client, one moving pawn) while a stranger on 127.0.0.2 opens
// 1,000 connections a second (at 60 frames a second), half with random connect data and half with
// the right version, all turned away; against the same host's idle frames, in one run.
static void BM_HostFrameWhileRefusingStrangers(benchmark::State& State)
{
    FEnetPair Pair;
    if (!Pair.Start(State))
        return;
    FNetDriver& Host = Pair.Host;
    FNetDriver& Client = Pair.Client;
    FScene& Scene = Pair.Scene;

    ENetAddress Local{}, Remote{};
    enet_address_set_host_ip(&Local, "127.0.0.2");
    enet_address_set_host_ip(&Remote, "127.0.0.1");
    Remote.port = Host.GetTransport().GetBoundPort();
    ENetHost* Stranger = enet_host_create(&Local, 1024, 2, 0, 0);
    if (!Stranger)
    {
        State.SkipWithError("cannot bind 127.0.0.2");
        return;
    }
    FRandomStream Random(5);
    const double PerFrame = 1000.0 / 60.0;
    double Owed = 0, IdleSeconds = 0, FloodSeconds = 0;
    int64 Frames = 0, IdleFrames = 0, FloodFrames = 0, Opened = 0, Ended = 0;
    // The first half of the run is idle and the second half is the flood: 600 frames each with the
    // 1,200 set below.
    const int64 Half = State.max_iterations / 2;
    for (auto _ : State)
    {
        const bool bFlood = Frames++ >= Half;
        State.PauseTiming();
        if (bFlood)
        {
            // Carries the fraction over: 16.67 owed opens 16 and keeps 0.67, and the next frame
            // owes 17.33 and opens 17. Even-numbered attempts carry the right version and odd ones
            // a random number.
            for (Owed += PerFrame; Owed >= 1.0; Owed -= 1.0, ++Opened)
                enet_host_connect(Stranger, &Remote, 2, Opened % 2 ? static_cast<uint32>(Random.GetUnsignedInt()) : NetLimits::NetVersion);
        }
        ENetEvent Event{};
        // A timeout of 0 handles what is waiting and returns. This call also sends the queued
        // connection requests, so they are on their way before the host's timed part. Received
        // packets belong to the caller and have to be destroyed.
        while (enet_host_service(Stranger, &Event, 0) > 0)
            if (Event.type == ENET_EVENT_TYPE_DISCONNECT)
                ++Ended;
            else if (Event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(Event.packet);
        Scene.Move(1.0 / 60.0);
        State.ResumeTiming();
        // Timed by hand as well, since the benchmark's own clock covers both halves together and
        // cannot separate idle from flood.
        const double Start = FPlatformTime::Seconds();
        Host.TickDispatch(Scene.Time);
        Host.TickFlush(Scene.Time);
        const double Spent = FPlatformTime::Seconds() - Start;
        State.PauseTiming();
        (bFlood ? FloodSeconds : IdleSeconds) += Spent;
        ++(bFlood ? FloodFrames : IdleFrames);
        // The real client keeps ticking outside the timing, so its connection stays served during
        // the flood.
        Client.TickDispatch(Scene.Time);
        Client.TickFlush(Scene.Time);
        State.ResumeTiming();
    }
    enet_host_destroy(Stranger);
    // Averages are taken per kind of frame, and a run too short to have one kind reports 0 instead
    // of dividing by zero.
    const double Idle = IdleFrames ? IdleSeconds / static_cast<double>(IdleFrames) : 0;
    const double Flood = FloodFrames ? FloodSeconds / static_cast<double>(FloodFrames) : 0;
    State.counters["idle_frame_us"] = Idle * 1e6;
    State.counters["flood_frame_us"] = Flood * 1e6;
    State.counters["flood_per_idle"] = Idle > 0 ? Flood / Idle : 0;
    State.counters["stranger_opened"] = static_cast<double>(Opened);
    State.counters["stranger_ended"] = static_cast<double>(Ended);
    // Reads 1 if the joined client is still connected at the end, which shows whether the flood
    // pushed it out.
    State.counters["client_joined"] = Client.IsConnected() && !Client.IsPendingJoin() ? 1 : 0;
}
BENCHMARK(BM_HostFrameWhileRefusingStrangers)->Unit(benchmark::kMicrosecond)->Iterations(1200);
