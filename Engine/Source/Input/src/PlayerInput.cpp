/*
 * Collects key, button and axis events in a queue as they arrive, and turns them into one frame's
 * actions, mouse button events and axis values when ProcessInput runs. Down, the set of held keys,
 * changes only in that step. The cursor is different: it changes at once and is copied into button
 * events as they are queued.
 */
#include "PlayerInput.h"

#include "InputKeys.h"

bool FPlayerInput::InputKey(FName Key, EInputEventKind Kind, float Amount)
{
    const FName Known = EKeys::FindKey(Key.GetPlainText());
    if (Known.IsNone())
    {
        UE_LOG(LogTemp, Warning, "InputKey ignored: unknown key name \"%s\"", Key.ToString().c_str());
        return false;
    }
    if (Kind == EInputEventKind::Axis)
        return InputAxis(Known, Amount);
    const bool bMouse = EKeys::IsMouseButton(Known);
    // The cursor is copied now, so a later move in the same frame doesn't shift this click.
    Queue.push_back(FQueued{Known, Kind, Amount, bMouse && bHasMouse, MousePosition});
    return true;
}

bool FPlayerInput::InputAxis(FName Key, float Delta)
{
    const FName Known = EKeys::FindKey(Key.GetPlainText());
    if (Known.IsNone())
    {
        UE_LOG(LogTemp, Warning, "InputAxis ignored: unknown key name \"%s\"", Key.ToString().c_str());
        return false;
    }
    // One NaN or infinity would spoil the whole frame's sum for this key.
    if (!std::isfinite(Delta))
        return false;
    Queue.push_back(FQueued{Known, EInputEventKind::Axis, Delta, false, FVector2D()});
    return true;
}

void FPlayerInput::SetMousePosition(const FVector2D& Position)
{
    bHasMouse = true;
    MousePosition = Position;
}

bool FPlayerInput::GetMousePosition(FVector2D& Out) const
{
    if (!bHasMouse)
        return false;
    Out = MousePosition;
    return true;
}

void FPlayerInput::FlushPressedKeys()
{
    // The releases take effect in the next ProcessInput; Down stays as it is here.
    for (const FName& Key : Down)
        Queue.push_back(FQueued{Key, EInputEventKind::Released, 0.f, false, FVector2D()});
}

// Either side's key satisfies a modifier, and extra held modifiers don't block a mapping. One that
// asks for bCmd never matches.
bool FPlayerInput::ModifiersHeld(const FInputActionKeyMapping& Mapping) const
{
    const auto Either = [this](const char* A, const char* B) { return Down.Contains(FName(A)) || Down.Contains(FName(B)); };
    return (!Mapping.bShift || Either("LeftShift", "RightShift")) &&
           (!Mapping.bCtrl || Either("LeftControl", "RightControl")) && (!Mapping.bAlt || Either("LeftAlt", "RightAlt")) &&
           !Mapping.bCmd;
}

void FPlayerInput::ProcessInput(FInputFrame& Out)
{
    const FInputSettings& Mappings = GetSettings();
    Out.Actions.clear();
    Out.MouseButtons.clear();
    Out.Axes.Empty();
    TMap<FName, float> AxisDeltas;
    TArray<FQueued> Events;
    // Taking the queue first leaves it empty, so anything queued from here on waits for the next
    // call.
    Events.swap(Queue);
    for (const FQueued& Event : Events)
    {
        if (Event.Kind == EInputEventKind::Axis)
        {
            AxisDeltas.FindOrAdd(Event.Key) += Event.Amount;
            continue;
        }
        if (Event.Kind == EInputEventKind::Pressed)
        {
            // A press of a held key is the device repeating it.
            if (!Down.Add(Event.Key))
                continue;
        }
        else if (Event.Kind == EInputEventKind::Released)
        {
            // A release with no press on record is dropped, such as the second of two.
            if (Down.Remove(Event.Key) == 0)
                continue;
        }
        else
            continue;
        if (EKeys::IsMouseButton(Event.Key))
            Out.MouseButtons.push_back(FMouseButtonEvent{Event.Key, Event.Kind, Event.bHasPosition, Event.Position});
        // Keeps one event from firing an action twice when two mappings pair the same key and
        // action.
        TArray<FName> Fired;
        for (const FInputActionKeyMapping& Mapping : Mappings.ActionMappings)
        {
            if (!(Mapping.Key == Event.Key) || ArrayContains(Fired, Mapping.ActionName))
                continue;
            // Modifiers count for presses; a release always reaches the action.
            if (Event.Kind == EInputEventKind::Pressed && !ModifiersHeld(Mapping))
                continue;
            Fired.push_back(Mapping.ActionName);
            Out.Actions.push_back(FTriggeredAction{Mapping.ActionName, Event.Kind, Event.Key});
        }
    }
    // Axes are read after the events, so a held key counts by its state at the end: W (1) and S
    // (-1) both down give 0. FindOrAdd also lists an axis at 0 when nothing moves it.
    for (const FInputAxisKeyMapping& Mapping : Mappings.AxisMappings)
    {
        float& Value = Out.Axes.FindOrAdd(Mapping.AxisName);
        if (EKeys::IsAxisKey(Mapping.Key))
            Value += AxisDeltas.FindRef(Mapping.Key) * Mapping.Scale;
        else if (Down.Contains(Mapping.Key))
            Value += Mapping.Scale;
    }
}
