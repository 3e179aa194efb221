// Host and client worlds in one process, each with its own game instance, over the loopback network.
#include <gtest/gtest.h>

#include <tuple>

#include "NetTestWorld.h"

namespace
{
TArray<FString>& PawnLog()
{
    static TArray<FString> Log;
    return Log;
}
} // namespace

class ATestNetPawn : public APawn
{
    DECLARE_CLASS(ATestNetPawn, APawn)
    ATestNetPawn()
    {
        SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
        SetReplicates(true);
        SetReplicateMovement(true);
        NetUpdateFrequency = 30.f;
    }
    float Health = 200.f;
    float Stamina = 100.f;
    FName LifeState = FName("Alive");
    int32 LifeStateNotifies = 0;
    TArray<int64> ServerSeen;
    TArray<FString> ClientSeen;

    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override
    {
        Super::GetLifetimeReplicatedProps(OutLifetimeProps);
        DOREPLIFETIME(ATestNetPawn, Health);
        DOREPLIFETIME_CONDITION(ATestNetPawn, Stamina, COND_OwnerOnly);
        DOREPLIFETIME_WITH_NOTIFY(ATestNetPawn, LifeState, COND_None, OnRep_LifeState);
    }
    void GetRemoteCalls(TArray<FRpcFunction>& OutCalls) const override
    {
        Super::GetRemoteCalls(OutCalls);
        DECLARE_SERVER_CALL(ATestNetPawn, ServerAct);
        DECLARE_CLIENT_CALL(ATestNetPawn, ClientNotice);
    }
    void OnRep_LifeState()
    {
        ++LifeStateNotifies;
        PawnLog().push_back(FString(HasActorBegunPlay() ? "notify" : "notify before BeginPlay") + ":" + LifeState.GetPlainText());
    }
    void ServerAct(int64 Sequence) { NetServerCall(this, "ServerAct", &ATestNetPawn::ServerAct_Implementation, Sequence); }
    void ServerAct_Implementation(int64 Sequence) { ServerSeen.push_back(Sequence); }
    void ClientNotice(const FString& Text) { NetClientCall(this, "ClientNotice", &ATestNetPawn::ClientNotice_Implementation, Text); }
    void ClientNotice_Implementation(FString Text) { ClientSeen.push_back(Text); }
    void BeginPlay() override
    {
        APawn::BeginPlay();
        if (!HasAuthority())
            PawnLog().push_back("BeginPlay:" + LifeState.GetPlainText());
    }
    void EndPlay(EEndPlayReason::Type Reason) override
    {
        if (!HasAuthority())
            PawnLog().push_back("EndPlay");
        APawn::EndPlay(Reason);
    }
};
IMPLEMENT_CLASS(ATestNetPawn)

class ATestNetGameMode : public AGameModeBase
{
    DECLARE_CLASS(ATestNetGameMode, AGameModeBase)
    ATestNetGameMode() { DefaultPawnClass = ATestNetPawn::StaticClass(); }
    static inline FString RefuseWith;
    static inline int32 Logouts = 0;
    void PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId, FString& ErrorMessage) override
    {
        AGameModeBase::PreLogin(Options, Address, UniqueId, ErrorMessage);
        ErrorMessage = RefuseWith;
    }
    void Logout(AController* Exiting) override
    {
        ++Logouts;
        AGameModeBase::Logout(Exiting);
    }
};
IMPLEMENT_CLASS(ATestNetGameMode)

class ULoginPlayer : public ULocalPlayer
{
    DECLARE_CLASS(ULoginPlayer, ULocalPlayer)
    ULoginPlayer() = default;
    FString GetGameLoginOptions() const override { return "?KRVProtocol=14"; }
};
IMPLEMENT_CLASS(ULoginPlayer)

