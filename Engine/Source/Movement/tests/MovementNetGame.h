#pragma once
// A small networked game for the movement's network tests (in one process over the loopback
// network, and as separate processes over ENet): a replicated character, a replicated 50 cm block
// in front of the starts, and a scripted walk that jumps onto the block, turns and crouches.
#include "CharacterMovementComponent.h"
#include "Logging.h"
#include "NetWorld.h"

class AMoveTestBlock : public AActor
{
    DECLARE_CLASS(AMoveTestBlock, AActor)
    // The block's top is 50 cm above the ground and its near edge 250 cm ahead of the starts.
    static constexpr double Height = 50;
    static inline const FVector Center = FVector(0, 375, Height / 2);
    static inline const FVector HalfExtent = FVector(560, 625, Height / 2);
    AMoveTestBlock()
    {
        UBoxComponent* Box = CreateDefaultSubobject<UBoxComponent>("Block");
        Box->SetBoxExtent(HalfExtent, false);
        Box->SetCollisionObjectType(ECC_WorldStatic);
        Box->SetCollisionEnabled(ECollisionEnabled::QueryAndPhysics);
        Box->SetCollisionResponseToAllChannels(ECR_Block);
        SetRootComponent(Box);
        SetReplicates(true);
        NetUpdateFrequency = 1.f;
    }
};
IMPLEMENT_CLASS(AMoveTestBlock)

class AMoveTestPawn : public ACharacter
{
    DECLARE_CLASS(AMoveTestPawn, ACharacter)
    explicit AMoveTestPawn(const FObjectInitializer& Init = FObjectInitializer()) : ACharacter(Init)
    {
        SetReplicates(true);
        SetReplicateMovement(true);
        NetUpdateFrequency = 30.f;
        PrimaryActorTick.bCanEverTick = true;
        UCharacterMovementComponent* M = GetCharacterMovement<UCharacterMovementComponent>();
        M->CrouchedHalfHeight = 44.f;
        M->bCanEverCrouch = true;
        bScriptedWalk = bWalkWhenOwned;
        PoseLogInterval = DefaultPoseLogInterval;
    }
    // Process-wide defaults for the probe's pawns (set from its command line).
    static inline bool bWalkWhenOwned = false;
    static inline double DefaultPoseLogInterval = 0;

    // The owning client walks the script when set.
    bool bScriptedWalk = false;
    bool bScriptDone = false;
    // Pose lines ("MoveProbe pose ...") every this many seconds of world time; 0: none.
    double PoseLogInterval = 0;

    FString OwnerName() const { return GetPlayerState() ? GetPlayerState()->GetPlayerName() : FString(); }
    FString PoseText() const
    {
        const FVector L = GetActorLocation();
        return Printf("name=%s x=%.3f y=%.3f z=%.3f crouched=%d", OwnerName().c_str(), L.X, L.Y, L.Z, bIsCrouched ? 1 : 0);
    }

    void Tick(float DeltaSeconds) override
    {
        ACharacter::Tick(DeltaSeconds);
        if (bScriptedWalk && IsLocallyControlled() && !HasAuthority())
            WalkScript();
        if (PoseLogInterval > 0 && !OwnerName().empty() && GetWorld()->GetTimeSeconds() >= NextPoseLogAt)
        {
            NextPoseLogAt = GetWorld()->GetTimeSeconds() + PoseLogInterval;
            UE_LOG(LogTemp, Display, "MoveProbe pose %s", PoseText().c_str());
        }
    }

private:
    enum class EStep : uint8
    {
        Settle,
        RunUp,
        InAir,
        Turn,
        Crouch,
        Done,
    };
    EStep Step = EStep::Settle;
    int32 Frames = 0;
    FVector Start;
    double NextPoseLogAt = 0;

    // Each step runs a number of frames, so the host and the client see the same input whatever the frame time.
    void WalkScript()
    {
        ++Frames;
        auto Next = [this](EStep S) {
            Step = S;
            Frames = 0;
        };
        UCharacterMovementComponent* M = GetCharacterMovement<UCharacterMovementComponent>();
        switch (Step)
        {
        case EStep::Settle:
            if (Frames >= 30 && M->IsMovingOnGround())
            {
                Start = GetActorLocation();
                Next(EStep::RunUp);
            }
            break;
        case EStep::RunUp:
            // Too high to step onto: 80 cm of run-up, then the jump carries it over the edge.
            AddMovementInput(FVector(0, 1, 0));
            if (GetActorLocation().Y - Start.Y >= 80)
            {
                UE_LOG(LogTemp, Display, "MoveProbe jumps %s", PoseText().c_str());
                Jump();
                Next(EStep::InAir);
            }
            break;
        case EStep::InAir:
            AddMovementInput(FVector(0, 1, 0));
            if (Frames == 10)
                StopJumping();
            if (Frames > 10 && M->IsMovingOnGround())
                Next(EStep::Turn);
            break;
        case EStep::Turn:
            AddMovementInput(FVector(1, 1, 0).GetSafeNormal());
            if (Frames >= 30)
                Next(EStep::Crouch);
            break;
        case EStep::Crouch:
            if (Frames == 30)
                Crouch();
            if (Frames >= 60)
            {
                Next(EStep::Done);
                bScriptDone = true;
                UE_LOG(LogTemp, Display, "MoveProbe walked %s", PoseText().c_str());
            }
            break;
        case EStep::Done:
            break;
        }
    }
};
IMPLEMENT_CLASS(AMoveTestPawn)

class AMoveTestGameMode : public AGameModeBase
{
    DECLARE_CLASS(AMoveTestGameMode, AGameModeBase)
    AMoveTestGameMode() { DefaultPawnClass = AMoveTestPawn::StaticClass(); }
    int32 Spawned = 0;
    // New pawns start with their movement off, as a game that admits players later does.
    bool bSpawnWithMovementOff = false;
    void InitGame(const FString& MapName, const FString& Options, FString& ErrorMessage) override
    {
        AGameModeBase::InitGame(MapName, Options, ErrorMessage);
        GetWorld()->SpawnActor<AMoveTestBlock>(AMoveTestBlock::Center, FRotator::ZeroRotator);
    }
    // Side by side, 250 cm before the block's edge, standing on the ground (its top at z 0).
    APawn* SpawnDefaultPawnFor(AController* NewPlayer, AActor* StartSpot) override
    {
        (void)NewPlayer, (void)StartSpot;
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        const FVector Location(-300 + 200 * (Spawned++ % 4), -500, 88 + 2.15);
        auto* Pawn = GetWorld()->SpawnActor<AMoveTestPawn>(Location, FRotator::ZeroRotator, Params);
        if (Pawn && bSpawnWithMovementOff)
            Pawn->GetCharacterMovement<UCharacterMovementComponent>()->DisableMovement();
        return Pawn;
    }
};
IMPLEMENT_CLASS(AMoveTestGameMode)
