// The default physical hooks on a transient world with real collision.
#include <gtest/gtest.h>

#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Pawn/KRVCharacter.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "Camp/KRVCamp.h"
#include "Checks/KRVWorldFixtures.h"
#include "NavigationSystem.h"
#include "WorldCollision.h"

namespace
{
// Each test runs in a fresh transient world, reached through the raw World pointer. The pointer
// and the actors spawned through it are valid only until the world is destroyed. A test may
// destroy the world and put a new one in World, as AccessIndex does, but it must leave a live one
// behind because TearDown calls DestroyWorld on it.
class SliceContext : public testing::Test
{
protected:
    void SetUp() override
    {
        FPhysicsModule::StartupModule();
        FNavigationModule::StartupModule();
        World = UWorld::CreateWorld(EWorldType::Game, false, "SliceContextWorld");
    }
    void TearDown() override
    {
        World->DestroyWorld(false);
        DestroyAllObjects();
    }
    // Gives an actor of class T one blocking box as its root. Scenes can then differ in class
    // alone while the collision shape stays the same. Half is a half extent: FVector(10, 100, 100)
    // makes a wall 20 cm thick and 200 cm wide and high.
    template <typename T = AActor>
    T* AddBox(const FVector& Centre, const FVector& Half, ECollisionChannel Type = ECC_WorldStatic)
    {
        T* A = World->SpawnActor<T>();
        UBoxComponent* B = NewObject<UBoxComponent>(A);
        B->SetBoxExtent(Half);
        B->SetCollisionProfileName("BlockAll");
        // Must follow the profile name, because applying a profile sets the object type as well
        // and would overwrite Type.
        B->SetCollisionObjectType(Type);
        A->SetRootComponent(B);
        B->RegisterComponent();
        // The box is the root by now, so this moves the whole actor; SpawnActor was given no
        // location.
        B->SetWorldLocation(Centre);
        return A;
    }
    // Reads World at call time, so it keeps working after a test has swapped the world.
    bool Access(const FVector& From, const FVector& To) const { return KRVSliceHooks::HasPhysicalAccess(World, From, To); }
    UWorld* World = nullptr;
};
} // namespace

