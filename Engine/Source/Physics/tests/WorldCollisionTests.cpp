// World queries through the collision module: who takes part, filtering, scene upkeep, moves,
// placement checks, distance, profiles and bad input.
#include <cmath>

#include "PhysicsWorldTestUtil.h"

namespace
{
// Checks the world's collision queries from the outside: small scenes are built, then lines,
// sweeps, overlaps, moves, teleports and spawns are compared with positions worked out by hand.
// The early tests settle which components take part and how fast scene changes show; later ones
// cover movement, placement, distance, shapes, multi-hit lists, refused input, trace counts and
// hull rebuilding. Most tests change one shape step by step, so each check relies on the state
// left by those before it. Far and Near span a 2000 cm line along X through the origin, where
// several tests put their box.
const FVector Far(-1000, 0, 0);
const FVector Near(1000, 0, 0);

bool TraceHits(UWorld* World, ECollisionChannel Channel, const FCollisionQueryParams& Params = FCollisionQueryParams())
{
    // The hit record is dropped: callers want the yes or no of a single trace along the shared
    // line.
    FHitResult Hit;
    return World->LineTraceSingleByChannel(Hit, Far, Near, Channel, Params);
}
} // namespace

TEST_F(PhysicsWorldTest, ChannelResponsesObjectTypesAndOverlapResponses)
{
    AActor* A = SpawnBox(FVector::ZeroVector, FVector(50));
    UPrimitiveComponent* Box = Cast<UPrimitiveComponent>(A->GetRootComponent());
    // The first two fields are applied to the box; the four flags are the answers then expected
    // from the four queries in the loop.
    struct FCase
    {
        ECollisionChannel ObjectType;
        ECollisionResponse Visibility;
        bool bTraceBlocked;      // line by channel Visibility
        bool bByWorldDynamic;    // line by object type WorldDynamic
        bool bOverlapBlocking;   // blocking overlap test on Visibility
        bool bOverlapAny;        // any-overlap test on Visibility
    };
    // A channel query goes by the response, an object query by the type alone. That is why the
    // WorldDynamic box set to Ignore is still found by object type while the Visibility queries
    // miss it.
    const FCase Cases[] = {
        {ECC_WorldStatic, ECR_Block, true, false, true, true},
        {ECC_WorldDynamic, ECR_Block, true, true, true, true},
        {ECC_WorldDynamic, ECR_Overlap, false, true, false, true},
        {ECC_WorldDynamic, ECR_Ignore, false, true, false, false},
        {ECC_Pawn, ECR_Overlap, false, false, false, true},
    };
    const FCollisionShape Probe = FCollisionShape::MakeSphere(10);
    for (const FCase& C : Cases)
    {
        // The same registered box is changed for each row, so a new type or response must count in
        // the very next query.
        Box->SetCollisionObjectType(C.ObjectType);
        Box->SetCollisionResponseToChannel(ECC_Visibility, C.Visibility);
        FHitResult Hit;
        EXPECT_EQ(TraceHits(World, ECC_Visibility), C.bTraceBlocked) << int(C.ObjectType) << " " << int(C.Visibility);
        EXPECT_EQ(World->LineTraceSingleByObjectType(Hit, Far, Near, FCollisionObjectQueryParams(ECC_WorldDynamic)),
                  C.bByWorldDynamic);
        // The probe's centre at X 40 is inside the box, which ends at 50, so they overlap in each
        // row and the filter alone decides the answer.
        EXPECT_EQ(World->OverlapBlockingTestByChannel(FVector(40, 0, 0), FQuat::Identity, ECC_Visibility, Probe), C.bOverlapBlocking);
        EXPECT_EQ(World->OverlapAnyTestByChannel(FVector(40, 0, 0), FQuat::Identity, ECC_Visibility, Probe), C.bOverlapAny);
    }
    // The query's own responses cap the component's: a query that ignores world dynamic objects passes them.
    Box->SetCollisionObjectType(ECC_WorldDynamic);
    // The last row left the box as an overlapping Pawn. Trace first with default responses to show
    // that it blocks again; the miss below is then due to IgnoreDynamic.
    Box->SetCollisionResponseToChannel(ECC_Visibility, ECR_Block);
    EXPECT_TRUE(TraceHits(World, ECC_Visibility));
    FCollisionResponseParams IgnoreDynamic;
    IgnoreDynamic.CollisionResponse.SetResponse(ECC_WorldDynamic, ECR_Ignore);
    FHitResult Hit;
    EXPECT_FALSE(World->LineTraceSingleByChannel(Hit, Far, Near, ECC_Visibility, FCollisionQueryParams(), IgnoreDynamic));
}

