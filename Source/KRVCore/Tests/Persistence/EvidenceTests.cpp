// The two evidence saves of the migration checks, read as far as their shape and the current content
// decide; the full migration is proved by the migration checks themselves.
#include <cmath>

#include "JsonSerializer.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVCheckFixtures.h"
#include "helpers/ContentFixture.h"

namespace
{
// Comma-separated without spaces, because ExpectKeys compares this text with the object's keys
// joined by a single comma. The order counts as much as the names.
constexpr const char* Format2Keys = "schemaVersion,prototypeFormat,worldSlot,worldId,definitionsHash,generatorVersion,lastCommittedLsn,"
                                    "lastOperationId,simulationSeconds,nodes,players";
// The leading comma lets this be appended directly to Format2Keys. Format 3 has the 11 keys of
// format 2 followed by these three, 14 in all.
constexpr const char* Format3Extra = ",buildDefinitionsHash,builds,buildLocks";
constexpr const char* Player2Keys = "position,rotation,health,inventory,equippedInstance,craftingItem,craftOperation,craftingRemaining,"
                                    "gatherCooldown,craftCooldown,equipCooldown";
// Appended to Player2Keys in the same way, so a format 3 player has 11 + 3 = 14 keys.
constexpr const char* Player3Extra = ",constructionSequence,storageSequence,transferCooldown";
constexpr const char* StackKeys = "instanceId,itemId,count,durability";
constexpr const char* BuildKeys = "id,owner,definition,cellX,cellY,rotation,offsetX,offsetY,support,stage,paid,remaining,stalled,health,"
                                  "doorAlpha,doorTargetOpen,revision,contents";

// Exactly these keys, in this order (the saves are written in declaration order).
void ExpectKeys(const FJsonObject& Object, const FString& Keys, const FString& What)
{
    // Comparing one joined string covers names, number and order together: a missing, extra or
    // moved key gives a different text, and the failure prints both lists.
    TArray<FString> Actual;
    for (const auto& Pair : Object.Values)
        Actual.push_back(Pair.Key);
    EXPECT_EQ(JoinStrings(Actual, ","), Keys) << What;
}

// Returns an empty object after a failed read, so callers can dereference the result at once. The
// failure is already recorded, and the checks that follow report against the empty object. EXPECT
// is needed here because gtest's ASSERT macros work only in functions returning void.
TSharedPtr<FJsonObject> ReadEvidence(const char* Relative)
{
    FString Text;
    TSharedPtr<FJsonObject> Root;
    EXPECT_TRUE(FFileHelper::LoadFileToString(Text, KRVCheckFixtures::EvidencePath(Relative))) << Relative;
    EXPECT_TRUE(FJsonSerializer::Deserialize(Text, Root) && Root) << Relative;
    return Root ? Root : TSharedPtr<FJsonObject>(new FJsonObject());
}

// The preserved contract supplies the reference digests and the itemIds and buildIds lists. It has
// the same empty-object fallback as ReadEvidence.
TSharedPtr<FJsonObject> Contract()
{
    TSharedPtr<FJsonObject> Legacy;
    EXPECT_TRUE(FJsonSerializer::Deserialize(KRVContentFixture::ShippedText("PrototypeSliceLegacy.json"), Legacy) && Legacy);
    return Legacy ? Legacy : TSharedPtr<FJsonObject>(new FJsonObject());
}

// Looks for Id among the string elements of the contract array named by List, stopping at the
// first match.
bool ContractLists(const FJsonObject& Legacy, const char* List, const FString& Id)
{
    for (const TSharedPtr<FJsonValue>& V : Legacy.GetArrayField(List))
        if (V->AsString() == Id)
            return true;
    return false;
}

// Legacy stacks of one array as current stacks, checked against the contract and the current catalog.
TArray<FKRVStack> ReadStacks(const FJsonObject& Owner, const char* Array, const FJsonObject& Legacy, TSet<FGuid>& Seen)
{
    TArray<FKRVStack> Stacks;
    for (const TSharedPtr<FJsonValue>& Element : Owner.GetArrayField(Array))
    {
        const FJsonObject& S = *Element->AsObject();
        ExpectKeys(S, StackKeys, "stack");
        // Only the four legacy members are filled from the save. Members that the legacy shape
        // lacks keep the defaults of FKRVStack.
        FKRVStack Stack;
        EXPECT_TRUE(FGuid::Parse(S.GetStringField("instanceId"), Stack.InstanceId) && Stack.InstanceId.IsValid());
        // The caller owns Seen and passes the same set for each array of a save, so an instance id
        // may occur once in the whole world, not just once in each inventory.
        EXPECT_TRUE(Seen.Add(Stack.InstanceId)) << "instance repeated";
        Stack.ItemId = FName(S.GetStringField("itemId"));
        const TSharedPtr<FJsonValue> Count = S.TryGetField("count");
        // Checked before the integer read, so that a count such as 2.5 is reported for what it is
        // and not judged only by its converted value.
        EXPECT_TRUE(Count && Count->HasExactInteger());
        Stack.Count = S.GetIntegerField("count");
        Stack.Durability = static_cast<float>(S.GetNumberField("durability"));
        EXPECT_TRUE(ContractLists(Legacy, "itemIds", Stack.ItemId.ToString())) << Stack.ItemId.ToString();
        const FKRVItemDefinition* Def = FindItemDefinition(Stack.ItemId);
        EXPECT_TRUE(Def) << Stack.ItemId.ToString();
        // An unknown item has already failed the check above. The guard skips the limits that need
        // its definition and lets the remaining stacks be read.
        if (Def)
        {
            EXPECT_TRUE(Stack.Count >= 1 && Stack.Count <= Def->MaxStack) << Stack.ItemId.ToString();
            EXPECT_TRUE(Stack.Durability >= 0.f && Stack.Durability <= Def->MaxDurability) << Stack.ItemId.ToString();
        }
        EXPECT_TRUE(IsValidStack(Stack, 0.0)) << Stack.ItemId.ToString();
        // Appended even when a check failed, so the result has one entry for each element and
        // Inventory[0] stays the first stack of the save.
        Stacks.push_back(Stack);
    }
    return Stacks;
}

// Holds what both formats share. The item digest must match the contract, which is the condition
// for migrating the save at all.
void ExpectCommon(const FJsonObject& Save, const FJsonObject& Legacy)
{
    EXPECT_EQ(Save.GetIntegerField("schemaVersion"), 8);
    EXPECT_EQ(Save.GetStringField("generatorVersion"), "prototype-arena-1");
    FGuid Id;
    EXPECT_TRUE(FGuid::Parse(Save.GetStringField("worldId"), Id) && Id.IsValid());
    // Id is reused: each GUID must parse and be non-zero by itself, and the two are not compared.
    EXPECT_TRUE(FGuid::Parse(Save.GetStringField("lastOperationId"), Id) && Id.IsValid());
    EXPECT_GE(Save.GetNumberField("lastCommittedLsn"), 1.0);
    EXPECT_GE(Save.GetNumberField("simulationSeconds"), 0.0);
    // Digests are hexadecimal text, so upper and lower case count as the same value.
    EXPECT_TRUE(EqualsIgnoreCase(Save.GetStringField("definitionsHash"), Legacy.GetStringField("itemsSha256")));
    const FString Slot = Save.GetStringField("worldSlot");
    // A slot name has 1 to 48 letters, digits, underscores or hyphens. The cast matters because
    // std::isalnum is undefined for a negative char.
    EXPECT_TRUE(!Slot.empty() && Slot.size() <= 48 && std::all_of(Slot.begin(), Slot.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '-'; }));
}

