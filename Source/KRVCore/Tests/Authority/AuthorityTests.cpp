// The authority's start-up pieces on isolated worlds: node placement and looks, scenario nodes,
// the QA root rule, the synthetic placement, the server report and the final save.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "Engine.h"
#include "JsonSerializer.h"
#include "Authority/KRVAuthority.h"
#include "Authority/KRVAuthorityFixture.h"
#include "Creatures/KRVCreature.h"
#include "Authority/KRVSliceActors.h"
#include "PlatformFile.h"
#include "WorldCollision.h"

namespace
{
// Runs a vertical trace from 400 above At to 400 below it on the visibility channel and reports
// whether something blocked it. The node tests use it to see whether an actor can still be reached
// by a gather trace.
bool TraceHits(UWorld* World, const FVector& At)
{
    FHitResult Hit;
    return World->LineTraceSingleByChannel(Hit, At + FVector(0, 0, 400), At - FVector(0, 0, 400), ECC_Visibility);
}

// The grid points within the admissible radius of Anchor, in row order.
TArray<FVector2D> AdmissibleGrid(const FVector& Anchor)
{
    // The reach is the leash radius less 100, capped at 1400: a leash of 1200 gives 1100, one of
    // 2000 gives 1400. The number of points and the first row that has any therefore follow the
    // creature definition, so callers index into the result instead of naming coordinates.
    const double Radius = FMath::Min(GetCreatureDefinition().LeashRadius - 100.0, 1400.0);
    TArray<FVector2D> Points;
    for (int32 I = 0; I < 1024; ++I)
    {
        // Columns and rows run from -15.5 to 15.5, so no point falls on the anchor itself; the
        // nearest are 70 away on both axes. The outermost offset is 140 * 15.5 = 2170, beyond the
        // largest radius, so the circle is never cut off by the edge of the grid. X changes
        // fastest, which gives the row order.
        const double Gx = (I % 32) - 15.5, Gy = (I / 32) - 15.5;
        // With a radius of 1400 the limit is 10 grid steps. Row -9.5 then keeps columns -2.5 to
        // 2.5, six points, and row -8.5 keeps -4.5 to 4.5, ten points. The rows before them keep
        // none.
        if (140.0 * std::sqrt(Gx * Gx + Gy * Gy) <= Radius)
            Points.push_back(FVector2D(Anchor.X + 140.0 * Gx, Anchor.Y + 140.0 * Gy));
    }
    return Points;
}
} // namespace

