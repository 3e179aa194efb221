/*
 * Moves a capsule character by sweeping it through the world and reacting to what it hits.
 * TickComponent decides by network role who simulates, PerformMovement runs one step, and
 * StartNewPhysics hands its time to PhysWalking or PhysFalling, which pass unused time to each
 * other when the character lands or loses its floor. Velocity, Acceleration, MovementMode and
 * CurrentFloor carry the state between these methods, so each of them relies on the order in which
 * PerformMovement calls them. Displacements go through MoveUpdatedComponent, which refuses
 * non-finite input before the overridable move is reached. The iteration count travels with the
 * time, so walking and falling share one budget per step.
 */
#include "CharacterMovementComponent.h"

#include "Logging.h"
#include "World.h"

IMPLEMENT_CLASS(UCharacterMovementComponent)

namespace
{
// Floor distance band the walking capsule keeps above its floor.
constexpr float MinFloorDist = 1.9f;
// AdjustFloorHeight leaves a distance within the band alone and otherwise aims at its middle,
// 2.15. The width of the band keeps small rounding errors from causing a correcting move in each
// step.
constexpr float MaxFloorDist = 2.4f;
// Time slices shorter than this are dropped. It also guards the divisions by the time slice that
// turn a displacement back into a velocity.
constexpr float MinTickTime = 1e-6f;
// Speed at or under which braking ends in a full stop, provided a braking deceleration is set.
constexpr float BrakeToStopVelocity = 10.f;
// Width of the capsule's outer rim. A contact that lies there is treated as touching an edge, not
// as standing on it.
constexpr float SweepEdgeRejectDistance = 0.15f;
// How far the side of a step may lean upward and still count as a side. StepUp compares it when
// the raised capsule comes down with no floor found under it.
constexpr float MaxStepSideZ = 0.08f;
// Added to the reported depth, so that a body pushed out ends slightly clear of the surface
// instead of touching it.
constexpr float PenetrationPullback = 0.125f;
constexpr double KindaSmall = UE_KINDA_SMALL_NUMBER;

// Shortens V to MaxSize and keeps its direction; a shorter vector comes back unchanged. For (300,
// 400, 0) and a limit of 250 the length is 500, the factor 0.5 and the result (150, 200, 0). A
// limit near zero or below gives the zero vector, which also avoids scaling by a negative number.
FVector ClampToMaxSize(const FVector& V, double MaxSize)
{
    if (MaxSize < KindaSmall)
        return FVector::ZeroVector;
    const double Sq = V.SizeSquared();
    if (Sq > MaxSize * MaxSize)
        return V * (MaxSize / std::sqrt(Sq));
    return V;
}

// Removes the part of V along Normal. Normal must have unit length, or too much or too little is
// taken away; a zero normal leaves V as it is.
FVector PlaneProject(const FVector& V, const FVector& Normal) { return V - Normal * (V | Normal); }

// The finite test is needed besides the sign test, because a comparison with NaN is false and
// would let it pass.
bool BadFloat(float V) { return !FMath::IsFinite(V) || V < 0.f; }
} // namespace

UCharacterMovementComponent::UCharacterMovementComponent()
{
    PrimaryComponentTick.bCanEverTick = true;
    PrimaryComponentTick.TickGroup = TG_PrePhysics;
    // Derives WalkableFloorZ from the angle so that the pair agrees from the start: the cosine of
    // 44.765 degrees is about 0.71.
    SetWalkableFloorAngle(WalkableFloorAngle);
    // Here rather than at a module start: any binary with a character movement has it.
    InstallNetMovementReplication();
}

// The prediction data is held by a raw pointer that this component owns, so it is released here;
// deleting a null pointer is harmless.
UCharacterMovementComponent::~UCharacterMovementComponent() { delete ClientPredictionData; }

// The angle and its cosine describe one limit and must change together; IsWalkable reads just the
// cosine. An angle of 0 gives 1, which accepts level floors alone, and 90 gives about 0, where
// IsWalkable still refuses vertical faces by its own test.
void UCharacterMovementComponent::SetWalkableFloorAngle(float InWalkableFloorAngle)
{
    WalkableFloorAngle = FMath::Clamp(InWalkableFloorAngle, 0.f, 90.f);
    WalkableFloorZ = static_cast<float>(std::cos(FMath::DegreesToRadians(WalkableFloorAngle)));
}

// The inverse of SetWalkableFloorAngle: a Z of 0.5 stores an angle of 60 degrees. Clamping to 0 to
// 1 keeps the value within the domain of acos.
void UCharacterMovementComponent::SetWalkableFloorZ(float InWalkableFloorZ)
{
    WalkableFloorZ = FMath::Clamp(InWalkableFloorZ, 0.f, 1.f);
    WalkableFloorAngle = static_cast<float>(FMath::RadiansToDegrees(std::acos(WalkableFloorZ)));
}

void UCharacterMovementComponent::OnRegister()
{
    UCharacterMovementComponentBase::OnRegister();
    const ACharacter* C = GetCharacterOwner();
    // Taken once and not while crouched. Registering again during a crouch would otherwise record
    // the low capsule as the standing height, and UnCrouch would have nothing to grow back to.
    if (C && C->GetCapsuleComponent() && !C->bIsCrouched && StandingHalfHeightCache <= 0.f)
        StandingHalfHeightCache = C->GetCapsuleComponent()->GetUnscaledCapsuleHalfHeight();
}

void UCharacterMovementComponent::SetUpdatedComponent(USceneComponent* NewUpdatedComponent)
{
    UCharacterMovementComponentBase::SetUpdatedComponent(NewUpdatedComponent);
    // Starts from the new root's position, so that the last update location does not refer to the
    // previous root.
    if (UpdatedComponent)
        LastUpdateLocation = UpdatedComponent->GetComponentLocation();
}

// World-space radius with the component's scale applied, as the collision shapes need it; resizing
// the capsule uses the unscaled values instead. Without a capsule it is 0.
float UCharacterMovementComponent::PawnRadius() const
{
    const ACharacter* C = GetCharacterOwner();
    return C && C->GetCapsuleComponent() ? C->GetCapsuleComponent()->GetScaledCapsuleRadius() : 0.f;
}

float UCharacterMovementComponent::PawnHalfHeight() const
{
    const ACharacter* C = GetCharacterOwner();
    return C && C->GetCapsuleComponent() ? C->GetCapsuleComponent()->GetScaledCapsuleHalfHeight() : 0.f;
}

// The owner is passed as the actor to ignore, so that a query started inside the character's own
// capsule does not report that capsule.
FCollisionQueryParams UCharacterMovementComponent::MakeQueryParams(FName Tag) const
{
    FCollisionQueryParams Params(Tag, false, GetOwner());
    return Params;
}

bool UCharacterMovementComponent::WarnOnce(double& LastWarningTime, const char* Format, const char* What)
{
    // At most one Warning a second per component and kind.
    const UWorld* World = GetWorld();
    // Without a world the clock stands at 0. The stored times start far in the past, so the first
    // message still gets through and later ones are held back.
    const double Now = World ? World->GetRealTimeSeconds() : 0.0;
    // Each caller passes the stored time of its own kind of message, so a flood of bad settings
    // does not silence a warning about bad moves. Format must hold two %s, the owner's name first
    // and What second.
    if (Now - LastWarningTime < 1.0)
        return false;
    LastWarningTime = Now;
    UE_LOG(LogTemp, Warning, Format, GetOwner() ? GetOwner()->GetName().c_str() : "?", What);
    return true;
}

void UCharacterMovementComponent::SanitizeSettings()
{
    float* Fields[] = {&MaxWalkSpeed,   &MaxWalkSpeedCrouched, &MaxAcceleration,       &BrakingDecelerationWalking,
                       &BrakingDecelerationFalling, &GroundFriction, &BrakingFrictionFactor, &JumpZVelocity,
                       &MaxStepHeight,  &CrouchedHalfHeight,   &AirControl,            &FallingLateralFriction};
    const char* Names[] = {"MaxWalkSpeed",   "MaxWalkSpeedCrouched", "MaxAcceleration",       "BrakingDecelerationWalking",
                           "BrakingDecelerationFalling", "GroundFriction", "BrakingFrictionFactor", "JumpZVelocity",
                           "MaxStepHeight",  "CrouchedHalfHeight",   "AirControl",            "FallingLateralFriction"};
    for (size_t I = 0; I < std::size(Fields); ++I)
        if (BadFloat(*Fields[I]))
        {
            *Fields[I] = 0.f;
            // Counted even when the warning is held back by the rate limit, so the counter shows
            // how often it really happened.
            ++RefusedGameMoves;
            WarnOnce(LastSettingsWarningTime, "Movement of %s: %s was negative or not finite; using 0", Names[I]);
        }
    // Gravity is checked apart from the others because a negative scale is allowed here: it makes
    // GetGravityZ positive and the body accelerates upward.
    if (!FMath::IsFinite(GravityScale))
    {
        GravityScale = 0.f;
        WarnOnce(LastSettingsWarningTime, "Movement of %s: %s was not finite; using 0", "GravityScale");
    }
}

// ---- Modes ----

void UCharacterMovementComponent::SetMovementMode(EMovementMode NewMovementMode)
{
    const EMovementMode Old = MovementMode;
    // Setting the mode it already has changes nothing, so Velocity and CurrentFloor survive a
    // repeated call.
    if (Old == NewMovementMode)
        return;
    // Stored before the floor lookup below, because FindFloor asks IsMovingOnGround to decide how
    // far down to search.
    MovementMode = NewMovementMode;
    if (MovementMode == MOVE_Walking || MovementMode == MOVE_NavWalking)
    {
        // Walking keeps no vertical speed; the floor is looked up again.
        Velocity.Z = 0;
        // Makes PhysWalking search again even if a floor is already recorded. When coming from
        // MOVE_None the lookup below is skipped and this flag is what brings the floor in.
        bForceNextFloorCheck = true;
        if (UpdatedComponent && Old != MOVE_None)
        {
            FindFloor(UpdatedComponent->GetComponentLocation(), CurrentFloor);
            AdjustFloorHeight();
        }
    }
    else
    {
        // Off the ground the old floor no longer applies. Clearing it also makes a later
        // PhysWalking search, since no blocking hit is left in it.
        CurrentFloor.Clear();
        if (MovementMode == MOVE_None)
        {
            // PerformMovement returns at once in this mode. A velocity or root-motion source kept
            // here would lie dormant and act again as soon as movement is switched back on.
            Velocity = FVector::ZeroVector;
            CurrentRootMotion.Clear();
        }
        if (ACharacter* C = GetCharacterOwner(); C && MovementMode == MOVE_Falling && Old == MOVE_Walking)
        {
            // Walking off a ledge spends the first jump.
            (void)C;
        }
    }
}

