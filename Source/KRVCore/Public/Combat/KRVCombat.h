#pragma once
// Combat pieces both arenas share: the thrust impact record, the window of client attack times,
// the rewind, the lag-compensation history with its queries, the action sequence window and the
// combat clock handshake. Value types and free functions on the engine's math only.
#include <limits>

#include "CoreMinimal.h"
#include "Practice/KRVPractice.h"
#include "Records/KRVPrototype.h"

// The signed difference B - A wrapped into [-180, 180] (turn limits of weapon aims and steering).
double DeltaAngleDegrees(double A, double B);

// ---- Gear of both pawns ----

// Where a fighter's spear and shield stand around its view point View for its weapon aim, from
// the replicated presentation: the spear grip 18 cm right of and 20 cm below the eyes, drawn back
// in the windup, lowered at rest; the shield in front on the left, higher while guarding.
struct FKRVGearPlacement
{
    FVector SpearLocation;
    FRotator SpearRotation;
    FVector ShieldLocation;
};
FVector GetSpearGrip(const FVector& View, const FRotator& Aim);
FKRVGearPlacement PlaceCombatGear(const FVector& View, const FRotator& Aim, FName Phase, bool bHeavy, bool bGuarding);

// ---- Thrust impact ----

// What one landed thrust did to its defender (FKRVCombatFighter::ApplyThrustImpact).
struct FKRVThrustImpact
{
    double Damage = 0.0;
    double PaidStamina = 0.0;
    bool bBlocked = false;
    bool bGuardBreak = false;
    bool bInterrupted = false;
    friend bool operator==(const FKRVThrustImpact&, const FKRVThrustImpact&) = default;
};

// ---- Client attack times ----

// The newest accepted client timestamp of one pawn and the life it belongs to.
struct FKRVIntentClock
{
    double LastClientTime = std::numeric_limits<double>::lowest();
    FGuid Life;
};

// Accepts ClientTime when it lies from 350 ms before to 25 ms after Now and is newer than the last
// accepted time of the same life; a new life starts over.
bool ValidateIntentTime(FKRVIntentClock& Clock, double ClientTime, double Now, const FGuid& Life);
// The rewind for a one-way latency: latency plus one 30 Hz frame, at most 0.15 s, 0 when unknown.
double ComputeRewindSeconds(double LatencySeconds);

// ---- Lag-compensation history ----

// One body as it stood when a frame was taken: a capsule, or an oriented box (creatures).
struct FKRVHistoryBody
{
    double Time = 0.0;
    FGuid Entity;
    FGuid Life;
    FVector Location;
    FRotator Rotation;
    double Radius = 34.0;
    double HalfHeight = 88.0;
    double EyeHeight = 65.0;
    bool bValid = true;
    bool bGuarding = false;
    bool bBox = false;
    FVector BoxExtent;
    FQuat BoxRotation = FQuat::Identity;
};

// One recorded obstacle: a box of HalfExtent under Transform.
struct FKRVHistoryObstacle
{
    FGuid Source;
    FTransform Transform;
    FVector HalfExtent;
    int64 Revision = 0;
};

struct FKRVHistoryFrame
{
    double Time = 0.0;
    TArray<FKRVHistoryBody> Bodies;
    TArray<FKRVHistoryObstacle> Obstacles;
};

// Frames oldest first, strictly increasing in time: every frame of the last 0.2 s plus one at or
// before the window's start, at most 128.
struct FKRVCombatHistory
{
    TArray<FKRVHistoryFrame> Frames;

    // Appends a frame; a frame of the newest time replaces that frame's contents; older or
    // non-finite frames are ignored.
    void Push(FKRVHistoryFrame&& Frame);
    // The pose of Entity in Life at Time, interpolated between two frames at most 0.075 s apart;
    // never extrapolated. On false Out is not meaningful.
    bool Sample(const FGuid& Entity, const FGuid& Life, double Time, FKRVHistoryBody& Out) const;
    // Whether the segment, grown by Radius, touches an obstacle of the frame in force at Time. A time
    // or segment the history cannot vouch for is blocked.
    bool IsBlocked(double Time, const FVector& Start, const FVector& End, double Radius) const;
};

// Where along Start-End a sphere of Radius first touches Body (fraction in [0, 1]); false on a miss
// or a degenerate body.
bool SweepHistoricalPose(const FKRVHistoryBody& Body, const FVector& Start, const FVector& End, double Radius,
                         double& OutFraction);
// The exact first contact of the moving sphere with a box body (rounded edges and corners).
bool SweepHistoricalBox(const FKRVHistoryBody& Body, const FVector& Start, const FVector& End, double Radius,
                        double& OutFraction);

// ---- Requests and clock handshake of both pawns ----

// Sequence exceeds Last by 1 to 64; exact for every pair of 64-bit values.
bool IsActionSequenceInWindow(int64 Last, int64 Sequence);

// The host's answer rule: a finite client clock at least 0.5 s of host time after the last answer.
// On true LastAnswerAt becomes Now and the answer (ClientClock, Now) is due.
bool AcceptCombatClockPing(double ClientClock, double Now, double& LastAnswerAt);

// The owner's adoption of a clock reply (Echo, ServerClock) arriving at Wall: only for the pending
// ping, with a finite host clock and a round trip of 0 to 2 s. The offset moves on the first reply
// and on every reply within 25 ms of the best round trip. False, nothing changed, when ignored.
bool AdoptCombatClockReply(double& PendingEcho, double& Offset, double& BestRoundTrip, double& LastReplyAt, bool& bSynced,
                           double Echo, double ServerClock, double Wall);
