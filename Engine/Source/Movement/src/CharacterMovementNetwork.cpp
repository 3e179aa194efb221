// Prediction on the owning client, the host's handling of client moves, and simulated proxies.
#include "CharacterMovementComponent.h"
#include "Logging.h"
#include "NetSerialization.h"
#include "NetWorld.h"
#include "World.h"

namespace
{
// Only NaN is tested here. There is no bound on size as in SaneVector, so large angles pass.
bool FiniteRotator(const FRotator& R) { return !R.ContainsNaN(); }

// Anything beyond this is not a place in our worlds.
constexpr double MaxWireCoordinate = 1e7;

// Every component must lie within plus or minus MaxWireCoordinate, so (0, 2e7, 0) fails and (-1e7,
// 0, 0) passes. The same bound serves locations, velocities and accelerations read from the wire.
bool SaneVector(const FVector& V) { return !V.ContainsNaN() && V.GetMax() <= MaxWireCoordinate && V.GetMin() >= -MaxWireCoordinate; }
} // namespace

// ---- Saved moves ----

void FSavedMove_Character::Clear() { *this = FSavedMove_Character(); }

// Takes the state before the move runs, so it must be called ahead of PerformMovement; PostUpdate
// fills in the results afterwards. CurrentTimeStamp has already been advanced by the caller, so
// TimeStamp marks the end of the move, which spans TimeStamp - DeltaTime to TimeStamp.
void FSavedMove_Character::SetMoveFor(ACharacter* Character, float InDeltaTime, const FVector& NewAccel,
                                      FNetworkPredictionData_Client_Character& ClientData)
{
    UCharacterMovementComponent* Move = Character->GetCharacterMovement();
    DeltaTime = InDeltaTime;
    Acceleration = NewAccel;
    TimeStamp = ClientData.CurrentTimeStamp;
    bPressedJump = Character->bPressedJump;
    JumpKeyHoldTime = Character->JumpKeyHoldTime;
    JumpCurrentCount = Character->JumpCurrentCount;
    bWantsToCrouch = Move && Move->bWantsToCrouch;
    ControlRotation = Character->GetControlRotation();
    StartLocation = Character->GetActorLocation();
    StartRotation = Character->GetActorRotation();
    StartVelocity = Move ? Move->Velocity : FVector::ZeroVector;
    StartMovementMode = Move ? Move->MovementMode : MOVE_None;
    if (Move)
        SavedRootMotion = Move->CurrentRootMotion;
}

// Called on the older, pending move, which has already run, with a newer one that has not. That is
// why this move's end state can be tested but only the start state of NewMove.
bool FSavedMove_Character::CanCombineWith(const FSavedMovePtr& NewMove, ACharacter* Character, float MaxDelta) const
{
    (void)Character;
    if (!NewMove)
        return false;
    // Root motion, changes of input or mode and long moves travel on their own.
    if (SavedRootMotion.HasActiveRootMotionSources() || NewMove->SavedRootMotion.HasActiveRootMotionSources())
        return false;
    // A jump press is tied to the frame it happened in, so neither move may carry one, even when
    // the flags agree.
    if (GetCompressedFlags() != NewMove->GetCompressedFlags() || bPressedJump || NewMove->bPressedJump)
        return false;
    // Starting or stopping input keeps its own move, even where the tolerance in the next test
    // would call the two accelerations equal.
    if (Acceleration.IsZero() != NewMove->Acceleration.IsZero())
        return false;
    if (!Acceleration.IsZero() && !Acceleration.Equals(NewMove->Acceleration, 1e-2))
        return false;
    // The merged step must still be one the host accepts. With MaxDelta at 0.1, steps of 0.06 and
    // 0.05 add up to 0.11 and stay apart.
    if (DeltaTime + NewMove->DeltaTime > MaxDelta)
        return false;
    // The mode must hold from the start of the pending move to the start of the new one. A pending
    // move that began walking and ended falling cannot be rerun as one step. EndMovementMode comes
    // from PostUpdate, so that must have run.
    if (EndMovementMode != NewMove->StartMovementMode || StartMovementMode != EndMovementMode)
        return false;
    // JumpCurrentCount is taken at the start of each move, so a difference means the count changed
    // while the pending move ran.
    if (JumpCurrentCount != NewMove->JumpCurrentCount)
        return false;
    return !ControlRotation.ContainsNaN() && ControlRotation.Equals(NewMove->ControlRotation, 1e-3);
}

// Restores the input a move was recorded with, just before it is replayed. It must come before
// MoveAutonomous: with bPressedJump already set to the saved value,
// UpdateFromCompressedFlagsInternal sees no fresh press and leaves the restored JumpKeyHoldTime
// alone. Location and velocity are left as they are, since the replay continues from the corrected
// state.
void FSavedMove_Character::PrepMoveFor(ACharacter* Character)
{
    UCharacterMovementComponent* Move = Character->GetCharacterMovement();
    Character->bPressedJump = bPressedJump;
    Character->JumpKeyHoldTime = JumpKeyHoldTime;
    Character->JumpCurrentCount = JumpCurrentCount;
    if (Move)
    {
        Move->bWantsToCrouch = bWantsToCrouch;
        // Sources both hold resume at the time this move saw; the correction decides which exist.
        Move->CurrentRootMotion.UpdateStateFrom(SavedRootMotion);
    }
}

// Built from the saved input, not from the live character, so a move sent again or replayed yields
// the same bits. UpdateFromCompressedFlagsInternal is the reader and must handle the same flags.
uint8 FSavedMove_Character::GetCompressedFlags() const
{
    uint8 Result = 0;
    if (bPressedJump)
        Result |= FLAG_JumpPressed;
    if (bWantsToCrouch)
        Result |= FLAG_WantsToCrouch;
    return Result;
}

