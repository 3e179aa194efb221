// A registry with passing checks only, run as a child process by the automation tests.
#include <stdexcept>

#include "AutomationTest.h"

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FSampleAlpha, "Sample.Area.Alpha", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FSampleAlpha::RunTest(const FString&)
{
    TestTrue("alpha holds", true);
    TestEqual("sum", 2 + 2, 4);
    // Checks write under the per-run saved folder.
    IFileManager::Get().MakeDirectory(FPaths::ProjectSavedDir() + "Tests/Alpha", true);
    // A failed write fails the check, since the save result is returned. The folder is made first
    // so the file has somewhere to go.
    return FFileHelper::SaveStringToFile("x", FPaths::ProjectSavedDir() + "Tests/Alpha/file.txt");
}

IMPLEMENT_SIMPLE_AUTOMATION_TEST(FSampleAlphabet, "Sample.Area.Alphabet", EAutomationTestFlags::EditorContext | EAutomationTestFlags::EngineFilter)
bool FSampleAlphabet::RunTest(const FString&)
{
    // Passes because names compare ignoring case.
    return TestEqual("name", FName("abc"), FName("ABC"));
}

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FString Filter;
    // Tested before the filter is read, so listing works without "RunChecks=".
    if (FParse::Param(FCommandLine::Get(), "ListChecks"))
    {
        ListAutomationChecks();
        return 0;
    }
    if (!FParse::Value(FCommandLine::Get(), "RunChecks=", Filter))
        return 9;
    // Logged before the runner starts, so it shows the folder as set at that point;
    // PerRunFolderIsFreshAndRemoved looks for this "saved=" text.
    UE_LOG(LogTemp, Display, "saved=%s", FPaths::ProjectSavedDir().c_str());
    return RunAutomationChecks(Filter);
}
