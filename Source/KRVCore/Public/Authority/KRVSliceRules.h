#pragma once
// The slice rules: the physical view every rule gets (the action context), the rule entry points
// the slice action handler dispatches to, the local rules of the handler and the world time step.
// Rules work on a world copy, never on actors; a refusal leaves an optional Spanish sentence.
#include <functional>
#include <utility>

#include "Records/KRVPrototype.h"

// The physical view of one request or world step. Neither copied into records nor persisted.
// Other texts name the same members ConnectedPlayers = ConnectedProfiles, AccessHook =
// PhysicalAccess, ShelterHook = OutsideShelter, HomeHook = CreatureAtHome, CorralHook =
// CorralClosure and DamHook = DamPlacement.
struct FKRVSliceActionContext
{
    // Joined, admitted, not leaving and possessed at build time.
    TSet<FString> ConnectedProfiles;
    // A: an unobstructed line From -> To.
    std::function<bool(const FVector& From, const FVector& To)> PhysicalAccess;
    // B: the player and the point are outside the refuge and the line between them does not cross it.
    std::function<bool(const FString& ProfileId, const FVector& Point)> OutsideShelter;
    // Resource-node id -> world location of its actor (cm).
    TMap<FName, FVector> NodePositions;
    // C: the creature stands inside its owner's finished habitat with both troughs near.
    std::function<bool(const FKRVCreatureRecord& Creature)> CreatureAtHome;
    // E: the corral of the encounter can close around the creature.
    std::function<bool(const FKRVCaptureRecord& Capture, const FKRVCreatureRecord& Creature)> CorralClosure;
    // D: the encounter's branch dam has room.
    std::function<bool(const FKRVCaptureRecord& Capture)> DamPlacement;
};

// Every rule asks a hook through this: an unbound hook answers false (a rule never throws).
template <typename... TParams, typename... TArgs>
bool AskHook(const std::function<bool(TParams...)>& Hook, TArgs&&... Args)
{
    return Hook ? Hook(std::forward<TArgs>(Args)...) : false;
}

// ---- Rules owned by the player rules (research, stations, defeat, loot, respawn) ----
bool StartResearch(FKRVWorldRecord& World, const FString& ProfileId, FName Research, const FGuid& Station,
                   const FKRVSliceActionContext& Context, FString& OutMessage);
bool StartStationCraft(FKRVWorldRecord& World, const FString& ProfileId, FName Item, const FGuid& Station,
                       const FKRVSliceActionContext& Context, FString& OutMessage);
bool DefeatPlayer(FKRVWorldRecord& World, const FString& ProfileId, bool bSurrender, FString& OutMessage);
bool RespawnPlayer(FKRVWorldRecord& World, const FString& ProfileId, FString& OutMessage);
bool LootCorpse(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Corpse, int64 ExpectedRevision,
                const FGuid& Item, int32 Count, int64 Sequence, FString& OutMessage);
void AdvanceStationTasks(FKRVWorldRecord& World);

// ---- Rules owned by the creature subsystem ----
bool OpenCaptureEncounter(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Creature,
                          const FKRVSliceActionContext& Context, FString& OutMessage);
bool PlaceCaptureMark(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Capture, int32 Mark, int64 Revision,
                      const FKRVSliceActionContext& Context, FString& OutMessage);
bool OrderCreature(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Creature, FName Order, FName Node,
                   const FKRVSliceActionContext& Context, FString& OutMessage);
bool AdvanceCaptures(FKRVWorldRecord& World, double StepSeconds, const FKRVSliceActionContext& Context);
void AdvanceCreatureCare(FKRVWorldRecord& World, double StepSeconds, const FKRVSliceActionContext& Context);
// A creature brought to zero health: its corpse with cargo and drops, the care banks written off,
// the record "Dead" and its open encounters expired. False, with the sentence, when there is no new
// death or the loot cannot be reserved (nothing changed then).
bool ConfirmCreatureDeath(FKRVWorldRecord& World, const FGuid& Creature, FString& OutMessage);

// ---- The handler's request and its local rules ----
struct FKRVSliceRequest
{
    FName Action;
    FGuid Target;
    FName Definition;
    FGuid Item;
    int32 Count = 0;
    int64 Revision = 0;
    int64 Sequence = 0;
    FGuid InLife;
};

// What the scene answers about the asking pawn; every member unbound answers none / false.
struct FKRVSlicePawnView
{
    // The resource node the pawn looks at: its id, item and actor location; false when none.
    std::function<bool(FName& OutNodeId, FName& OutItemId, FVector& OutLocation)> GatherTarget;
    // The BuildId of the camp piece the pawn looks at; zero when none.
    std::function<FGuid()> FocusedBuild;
    // The pawn can reach the piece (camp reach rule).
    std::function<bool(const FKRVBuildRecord& Build)> CanReachBuild;
};