// Clears the velocity and the input but leaves the mode and root-motion sources, so an overriding
// source that is still active sets the velocity again in the next step.
void UCharacterMovementComponent::StopMovementImmediately()
{
    Velocity = FVector::ZeroVector;
    Acceleration = FVector::ZeroVector;
}

bool UCharacterMovementComponent::IsCrouching() const { return UCharacterMovementComponentBase::IsCrouching(); }

bool UCharacterMovementComponent::CanAttemptJump() const
{
    // Being in the air does not rule a jump out here. DoJump goes by the character's CanJump.
    return IsJumpAllowed() && !IsCrouching() && (IsMovingOnGround() || IsFalling());
}

bool UCharacterMovementComponent::CanCrouchInCurrentState() const
{
    // Used both to start and to keep a crouch: when it turns false while crouched,
    // UpdateCharacterStateBeforeMovement tries to stand the character up.
    return bCanEverCrouch && (IsMovingOnGround() || IsFalling()) && UpdatedComponent != nullptr;
}

// ---- Speeds (overridable) ----

float UCharacterMovementComponent::GetMaxSpeed() const
{
    // The crouched limit applies on the ground alone; a crouched body in the air has the full
    // walking limit. Modes without a case get 0.
    switch (MovementMode)
    {
    case MOVE_Walking:
    case MOVE_NavWalking:
        return IsCrouching() ? MaxWalkSpeedCrouched : MaxWalkSpeed;
    case MOVE_Falling:
        return MaxWalkSpeed;
    default:
        return 0.f;
    }
}

float UCharacterMovementComponent::GetMaxAcceleration() const { return MaxAcceleration; }

// PhysWalking brakes with this value. PhysFalling passes BrakingDecelerationFalling itself, so an
// override of this method changes ground braking and not air braking.
float UCharacterMovementComponent::GetMaxBrakingDeceleration() const
{
    return IsFalling() ? BrakingDecelerationFalling : (IsMovingOnGround() ? BrakingDecelerationWalking : 0.f);
}

// Called near the end of PerformMovement, after finished root-motion sources have set their finish
// velocity and before the jump input is cleared. The old location and velocity date from before
// any push out of geometry.
void UCharacterMovementComponent::OnMovementUpdated(float DeltaSeconds, const FVector& OldLocation, const FVector& OldVelocity)
{
    (void)DeltaSeconds, (void)OldLocation, (void)OldVelocity;
}

FVector UCharacterMovementComponent::ScaleInputAcceleration(const FVector& InputVector) const
{
    // Z is dropped before the length is limited, so input that points partly upward still gives
    // full ground acceleration. Limiting the length to 1 keeps diagonals from being faster: (1, 1,
    // 0) becomes about 0.707 on each axis, or 1448 each with the default 2048, while a
    // half-pressed stick gives 1024.
    FVector Input = InputVector;
    if (IsMovingOnGround() || IsFalling())
        Input.Z = 0;
    return ClampToMaxSize(Input, 1.0) * GetMaxAcceleration();
}

// ---- Moving the root ----

bool UCharacterMovementComponent::MoveUpdatedComponentImpl(const FVector& Delta, const FQuat& NewRotation, bool bSweep,
                                                           FHitResult* OutHit, ETeleportType Teleport)
{
    if (!UpdatedComponent)
        return false;
    return UpdatedComponent->MoveComponent(Delta, NewRotation, bSweep, OutHit, Teleport);
}

bool UCharacterMovementComponent::MoveUpdatedComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep,
                                                       FHitResult* OutHit, ETeleportType Teleport)
{
    // Checked in front of the virtual call, so an override receives finite values. A single NaN in
    // the root's location would spread to each later query and velocity.
    if (Delta.ContainsNaN() || !FMath::IsFinite(NewRotation.X) || !FMath::IsFinite(NewRotation.Y) ||
        !FMath::IsFinite(NewRotation.Z) || !FMath::IsFinite(NewRotation.W))
    {
        ++RefusedGameMoves;
        WarnOnce(LastGameWarningTime, "Movement of %s: refused a move with a %s delta or rotation", "non-finite");
        // Many callers look at the hit and not at the return value. Resetting it to time 1 makes a
        // refused move read as unobstructed instead of leaving an older hit in it.
        if (OutHit)
            OutHit->Reset(1.0);
        return false;
    }
    return MoveUpdatedComponentImpl(Delta, NewRotation, bSweep, OutHit, Teleport);
}

FVector UCharacterMovementComponent::GetPenetrationAdjustment(const FHitResult& Hit) const
{
    // A hit that did not start inside something yields zero, which ResolvePenetration takes as
    // nothing to do.
    if (!Hit.bStartPenetrating)
        return FVector::ZeroVector;
    // A depth of 3 gives a push of 3.125 along the normal. A negative depth counts as 0, so the
    // pullback alone remains, and the whole push is capped at MaxDepenetrationWithGeometry.
    const double Depth = FMath::Max(0.0, Hit.PenetrationDepth) + PenetrationPullback;
    return ClampToMaxSize(Hit.Normal * Depth, MaxDepenetrationWithGeometry);
}

bool UCharacterMovementComponent::ResolvePenetration(const FVector& Adjustment, const FHitResult& Hit, const FQuat& NewRotation)
{
    // The return value tells whether the body moved. SafeMoveUpdatedComponent uses it to decide
    // whether trying the original move again makes sense.
    if (Adjustment.IsZero() || !UpdatedComponent)
        return false;
    UWorld* World = GetWorld();
    const ACharacter* C = GetCharacterOwner();
    if (!World || !C || !C->GetCapsuleComponent())
        return false;
    // Where the shortest way out leads, if that spot is free: go straight there.
    const FVector Proposed = UpdatedComponent->GetComponentLocation() + Adjustment;
    // Slightly smaller than the capsule, so that a spot where it would merely touch a wall or
    // floor counts as free.
    const FCollisionShape Shape = FCollisionShape::MakeCapsule(PawnRadius() - 0.01, PawnHalfHeight() - 0.01);
    FCollisionQueryParams Params = MakeQueryParams("ResolvePenetration");
    const ECollisionChannel Channel = C->GetCapsuleComponent()->GetCollisionObjectType();
    // A free target is reached without a sweep, because a sweep that begins inside geometry could
    // be stopped by the very thing being left.
    if (!World->OverlapBlockingTestByChannel(Proposed, NewRotation, Channel, Shape, Params))
        return MoveUpdatedComponent(Adjustment, NewRotation, false, nullptr, ETeleportType::TeleportPhysics);
    // Otherwise sweep out (a body inside another may always move out of it).
    FHitResult SweepHit;
    bool bMoved = MoveUpdatedComponent(Adjustment, NewRotation, true, &SweepHit, ETeleportType::TeleportPhysics);
    if (!bMoved && SweepHit.bStartPenetrating)
    {
        // Two overlaps: combine both ways out.
        const FVector Second = GetPenetrationAdjustment(SweepHit);
        // In a corner the first push may run into the second wall. With pushes of (3.125, 0, 0)
        // and (0, 2.125, 0) the combined try is (3.125, 2.125, 0). Two equal pushes would just
        // repeat the failed direction, and two opposite ones cancel out, so neither is tried.
        const FVector Combined = Adjustment + Second;
        if (Second != Adjustment && !Combined.IsZero())
            bMoved = MoveUpdatedComponent(Combined, NewRotation, true, nullptr, ETeleportType::TeleportPhysics);
    }
    (void)Hit;
    return bMoved;
}

void UCharacterMovementComponent::ResolveStartPenetration()
{
    // A body placed or grown into geometry leaves it along the shortest way before it moves.
    FHitResult Hit;
    // A sweep of no length does not move the body; it is used to learn whether the capsule
    // overlaps anything. PerformMovement has already checked that the root exists.
    MoveUpdatedComponent(FVector::ZeroVector, UpdatedComponent->GetComponentQuat(), true, &Hit);
    if (Hit.bStartPenetrating)
    {
        ResolvePenetration(GetPenetrationAdjustment(Hit), Hit, UpdatedComponent->GetComponentQuat());
        // The body may have been moved, so the floor distance recorded earlier can no longer be
        // relied on.
        bForceNextFloorCheck = true;
    }
}

bool UCharacterMovementComponent::SafeMoveUpdatedComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep,
                                                           FHitResult& OutHit, ETeleportType Teleport)
{
    if (!UpdatedComponent)
    {
        OutHit.Reset(1.0);
        return false;
    }
    bool bMoveResult = MoveUpdatedComponent(Delta, NewRotation, bSweep, &OutHit, Teleport);
    // Limited to swept moves, since an unswept one is meant to go where it is told. If the push
    // out succeeds, the full Delta is tried once more and OutHit describes that second try; if
    // not, OutHit still says that the move began inside something, which MoveAlongFloor checks.
    if (OutHit.bStartPenetrating && bSweep)
    {
        const FVector Adjustment = GetPenetrationAdjustment(OutHit);
        if (ResolvePenetration(Adjustment, OutHit, NewRotation))
            bMoveResult = MoveUpdatedComponent(Delta, NewRotation, bSweep, &OutHit, Teleport);
    }
    return bMoveResult;
}

// ---- The step ----

void UCharacterMovementComponent::TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction)
{
    (void)TickType, (void)ThisTickFunction;
    ACharacter* C = GetCharacterOwner();
    // Rejects a zero, negative or non-finite frame time before the input is consumed, so the input
    // waits for the next usable frame.
    if (!C || !UpdatedComponent || !FMath::IsFinite(DeltaTime) || DeltaTime <= 0.f)
        return;
    // Tried in each tick until a link is set, because binding fails while the pawn has no net id.
    if (const UWorld* World = GetWorld(); !MoveLink && World && World->GetNetDriver())
        BindNetDriverLink();
    // Taken before the roles part ways, so that input does not pile up on a machine or in a mode
    // that makes no use of it.
    const FVector Input = ConsumeInputVector();
    const ENetRole Role = C->GetLocalRole();
    // Comes before the MOVE_None test: a proxy follows what it is sent even while its own mode is
    // off.
    if (Role == ROLE_SimulatedProxy)
    {
        SimulatedTick(DeltaTime);
        return;
    }
    if (MovementMode == MOVE_None)
        return;
    const bool bLocal = C->IsLocallyControlled();
    // The owning client does not call PerformMovement directly here. The move goes through
    // ReplicateMoveToServer, which saves it for replay and sends it.
    if (Role == ROLE_AutonomousProxy)
    {
        if (bLocal)
        {
            Acceleration = ScaleInputAcceleration(Input);
            ReplicateMoveToServer(DeltaTime, Acceleration);
        }
        return;
    }
    // The host.
    if (C->GetController() && !bLocal)
    {
        // The host does not drive a remote player's pawn with its own input; that pawn's moves
        // arrive in packets.
        ServerTickRemote(DeltaTime);
        return;
    }
    // A pawn without a controller stands still on the host unless the setting allows it. Its
    // acceleration is cleared so that it does not resume with old input.
    if (!C->GetController() && !bRunPhysicsWithNoController)
    {
        Acceleration = FVector::ZeroVector;
        return;
    }
    Acceleration = ScaleInputAcceleration(Input);
    PerformMovement(DeltaTime);
}

