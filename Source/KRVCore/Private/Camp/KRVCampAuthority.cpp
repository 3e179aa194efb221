// The camp on the host: the build actors kept in step with the records, and the camp tick.
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"

void AKRVGameMode::SyncBuildActors()
{
    UWorld* World = GetWorld();
    if (!World || !Store)
        return;
    TMap<FGuid, AKRVBuildActor*> Actors;
    for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
        if (!Actors.Contains(It->BuildId))
            Actors.Add(It->BuildId, *It);
    for (const FKRVBuildRecord& Build : Store->Record.Builds)
    {
        AKRVBuildActor* const* Found = Actors.Find(Build.Id);
        AKRVBuildActor* Actor = Found ? *Found : World->SpawnActor<AKRVBuildActor>(FActorSpawnParameters());
        if (!Actor)
            continue;
        if (!Found)
            Actors.Add(Build.Id, Actor);
        Actor->ApplyBuildRecord(Build);
    }
}

void AKRVGameMode::TickCamp(float DeltaSeconds)
{
    if (!AuthorityActive || !Store || !Store->bOpen)
        return;
    const double Dt = std::isfinite(DeltaSeconds) && DeltaSeconds > 0.f ? static_cast<double>(DeltaSeconds) : 0.0;
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    const bool bChanged = AdvanceCampRecords(Candidate, Dt, [this](const FKRVBuildRecord& Build) { return CheckPlacementClear(Build, true); });
    if (bChanged)
    {
        CommitWorld(std::move(Candidate));
        return;
    }
    // Countdowns, waiting and a door between its ends reach disk with the next commit.
    Store->Record.Builds = std::move(Candidate.Builds);
    Store->Record.BuildLocks = std::move(Candidate.BuildLocks);
    SyncBuildActors();
}
