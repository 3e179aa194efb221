#pragma once
// The gameplay framework: game mode and state, controllers, player state, pawns, the
// character with its movement-component base, spectator, HUD, player start, static mesh actor.
#include "Assets.h"
#include "World.h"

class AController;
class APlayerController;
class APlayerState;
class APawn;
class AHUD;
class APlayerStart;
class ASpectatorPawn;
class UPlayer;
class ULocalPlayer;
class UNetConnection;
class UCharacterMovementComponent; // the movement module's class (derived from UCharacterMovementComponentBase)

// An opaque player identity carried through login.
struct FUniqueNetIdRepl
{
    FString Id;
    bool IsValid() const { return !Id.empty(); }
};

class AInfo : public AActor
{
    DECLARE_CLASS(AInfo, AActor)
    AInfo() = default;
};

class AGameStateBase : public AInfo
{
    DECLARE_CLASS(AGameStateBase, AInfo)
    AGameStateBase();
    TArray<APlayerState*> PlayerArray;
    void AddPlayerState(APlayerState* PlayerState);
    void RemovePlayerState(APlayerState* PlayerState);
    double GetServerWorldTimeSeconds() const;
};

class AGameModeBase : public AInfo
{
    DECLARE_CLASS(AGameModeBase, AInfo)
    AGameModeBase();

    TSubclassOf<APawn> DefaultPawnClass;
    TSubclassOf<APlayerController> PlayerControllerClass;
    TSubclassOf<APlayerState> PlayerStateClass;
    TSubclassOf<AGameStateBase> GameStateClass;
    TSubclassOf<AHUD> HUDClass;
    TSubclassOf<ASpectatorPawn> SpectatorClass;
    FString OptionsString;
    AGameStateBase* GameState = nullptr;

    virtual void InitGame(const FString& MapName, const FString& Options, FString& ErrorMessage);
    virtual void InitGameState();
    virtual void PreLogin(const FString& Options, const FString& Address, const FUniqueNetIdRepl& UniqueId, FString& ErrorMessage);
    // Spawns the player's controller (and its player state) for Player; null with ErrorMessage on refusal.
    virtual APlayerController* Login(UPlayer* NewPlayer, ENetRole InRemoteRole, const FString& Portal, const FString& Options,
                                     const FUniqueNetIdRepl& UniqueId, FString& ErrorMessage);
    virtual void PostLogin(APlayerController* NewPlayer);
    void HandleStartingNewPlayer(APlayerController* NewPlayer) { HandleStartingNewPlayer_Implementation(NewPlayer); }
    // Spawns the default pawn at the chosen start and possesses it.
    virtual void HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer);
    virtual void Logout(AController* Exiting);
    virtual void RestartPlayer(AController* NewPlayer);
    virtual bool PlayerCanRestart(APlayerController* Player);
    virtual AActor* FindPlayerStart(AController* Player, const FString& IncomingName = FString());
    // The first unoccupied player start, else the first; null when there is none.
    virtual AActor* ChoosePlayerStart(AController* Player);
    virtual APawn* SpawnDefaultPawnFor(AController* NewPlayer, AActor* StartSpot);
    virtual UClass* GetDefaultPawnClassForController(AController* InController);
    virtual APlayerController* SpawnPlayerController(ENetRole InRemoteRole, const FString& Options);
    virtual void GenericPlayerInitialization(AController* C);
    virtual FString InitNewPlayer(APlayerController* NewPlayerController, const FUniqueNetIdRepl& UniqueId,
                                  const FString& Options, const FString& Portal = FString());
    virtual bool SetPause(APlayerController* PC);
    virtual bool ClearPause();
    bool IsPaused() const;
    int32 GetNumPlayers() const;

protected:
    int32 NextPlayerId = 256;
};

