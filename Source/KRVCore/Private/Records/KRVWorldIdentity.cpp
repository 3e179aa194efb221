// Rules hash, derived identities and the creation of a new world record.
#include "Camp/KRVCamp.h"
#include "Records/KRVContentFiles.h"
#include "Creatures/KRVCreature.h"
#include "Records/KRVPrototype.h"

// Joins the rules files in this fixed order behind a version prefix, so reordering, adding or
// editing one changes the hash. One unreadable file gives an empty string, which
// ValidateSliceWorld refuses.
FString ComputeRuntimeRulesHash()
{
    static const char* const RulesFiles[] = {"PrototypeSliceBalance.json", "PrototypeSliceDependencies.json", "PrototypePracticeItems.json",
                                             "PrototypePracticeCombat.json", "PrototypePracticeMovement.json"};
    FString Text = "KRV_SLICE014_RULES_1:";
    for (const char* File : RulesFiles)
    {
        // Decoded text: a byte-order mark is dropped, UTF-16 becomes UTF-8.
        FString Part;
        if (!FFileHelper::LoadFileToString(Part, KRVContentFiles::DataPath(File)))
            return FString();
        Text += Part;
    }
    return Sha256HexOfString(Text);
}

void EnsureFirstLifeId(FKRVPlayerRecord& Player, const FGuid& WorldId, const FString& ProfileId)
{
    if (Player.Slice.Life.IsValid())
        return;
    // Derived rather than random: the same world and profile lead to the same first life id on
    // every run.
    Player.Slice.Life = DeriveGuid(WorldId.ToString() + ProfileId + ":life0");
    Player.Slice.Revision = 1;
    // CheckSlicePlayer demands that the fighter's health equals the record's, so both must start
    // out the same.
    Player.Slice.Fighter.Health = Player.Health;
}

void EnsureWildGenome(FKRVCreatureRecord& Creature, const FGuid& WorldId, bool bRecomputeVitals)
{
    FKRVCreatureSlice& Slice = Creature.Slice;
    if (Slice.Seed.IsValid())
        return;
    Slice.Seed = DeriveGuid(WorldId.ToString() + Creature.Id.ToString() + ":wildgenome");
    Slice.Genome.assign(5, 0);
    FRandomStream Stream(static_cast<int32>(Slice.Seed.A ^ Slice.Seed.C));
    // RandHelper(5) gives 0 to 4, so the total is 4 to 8, the budget CheckSliceCreature accepts.
    const int32 Points = Stream.RandHelper(5) + 4;
    // The caps add up to 29, so at most 8 points always find room.
    for (int32 Placed = 0; Placed < Points;)
    {
        const int32 Gene = Stream.RandHelper(5);
        // A draw that hits a full gene places nothing and the loop draws again, so the draw order
        // shapes the genome the seed yields.
        if (Slice.Genome[Gene] < WildGeneCaps[Gene])
        {
            ++Slice.Genome[Gene];
            ++Placed;
        }
    }
    if (bRecomputeVitals)
    {
        Creature.Health = static_cast<float>(GetCreatureMaxHealth(Creature));
        Creature.Stamina = static_cast<float>(GetCreatureMaxStamina(Creature));
    }
}

FKRVWorldRecord MakeNewWorldRecord(const FString& Slot)
{
    FKRVWorldRecord Record;
    Record.WorldSlot = Slot;
    Record.DefinitionsHash = HashItemDefinitions();
    // Must be set before the creatures are made and their genomes seeded, since both take the
    // world id.
    Record.WorldId = FGuid::NewGuid();
    Record.BuildDefinitionsHash = HashBuildDefinitions();
    Record.CreatureDefinitionsHash = HashCreatureDefinitions();
    Record.Creatures.push_back(MakeWildCreatureRecord(Record.WorldId));
    Record.Nodes = GetResourceNodeContract();
    Record.RuntimeRulesHash = ComputeRuntimeRulesHash();
    for (FKRVCreatureRecord& Creature : Record.Creatures)
        EnsureWildGenome(Creature, Record.WorldId, true);
    return Record;
}
