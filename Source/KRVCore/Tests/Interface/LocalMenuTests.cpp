// The local menu on the survival HUD's fixture world (null renderer, 1280 x 800, test wall clock,
// the recording game mode standing in for the host): opening and closing, the options panel and
// its file in a folder of the test's own, the draw list and its boxes, the save and exit answers.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Authority/KRVAuthorityFixture.h"
#include "Interface/KRVHudFixture.h"
#include "Practice/KRVPracticeCharacter.h"

namespace
{
// A mouse at a chosen place, standing in for the device.
class FFixedMouse final : public IWorldInput
{
public:
    // Starts left of and above the canvas, so no row counts as hovered until a test moves it.
    FVector2D At{-1, -1};
    void ProcessInput(UWorld*, float) override {}
    bool InputKey(APlayerController*, FName, uint8, float) override { return false; }
    bool InputAxis(APlayerController*, FName, float) override { return false; }
    // Reads At at the moment of the call. A test moves the hover by setting At before the next
    // DrawFrame; no input event is needed.
    bool GetMousePosition(const APlayerController*, FVector2D& Out) const override
    {
        Out = At;
        return true;
    }
};

// Draws the menu of whatever pawn it serves.
class AMenuOnlyHUD : public AKRVHUD
{
    DECLARE_CLASS(AMenuOnlyHUD, AKRVHUD)
    AMenuOnlyHUD() = default;
    // Canvas is set only while DrawFrame is between BeginHUD and EndHUD, hence the check. The menu
    // is looked up from the owning pawn on each draw, so possessing another pawn switches the menu
    // without touching the HUD.
    void DrawHUD() override
    {
        if (UKRVLocalMenu* Menu = UKRVLocalMenu::FindMenu(GetOwningPawn()); Menu && Canvas)
            Menu->DrawLocalMenu(this, static_cast<float>(Canvas->GetSize().X), static_cast<float>(Canvas->GetSize().Y));
    }
};

// Appends a switch for one block and puts the whole saved line back on exit. The text is joined as
// it stands, so Switch must bring its own leading space.
class FScopedCommandLine
{
public:
    explicit FScopedCommandLine(const char* Switch) : Saved(FCommandLine::Get()) { FCommandLine::Set(Saved + Switch); }
    ~FScopedCommandLine() { FCommandLine::Set(Saved); }

private:
    FString Saved;
};

} // namespace
// The unnamed namespace closes for this line and reopens below. The class is still visible here,
// because names in an unnamed namespace reach the enclosing scope of the same source file.
IMPLEMENT_CLASS(AMenuOnlyHUD)

namespace
{
// ExpectText compares colours with EXPECT_EQ, so a change to the menu's palette has to be repeated
// here.
const FLinearColor MenuText(0.94f, 0.91f, 0.82f, 1.f);
const FLinearColor MenuAmber(0.92f, 0.7f, 0.31f, 1.f);
const FLinearColor MenuGreen(0.47f, 0.82f, 0.68f, 1.f);

// The HUD fixture is not a gtest fixture itself, so SetUp and TearDown have to call its Open and
// Close. Protected inheritance lets the test bodies use Pawn, PC, HUD and Now directly.
class LocalMenu : public testing::Test, protected FKRVHudFixture
{
protected:
    // Holds a fresh GUID, so tests running side by side or left over from a broken run do not read
    // each other's options file.
    FString Folder;
    UKRVLocalMenu* Menu = nullptr;
    // Built with the fixture, before SetUp, and it keeps collecting through the whole test.
    // Expected counts are therefore totals since the start, not since the last step.
    FLogCapture Log;

