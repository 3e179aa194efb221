// The creature's fallback steering and the yaw and velocity arithmetic the creature steps share.
#include <cmath>
#include <limits>

#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"

// Folds yaws into [-180, 180), limits how fast a velocity may change and, for a blocked creature,
// picks the best of eight headings. SteerCreature takes its turn limit from the yaw helpers and
// its candidate speed from MoveVelocityToward, then tests both against the body. The record is
// only read: position and velocity go to the outputs, so the caller decides what to commit. Angles
// are degrees, and non-finite yaw folds to 0.
double WrapYaw(double Yaw)
{
    if (!std::isfinite(Yaw))
        return 0.0;
    // fmod keeps the sign of its input: -190 gives -10, is lifted to 350 and ends as 170.
    double W = std::fmod(Yaw + 180.0, 360.0);
    if (W < 0)
        W += 360.0;
    return W - 180.0;
}

double SignedYawDifference(double A, double B) { return WrapYaw(A - B); }

FVector YawUnitVector(double YawDegrees)
{
    const double R = FMath::DegreesToRadians(YawDegrees);
    return FVector(std::cos(R), std::sin(R), 0.0);
}

FVector MoveVelocityToward(const FVector& Velocity, const FVector& Target, double MaxDelta)
{
    const FVector D = Target - Velocity;
    const double Len = D.Size();
    const double Step = std::max(MaxDelta, 0.0);
    if (Len <= Step || Len <= 0.0)
        return Target;
    return Velocity + D * (Step / Len);
}

// On false the outputs are untouched, so callers must not read them.
bool SteerCreature(const AKRVCreature& Actor, const FKRVCreatureRecord& Record, const FVector& Direction, double TimeStep,
                   FVector& OutPosition, FVector& OutVelocity)
{
    if (Direction.ContainsNaN() || !std::isfinite(TimeStep) || Record.Velocity.ContainsNaN() || !std::isfinite(Record.Yaw))
        return false;
    // Nothing moves while the headings are scored: the 24 tries share their start and step-up queries.
    const KRVCreatureBody::FQueryMemoScope Memo(Actor);
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const double MaxTurn = double(Def.TurnDegreesPerSecond) * TimeStep;
    const double Wanted = FMath::RadiansToDegrees(std::atan2(Direction.Y, Direction.X));
    const double Turn = std::min(std::max(SignedYawDifference(Wanted, Record.Yaw), -MaxTurn), MaxTurn);
    const float Turned = static_cast<float>(WrapYaw(Record.Yaw + Turn));
    // Offsets count from the current yaw, not from Direction. On equal scores the earlier entry
    // stays.
    static constexpr double Headings[] = {0, 180, 90, -90, 45, -45, 135, -135};
    double Best = std::numeric_limits<double>::lowest();
    bool bFound = false;
    for (const double Offset : Headings)
    {
        const double Rad = FMath::DegreesToRadians(Record.Yaw + Offset);
        const FVector F(std::cos(Rad), std::sin(Rad), 0);
        FVector Probe;
        if (!Actor.TryMoveBody(Record, F * 30.0, Record.Yaw, Probe))
            continue;
        const FVector Velocity = MoveVelocityToward(Record.Velocity, F * double(Def.WalkSpeed), double(Def.Acceleration) * TimeStep);
        FVector Moved;
        if (!Actor.TryMoveBody(Record, Velocity * TimeStep, Record.Yaw, Moved))
            continue;
        double Score = FVector::DotProduct(F, Direction);
        FKRVCreatureRecord AtProbe = Record;
        AtProbe.Position = Probe;
        FVector Ignored;
        // Room to turn at the probe point outweighs alignment: with a unit Direction the dot
        // product spans only -1 to 1.
        if (Actor.TryMoveBody(AtProbe, FVector::ZeroVector, Turned, Ignored))
            Score += 1000.0;
        if (Score > Best)
        {
            Best = Score;
            OutPosition = Moved;
            OutVelocity = Velocity;
            bFound = true;
        }
    }
    return bFound;
}
