/*
 * Tests key names, the parsing of key map text, and FPlayerInput with action and axis dispatch,
 * all without a world or a device. The dispatch tests parse TestIni, queue events on an
 * FPlayerInput, then call Dispatch to run one frame over simple test components and compare the
 * calls that were made. Held keys stay in the FPlayerInput between frames, so the steps of a test
 * build on each other. One test reads the shipped key map instead and pins its contents.
 */
#include <gtest/gtest.h>

#include <functional>

#include "InputKeys.h"
#include "InputTestComponent.h"
#include "PlayerInput.h"

namespace
{
// EXPECT_TRUE is used because gtest's ASSERT macros need a function that returns void. On a parse
// error the test fails but goes on with whatever Settings holds.
FInputSettings ParseOrFail(const char* Text)
{
    FInputSettings Settings;
    FString Error;
    EXPECT_TRUE(FInputSettings::ParseIni(Text, Settings, Error)) << Error;
    return Settings;
}

// Key E feeds two actions and MoveForward sums three keys, which the order and axis tests depend
// on. LookUp's scale of -1 turns a MouseY of 4 into -4.
const char* const TestIni = R"([/Script/Engine.InputSettings]
+ActionMappings=(ActionName="Jump",Key=SpaceBar)
+ActionMappings=(ActionName="Quit",Key=Escape)
+ActionMappings=(ActionName="UseTool",Key=LeftMouseButton)
+ActionMappings=(ActionName="Both",Key=E)
+ActionMappings=(ActionName="Gather",Key=E)
+AxisMappings=(AxisName="MoveForward",Key=W,Scale=1.0)
+AxisMappings=(AxisName="MoveForward",Key=S,Scale=-1.0)
+AxisMappings=(AxisName="MoveForward",Key=Up,Scale=1.0)
+AxisMappings=(AxisName="Turn",Key=MouseX,Scale=1.0)
+AxisMappings=(AxisName="LookUp",Key=MouseY,Scale=-1.0)
)";

// Note hands out handlers that append to Calls through this, so the recorder must stay in place
// while a binding can still run. What is copied into the handler because callers pass temporaries.
struct FRecorder
{
    TArray<FString> Calls;
    std::function<void()> Note(const FString& What)
    {
        return [this, What] { Calls.push_back(What); };
    }
};

// Follows the last part of FWorldInput::ProcessInput: build a frame from the queue, then hand it
// to the stack, first component first. The last argument takes the place of the liveness check and
// turns down only null.
void Dispatch(FPlayerInput& Input, const TArray<FTestComponent*>& Stack, bool bPaused)
{
    FInputFrame Frame;
    Input.ProcessInput(Frame);
    DispatchInputFrame(Frame, Stack, bPaused, [](FTestComponent* C) { return C != nullptr; });
}
} // namespace

// Names are found in any letter case but come back in the table's spelling, so "escape" gives
// "Escape".
TEST(InputKeys, EngineNamesInAnyCaseAndSDLCodes)
{
    for (const char* Name : {"Escape", "SpaceBar", "RightBracket", "LeftBracket", "MouseX", "MouseY", "LeftMouseButton",
                             "F5", "F10", "Home", "Delete", "PageUp", "PageDown", "Tab", "Enter", "Nine", "Zero"})
    {
        EXPECT_EQ(EKeys::FindKey(Name).GetPlainText(), Name);
        EXPECT_EQ(EKeys::FindKey(ToLower(Name)).GetPlainText(), Name);
    }
    // A near miss or an empty name gives None, which InputKey and InputAxis treat as unknown.
    EXPECT_TRUE(EKeys::FindKey("Space").IsNone());
    EXPECT_TRUE(EKeys::FindKey("").IsNone());
    EXPECT_TRUE(EKeys::IsAxisKey("MouseY"));
    EXPECT_FALSE(EKeys::IsAxisKey("W"));
    EXPECT_EQ(EKeys::FromSDLScancode(41 /* SDL_SCANCODE_ESCAPE */).GetPlainText(), "Escape");
    EXPECT_EQ(EKeys::FromSDLScancode(48 /* SDL_SCANCODE_RIGHTBRACKET */).GetPlainText(), "RightBracket");
    EXPECT_EQ(EKeys::FromSDLMouseButton(1).GetPlainText(), "LeftMouseButton");
}

