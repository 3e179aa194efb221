/*
 * Upgrades an older world document to format 5 by editing its JSON in place. MigrateLegacyWorld
 * first checks the top-level keys and the definition digests against a contract file, then walks
 * players, builds, creatures and nodes, and stamps the new format and hashes last. Each step
 * validates the old shape strictly and then adds fields the old format lacked, leaving existing
 * values alone except for creature slices and scenario nodes. The first failure sets the error
 * text and stops, with earlier edits still in the document, so a caller must discard it when false
 * is returned.
 */
#include "Persistence/KRVLegacyMigration.h"

#include <cfloat>
#include <cmath>

#include "JsonObjectConverter.h"
#include "Camp/KRVCamp.h"
#include "Records/KRVContentFiles.h"
#include "Creatures/KRVCreature.h"
#include "Records/KRVNames.h"

namespace KRVLegacy
{
// Empty parts are kept: "a,b" gives two keys, "a," gives "a" and an empty key, and an empty text
// gives one empty key. The loop runs while Start equals the size so that a trailing empty part is
// not lost.
TArray<FString> SplitKeys(FStringView Keys)
{
    TArray<FString> Out;
    size_t Start = 0;
    while (Start <= Keys.size())
    {
        const size_t Comma = Keys.find(',', Start);
        const size_t End = Comma == FStringView::npos ? Keys.size() : Comma;
        Out.emplace_back(Keys.substr(Start, End - Start));
        if (Comma == FStringView::npos)
            break;
        Start = Comma + 1;
    }
    return Out;
}
} // namespace KRVLegacy

