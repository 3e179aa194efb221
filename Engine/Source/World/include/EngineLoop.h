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

class FEngineLoop;

// A join the loop keeps while it runs (networking implements it).
class IEngineNetJoin
{
public:
    virtual ~IEngineNetJoin() = default;
    // Every frame: in place of the world's frame while the join is pending (the game instance has
    // no world), after it otherwise. A failure seen meanwhile ends the world and opens the default map.
    virtual void Tick(float DeltaSeconds) = 0;
};

struct FEngineLoopHooks
{
    // Makes a "?listen" world a listening host (networking): installs its net driver, or ends the
    // process when it cannot listen. Without it the world is a listen server without sockets.
    std::function<void(UWorld* World, const FString& Options)> Listen;
    // Starts the join of URL ("address[:port]?options"); a join that cannot start falls back to
    // the default map itself.
    std::function<std::unique_ptr<IEngineNetJoin>(FEngineLoop& Loop, const FString& URL)> JoinAddress;
    static FEngineLoopHooks& Get();
};

// A parsed start URL: "Survival?listen?game=X".
struct FStartUrl
{
    FString Map;
    FString Options; // "?listen?game=X" (with the leading "?"), or ""
    bool bIsAddress = false;
};

// An argument with ":" or "." or equal to "localhost" is an address (the join checks it); map
// names are letters, digits and "_", anything else is Fatal.
FStartUrl ParseStartUrl(const FString& Argument);
// The start argument of the command line: the first that is not a switch ("-X" or "Key=Value").
FString GetStartArgument();
// -FixedDeltaSeconds= as a number in (0, 1]; 0 when absent; Fatal when ill-formed.
double ParseFixedDeltaSeconds(const FString& CommandLine);

// Map files: Content/Maps/<Name>.json, found ignoring case; Fatal on any content fault.
void LoadMapInto(UWorld* World, const FString& MapName);
FString FindMapFile(const FString& MapName);
// A well-formed map name with a file in Content/Maps (a host's map a client may lack).
bool HasMapFile(const FString& MapName);
// Spawns the file's actors and player starts into World (the map name is the file's base name).
void LoadMapFileInto(UWorld* World, const FString& Path);
// The map's game mode class from Config/DefaultGame.ini ("?game=" overrides); Fatal when unregistered.
UClass* FindGameModeClassForMap(const FString& MapName, const FString& Options);

// Ends World: EndPlay(Reason) for every begun actor, the cleanup event, the local players'
// controllers cleared, the world destroyed and taken from its game instance.
void EndWorld(UWorld* World, EEndPlayReason::Type Reason);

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
    // Replaces the world with the host's map as a client world: the map's actors, no game mode and
    // no local login (the host's controller arrives). Null with the reason when the map is missing.
    UWorld* OpenClientMap(const FString& MapName, FString& OutError);
    // The loop that is running (null outside one).
    static FEngineLoop* GetCurrent();
    // One frame: delta, network receive, input, tick groups, timers, HUD and render, network
    // send, collection, sleep to the frame cap.
    void Tick();
    // EndPlay(Quit) for every begun actor, the world torn down (its net driver says goodbye), a
    // pending join left, the game instance shut down.
    int32 Exit();
    UWorld* GetWorld() const { return World; }
    UGameInstance* GetGameInstance() const { return GameInstance; }
    uint64 GetFrameCount() const { return Frames; }

private:
    void TickWorld(float DeltaF, double Delta);
    void DrawHUDs(float DeltaSeconds);
    void TearDownWorld(EEndPlayReason::Type Reason);
    UWorld* World = nullptr;
    std::unique_ptr<IEngineNetJoin> Join;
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