TEST(InputSettings, MalformedLinesAndUnknownKeysAreRefusedWithTheirLine)
{
    struct FCase
    {
        const char* Text;
        const char* ErrorPart;
    };
    // The parts are matched as substrings, so the rest of a message may be reworded freely. A
    // scale of nan is refused like the word fast, which keeps NaN out of the axis sums.
    const FCase Cases[] = {
        {"[/Script/Engine.InputSettings]\n+ActionMappings=(ActionName=\"Jump\",Key=Space)", "line 2: unknown key name \"Space\""},
        {"[/Script/Engine.InputSettings]\n+AxisMappings=(AxisName=\"Turn\",Key=MouseX,Scale=fast)", "line 2: field Scale"},
        {"[/Script/Engine.InputSettings]\n+ActionMappings=(ActionName=\"Jump\",Key=SpaceBar", "line 2: mapping is not in parentheses"},
        {"[/Script/Engine.InputSettings]\n+ActionMappings=(ActionName=\"Jump)", "line 2"},
        {"[/Script/Engine.InputSettings]\n+ActionMappings=(Key=SpaceBar)", "without ActionName"},
        {"[/Script/Engine.InputSettings]\n+AxisMappings=(AxisName=\"Turn\",Scale=1.0)", "without Key"},
        {"[/Script/Engine.InputSettings]\n+ActionMappings=(ActionName=\"Jump\",Key=SpaceBar,Colour=Red)", "unknown field Colour"},
        {"[/Script/Engine.InputSettings]\njust words", "line 2: malformed line"},
        {"[/Script/Engine.InputSettings\n", "line 1: malformed section header"},
        {"[/Script/Engine.InputSettings]\nActionMappings=(ActionName=\"Jump\",Key=SpaceBar)", "added with \"+\""},
        {"[/Script/Engine.InputSettings]\n+AxisMappings=(AxisName=\"Turn\",Key=MouseX,Scale=nan)", "field Scale"},
    };
    for (const FCase& Case : Cases)
    {
        FInputSettings Settings;
        FString Error;
        EXPECT_FALSE(FInputSettings::ParseIni(Case.Text, Settings, Error)) << Case.Text;
        EXPECT_NE(Error.find(Case.ErrorPart), FString::npos) << Error;
    }
    // Comments, other sections, other settings and CRLF line ends are fine.
    const FInputSettings Settings = ParseOrFail(
        "; comment\r\n[/Script/Engine.Other]\r\n+ActionMappings=(nonsense)\r\n[/Script/Engine.InputSettings]\r\n"
        "bAltEnterTogglesFullscreen=True\r\n+ActionMappings=(ActionName=\"Jump\",bShift=False,Key=spacebar)\r\n");
    // Only the Jump line counts: the nonsense mapping sits in another section and
    // bAltEnterTogglesFullscreen is passed over. Its key, typed as spacebar, is stored as
    // SpaceBar. ASSERT_EQ guards the index on the next line.
    ASSERT_EQ(Num(Settings.ActionMappings), 1);
    EXPECT_EQ(Settings.ActionMappings[0].Key.GetPlainText(), "SpaceBar");
}