TEST_F(PhysicsWorldTest, EnabledModesActorSwitchAndIgnoredActorsDecideWhoTakesPart)
{
    AActor* A = SpawnBox(FVector::ZeroVector, FVector(50));
    UPrimitiveComponent* Box = Cast<UPrimitiveComponent>(A->GetRootComponent());
    // Queries see the two modes with Query in them. The last row also leaves the box queryable,
    // which the checks after the loop depend on.
    const std::pair<ECollisionEnabled::Type, bool> Modes[] = {
        {ECollisionEnabled::NoCollision, false},
        {ECollisionEnabled::QueryOnly, true},
        {ECollisionEnabled::PhysicsOnly, false},
        {ECollisionEnabled::QueryAndPhysics, true},
    };
    for (const auto& [Mode, bHit] : Modes)
    {
        Box->SetCollisionEnabled(Mode);
        EXPECT_EQ(TraceHits(World, ECC_WorldStatic), bHit) << int(Mode);
    }
    A->SetActorEnableCollision(false);
    EXPECT_FALSE(TraceHits(World, ECC_WorldStatic)) << "the actor's switch overrides its components";
    // Switched back on, so that the misses below can come from the ignore lists and nothing else.
    A->SetActorEnableCollision(true);

    FCollisionQueryParams IgnoreActor("KRVGather", false, A);
    EXPECT_FALSE(TraceHits(World, ECC_WorldStatic, IgnoreActor));
    FCollisionQueryParams IgnoreComponent("KRVGather");
    IgnoreComponent.AddIgnoredComponent(Box);
    EXPECT_FALSE(TraceHits(World, ECC_WorldStatic, IgnoreComponent));
    FHitResult Hit;
    // The true asks for complex collision; the box must still answer as before.
    ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, Far, Near, ECC_WorldStatic, FCollisionQueryParams("KRVGather", true)))
        << "tags and complex collision change nothing";
    EXPECT_EQ(Hit.GetActor(), A);
    EXPECT_EQ(Hit.GetComponent(), Box);
    ExpectVectorNear(Hit.ImpactPoint, FVector(-50, 0, 0), 1e-9, "impact");
    // A tolerance of 0 asks for exact equality. For a swept shape the two points differ, because
    // Location is then the shape's centre.
    ExpectVectorNear(Hit.Location, Hit.ImpactPoint, 0, "a line's location is its impact point");
    EXPECT_NEAR(Hit.Distance, 950, 1e-9);
    // From X -1000 to the face at -50 is 950 cm of a 2000 cm line, hence 0.475.
    EXPECT_NEAR(Hit.Time, 0.475, 1e-12);
}

TEST_F(PhysicsWorldTest, RegisterMoveAndDestroyAreSeenInTheSameFrame)
{
    AActor* A = World->SpawnActor<AActor>();
    // The root has no shape of its own, so a hit can come from the attached box alone, and moving
    // the actor tests that the child's place in the scene follows its parent.
    USceneComponent* Pivot = NewObject<USceneComponent>(A, nullptr, "Pivot");
    A->SetRootComponent(Pivot);
    Pivot->RegisterComponent();
    UBoxComponent* Box = NewObject<UBoxComponent>(A, nullptr, "Body");
    Box->SetupAttachment(Pivot);
    Box->SetRelativeLocation(FVector(0, 0, 100));
    Box->SetCollisionProfileName("BlockAll");
    Box->SetBoxExtent(FVector(20));
    FHitResult Hit;
    // A 1000 cm line along X through the given point. It hits when the point's Y and Z fall within
    // the box, and Hit is overwritten by each call.
    auto HitsAt = [&](const FVector& P) {
        return World->LineTraceSingleByChannel(Hit, P - FVector(500, 0, 0), P + FVector(500, 0, 0), ECC_WorldStatic);
    };
    // The box is already attached, sized and given its profile, yet it joins the scene at
    // RegisterComponent.
    EXPECT_FALSE(HitsAt(FVector(0, 0, 100))) << "not registered yet";
    Box->RegisterComponent();
    EXPECT_TRUE(HitsAt(FVector(0, 0, 100)));

    // Moving the parent moves the attached primitive; a larger extent is seen at once.
    A->SetActorLocation(FVector(0, 300, 0));
    // Both places are traced: a stale copy left at Y 0 would be as wrong as a missing one at Y
    // 300.
    EXPECT_FALSE(HitsAt(FVector(0, 0, 100)));
    EXPECT_TRUE(HitsAt(FVector(0, 300, 100)));
    // The line passes 50 cm above the box's centre at z 100: outside a half extent of 20, inside
    // one of 60. The same line must change its answer after SetBoxExtent with no new registration.
    EXPECT_FALSE(HitsAt(FVector(0, 300, 150)));
    Box->SetBoxExtent(FVector(60));
    EXPECT_TRUE(HitsAt(FVector(0, 300, 150)));

    // Leaving and rejoining the scene keeps the component's place, so the line through Y 300 hits
    // again.
    Box->UnregisterComponent();
    EXPECT_FALSE(HitsAt(FVector(0, 300, 100)));
    Box->RegisterComponent();
    EXPECT_TRUE(HitsAt(FVector(0, 300, 100)));
    A->Destroy();
    EXPECT_FALSE(HitsAt(FVector(0, 300, 100))) << "a destroyed actor's components are gone before frame end";
}

