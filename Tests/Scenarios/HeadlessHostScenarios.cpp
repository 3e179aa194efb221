// Headless survival hosts run as real processes: start-up, the server report, the stop file and
// its exit status, a second host on a locked slot, a kill and restart, refused configurations.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "ConfigCacheIni.h"
#include "JsonSerializer.h"
#include "ScenarioHarness.h"

namespace
{
// The tests run real host processes and compare three views of one world: the log, the JSON
// reports and the numbered files under Snapshots and Journal. The commit number, printed as lsn,
// ties them together: a confirmed stop prints it, the newest snapshot carries it and the next
// start must print it again. Waiting for this ready line comes before reading the opened world's
// state. In these scenarios status 0 is a confirmed stop, 2 a host that was refused, blocked or
// could not save, and 3 a fatal setting.
const char* const Ready = "KRV_WORLD_READY";

// Reads the version from the game configuration, so the expected ready line follows the project
// setting instead of a literal that would need editing with each version.
FString ProjectVersion()
{
    FString Version;
    GConfig->GetString("/Script/EngineSettings.GeneralProjectSettings", "ProjectVersion", Version, GGameIni);
    return Version;
}

// Gives the digest as 64 uppercase hex digits. The synthetic load test keeps the first 32 of them,
// which is 16 bytes, to rebuild a creature id.
FString Sha256Upper(const FString& Text)
{
    // SHA-256 writes exactly 32 bytes, so the buffer has to grow if a longer digest is ever
    // chosen.
    unsigned char Digest[32];
    unsigned int Length = 0;
    EVP_Digest(Text.data(), Text.size(), Digest, &Length, EVP_sha256(), nullptr);
    FString Hex;
    // The two-digit format keeps leading zeros: a byte of 10 becomes "0A", not "A". Without it the
    // text would shift and the 32-digit cut would no longer fall on a byte edge.
    for (unsigned int I = 0; I < Length; ++I)
        Hex += Printf("%02X", Digest[I]);
    return Hex;
}

// The lookup result is not passed on, so a caller that must tell a missing field from an empty one
// needs a check of its own.
FString StringField(const FJsonObject& Object, const char* Key)
{
    FString Value;
    Object.TryGetStringField(Key, Value);
    return Value;
}

// Returns a reference into the JSON tree of World, so the caller must keep that object alive while
// it uses the array. A missing field, or one that is not an array, counts as no creatures.
const TArray<TSharedPtr<FJsonValue>>& Creatures(const FJsonObject& World)
{
    // Static, because the function returns a reference and a local array would be gone when the
    // caller reads it.
    static const TArray<TSharedPtr<FJsonValue>> None;
    const TSharedPtr<FJsonValue> Field = World.TryGetField("creatures");
    const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
    return Field && Field->TryGetArray(Array) ? *Array : None;
}
} // namespace

