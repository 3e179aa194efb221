#pragma once
// Valid worlds for the module's tests, checks and benchmarks: a committed new world, players with
// their first life, complete camp pieces and a full legal parcel.
#include "Camp/KRVCamp.h"

namespace KRVWorldFixtures
{
// A fixture player's profile id: the 64 digits of the label's digest.
FString Profile(const char* Label);
// A new stack of a catalog item, full durability, spoiling from Now.
FKRVStack MakeStack(const char* ItemId, int32 Count, double Now);
// A complete, fully paid piece at full health.
FKRVBuildRecord MakeCompletePiece(const char* Definition, const FString& Owner, int32 CellX, int32 CellY, int32 Rotation, const FGuid& Support,
                                  int32 OffsetX = 0, int32 OffsetY = 0);
// MakeNewWorldRecord at sequence 1 with an operation id: what the store's first commit holds.
FKRVWorldRecord MakeCommittedNewWorld(const FString& Slot);
// A default player at the origin with its first life derived.
FKRVPlayerRecord& AddPlayer(FKRVWorldRecord& World, const FString& ProfileId);
// Every cell of the parcel: foundation, side walls, a frame on both y edges, a door in the +y frame,
// a chest and a workbench; the rows of cells belong to Owners in turn. Returns the pieces added.
int32 AppendFullParcel(FKRVWorldRecord& World, const TArray<FString>& Owners);
// A wild creature with the given spawn ordinal standing at its home, genome and vitals derived.
FKRVCreatureRecord MakeWildCreature(const FKRVWorldRecord& World, int32 SpawnOrdinal);

struct FBusyWorldSize
{
    int32 Players = 64;
    int32 StacksPerPlayer = 40;
    int32 Creatures = 4096;
    // Filled up with cancelled records after the full parcel.
    int32 Builds = 2400;
    int32 Corpses = 256;
    int32 Captures = 64;
};
// A valid world of that size.
FKRVWorldRecord MakeBusyWorld(const FBusyWorldSize& Size);
} // namespace KRVWorldFixtures
