/*
 * Starts the game, runs it frame by frame and shuts it down. RunEngineLoop installs signal
 * handlers, parses the start URL and calls Init, Tick and Exit in that order. Init either loads a
 * map locally or hands an address to the join hook, which can open client maps later through
 * OpenClientMap. The game instance outlives worlds and holds the current one; the loop's World
 * pointer is a copy refreshed from it. Signals and quit calls set a request that is checked
 * between the steps of a frame.
 */
#include "EngineLoop.h"

#include <signal.h>
#include <time.h>

// The delegates here and the hooks below are function-local statics, built on first use, so other
// files can register during static initialisation.
TMulticastDelegate<UWorld*>& FWorldDelegates::OnPostWorldInitialization()
{
    static TMulticastDelegate<UWorld*> Event;
    return Event;
}

TMulticastDelegate<UWorld*>& FWorldDelegates::OnWorldCleanup()
{
    static TMulticastDelegate<UWorld*> Event;
    return Event;
}

FEngineLoopHooks& FEngineLoopHooks::Get()
{
    static FEngineLoopHooks Hooks;
    return Hooks;
}

namespace
{
const char* NetModeName(ENetMode Mode)
{
    switch (Mode)
    {
    case NM_Standalone:
        return "Standalone";
    case NM_DedicatedServer:
        return "DedicatedServer";
    case NM_ListenServer:
        return "ListenServer";
    case NM_Client:
        return "Client";
    }
    return "Unknown";
}

// A missing setting gives Base. A setting that names an unknown, unrelated or abstract class is
// fatal, so callers may cast the constructed object to Base.
UClass* ConfiguredClass(const char* Section, const char* Key, UClass* Base)
{
    FString Name;
    if (!GConfig->GetString(Section, Key, Name, GGameIni))
        return Base;
    UClass* Class = FindClassByName(Name);
    if (!Class || !Class->IsChildOf(Base) || Class->IsAbstract())
        UE_LOG(LogTemp, Fatal, "Config file %s: %s \"%s\" is not a registered %s class",
               FConfigCacheIni::ResolvePath(GGameIni).c_str(), Key, Name.c_str(), Base->GetName().c_str());
    return Class;
}

void SleepUntil(double MonotonicSeconds)
{
    timespec Ts;
    // Splits the time into whole seconds and nanoseconds: 12.25 becomes 12 and 250000000. The
    // deadline is absolute on the monotonic clock, so one already past returns at once.
    Ts.tv_sec = static_cast<time_t>(MonotonicSeconds);
    Ts.tv_nsec = static_cast<long>((MonotonicSeconds - double(Ts.tv_sec)) * 1e9);
    // A signal ends the sleep early; the loop then sees the exit request.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Ts, nullptr);
}

FEngineLoop* GCurrentLoop = nullptr;

// Just records the signal, since little is allowed inside a handler; ShouldKeepRunning acts on it
// between frames.
extern "C" void KRVHandleTerminationSignal(int) { FPlatformMisc::NoteStopSignal(); }

// A signal nobody else stops on ends the loop with status 0.
bool ShouldKeepRunning()
{
    // A game that handles the signal itself is left to request the exit, so the loop keeps ticking
    // until it does.
    if (FPlatformMisc::IsStopSignalled() && !FPlatformMisc::DoesGameStopOnSignal())
        FPlatformMisc::RequestExitWithStatus(false, 0);
    return !FPlatformMisc::IsExitRequested();
}
} // namespace

FEngineLoop* FEngineLoop::GetCurrent() { return GCurrentLoop; }