TEST_F(PhysicsWorldTest, MovesStopOnlyAtMutuallyBlockingComponents)
{
    // A walker capsule (Pawn) moving +X toward three obstacles met in turn.
    AActor* Walker = World->SpawnActor<AActor>();
    UCapsuleComponent* Capsule = NewObject<UCapsuleComponent>(Walker, nullptr, "Capsule");
    Capsule->InitCapsuleSize(34, 88);
    Capsule->SetCollisionProfileName("Pawn");
    Walker->SetRootComponent(Capsule);
    Capsule->RegisterComponent();
    Capsule->SetWorldLocation(FVector(0, 0, 88));

    // A body that ignores Pawn (a refuge body), an unfinished camp piece that only blocks the game channel,
    // and a wall.
    AActor* Body = World->SpawnActor<AActor>();
    UCapsuleComponent* BodyCapsule = NewObject<UCapsuleComponent>(Body, nullptr, "BodyCapsule");
    BodyCapsule->InitCapsuleSize(34, 88);
    BodyCapsule->SetCollisionProfileName("Pawn");
    // Blocking needs both sides. The walker's capsule still blocks pawns, but this one answers
    // Ignore, so the pair does not stop the move.
    BodyCapsule->SetCollisionResponseToChannel(ECC_Pawn, ECR_Ignore);
    Body->SetRootComponent(BodyCapsule);
    BodyCapsule->RegisterComponent();
    BodyCapsule->SetWorldLocation(FVector(200, 0, 88));
    AActor* Piece = SpawnBox(FVector(400, 0, 100), FVector(20, 200, 100));
    UPrimitiveComponent* PieceBox = Cast<UPrimitiveComponent>(Piece->GetRootComponent());
    PieceBox->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    PieceBox->SetCollisionObjectType(ECC_WorldDynamic);
    // Clear the responses first and set the one exception after; in the other order this call
    // would wipe it out.
    PieceBox->SetCollisionResponseToAllChannels(ECR_Ignore);
    PieceBox->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    SpawnBox(FVector(600, 0, 100), FVector(20, 200, 100));

    FHitResult Hit;
    // The result tells whether the component moved at all, so a move cut short by a hit still
    // returns true. The refused pushes further down return false.
    EXPECT_TRUE(Capsule->MoveComponent(FVector(1000, 0, 0), FRotator::ZeroRotator, true, &Hit));
    ASSERT_TRUE(Hit.bBlockingHit);
    // The wall's pointer was not kept; its centre at X 600 identifies it.
    EXPECT_EQ(Hit.GetActor()->GetRootComponent()->GetComponentLocation().X, 600);
    // The wall's face is at 600 - 20 = 580 and the capsule's radius is 34, so the centre rests at
    // 546 after 0.546 of the 1000 cm.
    EXPECT_NEAR(Capsule->GetComponentLocation().X, 546, 1e-6) << "stops touching the wall face at 580";
    ExpectVectorNear(Hit.Normal, FVector(-1, 0, 0), 1e-9, "normal");
    EXPECT_NEAR(Hit.Time, 0.546, 1e-9);
    FHitResult Line;
    FCollisionQueryParams NoBodies("CampReach");
    // Leaves the two capsules out of this trace, so neither can hide the piece.
    NoBodies.AddIgnoredActors({Walker, Body});
    EXPECT_TRUE(World->LineTraceSingleByChannel(Line, FVector(0, 0, 100), FVector(1000, 0, 100), ECC_GameTraceChannel1, NoBodies));
    EXPECT_EQ(Line.GetActor(), Piece) << "the piece still blocks its own channel";

    // Touching the wall: sliding along it or backing away is free, pushing into it is not.
    EXPECT_TRUE(Capsule->MoveComponent(FVector(0, 50, 0), FRotator::ZeroRotator, true, &Hit));
    EXPECT_FALSE(Hit.bBlockingHit);
    // Contact at time 0 means there is no distance to travel: nothing moves and the call returns
    // false.
    EXPECT_FALSE(Capsule->MoveComponent(FVector(5, 0, 0), FRotator::ZeroRotator, true, &Hit));
    EXPECT_TRUE(Hit.bBlockingHit);
    EXPECT_EQ(Hit.Time, 0);
    EXPECT_TRUE(Capsule->MoveComponent(FVector(-5, 0, 0), FRotator::ZeroRotator, true, &Hit));
    EXPECT_FALSE(Hit.bBlockingHit);

    // Started inside (placed without sweep): moving out is allowed, moving deeper is not.
    Capsule->SetWorldLocation(FVector(560, 0, 88));
    // At X 560 the capsule's front is at 594, 14 cm inside the wall, so this is a start in
    // penetration and not a touch.
    EXPECT_FALSE(Capsule->MoveComponent(FVector(10, 0, 0), FRotator::ZeroRotator, true, &Hit));
    EXPECT_TRUE(Hit.bStartPenetrating);
    EXPECT_TRUE(Capsule->MoveComponent(FVector(-10, 0, 0), FRotator::ZeroRotator, true, &Hit));
    // The capsule is still 4 cm inside the wall at 550, so a move outward need not end free of it.
    // The value also shows that the refused push before it moved nothing.
    EXPECT_NEAR(Capsule->GetComponentLocation().X, 550, 1e-9);

    // Without sweep, or with the mover's collision off, nothing stops it.
    Capsule->SetWorldLocation(FVector(0, 0, 88));
    Capsule->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    EXPECT_TRUE(Capsule->MoveComponent(FVector(1000, 0, 0), FRotator::ZeroRotator, true, &Hit));
    EXPECT_EQ(Capsule->GetComponentLocation().X, 1000);
}

