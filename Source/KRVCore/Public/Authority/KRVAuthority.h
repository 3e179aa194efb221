#pragma once
// The survival authority: the one game mode that owns the world store, builds the world's actors
// from the live record, runs the frame tick and the headless host, and carries every host rule.
#include <functional>
#include <memory>

#include "Authority/KRVSliceActors.h"
#include "Combat/KRVCombat.h"
#include "GameFramework.h"
#include "Practice/KRVPractice.h"
#include "Persistence/KRVWorldStore.h"

class AKRVCharacter;
class AKRVCreature;
class AKRVResource;
struct FKRVSliceActionContext;

// Refuge geometry (cm, bounds inclusive).
const FBox& GetRefugeBounds();
// Inside one of the three reserved approach boxes (not the refuge box itself).
bool IsInRefugeReservedArea(const FVector& Point);
bool IsInsideInclusive(const FBox& Box, const FVector& Point);

// The 28 fixed gathering nodes in spawn order.
struct FKRVFixedNode
{
    FName NodeId;
    FName ItemId;
    FVector Location;
};
const TArray<FKRVFixedNode>& GetFixedResourceNodes();

// One scenario node read from the dependency file.
struct FKRVScenarioNode
{
    FName NodeId;
    FName ItemId;
    FVector Location;
};
// The usable "scenarioNodes" entries of a dependency file's text, in file order: entries that are
// not objects, have ids or positions of the wrong JSON type, or positions without exactly three
// elements are skipped; text that is not a JSON object gives none.
TArray<FKRVScenarioNode> ReadScenarioNodes(FStringView Text);

// Whether RuntimeRoot lies strictly inside PackageQaDir: both made absolute, "\" turned into "/",
// relative segments collapsed, and the root's segments begin with all of the folder's (letter
// case ignored) plus at least one more.
bool IsIsolatedPackageQaRoot(const FString& RuntimeRoot, const FString& PackageQaDir);

// One body of the server report.
struct FKRVServerReportBody
{
    FString Actor;
    FString Life;
    bool bConnected = false;
    bool bCollision = false;
    bool bHidden = false;
    double Health = 0.0;
};
struct FKRVServerReport
{
    TArray<FKRVServerReportBody> Bodies;
    bool bWorldReady = false;
    int32 ActiveProfiles = 0;
    int32 StoredProfiles = 0;
    int32 Characters = 0;
    int32 LocallyControlledCharacters = 0;
    double SimulationSeconds = 0.0;
    int64 LastCommittedLsn = 0;
    double MaxFPS = 0.0;
    bool bStopRequested = false;
    bool bCheckpointPass = false;
};
// The report's one line of JSON.
FString FormatServerReport(const FKRVServerReport& Report);
// Writes Text to "<Path>.pending_<32 hex>" and moves it over Path (a reader sees the old or the
// new text, never a torn one); false, with the pending file removed, when that fails.
bool ReplaceFileAtomically(const FString& Path, FStringView Text);

// The synthetic load's placement on World around Anchor: up to Count fresh wild creatures of
// WorldId on admissible grid points, in row order. False when fewer than Count points qualify.
bool PlaceSyntheticCreatures(const UWorld* World, const FGuid& WorldId, const FVector& Anchor, int32 Count,
                             TArray<FKRVCreatureRecord>& OutCreatures);

// The survival map's player controller: a leaving player's admitted body stays in the world.
class AKRVSurvivalPlayerController : public APlayerController
{
    DECLARE_CLASS(AKRVSurvivalPlayerController, APlayerController)
    AKRVSurvivalPlayerController() = default;
    ~AKRVSurvivalPlayerController() override = default;
    void PawnLeavingGame() override;
};

class AKRVGameMode : public AGameModeBase
{
    DECLARE_CLASS(AKRVGameMode, AGameModeBase)
    AKRVGameMode();
    ~AKRVGameMode() override;

