/*
 * Drives characters through small hand-built scenes and compares the result with values worked out
 * by hand, from jumps, braking, steps and slopes to crouching, root motion and bad input. The
 * usual pattern is to spawn geometry and a character, tick a few frames so it settles on the
 * floor, add input before each tick, then check location, velocity and movement mode. Tests that
 * loop over cases put a fresh world in the fixture's World member for each case, because the spawn
 * and tick helpers work on it, and restore the old one afterwards. The last tests override the
 * component's move function to hold a body until it is admitted.
 */
#include <cmath>

#include "MovementTestUtil.h"

namespace
{
// Runs frames until Done or Limit frames passed; returns the frames run.
template <typename F>
int32 TickUntil(UWorld* World, F Done, int32 Limit, float Dt = TestDt)
{
    int32 N = 0;
    // Done is asked before each frame, so a condition that already holds runs no frame and returns
    // 0. Limit ends a wait that would never finish. A result equal to Limit does not tell whether
    // the condition came true on the last frame, so check the state afterwards.
    while (N < Limit && !Done())
    {
        World->Tick(LEVELTICK_All, Dt);
        ++N;
    }
    return N;
}
} // namespace

TEST_F(MovementWorldTest, DefaultsAreTheEngines)
{
    SpawnGround();
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    ASSERT_NE(M, nullptr) << "ACharacter picks the movement module's class";
    EXPECT_FLOAT_EQ(M->MaxAcceleration, 2048.f);
    EXPECT_FLOAT_EQ(M->BrakingDecelerationWalking, 2048.f);
    EXPECT_FLOAT_EQ(M->GroundFriction, 8.f);
    EXPECT_FLOAT_EQ(M->BrakingFrictionFactor, 2.f);
    EXPECT_FLOAT_EQ(M->AirControl, 0.05f);
    EXPECT_FLOAT_EQ(M->JumpZVelocity, 420.f);
    EXPECT_FLOAT_EQ(M->MaxStepHeight, 45.f);
    // The angle and the floor normal's Z are two forms of one limit: acos(0.71) is 44.765 degrees.
    EXPECT_NEAR(M->GetWalkableFloorAngle(), 44.765f, 1e-4);
    EXPECT_NEAR(M->GetWalkableFloorZ(), 0.71f, 1e-4);
    // Read from a bare component, because a character may hold its own value: the crouch test
    // below finds a capsule of 44, not 40.
    EXPECT_FLOAT_EQ(UCharacterMovementComponent().CrouchedHalfHeight, 40.f);
    EXPECT_FLOAT_EQ(M->MaxWalkSpeedCrouched, 300.f);
    EXPECT_FLOAT_EQ(M->GetGravityZ(), -980.f);
}

TEST_F(MovementWorldTest, StandingKeepsTheFloorBandAndJumpReachesTheClosedFormApex)
{
    SpawnGround();
    ACharacter* C = SpawnCharacter(FVector(0, 0, 10)); // starts 10 cm high: settles onto the floor
    Tick(60);
    ASSERT_TRUE(Move(C)->IsMovingOnGround());
    // A walking capsule hovers in a narrow band above the floor instead of touching it. The band
    // runs from 1.9 to 2.4 cm, which other tests write as 2.15 plus or minus 0.25.
    EXPECT_GE(Clearance(C, 0), 1.9);
    EXPECT_LE(Clearance(C, 0), 2.4);

    const double StartZ = C->GetActorLocation().Z;
    C->Jump();
    double Apex = StartZ;
    int32 Frames = 0;
    // The jump is carried out inside a tick, so the loop ticks once before it first asks whether
    // the pawn is falling. The landing tick ends the loop before the increment, so Frames counts
    // the ticks that ended in the air.
    do
    {
        Tick();
        Apex = FMath::Max(Apex, C->GetActorLocation().Z);
    } while (Move(C)->IsFalling() && ++Frames < 300);
    // The apex is v squared over 2g: 176400 / 1960 = 90 cm above the standing height.
    EXPECT_NEAR(Apex - StartZ, 420.0 * 420.0 / 1960.0, 0.5);
    EXPECT_TRUE(Move(C)->IsMovingOnGround()) << "landed";
    // Up and down take 2 x 420 / 980 = 0.857 s, about 51 frames. Take-off and landing fall on
    // whole frames, hence the tolerance of two.
    EXPECT_NEAR(Frames * TestDt, 2 * 420.0 / 980.0, 2 * TestDt) << "flight time";
    EXPECT_GE(Clearance(C, 0), 1.9);
    EXPECT_LE(Clearance(C, 0), 2.4);
    EXPECT_EQ(C->JumpCurrentCount, 0) << "landing resets the jump count";
}