// Follows one world from its first commit to a confirmed stop, then opens it again to prove that
// the stop number is where the next run continues.
TEST(HeadlessHostScenario, FreshStartReportAndStop)
{
    FScenarioDir D("FreshStart");
    FHeadlessHost Host(D.Root());
    const FString Report = D / "r.json", Shutdown = D / "s.json", State = D / "a.json";
    // The three reports cover different moments: the state report holds the world as opened, the
    // probe report is rewritten while the host runs, and the shutdown report holds the final
    // state.
    ASSERT_TRUE(Host.Start({"-KRVServerProbeReport=" + Report, "-KRVShutdownStateReport=" + Shutdown, "-KRVStateReport=" + State}));
    ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
    const FString Out = Host.Process->Output();
    EXPECT_NE(Out.find("LogTemp: Display: KRV_HEADLESS_HOST_STARTED game_target_listen_driver no_local_character maxFPS=60.0\n"),
              FString::npos) << Out;
    EXPECT_NE(Out.find("LogTemp: Display: KRV_HOST_LOCAL_PAWN_SUPPRESSED\n"), FString::npos);
    EXPECT_EQ(Host.Process->CountOf(Ready), 1);
    EXPECT_NE(Out.find("LogTemp: Display: KRV_WORLD_READY resources=40 creatures=1 rules=0.8 prototype=" + ProjectVersion() +
                       " lsn=1 backupRecovery=0 migration=0 slot=LAN\n"),
              FString::npos) << Out;
    EXPECT_TRUE(FPaths::FileExists(Host.WorldDir() + "/authority.lock"));
    // A snapshot name is the commit number padded to 20 digits, an underscore and 32 uppercase hex
    // digits. The whole name has to match, so a file with an extra suffix does not count.
    const std::regex FirstSnapshot("00000000000000000001_[0-9A-F]{32}\\.json");
    bool bFirstSnapshot = false;
    for (const FString& Name : FilesIn(Host.WorldDir() + "/Snapshots"))
        bFirstSnapshot = bFirstSnapshot || std::regex_match(Name, FirstSnapshot);
    EXPECT_TRUE(bFirstSnapshot);
    // Read once without polling, so this report must already be on disk when the ready line
    // appears.
    const TSharedPtr<FJsonObject> StateDump = ReadJsonObjectFile(State);
    ASSERT_TRUE(StateDump);
    EXPECT_EQ(Number(*StateDump, "lastCommittedLsn"), 1);

    // Every read of the report parses; its keys come in the fixed order.
    const TSharedPtr<FJsonObject> First = WaitForJson(Report, 30);
    ASSERT_TRUE(First);
    const TArray<FString> Keys = {"nativeProtocol", "dormantBodies",     "bodies",         "headless",
                                  "listenDriver",   "worldReady",        "activeProfiles", "storedProfiles",
                                  "characters",     "locallyControlledCharacters",         "simulationSeconds",
                                  "lastCommittedLsn", "maxFPS",          "stopRequested",  "checkpointPass"};
    EXPECT_EQ(First->Values.GetKeys(), Keys);
    EXPECT_TRUE(Flag(*First, "worldReady"));
    EXPECT_EQ(Number(*First, "characters"), 0);
    EXPECT_EQ(Number(*First, "maxFPS"), 60.0);
    EXPECT_FALSE(Flag(*First, "stopRequested"));
    // The clock and commit number are taken as a baseline, because the world may already have
    // advanced before the first report is read.
    const double Sim0 = Number(*First, "simulationSeconds");
    const double Lsn0 = Number(*First, "lastCommittedLsn");
    const TSharedPtr<FJsonObject> Later =
        WaitForJson(Report, 60, [&](const FJsonObject& R) { return Number(R, "simulationSeconds") >= Sim0 + 5.0; });
    ASSERT_TRUE(Later);
    const double DeltaSim = Number(*Later, "simulationSeconds") - Sim0;
    const double DeltaLsn = Number(*Later, "lastCommittedLsn") - Lsn0;
    // Commits must keep pace with simulated time. Over 5 simulated seconds the two bounds allow
    // from 2.5 to 6 commits, so 3 to 6 in whole numbers; the extra one leaves room for a commit at
    // the edge of the window.
    EXPECT_GE(DeltaLsn, DeltaSim / 2);
    EXPECT_LE(DeltaLsn, DeltaSim + 1);

    ASSERT_EQ(Host.Stop(), 0) << Host.Process->Output();
    const int64 N = LsnAfter(Host.Process->Output(), "KRV_HOST_STOP_CONFIRMED");
    // The opening commit was number 1, so a stop that made a commit of its own must report a
    // higher number.
    ASSERT_GT(N, 1);
    // The probe report is read again after the exit, so it must have been written once more during
    // the stop, with the world no longer ready and the final save marked as passed.
    const TSharedPtr<FJsonObject> Last = ReadJsonObjectFile(Report);
    ASSERT_TRUE(Last);
    EXPECT_TRUE(Flag(*Last, "stopRequested"));
    EXPECT_TRUE(Flag(*Last, "checkpointPass"));
    EXPECT_FALSE(Flag(*Last, "worldReady"));
    EXPECT_EQ(Number(*Last, "lastCommittedLsn"), N);
    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(Shutdown);
    ASSERT_TRUE(Final);
    EXPECT_EQ(Number(*Final, "lastCommittedLsn"), N);
    EXPECT_EQ(Highest(Sequences(Host.WorldDir() + "/Snapshots")), N);

    // Opens the same directory as the first host. The ready line must show N itself: an unchanged
    // world is loaded without a further commit and without falling back to an older snapshot.
    FHeadlessHost Again(D.Root());
    ASSERT_TRUE(Again.Start({}, "host2.txt"));
    ASSERT_TRUE(Again.Process->WaitForLine(Ready)) << Again.Process->Output();
    EXPECT_NE(Again.Process->Output().find(Printf("lsn=%lld backupRecovery=0", static_cast<long long>(N))), FString::npos)
        << Again.Process->Output();
    EXPECT_EQ(Again.Stop(), 0);
}

