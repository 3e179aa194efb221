// The scenario host: the engine's frame loop with a small game of its own, on ENet. Every role
// runs it: "Practice?listen?game=NetProbeGameMode -Port=N" hosts, "127.0.0.1:N?Name=X" joins.
// Lines starting "NetProbe" are what the scenarios read.
#include <exception>

#include "CoreMinimal.h"
#include "EngineLoop.h"
#include "NetSession.h"

// A pawn whose counter only its owner may see.
class ANetProbePawn : public APawn
{
    DECLARE_CLASS(ANetProbePawn, APawn)
    ANetProbePawn()
    {
        SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
        SetReplicates(true);
        NetUpdateFrequency = 30.f;
        PrimaryActorTick.bCanEverTick = true;
    }
    FString OwnerName;
    int32 Counter = 0;

    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override
    {
        Super::GetLifetimeReplicatedProps(OutLifetimeProps);
        DOREPLIFETIME(ANetProbePawn, OwnerName);
        DOREPLIFETIME_WITH_NOTIFY(ANetProbePawn, Counter, COND_OwnerOnly, OnRep_Counter);
    }
    void OnRep_Counter() { UE_LOG(LogTemp, Display, "NetProbe counter owner=%s value=%d", OwnerName.c_str(), Counter); }
    void PossessedBy(AController* NewController) override
    {
        APawn::PossessedBy(NewController);
        if (HasAuthority() && NewController && NewController->PlayerState)
            OwnerName = NewController->PlayerState->GetPlayerName();
    }
    void Tick(float DeltaSeconds) override
    {
        APawn::Tick(DeltaSeconds);
        if (HasAuthority())
            Counter = static_cast<int32>(GetWorld()->GetTimeSeconds() * 10.0);
    }
    void BeginPlay() override
    {
        APawn::BeginPlay();
        if (!HasAuthority())
            UE_LOG(LogTemp, Display, "NetProbe pawn owner=%s begins", OwnerName.c_str());
    }
    void EndPlay(EEndPlayReason::Type Reason) override
    {
        if (!HasAuthority())
            UE_LOG(LogTemp, Display, "NetProbe EndPlay owner=%s", OwnerName.c_str());
        APawn::EndPlay(Reason);
    }
};
IMPLEMENT_CLASS(ANetProbePawn)

class ANetProbeGameMode : public AGameModeBase
{
    DECLARE_CLASS(ANetProbeGameMode, AGameModeBase)
    ANetProbeGameMode() { DefaultPawnClass = ANetProbePawn::StaticClass(); }
    static constexpr const char* RefusalText = "Sala llena: no caben mas jugadores (Unwelcome).";
    void PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId, FString& ErrorMessage) override
    {
        AGameModeBase::PreLogin(Options, Address, UniqueId, ErrorMessage);
        if (ErrorMessage.empty() && UGameplayStatics::HasOption(Options, "Unwelcome"))
            ErrorMessage = RefusalText;
    }
    void PostLogin(APlayerController* NewPlayer) override
    {
        AGameModeBase::PostLogin(NewPlayer);
        if (NewPlayer->NetConnection)
            UE_LOG(LogTemp, Display, "NetProbe PostLogin name=%s", NewPlayer->PlayerState->GetPlayerName().c_str());
    }
    void Logout(AController* Exiting) override
    {
        UE_LOG(LogTemp, Display, "NetProbe Logout name=%s", Exiting->PlayerState ? Exiting->PlayerState->GetPlayerName().c_str() : "");
        AGameModeBase::Logout(Exiting);
    }
};
IMPLEMENT_CLASS(ANetProbeGameMode)

namespace
{
// ENet that connects with the previous net version (a client of an older build).
class FOlderVersionTransport final : public INetTransport
{
public:
    bool Listen(uint16 Port, FString& OutError) override { return Inner.Listen(Port, OutError); }
    FNetPeerId Connect(const FString& Host, uint16 Port, uint32 ConnectData, FString& OutError) override
    {
        return Inner.Connect(Host, Port, ConnectData - 1, OutError);
    }
    void Send(FNetPeerId Peer, ENetSendChannel Channel, const uint8* Data, size_t Size) override { Inner.Send(Peer, Channel, Data, Size); }
    void Disconnect(FNetPeerId Peer, uint32 Reason) override { Inner.Disconnect(Peer, Reason); }
    void Abort(FNetPeerId Peer, uint32 Reason) override { Inner.Abort(Peer, Reason); }
    int32 GetPeerCount() const override { return Inner.GetPeerCount(); }
    bool Poll(FNetTransportEvent& Out) override { return Inner.Poll(Out); }
    void Flush() override { Inner.Flush(); }
    uint32 GetRoundTripMs(FNetPeerId Peer) const override { return Inner.GetRoundTripMs(Peer); }
    FString GetPeerAddress(FNetPeerId Peer) const override { return Inner.GetPeerAddress(Peer); }
    uint16 GetBoundPort() const override { return Inner.GetBoundPort(); }
    uint64 GetWireBytesSent() const override { return Inner.GetWireBytesSent(); }

private:
    FEnetTransport Inner;
};

const char* WorldName(UWorld* World) { return World ? World->GetMapName().c_str() : "none"; }

int RunProbe(int argc, char** argv)
{
    FCommandLine::Set(argc, argv);
    FNetModule::StartupModule();
    if (FParse::Param(FCommandLine::Get(), "NetProbeOlderVersion"))
        FEngineLoopHooks::Get().JoinAddress = [](FEngineLoop& Loop, const FString& URL) {
            return NetJoinFromEngineLoop(Loop, URL, std::make_unique<FOlderVersionTransport>());
        };
    EnsureEngine();
    GEngine->OnNetworkFailure.AddLambda([](UWorld* World, UNetDriver*, ENetworkFailure::Type Failure, const FString& Text) {
        UE_LOG(LogTemp, Display, "NetProbe failure %s world=%s: %s", LexToString(Failure), WorldName(World), Text.c_str());
    });
    GEngine->OnTravelFailure.AddLambda([](UWorld* World, ETravelFailure::Type Failure, const FString& Text) {
        UE_LOG(LogTemp, Display, "NetProbe travel failure %s world=%s: %s", LexToString(Failure), WorldName(World), Text.c_str());
    });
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
