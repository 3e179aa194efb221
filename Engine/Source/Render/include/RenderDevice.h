#pragma once
// The three ways a frame is presented: an SDL2 window with an OpenGL 3.3 core context, the same
// OpenGL without a display (EGL surfaceless on Mesa) into a framebuffer object, or nothing (null).
#include <memory>
#include <unordered_set>

#include "Canvas.h"
#include "RenderScene.h"

enum class ERenderMode : uint8
{
    Null,
    Offscreen,
    Window,
};

const char* LexToString(ERenderMode Mode);

struct FRenderSettings
{
    ERenderMode Mode = ERenderMode::Null;
    int32 ResX = 1280;
    int32 ResY = 800;
    // No -Render= and not a headless host, so a window was wanted, but there is no display.
    bool bNoWindowForLackOfDisplay = false;

    static constexpr int32 MinResolution = 64;
    static constexpr int32 MaxResolution = 8192;
};

// -Render=window|offscreen|null, -ResX=, -ResY= (64 to 8192). Without -Render= a window when a
// display is present, except for a headless host (-KRVHeadlessHost), else null. False with the
// cause for a value out of range or unknown.
bool ParseRenderSettings(FStringView CommandLine, bool bDisplayPresent, FRenderSettings& Out, FString& OutError);
// An X display to open (DISPLAY set).
bool IsDisplayPresent();

enum class ECaptureMode : uint8
{
    None,
    // The scene only.
    Scene,
    // The scene with the canvas on top.
    SceneAndCanvas,
};

struct FRenderedImage
{
    int32 Width = 0;
    int32 Height = 0;
    // RGBA8, sRGB-encoded, rows from the top.
    TArray<uint8> Rgba;
};

class FRenderDevice
{
public:
    virtual ~FRenderDevice() = default;
    // Null with the cause when the window or context cannot be made.
    static std::unique_ptr<FRenderDevice> Create(const FRenderSettings& Settings, FString& OutError);

    ERenderMode GetMode() const { return Settings.Mode; }
    int32 GetSizeX() const { return Settings.ResX; }
    int32 GetSizeY() const { return Settings.ResY; }
    // Frames rendered so far.
    uint64 GetFrameNumber() const { return FrameNumber; }

    // Draws the scene, then the canvas (may be null) on top, and reads the image back when asked.
    // Returns false when a requested capture could not be read (null mode never has one).
    virtual bool RenderFrame(const FRenderScene& Scene, const UCanvas* Canvas, ECaptureMode Capture,
                             FRenderedImage* OutImage) = 0;

    // Readiness: a primitive has its proxy once a finished frame carried it (GL: its mesh was
    // uploaded by a linked program; null: the frame after it appeared).
    bool HasRenderProxy(const void* Id) const { return Id && Proxies.count(Id) != 0; }
    virtual bool IsPipelinePrecompilePending(const void* Id) const
    {
        (void)Id;
        return false;
    }
    virtual uint32 GetOutstandingShaderJobs() const { return 0; }
    virtual uint32 GetPipelineCacheRemaining() const { return 0; }
    // The SDL_Window of window mode, else null.
    virtual void* GetNativeWindow() const { return nullptr; }

protected:
    explicit FRenderDevice(const FRenderSettings& InSettings) : Settings(InSettings) {}
    // Called at the end of every frame with the primitives it carried.
    void FinishFrame(const FRenderScene& Scene);

    FRenderSettings Settings;
    uint64 FrameNumber = 0;
    std::unordered_set<const void*> Proxies;
};

std::unique_ptr<FRenderDevice> CreateNullRenderDevice(const FRenderSettings& Settings);
std::unique_ptr<FRenderDevice> CreateGLRenderDevice(const FRenderSettings& Settings, FString& OutError);