// Each row breaks the rule for a headless host in one way: no listen option, no stop switch, an
// empty path or a relative path. The refusal must come before the host creates a world folder or
// writes a report.
TEST(HeadlessHostScenario, ConfigurationRejected)
{
    FScenarioDir D("Rejected");
    struct FCase
    {
        const char* Name;
        const char* Url;
        const char* StopSwitch; // null: none
    };
    const FCase Cases[] = {
        {"standalone", "Survival", "-KRVStopFile=<abs>"},
        {"nostop", "Survival?listen", nullptr},
        {"emptystop", "Survival?listen", "-KRVStopFile="},
        {"relativestop", "Survival?listen", "-KRVStopFile=rel/stop"},
    };
    // All the cases are started before the first is waited for, so their start-up times overlap.
    // The vector holds pointers, so its growth does not move a process object that is already
    // running.
    std::vector<std::unique_ptr<FScenarioProcess>> Runs;
    for (const FCase& Case : Cases)
    {
        const FString Dir = D / Case.Name + "/";
        IFileManager::Get().MakeDirectory(Dir, true);
        TArray<FString> Args = {Case.Url, "-Port=" + std::to_string(FindFreeLoopbackUdpPort()), "-KRVHeadlessHost",
                                "-KRVRuntimeRoot=" + Dir + "rt", "-SavedDir=" + Dir + "saved",
                                "-KRVServerProbeReport=" + Dir + "r.json"};
        // A null switch leaves the argument out, which is a different case from passing it with an
        // empty path. The <abs> mark is swapped for a path in the case's folder, so the standalone
        // row has a valid stop file and can fail only for its URL.
        if (Case.StopSwitch)
            Args.push_back(FString(Case.StopSwitch) == "-KRVStopFile=<abs>" ? "-KRVStopFile=" + Dir + "stop" : Case.StopSwitch);
        Runs.push_back(std::make_unique<FScenarioProcess>());
        ASSERT_TRUE(Runs.back()->Start(Args, Dir + "out.txt"));
    }
    // Runs and Cases share their order, so one index finds both the process and the folder it was
    // started with.
    for (size_t I = 0; I < Runs.size(); ++I)
    {
        const FString Dir = D / Cases[I].Name + "/";
        EXPECT_EQ(Runs[I]->WaitForExit(), 2) << Cases[I].Name << Runs[I]->Output();
        EXPECT_NE(Runs[I]->Output().find(
                      "LogTemp: Error: KRV_HOST_CONFIGURATION_REJECTED requires_listen_url_and_absolute_stop_file\n"),
                  FString::npos)
            << Cases[I].Name;
        EXPECT_FALSE(FPaths::DirectoryExists(Dir + "rt/Worlds")) << Cases[I].Name;
        EXPECT_FALSE(FPaths::FileExists(Dir + "r.json")) << Cases[I].Name;
    }
}

// Two hosts compete for one world slot. The loser must report the lock and exit with 2 when
// stopped, while the owner goes on committing and still stops with 0.
TEST(HeadlessHostScenario, SecondHostOnLockedSlot)
{
    FScenarioDir D("Locked");
    FHeadlessHost A(D / "a/");
    ASSERT_TRUE(A.Start({"-KRVServerProbeReport=" + A.Dir + "r.json"}));
    ASSERT_TRUE(A.Process->WaitForLine(Ready)) << A.Process->Output();
    FHeadlessHost B(D / "b/");
    // Has to be set before the start: with a runtime root of its own the second host would find a
    // free slot and open a separate world.
    B.RuntimeRoot = A.RuntimeRoot;
    ASSERT_TRUE(B.Start({}));
    ASSERT_TRUE(B.Process->WaitForLine(
        "LogTemp: Error: KRV_RECOVERY_BLOCKED World already owned by another server or lock unavailable\n"))
        << B.Process->Output();
    const TSharedPtr<FJsonObject> Before = WaitForJson(A.Dir + "r.json", 30);
    ASSERT_TRUE(Before);
    // Waits for a commit number above the one read after the second host was blocked, so progress
    // made before the collision cannot satisfy the check.
    const TSharedPtr<FJsonObject> After = WaitForJson(
        A.Dir + "r.json", 30, [&](const FJsonObject& R)
        { return Number(R, "lastCommittedLsn") > Number(*Before, "lastCommittedLsn"); });
    EXPECT_TRUE(After) << "the first host's world stopped committing";
    EXPECT_EQ(B.Stop(), 2) << B.Process->Output();
    EXPECT_EQ(A.Stop(), 0) << A.Process->Output();
}