TEST_F(Authority, FixedNodesAndLooks)
{
    const TArray<FKRVFixedNode>& Fixed = GetFixedResourceNodes();
    // Five groups of four items make the first 20 entries, and eight more wood nodes follow them.
    ASSERT_EQ(Fixed.size(), 28u);
    const char* const ColumnItems[] = {"I_WOOD", "I_STONE", "I_FLINT", "I_FIBER"};
    // The group is I / 4 and the item I % 4, so entry 5 is N1_I_STONE and entry 19 is N4_I_FIBER.
    for (int32 I = 0; I < 20; ++I)
        EXPECT_EQ(Fixed[I].NodeId, FName(Printf("N%d_%s", I / 4, ColumnItems[I % 4]))) << I;
    // The numbering carries on after group 4: J = 5 is entry 20, N5_I_WOOD, and J = 12 is entry
    // 27, N12_I_WOOD.
    for (int32 J = 5; J <= 12; ++J)
        EXPECT_EQ(Fixed[15 + J].NodeId, FName(Printf("N%d_I_WOOD", J)));
    EXPECT_EQ(Fixed[15].Location, FVector(1890, -650, 55)); // N3_I_FIBER
    EXPECT_EQ(Fixed[27].Location, FVector(-900, -2400, 100));
    EXPECT_EQ(Fixed[20].Location, FVector(-1400, -900, 100));

    OpenStore();
    Mode->SpawnFixedResourceNodes();
    const TArray<AKRVResource*> Spawned = Nodes();
    ASSERT_EQ(Spawned.size(), 28u);
    for (size_t I = 0; I < Spawned.size(); ++I)
    {
        // Entries are compared index by index, so the nodes have to come back in table order as
        // well as being complete. The stock comes from the store's record and not from the table.
        EXPECT_EQ(Spawned[I]->NodeId, Fixed[I].NodeId);
        EXPECT_EQ(Spawned[I]->GetActorLocation(), Fixed[I].Location);
        EXPECT_EQ(Spawned[I]->Remaining, *Mode->Store->Record.Nodes.Find(Fixed[I].NodeId));
    }

    // Looks by item; anything else is a stone sphere.
    struct FLookCase
    {
        const char* Item;
        const char* Mesh;
        const char* Material;
        FVector Scale;
    };
    const FLookCase Looks[] = {
        {"I_FIBER", "/Engine/BasicShapes/Cone.Cone", "/Game/Materials/M_Leaf.M_Leaf", FVector(1.1, 1.1, 1.1)},
        {"I_FLINT", "/Engine/BasicShapes/Cube.Cube", "/Game/Materials/M_Flint.M_Flint", FVector(0.8, 0.7, 0.9)},
        {"I_WOOD", "/Engine/BasicShapes/Cylinder.Cylinder", "/Game/Materials/M_Wood.M_Wood", FVector(0.8, 0.8, 2.0)},
        {"I_CLAY", "/Engine/BasicShapes/Sphere.Sphere", "/Game/Materials/M_Stone.M_Stone", FVector(1.5, 1.2, 1.1)},
    };
    for (const FLookCase& Look : Looks)
    {
        // Spawned directly with an id outside the fixed table, so the look can depend on the item
        // alone. I_CLAY stands for the items that have no look of their own.
        AKRVResource* Node = Mode->SpawnNodeActor(FName("N_TEST"), FName(Look.Item), FVector(0, 5000, 0));
        ASSERT_TRUE(Node);
        UStaticMeshComponent* Mesh = Node->GetStaticMeshComponent();
        // Meshes and materials are compared by pointer, which relies on loading the same path
        // again giving the same object.
        EXPECT_EQ(Mesh->GetStaticMesh(), LoadObject<UStaticMesh>(nullptr, Look.Mesh)) << Look.Item;
        EXPECT_EQ(Mesh->GetMaterial(0), LoadObject<UMaterialInterface>(nullptr, Look.Material)) << Look.Item;
        EXPECT_EQ(Node->GetActorScale3D(), Look.Scale) << Look.Item;
        Node->Destroy();
    }

    // An exhausted node is hidden and lets the gather trace through; one unit brings it back.
    AKRVResource* Node = Spawned[0];
    // The trace has to hit before the stock is emptied; otherwise the miss expected further down
    // would prove nothing.
    ASSERT_TRUE(TraceHits(World, Node->GetActorLocation()));
    // The stock is changed on a copy of the record and committed. The actor is never touched here,
    // so its new stock and visibility can only come from CommitWorld.
    FKRVWorldRecord Candidate = Mode->Store->Record;
    *Candidate.Nodes.Find(Node->NodeId) = 0;
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    EXPECT_EQ(Node->Remaining, 0);
    EXPECT_FALSE(Node->GetStaticMeshComponent()->IsVisible());
    EXPECT_FALSE(TraceHits(World, Node->GetActorLocation()));
    EXPECT_EQ(Spawned[1]->Remaining, *Mode->Store->Record.Nodes.Find(Spawned[1]->NodeId)) << "others untouched";
    // Candidate was moved from by the first commit, so it is filled again from the live record
    // before it is edited.
    Candidate = Mode->Store->Record;
    *Candidate.Nodes.Find(Node->NodeId) = 1;
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    EXPECT_TRUE(Node->GetStaticMeshComponent()->IsVisible());
    EXPECT_TRUE(TraceHits(World, Node->GetActorLocation()));
}