namespace
{
// The maps the tests know; a client world gets no game mode.
UWorld* OpenTestMap(UGameInstance* GI, const FString& Map, ENetMode Mode, FString& Error)
{
    if (Map != "Survival" && Map != "Practice")
    {
        Error = "No map named " + Map;
        return nullptr;
    }
    return OpenNetTestWorld(GI, Map, Mode, ATestNetGameMode::StaticClass());
}

struct FFailureSeen
{
    FString Kind;
    FString Text;
    FString WorldMap;
    ENetMode WorldMode = NM_Standalone;
};

class NetWorld : public testing::Test
{
protected:
    FLoopbackNetwork Network{11};
    UGameInstance* HostGI = nullptr;
    UWorld* HostWorld = nullptr;
    UNetDriver* HostDriver = nullptr;
    FLoopbackTransport* HostTransport = nullptr;
    struct FClient
    {
        UGameInstance* GI = nullptr;
        std::unique_ptr<FNetClientSession> Session;
        FLoopbackTransport* Transport = nullptr;
    };
    TArray<std::unique_ptr<FClient>> Clients;
    TArray<FFailureSeen> Failures;
    static constexpr float Dt = 1.f / 60.f;

    void SetUp() override
    {
        PawnLog().clear();
        ATestNetGameMode::RefuseWith.clear();
        ATestNetGameMode::Logouts = 0;
        EnsureEngine();
        GEngine->OnNetworkFailure.AddLambda([this](UWorld* W, UNetDriver*, ENetworkFailure::Type F, const FString& Text) {
            Failures.push_back({LexToString(F), Text, W ? W->GetMapName() : FString("none"), W ? W->GetNetMode() : NM_Standalone});
        });
        GEngine->OnTravelFailure.AddLambda([this](UWorld* W, ETravelFailure::Type F, const FString& Text) {
            Failures.push_back({LexToString(F), Text, W ? W->GetMapName() : FString("none"), NM_Standalone});
        });
        HostGI = NewObject<UGameInstance>();
        FString Error;
        HostWorld = OpenTestMap(HostGI, "Survival", NM_ListenServer, Error);
        auto T = std::make_unique<FLoopbackTransport>(Network);
        HostTransport = T.get();
        HostDriver = UNetDriver::Listen(HostWorld, std::move(T), 7777, Error);
        ASSERT_TRUE(HostDriver) << Error;
    }
    void TearDown() override
    {
        for (auto& C : Clients)
            if (UWorld* W = C->GI->GetWorld())
                W->DestroyWorld(true);
        Clients.clear();
        if (HostWorld && !HostWorld->IsGarbage())
            HostWorld->DestroyWorld(true);
        GEngine->OnNetworkFailure.Clear();
        GEngine->OnTravelFailure.Clear();
        DestroyAllObjects();
        GEngine = nullptr;
    }

    FClient& Join(const FString& URL = "127.0.0.1:7777?Name=Ana")
    {
        auto C = std::make_unique<FClient>();
        C->GI = NewObject<UGameInstance>();
        C->GI->CreateLocalPlayer(ULoginPlayer::StaticClass());
        C->Session = std::make_unique<FNetClientSession>(C->GI, FNetTravel{&OpenTestMap, "Survival"});
        auto T = std::make_unique<FLoopbackTransport>(Network);
        C->Transport = T.get();
        C->Session->Join(URL, std::move(T));
        Clients.push_back(std::move(C));
        return *Clients.back();
    }
    void Step(int32 Frames = 1)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            Network.Step(Dt);
            if (!HostWorld->IsGarbage())
                NetTickWorld(HostWorld, Dt);
            for (auto& C : Clients)
                C->Session->Tick(Dt);
        }
    }
    ATestNetPawn* HostPawnOf(int32 ClientIndex) const
    {
        int32 K = 0;
        for (APlayerController* PC : HostWorld->GetPlayerControllers())
            if (PC->NetConnection && K++ == ClientIndex)
                return Cast<ATestNetPawn>(PC->GetPawn());
        return nullptr;
    }
    static ATestNetPawn* Find(UWorld* World, const ATestNetPawn* HostPawn)
    {
        for (TActorIterator<ATestNetPawn> It(World); It; ++It)
            if (It->GetPlayerState() && HostPawn->GetPlayerState() &&
                It->GetPlayerState()->GetPlayerId() == HostPawn->GetPlayerState()->GetPlayerId())
                return *It;
        return nullptr;
    }
    // The host's controller of the remote player who joined with ?Name=Name.
    APlayerController* HostControllerNamed(const FString& Name) const
    {
        for (APlayerController* PC : HostWorld->GetPlayerControllers())
            if (PC->NetConnection && PC->PlayerState->GetPlayerName() == Name)
                return PC;
        return nullptr;
    }
    static void ExpectRotation(const FRotator& Got, const FRotator& Expected, const char* What)
    {
        EXPECT_NEAR(Got.Pitch, Expected.Pitch, 1e-9) << What;
        EXPECT_NEAR(Got.Yaw, Expected.Yaw, 1e-9) << What;
        EXPECT_NEAR(Got.Roll, Expected.Roll, 1e-9) << What;
    }
    static int32 Count(UWorld* World, UClass* Class)
    {
        int32 N = 0;
        for (TActorIterator<AActor> It(World, Class); It; ++It)
            ++N;
        return N;
    }
};
} // namespace

