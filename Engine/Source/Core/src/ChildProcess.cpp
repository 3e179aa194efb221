/*
 * Starts a program as a child process with both output streams sent to one file, then polls,
 * signals or kills it and reads that file back. Start has to succeed first, since it sets the pid
 * the other calls test. Wait and Kill reap the child and store its decoded status; once that is
 * set, no call signals the pid again, because the system may have given it to another process.
 */
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Guid.h"
#include "Paths.h"
#include "PlatformMisc.h"
#include "PlatformTime.h"

extern char** environ;

// Binds to port 0 so that the kernel picks a free port, then reads it back. Closing the socket
// releases the port, so the caller should bind it soon; 0 means failure.
uint16 FindFreeLoopbackUdpPort()
{
    const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return 0;
    sockaddr_in Addr = {};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof(Addr);
    uint16 Port = 0;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0 &&
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len) == 0)
        Port = ntohs(Addr.sin_port);
    ::close(Fd);
    return Port;
}

FChildRunResult FChildProcess::RunToCompletion(const FString& Executable, const TArray<FString>& Args,
                                               double TimeoutSeconds)
{
    FChildProcess Child;
    FChildRunResult Result;
    const FString Out = FPaths::ProjectSavedDir() + "child_" + FGuid::NewGuid().ToString() + ".out";
    if (!Child.Start(Executable, Args, Out))
        return Result;
    const std::optional<int> Status = Child.Wait(TimeoutSeconds);
    if (!Status)
        Child.Kill();
    // -1 stands for a run that timed out. The output is read after the kill, so it holds whatever
    // the child wrote until then.
    Result.Status = Status.value_or(-1);
    Result.Output = Child.ReadOutput();
    return Result;
}

FChildProcess::~FChildProcess()
{
    if (Pid > 0 && !ExitStatus)
        Kill();
}

bool FChildProcess::Start(const FString& Executable, const TArray<FString>& Args, const FString& OutputFile,
                          const TArray<FString>& ExtraEnvironment)
{
    // Pid is not cleared when the child ends, so one object starts at most one child.
    if (Pid > 0)
        return false;
    OutputPath = OutputFile;
    const int OutFd = ::open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (OutFd < 0)
        return false;
    // An extra NAME=value replaces the inherited NAME (the first match is the one getenv sees).
    const auto Overridden = [&ExtraEnvironment](FStringView Entry) {
        // The compared part includes the '=': an extra "PATH=/x" drops the inherited "PATH=/bin"
        // but keeps "PATHEXT=1".
        const size_t Eq = Entry.find('=');
        for (const FString& Extra : ExtraEnvironment)
            if (Eq != FStringView::npos && Extra.size() > Eq && FStringView(Extra).substr(0, Eq + 1) == Entry.substr(0, Eq + 1))
                return true;
        return false;
    };
    std::vector<FString> Env;
    for (char** E = environ; E && *E; ++E)
        if (!Overridden(*E))
            Env.emplace_back(*E);
    for (const FString& Extra : ExtraEnvironment)
        Env.push_back(Extra);
    // These arrays point into Executable, Args and Env, which must not change before execve. They
    // are built before the fork because a child forked from a threaded process should not allocate
    // memory.
    std::vector<char*> Argv, Envp;
    Argv.push_back(const_cast<char*>(Executable.c_str()));
    for (const FString& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    for (FString& E : Env)
        Envp.push_back(E.data());
    Envp.push_back(nullptr);
    const pid_t Parent = ::getpid();
    const pid_t Child = ::fork();
    if (Child < 0)
    {
        ::close(OutFd);
        return false;
    }
    if (Child == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died earlier, the
        // child already has another parent and would outlive it, so it leaves here.
        if (::getppid() != Parent)
            _exit(127);
        const int NullIn = ::open("/dev/null", O_RDONLY);
        if (NullIn >= 0)
            ::dup2(NullIn, STDIN_FILENO);
        ::dup2(OutFd, STDOUT_FILENO);
        ::dup2(OutFd, STDERR_FILENO);
        ::execve(Executable.c_str(), Argv.data(), Envp.data());
        // Reached only when execve fails; the message lands in the output file.
        const char Msg[] = "exec failed\n";
        (void)!::write(STDERR_FILENO, Msg, sizeof(Msg) - 1);
        _exit(127);
    }
    ::close(OutFd);
    Pid = Child;
    ExitStatus.reset();
    return true;
}

namespace
{
// Signals map as in a shell: a child ended by SIGKILL (9) gives 137.
int DecodeStatus(int Status)
{
    if (WIFEXITED(Status))
        return WEXITSTATUS(Status);
    if (WIFSIGNALED(Status))
        return 128 + WTERMSIG(Status);
    return -1;
}
} // namespace

// Polls every 10 ms without blocking. The child is checked before the deadline, so a timeout of 0
// still makes one poll. A stored status is returned again without another waitpid, which would
// fail on a reaped child.
std::optional<int> FChildProcess::Wait(double TimeoutSeconds)
{
    if (ExitStatus || Pid <= 0)
        return ExitStatus;
    const double Deadline = FPlatformTime::Seconds() + TimeoutSeconds;
    while (true)
    {
        int Status = 0;
        const pid_t R = ::waitpid(Pid, &Status, WNOHANG);
        if (R == Pid)
        {
            ExitStatus = DecodeStatus(Status);
            return ExitStatus;
        }
        if (R < 0)
            return std::nullopt;
        if (FPlatformTime::Seconds() >= Deadline)
            return std::nullopt;
        FPlatformProcess::Sleep(0.01);
    }
}

bool FChildProcess::IsRunning()
{
    return Pid > 0 && !Wait(0.0).has_value();
}

void FChildProcess::Signal(int Sig)
{
    if (Pid > 0 && !ExitStatus)
        ::kill(Pid, Sig);
}

void FChildProcess::Kill()
{
    if (Pid <= 0 || ExitStatus)
        return;
    ::kill(Pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie.
    int Status = 0;
    if (::waitpid(Pid, &Status, 0) == Pid)
        ExitStatus = DecodeStatus(Status);
}

FString FChildProcess::ReadOutput() const
{
    FString Text;
    FFileHelper::LoadFileToString(Text, OutputPath);
    return Text;
}

bool FChildProcess::WaitForOutput(FStringView Text, double TimeoutSeconds)
{
    const double Deadline = FPlatformTime::Seconds() + TimeoutSeconds;
    while (true)
    {
        if (ReadOutput().find(Text) != FString::npos)
            return true;
        // The child may write its last text after the read above and then exit, so the file is
        // read once more before giving up.
        if (!IsRunning() || FPlatformTime::Seconds() >= Deadline)
            return ReadOutput().find(Text) != FString::npos;
        FPlatformProcess::Sleep(0.02);
    }
}
