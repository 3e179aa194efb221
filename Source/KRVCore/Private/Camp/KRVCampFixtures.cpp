// Scripted QA situations seeded when a player is admitted to a world started with a QA switch.
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Pawn/KRVCharacter.h"

namespace
{
// Capacity handed to AddItems for the player's inventory as well as for the creature's cargo.
constexpr float FixtureCapacityKg = 80.f;
const FName Foundation("B_FOUNDATION_WOOD");
const FName Chest("B_CHEST_SMALL");
const FName Settle("R_SETTLE");
const FName Wood("I_WOOD");
const FName StoneAxe("I_STONE_AXE");
const FName Harness("I_HARNESS_MAD-1");
const FName Waterskin("I_WATERSKIN");

void AddKnowledgeOnce(FKRVPlayerRecord& Player, FName Research)
{
    // A repeated grant leaves the list as it is, so granting the same research twice adds no
    // duplicate.
    if (!ArrayContains(Player.Slice.Knowledge, Research))
        Player.Slice.Knowledge.push_back(Research);
}

// The player level and knowledge both fixtures start from.
void RaiseToSettler(FKRVPlayerRecord& Player)
{
    // These values overwrite whatever the player had. The non-zero experience also ends a later
    // combat fixture run, which accepts only a player with none.
    Player.Slice.NaturalXp = 200;
    Player.Slice.Level = 3;
    AddKnowledgeOnce(Player, Settle);
}

// The stack of Item that AddItems filled last (the new one when it made one).
FKRVStack* FindLastStack(TArray<FKRVStack>& Stacks, FName Item)
{
    // The search runs from the back, so the stack with the highest index wins. An empty list
    // starts at -1, skips the loop and gives null. The pointer refers into the array, so callers
    // read it before the next AddItems.
    for (int32 I = Num(Stacks) - 1; I >= 0; --I)
        if (Stacks[I].ItemId == Item)
            return &Stacks[I];
    return nullptr;
}

// A chest stack: a new instance id, every other field zero.
FKRVStack MakeChestStack(FName Item, int32 Count)
{
    FKRVStack Stack;
    // The camp validation refuses an instance id it has already seen, so the stacks of the two
    // chests cannot share ids.
    Stack.InstanceId = FGuid::NewGuid();
    Stack.ItemId = Item;
    Stack.Count = Count;
    return Stack;
}

// The capture and work grants: the research, then the camp of three foundations with its habitat,
// troughs and chest, in this order.
void GrantCaptureCamp(const AKRVGameMode& Mode, const AKRVCharacter* Pawn, FKRVWorldRecord& Candidate, FKRVPlayerRecord& Player,
                      FGuid& OutHabitat)
{
    AddKnowledgeOnce(Player, FName("R_SPECIES_MAD-1"));
    // The cells (-6,3), (-5,3) and (-6,4) form an L. The second and third are each one cell step
    // from the first, which is the contact the foundation rule demands.
    const FGuid First = Mode.GrantCompletePiece(Pawn, Candidate, Foundation, -6, 3, FGuid(), 0);
    const FGuid Second = Mode.GrantCompletePiece(Pawn, Candidate, Foundation, -5, 3, FGuid(), 0);
    const FGuid Third = Mode.GrantCompletePiece(Pawn, Candidate, Foundation, -6, 4, FGuid(), 0);
    // The pieces from here on name the foundation of their own cell as support, because placement
    // refuses a support that lies in another cell. The habitat's id goes back to the caller for
    // the creature's record.
    OutHabitat = Mode.GrantCompletePiece(Pawn, Candidate, FName("B_HABITAT"), -6, 3, First, 0);
    Mode.GrantCompletePiece(Pawn, Candidate, FName("B_STATION_S_TROUGH"), -5, 3, Second, 0);
    Mode.GrantCompletePiece(Pawn, Candidate, FName("B_STATION_S_WATER_TROUGH"), -6, 4, Third, 0);
    // The offset of -1 moves the chest 100 along world Y, from the cell centre at 1200 to 1100.
    // With a half depth of 50 it covers 1050 to 1150, beside the trough's centre rather than on
    // it.
    Mode.GrantCompletePiece(Pawn, Candidate, Chest, -5, 3, Second, -1);
}

// The world's only creature becomes the player's, fed, harnessed and waiting in the camp.
void GrantOwnedCreature(FKRVWorldRecord& Candidate, const FString& ProfileId, const FGuid& Habitat)
{
    // The caller must have checked that the world holds a creature, since the first one is taken
    // without a test.
    FKRVCreatureRecord& Creature = Candidate.Creatures[0];
    FKRVCreatureSlice& Slice = Creature.Slice;
    Slice.Status = FName("Ready");
    Slice.Owner = ProfileId;
    Slice.ReservedFor = FString();
    Slice.Habitat = Habitat;
    Slice.Order = FName("Wait");
    Slice.FieldReserved = false;
    AddItems(Slice.Cargo, Harness, 1, 0.0, FixtureCapacityKg);
    // The harness is referenced by instance id, so the reference can be set only once the stack
    // lies in the cargo. If no stack is found it keeps its former value.
    if (const FKRVStack* Stack = FindLastStack(Slice.Cargo, Harness))
        Slice.Harness = Stack->InstanceId;
    const double Now = Candidate.SimulationSeconds;
    Slice.FoodBankMicro = 10000000;
    Slice.WaterBankMicro = 20000000;
    // 86400 seconds make one day, counted from the world's simulation time.
    Slice.FoodBankExpiresAt = Now + 86400.0;
    // Whole microseconds, rounded down so that the cursor never runs ahead of the clock:
    // 12.3456789 s becomes 12345678.
    Slice.CareCursorMicros = static_cast<int64>(std::floor(Now * 1000000.0));
    // X and Y are the centre of cell (-6,3), as -6 * 400 = -2400 and 3 * 400 = 1200, where the
    // first foundation and the habitat stand. The 41 is one above that foundation's top at 40.
    Creature.Position = FVector(-2400.0, 1200.0, double(GetCreatureDefinition().Dimensions.Z) + 41.0);
    Creature.Yaw = 0.f;
}
} // namespace