// Records where the move ended. SavedLocation becomes the position claimed to the host, and
// EndMovementMode decides later merging. It runs again after each replay, so a move sent
// afterwards claims the replayed result.
void FSavedMove_Character::PostUpdate(ACharacter* Character)
{
    const UCharacterMovementComponent* Move = Character->GetCharacterMovement();
    SavedLocation = Character->GetActorLocation();
    SavedRotation = Character->GetActorRotation();
    SavedVelocity = Move ? Move->Velocity : FVector::ZeroVector;
    EndMovementMode = Move ? Move->MovementMode : MOVE_None;
}

// A move that differs from the last acknowledged one in flags, end mode or acceleration is sent at
// once instead of being held back. Until something has been acknowledged, each move counts as
// important.
bool FSavedMove_Character::IsImportantMove(const FSavedMovePtr& LastAckedMove) const
{
    if (!LastAckedMove)
        return true;
    return GetCompressedFlags() != LastAckedMove->GetCompressedFlags() || EndMovementMode != LastAckedMove->EndMovementMode ||
           !Acceleration.Equals(LastAckedMove->Acceleration, 1e-2);
}

FNetworkPredictionData_Client_Character::FNetworkPredictionData_Client_Character(const UCharacterMovementComponent& Movement)
    : MaxMoveDeltaTime(Movement.MaxMoveDeltaTime)
{
}

FSavedMovePtr FNetworkPredictionData_Client_Character::AllocateNewMove() { return MakeShared<FSavedMove_Character>(); }

// The new move is not put in SavedMoves here; ReplicateMoveToServer adds it once it has run, so
// the list holds only moves with a recorded result.
FSavedMovePtr FNetworkPredictionData_Client_Character::CreateSavedMove()
{
    // A host that stopped answering: forget the oldest rather than grow without bound.
    if (Num(SavedMoves) >= MaxSavedMoveCount)
    {
        SavedMoves.erase(SavedMoves.begin());
        // The move just dropped may have been the pending one, which must then not be merged or
        // sent. LastSentMove needs no such care, because CallServerMove checks that it is still in
        // the list.
        if (PendingMove && std::find(SavedMoves.begin(), SavedMoves.end(), PendingMove) == SavedMoves.end())
            PendingMove = nullptr;
    }
    FSavedMovePtr Move = AllocateNewMove();
    Move->Clear();
    return Move;
}

FNetworkPredictionData_Client_Character* UCharacterMovementComponent::GetPredictionData_Client() const
{
    // Created on first use and owned by this component through a plain pointer.
    // ResetPredictionData_Client deletes it, so a pointer obtained here must not be kept across a
    // reset.
    if (!ClientPredictionData)
        ClientPredictionData = new FNetworkPredictionData_Client_Character(*this);
    return ClientPredictionData;
}

void UCharacterMovementComponent::ResetPredictionData_Client()
{
    delete ClientPredictionData;
    ClientPredictionData = nullptr;
}

void UCharacterMovementComponent::ResetPredictionData_Server()
{
    // Whatever is not copied returns to its default, including the client's time line and pending
    // answers. The counters, the warning time and the step budget carry over, so a reset does not
    // refill the budget or restart the log throttle.
    FNetworkPredictionData_Server_Character Fresh;
    Fresh.RefusedMoves = ServerData.RefusedMoves;
    Fresh.StaleMoves = ServerData.StaleMoves;
    Fresh.LastWarningTime = ServerData.LastWarningTime;
    Fresh.Corrections = ServerData.Corrections;
    Fresh.StepTokens = ServerData.StepTokens;
    Fresh.StepTokensAt = ServerData.StepTokensAt;
    Fresh.FrameStepsFrame = ServerData.FrameStepsFrame;
    Fresh.FrameSteps = ServerData.FrameSteps;
    ServerData = Fresh;
}

// ---- Wire ----

