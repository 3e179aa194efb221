// Whole-record validation of the world record.
#include <cmath>

#include "Async.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Records/KRVContentFiles.h"
#include "Records/KRVPrototype.h"
#include "Records/KRVMassLimits.h"
#include "Records/KRVRecordChecks.h"
#include "Records/KRVNames.h"

using namespace KRVRecordChecks;

namespace
{
// Just under 2^53 (9007199254740992), so every whole number up to this bound is exact when held as
// a double.
constexpr int64 MaxLedger = 9007199254740000LL;


bool IsProfileId(const FString& Key)
{
    // A profile id is exactly 64 hexadecimal digits, in either letter case; the empty string fails
    // here too.
    if (Key.size() != 64)
        return false;
    for (char C : Key)
        if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F')))
            return false;
    return true;
}


// Without the sets (nullptr) the player is checked on everything but the ids other records hold.
bool ValidatePlayer(const FKRVWorldRecord& Record, const FString& ProfileId, const FKRVPlayerRecord& Player, TSet<FGuid>* SeenInstanceIds,
                    TSet<FGuid>* SeenCraftOperations, FString& Error)
{
    const double Now = Record.SimulationSeconds;
    const FRotator& R = Player.Rotation;
    // The finiteness tests come before the distance test because a NaN compares false with
    // everything and could slip past the limit. Each axis may reach 1000000 either side of the
    // origin.
    if (!IsProfileId(ProfileId) || !IsFiniteVector(Player.Position) || !IsFinite(R.Pitch) || !IsFinite(R.Yaw) || !IsFinite(R.Roll) ||
        std::max({std::fabs(Player.Position.X), std::fabs(Player.Position.Y), std::fabs(Player.Position.Z)}) > 1000000.0 ||
        !InRange(Player.Health, 0.0, 200.0) || Player.Inventory.size() > 1000)
    {
        Error = "Invalid player";
        return false;
    }
    // One definition lookup a stack: every stack that passes has one, so the mass summed here in
    // order is GetCarriedMassKg's.
    float Mass = 0.f;
    for (const FKRVStack& Stack : Player.Inventory)
    {
        const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId);
        // IsValidStackOf holds the id, count and durability checks.
        if (!Def || !IsValidStackOf(Stack, *Def, Now) || (SeenInstanceIds && SeenInstanceIds->Contains(Stack.InstanceId)))
        {
            Error = "Invalid or duplicated item instance";
            return false;
        }
        if (SeenInstanceIds)
            SeenInstanceIds->Add(Stack.InstanceId);
        // Whatever is equipped must be a tool with a target family and enough durability for one
        // more unit of work. Writing it as !(a >= b) also refuses a NaN durability.
        if (Stack.InstanceId == Player.EquippedInstance && (Def->ToolTargetFamily.IsNone() || !(Stack.Durability >= Def->ToolUnitDurability)))
        {
            Error = "Invalid equipped tool";
            return false;
        }
        Mass = AddStackMassKg(Mass, Stack, *Def);
    }
    // The loop above judges the equipped stack only if it meets it, so an id that matches no
    // carried stack has to be caught here. An invalid id means nothing is equipped.
    const bool bEquippedHeld = !Player.EquippedInstance.IsValid() ||
                               std::any_of(Player.Inventory.begin(), Player.Inventory.end(),
                                           [&](const FKRVStack& Stack) { return Stack.InstanceId == Player.EquippedInstance; });
    if (!bEquippedHeld || !KRVMassLimits::PlayerMassFits(Mass))
    {
        Error = "Invalid equipment or mass";
        return false;
    }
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
    // Crafting item, remaining time and operation id belong together: with no item, the time must
    // be exactly 0 and the id unset.
    if (Player.CraftingItem.IsNone())
    {
        if (Player.CraftingRemaining != 0.0 || Player.CraftOperation.IsValid())
        {
            Error = "Orphaned craft timer";
            return false;
        }
        return true;
    }
    const FKRVItemDefinition* Craft = FindItemDefinition(Player.CraftingItem);
    // The remaining time may not exceed the recipe's own duration, and the mass check takes the
    // finished item into account beside what is already carried.
    if (!Craft || Craft->Recipe.Num() == 0 || Player.CraftingRemaining > Craft->CraftSeconds || !Player.CraftOperation.IsValid() ||
        (SeenCraftOperations && SeenCraftOperations->Contains(Player.CraftOperation)) || !KRVMassLimits::CraftReservationFits(Mass, Craft->MassKg))
    {
        Error = "Invalid craft reservation";
        return false;
    }
    // Reached only once the whole reservation has passed, so a refused player's craft operation
    // never enters the set.
    if (SeenCraftOperations)
        SeenCraftOperations->Add(Player.CraftOperation);
    return true;
}

