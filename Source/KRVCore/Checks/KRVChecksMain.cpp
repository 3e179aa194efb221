// Bridges every registered check to GoogleTest under its dotted name, so ctest runs each
// check in a process of its own and one assertion cannot take the others down.
#include <gtest/gtest.h>

#include "AutomationTest.h"
#include "NavigationSystem.h"
#include "WorldCollision.h"

namespace
{
// GoogleTest deletes the bridge after its run. The check it points to belongs to the framework's
// registry and is not freed here.
class FCheckBridge : public testing::Test
{
public:
    explicit FCheckBridge(FAutomationTestBase* InCheck) : Check(InCheck) {}
    void TestBody() override
    {
        const FAutomationTestFramework::FResult Result = FAutomationTestFramework::Run(*Check);
        for (const FString& Error : Result.Errors)
            ADD_FAILURE() << Error;
        // Catches a check that returns false without having recorded an error, which the loop
        // above would let pass.
        EXPECT_TRUE(Result.bPassed) << Check->GetBeautifiedTestName() << " returned false";
    }

private:
    FAutomationTestBase* Check;
};
} // namespace

int main(int argc, char** argv)
{
    // Runs before InitGoogleTest, which removes the flags it recognises from argv, so the stored
    // command line is the full one.
    FCommandLine::Set(argc, argv);
    FPhysicsModule::StartupModule();
    FNavigationModule::StartupModule();
    const FString Folder = PrepareCheckRunFolder();
    for (FAutomationTestBase* Check : FAutomationTestFramework::Get().GetAll())
    {
        const FString Name = Check->GetBeautifiedTestName();
        // Splits at the last dot: "A.B.C" becomes suite "A.B" and case "C". A name without a dot
        // goes whole into the suite "KRV".
        const size_t Dot = Name.find_last_of('.');
        const FString Suite = Dot == FString::npos ? FString("KRV") : Name.substr(0, Dot);
        const FString Case = Dot == FString::npos ? Name : Name.substr(Dot + 1);
        testing::RegisterTest(Suite.c_str(), Case.c_str(), nullptr, nullptr, Check->GetTestSourceFileName().c_str(),
                              Check->GetTestSourceFileLine(), [Check]() -> testing::Test* { return new FCheckBridge(Check); });
    }
    testing::InitGoogleTest(&argc, argv);
    // The result is held so that the run folder can be deleted once the tests are over.
    const int Result = RUN_ALL_TESTS();
    IFileManager::Get().DeleteDirectory(Folder, false, true);
    return Result;
}
