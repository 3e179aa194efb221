// Client prediction, corrections and the host's checks, over the in-memory loopback network.
#include "MovementTestUtil.h"
#include "NetTransport.h"

class USprintTestMovement;

namespace
{
// ---- A game's movement with a sprint bit in its saved moves ----

class FSprintSavedMove : public FSavedMove_Character
{
public:
    // The sprint wish at the time of the move. SetMoveFor records it, GetCompressedFlags sends it
    // to the host, and PrepMoveFor puts it back before a replay.
    bool bSprint = false;
    void Clear() override
    {
        // A cleared move must not carry the sprint of its former use into the next one.
        FSavedMove_Character::Clear();
        bSprint = false;
    }
    // This body and that of PrepMoveFor stand further down, because they read a member of
    // USprintTestMovement, which is not yet defined here.
    void SetMoveFor(ACharacter* Character, float InDeltaTime, const FVector& NewAccel,
                    FNetworkPredictionData_Client_Character& ClientData) override;
    bool CanCombineWith(const FSavedMovePtr& NewMove, ACharacter* Character, float MaxDelta) const override
    {
        // A combined move has a single sprint bit, so joining a walking and a sprinting frame
        // would give one of them the wrong top speed. The cast relies on AllocateNewMove creating
        // this type for the whole list.
        if (static_cast<const FSprintSavedMove&>(*NewMove).bSprint != bSprint)
            return false;
        return FSavedMove_Character::CanCombineWith(NewMove, Character, MaxDelta);
    }
    void PrepMoveFor(ACharacter* Character) override;
    // The custom bit is added to the base's jump and crouch bits. UpdateFromCompressedFlags takes
    // the same bit out again.
    uint8 GetCompressedFlags() const override { return FSavedMove_Character::GetCompressedFlags() | (bSprint ? FLAG_Custom_0 : 0); }
};

class FSprintPredictionData : public FNetworkPredictionData_Client_Character
{
public:
    using FNetworkPredictionData_Client_Character::FNetworkPredictionData_Client_Character;
    // Makes the component record its moves in the sprint type. With the base type the sprint would
    // be lost in both packets and replays.
    FSavedMovePtr AllocateNewMove() override { return MakeShared<FSprintSavedMove>(); }
};
} // namespace

// A movement component whose top speed depends on a wish that has to travel with the moves. On the
// client the wish is stored in each saved move and sent as a flag bit; on the host the bit sets
// the same wish before the move runs, so both sides simulate with one speed. The counters let
// tests see what arrived and what was replayed.
class USprintTestMovement : public UCharacterMovementComponent
{
    DECLARE_CLASS(USprintTestMovement, UCharacterMovementComponent)
    USprintTestMovement() = default;
    explicit USprintTestMovement(const FObjectInitializer& Init) : UCharacterMovementComponent(Init) {}
    bool bSprintRequested = false;
    // Counted on the host only, once for each flag update that carries the sprint bit.
    int32 SprintBitsSeen = 0;
    // The union of the flag bytes the host has been given, so a bit that was ever delivered stays
    // visible.
    uint8 HostFlagsSeen = 0;
    int32 ReplayedSteps = 0;
    float GetMaxSpeed() const override
    {
        // The sprint holds on the ground only. In the air the base speed applies, even while the
        // wish is set.
        return bSprintRequested && IsMovingOnGround() ? 900.f : UCharacterMovementComponent::GetMaxSpeed();
    }
    void UpdateFromCompressedFlags(uint8 Flags) override
    {
        // The base handles its own bits first, such as the crouch wish. The sprint is then
        // assigned and not merely set, so a move without the bit ends it.
        UCharacterMovementComponent::UpdateFromCompressedFlags(Flags);
        bSprintRequested = (Flags & FSavedMove_Character::FLAG_Custom_0) != 0;
        if (bSprintRequested && GetCharacterOwner()->HasAuthority())
            ++SprintBitsSeen;
        if (GetCharacterOwner()->HasAuthority())
            HostFlagsSeen |= Flags;
    }
    void OnMovementUpdated(float DeltaSeconds, const FVector& OldLocation, const FVector& OldVelocity) override
    {
        UCharacterMovementComponent::OnMovementUpdated(DeltaSeconds, OldLocation, OldVelocity);
        // Ordinary ticks pass through here too. Only the steps run while a correction is being
        // replayed are counted.
        ReplayedSteps += bReplayingMoves ? 1 : 0;
    }
    FNetworkPredictionData_Client_Character* GetPredictionData_Client() const override
    {
        // Created on first use and then returned again, so the saved moves persist between calls.
        // The override is what puts the sprint type in place of the base's data.
        if (!ClientPredictionData)
            ClientPredictionData = new FSprintPredictionData(*this);
        return ClientPredictionData;
    }
};
IMPLEMENT_CLASS(USprintTestMovement)

class ASprintTestCharacter : public ACharacter
{
    // The component class is chosen before the base constructor runs, since that constructor
    // creates the component.
    DECLARE_CLASS(ASprintTestCharacter, ACharacter)
    explicit ASprintTestCharacter(const FObjectInitializer& Init = FObjectInitializer())
        : ACharacter(Init.SetDefaultSubobjectClass<USprintTestMovement>(ACharacter::CharacterMovementComponentName))
    {
    }
};
IMPLEMENT_CLASS(ASprintTestCharacter)

