// The renderer on a world in null mode: the HUD every frame, hit boxes, gathering the scene,
// projection, readiness and null-mode screenshots.
#include <gtest/gtest.h>

#include "DrawDebugHelpers.h"
#include "EngineLoop.h"
#include "Screenshot.h"
#include "WarningCapture.h"
#include "WorldRenderer.h"

namespace
{
// The text mixes accented letters with ·, ×, › and →, so both measuring and drawing must cope with
// characters outside ASCII.
const char* const CardText = "Preparando escenario... á é í ó ú ñ Á Ñ Ó · × › →";

// Leaves a known set of canvas items each frame: one rectangle, one text and one line, plus one
// hit box that is not a canvas item. The tests compare the canvas with exactly this set, so adding
// a draw call here changes the counts they expect.
class ACardHUD : public AHUD
{
    DECLARE_CLASS(ACardHUD, AHUD)
    ACardHUD() = default;
    int32 Draws = 0;
    float MeasuredWidth = 0;
    void DrawHUD() override
    {
        ++Draws;
        float H = 0;
        // Uses the same text, font and 1.6 scale as the DrawText below, so the stored width can be
        // checked against the font face's own measurement.
        GetTextSize(CardText, MeasuredWidth, H, GEngine->GetSmallFont(), 1.6f);
        DrawRect(FLinearColor(0, 0, 0, 0.5f), 0, 0, 1280, 800);
        DrawText(CardText, FLinearColor::Yellow, 495, 370, GEngine->GetSmallFont(), 1.6f);
        DrawLine(10, 20, 30, 40, FLinearColor::White, 0.f);
        AddHitBox(FVector2D(10, 10), FVector2D(50, 20), "KRV_CARD", true, 5);
    }
};

// Records what reaches each box; the default click goes through ReceiveHitBoxClick.
class ARecordingHUD : public AHUD
{
    DECLARE_CLASS(ARecordingHUD, AHUD)
    ARecordingHUD() = default;
    // Calls in the order they arrive, so comparing the whole array checks who was called, in what
    // order, and that nobody else was.
    TArray<FString> Received;
    void ReceiveHitBoxClick(FName BoxName) override { Received.push_back("click " + BoxName.ToString()); }
    void NotifyHitBoxRelease(FName BoxName) override { Received.push_back("release " + BoxName.ToString()); }
};

// The two meshes have opposite owner rules, so a single view from this pawn exercises both.
class ARenderTestPawn : public APawn
{
    DECLARE_CLASS(ARenderTestPawn, APawn)
    ARenderTestPawn()
    {
        // Owner-no-see body and only-owner-see arms, as a first-person pawn has.
        Body = CreateDefaultSubobject<UStaticMeshComponent>("Body");
        Body->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cylinder.Cylinder"));
        Body->SetOwnerNoSee(true);
        // Body is the root and Arms hangs from it, so both follow the pawn's transform.
        RootComponent = Body;
        Arms = CreateDefaultSubobject<UStaticMeshComponent>("Arms");
        Arms->SetupAttachment(Body);
        Arms->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        Arms->SetOnlyOwnerSee(true);
    }
    // Kept so that a test can find each mesh's primitive: the scene identifies primitives by
    // component address.
    UStaticMeshComponent* Body = nullptr;
    UStaticMeshComponent* Arms = nullptr;
};

// Chosen by the start URL in Start(), where it is written without the leading A. It gives the
// first player the test pawn and the card HUD.
class ARenderTestMode : public AGameModeBase
{
    DECLARE_CLASS(ARenderTestMode, AGameModeBase)
    ARenderTestMode()
    {
        DefaultPawnClass = ARenderTestPawn::StaticClass();
        HUDClass = ACardHUD::StaticClass();
    }
};
} // namespace

// These pair with the DECLARE_CLASS in each of the four classes and stand at global scope, after
// the unnamed namespace has closed.
IMPLEMENT_CLASS(ACardHUD)
IMPLEMENT_CLASS(ARecordingHUD)
IMPLEMENT_CLASS(ARenderTestPawn)
IMPLEMENT_CLASS(ARenderTestMode)