namespace CharacterMoveWire
{
namespace
{
// The first byte of a packet names its kind, and the readers reject a packet whose kind they do
// not expect.
constexpr uint8 ServerMoveKind = 0x4D;   // 'M'
constexpr uint8 AckKind = 0x41;          // 'A'
constexpr uint8 AdjustKind = 0x43;       // 'C'
} // namespace

void WriteServerMovePacket(const TArray<FCharacterNetworkMove>& Moves, TArray<uint8>& Out)
{
    FNetWriter W;
    W.WriteU8(ServerMoveKind);
    // When there are too many moves the newest are kept, in their original order. With 5 moves and
    // a limit of 3 the loop starts at index 2. Oldest first matters, because the host skips a move
    // whose stamp does not rise.
    const size_t Count = FMath::Min(Moves.size(), static_cast<size_t>(MaxMovesPerPacket));
    W.WriteU8(static_cast<uint8>(Count));
    for (size_t I = Moves.size() - Count; I < Moves.size(); ++I)
    {
        const FCharacterNetworkMove& M = Moves[I];
        NetWrite(W, M.TimeStamp);
        NetWrite(W, M.DeltaTime);
        NetWrite(W, M.Acceleration);
        NetWrite(W, M.ClientLocation);
        W.WriteU8(M.CompressedFlags);
        NetWrite(W, M.ControlRotation);
        W.WriteU8(M.MovementMode);
    }
    Out = W.GetBuffer();
}

// Reads the fields in exactly the order WriteServerMovePacket writes them, so both must change
// together. It checks shape only; ReceiveServerMovePacket checks the values. After a false return
// Out may hold some of the moves and must not be used.
bool ReadServerMovePacket(const TArray<uint8>& Bytes, TArray<FCharacterNetworkMove>& Out)
{
    Out.clear();
    FNetReader R(Bytes);
    uint8 Kind = 0, Count = 0;
    if (!R.ReadU8(Kind) || Kind != ServerMoveKind || !R.ReadU8(Count) || Count == 0 || Count > MaxMovesPerPacket)
        return false;
    for (uint8 I = 0; I < Count; ++I)
    {
        FCharacterNetworkMove M;
        if (!NetRead(R, M.TimeStamp) || !NetRead(R, M.DeltaTime) || !NetRead(R, M.Acceleration) || !NetRead(R, M.ClientLocation) ||
            !R.ReadU8(M.CompressedFlags) || !NetRead(R, M.ControlRotation) || !R.ReadU8(M.MovementMode))
            return false;
        Out.push_back(M);
    }
    // Bytes left over after the last move make the packet malformed too.
    return !R.IsError() && R.AtEnd();
}

void WriteResponse(const FCharacterMoveResponse& Response, TArray<uint8>& Out)
{
    FNetWriter W;
    W.WriteU8(Response.bAckOnly ? AckKind : AdjustKind);
    NetWrite(W, Response.TimeStamp);
    // An acknowledgement stops after the time stamp, as the client's own result stands. Only a
    // correction carries state.
    if (!Response.bAckOnly)
    {
        NetWrite(W, Response.Location);
        NetWrite(W, Response.Velocity);
        W.WriteU8(Response.MovementMode);
        Response.RootMotion.NetWrite(W);
    }
    Out = W.GetBuffer();
}

// Unlike the reader for moves, this one also checks values, so ClientAdjust can apply the result
// directly. Out may be partly filled when it returns false.
bool ReadResponse(const TArray<uint8>& Bytes, FCharacterMoveResponse& Out)
{
    Out = FCharacterMoveResponse();
    FNetReader R(Bytes);
    uint8 Kind = 0;
    if (!R.ReadU8(Kind) || (Kind != AckKind && Kind != AdjustKind) || !NetRead(R, Out.TimeStamp) || !FMath::IsFinite(Out.TimeStamp))
        return false;
    Out.bAckOnly = Kind == AckKind;
    if (!Out.bAckOnly)
    {
        if (!NetRead(R, Out.Location) || !NetRead(R, Out.Velocity) || !R.ReadU8(Out.MovementMode) ||
            Out.MovementMode > MOVE_Custom || !Out.RootMotion.NetRead(R))
            return false;
        if (!SaneVector(Out.Location) || !SaneVector(Out.Velocity))
            return false;
    }
    return !R.IsError() && R.AtEnd();
}
} // namespace CharacterMoveWire

// ---- Owning client ----

void UCharacterMovementComponent::ReplicateMoveToServer(float DeltaTime, const FVector& NewAcceleration)
{
    // Runs one frame of the owning client: apply a waiting correction, record the input, merge
    // with the pending move if possible, simulate at once, then send or hold the result. The
    // client does not wait for the host; SavedMoves keeps what is needed to redo the work if the
    // host disagrees.
    ACharacter* C = GetCharacterOwner();
    FNetworkPredictionData_Client_Character* CD = GetPredictionData_Client_Character();
    if (!C || !CD)
        return;
    // The replay comes first so that the new move starts from the corrected state.
    if (CD->bUpdatePosition)
        ClientUpdatePositionAfterServerUpdate();
    // The host refuses longer steps, so a long frame is cut to the bound.
    const float Dt = FMath::Min(DeltaTime, CD->MaxMoveDeltaTime);
    // Advances by the cut step, not the frame time, so the stamps and the simulated time stay in
    // step.
    CD->CurrentTimeStamp += Dt;

    FSavedMovePtr NewMove = CD->CreateSavedMove();
    NewMove->SetMoveFor(C, Dt, NewAcceleration, *CD);
    if (FSavedMovePtr Pending = CD->PendingMove; Pending && Pending->CanCombineWith(NewMove, C, CD->MaxMoveDeltaTime))
    {
        // Rewind to where the pending move began and run both frames as one move.
        const FVector Back = Pending->StartLocation - UpdatedComponent->GetComponentLocation();
        // Moves without a sweep, since this only undoes a path already travelled.
        MoveUpdatedComponent(Back, UpdatedComponent->GetComponentQuat(), false, nullptr, ETeleportType::TeleportPhysics);
        Velocity = Pending->StartVelocity;
        if (MovementMode != Pending->StartMovementMode)
            SetMovementMode(Pending->StartMovementMode);
        bForceNextFloorCheck = true;
        // The pending move leaves the list because the merged move covers its time; keeping both
        // would replay that time twice.
        std::erase(CD->SavedMoves, Pending);
        CD->PendingMove = nullptr;
        const double Stamp = NewMove->TimeStamp;
        // Taken again after the rewind, so the start state is that of the pending move and the
        // step covers both frames. Steps of 0.016 and 0.017 become one of 0.033 that ends at the
        // new move's stamp.
        NewMove->SetMoveFor(C, Dt + Pending->DeltaTime, NewAcceleration, *CD);
        NewMove->TimeStamp = Stamp;
    }
    Acceleration = NewMove->Acceleration;
    PerformMovement(NewMove->DeltaTime);
    NewMove->PostUpdate(C);
    CD->SavedMoves.push_back(NewMove);

    const UWorld* World = GetWorld();
    const double Now = World ? World->GetRealTimeSeconds() : CD->CurrentTimeStamp;
    // At most one move is held back. If a pending move could not be merged it is still set here,
    // so both go out now. A merge has cleared it, so the merged move may be held again until
    // NetMoveDelta has passed since the last send.
    const bool bCanDefer = !CD->PendingMove && CD->LastSendTime >= 0 && (Now - CD->LastSendTime) < CD->NetMoveDelta - 1e-4 &&
                           !NewMove->IsImportantMove(CD->LastAckedMove);
    if (bCanDefer)
    {
        CD->PendingMove = NewMove;
        return;
    }
    CD->LastSendTime = Now;
    CallServerMove(NewMove);
}

