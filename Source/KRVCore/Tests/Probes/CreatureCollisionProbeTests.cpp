// The creature collision probe on a survival authority stepped by hand: when it runs, when it
// gives up for good, what it writes and that it leaves the world as it found it.
#include <gtest/gtest.h>

#include "CompareScriptStruct.h"
#include "CommandLine.h"
#include "Creatures/KRVCreatureWorldFixture.h"
#include "JsonSerializer.h"
#include "Probes/KRVCreatureCollisionProbe.h"

namespace
{
// Runs the probe either by a direct call, where a test sets the simulated clock itself, or through
// fixed ticks, where the clock has to get there. Configure supplies the command line and world
// slot that the probe reads, and the outcome is judged from the log, the JSON report and the
// authority's done flag. That flag is shared state: once it is set the probe stays silent, so a
// test that wants another run clears it first. These keys are the complete report in its expected
// order.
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
// All flags are fixed at 1, so a run in which one of these checks failed does not match this line.
constexpr const char* PassLine =
    "LogTemp: Display: KRV_CREATURE_COLLISION PASS ground=1 wall=1 rotated=1 step=1 slope=1 edge=1 leash=1 "
    "offSampleStep=1 offSampleRoof=1 stepCap=1";

class CreatureCollisionProbe : public FCreatureWorld
{
protected:
    // The command line is process-wide, so it is saved before anything else and TearDown puts it
    // back. SyncCreatureActors gives the creature records their actors, which the probe needs in
    // order to run. The report gets its own directory, so TearDown can delete the whole tree, and
    // a test that wrote no report is no error there.
    void SetUp() override
    {
        Original = FCommandLine::Get();
        FCreatureWorld::SetUp();
        Mode->SyncCreatureActors();
        ReportPath = FPaths::ProjectSavedDir() + "CreatureCollision_" + FGuid::NewGuid().ToString() + "/col.json";
    }
    void TearDown() override
    {
        FCommandLine::Set(Original);
        IFileManager::Get().DeleteDirectory(FPaths::GetPath(ReportPath), false, true);
        FCreatureWorld::TearDown();
    }
    // Builds on the saved command line each time, so switches from an earlier case do not pile up.
    // Without bSwitch the report path is still passed, which leaves the missing switch as the only
    // reason not to run.
    void Configure(const FString& Slot, bool bSwitch = true)
    {
        FCommandLine::Set(Original + (bSwitch ? " -KRVCreatureCollisionProbe" : "") +
                          " -KRVCreatureCollisionReport=" + ReportPath);
        Live().WorldSlot = Slot;
    }
    bool ReportExists() const { return IFileManager::Get().FileExists(ReportPath); }
    // Recognises fixture actors by the name of their root component and skips actors without a
    // root. The tests expect zero after a run.
    int32 FixtureCount() const
    {
        int32 N = 0;
        for (TActorIterator<AActor> It(World); It; ++It)
            N += It->GetRootComponent() && It->GetRootComponent()->GetName() == "FixtureBox" ? 1 : 0;
        return N;
    }
    void Frames(int32 Count)
    {
        for (int32 I = 0; I < Count; ++I)
            Mode->Tick(1.f / 60);
    }

    FString Original;
    FString ReportPath;
};
} // namespace

TEST_F(CreatureCollisionProbe, Conditions)
{
    // The case at 1.99 s has to stay last: the check after the loop reuses its slot and command
    // line and moves only the clock.
    const struct
    {
        const char* Name;
        const char* Slot;
        bool bSwitch;
        double Seconds;
        bool bRuns;
    } Cases[] = {
        {"the prefix", "CreatureTest_a", true, 2.0, true},
        {"the prefix in lower case", "creaturetest_a", true, 2.0, true},
        {"Local", "Local", true, 2.0, false},
        {"LAN", "LAN", true, 2.0, false},
        {"the prefix not at the start", "xCreatureTest_a", true, 2.0, false},
        {"the switch absent", "CreatureTest_a", false, 2.0, false},
        {"1.99 simulated seconds", "CreatureTest_a", true, 1.99, false},
    };
    for (const auto& C : Cases)
    {
        // A case that ran leaves the flag set and a report on disk; either one would falsify the
        // next case.
        Mode->bCreatureCollisionProbeDone = false;
        IFileManager::Get().Delete(ReportPath);
        Configure(C.Slot, C.bSwitch);
        Live().SimulationSeconds = C.Seconds;
        FLogCapture Log;
        Mode->RunCreatureCollisionProbe();
        // A declined run must leave the flag clear as well as write nothing, otherwise the probe
        // could not start later when its conditions are met.
        EXPECT_EQ(Mode->bCreatureCollisionProbeDone, C.bRuns) << C.Name;
        EXPECT_EQ(ReportExists(), C.bRuns) << C.Name;
        EXPECT_EQ(Log.CountOf("KRV_CREATURE_COLLISION"), C.bRuns ? 1 : 0) << C.Name;
    }
    // The one that waited runs once the world's clock reaches 2 s.
    Live().SimulationSeconds = 2.0;
    FLogCapture Log;
    Mode->RunCreatureCollisionProbe();
    EXPECT_EQ(Log.CountOf(PassLine), 1);
}

