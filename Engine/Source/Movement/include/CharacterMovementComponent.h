#pragma once
// Character movement: walking, falling, jumping, crouching, steps, slopes and slides on the world's
// collision queries; root-motion sources; and the owning client's prediction with saved moves,
// the host's checks of client moves, corrections and replay, and simulated proxies.
#include "GameFramework.h"
#include "RootMotionSource.h"
#include "SharedPointer.h"

class UCharacterMovementComponent;
class FSavedMove_Character;
class FNetworkPredictionData_Client_Character;

using FSavedMovePtr = TSharedPtr<FSavedMove_Character>;

// Floor under the capsule as found by FindFloor.
struct FFindFloorResult
{
    bool bBlockingHit = false;
    bool bWalkableFloor = false;
    bool bLineTrace = false;
    float FloorDist = 0.f;
    float LineDist = 0.f;
    FHitResult HitResult;

    bool IsWalkableFloor() const { return bBlockingHit && bWalkableFloor; }
    void Clear() { *this = FFindFloorResult(); }
    float GetDistanceToFloor() const { return bLineTrace ? LineDist : FloorDist; }
};

struct FStepDownResult
{
    bool bComputedFloor = false;
    FFindFloorResult FloorResult;
};

// One move of the owning client, kept until the host acknowledges it.
class FSavedMove_Character
{
public:
    // Compressed flag bits; 0x04 and 0x08 are reserved, 0x10 to 0x80 belong to the game.
    enum CompressedFlags : uint8
    {
        FLAG_JumpPressed = 0x01,
        FLAG_WantsToCrouch = 0x02,
        FLAG_Reserved_1 = 0x04,
        FLAG_Reserved_2 = 0x08,
        FLAG_Custom_0 = 0x10,
        FLAG_Custom_1 = 0x20,
        FLAG_Custom_2 = 0x40,
        FLAG_Custom_3 = 0x80,
    };

    virtual ~FSavedMove_Character() = default;

    double TimeStamp = 0;
    float DeltaTime = 0.f;
    bool bPressedJump = false;
    bool bWantsToCrouch = false;
    float JumpKeyHoldTime = 0.f;
    int32 JumpCurrentCount = 0;
    FVector Acceleration;
    FRotator ControlRotation;
    FVector StartLocation;
    FVector StartVelocity;
    FRotator StartRotation;
    EMovementMode StartMovementMode = MOVE_Walking;
    FVector SavedLocation;
    FVector SavedVelocity;
    FRotator SavedRotation;
    EMovementMode EndMovementMode = MOVE_Walking;
    // Root-motion sources at the start of the move.
    FRootMotionSourceGroup SavedRootMotion;
    bool bSent = false;

    virtual void Clear();
    // Records the move about to run from the character's current state.
    virtual void SetMoveFor(ACharacter* Character, float InDeltaTime, const FVector& NewAccel,
                            FNetworkPredictionData_Client_Character& ClientData);
    // Whether NewMove may be merged into this (pending) move and sent as one.
    virtual bool CanCombineWith(const FSavedMovePtr& NewMove, ACharacter* Character, float MaxDelta) const;
    // Restores the character's input state for a replay of this move.
    virtual void PrepMoveFor(ACharacter* Character);
    virtual uint8 GetCompressedFlags() const;
    // Records the state after the move ran.
    virtual void PostUpdate(ACharacter* Character);
    // A move that must reach the host even when it could be deferred.
    virtual bool IsImportantMove(const FSavedMovePtr& LastAckedMove) const;
};

// The owning client's prediction state.
class FNetworkPredictionData_Client_Character
{
public:
    explicit FNetworkPredictionData_Client_Character(const UCharacterMovementComponent& Movement);
    virtual ~FNetworkPredictionData_Client_Character() = default;
    virtual FSavedMovePtr AllocateNewMove();
    FSavedMovePtr CreateSavedMove();

    TArray<FSavedMovePtr> SavedMoves;
    FSavedMovePtr PendingMove;
    FSavedMovePtr LastAckedMove;
    bool bUpdatePosition = false;
    double CurrentTimeStamp = 0;
    double LastSendTime = -1;
    // The last move sent and not yet acknowledged, repeated in the next packet for loss.
    FSavedMovePtr LastSentMove;
    int32 MaxSavedMoveCount = 96;
    float MaxMoveDeltaTime = 0.125f;
    // At most this many sends a second.
    float NetMoveDelta = 1.f / 60.f;
};