namespace
{
void FSprintSavedMove::SetMoveFor(ACharacter* Character, float InDeltaTime, const FVector& NewAccel,
                                  FNetworkPredictionData_Client_Character& ClientData)
{
    // Base first, then the wish as it stands at this moment. Tests therefore set bSprintRequested
    // before the client's tick.
    FSavedMove_Character::SetMoveFor(Character, InDeltaTime, NewAccel, ClientData);
    bSprint = Character->GetCharacterMovement<USprintTestMovement>()->bSprintRequested;
}

void FSprintSavedMove::PrepMoveFor(ACharacter* Character)
{
    FSavedMove_Character::PrepMoveFor(Character);
    // A replay runs old moves with today's component, so the old wish has to be restored or the
    // move would run at the present speed.
    Character->GetCharacterMovement<USprintTestMovement>()->bSprintRequested = bSprint;
}

// Packets of one side, kept or handed to a transport.
struct FTestLink final : ICharacterMoveLink
{
    // Null means that packets are only recorded. Tests use this to feed packets by hand and to
    // leave a client without an answer.
    FLoopbackTransport* Transport = nullptr;
    FNetPeerId Peer = NetInvalidPeer;
    // The connection that owns the pawn. The host takes moves from this one and refuses others, as
    // the foreign connection case shows.
    int32 Owner = 1;
    // Packets are recorded before they are handed to the transport, so those the network later
    // loses or reorders are here too, in the order sent.
    TArray<TArray<uint8>> ToHost, ToClient;
    void SendServerMove(UCharacterMovementComponent&, const TArray<uint8>& Packet) override
    {
        ToHost.push_back(Packet);
        if (Transport)
            Transport->Send(Peer, ENetSendChannel::Unreliable, Packet.data(), Packet.size());
    }
    void SendClientResponse(UCharacterMovementComponent&, const TArray<uint8>& Packet) override
    {
        ToClient.push_back(Packet);
        if (Transport)
            Transport->Send(Peer, ENetSendChannel::Unreliable, Packet.data(), Packet.size());
    }
    int32 GetOwningConnection(const UCharacterMovementComponent&) const override { return Owner; }
};

// One side of a game: its world with the fixture geometry, a pawn and its controller.
struct FSide : FMovementWorldBuilder
{
    ASprintTestCharacter* Pawn = nullptr;
    APlayerController* Controller = nullptr;
    FTestLink Link;

    // Builds one side without replication, writing by hand the roles it would have set. The net
    // mode is set before play begins, and the roles come after possession, so nothing earlier in
    // the set-up can overwrite them.
    void Make(ENetMode Mode, ENetRole PawnRole, const char* Name)
    {
        World = UWorld::CreateWorld(EWorldType::Game, false, Name);
        World->SetNetMode(Mode);
        World->BeginPlay();
        SpawnGround();
        // The near face is at x = 400 and the top at 50, above the 45 cm step limit, so the block
        // can only be reached by jumping.
        SpawnBox(FVector(1400, 0, 25), FVector(1000, 1500, 25)); // a 50 cm block
        Pawn = SpawnCharacter<ASprintTestCharacter>(FVector(0, 0, 0), false);
        Controller = World->SpawnActor<APlayerController>();
        // A simulated proxy is another player's pawn, so it stays without a controller here.
        if (PawnRole != ROLE_SimulatedProxy)
            Controller->Possess(Pawn); // as the replicated possession would leave it
        if (Mode == NM_Client)
            Controller->SetRole(ROLE_AutonomousProxy);
        else
            Controller->SetRemoteRole(ROLE_AutonomousProxy);
        Pawn->SetRole(PawnRole);
        Move()->SetMoveLink(&Link);
    }
    USprintTestMovement* Move() const { return Pawn->GetCharacterMovement<USprintTestMovement>(); }
    void Tick(float Dt) { World->Tick(LEVELTICK_All, Dt); }
};

class PredictionTest : public testing::Test
{
protected:
    void SetUp() override { FPhysicsModule::StartupModule(); }
    void TearDown() override
    {
        // A side that was never made, or that a test has already destroyed and set to null, is
        // skipped. The worlds go before the remaining objects.
        for (FSide* S : {&Host, &Client})
            if (S->World)
                S->World->DestroyWorld(false);
        DestroyAllObjects();
    }