class WorldRendererTest : public testing::Test
{
protected:
    // The exit request and the screenshot request are static state that outlives a test, so both
    // are reset before anything is built. The renderer is made with default settings, and no test
    // in this fixture changes them.
    void SetUp() override
    {
        FPlatformMisc::ResetExitRequestForTests();
        FScreenshotRequest::Reset();
        FString Error;
        Renderer = std::make_unique<FWorldRenderer>(FRenderDevice::Create(FRenderSettings{}, Error));
        // The engine only gets a raw pointer. The fixture keeps ownership, which is why TearDown
        // clears this pointer before the fixture's members are destroyed.
        EnsureEngine()->Renderer = Renderer.get();
    }
    // Undoes whichever setup the test used: the loop if Start() ran, the separate world if
    // MakeWorld() ran. Worlds go first, then the renderer is unhooked, then the remaining objects
    // are destroyed. GEngine is set to null after its last use here, so the next test does not
    // inherit a stale pointer.
    void TearDown() override
    {
        if (bStarted)
            Loop.Exit();
        if (World)
            World->DestroyWorld(false);
        GEngine->Renderer = nullptr;
        DestroyAllObjects();
        GEngine = nullptr;
        FPlatformMisc::ResetExitRequestForTests();
    }
    // Brings up the full engine loop with a player, pawn and HUD at a step of 1/60 second. Tests
    // that use it take their world from the loop; the World member stays null, so TearDown does
    // not destroy a world that belongs to the loop.
    void Start()
    {
        UseEngineDefaultClassesForTests();
        Loop.Init(ParseStartUrl("Survival?game=RenderTestMode"), 1.0 / 60.0);
        // Set before the assertion below, so that TearDown still exits the loop when no player
        // controller was made.
        bStarted = true;
        PC = Loop.GetWorld()->GetFirstPlayerController();
        ASSERT_TRUE(PC);
    }
    // A world of its own for tests that drive the renderer by hand.
    void MakeWorld() { World = UWorld::CreateWorld(EWorldType::Game, false, "RenderTestWorld"); }
    // Needs MakeWorld() first, since it spawns into World. The shape name fills both halves of the
    // asset path: "Cube" gives /Engine/BasicShapes/Cube.Cube.
    AStaticMeshActor* SpawnMesh(const char* Shape, const FVector& Location)
    {
        AStaticMeshActor* Actor = World->SpawnActor<AStaticMeshActor>(Location, FRotator());
        Actor->GetStaticMeshComponent()->SetStaticMesh(
            LoadObject<UStaticMesh>(nullptr, Printf("/Engine/BasicShapes/%s.%s", Shape, Shape)));
        return Actor;
    }

    std::unique_ptr<FWorldRenderer> Renderer;
    FEngineLoop Loop;
    bool bStarted = false;
    APlayerController* PC = nullptr;
    UWorld* World = nullptr;
};

TEST_F(WorldRendererTest, TheHudDrawsEveryFrameAlsoWhilePausedWithTheSmallFontsMetrics)
{
    Start();
    ACardHUD* HUD = Cast<ACardHUD>(PC->GetHUD());
    ASSERT_TRUE(HUD);
    Loop.Tick();
    Loop.Tick();
    // The pause falls between the second and third tick, so a count of 3 can only be reached if
    // the paused frame draws the HUD as well.
    ASSERT_TRUE(PC->SetPause(true));
    Loop.Tick();
    EXPECT_TRUE(UGameplayStatics::IsGamePaused(PC));
    EXPECT_EQ(HUD->Draws, 3);

    const UCanvas& Canvas = Renderer->GetCanvas();
    EXPECT_EQ(Canvas.SizeX, 1280);
    EXPECT_EQ(Canvas.SizeY, 800);
    // Rectangle, text and line make three. Three frames have been drawn by now, so a canvas that
    // kept old items would hold nine.
    ASSERT_EQ(Num(Canvas.DrawOrder), 3);
    ASSERT_EQ(Num(Canvas.Texts), 1);
    EXPECT_EQ(Canvas.Texts[0].Text, CardText);
    EXPECT_EQ(Canvas.Texts[0].Font, GetSmallFontFace()) << "the engine's small font is the small face";
    EXPECT_EQ(Canvas.Texts[0].Position, FVector2D(495, 370)) << "positions are never scaled";
    float Width = 0;
    float Height = 0;
    // The expected width comes from the font face rather than from a fixed number, so the check
    // still holds if the glyph metrics change.
    GetSmallFontFace()->MeasureText(CardText, 1.6f, Width, Height);
    EXPECT_FLOAT_EQ(HUD->MeasuredWidth, Width);
    EXPECT_FLOAT_EQ(Canvas.Lines[0].Thickness, 0.f);
    ASSERT_EQ(Num(HUD->GetHitBoxes()), 1) << "boxes are registered anew each frame";
    int32 X = 0;
    int32 Y = 0;
    PC->GetViewportSize(X, Y);
    EXPECT_EQ(X, 1280);
    EXPECT_EQ(Y, 800);
}

