// The build actor and the camp's physical checks on a full parcel with 64 players: one rebuild of
// each kind, a SyncBuildActors frame (budget 16.7 ms), one clearance and one reach check, hook A
// among real pieces, and the camp's replication bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "Authority/KRVLoopbackFixture.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"
#include "KRVBenchAuthority.h"
#include "Pawn/KRVCharacter.h"

namespace
{
void FillParcel(FKRVWorldRecord& Candidate)
{
    FBenchAuthority::AddFibreCarriers(Candidate);
    TArray<FString> Owners;
    for (const auto& Entry : Candidate.Players)
        if (Owners.size() < 5)
            Owners.push_back(Entry.Key);
    KRVWorldFixtures::AppendFullParcel(Candidate, Owners);
}

bool StartParcel(FBenchAuthority& A, benchmark::State& State)
{
    if (!A.Start(State, "CampActorBench", &FillParcel))
        return false;
    A.Mode->SyncBuildActors();
    return true;
}

// One forced rebuild of a complete piece of each kind (the cache is emptied every time).
void BM_BuildActorRebuild(benchmark::State& State)
{
    static const char* Kinds[] = {"B_FOUNDATION_WOOD", "B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_DOOR_WOOD", "B_CHEST_SMALL", "B_HABITAT"};
    const char* Kind = Kinds[State.range(0)];
    State.SetLabel(Kind);
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, false, "CampActorRebuild");
    FKRVBuildRecord Record;
    Record.Id = FGuid::NewGuid();
    Record.Definition = FName(Kind);
    Record.CellX = -5;
    Record.CellY = 5;
    Record.Stage = FName("Complete");
    AKRVBuildActor* Actor = World->SpawnActor<AKRVBuildActor>();
    Actor->ApplyBuildRecord(Record);
    for (auto _ : State)
    {
        Actor->CachedQuarter = -1;
        Actor->OnRep_State();
    }
    World->DestroyWorld(false);
}
BENCHMARK(BM_BuildActorRebuild)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// SyncBuildActors over the full parcel when nothing changed (no rebuild, every actor visited).
void BM_SyncBuildActorsFrame(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    for (auto _ : State)
        A.Mode->SyncBuildActors();
    State.counters["pieces"] = static_cast<double>(Num(A.Mode->Store->Record.Builds));
}
BENCHMARK(BM_SyncBuildActorsFrame)->Unit(benchmark::kMillisecond);

// The clearance of a chest on a built foundation, pawns blocking, among 64 pawns and the parcel's actors.
void BM_CheckPlacementClear(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    FKRVBuildRecord Probe = A.Mode->Store->Record.Builds[0];
    for (auto _ : State)
        benchmark::DoNotOptimize(A.Mode->CheckPlacementClear(Probe, true));
}
BENCHMARK(BM_CheckPlacementClear)->Unit(benchmark::kMicrosecond);

// The parcel's outermost wall toward -x and a pawn standing on the ground 150 cm outside it.
const FKRVBuildRecord* OuterWall(FBenchAuthority& A)
{
    const FKRVBuildRecord* Wall = nullptr;
    for (const FKRVBuildRecord& Build : A.Mode->Store->Record.Builds)
        if (Build.Definition == FName("B_WALL_WOOD") && (!Wall || GetPieceCenter(Build).X < GetPieceCenter(*Wall).X))
            Wall = &Build;
    return Wall;
}

