#pragma once
// One helper for every test that spawns a process: output goes to a file of its own, the child
// dies with its parent, waits are bounded, and only our own child is ever signalled.
#include <optional>

#include "Containers.h"

struct FChildRunResult
{
    int Status = -1; // -1 when it did not end in time (it is killed then)
    FString Output;
};

// A UDP port free on 127.0.0.1 at this moment (the kernel picks it), for a child to listen on; 0
// when none could be had.
uint16 FindFreeLoopbackUdpPort();

class FChildProcess
{
public:
    // Runs to the end with output in a fresh file under the saved folder.
    static FChildRunResult RunToCompletion(const FString& Executable, const TArray<FString>& Args,
                                           double TimeoutSeconds = 60.0);

    FChildProcess() = default;
    ~FChildProcess();
    FChildProcess(const FChildProcess&) = delete;
    FChildProcess& operator=(const FChildProcess&) = delete;

    // Starts Executable with Args; standard output and error both go to OutputFile. Each NAME=value
    // of ExtraEnvironment replaces the inherited NAME.
    bool Start(const FString& Executable, const TArray<FString>& Args, const FString& OutputFile,
               const TArray<FString>& ExtraEnvironment = {});
    // Exit status (or 128 + signal) once the child ended within TimeoutSeconds; nullopt otherwise.
    std::optional<int> Wait(double TimeoutSeconds);
    bool IsRunning();
    // Sends Signal to our child only.
    void Signal(int Signal);
    // SIGKILL and reap.
    void Kill();
    FString ReadOutput() const;
    // Polls the output until it contains Text; false on timeout or when the child ended first.
    bool WaitForOutput(FStringView Text, double TimeoutSeconds);
    int GetPid() const { return Pid; }

private:
    int Pid = -1;
    std::optional<int> ExitStatus;
    FString OutputPath;
};
