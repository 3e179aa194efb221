// The authority's transactions: the request gate, the copy with bodies, the pull and push between
// bodies and records, the commit with its freeze, and the frame tick.
#include "Authority/KRVAuthority.h"

#include "Pawn/KRVCharacter.h"
#include "Authority/KRVSurvivalRules.h"
#include "Records/KRVNames.h"

namespace
{
constexpr const char* FrozenText = "No se pudo guardar. Partida detenida; progreso conservado en disco.";
constexpr double CommitIntervalSeconds = 1.0;
constexpr double SnapshotIntervalSeconds = 300.0;
} // namespace

// Common gate for player requests. The order matters: Store and Pawn are tested for null before
// anything is read through them.
bool AKRVGameMode::CanAct(const AKRVCharacter* Pawn) const
{
    if (!AuthorityActive || !Store || !Store->bOpen)
        return false;
    // Written as a negated comparison so that a health value that is not a number is refused too.
    if (!Pawn || !Pawn->ProfileReady || Pawn->ExitPending || !(Pawn->Health > 0.f) || Pawn->LifeState != KRVNames::Alive)
        return false;
    if (Pawn->Fighter.ControlEnd > GetSimulationSeconds())
        return false;
    const TWeakObjectPtr<AKRVCharacter>* Entry = JoinedBodies.Find(Pawn->ProfileId);
    return Entry && Entry->Get() == Pawn;
}

// Takes one token for a request and returns false when none is left. It tests the pawn for null,
// so handlers may call it before any other check.
bool AKRVGameMode::SpendRequestBudget(AKRVCharacter* Pawn)
{
    if (!Pawn)
        return false;
    // The game's own clock, like every cooldown: tokens come back as the host's frames run.
    const double Now = GetSimulationSeconds();
    FKRVRequestBudget& Budget = Pawn->RequestBudget;
    if (Budget.Spend(Now))
        return true;
    // At most one warning per second and pawn. Forty requests dropped within that second are
    // reported by their count in the next warning, not by forty lines.
    if (Now - Budget.LastWarningAt >= 1.0)
    {
        Budget.LastWarningAt = Now;
        UE_LOG(LogTemp, Warning, "Requests of %s over budget: dropped %lld (%lld in all)", Pawn->GetName().c_str(),
               static_cast<long long>(Budget.DroppedSinceWarning), static_cast<long long>(Budget.Dropped));
        // Only the count since the last warning restarts; Dropped remains the running total.
        Budget.DroppedSinceWarning = 0;
    }
    return false;
}

// Starting point of each transaction. Bodies move between commits, and CommitWorld pushes the
// record back to them, so a copy without their current state would throw them back to older
// values.
FKRVWorldRecord AKRVGameMode::CopyWorldWithBodies() const
{
    ++WorldCopies;
    FKRVWorldRecord Copy = Store->Record;
    PullAllBodiesIntoRecord(Copy);
    return Copy;
}

void AKRVGameMode::PullAllBodiesIntoRecord(FKRVWorldRecord& Target) const
{
    PullBodiesIntoRecord(Target, JoinedBodies);
    PullBodiesIntoRecord(Target, PreservedBodies);
}

// Body to record. Entries whose body is gone or whose profile is not ready are skipped, which
// leaves the record with its last values.
void AKRVGameMode::PullBodiesIntoRecord(FKRVWorldRecord& Target, const TMap<FString, TWeakObjectPtr<AKRVCharacter>>& Bodies) const
{
    for (const auto& Entry : Bodies)
    {
        const AKRVCharacter* Body = Entry.Value.Get();
        if (!Body || !Body->ProfileReady)
            continue;
        FKRVPlayerRecord* Record = FindPlayerRecord(Target, Entry.Key);
        if (!Record)
            continue;
        // A body fallen off the map or flung away must not freeze the world: its record keeps the
        // last pose and velocity a commit would take.
        if (!Body->ExitPending)
        {
            const FVector Location = Body->GetRootComponent() ? Body->GetActorLocation() : FVector();
            if (IsStorablePosition(Location))
                Record->Position = Location;
            // A body without a controller has no control rotation to read, so its recorded
            // rotation stays.
            if (const AController* Controller = Body->GetController())
            {
                const FRotator Rotation = Controller->GetControlRotation();
                if (IsStorableRotation(Rotation))
                    Record->Rotation = Rotation;
            }
        }
        // Must be read before WritePlayerRecord, which may overwrite it; it is the fallback when
        // the body's velocity is not finite or exceeds 10000 on an axis.
        const FVector KeptVelocity = Record->Slice.Velocity;
        Body->WritePlayerRecord(*Record);
        if (!IsStorableVelocity(Record->Slice.Velocity))
            Record->Slice.Velocity = KeptVelocity;
    }
}

