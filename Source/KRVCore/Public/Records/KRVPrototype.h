#pragma once
#include "CoreMinimal.h"
#include "JsonObject.h"
#include "StructReflection.h"

// Runtime folders: each resolved once per process; overrides must be absolute local folders.
FString GetRuntimeRoot();
FString GetClientProfilesRoot();
FString GetSettingsRoot();

// SHA-256 as 64 upper-case hexadecimal digits; "" when the input cannot be read or hashed.
FString Sha256Hex(const void* Bytes, int32 Length);
FString Sha256HexOfString(FStringView Text);
FString Sha256HexOfFile(const FString& Path);
FString HashItemDefinitions();
// SHA-256 of bytes given in pieces: Final gives Sha256Hex of the pieces joined, or "" when a step
// failed; it is taken once.
class FSha256Stream
{
public:
    FSha256Stream();
    ~FSha256Stream();
    FSha256Stream(const FSha256Stream&) = delete;
    FSha256Stream& operator=(const FSha256Stream&) = delete;
    void Update(FStringView Bytes);
    FString Final();

private:
    void* Context = nullptr;
    bool bOk = false;
};
FString HashBuildDefinitions();
FString HashCreatureDefinitions();

// Derived identity: the GUID read from the first 32 upper-case hexadecimal digits of the SHA-256 of Text.
FGuid DeriveGuid(FStringView Text);

// World records: plain value types with deep copy. Members keep declaration order; the
// description after each type drives JSON writing, strict reading, the save shape and comparison.

// One item instance in an inventory, a chest, a corpse or a creature's cargo.
struct FKRVStack
{
    FGuid InstanceId;
    FName ItemId;
    int32 Count = 0;
    float Durability = 0.f;
    double ExpiresAt = 0.0;
    double WaterLiters = 0.0;
    friend bool operator==(const FKRVStack&, const FKRVStack&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVStack, (), (InstanceId, ItemId, Count, Durability, ExpiresAt, WaterLiters))

// One item of the catalog read from "Data/PrototypeItems.json".
struct FKRVItemDefinition
{
    FString Name;
    float MassKg = 0.f;
    int32 MaxStack = 0;
    float MaxDurability = 0.f;
    float CraftSeconds = 0.f;
    FName CargoFamily;
    FName ToolTargetFamily;
    float ToolUnitDurability = 0.f;
    TMap<FName, int32> Recipe;
    bool Repairable = false;
    int32 UnlockLevel = 0;
    int32 OutputCount = 0;
    FName Station;
    FName RequiresResearch;
    double SpoilSeconds = 0.0;
    double FluidCapacityL = 0.0;
    bool ContainerRequired = false;
    TMap<FName, float> RepairRecipe;
};

// The process-wide catalog, filled on the first call while it is empty. A missing or invalid file is Fatal.
const TMap<FName, FKRVItemDefinition>& GetItemCatalog();
const FKRVItemDefinition* FindItemDefinition(FName ItemId);

// Stack operations. Those that change the stacks work on a copy and replace the caller's array only on
// full success; failure is reported by the result alone.
bool AddItems(TArray<FKRVStack>& Stacks, FName ItemId, int32 Units, double Now, float CapacityKg);
bool ConsumeItems(TArray<FKRVStack>& Stacks, const TMap<FName, int32>& Requirements, double Now);
int32 CountItems(const TArray<FKRVStack>& Stacks, FName ItemId, double Now);
FGuid FindUsableTool(const TArray<FKRVStack>& Stacks, FName ToolItemId);
bool GatherWithTool(TArray<FKRVStack>& Stacks, FGuid& ToolInstanceId, FName ResourceItemId, bool bUseTool, double Now);
bool StartCraft(TArray<FKRVStack>& Stacks, FName ItemId, double Now);
float GetCarriedMassKg(const TArray<FKRVStack>& Stacks);
// Total plus one stack's mass, the step GetCarriedMassKg sums in order (for loops that hold the definition).
float AddStackMassKg(float Total, const FKRVStack& Stack, const FKRVItemDefinition& Def);
bool IsValidStack(const FKRVStack& Stack, double Now);
// IsValidStack with the stack's definition already found (Def is FindItemDefinition(Stack.ItemId)).
bool IsValidStackOf(const FKRVStack& Stack, const FKRVItemDefinition& Def, double Now);

struct FKRVPracticeDefinitions;
struct FKRVThrustImpact;

// One fighter's melee state. Its rules live with combat (Combat/KRVCombat.h declares the impact).
struct FKRVCombatFighter
{
    // One step: aim (Aim comes back with its pitch wrapped and limited, roll 0), guard hold and
    // stamina recovery. A non-finite time or a negative step changes nothing.
    void Advance(const FKRVPracticeDefinitions& Definitions, double Now, double DeltaSeconds, FRotator& Aim);
    // Pays Cost from stamina; false (nothing changed) when it may not.
    bool TrySpendStamina(double Now, double Cost);
    // An emptied guard: down and broken, and a control with immunity when none is running.
    void BreakGuard(double Now);
    // A landed thrust on this defender; Out is rewritten.
    void ApplyThrustImpact(FKRVThrustImpact& Out, const FKRVPracticeDefinitions& Definitions, double Now, double Damage,
                           bool bHeavy, double FrontDot);
    // Starts a normal or heavy attack; false (nothing changed) when it may not.
    bool StartAttack(const FKRVPracticeDefinitions& Definitions, double Now, bool bHeavy);