// Dispatch walks the boxes under the point from high to low priority and stops after the first one
// that consumes. Equal priorities keep the order in which they were added.
TEST_F(WorldRendererTest, HitBoxDispatchFollowsPriorityOrderConsumingAndInclusiveEdges)
{
    MakeWorld();
    ARecordingHUD* HUD = World->SpawnActor<ARecordingHUD>();
    // These first four boxes cover the same square and are not added in priority order. HighA and
    // HighB share priority 10 and only HighB consumes, so a click reaches those two and stops
    // before AfterConsumer at 5 and Low at 1.
    HUD->AddHitBox(FVector2D(0, 0), FVector2D(100, 100), "Low", false, 1);
    HUD->AddHitBox(FVector2D(0, 0), FVector2D(100, 100), "HighA", false, 10);
    HUD->AddHitBox(FVector2D(0, 0), FVector2D(100, 100), "HighB", true, 10);
    HUD->AddHitBox(FVector2D(0, 0), FVector2D(100, 100), "AfterConsumer", false, 5);
    // Spans 50 to 60 on both axes with the top priority, but does not consume, so HighA and HighB
    // still get the click after it.
    HUD->AddHitBox(FVector2D(50, 50), FVector2D(10, 10), "Small", false, 20);
    HUD->AddHitBox(FVector2D(200, 200), FVector2D(10, 10), "Far", true, 0);
    HUD->AddHitBox(FVector2D(300, 300), FVector2D(10, 10), "OpenA", false, 0);
    HUD->AddHitBox(FVector2D(300, 300), FVector2D(10, 10), "OpenB", false, 0);
    HUD->AddHitBox(FVector2D(300, 300), FVector2D(10, 10), "OpenTop", false, 3);
    const struct
    {
        FVector2D Point;
        EInputEvent Event;
        // An empty list also means that the dispatch must return false; otherwise it must return
        // true.
        TArray<FString> Expected;
    } Cases[] = {
        {FVector2D(10, 10), IE_Pressed, {"click HighA", "click HighB"}},
        {FVector2D(55, 55), IE_Pressed, {"click Small", "click HighA", "click HighB"}},
        {FVector2D(60, 60), IE_Pressed, {"click Small", "click HighA", "click HighB"}}, // far corner, inclusive
        {FVector2D(100, 100), IE_Pressed, {"click HighA", "click HighB"}},
        {FVector2D(0, 0), IE_Released, {"release HighA", "release HighB"}},
        {FVector2D(100.01, 50), IE_Pressed, {}},
        {FVector2D(205, 210), IE_Released, {"release Far"}},
        {FVector2D(-1, 5), IE_Pressed, {}},
        // Nothing consumes: every box, the higher priority first, equal ones in the order added.
        {FVector2D(305, 305), IE_Pressed, {"click OpenTop", "click OpenA", "click OpenB"}},
    };
    for (const auto& Case : Cases)
    {
        // Cleared for each case, because the HUD would otherwise carry over the calls of the case
        // before.
        HUD->Received.clear();
        EXPECT_EQ(HUD->UpdateAndDispatchHitBoxClickEvents(Case.Point, Case.Event), !Case.Expected.empty());
        EXPECT_EQ(HUD->Received, Case.Expected) << Case.Point.X << "," << Case.Point.Y;
    }
    // A name is registered once per frame; a new frame starts without boxes.
    HUD->AddHitBox(FVector2D(0, 0), FVector2D(1000, 1000), "Far", true, 100);
    HUD->Received.clear();
    // The second "Far" would cover this point at priority 100. Receiving nothing shows that it was
    // refused rather than replacing the first, which ends at 210.
    HUD->UpdateAndDispatchHitBoxClickEvents(FVector2D(500, 500), IE_Pressed);
    EXPECT_TRUE(HUD->Received.empty());
    // This HUD adds no boxes of its own while drawing, so the list stays empty after the reset.
    HUD->PostRender();
    EXPECT_TRUE(HUD->GetHitBoxes().empty());
}

