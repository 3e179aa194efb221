/*
 * Fills a current FKRVWorldRecord, converts it to JSON and then cuts that JSON back to the older
 * shape, so a member newly added to a record stays in the document until it is removed here too.
 * The digests come from the preserved contract through ReadContract. PlayerOf, FirstStackOf and
 * FirstCreatureOf return objects that the document itself holds, so a change made through them
 * changes the document. Parse and ParseValue turn JSON text into the pieces that tests put in.
 */
#pragma once
// A valid format-4 world document made from a current record the way the slice migration check
// makes it: legacy digests, the migrated members removed, the fixed nodes only and a wild
// creature without its slice.
#include <gtest/gtest.h>

#include "JsonObjectConverter.h"
#include "Camp/KRVCamp.h"
#include "Records/KRVContentFiles.h"
#include "Creatures/KRVCreature.h"
#include "Records/KRVPrototype.h"

namespace KRVLegacyFixture
{
// Both the key under which the player is stored and the key PlayerOf looks up. Tests also use it
// as the owner of a build.
inline const FString ProfileId = Sha256HexOfString("isolated_migration_profile");

inline TSharedPtr<FJsonObject> ReadContract()
{
    TSharedPtr<FJsonObject> Contract;
    EXPECT_TRUE(KRVContentFiles::ReadJsonObject(KRVContentFiles::DataPath("PrototypeSliceLegacy.json"), Contract));
    return Contract ? Contract : MakeShared<FJsonObject>();
}

// World and operation ids are new on each call, so expected values that depend on them must be
// read from the document or the record made from it.
inline TSharedPtr<FJsonObject> MakeFormat4Document(const FString& Slot = "MigrationQA_Fixture", int64 Lsn = 1)
{
    FKRVWorldRecord Record;
    Record.WorldSlot = Slot;
    Record.WorldId = FGuid::NewGuid();
    Record.LastOperationId = FGuid::NewGuid();
    Record.LastCommittedLsn = Lsn;
    Record.DefinitionsHash = HashItemDefinitions();
    Record.BuildDefinitionsHash = HashBuildDefinitions();
    Record.CreatureDefinitionsHash = HashCreatureDefinitions();
    FKRVPlayerRecord Player;
    Player.Position = FVector(123.0, 456.0, 100.0);
    // Has to come before the lines that use Inventory[0]. The durability of 118 is a recognisable
    // value that must survive migration.
    EXPECT_TRUE(AddItems(Player.Inventory, FName("I_STONE_AXE"), 1, 0.0, 80.f));
    Player.Inventory[0].Durability = 118.f;
    Player.EquippedInstance = Player.Inventory[0].InstanceId;
    Record.Players.Add(ProfileId, Player);
    // Node keys beginning with S are left out: S0_I_WATER is skipped and N0_I_WOOD kept, which
    // leaves the 28 fixed nodes.
    for (const auto& Node : GetResourceNodeContract())
        if (!StartsWithIgnoreCase(Node.Key.GetPlainText(), "S"))
            Record.Nodes.Add(Node.Key, Node.Value);
    // Needs the world id assigned above, because the creature is made from it.
    Record.Creatures.push_back(MakeWildCreatureRecord(Record.WorldId));

    const TSharedPtr<FJsonObject> Document = FJsonObjectConverter::UStructToJsonObject(Record);
    const TSharedPtr<FJsonObject> Contract = ReadContract();
    Document->SetIntegerField("prototypeFormat", 4);
    // Replaces the current digests written by the conversion. Migration compares these three with
    // the contract before it accepts the document.
    Document->SetStringField("definitionsHash", Contract->GetStringField("itemsSha256"));
    Document->SetStringField("buildDefinitionsHash", Contract->GetStringField("buildsSha256"));
    Document->SetStringField("creatureDefinitionsHash", Contract->GetStringField("creaturesSha256"));
    // Eleven members go, which takes the world from 27 keys to the 16 of format 4. One left behind
    // makes the shape unknown to migration.
    for (const char* Key : {"runtimeRulesHash", "captures", "corpses", "nodeRenewAt", "nodeHarvestCursor", "consumedUnits", "expiredUnits",
                            "creatureSpawnSerial", "nextWildSpawnAt", "careDebitsMicro", "careWasteMicro"})
        Document->RemoveField(Key);
    const TSharedPtr<FJsonObject> PlayerObject = Document->GetObjectField("players")->GetObjectField(ProfileId);
    PlayerObject->RemoveField("slice");
    // Takes each stack from six members to the four legacy ones.
    for (const TSharedPtr<FJsonValue>& Stack : PlayerObject->GetArrayField("inventory"))
    {
        Stack->AsObject()->RemoveField("expiresAt");
        Stack->AsObject()->RemoveField("waterLiters");
    }
    for (const TSharedPtr<FJsonValue>& Creature : Document->GetArrayField("creatures"))
    {
        Creature->AsObject()->RemoveField("slice");
        // These are the highest values migration accepts: 350.5 health or 151 stamina is refused.
        Creature->AsObject()->SetNumberField("health", 350);
        Creature->AsObject()->SetNumberField("stamina", 150);
    }
    return Document;
}

inline TSharedPtr<FJsonObject> PlayerOf(const TSharedPtr<FJsonObject>& Document)
{
    return Document->GetObjectField("players")->GetObjectField(ProfileId);
}

// The axe that MakeFormat4Document put in. Stacks appended later do not move it from index 0.
inline TSharedPtr<FJsonObject> FirstStackOf(const TSharedPtr<FJsonObject>& Document)
{
    return PlayerOf(Document)->GetArrayField("inventory")[0]->AsObject();
}

inline TSharedPtr<FJsonObject> FirstCreatureOf(const TSharedPtr<FJsonObject>& Document)
{
    return Document->GetArrayField("creatures")[0]->AsObject();
}

inline TSharedPtr<FJsonObject> Parse(FStringView Text)
{
    TSharedPtr<FJsonObject> Object;
    EXPECT_TRUE(FJsonSerializer::Deserialize(Text, Object)) << Text;
    return Object;
}

// Takes any JSON value, such as a number, a string or an array, where Parse needs an object at the
// root.
inline TSharedPtr<FJsonValue> ParseValue(FStringView Text)
{
    TSharedPtr<FJsonValue> Value;
    EXPECT_TRUE(FJsonSerializer::Deserialize(Text, Value)) << Text;
    return Value;
}
} // namespace KRVLegacyFixture
