#pragma once
// Debug lines and boxes drawn with the next rendered frame of a world, then dropped. The renderer
// takes them each frame; tests read them.
#include "EngineTypes.h"

class UWorld;

struct FDebugLineRecord
{
    FVector Start;
    FVector End;
    FLinearColor Color;
    float Thickness = 0.f;
};

void DrawDebugLine(const UWorld* World, const FVector& LineStart, const FVector& LineEnd, const FColor& Color,
                   bool bPersistentLines = false, float LifeTime = -1.f, uint8 DepthPriority = 0, float Thickness = 0.f);
// The twelve edges of the box at Center with half extents Extent.
void DrawDebugBox(const UWorld* World, const FVector& Center, const FVector& Extent, const FColor& Color,
                  bool bPersistentLines = false, float LifeTime = -1.f, uint8 DepthPriority = 0, float Thickness = 0.f);

// The lines waiting for the world's next frame.
const TArray<FDebugLineRecord>& GetPendingDebugLines(const UWorld* World);
// Hands the waiting lines to the caller (the renderer's frame) and clears them.
TArray<FDebugLineRecord> TakePendingDebugLines(const UWorld* World);