enum class EKRVSliceOutcome : uint8
{
    Success,
    Refused,
    // FEED, WATER, TAKE_CARGO, DEPOSIT: owner, distance, sight or revision.
    CreatureAccessRefused,
};

namespace KRVSliceText
{
inline constexpr const char* Confirmed = "Operacion confirmada y guardada.";
inline constexpr const char* Generic = "Accion rechazada: estado, materiales, capacidad o permisos.";
inline constexpr const char* CreatureAccess = "Acceso a criatura rechazado: propietario, distancia, vision o revision.";
inline constexpr const char* Water = "Agua: apunta a una fuente real; necesitas recipiente, espacio y cadencia disponibles.";
inline constexpr const char* Deposit = "Deposito: acerca criatura y personaje a un cofre propio con acceso fisico.";
inline constexpr const char* Revive = "No hay un aliado con permisos reales: la demo no crea tribus ni alianzas.";
} // namespace KRVSliceText

// One of the seventeen action names (letter case ignored).
bool IsSliceActionName(FName Action);
// Runs the action's rule on World (the copy) for ProfileId, whose record must exist. On Success the
// caller raises Slice.Revision, sets Slice.IntentSequence and commits; otherwise drops the copy.
EKRVSliceOutcome ApplySliceAction(FKRVWorldRecord& World, const FString& ProfileId, const FKRVSliceRequest& Request,
                                  const FKRVSliceActionContext& Context, const FKRVSlicePawnView& Pawn, FString& OutMessage);

// Moves Count units of the stack InstanceId from Source to the end of Destination under a mass limit
// with the destination's tolerance (see KRVMassLimits); false changes nothing.
enum class EKRVMassTolerance : uint8
{
    Inventory,
    Storage,
    Cargo,
};
bool MoveStack(TArray<FKRVStack>& Source, TArray<FKRVStack>& Destination, const FGuid& InstanceId, int32 Count,
               double MassLimitKg, double Now, EKRVMassTolerance Tolerance);
// A single-unit fluid container (Item zero or its instance) with room for one more litre.
bool HasRoomForOneLitre(const FGuid& Item, const FKRVStack& Stack);
// The single-unit stack Item holding at least one litre, or null.
FKRVStack* FindFilledContainer(TArray<FKRVStack>& Stacks, const FGuid& Item);
// Whether the straight segment A-B passes through the refuge box (the gather's and loot's test).
bool SegmentCrossesRefuge(const FVector& A, const FVector& B);
// OutputCount x MassKg of the item being hand-crafted, single precision; 0 without a definition.
float GetPendingCraftMassKg(const FKRVPlayerRecord& Player);
// The same for a craft of ItemId (None: no craft); an id missing from the catalog weighs 0.
float GetPendingCraftMassKg(FName ItemId);

// ---- Time ----
// One world step: spoilage, downed timers, combat flags, research, corpse expiry, node renewal,
// then captures, station tasks and creature care. Non-finite or non-positive steps change nothing.
void AdvanceSliceWorld(FKRVWorldRecord& World, double DeltaSeconds, const FKRVSliceActionContext& Context);
// Removes the spoiled stacks of one list into World's ExpiredUnits; true when any was removed.
bool ExpireTimedStacks(FKRVWorldRecord& World, TArray<FKRVStack>& Stacks);
// Next differs from Live in anything that must reach disk now: every reflected member of the
// world record is compared, floating point exactly, except those the rules below pass over.
bool HasDurableWorldChange(const FKRVWorldRecord& Live, const FKRVWorldRecord& Next);

// How the durable-change test treats one member. A member without a rule is durable, so a new
// member reaches disk at once unless it is declared here as changing with time alone.
enum class EKRVDurableRule : uint8
{
    TimeOnly,      // carried by the next commit of any kind
    CountOnly,     // only the number of elements is durable
    IgnoreCase,    // a text compared without letter case
    MissingIsZero, // a map whose absent keys count as 0 (node stocks)
};
struct FKRVDurableMemberRule
{
    // Member names from the world record joined by "."; array and map elements add no step
    // ("Players.Slice.DownUntil", "Builds.Jobs").
    const char* Path;
    EKRVDurableRule Rule;
};
const TArray<FKRVDurableMemberRule>& GetDurableChangeRules();
bool AreStackListsEqual(const TArray<FKRVStack>& A, const TArray<FKRVStack>& B);

// ---- Check fixtures ----
// Two connected players, no node positions; access, shelter and dam agree to everything, home and
// corral stay unbound.
FKRVSliceActionContext& MakeCheckActionContext(FKRVSliceActionContext& Context, const FString& FirstProfile,
                                               const FString& SecondProfile);
// A default player at (0, 0, 100) under ProfileId (replacing any) with its first life derived.
void AddDefaultCheckPlayer(FKRVWorldRecord& World, const FString& ProfileId);