// Covers two recoveries in turn: a killed host whose latest commits are only in the journal, and a
// cleanly stopped world whose newest snapshot is unreadable.
TEST(HeadlessHostScenario, KillAndRestart)
{
    FScenarioDir D("KillRestart");
    FHeadlessHost Host(D.Root());
    ASSERT_TRUE(Host.Start({}));
    ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
    // Counts the journal records newer than the newest snapshot, which are the ones a restart can
    // get only from the journal. With a snapshot at 1 and records 2 to 6 the count is 5; records
    // at or below the snapshot add nothing.
    const auto AboveSnapshot = [&]
    {
        const int64 Snapshot = Highest(Sequences(Host.WorldDir() + "/Snapshots"));
        int32 Count = 0;
        for (int64 Lsn : Sequences(Host.WorldDir() + "/Journal"))
            Count += Lsn > Snapshot ? 1 : 0;
        return Count;
    };
    // The wait ends after 60 seconds even if the count is never reached, and the assertion after
    // the kill then reports it.
    const double Until = FPlatformTime::Seconds() + 60;
    while (AboveSnapshot() < 5 && FPlatformTime::Seconds() < Until)
        FPlatformProcess::Sleep(0.02);
    // A kill gives the host no chance to make its final save, so the journal records stay ahead of
    // the snapshot.
    Host.Process->Kill();
    // Counted again after the kill, because a snapshot written between the last poll and the kill
    // would lower the count and leave little to replay.
    ASSERT_GE(AboveSnapshot(), 5);
    // Read once the host has been killed, so that the highest number is the last commit the
    // restart has to reach.
    const int64 Journal = Highest(Sequences(Host.WorldDir() + "/Journal"));

    FHeadlessHost Restart(D.Root());
    ASSERT_TRUE(Restart.Start({}, "restart.txt"));
    ASSERT_TRUE(Restart.Process->WaitForLine(Ready)) << Restart.Process->Output();
    EXPECT_NE(Restart.Process->Output().find(Printf("lsn=%lld backupRecovery=0", static_cast<long long>(Journal))),
              FString::npos)
        << Restart.Process->Output();
    ASSERT_EQ(Restart.Stop(), 0);
    // The clean stop saved a snapshot at this number, so N picks out the file that is damaged
    // next.
    const int64 N = LsnAfter(Restart.Process->Output(), "KRV_HOST_STOP_CONFIRMED");

    // The newest snapshot is damaged: recovery goes through the older one and the journal.
    for (const FString& Name : FilesIn(Host.WorldDir() + "/Snapshots"))
        if (Name.rfind(Printf("%020lld_", static_cast<long long>(N)), 0) == 0)
            FFileHelper::SaveStringToFile("{\"payload\":\"damaged\"}", Host.WorldDir() + "/Snapshots/" + Name);
    FHeadlessHost Recovered(D.Root());
    ASSERT_TRUE(Recovered.Start({}, "recovered.txt"));
    ASSERT_TRUE(Recovered.Process->WaitForLine(Ready)) << Recovered.Process->Output();
    // The commit number must still be N although its snapshot is unusable: if N were 9, an older
    // snapshot plus the journal records up to 9 must rebuild the same state. Only the
    // backupRecovery value of 1 tells this from a normal start.
    EXPECT_NE(Recovered.Process->Output().find(Printf("lsn=%lld backupRecovery=1", static_cast<long long>(N))), FString::npos)
        << Recovered.Process->Output();
    EXPECT_EQ(Recovered.Stop(), 0);
}

// The practice definitions are required even for the survival map. Without them the host opens no
// world, but it keeps running until it is stopped and then exits with 2.
TEST(HeadlessHostScenario, PracticeDefinitionsMissing)
{
    FScenarioDir D("NoPractice");
    const FString Project = ScenarioProject(D, "project");
    // The file is deleted from the project made for this scenario, which the -ProjectDir switch
    // then hands to the host.
    IFileManager::Get().Delete(Project + "/Content/Data/PrototypePracticeCombat.json");
    FHeadlessHost Host(D / "host/");
    ASSERT_TRUE(Host.Start({"-ProjectDir=" + Project}));
    ASSERT_TRUE(Host.Process->WaitForLine("LogTemp: Error: KRV_COMBAT_DEFINITIONS_BLOCKED Faltan las definiciones de practica; "
                                          "el mundo de supervivencia no se ha abierto.\n"))
        << Host.Process->Output();
    EXPECT_EQ(Host.Stop(), 2) << Host.Process->Output();
    EXPECT_FALSE(FPaths::DirectoryExists(Host.RuntimeRoot + "/Worlds"));
}

// A relative runtime root is fatal, unlike a relative stop file: the host ends by itself with 3,
// not 2, and no stop is sent.
TEST(HeadlessHostScenario, RelativeRuntimeRoot)
{
    FScenarioDir D("RelativeRoot");
    FHeadlessHost Host(D.Root());
    Host.RuntimeRoot = "relative/rt";
    ASSERT_TRUE(Host.Start({}));
    EXPECT_EQ(Host.Process->WaitForExit(), 3);
    EXPECT_NE(Host.Process->Output().find("LogTemp: Fatal: KRVRuntimeRoot must be an absolute local data directory"),
              FString::npos)
        << Host.Process->Output();
}

