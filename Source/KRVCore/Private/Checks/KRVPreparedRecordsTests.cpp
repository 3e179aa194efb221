// Registered check of the world store where it meets its background file preparer.
#include "AutomationTest.h"
#include "Checks/KRVCheckFixtures.h"
#include "Persistence/KRVWorldFiles.h"
#include "Persistence/KRVWorldStore.h"

// Runs a world store against real files while its background preparer works in the same Journal
// folder. One store commits a hundred records with regular snapshots, is closed, and two later
// stores reopen the folder to prove what was kept. Only one store at a time may hold the folder,
// so the test depends on each holder being destroyed before the next Open. A prepared file must
// never count as a committed record.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FKRVPreparedRecordsTest, "KRV.Slice.PreparedRecordRecoveryAndAuthority",
                                 EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FKRVPreparedRecordsTest::RunTest(const FString&)
{
    using namespace KRVCheckFixtures;
    const FString Slot = MakePreparedSlot();
    const FString Folder = PackagedWorldFolder(Slot);
    const FName Wood("N0_I_WOOD");

    // Held by pointer so the store can be destroyed partway through the test, which gives up its
    // hold on the folder.
    auto Writer = std::make_unique<FKRVWorldStore>();
    if (!TestTrue("isolated new world", Writer->Open(Folder, Slot)))
    {
        AddError(Writer->LastError);
        return false;
    }
    const FGuid WorldId = Writer->Record.WorldId;
    // Later counts are relative to this number, so the test does not depend on where a new world
    // starts.
    const int64 L0 = Writer->Record.LastCommittedLsn;

    bool bPrepared = false;
    // Preparation happens in the background, so the folder is polled every 10 ms for up to five
    // seconds instead of being checked once.
    for (const double Until = FPlatformTime::Seconds() + 5.0; !bPrepared && FPlatformTime::Seconds() < Until;)
    {
        bPrepared = !KRVWorldFiles::ListPreparedFiles(Folder + "/Journal").empty();
        if (!bPrepared)
            FPlatformProcess::Sleep(0.01);
    }
    if (!TestTrue("unpublished empty preparation exists", bPrepared))
        return false;

    auto Intruder = std::make_unique<FKRVWorldStore>();
    TestFalse("background preparation never releases sole authority", Intruder->Open(Folder, Slot));

    for (int32 I = 1; I <= 100; ++I)
    {
        // The change is made on a copy and handed to Commit, so Writer->Record is never edited
        // directly.
        FKRVWorldRecord Candidate = Writer->Record;
        Candidate.SimulationSeconds = I;
        if (int32* Stock = Candidate.Nodes.Find(Wood))
            *Stock = 17;
        else
            AddError("The world has no node N0_I_WOOD");
        if (!TestTrue("record crossing preparation/refill boundary is durable", Writer->Commit(std::move(Candidate))))
        {
            AddError(Writer->LastError);
            return false;
        }
        // The remainder test comes first, so a snapshot is published only at records 25, 50, 75
        // and 100. That is four, one more than the three expected to be retained below.
        if (I % 25 == 0 && !TestTrue("verified retained checkpoint", Writer->PublishSnapshot()))
        {
            AddError(Writer->LastError);
            return false;
        }
    }
    TestEqual("empty preparation is not a committed transaction", Writer->Record.LastCommittedLsn, L0 + 100);
    // The background work has to settle before the folder is listed and the store is closed.
    Writer->WaitForPreparedFiles();
    TestEqual("exactly three published snapshots retained", int32(KRVWorldFiles::ListRecordFileNames(Folder + "/Snapshots", false).size()), 3);
    Intruder.reset();
    // This releases the folder; the Open further down would otherwise be refused, as the
    // intruder's was.
    Writer.reset();

    // Leaves a non-empty file with a pending name and unreadable content in the journal. The next
    // Open must succeed and restore the same hundred records despite it.
    TestTrue("isolated abandoned partial write fixture",
             FFileHelper::SaveStringToFile("partial, not a published record", Folder + "/Journal/record.json.pending_prepared_abandoned_nonempty"));

    {
        FKRVWorldStore Restore;
        if (!TestTrue("authority available only after preparation joined", Restore.Open(Folder, Slot)))
        {
            AddError(Restore.LastError);
            return false;
        }
        TestEqual("all acknowledged transactions restored", Restore.Record.LastCommittedLsn, L0 + 100);
        if (Restore.Record.WorldId != WorldId)
            AddNotEqualError("same world identity");
        TestEqual("same simulation, no offline advancement", Restore.Record.SimulationSeconds, 100.0);
        const int32* Stock = Restore.Record.Nodes.Find(Wood);
        // A missing node yields -1, which fails the comparison instead of dereferencing a null
        // pointer.
        TestEqual("node stock preserved", Stock ? *Stock : -1, 17);
        FKRVWorldRecord Candidate = Restore.Record;
        Candidate.SimulationSeconds = 101;
        TestTrue("restored world continues with another durable record", Restore.Commit(std::move(Candidate)));
        TestTrue("restored world checkpoint", Restore.PublishSnapshot());
    }

    // The previous store went out of scope with its block, so the folder is free again. Finding L0
    // + 101 shows that reopening added no record of its own.
    FKRVWorldStore Second;
    if (!TestTrue("second restore", Second.Open(Folder, Slot)))
        return false;
    TestEqual("exactly one subsequent transaction", Second.Record.LastCommittedLsn, L0 + 101);
    TestEqual("actual saved time restored", Second.Record.SimulationSeconds, 101.0);
    return true;
}
