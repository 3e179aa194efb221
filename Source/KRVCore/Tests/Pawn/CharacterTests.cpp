// The player pawn on isolated worlds and the loopback network: construction, replication to the
// owner and to others, forwarding of the server calls, the client replies, the clock handshake,
// the record apply and write-back, the view, jump and gather rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <bit>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVAuthorityFixture.h"
#include "Pawn/KRVRecordingGameMode.h"
#include "Pawn/KRVCharacter.h"
#include "Authority/KRVLoopbackFixture.h"
#include "Pawn/KRVNativeSession.h"
#include "Authority/KRVSliceActors.h"
#include "ChildProcess.h"
#include "EngineLoop.h"
#include "NetSession.h"
#include "PlatformFile.h"
#include "WorldCollision.h"


namespace
{

// A menu that records what the pawn's client replies hand it.
class URecordingMenu : public UKRVLocalMenu
{
    DECLARE_CLASS(URecordingMenu, UKRVLocalMenu)
    URecordingMenu() = default;
    // Both kinds of reply go into one list in order of arrival, so a test can check their texts
    // and their sequence in one comparison. The success flag prints as 0 or 1.
    TArray<FString> Seen;
    void OnCheckpointResult(bool bSuccess, const FString& Message) override
    {
        // The base class is not called, so recording replaces whatever the menu would do with the
        // reply.
        Seen.push_back(Printf("checkpoint %d %s", bSuccess, Message.c_str()));
    }
    void OnExitAcknowledged(bool bSuccess, const FString& Message) override
    {
        Seen.push_back(Printf("exit %d %s", bSuccess, Message.c_str()));
    }
};
IMPLEMENT_CLASS(URecordingMenu)

// The pawn with the recording menu, and a record of the clock answers it would send.
class ATestCharacter : public AKRVCharacter
{
    DECLARE_CLASS(ATestCharacter, AKRVCharacter)
    explicit ATestCharacter(const FObjectInitializer& Init = FObjectInitializer())
        : AKRVCharacter(Init.SetDefaultSubobjectClass<URecordingMenu>("LocalMenu"))
    {
    }
    // Off by default, so the network tests run the pawn's own clock handling. When on, answers are
    // only recorded and never adopted, which lets one pawn show what the host would send.
    bool bRecordClockAnswers = false;
    TArray<std::pair<double, double>> ClockAnswers;
    void ClientSyncCombatClock_Implementation(double Echo, double ServerClock) override
    {
        if (bRecordClockAnswers)
            ClockAnswers.push_back({Echo, ServerClock});
        else
            AKRVCharacter::ClientSyncCombatClock_Implementation(Echo, ServerClock);
    }
    // Yields null if the constructor's class override for the LocalMenu subobject did not take
    // effect.
    URecordingMenu* Menu() const { return Cast<URecordingMenu>(LocalMenu); }
};
IMPLEMENT_CLASS(ATestCharacter)

using KRVLoopback::OpenWorld;

// One isolated world with a game mode of the given class and a local player controller.
// (or a listen host with two clients on the loopback network)
class Pawn : public testing::Test
{
protected:
    UGameInstance* GI = nullptr;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;

    // The recorded calls, the preset results and the exit request are static and outlive a test,
    // so they are reset here. No world is made yet: each test calls Open or StartNetwork first,
    // and most helpers need the world those leave behind.
    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        FPlatformMisc::ResetExitRequestForTests();
        ARecordingGameMode::Calls.clear();
        ARecordingGameMode::bCheckpointResult = false;
        ARecordingGameMode::PrepareExitSentence.clear();
    }
    // Makes a standalone world and logs in one local player, whose controller Spawn uses for
    // possession. A failed assertion leaves only this function, not the test that called it.
    void Open(UClass* GameModeClass = ARecordingGameMode::StaticClass(), UClass* GameInstanceClass = nullptr)
    {
        GI = NewObject<UGameInstance>(nullptr, GameInstanceClass);
        World = OpenWorld(GI, NM_Standalone, GameModeClass);
        FString Error;
        PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        ASSERT_TRUE(PC) << Error;
    }
    // The clients go before the host's world. A test that destroys World itself has to null it, as
    // the check reads through the pointer. GEngine is cleared last because the object it names has
    // gone with all the others.
    void TearDown() override
    {
        Net.DestroyClients();
        if (World && !World->IsGarbage())
            World->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
        FPlatformMisc::ResetExitRequestForTests();
    }
    // Without possession the pawn has no controller, so it stands for another player's pawn.
    // Several pawns in one test are placed apart so that their capsules do not meet at the spawn
    // point.
    ATestCharacter* Spawn(bool bPossess, const FVector& At = FVector(0, 0, 200))
    {
        auto* Pawn = World->SpawnActor<ATestCharacter>(At, FRotator());
        if (bPossess)
            PC->Possess(Pawn);
        return Pawn;
    }
    ARecordingGameMode* GameMode() const { return World->GetAuthGameMode<ARecordingGameMode>(); }
    // Moves the host's clock by hand. It works only in a world whose game mode is the recording
    // one, because GameMode() is null under any other class.
    void SetSimulationTime(double Seconds) { GameMode()->Store->Record.SimulationSeconds = Seconds; }

    // ---- The network: World is the listen host's ----
    KRVLoopback::FHostAndClients Net{23};

    // The host pawn and both clients' copies of it must exist for each of the two players before a
    // test goes on. View takes the viewing client first and the owning client second.
    void StartNetwork()
    {
        World = Net.Start(ARecordingGameMode::StaticClass(), ATestCharacter::StaticClass());
        ASSERT_TRUE(World);
        GI = World->GetGameInstance();
        ASSERT_TRUE(HostPawn(0) && HostPawn(1));
        ASSERT_TRUE(View(0, 0) && View(1, 0) && View(0, 1) && View(1, 1));
    }
    void Step(int32 Frames = 1) { Net.Step(Frames); }
    ATestCharacter* HostPawn(int32 ClientIndex) const { return Net.HostPawn<ATestCharacter>(ClientIndex); }
    // Client Viewer's copy of the host pawn of client Owner.
    ATestCharacter* View(int32 Viewer, int32 Owner) const { return Net.Copy<ATestCharacter>(Viewer, Owner); }
};

// The process command line with a switch added, restored on leaving.
struct FScopedSwitch
{
    // Read before the constructor body changes the command line. The switch is appended as it
    // stands, so its text has to start with a space.
    FString Saved = FCommandLine::Get();
    explicit FScopedSwitch(const char* Switch) { FCommandLine::Set(Saved + Switch); }
    ~FScopedSwitch() { FCommandLine::Set(Saved); }
};

FString MeshPath(const UStaticMeshComponent* C) { return C->GetStaticMesh() ? C->GetStaticMesh()->GetPathName() : FString(); }
// Reports override materials only. A mesh that shows its own default material therefore reads as
// an empty string, which is what the RemoteBody row expects.
FString MaterialOf(const UStaticMeshComponent* C)
{
    return C->GetNumOverrideMaterials() > 0 && C->GetMaterial(0) ? C->GetMaterial(0)->GetPathName() : FString();
}
// Finds components that no pawn member points to. The result is null both when no component has
// the name and when the one found is of another type.
template <typename T>
T* FindNamed(const AActor* Actor, const char* Name)
{
    for (UActorComponent* C : Actor->GetComponents())
        if (C->GetName() == Name)
            return Cast<T>(C);
    return nullptr;
}
} // namespace

