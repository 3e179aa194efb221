#pragma once
// Presentation readiness: whether the scene a player sees is fully presentable (every counted
// static mesh has its render proxy, no pipeline precompile pending) and has been for a second.
#include "Components.h"

// True once every visible static mesh of the game worlds is presented, at least one counted, and
// that has held for 1 s. Logs "KRV_PRESENTATION_READY" once per ready period and
// "KRV_PRESENTATION_PREPARING" at most every 5 s. Reads the wall clock once (KRVWallClockSeconds).
bool IsPresentationReady();
// The component counts towards the visible scene: not null or garbage, registered, with a mesh,
// in a game world, its actor not hidden, not hidden in game itself, and rendering.
bool IsPrimitiveReady(const UStaticMeshComponent* Component);
// The three process-wide values back at their start (not ready, nothing logged).
void ResetPresentationReadinessForTests();
