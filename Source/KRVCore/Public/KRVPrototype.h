#pragma once
#include "CoreMinimal.h"

// Runtime folders: each resolved once per process; overrides must be absolute local folders.
FString GetRuntimeRoot();
FString GetClientProfilesRoot();
FString GetSettingsRoot();

// SHA-256 as 64 upper-case hexadecimal digits; "" when the input cannot be read or hashed.
FString Sha256Hex(const void* Bytes, int32 Length);
FString Sha256HexOfString(FStringView Text);
FString Sha256HexOfFile(const FString& Path);
FString HashItemDefinitions();
FString HashBuildDefinitions();
FString HashCreatureDefinitions();

// Derived identity: the GUID read from the first 32 upper-case hexadecimal digits of the SHA-256 of Text.
FGuid DeriveGuid(FStringView Text);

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
bool IsValidStack(const FKRVStack& Stack, double Now);

// Ownership, care and labour state of one creature.
struct FKRVCreatureSlice
{
    FName Status = FName("Wild");
    TArray<int32> Genome = {0, 0, 0, 0, 0};
    FName Order = FName("Wait");
    TArray<FKRVStack> Cargo;
    int64 FoodBankMicro = 0;
    int64 WaterBankMicro = 0;
    int64 Revision = 1;
    int32 SpawnOrdinal = 0;

    friend bool operator==(const FKRVCreatureSlice&, const FKRVCreatureSlice&) = default;
};

// One creature of the world.
struct FKRVCreatureRecord
{
    FGuid Id;
    FName Definition = FName("MAD-1");
    FVector Position = FVector(1100.0, -2200.0, 21.875);
    FVector Home = FVector(1100.0, -2200.0, 21.875);
    FVector Goal = FVector(1100.0, -2200.0, 21.875);
    FVector Velocity = FVector(0.0, 0.0, 0.0);
    FVector LastThreat = FVector(0.0, 0.0, 0.0);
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
};
