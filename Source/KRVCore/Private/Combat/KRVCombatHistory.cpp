// Judging an action in the attacker's past: the window of client attack times, the rewind, the
// history of bodies and obstacles with its queries, and the two rules of the clock handshake.
#include <algorithm>
#include <cmath>

#include "Combat/KRVCombat.h"

namespace
{
constexpr double IntentFutureSeconds = 0.025;
constexpr double IntentPastSeconds = 0.35;
// One frame at 30 Hz, added to the latency when rewinding.
constexpr double RewindFrameSeconds = 1.0 / 30.0;
constexpr double MaxRewindSeconds = 0.15;

constexpr double HistoryWindowSeconds = 0.2;
constexpr size_t MaxHistoryFrames = 128;
constexpr double SampleAfterNewestSeconds = 0.000001;
constexpr double SameFrameSeconds = 0.00000001;
constexpr double MaxInterpolationGapSeconds = 0.075;
constexpr double TinyScale = 0.00000001;
// The line-box test's stand-in for the reciprocal of a zero direction component.
constexpr double HugeReciprocal = 3.4e38;

constexpr double ShortSweepLength = 0.000001;
constexpr double TinyMotion = 0.0000000001;
constexpr double ContactTolerance = 0.00000001;
constexpr double FlatQuadratic = 0.000000000001;
constexpr double RootTolerance = 0.000000001;

constexpr int64 ActionSequenceWindow = 64;
constexpr double ClockAnswerSpacingSeconds = 0.5;
constexpr double MaxClockRoundTripSeconds = 2.0;
constexpr double ClockRoundTripSlack = 0.025;

bool IsFinite(double V) { return std::isfinite(V); }
bool IsFinite(const FVector& V) { return !V.ContainsNaN(); }
bool IsFinite(const FQuat& Q) { return IsFinite(Q.X) && IsFinite(Q.Y) && IsFinite(Q.Z) && IsFinite(Q.W); }

// The newest frame at or before Time, or null.
const FKRVHistoryFrame* FindFrameAtOrBefore(const TArray<FKRVHistoryFrame>& Frames, double Time, size_t& OutIndex)
{
    // The first match from the back is the newest one only because Push keeps the times ascending.
    for (size_t I = Frames.size(); I-- > 0;)
        if (Frames[I].Time <= Time)
        {
            OutIndex = I;
            return &Frames[I];
        }
    return nullptr;
}

const FKRVHistoryBody* FindBody(const FKRVHistoryFrame& Frame, const FGuid& Entity, const FGuid& Life)
{
    // Life must match as well as Entity, so a pose from an earlier life is not taken for the
    // present one.
    for (const FKRVHistoryBody& Body : Frame.Bodies)
        if (Body.Entity == Entity && Body.Life == Life && Body.bValid)
            return &Body;
    return nullptr;
}

// A vanishing scale gives coordinate 0, the middle of the box, instead of a division by nearly
// zero.
double DivideByScale(double V, double Scale) { return std::fabs(Scale) <= TinyScale ? 0.0 : V / Scale; }

FVector ToObstacleSpace(const FTransform& Transform, const FVector& Point)
{
    // Undoes the transform in reverse order: translation, then rotation, then scale.
    const FVector Local = Transform.Rotation.UnrotateVector(Point - Transform.Translation);
    const FVector& S = Transform.Scale3D;
    return FVector(DivideByScale(Local.X, S.X), DivideByScale(Local.Y, S.Y), DivideByScale(Local.Z, S.Z));
}

double Reciprocal(double V) { return V == 0.0 ? HugeReciprocal : 1.0 / V; }

// Whether the segment stays outside the sphere around the grown box, so the exact test can be
// skipped. Only for a unit rotation and no vanishing scale axis (such an axis makes the box endless).
bool IsClearOfBound(const FKRVHistoryObstacle& Obstacle, const FVector& Grown, const FVector& Start, const FVector& End)
{
    constexpr double UnitTolerance = 0.000001;
    // Covers the line-box test's side allowance (0.1 local units) with room to spare.
    constexpr double LocalMargin = 1.0;
    const FTransform& T = Obstacle.Transform;
    const FVector Scale(std::fabs(T.Scale3D.X), std::fabs(T.Scale3D.Y), std::fabs(T.Scale3D.Z));
    if (!(Scale.GetMin() > TinyScale) || !(std::fabs(T.Rotation.SizeSquared() - 1.0) <= UnitTolerance))
        return false;
    // The distance from the box's centre to its farthest corner. Grown is in local units, hence
    // the scale. A half extent of 50, a radius of 5 and the margin of 1 give 56 per axis, so about
    // 97 at unit scale.
    const double Bound = ((Grown + FVector(LocalMargin)) * Scale).Size();
    FVector OnSegment, Centre;
    // The second segment is a single point, so this finds the point of the path nearest to the
    // box's centre.
    FMath::ClosestPointsSegmentSegment(Start, End, T.Translation, T.Translation, OnSegment, Centre);
    return FVector::DistSquared(OnSegment, Centre) > Bound * Bound;
}
} // namespace

