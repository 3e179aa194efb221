// Registered checks of camp worlds.
#include "AutomationTest.h"
#include "Checks/KRVCheckFixtures.h"
#include "Persistence/KRVWorldStore.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCampMigrationTest, "KRV.Camp.MigrateRealFormat2Save",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCampMigrationTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    FString Text;
    if (!TestTrue("Historical real v0.2 save available", LoadEvidence(CampEvidence, Text)))
        return false;
    TSharedPtr<FJsonObject> Evidence;
    FString Slot;
    double Lsn = 0.0, Seconds = 0.0;
    if (!FJsonSerializer::Deserialize(Text, Evidence) || !Evidence->TryGetStringField("worldSlot", Slot) ||
        !Evidence->TryGetNumberField("lastCommittedLsn", Lsn) || !Evidence->TryGetNumberField("simulationSeconds", Seconds))
    {
        AddError("The evidence save lacks its slot, sequence or clock");
        return false;
    }
    const int64 L = static_cast<int64>(Lsn);
    const FString Folder = AreaFolder(CampMigrationArea) + "/" + NewGuidDigits();
    const FString Name = EvidenceSnapshotName(L);
    const FString Envelope = WriteFixtureSnapshot(Folder, Name, Text);
    if (Envelope.empty())
    {
        AddError("Cannot write the evidence snapshot");
        return false;
    }

    {
        FKRVWorldStore Store;
        if (!TestTrue("Old world migrates", Store.Open(Folder, Slot)))
        {
            AddError(Store.LastError);
            return false;
        }
        TestTrue("Migration recorded", Store.MigratedFromFormat != 0);
        TestEqual("New format", Store.Record.PrototypeFormat, 5);
        TestEqual("Migration does not advance time", Store.Record.SimulationSeconds, Seconds);
        TestEqual("One durable migration operation", Store.Record.LastCommittedLsn, L + 1);
        const int32* Wood = Store.Record.Nodes.Find(FName("N0_I_WOOD"));
        TestEqual("Existing node depletion preserved", Wood ? *Wood : -1, 26);
        TestEqual("New fixtures added without respawning old nodes", Store.Record.Nodes.Num(), 40);
        if (Store.Record.Players.IsEmpty() || Store.Record.Players.begin()->Value.Inventory.empty())
        {
            AddError("The migrated world has no player with a stack");
            return false;
        }
        const FKRVPlayerRecord& Player = Store.Record.Players.begin()->Value;
        TestEqual("Existing axe wear preserved", Player.Inventory[0].Durability, 118.f);
        TestEqual("Pending craft retained", Player.CraftingItem, FName("I_STONE_PICK"));
        TestEqual("Storage sequence starts only for new feature", Player.StorageSequence, int64(0));
    }

    {
        FKRVWorldStore Reopened;
        TestTrue("Migrated save reopens", Reopened.Open(Folder, Slot));
        TestFalse("Migration is not applied twice", Reopened.MigratedFromFormat != 0);
        TestEqual("No second migration operation", Reopened.Record.LastCommittedLsn, L + 1);
    }

    FString Backup;
    TestTrue("Exact old envelope retained before migration", FFileHelper::LoadFileToString(Backup, MigrationBackupPath(Folder, 2, L, Name)));
    TestEqual("Backup is unchanged", Backup, Envelope);
    return true;
}
