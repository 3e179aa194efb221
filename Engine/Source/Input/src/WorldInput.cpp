/*
 * Runs the input step for a world and keeps an FPlayerInput for each controller that has needed
 * one. The step drops dead controllers, feeds device events to the first local one, and turns each
 * local controller's queue into a frame that goes to the HUD's hit boxes and then to the bound
 * components. InputKey and InputAxis inject events into the same queues. The functions at the end
 * create the installed instance and link it to the engine.
 */
#include "WorldInput.h"

#include <memory>

#include "SDLInputDevice.h"

namespace
{
const FName LeftMouseButton("LeftMouseButton");

// bEnableClickEvents and the HUD are read again for each button, since a click handler may change
// them.
void DispatchClicks(APlayerController* PC, const FInputFrame& Frame)
{
    for (const FMouseButtonEvent& Button : Frame.MouseButtons)
    {
        if (!(Button.Key == LeftMouseButton) || !Button.bHasPosition || !PC->bEnableClickEvents)
            continue;
        AHUD* HUD = PC->GetHUD();
        if (!IsValid(HUD) || (Button.Kind != EInputEventKind::Pressed && Button.Kind != EInputEventKind::Released))
            continue;
        HUD->UpdateAndDispatchHitBoxClickEvents(Button.Position,
                                                Button.Kind == EInputEventKind::Pressed ? IE_Pressed : IE_Released);
    }
}
} // namespace

FPlayerInput& FWorldInput::GetPlayerInput(const APlayerController* PC)
{
    FPlayer& Player = Players[PC];
    // A controller freed and another made at its address starts afresh.
    if (Player.Controller.Get() != PC)
    {
        Player.Controller = PC;
        Player.Input = FPlayerInput();
    }
    return Player.Input;
}

void FWorldInput::ProcessInput(UWorld* World, float DeltaSeconds)
{
    (void)DeltaSeconds;
    // Runs before the null check, so dead entries go even without a world.
    for (auto It = Players.begin(); It != Players.end();)
        It = It->second.Controller.IsValid() ? std::next(It) : Players.erase(It);
    if (!World)
        return;
    // Only the first local controller gets device events; any others live on injected ones.
    bool bDevicePlayer = true;
    for (APlayerController* PC : World->GetPlayerControllers())
    {
        if (!IsValid(PC) || !PC->IsLocalController())
            continue;
        FPlayerInput& Input = GetPlayerInput(PC);
        if (bDevicePlayer)
        {
            bDevicePlayer = false;
            const bool bGameOnly = PC->GetInputMode() == EInputMode::GameOnly;
            // Packs both flags into 0 to 3, so the SDL calls run only on a change: game-only with
            // bShowMouseCursor set is 2 | 1 = 3.
            const int32 CursorMode = (bGameOnly ? 2 : 0) | (PC->bShowMouseCursor ? 1 : 0);
            if (CursorMode != AppliedCursorMode)
            {
                FSDLInputDevice::ApplyCursorMode(bGameOnly, PC->bShowMouseCursor);
                AppliedCursorMode = CursorMode;
            }
            FSDLInputDevice::PumpEvents(Input);
        }
        FInputFrame Frame;
        Input.ProcessInput(Frame);
        DispatchClicks(PC, Frame);
        // A click handler may have destroyed the controller.
        if (!IsValid(PC))
            continue;
        // The controller's component goes first, so its consuming bindings can keep an action from
        // the pawn.
        TArray<UInputComponent*> Stack;
        if (PC->InputComponent)
            Stack.push_back(PC->InputComponent);
        if (APawn* Pawn = PC->GetPawn(); Pawn && Pawn->InputComponent)
            Stack.push_back(Pawn->InputComponent);
        DispatchInputFrame(Frame, Stack, World->IsPaused(),
                           [](UInputComponent* Component) { return IsValid(Component) && IsValid(Component->GetOwner()); });
    }
}

bool FWorldInput::InputKey(APlayerController* PC, FName Key, uint8 Event, float Amount)
{
    if (!IsValid(PC))
        return false;
    if (Event == IE_Axis)
        return InputAxis(PC, Key, Amount);
    // An event that matches none of the tests below counts as a press.
    EInputEventKind Kind = EInputEventKind::Pressed;
    if (Event == IE_Released)
        Kind = EInputEventKind::Released;
    else if (Event == IE_Repeat)
        Kind = EInputEventKind::Repeat;
    return GetPlayerInput(PC).InputKey(Key, Kind, Amount);
}

bool FWorldInput::InputAxis(APlayerController* PC, FName Key, float Delta)
{
    return IsValid(PC) && GetPlayerInput(PC).InputAxis(Key, Delta);
}

bool FWorldInput::GetMousePosition(const APlayerController* PC, FVector2D& OutPosition) const
{
    // Looks up without adding an entry, and the controller check rejects one left by a freed
    // controller at the same address.
    const auto Found = Players.find(PC);
    return Found != Players.end() && Found->second.Controller.Get() == PC && Found->second.Input.GetMousePosition(OutPosition);
}

namespace
{
std::unique_ptr<FWorldInput>& InstalledInput()
{
    static std::unique_ptr<FWorldInput> Input;
    return Input;
}
} // namespace

FWorldInput* InitInputModule()
{
    // A malformed key map ends the start with its line.
    FInputSettings::Get();
    // Clears the engine's pointer to an earlier instance before that instance is freed.
    ShutdownInputModule();
    InstalledInput() = std::make_unique<FWorldInput>();
    EnsureEngine()->Input = InstalledInput().get();
    return InstalledInput().get();
}

void ShutdownInputModule()
{
    // A different input object set on the engine is left alone.
    if (GEngine && GEngine->Input == InstalledInput().get())
        GEngine->Input = nullptr;
    InstalledInput().reset();
}