// ---- Client attack times ----

bool ValidateIntentTime(FKRVIntentClock& Clock, double ClientTime, double Now, const FGuid& Life)
{
    // At Now 10, client times from 9.65 to 10.025 pass. This check comes before Clock is touched,
    // so a time outside the window can't switch the stored life.
    if (!Life.IsValid() || !IsFinite(ClientTime) || !IsFinite(Now) || ClientTime > Now + IntentFutureSeconds ||
        ClientTime < Now - IntentPastSeconds)
        return false;
    if (Clock.Life != Life)
    {
        // The first attack of a new life has no earlier time to beat.
        Clock.LastClientTime = std::numeric_limits<double>::lowest();
        Clock.Life = Life;
    }
    // Times must strictly increase within a life, so a repeated or reordered attack is refused.
    if (!(ClientTime > Clock.LastClientTime))
        return false;
    Clock.LastClientTime = ClientTime;
    return true;
}

// A latency of 0.05 s gives about 0.083 s and one of 0.2 s is capped at 0.15 s. Zero, negative or
// non-finite latency gives no rewind at all, not even the extra frame.
double ComputeRewindSeconds(double LatencySeconds)
{
    if (!IsFinite(LatencySeconds) || !(LatencySeconds > 0.0))
        return 0.0;
    return std::min(LatencySeconds + RewindFrameSeconds, MaxRewindSeconds);
}

// ---- History ----

void FKRVCombatHistory::Push(FKRVHistoryFrame&& Frame)
{
    // Dropping frames older than the newest one keeps the ascending order that the lookups rely
    // on.
    if (!IsFinite(Frame.Time) || (!Frames.empty() && Frame.Time < Frames.back().Time))
        return;
    // A second push at the same time replaces the frame's contents. Two frames with equal times
    // would make Sample's time span zero.
    if (!Frames.empty() && Frame.Time == Frames.back().Time)
    {
        Frames.back().Bodies = std::move(Frame.Bodies);
        Frames.back().Obstacles = std::move(Frame.Obstacles);
        return;
    }
    Frames.push_back(std::move(Frame));
    // Keep one frame at or before the window's start, so a rewind to its edge still finds a pose.
    const double WindowStart = Frames.back().Time - HistoryWindowSeconds;
    // With the newest frame at 1.00 the window starts at 0.80. Of the frames 0.70, 0.75 and 0.85,
    // only 0.70 goes, because its successor is also before the window. The time rule leaves at
    // least two frames.
    size_t Drop = 0;
    while (Frames.size() - Drop > 2 && Frames[Drop + 1].Time < WindowStart)
        ++Drop;
    // The frame limit wins over the time window: at very high push rates the history covers less
    // than 0.2 s.
    if (Frames.size() - Drop > MaxHistoryFrames)
        Drop = Frames.size() - MaxHistoryFrames;
    Frames.erase(Frames.begin(), Frames.begin() + static_cast<std::ptrdiff_t>(Drop));
}