// Below this many stacks in all the players are checked on this thread alone: the players are then a
// small part of a record's checks, and the workers would cost more than they save.
constexpr size_t PlayersApartStacks = 8192;
// Upper limit on the pieces CheckPlayersInParts makes; small player counts give fewer pieces with
// anything in them.
constexpr int32 PlayerParts = 4;

// Players [Begin, End) of the record, each on everything but the ids other records hold.
void CheckPlayersAlone(const FKRVWorldRecord& Record, int32 Begin, int32 End, TArray<uint8>& OutPassed)
{
    for (int32 I = Begin; I < End; ++I)
    {
        const auto& Player = *(Record.Players.begin() + I);
        // The message is dropped on purpose: after a failure ValidatePlayers repeats the checks in
        // order and takes the error from there.
        FString Ignored;
        // Each index is written by one piece only, and the array already has its full size, so the
        // pieces need no lock.
        OutPassed[size_t(I)] = ValidatePlayer(Record, Player.Key, Player.Value, nullptr, nullptr, Ignored) ? 1 : 0;
    }
}

// Cuts one piece off the front and recurses on the rest with one part fewer. With 64 players and 4
// parts the cuts fall at 16, 32 and 48, giving four pieces of 16.
void CheckPlayersInParts(const FKRVWorldRecord& Record, int32 Begin, int32 End, int32 Parts, TArray<uint8>& OutPassed)
{
    if (Parts < 2 || End - Begin < 2)
        return CheckPlayersAlone(Record, Begin, End, OutPassed);
    // Rounds down, so the front piece can be empty: 2 players in 4 parts give 0, 0, 1 and 1.
    const int32 Cut = Begin + (End - Begin) / Parts;
    // The lambdas capture this frame's locals by reference, so RunBeside must not return before
    // both have finished.
    RunBeside([&] { CheckPlayersInParts(Record, Cut, End, Parts - 1, OutPassed); }, [&] { CheckPlayersAlone(Record, Begin, Cut, OutPassed); });
}

// The ids every player adds in one pass, in its order; false at the first one already there.
bool AddPlayerIds(const FKRVWorldRecord& Record, TSet<FGuid>& SeenInstanceIds, TSet<FGuid>& SeenCraftOperations)
{
    // Adds the ids without judging them; the result counts only together with the flags from
    // CheckPlayersAlone. After false the sets are left partly filled and the caller has to empty
    // them.
    for (const auto& Player : Record.Players)
    {
        for (const FKRVStack& Stack : Player.Value.Inventory)
            if (!SeenInstanceIds.Add(Stack.InstanceId))
                return false;
        // Uses the same condition as ValidatePlayer: without a crafting item the operation id is
        // not recorded.
        if (!Player.Value.CraftingItem.IsNone() && !SeenCraftOperations.Add(Player.Value.CraftOperation))
            return false;
    }
    return true;
}

// Every player, with the first error in record order. A large record's players are checked side by
// side on everything but the ids, while this thread adds their ids to the sets as one pass would;
// when all of that passes, so does one pass, with the same sets. Anything else (the rare refusal)
// runs the one pass again from the start, which gives its first error exactly. Only once the item
// catalog is loaded, so that its file is read where one pass would read it.
bool ValidatePlayers(const FKRVWorldRecord& Record, TSet<FGuid>& SeenInstanceIds, TSet<FGuid>& SeenCraftOperations, FString& Error)
{
    size_t Stacks = 0;
    for (const auto& Player : Record.Players)
        Stacks += Player.Value.Inventory.size();
    // Every stack of a valid record adds its id: no rehash on the way. At most what 64 players may hold.
    SeenInstanceIds.Reserve(int32(std::min<size_t>(Stacks, 64000)));
    // A valid player holds at most 1000 stacks, so a valid record needs nine players or more to
    // reach the threshold.
    if (Record.Players.Num() >= 2 && Stacks >= PlayersApartStacks && IsItemCatalogLoaded())
    {
        TArray<uint8> Passed(size_t(Record.Players.Num()), 0);
        bool bIdsUnique = false;
        RunBeside([&] { CheckPlayersInParts(Record, 0, Record.Players.Num(), PlayerParts, Passed); },
                  [&] { bIdsUnique = AddPlayerIds(Record, SeenInstanceIds, SeenCraftOperations); });
        // Both halves must hold: the flags say nothing about duplicates between players, and
        // unique ids say nothing about the rest of a player.
        if (bIdsUnique && std::all_of(Passed.begin(), Passed.end(), [](uint8 P) { return P != 0; }))
            return true;
        // The attempt above has already stored ids. Left in place, they would make the pass below
        // report valid stacks as duplicates.
        SeenInstanceIds.Empty();
        SeenCraftOperations.Empty();
    }
    for (const auto& Player : Record.Players)
        if (!ValidatePlayer(Record, Player.Key, Player.Value, &SeenInstanceIds, &SeenCraftOperations, Error))
            return false;
    return true;
}
} // namespace