TEST_F(Authority, ScenarioNodes)
{
    struct FCase
    {
        const char* Name;
        const char* Text;
        TArray<FString> Expected;
    };
    // A bad entry is dropped by itself and its neighbours survive, while text without a usable
    // array gives an empty list. In the "types" case only F has a string id, a string item and
    // three numbers; E, for example, lacks its item.
    const FCase Cases[] = {
        {"lengths",
         R"({"scenarioNodes":[{"id":"S2","itemId":"I_WOOD","positionCm":[1,2]},{"id":"S3","itemId":"I_WOOD","positionCm":[1,2,3]},)"
         R"({"id":"S4","itemId":"I_WOOD","positionCm":[1,2,3,4]}]})",
         {"S3"}},
        {"types",
         R"({"scenarioNodes":[7,"x",null,{"id":5,"itemId":"I_WOOD","positionCm":[1,2,3]},{"id":"B","itemId":false,"positionCm":[1,2,3]},)"
         R"({"id":"C","itemId":"I_WOOD","positionCm":[1,"2",3]},{"id":"D","itemId":"I_WOOD","positionCm":"1,2,3"},)"
         R"({"id":"E","positionCm":[1,2,3]},{"id":"F","itemId":"I_STONE","positionCm":[-1.5,2e2,3]}]})",
         {"F"}},
        {"absent array", R"({"research":[]})", {}},
        {"array of another type", R"({"scenarioNodes":{"id":"A"}})", {}},
        {"not an object", R"([{"id":"A","itemId":"I_WOOD","positionCm":[1,2,3]}])", {}},
        {"not JSON", R"({"scenarioNodes":[)", {}},
    };
    for (const FCase& Case : Cases)
    {
        TArray<FString> Ids;
        for (const FKRVScenarioNode& Node : ReadScenarioNodes(Case.Text))
            Ids.push_back(Node.NodeId.ToString());
        EXPECT_EQ(Ids, Case.Expected) << Case.Name;
    }
    // The values are checked apart from the ids: a negative fraction and an exponent must both be
    // read, so 2e2 becomes 200.
    const TArray<FKRVScenarioNode> Read =
        ReadScenarioNodes(R"({"scenarioNodes":[{"id":"F","itemId":"I_STONE","positionCm":[-1.5,2e2,3]}]})");
    ASSERT_EQ(Read.size(), 1u);
    EXPECT_EQ(Read[0].ItemId, FName("I_STONE"));
    EXPECT_EQ(Read[0].Location, FVector(-1.5, 200, 3));

    // Spawned from the world's stock; an id the world has no stock for gets no actor.
    OpenStore();
    // The stock of a node the world knows is set to 0 before its actor exists. The spawned actor
    // must then show 0 and start hidden, which shows that it takes its stock from the record.
    FKRVWorldRecord Candidate = Mode->Store->Record;
    const FName Known = Candidate.Nodes.begin()->Key;
    *Candidate.Nodes.Find(Known) = 0;
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    // The text gives the known id another place and the item I_CLAY. The unknown id comes first,
    // so skipping it must not end the loop before the known one is spawned.
    Mode->SpawnScenarioNodesFromText(Printf(R"({"scenarioNodes":[{"id":"NOT_IN_WORLD","itemId":"I_WOOD","positionCm":[0,0,0]},)"
                                            R"({"id":"%s","itemId":"I_CLAY","positionCm":[10,20,30]}]})",
                                            Known.ToString().c_str()));
    const TArray<AKRVResource*> Spawned = Nodes();
    ASSERT_EQ(Spawned.size(), 1u);
    EXPECT_EQ(Spawned[0]->NodeId, Known);
    EXPECT_EQ(Spawned[0]->Remaining, 0);
    EXPECT_FALSE(Spawned[0]->GetStaticMeshComponent()->IsVisible());
    EXPECT_EQ(Spawned[0]->GetActorLocation(), FVector(10, 20, 30));
}

