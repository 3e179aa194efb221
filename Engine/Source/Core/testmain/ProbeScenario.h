#pragma once
// The base of multi-process scenario tests: a free loopback UDP port and a folder of the test's
// own under the run's saved folder; each probe process gets a sub-folder and an output file there.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>

#include "ChildProcess.h"
#include "CoreMinimal.h"

class FProbeScenarioTest : public testing::Test
{
protected:
    // Engine probe hosts carry none of the game's classes, so they run on a copy of the project
    // whose maps all use the engine's base game mode (a fallback to the default map included).
    static void SetUpTestSuite()
    {
        namespace fs = std::filesystem;
        ProbeProject = FPaths::ProjectSavedDir() + "ProbeProject/";
        std::error_code Error;
        fs::create_directories(ProbeProject + "Config", Error);
        fs::copy(FPaths::ProjectContentDir(), ProbeProject + "Content",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, Error);
        for (const char* Ini : {"DefaultEngine.ini", "DefaultInput.ini"})
            fs::copy_file(FPaths::ProjectConfigDir() + Ini, ProbeProject + "Config/" + Ini,
                          fs::copy_options::overwrite_existing, Error);
        FString Game;
        FFileHelper::LoadFileToString(Game, FPaths::ProjectConfigDir() + "DefaultGame.ini");
        const char* EngineClasses[][2] = {{"/Script/KRVCore.KRVGameMode", "/Script/Engine.GameModeBase"},
                                          {"/Script/KRVCore.KRVNativeGameInstance", "/Script/Engine.GameInstance"},
                                          {"/Script/KRVCore.KRVNativeLocalPlayer", "/Script/Engine.LocalPlayer"}};
        for (const auto& Pair : EngineClasses)
            Game = ReplaceAll(Game, Pair[0], Pair[1]);
        FFileHelper::SaveStringToFile(Game, ProbeProject + "Config/DefaultGame.ini");
    }
    static inline FString ProbeProject;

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
        Args.push_back("-ProjectDir=" + ProbeProject);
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