TEST_F(NetWorld, JoinLoadsAClientWorldWithRolesPossessionAndOwnerOnlyPrivacy)
{
    FClient& A = Join("127.0.0.1:7777?Name=Ana");
    EXPECT_EQ(A.GI->GetWorld(), nullptr) << "a pending join has no world";
    FClient& B = Join("127.0.0.1:7777?Name=Bruno");
    Step(20);
    UWorld* WA = A.GI->GetWorld();
    UWorld* WB = B.GI->GetWorld();
    ASSERT_TRUE(WA && WB);
    EXPECT_EQ(WA->GetNetMode(), NM_Client);
    EXPECT_EQ(WA->GetMapName(), "Survival");
    EXPECT_EQ(WA->GetAuthGameMode(), nullptr) << "a client world runs no game";

    ATestNetPawn* HostA = HostPawnOf(0);
    ATestNetPawn* HostB = HostPawnOf(1);
    ASSERT_TRUE(HostA && HostB);
    EXPECT_FALSE(HostA->IsLocallyControlled()) << "a remote player's pawn on the host";
    ATestNetPawn* AOwn = Find(WA, HostA);
    ATestNetPawn* AOther = Find(WA, HostB);
    ATestNetPawn* BOther = Find(WB, HostA);
    ASSERT_TRUE(AOwn && AOther && BOther);
    EXPECT_EQ(AOwn->GetLocalRole(), ROLE_AutonomousProxy);
    EXPECT_TRUE(AOwn->IsLocallyControlled());
    EXPECT_NE(AOwn->InputComponent, nullptr) << "the owning client binds its input";
    EXPECT_EQ(AOther->GetLocalRole(), ROLE_SimulatedProxy);
    EXPECT_FALSE(AOther->IsLocallyControlled());
    EXPECT_EQ(AOwn->GetPlayerState()->GetPlayerName(), "Ana");
    EXPECT_EQ(AOther->GetPlayerState()->GetPlayerName(), "Bruno");
    EXPECT_EQ(Count(WA, APlayerController::StaticClass()), 1) << "a player controller reaches its owner only";
    EXPECT_EQ(HostDriver->GetPingMs(HostWorld->GetFirstPlayerController()), 0u);

    HostA->Stamina = 12.f;
    HostA->Health = 150.f;
    HostA->SetActorLocation(FVector(100, 200, 300));
    Step(5);
    EXPECT_EQ(AOwn->Stamina, 12.f);
    EXPECT_EQ(BOther->Stamina, 100.f) << "owner-only value reached another client";
    EXPECT_EQ(BOther->Health, 150.f);
    EXPECT_EQ(BOther->GetActorLocation(), FVector(100, 200, 300));

    // Server time follows the host's world time.
    const double HostTime = HostWorld->GetTimeSeconds();
    EXPECT_NEAR(WA->GetGameState()->GetServerWorldTimeSeconds(), HostTime, 0.2);

    HostB->Destroy();
    Step(5);
    EXPECT_EQ(Find(WA, HostB), nullptr) << "destroy replicates";
}

