#pragma once
// The survival world's player pawn, its local menu component, the record apply and write-back,
// and the local profile credential. Its movement component lives with combat.
#include <cmath>
#include <functional>
#include <limits>

#include "CharacterMovementComponent.h"
#include "Combat/KRVCombat.h"
#include "Combat/KRVPracticeMovement.h"
#include "Components.h"
#include "GameFramework.h"
#include "Interface/KRVFirstSessionGuide.h"
#include "Interface/KRVLocalMenu.h"
#include "Interface/KRVSlicePanel.h"
#include "Practice/KRVPractice.h"
#include "Authority/KRVPlayerRules.h"
#include "Records/KRVPrototype.h"
#include "NetSerialization.h"

class AKRVGameMode;
class AKRVResource;
class AKRVCreature;
class AKRVBuildActor;

class AKRVCharacter : public ACharacter
{
    DECLARE_CLASS(AKRVCharacter, ACharacter)
    explicit AKRVCharacter(const FObjectInitializer& Init = FObjectInitializer());

    // ---- Engine operations ----
    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
    void GetRemoteCalls(TArray<FRpcFunction>& OutCalls) const override;
    void BeginPlay() override;
    void EndPlay(EEndPlayReason::Type Reason) override;
    void Tick(float DeltaSeconds) override;
    FVector GetPawnViewLocation() const override;
    bool CanJumpInternal_Implementation() const override;

    UKRVPracticeMovement* GetPracticeMovement() const { return Cast<UKRVPracticeMovement>(GetCharacterMovementBase()); }

    // ---- Pawn rules ----
    // The movement's jump payment: the game mode's answer, false without one.
    bool RequestJumpStamina(double Cost);
    void OnRep_Life();
    void OnRep_EquippedTool();
    // The resource node 300 cm ahead of the eyes, or null.
    AKRVResource* FindGatherTarget() const;
    // The creature 1200 cm ahead of the eyes, or null (the slice tick's observation).
    AKRVCreature* FindFocusedCreature() const;
    // The first actor blocking the channel's line DistanceCm ahead of the eyes, or null.
    AActor* TraceFromEyes(double DistanceCm, FName Tag, ECollisionChannel Channel = ECC_Visibility) const;
    // Every frame, first in Tick: the native notice, the repeated inspection, the host's fighter
    // step and publish, refuge blocking, crouch and gear presentation, the clock ping.
    void TickCombatPresentation(float DeltaSeconds);
    // Step 1: the owning client hands the host's admission reply to the game instance, once per reply.
    void NotifyNativeProfileReady();
    // The refuge entry rule the movement asks before a move enters the refuge; false with the
    // Spanish refusal in Error.
    bool CheckRefugeAdmission(FString& Error) const;
    // The inventory view's selection: the stack of SelectedInstance, else the first, else null.
    const FKRVStack* GetSelectedInventoryStack() const;

    double GetSimulationTime() const;
    AKRVGameMode* GetAuthorityGameMode() const;
    bool IsCombatReady() const;
    double GetServerClockEstimate() const;

    // ---- Input (owning client) ----
    void SetupPlayerInputComponent(UInputComponent* PlayerInputComponent) override;
    // The local gate of every gameplay handler: no panel or menu open, none closed in the last 0.15 s.
    bool CanAcceptGameplayInput() const;
    // max(CombatAck, LastCombatSequenceSent) + 1, remembered as the last sent.
    int64 NextCombatSequence();
    // max(SliceAck, LastSliceSequenceSent) + 1, remembered as the last sent.
    int64 NextSliceSequence();
    void OnMoveForward(float Value);
    void OnMoveRight(float Value);
    void OnTurn(float Value);
    void OnLookUp(float Value);
    void OnJumpPressed();
    void OnJumpReleased();
    void OnSprintPressed();
    void OnSprintReleased();
    void OnCrouchPressed();
    void OnCrouchReleased();
    void OnDodge();
    void OnHeavyAttack();
    void OnGuardPressed();
    void OnGuardReleased();
    void OnEquipSpear();
    void OnEquipShield();
    void OnGather();
    void OnToggleInventory();
    void OnCraftAxe();
    void OnCraftPick();
    void OnCraftCord();
    void OnEquipAxe();
    void OnEquipPick();
    void OnEmptyHands();
    void OnUseTool();
    // Gated; ServerCombatControl (2 cancel).
    void RequestCancelAttack();

