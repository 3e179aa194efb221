// The survival HUD's game frame (three focus traces, the inventory panel), one presentation
// readiness poll at the scene's bounds, one slice panel frame and one guide state fill, in null
// mode at 1280 x 800, against the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include "Authority/KRVSliceActors.h"
#include "Interface/KRVHud.h"
#include "Interface/KRVPresentation.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVWallClock.h"
#include "WorldCollision.h"
#include "WorldRenderer.h"

namespace
{
UStaticMesh* Shape(const char* Name)
{
    return LoadObject<UStaticMesh>(nullptr, Printf("/Engine/BasicShapes/%s.%s", Name, Name));
}

// An actor of Parts static mesh components (a creature's body parts, a capture's props).
void SpawnParts(UWorld* World, const FVector& At, int32 Parts)
{
    AActor* Actor = World->SpawnActor<AActor>(At, FRotator());
    auto* Root = NewObject<USceneComponent>(Actor, nullptr, "Root");
    Actor->SetRootComponent(Root);
    Root->RegisterComponent();
    for (int32 I = 0; I < Parts; ++I)
    {
        auto* Mesh = NewObject<UStaticMeshComponent>(Actor, nullptr, FName(Printf("Part%d", I)));
        Mesh->SetStaticMesh(Shape("Cube"));
        Mesh->SetRelativeLocation(FVector(0, 0, 10.0 * I));
        Mesh->SetupAttachment(Root);
        Mesh->RegisterComponent();
    }
}

// A game world with the ground, a local player controller, its HUD and a possessed survival pawn.
struct FHudWorld
{
    double Now = 0.0;
    FKRVScopedWallClock Clock{[this] { return Now; }};
    std::unique_ptr<FWorldRenderer> Renderer;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    AKRVCharacter* Pawn = nullptr;
    AHUD* HUD = nullptr;

    FHudWorld()
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        ResetPresentationReadinessForTests();
        Renderer = std::make_unique<FWorldRenderer>(CreateNullRenderDevice(FRenderSettings{}));
        GEngine->Renderer = Renderer.get();
        UGameInstance* GI = NewObject<UGameInstance>();
        World = UWorld::CreateWorld(EWorldType::Game, true, "HudBench");
        World->SetGameInstance(GI);
        GI->SetWorld(World);
        auto* Mode = World->SpawnActor<AGameModeBase>();
        World->SetGameMode(Mode);
        FString Error;
        Mode->InitGame("Survival", FString(), Error);
        Mode->InitGameState();
        World->BeginPlay();
        PC = Mode->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        AStaticMeshActor* Ground = World->SpawnActor<AStaticMeshActor>(FVector(0, 0, -60), FRotator());
        Ground->GetStaticMeshComponent()->SetStaticMesh(Shape("Cube"));
        Ground->SetActorScale3D(FVector(160, 160, 1));
        Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 100), FRotator());
        PC->Possess(Pawn);
        PC->SetControlRotation(FRotator(0, 0, 0));
        PC->ClientSetHUD(AKRVHUD::StaticClass());
        HUD = PC->GetHUD();
    }
    ~FHudWorld()
    {
        World->DestroyWorld(true);
        GEngine->Renderer = nullptr;
        DestroyAllObjects();
        GEngine = nullptr;
        ResetPresentationReadinessForTests();
    }
    void Frame()
    {
        HUD->Canvas = Renderer->BeginHUD(HUD);
        HUD->PostRender();
        Renderer->EndHUD(HUD);
        HUD->Canvas = nullptr;
        Renderer->RenderFrame(World, 1.f / 60.f);
    }
    // Frames until every mesh is presented and the second has passed.
    void MakeReady()
    {
        for (int32 I = 0; I < 3; ++I)
            Frame();
        Now += 2.0;
        Frame();
        Now += 2.0;
    }
};

// One game-HUD DrawHUD: the resource focus hits a node ahead, the camp and creature traces run too,
// the inventory panel lists 20 stacks with a worn axe selected and its repair lines.
void BM_HudGameFrame(benchmark::State& State)
{
    FHudWorld W;
    AKRVResource* Node = W.World->SpawnActor<AKRVResource>(FVector(200, 0, 165), FRotator());
    Node->SetItemId(FName("I_WOOD"));
    W.Pawn->ProfileReady = true;
    for (int32 I = 0; I < 20; ++I)
    {
        FKRVStack S;
        S.InstanceId = FGuid::NewGuid();
        S.ItemId = FName(I == 10 ? "I_STONE_AXE" : "I_FIBER");
        S.Count = I == 10 ? 1 : I + 1;
        S.Durability = I == 10 ? 60.f : 0.f;
        W.Pawn->Inventory.push_back(S);
    }
    W.Pawn->SelectedInstance = W.Pawn->Inventory[10].InstanceId;
    W.Pawn->EquippedInstance = W.Pawn->Inventory[10].InstanceId;
    W.MakeReady();
    IWorldCanvas* Canvas = W.Renderer->BeginHUD(W.HUD);
    W.HUD->Canvas = Canvas;
    for (auto _ : State)
        W.HUD->PostRender();
    W.HUD->Canvas = nullptr;
}
BENCHMARK(BM_HudGameFrame)->Unit(benchmark::kMicrosecond);