TEST_F(NetWorld, NotifiesRunBeforeBeginPlayAndOnlyForChanges)
{
    FClient& A = Join();
    Step(20);
    ATestNetPawn* Host = HostPawnOf(0);
    ASSERT_TRUE(Host);
    Host->LifeState = "Dead";
    Step(5);
    Host->LifeState = "Dead";
    Host->ForceNetUpdate();
    Step(5);

    // A pawn spawned already differing from the class default notifies before its BeginPlay.
    FActorSpawnParameters Params;
    ATestNetPawn* Late = HostWorld->SpawnActor<ATestNetPawn>(Params);
    Late->LifeState = "Parked";
    PawnLog().clear();
    Step(5);
    EXPECT_EQ(PawnLog(), (TArray<FString>{"notify before BeginPlay:Parked", "BeginPlay:Parked"}));
    ATestNetPawn* Own = Find(A.GI->GetWorld(), Host);
    ASSERT_TRUE(Own);
    EXPECT_EQ(Own->LifeStateNotifies, 1) << "an equal value notified again";
    EXPECT_EQ(Own->LifeState, FName("Dead"));
}

TEST_F(NetWorld, CallsRunAtOnceWithAuthorityAndTravelOnlyFromTheOwner)
{
    // Standalone: no driver; the calls run at once, a client call needs an owning player.
    UGameInstance* SoloGI = NewObject<UGameInstance>();
    FString Error;
    UWorld* Solo = OpenTestMap(SoloGI, "Practice", NM_Standalone, Error);
    APlayerController* SoloPC = Solo->GetAuthGameMode()->Login(SoloGI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
    ASSERT_TRUE(SoloPC);
    auto* Parked = Solo->SpawnActor<ATestNetPawn>();
    auto* Mine = Solo->SpawnActor<ATestNetPawn>();
    SoloPC->Possess(Mine);
    Mine->ServerAct(1);
    Mine->ClientNotice("solo");
    Parked->ClientNotice("nobody");
    EXPECT_EQ(Mine->ServerSeen, TArray<int64>{1});
    EXPECT_EQ(Mine->ClientSeen, TArray<FString>{"solo"});
    EXPECT_TRUE(Parked->ClientSeen.empty()) << "a client call on an ownerless actor runs nowhere";
    Solo->DestroyWorld(true);

    FClient& A = Join();
    FClient& B = Join();
    Step(20);
    ATestNetPawn* HostA = HostPawnOf(0);
    ASSERT_TRUE(HostA);
    ATestNetPawn* AOwn = Find(A.GI->GetWorld(), HostA);
    ATestNetPawn* BView = Find(B.GI->GetWorld(), HostA);
    ASSERT_TRUE(AOwn && BView);

    for (int64 Seq = 1; Seq <= 5; ++Seq)
        AOwn->ServerAct(Seq);
    BView->ServerAct(99); // not B's pawn: never sent
    // B forges the call on A's pawn anyway.
    UNetDriver* BDriver = UNetDriver::Of(B.GI->GetWorld());
    TArray<uint8> Forged;
    {
        FNetWriter W;
        W.WriteVarUint(BDriver->GetNetId(BView));
        W.WriteVarUint(0);
        NetWrite(W, int64(1000));
        Forged = W.GetBuffer();
    }
    BDriver->GetCore().SendRawFrame(0, ENetMessage::Call, Forged);
    HostA->ClientNotice("to Ana");
    Step(10);
    EXPECT_EQ(HostA->ServerSeen, (TArray<int64>{1, 2, 3, 4, 5}));
    EXPECT_EQ(AOwn->ClientSeen, TArray<FString>{"to Ana"});
    EXPECT_TRUE(BView->ClientSeen.empty());
}

TEST_F(NetWorld, RefusedJoinRaisesTheHostsTextAndFallsBackStandalone)
{
    ATestNetGameMode::RefuseWith = "KRV_VERSION_MISMATCH: Codigo o datos distintos entre cliente y anfitrion.";
    FClient& A = Join();
    Step(20);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0].Kind, "PendingConnectionFailure");
    EXPECT_EQ(Failures[0].Text, ATestNetGameMode::RefuseWith);
    EXPECT_EQ(Failures[0].WorldMap, "none") << "a pending join has no world";
    ASSERT_TRUE(A.GI->GetWorld());
    EXPECT_EQ(A.GI->GetWorld()->GetNetMode(), NM_Standalone);
    EXPECT_NE(A.GI->GetWorld()->GetAuthGameMode(), nullptr);
    EXPECT_TRUE(A.Session->HasFallenBack());
    EXPECT_EQ(ATestNetGameMode::Logouts, 0);
}

