/*
 * Connects a game world to a render device. Within a frame, HUDs call BeginHUD and draw on one
 * shared canvas; RenderFrame then gathers meshes and debug lines into a scene, and PresentFrame
 * hands scene and canvas to the device and saves a screenshot if one is pending. HUD drawing has
 * to come before PresentFrame, which ends the canvas frame. InitRenderModule installs the single
 * renderer and lends the engine a raw pointer to it, which ShutdownRenderModule withdraws before
 * destroying the renderer.
 */
#include "WorldRenderer.h"

#include <mutex>

#include "DrawDebugHelpers.h"
#include "Screenshot.h"

namespace
{
FMeshVertex MakeVertex(const FVector& P, const FVector& N, const FLinearColor& Color)
{
    FMeshVertex V;
    V.Position[0] = static_cast<float>(P.X);
    V.Position[1] = static_cast<float>(P.Y);
    V.Position[2] = static_cast<float>(P.Z);
    V.Normal[0] = static_cast<float>(N.X);
    V.Normal[1] = static_cast<float>(N.Y);
    V.Normal[2] = static_cast<float>(N.Z);
    V.Color[0] = Color.R;
    V.Color[1] = Color.G;
    V.Color[2] = Color.B;
    V.Color[3] = Color.A;
    return V;
}

// Copies the section, so a scene that holds the result is not affected when the component changes
// later. Positions stay in component space; the primitive carries the transform.
std::shared_ptr<const FMeshData> MakeSectionMesh(const FProcMeshSection& Section)
{
    auto Mesh = std::make_shared<FMeshData>();
    for (const FProcMeshVertex& V : Section.ProcVertexBuffer)
    {
        Mesh->Vertices.push_back(MakeVertex(V.Position, V.Normal, V.Color));
        Mesh->LocalBounds += V.Position;
    }
    Mesh->Indices = Section.ProcIndexBuffer;
    return Mesh;
}

FLinearColor MaterialColor(const UMeshComponent* Component, int32 Slot)
{
    const UMaterialInterface* Material = Component->GetMaterialOrDefault(Slot);
    return Material ? Material->BaseColor : FLinearColor::White;
}

// Counted for readiness: a visible static mesh of a game world.
bool IsCountedStaticMesh(const UStaticMeshComponent* Component)
{
    const UWorld* World = Component->GetWorld();
    return IsValid(Component) && Component->IsRegistered() && Component->GetStaticMesh() && World &&
           World->IsGameWorld() && Component->ShouldRender();
}
} // namespace

// Converts a mesh asset on first use and returns the same shared data as long as that asset lives.
// The data is not compared with the asset again, so changes made to its vertices after the first
// call do not show. A null mesh gives null.
std::shared_ptr<const FMeshData> GetRenderMesh(const UStaticMesh* Mesh)
{
    if (!Mesh)
        return nullptr;
    struct FEntry
    {
        TWeakObjectPtr<UStaticMesh> Asset;
        std::shared_ptr<const FMeshData> Data;
    };
    static std::mutex Mutex;
    static std::unordered_map<const UStaticMesh*, FEntry> Cache;
    std::lock_guard<std::mutex> Lock(Mutex);
    // This inserts an empty entry for a new mesh, and its null Data then leads to the build below.
    // The reference is used only under the lock.
    FEntry& Entry = Cache[Mesh];
    // A freed asset's address may come back as another mesh.
    if (Entry.Data && Entry.Asset.Get() == Mesh)
        return Entry.Data;
    auto Data = std::make_shared<FMeshData>();
    for (size_t I = 0; I < Mesh->Vertices.size(); ++I)
    {
        // Vertices beyond the end of the normal list get a normal that points up.
        const FVector N = I < Mesh->Normals.size() ? Mesh->Normals[I] : FVector(0, 0, 1);
        Data->Vertices.push_back(MakeVertex(Mesh->Vertices[I], N, FLinearColor::White));
        Data->LocalBounds += Mesh->Vertices[I];
    }
    for (int32 Index : Mesh->Indices)
        Data->Indices.push_back(static_cast<uint32>(Index));
    Entry.Asset = Mesh;
    Entry.Data = std::move(Data);
    return Entry.Data;
}

