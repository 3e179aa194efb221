// Collision queries on a scene at the game's bounds: each query kind with the broad phase and
// against every shape (the same answers), and one host frame's worth of queries.
#include <benchmark/benchmark.h>

#include "PhysicsScene.h"
#include "RandomStream.h"

namespace
{
// Once built, the scene holds 2875 proxies: 1 floor, 1 ramp, 17 walls, 40 cylinders, 2400 prisms,
// 128 bodies and 288 ring posts. Creatures and Pawns keep the body centres that BM_PhysicsFrame
// queries from.
struct FBenchScene
{
    FPhysicsScene Scene;
    TArray<FVector> Creatures;
    TArray<FVector> Pawns;
    TArray<uint8> Blocks; // the stand-in for the component filter: one flag per handle

    // The random placements share one seeded stream, so adding or removing a draw shifts
    // everything placed after it and makes new timings incomparable with old ones.
    FBenchScene()
    {
        // The handle from AddProxy doubles as the index into Blocks. The array only grows, and new
        // entries start at 1, so each proxy blocks from the moment it is added.
        auto Add = [&](TArray<FConvexShape> Shapes) {
            const int32 H = Scene.AddProxy(nullptr, std::move(Shapes));
            if (H >= static_cast<int32>(Blocks.size()))
                Blocks.resize(H + 1, 1);
        };
        // The floor's top is at -60 + 50 = -10. The prisms, pawns, creatures and ring posts below
        // all have their base at exactly that height.
        Add({FConvexShape::MakeBox(FVector(0, 0, -60), FQuat::Identity, FVector(8000, 8000, 50))});
        // The roll tilts the slab about its long X axis, so its two long edges, 420 apart, differ
        // in height by about 50.
        Add({FConvexShape::MakeBox(FVector(-2000, 800, 10), FRotator(0, 0, -6.78897457443879).Quaternion(), FVector(1000, 210, 5))});
        // The refuge: 17 walls, posts and roof pieces around (-3000, 0).
        for (int32 I = 0; I < 17; ++I)
        {
            const double A = 2.0 * UE_PI * I / 17;
            // The yaw equals the ring angle, so each wall turns its thin side to the centre.
            // Neighbouring centres are about 110 apart and a wall is 120 wide, so the ring has no
            // gaps.
            Add({FConvexShape::MakeBox(FVector(-3000 + 300 * std::cos(A), 300 * std::sin(A), 150), FRotator(0, A * 180 / UE_PI, 0).Quaternion(), FVector(10, 60, 150))});
        }
        FRandomStream R(7);
        // One unit hull serves all 40 cylinders. Each gets its place and its non-uniform scale
        // from the transform.
        const auto Cylinder = FConvexHullData::MakeCylinder(32);
        for (int32 I = 0; I < 40; ++I)
            Add({FConvexShape::MakeHull(*Cylinder, FTransform(FQuat::Identity, FVector(R.FRandRange(-7000, 7000), R.FRandRange(-7000, 7000), 40), FVector(1.2, 1.2, 2)))});
        // 2400 camp prisms on the 5 x 5 parcel cells, 96 per cell.
        FConvexHullData Prism;
        // Eight corners of a 40 x 10 x 300 block. It goes in as a general hull rather than through
        // MakeBox, so the prisms are tested as hulls.
        TArray<FVector> Points;
        for (double Z : {0.0, 300.0})
            for (const FVector& C : {FVector(-20, -5, 0), FVector(20, -5, 0), FVector(20, 5, 0), FVector(-20, 5, 0)})
                Points.push_back(C + FVector(0, 0, Z));
        FConvexHullData::Build(Points, Prism);
        for (int32 CX = -7; CX <= -3; ++CX)
            for (int32 CY = 3; CY <= 7; ++CY)
                for (int32 K = 0; K < 96; ++K)
                {
                    // K % 8 picks the column and K / 8 the row, in steps of 45 and 30. K = 95
                    // gives column 7 and row 11, an offset of (135, 150) from the cell centre, so
                    // the origins stay inside the 400-wide cell.
                    const FVector At(CX * 400 - 180 + (K % 8) * 45, CY * 400 - 180 + (K / 8) * 30, -10);
                    Add({FConvexShape::MakeHull(Prism, FTransform(FRotator(0, (K % 4) * 90, 0).Quaternion(), At))});
                }
        for (int32 I = 0; I < 64; ++I)
        {
            // A pawn's centre at 78 less its half height of 88 puts it right on the floor at -10,
            // as 30 less 40 does for a creature. The frame benchmark therefore lifts its moving
            // shapes by 1 or 2 before sweeping.
            Pawns.push_back(FVector(R.FRandRange(-6000, 6000), R.FRandRange(-6000, 6000), 78));
            Add({FConvexShape::MakeCapsule(Pawns.back(), FQuat::Identity, 34, 88)});
            Creatures.push_back(FVector(R.FRandRange(-6000, 6000), R.FRandRange(-6000, 6000), 30));
            Add({FConvexShape::MakeBox(Creatures.back(), FRotator(0, R.FRandRange(0, 360), 0).Quaternion(), FVector(60, 30, 40))});
        }
        for (int32 C = 0; C < 8; ++C)
            for (int32 P = 0; P < 36; ++P)
            {
                const double A = 2.0 * UE_PI * P / 36;
                // The eight ring centres lie 45 degrees apart on a circle of radius 4000, and each
                // ring has 36 separate posts at radius 500.
                const FVector Centre(4000 * std::cos(C * UE_PI / 4), 4000 * std::sin(C * UE_PI / 4), 40);
                Add({FConvexShape::MakeBox(Centre + FVector(500 * std::cos(A), 500 * std::sin(A), 0), FQuat::Identity, FVector(8, 8, 50))});
            }
    }

