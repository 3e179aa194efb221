// The practice host with 64 fighters in 32 facing pairs on the arena map: one frame with every
// fighter's thrust active (the history frames, 64 resolutions, one report), against the 16.7 ms of
// a 60 Hz frame; and one report of 64 players and 128 events against one replacing write of its bytes.
#include <benchmark/benchmark.h>

#include "Authority/KRVAuthority.h"
#include "EngineLoop.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Practice/KRVPracticeMode.h"
#include "WorldCollision.h"

namespace
{
// Owns one complete practice world and changes process-wide state, namely the command line and
// GEngine. Each benchmark makes its own host on the stack, and the destructor undoes the changes
// even when Start fails.
struct FPracticeHost
{
    UWorld* World = nullptr;
    AKRVPracticeMode* Mode = nullptr;
    TArray<AKRVPracticeCharacter*> Fighters;
    FString Folder;
    FString SavedLine;

    bool Start(benchmark::State& State)
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        // Saved before the line is replaced, since the destructor puts this copy back.
        SavedLine = FCommandLine::Get();
        Folder = FPaths::ProjectSavedDir() + "Benchmarks/Practice_" + FGuid::NewGuid().ToString() + "/";
        IFileManager::Get().MakeDirectory(Folder, true);
        // Added before the mode is created, so the report path is already in place whenever the
        // mode looks for it. The GUID in the folder name keeps runs apart.
        FCommandLine::Set(SavedLine + " -KRVPracticeServerReport=" + Folder + "r.json");
        World = UWorld::CreateWorld(EWorldType::Game, false, "Practice");
        LoadMapInto(World, "Practice");
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Mode = World->SpawnActor<AKRVPracticeMode>(Params);
        World->SetGameMode(Mode);
        FString Error;
        // These calls stand in for the engine's own startup sequence and keep its order: game,
        // game state, then play.
        Mode->InitGame("Practice", FString(), Error);
        Mode->InitGameState();
        World->BeginPlay();
        if (!Mode->bDefinitionsLoaded)
        {
            // SkipWithError only marks the run as failed and does not leave the function, so
            // callers must return when Start gives false.
            State.SkipWithError("practice definitions did not load");
            return false;
        }
        for (int32 I = 0; I < 64; ++I)
        {
            auto* Pawn = World->SpawnActor<AKRVPracticeCharacter>(FVector(0, 500.0 * I, 88), FRotator(), Params);
            World->SpawnActor<APlayerController>(Params)->Possess(Pawn);
            Fighters.push_back(Pawn);
        }
        // Comes after all 64 pawns are possessed, so the round starts with everyone present, and
        // before the events, which record its number.
        Mode->StartRound();
        for (int32 I = 0; I < 128; ++I)
        {
            auto Fields = MakeShared<FJsonObject>();
            Fields->SetIntegerField("round", Mode->Round);
            Fields->SetIntegerField("humans", 64);
            Mode->RecordServerEvent("round_started", nullptr, Fields);
        }
        return true;
    }
    // Every fighter's thrust active and unspent now, at full health.
    void ArmAll()
    {
        // One clock reading serves all fighters. Windup ended 1 ms ago and the active phase lasts
        // another 0.5 s, so the thrust is still live after a tick of 1/60 s. Restoring health and
        // clearing HitSpent lets each iteration land hits afresh.
        const double Now = Mode->WorldTime();
        for (AKRVPracticeCharacter* P : Fighters)
        {
            FKRVCombatFighter& F = P->Fighter;
            F.Health = 200.0;
            F.Stamina = 100.0;
            F.AttackStart = Now - 0.3;
            F.WindupEnd = Now - 0.001;
            F.ActiveEnd = Now + 0.5;
            F.ReadyAt = Now + 0.9;
            F.Cancelled = false;
            F.HitSpent = false;
            F.Guarding = false;
        }
    }
    ~FPracticeHost()
    {
        // The world goes first, then the remaining objects, and GEngine is cleared last so that it
        // cannot point at something destroyed.
        if (World)
            World->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
        FCommandLine::Set(SavedLine);
        // The folder name is empty if Start never got as far as choosing one, and then there is
        // nothing to delete.
        if (!Folder.empty())
            IFileManager::Get().DeleteDirectory(Folder, false, true);
    }
};

void BM_PracticeHostFrame64(benchmark::State& State)
{
    FPracticeHost Host;
    if (!Host.Start(State))
        return;
    int64 Hits = 0;
    for (auto _ : State)
    {
        Host.ArmAll();
        const int32 Before = Host.Fighters[0]->LandedHits;
        // Zero makes the report due on each tick, so its cost is in every frame. ArmAll is inside
        // the timed loop as well.
        Host.Mode->NextReportAt = 0.0;
        Host.World->Tick(LEVELTICK_All, 1.0 / 60.0);
        Hits += Host.Fighters[0]->LandedHits - Before;
    }
    // Averages over iterations, sampling fighter 0 only. A value of 1 means it landed one hit per
    // frame, and 0 would mean the frames resolved no hit for it.
    State.counters["landedPerFighter"] = benchmark::Counter(double(Hits), benchmark::Counter::kAvgIterations);
}
// Wall time is used because a frame also waits on file writes, which CPU time would leave out.
BENCHMARK(BM_PracticeHostFrame64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame without thrusts and without the report: the pawns' movement, ticks and the history frame.
void BM_PracticeHostFrame64Idle(benchmark::State& State)
{
    FPracticeHost Host;
    if (!Host.Start(State))
        return;
    for (auto _ : State)
    {
        // A time the world clock will not reach, so the report stays out of these frames.
        Host.Mode->NextReportAt = 1e300;
        Host.World->Tick(LEVELTICK_All, 1.0 / 60.0);
    }
}
BENCHMARK(BM_PracticeHostFrame64Idle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PracticeReport64(benchmark::State& State)
{
    FPracticeHost Host;
    if (!Host.Start(State))
        return;
    for (auto _ : State)
        Host.Mode->WriteServerReport(false);
    // Builds the report once more after the loop, so measuring its size is not timed.
    State.counters["bytes"] = double(Host.Mode->BuildServerReport(false).size());
}
BENCHMARK(BM_PracticeReport64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the same bytes through the same replacing write (pending file, rename, folder flush).
void BM_PracticeReportFloor(benchmark::State& State)
{
    FPracticeHost Host;
    if (!Host.Start(State))
        return;
    // Built once before the loop, so only the write is timed. Subtracting this result from
    // BM_PracticeReport64 leaves roughly the cost of building the text.
    const FString Text = Host.Mode->BuildServerReport(false);
    const FString Path = Host.Folder + "floor.json";
    for (auto _ : State)
        benchmark::DoNotOptimize(ReplaceFileAtomically(Path, Text));
    State.counters["bytes"] = double(Text.size());
}
BENCHMARK(BM_PracticeReportFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