// Pins the names, defaults and orders that the network, the configuration and saved content can
// rely on. It spawns AKRVCharacter itself and not the test subclass, so the menu and movement are
// those the class builds on its own.
TEST_F(Pawn, ConstructionAndMembers)
{
    Open();
    AKRVCharacter* Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 200), FRotator());
    ASSERT_TRUE(Pawn);
    EXPECT_TRUE(Pawn->PrimaryActorTick.bCanEverTick);
    EXPECT_TRUE(Pawn->GetIsReplicated());
    EXPECT_EQ(Pawn->GetNetUpdateFrequency(), 30.f);
    EXPECT_TRUE(Pawn->bUseControllerRotationYaw);
    EXPECT_EQ(FindClassByName("KRVCharacter"), AKRVCharacter::StaticClass());
    EXPECT_EQ(FindClassByName("KRVPracticeMovement"), UKRVPracticeMovement::StaticClass());
    EXPECT_EQ(FindClassByName("KRVLocalMenu"), UKRVLocalMenu::StaticClass());
    UCapsuleComponent* Capsule = Pawn->GetCapsuleComponent();
    EXPECT_EQ(Capsule->GetUnscaledCapsuleRadius(), 34.f);
    EXPECT_EQ(Capsule->GetUnscaledCapsuleHalfHeight(), 88.f);

    // Components: subobject name, parent, relative transform, mesh and material.
    struct FPart
    {
        // Mesh and Material are compared only for static mesh components, so they are null for the
        // camera and the plain roots. An empty Material means that no override is set.
        USceneComponent* Component;
        const char* Name;
        USceneComponent* Parent;
        FVector Location;
        FRotator Rotation;
        FVector Scale;
        const char* Mesh;
        const char* Material;
    };
    // The basic shapes are 100 cm high and a pitch of -90 lays them along X. The spear shaft, 220
    // cm long and centred at 120, ends at 230, where the 40 cm tip centred at 250 begins. The tool
    // handle reaches from -20 to 20, which puts the head's centre at its upper end.
    const FPart Parts[] = {
        {Pawn->Camera, "FirstPersonCamera", Capsule, {0, 0, 65}, {}, {1, 1, 1}, nullptr, nullptr},
        {Pawn->Body, "RemoteBody", Capsule, {}, {}, {0.55, 0.55, 1.6}, "/Engine/BasicShapes/Cylinder.Cylinder", ""},
        {Pawn->ToolPivot, "ToolPivot", Pawn->Camera, {48, 24, -24}, {-15, 0, -20}, {1, 1, 1}, nullptr, nullptr},
        {Pawn->ToolHandle, "ToolHandle", Pawn->ToolPivot, {}, {}, {0.045, 0.045, 0.4}, "/Engine/BasicShapes/Cylinder.Cylinder",
         "/Game/Materials/M_Wood.M_Wood"},
        {Pawn->ToolHead, "ToolHead", Pawn->ToolPivot, {0, 0, 20}, {}, {0.08, 0.22, 0.15}, "/Engine/BasicShapes/Cube.Cube",
         "/Game/Materials/M_Stone.M_Stone"},
        {Pawn->SpearRoot, "SurvivalSpear", Capsule, {}, {}, {1, 1, 1}, nullptr, nullptr},
        {Pawn->ShieldRoot, "SurvivalShield", Capsule, {}, {}, {1, 1, 1}, nullptr, nullptr},
        {FindNamed<USceneComponent>(Pawn, "OwnedSpearShaft"), "OwnedSpearShaft", Pawn->SpearRoot, {120, 0, 0}, {-90, 0, 0},
         {0.035, 0.035, 2.2}, "/Engine/BasicShapes/Cylinder.Cylinder", "/Game/Materials/M_Wood.M_Wood"},
        {FindNamed<USceneComponent>(Pawn, "OwnedSpearTip"), "OwnedSpearTip", Pawn->SpearRoot, {250, 0, 0}, {-90, 0, 0},
         {0.09, 0.09, 0.4}, "/Engine/BasicShapes/Cone.Cone", "/Game/Materials/M_Flint.M_Flint"},
        {FindNamed<USceneComponent>(Pawn, "OwnedWoodShield"), "OwnedWoodShield", Pawn->ShieldRoot, {}, {-90, 0, 0},
         {0.68, 0.68, 0.08}, "/Engine/BasicShapes/Cylinder.Cylinder", "/Game/Materials/M_Wood.M_Wood"},
        {FindNamed<USceneComponent>(Pawn, "OwnedShieldBoss"), "OwnedShieldBoss", Pawn->ShieldRoot, {6, 0, 0}, {},
         {0.13, 0.24, 0.24}, "/Engine/BasicShapes/Sphere.Sphere", "/Game/Materials/M_Gold.M_Gold"},
    };
    for (const FPart& P : Parts)
    {
        // Stops the test before a component that FindNamed did not find is dereferenced.
        ASSERT_TRUE(P.Component) << P.Name;
        EXPECT_EQ(P.Component->GetName(), P.Name);
        EXPECT_EQ(P.Component->GetAttachParent(), P.Parent) << P.Name;
        EXPECT_EQ(P.Component->GetRelativeLocation(), P.Location) << P.Name;
        EXPECT_EQ(P.Component->GetRelativeRotation(), P.Rotation) << P.Name;
        EXPECT_EQ(P.Component->GetRelativeScale3D(), P.Scale) << P.Name;
        if (auto* Mesh = Cast<UStaticMeshComponent>(P.Component))
        {
            EXPECT_EQ(MeshPath(Mesh), P.Mesh) << P.Name;
            EXPECT_EQ(MaterialOf(Mesh), P.Material) << P.Name;
            EXPECT_FALSE(Mesh->IsQueryCollisionEnabled()) << P.Name << " takes part in queries";
            EXPECT_EQ(Mesh->GetCollisionEnabled(), ECollisionEnabled::NoCollision) << P.Name;
        }
    }
    EXPECT_TRUE(Pawn->Camera->bUsePawnControlRotation);
    EXPECT_EQ(Pawn->Camera->FieldOfView, 90.f);
    EXPECT_TRUE(Pawn->Body->bOwnerNoSee);
    for (UStaticMeshComponent* Tool : {Pawn->ToolHandle, Pawn->ToolHead})
    {
        EXPECT_EQ(Tool->GetCollisionProfileName(), FName("NoCollision"));
        EXPECT_TRUE(Tool->bOnlyOwnerSee);
        EXPECT_FALSE(Tool->CastShadow);
        EXPECT_FALSE(Tool->IsVisible()) << "the tool starts hidden";
    }
    ASSERT_TRUE(Pawn->LocalMenu);
    EXPECT_EQ(Pawn->LocalMenu->GetName(), "LocalMenu");

    UKRVPracticeMovement* Move = Pawn->GetPracticeMovement();
    ASSERT_TRUE(Move) << "the movement subobject is the practice movement";
    EXPECT_EQ(Move->MaxWalkSpeed, 320.f);
    EXPECT_EQ(Move->MaxWalkSpeedCrouched, 170.f);
    EXPECT_EQ(Move->CrouchedHalfHeight, 44.f);
    EXPECT_TRUE(Move->bCanEverCrouch);
    EXPECT_TRUE(Move->bRunPhysicsWithNoController);
    EXPECT_EQ(Move->AirControl, 0.2f);
    // BeginPlay took the jump speed from the movement file.
    EXPECT_EQ(Move->JumpZVelocity, float(Pawn->MovementValues.JumpZVelocity));
    EXPECT_EQ(Pawn->JumpMaxCount, 1);
    EXPECT_EQ(Pawn->JumpMaxHoldTime, 0.f);

    // Defaults.
    EXPECT_EQ(Pawn->Health, 200.f);
    EXPECT_EQ(Pawn->Stamina, 100.f);
    EXPECT_EQ(Pawn->LifeState, FName("Alive"));
    EXPECT_EQ(Pawn->PersonalLevel, 1);
    EXPECT_TRUE(Pawn->Knowledge.empty());
    EXPECT_TRUE(Pawn->CombatPhase.IsNone());
    EXPECT_EQ(Pawn->AttackReadyAt, -100.0);
    EXPECT_EQ(Pawn->Fighter, FKRVCombatFighter());
    EXPECT_EQ(Pawn->LastInspectionTime, -100.0);
    // -1 means that no ping is waiting for an answer; accepting a reply puts it back.
    EXPECT_EQ(Pawn->ClockPingSentAt, -1.0);
    // The largest double lets the first accepted reply become the best round trip, whatever it
    // measured.
    EXPECT_EQ(Pawn->ClockBestRoundTrip, std::numeric_limits<double>::max());
    // Lies far enough before time zero that the half-second limit between answers can't hold back
    // the first one: at time 0 the distance is already 100 s.
    EXPECT_EQ(Pawn->LastClockAnswerAt, -100.0);
    EXPECT_EQ(Pawn->PendingDodgeSequence, -1);
    EXPECT_EQ(Pawn->LastDodgeStartedUntil, -1.0);
    EXPECT_EQ(Pawn->SelectedBuild, FName("B_FOUNDATION_WOOD"));
    EXPECT_TRUE(Pawn->InventoryViewOpen);
    EXPECT_TRUE(Pawn->GuideVisible);

    // The 46 replicated members in declaration order: 14 to all, 32 to the owner only.
    const char* const All[] = {"Health", "LifeState", "ActualAim", "Guarding", "Heavy", "HasSpear", "HasShield", "Sleeping",
                               "CombatPhase", "AttackStarted", "AttackWindupEnd", "AttackActiveEnd", "AttackReadyAt",
                               "EquippedTool"};
    // Compared index by index, so a member added in the middle or moved fails here even when its
    // name and condition are right.
    const char* const Order[] = {"Health", "Stamina", "SliceView", "ObservedMadSeconds", "Research", "ResearchRemaining",
                                 "DownUntil", "RespawnAt", "RefugeEntryBlockedUntil", "RefugeFollowers", "Life", "LifeState",
                                 "PersonalLevel", "NaturalXp", "Knowledge", "GatherCooldown", "ControlRemaining", "DodgeUntil",
                                 "SimulationOffset", "CombatAck", "SliceAck", "SpearDurability", "ShieldDurability",
                                 "ActualAim", "Guarding", "Heavy", "HasSpear", "HasShield", "Sleeping", "CombatPhase",
                                 "AttackStarted", "AttackWindupEnd", "AttackActiveEnd", "AttackReadyAt", "Inventory",
                                 "CraftingItem", "CraftingRemaining", "Feedback", "ProfileReady", "EquippedInstance",
                                 "EquippedTool", "ConstructionSequence", "StorageSequence", "OpenChest", "ChestRevision",
                                 "ChestContents"};
    TArray<FLifetimeProperty> Props;
    Pawn->GetLifetimeReplicatedProps(Props);
    // The sizes must agree first, because the loop indexes Order by the position in Props.
    ASSERT_EQ(Props.size(), std::size(Order));
    for (size_t I = 0; I < Props.size(); ++I)
    {
        const FRepProperty& P = Props[I].Property;
        EXPECT_EQ(P.Name, Order[I]);
        // Membership in All decides the condition. A member missing from All is expected to reach
        // the owner only, so a new public member has to be entered in both lists.
        const bool bAll = std::find_if(std::begin(All), std::end(All), [&](const char* N) { return P.Name == N; }) != std::end(All);
        EXPECT_EQ(P.Condition, bAll ? ERepCondition::None : ERepCondition::OwnerOnly) << P.Name;
        // These two need an action on arrival: a new Life resets the owner's movement state, and a
        // new EquippedTool updates the visible tool on each copy.
        EXPECT_EQ(bool(P.Notify), P.Name == "Life" || P.Name == "EquippedTool") << P.Name;
    }

    // The 24 calls in slot order; names starting "Server" go to the host.
    const char* const Calls[] = {"ClientToolSwing", "ServerRepair", "ClientExitAcknowledged", "ClientCheckpointResult",
                                 "ServerPrepareExit", "ServerCheckpoint", "ServerUseTool", "ServerEquip",
                                 "ServerAuthenticate", "ServerCraft", "ServerGather", "ServerStorageTransfer",
                                 "ServerCancelBuild", "ServerBuildInteract", "ServerPlaceBuild", "ServerSliceAction",
                                 "ClientSyncCombatClock", "ServerSyncCombatClock", "ClientCombatDodgeRejected",
                                 "ServerCombatDodge", "ServerCombatControl", "ServerCombatAttack", "ClientNativeReady",
                                 "ServerInspectSlice"};
    TArray<FRpcFunction> Rpcs;
    Pawn->GetRemoteCalls(Rpcs);
    ASSERT_EQ(Rpcs.size(), std::size(Calls));
    for (size_t I = 0; I < Rpcs.size(); ++I)
    {
        // A call travels as its slot number, so the order is part of what host and client must
        // agree on, not just the set of names.
        EXPECT_EQ(Rpcs[I].Name, Calls[I]);
        EXPECT_EQ(Rpcs[I].Direction, Rpcs[I].Name.starts_with("Server") ? ERpcDirection::Server : ERpcDirection::Client);
    }

    // The survival map's game mode, as the project configuration names it, spawns this pawn.
    UWorld* Unstarted = UWorld::CreateWorld(EWorldType::Game, false, "SurvivalConfig");
    // This world is made and destroyed inside the test, since TearDown knows only World. It never
    // begins play, so the game mode is constructed and its pawn class read without a match being
    // opened.
    UClass* ModeClass = FindGameModeClassForMap("Survival", "");
    ASSERT_EQ(ModeClass, AKRVGameMode::StaticClass());
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    auto* SurvivalMode = Cast<AGameModeBase>(Unstarted->SpawnActor(ModeClass, FTransform::Identity, Params));
    ASSERT_TRUE(SurvivalMode);
    EXPECT_EQ(SurvivalMode->DefaultPawnClass, AKRVCharacter::StaticClass());
    Unstarted->DestroyWorld(false);
}

