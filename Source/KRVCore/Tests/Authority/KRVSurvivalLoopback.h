/*
 * Runs host and client as two worlds in one process, joined by an in-memory network that moves
 * only when a test steps it. Set-up brings the host to an active authority first, then lets the
 * client join and steps frames until both sides have the pawn. Tests then act on the host's world
 * or record, step, and compare the client's copies. Tear-down takes the client apart before the
 * host and puts the process's command line back.
 */
#pragma once
// The real survival authority as a listen host on the loopback network (full start-up, its own
// save slot and client profile) and one client admitted through the native session.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "EngineLoop.h"
#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVNativeSession.h"
#include "Authority/KRVSliceActors.h"
#include "Checks/KRVWorldFixtures.h"
#include "NetSession.h"
#include "NetWorld.h"
#include "PlatformFile.h"
#include "NavigationSystem.h"
#include "WorldCollision.h"

namespace KRVLoopback
{
// Leaves BeginPlay to the caller, because the host must first spawn and initialise its game mode
// while a client has none to wait for.
inline UWorld* OpenSurvivalWorld(UGameInstance* GI, ENetMode Mode)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, FName("Survival"));
    World->SetNetMode(Mode);
    World->SetGameInstance(GI);
    GI->SetWorld(World);
    // Net mode and game instance are set before this, so whatever the map load spawns finds them
    // in place.
    LoadMapInto(World, "Survival");
    return World;
}

inline UWorld* OpenSurvivalClientMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    if (Map != "Survival")
    {
        Error = "No map named " + Map;
        return nullptr;
    }
    UWorld* World = OpenSurvivalWorld(GI, Mode);
    World->BeginPlay();
    return World;
}

