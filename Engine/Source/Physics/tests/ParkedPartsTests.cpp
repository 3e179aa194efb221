// Parts whose own collision has no query stay out of the broad phase and are moved without placing
// their shapes; object types are broad-phase categories. A scene stepped through moves, switches,
// profile, object type and geometry changes must answer every query exactly as a fresh scene of the
// same final state searched linearly.
#include <random>

#include "PhysicsWorldTestUtil.h"

namespace
{
// One body: a root box that blocks everything and two attached parts (a box and a sphere mesh under
// non-uniform scale, so a hull) whose collision may be off.
struct FBodyState
{
    FVector Location;
    FRotator Rotation;
    FVector PartOffset[2];
    FVector PartExtent;
    ECollisionEnabled::Type PartEnabled[2] = {ECollisionEnabled::NoCollision, ECollisionEnabled::NoCollision};
    ECollisionChannel RootType = ECC_WorldDynamic;
};

// The pointers refer to live objects in one world and own nothing. A const FBody still lets the
// steps change its actor and components, as only the pointers are const.
struct FBody
{
    AActor* Actor = nullptr;
    UBoxComponent* Root = nullptr;
    UBoxComponent* Box = nullptr;
    UStaticMeshComponent* Ball = nullptr;
    // Index 0 is the box and any other index the ball, in the order of PartEnabled and PartOffset.
    // The cast gives both arms of the conditional one type.
    UPrimitiveComponent* Part(int32 I) const { return I == 0 ? static_cast<UPrimitiveComponent*>(Box) : Ball; }
};

// Both the stepped and the fresh world are filled through this function, so a property that the
// steps change must be in FBodyState and be applied here, or the two scenes would differ for a
// reason other than the one tested.
FBody SpawnBody(UWorld* World, const FBodyState& S)
{
    FBody B;
    B.Actor = World->SpawnActor<AActor>();
    B.Root = NewObject<UBoxComponent>(B.Actor, nullptr, "Root");
    B.Root->SetBoxExtent(FVector(30, 20, 25));
    B.Root->SetCollisionProfileName("BlockAllDynamic");
    // Set after the profile, which brings its own object type (world dynamic) and would overwrite
    // this one.
    B.Root->SetCollisionObjectType(S.RootType);
    B.Actor->SetRootComponent(B.Root);
    B.Box = NewObject<UBoxComponent>(B.Actor, nullptr, "PartBox");
    B.Box->SetupAttachment(B.Root);
    B.Box->SetBoxExtent(S.PartExtent);
    B.Box->SetCollisionProfileName("BlockAllDynamic");
    // Also after the profile: BlockAllDynamic switches queries and physics on, so in the other
    // order a part recorded as off would be spawned on.
    B.Box->SetCollisionEnabled(S.PartEnabled[0]);
    B.Box->SetRelativeLocation(S.PartOffset[0]);
    B.Ball = NewObject<UStaticMeshComponent>(B.Actor, nullptr, "PartBall");
    B.Ball->SetupAttachment(B.Root);
    UStaticMesh* Sphere = NewObject<UStaticMesh>();
    Sphere->AssetPath = "/Engine/BasicShapes/Sphere.Sphere";
    Sphere->Bounds = FBox(FVector(-50), FVector(50));
    B.Ball->SetStaticMesh(Sphere);
    B.Ball->SetCollisionProfileName("BlockAllDynamic");
    B.Ball->SetCollisionEnabled(S.PartEnabled[1]);
    B.Ball->SetRelativeLocation(S.PartOffset[1]);
    B.Ball->SetRelativeScale3D(FVector(0.6, 0.3, 0.4));
    // The order root, box, ball is the same in both worlds. It matters where equal contact times
    // are settled by order of registration.
    B.Root->RegisterComponent();
    B.Box->RegisterComponent();
    B.Ball->RegisterComponent();
    B.Actor->SetActorLocationAndRotation(S.Location, S.Rotation);
    return B;
}

// An actor that is not in the list gives -1, and Answer then skips the part lookup, since there is
// no body to index.
int32 IndexOf(const TArray<FBody>& Bodies, const AActor* Actor)
{
    for (size_t I = 0; I < Bodies.size(); ++I)
        if (Bodies[I].Actor == Actor)
            return int32(I);
    return -1;
}

// These numbers are one higher than the index FBody::Part takes: the root is 0 here, the box 1 and
// the ball 2.
int32 PartOf(const FBody& B, const UPrimitiveComponent* C) { return C == B.Root ? 0 : C == B.Box ? 1 : C == B.Ball ? 2 : -1; }

// Everything a query answers, with actors and components named by their place in the scene.
FString Answer(const TArray<FBody>& Bodies, bool bHit, const FHitResult& H)
{
    const int32 Body = IndexOf(Bodies, H.GetActor());
    // Seventeen significant digits are enough to tell any two different doubles apart, so even a
    // last-bit difference in the time shows up in the text.
    return Printf("%d body=%d part=%d t=%.17g at=%s n=%s start=%d", bHit ? 1 : 0, Body,
                  Body < 0 ? -1 : PartOf(Bodies[Body], H.GetComponent()), H.Time, H.ImpactPoint.ToString().c_str(),
                  H.ImpactNormal.ToString().c_str(), H.bStartPenetrating ? 1 : 0);
}

// The generator is local and seeded by the caller: the same seed asks the same questions in either
// world, and a call in mid-test does not disturb the caller's own random sequence. The result
// holds 466 lines for 400 queries, because each of the 66 queries with Q % 6 == 5 adds two.
TArray<FString> AskAll(UWorld* World, const TArray<FBody>& Bodies, uint32 Seed)
{
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<double> Coord(-600, 600), Height(-40, 120), Unit(-1, 1);
    TArray<FString> Out;
    const FCollisionShape Box = FCollisionShape::MakeBox(FVector(25, 12, 20));
    for (int32 Q = 0; Q < 400; ++Q)
    {
        const FVector A(Coord(Rng), Coord(Rng), Height(Rng));
        // The end lies up to 500 units from A along X and Y, but only up to 150 (0.3 * 500) along
        // Z, which keeps the paths flat.
        const FVector B = A + FVector(Unit(Rng), Unit(Rng), 0.3 * Unit(Rng)) * 500.0;
        const FQuat Rot = FRotator(0, 180.0 * Unit(Rng), 0).Quaternion();
        FHitResult H;
        switch (Q % 6)
        {
        case 4:
            // Answer takes H by reference and reads it in its body, after the query passed as an
            // argument has filled it. Taking H by value could copy it before the trace had run.
            Out.push_back(Answer(Bodies, World->LineTraceSingleByObjectType(H, A, B, FCollisionObjectQueryParams(ECC_WorldDynamic)), H));
            break;
        case 5:
        {
            FCollisionObjectQueryParams Types(ECC_Pawn);
            // Pawn and world dynamic are the two types a root switches between, so this sweep can
            // meet a body in either state, while the trace in case 4 must miss the roots that are
            // pawns at the moment.
            Types.AddObjectTypesToQuery(ECC_WorldDynamic);
            Out.push_back(Answer(Bodies, World->SweepSingleByObjectType(H, A, B, Rot, Types, Box), H));
            TArray<FOverlapResult> Found;
            World->OverlapMultiByObjectType(Found, A, Rot, FCollisionObjectQueryParams(ECC_Pawn), FCollisionShape::MakeSphere(60));
            FString Line;
            // The bodies are listed in the order the query returns them, so a different order
            // fails the comparison just as a missing body does.
            for (const FOverlapResult& R : Found)
                Line += Printf("%d ", IndexOf(Bodies, R.OverlapActor));
            Out.push_back(Line);
            break;
        }
        case 0:
            Out.push_back(Answer(Bodies, World->LineTraceSingleByChannel(H, A, B, ECC_Visibility), H));
            break;
        case 1:
            Out.push_back(Answer(Bodies, World->SweepSingleByChannel(H, A, B, Rot, ECC_Pawn, Box), H));
            break;
        case 2:
            Out.push_back(Printf("%d", World->OverlapBlockingTestByChannel(A, Rot, ECC_Pawn, Box) ? 1 : 0));
            break;
        case 3:
        {
            TArray<FOverlapResult> Found;
            World->OverlapMultiByChannel(Found, A, Rot, ECC_Pawn, FCollisionShape::MakeSphere(60));
            FString Line;
            for (const FOverlapResult& R : Found)
            {
                const int32 Body = IndexOf(Bodies, R.OverlapActor);
                Line += Printf("%d/%d ", Body, Body < 0 ? -1 : PartOf(Bodies[Body], R.Component));
            }
            // Pushed even when nothing was found: an empty line keeps later answers at the same
            // index in both lists.
            Out.push_back(Line);
        }
        }
    }
    return Out;
}
} // namespace