// The equal count and the lookup of each id together prove the exact set: with the count right and
// all expected ids present, there is no room for an extra node. A failed ASSERT leaves this
// function but not the calling test.
void ExpectNodes(const FJsonObject& Save, const TArray<FString>& Ids)
{
    const TSharedPtr<FJsonObject> Nodes = Save.GetObjectField("nodes");
    ASSERT_TRUE(Nodes);
    EXPECT_EQ(Nodes->Num(), static_cast<int32>(Ids.size()));
    for (const FString& Id : Ids)
    {
        const TSharedPtr<FJsonValue> Stock = Nodes->TryGetField(Id);
        // Stock is a whole number from 0 to 30, both included. The null test comes first because a
        // missing id yields no value.
        EXPECT_TRUE(Stock && Stock->HasExactInteger() && Stock->GetExactInteger() >= 0 && Stock->GetExactInteger() <= 30) << Id;
    }
}

// Takes the first Count ids in the order of the node contract, so the 20 nodes of format 2 are the
// start of the 28 of format 3. Reordering the contract changes what both tests expect. A contract
// with fewer entries gives a shorter list.
TArray<FString> FixedNodeIds(int32 Count)
{
    TArray<FString> Ids;
    for (const auto& Pair : GetResourceNodeContract())
        if (static_cast<int32>(Ids.size()) < Count)
            Ids.push_back(Pair.Key.ToString());
    return Ids;
}
} // namespace