// Host-side bookkeeping of a remotely controlled pawn's moves.
struct FNetworkPredictionData_Server_Character
{
    double CurrentClientTimeStamp = 0;
    bool bHasClientMove = false;
    double FirstClientTimeStamp = 0;
    double HostTimeAtFirstMove = 0;
    double LastMoveHostTime = -1;
    bool bForceCorrection = false;
    bool bPendingResponse = false;
    bool bPendingCorrection = false;
    double PendingResponseTimeStamp = 0;
    // State right after the last processed client move (a difference later means the host changed it).
    FVector LastLocation;
    FVector LastVelocity;
    EMovementMode LastMode = MOVE_None;
    // Refused moves and the time of the last Warning.
    int64 RefusedMoves = 0;
    // Of those, packets that brought no move newer than the last one run.
    int64 StaleMoves = 0;
    double LastWarningTime = -1e9;
    int64 Corrections = 0;
    // The step budget: tokens left (negative before the first move) and when they were last refilled;
    // the steps run in the host frame FrameStepsFrame.
    double StepTokens = -1;
    double StepTokensAt = 0;
    uint64 FrameStepsFrame = ~uint64(0);
    int32 FrameSteps = 0;
};

// One client move as it travels.
struct FCharacterNetworkMove
{
    double TimeStamp = 0;
    float DeltaTime = 0.f;
    FVector Acceleration;
    FVector ClientLocation;
    uint8 CompressedFlags = 0;
    FRotator ControlRotation;
    uint8 MovementMode = 0;
};

// The host's answer to a client packet.
struct FCharacterMoveResponse
{
    double TimeStamp = 0;
    bool bAckOnly = true;
    FVector Location;
    FVector Velocity;
    uint8 MovementMode = 0;
    FRootMotionSourceGroup RootMotion;
};

// Where the movement's packets travel. In a world with a network driver the component binds the
// driver's unreliable channel itself (BindNetDriverLink); tests may set their own.
class ICharacterMoveLink
{
public:
    virtual ~ICharacterMoveLink() = default;
    // Owning client to host, unreliable.
    virtual void SendServerMove(UCharacterMovementComponent& Movement, const TArray<uint8>& Packet) = 0;
    // Host to the owning client, unreliable.
    virtual void SendClientResponse(UCharacterMovementComponent& Movement, const TArray<uint8>& Packet) = 0;
    // Host: the connection that owns the pawn (0: none).
    virtual int32 GetOwningConnection(const UCharacterMovementComponent& Movement) const = 0;
};

// Replicated movement of a pawn, as other clients receive it.
struct FRepMovementData
{
    FVector Location;
    FRotator Rotation;
    FVector Velocity;
    uint8 MovementMode = MOVE_Walking;
    bool bIsCrouched = false;
};

namespace CharacterMoveWire
{
// Packets are bounded: at most this many moves in one, and strict decoding (every byte used).
inline constexpr int32 MaxMovesPerPacket = 4;
void WriteServerMovePacket(const TArray<FCharacterNetworkMove>& Moves, TArray<uint8>& Out);
bool ReadServerMovePacket(const TArray<uint8>& Bytes, TArray<FCharacterNetworkMove>& Out);
void WriteResponse(const FCharacterMoveResponse& Response, TArray<uint8>& Out);
bool ReadResponse(const TArray<uint8>& Bytes, FCharacterMoveResponse& Out);
} // namespace CharacterMoveWire

class UCharacterMovementComponent : public UCharacterMovementComponentBase
{
    DECLARE_CLASS(UCharacterMovementComponent, UCharacterMovementComponentBase)
    UCharacterMovementComponent();
    explicit UCharacterMovementComponent(const FObjectInitializer& Init) : UCharacterMovementComponent() { (void)Init; }
    ~UCharacterMovementComponent() override;

