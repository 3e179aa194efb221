#pragma once
// The survival HUD: every frame exactly one of the local menu, the slice panel, the loading screen
// or the game HUD, drawn for the owning player from the pawn's replicated and local state.
#include "Color.h"
#include "GameFramework.h"

class AKRVHUD : public AHUD
{
    DECLARE_CLASS(AKRVHUD, AHUD)
    AKRVHUD() = default;

    void DrawHUD() override;
    // Menu first, then the slice panel, then the engine's ReceiveHitBoxClick.
    void NotifyHitBoxClick(FName BoxName) override;
};

namespace KRVHudColors
{
inline const FLinearColor Text(0.92f, 0.9f, 0.81f, 1.f);
inline const FLinearColor Amber(0.86f, 0.66f, 0.3f, 1.f);
inline const FLinearColor Green(0.55f, 0.82f, 0.68f, 1.f);
inline const FLinearColor LoadingBackground(0.025f, 0.04f, 0.04f, 1.f);
inline FLinearColor Box(float Alpha) { return FLinearColor(0.025f, 0.04f, 0.04f, Alpha); }
} // namespace KRVHudColors

// One AHUD::DrawText with the engine's small font, unscaled position.
void DrawHudText(AHUD* HUD, const FString& Text, float X, float Y, const FLinearColor& Color, float Scale);

// The project version as players see it, read once per process ("desconocida" without one).
FString GetPrototypeVersion();
// The version text of a configured value: its non-empty "." parts joined again, without a final
// ".0" when there are exactly three parts; "desconocida" when none was found.
FString FormatPrototypeVersion(bool bFound, const FString& Value);
