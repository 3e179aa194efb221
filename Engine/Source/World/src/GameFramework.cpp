/*
 * Runs the life of a player in a world: logging in, getting a state and a pawn, steering it,
 * drawing a HUD, and leaving. The game mode's Login spawns a controller with its player state,
 * PostLogin lists that state in the game state, and RestartPlayer picks a start, spawns a pawn and
 * has the controller possess it. Controller, pawn and player state point at one another, so
 * possession changes go through Possess and UnPossess, which update all three. Look input gathers
 * in the controller and movement input in the pawn until a tick or movement component consumes it.
 */
#include "GameFramework.h"

#include "Engine.h"
#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(AInfo)
IMPLEMENT_CLASS(AGameStateBase)
IMPLEMENT_CLASS(AGameModeBase)
IMPLEMENT_CLASS(APlayerState)
IMPLEMENT_CLASS(AController)
IMPLEMENT_CLASS(APlayerController)
IMPLEMENT_CLASS(UMovementComponent)
IMPLEMENT_CLASS(UPawnMovementComponent)
IMPLEMENT_CLASS(UCharacterMovementComponentBase)
IMPLEMENT_CLASS(APawn)
IMPLEMENT_CLASS(ACharacter)
IMPLEMENT_CLASS(ASpectatorPawn)
IMPLEMENT_CLASS(AHUD)
IMPLEMENT_CLASS(APlayerStart)
IMPLEMENT_CLASS(AStaticMeshActor)

// ---- Game state ----

AGameStateBase::AGameStateBase()
{
    bReplicates = true;
    bAlwaysRelevant = true;
    SetRemoteRole(ROLE_SimulatedProxy);
}

void AGameStateBase::AddPlayerState(APlayerState* PlayerState)
{
    // Both PostLogin and APlayerState::BeginPlay add the same state, so the second call must find
    // it already listed and do nothing. Null is ignored.
    if (PlayerState && !ArrayContains(PlayerArray, PlayerState))
        PlayerArray.push_back(PlayerState);
}

void AGameStateBase::RemovePlayerState(APlayerState* PlayerState) { std::erase(PlayerArray, PlayerState); }

double AGameStateBase::GetServerWorldTimeSeconds() const
{
    // The net driver's answer wins when there is a driver and it reports a time. Otherwise the
    // local world clock is used, and without a world the result is 0.
    const UWorld* World = GetWorld();
    double ServerTime = 0;
    if (World && World->GetNetDriver() && World->GetNetDriver()->GetServerWorldTimeSeconds(ServerTime))
        return ServerTime;
    return World ? World->GetTimeSeconds() : 0.0;
}

// ---- Game mode ----

AGameModeBase::AGameModeBase()
{
    PrimaryActorTick.bCanEverTick = true;
    // The authority's frame runs after every other actor and component.
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
    DefaultPawnClass = APawn::StaticClass();
    PlayerControllerClass = APlayerController::StaticClass();
    PlayerStateClass = APlayerState::StaticClass();
    GameStateClass = AGameStateBase::StaticClass();
    HUDClass = AHUD::StaticClass();
    SpectatorClass = ASpectatorPawn::StaticClass();
}

void AGameModeBase::InitGame(const FString& MapName, const FString& Options, FString& ErrorMessage)
{
    (void)MapName, (void)ErrorMessage;
    OptionsString = Options;
}

void AGameModeBase::InitGameState()
{
    UWorld* World = GetWorld();
    // A second call keeps the first game state. Replacing it would lose the PlayerArray gathered
    // so far.
    if (!World || GameState)
        return;
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    GameState = World->SpawnActor<AGameStateBase>(GameStateClass ? GameStateClass.Get() : AGameStateBase::StaticClass(),
                                                  FTransform(), Params);
    // APlayerState::BeginPlay finds the game state through the world, so a player state that
    // begins play before this line is not listed by that route.
    World->SetGameState(GameState);
}

void AGameModeBase::PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId, FString& ErrorMessage)
{
    (void)Options, (void)Address, (void)UniqueId, (void)ErrorMessage;
}

APlayerController* AGameModeBase::SpawnPlayerController(ENetRole InRemoteRole, const FString& Options)
{
    (void)Options;
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    APlayerController* PC = GetWorld()->SpawnActor<APlayerController>(
        PlayerControllerClass ? PlayerControllerClass.Get() : APlayerController::StaticClass(), FTransform(), Params);
    if (PC)
    {
        // Replaces the simulated proxy role set in the APlayerController constructor.
        // AController::IsLocalController reads this role on a server to tell remote players from
        // local ones.
        PC->SetRemoteRole(InRemoteRole);
        // Every player has its state from the start (Login numbers and names it).
        PC->InitPlayerState();
    }
    return PC;
}

// Fills in the new player's identity and returns an error text, where empty means accepted. The
// player id must be set before this call, because a missing Name option falls back to it: id 7
// without a name becomes "Player7". A given name is cut by Utf8Left with a limit of 20.
FString AGameModeBase::InitNewPlayer(APlayerController* NewPlayerController, const FUniqueNetIdRepl& UniqueId,
                                     const FString& Options, const FString& Portal)
{
    (void)Portal;
    if (APlayerState* PS = NewPlayerController->PlayerState)
    {
        PS->UniqueId = UniqueId;
        const FString Name = UGameplayStatics::ParseOption(Options, "Name");
        PS->SetPlayerName(Name.empty() ? Printf("Player%d", PS->GetPlayerId()) : Utf8Left(Name, 20));
    }
    return FString();
}

// Spawns the controller, numbers its state, names it, and links the player last. On failure it
// returns null with ErrorMessage filled, and NewPlayer has not been linked to the discarded
// controller. A refused login still uses up its id, so ids can have gaps but do not repeat within
// this counter.
APlayerController* AGameModeBase::Login(UPlayer* NewPlayer, ENetRole InRemoteRole, const FString& Portal, const FString& Options,
                                        const FUniqueNetIdRepl& UniqueId, FString& ErrorMessage)
{
    APlayerController* PC = SpawnPlayerController(InRemoteRole, Options);
    if (!PC)
    {
        ErrorMessage = "Failed to spawn player controller";
        return nullptr;
    }
    if (PC->PlayerState)
        PC->PlayerState->SetPlayerId(NextPlayerId++);
    ErrorMessage = InitNewPlayer(PC, UniqueId, Options, Portal);
    if (!ErrorMessage.empty())
    {
        // The player state goes with the controller, since AController::Destroyed destroys it.
        PC->Destroy();
        return nullptr;
    }
    if (NewPlayer)
        PC->SetPlayer(NewPlayer);
    return PC;
}

