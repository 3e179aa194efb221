/*
 * Holds one fixed table of key names and SDL scancodes and answers name and scancode lookups from
 * it. The table, the name map and the name list are each built on first use and kept until the
 * process ends, so references to them stay valid. Mouse buttons are in the table by name only;
 * their SDL numbers go through a separate switch. Lookups that find nothing return NAME_None.
 */
#include "InputKeys.h"

#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>

namespace
{
// Name is a bare pointer, so it must point at text that outlives the table, as string literals do.
// A Scancode of -1 marks a key that no scancode can produce.
struct FKeyEntry
{
    const char* Name;
    int32 Scancode;
};

const TArray<FKeyEntry>& KeyTable()
{
    static const TArray<FKeyEntry> Table = []
    {
        TArray<FKeyEntry> T;
        static const char* const Letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                              "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
        // SDL numbers the letters without gaps, so the offset is the position in the alphabet: I =
        // 2 gives SDL_SCANCODE_C.
        for (int32 I = 0; I < 26; ++I)
            T.push_back({Letters[I], SDL_SCANCODE_A + I});
        // Zero comes last because SDL places 0 after 9: SDL_SCANCODE_1 + 9 is SDL_SCANCODE_0.
        // Starting with Zero would shift every digit by one.
        static const char* const Digits[] = {"One", "Two", "Three", "Four", "Five",
                                             "Six", "Seven", "Eight", "Nine", "Zero"};
        for (int32 I = 0; I < 10; ++I)
            T.push_back({Digits[I], SDL_SCANCODE_1 + I});
        // F1 to F12 are consecutive in SDL, but F13 is not next to F12, so this loop cannot simply
        // be made longer.
        static const char* const Functions[] = {"F1", "F2", "F3", "F4", "F5", "F6",
                                                "F7", "F8", "F9", "F10", "F11", "F12"};
        for (int32 I = 0; I < 12; ++I)
            T.push_back({Functions[I], SDL_SCANCODE_F1 + I});
        const FKeyEntry Others[] = {
            {"Escape", SDL_SCANCODE_ESCAPE},
            {"SpaceBar", SDL_SCANCODE_SPACE},
            {"Enter", SDL_SCANCODE_RETURN},
            {"Tab", SDL_SCANCODE_TAB},
            {"BackSpace", SDL_SCANCODE_BACKSPACE},
            {"Delete", SDL_SCANCODE_DELETE},
            {"Insert", SDL_SCANCODE_INSERT},
            {"Home", SDL_SCANCODE_HOME},
            {"End", SDL_SCANCODE_END},
            {"PageUp", SDL_SCANCODE_PAGEUP},
            {"PageDown", SDL_SCANCODE_PAGEDOWN},
            {"Up", SDL_SCANCODE_UP},
            {"Down", SDL_SCANCODE_DOWN},
            {"Left", SDL_SCANCODE_LEFT},
            {"Right", SDL_SCANCODE_RIGHT},
            {"LeftShift", SDL_SCANCODE_LSHIFT},
            {"RightShift", SDL_SCANCODE_RSHIFT},
            {"LeftControl", SDL_SCANCODE_LCTRL},
            {"RightControl", SDL_SCANCODE_RCTRL},
            {"LeftAlt", SDL_SCANCODE_LALT},
            {"RightAlt", SDL_SCANCODE_RALT},
            {"LeftBracket", SDL_SCANCODE_LEFTBRACKET},
            {"RightBracket", SDL_SCANCODE_RIGHTBRACKET},
            {"Semicolon", SDL_SCANCODE_SEMICOLON},
            {"Apostrophe", SDL_SCANCODE_APOSTROPHE},
            {"Comma", SDL_SCANCODE_COMMA},
            {"Period", SDL_SCANCODE_PERIOD},
            {"Slash", SDL_SCANCODE_SLASH},
            {"Backslash", SDL_SCANCODE_BACKSLASH},
            {"Hyphen", SDL_SCANCODE_MINUS},
            {"Equals", SDL_SCANCODE_EQUALS},
            {"Tilde", SDL_SCANCODE_GRAVE},
            {"CapsLock", SDL_SCANCODE_CAPSLOCK},
            {"Pause", SDL_SCANCODE_PAUSE},
            {"NumPadZero", SDL_SCANCODE_KP_0},
            {"NumPadOne", SDL_SCANCODE_KP_1},
            {"NumPadTwo", SDL_SCANCODE_KP_2},
            {"NumPadThree", SDL_SCANCODE_KP_3},
            {"NumPadFour", SDL_SCANCODE_KP_4},
            {"NumPadFive", SDL_SCANCODE_KP_5},
            {"NumPadSix", SDL_SCANCODE_KP_6},
            {"NumPadSeven", SDL_SCANCODE_KP_7},
            {"NumPadEight", SDL_SCANCODE_KP_8},
            {"NumPadNine", SDL_SCANCODE_KP_9},
            // Mouse keys have no scancode.
            {"LeftMouseButton", -1},
            {"RightMouseButton", -1},
            {"MiddleMouseButton", -1},
            {"ThumbMouseButton", -1},
            {"ThumbMouseButton2", -1},
            {"MouseScrollUp", -1},
            {"MouseScrollDown", -1},
            {"MouseX", -1},
            {"MouseY", -1},
            {"MouseWheelAxis", -1},
        };
        for (const FKeyEntry& E : Others)
            T.push_back(E);
        return T;
    }();
    return Table;
}

// The values are made from the table's spelling, so a lookup returns that spelling and not the
// caller's text.
const TMap<FString, FName>& KeysByName()
{
    static const TMap<FString, FName> Map = []
    {
        TMap<FString, FName> M;
        for (const FKeyEntry& E : KeyTable())
            M.Add(E.Name, FName(E.Name));
        return M;
    }();
    return Map;
}
} // namespace