TEST(Evidence, Format2RecoverySave)
{
    const TSharedPtr<FJsonObject> Save = ReadEvidence(KRVCheckFixtures::CampEvidence);
    const TSharedPtr<FJsonObject> Legacy = Contract();
    ExpectKeys(*Save, Format2Keys, "format 2 world");
    EXPECT_EQ(Save->GetIntegerField("prototypeFormat"), 2);
    ExpectCommon(*Save, *Legacy);
    ExpectNodes(*Save, FixedNodeIds(20));
    EXPECT_EQ(Save->GetObjectField("nodes")->GetIntegerField("N0_I_WOOD"), 26);

    const TSharedPtr<FJsonObject> Players = Save->GetObjectField("players");
    ASSERT_TRUE(Players && Players->Num() >= 1);
    // Declared outside the loop so that two players cannot hold the same instance.
    TSet<FGuid> Seen;
    bool bFirst = true;
    for (const auto& [ProfileId, Value] : Players->Values)
    {
        const FJsonObject& Player = *Value->AsObject();
        // Profile ids are as long as a SHA-256 digest in hexadecimal, the form the migration
        // fixture also uses for its player key.
        EXPECT_EQ(ProfileId.size(), 64u);
        ExpectKeys(Player, Player2Keys, "format 2 player");
        const TArray<FKRVStack> Inventory = ReadStacks(Player, "inventory", *Legacy, Seen);
        const float Mass = GetCarriedMassKg(Inventory);
        // The limit is 40 kg, with 0.001 kg of room for rounding in the float sum.
        EXPECT_LE(Mass, 40.001f);
        // Shape and mass are checked for each player, but the known values below belong to the
        // first one.
        if (!bFirst)
            continue;
        bFirst = false;
        ASSERT_FALSE(Inventory.empty());
        EXPECT_EQ(Inventory[0].ItemId, FName("I_STONE_AXE"));
        EXPECT_EQ(Inventory[0].Durability, 118.f);
        // Compared as text, so the save must write the id exactly as FGuid::ToString does.
        EXPECT_EQ(Player.GetStringField("equippedInstance"), Inventory[0].InstanceId.ToString());
        const FName Crafting(Player.GetStringField("craftingItem"));
        EXPECT_EQ(Crafting, FName("I_STONE_PICK"));
        EXPECT_TRUE(ContractLists(*Legacy, "itemIds", Crafting.ToString()));
        FGuid Operation;
        EXPECT_TRUE(FGuid::Parse(Player.GetStringField("craftOperation"), Operation) && Operation.IsValid());
        const double Remaining = Player.GetNumberField("craftingRemaining");
        EXPECT_TRUE(Remaining > 0.0 && Remaining <= 20.0);
        const FKRVItemDefinition* Pick = FindItemDefinition(Crafting);
        ASSERT_TRUE(Pick);
        // The time left cannot exceed the full crafting time of the current definition, otherwise
        // the running craft would not fit today's catalog.
        EXPECT_LE(Remaining, Pick->CraftSeconds);
        // The finished pick will join the inventory, so its mass has to fit on top of what is
        // already carried. Migration refuses a craft that breaks this.
        EXPECT_LE(Mass + Pick->MassKg, 40.001f);
    }
}

