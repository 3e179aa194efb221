// The shared movement component: speeds, sprint ramp and drain, the paid jump, the dodge source,
// the refuge check and the admission freeze, with the sprint bit in every saved move.
#include "Combat/KRVPracticeMovement.h"
#include "Combat/KRVMovementDefinitions.h"

#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Practice/KRVPracticeCharacter.h"

// Limits speed, charges stamina and refuses moves from the owning character's combat state.
// MakeContext gathers that state from a practice or survival character, and the speed queries, the
// jump and the per-move update read it. Sprint intent enters through SetSprintRequested, through
// the compressed flag of a received move, or through PrepMoveFor on replay, and changing it
// restarts the ramp. OnMovementUpdated then advances the ramp and, with authority, drains stamina
// until an exhaustion latch ends the sprint. Dodges run as a root motion source that replaces
// normal velocity, and ResetMovementState clears all of this together.
IMPLEMENT_CLASS(UKRVPracticeMovement)

const FName UKRVPracticeMovement::DodgeSourceName("KRVPracticeDodge");

namespace
{
// Also reused as a length in MoveUpdatedComponentImpl, where a move must bring the pawn nearer to
// the refuge by more than this before it can be refused.
constexpr double StaminaEpsilon = 0.000001;
// Compared with a dot product that is not normalised, so it is an acceleration along the facing
// direction, not a cosine. A purely sideways push gives about 0 and counts as neither forward nor
// backward.
constexpr double ForwardPushDot = 0.1;
constexpr uint16 DodgePriority = 100;
// The capsule radius plus a margin: how near the refuge box a refused pawn may come.
constexpr double RefugeStopCm = 34.1;

// Horizontal distance from P to the box (0 inside its footprint) and the nearest footprint point.
double HorizontalDistanceToBox(const FBox& Box, const FVector& P, FVector& OutNearest)
{
    // Clamping each axis gives the nearest footprint point. With a box from 0 to 100 on X and Y
    // and P at (130, 140), the nearest point is (100, 100) and the distance is 50. Height is
    // copied from P, so it adds nothing.
    OutNearest = FVector(FMath::Clamp(P.X, Box.Min.X, Box.Max.X), FMath::Clamp(P.Y, Box.Min.Y, Box.Max.Y), P.Z);
    return FVector(P.X - OutNearest.X, P.Y - OutNearest.Y, 0.0).Size();
}
} // namespace

// ---- Saved moves ----

void FKRVSavedMove::Clear()
{
    FSavedMove_Character::Clear();
    bSprint = false;
    SprintRamp = 0.f;
}

void FKRVSavedMove::SetMoveFor(ACharacter* Character, float InDeltaTime, const FVector& NewAccel,
                               FNetworkPredictionData_Client_Character& ClientData)
{
    FSavedMove_Character::SetMoveFor(Character, InDeltaTime, NewAccel, ClientData);
    if (const auto* Move = Character ? Cast<UKRVPracticeMovement>(Character->GetCharacterMovementBase()) : nullptr)
    {
        bSprint = Move->bSprintRequested;
        // The ramp is stored as it stands before this move advances it, which is the value a
        // replay has to start from.
        SprintRamp = Move->SprintRamp;
    }
}

bool FKRVSavedMove::CanCombineWith(const FSavedMovePtr& NewMove, ACharacter* Character, float MaxDelta) const
{
    const auto* Other = static_cast<const FKRVSavedMove*>(NewMove.get());
    // A combined move is simulated as one step with one starting ramp. While the sprint is still
    // building up, merging two steps would change the speed reached, so sprinting moves merge only
    // once the ramp is full.
    if (!Other || Other->bSprint != bSprint || (bSprint && SprintRamp < 1.f))
        return false;
    return FSavedMove_Character::CanCombineWith(NewMove, Character, MaxDelta);
}

void FKRVSavedMove::PrepMoveFor(ACharacter* Character)
{
    FSavedMove_Character::PrepMoveFor(Character);
    auto* Move = Character ? Cast<UKRVPracticeMovement>(Character->GetCharacterMovementBase()) : nullptr;
    if (!Move)
        return;
    if (Move->bSprintRequested != bSprint)
        Move->SprintRamp = 0.f;
    Move->bSprintRequested = bSprint;
    // A move without the sprint bit releases the exhaustion latch, as a live release does. With
    // the bit set the latch keeps its present value, because the saved move does not record it.
    if (!bSprint)
        Move->bSprintExhausted = false;
    Move->SprintRamp = SprintRamp;
}