TEST(InputSettings, ShippedKeyMapAgreesWithTheOnScreenTexts)
{
    const FInputSettings& Settings = FInputSettings::Get();
    // Returns every key mapped to the action, in map order, and an empty list for an unmapped one.
    const auto KeysOf = [&](const char* Action)
    {
        TArray<FString> Keys;
        for (const FInputActionKeyMapping& M : Settings.ActionMappings)
            if (M.ActionName == FName(Action))
                Keys.push_back(M.Key.GetPlainText());
        return Keys;
    };
    // Some keys serve two actions, such as F for TransferOne and PracticeHeavy, or R for EquipPick
    // and PracticeReset, so a repeated key in this table is no slip.
    const TArray<TPair<const char*, const char*>> Expected = {
        {"Quit", "Escape"}, {"Save", "F5"}, {"MenuExit", "F10"}, {"LocalOptions", "O"},
        {"SensitivityDown", "LeftBracket"}, {"SensitivityUp", "RightBracket"}, {"InvertLook", "I"},
        {"CycleFPS", "P"}, {"ResetOptions", "Home"}, {"Gather", "E"}, {"EquipAxe", "Q"}, {"EquipPick", "R"},
        {"EmptyHands", "X"}, {"Inventory", "Tab"}, {"CraftAxe", "One"}, {"CraftPick", "Two"}, {"CraftCord", "Three"},
        {"BuildMode", "B"}, {"BuildFoundation", "Four"}, {"BuildWall", "Five"}, {"BuildFrame", "Six"},
        {"BuildDoor", "Seven"}, {"BuildChest", "Eight"}, {"BuildRotate", "T"}, {"CancelBuild", "Delete"},
        {"StorageNext", "Z"}, {"StorageSource", "C"}, {"TransferOne", "F"}, {"TransferStack", "G"},
        {"SlicePanel", "Y"}, {"FirstSessionGuide", "J"}, {"SliceConfirmTarget", "K"}, {"SliceActivate", "Enter"},
        {"SliceNext", "Down"}, {"SlicePrevious", "Up"}, {"SliceLeft", "Left"}, {"SliceRight", "Right"},
        {"SliceTextLarger", "PageUp"}, {"SliceTextSmaller", "PageDown"}, {"Jump", "SpaceBar"},
        {"PracticeCrouch", "LeftControl"}, {"PracticeSprint", "LeftShift"}, {"PracticeDodge", "LeftAlt"},
        {"PracticeHeavy", "F"}, {"PracticeGuard", "RightMouseButton"}, {"PracticeDummy", "V"},
        {"PracticeReset", "R"}, {"UseTool", "LeftMouseButton"}, {"SurvivalHeavy", "MiddleMouseButton"},
        {"EquipSpear", "Nine"}, {"EquipShield", "Zero"},
    };
    // Comparing with a one-item list fails on a missing action and also on a second key. Actions
    // in the map but not listed here go unnoticed.
    for (const auto& [Action, Key] : Expected)
        EXPECT_EQ(KeysOf(Action), TArray<FString>{Key}) << Action;
    TArray<FString> Axes;
    for (const FInputAxisKeyMapping& M : Settings.AxisMappings)
        Axes.push_back(Printf("%s:%s:%g", M.AxisName.ToString().c_str(), M.Key.GetPlainText().c_str(), M.Scale));
    // The axis list must match in full and in order, so a new axis mapping fails here until it is
    // added. A scale of 1.0 reads as 1 because of %g.
    EXPECT_EQ(Axes, (TArray<FString>{"MoveForward:W:1", "MoveForward:S:-1", "MoveRight:D:1", "MoveRight:A:-1",
                                     "Turn:MouseX:1", "LookUp:MouseY:-1"}));
}

TEST(PlayerInput, ActionsFireInOrderControllerFirstPressAndReleaseInOneFrame)
{
    const FInputSettings Settings = ParseOrFail(TestIni);
    FPlayerInput Input(&Settings);
    FRecorder R;
    FTestComponent Controller;
    // The two flags are bConsumeInput and bExecuteWhenPaused, in that order. This binding lets
    // Quit pass on to the pawn until the last round.
    Controller.ActionBindings.push_back({"Quit", EInputEventKind::Pressed, false, true, R.Note("pc:Quit")});
    FTestComponent Pawn;
    Pawn.ActionBindings.push_back({"Jump", EInputEventKind::Pressed, true, false, R.Note("pawn:Jump")});
    Pawn.ActionBindings.push_back({"Jump", EInputEventKind::Released, true, false, R.Note("pawn:JumpReleased")});
    Pawn.ActionBindings.push_back({"Quit", EInputEventKind::Pressed, true, true, R.Note("pawn:Quit")});
    // Gather is bound before Both but fires after it, because the order comes from the key map and
    // not from the bindings.
    Pawn.ActionBindings.push_back({"Gather", EInputEventKind::Pressed, true, false, R.Note("pawn:Gather")});
    Pawn.ActionBindings.push_back({"Both", EInputEventKind::Pressed, true, false, R.Note("pawn:Both")});

    // A tap in one frame: press and release both fire, in event order.
    Input.InputKey("SpaceBar", EInputEventKind::Pressed, 1.f);
    Input.InputKey("SpaceBar", EInputEventKind::Released, 0.f);
    Input.InputKey("Escape", EInputEventKind::Pressed, 1.f);
    Input.InputKey("E", EInputEventKind::Pressed, 1.f);
    EXPECT_TRUE(R.Calls.empty()) << "events wait for the input step";
    Dispatch(Input, {&Controller, &Pawn}, false);
    // The controller's Quit does not consume, so the pawn's fires after it; one key mapped to two
    // actions fires both in mapping order.
    EXPECT_EQ(R.Calls, (TArray<FString>{"pawn:Jump", "pawn:JumpReleased", "pc:Quit", "pawn:Quit", "pawn:Both",
                                        "pawn:Gather"}));

    // A held key's repeats are ignored; its release still fires.
    R.Calls.clear();
    // The space bar is up again after the tap above, so the first press counts. The repeat is
    // skipped by its kind, and the second press because the key is already in Down.
    Input.InputKey("SpaceBar", EInputEventKind::Pressed, 1.f);
    Input.InputKey("SpaceBar", EInputEventKind::Repeat, 1.f);
    Input.InputKey("SpaceBar", EInputEventKind::Pressed, 1.f);
    Dispatch(Input, {&Controller, &Pawn}, false);
    Input.InputKey("SpaceBar", EInputEventKind::Released, 0.f);
    // The second release finds the key gone from Down and is dropped, so JumpReleased appears
    // once.
    Input.InputKey("SpaceBar", EInputEventKind::Released, 0.f);
    Dispatch(Input, {&Controller, &Pawn}, false);
    EXPECT_EQ(R.Calls, (TArray<FString>{"pawn:Jump", "pawn:JumpReleased"}));

    // A consuming binding keeps the action from the components after it.
    R.Calls.clear();
    Controller.ActionBindings[0].bConsumeInput = true;
    // Escape has been down since the first round, so it must be released before a press counts
    // again. No binding listens for that release.
    Input.InputKey("Escape", EInputEventKind::Released, 0.f);
    Input.InputKey("Escape", EInputEventKind::Pressed, 1.f);
    Dispatch(Input, {&Controller, &Pawn}, false);
    EXPECT_EQ(R.Calls, TArray<FString>{"pc:Quit"});
}