TEST_F(PhysicsWorldTest, TeleportAndSpawnHandlingsTestTheRootShape)
{
    SpawnCube(FVector(0, 0, -50), FVector(20, 20, 1)); // floor, top at z 0
    const FVector Standing(0, 0, 80);                   // capsule 88 high: 8 cm into the floor
    FActorSpawnParameters Params;
    // Lifting to z 88 would just touch the floor, yet the adjusting modes give 90: the pawn is
    // raised to the first clear height tried, not to exact contact.
    const struct
    {
        ESpawnActorCollisionHandlingMethod Method;
        bool bSpawned;
        double Z;
    } Cases[] = {
        {ESpawnActorCollisionHandlingMethod::AlwaysSpawn, true, 80},
        {ESpawnActorCollisionHandlingMethod::DontSpawnIfColliding, false, 0},
        {ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButDontSpawnIfColliding, true, 90},
        {ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn, true, 90},
    };
    TArray<AActor*> Spawned;
    double X = 0;
    for (const auto& C : Cases)
    {
        Params.SpawnCollisionHandlingOverride = C.Method;
        X += 200; // apart, so the pawns never meet each other
        ACharacter* Pawn = World->SpawnActor<ACharacter>(Standing + FVector(X, 0, 0), FRotator::ZeroRotator, Params);
        // A refused spawn returns null, so the height is checked only for a pawn that exists.
        EXPECT_EQ(Pawn != nullptr, C.bSpawned) << int(C.Method);
        if (Pawn)
        {
            EXPECT_EQ(Pawn->GetActorLocation().Z, C.Z) << int(C.Method) << ": raised by the first clear height";
            Spawned.push_back(Pawn);
        }
    }
    for (AActor* A : Spawned)
        A->Destroy();

    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    ACharacter* Pawn = World->SpawnActor<ACharacter>(FVector(0, 0, 200), FRotator::ZeroRotator, Params);
    // The same spot that an adjusting spawn would raise is turned down here, and the pawn must
    // stay at its old height of 200.
    EXPECT_FALSE(Pawn->TeleportTo(Standing, FRotator::ZeroRotator)) << "refused, never nudged";
    EXPECT_EQ(Pawn->GetActorLocation().Z, 200);
    EXPECT_TRUE(Pawn->TeleportTo(FVector(0, 0, 88), FRotator::ZeroRotator)) << "touching the floor is not overlapping it";
    // The last argument skips the overlap check, so the pawn ends 8 cm deep in the floor.
    EXPECT_TRUE(Pawn->TeleportTo(Standing, FRotator::ZeroRotator, false, true)) << "without the check";
    EXPECT_EQ(Pawn->GetActorLocation().Z, 80);

    // Another pawn blocks mutually; a spectator-like capsule that ignores pawns does not.
    ACharacter* Other = World->SpawnActor<ACharacter>(FVector(500, 0, 100), FRotator::ZeroRotator, Params);
    // The centres would be 20 cm apart, less than the 68 cm two capsules of radius 34 need.
    // Changing the response on Other alone then lets the teleport through.
    EXPECT_FALSE(Pawn->TeleportTo(FVector(520, 0, 100), FRotator::ZeroRotator));
    Other->GetCapsuleComponent()->SetCollisionResponseToChannel(ECC_Pawn, ECR_Ignore);
    EXPECT_TRUE(Pawn->TeleportTo(FVector(520, 0, 100), FRotator::ZeroRotator));
}

