// The record side of transactions, frame-tick timers and the basic survival rules.
#include "Authority/KRVSurvivalRules.h"

#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVPlayerRules.h"
#include "Records/KRVNames.h"

namespace
{
const FName NameStone("I_STONE");
const FName NameFlint("I_FLINT");
const FName NamePlant("plant");
const FName NameHand("HAND");

// Carried mass limit of a delivered craft; AddItems allows its own 0.0001 kg on top, as validation does.
constexpr float DeliveryCapacityKg = 80.f;
constexpr double NodeRenewalSeconds = 3600.0;
constexpr double CraftCooldownSeconds = 0.25;
constexpr double EquipCooldownSeconds = 0.25;
// Upper bound for each ConsumedUnits entry; ApplyCraft stops the sum here instead of letting it
// grow on.
constexpr int64 LedgerCeiling = 9007199254740000LL;

bool IsFiniteVector(const FVector& V) { return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z); }

double CountDown(double Value, double Delta) { return std::max(0.0, Value - Delta); }
} // namespace

// ---- Transactions ----

int32 CountRefugeFollowers(const FKRVWorldRecord& World, const FString& ProfileId)
{
    // The two names are joined by an or inside one test, so a creature both owned by and reserved
    // for the profile counts once.
    int32 Count = 0;
    for (const FKRVCreatureRecord& Creature : World.Creatures)
        if (Creature.Slice.FieldReserved &&
            (EqualsIgnoreCase(Creature.Slice.Owner, ProfileId) || EqualsIgnoreCase(Creature.Slice.ReservedFor, ProfileId)))
            ++Count;
    return Count;
}

FName FindEquippedToolItem(const FKRVPlayerRecord& Player)
{
    // Without this test an unset EquippedInstance would match the first stack whose InstanceId is
    // unset as well.
    if (!Player.EquippedInstance.IsValid())
        return FName();
    for (const FKRVStack& Stack : Player.Inventory)
        if (Stack.InstanceId == Player.EquippedInstance)
            return Stack.ItemId;
    // The equipped instance is not in the inventory; callers get None, the same answer as for
    // empty hands.
    return FName();
}

bool IsStorablePosition(const FVector& Position)
{
    // The limit is inclusive and applies to each axis separately, not to the distance from the
    // origin.
    return IsFiniteVector(Position) && std::abs(Position.X) <= 1000000.0 && std::abs(Position.Y) <= 1000000.0 &&
           std::abs(Position.Z) <= 1000000.0;
}

bool IsStorableRotation(const FRotator& Rotation)
{
    // Angles need only be finite; no range is imposed and nothing is wrapped.
    return std::isfinite(Rotation.Pitch) && std::isfinite(Rotation.Yaw) && std::isfinite(Rotation.Roll);
}

bool IsStorableVelocity(const FVector& Velocity)
{
    return IsFiniteVector(Velocity) && std::abs(Velocity.X) <= 10000.0 && std::abs(Velocity.Y) <= 10000.0 &&
           std::abs(Velocity.Z) <= 10000.0;
}

// ---- Frame tick ----

bool CountDownPlayerTimers(FKRVWorldRecord& World, double Delta)
{
    // Becomes true when at least one craft stands at zero, including one that ended on an earlier
    // frame and could not be delivered. Such a craft keeps its item, so it is reported again each
    // frame.
    bool bCraftFinished = false;
    for (auto& Entry : World.Players)
    {
        FKRVPlayerRecord& Player = Entry.Value;
        Player.GatherCooldown = CountDown(Player.GatherCooldown, Delta);
        Player.CraftCooldown = CountDown(Player.CraftCooldown, Delta);
        Player.TransferCooldown = CountDown(Player.TransferCooldown, Delta);
        Player.EquipCooldown = CountDown(Player.EquipCooldown, Delta);
        if (Player.CraftingItem.IsNone())
            continue;
        Player.CraftingRemaining = CountDown(Player.CraftingRemaining, Delta);
        bCraftFinished = bCraftFinished || Player.CraftingRemaining <= 0.0;
    }
    return bCraftFinished;
}