    // Host and owning client joined over the loopback network.
    void Connect(const FLoopbackConditions& Conditions)
    {
        Net.Conditions = Conditions;
        HostTransport = std::make_unique<FLoopbackTransport>(Net);
        ClientTransport = std::make_unique<FLoopbackTransport>(Net);
        FString Error;
        // Port 0 lets the transport pick one, which the client then reads from GetBoundPort.
        ASSERT_TRUE(HostTransport->Listen(0, Error)) << Error;
        Client.Link.Peer = ClientTransport->Connect("127.0.0.1", HostTransport->GetBoundPort(), 0, Error);
        // Both ends are polled for up to a second of simulated time, until the host has seen the
        // connection. The loop relies on Host.Link.Peer starting out invalid.
        for (int32 I = 0; I < 100 && Host.Link.Peer == NetInvalidPeer; ++I)
        {
            Net.Step(0.01);
            FNetTransportEvent E;
            while (HostTransport->Poll(E))
                if (E.Type == FNetTransportEvent::EType::Connect)
                    Host.Link.Peer = E.Peer;
            while (ClientTransport->Poll(E))
            {
            }
        }
        ASSERT_NE(Host.Link.Peer, NetInvalidPeer);
        // The links get their transports last, so no packet is sent before both peers are known.
        Host.Link.Transport = HostTransport.get();
        Client.Link.Transport = ClientTransport.get();
    }
    // One step of the whole game. Packets due are delivered first, then the client moves and
    // sends, then the host ticks. What is sent in this frame is delivered by a later frame's
    // Net.Step at the earliest.
    void Frame(float Dt = TestDt)
    {
        Net.Step(Dt);
        FNetTransportEvent E;
        while (HostTransport->Poll(E))
            if (E.Type == FNetTransportEvent::EType::Receive)
                Host.Move()->ReceiveServerMovePacket(1, E.Payload);
        while (ClientTransport->Poll(E))
            if (E.Type == FNetTransportEvent::EType::Receive)
                Client.Move()->ReceiveClientResponse(E.Payload);
        Client.Tick(Dt);
        Host.Tick(Dt);
    }
    // A host on its own whose world has run 0.1 s.
    USprintTestMovement* MakeLoneHost()
    {
        // The 0.1 s matters to the time stamps that tests write by hand: the host compares them
        // with its own clock, so 0.05 and 0.1 are accepted while 0.45 is too far ahead.
        Host.Make(NM_ListenServer, ROLE_Authority, "Host");
        for (int32 F = 0; F < 6; ++F)
            Host.Tick(TestDt);
        return Host.Move();
    }
    // A hand-made client move claiming where the host's pawn stands.
    FCharacterNetworkMove MakeMove(double TimeStamp) const
    {
        FCharacterNetworkMove M;
        M.TimeStamp = TimeStamp;
        M.DeltaTime = 1.f / 60.f;
        // Read when the move is made, so the claim is the place before the move runs. A test that
        // cares about corrections sets its own claim.
        M.ClientLocation = Host.Pawn->GetActorLocation();
        return M;
    }
    void Input(const FVector& Direction, bool bSprint)
    {
        // Has to come before Frame: the client's tick consumes the input and copies the sprint
        // wish into the saved move.
        Client.Pawn->AddMovementInput(Direction);
        Client.Move()->bSprintRequested = bSprint;
    }

    // Declared before the transports, which work on this network, so that it is destroyed after
    // them.
    FLoopbackNetwork Net{11};
    std::unique_ptr<FLoopbackTransport> HostTransport, ClientTransport;
    FSide Host, Client;
};
} // namespace

TEST_F(PredictionTest, ClientWalkingJumpingAndSprintingOverABadNetworkEndsWhereTheHostIs)
{
    Host.Make(NM_ListenServer, ROLE_Authority, "Host");
    Client.Make(NM_Client, ROLE_AutonomousProxy, "Client");
    Connect(FLoopbackConditions{0.1, 0.02, 0.02, 0.0});
    for (int32 F = 0; F < 30; ++F)
        Frame();
    // Walk to the block, jump onto it, then sprint across it.
    for (int32 F = 0; F < 150; ++F)
    {
        // After 25 frames the pawn is at about x = 167. Twenty frames later it reaches the block,
        // at 400 - 34 = 366, with its feet some 85 cm up and clear of the 50 cm top.
        if (F == 25)
            Client.Pawn->Jump();
        Input(FVector(1, 0, 0), false);
        Frame();
    }
    for (int32 F = 0; F < 60; ++F)
    {
        Input(FVector(0, 1, 0), true);
        Frame();
    }
    // Time to stop and for the last moves and answers to cross, since the two sides can only agree
    // once both are at rest.
    for (int32 F = 0; F < 90; ++F)
    {
        Input(FVector::ZeroVector, false);
        Frame();
    }
    const FVector H = Host.Pawn->GetActorLocation(), C = Client.Pawn->GetActorLocation();
    EXPECT_LT(FVector::Dist(H, C), 1.0) << H.ToString() << " vs " << C.ToString();
    // A pawn standing on the block has its root at 50 + 88 plus the small floor gap. On the ground
    // it would be near 90.
    EXPECT_GT(H.Z, 50 + 88) << "on the block";
    EXPECT_GT(Host.Move()->SprintBitsSeen, 0) << "the custom bit reached the host";
    // At the walking cap of 600 cm/s, 60 frames cover no more than 600 cm.
    EXPECT_GT(H.Y, 600) << "sprinted: 1 s at up to 900 cm/s";
    // Reordered packets are the only refusals of an honest client.
    EXPECT_EQ(Host.Move()->GetServerData().RefusedMoves, Host.Move()->GetServerData().StaleMoves);
}