// Fills a new world with 16 creatures, checks their numbering and ids in the final state, then
// starts again with the same switches to show that the saved creatures are loaded and not placed a
// second time.
TEST(HeadlessHostScenario, SyntheticLoad)
{
    FScenarioDir D("Synthetic");
    FHeadlessHost Host(D.Root());
    Host.RuntimeRoot = Host.SavedDir + "/PackageQA/load1";
    const TArray<FString> Extra = {"-KRVSyntheticActors=16", "-KRVSaveSlot=SliceLoadQA_a",
                                   "-KRVServerProbeReport=" + (D / "r.json"), "-KRVShutdownStateReport=" + (D / "s.json"),
                                   "-KRVStateReport=" + (D / "a.json")};
    ASSERT_TRUE(Host.Start(Extra));
    ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
    const FString Out = Host.Process->Output();
    const size_t Synthetic = Out.find("LogTemp: Display: KRV_SYNTHETIC_NATIVE_ACTORS count=16 human_players_equivalent=0 initial_fixture=1\n");
    ASSERT_NE(Synthetic, FString::npos) << Out;
    const size_t ReadyAt = Out.find(Ready);
    // Positions in the log stand for order in time: the creatures must be in place before the
    // world is announced as ready. The count is searched from the ready line onward, so an earlier
    // line cannot supply it.
    EXPECT_LT(Synthetic, ReadyAt);
    EXPECT_NE(Out.find("creatures=16", ReadyAt), FString::npos);
    // One more than a plain fresh start: the world opens with one creature at commit 1, and the
    // filled world is commit 2. The state report still shows the single creature.
    EXPECT_EQ(LsnAfter(Out, Ready), 2);
    ASSERT_EQ(Host.Stop(), 0);

    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(D / "s.json");
    const TSharedPtr<FJsonObject> Initial = ReadJsonObjectFile(D / "a.json");
    ASSERT_TRUE(Final && Initial);
    const TArray<TSharedPtr<FJsonValue>>& Placed = Creatures(*Final);
    // The size is asserted first because the loop indexes all 16 entries.
    ASSERT_EQ(Placed.size(), 16u);
    for (int32 Ordinal = 0; Ordinal < 16; ++Ordinal)
    {
        const TSharedPtr<FJsonObject> Creature = Placed[Ordinal]->AsObject();
        const TSharedPtr<FJsonObject> Slice = Creature->TryGetField("slice")->AsObject();
        EXPECT_EQ(Number(*Slice, "spawnOrdinal"), Ordinal);
        // The starting wander index wraps at 12, so ordinals 0 to 11 keep their own number and 12
        // to 15 get 0 to 3. The array order must also be the spawn order.
        EXPECT_EQ(Number(*Creature, "wanderIndex"), Ordinal % 12);
    }
    // The serial is that of the last creature placed. Ordinals start at 0, so 16 creatures end at
    // 15.
    EXPECT_EQ(Number(*Final, "creatureSpawnSerial"), 15);
    const FString WorldId = StringField(*Final, "worldId");
    const FString FirstId = StringField(*Placed[0]->AsObject(), "id");
    // The id is computed from the world id, a fixed label and the ordinal, so it can be predicted
    // here. Changing the separators or the order of the parts would give every creature of a new
    // world another id.
    EXPECT_EQ(FirstId, Sha256Upper(WorldId + ":MAD-1:wild-0").substr(0, 32));
    ASSERT_EQ(Creatures(*Initial).size(), 1u);
    // The creature from the opening state must still be the first one in the final state, so
    // filling the world adds to it and does not replace it.
    EXPECT_EQ(StringField(*Creatures(*Initial)[0]->AsObject(), "id"), FirstId);

    FHeadlessHost Again(D.Root());
    // The first host's root was set by hand, so it has to be carried over; otherwise the second
    // host would look for its world in another place.
    Again.RuntimeRoot = Host.RuntimeRoot;
    ASSERT_TRUE(Again.Start({"-KRVSyntheticActors=16", "-KRVSaveSlot=SliceLoadQA_a"}, "again.txt"));
    ASSERT_TRUE(Again.Process->WaitForLine(Ready)) << Again.Process->Output();
    EXPECT_EQ(Again.Process->CountOf("KRV_SYNTHETIC_NATIVE_ACTORS"), 0);
    EXPECT_NE(Again.Process->Output().find("creatures=16"), FString::npos);
    EXPECT_EQ(Again.Stop(), 0);
}

// The stop file exists before the process does. The host must still open the world, announce it
// once and save it, and then exit with no further request from the test.
TEST(HeadlessHostScenario, StopFilePresentAtStartStopsAtOnceWithASave)
{
    FScenarioDir D("StaleStop");
    const FString Stop = D / "stop";
    FFileHelper::SaveStringToFile("left from an earlier run", Stop);
    FScenarioProcess Host;
    ASSERT_TRUE(Host.Start({"Survival?listen", "-Port=" + std::to_string(FindFreeLoopbackUdpPort()), "-KRVHeadlessHost", "-KRVStopFile=" + Stop,
                            "-KRVRuntimeRoot=" + (D / "rt"), "-SavedDir=" + (D / "saved")},
                           D / "out.txt"));
    EXPECT_EQ(Host.WaitForExit(), 0) << Host.Output();
    EXPECT_EQ(Host.CountOf(Ready), 1);
    // Opening a new world is commit 1 and the stop's save is commit 2, so a host that quit without
    // saving could not report 2. The newest snapshot must carry the same number.
    EXPECT_EQ(LsnAfter(Host.Output(), "KRV_HOST_STOP_CONFIRMED"), 2) << Host.Output();
    EXPECT_EQ(Highest(Sequences(D / "rt/Worlds/LAN/Snapshots")), 2);
}