// Sends up to three moves, oldest first: the last one sent if still unacknowledged, the pending
// one, then the new one. The host skips those it has already run.
void UCharacterMovementComponent::CallServerMove(const FSavedMovePtr& NewMove)
{
    FNetworkPredictionData_Client_Character* CD = GetPredictionData_Client_Character();
    auto ToWire = [](const FSavedMove_Character& M) {
        FCharacterNetworkMove W;
        W.TimeStamp = M.TimeStamp;
        W.DeltaTime = M.DeltaTime;
        W.Acceleration = M.Acceleration;
        W.ClientLocation = M.SavedLocation;
        W.CompressedFlags = M.GetCompressedFlags();
        W.ControlRotation = M.ControlRotation;
        W.MovementMode = static_cast<uint8>(M.EndMovementMode);
        return W;
    };
    // The list is the record of what is still unacknowledged; a move that ClientAckMove or
    // CreateSavedMove has erased is not sent again.
    auto Unacked = [&](const FSavedMovePtr& M) {
        return M && std::find(CD->SavedMoves.begin(), CD->SavedMoves.end(), M) != CD->SavedMoves.end();
    };
    TArray<FCharacterNetworkMove> Moves;
    // The previous unacknowledged move goes again, so one lost packet costs nothing.
    if (Unacked(CD->LastSentMove) && CD->LastSentMove != CD->PendingMove && CD->LastSentMove != NewMove)
        Moves.push_back(ToWire(*CD->LastSentMove));
    if (CD->PendingMove && CD->PendingMove != NewMove)
        Moves.push_back(ToWire(*CD->PendingMove));
    Moves.push_back(ToWire(*NewMove));
    // This bookkeeping is done even without a link, so the pending slot is freed either way.
    CD->PendingMove = nullptr;
    CD->LastSentMove = NewMove;
    NewMove->bSent = true;
    if (!MoveLink)
        return;
    TArray<uint8> Packet;
    CharacterMoveWire::WriteServerMovePacket(Moves, Packet);
    MoveLink->SendServerMove(*this, Packet);
}

void UCharacterMovementComponent::ReceiveClientResponse(const TArray<uint8>& Packet)
{
    ACharacter* C = GetCharacterOwner();
    if (!C || C->GetLocalRole() != ROLE_AutonomousProxy)
        return;
    FCharacterMoveResponse Response;
    if (!CharacterMoveWire::ReadResponse(Packet, Response))
    {
        WarnOnce(ServerData.LastWarningTime, "Movement of %s: dropped a %s answer from the host", "malformed");
        return;
    }
    if (Response.bAckOnly)
        ClientAckMove(Response.TimeStamp);
    else
        ClientAdjust(Response);
}

void UCharacterMovementComponent::ClientAckMove(double TimeStamp)
{
    FNetworkPredictionData_Client_Character* CD = GetPredictionData_Client_Character();
    int32 Index = -1;
    // Stamps do not fall along the list, so the last match is the newest move the answer covers.
    // With stamps 1.0, 1.1 and 1.2, an answer for 1.1 gives index 1 and leaves only 1.2 to replay.
    for (int32 I = 0; I < Num(CD->SavedMoves); ++I)
        if (CD->SavedMoves[static_cast<size_t>(I)]->TimeStamp <= TimeStamp)
            Index = I;
    // Nothing matches when the answer repeats an earlier one; LastAckedMove then stays as it was.
    if (Index < 0)
        return;
    CD->LastAckedMove = CD->SavedMoves[static_cast<size_t>(Index)];
    CD->SavedMoves.erase(CD->SavedMoves.begin(), CD->SavedMoves.begin() + Index + 1);
    // An acknowledged pending move must not be merged or sent again, as its time is already
    // settled on the host.
    if (CD->PendingMove && std::find(CD->SavedMoves.begin(), CD->SavedMoves.end(), CD->PendingMove) == CD->SavedMoves.end())
        CD->PendingMove = nullptr;
}

// Puts the pawn in the state the host had at Response.TimeStamp and drops the moves up to that
// stamp. The remaining moves are not rerun here: bUpdatePosition leaves that to the next
// ReplicateMoveToServer, so several corrections in one frame cost a single replay.
void UCharacterMovementComponent::ClientAdjust(const FCharacterMoveResponse& Response)
{
    FNetworkPredictionData_Client_Character* CD = GetPredictionData_Client_Character();
    // Answers can arrive out of order. One with an equal stamp still passes, because the host may
    // restate its state for a move it has already answered.
    if (CD->LastAckedMove && Response.TimeStamp < CD->LastAckedMove->TimeStamp)
        return; // older than what the host already confirmed
    ClientAckMove(Response.TimeStamp);
    const FVector Delta = Response.Location - UpdatedComponent->GetComponentLocation();
    MoveUpdatedComponent(Delta, UpdatedComponent->GetComponentQuat(), false, nullptr, ETeleportType::TeleportPhysics);
    const EMovementMode NewMode = static_cast<EMovementMode>(Response.MovementMode);
    if (NewMode != MovementMode)
    {
        // The old floor belonged to the old mode and place, so it is dropped along with the mode.
        MovementMode = NewMode;
        CurrentFloor.Clear();
    }
    Velocity = Response.Velocity;
    CurrentRootMotion = Response.RootMotion;
    bForceNextFloorCheck = true;
    bJustTeleported = true;
    CD->bUpdatePosition = true;
}

