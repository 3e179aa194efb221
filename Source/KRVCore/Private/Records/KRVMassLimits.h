#pragma once
// The mass bounds of whole-record validation, shared with every rule that adds mass: a rule may keep
// a stricter limit of its own, but its resulting list must pass these, so no accepted request can
// make the next commit fail.
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"

namespace KRVMassLimits
{
inline constexpr float PlayerLimitKg = 80.f;
// Carried mass of a player's inventory (single precision, as GetCarriedMassKg sums it).
inline bool PlayerMassFits(float CarriedKg) { return CarriedKg <= 80.0001f; }
// A running hand craft reserves one unit of its item on top of the inventory.
inline bool CraftReservationFits(float CarriedKg, float UnitMassKg) { return CarriedKg + UnitMassKg <= 80.0001f; }
// A chest's contents against its definition's storage.
inline bool StorageMassFits(double CarriedKg, float StorageKg) { return CarriedKg <= static_cast<double>(StorageKg) + 0.0001; }
// A creature's cargo (or corpse loot) against its capacity.
inline bool CargoMassFits(double CarriedKg, double CapacityKg) { return CarriedKg <= CapacityKg + 0.001; }

// The player's inventory, with the reservation of a running craft, passes validation's mass rows.
inline bool PlayerLoadFits(const FKRVPlayerRecord& Player)
{
    const float Mass = GetCarriedMassKg(Player.Inventory);
    if (!PlayerMassFits(Mass))
        return false;
    if (Player.CraftingItem.IsNone())
        return true;
    const FKRVItemDefinition* Craft = FindItemDefinition(Player.CraftingItem);
    return Craft && CraftReservationFits(Mass, Craft->MassKg);
}
// A chest's contents pass validation's storage row.
inline bool ChestLoadFits(const FKRVBuildRecord& Chest)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(Chest.Definition);
    return Def && StorageMassFits(GetCarriedMassKg(Chest.Contents), Def->StorageKg);
}
// A creature's cargo and banks pass validation's cargo rows.
inline bool CreatureLoadFits(const FKRVCreatureRecord& Creature)
{
    const double Capacity = GetCreatureCargoCapacity(Creature);
    return CargoMassFits(GetCarriedMassKg(Creature.Slice.Cargo), Capacity) && CargoMassFits(GetCreatureCarriedMass(Creature), Capacity);
}
// A station's contents plus the output its tasks reserve, summed in task order.
inline bool StationOutputFits(const FKRVBuildRecord& Station)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(Station.Definition);
    double ReservedKg = 0.0;
    for (const FKRVStationTask& Job : Station.Jobs)
        ReservedKg += Job.ReservedOutputKg;
    return Def && static_cast<double>(GetCarriedMassKg(Station.Contents)) + ReservedKg <= static_cast<double>(Def->StorageKg) + 0.001;
}
} // namespace KRVMassLimits
