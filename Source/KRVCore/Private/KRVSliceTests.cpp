// Registered checks of the slice worlds.
#include "AutomationTest.h"
#include "JsonObjectConverter.h"
#include "KRVCheckFixtures.h"
#include "KRVContentFiles.h"
#include "KRVWorldStore.h"

// Builds a format 4 save by hand and expects the store to open it as format 5 with the player's
// data intact and an exact backup. The save starts as a current record turned into JSON, from
// which the newer fields are removed. Nodes and creatures come from a newly seeded world, and the
// result is written as a snapshot before the store under test opens the folder.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVSliceMigrationTest, "KRV.Slice.Format4MigrationExactBackup",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVSliceMigrationTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FString Slot = MakeSlot(SliceMigration.SlotPrefix);
    const FString Folder = WorldFolder(SliceMigration.Area, Slot);
    // The seed world uses the same slot name in another area, so opening it leaves the folder
    // under test untouched.
    const FString SeedFolder = WorldFolder(SliceMigrationSeedArea, Slot);
    const FString ProfileId = FixtureProfileId("isolated_migration_profile");
    // The leading 20 digits are the sequence number 1, matching LastCommittedLsn below and the
    // number used to find the backup.
    const FString Name = "00000000000000000001_" + NewGuidDigits() + ".json";
    if (!IFileManager::Get().MakeDirectory(Folder + "/Snapshots", true) || !IFileManager::Get().MakeDirectory(Folder + "/Journal", true))
    {
        AddError("Cannot create the world folders");
        return false;
    }

    FKRVWorldRecord R;
    R.WorldSlot = Slot;
    R.WorldId = FGuid::NewGuid();
    R.LastOperationId = FGuid::NewGuid();
    R.LastCommittedLsn = 1;
    // The current hashes only fill the record here. The JSON gets the pinned legacy values further
    // down.
    R.DefinitionsHash = HashItemDefinitions();
    R.BuildDefinitionsHash = HashBuildDefinitions();
    R.CreatureDefinitionsHash = HashCreatureDefinitions();
    FKRVPlayerRecord M;
    M.Position = FVector(123.0, 456.0, 100.0);
    AddItems(M.Inventory, FName("I_STONE_AXE"), 1, 0.0, 80.f);
    if (M.Inventory.empty())
    {
        AddError("The axe does not fit");
        return false;
    }
    M.Inventory[0].Durability = 118.f;
    M.EquippedInstance = M.Inventory[0].InstanceId;
    // Remembered so that the test can tell whether the same axe, and not a new one, comes out of
    // the migration.
    const FGuid Axe = M.EquippedInstance;
    R.Players.Add(ProfileId, M);
    // From here on the record is edited as JSON, because the struct itself cannot leave out a
    // field.
    const TSharedPtr<FJsonObject> D = FJsonObjectConverter::UStructToJsonObject(R);

    FString LegacyText;
    TSharedPtr<FJsonObject> Legacy;
    TestTrue("read pinned legacy hashes", FFileHelper::LoadFileToString(LegacyText, KRVContentFiles::DataPath("PrototypeSliceLegacy.json")));
    if (!FJsonSerializer::Deserialize(LegacyText, Legacy))
        return false;

    D->SetNumberField("prototypeFormat", 4);
    D->SetStringField("definitionsHash", Legacy->GetStringField("itemsSha256"));
    D->SetStringField("buildDefinitionsHash", Legacy->GetStringField("buildsSha256"));
    D->SetStringField("creatureDefinitionsHash", Legacy->GetStringField("creaturesSha256"));
    // These fields are removed entirely and not set to zero, so the migration has to cope with
    // their absence.
    for (const char* Field : {"runtimeRulesHash", "captures", "corpses", "nodeRenewAt", "nodeHarvestCursor", "consumedUnits", "expiredUnits",
                              "creatureSpawnSerial", "nextWildSpawnAt", "careDebitsMicro", "careWasteMicro"})
        D->RemoveField(Field);
    const TSharedPtr<FJsonObject> Player = D->GetObjectField("players")->GetObjectField(ProfileId);
    Player->RemoveField("slice");
    for (const TSharedPtr<FJsonValue>& Stack : Player->GetArrayField("inventory"))
    {
        Stack->AsObject()->RemoveField("expiresAt");
        Stack->AsObject()->RemoveField("waterLiters");
    }

    {
        // A world made by the store supplies the nodes and creatures, which spares the test from
        // listing them by hand.
        FKRVWorldStore Seed;
        if (!TestTrue("new format5 seed opens", Seed.Open(SeedFolder, Slot)))
            return false;
        const TSharedPtr<FJsonObject> SeedJson = FJsonObjectConverter::UStructToJsonObject(Seed.Record);
        const TSharedPtr<FJsonObject> Nodes = SeedJson->GetObjectField("nodes");
        // Ids that begin with S, in either case, are taken out of the legacy world, and the other
        // nodes stay.
        for (const FString& Key : Nodes->Values.GetKeys())
            if (StartsWithIgnoreCase(Key, "S"))
                Nodes->RemoveField(Key);
        D->SetObjectField("nodes", Nodes);
        // Creature ids are derived from the world id, so the seed's world id has to come along
        // with its creatures. It replaces the random one set above.
        D->SetField("worldId", SeedJson->TryGetField("worldId"));
        for (const TSharedPtr<FJsonValue>& Creature : SeedJson->GetArrayField("creatures"))
        {
            Creature->AsObject()->RemoveField("slice");
            // The genome went with the slice, so the vitals become fixed numbers and cannot carry
            // a gene bonus from the seed.
            Creature->AsObject()->SetNumberField("health", 350);
            Creature->AsObject()->SetNumberField("stamina", 150);
        }
        D->SetArrayField("creatures", SeedJson->GetArrayField("creatures"));
    }

    FString Payload;
    FJsonSerializer::Serialize(D, Payload, EJsonPrint::Pretty);
    // The envelope is kept in memory because the backup must later equal this text, not just the
    // payload inside it.
    const FString Envelope = MakeFixtureEnvelope(Payload, true);
    TestTrue("write isolated legacy snapshot", !Envelope.empty() && FFileHelper::SaveStringToFile(Envelope, Folder + "/Snapshots/" + Name));

    FKRVWorldStore Store;
    if (!TestTrue("format4 opens through verified backup", Store.Open(Folder, Slot)))
    {
        AddError(Store.LastError);
        return false;
    }
    TestEqual("new format5", Store.Record.PrototypeFormat, 5);
    TestEqual("source format recorded", Store.MigratedFromFormat, 4);
    const FKRVPlayerRecord* Migrated = Store.Record.Players.Find(ProfileId);
    if (!TestNotNull("migrated player", Migrated))
        return false;
    TestEqual("position conserved", Migrated->Position, FVector(123.0, 456.0, 100.0));
    // An empty inventory yields an invalid GUID, so a lost axe fails the comparison without
    // indexing an empty array.
    TestEqual("tool identity conserved", Migrated->Inventory.empty() ? FGuid() : Migrated->Inventory[0].InstanceId, Axe);
    TestEqual("tool wear conserved", Migrated->Inventory.empty() ? -1.f : Migrated->Inventory[0].Durability, 118.f);
    FString Backup;
    // The path is made from source format 4, sequence number 1 and the snapshot name chosen at the
    // start.
    TestTrue("backup exists", FFileHelper::LoadFileToString(Backup, MigrationBackupPath(Folder, 4, 1, Name)));
    TestEqual("backup bytes exact", Backup, Envelope);
    // The axe was equipped in the old save, yet the new weapon field must stay at the invalid
    // GUID.
    TestEqual("new slice grants no weapon", Migrated->Slice.Weapon, FGuid());
    return true;
}
