/*
 * Runs the engine loop and single worlds through start-up, login, pausing, travel and a player's
 * departure, and checks what the framework does and in which order. Probe subclasses add an entry
 * to the shared ProbeLog() and mostly pass the call on to their base, so the log records the
 * sequence of a real run. The ?game= option in the start URL selects the probe mode, which in turn
 * names the probe pawn and controller. EngineLoopTest empties the log before each test; tests that
 * look at a later phase clear it again themselves. The remaining tests cover view points, jump
 * rules, option parsing and weak event bindings.
 */
#include "EngineLoop.h"
#include "WorldTestUtil.h"

namespace
{
class AProbeCharacter : public ACharacter
{
    DECLARE_CLASS(AProbeCharacter, ACharacter)
    AProbeCharacter() = default;
    explicit AProbeCharacter(const FObjectInitializer& Init) : ACharacter(Init) {}
    // Counts per pawn, so a test can tell a repeated setup from the first one.
    int32 InputSetups = 0;
    void SetupPlayerInputComponent(UInputComponent* Input) override
    {
        ++InputSetups;
        // A null component gets its own text, so the exact comparison of the log would expose it.
        ProbeLog().push_back(Input ? "SetupInput" : "SetupInput(null)");
    }
};

class AProbePlayerController : public APlayerController
{
    DECLARE_CLASS(AProbePlayerController, APlayerController)
    AProbePlayerController() = default;
    void PawnLeavingGame() override
    {
        // Logged before the base call, which destroys the pawn.
        ProbeLog().push_back("PawnLeavingGame");
        APlayerController::PawnLeavingGame();
    }
};

// Most overrides log first and then call the base, so whatever the base triggers appears after its
// caller. "SetupInput", for example, follows "HandleStartingNewPlayer" because the pawn is spawned
// and possessed inside that base call.
class AOrderProbeMode : public AGameModeBase
{
    DECLARE_CLASS(AOrderProbeMode, AGameModeBase)
    AOrderProbeMode()
    {
        DefaultPawnClass = AProbeCharacter::StaticClass();
        PlayerControllerClass = AProbePlayerController::StaticClass();
    }
    void InitGame(const FString& MapName, const FString& Options, FString& Error) override
    {
        ProbeLog().push_back("InitGame " + MapName + " " + Options);
        AGameModeBase::InitGame(MapName, Options, Error);
    }
    void InitGameState() override
    {
        // The base runs first here, so that the entry can tell whether it left a GameState behind.
        AGameModeBase::InitGameState();
        ProbeLog().push_back(GameState ? "InitGameState" : "InitGameState(none)");
    }
    void PreLogin(const FString& O, const FString& A, const FUniqueNetIdRepl& U, FString& E) override
    {
        // The expected start-up log has no such entry, so this would show a local player being
        // sent through PreLogin.
        ProbeLog().push_back("PreLogin");
        AGameModeBase::PreLogin(O, A, U, E);
    }
    APlayerController* Login(UPlayer* P, ENetRole R, const FString& Portal, const FString& O, const FUniqueNetIdRepl& U,
                             FString& E) override
    {
        ProbeLog().push_back("Login");
        return AGameModeBase::Login(P, R, Portal, O, U, E);
    }
    void PostLogin(APlayerController* PC) override
    {
        ProbeLog().push_back("PostLogin");
        AGameModeBase::PostLogin(PC);
    }
    void HandleStartingNewPlayer_Implementation(APlayerController* PC) override
    {
        ProbeLog().push_back("HandleStartingNewPlayer");
        // The call is logged even when the spawn is skipped. Skipping the base leaves the
        // controller without a pawn, which is how the spectator tests get their starting state.
        if (!bSkipPawn)
            AGameModeBase::HandleStartingNewPlayer_Implementation(PC);
    }
    void Logout(AController* Exiting) override
    {
        ProbeLog().push_back("Logout");
        AGameModeBase::Logout(Exiting);
    }
    void BeginPlay() override
    {
        // Counts the other actors that have already begun play and leaves out the mode itself. The
        // bool adds 0 or 1, so three such actors would log "othersBegun=3"; start-up expects 0,
        // meaning the mode goes first.
        int32 Begun = 0;
        for (TActorIterator<AActor> It(GetWorld()); It; ++It)
            Begun += It->HasActorBegunPlay() && *It != this;
        ProbeLog().push_back(Printf("BeginPlay othersBegun=%d", Begun));
        AGameModeBase::BeginPlay();
    }
    bool bSkipPawn = false;
};

class ANoPawnProbeMode : public AOrderProbeMode
{
    DECLARE_CLASS(ANoPawnProbeMode, AOrderProbeMode)
    ANoPawnProbeMode() { bSkipPawn = true; }
};

class AEyesPawn : public APawn
{
    DECLARE_CLASS(AEyesPawn, APawn)
    AEyesPawn() { CreateDefaultSubobject<USceneComponent>("Root"); }
    // The offset makes the eyes differ from the actor's location, so a caller that bypassed this
    // override would be noticed.
    FVector GetPawnViewLocation() const override { return GetActorLocation() + FVector(5, 0, 10); }
};
class UProbeMovement : public UCharacterMovementComponentBase
{
    DECLARE_CLASS(UProbeMovement, UCharacterMovementComponentBase)
    UProbeMovement() = default;
    explicit UProbeMovement(const FObjectInitializer& Init) : UCharacterMovementComponentBase(Init) {}
    int32 Jumps = 0;
    // Reports success without moving anything, so the character counts the jump and the test can
    // compare both counters.
    bool DoJump(bool) override
    {
        ++Jumps;
        return true;
    }
};

// The replacement class has to be set on the initializer before it reaches ACharacter, whose
// constructor creates the movement component under that name. Setting it in the constructor body
// would be too late.
class AOverrideCharacter : public ACharacter
{
    DECLARE_CLASS(AOverrideCharacter, ACharacter)
    explicit AOverrideCharacter(const FObjectInitializer& Init)
        : ACharacter(Init.SetDefaultSubobjectClass<UProbeMovement>(ACharacter::CharacterMovementComponentName))
    {
    }
};
} // namespace

