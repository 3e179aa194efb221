#pragma once
// The practice arena's pawn: the host's fighter with its action gate and server calls, the round
// loan, the dummy's behaviour, the clock handshake, the mesh body with spear and shield, and the
// owner's input handlers. The training dummy is one more instance with Dummy set.
#include <functional>
#include <limits>

#include "Combat/KRVCombat.h"
#include "Combat/KRVPracticeMovement.h"
#include "Components.h"
#include "GameFramework.h"
#include "Interface/KRVLocalMenu.h"
#include "JsonObject.h"
#include "NetSerialization.h"
#include "Practice/KRVPractice.h"
#include "Records/KRVPrototype.h"

class AKRVPracticeMode;

class AKRVPracticeCharacter : public ACharacter
{
    DECLARE_CLASS(AKRVPracticeCharacter, ACharacter)
    explicit AKRVPracticeCharacter(const FObjectInitializer& Init = FObjectInitializer());

    // ---- Engine operations ----
    void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
    void GetRemoteCalls(TArray<FRpcFunction>& OutCalls) const override;
    void BeginPlay() override;
    void Tick(float DeltaSeconds) override;
    FVector GetPawnViewLocation() const override;
    void SetupPlayerInputComponent(UInputComponent* PlayerInputComponent) override;
    bool CanJumpInternal_Implementation() const override;

    // ---- Remote calls: senders ----
    void ServerAttack(bool Strong, int64 InRound, int64 Sequence, double ClientTime);
    void ServerGuard(bool Raised, int64 InRound, int64 Sequence);
    void ServerCancel(int64 InRound, int64 Sequence);
    void ServerSoloOption(bool Reset, int64 InRound, int64 Sequence);
    void ServerDodge(FVector_NetQuantizeNormal Direction, int64 InRound, int64 Sequence);
    void ServerSyncCombatClock(double ClientClock);
    void ClientSyncCombatClock(double Echo, double ServerClock);
    void ClientDodgeRejected(int64 Sequence);

    // ---- Remote calls: implementations, in slot order ----
    virtual void ClientDodgeRejected_Implementation(int64 Sequence);
    virtual void ServerDodge_Implementation(FVector_NetQuantizeNormal Direction, int64 InRound, int64 Sequence);
    virtual void ServerSoloOption_Implementation(bool Reset, int64 InRound, int64 Sequence);
    virtual void ServerCancel_Implementation(int64 InRound, int64 Sequence);
    virtual void ServerGuard_Implementation(bool Raised, int64 InRound, int64 Sequence);
    virtual void ServerAttack_Implementation(bool Strong, int64 InRound, int64 Sequence, double ClientTime);
    virtual void ClientSyncCombatClock_Implementation(double Echo, double ServerClock);
    virtual void ServerSyncCombatClock_Implementation(double ClientClock);
    void OnRep_Round();

    // ---- Rules ----
    // The host's gate of every action: mode ready, this round, the 1..64 window; the sequence is
    // spent before the live-round and health test.
    bool AcceptAction(int64 InRound, int64 Sequence);
    // Re-equips the fighter for NewRound and puts the pawn on its slot.
    void ResetForRound(const FKRVPracticeDefinitions& Definitions, int64 NewRound, const FTransform& Start);
    void UpdateCombatPresentation(double Now);
    // The spear grip: the view point, 18 cm to the aim's right, 20 cm lower.
    FVector GetSpearBase() const;
    bool IsCombatReady() const;
    double GetSimulationTime() const;
    // The owner's estimate of the host's clock: the lowest double until the first accepted reply.
    double GetCombatClock() const;
    int64 NextActionSequence();
    bool CanAcceptGameplayInput() const;
    // "Muneco", else the player's name, else the object name.
    FString GetReportLabel() const;
    // The world's practice mode when its definitions loaded, else null.
    AKRVPracticeMode* GetPracticeMode() const;
    UKRVPracticeMovement* GetPracticeMovement() const { return Cast<UKRVPracticeMovement>(GetCharacterMovementBase()); }

