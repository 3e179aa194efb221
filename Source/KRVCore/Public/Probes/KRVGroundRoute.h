#pragma once
// Ground routes for the probes' walker: a visibility graph around axis-aligned rectangles (completed
// camp floors) on the XY plane, searched with Dijkstra. Plain geometry: no world, no state.
#include "CoreMinimal.h"

// Waypoints from Start to Target around Obstacles for a walker of Radius (cm). Never holds Start;
// a non-empty route ends with Target unchanged; empty when there is no route (also for any
// non-finite input).
TArray<FVector2D> PlanGroundRoute(const FVector2D& Start, const FVector2D& Target, const TArray<FBox2D>& Obstacles,
                                  double Radius);
// Whether the segment A..B enters Rect shrunk by 0.001 on each side (a touch along a side does not).
bool SegmentCrossesRect(const FVector2D& A, const FVector2D& B, const FBox2D& Rect);
// Whether the segment A..B crosses none of Rects by the same test.
bool SegmentClearsRects(const FVector2D& A, const FVector2D& B, const TArray<FBox2D>& Rects);
// The nearest safe point to P among the candidates of the clearance sides: outside every clearance
// rectangle and reachable from P without crossing a solid one. False leaves Exit untouched.
bool FindClearExitPoint(const FVector2D& P, const TArray<FBox2D>& Clearance, const TArray<FBox2D>& Solid,
                        FVector2D& Exit);
