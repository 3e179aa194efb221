// A window-mode host on the real frame loop for the X test: its pawn binds "Quit" from the
// project's key map, its HUD draws one hit box, and each real event it receives prints a line.
#include <cstdio>

#include "EngineLoop.h"
#include "WorldInput.h"
#include "WorldRenderer.h"

namespace
{
bool bQuitPressed = false;
bool bBoxClicked = false;

void Say(const FString& Line)
{
    std::printf("%s\n", Line.c_str());
    // Standard output is usually block-buffered when it goes to a file or pipe, so without the
    // flush a process waiting for this line might not see it until the program ends.
    std::fflush(stdout);
}

// Both handlers call this after setting their own flag, so the two events may come in either
// order; status 0 is requested only once both flags are set.
void EndWhenBothArrived()
{
    if (bQuitPressed && bBoxClicked)
        FPlatformMisc::RequestExitWithStatus(false, 0);
}

class AWindowTestPawn : public APawn
{
    DECLARE_CLASS(AWindowTestPawn, APawn)
    AWindowTestPawn() { CreateDefaultSubobject<USceneComponent>("Root"); }
    void SetupPlayerInputComponent(UInputComponent* Input) override
    {
        Input->BindAction("Quit", IE_Pressed, this, &AWindowTestPawn::OnQuit).bExecuteWhenPaused = true;
    }
    void OnQuit()
    {
        Say("KRV_TEST_QUIT_PRESSED");
        bQuitPressed = true;
        EndWhenBothArrived();
    }
};

class AWindowTestHUD : public AHUD
{
    DECLARE_CLASS(AWindowTestHUD, AHUD)
    AWindowTestHUD() = default;
    bool bAnnounced = false;
    void DrawHUD() override
    {
        DrawRect(FLinearColor(0.8f, 0.2f, 0.1f, 1.f), 100, 100, 200, 100);
        // Position plus size gives the far corner: (100, 100) + (200, 100) = (300, 200), the same
        // area as the rectangle drawn above, so a click at (200, 150) falls inside.
        AddHitBox(FVector2D(100, 100), FVector2D(200, 100), "KRV_TEST_BOX", true, 100);
        DrawText("Pulsa aquí · ESC", FLinearColor::White, 110, 140, GEngine->GetSmallFont(), 1.f);
        // Printed once, after the first box has been added, so whoever waits for the line does not
        // send events before there is a box to hit.
        if (!bAnnounced)
            Say("KRV_TEST_WINDOW_READY");
        bAnnounced = true;
        // The limit is checked on each draw and counts from this HUD's construction; a run that
        // misses an event ends with status 1 instead of waiting on.
        if (FPlatformTime::Seconds() > StartedAt + 60.0)
            FPlatformMisc::RequestExitWithStatus(false, 1);
    }
    void NotifyHitBoxClick(FName BoxName) override
    {
        AHUD::NotifyHitBoxClick(BoxName);
        Say("KRV_TEST_HITBOX_CLICK " + BoxName.ToString());
        bBoxClicked = true;
        EndWhenBothArrived();
    }
    double StartedAt = FPlatformTime::Seconds();
};

class AWindowTestMode : public AGameModeBase
{
    DECLARE_CLASS(AWindowTestMode, AGameModeBase)
    AWindowTestMode()
    {
        DefaultPawnClass = AWindowTestPawn::StaticClass();
        HUDClass = AWindowTestHUD::StaticClass();
    }
    void PostLogin(APlayerController* PC) override
    {
        AGameModeBase::PostLogin(PC);
        PC->bShowMouseCursor = true;
        PC->bEnableClickEvents = true;
        PC->SetInputMode(FInputModeGameAndUI().SetLockMouseToViewportBehavior(EMouseLockMode::DoNotLock));
    }
};
} // namespace

IMPLEMENT_CLASS(AWindowTestPawn)
IMPLEMENT_CLASS(AWindowTestHUD)
IMPLEMENT_CLASS(AWindowTestMode)

int main(int Argc, char** Argv)
{
    FCommandLine::Set(Argc, Argv);
    InitRenderModule();
    InitInputModule();
    UseEngineDefaultClassesForTests();
    const int32 Status = RunEngineLoop();
    // The modules go down in the reverse of their start order, and the loop's status is held until
    // both are closed.
    ShutdownInputModule();
    ShutdownRenderModule();
    return Status;
}
