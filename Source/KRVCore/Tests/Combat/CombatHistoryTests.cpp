// The lag-compensation history: pushes and trimming, samples, obstacle tests and the two sweeps,
// as one table of rows run in order on shared histories.
#include <gtest/gtest.h>

#include <functional>

#include "Combat/KRVCombat.h"

namespace
{
// Fills several histories with frames, then samples poses out of them, sweeps a sphere against
// those poses and asks whether obstacles block the way. A successful sample lands in one shared
// body and a sweep's contact in one shared fraction, which the following rows read. Each group has
// a history of its own because pushes must go forward in time and old frames are trimmed away.
// Rows that push must therefore stay ahead of those that query the result.
struct FRow
{
    const char* Label;
    // May push frames as a side effect before it returns its number, so each row must run exactly
    // once.
    std::function<double()> Actual;
    double Expected;
};
const double NaN = std::numeric_limits<double>::quiet_NaN();
double B(bool V) { return V ? 1.0 : 0.0; }

// Exact comparison, without tolerance, as sampling must not touch the stored frames at all. It
// covers times, counts and body positions; of obstacles it sees only how many there are.
bool SameFrames(const TArray<FKRVHistoryFrame>& A, const TArray<FKRVHistoryFrame>& C)
{
    // Has to come first: the loop indexes C with A's count and would otherwise read past the end
    // of a shorter array.
    if (A.size() != C.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
    {
        // Checks the body counts before the inner loop uses them as an index for both frames.
        if (A[I].Time != C[I].Time || A[I].Bodies.size() != C[I].Bodies.size() || A[I].Obstacles.size() != C[I].Obstacles.size())
            return false;
        for (size_t K = 0; K < A[I].Bodies.size(); ++K)
            if (A[I].Bodies[K].Location != C[I].Bodies[K].Location || A[I].Bodies[K].Time != C[I].Bodies[K].Time)
                return false;
    }
    return true;
}
} // namespace

TEST(CombatHistory, Queries)
{
    const FGuid Entity = FGuid::NewGuid(), Life = FGuid::NewGuid();
    FKRVHistoryBody Body;
    // Samples look a body up by entity and life together; a row with the right entity and a new
    // life finds nothing.
    Body.Entity = Entity;
    Body.Life = Life;
    // One frame with one capsule at x 200 and height 88. Only Y and the time vary, so the expected
    // positions can be worked out by hand.
    auto FrameAt = [&](double Time, double Y) {
        FKRVHistoryFrame Frame;
        Frame.Time = Time;
        FKRVHistoryBody At = Body;
        At.Location = FVector(200, Y, 88);
        Frame.Bodies.push_back(At);
        return Frame;
    };
    // Thirteen frames 1/60 s apart, the capsule moving 20 cm a frame along Y.
    FKRVCombatHistory History;
    // Frame 4 is at Y -20 and frame 5 at Y 0. The time 0.075 is 4.5 frames in, so the sample must
    // give -10. The last frame is at 0.2 s and Y 140.
    for (int32 I = 0; I <= 12; ++I)
        History.Push(FrameAt(I / 60.0, -100.0 + 20.0 * I));
    // A copy taken before any query. The row that compares it must stay ahead of the obstacle
    // push, which adds a frame to History.
    const TArray<FKRVHistoryFrame> Stored = History.Frames;
    // The segment runs at the height of the capsule's centre, which reduces the contact to circles
    // in the XY plane. Radii of 6 and 34 add up to 40; with the capsule 10 cm aside, contact is at
    // 200 - sqrt(1600 - 100) = 161.27 cm of 270.
    const FVector Start(0, 0, 88), End(270, 0, 88);

    // Receives the sampled pose, which the next rows read and one of them sweeps against.
    FKRVHistoryBody Out;
    double Fraction = -1;
    auto Sample = [&](FKRVCombatHistory& H, double Time) { return B(H.Sample(Entity, Life, Time, Out)); };
    auto Sweep = [&](const FKRVHistoryBody& Target, const FVector& S, const FVector& E, double Radius) {
        // Reset to a value no hit can have, so a fraction left by an earlier sweep is not taken
        // for this one's.
        Fraction = -1;
        return B(SweepHistoricalPose(Target, S, E, Radius, Fraction));
    };
    // Adds one obstacle to a frame. The capsule at Y 140 continues where the thirteen frames
    // stopped, so the obstacle frame at 0.21 s fits onto the end of History.
    auto ObstacleFrame = [&](double Time, const FTransform& Transform, const FVector& HalfExtent) {
        FKRVHistoryFrame Frame = FrameAt(Time, 140);
        FKRVHistoryObstacle Obstacle;
        // A new id each time, so no two obstacles in these histories share a source.
        Obstacle.Source = FGuid::NewGuid();
        Obstacle.Transform = Transform;
        Obstacle.HalfExtent = HalfExtent;
        Frame.Obstacles.push_back(Obstacle);
        return Frame;
    };

    // The box body of the rounded-corner contract, swept along its own X.
    FKRVHistoryBody Box;
    // Away from the origin and turned, so a sweep that forgot to move into the box's own axes
    // would give wrong answers.
    Box.Location = FVector(150, 80, 40);
    Box.bBox = true;
    // Half sizes. Three different values reveal swapped axes.
    Box.BoxExtent = FVector(50, 30, 20);
    Box.BoxRotation = FRotator(0, 37, 0).Quaternion();
    // Takes both ends in the box's own axes and turns them into world space, so the numbers do not
    // depend on the 37 degrees. From -100 to 100 along X, the face at -50 less the radius 6 is met
    // at -56, after 44 of 200 cm: 0.22.
    auto BoxSweep = [&](double FromX, double ToX, double Y, double Z) {
        // The radius of 6 rounds the edges and corners. Passing at Y 35 and Z 25 is 5 cm beyond
        // both faces, sqrt(50) = 7.07 cm from the edge, and misses; a box merely grown by 6 on
        // each side would report a hit. At 34 and 24 the distance is 5.66 and it hits.
        return Sweep(Box, Box.Location + Box.BoxRotation.RotateVector(FVector(FromX, Y, Z)),
                     Box.Location + Box.BoxRotation.RotateVector(FVector(ToX, Y, Z)), 6);
    };

    // Walls moves on by a whole second per push, far more than the 0.2 s window, so its rows query
    // a frame straight after adding it. Empty must never get a push.
    FKRVCombatHistory Empty, Gap, Pushes, Walls, Long;
    // Pushing at 0.21 moves the window's start to 0.01, and the frame at 0 stays as the one before
    // it, so 0.075 can still be queried. In Long the window from 0.8 to 1.0 holds frames 52 to 64,
    // thirteen of them, and frame 51 makes 14. Rows that multiply a hit by 10 and add the fraction
    // expect 10, a hit at fraction 0.
    const FRow Rows[] = {
        {"interpolated sample", [&] { return Sample(History, 0.075); }, 1},
        {"its y", [&] { return Out.Location.Y; }, -10},
        {"its time", [&] { return Out.Time; }, 0.075},
        {"the sampled pose is touched", [&] { return Sweep(Out, Start, End, 6); }, 1},
        {"where the sphere reaches it", [&] { return Fraction; }, (200.0 - std::sqrt(40.0 * 40.0 - 10.0 * 10.0)) / 270.0},
        {"another life", [&] { return B(History.Sample(Entity, FGuid::NewGuid(), 0.075, Out)); }, 0},
        {"after the newest", [&] { return Sample(History, 0.3); }, 0},
        {"within a microsecond of the newest", [&] { return Sample(History, 0.2 + 0.0000005); }, 1},
        {"before the oldest", [&] { return Sample(History, -0.01); }, 0},
        {"a NaN time", [&] { return Sample(History, NaN); }, 0},
        {"the latest pose is missed", [&] { FKRVHistoryBody Latest = Body; Latest.Location = FVector(200, 140, 88); return Sweep(Latest, Start, End, 6); }, 0},
        {"frames unchanged by sampling", [&] { return B(SameFrames(History.Frames, Stored)); }, 1},
        // The obstacle frame: identity rotation at (100, 0, 88), half extents (5, 100, 100).
        {"obstacle blocks at its frame", [&] { History.Push(ObstacleFrame(0.21, FTransform(FVector(100, 0, 88)), FVector(5, 100, 100))); return B(History.IsBlocked(0.21, Start, End, 6)); }, 1},
        {"no wall at an earlier frame", [&] { return B(History.IsBlocked(0.075, Start, End, 6)); }, 0},
        {"before every frame is blocked", [&] { return B(History.IsBlocked(-1, Start, End, 6)); }, 1},
        {"a NaN time is blocked", [&] { return B(History.IsBlocked(NaN, Start, End, 6)); }, 1},
        {"a NaN segment is blocked", [&] { return B(History.IsBlocked(0.075, FVector(NaN, 0, 0), End, 6)); }, 1},
        {"and touches nothing", [&] { FKRVHistoryBody B2 = Body; B2.Location = FVector(200, 0, 88); return Sweep(B2, FVector(NaN, 0, 88), End, 6); }, 0},
        // Obstacle tests are inclusive: a touch of the inflated box, a start or an end inside.
        {"touching the inflated box", [&] { Walls.Push(ObstacleFrame(1, FTransform(FVector(100, 0, 0)), FVector(10, 10, 10))); return B(Walls.IsBlocked(1, FVector(0, 16, 0), FVector(200, 16, 0), 6)); }, 1},
        {"just clear of it", [&] { return B(Walls.IsBlocked(1, FVector(0, 16.5, 0), FVector(200, 16.5, 0), 6)); }, 0},
        {"ending inside", [&] { return B(Walls.IsBlocked(1, FVector(0, 0, 0), FVector(100, 0, 0), 0)); }, 1},
        {"starting inside", [&] { return B(Walls.IsBlocked(1, FVector(100, 0, 0), FVector(300, 300, 0), 0)); }, 1},
        // A rotated, scaled obstacle; a vanishing scale axis collapses onto the box's plane.
        // Turned 90 degrees, the box spans x 98..102 and y -40..40.
        {"rotated obstacle", [&] { Walls.Push(ObstacleFrame(2, FTransform(FRotator(0, 90, 0), FVector(100, 0, 0)), FVector(40, 2, 40))); return B(Walls.IsBlocked(2, FVector(110, -100, 0), FVector(110, 100, 0), 0)); }, 0},
        {"rotated obstacle across its width", [&] { return B(Walls.IsBlocked(2, FVector(0, 30, 0), FVector(200, 30, 0), 0)); }, 1},
        {"a scale of 1e-9", [&] { Walls.Push(ObstacleFrame(3, FTransform(FQuat::Identity, FVector(100, 0, 0), FVector(1e-9, 1, 1)), FVector(1, 10, 10))); return B(Walls.IsBlocked(3, FVector(100, 50, 0), FVector(100, 60, 0), 0)); }, 0},
        {"a scale of 1e-9 gives 0 on that axis", [&] { return B(Walls.IsBlocked(3, FVector(500, 0, 0), FVector(600, 0, 0), 0)); }, 1},
        // Scaled by 2: the box grown by the radius in its own units reaches 32 cm from its centre.
        {"scaled obstacle touched", [&] { Walls.Push(ObstacleFrame(4, FTransform(FRotator(0, 30, 0), FVector(100, 0, 0), FVector(2, 2, 2)), FVector(10, 10, 10))); const FVector Y = FRotator(0, 30, 0).GetRightVector() * 31.9; return B(Walls.IsBlocked(4, FVector(100, 0, 0) + Y - FRotator(0, 30, 0).Vector() * 200, FVector(100, 0, 0) + Y + FRotator(0, 30, 0).Vector() * 200, 6)); }, 1},
        {"scaled obstacle missed", [&] { const FVector Y = FRotator(0, 30, 0).GetRightVector() * 32.5; return B(Walls.IsBlocked(4, FVector(100, 0, 0) + Y - FRotator(0, 30, 0).Vector() * 200, FVector(100, 0, 0) + Y + FRotator(0, 30, 0).Vector() * 200, 6)); }, 0},
        // An empty history vouches for nothing.
        {"empty history blocks", [&] { return B(Empty.IsBlocked(0, Start, End, 6)); }, 1},
        {"empty history samples nothing", [&] { return Sample(Empty, 0); }, 0},
        // Pushes in time order only; an equal time replaces the newest frame's contents.
        {"older push ignored", [&] { Pushes.Push(FrameAt(1, 0)); Pushes.Push(FrameAt(0.5, 7)); return double(Pushes.Frames.size()); }, 1},
        {"NaN push ignored", [&] { Pushes.Push(FrameAt(NaN, 7)); return double(Pushes.Frames.size()); }, 1},
        {"equal push replaces", [&] { Pushes.Push(FrameAt(1, 9)); return Pushes.Frames.size() == 1 ? Pushes.Frames[0].Bodies[0].Location.Y : -1; }, 9},
        // Frames 0.08 s apart are not interpolated; each frame time still samples.
        {"0.08 s gap", [&] { Gap.Push(FrameAt(1, 0)); Gap.Push(FrameAt(1.08, 80)); return Sample(Gap, 1.04); }, 0},
        {"at the first frame", [&] { return Sample(Gap, 1.0); }, 1},
        {"at the second frame", [&] { return Sample(Gap, 1.08); }, 1},
        {"a body that turns into a box", [&] { Gap.Push(FrameAt(1.1, 0)); FKRVHistoryFrame F = FrameAt(1.12, 0); F.Bodies[0].bBox = true; F.Bodies[0].BoxExtent = FVector(10); Gap.Push(std::move(F)); return Sample(Gap, 1.11); }, 0},
        // Trimming: the window of 0.2 s plus one frame, never more than 128.
        {"window plus one frame", [&] { for (int32 I = 0; I <= 64; ++I) Long.Push(FrameAt(I / 64.0, 0)); return double(Long.Frames.size()); }, 14},
        {"oldest kept at or before the window", [&] { return B(Long.Frames[0].Time <= 1.0 - 0.2 && Long.Frames[1].Time > 1.0 - 0.2); }, 1},
        {"capped at 128", [&] { FKRVCombatHistory Dense; for (int32 I = 0; I < 300; ++I) Dense.Push(FrameAt(I * 0.001, 0)); return double(Dense.Frames.size()); }, 128},
        // Capsules: one whose half height is below its radius is never hit.
        {"short capsule", [&] { FKRVHistoryBody S = Body; S.Location = FVector(100, 0, 88); S.HalfHeight = 20; return Sweep(S, Start, End, 6); }, 0},
        {"zero radius capsule", [&] { FKRVHistoryBody S = Body; S.Location = FVector(100, 0, 88); S.Radius = 0; return Sweep(S, Start, End, 6); }, 0},
        {"invalid body", [&] { FKRVHistoryBody S = Body; S.Location = FVector(100, 0, 88); S.bValid = false; return Sweep(S, Start, End, 6); }, 0},
        {"negative sweep radius", [&] { FKRVHistoryBody S = Body; S.Location = FVector(100, 0, 88); return Sweep(S, Start, End, -1); }, 0},
        {"a point inside", [&] { FKRVHistoryBody S = Body; S.Location = FVector(100, 0, 88); return Sweep(S, FVector(100, 0, 88), FVector(100, 0, 88), 6) * 10 + Fraction; }, 10},
        // Boxes: the face at 44 of 200 cm, a start inside, and rounded corners.
        {"box face", [&] { BoxSweep(-100, 100, 0, 0); return Fraction; }, 0.22},
        {"start inside the box", [&] { return BoxSweep(0, 100, 0, 0) * 10 + Fraction; }, 10},
        {"start within the radius", [&] { return BoxSweep(-54, 100, 0, 0) * 10 + Fraction; }, 10},
        {"corner 7.07 cm away misses", [&] { return BoxSweep(-100, 100, 35, 25); }, 0},
        {"corner 5.66 cm away hits", [&] { return BoxSweep(-100, 100, 34, 24); }, 1},
        {"an edge just within 6 cm touches", [&] { return BoxSweep(-100, 100, 35.99, 0); }, 1},
        {"an edge just beyond 6 cm misses", [&] { return BoxSweep(-100, 100, 36.01, 0); }, 0},
        {"moving away from a face", [&] { return BoxSweep(-60, -100, 0, 0); }, 0},
        {"a flat box is refused", [&] { FKRVHistoryBody Flat = Box; Flat.BoxExtent.Z = 0; return Sweep(Flat, Box.Location, Box.Location + FVector(1, 0, 0), 6); }, 0},
        {"a NaN box rotation is refused", [&] { FKRVHistoryBody Bad = Box; Bad.BoxRotation.X = NaN; return Sweep(Bad, Box.Location, Box.Location + FVector(1, 0, 0), 6); }, 0},
        // Box rotations are interpolated with the pose.
        {"box rotation halfway", [&] {
             FKRVCombatHistory Turning;
             // The yaw also sets the time: 0 and 60 degrees become frames at 0 and 0.06 s, close
             // enough to be interpolated, unlike the pair 0.08 s apart.
             for (const double Yaw : {0.0, 60.0})
             {
                 FKRVHistoryFrame F = FrameAt(Yaw / 1000.0, 0);
                 // Set in both frames, since a pair in which a capsule becomes a box gives no
                 // sample between them.
                 F.Bodies[0].bBox = true;
                 F.Bodies[0].BoxExtent = FVector(10);
                 F.Bodies[0].BoxRotation = FRotator(0, Yaw, 0).Quaternion();
                 // The body has a plain rotation beside the box rotation. Both get the same yaw,
                 // so both should come out alike.
                 F.Bodies[0].Rotation = FRotator(0, Yaw, 0);
                 Turning.Push(std::move(F));
             }
             // Halfway between 0 and 0.06 s, so each rotation should be at 30 degrees.
             Turning.Sample(Entity, Life, 0.03, Out);
             // One sum checks both rotations: 30 + 30 = 60. If one of them stayed at an end while
             // the other turned, it would be 30 or 90.
             return Out.BoxRotation.Rotator().Yaw + Out.Rotation.Yaw;
         }, 60},
    };
    for (const FRow& Row : Rows)
    {
        const double Actual = Row.Actual();
        // Tight enough to tell neighbouring fractions apart, yet loose enough for the square roots
        // and quaternion conversions behind them.
        EXPECT_NEAR(Actual, Row.Expected, 1e-6) << Row.Label;
    }
}