namespace
{
using namespace KRVLegacy;

const char* const ShapeText = "Unknown legacy world shape";
const char* const ContractText = "Missing legacy migration contract";
const char* const DigestsText = "Legacy definitions do not match the preserved0.13 contract";
const char* const IdentityText = "Legacy world identity invalid";
const char* const EntitiesText = "Legacy entities missing";
const char* const PlayerShapeText = "Unknown legacy player shape";
const char* const InventoryText = "Legacy inventory shape or catalog mismatch";
const char* const CapacityText = "Legacy player exceeds original carrying capacity";
const char* const CraftText = "Invalid legacy craft reservation";
const char* const BuildShapeText = "Unknown legacy build shape";
const char* const BuildCatalogText = "Legacy build or stored item not in original catalog";
const char* const CreatureShapeText = "Unknown legacy creature shape";
const char* const CreatureIdentityText = "Invalid legacy creature identity";
const char* const CreatureVitalsText = "Legacy creature exceeds original vital bounds";
const char* const NodeValueText = "Invalid legacy node quantity or identity";
const char* const NodeSetText = "Legacy node set changed";
const char* const SourceMissingText = "Legacy source missing";

// Sets the text and returns false, so a check can report and leave in one statement.
bool Fail(FString& OutError, const char* Text)
{
    OutError = Text;
    return false;
}

// Returns null unless the value is a non-null JSON object. The pointer leads to the object held by
// the document, so edits made through it are edits to the document.
const TSharedPtr<FJsonObject>* AsObject(const TSharedPtr<FJsonValue>& Value)
{
    const TSharedPtr<FJsonObject>* Object = nullptr;
    return Value && Value->TryGetObject(Object) && *Object ? Object : nullptr;
}

// A GUID member: a JSON string in one of the forms FGuid::Parse accepts.
bool ReadGuid(const FJsonObject& Object, FStringView Key, FGuid& Out)
{
    const TSharedPtr<FJsonValue> Value = Object.TryGetField(Key);
    return Value && Value->Type == EJson::String && FGuid::Parse(Value->GetStringRef(), Out);
}

// The engine's number reading (numbers, numeric strings, booleans), finite only.
bool ReadFinite(const FJsonObject& Object, FStringView Key, double& Out)
{
    return Object.TryGetNumberField(Key, Out) && std::isfinite(Out);
}

// Accepts 3.0 but not 3.5; NaN and infinities are refused before the comparison.
bool IsWhole(double Value) { return std::isfinite(Value) && Value == std::floor(Value); }

// A missing array gives an empty set, which makes every later lookup fail, so an incomplete
// contract refuses items rather than admitting them. Entries that are not strings or that name
// None are skipped.
TSet<FName> ReadNameSet(const FJsonObject& Contract, FStringView Key)
{
    TSet<FName> Names;
    const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
    if (!Contract.TryGetArrayField(Key, Items))
        return Names;
    for (const TSharedPtr<FJsonValue>& Item : *Items)
        if (Item && Item->Type == EJson::String && !FName(Item->GetStringRef()).IsNone())
            Names.Add(FName(Item->GetStringRef()));
    return Names;
}

// Both digests as non-empty text, equal ignoring case.
bool SameDigest(const FJsonObject& Document, FStringView Key, const FString& Expected)
{
    FString Actual;
    return !Expected.empty() && Document.TryGetStringField(Key, Actual) && EqualsIgnoreCase(Actual, Expected);
}

// A missing or non-string digest comes back empty, and SameDigest refuses an empty expected value.
FString ContractDigest(const FJsonObject& Contract, FStringView Key)
{
    const TSharedPtr<FJsonValue> Value = Contract.TryGetField(Key);
    return Value && Value->Type == EJson::String ? Value->GetStringRef() : FString();
}

// All three definition digests must match the contract. Format 2 alone may instead carry the
// current build definitions hash; items and creatures get no such alternative.
bool CheckDigests(const FJsonObject& Document, const FJsonObject& Contract, int32 Format)
{
    const bool bBuilds = SameDigest(Document, "buildDefinitionsHash", ContractDigest(Contract, "buildsSha256")) ||
                         (Format == 2 && SameDigest(Document, "buildDefinitionsHash", HashBuildDefinitions()));
    return bBuilds && SameDigest(Document, "definitionsHash", ContractDigest(Contract, "itemsSha256")) &&
           SameDigest(Document, "creatureDefinitionsHash", ContractDigest(Contract, "creaturesSha256"));
}

// Validates one player and fills in the newer fields. Exact keys and stacks are checked before
// defaults are merged, because merging adds keys that the exact comparison would reject.
bool MigratePlayer(const FString& ProfileId, const TSharedPtr<FJsonValue>& Value, const FGuid& WorldId, double Now,
                   const TSet<FName>& ItemIds, FString& OutError)
{
    const TSharedPtr<FJsonObject>* Player = AsObject(Value);
    if (!Player || !HasExactJsonKeys(*Player, PlayerKeys))
        return Fail(OutError, PlayerShapeText);
    if (!MigrateLegacyStacks(*Player, "inventory", ItemIds))
        return Fail(OutError, InventoryText);

    // Starts from a default record, so whatever it holds after the steps below becomes the value
    // of the fields the old player lacks.
    FKRVPlayerRecord Defaults;
    double Health = 0.0;
    // A health outside the float range stays in the document, where the conversion below refuses it.
    const bool bHealth = ReadFinite(**Player, "health", Health) && std::fabs(Health) <= double(FLT_MAX);
    if (bHealth)
        Defaults.Health = static_cast<float>(Health);
    EnsureFirstLifeId(Defaults, WorldId, ProfileId);
    // A player saved at zero health gets a down state to match, with a deadline counted from the
    // save's own clock: at Now = 1000 it is 1000 + DownSeconds. Unreadable health must not be
    // taken for zero, hence bHealth.
    if (bHealth && Defaults.Health == 0.f)
    {
        Defaults.Slice.LifeState = KRVNames::Down;
        Defaults.Slice.DownSpent = true;
        Defaults.Slice.DownUntil = Now + DownSeconds;
    }
    MergeMissingJsonFields(**Player, *FJsonObjectConverter::UStructToJsonObject(Defaults));

    // A trial conversion: the record serves only the checks below and is then dropped, while the
    // migrated data stays in the JSON.
    FKRVPlayerRecord Converted;
    if (!FJsonObjectConverter::JsonObjectToUStruct(*Player, &Converted, true))
        return Fail(OutError, CapacityText);
    const float Carried = GetCarriedMassKg(Converted.Inventory);
    // Written as a negated comparison so that a NaN mass is refused as well.
    if (!(Carried <= CarryLimitKg))
        return Fail(OutError, CapacityText);
    if (!Converted.CraftingItem.IsNone())
    {
        const FKRVItemDefinition* Crafted = FindItemDefinition(Converted.CraftingItem);
        // A craft in progress must still fit when it finishes: with 2 kg left under the limit, a 3
        // kg item is refused. The item must also be in both the old catalog and the current
        // definitions.
        if (!ItemIds.Contains(Converted.CraftingItem) || !Crafted || !(Carried + Crafted->MassKg <= CarryLimitKg))
            return Fail(OutError, CraftText);
    }
    return true;
}

// Checks one build against the old shape and catalog, including the stacks stored in it, and then
// adds the fields found only in Defaults.
bool MigrateBuild(const TSharedPtr<FJsonValue>& Value, const TSet<FName>& ItemIds, const TSet<FName>& BuildIds,
                  const FJsonObject& Defaults, FString& OutError)
{
    const TSharedPtr<FJsonObject>* Build = AsObject(Value);
    if (!Build || !HasExactJsonKeys(*Build, BuildKeys))
        return Fail(OutError, BuildShapeText);
    const TSharedPtr<FJsonValue> Definition = (*Build)->TryGetField("definition");
    if (!Definition || Definition->Type != EJson::String || !BuildIds.Contains(FName(Definition->GetStringRef())) ||
        !MigrateLegacyStacks(*Build, "contents", ItemIds))
        return Fail(OutError, BuildCatalogText);
    MergeMissingJsonFields(**Build, Defaults);
    return true;
}

// Checks identity and vitals and gives the creature a new slice. Format 4 demands the exact key
// set; other formats need only a readable id, health and stamina.
bool MigrateCreature(const TSharedPtr<FJsonValue>& Value, int32 Format, const FGuid& WorldId, FString& OutError)
{
    const TSharedPtr<FJsonObject>* Creature = AsObject(Value);
    if (Format == 4 && (!Creature || !HasExactJsonKeys(*Creature, CreatureKeys)))
        return Fail(OutError, CreatureShapeText);
    FKRVCreatureRecord Seeded;
    if (!Creature || !ReadGuid(**Creature, "id", Seeded.Id))
        return Fail(OutError, CreatureIdentityText);
    double Health = 0.0, Stamina = 0.0;
    // Health must be above 0 and at most 350, so a dead creature is refused, while stamina may be
    // 0 and goes up to 150.
    if (!ReadFinite(**Creature, "health", Health) || !(Health > 0.0 && Health <= 350.0) ||
        !ReadFinite(**Creature, "stamina", Stamina) || !(Stamina >= 0.0 && Stamina <= 150.0))
        return Fail(OutError, CreatureVitalsText);
    // Only the id was read from the document, so the slice is seeded from a default record with
    // that id and the world's id. SetField then replaces any slice already present.
    EnsureWildGenome(Seeded, WorldId, false);
    (*Creature)->SetField("slice", FJsonObjectConverter::ToJsonValue(Seeded.Slice));
    return true;
}

// Checks every saved stock, then the node set, and only then resets the scenario nodes, so a
// refusal here leaves the nodes unchanged.
bool MigrateNodes(FJsonObject& Document, FString& OutError)
{
    const TSharedPtr<FJsonObject>* Nodes = nullptr;
    if (!Document.TryGetObjectField("nodes", Nodes) || !*Nodes)
        return Fail(OutError, NodeValueText);
    // Compares keys as FName, so two JSON keys that differ only in letter case count as a
    // duplicate.
    TSet<FName> Seen;
    for (const auto& Pair : (*Nodes)->Values)
    {
        double Stock = 0.0;
        // The stock must be a whole number from 0 to MaxNodeStock, both included.
        if (!Seen.Add(FName(Pair.Key)) || !Pair.Value || !Pair.Value->TryGetNumber(Stock) || !IsWhole(Stock) || Stock < 0.0 ||
            Stock > MaxNodeStock)
            return Fail(OutError, NodeValueText);
    }
    if ((*Nodes)->Num() != NodeCount)
        return Fail(OutError, NodeSetText);
    const TMap<FName, int32> Contract = GetResourceNodeContract();
    // Scenario nodes are those whose id starts with "S" in either case. They may be absent from
    // the old save; the other contract nodes may not.
    auto IsScenario = [](const FName& Id) { return StartsWithIgnoreCase(Id.GetPlainText(), "S"); };
    for (const auto& Node : Contract)
        if (!IsScenario(Node.Key) && !(*Nodes)->HasField(Node.Key.GetPlainText()))
            return Fail(OutError, SourceMissingText);
    // Scenario nodes take the contract amount whatever was saved, so one that was used up at 0 is
    // full again. The other nodes keep their saved stock.
    for (const auto& Node : Contract)
        if (IsScenario(Node.Key))
            (*Nodes)->SetIntegerField(Node.Key.GetPlainText(), Node.Value);
    return true;
}
} // namespace

