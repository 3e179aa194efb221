// The combat history at its limit (128 frames of 64 capsules, 64 boxes and 400 obstacles): one
// sample, one obstacle test, one sweep, one fighter step, and the 64 thrusts of a crowded frame.
#include <benchmark/benchmark.h>

#include "Combat/KRVCombat.h"
#include "RandomStream.h"

namespace
{
struct FBenchHistory
{
    FKRVCombatHistory History;
    TArray<FGuid> Entities;
    TArray<FGuid> Lives;
    FKRVPracticeDefinitions Defs;

    FBenchHistory()
    {
        // The fixed seed gives the same obstacle layout in every run, so timings can be compared
        // between runs.
        FRandomStream R(11);
        for (int32 I = 0; I < 128; ++I)
        {
            Entities.push_back(FGuid::NewGuid());
            Lives.push_back(FGuid::NewGuid());
        }
        TArray<FKRVHistoryObstacle> Obstacles;
        for (int32 I = 0; I < 400; ++I)
        {
            FKRVHistoryObstacle O;
            O.Source = FGuid::NewGuid();
            O.Transform = FTransform(FRotator(0, R.FRandRange(0, 360), 0), FVector(R.FRandRange(-6000, 6000), R.FRandRange(-6000, 6000), 150));
            O.HalfExtent = FVector(50, 10, 150);
            Obstacles.push_back(O);
        }
        // 1 ms apart, so the 0.2 s window keeps all 128.
        for (int32 F = 0; F < 140; ++F)
        {
            FKRVHistoryFrame Frame;
            Frame.Time = F * 0.001;
            for (int32 I = 0; I < 128; ++I)
            {
                FKRVHistoryBody Body;
                Body.Time = Frame.Time;
                Body.Entity = Entities[I];
                Body.Life = Lives[I];
                // Each body moves 20 along y per frame, so a time between two frames has no exact
                // recorded pose. Neighbours stand 94 apart along x, from -6000 to 5938.
                Body.Location = FVector(-6000 + 94.0 * I, 20.0 * F, 88);
                Body.Rotation = FRotator(0, F, 0);
                if (I >= 64)
                {
                    Body.bBox = true;
                    Body.BoxExtent = FVector(60, 30, 40);
                    Body.BoxRotation = FRotator(0, I + F, 0).Quaternion();
                }
                Frame.Bodies.push_back(Body);
            }
            Frame.Obstacles = Obstacles;
            History.Push(std::move(Frame));
        }
        FString Error;
        LoadPracticeDefinitions(Defs, Error);
    }
    // Needs at least one frame, which the constructor provides. The last push is F = 139, so this
    // returns 0.139, and a rewind of 0.0635 asks for 0.0755, halfway between frames 75 and 76.
    double Newest() const { return History.Frames.back().Time; }
};

// The history is built on the first call and then shared. Callers fetch it before their timed
// loop, so the build is not measured, and const keeps one benchmark from changing what the next
// one reads.
const FBenchHistory& Bench()
{
    static const FBenchHistory B;
    return B;
}

// One thrust as the host resolves it: the target rewound, the obstacle test, the sweep.
bool ResolveThrust(const FBenchHistory& B, int32 Target, double Rewind)
{
    FKRVHistoryBody Pose;
    const double At = B.Newest() - Rewind;
    if (!B.History.Sample(B.Entities[Target], B.Lives[Target], At, Pose))
        return false;
    // The thrust is laid out from the sampled pose, so it is aimed at its target wherever the
    // rewind puts it. It starts 200 short of the body's location and ends 70 past it.
    const FVector Eye = Pose.Location + FVector(-200, 0, 0);
    const FVector End = Eye + FVector(270, 0, 0);
    double Fraction = 0;
    // The obstacle test comes first, so a blocked thrust skips the sweep and costs less than one
    // that gets through.
    return !B.History.IsBlocked(At, Eye, End, 6) && SweepHistoricalPose(Pose, Eye, End, 6, Fraction);
}
} // namespace

static void BM_HistorySample(benchmark::State& State)
{
    const FBenchHistory& B = Bench();
    benchmark::DoNotOptimize(B.History.Frames.size());
    const int32 Last = 127; // the last body of its frame: the longest scan
    FKRVHistoryBody Out;
    for (auto _ : State)
        benchmark::DoNotOptimize(B.History.Sample(B.Entities[Last], B.Lives[Last], B.Newest() - 0.0635, Out));
}
BENCHMARK(BM_HistorySample);

static void BM_HistoryIsBlocked(benchmark::State& State)
{
    const FBenchHistory& B = Bench();
    // Obstacles are centred at height 150 with a half height of 150, so they span 0 to 300. A line
    // at 88 is within the height of all 400, and none can be ruled out by height alone.
    const FVector Start(0, 0, 88), End(270, 0, 88);
    for (auto _ : State)
        benchmark::DoNotOptimize(B.History.IsBlocked(B.Newest() - 0.1, Start, End, 6));
}
BENCHMARK(BM_HistoryIsBlocked);

static void BM_SweepHistoricalPose(benchmark::State& State)
{
    const FBenchHistory& B = Bench();
    const bool bBox = State.range(0) != 0;
    const FKRVHistoryBody& Body = B.History.Frames.back().Bodies[bBox ? 100 : 10];
    // The line passes 10 to the side of the body's location, so the sweep is not the special case
    // of a hit through the centre.
    const FVector Start = Body.Location + FVector(-200, 10, 0), End = Start + FVector(270, 0, 0);
    double Fraction = 0;
    for (auto _ : State)
        benchmark::DoNotOptimize(SweepHistoricalPose(Body, Start, End, 6, Fraction));
}
BENCHMARK(BM_SweepHistoricalPose)->Arg(0)->Arg(1)->ArgNames({"box"});

static void BM_FighterAdvance(benchmark::State& State)
{
    const FBenchHistory& B = Bench();
    FKRVCombatFighter F;
    F.Durability = B.Defs.SpearDurability;
    F.ShieldDurability = B.Defs.ShieldDurability;
    F.StartAttack(B.Defs, 0, false);
    FRotator Aim(10, 170, 0);
    // The clock starts at 0.1 and gains only 1e-9 per pass, so a million passes add 0.001 s, while
    // Advance is still given a full 1/60 step each time.
    double Now = 0.1;
    for (auto _ : State)
    {
        F.Advance(B.Defs, Now, 1.0 / 60, Aim);
        benchmark::DoNotOptimize(F);
        Now += 1e-9; // stays inside the live attack
    }
}
BENCHMARK(BM_FighterAdvance);

// 64 thrusts in one host frame; the frame_share counter is the part of a 16.7 ms frame they take.
static void BM_SixtyFourThrusts(benchmark::State& State)
{
    // Targets are the even indices 0 to 126, which makes 32 capsules and 32 boxes per iteration.
    const FBenchHistory& B = Bench();
    for (auto _ : State)
        for (int32 I = 0; I < 64; ++I)
            benchmark::DoNotOptimize(ResolveThrust(B, I * 2, 0.0635));
    // The flags turn the value into 0.0167 times iterations divided by time, then invert it, which
    // leaves time per iteration over 0.0167. An iteration of 1.67 ms reports 0.1.
    State.counters["frame_share"] =
        benchmark::Counter(0.0167, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SixtyFourThrusts);
