// The movement over the real network driver in one process: a host world and two client worlds
// joined over the loopback network, moves and answers on the driver's unreliable channel, other
// players' pawns through the replicated movement.
#include "MovementNetGame.h"
#include "MovementTestUtil.h"
#include "NetSession.h"

namespace
{
UWorld* OpenMovementTestMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    if (Map != "MoveTest")
    {
        Error = "No map named " + Map;
        return nullptr;
    }
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, NAME_None);
    World->SetMapName(Map);
    World->SetNetMode(Mode);
    World->SetGameInstance(GI);
    GI->SetWorld(World);
    FMovementWorldBuilder{World}.SpawnGround();
    if (Mode != NM_Client)
    {
        auto* GameMode = World->SpawnActor<AMoveTestGameMode>();
        World->SetGameMode(GameMode);
        FString InitError;
        GameMode->InitGame(Map, FString(), InitError);
        GameMode->InitGameState();
    }
    World->BeginPlay();
    return World;
}

class MovementNetDriver : public testing::Test
{
protected:
    FLoopbackNetwork Network{5};
    UGameInstance* HostGI = nullptr;
    UWorld* HostWorld = nullptr;
    struct FClient
    {
        UGameInstance* GI = nullptr;
        std::unique_ptr<FNetClientSession> Session;
    };
    TArray<std::unique_ptr<FClient>> Clients;

    void SetUp() override
    {
        FPhysicsModule::StartupModule();
        EnsureEngine();
        HostGI = NewObject<UGameInstance>();
        FString Error;
        HostWorld = OpenMovementTestMap(HostGI, "MoveTest", NM_ListenServer, Error);
        ASSERT_TRUE(UNetDriver::Listen(HostWorld, std::make_unique<FLoopbackTransport>(Network), 7777, Error)) << Error;
    }
    void TearDown() override
    {
        for (auto& C : Clients)
            if (UWorld* W = C->GI->GetWorld())
                W->DestroyWorld(true);
        Clients.clear();
        HostWorld->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
    }
    UWorld* Join(const FString& Name)
    {
        auto C = std::make_unique<FClient>();
        C->GI = NewObject<UGameInstance>();
        C->GI->CreateLocalPlayer(ULocalPlayer::StaticClass());
        C->Session = std::make_unique<FNetClientSession>(C->GI, FNetTravel{&OpenMovementTestMap, "MoveTest"});
        C->Session->Join("127.0.0.1:7777?Name=" + Name, std::make_unique<FLoopbackTransport>(Network));
        Clients.push_back(std::move(C));
        Step(30);
        return Clients.back()->GI->GetWorld();
    }
    void Step(int32 Frames = 1)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Network.Step(TestDt);
            NetTickWorld(HostWorld, TestDt);
            for (auto& C : Clients)
                C->Session->Tick(TestDt);
        }
    }
    static AMoveTestPawn* PawnOf(UWorld* World, const FString& Name)
    {
        for (TActorIterator<AMoveTestPawn> It(World); It; ++It)
            if (It->OwnerName() == Name)
                return *It;
        return nullptr;
    }
};
} // namespace

TEST_F(MovementNetDriver, AWalkOntoTheBlockEndsInOnePoseOnTheHostAndBothClientsUnderLatencyAndLoss)
{
    UWorld* WA = Join("Ana");
    UWorld* WB = Join("Bruno");
    ASSERT_TRUE(WA && WB);
    Network.Conditions = {0.05, 0.01, 0.02, 0.0}; // 100 ms round trip, jitter and 2 % loss
    Step(30);
    AMoveTestPawn* Walker = PawnOf(WA, "Ana");
    ASSERT_TRUE(Walker && PawnOf(HostWorld, "Ana") && PawnOf(WB, "Ana"));
    EXPECT_EQ(Walker->GetLocalRole(), ROLE_AutonomousProxy);
    EXPECT_EQ(PawnOf(WB, "Ana")->GetLocalRole(), ROLE_SimulatedProxy);
    const FVector Start = PawnOf(HostWorld, "Ana")->GetActorLocation();
    Walker->bScriptedWalk = true;
    bool bOtherSawItInTheAir = false;
    for (int32 I = 0; I < 60 * 10 && !Walker->bScriptDone; ++I)
    {
        Step();
        bOtherSawItInTheAir |= PawnOf(WB, "Ana")->GetCharacterMovement<UCharacterMovementComponent>()->IsFalling();
    }
    ASSERT_TRUE(Walker->bScriptDone);
    Step(90); // answers and the last replicated movement arrive
    Network.Conditions = {};

    AMoveTestPawn* OnHost = PawnOf(HostWorld, "Ana");
    AMoveTestPawn* SeenByB = PawnOf(WB, "Ana");
    const FVector Final = OnHost->GetActorLocation();
    // Onto the block (too high to step up), crouched there: feet on its top, the root 44 + 2.15 above.
    EXPECT_GT(Final.Y - Start.Y, 300);
    EXPECT_NEAR(Final.Z, AMoveTestBlock::Height + 44 + 2.15, 0.3);
    EXPECT_TRUE(OnHost->bIsCrouched);
    EXPECT_TRUE(SeenByB->bIsCrouched) << "the crouch reaches the other client";
    EXPECT_FLOAT_EQ(SeenByB->GetCapsuleComponent()->GetUnscaledCapsuleHalfHeight(), 44.f);
    EXPECT_TRUE(bOtherSawItInTheAir) << "the other client's proxy falls with the jump";
    EXPECT_LT(FVector::Dist(Walker->GetActorLocation(), Final), 1.0) << Walker->PoseText() << " vs " << OnHost->PoseText();
    EXPECT_LT(FVector::Dist(SeenByB->GetActorLocation(), Final), 1.0) << SeenByB->PoseText() << " vs " << OnHost->PoseText();

    // The moves came in over the driver from the owning connection; none was refused.
    const FNetworkPredictionData_Server_Character& SD = OnHost->GetCharacterMovement<UCharacterMovementComponent>()->GetServerData();
    EXPECT_TRUE(SD.bHasClientMove);
    EXPECT_EQ(SD.RefusedMoves - SD.StaleMoves, 0);
    // Bruno never moved: his pawn stands where it began on every side.
    EXPECT_LT(FVector::Dist(PawnOf(WA, "Bruno")->GetActorLocation(), PawnOf(HostWorld, "Bruno")->GetActorLocation()), 1.0);
}

