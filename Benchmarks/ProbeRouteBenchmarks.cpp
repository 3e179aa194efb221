// The probes' ground route planner with 2, 8 and 32 floors against its stated cost: M x (2 + 4M)^2
// slab tests of SegmentCrossesRect alone, over the same rectangles.
#include <benchmark/benchmark.h>

#include "Probes/KRVGroundRoute.h"

namespace
{
// M floors of 400 cm on a grid with 200 cm lanes between them; the route crosses the whole field.
TArray<FBox2D> Field(int32 M)
{
    TArray<FBox2D> Floors;
    const int32 Columns = M <= 2 ? M : (M <= 8 ? 4 : 8);
    for (int32 I = 0; I < M; ++I)
    {
        const double X = (I % Columns) * 600.0;
        const double Y = (I / Columns) * 600.0;
        Floors.push_back(FBox2D(FVector2D(X, Y), FVector2D(X + 400, Y + 400)));
    }
    return Floors;
}

void BM_PlanGroundRoute(benchmark::State& State)
{
    const int32 M = int32(State.range(0));
    const TArray<FBox2D> Floors = Field(M);
    const FVector2D Start(-300, 200);
    const FVector2D Target(Floors.back().Max.X + 300, Floors.back().Max.Y - 200);
    for (auto _ : State)
        benchmark::DoNotOptimize(PlanGroundRoute(Start, Target, Floors, 34.0));
}
BENCHMARK(BM_PlanGroundRoute)->Arg(2)->Arg(8)->Arg(32);

// The stated cost alone: M x (2 + 4M)^2 slab tests against the clearance rectangles.
void BM_GroundRouteSlabFloor(benchmark::State& State)
{
    const int32 M = int32(State.range(0));
    TArray<FBox2D> Clearance;
    for (const FBox2D& F : Field(M))
        Clearance.push_back(FBox2D(F.Min - FVector2D(74, 74), F.Max + FVector2D(74, 74)));
    const int64 Nodes = 2 + 4 * int64(M);
    TArray<FVector2D> Points;
    for (int64 I = 0; I < Nodes; ++I)
        Points.push_back(FVector2D(-300.0 + 37.0 * double(I), 200.0 + 53.0 * double(I % 7)));
    for (auto _ : State)
    {
        int64 Crossed = 0;
        for (const FVector2D& A : Points)
            for (const FVector2D& B : Points)
                for (const FBox2D& R : Clearance)
                    Crossed += SegmentCrossesRect(A, B, R) ? 1 : 0;
        benchmark::DoNotOptimize(Crossed);
    }
}
BENCHMARK(BM_GroundRouteSlabFloor)->Arg(2)->Arg(8)->Arg(32);
} // namespace