TEST_F(Pawn, ReplicationToOwnerAndOthers)
{
    StartNetwork();
    // Host, Own and Other are the same pawn seen from the host, from its owner's client and from
    // the second client.
    ATestCharacter* Host = HostPawn(0);
    ATestCharacter* Own = View(0, 0);
    ATestCharacter* Other = View(1, 0);
    // Never admitted: hidden, without collision or movement, on the host and in every copy.
    EXPECT_TRUE(Host->IsHidden());
    EXPECT_FALSE(Host->GetActorEnableCollision());
    EXPECT_EQ(Host->GetPracticeMovement()->MovementMode, MOVE_None);
    EXPECT_TRUE(Other->IsHidden());
    EXPECT_EQ(Own->GetLocalRole(), ROLE_AutonomousProxy);
    EXPECT_TRUE(Own->IsLocallyControlled());

    // The fields set below mix owner-only members (Feedback, Inventory, SliceAck) with public ones
    // (Health, Guarding, EquippedTool), so one exchange shows both the delivery and the filtering.
    FKRVStack Stack;
    Stack.InstanceId = FGuid::NewGuid();
    Stack.ItemId = "I_WOOD";
    Stack.Count = 3;
    Host->Feedback = "Has recogido madera.";
    Host->Inventory = {Stack};
    Host->SliceAck = 41;
    Host->Health = 150.f;
    Host->Guarding = true;
    Host->EquippedTool = "I_STONE_PICK";
    // The values are written straight into the host's pawn, and nothing reaches the copies until
    // the network has been stepped.
    Step(10);
    EXPECT_EQ(Own->Feedback, Host->Feedback);
    EXPECT_EQ(Own->Inventory, Host->Inventory);
    EXPECT_EQ(Own->SliceAck, 41);
    EXPECT_TRUE(Other->Feedback.empty()) << "owner-only feedback reached another client";
    EXPECT_TRUE(Other->Inventory.empty());
    EXPECT_EQ(Other->SliceAck, 0);
    for (ATestCharacter* Copy : {Own, Other})
    {
        EXPECT_EQ(Copy->Health, 150.f);
        EXPECT_TRUE(Copy->Guarding);
        EXPECT_EQ(Copy->EquippedTool, FName("I_STONE_PICK"));
        // Nothing ticks these flags by hand: the visible tool and the pick's long, narrow head
        // follow from the arrival of EquippedTool on each copy.
        EXPECT_TRUE(Copy->ToolHead->IsVisible());
        EXPECT_TRUE(Copy->ToolHandle->IsVisible());
        EXPECT_EQ(Copy->ToolHead->GetRelativeScale3D(), FVector(0.06, 0.42, 0.06));
    }

    struct FToolCase
    {
        const char* Tool;
        bool bVisible;
        FVector HeadScale;
    };
    const FToolCase Cases[] = {
        {"I_STONE_AXE", true, FVector(0.08, 0.22, 0.15)},
        {"", false, FVector(0.08, 0.22, 0.15)},
        {"I_STONE_PICK", true, FVector(0.06, 0.42, 0.06)},
    };
    // The host still holds the pick from above, so each row is a real change of tool. The empty
    // row hides both parts and expects the head at the axe's scale, the one the row before it had
    // set.
    for (const FToolCase& C : Cases)
    {
        Host->EquippedTool = FName(C.Tool);
        Step(5);
        for (ATestCharacter* Copy : {Own, Other})
        {
            EXPECT_EQ(Copy->ToolHead->IsVisible(), C.bVisible) << C.Tool;
            EXPECT_EQ(Copy->ToolHandle->IsVisible(), C.bVisible) << C.Tool;
            EXPECT_EQ(Copy->ToolHead->GetRelativeScale3D(), C.HeadScale) << C.Tool;
        }
    }

    // The first life reaches the owner and resets its movement state there.
    Own->GetPracticeMovement()->SetSprintRequested(true);
    Host->Life = FGuid::NewGuid();
    Step(5);
    EXPECT_EQ(Own->Life, Host->Life);
    EXPECT_FALSE(Own->GetPracticeMovement()->bSprintRequested);
    // Life is an owner-only member, so the other client keeps its invalid default.
    EXPECT_FALSE(Other->Life.IsValid());
}

TEST_F(Pawn, ServerCallsForwardUnchanged)
{
    StartNetwork();
    ATestCharacter* HostA = HostPawn(0);
    ATestCharacter* HostB = HostPawn(1);
    ATestCharacter* A = View(0, 0);
    ATestCharacter* BViewOfA = View(1, 0);
    // Each client's pawn sent its credential once on its first frames.
    ASSERT_EQ(ARecordingGameMode::Calls.size(), 2u);
    EXPECT_TRUE(ARecordingGameMode::Calls[0].starts_with(HostA->GetName() + " Authenticate "));
    // The entry is the pawn's name, the 14 characters of the word with a space on either side, and
    // the 64 digits of the credential.
    EXPECT_EQ(ARecordingGameMode::Calls[0].size(), HostA->GetName().size() + 14 + 64);
    ARecordingGameMode::Calls.clear();

    // Distinct identifiers make two swapped arguments show up in the recorded text.
    const FGuid G1 = FGuid::NewGuid(), G2 = FGuid::NewGuid(), Life = FGuid::NewGuid();
    const double ClientTime = 0.1 + 0.2; // not a short decimal: only a bit-exact transfer keeps it
    const FVector Dir(0.6, 0.8, 0.0);
    // The recording mode refuses the exit with this sentence. The checkpoint result is still false
    // from SetUp, so both answers below carry a 0.
    ARecordingGameMode::PrepareExitSentence = "Sin guardar: la partida esta detenida.";
    A->ServerRepair(G1, 0.7f, 11);
    A->ServerPrepareExit();
    A->ServerCheckpoint();
    A->ServerUseTool();
    A->ServerEquip("I_STONE_AXE");
    A->ServerAuthenticate(FString(64, 'A'));
    A->ServerCraft("I_CORD");
    A->ServerGather();
    A->ServerStorageTransfer(G1, 7, 8, G2, 5, true);
    A->ServerCancelBuild(G2, 3, 4);
    A->ServerBuildInteract(G1, -3, 9);
    A->ServerPlaceBuild("B_WALL_WOOD", -2, 3, 1, 4, -5, 6);
    A->ServerSliceAction("Feed", G1, "MAD-1", G2, 2, 12, 13, Life);
    A->ServerCombatDodge(Dir, Life, 14);
    A->ServerCombatControl(4, Life, 15);
    A->ServerCombatAttack(true, Life, 16, ClientTime);
    A->ServerInspectSlice(G2, Life);
    // Not B's pawn: its copy never sends; forged frames on the wire are dropped by the host.
    BViewOfA->ServerGather();
    // The forged frames leave through the second client's own connection, so the host has to
    // refuse them by who owns the pawn and can't rely on the sender's check.
    UNetDriver* BDriver = UNetDriver::Of(BViewOfA);
    const FNetClassInfo* Info = BDriver->GetClassInfo(BViewOfA);
    for (const char* Call : {"ServerAuthenticate", "ServerSliceAction"})
    {
        FNetWriter W;
        // A call frame starts with the pawn's network id and the slot of the call; the arguments
        // follow.
        W.WriteVarUint(BDriver->GetNetId(BViewOfA));
        W.WriteVarUint(uint32(Info->Calls.FindSlot(Call)));
        if (FStringView(Call) == "ServerAuthenticate")
            NetWrite(W, FString(64, 'B'));
        else
        {
            NetWrite(W, FName("Take"));
            for (int32 I = 0; I < 4; ++I)
                NetWrite(W, G1);
        }
        // Goes round the pawn's own sending code, which already kept the ServerGather above from
        // leaving the client.
        BDriver->GetCore().SendRawFrame(0, ENetMessage::Call, W.GetBuffer());
    }
    Step(10);

    const FString N = HostA->GetName() + " ";
    // Runs the direction through the same encoding as the wire, so the expected text holds the
    // rounded values bit for bit. The zero Z component is expected to come through unchanged.
    const FVector Q(NetQuantize::DecodeUnit(NetQuantize::EncodeUnit(Dir.X)), NetQuantize::DecodeUnit(NetQuantize::EncodeUnit(Dir.Y)), 0.0);
    // If the rounding left 0.6 as it was, the comparison below could not tell a quantised transfer
    // from an exact one.
    ASSERT_NE(Q.X, Dir.X) << "the direction travels quantised";
    // Some calls share one game mode entry and differ by a flag: ServerUseTool is Gather with
    // tool=1 and ServerGather with tool=0, while ServerCancelBuild is BuildInteract with cancel=1.
    // The entries stand in the order of the calls.
    const TArray<FString> Expected = {
        N + "Repair " + G1.ToString() + " " + Bits(0.7f) + " 11",
        N + "PrepareExit",
        N + "Checkpoint forced=0",
        N + "Gather tool=1",
        N + "Equip I_STONE_AXE",
        N + "Authenticate " + FString(64, 'A'),
        N + "Craft I_CORD",
        N + "Gather tool=0",
        N + Printf("Storage %s 7 8 %s 5 1", G1.ToString().c_str(), G2.ToString().c_str()),
        N + Printf("BuildInteract %s 3 4 cancel=1", G2.ToString().c_str()),
        N + Printf("BuildInteract %s -3 9 cancel=0", G1.ToString().c_str()),
        N + "PlaceBuild B_WALL_WOOD -2 3 1 4 -5 6",
        N + Printf("Slice Feed %s MAD-1 %s 2 12 13 %s", G1.ToString().c_str(), G2.ToString().c_str(), Life.ToString().c_str()),
        N + Printf("Dodge %s %s %s %s 14", Bits(Q.X).c_str(), Bits(Q.Y).c_str(), Bits(0.0).c_str(), Life.ToString().c_str()),
        N + "Control 4 " + Life.ToString() + " 15",
        N + "Attack 1 " + Life.ToString() + " 16 " + Bits(ClientTime),
        N + "Inspect " + G2.ToString() + " " + Life.ToString(),
    };
    // The whole list is compared, so one extra entry from the second client or from a forged frame
    // would fail it.
    EXPECT_EQ(ARecordingGameMode::Calls, Expected);
    // The answers reached the owner: the rule's sentence for the refused exit, the checkpoint's result.
    EXPECT_EQ(A->Menu()->Seen, (TArray<FString>{"exit 0 Sin guardar: la partida esta detenida.",
                                                "checkpoint 0 Sin guardar: la partida esta detenida."}));
    // Replies go to the pawn's owner alone; the other client's menu stays empty.
    EXPECT_TRUE(View(1, 1)->Menu()->Seen.empty());
    EXPECT_EQ(HostB->Feedback, "");
}