    // ---- Slice panel and first-session guide (owning client) ----
    void ToggleSlicePanel();
    void CloseSlicePanel();
    void NextSliceRow();
    void PreviousSliceRow();
    void PreviousSliceTab();
    void NextSliceTab();
    void ActivateSlicePanelRow();
    void ConfirmSliceTarget();
    void ToggleFirstSessionGuide();
    void EnlargeSliceText();
    void ShrinkSliceText();
    void DrawSlicePanel(AHUD* HUD, float Width, float Height);
    // True when the box was one of the panel's.
    bool HandleSlicePanelCommand(FName BoxName);
    void DrawFirstSessionGuide(AHUD* HUD, float Width);
    // The rows of SliceTab, in display order (4 for any tab outside 0..3).
    TArray<FKRVSlicePanelRow> BuildSlicePanelRows() const;
    // Clamps Index to the rows and remembers that row's identity; no rows clears the identity.
    void SelectSlicePanelRow(int32 Index);
    // The selected row among Rows: by identity when one is remembered, else SliceRowIndex; -1 for none.
    int32 GetSelectedSliceRow(const TArray<FKRVSlicePanelRow>& Rows) const;
    // The piece, creature, capture or corpse the panel acts on, or null.
    AActor* TraceSliceFocus() const;
    // The level and knowledge the item's recipe needs are met.
    bool IsRecipeAvailable(FName ItemId) const;
    // "<name> <have>/<need>" of each input, in stored order, joined by " | ".
    FString FormatMaterialLines(const TMap<FName, int32>& Requirements) const;
    // Writes the guide options file; its failure sentence goes to Feedback.
    void SaveSlicePanelPreferences();
    // The guide's state from this frame's replicated state and slice focus.
    FKRVFirstSessionState FillFirstSessionState() const;

    // ---- Camp (owning client) ----
    void BindCampInput(UInputComponent* PlayerInputComponent);
    // Fills Candidate with the plan the view proposes; false without one.
    bool UpdateCampPreview(FKRVBuildRecord& Candidate);
    // The camp piece 300 cm ahead of the eyes on the "Camp" channel, or null.
    AKRVBuildActor* FindFocusedBuild() const;
    // Build mode's frame of yellow lines: the parcel and the previewed piece.
    void DrawCampOverlay();
    // The camp actions; each does nothing while the input gate refuses.
    void ToggleBuildMode();
    void SelectBuildPiece(FName Kind);
    void RotateBuild();
    void CancelFocusedBuild();
    void StorageNext();
    void ToggleStorageSource();
    void TransferOne();
    void TransferStack();

    // ---- Record apply and write-back (host) ----
    void ApplyPlayerRecord(const FKRVPlayerRecord& Record);
    void WritePlayerRecord(FKRVPlayerRecord& Record) const;

