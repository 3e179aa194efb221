/*
 * Turns the command line into render settings and creates the device that will draw with them.
 * ParseRenderSettings works on a local copy and hands it over once every check has passed, so a
 * failed parse leaves the caller's settings alone. FRenderDevice::Create then picks the null or
 * the GL device by mode. The null device draws nothing but still ends its frames through
 * FinishFrame, so frame numbers and proxies advance without a display.
 */
#include "RenderDevice.h"

#include <cstdlib>

const char* LexToString(ERenderMode Mode)
{
    switch (Mode)
    {
    case ERenderMode::Window:
        return "window";
    case ERenderMode::Offscreen:
        return "offscreen";
    case ERenderMode::Null:
        break;
    }
    return "null";
}

bool IsDisplayPresent()
{
    // DISPLAY set to an empty string counts as no display.
    const char* Display = std::getenv("DISPLAY");
    return Display && *Display;
}

namespace
{
// A missing switch is a success that leaves InOut at the caller's default. A value that is present
// but bad is an error.
bool ParseResolution(FStringView CommandLine, const char* Switch, int32& InOut, FString& OutError)
{
    FString Text;
    if (!FParse::Value(CommandLine, Printf("%s=", Switch), Text))
        return true;
    int64 Value = 0;
    // The length limit keeps Atoi64 from overflowing: 99999999999 fails on its eleven digits and
    // -800 on its sign, and both are reported as out of range.
    bool bDigits = !Text.empty() && Text.size() <= 6;
    for (char C : Text)
        bDigits = bDigits && C >= '0' && C <= '9';
    if (bDigits)
        Value = Atoi64(Text);
    if (!bDigits || Value < FRenderSettings::MinResolution || Value > FRenderSettings::MaxResolution)
    {
        OutError = Printf("-%s=%s is out of range (%d to %d)", Switch, Text.c_str(), FRenderSettings::MinResolution,
                          FRenderSettings::MaxResolution);
        return false;
    }
    InOut = static_cast<int32>(Value);
    return true;
}
} // namespace

bool ParseRenderSettings(FStringView CommandLine, bool bDisplayPresent, FRenderSettings& Out, FString& OutError)
{
    FRenderSettings Settings;
    FString Mode;
    if (FParse::Value(CommandLine, "Render=", Mode))
    {
        if (EqualsIgnoreCase(Mode, "window"))
            Settings.Mode = ERenderMode::Window;
        else if (EqualsIgnoreCase(Mode, "offscreen"))
            Settings.Mode = ERenderMode::Offscreen;
        else if (EqualsIgnoreCase(Mode, "null"))
            Settings.Mode = ERenderMode::Null;
        else
        {
            OutError = Printf("-Render=%s is not a render mode (window, offscreen or null)", Mode.c_str());
            return false;
        }
    }
    else
    {
        // A headless host never opens a window; a listen host with a player does.
        const bool bHeadless = FParse::Param(CommandLine, "KRVHeadlessHost");
        Settings.Mode = bDisplayPresent && !bHeadless ? ERenderMode::Window : ERenderMode::Null;
        // The notice is due only when the missing display alone prevented the window, so a
        // headless host or an explicit -Render mode never raises it.
        Settings.bNoWindowForLackOfDisplay = !bDisplayPresent && !bHeadless;
    }
    if (!ParseResolution(CommandLine, "ResX", Settings.ResX, OutError) ||
        !ParseResolution(CommandLine, "ResY", Settings.ResY, OutError))
        return false;
    // Only an explicit -Render=window can get here, because the default picks Window only when a
    // display is present.
    if (Settings.Mode == ERenderMode::Window && !bDisplayPresent)
    {
        OutError = "-Render=window needs a display (DISPLAY is not set)";
        return false;
    }
    Out = Settings;
    return true;
}

void FRenderDevice::FinishFrame(const FRenderScene& Scene)
{
    // Rebuilding the set from nothing makes a primitive that left the scene lose its proxy on the
    // next frame.
    Proxies.clear();
    for (const FRenderPrimitive& Primitive : Scene.Primitives)
        if (Primitive.Id && Primitive.Mesh)
            Proxies.insert(Primitive.Id);
    ++FrameNumber;
}

namespace
{
class FNullRenderDevice final : public FRenderDevice
{
public:
    explicit FNullRenderDevice(const FRenderSettings& InSettings) : FRenderDevice(InSettings) {}
    bool RenderFrame(const FRenderScene& Scene, const UCanvas* Canvas, ECaptureMode Capture,
                     FRenderedImage* OutImage) override
    {
        (void)Canvas;
        (void)OutImage;
        FinishFrame(Scene);
        // A capture is answered with false because OutImage is never filled. The frame has been
        // counted by then all the same.
        return Capture == ECaptureMode::None;
    }
};
} // namespace

std::unique_ptr<FRenderDevice> CreateNullRenderDevice(const FRenderSettings& Settings)
{
    FRenderSettings NullSettings = Settings;
    NullSettings.Mode = ERenderMode::Null;
    return std::make_unique<FNullRenderDevice>(NullSettings);
}

std::unique_ptr<FRenderDevice> FRenderDevice::Create(const FRenderSettings& Settings, FString& OutError)
{
    if (Settings.Mode == ERenderMode::Null)
        return CreateNullRenderDevice(Settings);
    return CreateGLRenderDevice(Settings, OutError);
}
