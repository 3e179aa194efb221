#pragma once
// The creature body's fallback steering and the switches of its move diagnostics.
#include "Authority/KRVSliceActors.h"
#include "Records/KRVPrototype.h"

// The bounded fallback step of a body that could not steer: eight headings round its yaw, each
// probed 30 cm and then moved by one time step of a velocity eased toward it; the best scored
// heading (along Direction, and first where the turned body fits) wins. The yaw is not changed.
bool SteerCreature(const AKRVCreature& Actor, const FKRVCreatureRecord& Record, const FVector& Direction, double TimeStep,
                   FVector& OutPosition, FVector& OutVelocity);

// Moves Velocity toward Target by at most MaxDelta (a straight line in velocity space).
FVector MoveVelocityToward(const FVector& Velocity, const FVector& Target, double MaxDelta);
// A - B in degrees, wrapped into [-180, 180].
double SignedYawDifference(double A, double B);
double WrapYaw(double Yaw);
// The horizontal unit vector of a yaw in degrees.
FVector YawUnitVector(double YawDegrees);

namespace KRVCreatureBody
{
// "KRV_BODY_REJECT" lines need -KRVGeometryDiagnostics (read once per process); tests may force
// the switch (1 on, 0 off, -1 the command line) and the steady clock the once-a-second limit reads.
void SetGeometryDiagnosticsForTests(int32 Mode);
void SetRejectClockForTests(double (*Clock)());
// Calls of AKRVCreature::TryMoveBody since the process started (benchmarks count a frame's moves).
int64 GetBodyMoveTries();

// While a scope lives, the scene queries of Actor's body moves (overlaps, sweeps, ground traces) are
// answered from the first identical query of the scope: a creature's step asks the same start
// overlap, step-up sweep and ground sample many times over. The owner of the scope promises that
// nothing which collides moves, appears or changes while it lives (the actor itself is ignored by
// its own queries, so its pose may change). A scope inside another of the same actor is a no-op.
class FQueryMemoScope
{
public:
    explicit FQueryMemoScope(const AKRVCreature& Actor);
    ~FQueryMemoScope();
    FQueryMemoScope(const FQueryMemoScope&) = delete;
    FQueryMemoScope& operator=(const FQueryMemoScope&) = delete;

private:
    bool bOwns = false;
};
// Tests step a scene with the memo and again without it (false: every query asks the scene).
void SetQueryMemoForTests(bool bEnabled);
// Scene queries TryMoveBody actually ran since the process started (memo answers not counted).
int64 GetBodySceneQueries();
} // namespace KRVCreatureBody