    // ---- Settings (the engine's defaults) ----
    float GravityScale = 1.f;
    float MaxStepHeight = 45.f;
    float JumpZVelocity = 420.f;
    float MaxWalkSpeed = 600.f;
    float MaxWalkSpeedCrouched = 300.f;
    float MaxAcceleration = 2048.f;
    float BrakingDecelerationWalking = 2048.f;
    float BrakingDecelerationFalling = 0.f;
    float GroundFriction = 8.f;
    float BrakingFrictionFactor = 2.f;
    float BrakingSubStepTime = 1.f / 33.f;
    float AirControl = 0.05f;
    float AirControlBoostMultiplier = 2.f;
    float AirControlBoostVelocityThreshold = 25.f;
    float FallingLateralFriction = 0.f;
    float TerminalVelocity = 4000.f;
    float CrouchedHalfHeight = 40.f;
    float MaxSimulationTimeStep = 0.05f;
    int32 MaxSimulationIterations = 8;
    float MaxDepenetrationWithGeometry = 500.f;
    bool bCanWalkOffLedges = true;
    bool bCanWalkOffLedgesWhenCrouching = false;
    bool bRunPhysicsWithNoController = false;
    bool bMaintainHorizontalGroundVelocity = true;
    bool bCrouchMaintainsBaseLocation = true;
    // Simulated proxies: smoothing time and the error that snaps instead.
    float NetworkSimulatedSmoothLocationTime = 0.1f;
    float NetworkMaxSmoothUpdateDistance = 256.f;
    // Host: a remotely controlled pawn without a client move for this long is simulated alone.
    float ServerSimulateAloneAfterSeconds = 0.5f;
    // Host: the client's move time may run ahead of the host's elapsed time by this much.
    float MaxClientTimeAheadSeconds = 0.25f;
    // The longest time step of one client move.
    float MaxMoveDeltaTime = 0.125f;
    // Host: the client move steps one pawn may run, a bucket of this many refilled at this rate of host
    // time. An honest client runs about one step per client frame (60 a second) and a stalled host frame
    // sees the backlog at once; a flood of short moves would cost a sweep each.
    float ServerMoveStepBurst = 32.f;
    float ServerMoveStepsPerSecond = 240.f;
    // Simulated proxies extrapolate at most this long past an update.
    float MaxProxyExtrapolationSeconds = 0.25f;

    void SetWalkableFloorAngle(float InWalkableFloorAngle);
    void SetWalkableFloorZ(float InWalkableFloorZ);
    float GetWalkableFloorAngle() const { return WalkableFloorAngle; }
    float GetWalkableFloorZ() const { return WalkableFloorZ; }

    // ---- State ----
    FVector GetCurrentAcceleration() const { return Acceleration; }
    FVector GetLastUpdateLocation() const { return LastUpdateLocation; }
    FFindFloorResult CurrentFloor;
    bool bJustTeleported = false;
    bool bForceNextFloorCheck = false;
    // Counted refusals of game-code input (non-finite moves or settings).
    int64 RefusedGameMoves = 0;