TEST_F(Pawn, ServerCallsWithoutSurvivalGameMode)
{
    // With the plain engine game mode there is nothing to forward to. The two requests that owe
    // the player an answer still have to give one.
    Open(AGameModeBase::StaticClass());
    ATestCharacter* Pawn = Spawn(true);
    Pawn->ServerGather();
    Pawn->ServerAuthenticate(FString(64, 'C'));
    Pawn->ServerCheckpoint();
    Pawn->ServerPrepareExit();
    // The checkpoint comes first and reports the still empty Feedback. The exit then stores its
    // own sentence there, so the order of the two calls decides the first text.
    EXPECT_EQ(Pawn->Menu()->Seen, (TArray<FString>{"checkpoint 0 ", "exit 0 No se pudo confirmar el guardado. La partida sigue abierta."}));
    EXPECT_EQ(Pawn->Feedback, "No se pudo confirmar el guardado. La partida sigue abierta.");
    EXPECT_FALSE(Pawn->RequestJumpStamina(12.0)) << "no game mode pays a jump";
    EXPECT_FALSE(FPlatformMisc::IsExitRequested());
}

TEST_F(Pawn, ClientReplies)
{
    Open();
    ATestCharacter* Pawn = Spawn(true);
    ARecordingGameMode::Calls.clear();

    Pawn->ClientToolSwing();
    // In a standalone world a client call runs at once, so the swing is set without stepping a
    // network.
    EXPECT_EQ(Pawn->ToolSwingRemaining, 0.3);
    Pawn->Tick(0.15f);
    // Half of the 0.3 s has passed and the pivot is at its lowest: 55 degrees below the resting
    // pitch of -15. The small tolerance covers 0.15f not being an exact 0.15.
    EXPECT_NEAR(Pawn->ToolPivot->GetRelativeRotation().Pitch, -70.0, 1e-4) << "half way down the swing";
    // 0.15 and 0.2 add up to 0.35 s, more than the swing lasts. The remainder has to stop at
    // exactly zero, and the pivot has to return to rest.
    Pawn->Tick(0.2f);
    EXPECT_EQ(Pawn->ToolSwingRemaining, 0.0);
    EXPECT_NEAR(Pawn->ToolPivot->GetRelativeRotation().Pitch, -15.0, 1e-6);

    ARecordingGameMode::bCheckpointResult = true;
    // The checkpoint's reply carries the pawn's Feedback as its message, so the text is set before
    // the call.
    Pawn->Feedback = "Partida guardada.";
    Pawn->ServerCheckpoint();
    // The refusal comes before the acceptance, because the exit request stays set once it has been
    // made.
    Pawn->ClientExitAcknowledged(false, "No se pudo guardar.");
    EXPECT_FALSE(FPlatformMisc::IsExitRequested()) << "a refused exit keeps the game running";
    Pawn->ClientExitAcknowledged(true, "Guardado confirmado. Cerrando...");
    EXPECT_TRUE(FPlatformMisc::IsExitRequested());
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 0);
    EXPECT_EQ(Pawn->Menu()->Seen, (TArray<FString>{"checkpoint 1 Partida guardada.", "exit 0 No se pudo guardar.",
                                                   "exit 1 Guardado confirmado. Cerrando..."}));
    EXPECT_EQ(Pawn->Feedback, "Guardado confirmado. Cerrando...");

    UKRVPracticeMovement* Move = Pawn->GetPracticeMovement();
    // The pawn waits for the answer to dodge 7. A rejection counts only when its number matches,
    // so a late answer to dodge 6 can't stop the one now running.
    Pawn->PendingDodgeSequence = 7;
    Pawn->Feedback = "";
    Move->StartDodge(FVector(1, 0, 0), 250.f, 0.6f);
    Pawn->ClientCombatDodgeRejected(6);
    EXPECT_TRUE(Move->IsDodging()) << "an older dodge's rejection changes nothing";
    EXPECT_EQ(Pawn->Feedback, "");
    Pawn->ClientCombatDodgeRejected(7);
    EXPECT_FALSE(Move->IsDodging());
    EXPECT_EQ(Pawn->Feedback, "Esquiva rechazada: suelo, recuperacion o resistencia.");

    const FGuid Session = FGuid::NewGuid();
    // Set to true first, so that the reset by the new session can be seen.
    Pawn->NativeReadyNotified = true;
    Pawn->ClientNativeReady("ABC", Session);
    EXPECT_EQ(Pawn->ServerFingerprint, "ABC");
    EXPECT_EQ(Pawn->NativeSession, Session);
    EXPECT_FALSE(Pawn->NativeReadyNotified);
}