class APlayerState : public AInfo
{
    DECLARE_CLASS(APlayerState, AInfo)
    APlayerState();
    int32 GetPlayerId() const { return PlayerId; }
    void SetPlayerId(int32 NewId) { PlayerId = NewId; }
    const FString& GetPlayerName() const { return PlayerName; }
    void SetPlayerName(const FString& S) { PlayerName = S; }
    APawn* GetPawn() const { return PawnPrivate; }
    template <typename T>
    T* GetPawn() const
    {
        return Cast<T>(PawnPrivate);
    }
    AController* GetOwningController() const;
    APlayerController* GetPlayerController() const;
    void SetPawnPrivate(APawn* InPawn) { PawnPrivate = InPawn; }
    bool IsSpectator() const { return bIsSpectator; }
    // The owning connection's round trip in ms; 0 for a local player or without a connection.
    float GetPingInMilliseconds() const;
    void SetIsSpectator(bool bInSpectator) { bIsSpectator = bInSpectator; }
    FUniqueNetIdRepl UniqueId;
    void BeginPlay() override;
    void EndPlay(EEndPlayReason::Type Reason) override;

private:
    int32 PlayerId = -1;
    FString PlayerName;
    APawn* PawnPrivate = nullptr;
    bool bIsSpectator = false;
};

class AController : public AActor
{
    DECLARE_CLASS(AController, AActor)
    AController();

    APawn* GetPawn() const { return Pawn; }
    template <typename T>
    T* GetPawn() const
    {
        return Cast<T>(Pawn);
    }
    APlayerState* PlayerState = nullptr;
    template <typename T>
    T* GetPlayerState() const
    {
        return Cast<T>(PlayerState);
    }

    void Possess(APawn* InPawn);
    void UnPossess();
    virtual void OnPossess(APawn* InPawn);
    virtual void OnUnPossess();
    virtual void SetPawn(APawn* InPawn);
    virtual void InitPlayerState();

    virtual FRotator GetControlRotation() const { return ControlRotation; }
    virtual void SetControlRotation(const FRotator& NewRotation);
    virtual void GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const;
    virtual bool IsLocalController() const;
    bool IsPlayerController() const;
    bool IsLocalPlayerController() const;

    // Stacked counters: each true adds one, each false removes one; input is silenced while > 0.
    virtual void SetIgnoreMoveInput(bool bNewMoveInput);
    virtual void SetIgnoreLookInput(bool bNewLookInput);
    virtual void ResetIgnoreMoveInput() { IgnoreMoveInput = 0; }
    virtual void ResetIgnoreLookInput() { IgnoreLookInput = 0; }
    virtual void ResetIgnoreInputFlags();
    virtual bool IsMoveInputIgnored() const { return IgnoreMoveInput > 0; }
    virtual bool IsLookInputIgnored() const { return IgnoreLookInput > 0; }

    void Destroyed() override;

protected:
    APawn* Pawn = nullptr;
    FRotator ControlRotation;
    int32 IgnoreMoveInput = 0;
    int32 IgnoreLookInput = 0;
};

enum class EMouseLockMode : uint8
{
    DoNotLock,
    LockOnCapture,
    LockAlways,
};

enum class EInputMode : uint8
{
    GameOnly,
    UIOnly,
    GameAndUI,
};

struct FInputModeDataBase
{
    virtual ~FInputModeDataBase() = default;
    virtual EInputMode GetMode() const = 0;
    EMouseLockMode LockMode = EMouseLockMode::LockOnCapture;
    bool bHideCursorDuringCapture = true;
};
struct FInputModeGameOnly : FInputModeDataBase
{
    EInputMode GetMode() const override { return EInputMode::GameOnly; }
};
struct FInputModeUIOnly : FInputModeDataBase
{
    EInputMode GetMode() const override { return EInputMode::UIOnly; }
    FInputModeUIOnly& SetLockMouseToViewportBehavior(EMouseLockMode M)
    {
        LockMode = M;
        return *this;
    }
};
struct FInputModeGameAndUI : FInputModeDataBase
{
    EInputMode GetMode() const override { return EInputMode::GameAndUI; }
    FInputModeGameAndUI& SetLockMouseToViewportBehavior(EMouseLockMode M)
    {
        LockMode = M;
        return *this;
    }
    FInputModeGameAndUI& SetHideCursorDuringCapture(bool b)
    {
        bHideCursorDuringCapture = b;
        return *this;
    }
};