uint8 FKRVSavedMove::GetCompressedFlags() const
{
    // The sprint bit travels beside the engine's own bits, and UpdateFromCompressedFlags reads it
    // back with the same mask.
    return uint8(FSavedMove_Character::GetCompressedFlags() | (bSprint ? UKRVPracticeMovement::SprintFlag : 0));
}

FSavedMovePtr FKRVPredictionData::AllocateNewMove() { return MakeShared<FKRVSavedMove>(); }

// ---- Context ----

UKRVPracticeMovement::UKRVPracticeMovement() = default;

FKRVMovementContext UKRVPracticeMovement::MakeContext() const
{
    // For an owner of neither character type Values stays null, and callers test that to fall back
    // to the engine's behaviour. When Values is set, Fighter is set too.
    FKRVMovementContext Context;
    if (AKRVPracticeCharacter* Practice = Cast<AKRVPracticeCharacter>(GetCharacterOwner()))
    {
        Context.Practice = Practice;
        Context.Values = &Practice->MovementValues;
        Context.Fighter = &Practice->Fighter;
        Context.Now = Practice->GetSimulationTime();
        Context.DodgeUntil = Practice->DodgeUntil;
        // With authority the fighter's stamina is the figure that gets charged; elsewhere the
        // character's separate stamina field is read. The context holds a copy, so it goes stale
        // as soon as stamina is spent.
        Context.Stamina = Practice->HasAuthority() ? Practice->Fighter.Stamina : double(Practice->PracticeStamina);
        Context.bCanAct = Practice->IsCombatReady();
        return Context;
    }
    AKRVCharacter* Pawn = Cast<AKRVCharacter>(GetCharacterOwner());
    if (!Pawn)
        return Context;
    Context.Survival = Pawn;
    Context.Values = &Pawn->MovementValues;
    Context.Fighter = &Pawn->Fighter;
    Context.Now = Pawn->GetSimulationTime();
    Context.DodgeUntil = Pawn->DodgeUntil;
    Context.Stamina = Pawn->HasAuthority() ? Pawn->Fighter.Stamina : double(Pawn->Stamina);
    Context.bCanAct = Pawn->IsCombatReady();
    return Context;
}

double UKRVPracticeMovement::GetForwardAccelerationDot() const
{
    const ACharacter* Owner = GetCharacterOwner();
    const USceneComponent* Root = Owner ? Owner->GetRootComponent() : nullptr;
    const FVector Forward = Root ? Root->GetForwardVector() : FVector(1, 0, 0);
    return FVector::DotProduct(Forward, GetCurrentAcceleration());
}

bool UKRVPracticeMovement::IsSprinting(const FKRVMovementContext& C) const
{
    // The conditions are evaluated afresh on every call, so crouching, leaving the ground or
    // starting a dodge ends the sprint without touching the request. Exhaustion is different: it
    // is latched, so regained stamina does not resume a sprint while the request is still held.
    return C.Values && C.bCanAct && bSprintRequested && !bSprintExhausted && !IsCrouching() && IsMovingOnGround() &&
           C.Stamina > StaminaEpsilon && C.Now >= C.DodgeUntil && GetForwardAccelerationDot() > ForwardPushDot;
}

bool UKRVPracticeMovement::IsSprinting() const { return IsSprinting(MakeContext()); }

// ---- Engine overrides ----

float UKRVPracticeMovement::GetMaxSpeed() const
{
    const FKRVMovementContext C = MakeContext();
    if (!C.Values)
        return Super::GetMaxSpeed();
    const FKRVPracticeMovementValues& V = *C.Values;
    // The order decides which limit wins: an owner that cannot act gets 0, crouching beats moving
    // backward, and both beat sprinting.
    if (!C.bCanAct)
        return 0.f;
    if (IsCrouching())
        return float(V.CrouchSpeed);
    if (GetForwardAccelerationDot() < -ForwardPushDot)
        return float(V.BackwardSpeed);
    // The ramp blends from walk to sprint speed. With walk 300, sprint 500 and a ramp of 0.5, the
    // limit is 400.
    if (IsSprinting(C))
        return float(V.WalkSpeed + FMath::Clamp(double(SprintRamp), 0.0, 1.0) * (V.SprintSpeed - V.WalkSpeed));
    return float(V.WalkSpeed);
}