    // ---- Remote calls: senders ----
    void ClientToolSwing();
    void ServerRepair(FGuid Tool, float ExpectedDurability, int64 Sequence);
    void ClientExitAcknowledged(bool Success, const FString& Message);
    void ClientCheckpointResult(bool Success, const FString& Message);
    void ServerPrepareExit();
    void ServerCheckpoint();
    void ServerUseTool();
    void ServerEquip(FName ItemId);
    void ServerAuthenticate(const FString& Credential);
    void ServerCraft(FName ItemId);
    void ServerGather();
    void ServerStorageTransfer(FGuid Chest, int64 Revision, int64 Sequence, FGuid Item, int32 Count, bool Deposit);
    void ServerCancelBuild(FGuid Id, int64 Revision, int64 Sequence);
    void ServerBuildInteract(FGuid Id, int64 Revision, int64 Sequence);
    void ServerPlaceBuild(FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX, int32 OffsetY, int64 Sequence);
    void ServerSliceAction(FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count, int64 Revision,
                           int64 Sequence, FGuid InLife);
    void ClientSyncCombatClock(double Echo, double ServerClock);
    void ServerSyncCombatClock(double ClientClock);
    void ClientCombatDodgeRejected(int64 Sequence);
    void ServerCombatDodge(FVector_NetQuantizeNormal Direction, FGuid InLife, int64 Sequence);
    void ServerCombatControl(uint8 Action, FGuid InLife, int64 Sequence);
    void ServerCombatAttack(bool Strong, FGuid InLife, int64 Sequence, double ClientTime);
    void ClientNativeReady(const FString& ServerFingerprint, FGuid Session);
    void ServerInspectSlice(FGuid Target, FGuid InLife);
    // Sends ServerPrepareExit.
    void RequestExit() { ServerPrepareExit(); }

    // ---- Remote calls: implementations, in slot order ----
    virtual void ClientToolSwing_Implementation();
    virtual void ServerRepair_Implementation(FGuid Tool, float ExpectedDurability, int64 Sequence);
    virtual void ClientExitAcknowledged_Implementation(bool Success, FString Message);
    virtual void ClientCheckpointResult_Implementation(bool Success, FString Message);
    virtual void ServerPrepareExit_Implementation();
    virtual void ServerCheckpoint_Implementation();
    virtual void ServerUseTool_Implementation();
    virtual void ServerEquip_Implementation(FName ItemId);
    virtual void ServerAuthenticate_Implementation(FString Credential);
    virtual void ServerCraft_Implementation(FName ItemId);
    virtual void ServerGather_Implementation();
    virtual void ServerStorageTransfer_Implementation(FGuid Chest, int64 Revision, int64 Sequence, FGuid Item, int32 Count,
                                                      bool Deposit);
    virtual void ServerCancelBuild_Implementation(FGuid Id, int64 Revision, int64 Sequence);
    virtual void ServerBuildInteract_Implementation(FGuid Id, int64 Revision, int64 Sequence);
    virtual void ServerPlaceBuild_Implementation(FName Kind, int32 X, int32 Y, int32 Quarter, int32 OffsetX, int32 OffsetY,
                                                 int64 Sequence);
    virtual void ServerSliceAction_Implementation(FName Action, FGuid Target, FName Definition, FGuid Item, int32 Count,
                                                  int64 Revision, int64 Sequence, FGuid InLife);
    virtual void ClientSyncCombatClock_Implementation(double Echo, double ServerClock);
    virtual void ServerSyncCombatClock_Implementation(double ClientClock);
    virtual void ClientCombatDodgeRejected_Implementation(int64 Sequence);
    virtual void ServerCombatDodge_Implementation(FVector_NetQuantizeNormal Direction, FGuid InLife, int64 Sequence);
    virtual void ServerCombatControl_Implementation(uint8 Action, FGuid InLife, int64 Sequence);
    virtual void ServerCombatAttack_Implementation(bool Strong, FGuid InLife, int64 Sequence, double ClientTime);
    virtual void ClientNativeReady_Implementation(FString InServerFingerprint, FGuid Session);
    virtual void ServerInspectSlice_Implementation(FGuid Target, FGuid InLife);