    // The handle is recovered as the proxy's distance from proxy 0, which needs the proxies to be
    // contiguous and in handle order. The base is fetched on each call, so it stays right if the
    // storage moves. The returned filter captures this and must not outlive the scene.
    FPhysicsScene::FFilter Filter() const
    {
        return [this](const FPhysicsProxy& P) { return Blocks[&P - Scene.GetProxy(0)] != 0; };
    }
};

// Built on first use and then shared by BM_PhysicsQuery and BM_PhysicsFrame, so a setting changed
// by one benchmark is still in force for the next unless it is put back.
FBenchScene& Bench()
{
    static FBenchScene S;
    return S;
}

// End is unused by the overlaps, and Rotation is used only by the box kinds.
struct FQuery
{
    FVector Start, End;
    FQuat Rotation;
};

// The seed is fixed inside the function, so each kind, with or without the broad phase, runs the
// same list and the timings compare directly.
TArray<FQuery> MakeQueries(int32 Count)
{
    FRandomStream R(99);
    TArray<FQuery> Out;
    for (int32 I = 0; I < Count; ++I)
    {
        const FVector Start(R.FRandRange(-7000, 7000), R.FRandRange(-7000, 7000), R.FRandRange(20, 200));
        // Pitch leans downwards, so many queries head for the floor. A start at height 20 with
        // pitch -30 and length 400 drops by 200 and ends at -180, well under the floor's top.
        const FVector Dir = FRotator(R.FRandRange(-30, 10), R.FRandRange(0, 360), 0).Vector();
        Out.push_back({Start, Start + Dir * R.FRandRange(50, 400), FRotator(0, R.FRandRange(0, 360), 0).Quaternion()});
    }
    return Out;
}

// The benchmark's first argument is cast straight to this type, so the order here must match the
// numbers in the registration. A new kind also needs a case in RunQuery.
enum EKind
{
    Line,
    SphereSweep,
    BoxSweep,
    CapsuleSweep,
    BoxOverlap,
    CapsuleOverlap
};

// The shape is built inside the timed call, so its construction counts towards the result.
// DoNotOptimize keeps the compiler from dropping a query whose answer nobody reads.
void RunQuery(const FBenchScene& B, const FPhysicsScene::FFilter& F, EKind Kind, const FQuery& Q)
{
    FSceneHit Hit;
    switch (Kind)
    {
    case Line:
        benchmark::DoNotOptimize(B.Scene.LineTrace(Q.Start, Q.End, F, Hit));
        break;
    case SphereSweep:
        // Sweeps take a displacement, End - Start, where the line trace takes both end points.
        benchmark::DoNotOptimize(B.Scene.Sweep(FConvexShape::MakeSphere(Q.Start, 6), Q.End - Q.Start, F, Hit));
        break;
    case BoxSweep:
        benchmark::DoNotOptimize(B.Scene.Sweep(FConvexShape::MakeBox(Q.Start, Q.Rotation, FVector(60, 30, 40)), Q.End - Q.Start, F, Hit));
        break;
    case CapsuleSweep:
        benchmark::DoNotOptimize(B.Scene.Sweep(FConvexShape::MakeCapsule(Q.Start, FQuat::Identity, 34, 88), Q.End - Q.Start, F, Hit));
        break;
    case BoxOverlap:
        benchmark::DoNotOptimize(B.Scene.OverlapAny(FConvexShape::MakeBox(Q.Start, Q.Rotation, FVector(60, 30, 40)), F));
        break;
    case CapsuleOverlap:
        benchmark::DoNotOptimize(B.Scene.OverlapAny(FConvexShape::MakeCapsule(Q.Start, FQuat::Identity, 34, 88), F));
        break;
    }
}

void BM_PhysicsQuery(benchmark::State& State)
{
    FBenchScene& B = Bench();
    const EKind Kind = static_cast<EKind>(State.range(0));
    // The mode, the query list and the filter are all set up before the loop, so none of them is
    // timed.
    B.Scene.SetUseBroadPhase(State.range(1) != 0);
    const TArray<FQuery> Queries = MakeQueries(1024);
    const auto F = B.Filter();
    size_t I = 0;
    for (auto _ : State)
    {
        RunQuery(B, F, Kind, Queries[I]);
        // The mask wraps the index only because 1024 is a power of two: 1023 + 1 = 1024, and 1024
        // & 1023 = 0. Change it together with the count passed to MakeQueries.
        I = (I + 1) & 1023;
    }
    // The scene is shared, so leaving the broad phase off here would slow whatever benchmark runs
    // next.
    B.Scene.SetUseBroadPhase(true);
    State.counters["queries_per_s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
}
// Kinds: 0 line, 1 sphere sweep, 2 box sweep, 3 capsule sweep, 4 box overlap, 5 capsule overlap;
// second argument 1 = broad phase, 0 = every shape.
BENCHMARK(BM_PhysicsQuery)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}})->ArgNames({"kind", "tree"});