void UCharacterMovementComponent::UpdateCharacterStateBeforeMovement()
{
    ACharacter* C = GetCharacterOwner();
    if (!C)
        return;
    // Read once, so a step changes the stance at most one time. Both branches call with false,
    // meaning a real crouch that tests for room and moves the root, not the replay of another
    // machine's crouch.
    const bool bIsCrouching = IsCrouching();
    if (bIsCrouching && (!bWantsToCrouch || !CanCrouchInCurrentState()))
        UnCrouch(false);
    else if (!bIsCrouching && bWantsToCrouch && CanCrouchInCurrentState())
        Crouch(false);
}

void UCharacterMovementComponent::PerformMovement(float DeltaSeconds)
{
    ACharacter* C = GetCharacterOwner();
    if (!C || !UpdatedComponent || MovementMode == MOVE_None)
        return;
    // Settings are public fields that game code can write at any time, so they are checked in each
    // step before a calculation uses them.
    SanitizeSettings();
    if (!FMath::IsFinite(DeltaSeconds) || DeltaSeconds <= 0.f || Velocity.ContainsNaN() || Acceleration.ContainsNaN())
    {
        ++RefusedGameMoves;
        WarnOnce(LastGameWarningTime, "Movement of %s: refused a step with a %s delta, velocity or acceleration", "non-finite");
        // Just the broken value is replaced and the step is given up. Without this the same NaN
        // would refuse each later step as well.
        if (Velocity.ContainsNaN())
            Velocity = FVector::ZeroVector;
        if (Acceleration.ContainsNaN())
            Acceleration = FVector::ZeroVector;
        return;
    }
    const FVector OldVelocity = Velocity;
    const FVector OldLocation = UpdatedComponent->GetComponentLocation();
    bJustTeleported = false;

    // The order matters. Leaving geometry first gives the jump and crouch checks a free capsule,
    // and the jump input is read before the crouch wish is applied, so it sees the stance of the
    // previous step.
    ResolveStartPenetration();
    C->CheckJumpInput(DeltaSeconds);
    UpdateCharacterStateBeforeMovement();

    if (CurrentRootMotion.HasActiveRootMotionSources())
    {
        // Prepares the sources once for the whole DeltaSeconds, not per slice. The velocity they
        // set is therefore constant through all slices that the physics below cuts the step into.
        CurrentRootMotion.PrepareRootMotion(DeltaSeconds, *this);
        ApplyRootMotionToVelocity(DeltaSeconds);
    }

    StartNewPhysics(DeltaSeconds, 0);

    // Finished root-motion sources leave with their finish velocity.
    RestorePreAdditiveRootMotionVelocity();
    // The additive velocity had to come off before this loop: it is summed from the sources still
    // in the group, so erasing one first would leave its share in Velocity. The index advances
    // just for kept sources, because an erase moves the next one into the current place.
    for (size_t I = 0; I < CurrentRootMotion.RootMotionSources.size();)
    {
        // A shared pointer of its own keeps the source alive after the erase, as its finish
        // settings are read afterwards.
        const TSharedPtr<FRootMotionSource> S = CurrentRootMotion.RootMotionSources[I];
        if (!S->bFinished)
        {
            ++I;
            continue;
        }
        CurrentRootMotion.RootMotionSources.erase(CurrentRootMotion.RootMotionSources.begin() + static_cast<ptrdiff_t>(I));
        // Sources finishing in the same step are handled in list order, each on the velocity left
        // by the one before. A clamp of 300 turns a speed of 600 into 300 in the same direction,
        // vertical part included.
        switch (S->FinishVelocityParams.Mode)
        {
        case ERootMotionFinishVelocityMode::SetVelocity:
            Velocity = S->FinishVelocityParams.SetVelocity;
            break;
        case ERootMotionFinishVelocityMode::ClampVelocity:
            Velocity = ClampToMaxSize(Velocity, S->FinishVelocityParams.ClampVelocity);
            break;
        case ERootMotionFinishVelocityMode::MaintainLastRootMotionVelocity:
            // An additive source leaves nothing behind, as its share has already been taken off.
            if (S->AccumulateMode == ERootMotionAccumulateMode::Override)
                Velocity = S->GetMaintainVelocity();
            break;
        }
    }

    OnMovementUpdated(DeltaSeconds, OldLocation, OldVelocity);
    C->ClearJumpInput(DeltaSeconds);
    // Read last, so that it includes any move made by OnMovementUpdated.
    LastUpdateLocation = UpdatedComponent->GetComponentLocation();
}

void UCharacterMovementComponent::ApplyRootMotionToVelocity(float DeltaTime)
{
    (void)DeltaTime;
    FVector Override;
    bool bIgnoreZ = false;
    if (CurrentRootMotion.GetOverrideVelocity(Override, bIgnoreZ))
    {
        // With the ignore-Z setting the source drives the horizontal motion while jumping and
        // gravity keep the vertical speed.
        const double KeepZ = Velocity.Z;
        Velocity = Override;
        if (bIgnoreZ)
            Velocity.Z = KeepZ;
        CurrentRootMotion.LastOverrideVelocity = Override;
    }
    if (CurrentRootMotion.HasAdditiveVelocity())
    {
        // Added on top of an override, so both kinds act in the same step. The flag tells the
        // step's end that there is something to take off again.
        PreAdditiveVelocity = Velocity;
        bHasAdditiveVelocity = true;
        Velocity += CurrentRootMotion.GetAdditiveVelocity();
    }
}

void UCharacterMovementComponent::RestorePreAdditiveRootMotionVelocity()
{
    if (!bHasAdditiveVelocity)
        return;
    // The additive part only moves the body for the step; the own velocity stays.
    Velocity -= CurrentRootMotion.GetAdditiveVelocity();
    bHasAdditiveVelocity = false;
}

void UCharacterMovementComponent::StartNewPhysics(float DeltaTime, int32 Iterations)
{
    // Walking and falling call back into this method with the time they did not use. Iterations
    // carries over, so a body that lands and loses its floor repeatedly stops at
    // MaxSimulationIterations instead of recursing on.
    if (DeltaTime < MinTickTime || Iterations >= MaxSimulationIterations || !UpdatedComponent)
        return;
    switch (MovementMode)
    {
    case MOVE_Walking:
    case MOVE_NavWalking:
        PhysWalking(DeltaTime, Iterations);
        break;
    case MOVE_Falling:
        PhysFalling(DeltaTime, Iterations);
        break;
    default:
        break;
    }
}

float UCharacterMovementComponent::GetSimulationTimeStep(float RemainingTime, int32 Iterations) const
{
    // Slices are at most MaxSimulationTimeStep, and at most half of what is left, which avoids a
    // tiny last slice. With the default 0.05 a step of 0.12 becomes 0.05, then 0.035, then 0.035.
    // Callers count the iteration first, so the last one allowed takes all the remaining time and
    // none is lost.
    if (RemainingTime > MaxSimulationTimeStep && Iterations < MaxSimulationIterations)
        return FMath::Min(MaxSimulationTimeStep, RemainingTime * 0.5f);
    return FMath::Max(MinTickTime, RemainingTime);
}

// ---- Velocity ----

void UCharacterMovementComponent::CalcVelocity(float DeltaTime, float Friction, float BrakingDeceleration)
{
    // An overriding source owns the velocity; friction or input applied here would alter its path.
    if (HasOverrideRootMotion() || DeltaTime < MinTickTime)
        return;
    Friction = FMath::Max(0.f, Friction);
    const float MaxAccel = GetMaxAcceleration();
    const float MaxSpeed = GetMaxSpeed();
    const bool bZeroAcceleration = Acceleration.IsZero();
    const bool bVelocityOverMax = Velocity.SizeSquared() > static_cast<double>(MaxSpeed) * MaxSpeed;
    // Input alone does not stop braking: a body faster than its limit, after a launch for example,
    // is slowed even while it pushes forward.
    if (bZeroAcceleration || bVelocityOverMax)
    {
        const FVector OldVelocity = Velocity;
        ApplyVelocityBraking(DeltaTime, Friction, BrakingDeceleration);
        // Braking from above the maximum never drops below it while pushing forward.
        if (bVelocityOverMax && Velocity.SizeSquared() < static_cast<double>(MaxSpeed) * MaxSpeed &&
            (Acceleration | OldVelocity) > 0.0)
            Velocity = OldVelocity.GetSafeNormal() * MaxSpeed;
    }
    else
    {
        // Friction turns the velocity toward the acceleration.
        const FVector AccelDir = Acceleration.GetSafeNormal();
        // Blends the direction of travel toward the input at the present speed. Moving at (600, 0,
        // 0) with input along Y, friction 8 and 0.05 seconds, the factor is 0.4 and the result
        // (360, 240, 0), so a sharp turn costs some speed. The limit of 1 keeps long slices from
        // swinging past the input direction.
        const double VelSize = Velocity.Size();
        Velocity = Velocity - (Velocity - AccelDir * VelSize) * FMath::Min(static_cast<double>(DeltaTime) * Friction, 1.0);
    }
    if (!bZeroAcceleration)
    {
        // A body still too fast after braking has its present speed as the cap. Input can steer it
        // but not speed it up, and it is not cut down to MaxSpeed at once.
        const double NewMaxSpeed = Velocity.SizeSquared() > static_cast<double>(MaxSpeed) * MaxSpeed ? Velocity.Size() : MaxSpeed;
        Velocity += ClampToMaxSize(Acceleration, MaxAccel) * DeltaTime;
        Velocity = ClampToMaxSize(Velocity, NewMaxSpeed);
    }
}

