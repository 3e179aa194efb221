// The gameplay geometry fixtures at the scene level: foundation clearance over the slab, ramp and
// obstacle; the creature body's sweeps against the probe boxes; a spear thrust by object types.
#include <cmath>
#include <cstring>

#include "JsonSerializer.h"
#include "Paths.h"
#include "PhysicsWorldTestUtil.h"
#include "PlatformFile.h"

namespace
{
// Rebuilds gameplay geometry in a world of its own and checks overlap, line and sweep answers
// against values worked out from sizes and positions. One test repeats a foundation's placement
// check while an obstacle, a pawn and the ground change around it. Another moves a box body, sized
// from the content file, against walls, a ledge, a roof, a post and a slope. The last sweeps a
// sphere past a fighter to a wall. Checks within a test share one world, so a shape is destroyed
// or switched off before a later check it would disturb.
constexpr double Tol = 0.01; // cm

// The first creature's body half extents, from the content file.
FVector CreatureHalfExtent()
{
    // The file holds full edge lengths in metres. Times 100 for centimetres and halved for a half
    // extent gives the factor 50, so 1.2 m becomes 60 cm. The first array entry is the one read,
    // so reordering the file changes the body under test.
    FString Text;
    EXPECT_TRUE(FFileHelper::LoadFileToString(Text, FPaths::Combine(FPaths::ProjectContentDir(), "Data/PrototypeCreatures.json")));
    TSharedPtr<FJsonValue> Root;
    EXPECT_TRUE(FJsonSerializer::Deserialize(Text, Root));
    const auto& Size = Root->AsArray()[0]->AsObject()->GetObjectField("collision")->GetArrayField("boxSizeM");
    return FVector(Size[0]->AsNumber() * 50, Size[1]->AsNumber() * 50, Size[2]->AsNumber() * 50);
}

// The clearance steps of a first wood foundation at a cell centre: its slab box (z -10..40) shrunk
// by 0.5 cm must not meet blocking world-static geometry, and five ground traces must land on z -10.
bool FoundationClear(UWorld* World, double X, double Y, const TArray<const AActor*>& Ignored)
{
    // One ignore list serves both the overlap and the traces: an ignored actor neither obstructs
    // the piece nor counts as ground under it.
    FCollisionQueryParams Params("CampPlacement");
    Params.AddIgnoredActors(Ignored);
    // Centre 15 with half height 24.5 spans z -9.5 to 39.5, which leaves half a centimetre above
    // ground at -10, so rounding at the contact cannot turn the ground into an obstruction.
    if (World->OverlapBlockingTestByChannel(FVector(X, Y, 15), FQuat::Identity, ECC_WorldStatic,
                                            FCollisionShape::MakeBox(FVector(199.5, 199.5, 24.5)), Params))
        return false;
    // The centre and four points 20 cm in from the piece's 200 cm edges; the first one that fails
    // refuses the whole plot.
    for (const FVector2D O : {FVector2D(0, 0), FVector2D(-180, -180), FVector2D(180, -180), FVector2D(180, 180), FVector2D(-180, 180)})
    {
        FHitResult Hit;
        // A normal Z of 0.95 allows a tilt of about 18 degrees, and the landing height may be off
        // by 2 cm either way.
        if (!World->LineTraceSingleByChannel(Hit, FVector(X + O.X, Y + O.Y, 100), FVector(X + O.X, Y + O.Y, -60),
                                             ECC_WorldStatic, Params) ||
            Hit.ImpactNormal.Z < 0.95 || std::fabs(Hit.ImpactPoint.Z + 10) > 2)
            return false;
    }
    return true;
}
} // namespace