TEST_F(PhysicsWorldTest, AdjustingSpawnsStepAsideWhenRaisingDoesNotClear)
{
    SpawnCube(FVector(0, 0, -50), FVector(40, 40, 1)); // floor, top at z 0
    FActorSpawnParameters Always;
    Always.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    FActorSpawnParameters Adjust;
    Adjust.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButDontSpawnIfColliding;
    // Body and pawn stand on the same spot, so the first ring, 34 cm out, still overlaps. At 68 cm
    // the two capsules just touch, which counts as clear.
    const double Ring2 = 2 * 34.0; // the second ring of a 34 cm capsule: two radii, touching
    const auto PointOfRing2 = [&](int32 Point)
    {
        // Ring 2 has ceil(12.57) = 13 points about 27.7 degrees apart, counted counter-clockwise
        // from +X.
        const double Angle = 2.0 * UE_PI * Point / 13.0; // ceil(2 pi 2) points
        return FVector(Ring2 * std::cos(Angle), Ring2 * std::sin(Angle), 0.0);
    };
    struct FCase
    {
        const char* What;
        FVector Wall;   // a box's centre; none when zero
        FVector Extent; // and its half extent
        bool bSpawned;
        FVector Offset; // from the asked place
    };
    // In the second row the wall's face is at X 60, so a centre may go no further than X 26.
    // Points 0, 1 and 2 lie at X 68, 60.2 and 38.6 and are blocked; point 3 at X 8.2 is the first
    // that fits.
    const FCase Cases[] = {
        {"a body in the way: the first point of the nearest clear ring", FVector(), FVector(), true, PointOfRing2(0)},
        {"a wall on +X as well: the first clear point counter-clockwise", FVector(130, 0, 100), FVector(70, 300, 100), true,
         PointOfRing2(3)},
        {"inside a block wider than the reach: refused", FVector(0, 0, 100), FVector(500, 500, 100), false, FVector()},
    };
    double Y = 0;
    for (const FCase& C : Cases)
    {
        const FVector Asked(0, Y, 88);
        // Order matters: the body and the wall must be in the scene before the adjusting spawn
        // looks for room. The body itself uses AlwaysSpawn, so nothing shifts it.
        ACharacter* Body = World->SpawnActor<ACharacter>(Asked, FRotator::ZeroRotator, Always);
        AActor* Wall = C.Extent.IsZero() ? nullptr : SpawnBox(C.Wall + FVector(0, Y, 0), C.Extent);
        ACharacter* Pawn = World->SpawnActor<ACharacter>(Asked, FRotator::ZeroRotator, Adjust);
        EXPECT_EQ(Pawn != nullptr, C.bSpawned) << C.What;
        if (Pawn)
        {
            // The offsets have no Z part, so a pawn that stepped aside must keep the height it was
            // asked for.
            ExpectVectorNear(Pawn->GetActorLocation(), Asked + C.Offset, 1e-9, C.What);
            // Asks the collision module directly whether the chosen place is free, apart from the
            // spawn's own decision.
            EXPECT_FALSE(FWorldCollision::Get(World)->EncroachingBlockingGeometry(Pawn, Pawn->GetActorLocation(),
                                                                                FRotator::ZeroRotator, nullptr))
                << C.What;
            Pawn->Destroy();
        }
        Body->Destroy();
        if (Wall)
            Wall->Destroy();
        // A lane of its own for each case, wider than the 1000 cm block of the last one.
        Y += 1500;
    }
}

TEST_F(PhysicsWorldTest, DistanceToCollisionInsideOutsideAndWithoutGeometry)
{
    // After the turn the cube spans X -100 to 100 and Y -50 to 50. If the rotation were ignored,
    // the point at X 130 would be 80 away instead of 30, and the one at Y 80 would lie inside.
    AStaticMeshActor* Cube = SpawnCube(FVector(0, 0, 0), FVector(1, 2, 1), FRotator(0, 90, 0)); // 200 along X after the turn
    UPrimitiveComponent* Mesh = Cube->GetStaticMeshComponent();
    FVector Closest;
    // Inside the shape the distance is 0, which callers can tell from the -1 that stands for no
    // geometry to measure.
    EXPECT_EQ(Mesh->GetDistanceToCollision(FVector(10, 10, 10), Closest), 0.f);
    ExpectVectorNear(Closest, FVector(10, 10, 10), 0, "inside: the point itself");
    EXPECT_NEAR(Mesh->GetDistanceToCollision(FVector(130, 0, 0), Closest), 30.f, 1e-4);
    ExpectVectorNear(Closest, FVector(100, 0, 0), 1e-9, "outside");
    EXPECT_NEAR(Mesh->GetDistanceToCollision(FVector(0, 80, 0), Closest), 30.f, 1e-4);

    AStaticMeshActor* Empty = World->SpawnActor<AStaticMeshActor>();
    EXPECT_EQ(Empty->GetStaticMeshComponent()->GetDistanceToCollision(FVector(0, 0, 0), Closest), -1.f) << "no mesh";
    // The mesh is still set; switching collision off is enough to get -1.
    Mesh->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    EXPECT_EQ(Mesh->GetDistanceToCollision(FVector(130, 0, 0), Closest), -1.f) << "collision off";
}