IMPLEMENT_CLASS(UProbeMovement)
IMPLEMENT_CLASS(AOverrideCharacter)
IMPLEMENT_CLASS(AProbeCharacter)
IMPLEMENT_CLASS(AProbePlayerController)
IMPLEMENT_CLASS(AOrderProbeMode)
IMPLEMENT_CLASS(ANoPawnProbeMode)
IMPLEMENT_CLASS(AEyesPawn)

class EngineLoopTest : public testing::Test
{
protected:
    // The exit request and the log are shared by the whole process. A request left from an earlier
    // test could end this loop at once, and old entries would break the exact log comparisons.
    void SetUp() override
    {
        FPlatformMisc::ResetExitRequestForTests();
        ProbeLog().clear();
    }
    // The loop shuts down while its objects still exist, then the objects are destroyed. GEngine
    // is cleared last among them so that it does not point at a destroyed engine.
    void TearDown() override
    {
        Loop.Exit();
        DestroyAllObjects();
        GEngine = nullptr;
        FPlatformMisc::ResetExitRequestForTests();
    }
    FEngineLoop Loop;
};

TEST_F(EngineLoopTest, OrderOfPlayLogsInTheLocalPlayerBeforeBeginPlay)
{
    UseEngineDefaultClassesForTests();
    Loop.Init(ParseStartUrl("Survival?game=OrderProbeMode"), 0.02);
    // No Tick has run yet, so all of this happens inside Init. The login entries must come before
    // the mode's BeginPlay, and a missing, extra or misplaced entry fails the comparison.
    EXPECT_EQ(ProbeLog(), (TArray<FString>{"InitGame Survival ?game=OrderProbeMode", "InitGameState", "Login", "PostLogin",
                                           "HandleStartingNewPlayer", "SetupInput", "BeginPlay othersBegun=0"}));
    UWorld* World = Loop.GetWorld();
    for (TActorIterator<AActor> It(World); It; ++It)
        EXPECT_TRUE(It->HasActorBegunPlay()) << It->GetName();

    APlayerController* PC = World->GetFirstPlayerController();
    ASSERT_NE(PC, nullptr);
    EXPECT_EQ(PC->GetLocalPlayer(), Loop.GetGameInstance()->GetFirstGamePlayer());
    ASSERT_NE(PC->GetHUD(), nullptr) << "every local controller gets the HUD class";
    AProbeCharacter* Pawn = PC->GetPawn<AProbeCharacter>();
    ASSERT_NE(Pawn, nullptr);
    // Z 82 is Survival's ground top of -10 plus the start's half height of 92. The pawn's own half
    // height is 88, so its capsule ends at -6, 4 units above the ground.
    EXPECT_EQ(Pawn->GetActorLocation(), FVector(0, 1500, 82)) << "the first player start";
    // Yaw -90 looks along -Y, from Y = 1500 back towards the origin.
    EXPECT_NEAR(PC->GetControlRotation().Yaw, -90, 1e-9);
    EXPECT_EQ(Pawn->GetCapsuleComponent()->GetUnscaledCapsuleRadius(), 34.f);
    EXPECT_EQ(Pawn->GetCapsuleComponent()->GetUnscaledCapsuleHalfHeight(), 88.f);
    EXPECT_EQ(PC->GetSpectatorPawn(), nullptr);
    ASSERT_NE(PC->PlayerState, nullptr);
    EXPECT_EQ(Pawn->GetPlayerState(), PC->PlayerState);

    // Possessing the same pawn again does not set its input up again.
    PC->Possess(Pawn);
    // The extra frames give a deferred setup the chance to run, so the count also covers work done
    // during a tick.
    for (int I = 0; I < 3; ++I)
        Loop.Tick();
    EXPECT_EQ(Pawn->InputSetups, 1);
}

