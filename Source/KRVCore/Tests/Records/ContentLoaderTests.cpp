// The four content loaders on fixture files, each in a child process: the catalogs are process-wide
// and a refusal is a Fatal line that ends the process with status 3.
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "helpers/ContentFixture.h"

using KRVContentFixture::FProject;
using KRVContentFixture::FRun;

namespace
{
// One row of a loader table. Text is a borrowed pointer, so a row may point into a temporary
// string only while the full expression that calls RunLoaderCases is still running.
struct FLoaderCase
{
    // Goes into SCOPED_TRACE, so a failed check names the row it came from.
    const char* Label;
    // nullptr: the file is absent.
    const char* Text;
    // Exit status of the child: 0 when the catalog was accepted, 3 when a Fatal line ended it.
    int Status;
    // Every one of these must appear in the output.
    TArray<FString> Expect;
    // None of these may appear.
    TArray<FString> Refuse = {};
};

// Runs each row in a project of its own: it puts File into the wanted state, starts the child with
// the probe named by What, then searches the child's output for the listed substrings. Nothing is
// loaded in the test process, so one row's refusal can't end the run or leave a catalog behind for
// the next row.
void RunLoaderCases(const char* File, const char* What, const TArray<FLoaderCase>& Cases, bool bShipped = false)
{
    for (const FLoaderCase& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        // Made anew inside the loop so that a file written or removed by one row is not seen by
        // the next.
        FProject Project(bShipped);
        if (C.Text)
            Project.Write(File, C.Text);
        else
            Project.Remove(File);
        const FRun R = Project.Probe(What);
        EXPECT_EQ(R.Status, C.Status) << R.Output;
        // Taken by value because the placeholder is replaced in the copy; the table itself is
        // const.
        for (FString Expect : C.Expect)
        {
            // The data path depends on the project made for this row, so the tables write $FILE
            // and the path is filled in only here. Refuse strings get no such replacement.
            Expect = ReplaceAll(Expect, "$FILE", Project.DataPath(File));
            EXPECT_NE(R.Output.find(Expect), FString::npos) << "missing: " << Expect << "\n" << R.Output;
        }
        // Guards against leftovers: a replaced entry must not still be printed next to its
        // replacement.
        for (const FString& Refuse : C.Refuse)
            EXPECT_EQ(R.Output.find(Refuse), FString::npos) << "unexpected: " << Refuse << "\n" << R.Output;
    }
}

// The one repair formula the tables use as accepted. Its blanks matter and its letter case does
// not, as the ItemCatalog rows show.
constexpr const char* Formula = "ceil(0.5 * originalCount * missingDurabilityFraction)";

// Builds one item object with usual values. Extra goes in just before the id, so it must be empty
// or end with a comma; text without that comma makes the JSON invalid and the row would then test
// the wrong refusal. Nothing is escaped.
FString ItemJson(const FString& Id, const FString& Extra)
{
    return "{\"name\": \"N\", \"massKg\": 1.5, \"stack\": 3, \"durability\": 10, \"craftSeconds\": 2, \"repairable\": true, "
           "\"unlockLevel\": 1, \"outputCount\": 1, \"station\": \"HAND\", \"cargoFamily\": \"f\", \"recipe\": [], " +
           Extra + "\"id\": \"" + Id + "\"}";
}
} // namespace