TEST_F(SliceContext, Hooks)
{
    const FVector From(0, 0, 100);
    // The same line is open before the wall exists, so the refusal below can only come from the
    // wall, which fills x 490 to 510 across it.
    EXPECT_TRUE(Access(From, FVector(1000, 0, 100)));
    AddBox(FVector(500, 0, 100), FVector(10, 100, 100));
    EXPECT_FALSE(Access(From, FVector(1000, 0, 100))) << "a wall blocks";
    // A coordinate that is not finite, at either end of the line, must give a refusal.
    EXPECT_FALSE(Access(FVector(std::nan(""), 0, 0), FVector(1, 0, 0)));
    EXPECT_FALSE(Access(From, FVector(0, INFINITY, 0)));

    // Player pawns and creatures in the line are looked through.
    AddBox<AKRVCharacter>(FVector(0, 500, 100), FVector(40, 40, 90), ECC_Pawn);
    World->SpawnActor<AKRVCreature>(FVector(0, 800, 100), FRotator::ZeroRotator);
    // The line along +y passes the character box (y 460 to 540) and the creature at y 800, and
    // neither stops it.
    EXPECT_TRUE(Access(From, FVector(0, 1200, 100)));
    // Any other character is an obstacle like any actor.
    AddBox<ACharacter>(FVector(0, 2000, 100), FVector(40, 40, 90), ECC_Pawn);
    // This longer line passes the same two actors, already shown to be looked through, so the
    // plain ACharacter at y 2000 is what blocks. The box at y 1500 is added only later.
    EXPECT_FALSE(Access(From, FVector(0, 2500, 100)));

    // The piece the point lies on or in does not block the line ending there; a plain box does.
    AddBox<AKRVBuildActor>(FVector(0, -500, 100), FVector(50, 50, 50));
    // The piece fills y -550 to -450, so this end lies 0.05 cm behind its near face. The next one
    // is its centre.
    EXPECT_TRUE(Access(From, FVector(0, -450.05, 100)));
    EXPECT_TRUE(Access(From, FVector(0, -500.0, 100)));
    AddBox(FVector(0, 1500, 100), FVector(50, 50, 50));
    // The end is the centre of a plain box, which gets no such exemption.
    EXPECT_FALSE(Access(From, FVector(0, 1500.0, 100)));
    // Fills y -310 to -290, between From and the piece. Ignoring the piece at the end point must
    // not open the line through other actors.
    AddBox(FVector(0, -300, 100), FVector(50, 10, 100));
    EXPECT_FALSE(Access(From, FVector(0, -450.0, 100))) << "another wall in front still blocks";

    // The same on real build actors: a complete wall, its mesh and hull from its record.
    const auto Wall = [&](int32 CellX, int32 Rotation)
    {
        AKRVBuildActor* Actor = World->SpawnActor<AKRVBuildActor>();
        Actor->ApplyBuildRecord(MakeCompleteBuildRecord(FName("B_WALL_WOOD"), "owner", CellX, -5, Rotation, FGuid(), 0, 0));
        return Actor;
    };
    AKRVBuildActor* Near = Wall(5, 1);
    const FBox Bounds = Near->GetComponentsBoundingBox();
    // All the points below are derived from these bounds, so an invalid box has to stop the test
    // here.
    ASSERT_TRUE(Bounds.IsValid);
    // Its thin side faces +-x; the line comes from +x.
    ASSERT_LT(Bounds.GetSize().X, Bounds.GetSize().Y);
    const FVector Mid = Bounds.GetCenter();
    // Level with the wall's centre and 300 cm off its +x face. The three lines that follow share
    // this start and differ only in how deep they end: on the face, at the centre, 100 cm behind.
    const FVector Beside(Bounds.Max.X + 300.0, Mid.Y, Mid.Z);
    EXPECT_TRUE(Access(Beside, FVector(Bounds.Max.X, Mid.Y, Mid.Z))) << "a point on the wall's face";
    EXPECT_TRUE(Access(Beside, Mid)) << "a point inside the wall";
    EXPECT_FALSE(Access(Beside, FVector(Bounds.Min.X - 100.0, Mid.Y, Mid.Z))) << "a point behind the wall";
    // One cell further along +x, so it stands between Farther and the first wall. The end point is
    // still on the first wall's face, and only that wall may be ignored.
    AKRVBuildActor* Front = Wall(6, 1);
    const FVector Farther(Front->GetComponentsBoundingBox().Max.X + 300.0, Mid.Y, Mid.Z);
    EXPECT_FALSE(Access(Farther, FVector(Bounds.Max.X, Mid.Y, Mid.Z))) << "another real wall in front blocks";

    // A resource node closer than 1 cm to the end point is transparent.
    AKRVResource* Node = World->SpawnActor<AKRVResource>(FVector(-600, 0, 100), FRotator(0, 0, 0));
    // The mesh gives the node something to hit. The distance that counts is to the node's location
    // at x -600, not to its surface: an end at -599.5 is 0.5 cm away and passes, while -599.0 is
    // exactly 1 cm away and no longer counts as closer.
    Node->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    EXPECT_TRUE(Access(From, FVector(-599.5, 0, 100)));
    EXPECT_FALSE(Access(From, FVector(-599.0, 0, 100))) << "1 cm away blocks";

    // B: closed refuge box, an unknown profile.
    FKRVWorldRecord Live = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    const FString P = KRVWorldFixtures::Profile("p");
    // This check gets no UWorld, so the player's end of the line is the position in the record,
    // not that of a pawn.
    KRVWorldFixtures::AddPlayer(Live, P).Position = FVector(-4000, 0, 100);
    EXPECT_TRUE(KRVSliceHooks::IsOutsideShelter(Live, P, FVector(-4000, 500, 100)));
    EXPECT_FALSE(KRVSliceHooks::IsOutsideShelter(Live, P, FVector(-3900, 0, 100))) << "a face counts as inside";
    EXPECT_FALSE(KRVSliceHooks::IsOutsideShelter(Live, P, FVector(-3000, 0, 100))) << "the line crosses";
    // The same point passes for P above; only the unknown profile changes the answer.
    EXPECT_FALSE(KRVSliceHooks::IsOutsideShelter(Live, KRVWorldFixtures::Profile("nobody"), FVector(-4000, 500, 100)));

    // D and E: touching a blocked box refuses; the encounter's own props are ignored, others' are not.
    FKRVCaptureRecord Capture;
    Capture.Id = FGuid::NewGuid();
    // Half the creature box's height, so a box centred at z = H stands on z = 0.
    const double H = GetCreatureDefinition().BoxHalfExtent.Z;
    Capture.Anchor = FVector(2000, 2000, H);
    EXPECT_TRUE(KRVSliceHooks::CanPlaceDam(World, Capture));
    FKRVCaptureRecord Touching = Capture;
    // Dam x half extent 18: its max face at x = -2800 meets approach box 1's max face.
    Touching.Anchor = FVector(-2800 + 300 - 18, 0, H);
    EXPECT_FALSE(KRVSliceHooks::CanPlaceDam(World, Touching));
    // Sits at the dam's own centre, 300 below the anchor's x of 2000, so only the matching
    // EncounterId keeps it from blocking.
    AKRVCaptureActor* Own = AddBox<AKRVCaptureActor>(FVector(1700, 2000, 25), FVector(10, 10, 10));
    Own->EncounterId = Capture.Id;
    EXPECT_TRUE(KRVSliceHooks::CanPlaceDam(World, Capture)) << "own props";
    FKRVCreatureRecord Creature;
    Creature.Position = FVector(5000, 5000, H);
    // The copy keeps Capture.Id, which is what marks the post below as the corral's own.
    FKRVCaptureRecord Corral = Capture;
    EXPECT_TRUE(KRVSliceHooks::CanCloseCorral(World, Corral, Creature));
    AKRVCaptureActor* OwnPost = AddBox<AKRVCaptureActor>(FVector(5150, 5010, 60), FVector(5, 5, 5));
    OwnPost->EncounterId = Capture.Id;
    EXPECT_TRUE(KRVSliceHooks::CanCloseCorral(World, Corral, Creature));
    // Same place and size as OwnPost but with no encounter, so ownership alone turns the answer.
    AddBox(FVector(5150, 5010, 60), FVector(5, 5, 5), ECC_WorldDynamic);
    EXPECT_FALSE(KRVSliceHooks::CanCloseCorral(World, Corral, Creature)) << "a post meets a stone";
    Corral.CorralClosed = true;
    Corral.CorralCenter = Creature.Position + FVector(61, 0, 0);
    EXPECT_FALSE(KRVSliceHooks::CanCloseCorral(World, Corral, Creature)) << "more than 60 cm from the centre";

    // Unbound hooks answer false; bound ones reach the scene.
    FKRVSliceActionContext Context;
    EXPECT_FALSE(AskHook(Context.PhysicalAccess, From, FVector(1, 0, 100)));
    KRVSliceHooks::BindDefaultHooks(Context, World, &Live);
    // The question that was refused while the hook was unbound; binding is the only change.
    EXPECT_TRUE(AskHook(Context.PhysicalAccess, From, FVector(1, 0, 100)));
    EXPECT_TRUE(AskHook(Context.OutsideShelter, P, FVector(-4000, 500, 100)));

    const TArray<FVector> Posts = GetCorralPostOffsets();
    // Must stop the test on a wrong count, since index 35 is read below.
    ASSERT_EQ(Posts.size(), 36u);
    EXPECT_EQ(Posts[0], FVector(-150, -150, 60));
    EXPECT_EQ(Posts[35], FVector(150, 150, 60));
}

