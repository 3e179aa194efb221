// The rules hash and the identities derived from a world id.
#include "KRVCreature.h"
#include "KRVPrototype.h"
#include "RandomStream.h"

// Hashes a fixed prefix followed by the five files in the listed order, so changing the order
// changes the result as much as editing a file. One unreadable file gives an empty string, which
// callers must treat as a failure.
FString ComputeRuntimeRulesHash()
{
    static const char* const RulesFiles[] = {"PrototypeSliceBalance.json", "PrototypeSliceDependencies.json", "PrototypePracticeItems.json",
                                             "PrototypePracticeCombat.json", "PrototypePracticeMovement.json"};
    FString Text = "KRV_SLICE014_RULES_1:";
    for (const char* Name : RulesFiles)
    {
        // The loader drops a byte-order mark and decodes UTF-16, so only the text is hashed.
        FString File;
        if (!FFileHelper::LoadFileToString(File, FPaths::ProjectContentDir() + "Data/" + Name))
            return FString();
        Text += File;
    }
    return Sha256HexOfString(Text);
}

// A valid life id means the work is done, so later calls do not reset the revision or the
// fighter's health. Player.Health must be set beforehand.
void EnsureFirstLifeId(FKRVPlayerRecord& Player, const FGuid& WorldId, const FString& ProfileId)
{
    if (Player.Slice.Life.IsValid())
        return;
    Player.Slice.Life = DeriveGuid(WorldId.ToString() + ProfileId + ":life0");
    Player.Slice.Revision = 1;
    Player.Slice.Fighter.Health = Player.Health;
}

void EnsureWildGenome(FKRVCreatureRecord& Creature, const FGuid& WorldId, bool bRecomputeVitals)
{
    FKRVCreatureSlice& Slice = Creature.Slice;
    if (Slice.Seed.IsValid())
        return;
    // World and creature ids fix the seed, and so the genome. Creature.Id must already be set.
    Slice.Seed = DeriveGuid(WorldId.ToString() + Creature.Id.ToString() + ":wildgenome");
    Slice.Genome = {0, 0, 0, 0, 0};
    static constexpr int32 Caps[5] = {6, 8, 5, 5, 5};
    FRandomStream Stream(static_cast<int32>(Slice.Seed.A ^ Slice.Seed.C));
    // RandHelper(5) gives 0 to 4, so 4 to 8 points are placed. The caps add up to 29, so there is
    // room for all of them.
    const int32 Points = Stream.RandHelper(5) + 4;
    for (int32 Placed = 0; Placed < Points;)
    {
        const int32 Gene = Stream.RandHelper(5);
        // A draw that hits a full gene uses up no point.
        if (Slice.Genome[Gene] < Caps[Gene])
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
