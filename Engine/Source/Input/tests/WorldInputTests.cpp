// The input step on a world: injected events through the controller's and the pawn's bindings,
// taps in one frame, pause, axes, clicks at the cursor and the cursor without a mouse.
#include <gtest/gtest.h>

#include "EngineLoop.h"
#include "WarningCapture.h"
#include "WorldInput.h"

namespace
{
// Shared by the pawn, controller and HUD, so that their calls land in one list in the order they
// happen. It outlives a test, so SetUp clears it.
TArray<FString>& Fired()
{
    static TArray<FString> Log;
    return Log;
}

class AInputTestPawn : public APawn
{
    DECLARE_CLASS(AInputTestPawn, APawn)
    AInputTestPawn() { CreateDefaultSubobject<USceneComponent>("Root"); }
    void SetupPlayerInputComponent(UInputComponent* Input) override
    {
        Input->BindAction("Jump", IE_Pressed, this, &AInputTestPawn::JumpPressed);
        Input->BindAction("Jump", IE_Released, this, &AInputTestPawn::JumpReleased);
        Input->BindAction("Quit", IE_Pressed, this, &AInputTestPawn::QuitPressed).bExecuteWhenPaused = true;
        Input->BindAxis("MoveForward", this, &AInputTestPawn::MoveForward);
        Input->BindAxis("Turn", this, &AInputTestPawn::Turn);
    }
    void JumpPressed() { Fired().push_back("pawn Jump pressed"); }
    void JumpReleased() { Fired().push_back("pawn Jump released"); }
    void QuitPressed() { Fired().push_back("pawn Quit pressed"); }
    // Axis handlers run on frames without movement too, so zeros are left out of the log.
    void MoveForward(float V)
    {
        if (V != 0.f)
            Fired().push_back(Printf("pawn MoveForward %g", V));
    }
    void Turn(float V)
    {
        if (V != 0.f)
            Fired().push_back(Printf("pawn Turn %g", V));
    }
};

// Binds on the controller's own component, which comes first.
class AInputTestController : public APlayerController
{
    DECLARE_CLASS(AInputTestController, APlayerController)
    AInputTestController() = default;
    bool bConsumeJump = false;
    // FWorldInput::ProcessInput puts the controller's InputComponent ahead of the pawn's. Jump
    // must stay the first binding, since JumpPressed changes it through index 0.
    void BeginPlay() override
    {
        APlayerController::BeginPlay();
        InputComponent = NewObject<UInputComponent>(this, nullptr, "PCInputComponent0");
        InputComponent->RegisterComponent();
        InputComponent->BindAction("Jump", IE_Pressed, this, &AInputTestController::JumpPressed).bConsumeInput = false;
    }
    void JumpPressed()
    {
        Fired().push_back("controller Jump pressed");
        // bConsumeJump reaches the binding only when this handler runs, so a test needs one extra
        // press before it can count on it.
        InputComponent->ActionBindings[0].bConsumeInput = bConsumeJump;
    }
};

class AInputTestHUD : public AHUD
{
    DECLARE_CLASS(AInputTestHUD, AHUD)
    AInputTestHUD() = default;
    // The box spans x 100 to 300 and y 100 to 200. It is added only when the HUD draws, hence the
    // Tick in SetUp.
    void DrawHUD() override { AddHitBox(FVector2D(100, 100), FVector2D(200, 100), "KRV_TEST_BOX", true, 1); }
    void ReceiveHitBoxClick(FName BoxName) override { Fired().push_back("click " + BoxName.ToString()); }
    void NotifyHitBoxRelease(FName BoxName) override { Fired().push_back("release " + BoxName.ToString()); }
};

// Picked by the game option in SetUp's start URL, it brings in the test pawn, controller and HUD.
class AInputTestMode : public AGameModeBase
{
    DECLARE_CLASS(AInputTestMode, AGameModeBase)
    AInputTestMode()
    {
        DefaultPawnClass = AInputTestPawn::StaticClass();
        PlayerControllerClass = AInputTestController::StaticClass();
        HUDClass = AInputTestHUD::StaticClass();
    }
};
} // namespace

IMPLEMENT_CLASS(AInputTestPawn)
IMPLEMENT_CLASS(AInputTestController)
IMPLEMENT_CLASS(AInputTestHUD)
IMPLEMENT_CLASS(AInputTestMode)

class WorldInputTest : public testing::Test
{
protected:
    // The fixture's own FWorldInput is put on the engine before the loop starts, so that injected
    // input and the loop's input step meet in the same object. The log is cleared again after the
    // first Tick to drop anything startup wrote.
    void SetUp() override
    {
        FPlatformMisc::ResetExitRequestForTests();
        Fired().clear();
        EnsureEngine()->Input = &Input;
        UseEngineDefaultClassesForTests();
        Loop.Init(ParseStartUrl("Survival?game=InputTestMode"), 1.0 / 60.0);
        PC = Cast<AInputTestController>(Loop.GetWorld()->GetFirstPlayerController());
        ASSERT_TRUE(PC);
        // One frame draws the HUD's boxes.
        Loop.Tick();
        Fired().clear();
    }
    // The order matters: the loop shuts down while Input is still set, then the engine lets go of
    // Input before the fixture's member dies. GEngine is cleared so that the next SetUp doesn't
    // find the old one.
    void TearDown() override
    {
        Loop.Exit();
        GEngine->Input = nullptr;
        DestroyAllObjects();
        GEngine = nullptr;
        FPlatformMisc::ResetExitRequestForTests();
    }
    FWorldInput Input;
    FEngineLoop Loop;
    AInputTestController* PC = nullptr;
};