TEST_F(EngineLoopTest, ALocalControllerWithoutPawnGetsACollidingSpectator)
{
    UseEngineDefaultClassesForTests();
    Loop.Init(ParseStartUrl("Practice?listen?game=NoPawnProbeMode"), 0.02);
    UWorld* World = Loop.GetWorld();
    // The bare "listen" option turns the world into a listen server, and the options after it are
    // still read.
    EXPECT_EQ(World->GetNetMode(), NM_ListenServer);
    APlayerController* PC = World->GetFirstPlayerController();
    ASSERT_NE(PC, nullptr);
    EXPECT_EQ(PC->GetPawn(), nullptr);
    ASpectatorPawn* Spectator = PC->GetSpectatorPawn();
    ASSERT_NE(Spectator, nullptr);
    EXPECT_EQ(PC->GetPawnOrSpectator(), Spectator);
    // The spectator must be a solid pawn: its collision answers queries and is blocked by static
    // world geometry, so it does not pass through the map.
    EXPECT_TRUE(Spectator->GetCollisionComponent()->IsQueryCollisionEnabled());
    EXPECT_EQ(Spectator->GetCollisionComponent()->GetCollisionObjectType(), ECC_Pawn);
    EXPECT_EQ(Spectator->GetCollisionComponent()->GetCollisionResponseToChannel(ECC_WorldStatic), ECR_Block);
    // Counts in the world and not through the controller, which would hide a second spectator that
    // it no longer refers to.
    int32 Spectators = 0;
    for (TActorIterator<ASpectatorPawn> It(World); It; ++It)
        ++Spectators;
    EXPECT_EQ(Spectators, 1);
}

TEST_F(EngineLoopTest, ALeavingPlayerLogsOutBeforeItsPawnLeaves)
{
    UseEngineDefaultClassesForTests();
    Loop.Init(ParseStartUrl("Survival?listen?game=OrderProbeMode"), 0.02);
    UWorld* World = Loop.GetWorld();
    AGameModeBase* Mode = World->GetAuthGameMode();
    FString Error;
    // Plays a remote join by hand, without a UPlayer, in the same order as the local login: Login,
    // PostLogin, HandleStartingNewPlayer. The pawn checked below comes from the last step.
    APlayerController* Remote = Mode->Login(nullptr, ROLE_AutonomousProxy, FString(), "?Name=Remote", FUniqueNetIdRepl{}, Error);
    ASSERT_NE(Remote, nullptr) << Error;
    Mode->PostLogin(Remote);
    Mode->HandleStartingNewPlayer(Remote);
    EXPECT_GT(Remote->PlayerState->GetPlayerId(), World->GetFirstPlayerController()->PlayerState->GetPlayerId())
        << "player ids rise in login order";
    EXPECT_EQ(Remote->PlayerState->GetPlayerName(), "Remote");
    // A weak pointer can still be asked after the pawn is destroyed, when a raw one would dangle.
    TWeakObjectPtr<APawn> Pawn(Remote->GetPawn());
    ASSERT_TRUE(Pawn.IsValid());
    EXPECT_EQ(Remote->GetHUD(), nullptr) << "a remote controller gets no HUD here";

    // Drops the entries of start-up and both logins, so the comparison below covers the departure
    // alone.
    ProbeLog().clear();
    Remote->OnNetCleanup(nullptr);
    // The mode's Logout runs while the controller still has its pawn; the pawn is destroyed
    // afterwards.
    EXPECT_EQ(ProbeLog(), (TArray<FString>{"Logout", "PawnLeavingGame"}));
    EXPECT_FALSE(Pawn.IsValid()) << "the default PawnLeavingGame destroys the pawn";
    EXPECT_TRUE(Remote->IsActorBeingDestroyed());
}

