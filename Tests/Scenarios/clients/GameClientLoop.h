#pragma once
// The frame loop of a scenario client built on the game: the game's classes and login options, the
// fingerprint of the real executable (the host admits only the build it runs), and a hook after
// every frame. SIGTERM and SIGINT end it with status 0, as they end the game's own client.
#include <csignal>
#include <functional>

#include "EngineLoop.h"
#include "NavigationSystem.h"
#include "NetSession.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVNativeSession.h"
#include "WorldCollision.h"
#include "WorldInput.h"
#include "WorldRenderer.h"

namespace GameClientLoop
{
extern "C" inline void HandleTermination(int) { FPlatformMisc::RequestExitWithStatus(false, 0); }

// The client's own pawn once the host admitted it, else null.
inline AKRVCharacter* OwnAdmittedPawn(UWorld* World)
{
    for (TActorIterator<AKRVCharacter> It(World); It; ++It)
        if (It->GetLocalRole() == ROLE_AutonomousProxy && It->IsLocallyControlled() && It->ProfileReady)
            return *It;
    return nullptr;
}

// Call after FCommandLine::Set and the client's own set-up.
inline int Run(const std::function<void(UWorld*)>& AfterFrame)
{
    SetBuildFingerprintExecutableForTests(KRV_EMBERHOLD_EXE);
    std::signal(SIGTERM, &HandleTermination);
    std::signal(SIGINT, &HandleTermination);
    FPhysicsModule::StartupModule();
    FNavigationModule::StartupModule();
    FNetModule::StartupModule();
    InitRenderModule();
    InitInputModule();
    FPaths::ProjectDir();
    FPaths::ProjectSavedDir();
    FLog::OpenLogFile();

    FEngineLoop Loop;
    Loop.Init(ParseStartUrl(GetStartArgument()), ParseFixedDeltaSeconds(FCommandLine::Get()));
    while (!FPlatformMisc::IsExitRequested())
    {
        Loop.Tick();
        AfterFrame(Loop.GetWorld());
    }
    const int32 Status = Loop.Exit();
    DestroyAllObjects();
    GEngine = nullptr;
    ShutdownInputModule();
    ShutdownRenderModule();
    FLog::Flush();
    return Status;
}
} // namespace GameClientLoop