void AGameModeBase::GenericPlayerInitialization(AController* C)
{
    if (APlayerController* PC = Cast<APlayerController>(C))
        PC->ClientSetHUD(HUDClass);
}

void AGameModeBase::PostLogin(APlayerController* NewPlayer)
{
    // A controller without a player state, or a world without a game state yet, skips the listing
    // but still gets its HUD below.
    if (GameState && NewPlayer->PlayerState)
        GameState->AddPlayerState(NewPlayer->PlayerState);
    GenericPlayerInitialization(NewPlayer);
}

void AGameModeBase::HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer)
{
    if (PlayerCanRestart(NewPlayer))
        RestartPlayer(NewPlayer);
}

bool AGameModeBase::PlayerCanRestart(APlayerController* Player) { return Player && !Player->IsActorBeingDestroyed(); }

// Takes the player off the list and nothing more. The pawn, HUD and player state are cleaned up
// when the controller is destroyed, so this must run while Exiting still has its PlayerState.
void AGameModeBase::Logout(AController* Exiting)
{
    if (GameState && Exiting && Exiting->PlayerState)
        GameState->RemovePlayerState(Exiting->PlayerState);
}

UClass* AGameModeBase::GetDefaultPawnClassForController(AController* InController)
{
    (void)InController;
    return DefaultPawnClass;
}

AActor* AGameModeBase::FindPlayerStart(AController* Player, const FString& IncomingName)
{
    // A start whose tag matches is returned even if it is occupied. An empty name or one without a
    // match falls through to the free-spot search.
    if (!IncomingName.empty())
        for (TActorIterator<APlayerStart> It(GetWorld()); It; ++It)
            if (It->PlayerStartTag == FName(IncomingName))
                return *It;
    return ChoosePlayerStart(Player);
}

// Returns the first start a pawn fits on. If all are occupied it returns the first one found, so
// the player still gets a place, and it returns null when the world has no starts.
AActor* AGameModeBase::ChoosePlayerStart(AController* Player)
{
    (void)Player;
    UWorld* World = GetWorld();
    APlayerStart* First = nullptr;
    for (TActorIterator<APlayerStart> It(World); It; ++It)
    {
        if (!First)
            First = *It;
        // Occupied: the start's own capsule overlaps something that blocks pawns.
        const UCapsuleComponent* Capsule = It->GetCapsuleComponent();
        FCollisionQueryParams Params("PlayerStartFit");
        // The start itself must not count as the thing that occupies it.
        Params.AddIgnoredActor(*It);
        // The fallback of 40 by 92 equals the capsule size set in the APlayerStart constructor.
        const FCollisionShape Shape = Capsule ? Capsule->GetCollisionShape() : FCollisionShape::MakeCapsule(40, 92);
        if (!World->OverlapBlockingTestByChannel(It->GetActorLocation(), FQuat::Identity, ECC_Pawn, Shape, Params))
            return *It;
    }
    return First;
}

APawn* AGameModeBase::SpawnDefaultPawnFor(AController* NewPlayer, AActor* StartSpot)
{
    // A null class is a valid way to give a player no pawn. RestartPlayer then stops before
    // changing the control rotation or possessing anything.
    UClass* PawnClass = GetDefaultPawnClassForController(NewPlayer);
    if (!PawnClass)
        return nullptr;
    FActorSpawnParameters Params;
    Params.Instigator = GetInstigator();
    // A crowded start moves the pawn aside if it can, but does not stop the spawn.
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn;
    // Only the yaw is taken, so a tilted start does not spawn a tilted pawn. Without a start the
    // pawn appears at the world origin facing yaw 0.
    const FRotator Rotation(0, StartSpot ? StartSpot->GetActorRotation().Yaw : 0, 0);
    const FVector Location = StartSpot ? StartSpot->GetActorLocation() : FVector::ZeroVector;
    return GetWorld()->SpawnActor<APawn>(PawnClass, FTransform(Rotation, Location), Params);
}

// Gives the controller a pawn and turns it to face the way the start does. A controller that
// already has a pawn keeps it where it stands: no new one is spawned, and Possess returns early
// because the pawn is already its own. Calling it on a controller that is being destroyed does
// nothing.
void AGameModeBase::RestartPlayer(AController* NewPlayer)
{
    if (!NewPlayer || NewPlayer->IsActorBeingDestroyed())
        return;
    AActor* StartSpot = FindPlayerStart(NewPlayer);
    APawn* Pawn = NewPlayer->GetPawn();
    if (!Pawn)
        Pawn = SpawnDefaultPawnFor(NewPlayer, StartSpot);
    if (!Pawn)
        return;
    const FRotator Facing(0, StartSpot ? StartSpot->GetActorRotation().Yaw : Pawn->GetActorRotation().Yaw, 0);
    // Must come before Possess, because OnPossess turns the pawn to the control rotation held at
    // that moment.
    NewPlayer->SetControlRotation(Facing);
    NewPlayer->Possess(Pawn);
}

bool AGameModeBase::SetPause(APlayerController* PC)
{
    (void)PC;
    if (UWorld* World = GetWorld())
        World->SetPaused(true);
    return true;
}

bool AGameModeBase::ClearPause()
{
    if (UWorld* World = GetWorld())
        World->SetPaused(false);
    return true;
}

bool AGameModeBase::IsPaused() const
{
    const UWorld* World = GetWorld();
    return World && World->IsPaused();
}

int32 AGameModeBase::GetNumPlayers() const
{
    int32 N = 0;
    for (TActorIterator<APlayerController> It(GetWorld()); It; ++It)
        ++N;
    return N;
}

// ---- Player state ----

APlayerState::APlayerState()
{
    bReplicates = true;
    bAlwaysRelevant = true;
    SetRemoteRole(ROLE_SimulatedProxy);
    // Player states change seldom, so they ask for a much lower update rate than an actor in
    // motion needs.
    NetUpdateFrequency = 1.f;
}

// The owner is the controller that spawned this state, set in InitPlayerState. The cast gives null
// when there is no owner or it is of another kind.
AController* APlayerState::GetOwningController() const { return Cast<AController>(GetOwner()); }
APlayerController* APlayerState::GetPlayerController() const { return Cast<APlayerController>(GetOwner()); }

