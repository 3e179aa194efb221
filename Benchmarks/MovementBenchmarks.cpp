// Character movement cost: 64 pawns walking among camp pieces, falling and walking crouched; the
// host's handling of one client's moves, and of one client's move flood; a correction that replays
// 30 saved moves.
#include <benchmark/benchmark.h>

#include "CharacterMovementComponent.h"
#include "KRVBenchFlood.h"
#include "NetLimits.h"
#include "RandomStream.h"
#include "WorldCollision.h"

namespace
{
// One simulated frame. The worlds below are ticked with this fixed step, so the simulated motion
// does not depend on how fast the machine runs.
constexpr float Dt = 1.f / 60.f;
constexpr int32 PawnCount = 64;

// Owns a world with a ground slab, 75 blocking boxes and 64 characters, already ticked five times
// when the constructor returns. The benchmarks below each build their own, change its net mode or
// movers as they need, and drive it through World->Tick.
struct FMovementBenchWorld
{
    UWorld* World = nullptr;
    TArray<ACharacter*> Pawns;

    // Adds a static blocking box. HalfExtent is measured from the centre, so the ground slab
    // below, centred at z = -50 with a half height of 50, has its top at z = 0. The component
    // becomes the root before it is registered and placed, so placing it moves the whole actor.
    AActor* Box(const FVector& Center, const FVector& HalfExtent, double Yaw = 0)
    {
        AActor* A = World->SpawnActor<AActor>();
        UBoxComponent* B = NewObject<UBoxComponent>(A, nullptr, "BenchBox");
        B->SetBoxExtent(HalfExtent, true);
        B->SetCollisionObjectType(ECC_WorldStatic);
        B->SetCollisionEnabled(ECollisionEnabled::QueryAndPhysics);
        B->SetCollisionResponseToAllChannels(ECR_Block);
        A->SetRootComponent(B);
        B->RegisterComponent();
        B->SetWorldLocationAndRotation(Center, FRotator(0, Yaw, 0));
        return A;
    }

    explicit FMovementBenchWorld(double SpawnHeight)
    {
        FPhysicsModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "MovementBench");
        World->BeginPlay();
        // A fixed seed turns the posts the same way in each run, which keeps timings comparable.
        Box(FVector(0, 0, -50), FVector(8000, 8000, 50));
        // Camp pieces: foundations, walls and posts on a 5 x 5 grid of 400 cm cells.
        FRandomStream R(3);
        for (int32 X = -2; X <= 2; ++X)
            for (int32 Y = -2; Y <= 2; ++Y)
            {
                const FVector Cell(X * 400.0, Y * 400.0, 0);
                // The slab's top is at z = 20. With a half width of 200 on a 400 cm grid,
                // neighbouring slabs touch and form one floor from -1000 to 1000 in x and y.
                Box(Cell + FVector(0, 0, 10), FVector(200, 200, 10));
                // A wall along the cell's +x edge, 20 thick and 300 high.
                Box(Cell + FVector(190, 0, 150), FVector(10, 200, 150));
                Box(Cell + FVector(-150, 150, 100), FVector(15, 15, 100), R.FRandRange(0, 90));
            }
        for (int32 I = 0; I < PawnCount; ++I)
        {
            FActorSpawnParameters P;
            // Some spawn points are tight: column 3 stands at x = -180, only 20 units from the
            // wall face at x = -200. AlwaysSpawn keeps the count at PawnCount, which the per-pawn
            // figures divide by.
            P.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
            // Eight columns and eight rows, 240 apart, from -900 to 780, so the pawns start above
            // the floor slabs. The first 20 in the height is the top of those slabs.
            const FVector At(-900 + (I % 8) * 240.0, -900 + (I / 8) * 240.0, 20 + 88 + 2.15 + SpawnHeight);
            ACharacter* C = World->SpawnActor<ACharacter>(At, FRotator::ZeroRotator, P);
            UCharacterMovementComponent* M = C->GetCharacterMovement<UCharacterMovementComponent>();
            // The walking and falling runs never possess the pawns; without this flag a character
            // with no controller would not simulate movement.
            M->bRunPhysicsWithNoController = true;
            M->bCanEverCrouch = true;
            M->CrouchedHalfHeight = 44.f;
            Pawns.push_back(C);
        }
        // Lets the pawns settle before timing starts, so spawn work does not land in the first
        // measured frame.
        for (int32 F = 0; F < 5; ++F)
            World->Tick(LEVELTICK_All, Dt);
    }
    ~FMovementBenchWorld()
    {
        World->DestroyWorld(false);
        DestroyAllObjects();
    }
};