// Runs from cheap header checks to the full contents and stops at the first failure. Later steps
// lean on earlier ones: the bound on SimulationSeconds is set here before any check does
// arithmetic with it, and the id set filled by the players is handed on to the camp and slice
// checks.
bool FKRVWorldRecord::Validate(const FKRVWorldRecord& Record, const FString& ExpectedSlot, const FString& ExpectedItemDigest, FString& Error)
{
    if (Record.SchemaVersion != 8 || Record.PrototypeFormat != 5 || !EqualsIgnoreCase(Record.GeneratorVersion, "prototype-arena-1"))
    {
        Error = "Unsupported schema, format or generator";
        return false;
    }
    // An empty digest is refused by itself, since it would otherwise match an empty expected
    // digest.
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
    // The time limit keeps SimulationSeconds times 1000000 below 2^53, which the microsecond
    // cursor check of the creatures depends on.
    if (!InRange(Record.SimulationSeconds, 0.0, 9007199254.0) || Record.Nodes.Num() != Contract.Num() || Record.Players.Num() > 64)
    {
        Error = "Invalid world state";
        return false;
    }
    // The counts are already equal, so finding every contract node also proves that the record
    // holds no extra ones.
    for (const auto& Node : Contract)
    {
        const int32* Stock = Record.Nodes.Find(Node.Key);
        if (!Stock || *Stock < 0 || *Stock > 30)
        {
            Error = "Invalid resource node";
            return false;
        }
    }
    TSet<FGuid> SeenInstanceIds;
    TSet<FGuid> SeenCraftOperations;
    if (!ValidatePlayers(Record, SeenInstanceIds, SeenCraftOperations, Error))
        return false;
    // SeenInstanceIds still holds the players' stacks here, so a stack also found in a corpse or a
    // creature's cargo counts as a duplicate.
    return Record.ValidateCampRecords(SeenInstanceIds, Error) && ValidateCreatures(Record, Error) &&
           ValidateSliceWorld(Record, SeenInstanceIds, Error);
}

// The caller's set spans many inventories, which is how one stack in two places is found. On
// failure the ids added so far stay in it, so the set is of no use for a second try.
bool ValidateInventory(const TArray<FKRVStack>& Stacks, double CapacityKg, double Now, TSet<FGuid>& SeenInstanceIds)
{
    if (Stacks.size() > 1000 || !KRVMassLimits::CargoMassFits(GetCarriedMassKg(Stacks), CapacityKg))
        return false;
    for (const FKRVStack& Stack : Stacks)
        if (!IsValidStack(Stack, Now) || !SeenInstanceIds.Add(Stack.InstanceId))
            return false;
    return true;
}

