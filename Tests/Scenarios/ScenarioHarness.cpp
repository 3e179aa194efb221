/*
 * Runs the game as child processes, hosts and clients alike, and follows them from outside through
 * their output, JSON files and exit status. Each host or client works in a folder of its own and
 * makes a new FScenarioProcess whenever it starts or joins. A host has to be started first, since
 * Start picks the port that clients need, and it is stopped through a file instead of a signal.
 * Most waiting is polling against a deadline, so readers answer missing data with a null, a
 * default or an empty result.
 */
#include "ScenarioHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "JsonSerializer.h"

namespace fs = std::filesystem;

FScenarioDir::FScenarioDir(const char* Name)
{
    // The GUID keeps repeated or parallel runs of the same scenario out of each other's files.
    RootPath = FPaths::ProjectSavedDir() + "Scenarios/" + Name + "_" + FGuid::NewGuid().ToString() + "/";
    IFileManager::Get().MakeDirectory(RootPath, true);
}

FScenarioDir::~FScenarioDir()
{
    const testing::TestInfo* Info = testing::UnitTest::GetInstance()->current_test_info();
    // After a failure the folder stays, so its logs and reports can be examined. It also stays
    // when no test is running, as the info is null then.
    if (Info && !Info->result()->Failed())
    {
        std::error_code Ignored;
        fs::remove_all(RootPath, Ignored);
    }
}