TEST_F(WorldInputTest, InjectedEventsWaitForTheInputStepAndATapInOneFrameFiresBoth)
{
    EXPECT_TRUE(PC->InputKey("SpaceBar", IE_Pressed, 1.f));
    EXPECT_TRUE(PC->InputKey("SpaceBar", IE_Released, 0.f));
    EXPECT_TRUE(Fired().empty()) << "nothing runs before the input step";
    Loop.Tick();
    // The press runs through both controller and pawn before the release is looked at.
    EXPECT_EQ(Fired(), (TArray<FString>{"controller Jump pressed", "pawn Jump pressed", "pawn Jump released"}));

    // A consuming controller binding keeps the action from the pawn.
    PC->bConsumeJump = true;
    // This press lets the controller's handler switch its binding to consuming. The space bar then
    // stays down, so the next round has to release it before pressing again.
    PC->InputKey("SpaceBar", IE_Pressed, 1.f);
    Loop.Tick();
    PC->InputKey("SpaceBar", IE_Released, 0.f);
    PC->InputKey("SpaceBar", IE_Pressed, 1.f);
    // Drops what the warm-up frame logged; the two events above are still queued.
    Fired().clear();
    Loop.Tick();
    EXPECT_EQ(Fired(), (TArray<FString>{"pawn Jump released", "controller Jump pressed"}));
}

TEST_F(WorldInputTest, WhilePausedOnlyExecuteWhenPausedBindingsFire)
{
    ASSERT_TRUE(PC->SetPause(true));
    PC->InputKey("SpaceBar", IE_Pressed, 1.f);
    PC->InputKey("Escape", IE_Pressed, 1.f);
    PC->InputKey("W", IE_Pressed, 1.f);
    Loop.Tick();
    EXPECT_EQ(Fired(), (TArray<FString>{"pawn Quit pressed"}));
    ASSERT_TRUE(PC->SetPause(false));
    Fired().clear();
    // The paused frame used up the Jump press, so it doesn't fire late. W is still in Down and
    // gives MoveForward its 1.
    Loop.Tick();
    EXPECT_EQ(Fired(), (TArray<FString>{"pawn MoveForward 1"})) << "a held key's axis resumes";
}

TEST_F(WorldInputTest, AxesSumOncePerFrameAndUnknownKeysWarnOnce)
{
    PC->InputKey("W", IE_Pressed, 1.f);
    PC->InputKey("S", IE_Pressed, 1.f);
    PC->InputAxis("MouseX", 2.f);
    PC->InputAxis("MouseX", 0.5f);
    Loop.Tick();
    EXPECT_EQ(Fired(), (TArray<FString>{"pawn Turn 2.5"})) << "W and S cancel; mouse deltas add up";
    PC->InputKey("S", IE_Released, 0.f);
    Fired().clear();
    // Only W is left, and Turn is back at 0 since mouse deltas don't outlast their frame.
    Loop.Tick();
    EXPECT_EQ(Fired(), (TArray<FString>{"pawn MoveForward 1"}));

    FScopedWarningCapture Warnings;
    EXPECT_FALSE(PC->InputKey("NoSuchKey", IE_Pressed, 1.f));
    EXPECT_EQ(Num(Warnings.Lines), 1);
}

TEST_F(WorldInputTest, ALeftClickReachesTheHitBoxesAtTheCursorOnlyWithClickEvents)
{
    float X = 0;
    float Y = 0;
    EXPECT_FALSE(PC->GetMousePosition(X, Y)) << "no mouse without a window";
    // Takes the place of an SDL motion event.
    Input.GetPlayerInput(PC).SetMousePosition(FVector2D(150, 120));
    ASSERT_TRUE(PC->GetMousePosition(X, Y));
    EXPECT_FLOAT_EQ(X, 150.f);

    PC->InputKey("LeftMouseButton", IE_Pressed, 1.f);
    PC->InputKey("LeftMouseButton", IE_Released, 0.f);
    // This frame uses up the press and release, so turning click events on later doesn't replay
    // them.
    Loop.Tick();
    EXPECT_TRUE(Fired().empty()) << "click events are off";

    PC->bEnableClickEvents = true;
    PC->InputKey("LeftMouseButton", IE_Pressed, 1.f);
    PC->InputKey("LeftMouseButton", IE_Released, 0.f);
    Loop.Tick();
    EXPECT_EQ(Fired(), (TArray<FString>{"click KRV_TEST_BOX", "release KRV_TEST_BOX"}));

    // The right edge is 100 + 200 = 300, so x = 301 just misses.
    Input.GetPlayerInput(PC).SetMousePosition(FVector2D(301, 120));
    PC->InputKey("LeftMouseButton", IE_Pressed, 1.f);
    Fired().clear();
    Loop.Tick();
    EXPECT_TRUE(Fired().empty()) << "outside the box";
}
