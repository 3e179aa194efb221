// Rules hash, derived identities and the content files that validation re-reads on every run.
#include <gtest/gtest.h>

#include "Creatures/KRVCreature.h"
#include "Checks/KRVWorldFixtures.h"
#include "helpers/ContentFixture.h"

using KRVContentFixture::FProject;

namespace
{
// The order is part of the digest: ShellRulesDigest hands the names to cat in this sequence, so
// swapping two entries changes the expected hash and the comparison with ComputeRuntimeRulesHash
// fails.
const char* const RulesFiles[] = {"PrototypeSliceBalance.json", "PrototypeSliceDependencies.json", "PrototypePracticeItems.json",
                                  "PrototypePracticeCombat.json", "PrototypePracticeMovement.json"};

// The digest sha256sum prints for the output of a shell command, upper-cased.
FString ShellDigest(const FString& Command)
{
    // Command goes into the shell line unescaped, so callers quote the texts they put in. The pipe
    // binds only to the last command, which is why a compound one has to arrive grouped in braces.
    const FChildRunResult Run = FChildProcess::RunToCompletion("/bin/sh", {"-c", Command + " | sha256sum"});
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    // sha256sum prints 64 hex digits and then a file name; the cut drops the rest.
    return ToUpper(Run.Output.substr(0, 64));
}

FString Quoted(const FString& Path) { return "'" + Path + "'"; }

FString ShellRulesDigest(const FString& DataDir)
{
    // The braces send the prefix and the files through one output, so a single digest covers both.
    // cat puts nothing between files: the hashed text is the prefix followed directly by the five
    // contents.
    FString Command = "{ printf 'KRV_SLICE014_RULES_1:'; cat";
    for (const char* File : RulesFiles)
        Command += " " + Quoted(DataDir + File);
    return ShellDigest(Command + "; }");
}

FGuid ShellDerivedGuid(const FString& Text)
{
    // printf '%s' adds no newline and leaves percent signs in Text alone. A GUID has 128 bits, so
    // the first 32 of the 64 hex digits are parsed and the rest dropped.
    FGuid Out;
    EXPECT_TRUE(FGuid::Parse(ShellDigest("printf '%s' " + Quoted(Text)).substr(0, 32), Out));
    return Out;
}

// Content read from a project copy while the object lives.
class FProjectScope
{
public:
    explicit FProjectScope(const FProject& Project) : Saved(FPaths::ProjectSavedDir())
    {
        // The catalogs are process-wide: load them from the shipped files first.
        GetItemCatalog();
        GetBuildDefinitions();
        GetCreatureDefinition();
        FCommandLine::Set("-ProjectDir=" + Project.Dir);
        FPaths::ResetForTests();
        FPaths::SetProjectSavedDir(Saved);
    }
    // Leaves an empty command line, whatever stood there before, so scopes must not be nested: the
    // end of the inner one would cancel the project of the outer one.
    ~FProjectScope()
    {
        FCommandLine::Set(FString());
        FPaths::ResetForTests();
        FPaths::SetProjectSavedDir(Saved);
    }

private:
    FString Saved;
};

// The engine's stream written out independently: 32-bit LCG, 23 upper bits as a fraction.
TArray<int32> ReferenceGenome(uint32 State)
{
    // Unsigned arithmetic wraps at 32 bits, as the generator needs. The shift leaves at most
    // 8388607, so the fraction stays below 1 and the result within 0 to N-1. From state 0 the next
    // state is 907633515, the fraction about 0.211, and Draw(5) gives 1.
    auto Draw = [&State](int32 N) {
        State = State * 196314165u + 907633515u;
        const float Fraction = static_cast<float>(State >> 9) / 8388608.0f;
        return static_cast<int32>(Fraction * static_cast<float>(N));
    };
    const int32 Caps[5] = {6, 8, 5, 5, 5};
    TArray<int32> Genes(5, 0);
    // Starts with 4 to 8 points. A draw that lands on a full gene spends no point but still
    // advances State, so the retry sees the next number. The caps add up to 29, so there is room
    // for all points and the loop can end.
    for (int32 Points = Draw(5) + 4; Points > 0;)
        if (const int32 G = Draw(5); Genes[G] < Caps[G])
            ++Genes[G], --Points;
    return Genes;
}
} // namespace

TEST(WorldIdentity, RulesHashIsTheDigestOfTheFiveTexts)
{
    const FString Hash = ComputeRuntimeRulesHash();
    EXPECT_EQ(Hash.size(), 64u);
    EXPECT_EQ(Hash, ShellRulesDigest(FPaths::ProjectContentDir() + "Data/"));

    FProject Project(true);
    const FProjectScope Scope(Project);
    EXPECT_EQ(ComputeRuntimeRulesHash(), Hash);
    FString Balance = KRVContentFixture::ShippedText("PrototypeSliceBalance.json");
    // Puts in a space, or a tab where a space already stands, so one byte is sure to differ while
    // the length stays the same.
    Balance.back() = Balance.back() == ' ' ? '\t' : ' ';
    Project.Write("PrototypeSliceBalance.json", Balance);
    const FString Changed = ComputeRuntimeRulesHash();
    EXPECT_NE(Changed, Hash);
    EXPECT_EQ(Changed, ShellRulesDigest(Project.Dir + "Content/Data/"));
    // A byte-order mark is not part of the text.
    Project.Write("PrototypePracticeCombat.json", "\xEF\xBB\xBF" + KRVContentFixture::ShippedText("PrototypePracticeCombat.json"));
    // Compared with Changed and not with the shell digest, because cat would pass the three mark
    // bytes on.
    EXPECT_EQ(ComputeRuntimeRulesHash(), Changed);
    Project.Remove("PrototypePracticeMovement.json");
    EXPECT_EQ(ComputeRuntimeRulesHash(), "");
}

