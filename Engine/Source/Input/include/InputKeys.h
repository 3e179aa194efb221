#pragma once
// The engine's key names (Escape, SpaceBar, RightBracket, MouseX, LeftMouseButton, ...).
#include "CoreMinimal.h"

namespace EKeys
{
// The engine spelling of a key name given in any letter case; None when unknown.
FName FindKey(FStringView Name);
bool IsValidKey(FName Key);
// MouseX, MouseY and MouseWheelAxis carry amounts; every other key is pressed and released.
bool IsAxisKey(FName Key);
bool IsMouseButton(FName Key);
const TArray<FName>& AllKeys();

// SDL scancode and mouse button numbers to key names (None when the key has no name here).
FName FromSDLScancode(int32 Scancode);
FName FromSDLMouseButton(int32 Button);
} // namespace EKeys