// Gives the body's pose at Time, blended between the two frames around it. It returns false when
// either pose can't be used rather than extrapolating.
bool FKRVCombatHistory::Sample(const FGuid& Entity, const FGuid& Life, double Time, FKRVHistoryBody& Out) const
{
    // A time up to a microsecond past the newest frame passes and gets that frame's pose
    // unchanged.
    if (!IsFinite(Time) || Frames.empty() || Time < Frames.front().Time || Time > Frames.back().Time + SampleAfterNewestSeconds)
        return false;
    size_t Index = 0;
    const FKRVHistoryFrame* First = FindFrameAtOrBefore(Frames, Time, Index);
    const FKRVHistoryBody* Earlier = First ? FindBody(*First, Entity, Life) : nullptr;
    if (!Earlier)
        return false;
    // Out is filled before the checks on the later frame, so a false result can leave the earlier
    // pose in it. Use Out only after true.
    Out = *Earlier;
    Out.Time = Time;
    if (Index + 1 == Frames.size() || std::fabs(Time - First->Time) <= SameFrameSeconds)
        return true;

    const FKRVHistoryFrame& Second = Frames[Index + 1];
    const FKRVHistoryBody* Later = FindBody(Second, Entity, Life);
    // No blend across a body that vanished or changed life, a switch between box and capsule, or
    // more than 75 ms between frames.
    if (!Later || Later->bBox != Earlier->bBox || Second.Time - First->Time > MaxInterpolationGapSeconds)
        return false;
    // For frames at 1.00 and 1.05 and Time 1.02, Alpha is 0.4. Location and rotations are blended;
    // the other fields keep the earlier frame's values.
    const double Alpha = (Time - First->Time) / (Second.Time - First->Time);
    Out.Location = Earlier->Location + (Later->Location - Earlier->Location) * Alpha;
    Out.Rotation = FQuat::Slerp(Earlier->Rotation.Quaternion(), Later->Rotation.Quaternion(), Alpha).Rotator();
    if (Out.bBox)
        Out.BoxRotation = FQuat::Slerp(Earlier->BoxRotation, Later->BoxRotation, Alpha);
    return true;
}

// Tests the path against the obstacles of the newest frame at or before Time. Obstacles are not
// blended between frames.
bool FKRVCombatHistory::IsBlocked(double Time, const FVector& Start, const FVector& End, double Radius) const
{
    // Unusable input counts as blocked, as does a time before the history begins, so missing data
    // never opens a path.
    if (!IsFinite(Time) || !IsFinite(Start) || !IsFinite(End) || !IsFinite(Radius) || Radius < 0.0)
        return true;
    size_t Index = 0;
    const FKRVHistoryFrame* Frame = FindFrameAtOrBefore(Frames, Time, Index);
    if (!Frame)
        return true;
    for (const FKRVHistoryObstacle& Obstacle : Frame->Obstacles)
    {
        const FTransform& T = Obstacle.Transform;
        // A single obstacle with non-finite data is passed over and the others still decide.
        if (!IsFinite(T.Rotation) || !IsFinite(T.Translation) || !IsFinite(T.Scale3D) || !IsFinite(Obstacle.HalfExtent))
            continue;
        // Growing the box by the radius turns the sphere's sweep into a line test.
        const FVector Grown = Obstacle.HalfExtent + FVector(Radius);
        if (IsClearOfBound(Obstacle, Grown, Start, End))
            continue;
        // In obstacle space the box is aligned to the axes, so a rotated obstacle needs no test of
        // its own.
        const FVector LocalStart = ToObstacleSpace(T, Start);
        const FVector LocalEnd = ToObstacleSpace(T, End);
        const FVector Direction = LocalEnd - LocalStart;
        const FVector OneOver(Reciprocal(Direction.X), Reciprocal(Direction.Y), Reciprocal(Direction.Z));
        // Closed box: a start or end inside and a touch of the surface all count.
        if (FMath::LineBoxIntersection(FBox(-Grown, Grown), LocalStart, LocalEnd, Direction, OneOver))
            return true;
    }
    return false;
}