// One host frame: 64 creature moves (4 overlaps, 5 ground traces, 4 sweeps each), 64 pawn moves
// (a capsule sweep, a slide sweep and a floor trace) and the HUD focus traces.
void BM_PhysicsFrame(benchmark::State& State)
{
    // Nothing in the scene moves, so each iteration repeats the same 1028 queries: 64 x 13 for
    // creatures, 64 x 3 for pawns and 4 focus traces.
    FBenchScene& B = Bench();
    const auto F = B.Filter();
    for (auto _ : State)
    {
        FSceneHit Hit;
        for (const FVector& C : B.Creatures)
        {
            const FQuat Yaw = FRotator(0, 30, 0).Quaternion();
            const FConvexShape Body = FConvexShape::MakeBox(C + FVector(0, 0, 1), Yaw, FVector(60, 30, 40));
            for (int32 K = 0; K < 4; ++K)
                benchmark::DoNotOptimize(B.Scene.OverlapAny(Body.Translated(FVector(K * 5, 0, 0)), F));
            // The centre and the four corners of the body's 60 x 30 footprint, turned by the same
            // yaw as the body.
            for (const FVector& Corner : {FVector(0, 0, 0), FVector(-60, -30, 0), FVector(60, -30, 0), FVector(60, 30, 0), FVector(-60, 30, 0)})
            {
                const FVector P = C + Yaw.RotateVector(Corner);
                benchmark::DoNotOptimize(B.Scene.LineTrace(P + FVector(0, 0, 10), P - FVector(0, 0, 100), F, Hit));
            }
            // The first three sweeps are level. The last also drops by 2, taking the underside
            // from -9 to -11 and so through the floor's top at -10.
            for (int32 K = 0; K < 4; ++K)
                benchmark::DoNotOptimize(B.Scene.Sweep(Body, FVector(5, 0, K == 3 ? -2 : 0), F, Hit));
        }
        for (const FVector& P : B.Pawns)
        {
            const FConvexShape Capsule = FConvexShape::MakeCapsule(P + FVector(0, 0, 2), FQuat::Identity, 34, 88);
            benchmark::DoNotOptimize(B.Scene.Sweep(Capsule, FVector(8, 3, 0), F, Hit));
            benchmark::DoNotOptimize(B.Scene.Sweep(Capsule, FVector(0, 6, 0), F, Hit));
            benchmark::DoNotOptimize(B.Scene.LineTrace(P, P - FVector(0, 0, 200), F, Hit));
        }
        for (int32 K = 0; K < 4; ++K)
            benchmark::DoNotOptimize(B.Scene.LineTrace(B.Pawns[0] + FVector(0, 0, 60), B.Pawns[0] + FVector(800, K * 50, 0), F, Hit));
    }
    // A rate divides by elapsed time and the invert flag flips it, giving seconds / (iterations *
    // 0.0167). A frame that takes 2 ms reports about 0.12.
    State.counters["share_of_16.7ms"] = benchmark::Counter(double(State.iterations()) * 0.0167, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PhysicsFrame);
} // namespace