// Covers three outcomes of the item loader: refusal of the whole file, refusal of a single repair
// formula, and acceptance with defaults or replacements. The line printed by the probe shows which
// values were kept.
TEST(ContentLoaders, ItemCatalog)
{
    const FString Repair = Printf("\"repairRecipe\": [{\"formula\": \"%s\", \"countAtFullLoss\": 0.5, \"itemId\": \"A\"}], ", Formula);
    // The accepted formula with its blanks taken out. The arithmetic is the same, yet it is
    // refused, so the loader compares text and does not evaluate the expression.
    const FString Tight = "\"repairRecipe\": [{\"formula\": \"ceil(0.5*originalCount*missingDurabilityFraction)\", \"countAtFullLoss\": 1, \"itemId\": \"A\"}], ";
    const FString Upper = Printf("\"repairRecipe\": [{\"formula\": \"%s\", \"countAtFullLoss\": 1, \"itemId\": \"A\"}], ", ToUpper(Formula).c_str());
    // Two ids that differ only in case count as one item. The second carries spoilSeconds 60 and a
    // fluid capacity of 2, so "spoil=60 fluid=2" proves it won, and "spoil=0 fluid=0" would betray
    // the first one still being listed.
    const FString Twice = "[" + ItemJson("I_A", "") + ", " +
                          ItemJson("i_a", "\"spoilSeconds\": 60, \"fluid\": {\"capacityL\": 2}, \"toolUse\": {\"targetFamily\": \"wood\", \"unitDurability\": 1}, ") + "]";
    // Item A appears as A:2 and later as a:4, with B:7 between them. The expected A:4,B:7 shows
    // that the last count wins while the entry keeps its first position and first spelling; the
    // counts are not added to 6.
    const FString RecipeTwice =
        "[{\"name\": \"R\", \"massKg\": 1, \"stack\": 5, \"durability\": 0, \"craftSeconds\": 1, \"repairable\": false, \"unlockLevel\": 1, "
        "\"outputCount\": 1, \"station\": \"HAND\", \"cargoFamily\": \"x\", \"recipe\": [{\"count\": 2, \"itemId\": \"A\"}, {\"count\": 7, \"itemId\": \"B\"}, "
        "{\"count\": 4, \"itemId\": \"a\"}], \"id\": \"I_R\"}]";
    // Leaves out only the stack field. Unlike a wrong root or element, a missing number does not
    // refuse the file: it reads as 0 and logs a warning.
    const FString NoStack = "[{\"name\": \"S\", \"massKg\": 1, \"durability\": 0, \"craftSeconds\": 0, \"repairable\": false, \"unlockLevel\": 1, "
                            "\"outputCount\": 1, \"station\": \"HAND\", \"cargoFamily\": \"x\", \"recipe\": [], \"id\": \"I_S\"}]";
    // The three bytes are the UTF-8 byte-order mark. The hex escape ends at the bracket because
    // that is no hex digit; a letter from A to F placed right after it would be swallowed into the
    // escape.
    const FString Bom = "\xEF\xBB\xBF[" + ItemJson("I_BOM", "") + "]";
    const FString Missing = "LogTemp: Fatal: KRV catalog missing or invalid: $FILE";
    // Hides the namespace constant of the same name from here on. Repair and Upper need the
    // constant, so they have to stay above this line.
    const FString Formula = "LogTemp: Fatal: Unsupported catalog repair formula";
    // The strings behind the c_str() calls inside the table live until this whole call ends, which
    // is long enough for the loop that reads them. Moving the table into a variable of its own
    // would leave those pointers dangling.
    RunLoaderCases("PrototypeItems.json", "items",
                   {
                       {"missing file names the absolute path", nullptr, 3, {Missing}},
                       {"object root", "{}", 3, {Missing}},
                       {"not JSON", "[{\"id\": ", 3, {Missing}},
                       {"number element", ("[" + ItemJson("I_A", "") + ", 1]").c_str(), 3, {Missing}},
                       {"formula without blanks", ("[" + ItemJson("I_A", Tight) + "]").c_str(), 3, {Formula}},
                       {"formula in upper case", ("[" + ItemJson("I_A", Upper) + "]").c_str(), 0, {"item I_A ", "repair=A:1 "}},
                       {"accepted formula", ("[" + ItemJson("I_A", Repair) + "]").c_str(), 0, {"item I_A name=N mass=1.5 stack=3 durability=10 craft=2 family=f tool=None/0 recipe= repair=A:0.5 station=HAND research=None spoil=0 fluid=0 container=0"}},
                       {"later id replaces the earlier", Twice.c_str(), 0, {"spoil=60 fluid=2", "tool=wood/1"}, {"spoil=0 fluid=0"}},
                       {"later recipe entry replaces the earlier count", RecipeTwice.c_str(), 0, {"recipe=A:4,B:7 "}},
                       {"item without stack is kept with a warning", NoStack.c_str(), 0, {"item I_S name=S mass=1 stack=0 ", "LogJson: Warning:"}},
                       {"byte-order mark honoured", Bom.c_str(), 0, {"item I_BOM "}},
                   });
}