// Appends a finished, paid piece to the copy without validating it; rotation and X offset stay
// zero. Pawn must not be null.
FGuid AKRVGameMode::GrantCompletePiece(const AKRVCharacter* Pawn, FKRVWorldRecord& Candidate, FName Definition, int32 CellX,
                                       int32 CellY, const FGuid& Support, int32 OffsetY) const
{
    Candidate.Builds.push_back(MakeCompleteBuildRecord(Definition, Pawn->ProfileId, CellX, CellY, 0, Support, 0, OffsetY));
    // The id is returned by value because a later push_back may move the array and leave a pointer
    // to the record dangling.
    return Candidate.Builds.back().Id;
}

// Each path edits a copy and commits it once, so an early return leaves the world untouched. The
// combat switch takes precedence: when it is present, the camp fixture further down is not
// reached.
void AKRVGameMode::ApplyQaFixtures(AKRVCharacter* Pawn)
{
    if (!IsValid(Pawn) || !Store || !Store->bOpen)
        return;
    const FString& Line = FCommandLine::Get();
    const FString& WorldSlot = Store->Record.WorldSlot;
    if (FParse::Param(Line, "KRVSliceCombatFixture"))
    {
        // The switch alone is not enough. The world's slot name must carry the prefix too, which
        // keeps an ordinary world from being seeded.
        if (!StartsWithIgnoreCase(WorldSlot, "SliceCombatQA_"))
            return;
        FKRVWorldRecord Candidate = CopyWorldWithBodies();
        FKRVPlayerRecord* Player = FindPlayerRecord(Candidate, Pawn->ProfileId);
        // Only a player without experience and items is seeded. RaiseToSettler ends the first
        // condition, so a later admission grants nothing more.
        if (!Player || Player->Slice.NaturalXp != 0 || !Player->Inventory.empty())
            return;
        RaiseToSettler(*Player);
        AddItems(Player->Inventory, FName("I_SPEAR"), 1, 0.0, FixtureCapacityKg);
        if (const FKRVStack* Spear = FindLastStack(Player->Inventory, FName("I_SPEAR")))
        {
            // The weapon reference and the fighter's durability come from the same stack, so they
            // agree from the start. The shield below follows the same pattern.
            Player->Slice.Weapon = Spear->InstanceId;
            Player->Slice.Fighter.Durability = Spear->Durability;
        }
        AddItems(Player->Inventory, FName("I_SHIELD_WOOD"), 1, 0.0, FixtureCapacityKg);
        if (const FKRVStack* Shield = FindLastStack(Player->Inventory, FName("I_SHIELD_WOOD")))
        {
            Player->Slice.Shield = Shield->InstanceId;
            Player->Slice.Fighter.ShieldDurability = Shield->Durability;
        }
        const bool bCapture = FParse::Param(Line, "KRVNativeCaptureFixture");
        // The camp is added only to a world without build records and with exactly one creature.
        // Otherwise the player still gets the gear, and the commit below goes ahead.
        if ((bCapture || FParse::Param(Line, "KRVNativeWorkFixture")) && Candidate.Builds.empty() && Num(Candidate.Creatures) == 1)
        {
            FGuid Habitat;
            GrantCaptureCamp(*this, Pawn, Candidate, *Player, Habitat);
            if (bCapture)
            {
                Player->Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
                for (const char* Item : {"I_CAPTURE_KIT_1", "I_HARNESS_MAD-1"})
                    AddItems(Player->Inventory, FName(Item), 1, 0.0, FixtureCapacityKg);
                AddItems(Player->Inventory, FName("I_RATION_PLANT"), 8, 0.0, FixtureCapacityKg);
                AddItems(Player->Inventory, Waterskin, 1, 0.0, FixtureCapacityKg);
                AddItems(Player->Inventory, Waterskin, 1, 0.0, FixtureCapacityKg);
                // Filling happens after both waterskins are in and goes by item id, so it works
                // whether they share a stack or not.
                for (FKRVStack& Stack : Player->Inventory)
                    if (Stack.ItemId == Waterskin)
                        Stack.WaterLiters = 2.0;
                UE_LOG(LogTemp, Display,
                       "KRV_QA_CAPTURE_FIXTURE granted_initial_inputs_and_camp wild_identity_unchanged initialRelocation=false");
            }
            else
            {
                GrantOwnedCreature(Candidate, Pawn->ProfileId, Habitat);
                UE_LOG(LogTemp, Display,
                       "KRV_QA_WORK_FIXTURE granted_initial_camp_and_owned_MAD1 capturedLegitimately=false initialRelocation=true");
            }
        }
        if (CommitWorld(std::move(Candidate)))
            UE_LOG(LogTemp, Display, "KRV_QA_COMBAT_FIXTURE seeded_common_gear_and_research not_from_zero grants=true");
        return;
    }
    // Any build record, even a cancelled one, blocks this fixture, so once its camp is committed
    // it does not run again.
    if (!FParse::Param(Line, "KRVCampFixture") || !StartsWithIgnoreCase(WorldSlot, "CampTest_") || !Store->Record.Builds.empty())
        return;
    // The host's own pawn on a listen server is passed over, which leaves the grant for a player
    // who joins.
    if (GetNetMode() == NM_ListenServer && Pawn->IsLocallyControlled())
        return;
    FKRVWorldRecord Candidate = CopyWorldWithBodies();
    FKRVPlayerRecord* Player = FindPlayerRecord(Candidate, Pawn->ProfileId);
    if (!Player)
        return;
    RaiseToSettler(*Player);
    AddItems(Player->Inventory, Wood, 30, 0.0, FixtureCapacityKg);
    AddItems(Player->Inventory, FName("I_FIBER"), 20, 0.0, FixtureCapacityKg);
    AddItems(Player->Inventory, StoneAxe, 1, 0.0, FixtureCapacityKg);
    Player->EquippedInstance = FindUsableTool(Player->Inventory, StoneAxe);

    // Health as the fixture writes it: the shipped definitions hold at least these values.
    FKRVBuildRecord Slab = MakeCompleteBuildRecord(Foundation, Pawn->ProfileId, -6, 6, 0, FGuid(), 0, 0);
    Slab.Health = 4200.f;
    // The slab is copied here and not moved, because the chests below still need its id as their
    // support.
    Candidate.Builds.push_back(Slab);
    // The chest centres lie 100 to either side of the cell centre at Y 2400. They cover 2250 to
    // 2350 and 2450 to 2550, which leaves a gap of 100 between them.
    for (const int32 OffsetY : {-1, 1})
    {
        FKRVBuildRecord Box = MakeCompleteBuildRecord(Chest, Pawn->ProfileId, -6, 6, 0, Slab.Id, 0, OffsetY);
        Box.Health = 1500.f;
        Box.Contents = {MakeChestStack(Wood, 100), MakeChestStack(Wood, 40), MakeChestStack(FName("I_FIBER"), 50),
                        MakeChestStack(FName("I_CORD"), 2)};
        Candidate.Builds.push_back(std::move(Box));
    }
    CommitWorld(std::move(Candidate));
}