TEST(HeadlessHostScenario, NavigationGrid)
{
    {
        // This half has a scope of its own, so its host and directory objects are destroyed before
        // the invalid case begins.
        FScenarioDir D("NavGrid");
        FHeadlessHost Host(D.Root());
        ASSERT_TRUE(Host.Start({}));
        ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
        const FString Out = Host.Process->Output();
        const size_t ReadyAt = Out.find(Ready);
        for (int32 I = 0; I < 3; ++I)
        {
            // One line is expected for each of the resolutions 0, 1 and 2, all with the same step,
            // and each has to appear before the ready line.
            const size_t Line = Out.find(Printf("LogTemp: Display: KRV_CREATURE_NAV_GRID resolution=%d cellHeight=1.2500 "
                                                "admittedStep=16.2500 physicalStep=16.2500\n",
                                                I));
            ASSERT_NE(Line, FString::npos) << Out;
            EXPECT_LT(Line, ReadyAt);
        }
        EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
    }
    // A creature step of 0: the invalid grid line, and the world still gets ready and stops cleanly.
    FScenarioDir D("NavGridInvalid");
    const FString Project = ScenarioProject(D, "project");
    const FString File = Project + "/Content/Data/PrototypeCreatures.json";
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, File));
    // The shipped step of 0.1625 m is the 16.25 cm seen in the valid grid lines. The text must
    // match the data file exactly; if the file changes, the assertion on the search fails before a
    // host is started with unedited data.
    const FString Shipped = "\"stepHeightM\": 0.1625";
    const size_t Key = Text.find(Shipped);
    ASSERT_NE(Key, FString::npos);
    Text.replace(Key, Shipped.size(), "\"stepHeightM\": 0");
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Text, File));
    FHeadlessHost Host(D / "host/");
    ASSERT_TRUE(Host.Start({"-ProjectDir=" + Project}));
    ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
    const FString Out = Host.Process->Output();
    EXPECT_NE(Out.find("LogTemp: Error: KRV_CREATURE_NAV_GRID_INVALID\n"), FString::npos) << Out;
    // The search includes the word "resolution" because the shorter tag is also the beginning of
    // the invalid line and would match it.
    EXPECT_EQ(Out.find("KRV_CREATURE_NAV_GRID resolution"), FString::npos);
    EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
}

// A broken navigation section is a content fault: one Fatal line naming it, status 3.
TEST(HeadlessHostScenario, NavigationSettingsFatal)
{
    FScenarioDir D("NavSettings");
    struct FCase
    {
        const char* Name;
        const char* Find;    // replaced by Replace in Config/DefaultEngine.ini
        const char* Replace;
        const char* Fatal;
    };
    // Each row makes one edit and names the message it must cause. The number in a message is the
    // entry's position from 0, so the cell size of 15 belongs to entry 1 and the cell height of
    // 2.5 to entry 0. "nan" reads as a number but is not finite, so it must be refused like 0.
    const FCase Cases[] = {
        {"nosection", "[/Script/NavigationSystem.RecastNavMesh]", "[/Script/NavigationSystem.Other]", "the section is missing"},
        {"unknownkey", "AgentRadius=30", "AgentRadius=30\nAgentSpeed=5", "unknown key AgentSpeed"},
        {"zerocell", "(CellSize=15,", "(CellSize=0,", "NavMeshResolutionParams 1 CellSize=0 is not a finite number above 0"},
        {"nancell", "CellHeight=2.5", "CellHeight=nan", "NavMeshResolutionParams 0 CellHeight=nan is not a finite number above 0"},
        {"tworesolutions", "+NavMeshResolutionParams=(CellSize=10,CellHeight=1.25,AgentMaxStepHeight=16.25)\n", "",
         "NavMeshResolutionParams has 2 entries, not 3 (low, default, high)"},
    };
    std::vector<std::unique_ptr<FHeadlessHost>> Hosts;
    for (const FCase& C : Cases)
    {
        // Every case gets its own project, because the hosts run at the same time and each needs a
        // different settings file.
        const FString Project = ScenarioProject(D, C.Name);
        const FString Ini = Project + "/Config/DefaultEngine.ini";
        FString Text;
        ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Ini));
        const size_t At = Text.find(C.Find);
        ASSERT_NE(At, FString::npos) << C.Name;
        // Only the first match is replaced. The view supplies the length of the search text, so
        // text of another length, or none at all, can take its place.
        Text.replace(At, std::string_view(C.Find).size(), C.Replace);
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Text, Ini));
        Hosts.push_back(std::make_unique<FHeadlessHost>(D / (FString(C.Name) + "_host/")));
        ASSERT_TRUE(Hosts.back()->Start({"-ProjectDir=" + Project}));
    }
    for (size_t I = 0; I < Hosts.size(); ++I)
    {
        EXPECT_EQ(Hosts[I]->Process->WaitForExit(), 3) << Cases[I].Name << Hosts[I]->Process->Output();
        // The expected text ends with a line break, so the message has to stop after the named
        // fault with nothing added.
        EXPECT_NE(Hosts[I]->Process->Output().find(
                      FString("LogTemp: Fatal: Navigation settings [/Script/NavigationSystem.RecastNavMesh] in DefaultEngine.ini: ") +
                      Cases[I].Fatal + "\n"),
                  FString::npos)
            << Cases[I].Name << Hosts[I]->Process->Output();
    }
}