TEST_F(PredictionTest, ADodgePredictedStartedOrRefusedConvergesOnTheOwner)
{
    const struct
    {
        const char* Name;
        bool bClientPredicts, bHostStarts;
    } Cases[] = {{"predicted and started", true, true},
                 {"predicted, refused by the host", true, false},
                 {"started by the host alone", false, true}};
    const double Speed = 250.0 / 0.6;
    // Returns a new source for each call, since client and host must each run their own. The
    // shared name lets the host's state be matched with the client's.
    auto Dodge = [Speed] {
        auto F = MakeShared<FRootMotionSource_ConstantForce>();
        F->InstanceName = "Dodge";
        F->AccumulateMode = ERootMotionAccumulateMode::Override;
        F->Duration = 0.6f;
        F->Force = FVector(-Speed, 0, 0); // away from the block
        F->Settings.SetFlag(ERootMotionSourceSettingsFlags::IgnoreZAccumulate);
        F->FinishVelocityParams.Mode = ERootMotionFinishVelocityMode::SetVelocity;
        return F;
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The previous case's worlds are destroyed before the sides are overwritten, because the
        // pointers to them are lost then. In the first case there are none.
        for (FSide* S : {&Host, &Client})
            if (S->World)
                S->World->DestroyWorld(false);
        // A fresh side also clears the link's peer. Connect waits for that peer to become valid
        // and would otherwise stop at once with the old one.
        Host = FSide();
        Client = FSide();
        Host.Make(NM_ListenServer, ROLE_Authority, "Host");
        Client.Make(NM_Client, ROLE_AutonomousProxy, "Client");
        Connect(FLoopbackConditions{0.05, 0.01, 0.0, 0.0});
        bool bClientDodgesMidway = false;
        for (int32 F = 0; F < 140; ++F)
        {
            // Well inside the 36 frames of the dodge and after a round trip: the host's answer
            // has told the owner which dodge exists.
            if (F == 40)
                bClientDodgesMidway = Client.Move()->GetRootMotionSource("Dodge") != nullptr;
            // The client starts at frame 20 and the host, if at all, at frame 22, as if a request
            // had travelled between them. A prediction nobody confirmed would last until frame 56,
            // so frame 40 shows whether the host's answer removed it.
            if (F == 20 && Case.bClientPredicts)
                Client.Move()->ApplyRootMotionSource(Dodge());
            if (F == 22 && Case.bHostStarts) // the request arrives a little later
                Host.Move()->ApplyRootMotionSource(Dodge());
            // Walking along -Y keeps moves flowing, which bring the host's answers. It leaves X to
            // the dodge alone.
            Input(F < 100 ? FVector(0, -1, 0) : FVector::ZeroVector, false);
            Frame();
        }
        for (int32 F = 0; F < 30; ++F)
            Frame();
        const FVector H = Host.Pawn->GetActorLocation(), C = Client.Pawn->GetActorLocation();
        EXPECT_LT(FVector::Dist(H, C), 1.0) << H.ToString() << " vs " << C.ToString();
        // Works both ways: a refused dodge has vanished from the client, and one started by the
        // host alone has appeared there.
        EXPECT_EQ(bClientDodgesMidway, Case.bHostStarts) << "corrections carry the host's root motion";
        // 416.7 cm/s for 0.6 s along -X gives -250. Without the host's dodge X returns to 0,
        // whatever the client predicted.
        EXPECT_NEAR(H.X, Case.bHostStarts ? -250.0 : 0.0, 1.0) << "the host's dodge decides";
        EXPECT_FALSE(Client.Move()->HasRootMotionSources());
        EXPECT_TRUE(Client.Move()->Velocity.IsNearlyZero(1e-3));
    }
}

TEST_F(PredictionTest, TheClientSendsAtMost60PacketsASecondEachRepeatingTheLastUnacknowledgedMove)
{
    Host.Make(NM_ListenServer, ROLE_Authority, "Host");
    Client.Make(NM_Client, ROLE_AutonomousProxy, "Client");
    Connect(FLoopbackConditions{0.1, 0.0, 0.0, 0.0});
    // The client renders at 120 frames a second; one second of steady walking after a settling second.
    const float Dt = 1.f / 120.f;
    auto Step = [&] {
        Client.Pawn->AddMovementInput(FVector(0, -1, 0));
        Frame(Dt);
    };
    for (int32 F = 0; F < 120; ++F)
        Step();
    // The packets of the first second are left out, since the opening ones have no earlier move to
    // repeat.
    const size_t First = Client.Link.ToHost.size();
    for (int32 F = 0; F < 120; ++F)
        Step();
    const size_t Sent = Client.Link.ToHost.size() - First;
    // 120 frames combined in pairs make 60 packets. The bounds leave room for where the second
    // begins and ends.
    EXPECT_LE(Sent, 61u);
    EXPECT_GE(Sent, 55u);
    double MoveTime = 0, LastStamp = -1;
    for (size_t I = First; I < Client.Link.ToHost.size(); ++I)
    {
        TArray<FCharacterNetworkMove> Moves;
        ASSERT_TRUE(CharacterMoveWire::ReadServerMovePacket(Client.Link.ToHost[I], Moves));
        // 0.1 s of latency: the previous packet's move is never acknowledged yet, so it goes again.
        ASSERT_EQ(Num(Moves), 2) << I;
        if (LastStamp >= 0)
        {
            // The first move of a packet is the newest one of the packet before, so a single lost
            // packet costs the host no move.
            EXPECT_EQ(Moves[0].TimeStamp, LastStamp) << I;
        }
        LastStamp = Moves[1].TimeStamp;
        // Only the new move is added up. Counting the repeats as well would double the time.
        MoveTime += Moves[1].DeltaTime;
        EXPECT_NEAR(Moves[1].DeltaTime, 2 * Dt, 1e-6) << "two frames combined into one move";
    }
    EXPECT_NEAR(MoveTime, Sent * 2 * Dt, 1e-4);
    // The client walks along -Y at 600 cm/s, so 0.1 s of delay puts it 60 cm further on. The
    // host's location is shifted by that much before the two are compared.
    EXPECT_LT(FVector::Dist(Host.Pawn->GetActorLocation() + FVector(0, -0.1 * 600, 0), Client.Pawn->GetActorLocation()), 1.5)
        << "the host follows 0.1 s behind";
    EXPECT_EQ(Host.Move()->GetServerData().Corrections, 0);
}

