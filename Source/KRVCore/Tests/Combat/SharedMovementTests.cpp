// The shared movement on the survival pawn: the host and the predicting client over the loopback
// network with latency and jitter, reading speeds, stamina, corrections and the refuge stop.
#include <gtest/gtest.h>

#include <cmath>

#include "Authority/KRVSurvivalLoopback.h"

namespace
{
class SharedMovement : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    void SetUp() override
    {
        FSurvivalLoopbackTest::SetUp();
        if (HasFatalFailure())
            return;
        Network.Conditions.LatencySeconds = 0.05;
        Network.Conditions.JitterSeconds = 0.004;
        ClientGI->GetFirstLocalPlayerController()->SetControlRotation(FRotator(0, 0, 0));
        // The owning client's copy starts without a movement mode; the host's answers keep it walking.
        OwnMove()->SetMovementMode(MOVE_Walking);
        Place(Open);
    }
    AKRVCharacter* Host() const { return HostPawn(); }
    AKRVCharacter* Own() const { return ClientPawn(); }
    UKRVPracticeMovement* OwnMove() const { return Own()->GetPracticeMovement(); }
    // Teleports the body on the host and lets the correction reach the client.
    void Place(const FVector& Where)
    {
        ASSERT_TRUE(Host()->TeleportTo(Where, FRotator(0, 0, 0), false, true));
        Step(90);
    }
    // Frames of the client pushing along Direction (none when zero).
    void Drive(const FVector& Direction, int32 Frames)
    {
        for (int32 I = 0; I < Frames; ++I)
        {
            if (!Direction.IsNearlyZero())
                Own()->AddMovementInput(Direction);
            Step();
        }
    }
    static double Speed2D(const AKRVCharacter* Pawn)
    {
        const FVector V = Pawn->GetVelocity();
        return std::sqrt(V.X * V.X + V.Y * V.Y);
    }
    double Gap() const { return FVector::Dist(Host()->GetActorLocation(), Own()->GetActorLocation()); }
    int64 Corrections() const { return Host()->GetPracticeMovement()->GetServerData().Corrections; }
    void Edit(const std::function<void(FKRVPlayerRecord&)>& Change)
    {
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        Change(FindPlayerRecordChecked(Copy, Host()->ProfileId));
        ASSERT_TRUE(Mode->CommitWorld(std::move(Copy)));
    }

    const FVector Open{-500, -2500, 90};
};
} // namespace

