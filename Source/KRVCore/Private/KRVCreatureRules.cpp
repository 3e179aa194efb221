/*
 * Loads the one MAD-1 creature definition from JSON, converts it to engine units and keeps it for
 * the whole process. The per-creature getters start from that shared base and scale it by the
 * points in the creature's own genome, so a record without a genome gets the plain base values.
 * New wild records copy their health and stamina from the same definition. A definition file that
 * is missing or incomplete in its required parts stops the process at the first request.
 */
#include "KRVContentFiles.h"
#include "KRVCreature.h"

namespace
{
[[noreturn]] void DefinitionMissing() { UE_LOG(LogTemp, Fatal, "Missing canonical MAD-1 creature definition"); }

// The reference points into the parent's JSON tree, so it is valid only while the root value of
// that tree is alive.
const FJsonObject& RequireObject(const FJsonObject& Parent, FStringView Key)
{
    const TSharedPtr<FJsonObject>* Child = nullptr;
    if (!Parent.TryGetObjectField(Key, Child) || !*Child)
        DefinitionMissing();
    return **Child;
}

// A value of another type, such as a number, gives an empty string and is not converted to text.
FString StringOrEmpty(const FJsonObject& Object, FStringView Key)
{
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Key);
    return Value && Value->Type == EJson::String ? Value->GetStringRef() : FString();
}

void LoadCreatureDefinition(FKRVCreatureDefinition& Def)
{
    using KRVContentFiles::NumberOr;
    TSharedPtr<FJsonValue> Root;
    const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
    const TSharedPtr<FJsonObject>* Entry = nullptr;
    // Each test guards the dereference in the next one, so their order must stay. The array must
    // hold exactly one entry, and the id matches in either letter case.
    if (!KRVContentFiles::ReadJsonValue(KRVContentFiles::DataPath("PrototypeCreatures.json"), Root) || !Root->TryGetArray(Elements) ||
        Elements->size() != 1 || !(*Elements)[0] || !(*Elements)[0]->TryGetObject(Entry) || !*Entry ||
        !EqualsIgnoreCase(StringOrEmpty(**Entry, "id"), "MAD-1"))
        DefinitionMissing();
    const FJsonObject& Creature = **Entry;
    // Every sub-object must be there and the box complete; the rest of the game expects a whole record.
    const FJsonObject& Stats = RequireObject(Creature, "stats");
    const FJsonObject& Movement = RequireObject(Creature, "movement");
    const FJsonObject& Ai = RequireObject(Creature, "ai");
    const FJsonObject& Dimensions = RequireObject(Creature, "dimensionsM");
    const FJsonObject& Collision = RequireObject(Creature, "collision");
    const TArray<TSharedPtr<FJsonValue>>* Box = nullptr;
    if (!Collision.TryGetArrayField("boxSizeM", Box) || Box->size() != 3)
        DefinitionMissing();
    double BoxM[3];
    // The type test turns away a numeric string such as "1.5", which TryGetNumber alone could
    // convert.
    for (size_t I = 0; I < 3; ++I)
        if (!(*Box)[I] || (*Box)[I]->Type != EJson::Number || !(*Box)[I]->TryGetNumber(BoxM[I]))
            DefinitionMissing();

    auto F = [](double V) { return static_cast<float>(V); };
    Def.Name = StringOrEmpty(Creature, "name");
    Def.Health = F(NumberOr(Stats, "hp"));
    Def.Stamina = F(NumberOr(Stats, "stamina"));
    // Metres to centimetres, with length on X, width on Y and height on Z. A length of 1.8 becomes
    // 180.
    Def.Dimensions = FVector(NumberOr(Dimensions, "length") * 100.0, NumberOr(Dimensions, "bodyWidth") * 100.0,
                             NumberOr(Dimensions, "height") * 100.0);
    // The file gives full edge lengths in metres, while this holds half lengths in centimetres,
    // hence 50 and not 100: an edge of 2 m becomes 100.
    Def.BoxHalfExtent = FVector(BoxM[0] * 50.0, BoxM[1] * 50.0, BoxM[2] * 50.0);
    // Speeds, acceleration and step height go from metres to centimetres. Angles, stamina rates
    // and times keep the units of the file.
    Def.WalkSpeed = F(NumberOr(Movement, "walkSpeedMps") * 100.0);
    Def.MaxSpeed = F(NumberOr(Movement, "maxSpeedMps") * 100.0);
    Def.Acceleration = F(NumberOr(Movement, "accelerationMps2") * 100.0);
    Def.TurnDegreesPerSecond = F(NumberOr(Movement, "turnDegreesPerSecond"));
    Def.MaxGroundSlopeDegrees = F(NumberOr(Movement, "maxGroundSlopeDegrees"));
    Def.StepHeight = F(NumberOr(Movement, "stepHeightM") * 100.0);
    Def.StaminaRegenPerSecond = F(NumberOr(Movement, "staminaRegenPerSecond"));
    Def.StaminaDelaySeconds = F(NumberOr(Movement, "staminaDelaySeconds"));
    Def.StaminaMovePerSecond = F(NumberOr(Movement, "staminaMovePerSecond"));
    Def.BrainTickSeconds = NumberOr(Ai, "brainTickSeconds");
    Def.SensoryUpdateSeconds = NumberOr(Ai, "sensoryUpdateSeconds");
    Def.SightRange = NumberOr(Ai, "sightM") * 100.0;
    Def.HearingRange = NumberOr(Ai, "hearingM") * 100.0;
    Def.LoseTargetSeconds = NumberOr(Ai, "loseTargetSeconds");
    Def.LeashRadius = NumberOr(Ai, "leashM") * 100.0;
    Def.BlockedRepathSeconds = NumberOr(Ai, "blockedRepathSeconds");
    Def.BlockedNotifySeconds = NumberOr(Ai, "blockedNotifySeconds");
    const TArray<TSharedPtr<FJsonValue>>* Drops = nullptr;
    // Drops are optional, and an unusable entry is skipped, whereas a bad box entry is fatal.
    if (Creature.TryGetArrayField("drops", Drops))
    {
        for (const TSharedPtr<FJsonValue>& Drop : *Drops)
        {
            const TSharedPtr<FJsonObject>* Object = nullptr;
            if (!Drop || !Drop->TryGetObject(Object) || !*Object)
                continue;
            // Converting a double outside the int32 range is undefined in C++, so the clamp has to
            // come before the cast. A count of 2.9 gives 2 units.
            const double Count = NumberOr(**Object, "count");
            // Truncated toward zero and kept inside int32.
            const int32 Units = static_cast<int32>(std::clamp(Count, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
            Def.Drops.Add(FName(StringOrEmpty(**Object, "itemId")), Units);
        }
    }
    Def.Cargo = NumberOr(Stats, "cargo");
    Def.Primary = NumberOr(Stats, "primary");
    Def.FoodRest = NumberOr(Stats, "foodRest");
    Def.WaterRest = NumberOr(Stats, "waterRest");
    Def.ActiveMultiplier = NumberOr(Stats, "activeMultiplier");
    Def.Armor = NumberOr(Stats, "armor");
}

// A genome that is empty or too short reads as 0 points, which leaves the base value unscaled. The
// getters below use index 0 for health, 2 for stamina, 3 for cargo and 4 for the primary rate.
double Gene(const FKRVCreatureRecord& Creature, size_t Index)
{
    return Index < Creature.Slice.Genome.size() ? static_cast<double>(Creature.Slice.Genome[Index]) : 0.0;
}
} // namespace

// C++ runs the initializer of a local static once, even when several threads make the first call
// together.
const FKRVCreatureDefinition& GetCreatureDefinition()
{
    // Never reloaded for the life of the process, even if the file changes.
    static const FKRVCreatureDefinition Definition = []
    {
        FKRVCreatureDefinition Def;
        LoadCreatureDefinition(Def);
        return Def;
    }();
    return Definition;
}

// The id is derived from the world id and a fixed suffix, so the same world gets the same creature
// id each time. The genome is not set here; EnsureWildGenome fills it later and can then recompute
// the base vitals copied below.
FKRVCreatureRecord MakeWildCreatureRecord(const FGuid& WorldId)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    FKRVCreatureRecord Creature;
    Creature.Id = DeriveGuid(WorldId.ToString() + ":MAD-1:wild-0");
    Creature.Health = Def.Health;
    Creature.Stamina = Def.Stamina;
    // The height must be set before Home and Goal copy the position. With a half height of 100,
    // the creature starts at Z 91.
    Creature.Position.Z = Def.BoxHalfExtent.Z - 9.0;
    Creature.Home = Creature.Position;
    Creature.Goal = Creature.Position;
    return Creature;
}