TEST_F(PhysicsWorldTest, FoundationClearanceOverSlabRampAndObstacle)
{
    // The basic cube is 100 cm wide, so this slab is 160 m across and 1 m thick, with its top at
    // -60 + 50 = -10, the height FoundationClear expects.
    AStaticMeshActor* Slab = SpawnCube(FVector(0, 0, -60), FVector(160, 160, 1));
    const double Roll = -6.78897457443879;
    AStaticMeshActor* Ramp = SpawnCube(FVector(-2000, 800, 10), FVector(20, 4.2, 0.1), FRotator(0, 0, Roll));
    // The tilted ramp reaches to about Y 1009, just within the plot centred on Y 1200, whose
    // footprint starts at Y 1000. Ignoring it leaves the plot to be judged by the slab and by what
    // is added later.
    const TArray<const AActor*> IgnoreRamp{Ramp};

    // The ramp itself: its top under the centre and its slope.
    FHitResult Hit;
    ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(-2000, 800, 100), FVector(-2000, 800, -60), ECC_WorldStatic));
    EXPECT_EQ(Hit.GetActor(), Ramp);
    const double Cos = std::cos(FMath::DegreesToRadians(Roll));
    // The top face lies 5 cm from the centre along the tilted normal, which is 5 / cos measured
    // straight up: about 5.035, so the trace lands near z 15.035.
    EXPECT_NEAR(Hit.ImpactPoint.Z, 10 + 5 / Cos, Tol);
    EXPECT_NEAR(Hit.ImpactNormal.Z, Cos, 1e-9);
    // The absolute value leaves the side toward which the ramp tilts untested.
    EXPECT_NEAR(std::fabs(Hit.ImpactNormal.Y), std::sqrt(1 - Cos * Cos), 1e-9);

    EXPECT_TRUE(FoundationClear(World, -2800, 1600, IgnoreRamp)) << "ordinary flat plot";
    EXPECT_TRUE(FoundationClear(World, -2800, 1200, IgnoreRamp)) << "the ramp's landing";

    // 20 by 20 by 50 cm, from z -10 to 40: it fills the height of the piece at the plot's centre.
    AStaticMeshActor* Obstacle = SpawnCube(FVector(-2800, 1200, 15), FVector(0.2, 0.2, 0.5));
    EXPECT_FALSE(FoundationClear(World, -2800, 1200, IgnoreRamp)) << "an obstacle in the space";
    // This must stay off for the pawn check below, or the obstacle would refuse the plot by
    // itself.
    Obstacle->SetActorEnableCollision(false);
    EXPECT_TRUE(FoundationClear(World, -2800, 1200, IgnoreRamp)) << "the obstacle's collision switched off";

    FActorSpawnParameters Always;
    // Placement checks at spawn could move or refuse the pawn; this mode puts it exactly where
    // asked.
    Always.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    ACharacter* Pawn = World->SpawnActor<ACharacter>(FVector(-2800, 1200, 80), FRotator::ZeroRotator, Always);
    ASSERT_NE(Pawn, nullptr);
    EXPECT_FALSE(FoundationClear(World, -2800, 1200, IgnoreRamp)) << "a body in the space";
    Pawn->SetActorEnableCollision(false);

    EXPECT_TRUE(FoundationClear(World, -2800, 1600, IgnoreRamp));
    // With the slab out of the queries the overlap still finds nothing, so the refusal comes from
    // the first ground trace, which reaches z -60 without a hit.
    Slab->GetStaticMeshComponent()->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    EXPECT_FALSE(FoundationClear(World, -2800, 1600, IgnoreRamp)) << "no ground under the piece";
}