namespace
{
// Ids of the run that must be unique, one set each.
struct FSliceSeen
{
    // Adding an id also tests it: Add returns false when the id is already there. One instance
    // therefore has to serve the whole run.
    TSet<FGuid> Lives;
    TSet<FGuid> Tasks;
    TSet<FGuid> Corpses;
    TSet<FGuid> Captures;
};

bool InLedger(int64 V) { return V >= 0 && V <= MaxLedger; }
// An empty id stands for nobody and passes; any other must name a player in this record.
bool IsNoneOrPlayer(const FKRVWorldRecord& Record, const FString& ProfileId) { return ProfileId.empty() || Record.Players.Contains(ProfileId); }
bool AllWithin(std::initializer_list<double> Values, double Lo, double Hi)
{
    return std::all_of(Values.begin(), Values.end(), [&](double V) { return InRange(V, Lo, Hi); });
}

// The result points into the array, so it holds only until the array changes; null means no stack
// has that id.
const FKRVStack* FindStack(const TArray<FKRVStack>& Stacks, const FGuid& InstanceId)
{
    for (const FKRVStack& Stack : Stacks)
        if (Stack.InstanceId == InstanceId)
            return &Stack;
    return nullptr;
}

// An unset id is an empty slot and passes. Otherwise the player must carry that very stack, of the
// named item and with a count of one; a durability of 0 is still accepted.
bool IsHeldEquipment(const FKRVPlayerRecord& Player, const FGuid& InstanceId, const char* ItemId)
{
    if (!InstanceId.IsValid())
        return true;
    const FKRVStack* Stack = FindStack(Player.Inventory, InstanceId);
    return Stack && Stack->Count == 1 && Stack->Durability >= 0.f && Stack->ItemId == FName(ItemId);
}

// Returns null when the player passes and otherwise the error text, as the other Check functions
// below do.
const char* CheckSlicePlayer(const FKRVWorldRecord& Record, const FKRVPlayerRecord& Player, FSliceSeen& Seen)
{
    const double Now = Record.SimulationSeconds;
    const FKRVPlayerSlice& S = Player.Slice;
    const FKRVCombatFighter& F = S.Fighter;
    if (!S.Life.IsValid() || !Seen.Lives.Add(S.Life))
        return "Invalid player slice identity or progression";
    // The level is not free but follows from the experience: 79 gives level 1, 80 gives 2, 199
    // still 2, and 200 gives 3. Code that changes one must update the other.
    const int32 ExpectedLevel = S.NaturalXp >= 200 ? 3 : (S.NaturalXp >= 80 ? 2 : 1);
    if (S.Revision < 1 || S.Level < 1 || S.Level > 3 || !InLedger(S.NaturalXp) || !InLedger(S.IntentSequence) || S.Knowledge.size() > 32 ||
        S.Level != ExpectedLevel)
        return "Invalid player slice identity or progression";
    // Alive has to agree with health above 0. ValidatePlayer has already ruled out negative
    // health, so a player who is down or dead has exactly 0.
    const bool bAlive = S.LifeState == KRVNames::Alive;
    if (!bAlive && S.LifeState != KRVNames::Down && S.LifeState != KRVNames::Dead)
        return "Unknown defeat state";
    // The fighter holds the record's float health widened, exactly.
    if (bAlive != (Player.Health > 0.f) || F.Health != static_cast<double>(Player.Health) || !InRange(F.Stamina, 0.0, 100.0) ||
        !InRange(F.Durability, 0.0, 220.0) || !InRange(F.ShieldDurability, 0.0, 180.0) || !IsFinite(F.WeaponAim.Pitch) ||
        !IsFinite(F.WeaponAim.Yaw) || !IsFinite(F.WeaponAim.Roll))
        return "Invalid shared combat state";
    // One wide window covers all of these times. At Now = 1000 a value from -100 to 87400 passes,
    // so a deadline can lie up to a day ahead.
    if (!AllWithin({S.CombatUntil, S.DownUntil, S.RespawnAt, S.ReviveBlockedUntil, S.ResearchRemaining, S.ResearchCursor, S.DisconnectedAt,
                    S.DodgeUntil, S.DodgeFrom, S.RefugeEntryBlockedUntil, S.RestGraceUntil, F.AttackStart, F.WindupEnd, F.ActiveEnd, F.ReadyAt,
                    F.LastExertion, F.ControlEnd, F.ImmuneUntil},
                   -100.0, Now + 86400.0))
        return "Invalid combat/research deadline";
    const FVector& Dir = S.DodgeDirection;
    // The direction must be flat and of unit length only while the dodge is running; afterwards
    // finite numbers are enough.
    const bool bDodging = S.DodgeUntil > Now;
    const double Horizontal = Dir.X * Dir.X + Dir.Y * Dir.Y;
    // The lease must not end before it starts and may last 0.6 seconds plus a small tolerance. The
    // squared length may lie between 0.98 and 1.02, which lets the length be off by about one
    // percent.
    if (!IsBoundedVector(S.Velocity, 10000.0) || !IsFiniteVector(Dir) || !(S.DodgeFrom <= S.DodgeUntil) || S.DodgeUntil - S.DodgeFrom > 0.601 ||
        (bDodging && (std::fabs(Dir.Z) > 0.001 || Horizontal < 0.98 || Horizontal > 1.02)))
        return "Invalid durable movement lease";
    if (!IsHeldEquipment(Player, S.Weapon, "I_SPEAR") || !IsHeldEquipment(Player, S.Shield, "I_SHIELD_WOOD"))
        return "Foreign combat equipment";
    // A death must empty the inventory and clear all three equipment ids in the same change that
    // sets the state, or the record is refused.
    if (S.LifeState == KRVNames::Dead &&
        (!Player.Inventory.empty() || S.Weapon.IsValid() || S.Shield.IsValid() || Player.EquippedInstance.IsValid()))
        return "Dead inventory was not transferred atomically";
    return nullptr;
}

const char* CheckStations(const FKRVWorldRecord& Record, FSliceSeen& Seen)
{
    const double Now = Record.SimulationSeconds;
    // A separate pass, so a bad reserve at any build is reported before a bad task at another.
    for (const FKRVBuildRecord& Build : Record.Builds)
        if (!InRange(Build.FuelSeconds, 0.0, 86400.0) || !InRange(Build.WaterLiters, 0.0, 200.0))
            return "Invalid station reserve";
    for (const FKRVBuildRecord& Build : Record.Builds)
    {
        if (Build.Jobs.size() > 24)
            return "Station task capacity exceeded";
        for (const FKRVStationTask& Job : Build.Jobs)
        {
            // Comparing the two IsNone results demands exactly one of Item and Research: both set
            // or both unset fails. Task ids must be unique across all stations, and the cursor may
            // lead the clock by no more than a millisecond.
            if (!Job.Id.IsValid() || !Seen.Tasks.Add(Job.Id) || !Record.Players.Contains(Job.Owner) || Job.Item.IsNone() == Job.Research.IsNone() ||
                !InRange(Job.Remaining, 0.0, 60.0) || !InRange(Job.Cursor, 0.0, Now + 0.001) || !InRange(Job.ReservedOutputKg, 0.0, 200.0))
                return "Invalid paid station task";
            // Each paid input must be a known item with an amount from 1 to 1000; an entry of zero
            // is refused rather than ignored.
            for (const auto& Input : Job.PaidInputs)
                if (!FindItemDefinition(Input.Key) || Input.Value < 1 || Input.Value > 1000)
                    return "Invalid station input ledger";
        }
        // Runs after the tasks of this build have passed, so the reserved masses are already known
        // to be within range.
        if (!KRVMassLimits::StationOutputFits(Build))
            return "Station output reservation exceeds capacity";
    }
    return nullptr;
}

bool IsValidCorpse(const FKRVWorldRecord& Record, const FKRVCorpseRecord& Corpse, FSliceSeen& Seen, TSet<FGuid>& SeenInstanceIds)
{
    const double Now = Record.SimulationSeconds;
    // An expired corpse must be empty, while one that still holds loot may expire at most 1800
    // seconds from now, plus a small tolerance. Its contents go through the shared instance ids,
    // so loot cannot also lie in a player's inventory.
    return Corpse.Id.IsValid() && Seen.Corpses.Add(Corpse.Id) && Corpse.Life.IsValid() && IsNoneOrPlayer(Record, Corpse.Owner) &&
           IsBoundedVector(Corpse.Position, 1000000.0) && InRange(Corpse.ExpiresAt, 0.0, Now + 1800.001) && Corpse.Revision >= 1 &&
           ValidateInventory(Corpse.Contents, 1000.0, Now, SeenInstanceIds) && (!Corpse.Expired || Corpse.Contents.empty());
}

const char* CheckSliceCreature(const FKRVWorldRecord& Record, const FKRVCreatureRecord& Creature, const TSet<FGuid>& EscapedCreatures,
                               TSet<FGuid>& SeenInstanceIds)
{
    const double Now = Record.SimulationSeconds;
    const FKRVCreatureSlice& S = Creature.Slice;
    // This status is for an animal nobody owns or has reserved: it must be alive, outside any
    // encounter, and named by a capture that expired without completing.
    if (S.Status == FName("WildReturning") &&
        (!S.Owner.empty() || !S.ReservedFor.empty() || S.FieldReserved || S.Encounter.IsValid() || !(Creature.Health > 0.f) ||
         !EscapedCreatures.Contains(Creature.Id)))
        return "Invalid ownerless escaped-animal return";
    // now x 1e6 stays below 2^63: SimulationSeconds is bounded by the record checks.
    const double CursorLimit = std::floor(Now * 1000000.0 + 0.001);
    // Two masses are held to this limit: that of the cargo stacks, and the one
    // GetCreatureCarriedMass reports for the creature.
    const double CapacityKg = GetCreatureCargoCapacity(Creature);
    // The care cursor counts microseconds and may not pass the clock: at Now = 2.5 the limit is
    // 2500000. The genome size is settled here because the gene loop below indexes five entries
    // without asking again.
    if (S.CareCursorMicros < 0 || static_cast<double>(S.CareCursorMicros) > CursorLimit || !S.Seed.IsValid() || S.Genome.size() != 5 ||
        S.Revision < 1 || !IsNoneOrPlayer(Record, S.Owner) || !IsNoneOrPlayer(Record, S.ReservedFor) ||
        !ValidateInventory(S.Cargo, CapacityKg, Now, SeenInstanceIds) || !KRVMassLimits::CargoMassFits(GetCreatureCarriedMass(Creature), CapacityKg))
        return "Invalid creature slice ownership/cargo";
    // Compared by subtraction so that no bank value can overflow the sum.
    const int64 RationMicro = static_cast<int64>(CountItems(S.Cargo, FName("I_RATION_PLANT"), Now)) * 1000000;
    // Rations in the cargo use up the same food allowance, 1000000 each. With 3 rations the bank
    // may hold 27000000, with 30 it must be 0, and with 31 the limit is negative, so even an empty
    // bank fails.
    if (S.FoodBankMicro > 30000000 - RationMicro || S.WaterBankMicro > 60000000)
        return "Care reserve exceeds72restinghours";
    int32 Sum = 0;
    for (size_t Gene = 0; Gene < 5; ++Gene)
    {
        if (S.Genome[Gene] < 0 || S.Genome[Gene] > WildGeneCaps[Gene])
            return "Invalid fixed genome";
        Sum += S.Genome[Gene];
    }
    // The same 4 to 8 points that EnsureWildGenome hands out; changing the draw there means
    // changing this range too.
    if (Sum < 4 || Sum > 8)
        return "Wild gene budget outside4to8";
    // The two banks already have tighter upper limits above, so for them this adds the refusal of
    // negative values.
    for (int64 Bank : {S.FoodBankMicro, S.WaterBankMicro, S.FoodRemainder, S.WaterRemainder, S.RestDebtMicro})
        if (Bank < 0 || Bank > 10000000000LL)
            return "Invalid care fixed-point balance";
    // Nothing negative is allowed here, unlike the player deadlines, and the window reaches ten
    // days past the current time.
    if (!AllWithin({S.AdaptUntil, S.ReplacementUntil, S.MissingFoodSeconds, S.ReactivationRemaining, S.PaidWorkUntil, S.ActiveSeconds,
                    S.RestUntil, S.PaidWorkFrom, S.WorkAccumulatorKg, S.FoodBankExpiresAt, S.CombatUntil},
                   0.0, Now + 864000.0))
        return "Invalid care/adaptation/work timer";
    return nullptr;
}

const char* CheckCapture(const FKRVWorldRecord& Record, const FKRVCaptureRecord& C, FSliceSeen& Seen)
{
    const double Now = Record.SimulationSeconds;
    // Bait paid and bait reserved share one allowance of 4: 3 paid with 2 reserved pass one by one
    // but fail as a sum of 5.
    if (!C.Id.IsValid() || !Seen.Captures.Add(C.Id) || !C.Seed.IsValid() || !C.Creature.IsValid() || C.Phase < 0 || C.Phase > 3 ||
        C.Interactions < 0 || C.Interactions > 3 || C.Marks < 0 || C.Marks > 7 || C.PendingMark < -1 || C.PendingMark > 2 || C.BaitPaid < 0 ||
        C.BaitPaid > 4 || C.BaitReserved < 0 || C.BaitReserved > 4 || C.BaitPaid + C.BaitReserved > 4 || C.Revision < 1 ||
        !IsNoneOrPlayer(Record, C.Concession) || !IsFiniteVector(C.Anchor) || !IsFiniteVector(C.AnimalGoal) ||
        !IsBoundedVector(C.CorralCenter, 1000000.0))
        return "Invalid capture transaction";
    // A coarse window for all the times and gauges; stress, progress and the deadline get closer
    // limits in the next check.
    if (!AllWithin({C.ProgressSeconds, C.Stress, C.AdvanceCursor, C.DeployUntil, C.LastHostileWorkAt, C.EscapeUntil, C.StartedAt, C.Deadline,
                    C.AbsentSince, C.LastInteractionAt},
                   -100.0, Now + 7200.0))
        return "Invalid capture timer";
    // Completion requires a closed corral and phase 3. The deadline may lie at most 1200 seconds
    // after the start, and the kit must be paid for every capture, finished or not.
    if ((C.Complete && (!C.CorralClosed || C.Phase != 3)) || C.Stress > 100.0 || C.ProgressSeconds > 480.0 || !(C.StartedAt <= C.Deadline) ||
        C.Deadline > C.StartedAt + 1200.001 || !C.KitPaid)
        return "Unpaid or unbounded capture";
    return nullptr;
}

// Sets the message and returns false, so a caller can refuse in a single return statement.
bool Fail(FString& Error, const char* Message)
{
    Error = Message;
    return false;
}
} // namespace

