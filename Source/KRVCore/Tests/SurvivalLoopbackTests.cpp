// A client on the loopback network against the real survival authority: its requests travel as
// server calls, the host's rules commit them to a real store, and the answers (sentence,
// inventory, node stock) come back by replication; a failed commit reaches it as the freeze.
#include <gtest/gtest.h>

#include <optional>

#include "EngineLoop.h"
#include "KRVAuthority.h"
#include "KRVCharacter.h"
#include "KRVNativeSession.h"
#include "KRVSliceActors.h"
#include "KRVWorldFixtures.h"
#include "NetSession.h"
#include "PlatformFile.h"
#include "WorldCollision.h"

namespace
{
// Compared whole with the client's Feedback, so it has to match the host's sentence letter for
// letter.
constexpr const char* FrozenText = "No se pudo guardar. Partida detenida; progreso conservado en disco.";
constexpr float Dt = 1.f / 60.f;

// Adds up every stack of the item, since one item may be spread over several; an item that is
// absent gives 0.
int32 CountItem(const TArray<FKRVStack>& Stacks, const char* Item)
{
    int32 Count = 0;
    for (const FKRVStack& Stack : Stacks)
        Count += Stack.ItemId == FName(Item) ? Stack.Count : 0;
    return Count;
}

UWorld* OpenSurvivalWorld(UGameInstance* GI, ENetMode Mode)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, FName("Survival"));
    // The net mode and game instance are in place before the map is loaded. BeginPlay is left to
    // the caller, because the host must first set up its game mode.
    World->SetNetMode(Mode);
    World->SetGameInstance(GI);
    GI->SetWorld(World);
    LoadMapInto(World, "Survival");
    return World;
}

UWorld* OpenClientMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    // The session calls this through FNetTravel when it travels. Any other map name yields null
    // and a reason in Error, without creating a world.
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
class SurvivalLoopback : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        SavedLine = FCommandLine::Get();
        const FString Tag = FGuid::NewGuid().ToString();
        // Slot and profile share one fresh tag, so neither the host's save nor the client's
        // profile is carried over from another run.
        FCommandLine::Set(SavedLine + " -KRVSaveSlot=Loopback_" + Tag + " -KRVClientProfile=Loopback_" + Tag);

        HostGI = NewObject<UGameInstance>();
        World = OpenSurvivalWorld(HostGI, NM_ListenServer);
        // The game mode is spawned, installed and initialised before BeginPlay, and the host
        // starts listening only once its authority is known to be active.
        Mode = World->SpawnActor<AKRVGameMode>();
        World->SetGameMode(Mode);
        FString Error;
        Mode->InitGame("Survival", FString(), Error);
        Mode->InitGameState();
        World->BeginPlay();
        ASSERT_TRUE(Mode->AuthorityActive);
        ASSERT_TRUE(UNetDriver::Listen(World, std::make_unique<FLoopbackTransport>(Network), 7777, Error)) << Error;

        ClientGI = NewObject<UGameInstance>();
        ClientGI->CreateLocalPlayer(UKRVNativeLocalPlayer::StaticClass());
        Session = std::make_unique<FNetClientSession>(ClientGI, FNetTravel{&OpenClientMap, "Survival"});
        Session->Join("127.0.0.1:7777", std::make_unique<FLoopbackTransport>(Network));
        // Up to 600 frames, 10 s simulated. ClientPawn() is tested before ProfileReady is read
        // through it, as it is null until the client has a world and a body.
        for (int32 Frame = 0; Frame < 600 && !(HostPawn() && ClientPawn() && ClientPawn()->ProfileReady); ++Frame)
            Step();
        ASSERT_TRUE(HostPawn() && ClientPawn() && ClientPawn()->ProfileReady) << "the client was not admitted";
        // With exactly one joined body, HostPawn can only mean this client's.
        ASSERT_EQ(Mode->JoinedBodies.Num(), 1);
    }
    void TearDown() override
    {
        // The faults are lifted first, so the shutdown below works with the ordinary file layer
        // again.
        FaultScope.reset();
        Session.reset();
        // SetUp may have stopped at an assertion before the client or the host world existed,
        // hence the null checks here and below.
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
    // Network, host and client advance in that order. A request and its replicated answer need
    // several frames, so tests step well past the call before they look.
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
        // The host's view of the client's body, found through the one controller that has a
        // network connection.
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
        // The client must already have a world. The result is null while the node has not reached
        // it by replication.
        for (TActorIterator<AKRVResource> It(ClientGI->GetWorld()); It; ++It)
            if (It->NodeId == NodeId)
                return *It;
        return nullptr;
    }
    // Searches the host's world. The same node is a different object there than in ClientNode, so
    // match the two by NodeId and never by pointer.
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
        // 140 units back along X, where a yaw of 0 faces the node. The height is set to 90 and
        // does not follow the node's own.
        const FVector At = Node->GetActorLocation() - FVector(140, 0, 0);
        ASSERT_TRUE(HostPawn()->TeleportTo(FVector(At.X, At.Y, 90), FRotator(0, 0, 0)));
        Step(30);
        FVector Eye;
        FRotator Unused;
        HostPawn()->GetActorEyesViewPoint(Eye, Unused);
        // The aim is set on the client's controller only, so the host can learn of it only over
        // the network. The eye is read after the first wait because the angle must be taken from
        // where the body has settled.
        ClientGI->GetFirstLocalPlayerController()->SetControlRotation((Node->GetActorLocation() - Eye).Rotation());
        Step(30);
        ASSERT_EQ(HostPawn()->FindGatherTarget(), Node) << "the host sees the client aim at the node";
    }
    // Reads the host's record, not the actor. NodeId must be in it, since the lookup is
    // dereferenced unchecked.
    int32 Live(FName NodeId) const { return *Mode->Store->Record.Nodes.Find(NodeId); }

    FString SavedLine;
    FLoopbackNetwork Network{29};
    UGameInstance* HostGI = nullptr;
    UGameInstance* ClientGI = nullptr;
    UWorld* World = nullptr;
    AKRVGameMode* Mode = nullptr;
    std::unique_ptr<FNetClientSession> Session;
    // Declared before FaultScope, which refers to it; members are destroyed in reverse order, so
    // the scope goes first.
    FFaultInjectingPlatformFile Faults;
    std::optional<FScopedPlatformFile> FaultScope;
};
} // namespace

