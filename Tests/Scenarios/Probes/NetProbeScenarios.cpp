// The network, visual, recovery and repair probes between real processes: a headless host on its
// own port and slot, clients on their own folders (so their own profiles), bounded waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "PlatformTime.h"
#include "ScenarioHarness.h"
#include "Screenshot.h"

namespace
{
const char* const Ready = "KRV_PROFILE_READY ";

FString Hex32() { return FGuid::NewGuid().ToString(); }

bool IsHex32(const FString& Text)
{
    return Text.size() == 32 && std::all_of(Text.begin(), Text.end(), [](char C) { return std::isxdigit(uint8(C)); });
}

// The width and height of a PNG file that decodes and is not one flat colour; {0, 0} otherwise.
std::pair<uint32, uint32> PngSize(const FString& Path)
{
    int32 Width = 0, Height = 0;
    TArray<uint8> Rgba;
    FString Error;
    if (!ReadPngFile(Path, Width, Height, Rgba, Error) || Rgba.size() < 4)
        return {0, 0};
    for (size_t I = 4; I + 3 < Rgba.size(); I += 4)
        if (std::memcmp(&Rgba[I], &Rgba[0], 3) != 0)
            return {uint32(Width), uint32(Height)};
    return {0, 0};
}

// A headless host on a fresh slot of the given prefix, with its server report.
struct FSlotHost : FReportingHost
{
    FString Slot;
    FSlotHost(const FString& InDir, const char* Prefix) : FReportingHost(InDir), Slot(Prefix + Hex32()) {}
    bool Up(const FString& Output = "host.txt") { return StartReady(Output, {"-KRVSaveSlot=" + Slot}); }
};

// Waits until the host has admitted Count profiles in all.
bool WaitForAdmissions(FScenarioProcess& Host, int32 Count, double Seconds = 60.0)
{
    return Host.WaitForCount(Ready, Count, Seconds);
}
} // namespace

// The repair probe is first in the dispatch order: with the camp probe's switch too it takes the
// frame, and in a world of its own it fails at once.
TEST(ProbeDispatchScenario, FirstProbeTakesTheFrame)
{
    FScenarioDir Dir("ProbeDispatch");
    FScenarioProcess Standalone;
    ASSERT_TRUE(Standalone.Start({"Survival", "-KRVRepairPrepare", "-KRVCampPrepare", "-KRVProbeReport=" + Dir / "r.json",
                                  "-KRVRuntimeRoot=" + Dir / "rt", "-SavedDir=" + Dir / "saved"},
                                 Dir / "standalone.txt"));
    EXPECT_EQ(Standalone.WaitForExit(60), 1);
    const TSharedPtr<FJsonObject> Report = ReadJsonObjectFile(Dir / "r.json");
    ASSERT_TRUE(Report);
    EXPECT_EQ(Text(*Report, "driverVersion"), "repair_ack_v2");
    EXPECT_EQ(Text(*Report, "role"), "prepare");
    EXPECT_FALSE(Flag(*Report, "networkClient"));
    EXPECT_EQ(Standalone.CountOf("KRV_REPAIR_PROBE FAIL stage=0 network_client_required_no_standalone_fallback"), 1);
    EXPECT_EQ(Standalone.CountOf("KRV_CAMP_"), 0);
}

// On a client the camp probe comes before the network probe: with both switches the camp verify
// takes the frame and, in a world without the camp, fails; the network probe never starts.
TEST(ProbeDispatchScenario, CampBeforeNetworkOnAClient)
{
    FScenarioDir Dir("ProbeDispatchClient");
    FSlotHost Host(Dir / "host/", "DispatchTest_");
    ASSERT_TRUE(Host.Up());
    FScenarioClient Client(Dir / "p1/");
    ASSERT_TRUE(Client.Join(Host.Port, {"-KRVCampVerify", "-KRVNetProbe", "-KRVProbeReport=" + Dir / "r.json"}));
    EXPECT_EQ(Client.Process->WaitForExit(120), 1) << Client.Process->Output();
    const TSharedPtr<FJsonObject> Report = ReadJsonObjectFile(Dir / "r.json");
    ASSERT_TRUE(Report);
    EXPECT_FALSE(Flag(*Report, "pass"));
    EXPECT_EQ(Text(*Report, "reason"), "camp_not_restored");
    EXPECT_EQ(Text(*Report, "driverVersion"), "camp_nav_v2");
    EXPECT_TRUE(Flag(*Report, "networkClient"));
    EXPECT_EQ(Client.Process->CountOf("KRV_PROBE_STARTED"), 0);
    EXPECT_EQ(Host.Stop(), 0);
}

