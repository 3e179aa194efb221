#pragma once
// Tests that need an X server: a private Xvfb on a free display (-displayfd), and X tools run
// against it, each bounded in time.
#include "ChildProcess.h"
#include "CoreMinimal.h"

// Starts Xvfb with one screen of Geometry ("1280x800x24"); the display (":N") or "" when it did not
// report one within 20 s.
inline FString StartXvfbDisplay(FChildProcess& Server, const FString& Geometry, const FString& OutputFile)
{
    if (!Server.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", Geometry, "-nolisten", "tcp"}, OutputFile))
        return FString();
    const double Deadline = FPlatformTime::Seconds() + 20.0;
    while (FPlatformTime::Seconds() < Deadline && Server.IsRunning())
    {
        const FString Text = Server.ReadOutput();
        const size_t Newline = Text.find('\n');
        if (Newline != FString::npos && Newline > 0 && Text[0] >= '0' && Text[0] <= '9')
            return ":" + Text.substr(0, Newline);
        FPlatformProcess::Sleep(0.05);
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
