#pragma once
// The slice's fixed navigation set-up (terrain ramp, refuge pieces, null areas, bounds, the mesh
// tuned to the creature's step) and the ground waypoint the creature movement walks towards.
#include "NavigationSystem.h"

// Builds over a fixed box whatever its own brush is.
class AKRVSliceNavBounds : public ANavMeshBoundsVolume
{
    DECLARE_CLASS(AKRVSliceNavBounds, ANavMeshBoundsVolume)
    AKRVSliceNavBounds() = default;
    ~AKRVSliceNavBounds() override = default;
    FBox GetComponentsBoundingBox(bool bNonColliding = false, bool bIncludeFromChildActors = false) const override;
};

// The box AKRVSliceNavBounds reports.
FBox GetSliceNavigationBox();

// One blocking refuge piece: the basic cube scaled to Size (cm) at Center with the material in
// slot 0, tagged "KRVRefugeReservedGeometry"; nothing when the spawn fails.
void SpawnReservedGeometry(AActor* Context, const FVector& Center, const FVector& Size, const char* MaterialPath);

// floor(Step / Cell) x Cell when both are finite and above 0, else 0.
float SnapStepToGrid(float Step, float Cell);

// The set-up of Context's world, in order: ramp and refuge pieces, the four null areas, the
// bounds, and, with a UNavigationSystemV1, the mesh tuned to StepHeight (the creature
// definition's) and rebuilt. Works on a world that has not begun play.
void SetupSliceNavigation(AActor* Context, float StepHeight);

namespace KRVSliceNavigationText
{
inline constexpr const char* NotReady = "La ruta terrestre todavia no esta preparada.";
inline constexpr const char* OffMesh = "Origen o destino fuera de la navegacion accesible.";
inline constexpr const char* Blocked = "Ruta bloqueada: abre un paso y deja libre el ancho de la criatura.";
} // namespace KRVSliceNavigationText

// The next point of the ground route From -> To more than 20 cm (horizontally) from From, or the
// projected To; false with one of the three reasons (OutReason is untouched on success).
bool FindCreatureGroundWaypoint(const UWorld* World, const FVector& From, const FVector& To, FVector& OutWaypoint,
                                FString& OutReason);

namespace KRVSliceNavigationStats
{
// Calls of FindCreatureGroundWaypoint since the process started (tests compare differences).
int64 GetGroundWaypointSearches();
} // namespace KRVSliceNavigationStats