TEST_F(WorldRendererTest, TheSceneHoldsVisibleMeshesWithMaterialAndVertexColoursAndOneFrameOfDebugLines)
{
    Start();
    UWorld* GameWorld = Loop.GetWorld();
    AStaticMeshActor* Gold = GameWorld->SpawnActor<AStaticMeshActor>(FVector(300, 0, 50), FRotator());
    Gold->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Gold->GetStaticMeshComponent()->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, "/Game/Materials/M_Gold.M_Gold"));
    AStaticMeshActor* Hidden = GameWorld->SpawnActor<AStaticMeshActor>(FVector(300, 300, 50), FRotator());
    Hidden->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Hidden->GetStaticMeshComponent()->SetHiddenInGame(true);
    AActor* Camp = GameWorld->SpawnActor<AActor>();
    UProceduralMeshComponent* Proc = NewObject<UProceduralMeshComponent>(Camp, nullptr, "Proc");
    Camp->SetRootComponent(Proc);
    Proc->RegisterComponent();
    // One triangle with a different colour at each corner. Normals, texture coordinates and
    // tangents are left empty and no collision is built.
    Proc->CreateMeshSection_LinearColor(0, {FVector(0, 0, 0), FVector(0, 100, 0), FVector(0, 0, 100)}, {0, 1, 2}, {}, {},
                                        {FLinearColor::Red, FLinearColor::Green, FLinearColor::Blue}, {}, false);
    // Not persistent and with a lifetime of -1, so the lines belong to the next frame only.
    DrawDebugBox(GameWorld, FVector(-2000, 2000, -8), FVector(1200, 1200, 1), FColor::Yellow, false, -1.f, 0, 3.f);
    Loop.Tick();

    // Held by reference, so the checks after each later tick read that tick's scene. Pointers into
    // its Primitives do not carry over in the same way, so Find is called again after every tick.
    const FRenderScene& Scene = Renderer->GetLastScene();
    // Matches on the component's address and returns null for a component that was not gathered.
    const auto Find = [&](const void* Id) -> const FRenderPrimitive*
    {
        for (const FRenderPrimitive& P : Scene.Primitives)
            if (P.Id == Id)
                return &P;
        return nullptr;
    };
    const FRenderPrimitive* GoldCube = Find(Gold->GetStaticMeshComponent());
    ASSERT_TRUE(GoldCube);
    EXPECT_EQ(GoldCube->MaterialColor, LoadObject<UMaterialInterface>(nullptr, "/Game/Materials/M_Gold.M_Gold")->BaseColor);
    // Comparing pointers, not contents, proves that components using the same asset share one
    // mesh.
    EXPECT_EQ(GoldCube->Mesh, GetRenderMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube")))
        << "one render mesh per asset";
    EXPECT_TRUE(GoldCube->Transform.GetLocation().Equals(FVector(300, 0, 50)));
    EXPECT_FALSE(Find(Hidden->GetStaticMeshComponent())) << "hidden in game";
    const FRenderPrimitive* Section = Find(Proc);
    ASSERT_TRUE(Section);
    EXPECT_FALSE(Section->bStaticMesh);
    ASSERT_EQ(Section->Mesh->Vertices.size(), 3u);
    // Vertex 1 was given green, so its second channel must be 1.
    EXPECT_FLOAT_EQ(Section->Mesh->Vertices[1].Color[1], 1.f) << "vertex colour kept";
    EXPECT_EQ(Num(Scene.DebugLines), 12);
    // The section is rebuilt only when it changes.
    const std::shared_ptr<const FMeshData> SectionMesh = Section->Mesh;
    // SectionMesh still holds a reference during this tick. A rebuilt mesh therefore could not
    // reuse the old address, and equal pointers really mean that the mesh was kept.
    Loop.Tick();
    ASSERT_TRUE(Find(Proc));
    EXPECT_EQ(Find(Proc)->Mesh, SectionMesh);
    EXPECT_TRUE(Scene.DebugLines.empty()) << "debug lines last one frame";
    Proc->SetMeshSectionVisible(0, false);
    Loop.Tick();
    EXPECT_FALSE(Find(Proc)) << "a hidden section is not drawn";

    // The pawn's owner-no-see body is hidden from its own view, its only-owner-see arms shown.
    ARenderTestPawn* Pawn = Cast<ARenderTestPawn>(PC->GetPawn());
    ASSERT_TRUE(Pawn);
    EXPECT_EQ(Scene.View.ViewOwner, Pawn);
    ASSERT_TRUE(Find(Pawn->Body) && Find(Pawn->Arms));
    // Both meshes are in the scene, as the assertion above requires. The owner rules are applied
    // per view by IsPrimitiveVisibleToView, not while gathering.
    EXPECT_FALSE(IsPrimitiveVisibleToView(*Find(Pawn->Body), Scene.View));
    EXPECT_TRUE(IsPrimitiveVisibleToView(*Find(Pawn->Arms), Scene.View));
}

