/*
 * Loads the item catalog and applies the inventory rules to lists of stacks: mass, adding,
 * consuming, gathering, crafting and validation. Definitions come from FindItemDefinition, whose
 * first call may read the file and stops the process if it is invalid. Functions that change a
 * list work on a copy and assign it back only after every check has passed, so a false result
 * leaves the caller's data as it was. The current time is always passed in as Now, and stacks that
 * have expired by then still weigh but are neither counted, filled nor consumed.
 */
#include <cmath>

#include "JsonSerializer.h"
#include "Records/KRVContentFiles.h"
#include "Records/KRVPrototype.h"

namespace
{
constexpr const char* AcceptedRepairFormula = "ceil(0.5 * originalCount * missingDurabilityFraction)";
constexpr int32 MaxUnitsPerAdd = 1000;
constexpr float MaxAddCapacityKg = 10000.f;
// Absorbs single-precision rounding, so a load that should equal the capacity exactly is not
// refused.
constexpr float CapacityToleranceKg = 0.0001f;
constexpr float GatherCapacityKg = 80.f;
// The tolerance is already included here, so StartCraft compares with this value directly.
constexpr float HandCraftLimitKg = 80.0001f;

// Callers dereference their pointers straight after the check that leads here, so this must not
// return.
[[noreturn]] void CatalogInvalid(const FString& Path) { UE_LOG(LogTemp, Fatal, "KRV catalog missing or invalid: %s", Path.c_str()); }

FKRVItemDefinition ReadItem(const FJsonObject& Item)
{
    // Required keys go through the plain accessors (a missing one warns and reads empty); optional
    // ones are looked up silently.
    FKRVItemDefinition Def;
    Def.Name = Item.GetStringField("name");
    Def.MassKg = static_cast<float>(Item.GetNumberField("massKg"));
    Def.MaxStack = Item.GetIntegerField("stack");
    Def.MaxDurability = static_cast<float>(Item.GetNumberField("durability"));
    Def.CraftSeconds = static_cast<float>(Item.GetNumberField("craftSeconds"));
    Def.Repairable = Item.GetBoolField("repairable");
    Def.UnlockLevel = Item.GetIntegerField("unlockLevel");
    Def.OutputCount = Item.GetIntegerField("outputCount");
    Def.Station = FName(Item.GetStringField("station"));
    FString Text;
    if (Item.TryGetStringField("requiresResearch", Text))
        Def.RequiresResearch = FName(Text);
    Item.TryGetNumberField("spoilSeconds", Def.SpoilSeconds);
    Item.TryGetBoolField("containerRequired", Def.ContainerRequired);
    const TSharedPtr<FJsonObject>* Fluid = nullptr;
    if (Item.TryGetObjectField("fluid", Fluid) && *Fluid)
        Def.FluidCapacityL = (*Fluid)->GetNumberField("capacityL");
    const TArray<TSharedPtr<FJsonValue>>* Repair = nullptr;
    if (Item.TryGetArrayField("repairRecipe", Repair))
    {
        for (const TSharedPtr<FJsonValue>& Entry : *Repair)
        {
            const TSharedPtr<FJsonObject> Object = Entry ? Entry->AsObject() : nullptr;
            if (!Object)
                continue;
            // One formula is supported, compared without regard to case. Any other stops the load,
            // so its counts are never used under the wrong rule.
            if (!EqualsIgnoreCase(Object->GetStringField("formula"), AcceptedRepairFormula))
                UE_LOG(LogTemp, Fatal, "Unsupported catalog repair formula");
            Def.RepairRecipe.Add(FName(Object->GetStringField("itemId")), static_cast<float>(Object->GetNumberField("countAtFullLoss")));
        }
    }
    Def.CargoFamily = FName(Item.GetStringField("cargoFamily"));
    const TSharedPtr<FJsonObject>* Tool = nullptr;
    if (Item.TryGetObjectField("toolUse", Tool) && *Tool)
    {
        Def.ToolTargetFamily = FName((*Tool)->GetStringField("targetFamily"));
        Def.ToolUnitDurability = static_cast<float>((*Tool)->GetNumberField("unitDurability"));
    }
    for (const TSharedPtr<FJsonValue>& Entry : Item.GetArrayField("recipe"))
    {
        // Entries that are not objects are skipped here, unlike top-level elements, where they
        // make the whole file invalid.
        const TSharedPtr<FJsonObject> Object = Entry ? Entry->AsObject() : nullptr;
        if (Object)
            Def.Recipe.Add(FName(Object->GetStringField("itemId")), Object->GetIntegerField("count"));
    }
    return Def;
}

void LoadItemCatalog(TMap<FName, FKRVItemDefinition>& Catalog)
{
    const FString Path = KRVContentFiles::DataPath("PrototypeItems.json");
    const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
    TSharedPtr<FJsonValue> Root;
    if (!KRVContentFiles::ReadJsonValue(Path, Root) || !Root->TryGetArray(Elements))
        CatalogInvalid(Path);
    for (const TSharedPtr<FJsonValue>& Element : *Elements)
    {
        const TSharedPtr<FJsonObject>* Item = nullptr;
        // An element that is not an object cannot describe an item: the file is invalid.
        if (!Element || !Element->TryGetObject(Item) || !*Item)
            CatalogInvalid(Path);
        FKRVItemDefinition Def = ReadItem(**Item);
        Catalog.Add(FName((*Item)->GetStringField("id")), std::move(Def));
    }
}

// An expiry of zero or less means the stack does not spoil. The expiry moment itself is already
// too late: with ExpiresAt 100 the stack is usable at 99.9 but not at 100.
bool IsUsable(const FKRVStack& Stack, double Now) { return Stack.ExpiresAt <= 0.0 || Now < Stack.ExpiresAt; }

FKRVStack* FindStackByInstance(TArray<FKRVStack>& Stacks, const FGuid& InstanceId)
{
    for (FKRVStack& Stack : Stacks)
        if (Stack.InstanceId == InstanceId)
            return &Stack;
    return nullptr;
}
} // namespace