TEST_F(PredictionTest, TheHostTakesTheMovesControlRotationAndHandsEveryFlagBitToTheGame)
{
    USprintTestMovement* M = MakeLoneHost();
    FCharacterNetworkMove Move = MakeMove(0.05);
    Move.ControlRotation = FRotator(-10, 37, 0);
    // Jump and crouch wishes, both reserved bits and one custom bit.
    Move.CompressedFlags = FSavedMove_Character::FLAG_JumpPressed | FSavedMove_Character::FLAG_WantsToCrouch |
                           FSavedMove_Character::FLAG_Reserved_1 | FSavedMove_Character::FLAG_Reserved_2 |
                           FSavedMove_Character::FLAG_Custom_3;
    TArray<uint8> Bytes;
    // Packed and delivered by hand without a transport, so the host sees exactly this one move.
    CharacterMoveWire::WriteServerMovePacket({Move}, Bytes);
    M->ReceiveServerMovePacket(1, Bytes);
    EXPECT_EQ(M->GetServerData().RefusedMoves, 0);
    // The whole byte reaches the game's override, including the reserved bits, and no other bit is
    // added on the way.
    EXPECT_EQ(M->HostFlagsSeen, Move.CompressedFlags);
    EXPECT_TRUE(M->bWantsToCrouch);
    EXPECT_TRUE(Host.Controller->GetControlRotation().Equals(FRotator(-10, 37, 0), 1e-4));
}

TEST_F(PredictionTest, AHostSideTeleportReachesTheOwnerAsACorrection)
{
    Host.Make(NM_ListenServer, ROLE_Authority, "Host");
    Client.Make(NM_Client, ROLE_AutonomousProxy, "Client");
    Connect(FLoopbackConditions{0.05, 0.0, 0.0, 0.0});
    for (int32 F = 0; F < 60; ++F)
    {
        Input(FVector(0, -1, 0), false);
        Frame();
    }
    // The count is compared with its value before the teleport, so a correction made during the
    // first second does not pass for this one.
    const int64 Before = Host.Move()->GetServerData().Corrections;
    // Only the host's pawn is moved. The client learns of it when its next claims disagree with
    // the host.
    Host.Pawn->SetActorLocation(Host.Pawn->GetActorLocation() + FVector(-200, 0, 0));
    for (int32 F = 0; F < 60; ++F)
    {
        Input(FVector(0, -1, 0), false);
        Frame();
    }
    for (int32 F = 0; F < 30; ++F)
        Frame();
    EXPECT_GT(Host.Move()->GetServerData().Corrections, Before);
    // The walk runs along -Y, so nothing but the correction can bring X from 0 to about -200.
    EXPECT_LT(Client.Pawn->GetActorLocation().X, -190);
    EXPECT_LT(FVector::Dist(Host.Pawn->GetActorLocation(), Client.Pawn->GetActorLocation()), 1.0);
}

TEST_F(PredictionTest, ACorrectionReplaysTheUnacknowledgedMoves)
{
    Client.Make(NM_Client, ROLE_AutonomousProxy, "Client");
    USprintTestMovement* M = Client.Move();
    // The link has no transport, so no move is acknowledged and one stays saved for each frame.
    // The walk ends at about x = 317, short of the block at 366, so the replay is not disturbed by
    // a collision.
    for (int32 F = 0; F < 40; ++F)
    {
        Input(FVector(1, 0, 0), false);
        Client.Tick(TestDt);
    }
    FNetworkPredictionData_Client_Character* CD = M->GetPredictionData_Client_Character();
    ASSERT_EQ(Num(CD->SavedMoves), 40);
    // A reference into the list. The correction below is filled from it before the response that
    // drops this move is delivered.
    const FSavedMove_Character& Corrected = *CD->SavedMoves[20];
    ASSERT_NEAR(Corrected.SavedVelocity.X, 600, 1e-6) << "steady speed from here on";
    const double XBefore = Client.Pawn->GetActorLocation().X;

    // A stale correction (older than an acknowledged move) changes nothing.
    TArray<uint8> Bytes;
    FCharacterMoveResponse Ack;
    // Acknowledging index 10 drops moves 0 to 10, which leaves 40 - 11 = 29.
    Ack.TimeStamp = CD->SavedMoves[10]->TimeStamp;
    CharacterMoveWire::WriteResponse(Ack, Bytes);
    M->ReceiveClientResponse(Bytes);
    FCharacterMoveResponse Stale;
    Stale.bAckOnly = false;
    Stale.TimeStamp = CD->SavedMoves[0]->TimeStamp - 1;
    // A height that could not be missed if the stale correction were applied.
    Stale.Location = FVector(0, 0, 1000);
    CharacterMoveWire::WriteResponse(Stale, Bytes);
    M->ReceiveClientResponse(Bytes);
    EXPECT_FALSE(CD->bUpdatePosition);
    ASSERT_EQ(Num(CD->SavedMoves), 29);

    FCharacterMoveResponse Fix;
    Fix.bAckOnly = false;
    Fix.TimeStamp = Corrected.TimeStamp;
    // The host claims that this move ended 50 cm to the side with the same velocity, so the replay
    // should shift Y and leave X as it was.
    Fix.Location = Corrected.SavedLocation + FVector(0, 50, 0);
    Fix.Velocity = Corrected.SavedVelocity;
    Fix.MovementMode = MOVE_Walking;
    CharacterMoveWire::WriteResponse(Fix, Bytes);
    M->ReceiveClientResponse(Bytes);
    // Receiving a correction drops the moves up to index 20, leaving 19, and only marks the replay
    // as due. The next tick runs it and then clears the mark.
    EXPECT_TRUE(CD->bUpdatePosition);
    EXPECT_EQ(Num(CD->SavedMoves), 19);
    Input(FVector(1, 0, 0), false);
    Client.Tick(TestDt);
    EXPECT_EQ(M->ReplayedSteps, 19);
    // 19 replayed moves and the new one, 10 cm each: the same X as before, shifted by the fix.
    EXPECT_NEAR(Client.Pawn->GetActorLocation().X, XBefore + 10, 1e-3);
    EXPECT_NEAR(Client.Pawn->GetActorLocation().Y, 50, 1e-3);
    EXPECT_FALSE(CD->bUpdatePosition);
}