bool SweepHistoricalPose(const FKRVHistoryBody& Body, const FVector& Start, const FVector& End, double Radius,
                         double& OutFraction)
{
    // HalfHeight includes the round caps, so it can't be less than Radius. OutFraction is written
    // only on a hit.
    if (!Body.bValid || !IsFinite(Body.Location) || !IsFinite(Start) || !IsFinite(End) || !IsFinite(Radius) || Radius < 0.0 ||
        !IsFinite(Body.Radius) || !(Body.Radius > 0.0) || !IsFinite(Body.HalfHeight) || !(Body.HalfHeight >= Body.Radius))
        return false;
    if (Body.bBox)
        return SweepHistoricalBox(Body, Start, End, Radius, OutFraction);

    // The capsule's inner axis without its caps. With HalfHeight equal to Radius it shrinks to a
    // point and the body is a sphere.
    const FVector AxisHalf(0.0, 0.0, Body.HalfHeight - Body.Radius);
    FVector OnSegment, OnAxis;
    FMath::ClosestPointsSegmentSegment(Start, End, Body.Location - AxisHalf, Body.Location + AxisHalf, OnSegment, OnAxis);
    const double Reach = Radius + Body.Radius;
    const double GapSquared = FVector::DistSquared(OnSegment, OnAxis);
    if (GapSquared > Reach * Reach)
        return false;
    const double Length = FVector::Dist(Start, End);
    // A sweep this short is a contact at its start; dividing by its length would be meaningless.
    if (Length <= ShortSweepLength)
    {
        OutFraction = 0.0;
        return true;
    }
    // Back from the closest approach to where the swept sphere first reaches the capsule.
    const double Back = std::sqrt(std::max(Reach * Reach - GapSquared, 0.0));
    // For a level sweep of 200 past an upright capsule, with reach 50, gap 30 and the closest
    // point at 100, Back is 40 and the fraction 60 / 200 = 0.3. A start already in contact would
    // come out negative and is clamped to 0.
    OutFraction = FMath::Clamp((FVector::Dist(OnSegment, Start) - Back) / Length, 0.0, 1.0);
    return true;
}

// Finds the first moment a moving sphere touches a rotated box. The path is cut where the centre
// crosses a face plane, and the pieces are searched in order, so the first hit found is the
// earliest.
bool SweepHistoricalBox(const FKRVHistoryBody& Body, const FVector& Start, const FVector& End, double Radius,
                        double& OutFraction)
{
    const FVector& E3 = Body.BoxExtent;
    if (!IsFinite(E3) || !(E3.X > 0.0 && E3.Y > 0.0 && E3.Z > 0.0) || !IsFinite(Body.BoxRotation) || !IsFinite(Body.Location) ||
        !IsFinite(Start) || !IsFinite(End) || !IsFinite(Radius) || Radius < 0.0)
        return false;
    // In the box's own frame its faces lie on the axes. The direction is only rotated, since a
    // position offset would falsify it.
    const FVector S3 = Body.BoxRotation.UnrotateVector(Start - Body.Location);
    const FVector D3 = Body.BoxRotation.UnrotateVector(End - Start);
    const double S[3] = {S3.X, S3.Y, S3.Z};
    const double D[3] = {D3.X, D3.Y, D3.Z};
    const double E[3] = {E3.X, E3.Y, E3.Z};

    // Where the moving centre crosses a face plane: inside each interval the distance is one quadratic.
    double Breaks[8] = {0.0, 1.0};
    int32 Count = 2;
    for (int32 Axis = 0; Axis < 3; ++Axis)
    {
        // With almost no motion along an axis there is no useful crossing, and the division below
        // would blow up.
        if (!(std::fabs(D[Axis]) > TinyMotion))
            continue;
        for (const double Plane : {-E[Axis], E[Axis]})
        {
            const double T = (Plane - S[Axis]) / D[Axis];
            // Crossings outside the sweep are dropped. Two planes on three axes plus both ends
            // fill the eight places at most.
            if (T > 0.0 && T < 1.0)
                Breaks[Count++] = T;
        }
    }
    // At most eight values: an insertion sort.
    for (int32 I = 1; I < Count; ++I)
        for (int32 J = I; J > 0 && Breaks[J] < Breaks[J - 1]; --J)
            std::swap(Breaks[J], Breaks[J - 1]);

    const double RadiusSquared = Radius * Radius;
    for (int32 I = 0; I + 1 < Count; ++I)
    {
        const double B = Breaks[I], C = Breaks[I + 1];
        // No plane is crossed inside an interval, so the midpoint tells on which side of each face
        // the centre is throughout.
        const double Mid = 0.5 * (B + C);
        // The coefficients of squared distance minus squared radius over the sweep fraction;
        // contact is where this is zero or less.
        double QA = 0.0, QB = 0.0, QC = -RadiusSquared;
        for (int32 Axis = 0; Axis < 3; ++Axis)
        {
            const double At = S[Axis] + D[Axis] * Mid;
            // Between the two faces of an axis, that axis adds nothing to the distance.
            if (At >= -E[Axis] && At <= E[Axis])
                continue;
            const double Offset = S[Axis] - (At < -E[Axis] ? -E[Axis] : E[Axis]);
            QA += D[Axis] * D[Axis];
            QB += 2.0 * D[Axis] * Offset;
            QC += Offset * Offset;
        }
        // Already touching at the start of this interval. If the centre is inside the box, all
        // three sums stay empty and this holds for any radius.
        if (QA * B * B + QB * B + QC <= ContactTolerance)
        {
            OutFraction = B;
            return true;
        }
        const double Discriminant = QB * QB - 4.0 * QA * QC;
        if (QA > FlatQuadratic && Discriminant >= 0.0)
        {
            // The smaller root is the entry. Half extent 10, start -50, motion 100 and radius 5 on
            // one axis give 10000, -8000 and 1575, so the root is (8000 - 1000) / 20000 = 0.35:
            // the centre at -15, touching the face at -10.
            const double Root = (-QB - std::sqrt(Discriminant)) / (2.0 * QA);
            // A root outside the interval belongs to a quadratic that doesn't hold there. The
            // tolerance keeps contacts exactly on a border from being lost to rounding.
            if (Root >= B - RootTolerance && Root <= C + RootTolerance)
            {
                OutFraction = FMath::Clamp(Root, B, C);
                return true;
            }
        }
    }
    return false;
}

