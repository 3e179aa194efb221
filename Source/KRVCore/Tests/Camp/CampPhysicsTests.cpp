// The camp's physical checks and the build actor on a bare world with real collision: the
// Survival map's ground (top at z -10), no start-up, no store.
#include <gtest/gtest.h>

#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVLoopbackFixture.h"
#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "DrawDebugHelpers.h"
#include "Navigation/KRVSliceWorldFixture.h"
#include "Pawn/KRVCharacter.h"

namespace
{
// Asks a spawned game mode whether hand-made build records are clear to place and within reach,
// using real collision bodies, and then examines the mesh, hulls and pose that a build actor
// derives from a record. Piece gives each record a new Id, Show spawns an actor for it, and Body
// and PutEyes place players around it. A record that was never shown can be tested for clearance
// but not reached. Changes to the ground, walls and hooks last until undone, so the order of steps
// within a test counts. The replication test works in separate host and client worlds instead.
FKRVBuildRecord Piece(const char* Definition, int32 X, int32 Y, const char* Stage = "Complete", int32 Rotation = 0)
{
    FKRVBuildRecord R;
    R.Id = FGuid::NewGuid();
    R.Definition = FName(Definition);
    R.CellX = X;
    R.CellY = Y;
    R.Rotation = Rotation;
    R.Stage = FName(Stage);
    return R;
}

class CampPhysics : public SliceWorld
{
protected:
    void SetUp() override
    {
        SliceWorld::SetUp();
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        // Spawned straight into the fixture's world, so the checks can be called without opening a
        // store.
        Mode = World->SpawnActor<AKRVGameMode>(Params);
        ASSERT_NE(Mode, nullptr);
    }
    AKRVBuildActor* Show(const FKRVBuildRecord& Record)
    {
        FActorSpawnParameters Params;
        // Pieces are deliberately shown where other bodies stand, and the spawn must not be
        // refused for that.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AKRVBuildActor* Actor = World->SpawnActor<AKRVBuildActor>(Params);
        Actor->ApplyBuildRecord(Record);
        return Actor;
    }
    AKRVCharacter* Body(const FVector& Location)
    {
        FActorSpawnParameters Params;
        // Keeps the body exactly where it was asked for; other handling could shift it or refuse
        // it when it overlaps something, and the distances in the tests would no longer hold.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        return World->SpawnActor<AKRVCharacter>(Location, FRotator::ZeroRotator, Params);
    }
    // Moves the body so that its eyes are exactly at Eyes.
    static void PutEyes(AKRVCharacter* Pawn, const FVector& Eyes)
    {
        // The view location lies 65 cm above the actor's, so the body is set that much lower. The
        // exact check below catches a changed eye height, though a failed ASSERT leaves only this
        // helper and the calling test goes on.
        Pawn->SetActorLocation(Eyes - FVector(0, 0, 65.0));
        ASSERT_EQ(Pawn->GetPawnViewLocation(), Eyes);
    }
    bool Clear(const FKRVBuildRecord& R, bool bPawns = true) const { return Mode->CheckPlacementClear(R, bPawns); }
    AKRVGameMode* Mode = nullptr;
};
// Adds nothing to the world; it gives the actor tests a suite name of their own.
class CampActor : public CampPhysics
{
};

const char* const Stages[] = {"Funding", "Building", "Waiting", "Complete", "Cancelled"};

// Everything a player sees of or collides with on a piece.
void ExpectSamePiece(const AKRVBuildActor& Host, const AKRVBuildActor& Client)
{
    EXPECT_TRUE(Client.GetActorLocation().Equals(Host.GetActorLocation(), 1e-3))
        << Client.GetActorLocation().ToString() << " vs " << Host.GetActorLocation().ToString();
    EXPECT_NEAR(Client.GetActorRotation().Yaw, Host.GetActorRotation().Yaw, 1e-3);
    const UProceduralMeshComponent& H = *Host.Mesh;
    const UProceduralMeshComponent& C = *Client.Mesh;
    // Fatal, because the loop below uses the host's section numbers on the client's mesh.
    ASSERT_EQ(C.GetNumSections(), H.GetNumSections());
    for (int32 S = 0; S < H.GetNumSections(); ++S)
    {
        const FProcMeshSection* HS = H.GetProcMeshSection(S);
        const FProcMeshSection* CS = C.GetProcMeshSection(S);
        ASSERT_TRUE(HS && CS);
        EXPECT_EQ(CS->ProcIndexBuffer, HS->ProcIndexBuffer);
        ASSERT_EQ(Num(CS->ProcVertexBuffer), Num(HS->ProcVertexBuffer));
        for (int32 V = 0; V < Num(HS->ProcVertexBuffer); ++V)
        {
            // Compared exactly, unlike the pose above, because both sides compute these from the
            // same record values and should reach the same numbers.
            EXPECT_EQ(CS->ProcVertexBuffer[V].Position, HS->ProcVertexBuffer[V].Position);
            EXPECT_EQ(CS->ProcVertexBuffer[V].Normal, HS->ProcVertexBuffer[V].Normal);
        }
    }
    EXPECT_EQ(C.GetCollisionConvexMeshes(), H.GetCollisionConvexMeshes());
    EXPECT_EQ(C.GetCollisionEnabled(), H.GetCollisionEnabled());
    // Responses are set per channel, so the enabled state alone would not show that a client's
    // piece stops the same things.
    for (const ECollisionChannel Channel : {ECC_Pawn, ECC_Visibility, ECC_WorldStatic, ECC_Camera, ECC_GameTraceChannel1})
        EXPECT_EQ(C.GetCollisionResponseToChannel(Channel), H.GetCollisionResponseToChannel(Channel)) << int(Channel);
    EXPECT_EQ(C.IsVisible(), H.IsVisible());
    EXPECT_EQ(C.CastShadow, H.CastShadow);
    EXPECT_EQ(C.GetMaterial(0), H.GetMaterial(0));
    EXPECT_EQ(Client.FundingText, Host.FundingText);
}
} // namespace