// Returns 0 where there is nothing to measure: no owning player controller, a local player, or no
// net driver.
float APlayerState::GetPingInMilliseconds() const
{
    const APlayerController* Controller = GetPlayerController();
    const UWorld* World = GetWorld();
    const IWorldNetDriver* Driver = World ? World->GetNetDriver() : nullptr;
    if (!Controller || Controller->IsLocalController() || !Driver)
        return 0.f;
    return float(Driver->GetPingMs(Controller));
}

void APlayerState::BeginPlay()
{
    AInfo::BeginPlay();
    // This path needs no game mode, so it also lists player states on a machine that has none.
    // Where PostLogin adds the state as well, the list drops the duplicate.
    if (UWorld* World = GetWorld())
        if (AGameStateBase* GS = World->GetGameState())
            GS->AddPlayerState(this);
}

void APlayerState::EndPlay(EEndPlayReason::Type Reason)
{
    if (UWorld* World = GetWorld())
        if (AGameStateBase* GS = World->GetGameState())
            GS->RemovePlayerState(this);
    AInfo::EndPlay(Reason);
}

// ---- Controller ----

AController::AController() { PrimaryActorTick.bCanEverTick = true; }

// Can be called more than once: an existing state is kept. That matters because both
// PostInitializeComponents and SpawnPlayerController call it for a player controller.
void AController::InitPlayerState()
{
    UWorld* World = GetWorld();
    if (!World || PlayerState)
        return;
    AGameModeBase* Mode = World->GetAuthGameMode();
    // Without a game mode, or with its class left null, the base player state class is used.
    UClass* Class = Mode && Mode->PlayerStateClass ? Mode->PlayerStateClass.Get() : APlayerState::StaticClass();
    FActorSpawnParameters Params;
    // Ownership is what lets the state find its controller again through GetOwningController.
    Params.Owner = this;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    PlayerState = World->SpawnActor<APlayerState>(Class, FTransform(), Params);
}

// Breaks the old links on both sides before making the new one. If A holds X and B holds Y, A
// possessing Y first releases X, then makes B release Y, and then links A with Y. Without the
// second step B would still point at a pawn it no longer controls. Possessing the current pawn
// again is a no-op.
void AController::Possess(APawn* InPawn)
{
    if (!HasAuthority() || !InPawn || InPawn->IsActorBeingDestroyed())
        return;
    if (Pawn == InPawn)
        return;
    if (Pawn)
        UnPossess();
    if (AController* Previous = InPawn->GetController())
        Previous->UnPossess();
    OnPossess(InPawn);
}

void AController::OnPossess(APawn* InPawn)
{
    // The controller's side is set first, so code that runs inside PossessedBy, such as input
    // setup, already sees this pawn on the controller.
    SetPawn(InPawn);
    InPawn->PossessedBy(this);
    // Turns the pawn at once instead of waiting for the next UpdateRotation.
    if (InPawn->bUseControllerRotationYaw || InPawn->bUseControllerRotationPitch || InPawn->bUseControllerRotationRoll)
        InPawn->FaceRotation(ControlRotation);
}

// Unlike Possess this has no authority check, so a client can drop its pawn too, as
// APlayerController::Destroyed does there.
void AController::UnPossess()
{
    if (Pawn)
        OnUnPossess();
}

void AController::OnUnPossess()
{
    // SetPawn clears the member, so the old pawn is kept in a local to be told afterwards.
    if (APawn* Old = Pawn)
    {
        SetPawn(nullptr);
        Old->UnPossessed();
    }
}

// The one place here that changes Pawn. It keeps the player state's pawn in step, so assigning the
// member directly would leave the two disagreeing.
void AController::SetPawn(APawn* InPawn)
{
    Pawn = InPawn;
    if (PlayerState)
        PlayerState->SetPawnPrivate(InPawn);
}

void AController::SetControlRotation(const FRotator& NewRotation)
{
    // One NaN would spread into every later view computed from this one, so a bad rotation is
    // dropped and the last good one stays.
    if (!NewRotation.ContainsNaN())
        ControlRotation = NewRotation;
}

void AController::GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const
{
    if (Pawn)
    {
        Pawn->GetActorEyesViewPoint(OutLocation, OutRotation);
        return;
    }
    OutLocation = GetActorLocation();
    OutRotation = GetControlRotation();
}

// Decides from net mode and roles alone. On a client the player's own controller is the autonomous
// proxy, while on a server that same role on the remote side marks a controller driven from
// elsewhere.
bool AController::IsLocalController() const
{
    const ENetMode Mode = GetNetMode();
    if (Mode == NM_Standalone)
        return true;
    if (Mode == NM_Client)
        return GetLocalRole() == ROLE_AutonomousProxy;
    // On a server only controllers without a remote side are local.
    return GetRemoteRole() != ROLE_AutonomousProxy;
}

bool AController::IsPlayerController() const { return IsA<APlayerController>(); }
bool AController::IsLocalPlayerController() const { return IsPlayerController() && IsLocalController(); }

// Counts requests rather than storing a flag, so two callers that ignore input must both release
// it: 0, 1, 2, then 1 is still ignored and 0 is not. The floor at 0 keeps a stray release from
// cancelling a later ignore.
void AController::SetIgnoreMoveInput(bool bNewMoveInput) { IgnoreMoveInput = FMath::Max(IgnoreMoveInput + (bNewMoveInput ? 1 : -1), 0); }
void AController::SetIgnoreLookInput(bool bNewLookInput) { IgnoreLookInput = FMath::Max(IgnoreLookInput + (bNewLookInput ? 1 : -1), 0); }

void AController::ResetIgnoreInputFlags()
{
    ResetIgnoreMoveInput();
    ResetIgnoreLookInput();
}

void AController::Destroyed()
{
    // The pawn is released while the player state still exists, because both SetPawn and the
    // pawn's SetPlayerState write to it. A player controller has already dealt with its pawn by
    // the time it gets here.
    if (Pawn)
        UnPossess();
    if (PlayerState)
    {
        PlayerState->Destroy();
        PlayerState = nullptr;
    }
    AActor::Destroyed();
}

// ---- Player controller ----

