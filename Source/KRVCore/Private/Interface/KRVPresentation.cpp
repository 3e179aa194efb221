// Presentation readiness over every static mesh component of the process.
#include "Interface/KRVPresentation.h"

#include "Engine.h"
#include "Logging.h"
#include "Pawn/KRVWallClock.h"
#include "World.h"

namespace
{
// Process-wide, shared by every caller (the survival HUD, the practice HUD and the probes).
double ReadySince = -1.0;
bool bReadyLogged = false;
double LastPreparingAt = -10.0;
} // namespace

// Decides which components count toward readiness, not whether they have finished preparing;
// IsPresentationReady tests that on the ones that pass. Null, unregistered, meshless, hidden and
// non-game-world components are left out, so they cannot hold the state back.
bool IsPrimitiveReady(const UStaticMeshComponent* Component)
{
    if (!Component || Component->IsGarbage() || !Component->IsRegistered() || !Component->GetStaticMesh())
        return false;
    const UWorld* World = Component->GetWorld();
    if (!World || !World->IsGameWorld())
        return false;
    const AActor* Owner = Component->GetOwner();
    if (Owner && Owner->IsHidden())
        return false;
    return !Component->bHiddenInGame && Component->ShouldRender();
}

bool IsPresentationReady()
{
    const double Now = KRVWallClockSeconds();
    int32 Meshes = 0;
    int32 Pending = 0;
    FString FirstPending;
    for (TObjectIterator<UStaticMeshComponent> It; It; ++It)
    {
        const UStaticMeshComponent* Component = *It;
        if (!IsPrimitiveReady(Component))
            continue;
        ++Meshes;
        // A mesh is pending while its pipeline states are still precaching or it has no render
        // proxy yet; the check also raises the priority of that precaching.
        if (Component->CheckPSOPrecachingAndBoostPriority() || !Component->HasRenderProxy())
        {
            if (Pending++ == 0)
                FirstPending = Component->GetName();
        }
    }

    const uint32 ShaderJobs = GEngine ? GEngine->GetOutstandingShaderJobs() : 0;
    // Zero meshes counts as still preparing, so an empty world does not pass. Outstanding shader
    // jobs are logged but do not delay readiness.
    if (Pending == 0 && Meshes > 0)
    {
        if (ReadySince < 0.0)
            ReadySince = Now;
        // The state must hold for one second: with ReadySince at 12.0, a call at 12.6 returns
        // false and one at 13.0 returns true.
        if (Now - ReadySince >= 1.0)
        {
            if (!bReadyLogged)
            {
                UE_LOG(LogTemp, Display, "KRV_PRESENTATION_READY meshes=%d backgroundRequests=%u", Meshes, ShaderJobs);
                bReadyLogged = true;
            }
            return true;
        }
        return false;
    }

    if (Now - LastPreparingAt > 5.0)
    {
        const uint32 CacheRemaining = GEngine ? GEngine->GetPipelineCacheRemaining() : 0;
        UE_LOG(LogTemp, Display,
               "KRV_PRESENTATION_PREPARING meshes=%d pending=%d first=%s backgroundRequests=%u cacheRemaining=%u", Meshes,
               Pending, FirstPending.c_str(), ShaderJobs, CacheRemaining);
        LastPreparingAt = Now;
    }
    // A single pending mesh restarts the one-second wait and lets the ready line be logged again.
    ReadySince = -1.0;
    bReadyLogged = false;
    return false;
}

void ResetPresentationReadinessForTests()
{
    ReadySince = -1.0;
    bReadyLogged = false;
    LastPreparingAt = -10.0;
}