TEST_F(CampPhysics, Clearance)
{
    // Cells are 400 cm wide, so cell (-5, 5) is centred on (-2000, 2000). The pawn, the plate and
    // the tagged box below are all placed from that point.
    const FKRVBuildRecord Foundation = Piece("B_FOUNDATION_WOOD", -5, 5);
    EXPECT_TRUE(Clear(Foundation)) << "flat ground";
    EXPECT_TRUE(Clear(Foundation, false));

    // A pawn standing in the volume blocks only when pawns are asked to.
    AKRVCharacter* Pawn = Body(FVector(-2000, 2000, 15));
    EXPECT_FALSE(Clear(Foundation));
    EXPECT_TRUE(Clear(Foundation, false));
    Pawn->SetActorLocation(FVector(3000, 3000, 200));
    EXPECT_TRUE(Clear(Foundation));

    // Build actors never block: the piece's own actor, complete or not, stands where it is tested.
    Show(Foundation);
    EXPECT_TRUE(Clear(Foundation));

    // The ground: gone, without collision, or topped 5 cm higher.
    struct FGroundCase
    {
        const char* Name;
        std::function<void(AStaticMeshActor*)> Edit;
    };
    // The ground's origin lies 50 cm under its top: the usual -60 gives a top at -10, and -55
    // gives one at -5.
    const FGroundCase Grounds[] = {
        {"ground gone", [](AStaticMeshActor* G) { G->SetActorLocation(FVector(0, 0, -5000)); }},
        {"no collision", [](AStaticMeshActor* G) { G->GetStaticMeshComponent()->SetCollisionEnabled(ECollisionEnabled::NoCollision); }},
        {"topped at -5", [](AStaticMeshActor* G) { G->SetActorLocation(FVector(0, 0, -55)); }},
    };
    for (const FGroundCase& Case : Grounds)
    {
        Case.Edit(Ground);
        EXPECT_FALSE(Clear(Foundation)) << Case.Name;
        // Both position and collision are put back, whichever the case changed. The check that
        // follows proves the world is clear again, so the next refusal is due to its own edit.
        Ground->SetActorLocation(FVector(0, 0, -60));
        Ground->GetStaticMeshComponent()->SetCollisionEnabled(ECollisionEnabled::QueryAndPhysics);
        EXPECT_TRUE(Clear(Foundation)) << Case.Name;
    }
    // A chest needs no ground.
    Ground->SetActorLocation(FVector(0, 0, -5000));
    // The foundation was refused with the ground at this same depth, so the need for ground
    // depends on the kind of piece.
    EXPECT_TRUE(Clear(Piece("B_CHEST_SMALL", -5, 5)));
    Ground->SetActorLocation(FVector(0, 0, -60));

    // A small plate just above the slab under the third trace point: its slope decides.
    for (const auto& [NormalZ, bClear] : {std::pair<double, bool>{0.94, false}, {0.96, true}})
    {
        // Pitching a flat box by acos(NormalZ) gives its top face that normal: 0.94 is about 19.9
        // degrees and is refused, 0.96 is about 16.3 and is accepted, so the limit lies between
        // them.
        const double Pitch = std::acos(NormalZ) * 180.0 / 3.14159265358979;
        // Subtracting 0.05 * NormalZ cancels the rise of the tilted top face, so its middle stays
        // at z -9.9 for both slopes (-9.948 + 0.048 for 0.96). That is 0.1 cm above the ground,
        // leaving the angle as the only difference.
        AActor* Plate = FixtureBox(FVector(-2000 + 180, 2000 - 180, -9.9 - 0.05 * NormalZ), FVector(0.5, 0.5, 0.05),
                                   FRotator(Pitch, 0, 0));
        EXPECT_EQ(Clear(Foundation), bClear) << NormalZ;
        // Must go before the next slope is tried, or both plates would lie under the same point.
        Plate->Destroy();
    }

    // The fixed terrain approach is ignored for a foundation only.
    AActor* Tagged = FixtureBox(FVector(-2000, 2000, 60), FVector(20, 20, 60));
    Tagged->Tags.push_back(FName("KRVFixedTerrainApproach"));
    EXPECT_TRUE(Clear(Foundation));
    EXPECT_FALSE(Clear(Piece("B_CHEST_SMALL", -5, 5)));
    // The box stays where it is and loses only its tag, which shows that the tag and not its shape
    // or place let the foundation through.
    Tagged->Tags.clear();
    EXPECT_FALSE(Clear(Foundation)) << "an untagged box blocks the foundation too";
    Tagged->Destroy();

    // Beside the real ramp and refuge pieces the parcel's corner cell is free.
    SetupNavigation();
    EXPECT_TRUE(Clear(Piece("B_FOUNDATION_WOOD", -7, 3)));

    // A set hook answers instead.
    Mode->CheckPlacementClearHook = [](const FKRVBuildRecord&, bool) { return false; };
    EXPECT_FALSE(Clear(Piece("B_FOUNDATION_WOOD", -6, 6)));
}