const FFontFace* GetFontFace(const UFont* Font)
{
    // A null font and a font that names the small face at its own size share the built-in face, so
    // that face is not loaded a second time.
    if (!Font || (Font->FaceFile == GetSmallFontPath() && Font->BaseSize == FFontFace::SmallFontPixelSize))
        return GetSmallFontFace();
    static std::mutex Mutex;
    static TMap<FString, std::unique_ptr<FFontFace>> Faces;
    std::lock_guard<std::mutex> Lock(Mutex);
    // The size is part of the key because a face is loaded for one size: the same file at 13 and
    // at 26 gives two entries.
    const FString Key = Printf("%s@%g", Font->FaceFile.c_str(), Font->BaseSize);
    if (const std::unique_ptr<FFontFace>* Found = Faces.Find(Key))
        return Found->get();
    FString Error;
    std::unique_ptr<FFontFace> Face = FFontFace::Load(Font->FaceFile, Font->BaseSize, Error);
    if (!Face)
        UE_LOG(LogTemp, Fatal, "Font %s unavailable: %s", Font->GetPathName().c_str(), Error.c_str());
    // Entries are never removed and the map holds the face by pointer, so the result stays valid
    // while the map grows.
    const FFontFace* Out = Face.get();
    Faces.Add(Key, std::move(Face));
    return Out;
}

FWorldRenderer::FWorldRenderer(std::unique_ptr<FRenderDevice> InDevice) : Device(std::move(InDevice))
{
    // The other methods use Device without testing it.
    check(Device);
}

IWorldCanvas* FWorldRenderer::BeginHUD(AHUD* HUD)
{
    (void)HUD;
    // Every HUD of a frame draws on the one canvas, in turn.
    if (!bCanvasBegun)
    {
        // BeginFrame empties the canvas, so calling it for a second HUD would wipe what the first
        // one drew.
        Canvas.BeginFrame(Device->GetSizeX(), Device->GetSizeY());
        bCanvasBegun = true;
    }
    return this;
}

FSceneView FWorldRenderer::MakeView(const APlayerController* PC) const
{
    FSceneView View;
    View.SizeX = Device->GetSizeX();
    View.SizeY = Device->GetSizeY();
    // Without a controller the view keeps its default place and angle, at the size of the device.
    if (!PC)
        return View;
    const APawn* Target = PC->GetPawnOrSpectator();
    // Set before a camera is looked for, so owner visibility also works for a pawn that has none.
    View.ViewOwner = Target;
    const UCameraComponent* Camera = Target ? Target->FindComponentByClass<UCameraComponent>() : nullptr;
    // Only a registered camera supplies a field of view; the fallback below keeps the default one.
    if (Camera && Camera->IsRegistered())
    {
        View.Location = Camera->GetComponentLocation();
        View.Rotation = Camera->bUsePawnControlRotation ? PC->GetControlRotation() : Camera->GetComponentRotation();
        View.HorizontalFOV = Camera->FieldOfView;
    }
    else
        PC->GetPlayerViewPoint(View.Location, View.Rotation);
    return View;
}

void FWorldRenderer::AddProceduralMesh(UProceduralMeshComponent* Component, const FRenderPrimitive& Base,
                                       FRenderScene& Out)
{
    auto Found = ProceduralMeshes.find(Component);
    FProceduralCache Cache;
    // A hit needs the same live component as well as the same revision, since a new component can
    // get the address of a dead one. The entry is moved from last frame's map into this frame's,
    // so whatever stays behind is what BuildScene drops.
    if (Found != ProceduralMeshes.end() && Found->second.Component.Get() == Component &&
        Found->second.Revision == Component->GetMeshRevision())
        Cache = std::move(Found->second);
    else
    {
        Cache.Component = Component;
        Cache.Revision = Component->GetMeshRevision();
        for (int32 I = 0; I < Component->GetNumSections(); ++I)
        {
            const FProcMeshSection* Section = Component->GetProcMeshSection(I);
            // Sections with nothing to draw keep a null place, so that a position in the list is
            // also the section number. If section 1 of three is hidden, section 2 still takes its
            // colour from material slot 2.
            Cache.Sections.push_back(Section && Section->bSectionVisible && !Section->ProcIndexBuffer.empty()
                                         ? MakeSectionMesh(*Section)
                                         : nullptr);
        }
    }
    for (int32 I = 0; I < Num(Cache.Sections); ++I)
    {
        if (!Cache.Sections[static_cast<size_t>(I)])
            continue;
        // Every drawn section becomes a primitive of its own but keeps the component's Id, so the
        // component as a whole has one proxy.
        FRenderPrimitive Primitive = Base;
        Primitive.Mesh = Cache.Sections[static_cast<size_t>(I)];
        Primitive.MaterialColor = MaterialColor(Component, I);
        Primitive.bStaticMesh = false;
        Out.Primitives.push_back(std::move(Primitive));
    }
    ProceduralMeshesSeen[Component] = std::move(Cache);
}