    double Health = 200.0;
    double Stamina = 100.0;
    double Durability = 0.0;
    double ShieldDurability = 0.0;
    double AttackStart = -100.0;
    double WindupEnd = -100.0;
    double ActiveEnd = -100.0;
    double ReadyAt = -100.0;
    double LastExertion = -100.0;
    double ControlEnd = -100.0;
    double ImmuneUntil = -100.0;
    bool Heavy = false;
    bool Cancelled = true;
    bool HitSpent = true;
    bool GuardRequested = false;
    bool Guarding = false;
    bool GuardBroken = false;
    int64 ActionSequence = 0;
    FRotator WeaponAim;
    friend bool operator==(const FKRVCombatFighter&, const FKRVCombatFighter&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVCombatFighter, (),
                      (Health, Stamina, Durability, ShieldDurability, AttackStart, WindupEnd, ActiveEnd, ReadyAt,
                       LastExertion, ControlEnd, ImmuneUntil, Heavy, Cancelled, HitSpent, GuardRequested, Guarding,
                       GuardBroken, ActionSequence, WeaponAim))

struct FKRVPlayerSlice
{
    FGuid Life;
    FKRVCombatFighter Fighter;
    FGuid Weapon;
    FGuid Shield;
    FGuid CombatEpisode;
    FName LifeState = FName("Alive");
    double CombatUntil = 0.0;
    double DownUntil = 0.0;
    double RespawnAt = 0.0;
    double ReviveBlockedUntil = 0.0;
    bool DownSpent = false;
    int64 Revision = 0;
    int64 IntentSequence = 0;
    int32 Level = 1;
    int64 NaturalXp = 0;
    TArray<FName> Knowledge{FName("R_BASIC")};
    FName Research;
    double ResearchRemaining = 0.0;
    double ResearchCursor = 0.0;
    TMap<FName, double> ObservationSeconds;
    double ObservationCursor = 0.0;
    FGuid ResearchOperation;
    FGuid CraftStation;
    double DisconnectedAt = -1.0;
    double DodgeUntil = 0.0;
    bool Crouched = false;
    double DodgeFrom = 0.0;
    FVector DodgeDirection;
    FVector Velocity;
    bool Falling = false;
    double RefugeEntryBlockedUntil = 0.0;
    double RestGraceUntil = 0.0;
    FGuid Corpse;
    friend bool operator==(const FKRVPlayerSlice&, const FKRVPlayerSlice&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVPlayerSlice, (),
                      (Life, Fighter, Weapon, Shield, CombatEpisode, LifeState, CombatUntil, DownUntil, RespawnAt,
                       ReviveBlockedUntil, DownSpent, Revision, IntentSequence, Level, NaturalXp, Knowledge, Research,
                       ResearchRemaining, ResearchCursor, ObservationSeconds, ObservationCursor, ResearchOperation,
                       CraftStation, DisconnectedAt, DodgeUntil, Crouched, DodgeFrom, DodgeDirection, Velocity, Falling,
                       RefugeEntryBlockedUntil, RestGraceUntil, Corpse))

struct FKRVPlayerRecord
{
    FVector Position = FVector(0.0, 0.0, 100.0);
    FRotator Rotation;
    float Health = 200.f;
    TArray<FKRVStack> Inventory;
    FGuid EquippedInstance;
    FName CraftingItem;
    FGuid CraftOperation;
    double CraftingRemaining = 0.0;
    double GatherCooldown = 0.0;
    double CraftCooldown = 0.0;
    double EquipCooldown = 0.0;
    int64 ConstructionSequence = 0;
    int64 StorageSequence = 0;
    double TransferCooldown = 0.0;
    FKRVPlayerSlice Slice;
    friend bool operator==(const FKRVPlayerRecord&, const FKRVPlayerRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVPlayerRecord, (),
                      (Position, Rotation, Health, Inventory, EquippedInstance, CraftingItem, CraftOperation,
                       CraftingRemaining, GatherCooldown, CraftCooldown, EquipCooldown, ConstructionSequence,
                       StorageSequence, TransferCooldown, Slice))

struct FKRVStationTask
{
    FGuid Id;
    FString Owner;
    FName Item;
    FName Research;
    double Remaining = 0.0;
    double Cursor = 0.0;
    TMap<FName, int32> PaidInputs;
    double ReservedOutputKg = 0.0;
    friend bool operator==(const FKRVStationTask&, const FKRVStationTask&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVStationTask, (), (Id, Owner, Item, Research, Remaining, Cursor, PaidInputs, ReservedOutputKg))

struct FKRVBuildRecord
{
    FGuid Id;
    FString Owner;
    FName Definition;
    int32 CellX = 0;
    int32 CellY = 0;
    int32 Rotation = 0;
    int32 OffsetX = 0;
    int32 OffsetY = 0;
    FGuid Support;
    FName Stage = FName("Funding");
    TMap<FName, int32> Paid;
    double Remaining = 60.0;
    double Stalled = 0.0;
    float Health = 0.f;
    float DoorAlpha = 0.f;
    bool DoorTargetOpen = false;
    int64 Revision = 1;
    TArray<FKRVStack> Contents;
    double FuelSeconds = 0.0;
    double WaterLiters = 0.0;
    TArray<FKRVStationTask> Jobs;
    friend bool operator==(const FKRVBuildRecord&, const FKRVBuildRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVBuildRecord, (),
                      (Id, Owner, Definition, CellX, CellY, Rotation, OffsetX, OffsetY, Support, Stage, Paid, Remaining,
                       Stalled, Health, DoorAlpha, DoorTargetOpen, Revision, Contents, FuelSeconds, WaterLiters, Jobs))

struct FKRVCreatureSlice
{
    FName Status = FName("Wild");
    FString Owner;
    FString ReservedFor;
    FGuid Seed;
    TArray<int32> Genome{0, 0, 0, 0, 0};
    FGuid Habitat;
    FGuid Harness;
    FGuid Encounter;
    FName Order = FName("Wait");
    FName WorkNode;
    TArray<FKRVStack> Cargo;
    double AdaptUntil = 0.0;
    double ReplacementUntil = 0.0;
    bool FieldReserved = false;
    int64 FoodBankMicro = 0;
    int64 WaterBankMicro = 0;
    int64 FoodRemainder = 0;
    int64 WaterRemainder = 0;
    int64 CareCursorMicros = 0;
    double FoodBankExpiresAt = 0.0;
    double CombatUntil = 0.0;
    int64 RestDebtMicro = 0;
    double MissingFoodSeconds = 0.0;
    double ReactivationRemaining = 0.0;
    double WorkAccumulatorKg = 0.0;
    double PaidWorkUntil = 0.0;
    double PaidWorkFrom = 0.0;
    double ActiveSeconds = 0.0;
    double RestUntil = 0.0;
    int64 Revision = 1;
    int32 SpawnOrdinal = 0;
    friend bool operator==(const FKRVCreatureSlice&, const FKRVCreatureSlice&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVCreatureSlice, (),
                      (Status, Owner, ReservedFor, Seed, Genome, Habitat, Harness, Encounter, Order, WorkNode, Cargo,
                       AdaptUntil, ReplacementUntil, FieldReserved, FoodBankMicro, WaterBankMicro, FoodRemainder,
                       WaterRemainder, CareCursorMicros, FoodBankExpiresAt, CombatUntil, RestDebtMicro,
                       MissingFoodSeconds, ReactivationRemaining, WorkAccumulatorKg, PaidWorkUntil, PaidWorkFrom,
                       ActiveSeconds, RestUntil, Revision, SpawnOrdinal))

struct FKRVCreatureRecord
{
    FGuid Id;
    FName Definition = FName("MAD-1");
    FVector Position = FVector(1100.0, -2200.0, 21.875);
    FVector Home = FVector(1100.0, -2200.0, 21.875);
    FVector Goal = FVector(1100.0, -2200.0, 21.875);
    FVector Velocity;
    FVector LastThreat;
    float Yaw = 0.f;
    float Health = 350.f;
    float Stamina = 150.f;
    FName Brain = FName("WildIdle");
    FString ThreatProfile;
    double LostTarget = 0.0;
    double RestRemaining = 2.0;
    double RecoveryDelay = 0.0;
    double BrainRemaining = 0.0;
    double SenseRemaining = 0.0;
    double BlockedSeconds = 0.0;
    int32 WanderIndex = 0;
    bool BlockedNotified = false;
    double AvoidanceRemaining = 0.0;
    float AvoidanceYaw = 0.f;
    FKRVCreatureSlice Slice;
    friend bool operator==(const FKRVCreatureRecord&, const FKRVCreatureRecord&) = default;