APlayerController::APlayerController()
{
    // Menus and the pause screen keep working while the game is paused.
    PrimaryActorTick.bTickEvenWhenPaused = true;
    PrimaryActorTick.TickGroup = TG_PrePhysics;
    bReplicates = true;
    // Other players' machines do not receive this controller. What they need to know about a
    // player travels in the player state, which is relevant to all.
    bOnlyRelevantToOwner = true;
    SetRemoteRole(ROLE_SimulatedProxy);
}

ULocalPlayer* APlayerController::GetLocalPlayer() const { return Cast<ULocalPlayer>(Player); }

// Links both directions. Destroyed undoes the player's pointer only if it still names this
// controller.
void APlayerController::SetPlayer(UPlayer* InPlayer)
{
    Player = InPlayer;
    if (InPlayer)
        InPlayer->PlayerController = this;
}

// What is known for certain comes first: a local player makes it local, and a net connection makes
// it remote. Roles decide only when neither is set, as before SetPlayer has run.
bool APlayerController::IsLocalController() const
{
    if (Player && Player->IsA<ULocalPlayer>())
        return true;
    if (NetConnection)
        return false;
    return AController::IsLocalController();
}

void APlayerController::ClientSetHUD(TSubclassOf<AHUD> NewHUDClass)
{
    // A remote player's HUD lives on its own machine: the host names the class and the client spawns it.
    if (!IsLocalController())
    {
        // On a client, a controller that is not local does nothing here. A null class is sent as
        // an empty name.
        if (HasAuthority())
            if (UWorld* World = GetWorld(); World && World->GetNetDriver())
                World->GetNetDriver()->SendClientHUD(this, NewHUDClass ? NewHUDClass.Get()->GetName() : FString());
        return;
    }
    // The old HUD goes before the class is tested, so passing null removes the HUD.
    if (MyHUD)
    {
        MyHUD->Destroy();
        MyHUD = nullptr;
    }
    if (!NewHUDClass)
        return;
    FActorSpawnParameters Params;
    Params.Owner = this;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    MyHUD = GetWorld()->SpawnActor<AHUD>(NewHUDClass.Get(), FTransform(), Params);
    if (MyHUD)
        MyHUD->PlayerOwner = this;
}

APawn* APlayerController::GetPawnOrSpectator() const
{
    return Pawn ? Pawn : static_cast<APawn*>(SpectatorPawn);
}

// Returns the living spectator pawn if there is one, else spawns it for a local controller. On a
// remote player's controller it returns null.
ASpectatorPawn* APlayerController::SpawnSpectatorPawn()
{
    if (SpectatorPawn && !SpectatorPawn->IsActorBeingDestroyed())
        return SpectatorPawn;
    UWorld* World = GetWorld();
    if (!World || !IsLocalController())
        return nullptr;
    AGameModeBase* Mode = World->GetAuthGameMode();
    UClass* Class = Mode && Mode->SpectatorClass ? Mode->SpectatorClass.Get() : ASpectatorPawn::StaticClass();
    FVector Location;
    FRotator Rotation;
    // Spawning at the current view point lets the camera carry on from the eyes of the present
    // pawn, or from the controller's own place without one.
    GetPlayerViewPoint(Location, Rotation);
    FActorSpawnParameters Params;
    Params.Owner = this;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    SpectatorPawn = World->SpawnActor<ASpectatorPawn>(Class, FTransform(Rotation, Location), Params);
    // Spectator pawns are not replicated, so the machine that spawned one is its authority, even
    // on a client.
    if (SpectatorPawn)
        SpectatorPawn->SetRole(ROLE_Authority);
    return SpectatorPawn;
}

void APlayerController::DestroySpectatorPawn()
{
    if (SpectatorPawn)
        SpectatorPawn->Destroy();
    SpectatorPawn = nullptr;
}

void APlayerController::PawnLeavingGame()
{
    // UnPossess clears Pawn, so the local copy is needed to destroy it afterwards.
    if (APawn* Old = Pawn)
    {
        UnPossess();
        Old->Destroy();
    }
}

void APlayerController::OnNetCleanup(UNetConnection* Connection)
{
    (void)Connection;
    // Logout reads PlayerState, which Destroy takes away, so it has to come first.
    if (UWorld* World = GetWorld())
        if (AGameModeBase* Mode = World->GetAuthGameMode())
            Mode->Logout(this);
    Player = nullptr;
    NetConnection = nullptr;
    Destroy(true);
}

void APlayerController::Destroyed()
{
    // Handled before the base class runs, since AController::Destroyed would merely release the
    // pawn and leave it in the world.
    if (Pawn)
    {
        // A controller without its player is a leaving player: its pawn follows the game's rule.
        if (HasAuthority())
            PawnLeavingGame();
        else
            UnPossess();
    }
    DestroySpectatorPawn();
    if (MyHUD)
    {
        MyHUD->Destroy();
        MyHUD = nullptr;
    }
    // SetPlayer may have handed the player to another controller by now, and that link must
    // survive.
    if (Player && Player->PlayerController == this)
        Player->PlayerController = nullptr;
    AController::Destroyed();
}

// Input adds up over all calls in a frame and UpdateRotation applies the sum. With a scale of 2.5,
// two calls of 1 and 2 turn the view by 7.5 degrees. Ignored input adds 0, so it is lost rather
// than saved for later.
void APlayerController::AddYawInput(float Val) { RotationInput.Yaw += !IsLookInputIgnored() ? Val * InputYawScale : 0.f; }
void APlayerController::AddPitchInput(float Val) { RotationInput.Pitch += !IsLookInputIgnored() ? Val * InputPitchScale : 0.f; }
void APlayerController::AddRollInput(float Val) { RotationInput.Roll += !IsLookInputIgnored() ? Val * InputRollScale : 0.f; }

// Adds the gathered input to the view and turns the pawn with it. Pitch is normalized before it is
// clamped: a pitch of 350 means -10, and clamping 350 directly would throw the view to the upper
// limit. Yaw wraps instead of stopping, so -30 becomes 330.
void APlayerController::UpdateRotation(float DeltaTime)
{
    FRotator View = GetControlRotation() + RotationInput;
    // Looking straight up or down stops just short of the pole.
    View.Pitch = FMath::Clamp(FRotator::NormalizeAxis(View.Pitch), double(ViewPitchMin), double(ViewPitchMax));
    View.Yaw = FRotator::ClampAxis(View.Yaw);
    View.Roll = FRotator::NormalizeAxis(View.Roll);
    // Cleared so the same input is not applied again next frame. This also holds when
    // SetControlRotation refuses the view, so a NaN input does not linger.
    RotationInput = FRotator::ZeroRotator;
    SetControlRotation(View);
    if (Pawn)
        Pawn->FaceRotation(View, DeltaTime);
}