TEST_F(CampPhysics, Reach)
{
    const FKRVBuildRecord Foundation = Piece("B_FOUNDATION_WOOD", -5, 5);
    Show(Foundation);
    const FVector Centre = GetPieceCenter(Foundation);
    AKRVCharacter* Pawn = Body(FVector(0, 0, 200));
    // A null pawn is answered with false rather than dereferenced.
    EXPECT_FALSE(Mode->CanReachBuild(nullptr, Foundation));

    PutEyes(Pawn, Centre + FVector(300.0, 0, 0));
    EXPECT_TRUE(Mode->CanReachBuild(Pawn, Foundation)) << "300 cm";
    // The limit is inclusive and runs from the eyes to the piece's centre: 300 squared is 90000
    // and passes, 300.1 squared is 90060.01 and does not.
    PutEyes(Pawn, Centre + FVector(300.1, 0, 0));
    EXPECT_FALSE(Mode->CanReachBuild(Pawn, Foundation)) << "300.1 cm";
    PutEyes(Pawn, Centre + FVector(290.0, 0, 0));
    EXPECT_TRUE(Mode->CanReachBuild(Pawn, Foundation)) << "the own capsule never blocks";

    // Without its actor the piece is not there to reach.
    EXPECT_FALSE(Mode->CanReachBuild(Pawn, Piece("B_FOUNDATION_WOOD", -5, 5)));

    // Another piece's wall between the eyes and the piece: only a complete one blocks.
    FKRVBuildRecord Wall = Piece("B_WALL_WOOD", -5, 5, "Complete", 3);
    AKRVBuildActor* WallActor = Show(Wall);
    const FBox WallBox = WallActor->GetComponentsBoundingBox(true);
    // If the wall stood on another edge, the line from the eyes would miss it and the checks below
    // would prove nothing.
    ASSERT_GT(WallBox.Min.X, Centre.X) << "the wall stands on the east edge";
    PutEyes(Pawn, FVector(WallBox.Max.X + 60.0, Centre.Y, 150.0));
    // Keeps the eyes within the 300 cm limit, so the refusal that follows can only be the wall's
    // doing.
    ASSERT_LE(FVector::DistSquared(Pawn->GetPawnViewLocation(), Centre), 90000.0);
    EXPECT_FALSE(Mode->CanReachBuild(Pawn, Foundation)) << "a complete wall";
    Wall.Stage = FName("Building");
    WallActor->ApplyBuildRecord(Wall);
    // An unfinished piece can still block the camp channel, as the geometry test shows for a
    // funding one, so the check has to look past such a hit instead of counting every one.
    EXPECT_TRUE(Mode->CanReachBuild(Pawn, Foundation)) << "an unfinished plan";
    Wall.Stage = FName("Cancelled");
    WallActor->ApplyBuildRecord(Wall);
    EXPECT_TRUE(Mode->CanReachBuild(Pawn, Foundation)) << "a cancelled plan";

    // Another player's body in the line ("Pawn" blocks the camp channel).
    PutEyes(Pawn, Centre + FVector(290.0, 0, 0));
    // Stands 60 cm in front of the eyes, between 290 and 230, and 40 cm below the line, so that
    // its capsule crosses it.
    AKRVCharacter* Other = Body(Centre + FVector(230.0, 0, -40.0));
    EXPECT_FALSE(Mode->CanReachBuild(Pawn, Foundation)) << "another player between";
    Other->SetActorLocation(FVector(4000, 4000, 200));
    EXPECT_TRUE(Mode->CanReachBuild(Pawn, Foundation));

    // Something only the visibility channel sees, between the eyes and the hit point.
    AActor* Screen = FixtureBox(Centre + FVector(250.0, 0, 0), FVector(2, 50, 50));
    // With the camp channel ignoring the box, the refusal has to come from a trace on another
    // channel.
    Screen->FindComponentByClass<UBoxComponent>()->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Ignore);
    EXPECT_FALSE(Mode->CanReachBuild(Pawn, Foundation)) << "a wall of the world";
    Screen->Destroy();

    Mode->CanReachBuildHook = [](const AKRVCharacter*, const FKRVBuildRecord&) { return false; };
    EXPECT_FALSE(Mode->CanReachBuild(Pawn, Foundation));
}

