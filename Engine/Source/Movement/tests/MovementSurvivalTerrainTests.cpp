// The survival map's terrain as a pawn meets it: the shipped map's ground, the fixed terrain ramp the
// host places beside the camp parcel at start-up, and wood foundations (50 cm slabs, tops at z 40).
#include "EngineLoop.h"
#include "MovementTestUtil.h"

namespace
{
constexpr double GroundTopZ = -10;
constexpr double FoundationTopZ = 40;
constexpr double CellSize = 400;
constexpr double WalkSpeed = 320;   // the survival pawn's walk
constexpr double SprintSpeed = 650; // and its full sprint
// Pawn root height while standing on a floor at FloorZ (half height 88, floor band 1.9 to 2.4 cm).
double StandingZ(double FloorZ) { return FloorZ + 88 + 2.15; }

class SurvivalTerrainTest : public MovementWorldTest
{
protected:
    void SetUp() override
    {
        MovementWorldTest::SetUp();
        LoadMapInto(World, "Survival");
    }
    // The engine cube, 100 cm on a side, as the host's set-up spawns its fixed pieces.
    AStaticMeshActor* SpawnCube(const FVector& Center, const FVector& Size, const FRotator& Rotation, FName Tag)
    {
        AStaticMeshActor* A = World->SpawnActor<AStaticMeshActor>(
            AStaticMeshActor::StaticClass(), FTransform(Rotation, Center, Size / 100.0));
        A->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        A->GetStaticMeshComponent()->SetCollisionProfileName("BlockAll");
        A->Tags.push_back(Tag);
        return A;
    }
    // The fixed terrain ramp: 2000 x 420 x 10 cm at (-2000, 800, 10), rolled so that it rises
    // 50 / 420 towards +Y: its top leaves the ground at y 591 and ends at y 1008, z 39.8, just
    // inside cell (-7, 3), its landing.
    AStaticMeshActor* SpawnTerrainRamp()
    {
        return SpawnCube(FVector(-2000, 800, 10), FVector(2000, 420, 10), FRotator(0, 0, -6.78897457443879),
                         "KRVFixedTerrainApproach");
    }
    // A wood foundation's slab on a camp cell: 400 x 400 cm from z -10 to 40.
    AActor* SpawnFoundation(int32 CellX, int32 CellY)
    {
        return SpawnBox(FVector(CellX * CellSize, CellY * CellSize, (GroundTopZ + FoundationTopZ) / 2),
                        FVector(CellSize / 2, CellSize / 2, (FoundationTopZ - GroundTopZ) / 2));
    }
    ACharacter* SpawnPawn(const FVector& Feet, double Speed)
    {
        ACharacter* C = SpawnCharacter(Feet);
        Move(C)->MaxWalkSpeed = static_cast<float>(Speed);
        Tick(5);
        return C;
    }
};
} // namespace

TEST_F(SurvivalTerrainTest, TheRampRisesFromTheGroundToTheHeightOfAFoundationOnItsLanding)
{
    SpawnTerrainRamp();
    const float WalkableZ = UCharacterMovementComponent().GetWalkableFloorZ();
    // The ramp's top along its width, straight down at x -2800 (the landing cell's centre line):
    // 10 + 5 / cos(roll) + (y - 800) x 50 / 420.
    const struct
    {
        double Y, Z;
    } Profile[] = {{500, GroundTopZ}, {600, -8.774}, {800, 15.035}, {1000, 38.845}, {1100, GroundTopZ}};
    for (const auto& P : Profile)
    {
        FHitResult Hit;
        ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(-2800, P.Y, 200), FVector(-2800, P.Y, -100), ECC_Visibility))
            << P.Y;
        EXPECT_NEAR(Hit.ImpactPoint.Z, P.Z, 0.01) << P.Y;
        EXPECT_GE(Hit.ImpactNormal.Z, WalkableZ) << "walkable at " << P.Y;
    }
}