void FWorldRenderer::BuildScene(UWorld* World, FRenderScene& Out)
{
    Out = FRenderScene();
    APlayerController* Viewer = nullptr;
    if (World)
        for (APlayerController* PC : World->GetPlayerControllers())
            if (PC && PC->IsLocalController())
            {
                // The first local controller decides the view; with none, MakeView receives null.
                Viewer = PC;
                break;
            }
    Out.View = MakeView(Viewer);
    ProceduralMeshesSeen.clear();
    for (TActorIterator<AActor> It(World); It; ++It)
    {
        AActor* Actor = *It;
        // Parts of actors the viewer owns (directly or through owners) count as the viewer's own.
        const AActor* ViewOwner = static_cast<const AActor*>(Out.View.ViewOwner);
        // Resolving the owner chain here lets IsPrimitiveVisibleToView compare two pointers. An
        // item owned by the viewed pawn gets that pawn as owner, so bOwnerNoSee hides it from that
        // view; any other actor counts as its own owner.
        const void* Owner = ViewOwner && Actor->IsOwnedBy(ViewOwner) ? ViewOwner : static_cast<const void*>(Actor);
        for (UActorComponent* Component : Actor->GetComponents())
        {
            UMeshComponent* Mesh = Cast<UMeshComponent>(Component);
            if (!IsValid(Mesh) || !Mesh->IsRegistered() || !Mesh->ShouldRender())
                continue;
            FRenderPrimitive Base;
            Base.Id = Mesh;
            Base.Owner = Owner;
            Base.Transform = Mesh->GetComponentTransform();
            Base.bOwnerNoSee = Mesh->bOwnerNoSee;
            Base.bOnlyOwnerSee = Mesh->bOnlyOwnerSee;
            // Mesh components that are neither static nor procedural add nothing to the scene.
            if (UStaticMeshComponent* Static = Cast<UStaticMeshComponent>(Mesh))
            {
                if (!Static->GetStaticMesh())
                    continue;
                Base.Mesh = GetRenderMesh(Static->GetStaticMesh());
                Base.MaterialColor = MaterialColor(Static, 0);
                Out.Primitives.push_back(std::move(Base));
            }
            else if (UProceduralMeshComponent* Procedural = Cast<UProceduralMeshComponent>(Mesh))
                AddProceduralMesh(Procedural, Base, Out);
        }
    }
    // Sections of components not drawn this frame are dropped.
    ProceduralMeshes.swap(ProceduralMeshesSeen);
    // After the swap this map holds last frame's leftovers, and clearing it releases their meshes.
    ProceduralMeshesSeen.clear();
    for (const FDebugLineRecord& Line : TakePendingDebugLines(World))
        Out.DebugLines.push_back(FDebugLine{Line.Start, Line.End, Line.Color, Line.Thickness});
}

void FWorldRenderer::RenderFrame(UWorld* World, float DeltaSeconds)
{
    (void)DeltaSeconds;
    BuildScene(World, Scene);
    PresentFrame();
}

void FWorldRenderer::PresentFrame()
{
    // No HUD drew this frame, so the canvas still holds the last frame's items and would show them
    // again.
    if (!bCanvasBegun)
        Canvas.BeginFrame(Device->GetSizeX(), Device->GetSizeY());
    // Makes the next BeginHUD start a new canvas frame.
    bCanvasBegun = false;
    ECaptureMode Capture = ECaptureMode::None;
    // The request is only looked at here. ShouldShowUI has to be read before TakeRequest, which
    // resets the flag to its default.
    if (FScreenshotRequest::IsScreenshotRequested())
    {
        // Null mode takes the request at once, so the warning appears once and not on every frame.
        if (Device->GetMode() == ERenderMode::Null)
            UE_LOG(LogTemp, Warning, "Screenshot %s not written: -Render=null draws no image",
                   FScreenshotRequest::TakeRequest(Device->GetFrameNumber()).c_str());
        else
            Capture = FScreenshotRequest::ShouldShowUI() ? ECaptureMode::SceneAndCanvas : ECaptureMode::Scene;
    }
    FRenderedImage Image;
    const bool bRendered = Device->RenderFrame(Scene, &Canvas, Capture, Capture != ECaptureMode::None ? &Image : nullptr);
    if (Capture == ECaptureMode::None)
        return;
    // The request is consumed even if rendering failed, so a failed capture is reported once and
    // not tried again.
    const FString Path = FScreenshotRequest::TakeRequest(Device->GetFrameNumber());
    // This text stands when the device gave no image; WritePngFile replaces it with its own
    // reason.
    FString Error = "the frame could not be read back";
    if (bRendered && WritePngFile(Path, Image.Width, Image.Height, Image.Rgba, Error))
        UE_LOG(LogTemp, Display, "Screenshot written %s", Path.c_str());
    else
        UE_LOG(LogTemp, Warning, "Screenshot %s not written: %s", Path.c_str(), Error.c_str());
}