float UKRVPracticeMovement::GetMaxAcceleration() const
{
    const FKRVMovementContext C = MakeContext();
    // Reaching a sprint speed of 600 in 0.5 seconds takes an acceleration of 1200. A duration of
    // zero uses the engine's value instead and avoids the division. Values needs no null test here
    // because IsSprinting has already required it.
    if (IsSprinting(C) && C.Values->SprintAccelerationSeconds > 0.0)
        return float(C.Values->SprintSpeed / C.Values->SprintAccelerationSeconds);
    return Super::GetMaxAcceleration();
}

void UKRVPracticeMovement::ClampHorizontalSpeed(double MaxSpeed)
{
    const double Horizontal = FVector(Velocity.X, Velocity.Y, 0.0).Size();
    if (Horizontal > MaxSpeed && Horizontal > 0.0)
    {
        // Scaling both axes alike keeps the heading, and Z is left to gravity and jumps. A
        // velocity of (300, 400) limited to 250 becomes (150, 200).
        const double Scale = MaxSpeed / Horizontal;
        Velocity.X *= Scale;
        Velocity.Y *= Scale;
    }
}

void UKRVPracticeMovement::OnMovementUpdated(float DeltaSeconds, const FVector& OldLocation, const FVector& OldVelocity)
{
    Super::OnMovementUpdated(DeltaSeconds, OldLocation, OldVelocity);
    FKRVMovementContext C = MakeContext();
    if (!C.Values || !std::isfinite(DeltaSeconds) || !(DeltaSeconds > 0.f))
        return;
    const FKRVPracticeMovementValues& V = *C.Values;

    if (IsSprinting(C))
    {
        SprintRamp = V.SprintAccelerationSeconds > 0.0
                         ? float(std::min(double(SprintRamp) + DeltaSeconds / V.SprintAccelerationSeconds, 1.0))
                         : 1.f;
        const ACharacter* Owner = GetCharacterOwner();
        const FVector Now = UpdatedComponent ? UpdatedComponent->GetComponentLocation() : OldLocation;
        // This is a squared length, so the 0.0001 below means 0.01 cm of travel. Running against a
        // wall therefore costs no stamina, although the ramp still grows.
        const double Moved = FVector(Now.X - OldLocation.X, Now.Y - OldLocation.Y, 0.0).SizeSquared();
        if (Owner && Owner->HasAuthority() && C.Fighter && Moved > 0.0001)
        {
            // The charge is cut to what remains, so the last step can empty the pool instead of
            // being refused. At 10 per second, a 0.1 second step costs 1, but with 0.4 left it
            // costs 0.4.
            const double Amount = std::min(double(DeltaSeconds) * V.SprintStaminaPerSecond, C.Fighter->Stamina);
            if (Amount > 0.0 && C.Fighter->TrySpendStamina(C.Now, Amount) && C.Practice)
                C.Practice->SprintSpent += Amount;
            if (C.Fighter->Stamina <= StaminaEpsilon)
                bSprintExhausted = true;
        }
    }
    else
        SprintRamp = 0.f;

    // The context is rebuilt because the drain above may have changed the stamina that C copied at
    // the start.
    C = MakeContext();
    if (C.Stamina <= StaminaEpsilon && bSprintRequested)
        bSprintExhausted = true;
    if (IsSprinting(C))
        return;
    // A dodge or other override root motion may exceed the walking limit, so the clamp below must
    // not cut its velocity.
    if (C.Now < C.DodgeUntil || HasOverrideRootMotion())
        return;
    // Leaving a sprint drops the speed at once.
    ClampHorizontalSpeed(GetMaxSpeed());
}