// Works on the world it is given, a copy when called from Tick, and returns how many players
// received their product.
int32 DeliverFinishedCrafts(FKRVWorldRecord& World, double Now)
{
    int32 Delivered = 0;
    for (auto& Entry : World.Players)
    {
        FKRVPlayerRecord& Player = Entry.Value;
        if (Player.CraftingItem.IsNone() || Player.CraftingRemaining > 0.0)
            continue;
        const FKRVItemDefinition* Def = FindItemDefinition(Player.CraftingItem);
        // When the product does not fit, the craft stays in place with its timer at zero and is
        // tried again on the next call.
        if (!Def || !AddItems(Player.Inventory, Player.CraftingItem, Def->OutputCount, Now, DeliveryCapacityKg))
            continue;
        // Clearing the item is what ends the task: until then HandleGather and HandleCraft turn
        // the player away.
        Player.CraftingItem = FName();
        Player.CraftOperation = FGuid();
        ++Delivered;
    }
    return Delivered;
}

// ---- Basic survival rules ----

double GetGatherCooldownSeconds(FName ItemId)
{
    if (ItemId == KRVNames::Wood)
        return 5.0;
    if (ItemId == NameStone || ItemId == NameFlint)
        return 6.0;
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    // The conditional covers the whole and-expression: a known plant gives 6 seconds, while any
    // other item, or one without a definition, gives 5.
    return Def && Def->CargoFamily == NamePlant ? 6.0 : 5.0;
}

// Thresholds are inclusive: 79 is level 1, 80 is level 2 and 200 is level 3. At 2 points a gather,
// 40 gathers from zero reach level 2.
int32 GetLevelForNaturalXp(int64 NaturalXp) { return NaturalXp >= 200 ? 3 : NaturalXp >= 80 ? 2 : 1; }

// Takes one unit from a node for one player. The caller passes a copy of the world and drops it on
// false.
bool ApplyGather(FKRVWorldRecord& Candidate, const FString& ProfileId, FName NodeId, FName ItemId, bool bUseTool,
                 FString& OutMessage)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(Candidate, ProfileId);
    int32* Stock = Candidate.Nodes.Find(NodeId);
    // HandleGather has already looked at the actor's Remaining, but the stock in the record
    // decides.
    if (!Player || !Stock || *Stock <= 0)
    {
        OutMessage = "Acercate y apunta a un recurso (3 m).";
        return false;
    }
    // Has to succeed before the stock is touched, so a full bag or an unsuitable tool costs the
    // node nothing.
    if (!GatherWithTool(Player->Inventory, Player->EquippedInstance, ItemId, bUseTool, Candidate.SimulationSeconds))
    {
        OutMessage = bUseTool ? "Herramienta incompatible, rota, no equipada o mochila llena."
                              : "Mochila llena (80 kg, incluido el peso del agua).";
        return false;
    }
    *Stock -= 1;
    Candidate.NodeHarvestCursor.FindOrAdd(NodeId) += 1;
    // Only the unit that empties the node sets its renewal time. Emptied at 1000 s, it is due at
    // 4600 s; a node with stock left gets no entry here.
    if (*Stock == 0)
        Candidate.NodeRenewAt.Add(NodeId, Candidate.SimulationSeconds + NodeRenewalSeconds);
    Player->GatherCooldown = GetGatherCooldownSeconds(ItemId);
    Player->Slice.NaturalXp += 2;
    // The level is derived again from the total each time, so it cannot drift from the experience:
    // 78 plus 2 gives 80 and level 2.
    Player->Slice.Level = GetLevelForNaturalXp(Player->Slice.NaturalXp);
    return true;
}

// One task at any station is enough, whoever owns the building, since the owner compared is that
// of the task.
bool OwnsStationTask(const FKRVWorldRecord& World, const FString& ProfileId)
{
    for (const FKRVBuildRecord& Build : World.Builds)
        for (const FKRVStationTask& Task : Build.Jobs)
            if (EqualsIgnoreCase(Task.Owner, ProfileId))
                return true;
    return false;
}