namespace
{
struct FMoveCase
{
    const char* Name;
    // The connection the packet comes from. The host's pawn is owned by connection 1.
    int32 From;
    double TimeStamp;
    float DeltaTime;
    FVector Acceleration;
    // Added to the place an honest client would claim, to make a claim the host disagrees with.
    FVector ClaimOffset;
    bool bAccepted;
    // Whether a response goes back at all, and in bCorrection whether it is more than an
    // acknowledgement. A refused move of the owner is answered with a correction; a stranger gets
    // nothing.
    bool bAnswered;
    bool bCorrection;
};
} // namespace

TEST_F(PredictionTest, HostChecksEveryClientMove)
{
    const double Nan = std::nan("");
    const FMoveCase Cases[] = {
        {"valid", 1, 0.1, 1.f / 60.f, FVector(2048, 0, 0), FVector::ZeroVector, true, true, false},
        {"claimed location is never adopted", 1, 0.1, 1.f / 60.f, FVector(2048, 0, 0), FVector(500, 0, 0), true, true, true},
        {"acceleration clamped", 1, 0.1, 1.f / 60.f, FVector(1e6, 0, 0), FVector::ZeroVector, true, true, false},
        {"non-finite acceleration", 1, 0.1, 1.f / 60.f, FVector(Nan, 0, 0), FVector::ZeroVector, false, true, true},
        {"non-finite time stamp", 1, Nan, 1.f / 60.f, FVector::ZeroVector, FVector::ZeroVector, false, true, true},
        {"over-long step", 1, 0.3, 0.2f, FVector::ZeroVector, FVector::ZeroVector, false, true, true},
        {"time-reversed", 1, 0.05, 1.f / 60.f, FVector::ZeroVector, FVector::ZeroVector, false, true, true},
        {"too fast: ahead of host time", 1, 0.45, 0.1f, FVector::ZeroVector, FVector::ZeroVector, false, true, true},
        {"foreign connection", 2, 0.1, 1.f / 60.f, FVector::ZeroVector, FVector::ZeroVector, false, false, false},
    };
    for (const FMoveCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new link as well, so the counts of answers below start from zero.
        Host = FSide();
        USprintTestMovement* M = MakeLoneHost();
        // Every case starts from one accepted move at 0.08 s.
        const FCharacterNetworkMove First = MakeMove(0.08);
        TArray<uint8> Bytes;
        CharacterMoveWire::WriteServerMovePacket({First}, Bytes);
        M->ReceiveServerMovePacket(1, Bytes);
        ASSERT_EQ(Num(Host.Link.ToClient), 1);
        const FVector Start = Host.Pawn->GetActorLocation();

        FCharacterNetworkMove Move;
        Move.TimeStamp = Case.TimeStamp;
        Move.DeltaTime = Case.DeltaTime;
        Move.Acceleration = Case.Acceleration;
        // What an honest client would claim after this move, plus the case's offset.
        const double Speed = FMath::Min(2048.0, Case.Acceleration.X) * 0.02;
        Move.ClientLocation = Start + FVector(Speed * 0.02, 0, 0) + Case.ClaimOffset;
        CharacterMoveWire::WriteServerMovePacket({Move}, Bytes);
        M->ReceiveServerMovePacket(Case.From, Bytes);

        EXPECT_EQ(M->GetServerData().RefusedMoves, Case.bAccepted ? 0 : 1);
        // One answer belongs to the first move, so 2 means that this move was answered too.
        EXPECT_EQ(Num(Host.Link.ToClient), Case.bAnswered ? 2 : 1);
        if (Case.bAnswered)
        {
            FCharacterMoveResponse Response;
            ASSERT_TRUE(CharacterMoveWire::ReadResponse(Host.Link.ToClient.back(), Response));
            EXPECT_EQ(!Response.bAckOnly, Case.bCorrection);
            if (!Response.bAckOnly)
            {
                // A correction carries the host's own location and not the claimed one.
                EXPECT_EQ(Response.Location, Host.Pawn->GetActorLocation());
            }
        }
        if (Case.bAccepted)
        {
            EXPECT_GT(Host.Pawn->GetActorLocation().X, Start.X) << "the move ran";
            // The honest move covers less than 1 cm. Left unclamped, an acceleration of 1e6 would
            // reach the 600 cm/s cap at once and cover about 10 cm.
            EXPECT_LT(Host.Pawn->GetActorLocation().X, Start.X + 2) << "at most the maximum acceleration";
        }
        else
            EXPECT_EQ(Host.Pawn->GetActorLocation(), Start);
        Host.World->DestroyWorld(false);
        // Set to null so that TearDown does not destroy this world a second time.
        Host.World = nullptr;
    }
}