// Needs no world or fixture: the home check works on records alone.
TEST(SliceContextHome, FootprintAndTroughs)
{
    FKRVWorldRecord Live = KRVWorldFixtures::MakeCommittedNewWorld("Local");
    const FString Owner = KRVWorldFixtures::Profile("owner");
    KRVWorldFixtures::AddPlayer(Live, Owner);
    // The slab comes first because the habitat and both troughs name its Id as their support.
    const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 5, 0, FGuid());
    const FKRVBuildRecord Habitat = KRVWorldFixtures::MakeCompletePiece("B_HABITAT", Owner, -5, 5, 0, Slab.Id);
    const FKRVBuildRecord Food = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_TROUGH", Owner, -5, 5, 0, Slab.Id);
    const FKRVBuildRecord Water = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WATER_TROUGH", Owner, -5, 5, 0, Slab.Id);
    // Water stays last, because the pop_back below relies on it to remove the water trough.
    Live.Builds = {Slab, Habitat, Food, Water};
    FKRVCreatureRecord Creature;
    Creature.Slice.Owner = Owner;
    Creature.Slice.Habitat = Habitat.Id;
    Creature.Position = GetBuildCellOrigin(Habitat) + FVector(0, 0, 10);
    EXPECT_TRUE(KRVSliceHooks::IsCreatureAtHome(Live, Creature));
    const FVector Half = GetCreatureDefinition().BoxHalfExtent;
    FKRVCreatureRecord Out = Creature;
    // Puts the creature's max x face at the cell origin + 150 - Half.X + 1 + Half.X = 151, which
    // is 1 cm past the 150 cm edge.
    Out.Position.X = GetBuildCellOrigin(Habitat).X + 150.0 - Half.X + 1.0;
    EXPECT_FALSE(KRVSliceHooks::IsCreatureAtHome(Live, Out)) << "a corner 1 cm out";
    FKRVWorldRecord NoWater = Live;
    NoWater.Builds.pop_back();
    EXPECT_FALSE(KRVSliceHooks::IsCreatureAtHome(NoWater, Creature));
}

