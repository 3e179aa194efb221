// One menu QA driver report at the bounds of the survival world (64 pawns, 4,096 corpses, 1,024
// captures, 2,400 build pieces, 40 nodes, 1,000 stacks): built, printed and written, against the
// 100 ms poll and the 16.7 ms frame, and the write of the same bytes alone.
#include <benchmark/benchmark.h>

#include "Authority/KRVSliceActors.h"
#include "Engine.h"
#include "WorldCollision.h"
#include "World.h"
#include "Interface/KRVLocalMenu.h"
#include "Paths.h"
#include "Pawn/KRVCharacter.h"
#include "Probes/KRVProbeFrame.h"

namespace
{
// Sets up one game world with a possessed player pawn, fills it up to the bounds given above and
// picks the output path. Both benchmarks read PC, Pawn and Path from here, so the constructor has
// to finish before the first report is built.
struct FReportWorld
{
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    AKRVCharacter* Pawn = nullptr;
    FString Path;

    FReportWorld()
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        UGameInstance* GI = NewObject<UGameInstance>();
        World = UWorld::CreateWorld(EWorldType::Game, true, "MenuQaBench");
        World->SetGameInstance(GI);
        GI->SetWorld(World);
        auto* Mode = World->SpawnActor<AGameModeBase>();
        World->SetGameMode(Mode);
        FString Error;
        Mode->InitGame("Survival", FString(), Error);
        Mode->InitGameState();
        World->BeginPlay();
        PC = Mode->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 100), FRotator());
        PC->Possess(Pawn);
        Pawn->ProfileReady = true;
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        // Lays actors out 64 to a row, 100 units apart: index 65 lands at (100, 100, 0). The loops
        // below start again from index 0, so different kinds share the same spots, and AlwaysSpawn
        // keeps those overlaps from cutting the counts.
        auto At = [](int32 I) { return FTransform(FRotator(), FVector(100.0 * (I % 64), 100.0 * (I / 64), 0)); };
        // 63 here, because the possessed pawn above is the 64th.
        for (int32 I = 0; I < 63; ++I)
            World->SpawnActor<AKRVCharacter>(AKRVCharacter::StaticClass(), At(I), Params);
        for (int32 I = 0; I < 4096; ++I)
            World->SpawnActor<AKRVCorpseActor>(AKRVCorpseActor::StaticClass(), At(I), Params)->CorpseId = FGuid::NewGuid();
        for (int32 I = 0; I < 1024; ++I)
            World->SpawnActor<AKRVCaptureActor>(AKRVCaptureActor::StaticClass(), At(I), Params)->EncounterId = FGuid::NewGuid();
        for (int32 I = 0; I < 2400; ++I)
        {
            auto* Build = World->SpawnActor<AKRVBuildActor>(AKRVBuildActor::StaticClass(), At(I), Params);
            Build->BuildId = FGuid::NewGuid();
            Build->Definition = FName("B_WALL_WOOD");
        }
        for (int32 I = 0; I < 40; ++I)
        {
            auto* Node = World->SpawnActor<AKRVResource>(AKRVResource::StaticClass(), At(I), Params);
            Node->NodeId = FName(Printf("N%d_I_FIBER", I));
            Node->SetItemId(FName("I_FIBER"));
        }
        for (int32 I = 0; I < 1000; ++I)
        {
            FKRVStack Stack;
            Stack.InstanceId = FGuid::NewGuid();
            // Two item ids alternate and the counts cycle from 1 to 10: stack 13 is I_FIBER with a
            // count of 4.
            Stack.ItemId = FName(I % 2 ? "I_FIBER" : "I_CORD");
            Stack.Count = 1 + I % 10;
            Pawn->Inventory.push_back(Stack);
        }
        // The new GUID in the folder name keeps separate runs from writing to the same file.
        Path = FPaths::ProjectSavedDir() + "MenuQaBench_" + FGuid::NewGuid().ToString() + "/st.json";
    }
};

// Built once for both benchmarks and kept for the process (the world is large).
FReportWorld& ReportWorld()
{
    // The set-up runs on the first call, which both benchmarks make before their timed loop. The
    // pointer is never deleted, so no destructor runs at process exit.
    static FReportWorld* W = new FReportWorld();
    return *W;
}

void BM_MenuQaReportAtBounds(benchmark::State& State)
{
    FReportWorld& W = ReportWorld();
    for (auto _ : State)
        SaveProbeReportText(ProbeReportText(W.Pawn->LocalMenu->BuildMenuQaReport(*W.Pawn, *W.PC, 1.0)), W.Path);
    // One more report is built after the loop for its size, outside the timed work.
    State.counters["bytes"] = static_cast<double>(ProbeReportText(W.Pawn->LocalMenu->BuildMenuQaReport(*W.Pawn, *W.PC, 1.0)).size());
}
// Wall-clock time, since a thread waiting for the disk uses little CPU time and a CPU figure would
// hide the wait.
BENCHMARK(BM_MenuQaReportAtBounds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MenuQaReportWriteOnly(benchmark::State& State)
{
    FReportWorld& W = ReportWorld();
    // Built and printed once, before the loop. The time of the benchmark above minus this one is
    // roughly the cost of building and printing.
    const FString Text = ProbeReportText(W.Pawn->LocalMenu->BuildMenuQaReport(*W.Pawn, *W.PC, 1.0));
    for (auto _ : State)
        SaveProbeReportText(Text, W.Path);
    State.counters["bytes"] = static_cast<double>(Text.size());
}
BENCHMARK(BM_MenuQaReportWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