// Counts take-offs through the OnJumped hook, so a press that is ignored leaves the count
// unchanged.
class AJumpCountingCharacter : public ACharacter
{
    DECLARE_CLASS(AJumpCountingCharacter, ACharacter)
    using ACharacter::ACharacter;
    int32 Jumps = 0;
    void OnJumped() override { ++Jumps; }
};
IMPLEMENT_CLASS(AJumpCountingCharacter)

TEST_F(MovementWorldTest, JumpCountAndHoldTimeBoundTheJump)
{
    // Apex bounds are in cm above the standing height. One jump gives 90. A second jump after 20
    // frames starts at 420 x 0.333 - 490 x 0.111, about 86 cm, and adds 90 more, about 176.
    // Holding for 0.2 s adds up to 84, and the lower bound asks for four fifths of that.
    const struct
    {
        const char* Name;
        int32 MaxCount;
        float HoldTime;
        bool bPressAgainInTheAir;
        double MinApex, MaxApex;
        int32 Jumps;
    } Cases[] = {
        {"one jump: a press in the air does nothing", 1, 0.f, true, 89.5, 90.5, 1},
        {"two jumps: a press in the air jumps again", 2, 0.f, true, 170, 180, 2},
        // Held, the jump keeps its take-off speed for the hold time: up to 420 x 0.2 cm more.
        {"held for 0.2 s", 1, 0.2f, false, 90 + 0.8 * 84, 90 + 84 + 0.5, 1},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Keep the fixture's world aside. The case runs in its own, so no geometry or pawn from an
        // earlier case is left in the way.
        UWorld* Old = World;
        World = UWorld::CreateWorld(EWorldType::Game, false, "JumpWorld");
        World->BeginPlay();
        SpawnGround();
        AJumpCountingCharacter* C = SpawnCharacter<AJumpCountingCharacter>(FVector(0, 0, 0));
        Tick(5);
        C->JumpMaxCount = Case.MaxCount;
        C->JumpMaxHoldTime = Case.HoldTime;
        const double StartZ = C->GetActorLocation().Z;
        double Apex = StartZ;
        C->Jump();
        // Before the first tick the pawn still stands on the ground with its jump only requested,
        // so the landing test counts only after three ticks.
        for (int32 F = 0; F < 300 && !(F > 2 && Move(C)->IsMovingOnGround()); ++F)
        {
            // The key must be released before the press at frame 20 can count as a new one. The
            // held case skips these presses and releases, so its key stays down for the whole
            // flight.
            if (Case.bPressAgainInTheAir && F == 1)
                C->StopJumping();
            if (Case.bPressAgainInTheAir && F == 20)
                C->Jump();
            if (Case.bPressAgainInTheAir && F == 21)
                C->StopJumping();
            Tick();
            Apex = FMath::Max(Apex, C->GetActorLocation().Z);
        }
        EXPECT_GE(Apex - StartZ, Case.MinApex);
        EXPECT_LE(Apex - StartZ, Case.MaxApex);
        EXPECT_TRUE(Move(C)->IsMovingOnGround());
        EXPECT_EQ(C->Jumps, Case.Jumps);
        EXPECT_EQ(C->JumpCurrentCount, 0) << "landing gives the jumps back";
        World->DestroyWorld(false);
        World = Old;
    }
}

