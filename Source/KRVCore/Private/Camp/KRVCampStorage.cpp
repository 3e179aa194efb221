// Chest and station storage: one revisioned transfer between a player's inventory and a piece.
#include <algorithm>

#include "Camp/KRVCamp.h"
#include "Records/KRVMassLimits.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceRules.h"

namespace
{
const FName Complete("Complete");

// The returned pointer aims into the array itself, so it holds only until that array is next
// changed. Null means no stack has this id.
const FKRVStack* FindStack(const TArray<FKRVStack>& Stacks, const FGuid& InstanceId)
{
    auto It = std::find_if(Stacks.begin(), Stacks.end(), [&](const FKRVStack& Stack) { return Stack.InstanceId == InstanceId; });
    return It == Stacks.end() ? nullptr : &*It;
}

// Clears whatever still refers to an item that has left the inventory. The id is tested against
// each slot separately because one item may fill more than one.
void Unequip(FKRVPlayerRecord& Player, const FGuid& Item)
{
    if (Item == Player.EquippedInstance)
        Player.EquippedInstance = FGuid();
    FKRVCombatFighter& Fighter = Player.Slice.Fighter;
    if (Item == Player.Slice.Weapon)
    {
        Player.Slice.Weapon = FGuid();
        Fighter.Durability = 0.0;
        Fighter.Cancelled = true;
        Fighter.HitSpent = true;
    }
    if (Item == Player.Slice.Shield)
    {
        Player.Slice.Shield = FGuid();
        Fighter.ShieldDurability = 0.0;
        Fighter.GuardRequested = false;
        Fighter.Guarding = false;
    }
}
} // namespace

// Returns true only after both records are replaced. Every check and the move itself work on
// copies, so a false return leaves the world as it was.
bool ApplyStorageTransfer(FKRVWorldRecord& World, const FString& ProfileId, const FGuid& Chest, int64 Revision, int64 Sequence,
                          const FGuid& Item, int32 Count, bool bDeposit)
{
    FKRVPlayerRecord* Player = FindPlayerRecord(World, ProfileId);
    FKRVBuildRecord* Piece = FindBuildRecord(World.Builds, Chest);
    if (!Player || !Piece || !EqualsIgnoreCase(Piece->Owner, ProfileId))
        return false;
    const FKRVBuildDefinition* Def = FindBuildDefinition(Piece->Definition);
    // The negated comparison also turns away a NaN capacity. A request made against an older
    // revision of the piece fails here.
    if (!Def || !(Def->StorageKg > 0.f) || Piece->Stage != Complete || Piece->Revision != Revision)
        return false;
    // The sequence is compared, never computed from the client's value.
    if (Player->StorageSequence >= MaxOperationSequence || Sequence != Player->StorageSequence + 1 || Player->TransferCooldown > 0.0 || Count <= 0)
        return false;

    FKRVPlayerRecord PlayerCopy = *Player;
    FKRVBuildRecord PieceCopy = *Piece;
    TArray<FKRVStack>& Source = bDeposit ? PlayerCopy.Inventory : PieceCopy.Contents;
    TArray<FKRVStack>& Destination = bDeposit ? PieceCopy.Contents : PlayerCopy.Inventory;
    const FKRVStack* Stack = FindStack(Source, Item);
    // A destination already holding 1000 stacks is refused before any move is tried.
    if (!Stack || Count > Stack->Count || Destination.size() >= 1000)
        return false;
    const double Now = World.SimulationSeconds;
    // An expiry of zero or below means the stack does not spoil; one equal to Now already counts
    // as spoiled.
    const bool bSpoiled = Stack->ExpiresAt > 0.0 && Stack->ExpiresAt <= Now;
    // A stack holding water moves whole or not at all.
    if (!IsValidStack(*Stack, Now) || bSpoiled || (Stack->WaterLiters > 0.0 && Count != Stack->Count))
        return false;

    // Mass already promised to unfinished work is held back. With 100 kg of storage and two jobs
    // reserving 15 and 5 kg, MoveStack gets a limit of 80.
    double CapacityKg = bDeposit ? static_cast<double>(Def->StorageKg) : static_cast<double>(KRVMassLimits::PlayerLimitKg);
    if (bDeposit)
        for (const FKRVStationTask& Job : PieceCopy.Jobs)
            CapacityKg -= Job.ReservedOutputKg;
    else if (!PlayerCopy.CraftingItem.IsNone())
        CapacityKg -= static_cast<double>(GetPendingCraftMassKg(PlayerCopy));
    if (!MoveStack(Source, Destination, Item, Count, CapacityKg, Now, bDeposit ? EKRVMassTolerance::Storage : EKRVMassTolerance::Inventory))
        return false;
    // The lists as validation sums them must still pass its mass rows.
    if (bDeposit ? !(KRVMassLimits::ChestLoadFits(PieceCopy) && KRVMassLimits::StationOutputFits(PieceCopy))
                 : !KRVMassLimits::PlayerLoadFits(PlayerCopy))
        return false;
    if (bDeposit)
        Unequip(PlayerCopy, Item);

    PieceCopy.Revision += 1;
    // With 7 stored, only 8 is accepted; repeating 8 then fails because 9 is expected.
    PlayerCopy.StorageSequence = Sequence;
    PlayerCopy.TransferCooldown = TransferCooldownSeconds;
    *Player = std::move(PlayerCopy);
    *Piece = std::move(PieceCopy);
    return true;
}