TEST(ContentLoaders, BuildCatalog)
{
    // Only the id passes through Printf; Body is appended afterwards, so a percent sign in it
    // would not be read as a format. Body must not end with a comma, because the closing brace
    // follows directly.
    auto Entry = [](const char* Id, const FString& Body) { return Printf("{\"id\": \"%s\", ", Id) + Body + "}"; };
    // Metres become centimetres, so [1, 2, 0.5] prints as 100,200,50. The recipe repeats I_WOOD in
    // lower case with count 9, which replaces the 3 in place and gives I_WOOD:9,I_FIBER:1.
    const FString Full = "\"name\": \"F\", \"hp\": 100, \"placeSeconds\": 30, \"unlockLevel\": 2, \"dimensionsM\": [1, 2, 0.5], "
                         "\"recipe\": [{\"itemId\": \"I_WOOD\", \"count\": 3}, {\"itemId\": \"I_FIBER\", \"count\": 1}, {\"itemId\": \"i_wood\", \"count\": 9}]";
    // Replaces the Full entry under the same id. Its two-number dimensionsM is not an error:
    // anything but three numbers gives 0,0,0, as the four of Station and the empty list of Bare
    // also show.
    const FString Later = "\"name\": \"L\", \"hp\": 200, \"placeSeconds\": 60, \"unlockLevel\": 3, \"dimensionsM\": [1, 2], \"recipe\": []";
    // Has a stationId and storageKg 50 but no outputsLimitKg, and is expected to print storage=0:
    // a station takes its storage from outputsLimitKg and ignores storageKg.
    const FString Station = "\"name\": \"S\", \"hp\": 1, \"placeSeconds\": 1, \"storageKg\": 50, \"unlockLevel\": 1, \"stationId\": \"S_X\", "
                            "\"dimensionsM\": [1, 1, 1, 1], \"fuel\": {\"secondsPerUnit\": 60}, \"recipe\": []";
    // Omits placeSeconds and unlockLevel, which then read as 0 instead of refusing the file.
    const FString Bare = "\"name\": \"B\", \"hp\": 1, \"dimensionsM\": [], \"recipe\": []";
    // The last entry is b_one, yet the output must say B_ONE with name=L: the first spelling of
    // the id stays and the later content replaces the earlier.
    const FString File = "[" + Entry("B_ONE", Full) + ", " + Entry("B_TWO", Station) + ", " + Entry("B_THREE", Bare) + ", " + Entry("b_one", Later) + "]";
    const FString Missing = "LogTemp: Fatal: Missing prototype building definitions";
    // Expected lines that end in a newline also pin the end of the recipe, so "recipe=" followed
    // by a newline matches only an empty one. The storage row pairs a station, which prints 20
    // from outputsLimitKg, with a plain build, which prints 50 from storageKg.
    RunLoaderCases("PrototypeBuilds.json", "builds",
                   {
                       {"4.101 edge cases",
                        File.c_str(),
                        0,
                        {"build B_ONE name=L hp=200 storage=0 place=60 unlock=3 dims=0,0,0 station=None research=None fuel=0 recipe=\n",
                         "build B_TWO name=S hp=1 storage=0 place=1 unlock=1 dims=0,0,0 station=S_X research=None fuel=60 recipe=\n",
                         "build B_THREE name=B hp=1 storage=0 place=0 unlock=0 dims=0,0,0"},
                        {"name=F"}},
                       {"first-appearance order", File.c_str(), 0, {"build B_ONE", "build B_TWO"}},
                       {"repeated recipe item keeps the last count",
                        ("[" + Entry("B_R", Full) + "]").c_str(),
                        0,
                        {"build B_R name=F hp=100 storage=0 place=30 unlock=2 dims=100,200,50 station=None research=None fuel=0 recipe=I_WOOD:9,I_FIBER:1\n"}},
                       {"station storage from outputsLimitKg",
                        ("[" + Entry("B_S", "\"name\": \"S\", \"hp\": 1, \"placeSeconds\": 1, \"storageKg\": 50, \"unlockLevel\": 1, \"stationId\": \"S_X\", "
                                            "\"dimensionsM\": [1, 1, 1], \"outputsLimitKg\": 20, \"recipe\": []") +
                         ", " + Entry("B_C", "\"name\": \"C\", \"hp\": 1, \"placeSeconds\": 1, \"storageKg\": 50, \"unlockLevel\": 1, \"dimensionsM\": [1, 1, 1], \"recipe\": []") + "]")
                            .c_str(),
                        0,
                        {"build B_S name=S hp=1 storage=20 ", "dims=100,100,100", "build B_C name=C hp=1 storage=50 "}},
                       {"missing file", nullptr, 3, {Missing}},
                       {"not JSON", "[", 3, {Missing}},
                       {"object root", "{}", 3, {Missing}},
                       {"element that is not an object", "[\"B_X\"]", 3, {Missing}},
                   });
}

