#pragma once
// The host's geometric self-check of the creature body move: sixteen rows of swept moves of a
// copied creature record against temporary boxes and the world's fixed limits. The game mode's
// probe (AKRVGameMode::RunCreatureCollisionProbe) and the module tests run the same rows.
#include "Authority/KRVSliceActors.h"
#include "Records/KRVPrototype.h"

class UWorld;

// One fixture: a plain actor whose root is a registered box, world static, blocking every
// channel, moved to its centre and rotation.
AActor* SpawnFixtureBox(UWorld& World, const FVector& Center, const FVector& HalfExtent,
                        const FRotator& Rotation = FRotator::ZeroRotator);

struct FKRVCreatureCollisionRow
{
    const char* Key;
    bool bPass;
};

// The sixteen rows in table order, all in one call, with Actor's body and a copy of Creature
// placed at (2500, -3000, hz - 9). Every fixture is destroyed before it returns; Creature is
// never changed.
TArray<FKRVCreatureCollisionRow> RunCreatureCollisionRows(UWorld& World, const AKRVCreature& Actor,
                                                          const FKRVCreatureRecord& Creature);

// The report: "pass" then the sixteen keys in the report's order.
TSharedPtr<FJsonObject> CreatureCollisionReport(const TArray<FKRVCreatureCollisionRow>& Rows);
// "KRV_CREATURE_COLLISION PASS|FAIL ground=.. ..." for the rows.
FString CreatureCollisionLine(const TArray<FKRVCreatureCollisionRow>& Rows);
