/*
 * RunAutomationChecks asks Match for the checks, and Match filters the sorted copy that GetAll
 * makes of the registry. It then creates one folder for the whole run, passes each check through
 * Run and prints its verdict before the next begins. The registry fills as static check objects
 * are constructed, so it should be read only after static initialisation. The comparison helpers
 * write into the check object, from which Run takes the result.
 */
#include "AutomationTest.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <exception>

FAutomationTestBase::FAutomationTestBase(const FString& InClassName, bool bInComplexTask)
    : ClassName(InClassName), bComplexTask(bInComplexTask)
{
    FAutomationTestFramework::Get().Register(this);
}

FAutomationTestBase::~FAutomationTestBase() { FAutomationTestFramework::Get().Unregister(this); }

void FAutomationTestBase::AddError(const FString& Message) { Errors.push_back(Message); }
void FAutomationTestBase::AddInfo(const FString& Message) { Infos.push_back(Message); }

void FAutomationTestBase::ClearExecutionInfo()
{
    Errors.clear();
    Infos.clear();
}

bool FAutomationTestBase::TestTrue(const FString& What, bool bValue)
{
    if (!bValue)
        AddError(Printf("Expected '%s' to be true.", What.c_str()));
    return bValue;
}

bool FAutomationTestBase::TestFalse(const FString& What, bool bValue)
{
    if (bValue)
        AddError(Printf("Expected '%s' to be false.", What.c_str()));
    return !bValue;
}

namespace
{
// The caller decides equality, so exact and tolerant comparisons share one error text. Both value
// texts are arguments and are therefore built even when the check passes.
template <typename T>
bool Compare(FAutomationTestBase& Test, const FString& What, const T& Actual, const T& Expected, bool bEqual,
             const FString& ActualText, const FString& ExpectedText)
{
    if (bEqual)
        return true;
    Test.AddError(Printf("Expected '%s' to be %s, but it was %s.", What.c_str(), ExpectedText.c_str(), ActualText.c_str()));
    (void)Actual;
    (void)Expected;
    return false;
}
} // namespace

bool FAutomationTestBase::TestEqual(const FString& What, int32 Actual, int32 Expected)
{
    return Compare(*this, What, Actual, Expected, Actual == Expected, LexToString(Actual), LexToString(Expected));
}

bool FAutomationTestBase::TestEqual(const FString& What, int64 Actual, int64 Expected)
{
    return Compare(*this, What, Actual, Expected, Actual == Expected, LexToString(Actual), LexToString(Expected));
}

bool FAutomationTestBase::TestEqual(const FString& What, uint32 Actual, uint32 Expected)
{
    return Compare(*this, What, Actual, Expected, Actual == Expected, LexToString(Actual), LexToString(Expected));
}

bool FAutomationTestBase::TestEqual(const FString& What, const FName& Actual, const FName& Expected)
{
    return Compare(*this, What, Actual, Expected, Actual == Expected, Actual.ToString(), Expected.ToString());
}

bool FAutomationTestBase::TestEqual(const FString& What, const FString& Actual, const FString& Expected)
{
    return Compare(*this, What, Actual, Expected, Actual == Expected, Actual, Expected);
}

bool FAutomationTestBase::TestEqual(const FString& What, const char* Actual, const char* Expected)
{
    // The FString arguments select the string overload, so this does not call itself.
    return TestEqual(What, FString(Actual ? Actual : ""), FString(Expected ? Expected : ""));
}

bool FAutomationTestBase::TestEqual(const FString& What, const FGuid& Actual, const FGuid& Expected)
{
    return Compare(*this, What, Actual, Expected, Actual == Expected, Actual.ToString(), Expected.ToString());
}

bool FAutomationTestBase::TestEqual(const FString& What, float Actual, float Expected, float Tolerance)
{
    // The casts select the double overload, and the difference is taken in double.
    return TestEqual(What, double(Actual), double(Expected), double(Tolerance));
}

bool FAutomationTestBase::TestEqual(const FString& What, double Actual, double Expected, double Tolerance)
{
    // With the default 1e-4, 2.00005 equals 2.0 and 2.001 does not. A NaN on either side makes the
    // comparison false, so the check fails.
    const bool bEqual = std::fabs(Actual - Expected) <= Tolerance;
    return Compare(*this, What, Actual, Expected, bEqual, LexToString(Actual), LexToString(Expected));
}

bool FAutomationTestBase::TestEqual(const FString& What, const FVector& Actual, const FVector& Expected, double Tolerance)
{
    return Compare(*this, What, Actual, Expected, Actual.Equals(Expected, Tolerance), Actual.ToString(), Expected.ToString());
}

bool FAutomationTestBase::TestNotEqual(const FString& What, const FName& Actual, const FName& Expected)
{
    if (Actual != Expected)
        return true;
    AddError(Printf("Expected '%s' to differ from %s, but it was %s.", What.c_str(), Expected.ToString().c_str(),
                    Actual.ToString().c_str()));
    return false;
}

FAutomationTestFramework& FAutomationTestFramework::Get()
{
    // Built on first use, so it exists whichever static check is constructed first. Its
    // construction ends inside that check's base constructor, so it is destroyed after the static
    // checks and their destructors can still unregister.
    static FAutomationTestFramework Instance;
    return Instance;
}

void FAutomationTestFramework::Register(FAutomationTestBase* Test)
{
    // The dotted name comes from a virtual that is not ready during the base constructor,
    // so duplicates are refused when the registry is read (see GetAll).
    Tests.push_back(Test);
}

void FAutomationTestFramework::Unregister(FAutomationTestBase* Test)
{
    // A pointer that is not in the list leaves it unchanged.
    Tests.erase(std::remove(Tests.begin(), Tests.end(), Test), Tests.end());
}