void APlayerController::SetViewPitchLimits(float MinPitch, float MaxPitch)
{
    // NaN, infinite or reversed limits are refused and the present ones stay.
    if (!std::isfinite(MinPitch) || !std::isfinite(MaxPitch) || MinPitch > MaxPitch)
        return;
    ViewPitchMin = std::max(MinPitch, -89.9f);
    ViewPitchMax = std::min(MaxPitch, 89.9f);
}

void APlayerController::PlayerTick(float DeltaTime)
{
    // A remote player's view is computed on that player's machine, so the host must not turn it
    // here.
    if (IsLocalController())
        UpdateRotation(DeltaTime);
}

void APlayerController::Tick(float DeltaSeconds)
{
    AController::Tick(DeltaSeconds);
    PlayerTick(DeltaSeconds);
}

void APlayerController::ClientSetRotation(const FRotator& NewRotation, bool bResetCamera)
{
    // A remote player's view is its own machine's: without being told it would send its old view back.
    if (HasAuthority() && !IsLocalController())
        if (UWorld* World = GetWorld(); World && World->GetNetDriver())
            World->GetNetDriver()->SendClientRotation(this, NewRotation, bResetCamera);
    // The host's own copy changes as well, so both sides hold the same view.
    SetControlRotation(NewRotation);
    if (Pawn)
        Pawn->FaceRotation(NewRotation, 0.f);
}

bool APlayerController::InputKey(FName Key, EInputEvent EventType, float AmountDepressed, bool bGamepad)
{
    (void)bGamepad;
    return GEngine && GEngine->Input && GEngine->Input->InputKey(this, Key, static_cast<uint8>(EventType), AmountDepressed);
}

bool APlayerController::InputAxis(FName Key, float Delta, float DeltaTime, int32 NumSamples, bool bGamepad)
{
    (void)DeltaTime, (void)NumSamples, (void)bGamepad;
    return GEngine && GEngine->Input && GEngine->Input->InputAxis(this, Key, Delta);
}

bool APlayerController::GetMousePosition(float& LocationX, float& LocationY) const
{
    FVector2D Position;
    // On failure the two outputs are left untouched, so callers must check the result before using
    // them.
    if (!GEngine || !GEngine->Input || !GEngine->Input->GetMousePosition(this, Position))
        return false;
    LocationX = static_cast<float>(Position.X);
    LocationY = static_cast<float>(Position.Y);
    return true;
}

bool APlayerController::ProjectWorldLocationToScreen(const FVector& WorldLocation, FVector2D& ScreenLocation,
                                                     bool bPlayerViewportRelative) const
{
    (void)bPlayerViewportRelative;
    return GEngine && GEngine->Renderer && GEngine->Renderer->ProjectWorldToScreen(this, WorldLocation, ScreenLocation);
}

void APlayerController::GetViewportSize(int32& SizeX, int32& SizeY) const
{
    // Set first, so the caller reads 0 by 0 when there is no renderer.
    SizeX = SizeY = 0;
    if (GEngine && GEngine->Renderer)
        GEngine->Renderer->GetViewportSize(SizeX, SizeY);
}

bool APlayerController::SetPause(bool bPause)
{
    UWorld* World = GetWorld();
    AGameModeBase* Mode = World ? World->GetAuthGameMode() : nullptr;
    // The game mode decides about pausing where there is one. Without it the world is paused
    // directly in standalone only, and the result tells just whether a world exists.
    if (!Mode)
    {
        if (World && GetNetMode() == NM_Standalone)
            World->SetPaused(bPause);
        return World != nullptr;
    }
    return bPause ? Mode->SetPause(this) : Mode->ClearPause();
}

bool APlayerController::IsPaused() const
{
    const UWorld* World = GetWorld();
    return World && World->IsPaused();
}

void APlayerController::GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const
{
    // A spectator has no eye height, so its centre is the view point. The rotation comes from the
    // controller, not from the spectator actor.
    if (!Pawn && SpectatorPawn)
    {
        OutLocation = SpectatorPawn->GetActorLocation();
        OutRotation = GetControlRotation();
        return;
    }
    AController::GetPlayerViewPoint(OutLocation, OutRotation);
}

void APlayerController::OnPossess(APawn* InPawn)
{
    DestroySpectatorPawn();
    AController::OnPossess(InPawn);
}

void APlayerController::OnUnPossess() { AController::OnUnPossess(); }

void APlayerController::PostInitializeComponents()
{
    AController::PostInitializeComponents();
    // Runs for controllers spawned by any route, not just through Login. Clients do not create a
    // player state of their own.
    if (HasAuthority() && !IsActorBeingDestroyed())
        InitPlayerState();
}

// ---- Movement ----

UMovementComponent::UMovementComponent() { PrimaryComponentTick.bCanEverTick = true; }

void UMovementComponent::SetUpdatedComponent(USceneComponent* NewUpdatedComponent)
{
    UpdatedComponent = NewUpdatedComponent;
    // Null when the component has no collision geometry of its own, so users of UpdatedPrimitive
    // must allow for that.
    UpdatedPrimitive = Cast<UPrimitiveComponent>(NewUpdatedComponent);
}

void UMovementComponent::OnRegister()
{
    UActorComponent::OnRegister();
    // A component chosen earlier is kept, such as the capsule set in the ACharacter constructor.
    // The owner's root is only the default.
    if (!UpdatedComponent)
        if (AActor* Owner = GetOwner())
            SetUpdatedComponent(Owner->GetRootComponent());
}

APawn* UPawnMovementComponent::GetPawnOwner() const { return Cast<APawn>(GetOwner()); }

// The input is stored in the pawn, not here, so the pawn's ignore rule applies and input from the
// pawn and from this component adds up in one place.
void UPawnMovementComponent::AddInputVector(const FVector& WorldVector, bool bForce)
{
    if (APawn* P = GetPawnOwner())
        P->AddMovementInput(WorldVector, 1.f, bForce);
}

FVector UPawnMovementComponent::GetPendingInputVector() const
{
    const APawn* P = GetPawnOwner();
    return P ? P->GetPendingMovementInputVector() : FVector::ZeroVector;
}

