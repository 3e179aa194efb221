#pragma once
#include "Records/KRVPrototype.h"

// The one species "MAD-1" of "Data/PrototypeCreatures.json"; distances in cm, speeds in cm/s.
struct FKRVCreatureDefinition
{
    FString Name;
    float Health = 0.f;
    float Stamina = 0.f;
    FVector Dimensions = FVector(0.0, 0.0, 0.0);
    FVector BoxHalfExtent = FVector(0.0, 0.0, 0.0);
    float WalkSpeed = 0.f;
    float MaxSpeed = 0.f;
    float Acceleration = 0.f;
    float TurnDegreesPerSecond = 0.f;
    float MaxGroundSlopeDegrees = 0.f;
    float StepHeight = 0.f;
    float StaminaRegenPerSecond = 0.f;
    float StaminaDelaySeconds = 0.f;
    float StaminaMovePerSecond = 0.f;
    double BrainTickSeconds = 0.0;
    double SensoryUpdateSeconds = 0.0;
    double SightRange = 0.0;
    double HearingRange = 0.0;
    double LoseTargetSeconds = 0.0;
    double LeashRadius = 0.0;
    double BlockedRepathSeconds = 0.0;
    double BlockedNotifySeconds = 0.0;
    // In file order; a repeated item replaces the earlier count in its place.
    TMap<FName, int32> Drops;
    double Cargo = 0.0;
    double Primary = 0.0;
    double FoodRest = 0.0;
    double WaterRest = 0.0;
    double ActiveMultiplier = 0.0;
    double Armor = 0.0;
};

// Loaded once per process; a missing or invalid file is Fatal.
const FKRVCreatureDefinition& GetCreatureDefinition();

// The first wild creature of a world (spawn ordinal 0).
FKRVCreatureRecord MakeWildCreatureRecord(const FGuid& WorldId);
// The derived id of the wild creature of a world with a spawn ordinal.
FGuid MakeWildCreatureId(const FGuid& WorldId, int32 SpawnOrdinal);

// Upper bound of each of the five genes of a wild genome.
inline constexpr int32 WildGeneCaps[5] = {6, 8, 5, 5, 5};

// The 650 cm wander circle round Home, point (WanderIndex mod 12) x 30 degrees.
FVector GetWanderGoal(const FKRVCreatureRecord& Creature);
// The creature checks of a whole record (digest, population, every creature); changes nothing.
bool ValidateCreatures(const FKRVWorldRecord& World, FString& Error);

double GetCreatureMaxHealth(const FKRVCreatureRecord& Creature);
double GetCreatureMaxStamina(const FKRVCreatureRecord& Creature);
double GetCreatureCargoCapacity(const FKRVCreatureRecord& Creature);
double GetCreaturePrimaryRate(const FKRVCreatureRecord& Creature);
// Cargo plus the food and water banks, kg.
double GetCreatureCarriedMass(const FKRVCreatureRecord& Creature);

struct FKRVSliceActionContext;
// The owner can command the creature: its record exists, alive with health above 0 and level 3
// or more, connected, within 6000 cm (3-D), and the access hook sees the creature from it.
bool IsOwnerInCommandRange(const FKRVWorldRecord& World, const FKRVCreatureRecord& Creature,
                           const FKRVSliceActionContext& Context);
// The first creature that is "Wild", "WildReturning" or "Capturing"; null when none.
const FKRVCreatureRecord* FindWildCreature(const TArray<FKRVCreatureRecord>& Creatures);
