// The host's capture and corpse actors kept in step with the live record (game-mode members).
#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"

// Spawns and refreshes one actor for each corpse and capture in the live record, finding existing
// actors through two indexes keyed by record id. A spawn listener, attached on first lookup, feeds
// both indexes; without a world the bound flag stays false, so a later lookup tries again. The
// sync reads the record and changes only actors and indexes.
void AKRVGameMode::BindPresentationIndex()
{
    UWorld* World = GetWorld();
    if (bPresentationIndexBound || !World)
        return;
    bPresentationIndexBound = true;
    World->OnActorSpawned.AddWeakLambda(this, std::function<void(AActor*)>([this](AActor* Actor) {
                                            CaptureActorIndex.NoteSpawned(Actor);
                                            CorpseActorIndex.NoteSpawned(Actor);
                                        }));
}

AKRVCaptureActor* AKRVGameMode::FindCaptureActor(const FGuid& EncounterId)
{
    BindPresentationIndex();
    return GetWorld() ? CaptureActorIndex.Find(GetWorld(), EncounterId) : nullptr;
}

AKRVCorpseActor* AKRVGameMode::FindCorpseActor(const FGuid& CorpseId)
{
    BindPresentationIndex();
    return GetWorld() ? CorpseActorIndex.Find(GetWorld(), CorpseId) : nullptr;
}

void AKRVGameMode::SyncSlicePresentationActors()
{
    UWorld* World = GetWorld();
    if (!World || !Store)
        return;
    const FKRVWorldRecord& Live = Store->Record;
    int32 Spawned = 0;
    for (const FKRVCorpseRecord& Corpse : Live.Corpses)
    {
        AKRVCorpseActor* Actor = FindCorpseActor(Corpse.Id);
        if (!Actor)
        {
            Actor = World->SpawnActor<AKRVCorpseActor>(FActorSpawnParameters());
            ++Spawned;
        }
        // An actor that already shows this record is skipped, so an unchanged corpse costs only
        // the comparison.
        if (Actor && !Actor->ShowsRecord(Corpse))
            Actor->ApplyCorpseRecord(Corpse);
    }
    // A corpse record leaves the world only at the corpse bound, to make room: its actor goes too.
    // (Actors spawned here join the index at its next look.)
    if (CorpseActorIndex.Num() + Spawned > static_cast<int32>(Live.Corpses.size()))
    {
        TSet<FGuid> Kept;
        for (const FKRVCorpseRecord& Corpse : Live.Corpses)
            Kept.Add(Corpse.Id);
        // Ids are collected first and forgotten after the loop, so the index does not change while
        // ForEach walks it.
        TArray<FGuid> Gone;
        CorpseActorIndex.ForEach([&](const FGuid& Id, AKRVCorpseActor& Actor) {
            if (!Kept.Contains(Id))
            {
                Gone.push_back(Id);
                Actor.Destroy();
            }
        });
        for (const FGuid& Id : Gone)
            CorpseActorIndex.Forget(Id);
    }
    // Captures are spawned and refreshed in the same way, but no actor is removed in this pass.
    for (const FKRVCaptureRecord& Capture : Live.Captures)
    {
        AKRVCaptureActor* Actor = FindCaptureActor(Capture.Id);
        if (!Actor)
            Actor = World->SpawnActor<AKRVCaptureActor>(FActorSpawnParameters());
        if (Actor && !Actor->ShowsRecord(Capture))
            Actor->ApplyCaptureRecord(Capture);
    }
}
