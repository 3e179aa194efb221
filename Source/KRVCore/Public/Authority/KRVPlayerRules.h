#pragma once
// The player's own rules on a world copy: tool repair, defeat, loot and respawn, research and
// station crafting, and the inspection view. Every rule is at least as strict as whole-record
// validation, so an accepted request always commits.
#include <functional>

#include "Records/KRVPrototype.h"

struct FKRVSliceActionContext;

namespace KRVPlayerText
{
inline constexpr const char* RepairRefused = "Reparacion rechazada: seleccion, materiales, fabricacion o estado desactualizado.";
inline constexpr const char* Repaired = "Herramienta reparada. Materiales consumidos y estado guardado.";
inline constexpr const char* NoLivingBody = "No hay un cuerpo vivo elegible.";
inline constexpr const char* SurrenderOnlyDown = "Rendirse esta disponible durante la incapacitacion.";
inline constexpr const char* LootOutOfReach = "Cadaver fuera de alcance, vencido o revision desactualizada.";
inline constexpr const char* LootSequence = "Peticion de saqueo repetida o secuencia no valida.";
inline constexpr const char* LootGone = "El objeto ya no esta disponible.";
inline constexpr const char* LootNoRoom = "No queda capacidad para esa cantidad.";
inline constexpr const char* RespawnWait = "La reaparicion requiere morir y esperar30s de simulacion.";
inline constexpr const char* RespawnNotEmpty = "El inventario no fue transferido; se conserva la partida para revisar.";
inline constexpr const char* ResearchUnavailable = "Investigacion no disponible: nivel, conocimiento o tarea pendiente.";
inline constexpr const char* ResearchPrerequisite = "Falta una investigacion previa.";
inline constexpr const char* ResearchObservation = "Observa la especie con vision real durante15s.";
inline constexpr const char* ResearchStation = "Acercate a la estacion propia madura y despeja su acceso.";
inline constexpr const char* ResearchMaterials = "Faltan materiales validos para investigar.";
inline constexpr const char* CraftUnavailable = "Receta no disponible: nivel, estudio o tarea pendiente.";
inline constexpr const char* CraftStation = "Necesitas acceso fisico a una estacion propia terminada.";
inline constexpr const char* CraftOutput = "La salida de la estacion no tiene capacidad reservable.";
inline constexpr const char* CraftIngredients = "Faltan ingredientes o estan caducados.";
inline constexpr const char* CraftFuel = "Falta madera para el combustible de la cocina.";
} // namespace KRVPlayerText

// ---- Request budget ----
// A token bucket per admitted pawn: every request the game mode handles spends one token; tokens come
// back at RatePerSecond up to Burst. A player's keys, the probes and the menu driver stay far below it.
struct FKRVRequestBudget
{
    static constexpr double RatePerSecond = 30.0;
    static constexpr double Burst = 30.0;
    double Tokens = Burst;
    double RefilledAt = -1.0;
    // Requests dropped over budget, all told and since the last Warning.
    int64 Dropped = 0;
    int64 DroppedSinceWarning = 0;
    double LastWarningAt = -1e9;
    // True and one token spent when the request fits; false (and counted) when it must be dropped.
    bool Spend(double Now);
};

// ---- Tool repair ----
// The storage counter's cooldown, shared by tool repairs and storage transfers.
inline constexpr double TransferCooldownSeconds = 0.15;
// Item id to units; empty when the stack cannot be repaired.
TMap<FName, int32> ComputeRepairCost(const FKRVStack& Stack);
bool ApplyToolRepair(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Tool, float ExpectedDurability, int64 Sequence);
// The equipped tool, weapon and shield each zero or naming a carried stack, as validation demands
// after any rule has consumed items.
bool HoldsEquipment(const FKRVPlayerRecord& Player);
// The stack of Selected, else the first stack, else null: the inventory view's selection.
const FKRVStack* FindSelectedInventoryStack(const TArray<FKRVStack>& Inventory, const FGuid& Selected);

// ---- Defeat, loot and respawn ----
bool DefeatPlayer(FKRVWorldRecord& World, const FString& ProfileId, bool bSurrender, FString& OutMessage);
bool LootCorpse(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Corpse, int64 ExpectedRevision,
                const FGuid& Item, int32 Count, int64 Sequence, FString& OutMessage);
bool RespawnPlayer(FKRVWorldRecord& World, const FString& ProfileId, FString& OutMessage);
// Validation's bound on the corpse list.
inline constexpr int32 MaxCorpses = 4096;
// The one way a corpse joins the world: at the bound the first expired (empty) corpse makes room;
// false, with nothing changed, when every one of them is still live.
bool AppendCorpse(FKRVWorldRecord& World, FKRVCorpseRecord Corpse);

// ---- Research and stations ----
// The "research" entry of "Data/PrototypeSliceDependencies.json" with this id, read afresh; null
// when the file is missing, not JSON or has no such entry.
TSharedPtr<FJsonObject> FindResearchDefinition(FName ResearchId);
// The same lookup in another dependency file (tests give it missing and broken ones).
TSharedPtr<FJsonObject> FindResearchDefinitionInFile(const FString& Path, FName ResearchId);
bool HasPendingTask(const FKRVWorldRecord& World, const FString& ProfileId);
FKRVBuildRecord* FindAccessibleStation(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& BuildId, FName StationId,
                                       const FKRVSliceActionContext& Context);
bool StartResearch(FKRVWorldRecord& World, const FString& ProfileId, FName Research, const FGuid& Station,
                   const FKRVSliceActionContext& Context, FString& OutMessage);
bool StartStationCraft(FKRVWorldRecord& World, const FString& ProfileId, FName Item, const FGuid& Station,
                       const FKRVSliceActionContext& Context, FString& OutMessage);
void AdvanceStationTasks(FKRVWorldRecord& World);

// ---- Inspection ----
namespace KRVInspectionText
{
inline constexpr const char* WildReturning = "Tras escapar, regresa a su territorio antes de otra captura.";
inline constexpr const char* ForeignCreature = "Criatura ajena: carga y genes privados.";
inline constexpr const char* Wild = "Salvaje: observar, estudiar y preparar captura.";
inline constexpr const char* OwnStation = "Acceso propio; materiales de mochila; salida en estacion.";
inline constexpr const char* Unfinished = "Aporta materiales al plano antes de usar la estacion.";
inline constexpr const char* ForeignStation = "Sin permiso: esta estacion y su almacen pertenecen a otro personaje.";
inline constexpr const char* GateOpen = "Puerta abierta; cierre fisico disputable.";
inline constexpr const char* GateClosed = "Puerta cerrada; sin invulnerabilidad.";
inline constexpr const char* Corpse = "Solo se transfiere lo que aun existe; el cadaver vence en tiempo de simulacion.";
} // namespace KRVInspectionText

// At most one accepted inspection per pawn in this much world time.
inline constexpr double InspectionIntervalSeconds = 0.2;

enum class EKRVInspection : uint8
{
    // Zero target: the default view.
    Cleared,
    // Nothing live has the id: the default view, still sent promptly.
    NoMatch,
    // A match the viewer may not see: the default view.
    Refused,
    // The view is filled.
    Filled,
};

// What the viewer at Viewer may see of Target in World; OutView starts from the default view.
// CanReachBuild is the camp reach rule for the asking pawn (unbound: no piece is reachable).
EKRVInspection FillSliceView(const FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Target, const FVector& Viewer,
                             const FKRVSliceActionContext& Context,
                             const std::function<bool(const FKRVBuildRecord& Build)>& CanReachBuild, FKRVSliceView& OutView);