TEST_F(PhysicsWorldTest, CreatureBodySweepsAgainstTheProbeBoxes)
{
    const FVector E = CreatureHalfExtent();
    ASSERT_GT(E.X, E.Y);
    const double Step = 16.25;
    SpawnCube(FVector(0, 0, -60), FVector(160, 160, 1)); // floor, top at z -10
    // The body's underside is at z -9, 1 cm above the floor, so level sweeps do not touch the
    // ground.
    const FVector P(2500, -3000, E.Z - 9);
    const FCollisionShape Body = FCollisionShape::MakeBox(E);
    const FQuat Yaw0 = FQuat::Identity;
    const FQuat Yaw45 = FRotator(0, 45, 0).Quaternion();
    FCollisionQueryParams Params("CreatureMovement");

    auto Sweep = [&](const FVector& From, const FVector& To, const FQuat& Rot, FHitResult& Hit) {
        return World->SweepSingleByChannel(Hit, From, To, Rot, ECC_Pawn, Body, Params);
    };
    auto Overlap = [&](const FVector& At, const FQuat& Rot) {
        return World->OverlapBlockingTestByChannel(At, Rot, ECC_Pawn, Body, Params);
    };
    // Time is the fraction of the path covered at contact, and Location is the body's centre
    // there. A failed ASSERT leaves this lambda alone; the test goes on with its next check.
    auto ExpectHit = [&](const FVector& From, const FVector& To, const FQuat& Rot, double Time, const FVector& Normal,
                         const char* What) {
        FHitResult Hit;
        ASSERT_TRUE(Sweep(From, To, Rot, Hit)) << What;
        EXPECT_FALSE(Hit.bStartPenetrating) << What;
        EXPECT_NEAR(Hit.Time, Time, 1e-6) << What;
        ExpectVectorNear(Hit.Normal, Normal, 1e-6, What);
        ExpectVectorNear(Hit.Location, From + (To - From) * Time, Tol, What);
    };
    FHitResult Hit;

    // Flat ground: a clear step and five ground samples on z -10.
    EXPECT_FALSE(Overlap(P, Yaw0));
    EXPECT_FALSE(Sweep(P, P + FVector(20, 0, 0), Yaw0, Hit));
    // E.Z cancels out: the trace runs from 18.25 cm above the underside to 19.25 cm below it, here
    // from z 9.25 to -28.25.
    ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(P.X + 20, P.Y, P.Z - E.Z + Step + 2),
                                                FVector(P.X + 20, P.Y, P.Z - E.Z - (Step + 3)), ECC_WorldStatic, Params));
    EXPECT_NEAR(Hit.ImpactPoint.Z, -10, Tol);

    {
        AActor* Wall = SpawnBox(FVector(2600, -3000, 100), FVector(10, 200, 110));
        ExpectHit(P, P + FVector(200, 0, 0), Yaw0, (2590 - E.X - P.X) / 200, FVector(-1, 0, 0), "wall, yaw 0");
        // Half the width along X of a box turned by 45 degrees is E.X cos 45 + E.Y sin 45. Half
        // extents of 60 and 30 would reach 63.6.
        const double Reach45 = (E.X + E.Y) / std::sqrt(2.0);
        ExpectHit(P, P + FVector(200, 0, 0), Yaw45, (2590 - Reach45 - P.X) / 200, FVector(-1, 0, 0), "wall, yaw 45");
        // The front face stands at 2589 before the wall's 2590. Turning on the spot collides if
        // the turned reach exceeds E.X by more than 1 cm, so this pair of checks depends on the
        // proportions in the content file.
        const FVector Corner(2589 - E.X, P.Y, P.Z);
        EXPECT_FALSE(Overlap(Corner, Yaw0)) << "1 cm from the wall";
        EXPECT_TRUE(Overlap(Corner, Yaw45)) << "turning there meets the wall";
        Wall->Destroy();
    }
    {
        SpawnBox(FVector(2600, -3000, 15), FVector(70, 100, 25)); // too high: top at 40
        EXPECT_TRUE(Overlap(P, Yaw0));
        ASSERT_TRUE(Sweep(P, P + FVector(100, 0, 0), Yaw0, Hit));
        EXPECT_TRUE(Hit.bStartPenetrating);
        EXPECT_EQ(Hit.Time, 0);
        // The obstacle begins at 2530 and the body's front is at P.X + E.X, so the depth is E.X -
        // 30. Backing out along -X is the shortest way, hence the normal.
        EXPECT_NEAR(Hit.PenetrationDepth, P.X + E.X - 2530, 1e-6);
        ExpectVectorNear(Hit.Normal, FVector(-1, 0, 0), 1e-9, "depenetration");
        // Besides checking the top, this trace fetches the obstacle's actor, whose pointer was not
        // kept, for the destroy call below.
        ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(2600, P.Y, 200), FVector(2600, P.Y, -60), ECC_WorldStatic));
        EXPECT_NEAR(Hit.ImpactPoint.Z, 40, Tol);
        World->DestroyActor(Hit.GetActor());
    }
    {
        // A 12 cm ledge (top at 2) climbed by the step path: blocked ahead, clear up and forward, landing on top.
        AActor* Ledge = SpawnBox(FVector(2640, -3000, -4), FVector(70, 100, 6));
        // The underside here is at z 3, 1 cm above the ledge.
        const FVector Out(2600, P.Y, 2 + E.Z + 1);
        const FVector Up = P + FVector(0, 0, Step);
        const FVector Forward(Out.X, Out.Y, P.Z + Step);
        // The path also rises 12 cm over its 100 cm of X, but the body reaches the face while its
        // underside is still below the ledge top, so the X gap alone sets the time.
        ExpectHit(P, Out, Yaw0, (2570 - E.X - P.X) / 100, FVector(-1, 0, 0), "ledge face");
        EXPECT_FALSE(Sweep(P, Up, Yaw0, Hit));
        EXPECT_FALSE(Sweep(Up, Forward, Yaw0, Hit));
        // Aiming 2 cm below Out puts the end 1 cm into the ledge, which guarantees a contact. The
        // underside drops from 7.25 to 2 on a path of 6.25 cm, so the time is 5.25 / 6.25 = 0.84.
        const FVector Down(Out.X, Out.Y, Out.Z - 2);
        ExpectHit(Forward, Down, Yaw0, (Forward.Z - E.Z - 2) / (Forward.Z - Down.Z), FVector(0, 0, 1), "landing");
        EXPECT_FALSE(Overlap(Out, Yaw0));

        // The underside of the roof is 11 - 5 = 6 cm above the body's top, so a lift of 16.25 is
        // stopped at about 0.369 of its way.
        AActor* Roof = SpawnBox(FVector(2550, -3000, P.Z + E.Z + 11), FVector(200, 200, 5));
        ExpectHit(P, Up, Yaw0, 6 / Step, FVector(0, 0, -1), "roof 6 cm above the body");
        Roof->Destroy();
        Ledge->Destroy();
    }
    {
        // A post off the ground samples: swept into, climbed, and the landing is 12 cm up.
        SpawnBox(FVector(P.X + E.X + 10, P.Y, -4), FVector(5, 5, 6));
        const FVector Out = P + FVector(20, 0, 0);
        ExpectHit(P, Out, Yaw0, 5.0 / 20, FVector(-1, 0, 0), "post face");
        const FVector Forward(Out.X, Out.Y, P.Z + Step);
        // The end lies 1 cm below the floor top, but the post is under the body's front part and
        // is met first: 5.25 of 18.25 cm, about 0.288.
        const FVector Down(Out.X, Out.Y, Out.Z - 2);
        ExpectHit(Forward, Down, Yaw0, (Forward.Z - E.Z - 2) / (Forward.Z - Down.Z), FVector(0, 0, 1), "post top");
    }
    {
        // A 30 degree slope: the ground sample under the centre and its normal.
        AActor* Slope = SpawnBox(FVector(2500, -3000, 150), FVector(300, 300, 10), FRotator(30, 0, 0));
        const double Top = 150 + 10 / std::cos(FMath::DegreesToRadians(30.0));
        // The top under the centre is at 150 + 10 / cos 30 = 161.547, so this places the underside
        // 1 cm above the slope.
        const FVector OnSlope(2500, -3000, E.Z + 162.54701232910156);
        ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(OnSlope.X, OnSlope.Y, OnSlope.Z - E.Z + Step + 2),
                                                    FVector(OnSlope.X, OnSlope.Y, OnSlope.Z - E.Z - (Step + 3)),
                                                    ECC_WorldStatic, Params));
        EXPECT_EQ(Hit.GetActor(), Slope);
        EXPECT_NEAR(Hit.ImpactPoint.Z, Top, Tol);
        EXPECT_NEAR(OnSlope.Z - E.Z - Hit.ImpactPoint.Z, 1, Tol);
        EXPECT_NEAR(Hit.ImpactNormal.Z, std::cos(FMath::DegreesToRadians(30.0)), 1e-9);
    }
}

