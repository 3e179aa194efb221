#pragma once
// The practice HUD on the arena map in a standalone world: a local controller with its
// AKRVPracticeHUD, the owning pawn at the first slot facing +X, the dummy at the second, both set
// member by member; a renderer of the chosen mode and a test wall clock.
#include "Interface/KRVHudFixtureBase.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Practice/KRVPracticeHUD.h"

class FKRVPracticeHudFixture : public TKRVHudFixtureBase<AKRVPracticeCharacter, AKRVPracticeHUD>
{
public:
    AKRVPracticeCharacter* Rival = nullptr;

    bool Open(std::unique_ptr<FRenderDevice> Device)
    {
        if (!OpenWorld(std::move(Device), AGameModeBase::StaticClass(), "Practice"))
            return false;
        Pawn = World->SpawnActor<AKRVPracticeCharacter>(FVector(-120, 0, 88), FRotator());
        Rival = World->SpawnActor<AKRVPracticeCharacter>(FVector(120, 0, 88), FRotator(0, 180, 0));
        if (!PossessWithHud(AKRVPracticeHUD::StaticClass()))
            return false;
        Pawn->WallClock = [this] { return Now; };
        for (AKRVPracticeCharacter* P : {Pawn, Rival})
        {
            P->Round = 1;
            P->RoundLive = true;
            P->Phase = FName("Listo");
            P->SpearDurability = 220.f;
        }
        Rival->Dummy = true;
        Rival->ActualAim = FRotator(0, 180, 0);
        return true;
    }
    // Places the gear as the pawns' ticks would.
    void Present()
    {
        for (AKRVPracticeCharacter* P : {Pawn, Rival})
            P->Tick(0.f);
    }
};