TEST_F(MovementWorldTest, BrakingAndAccelerationFollowTheClosedForm)
{
    SpawnGround();
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    Tick(10);
    // From rest under full input: v_n = min(MaxWalkSpeed, a n dt).
    for (int32 N = 1; N <= 30; ++N)
    {
        // Input lasts for one tick and has to be added again before the next. Speed grows by 2048
        // / 60 = 34.1 cm/s a frame and meets the 600 cap on frame 18, so the last frames of this
        // loop check the cap.
        C->AddMovementInput(FVector(1, 0, 0));
        Tick();
        EXPECT_NEAR(M->Velocity.X, FMath::Min(600.0, 2048.0 * N * TestDt), 1e-3) << "frame " << N;
    }
    // Braking with friction k = 8 x 2 and deceleration B: v_n = (v0 + B/k)(1 - k dt)^n - B/k,
    // stopping below 10 cm/s.
    const double K = 16.0, B = 2048.0, V0 = M->Velocity.X;
    // The braking formula starts from this speed, so a wrong start would make the later checks
    // meaningless.
    ASSERT_NEAR(V0, 600.0, 1e-6);
    const double X0 = C->GetActorLocation().X;
    double Expected = V0, Distance = 0;
    for (int32 N = 1; N < 60; ++N)
    {
        Tick();
        // With k dt = 16 / 60 and B/k = 128, the speeds run 600, 405.9, 263.5, 159.1, 82.5, 26.4.
        // The sixth value would be -14.8 and becomes a full stop.
        Expected = (V0 + B / K) * std::pow(1.0 - K * TestDt, N) - B / K;
        if (Expected * Expected <= 100.0 || Expected < 0)
            Expected = 0;
        // The position advances by the new speed of each frame, not by an average with the old
        // one. The five moving frames add up to 937.4 / 60 = 15.6 cm.
        Distance += Expected * TestDt;
        EXPECT_NEAR(M->Velocity.X, FMath::Max(0.0, Expected), 1e-3) << "frame " << N;
        if (Expected <= 0)
            break;
    }
    EXPECT_NEAR(C->GetActorLocation().X - X0, Distance, 1e-3);
    EXPECT_TRUE(M->Velocity.IsZero());
}

TEST_F(MovementWorldTest, StepUpClimbsTheMaximumStepAndRefusesAnyHigher)
{
    struct FCase
    {
        double Height;
        bool bClimbs;
    };
    // The limit of 45 cm is inclusive: 45 is climbed and 46 is refused.
    for (const FCase& Case : {FCase{30, true}, FCase{45, true}, FCase{46, false}, FCase{60, false}})
    {
        SCOPED_TRACE(Case.Height);
        UWorld* Old = World;
        World = UWorld::CreateWorld(EWorldType::Game, false, "StepWorld");
        World->BeginPlay();
        SpawnGround();
        // The box spans x 200 to 1200 and its top lies exactly at Height, so the walk along +X
        // meets a vertical face at x = 200.
        SpawnBox(FVector(700, 0, Case.Height / 2), FVector(500, 500, Case.Height / 2));
        ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
        Tick(5);
        for (int32 I = 0; I < 90; ++I)
        {
            C->AddMovementInput(FVector(1, 0, 0));
            Tick();
        }
        if (Case.bClimbs)
        {
            // Past the face at 200 by more than the radius of 34, so the capsule stands wholly
            // over the box and not on its edge.
            EXPECT_GT(C->GetActorLocation().X, 250);
            EXPECT_NEAR(Clearance(C, Case.Height), 2.15, 0.25);
            EXPECT_TRUE(Move(C)->IsMovingOnGround());
        }
        else
        {
            // The capsule's centre can come no nearer to the face than its radius: 200 - 34 = 166,
            // plus half a centimetre of tolerance.
            EXPECT_LE(C->GetActorLocation().X, 200 - 34 + 0.5) << "stopped at the face";
            EXPECT_NEAR(Clearance(C, 0), 2.15, 0.25) << "stayed on the ground";
        }
        World->DestroyWorld(false);
        World = Old;
    }
}