void UCharacterMovementComponent::ClientUpdatePositionAfterServerUpdate()
{
    ACharacter* C = GetCharacterOwner();
    FNetworkPredictionData_Client_Character* CD = GetPredictionData_Client_Character();
    if (!C || !CD || !CD->bUpdatePosition)
        return;
    // Cleared before the replay, so one correction is replayed once.
    CD->bUpdatePosition = false;
    // The live input state survives the replay.
    const bool bRealJump = C->bPressedJump;
    const float RealHold = C->JumpKeyHoldTime;
    const int32 RealCount = C->JumpCurrentCount;
    const bool bRealCrouch = bWantsToCrouch;
    const FVector RealAcceleration = Acceleration;
    bReplayingMoves = true;
    // Only moves the host has not answered are left in the list. Running them in order on top of
    // the corrected state brings the pawn back to the present.
    for (const FSavedMovePtr& Move : CD->SavedMoves)
    {
        Move->PrepMoveFor(C);
        MoveAutonomous(Move->TimeStamp, Move->DeltaTime, Move->GetCompressedFlags(), Move->Acceleration);
        Move->PostUpdate(C);
    }
    bReplayingMoves = false;
    C->bPressedJump = bRealJump;
    C->JumpKeyHoldTime = RealHold;
    C->JumpCurrentCount = RealCount;
    bWantsToCrouch = bRealCrouch;
    Acceleration = RealAcceleration;
}

// The step shared by the client's replay and the host's handling of a move. Both go through the
// same flags, clamp and PerformMovement, so equal input from an equal state can lead to an equal
// result.
void UCharacterMovementComponent::MoveAutonomous(double TimeStamp, float DeltaTime, uint8 CompressedFlags, const FVector& NewAccel)
{
    (void)TimeStamp;
    UpdateFromCompressedFlags(CompressedFlags);
    Acceleration = ClampToMaxAcceleration(NewAccel);
    PerformMovement(DeltaTime);
}

FVector UCharacterMovementComponent::ClampToMaxAcceleration(const FVector& InAcceleration) const
{
    const double Max = GetMaxAcceleration();
    const double Sq = InAcceleration.SizeSquared();
    // Scales to the limit and keeps the direction. With a limit of 100, (300, 400, 0) has length
    // 500 and becomes (60, 80, 0). A zero vector fails the comparison, so there is no division by
    // zero.
    FVector Result = Sq > Max * Max ? InAcceleration * (Max / std::sqrt(Sq)) : InAcceleration;
    // On the ground and in the air input steers only sideways. Z is dropped after the scaling, so
    // a vertical part still uses up some of the limit.
    if (IsMovingOnGround() || IsFalling())
        Result.Z = 0;
    return Result;
}

void UCharacterMovementComponent::UpdateFromCompressedFlags(uint8 Flags) { UpdateFromCompressedFlagsInternal(Flags); }

void UCharacterMovementComponent::UpdateFromCompressedFlagsInternal(uint8 Flags)
{
    ACharacter* C = GetCharacterOwner();
    if (!C)
        return;
    const bool bWasPressingJump = C->bPressedJump;
    C->bPressedJump = (Flags & FSavedMove_Character::FLAG_JumpPressed) != 0;
    bWantsToCrouch = (Flags & FSavedMove_Character::FLAG_WantsToCrouch) != 0;
    // The hold time restarts only when the jump goes from released to pressed. A flag that stays
    // set over several moves lets it keep counting.
    if (C->bPressedJump && !bWasPressingJump)
        C->JumpKeyHoldTime = 0.f;
}

// ---- Host ----

double UCharacterMovementComponent::GetHostTimeSeconds() const
{
    const UWorld* World = GetWorld();
    return World ? World->GetRealTimeSeconds() : 0.0;
}

void UCharacterMovementComponent::WarnRefusedMove(const char* Why)
{
    // Each refusal is counted, but at most one a second is logged, so a stream of bad packets does
    // not flood the log.
    ++ServerData.RefusedMoves;
    const double Now = GetHostTimeSeconds();
    if (Now - ServerData.LastWarningTime < 1.0)
        return;
    ServerData.LastWarningTime = Now;
    UE_LOG(LogTemp, Warning, "Movement of %s: refused a client move (%s)", GetOwner() ? GetOwner()->GetName().c_str() : "?", Why);
}