TEST_F(EngineLoopTest, IgnoreCountersSilenceMoveAndLookInput)
{
    UseEngineDefaultClassesForTests();
    Loop.Init(ParseStartUrl("Survival?game=OrderProbeMode"), 0.02);
    APlayerController* PC = Loop.GetWorld()->GetFirstPlayerController();
    APawn* Pawn = PC->GetPawn();
    // The ignore state is a counter: two requests and one release leave 1, so input stays blocked
    // until the second release.
    PC->SetIgnoreMoveInput(true);
    PC->SetIgnoreMoveInput(true);
    PC->SetIgnoreMoveInput(false);
    Pawn->AddMovementInput(FVector(1, 0, 0));
    EXPECT_TRUE(Pawn->GetPendingMovementInputVector().IsZero()) << "one ignore is still held";
    Pawn->AddMovementInput(FVector(1, 0, 0), 1.f, true);
    // Consuming returns the pending input and clears it, so the vector checked further down starts
    // from zero.
    EXPECT_EQ(Pawn->ConsumeMovementInputVector(), FVector(1, 0, 0)) << "forced input passes";
    PC->SetIgnoreMoveInput(false);
    PC->SetIgnoreMoveInput(false); // never below zero
    Pawn->AddMovementInput(FVector(0, 2, 0));
    // The length of 2 is kept; pending input is not cut to 1 at this stage.
    EXPECT_EQ(Pawn->GetPendingMovementInputVector(), FVector(0, 2, 0));

    const FRotator Before = PC->GetControlRotation();
    PC->SetIgnoreLookInput(true);
    Pawn->AddControllerYawInput(10.f);
    Loop.Tick();
    EXPECT_TRUE(PC->GetControlRotation().Equals(Before));
    PC->ResetIgnoreInputFlags();
    Pawn->AddControllerYawInput(10.f);
    Loop.Tick();
    // 10 units of input turn the view by 25 degrees, a factor of 2.5. Had the ignored 10 been
    // stored for later, the turn would be 50. NormalizeAxis keeps the difference right if the yaw
    // wraps around.
    EXPECT_NEAR(FRotator::NormalizeAxis(PC->GetControlRotation().Yaw - Before.Yaw), 25.0, 1e-4);
}

TEST_F(EngineLoopTest, PausedWorldTicksOnlyThePlayerControllerAndKeepsTime)
{
    UseEngineDefaultClassesForTests();
    Loop.Init(ParseStartUrl("Survival?game=OrderProbeMode"), 0.02);
    UWorld* World = Loop.GetWorld();
    APlayerController* PC = World->GetFirstPlayerController();
    // One running frame first, so the clock being held is no longer at its starting value.
    Loop.Tick();
    const double Time = World->GetTimeSeconds();
    EXPECT_TRUE(UGameplayStatics::SetGamePaused(PC, true));
    EXPECT_TRUE(UGameplayStatics::IsGamePaused(PC));
    PC->AddYawInput(4.f);
    // Read after the input is added but before any tick, so the change seen below must come from
    // the controller ticking while paused.
    const double Yaw = PC->GetControlRotation().Yaw;
    for (int I = 0; I < 5; ++I)
        Loop.Tick();
    // Exact equality is right here, because a paused frame adds nothing to the clock.
    EXPECT_EQ(World->GetTimeSeconds(), Time);
    EXPECT_NE(PC->GetControlRotation().Yaw, Yaw) << "the player controller ticks while paused";
    UGameplayStatics::SetGamePaused(PC, false);
    Loop.Tick();
    // A single step after five paused frames: the paused time is not caught up.
    EXPECT_NEAR(World->GetTimeSeconds(), Time + 0.02, 1e-12);
}

