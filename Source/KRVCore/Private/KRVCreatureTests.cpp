// Registered checks of creatures.
#include "AutomationTest.h"
#include "JsonObjectConverter.h"
#include "KRVCheckFixtures.h"
#include "KRVWorldStore.h"

// Puts a saved format 3 camp into a fresh folder and expects the store to bring it to format 5 in
// a single commit without losing camp data. It then commits an edited creature, probes the
// validator with broken copies, and reopens the folder to compare the creature with what was
// saved. The steps build on each other, so a failed open or parse ends the test early.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCreatureMigrationTest, "KRV.Creature.MigrateRealCampAndPersistBrain",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCreatureMigrationTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    FString Text;
    if (!TestTrue("Real format3 camp save available", LoadEvidence(CreatureEvidence, Text)))
        return false;
    FKRVWorldRecord E;
    if (!TestTrue("Historical record parses", FJsonObjectConverter::JsonObjectStringToUStruct(Text, &E, false)))
        return false;

    // A new GUID for each run keeps the files of earlier runs out of this world.
    const FString Folder = AreaFolder(CreatureMigrationArea) + "/" + NewGuidDigits();
    // The name carries the sequence number of the saved record and is needed again at the end to
    // find the backup.
    const FString Name = EvidenceSnapshotName(E.LastCommittedLsn);
    // The returned text is what the snapshot file holds. It is kept so that the backup can be
    // compared with it; an empty text means the write failed.
    const FString Envelope = WriteFixtureSnapshot(Folder, Name, Text);
    if (Envelope.empty())
    {
        AddError("Cannot write the evidence snapshot");
        return false;
    }

    FKRVCreatureRecord ExpectedCreature;
    int64 ExpectedLsn = 0;
    {
        // The block ends the life of this store before the folder is opened again, so the second
        // half depends on what reached the disk.
        FKRVWorldStore Store;
        if (!TestTrue("Real camp migrates", Store.Open(Folder, E.WorldSlot)))
        {
            AddError(Store.LastError);
            return false;
        }
        const FKRVWorldRecord& C = Store.Record;
        TestEqual("Migration source recognized", Store.MigratedFromFormat, 3);
        TestEqual("Current format", C.PrototypeFormat, 5);
        TestEqual("Time does not advance during migration", C.SimulationSeconds, E.SimulationSeconds);
        // If the save ended at 41, the migrated record must stand at 42.
        TestEqual("Exactly one migration commit", C.LastCommittedLsn, E.LastCommittedLsn + 1);
        TestEqual("Camp piece count preserved", int32(C.Builds.size()), int32(E.Builds.size()));
        // Both sizes bound the loop, so a lost building shows up as the failed count above and not
        // as an index out of range.
        for (size_t I = 0; I < E.Builds.size() && I < C.Builds.size(); ++I)
        {
            const FKRVBuildRecord& Old = E.Builds[I];
            const FKRVBuildRecord& New = C.Builds[I];
            TestEqual("Building ID retained", New.Id, Old.Id);
            TestEqual("Door pose retained", New.DoorAlpha, Old.DoorAlpha);
            TestEqual("Chest item count retained", int32(New.Contents.size()), int32(Old.Contents.size()));
            for (size_t J = 0; J < Old.Contents.size() && J < New.Contents.size(); ++J)
            {
                if (New.Contents[J].InstanceId != Old.Contents[J].InstanceId)
                    AddNotEqualError("Stored item ID retained");
                TestEqual("Stored durability retained", New.Contents[J].Durability, Old.Contents[J].Durability);
            }
        }

        // The edits go into a separate copy, and the store's record is left alone until Commit
        // takes the change.
        FKRVWorldRecord Changed = C;
        if (Changed.Creatures.empty() || Changed.Players.IsEmpty())
        {
            AddError("The migrated world has no creature or no player");
            return false;
        }
        FKRVCreatureRecord& First = Changed.Creatures[0];
        // The numbers differ from field to field, so a value that is dropped or lands in the wrong
        // field shows in the text comparison after reopening.
        First.Brain = FName("Flee");
        // The threat has to be a player of this world, because the validator is expected to refuse
        // an unknown profile, as probed below.
        First.ThreatProfile = Changed.Players.begin()->Key;
        First.LastThreat = FVector(0.0, 0.0, 88.0);
        First.LostTarget = 2.0;
        First.SenseRemaining = 0.35;
        First.BrainRemaining = 0.1;
        First.RecoveryDelay = 1.7;
        First.AvoidanceRemaining = 0.9;
        First.Stamina = 73.5f;
        First.AvoidanceYaw = -80.f;
        TestTrue("Creature state durably committed", Store.Commit(Changed));
        TestTrue("Creature checkpoint", Store.PublishSnapshot());
        if (Store.Record.Creatures.empty())
            return false;
        // Taken from the store after the commit and not from Changed, so the comparison uses the
        // record as the store holds it.
        ExpectedCreature = Store.Record.Creatures[0];
        ExpectedLsn = Store.Record.LastCommittedLsn;

        // Every probe starts from a new copy of the committed record and gets one edit, which ties
        // a refusal to that edit. Nothing here is committed.
        auto Refused = [&](const char* Label, auto&& Edit) {
            FKRVWorldRecord Probe = Store.Record;
            Edit(Probe);
            FString Error;
            TestFalse(Label, FKRVWorldRecord::Validate(Probe, E.WorldSlot, Store.Record.DefinitionsHash, Error));
        };
        Refused("Negative stamina rejected", [](FKRVWorldRecord& W) { W.Creatures[0].Stamina = -1.f; });
        Refused("Duplicate creature population rejected", [](FKRVWorldRecord& W) { W.Creatures.push_back(W.Creatures[0]); });
        // The hash has the form of a real profile id, so the refusal has to come from the player
        // being absent and not from a malformed id.
        Refused("Unknown threat profile rejected", [](FKRVWorldRecord& W) { W.Creatures[0].ThreatProfile = Sha256HexOfString("unknown_player"); });
        Refused("Saved home cannot move vertically", [](FKRVWorldRecord& W) { W.Creatures[0].Home.Z += 10000.0; });
    }

    {
        FKRVWorldStore Reopened;
        if (!TestTrue("Migrated creature save reopens", Reopened.Open(Folder, E.WorldSlot)))
        {
            AddError(Reopened.LastError);
            return false;
        }
        TestEqual("No second migration", Reopened.MigratedFromFormat, 0);
        // Opening a current world must not commit anything, so the sequence number stays where the
        // first store left it.
        TestEqual("No hidden write on reopen", Reopened.Record.LastCommittedLsn, ExpectedLsn);
        FString Expected, Restored;
        // Comparing the two records as JSON text covers all converted fields in one check. If no
        // creature was restored, the text stays empty and the check fails.
        FJsonObjectConverter::UStructToJsonObjectString(ExpectedCreature, Expected);
        if (!Reopened.Record.Creatures.empty())
            FJsonObjectConverter::UStructToJsonObjectString(Reopened.Record.Creatures[0], Restored);
        TestEqual("All brain, movement and sensory fields restore exactly", Restored, Expected);

        FString Backup;
        // The backup is looked up by the source format, the sequence number before the migration
        // and the original snapshot name.
        TestTrue("Pre-migration backup exists", FFileHelper::LoadFileToString(Backup, MigrationBackupPath(Folder, 3, E.LastCommittedLsn, Name)));
        TestEqual("Backup bytes unchanged", Backup, Envelope);
    }
    return true;
}