TEST(PlayerInput, OnlyExecuteWhenPausedBindingsFireWhilePaused)
{
    const FInputSettings Settings = ParseOrFail(TestIni);
    FPlayerInput Input(&Settings);
    FRecorder R;
    FTestComponent Pawn;
    Pawn.ActionBindings.push_back({"Jump", EInputEventKind::Pressed, true, false, R.Note("Jump")});
    Pawn.ActionBindings.push_back({"Quit", EInputEventKind::Pressed, true, true, R.Note("Quit")});
    // No input here gives -99, so finding it afterwards shows that the handler never ran.
    float Forward = -99;
    float PausedTurn = -99;
    Pawn.AxisBindings.push_back({"MoveForward", false, [&](float V) { Forward = V; }, 0});
    Pawn.AxisBindings.push_back({"Turn", true, [&](float V) { PausedTurn = V; }, 0});
    Input.InputKey("SpaceBar", EInputEventKind::Pressed);
    Input.InputKey("Escape", EInputEventKind::Pressed);
    Input.InputKey("W", EInputEventKind::Pressed);
    Input.InputAxis("MouseX", 2.f);
    Dispatch(Input, {&Pawn}, true);
    EXPECT_EQ(R.Calls, TArray<FString>{"Quit"});
    EXPECT_FLOAT_EQ(Forward, -99) << "a paused game does not move";
    EXPECT_FLOAT_EQ(Pawn.AxisBindings[0].AxisValue, 1.f) << "the value is still kept";
    EXPECT_FLOAT_EQ(PausedTurn, 2.f);
}

TEST(PlayerInput, AxesSumTheirKeysOncePerFrame)
{
    const FInputSettings Settings = ParseOrFail(TestIni);
    FPlayerInput Input(&Settings);
    FTestComponent Pawn;
    TArray<float> Forward;
    TArray<float> Turn;
    TArray<float> Look;
    Pawn.AxisBindings.push_back({"MoveForward", false, [&](float V) { Forward.push_back(V); }, 0});
    Pawn.AxisBindings.push_back({"Turn", false, [&](float V) { Turn.push_back(V); }, 0});
    Pawn.AxisBindings.push_back({"LookUp", false, [&](float V) { Look.push_back(V); }, 0});
    struct FStep
    {
        std::function<void()> Events;
        float Forward;
        float Turn;
        float Look;
    };
    // Held keys carry over from step to step. Forward is 1 for W, 2 with Up, 1 when S takes one
    // away, still 1 during the mouse step, -1 once W and Up are released, and 0 after S goes up
    // too. Mouse deltas last one frame: Turn is 4 + 0.5 = 4.5, then 0 again.
    const FStep Steps[] = {
        {[&] { Input.InputKey("W", EInputEventKind::Pressed); }, 1, 0, 0},
        {[&] { Input.InputKey("Up", EInputEventKind::Pressed); }, 2, 0, 0},
        {[&] { Input.InputKey("S", EInputEventKind::Pressed); }, 1, 0, 0},
        {[&]
         {
             Input.InputAxis("MouseX", 4.f);
             Input.InputAxis("MouseX", 0.5f);
             Input.InputAxis("MouseY", 4.f);
         },
         1, 4.5f, -4.f},
        {[&]
         {
             Input.InputKey("W", EInputEventKind::Released);
             Input.InputKey("Up", EInputEventKind::Released);
         },
         -1, 0, 0},
        // A tap inside one frame leaves the key up when the axes are read.
        {[&]
         {
             Input.InputKey("S", EInputEventKind::Released);
             Input.InputKey("W", EInputEventKind::Pressed);
             Input.InputKey("W", EInputEventKind::Released);
         },
         0, 0, 0},
    };
    for (const FStep& Step : Steps)
    {
        Step.Events();
        Dispatch(Input, {&Pawn}, false);
    }
    // The handler must run once per step, also for a value of 0. Stopping on a mismatch keeps the
    // loop below from reading past the end of Forward.
    ASSERT_EQ(Forward.size(), std::size(Steps));
    for (size_t I = 0; I < std::size(Steps); ++I)
    {
        EXPECT_FLOAT_EQ(Forward[I], Steps[I].Forward) << I;
        EXPECT_FLOAT_EQ(Turn[I], Steps[I].Turn) << I;
        EXPECT_FLOAT_EQ(Look[I], Steps[I].Look) << I;
    }
}

