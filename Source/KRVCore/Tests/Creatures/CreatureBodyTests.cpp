// The creature actor's build and leg swing, its checked swept move with every refusal, the
// diagnostics line and its rate, and the sixteen collision-probe rows on the Survival ground.
#include <cmath>

#include "Creatures/KRVCreatureBody.h"
#include "Navigation/KRVSliceWorldFixture.h"
#include "NetWorld.h"
#include "Probes/KRVCreatureCollisionProbe.h"

namespace
{
// The clock keeps running from one test to the next because SetUp does not put it back. A test
// therefore moves it on by 2 s before it expects a refusal to be logged.
double GNow = 100.0;
double TestClock() { return GNow; }

// Each test gets a fresh world, one spawned body and one wild record W standing on flat ground.
// The move under test starts from the record's pose, so the actor itself can stay at its spawn
// point.
class CreatureBody : public SliceWorld
{
protected:
    void SetUp() override
    {
        SliceWorld::SetUp();
        // 1 forces the diagnostics on, 0 forces them off, and TearDown passes -1 to drop the
        // override so that other suites do not inherit it.
        KRVCreatureBody::SetGeometryDiagnosticsForTests(1);
        KRVCreatureBody::SetRejectClockForTests(&TestClock);
        SpawnBody();
        W = MakeWildCreatureRecord(FGuid::NewGuid());
        // The flat ground lies at z -10, so a centre at Hz - 9 leaves the underside of the box 1
        // cm above it. Home is the same point, which keeps the leash out of any test that does not
        // set it up.
        W.Position = FVector(2500, -3000, E().Z - 9);
        W.Home = W.Position;
        W.Velocity = FVector::ZeroVector;
    }
    void TearDown() override
    {
        KRVCreatureBody::SetGeometryDiagnosticsForTests(-1);
        KRVCreatureBody::SetRejectClockForTests(nullptr);
        SliceWorld::TearDown();
    }
    void SpawnBody()
    {
        FActorSpawnParameters Params;
        // Spawning must succeed whatever is in the way, because the tests use Body without a null
        // check.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        Body = World->SpawnActor<AKRVCreature>(FVector(0, 0, 5000), FRotator::ZeroRotator, Params);
    }
    static FVector E() { return GetCreatureDefinition().BoxHalfExtent; }
    static double Step() { return GetCreatureDefinition().StepHeight; }
    // Runs one checked move. The resulting location must be free of NaN even when the move is
    // refused, so every caller checks that rule without asking for it.
    bool Move(const FKRVCreatureRecord& R, const FVector& Delta, float Yaw, FVector* Out = nullptr)
    {
        FVector Location;
        const bool bOk = Body->TryMoveBody(R, Delta, Yaw, Location);
        EXPECT_FALSE(Location.ContainsNaN());
        if (Out)
            *Out = Location;
        return bOk;
    }

    AKRVCreature* Body = nullptr;
    FKRVCreatureRecord W;
};

// The body at x on the flat ground, at home.
FKRVCreatureRecord At(FKRVCreatureRecord R, double X, double Y, float Yaw = 0.f)
{
    R.Position = FVector(X, Y, R.Position.Z);
    // Home travels with the body, so a case far from W cannot be refused for its leash when it
    // means to test something else.
    R.Home = R.Position;
    R.Yaw = Yaw;
    return R;
}
} // namespace