void FEngineLoop::Init(const FStartUrl& Url, double FixedDeltaSeconds)
{
    GCurrentLoop = this;
    FixedDelta = FixedDeltaSeconds;
    // Must precede the first Tick, which uses GEngine without a null test.
    EnsureEngine();
    GameInstance = static_cast<UGameInstance*>(StaticConstructObject(
        ConfiguredClass("/Script/EngineSettings.GameMapsSettings", "GameInstanceClass", UGameInstance::StaticClass()), nullptr));
    // The game instance is initialised before it gets its local player, and LoadMap later logs
    // that player in.
    GameInstance->Init();
    UClass* LocalPlayerClass = ConfiguredClass("/Script/Engine.Engine", "LocalPlayerClassName", ULocalPlayer::StaticClass());
    GameInstance->CreateLocalPlayer(LocalPlayerClass);
    if (Url.bIsAddress)
    {
        FEngineLoopHooks& Hooks = FEngineLoopHooks::Get();
        if (!Hooks.JoinAddress)
            UE_LOG(LogTemp, Fatal, "Cannot join %s: this build has no networking", Url.Map.c_str());
        // The join adds the local player's login options itself.
        Join = Hooks.JoinAddress(*this, Url.Map + Url.Options);
        // May still be null while the join is pending; Tick then skips the world step and runs the
        // join alone.
        World = GameInstance->GetWorld();
        LastFrameStart = FPlatformTime::Seconds();
        return;
    }
    LoadMap(Url);
}

// Does nothing for a null world or one already marked as garbage, so ending a world twice is
// harmless.
void EndWorld(UWorld* World, EEndPlayReason::Type Reason)
{
    if (!World || World->IsGarbage())
        return;
    // Read before the world is destroyed, because the last step still needs it.
    UGameInstance* GameInstance = World->GetGameInstance();
    World->EndPlayAll(Reason);
    // Listeners run after play has ended but while the world still exists, so they can use its
    // pointer as a key.
    FWorldDelegates::OnWorldCleanup().Broadcast(World);
    // The local players outlive the world, while their controllers belong to it; the pointers are
    // cleared before the actors go.
    for (ULocalPlayer* LP : GameInstance ? GameInstance->GetLocalPlayers() : TArray<ULocalPlayer*>())
        LP->PlayerController = nullptr;
    World->DestroyWorld(true);
    // Another world may have become current in the meantime, and that one must stay set.
    if (GameInstance && GameInstance->GetWorld() == World)
        GameInstance->SetWorld(nullptr);
}

void FEngineLoop::TearDownWorld(EEndPlayReason::Type Reason)
{
    // A join may have ended the world already; the game instance knows the current one.
    World = GameInstance ? GameInstance->GetWorld() : World;
    EndWorld(World, Reason);
    World = nullptr;
}

// Opens a map for a joined client. There is no game mode and no local login here.
UWorld* FEngineLoop::OpenClientMap(const FString& MapName, FString& OutError)
{
    // Checked before the teardown, so an unknown map returns null with the current world still
    // running.
    if (!HasMapFile(MapName))
    {
        OutError = "This build has no map " + Utf8Left(MapName, 64);
        return nullptr;
    }
    TearDownWorld(EEndPlayReason::LevelTransition);
    World = UWorld::CreateWorld(EWorldType::Game, true, FName(MapName));
    // The two are linked both ways: TearDownWorld finds the world through the game instance, and
    // EndWorld finds the game instance through the world.
    World->SetGameInstance(GameInstance);
    GameInstance->SetWorld(World);
    World->SetNetMode(NM_Client);
    LoadMapInto(World, MapName);
    World->BeginPlay();
    UE_LOG(LogTemp, Display, "LoadMap map=%s gameMode=None netMode=Client", World->GetMapName().c_str());
    return World;
}