TEST_F(PhysicsWorldTest, ThrustSphereByObjectTypesStopsAtWallAndPassesFighters)
{
    FActorSpawnParameters Always;
    Always.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    ACharacter* Fighter = World->SpawnActor<ACharacter>(FVector(200, 0, 100), FRotator::ZeroRotator, Always);
    AStaticMeshActor* Wall = SpawnCube(FVector(550, 0, 100), FVector(1, 4, 4)); // face at x 500
    const FCollisionShape Spear = FCollisionShape::MakeSphere(6);
    const FVector Origin(0, 0, 100), End(1000, 0, 100);
    FHitResult Hit;
    // Selection is by object type, so the fighter's capsule is passed although it stands on the
    // path.
    ASSERT_TRUE(World->SweepSingleByObjectType(Hit, Origin, End, FQuat::Identity,
                                               FCollisionObjectQueryParams({ECC_WorldStatic, ECC_WorldDynamic}), Spear));
    EXPECT_EQ(Hit.GetActor(), Wall);
    // The sphere's centre stops one radius before the face: 500 - 6 = 494 of 1000 cm. Location
    // reports that centre, ImpactPoint the spot on the wall.
    EXPECT_NEAR(Hit.Time, 0.494, 1e-9);
    ExpectVectorNear(Hit.Location, FVector(494, 0, 100), 1e-6, "sphere centre at contact");
    ExpectVectorNear(Hit.ImpactPoint, FVector(500, 0, 100), 1e-6, "impact");
    ExpectVectorNear(Hit.ImpactNormal, FVector(-1, 0, 0), 1e-9, "normal");
    EXPECT_NEAR(Hit.Distance, 494, 1e-6);

    // The fighter is there: a sweep on the pawn channel meets its capsule first.
    ASSERT_TRUE(World->SweepSingleByChannel(Hit, Origin, End, FQuat::Identity, ECC_Pawn, Spear));
    EXPECT_EQ(Hit.GetActor(), Fighter);
    // The capsule's radius is 34 and the sphere's is 6, so contact comes at 160 of 1000 cm.
    EXPECT_NEAR(Hit.Time, (200 - 34 - 6) / 1000.0, 1e-9);

    // Repeated queries answer bit for bit the same.
    FHitResult Again;
    World->SweepSingleByChannel(Again, Origin, End, FQuat::Identity, ECC_Pawn, Spear);
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&Hit.Time, &Again.Time, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&Hit.ImpactPoint, &Again.ImpactPoint, sizeof(FVector)), 0);
}
