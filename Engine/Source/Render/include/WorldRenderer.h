#pragma once
// The world's renderer: every frame it gathers the world's visible static and procedural meshes,
// debug lines and the local player's view into an FRenderScene, lets the HUDs draw on the canvas,
// presents the frame on the render device and serves screenshots, projection and readiness.
#include <memory>
#include <unordered_map>

#include "Engine.h"
#include "RenderDevice.h"

// A static mesh's triangles as the renderer draws them (white vertex colour), made once per mesh.
std::shared_ptr<const FMeshData> GetRenderMesh(const UStaticMesh* Mesh);
// The face a font asset names; null is the small font. A face file that cannot be read is Fatal.
const FFontFace* GetFontFace(const UFont* Font);

class FWorldRenderer final : public IWorldRenderer, private IWorldCanvas
{
public:
    explicit FWorldRenderer(std::unique_ptr<FRenderDevice> InDevice);

    IWorldCanvas* BeginHUD(AHUD* HUD) override;
    void RenderFrame(UWorld* World, float DeltaSeconds) override;
    bool ProjectWorldToScreen(const APlayerController* PC, const FVector& WorldLocation,
                              FVector2D& OutScreen) const override;
    void GetViewportSize(int32& OutX, int32& OutY) const override;
    bool IsPresentationReady(const UWorld* World) const override;
    bool HasRenderProxy(const UPrimitiveComponent* Component) const override;
    bool IsPipelinePrecompilePending(const UPrimitiveComponent* Component) const override;
    uint32 GetOutstandingShaderJobs() const override { return Device->GetOutstandingShaderJobs(); }
    uint32 GetPipelineCacheRemaining() const override { return Device->GetPipelineCacheRemaining(); }

    FRenderDevice& GetDevice() const { return *Device; }
    // The view of a player: its view target's camera (or eyes) with the control rotation.
    FSceneView MakeView(const APlayerController* PC) const;
    // Fills Out with what World shows its first local player.
    void BuildScene(UWorld* World, FRenderScene& Out);
    // The last presented frame (scene and HUD draw list), for tests.
    const FRenderScene& GetLastScene() const { return Scene; }
    const UCanvas& GetCanvas() const { return Canvas; }

private:
    void DrawText(const FString& Text, const FLinearColor& Color, float X, float Y, const UFont* Font,
                  float Scale) override;
    void DrawRect(const FLinearColor& Color, float X, float Y, float W, float H) override;
    void DrawLine(float X0, float Y0, float X1, float Y1, const FLinearColor& Color, float Thickness) override;
    void GetTextSize(const FString& Text, float& OutWidth, float& OutHeight, const UFont* Font,
                     float Scale) const override;
    FVector2D GetSize() const override;

    void AddProceduralMesh(UProceduralMeshComponent* Component, const FRenderPrimitive& Base, FRenderScene& Out);
    void PresentFrame();

    std::unique_ptr<FRenderDevice> Device;
    UCanvas Canvas;
    bool bCanvasBegun = false;
    FRenderScene Scene;
    // Sections built from a procedural mesh, kept while its revision stands.
    struct FProceduralCache
    {
        TWeakObjectPtr<UProceduralMeshComponent> Component;
        uint32 Revision = 0;
        TArray<std::shared_ptr<const FMeshData>> Sections;
    };
    std::unordered_map<const UProceduralMeshComponent*, FProceduralCache> ProceduralMeshes;
    std::unordered_map<const UProceduralMeshComponent*, FProceduralCache> ProceduralMeshesSeen;
};

// Reads -Render=, -ResX= and -ResY=, makes the device and installs the renderer on GEngine. A bad
// value, a window without a display or a context that cannot be made is Fatal.
FWorldRenderer* InitRenderModule();
// Uninstalls and frees the renderer (the window and context go with it).
void ShutdownRenderModule();