namespace
{
KRVContentFiles::TLoadedCatalog<TMap<FName, FKRVItemDefinition>>& ItemCatalog()
{
    // Built on the first call, so other static objects may ask for the catalog during start-up
    // whatever their order; the language makes this construction thread-safe.
    static KRVContentFiles::TLoadedCatalog<TMap<FName, FKRVItemDefinition>> Catalog(&LoadItemCatalog);
    return Catalog;
}
} // namespace

const TMap<FName, FKRVItemDefinition>& GetItemCatalog() { return ItemCatalog().Get(); }

bool IsItemCatalogLoaded() { return ItemCatalog().IsLoaded(); }

// Null for an unknown id. The pointer may be kept, since a loaded catalog is not changed
// afterwards.
const FKRVItemDefinition* FindItemDefinition(FName ItemId) { return GetItemCatalog().Find(ItemId); }

float AddStackMassKg(float Total, const FKRVStack& Stack, const FKRVItemDefinition& Def)
{
    // The product is rounded to float first and the sum once more at the end. Keep this order:
    // another one can change the last bit and with it the result at a mass limit. Each litre of
    // water weighs one kilogram, so 3 units of 0.5 kg with 1.5 L on a total of 10 give 13.
    const float Product = static_cast<float>(Stack.Count) * Def.MassKg;
    return static_cast<float>(static_cast<double>(Product) + Stack.WaterLiters + static_cast<double>(Total));
}

float GetCarriedMassKg(const TArray<FKRVStack>& Stacks)
{
    float Total = 0.f;
    // A stack whose id is not in the catalog adds no mass.
    for (const FKRVStack& Stack : Stacks)
        if (const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId))
            Total = AddStackMassKg(Total, Stack, *Def);
    return Total;
}