// Replaces the current world with a standalone or listen-server one. Failures are fatal because
// the old world is already gone.
void FEngineLoop::LoadMap(const FStartUrl& Url)
{
    TearDownWorld(EEndPlayReason::LevelTransition);
    // Collects the old world's objects before the new one is built, so both need not fit in memory
    // together.
    CollectGarbage();
    ULocalPlayer* LocalPlayer = GameInstance->GetFirstGamePlayer();

    // Load the map, then its game mode and the game state, then the local player, then play.
    World = UWorld::CreateWorld(EWorldType::Game, true, FName(Url.Map));
    World->SetGameInstance(GameInstance);
    GameInstance->SetWorld(World);
    // The key alone is enough: "?listen" needs no value. The net mode is set before the map's
    // contents are loaded.
    const bool bListen = UGameplayStatics::HasOption(Url.Options, "listen");
    World->SetNetMode(bListen ? NM_ListenServer : NM_Standalone);
    LoadMapInto(World, Url.Map);
    UClass* ModeClass = FindGameModeClassForMap(World->GetMapName(), Url.Options);
    // Runs before the game mode exists, and is skipped when no hook is installed.
    if (bListen && FEngineLoopHooks::Get().Listen)
        FEngineLoopHooks::Get().Listen(World, Url.Options);

    FActorSpawnParameters Params;
    // A game mode has no place in the level, so a collision at the origin must not block its
    // spawn.
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AGameModeBase* Mode = World->SpawnActor<AGameModeBase>(ModeClass, FTransform(), Params);
    if (!Mode)
        UE_LOG(LogTemp, Fatal, "Cannot spawn the game mode %s", ModeClass->GetName().c_str());
    World->SetGameMode(Mode);
    FString Error;
    // InitGame reports failure through Error, which is why the string is tested and not a return
    // value.
    Mode->InitGame(World->GetMapName(), Url.Options, Error);
    if (!Error.empty())
        UE_LOG(LogTemp, Fatal, "InitGame failed: %s", Error.c_str());
    Mode->InitGameState();

    // The local player logs in before play begins, without PreLogin.
    APlayerController* PC = Mode->Login(LocalPlayer, ROLE_SimulatedProxy, FString(), Url.Options, FUniqueNetIdRepl{}, Error);
    if (!PC)
        UE_LOG(LogTemp, Fatal, "Login of the local player failed: %s", Error.c_str());
    Mode->PostLogin(PC);
    Mode->HandleStartingNewPlayer(PC);
    // Login steps may have destroyed the controller or left it without a pawn; a live one with no
    // pawn gets a spectator pawn.
    if (!PC->IsActorBeingDestroyed() && !PC->GetPawn())
        PC->SpawnSpectatorPawn();

    World->BeginPlay();
    UE_LOG(LogTemp, Display, "LoadMap map=%s gameMode=%s netMode=%s", World->GetMapName().c_str(), Mode->GetClass()->GetName().c_str(),
           NetModeName(World->GetNetMode()));
    // Restarts the frame clock, so a three-second load does not become a three-second first delta.
    LastFrameStart = FPlatformTime::Seconds();
}

// Needs a non-null World. HUDs are filled in first and the frame is rendered after them, so
// RenderFrame comes after their EndHUD calls.
void FEngineLoop::DrawHUDs(float DeltaSeconds)
{
    IWorldRenderer* Renderer = GEngine ? GEngine->Renderer : nullptr;
    for (APlayerController* PC : World->GetPlayerControllers())
    {
        AHUD* HUD = PC->GetHUD();
        if (!HUD || HUD->IsActorBeingDestroyed() || !PC->IsLocalController())
            continue;
        // The canvas is set just for the PostRender call. With no renderer PostRender still runs,
        // with a null canvas.
        HUD->Canvas = Renderer ? Renderer->BeginHUD(HUD) : nullptr;
        HUD->PostRender();
        if (Renderer)
            Renderer->EndHUD(HUD);
        HUD->Canvas = nullptr;
    }
    if (Renderer)
        Renderer->RenderFrame(World, DeltaSeconds);
}

// Incoming network data and input come before the world's tick, and outgoing data after it, so the
// flush can send this frame's results. An exit requested on the way skips input or the tick, but
// drawing, the flush and the cleanup still run.
void FEngineLoop::TickWorld(float DeltaF, double Delta)
{
    if (IWorldNetDriver* Net = World->GetNetDriver())
        Net->TickDispatch(DeltaF);
    if (GEngine->Input && !FPlatformMisc::IsExitRequested())
        GEngine->Input->ProcessInput(World, DeltaF);
    if (!FPlatformMisc::IsExitRequested())
        World->Tick(LEVELTICK_All, Delta);
    DrawHUDs(DeltaF);
    // Fetched again, since the tick may have changed the net driver.
    if (IWorldNetDriver* Net = World->GetNetDriver())
        Net->TickFlush(DeltaF);
    World->CleanupDestroyedActors();
}