// A supervisor stops hosts by signal: SIGTERM takes the stop file's path, with its final save, its
// line and its exit status. SIGINT (Ctrl-C) does the same.
TEST(HeadlessHostScenario, SigtermStopsLikeTheStopFile)
{
    // Takes four hosts through a stop by signal: healthy, interrupted, unable to save and never
    // opened. The first two must confirm and exit with 0, the other two must report the failed
    // save and exit with 2.
    FScenarioDir D("SigtermStops");
    const char* const Confirmed = "LogTemp: Display: KRV_HOST_STOP_CONFIRMED lsn=";
    const char* const SaveFailed = "LogTemp: Error: KRV_HOST_STOP_SAVE_FAILED confirmed_records_preserved\n";

    // Healthy: one final commit and a snapshot at its number, exit 0.
    FHeadlessHost Healthy(D / "healthy/");
    ASSERT_TRUE(Healthy.Start({}));
    ASSERT_TRUE(Healthy.Process->WaitForLine(Ready)) << Healthy.Process->Output();
    const int64 Opened = LsnAfter(Healthy.Process->Output(), Ready);
    EXPECT_EQ(Healthy.Process->TerminateAndWait(), 0) << Healthy.Process->Output();
    const int64 Stopped = LsnAfter(Healthy.Process->Output(), "KRV_HOST_STOP_CONFIRMED");
    // The signal is sent right after the ready line, so the final save should be the only commit
    // in between, for example 1 and then 2. A pause added before the signal would let periodic
    // commits in and break this equality.
    EXPECT_EQ(Stopped, Opened + 1) << Healthy.Process->Output();
    EXPECT_EQ(Highest(Sequences(Healthy.WorldDir() + "/Snapshots")), Stopped);
    EXPECT_EQ(Healthy.Process->CountOf(Confirmed), 1);

    // The same by Ctrl-C.
    FHeadlessHost Interrupted(D / "interrupted/");
    ASSERT_TRUE(Interrupted.Start({}));
    ASSERT_TRUE(Interrupted.Process->WaitForLine(Ready)) << Interrupted.Process->Output();
    Interrupted.Process->Signal(SIGINT);
    EXPECT_EQ(Interrupted.Process->WaitForExit(), 0) << Interrupted.Process->Output();
    EXPECT_EQ(Interrupted.Process->CountOf(Confirmed), 1) << Interrupted.Process->Output();

    // Frozen: the final commit cannot land, so the stop says so and exits 2.
    FHeadlessHost Frozen(D / "frozen/");
    ASSERT_TRUE(Frozen.Start({}));
    ASSERT_TRUE(Frozen.Process->WaitForLine(Ready)) << Frozen.Process->Output();
    const FString Journal = Frozen.WorldDir() + "/Journal";
    // The folder is moved aside and a regular file takes its name, so the host can no longer put a
    // journal record under that path.
    std::filesystem::rename(Journal, Journal + ".aside");
    ASSERT_TRUE(FFileHelper::SaveStringToFile(FString("not a folder"), Journal));
    EXPECT_EQ(Frozen.Process->TerminateAndWait(), 2) << Frozen.Process->Output();
    EXPECT_EQ(Frozen.Process->CountOf(SaveFailed), 1) << Frozen.Process->Output();
    EXPECT_EQ(Frozen.Process->CountOf(Confirmed), 0);

    // Never opened (its slot is owned by the healthy host, started again): exit 2.
    ASSERT_TRUE(Healthy.Start({}, "again.txt"));
    ASSERT_TRUE(Healthy.Process->WaitForLine(Ready)) << Healthy.Process->Output();
    FHeadlessHost Locked(D / "locked/");
    Locked.RuntimeRoot = Healthy.RuntimeRoot;
    ASSERT_TRUE(Locked.Start({}));
    ASSERT_TRUE(Locked.Process->WaitForLine("KRV_RECOVERY_BLOCKED")) << Locked.Process->Output();
    EXPECT_EQ(Locked.Process->TerminateAndWait(), 2) << Locked.Process->Output();
    // A host that never opened a world has nothing to save, yet it must log the same failure line,
    // so a supervisor sees one outcome for both cases.
    EXPECT_EQ(Locked.Process->CountOf(SaveFailed), 1) << Locked.Process->Output();
    EXPECT_EQ(Healthy.Process->TerminateAndWait(), 0) << Healthy.Process->Output();
}

