/*
 * Drains SDL's event queue into an FPlayerInput and sets the mouse mode. Key, button, motion and
 * wheel events become queued input under the engine's key names, while quit and window-close
 * events ask the platform layer to exit. Both methods do nothing until SDL's video subsystem is
 * running, so a run without it gets no device input.
 */
#include "SDLInputDevice.h"

#include <SDL2/SDL.h>

#include "InputKeys.h"

bool FSDLInputDevice::PumpEvents(FPlayerInput& Input)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    bool bAny = false;
    SDL_Event Event;
    while (SDL_PollEvent(&Event))
    {
        // Set for any event, also for one the switch ignores.
        bAny = true;
        switch (Event.type)
        {
        case SDL_QUIT:
            FPlatformMisc::RequestExitWithStatus(false, 0);
            break;
        // Held keys are released on focus loss, in case their key-up never arrives here.
        case SDL_WINDOWEVENT:
            if (Event.window.event == SDL_WINDOWEVENT_CLOSE)
                FPlatformMisc::RequestExitWithStatus(false, 0);
            else if (Event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                Input.FlushPressedKeys();
            else if (Event.window.event == SDL_WINDOWEVENT_LEAVE)
                Input.ClearMouse();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        {
            if (Event.key.repeat)
                break;
            const FName Key = EKeys::FromSDLScancode(Event.key.keysym.scancode);
            if (!Key.IsNone())
                Input.InputKey(Key, Event.type == SDL_KEYDOWN ? EInputEventKind::Pressed : EInputEventKind::Released,
                               Event.type == SDL_KEYDOWN ? 1.f : 0.f);
            break;
        }
        case SDL_MOUSEMOTION:
            Input.SetMousePosition(FVector2D(Event.motion.x, Event.motion.y));
            if (Event.motion.xrel != 0)
                Input.InputAxis(FName("MouseX"), static_cast<float>(Event.motion.xrel) * FPlayerInput::MousePixelScale);
            // Screen y grows downwards; moving the mouse up is a positive MouseY.
            if (Event.motion.yrel != 0)
                Input.InputAxis(FName("MouseY"), -static_cast<float>(Event.motion.yrel) * FPlayerInput::MousePixelScale);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        {
            // The position must be set before InputKey, which copies it into the queued event.
            Input.SetMousePosition(FVector2D(Event.button.x, Event.button.y));
            const FName Key = EKeys::FromSDLMouseButton(Event.button.button);
            if (!Key.IsNone())
                Input.InputKey(Key,
                               Event.type == SDL_MOUSEBUTTONDOWN ? EInputEventKind::Pressed : EInputEventKind::Released,
                               Event.type == SDL_MOUSEBUTTONDOWN ? 1.f : 0.f);
            break;
        }
        case SDL_MOUSEWHEEL:
            if (Event.wheel.y != 0)
            {
                // A wheel notch has no held state, so it is sent as a press and a release; without
                // the release the next press would be dropped as a repeat. A wheel.y of 3 gives
                // one such pair and an axis value of 3.
                const FName Key(Event.wheel.y > 0 ? "MouseScrollUp" : "MouseScrollDown");
                Input.InputKey(Key, EInputEventKind::Pressed, 1.f);
                Input.InputKey(Key, EInputEventKind::Released, 0.f);
                Input.InputAxis(FName("MouseWheelAxis"), static_cast<float>(Event.wheel.y));
            }
            break;
        default:
            break;
        }
    }
    return bAny;
}

void FSDLInputDevice::ApplyCursorMode(bool bGameOnly, bool bShowCursor)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    SDL_SetRelativeMouseMode(bGameOnly ? SDL_TRUE : SDL_FALSE);
    // Game-only mode hides the cursor even when bShowCursor is set.
    SDL_ShowCursor(!bGameOnly && bShowCursor ? SDL_ENABLE : SDL_DISABLE);
}