TEST_F(MovementWorldTest, WalkableAndUnwalkableSlopes)
{
    struct FCase
    {
        double Degrees;
        bool bWalkable;
    };
    // The cases lie on both sides of the 44.765 degree limit, the closest at 44 and 46.
    for (const FCase& Case : {FCase{20, true}, FCase{44, true}, FCase{46, false}, FCase{60, false}})
    {
        SCOPED_TRACE(Case.Degrees);
        UWorld* Old = World;
        World = UWorld::CreateWorld(EWorldType::Game, false, "SlopeWorld");
        World->BeginPlay();
        SpawnGround();
        // A ramp rising along +X whose foot is at x = 200 on the ground.
        const double P = FMath::DegreesToRadians(Case.Degrees);
        // Along points up the slope and Normal out of its surface. At 20 degrees they are (0.94,
        // 0, 0.34) and (-0.34, 0, 0.94).
        const FVector Along(std::cos(P), 0, std::sin(P)), Normal(-std::sin(P), 0, std::cos(P));
        const FVector TopCenter = FVector(200, 0, 0) + Along * 1000;
        // TopCenter is the middle of the upper face, 1000 cm up the slope from the foot, which
        // matches the half length. Moving back along Normal by the half thickness of 50 gives the
        // box's centre.
        SpawnBox(TopCenter - Normal * 50, FVector(1000, 500, 50), FRotator(Case.Degrees, 0, 0));
        ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
        const double StartZ = C->GetActorLocation().Z;
        Tick(5);
        for (int32 I = 0; I < 120; ++I)
        {
            C->AddMovementInput(FVector(1, 0, 0));
            Tick();
        }
        if (Case.bWalkable)
        {
            EXPECT_GT(C->GetActorLocation().Z - StartZ, 100) << "walked up";
            EXPECT_TRUE(Move(C)->IsMovingOnGround());
        }
        else
            EXPECT_LT(C->GetActorLocation().Z - StartZ, 5) << "held at the foot";
        World->DestroyWorld(false);
        World = Old;
    }
}

TEST_F(MovementWorldTest, SlidesAlongAWallAt45Degrees)
{
    SpawnGround();
    // A wall whose face runs at 45 degrees across the path.
    SpawnBox(FVector(300, 0, 100), FVector(20, 2000, 100), FRotator(0, 45, 0));
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    Tick(5);
    for (int32 I = 0; I < 90; ++I)
    {
        C->AddMovementInput(FVector(1, 0, 0));
        Tick();
    }
    // Pushing +X into the face (normal (-1, -1)/sqrt 2) leaves the part along the wall, (1, -1)/sqrt 2.
    const FVector Tangent = FVector(1, -1, 0).GetSafeNormal();
    // The operator | is the dot product. Two unit vectors above 0.99 differ by less than about 8
    // degrees, so the body moves along the wall.
    EXPECT_GT(M->Velocity.GetSafeNormal() | Tangent, 0.99);
    // Friction turns the velocity only partly back into the wall each frame, so the body keeps
    // more than the bare projection of its speed.
    EXPECT_GT(M->Velocity.Size(), 600 * std::sqrt(0.5));
    EXPECT_LE(M->Velocity.Size(), 600 + 1e-6);
    const FVector Normal = FVector(-1, -1, 0).GetSafeNormal();
    // The dot product is the distance from the wall's middle plane to the pawn. Less the half
    // thickness of 20 it is the distance to the face, which must be at least the radius of 34.
    EXPECT_GE(((C->GetActorLocation() - FVector(300, 0, 100)) | Normal) - 20, 34 - 1e-3) << "never inside the wall";
    EXPECT_LT(C->GetActorLocation().Y, -100) << "moved along the wall";
    EXPECT_NEAR(Clearance(C, 0), 2.15, 0.25);
}

TEST_F(MovementWorldTest, WalksOffALedgeFallsAndLands)
{
    SpawnBox(FVector(0, 0, -50), FVector(300, 300, 50)); // platform, top at 0, edge at x = 300
    SpawnGround(-200);
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    Tick(5);
    bool bFell = false;
    for (int32 I = 0; I < 150; ++I)
    {
        C->AddMovementInput(FVector(1, 0, 0));
        Tick();
        // Falling is a passing state and the pawn has landed again when the loop ends, so it is
        // gathered over the frames.
        bFell |= M->IsFalling();
    }
    EXPECT_TRUE(bFell);
    EXPECT_TRUE(M->IsMovingOnGround());
    // One radius past the edge at 300, so the pawn has cleared the platform and cannot be resting
    // on its rim.
    EXPECT_GT(C->GetActorLocation().X, 300 + 34);
    EXPECT_GE(Clearance(C, -200), 1.9);
    EXPECT_LE(Clearance(C, -200), 2.4);
}