namespace
{
TArray<FString> GRefusalWarnings;
void CollectRefusalWarnings(const FString& Line, void*)
{
    // Both texts must be in the line, so other warnings logged meanwhile do not count. A change to
    // the wording of the host's message has to be made here too.
    if (Line.find("Warning") != FString::npos && Line.find("refused a client move") != FString::npos)
        GRefusalWarnings.push_back(Line);
}
} // namespace

TEST_F(PredictionTest, AFloodOfBadMovesCostsAtMostOneWarningASecond)
{
    USprintTestMovement* M = MakeLoneHost();
    FCharacterNetworkMove Bad = MakeMove(0.05);
    Bad.Acceleration = FVector(std::nan(""), 0, 0);
    TArray<uint8> Bytes;
    CharacterMoveWire::WriteServerMovePacket({Bad}, Bytes);
    GRefusalWarnings.clear();
    FLog::SetHook(&CollectRefusalWarnings, nullptr);
    auto Flood = [&] {
        // Odd and even turns alternate between connections 1 and 2. Both kinds of refusal share
        // one limit: the first flood logs a single warning, not one for each sender.
        for (int32 I = 0; I < 50; ++I)
            M->ReceiveServerMovePacket(1 + I % 2, Bytes); // the owner and a stranger
    };
    Flood();
    const size_t AtFirst = GRefusalWarnings.size();
    // 30 ticks are 0.5 s, inside the second. The 36 that follow bring it to 66 ticks, 1.1 s after
    // the first warning, so one more is let through.
    for (int32 F = 0; F < 30; ++F)
        Host.Tick(TestDt);
    Flood(); // half a second later
    const size_t AfterHalf = GRefusalWarnings.size();
    for (int32 F = 0; F < 36; ++F)
        Host.Tick(TestDt);
    Flood(); // more than a second after the first
    FLog::SetHook(nullptr, nullptr);
    // The limit applies to the log alone: three floods of 50 are counted in full.
    EXPECT_EQ(M->GetServerData().RefusedMoves, 150);
    EXPECT_EQ(AtFirst, 1u);
    EXPECT_EQ(AfterHalf, 1u);
    EXPECT_EQ(GRefusalWarnings.size(), 2u);
}

TEST_F(PredictionTest, HostRunsAtMostTheStepBudget)
{
    USprintTestMovement* M = MakeLoneHost();
    const int32 Burst = static_cast<int32>(M->ServerMoveStepBurst);
    double Stamp = 0.05;
    auto Flood = [&](int32 Packets, float Step) {
        // Refused packets advanced Stamp without the host following. Starting again from the last
        // stamp it took keeps the new moves next in line instead of leaving a gap.
        if (M->GetServerData().bHasClientMove)
            Stamp = M->GetServerData().CurrentClientTimeStamp;
        for (int32 P = 0; P < Packets; ++P)
        {
            TArray<FCharacterNetworkMove> Moves;
            for (int32 I = 0; I < 4; ++I)
            {
                Stamp += Step;
                FCharacterNetworkMove Move = MakeMove(Stamp);
                Move.DeltaTime = Step;
                Moves.push_back(Move);
            }
            TArray<uint8> Bytes;
            CharacterMoveWire::WriteServerMovePacket(Moves, Bytes);
            M->ReceiveServerMovePacket(1, Bytes);
        }
    };
    // One frame's flood: 128 packets of four 1 ms moves run the burst, the rest is refused.
    Flood(128, 0.001f);
    EXPECT_EQ(M->GetServerData().FrameSteps, Burst);
    // Refusals are counted by packet here, not by move. Each accepted packet uses four steps, so
    // Burst / 4 of the 128 get through.
    EXPECT_EQ(M->GetServerData().RefusedMoves, 128 - Burst / 4);
    FCharacterMoveResponse Response;
    ASSERT_TRUE(CharacterMoveWire::ReadResponse(Host.Link.ToClient.back(), Response));
    EXPECT_FALSE(Response.bAckOnly) << "the dropped moves are corrected";
    // The correction is stamped with the last move the host really ran, so the client knows which
    // of its moves came after it.
    EXPECT_DOUBLE_EQ(Response.TimeStamp, M->GetServerData().CurrentClientTimeStamp);

    // Two frames later an honest packet runs whole; the next flood gets only what refilled.
    Host.Tick(TestDt);
    Host.Tick(TestDt);
    int64 Refused = M->GetServerData().RefusedMoves;
    Flood(1, 1.f / 60.f);
    EXPECT_EQ(M->GetServerData().RefusedMoves, Refused);
    // FrameSteps starts anew with the host's frame, so it shows only this packet's four moves.
    EXPECT_EQ(M->GetServerData().FrameSteps, 4);
    Flood(4, 0.001f);
    // The honest packet used 4 of the 8 refilled steps. Of the 16 steps offered next, one packet
    // of 4 fits and the rest is refused, which makes 8 for the frame.
    EXPECT_EQ(M->GetServerData().FrameSteps, 8) << "8 steps refilled in two frames";

    // A second of host time refills the whole burst, no more.
    for (int32 F = 0; F < 90; ++F)
        Host.Tick(TestDt);
    Refused = M->GetServerData().RefusedMoves;
    // Two packets more than the burst holds. Had the longer wait saved up more than one burst,
    // they would have run.
    Flood(Burst / 4 + 2, 0.001f);
    EXPECT_EQ(M->GetServerData().FrameSteps, Burst);
    EXPECT_EQ(M->GetServerData().RefusedMoves, Refused + 2);
}