// Validation reads the catalogs from pool workers: a first use from many threads at once loads each
// file once, and every thread sees the same full catalog; a refusal is the one Fatal of one thread.
TEST(ContentLoaders, CatalogsFirstUsedFromManyThreads)
{
    // Counted from the catalogs of this process instead of being written as numbers, so adding
    // shipped items or builds does not break the expected text.
    const int32 Items = GetItemCatalog().Num(), Builds = GetBuildDefinitions().Num();
    struct FCase
    {
        const char* Label;
        // Replacement text for the item file; nullptr leaves the shipped one in place.
        const char* Items;
        int Status;
        // Empty: the output is that of the items loader alone.
        FString Expect;
    };
    // The temporary array lives for the whole loop, because a range-based for extends the life of
    // the range it iterates over.
    for (const FCase& C : TArray<FCase>{
             {"shipped files", nullptr, 0, Printf("concurrent items=%d builds=%d same=1\n", Items, Builds)},
             {"an empty item list is read again and stays empty", "[]", 0, Printf("concurrent items=0 builds=%d same=1\n", Builds)},
             {"an invalid item file", "[1]", 3, ""},
         })
    {
        SCOPED_TRACE(C.Label);
        const FProject Project(true);
        if (C.Items)
            Project.Write("PrototypeItems.json", C.Items);
        const FRun R = Project.Probe("concurrent");
        EXPECT_EQ(R.Status, C.Status) << R.Output;
        if (C.Expect.empty())
        {
            // Runs in the same project, so the absolute path in the Fatal line is identical and
            // the two outputs can be compared whole. A second Fatal from another thread, or any
            // extra line, would make them differ.
            const FRun Alone = Project.Probe("items");
            EXPECT_EQ(Alone.Status, C.Status);
            EXPECT_NE(Alone.Output.find("LogTemp: Fatal: KRV catalog missing or invalid: "), FString::npos) << Alone.Output;
            EXPECT_EQ(R.Output, Alone.Output);
            continue;
        }
        const size_t At = R.Output.find(C.Expect);
        // Has to stop the test: with At at npos, the At + 1 in the next check would wrap to 0 and
        // search from the start.
        ASSERT_NE(At, FString::npos) << R.Output;
        // Searches on from one character past the first match, so a summary line printed a second
        // time is caught.
        EXPECT_EQ(R.Output.find(C.Expect, At + 1), FString::npos) << "twice:\n" << R.Output;
    }
}

