// A creature's death: the corpse with its cargo and the species' drops, the care banks written off
// and the record kept as "Dead" for the field relay.
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureRules.h"

namespace
{
constexpr double CorpseSeconds = 1800.0;
constexpr double RelaySeconds = 300.0;
constexpr double ReplacementWaitSeconds = 600.0;
constexpr float CorpseCapacityKg = 10000.f;
} // namespace

// The corpse is completed and stored before the creature is touched, so a failure leaves the
// creature unchanged and the call can be repeated. A creature already dead or with health left is
// refused, which keeps one death from producing two corpses.
bool ConfirmCreatureDeath(FKRVWorldRecord& World, const FGuid& Creature, FString& OutMessage)
{
    const double Now = World.SimulationSeconds;
    FKRVCreatureRecord* C = FindCreatureRecord(World, Creature);
    if (!C || C->Slice.Status == FName("Dead") || C->Health > 0.f)
    {
        OutMessage = KRVCreatureText::NoNewDeath;
        return false;
    }

    FKRVCorpseRecord Corpse;
    Corpse.Id = FGuid::NewGuid();
    Corpse.Life = C->Slice.Seed;
    Corpse.Owner = C->Slice.Owner;
    Corpse.Position = C->Position;
    Corpse.ExpiresAt = Now + CorpseSeconds;
    Corpse.Revision = 1;
    Corpse.Creature = true;
    Corpse.Contents = C->Slice.Cargo;
    // The drops share the corpse with the cargo copied above; if one doesn't fit, the whole death
    // is called off.
    for (const auto& Drop : GetCreatureDefinition().Drops)
        if (!AddItems(Corpse.Contents, Drop.Key, Drop.Value, Now, CorpseCapacityKg))
        {
            OutMessage = KRVCreatureText::LootReservation;
            return false;
        }

    // At the corpse bound only an expired corpse makes room; with none the death is not published.
    if (!AppendCorpse(World, std::move(Corpse)))
    {
        OutMessage = KRVCreatureText::LootReservation;
        return false;
    }
    // Emptied only now that the corpse holds its own copy, so the cargo never exists in neither
    // place.
    C->Slice.Cargo.clear();
    // Banked food and water don't go into the corpse; they are booked as waste to keep the care
    // totals balanced.
    World.CareWasteMicro.FindOrAdd(FName("I_RATION_PLANT")) += C->Slice.FoodBankMicro;
    World.CareWasteMicro.FindOrAdd(FName("I_WATER")) += C->Slice.WaterBankMicro;
    C->Slice.FoodBankMicro = 0;
    C->Slice.WaterBankMicro = 0;
    C->Slice.FoodBankExpiresAt = 0.0;

    C->Slice.Status = FName("Dead");
    C->Brain = FName("Dead");
    C->Velocity = FVector::ZeroVector;
    C->Slice.Order = FName("Wait");
    C->Slice.WorkNode = FName();
    C->Slice.FieldReserved = false;
    // The owner stays set, so OrderCreature counts the dead creature against the squad for these
    // 300 seconds.
    C->Slice.ReplacementUntil = Now + RelaySeconds;
    C->Slice.Revision += 1;
    C->Slice.ReservedFor.clear();

    // Unfinished captures of this creature can no longer succeed, so they are closed.
    for (FKRVCaptureRecord& Capture : World.Captures)
        if (Capture.Creature == Creature && !Capture.Complete && !Capture.Expired)
        {
            Capture.Expired = true;
            Capture.Concession.clear();
            Capture.Revision += 1;
        }
    // A spawn that is already scheduled keeps its time.
    if (World.NextWildSpawnAt <= 0.0)
        World.NextWildSpawnAt = Now + ReplacementWaitSeconds;
    return true;
}
