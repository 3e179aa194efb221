#pragma once
// Players, the game instance, the engine object (GEngine) and the static helpers.
#include "GameFramework.h"

class UNetDriver; // defined by the networking module

class UPlayer : public UObject
{
    DECLARE_CLASS(UPlayer, UObject)
    UPlayer() = default;
    APlayerController* PlayerController = nullptr;
};

class ULocalPlayer : public UPlayer
{
    DECLARE_CLASS(ULocalPlayer, UPlayer)
    ULocalPlayer() = default;
    // Appended to every join URL of this player.
    virtual FString GetGameLoginOptions() const { return FString(); }
    int32 ControllerId = 0;
    class UGameInstance* GetGameInstance() const;
};

namespace ENetworkFailure
{
enum Type : uint8
{
    NetDriverAlreadyExists,
    NetDriverCreateFailure,
    NetDriverListenFailure,
    ConnectionLost,
    ConnectionTimeout,
    FailureReceived,
    OutdatedClient,
    OutdatedServer,
    PendingConnectionFailure,
    NetGuidMismatch,
    NetChecksumMismatch,
};
}
const char* LexToString(ENetworkFailure::Type Failure);

namespace ETravelFailure
{
enum Type : uint8
{
    NoLevel,
    LoadMapFailure,
    InvalidURL,
    PackageMissing,
    PackageVersion,
    NoDownload,
    TravelFailure,
    CheatCommands,
    PendingNetGameCreateFailure,
    CloudSaveFailure,
    ServerTravelFailure,
    ClientTravelFailure,
};
}
const char* LexToString(ETravelFailure::Type Failure);

// Lives across map changes; one per world context (a process may hold a host and clients).
class UGameInstance : public UObject
{
    DECLARE_CLASS(UGameInstance, UObject)
    UGameInstance() = default;
    virtual void Init() {}
    virtual void Shutdown() {}
    UWorld* GetWorld() const override { return World; }
    void SetWorld(UWorld* InWorld) { World = InWorld; }
    const TArray<ULocalPlayer*>& GetLocalPlayers() const { return LocalPlayers; }
    ULocalPlayer* GetFirstGamePlayer() const { return LocalPlayers.empty() ? nullptr : LocalPlayers.front(); }
    APlayerController* GetFirstLocalPlayerController() const;
    ULocalPlayer* CreateLocalPlayer(UClass* LocalPlayerClass);
    void RemoveAllLocalPlayers();

private:
    UWorld* World = nullptr;
    TArray<ULocalPlayer*> LocalPlayers;
};

class UEngine : public UObject
{
    DECLARE_CLASS(UEngine, UObject)
    UEngine() = default;
    // Clears GEngine when it is this engine, so a collected engine never leaves it dangling.
    ~UEngine() override;

    // Frames per second the loop is held to; 0 for no cap.
    void SetMaxFPS(float MaxFPS);
    float GetMaxFPS() const { return MaxFPS; }
    uint64 GetFrameCounter() const { return FrameCounter; }
    void AdvanceFrameCounter() { ++FrameCounter; }

    // Bindings with an object are skipped once it is gone.
    TMulticastDelegate<UWorld*, UNetDriver*, ENetworkFailure::Type, const FString&> OnNetworkFailure;
    TMulticastDelegate<UWorld*, ETravelFailure::Type, const FString&> OnTravelFailure;
    void BroadcastNetworkFailure(UWorld* World, UNetDriver* NetDriver, ENetworkFailure::Type Type, const FString& Error)
    {
        OnNetworkFailure.Broadcast(World, NetDriver, Type, Error);
    }
    void BroadcastTravelFailure(UWorld* World, ETravelFailure::Type Type, const FString& Error)
    {
        OnTravelFailure.Broadcast(World, Type, Error);
    }

    // Readiness data of the background work (0 without a renderer).
    uint32 GetOutstandingShaderJobs() const { return Renderer ? Renderer->GetOutstandingShaderJobs() : 0; }
    uint32 GetPipelineCacheRemaining() const { return Renderer ? Renderer->GetPipelineCacheRemaining() : 0; }

    UFont* GetSmallFont() const;
    UFont* GetMediumFont() const;

    // Worlds announced to the engine.
    void AddWorld(UWorld* World);
    void RemoveWorld(UWorld* World);
    const TArray<UWorld*>& GetWorlds() const { return Worlds; }

    // Process-wide seams of the render and input modules (null: nothing drawn, no devices).
    IWorldRenderer* Renderer = nullptr;
    IWorldInput* Input = nullptr;

private:
    float MaxFPS = 60.f;
    uint64 FrameCounter = 0;
    TArray<UWorld*> Worlds;
    mutable UFont* SmallFont = nullptr;
    mutable UFont* MediumFont = nullptr;
};

extern UEngine* GEngine;
// Makes GEngine if there is none.
UEngine* EnsureEngine();

struct UGameplayStatics
{
    // Reads "?Key=Value" options: the value of the first option named Key (ignoring case), "" for
    // a bare "?Key" or when absent.
    static FString ParseOption(FStringView Options, FStringView Key);
    static bool HasOption(FStringView Options, FStringView Key);
    static int32 GetIntOption(FStringView Options, FStringView Key, int32 DefaultValue);

    static UGameInstance* GetGameInstance(const UObject* WorldContextObject);
    static APlayerController* GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex);
    static APawn* GetPlayerPawn(const UObject* WorldContextObject, int32 PlayerIndex);
    static AGameModeBase* GetGameMode(const UObject* WorldContextObject);
    static AGameStateBase* GetGameState(const UObject* WorldContextObject);
    static bool SetGamePaused(const UObject* WorldContextObject, bool bPaused);
    static bool IsGamePaused(const UObject* WorldContextObject);
    static void GetAllActorsOfClass(const UObject* WorldContextObject, UClass* ActorClass, TArray<AActor*>& OutActors);
    static double GetTimeSeconds(const UObject* WorldContextObject);
    static double GetRealTimeSeconds(const UObject* WorldContextObject);
    static FString GetCurrentLevelName(const UObject* WorldContextObject);
};

namespace EQuitPreference
{
enum Type : uint8
{
    Quit,
    Background,
};
}

struct UKismetSystemLibrary
{
    // A normal exit with status 0 after the current frame.
    static void QuitGame(const UObject* WorldContextObject, APlayerController* SpecificPlayer,
                         EQuitPreference::Type QuitPreference, bool bIgnorePlatformRestrictions);
};