FVector UPawnMovementComponent::ConsumeInputVector()
{
    APawn* P = GetPawnOwner();
    return P ? P->ConsumeMovementInputVector() : FVector::ZeroVector;
}

ACharacter* UCharacterMovementComponentBase::GetCharacterOwner() const { return Cast<ACharacter>(GetOwner()); }

bool UCharacterMovementComponentBase::IsCrouching() const
{
    const ACharacter* C = GetCharacterOwner();
    return C && C->bIsCrouched;
}

// Flips the state and tells the character, without resizing the capsule; hence the height
// adjustments of 0. The check makes repeated calls fire OnStartCrouch once.
void UCharacterMovementComponentBase::Crouch(bool bClientSimulation)
{
    (void)bClientSimulation;
    if (ACharacter* C = GetCharacterOwner(); C && !C->bIsCrouched)
    {
        C->bIsCrouched = true;
        C->OnStartCrouch(0.f, 0.f);
    }
}

void UCharacterMovementComponentBase::UnCrouch(bool bClientSimulation)
{
    (void)bClientSimulation;
    if (ACharacter* C = GetCharacterOwner(); C && C->bIsCrouched)
    {
        C->bIsCrouched = false;
        C->OnEndCrouch(0.f, 0.f);
    }
}

// ---- Pawn ----

APawn::APawn()
{
    PrimaryActorTick.bCanEverTick = true;
    bReplicates = true;
    SetRemoteRole(ROLE_SimulatedProxy);
    NetPriority = 3.f;
}

void APawn::SetPlayerState(APlayerState* NewPlayerState)
{
    // The old state is cleared only if it still names this pawn. If its controller has moved on to
    // another pawn, that newer link must not be wiped.
    if (PlayerState && PlayerState->GetPawn() == this)
        PlayerState->SetPawnPrivate(nullptr);
    PlayerState = NewPlayerState;
    if (PlayerState)
        PlayerState->SetPawnPrivate(this);
}

bool APawn::IsLocallyControlled() const { return Controller && Controller->IsLocalController(); }
// Having a player state is enough, so this also works on machines where the pawn has no
// controller.
bool APawn::IsPlayerControlled() const { return PlayerState != nullptr || (Controller && Controller->IsPlayerController()); }

UNetConnection* APawn::GetNetConnection() const
{
    if (Controller)
        return Controller->GetNetConnection();
    return AActor::GetNetConnection();
}

// Takes the controller's player state as it is now; one created later is not picked up by this
// call. Input bindings are made only for a local player, and just once until UnPossessed removes
// the component.
void APawn::PossessedBy(AController* NewController)
{
    Controller = NewController;
    SetOwner(NewController);
    SetPlayerState(NewController ? NewController->PlayerState : nullptr);
    if (APlayerController* PC = Cast<APlayerController>(NewController); PC && PC->IsLocalController() && !InputComponent)
    {
        InputComponent = NewObject<UInputComponent>(this, nullptr, "PawnInputComponent0");
        InputComponent->RegisterComponent();
        SetupPlayerInputComponent(InputComponent);
    }
}

void APawn::UnPossessed()
{
    SetPlayerState(nullptr);
    SetOwner(nullptr);
    Controller = nullptr;
    // Dropping the component removes the old player's bindings, and lets PossessedBy build new
    // ones for the next local player.
    if (InputComponent)
    {
        InputComponent->DestroyComponent();
        InputComponent = nullptr;
    }
}

// Goes through the controller when it still holds this pawn, so both sides are cleared. If the
// controller has already let go, only the pawn's side is left to tidy.
void APawn::DetachFromControllerPendingDestroy()
{
    if (Controller && Controller->GetPawn() == this)
        Controller->UnPossess();
    else
        UnPossessed();
}

// Adds to the pending input without limiting its length: (1,0,0) at scale 1 and (0,1,0) at scale
// 0.5 give (1,0.5,0). bForce gets through even while the controller ignores movement.
void APawn::AddMovementInput(FVector WorldDirection, float ScaleValue, bool bForce)
{
    if (bForce || !(Controller && Controller->IsMoveInputIgnored()))
        ControlInputVector += WorldDirection * ScaleValue;
}

// Hands over the pending input and empties it, so each input moves the pawn once. A second call
// before new input returns zero and overwrites the last input with zero too.
FVector APawn::ConsumeMovementInputVector()
{
    LastControlInputVector = ControlInputVector;
    ControlInputVector = FVector::ZeroVector;
    return LastControlInputVector;
}

void APawn::AddControllerYawInput(float Val)
{
    if (APlayerController* PC = Cast<APlayerController>(Controller); PC && Val != 0.f && PC->IsLocalController())
        PC->AddYawInput(Val);
}

void APawn::AddControllerPitchInput(float Val)
{
    if (APlayerController* PC = Cast<APlayerController>(Controller); PC && Val != 0.f && PC->IsLocalController())
        PC->AddPitchInput(Val);
}

void APawn::AddControllerRollInput(float Val)
{
    if (APlayerController* PC = Cast<APlayerController>(Controller); PC && Val != 0.f && PC->IsLocalController())
        PC->AddRollInput(Val);
}

// Velocity lives in the movement component, so a pawn without one reports zero even if something
// else moves it.
FVector APawn::GetVelocity() const
{
    const UPawnMovementComponent* Move = GetMovementComponent();
    return Move ? Move->Velocity : FVector::ZeroVector;
}

FRotator APawn::GetControlRotation() const { return Controller ? Controller->GetControlRotation() : FRotator::ZeroRotator; }

// Differs from GetControlRotation without a controller: the view then follows the actor's own
// rotation instead of zero.
FRotator APawn::GetViewRotation() const { return Controller ? Controller->GetControlRotation() : GetActorRotation(); }

FVector APawn::GetPawnViewLocation() const { return GetActorLocation() + FVector(0, 0, BaseEyeHeight); }

void APawn::GetActorEyesViewPoint(FVector& OutLocation, FRotator& OutRotation) const
{
    OutLocation = GetPawnViewLocation();
    OutRotation = GetViewRotation();
}