TEST_F(MovementWorldTest, CrouchLowersTheRootAndStandingWaitsForRoom)
{
    SpawnGround();
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    Tick(5);
    const double StandingZ = C->GetActorLocation().Z;
    C->Crouch();
    Tick();
    ASSERT_TRUE(C->bIsCrouched);
    EXPECT_FLOAT_EQ(C->GetCapsuleComponent()->GetUnscaledCapsuleHalfHeight(), 44.f);
    // The half height shrinks from 88 to 44. To keep the feet in place the root has to sink by the
    // same 44.
    EXPECT_NEAR(StandingZ - C->GetActorLocation().Z, 44.0, 1e-3) << "feet stay";
    // Crouched walking is capped at the crouched speed.
    for (int32 I = 0; I < 60; ++I)
    {
        C->AddMovementInput(FVector(1, 0, 0));
        Tick();
    }
    EXPECT_NEAR(M->Velocity.Size(), 300, 1e-3);
    // Let the pawn stop first. The roof is placed over its present location, and its height is
    // compared afterwards.
    Tick(60);

    // A roof 20 cm above the crouched head: standing waits.
    const double HeadZ = C->GetActorLocation().Z + 44;
    // From the root: 44 to the crouched head, 20 of gap, and 10 for the roof's half thickness.
    // Standing up lifts the head by 88 cm, far more than the gap.
    AActor* Roof = SpawnBox(C->GetActorLocation() + FVector(0, 0, 44 + 20 + 10), FVector(200, 200, 10));
    const double CrouchedZ = C->GetActorLocation().Z;
    // UnCrouch only withdraws the wish to crouch. The component tries to stand in its ticks and
    // keeps the crouch while the room is blocked.
    C->UnCrouch();
    Tick(10);
    EXPECT_TRUE(C->bIsCrouched);
    EXPECT_NEAR(C->GetActorLocation().Z, CrouchedZ, 1e-6);
    (void)HeadZ;
    // There is no second UnCrouch: the earlier request is still pending, so one tick without the
    // roof is enough to stand.
    Roof->SetActorEnableCollision(false);
    Tick();
    EXPECT_FALSE(C->bIsCrouched);
    EXPECT_FLOAT_EQ(C->GetCapsuleComponent()->GetUnscaledCapsuleHalfHeight(), 88.f);
    EXPECT_NEAR(C->GetActorLocation().Z - CrouchedZ, 44.0, 0.3);
}

TEST_F(MovementWorldTest, ParkedBodyWithoutControllerFallsAndLandsOnlyWhenAllowed)
{
    for (bool bRunPhysics : {true, false})
    {
        SCOPED_TRACE(bRunPhysics);
        UWorld* Old = World;
        World = UWorld::CreateWorld(EWorldType::Game, false, "ParkWorld");
        World->BeginPlay();
        SpawnGround();
        // The second argument decides whether a pawn without a controller runs its physics at all.
        ACharacter* C = SpawnCharacter(FVector(0, 0, 300), bRunPhysics);
        Move(C)->SetMovementMode(MOVE_Falling);
        const double StartZ = C->GetActorLocation().Z;
        // Two seconds are ample: a fall of 300 cm takes sqrt(600 / 980), about 0.78 s. When
        // physics is off, the height must stay exactly equal.
        Tick(120);
        if (bRunPhysics)
        {
            EXPECT_TRUE(Move(C)->IsMovingOnGround());
            EXPECT_NEAR(Clearance(C, 0), 2.15, 0.25);
        }
        else
            EXPECT_EQ(C->GetActorLocation().Z, StartZ);
        World->DestroyWorld(false);
        World = Old;
    }
}

