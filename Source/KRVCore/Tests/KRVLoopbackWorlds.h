#pragma once
// The worlds of the loopback tests: the survival map opened on a game instance with a game mode of
// a given class, and the travel callback a client session opens its maps with.
#include "Engine.h"
#include "GameFramework.h"

namespace KRVLoopbackWorlds
{
// GameModeClass null: no game mode (a client's world).
inline UWorld* OpenWorld(UGameInstance* GI, ENetMode Mode, UClass* GameModeClass)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, NAME_None);
    World->SetMapName("Survival");
    World->SetNetMode(Mode);
    World->SetGameInstance(GI);
    GI->SetWorld(World);
    if (GameModeClass)
    {
        auto* GameMode = Cast<AGameModeBase>(World->SpawnActor(GameModeClass, FTransform::Identity));
        World->SetGameMode(GameMode);
        FString Error;
        GameMode->InitGame("Survival", FString(), Error);
        GameMode->InitGameState();
    }
    World->BeginPlay();
    return World;
}

// Only "Survival"; a client's start-up world before it joins gets a plain game mode.
inline UWorld* OpenClientMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    if (Map != "Survival")
    {
        Error = "No map named " + Map;
        return nullptr;
    }
    return OpenWorld(GI, Mode, Mode == NM_Client ? nullptr : AGameModeBase::StaticClass());
}
} // namespace KRVLoopbackWorlds