    // The settings folder is redirected right after Open and before any key is pressed, so what
    // the tests save lands in their own folder.
    void SetUp() override
    {
        FPlatformMisc::ResetExitRequestForTests();
        // A fatal failure here makes gtest skip the test body, which is why the tests use Menu, PC
        // and HUD without null checks.
        ASSERT_TRUE(Open(CreateNullRenderDevice(FRenderSettings{})));
        Folder = FPaths::ProjectSavedDir() + "LocalMenuTest_" + FGuid::NewGuid().ToString() + "/Settings";
        Menu = Pawn->LocalMenu;
        Menu->SettingsFolder = Folder;
        // These are statics and outlive a test, so each test starts from a host that has been
        // reset. Open clears the Calls list itself.
        ARecordingGameMode::bCheckpointResult = false;
        ARecordingGameMode::PrepareExitSentence.clear();
    }
    void TearDown() override
    {
        // Must come before Close, which sets GEngine to null. The engine holds a plain pointer to
        // Mouse, a member of this fixture, and must not keep it past the fixture's life. The
        // condition holds only if a test installed the mouse.
        if (GEngine && GEngine->Input == &Mouse)
            GEngine->Input = SavedInput;
        Close();
        // GetPath drops the last part, "/Settings", so the whole LocalMenuTest_ folder goes and
        // not just the settings inside it.
        std::system(("rm -rf '" + FPaths::GetPath(Folder) + "'").c_str());
        FPlatformMisc::ResetExitRequestForTests();
    }
    FFixedMouse Mouse;
    IWorldInput* SavedInput = nullptr;

