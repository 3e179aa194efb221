#pragma once
// The state and item names the rules compare against, spelled once. FName compares ignoring
// letter case; a typo here fails every comparison alike instead of hiding in one of them.
// Runtime use only: these are not ready during static initialisation.
#include "Name.h"

namespace KRVNames
{
// FKRVPlayerSlice::LifeState
inline const FName Alive("Alive");
inline const FName Down("Down");
// A dead player, and a dead creature's FKRVCreatureSlice::Status.
inline const FName Dead("Dead");

// FKRVCreatureSlice::Status of a creature nobody owns.
inline const FName Wild("Wild");

// FKRVBuildRecord::Stage
inline const FName Funding("Funding");
inline const FName Building("Building");
inline const FName Waiting("Waiting");
inline const FName Complete("Complete");
inline const FName Cancelled("Cancelled");

// Items the rules name: the fuel of stations, the wood nodes.
inline const FName Wood("I_WOOD");
inline const FName StoneAxe("I_STONE_AXE");

// Camp piece definitions.
inline const FName FoundationWood("B_FOUNDATION_WOOD");
inline const FName WallWood("B_WALL_WOOD");
inline const FName DoorFrameWood("B_DOOR_FRAME_WOOD");
inline const FName DoorWood("B_DOOR_WOOD");
inline const FName ChestSmall("B_CHEST_SMALL");
} // namespace KRVNames
