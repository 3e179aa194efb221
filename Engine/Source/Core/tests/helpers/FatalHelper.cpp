// Child process for the Fatal-path tests: argv[1] picks the path.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "CoreMinimal.h"
#include "PlatformFile.h"

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    const char* Mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(Mode, "fatal-log") == 0)
    {
        UE_LOG(LogTemp, Fatal, "Helper fatal %d", 42);
    }
    if (std::strcmp(Mode, "check") == 0)
    {
        const int Line = __LINE__ + 1;
        check(argc < 0);
        (void)Line;
    }
    if (std::strcmp(Mode, "display") == 0)
    {
        UE_LOG(LogTemp, Display, "Hello %s", "world");
        return 0;
    }
    if (std::strcmp(Mode, "logfile") == 0)
    {
        FLog::OpenLogFile();
        UE_LOG(LogTemp, Warning, "into the file");
        return 0;
    }
    if (std::strcmp(Mode, "threads") == 0 && argc > 2)
    {
        // Writers log while this thread reopens the log file and swaps the hook under them.
        int Hooked = 0;
        const FLog::FHook CountLine = [](const FString&, void* User) { ++*static_cast<int*>(User); };
        std::thread Writers[4];
        for (int T = 0; T < 4; ++T)
            Writers[T] = std::thread([T] {
                for (int N = 0; N < 200; ++N)
                    UE_LOG(LogTemp, Display, "writer %d line %d", T, N);
            });
        for (int I = 0; I < 20; ++I)
        {
            FLog::OpenLogFileAt(argv[2]);
            FLog::SetHook(I % 2 ? CountLine : nullptr, &Hooked);
            FLog::Flush();
        }
        for (std::thread& W : Writers)
            W.join();
        FLog::SetHook(nullptr, nullptr);
        FLog::CloseLogFile();
        return 0;
    }
    if (std::strcmp(Mode, "hook-logs") == 0 || std::strcmp(Mode, "hook-checks") == 0 || std::strcmp(Mode, "hook-fatal") == 0)
    {
        // A hook that logs a line of its own, trips a check, or logs a Fatal line, on every line.
        static const char* HookMode = Mode;
        FLog::SetHook(
            [](const FString& Line, void*) {
                if (std::strcmp(HookMode, "hook-logs") == 0)
                    UE_LOG(LogTemp, Display, "hook saw %d bytes", int(Line.size()));
                else if (std::strcmp(HookMode, "hook-checks") == 0)
                    check(Line.empty());
                else
                    UE_LOG(LogTemp, Fatal, "hook fatal");
            },
            nullptr);
        UE_LOG(LogTemp, Display, "first");
        UE_LOG(LogTemp, Fatal, "last");
    }
    if (std::strcmp(Mode, "project") == 0)
    {
        UE_LOG(LogTemp, Display, "project=%s saved=%s", FPaths::ProjectDir().c_str(), FPaths::ProjectSavedDir().c_str());
        return 0;
    }
    if (std::strcmp(Mode, "crash-at-call") == 0 && argc > 3)
    {
        // Four calls on this thread: open, write "a", write "b", close. A worker's call does not count.
        FFaultInjectingPlatformFile Faults;
        Faults.CrashAtCall(std::atoi(argv[3]));
        std::thread([&] {
            FPlatformFileStat St;
            Faults.Stat(argv[2], St);
        }).join();
        const int Fd = Faults.Open(FString(argv[2]) + "/crash", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        Faults.Write(Fd, "a", 1);
        Faults.Write(Fd, "b", 1);
        Faults.Close(Fd);
        return 0;
    }
    return 9;
}
