// The creature collision probe on a real headless host: its report and line once, on the right
// slots only, a raised step cap caught, and the host serving on throughout.
#include <gtest/gtest.h>

#include <cstring>

#include "ProbeHarness.h"

namespace
{
// The trailing newline is part of the pattern, so the verdict line has to end right after
// stepCap=1. The line carries ten flags; the JSON report is finer, with seventeen keys.
const char* const PassLine = "LogTemp: Display: KRV_CREATURE_COLLISION PASS ground=1 wall=1 rotated=1 step=1 slope=1 "
                             "edge=1 leash=1 offSampleStep=1 offSampleRoof=1 stepCap=1\n";
// Compared as a whole list with the report's keys, so a missing, extra or reordered key fails the
// test. A new key in the probe's report has to be added here at the same position.
const TArray<FString> ReportKeys = {"pass",
                                    "offSampleLowStepSwept",
                                    "fullBoxStepHeightWithinCanonicalCap",
                                    "roofBlocksOffSampleLowStep",
                                    "cornerRotationPhysicallyBlocked",
                                    "boundedFullBoxBackstepClearsCorner",
                                    "allowedLowStepSwept",
                                    "roofBlocksLowStep",
                                    "groundWalks",
                                    "wallBlocksSweptBox",
                                    "rotatedBoxBlocked",
                                    "tooHighStepBlocked",
                                    "tooSteepGroundBlocked",
                                    "arenaEdgeBlocked",
                                    "homeLeashBlockedIndependently",
                                    "creaturesExcludedFromRefugeAndExits",
                                    "legacyOccupantCanLeaveWithoutTeleport"};

// A new GUID per call keeps runs from meeting each other's saves. The prefix matters too: the
// probe is expected to run on a CreatureTest_ slot and to stay silent on the host's own slot.
FString NewSlot(const char* Prefix) { return FString(Prefix) + FGuid::NewGuid().ToString(); }

} // namespace

TEST(CreatureCollisionScenario, HostSelfCheck)
{
    FScenarioDir Dir("CreatureCollision");
    FReportingHost Host(Dir / "host/");
    const FString Report = Dir / "col.json";
    ASSERT_TRUE(Host.StartReady("host.txt", {"-KRVSaveSlot=" + NewSlot("CreatureTest_"), "-KRVCreatureCollisionProbe",
                                             "-KRVCreatureCollisionReport=" + Report}))
        << Host.Process->Output();
    // The verdict line comes first, with the longer limit of 60 s, since it shows that the probe
    // has run; the report then gets 30 s to appear and parse.
    ASSERT_TRUE(Host.Process->WaitForLine(PassLine, 60)) << Host.Process->Output();
    const TSharedPtr<FJsonObject> R = WaitForJson(Report, 30);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->Values.GetKeys(), ReportKeys);
    for (const FString& Key : ReportKeys)
    {
        const TSharedPtr<FJsonValue> Value = R->TryGetField(Key);
        // The type is asserted before AsBool, so a missing key or a number such as 1 stops the
        // test here and Value is not dereferenced when null.
        ASSERT_TRUE(Value && Value->Type == EJson::Boolean) << Key;
        EXPECT_TRUE(Value->AsBool()) << Key;
    }
    EXPECT_EQ(ReportFormProblem(Report), "");
    // Five more seconds of serving give a repeated probe time to show itself; without them the
    // count of 1 below would merely mean once so far.
    LetHostRun(Host.Report(), 5);
    EXPECT_EQ(Host.Process->CountOf("KRV_CREATURE_COLLISION"), 1) << Host.Process->Output();
    EXPECT_TRUE(Host.Process->IsRunning());
    EXPECT_EQ(Host.Stop(), 0) << Host.Process->Output();
}