    // Runs the bound handler directly, with no key mapping or input routing in between. When a key
    // does nothing in a test, the handler itself declined. It looks at the survival pawn's
    // bindings even after the controller has possessed another pawn.
    void Press(const char* Action)
    {
        for (const FInputActionBinding& B : Pawn->InputComponent->ActionBindings)
            if (B.ActionName == FName(Action) && B.KeyEvent == IE_Pressed)
                return B.Handler();
        ADD_FAILURE() << "not bound: " << Action;
    }
    // The drawn boxes: name at centre.
    std::map<FString, FVector2D> Boxes() const
    {
        // The boxes are those of the last drawn frame, so a test must call DrawFrame after a
        // change before it looks here.
        std::map<FString, FVector2D> Out;
        for (const FHUDHitBox& B : HUD->GetHitBoxes())
        {
            EXPECT_TRUE(B.bConsumesInput) << B.Name.ToString();
            EXPECT_EQ(B.Priority, 100) << B.Name.ToString();
            // The centre is a sure place to click. The resume row starts at (414, 297) and is 452
            // x 52, which gives 414 + 226 = 640 and 297 + 26 = 323.
            Out[B.Name.ToString()] = B.Position + B.Size * 0.5;
        }
        return Out;
    }
    // Returns the raw bytes, so a damaged file can be compared exactly. A file that cannot be
    // opened gives an empty string.
    FString FileText() const
    {
        std::ifstream In(Folder + "/LocalOptions.json", std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    // Looks for the word with a blank before it, and counts a recorded call once however often the
    // word occurs in it.
    static int32 CountCalls(const char* Kind)
    {
        int32 N = 0;
        for (const FString& Call : ARecordingGameMode::Calls)
            N += Call.find(FString(" ") + Kind) != FString::npos ? 1 : 0;
        return N;
    }
    // Cuts off whatever the log puts before the tag, so whole lines can be compared, in the order
    // they were written.
    TArray<FString> ResultLines() const
    {
        TArray<FString> Out;
        for (const FString& Line : Log.Lines)
            if (const size_t At = Line.find("KRV_LOCAL_OPTIONS_RESULT"); At != FString::npos)
                Out.push_back(Line.substr(At));
        return Out;
    }
};

// The stages share one menu and one world, and each starts from the state the previous one left. A
// stage that changes the net mode or the pause must put it back before the next.
TEST_F(LocalMenu, OpenClose)
{
    // Standalone: the menu owns the pause, world time stops, the cursor is free.
    PC->bShowMouseCursor = false;
    // Known starting values, so that the checks after closing show the earlier cursor state coming
    // back.
    PC->bEnableClickEvents = false;
    Press("Quit");
    EXPECT_EQ(Log.CountOf("KRV_MENU_OPEN standalone=1 ownsPause=1"), 1);
    EXPECT_TRUE(Menu->MenuOpen && Menu->OwnsPause);
    EXPECT_TRUE(World->IsPaused());
    const double Time = World->GetTimeSeconds();
    // A tick of 0.1 s would move the time if the world were running, so exact equality shows that
    // the pause holds.
    World->Tick(LEVELTICK_All, 0.1);
    EXPECT_EQ(World->GetTimeSeconds(), Time);
    EXPECT_TRUE(PC->bShowMouseCursor && PC->bEnableClickEvents);
    EXPECT_TRUE(PC->IsMoveInputIgnored() && PC->IsLookInputIgnored());
    EXPECT_EQ(PC->GetInputMode(), EInputMode::GameAndUI);
    EXPECT_EQ(PC->GetMouseLockMode(), EMouseLockMode::DoNotLock);
    EXPECT_FALSE(Pawn->CanAcceptGameplayInput());
    ASSERT_TRUE(FindText(DrawFrame(), "Partida individual en pausa"));

    // Quit with the options panel open leaves only the panel.
    Press("LocalOptions");
    EXPECT_TRUE(Menu->OptionsOpen);
    Press("Quit");
    EXPECT_TRUE(Menu->MenuOpen);
    EXPECT_FALSE(Menu->OptionsOpen);
    EXPECT_EQ(Log.CountOf("KRV_MENU_RESUMED"), 0);

    // Quit again: unpaused, flags and counters back, gameplay input shut for 0.15 s.
    Press("Quit");
    EXPECT_EQ(Log.CountOf("KRV_MENU_RESUMED"), 1);
    EXPECT_FALSE(Menu->MenuOpen || World->IsPaused());
    EXPECT_FALSE(PC->bShowMouseCursor || PC->bEnableClickEvents);
    EXPECT_FALSE(PC->IsMoveInputIgnored() || PC->IsLookInputIgnored());
    EXPECT_EQ(PC->GetInputMode(), EInputMode::GameOnly);
    EXPECT_FALSE(Menu->IsGameplayInputAllowed());
    // The wait runs on the test wall clock, as the world is not ticked here. At 0.1499 s input is
    // still shut; the next step reaches 0.15 s, where it opens.
    Now += 0.1499;
    EXPECT_FALSE(Pawn->CanAcceptGameplayInput());
    Now += 0.0001;
    EXPECT_TRUE(Menu->IsGameplayInputAllowed());
    EXPECT_TRUE(Pawn->CanAcceptGameplayInput());

    // A paused game the menu did not pause stays paused on close.
    UGameplayStatics::SetGamePaused(World, true);
    // The pause was set before the menu opened, so the menu does not take ownership and must leave
    // it alone when it closes. The test then lifts it by hand.
    Press("Quit");
    EXPECT_EQ(Log.CountOf("KRV_MENU_OPEN standalone=1 ownsPause=0"), 1);
    Press("Quit");
    EXPECT_TRUE(World->IsPaused());
    UGameplayStatics::SetGamePaused(World, false);

    // A client: never pauses, and the LAN keeps running.
    World->SetNetMode(NM_Client);
    Press("Quit");
    EXPECT_EQ(Log.CountOf("KRV_MENU_OPEN standalone=0 ownsPause=0"), 1);
    EXPECT_FALSE(World->IsPaused());
    ASSERT_TRUE(FindText(DrawFrame(), "La LAN sigue en marcha para todos"));
    Press("Quit");
    World->SetNetMode(NM_Standalone);

    // An unadmitted join-only pawn in the standalone fallback quits instead (status 0).
    {
        // The block limits the switch to this one key press. The next Quit has to open the menu
        // again, which it would not do with the switch still present.
        FScopedCommandLine JoinOnly(" -KRVJoinOnly");
        Press("Quit");
        EXPECT_FALSE(Menu->MenuOpen);
        EXPECT_TRUE(FPlatformMisc::IsExitRequested());
        EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 0);
        // Cleared so that the last check of the test can show that EndPlay asks for no exit.
        FPlatformMisc::ResetExitRequestForTests();
    }

    // EndPlay closes the menu and gives the pause back.
    Press("Quit");
    ASSERT_TRUE(Menu->MenuOpen);
    // Called on the menu directly instead of destroying the pawn, so Menu and PC can still be
    // examined afterwards.
    Menu->EndPlay(EEndPlayReason::Destroyed);
    EXPECT_FALSE(Menu->MenuOpen || World->IsPaused());
    EXPECT_FALSE(PC->IsMoveInputIgnored());
    EXPECT_FALSE(FPlatformMisc::IsExitRequested());
}

TEST_F(LocalMenu, Options)
{
    // The option keys do nothing with the panel closed.
    Press("Quit");
    Press("SensitivityDown");
    Press("ResetOptions");
    EXPECT_TRUE(ResultLines().empty());
    EXPECT_EQ(Menu->Options.MouseSensitivity, 1.0);

    // Four clicks of "-" from the defaults: three writes, the fourth at 0.25 writes nothing.
    DrawFrame();
    // Goes through the HUD's own hit test with a screen position, so it covers the box as well as
    // its action. The later clicks pass the box name and skip the position.
    ASSERT_TRUE(HUD->UpdateAndDispatchHitBoxClickEvents(Boxes().at("KRV_MENU_OPTIONS"), IE_Pressed));
    ASSERT_TRUE(Menu->OptionsOpen);
    // Each click takes off 0.25: 1.00, 0.75, 0.50, 0.25. A frame is drawn before each click, as in
    // play, so the boxes match the current panel.
    for (int32 I = 0; I < 4; ++I)
    {
        DrawFrame();
        HUD->NotifyHitBoxClick("KRV_OPT_DOWN");
    }
    const TArray<FString> Expected = {
        "KRV_LOCAL_OPTIONS_RESULT saved=1 sensitivity=0.75 invertY=0 fps=60",
        "KRV_LOCAL_OPTIONS_RESULT saved=1 sensitivity=0.50 invertY=0 fps=60",
        "KRV_LOCAL_OPTIONS_RESULT saved=1 sensitivity=0.25 invertY=0 fps=60",
    };
    EXPECT_EQ(ResultLines(), Expected);
    FKRVLocalOptions OnDisk;
    FString Error;
    // Reads the file back through the loader, which proves the value reached the disk and not just
    // the menu's memory.
    ASSERT_TRUE(LoadLocalOptions(Folder, OnDisk, Error));
    EXPECT_EQ(OnDisk.MouseSensitivity, 0.25);
    EXPECT_EQ(Menu->StatusText, "Opciones guardadas.");

    // A client cycles 60 -> 120 -> 30 -> 60 and the engine's cap follows.
    World->SetNetMode(NM_Client);
    for (const int32 Fps : {120, 30, 60})
    {
        Press("CycleFPS");
        EXPECT_EQ(Menu->Options.MaxFPS, Fps);
        EXPECT_EQ(GEngine->GetMaxFPS(), static_cast<float>(Fps));
    }

    // Home writes even when nothing changed and the file is saved.
    const size_t Before = ResultLines().size();
    // The first reset brings the sensitivity from 0.25 back to 1.00. The second finds the defaults
    // already in place and must still write, hence two more result lines.
    Press("ResetOptions");
    Press("ResetOptions");
    EXPECT_EQ(ResultLines().size(), Before + 2);
    EXPECT_EQ(ResultLines().back(), "KRV_LOCAL_OPTIONS_RESULT saved=1 sensitivity=1.00 invertY=0 fps=60");

    // An invalid file is kept through a change; the session still takes the value.
    std::ofstream(Folder + "/LocalOptions.json", std::ios::trunc) << "{broken";
    // The file was broken after the last good save, so the menu has to notice its state at the
    // moment of the change. It then reports saved=0 but invertY=1: the disk is left alone and the
    // session moves on.
    Press("InvertLook");
    EXPECT_TRUE(Menu->Options.InvertY);
    EXPECT_FALSE(Menu->OptionsSaved || Menu->OptionsFileValid);
    EXPECT_EQ(Menu->StatusText, "Archivo invalido conservado. Inicio restaura con una copia.");
    EXPECT_EQ(FileText(), "{broken");
    EXPECT_EQ(ResultLines().back(), "KRV_LOCAL_OPTIONS_RESULT saved=0 sensitivity=1.00 invertY=1 fps=60");
    Press("ResetOptions");
    EXPECT_TRUE(Menu->OptionsSaved && Menu->OptionsFileValid);
    std::ifstream Copy(Menu->RejectedCopyPath);
    // The extra brackets around the first iterator keep this from being parsed as a function
    // declaration.
    std::string CopyText((std::istreambuf_iterator<char>(Copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(CopyText, "{broken");

    // A listen host keeps 60: the sentence, a disabled row, no FPS box.
    World->SetNetMode(NM_ListenServer);
    Press("CycleFPS");
    EXPECT_EQ(Menu->StatusText, "El anfitrion jugable conserva el limite de 60 FPS.");
    EXPECT_EQ(GEngine->GetMaxFPS(), 60.f);
    const UCanvas& C = DrawFrame();
    ExpectText(C, "Anfitrión LAN: 60 FPS", 430, 440, FLinearColor(0.45f, 0.51f, 0.48f, 1.f), 1.1f);
    ExpectText(C, "[ / ] sensibilidad · I invertir · anfitrión a 60 FPS", 414, 551, MenuText, 0.95f);
    EXPECT_FALSE(Boxes().count("KRV_OPT_FPS"));
    EXPECT_TRUE(Boxes().count("KRV_OPT_INVERT"));
}

TEST_F(LocalMenu, DrawAndBoxes)
{
    // Called outside DrawFrame, with no frame under way, so the closed check has to come before
    // any drawing.
    EXPECT_FALSE(Menu->DrawLocalMenu(HUD, 1280, 800)) << "a closed menu draws nothing";
    // Admits the pawn and readies the scene, so that the later absence of the game HUD is the
    // menu's doing and not that of a HUD still waiting.
    Pawn->ProfileReady = true;
    MakeSceneReady();
    SavedInput = GEngine->Input;
    GEngine->Input = &Mouse;
    Press("Quit");

    // The main rows, drawn alone: nothing of the game HUD.
    Mouse.At = FVector2D(414, 297); // the resume row's corner: hover is inclusive
    // A reference to the renderer's canvas, not a copy. Finish the checks on it before the next
    // DrawFrame.
    const UCanvas& C = DrawFrame();
    ASSERT_GE(C.Rects.size(), 2u);
    EXPECT_EQ(C.Rects[0].Size, FVector2D(1280, 800));
    EXPECT_EQ(C.Rects[0].Color, FLinearColor(0, 0, 0, 0.62f));
    // The panel is centred: (1280 - 500) / 2 = 390 and (800 - 406) / 2 = 197. Rows and title start
    // 24 further in, at 414.
    EXPECT_EQ(C.Rects[1].Position, FVector2D(390, 197));
    EXPECT_EQ(C.Rects[1].Size, FVector2D(500, 406));
    EXPECT_EQ(C.Rects[2].Color, FLinearColor(0.16f, 0.27f, 0.25f, 1.f)) << "resume row under the mouse";
    EXPECT_EQ(C.Rects[3].Color, FLinearColor(0.085f, 0.14f, 0.14f, 1.f));
    ExpectText(C, "SUPERVIVENCIA", 414, 219, MenuAmber, 1.7f);
    ExpectText(C, "Partida individual en pausa", 414, 259, MenuGreen, 1.05f);
    // The run of blanks is part of the drawn string and pushes the key name to the right, so it
    // must match exactly. The same holds for the other rows.
    ExpectText(C, "Volver al juego                            ESC", 430, 312, MenuText, 1.1f);
    ExpectText(C, "Guardar punto de recuperación             F5", 430, 376, MenuText, 1.1f);
    ExpectText(C, "Guardar y salir                           F10", 430, 440, MenuText, 1.1f);
    ExpectText(C, "Controles y pantalla                                O", 422, 485, MenuText, 0.95f);
    ExpectText(C, "Conserva tu carpeta Saved para recuperar la partida.", 414, 551, MenuText, 0.95f);
    EXPECT_EQ(FindText(C, "SUPERVIVENCIA"), &C.Texts[0]) << "the menu is the only screen";
    EXPECT_EQ(C.Texts.size(), 8u) << "title, subtitle, four rows, the empty status and the footer";
    const std::map<FString, FVector2D> Main = {{"KRV_MENU_RESUME", {640, 323}},
                                               {"KRV_MENU_SAVE", {640, 387}},
                                               {"KRV_MENU_EXIT", {640, 451}},
                                               {"KRV_MENU_OPTIONS", {640, 492}}};
    EXPECT_EQ(Boxes(), Main);

    // One pixel past the row: no hover.
    Mouse.At = FVector2D(413, 297);
    // The row's left edge is 414, so 413 is just outside while the height is unchanged.
    EXPECT_EQ(DrawFrame().Rects[2].Color, FLinearColor(0.085f, 0.14f, 0.14f, 1.f));

    // The options panel.
    Press("LocalOptions");
    const UCanvas& O = DrawFrame();
    ExpectText(O, "CONTROLES Y PANTALLA", 414, 219, MenuAmber, 1.7f);
    ExpectText(O, "Sensibilidad: 1.00", 430, 312, MenuText, 1.1f);
    ExpectText(O, "-  [", 734, 316, MenuText, 0.95f);
    ExpectText(O, "+  ]", 806, 316, MenuText, 0.95f);
    ExpectText(O, "Invertir vertical: No                       I", 430, 376, MenuText, 1.1f);
    ExpectText(O, "Límite de FPS: 60                            P", 430, 440, MenuText, 1.1f);
    ExpectText(O, "Restaurar ajustes    Inicio", 422, 485, MenuText, 0.95f);
    ExpectText(O, "Volver    O / ESC", 678, 485, MenuText, 0.95f);
    ExpectText(O, "[ / ] sensibilidad · I invertir · P límite FPS", 414, 551, MenuText, 0.95f);
    const std::map<FString, FVector2D> Options = {{"KRV_OPT_DOWN", {756, 323}},  {"KRV_OPT_UP", {828, 323}},
                                                  {"KRV_OPT_INVERT", {640, 387}}, {"KRV_OPT_FPS", {640, 451}},
                                                  {"KRV_OPT_RESET", {536, 492}},  {"KRV_OPT_BACK", {768, 492}}};
    EXPECT_EQ(Boxes(), Options);
    HUD->NotifyHitBoxClick("KRV_OPT_INVERT");
    ASSERT_TRUE(FindText(DrawFrame(), "Invertir vertical: Sí                       I"));
    HUD->NotifyHitBoxClick("KRV_OPT_BACK");
    EXPECT_FALSE(Menu->OptionsOpen);
    // False tells the caller that the name is not the menu's. Compare the pending exit below,
    // where a menu name gives true although nothing happens.
    EXPECT_FALSE(UKRVLocalMenu::HandleMenuHitBox(HUD, "KRV_SLICE_ROW_X")) << "not a menu box";

    // A pending exit: disabled rows, no menu box, inert keys.
    ARecordingGameMode::Calls.clear();
    // Without authority the request gets no answer within this process, so the menu stays in its
    // waiting state long enough to be drawn and tested.
    Pawn->SetRole(ROLE_AutonomousProxy); // the host's answer is withheld
    Press("MenuExit");
    EXPECT_TRUE(Menu->ExitRequested);
    EXPECT_EQ(Menu->StatusText, "Guardando. Esperando confirmación del servidor...");
    const UCanvas& P = DrawFrame();
    ExpectText(P, "Volver al juego                            ESC", 430, 312, FLinearColor(0.45f, 0.51f, 0.48f, 1.f), 1.1f);
    EXPECT_TRUE(Boxes().empty());
    for (const char* Key : {"Quit", "Save", "MenuExit", "LocalOptions", "ResetOptions"})
        Press(Key);
    EXPECT_TRUE(Menu->MenuOpen && !Menu->OptionsOpen);
    EXPECT_EQ(Menu->StatusText, "Guardando. Esperando confirmación del servidor...");
    EXPECT_TRUE(UKRVLocalMenu::HandleMenuHitBox(HUD, "KRV_MENU_RESUME")) << "consumed, nothing else";
    EXPECT_TRUE(Menu->MenuOpen);
    Pawn->SetRole(ROLE_Authority);
    // Stands in for the host's late answer. The boxes are still missing right after it, because
    // they are rebuilt by the next drawn frame.
    Menu->OnExitAcknowledged(false, "Salida rechazada.");
    EXPECT_FALSE(Menu->ExitRequested);
    EXPECT_EQ(Boxes().size(), 0u);
    ASSERT_TRUE(FindText(DrawFrame(), "Salida rechazada.")) << "the refusal is drawn in the status line";
    EXPECT_EQ(Boxes().size(), 4u);

    // The practice pawn's texts, on a HUD that draws any pawn's menu (the practice HUD's part).
    PC->ClientSetHUD(AMenuOnlyHUD::StaticClass());
    // DrawFrame draws through this member, so it must follow the controller's new HUD.
    HUD = Cast<AKRVHUD>(PC->GetHUD());
    ASSERT_TRUE(HUD);
    AKRVPracticeCharacter* Practice = World->SpawnActor<AKRVPracticeCharacter>(FVector(0, 300, 100), FRotator());
    // Closed before the new pawn is possessed, so this menu gives back the pause and the
    // controller's input state before the practice menu takes them.
    Menu->CloseMenu();
    PC->Possess(Practice);
    Practice->LocalMenu->SettingsFolder = Folder;
    // Called directly because Press reaches the survival pawn's bindings.
    Practice->LocalMenu->ToggleMenu();
    Practice->LocalMenu->RequestSave();
    const UCanvas& T = DrawFrame();
    ExpectText(T, "ENTRENAMIENTO", 414, 219, MenuAmber, 1.7f);
    ExpectText(T, "Rondas sin progreso guardado", 430, 376, FLinearColor(0.45f, 0.51f, 0.48f, 1.f), 1.1f);
    ExpectText(T, "Salir del entrenamiento                   F10", 430, 440, MenuText, 1.1f);
    ExpectText(T, "Esta práctica tiene rondas sin progreso guardado.", 414, 507, MenuAmber, 0.95f);
    ExpectText(T, "El equipo prestado se queda en este patio.", 414, 551, MenuText, 0.95f);
    EXPECT_FALSE(Boxes().count("KRV_MENU_SAVE"));
}

TEST_F(LocalMenu, StatusWrap)
{
    struct FCase
    {
        const char* What;
        FString Text;
        FString Line1;
        FString Line2;
    };
    // 50 + 1 + 49 characters is too long for one line. The break falls on the blank after the
    // 50th, and that blank belongs to neither line.
    const FString A50(50, 'a'), B49(49, 'b');
    FString Accented;
    // 70 letters of two bytes each. The limit counts letters, so the lines hold 64 and 6; counting
    // bytes would give 32 on the first line.
    for (int32 I = 0; I < 70; ++I)
        Accented += "\xC3\xB3"; // "ó"
    // A blank after only 10 letters is too early to break at, so the line is cut hard at 64: 10 +
    // 1 + 53, leaving 36. Of 200 letters 128 are shown and 72 dropped. With 30 letters and six
    // blanks the break takes the last blank, so the first line keeps five and the second loses its
    // blanks at the end.
    const FCase Cases[] = {
        {"short", "Opciones guardadas.", "Opciones guardadas.", ""},
        {"last blank at 50", A50 + " " + B49, A50, B49},
        {"no blank in 21..64", FString(10, 'a') + " " + FString(89, 'c'), FString(10, 'a') + " " + FString(53, 'c'),
         FString(36, 'c')},
        {"200 characters", FString(200, 'd'), FString(64, 'd'), FString(64, 'd')},
        {"the rest is trimmed", FString(30, 'e') + "      " + FString(40, 'f') + "   ", FString(30, 'e') + "     ",
         FString(40, 'f')},
        {"accents counted whole", Accented, Utf8Left(Accented, 64), Utf8Left(Accented, 6)},
    };
    for (const FCase& C : Cases)
    {
        SCOPED_TRACE(C.What);
        FString L1, L2;
        UKRVLocalMenu::SplitStatusText(C.Text, L1, L2);
        EXPECT_EQ(L1, C.Line1);
        EXPECT_EQ(L2, C.Line2);
        // A cut in the middle of a two-byte letter would leave invalid UTF-8 on one of the lines.
        EXPECT_TRUE(IsValidUtf8(L1) && IsValidUtf8(L2));
    }
}

TEST_F(LocalMenu, SaveExit)
{
    // Unadmitted: the sentence, no request.
    ARecordingGameMode::Calls.clear();
    // The menu is still closed here: saving works from the key alone, and the status text is set
    // all the same.
    Press("Save");
    EXPECT_EQ(Menu->StatusText, "El perfil todavía no está listo para guardar.");
    EXPECT_EQ(CountCalls("Checkpoint"), 0);

    // F5 on an admitted pawn: the request, then the host's answer in the status line.
    Pawn->ProfileReady = true;
    Press("Quit");
    // With authority the answer arrives within the same key press and replaces the waiting
    // sentence, so the role is lowered to see it.
    Pawn->SetRole(ROLE_AutonomousProxy);
    Press("Save");
    EXPECT_EQ(Menu->StatusText, "Solicitando confirmación del guardado...");
    Pawn->SetRole(ROLE_Authority);
    ARecordingGameMode::bCheckpointResult = true;
    // The status line takes its text from the pawn's Feedback, which the test fills in since the
    // recording mode stands in for the host.
    Pawn->Feedback = "Punto de recuperacion guardado.";
    Press("Save");
    // One call after two presses: the press made without authority did not reach the game mode.
    EXPECT_EQ(CountCalls("Checkpoint"), 1);
    EXPECT_EQ(Log.CountOf("KRV_MENU_CHECKPOINT_RESULT success=1"), 1);
    EXPECT_EQ(Menu->StatusText, "Punto de recuperacion guardado.");
    EXPECT_EQ(Menu->CheckpointResults, 1);
    EXPECT_TRUE(Menu->LastCheckpointSuccess);

    // F10 refused by the host: the menu unlocks and shows the host's sentence.
    ARecordingGameMode::PrepareExitSentence = "No se pudo confirmar el guardado. Se conservan los registros anteriores.";
    Press("MenuExit");
    EXPECT_FALSE(Menu->ExitRequested);
    EXPECT_EQ(Menu->StatusText, ARecordingGameMode::PrepareExitSentence);
    EXPECT_FALSE(FPlatformMisc::IsExitRequested());

    // F10 with the menu closed does nothing; on an unadmitted pawn it quits at once.
    Press("Quit");
    Press("MenuExit");
    // The one call is the refused exit from above, so the key pressed with the menu closed added
    // none.
    EXPECT_EQ(CountCalls("PrepareExit"), 1);
    Pawn->ProfileReady = false;
    Press("Quit");
    // The host's refusal is still set, yet the exit goes ahead: a pawn with no admitted profile
    // does not depend on the host's consent to leave.
    Press("MenuExit");
    EXPECT_TRUE(FPlatformMisc::IsExitRequested());
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 0);
}
} // namespace
