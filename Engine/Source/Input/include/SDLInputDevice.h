#pragma once
// Reads SDL's events at the frame's input step into a player's input queue. Closing the window
// asks the frame loop to end with status 0.
#include "PlayerInput.h"

struct FSDLInputDevice
{
    // Pumps SDL (when its video part runs) and queues keys, buttons and motion; returns whether
    // any event came. Without a window nothing happens.
    static bool PumpEvents(FPlayerInput& Input);
    // Game only: relative mouse, cursor hidden. Game and UI: no lock, the cursor as asked.
    static void ApplyCursorMode(bool bGameOnly, bool bShowCursor);
};
