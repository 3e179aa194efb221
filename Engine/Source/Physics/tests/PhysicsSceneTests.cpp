// Scene queries: tie rule, broad phase against every shape, repeatability, profiles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "CollisionProfile.h"
#include "Paths.h"
#include "PhysicsScene.h"
#include "RandomStream.h"

namespace
{
// Accepts each proxy, so geometry and the tie rule alone decide a query. Its address also serves
// as a second distinct key in the tie test.
const FPhysicsScene::FFilter All = [](const FPhysicsProxy&) { return true; };

// The same seed builds the same scene. Callers address the proxies by loop index, which relies on
// an empty scene handing out the handles 0, 1, 2 and so on.
void FillRandomScene(FPhysicsScene& Scene, int32 Count, int32 Seed)
{
    FRandomStream R(Seed);
    // Built once and shared by the hulls of all calls; each hull gets its own placement and the
    // same non-uniform scale.
    static const auto Cylinder = FConvexHullData::MakeCylinder(32);
    for (int32 I = 0; I < Count; ++I)
    {
        const FVector C(R.FRandRange(-2000, 2000), R.FRandRange(-2000, 2000), R.FRandRange(-200, 400));
        const FQuat Q = FRotator(R.FRandRange(-40, 40), R.FRandRange(0, 360), R.FRandRange(-40, 40)).Quaternion();
        TArray<FConvexShape> Shapes;
        // The four kinds take turns, so a scene of 300 holds 75 boxes, 75 spheres, 75 capsules and
        // 75 hulls.
        switch (I % 4)
        {
        case 0:
            Shapes.push_back(FConvexShape::MakeBox(C, Q, FVector(R.FRandRange(5, 200), R.FRandRange(5, 200), R.FRandRange(5, 100))));
            break;
        case 1:
            Shapes.push_back(FConvexShape::MakeSphere(C, R.FRandRange(5, 80)));
            break;
        case 2:
            Shapes.push_back(FConvexShape::MakeCapsule(C, Q, 34, 88));
            break;
        default:
            Shapes.push_back(FConvexShape::MakeHull(*Cylinder, FTransform(Q, C, FVector(0.5, 0.8, 1.5))));
            break;
        }
        // The key is a made-up pointer that is not dereferenced here; adding 1 keeps the first one
        // from being null.
        Scene.AddProxy(reinterpret_cast<const void*>(static_cast<intptr_t>(I + 1)), std::move(Shapes));
    }
}

// Stricter than comparing doubles with ==, which takes 0.0 and -0.0 as equal and a NaN as
// different from itself. The proxies are compared by address, so both hits must come from the same
// scene.
bool SameBits(const FSceneHit& A, const FSceneHit& B)
{
    auto Bits = [](const FShapeHit& H) {
        const double V[] = {H.Time, H.ImpactPoint.X, H.ImpactPoint.Y, H.ImpactPoint.Z, H.Normal.X, H.Normal.Y, H.Normal.Z, H.PenetrationDepth};
        // Eight words take the doubles and the ninth the penetration flag, which is set by itself
        // because it is not a double.
        std::array<uint64, 9> Out{};
        std::memcpy(Out.data(), V, sizeof(V));
        Out[8] = H.bStartPenetrating;
        return Out;
    };
    return A.Proxy == B.Proxy && Bits(A.Hit) == Bits(B.Hit);
}
} // namespace