TEST_F(Pawn, JoinOnlyFailureNotice)
{
    // In force for the whole test and removed again on leaving, so later tests see the usual
    // command line.
    FScopedSwitch JoinOnly(" -KRVJoinOnly");
    const char* const Generic = "Conexion fallida: revisa IP, puerto y version. ESC para salir.";
    const char* const Mismatch = "Version distinta: ambos equipos deben usar el mismo paquete verificado.";
    struct FCase
    {
        const char* Name;
        // With null the plain game instance class is used, which has no recorded outcome to offer,
        // so the generic sentence is expected.
        UClass* GameInstance;
        // The join's outcome as the native game instance saw it, if any.
        std::function<void(UKRVNativeGameInstance&, UWorld*)> Outcome;
        const char* Shown;
    };
    const FCase Cases[] = {
        {"the failure the game instance recorded", UKRVNativeGameInstance::StaticClass(),
         [](UKRVNativeGameInstance& N, UWorld* W) { N.HandleNetworkFailure(W, nullptr, ENetworkFailure::FailureReceived, "KRV_VERSION_MISMATCH host"); },
         Mismatch},
        {"no outcome yet", UKRVNativeGameInstance::StaticClass(), nullptr, Generic},
        {"another game instance", nullptr, nullptr, Generic},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Name);
        // One capture for each case, so the expected single line is counted within this case.
        FLogCapture Log;
        ARecordingGameMode::Calls.clear();
        Open(ARecordingGameMode::StaticClass(), C.GameInstance);
        auto* Native = Cast<UKRVNativeGameInstance>(GI);
        if (C.Outcome)
            C.Outcome(*Native, World);
        ATestCharacter* Pawn = Spawn(true);
        // A tool and a running swing are set up so that a tick going on past the notice would
        // change them.
        Pawn->EquippedTool = "I_STONE_AXE";
        Pawn->ToolSwingRemaining = 0.3;
        for (int32 I = 0; I < 3; ++I)
        {
            // Overwritten before each tick: the notice has to be written again in every frame,
            // while the log line appears once for all three.
            Pawn->Feedback = "stale";
            Pawn->Tick(0.1f);
            EXPECT_EQ(Pawn->Feedback, C.Shown) << "frame " << I;
        }
        EXPECT_EQ(Log.CountOf("KRV_JOIN_FAILED_LOCAL_CREDENTIAL_BLOCKED"), 1);
        EXPECT_TRUE(Pawn->ProfileRequested);
        // The message reads Calls[0] only when the check fails, and then the list has an entry.
        EXPECT_TRUE(ARecordingGameMode::Calls.empty()) << "the credential step ran: " << ARecordingGameMode::Calls[0];
        EXPECT_FALSE(Pawn->ToolHead->IsVisible()) << "the tool visuals ran";
        EXPECT_EQ(Pawn->ToolSwingRemaining, 0.3) << "the swing advanced";
        // Only the native game instance records outcomes. The travel failure replaces what was
        // shown before, including the version sentence of the first case.
        if (Native)
        {
            // A later outcome shows from the next frame on.
            Native->HandleTravelFailure(World, ETravelFailure::LoadMapFailure, "no map");
            Pawn->Tick(0.1f);
            EXPECT_EQ(Pawn->Feedback, "El mapa o paquete local no pudo abrirse; ejecuta el diagnostico.");
        }

        // A pawn the player does not control shows nothing and logs nothing.
        ATestCharacter* Remote = Spawn(false, FVector(800, 0, 200));
        // This pawn has no controller. The join-only switch is still on, so possession alone makes
        // the difference.
        Remote->Tick(0.1f);
        EXPECT_EQ(Remote->Feedback, "");
        EXPECT_FALSE(Remote->ProfileRequested);
        EXPECT_EQ(Log.CountOf("KRV_JOIN_FAILED_LOCAL_CREDENTIAL_BLOCKED"), 1);
        // The next case opens its own world. Clearing the pointer also keeps TearDown from reading
        // a world that is already destroyed.
        World->DestroyWorld(true);
        World = nullptr;
    }
}

TEST_F(Pawn, CredentialStepAndToolVisuals)
{
    Open();
    ATestCharacter* Pawn = Spawn(true);
    {
        // A credential error is shown once and the step never runs again for this pawn.
        FScopedSwitch BadProfile(" -KRVClientProfile=a.b");
        // The dot is not allowed in a profile name, so the credential step fails before anything
        // is sent.
        Pawn->Tick(0.1f);
        EXPECT_EQ(Pawn->Feedback, "Nombre de perfil local no valido.");
    }
    Pawn->Feedback.clear();
    // The switch is gone by now and the name would be accepted, so silence here shows that the
    // failed step is not tried again.
    Pawn->Tick(0.1f);
    EXPECT_EQ(Pawn->Feedback, "");
    EXPECT_TRUE(ARecordingGameMode::Calls.empty()) << ARecordingGameMode::Calls[0];

    // A fresh pawn sends its credential once; an admitted one asks for nothing.
    ATestCharacter* Fresh = Spawn(true, FVector(400, 0, 200));
    // Possessing Fresh took the controller from Pawn. Three ticks must still produce one call,
    // because the request is remembered on the pawn.
    for (int32 I = 0; I < 3; ++I)
        Fresh->Tick(0.1f);
    ASSERT_EQ(ARecordingGameMode::Calls.size(), 1u);
    EXPECT_TRUE(ARecordingGameMode::Calls[0].starts_with(Fresh->GetName() + " Authenticate "));
    ATestCharacter* Admitted = Spawn(false, FVector(800, 0, 200));
    // Set before possession and before the first tick, so the credential step finds the pawn
    // already admitted.
    Admitted->ProfileReady = true;
    PC->Possess(Admitted);
    Admitted->Tick(0.1f);
    EXPECT_EQ(ARecordingGameMode::Calls.size(), 1u);
    EXPECT_FALSE(Admitted->ProfileRequested);

    // The owner's tool: shown with a tool equipped, hidden without one and in build mode.
    struct FToolCase
    {
        const char* Tool;
        bool bBuildMode;
        bool bVisible;
    };
    // The last row comes after two hidden ones and shows that hiding can be undone. The second row
    // keeps the axe equipped, so build mode alone hides it.
    const FToolCase Cases[] = {{"I_STONE_AXE", false, true}, {"I_STONE_AXE", true, false}, {"", false, false}, {"I_STONE_PICK", false, true}};
    for (const FToolCase& C : Cases)
    {
        Admitted->EquippedTool = FName(C.Tool);
        Admitted->BuildMode = C.bBuildMode;
        Admitted->Tick(0.1f);
        EXPECT_EQ(Admitted->ToolHandle->IsVisible(), C.bVisible) << C.Tool << " build=" << C.bBuildMode;
        EXPECT_EQ(Admitted->ToolHead->IsVisible(), C.bVisible) << C.Tool << " build=" << C.bBuildMode;
    }
    // Another player's copy keeps what its rep-notify showed.
    Pawn->EquippedTool = "I_STONE_AXE";
    // Called by hand in place of replication. Pawn lost its controller to Fresh, so its tick must
    // leave the tool alone, even in build mode.
    Pawn->OnRep_EquippedTool();
    Pawn->BuildMode = true;
    Pawn->Tick(0.1f);
    EXPECT_TRUE(Pawn->ToolHead->IsVisible());
}

