#pragma once
// The record side of the host's transactions, the frame tick's timers and the basic survival
// rules (gather, craft, equip): free functions on a world record, so that the game mode and the
// tests run the same code.
#include "Records/KRVPrototype.h"
// SegmentCrossesRefuge, the refuge test of the gather, lives with the slice rules.
#include "Authority/KRVSliceRules.h"

// ---- Transactions ----

// Creatures owned by or reserved for the profile (letter case ignored) that hold a field reservation.
int32 CountRefugeFollowers(const FKRVWorldRecord& World, const FString& ProfileId);
// The item of the inventory stack whose instance is the record's EquippedInstance; None without one.
FName FindEquippedToolItem(const FKRVPlayerRecord& Player);
// Body state that a commit accepts: finite, every position component within 1,000,000 cm.
bool IsStorablePosition(const FVector& Position);
bool IsStorableRotation(const FRotator& Rotation);
// Finite, every component within 10,000 cm/s.
bool IsStorableVelocity(const FVector& Velocity);

// ---- Frame tick ----

// Counts every player's cooldowns and running craft timer down by Delta, stopping at 0. True when
// some player's craft is finished (CraftingItem set, CraftingRemaining at 0).
bool CountDownPlayerTimers(FKRVWorldRecord& World, double Delta);
// Puts each finished craft's output into its player's inventory within 80 kg, stamped Now, and
// clears the craft; a product that does not fit stays finished and waiting. The number delivered.
int32 DeliverFinishedCrafts(FKRVWorldRecord& World, double Now);

// ---- Basic survival rules ----

// The gather cooldown of an item: 5 s for wood, 6 s for stone and flint, else 6 s for the cargo
// family "plant" and 5 s otherwise.
double GetGatherCooldownSeconds(FName ItemId);
// Level 1 below 80 natural experience, 2 from 80 to 199, 3 from 200.
int32 GetLevelForNaturalXp(int64 NaturalXp);
// Gather steps 8 to 10 on the candidate: the item into the inventory (with the equipped tool when
// asked; the tool's id after wear goes back into EquippedInstance), the node's stock, harvest
// cursor and renewal time, the cooldown and experience. False, with the Spanish sentence, when the
// item does not fit or the tool cannot be used; the candidate is then unchanged.
bool ApplyGather(FKRVWorldRecord& Candidate, const FString& ProfileId, FName NodeId, FName ItemId, bool bUseTool,
                 FString& OutMessage);
// Whether the profile owns a station task of any build (owner compared ignoring letter case).
bool OwnsStationTask(const FKRVWorldRecord& World, const FString& ProfileId);
// Whether the player may start a hand craft of ItemId: a catalog item with a recipe, station
// "HAND", a craft time finite in 0-60 and at least one unit of output, level and research met,
// and no study or station task running.
bool IsHandCraftAvailable(const FKRVWorldRecord& World, const FString& ProfileId, FName ItemId);
// Craft steps 5 to 7 on the candidate. False with "Faltan materiales o espacio." when the inputs
// are missing or the product would not fit; the candidate is then unchanged.
bool ApplyCraft(FKRVWorldRecord& Candidate, const FString& ProfileId, FName ItemId, FString& OutMessage);
// Equip step 3 on the candidate: Instance in the hands (the zero GUID empties them, dropping the
// shield and the guard too).
void ApplyEquip(FKRVWorldRecord& Candidate, const FString& ProfileId, const FGuid& Instance);

// ---- Combat marks on a player record ----

// A hostile act at Now: a new engagement once the last one has run out, and the refuge, combat and
// rest marks renewed.
void MarkHostileAction(FKRVPlayerRecord& Record, double Now);
// The equipped spear and shield stacks take the fighter's durabilities; the record's health and
// the fighter's become the same single-precision value.
void SyncEquipmentDurability(FKRVPlayerRecord& Record);