void UCharacterMovementComponent::ReceiveServerMovePacket(int32 FromConnection, const TArray<uint8>& Packet)
{
    ACharacter* C = GetCharacterOwner();
    if (!C || !UpdatedComponent || C->GetLocalRole() != ROLE_Authority)
        return;
    // Connection 0 means no owner, so without a link nothing is accepted. A packet from another
    // connection is dropped with no answer, unlike the refusals below.
    const int32 Owner = MoveLink ? MoveLink->GetOwningConnection(*this) : 0;
    if (Owner == 0 || FromConnection != Owner)
    {
        WarnRefusedMove("not from the pawn's owning connection");
        return;
    }
    FNetworkPredictionData_Server_Character& SD = ServerData;
    // Answers with a full correction stamped with the last move the host ran, so the client
    // returns to the host's state and replays what came later. Returning through it abandons the
    // rest of the packet, but moves already run stay run.
    auto Refuse = [&](const char* Why) {
        WarnRefusedMove(Why);
        SD.bPendingCorrection = true;
        SD.PendingResponseTimeStamp = SD.CurrentClientTimeStamp;
        SendClientAdjustment();
    };
    TArray<FCharacterNetworkMove> Moves;
    if (!CharacterMoveWire::ReadServerMovePacket(Packet, Moves))
        return Refuse("malformed packet");
    bool bAnyNew = false;
    for (const FCharacterNetworkMove& M : Moves)
    {
        // Repeats of moves already run (sent again for loss) are skipped.
        if (SD.bHasClientMove && FMath::IsFinite(M.TimeStamp) && M.TimeStamp <= SD.CurrentClientTimeStamp)
            continue;
        // A stamp that is not finite is not skipped as a repeat above, so it ends up refused here.
        if (!FMath::IsFinite(M.TimeStamp) || !FMath::IsFinite(M.DeltaTime) || !SaneVector(M.Acceleration) ||
            !SaneVector(M.ClientLocation) || !FiniteRotator(M.ControlRotation))
            return Refuse("non-finite value");
        if (M.MovementMode > MOVE_Custom)
            return Refuse("unknown movement mode");
        const float MaxDelta = MaxMoveDeltaTime;
        // The small margin absorbs float rounding of a step cut exactly to the limit.
        if (M.DeltaTime <= 0.f || M.DeltaTime > MaxDelta + 1e-4f)
            return Refuse("time step out of range");
        const double HostNow = GetHostTimeSeconds();
        if (!SD.bHasClientMove)
        {
            SD.bHasClientMove = true;
            // The time line starts where the first move began. A first move stamped 10.05 with a
            // step of 0.05 gives 10.0, so ServerMove_Process derives the full 0.05 for it.
            SD.FirstClientTimeStamp = M.TimeStamp - M.DeltaTime;
            SD.CurrentClientTimeStamp = SD.FirstClientTimeStamp;
            SD.HostTimeAtFirstMove = HostNow;
        }
        // The client's move time may never run ahead of the time the host saw pass.
        const double ClientElapsed = M.TimeStamp - SD.FirstClientTimeStamp;
        // Both clocks are measured from the first move, so they need not agree in absolute terms.
        // If the client's stamps have advanced 1.0 s, the host has seen 0.6 s and the allowance is
        // 0.25 s, then 1.0 exceeds 0.85 and the move is refused.
        const double HostElapsed = HostNow - SD.HostTimeAtFirstMove;
        if (ClientElapsed > HostElapsed + MaxClientTimeAheadSeconds)
            return Refuse("move time ahead of the host");
        // Each step costs the host a sweep: a flood of short moves is cut at the step budget.
        if (SD.StepTokens < 0)
            SD.StepTokens = ServerMoveStepBurst, SD.StepTokensAt = HostNow;
        // Tokens refill with host time up to the burst size, and each move takes one. At 100 steps
        // a second, a gap of 0.05 s adds 5. A spend needs at least 1.0, so the count stays at zero
        // or above, and a negative value can mean not yet started.
        SD.StepTokens = FMath::Min<double>(ServerMoveStepBurst, SD.StepTokens + FMath::Max(0.0, HostNow - SD.StepTokensAt) * ServerMoveStepsPerSecond);
        SD.StepTokensAt = HostNow;
        if (SD.StepTokens < 1.0)
            return Refuse("over the step budget");
        SD.StepTokens -= 1.0;
        const uint64 Frame = GetWorld() ? GetWorld()->GetFrameCounter() : 0;
        // Counts the moves run within one host frame and starts again at 1 when the frame number
        // changes.
        SD.FrameSteps = SD.FrameStepsFrame == Frame ? SD.FrameSteps + 1 : 1;
        SD.FrameStepsFrame = Frame;
        ServerMove_Process(M);
        bAnyNew = true;
    }
    if (!bAnyNew)
    {
        // Also what a reordering network does; the answer then only restates the host's state.
        ++SD.StaleMoves;
        return Refuse("time stamp not rising");
    }
    // One answer covers the whole packet, stamped with the last move run.
    SendClientAdjustment();
}

void UCharacterMovementComponent::ServerMove_Process(const FCharacterNetworkMove& Move)
{
    ACharacter* C = GetCharacterOwner();
    FNetworkPredictionData_Server_Character& SD = ServerData;
    // A change the host made since the last move (teleport, new life, reset) goes out as a correction.
    if (SD.LastMode != MOVE_None &&
        (!UpdatedComponent->GetComponentLocation().Equals(SD.LastLocation, 1e-3) || !Velocity.Equals(SD.LastVelocity, 1e-3) ||
         MovementMode != SD.LastMode))
        SD.bForceCorrection = true;
    // The step comes from the rise of the stamps, not from the claimed DeltaTime. If a 0.016 s
    // move was lost, the next one runs for 0.032 s and the host catches up, within
    // MaxMoveDeltaTime.
    const double DeltaTime = FMath::Min<double>(Move.TimeStamp - SD.CurrentClientTimeStamp,
                                                MaxMoveDeltaTime);
    if (AController* Controller = C->GetController())
    {
        // The view is set before the move runs, so the step already uses the new facing.
        Controller->SetControlRotation(Move.ControlRotation);
        C->FaceRotation(Move.ControlRotation, static_cast<float>(DeltaTime));
    }
    bInServerMove = true;
    MoveAutonomous(Move.TimeStamp, static_cast<float>(DeltaTime), Move.CompressedFlags, Move.Acceleration);
    bInServerMove = false;
    SD.CurrentClientTimeStamp = Move.TimeStamp;
    SD.LastMoveHostTime = GetHostTimeSeconds();
    // The host never adopts the claim; it only compares.
    const FVector LocDiff = UpdatedComponent->GetComponentLocation() - Move.ClientLocation;
    // Squared lengths are compared, so MaxPositionErrorSquared is in squared units: an error of 3
    // units counts as 9.
    if (LocDiff.SizeSquared() > MaxPositionErrorSquared || SD.bForceCorrection)
        SD.bPendingCorrection = true;
    else
        SD.bPendingResponse = true;
    SD.PendingResponseTimeStamp = Move.TimeStamp;
    SD.LastLocation = UpdatedComponent->GetComponentLocation();
    SD.LastVelocity = Velocity;
    SD.LastMode = MovementMode;
}