class APlayerController : public AController
{
    DECLARE_CLASS(APlayerController, AController)
    APlayerController();

    UPlayer* Player = nullptr;
    UNetConnection* NetConnection = nullptr;
    UInputComponent* InputComponent = nullptr;
    AHUD* MyHUD = nullptr;
    AHUD* GetHUD() const { return MyHUD; }
    template <typename T>
    T* GetHUD() const
    {
        return Cast<T>(MyHUD);
    }
    ULocalPlayer* GetLocalPlayer() const;
    UNetConnection* GetNetConnection() const override { return NetConnection; }
    void SetPlayer(UPlayer* InPlayer);
    bool IsLocalController() const override;

    // Spawns the HUD of that class (local controllers only), replacing an earlier one.
    virtual void ClientSetHUD(TSubclassOf<AHUD> NewHUDClass);
    ASpectatorPawn* GetSpectatorPawn() const { return SpectatorPawn; }
    APawn* GetPawnOrSpectator() const;
    virtual ASpectatorPawn* SpawnSpectatorPawn();
    virtual void DestroySpectatorPawn();
    // The engine's default for a leaving player's pawn: destroy it.
    virtual void PawnLeavingGame();
    // Network cleanup of a leaving player: Logout, then the controller goes.
    virtual void OnNetCleanup(UNetConnection* Connection);

    // Look input: scaled into RotationInput unless look input is ignored, applied each tick.
    virtual void AddYawInput(float Val);
    virtual void AddPitchInput(float Val);
    virtual void AddRollInput(float Val);
    FRotator RotationInput;
    float InputYawScale = 2.5f;
    float InputPitchScale = -2.5f;
    float InputRollScale = 1.0f;
    virtual void UpdateRotation(float DeltaTime);
    virtual void PlayerTick(float DeltaTime);
    void Tick(float DeltaSeconds) override;
    virtual void ClientSetRotation(const FRotator& NewRotation, bool bResetCamera = false);
    // The view's pitch range (degrees) that UpdateRotation keeps; an empty or non-finite range is ignored.
    void SetViewPitchLimits(float MinPitch, float MaxPitch);
    float ViewPitchMin = -89.9f;
    float ViewPitchMax = 89.9f;

    bool bShowMouseCursor = false;
    bool bEnableClickEvents = false;
    bool bEnableMouseOverEvents = false;
    void SetInputMode(const FInputModeDataBase& InData)
    {
        InputMode = InData.GetMode();
        MouseLockMode = InData.LockMode;
    }
    EInputMode GetInputMode() const { return InputMode; }
    EMouseLockMode GetMouseLockMode() const { return MouseLockMode; }
    // Injected events join the device queue and are handled at the next input step.
    bool InputKey(FName Key, EInputEvent EventType, float AmountDepressed = 1.f, bool bGamepad = false);
    bool InputAxis(FName Key, float Delta, float DeltaTime = 1.f / 60.f, int32 NumSamples = 1, bool bGamepad = false);
    // False without a mouse (null and offscreen rendering).
    bool GetMousePosition(float& LocationX, float& LocationY) const;
    bool ProjectWorldLocationToScreen(const FVector& WorldLocation, FVector2D& ScreenLocation,
                                      bool bPlayerViewportRelative = false) const;
    void GetViewportSize(int32& SizeX, int32& SizeY) const;
    virtual bool SetPause(bool bPause);
    bool IsPaused() const;
    void GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const override;

    void OnPossess(APawn* InPawn) override;
    void OnUnPossess() override;
    void Destroyed() override;
    void PostInitializeComponents() override;

private:
    ASpectatorPawn* SpectatorPawn = nullptr;
    EInputMode InputMode = EInputMode::GameOnly;
    EMouseLockMode MouseLockMode = EMouseLockMode::LockOnCapture;
};

