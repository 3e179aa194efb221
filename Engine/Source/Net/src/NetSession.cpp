/*
 * Runs a client's connection to a host, from parsing the address to falling back to the default
 * map. Join creates a driver that the session owns and ticks while it is pending; a welcome opens
 * the host's map and moves the driver into the new world. Failures reported by the driver only set
 * a flag, which TickConnection acts on once dispatch has returned. The adapter at the end connects
 * this to the engine loop through hooks.
 */
#include "NetSession.h"

#include "CommandLine.h"
#include "Logging.h"

FNetClientSession::FNetClientSession(UGameInstance* InGameInstance, FNetTravel InTravel)
    : GameInstance(InGameInstance), Travel(std::move(InTravel))
{
    EnsureEngine();
}

FNetClientSession::~FNetClientSession()
{
    // A join still pending says goodbye; a joined world's driver does so when the world ends.
    if (PendingDriver)
        PendingDriver->Shutdown();
}

// Covers both stages of a join, so Leave works before and after the driver moves to the world.
UNetDriver* FNetClientSession::GetDriver() const
{
    if (PendingDriver)
        return PendingDriver.get();
    return UNetDriver::Of(GameInstance->GetWorld());
}

bool FNetClientSession::Join(const FString& URL, std::unique_ptr<INetTransport> Transport)
{
    // For "host:7777?Name=Bob" the address is "host:7777" and the options are "?Name=Bob", with
    // the question mark kept. Without one, npos makes the whole string the address.
    const size_t Query = URL.find('?');
    const FString Address = URL.substr(0, Query);
    FString Options = Query == FString::npos ? FString() : URL.substr(Query);
    FString HostName, Why;
    uint16 Port = 0;
    if (!ParseNetAddress(Address, 7777, HostName, Port, Why))
    {
        // A host that cannot be reached, as far as the player is concerned; the reason never carries the address.
        GEngine->BroadcastNetworkFailure(nullptr, nullptr, ENetworkFailure::PendingConnectionFailure, Why);
        FallBack();
        return false;
    }
    if (ULocalPlayer* LP = GameInstance->GetFirstGamePlayer())
        Options += LP->GetGameLoginOptions();
    if (!Transport)
        Transport = std::make_unique<FEnetTransport>();
    PendingDriver = std::make_unique<UNetDriver>(std::move(Transport));
    // This raw pointer stays usable by the callbacks after PendingDriver has been moved into the
    // world.
    Driver = PendingDriver.get();
    // Both callbacks capture this and go with the driver into the world, so the session must
    // outlive any call the driver can still make to them.
    Driver->OnWelcome = [this](const FNetWelcome& Welcome) {
        FString Error;
        const FString Map = Welcome.Map.GetPlainText();
        UWorld* World = Travel.OpenMap ? Travel.OpenMap(GameInstance, Map, NM_Client, Error) : nullptr;
        if (!World)
        {
            GEngine->BroadcastTravelFailure(nullptr, ETravelFailure::ClientTravelFailure,
                                            Error.empty() ? "Cannot load the host's map " + Map : Error);
            // FallBack would destroy the driver that is running this callback, so it is left to
            // TickConnection.
            bFailed = true;
            return;
        }
        // From here the world owns the driver and ticks it.
        Driver->SetWorld(World);
        // The move leaves PendingDriver null, which is how the tick functions and GetDriver tell
        // that the join is over.
        World->SetNetDriver(std::move(PendingDriver));
    };
    Driver->OnFailure = [this](ENetworkFailure::Type Failure, const FString& Text) {
        GEngine->BroadcastNetworkFailure(GameInstance->GetWorld(), Driver, Failure, Text);
        bFailed = true;
    };
    FString Error;
    if (!Driver->GetCore().Connect(HostName, Port, Options, FGuid::NewGuid().ToString(), Error))
    {
        // Broadcast before falling back, because FallBack destroys the driver passed here.
        GEngine->BroadcastNetworkFailure(nullptr, Driver, ENetworkFailure::PendingConnectionFailure, Error);
        FallBack();
        return false;
    }
    return true;
}

void FNetClientSession::Tick(float DeltaSeconds)
{
    // The world ticks before the connection check, so a failure its driver reports during that
    // tick is handled in the same call. While a join is pending, the current world is not ticked
    // here.
    if (!PendingDriver)
        if (UWorld* World = GameInstance->GetWorld())
            NetTickWorld(World, DeltaSeconds);
    TickConnection(DeltaSeconds);
}

void FNetClientSession::TickConnection(float DeltaSeconds)
{
    if (PendingDriver)
    {
        UNetDriver* D = PendingDriver.get();
        D->TickDispatch(DeltaSeconds);
        // A welcome hands the driver to the new world, whose frames flush it.
        if (PendingDriver)
            D->TickFlush(DeltaSeconds);
    }
    if (bFailed)
        FallBack();
}

void FNetClientSession::Leave()
{
    if (UNetDriver* D = GetDriver())
        D->Shutdown();
}

void FNetClientSession::FallBack()
{
    // Cleared first so that one failure causes one fallback; if the default map cannot be opened,
    // that is logged and not retried on the next tick.
    bFailed = false;
    if (PendingDriver)
    {
        PendingDriver->Shutdown();
        PendingDriver.reset();
    }
    Driver = nullptr;
    EndWorld(GameInstance->GetWorld(), EEndPlayReason::LevelTransition);
    FString Error;
    UWorld* World = Travel.OpenMap ? Travel.OpenMap(GameInstance, Travel.DefaultMap, NM_Standalone, Error) : nullptr;
    if (!World)
        UE_LOG(LogTemp, Error, "Cannot open the default map %s: %s", Travel.DefaultMap.c_str(), Error.c_str());
    // Set even when no default map could be opened: it records that the join was given up, not
    // that a world exists.
    bFellBack = true;
}

namespace
{
class FEngineNetJoin final : public IEngineNetJoin
{
public:
    FEngineNetJoin(FEngineLoop& Loop, const FString& DefaultMap)
        : Session(Loop.GetGameInstance(), FNetTravel{[&Loop](UGameInstance*, const FString& Map, ENetMode Mode, FString& Error) {
                                                          if (Mode == NM_Client)
                                                              return Loop.OpenClientMap(Map, Error);
                                                          Loop.LoadMap(ParseStartUrl(Map));
                                                          return Loop.GetWorld();
                                                      },
                                                      DefaultMap})
    {
    }
    // Calls TickConnection and not Tick, so the world is not advanced from here.
    void Tick(float DeltaSeconds) override { Session.TickConnection(DeltaSeconds); }
    FNetClientSession Session;
};
} // namespace

std::unique_ptr<IEngineNetJoin> NetJoinFromEngineLoop(FEngineLoop& Loop, const FString& URL, std::unique_ptr<INetTransport> Transport)
{
    // The default map of the configuration (what an empty start argument opens).
    auto Join = std::make_unique<FEngineNetJoin>(Loop, ParseStartUrl(FString()).Map);
    // The result is not needed: when Join fails it has already broadcast the failure and fallen
    // back, and the caller still gets an object to tick.
    Join->Session.Join(URL, std::move(Transport));
    return Join;
}

void FNetModule::StartupModule()
{
    FEngineLoopHooks& Hooks = FEngineLoopHooks::Get();
    // The URL argument is ignored; listening takes its settings from the command line.
    Hooks.Listen = [](UWorld* World, const FString&) { NetListenOrDie(World, FCommandLine::Get()); };
    Hooks.JoinAddress = [](FEngineLoop& Loop, const FString& URL) { return NetJoinFromEngineLoop(Loop, URL); };
}
