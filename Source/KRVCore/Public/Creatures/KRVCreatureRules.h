#pragma once
// The capture, care, order and death rules' own helpers and sentences; the rule entry points the
// slice handler and the world step call are declared in Authority/KRVSliceRules.h.
#include "Records/KRVPrototype.h"

struct FKRVSliceActionContext;

namespace KRVCreatureText
{
// CAPTURE
inline constexpr const char* NotAvailable = "Esta criatura no esta disponible para captura.";
inline constexpr const char* NeedsStudy = "Necesitas nivel3, Asentamiento y15s de observacion real de esta especie.";
inline constexpr const char* OutOfReach = "Captura fuera de alcance: acercate a menos de3m del animal.";
inline constexpr const char* NeedsClearSight = "Captura: necesitas estar vivo, conectado y con vision libre del animal.";
inline constexpr const char* Quota = "No quedan plazas personales o de campo, o ya tienes otra captura activa.";
inline constexpr const char* Shelter = "No se puede capturar dentro ni a traves del refugio protegido.";
inline constexpr const char* ConcessionHeld = "La concesion sigue activa; puede disputarse sin proteger a la criatura.";
inline constexpr const char* AlreadyOwned = "La criatura ya tiene propiedad o no esta disponible.";
inline constexpr const char* NeedsHabitat = "Prepara un anclaje de corral propio terminado para el regreso.";
inline constexpr const char* DamBlocked = "El dique chocaria con un obstaculo. Busca terreno abierto; conservas el kit.";
inline constexpr const char* NeedsKit = "Falta el kit early fabricado con20 madera,10 fibra y4R.";
// CAPTURE_MARK
inline constexpr const char* InvalidConcession = "Concesion, revision o plazo de captura no valido.";
inline constexpr const char* Deploying = "El cercado necesita60s de despliegue real.";
inline constexpr const char* ReturnRefused = "Recebo: acercate a la primera marca de dieta y espera el intervalo de20s.";
inline constexpr const char* ReturnRation = "El retorno al corral necesita1R vegetal fresca adicional.";
inline constexpr const char* Escape = "Escape: acercate al cierre y aseguralo; no se puede avanzar la fase.";
inline constexpr const char* EscapeClosure = "El cierre necesita espacio y al animal fisicamente dentro.";
inline constexpr const char* WrongMark = "Accion equivocada: +15 estres. Acercate a una marca valida.";
inline constexpr const char* MarkPending = "Marca usada, animal en camino o intervalo minimo de20s pendiente.";
inline constexpr const char* DamOccupied = "Dique ocupado: deja espacio fisico para colocar las ramas.";
inline constexpr const char* CorralBlocked = "El cercado no puede cerrarse sobre otro cuerpo u obstaculo.";
inline constexpr const char* NeedsHarness = "Falta el estudio de MAD-1 y su arnes de trabajo propio utilizable.";
inline constexpr const char* HarnessCapacity = "La criatura no tiene capacidad para el arnes.";
// ORDER
inline constexpr const char* OrderRefused = "Orden: propietario vivo/conectado, nivel3, vision y alcance60m; adaptacion terminada.";
inline constexpr const char* OrderUnknown = "Orden no disponible en este escenario.";
inline constexpr const char* OrderHarness = "Falta un arnes propio equipado y utilizable.";
inline constexpr const char* OrderSquad = "Sin hueco de escuadron o relevo de300s pendiente.";
inline constexpr const char* OrderNode = "El trabajo requiere un nodo de madera real con existencias.";
inline constexpr const char* OrderCapacity = "Necesita descanso o capacidad de carga.";
inline constexpr const char* OrderRest = "Necesita completar su descanso de actividad.";
inline constexpr const char* OrderUnpaid = "La actividad necesita pienso y agua prepagados.";
// Death
inline constexpr const char* NoNewDeath = "No hay una muerte nueva de criatura que confirmar.";
inline constexpr const char* LootReservation = "No se pudo reservar el botin canonico; la muerte no se publica.";
} // namespace KRVCreatureText

// The creature record with this Id, or null.
FKRVCreatureRecord* FindCreatureRecord(FKRVWorldRecord& World, const FGuid& Id);

// Validation's bound on the capture list; a new encounter is refused there.
inline constexpr int32 MaxCaptures = 1024;

// The player exists, lives (health above 0, "Alive"), is level 3 or more, connected, within Radius cm
// of Point (3-D) and the access hook sees Point from the player's position.
bool IsPlayerInReach(const FKRVWorldRecord& World, const FString& ProfileId, const FVector& Point,
                     const FKRVSliceActionContext& Context, double Radius);
// Below 12 living owned or reserved creatures, below 3 in the field or relay, and no capture running,
// not counting the creature Creature.
bool HasCaptureQuota(const FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Creature);
// Mark Mark's world position for the encounter's phase; the anchor for an index outside 0..2.
FVector GetBaitMarkPosition(const FKRVCaptureRecord& Capture, int32 Mark);
// Whether Mark is a mark of Phase (0 and 1 in phase 0, 0 to 2 later).
bool IsValidBaitMark(int32 Phase, int32 Mark);

// Pays ElapsedMicros of care at the day rates (units a day) from the banks and the cargo's rations,
// owing FoodOwedOverride micro-units of food instead when it is 0 or more. All or nothing: false
// changes nothing.
bool PayCreatureCare(FKRVWorldRecord& World, FKRVCreatureRecord& Creature, int64 ElapsedMicros, int64 FoodPerDay,
                     int64 WaterPerDay, int64 FoodOwedOverride);