// The same frame through UWorld on real components: the filter reads each component's live
// settings, and every creature and pawn move reaches the scene before the next query.
#include "GameFramework.h"
#include "WorldCollision.h"

namespace
{
struct FBenchWorld
{
    UWorld* World = nullptr;
    TArray<AActor*> Creatures;
    TArray<ACharacter*> Pawns;

    AActor* Box(const FVector& C, const FVector& E, const FRotator& R, ECollisionChannel Type)
    {
        AActor* A = World->SpawnActor<AActor>();
        UBoxComponent* B = NewObject<UBoxComponent>(A);
        B->SetBoxExtent(E);
        // The profile brings its own object type and responses, so it is set first and the type
        // override follows. In the other order the override would be lost.
        B->SetCollisionProfileName("BlockAll");
        B->SetCollisionObjectType(Type);
        A->SetRootComponent(B);
        B->RegisterComponent();
        B->SetWorldLocationAndRotation(C, R);
        return A;
    }

    FBenchWorld()
    {
        FPhysicsModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "PhysicsBench");
        Box(FVector(0, 0, -60), FVector(8000, 8000, 50), FRotator::ZeroRotator, ECC_WorldStatic);
        Box(FVector(-2000, 800, 10), FVector(1000, 210, 5), FRotator(0, 0, -6.78897457443879), ECC_WorldStatic);
        for (int32 I = 0; I < 17; ++I)
            Box(FVector(-3600 + 40 * I, (I % 2 ? 300 : -300), 100), FVector(10, 60, 110), FRotator::ZeroRotator, ECC_WorldStatic);
        FRandomStream R(11);
        for (int32 I = 0; I < 40; ++I)
            Box(FVector(R.FRandRange(-7000, 7000), R.FRandRange(-7000, 7000), 40), FVector(60, 60, 100), FRotator::ZeroRotator,
                ECC_WorldDynamic);
        // 2400 camp prisms: 600 pieces of four 8-point prisms on the parcel.
        for (int32 I = 0; I < 600; ++I)
        {
            AActor* A = World->SpawnActor<AActor>();
            UProceduralMeshComponent* M = NewObject<UProceduralMeshComponent>(A);
            M->SetCollisionProfileName("BlockAllDynamic");
            A->SetRootComponent(M);
            // Pieces stand in rows of 25, 80 apart: I = 599 is column 24, row 23, at (920, 2840).
            M->SetWorldLocation(FVector(-1000 + (I % 25) * 80, 1000 + (I / 25) * 80, 0));
            M->RegisterComponent();
            for (int32 K = 0; K < 4; ++K)
            {
                TArray<FVector> Prism;
                // The four prisms of a piece are stacked with gaps of 5, at heights 0 to 70, 75 to
                // 145, 150 to 220 and 225 to 295.
                for (double Z : {K * 75.0, K * 75.0 + 70})
                    for (const FVector& C : {FVector(-38, -5, 0), FVector(38, -5, 0), FVector(38, 5, 0), FVector(-38, 5, 0)})
                        Prism.push_back(C + FVector(0, 0, Z));
                M->AddCollisionConvexMesh(Prism);
            }
        }
        for (int32 C = 0; C < 8; ++C)
            for (int32 P = 0; P < 36; ++P)
            {
                const double A = 2 * UE_PI * P / 36;
                Box(FVector(3000 + 1000 * (C % 4) + 400 * std::cos(A), -3000 + 2000 * (C / 4) + 400 * std::sin(A), 60),
                    FVector(8, 8, 60), FRotator::ZeroRotator, ECC_WorldStatic);
            }
        FActorSpawnParameters Always;
        // Pawn positions are random and may touch something already placed. AlwaysSpawn keeps such
        // a spawn from being refused, which would leave a null entry in Pawns.
        Always.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        for (int32 I = 0; I < 64; ++I)
        {
            AActor* Cr = Box(FVector(R.FRandRange(1000, 7000), R.FRandRange(-7000, 7000), 21.875), FVector(60, 30, 30.875),
                             FRotator::ZeroRotator, ECC_Pawn);
            // Has to come after Box, which applies the profile and its responses.
            Cast<UPrimitiveComponent>(Cr->GetRootComponent())->SetCollisionResponseToChannel(ECC_Camera, ECR_Ignore);
            Creatures.push_back(Cr);
            Pawns.push_back(World->SpawnActor<ACharacter>(FVector(R.FRandRange(-7000, 7000), R.FRandRange(-7000, -1000), 80),
                                                          FRotator::ZeroRotator, Always));
        }
    }
};

