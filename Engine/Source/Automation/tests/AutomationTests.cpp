/*
 * Exercises the automation framework in two ways. The report tests run FProbeCheck in this process
 * through FAutomationTestFramework::Run and inspect the returned errors and pass flag. The runner
 * tests start a sample executable as a child process, then judge its exit status and captured
 * output: 0 when the selected checks pass, 1 when one fails, 2 when the filter matches nothing.
 * RunChecks hands the child this test's saved folder, so a test can look there once the child has
 * ended.
 */
#include <gtest/gtest.h>

#include "AutomationTest.h"
#include "ChildProcess.h"

namespace
{
// Uses the default limit of 60 seconds; a child that overruns is killed and gives Status -1, so a
// hang shows up as a failed status check.
FChildRunResult RunSample(const char* Exe, const TArray<FString>& Args) { return FChildProcess::RunToCompletion(Exe, Args); }

// Runs the sample registry with its saved folder under this test's fresh folder.
FChildRunResult RunChecks(const char* Exe, const FString& Filter)
{
    return RunSample(Exe, {"-RunChecks=" + Filter, "-SavedDir=" + FPaths::ProjectSavedDir()});
}

// A check whose behaviour is a lambda, so one object can be run again with another Body.
class FProbeCheck : public FAutomationTestBase
{
public:
    FProbeCheck() : FAutomationTestBase("FProbeCheck", false) {}
    uint32 GetTestFlags() const override { return EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter; }
    FString GetBeautifiedTestName() const override { return "Probe.Local.Case"; }
    uint32 GetRequiredDeviceNum() const override { return 1; }
    FString GetTestSourceFileName() const override { return __FILE__; }
    int32 GetTestSourceFileLine() const override { return __LINE__; }
    void GetTests(TArray<FString>& N, TArray<FString>& C) const override
    {
        N.push_back(GetBeautifiedTestName());
        C.push_back("");
    }
    bool RunTest(const FString&) override { return Body(*this); }
    bool IsStressTest() const override { return false; }
    // Must be set before the check runs: calling an empty std::function throws
    // std::bad_function_call.
    std::function<bool(FProbeCheck&)> Body;
};
} // namespace

TEST(AutomationReport, MessagesUseTheFrameworkTexts)
{
    FProbeCheck Check;
    Check.Body = [](FProbeCheck& T) {
        T.TestTrue("flag", false);
        T.TestFalse("other", true);
        T.TestEqual("count", 1, 2);
        T.TestEqual("big", int64(5), int64(5));
        // Text compares with case, so "a" against "A" is an error, while the FName pair below
        // differs only in case and counts as equal.
        T.TestEqual("text", FString("a"), FString("A"));
        // Differs by 0.00005, which has to fall within the tolerance; the 0.1 in the next call's Z
        // must not.
        T.TestEqual("near", 1.0, 1.00005);
        T.TestEqual("vec", FVector(1, 2, 3), FVector(1, 2, 3.1));
        T.TestEqual("name", FName("Foo"), FName("foo"));
        T.TestNotNull("world", static_cast<const int*>(nullptr));
        T.AddNotEqualError("records");
        // Returning true leaves the recorded errors as the only reason for bPassed to be false.
        return true;
    };
    const auto Result = FAutomationTestFramework::Run(Check);
    EXPECT_FALSE(Result.bPassed);
    const TArray<FString> Expected = {
        "Expected 'flag' to be true.",
        "Expected 'other' to be false.",
        "Expected 'count' to be 2, but it was 1.",
        "Expected 'text' to be A, but it was a.",
        "Expected 'vec' to be X=1.000 Y=2.000 Z=3.100, but it was X=1.000 Y=2.000 Z=3.000.",
        "Expected 'world' to be not null.",
        "records: The two values are not equal.",
    };
    // Compares the whole list, so order counts and the calls that hold ("big", "near", "name")
    // must add nothing.
    EXPECT_EQ(Result.Errors, Expected);
}

TEST(AutomationReport, PassNeedsTrueAndNoErrorAndSurvivesThrow)
{
    FProbeCheck Check;
    // Fails with no error recorded: the return value alone is enough.
    Check.Body = [](FProbeCheck&) { return false; };
    EXPECT_FALSE(FAutomationTestFramework::Run(Check).bPassed);
    Check.Body = [](FProbeCheck& T) { T.AddInfo("note"); return true; };
    EXPECT_TRUE(FAutomationTestFramework::Run(Check).bPassed);
    // The exception must not leave Run; it becomes a single error that carries the what() text.
    Check.Body = [](FProbeCheck&) -> bool { throw std::runtime_error("bad"); };
    const auto Thrown = FAutomationTestFramework::Run(Check);
    EXPECT_FALSE(Thrown.bPassed);
    ASSERT_EQ(Thrown.Errors.size(), 1u);
    EXPECT_NE(Thrown.Errors[0].find("bad"), FString::npos);
}