TEST_F(CampActor, Geometry)
{
    // A complete foundation: one box of six quads, its hull, wood, blocking and shadowed.
    AKRVBuildActor* Slab = Show(Piece("B_FOUNDATION_WOOD", -5, 5));
    ASSERT_EQ(Slab->GetRootComponent(), Slab->Mesh);
    EXPECT_EQ(Slab->Mesh->GetFName(), FName("BuildingGeometry"));
    const FProcMeshSection* Section = Slab->Mesh->GetProcMeshSection(0);
    ASSERT_NE(Section, nullptr);
    // Six faces of four vertices make 24, and two triangles a face make 36 indices. Corners are
    // not shared between faces, because each face needs its own flat normal.
    EXPECT_EQ(Num(Section->ProcVertexBuffer), 24);
    EXPECT_EQ(Num(Section->ProcIndexBuffer), 36);
    // Each face takes four vertices in turn, so vertex 0 opens the first face and vertex 4 the
    // second.
    EXPECT_EQ(Section->ProcVertexBuffer[0].Normal, FVector(0, 0, -1)) << "bottom";
    EXPECT_EQ(Section->ProcVertexBuffer[4].Normal, FVector(0, 0, 1)) << "top";
    EXPECT_EQ(Num(Slab->Mesh->GetCollisionConvexMeshes()), 1);
    EXPECT_EQ(Slab->Mesh->GetMaterial(0), LoadObject<UMaterialInterface>(nullptr, "/Game/Materials/M_CampWood.M_CampWood"));
    EXPECT_EQ(Slab->Mesh->GetCollisionEnabled(), ECollisionEnabled::QueryAndPhysics);
    EXPECT_EQ(Slab->Mesh->GetCollisionResponseToChannel(ECC_Pawn), ECR_Block);
    EXPECT_TRUE(Slab->Mesh->IsVisible());
    EXPECT_TRUE(Slab->Mesh->CastShadow);
    EXPECT_EQ(Slab->GetActorLocation(), FVector(-2000, 2000, 0));
    EXPECT_EQ(Slab->GetNetUpdateFrequency(), 10.f);
    EXPECT_TRUE(Slab->bAlwaysRelevant);

    // Vertex and hull counts by kind.
    for (const auto& [Kind, Vertices, Hulls] :
         {std::tuple<const char*, int32, int32>{"B_DOOR_FRAME_WOOD", 72, 3}, {"B_HABITAT", 120, 5}, {"B_WALL_WOOD", 24, 1}})
    {
        AKRVBuildActor* Actor = Show(Piece(Kind, -6, 6));
        ASSERT_NE(Actor->Mesh->GetProcMeshSection(0), nullptr) << Kind;
        EXPECT_EQ(Num(Actor->Mesh->GetProcMeshSection(0)->ProcVertexBuffer), Vertices) << Kind;
        EXPECT_EQ(Num(Actor->Mesh->GetCollisionConvexMeshes()), Hulls) << Kind;
    }

    // A funding foundation: hidden, query-only, only the camp channel blocks; twelve orange lines.
    FKRVBuildRecord Plan = Piece("B_FOUNDATION_WOOD", -4, 4, "Funding");
    AKRVBuildActor* Wire = Show(Plan);
    EXPECT_FALSE(Wire->Mesh->IsVisible());
    EXPECT_FALSE(Wire->Mesh->CastShadow);
    EXPECT_EQ(Wire->Mesh->GetCollisionEnabled(), ECollisionEnabled::QueryOnly);
    EXPECT_EQ(Wire->Mesh->GetCollisionResponseToChannel(ECC_Pawn), ECR_Ignore);
    EXPECT_EQ(Wire->Mesh->GetCollisionResponseToChannel(ECC_GameTraceChannel1), ECR_Block);
    // Drops lines drawn earlier, so that the count below belongs to this one tick.
    TakePendingDebugLines(World);
    Wire->Tick(0.016f);
    TArray<FDebugLineRecord> Lines = TakePendingDebugLines(World);
    ASSERT_EQ(Num(Lines), 12);
    for (const FDebugLineRecord& Line : Lines)
    {
        // The colour is written as sRGB bytes but recorded as linear values, so it must be
        // converted before comparing.
        EXPECT_EQ(Line.Color, FLinearColor::FromSRGBColor(FColor(243, 156, 18)));
        EXPECT_EQ(Line.Thickness, 2.f);
    }
    Plan.Stage = FName("Building");
    // The counter rises when the mesh is rebuilt; it is saved first so that a needless rebuild
    // shows.
    const int32 Builds = Wire->GeometryBuilds;
    Wire->ApplyBuildRecord(Plan);
    EXPECT_EQ(Wire->GeometryBuilds, Builds) << "unfinished stages share the frame geometry";
    Wire->Tick(0.016f);
    Lines = TakePendingDebugLines(World);
    ASSERT_EQ(Num(Lines), 12);
    // The mesh was kept, so the new outline colour comes from the stage alone.
    EXPECT_EQ(Lines[0].Color, FLinearColor::FromSRGBColor(FColor(0, 255, 255)));
    Plan.Stage = FName("Cancelled");
    Wire->ApplyBuildRecord(Plan);
    EXPECT_EQ(Wire->Mesh->GetCollisionEnabled(), ECollisionEnabled::NoCollision);
    Wire->Tick(0.016f);
    EXPECT_TRUE(TakePendingDebugLines(World).empty());
    Slab->Tick(0.016f);
    EXPECT_TRUE(TakePendingDebugLines(World).empty()) << "a complete piece draws no outline";

    // A door at quarter 1: posed at its hinge, swinging by rotation only; its funding text.
    FKRVBuildRecord Door = Piece("B_DOOR_WOOD", -5, 5, "Complete", 1);
    Door.Paid.Add(FName("I_WOOD"), 3);
    AKRVBuildActor* Leaf = Show(Door);
    // At quarter 0 the hinge lies at (-60, 195) from the cell centre. A quarter turn maps (x, y)
    // to (-y, x), which gives (-195, -60) and so the position (-2195, 1940).
    EXPECT_NEAR(Leaf->GetActorLocation().X, -2000 - 195, 1e-3);
    EXPECT_NEAR(Leaf->GetActorLocation().Y, 2000 - 60, 1e-3);
    EXPECT_NEAR(Leaf->GetActorRotation().Yaw, 90.0, 1e-4);
    EXPECT_EQ(Num(Leaf->Mesh->GetProcMeshSection(0)->ProcVertexBuffer), 24);
    // Only wood was paid, yet the cord is listed too, at 0 of 2.
    EXPECT_EQ(Leaf->FundingText, FString("Madera 3/20 \u00B7 Cuerda 0/2"));
    const int32 DoorBuilds = Leaf->GeometryBuilds;
    Door.DoorAlpha = 1.f;
    Door.Revision = 7;
    Leaf->ApplyBuildRecord(Door);
    // The quarter gives 90 degrees and a fully open leaf adds another 90.
    EXPECT_NEAR(Leaf->GetActorRotation().Yaw, 180.0, 1e-4);
    EXPECT_EQ(Leaf->GeometryBuilds, DoorBuilds) << "a swinging door only turns";
    Door.Rotation = 2;
    Leaf->ApplyBuildRecord(Door);
    // The earlier update changed only the swing and the revision and kept the mesh; a changed
    // Rotation costs exactly one rebuild.
    EXPECT_EQ(Leaf->GeometryBuilds, DoorBuilds + 1) << "a new quarter rebuilds";

    // Damaged replicated values keep the last pose; no definition shows nothing.
    const FVector Before = Leaf->GetActorLocation();
    // Writing a replicated member and calling OnRep_State by hand stands for a value arriving from
    // the network.
    Leaf->Position = FVector(std::nan(""), 0, 0);
    Leaf->OnRep_State();
    // This number is finite, so a test for NaN and infinity alone would let it through.
    Leaf->Position = FVector(1e300, 0, 0);
    Leaf->OnRep_State();
    // A usable position is put back first, leaving the infinite door value as the only bad one.
    Leaf->Position = FVector(-2000, 2000, 0);
    Leaf->DoorAlpha = INFINITY;
    Leaf->OnRep_State();
    EXPECT_EQ(Leaf->GetActorLocation(), Before);
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    AKRVBuildActor* Blank = World->SpawnActor<AKRVBuildActor>(Params);
    Blank->OnRep_State();
    EXPECT_EQ(Blank->GeometryBuilds, 0);
    Blank->Definition = FName("B_NOT_IN_CATALOG");
    Blank->OnRep_State();
    EXPECT_EQ(Num(Blank->Mesh->GetCollisionConvexMeshes()), 0) << "an unknown piece has no geometry";
}