void BM_WorldFrame(benchmark::State& State)
{
    // Static, because the library may call this function several times while it settles on an
    // iteration count, and the world is built only for the first call.
    static FBenchWorld B;
    UWorld* W = B.World;
    const FCollisionShape Body = FCollisionShape::MakeBox(FVector(60, 30, 30.875));
    double Sign = 1;
    for (auto _ : State)
    {
        // The direction flips each frame, so a creature moved by -5 is moved back by +5 in the
        // next one and does not drift across the map during a long run.
        Sign = -Sign;
        FHitResult Hit;
        for (AActor* C : B.Creatures)
        {
            // Ignores the creature itself, whose own box would otherwise block queries that start
            // inside it.
            FCollisionQueryParams Params("CreatureMovement", false, C);
            const FVector P = C->GetActorLocation();
            const FQuat Yaw = FRotator(0, 30, 0).Quaternion();
            const FVector Out = P + FVector(5 * Sign, 0, 0);
            for (int32 K = 0; K < 4; ++K)
                benchmark::DoNotOptimize(W->OverlapBlockingTestByChannel(K % 2 ? Out : P, Yaw, ECC_Pawn, Body, Params));
            for (const FVector& Corner : {FVector(0, 0, 0), FVector(-60, -30, 0), FVector(60, -30, 0), FVector(60, 30, 0), FVector(-60, 30, 0)})
            {
                const FVector S = Out + Yaw.RotateVector(Corner);
                // A creature's centre is at 21.875, so the trace runs from 9.875 down to -28.125
                // and crosses the floor's top at -10.
                benchmark::DoNotOptimize(W->LineTraceSingleByChannel(Hit, S + FVector(0, 0, -12), S - FVector(0, 0, 50), ECC_WorldStatic, Params));
            }
            for (int32 K = 0; K < 4; ++K)
                benchmark::DoNotOptimize(W->SweepSingleByChannel(Hit, P, Out + FVector(0, 0, K * 4), Yaw, ECC_Pawn, Body, Params));
            // Done inside the loop, so the cost of updating the scene is timed and later creatures
            // query against the new position.
            C->SetActorLocation(Out);
        }
        for (ACharacter* Pawn : B.Pawns)
            benchmark::DoNotOptimize(Pawn->GetCapsuleComponent()->MoveComponent(FVector(8 * Sign, 3 * Sign, 0), FRotator::ZeroRotator, true, &Hit));
        for (int32 K = 0; K < 4; ++K)
        {
            const FVector Eye = B.Pawns[0]->GetActorLocation() + FVector(0, 0, 64);
            benchmark::DoNotOptimize(W->LineTraceSingleByChannel(Hit, Eye, Eye + FVector(800, K * 50, 0), ECC_Visibility,
                                                                 FCollisionQueryParams("KRVGather", false, B.Pawns[0])));
        }
    }
    State.counters["share_of_16.7ms"] = benchmark::Counter(double(State.iterations()) * 0.0167, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WorldFrame);
} // namespace