void UCharacterMovementComponent::ApplyVelocityBraking(float DeltaTime, float Friction, float BrakingDeceleration)
{
    if (Velocity.IsZero() || DeltaTime < MinTickTime)
        return;
    const double FrictionFactor = FMath::Max(0.f, BrakingFrictionFactor);
    // The share of the velocity lost per second. With the default ground friction of 8 and factor
    // 2 it is 16.
    const double K = FMath::Max(0.0, Friction * FrictionFactor);
    const double Braking = FMath::Max(0.f, BrakingDeceleration);
    const bool bZeroFriction = K == 0.0;
    const bool bZeroBraking = Braking == 0.0;
    // This is the case in the air with the default settings, where both values are 0, so a jump
    // keeps its horizontal speed.
    if (bZeroFriction && bZeroBraking)
        return;
    const FVector OldVel = Velocity;
    // Sub-steps keep the explicit integration stable at low frame rates.
    const double MaxTimeStep = FMath::Clamp(static_cast<double>(BrakingSubStepTime), 1.0 / 75.0, 1.0 / 20.0);
    double Remaining = DeltaTime;
    // The constant deceleration keeps the direction of the starting velocity through all
    // sub-steps, which is what makes the reversal test in the loop meaningful.
    const FVector RevAccel = bZeroBraking ? FVector::ZeroVector : OldVel.GetSafeNormal() * -Braking;
    while (Remaining >= MinTickTime)
    {
        // Constant deceleration needs no sub-steps, so without friction the whole time is taken at
        // once.
        const double Dt = (Remaining > MaxTimeStep && !bZeroFriction) ? FMath::Min(MaxTimeStep, Remaining * 0.5) : Remaining;
        Remaining -= Dt;
        // From 600 with K 16, a deceleration of 2048 and 1/60 second the change is (9600 + 2048) /
        // 60, about 194, which leaves about 406.
        Velocity = Velocity + (Velocity * -K + RevAccel) * Dt;
        // The velocity has turned around or become zero, so the brakes have done their work; going
        // on would push the body backwards.
        if ((Velocity | OldVel) <= 0.0)
        {
            Velocity = FVector::ZeroVector;
            return;
        }
    }
    // Friction takes a share of what is left and so does not reach zero by itself. With friction
    // alone a very small threshold ends it; a braking deceleration allows the higher one, so the
    // body does not creep at the end.
    if (Velocity.SizeSquared() <= KindaSmall ||
        (!bZeroBraking && Velocity.SizeSquared() <= static_cast<double>(BrakeToStopVelocity) * BrakeToStopVelocity))
        Velocity = FVector::ZeroVector;
}

FVector UCharacterMovementComponent::GetFallingLateralAcceleration(float DeltaTime) const
{
    (void)DeltaTime;
    FVector FallAcceleration(Acceleration.X, Acceleration.Y, 0);
    // The unscaled value returned with an overriding source has no effect on the fall, since
    // PhysFalling skips CalcVelocity then.
    if (HasOverrideRootMotion() || FallAcceleration.SizeSquared() <= 0)
        return FallAcceleration;
    // With the defaults an input of 2048 becomes 102.4 in the air, or 204.8 while the horizontal
    // speed is below 25. The boosted factor is limited to 1, so it does not exceed ground
    // acceleration.
    double TickAirControl = AirControl;
    // A nearly still body gets more air control, so small corrections in the air work.
    if (TickAirControl != 0.0 && Velocity.SizeSquared2D() < static_cast<double>(AirControlBoostVelocityThreshold) * AirControlBoostVelocityThreshold)
        TickAirControl = FMath::Min(1.0, AirControlBoostMultiplier * TickAirControl);
    return FallAcceleration * TickAirControl;
}

// ---- Walking ----

bool UCharacterMovementComponent::IsWalkable(const FHitResult& Hit) const
{
    // A hit that began inside geometry is not a valid blocking hit, so its normal is not judged as
    // a floor.
    if (!Hit.IsValidBlockingHit())
        return false;
    // No walking on vertical or overhanging surfaces.
    if (Hit.ImpactNormal.Z < KindaSmall)
        return false;
    // Compares the cosine of the slope with the limit. At the default of about 0.71 a slope of 40
    // degrees has 0.766 and is accepted, while one of 45 degrees has 0.707 and is not.
    return Hit.ImpactNormal.Z >= WalkableFloorZ;
}

bool UCharacterMovementComponent::IsWithinEdgeTolerance(const FVector& CapsuleLocation, const FVector& TestImpactPoint,
                                                        float CapsuleRadius) const
{
    // Measured in the horizontal plane, so the height of the contact plays no part.
    const double DistFromCenterSq = (TestImpactPoint - CapsuleLocation).SizeSquared2D();
    // A radius of 34 accepts contacts closer than 33.85 to the axis. The lower bound keeps the
    // reduced radius positive for a very thin capsule.
    const double ReducedRadius = FMath::Max<double>(SweepEdgeRejectDistance + KindaSmall, CapsuleRadius - SweepEdgeRejectDistance);
    return DistFromCenterSq < ReducedRadius * ReducedRadius;
}

void UCharacterMovementComponent::ComputeFloorDist(const FVector& CapsuleLocation, float LineDistance, float SweepDistance,
                                                   FFindFloorResult& OutFloorResult, float SweepRadius,
                                                   const FHitResult* DownwardSweepResult) const
{
    // Callers may pass a result that is still filled from an earlier search, so each early return
    // below leaves an empty one, meaning no floor.
    OutFloorResult.Clear();
    const float HalfHeight = PawnHalfHeight();
    UWorld* World = GetWorld();
    const ACharacter* C = GetCharacterOwner();
    if (!World || !C || !C->GetCapsuleComponent())
        return;
    // A downward sweep that just hit a walkable floor is good enough.
    if (DownwardSweepResult && DownwardSweepResult->IsValidBlockingHit() &&
        DownwardSweepResult->TraceStart.Z > DownwardSweepResult->TraceEnd.Z &&
        (DownwardSweepResult->TraceStart - DownwardSweepResult->TraceEnd).SizeSquared2D() <= KindaSmall &&
        IsWalkable(*DownwardSweepResult))
    {
        // The sweep started and ended on one vertical line, so the height between the given
        // location and the stop is the floor distance and a second sweep is saved.
        const float FloorDist = static_cast<float>(CapsuleLocation.Z - DownwardSweepResult->Location.Z);
        OutFloorResult.bBlockingHit = true;
        OutFloorResult.bWalkableFloor = true;
        OutFloorResult.FloorDist = FloorDist;
        OutFloorResult.HitResult = *DownwardSweepResult;
        return;
    }
    // The line is a fallback for what the sweep missed and may not reach deeper than the sweep;
    // such a request yields no floor.
    if (SweepDistance < LineDistance)
        return;
    const ECollisionChannel Channel = C->GetCapsuleComponent()->GetCollisionObjectType();
    FCollisionQueryParams Params = MakeQueryParams("ComputeFloorDistSweep");
    bool bBlockingHit = false;
    if (SweepDistance > 0.f && SweepRadius > 0.f)
    {
        // A shorter capsule so that side contacts do not count as floor.
        const float ShrinkScale = 0.9f, ShrinkScaleOverlap = 0.1f;
        // What the capsule loses in half height is added to the trace, so the reach below the feet
        // stays the same. For half height 88 and radius 34 it is 5.4: a floor 2.15 under the feet
        // is hit after 7.55, and taking off 5.4 gives 2.15 again.
        float ShrinkHeight = (HalfHeight - PawnRadius()) * (1.f - ShrinkScale);
        float TraceDist = SweepDistance + ShrinkHeight;
        FCollisionShape Shape = FCollisionShape::MakeCapsule(SweepRadius, FMath::Max(SweepRadius, HalfHeight - ShrinkHeight));
        FHitResult Hit;
        bBlockingHit = World->SweepSingleByChannel(Hit, CapsuleLocation, CapsuleLocation + FVector(0, 0, -TraceDist),
                                                   FQuat::Identity, Channel, Shape, Params);
        if (bBlockingHit && (Hit.bStartPenetrating || !IsWithinEdgeTolerance(CapsuleLocation, Hit.ImpactPoint, Shape.Radius)))
        {
            // Started inside or touched the rim: retry narrower and shorter.
            Shape.Radius = FMath::Max(0.0, Shape.Radius - SweepEdgeRejectDistance - KindaSmall);
            if (Shape.Radius > KindaSmall)
            {
                // The second try is much shorter, 48.6 less for the same capsule, so that it can
                // begin clear of whatever the first overlapped; the trace grows by the same
                // amount.
                ShrinkHeight = (HalfHeight - PawnRadius()) * (1.f - ShrinkScaleOverlap);
                TraceDist = SweepDistance + ShrinkHeight;
                Shape.HalfHeight = FMath::Max<double>(Shape.Radius, HalfHeight - ShrinkHeight);
                Hit.Reset(1.0);
                bBlockingHit = World->SweepSingleByChannel(Hit, CapsuleLocation, CapsuleLocation + FVector(0, 0, -TraceDist),
                                                           FQuat::Identity, Channel, Shape, Params);
            }
        }
        // A second try that still starts inside something yields no distance, so the line below
        // has to decide.
        if (bBlockingHit && !Hit.bStartPenetrating)
        {
            const float MaxPenetrationAdjust = FMath::Max(MaxFloorDist, PawnRadius());
            // A negative distance means that the feet are below the floor surface, and
            // AdjustFloorHeight lifts the body by it. The limit keeps a bad hit from asking for a
            // lift of more than about one radius.
            const float SweepResult = FMath::Max(-MaxPenetrationAdjust, static_cast<float>(Hit.Time * TraceDist - ShrinkHeight));
            OutFloorResult.bBlockingHit = true;
            OutFloorResult.bWalkableFloor = IsWalkable(Hit);
            OutFloorResult.FloorDist = SweepResult;
            OutFloorResult.HitResult = Hit;
            // A floor that is too steep or too far does not end the search. Its hit stays in the
            // result, and the line gets a chance to find a walkable surface.
            if (OutFloorResult.bWalkableFloor && SweepResult <= SweepDistance)
                return;
        }
    }
    if (LineDistance <= 0.f)
        return;
    // A line from the capsule's centre: a step edge the sweep touched at its rim.
    const float ShrinkHeight = HalfHeight;
    const FVector LineTraceStart = CapsuleLocation;
    // The line begins at the centre, so the half height is added to its length here and taken off
    // its result below.
    const float TraceDist = LineDistance + ShrinkHeight;
    FHitResult Hit;
    FCollisionQueryParams LineParams = MakeQueryParams("FloorLineTrace");
    // A hit at time 0 means that the line began inside geometry, which tells nothing about the
    // distance to a floor.
    if (World->LineTraceSingleByChannel(Hit, LineTraceStart, LineTraceStart + FVector(0, 0, -TraceDist), Channel, LineParams) &&
        Hit.Time > 0)
    {
        const float MaxPenetrationAdjust = FMath::Max(MaxFloorDist, PawnRadius());
        const float LineResult = FMath::Max(-MaxPenetrationAdjust, static_cast<float>(Hit.Time * TraceDist - ShrinkHeight));
        OutFloorResult.bBlockingHit = true;
        if (LineResult <= LineDistance && IsWalkable(Hit))
        {
            OutFloorResult.bLineTrace = true;
            OutFloorResult.bWalkableFloor = true;
            OutFloorResult.LineDist = LineResult;
            // Keeps the sweep's own distance if it found one. AdjustFloorHeight compares the two,
            // because lifting the body by the line's value could press its rim into the edge.
            OutFloorResult.FloorDist = OutFloorResult.FloorDist == 0.f ? LineResult : OutFloorResult.FloorDist;
            OutFloorResult.HitResult = Hit;
            return;
        }
    }
    // Nothing walkable was found. The blocking flag may still be set, which tells callers that a
    // surface is there but cannot be stood on.
    OutFloorResult.bWalkableFloor = false;
}