TEST_F(CampActor, AddMeshQuadNormals)
{
    FKRVMeshBuffers B;
    // The cross products of the edges of these three quads are 1, 6 and 1e-10 long: one already of
    // unit length, one to be scaled down and one too small to give a direction.
    AddMeshQuad(B, FVector(0, 0, 0), FVector(1, 0, 0), FVector(1, 1, 0), FVector(0, 1, 0));
    AddMeshQuad(B, FVector(0, 0, 0), FVector(2, 0, 0), FVector(2, 3, 0), FVector(0, 3, 0));
    AddMeshQuad(B, FVector(0, 0, 0), FVector(1e-5, 0, 0), FVector(1e-5, 1e-5, 0), FVector(0, 1e-5, 0));
    ASSERT_EQ(Num(B.Vertices), 12);
    // Each quad adds the corners 0, 1, 2 and 0, 2, 3 on top of the vertices already present: the
    // second starts at 4 and gives 4, 5, 6 and 4, 6, 7.
    EXPECT_EQ(B.Triangles, (TArray<int32>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}));
    EXPECT_EQ(B.Normals[0], FVector(0, 0, 1)) << "unit length kept";
    EXPECT_EQ(B.Normals[4], FVector(0, 0, 1)) << "normalised";
    EXPECT_EQ(B.Normals[8], FVector(0, 0, 0)) << "too small";
    // The tangent follows the first edge, here (2, 0, 0) scaled to unit length.
    EXPECT_EQ(B.Tangents[4].TangentX, FVector(1, 0, 0));
    EXPECT_EQ(B.UV0[2], FVector2D(1, 1));
}

