// Tool repair, defeat, loot and respawn on a world copy.
#include <algorithm>
#include <cmath>

#include "Combat/KRVCombat.h"
#include "Records/KRVMassLimits.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"
#include "Records/KRVNames.h"

namespace
{
using KRVNames::Alive;
using KRVNames::Down;
using KRVNames::Dead;

constexpr double DownSeconds = 30.0;
constexpr double RespawnDelaySeconds = 30.0;
constexpr double CorpseLifetimeSeconds = 1800.0;
constexpr double LootReachSquared = 300.0 * 300.0;
// The highest sequence a request may store. Repair needs the stored value to be below it, so
// adding one cannot pass it.
constexpr int64 MaxSequence = 9007199254740000LL;
constexpr size_t MaxInventoryStacks = 1000;
const FVector RespawnPosition(-3600.0, 0.0, 100.0);

// Returns false so that a rule can set its message and leave in one statement. OutMessage is not
// touched on success.
bool Refuse(FString& OutMessage, const char* Text)
{
    OutMessage = Text;
    return false;
}

// The deduced return type gives a const pointer for a const array and a writable one otherwise.
// Adding or erasing stacks can make the pointer invalid.
template <typename TStacks>
auto* FindStack(TStacks& Stacks, const FGuid& InstanceId)
{
    auto It = std::find_if(Stacks.begin(), Stacks.end(), [&](const FKRVStack& Stack) { return Stack.InstanceId == InstanceId; });
    return It == Stacks.end() ? nullptr : &*It;
}

// A zero reference is fine; a set one must still name a stack.
bool StillHeld(const TArray<FKRVStack>& Stacks, const FGuid& InstanceId)
{
    return !InstanceId.IsValid() || FindStack(Stacks, InstanceId) != nullptr;
}

// Expired corpses are found too, so the caller has to test Expired and ExpiresAt itself.
FKRVCorpseRecord* FindCorpse(FKRVWorldRecord& World, const FGuid& Id)
{
    auto It = std::find_if(World.Corpses.begin(), World.Corpses.end(), [&](const FKRVCorpseRecord& Corpse) { return Corpse.Id == Id; });
    return It == World.Corpses.end() ? nullptr : &*It;
}

// Ends the current swing as well as the guard. It is used on going down, on death and on respawn,
// so no blow or block carries over between these states.
void DropGuard(FKRVCombatFighter& Fighter)
{
    Fighter.Cancelled = true;
    Fighter.HitSpent = true;
    Fighter.GuardRequested = false;
    Fighter.Guarding = false;
}
} // namespace

// The cost is the missing share of durability times each recipe entry, rounded up. At 50 of 100,
// an entry of 5 costs ceil(2.5) = 3. An empty map means that no repair is possible, which covers
// an undamaged tool, a stack of more than one and an item without a recipe.
TMap<FName, int32> ComputeRepairCost(const FKRVStack& Stack)
{
    TMap<FName, int32> Cost;
    const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId);
    // The negated comparisons also turn away NaN, which would pass a plain "less or equal" test.
    if (!Def || !Def->Repairable || !(Def->MaxDurability > 0.f) || Def->RepairRecipe.Num() == 0 || Stack.Count != 1 ||
        !std::isfinite(Stack.Durability) || Stack.Durability < 0.f || !(Stack.Durability < Def->MaxDurability))
        return Cost;
    const double Missing = 1.0 - static_cast<double>(Stack.Durability) / static_cast<double>(Def->MaxDurability);
    for (const auto& Entry : Def->RepairRecipe)
    {
        const double Units = static_cast<double>(Entry.Value);
        // One bad entry voids the whole cost, so a tool is not repaired for only part of its
        // recipe.
        if (!std::isfinite(Units) || Units <= 0.0)
            return {};
        // A ceiling past int32 cannot be paid from any inventory: no repair rather than a wrapped count.
        const double Needed = std::ceil(Missing * Units);
        if (!(Needed >= 1.0 && Needed <= static_cast<double>(INT32_MAX)))
            return {};
        Cost.Add(Entry.Key, static_cast<int32>(Needed));
    }
    return Cost;
}

bool FKRVRequestBudget::Spend(double Now)
{
    // A clock that went back (a new world) restarts the refill from here.
    if (RefilledAt < 0.0 || !(Now >= RefilledAt))
        RefilledAt = Now;
    Tokens = std::min(Burst, Tokens + (Now - RefilledAt) * RatePerSecond);
    RefilledAt = Now;
    if (Tokens >= 1.0)
    {
        Tokens -= 1.0;
        return true;
    }
    ++Dropped;
    ++DroppedSinceWarning;
    return false;
}