void UCharacterMovementComponent::FindFloor(const FVector& CapsuleLocation, FFindFloorResult& OutFloorResult,
                                            const FHitResult* DownwardSweepResult) const
{
    if (!UpdatedComponent || !FMath::IsFinite(CapsuleLocation.X) || CapsuleLocation.ContainsNaN())
    {
        OutFloorResult.Clear();
        return;
    }
    // Walking looks a step below the feet; other modes only right under them.
    const float HeightCheckAdjust = IsMovingOnGround() ? MaxFloorDist + static_cast<float>(KindaSmall) : -MaxFloorDist;
    // With the default step height walking reaches 45 + 2.4, about 47.4, and other modes 45 - 2.4
    // = 42.6. The longer reach lets a walker follow a step down instead of starting to fall. With
    // a step height of 0 the minimum of 2.4 still applies.
    const float FloorSweepTraceDist = FMath::Max(MaxFloorDist, MaxStepHeight + HeightCheckAdjust);
    const float FloorLineTraceDist = FloorSweepTraceDist;
    ComputeFloorDist(CapsuleLocation, FloorLineTraceDist, FloorSweepTraceDist, OutFloorResult, PawnRadius(), DownwardSweepResult);
}

void UCharacterMovementComponent::AdjustFloorHeight()
{
    if (!CurrentFloor.IsWalkableFloor() || !UpdatedComponent)
        return;
    float OldFloorDist = CurrentFloor.FloorDist;
    if (CurrentFloor.bLineTrace)
    {
        // A line-trace floor under a ledge rim: only push up when the line says we are too low.
        if (OldFloorDist < MinFloorDist && CurrentFloor.LineDist >= MinFloorDist)
            return;
        // For a line floor the line's distance is the one to correct, since the sweep's value
        // belongs to the rim contact.
        OldFloorDist = CurrentFloor.LineDist;
    }
    if (OldFloorDist >= MinFloorDist && OldFloorDist <= MaxFloorDist)
        return;
    const float InitialZ = static_cast<float>(UpdatedComponent->GetComponentLocation().Z);
    const float AvgFloorDist = (MinFloorDist + MaxFloorDist) * 0.5f;
    // A distance of 0.65 gives a rise of 1.5 and one of 5.15 a drop of 3; both end at 2.15.
    const float MoveDist = AvgFloorDist - OldFloorDist;
    FHitResult AdjustHit;
    // Swept, so that the correction does not push the head into a ceiling or the feet through
    // another surface.
    SafeMoveUpdatedComponent(FVector(0, 0, MoveDist), UpdatedComponent->GetComponentQuat(), true, AdjustHit);
    if (!AdjustHit.IsValidBlockingHit())
        CurrentFloor.FloorDist += MoveDist;
    else if (MoveDist > 0.f)
    {
        // Something above stopped the rise, so the distance grows by the height actually gained.
        const float CurrentZ = static_cast<float>(UpdatedComponent->GetComponentLocation().Z);
        CurrentFloor.FloorDist += CurrentZ - InitialZ;
    }
    else
    {
        // Something nearer than the recorded floor stopped the drop. The body now rests on that,
        // and it becomes the floor if it can be walked on.
        const float CurrentZ = static_cast<float>(UpdatedComponent->GetComponentLocation().Z);
        CurrentFloor.FloorDist = CurrentZ - static_cast<float>(AdjustHit.Location.Z);
        if (IsWalkable(AdjustHit))
            CurrentFloor.HitResult = AdjustHit;
    }
    CurrentFloor.bLineTrace = false;
}

FVector UCharacterMovementComponent::ComputeGroundMovementDelta(const FVector& Delta, const FHitResult& RampHit,
                                                                bool bHitFromLineTrace) const
{
    const FVector FloorNormal = RampHit.ImpactNormal;
    const FVector ContactNormal = RampHit.Normal;
    // On a level floor there is nothing to follow. A line hit describes a point under the centre
    // and not the contact of the capsule, so its normal must not tilt the move.
    if (FloorNormal.Z < (1.0 - KindaSmall) && FloorNormal.Z > KindaSmall && ContactNormal.Z > KindaSmall && !bHitFromLineTrace &&
        IsWalkable(RampHit))
    {
        // Follow the ramp, keeping the horizontal speed.
        const double FloorDotDelta = FloorNormal | Delta;
        // Chooses the Z that makes the move parallel to the floor. For normal (-0.6, 0, 0.8) and a
        // Delta of (10, 0, 0) the dot product is -6, so Z is 7.5. That move is 12.5 long; with
        // bMaintainHorizontalGroundVelocity off it is scaled back to 10, giving (8, 0, 6).
        FVector RampMovement(Delta.X, Delta.Y, -FloorDotDelta / FloorNormal.Z);
        if (bMaintainHorizontalGroundVelocity)
            return RampMovement;
        return RampMovement.GetSafeNormal() * Delta.Size();
    }
    return Delta;
}

bool UCharacterMovementComponent::CanStepUp(const FHitResult& Hit) const
{
    if (!Hit.IsValidBlockingHit() || MovementMode == MOVE_Falling)
        return false;
    // Other pawns are not stairs.
    if (const UPrimitiveComponent* P = Hit.GetComponent(); P && P->GetCollisionObjectType() == ECC_Pawn)
        return false;
    return true;
}

void UCharacterMovementComponent::MoveAlongFloor(const FVector& InVelocity, float DeltaSeconds, FStepDownResult* OutStepDownResult)
{
    if (!CurrentFloor.IsWalkableFloor())
        return;
    const FVector Delta = FVector(InVelocity.X, InVelocity.Y, 0) * DeltaSeconds;
    FHitResult Hit;
    // Climbs or descends with the floor already stood on; a slope that begins during the move is
    // dealt with further down.
    FVector RampVector = ComputeGroundMovementDelta(Delta, CurrentFloor.HitResult, CurrentFloor.bLineTrace);
    const FQuat Rot = UpdatedComponent->GetComponentQuat();
    SafeMoveUpdatedComponent(RampVector, Rot, true, Hit);
    float LastMoveTimeSlice = DeltaSeconds;
    (void)LastMoveTimeSlice;
    // SafeMoveUpdatedComponent has already tried to push the body out, so what is left is to slide
    // along the surface with the whole move.
    if (Hit.bStartPenetrating)
    {
        SlideAlongSurface(Delta, 1.f, Hit.Normal, Hit, true);
        return;
    }
    if (!Hit.IsValidBlockingHit())
        return;
    float PercentTimeApplied = static_cast<float>(Hit.Time);
    if (Hit.Time > 0.0 && Hit.Normal.Z > KindaSmall && IsWalkable(Hit))
    {
        // Onto a walkable ramp: go on along it.
        const float InitialPercentRemaining = 1.f - PercentTimeApplied;
        // Just the unused part of the move goes on along the new slope, and Hit is overwritten by
        // that second sweep.
        RampVector = ComputeGroundMovementDelta(Delta * InitialPercentRemaining, Hit, false);
        SafeMoveUpdatedComponent(RampVector, Rot, true, Hit);
        const float SecondHitPercent = static_cast<float>(Hit.Time) * InitialPercentRemaining;
        // The second fraction refers to what the first left over: stopping at 0.4 and then halfway
        // through the other 0.6 makes 0.7.
        PercentTimeApplied = FMath::Clamp(PercentTimeApplied + SecondHitPercent, 0.f, 1.f);
    }
    if (!Hit.IsValidBlockingHit())
        return;
    if (CanStepUp(Hit))
    {
        const FVector PreStepUpLocation = UpdatedComponent->GetComponentLocation();
        (void)PreStepUpLocation;
        // Tries to climb with the unused part of the move and slides along the obstacle if that
        // fails. A successful step with bMaintainHorizontalGroundVelocity off sets
        // bJustTeleported, which keeps PhysWalking from taking the step's displacement for
        // velocity.
        if (!StepUp(FVector(0, 0, -1), Delta * (1.f - PercentTimeApplied), Hit, OutStepDownResult))
            SlideAlongSurface(Delta, 1.f - PercentTimeApplied, Hit.Normal, Hit, true);
        else if (!bMaintainHorizontalGroundVelocity)
            bJustTeleported = true;
    }
    else
        SlideAlongSurface(Delta, 1.f - PercentTimeApplied, Hit.Normal, Hit, true);
}