TArray<FAutomationTestBase*> FAutomationTestFramework::GetAll() const
{
    // Sorting a copy leaves the registration order alone and lets this method be const.
    TArray<FAutomationTestBase*> Sorted = Tests;
    std::sort(Sorted.begin(), Sorted.end(), [](FAutomationTestBase* A, FAutomationTestBase* B) {
        return CompareIgnoreCase(A->GetBeautifiedTestName(), B->GetBeautifiedTestName()) < 0;
    });
    // Sorting has put equal names side by side, so comparing each with the one before finds any
    // duplicate. This holds only while the sort and this test both ignore case.
    for (size_t I = 1; I < Sorted.size(); ++I)
        checkf(!EqualsIgnoreCase(Sorted[I - 1]->GetBeautifiedTestName(), Sorted[I]->GetBeautifiedTestName()),
               "Two checks are registered as %s", Sorted[I]->GetBeautifiedTestName().c_str());
    return Sorted;
}

TArray<FAutomationTestBase*> FAutomationTestFramework::Match(const FString& Filter) const
{
    TArray<FAutomationTestBase*> Out;
    // An empty filter selects nothing rather than everything, and Filter.back() below needs at
    // least one character.
    if (Filter.empty())
        return Out;
    for (FAutomationTestBase* Test : GetAll())
    {
        const FString Name = Test->GetBeautifiedTestName();
        // "KRV.Camp" takes "KRV.Camp" and "KRV.Camp.Save" but not "KRV.Campfire", where Name[8] is
        // 'f'. A filter that ends in a dot already stands at a boundary, so any name that starts
        // with it matches. Equality is tested first, so a name that reaches the index is longer
        // than the filter.
        if (EqualsIgnoreCase(Name, Filter) ||
            (StartsWithIgnoreCase(Name, Filter) && (Filter.back() == '.' || Name[Filter.size()] == '.')))
            Out.push_back(Test);
    }
    return Out;
}

FAutomationTestFramework::FResult FAutomationTestFramework::Run(FAutomationTestBase& Test)
{
    FResult Result;
    Test.ClearExecutionInfo();
    // Stays false if RunTest throws, so an exception can never count as a pass.
    bool bReturned = false;
    try
    {
        bReturned = Test.RunTest(FString());
    }
    catch (const std::exception& E)
    {
        // Added to the check's own errors, after those it recorded before the throw.
        Test.AddError(Printf("Exception escaped the check: %s", E.what()));
    }
    catch (...)
    {
        // Catches thrown values that do not derive from std::exception and so carry no text to
        // report.
        Test.AddError("Exception escaped the check");
    }
    // Copied after the catch blocks so that an exception's message is included.
    Result.Errors = Test.GetErrors();
    Result.Infos = Test.GetInfos();
    // A check that returns false without recording an error still fails, but then no error line
    // explains why.
    Result.bPassed = bReturned && Result.Errors.empty();
    return Result;
}

FString PrepareCheckRunFolder()
{
    // The process id and a fresh GUID keep simultaneous runs apart. The trailing slash matters
    // because callers append names directly to ProjectSavedDir().
    const FString Folder = FPaths::ProjectSavedDir() + "CheckRuns/" +
                           Printf("%u_%s/", FPlatformProcess::GetCurrentProcessId(), FGuid::NewGuid().ToString().c_str());
    IFileManager::Get().MakeDirectory(Folder, true);
    // From here on, files that checks place under ProjectSavedDir() land in the run folder and are
    // removed with it.
    FPaths::SetProjectSavedDir(Folder);
    return Folder;
}

void ListAutomationChecks()
{
    for (FAutomationTestBase* Test : FAutomationTestFramework::Get().GetAll())
        UE_LOG(LogTemp, Display, "%s %s 0x%08X %s:%d", Test->GetBeautifiedTestName().c_str(), Test->GetClassName().c_str(),
               Test->GetTestFlags(), Test->GetTestSourceFileName().c_str(), Test->GetTestSourceFileLine());
}

int32 RunAutomationChecks(const FString& Filter)
{
    const TArray<FAutomationTestBase*> Selected = FAutomationTestFramework::Get().Match(Filter);
    // Tested before the folder is made, so a filter without matches leaves nothing on disk.
    if (Selected.empty())
    {
        UE_LOG(LogTemp, Error, "No check matches '%s'", Filter.c_str());
        return 2;
    }
    const FString Folder = PrepareCheckRunFolder();
    int32 Passed = 0, Failed = 0;
    // A failure does not stop the loop; the remaining checks still run.
    for (FAutomationTestBase* Test : Selected)
    {
        const FAutomationTestFramework::FResult Result = FAutomationTestFramework::Run(*Test);
        for (const FString& Error : Result.Errors)
            UE_LOG(LogTemp, Error, "%s: %s", Test->GetBeautifiedTestName().c_str(), Error.c_str());
        const FString Verdict = Printf("%s %s\n", Result.bPassed ? "PASS" : "FAIL", Test->GetBeautifiedTestName().c_str());
        std::fwrite(Verdict.data(), 1, Verdict.size(), stdout);
        // Flushed for each check, so the verdicts so far are not lost if a later check ends the
        // process.
        std::fflush(stdout);
        (Result.bPassed ? Passed : Failed)++;
    }
    // All selected checks share this folder, so it can go only after the last one has run.
    IFileManager::Get().DeleteDirectory(Folder, false, true);
    // The closing line stands alone so runners can read it.
    const FString Closing = Printf("%d passed, %d failed\n", Passed, Failed);
    std::fwrite(Closing.data(), 1, Closing.size(), stdout);
    std::fflush(stdout);
    // Selected was not empty, so 0 means that at least one check ran and none failed.
    return Failed > 0 ? 1 : 0;
}
