// Registered checks of the slice worlds.
#include "AutomationTest.h"
#include "JsonObjectConverter.h"
#include "Checks/KRVCheckFixtures.h"
#include "Records/KRVContentFiles.h"
#include "Authority/KRVPlayerRules.h"
#include "Persistence/KRVWorldStore.h"

// Defeat, loot and respawn on a world held in memory.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVSliceDefeatTest, "KRV.Slice.DefeatLootConservation", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVSliceDefeatTest::RunTest(const FString&)
{
    const FName Wood("I_WOOD"), Axe("I_STONE_AXE");
    FKRVWorldRecord W;
    W.WorldId = FGuid::NewGuid();
    // The player keys are digests of fixed labels, so they are the same on every run.
    const FString A = Sha256HexOfString("QA_defeat_a");
    const FString B = Sha256HexOfString("QA_defeat_b");
    W.Players.Add(A, FKRVPlayerRecord());
    W.Players.Add(B, FKRVPlayerRecord());
    // The life ids are derived from the world id and the player key, so both must be set before
    // this loop.
    for (auto& Entry : W.Players)
        EnsureFirstLifeId(Entry.Value, W.WorldId, Entry.Key);
    // The records are looked up on each use, so no reference is held across calls that modify the
    // world.
    auto PlayerA = [&]() -> FKRVPlayerRecord& { return FindPlayerRecordChecked(W, A); };
    auto PlayerB = [&]() -> FKRVPlayerRecord& { return FindPlayerRecordChecked(W, B); };

    AddItems(PlayerA().Inventory, Wood, 3, 0.0, 80.f);
    AddItems(PlayerA().Inventory, Axe, 1, 0.0, 80.f);
    const FGuid LifeA = PlayerA().Slice.Life;
    // The axe was added after the wood and is therefore the last stack.
    const FGuid AxeId = PlayerA().Inventory.empty() ? FGuid() : PlayerA().Inventory.back().InstanceId;
    // Health is stored both in the record and in its fighter state. Both are set to zero so the
    // two agree that the player is beaten.
    PlayerA().Health = 0.f;
    PlayerA().Slice.Fighter.Health = 0.0;
    PlayerA().EquippedInstance = AxeId;

    FString Message;
    // With false the player merely goes down. The same call with true is the surrender that turns
    // this into death.
    TestTrue("first defeat incapacitates", DefeatPlayer(W, A, false, Message));
    // The clock has not been advanced, so 30 here and 1800 for the corpse are plain durations
    // counted from the start.
    TestEqual("down timer30s", PlayerA().Slice.DownUntil, 30.0);
    // Two stacks, the wood and the axe, must still be carried, since goods leave the player at
    // death and not when going down.
    TestEqual("down keeps carried goods", int32(PlayerA().Inventory.size()), 2);
    TestEqual("down creates no corpse", int32(W.Corpses.size()), 0);

    TestTrue("surrender creates one corpse", DefeatPlayer(W, A, true, Message));
    TestFalse("duplicate death cannot duplicate loot", DefeatPlayer(W, A, true, Message));
    TestEqual("exactly one corpse", int32(W.Corpses.size()), 1);
    if (W.Corpses.empty())
        return false;
    TestTrue("dead inventory emptied", PlayerA().Inventory.empty());
    TestEqual("corpse1800s simulation", W.Corpses[0].ExpiresAt, 1800.0);
    bool bAxeKept = false;
    // The axe is searched for by its id because its place among the corpse contents is not part of
    // the rule.
    for (const FKRVStack& Stack : W.Corpses[0].Contents)
        bAxeKept |= Stack.InstanceId == AxeId;
    TestTrue("original tool identity retained", bAxeKept);

    // A copy, so Seen.Revision keeps its old value after the corpse changes. The replay and stale
    // requests below depend on that.
    const FKRVCorpseRecord Seen = W.Corpses[0];
    const FGuid First = Seen.Contents.empty() ? FGuid() : Seen.Contents[0].InstanceId;
    TestTrue("one physical loot transfer", LootCorpse(W, B, Seen.Id, Seen.Revision, First, 1, 1, Message));
    // The same looter repeats the identical request. The next line sends the old revision from the
    // other player, so both routes to a second transfer are closed.
    TestFalse("replay cannot double transfer", LootCorpse(W, B, Seen.Id, Seen.Revision, First, 1, 1, Message));
    TestFalse("stale corpse revision rejected", LootCorpse(W, A, Seen.Id, Seen.Revision, First, 1, 1, Message));
    // If the unit taken was wood, 2 remain and 1 was moved. The sum must be 3 whichever stack came
    // first.
    TestEqual("wood conserved across corpse and looter",
              CountItems(W.Corpses[0].Contents, Wood, -1.0) + CountItems(PlayerB().Inventory, Wood, -1.0), 3);

    // The next request carries the corpse's current revision and a new last number, 2, so distance
    // is what remains to refuse it.
    PlayerB().Position = FVector(1000.0, 0.0, 0.0);
    TestFalse("remote looting rejected", LootCorpse(W, B, Seen.Id, W.Corpses[0].Revision, AxeId, 1, 2, Message));

    // Death happened at 0 and the delay is 30 seconds: 29 is still too early and exactly 30 is
    // enough.
    W.SimulationSeconds = 29.0;
    TestFalse("respawn cannot shorten death delay", RespawnPlayer(W, A, Message));
    W.SimulationSeconds = 30.0;
    // Set just before the respawn to show that a new life does not wipe the lock; otherwise dying
    // would be a way around it.
    PlayerA().Slice.ReviveBlockedUntil = 600.0;
    TestTrue("empty refuge respawn after30s", RespawnPlayer(W, A, Message));
    TestTrue("new life identity", PlayerA().Slice.Life != LifeA);
    TestTrue("no items on respawn", PlayerA().Inventory.empty());
    TestEqual("revive lock survives new life", PlayerA().Slice.ReviveBlockedUntil, 600.0);
    // The player is alive again, so another request has to fail and leave the new life id in
    // place.
    TestFalse("repeated respawn does not create another life", RespawnPlayer(W, A, Message));
    return true;
}

