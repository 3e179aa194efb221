// Registered checks of creatures.
#include <cmath>

#include "AutomationTest.h"
#include "JsonObjectConverter.h"
#include "Checks/KRVCheckFixtures.h"
#include "Creatures/KRVCreature.h"
#include "Persistence/KRVWorldStore.h"

// Steps a creature record by hand through its brain and stamina rules, then checks that such a
// record survives migration, commit and reopening of a camp save. The first test drives a single
// record with chosen time steps, so each expectation rests on the timers and stamina left by the
// calls before it. The second test uses the parsed evidence as the expected values and passes the
// folder from one store to the next. It also edits copies of the committed world to see that
// validation refuses them.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCautiousBrainAndStamina, "KRV.Creature.CautiousBrainAndStamina",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCautiousBrainAndStamina::RunTest(const FString&)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    TestEqual("Canonical run speed", Def.MaxSpeed, 400.f);
    TestEqual("Canonical walk speed", Def.WalkSpeed, 180.f);
    TestEqual("Canonical health", Def.Health, 350.f);
    TestEqual("Canonical stamina", Def.Stamina, 150.f);
    TestEqual("Canonical brain period", Def.BrainTickSeconds, 0.2);
    TestEqual("Canonical perception period", Def.SensoryUpdateSeconds, 0.5);

    const FGuid World = FGuid::NewGuid();
    FKRVCreatureRecord R = MakeWildCreatureRecord(World);
    // The id follows from the world id, so a second record made for the same world must carry the
    // same one, and a random id would fail here.
    TestEqual("Stable world-scoped identity", MakeWildCreatureRecord(World).Id, R.Id);
    TestTrue("Another world has another identity", MakeWildCreatureRecord(FGuid::NewGuid()).Id != R.Id);

    const FString Player = Sha256HexOfString("visible_player");
    const FVector Seen(500.0, -2200.0, 88.0);
    const FVector Far(9000.0, 9000.0, 9000.0);
    // Each step of 0.2 s is one brain period and makes one transition: Investigate, then
    // WildThreat, then Flee. The creature does not flee at the first sighting.
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Stimulus starts investigation", R.Brain, FName("Investigate"));
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Confirmation becomes threat", R.Brain, FName("WildThreat"));
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Cautious species flees", R.Brain, FName("Flee"));
    // A positive dot product means the goal lies on the side of the creature facing away from
    // where the player was seen.
    TestTrue("Flee goal points away from last sensed player", FVector::DotProduct(R.Goal - R.Position, R.Position - Seen) > 0.0);

    // Far and the other profile are passed with sensing off, so neither may reach the record.
    // After 4.5 s the old target is still held; the 0.5 s step below completes the five seconds
    // and drops it.
    R.StepBrain(4.5, false, Far, "not_sensed");
    TestEqual("Memory retains only sensed position", R.LastThreat, Seen);
    TestEqual("Target remembered before five seconds", R.ThreatProfile, Player);
    R.StepBrain(0.5, false, Far, "not_sensed");
    TestTrue("Target expires at canonical five seconds", R.ThreatProfile.empty());

    R.Stamina = 0.f;
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Zero stamina immediately prevents movement", R.Brain, FName("Exhausted"));

    // Draining at zero keeps stamina at zero and restarts the recovery delay. The next 1 s gives
    // nothing; of the following 2 s, one finishes the delay and one recovers, which gives 8.
    R.StepStamina(2.0, true);
    TestEqual("Drain cannot make negative stamina", R.Stamina, 0.f);
    R.StepStamina(1.0, false);
    TestEqual("Recovery delay respected", R.Stamina, 0.f);
    R.StepStamina(2.0, false);
    TestEqual("Only one second of recovery after delay", R.Stamina, 8.f);

    // Both copies start from the same stamina and delay and cover 4 s, one in a single step and
    // the other in 40. The tolerance allows for rounding in the summed steps.
    FKRVCreatureRecord Whole = R, Sliced = R;
    Whole.StepStamina(4.0, false);
    for (int32 I = 0; I < 40; ++I)
        Sliced.StepStamina(0.1, false);
    TestTrue("Recovery independent of tick partition", std::fabs(Whole.Stamina - Sliced.Stamina) <= 0.001f);

    // 30 is enough to end the exhaustion, as the last check shows, but a sensed player holds the
    // creature in it. The remembered profile is cleared before that check because it would
    // otherwise still count as a threat.
    R.Stamina = 30.f;
    R.StepBrain(0.2, true, Seen, Player);
    TestEqual("Immediate threat prevents exhausted recovery transition", R.Brain, FName("Exhausted"));
    R.ThreatProfile.clear();
    R.StepBrain(0.2, false, Seen, Player);
    TestEqual("Wild creature resumes after safe recovery", R.Brain, FName("WildIdle"));
    return true;
}