// Equal counts plus the presence of each expected key prove the sets equal, as long as Keys has no
// repeats. For "a,b", an object with a, b and c fails on count, and one with a and c fails on b.
bool HasExactJsonKeys(const FJsonObject& Object, FStringView Keys)
{
    const TArray<FString> Expected = KRVLegacy::SplitKeys(Keys);
    if (Object.Num() != static_cast<int32>(Expected.size()))
        return false;
    for (const FString& Key : Expected)
        if (!Object.HasField(Key))
            return false;
    return true;
}

// Works on the top level only: a nested object already in Target is kept as it is, even if it
// lacks fields that Source has.
void MergeMissingJsonFields(FJsonObject& Target, const FJsonObject& Source)
{
    for (const auto& Pair : Source.Values)
        if (!Target.HasField(Pair.Key))
            Target.SetField(Pair.Key, Pair.Value);
}

// Validates an array of stacks and completes each with the default fields. A bad stack returns
// false after earlier ones were already completed. An empty array is accepted; one longer than
// MaxStacks is not.
bool MigrateLegacyStacks(const TSharedPtr<FJsonObject>& Object, FStringView ArrayName, const TSet<FName>& LegacyItemIds)
{
    const TArray<TSharedPtr<FJsonValue>>* Items = nullptr;
    if (!Object || !Object->TryGetArrayField(ArrayName, Items) || Items->size() > size_t(MaxStacks))
        return false;
    const TSharedPtr<FJsonObject> Defaults = FJsonObjectConverter::UStructToJsonObject(FKRVStack());
    for (const TSharedPtr<FJsonValue>& Item : *Items)
    {
        const TSharedPtr<FJsonObject>* Stack = AsObject(Item);
        if (!Stack || !HasExactJsonKeys(*Stack, StackKeys))
            return false;
        const TSharedPtr<FJsonValue> ItemId = (*Stack)->TryGetField("itemId");
        double Count = 0.0, Durability = 0.0;
        // A count past the member's range could not be converted later; it is refused here.
        if (!ItemId || ItemId->Type != EJson::String || !LegacyItemIds.Contains(FName(ItemId->GetStringRef())) ||
            !ReadFinite(**Stack, "count", Count) || !IsWhole(Count) || Count < 1.0 || Count > double(INT32_MAX) ||
            !ReadFinite(**Stack, "durability", Durability))
            return false;
        MergeMissingJsonFields(**Stack, *Defaults);
    }
    return true;
}