// The contract is a fixed list of nodes followed by the optional scenarioNodes of the file. Order
// is part of what is checked, since the whole list is compared as one string.
TEST(ContentLoaders, ResourceNodeContract)
{
    FString Fixed;
    // Gives 5 times 4 = 20 nodes, grouped by number and then by item: N0_I_WOOD, N0_I_STONE and so
    // on up to N4_I_FIBER. The loop below adds 8 wood nodes, N5 to N12, which makes 28.
    for (int I = 0; I <= 4; ++I)
        for (const char* Item : {"I_WOOD", "I_STONE", "I_FLINT", "I_FIBER"})
            Fixed += Printf("%sN%d_%s:30", Fixed.empty() ? "" : ",", I, Item);
    for (int I = 5; I <= 12; ++I)
        Fixed += Printf(",N%d_I_WOOD:30", I);
    const FString Missing = "LogTemp: Fatal: Missing slice resource contract";
    const FString Duplicate = "LogTemp: Fatal: Duplicate scenario source";
    // S1 stands before S0 in the file and must stay there, so scenario nodes are not sorted; a
    // node without stock gets 0. Ids must be unique without regard to case, both among scenario
    // nodes and against the fixed ones, and a clash has its own Fatal text.
    RunLoaderCases("PrototypeSliceDependencies.json", "contract",
                   {
                       {"no scenarioNodes: the 28 fixed nodes in order", "{}", 0, {"nodes=28 " + Fixed + "\n"}},
                       {"scenario nodes follow in file order",
                        "{\"scenarioNodes\": [{\"id\": \"S1_I_WATER\", \"stock\": 12}, {\"id\": \"S0_I_CLAY\"}]}",
                        0,
                        {"nodes=30 " + Fixed + ",S1_I_WATER:12,S0_I_CLAY:0\n"}},
                       {"scenario node named like a fixed node", "{\"scenarioNodes\": [{\"id\": \"N3_I_FLINT\", \"stock\": 1}]}", 3, {Duplicate}},
                       {"scenario id repeated in another case", "{\"scenarioNodes\": [{\"id\": \"S1\"}, {\"id\": \"s1\"}]}", 3, {Duplicate}},
                       {"missing file", nullptr, 3, {Missing}},
                       {"array root", "[]", 3, {Missing}},
                       {"not JSON", "{\"scenarioNodes\": [", 3, {Missing}},
                       {"node that is not an object", "{\"scenarioNodes\": [7]}", 3, {Missing}},
                   });
}