// Expects a record whose time, players and camp have already been checked, and a set that holds
// their instance ids. With a fresh set, a stack held by both a player and a corpse would go
// unnoticed.
bool ValidateSliceWorld(const FKRVWorldRecord& Record, TSet<FGuid>& SeenInstanceIds, FString& Error)
{
    const double Now = Record.SimulationSeconds;
    // Computed anew from the files on each call. An empty result is refused before the comparison,
    // so an unreadable rules file fails the record instead of matching an empty stored hash.
    const FString RulesHash = ComputeRuntimeRulesHash();
    if (Record.RuntimeRulesHash.empty() || RulesHash.empty() || !EqualsIgnoreCase(Record.RuntimeRulesHash, RulesHash))
        return Fail(Error, "Slice rules hash mismatch");
    if (Record.CreatureSpawnSerial < 0 || Record.CreatureSpawnSerial > 4095 || !InRange(Record.NextWildSpawnAt, 0.0, Now + 600.001))
        return Fail(Error, "Invalid reserved wild replacement");
    FSliceSeen Seen;
    for (const auto& Player : Record.Players)
        if (const char* Message = CheckSlicePlayer(Record, Player.Value, Seen))
            return Fail(Error, Message);
    if (const char* Message = CheckStations(Record, Seen))
        return Fail(Error, Message);
    // Tested ahead of the loops, so an oversized list is refused without walking through it.
    if (Record.Corpses.size() > 4096 || Record.Captures.size() > 1024)
        return Fail(Error, "Slice entity bound exceeded");
    for (const FKRVCorpseRecord& Corpse : Record.Corpses)
        if (!IsValidCorpse(Record, Corpse, Seen, SeenInstanceIds))
            return Fail(Error, "Invalid corpse, expiry or duplicated loot");
    // Must be complete before the creature loop, which looks up returning animals in it. The
    // captures themselves are checked only afterwards.
    TSet<FGuid> EscapedCreatures;
    for (const FKRVCaptureRecord& Capture : Record.Captures)
        if (Capture.Expired && !Capture.Complete)
            EscapedCreatures.Add(Capture.Creature);
    for (const FKRVCreatureRecord& Creature : Record.Creatures)
        if (const char* Message = CheckSliceCreature(Record, Creature, EscapedCreatures, SeenInstanceIds))
            return Fail(Error, Message);
    for (const FKRVCaptureRecord& Capture : Record.Captures)
        if (const char* Message = CheckCapture(Record, Capture, Seen))
            return Fail(Error, Message);
    // A renewal must belong to a node the record has and may lie at most an hour ahead, plus a
    // small tolerance.
    for (const auto& Renewal : Record.NodeRenewAt)
        if (!Record.Nodes.Contains(Renewal.Key) || !InRange(Renewal.Value, 0.0, Now + 3600.001))
            return Fail(Error, "Invalid resource renewal");
    // The five maps share one type and one rule, so the loop walks pointers to them: no entry may
    // be negative or above MaxLedger.
    for (const TMap<FName, int64>* Ledger :
         {&Record.NodeHarvestCursor, &Record.ConsumedUnits, &Record.ExpiredUnits, &Record.CareDebitsMicro, &Record.CareWasteMicro})
        for (const auto& Entry : *Ledger)
            if (!InLedger(Entry.Value))
                return Fail(Error, "Invalid quantity ledger");
    return true;
}