// The mutator gathers, crafts and sees its axe while the observer watches the world change and
// never sees the mutator's inventory.
TEST(NetworkProbeScenario, MutatorAndObserver)
{
    FScenarioDir Dir("NetProbe");
    FSlotHost Host(Dir / "host/", "NetTest_");
    ASSERT_TRUE(Host.Up());
    FScenarioClient Mutator(Dir / "p1/"), Observer(Dir / "p2/");
    const double Start = FPlatformTime::Seconds();
    ASSERT_TRUE(Mutator.Join(Host.Port, {"-KRVNetProbe", "-KRVProbeReport=" + Dir / "mut.json"}));
    ASSERT_TRUE(WaitForAdmissions(*Host.Process, 1));
    ASSERT_TRUE(Observer.Join(Host.Port, {"-KRVNetObserver", "-KRVNetObserverSeconds=35",
                                          "-KRVProbeReport=" + Dir / "obs.json"}));
    EXPECT_EQ(Mutator.Process->WaitForExit(120), 0);
    const double MutatorSeconds = FPlatformTime::Seconds() - Start;
    EXPECT_EQ(Observer.Process->WaitForExit(120), 0);

    const FString Line = ReadText(Dir / "mut.json");
    ASSERT_FALSE(Line.empty());
    EXPECT_EQ(Line.find(' '), FString::npos);
    EXPECT_EQ(Line.back(), '\n');
    EXPECT_EQ(std::count(Line.begin(), Line.end(), '\n'), 1);
    EXPECT_EQ(Line.rfind("{\"pass\":true,\"role\":\"mutator\",\"reason\":\"gather_rpc_recipe_inputs_20s_output_and_"
                         "owner_replication\",\"elapsedSeconds\":",
                         0),
              0u)
        << Line;
    EXPECT_NE(Line.find("\"missingInputsRejected\":true,\"reservedBeforeCompletion\":true,\"axeCount\":1,\"axeGuid\":\""),
              FString::npos);
    EXPECT_NE(Line.find("\",\"axeDurability\":120.0,\"craftingItem\":\"None\",\"craftingRemaining\":"), FString::npos);
    const TSharedPtr<FJsonObject> Mut = ReadJsonObjectFile(Dir / "mut.json");
    ASSERT_TRUE(Mut);
    EXPECT_TRUE(IsHex32(Text(*Mut, "axeGuid")));
    const TSharedPtr<FJsonObject> Obs = ReadJsonObjectFile(Dir / "obs.json");
    ASSERT_TRUE(Obs);
    EXPECT_TRUE(Flag(*Obs, "pass"));
    EXPECT_EQ(Text(*Obs, "reason"), "replicated_world_and_other_player_private_inventory_hidden");
    EXPECT_GE(Number(*Obs, "elapsedSeconds"), 35.0);
    EXPECT_EQ(Mutator.Process->CountOf("KRV_PROBE_STARTED KRVCharacter_"), 1);
    EXPECT_EQ(Observer.Process->CountOf("KRV_PROBE_STARTED KRVCharacter_"), 1);
    // The mutator's own time budget is 75 s of its world's time.
    std::printf("mutator: elapsedSeconds %.2f of 75, wall %.1f s\n", Number(*Mut, "elapsedSeconds"), MutatorSeconds);
    EXPECT_EQ(Host.Stop(), 0);
}

// The craft reserved before a disconnect completes on the host while the player is away, and the
// same profile finds the axe on its return.
TEST(NetworkProbeScenario, CraftCompletesWhileAway)
{
    FScenarioDir Dir("NetAway");
    FSlotHost Host(Dir / "host/", "NetTest_");
    ASSERT_TRUE(Host.Up());
    FScenarioClient Player(Dir / "p3/");
    ASSERT_TRUE(Player.Join(Host.Port, {"-KRVNetReserveAndLeave"}, "leave.txt"));
    EXPECT_EQ(Player.Process->WaitForExit(120), 0);
    const FString Report = Player.Dir + "rt/Tests/network_mutator.json";
    TSharedPtr<FJsonObject> Left = ReadJsonObjectFile(Report);
    ASSERT_TRUE(Left);
    EXPECT_TRUE(Flag(*Left, "pass"));
    EXPECT_EQ(Text(*Left, "reason"), "craft_reserved_before_client_disconnect");
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_BODY_PRESERVED", 30));
    LetHostRun(Host.Report(), 22);

    ASSERT_TRUE(Player.Join(Host.Port, {"-KRVNetVerifyRestored"}, "back.txt"));
    EXPECT_EQ(Player.Process->WaitForExit(120), 0);
    const TSharedPtr<FJsonObject> Back = ReadJsonObjectFile(Report);
    ASSERT_TRUE(Back);
    EXPECT_TRUE(Flag(*Back, "pass"));
    EXPECT_EQ(Text(*Back, "role"), "restored");
    EXPECT_EQ(Text(*Back, "reason"), "completed_during_disconnect_and_restored_same_profile");
    EXPECT_EQ(Number(*Back, "axeCount"), 1);
    EXPECT_EQ(Host.Stop(), 0);
}

