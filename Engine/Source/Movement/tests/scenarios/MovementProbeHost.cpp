// The movement scenarios' game as a process of its own: the engine's frame loop on ENet with the
// collision module. "Practice?listen?game=MoveTestGameMode -Port=N" hosts, "127.0.0.1:N?Name=X"
// joins; -MoveProbeWalk makes the client walk the script. Every process logs the pose of every
// pawn twice a second ("MoveProbe pose ...").
#include <exception>

#include "CoreMinimal.h"
#include "EngineLoop.h"
#include "MovementNetGame.h"
#include "NetSession.h"
#include "WorldCollision.h"

namespace
{
int RunProbe(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FPhysicsModule::StartupModule();
    FNetModule::StartupModule();
    AMoveTestPawn::bWalkWhenOwned = FParse::Param(FCommandLine::Get(), "MoveProbeWalk");
    AMoveTestPawn::DefaultPoseLogInterval = 0.5;
    return RunEngineLoop();
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        return RunProbe(argc, argv);
    }
    catch (const std::exception& E)
    {
        UE_LOG(LogTemp, Fatal, "Unhandled exception: %s", E.what());
    }
}