TEST_F(MovementWorldTest, ConstantForceRootMotionCoversItsDistanceAndEndsAtItsFinishVelocity)
{
    struct FCase
    {
        float Dt;
        bool bDisablePartialEndTick;
        double ExpectedDistance;
    };
    const double Speed = 250.0 / 0.6;
    // 250 cm in 0.6 s is 416.7 cm/s. At 0.07 s a frame, eight frames cover 0.56 s and the ninth is
    // cut to 0.04 s. With the partial end tick disabled the ninth runs whole, giving 0.63 s and
    // 262.5 cm.
    const FCase Cases[] = {
        {1.f / 60.f, false, 250.0},
        {0.07f, false, 250.0},                     // the last step runs only the 0.04 s left
        {1.f / 30.f, false, 250.0},
        {0.07f, true, Speed * 0.07 * 9},           // nine whole steps: 0.63 s
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Dt);
        UWorld* Old = World;
        World = UWorld::CreateWorld(EWorldType::Game, false, "DodgeWorld");
        World->BeginPlay();
        SpawnGround();
        ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
        UCharacterMovementComponent* M = Move(C);
        Tick(5);
        auto Force = MakeShared<FRootMotionSource_ConstantForce>();
        Force->InstanceName = "KRVPracticeDodge";
        Force->Priority = 100;
        Force->AccumulateMode = ERootMotionAccumulateMode::Override;
        Force->Duration = 0.6f;
        Force->Force = FVector(Speed, 0, 0);
        Force->Settings.SetFlag(ERootMotionSourceSettingsFlags::IgnoreZAccumulate);
        if (Case.bDisablePartialEndTick)
            Force->Settings.SetFlag(ERootMotionSourceSettingsFlags::DisablePartialEndTick);
        // The finish velocity itself is left at its default, and the check below expects the pawn
        // to stand still at the end.
        Force->FinishVelocityParams.Mode = ERootMotionFinishVelocityMode::SetVelocity;
        M->ApplyRootMotionSource(Force);
        // The source counts from the moment it is applied, before any tick has run it.
        EXPECT_TRUE(M->HasOverrideRootMotion());
        const double X0 = C->GetActorLocation().X;
        // The finest step needs 36 frames for 0.6 s, so reaching 100 means the source never
        // expired, and the checks below then fail.
        TickUntil(World, [&] { return !M->HasRootMotionSources(); }, 100, Case.Dt);
        EXPECT_NEAR(C->GetActorLocation().X - X0, Case.ExpectedDistance, 1e-3);
        EXPECT_TRUE(M->Velocity.IsZero());
        EXPECT_EQ(M->GetRootMotionSource("KRVPracticeDodge"), nullptr);
        World->DestroyWorld(false);
        World = Old;
    }
}

TEST_F(MovementWorldTest, RootMotionFinishModesAndRemoval)
{
    SpawnGround();
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    Tick(5);
    auto Make = [](ERootMotionFinishVelocityMode Mode, float Clamp) {
        auto F = MakeShared<FRootMotionSource_ConstantForce>();
        F->InstanceName = "Push";
        // 0.1 s is six frames at the test step, which is why the checks follow Tick(6) directly,
        // before friction can change the final velocity.
        F->Duration = 0.1f;
        F->Force = FVector(500, 0, 0);
        F->FinishVelocityParams.Mode = Mode;
        F->FinishVelocityParams.ClampVelocity = Clamp;
        return F;
    };
    M->ApplyRootMotionSource(Make(ERootMotionFinishVelocityMode::MaintainLastRootMotionVelocity, 0));
    Tick(6);
    EXPECT_FALSE(M->HasRootMotionSources());
    EXPECT_NEAR(M->Velocity.X, 500, 1e-3) << "maintain leaves the force's velocity";
    // Clear the 500 cm/s left by the first mode, so that the next result comes from its own source
    // alone.
    M->StopMovementImmediately();
    M->ApplyRootMotionSource(Make(ERootMotionFinishVelocityMode::ClampVelocity, 120));
    Tick(6);
    EXPECT_NEAR(M->Velocity.Size(), 120, 1e-3);
    M->ApplyRootMotionSource(Make(ERootMotionFinishVelocityMode::SetVelocity, 0));
    // Removal goes by InstanceName and takes effect at once, without a tick.
    M->RemoveRootMotionSource("Push");
    EXPECT_FALSE(M->HasOverrideRootMotion());
}