// The visual probe: one screenshot of a standalone game under the project folder, then a plain
// exit without a report; nothing drawn in null mode; nothing at all on a client.
TEST(VisualProbeScenario, StandaloneEvidence)
{
    FScenarioDir Dir("VisualProbe");
    struct FCase
    {
        const char* Name;
        const char* Render;
        bool bWritable; // false: a file stands where the evidence folder would go
    };
    for (const FCase& Case : {FCase{"offscreen", "offscreen", true}, FCase{"null", "null", true},
                              FCase{"blocked", "offscreen", false}})
    {
        const FString Name = Case.Name;
        const FString Project = ScenarioProject(Dir, Case.Name);
        if (!Case.bWritable)
        {
            IFileManager::Get().MakeDirectory(Project + "/Tests", true);
            FFileHelper::SaveStringToFile("not a folder", Project + "/Tests/Evidence");
        }
        FScenarioProcess Game;
        ASSERT_TRUE(Game.Start({"Survival", "-ProjectDir=" + Project, "-KRVVisualProbe", "-KRVRuntimeRoot=" + Dir / (Name + "_rt"),
                                "-SavedDir=" + Dir / (Name + "_saved")},
                               Dir / (Name + ".txt"), nullptr, Case.Render));
        EXPECT_EQ(Game.WaitForExit(90), 0) << Name;
        EXPECT_EQ(Game.CountOf("KRV_VISUAL_POSITION X="), 1) << Name;
        const FString Png = Project + "/Tests/Evidence/prototype.png";
        if (Name == "offscreen")
            EXPECT_EQ(PngSize(Png), (std::pair<uint32, uint32>(1280, 800)));
        else
        {
            EXPECT_FALSE(FPaths::FileExists(Png)) << Name;
            EXPECT_EQ(Game.CountOf("LogTemp: Warning: Screenshot " + Png + " not written"), 1) << Name;
        }
    }

    FSlotHost Host(Dir / "host/", "NetTest_");
    ASSERT_TRUE(Host.Up());
    FScenarioClient Client(Dir / "client/");
    ASSERT_TRUE(Client.Join(Host.Port, {"-KRVVisualProbe"}));
    ASSERT_TRUE(WaitForAdmissions(*Host.Process, 1));
    EXPECT_FALSE(Client.Process->WaitForLine("KRV_VISUAL_POSITION", 30));
    EXPECT_EQ(Client.Process->TerminateAndWait(), 0);
    EXPECT_EQ(Host.Stop(), 0);
}