TEST(PhysicsScene, EqualContactTimesGoToTheProxyRegisteredFirst)
{
    FPhysicsScene Scene;
    // Two coincident walls and a third one registered in between at the same face, then the first re-registered.
    const FConvexShape Wall = FConvexShape::MakeBox(FVector(100, 0, 0), FQuat::Identity, FVector(10, 100, 100));
    const int32 First = Scene.AddProxy(&Scene, {Wall});
    const int32 Second = Scene.AddProxy(&All, {Wall});
    FSceneHit Hit;
    for (int32 Round = 0; Round < 2; ++Round)
    {
        // The near face is at X = 90 (100 - 10), so both walls are met at time 90 / 200 = 0.45 and
        // only the order of registration can choose between them.
        ASSERT_TRUE(Scene.LineTrace(FVector(0, 0, 0), FVector(200, 0, 0), All, Hit));
        EXPECT_EQ(Hit.Proxy, Scene.GetProxy(Round == 0 ? First : Second));
        // The sphere touches when its centre reaches X = 85, at time 85 / 200 = 0.425, again the
        // same for both walls.
        ASSERT_TRUE(Scene.Sweep(FConvexShape::MakeSphere(FVector(0, 0, 0), 5), FVector(200, 0, 0), All, Hit));
        EXPECT_EQ(Hit.Proxy, Scene.GetProxy(Round == 0 ? First : Second));
        // Removing and adding the first again makes it the latest registration.
        Scene.RemoveProxy(First);
        // The first wall gets its old handle back although it is now the younger one. In round 1
        // the second wall must therefore win despite its higher handle, which shows that ties do
        // not go by handle.
        EXPECT_EQ(Scene.AddProxy(&Scene, {Wall}), First);
    }
}

TEST(PhysicsScene, BroadPhaseGivesTheSameAnswersAsEveryShapeAndRepeatsBitForBit)
{
    FPhysicsScene Scene;
    FillRandomScene(Scene, 300, 17);
    // Move and remove some, so the tree has seen updates.
    FRandomStream R(5);
    // The updates must come before the removals, as some handles are in both series: 14 is moved
    // here and removed below, and in the other order it would be updated after its removal.
    for (int32 H = 0; H < 300; H += 7)
        Scene.UpdateProxy(H, {FConvexShape::MakeBox(FVector(R.FRandRange(-2000, 2000), R.FRandRange(-2000, 2000), 0),
                                                    FQuat::Identity, FVector(30, 30, 30))});
    for (int32 H = 3; H < 300; H += 11)
        Scene.RemoveProxy(H);
    int32 Hits = 0;
    for (int32 Q = 0; Q < 300; ++Q)
    {
        const FVector Start(R.FRandRange(-2500, 2500), R.FRandRange(-2500, 2500), R.FRandRange(-300, 500));
        const FVector End(R.FRandRange(-2500, 2500), R.FRandRange(-2500, 2500), R.FRandRange(-300, 500));
        const FConvexShape Box = FConvexShape::MakeBox(Start, FRotator(0, R.FRandRange(0, 90), 0).Quaternion(), FVector(30, 20, 40));
        // Three hits but four flags: the overlap test returns yes or no only, so its result is
        // checked apart from the loop over the hits.
        FSceneHit Tree[3], Brute[3];
        bool bTree[4], bBrute[4];
        // Pass 0 asks through the tree and pass 1 tests each shape, on the same scene with the
        // same inputs, so a difference can come from the broad phase alone.
        for (int32 Pass = 0; Pass < 2; ++Pass)
        {
            Scene.SetUseBroadPhase(Pass == 0);
            FSceneHit* Out = Pass == 0 ? Tree : Brute;
            bool* Got = Pass == 0 ? bTree : bBrute;
            Got[0] = Scene.LineTrace(Start, End, All, Out[0]);
            // Sweep takes the motion, not the end point: the box already stands at Start.
            Got[1] = Scene.Sweep(Box, End - Start, All, Out[1]);
            Got[2] = Scene.Sweep(FConvexShape::MakeCapsule(Start, FQuat::Identity, 34, 88), End - Start, All, Out[2]);
            Got[3] = Scene.OverlapAny(Box, All);
        }
        for (int32 K = 0; K < 3; ++K)
        {
            EXPECT_EQ(bTree[K], bBrute[K]) << "query " << Q << " kind " << K;
            // Misses are compared as well, so both ways must also leave the same contents in the
            // hit when nothing was met.
            EXPECT_TRUE(SameBits(Tree[K], Brute[K])) << "query " << Q << " kind " << K;
            Hits += bTree[K];
        }
        EXPECT_EQ(bTree[3], bBrute[3]);
        // The same query again answers bit for bit the same.
        Scene.SetUseBroadPhase(true);
        // A new hit, so nothing is carried over from before. It is compared with Tree[1], the box
        // sweep of pass 0; the queries run since then must not have influenced the answer.
        FSceneHit Again;
        Scene.Sweep(Box, End - Start, All, Again);
        EXPECT_TRUE(SameBits(Again, Tree[1]));
    }
    EXPECT_GT(Hits, 100); // the scene is dense enough to mean something
}

