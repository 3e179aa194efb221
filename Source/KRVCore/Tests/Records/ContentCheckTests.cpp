// The content check: the shipped definition files, read with the game's own loaders, against the rules
// that keep every world valid. Later content rules join as further named cases.
#include <cmath>
#include <functional>

#include "JsonSerializer.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Practice/KRVPractice.h"
#include "helpers/ContentFixture.h"

namespace
{
using FJsonArray = TArray<TSharedPtr<FJsonValue>>;

// Parses a definition file afresh on each call. A failed parse is recorded under the file's name
// and a JSON null value is returned, so callers can read Type or call AsObject without testing for
// a null pointer.
TSharedPtr<FJsonValue> ParseShipped(const char* Name)
{
    TSharedPtr<FJsonValue> Value;
    EXPECT_TRUE(FJsonSerializer::Deserialize(KRVContentFixture::ShippedText(Name), Value) && Value) << Name;
    return Value ? Value : TSharedPtr<FJsonValue>(new FJsonValueNull());
}

// A top level that is not an object becomes an empty object, so the checks that follow fail on
// missing fields instead of crashing. The result is a fresh parse owned by the caller.
TSharedPtr<FJsonObject> ShippedObject(const char* Name)
{
    TSharedPtr<FJsonObject> Object = ParseShipped(Name)->AsObject();
    return Object ? Object : TSharedPtr<FJsonObject>(new FJsonObject());
}

// Returns a reference, so the parsed value must outlive the call: the static map keeps it until
// the process ends. The map holds shared pointers, so adding another file later leaves arrays
// already handed out in place.
const FJsonArray& ShippedArray(const char* Name)
{
    static TMap<FString, TSharedPtr<FJsonValue>> Cache;
    if (!Cache.Contains(Name))
        Cache.Add(Name, ParseShipped(Name));
    return Cache.Find(Name)->get()->AsArray();
}

// A missing id is recorded as a failure and a default definition is returned, so a case goes on to
// its remaining checks. Further failures for the same id may then only be defaults; look at the
// one that prints the id first. The fallback is static because a reference to it is returned.
const FKRVItemDefinition& Item(const char* Id)
{
    const FKRVItemDefinition* Def = FindItemDefinition(Id);
    static const FKRVItemDefinition Empty;
    EXPECT_TRUE(Def) << Id;
    return Def ? *Def : Empty;
}

// Same fallback as Item, for building pieces.
const FKRVBuildDefinition& Build(const char* Id)
{
    const FKRVBuildDefinition* Def = FindBuildDefinition(Id);
    static const FKRVBuildDefinition Empty;
    EXPECT_TRUE(Def) << Id;
    return Def ? *Def : Empty;
}

// True when the map holds exactly the expected pairs, in whatever order. Comparing the sizes first
// is what rejects extra entries: the loop looks up just the expected keys, so a recipe of 4 fiber
// plus 1 wood against {I_FIBER, 4} fails on 2 != 1.
template <typename V>
bool SameMap(const TMap<FName, V>& Map, std::initializer_list<std::pair<const char*, V>> Expected)
{
    if (Map.Num() != static_cast<int32>(Expected.size()))
        return false;
    for (const auto& [Key, Value] : Expected)
        if (!Map.Contains(Key) || *Map.Find(Key) != Value)
            return false;
    return true;
}

// Compares against character ranges instead of using the locale's letter tests, so accented
// letters, spaces and dots are refused whatever the locale. An empty id is refused too.
bool IsSimpleId(const FString& Id)
{
    if (Id.empty())
        return false;
    for (char C : Id)
        if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' || C == '-'))
            return false;
    return true;
}

// A station has no definition of its own; it exists when some building carries its id. Hand
// crafting is not looked up here, so callers compare with HAND first.
bool StationExists(FName Station)
{
    for (const auto& Pair : GetBuildDefinitions())
        if (Pair.Value.StationId == Station)
            return true;
    return false;
}

// Returns the first building that carries the station id, or null. Case 10 demands distinct
// station ids, which makes the first match the sole one. The pointer refers into the shared
// definitions, so callers must not keep it beyond them.
const FKRVBuildDefinition* StationBuilding(FName Station)
{
    for (const auto& Pair : GetBuildDefinitions())
        if (Pair.Value.StationId == Station)
            return &Pair.Value;
    return nullptr;
}

// Keeps the file's order, which matters to callers that compare the whole list, such as the
// prerequisites in case 20.
TArray<FString> StringList(const FJsonObject& Object, const char* Key)
{
    TArray<FString> Out;
    for (const TSharedPtr<FJsonValue>& V : Object.GetArrayField(Key))
        Out.push_back(V->AsString());
    return Out;
}

// Add tells whether the id was new, so each repeat gives its own failure. Nothing is folded here:
// ignoring case rests on how the set compares its strings.
void ExpectUniqueIgnoringCase(const TArray<FString>& Ids)
{
    TSet<FString> Seen;
    for (const FString& Id : Ids)
        EXPECT_TRUE(Seen.Add(Id)) << "repeated id " << Id;
}

// Reads the ids from the raw JSON array rather than from the loaded catalog. The catalog is keyed
// by id, so it could not show that an id was written twice.
TArray<FString> FileIds(const char* Name)
{
    TArray<FString> Ids;
    for (const TSharedPtr<FJsonValue>& E : ShippedArray(Name))
        Ids.push_back(E->AsObject()->GetStringField("id"));
    return Ids;
}

// Items the file must define. Case 3 tests presence alone, so adding an item to the file needs no
// change here, while removing or renaming one of these fails.
const char* const SpecItemIds[] = {"I_WOOD",       "I_STONE",       "I_FLINT",     "I_FIBER",        "I_CLAY",        "I_HIDE",         "I_BONE",
                                   "I_FAT",        "I_MEAT",        "I_PLANT",     "I_HERB",         "I_WATER",       "I_CORD",         "I_STONE_AXE",
                                   "I_STONE_PICK", "I_SPEAR",       "I_SHIELD_WOOD", "I_RATION_PLANT", "I_WATERSKIN", "I_CAPTURE_KIT_1", "I_HARNESS_MAD-1"};
// The pieces whose combined cost case 13 limits. The foundation is checked there but left out of
// the sum, and the wall counts three times.
const char* const ProbePieces[] = {"B_FOUNDATION_WOOD", "B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_CHEST_SMALL", "B_DOOR_WOOD"};

// One named rule. Check returns void, as the ASSERT macros require: a failed ASSERT leaves that
// case's function and the next case still runs.
struct FContentCase
{
    const char* Name;
    std::function<void()> Check;
};

// The cases use two views of the same data: the raw JSON where presence of a key, key order or
// repeats matter, and the loaded definitions where the resulting values matter. Keep a new rule on
// the view that can show its violation.
const FContentCase ContentCases[] = {
    {"1. nine files, JSON, UTF-8 without byte-order mark, LF, the expected top levels",
     [] {
         for (const char* Name : KRVContentFixture::ShippedFiles)
         {
             // Loaded as bytes, since a text load could remove a byte-order mark or convert the
             // encoding before the checks see it.
             TArray<uint8> Bytes;
             ASSERT_TRUE(FFileHelper::LoadFileToArray(Bytes, FPaths::ProjectContentDir() + "Data/" + Name)) << Name;
             const FString Raw(Bytes.begin(), Bytes.end());
             EXPECT_TRUE(IsValidUtf8(Raw)) << Name;
             // With start position 0, rfind can match only at the very front, so the result is 0
             // exactly when the file begins with the mark.
             EXPECT_NE(Raw.rfind("\xEF\xBB\xBF", 0), 0u) << Name;
             EXPECT_EQ(Raw.find('\r'), FString::npos) << Name;
         }
         EXPECT_EQ(ParseShipped("PrototypeItems.json")->Type, EJson::Array);
         EXPECT_EQ(ParseShipped("PrototypeBuilds.json")->Type, EJson::Array);
         // Exactly one creature: the later creature cases read element 0 and nothing else.
         EXPECT_EQ(ShippedArray("PrototypeCreatures.json").size(), 1u);
         EXPECT_EQ(ShippedArray("PrototypePracticeItems.json").size(), 2u);
         for (const char* Name : {"PrototypePracticeCombat.json", "PrototypePracticeMovement.json", "PrototypeSliceBalance.json",
                                  "PrototypeSliceDependencies.json", "PrototypeSliceLegacy.json"})
             EXPECT_EQ(ParseShipped(Name)->Type, EJson::Object) << Name;
     }},
    {"2. the three definition digests are non-empty (the rules hash joins with whole-record validation)",
     [] {
         // A SHA-256 digest is 32 bytes, written as 64 hexadecimal characters.
         EXPECT_EQ(HashItemDefinitions().size(), 64u);
         EXPECT_EQ(HashBuildDefinitions().size(), 64u);
         EXPECT_EQ(HashCreatureDefinitions().size(), 64u);
     }},
    {"3. item ids, required keys, name first, stack, repair formula",
     [] {
         const TArray<FString> Ids = FileIds("PrototypeItems.json");
         ExpectUniqueIgnoringCase(Ids);
         // BAD has to stay undefined; an item added under that id fails here.
         EXPECT_FALSE(FindItemDefinition("BAD"));
         for (const char* Id : SpecItemIds)
             EXPECT_TRUE(FindItemDefinition(Id)) << Id;
         for (const TSharedPtr<FJsonValue>& E : ShippedArray("PrototypeItems.json"))
         {
             const FJsonObject& O = *E->AsObject();
             const FString Id = O.GetStringField("id");
             // Presence has to be tested on the raw object, because a loaded definition looks the
             // same whether a value was written or left at its default.
             for (const char* Key : {"name", "massKg", "stack", "durability", "craftSeconds", "repairable", "unlockLevel", "outputCount",
                                     "station", "cargoFamily", "recipe", "id"})
                 EXPECT_TRUE(O.HasField(Key)) << Id << " lacks " << Key;
             // Position counts as well as presence: the first member of the object must be the
             // name. Moving another key above it fails even though the JSON means the same.
             EXPECT_TRUE(EqualsIgnoreCase(O.Values.begin()->Key, "name")) << Id;
             // The repair recipe is optional; items without one skip the formula check.
             const TArray<TSharedPtr<FJsonValue>>* Repair = nullptr;
             if (O.TryGetArrayField("repairRecipe", Repair))
             {
                 // Compares the formula's text, ignoring case, and does not evaluate it. As an
                 // example, 2 original units with half the durability missing give ceil(0.5 * 2 *
                 // 0.5) = 1.
                 for (const TSharedPtr<FJsonValue>& R : *Repair)
                     EXPECT_TRUE(EqualsIgnoreCase(R->AsObject()->GetStringField("formula"), "ceil(0.5 * originalCount * missingDurabilityFraction)"));
             }
         }
         for (const auto& [Id, D] : GetItemCatalog())
         {
             EXPECT_GE(D.MaxStack, 1) << Id.ToString();
             // A mass of zero is refused as well as a negative one; case 8 divides by the mass of
             // wood.
             EXPECT_GT(D.MassKg, 0.f) << Id.ToString();
         }
     }},
    {"4. recipes, outputs, craft times and stations",
     [] {
         for (const auto& [Id, D] : GetItemCatalog())
         {
             SCOPED_TRACE(Id.ToString());
             for (const auto& [In, Count] : D.Recipe)
             {
                 EXPECT_TRUE(FindItemDefinition(In)) << In.ToString();
                 EXPECT_GE(Count, 1);
             }
             // Repair amounts are floats and may be fractions of a unit, so the lower bound is
             // above 0, where a crafting recipe needs at least 1.
             for (const auto& [In, Count] : D.RepairRecipe)
             {
                 EXPECT_TRUE(FindItemDefinition(In)) << In.ToString();
                 EXPECT_GT(Count, 0.f);
             }
             EXPECT_TRUE(D.OutputCount >= 1 && D.OutputCount <= 1000);
             // Raw materials have no recipe and therefore need no craft time; anything crafted
             // takes more than 0 and at most 60 seconds.
             if (D.Recipe.Num() > 0)
             {
                 EXPECT_TRUE(D.CraftSeconds > 0.f && D.CraftSeconds <= 60.f);
             }
             EXPECT_TRUE(D.Station == FName("HAND") || StationExists(D.Station)) << D.Station.ToString();
             if (D.Station == FName("HAND"))
             {
                 // The limit applies to one whole craft, not to one unit: 160 units of 0.5 kg
                 // weigh exactly 80 kg and pass, 161 do not. Station outputs have their own limit
                 // in case 9.
                 EXPECT_LE(static_cast<float>(D.OutputCount) * D.MassKg, 80.f);
             }
         }
     }},
    {"5. axe, pick and cord",
     [] {
         // The two hand-crafted tools of a level-1 player.
         auto ExpectHandTool = [](const FKRVItemDefinition& Tool, const char* Second)
         {
             // The tools differ only in the second ingredient, flint for the axe and stone for the
             // pick. SameMap also refuses a fourth ingredient.
             EXPECT_TRUE(SameMap<int32>(Tool.Recipe, {{"I_WOOD", 2}, {Second, 2}, {"I_FIBER", 2}}));
             EXPECT_EQ(Tool.CraftSeconds, 20.f);
             EXPECT_EQ(Tool.MaxDurability, 120.f);
             EXPECT_EQ(Tool.MaxStack, 1);
             EXPECT_EQ(Tool.Station, FName("HAND"));
             EXPECT_LE(Tool.UnlockLevel, 1);
             EXPECT_EQ(Tool.ToolUnitDurability, 1.f);
         };
         const FKRVItemDefinition& Axe = Item("I_STONE_AXE");
         ExpectHandTool(Axe, "I_FLINT");
         // Compared with the family of the wood item instead of a literal name, so the family can
         // be renamed as long as tool and material change together.
         EXPECT_EQ(Axe.ToolTargetFamily, Item("I_WOOD").CargoFamily);
         EXPECT_TRUE(Axe.Repairable);
         EXPECT_EQ(Axe.RepairRecipe.Num(), 3);
         for (const char* In : {"I_WOOD", "I_FLINT", "I_FIBER"})
         {
             const float* Count = Axe.RepairRecipe.Find(In);
             // Tests the pointer before reading it, so a missing ingredient is a failure and not a
             // crash. The upper bound agrees with the formula in case 3: an ingredient used twice
             // costs at most ceil(0.5 * 2 * 1) = 1.
             EXPECT_TRUE(Count && *Count > 0.f && *Count <= 1.f) << In;
         }
         const FKRVItemDefinition& Pick = Item("I_STONE_PICK");
         ExpectHandTool(Pick, "I_STONE");
         EXPECT_EQ(Pick.ToolTargetFamily, Item("I_STONE").CargoFamily);
         // Together with the line above this forces stone and flint into one cargo family, so that
         // a single target family covers both; the next line keeps wood out of it.
         EXPECT_EQ(Pick.ToolTargetFamily, Item("I_FLINT").CargoFamily);
         EXPECT_NE(Pick.ToolTargetFamily, Item("I_WOOD").CargoFamily);
         const FKRVItemDefinition& Cord = Item("I_CORD");
         EXPECT_TRUE(SameMap<int32>(Cord.Recipe, {{"I_FIBER", 4}}));
         EXPECT_EQ(Cord.CraftSeconds, 5.f);
         EXPECT_EQ(Cord.Station, FName("HAND"));
     }},
    {"6. plant, water, waterskin, ration, spear, shield, harness and kit",
     [] {
         EXPECT_EQ(Item("I_PLANT").SpoilSeconds, 14400.0);
         EXPECT_TRUE(Item("I_WATER").ContainerRequired);
         const FKRVItemDefinition& Skin = Item("I_WATERSKIN");
         // Half-open range: 2 litres pass, 3 litres do not.
         EXPECT_TRUE(Skin.FluidCapacityL >= 2.0 && Skin.FluidCapacityL < 3.0);
         EXPECT_EQ(Skin.MaxStack, 1);
         EXPECT_FALSE(Skin.ContainerRequired);
         const FKRVItemDefinition& Ration = Item("I_RATION_PLANT");
         EXPECT_EQ(Ration.MassKg, 0.2f);
         // More than 40 minutes and at most 10 days, in seconds. Zero, which stands for no expiry
         // in case 7, is refused here, so a ration has to spoil.
         EXPECT_TRUE(Ration.SpoilSeconds > 2400.0 && Ration.SpoilSeconds <= 864000.0);
         EXPECT_LE(Item("I_SPEAR").MaxDurability, 220.f);
         EXPECT_LE(Item("I_SHIELD_WOOD").MaxDurability, 180.f);
         EXPECT_EQ(Item("I_SPEAR").MaxStack, 1);
         EXPECT_EQ(Item("I_SHIELD_WOOD").MaxStack, 1);
         EXPECT_GT(Item("I_HARNESS_MAD-1").MaxDurability, 0.f);
         EXPECT_EQ(Item("I_HARNESS_MAD-1").MaxStack, 1);
         EXPECT_TRUE(SameMap<int32>(Item("I_CAPTURE_KIT_1").Recipe, {{"I_WOOD", 20}, {"I_FIBER", 10}, {"I_RATION_PLANT", 4}}));
         for (const char* Drop : {"I_MEAT", "I_HIDE", "I_BONE", "I_FAT"})
             EXPECT_FALSE(Item(Drop).ContainerRequired) << Drop;
     }},
    {"7. what fixtures, migrations and equipment keep with no expiry never spoils; stack limits",
     [] {
         TArray<FString> NeverSpoil = {"I_WOOD", "I_FIBER", "I_CORD", "I_STONE_AXE", "I_STONE_PICK", "I_SPEAR", "I_SHIELD_WOOD", "I_HARNESS_MAD-1"};
         // The legacy ids come from their file, so an item added there falls under this rule
         // without a change here.
         for (const FString& Legacy : StringList(*ShippedObject("PrototypeSliceLegacy.json"), "itemIds"))
             NeverSpoil.push_back(Legacy);
         for (const FString& Id : NeverSpoil)
             EXPECT_EQ(Item(Id.c_str()).SpoilSeconds, 0.0) << Id;
         // Covers tools by what they are, not by id: any item with a target family must have no
         // expiry, including one added later.
         for (const auto& [Id, D] : GetItemCatalog())
             if (!D.ToolTargetFamily.IsNone())
             {
                 EXPECT_EQ(D.SpoilSeconds, 0.0) << Id.ToString();
             }
         EXPECT_GE(Item("I_WOOD").MaxStack, 100);
         EXPECT_GE(Item("I_FIBER").MaxStack, 50);
         EXPECT_GE(Item("I_CORD").MaxStack, 2);
     }},
    {"8. masses M1 to M8",
     [] {
         // The letters are unit masses in kg; P below is the mass of one whole pick craft and S
         // the chest's storage. The checks tie these values together, so changing one mass can
         // break several of them.
         const float W = Item("I_WOOD").MassKg, A = Item("I_STONE_AXE").MassKg, F = Item("I_FIBER").MassKg, C = Item("I_CORD").MassKg;
         const float P = static_cast<float>(Item("I_STONE_PICK").OutputCount) * Item("I_STONE_PICK").MassKg;
         const float S = Build("B_CHEST_SMALL").StorageKg;
         // Pins the limit from both sides: an axe with 78 wood fits in 80 kg, with 79 it does not.
         // With wood at 1 kg and an axe at 1.5 kg that is 79.5 against 80.5. The extra 0.0001
         // absorbs float rounding.
         EXPECT_TRUE(A + 78 * W <= 80.0001f && A + 79 * W > 80.0001f);
         // Here 78 wood must fit alone, while one more wood plus a crafted pick must not.
         EXPECT_TRUE(78 * W <= 80.0001f && 79 * W + P > 80.0001f);
         EXPECT_GT(2 * A + 80 * W, 80.0001f);
         EXPECT_LE(60 * W + 8 * C, 80.0001f);
         EXPECT_LE(140 * W + 50 * F + 2 * C, S + 0.0001f);
         EXPECT_LE(30 * W + 20 * F + A, 80.0001f);
         // Whole units of wood that fit in 40 kg beside an axe and 7 fiber. With wood at 1 kg, an
         // axe at 1.5 kg and fiber at 0.1 kg, 37.8 rounds down to 37. The added 0.001 keeps a
         // quotient such as 34.9999 from losing a unit to rounding.
         EXPECT_GE(std::floor((40 - A - 7 * F) / W + 0.001), 35.0);
         EXPECT_LE(10 * W + A, S);
     }},
    {"9. station outputs fit 200 kg and their station's storage",
     [] {
         for (const auto& [Id, D] : GetItemCatalog())
         {
             if (D.Station == FName("HAND"))
                 continue;
             const FKRVBuildDefinition* Station = StationBuilding(D.Station);
             // Has to be an ASSERT, as the storage is read through this pointer. A failure ends
             // the case, so items later in the catalog are not checked in that run.
             ASSERT_TRUE(Station) << Id.ToString();
             const float Output = static_cast<float>(D.OutputCount) * D.MassKg;
             // Both limits hold at once. Since case 3 wants a positive mass, a station without
             // storage fails as soon as one item is made there.
             EXPECT_TRUE(Output <= 200.f && Output <= Station->StorageKg) << Id.ToString();
             for (const auto& [In, Count] : D.Recipe)
                 EXPECT_LE(Count, 1000) << Id.ToString();
         }
     }},
    {"10. building ids, recipes and station ids",
     [] {
         ExpectUniqueIgnoringCase(FileIds("PrototypeBuilds.json"));
         for (const char* Id : {"B_FOUNDATION_WOOD", "B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_DOOR_WOOD", "B_CHEST_SMALL", "B_HABITAT",
                                "B_STATION_S_TROUGH", "B_STATION_S_WATER_TROUGH", "B_STATION_S_WORKBENCH", "B_STATION_S_TANNERY"})
             EXPECT_TRUE(FindBuildDefinition(Id)) << Id;
         TArray<FString> Stations;
         for (const auto& [Id, D] : GetBuildDefinitions())
         {
             EXPECT_GT(D.Recipe.Num(), 0) << Id.ToString();
             for (const auto& [In, Count] : D.Recipe)
                 EXPECT_TRUE(FindItemDefinition(In) && Count >= 1 && Count <= 1000) << Id.ToString() << " " << In.ToString();
             // Pieces without a station are skipped; their shared empty id would otherwise be
             // reported as a repeat.
             if (!D.StationId.IsNone())
                 Stations.push_back(D.StationId.ToString());
         }
         // StationBuilding returns the first match, so two buildings with one station id would
         // make case 9 test against just one of them.
         ExpectUniqueIgnoringCase(Stations);
     }},
    {"11. foundation, chest and the plain pieces",
     [] {
         const FKRVBuildDefinition& Foundation = Build("B_FOUNDATION_WOOD");
         EXPECT_TRUE(SameMap<int32>(Foundation.Recipe, {{"I_WOOD", 65}, {"I_FIBER", 13}}));
         EXPECT_GE(Foundation.Hp, 4200.f);
         const FKRVBuildDefinition& Chest = Build("B_CHEST_SMALL");
         EXPECT_GE(Chest.Hp, 1500.f);
         // An exact value, where the hit points above are a minimum. The chest checks in case 8
         // compare their loads with this storage.
         EXPECT_EQ(Chest.StorageKg, 160.f);
         EXPECT_TRUE(Chest.StationId.IsNone());
         for (const char* Id : {"B_FOUNDATION_WOOD", "B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_DOOR_WOOD", "B_HABITAT"})
         {
             EXPECT_TRUE(Build(Id).StationId.IsNone()) << Id;
             EXPECT_EQ(Build(Id).StorageKg, 0.f) << Id;
         }
     }},
    {"12. troughs, workbench, tannery, station boxes and fuel",
     [] {
         const FKRVBuildDefinition& Trough = Build("B_STATION_S_TROUGH");
         EXPECT_EQ(Trough.StationId, FName("S_TROUGH"));
         EXPECT_LE(Trough.Dimensions.Y, 100.0);
         EXPECT_GT(Trough.StorageKg, 0.f);
         EXPECT_EQ(Build("B_STATION_S_WATER_TROUGH").StationId, FName("S_WATER_TROUGH"));
         const FKRVBuildDefinition& Bench = Build("B_STATION_S_WORKBENCH");
         EXPECT_TRUE(Bench.Dimensions.X <= 400.0 && Bench.Dimensions.Y <= 200.0);
         EXPECT_TRUE(SameMap<int32>(Bench.Recipe, {{"I_WOOD", 30}, {"I_CORD", 4}}));
         // The species research is itself done at S_WORKBENCH, as case 20 pins. A bench that
         // required it could not be built before the research, nor the research done before the
         // bench.
         EXPECT_NE(Bench.RequiresResearch, FName("R_SPECIES_MAD-1"));
         const FKRVBuildDefinition& Tannery = Build("B_STATION_S_TANNERY");
         EXPECT_FALSE(Tannery.StationId.IsNone());
         // The tannery must be deeper than the 200 allowed for the workbench, yet stay inside the
         // 400 by 400 limit checked below for any station.
         EXPECT_TRUE(Tannery.Dimensions.Y > 200.0 && Tannery.Dimensions.Y <= 400.0 && Tannery.Dimensions.X <= 400.0);
         for (const auto& [Id, D] : GetBuildDefinitions())
         {
             if (!D.StationId.IsNone())
             {
                 EXPECT_TRUE(D.Dimensions.X > 0.0 && D.Dimensions.X <= 400.0 && D.Dimensions.Y > 0.0 && D.Dimensions.Y <= 400.0) << Id.ToString();
             }
             // Compares two truth values, so it works both ways: the kitchen must burn fuel and no
             // other building may. A workbench with fuel fails as true against false.
             EXPECT_EQ(D.FuelSecondsPerUnit > 0.0, Id == FName("B_STATION_S_KITCHEN")) << Id.ToString();
         }
     }},
    {"13. the camp probe's five pieces",
     [] {
         int32 Wood = 0, Fiber = 0, Cords = 0;
         for (const char* Id : ProbePieces)
         {
             const FKRVBuildDefinition& D = Build(Id);
             EXPECT_LE(D.UnlockLevel, 3) << Id;
             // A piece needs no research at all or one of the two named here; any other
             // requirement fails even if its unlock level is low enough.
             EXPECT_TRUE(D.RequiresResearch.IsNone() || D.RequiresResearch == FName("R_BASIC") || D.RequiresResearch == FName("R_SETTLE")) << Id;
             for (const auto& [In, Count] : D.Recipe)
                 EXPECT_TRUE(In == FName("I_WOOD") || In == FName("I_FIBER") || In == FName("I_CORD")) << Id;
             // Skipped only after the level, research and ingredient checks above, so those still
             // apply to the foundation while its cost stays out of the totals.
             if (FName(Id) == FName("B_FOUNDATION_WOOD"))
                 continue;
             // The wall's cost enters three times: at 20 wood each it would add 60 to the total.
             // An ingredient that a recipe lacks adds 0 through FindRef.
             const int32 Times = FName(Id) == FName("B_WALL_WOOD") ? 3 : 1;
             Wood += Times * D.Recipe.FindRef("I_WOOD");
             Fiber += Times * D.Recipe.FindRef("I_FIBER");
             Cords += Times * D.Recipe.FindRef("I_CORD");
         }
         EXPECT_LE(Wood, 240);
         EXPECT_LE(Fiber, 107);
         EXPECT_LE(Cords, 4);
     }},
    {"14. creature values pinned by the checks",
     [] {
         const FKRVCreatureDefinition& C = GetCreatureDefinition();
         EXPECT_EQ(C.Health, 350.f);
         EXPECT_EQ(C.Stamina, 150.f);
         // Speeds and step height are written in metres in the file and held in centimetres, so
         // these three allow for float rounding. The values compared with EXPECT_EQ must match
         // exactly.
         EXPECT_FLOAT_EQ(C.WalkSpeed, 180.f);
         EXPECT_FLOAT_EQ(C.MaxSpeed, 400.f);
         EXPECT_FLOAT_EQ(C.StepHeight, 16.25f);
         EXPECT_EQ(C.StaminaRegenPerSecond, 8.f);
         EXPECT_EQ(C.StaminaDelaySeconds, 2.f);
         EXPECT_EQ(C.BrainTickSeconds, 0.2);
         EXPECT_EQ(C.SensoryUpdateSeconds, 0.5);
         EXPECT_EQ(C.LoseTargetSeconds, 5.0);
         EXPECT_TRUE(SameMap<int32>(C.Drops, {{"I_MEAT", 6}, {"I_HIDE", 1}, {"I_BONE", 2}, {"I_FAT", 1}}));
         for (const auto& [Drop, Count] : C.Drops)
             EXPECT_TRUE(FindItemDefinition(Drop)) << Drop.ToString();
         EXPECT_TRUE(EqualsIgnoreCase(ShippedArray("PrototypeCreatures.json")[0]->AsObject()->GetStringField("id"), "MAD-1"));
         EXPECT_TRUE(EqualsIgnoreCase(ShippedArray("PrototypeCreatures.json")[0]->AsObject()->Values.begin()->Key, "name"));
     }},
    {"15. creature bounds of the probes and checks; every number present and positive",
     [] {
         const FKRVCreatureDefinition& C = GetCreatureDefinition();
         const double Hx = C.BoxHalfExtent.X, Hy = C.BoxHalfExtent.Y, T = C.TurnDegreesPerSecond;
         EXPECT_TRUE(C.MaxGroundSlopeDegrees > 6.79f && C.MaxGroundSlopeDegrees < 30.f);
         // The lower bound is exclusive and 6210 is the upper bound that decides, being below
         // 7099.
         EXPECT_TRUE(C.LeashRadius > 1720.0 && C.LeashRadius < 7099.0 && C.LeashRadius <= 6210.0);
         // Sight and leash together must stay below 3046: a leash of 2000 leaves less than 1046
         // for sight. Raising one may mean lowering the other.
         EXPECT_LT(C.SightRange, 3046.0 - C.LeashRadius);
         EXPECT_GE(C.HearingRange, C.SightRange);
         // The box may not be too narrow for its length: a half length of 100 needs a half width
         // above 42.834. The next line limits the same two values from above through the distance
         // from centre to corner.
         EXPECT_GT(Hy, 0.4142 * Hx + 1.414);
         EXPECT_LE(std::sqrt(Hx * Hx + Hy * Hy), 150.0);
         // The turn made in one sixtieth of a second, converted to radians: 180 degrees per second
         // give 3 degrees, about 0.0524.
         const double Step = T / 60.0 * 3.14159265358979323846 / 180.0;
         // With that step and half extents of 100 and 50, the result is about 2.62 - 0.14 = 2.48,
         // which passes. A slower turn or a narrower box lowers it towards the limit of 1.
         EXPECT_GT(Hy * std::sin(Step) - Hx * (1.0 - std::cos(Step)), 1.0);
         EXPECT_TRUE(C.Primary >= 38.0 && C.Primary < 41.8);
         for (int32 Gene = 0; Gene <= 5; ++Gene)
         {
             // Each gene step adds 2 percent, and the result is half the raised value. A primary
             // of 38 gives 19 at gene 0, the lower limit; gene 5 gives 22 at a primary of 40, so
             // this loop is stricter than the 41.8 above.
             const double Wood = C.Primary * (1.0 + 0.02 * Gene) * 30.0 / 60.0;
             EXPECT_TRUE(Wood >= 19.0 && Wood <= 22.0) << Gene;
         }
         // 22 is the largest amount the loop above accepts, so the cargo must hold that amount and
         // the harness together.
         EXPECT_GE(C.Cargo, 22.0 + Item("I_HARNESS_MAD-1").MassKg);
         EXPECT_LE(Item("I_HARNESS_MAD-1").MassKg, 140.f);
         EXPECT_GT(C.StaminaMovePerSecond, 0.f);
         EXPECT_GE(C.BlockedNotifySeconds, C.BlockedRepathSeconds);
         // Goes back to the raw JSON to see whether the numbers were really written in the file.
         const FJsonObject& Raw = *ShippedArray("PrototypeCreatures.json")[0]->AsObject();
         for (const char* Group : {"stats", "dimensionsM", "movement", "ai"})
         {
             const TSharedPtr<FJsonObject> G = Raw.GetObjectField(Group);
             ASSERT_TRUE(G) << Group;
             EXPECT_GT(G->Num(), 0) << Group;
             // The type is tested before the value is read as a number, and zero fails like a
             // negative. This loop sees just the keys that are there, so the lists below name the
             // ones that must not be missing.
             for (const auto& Pair : G->Values)
                 EXPECT_TRUE(Pair.Value->Type == EJson::Number && std::isfinite(Pair.Value->AsNumber()) && Pair.Value->AsNumber() > 0.0)
                     << Group << "." << Pair.Key;
         }
         for (const char* Key : {"hp", "stamina", "cargo", "primary", "foodRest", "waterRest", "activeMultiplier", "armor"})
             EXPECT_TRUE(Raw.GetObjectField("stats")->HasField(Key)) << Key;
         for (const char* Key : {"walkSpeedMps", "maxSpeedMps", "accelerationMps2", "turnDegreesPerSecond", "maxGroundSlopeDegrees", "stepHeightM",
                                 "staminaRegenPerSecond", "staminaDelaySeconds", "staminaMovePerSecond"})
             EXPECT_TRUE(Raw.GetObjectField("movement")->HasField(Key)) << Key;
         for (const char* Key : {"brainTickSeconds", "sensoryUpdateSeconds", "sightM", "hearingM", "loseTargetSeconds", "leashM",
                                 "blockedRepathSeconds", "blockedNotifySeconds"})
             EXPECT_TRUE(Raw.GetObjectField("ai")->HasField(Key)) << Key;
     }},
    {"16. body height equals the box half height",
     [] {
         const FKRVCreatureDefinition& C = GetCreatureDefinition();
         // The body height is compared with half the box height, not the full one. The next line
         // then fixes that half height at 21.875 + 9 = 30.875.
         EXPECT_NEAR(C.Dimensions.Z, C.BoxHalfExtent.Z, 1e-9);
         EXPECT_NEAR(C.BoxHalfExtent.Z - 9.0, 21.875, 1e-9);
     }},
    {"17. practice files give exactly the pinned values",
     [] {
         FKRVPracticeDefinitions D;
         FString Error;
         ASSERT_TRUE(LoadPracticeDefinitions(D, Error)) << Error;
         // Starts from the struct's defaults and overwrites the listed members. Those not listed,
         // such as the dodge time and jump speed, are therefore expected to keep their defaults
         // after loading.
         FKRVPracticeDefinitions E;
         E.Damage = 30;
         E.CycleSeconds = 1.2;
         // Kept as metres times 100: a floating-point product can differ from the literal in its
         // last bit, and the whole structs are compared below. The separate checks after that
         // comparison allow 1e-9.
         E.RangeCm = 2.7 * 100.0;
         E.StaminaCost = 14;
         E.UnitDurability = 1;
         E.SpearDurability = 220;
         E.WindupFraction = 0.25;
         E.RecoveryFraction = 0.25;
         E.HeavyDamageMultiplier = 1.35;
         E.HeavyStaminaMultiplier = 1.5;
         E.HeavyCycleMultiplier = 1.4;
         E.HeavyWindupFraction = 0.4;
         E.HeavyRecoveryFraction = 0.3;
         E.GuardArcDegrees = 120;
         E.GuardAbsorption = 0.95;
         E.GuardStaminaPerRawDamage = 0.6;
         E.GuardHoldStaminaPerSecond = 4;
         E.ShieldDurability = 180;
         E.ShieldWearPerBlockedImpact = 1;
         E.MeleeYawMaxDegreesPerSecond = 120;
         E.MeleePitchMaxDegreesPerSecond = 90;
         E.Movement.WalkSpeed = 3.2 * 100.0;
         E.Movement.SprintSpeed = 6.5 * 100.0;
         E.Movement.BackwardSpeed = 3.0 * 100.0;
         E.Movement.CrouchSpeed = 1.7 * 100.0;
         E.Movement.DodgeDistance = 2.5 * 100.0;
         EXPECT_TRUE(D == E);
         EXPECT_NEAR(D.Movement.WalkSpeed, 320.0, 1e-9);
         EXPECT_NEAR(D.Movement.CrouchSpeed, 170.0, 1e-9);
         EXPECT_NEAR(D.RangeCm, 270.0, 1e-9);
         // The dodge time has no assignment above, so this bound limits the default as well as the
         // loaded value.
         EXPECT_LE(D.Movement.DodgeSeconds, 0.601);
         EXPECT_EQ(D.Movement.JumpZVelocity, 420.0);
     }},
    {"18. balance holds the shield wear, within the shield's durability",
     [] {
         const TSharedPtr<FJsonObject> Balance = ShippedObject("PrototypeSliceBalance.json");
         // No second key is accepted, so a new balance value needs a change to this case.
         EXPECT_EQ(Balance->Num(), 1);
         EXPECT_EQ(Balance->GetNumberField("shieldWearPerBlockedImpact"), 1.0);
         FKRVPracticeDefinitions D;
         FString Error;
         ASSERT_TRUE(LoadPracticeDefinitions(D, Error));
         EXPECT_LE(D.ShieldWearPerBlockedImpact, D.ShieldDurability);
     }},
    {"19. twelve scenario nodes",
     [] {
         const TSharedPtr<FJsonObject> Deps = ShippedObject("PrototypeSliceDependencies.json");
         // A reference into the parsed file: Deps must stay alive for as long as Nodes is used.
         const FJsonArray& Nodes = Deps->GetArrayField("scenarioNodes");
         EXPECT_EQ(Nodes.size(), 12u);
         TArray<FString> Ids;
         bool bWater = false;
         for (const TSharedPtr<FJsonValue>& N : Nodes)
         {
             const FJsonObject& O = *N->AsObject();
             const FString Id = O.GetStringField("id");
             Ids.push_back(Id);
             EXPECT_TRUE(StartsWithIgnoreCase(Id, "S")) << Id;
             const TSharedPtr<FJsonValue> Stock = O.TryGetField("stock");
             // Requires a stock written as an exact integer from 1 to 30. The checks run left to
             // right, so a missing stock fails without being read.
             EXPECT_TRUE(Stock && Stock->HasExactInteger() && Stock->GetExactInteger() >= 1 && Stock->GetExactInteger() <= 30) << Id;
             const FJsonArray& Position = O.GetArrayField("positionCm");
             EXPECT_EQ(Position.size(), 3u) << Id;
             for (const TSharedPtr<FJsonValue>& P : Position)
                 EXPECT_EQ(P->Type, EJson::Number) << Id;
             const FName ItemId(O.GetStringField("itemId"));
             bWater |= ItemId == FName("I_WATER");
             const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
             // A node yields either water or a known item without a recipe, so crafted goods
             // cannot be gathered. Water passes by its id alone, before the definition is looked
             // at.
             EXPECT_TRUE(ItemId == FName("I_WATER") || (Def && Def->Recipe.Num() == 0)) << Id;
         }
         ExpectUniqueIgnoringCase(Ids);
         EXPECT_TRUE(bWater);
         // The contract adds them after the 28 fixed nodes, none colliding.
         EXPECT_EQ(GetResourceNodeContract().Num(), 40);
     }},
    {"20. research entries",
     [] {
         const TSharedPtr<FJsonObject> Deps = ShippedObject("PrototypeSliceDependencies.json");
         // Collected by id during the loop, so that the two pinned entries can be found afterwards
         // wherever they stand in the file.
         TMap<FString, TSharedPtr<FJsonObject>> Research;
         for (const TSharedPtr<FJsonValue>& R : Deps->GetArrayField("research"))
         {
             const TSharedPtr<FJsonObject> O = R->AsObject();
             const FString Id = O->GetStringField("id");
             Research.Add(Id, O);
             for (const char* Key : {"id", "unlockLevel", "prerequisites", "stationId", "cost", "seconds"})
                 EXPECT_TRUE(O->HasField(Key)) << Id << " " << Key;
             const FName Station(O->GetStringField("stationId"));
             EXPECT_TRUE(Station == FName("HAND") || StationExists(Station)) << Id;
             const double Seconds = O->GetNumberField("seconds");
             // Research by hand may take up to a day, 86400 seconds; at a station the limit is 60.
             EXPECT_TRUE(Seconds > 0.0 && Seconds <= (Station == FName("HAND") ? 86400.0 : 60.0)) << Id;
             for (const TSharedPtr<FJsonValue>& C : O->GetArrayField("cost"))
             {
                 const TSharedPtr<FJsonObject> Cost = C->AsObject();
                 EXPECT_TRUE(FindItemDefinition(Cost->GetStringField("itemId"))) << Id;
                 const int32 Count = Cost->GetIntegerField("count");
                 EXPECT_TRUE(Count >= 1 && Count <= 1000) << Id;
             }
             // Observation is optional; when present, its time is limited to 15 seconds.
             const TSharedPtr<FJsonObject>* Observe = nullptr;
             if (O->TryGetObjectField("requiresObservation", Observe))
             {
                 EXPECT_LE((*Observe)->GetNumberField("seconds"), 15.0) << Id;
             }
         }
         // Stops the case if either entry is missing, because both are dereferenced below without
         // another test.
         ASSERT_TRUE(Research.Contains("R_SETTLE") && Research.Contains("R_SPECIES_MAD-1"));
         const FJsonObject& Settle = **Research.Find("R_SETTLE");
         EXPECT_EQ(Settle.GetIntegerField("unlockLevel"), 3);
         EXPECT_TRUE(Settle.GetArrayField("prerequisites").empty());
         EXPECT_EQ(Settle.GetStringField("stationId"), "HAND");
         EXPECT_EQ(Settle.GetNumberField("seconds"), 60.0);
         FString SettleCost, SpeciesCost;
         // Comparing the compact JSON text pins the order of the costs and of their keys as well
         // as the amounts; swapping wood and fiber fails.
         FJsonSerializer::Serialize(Settle.TryGetField("cost"), SettleCost);
         EXPECT_EQ(SettleCost, "[{\"itemId\":\"I_WOOD\",\"count\":10},{\"itemId\":\"I_FIBER\",\"count\":10}]");
         const FJsonObject& Species = **Research.Find("R_SPECIES_MAD-1");
         EXPECT_EQ(StringList(Species, "prerequisites"), TArray<FString>{"R_SETTLE"});
         EXPECT_EQ(Species.GetObjectField("requiresObservation")->GetStringField("speciesId"), "MAD-1");
         EXPECT_EQ(Species.GetObjectField("requiresObservation")->GetNumberField("seconds"), 15.0);
         EXPECT_EQ(Species.GetStringField("stationId"), "S_WORKBENCH");
         EXPECT_EQ(Species.GetNumberField("seconds"), 30.0);
         FJsonSerializer::Serialize(Species.TryGetField("cost"), SpeciesCost);
         EXPECT_EQ(SpeciesCost, "[{\"itemId\":\"I_WOOD\",\"count\":1}]");
     }},
    {"21. legacy contract",
     [] {
         const TSharedPtr<FJsonObject> Legacy = ShippedObject("PrototypeSliceLegacy.json");
         // Computed from the current creature definitions, so a change that alters their digest
         // also needs the stored value in the legacy file to change.
         EXPECT_EQ(Legacy->GetStringField("creaturesSha256"), HashCreatureDefinitions());
         // Unlike the creature digest, this and the next are digests of fixed label texts. Editing
         // items or buildings leaves them unchanged.
         EXPECT_EQ(Legacy->GetStringField("itemsSha256"), Sha256HexOfString("KRV_LEGACY_0_13_ITEMS"));
         EXPECT_EQ(Legacy->GetStringField("buildsSha256"), Sha256HexOfString("KRV_LEGACY_0_13_BUILDS"));
         const TArray<FString> Items = StringList(*Legacy, "itemIds");
         for (const FString& Id : Items)
             EXPECT_TRUE(FindItemDefinition(Id)) << Id;
         // Checked in the list itself, since the loop above proves only that listed ids exist and
         // would pass with the tools left out.
         EXPECT_NE(std::find(Items.begin(), Items.end(), "I_STONE_AXE"), Items.end());
         EXPECT_NE(std::find(Items.begin(), Items.end(), "I_STONE_PICK"), Items.end());
         for (const FString& Id : StringList(*Legacy, "buildIds"))
             EXPECT_TRUE(FindBuildDefinition(Id)) << Id;
     }},
    {"every id of every file is made of A-Z, a-z, 0-9, _ and -",
     [] {
         for (const auto& [Id, D] : GetItemCatalog())
         {
             EXPECT_TRUE(IsSimpleId(Id.ToString())) << Id.ToString();
             // The family and station names obey the same rule as the ids, although they are not
             // ids of entries themselves.
             EXPECT_TRUE(IsSimpleId(D.CargoFamily.ToString()) && IsSimpleId(D.Station.ToString())) << Id.ToString();
         }
         for (const auto& [Id, D] : GetBuildDefinitions())
             EXPECT_TRUE(IsSimpleId(Id.ToString())) << Id.ToString();
         // Goes through the joined node contract, so the fixed nodes are covered along with the
         // scenario nodes from the file.
         for (const auto& [Id, Stock] : GetResourceNodeContract())
             EXPECT_TRUE(IsSimpleId(Id.ToString())) << Id.ToString();
         const TSharedPtr<FJsonObject> Deps = ShippedObject("PrototypeSliceDependencies.json");
         for (const TSharedPtr<FJsonValue>& R : Deps->GetArrayField("research"))
             EXPECT_TRUE(IsSimpleId(R->AsObject()->GetStringField("id")));
     }},
};
} // namespace

// Runs the table as a single test: cases follow one another in table order, and a failure in one
// does not keep the later ones from running.
TEST(ContentCheck, ShippedFiles)
{
    for (const FContentCase& Case : ContentCases)
    {
        // Adds the case name to each failure reported inside the loop body. Without it a message
        // from a shared helper such as SameMap's caller would show values but not the rule they
        // belong to.
        SCOPED_TRACE(Case.Name);
        Case.Check();
    }
}
