// Whole-record validation of the world record.
#include <cmath>

#include "KRVCamp.h"
#include "KRVCreature.h"
#include "KRVPrototype.h"

namespace
{
// Lies below 2^53 (9007199254740992), so a sequence up to this limit converts to a double and back
// without loss.
constexpr int64 MaxLedger = 9007199254740000LL;
// The extra 0.0001 lets a load of 80 pass even when summing floats lands slightly above it.
constexpr float PlayerMassLimitKg = 80.0001f;

bool IsFinite(double V) { return std::isfinite(V); }
// Both ends are included, and NaN or infinity fails before the comparisons.
bool InRange(double V, double Lo, double Hi) { return std::isfinite(V) && V >= Lo && V <= Hi; }

// Accepts exactly 64 hexadecimal digits in either case; the length is settled before the
// characters are looked at.
bool IsProfileId(const FString& Key)
{
    if (Key.size() != 64)
        return false;
    for (char C : Key)
        if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F')))
            return false;
    return true;
}

bool IsFiniteVector(const FVector& V) { return IsFinite(V.X) && IsFinite(V.Y) && IsFinite(V.Z); }

// Checks one player and stops at the first broken rule, naming it in Error; on success Error is
// left as it was. The two sets belong to the caller and grow from player to player, so an item or
// craft operation held by two players is caught at the second one.
bool ValidatePlayer(const FKRVWorldRecord& Record, const FString& ProfileId, const FKRVPlayerRecord& Player, TSet<FGuid>& SeenInstanceIds,
                    TSet<FGuid>& SeenCraftOperations, FString& Error)
{
    const double Now = Record.SimulationSeconds;
    const FRotator& R = Player.Rotation;
    // The finite tests must come before the std::max, because comparisons with NaN are false and
    // could hide a bad coordinate. A coordinate of exactly 1000000 still passes.
    if (!IsProfileId(ProfileId) || !IsFiniteVector(Player.Position) || !IsFinite(R.Pitch) || !IsFinite(R.Yaw) || !IsFinite(R.Roll) ||
        std::max({std::fabs(Player.Position.X), std::fabs(Player.Position.Y), std::fabs(Player.Position.Z)}) > 1000000.0 ||
        !InRange(Player.Health, 0.0, 200.0) || Player.Inventory.size() > 1000)
    {
        Error = "Invalid player";
        return false;
    }
    for (const FKRVStack& Stack : Player.Inventory)
    {
        const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId);
        // Def is tested first since the later terms read through it.
        if (!Def || !IsValidStack(Stack, Now) || !Stack.InstanceId.IsValid() || SeenInstanceIds.Contains(Stack.InstanceId) ||
            Stack.Count < 1 || Stack.Count > Def->MaxStack || !InRange(Stack.Durability, 0.0, Def->MaxDurability))
        {
            Error = "Invalid or duplicated item instance";
            return false;
        }
        SeenInstanceIds.Add(Stack.InstanceId);
        // An equipped stack must be a tool with enough durability left for one more unit. With a
        // cost of 1 per unit, durability 1 passes and 0 fails.
        if (Stack.InstanceId == Player.EquippedInstance && (Def->ToolTargetFamily.IsNone() || !(Stack.Durability >= Def->ToolUnitDurability)))
        {
            Error = "Invalid equipped tool";
            return false;
        }
    }
    const float Mass = GetCarriedMassKg(Player.Inventory);
    // No equipped ID means empty hands and is accepted. A valid ID must belong to a stack carried
    // here, which the loop above cannot tell because it only looks at stacks that exist.
    const bool bEquippedHeld = !Player.EquippedInstance.IsValid() ||
                               std::any_of(Player.Inventory.begin(), Player.Inventory.end(),
                                           [&](const FKRVStack& Stack) { return Stack.InstanceId == Player.EquippedInstance; });
    // Written as a negated <= so that a NaN mass is refused too.
    if (!bEquippedHeld || !(Mass <= PlayerMassLimitKg))
    {
        Error = "Invalid equipment or mass";
        return false;
    }
    // Zero is allowed here, for a player who has not built or stored anything, unlike the journal
    // sequence in Validate, which starts at 1.
    if (Player.ConstructionSequence < 0 || Player.ConstructionSequence > MaxLedger || Player.StorageSequence < 0 ||
        Player.StorageSequence > MaxLedger)
    {
        Error = "Invalid player operation sequence";
        return false;
    }
    for (double Timer : {Player.CraftingRemaining, Player.GatherCooldown, Player.CraftCooldown, Player.EquipCooldown, Player.TransferCooldown})
        if (!InRange(Timer, 0.0, 60.0))
        {
            Error = "Invalid simulation timer";
            return false;
        }
    if (Player.CraftingItem.IsNone())
    {
        // With no item being crafted, neither a running timer nor an operation ID may be left
        // behind.
        if (Player.CraftingRemaining != 0.0 || Player.CraftOperation.IsValid())
        {
            Error = "Orphaned craft timer";
            return false;
        }
        return true;
    }
    const FKRVItemDefinition* Craft = FindItemDefinition(Player.CraftingItem);
    // The finished item must still fit on top of the present load, since it arrives after the
    // inputs have gone. Carrying 79 kg with a 2 kg product gives 81 and is refused.
    if (!Craft || Craft->Recipe.Num() == 0 || Player.CraftingRemaining > Craft->CraftSeconds || !Player.CraftOperation.IsValid() ||
        SeenCraftOperations.Contains(Player.CraftOperation) || !(Mass + Craft->MassKg <= PlayerMassLimitKg))
    {
        Error = "Invalid craft reservation";
        return false;
    }
    SeenCraftOperations.Add(Player.CraftOperation);
    return true;
}
} // namespace