TEST_F(MovementWorldTest, CapsuleStartingInsideGeometryIsPushedOutAlongTheShortestWay)
{
    SpawnGround();
    // A wall whose face at x = 20 cuts 14 cm into the capsule standing at x = 0 (radius 34).
    SpawnBox(FVector(120, 0, 100), FVector(100, 300, 100));
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    Tick(3);
    const FVector L = C->GetActorLocation();
    // Pushed out along -X, the centre ends one radius before the face, at 20 - 34 = -14. The next
    // two checks allow at most 1 cm beyond that and no sideways drift.
    EXPECT_LE(L.X, 20 - 34 + 1e-3) << "out of the wall";
    EXPECT_GT(L.X, 20 - 34 - 1.0) << "not thrown";
    EXPECT_NEAR(L.Y, 0, 1e-3);
    EXPECT_NEAR(Clearance(C, 0), 2.15, 0.25);
}

TEST_F(MovementWorldTest, BadGameInputIsRefusedOrClampedNeverPropagated)
{
    SpawnGround();
    ACharacter* C = SpawnCharacter(FVector(0, 0, 0));
    UCharacterMovementComponent* M = Move(C);
    Tick(5);
    const FVector Before = C->GetActorLocation();

    // A velocity that is not a number must not reach the location. The tick drops the move, zeroes
    // the velocity and counts one refusal.
    M->Velocity = FVector(std::nan(""), 0, 0);
    Tick();
    EXPECT_EQ(C->GetActorLocation(), Before);
    EXPECT_TRUE(M->Velocity.IsZero());
    EXPECT_EQ(M->RefusedGameMoves, 1);

    FHitResult Hit;
    // An infinite delta passed straight to the move function is refused there too, so the guard
    // does not depend on the tick.
    EXPECT_FALSE(M->MoveUpdatedComponent(FVector(INFINITY, 0, 0), FQuat::Identity, true, &Hit));
    EXPECT_EQ(C->GetActorLocation(), Before);

    // A negative, a NaN and an infinite setting. The ticks below replace them with 0 in the
    // component itself, and with no speed or acceleration the pawn stays put despite the input.
    M->MaxWalkSpeed = -5.f;
    M->MaxAcceleration = std::nanf("");
    M->JumpZVelocity = -INFINITY;
    for (int32 I = 0; I < 10; ++I)
    {
        C->AddMovementInput(FVector(1, 0, 0));
        Tick();
    }
    EXPECT_EQ(M->MaxWalkSpeed, 0.f);
    EXPECT_EQ(M->MaxAcceleration, 0.f);
    EXPECT_EQ(M->JumpZVelocity, 0.f);
    EXPECT_NEAR(C->GetActorLocation().X, Before.X, 1e-6);
}

// ---- A game override of the single movement path ----

class UAdmissionTestMovement : public UCharacterMovementComponent
{
    DECLARE_CLASS(UAdmissionTestMovement, UCharacterMovementComponent)
    UAdmissionTestMovement() = default;
    explicit UAdmissionTestMovement(const FObjectInitializer& Init) : UCharacterMovementComponent(Init) {}
    bool bProfileReady = false;
    bool bHasLife = false;
    // Moves, whether from a tick or a direct call, pass through here, so this one gate can hold
    // the body. Both flags are needed for an ordinary move, while a teleport goes through
    // regardless.
    bool MoveUpdatedComponentImpl(const FVector& Delta, const FQuat& NewRotation, bool bSweep, FHitResult* OutHit,
                                  ETeleportType Teleport) override
    {
        if (!(bProfileReady && bHasLife) && Teleport == ETeleportType::None)
        {
            // Without this, gravity would build up speed while the body is held, and it would
            // shoot off once admitted.
            Velocity = FVector::ZeroVector;
            // OutHit may be null. Otherwise it is reset, so the caller does not read a hit left
            // over from an earlier move.
            if (OutHit)
                *OutHit = FHitResult();
            return false;
        }
        return UCharacterMovementComponent::MoveUpdatedComponentImpl(Delta, NewRotation, bSweep, OutHit, Teleport);
    }
};
IMPLEMENT_CLASS(UAdmissionTestMovement)

