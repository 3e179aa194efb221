// Shared GoogleTest main: every run writes under a fresh saved folder that is removed after a pass.
#include <gtest/gtest.h>

#include "CoreMinimal.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    FCommandLine::Set(argc, argv);
    const FString RunDir = FPaths::ProjectDir() + "Saved/TestRuns/" +
                           Printf("%u_%s", FPlatformProcess::GetCurrentProcessId(), FGuid::NewGuid().ToString().c_str());
    IFileManager::Get().MakeDirectory(RunDir, true);
    FPaths::SetProjectSavedDir(RunDir);
    const int Result = RUN_ALL_TESTS();
    if (Result == 0)
        IFileManager::Get().DeleteDirectory(RunDir, false, true);
    return Result;
}
