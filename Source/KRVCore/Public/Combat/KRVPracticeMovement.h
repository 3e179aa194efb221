#pragma once
// The character movement of both player pawns: the movement magnitudes, the sprint ramp with its
// stamina drain and exhaustion, a paid jump, the dodge as a root-motion source, the refuge check
// on every move of a survival pawn and the freeze of a pawn not yet admitted.
#include "CharacterMovementComponent.h"
#include "Practice/KRVPractice.h"
#include "Records/KRVPrototype.h"

class AKRVCharacter;
class AKRVPracticeCharacter;

// What the owning pawn tells every operation, built afresh each time. Without Values (an owner that
// is neither pawn) every override behaves as the engine's component.
struct FKRVMovementContext
{
    const FKRVPracticeMovementValues* Values = nullptr;
    // The fighter stamina is paid from on the host.
    FKRVCombatFighter* Fighter = nullptr;
    double Now = 0.0;
    double DodgeUntil = 0.0;
    double Stamina = 0.0;
    bool bCanAct = false;
    AKRVCharacter* Survival = nullptr;
    // The practice pawn, whose host counts paid sprint and jump stamina and accepted jumps.
    AKRVPracticeCharacter* Practice = nullptr;
};

// A client move with the sprint state it ran with.
class FKRVSavedMove : public FSavedMove_Character
{
public:
    ~FKRVSavedMove() override = default;
    void Clear() override;
    void SetMoveFor(ACharacter* Character, float InDeltaTime, const FVector& NewAccel,
                    FNetworkPredictionData_Client_Character& ClientData) override;
    bool CanCombineWith(const FSavedMovePtr& NewMove, ACharacter* Character, float MaxDelta) const override;
    void PrepMoveFor(ACharacter* Character) override;
    uint8 GetCompressedFlags() const override;

    bool bSprint = false;
    float SprintRamp = 0.f;
};

class FKRVPredictionData : public FNetworkPredictionData_Client_Character
{
public:
    explicit FKRVPredictionData(const UCharacterMovementComponent& Movement) : FNetworkPredictionData_Client_Character(Movement) {}
    ~FKRVPredictionData() override = default;
    FSavedMovePtr AllocateNewMove() override;
};

class UKRVPracticeMovement : public UCharacterMovementComponent
{
    DECLARE_CLASS(UKRVPracticeMovement, UCharacterMovementComponent)
    UKRVPracticeMovement();
    explicit UKRVPracticeMovement(const FObjectInitializer& Init) : UKRVPracticeMovement() { (void)Init; }

    // The sprint bit of the saved-move flags.
    static constexpr uint8 SprintFlag = FSavedMove_Character::FLAG_Custom_0;
    // The dodge's root-motion source.
    static const FName DodgeSourceName;

    // ---- Engine overrides ----
    float GetMaxSpeed() const override;
    bool MoveUpdatedComponentImpl(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult* OutHit,
                                  ETeleportType Teleport) override;
    bool DoJump(bool bReplayingMoves) override;
    float GetMaxAcceleration() const override;
    void OnMovementUpdated(float DeltaSeconds, const FVector& OldLocation, const FVector& OldVelocity) override;
    void UpdateFromCompressedFlags(uint8 Flags) override;
    FNetworkPredictionData_Client_Character* GetPredictionData_Client() const override;

    // ---- Own operations ----
    // A change restarts the ramp; releasing also ends an exhaustion.
    void SetSprintRequested(bool bRequested);
    bool IsSprinting() const;
    // Starts a dodge of Distance cm over Seconds along Direction's horizontal part.
    void StartDodge(const FVector& Direction, float Distance, float Seconds);
    void EndDodge();
    // A new life or round: no sprint, no dodge, no movement and, on the owning client, no saved move
    // of the previous life left to replay.
    void ResetMovementState();
    // Whether the dodge's source is running.
    bool IsDodging() const { return GetRootMotionSource(DodgeSourceName) != nullptr; }

    FKRVMovementContext MakeContext() const;

    bool bSprintRequested = false;
    bool bSprintExhausted = false;
    bool bIgnoreClientSprint = false;
    float SprintRamp = 0.f;

private:
    bool IsSprinting(const FKRVMovementContext& Context) const;
    // The pawn's forward vector against the current acceleration.
    double GetForwardAccelerationDot() const;
    void ClampHorizontalSpeed(double MaxSpeed);
};