// Steers the 64 pawns with the same input and times whole world ticks. SpawnHeight above zero also
// selects the falling case, in which pawns that have landed are lifted again.
void RunPawns(benchmark::State& State, double SpawnHeight, bool bCrouch)
{
    FMovementBenchWorld B(SpawnHeight);
    if (bCrouch)
    {
        for (ACharacter* C : B.Pawns)
            C->Crouch();
        // Crouch() is a request that the movement update carries out, so one tick is spent here to
        // have the pawns crouched before the loop.
        B.World->Tick(LEVELTICK_All, Dt);
    }
    int64 Frame = 0;
    for (auto _ : State)
    {
        // Integer division holds a heading for 90 frames (1.5 s) and then turns it by 1.3 radians:
        // frames 0 to 89 use 0, frames 90 to 179 use 1.3. The turns keep pawns from pressing
        // against one wall for the whole run.
        const double Angle = (Frame++ / 90) * 1.3;
        for (ACharacter* C : B.Pawns)
        {
            if (SpawnHeight > 0 && C->GetCharacterMovement<UCharacterMovementComponent>()->IsMovingOnGround())
            {
                // Keep them falling: back up into the air.
                C->SetActorLocation(C->GetActorLocation() + FVector(0, 0, SpawnHeight));
                // Set after the lift; otherwise the pawn would begin the tick high above the floor
                // but still in a ground mode.
                C->GetCharacterMovement<UCharacterMovementComponent>()->SetMovementMode(MOVE_Falling);
            }
            // Movement input is used up by the tick, so it is added again for each frame.
            C->AddMovementInput(FVector(std::cos(Angle), std::sin(Angle), 0));
        }
        B.World->Tick(LEVELTICK_All, Dt);
    }
    State.SetItemsProcessed(State.iterations() * PawnCount);
    // An inverted rate is elapsed time divided by the count, here seconds per pawn tick: an
    // iteration of 640 us over 64 pawns gives 10 us.
    State.counters["us_per_pawn_tick"] =
        benchmark::Counter(static_cast<double>(State.iterations() * PawnCount), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Time per iteration as a part of a 16.7 ms frame: 1.67 ms for the 64 pawns gives 0.1.
    State.counters["frame_share_64"] =
        benchmark::Counter(static_cast<double>(State.iterations()) * 0.0167, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MovementWalkAmongCampPieces(benchmark::State& State) { RunPawns(State, 0, false); }
void BM_MovementFalling(benchmark::State& State) { RunPawns(State, 400, false); }
void BM_MovementCrouchedWalk(benchmark::State& State) { RunPawns(State, 0, true); }
BENCHMARK(BM_MovementWalkAmongCampPieces)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MovementFalling)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MovementCrouchedWalk)->Unit(benchmark::kMicrosecond);

// Stands in for the network. It keeps just the latest packet and reports connection 1, the same id
// the host benchmark passes to ReceiveServerMovePacket.
struct FBenchLink final : ICharacterMoveLink
{
    TArray<uint8> Last;
    void SendServerMove(UCharacterMovementComponent&, const TArray<uint8>& P) override { Last = P; }
    void SendClientResponse(UCharacterMovementComponent&, const TArray<uint8>& P) override { Last = P; }
    int32 GetOwningConnection(const UCharacterMovementComponent&) const override { return 1; }
};

// One client's second: 60 packets of two moves each, for each of 64 remote pawns.
void BM_MovementHostMovesPerClientSecond(benchmark::State& State)
{
    FMovementBenchWorld B(0);
    B.World->SetNetMode(NM_ListenServer);
    // Sized once and never grown, because the movement components keep pointers to its elements.
    TArray<FBenchLink> Links(PawnCount);
    TArray<UCharacterMovementComponent*> Moves;
    for (int32 I = 0; I < PawnCount; ++I)
    {
        APlayerController* PC = B.World->SpawnActor<APlayerController>();
        // Marks the pawn as driven by a remote client, the case in which the host moves it from
        // received packets.
        PC->SetRemoteRole(ROLE_AutonomousProxy);
        PC->Possess(B.Pawns[I]);
        Moves.push_back(B.Pawns[I]->GetCharacterMovement<UCharacterMovementComponent>());
        Moves.back()->SetMoveLink(&Links[I]);
    }
    // Carries on across iterations, so time stamps keep rising. Starting again at zero would make
    // later moves look old to the host.
    double Stamp = 0;
    for (auto _ : State)
    {
        for (int32 F = 0; F < 60; ++F)
        {
            B.World->Tick(LEVELTICK_All, Dt);
            Stamp += Dt;
            for (int32 I = 0; I < PawnCount; ++I)
            {
                // Two moves of 8.33 ms that together cover one frame: Prev ends at Stamp - Dt / 2
                // and Now at Stamp. Writing the packet is part of the timed work, as is the world
                // tick.
                FCharacterNetworkMove Prev, Now;
                Prev.TimeStamp = Stamp - Dt * 0.5;
                Prev.DeltaTime = Dt * 0.5f;
                Now.TimeStamp = Stamp;
                Now.DeltaTime = Dt * 0.5f;
                Prev.Acceleration = Now.Acceleration = FVector(2048 * std::cos(I), 2048 * std::sin(I), 0);
                // The position before these moves run on the host, so the claim is a little behind
                // where the host will arrive.
                Now.ClientLocation = B.Pawns[I]->GetActorLocation();
                TArray<uint8> Packet;
                CharacterMoveWire::WriteServerMovePacket({Prev, Now}, Packet);
                Moves[I]->ReceiveServerMovePacket(1, Packet);
            }
        }
    }
    // Time divided by clients: one iteration simulates 60 frames for 64 clients, which is 3,840
    // packets.
    State.counters["us_per_client_second"] =
        benchmark::Counter(static_cast<double>(State.iterations() * PawnCount), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MovementHostMovesPerClientSecond)->Unit(benchmark::kMillisecond);

// One client's move flood against the idle host frame in the same run: 128 packets a frame of four
// 1 ms moves from one of the 64 remote pawns, after a minute of silence has banked move time; Arg 0
// without the step budget (what the host did before it), Arg 1 with it. idle_ms and flood_ms per frame.
struct FFloodLink final : ICharacterMoveLink
{
    int64 Responses = 0;
    void SendServerMove(UCharacterMovementComponent&, const TArray<uint8>&) override {}
    // Counts and drops the bytes, so copying responses adds nothing to the flood time.
    void SendClientResponse(UCharacterMovementComponent&, const TArray<uint8>&) override { ++Responses; }
    int32 GetOwningConnection(const UCharacterMovementComponent&) const override { return 1; }
};

void BM_HostFrameUnderMoveFlood(benchmark::State& State)
{
    const bool bBudgeted = State.range(0) != 0;
    FMovementBenchWorld B(0);
    UWorld* World = B.World;
    World->SetNetMode(NM_ListenServer);
    const TArray<ACharacter*>& Pawns = B.Pawns;
    TArray<FFloodLink> Links(PawnCount);
    TArray<UCharacterMovementComponent*> Moves;
    for (int32 I = 0; I < PawnCount; ++I)
    {
        APlayerController* PC = World->SpawnActor<APlayerController>();
        PC->SetRemoteRole(ROLE_AutonomousProxy);
        PC->Possess(Pawns[I]);
        UCharacterMovementComponent* M = Pawns[I]->GetCharacterMovement<UCharacterMovementComponent>();
        M->SetMoveLink(&Links[I]);
        if (!bBudgeted)
        {
            // Limits far above what the flood can ask for, so in the Arg 0 run the step budget
            // does not bind.
            M->ServerMoveStepBurst = 1e9f;
            M->ServerMoveStepsPerSecond = 1e9f;
        }
        Moves.push_back(M);
    }
    auto Packet = [&](int32 I, double& Stamp, int32 Count, float Step) {
        TArray<FCharacterNetworkMove> Out;
        for (int32 K = 0; K < Count; ++K)
        {
            FCharacterNetworkMove M;
            Stamp += Step;
            M.TimeStamp = Stamp;
            M.DeltaTime = Step;
            M.Acceleration = FVector(2048 * std::cos(I), 2048 * std::sin(I), 0);
            M.ClientLocation = Pawns[I]->GetActorLocation();
            Out.push_back(M);
        }
        TArray<uint8> Bytes;
        CharacterMoveWire::WriteServerMovePacket(Out, Bytes);
        Moves[I]->ReceiveServerMovePacket(1, Bytes);
    };
    TArray<double> Stamps(PawnCount, 0.0);
    // One ordinary move from each pawn first, so the host has a time stamp to measure the silence
    // from.
    for (int32 I = 0; I < PawnCount; ++I)
        Packet(I, Stamps[I], 1, Dt);
    // The flooder stays silent for a minute while the others play: that banks move time.
    for (int32 F = 0; F < 60 * 60; ++F)
    {
        World->Tick(LEVELTICK_All, Dt);
        if (F % 60 == 0)
            for (int32 I = 1; I < PawnCount; ++I)
                Stamps[I] = World->GetRealTimeSeconds();
    }
    // A tick plus one normal two-move packet from each of the 63 other pawns. It serves as the
    // idle frame and also as the second part of the flood frame, so the two measurements differ by
    // the flood packets.
    auto HonestFrame = [&] {
        World->Tick(LEVELTICK_All, Dt);
        for (int32 I = 1; I < PawnCount; ++I)
            Packet(I, Stamps[I], 2, Dt * 0.5f);
    };
    double Idle = 0, Flood = 0;
    int64 Steps = 0;
    for (auto _ : State)
    {
        // Idle and flood frames alternate within one iteration, so slow drift in machine speed
        // reaches both sums alike.
        double T0 = FPlatformTime::Seconds();
        HonestFrame();
        Idle += FPlatformTime::Seconds() - T0;

        T0 = FPlatformTime::Seconds();
        for (int32 P = 0; P < NetLimits::MaxUnreliablePerFrame; ++P)
            Packet(0, Stamps[0], CharacterMoveWire::MaxMovesPerPacket, 0.001f);
        HonestFrame();
        Flood += FPlatformTime::Seconds() - T0;
        Steps += Moves[0]->GetServerData().FrameSteps;
    }
    ReportFloodRatio(State, Idle, Flood);
    State.counters["flooder_steps_per_frame"] = double(Steps) / double(std::max<int64>(1, int64(State.iterations())));
}
// 100 flood frames spend 51 s of the 60 s banked, so every frame meets the same host.
BENCHMARK(BM_HostFrameUnderMoveFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_MovementCorrectionReplaying30Moves(benchmark::State& State)
{
    FMovementBenchWorld B(0);
    B.World->SetNetMode(NM_Client);
    ACharacter* C = B.Pawns[0];
    APlayerController* PC = B.World->SpawnActor<APlayerController>();
    PC->Possess(C);
    // Roles are set after Possess so that possession cannot overwrite them.
    PC->SetRole(ROLE_AutonomousProxy);
    C->SetRole(ROLE_AutonomousProxy);
    UCharacterMovementComponent* M = C->GetCharacterMovement<UCharacterMovementComponent>();
    FBenchLink Link;
    M->SetMoveLink(&Link);
    // Raised well past the 31 moves saved below, so the limit cannot shorten the list.
    M->GetPredictionData_Client_Character()->MaxSavedMoveCount = 1 << 20;
    for (int32 F = 0; F < 31; ++F)
    {
        C->AddMovementInput(FVector(1, 0.3, 0));
        M->ReplicateMoveToServer(Dt, FVector(2048, 600, 0));
    }
    FNetworkPredictionData_Client_Character* CD = M->GetPredictionData_Client_Character();
    // A copy of the list. Its entries are pointers, so restoring it copies handles and does not
    // rebuild the moves.
    const auto Saved = CD->SavedMoves;
    FCharacterMoveResponse Fix;
    Fix.bAckOnly = false;
    // Corrects the oldest move: the time stamp names Saved[0] and the location is 5 units off in
    // y, with the velocity unchanged. The 30 moves after it are then replayed from the corrected
    // place.
    Fix.TimeStamp = Saved[0]->TimeStamp;
    Fix.Location = Saved[0]->SavedLocation + FVector(0, 5, 0);
    Fix.Velocity = Saved[0]->SavedVelocity;
    Fix.MovementMode = MOVE_Walking;
    TArray<uint8> Bytes;
    CharacterMoveWire::WriteResponse(Fix, Bytes);
    for (auto _ : State)
    {
        // Handling the response uses up saved moves. Putting back the full list and clearing the
        // acknowledged move lets the same response match again, so each iteration does the same
        // replay.
        CD->SavedMoves = Saved;
        CD->LastAckedMove = nullptr;
        M->ReceiveClientResponse(Bytes);
        M->ClientUpdatePositionAfterServerUpdate();
    }
    State.counters["moves_replayed"] = static_cast<double>(Saved.size() - 1);
}
BENCHMARK(BM_MovementCorrectionReplaying30Moves)->Unit(benchmark::kMicrosecond);
} // namespace