// Adds all the units or none: tops up usable stacks in list order, then opens new ones. With a
// stack limit of 20, adding 30 units to a stack of 15 puts 5 there and creates stacks of 20 and 5.
bool AddItems(TArray<FKRVStack>& Stacks, FName ItemId, int32 Units, double Now, float CapacityKg)
{
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    // A stack limit below 1 fits no unit anywhere; refusing it here keeps step 4 from looping.
    if (!Def || Def->ContainerRequired || Def->MaxStack < 1 || !std::isfinite(Now) || Now < 0.0 || !std::isfinite(CapacityKg) ||
        CapacityKg <= 0.f || CapacityKg > MaxAddCapacityKg || Units < 1 || Units > MaxUnitsPerAdd)
        return false;
    if (GetCarriedMassKg(Stacks) + static_cast<float>(Units) * Def->MassKg > CapacityKg + CapacityToleranceKg)
        return false;

    TArray<FKRVStack> Copy = Stacks;
    int32 Left = Units;
    const bool bSpoils = Def->SpoilSeconds > 0.0;
    const double NewExpiry = bSpoils ? Now + Def->SpoilSeconds : 0.0;
    for (FKRVStack& Stack : Copy)
    {
        if (Left == 0)
            break;
        if (Stack.ItemId != ItemId || !IsUsable(Stack, Now) || Stack.Count >= Def->MaxStack)
            continue;
        // Subtracted in 64 bits, because a large negative Count would overflow 32 bits.
        const int32 Put = static_cast<int32>(std::min<int64>(Left, int64(Def->MaxStack) - Stack.Count));
        Stack.Count += Put;
        Left -= Put;
        // The merged stack spoils with its oldest units.
        if (bSpoils)
            Stack.ExpiresAt = std::min(Stack.ExpiresAt, NewExpiry);
    }
    while (Left > 0)
    {
        FKRVStack Stack;
        Stack.InstanceId = FGuid::NewGuid();
        Stack.ItemId = ItemId;
        // MaxStack is at least 1 here, so each round lowers Left and the loop ends.
        Stack.Count = std::min(Left, Def->MaxStack);
        Stack.Durability = Def->MaxDurability;
        Stack.ExpiresAt = NewExpiry;
        Left -= Stack.Count;
        Copy.push_back(std::move(Stack));
    }
    Stacks = std::move(Copy);
    return true;
}

// Meets all the requirements or changes nothing. A requirement of zero or less refuses the whole
// request, while an empty map succeeds.
bool ConsumeItems(TArray<FKRVStack>& Stacks, const TMap<FName, int32>& Requirements, double Now)
{
    TArray<FKRVStack> Copy = Stacks;
    for (const auto& Requirement : Requirements)
    {
        const int32 Units = Requirement.Value;
        // Negative counts lower this sum but are skipped below, so once the test passes the usable
        // stacks hold enough to bring Left to 0.
        if (Units <= 0 || CountItems(Copy, Requirement.Key, Now) < Units)
            return false;
        int32 Left = Units;
        for (FKRVStack& Stack : Copy)
        {
            if (Left == 0)
                break;
            if (Stack.ItemId != Requirement.Key || !IsUsable(Stack, Now) || Stack.Count <= 0)
                continue;
            // Taken in list order: 7 units from stacks of 5 and 4 leave 0 and 2, and the emptied
            // one is erased at the end.
            const int32 Take = std::min(Left, Stack.Count);
            Stack.Count -= Take;
            Left -= Take;
        }
    }
    std::erase_if(Copy, [](const FKRVStack& Stack) { return Stack.Count == 0; });
    Stacks = std::move(Copy);
    return true;
}

int32 CountItems(const TArray<FKRVStack>& Stacks, FName ItemId, double Now)
{
    // Summed wide: a thousand stacks of garbage counts must not wrap.
    int64 Total = 0;
    for (const FKRVStack& Stack : Stacks)
        if (Stack.ItemId == ItemId && IsUsable(Stack, Now))
            Total += Stack.Count;
    // Clamped rather than cast, so a huge total stays a huge count instead of turning negative.
    return static_cast<int32>(std::clamp<int64>(Total, INT32_MIN, INT32_MAX));
}

FGuid FindUsableTool(const TArray<FKRVStack>& Stacks, FName ToolItemId)
{
    const FKRVItemDefinition* Def = FindItemDefinition(ToolItemId);
    if (!Def || Def->ToolTargetFamily.IsNone())
        return FGuid();
    // Durability belongs to the whole stack, so only a stack of one counts as a tool, and it must
    // have enough left for one more unit. The first match in list order wins; an invalid GUID
    // means there is none.
    for (const FKRVStack& Stack : Stacks)
        if (Stack.ItemId == ToolItemId && Stack.Count == 1 && Stack.Durability >= Def->ToolUnitDurability)
            return Stack.InstanceId;
    return FGuid();
}