void UCharacterMovementComponent::SendClientAdjustment()
{
    FNetworkPredictionData_Server_Character& SD = ServerData;
    if (!SD.bPendingResponse && !SD.bPendingCorrection)
        return;
    FCharacterMoveResponse Response;
    Response.TimeStamp = SD.PendingResponseTimeStamp;
    // A correction wins over an acknowledgement. If the first move of a packet was off and the
    // second fits, both flags are set, and the client gets the host's current state under the
    // second move's stamp.
    Response.bAckOnly = !SD.bPendingCorrection;
    if (!Response.bAckOnly)
    {
        Response.Location = UpdatedComponent->GetComponentLocation();
        Response.Velocity = Velocity;
        Response.MovementMode = static_cast<uint8>(MovementMode);
        Response.RootMotion = CurrentRootMotion;
        ++SD.Corrections;
    }
    SD.bPendingResponse = false;
    SD.bPendingCorrection = false;
    SD.bForceCorrection = false;
    // The answer has just told the client this state, so it becomes the new baseline and is not
    // taken for a host change at the next move.
    SD.LastLocation = UpdatedComponent->GetComponentLocation();
    SD.LastVelocity = Velocity;
    SD.LastMode = MovementMode;
    if (!MoveLink)
        return;
    TArray<uint8> Packet;
    CharacterMoveWire::WriteResponse(Response, Packet);
    MoveLink->SendClientResponse(*this, Packet);
}

void UCharacterMovementComponent::ServerTickRemote(float DeltaSeconds)
{
    FNetworkPredictionData_Server_Character& SD = ServerData;
    const double Now = GetHostTimeSeconds();
    // A stalled client's pawn is simulated by the host so it cannot hang in the air.
    const bool bStalled = SD.LastMoveHostTime < 0 ? true : Now - SD.LastMoveHostTime > ServerSimulateAloneAfterSeconds;
    if (!bStalled)
        return;
    // No input is assumed while the client is silent. The client's time stamp is left alone, so
    // its next moves still continue from the last one run.
    Acceleration = FVector::ZeroVector;
    bInServerMove = true;
    PerformMovement(DeltaSeconds);
    bInServerMove = false;
}

// ---- Simulated proxies ----

FRepMovementData UCharacterMovementComponent::GetReplicatedMovement() const
{
    FRepMovementData Data;
    if (UpdatedComponent)
    {
        Data.Location = UpdatedComponent->GetComponentLocation();
        Data.Rotation = UpdatedComponent->GetComponentRotation();
    }
    Data.Velocity = Velocity;
    Data.MovementMode = static_cast<uint8>(MovementMode);
    const ACharacter* C = GetCharacterOwner();
    Data.bIsCrouched = C && C->bIsCrouched;
    return Data;
}

void UCharacterMovementComponent::OnReplicatedMovement(const FRepMovementData& Data)
{
    ACharacter* C = GetCharacterOwner();
    // An update with any bad value is ignored as a whole, and the pawn keeps its earlier state.
    if (!C || !UpdatedComponent || !SaneVector(Data.Location) || !SaneVector(Data.Velocity) || !FiniteRotator(Data.Rotation) ||
        Data.MovementMode > MOVE_Custom)
        return;
    if (C->GetLocalRole() == ROLE_AutonomousProxy)
    {
        // The owning client predicts its pawn and hears the host through the answers to its moves.
        // With its movement off it sends none, so the host turning movement on (a pawn admitted
        // after it reached this client) can only reach it here; it starts from the host's state.
        if (MovementMode != MOVE_None || Data.MovementMode == MOVE_None)
            return;
        // Reads the member directly so that no prediction data is created just to be emptied.
        // CurrentTimeStamp is kept because the host skips stamps at or below the last one it ran.
        if (FNetworkPredictionData_Client_Character* CD = ClientPredictionData)
        {
            // Moves from before movement went off are moot; the time line goes on rising.
            CD->SavedMoves.clear();
            CD->PendingMove = nullptr;
            CD->LastSentMove = nullptr;
            CD->bUpdatePosition = false;
        }
        UpdatedComponent->SetWorldLocationAndRotation(Data.Location, Data.Rotation);
        SetMovementMode(static_cast<EMovementMode>(Data.MovementMode));
        Velocity = Data.Velocity;
        bForceNextFloorCheck = true;
        bJustTeleported = true;
        return;
    }
    MovementMode = static_cast<EMovementMode>(Data.MovementMode);
    Velocity = Data.Velocity;
    // Acts only on a change, so repeated updates do not crouch or stand the pawn again.
    if (Data.bIsCrouched != C->bIsCrouched)
        Data.bIsCrouched ? Crouch(true) : UnCrouch(true);
    const FVector Current = UpdatedComponent->GetComponentLocation();
    const FVector Error = Data.Location - Current;
    ProxyTargetLocation = Data.Location;
    ProxyTimeSinceUpdate = 0.f;
    // The first update has nothing to blend from, and a gap beyond NetworkMaxSmoothUpdateDistance
    // is jumped rather than slid across.
    if (!bHasProxyTarget || Error.SizeSquared() > static_cast<double>(NetworkMaxSmoothUpdateDistance) * NetworkMaxSmoothUpdateDistance)
    {
        ProxyOffset0 = FVector::ZeroVector;
        UpdatedComponent->SetWorldLocationAndRotation(Data.Location, Data.Rotation);
    }
    else
    {
        // Stay where we are drawn and close the gap over the smoothing time.
        ProxyOffset0 = Current - Data.Location;
        // Only the location is smoothed; rotation takes effect at once.
        UpdatedComponent->SetWorldRotation(Data.Rotation);
    }
    bHasProxyTarget = true;
}