    // The wild brain: chooses Brain and Goal from the threat memory; never moves the body.
    void StepBrain(double DeltaSeconds, bool bSensed, const FVector& ThreatLocation, const FString& InThreatProfile);
    // Drain while moving; regeneration after the recovery delay, whatever the step partition.
    void StepStamina(double DeltaSeconds, bool bMoving);
};
BOOST_DESCRIBE_STRUCT(FKRVCreatureRecord, (),
                      (Id, Definition, Position, Home, Goal, Velocity, LastThreat, Yaw, Health, Stamina, Brain,
                       ThreatProfile, LostTarget, RestRemaining, RecoveryDelay, BrainRemaining, SenseRemaining,
                       BlockedSeconds, WanderIndex, BlockedNotified, AvoidanceRemaining, AvoidanceYaw, Slice))

struct FKRVCaptureRecord
{
    FGuid Id;
    FGuid Creature;
    FGuid Seed;
    FString Concession;
    int32 Phase = 0;
    double ProgressSeconds = 0.0;
    int32 Interactions = 0;
    int32 Marks = 0;
    double Stress = 0.0;
    double EscapeUntil = 0.0;
    double StartedAt = 0.0;
    double Deadline = 0.0;
    double AbsentSince = -1.0;
    double LastInteractionAt = -100.0;
    double DeployUntil = 0.0;
    double LastHostileWorkAt = -100.0;
    double AdvanceCursor = 0.0;
    int32 PendingMark = -1;
    bool EscapeSecured = false;
    bool CorralClosed = false;
    bool CorralGateOpen = true;
    bool PropsRemoved = false;
    FVector CorralCenter;
    int32 BaitPaid = 0;
    int32 BaitReserved = 0;
    int64 Revision = 1;
    bool KitPaid = false;
    bool Complete = false;
    bool Expired = false;
    FVector Anchor;
    FVector AnimalGoal;
    friend bool operator==(const FKRVCaptureRecord&, const FKRVCaptureRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVCaptureRecord, (),
                      (Id, Creature, Seed, Concession, Phase, ProgressSeconds, Interactions, Marks, Stress, EscapeUntil,
                       StartedAt, Deadline, AbsentSince, LastInteractionAt, DeployUntil, LastHostileWorkAt,
                       AdvanceCursor, PendingMark, EscapeSecured, CorralClosed, CorralGateOpen, PropsRemoved,
                       CorralCenter, BaitPaid, BaitReserved, Revision, KitPaid, Complete, Expired, Anchor, AnimalGoal))

struct FKRVCorpseRecord
{
    FGuid Id;
    FGuid Life;
    FString Owner;
    FVector Position;
    double ExpiresAt = 0.0;
    int64 Revision = 1;
    TArray<FKRVStack> Contents;
    bool Expired = false;
    bool Creature = false;
    friend bool operator==(const FKRVCorpseRecord&, const FKRVCorpseRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVCorpseRecord, (), (Id, Life, Owner, Position, ExpiresAt, Revision, Contents, Expired, Creature))

// What the host shows one client about an inspected target.
struct FKRVSliceView
{
    FGuid Target;
    FName Kind;
    FName Status;
    FString Title;
    FString Hint;
    int64 Revision = 0;
    bool Owner = false;
    bool CorralClosed = false;
    bool GateOpen = true;
    float Health = 0.f;
    float Stamina = 0.f;
    float MaxHealth = 0.f;
    float MaxStamina = 0.f;
    float Food = 0.f;
    float Water = 0.f;
    float Mass = 0.f;
    float Capacity = 0.f;
    float Seconds = 0.f;
    float Total = 0.f;
    float Stress = 0.f;
    int32 Phase = 0;
    int32 Marks = 0;
    int32 PendingMark = -1;
    TArray<FKRVStack> Contents;
    TArray<int32> Genome;
    friend bool operator==(const FKRVSliceView&, const FKRVSliceView&) = default;
};
BOOST_DESCRIBE_STRUCT(FKRVSliceView, (),
                      (Target, Kind, Status, Title, Hint, Revision, Owner, CorralClosed, GateOpen, Health, Stamina,
                       MaxHealth, MaxStamina, Food, Water, Mass, Capacity, Seconds, Total, Stress, Phase, Marks,
                       PendingMark, Contents, Genome))

// The whole durable state of one world.
struct FKRVWorldRecord
{
    int32 SchemaVersion = 8;
    int32 PrototypeFormat = 5;
    FString WorldSlot;
    FGuid WorldId;
    FString DefinitionsHash;
    FString RuntimeRulesHash;
    FString GeneratorVersion = "prototype-arena-1";
    int64 LastCommittedLsn = 0;
    FGuid LastOperationId;
    double SimulationSeconds = 0.0;
    TMap<FName, int32> Nodes;
    // Profile ids hash and compare ignoring letter case.
    TMap<FString, FKRVPlayerRecord> Players;
    FString BuildDefinitionsHash;
    TArray<FKRVBuildRecord> Builds;
    TMap<FString, double> BuildLocks;
    FString CreatureDefinitionsHash;
    TArray<FKRVCreatureRecord> Creatures;
    TArray<FKRVCaptureRecord> Captures;
    TArray<FKRVCorpseRecord> Corpses;
    TMap<FName, double> NodeRenewAt;
    TMap<FName, int64> NodeHarvestCursor;
    TMap<FName, int64> ConsumedUnits;
    TMap<FName, int64> ExpiredUnits;
    TMap<FName, int64> CareDebitsMicro;
    TMap<FName, int64> CareWasteMicro;
    int32 CreatureSpawnSerial = 0;
    double NextWildSpawnAt = 0.0;
    friend bool operator==(const FKRVWorldRecord&, const FKRVWorldRecord&) = default;

