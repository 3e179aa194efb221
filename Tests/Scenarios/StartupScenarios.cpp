// World start-up as real processes: the slot each kind of start opens, refused slots, the QA
// switches' isolation rule, and SIGTERM's final save.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "ScenarioHarness.h"

namespace
{
// Launches real host and standalone processes and judges each by its log lines, its exit code and
// the files it leaves behind. Both tests start their hosts in one loop and check them in a second,
// so the start-ups overlap instead of adding up. The second loop pairs host and case by index, so
// every table row must add exactly one host, in table order. A process is stopped before its exit
// code is read, and the checks on saved worlds rely on that order.
const char* const Ready = "KRV_WORLD_READY";
const char* const InvalidSlot = "LogTemp: Error: KRV_RECOVERY_BLOCKED Invalid save slot\n";

// A standalone survival game with its own folders.
struct FStandalone
{
    // Used as a bare prefix (Dir + "rt"), so it must end in a slash; without one the folders would
    // land beside it as "localrt" and "localsaved".
    FString Dir;
    FScenarioProcess Process;
    explicit FStandalone(const FString& InDir) : Dir(InDir) { IFileManager::Get().MakeDirectory(Dir, true); }
    // Two runs may share Dir to share saved worlds, and then each needs its own Output name to
    // keep the logs apart.
    bool Start(const TArray<FString>& Extra, const char* Output = "out.txt")
    {
        TArray<FString> Args = {"Survival", "-KRVRuntimeRoot=" + Dir + "rt", "-SavedDir=" + Dir + "saved"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        return Process.Start(Args, Dir + Output);
    }
};

} // namespace

TEST(StartupScenario, SlotChoice)
{
    FScenarioDir D("SlotChoice");
    struct FHostCase
    {
        const char* Name;
        const char* Slot; // null: no -KRVSaveSlot=
        const char* Expected; // null: refused
    };
    // The expected text ends in a newline so that it matches the whole slot name: for "Beta,x" the
    // comma must end the value, and a log saying "slot=Beta,x" would not contain "slot=Beta\n".
    const FHostCase HostCases[] = {
        {"lan", nullptr, "slot=LAN\n"},
        {"alpha", "Alpha_1", "slot=Alpha_1\n"},
        {"beta", "Beta,x", "slot=Beta\n"},
        {"dotted", "bad.slot", nullptr},
        {"long", "A123456789B123456789C123456789D123456789E12345678", nullptr}, // 49 characters
    };
    std::vector<std::unique_ptr<FHeadlessHost>> Hosts;
    for (const FHostCase& Case : HostCases)
    {
        Hosts.push_back(std::make_unique<FHeadlessHost>(D / Case.Name + "/"));
        TArray<FString> Extra;
        if (Case.Slot)
            Extra.push_back(FString("-KRVSaveSlot=") + Case.Slot);
        ASSERT_TRUE(Hosts.back()->Start(Extra)) << Case.Name;
    }
    FStandalone Local(D / "local/");
    ASSERT_TRUE(Local.Start({}));
    // Both use one folder on purpose, but B is started only after A has exited, so the folder
    // count at the end covers two successive starts.
    FStandalone VisualA(D / "visual/"), VisualB(D / "visual/");
    ASSERT_TRUE(VisualA.Start({"-KRVVisualProbe"}, "a.txt"));

    for (size_t I = 0; I < Hosts.size(); ++I)
    {
        FHeadlessHost& Host = *Hosts[I];
        const FHostCase& Case = HostCases[I];
        if (Case.Expected)
        {
            ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Case.Name << Host.Process->Output();
            EXPECT_NE(Host.Process->Output().find(Case.Expected), FString::npos) << Case.Name << Host.Process->Output();
            EXPECT_EQ(Host.Stop(), 0) << Case.Name;
        }
        else
        {
            ASSERT_TRUE(Host.Process->WaitForLine(InvalidSlot)) << Case.Name << Host.Process->Output();
            // The refusal must be logged once, not repeated while the host waits to be stopped.
            EXPECT_EQ(Host.Process->CountOf("KRV_RECOVERY_BLOCKED"), 1);
            EXPECT_FALSE(FPaths::DirectoryExists(Host.RuntimeRoot + "/Worlds")) << Case.Name;
            // A refused host keeps running until it is told to stop, and then reports 2 where a
            // served world gives 0.
            EXPECT_EQ(Host.Stop(), 2) << Case.Name;
        }
    }

    // Standalone: "Local"; SIGTERM saves and snapshots, and the restart resumes after that number:
    // the local player, admitted in the first run, is marked departed in one commit at start-up.
    ASSERT_TRUE(Local.Process.WaitForLine(Ready)) << Local.Process.Output();
    EXPECT_NE(Local.Process.Output().find("slot=Local\n"), FString::npos) << Local.Process.Output();
    Local.Process.Terminate();
    EXPECT_EQ(Local.Process.WaitForExit(), 0) << Local.Process.Output();
    // Read only after the exit, because the final snapshot is written during shutdown.
    const int64 Saved = Highest(Sequences(Local.Dir + "rt/Worlds/Local/Snapshots"));
    EXPECT_GE(Saved, 2);
    FStandalone Resumed(Local.Dir);
    ASSERT_TRUE(Resumed.Start({}, "resumed.txt"));
    ASSERT_TRUE(Resumed.Process.WaitForLine(Ready)) << Resumed.Process.Output();
    // With a highest snapshot of 7, the ready line must carry 8: 7 would mean the departure was
    // not committed, 9 that start-up committed something more.
    EXPECT_EQ(LsnAfter(Resumed.Process.Output(), Ready), Saved + 1);
    Resumed.Process.Terminate();
    EXPECT_EQ(Resumed.Process.WaitForExit(), 0);

    // Visual probe: a fresh slot per start.
    ASSERT_TRUE(VisualA.Process.WaitForLine(Ready)) << VisualA.Process.Output();
    VisualA.Process.Terminate();
    EXPECT_EQ(VisualA.Process.WaitForExit(), 0);
    ASSERT_TRUE(VisualB.Start({"-KRVVisualProbe"}, "b.txt"));
    ASSERT_TRUE(VisualB.Process.WaitForLine(Ready)) << VisualB.Process.Output();
    VisualB.Process.Terminate();
    EXPECT_EQ(VisualB.Process.WaitForExit(), 0);
    const std::regex VisualSlot("slot=Visual_[0-9A-F]{32}\n");
    EXPECT_TRUE(std::regex_search(VisualA.Process.Output(), VisualSlot));
    EXPECT_TRUE(std::regex_search(VisualB.Process.Output(), VisualSlot));
    TArray<FString> Folders;
    IFileManager::Get().FindDirectories(Folders, VisualA.Dir + "rt/Worlds");
    // The pattern alone would also match if both runs had opened the same slot; two folders under
    // the shared root prove that the names differed.
    EXPECT_EQ(Folders.size(), 2u);
}

TEST(StartupScenario, QaSwitchesNeedIsolatedRoot)
{
    FScenarioDir D("QaSwitches");
    const char* const Fixture = "LogTemp: Error: KRV_FIXTURE_REJECTED requires_unique_PackageQA_root_and_explicit_SliceCombatQA_slot\n";
    const char* const Synthetic = "LogTemp: Error: KRV_SYNTHETIC_LOAD_REJECTED isolated_QA_slot_and_supported_count_required\n";
    struct FCase
    {
        const char* Name;
        const char* Root; // under the host's saved folder
        TArray<FString> Switches;
        const char* Refusal; // null: the world opens
    };
    // The fixture rows cover the root and the slot separately. "PackageQAX/r" catches a plain
    // text-prefix comparison, and "PackageQA/r/.." resolves to PackageQA itself, which is refused
    // like the first row. The synthetic rows show 12 refused with a SliceLoadQA_ slot and 16
    // refused with a SliceCombatQA_ slot.
    const FCase Cases[] = {
        {"qa_itself", "PackageQA", {"-KRVSliceCombatFixture", "-KRVSaveSlot=SliceCombatQA_a"}, Fixture},
        {"qa_sibling", "PackageQAX/r", {"-KRVSliceCombatFixture", "-KRVSaveSlot=SliceCombatQA_a"}, Fixture},
        {"qa_climbs", "PackageQA/r/..", {"-KRVSliceCombatFixture", "-KRVSaveSlot=SliceCombatQA_a"}, Fixture},
        {"no_slot", "PackageQA/run1", {"-KRVSliceCombatFixture"}, Fixture},
        {"other_slot", "PackageQA/run1", {"-KRVSliceCombatFixture", "-KRVSaveSlot=Other_a"}, Fixture},
        {"accepted", "PackageQA/run1", {"-KRVSliceCombatFixture", "-KRVSaveSlot=SliceCombatQA_a"}, nullptr},
        {"count_12", "PackageQA/run1", {"-KRVSyntheticActors=12", "-KRVSaveSlot=SliceLoadQA_a"}, Synthetic},
        {"combat_slot", "PackageQA/run1", {"-KRVSyntheticActors=16", "-KRVSaveSlot=SliceCombatQA_a"}, Synthetic},
    };
    std::vector<std::unique_ptr<FHeadlessHost>> Hosts;
    for (const FCase& Case : Cases)
    {
        Hosts.push_back(std::make_unique<FHeadlessHost>(D / Case.Name + "/"));
        FHeadlessHost& Host = *Hosts.back();
        // Must be set before Start. Rows that repeat "PackageQA/run1" still get separate worlds,
        // since each host has its own saved folder.
        Host.RuntimeRoot = Host.SavedDir + "/" + Case.Root;
        TArray<FString> Extra = Case.Switches;
        // The report sits outside the runtime root, so it can be written and read even when the
        // root is refused.
        Extra.push_back("-KRVServerProbeReport=" + Host.Dir + "r.json");
        ASSERT_TRUE(Host.Start(Extra)) << Case.Name;
    }
    for (size_t I = 0; I < Hosts.size(); ++I)
    {
        FHeadlessHost& Host = *Hosts[I];
        const FCase& Case = Cases[I];
        if (!Case.Refusal)
        {
            ASSERT_TRUE(Host.Process->WaitForLine(Ready)) << Case.Name << Host.Process->Output();
            EXPECT_EQ(Host.Stop(), 0) << Case.Name;
            continue;
        }
        ASSERT_TRUE(Host.Process->WaitForLine(Case.Refusal)) << Case.Name << Host.Process->Output();
        // A refused start writes no report while it waits for its stop.
        FPlatformProcess::Sleep(1.5);
        // Has to come before Stop, because the stop itself produces the report that is read below.
        EXPECT_FALSE(FPaths::FileExists(Host.Dir + "r.json")) << Case.Name;
        EXPECT_EQ(Host.Stop(), 2) << Case.Name << Host.Process->Output();
        EXPECT_NE(Host.Process->Output().find("LogTemp: Error: KRV_HOST_STOP_SAVE_FAILED confirmed_records_preserved\n"),
                  FString::npos)
            << Case.Name;
        // Counted after the exit, so it covers the whole run, shutdown included.
        EXPECT_EQ(Host.Process->CountOf(Ready), 0) << Case.Name;
        EXPECT_FALSE(FPaths::DirectoryExists(Host.SavedDir + "/" + Case.Root + "/Worlds")) << Case.Name;
        const TSharedPtr<FJsonObject> Report = ReadJsonObjectFile(Host.Dir + "r.json");
        ASSERT_TRUE(Report) << Case.Name;
        // Each flag starts as the opposite of what is expected, so a field missing from the report
        // fails the test instead of passing unnoticed.
        bool bReady = true, bStop = false, bPass = true;
        Report->TryGetBoolField("worldReady", bReady);
        Report->TryGetBoolField("stopRequested", bStop);
        Report->TryGetBoolField("checkpointPass", bPass);
        EXPECT_FALSE(bReady);
        EXPECT_TRUE(bStop);
        EXPECT_FALSE(bPass);
    }
}