// Answers without changing anything and does not look at materials; ApplyCraft finds those out by
// trying.
bool IsHandCraftAvailable(const FKRVWorldRecord& World, const FString& ProfileId, FName ItemId)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    // Validation takes a craft timer of 0 to 60 s and a delivery of at least one unit only.
    if (!Player || !Def || Def->Recipe.Num() == 0 || Def->Station != NameHand || !std::isfinite(Def->CraftSeconds) ||
        Def->CraftSeconds < 0.f || Def->CraftSeconds > 60.f || Def->OutputCount < 1)
        return false;
    if (Player->Slice.Level < Def->UnlockLevel || !Player->Slice.Research.IsNone() || OwnsStationTask(World, ProfileId))
        return false;
    // A recipe without a research requirement is open to everyone who passed the tests above.
    return Def->RequiresResearch.IsNone() || ArrayContains(Player->Slice.Knowledge, Def->RequiresResearch);
}

// Pays for a recipe and starts its timer. Whatever the reason for a refusal, the player's
// inventory in the candidate ends as it began.
bool ApplyCraft(FKRVWorldRecord& Candidate, const FString& ProfileId, FName ItemId, FString& OutMessage)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(Candidate, ProfileId);
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    // StartCraft works on this copy, so a refusal there has changed nothing in the player's
    // record.
    TArray<FKRVStack> Inventory = Player ? Player->Inventory : TArray<FKRVStack>();
    if (!Player || !Def || !StartCraft(Inventory, ItemId, Candidate.SimulationSeconds))
    {
        OutMessage = "Faltan materiales o espacio.";
        return false;
    }
    // A recipe may not take what the player holds: validation would refuse the world.
    std::swap(Player->Inventory, Inventory);
    // HoldsEquipment takes the whole player, so the reduced inventory must already be in place for
    // the test. On refusal the second swap puts the old one back.
    if (!HoldsEquipment(*Player))
    {
        std::swap(Player->Inventory, Inventory);
        OutMessage = "Faltan materiales o espacio.";
        return false;
    }
    for (const auto& Input : Def->Recipe)
    {
        int64& Consumed = Candidate.ConsumedUnits.FindOrAdd(Input.Key);
        // The ledger adds up what recipes have consumed, item by item, and stays at its ceiling
        // once it gets there.
        Consumed = std::min(LedgerCeiling, Consumed + Input.Value);
    }
    Player->CraftingItem = ItemId;
    Player->CraftOperation = FGuid::NewGuid();
    // A recipe of 0 seconds is allowed: its timer starts at zero and the next frame's countdown
    // reports it as finished.
    Player->CraftingRemaining = Def->CraftSeconds;
    Player->CraftCooldown = CraftCooldownSeconds;
    return true;
}

// Every change of hands also resets the combat state, so the new tool does not inherit the
// durability or the attack of what was held before.
void ApplyEquip(FKRVWorldRecord& Candidate, const FString& ProfileId, const FGuid& Instance)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(Candidate, ProfileId);
    if (!Player)
        return;
    FKRVPlayerSlice& Slice = Player->Slice;
    FKRVCombatFighter& Fighter = Slice.Fighter;
    Fighter.Durability = 0.0;
    Player->EquippedInstance = Instance;
    // The slice weapon is cleared whichever Instance is passed, so equipping a tool never leaves
    // both set.
    Slice.Weapon = FGuid();
    Fighter.Cancelled = true;
    Fighter.HitSpent = true;
    // The shield and the guard go only when the hands are emptied; equipping a tool keeps them.
    if (!Instance.IsValid())
    {
        Slice.Shield = FGuid();
        Fighter.ShieldDurability = 0.0;
        Fighter.GuardRequested = false;
        Fighter.Guarding = false;
    }
    Player->EquipCooldown = EquipCooldownSeconds;
}