// Works on a copy of the player and writes it back last, so a refusal at any step leaves the world
// as it was.
bool ApplyToolRepair(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Tool, float ExpectedDurability, int64 Sequence)
{
    const FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    if (!Player || !(Player->Health > 0.f) || Player->StorageSequence >= MaxSequence || Sequence != Player->StorageSequence + 1 ||
        Player->TransferCooldown > 0.0 || !Player->CraftingItem.IsNone() || !std::isfinite(ExpectedDurability) || !Tool.IsValid())
        return false;
    const FKRVStack* Stack = FindStack(Player->Inventory, Tool);
    // The match is exact: if the tool has worn or been repaired since the player saw it, the
    // request is refused rather than charged at another price.
    if (!Stack || Stack->Durability != ExpectedDurability)
        return false;
    const TMap<FName, int32> Cost = ComputeRepairCost(*Stack);
    if (Cost.Num() == 0)
        return false;

    FKRVPlayerRecord Copy = *Player;
    if (!ConsumeItems(Copy.Inventory, Cost, World.SimulationSeconds))
        return false;
    // The earlier Stack points into the untouched record, and ConsumeItems may have moved or
    // removed stacks, so the tool is looked up again in the copy.
    FKRVStack* Repaired = FindStack(Copy.Inventory, Tool);
    // The materials may have taken the tool or an equipped piece; validation would refuse the rest.
    if (!Repaired || !HoldsEquipment(Copy))
        return false;
    // The definition exists, since ComputeRepairCost gives no cost without one.
    Repaired->Durability = FindItemDefinition(Repaired->ItemId)->MaxDurability;
    // Storing the sequence with the repair makes a repeat of the same request fail the "next in
    // line" test.
    Copy.StorageSequence = Sequence;
    Copy.TransferCooldown = TransferCooldownSeconds;
    FindPlayerRecordChecked(World, ProfileId) = std::move(Copy);
    return true;
}

// Call this after taking items from an inventory: it fails if the equipped piece, weapon or shield
// has been used up.
bool HoldsEquipment(const FKRVPlayerRecord& Player)
{
    return StillHeld(Player.Inventory, Player.EquippedInstance) && StillHeld(Player.Inventory, Player.Slice.Weapon) &&
           StillHeld(Player.Inventory, Player.Slice.Shield);
}

// Falls back to the first stack when the selection is unset or gone, so null means an empty
// inventory.
const FKRVStack* FindSelectedInventoryStack(const TArray<FKRVStack>& Inventory, const FGuid& Selected)
{
    if (const FKRVStack* Stack = FindStack(Inventory, Selected); Stack && Selected.IsValid())
        return Stack;
    return Inventory.empty() ? nullptr : &Inventory[0];
}

// At the limit, one expired corpse makes way. One not marked Expired is not pushed out; if there
// are none to remove, the call fails and the world is unchanged. Either path can invalidate
// pointers into World.Corpses.
bool AppendCorpse(FKRVWorldRecord& World, FKRVCorpseRecord Corpse)
{
    if (World.Corpses.size() >= static_cast<size_t>(MaxCorpses))
    {
        auto Oldest = std::find_if(World.Corpses.begin(), World.Corpses.end(), [](const FKRVCorpseRecord& C) { return C.Expired; });
        if (Oldest == World.Corpses.end())
            return false;
        World.Corpses.erase(Oldest);
    }
    World.Corpses.push_back(std::move(Corpse));
    return true;
}

// Defeat has two stages. A living player who may still be downed goes Down and keeps the
// inventory; otherwise the inventory moves to a corpse and the player is Dead. A second defeat
// while Down, or a surrender, takes the second path.
bool DefeatPlayer(FKRVWorldRecord& World, const FString& ProfileId, bool bSurrender, FString& OutMessage)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    if (!Player || Player->Slice.LifeState == Dead)
        return Refuse(OutMessage, KRVPlayerText::NoLivingBody);
    FKRVPlayerSlice& S = Player->Slice;
    const double Now = World.SimulationSeconds;
    if (bSurrender && S.LifeState != Down)
        return Refuse(OutMessage, KRVPlayerText::SurrenderOnlyDown);
    if (!bSurrender && S.LifeState == Alive && !S.DownSpent && Now >= S.ReviveBlockedUntil)
    {
        Player->Health = 0.f;
        S.Fighter.Health = 0.0;
        S.LifeState = Down;
        DropGuard(S.Fighter);
        S.Revision += 1;
        S.DownUntil = Now + DownSeconds;
        // While this flag is set, the next defeat skips the Down stage.
        S.DownSpent = true;
        return true;
    }

    FKRVCorpseRecord Corpse;
    Corpse.Id = FGuid::NewGuid();
    Corpse.Life = S.Life;
    Corpse.Owner = ProfileId;
    Corpse.Position = Player->Position;
    Corpse.ExpiresAt = Now + CorpseLifetimeSeconds;
    Corpse.Revision = 1;
    Corpse.Contents = Player->Inventory;
    const FGuid CorpseId = Corpse.Id;
    // The corpse is added before the inventory is cleared, so a failed append loses no items.
    // CorpseId was saved above because the record is moved away here.
    if (!AppendCorpse(World, std::move(Corpse)))
        return Refuse(OutMessage, KRVPlayerText::NoLivingBody);
    Player->Inventory.clear();
    S.Corpse = CorpseId;
    S.LifeState = Dead;
    S.RespawnAt = Now + RespawnDelaySeconds;
    // The inventory is now empty, so references left set would name stacks that are gone and
    // HoldsEquipment would fail.
    Player->EquippedInstance = FGuid();
    S.Weapon = FGuid();
    S.Shield = FGuid();
    Player->CraftOperation = FGuid();
    S.CraftStation = FGuid();
    Player->CraftingItem = FName();
    Player->CraftingRemaining = 0.0;
    Player->Health = 0.f;
    S.Fighter.Health = 0.0;
    S.Fighter.Durability = 0.0;
    S.Fighter.ShieldDurability = 0.0;
    DropGuard(S.Fighter);
    S.Revision += 1;
    return true;
}

