/*
 * Builds an in-process host that a benchmark drives by hand. Start opens the store, commits the
 * filled record through it and spawns the pawns from what was committed, so bodies and record
 * agree before the first tick. A caller uses Mode and Pawns only after Start returns true, and
 * ticks World and Mode itself. The destructor also cleans up after a Start that stopped halfway,
 * since World and Root are set before the first step that can fail.
 */
#pragma once
// The benchmarks' authority: a world with an active game mode over a store of its own folder, the
// record a benchmark fills committed, and one admitted, possessed pawn for every player record.
#include <benchmark/benchmark.h>

#include <functional>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Pawn/KRVCharacter.h"
#include "NavigationSystem.h"
#include "WorldCollision.h"

struct FBenchAuthority
{
    UWorld* World = nullptr;
    AKRVGameMode* Mode = nullptr;
    TArray<AKRVCharacter*> Pawns;
    FString Root;

    // 64 admitted pawns, each carrying 80 kg of fibre in 400 single-unit stacks.
    bool Start(benchmark::State& State) { return Start(State, "TransactionBench", &AddFibreCarriers); }

    bool Start(benchmark::State& State, const char* Name, const std::function<void(FKRVWorldRecord&)>& Fill)
    {
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, Name);
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Mode = World->SpawnActor<AKRVGameMode>(Params);
        World->SetGameMode(Mode);
        // The new GUID gives each start its own folder, so no record of an earlier run is opened.
        Root = FPaths::ProjectSavedDir() + "Benchmarks/" + Name + "_" + FGuid::NewGuid().ToString();
        if (!Mode->Store->Open(Root + "/Worlds/Bench", "Bench"))
        {
            State.SkipWithError(Mode->Store->LastError.c_str());
            return false;
        }
        // Fill edits a copy; the store's record changes only through Commit.
        FKRVWorldRecord Candidate = Mode->Store->Record;
        Fill(Candidate);
        if (!Mode->Store->Commit(std::move(Candidate)))
        {
            State.SkipWithError(Mode->Store->LastError.c_str());
            return false;
        }
        // Candidate was moved from, so the players are read back from the store. Pawns follows
        // this map's order, keyed by digests, so Pawns[0] need not be player 0.
        for (const auto& Entry : Mode->Store->Record.Players)
        {
            auto* Pawn = World->SpawnActor<AKRVCharacter>(Entry.Value.Position, FRotator(0, 0, 0), Params);
            World->SpawnActor<APlayerController>(Params)->Possess(Pawn);
            Pawn->ProfileId = Entry.Key;
            Pawn->ProfileReady = true;
            Mode->JoinedBodies.Add(Entry.Key, Pawn);
            Pawns.push_back(Pawn);
        }
        Mode->SyncAllBodies();
        // Both marks start at the record's own simulation time, so intervals count from here.
        Mode->LastCommitSeconds = Mode->LastSnapshotSeconds = Mode->Store->Record.SimulationSeconds;
        Mode->AuthorityActive = true;
        return true;
    }
    // Count one-box build pieces (1 m cubes blocking all) in rows of 50 at x >= 20,000, off the
    // ground: what they cost is their number.
    void SpawnPieces(int32 Count) const
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        for (int32 I = 0; I < Count; ++I)
        {
            AKRVBuildActor* Piece = World->SpawnActor<AKRVBuildActor>(Params);
            UBoxComponent* Box = NewObject<UBoxComponent>(Piece);
            Box->SetBoxExtent(FVector(50, 50, 50));
            Box->SetCollisionProfileName("BlockAll");
            Piece->SetRootComponent(Box);
            Box->RegisterComponent();
            // For example, I = 120 gives column 20 of row 2: x 24,000, y 400. A step of 200 leaves
            // 100 between neighbouring boxes.
            Box->SetWorldLocation(FVector(20000.0 + 200.0 * (I % 50), 200.0 * (I / 50), 50.0));
        }
    }

    ~FBenchAuthority()
    {
        if (World)
            World->DestroyWorld(false);
        DestroyAllObjects();
        IFileManager::Get().DeleteDirectory(Root, false, true);
    }

    static void AddFibreCarriers(FKRVWorldRecord& Candidate)
    {
        // 64 players of 400 stacks make 25,600 stacks per record copy. Players stand 300 apart at
        // x 0, clear of the pieces SpawnPieces adds.
        for (int32 P = 0; P < 64; ++P)
        {
            FKRVPlayerRecord Player;
            Player.Position = FVector(0, 300.0 * P, 200);
            for (int32 I = 0; I < 400; ++I)
                Player.Inventory.push_back(FKRVStack{FGuid::NewGuid(), FName("I_FIBER"), 1, 0.f, 0.0, 0.0});
            Candidate.Players.Add(Sha256HexOfString(Printf("bench player %d", P)), std::move(Player));
        }
    }
};
