// A small window-mode host for the X test: draws one hit box, binds "Quit" from the project's key
// map and prints a line for each real event it receives.
#include <cstdio>

#include "../InputTestComponent.h"
#include "PlayerInput.h"
#include "RenderDevice.h"
#include "SDLInputDevice.h"

namespace
{
void Say(const char* Line)
{
    std::printf("%s\n", Line);
    std::fflush(stdout);
}
} // namespace

int main(int Argc, char** Argv)
{
    FCommandLine::Set(Argc, Argv);
    FRenderSettings Settings;
    FString Error;
    if (!ParseRenderSettings(FCommandLine::Get(), IsDisplayPresent(), Settings, Error))
        UE_LOG(LogTemp, Fatal, "%s", Error.c_str());
    auto Device = FRenderDevice::Create(Settings, Error);
    if (!Device)
        UE_LOG(LogTemp, Fatal, "Render device: %s", Error.c_str());
    FPlayerInput Input;
    bool bQuit = false;
    bool bClicked = false;
    FTestComponent Pawn;
    Pawn.ActionBindings.push_back({"Quit", EInputEventKind::Pressed, true, true, [&] {
                                       Say("KRV_TEST_QUIT_PRESSED");
                                       bQuit = true;
                                   }});
    UCanvas Canvas;
    FSDLInputDevice::ApplyCursorMode(false, true);
    const double Deadline = FPlatformTime::Seconds() + 60.0;
    bool bAnnounced = false;
    while (!(bQuit && bClicked) && !FPlatformMisc::IsExitRequested() && FPlatformTime::Seconds() < Deadline)
    {
        FSDLInputDevice::PumpEvents(Input);
        FInputFrame Frame;
        Input.ProcessInput(Frame);
        DispatchInputFrame(Frame, TArray<FTestComponent*>{&Pawn}, false, [](FTestComponent*) { return true; });
        for (const FMouseButtonEvent& Button : Frame.MouseButtons)
            if (Button.Key == FName("LeftMouseButton") && Button.Kind == EInputEventKind::Pressed && Button.bHasPosition)
                for (const FHUDHitBox* Box : FindHitBoxesAt(Canvas.LastFrameHitBoxes, Button.Position))
                {
                    Say(Printf("KRV_TEST_HITBOX_CLICK %s", Box->Name.ToString().c_str()).c_str());
                    bClicked = true;
                }
        Canvas.BeginFrame(Device->GetSizeX(), Device->GetSizeY());
        Canvas.DrawRect(FLinearColor(0.8f, 0.2f, 0.1f, 1.f), 100, 100, 200, 100);
        Canvas.AddHitBox(FVector2D(100, 100), FVector2D(200, 100), "KRV_TEST_BOX", true, 100);
        Canvas.DrawText(GetSmallFont(), "Pulsa aquí · ESC", 110, 140, FLinearColor::White, 1.f);
        Canvas.EndFrame();
        Device->RenderFrame(FRenderScene(), &Canvas, ECaptureMode::None, nullptr);
        if (!bAnnounced)
        {
            Say("KRV_TEST_WINDOW_READY");
            bAnnounced = true;
        }
        FPlatformProcess::Sleep(0.01);
    }
    return bQuit && bClicked ? 0 : 1;
}
