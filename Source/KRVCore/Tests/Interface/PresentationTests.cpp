// Presentation readiness on isolated worlds drawn by the null renderer, with a test wall clock.
#include <gtest/gtest.h>

#include "Assets.h"
#include "GameFramework.h"
#include "Interface/KRVPresentation.h"
#include "Pawn/KRVWallClock.h"
#include "WorldRenderer.h"

namespace
{
// The readiness lines logged while it lives.
class FReadinessLines
{
public:
    FReadinessLines() { FLog::SetHook(&Capture, this); }
    ~FReadinessLines() { FLog::SetHook(nullptr, nullptr); }
    TArray<FString> Take() { return std::exchange(Lines, {}); }

private:
    static void Capture(const FString& Line, void* User)
    {
        const size_t At = Line.find("KRV_PRESENTATION_");
        if (At != FString::npos)
            static_cast<FReadinessLines*>(User)->Lines.push_back(Line.substr(At));
    }
    TArray<FString> Lines;
};

class Presentation : public testing::Test
{
protected:
    double Now = 0.0;
    FKRVScopedWallClock Clock{[this] { return Now; }};
    std::unique_ptr<FWorldRenderer> Renderer;
    UWorld* World = nullptr;

    void SetUp() override
    {
        ResetPresentationReadinessForTests();
        Renderer = std::make_unique<FWorldRenderer>(CreateNullRenderDevice(FRenderSettings{}));
        EnsureEngine()->Renderer = Renderer.get();
        World = UWorld::CreateWorld(EWorldType::Game, false, "PresentationWorld");
    }
    void TearDown() override
    {
        World->DestroyWorld(false);
        GEngine->Renderer = nullptr;
        DestroyAllObjects();
        GEngine = nullptr;
        ResetPresentationReadinessForTests();
    }
    AStaticMeshActor* SpawnMesh(UWorld* In, const FVector& At)
    {
        AStaticMeshActor* Actor = In->SpawnActor<AStaticMeshActor>(At, FRotator());
        Actor->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        return Actor;
    }
    void Frame() { Renderer->RenderFrame(World, 1.f / 60.f); }
};

TEST_F(Presentation, Readiness)
{
    FReadinessLines Log;

    // A scene without static meshes is never ready; PREPARING at most every 5 s (strictly more).
    struct FStep
    {
        double At;
        bool bLine;
    };
    for (const FStep& S : {FStep{0.0, true}, FStep{2.0, false}, FStep{5.0, false}, FStep{5.01, true}, FStep{9.0, false}})
    {
        Now = S.At;
        EXPECT_FALSE(IsPresentationReady()) << S.At;
        const TArray<FString> Lines = Log.Take();
        EXPECT_EQ(Lines.size(), S.bLine ? 1u : 0u) << S.At;
        if (S.bLine && !Lines.empty())
        {
            EXPECT_EQ(Lines[0], "KRV_PRESENTATION_PREPARING meshes=0 pending=0 first= backgroundRequests=0 cacheRemaining=0");
        }
    }

    // One mesh: pending until a frame carried it, then ready one second after the first clear call.
    AStaticMeshActor* First = SpawnMesh(World, FVector(0, 0, 0));
    Now = 20.0;
    EXPECT_FALSE(IsPresentationReady());
    const TArray<FString> Pending = Log.Take();
    ASSERT_EQ(Pending.size(), 1u);
    EXPECT_EQ(Pending[0], "KRV_PRESENTATION_PREPARING meshes=1 pending=1 first=" +
                              First->GetStaticMeshComponent()->GetName() + " backgroundRequests=0 cacheRemaining=0");
    Frame();
    Frame();
    for (const FStep& S : {FStep{21.0, false}, FStep{21.999, false}, FStep{22.0, true}, FStep{30.0, true}})
    {
        Now = S.At;
        EXPECT_EQ(IsPresentationReady(), S.bLine) << S.At;
    }
    EXPECT_EQ(Log.Take(), TArray<FString>{"KRV_PRESENTATION_READY meshes=1 backgroundRequests=0"});

    // Hidden actors, hidden or unregistered components and preview worlds do not count.
    SpawnMesh(World, FVector(300, 0, 0))->SetActorHiddenInGame(true);
    SpawnMesh(World, FVector(600, 0, 0))->GetStaticMeshComponent()->SetHiddenInGame(true);
    SpawnMesh(World, FVector(900, 0, 0))->GetStaticMeshComponent()->SetVisibility(false);
    SpawnMesh(World, FVector(1200, 0, 0))->GetStaticMeshComponent()->UnregisterComponent();
    UWorld* Preview = UWorld::CreateWorld(EWorldType::EditorPreview, false, "PreviewWorld");
    SpawnMesh(Preview, FVector(0, 0, 0));
    Now = 31.0;
    EXPECT_TRUE(IsPresentationReady());
    EXPECT_TRUE(Log.Take().empty());
    Preview->DestroyWorld(false);

    // A newly streamed mesh without a proxy: false at once, then ready again with a new line.
    SpawnMesh(World, FVector(0, 400, 0));
    Now = 32.0;
    EXPECT_FALSE(IsPresentationReady());
    EXPECT_EQ(Log.Take().size(), 1u); // PREPARING: more than 5 s since the last one
    Frame();
    Frame();
    Now = 33.0;
    EXPECT_FALSE(IsPresentationReady());
    Now = 34.0;
    EXPECT_TRUE(IsPresentationReady());
    EXPECT_EQ(Log.Take(), TArray<FString>{"KRV_PRESENTATION_READY meshes=2 backgroundRequests=0"});
}
} // namespace