bool UCharacterMovementComponent::StepUp(const FVector& GravDir, const FVector& Delta, const FHitResult& InHit,
                                         FStepDownResult* OutStepDownResult)
{
    if (!CanStepUp(InHit) || MaxStepHeight <= 0.f || GravDir.IsZero())
        return false;
    const FVector OldLocation = UpdatedComponent->GetComponentLocation();
    const FQuat Rot = UpdatedComponent->GetComponentQuat();
    const float Radius = PawnRadius();
    const float HalfHeight = PawnHalfHeight();
    // Nothing above the lower hemisphere counts as a step.
    const double InitialImpactZ = InHit.ImpactPoint.Z;
    // Measured from the centre: a capsule of half height 88 and radius 34 refuses contacts more
    // than 54 above it.
    if (InitialImpactZ > OldLocation.Z + (HalfHeight - Radius))
        return false;
    float StepTravelUpHeight = MaxStepHeight;
    float StepTravelDownHeight = StepTravelUpHeight;
    // With gravity straight down this is the Z of the side's normal: 0 for a vertical face and
    // larger the more the face leans back.
    const double StepSideZ = -(InHit.ImpactNormal | GravDir);
    double PawnInitialFloorBaseZ = OldLocation.Z - HalfHeight;
    double PawnFloorPointZ = PawnInitialFloorBaseZ;
    if (IsMovingOnGround() && CurrentFloor.IsWalkableFloor())
    {
        // The step is measured from the floor, not from the hovering capsule.
        const float FloorDist = FMath::Max(0.f, CurrentFloor.GetDistanceToFloor());
        PawnInitialFloorBaseZ -= FloorDist;
        // Hovering 2.15 above the floor, the body rises 42.85 of the default 45, so hovering adds
        // nothing to what it can climb. The way down is longer, 49.8, so that it can find the old
        // floor level again.
        StepTravelUpHeight = FMath::Max(StepTravelUpHeight - FloorDist, 0.f);
        StepTravelDownHeight = MaxStepHeight + MaxFloorDist * 2.f;
        // A contact at the rim is a vertical face. In that case, or with a line floor, the
        // reference height comes from the floor distance, as the floor's impact point may belong
        // to another level.
        const bool bHitVerticalFace = !IsWithinEdgeTolerance(InHit.Location, InHit.ImpactPoint, Radius);
        if (!CurrentFloor.bLineTrace && !bHitVerticalFace)
            PawnFloorPointZ = CurrentFloor.HitResult.ImpactPoint.Z;
        else
            PawnFloorPointZ -= CurrentFloor.FloorDist;
    }
    // What was hit lies at or below the floor level, so there is nothing to climb.
    if (InitialImpactZ <= PawnInitialFloorBaseZ)
        return false;

    const FFindFloorResult SavedFloor = CurrentFloor;
    // Goes back without a sweep, because the starting place was occupied by this body a moment
    // ago. It returns false, so each failing branch undoes the move and reports failure in one
    // statement.
    auto Revert = [&]() {
        const FVector Back = OldLocation - UpdatedComponent->GetComponentLocation();
        if (!Back.IsZero())
            MoveUpdatedComponent(Back, Rot, false, nullptr, ETeleportType::TeleportPhysics);
        CurrentFloor = SavedFloor;
        return false;
    };

    // Up.
    FHitResult SweepUpHit;
    // A low ceiling may cut the rise short; the attempt goes on with the height gained and the
    // forward move decides.
    MoveUpdatedComponent(-GravDir * StepTravelUpHeight, Rot, true, &SweepUpHit);
    if (SweepUpHit.bStartPenetrating)
        return Revert();
    // Forward.
    FHitResult Hit;
    MoveUpdatedComponent(Delta, Rot, true, &Hit);
    if (Hit.bBlockingHit)
    {
        if (Hit.bStartPenetrating)
            return Revert();
        // Kept because the slide below overwrites Hit.
        const double ForwardHitTime = Hit.Time;
        const float ForwardSlideAmount = SlideAlongSurface(Delta, 1.f - static_cast<float>(Hit.Time), Hit.Normal, Hit, true);
        if (IsFalling())
            return Revert();
        // Blocked at once and unable to slide: the obstacle is still in the way at this height, so
        // climbing brings nothing.
        if (ForwardHitTime == 0.0 && ForwardSlideAmount == 0.f)
            return Revert();
    }
    // Down.
    MoveUpdatedComponent(GravDir * StepTravelDownHeight, Rot, true, &Hit);
    if (Hit.bStartPenetrating)
        return Revert();
    FStepDownResult StepDownResult;
    if (Hit.IsValidBlockingHit())
    {
        // A hair of tolerance: the floor distance is kept in single precision.
        const double DeltaZ = Hit.ImpactPoint.Z - PawnFloorPointZ;
        if (DeltaZ > MaxStepHeight + 1e-3)
            return Revert();
        if (!IsWalkable(Hit))
        {
            // Landing on a steep surface is accepted just when it does not face the move and the
            // body is no higher than before; otherwise slopes too steep to walk could be climbed
            // in small steps.
            const bool bNormalTowardsMe = (Delta | Hit.ImpactNormal) < 0.0;
            if (bNormalTowardsMe || Hit.Location.Z > OldLocation.Z)
                return Revert();
        }
        // Standing on the rim alone would not hold the body: the next floor search would reject
        // the contact and start a fall.
        if (!IsWithinEdgeTolerance(Hit.Location, Hit.ImpactPoint, Radius))
            return Revert();
        if (DeltaZ > 0.0 && !CanStepUp(Hit))
            return Revert();
        if (OutStepDownResult)
        {
            // Hands over the downward sweep just made, which can spare the floor search a query of
            // its own.
            FindFloor(UpdatedComponent->GetComponentLocation(), StepDownResult.FloorResult, &Hit);
            if (Hit.Location.Z > OldLocation.Z && !StepDownResult.FloorResult.bBlockingHit && StepSideZ < MaxStepSideZ)
                return Revert();
            StepDownResult.bComputedFloor = true;
        }
    }
    // If nothing was hit on the way down, bComputedFloor is still false and PhysWalking searches
    // for itself.
    if (OutStepDownResult)
        *OutStepDownResult = StepDownResult;
    return true;
}

FVector UCharacterMovementComponent::ComputeSlideVector(const FVector& Delta, float Time, const FVector& Normal,
                                                        const FHitResult& Hit) const
{
    // Time is the unused fraction of Delta, so the slide does not cover more than what was left.
    FVector Result = PlaneProject(Delta, Normal) * Time;
    if (!IsFalling() || Result.Z <= 0.0)
        return Result;
    // In the air a slope never lifts the body above where it was heading.
    const double ZLimit = Delta.Z * Time;
    // A slope hit in the air must not work as a ramp. With a Delta of (10, 0, 0) and normal (-0.6,
    // 0, 0.8) the plain slide is (6.4, 0, 4.8). The limit is 0, so the lift is dropped, and the
    // remaining 6.4 points straight into the slope's horizontal normal and goes too. Across the
    // slope the motion is kept.
    if (Result.Z - ZLimit > KindaSmall)
    {
        const FVector SlideResult = Result;
        if (ZLimit > 0.0)
            Result *= ZLimit / Result.Z;
        else
            Result = FVector::ZeroVector;
        const FVector RemainderXY = (SlideResult - Result) * FVector(1, 1, 0);
        const FVector NormalXY = Normal.GetSafeNormal2D();
        Result += PlaneProject(RemainderXY, NormalXY);
    }
    (void)Hit;
    return Result;
}

void UCharacterMovementComponent::TwoWallAdjust(FVector& OutDelta, const FHitResult& Hit, const FVector& OldHitNormal) const
{
    const FVector Delta = OutDelta;
    const FVector HitNormal = Hit.Normal;
    // Normals at 90 degrees or more apart mean that sliding along one wall leads into the other;
    // the cross product gives the one direction parallel to both.
    if ((OldHitNormal | HitNormal) <= 0.0)
    {
        // A corner: go along the crease, or stop.
        const FVector DesiredDir = Delta;
        FVector NewDir = HitNormal ^ OldHitNormal;
        NewDir = NewDir.GetSafeNormal();
        OutDelta = NewDir * (Delta | NewDir) * (1.0 - Hit.Time);
        if ((DesiredDir | OutDelta) < 0.0)
            OutDelta = OutDelta * -1.0;
    }
    else
    {
        const FVector DesiredDir = Delta;
        OutDelta = PlaneProject(Delta, HitNormal) * (1.0 - Hit.Time);
        // A slide that would lead backwards becomes a stop, which prevents jitter between two
        // walls. When both normals are almost equal it is the same wall again, and a nudge of 0.01
        // off it keeps the next sweep from starting in contact.
        if ((OutDelta | DesiredDir) <= 0.0)
            OutDelta = FVector::ZeroVector;
        else if (FMath::Abs((HitNormal | OldHitNormal) - 1.0) < KindaSmall)
            OutDelta += HitNormal * 0.01;
    }
    if (IsMovingOnGround() && OutDelta.Z > 0.0)
    {
        // Walking: a wedge never lifts the body unless it is a floor.
        if (!IsWalkable(Hit))
            OutDelta.Z = 0.0;
    }
}

float UCharacterMovementComponent::SlideAlongSurface(const FVector& Delta, float Time, const FVector& InNormal, FHitResult& Hit,
                                                     bool bHandleImpact)
{
    (void)bHandleImpact;
    if (!Hit.bBlockingHit)
        return 0.f;
    FVector Normal = InNormal;
    if (IsMovingOnGround())
    {
        // A slope too steep to walk is treated as a vertical wall: without this the slide would
        // carry a walking body up it.
        if (Normal.Z > 0.0)
        {
            // Do not climb what cannot be walked.
            if (!IsWalkable(Hit))
                Normal = Normal.GetSafeNormal2D();
        }
        else if (Normal.Z < -KindaSmall)
        {
            // A ceiling: never push into the floor.
            if (CurrentFloor.FloorDist < MinFloorDist && CurrentFloor.bBlockingHit)
            {
                // When the body is squeezed between a ceiling and a floor that rises against the
                // move, the floor's normal decides the direction. Made horizontal, it turns the
                // body away from the narrowing gap.
                const FVector FloorNormal = CurrentFloor.HitResult.Normal;
                const bool bFloorOpposedToMovement = (Delta | FloorNormal) < 0.0 && FloorNormal.Z < 1.0 - UE_SMALL_NUMBER;
                if (bFloorOpposedToMovement)
                    Normal = FloorNormal;
            }
            Normal = Normal.GetSafeNormal2D();
        }
    }
    float PercentTimeApplied = 0.f;
    const FVector OldHitNormal = Normal;
    FVector SlideDelta = ComputeSlideVector(Delta, Time, Normal, Hit);
    // A slide that would lead against the wanted move is not made, and 0 is returned.
    if ((SlideDelta | Delta) > 0.0)
    {
        const FQuat Rot = UpdatedComponent->GetComponentQuat();
        SafeMoveUpdatedComponent(SlideDelta, Rot, true, Hit);
        const float FirstHitPercent = static_cast<float>(Hit.Time);
        PercentTimeApplied = FirstHitPercent;
        if (Hit.IsValidBlockingHit())
        {
            TwoWallAdjust(SlideDelta, Hit, OldHitNormal);
            if (!SlideDelta.IsNearlyZero(1e-3) && (SlideDelta | Delta) > 0.0)
            {
                SafeMoveUpdatedComponent(SlideDelta, Rot, true, Hit);
                // The returned value is the fraction of the slide that was made. Stopping at 0.5
                // and then at 0.4 of the second slide gives 0.7. StepUp reads 0 as no progress.
                const float SecondHitPercent = static_cast<float>(Hit.Time) * (1.f - FirstHitPercent);
                PercentTimeApplied += SecondHitPercent;
            }
        }
        return FMath::Clamp(PercentTimeApplied, 0.f, 1.f);
    }
    return 0.f;
}

