// A registry with one passing, one failing and one throwing check.
#include <stdexcept>

#include "AutomationTest.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FSampleGood, "Sample.Mixed.Good", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FSampleGood::RunTest(const FString&)
{
    return TestEqual("text", FString("a"), FString("a"));
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FSampleBad, "Sample.Mixed.Bad", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FSampleBad::RunTest(const FString&)
{
    // The result is dropped and the check returns true, so it fails only through the recorded
    // error, "Expected 'count' to be 4, but it was 3."
    TestEqual("count", 3, 4);
    return true;
}

// Named outside Sample.Mixed so that filter leaves it out and the throw is tested alone.
IMPLEMENT_SIMPLE_AUTOMATION_TEST(FSampleThrows, "Sample.Throwing.Case", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FSampleThrows::RunTest(const FString&)
{
    throw std::runtime_error("boom");
}

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FString Filter;
    // Without a filter the exit status is 9, distinct from the 0, 1 and 2 the tests expect.
    if (!FParse::Value(FCommandLine::Get(), "RunChecks=", Filter))
        return 9;
    return RunAutomationChecks(Filter);
}