    // ---- Input handlers (owning client; the probe calls them too) ----
    void HandleMoveForward(float Value);
    void HandleMoveRight(float Value);
    void HandleTurn(float Value);
    void HandleLookUp(float Value);
    void RequestAttack();
    void RequestHeavyAttack();
    void RaiseGuard();
    void LowerGuard();
    void RequestCancel();
    void RequestRoundReset();
    void CycleDummyMode();
    void StartCrouch();
    void StopCrouch();
    void StartSprint();
    void StopSprint();
    void StartJump();
    void RequestDodge();
    void QuitPractice();
    // The practice driver's frame (Probes/KRVPracticeProbe.cpp): the visual probe under
    // "KRVPracticeVisual", else the control script of "KRVPracticeControl=".
    void RunPracticeVisualProbe();
    void RunPracticeVisualStage();
    // The one-shot action of an accepted control command.
    void RunPracticeControlAction(const FString& Action);
    // Aim and move from the kept control command; true when "moveTo" is done this frame.
    bool RunPracticeControlMotion();
    TSharedPtr<FJsonObject> BuildPracticeControlReport(bool bMoveDone) const;
    // A vector field {"x", "y", "z" optional} of the kept control command, all members finite.
    bool TryGetJsonVector(FStringView Field, FVector& Out) const;

    // ---- Reflected members, in declaration order ----
    UCameraComponent* Camera = nullptr;
    UKRVLocalMenu* LocalMenu = nullptr;
    UStaticMeshComponent* Body = nullptr;
    UStaticMeshComponent* Head = nullptr;
    USceneComponent* SpearRoot = nullptr;
    USceneComponent* ShieldRoot = nullptr;
    float PracticeHealth = 200.f;
    float PracticeStamina = 100.f;
    float SpearDurability = 220.f;
    FRotator ActualAim;
    bool Guarding = false;
    bool Heavy = false;
    bool Dummy = false;
    int32 DummyMode = 0;
    FName Phase;
    int64 Round = 0;
    bool RoundLive = false;
    float RoundWait = 0.f;
    FString RoundMessage;
    double AttackStarted = 0.0;
    double AttackWindupEnd = 0.0;
    double AttackActiveEnd = 0.0;
    double AttackReadyAt = 0.0;
    float ControlRemaining = 0.f;
    double DodgeUntil = -100.0;
    int32 AcceptedJumps = 0;
    int32 AcceptedDodges = 0;
    int64 ActionAck = 0;
    int32 AcceptedAttacks = 0;
    int32 LandedHits = 0;
    FGuid SpearLoan;
    FGuid ShieldLoan;
    FString Feedback;

    // ---- Host and owning-client state ----
    FKRVCombatFighter Fighter;
    FKRVIntentClock IntentClock;
    double PendingClockEcho = -1.0;
    double ClockOffset = 0.0;
    double BestClockRoundTrip = std::numeric_limits<double>::max();
    double LastClockSyncAt = -1.0;
    bool bClockSynced = false;
    double NextClockSyncAt = 0.0;
    double LastClockAnswerAt = -100.0;
    double RewindSeconds = 0.0;
    FKRVPracticeMovementValues MovementValues;
    double SprintSpent = 0.0;
    double JumpSpent = 0.0;
    double DodgeSpent = 0.0;
    double DodgeStarted = -100.0;
    int64 LastSentSequence = 0;
    int64 PendingDodgeSequence = -1;
    int64 LastDodgeSequence = -1;
    int32 AppliedDummyLook = -1;

    // ---- Practice driver state ----
    double PracticeJumpReleaseAt = -100.0;
    double PracticeProbeStartedAt = -1.0;
    int32 PracticeProbeStage = 0;
    double PracticeProbeNextStageAt = 0.0;
    int32 PracticeProbeHitsBaseline = 0;
    bool PracticeProbeGuardObserved = false;
    bool PracticeProbeWindupObserved = false;
    double PracticeControlNextPollAt = 0.0;
    int64 PracticeControlLastId = -1;
    TSharedPtr<FJsonObject> PracticeControlCommand;
    int64 PracticeControlAttackSequence = 0;
    int64 PracticeControlAttackRound = 0;
    int64 PracticeControlDodgeSequence = -1;
    int64 PracticeControlDodgeRound = -1;
    FVector PracticeControlDodgeDirection = FVector(1, 0, 0);
    // The wall clock of the input gate and the clock handshake (KRVWallClockSeconds unless a test
    // puts its own).
    std::function<double()> WallClock;

private:
    double ReadWallClock() const;
    double WorldTime() const;
    void UpdatePracticeVisuals();
    void TickHost(float DeltaSeconds, AKRVPracticeMode& Mode);
};