class AAdmissionTestCharacter : public ACharacter
{
    // The component class has to be chosen in the initializer list, because the base constructor
    // is what creates the component.
    DECLARE_CLASS(AAdmissionTestCharacter, ACharacter)
    explicit AAdmissionTestCharacter(const FObjectInitializer& Init = FObjectInitializer())
        : ACharacter(Init.SetDefaultSubobjectClass<UAdmissionTestMovement>(ACharacter::CharacterMovementComponentName))
    {
    }
};
IMPLEMENT_CLASS(AAdmissionTestCharacter)

TEST_F(MovementWorldTest, PendingAdmissionCannotFallYetTeleportsAndMovesOnceAdmitted)
{
    // This world is never ticked. The moves are made by hand, so a change of location comes from
    // the calls below.
    UWorld* Isolated = UWorld::CreateWorld(EWorldType::Game, false, "Admission_Test");
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AAdmissionTestCharacter* C = Isolated->SpawnActor<AAdmissionTestCharacter>(FVector(0, 0, 300), FRotator::ZeroRotator, Params);
    ASSERT_NE(C, nullptr);
    UAdmissionTestMovement* M = C->GetCharacterMovement<UAdmissionTestMovement>();
    ASSERT_NE(M, nullptr);
    const FVector Initial = C->GetRootComponent()->GetComponentLocation();
    M->SetMovementMode(MOVE_Falling);
    M->Velocity = FVector(0, 0, -1000);
    FHitResult Hit;
    EXPECT_FALSE(M->MoveUpdatedComponentImpl(FVector(0, 0, -500), FQuat::Identity, true, &Hit, ETeleportType::None));
    EXPECT_TRUE(C->GetRootComponent()->GetComponentLocation().Equals(Initial, 1e-4));
    EXPECT_TRUE(M->Velocity.IsNearlyZero(1e-4));
    // The teleport is let through although neither flag is set yet.
    EXPECT_TRUE(C->TeleportTo(Initial + FVector(100, 0, 0), FRotator::ZeroRotator, false, true));
    M->bProfileReady = true;
    // One flag alone does not admit the body.
    EXPECT_FALSE(M->MoveUpdatedComponentImpl(FVector(0, 0, -5), FQuat::Identity, true, &Hit, ETeleportType::None));
    M->bHasLife = true;
    EXPECT_TRUE(M->MoveUpdatedComponentImpl(FVector(0, 0, -5), FQuat::Identity, true, &Hit, ETeleportType::None));
    // The sum of what was let through: 100 along X from the teleport and -5 along Z from the last
    // move. The refused -500 and the first -5 left no trace.
    EXPECT_TRUE(C->GetRootComponent()->GetComponentLocation().Equals(Initial + FVector(100, 0, -5), 1e-4));
    Isolated->DestroyWorld(false);
}

TEST_F(MovementWorldTest, AMoveRefusedByTheOverrideLeavesTheTickingPawnInPlace)
{
    SpawnGround();
    AAdmissionTestCharacter* C = SpawnCharacter<AAdmissionTestCharacter>(FVector(0, 0, 200));
    UAdmissionTestMovement* M = C->GetCharacterMovement<UAdmissionTestMovement>();
    M->SetMovementMode(MOVE_Falling);
    const FVector Start = C->GetActorLocation();
    Tick(30);
    // Half a second of falling mode moved nothing, compared exactly. The refusal also cleared the
    // speed gravity added, so the fall below starts from rest.
    EXPECT_EQ(C->GetActorLocation(), Start);
    EXPECT_TRUE(M->Velocity.IsZero());
    M->bProfileReady = M->bHasLife = true;
    Tick(120);
    EXPECT_TRUE(M->IsMovingOnGround()) << "an admitted body falls and lands without a controller";
}
