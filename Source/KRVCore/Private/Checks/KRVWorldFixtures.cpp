/*
 * Assembles world records in memory from small builders: stacks and pieces at the bottom, then a
 * player, a full parcel and a wild creature, and at the top a large world that uses all of them.
 * Records refer to each other by id, so a support is made before the piece resting on it and a
 * creature before its capture. Stack, corpse and capture ids are freshly generated, so two runs
 * give different records of the same shape.
 */
#include "Checks/KRVWorldFixtures.h"

#include "Creatures/KRVCreature.h"
#include "Authority/KRVSliceRules.h"

namespace KRVWorldFixtures
{
FString Profile(const char* Label) { return Sha256HexOfString(Label); }

FKRVStack MakeStack(const char* ItemId, int32 Count, double Now)
{
    // ItemId must name a catalog item, because the lookup result is dereferenced directly.
    const FKRVItemDefinition& Def = *FindItemDefinition(FName(ItemId));
    FKRVStack Stack;
    Stack.InstanceId = FGuid::NewGuid();
    Stack.ItemId = FName(ItemId);
    Stack.Count = Count;
    Stack.Durability = Def.MaxDurability;
    // An item with SpoilSeconds of zero or less gets ExpiresAt 0, not Now. With SpoilSeconds 300
    // and Now 5000 it is 5300.
    Stack.ExpiresAt = Def.SpoilSeconds > 0.0 ? Now + Def.SpoilSeconds : 0.0;
    return Stack;
}

FKRVBuildRecord MakeCompletePiece(const char* Definition, const FString& Owner, int32 CellX, int32 CellY, int32 Rotation, const FGuid& Support,
                                  int32 OffsetX, int32 OffsetY)
{
    return MakeCompleteBuildRecord(FName(Definition), Owner, CellX, CellY, Rotation, Support, OffsetX, OffsetY);
}

FKRVWorldRecord MakeCommittedNewWorld(const FString& Slot)
{
    FKRVWorldRecord World = MakeNewWorldRecord(Slot);
    World.LastCommittedLsn = 1;
    World.LastOperationId = FGuid::NewGuid();
    return World;
}

FKRVPlayerRecord& AddPlayer(FKRVWorldRecord& World, const FString& ProfileId)
{
    AddDefaultCheckPlayer(World, ProfileId);
    return FindPlayerRecordChecked(World, ProfileId);
}

int32 AppendFullParcel(FKRVWorldRecord& World, const TArray<FString>& Owners)
{
    const size_t Before = World.Builds.size();
    // Five rows of five cells with eight pieces each: 200 pieces per call.
    for (int32 CellY = 3; CellY <= 7; ++CellY)
    {
        // Owners must not be empty, since its size is the divisor. With two owners, rows 3, 5 and
        // 7 go to the first and rows 4 and 6 to the second.
        const FString& Owner = Owners[static_cast<size_t>(CellY - 3) % Owners.size()];
        for (int32 CellX = -7; CellX <= -3; ++CellX)
        {
            const FKRVBuildRecord Slab = MakeCompletePiece("B_FOUNDATION_WOOD", Owner, CellX, CellY, 0, FGuid());
            World.Builds.push_back(Slab);
            // +y frame with its door (the leaf swings into the next cell's empty -y frame), side walls,
            // the -y frame, a chest in the middle and a workbench toward +y.
            const FKRVBuildRecord Frame = MakeCompletePiece("B_DOOR_FRAME_WOOD", Owner, CellX, CellY, 0, Slab.Id);
            World.Builds.push_back(Frame);
            World.Builds.push_back(MakeCompletePiece("B_DOOR_WOOD", Owner, CellX, CellY, 0, Frame.Id));
            World.Builds.push_back(MakeCompletePiece("B_WALL_WOOD", Owner, CellX, CellY, 1, Slab.Id));
            World.Builds.push_back(MakeCompletePiece("B_WALL_WOOD", Owner, CellX, CellY, 3, Slab.Id));
            World.Builds.push_back(MakeCompletePiece("B_DOOR_FRAME_WOOD", Owner, CellX, CellY, 2, Slab.Id));
            FKRVBuildRecord Chest = MakeCompletePiece("B_CHEST_SMALL", Owner, CellX, CellY, 0, Slab.Id);
            // The stack goes in before the push, because push_back stores a copy of Chest.
            Chest.Contents.push_back(MakeStack("I_STONE", 10, World.SimulationSeconds));
            World.Builds.push_back(Chest);
            World.Builds.push_back(MakeCompletePiece("B_STATION_S_WORKBENCH", Owner, CellX, CellY, 0, Slab.Id, 0, 1));
        }
    }
    return static_cast<int32>(World.Builds.size() - Before);
}

FKRVCreatureRecord MakeWildCreature(const FKRVWorldRecord& World, int32 SpawnOrdinal)
{
    FKRVCreatureRecord Creature = MakeWildCreatureRecord(World.WorldId);
    Creature.Id = MakeWildCreatureId(World.WorldId, SpawnOrdinal);
    Creature.Slice.SpawnOrdinal = SpawnOrdinal;
    EnsureWildGenome(Creature, World.WorldId, true);
    return Creature;
}

FKRVWorldRecord MakeBusyWorld(const FBusyWorldSize& Size)
{
    FKRVWorldRecord World = MakeCommittedNewWorld("Bench");
    World.SimulationSeconds = 5000.0;
    const double Now = World.SimulationSeconds;
    TArray<FString> Owners;
    for (int32 P = 0; P < Size.Players; ++P)
    {
        const FString Id = Profile(Printf("bench-player-%d", P).c_str());
        FKRVPlayerRecord& Player = AddPlayer(World, Id);
        // Light stacks: 40 of them stay under the 80 kg limit.
        for (int32 S = 0; S < Size.StacksPerPlayer; ++S)
            Player.Inventory.push_back(MakeStack(S % 2 ? "I_FIBER" : "I_HERB", 1 + S % 3, Now));
        Owners.push_back(Id);
    }
    // The parcel has five rows, so a sixth owner would get none. Size.Players must be at least 1
    // to give the rows an owner.
    AppendFullParcel(World, TArray<FString>(Owners.begin(), Owners.begin() + std::min<size_t>(Owners.size(), 5)));
    // Size.Builds is the wanted total, not an addition: pieces already present count, and a
    // smaller number adds nothing.
    while (static_cast<int32>(World.Builds.size()) < Size.Builds)
    {
        FKRVBuildRecord Plan = MakeCompletePiece("B_WALL_WOOD", Owners[World.Builds.size() % Owners.size()], -5, 5, 0, FGuid());
        // The fillers all share one cell that the parcel already occupies, so each becomes a
        // cancelled record with no health and no payment.
        Plan.Stage = FName("Cancelled");
        Plan.Health = 0.f;
        Plan.Paid.Empty();
        World.Builds.push_back(Plan);
    }
    World.Creatures.clear();
    // The serial is the highest ordinal handed out: 4096 creatures use 0 to 4095, so it is 4095.
    // An empty world gets 0.
    World.CreatureSpawnSerial = std::max(Size.Creatures - 1, 0);
    for (int32 C = 0; C < Size.Creatures; ++C)
        World.Creatures.push_back(MakeWildCreature(World, C));
    for (int32 C = 0; C < Size.Corpses; ++C)
    {
        FKRVCorpseRecord Corpse;
        Corpse.Id = FGuid::NewGuid();
        Corpse.Life = FGuid::NewGuid();
        Corpse.Position = FVector(100.0 * C, 0.0, 50.0);
        Corpse.ExpiresAt = Now + 600.0;
        Corpse.Creature = true;
        Corpse.Contents = {MakeStack("I_MEAT", 6, Now), MakeStack("I_HIDE", 1, Now), MakeStack("I_BONE", 2, Now)};
        World.Corpses.push_back(std::move(Corpse));
    }
    // Each capture takes the creature at its own index, so the creature count bounds the loop too
    // and no creature is captured twice.
    for (int32 C = 0; C < Size.Captures && C < Size.Creatures; ++C)
    {
        FKRVCaptureRecord Capture;
        Capture.Id = FGuid::NewGuid();
        Capture.Creature = World.Creatures[static_cast<size_t>(C)].Id;
        Capture.Seed = FGuid::NewGuid();
        Capture.StartedAt = Now - 100.0;
        Capture.Deadline = Now + 500.0;
        Capture.KitPaid = true;
        World.Captures.push_back(std::move(Capture));
    }
    return World;
}
} // namespace KRVWorldFixtures
