#pragma once
// The multi-process scenario harness: an absolute folder per test, project copies for content
// edits, free loopback ports, and the real executable run with bounded waits on its own output.
#include <functional>
#include <memory>
#include <optional>

#include "ChildProcess.h"
#include "CoreMinimal.h"
#include "JsonObject.h"

// <saved>/Scenarios/<Name>_<32 hex>/ (absolute, ending in "/"); removed after a passing test, kept
// on failure for the post-mortem.
class FScenarioDir
{
public:
    explicit FScenarioDir(const char* Name);
    ~FScenarioDir();
    FScenarioDir(const FScenarioDir&) = delete;
    FScenarioDir& operator=(const FScenarioDir&) = delete;
    const FString& Root() const { return RootPath; }
    // Root joined with a relative path (no trailing "/").
    FString operator/(FStringView Relative) const { return RootPath + FString(Relative); }

private:
    FString RootPath;
};

// A copy of the project's Content/ and Config/ at Dir/<Name>/ for -ProjectDir=; returns its path.
FString ScenarioProject(const FScenarioDir& Dir, const char* Name);


// Reads a whole file; "" when missing.
FString ReadText(const FString& Path);
// A JSON object file that parses, or null.
TSharedPtr<FJsonObject> ReadJsonObjectFile(const FString& Path);
// Waits until Path holds a JSON object for which Accept holds (a file mid-rewrite is read again).
TSharedPtr<FJsonObject> WaitForJson(const FString& Path, double TimeoutSeconds,
                                    const std::function<bool(const FJsonObject&)>& Accept = nullptr);
// A number field of a JSON object; -1 when absent.
double Number(const FJsonObject& Object, const char* Key);
// A bool field of a JSON object; false when absent.
bool Flag(const FJsonObject& Object, const char* Key);
// A string field of a JSON object; "" when absent.
FString Text(const FJsonObject& Object, const char* Key);
// The objects of an array field, in order.
TArray<TSharedPtr<FJsonObject>> Objects(const FJsonObject& Object, const char* Key);
// The names of the regular files in Folder.
TArray<FString> FilesIn(const FString& Folder);

// One run of the real executable (or a test program built on the game) with -Render=null and its
// own output file.
class FScenarioProcess
{
public:
    // Args go after the executable (the game's when null); "-Render=<Render>" is added (null unless
    // asked) and Environment ("NAME=value") joins the child's environment.
    bool Start(const TArray<FString>& Args, const FString& OutputFile, const char* Executable = nullptr,
               const char* Render = "null", const TArray<FString>& Environment = {});
    bool WaitForLine(FStringView Text, double TimeoutSeconds = 60.0) { return Child.WaitForOutput(Text, TimeoutSeconds); }
    std::optional<int> WaitForExit(double TimeoutSeconds = 60.0) { return Child.Wait(TimeoutSeconds); }
    void Terminate();
    void Signal(int Number) { Child.Signal(Number); }
    // SIGTERM, then the exit status within TimeoutSeconds.
    std::optional<int> TerminateAndWait(double TimeoutSeconds = 60.0)
    {
        Terminate();
        return WaitForExit(TimeoutSeconds);
    }
    void Kill() { Child.Kill(); }
    FString Output() const { return Child.ReadOutput(); }
    int32 CountOf(FStringView Text) const;
    // Waits until Text occurs Count times in the output.
    bool WaitForCount(FStringView Text, int32 Count, double TimeoutSeconds = 60.0);
    bool IsRunning() { return Child.IsRunning(); }

private:
    FChildProcess Child;
};

// A headless survival host on its own port and folders: Survival?listen -Port=P -KRVHeadlessHost
// -KRVStopFile=<Dir>/stop -KRVRuntimeRoot=<Dir>/rt -SavedDir=<Dir>/saved plus Extra. A stale stop
// file is deleted first; a host that could not bind its port is started again on another.
struct FHeadlessHost
{
    FString Dir;      // ends in "/"
    FString StopFile; // Dir + "stop"
    FString RuntimeRoot;
    FString SavedDir;
    int32 Port = 0; // the port of the last start
    FString Map = "Survival"; // the map it hosts, "<Map>?listen"
    std::unique_ptr<FScenarioProcess> Process = std::make_unique<FScenarioProcess>();

    explicit FHeadlessHost(const FString& InDir);
    bool Start(const TArray<FString>& Extra, const FString& OutputName = "host.txt");
    // Creates the stop file and waits for the exit status.
    std::optional<int> Stop(double TimeoutSeconds = 60.0);
    FString WorldDir(const FString& Slot = "LAN") const { return RuntimeRoot + "/Worlds/" + Slot; }
};

// A host with its server report (Dir + "r.json") and final state (Dir + "s.json") in its own folder.
struct FReportingHost : FHeadlessHost
{
    explicit FReportingHost(const FString& InDir) : FHeadlessHost(InDir) {}
    FString Report() const { return Dir + "r.json"; }
    FString Final() const { return Dir + "s.json"; }
    // Starts and waits for "KRV_WORLD_READY".
    bool StartReady(const FString& OutputName = "host.txt", const TArray<FString>& Extra = {});
};

// Waits until the host's simulation has run Seconds further (by its report), so that something
// that would happen has had its chance.
void LetHostRun(const FString& Report, double Seconds);

// Sequence numbers of the ".json" record files in a world's Journal or Snapshots folder.
TArray<int64> Sequences(const FString& Folder);
int64 Highest(const TArray<int64>& Values);

// The number after "lsn=" in the first line of Output that contains Prefix; -1 when absent.
int64 LsnAfter(const FString& Output, FStringView Prefix);

// A joining client X on its own folders: 127.0.0.1:P (or an address) -KRVJoinOnly -KRVRuntimeRoot=<Dir>/rt
// -KRVClientProfilesRoot=<Dir>/prof -KRVSettingsRoot=<Dir>/set -SavedDir=<Dir>/saved plus Extra.
struct FScenarioClient
{
    FString Dir; // ends in "/"
    const char* Program = nullptr; // the game's executable when null
    const char* Render = "null";   // the render mode of the next join
    TArray<FString> Environment; // "NAME=value", e.g. a display for a window
    std::unique_ptr<FScenarioProcess> Process = std::make_unique<FScenarioProcess>();

    explicit FScenarioClient(const FString& InDir);
    bool Join(int32 Port, const TArray<FString>& Extra = {}, const FString& OutputName = "client.txt");
    // The same with the address as given (first argument).
    bool JoinAddress(const FString& Address, const TArray<FString>& Extra = {}, const FString& OutputName = "client.txt");
    FString Diagnostics() const { return Dir + "rt/Diagnostics"; }
    FString Profiles() const { return Dir + "prof"; }
};