// Moves items between copies of the looter and the corpse and writes both back at the end, so
// items are neither lost nor doubled by a late refusal.
bool LootCorpse(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& CorpseId, int64 ExpectedRevision, const FGuid& Item,
                int32 Count, int64 Sequence, FString& OutMessage)
{
    const double Now = World.SimulationSeconds;
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    FKRVCorpseRecord* Corpse = FindCorpse(World, CorpseId);
    // ExpectedRevision settles races: each successful loot raises the revision, so a second player
    // acting on the older view is refused.
    if (!Player || !Corpse || Player->Slice.LifeState != Alive || Corpse->Expired || Now >= Corpse->ExpiresAt ||
        Corpse->Revision != ExpectedRevision || Count <= 0 || FVector::DistSquared(Player->Position, Corpse->Position) > LootReachSquared)
        return Refuse(OutMessage, KRVPlayerText::LootOutOfReach);

    FKRVPlayerRecord Looter = *Player;
    FKRVCorpseRecord Body = *Corpse;
    if (!IsActionSequenceInWindow(Looter.Slice.IntentSequence, Sequence) || Sequence > MaxSequence)
        return Refuse(OutMessage, KRVPlayerText::LootSequence);
    Looter.Slice.IntentSequence = Sequence;

    FKRVStack* Source = FindStack(Body.Contents, Item);
    // Loot is pushed as a new stack and not merged, which is why a full stack list refuses even an
    // item already carried.
    if (!Source || Source->Count < Count || Looter.Inventory.size() >= MaxInventoryStacks)
        return Refuse(OutMessage, KRVPlayerText::LootGone);
    if (!FindItemDefinition(Source->ItemId))
        return Refuse(OutMessage, KRVPlayerText::LootNoRoom);

    FKRVStack Taken = *Source;
    Taken.Count = Count;
    // Taking the whole stack keeps its InstanceId. Taking 3 of 10 leaves 7 in the corpse, and the
    // part taken gets a new id so that two stacks do not share one. Taken was copied first because
    // the erase makes Source invalid.
    if (Count == Source->Count)
        Body.Contents.erase(Body.Contents.begin() + (Source - Body.Contents.data()));
    else
    {
        Source->Count -= Count;
        Taken.InstanceId = FGuid::NewGuid();
    }
    Looter.Inventory.push_back(std::move(Taken));
    // The player's load, water and a running craft's unit included, under validation's own bound.
    if (!KRVMassLimits::PlayerLoadFits(Looter))
        return Refuse(OutMessage, KRVPlayerText::LootNoRoom);

    Looter.Slice.Revision += 1;
    Body.Revision += 1;
    *Player = std::move(Looter);
    *Corpse = std::move(Body);
    return true;
}

bool RespawnPlayer(FKRVWorldRecord& World, const FString& ProfileId, FString& OutMessage)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    // Respawn is allowed from the exact moment RespawnAt is reached.
    if (!Player || Player->Slice.LifeState != Dead || Player->Slice.RespawnAt > World.SimulationSeconds)
        return Refuse(OutMessage, KRVPlayerText::RespawnWait);
    FKRVPlayerSlice& S = Player->Slice;
    // DefeatPlayer emptied these. Anything found here now stops the respawn instead of being
    // carried into the new life.
    if (!Player->Inventory.empty() || S.Weapon.IsValid() || S.Shield.IsValid())
        return Refuse(OutMessage, KRVPlayerText::RespawnNotEmpty);
    S.Life = FGuid::NewGuid();
    S.LifeState = Alive;
    Player->Health = 200.f;
    // Validation compares the two healths exactly.
    S.Fighter.Health = static_cast<double>(Player->Health);
    S.Fighter.Stamina = 100.0;
    DropGuard(S.Fighter);
    Player->Position = RespawnPosition;
    Player->Rotation = FRotator();
    S.DisconnectedAt = -1.0;
    S.Crouched = false;
    S.Falling = false;
    S.Velocity = FVector();
    S.Revision += 1;
    return true;
}