bool FWorldRenderer::ProjectWorldToScreen(const APlayerController* PC, const FVector& WorldLocation,
                                          FVector2D& OutScreen) const
{
    // The view is built from the controller's present state and not from the last scene, so it can
    // differ from the frame on screen.
    return MakeView(PC).ProjectWorldToScreen(WorldLocation, OutScreen);
}

void FWorldRenderer::GetViewportSize(int32& OutX, int32& OutY) const
{
    OutX = Device->GetSizeX();
    OutY = Device->GetSizeY();
}

bool FWorldRenderer::HasRenderProxy(const UPrimitiveComponent* Component) const
{
    return Device->HasRenderProxy(Component);
}

bool FWorldRenderer::IsPipelinePrecompilePending(const UPrimitiveComponent* Component) const
{
    return Device->IsPipelinePrecompilePending(Component);
}

bool FWorldRenderer::IsPresentationReady(const UWorld* World) const
{
    int32 Counted = 0;
    for (TActorIterator<AActor> It(World); It; ++It)
        for (UActorComponent* Component : It->GetComponents())
        {
            const UStaticMeshComponent* Mesh = Cast<UStaticMeshComponent>(Component);
            if (!Mesh || !IsCountedStaticMesh(Mesh))
                continue;
            ++Counted;
            // One mesh without a proxy, or with a pipeline still pending, holds back the whole
            // world.
            if (!HasRenderProxy(Mesh) || IsPipelinePrecompilePending(Mesh))
                return false;
        }
    // A world with no counted mesh is not ready, so one that is still empty is not reported as
    // presentable.
    return Counted > 0;
}

void FWorldRenderer::DrawText(const FString& Text, const FLinearColor& Color, float X, float Y, const UFont* Font,
                              float Scale)
{
    Canvas.DrawText(GetFontFace(Font), Text, X, Y, Color, Scale);
}

void FWorldRenderer::DrawRect(const FLinearColor& Color, float X, float Y, float W, float H)
{
    Canvas.DrawRect(Color, X, Y, W, H);
}

void FWorldRenderer::DrawLine(float X0, float Y0, float X1, float Y1, const FLinearColor& Color, float Thickness)
{
    Canvas.DrawLine(X0, Y0, X1, Y1, Color, Thickness);
}

void FWorldRenderer::GetTextSize(const FString& Text, float& OutWidth, float& OutHeight, const UFont* Font,
                                 float Scale) const
{
    // Uses the same face lookup as DrawText, so measured and drawn text agree.
    Canvas.TextSize(GetFontFace(Font), Text, OutWidth, OutHeight, Scale);
}

FVector2D FWorldRenderer::GetSize() const
{
    return FVector2D(Device->GetSizeX(), Device->GetSizeY());
}

namespace
{
std::unique_ptr<FWorldRenderer>& InstalledRenderer()
{
    static std::unique_ptr<FWorldRenderer> Renderer;
    return Renderer;
}
} // namespace

FWorldRenderer* InitRenderModule()
{
    FRenderSettings Settings;
    FString Error;
    if (!ParseRenderSettings(FCommandLine::Get(), IsDisplayPresent(), Settings, Error))
        UE_LOG(LogTemp, Fatal, "%s", Error.c_str());
    std::unique_ptr<FRenderDevice> Device = FRenderDevice::Create(Settings, Error);
    // The lines below rely on Fatal not returning, since the renderer's constructor checks for a
    // device.
    if (!Device)
        UE_LOG(LogTemp, Fatal, "Cannot render in %s mode: %s", LexToString(Settings.Mode), Error.c_str());
    // The font is needed by every mode's HUD: a missing file ends the start here.
    GetSmallFontFace();
    // The previous renderer goes only now, after the new device and the font have been obtained.
    ShutdownRenderModule();
    InstalledRenderer() = std::make_unique<FWorldRenderer>(std::move(Device));
    // The engine gets a plain pointer; ownership stays with InstalledRenderer.
    EnsureEngine()->Renderer = InstalledRenderer().get();
    UE_LOG(LogTemp, Display, "Render mode=%s size=%dx%d", LexToString(Settings.Mode), Settings.ResX, Settings.ResY);
    // A player who sees nothing learns why.
    if (Settings.bNoWindowForLackOfDisplay)
        UE_LOG(LogTemp, Display, "No display (DISPLAY is not set): running without a window; start it from a desktop session or set DISPLAY to get one");
    return InstalledRenderer().get();
}

void ShutdownRenderModule()
{
    // The engine's pointer is cleared only if it is this renderer, so one installed by other code
    // stays. Clearing it before the reset leaves no moment in which it points to a destroyed
    // object.
    if (GEngine && GEngine->Renderer == InstalledRenderer().get())
        GEngine->Renderer = nullptr;
    InstalledRenderer().reset();
}