TEST(PlayerInput, UnknownKeysAreIgnoredWithOneWarningAndMouseIsAbsentWithoutADevice)
{
    const FInputSettings Settings = ParseOrFail(TestIni);
    FPlayerInput Input(&Settings);
    // The hook lambda has no captures, so it can reach Lines only because Lines is static.
    // Clearing it removes what an earlier run in this process left.
    static TArray<FString> Lines;
    Lines.clear();
    FLog::SetHook([](const FString& Line, void*) { Lines.push_back(Line); }, nullptr);
    EXPECT_FALSE(Input.InputKey("NotAKey", EInputEventKind::Pressed));
    EXPECT_FALSE(Input.InputAxis("MouseZ", 1.f));
    // Unhooked before the ASSERT below, which on failure would leave the test with the hook still
    // set.
    FLog::SetHook(nullptr, nullptr);
    ASSERT_EQ(Num(Lines), 2);
    EXPECT_NE(Lines[0].find("Warning"), FString::npos);
    EXPECT_NE(Lines[0].find("NotAKey"), FString::npos);
    EXPECT_EQ(Input.NumQueued(), 0);

    FVector2D Position;
    EXPECT_FALSE(Input.GetMousePosition(Position));
    // Mouse buttons carry the cursor only when a mouse exists.
    Input.InputKey("LeftMouseButton", EInputEventKind::Pressed);
    // Set between press and release, so of the two events in one frame only the release carries
    // (12, 34).
    Input.SetMousePosition(FVector2D(12, 34));
    Input.InputKey("LeftMouseButton", EInputEventKind::Released);
    FInputFrame Frame;
    Input.ProcessInput(Frame);
    ASSERT_EQ(Num(Frame.MouseButtons), 2);
    EXPECT_FALSE(Frame.MouseButtons[0].bHasPosition);
    EXPECT_TRUE(Frame.MouseButtons[1].bHasPosition);
    EXPECT_EQ(Frame.MouseButtons[1].Position, FVector2D(12, 34));
    // Clicks fire mapped actions too, with or without a cursor: UseTool comes once for the press
    // and once for the release.
    ASSERT_EQ(Num(Frame.Actions), 2);
    EXPECT_EQ(Frame.Actions[1].Kind, EInputEventKind::Released);
}

// The handler grows the binding list it was called from, which can move the bindings in memory.
// The dispatch must finish its walk regardless.
TEST(PlayerInput, AHandlerThatBindsMoreDoesNotBreakTheWalk)
{
    const FInputSettings Settings = ParseOrFail(TestIni);
    FPlayerInput Input(&Settings);
    FTestComponent Pawn;
    int32 Calls = 0;
    Pawn.ActionBindings.push_back({"Jump", EInputEventKind::Pressed, false, false,
                                   [&]
                                   {
                                       ++Calls;
                                       // Many additions, so that the list is likely to move. Their
                                       // null handlers are not reached, since no Escape event is
                                       // queued to fire Quit.
                                       for (int I = 0; I < 64; ++I)
                                           Pawn.ActionBindings.push_back({"Quit", EInputEventKind::Pressed, false,
                                                                          false, nullptr});
                                   }});
    Input.InputKey("SpaceBar", EInputEventKind::Pressed);
    Dispatch(Input, {&Pawn}, false);
    EXPECT_EQ(Calls, 1);
}