TEST_F(Pawn, ClockAnswerAndAdoption)
{
    Open();
    ATestCharacter* Pawn = Spawn(true);
    Pawn->bRecordClockAnswers = true;
    Pawn->ProfileReady = true;
    struct FPing
    {
        // Sim is the host's simulation time when the ping arrives. ClientClock is the client's own
        // time, which the answer returns unchanged as the echo.
        double Sim;
        double ClientClock;
        bool bAnswered;
    };
    // The limit counts from the last answer, and a distance of exactly 0.5 s is enough. The
    // refused ping at 10.4 does not restart it, or 10.5 would be refused too. A non-finite ping
    // does not use it up either: the one at 30.0 is followed by an answer at the same time.
    const FPing Pings[] = {
        {10.0, 1.0, true},
        {10.4, 2.0, false}, // within 0.5 s of the last answer
        {10.5, 3.0, true},
        {20.0, std::numeric_limits<double>::infinity(), false},
        {30.0, std::numeric_limits<double>::quiet_NaN(), false},
        {30.0, 4.0, true},
    };
    TArray<std::pair<double, double>> Expected;
    for (const FPing& P : Pings)
    {
        SetSimulationTime(P.Sim);
        Pawn->ServerSyncCombatClock(P.ClientClock);
        if (P.bAnswered)
            Expected.push_back({P.ClientClock, P.Sim});
    }
    EXPECT_EQ(Pawn->ClockAnswers, Expected);
    // 70 s after the last answer, so the half-second limit can't be why the next two pings stay
    // unanswered.
    SetSimulationTime(100.0);
    Pawn->ProfileReady = false;
    Pawn->ServerSyncCombatClock(5.0);
    Pawn->ProfileReady = true;
    PC->UnPossess();
    Pawn->ServerSyncCombatClock(6.0);
    EXPECT_EQ(Pawn->ClockAnswers, Expected) << "no answer before admission or without a controller";

    // Adoption on the owner, on a wall clock of the test's own.
    AKRVCharacter* Client = Spawn(false, FVector(500, 0, 200));
    // The lambda below holds a reference to this local, so the pawn's clock must not be read after
    // the test function has returned.
    double Wall = 0;
    Client->WallClock = [&Wall] { return Wall; };
    // Plays one exchange without a network: a ping sent at PingAt, its reply arriving at ArriveAt,
    // so the round trip is the difference. An ordinary reply has Echo equal to PingAt.
    auto Reply = [&](double PingAt, double ArriveAt, double Echo, double ServerClock) {
        Client->ClockPingSentAt = PingAt;
        Wall = ArriveAt;
        Client->ClientSyncCombatClock_Implementation(Echo, ServerClock);
    };
    EXPECT_EQ(Client->GetServerClockEstimate(), Pawn->GetSimulationTime()) << "a host pawn's estimate is its own clock";
    // The role turns the spawned pawn into a client's own copy. From here on it depends on replies
    // and no longer reads the host's clock.
    Client->SetRole(ROLE_AutonomousProxy);
    // Until the first accepted reply the estimate is the lowest double, which lies before every
    // finite deadline.
    EXPECT_EQ(Client->GetServerClockEstimate(), std::numeric_limits<double>::lowest());
    Reply(10.0, 12.1, 10.0, 500.0);
    EXPECT_FALSE(Client->ClockSynced) << "a 2.1 s round trip";
    Reply(10.0, 9.0, 10.0, 500.0);
    EXPECT_FALSE(Client->ClockSynced) << "a negative round trip";
    // The round trip of 1 s is acceptable, so the infinite server time alone rejects this reply.
    Reply(10.0, 11.0, 10.0, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(Client->ClockSynced);
    Reply(10.0, 11.0, 10.0, 500.0);
    ASSERT_TRUE(Client->ClockSynced);
    // Half of the 1 s round trip is added to the server's 500, giving 500.5 at wall time 11 and an
    // offset of 489.5.
    EXPECT_EQ(Client->ClockOffset, 500.0 + 0.5 - 11.0);
    EXPECT_EQ(Client->ClockPingSentAt, -1.0);
    EXPECT_EQ(Client->ClockLastReplyAt, 11.0);
    EXPECT_EQ(Client->GetServerClockEstimate(), Wall + Client->ClockOffset);

    // A round trip of about 0.1 s beats the earlier 1 s, becomes the best and moves the offset to
    // about 579.95.
    Reply(20.0, 20.1, 20.0, 600.0);
    EXPECT_NEAR(Client->ClockBestRoundTrip, 0.1, 1e-9);
    const double BestOffset = Client->ClockOffset;
    Reply(30.0, 30.12, 30.0, 700.0);
    // The round trip of 0.12 s is 20 ms slower than the best, so the offset is taken while the
    // best stays at 0.1. The expected value repeats the calculation on the same doubles, which
    // allows exact equality.
    EXPECT_EQ(Client->ClockOffset, 700.0 + (30.12 - 30.0) / 2 - 30.12) << "within 25 ms of the best";
    EXPECT_NE(Client->ClockOffset, BestOffset);
    EXPECT_NEAR(Client->ClockBestRoundTrip, 0.1, 1e-9);
    const double Kept = Client->ClockOffset;
    // 0.13 s is 30 ms slower than the best and leaves the offset alone. It still counts as a sign
    // of life, so the time of the last reply moves on.
    Reply(40.0, 40.13, 40.0, 900.0);
    EXPECT_EQ(Client->ClockOffset, Kept) << "a slower reply does not move the offset";
    EXPECT_EQ(Client->ClockLastReplyAt, 40.13);
    // An echo of an older ping after a newer one was sent.
    Reply(51.0, 51.05, 50.0, 1000.0);
    EXPECT_EQ(Client->ClockOffset, Kept);
    // The ping of 51.0 is still waiting, because the reply to 50.0 must not be taken as its
    // answer.
    EXPECT_EQ(Client->ClockPingSentAt, 51.0);
}

TEST_F(Pawn, RecordApplyAndWriteBack)
{
    Open();
    struct FCase
    {
        // Setup prepares the pawn and the record before the record is applied. Check looks at the
        // result, and may apply the same record again or write one back.
        const char* Name;
        std::function<void(ATestCharacter&, FKRVPlayerRecord&)> Setup;
        std::function<void(ATestCharacter&, const FKRVPlayerRecord&)> Check;
    };
    const FGuid L1 = FGuid::NewGuid(), L2 = FGuid::NewGuid();
    const FVector Start(0, 0, 200), Far(900, -400, 300);
    const FCase Cases[] = {
        {"same life: no pose, mode or velocity change",
         [&](ATestCharacter& P, FKRVPlayerRecord& R) {
             // Every movement value in the record differs from the pawn's. With the life unchanged
             // the pawn keeps its own, since applying a record must not pull a moving player back.
             P.Life = L1;
             R.Slice.Life = L1;
             R.Position = Far;
             R.Slice.Falling = true;
             R.Slice.Velocity = FVector(10, 20, 30);
             P.GetPracticeMovement()->SetMovementMode(MOVE_Walking);
             P.GetPracticeMovement()->Velocity = FVector(1, 2, 3);
             P.GetPracticeMovement()->SetSprintRequested(true);
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_EQ(P.GetActorLocation(), Start);
             EXPECT_EQ(P.GetPracticeMovement()->MovementMode, MOVE_Walking);
             EXPECT_EQ(P.GetPracticeMovement()->Velocity, FVector(1, 2, 3));
             EXPECT_TRUE(P.GetPracticeMovement()->bSprintRequested);
         }},
        {"first life: reset, no teleport",
         [&](ATestCharacter& P, FKRVPlayerRecord& R) {
             // The pawn's Life is still invalid, which marks this as the first one. It takes the
             // falling mode and velocity from the record but stays where it was spawned.
             R.Slice.Life = L1;
             R.Position = Far;
             R.Slice.Falling = true;
             R.Slice.Velocity = FVector(10, 20, 30);
             P.GetPracticeMovement()->SetSprintRequested(true);
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_EQ(P.GetActorLocation(), Start);
             EXPECT_EQ(P.GetPracticeMovement()->MovementMode, MOVE_Falling);
             EXPECT_EQ(P.GetPracticeMovement()->Velocity, FVector(10, 20, 30));
             EXPECT_FALSE(P.GetPracticeMovement()->bSprintRequested);
             EXPECT_EQ(P.Life, L1);
         }},
        {"new life: teleport with the yaw only",
         [&](ATestCharacter& P, FKRVPlayerRecord& R) {
             // A valid life replaced by another one is what makes the pawn jump to the recorded
             // place.
             P.Life = L1;
             R.Slice.Life = L2;
             R.Position = Far;
             // Pitch 10 and roll 5 must be dropped, as a body tilted by them would not stand
             // upright.
             R.Rotation = FRotator(10, 90, 5);
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_EQ(P.GetActorLocation(), Far);
             EXPECT_NEAR(P.GetActorRotation().Yaw, 90.0, 1e-9);
             EXPECT_NEAR(P.GetActorRotation().Pitch, 0.0, 1e-9);
             EXPECT_NEAR(P.GetActorRotation().Roll, 0.0, 1e-9);
         }},
        {"dead hides and removes collision",
         [&](ATestCharacter&, FKRVPlayerRecord& R) { R.Slice.LifeState = "Dead"; },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_TRUE(P.IsHidden());
             EXPECT_FALSE(P.GetActorEnableCollision());
             // A default record is alive, so applying it has to undo both effects.
             FKRVPlayerRecord Alive;
             P.ApplyPlayerRecord(Alive);
             EXPECT_FALSE(P.IsHidden());
             EXPECT_TRUE(P.GetActorEnableCollision());
         }},
        {"acknowledgements never decrease",
         [&](ATestCharacter& P, FKRVPlayerRecord& R) {
             // The larger number wins in both directions: applying 5 leaves the pawn at 9, writing
             // into 12 leaves 12, and writing into 3 raises it to 9. A stale record therefore
             // can't make an old request look new.
             P.SliceAck = 9;
             R.Slice.IntentSequence = 5;
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_EQ(P.SliceAck, 9);
             FKRVPlayerRecord Out;
             Out.Slice.IntentSequence = 12;
             P.WritePlayerRecord(Out);
             EXPECT_EQ(Out.Slice.IntentSequence, 12);
             Out.Slice.IntentSequence = 3;
             P.WritePlayerRecord(Out);
             EXPECT_EQ(Out.Slice.IntentSequence, 9);
         }},
        {"fighter health narrows to single precision",
         [&](ATestCharacter&, FKRVPlayerRecord& R) {
             R.Slice.Fighter.Health = 0.1;
             R.Slice.Fighter.Stamina = 33.3;
             R.Health = 0.1f;
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_EQ(P.Health, 0.1f);
             EXPECT_EQ(P.Stamina, 33.3f);
             FKRVPlayerRecord Out;
             P.WritePlayerRecord(Out);
             EXPECT_EQ(Out.Health, 0.1f);
             // 0.1 narrowed to a float and widened again gives this double. Written-back health
             // passes through the pawn's single-precision value, while stamina returns with its
             // full precision.
             EXPECT_EQ(Out.Slice.Fighter.Health, 0.10000000149011612);
             EXPECT_EQ(Out.Slice.Fighter.Stamina, 33.3) << "only the health narrows";
         }},
        {"a parked body sleeps from T + 60",
         [&](ATestCharacter&, FKRVPlayerRecord& R) { R.Slice.DisconnectedAt = 40.0; },
         [&](ATestCharacter& P, const FKRVPlayerRecord& R) {
             // Parked at 40, the body sleeps from 100 on, with the limit itself included. The
             // clock is set before each apply, because sleeping is decided at that moment.
             SetSimulationTime(99.999);
             P.ApplyPlayerRecord(R);
             EXPECT_FALSE(P.Sleeping);
             SetSimulationTime(100.0);
             P.ApplyPlayerRecord(R);
             EXPECT_TRUE(P.Sleeping);
             FKRVPlayerRecord Connected = R;
             // -1 marks a connected player, who doesn't sleep however late it is.
             Connected.Slice.DisconnectedAt = -1.0;
             SetSimulationTime(1e6);
             P.ApplyPlayerRecord(Connected);
             EXPECT_FALSE(P.Sleeping);
         }},
        {"a record dodge starts once with the remaining distance",
         [&](ATestCharacter& P, FKRVPlayerRecord& R) {
             // The dodge ends at 50.2, so 0.2 s of its 0.5 s are left. That is 100 of the 250 cm,
             // and 100 cm in 0.2 s is the full speed of 500 cm/s.
             SetSimulationTime(50.0);
             P.MovementValues.DodgeDistance = 250.0;
             P.MovementValues.DodgeSeconds = 0.5;
             R.Slice.DodgeUntil = 50.2;
             R.Slice.DodgeDirection = FVector(0, 1, 0);
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord& R) {
             UKRVPracticeMovement* Move = P.GetPracticeMovement();
             // The cast is unchecked and relies on the dodge being stored under this name as a
             // constant force.
             const auto Source = std::static_pointer_cast<FRootMotionSource_ConstantForce>(
                 Move->GetRootMotionSource(UKRVPracticeMovement::DodgeSourceName));
             ASSERT_TRUE(Source);
             // The remaining distance over the remaining time: 250 cm per 0.5 s.
             EXPECT_NEAR(Source->Force.Y, 500.0, 0.01);
             EXPECT_NEAR(Source->Force.X, 0.0, 1e-9);
             EXPECT_FLOAT_EQ(Source->Duration, float(50.2 - 50.0));
             EXPECT_EQ(P.LastDodgeStartedUntil, 50.2);
             // The stored end time of 50.2 identifies a dodge already started. Finding the very
             // same source object afterwards shows that it was not replaced by a new one.
             P.ApplyPlayerRecord(R);
             EXPECT_EQ(Move->GetRootMotionSource(UKRVPracticeMovement::DodgeSourceName), Source)
                 << "the same record restarted the dodge";
         }},
        {"a zero dodge direction starts none",
         [&](ATestCharacter&, FKRVPlayerRecord& R) {
             // The direction is tiny but not exactly zero, so a plain comparison with zero would
             // let it through, and normalising it would give a full-strength dodge.
             SetSimulationTime(50.0);
             R.Slice.DodgeUntil = 50.2;
             R.Slice.DodgeDirection = FVector(0.00005, 0, 0);
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) { EXPECT_FALSE(P.GetPracticeMovement()->IsDodging()); }},
        {"under control the dodge ends and the body stops",
         [&](ATestCharacter& P, FKRVPlayerRecord& R) {
             // Control lasts until 51, one second past the clock. A running dodge and a velocity
             // are both set up so that each can be seen to stop.
             SetSimulationTime(50.0);
             R.Slice.Fighter.ControlEnd = 51.0;
             P.GetPracticeMovement()->StartDodge(FVector(1, 0, 0), 100.f, 0.4f);
             P.GetPracticeMovement()->Velocity = FVector(300, 0, 0);
         },
         [&](ATestCharacter& P, const FKRVPlayerRecord&) {
             EXPECT_FALSE(P.GetPracticeMovement()->IsDodging());
             EXPECT_EQ(P.GetPracticeMovement()->Velocity, FVector::ZeroVector);
         }},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.Name);
        // Cases leave the clock wherever they moved it, one of them at a million seconds, so it
        // goes back to zero each time.
        SetSimulationTime(0.0);
        ATestCharacter* Pawn = Spawn(false, Start);
        FKRVPlayerRecord Record;
        C.Setup(*Pawn, Record);
        Pawn->ApplyPlayerRecord(Record);
        C.Check(*Pawn, Record);
        // The next case spawns at the same point and must not meet this body there.
        Pawn->Destroy();
    }
}

