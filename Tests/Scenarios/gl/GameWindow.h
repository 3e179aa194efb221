/*
 * Starts the game on a given X display, finds its window by title, sends it keys and clicks and
 * reads the screen back as PNG. Start has to succeed before Key or Click, because it stores the
 * window id they address. Captures take the whole root window, so they need only the display.
 */
#pragma once
// A game in a real window on a private X display, driven with xdotool and captured with ImageMagick's
// import: shared by the window scenarios.
#include "PlatformTime.h"
#include "ScenarioHarness.h"
#include "Screenshot.h"
#include "XvfbDisplay.h"

class FGameWindow
{
public:
    FGameWindow(const FScenarioDir& InDir, const FString& InDisplay, const FString& InArtifacts = KRV_HUD_ARTIFACTS)
        : Dir(InDir), Display(InDisplay), Artifacts(InArtifacts)
    {
    }
    // Held by reference, so the scenario directory must outlive this object.
    const FScenarioDir& Dir;
    FString Display, Artifacts, Window;
    FScenarioProcess Game;
    int32 Steps = 0;

    // A standalone game (Map "Survival") or a join-only client (Map "127.0.0.1:<port>").
    bool Start(const char* Output, const FString& Map = "Survival", bool bJoinOnly = false)
    {
        TArray<FString> Args = {Map, "-KRVRuntimeRoot=" + (Dir / "rt"), "-SavedDir=" + (Dir / "saved"),
                                "-KRVSettingsRoot=" + (Dir / "settings"), "-KRVClientProfilesRoot=" + (Dir / "profiles")};
        if (bJoinOnly)
            Args.push_back("-KRVJoinOnly");
        if (!Game.Start(Args, Dir / Output, nullptr, "window", {"DISPLAY=" + Display}))
            return false;
        if (!Game.WaitForLine("KRV_PRESENTATION_READY", 90.0))
            return false;
        FString Found;
        if (!RunXTool("/usr/bin/xdotool", Display, {"search", "--sync", "--name", "Emberhold"}, Step(), &Found))
            return false;
        // The search prints one id per line and the first is taken; --sync has already waited for
        // a match.
        Window = TrimStartAndEnd(SplitString(Found, '\n', true).front());
        RunXTool("/usr/bin/xdotool", Display, {"windowfocus", Window}, Step());
        FPlatformProcess::Sleep(0.5);
        return true;
    }
    void Key(const char* Name)
    {
        RunXTool("/usr/bin/xdotool", Display, {"key", "--window", Window, Name}, Step());
        FPlatformProcess::Sleep(0.4);
    }
    void Click(int32 X, int32 Y)
    {
        // The position is relative to the window, but the chained click names no window and goes
        // to whatever lies under the pointer.
        RunXTool("/usr/bin/xdotool", Display,
                 {"mousemove", "--window", Window, LexToString(X), LexToString(Y), "click", "1"}, Step());
        FPlatformProcess::Sleep(0.4);
    }
    // The screen into <Artifacts>/<Name>.png.
    bool Capture(const char* Name)
    {
        return RunXTool("/usr/bin/import", Display, {"-window", "root", Artifacts + "/" + Name + ".png"}, Step());
    }
    // The same, read back.
    bool Capture(const char* Name, int32& OutW, int32& OutH, TArray<uint8>& OutRgba)
    {
        // False covers both a failed capture and an unreadable PNG; the reader's error text is
        // dropped.
        FString Error;
        return Capture(Name) && ReadPngFile(Artifacts + "/" + Name + ".png", OutW, OutH, OutRgba, Error);
    }

private:
    // Counts up before use, so the logs are xtool_1.txt, xtool_2.txt and so on, and no tool run
    // reuses another's file.
    FString Step() { return Dir / ("xtool_" + LexToString(++Steps) + ".txt"); }
};