    void BeginPlay() override;
    void EndPlay(EEndPlayReason::Type EndPlayReason) override;
    void Tick(float DeltaSeconds) override;
    void HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer) override;
    // Where a new pawn goes: unadmitted pawns count as holding their spots (they have no collision).
    AActor* ChoosePlayerStart(AController* Player) override;
    APawn* SpawnDefaultPawnFor(AController* NewPlayer, AActor* StartSpot) override;

    // ---- Admission and bodies ----
    // Refuses a join unless the world is ready and protocol and build fingerprint match.
    void PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId,
                  FString& ErrorMessage) override;
    void PostLogin(APlayerController* NewPlayer) override;
    void Logout(AController* Exiting) override;
    // A remote player whose pawn is not admitted within AdmissionDeadlineSeconds of PostLogin is
    // disconnected: it holds a player's slot and an unadmitted pawn, and nothing is committed for it.
    static constexpr double AdmissionDeadlineSeconds = 30.0;
    void DisconnectLateAdmissions();
    struct FAdmissionDeadline
    {
        TWeakObjectPtr<APlayerController> Controller;
        double Deadline = 0.0;
    };
    TArray<FAdmissionDeadline> AdmissionDeadlines;
    // The body of ServerAuthenticate: admits the pawn's profile, resuming its parked body.
    virtual void AuthenticateProfile(AKRVCharacter* Pawn, const FString& Credential);
    // Parks an admitted body and commits the departure.
    void PreserveBody(AKRVCharacter* Pawn);
    // Start-up: every living player's body, parked.
    virtual void RestorePhysicalBodies();
    // Whether the body's eyes are within 300 cm of the piece with nothing but the piece itself
    // (or unfinished pieces of others) in the line; a set hook answers instead.
    virtual bool CanReachBuild(const AKRVCharacter* Body, const FKRVBuildRecord& Build) const;
    // The QA switches' scripted situations for an admitted pawn (combat gear, capture or work camp,
    // the stocked camp); nothing when the slot, the world or the player does not qualify.
    virtual void ApplyQaFixtures(AKRVCharacter* Pawn);
    // Appends a complete, fully paid piece of the pawn's profile (rotation 0, OffsetX 0) to Candidate;
    // its new Id. Definition must be in the catalog.
    FGuid GrantCompletePiece(const AKRVCharacter* Pawn, FKRVWorldRecord& Candidate, FName Definition, int32 CellX, int32 CellY,
                             const FGuid& Support, int32 OffsetY) const;
    // Whether a piece's volume is physically free (and a foundation grounded on the slab); pawns
    // block when asked. Reads only the collision scene; a set hook answers instead.
    virtual bool CheckPlacementClear(const FKRVBuildRecord& Build, bool bBlockedByPawns) const;

    // ---- Start-up and the world's actors ----
    AKRVResource* SpawnResourceNode(int32 Column, FName ItemId, const FVector& Location);
    // Spawns one node actor with its id, the live stock of that id and the item's look.
    AKRVResource* SpawnNodeActor(FName NodeId, FName ItemId, const FVector& Location);
    void SpawnFixedResourceNodes();
    void SpawnScenarioNodes();
    // Spawns the scenario nodes of a dependency file's text (ids without live stock are skipped).
    void SpawnScenarioNodesFromText(FStringView Text);
    // Gives every node actor whose stock changed the live stock (presentation and net update).
    void SyncResourceActors();
    // The synthetic creature load; false when start-up must stop (refused or not committed).
    bool RunSyntheticLoad(int32 Count);
    // The fixed navigation geometry and the mesh tuned to the creature definition's step.
    virtual void SetupSliceNavigation();
    // One build actor per record of the live world, in record order; none is ever destroyed.
    virtual void SyncBuildActors();
    // Every creature record's actor found or spawned, then given the record (hidden and passable
    // when dead); none is ever destroyed.
    virtual void SyncCreatureActors();
    // The first creature actor in spawn order showing Id, through an index that gives the same
    // actor as the linear search; null when none.
    AKRVCreature* FindCreatureActor(const FGuid& Id);
    // Every corpse and capture record's actor found or spawned, then given the record; none is
    // destroyed but the actor of a corpse whose record is gone.
    virtual void SyncSlicePresentationActors();
    AKRVCaptureActor* FindCaptureActor(const FGuid& EncounterId);
    AKRVCorpseActor* FindCorpseActor(const FGuid& CorpseId);
    // Schedules or places a lost wild creature's replacement in a world copy (the creatures' rule).
    virtual void ReserveWildReplacement(FKRVWorldRecord& World);
    // One frame of combat history: admitted living pawns, living creatures with a record and the
    // boxes of every complete camp piece (only while the authority is active).
    virtual void CaptureCombatHistoryFrame();
    // The pawn's live thrust judged at its rewound time against the history; one commit when it
    // lands, is blocked or ends in the refuge.
    virtual void ResolveThrustImpact(AKRVCharacter* Pawn);

    // ---- Transactions ----
    FKRVWorldRecord CopyWorldWithBodies() const;
    // How many copies CopyWorldWithBodies has made (tests count the copies a request costs).
    mutable int64 WorldCopies = 0;
    // Writes the admitted bodies of the map into Target: pose (unless an exit is pending) and the
    // pawn-owned state; values a commit would refuse keep the record's.
    void PullBodiesIntoRecord(FKRVWorldRecord& Target, const TMap<FString, TWeakObjectPtr<AKRVCharacter>>& Bodies) const;
    // Both maps, joined first, into an existing record.
    void PullAllBodiesIntoRecord(FKRVWorldRecord& Target) const;
    // Applies the live record to the bodies of the map (record, inventory, followers, craft,
    // sequences, chest view, equipped tool).
    void PushRecordsToBodies(const TMap<FString, TWeakObjectPtr<AKRVCharacter>>& Bodies);
    void SyncAllBodies();
    // Commits; on success LastCommitSeconds, the bodies and every actor follow the new live world,
    // on failure the freeze is announced and the store stays frozen. The candidate is consumed.
    bool CommitWorld(FKRVWorldRecord Candidate);
    // Publishes a snapshot; a failure (which freezes the store) is announced like a failed commit.
    bool PublishSnapshotOrFreeze();
    // Once per process: "KRV_SAVE_BLOCKED" with the store's error and the frozen sentence on every joined body.
    void AnnounceFreeze();
    // Overrides of the camp's physical checks for tests (unset: the physics answers).
    std::function<bool(const AKRVCharacter*, const FKRVBuildRecord&)> CanReachBuildHook;
    std::function<bool(const FKRVBuildRecord&, bool)> CheckPlacementClearHook;

    // ---- Timed rules of the frame tick (filled by their issues) ----
    // Plans, parcel locks and doors on a copy of the world: a commit on a stage change or a door's
    // arrival, otherwise only the builds and locks are adopted into the live world.
    virtual void TickCamp(float DeltaSeconds);
    // Every creature with an actor: the slice movement, else the wild senses, brain and steering.
    virtual void TickCreatures(float DeltaSeconds);
    // One frame of a creature that is not plain wild (captured, owned, resting, dead); false for
    // "Wild" and "WildReturning", which the wild tick moves.
    bool StepCreatureMovement(FKRVCreatureRecord& Record, AKRVCreature& Actor, float DeltaSeconds);
    // The slice world's time step: observation, AdvanceSliceWorld on a copy, a commit only on a
    // durable change (else the copy replaces the live record), then the pending spear thrusts.
    virtual void TickSlice(float DeltaSeconds);
    // Once per game mode on a "CreatureTest_" world: the body-move self-check (Probes/).
    virtual void RunCreatureCollisionProbe();

    // ---- Slice rules ----
    // Fills an empty context: node positions from the resource actors and the five default hooks
    // bound to this world's scene and the live record.
    void BuildSliceActionContext(FKRVSliceActionContext& Context) const;
    // The BuildId of the camp piece the pawn looks at, zero when none: the bound hook's answer, else
    // the pawn's own camp focus (AKRVCharacter::FindFocusedBuild), so HUD, "Gather" and DEPOSIT agree.
    virtual FGuid FindFocusedBuild(const AKRVCharacter* Pawn) const;
    std::function<FGuid(const AKRVCharacter*)> FindFocusedBuildHook;

    // ---- Headless host ----
    bool ConfigureHeadlessHost();
    // True when the host is stopping and the tick must do nothing more.
    bool PollHeadlessStop();
    void WriteServerProbeReport(bool bStopRequested, bool bCheckpointPass);
    FKRVServerReport BuildServerReport(bool bStopRequested, bool bCheckpointPass) const;

    // ---- Rules the pawn's calls forward to (filled by their rule issues) ----
    // The common gate of every request; refusals are silent.
    bool CanAct(const AKRVCharacter* Pawn) const;
    // The pawn's request budget, spent first by every request handler: false drops the request
    // silently (no sequence spent); the drops are counted and named in at most one Warning a second.
    bool SpendRequestBudget(AKRVCharacter* Pawn);
    // A jump's stamina from the pawn's record, one commit; false (nothing committed) when refused.
    virtual bool PayJumpStamina(AKRVCharacter* Pawn, double Cost);
    virtual void HandleCraft(AKRVCharacter* Pawn, FName ItemId);
    virtual void HandleEquip(AKRVCharacter* Pawn, FName ItemId);
    virtual void HandleGather(AKRVCharacter* Pawn, bool bWithTool);
    virtual bool HandleCheckpoint(AKRVCharacter* Pawn, bool bForced);
    virtual bool HandlePrepareExit(AKRVCharacter* Pawn);
    // Checkpoint and exit step 3-4: spacing, commit with the bodies and snapshot, the requester's sentence.
    bool SaveRecoveryPoint(AKRVCharacter* Pawn);
    // The camp requests: a chest or station transfer, funding / storage view / door / cancel on a
    // piece, and a new plan. Gate and sequence failures are silent; rule refusals answer in Feedback.
    virtual void HandleStorageTransfer(AKRVCharacter* Pawn, FGuid Chest, int64 Revision, int64 Sequence, FGuid Item,
                                       int32 Count, bool bDeposit);
    virtual void HandleBuildInteract(AKRVCharacter* Pawn, FGuid Id, int64 Revision, int64 Sequence, bool bCancel);
    virtual void HandlePlaceBuild(AKRVCharacter* Pawn, FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX,
                                  int32 OffsetY, int64 Sequence);
    // The seventeen slice actions: the silent gate and sequence window, the rule on a copy, one commit.
    virtual void HandleSliceAction(AKRVCharacter* Pawn, FName Action, FGuid Target, FName Definition, FGuid Item,
                                   int32 Count, int64 Revision, int64 Sequence, FGuid InLife);
    // The slice action past the request budget (a gather at water runs it inside its own request).
    void RunSliceAction(AKRVCharacter* Pawn, FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count,
                        int64 Revision, int64 Sequence, FGuid InLife);
    // Fills the pawn's owner-only SliceView from the live record (at most once per 0.2 s of world time).
    virtual void InspectSliceTarget(AKRVCharacter* Pawn, FGuid Target, FGuid InLife);
    virtual void HandleRepair(AKRVCharacter* Pawn, FGuid Tool, float ExpectedDurability, int64 Sequence);
    // The three combat requests: the silent gate spends the sequence, then the rule on a copy and
    // one commit. A refused dodge answers ClientCombatDodgeRejected.
    virtual void HandleCombatAttack(AKRVCharacter* Pawn, bool bStrong, FGuid InLife, int64 Sequence, double ClientTime);
    virtual void HandleCombatControl(AKRVCharacter* Pawn, uint8 Action, FGuid InLife, int64 Sequence);
    virtual void HandleCombatDodge(AKRVCharacter* Pawn, FVector Direction, FGuid InLife, int64 Sequence);
    // The live world's simulation clock (read without checks).
    double GetSimulationSeconds() const { return Store ? Store->Record.SimulationSeconds : 0.0; }
    bool IsSliceAuthorityReady() const { return AuthorityActive && Store && Store->bOpen; }

    // ---- State ----
    FKRVPracticeDefinitions Definitions;
    bool bDefinitionsLoaded = false;
    // Bodies and obstacles of the recent past, for judging thrusts where the attacker saw them.
    FKRVCombatHistory CombatHistory;
    // The live world's commit the newest history frame was taken on.
    int64 CombatHistoryLsn = -1;
    FGuid SessionId;
    std::unique_ptr<FKRVWorldStore> Store;
    TMap<FString, TWeakObjectPtr<AKRVCharacter>> JoinedBodies;
    TMap<FString, TWeakObjectPtr<AKRVCharacter>> PreservedBodies;
    double LastCommitSeconds = 0.0;
    double LastSnapshotSeconds = 0.0;
    double NextCheckpointAt = 0.0;
    bool AuthorityActive = false;
    bool bHeadlessHost = false;
    FString StopFile;
    double NextServerReportAt = 0.0;
    TMap<FGuid, FVector> CreatureWaypoints;
    TMap<FGuid, double> CreatureRepathAt;
    bool bCreatureCollisionProbeDone = false;
    bool bFreezeAnnounced = false;

    // The slot BeginPlay chose (for the ready line and tests).
    FString Slot;

