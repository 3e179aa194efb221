#pragma once
// The module tests' authority: an isolated world with collision, a game mode spawned in it (no
// BeginPlay) over a store of its own folder, admitted pawns and file-layer faults for the store.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Authority/KRVSliceActors.h"
#include "PlatformFile.h"
#include "NavigationSystem.h"
#include "WorldCollision.h"

// Collects the log lines of one test.
struct FLogCapture
{
    TArray<FString> Lines;
    FLogCapture() { FLog::SetHook(&Add, this); }
    ~FLogCapture() { FLog::SetHook(nullptr, nullptr); }
    static void Add(const FString& Line, void* User) { static_cast<FLogCapture*>(User)->Lines.push_back(Line); }
    int32 CountOf(FStringView Text) const
    {
        int32 Count = 0;
        for (const FString& Line : Lines)
            Count += Line.find(Text) != FString::npos ? 1 : 0;
        return Count;
    }
};

// An isolated world with collision, an authority spawned in it (no BeginPlay) and its own folder.
class Authority : public testing::Test
{
protected:
    void SetUp() override
    {
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "AuthorityWorld");
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Mode = World->SpawnActor<AKRVGameMode>(Params);
        ASSERT_TRUE(Mode);
        World->SetGameMode(Mode);
        WorldDir = FPaths::ProjectSavedDir() + "Authority_" + FGuid::NewGuid().ToString() + "/Worlds/Local";
    }
    void TearDown() override
    {
        if (World)
            World->DestroyWorld(false);
        DestroyAllObjects();
        FaultScope.reset();
    }
    void OpenStore() { ASSERT_TRUE(Mode->Store->Open(WorldDir, "Local")) << Mode->Store->LastError; }
    // A blocking cube of the given half extent.
    AStaticMeshActor* AddBox(const FVector& Center, const FVector& HalfExtent, const FRotator& Rotation = FRotator(0, 0, 0))
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AStaticMeshActor* Box = World->SpawnActor<AStaticMeshActor>(Center, Rotation, Params);
        Box->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        Box->SetActorScale3D(HalfExtent / 50.0);
        return Box;
    }
    TArray<AKRVResource*> Nodes() const
    {
        TArray<AKRVResource*> Out;
        for (TActorIterator<AKRVResource> It(World); It; ++It)
            Out.push_back(*It);
        return Out;
    }
    int32 WorldFileCount() const
    {
        TArray<FString> Journal, Snapshots;
        IFileManager::Get().FindFiles(Journal, WorldDir + "/Journal", ".json");
        IFileManager::Get().FindFiles(Snapshots, WorldDir + "/Snapshots", ".json");
        return Num(Journal) + Num(Snapshots);
    }

    // ---- Requests on an active authority ----

    // A new game mode of its own folder replaces the current one as the world's authority.
    void NewMode()
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Mode = World->SpawnActor<AKRVGameMode>(Params);
        World->SetGameMode(Mode);
        WorldDir = FPaths::ProjectSavedDir() + "Authority_" + FGuid::NewGuid().ToString() + "/Worlds/Local";
    }
    // The store opened and the authority active, as start-up leaves them.
    void Activate()
    {
        OpenStore();
        Mode->LastCommitSeconds = Mode->LastSnapshotSeconds = Mode->Store->Record.SimulationSeconds;
        Mode->AuthorityActive = true;
    }
    FKRVWorldRecord& Live() const { return Mode->Store->Record; }
    int64 Lsn() const { return Mode->Store->Record.LastCommittedLsn; }
    FKRVPlayerRecord& PlayerOf(const FString& Profile) const { return FindPlayerRecordChecked(Live(), Profile); }
    // Commits a change of the live world through the store (not the game mode: no push).
    void CommitEdit(const std::function<void(FKRVWorldRecord&)>& Edit)
    {
        FKRVWorldRecord Candidate = Live();
        Edit(Candidate);
        ASSERT_TRUE(Mode->Store->Commit(std::move(Candidate))) << Mode->Store->LastError;
    }
    // A committed player record for Profile at At (edited first when asked) and a pawn admitted as
    // its joined body, possessed by a controller when asked; the record is pushed onto it.
    AKRVCharacter* Admit(const FString& Profile, const FVector& At = FVector(0, 0, 200), bool bController = true,
                         const std::function<void(FKRVPlayerRecord&)>& Edit = {})
    {
        CommitEdit(
            [&](FKRVWorldRecord& W)
            {
                FKRVPlayerRecord Player;
                Player.Position = At;
                if (Edit)
                    Edit(Player);
                W.Players.Add(Profile, Player);
            });
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        auto* Pawn = World->SpawnActor<AKRVCharacter>(At, FRotator(0, 0, 0), Params);
        if (bController)
            World->SpawnActor<APlayerController>(Params)->Possess(Pawn);
        Pawn->ProfileId = Profile;
        Pawn->ProfileReady = true;
        Mode->JoinedBodies.Add(Profile, Pawn);
        Mode->SyncAllBodies();
        return Pawn;
    }
    // Every record write into Folder ("Journal" or "Snapshots") fails from now on.
    void FailRecordFiles(const char* Folder)
    {
        FFaultInjectingPlatformFile::FFault Fault;
        Fault.Op = EPlatformFileOp::Rename;
        Fault.PathPattern = FString("*/") + Folder + "/*";
        Fault.Times = -1;
        Faults.AddFault(Fault);
        if (!FaultScope)
            FaultScope.emplace(Faults);
    }

    // Platform files the tests install: they outlive the world, because the store's preparer may
    // still be inside a call on its own thread when a test's scope ends.
    FFaultInjectingPlatformFile Faults;
    FFaultInjectingPlatformFile Watch;
    std::optional<FScopedPlatformFile> FaultScope;
    UWorld* World = nullptr;
    AKRVGameMode* Mode = nullptr;
    FString WorldDir;
};