TEST_F(Pawn, ViewJumpAndGather)
{
    Open();
    ATestCharacter* Pawn = Spawn(false, FVector(0, 0, 200));
    // The eyes are 65 cm above the capsule's centre when standing and 37 cm when crouched. The
    // flag is set directly, so the pawn itself stays at z 200 in both checks.
    EXPECT_EQ(Pawn->GetPawnViewLocation(), FVector(0, 0, 265));
    Pawn->bIsCrouched = true;
    EXPECT_EQ(Pawn->GetPawnViewLocation(), FVector(0, 0, 237));
    Pawn->bIsCrouched = false;

    // A client's pawn: ready when admitted, alive and not under control.
    struct FJumpCase
    {
        const char* Name;
        std::function<void(AKRVCharacter&)> Change;
        bool bCanJump;
    };
    // Each row changes one thing on a pawn that could otherwise jump, so a refusal has a single
    // cause. The two dodge rows lie on either side of the present time: a past end no longer
    // blocks.
    const FJumpCase Jumps[] = {
        {"ready", [](AKRVCharacter&) {}, true},
        {"dodging", [](AKRVCharacter& P) { P.DodgeUntil = P.GetSimulationTime() + 0.3; }, false},
        {"dodge over", [](AKRVCharacter& P) { P.DodgeUntil = P.GetSimulationTime() - 0.3; }, true},
        {"not admitted", [](AKRVCharacter& P) { P.ProfileReady = false; }, false},
        {"exit pending", [](AKRVCharacter& P) { P.ExitPending = true; }, false},
        {"under control", [](AKRVCharacter& P) { P.ControlRemaining = 0.5f; }, false},
        {"downed", [](AKRVCharacter& P) { P.LifeState = "Down"; }, false},
    };
    for (const FJumpCase& J : Jumps)
    {
        AKRVCharacter* Client = Spawn(false, FVector(2000, 0, 200));
        Client->SetRole(ROLE_AutonomousProxy);
        Client->ProfileReady = true;
        // The pawn hangs in the air at z 200, so walking is set by hand; a falling pawn could not
        // jump in any row.
        Client->GetPracticeMovement()->SetMovementMode(MOVE_Walking);
        J.Change(*Client);
        EXPECT_EQ(Client->CanJump(), J.bCanJump) << J.Name;
        Client->Destroy();
    }
    // On the host the game mode must be ready; this one never opened a world.
    Pawn->ProfileReady = true;
    // This pawn keeps the host's role, so being admitted and possessed is not enough for it.
    PC->Possess(Pawn);
    EXPECT_FALSE(Pawn->IsCombatReady());
    EXPECT_FALSE(Pawn->CanJump());

    // The gather trace: 300 cm ahead of the eyes, resource nodes only.
    Pawn->SetActorLocation(FVector(0, 0, 100));
    // With zero rotation the view runs along X. The pawn stands at z 100, so its eyes are at 165,
    // the height of the node.
    PC->SetControlRotation(FRotator(0, 0, 0));
    auto* Node = World->SpawnActor<AKRVResource>(FVector(200, 0, 165), FRotator());
    Node->SetItemId("I_STONE");
    EXPECT_EQ(Pawn->FindGatherTarget(), Node);
    // The node's centre is now 150 cm past the end of the trace, so its size can't bring it back
    // into reach.
    Node->SetActorLocation(FVector(450, 0, 165));
    EXPECT_EQ(Pawn->FindGatherTarget(), nullptr) << "beyond 300 cm";
    auto* Wall = World->SpawnActor<AStaticMeshActor>(FVector(150, 0, 165), FRotator());
    Wall->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    // The cube covers x 100 to 200 and so stands between the eyes and the node. The trace gives up
    // at it and does not look behind it.
    Node->SetActorLocation(FVector(200, 0, 165));
    EXPECT_EQ(Pawn->FindGatherTarget(), nullptr) << "the first hit is not a node";
    Wall->Destroy();
    EXPECT_EQ(Pawn->FindGatherTarget(), Node);
    // The trace needs the controller's view, so the same node is no longer found once the
    // controller has gone.
    PC->UnPossess();
    EXPECT_EQ(Pawn->FindGatherTarget(), nullptr) << "no controller";

    struct FAngle
    {
        double A, B, Delta;
    };
    // The difference is brought into -180 to 180: from 350 to 10 it is -340, which becomes 20. A
    // half turn keeps the sign of the original difference, so 540 gives 180 and -540 gives -180,
    // while 181 wraps to -179.
    const FAngle Angles[] = {{170, -170, 20},  {-170, 170, -20}, {0, 180, 180},   {0, 540, 180},
                             {0, -180, -180}, {0, -540, -180},  {10, 30, 20},    {350, 10, 20},
                             {0, 181, -179},  {0, -181, 179}};
    for (const FAngle& A : Angles)
        EXPECT_EQ(DeltaAngleDegrees(A.A, A.B), A.Delta) << A.A << " -> " << A.B;
}

// ---- The local profile credential ----

namespace
{
// Holds a unique path for one case. The folder is not created here, so a case can check whether
// the code under test made it.
struct FProfileFolder
{
    FString Root;
    explicit FProfileFolder(const char* Name) : Root(FPaths::ProjectSavedDir() + "Profiles_" + Name + "_" + FGuid::NewGuid().ToString()) {}
    FString Path(const FString& Leaf) const { return Root + "/" + Leaf; }
    // Sorted, because the order of a directory listing is not fixed. A folder that can't be listed
    // gives an empty list. Comparing all names also catches a pending file left behind.
    TArray<FString> Names() const
    {
        TArray<FString> Out;
        TArray<FPlatformDirectoryEntry> Entries;
        if (FPlatformFileManager::GetDefault().ListDirectory(Root, Entries) == 0)
            for (const FPlatformDirectoryEntry& E : Entries)
                Out.push_back(E.Name);
        std::sort(Out.begin(), Out.end());
        return Out;
    }
};

// Keeps the permission bits together with the set-id and sticky bits. A failed call returns a
// value above 07777, so a missing file matches no expected mode.
uint32 ModeOf(const FString& Path)
{
    struct stat St{};
    return ::stat(Path.c_str(), &St) == 0 ? uint32(St.st_mode & 07777) : 0xFFFFFFFFu;
}
// In nanoseconds, so that a rewrite within the same second would still show.
int64 MtimeNs(const FString& Path)
{
    struct stat St{};
    ::stat(Path.c_str(), &St);
    return int64(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}
FString ReadText(const FString& Path)
{
    FString Text;
    FFileHelper::LoadFileToString(Text, Path);
    return Text;
}
bool IsUpperHex64(const FString& Text)
{
    return Text.size() == 64 && std::all_of(Text.begin(), Text.end(), [](char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); });
}
const char* BusySentence = "El perfil local esta ocupado; vuelve a abrir la partida.";
} // namespace