// Record to body, the reverse of PullBodiesIntoRecord. A value changed only on the body and not
// pulled first is lost when the record overwrites it.
void AKRVGameMode::PushRecordsToBodies(const TMap<FString, TWeakObjectPtr<AKRVCharacter>>& Bodies)
{
    const FKRVWorldRecord& Live = Store->Record;
    for (const auto& Entry : Bodies)
    {
        AKRVCharacter* Body = Entry.Value.Get();
        const FKRVPlayerRecord* Record = Body ? FindPlayerRecord(Live, Entry.Key) : nullptr;
        if (!Record)
            continue;
        Body->ApplyPlayerRecord(*Record);
        Body->Inventory = Record->Inventory;
        Body->RefugeFollowers = CountRefugeFollowers(Live, Entry.Key);
        Body->CraftingItem = Record->CraftingItem;
        Body->CraftingRemaining = static_cast<float>(Record->CraftingRemaining);
        Body->EquippedInstance = Record->EquippedInstance;
        Body->ConstructionSequence = Record->ConstructionSequence;
        Body->StorageSequence = Record->StorageSequence;

        const FKRVBuildRecord* Chest = nullptr;
        // The open chest is checked again on each push, so it closes by itself once the player
        // loses the controller, walks out of reach, or the chest is no longer complete or theirs.
        if (Body->GetController() && Body->OpenChest.IsValid())
            for (const FKRVBuildRecord& Build : Live.Builds)
                if (Build.Id == Body->OpenChest)
                {
                    if (EqualsIgnoreCase(Build.Owner, Entry.Key) && Build.Stage == KRVNames::Complete && CanReachBuild(Body, Build))
                        Chest = &Build;
                    break;
                }
        if (Chest)
        {
            Body->ChestContents = Chest->Contents;
            Body->ChestRevision = Chest->Revision;
        }
        else
        {
            // Forgetting the id as well as the contents keeps the chest closed: coming back into
            // reach does not reopen it.
            Body->OpenChest = FGuid();
            Body->ChestContents.clear();
            Body->ChestRevision = 0;
        }

        const FName Tool = FindEquippedToolItem(*Record);
        if (Tool != Body->EquippedTool)
        {
            Body->EquippedTool = Tool;
            // The host draws the same tool as the clients.
            Body->OnRep_EquippedTool();
        }
    }
}

void AKRVGameMode::SyncAllBodies()
{
    PushRecordsToBodies(JoinedBodies);
    PushRecordsToBodies(PreservedBodies);
}

void AKRVGameMode::AnnounceFreeze()
{
    // The flag is never cleared here, so later failures neither repeat the log line nor overwrite
    // Feedback again.
    if (bFreezeAnnounced)
        return;
    bFreezeAnnounced = true;
    UE_LOG(LogTemp, Error, "KRV_SAVE_BLOCKED %s", Store->LastError.c_str());
    for (const auto& Entry : JoinedBodies)
        if (AKRVCharacter* Body = Entry.Value.Get())
            Body->Feedback = FrozenText;
}

// Takes the candidate by value so that it can be moved into the store. On success bodies and
// actors are brought in line with the new record; on failure none of these syncs run.
bool AKRVGameMode::CommitWorld(FKRVWorldRecord Candidate)
{
    if (!Store->Commit(std::move(Candidate)))
    {
        AnnounceFreeze();
        return false;
    }
    // Any commit restarts the one-second interval, so a player request also puts off the periodic
    // commit in Tick.
    LastCommitSeconds = Store->Record.SimulationSeconds;
    SyncAllBodies();
    SyncResourceActors();
    SyncBuildActors();
    SyncCreatureActors();
    SyncSlicePresentationActors();
    return true;
}

bool AKRVGameMode::PublishSnapshotOrFreeze()
{
    if (Store->PublishSnapshot())
        return true;
    AnnounceFreeze();
    return false;
}

// Pulls the bodies, advances the clock and timers, runs the simulation, commits if due, then
// pushes the result back. Pulling first lets the simulation steps see where the bodies are now.
void AKRVGameMode::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    if (PollHeadlessStop())
        return;
    DisconnectLateAdmissions();
    if (!AuthorityActive || !Store->bOpen)
        return;
    FKRVWorldRecord& Live = Store->Record;
    PullAllBodiesIntoRecord(Live);
    const double Delta = static_cast<double>(DeltaSeconds);
    Live.SimulationSeconds += Delta;
    const bool bCraftFinished = CountDownPlayerTimers(Live, Delta);

    TickCamp(DeltaSeconds);
    TickCreatures(DeltaSeconds);
    TickSlice(DeltaSeconds);
    RunCreatureCollisionProbe();
    // The steps above can commit and so freeze the game; nothing more may be written after that.
    if (!Store->bOpen)
        return;

    if (bCraftFinished)
    {
        FKRVWorldRecord Candidate = CopyWorldWithBodies();
        // Delivery happens on the copy, so the product and the cleared task enter the live record
        // together or not at all.
        DeliverFinishedCrafts(Candidate, Store->Record.SimulationSeconds);
        // Committed whether or not anything fitted: a waiting product commits every frame.
        CommitWorld(std::move(Candidate));
    }
    else if (Store->Record.SimulationSeconds - LastCommitSeconds >= CommitIntervalSeconds)
        CommitWorld(CopyWorldWithBodies());
    // A failed commit leaves the bodies at the last good commit.
    if (!Store->bOpen)
        return;

    // Runs on frames without a commit as well, so that values such as the remaining craft time
    // reach the bodies every frame.
    SyncAllBodies();
    // The conditions run left to right: interval, then a fresh commit, then the snapshot of it.
    // LastSnapshotSeconds moves only when all three hold.
    if (Store->Record.SimulationSeconds - LastSnapshotSeconds >= SnapshotIntervalSeconds && CommitWorld(CopyWorldWithBodies()) &&
        PublishSnapshotOrFreeze())
        LastSnapshotSeconds = Store->Record.SimulationSeconds;
}