// ---- Requests and clock handshake ----

bool IsActionSequenceInWindow(int64 Last, int64 Sequence)
{
    // The difference in unsigned arithmetic is exact once Sequence > Last, whatever the signs.
    return Sequence > Last && static_cast<uint64>(Sequence) - static_cast<uint64>(Last) <= static_cast<uint64>(ActionSequenceWindow);
}

// Answers at most one ping per half second. A refused ping leaves LastAnswerAt alone, so frequent
// pings don't delay the next answer.
bool AcceptCombatClockPing(double ClientClock, double Now, double& LastAnswerAt)
{
    if (!IsFinite(ClientClock) || !(Now >= LastAnswerAt + ClockAnswerSpacingSeconds))
        return false;
    LastAnswerAt = Now;
    return true;
}

bool AdoptCombatClockReply(double& PendingEcho, double& Offset, double& BestRoundTrip, double& LastReplyAt, bool& bSynced,
                           double Echo, double ServerClock, double Wall)
{
    // A negative pending echo means no ping is outstanding (answered, or none sent yet).
    if (PendingEcho < 0.0 || !IsFinite(Echo) || Echo != PendingEcho || !IsFinite(ServerClock))
        return false;
    // Wall and Echo must come from the same local clock, as their difference is the round trip.
    const double RoundTrip = Wall - Echo;
    // A round trip that is negative, too long or not a number is refused with the ping still
    // outstanding.
    if (!(RoundTrip >= 0.0 && RoundTrip <= MaxClockRoundTripSeconds))
        return false;
    // Cleared once the reply is accepted, so a duplicate of it is refused.
    PendingEcho = -1.0;
    // With a best of 0.040 s, a round trip of 0.060 moves the offset and one of 0.080 doesn't,
    // though it still counts as a reply. The best value only falls.
    if (!bSynced || RoundTrip <= BestRoundTrip + ClockRoundTripSlack)
    {
        BestRoundTrip = std::min(BestRoundTrip, RoundTrip);
        // Assumes the reply took half the round trip. Echo 100, Wall 100.1 and ServerClock 500
        // give 399.95, so Wall plus Offset is 500.05.
        Offset = ServerClock + RoundTrip / 2.0 - Wall;
    }
    LastReplyAt = Wall;
    bSynced = true;
    return true;
}
