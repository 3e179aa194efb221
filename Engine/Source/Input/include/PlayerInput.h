#pragma once
// The input step of one player: device and injected key events join one queue and are handled in
// order at the frame's input step, so a press and a release in one frame both count; key repeats
// are ignored; axes are evaluated once per frame.
#include "InputSettings.h"

// Numbered as the engine's input events (pressed 0, released 1, repeat 2, axis 4).
enum class EInputEventKind : uint8
{
    Pressed = 0,
    Released = 1,
    Repeat = 2,
    Axis = 4,
};

struct FTriggeredAction
{
    FName ActionName;
    EInputEventKind Kind = EInputEventKind::Pressed;
    FName Key;
};

struct FMouseButtonEvent
{
    FName Key;
    EInputEventKind Kind = EInputEventKind::Pressed;
    // Where the cursor was, when there is a mouse.
    bool bHasPosition = false;
    FVector2D Position;
};

struct FInputFrame
{
    // In the order of their events.
    TArray<FTriggeredAction> Actions;
    // Every mapped axis name with its value this frame.
    TMap<FName, float> Axes;
    TArray<FMouseButtonEvent> MouseButtons;
};

class FPlayerInput
{
public:
    // Device mouse motion in pixels becomes this many axis units.
    static constexpr float MousePixelScale = 0.07f;

    explicit FPlayerInput(const FInputSettings* InSettings = nullptr) : Settings(InSettings) {}

    // False (with one Warning) for a key name the engine does not know.
    bool InputKey(FName Key, EInputEventKind Kind, float Amount = 1.f);
    bool InputAxis(FName Key, float Delta);
    // The device's mouse: its last cursor position in viewport pixels.
    void SetMousePosition(const FVector2D& Position);
    void ClearMouse() { bHasMouse = false; }
    bool GetMousePosition(FVector2D& Out) const;

    // Handles every queued event and evaluates the axes.
    void ProcessInput(FInputFrame& Out);
    bool IsPressed(FName Key) const { return Down.Contains(Key); }
    // Releases every held key (focus lost); the releases come with the next step.
    void FlushPressedKeys();
    int32 NumQueued() const { return Num(Queue); }

private:
    struct FQueued
    {
        FName Key;
        EInputEventKind Kind;
        float Amount;
        bool bHasPosition;
        FVector2D Position;
    };
    const FInputSettings& GetSettings() const { return Settings ? *Settings : FInputSettings::Get(); }
    bool ModifiersHeld(const FInputActionKeyMapping& Mapping) const;

    const FInputSettings* Settings = nullptr;
    TArray<FQueued> Queue;
    TSet<FName> Down;
    bool bHasMouse = false;
    FVector2D MousePosition;
};

// Runs the frame's actions and axes over an input stack (the controller's component first, then
// the pawn's). Components are anything with ActionBindings (ActionName, KeyEvent, bConsumeInput,
// bExecuteWhenPaused, Handler) and AxisBindings (AxisName, bExecuteWhenPaused, Handler,
// AxisValue). Each action goes through the stack in order; in a component every matching binding
// fires in binding order; a consuming one keeps it from the components after it. While paused
// only execute-when-paused bindings fire.
template <typename TInputComponent, typename TIsAlive>
void DispatchInputFrame(const FInputFrame& Frame, const TArray<TInputComponent*>& Stack, bool bPaused,
                        TIsAlive IsAlive)
{
    for (const FTriggeredAction& Action : Frame.Actions)
    {
        for (TInputComponent* Component : Stack)
        {
            if (!IsAlive(Component))
                continue;
            bool bConsumed = false;
            // By index: a handler may bind more.
            for (size_t I = 0; I < Component->ActionBindings.size(); ++I)
            {
                const auto& Binding = Component->ActionBindings[I];
                if (!(Binding.ActionName == Action.ActionName) ||
                    static_cast<int32>(Binding.KeyEvent) != static_cast<int32>(Action.Kind) ||
                    (bPaused && !Binding.bExecuteWhenPaused) || !Binding.Handler)
                    continue;
                bConsumed = bConsumed || Binding.bConsumeInput;
                auto Handler = Binding.Handler;
                Handler();
                if (!IsAlive(Component))
                    break;
            }
            if (bConsumed)
                break;
        }
    }
    for (TInputComponent* Component : Stack)
    {
        if (!IsAlive(Component))
            continue;
        for (size_t I = 0; I < Component->AxisBindings.size(); ++I)
        {
            auto& Binding = Component->AxisBindings[I];
            const float Value = Frame.Axes.FindRef(Binding.AxisName);
            Binding.AxisValue = Value;
            if ((bPaused && !Binding.bExecuteWhenPaused) || !Binding.Handler)
                continue;
            auto Handler = Binding.Handler;
            Handler(Value);
            if (!IsAlive(Component))
                break;
        }
    }
}
