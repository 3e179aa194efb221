/*
 * Checks how an old world document is brought to the current record shape, first through the JSON
 * helpers and then through MigrateLegacyWorld on a generated format-4 document. The main table
 * pairs one edit with one expected message: each row gets a fresh document, the edit changes it in
 * place, and Migrate runs on the result. Edit builders nest, so an edit written for a stack,
 * player, build or creature becomes an edit of the whole document. Further tests tie the legacy
 * key lists and the preserved contract to the current records and content. The last test redirects
 * the process-wide project paths and has to restore them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Persistence/KRVLegacyFixture.h"
#include "Persistence/KRVLegacyMigration.h"

using namespace KRVLegacyFixture;

namespace
{
using FEdit = std::function<void(const TSharedPtr<FJsonObject>&)>;

// Has exactly the four legacy members and a new instance id each time. Count is a double so that
// the number goes into the JSON unchanged.
TSharedPtr<FJsonObject> MakeStack(const char* ItemId, double Count, double Durability = 0.0)
{
    const TSharedPtr<FJsonObject> Stack = MakeShared<FJsonObject>();
    Stack->SetStringField("instanceId", FGuid::NewGuid().ToString());
    Stack->SetStringField("itemId", ItemId);
    Stack->SetNumberField("count", Count);
    Stack->SetNumberField("durability", Durability);
    return Stack;
}

// Works on a copy of the array and stores it back whole. The elements are shared pointers, so the
// existing ones remain the same objects.
void Append(const TSharedPtr<FJsonObject>& Owner, const FString& ArrayName, const TSharedPtr<FJsonValue>& Value)
{
    TArray<TSharedPtr<FJsonValue>> Items = Owner->GetArrayField(ArrayName);
    Items.push_back(Value);
    Owner->SetArrayField(ArrayName, std::move(Items));
}

void AppendStack(const TSharedPtr<FJsonObject>& Owner, const FString& ArrayName, const char* ItemId, double Count)
{
    Append(Owner, ArrayName, MakeShared<FJsonValueObject>(MakeStack(ItemId, Count)));
}

// A complete piece with the 18 legacy keys. The id is fixed, so two of these in one document would
// share it; the definition is the only part that varies.
TSharedPtr<FJsonObject> MakeLegacyBuild(const char* Definition)
{
    const TSharedPtr<FJsonObject> Build = Parse(
        "{\"id\":\"1042A769E3D33CB7DDA31457CCDA9262\",\"owner\":\"" + ProfileId +
        "\",\"definition\":\"B_CHEST_SMALL\",\"cellX\":-6,\"cellY\":6,\"rotation\":0,\"offsetX\":0,\"offsetY\":0,"
        "\"support\":\"00000000000000000000000000000000\",\"stage\":\"Complete\",\"paid\":{\"I_WOOD\":30},\"remaining\":0,"
        "\"stalled\":0,\"health\":1500,\"doorAlpha\":0,\"doorTargetOpen\":false,\"revision\":4,\"contents\":[]}");
    Build->SetStringField("definition", Definition);
    return Build;
}

// The fixture starts without builds, so index 0 is the one a test appended.
TSharedPtr<FJsonObject> FirstBuildOf(const TSharedPtr<FJsonObject>& Document)
{
    return Document->GetArrayField("builds")[0]->AsObject();
}

// Appends a chest first and then hands that chest to Edit. Edit is captured by value because the
// returned function outlives the parameter.
FEdit WithBuild(FEdit Edit)
{
    return [Edit](const TSharedPtr<FJsonObject>& D) {
        Append(D, "builds", MakeShared<FJsonValueObject>(MakeLegacyBuild("B_CHEST_SMALL")));
        Edit(FirstBuildOf(D));
    };
}

// Narrows an edit of one object to the fixture's player, so the same SetValue or Remove works at
// any depth. OnStack, OnCreature and OnNodes do the same for their objects.
FEdit OnPlayer(FEdit Edit)
{
    return [Edit](const TSharedPtr<FJsonObject>& D) { Edit(PlayerOf(D)); };
}

FEdit OnStack(FEdit Edit)
{
    return [Edit](const TSharedPtr<FJsonObject>& D) { Edit(FirstStackOf(D)); };
}

FEdit OnCreature(FEdit Edit)
{
    return [Edit](const TSharedPtr<FJsonObject>& D) { Edit(FirstCreatureOf(D)); };
}

FEdit OnNodes(FEdit Edit)
{
    return [Edit](const TSharedPtr<FJsonObject>& D) { Edit(D->GetObjectField("nodes")); };
}

// The JSON text is copied into the function because callers pass c_str() of temporaries, which are
// gone when the edit runs. Key is kept as a bare pointer and must be a string literal. Parsing on
// each run gives each document its own value.
FEdit SetValue(const char* Key, const char* JsonText)
{
    return [Key, Text = FString(JsonText)](const TSharedPtr<FJsonObject>& O) { O->SetField(Key, ParseValue(Text)); };
}

// Key is kept as a pointer here too, so pass a literal.
FEdit Remove(const char* Key)
{
    return [Key](const TSharedPtr<FJsonObject>& O) { O->RemoveField(Key); };
}

// Turns a null document into a plain failure with Error untouched. The document is changed in
// place, so a test that needs the old values must read them first.
bool Migrate(const TSharedPtr<FJsonObject>& Document, int32 Format, FString& Error) { return Document && MigrateLegacyWorld(*Document, Format, Error); }

// Copies the reflected JSON names of a record into an array, so they can be compared with a legacy
// key list.
template <typename T>
TArray<FString> JsonNames()
{
    const auto& Names = KRVReflection::JsonMemberNames<T>();
    return TArray<FString>(Names.begin(), Names.end());
}

// Takes its argument by value, so the caller's list keeps its order.
TArray<FString> Sorted(TArray<FString> Names)
{
    std::sort(Names.begin(), Names.end());
    return Names;
}
} // namespace

TEST(LegacyJson, ExactKeysIgnoreCaseAndCountCollapsedMembers)
{
    struct FRow
    {
        const char* Json;
        const char* Keys;
        bool bExpected;
    };
    // Key order and case do not matter, but the number of members does. For {"a":1,"A":2} the
    // object holds one member, so it matches "a" and fails against "a,A". An empty object does not
    // match an empty list.
    const FRow Rows[] = {
        {"{\"a\":1,\"b\":2}", "a,b", true},
        {"{\"A\":1,\"b\":2}", "a,B", true},
        {"{\"b\":1,\"a\":2}", "a,b", true},
        {"{\"a\":1}", "a,b", false},
        {"{\"a\":1,\"b\":2,\"c\":3}", "a,b", false},
        {"{\"a\":1,\"c\":2}", "a,b", false},
        // Keys differing only in case are one member: the object still has exactly "a".
        {"{\"a\":1,\"A\":2}", "a", true},
        {"{\"a\":1,\"A\":2}", "a,A", false},
        {"{}", "", false},
    };
    for (const FRow& Row : Rows)
        EXPECT_EQ(HasExactJsonKeys(Parse(Row.Json), Row.Keys), Row.bExpected) << Row.Json << " vs " << Row.Keys;
    // A null object is answered with false, so callers need no check of their own.
    EXPECT_FALSE(HasExactJsonKeys(nullptr, "a"));
}

TEST(LegacyJson, MergeAddsOnlyWhatTheTargetLacks)
{
    const TSharedPtr<FJsonObject> Target = Parse("{\"Count\":5,\"name\":\"x\"}");
    // Names are matched without case: "count" and "NAME" are already there as "Count" and "name",
    // which keep 5 and "x". Only "extra" and "more" are added, after the existing members.
    MergeMissingJsonFields(*Target, *Parse("{\"count\":0,\"extra\":[1],\"NAME\":\"y\",\"more\":{}}"));
    FString Text;
    ASSERT_TRUE(FJsonSerializer::Serialize(Target, Text));
    EXPECT_EQ(Text, "{\"Count\":5,\"name\":\"x\",\"extra\":[1],\"more\":{}}");
    // Source and target are the same object here, so the merge must cope with reading what it may
    // write to. Nothing is lacking, and the four members stay.
    MergeMissingJsonFields(*Target, *Target);
    EXPECT_EQ(Target->Num(), 4);
}

TEST(LegacyJson, StacksAreCheckedThenUpgraded)
{
    // A small catalog of its own, so the rows do not depend on shipped content: I_SPEAR is refused
    // simply because it is not in this set.
    const TSet<FName> Legacy{FName("I_WOOD"), FName("I_STONE_AXE")};
    struct FRow
    {
        const char* Label;
        const char* Stack;
        bool bExpected;
    };
    // An instance id of "X" is accepted because this step does not parse GUIDs; a full migration
    // refuses such an id later with the capacity message. The last row is an array of four values,
    // so having as many elements as a stack has keys is not enough.
    const FRow Rows[] = {
        {"a legacy stack", "{\"instanceId\":\"C46410892B2F197378A635CF0B271FAA\",\"itemId\":\"I_WOOD\",\"count\":2,\"durability\":0}", true},
        {"ids ignore case", "{\"instanceId\":\"X\",\"itemId\":\"i_wood\",\"count\":1,\"durability\":118.5}", true},
        {"count as a numeric string", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":\"3\",\"durability\":0}", true},
        {"fractional count", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":2.5,\"durability\":0}", false},
        {"zero count", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":0,\"durability\":0}", false},
        {"negative count", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":-1,\"durability\":0}", false},
        {"count past the member's range", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":1e308,\"durability\":0}", false},
        {"count text", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":\"two\",\"durability\":0}", false},
        {"count array", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":[1],\"durability\":0}", false},
        {"durability text", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":1,\"durability\":\"worn\"}", false},
        {"item outside the legacy catalog", "{\"instanceId\":\"X\",\"itemId\":\"I_SPEAR\",\"count\":1,\"durability\":0}", false},
        {"item id a number", "{\"instanceId\":\"X\",\"itemId\":7,\"count\":1,\"durability\":0}", false},
        {"item id None", "{\"instanceId\":\"X\",\"itemId\":\"None\",\"count\":1,\"durability\":0}", false},
        {"extra key", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":1,\"durability\":0,\"expiresAt\":0}", false},
        {"missing key", "{\"instanceId\":\"X\",\"itemId\":\"I_WOOD\",\"count\":1}", false},
        {"not an object", "[1,2,3,4]", false},
    };
    for (const FRow& Row : Rows)
    {
        // A new owner for each row, since a successful call rewrites its stacks.
        const TSharedPtr<FJsonObject> Owner = MakeShared<FJsonObject>();
        Owner->SetArrayField("inventory", {ParseValue(Row.Stack)});
        EXPECT_EQ(MigrateLegacyStacks(Owner, "inventory", Legacy), Row.bExpected) << Row.Label;
        if (Row.bExpected)
        {
            const TSharedPtr<FJsonObject> Stack = Owner->GetArrayField("inventory")[0]->AsObject();
            // The four legacy members plus expiresAt and waterLiters, both starting at 0.
            EXPECT_EQ(Stack->Num(), 6) << Row.Label;
            EXPECT_EQ(Stack->GetNumberField("expiresAt"), 0.0);
            EXPECT_EQ(Stack->GetNumberField("waterLiters"), 0.0);
        }
    }
}

TEST(LegacyJson, StackArrayBoundsAndPartialUpgrade)
{
    const TSet<FName> Legacy{FName("I_WOOD")};
    const TSharedPtr<FJsonObject> Owner = MakeShared<FJsonObject>();
    // A missing array, a value of the wrong type and a null owner each return false. An empty
    // array, tested below, is valid.
    EXPECT_FALSE(MigrateLegacyStacks(Owner, "contents", Legacy)) << "missing array";
    Owner->SetObjectField("contents", MakeShared<FJsonObject>());
    EXPECT_FALSE(MigrateLegacyStacks(Owner, "contents", Legacy)) << "an object instead of an array";
    EXPECT_FALSE(MigrateLegacyStacks(nullptr, "contents", Legacy));

    // 1,000 stacks is the last accepted size and 1,001 the first refused.
    for (const int32 N : {0, 1000, 1001})
    {
        TArray<TSharedPtr<FJsonValue>> Stacks;
        for (int32 I = 0; I < N; ++I)
            Stacks.push_back(MakeShared<FJsonValueObject>(MakeStack("I_WOOD", 1)));
        // The stacks are built anew for each size, because upgraded ones have six keys and would
        // be refused for that reason instead of for their number.
        Owner->SetArrayField("contents", std::move(Stacks));
        EXPECT_EQ(MigrateLegacyStacks(Owner, "contents", Legacy), N <= 1000) << N << " stacks";
    }

    // The first element is upgraded before the second fails; a second run then refuses the upgraded one.
    Owner->SetArrayField("contents", {MakeShared<FJsonValueObject>(MakeStack("I_WOOD", 1)), MakeShared<FJsonValueObject>(MakeStack("I_WOOD", 0))});
    EXPECT_FALSE(MigrateLegacyStacks(Owner, "contents", Legacy));
    // Nothing is rolled back: 4 + 2 = 6 members in the first stack, still 4 in the second. A
    // caller that needs the original after a failure must keep its own copy.
    EXPECT_EQ(Owner->GetArrayField("contents")[0]->AsObject()->Num(), 6);
    EXPECT_EQ(Owner->GetArrayField("contents")[1]->AsObject()->Num(), 4);
}

// One mutation of a valid format-4 document per row; every message of the migration appears.
struct FMigrationRow
{
    const char* Label;
    // Receives the whole document; the On... and WithBuild builders narrow it to one part.
    FEdit Edit;
    const char* Message; // "" when the migration succeeds
    // Passed to the migration as its own argument. The document's prototypeFormat stays 4 even in
    // the rows that ask for format 2 or 3.
    int32 Format = 4;
};

// Refused values stand beside accepted neighbours where a limit is tested, so the rows also show
// where each limit lies. The list is built on call, since some entries need the current build
// digest.
TArray<FMigrationRow> MigrationRows()
{
    // Each message is compared as a whole string, so rewording one in the migration needs the same
    // change here.
    const char* const Shape = "Unknown legacy world shape";
    const char* const Digests = "Legacy definitions do not match the preserved0.13 contract";
    const char* const Identity = "Legacy world identity invalid";
    const char* const Entities = "Legacy entities missing";
    const char* const PlayerShape = "Unknown legacy player shape";
    const char* const Inventory = "Legacy inventory shape or catalog mismatch";
    const char* const Capacity = "Legacy player exceeds original carrying capacity";
    const char* const Craft = "Invalid legacy craft reservation";
    const char* const BuildShape = "Unknown legacy build shape";
    const char* const BuildCatalog = "Legacy build or stored item not in original catalog";
    const char* const CreatureShape = "Unknown legacy creature shape";
    const char* const CreatureIdentity = "Invalid legacy creature identity";
    const char* const Vitals = "Legacy creature exceeds original vital bounds";
    const char* const NodeValue = "Invalid legacy node quantity or identity";
    const char* const NodeSet = "Legacy node set changed";
    const char* const SourceMissing = "Legacy source missing";
    // Adds the quotes that make the item name a JSON string. The joined text is a temporary, which
    // works because SetValue copies it.
    auto Crafting = [](const char* Item) { return OnPlayer(SetValue("craftingItem", (FString("\"") + Item + "\"").c_str())); };
    const FString CurrentBuilds = "\"" + HashBuildDefinitions() + "\"";
    // The format argument changes the rules: the current building digest is refused for 4 but
    // accepted for 2, and a creature lacking avoidanceYaw is refused for 4 but rebuilt for 3.
    // Setting "WorldSlot" replaces "worldSlot", so the number of keys stays right and the document
    // still migrates.
    return {
        {"the base document", [](const TSharedPtr<FJsonObject>&) {}, ""},
        {"one extra top-level key", SetValue("runtimeRulesHash", "\"\""), Shape},
        {"one top-level key missing", Remove("buildLocks"), Shape},
        {"top-level keys differing only in case collapse", SetValue("WorldSlot", "\"Other\""), ""},
        {"item digest differs", SetValue("definitionsHash", "\"00\""), Digests},
        {"creature digest differs", SetValue("creatureDefinitionsHash", "\"00\""), Digests},
        {"digest as a number", SetValue("definitionsHash", "7"), Digests},
        {"digests ignore case",
         [](const TSharedPtr<FJsonObject>& D) { D->SetStringField("definitionsHash", ToLower(D->GetStringField("definitionsHash"))); }, ""},
        {"current building digest refused for format 4", SetValue("buildDefinitionsHash", CurrentBuilds.c_str()), Digests},
        {"current building digest accepted for format 2", SetValue("buildDefinitionsHash", CurrentBuilds.c_str()), "", 2},
        {"world id not a GUID", SetValue("worldId", "\"not-a-guid\""), Identity},
        {"world id a number", SetValue("worldId", "12345678"), Identity},
        {"world id with hyphens and braces", SetValue("worldId", "\"{48EB044C-27BD-4CFC-B7FF-4FEA645D9F3F}\""), ""},
        {"players an array", SetValue("players", "[]"), Entities},
        {"builds an object", SetValue("builds", "{}"), Entities},
        {"creatures a number", SetValue("creatures", "3"), Entities},
        {"player not an object", [](const TSharedPtr<FJsonObject>& D) { D->GetObjectField("players")->SetNumberField(ProfileId, 1); }, PlayerShape},
        {"player with a slice already", OnPlayer(SetValue("slice", "{}")), PlayerShape},
        {"player key missing", OnPlayer(Remove("storageSequence")), PlayerShape},
        {"inventory an object", OnPlayer(SetValue("inventory", "{}")), Inventory},
        {"stack count 2.5", OnStack(SetValue("count", "2.5")), Inventory},
        {"stack count 0", OnStack(SetValue("count", "0")), Inventory},
        {"stack count 1e308", OnStack(SetValue("count", "1e308")), Inventory},
        {"stack item missing from itemIds", OnStack(SetValue("itemId", "\"I_SPEAR\"")), Inventory},
        {"1,001 stacks",
         OnPlayer([](const TSharedPtr<FJsonObject>& P) {
             // With the fixture's axe these make 1,001 stacks, one more than an inventory may
             // hold.
             for (int32 I = 0; I < 1000; ++I)
                 AppendStack(P, "inventory", "I_FIBER", 1);
         }),
         Inventory},
        {"carried mass above 40.001 kg", OnPlayer([](const TSharedPtr<FJsonObject>& P) { AppendStack(P, "inventory", "I_STONE", 26); }), Capacity},
        {"carried mass at 40 kg", OnPlayer([](const TSharedPtr<FJsonObject>& P) { AppendStack(P, "inventory", "I_WOOD", 38); }), ""},
        {"position without z", OnPlayer(SetValue("position", "{\"x\":1,\"y\":2}")), Capacity},
        {"health as text", OnPlayer(SetValue("health", "\"full\"")), Capacity},
        {"health past the float range", OnPlayer(SetValue("health", "1e308")), Capacity},
        {"instance id not a GUID", OnStack(SetValue("instanceId", "\"zz\"")), Capacity},
        {"crafting item outside the legacy catalog", Crafting("I_WATERSKIN"), Craft},
        {"crafting item unknown", Crafting("I_NOTHING"), Craft},
        {"crafting item past the carrying capacity",
         [Crafting](const TSharedPtr<FJsonObject>& D) {
             // Called with the whole document, because Crafting already goes through OnPlayer.
             Crafting("I_STONE_PICK")(D);
             // One stone fewer than in the row that exceeds the capacity. The load alone still
             // passes, and it is the pick's mass on top that breaks the limit, hence the craft
             // message.
             AppendStack(PlayerOf(D), "inventory", "I_STONE", 25);
         },
         Craft},
        {"crafting a legacy item", Crafting("I_STONE_PICK"), ""},
        {"a legacy chest with contents",
         WithBuild([](const TSharedPtr<FJsonObject>& B) { AppendStack(B, "contents", "I_WOOD", 40); }), ""},
        {"build with an extra key", WithBuild(SetValue("jobs", "[]")), BuildShape},
        {"build not an object", [](const TSharedPtr<FJsonObject>& D) { Append(D, "builds", ParseValue("7")); }, BuildShape},
        {"build definition outside the legacy catalog", WithBuild(SetValue("definition", "\"B_STATION_WORKBENCH\"")), BuildCatalog},
        {"build definition a number", WithBuild(SetValue("definition", "1")), BuildCatalog},
        {"stored item outside the legacy catalog",
         WithBuild([](const TSharedPtr<FJsonObject>& B) { AppendStack(B, "contents", "I_MEAT", 1); }), BuildCatalog},
        {"creature key missing in format 4", OnCreature(Remove("avoidanceYaw")), CreatureShape},
        {"creature key missing in format 3", OnCreature(Remove("avoidanceYaw")), "", 3},
        {"creature not an object", [](const TSharedPtr<FJsonObject>& D) { D->SetArrayField("creatures", {ParseValue("1")}); }, CreatureShape},
        {"creature id not a GUID", OnCreature(SetValue("id", "\"MAD-1\"")), CreatureIdentity},
        {"creature id a number", OnCreature(SetValue("id", "5")), CreatureIdentity},
        {"creature health 0", OnCreature(SetValue("health", "0")), Vitals},
        {"creature health 350.5", OnCreature(SetValue("health", "350.5")), Vitals},
        {"creature health as text", OnCreature(SetValue("health", "\"strong\"")), Vitals},
        {"creature stamina -1", OnCreature(SetValue("stamina", "-1")), Vitals},
        {"creature stamina 151", OnCreature(SetValue("stamina", "151")), Vitals},
        {"creature with a slice is replaced in format 3", OnCreature(SetValue("slice", "{\"owner\":\"x\"}")), "", 3},
        {"nodes a number", SetValue("nodes", "7"), NodeValue},
        {"node value 31", OnNodes(SetValue("N0_I_WOOD", "31")), NodeValue},
        {"node value 2.5", OnNodes(SetValue("N0_I_WOOD", "2.5")), NodeValue},
        {"node value -1", OnNodes(SetValue("N0_I_WOOD", "-1")), NodeValue},
        {"node value text", OnNodes(SetValue("N0_I_WOOD", "\"full\"")), NodeValue},
        {"27 nodes", OnNodes(Remove("N12_I_WOOD")), NodeSet},
        {"29 nodes", OnNodes(SetValue("N13_I_WOOD", "30")), NodeSet},
        {"a fixed node renamed",
         OnNodes([](const TSharedPtr<FJsonObject>& N) {
             // One node out and one in keeps the number at 28, so the count check passes and the
             // missing source is found by name.
             N->RemoveField("N12_I_WOOD");
             N->SetNumberField("N13_I_WOOD", 30);
         }),
         SourceMissing},
        {"a scenario node in place of a fixed one",
         OnNodes([](const TSharedPtr<FJsonObject>& N) {
             // The count again stays 28 and a stock of 3 is within range. A key beginning with S
             // cannot stand in for a fixed node.
             N->RemoveField("N12_I_WOOD");
             N->SetNumberField("S0_I_WATER", 3);
         }),
         SourceMissing},
    };
}

TEST(LegacyMigration, EveryMessageFromOneMutation)
{
    for (const FMigrationRow& Row : MigrationRows())
    {
        // Made anew for each row, because both the edit and the migration change it, even when the
        // migration fails.
        const TSharedPtr<FJsonObject> Document = MakeFormat4Document();
        Row.Edit(Document);
        FString Error;
        const bool bMigrated = Migrate(Document, Row.Format, Error);
        // An empty Message means the row must succeed. Error is printed so that an unexpected
        // refusal shows its cause.
        EXPECT_EQ(bMigrated, FStringView(Row.Message).empty()) << Row.Label << ": " << Error;
        if (!bMigrated)
        {
            EXPECT_EQ(Error, Row.Message) << Row.Label;
        }
    }
}

TEST(LegacyMigration, SuccessGivesTheCurrentShapeAndDerivedState)
{
    const TSharedPtr<FJsonObject> Document = MakeFormat4Document();
    // A value other than zero, so that the end of the down state below proves it is counted from
    // the saved time.
    Document->SetNumberField("simulationSeconds", 412.75);
    // Health 0 is what makes the migrated player Down instead of Alive.
    PlayerOf(Document)->SetNumberField("health", 0);
    // Differs from the contract's value, which shows that saved stock is kept and not reset.
    Document->GetObjectField("nodes")->SetNumberField("N0_I_WOOD", 26);
    // Read before the call, because migration works on this same document.
    const FString LegacyCreatures = Document->GetStringField("creatureDefinitionsHash");
    FString Error;
    ASSERT_TRUE(Migrate(Document, 4, Error)) << Error;

    // The JSON is checked before it is converted, so a wrong shape is reported as such and not as
    // a wrong record value.
    EXPECT_TRUE(ValidateSaveShape(Document, Error)) << Error;
    FKRVWorldRecord Record;
    ASSERT_TRUE(FJsonObjectConverter::JsonObjectToUStruct(Document, &Record, true));
    EXPECT_EQ(Record.PrototypeFormat, 5);
    EXPECT_EQ(Record.DefinitionsHash, HashItemDefinitions());
    EXPECT_EQ(Record.BuildDefinitionsHash, HashBuildDefinitions());
    // The item and build digests are replaced by the current ones, but the creature digest is
    // carried over as it was. ContentPreconditions checks that it equals the current one.
    EXPECT_EQ(Record.CreatureDefinitionsHash, LegacyCreatures);
    // The length is checked separately so that two empty hashes could not pass as equal.
    EXPECT_EQ(Record.RuntimeRulesHash.size(), 64u);
    EXPECT_EQ(Record.RuntimeRulesHash, ComputeRuntimeRulesHash());

    // The document had the 28 fixed nodes; the 12 scenario nodes must have been added with their
    // contract values, which gives 40.
    const TMap<FName, int32> Contract = GetResourceNodeContract();
    EXPECT_EQ(Record.Nodes.Num(), Contract.Num());
    for (const auto& Node : Contract)
    {
        const int32* Stock = Record.Nodes.Find(Node.Key);
        ASSERT_TRUE(Stock) << Node.Key.ToString();
        EXPECT_EQ(*Stock, Node.Key == FName("N0_I_WOOD") ? 26 : Node.Value) << Node.Key.ToString();
    }

    const FKRVPlayerRecord& Player = FindPlayerRecordChecked(Record, ProfileId);
    EXPECT_EQ(Player.Slice.LifeState, FName("Down"));
    EXPECT_TRUE(Player.Slice.DownSpent);
    // 412.75 saved seconds plus 30 gives 442.75.
    EXPECT_DOUBLE_EQ(Player.Slice.DownUntil, 412.75 + 30.0);
    // Derived from the world id and profile id, so migrating the same save again gives the same
    // life id.
    EXPECT_EQ(Player.Slice.Life, DeriveGuid(Record.WorldId.ToString() + ProfileId + ":life0"));
    EXPECT_EQ(Player.Slice.Revision, 1);
    EXPECT_EQ(Player.Slice.Fighter.Health, 0.0);
    // Stays unset although the fixture has the axe equipped.
    EXPECT_FALSE(Player.Slice.Weapon.IsValid());
    ASSERT_EQ(Player.Inventory.size(), 1u);
    EXPECT_EQ(Player.Inventory[0].Durability, 118.f);

    ASSERT_EQ(Record.Creatures.size(), 1u);
    // The expected slice is built from a blank record that has just the creature's id, so the
    // result may depend on that id and the world id but on nothing else in the save.
    FKRVCreatureRecord Expected;
    Expected.Id = Record.Creatures[0].Id;
    EnsureWildGenome(Expected, Record.WorldId, false);
    EXPECT_EQ(Record.Creatures[0].Slice, Expected.Slice);
    EXPECT_EQ(Record.Creatures[0].Health, 350.f);
}

TEST(LegacyMigration, LivingPlayerStaysAlive)
{
    const TSharedPtr<FJsonObject> Document = MakeFormat4Document();
    // Any health above 0 counts as living. 0.5 is exact in binary, so it can be compared without a
    // tolerance below.
    PlayerOf(Document)->SetNumberField("health", 0.5);
    FString Error;
    ASSERT_TRUE(Migrate(Document, 4, Error)) << Error;
    const TSharedPtr<FJsonObject> Slice = PlayerOf(Document)->GetObjectField("slice");
    EXPECT_EQ(Slice->GetStringField("lifeState"), "Alive");
    EXPECT_FALSE(Slice->GetBoolField("downSpent"));
    EXPECT_EQ(Slice->GetObjectField("fighter")->GetNumberField("health"), 0.5);
}

// The legacy shapes are the current records less exactly the members migration adds: a member
// renamed or added to a record without a migration rule fails here.
TEST(LegacyMigration, LegacyKeysCoupleToTheCurrentRecords)
{
    struct FRow
    {
        const char* Label;
        const char* LegacyKeys;
        // Names as the record declares them today, taken from reflection and not from a list kept
        // by hand.
        TArray<FString> Current;
        // Members that migration supplies; they must be absent from the legacy key list.
        TArray<FString> Added;
    };
    const FRow Rows[] = {
        {"world", KRVLegacy::WorldKeys, JsonNames<FKRVWorldRecord>(),
         {"runtimeRulesHash", "captures", "corpses", "nodeRenewAt", "nodeHarvestCursor", "consumedUnits", "expiredUnits", "careDebitsMicro",
          "careWasteMicro", "creatureSpawnSerial", "nextWildSpawnAt"}},
        {"player", KRVLegacy::PlayerKeys, JsonNames<FKRVPlayerRecord>(), {"slice"}},
        {"stack", KRVLegacy::StackKeys, JsonNames<FKRVStack>(), {"expiresAt", "waterLiters"}},
        {"build", KRVLegacy::BuildKeys, JsonNames<FKRVBuildRecord>(), {"fuelSeconds", "waterLiters", "jobs"}},
        {"creature", KRVLegacy::CreatureKeys, JsonNames<FKRVCreatureRecord>(), {"slice"}},
    };
    // In the order of Rows. Less the added members this leaves 16 world, 14 player, 4 stack, 18
    // build and 22 creature keys. A new record member changes a count here and needs both a
    // migration rule and an entry in Added.
    const size_t CurrentCounts[] = {27, 15, 6, 21, 23};
    for (size_t I = 0; I < std::size(Rows); ++I)
    {
        const FRow& Row = Rows[I];
        EXPECT_EQ(Row.Current.size(), CurrentCounts[I]) << Row.Label;
        TArray<FString> Remaining;
        // Subtracts the added members from the current ones. What is left must be the legacy
        // shape.
        for (const FString& Name : Row.Current)
            if (std::find(Row.Added.begin(), Row.Added.end(), Name) == Row.Added.end())
                Remaining.push_back(Name);
        // A name in Added that the record does not have removes nothing above and would go
        // unnoticed; the sum then comes out too large.
        EXPECT_EQ(Remaining.size() + Row.Added.size(), Row.Current.size()) << Row.Label << ": an added member is not in the record";
        // Sorted on both sides, since legacy key matching does not depend on order.
        EXPECT_EQ(Sorted(KRVLegacy::SplitKeys(Row.LegacyKeys)), Sorted(Remaining)) << Row.Label;
    }
}

// The shipped content must let both evidence saves and the format-4 fixture migrate.
TEST(LegacyMigration, ContentPreconditions)
{
    const TSharedPtr<FJsonObject> Contract = ReadContract();
    // Migration passes the creature digest through unchanged, so the contract's value has to be
    // the current one already. Changing the creature catalog therefore breaks this check.
    EXPECT_EQ(Contract->GetStringField("creaturesSha256"), HashCreatureDefinitions())
        << "every migrated world would fail with \"Creature catalog or population mismatch\"";

    TSet<FName> ItemIds, BuildIds;
    for (const TSharedPtr<FJsonValue>& V : Contract->GetArrayField("itemIds"))
        ItemIds.Add(FName(V->AsString()));
    for (const TSharedPtr<FJsonValue>& V : Contract->GetArrayField("buildIds"))
        BuildIds.Add(FName(V->AsString()));
    // Migrated stacks keep their item ids, so an item dropped from the current catalog would leave
    // old saves with stacks that have no definition.
    for (const FName& Id : ItemIds)
        EXPECT_TRUE(FindItemDefinition(Id)) << Id.ToString() << " is not in the current catalog";
    auto ExpectStacksCovered = [&](const TArray<TSharedPtr<FJsonValue>>& Stacks, const char* Where) {
        for (const TSharedPtr<FJsonValue>& S : Stacks)
            EXPECT_TRUE(ItemIds.Contains(FName(S->AsObject()->GetStringField("itemId")))) << Where;
    };
    for (const char* Evidence : {"Tests/Evidence/Recovery_20261027_203242/before_restart.json", "Tests/Evidence/Camp_20261027_212533/before_second_restart.json"})
    {
        TSharedPtr<FJsonObject> Save;
        // Stops at a missing save, because the lines below dereference it.
        ASSERT_TRUE(KRVContentFiles::ReadJsonObject(FPaths::ProjectDir() + Evidence, Save)) << Evidence;
        EXPECT_TRUE(EqualsIgnoreCase(Save->GetStringField("definitionsHash"), Contract->GetStringField("itemsSha256"))) << Evidence;
        for (const auto& Player : Save->GetObjectField("players")->Values)
        {
            ExpectStacksCovered(Player.Value->AsObject()->GetArrayField("inventory"), Evidence);
            const FName Crafting(Player.Value->AsObject()->GetStringField("craftingItem"));
            // None means that nothing is being crafted. Any other item must be in both the legacy
            // list and the current catalog.
            EXPECT_TRUE(Crafting.IsNone() || (ItemIds.Contains(Crafting) && FindItemDefinition(Crafting))) << Evidence;
        }
        const TArray<TSharedPtr<FJsonValue>>* Builds = nullptr;
        // The format 2 save has no builds member, so its absence is accepted and the build checks
        // are skipped.
        if (Save->TryGetArrayField("builds", Builds))
        {
            EXPECT_TRUE(EqualsIgnoreCase(Save->GetStringField("buildDefinitionsHash"), Contract->GetStringField("buildsSha256"))) << Evidence;
            for (const TSharedPtr<FJsonValue>& B : *Builds)
            {
                EXPECT_TRUE(BuildIds.Contains(FName(B->AsObject()->GetStringField("definition")))) << Evidence;
                ExpectStacksCovered(B->AsObject()->GetArrayField("contents"), Evidence);
            }
        }
    }
    EXPECT_TRUE(ItemIds.Contains(FName("I_STONE_AXE"))) << "the format-4 fixture carries an axe";

    int32 Scenario = 0, Fixed = 0;
    // Both branches are variables of the same type, so the increment applies to the counter that
    // was chosen.
    for (const auto& Node : GetResourceNodeContract())
        ++(StartsWithIgnoreCase(Node.Key.GetPlainText(), "S") ? Scenario : Fixed);
    // The fixture tells the two kinds apart by the same S prefix, so a new contract node whose
    // name breaks this rule would upset both places.
    EXPECT_EQ(Scenario, 12);
    EXPECT_EQ(Fixed, KRVLegacy::NodeCount);
}

TEST(LegacyMigration, MissingOrBrokenContract)
{
    // A project copy of our own, so the shipped contract stays untouched.
    const FString Real = FPaths::ProjectContentDir() + "Data/";
    // Kept before the redirection so that the same saved directory can be set again afterwards.
    const FString Saved = FPaths::ProjectSavedDir();
    const FString Project = Saved + "ContractProject/";
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Project + "Content/Data", true));
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Project + "Config", true));
    // The contract itself is left out of the copy, because each row below decides what that file
    // contains.
    for (const char* Name : {"PrototypeItems.json", "PrototypeBuilds.json", "PrototypeCreatures.json", "PrototypeSliceDependencies.json"})
    {
        FString Text;
        ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Real + Name));
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Text, Project + "Content/Data/" + Name));
    }
    FString Contract;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Contract, Real + "PrototypeSliceLegacy.json"));
    // Built while the paths still lead to the shipped contract, since the fixture takes its
    // digests from there. It is kept as text so that each row can parse an unchanged copy.
    const TSharedPtr<FJsonObject> Base = MakeFormat4Document();
    FString BaseText;
    ASSERT_TRUE(FJsonSerializer::Serialize(Base, BaseText));

    // The paths are reset after the command line changes, and the saved directory is set after the
    // reset. The end of the test repeats these steps in the same order.
    FCommandLine::Set("-ProjectDir=" + Project);
    FPaths::ResetForTests();
    FPaths::SetProjectSavedDir(Saved);
    const FString Target = Project + "Content/Data/PrototypeSliceLegacy.json";
    struct FRow
    {
        const char* Label;
        FString Text; // "" leaves the file missing
        const char* Message;
    };
    // A byte-order mark before the JSON is accepted, while an array at the root counts as no
    // contract at all. In the last row the digests match the document, so the digest check passes
    // and the missing item list is noticed at the axe. Its two literal digests must follow the
    // shipped contract if that changes.
    const FRow Rows[] = {
        {"missing", "", "Missing legacy migration contract"},
        {"an array", "[]", "Missing legacy migration contract"},
        {"not JSON", "{\"itemsSha256\":", "Missing legacy migration contract"},
        {"with a byte-order mark", "\xEF\xBB\xBF" + Contract, ""},
        {"without itemIds", "{\"itemsSha256\":\"A08176A26F79E27A796F1F4B9A16E4B35B073B741CB2DA289A98FD9FFA6BA154\","
                            "\"buildsSha256\":\"F5E74B62D5FFE465EFF6DA9DFE1BBD284C94FEE5B9857446E729BC42F0E441FF\","
                            "\"creaturesSha256\":\"" + HashCreatureDefinitions() + "\"}",
         "Legacy inventory shape or catalog mismatch"},
    };
    for (const FRow& Row : Rows)
    {
        // Removes the file of the row before. For the missing row nothing is written afterwards,
        // so the path stays empty.
        IFileManager::Get().Delete(Target);
        if (!Row.Text.empty())
        {
            ASSERT_TRUE(FFileHelper::SaveStringToFile(Row.Text, Target));
        }
        FString Error;
        const bool bMigrated = Migrate(Parse(BaseText), 4, Error);
        EXPECT_EQ(bMigrated, FStringView(Row.Message).empty()) << Row.Label << ": " << Error;
        if (!bMigrated)
        {
            EXPECT_EQ(Error, Row.Message) << Row.Label;
        }
    }
    // These settings belong to the process, so they are put back for the tests that run
    // afterwards.
    FCommandLine::Set(FString());
    FPaths::ResetForTests();
    FPaths::SetProjectSavedDir(Saved);
}