class UMovementComponent : public UActorComponent
{
    DECLARE_CLASS(UMovementComponent, UActorComponent)
    UMovementComponent();
    explicit UMovementComponent(const FObjectInitializer& Init) : UMovementComponent() { (void)Init; }
    USceneComponent* UpdatedComponent = nullptr;
    UPrimitiveComponent* UpdatedPrimitive = nullptr;
    FVector Velocity;
    virtual void SetUpdatedComponent(USceneComponent* NewUpdatedComponent);
    void OnRegister() override;
};

class UPawnMovementComponent : public UMovementComponent
{
    DECLARE_CLASS(UPawnMovementComponent, UMovementComponent)
    UPawnMovementComponent() = default;
    explicit UPawnMovementComponent(const FObjectInitializer& Init) : UMovementComponent(Init) {}
    APawn* GetPawnOwner() const;
    void AddInputVector(const FVector& WorldVector, bool bForce = false);
    FVector GetPendingInputVector() const;
    FVector ConsumeInputVector();
    virtual bool IsMovingOnGround() const { return false; }
    virtual bool IsFalling() const { return false; }
    virtual bool IsCrouching() const { return false; }
};

enum EMovementMode : uint8
{
    MOVE_None,
    MOVE_Walking,
    MOVE_NavWalking,
    MOVE_Falling,
    MOVE_Swimming,
    MOVE_Flying,
    MOVE_Custom,
};

// What ACharacter needs of its movement; the movement module's UCharacterMovementComponent
// derives from it and registers as "CharacterMovementComponent", which ACharacter then uses.
class UCharacterMovementComponentBase : public UPawnMovementComponent
{
    DECLARE_CLASS(UCharacterMovementComponentBase, UPawnMovementComponent)
    UCharacterMovementComponentBase() = default;
    explicit UCharacterMovementComponentBase(const FObjectInitializer& Init) : UPawnMovementComponent(Init) {}
    class ACharacter* GetCharacterOwner() const;
    EMovementMode MovementMode = MOVE_Walking;
    bool bWantsToCrouch = false;
    bool bCanEverJump = true;
    bool bCanEverCrouch = false;
    virtual void SetMovementMode(EMovementMode NewMovementMode) { MovementMode = NewMovementMode; }
    bool IsMovingOnGround() const override { return MovementMode == MOVE_Walking || MovementMode == MOVE_NavWalking; }
    bool IsFalling() const override { return MovementMode == MOVE_Falling; }
    bool IsCrouching() const override;
    virtual bool IsJumpAllowed() const { return bCanEverJump; }
    virtual bool CanAttemptJump() const { return IsJumpAllowed() && (IsMovingOnGround() || IsFalling()); }
    virtual bool CanCrouchInCurrentState() const { return bCanEverCrouch && IsMovingOnGround(); }
    // Starts a jump; true when one started. The base has no physics and does nothing.
    virtual bool DoJump(bool bReplayingMoves) { (void)bReplayingMoves; return false; }
    virtual void Crouch(bool bClientSimulation);
    virtual void UnCrouch(bool bClientSimulation);
    // A new controller's moves start a time line of their own; the base keeps no move history.
    virtual void ResetPredictionData_Client() {}
    virtual void ResetPredictionData_Server() {}
};

class APawn : public AActor
{
    DECLARE_CLASS(APawn, AActor)
    APawn();
    explicit APawn(const FObjectInitializer& Init) : APawn() { (void)Init; }

    AController* GetController() const { return Controller; }
    template <typename T>
    T* GetController() const
    {
        return Cast<T>(Controller);
    }
    APlayerState* GetPlayerState() const { return PlayerState; }
    template <typename T>
    T* GetPlayerState() const
    {
        return Cast<T>(PlayerState);
    }
    void SetPlayerState(APlayerState* NewPlayerState);
    bool IsLocallyControlled() const;
    bool IsPlayerControlled() const;
    UNetConnection* GetNetConnection() const override;