TEST_F(Authority, PackageQaRoot)
{
    struct FCase
    {
        const char* Root;
        const char* Qa;
        bool bIsolated;
    };
    // A root counts as isolated only when it lies strictly below the QA folder once the path is
    // normalized. So "/s/PackageQA/x/.." collapses to the folder itself and fails, while
    // "/s/Other/../PackageQA/run1" passes. Whole path components are compared, which keeps
    // PackageQAX out; case and the direction of the slashes don't matter, and climbing above the
    // root in "/.." is simply not isolated.
    const FCase Cases[] = {
        {"/s/PackageQA", "/s/PackageQA", false},
        {"/s/PackageQA/", "/s/PackageQA", false},
        {"/s/PackageQA/x", "/s/PackageQA", true},
        {"/s/packageqa/X/y", "/s/PackageQA", true},
        {"/s/PackageQAX/x", "/s/PackageQA", false},
        {"/s/PackageQA/x/..", "/s/PackageQA", false},
        {"/s/PackageQA/x/../..", "/s/PackageQA", false},
        {"/s/PackageQA/./x", "/s/PackageQA", true},
        {"\\\\s\\PackageQA\\x", "/s/PackageQA", true},
        {"/s/Other/../PackageQA/run1", "/s/PackageQA", true},
        {"/t/PackageQA/x", "/s/PackageQA", false},
        {"/s", "/s/PackageQA", false},
        {"/..", "/s/PackageQA", false},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(IsIsolatedPackageQaRoot(Case.Root, Case.Qa), Case.bIsolated) << Case.Root;
}

TEST_F(Authority, SyntheticPlacement)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    // The floor's top is at -60 + 50 = -10, so this is the height of a body's centre standing 1
    // above it: -10 + half height + 1.
    const FVector Anchor(0, 0, Def.BoxHalfExtent.Z - 9.0);
    const FGuid WorldId(1, 2, 3, 4);
    AStaticMeshActor* Floor = AddBox(FVector(0, 0, -60), FVector(3000, 3000, 50)); // top at z -10
    const TArray<FVector2D> Grid = AdmissibleGrid(Anchor);
    // Returns the full records together with their X and Y, so the order of placement can be
    // compared directly with the grid.
    const auto Placed = [&](int32 Count)
    {
        TArray<FKRVCreatureRecord> Out;
        EXPECT_TRUE(PlaceSyntheticCreatures(World, WorldId, Anchor, Count, Out));
        TArray<FVector2D> Points;
        for (const FKRVCreatureRecord& C : Out)
            Points.push_back(FVector2D(C.Position.X, C.Position.Y));
        return std::make_pair(Out, Points);
    };

    // Open flat ground: the first eight admissible points in row order, standing on the floor.
    {
        auto [Creatures, Points] = Placed(8);
        EXPECT_EQ(Points, TArray<FVector2D>(Grid.begin(), Grid.begin() + 8));
        for (int32 I = 0; I < 8; ++I)
        {
            // The ordinal, the wander index and the id all follow the order of placement, starting
            // at 0.
            EXPECT_EQ(Creatures[I].Slice.SpawnOrdinal, I);
            EXPECT_EQ(Creatures[I].WanderIndex, I);
            EXPECT_EQ(Creatures[I].Id, MakeWildCreatureId(WorldId, I));
            EXPECT_DOUBLE_EQ(Creatures[I].Position.Z, -10.0 + Def.BoxHalfExtent.Z + 1.0);
        }
    }
    // A wall beside the first point (the trace misses it, the body would not), a steep ramp under the
    // second and a hole under the third.
    {
        // The single floor gives way to four slabs around a 140 by 140 opening centred on the
        // third point. Its edges lie halfway to the neighbouring points, so those keep ground
        // under their centres.
        const FVector2D Hole = Grid[2];
        Floor->Destroy();
        // Turns minimum and maximum edges into the centre and half extents AddBox takes. Height
        // and thickness match the old floor, so the top stays at -10.
        const auto Slab = [&](double X0, double X1, double Y0, double Y1)
        { AddBox(FVector((X0 + X1) / 2, (Y0 + Y1) / 2, -60), FVector((X1 - X0) / 2, (Y1 - Y0) / 2, 50)); };
        Slab(-3000, 3000, -3000, Hole.Y - 70);
        Slab(-3000, 3000, Hole.Y + 70, 3000);
        Slab(-3000, Hole.X - 70, Hole.Y - 70, Hole.Y + 70);
        Slab(Hole.X + 70, 3000, Hole.Y - 70, Hole.Y + 70);
        // The wall spans 35 to 45 past the first point in X, so a vertical trace at the point
        // itself passes it. From the second point it is 95 or more away, which leaves the ramp as
        // the reason that point is refused.
        AddBox(FVector(Grid[0].X + 40, Grid[0].Y, 300), FVector(5, 20, 400));
        AddBox(FVector(Grid[1].X, Grid[1].Y, 0), FVector(30, 30, 30), FRotator(45, 0, 0));
        ASSERT_EQ(Grid[1].X, Grid[0].X + 140) << "the three points share the first row";
        ASSERT_EQ(Grid[2].X, Grid[0].X + 280);
        auto [Creatures, Points] = Placed(8);
        // Refused points are passed over and the search goes on, so eight creatures still fit, on
        // grid entries 3 to 10.
        EXPECT_EQ(Points, TArray<FVector2D>(Grid.begin() + 3, Grid.begin() + 11));
    }
    // Around the refuge: nothing inside it or its approach boxes.
    {
        // This floor's top is at -10 as well, so the standing height stays the same. Points around
        // the new anchor reach X = -2200 at most, since the radius never exceeds 1400, which keeps
        // them clear of the wall, ramp and hole near the origin.
        AddBox(FVector(-3600, 0, -60), FVector(3000, 3000, 50));
        const FVector RefugeAnchor(-3600, 0, Anchor.Z);
        TArray<FKRVCreatureRecord> Out;
        ASSERT_TRUE(PlaceSyntheticCreatures(World, WorldId, RefugeAnchor, 64, Out));
        TArray<FVector2D> Expected;
        for (const FVector2D& P : AdmissibleGrid(RefugeAnchor))
        {
            // The refuge is tested with the centre of the standing body, not with the ground point
            // below it.
            const FVector Point(P.X, P.Y, -10.0 + Def.BoxHalfExtent.Z + 1.0);
            if (!IsInsideInclusive(GetRefugeBounds(), Point) && !IsInRefugeReservedArea(Point) && Num(Expected) < 64)
                Expected.push_back(P);
        }
        ASSERT_LT(Num(Expected), Num(AdmissibleGrid(RefugeAnchor))) << "the refuge must cover some points";
        TArray<FVector2D> Points;
        for (const FKRVCreatureRecord& C : Out)
            Points.push_back(FVector2D(C.Position.X, C.Position.Y));
        EXPECT_EQ(Points, Expected);
    }
}