TEST_F(MovementNetDriver, MovesForAnotherPlayersPawnAreRefusedAndCounted)
{
    UWorld* WA = Join("Ana");
    UWorld* WB = Join("Bruno");
    ASSERT_TRUE(WA && WB);
    Step(10);
    // Bruno's client sends a move packet for Ana's pawn through its own driver.
    AMoveTestPawn* AnaOnHost = PawnOf(HostWorld, "Ana");
    const FVector Before = AnaOnHost->GetActorLocation();
    FCharacterNetworkMove Move;
    Move.TimeStamp = 0.1;
    Move.DeltaTime = 0.1f;
    Move.Acceleration = FVector(2048, 0, 0);
    Move.ClientLocation = Before + FVector(100, 0, 0);
    Move.MovementMode = MOVE_Walking;
    TArray<uint8> Packet;
    CharacterMoveWire::WriteServerMovePacket({Move}, Packet);
    ASSERT_TRUE(UNetDriver::Of(WB->GetFirstPlayerController())->SendActorUnreliable(PawnOf(WB, "Ana"), Packet));
    Step(10);
    const FNetworkPredictionData_Server_Character& SD = AnaOnHost->GetCharacterMovement<UCharacterMovementComponent>()->GetServerData();
    EXPECT_EQ(SD.RefusedMoves, 1);
    EXPECT_LT(FVector::Dist(AnaOnHost->GetActorLocation(), Before), 0.01);
}

// A pawn that reaches its owner with movement off (the host lets the player in later) sends no
// moves, so no answer of the host can turn it on: the replicated movement has to. Then it walks
// from where the host put it, off and on again within one time line.
TEST_F(MovementNetDriver, MovementTheHostTurnsOnReachesTheOwningClient)
{
    Cast<AMoveTestGameMode>(HostWorld->GetAuthGameMode())->bSpawnWithMovementOff = true;
    UWorld* WA = Join("Ana");
    ASSERT_TRUE(WA);
    Step(30);
    AMoveTestPawn* OnHost = PawnOf(HostWorld, "Ana");
    AMoveTestPawn* Walker = PawnOf(WA, "Ana");
    ASSERT_TRUE(OnHost && Walker);
    ASSERT_EQ(Walker->GetLocalRole(), ROLE_AutonomousProxy);
    auto* HostMove = OnHost->GetCharacterMovement<UCharacterMovementComponent>();
    auto* Own = Walker->GetCharacterMovement<UCharacterMovementComponent>();
    EXPECT_EQ(int(Own->MovementMode), int(MOVE_None)) << "the pawn arrives with movement off";

    // The host moves it and turns movement on, as an admission does.
    const FVector Start = OnHost->GetActorLocation() + FVector(100, 0, 0);
    OnHost->SetActorLocation(Start);
    HostMove->SetMovementMode(MOVE_Walking);
    Step(10);
    EXPECT_EQ(int(Own->MovementMode), int(MOVE_Walking));
    EXPECT_LT(FVector::Dist(Walker->GetActorLocation(), Start), 1.0) << Walker->PoseText();

    Walker->bScriptedWalk = true;
    for (int32 I = 0; I < 60 * 10 && !Walker->bScriptDone; ++I)
        Step();
    ASSERT_TRUE(Walker->bScriptDone) << "the owning client never walked: " << Walker->PoseText();
    Step(30);
    EXPECT_GT(OnHost->GetActorLocation().Y - Start.Y, 300) << "the host followed the client's moves";
    EXPECT_LT(FVector::Dist(Walker->GetActorLocation(), OnHost->GetActorLocation()), 1.0);

    // Off again (the host's answers carry it) and on again: the client's moves go on being taken.
    HostMove->DisableMovement();
    Step(10);
    EXPECT_EQ(int(Own->MovementMode), int(MOVE_None));
    HostMove->SetMovementMode(MOVE_Walking);
    Step(10);
    ASSERT_EQ(int(Own->MovementMode), int(MOVE_Walking));
    const FVector Before = OnHost->GetActorLocation();
    for (int32 I = 0; I < 30; ++I)
    {
        Walker->AddMovementInput(FVector(1, 0, 0));
        Step();
    }
    Step(30);
    EXPECT_GT(OnHost->GetActorLocation().X - Before.X, 50) << OnHost->PoseText();
    const FNetworkPredictionData_Server_Character& SD = HostMove->GetServerData();
    EXPECT_EQ(SD.RefusedMoves - SD.StaleMoves, 0);
    EXPECT_EQ(SD.StaleMoves, 0) << "a move was refused for its time stamp";
}