// One readiness poll over the scene at its bounds, everything presented: 64 creatures of 14 parts,
// 64 pawns, 40 nodes, 4,096 corpses and 1,024 captures of 40 meshes.
void BM_IsPresentationReadyAtBounds(benchmark::State& State)
{
    FHudWorld W;
    for (int32 I = 0; I < 64; ++I)
        SpawnParts(W.World, FVector(1000 + 200.0 * I, 500, 0), 14);
    for (int32 I = 0; I < 63; ++I)
        W.World->SpawnActor<AKRVCharacter>(FVector(1000 + 200.0 * I, -500, 100), FRotator());
    for (int32 I = 0; I < 40; ++I)
        W.World->SpawnActor<AKRVResource>(FVector(-1000 - 200.0 * I, 0, 50), FRotator())->SetItemId(FName("I_STONE"));
    for (int32 I = 0; I < 4096; ++I)
    {
        AStaticMeshActor* Corpse = W.World->SpawnActor<AStaticMeshActor>(FVector((I % 64) * 150.0, 2000 + (I / 64) * 150.0, 20), FRotator());
        Corpse->GetStaticMeshComponent()->SetStaticMesh(Shape("Sphere"));
    }
    for (int32 I = 0; I < 1024; ++I)
        SpawnParts(W.World, FVector((I % 32) * 300.0, -3000 - (I / 32) * 300.0, 0), 40);
    W.MakeReady();
    bool bReady = false;
    int64 Meshes = 0;
    for (TObjectIterator<UStaticMeshComponent> It; It; ++It)
        Meshes += IsPrimitiveReady(*It) ? 1 : 0;
    for (auto _ : State)
    {
        bReady = IsPresentationReady();
        benchmark::DoNotOptimize(bReady);
    }
    if (!bReady)
        State.SkipWithError("the scene did not become ready");
    State.counters["meshes"] = static_cast<double>(Meshes);
}
BENCHMARK(BM_IsPresentationReadyAtBounds)->Unit(benchmark::kMicrosecond);

// One slice panel frame on the storage tab of an own station: BuildSlicePanelRows plus DrawSlicePanel
// (which builds the rows again, as every frame does) over 1,000 inventory stacks.
void BM_SlicePanelFrame(benchmark::State& State)
{
    FHudWorld W;
    W.Pawn->ProfileReady = true;
    W.Pawn->SlicePanelOpen = true;
    W.Pawn->SliceTab = 4;
    W.Pawn->SliceView.Kind = FName("STATION");
    W.Pawn->SliceView.Owner = true;
    W.Pawn->SliceView.Status = FName("S_WATER_TROUGH");
    for (int32 I = 0; I < 1000; ++I)
    {
        FKRVStack S;
        S.InstanceId = FGuid::NewGuid();
        S.ItemId = FName(I % 2 ? "I_WOOD" : "I_WATERSKIN");
        S.Count = 1;
        S.WaterLiters = I % 2 ? 0.0 : 1.5;
        W.Pawn->Inventory.push_back(S);
    }
    W.Pawn->SelectSlicePanelRow(700);
    IWorldCanvas* Canvas = W.Renderer->BeginHUD(W.HUD);
    W.HUD->Canvas = Canvas;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(W.Pawn->BuildSlicePanelRows());
        W.Pawn->DrawSlicePanel(W.HUD, 1280.f, 800.f);
    }
    W.HUD->Canvas = nullptr;
    State.counters["rows"] = static_cast<double>(W.Pawn->BuildSlicePanelRows().size());
}
BENCHMARK(BM_SlicePanelFrame)->Unit(benchmark::kMicrosecond);

// One guide state fill (the slice focus trace and its two candidate walks) among 4,096 corpses and
// 1,024 captures of three visible bait marks, none of them near the view line.
void BM_FirstSessionStateFill(benchmark::State& State)
{
    FHudWorld W;
    W.Pawn->ProfileReady = true;
    for (int32 I = 0; I < 4096; ++I)
    {
        AKRVCorpseActor* Corpse =
            W.World->SpawnActor<AKRVCorpseActor>(FVector((I % 64) * 150.0, 2000 + (I / 64) * 150.0, 20), FRotator());
        Corpse->CorpseId = FGuid::NewGuid();
    }
    for (int32 I = 0; I < 1024; ++I)
    {
        AKRVCaptureActor* Capture =
            W.World->SpawnActor<AKRVCaptureActor>(FVector((I % 32) * 300.0, -3000 - (I / 32) * 300.0, 0), FRotator());
        for (int32 M = 0; M < 3; ++M)
        {
            auto* Marker = NewObject<UStaticMeshComponent>(Capture, nullptr, FName(Printf("BaitMark%d", M)));
            Marker->SetStaticMesh(Shape("Cylinder"));
            Marker->SetCollisionEnabled(ECollisionEnabled::NoCollision);
            Marker->SetRelativeLocation(FVector(100.0 * M, 0, 0));
            Marker->SetupAttachment(Capture->GetRootComponent());
            Marker->RegisterComponent();
            Capture->Markers.push_back(Marker);
        }
    }
    for (auto _ : State)
        benchmark::DoNotOptimize(W.Pawn->FillFirstSessionState());
}
BENCHMARK(BM_FirstSessionStateFill)->Unit(benchmark::kMicrosecond);
} // namespace