    // ---- Reflected members, in declaration order ----
    UCameraComponent* Camera = nullptr;
    UStaticMeshComponent* Body = nullptr;
    USceneComponent* ToolPivot = nullptr;
    UStaticMeshComponent* ToolHandle = nullptr;
    UStaticMeshComponent* ToolHead = nullptr;
    UKRVLocalMenu* LocalMenu = nullptr;
    float Health = 200.f;
    float Stamina = 100.f;
    FKRVSliceView SliceView;
    float ObservedMadSeconds = 0.f;
    FName Research;
    float ResearchRemaining = 0.f;
    double DownUntil = 0.0;
    double RespawnAt = 0.0;
    double RefugeEntryBlockedUntil = 0.0;
    int32 RefugeFollowers = 0;
    FGuid Life;
    FName LifeState = FName("Alive");
    int32 PersonalLevel = 1;
    int64 NaturalXp = 0;
    TArray<FName> Knowledge;
    float GatherCooldown = 0.f;
    float ControlRemaining = 0.f;
    double DodgeUntil = 0.0;
    double SimulationOffset = 0.0;
    int64 CombatAck = 0;
    int64 SliceAck = 0;
    float SpearDurability = 0.f;
    float ShieldDurability = 0.f;
    FRotator ActualAim;
    bool Guarding = false;
    bool Heavy = false;
    bool HasSpear = false;
    bool HasShield = false;
    bool Sleeping = false;
    FName CombatPhase;
    double AttackStarted = -100.0;
    double AttackWindupEnd = -100.0;
    double AttackActiveEnd = -100.0;
    double AttackReadyAt = -100.0;
    USceneComponent* SpearRoot = nullptr;
    USceneComponent* ShieldRoot = nullptr;
    TArray<FKRVStack> Inventory;
    FName CraftingItem;
    float CraftingRemaining = 0.f;
    FString Feedback;
    bool ProfileReady = false;
    FGuid EquippedInstance;
    FName EquippedTool;
    int64 ConstructionSequence = 0;
    int64 StorageSequence = 0;
    FGuid OpenChest;
    int64 ChestRevision = 0;
    TArray<FKRVStack> ChestContents;

    // ---- Host body state ----
    FString ProfileId;
    bool ExitPending = false;
    FKRVCombatFighter Fighter;
    // Client attack times already accepted, and the rewind of the last accepted attack (s).
    FKRVIntentClock IntentClock;
    double RewindSeconds = 0.0;
    double LastInspectionTime = -100.0;
    // Spent by every request the game mode handles (SpendRequestBudget).
    FKRVRequestBudget RequestBudget;
    FKRVPracticeMovementValues MovementValues;

    // ---- Native connection notice ----
    FString ServerFingerprint;
    FGuid NativeSession;
    bool NativeReadyNotified = false;

    // ---- Clock handshake ----
    double ClockPingSentAt = -1.0;
    double ClockOffset = 0.0;
    double ClockBestRoundTrip = std::numeric_limits<double>::max();
    double ClockLastReplyAt = -1.0;
    bool ClockSynced = false;
    double NextClockPingAt = 0.0;
    double LastClockAnswerAt = -100.0;

    // ---- Intent counters ----
    int64 LastCombatSequenceSent = 0;
    int64 LastSliceSequenceSent = 0;
    int64 PendingDodgeSequence = -1;
    double LastDodgeStartedUntil = -1.0;

    // ---- Local start-up steps ----
    bool ProfileRequested = false;
    double ToolSwingRemaining = 0.0;

    // ---- Slice panel and camp input state ----
    bool SlicePanelOpen = false;
    FGuid SliceFocusTarget;
    double NextSliceInspectTime = 0.0;
    bool GuideVisible = true;
    float TextScale = 1.f;
    double InputUnblockTime = 0.0;
    bool InventoryViewOpen = true;
    bool BuildMode = false;
    FName SelectedBuild = FName("B_FOUNDATION_WOOD");
    int32 BuildQuarter = 0;
    FGuid SelectedInstance;
    FGuid PendingConfirmTarget;
    FGuid PendingConfirmItem;
    int32 PendingConfirmCount = 0;
    FName PendingConfirmAction;
    int32 SliceTab = 0;
    int32 SliceRowIndex = 0;
    bool SliceShowingData = false;
    bool SavedShowMouseCursor = false;
    bool SavedEnableClickEvents = false;
    double LastSliceActivation = -100.0;
    FName SelectedRowIdentity;
    // The row boxes of the last drawn frame, and the target and view revision they were drawn for.
    TMap<FName, FKRVSlicePanelRow> SliceHitBoxes;
    FGuid HitBoxTarget;
    int64 HitBoxRevision = -1;
    int32 StorageCursor = 0;
    bool StorageFromChest = false;

