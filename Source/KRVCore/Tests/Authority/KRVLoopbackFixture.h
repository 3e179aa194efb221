#pragma once
// Worlds opened as the survival map, and a listen host with clients on one loopback network in this
// process: the host's pawns and each client's copies of them.
#include <gtest/gtest.h>

#include <memory>

#include "EngineLoop.h"
#include "GameFramework.h"
#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "NetSession.h"
#include "NetWorld.h"
#include "WorldCollision.h"

// The survival authority without its start-up: joins go through the engine's plain login and a
// test registers the bodies it wants admitted.
class AKRVPlainLoginGameMode : public AKRVGameMode
{
    DECLARE_CLASS(AKRVPlainLoginGameMode, AKRVGameMode)
    AKRVPlainLoginGameMode() = default;
    void BeginPlay() override { AGameModeBase::BeginPlay(); }
    void PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId,
                  FString& ErrorMessage) override
    {
        AGameModeBase::PreLogin(Options, Address, UniqueId, ErrorMessage);
    }
    void PostLogin(APlayerController* NewPlayer) override { AGameModeBase::PostLogin(NewPlayer); }
    void HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer) override
    {
        AGameModeBase::HandleStartingNewPlayer_Implementation(NewPlayer);
    }
    void Logout(AController* Exiting) override { AGameModeBase::Logout(Exiting); }
};

namespace KRVLoopback
{
// The survival map opens empty; "Practice" opens with the arena's ground, walls and starts.
inline UWorld* OpenWorld(UGameInstance* GI, ENetMode Mode, UClass* GameModeClass, const FString& Map = "Survival")
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, NAME_None);
    World->SetMapName(Map);
    World->SetNetMode(Mode);
    World->SetGameInstance(GI);
    GI->SetWorld(World);
    if (Map == "Practice")
        LoadMapInto(World, Map);
    if (GameModeClass)
    {
        auto* GameMode = Cast<AGameModeBase>(World->SpawnActor(GameModeClass, FTransform::Identity));
        World->SetGameMode(GameMode);
        FString Error;
        GameMode->InitGame(Map, FString(), Error);
        GameMode->InitGameState();
    }
    World->BeginPlay();
    return World;
}

inline UWorld* OpenClientMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    if (Map != "Survival" && Map != "Practice")
    {
        Error = "No map named " + Map;
        return nullptr;
    }
    return OpenWorld(GI, Mode, Mode == NM_Client ? nullptr : AGameModeBase::StaticClass(), Map);
}

class FHostAndClients
{
public:
    explicit FHostAndClients(int32 Seed) : Network(Seed) {}

    // The listen host's world with the game mode and pawn classes, and Count clients joined to it;
    // null (a test failure) when the host cannot listen.
    UWorld* Start(UClass* GameModeClass, UClass* PawnClass, int32 Count = 2)
    {
        Host = OpenWorld(NewObject<UGameInstance>(), NM_ListenServer, GameModeClass, Map);
        Host->GetAuthGameMode()->DefaultPawnClass = PawnClass;
        FString Error;
        if (!UNetDriver::Listen(Host, std::make_unique<FLoopbackTransport>(Network), 7777, Error))
        {
            ADD_FAILURE() << Error;
            return nullptr;
        }
        for (int32 I = 0; I < Count; ++I)
        {
            auto C = std::make_unique<FClient>();
            C->GI = NewObject<UGameInstance>();
            C->GI->CreateLocalPlayer(nullptr);
            C->Session = std::make_unique<FNetClientSession>(C->GI, FNetTravel{&OpenClientMap, Map});
            C->Session->Join("127.0.0.1:7777?Name=P" + LexToString(I), std::make_unique<FLoopbackTransport>(Network));
            Clients.push_back(std::move(C));
            Step(20);
        }
        Step(10);
        return Host;
    }
    void Step(int32 Frames = 1)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Network.Step(Dt);
            NetTickWorld(Host, Dt);
            for (auto& C : Clients)
                C->Session->Tick(Dt);
        }
    }
    // The pawn of the host's ClientIndex-th remote controller.
    template <typename T>
    T* HostPawn(int32 ClientIndex) const
    {
        int32 K = 0;
        if (Host)
            for (APlayerController* Controller : Host->GetPlayerControllers())
                if (Controller->NetConnection && K++ == ClientIndex)
                    return Cast<T>(Controller->GetPawn());
        return nullptr;
    }
    // Client Viewer's copy of the host pawn of client Owner.
    template <typename T>
    T* Copy(int32 Viewer, int32 Owner) const
    {
        const T* Body = HostPawn<T>(Owner);
        UWorld* W = Viewer < Num(Clients) ? Clients[Viewer]->GI->GetWorld() : nullptr;
        if (!Body || !W)
            return nullptr;
        for (TActorIterator<T> It(W); It; ++It)
            if (It->GetPlayerState() && Body->GetPlayerState() &&
                It->GetPlayerState()->GetPlayerId() == Body->GetPlayerState()->GetPlayerId())
                return *It;
        return nullptr;
    }
    // Client I's world (null before its welcome).
    UWorld* ClientWorld(int32 I) const { return I < Num(Clients) ? Clients[I]->GI->GetWorld() : nullptr; }
    // The clients' worlds go first; the host's world is the test's to destroy.
    void DestroyClients()
    {
        for (auto& C : Clients)
            if (UWorld* W = C->GI->GetWorld())
                W->DestroyWorld(true);
        Clients.clear();
    }

    FLoopbackNetwork Network;
    // The map host and clients open ("Survival" or "Practice").
    FString Map = "Survival";
    UWorld* Host = nullptr;
    static constexpr float Dt = 1.f / 60.f;

private:
    struct FClient
    {
        UGameInstance* GI = nullptr;
        std::unique_ptr<FNetClientSession> Session;
    };
    TArray<std::unique_ptr<FClient>> Clients;
};
} // namespace KRVLoopback

// The plain-login authority without its frame tick: the request rules a test drives are the real ones.
class AKRVRequestHostMode : public AKRVPlainLoginGameMode
{
    DECLARE_CLASS(AKRVRequestHostMode, AKRVPlainLoginGameMode)
    AKRVRequestHostMode() = default;
    void Tick(float DeltaSeconds) override { AGameModeBase::Tick(DeltaSeconds); }
};

// A listen host of that authority and two clients on the loopback network.
class FRequestHostTest : public testing::Test
{
protected:
    explicit FRequestHostTest(int32 Seed) : Net(Seed) {}
    KRVLoopback::FHostAndClients Net;
    AKRVRequestHostMode* Mode = nullptr;

    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        UWorld* Host = Net.Start(AKRVRequestHostMode::StaticClass(), AKRVCharacter::StaticClass());
        ASSERT_TRUE(Host);
        Mode = Host->GetAuthGameMode<AKRVRequestHostMode>();
        ASSERT_TRUE(HostPawn(0) && HostPawn(1) && Copy(0, 0) && Copy(1, 1) && Copy(1, 0));
    }
    void TearDown() override
    {
        if (Mode)
            Mode->AuthorityActive = false;
        Net.DestroyClients();
        if (Net.Host && !Net.Host->IsGarbage())
            Net.Host->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
    }
    void Step(int32 Frames) { Net.Step(Frames); }
    AKRVCharacter* HostPawn(int32 ClientIndex) const { return Net.HostPawn<AKRVCharacter>(ClientIndex); }
    AKRVCharacter* Copy(int32 Viewer, int32 Owner) const { return Net.Copy<AKRVCharacter>(Viewer, Owner); }
};