TEST_F(PhysicsWorldTest, BasicShapesAndProceduralHullsTakeTheirDocumentedForm)
{
    // SpawnCube supplies the scale and the BlockAll profile, then the mesh is swapped. The new
    // mesh is given just a path, so path and scale are what distinguish the rows.
    const auto Mesh = [&](const char* Path, const FVector& Scale) {
        AStaticMeshActor* A = SpawnCube(FVector::ZeroVector, Scale);
        UStaticMesh* M = NewObject<UStaticMesh>();
        M->AssetPath = Path;
        A->GetStaticMeshComponent()->SetStaticMesh(M);
        return A;
    };
    struct FCase
    {
        const char* Path;
        FVector Scale;
        FVector From;      // trace toward the origin
        double ExpectedX;  // |impact| along the trace axis
    };
    // The unscaled shapes reach 50 cm from their centre. With scale (1, 1, 3) the sphere is
    // stretched to 150 along Z, not kept round, and a cone of scale 2 has its tip at z 100.
    const FCase Cases[] = {
        {"/Engine/BasicShapes/Sphere.Sphere", FVector(2, 2, 2), FVector(0, 0, 500), 100},
        {"/Engine/BasicShapes/Sphere.Sphere", FVector(1, 1, 3), FVector(0, 0, 500), 150},
        {"/Engine/BasicShapes/Cylinder.Cylinder", FVector(1, 1, 1), FVector(0, 0, 500), 50},
        {"/Engine/BasicShapes/Cylinder.Cylinder", FVector(1, 1, 1), FVector(500, 0, 0), 50},
        {"/Engine/BasicShapes/Cone.Cone", FVector(1, 1, 2), FVector(0, 0, 500), 100},
    };
    for (const FCase& C : Cases)
    {
        AActor* A = Mesh(C.Path, C.Scale);
        FHitResult Hit;
        ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, C.From, FVector::ZeroVector, ECC_Visibility)) << C.Path;
        // Size() is the distance from the origin, which works for rows traced along Z as well as
        // along X.
        EXPECT_NEAR(Hit.ImpactPoint.Size(), C.ExpectedX, 1e-6) << C.Path;
        // Each shape is spawned at the origin, so the previous one must be gone before the next
        // trace.
        A->Destroy();
    }

    // A camp piece: one 8-point prism kept, a coplanar set dropped (with a Warning naming the actor).
    AActor* Piece = World->SpawnActor<AActor>();
    UProceduralMeshComponent* Proc = NewObject<UProceduralMeshComponent>(Piece, nullptr, "PieceMesh");
    Piece->SetRootComponent(Proc);
    Proc->RegisterComponent();
    TArray<FVector> Prism;
    for (const double Z : {0.0, 50.0})
        for (const FVector2D P : {FVector2D(-200, -200), FVector2D(200, -200), FVector2D(200, 200), FVector2D(-200, 200)})
            Prism.push_back(FVector(P.X, P.Y, Z));
    // The hook is a lambda without captures, so it can reach a static but not a local. A static
    // outlives the test body, hence the clear() before use.
    static TArray<FString> Lines;
    Lines.clear();
    FLog::SetHook([](const FString& Line, void*) { Lines.push_back(Line); }, nullptr);
    // Five points with z 0 enclose no volume. This set goes in first, so the prism after it also
    // shows that a dropped set does not spoil later ones.
    Proc->AddCollisionConvexMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}});
    Proc->AddCollisionConvexMesh(Prism);
    // Removed before the ASSERT below, which would otherwise leave the hook installed when it ends
    // the test early.
    FLog::SetHook(nullptr, nullptr);
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find(Piece->GetName()), FString::npos) << Lines[0];
    FHitResult Hit;
    ASSERT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(0, 0, 300), FVector(0, 0, -300), ECC_WorldDynamic));
    EXPECT_NEAR(Hit.ImpactPoint.Z, 50, 1e-9);
    ExpectVectorNear(Hit.ImpactNormal, FVector(0, 0, 1), 1e-12, "top face");
}