    virtual void PossessedBy(AController* NewController);
    virtual void UnPossessed();
    virtual void SetupPlayerInputComponent(UInputComponent* PlayerInputComponent) { (void)PlayerInputComponent; }
    UInputComponent* InputComponent = nullptr;
    virtual void DetachFromControllerPendingDestroy();

    virtual UPawnMovementComponent* GetMovementComponent() const { return FindComponentByClass<UPawnMovementComponent>(); }
    // Movement input: gathered here (silenced while the controller ignores movement) and
    // consumed by the movement component.
    void AddMovementInput(FVector WorldDirection, float ScaleValue = 1.f, bool bForce = false);
    FVector GetPendingMovementInputVector() const { return ControlInputVector; }
    FVector GetLastMovementInputVector() const { return LastControlInputVector; }
    FVector ConsumeMovementInputVector();
    void AddControllerYawInput(float Val);
    void AddControllerPitchInput(float Val);
    void AddControllerRollInput(float Val);
    virtual FVector GetVelocity() const;

    FRotator GetControlRotation() const;
    virtual FRotator GetViewRotation() const;
    virtual FVector GetPawnViewLocation() const;
    void GetActorEyesViewPoint(FVector& OutLocation, FRotator& OutRotation) const override;
    virtual void FaceRotation(FRotator NewControlRotation, float DeltaTime = 0.f);
    float BaseEyeHeight = 64.f;
    bool bUseControllerRotationPitch = false;
    bool bUseControllerRotationYaw = true;
    bool bUseControllerRotationRoll = false;

    void Destroyed() override;

protected:
    AController* Controller = nullptr;
    APlayerState* PlayerState = nullptr;
    FVector ControlInputVector;
    FVector LastControlInputVector;
    friend class AController;
};

class ACharacter : public APawn
{
    DECLARE_CLASS(ACharacter, APawn)
    explicit ACharacter(const FObjectInitializer& Init = FObjectInitializer());
    static const FName CapsuleComponentName;
    static const FName CharacterMovementComponentName;

    UCapsuleComponent* GetCapsuleComponent() const { return CapsuleComponent; }
    UCharacterMovementComponentBase* GetCharacterMovementBase() const { return CharacterMovement; }
    // Typed access for code that includes the movement module (T must be complete there).
    template <typename T = UCharacterMovementComponent>
    T* GetCharacterMovement() const
    {
        return Cast<T>(CharacterMovement);
    }
    UPawnMovementComponent* GetMovementComponent() const override { return CharacterMovement; }

    bool bPressedJump = false;
    bool bWasJumping = false;
    float JumpKeyHoldTime = 0.f;
    float JumpMaxHoldTime = 0.f;
    int32 JumpMaxCount = 1;
    int32 JumpCurrentCount = 0;
    bool bIsCrouched = false;
    float CrouchedEyeHeight = 32.f;

    virtual void Jump();
    virtual void StopJumping();
    bool CanJump() const { return CanJumpInternal(); }
    bool CanJumpInternal() const { return CanJumpInternal_Implementation(); }
    // Not crouched, the movement allows a jump now, and a jump is left of JumpMaxCount (or the
    // jump in progress is still held within JumpMaxHoldTime).
    virtual bool CanJumpInternal_Implementation() const;
    // Runs the pending jump through the movement (called by the movement each step).
    virtual void CheckJumpInput(float DeltaTime);
    virtual void ClearJumpInput(float DeltaTime);
    virtual void ResetJumpState();
    virtual void OnJumped() {}
    virtual void Landed(const FHitResult& Hit);
    virtual void Crouch(bool bClientSimulation = false);
    virtual void UnCrouch(bool bClientSimulation = false);
    virtual bool CanCrouch() const;
    virtual void OnStartCrouch(float HalfHeightAdjust, float ScaledHalfHeightAdjust);
    virtual void OnEndCrouch(float HalfHeightAdjust, float ScaledHalfHeightAdjust);
    FVector GetPawnViewLocation() const override;
    // Another controller's possession forgets the move history of the last one.
    void PossessedBy(AController* NewController) override;

protected:
    UCapsuleComponent* CapsuleComponent = nullptr;
    UCharacterMovementComponentBase* CharacterMovement = nullptr;
};