TEST_F(CreatureCollisionProbe, RunsOnceAndLeavesTheWorldAlone)
{
    Configure("CreatureTest_" + FGuid::NewGuid().ToString());
    FLogCapture Log;
    // Fixed steps from the start: nothing before the simulated clock reaches 2 s.
    int32 Frame = 0;
    // From a clock at zero, 2 s take about 120 frames. The limit of 200 ends the loop if the probe
    // never reports, and the assertion below then fails.
    while (Log.CountOf("KRV_CREATURE_COLLISION") == 0 && Frame < 200)
    {
        const double Before = Live().SimulationSeconds;
        Mode->Tick(1.f / 60);
        ++Frame;
        if (Log.CountOf("KRV_CREATURE_COLLISION") > 0)
            EXPECT_GE(Live().SimulationSeconds, 2.0);
        else
            EXPECT_LT(Before + 1.0 / 60, 2.0 + 1e-9);
    }
    ASSERT_EQ(Log.CountOf(PassLine), 1) << (Log.Lines.empty() ? FString() : Log.Lines.back());
    EXPECT_EQ(FixtureCount(), 0);

    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, ReportPath));
    TSharedPtr<FJsonObject> Report;
    ASSERT_TRUE(FJsonSerializer::Deserialize(Text, Report));
    EXPECT_EQ(Report->Values.GetKeys(), ReportKeys);
    for (const FString& Key : ReportKeys)
    {
        const TSharedPtr<FJsonValue> Value = Report->TryGetField(Key);
        // The type is checked before the value, so a number or string that converts to true does
        // not pass as a boolean.
        ASSERT_TRUE(Value && Value->Type == EJson::Boolean) << Key;
        EXPECT_TRUE(Value->AsBool()) << Key;
    }
    // A search that may only match at position 0 is a prefix test. It fixes the written form: CRLF
    // line ends, tab indentation and pass as the first key.
    EXPECT_EQ(Text.rfind("{\r\n\t\"pass\": true,\r\n", 0), 0u) << Text;

    // Ten more simulated seconds, in which the done flag has to keep the probe from running again.
    Frames(600);
    EXPECT_EQ(Log.CountOf("KRV_CREATURE_COLLISION"), 1);

    // The probe's own frame leaves the live record as it was.
    Mode->bCreatureCollisionProbeDone = false;
    // A full copy to compare against. The probe is called directly because a tick would advance
    // the clock and change the record by itself.
    const FKRVWorldRecord Before = Live();
    Mode->RunCreatureCollisionProbe();
    FString Path;
    EXPECT_TRUE(CompareScriptStruct(Before, Live(), Path)) << Path;
    EXPECT_EQ(FixtureCount(), 0);
    // The same capture is still open, so the second line proves that the repeated run took place
    // and did not just return early.
    EXPECT_EQ(Log.CountOf("KRV_CREATURE_COLLISION"), 2);
}

TEST_F(CreatureCollisionProbe, GivesUpWithoutACreature)
{
    const struct
    {
        const char* Name;
        bool bActor;
        bool bRecord;
    } Cases[] = {{"no creature actor", false, true}, {"actors but no creature record", true, false}};
    for (const auto& C : Cases)
    {
        Mode->bCreatureCollisionProbeDone = false;
        Configure("CreatureTest_" + FGuid::NewGuid().ToString());
        // Past the 2 s threshold, so the missing creature is the only thing that can stop the run.
        Live().SimulationSeconds = 2.5;
        const TArray<FKRVCreatureRecord> Creatures = Live().Creatures;
        if (!C.bActor)
            for (TActorIterator<AKRVCreature> It(World); It; ++It)
                It->Destroy();
        if (!C.bRecord)
            Live().Creatures.clear();
        FLogCapture Log;
        Mode->RunCreatureCollisionProbe();
        // Unlike an unmet condition, a missing creature sets the flag, although no report is
        // written.
        EXPECT_TRUE(Mode->bCreatureCollisionProbeDone) << C.Name;
        // The records go back first because SyncCreatureActors creates actors from them. With a
        // creature present again, the silence over the next 600 frames can only come from the done
        // flag.
        Live().Creatures = Creatures;
        // A creature that appears later changes nothing.
        Mode->SyncCreatureActors();
        ASSERT_TRUE(TActorIterator<AKRVCreature>(World)) << C.Name;
        Frames(600);
        EXPECT_FALSE(ReportExists()) << C.Name;
        EXPECT_EQ(Log.CountOf("KRV_CREATURE_COLLISION"), 0) << C.Name;
    }
}
