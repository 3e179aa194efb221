#pragma once
// Upgrade of world documents of formats 2, 3 and 4 to format 5, checked against the migration
// contract "Data/PrototypeSliceLegacy.json" that preserves the older release's definitions.
// Legacy documents are outside input: every shape is checked before a value is used.
#include "JsonObject.h"
#include "Records/KRVPrototype.h"

namespace KRVLegacy
{
// The exact key sets of the older release's objects.
inline constexpr const char* WorldKeys =
    "schemaVersion,prototypeFormat,worldSlot,worldId,definitionsHash,generatorVersion,lastCommittedLsn,lastOperationId,"
    "simulationSeconds,nodes,players,buildDefinitionsHash,builds,buildLocks,creatureDefinitionsHash,creatures";
inline constexpr const char* PlayerKeys =
    "position,rotation,health,inventory,equippedInstance,craftingItem,craftOperation,craftingRemaining,gatherCooldown,"
    "craftCooldown,equipCooldown,constructionSequence,storageSequence,transferCooldown";
inline constexpr const char* StackKeys = "instanceId,itemId,count,durability";
inline constexpr const char* BuildKeys =
    "id,owner,definition,cellX,cellY,rotation,offsetX,offsetY,support,stage,paid,remaining,stalled,health,doorAlpha,"
    "doorTargetOpen,revision,contents";
inline constexpr const char* CreatureKeys =
    "id,definition,position,home,goal,velocity,lastThreat,yaw,health,stamina,brain,threatProfile,lostTarget,"
    "restRemaining,recoveryDelay,brainRemaining,senseRemaining,blockedSeconds,wanderIndex,blockedNotified,"
    "avoidanceRemaining,avoidanceYaw";

inline constexpr int32 MaxStacks = 1000;
inline constexpr int32 NodeCount = 28;
inline constexpr int32 MaxNodeStock = 30;
inline constexpr float CarryLimitKg = 40.001f;
inline constexpr double DownSeconds = 30.0;

// Splits a comma-separated key list.
TArray<FString> SplitKeys(FStringView Keys);
} // namespace KRVLegacy

// True when Object has exactly the listed keys, ignoring case: the same member count and every key present.
bool HasExactJsonKeys(const FJsonObject& Object, FStringView Keys);
inline bool HasExactJsonKeys(const TSharedPtr<FJsonObject>& Object, FStringView Keys) { return Object && HasExactJsonKeys(*Object, Keys); }

// Adds every member of Source whose name Target lacks (ignoring case); Target's own members stay.
// The values are shared with Source, not copied.
void MergeMissingJsonFields(FJsonObject& Target, const FJsonObject& Source);

// Checks the legacy stacks of Object's array ArrayName (at most 1,000, exact stack keys, a legacy
// item, a whole count from 1 that fits the count member, a finite durability) and adds the members
// of the current stack they lack. Elements upgraded before a failure stay upgraded.
bool MigrateLegacyStacks(const TSharedPtr<FJsonObject>& Object, FStringView ArrayName, const TSet<FName>& LegacyItemIds);

// Brings a document read as format 2, 3 or 4 to format 5 in place. On false OutError holds the
// single English message and the document is half-changed: the caller discards it.
bool MigrateLegacyWorld(FJsonObject& Document, int32 Format, FString& OutError);

namespace KRVLegacy
{
inline constexpr const char* BackupUnavailableText = "Migration backup unavailable";
inline constexpr const char* SnapshotBackupText = "Migration snapshot backup failed";
inline constexpr const char* JournalBackupText = "Migration journal backup failed";

// "v%d_before_format%d_lsn_%020lld".
FString MakeBackupFolderName(int32 FromFormat, int32 ToFormat, int64 Lsn);

// Copies WorldDir/Snapshots/<name> and WorldDir/Journal/<name> byte for byte into BackupDir's own
// "Snapshots" and "Journal". Each copy is written to "<copy>.pending_<GUID>", flushed, closed and
// moved without replacing onto its name, so a copy is either absent or complete; an existing copy
// is never rewritten and only has to be identical. False with the step's text in OutError.
bool BackupRecordFiles(const FString& WorldDir, const FString& BackupDir, const TArray<FString>& SnapshotNames,
                       const TArray<FString>& JournalNames, FString& OutError);
} // namespace KRVLegacy