// Builds a current record, strips its JSON down to format 4, writes it as a snapshot and lets the
// store migrate it on opening. What the player owned must come through unchanged, and the old file
// must survive byte for byte as a backup.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVSliceMigrationTest, "KRV.Slice.Format4MigrationExactBackup",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVSliceMigrationTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FString Slot = MakeSlot(SliceMigration.SlotPrefix);
    const FString Folder = WorldFolder(SliceMigration.Area, Slot);
    // The seed world lives in its own area, so opening it leaves the folder under migration
    // untouched.
    const FString SeedFolder = WorldFolder(SliceMigrationSeedArea, Slot);
    const FString ProfileId = FixtureProfileId("isolated_migration_profile");
    // The twenty-digit prefix is the sequence number 1. It matches LastCommittedLsn below and the
    // number given to MigrationBackupPath at the end.
    const FString Name = "00000000000000000001_" + NewGuidDigits() + ".json";
    // The snapshot is written before any store opens this world, so the folders have to be made by
    // hand.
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
    // 118 differs from the 120 of a new axe, so a migration that issued a fresh tool would be
    // caught.
    M.Inventory[0].Durability = 118.f;
    M.EquippedInstance = M.Inventory[0].InstanceId;
    const FGuid Axe = M.EquippedInstance;
    R.Players.Add(ProfileId, M);
    // Converted once the record is complete. From here on the edits go to the JSON, and R no
    // longer matters.
    const TSharedPtr<FJsonObject> D = FJsonObjectConverter::UStructToJsonObject(R);

    FString LegacyText;
    TSharedPtr<FJsonObject> Legacy;
    TestTrue("read pinned legacy hashes", FFileHelper::LoadFileToString(LegacyText, KRVContentFiles::DataPath("PrototypeSliceLegacy.json")));
    if (!FJsonSerializer::Deserialize(LegacyText, Legacy))
        return false;

    D->SetNumberField("prototypeFormat", 4);
    // The current hashes are replaced by the recorded old ones, so the snapshot names the
    // definitions of its own format.
    D->SetStringField("definitionsHash", Legacy->GetStringField("itemsSha256"));
    D->SetStringField("buildDefinitionsHash", Legacy->GetStringField("buildsSha256"));
    D->SetStringField("creatureDefinitionsHash", Legacy->GetStringField("creaturesSha256"));
    // Format 4 has none of these fields. Removing them, instead of leaving defaults, makes the
    // migration supply them itself.
    for (const char* Field : {"runtimeRulesHash", "captures", "corpses", "nodeRenewAt", "nodeHarvestCursor", "consumedUnits", "expiredUnits",
                              "creatureSpawnSerial", "nextWildSpawnAt", "careDebitsMicro", "careWasteMicro"})
        D->RemoveField(Field);
    // The pointer shares the object inside D, so removing fields here changes the document that is
    // written later.
    const TSharedPtr<FJsonObject> Player = D->GetObjectField("players")->GetObjectField(ProfileId);
    Player->RemoveField("slice");
    for (const TSharedPtr<FJsonValue>& Stack : Player->GetArrayField("inventory"))
    {
        Stack->AsObject()->RemoveField("expiresAt");
        Stack->AsObject()->RemoveField("waterLiters");
    }

    {
        // A freshly opened world provides real nodes and creatures to fill the old snapshot. The
        // scope closes this store before the migration begins.
        FKRVWorldStore Seed;
        if (!TestTrue("new format5 seed opens", Seed.Open(SeedFolder, Slot)))
            return false;
        const TSharedPtr<FJsonObject> SeedJson = FJsonObjectConverter::UStructToJsonObject(Seed.Record);
        const TSharedPtr<FJsonObject> Nodes = SeedJson->GetObjectField("nodes");
        // Nodes whose key starts with S, in either case, are left out of the old snapshot.
        for (const FString& Key : Nodes->Values.GetKeys())
            if (StartsWithIgnoreCase(Key, "S"))
                Nodes->RemoveField(Key);
        D->SetObjectField("nodes", Nodes);
        // Replaces the random id given to R, so the nodes, the creatures and the world id all come
        // from the same seed world.
        D->SetField("worldId", SeedJson->TryGetField("worldId"));
        for (const TSharedPtr<FJsonValue>& Creature : SeedJson->GetArrayField("creatures"))
        {
            // Creatures are also taken back to their older shape, without slice data and with
            // plain health and stamina figures.
            Creature->AsObject()->RemoveField("slice");
            Creature->AsObject()->SetNumberField("health", 350);
            Creature->AsObject()->SetNumberField("stamina", 150);
        }
        D->SetArrayField("creatures", SeedJson->GetArrayField("creatures"));
    }

    FString Payload;
    FJsonSerializer::Serialize(D, Payload, EJsonPrint::Pretty);
    // The exact text stays in memory so the backup can be compared with it afterwards.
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
    // The fallback values, an empty id here and -1 for the wear, cannot equal what is expected, so
    // a lost axe fails both checks without reading past the array.
    TestEqual("tool identity conserved", Migrated->Inventory.empty() ? FGuid() : Migrated->Inventory[0].InstanceId, Axe);
    TestEqual("tool wear conserved", Migrated->Inventory.empty() ? -1.f : Migrated->Inventory[0].Durability, 118.f);
    FString Backup;
    TestTrue("backup exists", FFileHelper::LoadFileToString(Backup, MigrationBackupPath(Folder, 4, 1, Name)));
    // Comparing with the written envelope means the backup must be the original file, not a record
    // parsed and saved again.
    TestEqual("backup bytes exact", Backup, Envelope);
    // The old record had an axe equipped but no slice data. The migration must leave the new
    // weapon slot empty and not fill it from the tool.
    TestEqual("new slice grants no weapon", Migrated->Slice.Weapon, FGuid());
    return true;
}
