#pragma once
// The order of play and the frame loop shared by the game executable and test hosts.
#include <functional>

#include "Engine.h"

// Process-wide events other modules hook at start-up (no static registration: call your
// module's init function from main before RunEngineLoop).
struct FWorldDelegates
{
    // Every new world (game or created), right after creation: install collision, etc.
    static TMulticastDelegate<UWorld*>& OnPostWorldInitialization();
    // A world about to be torn down.
    static TMulticastDelegate<UWorld*>& OnWorldCleanup();
};

struct FEngineLoopHooks
{
    // Makes the listen driver of a "?listen" world (networking). Without it the world is a listen
    // server without sockets.
    std::function<std::unique_ptr<IWorldNetDriver>(UWorld* World, const FString& Options)> CreateListenDriver;
    // Joins the host at Address ("127.0.0.1:7777") with the URL options; false if it cannot start.
    std::function<bool(UGameInstance* GameInstance, const FString& Address, const FString& Options)> JoinAddress;
    static FEngineLoopHooks& Get();
};

// A parsed start URL: "Survival?listen?game=X".
struct FStartUrl
{
    FString Map;
    FString Options; // "?listen?game=X" (with the leading "?"), or ""
    bool bIsAddress = false;
};

// Map names are letters, digits and "_"; an address is host:port. Anything else is Fatal.
FStartUrl ParseStartUrl(const FString& Argument);
// The start argument of the command line: the first that is not a switch ("-X" or "Key=Value").
FString GetStartArgument();
// -FixedDeltaSeconds= as a number in (0, 1]; 0 when absent; Fatal when ill-formed.
double ParseFixedDeltaSeconds(const FString& CommandLine);

// Map files: Content/Maps/<Name>.json, found ignoring case; Fatal on any content fault.
void LoadMapInto(UWorld* World, const FString& MapName);
FString FindMapFile(const FString& MapName);
// Spawns the file's actors and player starts into World (the map name is the file's base name).
void LoadMapFileInto(UWorld* World, const FString& Path);
// The map's game mode class from Config/DefaultGame.ini ("?game=" overrides); Fatal when unregistered.
UClass* FindGameModeClassForMap(const FString& MapName, const FString& Options);

class FEngineLoop
{
public:
    // Brings up the engine, the game instance and the map with its players, then begins play.
    void Init(const FStartUrl& Url, double FixedDeltaSeconds);
    // Replaces the world: the old one ends play (LevelTransition) and goes, the same game instance
    // and local player enter the new map in the order of play.
    void LoadMap(const FStartUrl& Url);
    // Travels at the end of the current frame (a later request in the frame replaces it).
    void RequestTravel(const FStartUrl& Url) { PendingTravel = Url, bTravelPending = true; }
    // The loop that is running (null outside one).
    static FEngineLoop* GetCurrent();
    // One frame: delta, network receive, input, tick groups, timers, HUD and render, network
    // send, collection, sleep to the frame cap.
    void Tick();
    // EndPlay(Quit) for every begun actor, the world torn down, the game instance shut down.
    int32 Exit();
    UWorld* GetWorld() const { return World; }
    UGameInstance* GetGameInstance() const { return GameInstance; }
    uint64 GetFrameCount() const { return Frames; }

private:
    void DrawHUDs(float DeltaSeconds);
    void TearDownWorld(EEndPlayReason::Type Reason);
    UWorld* World = nullptr;
    FStartUrl PendingTravel;
    bool bTravelPending = false;
    UGameInstance* GameInstance = nullptr;
    double FixedDelta = 0.0;
    double LastFrameStart = 0.0;
    uint64 Frames = 0;
};

// Test hosts that link no game module: the engine's own game instance and local player in place
// of the classes Config/DefaultGame.ini names (in memory only).
void UseEngineDefaultClassesForTests();

// The whole run from the current command line: signals, Init, frames until an exit request,
// Exit; returns the requested status.
int32 RunEngineLoop();