TEST_F(PredictionTest, GarbageFromThePeerIsDroppedWithoutHarm)
{
    Host.Make(NM_ListenServer, ROLE_Authority, "Host");
    Client.Make(NM_Client, ROLE_AutonomousProxy, "Client");
    const FVector HostStart = Host.Pawn->GetActorLocation(), ClientStart = Client.Pawn->GetActorLocation();
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    FRandomStream Random(5);
    for (int32 I = 0; I < 300; ++I)
    {
        // Sizes start at 0, so empty packets are among them. Bytes[0] may only be written after
        // the check below.
        TArray<uint8> Bytes(static_cast<size_t>(Random.RandRange(0, 200)));
        for (uint8& B : Bytes)
            B = static_cast<uint8>(Random.RandRange(0, 255));
        if (I % 2 && !Bytes.empty())
            Bytes[0] = I % 4 == 1 ? 0x4D : 0x43; // past the kind byte
        // The same bytes go to both readers, so a first byte that one of them accepts is also
        // tried on the other. No world is ticked, so a change of location could only come from a
        // packet.
        Host.Move()->ReceiveServerMovePacket(1, Bytes);
        Client.Move()->ReceiveClientResponse(Bytes);
    }
    EXPECT_EQ(Host.Pawn->GetActorLocation(), HostStart);
    EXPECT_EQ(Client.Pawn->GetActorLocation(), ClientStart);
    EXPECT_GT(Host.Move()->GetServerData().RefusedMoves, 250);
}

TEST_F(PredictionTest, AStalledClientsPawnIsSimulatedByTheHost)
{
    Host.Make(NM_ListenServer, ROLE_Authority, "Host");
    USprintTestMovement* M = Host.Move();
    Host.Pawn->SetActorLocation(FVector(0, 0, 400));
    M->SetMovementMode(MOVE_Falling);
    for (int32 F = 0; F < 6; ++F)
        Host.Tick(TestDt);
    // One move arrives, then nothing.
    FCharacterNetworkMove Move = MakeMove(0.1);
    // Agrees with the mode the host's pawn is in, so the move continues the fall.
    Move.MovementMode = MOVE_Falling;
    TArray<uint8> Bytes;
    CharacterMoveWire::WriteServerMovePacket({Move}, Bytes);
    M->ReceiveServerMovePacket(1, Bytes);
    const double Z = Host.Pawn->GetActorLocation().Z;
    // 24 ticks are 0.4 s, still within the wait. The exact comparison shows that the host did not
    // advance the pawn by itself.
    for (int32 F = 0; F < 24; ++F)
        Host.Tick(TestDt);
    EXPECT_EQ(Host.Pawn->GetActorLocation().Z, Z) << "within 0.5 s the host waits for the owner";
    // Two more seconds cover the rest of the wait and the fall from about 400 cm, which takes less
    // than a second.
    for (int32 F = 0; F < 120; ++F)
        Host.Tick(TestDt);
    EXPECT_TRUE(M->IsMovingOnGround()) << "then it falls and lands alone";
}

TEST_F(PredictionTest, SimulatedProxiesSmoothSmallErrorsAndSnapLargeOnes)
{
    Client.Make(NM_Client, ROLE_SimulatedProxy, "Other");
    // 88 of half height plus 2.15 of floor gap: the root of a pawn standing on the ground.
    Client.Pawn->SetActorLocation(FVector(0, 0, 90.15));
    USprintTestMovement* M = Client.Move();
    FRepMovementData Data;
    Data.Location = FVector(0, 0, 90.15);
    M->OnReplicatedMovement(Data); // first update places it
    Data.Location = FVector(100, 0, 90.15);
    Data.Velocity = FVector(300, 0, 0);
    // The second update is 100 cm away, under the snap distance. It leaves the pawn in place and
    // becomes an error that the following ticks wear down.
    M->OnReplicatedMovement(Data);
    EXPECT_EQ(Client.Pawn->GetActorLocation().X, 0) << "drawn where it was";
    Client.Tick(0.05f);
    // Target extrapolated 15 cm; half of the 100 cm error left after half the smoothing time.
    EXPECT_NEAR(Client.Pawn->GetActorLocation().X, 100 + 15 - 50, 1e-6);
    Client.Tick(0.05f);
    // After 0.1 s the error is used up and the pawn is on the extrapolated path: 100 + 300 x 0.1 =
    // 130.
    EXPECT_NEAR(Client.Pawn->GetActorLocation().X, 130, 1e-6);
    Data.Location = FVector(1000, 0, 90.15);
    Data.Velocity = FVector::ZeroVector;
    Data.bIsCrouched = true;
    M->OnReplicatedMovement(Data);
    // The jump from 130 to 1000 is applied within the call, without a tick.
    EXPECT_EQ(Client.Pawn->GetActorLocation().X, 1000) << "over 256 cm snaps";
    EXPECT_TRUE(Client.Pawn->bIsCrouched);
    // The replicated crouch also resizes the capsule, although nothing called Crouch on this side.
    EXPECT_FLOAT_EQ(Client.Pawn->GetCapsuleComponent()->GetUnscaledCapsuleHalfHeight(), 44.f);
}