void UCharacterMovementComponent::SimulatedTick(float DeltaSeconds)
{
    if (!bHasProxyTarget || !UpdatedComponent)
        return;
    // Extrapolate along the replicated velocity for a while, then wait for the host.
    if (ProxyTimeSinceUpdate < MaxProxyExtrapolationSeconds)
    {
        const FVector OldVelocity = Velocity;
        if (MovementMode == MOVE_Falling)
            Velocity.Z = FMath::Max<double>(Velocity.Z + GetGravityZ() * DeltaSeconds, -TerminalVelocity);
        // Uses the mean of the old and new velocity, which is exact under constant gravity.
        // Falling at -100 with gravity -980 for 0.1 s gives -198, a mean of -149 and a drop of
        // 14.9.
        ProxyTargetLocation += (OldVelocity + Velocity) * (0.5 * DeltaSeconds);
    }
    ProxyTimeSinceUpdate += DeltaSeconds;
    // Falls from 1 to 0 over the smoothing time. A time of zero means no smoothing and also avoids
    // the division. The offset goes on fading after extrapolation has stopped.
    const double Smooth = NetworkSimulatedSmoothLocationTime > 0.f
                              ? FMath::Max(0.0, 1.0 - ProxyTimeSinceUpdate / NetworkSimulatedSmoothLocationTime)
                              : 0.0;
    UpdatedComponent->SetWorldLocation(ProxyTargetLocation + ProxyOffset0 * Smooth);
}

// ---- The network driver's link ----

namespace
{
// Stateless: the pawn's driver and net id are looked up per packet, so nothing dangles when
// either goes away first.
class FNetDriverMoveLink final : public ICharacterMoveLink
{
public:
    void SendServerMove(UCharacterMovementComponent& Movement, const TArray<uint8>& Packet) override { Send(Movement, Packet); }
    void SendClientResponse(UCharacterMovementComponent& Movement, const TArray<uint8>& Packet) override { Send(Movement, Packet); }
    int32 GetOwningConnection(const UCharacterMovementComponent& Movement) const override
    {
        const UNetDriver* Driver = UNetDriver::Of(&Movement);
        // Only the host can name an owning connection; elsewhere this returns 0, which
        // ReceiveServerMovePacket treats as no owner.
        return Driver && Driver->IsServer() ? Driver->GetOwningConnection(Movement.GetOwner()) : 0;
    }

private:
    static void Send(UCharacterMovementComponent& Movement, const TArray<uint8>& Packet)
    {
        if (UNetDriver* Driver = UNetDriver::Of(&Movement))
            Driver->SendActorUnreliable(Movement.GetOwner(), Packet);
    }
};

// One instance serves all components. It lives as long as the program, so the plain MoveLink
// pointers to it need no cleanup.
FNetDriverMoveLink GNetDriverMoveLink;

UCharacterMovementComponent* CharacterMovementOf(const AActor* Actor)
{
    const ACharacter* C = Cast<ACharacter>(Actor);
    // An actor that is not a character gives null, and the replication hooks then report false.
    return C ? C->GetCharacterMovement<UCharacterMovementComponent>() : nullptr;
}
} // namespace

bool UCharacterMovementComponent::BindNetDriverLink()
{
    UNetDriver* Driver = UNetDriver::Of(this);
    if (!Driver || !GetOwner())
        return false;
    // The driver keeps the receiver and may outlive the component, so the lambda holds a weak
    // pointer and ignores packets once the component is gone.
    TWeakObjectPtr<UCharacterMovementComponent> Weak(this);
    // The role is fixed at binding time and decides whether packets are read as moves or as
    // answers.
    const bool bHost = Driver->IsServer();
    auto Receive = [Weak, bHost](FNetConnectionId From, const TArray<uint8>& Packet) {
        UCharacterMovementComponent* Movement = Weak.Get();
        if (!Movement)
            return;
        if (bHost)
            Movement->ReceiveServerMovePacket(From, Packet);
        else
            Movement->ReceiveClientResponse(Packet);
    };
    if (!Driver->SetUnreliableReceiver(GetOwner(), Receive))
        return false;
    // Set only once the receiver is in place, so a failed binding does not leave a component that
    // sends but cannot hear the reply.
    MoveLink = &GNetDriverMoveLink;
    return true;
}

void UCharacterMovementComponent::InstallNetMovementReplication()
{
    // The initializer of a static local runs once, so calling this for every component still
    // installs the hooks a single time.
    static const bool bInstalled = [] {
        FNetMovementReplication& Hooks = FNetMovementReplication::Hooks();
        Hooks.Capture = [](const AActor* Actor, FNetReplicatedMovement& Out) {
            const UCharacterMovementComponent* Movement = CharacterMovementOf(Actor);
            if (!Movement || !Movement->UpdatedComponent)
                return false;
            const FRepMovementData Data = Movement->GetReplicatedMovement();
            Out.Location = Data.Location;
            Out.Rotation = Data.Rotation;
            Out.Velocity = Data.Velocity;
            Out.MovementMode = Data.MovementMode;
            Out.bIsCrouched = Data.bIsCrouched;
            return true;
        };
        Hooks.Apply = [](AActor* Actor, const FNetReplicatedMovement& In) {
            UCharacterMovementComponent* Movement = CharacterMovementOf(Actor);
            if (!Movement || !Movement->UpdatedComponent)
                return false;
            // The values are matched to the members by position, so reordering the fields of
            // FRepMovementData must be followed here.
            Movement->OnReplicatedMovement(FRepMovementData{In.Location, In.Rotation, In.Velocity, In.MovementMode, In.bIsCrouched});
            return true;
        };
        return true;
    }();
    (void)bInstalled;
}
