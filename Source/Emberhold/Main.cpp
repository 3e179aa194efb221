// The one executable in every role: command line, project paths, log, checks, engine loop.
#include <exception>

#include "AutomationTest.h"
#include "CoreMinimal.h"
#include "EngineLoop.h"
#include "NavigationSystem.h"
#include "NetSession.h"
#include "WorldCollision.h"
#include "WorldInput.h"
#include "WorldRenderer.h"

namespace
{
int RunEmberhold(int argc, char** argv)
{
    // Comes first because the switches below, and whatever else asks for the command line, read it
    // from here.
    FCommandLine::Set(argc, argv);
    FPhysicsModule::StartupModule();
    FNavigationModule::StartupModule();
    FNetModule::StartupModule();
    const FString& Line = FCommandLine::Get();
    // Both check modes return before the render and input modules start, so they have nothing to
    // shut down.
    if (FParse::Param(Line, "ListChecks"))
    {
        ListAutomationChecks();
        return 0;
    }
    FString Filter;
    if (FParse::Value(Line, "RunChecks=", Filter))
        return RunAutomationChecks(Filter);

    InitRenderModule();
    InitInputModule();
    // The status is kept so that input and then rendering can be shut down, in reverse order of
    // their start, before it is returned.
    const int Status = RunEngineLoop();
    ShutdownInputModule();
    ShutdownRenderModule();
    return Status;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        return RunEmberhold(argc, argv);
    }
    catch (const std::exception& E)
    {
        UE_LOG(LogTemp, Fatal, "Unhandled exception: %s", E.what());
    }
    catch (...)
    {
        UE_LOG(LogTemp, Fatal, "Unhandled exception");
    }
}