bool UCharacterMovementComponent::CanWalkOffLedges() const
{
    if (!bCanWalkOffLedgesWhenCrouching && IsCrouching())
        return false;
    return bCanWalkOffLedges;
}

void UCharacterMovementComponent::StartFalling(int32 Iterations, float RemainingTime, float TimeTick, const FVector& Delta,
                                               const FVector& SubLoc)
{
    (void)Delta;
    // The part of the tick spent before leaving the floor is used; the rest falls.
    const float DesiredDist = static_cast<float>(Delta.Size());
    const float ActualDist = static_cast<float>((UpdatedComponent->GetComponentLocation() - SubLoc).Size2D());
    // If the move was to cover 10 and covered 4 in a slice of 0.05, the remaining 0.03 goes back
    // to the fall. A move of almost no length returns nothing.
    RemainingTime += (DesiredDist < KindaSmall) ? 0.f : TimeTick * (1.f - FMath::Min(1.f, ActualDist / DesiredDist));
    if (IsMovingOnGround())
        SetMovementMode(MOVE_Falling);
    // Runs the fall within this call, so the caller must return right after and not go on with its
    // own remaining time.
    StartNewPhysics(RemainingTime, Iterations);
}

void UCharacterMovementComponent::PhysWalking(float DeltaTime, int32 Iterations)
{
    if (DeltaTime < MinTickTime)
        return;
    ACharacter* C = GetCharacterOwner();
    // Nobody steers the pawn: no controller, root motion, owning client, client move or replay. It
    // is stopped here; without the last cases a move run for its owner could be lost.
    if (!C || (!C->GetController() && !bRunPhysicsWithNoController && !HasRootMotionSources() && C->GetLocalRole() != ROLE_AutonomousProxy &&
               !bInServerMove && !bReplayingMoves))
    {
        Acceleration = FVector::ZeroVector;
        Velocity = FVector::ZeroVector;
        return;
    }
    bJustTeleported = false;
    float RemainingTime = DeltaTime;
    // The recorded floor is normally reused from the end of the previous step. The flag covers
    // changes made in between, such as a new capsule height or a push out of geometry.
    if (!CurrentFloor.bBlockingHit || bForceNextFloorCheck)
    {
        FindFloor(UpdatedComponent->GetComponentLocation(), CurrentFloor);
        bForceNextFloorCheck = false;
        if (CurrentFloor.IsWalkableFloor())
            AdjustFloorHeight();
    }
    while (RemainingTime >= MinTickTime && Iterations < MaxSimulationIterations && IsMovingOnGround())
    {
        ++Iterations;
        bJustTeleported = false;
        const float TimeTick = GetSimulationTimeStep(RemainingTime, Iterations);
        RemainingTime -= TimeTick;

        const FVector OldLocation = UpdatedComponent->GetComponentLocation();
        // Kept for the case that the slice ends over a ledge that may not be left.
        const FFindFloorResult OldFloor = CurrentFloor;
        // Height changes come from ramps, steps and AdjustFloorHeight, not from a vertical speed.
        Velocity.Z = 0;
        Acceleration.Z = 0;
        if (!HasOverrideRootMotion())
            CalcVelocity(TimeTick, GroundFriction, GetMaxBrakingDeceleration());

        const FVector MoveVelocity = Velocity;
        const FVector Delta = MoveVelocity * TimeTick;
        FStepDownResult StepDownResult;
        // A resting body skips the sweep but not the floor search below, so it still notices when
        // its floor is gone.
        if (!Delta.IsNearlyZero(1e-6))
            MoveAlongFloor(MoveVelocity, TimeTick, &StepDownResult);
        if (IsFalling())
        {
            // A step or slide started a fall: fall for the rest of the time.
            StartNewPhysics(RemainingTime + TimeTick * 0.f, Iterations);
            return;
        }
        // StepUp may already have searched at the final position, which saves a second query.
        if (StepDownResult.bComputedFloor)
            CurrentFloor = StepDownResult.FloorResult;
        else
            FindFloor(UpdatedComponent->GetComponentLocation(), CurrentFloor);

        if (!CurrentFloor.IsWalkableFloor() || CurrentFloor.HitResult.bStartPenetrating)
        {
            if (CurrentFloor.HitResult.bStartPenetrating)
            {
                // Inside something: push out along the shortest way and stop this step.
                const FVector Adjustment = GetPenetrationAdjustment(CurrentFloor.HitResult);
                ResolvePenetration(Adjustment, CurrentFloor.HitResult, UpdatedComponent->GetComponentQuat());
                bForceNextFloorCheck = true;
            }
            if (!CanWalkOffLedges() && OldFloor.IsWalkableFloor())
            {
                // Not allowed off the ledge: back to where the step began.
                const FVector Back = OldLocation - UpdatedComponent->GetComponentLocation();
                MoveUpdatedComponent(Back, UpdatedComponent->GetComponentQuat(), false, nullptr, ETeleportType::TeleportPhysics);
                // The old floor belongs to the restored location. The velocity is cleared as well,
                // and the rest of the step is dropped, so the body does not run at the ledge
                // again.
                CurrentFloor = OldFloor;
                Velocity = FVector::ZeroVector;
                RemainingTime = 0;
                break;
            }
            if (!CurrentFloor.IsWalkableFloor())
            {
                StartFalling(Iterations, RemainingTime, TimeTick, Delta, OldLocation);
                return;
            }
        }
        else
            AdjustFloorHeight();

        // The velocity is what the body actually did on the ground.
        if (!bJustTeleported && !HasOverrideRootMotion() && TimeTick >= MinTickTime)
        {
            // A wall is thereby felt in the next slice: wanting 600 but moving 10 in 0.05 seconds
            // leaves 200. Z is removed because a ramp or step would otherwise show up as vertical
            // speed.
            Velocity = (UpdatedComponent->GetComponentLocation() - OldLocation) / TimeTick;
            Velocity.Z = 0;
        }
        // The body did not move at all, so further slices of this step would repeat the same
        // result at the cost of more sweeps.
        if (UpdatedComponent->GetComponentLocation() == OldLocation)
        {
            RemainingTime = 0;
            break;
        }
    }
}

// ---- Falling ----

bool UCharacterMovementComponent::IsValidLandingSpot(const FVector& CapsuleLocation, const FHitResult& Hit) const
{
    if (!Hit.bBlockingHit)
        return false;
    if (!Hit.bStartPenetrating)
    {
        if (!IsWalkable(Hit))
            return false;
        // Only the lower hemisphere lands.
        const float Radius = PawnRadius(), HalfHeight = PawnHalfHeight();
        // The height of the centre of the capsule's lower sphere. A contact at or above it touches
        // the side of the body, which cannot rest on it.
        const double LowerHemisphereZ = Hit.Location.Z - HalfHeight + Radius;
        if (Hit.ImpactPoint.Z >= LowerHemisphereZ)
            return false;
        if (!IsWithinEdgeTolerance(Hit.Location, Hit.ImpactPoint, Radius))
            return false;
    }
    else if (Hit.Normal.Z < KindaSmall)
        return false;
    FFindFloorResult Floor;
    // A walkable contact is not enough; the regular search must agree, or PhysWalking would find
    // no floor and start the fall again. The mode is still falling here, so the shorter search
    // distance applies.
    FindFloor(CapsuleLocation, Floor, &Hit);
    return Floor.IsWalkableFloor();
}

void UCharacterMovementComponent::ProcessLanded(const FHitResult& Hit, float RemainingTime, int32 Iterations)
{
    // The landing event runs while the mode is still falling. It may set another mode, and the
    // check after it respects that instead of forcing walking.
    if (ACharacter* C = GetCharacterOwner())
        C->Landed(Hit);
    if (IsFalling())
        SetMovementMode(MOVE_Walking);
    StartNewPhysics(RemainingTime, Iterations);
}

