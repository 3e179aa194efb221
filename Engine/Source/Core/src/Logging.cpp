#include "Logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "CommandLine.h"
#include "Paths.h"
#include "PlatformTime.h"

namespace
{
std::mutex& LogMutex()
{
    static std::mutex M;
    return M;
}
int GLogFileFd = -1;
FLog::FHook GHook = nullptr;
void* GHookUser = nullptr;

const char* VerbosityName(ELogVerbosity V)
{
    switch (V)
    {
    case ELogVerbosity::Fatal: return "Fatal";
    case ELogVerbosity::Error: return "Error";
    case ELogVerbosity::Warning: return "Warning";
    case ELogVerbosity::Display: return "Display";
    case ELogVerbosity::Log: return "";
    case ELogVerbosity::Verbose: return "Verbose";
    }
    return "";
}

void WriteAll(int Fd, const char* Data, size_t Size)
{
    while (Size > 0)
    {
        const ssize_t N = ::write(Fd, Data, Size);
        if (N < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        Data += N;
        Size -= static_cast<size_t>(N);
    }
}

// Caller holds the lock.
void EmitLocked(const FString& Line, bool bAlsoStdErr)
{
    const FString WithNewline = Line + "\n";
    WriteAll(STDOUT_FILENO, WithNewline.data(), WithNewline.size());
    if (bAlsoStdErr)
        WriteAll(STDERR_FILENO, WithNewline.data(), WithNewline.size());
    if (GLogFileFd >= 0)
    {
        const FString Stamped =
            Printf("[%s][%u]", FDateTime::UtcNow().ToIso8601().c_str(), static_cast<unsigned>(::getpid())) + WithNewline;
        WriteAll(GLogFileFd, Stamped.data(), Stamped.size());
    }
    if (GHook)
        GHook(Line, GHookUser);
}
} // namespace

FString FLog::FormatLine(const char* Category, ELogVerbosity Verbosity, const FString& Text)
{
    if (Verbosity == ELogVerbosity::Log)
        return Printf("%s: %s", Category, Text.c_str());
    return Printf("%s: %s: %s", Category, VerbosityName(Verbosity), Text.c_str());
}

namespace
{
// The one category's verbosity; lines above it are not written (Fatal always is).
std::atomic<ELogVerbosity> CategoryVerbosity{ELogVerbosity::Log};
} // namespace

void FLog::SetVerbosity(ELogVerbosity Verbosity) { CategoryVerbosity.store(Verbosity); }

bool FLog::IsActive(ELogVerbosity Verbosity) { return Verbosity <= CategoryVerbosity.load(); }

void FLog::WriteLine(const char* Category, ELogVerbosity Verbosity, const FString& Text)
{
    if (Verbosity == ELogVerbosity::Fatal)
        FatalLine(Text);
    if (!IsActive(Verbosity))
        return;
    const FString Line = FormatLine(Category, Verbosity, Text);
    std::lock_guard<std::mutex> Lock(LogMutex());
    EmitLocked(Line, false);
}

void FLog::Write(const char* Category, ELogVerbosity Verbosity, const char* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    const FString Text = VPrintf(Format, Args);
    va_end(Args);
    WriteLine(Category, Verbosity, Text);
}

void FLog::FatalLine(const FString& Text)
{
    {
        std::lock_guard<std::mutex> Lock(LogMutex());
        EmitLocked(FormatLine("LogTemp", ELogVerbosity::Fatal, Text), true);
        if (GLogFileFd >= 0)
            ::fsync(GLogFileFd);
    }
    _exit(3);
}

void FLog::OpenLogFileAt(const FString& Path)
{
    const FString Dir = FPaths::GetPath(Path);
    if (!Dir.empty())
        IFileManager::Get().MakeDirectory(Dir, true);
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (Fd < 0)
    {
        UE_LOG(LogTemp, Warning, "Cannot open the log file %s (%s); logging to standard output only", Path.c_str(),
               std::strerror(errno));
        return;
    }
    std::lock_guard<std::mutex> Lock(LogMutex());
    if (GLogFileFd >= 0)
        ::close(GLogFileFd);
    GLogFileFd = Fd;
}

void FLog::OpenLogFile()
{
    FString Path;
    if (FParse::Value(FCommandLine::Get(), "LogFile=", Path))
    {
        if (Path.empty() || Path[0] != '/')
            FatalLine("-LogFile= must be an absolute path");
    }
    else
        Path = FPaths::ProjectLogDir() + "Emberhold.log";
    OpenLogFileAt(Path);
}

void FLog::CloseLogFile()
{
    std::lock_guard<std::mutex> Lock(LogMutex());
    if (GLogFileFd >= 0)
        ::close(GLogFileFd);
    GLogFileFd = -1;
}

void FLog::Flush()
{
    std::lock_guard<std::mutex> Lock(LogMutex());
    if (GLogFileFd >= 0)
        ::fdatasync(GLogFileFd);
}

void FLog::SetHook(FHook Hook, void* User)
{
    std::lock_guard<std::mutex> Lock(LogMutex());
    GHook = Hook;
    GHookUser = User;
}

void KRVAssert::CheckFailed(const char* Expr, const char* File, int Line, const FString& Message)
{
    FString Text = Printf("Assertion failed: %s [File:%s] [Line: %d]", Expr, File, Line);
    if (!Message.empty())
        Text += " " + Message;
    FLog::FatalLine(Text);
}

bool KRVAssert::EnsureFailed(const char* Expr, const char* File, int Line, const FString& Message)
{
    FString Text = Printf("Ensure condition failed: %s [File:%s] [Line: %d]", Expr, File, Line);
    if (!Message.empty())
        Text += " " + Message;
    FLog::WriteLine("LogTemp", ELogVerbosity::Error, Text);
    return false;
}
