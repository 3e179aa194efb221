#pragma once
// The world's input: each local player controller has a player input whose queue takes the
// device's events (the first local player's) and injected ones; at the frame's input step the
// queue runs through the controller's bindings, then the possessed pawn's, and a left-button
// press or release with click events on reaches the HUD's hit boxes at the cursor.
#include <unordered_map>

#include "Engine.h"
#include "PlayerInput.h"

class FWorldInput final : public IWorldInput
{
public:
    void ProcessInput(UWorld* World, float DeltaSeconds) override;
    bool InputKey(APlayerController* PC, FName Key, uint8 Event, float Amount) override;
    bool InputAxis(APlayerController* PC, FName Key, float Delta) override;
    bool GetMousePosition(const APlayerController* PC, FVector2D& OutPosition) const override;

    // The queue of a player (made on first use).
    FPlayerInput& GetPlayerInput(const APlayerController* PC);

private:
    struct FPlayer
    {
        TWeakObjectPtr<APlayerController> Controller;
        FPlayerInput Input;
    };
    std::unordered_map<const APlayerController*, FPlayer> Players;
    // The cursor state last applied to the device: game only, cursor shown.
    int32 AppliedCursorMode = -1;
};

// Reads Config/DefaultInput.ini (a bad file is Fatal) and installs the input on GEngine.
FWorldInput* InitInputModule();
void ShutdownInputModule();