// The creature file must hold exactly one MAD-1 object with its required sections. One good row
// checks conversions and defaults, and each bad row breaks a single requirement.
TEST(ContentLoaders, CreatureDefinition)
{
    // Box and Drops are pasted in as raw JSON so that rows can pass malformed arrays. stepHeightM
    // is a string on purpose: it must read as 0, not as 0.1625, hence step=0 in the good row.
    auto Creature = [](const FString& Id, const FString& Box, const FString& Drops)
    {
        return "{\"name\": \"Castor\", \"id\": \"" + Id +
               "\", \"stats\": {\"hp\": 350, \"stamina\": 150, \"cargo\": 100, \"primary\": 40, \"foodRest\": 10, \"waterRest\": 20, "
               "\"activeMultiplier\": 4, \"armor\": 0.2}, \"dimensionsM\": {\"length\": 1.1, \"bodyWidth\": 0.5, \"height\": 0.25}, "
               "\"collision\": {\"boxSizeM\": " +
               Box +
               "}, \"movement\": {\"walkSpeedMps\": 1.8, \"stepHeightM\": \"0.1625\"}, \"ai\": {\"leashM\": 18}, \"drops\": " + Drops + "}";
    };
    const FString Box = "[1.2, 0.6, 0.5]";
    // I_MEAT comes twice, with 2 and then 6.9. The later count wins, is cut to 6 and stays in
    // first place, giving I_MEAT:6,I_HIDE:1.
    const FString Drops = "[{\"itemId\": \"I_MEAT\", \"count\": 2}, {\"itemId\": \"I_HIDE\", \"count\": 1}, {\"itemId\": \"I_MEAT\", \"count\": 6.9}]";
    const FString Good = "[" + Creature("mad-1", Box, Drops) + "]";
    const FString Fatal = "LogTemp: Fatal: Missing canonical MAD-1 creature definition";
    // Renames a key by changing its opening quote, so "stats" becomes "x_stats". The text remains
    // valid JSON, which means the refusal comes from the absent section and not from a parse
    // error. Key must occur in Good, because the result of find is used unchecked; the quotes keep
    // a short key such as ai from matching inside a longer word.
    auto Without = [&](const char* Key)
    {
        FString Text = Good;
        const size_t At = Text.find(Printf("\"%s\"", Key));
        Text.replace(At, 1, "\"x_");
        return Text;
    };
    // Box sizes are full lengths in metres, so 1.2, 0.6, 0.5 become half extents of 60, 30, 25 cm.
    // The wild height follows from the last one: 25 - 9 = 16. A string is tolerated as a step
    // height but refused as a box size.
    RunLoaderCases("PrototypeCreatures.json", "creature",
                   {
                       {"lower-case id accepted; box halved; repeated drop replaced in place; strings are not numbers",
                        Good.c_str(),
                        0,
                        {"creature name=Castor hp=350 stamina=150 dims=110,50,25 half=60,30,25 walk=180 step=0 leash=1800 cargo=100 drops=I_MEAT:6,I_HIDE:1 wild=1100,-2200,16\n"}},
                       {"missing file", nullptr, 3, {Fatal}},
                       {"not JSON", "[{", 3, {Fatal}},
                       {"object root", "{}", 3, {Fatal}},
                       {"empty array", "[]", 3, {Fatal}},
                       {"two elements, the first MAD-1", ("[" + Creature("MAD-1", Box, "[]") + ", " + Creature("MAD-1", Box, "[]") + "]").c_str(), 3, {Fatal}},
                       {"another species", ("[" + Creature("MAD-2", Box, "[]") + "]").c_str(), 3, {Fatal}},
                       {"element that is not an object", "[\"MAD-1\"]", 3, {Fatal}},
                       {"no stats", Without("stats").c_str(), 3, {Fatal}},
                       {"no movement", Without("movement").c_str(), 3, {Fatal}},
                       {"no ai", Without("ai").c_str(), 3, {Fatal}},
                       {"no dimensionsM", Without("dimensionsM").c_str(), 3, {Fatal}},
                       {"no collision", Without("collision").c_str(), 3, {Fatal}},
                       {"box of two numbers", ("[" + Creature("MAD-1", "[1.2, 0.6]", "[]") + "]").c_str(), 3, {Fatal}},
                       {"box with a string", ("[" + Creature("MAD-1", "[1.2, 0.6, \"0.5\"]", "[]") + "]").c_str(), 3, {Fatal}},
                   });
}