TEST_F(WorldRendererTest, DebugBoxesAreTwelveEdgesForTheNextFrame)
{
    MakeWorld();
    DrawDebugBox(World, FVector(0, 0, 0), FVector(10, 20, 30), FColor::Yellow, false, -1.f, 0, 3.f);
    DrawDebugLine(World, FVector(0, 0, 0), FVector(1, 0, 0), FColor::Red, false, -1.f, 0, 2.f);
    const TArray<FDebugLineRecord>& Pending = GetPendingDebugLines(World);
    // Twelve box edges come first, then the single line, which is why the loop below stops at 12.
    ASSERT_EQ(Num(Pending), 13);
    double Length = 0;
    for (int32 I = 0; I < 12; ++I)
    {
        Length += (Pending[static_cast<size_t>(I)].End - Pending[static_cast<size_t>(I)].Start).Size();
        EXPECT_FLOAT_EQ(Pending[static_cast<size_t>(I)].Thickness, 3.f);
    }
    // The extent is half the size, so (10, 20, 30) gives edges of 20, 40 and 60. There are four of
    // each: 4 * 120 = 480.
    EXPECT_NEAR(Length, 4 * (20 + 40 + 60), 1e-6);
    EXPECT_EQ(Pending[0].Color, FLinearColor(1, 1, 0, 1));
    // Rendering moves the pending lines into the scene and leaves the pending list empty, so they
    // cannot show up twice.
    Renderer->RenderFrame(World, 0.f);
    EXPECT_EQ(Num(Renderer->GetLastScene().DebugLines), 13);
    EXPECT_TRUE(GetPendingDebugLines(World).empty());
}