// Repair in place, a replay refused before and after a host restart, a second exact repair, and
// another player's tool refused.
TEST(RepairProbeScenario, PrepareVisitorRestartVerify)
{
    FScenarioDir Dir("RepairProbe");
    FSlotHost Host(Dir / "host/", "RepTest_");
    ASSERT_TRUE(Host.Up());
    FScenarioClient Owner(Dir / "p1/"), Visitor(Dir / "p2/");

    ASSERT_TRUE(Owner.Join(Host.Port, {"-KRVRepairPrepare", "-KRVProbeReport=" + Dir / "prep.json"}, "prep.txt"));
    const TSharedPtr<FJsonObject> Prep = WaitForJson(Dir / "prep.json", 220, [](const FJsonObject& R) {
        return Flag(R, "pass") || !Text(R, "reason").empty();
    });
    ASSERT_TRUE(Prep);
    EXPECT_TRUE(Flag(*Prep, "pass")) << Text(*Prep, "reason");
    EXPECT_EQ(Text(*Prep, "reason"), "repaired_same_instance_then_replayed_after_matching_wear_with_available_inputs");
    EXPECT_EQ(Number(*Prep, "stage"), 6);
    EXPECT_EQ(Number(*Prep, "inventorySequence"), 1);
    EXPECT_EQ(Number(*Prep, "durability"), 118);
    EXPECT_EQ(Number(*Prep, "gatherRequests"), Number(*Prep, "gatherAcknowledged"));
    EXPECT_TRUE(Owner.Process->IsRunning()) << "a pass never ends the run";
    const FString Tool = Text(*Prep, "tool");
    ASSERT_TRUE(IsHex32(Tool));
    Owner.Process->Kill();
    Owner.Process->WaitForExit(30);

    ASSERT_TRUE(Visitor.Join(Host.Port, {"-KRVRepairVisitor", "-KRVForeignTool=" + Tool, "-KRVProbeReport=" + Dir / "vis.json"},
                             "vis.txt"));
    const TSharedPtr<FJsonObject> Vis =
        WaitForJson(Dir / "vis.json", 220, [](const FJsonObject& R) { return !Text(R, "reason").empty(); });
    ASSERT_TRUE(Vis);
    EXPECT_TRUE(Flag(*Vis, "pass"));
    EXPECT_EQ(Text(*Vis, "reason"), "foreign_tool_rejected_with_own_materials_intact");
    EXPECT_TRUE(Visitor.Process->IsRunning());
    // Stopped with a clean disconnect: the host parks the body at once (a killed client's only once its
    // connection times out, and until then a new join of the profile is refused).
    Visitor.Process->TerminateAndWait(30);
    ASSERT_TRUE(Host.Process->WaitForCount("KRV_BODY_PRESERVED", 2, 90));

    // Without the switch, or in another GUID form, the visitor has no tool to ask for.
    FGuid Parsed;
    ASSERT_TRUE(FGuid::Parse(Tool, Parsed));
    int32 Parked = 2;
    for (const FString& Switch : {FString(), "-KRVForeignTool=" + Parsed.ToString(EGuidFormats::DigitsWithHyphens)})
    {
        TArray<FString> Args = {"-KRVRepairVisitor", "-KRVProbeReport=" + Dir / "vis2.json"};
        if (!Switch.empty())
            Args.push_back(Switch);
        ASSERT_TRUE(Visitor.Join(Host.Port, Args, "vis2.txt"));
        EXPECT_EQ(Visitor.Process->WaitForExit(120), 1) << Switch;
        const TSharedPtr<FJsonObject> Missing = ReadJsonObjectFile(Dir / "vis2.json");
        ASSERT_TRUE(Missing);
        EXPECT_EQ(Text(*Missing, "reason"), "missing_foreign_test_tool") << Switch;
        ASSERT_TRUE(Host.Process->WaitForCount("KRV_BODY_PRESERVED", ++Parked, 60));
    }

    Host.Process->Signal(SIGKILL);
    Host.Process->WaitForExit(30);
    ASSERT_TRUE(Host.Up("host2.txt"));
    ASSERT_TRUE(Owner.Join(Host.Port,
                           {"-Render=offscreen", "-KRVRepairVerify", "-KRVRepairBeforeShot=" + Dir / "before.png",
                            "-KRVRepairAfterShot=" + Dir / "after.png", "-KRVProbeReport=" + Dir / "ver.json"},
                           "ver.txt"));
    const TSharedPtr<FJsonObject> Ver =
        WaitForJson(Dir / "ver.json", 220, [](const FJsonObject& R) { return !Text(R, "reason").empty(); });
    ASSERT_TRUE(Ver);
    EXPECT_TRUE(Flag(*Ver, "pass")) << Text(*Ver, "reason");
    EXPECT_EQ(Text(*Ver, "reason"), "persistent_replay_guard_and_second_exact_repair_verified");
    EXPECT_EQ(Number(*Ver, "inventorySequence"), 2);
    EXPECT_EQ(Number(*Ver, "durability"), 120);
    EXPECT_EQ(Owner.Process->CountOf("KRV_REPAIR_CAPTURE pawn="), 1);
    EXPECT_GT(PngSize(Dir / "before.png").first, 0u);
    EXPECT_GT(PngSize(Dir / "after.png").first, 0u);
    Owner.Process->Kill();
    Owner.Process->WaitForExit(30);
    EXPECT_EQ(Host.Stop(), 0);
}

