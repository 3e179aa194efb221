// A test host on the real frame loop: probe actors report their life cycle as log lines.
#include "EngineLoop.h"

namespace
{
// Without the LoopProbe= switch the result stays empty and none of the scenario branches below
// match.
FString Scenario()
{
    FString S;
    FParse::Value(FCommandLine::Get(), "LoopProbe=", S);
    return S;
}

class ALoopProbeActor : public AActor
{
    DECLARE_CLASS(ALoopProbeActor, AActor)
    ALoopProbeActor() { PrimaryActorTick.bCanEverTick = true; }
    int32 Index = 0;
    int32 Ticks = 0;
    void BeginPlay() override
    {
        AActor::BeginPlay();
        UE_LOG(LogTemp, Display, "PROBE_BEGINPLAY actor=%d", Index);
        // Actor 1 is the middle one of three, so the log shows what happens to the actors before
        // and after it once an exit has been requested.
        if (Scenario() == "ExitInBeginPlay" && Index == 1)
            FPlatformMisc::RequestExitWithStatus(false, 4);
    }
    void Tick(float DeltaSeconds) override
    {
        AActor::Tick(DeltaSeconds);
        ++Ticks;
        UE_LOG(LogTemp, Display, "PROBE_TICK actor=%d frame=%llu", Index, static_cast<unsigned long long>(GEngine->GetFrameCounter()));
        if (Scenario() == "ExitInFrame" && Index == 1 && GEngine->GetFrameCounter() == 3)
            FPlatformMisc::RequestExitWithStatus(false, 5);
        // Counts this actor's own ticks, not engine frames, and prints nine decimals so that a
        // small drift summed over 100 steps can be seen.
        if (Scenario() == "Time100" && Index == 0 && Ticks == 100)
        {
            UE_LOG(LogTemp, Display, "PROBE_TIME %.9f", GetWorld()->GetTimeSeconds());
            FPlatformMisc::RequestExit(false);
        }
    }
    void EndPlay(EEndPlayReason::Type Reason) override
    {
        UE_LOG(LogTemp, Display, "PROBE_ENDPLAY actor=%d reason=%d", Index, int32(Reason));
        // A later request never replaces the first one's status.
        FPlatformMisc::RequestExitWithStatus(false, 9);
        AActor::EndPlay(Reason);
    }
};

class ALoopProbeMode : public AGameModeBase
{
    DECLARE_CLASS(ALoopProbeMode, AGameModeBase)
    ALoopProbeMode() = default;
    void InitGame(const FString& MapName, const FString& Options, FString& Error) override
    {
        AGameModeBase::InitGame(MapName, Options, Error);
        // InitGame runs before the world begins play, so Index is set by the time BeginPlay reads
        // it, although SpawnActor has already returned.
        for (int32 I = 0; I < 3; ++I)
            GetWorld()->SpawnActor<ALoopProbeActor>()->Index = I;
    }
};
} // namespace

IMPLEMENT_CLASS(ALoopProbeActor)
IMPLEMENT_CLASS(ALoopProbeMode)

int main(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    // Must be bound before RunEngineLoop, which blocks until the world has come and gone.
    FWorldDelegates::OnWorldCleanup().AddLambda(
        [](UWorld* World)
        {
            int32 StillBegun = 0;
            // The bool adds 0 or 1, so the sum is the number of actors still in play at cleanup;
            // zero means none is left.
            for (TActorIterator<AActor> It(World); It; ++It)
                StillBegun += It->HasActorBegunPlay();
            UE_LOG(LogTemp, Display, "PROBE_CLEANUP stillBegun=%d", StillBegun);
        });
    UseEngineDefaultClassesForTests();
    return RunEngineLoop();
}
