// The slice handler end to end: a listen host with the survival start-up and a client on the
// loopback network, the client's own calls and the replicated answer.
#include <gtest/gtest.h>

#include "KRVAuthority.h"
#include "KRVCharacter.h"
#include "KRVLoopbackFixture.h"
#include "KRVNativeSession.h"
#include "KRVSliceActors.h"
#include "KRVSliceRules.h"
#include "KRVWorldFixtures.h"
#include "NetSession.h"
#include "WorldCollision.h"

namespace
{
using KRVLoopback::OpenClientMap;
using KRVLoopback::OpenWorld;

// Runs a listen host and one client in the same process, joined by the in-memory network. SetUp
// prepares only the engine and the command line; the test opens the host world and joins the
// client itself, so TearDown has to cope with either one missing after an early assertion.
class SliceLoopback : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        SavedLine = FCommandLine::Get();
        // A new GUID in the slot name keeps a run from starting on the save of an earlier one.
        // TearDown puts the saved line back.
        FCommandLine::Set(SavedLine + " -KRVSaveSlot=SliceLoopback_" + FGuid::NewGuid().ToString());
    }
    void TearDown() override
    {
        // Client is still null if an assertion stopped the test before the join. The world is
        // destroyed first because it is reached through FClient, which the reset below deletes.
        if (Client && Client->GI->GetWorld())
            Client->GI->GetWorld()->DestroyWorld(true);
        Client.reset();
        if (World)
        {
            World->EndPlayAll(EEndPlayReason::Quit);
            World->DestroyWorld(true);
        }
        DestroyAllObjects();
        GEngine = nullptr;
        FCommandLine::Set(SavedLine);
    }
    // Each frame moves the network, then the host, then the client, by a fixed 1/60 s, so Step(30)
    // is half a second of simulated time whatever the machine's speed. World and Client must be
    // set, as neither is checked.
    void Step(int32 Frames)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Network.Step(Dt);
            NetTickWorld(World, Dt);
            Client->Session->Tick(Dt);
        }
    }
    AKRVCharacter* HostPawn() const
    {
        // Only a controller with a network connection belongs to a remote player, which skips one
        // that is local to the host. The result is null until such a player has a body.
        for (APlayerController* Controller : World->GetPlayerControllers())
            if (Controller->NetConnection)
                return Cast<AKRVCharacter>(Controller->GetPawn());
        return nullptr;
    }
    AKRVCharacter* ClientPawn() const
    {
        UWorld* W = Client->GI->GetWorld();
        // The client has no world until its travel has opened one, so callers polling during the
        // join get null here.
        if (!W)
            return nullptr;
        // Bodies of other players could also be in this world; local control picks out the
        // client's own.
        for (TActorIterator<AKRVCharacter> It(W); It; ++It)
            if (It->IsLocallyControlled())
                return *It;
        return nullptr;
    }

    struct FClient
    {
        UGameInstance* GI = nullptr;
        std::unique_ptr<FNetClientSession> Session;
    };
    static constexpr float Dt = 1.f / 60.f;
    FString SavedLine;
    FLoopbackNetwork Network{31};
    UWorld* World = nullptr;
    std::unique_ptr<FClient> Client;
};
} // namespace

// A client with an empty waterskin gathers at the scenario water node: the host fills one litre,
// commits, and the client sees the confirmation, a higher SliceAck and the litre.
TEST_F(SliceLoopback, GatherFillsWater)
{
    UGameInstance* HostGI = NewObject<UGameInstance>();
    World = OpenWorld(HostGI, NM_ListenServer, AKRVGameMode::StaticClass());
    AKRVGameMode* Mode = World->GetAuthGameMode<AKRVGameMode>();
    ASSERT_TRUE(Mode && Mode->AuthorityActive);
    FString Error;
    ASSERT_TRUE(UNetDriver::Listen(World, std::make_unique<FLoopbackTransport>(Network), 7777, Error)) << Error;
    Client = std::make_unique<FClient>();
    Client->GI = NewObject<UGameInstance>();
    Client->GI->CreateLocalPlayer(nullptr);
    Client->Session = std::make_unique<FNetClientSession>(Client->GI, FNetTravel{&OpenClientMap, "Survival"});
    // The fingerprint is read in this same process, so the client presents exactly the build the
    // host is running.
    Client->Session->Join("127.0.0.1:7777?Name=Water?KRVProtocol=14?KRVBuild=" + GetBuildFingerprint(), std::make_unique<FLoopbackTransport>(Network));
    AKRVCharacter* Host = nullptr;
    // Waits at most 120 frames, or 2 s simulated. The host body is looked up again after each step
    // since it appears only during the join.
    for (int32 Frame = 0; Frame < 120 && !(Host && Host->ProfileReady && ClientPawn()); ++Frame)
    {
        Step(1);
        Host = HostPawn();
    }
    ASSERT_TRUE(Host && Host->ProfileReady) << "admitted";
    AKRVCharacter* Own = ClientPawn();
    ASSERT_TRUE(Own);

    // Stand 2 m west of the node and face it; give the body an empty waterskin.
    AKRVResource* Node = nullptr;
    for (TActorIterator<AKRVResource> It(World); It; ++It)
        if (It->NodeId == FName("S0_I_WATER"))
            Node = *It;
    ASSERT_TRUE(Node);
    ASSERT_EQ(Node->ItemId, FName("I_WATER"));
    // From 200 units down the X axis, a yaw of 0 looks along +X, straight at the node.
    const FVector Spot = Node->GetActorLocation() + FVector(-200, 0, 45);
    // The edit is made on a copy and handed over whole to CommitWorld; after the move neither
    // Candidate nor Record may be used.
    FKRVWorldRecord Candidate = Mode->CopyWorldWithBodies();
    FKRVPlayerRecord& Record = FindPlayerRecordChecked(Candidate, Host->ProfileId);
    Record.Position = Spot;
    Record.Rotation = FRotator(0, 0, 0);
    // Replacing the whole inventory makes the waterskin the only stack, which the size check and
    // index 0 at the end depend on.
    Record.Inventory = {KRVWorldFixtures::MakeStack("I_WATERSKIN", 1, 0.0)};
    Record.GatherCooldown = 0.0;
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    // Host and Own are two copies of one body in separate worlds, so both are placed and turned
    // alike.
    for (AKRVCharacter* Body : {Host, Own})
    {
        Body->SetActorLocation(Spot);
        Body->GetController()->SetControlRotation(FRotator(0, 0, 0));
    }
    Step(30);
    ASSERT_EQ(Host->FindGatherTarget(), Node) << "the host sees the body facing the node";
    // Both baselines are read after the body has settled and just before the request, so the
    // differences below belong to the gather.
    const int64 Ack = Own->SliceAck;
    const int64 Stock = *Mode->Store->Record.Nodes.Find(FName("S0_I_WATER"));

    Own->ServerGather();
    Step(30);
    EXPECT_EQ(Own->Feedback, KRVSliceText::Confirmed);
    EXPECT_GT(Own->SliceAck, Ack);
    ASSERT_EQ(Own->Inventory.size(), 1u);
    EXPECT_EQ(Own->Inventory[0].WaterLiters, 1.0);
    // One litre in the skin costs the node one unit of stock in the host's record.
    EXPECT_EQ(*Mode->Store->Record.Nodes.Find(FName("S0_I_WATER")), Stock - 1);
}
