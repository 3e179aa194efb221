/*
 * Supplies building definitions and the starting stock of resource nodes, both read from JSON data
 * files. The building catalog is one static object, filled on first use and then handed out by
 * reference, so the lookups return pointers into it rather than copies. The node contract is built
 * again on every call, and the caller owns the result. Data that cannot be read, or that has the
 * wrong shape at the top level, ends in a fatal log instead of a partial result.
 */
#include "KRVCamp.h"
#include "KRVContentFiles.h"

namespace
{
// A fatal log stops the process, and noreturn lets callers use a pointer right after the check
// that would have led here.
[[noreturn]] void BuildsMissing() { UE_LOG(LogTemp, Fatal, "Missing prototype building definitions"); }
[[noreturn]] void ContractMissing() { UE_LOG(LogTemp, Fatal, "Missing slice resource contract"); }

FKRVBuildDefinition ReadBuild(const FJsonObject& Entry)
{
    FKRVBuildDefinition Def;
    Def.Name = Entry.GetStringField("name");
    Def.Hp = static_cast<float>(Entry.GetNumberField("hp"));
    Def.PlaceSeconds = Entry.GetNumberField("placeSeconds");
    // The Try calls write only when the field is present, so an absent optional field leaves the
    // default that the definition was constructed with.
    double Number = 0.0;
    if (Entry.TryGetNumberField("storageKg", Number))
        Def.StorageKg = static_cast<float>(Number);
    Def.UnlockLevel = Entry.GetIntegerField("unlockLevel");
    FString Text;
    if (Entry.TryGetStringField("stationId", Text))
        Def.StationId = FName(Text);
    if (Entry.TryGetStringField("requiresResearch", Text))
        Def.RequiresResearch = FName(Text);
    const TArray<TSharedPtr<FJsonValue>>& Dimensions = Entry.GetArrayField("dimensionsM");
    // Any other number of entries leaves the default dimensions in place instead of reading past
    // the array.
    if (Dimensions.size() == 3)
    {
        // Metres become centimetres, so 2.5 in the file gives 250. A null entry counts as 0.
        auto Cm = [&](size_t I) { return Dimensions[I] ? Dimensions[I]->AsNumber() * 100.0 : 0.0; };
        Def.Dimensions = FVector(Cm(0), Cm(1), Cm(2));
    }
    // A station's storage is its outputs limit, never its "storageKg".
    if (!Def.StationId.IsNone())
    {
        // Number may still hold storageKg from above. Without this reset, a station that lists
        // storageKg 50 but no outputsLimitKg would keep 50 instead of getting 0.
        Number = 0.0;
        Entry.TryGetNumberField("outputsLimitKg", Number);
        Def.StorageKg = static_cast<float>(Number);
    }
    const TSharedPtr<FJsonObject>* Fuel = nullptr;
    if (Entry.TryGetObjectField("fuel", Fuel) && *Fuel)
        Def.FuelSecondsPerUnit = (*Fuel)->GetNumberField("secondsPerUnit");
    for (const TSharedPtr<FJsonValue>& Item : Entry.GetArrayField("recipe"))
    {
        // Null entries and entries that are not objects add nothing to the recipe.
        const TSharedPtr<FJsonObject> Object = Item ? Item->AsObject() : nullptr;
        if (Object)
            Def.Recipe.Add(FName(Object->GetStringField("itemId")), Object->GetIntegerField("count"));
    }
    return Def;
}

void LoadBuildCatalog(FKRVBuildCatalog& Catalog)
{
    TSharedPtr<FJsonValue> Root;
    const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
    // The order matters: Root is dereferenced only after the read has succeeded.
    if (!KRVContentFiles::ReadJsonValue(KRVContentFiles::DataPath("PrototypeBuilds.json"), Root) || !Root->TryGetArray(Elements))
        BuildsMissing();
    for (const TSharedPtr<FJsonValue>& Element : *Elements)
    {
        const TSharedPtr<FJsonObject>* Entry = nullptr;
        if (!Element || !Element->TryGetObject(Entry) || !*Entry)
            BuildsMissing();
        // A repeated id replaces the earlier definition in its place.
        Catalog.Add(FName((*Entry)->GetStringField("id")), ReadBuild(**Entry));
    }
}
} // namespace

const FKRVBuildCatalog& GetBuildDefinitions()
{
    // An empty file leaves the catalog empty, so the next call reads it again.
    static FKRVBuildCatalog Catalog;
    if (Catalog.Num() == 0)
        LoadBuildCatalog(Catalog);
    return Catalog;
}

// Returns null for an unknown id. The pointer refers to the shared catalog, so callers must not
// delete it.
const FKRVBuildDefinition* FindBuildDefinition(FName DefinitionId) { return GetBuildDefinitions().Find(DefinitionId); }

// For callers that need the catalog's own key along with the definition.
const FKRVBuildCatalog::ElementType* FindBuildDefinitionPair(FName DefinitionId) { return GetBuildDefinitions().FindPair(DefinitionId); }

// For ids already known to exist, since an unknown one fails the check. Use FindBuildDefinition
// where a missing id is a normal outcome.
const FKRVBuildDefinition& FindBuildDefinitionChecked(FName DefinitionId)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(DefinitionId);
    checkf(Def, "Unknown building definition %s", DefinitionId.ToString().c_str());
    return *Def;
}

TMap<FName, int32> GetResourceNodeContract()
{
    constexpr int32 FixedStock = 30;
    TMap<FName, int32> Contract;
    static const char* const ColumnItems[] = {"I_WOOD", "I_STONE", "I_FLINT", "I_FIBER"};
    // Five columns of four items give 20 entries, such as N3_I_FLINT. The wood-only loop below
    // adds N5 to N12, which makes 28 fixed nodes.
    for (int32 I = 0; I <= 4; ++I)
        for (const char* Item : ColumnItems)
            Contract.Add(FName(Printf("N%d_%s", I, Item)), FixedStock);
    for (int32 I = 5; I <= 12; ++I)
        Contract.Add(FName(Printf("N%d_I_WOOD", I)), FixedStock);

    TSharedPtr<FJsonObject> Root;
    if (!KRVContentFiles::ReadJsonObject(KRVContentFiles::DataPath("PrototypeSliceDependencies.json"), Root))
        ContractMissing();
    const TArray<TSharedPtr<FJsonValue>>* Nodes = nullptr;
    // Scenario nodes are optional, and without them the 28 fixed entries are the whole contract.
    if (!Root->TryGetArrayField("scenarioNodes", Nodes))
        return Contract;
    for (const TSharedPtr<FJsonValue>& Element : *Nodes)
    {
        const TSharedPtr<FJsonObject>* Node = nullptr;
        // A node that is not an object cannot be placed or stocked: the contract is unusable.
        if (!Element || !Element->TryGetObject(Node) || !*Node)
            ContractMissing();
        const FName Id((*Node)->GetStringField("id"));
        int32 Stock = 0;
        (*Node)->TryGetNumberField("stock", Stock);
        // Tested before Add, which would silently replace the earlier stock. This catches an id
        // repeated among the scenario nodes as well as one that clashes with a fixed node.
        if (Contract.Contains(Id))
            UE_LOG(LogTemp, Fatal, "Duplicate scenario source");
        Contract.Add(Id, Stock);
    }
    return Contract;
}