TEST_F(Authority, SyntheticLoadRefusals)
{
    OpenStore();
    // Too little ground: a refusal line, nothing written.
    AStaticMeshActor* Patch = AddBox(FVector(0, 0, -60), FVector(150, 150, 50));
    {
        FLogCapture Log;
        // The patch is 300 by 300. In a grid centred on the origin only the four points at 70 on
        // each axis lie above it, too few for eight creatures.
        EXPECT_FALSE(Mode->RunSyntheticLoad(8));
        EXPECT_EQ(Log.CountOf("LogTemp: Error: KRV_SYNTHETIC_LOAD_REJECTED insufficient_physical_space"), 1);
        // These are the values of the freshly opened store: a refusal leaves both the record and
        // its one creature as they were.
        EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, 1);
        EXPECT_EQ(Mode->Store->Record.Creatures.size(), 1u);
        EXPECT_FALSE(Mode->AuthorityActive);
    }
    // With ample ground the placement succeeds, so the next failure can come only from the commit.
    Patch->Destroy();
    AddBox(FVector(0, 0, -60), FVector(3000, 3000, 50));
    // A commit that fails: no line of the load's own, the store frozen.
    {
        // Prepared files were opened before the scope: fail their rename onto the journal name.
        Faults.AddFault({EPlatformFileOp::Rename, "*", 1, -1, EROFS});
        FScopedPlatformFile Scope(Faults);
        FLogCapture Log;
        EXPECT_FALSE(Mode->RunSyntheticLoad(8));
        // The streamed front() is evaluated only when the check fails, which means when there is a
        // line to show.
        EXPECT_TRUE(Log.Lines.empty()) << Log.Lines.front();
        EXPECT_FALSE(Mode->Store->bOpen);
        EXPECT_FALSE(Mode->AuthorityActive);
    }
}

TEST_F(Authority, SyntheticLoadCommitsOnceAndSkipsAPlayedWorld)
{
    OpenStore();
    AddBox(FVector(0, 0, -60), FVector(3000, 3000, 50));
    FLogCapture Log;
    // The sequence number goes from 1 to 2, so the sixteen creatures arrive in one commit. The
    // world's first creature is included in the count and not added to it: the record holds 16,
    // and the serial ends at 15 because ordinals start at 0.
    ASSERT_TRUE(Mode->RunSyntheticLoad(16));
    EXPECT_EQ(Log.CountOf("LogTemp: Display: KRV_SYNTHETIC_NATIVE_ACTORS count=16 human_players_equivalent=0 initial_fixture=1"), 1);
    const FKRVWorldRecord& Live = Mode->Store->Record;
    EXPECT_EQ(Live.LastCommittedLsn, 2);
    EXPECT_EQ(Live.CreatureSpawnSerial, 15);
    ASSERT_EQ(Live.Creatures.size(), 16u);
    EXPECT_EQ(Live.Creatures[0].Id, MakeWildCreatureId(Live.WorldId, 0));
    // Sixteen creatures now: a second load leaves the world alone.
    ASSERT_TRUE(Mode->RunSyntheticLoad(16));
    // The second call also returns true, but it neither commits nor logs. The capture spans both
    // calls, so the count of one covers them together.
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, 2);
    EXPECT_EQ(Log.CountOf("KRV_SYNTHETIC_NATIVE_ACTORS"), 1);
}