bool GatherWithTool(TArray<FKRVStack>& Stacks, FGuid& ToolInstanceId, FName ResourceItemId, bool bUseTool, double Now)
{
    const FKRVItemDefinition* Resource = FindItemDefinition(ResourceItemId);
    // An item with a recipe is crafted, so it cannot be gathered.
    if (!Resource || Resource->Recipe.Num() > 0)
        return false;
    TArray<FKRVStack> Copy = Stacks;
    FGuid ToolAfter = ToolInstanceId;
    if (bUseTool)
    {
        FKRVStack* Tool = ToolInstanceId.IsValid() ? FindStackByInstance(Copy, ToolInstanceId) : nullptr;
        const FKRVItemDefinition* ToolDef = Tool ? FindItemDefinition(Tool->ItemId) : nullptr;
        // The negated comparisons also refuse NaN, which a plain "less than" test would let
        // through.
        if (!ToolDef || ToolDef->ToolTargetFamily.IsNone() || ToolDef->ToolTargetFamily != Resource->CargoFamily ||
            !(ToolDef->ToolUnitDurability > 0.f) || !(Tool->Durability >= ToolDef->ToolUnitDurability))
            return false;
        // With durability 5 and a cost of 2, the first use leaves 3 and the tool stays equipped;
        // the second leaves 1 and unequips it.
        Tool->Durability -= ToolDef->ToolUnitDurability;
        // The worn tool stays in the inventory but is no longer equipped.
        if (Tool->Durability < ToolDef->ToolUnitDurability)
            ToolAfter = FGuid();
    }
    // AddItems replaces the elements of Copy, so Tool must not be used from here on. If the unit
    // does not fit, the wear is dropped along with the copy.
    if (!AddItems(Copy, ResourceItemId, 1, Now, GatherCapacityKg))
        return false;
    Stacks = std::move(Copy);
    ToolInstanceId = ToolAfter;
    return true;
}

// Takes the ingredients and checks that the output would fit, but does not add the output to the
// list.
bool StartCraft(TArray<FKRVStack>& Stacks, FName ItemId, double Now)
{
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    if (!Def || Def->Recipe.Num() == 0)
        return false;
    TArray<FKRVStack> Copy = Stacks;
    if (!ConsumeItems(Copy, Def->Recipe, Now))
        return false;
    // Weighed after the ingredients are gone: carrying 78 kg, a recipe that uses 10 kg and yields
    // 12 kg ends at 80 and passes.
    if (GetCarriedMassKg(Copy) + static_cast<float>(Def->OutputCount) * Def->MassKg > HandCraftLimitKg)
        return false;
    Stacks = std::move(Copy);
    return true;
}

bool IsValidStack(const FKRVStack& Stack, double Now)
{
    const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId);
    return Def && IsValidStackOf(Stack, *Def, Now);
}

// Def must be the definition of the stack's own item; the id is not compared here.
bool IsValidStackOf(const FKRVStack& Stack, const FKRVItemDefinition& Def, double Now)
{
    if (!Stack.InstanceId.IsValid() || Stack.Count < 1 || Stack.Count > Def.MaxStack || Def.ContainerRequired)
        return false;
    if (!std::isfinite(Stack.Durability) || Stack.Durability < 0.f || Stack.Durability > Def.MaxDurability)
        return false;
    if (!std::isfinite(Stack.ExpiresAt) || Stack.ExpiresAt < 0.0)
        return false;
    // A spoiling item needs an expiry no later than that of a unit made now, plus a millisecond:
    // with SpoilSeconds 60 at time 100, up to 160.001. A past expiry is still valid. Other items
    // must hold exactly 0.
    if (Def.SpoilSeconds > 0.0 ? !(Stack.ExpiresAt > 0.0 && Stack.ExpiresAt <= Now + Def.SpoilSeconds + 0.001) : Stack.ExpiresAt != 0.0)
        return false;
    if (!std::isfinite(Stack.WaterLiters) || Stack.WaterLiters < 0.0 || Stack.WaterLiters > Def.FluidCapacityL)
        return false;
    // The water amount belongs to the stack as a whole, so a stack holding water must be a single
    // unit.
    return Stack.WaterLiters == 0.0 || Stack.Count == 1;
}
