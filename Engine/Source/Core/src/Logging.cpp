#include "Logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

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
// The thread inside the lock, so that a Fatal raised while writing does not wait for itself.
std::atomic<std::thread::id> GLogOwner;
int GLogFileFd = -1;
FLog::FHook GHook = nullptr;
void* GHookUser = nullptr;
// Lines logged by a hook reach the outputs but not the hook again.
thread_local bool tInHook = false;
thread_local bool tInFatal = false;

// A Fatal line waits this long for a lock held elsewhere, then writes without it: the process
// must end with 3 even when another thread is stuck inside a write.
constexpr std::chrono::milliseconds FatalLockWait(2000);

class FLogLock
{
public:
    explicit FLogLock(bool bFatal)
    {
        if (bFatal)
            bHeld = GLogOwner.load() != std::this_thread::get_id() && TryLockFor(FatalLockWait);
        else
        {
            LogMutex().lock();
            bHeld = true;
        }
        if (bHeld)
            GLogOwner.store(std::this_thread::get_id());
    }
    ~FLogLock()
    {
        if (!bHeld)
            return;
        GLogOwner.store(std::thread::id());
        LogMutex().unlock();
    }
    FLogLock(const FLogLock&) = delete;
    FLogLock& operator=(const FLogLock&) = delete;

private:
    // try_lock in steps rather than a timed mutex, whose timed lock the thread sanitizer cannot see.
    static bool TryLockFor(std::chrono::milliseconds Wait)
    {
        const auto Until = std::chrono::steady_clock::now() + Wait;
        for (;;)
        {
            if (LogMutex().try_lock())
                return true;
            if (std::chrono::steady_clock::now() >= Until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool bHeld = false;
};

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
}

// Writes the line under the lock, then hands it to the hook outside it: a hook may log, or trip
// a check, without waiting for a lock its own thread holds.
void Emit(const FString& Line, bool bFatal)
{
    FLog::FHook Hook = nullptr;
    void* User = nullptr;
    {
        FLogLock Lock(bFatal);
        EmitLocked(Line, bFatal);
        if (bFatal && GLogFileFd >= 0)
            ::fsync(GLogFileFd);
        Hook = GHook;
        User = GHookUser;
    }
    if (Hook && !tInHook)
    {
        tInHook = true;
        Hook(Line, User);
        tInHook = false;
    }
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
    Emit(FormatLine(Category, Verbosity, Text), false);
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
    // A second Fatal on the way out (raised by the hook of the first) only adds its line.
    const bool bFirst = !tInFatal;
    tInFatal = true;
    if (bFirst)
        Emit(FormatLine("LogTemp", ELogVerbosity::Fatal, Text), true);
    else
    {
        FLogLock Lock(true);
        EmitLocked(FormatLine("LogTemp", ELogVerbosity::Fatal, Text), true);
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
    FLogLock Lock(false);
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
    FLogLock Lock(false);
    if (GLogFileFd >= 0)
        ::close(GLogFileFd);
    GLogFileFd = -1;
}

void FLog::Flush()
{
    FLogLock Lock(false);
    if (GLogFileFd >= 0)
        ::fdatasync(GLogFileFd);
}

void FLog::SetHook(FHook Hook, void* User)
{
    FLogLock Lock(false);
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
