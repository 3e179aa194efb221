#pragma once
// A world with an active authority over its own store: the record Fill gives it committed, one
// admitted, possessed pawn for every player record.
#include <benchmark/benchmark.h>

#include <functional>

#include "KRVAuthority.h"
#include "KRVCharacter.h"
#include "WorldCollision.h"

struct FBenchAuthority
{
    UWorld* World = nullptr;
    AKRVGameMode* Mode = nullptr;
    TArray<AKRVCharacter*> Pawns;
    FString Root;

    bool Start(benchmark::State& State, const char* Name, const std::function<void(FKRVWorldRecord&)>& Fill)
    {
        FPhysicsModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, Name);
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Mode = World->SpawnActor<AKRVGameMode>(Params);
        World->SetGameMode(Mode);
        Root = FPaths::ProjectSavedDir() + "Benchmarks/" + Name + "_" + FGuid::NewGuid().ToString();
        FKRVWorldRecord Candidate;
        if (Mode->Store->Open(Root + "/Worlds/Bench", "Bench"))
        {
            Candidate = Mode->Store->Record;
            Fill(Candidate);
        }
        if (!Mode->Store->bOpen || !Mode->Store->Commit(std::move(Candidate)))
        {
            State.SkipWithError(Mode->Store->LastError.c_str());
            return false;
        }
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
        Mode->LastCommitSeconds = Mode->LastSnapshotSeconds = Mode->Store->Record.SimulationSeconds;
        Mode->AuthorityActive = true;
        return true;
    }
    ~FBenchAuthority()
    {
        if (World)
            World->DestroyWorld(false);
        DestroyAllObjects();
        IFileManager::Get().DeleteDirectory(Root, false, true);
    }
};
