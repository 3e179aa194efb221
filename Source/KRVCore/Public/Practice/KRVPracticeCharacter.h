#pragma once
// The practice arena's player pawn. For now it carries only its local menu; the arena brings its
// guard, sprint, game mode and HUD.
#include "GameFramework.h"
#include "Interface/KRVLocalMenu.h"

class AKRVPracticeCharacter : public ACharacter
{
    DECLARE_CLASS(AKRVPracticeCharacter, ACharacter)
    explicit AKRVPracticeCharacter(const FObjectInitializer& Init = FObjectInitializer());

    // Held inputs the menu releases when it opens.
    virtual void LowerGuard() {}
    virtual void StopSprint() {}

    UKRVLocalMenu* LocalMenu = nullptr;
};