TEST_F(NetWorld, LostHostEndsTheClientWorldAndFallsBack)
{
    FClient& A = Join();
    Step(20);
    ASSERT_TRUE(A.GI->GetWorld());
    PawnLog().clear();
    HostTransport->Vanish();
    HostWorld->DestroyWorld(true);
    Step(60 * 11);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0].Kind, "ConnectionLost");
    EXPECT_EQ(Failures[0].WorldMode, NM_Client) << "the failure names the client world";
    EXPECT_TRUE(ArrayContains(PawnLog(), FString("EndPlay")));
    ASSERT_TRUE(A.GI->GetWorld());
    EXPECT_EQ(A.GI->GetWorld()->GetNetMode(), NM_Standalone);
}

// A map the client lacks is a travel failure; an address that cannot be used is a connection
// failure (as for a host that cannot be reached) saying why, without the address.
TEST_F(NetWorld, MissingMapIsATravelFailureBadAddressAConnectionFailure)
{
    HostWorld->SetMapName("Nowhere");
    FClient& A = Join();
    Step(20);
    ASSERT_GE(Failures.size(), 1u);
    EXPECT_EQ(Failures[0].Kind, "ClientTravelFailure");
    EXPECT_EQ(Failures[0].Text, "No map named Nowhere");
    EXPECT_EQ(A.GI->GetWorld()->GetNetMode(), NM_Standalone);
    Step(10);
    EXPECT_EQ(ATestNetGameMode::Logouts, 1) << "the host let the player go at once";

    Failures.clear();
    FClient& Bad = Join("300.1.2.3:7777");
    EXPECT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0].Kind, "PendingConnectionFailure");
    EXPECT_EQ(Failures[0].Text, "the address is not a valid IPv4 address");
    ASSERT_TRUE(Bad.GI->GetWorld());
    EXPECT_EQ(Bad.GI->GetWorld()->GetMapName(), "Survival");
}

TEST_F(NetWorld, LeavingRunsLogoutAtOnce)
{
    FClient& A = Join();
    Join();
    Step(20);
    ASSERT_EQ(HostWorld->GetPlayerControllers().size(), 2u);
    A.Session->Leave();
    Step(3);
    EXPECT_EQ(ATestNetGameMode::Logouts, 1);
    EXPECT_EQ(HostWorld->GetPlayerControllers().size(), 1u);
    EXPECT_TRUE(Failures.empty()) << "leaving on purpose is no failure";
}

TEST(NetStartup, PortOfTheCommandLine)
{
    struct FCase
    {
        const char* Line;
        bool bOk;
        uint16 Port;
    } Cases[] = {
        {"Survival?listen", true, 7777}, {"Survival?listen -Port=7790", true, 7790}, {"-Port=1", true, 1},
        {"-Port=65535", true, 65535},    {"-Port=0", false, 0},                      {"-Port=65536", false, 0},
        {"-Port=-5", false, 0},          {"-Port=77x", false, 0},                    {"-Port=", false, 0},
        {"-Port=0007777", false, 0},
    };
    for (const FCase& C : Cases)
    {
        uint16 Port = 0;
        FString Error;
        EXPECT_EQ(NetParsePort(C.Line, Port, Error), C.bOk) << C.Line;
        if (C.bOk)
        {
            EXPECT_EQ(Port, C.Port) << C.Line;
        }
    }
}

