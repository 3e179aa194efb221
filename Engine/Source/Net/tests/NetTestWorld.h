#pragma once
// The game world a network test or fuzz target opens for a map: a game mode of GameModeClass
// unless it is a client world, then play begins.
#include "NetSession.h"

inline UWorld* OpenNetTestWorld(UGameInstance* GI, const FString& Map, ENetMode Mode, UClass* GameModeClass)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, NAME_None);
    World->SetMapName(Map);
    World->SetNetMode(Mode);
    World->SetGameInstance(GI);
    GI->SetWorld(World);
    if (Mode != NM_Client)
    {
        auto* GameMode = Cast<AGameModeBase>(World->SpawnActor(GameModeClass));
        World->SetGameMode(GameMode);
        FString InitError;
        GameMode->InitGame(Map, FString(), InitError);
        GameMode->InitGameState();
    }
    World->BeginPlay();
    return World;
}
