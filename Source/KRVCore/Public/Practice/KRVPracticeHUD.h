#pragma once
// The practice arena's HUD: the local menu when open, a loading screen until the scene is
// presentable, otherwise the arena's panels, crosshair, spear mark, fighter labels and round box.
#include "GameFramework.h"

class AKRVPracticeHUD : public AHUD
{
    DECLARE_CLASS(AKRVPracticeHUD, AHUD)
    AKRVPracticeHUD() = default;

    // Menu boxes first, then the engine's ReceiveHitBoxClick.
    void NotifyHitBoxClick(FName BoxName) override;
    void DrawHUD() override;
};