    // Whether Record may exist on disk or become the live world: on false Error holds the first
    // defect's message; the record, and on success Error, are left as they were.
    static bool Validate(const FKRVWorldRecord& Record, const FString& ExpectedSlot, const FString& ExpectedItemDigest,
                         FString& Error);
    // The camp share of validation; every stored stack's id joins SeenInstanceIds.
    bool ValidateCampRecords(TSet<FGuid>& SeenInstanceIds, FString& Error) const;
    // One funding step of the profile's own plan BuildId at the revision the player saw: per recipe
    // entry what is owed and carried moves into Paid. True when at least one unit moved; false
    // changes nothing.
    bool ContributeToBuild(const FString& ProfileId, const FGuid& BuildId, int64 Revision);
};
BOOST_DESCRIBE_STRUCT(FKRVWorldRecord, (),
                      (SchemaVersion, PrototypeFormat, WorldSlot, WorldId, DefinitionsHash, RuntimeRulesHash,
                       GeneratorVersion, LastCommittedLsn, LastOperationId, SimulationSeconds, Nodes, Players,
                       BuildDefinitionsHash, Builds, BuildLocks, CreatureDefinitionsHash, Creatures, Captures, Corpses,
                       NodeRenewAt, NodeHarvestCursor, ConsumedUnits, ExpiredUnits, CareDebitsMicro, CareWasteMicro,
                       CreatureSpawnSerial, NextWildSpawnAt))

// The record of a profile id the caller knows to be present (a check otherwise).
FKRVPlayerRecord& FindPlayerRecordChecked(FKRVWorldRecord& World, const FString& ProfileId);
const FKRVPlayerRecord& FindPlayerRecordChecked(const FKRVWorldRecord& World, const FString& ProfileId);
// The record of a profile id, or null.
FKRVPlayerRecord* FindPlayerRecord(FKRVWorldRecord& World, const FString& ProfileId);
const FKRVPlayerRecord* FindPlayerRecord(const FKRVWorldRecord& World, const FString& ProfileId);

// The record JSON text, streamed straight from the description (the converter's text, byte for
// byte); "" when a number is not finite or a string is not valid UTF-8, so the commit fails.
FString WorldRecordToJson(const FKRVWorldRecord& Record);
// The same text into Out, which keeps its capacity; false (and Out empty) when it cannot be written.
bool WriteWorldRecordJson(const FKRVWorldRecord& Record, FString& Out);
// The same text in up to MaxPieces pieces that may be made side by side on any threads (the record
// is only read) and join in order to it: a large players map is cut between players, the first
// piece holds the members before it, the last one those after it. 1 for a record too small to cut.
int32 WorldRecordJsonPieceCount(const FKRVWorldRecord& Record, int32 MaxPieces);
// Piece Piece of Count into Out (cleared first); false when it cannot be written. The ranges of
// players are even, or with bSmallFirst the first is the smallest (for a text written as its pieces
// are made, whose first write waits for the first piece).
bool WriteWorldRecordJsonPiece(const FKRVWorldRecord& Record, int32 Piece, int32 Count, FString& Out, bool bSmallFirst = false);

// The strict save shape of a world document: on false OutError is the single message.
bool ValidateSaveShape(const TSharedPtr<FJsonObject>& Object, FString& OutError);

// A new world of the slot as the store creates it in an empty folder: item, building and creature
// digests, a new WorldId, the first wild creature with its genome and vitals, the contract's nodes
// and the rules hash. Not yet committed (LastCommittedLsn 0, no operation id).
FKRVWorldRecord MakeNewWorldRecord(const FString& Slot);

// The slice share of validation (run last); on false Error holds its message.
bool ValidateSliceWorld(const FKRVWorldRecord& Record, TSet<FGuid>& SeenInstanceIds, FString& Error);
// Corpse loot and creature cargo: bounds, catalog, unique instance ids (added to SeenInstanceIds).
bool ValidateInventory(const TArray<FKRVStack>& Stacks, double CapacityKg, double Now, TSet<FGuid>& SeenInstanceIds);

// SHA-256 of "KRV_SLICE014_RULES_1:" and the texts of the five slice rule files; "" when one cannot be read.
FString ComputeRuntimeRulesHash();
// Derives the first life id of a player that has none.
void EnsureFirstLifeId(FKRVPlayerRecord& Player, const FGuid& WorldId, const FString& ProfileId);
// Derives the genome seed and draws the genome of a creature that has no seed; optionally resets its vitals.
void EnsureWildGenome(FKRVCreatureRecord& Creature, const FGuid& WorldId, bool bRecomputeVitals);
