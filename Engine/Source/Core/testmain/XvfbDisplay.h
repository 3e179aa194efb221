#pragma once
// Tests that need an X server: a private Xvfb on a free display (-displayfd), and X tools run
// against it, each bounded in time.
#include <memory>

#include "ChildProcess.h"
#include "CoreMinimal.h"

// Starts Xvfb with one screen of Geometry ("1280x800x24"); the display (":N") or "" when none was
// reported. Two servers started at the same moment can race for one display number; the loser is
// stopped and started again.
inline FString StartXvfbDisplay(std::unique_ptr<FChildProcess>& Server, const FString& Geometry, const FString& OutputFile)
{
    for (int32 Attempt = 0; Attempt < 6; ++Attempt)
    {
        if (Server)
        {
            Server->Kill();
            Server->Wait(5.0);
            FPlatformProcess::Sleep(0.2 + 0.3 * Attempt);
        }
        Server = std::make_unique<FChildProcess>();
        if (!Server->Start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", Geometry, "-nolisten", "tcp"}, OutputFile))
            return FString();
        const double Deadline = FPlatformTime::Seconds() + 5.0;
        while (FPlatformTime::Seconds() < Deadline && Server->IsRunning())
        {
            // The display number comes on a line of its own; lines before it may tell of displays
            // already taken (a second server on the machine skips them).
            const FString Text = Server->ReadOutput();
            size_t Start = 0;
            for (size_t Newline = Text.find('\n'); Newline != FString::npos; Newline = Text.find('\n', Start))
            {
                const FString Line = Text.substr(Start, Newline - Start);
                Start = Newline + 1;
                if (!Line.empty() && Line.find_first_not_of("0123456789") == FString::npos)
                    return ":" + Line;
            }
            FPlatformProcess::Sleep(0.05);
        }
    }
    return FString();
}

// Runs Tool with Args on Display; true when it exited 0 within 20 s.
inline bool RunXTool(const char* Tool, const FString& Display, const TArray<FString>& Args, const FString& OutputFile,
                     FString* OutText = nullptr)
{
    FChildProcess Child;
    if (!Child.Start(Tool, Args, OutputFile, {"DISPLAY=" + Display}))
        return false;
    const std::optional<int> Status = Child.Wait(20.0);
    if (OutText)
        *OutText = Child.ReadOutput();
    return Status && *Status == 0;
}