void APawn::FaceRotation(FRotator NewControlRotation, float DeltaTime)
{
    (void)DeltaTime;
    if (!bUseControllerRotationPitch && !bUseControllerRotationYaw && !bUseControllerRotationRoll)
        return;
    // Starts from the present rotation so that axes not driven by the controller are kept. A
    // character uses yaw alone, so looking down at pitch -30 and yaw 90 turns the body to 90 and
    // leaves it upright.
    FRotator Current = GetActorRotation();
    if (bUseControllerRotationPitch)
        Current.Pitch = NewControlRotation.Pitch;
    if (bUseControllerRotationYaw)
        Current.Yaw = NewControlRotation.Yaw;
    if (bUseControllerRotationRoll)
        Current.Roll = NewControlRotation.Roll;
    SetActorRotation(Current);
}

void APawn::Destroyed()
{
    // Must come before the base call, or the controller and player state would go on pointing at a
    // destroyed pawn.
    DetachFromControllerPendingDestroy();
    AActor::Destroyed();
}

// ---- Character ----

const FName ACharacter::CapsuleComponentName("CollisionCylinder");
const FName ACharacter::CharacterMovementComponentName("CharMoveComp");

ACharacter::ACharacter(const FObjectInitializer& Init) : APawn(Init)
{
    CapsuleComponent = CreateDefaultSubobject<UCapsuleComponent>(CapsuleComponentName);
    CapsuleComponent->InitCapsuleSize(34.f, 88.f);
    CapsuleComponent->SetCollisionProfileName("Pawn");
    RootComponent = CapsuleComponent;
    // The movement module's class when it is linked in, else the base.
    UClass* MoveClass = FindClassByName("CharacterMovementComponent");
    if (!MoveClass || !MoveClass->IsChildOf<UCharacterMovementComponentBase>())
        MoveClass = UCharacterMovementComponentBase::StaticClass();
    // An override passed by a derived class through the initializer wins over both choices above.
    if (UClass* Override = Init.FindSubobjectOverride(CharacterMovementComponentName))
        MoveClass = Override;
    // The class has to be registered before the subobject is created, since CreateDefaultSubobject
    // below names just the base type.
    Init.SetDefaultSubobjectClass(CharacterMovementComponentName, MoveClass);
    CharacterMovement = CreateDefaultSubobject<UCharacterMovementComponentBase>(CharacterMovementComponentName);
    CharacterMovement->SetUpdatedComponent(CapsuleComponent);
    BaseEyeHeight = 64.f;
    bUseControllerRotationYaw = true;
}

void ACharacter::PossessedBy(AController* NewController)
{
    // Read before the base call, which overwrites the controller.
    const bool bNewOwner = NewController != GetController();
    Super::PossessedBy(NewController);
    // The moves of a new owner run on its own clock, which has nothing to do with the last owner's.
    if (bNewOwner && CharacterMovement)
    {
        CharacterMovement->ResetPredictionData_Client();
        CharacterMovement->ResetPredictionData_Server();
    }
}

// Only records the request. The jump itself happens in CheckJumpInput, and the hold time starts
// again from 0 with each press.
void ACharacter::Jump()
{
    bPressedJump = true;
    JumpKeyHoldTime = 0.f;
}

void ACharacter::StopJumping()
{
    bPressedJump = false;
    ResetJumpState();
}

bool ACharacter::CanJumpInternal_Implementation() const
{
    if (bIsCrouched || !CharacterMovement || !CharacterMovement->CanAttemptJump())
        return false;
    // A new jump is judged by count, a held one by time. With JumpMaxCount 1, walking off a ledge
    // gives Used 1, and 1 < 1 refuses the jump; with 2, one air jump is left. A JumpMaxHoldTime of
    // 0 makes every request count as a new jump.
    if (!bWasJumping || JumpMaxHoldTime <= 0.f)
    {
        // Leaving the ground by falling spends the first jump.
        const int32 Used = (JumpCurrentCount == 0 && CharacterMovement->IsFalling()) ? 1 : JumpCurrentCount;
        return Used < JumpMaxCount;
    }
    // A jump in progress goes on while its key is held, up to the hold time, the last jump too.
    return bPressedJump && JumpKeyHoldTime < JumpMaxHoldTime && JumpCurrentCount <= JumpMaxCount;
}

// Turns a pending press into a jump. It must run before ClearJumpInput in a frame: with a hold
// time of 0 that method drops the press on its first call, and the jump would be missed.
void ACharacter::CheckJumpInput(float DeltaTime)
{
    (void)DeltaTime;
    if (!bPressedJump || !CharacterMovement)
        return;
    const bool bFirstJump = JumpCurrentCount == 0;
    // Stores the jump lost by falling. With JumpMaxCount 2, a press in mid-fall raises the count
    // from 0 to 1, and the jump that follows makes it 2.
    if (bFirstJump && CharacterMovement->IsFalling())
        ++JumpCurrentCount;
    if (CanJump() && CharacterMovement->DoJump(false))
    {
        // A held jump runs DoJump every frame of its hold; it is one jump.
        if (!bWasJumping)
        {
            ++JumpCurrentCount;
            OnJumped();
        }
        bWasJumping = true;
    }
}

// Ends a hold when its time is up. With a limit of 0.25 and frames of 0.1 the time reads 0.1, 0.2,
// then 0.3, and the third call drops the press. bWasJumping is cleared one call later, which is
// what marks the next press as a new jump.
void ACharacter::ClearJumpInput(float DeltaTime)
{
    if (bPressedJump)
    {
        JumpKeyHoldTime += DeltaTime;
        if (JumpKeyHoldTime >= JumpMaxHoldTime)
            bPressedJump = false;
    }
    else
        bWasJumping = false;
}

void ACharacter::ResetJumpState()
{
    bPressedJump = false;
    bWasJumping = false;
    JumpKeyHoldTime = 0.f;
    // The count is kept in the air, so letting go of the key during a jump does not give the spent
    // jumps back.
    if (CharacterMovement && !CharacterMovement->IsFalling())
        JumpCurrentCount = 0;
}

void ACharacter::Landed(const FHitResult& Hit)
{
    (void)Hit;
    // bPressedJump is left alone, so a press still pending at touchdown can start a new jump.
    JumpCurrentCount = 0;
    bWasJumping = false;
}

bool ACharacter::CanCrouch() const
{
    return !bIsCrouched && CharacterMovement && CharacterMovement->bCanEverCrouch;
}

void ACharacter::Crouch(bool bClientSimulation)
{
    (void)bClientSimulation;
    // Records a wish and leaves bIsCrouched unchanged; the movement component's own Crouch is what
    // flips that state.
    if (CanCrouch())
        CharacterMovement->bWantsToCrouch = true;
}