// Needs no world: the command line and the folder are passed in as arguments. Each block works in
// a folder of its own, so no credential or lock carries over.
TEST(Profile, LocalCredential)
{
    // Names refused before anything is made.
    const char* const BadNames[] = {"-KRVClientProfile=", "-KRVClientProfile=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW",
                                    "-KRVClientProfile=\"a b\"", "-KRVClientProfile=a.b", "-KRVClientProfile=../x"};
    // The rows are an empty name, one of 49 letters, one with a space, one with a dot and one that
    // climbs out of the folder. The name becomes part of the file names, so it has to be refused
    // before a path is built from it.
    for (const char* Line : BadNames)
    {
        FProfileFolder F("bad");
        FString Error;
        EXPECT_EQ(LoadOrCreateLocalCredential(Line, F.Root, Error), "") << Line;
        EXPECT_EQ(Error, "Nombre de perfil local no valido.") << Line;
        EXPECT_FALSE(IFileManager::Get().DirectoryExists(F.Root)) << Line;
    }

    // First run: folder 0700, an empty 0600 lock, a 0600 credential of 64 upper-case digits.
    {
        FProfileFolder F("first");
        // A success must leave the error text alone, so it starts with a value that would show a
        // change.
        FString Error = "untouched";
        // Neither the root nor the nested folder exists yet, so both levels are made by this call
        // and both modes are checked.
        const FString Credential = LoadOrCreateLocalCredential("", F.Root + "/nested", Error);
        EXPECT_EQ(Error, "untouched");
        EXPECT_TRUE(IsUpperHex64(Credential)) << Credential;
        const FString Nested = F.Root + "/nested";
        EXPECT_EQ(ModeOf(F.Root), 0700u);
        EXPECT_EQ(ModeOf(Nested), 0700u);
        EXPECT_EQ(ModeOf(Nested + "/Default.lock"), 0600u);
        EXPECT_EQ(ModeOf(Nested + "/Default.credential"), 0600u);
        // The file serves only to be locked; nothing is written into it.
        EXPECT_EQ(IFileManager::Get().FileSize(Nested + "/Default.lock"), 0);
        EXPECT_EQ(ReadText(Nested + "/Default.credential"), Credential) << "exactly the digits, no line end";
        const int64 Mtime = MtimeNs(Nested + "/Default.credential");
        // Naming Default explicitly means the same profile as giving no name. The equal
        // modification time below shows that the file was read and not written again.
        FString Again = LoadOrCreateLocalCredential("-KRVClientProfile=Default", Nested, Error);
        EXPECT_EQ(Again, Credential);
        EXPECT_EQ(MtimeNs(Nested + "/Default.credential"), Mtime);
        // A second profile gets its own credential and its own lock beside the first, so the two
        // don't block each other.
        const FString Other = LoadOrCreateLocalCredential("-KRVClientProfile=Host_2", Nested, Error);
        EXPECT_TRUE(IsUpperHex64(Other));
        EXPECT_NE(Other, Credential);
        EXPECT_EQ(F.Names(), TArray<FString>{"nested"});
        FProfileFolder Listing("unused");
        // Only the listing helper is wanted here, so its generated path is replaced by the nested
        // folder.
        Listing.Root = Nested;
        EXPECT_EQ(Listing.Names(), (TArray<FString>{"Default.credential", "Default.lock", "Host_2.credential", "Host_2.lock"}));
    }

    // Existing files: accepted as they are, or refused and kept byte for byte.
    struct FExisting
    {
        const char* Name;
        FString Content;
        const char* Sentence; // null: accepted
    };
    // 64 digits in mixed case, though new credentials are written in upper case only. The refused
    // rows are cut from or built on it, so each differs from a valid credential in a single
    // respect.
    const FString Digits = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdefABCD";
    const FExisting Existing[] = {
        {"lower case accepted", Digits, nullptr},
        {"63 digits", Digits.substr(0, 63), "Credencial local invalida; no se ha reemplazado."},
        {"65 digits", Digits + "0", "Credencial local invalida; no se ha reemplazado."},
        {"line end", Digits + "\n", "Credencial local invalida; no se ha reemplazado."},
        {"not hex", Digits.substr(0, 63) + "G", "Credencial local invalida; no se ha reemplazado."},
        {"empty", "", "Credencial local invalida; no se ha reemplazado."},
        {"oversized", FString(1 << 20, 'A'), "Credencial local invalida; no se ha reemplazado."},
        {"a directory", "<dir>", "No se pudo leer la credencial local; se ha conservado."},
    };
    for (const FExisting& E : Existing)
    {
        FProfileFolder F("existing");
        ASSERT_TRUE(IFileManager::Get().MakeDirectory(F.Root, true));
        const FString C = F.Path("Default.credential");
        // A directory under the credential's name can't be read at all, which has its own
        // sentence, separate from that for unusable content.
        if (E.Content == "<dir>")
            ASSERT_TRUE(IFileManager::Get().MakeDirectory(C, true));
        else
        {
            // The mode set after this differs from the 0600 of a new credential, so any correction
            // of an existing file would show.
            ASSERT_TRUE(FFileHelper::SaveStringToFile(E.Content, C));
            ::chmod(C.c_str(), 0644);
        }
        FString Error;
        const FString Got = LoadOrCreateLocalCredential("", F.Root, Error);
        if (!E.Sentence)
            EXPECT_EQ(Got, E.Content) << E.Name;
        else
        {
            EXPECT_EQ(Got, "") << E.Name;
            EXPECT_EQ(Error, E.Sentence) << E.Name;
        }
        if (E.Content != "<dir>")
        {
            EXPECT_EQ(ReadText(C), E.Content) << E.Name;
            EXPECT_EQ(ModeOf(C), 0644u) << E.Name << ": an existing credential's mode changed";
        }
        // The lock is there even after a refusal, as it is taken before the credential is looked
        // at. No pending file may remain.
        EXPECT_EQ(F.Names(), (TArray<FString>{"Default.credential", "Default.lock"})) << E.Name;
    }

    // Another holder of the lock: a second descriptor here, and another process.
    {
        FProfileFolder F("busy");
        FString Error;
        // The first call creates the lock file that is opened below.
        ASSERT_FALSE(LoadOrCreateLocalCredential("", F.Root, Error).empty());
        const FString Lock = F.Path("Default.lock");
        // A flock lock belongs to the open file description, so a second open in the same process
        // conflicts just as another process would.
        const int Fd = ::open(Lock.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
        // The call has to give up at once: this same thread holds the lock, so waiting for it
        // would never end.
        EXPECT_EQ(LoadOrCreateLocalCredential("", F.Root, Error), "");
        EXPECT_EQ(Error, BusySentence);
        ::close(Fd);
        EXPECT_FALSE(LoadOrCreateLocalCredential("", F.Root, Error).empty()) << "the lock is free again";

        FChildProcess Holder;
        // The command prints its word only once the lock is held, and the sleep then keeps it.
        // Waiting for that word removes the race between the child's start and the next call.
        ASSERT_TRUE(Holder.Start("/usr/bin/flock", {"-x", Lock, "/bin/sh", "-c", "echo held; exec sleep 60"}, F.Root + ".out"));
        ASSERT_TRUE(Holder.WaitForOutput("held", 30));
        Error.clear();
        EXPECT_EQ(LoadOrCreateLocalCredential("", F.Root, Error), "");
        EXPECT_EQ(Error, BusySentence);
        // Ends the child without waiting for its sleep to run out, then collects it.
        Holder.Kill();
        Holder.Wait(30);
    }

    // A write or flush that fails leaves neither a credential nor a pending file; the next run
    // creates a valid one.
    struct FFaultCase
    {
        const char* Name;
        FFaultInjectingPlatformFile::FFault Fault;
    };
    // Each row breaks a different step on the way to a stored credential: writing the pending
    // file, flushing it, giving it its final name by a link, and flushing the folder. The
    // zero-byte write covers a call that reports no error and makes no progress.
    const FFaultCase Faults[] = {
        {"write", {EPlatformFileOp::Write, "*.credential.pending_*", 1, 1, ENOSPC}},
        {"zero-byte write", {EPlatformFileOp::Write, "*.credential.pending_*", 1, -1, EIO, 0}},
        {"fsync", {EPlatformFileOp::Fsync, "*.credential.pending_*", 1, 1, EIO}},
        {"publish", {EPlatformFileOp::Link, "*", 1, 1, EIO}},
        {"folder flush", {EPlatformFileOp::SyncDirectory, "*", 1, 1, EIO}},
    };
    for (const FFaultCase& C : Faults)
    {
        FProfileFolder F("fault");
        FString Error;
        {
            // Declared before the scope, so it is destroyed after it: the ordinary file access is
            // back in place before the injecting one goes away.
            FFaultInjectingPlatformFile Injecting;
            Injecting.AddFault(C.Fault);
            FScopedPlatformFile Scope(Injecting);
            EXPECT_EQ(LoadOrCreateLocalCredential("", F.Root, Error), "") << C.Name;
            // Without a hit the case would prove nothing about the step it names.
            EXPECT_GE(Injecting.GetInjectedCount(), 1) << C.Name;
        }
        EXPECT_EQ(Error, "No se pudo guardar la credencial local.") << C.Name;
        // The lock stays, since a later run uses it again.
        EXPECT_EQ(F.Names(), TArray<FString>{"Default.lock"}) << C.Name;
        // Runs in the same folder with ordinary file access, so anything the failed attempt had
        // left would get in its way here.
        const FString Next = LoadOrCreateLocalCredential("", F.Root, Error);
        EXPECT_TRUE(IsUpperHex64(Next)) << C.Name;
        EXPECT_EQ(ReadText(F.Path("Default.credential")), Next) << C.Name;
    }

    // A pending file a crashed run left behind is removed by the next creation.
    {
        FProfileFolder F("stale");
        ASSERT_TRUE(IFileManager::Get().MakeDirectory(F.Root, true));
        // Its four digits are no valid credential. The file must be neither taken over nor left
        // lying beside the new one.
        ASSERT_TRUE(FFileHelper::SaveStringToFile(FString("0123"), F.Path("Default.credential.pending_00000000000000000000000000000001")));
        FString Error;
        EXPECT_FALSE(LoadOrCreateLocalCredential("", F.Root, Error).empty());
        EXPECT_EQ(F.Names(), (TArray<FString>{"Default.credential", "Default.lock"}));
    }
}