TEST_F(NetWorld, HostTellsTheOwningClientItsRotation)
{
    FClient& A = Join("127.0.0.1:7777?Name=Ana");
    FClient& B = Join("127.0.0.1:7777?Name=Bruno");
    Step(20);
    APlayerController* HostPC = HostControllerNamed("Ana");
    APlayerController* APC = A.GI->GetFirstGamePlayer()->PlayerController;
    APlayerController* BPC = B.GI->GetFirstGamePlayer()->PlayerController;
    ASSERT_TRUE(HostPC && APC && BPC);
    APC->SetControlRotation(FRotator(5, 10, 0));
    BPC->SetControlRotation(FRotator(1, 2, 0));
    Step(5);

    HostPC->ClientSetRotation(FRotator(0, 135, 0), true);
    Step(10);
    for (const auto& [What, PC, Expected] : {std::tuple{"the owner's own view", APC, FRotator(0, 135, 0)},
                                             std::tuple{"the host keeps it: the owner sends it back", HostPC, FRotator(0, 135, 0)},
                                             std::tuple{"another client's view is untouched", BPC, FRotator(1, 2, 0)}})
    {
        ExpectRotation(PC->GetControlRotation(), Expected, What);
    }
}

TEST_F(NetWorld, HostControllersHoldTheOwningClientsFiniteView)
{
    FClient& A = Join("127.0.0.1:7777?Name=Ana");
    FClient& B = Join("127.0.0.1:7777?Name=Bruno");
    Step(20);
    APlayerController* HostPC = HostControllerNamed("Ana");
    APlayerController* APC = A.GI->GetFirstGamePlayer()->PlayerController;
    ASSERT_TRUE(HostPC && APC);
    const uint32 NetId = HostDriver->GetNetId(HostPC);
    const int32 Slot = HostDriver->GetClassInfo(HostPC)->Calls.FindSlot("ServerUpdateView");
    ASSERT_GE(Slot, 0);
    const auto Forge = [&](FClient& From, const FRotator& View) {
        FNetWriter W;
        W.WriteVarUint(NetId);
        W.WriteVarUint(uint32(Slot));
        NetWrite(W, View);
        UNetDriver::Of(From.GI->GetWorld())->GetCore().SendRawFrame(0, ENetMessage::Call, W.GetBuffer());
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* What;
        std::function<void()> Act;
        FRotator Expected;
    } Cases[] = {
        {"the owner's view arrives", [&] { APC->SetControlRotation(FRotator(10, 45, 0)); }, FRotator(10, 45, 0)},
        {"a non-finite view keeps the last valid", [&] { Forge(A, FRotator(NaN, 1, 2)); }, FRotator(10, 45, 0)},
        {"another client's view of it is dropped", [&] { Forge(B, FRotator(1, 2, 3)); }, FRotator(10, 45, 0)},
        {"angles arrive normalised", [&] { APC->SetControlRotation(FRotator(-20, 190, 0)); }, FRotator(-20, -170, 0)},
    };
    for (const auto& Case : Cases)
    {
        Case.Act();
        Step(5);
        ExpectRotation(HostPC->GetControlRotation(), Case.Expected, Case.What);
    }
}

