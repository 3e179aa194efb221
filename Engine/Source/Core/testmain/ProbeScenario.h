#pragma once
// The base of multi-process scenario tests: a free loopback UDP port and a folder of the test's
// own under the run's saved folder; each probe process gets a sub-folder and an output file there.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "ChildProcess.h"
#include "CoreMinimal.h"

class FProbeScenarioTest : public testing::Test
{
protected:
    uint16 Port = 0;
    FString Root;
    TArray<std::unique_ptr<FChildProcess>> Probes;

    void SetUp() override
    {
        Port = FindFreeLoopbackUdpPort();
        ASSERT_NE(Port, 0);
        Root = FPaths::ProjectSavedDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    }

    // Executable as Role, in Root/Role/ (its -SavedDir=) with its output in Root/Role/output.txt.
    FChildProcess& StartProbe(const char* Executable, const FString& Role, TArray<FString> Args)
    {
        const FString Dir = Root + Role + "/";
        IFileManager::Get().MakeDirectory(Dir, true);
        Args.push_back("-SavedDir=" + Dir);
        Probes.push_back(std::make_unique<FChildProcess>());
        EXPECT_TRUE(Probes.back()->Start(Executable, Args, Dir + "output.txt")) << Role;
        return *Probes.back();
    }
    // Asked to stop (SIGTERM), the probe ends with status 0 within WaitSeconds.
    static void ExpectEndsNormally(FChildProcess& P, double WaitSeconds)
    {
        P.Signal(SIGTERM);
        const std::optional<int> Status = P.Wait(WaitSeconds);
        ASSERT_TRUE(Status.has_value());
        EXPECT_EQ(*Status, 0) << P.ReadOutput();
    }
};