// One row for each way a move can be refused, with accepted rows close to the limits. FixtureBox
// takes a centre and half extents: a box at z -2 with half height 8 has its top at 6, which is 16
// cm above the ground.
TEST_F(CreatureBody, SweptMove)
{
    const double Hx = E().X, Hz = E().Z;
    struct FCase
    {
        const char* Name;
        std::function<void()> Fixture;
        FKRVCreatureRecord Record;
        FVector Delta;
        float Yaw;
        const char* Reason; // null: accepted
    };
    // 1799 cm from home, so a 2 cm step ends at 1801. The same step is refused while the status is
    // Wild and accepted while it is Capturing, which puts the leash at 1800 cm and shows that it
    // binds only the wild one of the two.
    FKRVCreatureRecord Captured = At(W, 2500 + 1799, -3000);
    // At has just moved Home along with the body, so it is put back here to give the record its
    // distance.
    Captured.Home = W.Position;
    Captured.Slice.Status = FName("Capturing");
    FKRVCreatureRecord Leashed = Captured;
    Leashed.Slice.Status = FName("Wild");
    FKRVCreatureRecord OnPlatform = At(W, 2540, -3000, 45.f);
    // The platform's top is at 140 + 150 = 290 and the body floats 1 cm above it. The platform
    // ends at x 2585, so after the 5 cm step to 2545 the corner of a body turned by 45 degrees
    // hangs over the edge.
    OnPlatform.Position.Z = 290 + Hz + 1;
    OnPlatform.Home = OnPlatform.Position;
    // The wall's near face is at x 2590, leaving 1 cm before the front of an unturned body.
    // Turning by 45 degrees swings a corner past that gap, so the row is refused although its
    // delta is zero.
    FKRVCreatureRecord Turned = At(W, 2589 - Hx, -3000);
    FKRVCreatureRecord OffPlatform = At(W, 2600, -3000);
    // This platform has its top at -1 + 9 = 8, so walking off it to the ground at -10 is a drop of
    // 18 cm. Its edge is at x 2700 and the 200 cm step ends at 2800.
    OffPlatform.Position.Z = 8 + Hz + 1;
    OffPlatform.Home = OffPlatform.Position;
    // The refuge rows show that a body already inside may move away from the approach centre but
    // not nearer, so it is never trapped there. In the slope row the patch barely breaks the
    // surface: its tilted top is at about -9.79 below the centre sample, against -10 for the
    // ground, so the sample meets the slope while the box clears it.
    const FCase Cases[] = {
        {"flat step", {}, W, {10, 0, 0}, 0.f, nullptr},
        {"turn into a wall", [&] { FixtureBox({2600, -3000, 100}, {10, 200, 110}); }, Turned, {0, 0, 0}, 45.f,
         "initial_overlap_or_rotation"},
        {"wild 1 cm inside its leash steps 2 cm out", {}, Leashed, {2, 0, 0}, 0.f, "wild_leash_or_world_edge"},
        {"a captured one may", {}, Captured, {2, 0, 0}, 0.f, nullptr},
        {"x 7400 is the edge", {}, At(W, 7390, -3000), {10, 0, 0}, 0.f, nullptr},
        {"x 7400.5 is past it", {}, At(W, 7390, -3000), {10.5, 0, 0}, 0.f, "wild_leash_or_world_edge"},
        {"outside steps into the refuge approach", {}, At(W, -2740, 0), {-150, 0, 0}, 0.f, "reserved_refuge_or_human_exit"},
        {"inside steps away from the approach centre", {}, At(W, -3000, 0), {20, 0, 0}, 0.f, nullptr},
        {"inside steps toward it", {}, At(W, -3000, 0), {-20, 0, 0}, 0.f, "reserved_refuge_or_human_exit"},
        {"one corner over an edge", [&] { FixtureBox({2485, -3000, 140}, {100, 100, 150}); }, OnPlatform, {5, 0, 0}, 45.f,
         "missing_ground_sample"},
        {"a 25 degree patch under the centre", [&] { FixtureBox({2510, -3000, -12}, {2, 2, 2}, {25, 0, 0}); }, W,
         {10, 0, 0}, 0.f, "ground_slope"},
        {"an 18 cm drop", [&] { FixtureBox({2500, -3000, -1}, {200, 200, 9}); }, OffPlatform, {200, 0, 0}, 0.f,
         "step_or_drop_above_cap"},
        {"a 17 cm ledge", [&] { FixtureBox({2640, -3000, -1.5}, {70, 100, 8.5}); }, W, {100, 0, 0}, 0.f,
         "step_or_drop_above_cap"},
        {"a 16 cm ledge", [&] { FixtureBox({2640, -3000, -2}, {70, 100, 8}); }, W, {100, 0, 0}, 0.f, nullptr},
        {"a roof over the step",
         [&]
         {
             // The ledge top is at -4 + 6 = 2, a rise of 12 cm that would be accepted on its own.
             // The next cases reuse it, so that only their second box can cause the refusal.
             FixtureBox({2640, -3000, -4}, {70, 100, 6});
             // The roof's underside is 11 - 5 = 6 cm above the top of the body, too little room
             // for the 12 cm lift that comes before the forward sweep.
             FixtureBox({2550, -3000, W.Position.Z + Hz + 11}, {200, 200, 5});
         },
         W, {100, 0, 0}, 0.f, "upward_or_forward_step_sweep_blocked"},
        {"a ridge on the landing",
         [&]
         {
             FixtureBox({2640, -3000, -4}, {70, 100, 6});
             // Turned by 45 degrees, the small box shows two steep faces and a peak at about 2 +
             // 4.24 = 6.24, right in the path of the landing.
             FixtureBox({2620, -3000, 2}, {3, 3, 3}, {45, 0, 0});
         },
         W, {100, 0, 0}, 0.f, "step_has_no_walkable_full_box_landing"},
        {"a post between the samples",
         [&]
         {
             FixtureBox({2640, -3000, -4}, {70, 100, 6});
             // The post's top is at 4 + 3 = 7, or 17 cm above the ground. It is narrow enough to
             // stand between the ground samples, so it takes the full box to find it.
             FixtureBox({2620, -3000, 4}, {3, 3, 3});
         },
         W, {100, 0, 0}, 0.f, "full_box_step_above_canonical_cap"},
        {"a roof just over the landing",
         [&]
         {
             // The ledge top is at 6.3, a rise of 16.3 cm that still passes the step cap, so the
             // move gets as far as the landing check.
             FixtureBox({2640, -3000, -1.85}, {70, 100, 8.15});
             // The roof's underside is at 69.02. A body resting 1 cm above the ledge has its top
             // at 7.3 plus twice Hz, about 69.06, so the two overlap by a few hundredths of a
             // centimetre.
             FixtureBox({2635, -3000, 74.02}, {65, 100, 5});
         },
         W, {100, 0, 0}, 0.f, "landing_overlap"},
    };
    for (const FCase& C : Cases)
    {
        // A new world for each row keeps one row's boxes out of the next. The body belongs to the
        // old world, so it has to be spawned again as well.
        MakeWorld();
        SpawnBody();
        if (C.Fixture)
            C.Fixture();
        // Refusals are logged at most once a second. Without this jump the line of one row would
        // silence that of the next, and the count of 1 below would fail.
        GNow += 2.0;
        FSliceLogCapture Log;
        FVector Out;
        const bool bOk = Move(C.Record, C.Delta, C.Yaw, &Out);
        EXPECT_EQ(bOk, C.Reason == nullptr) << C.Name;
        if (C.Reason)
        {
            // This has to be an ASSERT, since the message below reads Log.Lines[0].
            ASSERT_EQ(Log.Count("KRV_BODY_REJECT"), 1) << C.Name;
            EXPECT_EQ(Log.Count(Printf("reason=%s actor=", C.Reason)), 1) << C.Name << ": " << Log.Lines[0];
            // Of these reasons, only the slope row reports an actor in its line. The others must
            // say actor=none.
            const bool bNamesActor = FString(C.Reason) == "ground_slope";
            EXPECT_EQ(Log.Count("actor=none"), bNamesActor ? 0 : 1) << C.Name;
        }
        else
        {
            EXPECT_EQ(Log.Count("KRV_BODY_REJECT"), 0) << C.Name;
            // No accepted move may change the height by more than one step, with 0.1 cm to spare.
            EXPECT_LE(std::fabs(Out.Z - C.Record.Position.Z), Step() + 0.1) << C.Name;
        }
    }
    // Exact values: a flat step lands 1 cm above the ground; the 16 cm ledge by the step path.
    MakeWorld();
    SpawnBody();
    FVector Out;
    ASSERT_TRUE(Move(W, FVector(10, 0, 0), 0.f, &Out));
    EXPECT_DOUBLE_EQ(Out.Z, -10 + Hz + 1);
    EXPECT_DOUBLE_EQ(Out.X, 2510);
    // The second move starts from W again, not from where the first one ended, so adding the ledge
    // now does not affect the value checked above.
    FixtureBox({2640, -3000, -2}, {70, 100, 8});
    ASSERT_TRUE(Move(W, FVector(100, 0, 0), 0.f, &Out));
    // The ledge top at 6 plus half the box and the same 1 cm gap: the step path must end at the
    // same clearance as a flat move.
    EXPECT_NEAR(Out.Z, 6 + Hz + 1, 1e-6);
}

