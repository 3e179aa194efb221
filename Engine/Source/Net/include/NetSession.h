#pragma once
// A client's join, as the frame loop runs it: while the join is pending the game instance has no
// world; the welcome loads the host's map as a client world; any failure ends that world, keeps
// the game instance and opens the default map standalone.
#include "EngineLoop.h"
#include "NetWorld.h"

struct FNetTravel
{
    // Makes the world of Map for GameInstance in Mode (a client world has no game mode), sets it
    // as the instance's world and begins play; null with Error when the map cannot be loaded.
    std::function<UWorld*(UGameInstance* GameInstance, const FString& Map, ENetMode Mode, FString& Error)> OpenMap;
    FString DefaultMap = "Survival";
};

class FNetClientSession
{
public:
    FNetClientSession(UGameInstance* InGameInstance, FNetTravel InTravel);
    ~FNetClientSession();

    // Starts the join of URL ("address[:port]" then "?options"); the local player's login
    // options are appended. An address that does not parse or resolve is the network failure
    // PendingConnectionFailure with the reason, and the default map opens at once. Transport null: ENet.
    bool Join(const FString& URL, std::unique_ptr<INetTransport> Transport = nullptr);
    // One frame: the pending driver, or the world (its driver ticks inside), then any fallback.
    void Tick(float DeltaSeconds);
    // The frame loop's part of a frame (the loop ticks the world and its driver): the pending
    // driver while there is no world, then any fallback.
    void TickConnection(float DeltaSeconds);
    // Leaves on purpose (quit): the host is told at once.
    void Leave();

    bool IsPending() const { return PendingDriver != nullptr; }
    bool HasFallenBack() const { return bFellBack; }
    UWorld* GetWorld() const { return GameInstance->GetWorld(); }
    UNetDriver* GetDriver() const;

private:
    void FallBack();

    UGameInstance* GameInstance;
    FNetTravel Travel;
    std::unique_ptr<UNetDriver> PendingDriver;
    UNetDriver* Driver = nullptr;
    bool bFailed = false;
    bool bFellBack = false;
};

// The frame loop's join of URL: the host's map opens as the loop's client world; a failure opens
// the configured default map standalone. Transport null: ENet.
std::unique_ptr<IEngineNetJoin> NetJoinFromEngineLoop(FEngineLoop& Loop, const FString& URL,
                                                      std::unique_ptr<INetTransport> Transport = nullptr);

struct FNetModule
{
    // Installs listening ("?listen" with -Port=) and joining ("address[:port]") in the frame loop.
    static void StartupModule();
};
