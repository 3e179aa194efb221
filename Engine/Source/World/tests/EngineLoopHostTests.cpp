// The real frame loop in its own process: exit requests, EndPlay(Quit) and fixed steps.
#include <gtest/gtest.h>

#include <regex>

#include "ChildProcess.h"
#include "CoreMinimal.h"

namespace
{
struct FHostRun
{
    // Stays -1 when the child cannot start or has to be killed, which none of the expected
    // statuses equals.
    int Status = -1;
    FString Output;
};

// Starts the host with a saved directory named after the scenario, so scenarios do not share
// output. Extra arguments go last.
FHostRun RunHost(const FString& Scenario, const TArray<FString>& Extra = {})
{
    const FString Dir = FPaths::ProjectSavedDir() + "LoopHost_" + Scenario + "/";
    IFileManager::Get().MakeDirectory(Dir, true);
    TArray<FString> Args{"Survival?game=LoopProbeMode", "-LoopProbe=" + Scenario, "-SavedDir=" + Dir};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    FChildProcess Child;
    FHostRun Run;
    if (!Child.Start(KRV_WORLD_LOOP_HOST, Args, Dir + "output.txt"))
        return Run;
    const std::optional<int> Status = Child.Wait(60);
    // An empty status means the child did not finish in time. It is killed, and its output is
    // still read so that a failing check can print it.
    if (!Status)
        Child.Kill();
    Run.Status = Status.value_or(-1);
    Run.Output = Child.ReadOutput();
    return Run;
}

int32 CountMatches(const FString& Text, const char* Pattern)
{
    // Counts separate matches anywhere in the text, so a bare "PROBE_TICK" covers all actors and
    // frames.
    const std::regex Re(Pattern);
    return static_cast<int32>(std::distance(std::sregex_iterator(Text.begin(), Text.end(), Re), std::sregex_iterator()));
}
} // namespace

TEST(EngineLoopHost, AnExitRequestEndsAfterItsFrameWithTheFirstStatus)
{
    const FHostRun Run = RunHost("ExitInFrame", {"-FixedDeltaSeconds=0.02"});
    EXPECT_EQ(Run.Status, 5) << Run.Output;
    // Frame 3: actor 0 ticked before the request, actor 1 made it, actor 2 never ticks again.
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_TICK actor=0 frame=3"), 1);
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_TICK actor=1 frame=3"), 1);
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_TICK actor=2 frame=3"), 0);
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_TICK actor=\\d frame=4"), 0);
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_BEGINPLAY"), 3);
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_ENDPLAY actor=\\d reason=4"), 3) << "EndPlay(Quit) for every begun actor";
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_CLEANUP stillBegun=0"), 1);
}

TEST(EngineLoopHost, ARequestDuringBeginPlayEndsBeforeTheFirstTick)
{
    const FHostRun Run = RunHost("ExitInBeginPlay");
    EXPECT_EQ(Run.Status, 4) << Run.Output;
    // Start-up runs to its end despite the request, but the loop must not enter even one frame.
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_TICK"), 0);
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_BEGINPLAY"), 3) << "play still begins for everyone";
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_ENDPLAY actor=\\d reason=4"), 3);
}

TEST(EngineLoopHost, FixedStepsGiveExactWorldTime)
{
    const FHostRun Run = RunHost("Time100", {"-FixedDeltaSeconds=0.02"});
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    std::smatch M;
    ASSERT_TRUE(std::regex_search(Run.Output, M, std::regex("PROBE_TIME ([0-9.]+)"))) << Run.Output;
    // 100 steps of 0.02 make 2.0. The tolerance allows for rounding in the sum but not for one
    // frame too many or too few.
    EXPECT_NEAR(std::stod(M[1].str()), 2.0, 1e-9);
}

TEST(EngineLoopHost, BadStartInputIsOneFatalLine)
{
    // A step of 2 is above the limit of 1, so the process must stop before any actor begins play.
    const FHostRun Run = RunHost("None", {"-FixedDeltaSeconds=2"});
    EXPECT_EQ(Run.Status, 3);
    EXPECT_NE(Run.Output.find("Invalid -FixedDeltaSeconds=2"), FString::npos) << Run.Output;
    EXPECT_EQ(CountMatches(Run.Output, "PROBE_BEGINPLAY"), 0);
}