// Returns true only when every part passed. The order matters: the exact key check must see the
// document before defaults are merged, and no entity is touched until the digests show that the
// contract applies.
bool MigrateLegacyWorld(FJsonObject& Document, int32 Format, FString& OutError)
{
    if (!HasExactJsonKeys(Document, WorldKeys))
        return Fail(OutError, ShapeText);
    TSharedPtr<FJsonObject> Contract;
    if (!KRVContentFiles::ReadJsonObject(KRVContentFiles::DataPath("PrototypeSliceLegacy.json"), Contract))
        return Fail(OutError, ContractText);
    if (!CheckDigests(Document, *Contract, Format))
        return Fail(OutError, DigestsText);
    FGuid WorldId;
    if (!ReadGuid(Document, "worldId", WorldId))
        return Fail(OutError, IdentityText);
    const TSet<FName> ItemIds = ReadNameSet(*Contract, "itemIds");
    const TSet<FName> BuildIds = ReadNameSet(*Contract, "buildIds");

    const TSharedPtr<FJsonObject>* Players = nullptr;
    const TArray<TSharedPtr<FJsonValue>>* Builds = nullptr;
    const TArray<TSharedPtr<FJsonValue>>* Creatures = nullptr;
    if (!Document.TryGetObjectField("players", Players) || !*Players || !Document.TryGetArrayField("builds", Builds) ||
        !Document.TryGetArrayField("creatures", Creatures))
        return Fail(OutError, EntitiesText);

    // The save's own simulation time, from which the down deadlines of players at zero health are
    // counted.
    double Now = 0.0;
    ReadFinite(Document, "simulationSeconds", Now);
    for (const auto& Pair : (*Players)->Values)
        if (!MigratePlayer(Pair.Key, Pair.Value, WorldId, Now, ItemIds, OutError))
            return false;

    // Converted once and shared by all builds, since the defaults do not depend on the build.
    const TSharedPtr<FJsonObject> BuildDefaults = FJsonObjectConverter::UStructToJsonObject(FKRVBuildRecord());
    for (const TSharedPtr<FJsonValue>& Build : *Builds)
        if (!MigrateBuild(Build, ItemIds, BuildIds, *BuildDefaults, OutError))
            return false;
    for (const TSharedPtr<FJsonValue>& Creature : *Creatures)
        if (!MigrateCreature(Creature, Format, WorldId, OutError))
            return false;

    // Fills the top-level fields added since the old format; entities were handled above, and
    // their arrays are kept.
    MergeMissingJsonFields(Document, *FJsonObjectConverter::UStructToJsonObject(FKRVWorldRecord()));
    if (!MigrateNodes(Document, OutError))
        return false;

    // Stamped last, so a document refused earlier never claims format 5. These are set outright
    // because a merge would keep the old values.
    Document.SetIntegerField("prototypeFormat", 5);
    Document.SetStringField("definitionsHash", HashItemDefinitions());
    Document.SetStringField("buildDefinitionsHash", HashBuildDefinitions());
    Document.SetStringField("runtimeRulesHash", ComputeRuntimeRulesHash());
    return true;
}