TEST_F(Authority, ServerReportText)
{
    FKRVServerReport Report;
    Report.bWorldReady = true;
    Report.ActiveProfiles = 1;
    Report.StoredProfiles = 2;
    Report.Characters = 2;
    Report.LocallyControlledCharacters = 0;
    Report.SimulationSeconds = 12.25;
    // This number is just below 2^53 and must appear digit for digit, with no exponent or
    // rounding.
    Report.LastCommittedLsn = 9007199254740000;
    Report.MaxFPS = 60.0;
    Report.bCheckpointPass = true;
    // The three flags are connected, collision and hidden, in that order. The second body has each
    // of them reversed and is the one counted as dormant.
    Report.Bodies.push_back({"KRVCharacter_0", "0000000A0000000B0000000C0000000D", true, true, false, 200.0});
    Report.Bodies.push_back({"KRVCharacter_1", "00000001000000020000000300000004", false, false, true, 12.3456789});
    // The whole text is compared, so the order of keys and the number of decimals are part of the
    // format: six for health (12.3456789 becomes 12.345679), nine for the seconds and one for the
    // frame rate.
    EXPECT_EQ(FormatServerReport(Report),
              "{\"nativeProtocol\":14,\"dormantBodies\":1,\"bodies\":[{\"actor\":\"KRVCharacter_0\",\"life\":"
              "\"0000000A0000000B0000000C0000000D\",\"connected\":true,\"collision\":true,\"hidden\":false,\"health\":200.000000},"
              "{\"actor\":\"KRVCharacter_1\",\"life\":\"00000001000000020000000300000004\",\"connected\":false,\"collision\":false,"
              "\"hidden\":true,\"health\":12.345679}],\"headless\":true,\"listenDriver\":true,\"worldReady\":true,"
              "\"activeProfiles\":1,\"storedProfiles\":2,\"characters\":2,\"locallyControlledCharacters\":0,"
              "\"simulationSeconds\":12.250000000,\"lastCommittedLsn\":9007199254740000,\"maxFPS\":60.0,"
              "\"stopRequested\":false,\"checkpointPass\":true}");
    // A report without bodies still carries the key, with an empty array.
    EXPECT_NE(FormatServerReport(FKRVServerReport()).find("\"dormantBodies\":0,\"bodies\":[],"), FString::npos);

    // A poller never reads a torn report while it is being replaced, and no pending file is left.
    const FString Dir = FPaths::ProjectSavedDir() + "Report_" + FGuid::NewGuid().ToString() + "/";
    IFileManager::Get().MakeDirectory(Dir, true);
    const FString Path = Dir + "r.json";
    // The file must exist before the reading loop starts, because a read that finds no file is
    // counted as torn.
    ASSERT_TRUE(ReplaceFileAtomically(Path, FormatServerReport(Report)));
    std::atomic<bool> bDone = false;
    std::thread Writer(
        [&]
        {
            // The writer thread changes its own copy; the shared Report is only read while it
            // runs.
            FKRVServerReport Changing = Report;
            while (!bDone)
            {
                Changing.SimulationSeconds += 1.0;
                Changing.Bodies.push_back(Report.Bodies[Changing.Bodies.size() % 2]);
                // The body count climbs to 40 and drops back to 1 before the next write, so short
                // reports regularly replace long ones. An overwrite in place would leave the tail
                // of the long text behind and break the parse.
                if (Changing.Bodies.size() > 40)
                    Changing.Bodies.resize(1);
                ReplaceFileAtomically(Path, FormatServerReport(Changing));
            }
        });
    int32 Torn = 0;
    for (int32 I = 0; I < 1000; ++I)
    {
        FString Text;
        TSharedPtr<FJsonObject> Object;
        if (!FFileHelper::LoadFileToString(Text, Path) || !FJsonSerializer::Deserialize(Text, Object))
            ++Torn;
    }
    // The flag has to be set before the join, or the writer would never end. The join has to come
    // before the folder is listed, or a pending file of a replacement still under way could show
    // up.
    bDone = true;
    Writer.join();
    EXPECT_EQ(Torn, 0);
    TArray<FString> Files;
    IFileManager::Get().FindFiles(Files, Dir, "");
    EXPECT_EQ(Files, TArray<FString>{"r.json"});
    // An unwritable place: false, nothing left behind.
    EXPECT_FALSE(ReplaceFileAtomically(Dir + "missing/r.json", "{}"));

    // The report is replaced by the replacing rename and its folder flushed; a failed rename
    // leaves the previous report whole and no pending file.
    FString Before;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Before, Path));
    // This local object hides the fixture's member of the same name, so the call list holds only
    // what happens from here on.
    FFaultInjectingPlatformFile Faults;
    FScopedPlatformFile Scope(Faults);
    ASSERT_TRUE(ReplaceFileAtomically(Path, Before));
    bool bRenamed = false, bFlushedAfter = false;
    // The calls are walked in the order they were made. A folder flush counts only after the
    // rename onto Path has been seen, since a flush made earlier would not cover the new directory
    // entry.
    for (const FFaultInjectingPlatformFile::FCall& Call : Faults.GetCalls())
    {
        bRenamed |= Call.Op == EPlatformFileOp::RenameReplace && Call.Path == Path;
        bFlushedAfter |= bRenamed && Call.Op == EPlatformFileOp::SyncDirectory;
    }
    EXPECT_TRUE(bRenamed && bFlushedAfter);
    Faults.AddFault({EPlatformFileOp::RenameReplace, "*"});
    // The text offered is a report without bodies, which differs from the one on disk, so a
    // replacement that went through would show in the comparison below.
    EXPECT_FALSE(ReplaceFileAtomically(Path, FormatServerReport(FKRVServerReport())));
    FString After;
    ASSERT_TRUE(FFileHelper::LoadFileToString(After, Path));
    EXPECT_EQ(After, Before);
    Files.clear();
    IFileManager::Get().FindFiles(Files, Dir, "");
    EXPECT_EQ(Files, TArray<FString>{"r.json"});
}