// A craft pending at a forced host stop completes exactly once after the restart, wear comes back
// exactly, and a second client of the same profile is refused while the first is connected.
TEST(RecoveryProbeScenario, CrashFinishVerifyDuplicate)
{
    FScenarioDir Dir("RecoveryProbe");
    FSlotHost Host(Dir / "host/", "RecTest_");
    ASSERT_TRUE(Host.Up());
    FScenarioClient Player(Dir / "p1/");

    ASSERT_TRUE(Player.Join(Host.Port, {"-KRVPrepareRecovery", "-KRVProbeReport=" + Dir / "prep.json"}, "prep.txt"));
    const TSharedPtr<FJsonObject> Prep =
        WaitForJson(Dir / "prep.json", 170, [](const FJsonObject& R) { return !Text(R, "reason").empty(); });
    ASSERT_TRUE(Prep);
    EXPECT_TRUE(Flag(*Prep, "pass")) << Text(*Prep, "reason");
    EXPECT_EQ(Text(*Prep, "reason"), "ready_for_forced_server_stop_with_pending_craft");
    EXPECT_EQ(Text(*Prep, "craftingItem"), "I_STONE_PICK");
    EXPECT_GT(Number(*Prep, "craftingRemaining"), 0.0);
    Player.Process->Kill();
    Host.Process->Signal(SIGKILL);
    Player.Process->WaitForExit(30);
    Host.Process->WaitForExit(30);

    ASSERT_TRUE(Host.Up("host2.txt"));
    ASSERT_TRUE(Player.Join(Host.Port,
                            {"-Render=offscreen", "-KRVFinishRecovery", "-KRVRecoveryScreenshot=" + Dir / "rec.png",
                             "-KRVProbeReport=" + Dir / "fin.json"},
                            "fin.txt"));
    EXPECT_EQ(Player.Process->WaitForExit(170), 0);
    const TSharedPtr<FJsonObject> Fin = ReadJsonObjectFile(Dir / "fin.json");
    ASSERT_TRUE(Fin);
    EXPECT_EQ(Text(*Fin, "reason"), "pending_craft_completed_once_and_pick_used");
    int32 Picks = 0;
    const TArray<TSharedPtr<FJsonValue>>* Inventory = nullptr;
    ASSERT_TRUE(Fin->TryGetArrayField("inventory", Inventory));
    for (const TSharedPtr<FJsonValue>& Stack : *Inventory)
        Picks += Text(*Stack->AsObject(), "itemId") == "I_STONE_PICK" ? 1 : 0;
    EXPECT_EQ(Picks, 1);
    EXPECT_GT(PngSize(Dir / "rec.png").first, 0u);
    EXPECT_EQ(Host.Stop(), 0);

    ASSERT_TRUE(Host.Up("host3.txt"));
    ASSERT_TRUE(Player.Join(Host.Port, {"-KRVVerifyRecovery", "-KRVProbeReport=" + Dir / "ver.json"}, "ver.txt"));
    const TSharedPtr<FJsonObject> Interim =
        WaitForJson(Dir / "ver.json", 60, [](const FJsonObject& R) { return !Text(R, "reason").empty(); });
    ASSERT_TRUE(Interim);
    EXPECT_EQ(Text(*Interim, "reason"), "owner_ready_for_duplicate_connection_check");
    FScenarioClient Copy(Dir / "p1copy/");
    std::filesystem::copy(Player.Profiles(), Copy.Profiles(), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(Copy.Join(Host.Port, {"-KRVDuplicateProfile", "-KRVProbeReport=" + Dir / "dup.json"}, "dup.txt"));
    EXPECT_EQ(Copy.Process->WaitForExit(120), 0);
    const TSharedPtr<FJsonObject> Dup = ReadJsonObjectFile(Dir / "dup.json");
    ASSERT_TRUE(Dup);
    EXPECT_EQ(Text(*Dup, "reason"), "duplicate_profile_rejected_without_inventory");
    EXPECT_FALSE(Flag(*Dup, "profileReady"));
    EXPECT_EQ(Player.Process->WaitForExit(130), 0);
    const TSharedPtr<FJsonObject> Ver = ReadJsonObjectFile(Dir / "ver.json");
    ASSERT_TRUE(Ver);
    EXPECT_EQ(Text(*Ver, "reason"), "repeat_restart_exact_output_and_both_tools");
    EXPECT_EQ(Host.Stop(), 0);
    for (const char* Output : {"host.txt", "host2.txt", "host3.txt"})
        EXPECT_EQ(ReadText(Host.Dir + Output).find("KRV_SAVE_BLOCKED"), FString::npos) << Output;
}
