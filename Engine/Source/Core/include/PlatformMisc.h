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

    // SIGINT and SIGTERM. The frame loop ends with status 0 on one, unless the game said it stops
    // itself on them (a host that must save first); then the game reads IsStopSignalled and ends
    // through its own exit request. Safe to call from a signal handler.
    static void NoteStopSignal();
    static bool IsStopSignalled();
    static void SetGameStopsOnSignal(bool bGameStops);
    static bool DoesGameStopOnSignal();
};

struct FPlatformProcess
{
    static void Sleep(double Seconds);
    static uint32 GetCurrentProcessId();
};