TEST_F(Authority, EndPlayFrozenWritesNothing)
{
    // An active authority saves at the end: one journal record and one snapshot more.
    OpenStore();
    Mode->AuthorityActive = true;
    // Both the file count and the sequence number are taken before EndPlay, so the growth measured
    // is that of the final save alone.
    const int32 Before = WorldFileCount();
    const int64 Lsn = Mode->Store->Record.LastCommittedLsn;
    Mode->EndPlay(EEndPlayReason::Quit);
    EXPECT_FALSE(Mode->AuthorityActive);
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, Lsn + 1);
    EXPECT_GT(WorldFileCount(), Before);

    // A store frozen by a failed commit: nothing is written at the end.
    Mode->AuthorityActive = true;
    {
        Faults.AddFault({EPlatformFileOp::Rename, "*", 1, -1, EROFS});
        FScopedPlatformFile Scope(Faults);
        FLogCapture Log;
        // The failed commit is what freezes the store: it returns false, logs one blocked line and
        // leaves bOpen false.
        EXPECT_FALSE(Mode->CommitWorld(Mode->CopyWorldWithBodies()));
        EXPECT_EQ(Log.CountOf("LogTemp: Error: KRV_SAVE_BLOCKED "), 1);
    }
    ASSERT_FALSE(Mode->Store->bOpen);
    TArray<FString> JournalBefore, SnapshotsBefore, JournalAfter, SnapshotsAfter;
    // The listings are taken after the failed commit, so whatever that attempt left behind is part
    // of the baseline.
    IFileManager::Get().FindFiles(JournalBefore, WorldDir + "/Journal", ".json");
    IFileManager::Get().FindFiles(SnapshotsBefore, WorldDir + "/Snapshots", ".json");
    {
        // The scope with the injected faults has ended, so a write attempted by EndPlay would not
        // be stopped by them; Watch records the calls made in this block.
        FScopedPlatformFile Scope(Watch);
        Mode->EndPlay(EEndPlayReason::Quit);
    }
    EXPECT_FALSE(Mode->AuthorityActive);
    // The store's preparer may still fill its pools on its own thread; the game thread writes nothing.
    for (const FFaultInjectingPlatformFile::FCall& Call : Watch.GetCalls(std::this_thread::get_id()))
        EXPECT_TRUE(Call.Op != EPlatformFileOp::Write && Call.Op != EPlatformFileOp::Rename) << Call.Path;
    IFileManager::Get().FindFiles(JournalAfter, WorldDir + "/Journal", ".json");
    IFileManager::Get().FindFiles(SnapshotsAfter, WorldDir + "/Snapshots", ".json");
    EXPECT_EQ(JournalAfter, JournalBefore);
    EXPECT_EQ(SnapshotsAfter, SnapshotsBefore);
}

namespace
{
// The command line for one scope.
class FScopedCommandLine
{
public:
    // The current line is saved first and Extra is appended to it, so switches already present
    // stay in force. Nested scopes unwind in reverse order, each putting back what it found.
    explicit FScopedCommandLine(const FString& Extra) : Saved(FCommandLine::Get()) { FCommandLine::Set(Saved + " " + Extra); }
    ~FScopedCommandLine() { FCommandLine::Set(Saved); }

private:
    FString Saved;
};
} // namespace