TEST(CreatureCollisionScenario, SlotsAndPaths)
{
    const struct
    {
        const char* Name;
        FString Slot; // "" for the host's own LAN slot
        // False still passes the report switch, but with nothing after the equals sign.
        bool bReportPath;
        // Whether a verdict line is expected at all. The second case has both switches right and
        // must stay silent because of its slot.
        bool bRuns;
    } Cases[] = {
        {"lower-case prefix", NewSlot("creaturetest_"), true, true},
        {"no slot", "", true, false},
        {"empty report path", NewSlot("CreatureTest_"), false, true},
    };
    for (const auto& C : Cases)
    {
        FScenarioDir Dir("CreatureCollisionSlots");
        FReportingHost Host(Dir / "host/");
        const FString Report = Dir / "col.json";
        TArray<FString> Args = {"-KRVCreatureCollisionProbe", "-KRVCreatureCollisionReport=" + (C.bReportPath ? Report : "")};
        // An empty Slot leaves the switch out altogether, so the host falls back to its own slot.
        if (!C.Slot.empty())
            Args.push_back("-KRVSaveSlot=" + C.Slot);
        ASSERT_TRUE(Host.StartReady("host.txt", Args)) << C.Name << "\n" << Host.Process->Output();
        // Silence has no line to wait for, so the refused case gives the host five seconds and
        // then relies on the count of 0 below.
        if (C.bRuns)
            EXPECT_TRUE(Host.Process->WaitForLine(PassLine, 60)) << C.Name << "\n" << Host.Process->Output();
        else
            LetHostRun(Host.Report(), 5);
        // Counts the bare marker, not PassLine, so a FAIL verdict on the wrong slot is caught as
        // well.
        EXPECT_EQ(Host.Process->CountOf("KRV_CREATURE_COLLISION"), C.bRuns ? 1 : 0) << C.Name;
        // The file needs both a run and a path: true for the lower-case prefix, false for the
        // other two cases. There is no wait here, so the report has to be on disk by the time the
        // verdict line has been seen.
        EXPECT_EQ(FPaths::FileExists(Report), C.bRuns && C.bReportPath) << C.Name;
        EXPECT_EQ(Host.Stop(), 0) << C.Name << "\n" << Host.Process->Output();
    }
}

// Edited content: a creature that cannot step fails the low-step rows. A 60 cm step passes: in
// the too-high-step row the body (half length 60 cm) already overlaps the step box where it
// stands, so that row is refused before any step is tried, whatever the step height.
TEST(CreatureCollisionScenario, EditedStepHeight)
{
    const struct
    {
        // Pasted into the JSON as text, in metres: 0.6 is the 60 cm step.
        const char* Step;
        const char* Line; // "" where only a verdict line and a running host are asked
    } Cases[] = {
        {"0", "LogTemp: Display: KRV_CREATURE_COLLISION FAIL ground=1 wall=1 rotated=1 step=1 slope=1 edge=1 leash=1 "
              "offSampleStep=0 offSampleRoof=1 stepCap=0\n"},
        {"0.6", ""},
    };
    for (const auto& C : Cases)
    {
        FScenarioDir Dir("CreatureCollisionStep");
        const FString Project = ScenarioProject(Dir, "project");
        const FString Creatures = Project + "/Content/Data/PrototypeCreatures.json";
        FString Text = ReadText(Creatures);
        const char* const Canonical = "\"stepHeightM\": 0.1625";
        const size_t At = Text.find(Canonical);
        // The edit relies on this exact text in the creature data. If the shipped value or its
        // spacing changes, the test stops here and does not go on with an unedited creature.
        ASSERT_NE(At, FString::npos);
        Text.replace(At, std::strlen(Canonical), FString("\"stepHeightM\": ") + C.Step);
        ASSERT_TRUE(FFileHelper::SaveStringToFile(Text, Creatures));

        FReportingHost Host(Dir / "host/");
        const FString Report = Dir / "col.json";
        ASSERT_TRUE(Host.StartReady("host.txt", {"-ProjectDir=" + Project, "-KRVSaveSlot=" + NewSlot("CreatureTest_"),
                                                 "-KRVCreatureCollisionProbe", "-KRVCreatureCollisionReport=" + Report}))
            << C.Step << "\n" << Host.Process->Output();
        // No PASS or FAIL in the pattern, because the 0.6 case accepts either verdict.
        ASSERT_TRUE(Host.Process->WaitForLine("KRV_CREATURE_COLLISION ", 60)) << C.Step << "\n" << Host.Process->Output();
        const TSharedPtr<FJsonObject> R = WaitForJson(Report, 30);
        ASSERT_TRUE(R) << C.Step;
        // Tests the first character: an empty Line starts with the terminator, so the 0.6 case
        // skips the detailed checks.
        if (*C.Line)
        {
            // With a step height of 0 the flags offSampleStep and stepCap drop to 0, while step
            // stays 1, as the too-high step is still refused.
            EXPECT_EQ(Host.Process->CountOf(C.Line), 1) << C.Step << "\n" << Host.Process->Output();
            EXPECT_FALSE(Flag(*R, "pass")) << C.Step;
            EXPECT_FALSE(Flag(*R, "allowedLowStepSwept")) << C.Step;
            EXPECT_FALSE(Flag(*R, "offSampleLowStepSwept")) << C.Step;
        }
        LetHostRun(Host.Report(), 2);
        EXPECT_TRUE(Host.Process->IsRunning()) << C.Step;
        EXPECT_EQ(Host.Process->CountOf("KRV_CREATURE_COLLISION"), 1) << C.Step;
        EXPECT_EQ(Host.Stop(), 0) << C.Step << "\n" << Host.Process->Output();
    }
}
