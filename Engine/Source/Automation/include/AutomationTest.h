/*
 * Constructing a check object enters it in a process-wide registry and destroying it takes it out,
 * so the instances that the macro defines at namespace scope register during static
 * initialisation. A run selects checks by dotted name, calls RunTest on each and judges it by the
 * return value together with the errors gathered in the object. The Test helpers record an error
 * on a mismatch and also return the outcome, so a check can carry on or stop early. Messages stay
 * in the object until they are cleared before its next run. No lock guards the registry or the
 * message lists.
 */
#pragma once
// Registered automation checks: one static instance per check class, listed under a dotted name.
#include <functional>

#include "CoreMinimal.h"

namespace EAutomationTestFlags
{
// Separate bits, so a check can join them with |. The enum is unscoped, so the result converts to
// the uint32 of GetTestFlags without a cast. Match ignores the flags; only the listing prints
// them.
enum Type : uint32
{
    EditorContext = 0x00000001,
    EngineFilter = 0x02000000,
};
}

// The registry keeps a raw pointer to the object from construction to destruction, so a check must
// stay at one address for that time.
class FAutomationTestBase
{
public:
    FAutomationTestBase(const FString& InClassName, bool bInComplexTask);
    virtual ~FAutomationTestBase();

    virtual uint32 GetTestFlags() const = 0;
    // The key for sorting, matching and the duplicate check, all of which ignore case. It must
    // give the same text on each call, since GetAll calls it repeatedly while sorting.
    virtual FString GetBeautifiedTestName() const = 0;
    virtual uint32 GetRequiredDeviceNum() const = 0;
    virtual FString GetTestSourceFileName() const = 0;
    virtual int32 GetTestSourceFileLine() const = 0;
    // The two arrays run in parallel: the macro appends one name and one empty command for it.
    virtual void GetTests(TArray<FString>& OutBeautifiedNames, TArray<FString>& OutTestCommands) const = 0;
    // Returning true is not enough to pass, as Run also requires that no error was recorded. Run
    // passes an empty string as Parameters.
    virtual bool RunTest(const FString& Parameters) = 0;
    virtual bool IsStressTest() const = 0;

    const FString& GetClassName() const { return ClassName; }
    bool IsComplexTask() const { return bComplexTask; }

    // A single error fails the run, whatever RunTest returns.
    void AddError(const FString& Message);
    // Infos are copied into the result but have no part in the verdict.
    void AddInfo(const FString& Message);
    const TArray<FString>& GetErrors() const { return Errors; }
    const TArray<FString>& GetInfos() const { return Infos; }
    // Run calls this first, so messages from an earlier run of the same object cannot count
    // against the new one.
    void ClearExecutionInfo();

    bool TestTrue(const FString& What, bool bValue);
    bool TestFalse(const FString& What, bool bValue);
    // Both values need the same type: a call that mixes int32 with int64 or uint32 is ambiguous
    // and does not compile.
    bool TestEqual(const FString& What, int32 Actual, int32 Expected);
    bool TestEqual(const FString& What, int64 Actual, int64 Expected);
    bool TestEqual(const FString& What, uint32 Actual, uint32 Expected);
    bool TestEqual(const FString& What, const FName& Actual, const FName& Expected);
    // Strings compare exactly.
    bool TestEqual(const FString& What, const FString& Actual, const FString& Expected);
    // A null pointer compares as the empty string, so null equals "".
    bool TestEqual(const FString& What, const char* Actual, const char* Expected);
    bool TestEqual(const FString& What, const FGuid& Actual, const FGuid& Expected);
    // The tolerance is absolute and inclusive, not relative to the size of the values.
    bool TestEqual(const FString& What, float Actual, float Expected, float Tolerance = 1.e-4f);
    bool TestEqual(const FString& What, double Actual, double Expected, double Tolerance = 1.e-4);
    bool TestEqual(const FString& What, const FVector& Actual, const FVector& Expected, double Tolerance = 1.e-4);
    bool TestNotEqual(const FString& What, const FName& Actual, const FName& Expected);
    template <typename T>
    bool TestNotNull(const FString& What, const T* Pointer)
    {
        if (Pointer)
            return true;
        // Recording the error does not end the check, so the caller must test the result before
        // using the pointer.
        AddError(Printf("Expected '%s' to be not null.", What.c_str()));
        return false;
    }
    // Where a check compares two values itself.
    void AddNotEqualError(const FString& What) { AddError(Printf("%s: The two values are not equal.", What.c_str())); }

private:
    FString ClassName;
    bool bComplexTask = false;
    TArray<FString> Errors;
    TArray<FString> Infos;
};

class FAutomationTestFramework
{
public:
    static FAutomationTestFramework& Get();
    // A second check under the same dotted name is a programming error.
    void Register(FAutomationTestBase* Test);
    void Unregister(FAutomationTestBase* Test);
    // Sorted by dotted name.
    TArray<FAutomationTestBase*> GetAll() const;
    // Checks whose name equals Filter or starts with it at a dot boundary, ignoring case.
    TArray<FAutomationTestBase*> Match(const FString& Filter) const;

    // Holds copies of the messages, so a result outlives the clearing of its check.
    struct FResult
    {
        bool bPassed = false;
        TArray<FString> Errors;
        TArray<FString> Infos;
    };
    // Runs one check; an escaping exception is an error, never a crash.
    static FResult Run(FAutomationTestBase& Test);

private:
    // Not owned, and kept in construction order, which is not fixed across translation units. Read
    // it through GetAll for a stable order.
    TArray<FAutomationTestBase*> Tests;
};

// Points ProjectSavedDir() at <saved>/CheckRuns/<pid>_<32 hex>/ and returns it.
FString PrepareCheckRunFolder();

// -ListChecks: name, class, flags, file:line per check, sorted.
void ListAutomationChecks();
// -RunChecks=<filter>: runs the matching checks one at a time; 0 all passed, 1 any failed,
// 2 when nothing matches. Removes the per-run folder afterwards.
int32 RunAutomationChecks(const FString& Filter);

// Declares a simple check: class, static instance, file and line of the declaration.
#define IMPLEMENT_SIMPLE_AUTOMATION_TEST(TClass, PrettyName, TFlags)                                                  \
    class TClass : public FAutomationTestBase                                                                          \
    {                                                                                                                  \
    public:                                                                                                            \
        TClass(const FString& InName) : FAutomationTestBase(InName, false) {}                                          \
        uint32 GetTestFlags() const override { return TFlags; }                                                        \
        FString GetBeautifiedTestName() const override { return PrettyName; }                                          \
        uint32 GetRequiredDeviceNum() const override { return 1; }                                                     \
        FString GetTestSourceFileName() const override { return __FILE__; }                                            \
        int32 GetTestSourceFileLine() const override { return __LINE__; }                                              \
        void GetTests(TArray<FString>& OutBeautifiedNames, TArray<FString>& OutTestCommands) const override            \
        {                                                                                                              \
            OutBeautifiedNames.push_back(PrettyName);                                                                  \
            OutTestCommands.push_back(FString());                                                                      \
        }                                                                                                              \
        bool RunTest(const FString& Parameters) override;                                                              \
        bool IsStressTest() const override { return false; }                                                           \
    };                                                                                                                 \
    namespace                                                                                                          \
    {                                                                                                                  \
    TClass TClass##AutomationTestInstance(#TClass);                                                                    \
    }
