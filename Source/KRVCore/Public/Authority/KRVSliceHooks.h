#pragma once
// The default physical hooks of the slice action context and the fixed geometry they respect.
#include "Authority/KRVSliceRules.h"

class UWorld;

// The refuge box and its three approach boxes (bounds inclusive; touching faces overlap).
const TArray<FBox>& GetBlockedPlacementBoxes();
// 36 post offsets from a corral centre: for q in -150, -110, ..., 130, 150 the posts (-150, q, 60),
// (150, q, 60), (q, -150, 60), (q, 150, 60); built anew on each call.
TArray<FVector> GetCorralPostOffsets();

namespace KRVSliceHooks
{
// A: no blocking hit From -> To on the visibility channel, looking through pawns and creatures, the
// colliding parts of a camp piece To lies on and a resource node under 1 cm from To.
// Its cost follows what lies on the line, not the number of actors in the world.
bool HasPhysicalAccess(const UWorld* World, const FVector& From, const FVector& To);
// The same answer from the full ignore lists built over every pawn, creature, piece and node.
bool HasPhysicalAccessByLists(const UWorld* World, const FVector& From, const FVector& To);
// B: the player's recorded position and Point are outside the refuge and the segment misses it.
bool IsOutsideShelter(const FKRVWorldRecord& Live, const FString& ProfileId, const FVector& Point);
// C: inside the owner's finished habitat, with a food and a water trough of the owner near.
bool IsCreatureAtHome(const FKRVWorldRecord& Live, const FKRVCreatureRecord& Creature);
bool IsNearbyFoodTrough(const FKRVCreatureRecord& Creature, const FKRVBuildRecord& Build);
bool IsNearbyWaterTrough(const FKRVCreatureRecord& Creature, const FKRVBuildRecord& Build);
// D: the branch dam's box is clear of blocked boxes and of the scene.
bool CanPlaceDam(const UWorld* World, const FKRVCaptureRecord& Capture);
// E: the corral closes around the creature without meeting blocked boxes or the scene.
bool CanCloseCorral(const UWorld* World, const FKRVCaptureRecord& Capture, const FKRVCreatureRecord& Creature);

// Rebinds hook A to the same answers with the pawns and creatures of World collected now and ignored
// from the first trace: for a frame that asks it often while no actor appears or goes.
void BindFrameAccessHook(FKRVSliceActionContext& Context, const UWorld* World);
// Binds the five default hooks to World's scene and the live record Live points at.
void BindDefaultHooks(FKRVSliceActionContext& Context, const UWorld* World, const FKRVWorldRecord* Live);
// Every resource actor's NodeId -> location, in actor order (a later actor replaces an earlier one).
void CollectNodePositions(const UWorld* World, TMap<FName, FVector>& Out);
} // namespace KRVSliceHooks
