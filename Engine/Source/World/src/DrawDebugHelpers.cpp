/*
 * Queues debug lines per world until a consumer takes them. Boxes are broken into lines, so both
 * draw calls end in the same map, keyed by world pointer. GetPendingDebugLines looks without
 * removing, while TakePendingDebugLines empties the world's queue.
 */
#include "DrawDebugHelpers.h"

#include <unordered_map>

#include "EngineLoop.h"

namespace
{
std::unordered_map<const UWorld*, TArray<FDebugLineRecord>>& PendingLines()
{
    static std::unordered_map<const UWorld*, TArray<FDebugLineRecord>> Lines;
    // Runs once, on first use. The lambda calls PendingLines later, at broadcast time, so it does
    // not re-enter this initialisation.
    static const bool bHooked = []
    {
        // A torn-down world's lines go with it (its address may be reused).
        FWorldDelegates::OnWorldCleanup().AddLambda([](UWorld* World) { PendingLines().erase(World); });
        return true;
    }();
    (void)bHooked;
    return Lines;
}
} // namespace

void DrawDebugLine(const UWorld* World, const FVector& LineStart, const FVector& LineEnd, const FColor& Color,
                   bool bPersistentLines, float LifeTime, uint8 DepthPriority, float Thickness)
{
    // Every line lasts one frame.
    (void)bPersistentLines, (void)LifeTime, (void)DepthPriority;
    if (!World)
        return;
    PendingLines()[World].push_back(FDebugLineRecord{LineStart, LineEnd, FLinearColor::FromSRGBColor(Color), Thickness});
}

void DrawDebugBox(const UWorld* World, const FVector& Center, const FVector& Extent, const FColor& Color,
                  bool bPersistentLines, float LifeTime, uint8 DepthPriority, float Thickness)
{
    const auto Corner = [&](int32 I)
    {
        // Extent is half the box size. Bits 0, 1 and 2 pick the sign of X, Y and Z, so corner 5 is
        // +X, -Y, +Z. Skipping set bits below draws 12 edges, one time apiece.
        return Center + FVector((I & 1) ? Extent.X : -Extent.X, (I & 2) ? Extent.Y : -Extent.Y, (I & 4) ? Extent.Z : -Extent.Z);
    };
    // The corners differing in exactly one bit share an edge.
    for (int32 I = 0; I < 8; ++I)
        for (int32 Bit = 1; Bit < 8; Bit <<= 1)
            if (!(I & Bit))
                DrawDebugLine(World, Corner(I), Corner(I | Bit), Color, bPersistentLines, LifeTime, DepthPriority, Thickness);
}

const TArray<FDebugLineRecord>& GetPendingDebugLines(const UWorld* World)
{
    static const TArray<FDebugLineRecord> None;
    auto& Lines = PendingLines();
    // find is used because operator[] would add an empty entry for a world that has no lines.
    const auto It = Lines.find(World);
    return It == Lines.end() ? None : It->second;
}

TArray<FDebugLineRecord> TakePendingDebugLines(const UWorld* World)
{
    auto& Lines = PendingLines();
    const auto It = Lines.find(World);
    if (It == Lines.end())
        return {};
    // Moved out before the erase destroys the entry; a second call with no new lines returns an
    // empty array.
    TArray<FDebugLineRecord> Out = std::move(It->second);
    Lines.erase(It);
    return Out;
}