    // The wall clock the clock handshake reads (KRVWallClockSeconds unless a test puts its own).
    std::function<double()> WallClock;

    // ---- Command-line probes (Probes/): one frame each, in dispatch order ----
    // Each returns false when none of its switches is present (the next probe may run) and true
    // when it took the frame. Their state starts empty for every new pawn.
    bool RunRepairProbe();
    bool TickCreatureProbe();
    bool TickCampProbe();
    bool RunRecoveryProbe();
    // Runs only when no other probe took the frame.
    void TickNetworkProbe();

    // Repair probe: set once its final verdict went out.
    bool RepairProbeFinalWritten = false;
    int32 RepairProbeStage = 0;
    double RepairProbeStartedAt = -1.0;
    double RepairProbeNextAt = 0.0;
    // End of the wait for a repair's reply.
    double RepairProbeDeadline = 0.0;
    FGuid RepairProbeTool;
    // The storage sequence the first repair uses and must leave.
    int64 RepairProbeExpectedSequence = 0;
    // The gather awaiting its unit (none when empty): its item, the count before, when it went out.
    FName RepairGatherItem;
    int32 RepairGatherBaseline = 0;
    double RepairGatherSentAt = 0.0;
    int32 RepairGatherRequests = 0;
    int32 RepairGatherAcknowledged = 0;
    // The node the pawn stands lined up at, and since when.
    FName RepairGatherNode;
    double RepairGatherNodeSince = 0.0;
    // The report and its line; a failure ends the process with 1, a pass leaves it running.
    void WriteRepairProbeReport(bool bPass, const FString& Reason);
    // True once the inventory holds Wanted units of Item; otherwise one frame of walking to, lining
    // up at and gathering from the nearest stocked node.
    bool EnsureItemCount(FName Item, int32 Wanted, bool bUseTool);
    // The first stone axe of the inventory, or null.
    const FKRVStack* FindStoneAxe() const;

    // Creature probe (Probes/KRVCreatureProbe.cpp).
    // Writes the report and its line; a final report ends the process.
    void WriteCreatureProbeReport(bool bPass, const FString& Reason, bool bFinal);
    // True within 30 cm of Point horizontally; otherwise one frame of walking straight toward it.
    bool WalkTowardPoint(const FVector& Point);
    // Turns the view from the eyes to the creature.
    void AimAtCreature(const AKRVCreature& Creature);
    int32 CreatureProbeStage = 0;
    double CreatureProbeStartedAt = -1.0;
    double CreatureProbeNextAt = 0.0;
    FVector CreatureProbeFirstPosition = FVector::ZeroVector;
    TSet<FName> CreatureProbeObserved;
    // The creature met this frame (null when none): the report's creature fields.
    TWeakObjectPtr<AKRVCreature> CreatureProbeCreature;
    // Set once its final verdict went out.
    bool CreatureProbeFinalWritten = false;