TEST_F(SurvivalLoopback, GatherCraftAndFreeze)
{
    AKRVCharacter* Client = ClientPawn();
    const FName Wood("N0_I_WOOD");
    const AKRVResource* Node = HostNode(Wood);
    ASSERT_TRUE(Node);
    StandBefore(Node);

    // Gather by hand: the sentence, the unit and the node's stock reach the client.
    const int32 Stock = Live(Wood);
    ASSERT_GT(Stock, 0);
    // Taken just before the request, so that the check for Before + 1 proves one gather makes
    // exactly one commit.
    const int64 Before = Mode->Store->Record.LastCommittedLsn;
    Client->ServerGather();
    Step(10);
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, Before + 1);
    EXPECT_EQ(Live(Wood), Stock - 1);
    EXPECT_EQ(Client->Feedback, "+1 Madera");
    EXPECT_EQ(CountItem(Client->Inventory, "I_WOOD"), 1);
    ASSERT_TRUE(ClientNode(Wood));
    // The record was checked above; this reads the client's own actor and shows that the stock was
    // replicated.
    EXPECT_EQ(ClientNode(Wood)->Remaining, Stock - 1);

    // A hand craft: the reservation answers at once, the product arrives when the timer ends.
    const FString Profile = HostPawn()->ProfileId;
    // Works on a copy so that the fibre enters through a commit like any other change. The stack
    // is stamped with the copy's own clock.
    FKRVWorldRecord Candidate = Mode->Store->Record;
    FindPlayerRecordChecked(Candidate, Profile).Inventory.push_back(KRVWorldFixtures::MakeStack("I_FIBER", 4, Candidate.SimulationSeconds));
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    Step(10);
    ASSERT_EQ(CountItem(Client->Inventory, "I_FIBER"), 4);
    Client->ServerCraft("I_CORD");
    Step(10);
    EXPECT_EQ(Client->Feedback, "Fabricando: materiales reservados y guardados.");
    // The materials are gone as soon as the craft is accepted: all 4 fibres are reserved while the
    // cord is still pending.
    EXPECT_EQ(CountItem(Client->Inventory, "I_FIBER"), 0);
    EXPECT_EQ(Client->CraftingItem, FName("I_CORD"));
    // About 330 frames, long enough for the timer to run out and the result to replicate.
    Step(static_cast<int32>(5.5f / Dt));
    EXPECT_TRUE(Client->CraftingItem.IsNone());
    EXPECT_EQ(CountItem(Client->Inventory, "I_CORD"), 1);
    // The wood gathered earlier is not part of the recipe and must survive the craft.
    EXPECT_EQ(CountItem(Client->Inventory, "I_WOOD"), 1);

    // The next commit fails: the client reads the freeze, and its later requests go unanswered.
    FFaultInjectingPlatformFile::FFault Fault;
    Fault.Op = EPlatformFileOp::Rename;
    // Only renames on a Journal path are made to fail; the rule does not match other operations.
    Fault.PathPattern = "*/Journal/*";
    Fault.Times = -1;
    Faults.AddFault(Fault);
    // The faults take effect from here, after the earlier commits have gone through.
    FaultScope.emplace(Faults);
    // No request is sent here: the host's own ticking attempts the commit that fails and closes
    // the store.
    Step(static_cast<int32>(1.5f / Dt));
    ASSERT_FALSE(Mode->Store->bOpen);
    EXPECT_EQ(Client->Feedback, FrozenText);
    const int64 Frozen = Mode->Store->Record.LastCommittedLsn;
    const int32 FrozenStock = Live(Wood);
    // Three different requests, one for an unknown item and one with an empty name. Any answer
    // would replace Feedback, so the unchanged sentence shows that none was given.
    Client->ServerGather();
    Client->ServerCraft("I_NOPE");
    Client->ServerEquip(FName());
    Step(30);
    EXPECT_EQ(Client->Feedback, FrozenText);
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, Frozen);
    EXPECT_EQ(Live(Wood), FrozenStock);
    // The replicated node agrees with the frozen record, so the client has not been shown stock
    // that was never saved.
    EXPECT_EQ(ClientNode(Wood)->Remaining, FrozenStock);
    EXPECT_EQ(CountItem(Client->Inventory, "I_CORD"), 1) << "the client keeps the last good state";
}