TEST_F(PhysicsWorldTest, ParkedPartsAnswerAsAFreshLinearScene)
{
    for (const uint32 Seed : {1u, 2u, 3u})
    {
        std::mt19937 Rng(Seed);
        std::uniform_real_distribution<double> Coord(-500, 500), Unit(-1, 1);
        std::uniform_int_distribution<int32> Pick(0, 39), Mode(0, 3);
        const ECollisionEnabled::Type Modes[] = {ECollisionEnabled::NoCollision, ECollisionEnabled::QueryOnly,
                                                 ECollisionEnabled::PhysicsOnly, ECollisionEnabled::QueryAndPhysics};
        // States[I] describes Bodies[I]. A step that changes a live body must leave the same
        // change in States, because the fresh scene is built from States alone.
        TArray<FBodyState> States;
        TArray<FBody> Bodies;
        for (int32 I = 0; I < 40; ++I)
        {
            FBodyState S;
            // Every second body stands exactly on the one before: equal contact times meet the tie rule.
            S.Location = I % 2 && !States.empty() ? States.back().Location : FVector(Coord(Rng), Coord(Rng), 30);
            S.Rotation = FRotator(0, 90.0 * Unit(Rng), 0);
            S.PartOffset[0] = FVector(40, 0, 10);
            S.PartOffset[1] = FVector(-35, 0, 20);
            S.PartExtent = FVector(12, 10, 8);
            // Two of the four modes, NoCollision and PhysicsOnly, have no query, so about half of
            // the parts start outside the broad phase.
            S.PartEnabled[0] = Modes[Mode(Rng)];
            S.PartEnabled[1] = Modes[Mode(Rng)];
            States.push_back(S);
            Bodies.push_back(SpawnBody(World, S));
        }
        // Steps, with queries in between so the scene is brought up to date on the way.
        for (int32 Step = 0; Step < 600; ++Step)
        {
            const int32 I = Pick(Rng);
            FBodyState& S = States[I];
            const FBody& B = Bodies[I];
            switch (Step % 6)
            {
            case 0:
            case 1:
                // A small move, at most 25 units (500 * 0.05) along X and Y. The record is changed
                // first and the actor is then set from it, so the two cannot drift apart.
                S.Location += FVector(Coord(Rng), Coord(Rng), 0) * 0.05;
                S.Rotation.Yaw += 20.0 * Unit(Rng);
                B.Actor->SetActorLocationAndRotation(S.Location, S.Rotation);
                break;
            case 2:
                B.Actor->SetActorLocationAndRotation(S.Location, S.Rotation); // unchanged
                break;
            case 3:
            {
                // Step % 6 is 3 here, so Step % 12 is 3 or 9: steps 3, 15, 27 switch the box and
                // steps 9, 21, 33 the ball.
                const int32 P = Step % 12 < 6 ? 0 : 1;
                S.PartEnabled[P] = Modes[Mode(Rng)];
                B.Part(P)->SetCollisionEnabled(S.PartEnabled[P]);
                break;
            }
            case 4:
                // Off through a profile, moved while off, then back.
                B.Ball->SetCollisionProfileName("NoCollision");
                (void)AskAll(World, Bodies, Step);
                // The ball is off during this move, so when it comes back it must stand where the
                // body is now, not where it was switched off.
                S.Location += FVector(0, 0, 5.0 * Unit(Rng));
                B.Actor->SetActorLocationAndRotation(S.Location, S.Rotation);
                (void)AskAll(World, Bodies, Step);
                B.Ball->SetCollisionProfileName("BlockAllDynamic");
                // The profile has just switched queries and physics on. Without this line a ball
                // recorded as NoCollision would go on answering in the stepped scene and be absent
                // from the fresh one.
                B.Ball->SetCollisionEnabled(S.PartEnabled[1]);
                break;
            default:
                // Geometry changed while (perhaps) out of the broad phase.
                S.PartExtent = FVector(8 + 10 * std::fabs(Unit(Rng)), 10, 8);
                B.Box->SetBoxExtent(S.PartExtent);
                break;
            }
            // Runs in addition to the switch. As 5 and 6 share no factor, the type change meets
            // each of the six cases within 30 steps.
            if (Step % 5 == 0)
            {
                // The root between world dynamic and pawn: it changes broad-phase category.
                FBodyState& T = States[Pick(Rng)];
                T.RootType = T.RootType == ECC_Pawn ? ECC_WorldDynamic : ECC_Pawn;
                // T is an element of States, so its distance from the start of the array is the
                // index of the matching body.
                Bodies[&T - States.data()].Root->SetCollisionObjectType(T.RootType);
            }
            if (Step % 7 == 0)
                (void)AskAll(World, Bodies, Step);
        }
        const TArray<FString> Stepped = AskAll(World, Bodies, Seed * 100);

        UWorld* Fresh = UWorld::CreateWorld(EWorldType::Game, false, "PhysicsFresh");
        TArray<FBody> FreshBodies;
        for (const FBodyState& S : States)
            FreshBodies.push_back(SpawnBody(Fresh, S));
        // Set before the first query, so that all reference answers come from the linear search.
        FWorldCollision::Get(Fresh)->GetScene().SetUseBroadPhase(false);
        const TArray<FString> Reference = AskAll(Fresh, FreshBodies, Seed * 100);
        // The answers are plain text without pointers into this world, so they can still be
        // compared once it is gone.
        Fresh->DestroyWorld(false);

        int32 Hits = 0;
        // An assertion, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(Stepped.size(), Reference.size());
        for (size_t Q = 0; Q < Stepped.size(); ++Q)
        {
            EXPECT_EQ(Stepped[Q], Reference[Q]) << "seed " << Seed << " query " << Q;
            Hits += Stepped[Q].starts_with("1") ? 1 : 0;
        }
        EXPECT_GT(Hits, 40) << "the queries meet the bodies";
        // World serves all three seeds. Bodies left behind would be hit by the next seed's queries
        // and have no counterpart in its fresh scene.
        for (const FBody& B : Bodies)
            B.Actor->Destroy();
    }
}