// Checks the exact text of a refusal, its limit of one line a second, the off switch, and that
// non-finite input is turned away without a line.
TEST_F(CreatureBody, DiagnosticsLineAndRate)
{
    FKRVCreatureRecord Edge = At(W, 7390, -3000);
    FSliceLogCapture Log;
    GNow += 2.0;
    EXPECT_FALSE(Move(Edge, FVector(10.5, 0, 0), 0.f));
    // Still inside the second, so this move is refused just the same but adds no line.
    GNow += 0.5;
    EXPECT_FALSE(Move(Edge, FVector(10.5, 0, 0), 0.f));
    ASSERT_EQ(Log.Count("KRV_BODY_REJECT"), 1) << "two refusals in a second";
    // The text is compared in full, so any change of format shows here. Zero components are left
    // out of delta, and Z=21.88 is the resting height Hz - 9.
    EXPECT_EQ(Log.Lines[0], "LogTemp: Display: KRV_BODY_REJECT reason=wild_leash_or_world_edge actor=none "
                            "position=V(X=7390.00,Y=-3000.00,Z=21.88) delta=V(X=10.50) yaw=0.000");
    // Now 1.1 s after the printed line but only 0.6 s after the silent refusal. The second line
    // proves that the second is counted from the last printed line, not from the last refusal.
    GNow += 0.6;
    EXPECT_FALSE(Move(Edge, FVector(10.5, 0, 0), 0.f));
    EXPECT_EQ(Log.Count("KRV_BODY_REJECT"), 2) << "the first refusal after the second has passed";
    // The rate limit has run out by now, so only the switch can explain the missing line.
    GNow += 2.0;
    KRVCreatureBody::SetGeometryDiagnosticsForTests(0);
    EXPECT_FALSE(Move(Edge, FVector(10.5, 0, 0), 0.f));
    EXPECT_EQ(Log.Count("KRV_BODY_REJECT"), 2) << "off: no line";

    // Non-finite input is refused before any query, never answered with a non-finite place.
    KRVCreatureBody::SetGeometryDiagnosticsForTests(1);
    // Again the rate limit must be open, otherwise the unchanged count below would prove nothing.
    GNow += 2.0;
    const int32 Before = Log.Count("KRV_BODY_REJECT");
    const double NaN = std::nan("");
    FKRVCreatureRecord Bad = W;
    Bad.Position.X = NaN;
    FKRVCreatureRecord BadHome = W;
    // Home is not part of the pose, yet a non-finite one must be refused too, because the leash is
    // measured from it.
    BadHome.Home.Y = INFINITY;
    FKRVCreatureRecord BadYaw = W;
    BadYaw.Yaw = std::nanf("");
    EXPECT_FALSE(Move(Bad, FVector(10, 0, 0), 0.f));
    EXPECT_FALSE(Move(BadHome, FVector(10, 0, 0), 0.f));
    EXPECT_FALSE(Move(BadYaw, FVector(10, 0, 0), 0.f));
    EXPECT_FALSE(Move(W, FVector(NaN, 0, 0), 0.f));
    EXPECT_FALSE(Move(W, FVector(10, 0, 0), std::nanf("")));
    EXPECT_FALSE(Move(W, FVector(0, INFINITY, 0), 0.f));
    EXPECT_EQ(Log.Count("KRV_BODY_REJECT"), Before);
    FVector Out, OutVelocity;
    // Steering has to turn away a NaN as well, not only the move it is built on.
    EXPECT_FALSE(SteerCreature(*Body, W, FVector(NaN, 0, 0), 1.0 / 60, Out, OutVelocity));
}