TEST_F(EngineLoopTest, TravelKeepsTheGameInstanceAndEndsTheOldWorld)
{
    UseEngineDefaultClassesForTests();
    Loop.Init(ParseStartUrl("Survival?game=OrderProbeMode"), 0.02);
    UGameInstance* Instance = Loop.GetGameInstance();
    // Weak pointers let the test ask whether the old world and pawn are gone without touching
    // destroyed memory.
    TWeakObjectPtr<UWorld> OldWorld(Loop.GetWorld());
    TWeakObjectPtr<APawn> OldPawn(Loop.GetWorld()->GetFirstPlayerController()->GetPawn());
    ProbeLog().clear();
    Loop.RequestTravel(ParseStartUrl("Practice?game=NoPawnProbeMode"));
    Loop.Tick();
    EXPECT_FALSE(OldWorld.IsValid());
    EXPECT_FALSE(OldPawn.IsValid());
    ASSERT_NE(Loop.GetWorld(), nullptr);
    EXPECT_EQ(Loop.GetWorld()->GetMapName(), "Practice");
    // The instance, and with it the local player, carries over to the new world, where a new
    // controller is linked to that same player.
    EXPECT_EQ(Loop.GetGameInstance(), Instance);
    EXPECT_EQ(Instance->GetWorld(), Loop.GetWorld());
    APlayerController* PC = Loop.GetWorld()->GetFirstPlayerController();
    ASSERT_NE(PC, nullptr);
    EXPECT_EQ(PC->GetLocalPlayer(), Instance->GetFirstGamePlayer());
    EXPECT_NE(PC->GetSpectatorPawn(), nullptr);
    // The log was cleared before the travel, so having this entry first means that ending the old
    // world logged nothing before the new mode was set up.
    EXPECT_EQ(ProbeLog().front(), "InitGame Practice ?game=NoPawnProbeMode");
    // The new world must also get through an ordinary frame after the switch.
    Loop.Tick();
}

TEST_F(WorldTest, EyesViewPointIsTheVirtualViewLocationWithControlRotation)
{
    World->BeginPlay();
    AEyesPawn* Pawn = World->SpawnActor<AEyesPawn>(FVector(100, 0, 0), FRotator(0, 30, 0));
    APlayerController* PC = World->SpawnActor<APlayerController>();
    PC->SetControlRotation(FRotator(-10, 45, 0));
    PC->Possess(Pawn);
    FVector Location;
    FRotator Rotation;
    Pawn->GetActorEyesViewPoint(Location, Rotation);
    // (100, 0, 0) plus the pawn's offset (5, 0, 10). The actor's yaw of 30 does not turn the
    // offset, and the rotation comes from the controller, not from the actor.
    EXPECT_EQ(Location, FVector(105, 0, 10));
    EXPECT_EQ(Rotation, FRotator(-10, 45, 0));
    PC->GetPlayerViewPoint(Location, Rotation);
    EXPECT_EQ(Location, FVector(105, 0, 10));
}

TEST_F(WorldTest, CharacterJumpRulesFollowStateAndCount)
{
    World->BeginPlay();
    ACharacter* C = World->SpawnActor<ACharacter>();
    UCharacterMovementComponentBase* Move = C->GetCharacterMovementBase();
    ASSERT_NE(Move, nullptr);
    EXPECT_EQ(Move->GetName(), "CharMoveComp");
    EXPECT_EQ(C->GetMovementComponent(), Move);
    const struct
    {
        const char* Name;
        EMovementMode Mode;
        bool bCrouched;
        int32 MaxCount;
        // A character that falls without having jumped is treated as having used its first jump.
        // With a maximum of 1 nothing is left, while with 2 one jump remains, although the count
        // is 0 in both rows.
        int32 CurrentCount;
        bool bExpected;
    } Cases[] = {
        {"walking", MOVE_Walking, false, 1, 0, true},
        {"crouched", MOVE_Walking, true, 1, 0, false},
        {"falling without a jump spends the first", MOVE_Falling, false, 1, 0, false},
        {"falling with a double jump", MOVE_Falling, false, 2, 0, true},
        {"all jumps used", MOVE_Falling, false, 2, 2, false},
        {"flying", MOVE_Flying, false, 1, 0, false},
    };
    for (const auto& Case : Cases)
    {
        // All four values are set again for each row, the mode first, so whatever a mode change
        // does to the jump count is overwritten.
        Move->SetMovementMode(Case.Mode);
        C->bIsCrouched = Case.bCrouched;
        C->JumpMaxCount = Case.MaxCount;
        C->JumpCurrentCount = Case.CurrentCount;
        EXPECT_EQ(C->CanJump(), Case.bExpected) << Case.Name;
    }
}