namespace
{
using SliceHooks = SliceContext;
} // namespace

// The access hook traces and looks through what the lists would ignore: the same answers as
// the lists over every pawn, creature, piece and node, on seeded scenes.
TEST_F(SliceHooks, AccessIndex)
{
    for (int32 Seed = 1; Seed <= 6; ++Seed)
    {
        // All random values of a scene come from this one stream, so a seed gives the same scene
        // again. Adding or removing a draw changes everything after it.
        FRandomStream Random(Seed);
        auto Point = [&](double Z) { return FVector(Random.FRandRange(-1500, 1500), Random.FRandRange(-1500, 1500), Z); };
        for (int32 I = 0; I < 30; ++I)
        {
            const FVector At = Point(100);
            const FVector Half(Random.FRandRange(10, 120), Random.FRandRange(10, 120), Random.FRandRange(20, 120));
            // RandRange includes both ends, so default stands for 5 alone, the resource node.
            switch (Random.RandRange(0, 5))
            {
            case 0: AddBox(At, Half); break;
            case 1: AddBox<AKRVBuildActor>(At, Half); break;
            case 2: AddBox<AKRVCharacter>(At, FVector(40, 40, 90), ECC_Pawn); break;
            case 3: AddBox<ACharacter>(At, FVector(40, 40, 90), ECC_Pawn); break;
            case 4: World->SpawnActor<AKRVCreature>(At, FRotator::ZeroRotator); break;
            default:
            {
                AKRVResource* Node = World->SpawnActor<AKRVResource>(At, FRotator(0, 0, 0));
                Node->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
            }
            }
        }
        // Ends anywhere, on pieces and on nodes, where the lists ignore the most.
        TArray<FVector> Ends;
        for (int32 I = 0; I < 150; ++I)
            Ends.push_back(Point(Random.FRandRange(20, 200)));
        for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
            Ends.push_back(It->GetActorLocation() + FVector(0, 0, 5));
        // Half a centimetre from the node's location, inside the 1 cm within which a node is
        // transparent.
        for (TActorIterator<AKRVResource> It(World); It; ++It)
            Ends.push_back(It->GetActorLocation() + FVector(0.5, 0, 0));
        // The creature frame's hook, pawns and creatures listed once: the same answers.
        FKRVSliceActionContext Frame;
        // Bound after the whole scene is spawned, because its list of pawns and creatures is taken
        // only once.
        KRVSliceHooks::BindFrameAccessHook(Frame, World);
        int32 Open = 0, Shut = 0;
        for (const FVector& To : Ends)
        {
            const FVector From = Point(Random.FRandRange(20, 200));
            // The reference answer; both the indexed hook and the frame hook are held to it.
            const bool bLists = KRVSliceHooks::HasPhysicalAccessByLists(World, From, To);
            EXPECT_EQ(Access(From, To), bLists) << Seed << " " << From.ToCompactString() << " -> " << To.ToCompactString();
            EXPECT_EQ(Frame.PhysicalAccess(From, To), bLists) << Seed << " " << From.ToCompactString() << " -> " << To.ToCompactString();
            (bLists ? Open : Shut) += 1;
        }
        // Without both outcomes in a scene, hooks that answered the same for every line could
        // still agree.
        EXPECT_GT(Open, 0) << Seed;
        EXPECT_GT(Shut, 0) << Seed;
        World->DestroyWorld(false);
        DestroyAllObjects();
        // The next seed needs an empty world, and after the last seed TearDown still needs one to
        // destroy.
        World = UWorld::CreateWorld(EWorldType::Game, false, "SliceContextWorld");
    }
}