FString ScenarioProject(const FScenarioDir& Dir, const char* Name)
{
    const FString Target = Dir / Name;
    IFileManager::Get().MakeDirectory(Target, true);
    // Gives the scenario its own Content and Config, which it can change without touching the
    // project's. Existing files are overwritten, so the same target can be used again; a copy
    // error throws.
    for (const char* Folder : {"Content", "Config"})
        fs::copy(FPaths::Combine(FPaths::ProjectDir(), Folder), Target + "/" + Folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return Target;
}

FString ReadText(const FString& Path)
{
    FString Text;
    FFileHelper::LoadFileToString(Text, Path);
    return Text;
}

TSharedPtr<FJsonObject> ReadJsonObjectFile(const FString& Path)
{
    FString Text;
    TSharedPtr<FJsonObject> Object;
    // A file caught half-written does not parse and gives null just like a missing one, so polling
    // callers simply try again.
    if (!FFileHelper::LoadFileToString(Text, Path) || !FJsonSerializer::Deserialize(Text, Object))
        return nullptr;
    return Object;
}

TSharedPtr<FJsonObject> WaitForJson(const FString& Path, double TimeoutSeconds,
                                    const std::function<bool(const FJsonObject&)>& Accept)
{
    const double Until = FPlatformTime::Seconds() + TimeoutSeconds;
    // The file is read before the clock is checked, so even a time-out of 0 gets one attempt.
    do
    {
        TSharedPtr<FJsonObject> Object = ReadJsonObjectFile(Path);
        if (Object && (!Accept || Accept(*Object)))
            return Object;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (FPlatformTime::Seconds() < Until);
    return nullptr;
}

double Number(const FJsonObject& Object, const char* Key)
{
    // -1 marks an absent field, which keeps it apart from a real 0. A field that may itself hold
    // -1 cannot be told apart this way.
    double Value = -1;
    Object.TryGetNumberField(Key, Value);
    return Value;
}

bool Flag(const FJsonObject& Object, const char* Key)
{
    bool Value = false;
    Object.TryGetBoolField(Key, Value);
    return Value;
}

FString Text(const FJsonObject& Object, const char* Key)
{
    FString Value;
    Object.TryGetStringField(Key, Value);
    return Value;
}

TArray<TSharedPtr<FJsonObject>> Objects(const FJsonObject& Object, const char* Key)
{
    TArray<TSharedPtr<FJsonObject>> Out;
    const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
    if (Object.TryGetArrayField(Key, Array))
        for (const TSharedPtr<FJsonValue>& Value : *Array)
            Out.push_back(Value->AsObject());
    return Out;
}

TArray<FString> FilesIn(const FString& Folder)
{
    TArray<FString> Names;
    IFileManager::Get().FindFiles(Names, Folder, "");
    return Names;
}

bool FScenarioProcess::Start(const TArray<FString>& Args, const FString& OutputFile, const char* Executable,
                            const char* Render, const TArray<FString>& Environment)
{
    TArray<FString> All = Args;
    All.push_back(FString("-Render=") + Render);
    // Null falls back to the executable the build names in KRV_EMBERHOLD_EXE.
    return Child.Start(Executable ? Executable : KRV_EMBERHOLD_EXE, All, OutputFile, Environment);
}

// SIGTERM can be handled by the process, so it may still clean up and choose its exit status. This
// call does not wait for that.
void FScenarioProcess::Terminate() { Child.Signal(SIGTERM); }

int32 FScenarioProcess::CountOf(FStringView Text) const
{
    const FString Out = Output();
    int32 Count = 0;
    // The search resumes behind each match, so overlaps do not count: "aa" occurs twice in "aaaa".
    // Text must not be empty, or the position would never advance.
    for (size_t At = Out.find(Text); At != FString::npos; At = Out.find(Text, At + Text.size()))
        ++Count;
    return Count;
}

bool FScenarioProcess::WaitForCount(FStringView Text, int32 Count, double TimeoutSeconds)
{
    const double Until = FPlatformTime::Seconds() + TimeoutSeconds;
    // Counts from the start of the output, not from this call. To wait for one more occurrence,
    // pass the earlier count plus one.
    while (CountOf(Text) < Count)
    {
        if (FPlatformTime::Seconds() >= Until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// InDir must end in a slash because paths are joined by plain concatenation: "x/host/" gives
// "x/host/stop".
FHeadlessHost::FHeadlessHost(const FString& InDir)
    : Dir(InDir), StopFile(InDir + "stop"), RuntimeRoot(InDir + "rt"), SavedDir(InDir + "saved")
{
    IFileManager::Get().MakeDirectory(Dir, true);
}

bool FHeadlessHost::Start(const TArray<FString>& Extra, const FString& OutputName)
{
    // A stop file left by an earlier Stop could end the restarted host at once.
    IFileManager::Get().Delete(StopFile);
    for (int32 Attempt = 0; Attempt < 5; ++Attempt)
    {
        // The port is free only at the moment of the probe and another process may take it before
        // the host binds it, hence up to five attempts, each with a new port.
        Port = FindFreeLoopbackUdpPort();
        TArray<FString> Args = {Map + "?listen", "-Port=" + std::to_string(Port), "-KRVHeadlessHost",
                                "-KRVStopFile=" + StopFile, "-KRVRuntimeRoot=" + RuntimeRoot, "-SavedDir=" + SavedDir};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        Process = std::make_unique<FScenarioProcess>();
        if (!Process->Start(Args, Dir + OutputName))
            return false;
        // The port is bound before play begins: a port taken since the probe ends the host with status 3.
        const double Until = FPlatformTime::Seconds() + 60.0;
        bool bRetry = false;
        while (FPlatformTime::Seconds() < Until)
        {
            const FString Out = Process->Output();
            if (Out.find("cannot listen on UDP port") != FString::npos)
            {
                // Another attempt needs both the message and exit status 3.
                bRetry = Process->WaitForExit(10.0) == 3;
                break;
            }
            if (Out.find("KRV_") != FString::npos || Out.find("LoadMap map=") != FString::npos || !Process->IsRunning())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // True means only that no port clash was seen. It is also returned when the host ended for
        // another reason or gave no sign within 60 s, so callers wait for their own ready line
        // next.
        if (!bRetry)
            return true;
    }
    return false;
}

std::optional<int> FHeadlessHost::Stop(double TimeoutSeconds)
{
    // Start passed this same path as -KRVStopFile, so creating the file asks the host to end.
    // Process must exist, so Start has to come first.
    FFileHelper::SaveStringToFile("stop", StopFile);
    return Process->WaitForExit(TimeoutSeconds);
}

bool FReportingHost::StartReady(const FString& OutputName, const TArray<FString>& Extra)
{
    TArray<FString> Args = {"-KRVServerProbeReport=" + Report(), "-KRVShutdownStateReport=" + Final()};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    // The wait is skipped when Start fails.
    return Start(Args, OutputName) && Process->WaitForLine("KRV_WORLD_READY");
}

void LetHostRun(const FString& Report, double Seconds)
{
    const TSharedPtr<FJsonObject> Now = WaitForJson(Report, 30);
    // Time is measured on the simulation's clock: with 12.5 in the report and Seconds at 3, the
    // second wait looks for 15.5. Without a first report it counts from 0. Each wait gives up
    // after 30 real seconds, and the caller is not told.
    const double From = Now ? Number(*Now, "simulationSeconds") : 0;
    WaitForJson(Report, 30, [&](const FJsonObject& R) { return Number(R, "simulationSeconds") >= From + Seconds; });
}

TArray<int64> Sequences(const FString& Folder)
{
    TArray<int64> Out;
    for (const FString& Name : FilesIn(Folder))
        if (Name.size() > 25 && Name.substr(Name.size() - 5) == ".json")
            Out.push_back(std::strtoll(Name.substr(0, 20).c_str(), nullptr, 10));
    return Out;
}

int64 Highest(const TArray<int64>& Values)
{
    // Starting at 0 makes an empty list give 0.
    int64 Max = 0;
    for (int64 V : Values)
        Max = std::max(Max, V);
    return Max;
}

int64 LsnAfter(const FString& Output, FStringView Prefix)
{
    const size_t Line = Output.find(Prefix);
    if (Line == FString::npos)
        return -1;
    const size_t At = Output.find("lsn=", Line);
    const size_t End = Output.find('\n', Line);
    // The number must be on the same line as the first Prefix: "P lsn=42" gives 42, but an "lsn="
    // found only on a later line lies past End and gives -1. A last line without a line feed is
    // accepted.
    if (At == FString::npos || (End != FString::npos && At > End))
        return -1;
    return std::strtoll(Output.c_str() + At + 4, nullptr, 10);
}

FScenarioClient::FScenarioClient(const FString& InDir) : Dir(InDir) { IFileManager::Get().MakeDirectory(Dir, true); }

bool FScenarioClient::Join(int32 Port, const TArray<FString>& Extra, const FString& OutputName)
{
    return JoinAddress("127.0.0.1:" + std::to_string(Port), Extra, OutputName);
}

bool FScenarioClient::JoinAddress(const FString& Address, const TArray<FString>& Extra, const FString& OutputName)
{
    // Separate roots keep several clients on one machine from sharing profiles, settings or saves.
    TArray<FString> Args = {Address, "-KRVJoinOnly", "-KRVRuntimeRoot=" + Dir + "rt",
                            "-KRVClientProfilesRoot=" + Dir + "prof", "-KRVSettingsRoot=" + Dir + "set",
                            "-SavedDir=" + Dir + "saved"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Process = std::make_unique<FScenarioProcess>();
    // Program, Render and Environment are read here, so a test must set them before it joins.
    return Process->Start(Args, Dir + OutputName, Program, Render, Environment);
}