bool UKRVPracticeMovement::DoJump(bool bReplayingMoves)
{
    const FKRVMovementContext C = MakeContext();
    if (!C.Values)
        return Super::DoJump(bReplayingMoves);
    const FKRVPracticeMovementValues& V = *C.Values;
    // Every machine checks the price, but payment happens only with authority. The tolerance lets
    // a character whose stamina equals the cost still jump.
    if (!C.bCanAct || !IsMovingOnGround() || C.Now < C.DodgeUntil || V.JumpStamina > C.Stamina + StaminaEpsilon)
        return false;
    // Kept because the engine's jump launches the pawn before the payment is tried; a refused
    // payment puts both values back.
    const FVector VelocityBefore = Velocity;
    const EMovementMode ModeBefore = MovementMode;
    if (!Super::DoJump(bReplayingMoves))
        return false;
    ACharacter* Owner = GetCharacterOwner();
    if (Owner->HasAuthority())
    {
        // The commit's push reaches a survival pawn mid-move; the same life leaves velocity and mode alone.
        const bool bPaid = C.Survival ? C.Survival->RequestJumpStamina(V.JumpStamina)
                                      : C.Fighter->TrySpendStamina(C.Now, V.JumpStamina);
        if (!bPaid)
        {
            Velocity = VelocityBefore;
            SetMovementMode(ModeBefore);
            return false;
        }
        if (C.Practice)
        {
            ++C.Practice->AcceptedJumps;
            C.Practice->JumpSpent += V.JumpStamina;
        }
        Owner->ForceNetUpdate();
    }
    // The sprint must be requested again after a jump, and its ramp then starts from zero.
    SetSprintRequested(false);
    // A jump never carries sprint speed.
    ClampHorizontalSpeed(V.WalkSpeed);
    return true;
}

bool UKRVPracticeMovement::MoveUpdatedComponentImpl(const FVector& Delta, const FQuat& NewRotation, bool bSweep,
                                                    FHitResult* OutHit, ETeleportType Teleport)
{
    AKRVCharacter* Pawn = Cast<AKRVCharacter>(GetCharacterOwner());
    if (Pawn && Teleport == ETeleportType::None)
    {
        // An unadmitted body never moves except by teleport.
        if (!Pawn->ProfileReady || !Pawn->Life.IsValid())
        {
            // Clearing the velocity as well stops speed from building up behind the refused moves
            // and being released on admission.
            Velocity = FVector::ZeroVector;
            if (OutHit)
                *OutHit = FHitResult();
            return false;
        }
        if (UpdatedComponent)
        {
            const FBox& Refuge = GetRefugeBounds();
            const FVector From = UpdatedComponent->GetComponentLocation();
            FVector Nearest, NearestAfter;
            const double Before = HorizontalDistanceToBox(Refuge, From, Nearest);
            const double After = HorizontalDistanceToBox(Refuge, From + Delta, NearestAfter);
            FString Refusal;
            // Only a move that starts outside, ends within the stop distance and gets nearer is
            // tested. Going from 40 cm to 30 cm needs admission; going from 30 to 33, or staying
            // inside the box, does not. Admission comes last, so ordinary moves skip that check.
            if (!IsInsideInclusive(Refuge, From) && After < RefugeStopCm && After < Before - StaminaEpsilon &&
                !Pawn->CheckRefugeAdmission(Refusal))
            {
                Pawn->Feedback = Refusal;
                if (OutHit)
                {
                    FVector Normal = FVector(From.X - Nearest.X, From.Y - Nearest.Y, 0.0);
                    // A pawn almost on the footprint's edge gives no usable direction away from
                    // the box, so the reverse of its move stands in as the wall normal.
                    if (Normal.Size() < 0.0001)
                        Normal = -FVector(Delta.X, Delta.Y, 0.0);
                    Normal = Normal.GetSafeNormal();
                    *OutHit = FHitResult();
                    OutHit->bBlockingHit = true;
                    // Time zero reports a wall met at the very start, so none of the move counts
                    // as travelled.
                    OutHit->Time = 0.0;
                    OutHit->Location = From;
                    OutHit->ImpactPoint = From;
                    OutHit->TraceStart = From;
                    OutHit->TraceEnd = From + Delta;
                    OutHit->Normal = Normal;
                    OutHit->ImpactNormal = Normal;
                }
                return false;
            }
        }
    }
    return Super::MoveUpdatedComponentImpl(Delta, NewRotation, bSweep, OutHit, Teleport);
}

void UKRVPracticeMovement::UpdateFromCompressedFlags(uint8 Flags)
{
    Super::UpdateFromCompressedFlags(Flags);
    const bool bSprintBit = (Flags & SprintFlag) != 0;
    // After a reset, sprint bits are ignored until one move arrives with the bit clear. A key held
    // through the reset, or a move sent before it, therefore cannot restart the sprint. For the
    // bits set, set, clear, set, only the last one starts it.
    if (bIgnoreClientSprint)
    {
        if (!bSprintBit)
            bIgnoreClientSprint = false;
        if (bSprintRequested)
            SprintRamp = 0.f;
        bSprintRequested = false;
        bSprintExhausted = false;
        return;
    }
    if (bSprintRequested != bSprintBit)
        SprintRamp = 0.f;
    bSprintRequested = bSprintBit;
    if (!bSprintBit)
        bSprintExhausted = false;
}