namespace EKeys
{
FName FindKey(FStringView Name)
{
    if (const FName* Key = KeysByName().Find(FString(Name)))
        return *Key;
    return NAME_None;
}

// None is turned away before the lookup; any other key must have its plain text in the table.
bool IsValidKey(FName Key)
{
    return !Key.IsNone() && KeysByName().Contains(Key.GetPlainText());
}

// A new axis key has to be added here as well as to the table, or it will be taken for a key that
// is pressed and released.
bool IsAxisKey(FName Key)
{
    return Key == FName("MouseX") || Key == FName("MouseY") || Key == FName("MouseWheelAxis");
}

// MouseScrollUp and MouseScrollDown are left out: they are valid keys but do not count as buttons.
bool IsMouseButton(FName Key)
{
    return Key == FName("LeftMouseButton") || Key == FName("RightMouseButton") ||
           Key == FName("MiddleMouseButton") || Key == FName("ThumbMouseButton") ||
           Key == FName("ThumbMouseButton2");
}

// Keeps the table's order: letters, digits, function keys, then the rest, with the mouse keys at
// the end.
const TArray<FName>& AllKeys()
{
    static const TArray<FName> Keys = []
    {
        TArray<FName> K;
        for (const FKeyEntry& E : KeyTable())
            K.push_back(FName(E.Name));
        return K;
    }();
    return Keys;
}

FName FromSDLScancode(int32 Scancode)
{
    // The test for a negative number is needed because the mouse keys all store -1: without it,
    // scancode -1 would match the first of them and return LeftMouseButton.
    for (const FKeyEntry& E : KeyTable())
        if (E.Scancode == Scancode && Scancode >= 0)
            return FName(E.Name);
    return NAME_None;
}

FName FromSDLMouseButton(int32 Button)
{
    // SDL's two extra buttons, X1 and X2, become the thumb buttons; any button beyond those five
    // has no name and gives None.
    switch (Button)
    {
    case SDL_BUTTON_LEFT:
        return FName("LeftMouseButton");
    case SDL_BUTTON_RIGHT:
        return FName("RightMouseButton");
    case SDL_BUTTON_MIDDLE:
        return FName("MiddleMouseButton");
    case SDL_BUTTON_X1:
        return FName("ThumbMouseButton");
    case SDL_BUTTON_X2:
        return FName("ThumbMouseButton2");
    default:
        return NAME_None;
    }
}
} // namespace EKeys