void UCharacterMovementComponent::PhysFalling(float DeltaTime, int32 Iterations)
{
    if (DeltaTime < MinTickTime)
        return;
    // Taken once for all slices of this call, so the low-speed boost depends on the speed at its
    // start.
    const FVector FallAcceleration = GetFallingLateralAcceleration(DeltaTime);
    float RemainingTime = DeltaTime;
    while (RemainingTime >= MinTickTime && Iterations < MaxSimulationIterations)
    {
        ++Iterations;
        const float TimeTick = GetSimulationTimeStep(RemainingTime, Iterations);
        RemainingTime -= TimeTick;
        const FVector OldLocation = UpdatedComponent->GetComponentLocation();
        const FQuat Rot = UpdatedComponent->GetComponentQuat();
        bJustTeleported = false;
        const FVector OldVelocity = Velocity;

        // Lateral air control, then gravity.
        if (!HasOverrideRootMotion())
        {
            // Lends CalcVelocity the reduced air acceleration and puts the real one back
            // afterwards, because the walking that may follow in this same step needs the full
            // value.
            const FVector SavedAcceleration = Acceleration;
            Acceleration = FallAcceleration;
            // Vertical speed is taken out so that the speed limit and braking act on the
            // horizontal motion alone; a fast fall would otherwise count as being over the maximum
            // and brake the flight.
            Velocity.Z = 0;
            CalcVelocity(TimeTick, FallingLateralFriction, BrakingDecelerationFalling);
            Velocity.Z = OldVelocity.Z;
            Acceleration = SavedAcceleration;
        }
        FVector OverrideVelocity;
        bool bIgnoreZ = false;
        const bool bOverride = CurrentRootMotion.GetOverrideVelocity(OverrideVelocity, bIgnoreZ);
        if (!bOverride || bIgnoreZ)
        {
            // Starting at rest with 0.05 seconds, gravity gives -49. The mean of 0 and -49 over
            // that time is a drop of 1.225, the same as half of 980 times 0.05 squared, so the
            // jump height does not depend on the frame rate.
            Velocity.Z += GetGravityZ() * TimeTick;
            Velocity.Z = FMath::Max<double>(Velocity.Z, -TerminalVelocity);
        }
        // The mean of both velocities: exact under constant gravity.
        const FVector Adjusted = (OldVelocity + Velocity) * (0.5 * TimeTick);
        FHitResult Hit;
        SafeMoveUpdatedComponent(Adjusted, Rot, true, Hit);
        // Moving can run other code that changes the mode, and this loop must not go on falling
        // then.
        if (!IsFalling())
            return;
        float SubTimeTickRemaining = TimeTick * (1.f - static_cast<float>(Hit.Time));
        if (Hit.bBlockingHit)
        {
            if (IsValidLandingSpot(UpdatedComponent->GetComponentLocation(), Hit))
            {
                // Time left in the slice after touching down is returned, so the body walks on
                // with it and loses none of the step.
                RemainingTime += SubTimeTickRemaining;
                ProcessLanded(Hit, RemainingTime, Iterations);
                return;
            }
            // Slide along what was hit, and land if the slide finds a floor.
            const FVector OldHitNormal = Hit.Normal;
            // The move passed in is already cut to its unused part, hence the fraction of 1.
            const FVector Delta = ComputeSlideVector(Adjusted * (1.0 - Hit.Time), 1.f, OldHitNormal, Hit);
            if ((Delta | Adjusted) > 0.0)
            {
                SafeMoveUpdatedComponent(Delta, Rot, true, Hit);
                if (Hit.bBlockingHit)
                {
                    SubTimeTickRemaining *= 1.f - static_cast<float>(Hit.Time);
                    if (IsValidLandingSpot(UpdatedComponent->GetComponentLocation(), Hit))
                    {
                        RemainingTime += SubTimeTickRemaining;
                        ProcessLanded(Hit, RemainingTime, Iterations);
                        return;
                    }
                    FVector Delta2 = Delta;
                    // The slide met a second surface, so the remaining path is fitted to both and
                    // tried once more. After this third sweep the slice ends either way.
                    TwoWallAdjust(Delta2, Hit, OldHitNormal);
                    if (!Delta2.IsNearlyZero(1e-3) && (Delta2 | Adjusted) > 0.0)
                    {
                        SafeMoveUpdatedComponent(Delta2, Rot, true, Hit);
                        if (Hit.bBlockingHit && IsValidLandingSpot(UpdatedComponent->GetComponentLocation(), Hit))
                        {
                            ProcessLanded(Hit, RemainingTime, Iterations);
                            return;
                        }
                    }
                }
            }
            // A blocked body keeps only the velocity it can still use.
            if (!bJustTeleported && TimeTick >= MinTickTime && !HasOverrideRootMotion())
            {
                // Horizontal speed becomes what was really covered, so the body does not keep
                // pushing into a wall. The vertical speed is kept unless a ceiling was hit, so
                // gravity goes on building up while it slides down.
                const FVector Moved = UpdatedComponent->GetComponentLocation() - OldLocation;
                const FVector NewVel = Moved / TimeTick;
                Velocity.X = NewVel.X;
                Velocity.Y = NewVel.Y;
                if (Hit.Normal.Z < -KindaSmall && Velocity.Z > 0)
                    Velocity.Z = FMath::Min(Velocity.Z, NewVel.Z); // a ceiling stops the rise
            }
        }
    }
}

// ---- Jump and crouch ----

bool UCharacterMovementComponent::DoJump(bool bReplayingMovesIn)
{
    (void)bReplayingMovesIn;
    ACharacter* C = GetCharacterOwner();
    if (!C || !C->CanJump())
        return false;
    // Takes the larger value, so a body already rising at 600 is not slowed to 420, while one
    // falling at 800 is turned to 420 upward. The default reaches about 90 units: 420 squared over
    // twice 980.
    Velocity.Z = FMath::Max<double>(Velocity.Z, JumpZVelocity);
    // Clears the recorded floor as well. During a jump made in the air the mode is already falling
    // and the call changes nothing.
    SetMovementMode(MOVE_Falling);
    return true;
}

bool UCharacterMovementComponent::CanCrouchOrStandAt(const FVector& Location, float HalfHeight) const
{
    UWorld* World = GetWorld();
    const ACharacter* C = GetCharacterOwner();
    // Without a world there is nothing to collide with, so any spot has room.
    if (!World || !C || !C->GetCapsuleComponent())
        return true;
    // A hair smaller than the capsule, so that resting on the floor does not count.
    const FCollisionShape Shape = FCollisionShape::MakeCapsule(PawnRadius() - 0.01, HalfHeight - 0.01);
    return !World->OverlapBlockingTestByChannel(Location, UpdatedComponent->GetComponentQuat(),
                                                C->GetCapsuleComponent()->GetCollisionObjectType(), Shape,
                                                MakeQueryParams("CrouchTrace"));
}

void UCharacterMovementComponent::Crouch(bool bClientSimulation)
{
    ACharacter* C = GetCharacterOwner();
    if (!C || !C->GetCapsuleComponent())
        return;
    UCapsuleComponent* Capsule = C->GetCapsuleComponent();
    if (bClientSimulation)
    {
        // Another machine's crouch: the capsule follows, the replicated location stays.
        if (!C->bIsCrouched)
            StandingHalfHeightCache = Capsule->GetUnscaledCapsuleHalfHeight();
        // Without moving the root: correcting it here as well would shift the body twice, since
        // the received location already includes the crouch.
        Capsule->SetCapsuleSize(Capsule->GetUnscaledCapsuleRadius(), CrouchedHalfHeight);
        C->bIsCrouched = true;
        C->OnStartCrouch(0.f, 0.f);
        return;
    }
    if (!CanCrouchInCurrentState())
        return;
    const float OldHalfHeight = Capsule->GetUnscaledCapsuleHalfHeight();
    if (!C->bIsCrouched)
        StandingHalfHeightCache = OldHalfHeight;
    // The capsule already has the crouched height, or the character is crouched. At most the flag
    // and the event are still due, with a height change of 0.
    if (OldHalfHeight == CrouchedHalfHeight || C->bIsCrouched)
    {
        if (!C->bIsCrouched)
        {
            C->bIsCrouched = true;
            C->OnStartCrouch(0.f, 0.f);
        }
        return;
    }
    // Capsule sizes are set unscaled but the root moves in world units, so the ratio of scaled to
    // unscaled height converts between them.
    const float ComponentScale = OldHalfHeight > 0.f ? Capsule->GetScaledCapsuleHalfHeight() / OldHalfHeight : 1.f;
    Capsule->SetCapsuleSize(Capsule->GetUnscaledCapsuleRadius(), CrouchedHalfHeight);
    // Measured from the capsule afterwards, so it follows the size actually taken. Going from 88
    // to 40 gives 48, and at a scale of 2 the root moves by 96.
    const float HalfHeightAdjust = OldHalfHeight - Capsule->GetUnscaledCapsuleHalfHeight();
    const float ScaledHalfHeightAdjust = HalfHeightAdjust * ComponentScale;
    // In the air the root stays where it is and the capsule shrinks toward its centre, so the feet
    // come up.
    if (!bClientSimulation && bCrouchMaintainsBaseLocation && IsMovingOnGround())
    {
        // Feet stay where they were: the root goes down by the height given up.
        MoveUpdatedComponent(FVector(0, 0, -ScaledHalfHeightAdjust), UpdatedComponent->GetComponentQuat(), true, nullptr,
                             ETeleportType::TeleportPhysics);
    }
    // The floor distance was measured with the taller capsule and has to be found again.
    bForceNextFloorCheck = true;
    C->bIsCrouched = true;
    C->OnStartCrouch(HalfHeightAdjust, ScaledHalfHeightAdjust);
}

void UCharacterMovementComponent::UnCrouch(bool bClientSimulation)
{
    ACharacter* C = GetCharacterOwner();
    if (!C || !C->GetCapsuleComponent())
        return;
    UCapsuleComponent* Capsule = C->GetCapsuleComponent();
    // If no standing height was recorded, the present one is used, and the next test then just
    // clears the flag.
    const float StandingHalfHeight = StandingHalfHeightCache > 0.f ? StandingHalfHeightCache : Capsule->GetUnscaledCapsuleHalfHeight();
    const float OldHalfHeight = Capsule->GetUnscaledCapsuleHalfHeight();
    if (OldHalfHeight >= StandingHalfHeight)
    {
        if (C->bIsCrouched)
        {
            C->bIsCrouched = false;
            C->OnEndCrouch(0.f, 0.f);
        }
        return;
    }
    const float ComponentScale = OldHalfHeight > 0.f ? Capsule->GetScaledCapsuleHalfHeight() / OldHalfHeight : 1.f;
    const float HalfHeightAdjust = StandingHalfHeight - OldHalfHeight;
    const float ScaledHalfHeightAdjust = HalfHeightAdjust * ComponentScale;
    if (!bClientSimulation)
    {
        // Stand only where there is room; otherwise stay crouched and try again next step.
        const FVector PawnLocation = UpdatedComponent->GetComponentLocation();
        // On the ground the root has to rise by the height gained to keep the feet in place. In
        // the air the capsule grows around its centre in both directions.
        const bool bRaise = bCrouchMaintainsBaseLocation && IsMovingOnGround();
        const FVector StandLocation = PawnLocation + FVector(0, 0, bRaise ? ScaledHalfHeightAdjust : 0.f);
        // Tests the full standing size at the final place. On failure neither the capsule nor
        // bIsCrouched has changed yet.
        if (!CanCrouchOrStandAt(StandLocation, StandingHalfHeight * ComponentScale))
            return;
        // Raised before the capsule grows, because growing first would put its lower end into the
        // floor. No sweep is needed, as the target has just been tested.
        if (bRaise)
            MoveUpdatedComponent(StandLocation - PawnLocation, UpdatedComponent->GetComponentQuat(), false, nullptr,
                                 ETeleportType::TeleportPhysics);
    }
    Capsule->SetCapsuleSize(Capsule->GetUnscaledCapsuleRadius(), StandingHalfHeight);
    bForceNextFloorCheck = true;
    C->bIsCrouched = false;
    C->OnEndCrouch(HalfHeightAdjust, ScaledHalfHeightAdjust);
}

// ---- Root motion ----

uint16 UCharacterMovementComponent::ApplyRootMotionSource(TSharedPtr<FRootMotionSource> Source)
{
    // Returns 0 for a null source, and the group is not touched.
    if (!Source)
        return 0;
    // The source is moved into the group, but a caller that kept its own pointer still shares the
    // same object and sees its time advance.
    return CurrentRootMotion.ApplyRootMotionSource(std::move(Source));
}

void UCharacterMovementComponent::RemoveRootMotionSource(FName InstanceName) { CurrentRootMotion.RemoveByName(InstanceName); }

void UCharacterMovementComponent::RemoveRootMotionSourceByID(uint16 RootMotionSourceID) { CurrentRootMotion.RemoveByID(RootMotionSourceID); }

TSharedPtr<FRootMotionSource> UCharacterMovementComponent::GetRootMotionSource(FName InstanceName) const
{
    return CurrentRootMotion.GetByName(InstanceName);
}
