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
} // namespace KRVNames
