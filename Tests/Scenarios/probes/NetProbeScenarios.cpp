// The network, visual, recovery and repair probes between real processes: a headless host on its
// own port and slot, clients on their own folders (so their own profiles), bounded waits.
#include <gtest/gtest.h>

#include <csignal>

#include "PlatformTime.h"
#include "ScenarioHarness.h"

namespace
{
const char* const Ready = "KRV_PROFILE_READY ";

FString Hex32() { return FGuid::NewGuid().ToString(); }

FString Field(const FJsonObject& Object, const char* Key)
{
    FString Value;
    Object.TryGetStringField(Key, Value);
    return Value;
}

bool Flag(const FJsonObject& Object, const char* Key)
{
    bool Value = false;
    Object.TryGetBoolField(Key, Value);
    return Value;
}

bool IsHex32(const FString& Text)
{
    return Text.size() == 32 && std::all_of(Text.begin(), Text.end(), [](char C) { return std::isxdigit(uint8(C)); });
}

// The width and height of a PNG file whose signature and header chunk are sound; {0, 0} otherwise.
std::pair<uint32, uint32> PngSize(const FString& Path)
{
    const FString Bytes = ReadText(Path);
    static const char Signature[] = "\x89PNG\r\n\x1a\n";
    if (Bytes.size() < 33 || Bytes.compare(0, 8, Signature, 8) != 0 || Bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto Word = [&](size_t At) {
        return uint32(uint8(Bytes[At])) << 24 | uint32(uint8(Bytes[At + 1])) << 16 | uint32(uint8(Bytes[At + 2])) << 8 |
               uint32(uint8(Bytes[At + 3]));
    };
    return {Word(16), Word(20)};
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
    EXPECT_EQ(Field(*Report, "driverVersion"), "repair_ack_v2");
    EXPECT_EQ(Field(*Report, "role"), "prepare");
    EXPECT_FALSE(Flag(*Report, "networkClient"));
    EXPECT_EQ(Standalone.CountOf("KRV_REPAIR_PROBE FAIL stage=0 network_client_required_no_standalone_fallback"), 1);
    EXPECT_EQ(Standalone.CountOf("KRV_CAMP_"), 0);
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
    EXPECT_TRUE(IsHex32(Field(*Mut, "axeGuid")));
    const TSharedPtr<FJsonObject> Obs = ReadJsonObjectFile(Dir / "obs.json");
    ASSERT_TRUE(Obs);
    EXPECT_TRUE(Flag(*Obs, "pass"));
    EXPECT_EQ(Field(*Obs, "reason"), "replicated_world_and_other_player_private_inventory_hidden");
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
    EXPECT_EQ(Field(*Left, "reason"), "craft_reserved_before_client_disconnect");
    ASSERT_TRUE(Host.Process->WaitForLine("KRV_BODY_PRESERVED", 30));
    LetHostRun(Host.Report(), 22);

    ASSERT_TRUE(Player.Join(Host.Port, {"-KRVNetVerifyRestored"}, "back.txt"));
    EXPECT_EQ(Player.Process->WaitForExit(120), 0);
    const TSharedPtr<FJsonObject> Back = ReadJsonObjectFile(Report);
    ASSERT_TRUE(Back);
    EXPECT_TRUE(Flag(*Back, "pass"));
    EXPECT_EQ(Field(*Back, "role"), "restored");
    EXPECT_EQ(Field(*Back, "reason"), "completed_during_disconnect_and_restored_same_profile");
    EXPECT_EQ(Number(*Back, "axeCount"), 1);
    EXPECT_EQ(Host.Stop(), 0);
}

// The visual probe: one screenshot of a standalone game under the project folder, then a plain
// exit without a report; nothing drawn in null mode; nothing at all on a client.
TEST(VisualProbeScenario, StandaloneEvidence)
{
    FScenarioDir Dir("VisualProbe");
    for (const char* Render : {"offscreen", "null"})
    {
        const FString Project = ScenarioProject(Dir, Render);
        FScenarioProcess Game;
        ASSERT_TRUE(Game.Start({"Survival", "-ProjectDir=" + Project, "-KRVVisualProbe",
                                "-KRVRuntimeRoot=" + Dir / (FString(Render) + "_rt"),
                                "-SavedDir=" + Dir / (FString(Render) + "_saved")},
                               Dir / (FString(Render) + ".txt"), nullptr, Render));
        EXPECT_EQ(Game.WaitForExit(90), 0) << Render;
        EXPECT_EQ(Game.CountOf("KRV_VISUAL_POSITION X="), 1) << Render;
        const FString Png = Project + "/Tests/Evidence/prototype.png";
        if (FString(Render) == "offscreen")
            EXPECT_EQ(PngSize(Png), (std::pair<uint32, uint32>(1280, 800)));
        else
            EXPECT_FALSE(FPaths::FileExists(Png)) << "null mode draws no image";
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