TEST_F(SurvivalTerrainTest, APawnWalksUpTheRampToItsLandingWithoutJumping)
{
    const struct
    {
        double Speed;
        bool bFoundationOnLanding;
    } Cases[] = {{WalkSpeed, true}, {SprintSpeed, true}, {WalkSpeed, false}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << Case.Speed << (Case.bFoundationOnLanding ? " onto a foundation" : " to a bare landing"));
        World->DestroyWorld(false);
        SetUp();
        SpawnTerrainRamp();
        if (Case.bFoundationOnLanding)
            SpawnFoundation(-7, 3);
        ACharacter* C = SpawnPawn(FVector(-2800, 300, GroundTopZ), Case.Speed);
        ASSERT_TRUE(Move(C)->IsMovingOnGround()) << "stands on the map's ground";
        EXPECT_NEAR(C->GetActorLocation().Z, StandingZ(GroundTopZ), 0.25);
        bool bLeftTheFloor = false, bDescendedOnTheWay = false;
        double LastZ = C->GetActorLocation().Z, TopZ = LastZ;
        for (int32 F = 0; F < 600 && C->GetActorLocation().Y < 1250; ++F)
        {
            C->AddMovementInput(FVector(0, 1, 0));
            Tick();
            const FVector P = C->GetActorLocation();
            // Up to the ramp's top edge (the capsule's edge reaches it at y 1008 - 34) the walk only climbs.
            if (P.Y < 1008 - 34)
            {
                bLeftTheFloor |= !Move(C)->IsMovingOnGround();
                bDescendedOnTheWay |= P.Z < LastZ - 0.5;
            }
            else if (Case.bFoundationOnLanding)
                bLeftTheFloor |= !Move(C)->IsMovingOnGround();
            LastZ = P.Z;
            TopZ = FMath::Max(TopZ, P.Z);
        }
        EXPECT_FALSE(bLeftTheFloor) << "ground, ramp and foundation are one walk";
        EXPECT_FALSE(bDescendedOnTheWay);
        EXPECT_GE(C->GetActorLocation().Y, 1250);
        EXPECT_GT(TopZ, 110) << "the ramp's top lies at a foundation's height";
        if (Case.bFoundationOnLanding)
        {
            EXPECT_NEAR(Move(C)->Velocity.Size(), Case.Speed, 1e-3) << "neither slope nor step slowed the walk";
        }
        Tick(60);
        EXPECT_TRUE(Move(C)->IsMovingOnGround());
        if (Case.bFoundationOnLanding)
        {
            EXPECT_NEAR(C->GetActorLocation().Z, StandingZ(FoundationTopZ), 0.25) << "on the foundation";
        }
        else
        {
            EXPECT_NEAR(C->GetActorLocation().Z, StandingZ(GroundTopZ), 0.25) << "stepped off the top edge to the ground";
        }
    }
}

TEST_F(SurvivalTerrainTest, AFoundationAwayFromTheRampIsReachedOnlyByJumping)
{
    // The camp floor's cell (-5, 6): its south face at y 2200, the floor square -2200 < x < -1800,
    // 2200 < y < 2600. Approaching from the south, a walker jumps once past y 2110.
    const struct
    {
        const char* Name;
        bool bJumps;
    } Cases[] = {{"walking", false}, {"jumping past y 2110", true}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        World->DestroyWorld(false);
        SetUp();
        SpawnTerrainRamp();
        SpawnFoundation(-5, 6);
        ACharacter* C = SpawnPawn(FVector(-2000, 1800, GroundTopZ), WalkSpeed);
        double MaxZ = C->GetActorLocation().Z;
        for (int32 F = 0; F < 180 && C->GetActorLocation().Y < 2400; ++F)
        {
            const FVector P = C->GetActorLocation();
            const bool bOnFloor = P.X > -2200 && P.X < -1800 && P.Y > 2200 && P.Y < 2600 && P.Z > 110;
            if (Case.bJumps && !bOnFloor && !Move(C)->IsFalling() && P.Y > 2110 && P.Y < 2250)
                C->Jump();
            C->AddMovementInput(FVector(0, 1, 0));
            Tick();
            C->StopJumping();
            MaxZ = FMath::Max(MaxZ, C->GetActorLocation().Z);
        }
        Tick(30);
        const FVector P = C->GetActorLocation();
        EXPECT_TRUE(Move(C)->IsMovingOnGround());
        if (Case.bJumps)
        {
            EXPECT_GT(P.Z, 110);
            EXPECT_NEAR(P.Z, StandingZ(FoundationTopZ), 0.25);
            EXPECT_GT(P.Y, 2200);
            EXPECT_LT(P.Y, 2600) << "stopped on the floor";
        }
        else
        {
            EXPECT_LE(P.Y, 2200 - 34 + 0.5) << "stopped at the slab's face";
            EXPECT_LT(MaxZ, StandingZ(GroundTopZ) + 0.5) << "a 50 cm rise is no step";
        }
    }
}