// Migrates an evidence camp, commits a creature with altered fields, and compares what a second
// store reads back with what the first one held.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVCreatureMigrationTest, "KRV.Creature.MigrateRealCampAndPersistBrain",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVCreatureMigrationTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    FString Text;
    if (!TestTrue("Real format3 camp save available", LoadEvidence(CreatureEvidence, Text)))
        return false;
    FKRVWorldRecord E;
    // The old record is also read directly into the struct, without the store, to give the
    // expected values for the comparison after migration.
    if (!TestTrue("Historical record parses", FJsonObjectConverter::JsonObjectStringToUStruct(Text, &E, false)))
        return false;

    const FString Folder = AreaFolder(CreatureMigrationArea) + "/" + NewGuidDigits();
    const FString Name = EvidenceSnapshotName(E.LastCommittedLsn);
    const FString Envelope = WriteFixtureSnapshot(Folder, Name, Text);
    if (Envelope.empty())
    {
        AddError("Cannot write the evidence snapshot");
        return false;
    }

    FKRVCreatureRecord ExpectedCreature;
    int64 ExpectedLsn = 0;
    {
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
        TestEqual("Exactly one migration commit", C.LastCommittedLsn, E.LastCommittedLsn + 1);
        TestEqual("Camp piece count preserved", int32(C.Builds.size()), int32(E.Builds.size()));
        // Both sizes bound the loop, so a lost piece fails the count check above without reading
        // past either array. The contents loop below does the same.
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

        // The edits go to a copy, because C refers to the store's own record, which is to change
        // only through Commit.
        FKRVWorldRecord Changed = C;
        if (Changed.Creatures.empty() || Changed.Players.IsEmpty())
        {
            AddError("The migrated world has no creature or no player");
            return false;
        }
        FKRVCreatureRecord& First = Changed.Creatures[0];
        First.Brain = FName("Flee");
        // The threat has to be a player of this world, since validation refuses an unknown
        // profile, as the probe below shows.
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
        // Copied out because the store is destroyed at the end of this block, before the reopened
        // one is compared. Both values are read after Commit, so the sequence includes that
        // operation.
        ExpectedCreature = Store.Record.Creatures[0];
        ExpectedLsn = Store.Record.LastCommittedLsn;

        // Each edit is made on a fresh copy of the committed record, so a refusal comes from that
        // edit alone and the store itself is left as it was.
        auto Refused = [&](const char* Label, auto&& Edit) {
            FKRVWorldRecord Probe = Store.Record;
            Edit(Probe);
            FString Error;
            TestFalse(Label, FKRVWorldRecord::Validate(Probe, E.WorldSlot, Store.Record.DefinitionsHash, Error));
        };
        Refused("Negative stamina rejected", [](FKRVWorldRecord& W) { W.Creatures[0].Stamina = -1.f; });
        Refused("Duplicate creature population rejected", [](FKRVWorldRecord& W) { W.Creatures.push_back(W.Creatures[0]); });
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
        TestEqual("No hidden write on reopen", Reopened.Record.LastCommittedLsn, ExpectedLsn);
        FString Expected, Restored;
        FJsonObjectConverter::UStructToJsonObjectString(ExpectedCreature, Expected);
        // Comparing the JSON text covers every field the converter writes in one test. If no
        // creature came back, Restored stays empty and the comparison fails.
        if (!Reopened.Record.Creatures.empty())
            FJsonObjectConverter::UStructToJsonObjectString(Reopened.Record.Creatures[0], Restored);
        TestEqual("All brain, movement and sensory fields restore exactly", Restored, Expected);

        FString Backup;
        // The backup is found under format 3 and the sequence of the evidence, and must still
        // match after the later commit and snapshot in the same folder.
        TestTrue("Pre-migration backup exists", FFileHelper::LoadFileToString(Backup, MigrationBackupPath(Folder, 3, E.LastCommittedLsn, Name)));
        TestEqual("Backup bytes unchanged", Backup, Envelope);
    }
    return true;
}