    // ---- Engine operations ----
    void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;
    void SetUpdatedComponent(USceneComponent* NewUpdatedComponent) override;
    void OnRegister() override;
    // The capsule's half height when standing (taken at registration and when crouching starts).
    float StandingHalfHeightCache = 0.f;
    void SetMovementMode(EMovementMode NewMovementMode) override;
    void DisableMovement() { SetMovementMode(MOVE_None); }
    void StopMovementImmediately();
    bool IsCrouching() const override;
    bool CanAttemptJump() const override;
    bool CanCrouchInCurrentState() const override;
    void Crouch(bool bClientSimulation) override;
    void UnCrouch(bool bClientSimulation) override;
    // Runs one movement step of DeltaSeconds with the current acceleration and input state.
    virtual void PerformMovement(float DeltaSeconds);
    void FindFloor(const FVector& CapsuleLocation, FFindFloorResult& OutFloorResult, const FHitResult* DownwardSweepResult = nullptr) const;
    bool IsWalkable(const FHitResult& Hit) const;
    // Moves the root through MoveUpdatedComponentImpl, pushing out of geometry it starts in.
    bool SafeMoveUpdatedComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult& OutHit,
                                  ETeleportType Teleport = ETeleportType::None);
    bool MoveUpdatedComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult* OutHit = nullptr,
                              ETeleportType Teleport = ETeleportType::None);
    float GetGravityZ() const { return -980.f * GravityScale; }

    // ---- Overridable hooks ----
    virtual float GetMaxSpeed() const;
    virtual float GetMaxAcceleration() const;
    virtual float GetMaxBrakingDeceleration() const;
    virtual void OnMovementUpdated(float DeltaSeconds, const FVector& OldLocation, const FVector& OldVelocity);
    bool DoJump(bool bReplayingMoves) override;
    // The single path of every movement step; the base moves the root with MoveComponent.
    virtual bool MoveUpdatedComponentImpl(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult* OutHit,
                                          ETeleportType Teleport);
    virtual void UpdateFromCompressedFlags(uint8 Flags);
    virtual FNetworkPredictionData_Client_Character* GetPredictionData_Client() const;
    FNetworkPredictionData_Client_Character* GetPredictionData_Client_Character() const { return GetPredictionData_Client(); }
    bool HasPredictionData_Client() const { return ClientPredictionData != nullptr; }
    void ResetPredictionData_Client() override;
    // Host: forgets the time line of the last owner's moves (kept: the refusal and correction counts).
    void ResetPredictionData_Server() override;

    // ---- Root motion ----
    uint16 ApplyRootMotionSource(TSharedPtr<FRootMotionSource> Source);
    void RemoveRootMotionSource(FName InstanceName);
    void RemoveRootMotionSourceByID(uint16 RootMotionSourceID);
    TSharedPtr<FRootMotionSource> GetRootMotionSource(FName InstanceName) const;
    bool HasRootMotionSources() const { return CurrentRootMotion.HasActiveRootMotionSources(); }
    bool HasOverrideRootMotion() const { return CurrentRootMotion.HasOverrideVelocity(); }
    FRootMotionSourceGroup CurrentRootMotion;

    // ---- Networking ----
    void SetMoveLink(ICharacterMoveLink* InLink) { MoveLink = InLink; }
    // With no link set and a network driver in the world: the driver carries the packets
    // unreliably, the host learns the owning connection from it and incoming packets reach
    // ReceiveServerMovePacket (host) or ReceiveClientResponse (owning client). False while the
    // pawn has no net id yet.
    bool BindNetDriverLink();
    ICharacterMoveLink* GetMoveLink() const { return MoveLink; }
    // Owning client: one frame of movement, saved and sent.
    void ReplicateMoveToServer(float DeltaTime, const FVector& NewAcceleration);
    // Host: a packet of client moves from a connection.
    void ReceiveServerMovePacket(int32 FromConnection, const TArray<uint8>& Packet);
    // Owning client: the host's answer.
    void ReceiveClientResponse(const TArray<uint8>& Packet);
    // Owning client: replays the unacknowledged moves after a correction.
    void ClientUpdatePositionAfterServerUpdate();
    // Host: sends the answer owed for the last processed client move, if any.
    void SendClientAdjustment();
    // A replicated movement update. A simulated proxy follows it; the owning client takes it only
    // while its own movement is off and the host's is on (it sends no moves then, so no answer
    // would ever turn it on).
    void OnReplicatedMovement(const FRepMovementData& Data);
    // Host: what to replicate to other clients.
    FRepMovementData GetReplicatedMovement() const;
    const FNetworkPredictionData_Server_Character& GetServerData() const { return ServerData; }
    // Host: treat the next answer as a correction (a host-side change of location, velocity or mode).
    void ForceClientCorrection() { ServerData.bForceCorrection = true; }
    // Squared distance above which the host corrects a client's claimed location.
    static constexpr double MaxPositionErrorSquared = 3.0;