// Runs from cheap identity checks to the contents, so nodes and players are read only in a record
// of the right format, world and definitions. The first failure fills Error and ends the check.
bool FKRVWorldRecord::Validate(const FKRVWorldRecord& Record, const FString& ExpectedSlot, const FString& ExpectedItemDigest, FString& Error)
{
    if (Record.SchemaVersion != 8 || Record.PrototypeFormat != 5 || !EqualsIgnoreCase(Record.GeneratorVersion, "prototype-arena-1"))
    {
        Error = "Unsupported schema, format or generator";
        return false;
    }
    if (!EqualsIgnoreCase(Record.WorldSlot, ExpectedSlot) || !Record.WorldId.IsValid() || Record.DefinitionsHash.empty() ||
        !EqualsIgnoreCase(Record.DefinitionsHash, ExpectedItemDigest))
    {
        Error = "World authority or definitions mismatch";
        return false;
    }
    if (Record.LastCommittedLsn < 1 || Record.LastCommittedLsn > MaxLedger || !Record.LastOperationId.IsValid())
    {
        Error = "Invalid journal sequence";
        return false;
    }
    const TMap<FName, int32> Contract = GetResourceNodeContract();
    // Equal counts here, together with finding each contract key in the loop below, prove that the
    // record has exactly the contract's nodes and no extra ones.
    if (!InRange(Record.SimulationSeconds, 0.0, 9007199254.0) || Record.Nodes.Num() != Contract.Num() || Record.Players.Num() > 64)
    {
        Error = "Invalid world state";
        return false;
    }
    for (const auto& Node : Contract)
    {
        const int32* Stock = Record.Nodes.Find(Node.Key);
        // A depleted node with 0 is valid, and so is a full 30; a key that is absent gives a null
        // pointer and fails.
        if (!Stock || *Stock < 0 || *Stock > 30)
        {
            Error = "Invalid resource node";
            return false;
        }
    }
    // Declared outside the loop so that uniqueness holds across the whole world and not just
    // within one player.
    TSet<FGuid> SeenInstanceIds;
    TSet<FGuid> SeenCraftOperations;
    for (const auto& Player : Record.Players)
        if (!ValidatePlayer(Record, Player.Key, Player.Value, SeenInstanceIds, SeenCraftOperations, Error))
            return false;
    return true;
}

// Builds a world with no players. Its hashes and nodes come from the current definitions, and the
// nodes come from the same contract that Validate compares against.
FKRVWorldRecord MakeNewWorldRecord(const FString& Slot)
{
    FKRVWorldRecord Record;
    Record.WorldSlot = Slot;
    Record.DefinitionsHash = HashItemDefinitions();
    Record.WorldId = FGuid::NewGuid();
    Record.BuildDefinitionsHash = HashBuildDefinitions();
    Record.CreatureDefinitionsHash = HashCreatureDefinitions();
    // Needs WorldId to be set already, because the creature record is made from it.
    Record.Creatures.push_back(MakeWildCreatureRecord(Record.WorldId));
    Record.Nodes = GetResourceNodeContract();
    return Record;
}