TEST(CollisionProfiles, ProjectTableMatchesTheDocumentedProfiles)
{
    const FCollisionProfileTable& T = FCollisionProfileTable::Get();
    // Starts at a value that is no channel, so a lookup that reports success without writing the
    // result fails the next check.
    ECollisionChannel Camp = ECC_MAX;
    ASSERT_TRUE(T.FindChannel("Camp", Camp));
    EXPECT_EQ(Camp, ECC_GameTraceChannel1);
    EXPECT_EQ(T.GetDefaultResponse(ECC_GameTraceChannel1), ECR_Block);
    const struct
    {
        const char* Name;
        ECollisionEnabled::Type Enabled;
        ECollisionChannel Type;
        // Indexed by channel number. A row with too few values still compiles and the rest become
        // the enumerator with value zero, so a new channel needs a value in each row.
        ECollisionResponse Responses[ECC_MAX]; // WorldStatic .. Camp
    } Want[] = {
        {"NoCollision", ECollisionEnabled::NoCollision, ECC_WorldStatic, {ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore}},
        {"BlockAll", ECollisionEnabled::QueryAndPhysics, ECC_WorldStatic, {ECR_Block, ECR_Block, ECR_Block, ECR_Block, ECR_Block, ECR_Block, ECR_Block}},
        {"BlockAllDynamic", ECollisionEnabled::QueryAndPhysics, ECC_WorldDynamic, {ECR_Block, ECR_Block, ECR_Block, ECR_Block, ECR_Block, ECR_Block, ECR_Block}},
        {"OverlapAllDynamic", ECollisionEnabled::QueryOnly, ECC_WorldDynamic, {ECR_Overlap, ECR_Overlap, ECR_Overlap, ECR_Overlap, ECR_Overlap, ECR_Overlap, ECR_Overlap}},
        {"Pawn", ECollisionEnabled::QueryAndPhysics, ECC_Pawn, {ECR_Block, ECR_Block, ECR_Block, ECR_Ignore, ECR_Block, ECR_Block, ECR_Block}},
        {"Spectator", ECollisionEnabled::QueryOnly, ECC_Pawn, {ECR_Block, ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore, ECR_Ignore}},
    };
    // Together with the lookups below this makes the match exact: a profile added to the project
    // without a row here fails too.
    EXPECT_EQ(T.GetProfiles().size(), std::size(Want));
    for (const auto& W : Want)
    {
        const FCollisionProfile* P = T.Find(FName(W.Name));
        // Stops the test here, since the checks below dereference P.
        ASSERT_NE(P, nullptr) << W.Name;
        EXPECT_EQ(P->Enabled, W.Enabled) << W.Name;
        EXPECT_EQ(P->ObjectType, W.Type) << W.Name;
        for (int32 C = 0; C < ECC_MAX; ++C)
            EXPECT_EQ(P->Responses.GetResponse(ECollisionChannel(C)), W.Responses[C]) << W.Name << " channel " << C;
    }
    EXPECT_NE(T.Find(FName("blockall")), nullptr); // names ignore case
}