// The headless host's configuration and stop on an isolated world. Configuring makes the engine
// object (its frame-rate cap), which goes with the test's objects.
class HeadlessHost : public Authority
{
protected:
    // The base class goes first because it releases the test's objects, the engine object among
    // them; GEngine would then point at something gone, so it is cleared. The exit request belongs
    // to the process and would otherwise leak into the next test.
    void TearDown() override
    {
        Authority::TearDown();
        GEngine = nullptr;
        FPlatformMisc::ResetExitRequestForTests();
    }

    // SIGTERM takes the stop file's path: the final save, its line and its exit status, once. A world
    // that cannot save exits 2 with the failure line, as the stop file's would.
    void StopOnSignal(bool bFrozen)
    {
        World->SetNetMode(NM_ListenServer);
        // The stop file is named but never created here, so the stop can only come from the
        // signal.
        FScopedCommandLine Line("-KRVHeadlessHost -KRVStopFile=" + WorldDir + "/stop");
        ASSERT_TRUE(Mode->ConfigureHeadlessHost());
        Activate();
        // Read after Activate, so that the final save is the one commit between this value and the
        // number in the stop line.
        const int64 Before = Lsn();
        FLogCapture Log;
        EXPECT_FALSE(Mode->PollHeadlessStop()) << "no signal yet";
        FPlatformMisc::NoteStopSignal();
        // The failure is set up only now, after a healthy start and one quiet poll, so it is the
        // final save that meets it.
        if (bFrozen)
            FailRecordFiles("Journal");
        EXPECT_TRUE(Mode->PollHeadlessStop());
        // The authority is switched off and the exit requested whether or not the save succeeded;
        // only the log line and the exit status differ.
        EXPECT_FALSE(Mode->AuthorityActive);
        EXPECT_TRUE(FPlatformMisc::IsExitRequested());
        if (bFrozen)
        {
            EXPECT_EQ(Log.CountOf("LogTemp: Error: KRV_HOST_STOP_SAVE_FAILED confirmed_records_preserved"), 1);
            EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 2);
        }
        else
        {
            EXPECT_EQ(Log.CountOf(Printf("LogTemp: Display: KRV_HOST_STOP_CONFIRMED lsn=%lld", static_cast<long long>(Before + 1))),
                      1);
            EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 0);
        }
        // Only the first stop counts.
        EXPECT_FALSE(Mode->PollHeadlessStop());
        // The prefix matches the confirmed line and the failed line alike, so one match also rules
        // out a stop that logs both. The capture began after the host was configured, which keeps
        // configuration lines out of the count.
        EXPECT_EQ(Log.CountOf("KRV_HOST_STOP_"), 1);
    }
};

TEST_F(HeadlessHost, HealthyWorldSavesAndExitsZero) { StopOnSignal(false); }
TEST_F(HeadlessHost, FrozenWorldExitsTwo) { StopOnSignal(true); }

// The host starts with a stop file whose folder is missing, but says so once, naming the folder.
TEST_F(HeadlessHost, StopFolderMissingIsAWarning)
{
    World->SetNetMode(NM_ListenServer);
    const FString Base = FPaths::ProjectSavedDir() + "StopFolder_" + FGuid::NewGuid().ToString();
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Base, true));
    // The first folder exists. In the second case two levels are missing, and the warning must
    // name the full parent folder. In the third the parent is the root, which must not be taken
    // for a missing folder once the file name is cut off.
    const struct
    {
        FString StopFile;
        FString MissingFolder; // empty: no Warning
    } Cases[] = {
        {Base + "/stop", ""},
        {Base + "/not/made/stop", Base + "/not/made"},
        {"/stop", ""},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.StopFile);
        // Made anew for each case, so ConfigureHeadlessHost sees one stop file at a time.
        FScopedCommandLine Line("-KRVHeadlessHost -KRVStopFile=" + Case.StopFile);
        FLogCapture Log;
        EXPECT_TRUE(Mode->ConfigureHeadlessHost());
        EXPECT_EQ(Log.CountOf("LogTemp: Warning: "), Case.MissingFolder.empty() ? 0 : 1);
        if (!Case.MissingFolder.empty())
        {
            // The space after the folder is part of the match, so a longer path that merely begins
            // with this folder does not count.
            EXPECT_EQ(Log.CountOf("LogTemp: Warning: KRV_HOST_STOP_FOLDER_MISSING " + Case.MissingFolder + " "), 1);
        }
        EXPECT_EQ(Log.CountOf("KRV_HEADLESS_HOST_STARTED"), 1);
        // Stopping on a signal is enabled in each case, so a host whose stop folder is missing can
        // still be stopped that way.
        EXPECT_TRUE(FPlatformMisc::DoesGameStopOnSignal());
    }
}