TEST_F(PhysicsWorldTest, MultiQueriesListOverlapsUpToTheFirstBlock)
{
    AActor* Trigger = SpawnBox(FVector(100, 0, 0), FVector(10, 50, 50));
    Cast<UPrimitiveComponent>(Trigger->GetRootComponent())->SetCollisionResponseToChannel(ECC_Visibility, ECR_Overlap);
    AActor* Wall = SpawnBox(FVector(300, 0, 0), FVector(10, 50, 50));
    SpawnBox(FVector(500, 0, 0), FVector(10, 50, 50));
    TArray<FHitResult> Hits;
    EXPECT_TRUE(World->LineTraceMultiByChannel(Hits, FVector::ZeroVector, FVector(1000, 0, 0), ECC_Visibility));
    // Nearest first: the trigger as an overlap, then the wall that ends the list. The third box at
    // X 500 is behind the wall and must not appear.
    ASSERT_EQ(Hits.size(), 2u);
    EXPECT_EQ(Hits[0].GetActor(), Trigger);
    EXPECT_FALSE(Hits[0].bBlockingHit);
    EXPECT_EQ(Hits[1].GetActor(), Wall);
    EXPECT_TRUE(Hits[1].bBlockingHit);
    EXPECT_TRUE(World->SweepMultiByChannel(Hits, FVector::ZeroVector, FVector(1000, 0, 0), FQuat::Identity, ECC_Visibility,
                                           FCollisionShape::MakeSphere(5)));
    ASSERT_EQ(Hits.size(), 2u);
    // The wall's near face is at 290 and the sphere's radius is 5, so its centre stops at 285 of
    // 1000 cm.
    EXPECT_NEAR(Hits[1].Time, 0.285, 1e-9);
    TArray<FOverlapResult> Overlaps;
    // The probe spans X 95 to 305, enough to reach into the trigger and the wall but not the third
    // box. The call returns true because one of the two blocks.
    EXPECT_TRUE(World->OverlapMultiByChannel(Overlaps, FVector(200, 0, 0), FQuat::Identity, ECC_Visibility,
                                             FCollisionShape::MakeBox(FVector(105, 10, 10))));
    ASSERT_EQ(Overlaps.size(), 2u);
    EXPECT_EQ(Overlaps[0].GetActor(), Trigger);
    EXPECT_FALSE(Overlaps[0].bBlockingHit);
    EXPECT_TRUE(Overlaps[1].bBlockingHit);
}

TEST_F(PhysicsWorldTest, BadQueryInputAnswersNoHitAndZeroSweepIsAnOverlap)
{
    SpawnBox(FVector::ZeroVector, FVector(50));
    FHitResult Hit;
    // Not a number, infinite, and finite but 200 km out: each must be refused. The same vectors
    // serve as a line start, as box half extents and, summed, as a sphere radius.
    const FVector Bad[] = {FVector(NAN, 0, 0), FVector(2.e7, 0, 0), FVector(0, INFINITY, 0)};
    for (const FVector& B : Bad)
    {
        EXPECT_FALSE(World->LineTraceSingleByChannel(Hit, B, Near, ECC_WorldStatic));
        EXPECT_FALSE(World->SweepSingleByChannel(Hit, Far, Near, FQuat::Identity, ECC_WorldStatic, FCollisionShape::MakeBox(B)));
        EXPECT_FALSE(World->OverlapAnyTestByObjectType(FVector::ZeroVector, FQuat::Identity,
                                                       FCollisionObjectQueryParams(ECC_WorldStatic), FCollisionShape::MakeSphere(B.X + B.Y)));
    }
    // Position and shape are good here and lie inside the box, so the rotation alone has to cause
    // the miss.
    EXPECT_FALSE(World->OverlapBlockingTestByChannel(FVector::ZeroVector, FQuat(NAN, 0, 0, 1), ECC_WorldStatic,
                                                     FCollisionShape::MakeSphere(1)));
    // A zero-length sweep tests overlap at its start; negative extents clamp to a point.
    EXPECT_TRUE(World->SweepSingleByChannel(Hit, FVector(40, 0, 0), FVector(40, 0, 0), FQuat::Identity, ECC_WorldStatic,
                                            FCollisionShape::MakeBox(FVector(-5, -5, -5))));
    // X 40 is inside the box, so the query reports a start in penetration at time 0 although it
    // has no path.
    EXPECT_TRUE(Hit.bStartPenetrating);
    EXPECT_EQ(Hit.Time, 0);
    EXPECT_FALSE(World->SweepSingleByChannel(Hit, FVector(60, 0, 0), FVector(60, 0, 0), FQuat::Identity, ECC_WorldStatic,
                                             FCollisionShape::MakeSphere(10)))
        << "touching at 50 is not overlapping";
}