FNetworkPredictionData_Client_Character* UKRVPracticeMovement::GetPredictionData_Client() const
{
    // Created on first use and then reused. The derived type matters because its AllocateNewMove
    // supplies saved moves that carry the sprint bit and ramp.
    if (!ClientPredictionData)
        ClientPredictionData = new FKRVPredictionData(*this);
    return ClientPredictionData;
}

// ---- Own operations ----

void UKRVPracticeMovement::SetSprintRequested(bool bRequested)
{
    // Repeating the same request leaves the ramp alone. Releasing clears exhaustion, so a tired
    // player has to let go and ask again.
    if (bRequested != bSprintRequested)
        SprintRamp = 0.f;
    bSprintRequested = bRequested;
    if (!bRequested)
        bSprintExhausted = false;
}

void UKRVPracticeMovement::StartDodge(const FVector& Direction, float Distance, float Seconds)
{
    // Removing the source by name first keeps two dodges from running together.
    RemoveRootMotionSource(DodgeSourceName);
    if (bSprintRequested)
        SprintRamp = 0.f;
    bSprintRequested = false;
    bSprintExhausted = false;

    auto Source = MakeShared<FRootMotionSource_ConstantForce>();
    Source->InstanceName = DodgeSourceName;
    Source->Priority = DodgePriority;
    Source->AccumulateMode = ERootMotionAccumulateMode::Override;
    Source->Duration = Seconds;
    Source->Settings.SetFlag(ERootMotionSourceSettingsFlags::IgnoreZAccumulate);
    // Allows the last tick to be scaled to the time left, so a frame that runs past the end does
    // not lengthen the dodge.
    Source->Settings.UnSetFlag(ERootMotionSourceSettingsFlags::DisablePartialEndTick);
    FVector Horizontal(Direction.X, Direction.Y, 0.0);
    Horizontal = Horizontal.Size() < 0.0001 ? FVector::ZeroVector : Horizontal.GetSafeNormal();
    // For this source the force is a velocity: 300 cm in 0.5 seconds gives 600 cm/s. A zero
    // duration or direction gives no push.
    Source->Force = Seconds > 0.f ? Horizontal * (double(Distance) / double(Seconds)) : FVector::ZeroVector;
    Source->FinishVelocityParams.Mode = ERootMotionFinishVelocityMode::SetVelocity;
    // Without this the pawn would leave the dodge still moving at dodge speed.
    Source->FinishVelocityParams.SetVelocity = FVector::ZeroVector;
    ApplyRootMotionSource(Source);
}

void UKRVPracticeMovement::EndDodge() { RemoveRootMotionSource(DodgeSourceName); }

void UKRVPracticeMovement::ResetMovementState()
{
    const ACharacter* Owner = GetCharacterOwner();
    // The latch is needed only where another machine sends the moves; a locally controlled pawn
    // sets its request directly.
    bIgnoreClientSprint = Owner && Owner->HasAuthority() && !Owner->IsLocallyControlled();
    SprintRamp = 0.f;
    bSprintRequested = false;
    bSprintExhausted = false;
    RemoveRootMotionSource(DodgeSourceName);
    StopMovementImmediately();
    if (Owner && !Owner->HasAuthority() && Owner->IsLocallyControlled() && HasPredictionData_Client())
    {
        FNetworkPredictionData_Client_Character* Data = GetPredictionData_Client();
        // Moves recorded before the reset must not be replayed on top of the new state. The check
        // above avoids creating prediction data merely to empty it.
        Data->SavedMoves.clear();
        Data->PendingMove = nullptr;
        Data->LastAckedMove = nullptr;
        Data->bUpdatePosition = false;
    }
}

bool LoadPawnMovementValues(FKRVPracticeMovementValues& Values, UKRVPracticeMovement* Move, FString& Error)
{
    FKRVPracticeDefinitions Definitions;
    if (!LoadPracticeDefinitions(Definitions, Error))
        return false;
    // Values is written only after a successful load, so a failure leaves the previous numbers in
    // place. The jump speed is also copied into the component, because the engine's own jump reads
    // it there.
    Values = Definitions.Movement;
    if (Move)
        Move->JumpZVelocity = float(Values.JumpZVelocity);
    return true;
}