// The reach check of a complete wall from a pawn outside the parcel facing it: both traces, and
// the wall reached (arg 1); arg 0 the refused path, a pawn 400 cm away.
void BM_CanReachBuild(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    const FKRVBuildRecord* Wall = OuterWall(A);
    if (!Wall)
    {
        State.SkipWithError("no wall");
        return;
    }
    const FVector Centre = GetPieceCenter(*Wall);
    AKRVCharacter* Pawn = A.Pawns[0];
    Pawn->SetActorLocation(FVector(Centre.X - (State.range(0) ? 150.0 : 400.0), Centre.Y, 78.0));
    int64 Reached = 0;
    for (auto _ : State)
        Reached += A.Mode->CanReachBuild(Pawn, *Wall) ? 1 : 0;
    if (Reached != (State.range(0) ? int64(State.iterations()) : 0))
        State.SkipWithError("the reach check did not take the path asked for");
}
BENCHMARK(BM_CanReachBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Hook A among 64 pawns and 2,400 real complete build actors (walls and foundations with their
// meshes and hulls, away from the line) besides the parcel: an open line (arg 0), and a line that
// ends on the face of the parcel's outer wall, whose own piece is ignored (arg 1).
void BM_HookARealPieces(benchmark::State& State)
{
    FBenchAuthority A;
    if (!StartParcel(A, State))
        return;
    for (int32 I = 0; I < 2400; ++I)
    {
        AKRVBuildActor* Piece = A.World->SpawnActor<AKRVBuildActor>(FActorSpawnParameters());
        Piece->ApplyBuildRecord(MakeCompleteBuildRecord(FName(I % 2 ? "B_WALL_WOOD" : "B_FOUNDATION_WOOD"), "bench", 50 + I % 50,
                                                        I / 50, I % 4, FGuid(), 0, 0));
    }
    const FKRVBuildRecord* Wall = OuterWall(A);
    if (!Wall)
    {
        State.SkipWithError("no wall");
        return;
    }
    FVector From(-10000, -10000, 300), To(-9000, -9500, 300);
    if (State.range(0))
    {
        // Wall prisms lie along y at this edge; the face toward -x.
        const FKRVPiecePrism Prism = GetPieceBoxes(*Wall)[0];
        double MinX = Prism.Corners[0].X;
        for (const FVector2D& Corner : Prism.Corners)
            MinX = std::min(MinX, Corner.X);
        const FVector Centre = GetPieceCenter(*Wall);
        From = FVector(MinX - 200.0, Centre.Y, 150.0);
        To = FVector(MinX, Centre.Y, 150.0);
    }
    int64 Clear = 0;
    for (auto _ : State)
        Clear += KRVSliceHooks::HasPhysicalAccess(A.World, From, To) ? 1 : 0;
    if (Clear != int64(State.iterations()))
        State.SkipWithError("the line was blocked");
}
BENCHMARK(BM_HookARealPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Camp replication bytes per client per second on a listen host with two clients: the scene
// without build actors (arg 0, the baseline of controllers and pawns), the full parcel idle (arg 1),
// and the parcel with one door swinging every frame (arg 2).
void BM_CampReplicationBytes(benchmark::State& State)
{
    EnsureEngine();
    FPhysicsModule::StartupModule();
    KRVLoopback::FHostAndClients Net(7);
    UWorld* Host = Net.Start(AGameModeBase::StaticClass(), AKRVCharacter::StaticClass(), 2);
    if (!Host)
    {
        State.SkipWithError("the host did not listen");
        return;
    }
    FKRVWorldRecord Parcel;
    KRVWorldFixtures::AppendFullParcel(Parcel, {"a", "b", "c", "d", "e"});
    TArray<AKRVBuildActor*> Actors;
    FKRVBuildRecord* Door = nullptr;
    AKRVBuildActor* DoorActor = nullptr;
    if (State.range(0) > 0)
        for (FKRVBuildRecord& Record : Parcel.Builds)
        {
            AKRVBuildActor* Actor = Host->SpawnActor<AKRVBuildActor>(FActorSpawnParameters());
            Actor->ApplyBuildRecord(Record);
            if (!Door && Record.Definition == FName("B_DOOR_WOOD"))
            {
                Door = &Record;
                DoorActor = Actor;
            }
        }
    Net.Step(120);
    UNetDriver* Driver = UNetDriver::Of(Host);
    const uint64 Before = Driver->GetCore().GetPayloadBytesSent();
    int64 Frames = 0;
    for (auto _ : State)
    {
        if (State.range(0) == 2 && Door)
        {
            Door->DoorAlpha = std::fmod(Door->DoorAlpha + 1.f / 120.f, 1.f);
            Door->Revision += 1;
            DoorActor->ApplyBuildRecord(*Door);
        }
        Net.Step(1);
        ++Frames;
    }
    const double Seconds = double(Frames) * KRVLoopback::FHostAndClients::Dt;
    State.counters["bytes_per_client_s"] = double(Driver->GetCore().GetPayloadBytesSent() - Before) / Seconds / 2.0;
    State.counters["pieces"] = double(State.range(0) > 0 ? Num(Parcel.Builds) : 0);
    Net.DestroyClients();
    Host->DestroyWorld(true);
    DestroyAllObjects();
    GEngine = nullptr;
}
BENCHMARK(BM_CampReplicationBytes)->DenseRange(0, 2)->Iterations(600)->Unit(benchmark::kMicrosecond);
} // namespace