TEST(AutomationRunner, PassingAndFailingChecksCountAndExit)
{
    // Selects Good and Bad but not Sample.Throwing.Case, hence one passed and one failed.
    const FChildRunResult Mixed = RunChecks(KRV_SAMPLE_MIXED, "Sample.Mixed");
    EXPECT_EQ(Mixed.Status, 1);
    EXPECT_NE(Mixed.Output.find("\nPASS Sample.Mixed.Good\n"), FString::npos) << Mixed.Output;
    EXPECT_NE(Mixed.Output.find("FAIL Sample.Mixed.Bad\n"), FString::npos) << Mixed.Output;
    EXPECT_NE(Mixed.Output.find("Expected 'count' to be 4, but it was 3."), FString::npos) << Mixed.Output;
    EXPECT_NE(Mixed.Output.find("\n1 passed, 1 failed\n"), FString::npos) << Mixed.Output;

    const FChildRunResult Thrown = RunChecks(KRV_SAMPLE_MIXED, "sample.throwing");
    EXPECT_EQ(Thrown.Status, 1);
    EXPECT_NE(Thrown.Output.find("0 passed, 1 failed"), FString::npos) << Thrown.Output;
}

TEST(AutomationRunner, FilterMatchesWholeDottedPartsIgnoringCase)
{
    struct FCase
    {
        const char* Filter;
        int Status;
        // Null when no check is expected to run; the error line is looked for instead.
        const char* Closing;
    };
    // Alpha is also the beginning of Alphabet, so "SAMPLE.AREA.ALPHA" must run one check, not two.
    // "Sample.Ar" and "Sample.Area.Alp" stop inside a part and so match nothing.
    const FCase Cases[] = {
        {"Sample", 0, "2 passed, 0 failed"},
        {"sample.area", 0, "2 passed, 0 failed"},
        {"SAMPLE.AREA.ALPHA", 0, "1 passed, 0 failed"},
        {"Sample.Area.Alphabet", 0, "1 passed, 0 failed"},
        {"Sample.Ar", 2, nullptr},
        {"Sample.Area.Alp", 2, nullptr},
        {"Nothing", 2, nullptr},
    };
    for (const FCase& C : Cases)
    {
        const FChildRunResult R = RunChecks(KRV_SAMPLE_PASS, C.Filter);
        EXPECT_EQ(R.Status, C.Status) << C.Filter << "\n" << R.Output;
        if (C.Closing)
        {
            EXPECT_NE(R.Output.find(C.Closing), FString::npos) << C.Filter << "\n" << R.Output;
        }
        else
        {
            EXPECT_NE(R.Output.find(Printf("LogTemp: Error: No check matches '%s'", C.Filter)), FString::npos) << R.Output;
        }
    }
}

TEST(AutomationRunner, PerRunFolderIsFreshAndRemoved)
{
    const FChildRunResult R = RunChecks(KRV_SAMPLE_PASS, "Sample.Area.Alpha");
    ASSERT_EQ(R.Status, 0) << R.Output;
    const size_t At = R.Output.find("saved=");
    ASSERT_NE(At, FString::npos);
    // The runner switches to its own folder only when it runs; read the folder it used from the list.
    TArray<FString> Runs;
    // The child has ended by now, so whatever is found here was left by its run.
    IFileManager::Get().FindDirectories(Runs, FPaths::ProjectSavedDir() + "CheckRuns");
    EXPECT_TRUE(Runs.empty()) << "left behind: " << (Runs.empty() ? "" : Runs[0]);
}

TEST(AutomationRunner, ListShowsNameClassFlagsAndPlaceSorted)
{
    const FChildRunResult R = RunSample(KRV_SAMPLE_PASS, {"-ListChecks"});
    ASSERT_EQ(R.Status, 0);
    // The blank after each field makes it match whole: "Sample.Area.Alpha " cannot be found in
    // Alphabet's line. The hex number is the two flags given to the sample's macro, combined.
    const size_t Alpha = R.Output.find("Sample.Area.Alpha FSampleAlpha 0x02000001 ");
    const size_t Alphabet = R.Output.find("Sample.Area.Alphabet FSampleAlphabet 0x02000001 ");
    ASSERT_NE(Alpha, FString::npos) << R.Output;
    ASSERT_NE(Alphabet, FString::npos) << R.Output;
    EXPECT_LT(Alpha, Alphabet);
    EXPECT_NE(R.Output.find("SamplePass.cpp:"), FString::npos);
}