protected:
    friend class FSavedMove_Character;

    void StartNewPhysics(float DeltaTime, int32 Iterations);
    virtual void PhysWalking(float DeltaTime, int32 Iterations);
    virtual void PhysFalling(float DeltaTime, int32 Iterations);
    void CalcVelocity(float DeltaTime, float Friction, float BrakingDeceleration);
    void ApplyVelocityBraking(float DeltaTime, float Friction, float BrakingDeceleration);
    FVector GetFallingLateralAcceleration(float DeltaTime) const;
    void MoveAlongFloor(const FVector& InVelocity, float DeltaSeconds, FStepDownResult* OutStepDownResult);
    FVector ComputeGroundMovementDelta(const FVector& Delta, const FHitResult& RampHit, bool bHitFromLineTrace) const;
    bool StepUp(const FVector& GravDir, const FVector& Delta, const FHitResult& Hit, FStepDownResult* OutStepDownResult);
    bool CanStepUp(const FHitResult& Hit) const;
    float SlideAlongSurface(const FVector& Delta, float Time, const FVector& InNormal, FHitResult& Hit, bool bHandleImpact);
    FVector ComputeSlideVector(const FVector& Delta, float Time, const FVector& Normal, const FHitResult& Hit) const;
    void TwoWallAdjust(FVector& Delta, const FHitResult& Hit, const FVector& OldHitNormal) const;
    void AdjustFloorHeight();
    void ComputeFloorDist(const FVector& CapsuleLocation, float LineDistance, float SweepDistance, FFindFloorResult& OutFloorResult,
                          float SweepRadius, const FHitResult* DownwardSweepResult) const;
    bool IsWithinEdgeTolerance(const FVector& CapsuleLocation, const FVector& TestImpactPoint, float CapsuleRadius) const;
    bool IsValidLandingSpot(const FVector& CapsuleLocation, const FHitResult& Hit) const;
    void ProcessLanded(const FHitResult& Hit, float RemainingTime, int32 Iterations);
    void StartFalling(int32 Iterations, float RemainingTime, float TimeTick, const FVector& Delta, const FVector& SubLoc);
    bool CanWalkOffLedges() const;
    void ResolveStartPenetration();
    bool ResolvePenetration(const FVector& Adjustment, const FHitResult& Hit, const FQuat& NewRotation);
    FVector GetPenetrationAdjustment(const FHitResult& Hit) const;
    float GetSimulationTimeStep(float RemainingTime, int32 Iterations) const;
    bool CanCrouchOrStandAt(const FVector& Location, float HalfHeight) const;
    void UpdateCharacterStateBeforeMovement();
    void ApplyRootMotionToVelocity(float DeltaTime);
    void RestorePreAdditiveRootMotionVelocity();
    FVector ScaleInputAcceleration(const FVector& InputVector) const;
    FVector ClampToMaxAcceleration(const FVector& InAcceleration) const;
    void SanitizeSettings();
    bool WarnOnce(double& LastWarningTime, const char* Format, const char* What);
    FCollisionQueryParams MakeQueryParams(FName Tag) const;
    float PawnRadius() const;
    float PawnHalfHeight() const;
    void UpdateFromCompressedFlagsInternal(uint8 Flags);

    // Networking internals.
    void ServerMove_Process(const FCharacterNetworkMove& Move);
    void MoveAutonomous(double TimeStamp, float DeltaTime, uint8 CompressedFlags, const FVector& NewAccel);
    void ClientAckMove(double TimeStamp);
    void ClientAdjust(const FCharacterMoveResponse& Response);
    void CallServerMove(const FSavedMovePtr& NewMove);
    void SimulatedTick(float DeltaSeconds);
    void ServerTickRemote(float DeltaSeconds);
    double GetHostTimeSeconds() const;
    void WarnRefusedMove(const char* Why);
    // Makes the replicated movement of characters go through GetReplicatedMovement and
    // OnReplicatedMovement (once per process).
    static void InstallNetMovementReplication();

    float WalkableFloorAngle = 44.765f;
    float WalkableFloorZ = 0.71f;
    FVector Acceleration;
    FVector LastUpdateLocation;
    FVector PreAdditiveVelocity;
    bool bHasAdditiveVelocity = false;
    ICharacterMoveLink* MoveLink = nullptr;
    mutable FNetworkPredictionData_Client_Character* ClientPredictionData = nullptr;
    FNetworkPredictionData_Server_Character ServerData;
    bool bReplayingMoves = false;
    bool bInServerMove = false;
    // Simulated proxy smoothing.
    FVector ProxyTargetLocation;
    FVector ProxyOffset0;
    float ProxyTimeSinceUpdate = 0.f;
    bool bHasProxyTarget = false;
    double LastGameWarningTime = -1e9;
    double LastSettingsWarningTime = -1e9;
};