TEST(PhysicsWorldDeathTest, UnknownProfileNameIsFatal)
{
    // This test does not use the fixture, so it starts the module itself, and it needs no world.
    FPhysicsModule::StartupModule();
    // The statement runs in a child process, which must end with code 3 and name the profile in
    // its error output. An unknown name must not fall back to some default.
    EXPECT_EXIT(
        {
            UBoxComponent* Box = NewObject<UBoxComponent>();
            Box->SetCollisionProfileName("BlockEverything");
        },
        testing::ExitedWithCode(3), "BlockEverything");
}

TEST_F(PhysicsWorldTest, LineTracesAreCountedByQueryTag)
{
    SpawnBox(FVector(100, 0, 0), FVector(10, 10, 10));
    // The counts are read from the collision object of this test's own world.
    FWorldCollision& Collision = *FWorldCollision::Get(World);
    FHitResult Hit;
    TArray<FHitResult> Hits;
    const FCollisionQueryParams Focus(FName("SliceFocus")), Other(FName("KRVGather"));
    EXPECT_TRUE(World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility, Focus));
    World->LineTraceMultiByChannel(Hits, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility, Focus);
    World->LineTraceSingleByObjectType(Hit, FVector(0, 0, 0), FVector(200, 0, 0), FCollisionObjectQueryParams(ECC_WorldStatic),
                                       Other);
    // A refused query (not finite) is still one asked.
    World->LineTraceSingleByChannel(Hit, FVector(NAN, 0, 0), FVector(200, 0, 0), ECC_Visibility, Focus);
    // The single, the multi and the refused trace make 3. Calls are counted, not hits, and the
    // object-type trace falls under its own tag.
    EXPECT_EQ(Collision.GetLineTraceCount(FName("SliceFocus")), 3);
    EXPECT_EQ(Collision.GetLineTraceCount(FName("slicefocus")), 3) << "names ignore case";
    EXPECT_EQ(Collision.GetLineTraceCount(FName("KRVGather")), 1);
    // Asking for a tag that was not used gives 0.
    EXPECT_EQ(Collision.GetLineTraceCount(FName("Nothing")), 0);
}

TEST_F(PhysicsWorldTest, SweptMeshBodyBuildsItsHullOnceUntilItsPointsChange)
{
    // A moving body whose mesh is a point set: the sweep of each move builds its shape from the
    // entry's hulls; a dropped (flat) set is reported once, not once per move, and an edited one afresh.
    AStaticMeshActor* Body = SpawnCube(FVector::ZeroVector, FVector(1, 1, 1));
    UStaticMesh* M = NewObject<UStaticMesh>();
    M->AssetPath = "/Game/Test/FlatBody.FlatBody";
    // Four points in one plane give no hull, so each attempt to build one shows up as a log line.
    // The test uses those lines to count builds.
    M->Vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}};
    static TArray<FString> Lines;
    Lines.clear();
    FLog::SetHook([](const FString& Line, void*) { Lines.push_back(Line); }, nullptr);
    UStaticMeshComponent* C = Body->GetStaticMeshComponent();
    C->SetStaticMesh(M);
    // Counts are saved at each stage and compared at the end, after the hook is removed.
    const size_t AtSet = Lines.size();
    FHitResult Hit;
    for (int32 I = 0; I < 3; ++I)
        C->MoveComponent(FVector(10, 0, 0), FRotator::ZeroRotator, true, &Hit);
    const size_t AfterMoves = Lines.size();
    // The points are edited in place with no new SetStaticMesh call, so the next move has to
    // notice the change by itself.
    M->Vertices = {{0, 0, 0}, {20, 0, 0}, {0, 20, 0}, {20, 20, 0}};
    C->MoveComponent(FVector(10, 0, 0), FRotator::ZeroRotator, true, &Hit);
    const size_t AfterEdit = Lines.size();
    // A real hull in its place: the next move's sweep stops at a wall ahead.
    M->Vertices.clear();
    for (int32 I = 0; I < 8; ++I)
        M->Vertices.push_back(FVector((I & 1) ? 10 : -10, (I & 2) ? 10 : -10, (I & 4) ? 10 : -10));
    FLog::SetHook(nullptr, nullptr);
    SpawnBox(FVector(100, 0, 0), FVector(10, 50, 50));
    C->MoveComponent(FVector(100, 0, 0), FRotator::ZeroRotator, true, &Hit);
    EXPECT_EQ(AtSet, 1u);
    EXPECT_EQ(AfterMoves, AtSet) << "unchanged points are not built again";
    EXPECT_EQ(AfterEdit, AfterMoves + 1) << "edited points are";
    EXPECT_TRUE(Hit.bBlockingHit);
    // The wall's face is at 90 and the new hull reaches 10 cm ahead, so the body stops at 80. With
    // the old flat set it would have had no hull to stop it.
    EXPECT_NEAR(C->GetComponentLocation().X, 80.0, 1e-6);
}