TEST(CollisionProfiles, MalformedOrUnknownEntriesAreRefusedByName)
{
    // Each pair is a key and its value. The profile values fail in turn by a missing object type,
    // an unknown enabled mode, an unknown field, an unknown channel, an unknown response, a
    // missing closing bracket and missing brackets altogether.
    const char* const Bad[][2] = {
        {"Profiles", "(Name=\"X\",CollisionEnabled=QueryOnly)"},
        {"Profiles", "(Name=\"X\",CollisionEnabled=Sometimes,ObjectTypeName=\"Pawn\")"},
        {"Profiles", "(Name=\"X\",CollisionEnabled=QueryOnly,ObjectTypeName=\"Pawn\",Colour=Red)"},
        {"Profiles", "(Name=\"X\",CollisionEnabled=QueryOnly,ObjectTypeName=\"Pawn\",CustomResponses=((Channel=\"Nowhere\",Response=ECR_Block)))"},
        {"Profiles", "(Name=\"X\",CollisionEnabled=QueryOnly,ObjectTypeName=\"Pawn\",CustomResponses=((Channel=\"Pawn\",Response=Maybe)))"},
        {"Profiles", "(Name=\"X\",CollisionEnabled=QueryOnly,ObjectTypeName=\"Pawn\""},
        {"Profiles", "Name=X"},
        {"DefaultChannelResponses", "(Channel=ECC_Pawn,DefaultResponse=ECR_Block,Name=\"Mine\")"},
        {"ChannelRedirects", "(OldName=\"A\",NewName=\"B\")"},
    };
    for (const auto& B : Bad)
    {
        // A new table for each entry: several share the name X, and in a common table a later one
        // might be refused as a duplicate instead of for its own error.
        FCollisionProfileTable T;
        FString Error;
        EXPECT_FALSE(T.Parse({{B[0], B[1]}}, Error)) << B[1];
        // The message must contain the key of the refused entry, so that a reader can find it in
        // the configuration.
        EXPECT_NE(Error.find(B[0]), FString::npos) << Error;
    }
    FCollisionProfileTable T;
    FString Error;
    // Both entries are well formed and their names differ only in case, so the duplicate name is
    // the one reason left to refuse them.
    EXPECT_FALSE(T.Parse({{"Profiles", "(Name=\"A\",CollisionEnabled=QueryOnly,ObjectTypeName=\"Pawn\")"},
                          {"Profiles", "(Name=\"a\",CollisionEnabled=QueryOnly,ObjectTypeName=\"Pawn\")"}},
                         Error));
    EXPECT_NE(Error.find("duplicate"), FString::npos);
}

#include "Logging.h"
#include "PhysicsQueryGuard.h"

namespace
{
// User is the pointer handed to SetHook and must point to an int32. Only lines containing both
// words count, so unrelated log output does not change the result.
void CountWarning(const FString& Line, void* User)
{
    if (Line.find("Warning:") != FString::npos && Line.find("refused") != FString::npos)
        ++*static_cast<int32*>(User);
}
// The default argument is evaluated where GuardedQuery is called, so each call written in the test
// is a site of its own. Taking the location inside the body would merge them all into one.
bool GuardedQuery(const FVector& V, const std::source_location Site = std::source_location::current())
{
    return PhysicsQueryGuard::Accept("LineTraceSingleByChannel", {V}, FQuat::Identity, Site);
}
} // namespace

TEST(PhysicsQueryGuard, BadInputIsRefusedWithOneWarningPerSitePerSecond)
{
    int32 Warnings = 0;
    FLog::SetHook(&CountWarning, &Warnings);
    const double Nan = std::numeric_limits<double>::quiet_NaN();
    // Exactly 1e7 is still accepted, with either sign; the 10000001 tried further down is already
    // refused.
    EXPECT_TRUE(GuardedQuery(FVector(1.e7, -1.e7, 0)));
    // All five calls come from one place in the source and are expected to fall within one second,
    // so they add a single warning.
    for (int32 I = 0; I < 5; ++I)
        EXPECT_FALSE(GuardedQuery(FVector(Nan, 0, 0))); // one site, five calls
    EXPECT_FALSE(GuardedQuery(FVector(0, 1.0000001e7, 0))); // another site
    // The vector is fine here; the NaN in the rotation alone must cause the refusal.
    EXPECT_FALSE(PhysicsQueryGuard::Accept("SweepSingleByChannel", {FVector()}, FQuat(0, 0, 0, Nan), std::source_location::current()));
    // The hook holds the address of a local variable, so it has to be removed before the test
    // returns. The checks above are EXPECTs, which do not leave the function early and skip this.
    FLog::SetHook(nullptr, nullptr);
    // One warning from the loop, one from the coordinate beyond the limit and one from the
    // rotation.
    EXPECT_EQ(Warnings, 3);
}