// Unlike the other loaders, this one reports a refusal as a sentence and the child still ends with
// status 0. Each row makes one change to the shipped files and names the sentence expected from
// it; an empty sentence means the definitions are accepted.
TEST(ContentLoaders, PracticeDefinitions)
{
    struct FMutation
    {
        const char* Label;
        const char* File;
        // Replaced text in the shipped file, or nullptr to remove the file; "" with To replaces the whole file.
        const char* From;
        // Not read when From is nullptr.
        const char* To;
        // Compared exactly, brackets included, so a reworded message in the loader must be changed
        // here too.
        const char* Sentence;
    };
    const char* Missing = "Faltan las definiciones de practica; el mundo de supervivencia no se ha abierto.";
    const char* Invalid = "Las definiciones de practica no son validas.";
    const char* NoSpear = "No se encontro la lanza o el escudo de practica.";
    const char* NoFields = "Faltan campos de combate de practica.";
    const char* NoWear = "Falta el contrato provisional de desgaste del escudo.";
    const char* Limits = "Las magnitudes de practica estan fuera de sus limites.";
    const char* Items = "PrototypePracticeItems.json";
    const char* Combat = "PrototypePracticeCombat.json";
    const char* Movement = "PrototypePracticeMovement.json";
    const char* Balance = "PrototypeSliceBalance.json";
    // Pairs of rows sit on either side of a limit: damage 10000 passes and 10000.5 fails, range 10
    // passes and 10.01 fails, shield wear 180 passes and 181 fails. Upper limits are therefore
    // inclusive, while damage 0 and fractions summing to 1 are refused. 1e999 exceeds a double and
    // is refused as invalid, not as out of limits. The first row replaces a text with itself and
    // so tests unchanged content.
    const FMutation Cases[] = {
        {"shipped files", Items, "\"damage\": 30", "\"damage\": 30", ""},
        {"items file missing", Items, nullptr, nullptr, Missing},
        {"movement file missing", Movement, nullptr, nullptr, Missing},
        {"items not JSON", Items, "", "[{", Invalid},
        {"one element", Items, "", "[{\"id\": \"I_SPEAR\"}]", Invalid},
        {"three elements holding both", Items, "\n]", ", {\"id\": \"I_OTHER\"}]", Invalid},
        {"combat root an array", Combat, "", "[]", Invalid},
        {"shield id misspelt", Items, "\"I_SHIELD_WOOD\"", "\"I_SHIELD\"", NoSpear},
        {"spear id with a number for its id", Items, "\"id\": \"I_SPEAR\"", "\"id\": 7", NoSpear},
        {"spear id in lower case selects the spear", Items, "\"I_SPEAR\"", "\"i_spear\"", ""},
        {"no heavyMelee", Combat, "\"heavyMelee\"", "\"heavy\"", NoFields},
        {"no shield object", Items, "\"shield\":", "\"guard\":", NoFields},
        {"balance missing", Balance, nullptr, nullptr, NoWear},
        {"wear above shield durability", Balance, "1}", "181}", NoWear},
        {"wear equal to shield durability", Balance, "1}", "180}", ""},
        {"wear as a string", Balance, "1}", "\"1\"}", NoWear},
        {"damage as a string", Items, "\"damage\": 30", "\"damage\": \"30\"", Limits},
        {"damage 0", Items, "\"damage\": 30", "\"damage\": 0", Limits},
        {"damage negative", Items, "\"damage\": 30", "\"damage\": -30", Limits},
        {"damage 10000", Items, "\"damage\": 30", "\"damage\": 10000", ""},
        {"damage above 10000", Items, "\"damage\": 30", "\"damage\": 10000.5", Limits},
        {"damage overflowing to infinity", Items, "\"damage\": 30", "\"damage\": 1e999", Invalid},
        {"range 10 m", Items, "\"rangeM\": 2.7", "\"rangeM\": 10", ""},
        {"range 10.01 m", Items, "\"rangeM\": 2.7", "\"rangeM\": 10.01", Limits},
        {"sprint 10 m/s", Movement, "\"sprintMps\": 6.5", "\"sprintMps\": 10", ""},
        {"sprint 10.1 m/s", Movement, "\"sprintMps\": 6.5", "\"sprintMps\": 10.1", Limits},
        {"sprint slower than walk", Movement, "\"sprintMps\": 6.5", "\"sprintMps\": 3.1", Limits},
        {"dodge 5 m", Movement, "\"dodgeMeters\": 2.5", "\"dodgeMeters\": 5", ""},
        {"dodge 5.01 m", Movement, "\"dodgeMeters\": 2.5", "\"dodgeMeters\": 5.01", Limits},
        {"windup and recovery summing to 1", Combat, "\"recoveryFraction\": 0.25", "\"recoveryFraction\": 0.75", Limits},
        {"no technicalFixture", Movement, "\"technicalFixture\"", "\"fixture\"", Limits},
        {"missing walk speed", Movement, "\"walkMps\"", "\"walk\"", Limits},
    };
    for (const FMutation& C : Cases)
    {
        SCOPED_TRACE(C.Label);
        FProject Project(true);
        // The null test must come first, because the next branch dereferences From.
        if (!C.From)
            Project.Remove(C.File);
        else if (!*C.From)
            Project.Write(C.File, C.To);
        else
        {
            const FString Text = KRVContentFixture::ShippedText(C.File);
            // Without this check, a shipped file whose wording had changed would be written back
            // unaltered, and rows that expect acceptance would pass without testing their value.
            ASSERT_NE(Text.find(C.From), FString::npos) << C.From;
            Project.Write(C.File, ReplaceAll(Text, C.From, C.To));
        }
        const FRun R = Project.Probe("practice");
        EXPECT_EQ(R.Status, 0) << R.Output;
        // The ok flag is derived from the sentence: an empty one expects ok=1 with error=[], any
        // other expects ok=0 with that text between the brackets.
        EXPECT_NE(R.Output.find(Printf("practice ok=%d error=[%s]", *C.Sentence ? 0 : 1, C.Sentence)), FString::npos) << R.Output;
    }
}