TEST(Evidence, Format3CampSave)
{
    const TSharedPtr<FJsonObject> Save = ReadEvidence(KRVCheckFixtures::CreatureEvidence);
    const TSharedPtr<FJsonObject> Legacy = Contract();
    ExpectKeys(*Save, FString(Format2Keys) + Format3Extra, "format 3 world");
    EXPECT_EQ(Save->GetIntegerField("prototypeFormat"), 3);
    ExpectCommon(*Save, *Legacy);
    EXPECT_TRUE(EqualsIgnoreCase(Save->GetStringField("buildDefinitionsHash"), Legacy->GetStringField("buildsSha256")));
    ExpectNodes(*Save, FixedNodeIds(28));
    EXPECT_EQ(Save->GetObjectField("buildLocks")->Num(), 0);

    const TSharedPtr<FJsonObject> Players = Save->GetObjectField("players");
    ASSERT_TRUE(Players && Players->Num() >= 1);
    // Shared by the inventories and the contents of builds further down, so an item cannot be both
    // carried and stored.
    TSet<FGuid> Seen;
    for (const auto& [ProfileId, Value] : Players->Values)
    {
        ExpectKeys(*Value->AsObject(), FString(Player2Keys) + Player3Extra, "format 3 player");
        EXPECT_LE(GetCarriedMassKg(ReadStacks(*Value->AsObject(), "inventory", *Legacy, Seen)), 40.001f);
    }

    bool bChestWithContents = false;
    TSet<FGuid> BuildIds;
    for (const TSharedPtr<FJsonValue>& Element : Save->GetArrayField("builds"))
    {
        const FJsonObject& Piece = *Element->AsObject();
        ExpectKeys(Piece, BuildKeys, "build");
        const FName Definition(Piece.GetStringField("definition"));
        // Adds the definition name to each failure in this pass of the loop, since the checks
        // below do not name the piece themselves.
        SCOPED_TRACE(Definition.ToString());
        EXPECT_TRUE(ContractLists(*Legacy, "buildIds", Definition.ToString()));
        const FKRVBuildDefinition* Def = FindBuildDefinition(Definition);
        // Stops the test here because Def is dereferenced for health, recipe and storage below.
        ASSERT_TRUE(Def);
        FGuid Id;
        // The id is added only if it parsed, and a repeated id fails because Add then does not
        // report a new element.
        EXPECT_TRUE(FGuid::Parse(Piece.GetStringField("id"), Id) && BuildIds.Add(Id));
        EXPECT_TRUE(Players->HasField(Piece.GetStringField("owner")));
        const int32 CellX = Piece.GetIntegerField("cellX"), CellY = Piece.GetIntegerField("cellY");
        // The camp lies within 5 by 5 cells: x from -7 to -3 and y from 3 to 7.
        EXPECT_TRUE(CellX >= -7 && CellX <= -3 && CellY >= 3 && CellY <= 7);
        EXPECT_EQ(Piece.GetStringField("stage"), "Complete");
        EXPECT_EQ(Piece.GetNumberField("remaining"), 0.0);
        EXPECT_TRUE(Piece.GetNumberField("health") > 0.0 && Piece.GetNumberField("health") <= Def->Hp);
        // A complete piece is paid exactly with the current recipe.
        const TSharedPtr<FJsonObject> Paid = Piece.GetObjectField("paid");
        ASSERT_TRUE(Paid);
        // With the number of entries equal, the loop below also rules out payment in an item the
        // recipe does not name.
        EXPECT_EQ(Paid->Num(), Def->Recipe.Num());
        for (const auto& [Item, Count] : Def->Recipe)
            EXPECT_EQ(Paid->GetIntegerField(Item.ToString()), Count) << Item.ToString();
        const TArray<FKRVStack> Contents = ReadStacks(Piece, "contents", *Legacy, Seen);
        EXPECT_LE(GetCarriedMassKg(Contents), Def->StorageKg + 0.0001f);
        // The mass check alone would let very light contents into a piece without storage because
        // of its tolerance, so such a piece must be empty.
        EXPECT_TRUE(Contents.empty() || Def->StorageKg > 0.f);
        // The comparison and the emptiness test are evaluated before the |=, so one filled small
        // chest anywhere in the list sets the flag and later pieces cannot clear it.
        bChestWithContents |= Definition == FName("B_CHEST_SMALL") && !Contents.empty();
    }
    // Without a filled chest the save would pass while the checks on stored items had nothing to
    // work on.
    EXPECT_TRUE(bChestWithContents);
}