// Walk, backward, the sprint ramp with its drain, a jump from a sprint, a predicted dodge, a
// host-side stop and the refuge stop: the client ends where the host does.
TEST_F(SharedMovement, Prediction)
{
    const FKRVPracticeMovementValues& V = Mode->Definitions.Movement;
    ASSERT_GT(V.WalkSpeed, 0.0);

    Drive(FVector(1, 0, 0), 60);
    EXPECT_NEAR(Speed2D(Host()), V.WalkSpeed, 1.0);
    Drive(FVector(-1, 0, 0), 90);
    EXPECT_NEAR(Speed2D(Host()), V.BackwardSpeed, 1.0);
    Drive(FVector::ZeroVector, 60);
    EXPECT_LT(Gap(), 1.0);

    // The sprint ramps to its top speed over its acceleration time and costs stamina on the host.
    const double Stamina = Host()->Fighter.Stamina;
    OwnMove()->SetSprintRequested(true);
    Drive(FVector(1, 0, 0), 90);
    EXPECT_NEAR(Speed2D(Host()), V.SprintSpeed, 2.0);
    EXPECT_NEAR(Speed2D(Own()), V.SprintSpeed, 2.0);
    EXPECT_LT(Host()->Fighter.Stamina, Stamina - V.SprintStaminaPerSecond) << "about 1.5 s of sprint was paid";

    // A jump from the sprint lands at walking speed or less (the jump clears the sprint request).
    Own()->Jump();
    double Fastest = 0.0;
    for (int32 Frame = 0; Frame < 90; ++Frame)
    {
        Own()->AddMovementInput(FVector(1, 0, 0));
        Step();
        // In the air and after landing, on either machine.
        if (OwnMove()->IsFalling() || Frame > 60)
            Fastest = std::max(Fastest, Speed2D(Own()));
        if (Host()->GetPracticeMovement()->IsFalling() || Frame > 60)
            Fastest = std::max(Fastest, Speed2D(Host()));
        Own()->StopJumping();
    }
    EXPECT_LE(Fastest, V.WalkSpeed + 0.5);
    OwnMove()->SetSprintRequested(false);
    Drive(FVector::ZeroVector, 60);
    EXPECT_LT(Gap(), 1.0);

    // A dodge the client predicts and the host commits.
    const int64 CorrectionsBefore = Corrections();
    const FVector Start = Host()->GetActorLocation();
    const int64 Sequence = Own()->CombatAck + 1;
    Own()->PendingDodgeSequence = Sequence;
    OwnMove()->StartDodge(FVector(0, 1, 0), float(V.DodgeDistance), float(V.DodgeSeconds));
    Own()->ServerCombatDodge(FVector_NetQuantizeNormal(FVector(0, 1, 0)), Own()->Life, Sequence);
    Drive(FVector::ZeroVector, 90);
    EXPECT_EQ(Own()->Feedback, "Esquiva pagada; sin invulnerabilidad.");
    EXPECT_NEAR(Host()->GetActorLocation().Y - Start.Y, V.DodgeDistance, 15.0);
    EXPECT_LT(Gap(), 1.0);
    EXPECT_EQ(Host()->GetVelocity(), FVector::ZeroVector) << "a dodge ends at rest";
    std::printf("corrections for a client-predicted dodge: %lld\n", static_cast<long long>(Corrections() - CorrectionsBefore));

    // The host ends a dodge and stops the body: the owner is corrected.
    Edit([](FKRVPlayerRecord& R) { R.Slice.Fighter.ReadyAt = -100.0; });
    Step(30);
    const int64 Second = Own()->CombatAck + 1;
    Own()->PendingDodgeSequence = Second;
    OwnMove()->StartDodge(FVector(1, 0, 0), float(V.DodgeDistance), float(V.DodgeSeconds));
    Own()->ServerCombatDodge(FVector_NetQuantizeNormal(FVector(1, 0, 0)), Own()->Life, Second);
    Step(12);
    const int64 BeforeStop = Corrections();
    Host()->GetPracticeMovement()->EndDodge();
    Host()->GetPracticeMovement()->StopMovementImmediately();
    Drive(FVector::ZeroVector, 90);
    EXPECT_GT(Corrections(), BeforeStop) << "the host's stop reached the owner as a correction";
    EXPECT_LT(Gap(), 1.0);

    // A pawn that may not enter the refuge stops 34.1 cm from its box with the refusal.
    const FBox& Refuge = GetRefugeBounds();
    Place(FVector(Refuge.Max.X + 200.0, 0.0, 90.0));
    Edit([](FKRVPlayerRecord& R) { R.Slice.RefugeEntryBlockedUntil = R.Slice.CombatUntil = R.Slice.ObservationCursor + 60.0; });
    Step(10);
    Drive(FVector(-1, 0, 0), 150);
    Drive(FVector::ZeroVector, 60);
    EXPECT_NEAR(Host()->GetActorLocation().X - Refuge.Max.X, 34.1, 0.5);
    EXPECT_LT(Gap(), 1.0);
    EXPECT_EQ(Own()->Feedback, "Refugio: espera60s sin nuevas acciones hostiles.");
}

// On the host a jump pays once, through one commit, and keeps its take-off: the record push that
// commit makes reaches the jumping pawn mid-move with the same life.
TEST_F(SharedMovement, JumpPaysOnceAndKeepsItsTakeOff)
{
    UKRVPracticeMovement* Move = Host()->GetPracticeMovement();
    ASSERT_TRUE(Move->IsMovingOnGround());
    const double Stamina = Host()->Fighter.Stamina;
    const int64 Lsn = Mode->Store->Record.LastCommittedLsn;
    ASSERT_TRUE(Move->DoJump(false));
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, Lsn + 1);
    EXPECT_EQ(Move->MovementMode, MOVE_Falling);
    EXPECT_FLOAT_EQ(float(Move->Velocity.Z), Move->JumpZVelocity);
    EXPECT_DOUBLE_EQ(Host()->Fighter.Stamina, Stamina - Mode->Definitions.Movement.JumpStamina);

    // Without the stamina the jump is refused and leaves the body as it was.
    Step(90);
    Edit([](FKRVPlayerRecord& R) { R.Slice.Fighter.Stamina = 11.0; });
    ASSERT_TRUE(Move->IsMovingOnGround());
    const FVector Before = Move->Velocity;
    EXPECT_FALSE(Move->DoJump(false));
    EXPECT_EQ(Move->Velocity, Before);
    EXPECT_TRUE(Move->IsMovingOnGround());
}
