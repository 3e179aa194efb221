// The game executable runs the engine loop: it loads the map named on the command line, logs it
// with its game mode and ends normally on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include "ChildProcess.h"
#include "CoreMinimal.h"

namespace
{
// Each test runs the game executable as a child process with a saved directory of its own and
// judges it by its output and exit status. The runs that should succeed keep one order: make the
// directory, start, wait for the map line, signal, wait for the exit. Signalling before the map
// line would test an interrupted start instead of a loaded map. The unknown map gets no signal,
// because that process has to end by itself.
struct FStartCase
{
    const char* Url;
    const char* Folder;
    // The whole line is matched, so a row checks three results of its URL: "Practice?listen" must
    // give the map Practice, the game mode KRVPracticeMode and the net mode ListenServer.
    const char* MapLine;
};
} // namespace

TEST(EngineStart, MapRunsUntilSigtermAndExitsNormally)
{
    const FStartCase Cases[] = {
        {"Survival", "StartSurvival", "LoadMap map=Survival gameMode=KRVGameMode netMode=Standalone"},
        {"Practice?listen", "StartPracticeListen", "LoadMap map=Practice gameMode=KRVPracticeMode netMode=ListenServer"},
    };
    for (const FStartCase& Case : Cases)
    {
        const FString Dir = FPaths::ProjectSavedDir() + Case.Folder + "/";
        IFileManager::Get().MakeDirectory(Dir, true);
        FChildProcess Child;
        // A listen host binds a port of its own, so parallel runs never meet.
        const FString Port = "-Port=" + LexToString(int32(FindFreeLoopbackUdpPort()));
        ASSERT_TRUE(Child.Start(KRV_EMBERHOLD_EXE, {Case.Url, "-SavedDir=" + Dir, "-Render=null", Port}, Dir + "output.txt"));
        ASSERT_TRUE(Child.WaitForOutput(Case.MapLine, 30)) << Child.ReadOutput();
        Child.Signal(SIGTERM);
        const std::optional<int> Status = Child.Wait(30);
        // The status has to be checked before it is dereferenced, because an empty optional holds
        // no exit status to read.
        ASSERT_TRUE(Status.has_value()) << Case.Url;
        EXPECT_EQ(*Status, 0) << Child.ReadOutput();
        // A chosen render mode needs no explanation.
        EXPECT_EQ(Child.ReadOutput().find("No display"), FString::npos) << Child.ReadOutput();
    }
}

TEST(EngineStart, WithoutADisplaySaysWhyThereIsNoWindow)
{
    const FString Dir = FPaths::ProjectSavedDir() + "StartNoDisplay/";
    IFileManager::Get().MakeDirectory(Dir, true);
    FChildProcess Child;
    // No -Render switch is passed here, so with DISPLAY emptied the engine must settle on the null
    // mode by itself and log the reason.
    ASSERT_TRUE(Child.Start(KRV_EMBERHOLD_EXE, {"Survival", "-SavedDir=" + Dir}, Dir + "output.txt", {"DISPLAY="}));
    ASSERT_TRUE(Child.WaitForOutput("LoadMap map=Survival", 30)) << Child.ReadOutput();
    Child.Signal(SIGTERM);
    const std::optional<int> Status = Child.Wait(30);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 0) << Child.ReadOutput();
    const FString Output = Child.ReadOutput();
    EXPECT_NE(Output.find("Render mode=null"), FString::npos) << Output;
    EXPECT_NE(Output.find("LogTemp: Display: No display (DISPLAY is not set): running without a window; start it from a "
                          "desktop session or set DISPLAY to get one\n"),
              FString::npos)
        << Output;
}

TEST(EngineStart, UnknownMapIsFatal)
{
    const FString Dir = FPaths::ProjectSavedDir() + "StartUnknown/";
    IFileManager::Get().MakeDirectory(Dir, true);
    FChildProcess Child;
    ASSERT_TRUE(Child.Start(KRV_EMBERHOLD_EXE, {"Atlantis", "-SavedDir=" + Dir}, Dir + "output.txt"));
    const std::optional<int> Status = Child.Wait(30);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(*Status, 3);
    EXPECT_NE(Child.ReadOutput().find("Fatal: Content file"), FString::npos) << Child.ReadOutput();
    EXPECT_NE(Child.ReadOutput().find("unknown map 'Atlantis'"), FString::npos);
}