void ACharacter::UnCrouch(bool bClientSimulation)
{
    (void)bClientSimulation;
    if (CharacterMovement)
        CharacterMovement->bWantsToCrouch = false;
}

void ACharacter::OnStartCrouch(float HalfHeightAdjust, float ScaledHalfHeightAdjust) { (void)HalfHeightAdjust, (void)ScaledHalfHeightAdjust; }
void ACharacter::OnEndCrouch(float HalfHeightAdjust, float ScaledHalfHeightAdjust) { (void)HalfHeightAdjust, (void)ScaledHalfHeightAdjust; }

FVector ACharacter::GetPawnViewLocation() const
{
    return GetActorLocation() + FVector(0, 0, bIsCrouched ? CrouchedEyeHeight : BaseEyeHeight);
}

// ---- Spectator ----

ASpectatorPawn::ASpectatorPawn()
{
    CollisionComponent = CreateDefaultSubobject<USphereComponent>("CollisionComponent");
    CollisionComponent->InitSphereRadius(35.f);
    CollisionComponent->SetCollisionProfileName("Spectator");
    RootComponent = CollisionComponent;
    // The spectator exists on its player's machine alone, so it neither replicates nor has a
    // remote role.
    bReplicates = false;
    SetRemoteRole(ROLE_None);
    bUseControllerRotationPitch = true;
    bUseControllerRotationYaw = true;
    PrimaryActorTick.bTickEvenWhenPaused = true;
}

// ---- HUD ----

AHUD::AHUD()
{
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bTickEvenWhenPaused = true;
    SetActorHiddenInGame(true);
}

APawn* AHUD::GetOwningPawn() const { return PlayerOwner ? PlayerOwner->GetPawn() : nullptr; }

void AHUD::PostRender()
{
    // Cleared even when the HUD is hidden, so boxes from an earlier frame cannot be clicked while
    // nothing is drawn. DrawHUD must add its boxes again each frame.
    HitBoxes.clear();
    if (bShowHUD)
        DrawHUD();
}

void AHUD::DrawText(const FString& Text, FLinearColor TextColor, float ScreenX, float ScreenY, UFont* Font, float Scale, bool bScalePosition)
{
    if (!Canvas)
        return;
    // Scales the position along with the text: at scale 2, a position of (100, 50) is drawn at
    // (200, 100).
    if (bScalePosition)
        ScreenX *= Scale, ScreenY *= Scale;
    Canvas->DrawText(Text, TextColor, ScreenX, ScreenY, Font, Scale);
}

void AHUD::DrawRect(FLinearColor RectColor, float ScreenX, float ScreenY, float ScreenW, float ScreenH)
{
    if (Canvas)
        Canvas->DrawRect(RectColor, ScreenX, ScreenY, ScreenW, ScreenH);
}

void AHUD::DrawLine(float StartScreenX, float StartScreenY, float EndScreenX, float EndScreenY, FLinearColor LineColor, float LineThickness)
{
    if (Canvas)
        Canvas->DrawLine(StartScreenX, StartScreenY, EndScreenX, EndScreenY, LineColor, LineThickness);
}

void AHUD::GetTextSize(const FString& Text, float& OutWidth, float& OutHeight, UFont* Font, float Scale) const
{
    // Without a canvas, outside drawing for instance, the size reads as zero.
    OutWidth = OutHeight = 0.f;
    if (Canvas)
        Canvas->GetTextSize(Text, OutWidth, OutHeight, Font, Scale);
}

// The first box added under a name wins, and later ones in the same frame are dropped, even with a
// higher priority.
void AHUD::AddHitBox(FVector2D Position, FVector2D Size, FName InName, bool bConsumesInput, int32 InPriority)
{
    // One box per name per frame.
    for (const FHUDHitBox& Box : HitBoxes)
        if (Box.Name == InName)
            return;
    HitBoxes.push_back(FHUDHitBox{Position, Size, InName, bConsumesInput, InPriority});
}

// Returns the boxes under the point, highest priority first, down to and including the first that
// consumes input. With priorities 5, 3 and 1, where 3 consumes, the result is 5 and 3. The
// pointers lead into Boxes and are good only until that array changes.
TArray<const FHUDHitBox*> FindHitBoxesAt(const TArray<FHUDHitBox>& Boxes, const FVector2D& Point)
{
    TArray<const FHUDHitBox*> Under;
    for (const FHUDHitBox& Box : Boxes)
        if (Box.Contains(Point))
            Under.push_back(&Box);
    // The sort is stable, so boxes of equal priority stay in the order they were added.
    std::stable_sort(Under.begin(), Under.end(), [](const FHUDHitBox* A, const FHUDHitBox* B) { return A->Priority > B->Priority; });
    for (size_t I = 0; I < Under.size(); ++I)
        if (Under[I]->bConsumesInput)
        {
            Under.resize(I + 1);
            break;
        }
    return Under;
}

bool AHUD::UpdateAndDispatchHitBoxClickEvents(FVector2D ClickLocation, EInputEvent InEventType)
{
    // Names first: a click handler may redraw and so replace the boxes.
    TArray<FName> Targets;
    for (const FHUDHitBox* Box : FindHitBoxesAt(HitBoxes, ClickLocation))
        Targets.push_back(Box->Name);
    for (const FName& Target : Targets)
    {
        // Other event types call no handler, but the result still reports that a box lies under
        // the point.
        if (InEventType == IE_Pressed || InEventType == IE_DoubleClick)
            NotifyHitBoxClick(Target);
        else if (InEventType == IE_Released)
            NotifyHitBoxRelease(Target);
    }
    return !Targets.empty();
}

// ---- Player start and static mesh actor ----

APlayerStart::APlayerStart()
{
    CapsuleComponent = CreateDefaultSubobject<UCapsuleComponent>("CollisionCapsule");
    CapsuleComponent->InitCapsuleSize(40.f, 92.f);
    // The capsule only lends its size to the search in ChoosePlayerStart. With collision on, the
    // start would stand in the way of the pawns it places.
    CapsuleComponent->SetCollisionProfileName("NoCollision");
    RootComponent = CapsuleComponent;
    SetActorHiddenInGame(true);
}

AStaticMeshActor::AStaticMeshActor()
{
    StaticMeshComponent = CreateDefaultSubobject<UStaticMeshComponent>("StaticMeshComponent0");
    StaticMeshComponent->SetCollisionProfileName("BlockAll");
    RootComponent = StaticMeshComponent;
}