// Build actors replicated from a listen host to two clients over the loopback network: each client
// rebuilds the same mesh, hulls, pose and collision from the replicated members.
TEST_F(CampActor, Replication)
{
    KRVLoopback::FHostAndClients Net(41);
    EnsureEngine();
    ASSERT_TRUE(Net.Start(AKRVRequestHostMode::StaticClass(), AKRVCharacter::StaticClass()));
    ASSERT_TRUE(Net.ClientWorld(0) && Net.ClientWorld(1));
    // Its destructor also runs when an ASSERT below leaves the test early. Being declared after
    // Net, it goes first and can still use it: clients are destroyed, then the host world, and the
    // global engine pointer is cleared last.
    struct FNetTearDown
    {
        KRVLoopback::FHostAndClients& Net;
        ~FNetTearDown()
        {
            Net.DestroyClients();
            if (Net.Host && !Net.Host->IsGarbage())
                Net.Host->DestroyWorld(true);
            GEngine = nullptr;
        }
    } TearDownNet{Net};
    // Actors in the host and client worlds are different objects, so a copy is found by the
    // replicated BuildId. Null means that none has arrived.
    const auto Find = [](UWorld* In, const FGuid& Id) -> AKRVBuildActor*
    {
        for (TActorIterator<AKRVBuildActor> It(In); It; ++It)
            if (It->BuildId == Id)
                return *It;
        return nullptr;
    };
    // Every kind at every stage, each in its own cell, a door half open.
    TArray<FKRVBuildRecord> Records;
    int32 Cell = 0;
    for (const auto& [Kind, Def] : GetBuildDefinitions())
        for (const char* Stage : Stages)
        {
            // X runs from -7 to -3 and Y from 3 to 7. For Cell 7 this gives X -5, Y 4 and rotation
            // 3. With five stages a kind fills one row, and the cells repeat after 25 records, so
            // pieces are told apart by Id.
            FKRVBuildRecord R = MakeBuildPlacement(Kind, "owner", -7 + Cell % 5, 3 + (Cell / 5) % 5, Cell % 4, 0, 0);
            R.Stage = FName(Stage);
            R.DoorAlpha = Kind == FName("B_DOOR_WOOD") ? 0.5f : 0.f;
            R.Remaining = 12.5;
            ++Cell;
            Records.push_back(R);
        }
    TArray<AKRVBuildActor*> Hosts;
    for (const FKRVBuildRecord& R : Records)
    {
        AKRVBuildActor* Actor = Net.Host->SpawnActor<AKRVBuildActor>(FActorSpawnParameters());
        ASSERT_NE(Actor, nullptr);
        Actor->ApplyBuildRecord(R);
        Hosts.push_back(Actor);
    }
    // Gives the network frames in which to spawn the copies and deliver their state; reading the
    // clients straight away would find nothing.
    Net.Step(30);
    for (int32 Client = 0; Client < 2; ++Client)
        for (int32 I = 0; I < Num(Records); ++I)
        {
            SCOPED_TRACE(Records[I].Definition.ToString() + " " + Records[I].Stage.ToString());
            const AKRVBuildActor* Copy = Find(Net.ClientWorld(Client), Records[I].Id);
            ASSERT_NE(Copy, nullptr);
            EXPECT_EQ(Copy->Stage, Records[I].Stage);
            ExpectSamePiece(*Hosts[I], *Copy);
        }

    // The host moves every piece on (the plan completes, the complete piece is cancelled, a door
    // swings shut): each client follows through its own rebuild or turn.
    for (int32 I = 0; I < Num(Records); ++I)
    {
        FKRVBuildRecord& R = Records[I];
        // Complete pieces become cancelled and all other stages, cancelled included, become
        // complete, so the clients must both take collision away and bring it back.
        R.Stage = R.Stage == FName("Complete") ? FName("Cancelled") : FName("Complete");
        R.DoorAlpha = 1.f - R.DoorAlpha;
        R.Revision += 1;
        Hosts[I]->ApplyBuildRecord(R);
    }
    Net.Step(30);
    for (int32 I = 0; I < Num(Records); ++I)
    {
        SCOPED_TRACE(Records[I].Definition.ToString() + " then " + Records[I].Stage.ToString());
        const AKRVBuildActor* Copy = Find(Net.ClientWorld(1), Records[I].Id);
        ASSERT_NE(Copy, nullptr);
        // Shows that the update itself has arrived, so the comparison below is not made against
        // the state of the first round.
        EXPECT_EQ(Copy->Revision, Records[I].Revision);
        ExpectSamePiece(*Hosts[I], *Copy);
    }
}