class ASpectatorPawn : public APawn
{
    DECLARE_CLASS(ASpectatorPawn, APawn)
    ASpectatorPawn();
    USphereComponent* GetCollisionComponent() const { return CollisionComponent; }

private:
    USphereComponent* CollisionComponent = nullptr;
};

struct FHUDHitBox
{
    FVector2D Position;
    FVector2D Size;
    FName Name;
    bool bConsumesInput = false;
    int32 Priority = 0;
    // Edges count as inside.
    bool Contains(const FVector2D& P) const
    {
        return P.X >= Position.X && P.Y >= Position.Y && P.X <= Position.X + Size.X && P.Y <= Position.Y + Size.Y;
    }
};

// The boxes a click at Point reaches, in dispatch order: highest priority first, equal ones in
// the order added, up to and including the first that consumes input.
TArray<const FHUDHitBox*> FindHitBoxesAt(const TArray<FHUDHitBox>& Boxes, const FVector2D& Point);

class AHUD : public AActor
{
    DECLARE_CLASS(AHUD, AActor)
    AHUD();
    APlayerController* PlayerOwner = nullptr;
    APlayerController* GetOwningPlayerController() const { return PlayerOwner; }
    APawn* GetOwningPawn() const;
    bool bShowHUD = true;
    // The canvas of the frame being drawn (null outside drawing or without a renderer).
    IWorldCanvas* Canvas = nullptr;

    // Draws the frame: clears last frame's hit boxes, then DrawHUD on the canvas.
    virtual void PostRender();
    virtual void DrawHUD() {}
    void DrawText(const FString& Text, FLinearColor TextColor, float ScreenX, float ScreenY, UFont* Font = nullptr,
                  float Scale = 1.f, bool bScalePosition = false);
    void DrawRect(FLinearColor RectColor, float ScreenX, float ScreenY, float ScreenW, float ScreenH);
    void DrawLine(float StartScreenX, float StartScreenY, float EndScreenX, float EndScreenY, FLinearColor LineColor,
                  float LineThickness = 0.f);
    void GetTextSize(const FString& Text, float& OutWidth, float& OutHeight, UFont* Font = nullptr, float Scale = 1.f) const;
    void AddHitBox(FVector2D Position, FVector2D Size, FName InName, bool bConsumesInput, int32 InPriority = 0);
    const TArray<FHUDHitBox>& GetHitBoxes() const { return HitBoxes; }
    // Clicks the last drawn frame's boxes under the point (FindHitBoxesAt); true when one was hit.
    bool UpdateAndDispatchHitBoxClickEvents(FVector2D ClickLocation, EInputEvent InEventType);
    virtual void NotifyHitBoxClick(FName BoxName) { ReceiveHitBoxClick(BoxName); }
    virtual void NotifyHitBoxRelease(FName BoxName) { (void)BoxName; }
    virtual void ReceiveHitBoxClick(FName BoxName) { (void)BoxName; }

private:
    TArray<FHUDHitBox> HitBoxes;
};

class APlayerStart : public AActor
{
    DECLARE_CLASS(APlayerStart, AActor)
    APlayerStart();
    FName PlayerStartTag;
    UCapsuleComponent* GetCapsuleComponent() const { return CapsuleComponent; }

private:
    UCapsuleComponent* CapsuleComponent = nullptr;
};

class AStaticMeshActor : public AActor
{
    DECLARE_CLASS(AStaticMeshActor, AActor)
    AStaticMeshActor();
    UStaticMeshComponent* GetStaticMeshComponent() const { return StaticMeshComponent; }

private:
    UStaticMeshComponent* StaticMeshComponent = nullptr;
};

template <typename T>
T* UWorld::GetAuthGameMode() const
{
    return Cast<T>(GameMode);
}
template <typename T>
T* UWorld::GetGameState() const
{
    return Cast<T>(GameState);
}