TEST_F(CreatureBody, SelfCheck)
{
    SetupNavigation();
    const FKRVCreatureRecord Creature = MakeWildCreatureRecord(FGuid::NewGuid());
    const TArray<FKRVCreatureCollisionRow> Rows = RunCreatureCollisionRows(*World, *Body, Creature);
    ASSERT_EQ(Rows.size(), 16u);
    for (const FKRVCreatureCollisionRow& Row : Rows)
        EXPECT_TRUE(Row.bPass) << Row.Key;
    // The rows put boxes into the live world, so any actor whose root is still called FixtureBox
    // was left behind by one of them.
    int32 Fixtures = 0;
    for (TActorIterator<AActor> It(World); It; ++It)
        Fixtures += It->GetRootComponent() && It->GetRootComponent()->GetName() == "FixtureBox" ? 1 : 0;
    EXPECT_EQ(Fixtures, 0) << "every fixture destroyed";
}

using CreatureActor = CreatureBody;

// Pins the actor's parts, collision, replicated fields and starting values, then follows a record
// into the actor and on into the leg swing.
TEST_F(CreatureActor, Build)
{
    const FVector Half = E();
    EXPECT_EQ(Body->GetRootComponent(), Body->Collision);
    EXPECT_EQ(Body->Collision->GetName(), "SweptBody");
    EXPECT_EQ(Body->Collision->GetUnscaledBoxExtent(), Half);
    EXPECT_FALSE(Body->Collision->CanEverAffectNavigation());
    EXPECT_EQ(Body->Collision->GetCollisionObjectType(), ECC_Pawn);
    EXPECT_EQ(Body->Collision->GetCollisionEnabled(), ECollisionEnabled::QueryAndPhysics);
    for (ECollisionChannel C : {ECC_WorldStatic, ECC_WorldDynamic, ECC_Pawn, ECC_Visibility, ECC_PhysicsBody})
        EXPECT_EQ(Body->Collision->GetCollisionResponseToChannel(C), ECR_Block) << int(C);
    EXPECT_EQ(Body->Collision->GetCollisionResponseToChannel(ECC_Camera), ECR_Ignore);
    ASSERT_NE(Body->Visual, nullptr);
    EXPECT_EQ(Body->Visual->GetName(), "BlockoutBody");
    EXPECT_EQ(Body->Visual->GetAttachParent(), Body->Collision);
    // The visual root sits at the bottom of the box, so the heights of the parts below are
    // measured from foot level. A leg centred at 13 and 25 cm tall starts at 0.5.
    EXPECT_EQ(Body->Visual->GetRelativeLocation(), FVector(0, 0, -Half.Z));

    const struct
    {
        const char* Name;
        const char* Mesh;
        FVector Location, Scale;
        const char* Material;
    } Parts[] = {
        {"Torso", "/Engine/BasicShapes/Sphere.Sphere", {-2, 0, 34}, {0.7, 0.45, 0.43}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"Head", "/Engine/BasicShapes/Sphere.Sphere", {35, 0, 46}, {0.22, 0.35, 0.25}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"BroadTail", "/Engine/BasicShapes/Sphere.Sphere", {-38, 0, 14}, {0.24, 0.35, 0.09}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"Incisors", "/Engine/BasicShapes/Cube.Cube", {45, 0, 41}, {0.05, 0.12, 0.09}, "/Game/Materials/M_Stone.M_Stone"},
        {"EyeLeft", "/Engine/BasicShapes/Sphere.Sphere", {36, -17, 50}, {0.04, 0.03, 0.04}, "/Game/Materials/M_Flint.M_Flint"},
        {"EyeRight", "/Engine/BasicShapes/Sphere.Sphere", {36, 17, 50}, {0.04, 0.03, 0.04}, "/Game/Materials/M_Flint.M_Flint"},
        {"Leg0", "/Engine/BasicShapes/Cube.Cube", {20, -18, 13}, {0.12, 0.12, 0.25}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"Leg1", "/Engine/BasicShapes/Cube.Cube", {20, 18, 13}, {0.12, 0.12, 0.25}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"Leg2", "/Engine/BasicShapes/Cube.Cube", {-22, -18, 13}, {0.12, 0.12, 0.25}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"Leg3", "/Engine/BasicShapes/Cube.Cube", {-22, 18, 13}, {0.12, 0.12, 0.25}, "/Game/Materials/M_CampWood.M_CampWood"},
        {"BarkSpine0", "/Engine/BasicShapes/Cone.Cone", {-20, 0, 58}, {0.09, 0.09, 0.14}, "/Game/Materials/M_Leaf.M_Leaf"},
        {"BarkSpine1", "/Engine/BasicShapes/Cone.Cone", {-5, 0, 58}, {0.09, 0.09, 0.14}, "/Game/Materials/M_Leaf.M_Leaf"},
        {"BarkSpine2", "/Engine/BasicShapes/Cone.Cone", {10, 0, 58}, {0.09, 0.09, 0.14}, "/Game/Materials/M_Leaf.M_Leaf"},
    };
    TArray<UStaticMeshComponent*> Meshes;
    Body->GetComponents(Meshes);
    ASSERT_EQ(Meshes.size(), std::size(Parts));
    // Compares by index, so the order in which the parts are created matters as well as their
    // values.
    for (size_t I = 0; I < Meshes.size(); ++I)
    {
        const UStaticMeshComponent* M = Meshes[I];
        EXPECT_EQ(M->GetName(), Parts[I].Name);
        EXPECT_EQ(M->GetStaticMesh()->GetPathName(), Parts[I].Mesh) << Parts[I].Name;
        EXPECT_EQ(M->GetAttachParent(), Body->Visual) << Parts[I].Name;
        EXPECT_TRUE(M->GetRelativeLocation().Equals(Parts[I].Location, 1e-9)) << Parts[I].Name;
        EXPECT_TRUE(M->GetRelativeScale3D().Equals(Parts[I].Scale, 1e-9)) << Parts[I].Name;
        EXPECT_EQ(M->GetCollisionEnabled(), ECollisionEnabled::NoCollision) << Parts[I].Name;
        ASSERT_NE(M->GetMaterial(0), nullptr) << Parts[I].Name;
        EXPECT_EQ(M->GetMaterial(0)->GetPathName(), Parts[I].Material) << Parts[I].Name;
    }
    ASSERT_EQ(Body->Legs.size(), 4u);
    // The legs follow six other parts in the table, hence the offset of 6. Adding a part before
    // them means changing it.
    for (int32 I = 0; I < 4; ++I)
        EXPECT_EQ(Body->Legs[I], Meshes[6 + I]);

    TArray<FLifetimeProperty> Props;
    Body->GetLifetimeReplicatedProps(Props);
    TArray<FString> Names;
    for (const FLifetimeProperty& P : Props)
        Names.push_back(P.Property.Name);
    // The array comparison covers the order too, so adding, dropping or moving a replicated field
    // fails here.
    EXPECT_EQ(Names, (TArray<FString>{"CreatureId", "DefinitionId", "Brain", "Health", "Stamina", "BlockedNotified"}));
    EXPECT_TRUE(Body->GetIsReplicated());
    EXPECT_TRUE(Body->IsReplicatingMovement());
    EXPECT_TRUE(Body->bAlwaysRelevant);
    EXPECT_EQ(Body->GetNetUpdateFrequency(), 20.f);
    EXPECT_EQ(Body->Health, 350.f);
    EXPECT_EQ(Body->Stamina, 150.f);
    EXPECT_EQ(Body->DefinitionId, FName("MAD-1"));
    EXPECT_EQ(Body->Brain, FName("WildIdle"));

    // The record copy: identity, state and pose in one unswept move (into a wall if it says so).
    FixtureBox({1000, 0, 50}, {200, 200, 200});
    FKRVCreatureRecord R = W;
    // This is the very centre of the box, where a swept move would have been stopped short.
    // Reaching the exact position proves that the copy does not sweep.
    R.Position = FVector(1000, 0, 50);
    R.Yaw = 33.f;
    R.Brain = FName("Flee");
    R.Health = 12.5f;
    R.Stamina = 7.f;
    R.BlockedNotified = true;
    Body->ApplyCreatureRecord(R);
    EXPECT_EQ(Body->GetActorLocation(), R.Position);
    EXPECT_NEAR(Body->GetActorRotation().Yaw, 33.0, 1e-4);
    EXPECT_EQ(Body->GetActorRotation().Pitch, 0.0);
    EXPECT_EQ(Body->CreatureId, R.Id);
    EXPECT_EQ(Body->Brain, FName("Flee"));
    EXPECT_EQ(Body->Health, 12.5f);
    EXPECT_EQ(Body->Stamina, 7.f);
    EXPECT_TRUE(Body->BlockedNotified);

    // Legs: still on the first tick and when standing; swinging by stride while walking.
    Body->Tick(1.f / 60);
    for (UStaticMeshComponent* Leg : Body->Legs)
        EXPECT_EQ(Leg->GetRelativeRotation().Pitch, 0.0);
    R.Position.X += 5;
    Body->ApplyCreatureRecord(R);
    Body->Tick(1.f / 60);
    // The swing is 22 degrees times the sine of the distance walked over 18, so 5 cm gives about
    // 6.0 degrees. Legs 0 and 3 swing together and legs 1 and 2 half a turn behind, so diagonal
    // pairs move alike.
    EXPECT_NEAR(Body->Legs[0]->GetRelativeRotation().Pitch, 22 * std::sin(5.0 / 18), 1e-4);
    EXPECT_NEAR(Body->Legs[1]->GetRelativeRotation().Pitch, 22 * std::sin(5.0 / 18 + UE_PI), 1e-4);
    EXPECT_NEAR(Body->Legs[2]->GetRelativeRotation().Pitch, 22 * std::sin(5.0 / 18 + UE_PI), 1e-4);
    EXPECT_NEAR(Body->Legs[3]->GetRelativeRotation().Pitch, 22 * std::sin(5.0 / 18), 1e-4);
    R.Position.X += 250; // a teleport counts at most 100 cm of stride
    Body->ApplyCreatureRecord(R);
    Body->Tick(1.f / 60);
    // The distance adds up over ticks: 5 + 100 = 105, about -9.6 degrees. Counting the whole 250
    // cm would give about 22 instead.
    EXPECT_NEAR(Body->Legs[0]->GetRelativeRotation().Pitch, 22 * std::sin(105.0 / 18), 1e-4);
    // Nothing has moved since the last tick, so the legs go back to zero and do not freeze in
    // mid-swing.
    Body->Tick(1.f / 60);
    for (UStaticMeshComponent* Leg : Body->Legs)
        EXPECT_EQ(Leg->GetRelativeRotation().Pitch, 0.0) << "standing";
}