TEST_F(WorldTest, ACharacterSubclassPlugsItsMovementIn)
{
    World->BeginPlay();
    AOverrideCharacter* C = World->SpawnActor<AOverrideCharacter>();
    UProbeMovement* Move = C->GetCharacterMovement<UProbeMovement>();
    ASSERT_NE(Move, nullptr);
    EXPECT_EQ(Move->GetName(), "CharMoveComp");
    EXPECT_EQ(Move->UpdatedComponent, C->GetCapsuleComponent());
    // Jump records the press and CheckJumpInput carries it out. The first check raises both
    // counters to 1; the second finds the limit of 1 reached, although the press was never
    // released.
    C->Jump();
    C->CheckJumpInput(0.016f);
    EXPECT_EQ(Move->Jumps, 1);
    EXPECT_EQ(C->JumpCurrentCount, 1);
    C->CheckJumpInput(0.016f);
    EXPECT_EQ(Move->Jumps, 1) << "one jump per press with JumpMaxCount 1";
    // A plain character has the standard movement class, so the typed getter returns null instead
    // of a wrongly cast pointer.
    EXPECT_EQ(World->SpawnActor<ACharacter>()->GetCharacterMovement<UProbeMovement>(), nullptr);
}

TEST(GameplayStatics, OptionsReadLikeJoinOptions)
{
    // KRVProtocol appears twice in different case, and the first value, 14, wins over 99.
    // "KRVBuild=ABC=D" is split at its first '=', so the value keeps the second one. "KRV" is the
    // start of two keys but matches neither, since keys compare as a whole.
    const FString Options = "?listen?KRVProtocol=14?KRVBuild=ABC=D?Name=?krvprotocol=99";
    const struct
    {
        const char* Key;
        bool bHas;
        const char* Value;
    } Cases[] = {
        {"listen", true, ""},   {"KRVProtocol", true, "14"}, {"krvbuild", true, "ABC=D"},
        {"Name", true, ""},     {"Missing", false, ""},      {"KRV", false, ""},
    };
    for (const auto& Case : Cases)
    {
        EXPECT_EQ(UGameplayStatics::HasOption(Options, Case.Key), Case.bHas) << Case.Key;
        EXPECT_EQ(UGameplayStatics::ParseOption(Options, Case.Key), Case.Value) << Case.Key;
    }
    EXPECT_EQ(UGameplayStatics::GetIntOption(Options, "KRVProtocol", 0), 14);
    // A missing key returns the caller's default.
    EXPECT_EQ(UGameplayStatics::GetIntOption(Options, "Port", 7777), 7777);
    EXPECT_FALSE(UGameplayStatics::HasOption("listen", "listen")) << "options start with ?";
}

// Both handlers are bound to an object through a weak reference, and the broadcast must reach the
// one whose object remains.
TEST(EngineEvents, WeakBindingsAreSkippedOnceTheirObjectIsGone)
{
    UEngine* Engine = NewObject<UEngine>();
    UGameInstance* Kept = NewObject<UGameInstance>();
    UGameInstance* Gone = NewObject<UGameInstance>();
    TArray<FString> Calls;
    Engine->OnNetworkFailure.AddWeakLambda(Kept, [&](UWorld*, UNetDriver*, ENetworkFailure::Type T, const FString& E)
                                           { Calls.push_back(Printf("kept %s %s", LexToString(T), E.c_str())); });
    Engine->OnNetworkFailure.AddWeakLambda(Gone, [&](UWorld*, UNetDriver*, ENetworkFailure::Type, const FString&)
                                           { Calls.push_back("gone"); });
    // Marking is enough to silence the binding; the object does not have to be destroyed first.
    Gone->MarkAsGarbage();
    Engine->BroadcastNetworkFailure(nullptr, nullptr, ENetworkFailure::ConnectionLost, "bye");
    EXPECT_EQ(Calls, (TArray<FString>{"kept ConnectionLost bye"}));
    EXPECT_EQ(Engine->GetMaxFPS(), 60.f);
    Engine->SetMaxFPS(0.f);
    // Zero is stored as given and not raised to some minimum or put back to 60.
    EXPECT_EQ(Engine->GetMaxFPS(), 0.f);
    DestroyAllObjects();
}