TEST_F(WorldRendererTest, ProjectionFollowsThePlayersViewAt1280x800)
{
    Start();
    FVector Eye;
    FRotator Rotation;
    PC->GetPlayerViewPoint(Eye, Rotation);
    // The test points are built from the view's own axes, so the expected pixels do not depend on
    // where the player starts.
    const FVector Forward = Rotation.Vector();
    const FVector Right = Rotation.GetRightVector();
    const struct
    {
        FVector Location;
        // True means in front of the eye, not inside the viewport. The third case lands at x = 640
        // - 1920 = -1280, left of the screen, and still counts; only the point behind the eye
        // fails.
        bool bOnScreen;
        FVector2D Expected;
    } Cases[] = {
        {Eye + Forward * 1000, true, FVector2D(640, 400)},
        // A 90 degree field across the width: 45 degrees to the side is the right edge.
        {Eye + Forward * 1000 + Right * 1000, true, FVector2D(1280, 400)},
        {Eye + Forward * 1000 - Right * 3000, true, FVector2D(640 - 3 * 640, 400)},
        {Eye - Forward * 100, false, FVector2D()},
    };
    for (const auto& Case : Cases)
    {
        FVector2D Screen;
        EXPECT_EQ(PC->ProjectWorldLocationToScreen(Case.Location, Screen), Case.bOnScreen);
        // For a failed projection only the return value is checked; the output point is left
        // unexamined.
        if (Case.bOnScreen)
        {
            EXPECT_NEAR(Screen.X, Case.Expected.X, 1e-3);
            EXPECT_NEAR(Screen.Y, Case.Expected.Y, 1e-3);
        }
    }
}

TEST_F(WorldRendererTest, NullModeReadinessTurnsTrueOneFrameAfterTheMeshesAppear)
{
    MakeWorld();
    Renderer->RenderFrame(World, 0.f);
    EXPECT_FALSE(Renderer->IsPresentationReady(World)) << "no static mesh: never ready";
    AStaticMeshActor* Floor = SpawnMesh("Cube", FVector(0, 0, -60));
    UStaticMeshComponent* Mesh = Floor->GetStaticMeshComponent();
    // Spawning alone creates no proxy; the next rendered frame does. Readiness has to stay false
    // in between.
    EXPECT_FALSE(Mesh->HasRenderProxy());
    EXPECT_FALSE(Renderer->IsPresentationReady(World));
    Renderer->RenderFrame(World, 0.f);
    EXPECT_TRUE(Mesh->HasRenderProxy());
    // With the proxy present, no pipeline work, shader jobs or cache entries may be outstanding
    // either when readiness is reported.
    EXPECT_FALSE(Mesh->CheckPSOPrecachingAndBoostPriority());
    EXPECT_EQ(GEngine->GetOutstandingShaderJobs(), 0u);
    EXPECT_EQ(GEngine->GetPipelineCacheRemaining(), 0u);
    EXPECT_TRUE(Renderer->IsPresentationReady(World));

    // A new mesh makes it wait for the next frame; hidden ones and empty components do not count.
    AStaticMeshActor* Rock = SpawnMesh("Sphere", FVector(200, 0, 0));
    SpawnMesh("Cone", FVector(400, 0, 0))->SetActorHiddenInGame(true);
    World->SpawnActor<AStaticMeshActor>(FVector(600, 0, 0), FRotator());
    // Rock has not been through a frame yet, so it alone takes readiness back to false.
    EXPECT_FALSE(Renderer->IsPresentationReady(World));
    Renderer->RenderFrame(World, 0.f);
    EXPECT_TRUE(Renderer->IsPresentationReady(World));
    // The cube is still there, so removing the sphere must leave the world ready.
    Rock->Destroy();
    Renderer->RenderFrame(World, 0.f);
    EXPECT_TRUE(Renderer->IsPresentationReady(World));
}

TEST_F(WorldRendererTest, NullModeScreenshotsWriteNothingAndWarnOnce)
{
    MakeWorld();
    SpawnMesh("Cube", FVector());
    // Must be in place before the first frame, since that is the frame that warns.
    FScopedWarningCapture Warnings;
    const FString Path = FPaths::Combine(FPaths::ProjectSavedDir(), "NullShot/shot.png");
    FScreenshotRequest::RequestScreenshot(Path, true, false);
    Renderer->RenderFrame(World, 0.f);
    // The second frame shows that the request was dropped after the first; a request still pending
    // would add another warning.
    Renderer->RenderFrame(World, 0.f);
    ASSERT_EQ(Num(Warnings.Lines), 1);
    EXPECT_NE(Warnings.Lines[0].find(Path), FString::npos);
    EXPECT_FALSE(FScreenshotRequest::IsScreenshotRequested());
    EXPECT_FALSE(IFileManager::Get().FileExists(Path));
}
