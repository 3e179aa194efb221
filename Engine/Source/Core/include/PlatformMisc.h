#pragma once
#include "CoreString.h"

struct FPlatformMisc
{
    // Asks the frame loop to finish the current frame, tear the world down and return Status
    // from main. The first request's status wins. bForce ends the process at once.
    static void RequestExitWithStatus(bool bForce, uint8 Status);
    static void RequestExit(bool bForce) { RequestExitWithStatus(bForce, 0); }
    static bool IsExitRequested();
    static uint8 GetRequestedExitStatus();
    static void ResetExitRequestForTests();
};

struct FPlatformProcess
{
    static void Sleep(double Seconds);
    static uint32 GetCurrentProcessId();
};