// The survival authority as a listen host on the loopback network, its own save slot and client
// profile, and one joined client.
class FSurvivalLoopbackTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        SavedLine = FCommandLine::Get();
        const FString Tag = FGuid::NewGuid().ToString();
        // The fresh GUID keeps tests from sharing a save slot or profile. It has to be on the
        // command line before the game mode starts up.
        FCommandLine::Set(SavedLine + " -KRVSaveSlot=Loopback_" + Tag + " -KRVClientProfile=Loopback_" + Tag);

        HostGI = NewObject<UGameInstance>();
        World = OpenSurvivalWorld(HostGI, NM_ListenServer);
        Mode = World->SpawnActor<AKRVGameMode>();
        World->SetGameMode(Mode);
        FString Error;
        Mode->InitGame("Survival", FString(), Error);
        Mode->InitGameState();
        // The game mode is registered and initialised by now. Listening starts only after this
        // start-up has left the authority active, so no join can arrive earlier.
        World->BeginPlay();
        ASSERT_TRUE(Mode->AuthorityActive);
        ASSERT_TRUE(UNetDriver::Listen(World, std::make_unique<FLoopbackTransport>(Network), 7777, Error)) << Error;

        ClientGI = NewObject<UGameInstance>();
        ClientGI->CreateLocalPlayer(UKRVNativeLocalPlayer::StaticClass());
        Session = std::make_unique<FNetClientSession>(ClientGI, FNetTravel{&OpenSurvivalClientMap, "Survival"});
        Session->Join("127.0.0.1:7777", std::make_unique<FLoopbackTransport>(Network));
        // Admission takes several network round trips, so it is polled for at most 600 frames,
        // which is 10 simulated seconds at 1/60 s. The pawn checks come first because ProfileReady
        // is read through the pointer.
        for (int32 Frame = 0; Frame < 600 && !(HostPawn() && ClientPawn() && ClientPawn()->ProfileReady); ++Frame)
            Step();
        ASSERT_TRUE(HostPawn() && ClientPawn() && ClientPawn()->ProfileReady) << "the client was not admitted";
        ASSERT_EQ(Mode->JoinedBodies.Num(), 1);
    }
    // Also runs when an assertion stops SetUp early, hence the null checks. File faults are lifted
    // first, so the host's shutdown runs without them.
    void TearDown() override
    {
        FaultScope.reset();
        Session.reset();
        if (UWorld* W = ClientGI ? ClientGI->GetWorld() : nullptr)
            W->DestroyWorld(true);
        if (World)
        {
            World->EndPlayAll(EEndPlayReason::Quit);
            World->DestroyWorld(true);
        }
        DestroyAllObjects();
        GEngine = nullptr;
        FCommandLine::Set(SavedLine);
    }
    // One frame advances the network, then the host, then the client, all by the same Dt.
    void Step(int32 Frames = 1)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Network.Step(Dt);
            NetTickWorld(World, Dt);
            Session->Tick(Dt);
        }
    }
    AKRVCharacter* HostPawn() const
    {
        // A controller without a net connection is local to the host and is skipped.
        for (APlayerController* Controller : World->GetPlayerControllers())
            if (Controller->NetConnection)
                return Cast<AKRVCharacter>(Controller->GetPawn());
        return nullptr;
    }
    // The client's own copy of its pawn.
    AKRVCharacter* ClientPawn() const
    {
        UWorld* W = ClientGI->GetWorld();
        if (!W)
            return nullptr;
        for (TActorIterator<AKRVCharacter> It(W); It; ++It)
            if (It->IsLocallyControlled())
                return *It;
        return nullptr;
    }
    // The client's copy of a node actor.
    AKRVResource* ClientNode(FName NodeId) const
    {
        for (TActorIterator<AKRVResource> It(ClientGI->GetWorld()); It; ++It)
            if (It->NodeId == NodeId)
                return *It;
        return nullptr;
    }
    const AKRVResource* HostNode(FName NodeId) const
    {
        for (TActorIterator<AKRVResource> It(World); It; ++It)
            if (It->NodeId == NodeId)
                return *It;
        return nullptr;
    }
    // Moves the body in front of Node (the host's correction reaches the client) and turns the
    // client's view onto it.
    void StandBefore(const AKRVResource* Node)
    {
        // Stands 140 units from the node on its -X side, facing +X: a node at X 1000, Y 500 puts
        // the body at 860, 500. Z is fixed at 90 whatever the node's height.
        const FVector At = Node->GetActorLocation() - FVector(140, 0, 0);
        ASSERT_TRUE(HostPawn()->TeleportTo(FVector(At.X, At.Y, 90), FRotator(0, 0, 0)));
        Step(30);
        FVector Eye;
        FRotator Unused;
        HostPawn()->GetActorEyesViewPoint(Eye, Unused);
        // The aim starts from the host pawn's eye, read after the teleport has settled, but is set
        // on the client's controller so that it reaches the host over the network.
        ClientGI->GetFirstLocalPlayerController()->SetControlRotation((Node->GetActorLocation() - Eye).Rotation());
        Step(30);
        // Compares pointers in the host's world, so Node must come from HostNode, not ClientNode.
        ASSERT_EQ(HostPawn()->FindGatherTarget(), Node) << "the host sees the client aim at the node";
    }
    // NodeId must exist in the record, since the lookup is dereferenced unchecked.
    int32 Live(FName NodeId) const { return *Mode->Store->Record.Nodes.Find(NodeId); }

    static constexpr float Dt = 1.f / 60.f;
    FString SavedLine;
    // Declared before Session, so it outlives the session whose transport uses it.
    FLoopbackNetwork Network{29};
    UGameInstance* HostGI = nullptr;
    UGameInstance* ClientGI = nullptr;
    UWorld* World = nullptr;
    AKRVGameMode* Mode = nullptr;
    std::unique_ptr<FNetClientSession> Session;
    FFaultInjectingPlatformFile Faults;
    std::optional<FScopedPlatformFile> FaultScope;
};
} // namespace KRVLoopback