void FEngineLoop::Tick()
{
    const double Start = FPlatformTime::Seconds();
    // A fixed step ignores the clock. Otherwise the delta is the time between frame starts, held
    // at zero or above.
    const double Delta = FixedDelta > 0.0 ? FixedDelta : FMath::Max(0.0, Start - LastFrameStart);
    LastFrameStart = Start;
    ++Frames;
    GEngine->AdvanceFrameCounter();
    World = GameInstance->GetWorld();
    const float DeltaF = static_cast<float>(Delta);
    if (World)
        TickWorld(DeltaF, Delta);
    // A pending join runs alone; a join in play checks for a failure after the world's frame.
    if (Join && !FPlatformMisc::IsExitRequested())
        Join->Tick(DeltaF);
    // The join may have opened or ended a world, so the copy is refreshed.
    World = GameInstance->GetWorld();
    if (bTravelPending && !FPlatformMisc::IsExitRequested())
    {
        // Travel waits until the world's frame is over, because LoadMap destroys that world. The
        // flag is cleared first, so one set during the load is not wiped.
        bTravelPending = false;
        LoadMap(PendingTravel);
    }
    CollectGarbage();
    // The cap holds real-time runs to MaxFPS; fixed-step runs go frame after frame.
    const float MaxFPS = GEngine->GetMaxFPS();
    // The deadline counts from the frame's start, so work time is included: at 50 FPS a frame
    // begun at 10.00 sleeps until 10.02, and one that took 0.03 s does not sleep.
    if (FixedDelta <= 0.0 && MaxFPS > 0.f && !FPlatformMisc::IsExitRequested())
        SleepUntil(Start + 1.0 / MaxFPS);
}

int32 FEngineLoop::Exit()
{
    // The world ends while the game instance is still alive, since teardown reads it. The game
    // instance is then shut down and marked before the collection.
    TearDownWorld(EEndPlayReason::Quit);
    Join.reset();
    if (GCurrentLoop == this)
        GCurrentLoop = nullptr;
    if (GameInstance)
    {
        GameInstance->Shutdown();
        GameInstance->MarkAsGarbage();
    }
    CollectGarbage();
    World = nullptr;
    GameInstance = nullptr;
    return FPlatformMisc::GetRequestedExitStatus();
}

// Must run before FEngineLoop::Init, which reads both settings.
void UseEngineDefaultClassesForTests()
{
    GConfig->SetString("/Script/EngineSettings.GameMapsSettings", "GameInstanceClass", "/Script/Engine.GameInstance", GGameIni);
    GConfig->SetString("/Script/Engine.Engine", "LocalPlayerClassName", "/Script/Engine.LocalPlayer", GGameIni);
}

int32 RunEngineLoop()
{
    struct sigaction Action = {};
    Action.sa_handler = &KRVHandleTerminationSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);

    FPaths::ProjectDir();
    FPaths::ProjectSavedDir();
    FLog::OpenLogFile();
    const FStartUrl Url = ParseStartUrl(GetStartArgument());
    const double FixedDelta = ParseFixedDeltaSeconds(FCommandLine::Get());
    FEngineLoop Loop;
    // Loads the first map or starts the join, so the loop below begins with something to tick.
    Loop.Init(Url, FixedDelta);
    while (ShouldKeepRunning())
        Loop.Tick();
    // Exit comes before DestroyAllObjects, so play ends and cleanup listeners run while the
    // objects still exist.
    const int32 Status = Loop.Exit();
    DestroyAllObjects();
    GEngine = nullptr;
    FLog::Flush();
    return Status;
}