TEST(WorldIdentity, ContentFilesChangedUnderARunningWorld)
{
    struct FCase
    {
        const char* File;
        // Removed, or changed by one trailing byte.
        bool bRemove;
        const char* Expected;
    };
    const FCase Cases[] = {
        {"PrototypeSliceBalance.json", true, "Slice rules hash mismatch"},
        {"PrototypeCreatures.json", false, "Creature catalog or population mismatch"},
        {"PrototypeBuilds.json", false, "Invalid camp definitions or entity limit"},
        {"PrototypeItems.json", false, "World authority or definitions mismatch"},
    };
    for (const FCase& C : Cases)
    {
        FProject Project(true);
        const FProjectScope Scope(Project);
        const FKRVWorldRecord World = KRVWorldFixtures::MakeCommittedNewWorld("Local");
        FString Error;
        // The untouched world must pass first; otherwise the failure below could have another
        // cause than the edited file.
        ASSERT_TRUE(FKRVWorldRecord::Validate(World, "Local", HashItemDefinitions(), Error)) << Error;
        if (C.bRemove)
            Project.Remove(C.File);
        else
            Project.Write(C.File, KRVContentFixture::ShippedText(C.File) + " ");
        // Reading a file anew gives the digest a store expects at load.
        EXPECT_FALSE(FKRVWorldRecord::Validate(World, "Local", HashItemDefinitions(), Error)) << C.File;
        EXPECT_EQ(Error, C.Expected) << C.File;
    }
}

TEST(WorldIdentityDeathTest, UnreadableDependencyFileIsFatal)
{
    // The threadsafe style starts the test binary again for the child and runs this test up to the
    // EXPECT_EXIT. The redirected paths and the removed file inside the block concern the child
    // process only.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FProject Project(true);
    const FKRVWorldRecord World = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    EXPECT_EXIT(
        {
            const FProjectScope Scope(Project);
            Project.Remove("PrototypeSliceDependencies.json");
            FString Error;
            FKRVWorldRecord::Validate(World, "Local", HashItemDefinitions(), Error);
        },
        testing::ExitedWithCode(3), "Missing slice resource contract");
}

TEST(WorldIdentity, DerivedLifeAndGenome)
{
    for (int32 Round = 0; Round < 2; ++Round)
    {
        const FGuid WorldId = FGuid::NewGuid();
        const FString Profile = KRVWorldFixtures::Profile(Round ? "life-b" : "life-a");
        FKRVPlayerRecord Player;
        Player.Health = 150.f;
        EnsureFirstLifeId(Player, WorldId, Profile);
        EXPECT_EQ(Player.Slice.Life, ShellDerivedGuid(WorldId.ToString() + Profile + ":life0"));
        EXPECT_EQ(Player.Slice.Revision, 1);
        EXPECT_EQ(Player.Slice.Fighter.Health, 150.0);
        FKRVPlayerRecord Again = Player;
        // 7 marks the record: a second derivation would put the revision back to 1.
        Again.Slice.Revision = 7;
        EnsureFirstLifeId(Again, WorldId, Profile);
        EXPECT_EQ(Again.Slice.Revision, 7) << "a player with a life keeps it untouched";

        FKRVCreatureRecord Creature = MakeWildCreatureRecord(WorldId);
        EnsureWildGenome(Creature, WorldId, true);
        const FGuid& Seed = Creature.Slice.Seed;
        EXPECT_EQ(Seed, ShellDerivedGuid(WorldId.ToString() + Creature.Id.ToString() + ":wildgenome"));
        // The 32-bit start state is two words of the seed combined by exclusive or.
        EXPECT_EQ(Creature.Slice.Genome, ReferenceGenome(Seed.A ^ Seed.C));
        EXPECT_EQ(Creature.Health, static_cast<float>(GetCreatureMaxHealth(Creature)));
        EXPECT_EQ(Creature.Stamina, static_cast<float>(GetCreatureMaxStamina(Creature)));
        const FKRVCreatureRecord Before = Creature;
        EnsureWildGenome(Creature, WorldId, true);
        EXPECT_TRUE(Creature == Before) << "a creature with a seed keeps its genome";

        FKRVCreatureRecord Plain = MakeWildCreatureRecord(WorldId);
        EnsureWildGenome(Plain, WorldId, false);
        EXPECT_EQ(Plain.Slice.Genome, Before.Slice.Genome);
        EXPECT_EQ(Plain.Health, GetCreatureDefinition().Health) << "vitals stay without the flag";
    }
}