    // Camp probe (Probes/KRVCampProbe.cpp).
    // Writes the report and its line; a final report ends the process.
    void WriteCampProbeReport(bool bPass, const FString& Reason, bool bFinal);
    // One frame of walking toward Goal (planned around completed floors unless bDirect); true when
    // the pawn stands within 12 cm of it horizontally.
    bool WalkCampRoute(const FVector& Goal, bool bDirect, bool bAllowJump);
    // Turns the view from the eyes to the piece's centre.
    void AimAtPiece(const AKRVBuildActor& Piece);
    // Aims and sends ServerBuildInteract when the spacing allows; true when sent.
    bool InteractWithPiece(const AKRVBuildActor& Piece);
    // One frame of fetching Item from the supply chests; true when a withdrawal was sent.
    bool TakeFromSupplyChest(FName Item, int32 Wanted);
    int32 CampProbeStage = 0;
    double CampProbeStartedAt = -1.0;
    double CampProbeNextActionAt = 0.0;
    // The stack instance the camp probe moved into a chest (zero for a new pawn).
    FGuid CampProbeKeptInstance;
    TSet<FName> CampProbeChecks;
    // Per item, the supply chest to try first.
    TMap<FName, FGuid> CampProbeSupplyChest;
    FVector CampRouteGoal;
    TArray<FVector> CampRoute;
    int32 CampRouteIndex = 0;
    // The index of the goal on the floor (jumping allowed toward it), or -1.
    int32 CampRoutePortalIndex = -1;
    double CampRouteProgressAt = 0.0;
    FVector CampRouteProgressPosition;
    double CampRouteNextLogAt = 0.0;
    bool CampProbeFinalWritten = false;

    // Recovery probe: set once its final verdict went out.
    bool RecoveryProbeFinalWritten = false;
    int32 RecoveryProbeStage = 0;
    double RecoveryProbeStartedAt = -1.0;
    double RecoveryProbeNextAt = 0.0;
    // The finish run's screenshot step is done.
    bool RecoveryProbeShotTaken = false;
    void WriteRecoveryProbeReport(bool bPass, const FString& Reason, bool bFinal);
    // One frame of walking to and gathering from the nearest stocked node of Item; true when a
    // request went out.
    bool GatherFromNearestNode(FName Item, bool bUseTool);

    // Network probe: set once its report went out.
    bool NetworkProbeFinalWritten = false;
    // Wall clock for the visual probe, world time for the network probe.
    double NetProbeStartedAt = -1.0;
    double NetProbeNextAt = 0.0;
    // 99 once a report went out; the visual probe sets 1 once its screenshot is asked for.
    int32 NetProbeStage = 0;
    bool NetProbeMissingInputsRejected = false;
    bool NetProbeReservedBeforeCompletion = false;
    bool NetProbeSawOtherPlayer = false;
    // The one-line report, its line and the end of the process (status 0 on a pass, 1 otherwise).
    void WriteNetworkProbeReport(bool bPass, const FString& Reason);

private:
    // The end of Tick: the probes in dispatch order (Probes/KRVProbeFrame.cpp).
    void TickProbes();
    // The camp probe's runs and stage changes.
    void SetCampProbeStage(int32 Stage);
    void TickCampPrepare(AKRVBuildActor* Floor);
    void TickCampFinish(AKRVBuildActor* Floor);
    void TickCampBuildPiece(FName Definition, int32 Quarter, int32 OffsetY);
    void TickCampVerify(AKRVBuildActor* Floor);
    void TickCampVisitor();
    void TickCampNorthRoute(AKRVBuildActor* Floor);
    // Step 3 of the presentation: the host's fighter step, the publish and the phase name.
    void StepHostFighter(double Now, float DeltaSeconds);
    void PlaceCombatGear();
    double ReadWallClock() const;
    void SetToolVisible(bool bVisible);
};

// The record's Position lies in the refuge box, bounds included.
bool IsRecordInRefuge(const FKRVPlayerRecord& Record);

// The local profile's credential, created on first use: the credential, or "" with Error set to
// the Spanish sentence. Reads the profile name from the command line and the folder from the
// client profiles root.
FString LoadOrCreateLocalCredential(FString& Error);
// The same for a given command line and profiles folder.
FString LoadOrCreateLocalCredential(FStringView CommandLine, const FString& ProfilesRoot, FString& Error);

// The first stack whose instance is the one the camp probe keeps, or null.
const FKRVStack* FindStackByInstance(const TArray<FKRVStack>& Stacks, const AKRVCharacter& Pawn);
// The first stone axe at durability exactly 120, or null.
const FKRVStack* FindProbeStoneAxe(const TArray<FKRVStack>& Stacks);