// Each point of gene 0 adds 2 percent of the base, without compounding: a base of 200 with 6
// points gives 200 * 1.12 = 224.
double GetCreatureMaxHealth(const FKRVCreatureRecord& Creature)
{
    return static_cast<double>(GetCreatureDefinition().Health) * (1.0 + 0.02 * Gene(Creature, 0));
}

double GetCreatureMaxStamina(const FKRVCreatureRecord& Creature)
{
    return static_cast<double>(GetCreatureDefinition().Stamina) * (1.0 + 0.02 * Gene(Creature, 2));
}

// A point counts for 3 percent here, so a base of 100 with 5 points gives 115.
double GetCreatureCargoCapacity(const FKRVCreatureRecord& Creature) { return GetCreatureDefinition().Cargo * (1.0 + 0.03 * Gene(Creature, 3)); }

double GetCreaturePrimaryRate(const FKRVCreatureRecord& Creature) { return GetCreatureDefinition().Primary * (1.0 + 0.02 * Gene(Creature, 4)); }

// The sum is in kilograms. The banks count in millionths: 5,000,000 in the food bank weigh 1 kg,
// while 1,000,000 in the water bank already weigh 1 kg.
double GetCreatureCarriedMass(const FKRVCreatureRecord& Creature)
{
    return static_cast<double>(GetCarriedMassKg(Creature.Slice.Cargo)) + static_cast<double>(Creature.Slice.FoodBankMicro) * 0.0000002 +
           static_cast<double>(Creature.Slice.WaterBankMicro) * 0.000001;
}