// The first wild creature must be reproducible from the guid alone: the same guid gives the same
// id, and changing its last part from 4 to 5 gives another. A change to the hashed text would
// alter the ids checked here.
TEST(ContentLoaders, WildCreatureIdentity)
{
    // printf '%s' "00000001000000020000000300000004:MAD-1:wild-0" | sha256sum
    const FKRVCreatureRecord First = MakeWildCreatureRecord(FGuid(1, 2, 3, 4));
    EXPECT_EQ(First.Id.ToString(), "FED113CE993D94AB9B82BCE01099B807");
    EXPECT_EQ(MakeWildCreatureRecord(FGuid(1, 2, 3, 4)).Id, First.Id);
    EXPECT_NE(MakeWildCreatureRecord(FGuid(1, 2, 3, 5)).Id, First.Id);
    // The height comes from the loaded definition, so position and box stay in step; the shipped
    // half height is 30.875, and less 9 that leaves 21.875.
    const double Z = GetCreatureDefinition().BoxHalfExtent.Z - 9.0;
    EXPECT_EQ(First.Position, FVector(1100.0, -2200.0, Z));
    // Home and goal start at the spawn point, so a new creature has nowhere to walk to yet.
    EXPECT_EQ(First.Home, First.Position);
    EXPECT_EQ(First.Goal, First.Position);
    EXPECT_EQ(First.Health, 350.f);
    EXPECT_EQ(First.Stamina, 150.f);
    // The shipped box puts the first creature where the default record stands.
    EXPECT_NEAR(Z, 21.875, 1e-9);
}

// Checks the multipliers that genes put on the base values 350, 150, 100 and 40 of the shipped
// creature; changing those in the content file means changing them here.
TEST(ContentLoaders, GenomeScalers)
{
    FKRVCreatureRecord Creature;
    // Each point is worth 2 percent: 10 in the first gene gives health 350 * 1.2 = 420, and -5 in
    // the third gives stamina 150 * 0.9 = 135. Negative genes thus lower a value.
    Creature.Slice.Genome = {10, 0, -5, 0, 0};
    EXPECT_DOUBLE_EQ(GetCreatureMaxStamina(Creature), 135.0);
    EXPECT_DOUBLE_EQ(GetCreatureMaxHealth(Creature), 1.2 * 350.0);
    Creature.Slice.Genome = {1, 1, 1, 2, 5};
    EXPECT_DOUBLE_EQ(GetCreatureCargoCapacity(Creature), 100.0 * 1.06);
    EXPECT_DOUBLE_EQ(GetCreaturePrimaryRate(Creature), 40.0 * 1.1);
    // A short genome counts the missing genes as 0.
    Creature.Slice.Genome = {4};
    // The single gene still counts, 4 * 2 percent = 8 percent more health, while stamina and cargo
    // fall back to their base values.
    EXPECT_DOUBLE_EQ(GetCreatureMaxHealth(Creature), 350.0 * 1.08);
    EXPECT_DOUBLE_EQ(GetCreatureMaxStamina(Creature), 150.0);
    EXPECT_DOUBLE_EQ(GetCreatureCargoCapacity(Creature), 100.0);
    // An empty genome is valid too and leaves the base rate unscaled.
    Creature.Slice.Genome.clear();
    EXPECT_DOUBLE_EQ(GetCreaturePrimaryRate(Creature), 40.0);
    Creature.Slice.FoodBankMicro = 5'000'000;
    Creature.Slice.WaterBankMicro = 2'000'000;
    AddItems(Creature.Slice.Cargo, "I_WOOD", 3, 0.0, 100.f);
    // The expected 6 includes the food and water banks as well as the three I_WOOD, so leaving
    // either bank out of the carried mass fails here.
    EXPECT_NEAR(GetCreatureCarriedMass(Creature), 3.0 + 1.0 + 2.0, 1e-9);
}