private:
    void RunStartUp();
    // The joined bodies as a frame's sensing sees them, listed at its first sensing: during the
    // frame no pawn moves, comes or goes and the player gate's answer stays, so one list serves all.
    struct FCreatureFrameBodies
    {
        struct FBody
        {
            const AKRVCharacter* Pawn = nullptr;
            FVector At;
            FVector Velocity;
        };
        bool bListed = false;
        TArray<FBody> Able;
    };
    // The wild part of a creature's frame (senses, brain, steering, stuck time, stamina).
    void TickWildCreature(FKRVCreatureRecord& Creature, AKRVCreature& Actor, double DeltaSeconds, FCreatureFrameBodies& Bodies);
    // The action context of a creature step: inside TickCreatures one context, built at its first
    // use, serves every creature of the frame (the steps change neither who is connected nor the
    // nodes, and the hooks read the scene when asked); elsewhere Own, built now.
    const FKRVSliceActionContext& GetCreatureStepContext(FKRVSliceActionContext& Own) const;
    FKRVSliceActionContext* CreatureFrameContext = nullptr;
    mutable bool bCreatureFrameContextBuilt = false;
    void OnActorSpawnedForIndex(AActor* Actor);
    void RebuildCreatureIndex();
    // Creature id -> (actor, spawn rank); creatures spawned since the last look, still to be indexed.
    struct FCreatureIndexEntry
    {
        TWeakObjectPtr<AKRVCreature> Actor;
        int64 Rank = 0;
    };
    TMap<FGuid, FCreatureIndexEntry> CreatureIndex;
    TKRVActorIdIndex<AKRVCaptureActor> CaptureActorIndex{&AKRVCaptureActor::EncounterId};
    TKRVActorIdIndex<AKRVCorpseActor> CorpseActorIndex{&AKRVCorpseActor::CorpseId};
    bool bPresentationIndexBound = false;
    void BindPresentationIndex();
    TArray<FCreatureIndexEntry> CreatureIndexPending;
    int64 CreatureIndexNextRank = 0;
    bool bCreatureIndexBound = false;
    void FinalSave();
};