// A reference to an actor the client does not have yet waits for it, but only until a newer value
// of the same member arrives: an old target that shows up later must not overwrite the newer one.
TEST_F(NetWorld, PendingReferencesGiveWayToNewerValues)
{
    FClient& A = Join("127.0.0.1:7777?Name=Ana");
    Step(20);
    APlayerController* HostPC = HostControllerNamed("Ana");
    ATestNetPawn* HostPawn = HostPawnOf(0);
    ASSERT_TRUE(HostPC && HostPawn && HostPC->PlayerState);
    UNetDriver* ClientDriver = UNetDriver::Of(A.GI->GetWorld());
    ASSERT_TRUE(ClientDriver);
    const FNetConnectionId Connection = HostDriver->GetCore().GetConnections().begin()->first;

    struct FMember
    {
        const char* Name;
        AActor* HolderOnHost; // gives the class and the member's index
        AActor* TargetOnHost;
        std::function<AActor*(AActor* Holder)> Get;
    };
    const FMember Members[] = {
        {"Owner", HostPawn, HostPawn, [](AActor* H) { return H->GetOwner(); }},
        {"PlayerState", HostPawn, HostPC->PlayerState, [](AActor* H) -> AActor* { return Cast<APawn>(H)->GetPlayerState(); }},
        {"Pawn", HostPC, HostPawn, [](AActor* H) -> AActor* { return Cast<AController>(H)->GetPawn(); }},
    };
    // Steps on the holder H and the targets 1, 2, 3 (net ids of this case): "+N" spawns N, "H=N"
    // spawns H or updates it with the member set to N (0 for none), "-H" destroys H.
    const struct
    {
        const char* What;
        TArray<const char*> Steps;
        int32 Expected; // the target H ends with, 0 for none
    } Cases[] = {
        {"a missing target is set when it arrives", {"H=1", "+1"}, 1},
        {"resolved first, then a missing one, then back", {"+2", "H=2", "H=1", "H=2", "+1"}, 2},
        {"pending, then a newer present value", {"H=1", "+2", "H=2", "+1"}, 2},
        {"pending, then none", {"H=1", "H=0", "+1"}, 0},
        {"pending, then pending on another", {"H=1", "H=3", "+1", "+3"}, 3},
        {"holder destroyed while pending", {"H=1", "-H", "+1"}, -1},
    };
    uint32 NextBase = 1000;
    for (const FMember& M : Members)
        for (const auto& Case : Cases)
        {
            SCOPED_TRACE(FString(M.Name) + ": " + Case.What);
            const uint32 Base = NextBase;
            NextBase += 10;
            const uint32 HolderId = Base;
            const FNetClassInfo* HolderClass = HostDriver->GetClassInfo(M.HolderOnHost);
            const FName TargetClass = HostDriver->GetClassInfo(M.TargetOnHost)->ClassName;
            uint32 Index = 0;
            while (Index < HolderClass->Layout.GetProperties().size() && HolderClass->Layout.GetProperties()[Index].Name != M.Name)
                ++Index;
            ASSERT_LT(Index, HolderClass->Layout.GetProperties().size());
            bool bHolderSpawned = false;
            for (const FString Act : Case.Steps)
            {
                FNetWriter W;
                ENetMessage Kind = ENetMessage::Spawn;
                if (Act[0] == '+')
                {
                    W.WriteVarUint(Base + uint32(Act[1] - '0'));
                    NetWrite(W, TargetClass);
                    W.WriteU8(0);
                    W.WriteVarUint(0);
                }
                else if (Act == "-H")
                {
                    Kind = ENetMessage::Destroy;
                    W.WriteVarUint(HolderId);
                }
                else
                {
                    const uint32 Target = Act[2] == '0' ? 0 : Base + uint32(Act[2] - '0');
                    Kind = bHolderSpawned ? ENetMessage::Update : ENetMessage::Spawn;
                    W.WriteVarUint(HolderId);
                    if (!bHolderSpawned)
                        NetWrite(W, HolderClass->ClassName);
                    W.WriteU8(0);
                    W.WriteVarUint(1);
                    W.WriteVarUint(Index);
                    W.WriteVarUint(Target);
                    bHolderSpawned = true;
                }
                HostDriver->GetCore().SendRawFrame(Connection, Kind, W.GetBuffer());
                Step(2);
                if (Act == "-H")
                {
                    EXPECT_EQ(ClientDriver->NumPendingReferences(), 0) << "the holder's entries go with it";
                }
            }
            AActor* Holder = ClientDriver->GetActor(HolderId);
            if (Case.Expected < 0)
            {
                EXPECT_EQ(Holder, nullptr);
                continue;
            }
            ASSERT_TRUE(Holder);
            AActor* Expected = Case.Expected ? ClientDriver->GetActor(Base + uint32(Case.Expected)) : nullptr;
            EXPECT_TRUE(Case.Expected == 0 || Expected);
            EXPECT_EQ(M.Get(Holder), Expected);
            EXPECT_EQ(ClientDriver->NumPendingReferences(), 0);
        }
}