// A stop file in a folder that does not exist cannot be made by the operator: the host says so
// once at start-up, naming the folder, and still runs (a signal stops it).
TEST(HeadlessHostScenario, StopFolderMissingIsNamed)
{
    FScenarioDir D("StopFolderMissing");
    FHeadlessHost Host(D.Root());
    const FString Folder = D / "not/made";
    // Set before the start, because the path is handed to the host as a start-up argument.
    Host.StopFile = Folder + "/stop";
    ASSERT_TRUE(Host.Start({}));
    ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
    // The space at the end closes the folder name, so a line that named the whole stop path
    // instead of its folder would not match.
    EXPECT_EQ(Host.Process->CountOf("LogTemp: Warning: KRV_HOST_STOP_FOLDER_MISSING " + Folder + " "), 1) << Host.Process->Output();
    // The stop has to come by signal here, since a stop file cannot be created in a folder that is
    // not there.
    EXPECT_EQ(Host.Process->TerminateAndWait(), 0) << Host.Process->Output();
}

// The wild creature wanders on a running host: after 20 simulated seconds the stop's snapshot
// holds it elsewhere with a later wander point, and a restart readies that world.
TEST(HeadlessHostScenario, WildCreatureLives)
{
    FScenarioDir D("WildLives");
    FHeadlessHost Host(D.Root());
    const FString Report = D / "r.json", Shutdown = D / "s.json", State = D / "a.json";
    ASSERT_TRUE(Host.Start({"-KRVServerProbeReport=" + Report, "-KRVShutdownStateReport=" + Shutdown, "-KRVStateReport=" + State}));
    ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Host.Process->Output();
    const TSharedPtr<FJsonObject> First = WaitForJson(Report, 30);
    ASSERT_TRUE(First);
    const double Sim0 = Number(*First, "simulationSeconds");
    // The 20 seconds are simulated time counted from the first report, while 90 is the limit on
    // the wait itself, which leaves room for a host that runs slower than real time.
    ASSERT_TRUE(WaitForJson(Report, 90, [&](const FJsonObject& R) { return Number(R, "simulationSeconds") >= Sim0 + 20.0; }));
    ASSERT_EQ(Host.Stop(), 0) << Host.Process->Output();

    const TSharedPtr<FJsonObject> Initial = ReadJsonObjectFile(State);
    const TSharedPtr<FJsonObject> Final = ReadJsonObjectFile(Shutdown);
    ASSERT_TRUE(Initial && Final);
    ASSERT_EQ(Creatures(*Initial).size(), 1u);
    ASSERT_EQ(Creatures(*Final).size(), 1u);
    const TSharedPtr<FJsonObject> Before = Creatures(*Initial)[0]->AsObject();
    const TSharedPtr<FJsonObject> After = Creatures(*Final)[0]->AsObject();
    // The ids are compared first, so that a changed position means the same creature moved and not
    // that another one took its place.
    EXPECT_EQ(StringField(*After, "id"), StringField(*Before, "id"));
    // Tested for a change and not for a higher number, because the index can wrap: from 11 the
    // next point would be 0.
    EXPECT_NE(Number(*After, "wanderIndex"), Number(*Before, "wanderIndex"));
    const TSharedPtr<FJsonValue> P0 = Before->TryGetField("position"), P1 = After->TryGetField("position");
    ASSERT_TRUE(P0 && P1);
    FString T0, T1;
    // Both positions are turned into text, so they can be compared as a whole without this test
    // knowing how a position is laid out.
    ASSERT_TRUE(FJsonSerializer::Serialize(P0, T0) && FJsonSerializer::Serialize(P1, T1));
    EXPECT_NE(T0, T1) << "it moved";

    FHeadlessHost Again(D.Root());
    ASSERT_TRUE(Again.Start({}, "host2.txt"));
    ASSERT_TRUE(Again.Process->WaitForLine(Ready)) << Again.Process->Output();
    // The space after the 1 keeps a count such as 16 from matching.
    EXPECT_NE(Again.Process->Output().find("creatures=1 "), FString::npos) << Again.Process->Output();
    EXPECT_EQ(Again.Stop(), 0);
}
