// The local menu: opening and closing with the pause it owns, the host's save and exit answers,
// the options panel and its file, and the drawing with its hit boxes.
#include "Interface/KRVLocalMenu.h"

#include <algorithm>

#include "Engine.h"
#include "Interface/KRVHud.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVWallClock.h"
#include "Practice/KRVPracticeCharacter.h"
#include "World.h"

// Runs the local menu of a survival or practice pawn. Opening it takes over the controller's input
// and cursor and, in a standalone game, pauses; CloseMenu gives back exactly what was taken. Save
// and exit are requests to the server, and their answers come back through OnCheckpointResult and
// OnExitAcknowledged. Option changes act on the session at once and are then written to a file.
// MenuOpen, OptionsOpen and ExitRequested decide which actions are accepted. Drawing registers
// named hit boxes, and HandleMenuHitBox maps those names back to the same actions as the keys.
IMPLEMENT_CLASS(UKRVLocalMenu)

namespace
{
const FLinearColor MenuText(0.94f, 0.91f, 0.82f, 1.f);
const FLinearColor MenuAmber(0.92f, 0.7f, 0.31f, 1.f);
const FLinearColor MenuGreen(0.47f, 0.82f, 0.68f, 1.f);
const FLinearColor RowFill(0.085f, 0.14f, 0.14f, 1.f);
const FLinearColor RowHover(0.16f, 0.27f, 0.25f, 1.f);
const FLinearColor RowDisabled(0.055f, 0.07f, 0.07f, 1.f);
const FLinearColor TextDisabled(0.45f, 0.51f, 0.48f, 1.f);

// DrawPanel centres the panel with 250 and 203, half of these sizes, so a change here must be made
// there too. RowWidth is the panel width less 24 on each side.
constexpr float PanelWidth = 500.f, PanelHeight = 406.f;
constexpr float RowWidth = 452.f, RowHeight = 52.f, ButtonHeight = 22.f;
constexpr int32 BoxPriority = 100;
constexpr double InputBlockSeconds = 0.15;
// Counts are in characters: two lines of 64 make up the 128. A line break is not searched for
// before index 21, so the first line does not become a stub.
constexpr int32 StatusMaxChars = 128, StatusLineChars = 64, StatusBreakFrom = 21;

// The range from tab to carriage return covers the ASCII control spaces. An empty result or a
// multi-byte character has a size other than 1 and does not count as whitespace.
bool IsWhitespaceAt(const FString& Text, int32 Index)
{
    const FString C = Utf8Mid(Text, Index, 1);
    return C.size() == 1 && (C[0] == ' ' || (C[0] >= '\t' && C[0] <= '\r'));
}

void LogMenuResumed() { UE_LOG(LogTemp, Display, "KRV_MENU_RESUMED"); }
} // namespace

// Saves the two flags before overwriting them. It must be paired with ReturnControllerFromScreen:
// a second take in between would save the screen's own values and lose the player's.
void TakeControllerForScreen(APlayerController& PC, bool& OutSavedShowMouseCursor, bool& OutSavedEnableClickEvents)
{
    OutSavedShowMouseCursor = PC.bShowMouseCursor;
    OutSavedEnableClickEvents = PC.bEnableClickEvents;
    PC.SetIgnoreMoveInput(true);
    PC.SetIgnoreLookInput(true);
    PC.bShowMouseCursor = true;
    PC.bEnableClickEvents = true;
    PC.SetInputMode(FInputModeGameAndUI().SetLockMouseToViewportBehavior(EMouseLockMode::DoNotLock).SetHideCursorDuringCapture(false));
}

// Cursor and click flags go back to their saved values, but the input mode is set to game only,
// because the earlier mode is not recorded.
void ReturnControllerFromScreen(APlayerController& PC, bool SavedShowMouseCursor, bool SavedEnableClickEvents)
{
    PC.SetIgnoreMoveInput(false);
    PC.SetIgnoreLookInput(false);
    PC.bShowMouseCursor = SavedShowMouseCursor;
    PC.bEnableClickEvents = SavedEnableClickEvents;
    PC.SetInputMode(FInputModeGameOnly());
}

UKRVLocalMenu::UKRVLocalMenu()
{
    PrimaryComponentTick.bCanEverTick = true;
    // The menu's own pause would otherwise stop this component from ticking while it is open.
    PrimaryComponentTick.bTickEvenWhenPaused = true;
}

// ---- Owner ----

APawn* UKRVLocalMenu::GetOwnerPawn() const { return Cast<APawn>(GetOwner()); }

APlayerController* UKRVLocalMenu::GetPlayerController() const
{
    const APawn* Pawn = GetOwnerPawn();
    return Pawn ? Cast<APlayerController>(Pawn->GetController()) : nullptr;
}

bool UKRVLocalMenu::IsListenHost() const
{
    const AActor* Owner = GetOwner();
    return Owner && Owner->GetNetMode() == NM_ListenServer;
}

// Each of the two pawn classes holds its own LocalMenu pointer, so the class has to be found
// first. A null pawn or another class gives null.
UKRVLocalMenu* UKRVLocalMenu::FindMenu(const AActor* Pawn)
{
    if (const AKRVCharacter* Survival = Cast<AKRVCharacter>(Pawn))
        return Survival->LocalMenu;
    if (const AKRVPracticeCharacter* Practice = Cast<AKRVPracticeCharacter>(Pawn))
        return Practice->LocalMenu;
    return nullptr;
}

// ---- Engine operations ----

void UKRVLocalMenu::EndPlay(EEndPlayReason::Type Reason)
{
    // A pawn that goes away with the menu open would leave the game paused and the controller's
    // input ignored. With the menu closed this does nothing.
    CloseMenu();
    Super::EndPlay(Reason);
}

void UKRVLocalMenu::TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction)
{
    Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
    const APawn* Pawn = GetOwnerPawn();
    // Copies of other players' pawns stop here, so they do not load the options or change the
    // frame cap from this tick.
    if (!Pawn || !Pawn->IsLocallyControlled())
        return;
    if (!PreferencesLoaded)
        LoadPreferences();
    RunMenuQaDriver();
}

void UKRVLocalMenu::BindMenuInput(UInputComponent* PlayerInputComponent)
{
    if (!PlayerInputComponent)
        return;
    // The names must match the project's input action mappings, since the binding is made by name.
    const struct
    {
        const char* Action;
        void (UKRVLocalMenu::*Handler)();
    } Bindings[] = {
        {"Quit", &UKRVLocalMenu::ToggleMenu},
        {"Save", &UKRVLocalMenu::RequestSave},
        {"MenuExit", &UKRVLocalMenu::RequestMenuExit},
        {"LocalOptions", &UKRVLocalMenu::ToggleOptionsPanel},
        {"SensitivityDown", &UKRVLocalMenu::DecreaseSensitivity},
        {"SensitivityUp", &UKRVLocalMenu::IncreaseSensitivity},
        {"InvertLook", &UKRVLocalMenu::ToggleInvertY},
        {"CycleFPS", &UKRVLocalMenu::CycleMaxFPS},
        {"ResetOptions", &UKRVLocalMenu::ResetOptions},
    };
    // Without the paused flag the key that opened the menu could not close it again once the game
    // is paused.
    for (const auto& B : Bindings)
        PlayerInputComponent->BindAction(B.Action, IE_Pressed, this, B.Handler).bExecuteWhenPaused = true;
}

// ---- Opening and closing ----

void UKRVLocalMenu::ToggleMenu()
{
    // One key steps back a level at a time: options to main page, main page to game. From the game
    // it opens the menu.
    APawn* Pawn = GetOwnerPawn();
    APlayerController* PC = GetPlayerController();
    // Once an exit is waiting for its answer, the menu can be neither closed nor reopened from
    // here.
    if (!Pawn || !Pawn->IsLocallyControlled() || !PC || ExitRequested)
        return;
    if (MenuOpen)
    {
        if (OptionsOpen)
        {
            OptionsOpen = false;
            return;
        }
        CloseMenu();
        LogMenuResumed();
        return;
    }

    const bool bStandalone = Pawn->GetNetMode() == NM_Standalone;
    AKRVCharacter* Survival = Cast<AKRVCharacter>(Pawn);
    if (Survival && !Survival->ProfileReady && bStandalone && FParse::Param(FCommandLine::Get(), "KRVJoinOnly"))
    {
        // A join-only client whose join failed has nothing to pause: its screen says so.
        UKismetSystemLibrary::QuitGame(this, PC, EQuitPreference::Quit, false);
        return;
    }
    // Guard and sprint are ended before the menu takes the input, so an action held at this moment
    // does not carry on behind it. The survival pawn below gets the same treatment, and its slice
    // panel is closed as well.
    if (AKRVPracticeCharacter* Practice = Cast<AKRVPracticeCharacter>(Pawn))
    {
        Practice->LowerGuard();
        Practice->StopSprint();
    }
    if (Survival)
    {
        Survival->CloseSlicePanel();
        Survival->OnGuardReleased();
        Survival->OnSprintReleased();
    }
    if (ACharacter* Character = Cast<ACharacter>(Pawn))
        Character->StopJumping();

    MenuOpen = true;
    StatusText.clear();
    TakeControllerForScreen(*PC, SavedShowMouseCursor, SavedEnableClickEvents);

    // The menu owns the pause only if this call set it. A game that was already paused, or a
    // network game, leaves the flag false, and CloseMenu then does not lift a pause it did not
    // start.
    OwnsPause = false;
    if (bStandalone && !UGameplayStatics::IsGamePaused(this))
        OwnsPause = UGameplayStatics::SetGamePaused(this, true);
    UE_LOG(LogTemp, Display, "KRV_MENU_OPEN standalone=%d ownsPause=%d", bStandalone ? 1 : 0, OwnsPause ? 1 : 0);
}

void UKRVLocalMenu::CloseMenu()
{
    // Makes a second close harmless; EndPlay calls this without knowing whether the menu is open.
    if (!MenuOpen)
        return;
    const UWorld* World = GetWorld();
    // A world being torn down is left alone, since there is no game left to resume.
    if (OwnsPause && World && !World->bIsTearingDown)
        UGameplayStatics::SetGamePaused(this, false);
    MenuOpen = false;
    OwnsPause = false;
    OptionsOpen = false;
    // Holds gameplay input back for 0.15 s, so the click or key that closed the menu does not also
    // act in the game. Closed at 100.00 s, input is accepted again from 100.15 s. The wall clock
    // is used because it does not depend on the game's pause.
    InputUnblockTime = KRVWallClockSeconds() + InputBlockSeconds;
    // The controller may already be gone when the pawn ends play; the menu's own state has been
    // reset by then.
    if (APlayerController* PC = GetPlayerController())
        ReturnControllerFromScreen(*PC, SavedShowMouseCursor, SavedEnableClickEvents);
}

void UKRVLocalMenu::ResumeFromMenu()
{
    if (ExitRequested)
        return;
    CloseMenu();
    LogMenuResumed();
}

// Both parts are needed: the first blocks input while the menu is up, the second for the short
// time after it closes.
bool UKRVLocalMenu::IsGameplayInputAllowed() const { return !MenuOpen && KRVWallClockSeconds() >= InputUnblockTime; }

// ---- Save and exit ----

void UKRVLocalMenu::RequestSave()
{
    // MenuOpen is not required, so the save key also works during play. Only a pending exit blocks
    // it.
    if (ExitRequested)
        return;
    APawn* Pawn = GetOwnerPawn();
    AKRVCharacter* Survival = Cast<AKRVCharacter>(Pawn);
    if (Survival && Survival->ProfileReady)
    {
        // This text is provisional; OnCheckpointResult replaces it when the answer arrives.
        StatusText = "Solicitando confirmación del guardado...";
        Survival->ServerCheckpoint();
        return;
    }
    StatusText = Cast<AKRVPracticeCharacter>(Pawn) ? "Esta práctica tiene rondas sin progreso guardado."
                                                   : "El perfil todavía no está listo para guardar.";
}

void UKRVLocalMenu::RequestMenuExit()
{
    if (!MenuOpen || ExitRequested)
        return;
    AKRVCharacter* Survival = Cast<AKRVCharacter>(GetOwnerPawn());
    if (Survival && Survival->ProfileReady)
    {
        // The lock and the text are set before the request. If the answer came back within the
        // call, as it can on a host, setting them afterwards would overwrite it.
        ExitRequested = true;
        StatusText = "Guardando. Esperando confirmación del servidor...";
        Survival->ServerPrepareExit();
        return;
    }
    // Practice pawns and profiles that never became ready have nothing to save, so they quit at
    // once.
    UKismetSystemLibrary::QuitGame(this, GetPlayerController(), EQuitPreference::Quit, false);
}

// Records the outcome and shows its message. It leaves ExitRequested alone, so a save result that
// arrives during an exit does not unlock the menu.
void UKRVLocalMenu::OnCheckpointResult(bool bSuccess, const FString& Message)
{
    ++CheckpointResults;
    LastCheckpointSuccess = bSuccess;
    StatusText = Message;
    UE_LOG(LogTemp, Display, "KRV_MENU_CHECKPOINT_RESULT success=%d", bSuccess ? 1 : 0);
}

void UKRVLocalMenu::OnExitAcknowledged(bool bSuccess, const FString& Message)
{
    // A refused exit unlocks the menu again.
    ExitRequested = bSuccess;
    // On success the flag stays set and the menu stays locked; this handler does not quit by
    // itself.
    StatusText = Message;
}

// ---- Options ----

void UKRVLocalMenu::ToggleOptionsPanel()
{
    if (ExitRequested)
        return;
    if (!MenuOpen)
    {
        ToggleMenu();
        // ToggleMenu can refuse, for example without a controller, so the state is tested again
        // before the options page is shown.
        if (!MenuOpen)
            return;
    }
    if (!PreferencesLoaded)
        LoadPreferences();
    OptionsOpen = !OptionsOpen;
    // Shows the message left by the last load or save of the options file.
    StatusText = OptionsMessage;
}

void UKRVLocalMenu::DecreaseSensitivity()
{
    FKRVLocalOptions Next = Options;
    // Steps of 0.25 are exact in binary, so repeated presses do not drift and the equality test in
    // ApplyLocalOptions holds. At 0.25 a further press changes nothing.
    Next.MouseSensitivity = std::max(0.25, Next.MouseSensitivity - 0.25);
    ApplyLocalOptions(Next, false);
}

void UKRVLocalMenu::IncreaseSensitivity()
{
    FKRVLocalOptions Next = Options;
    // The upper end is 2.0: from 1.75 one press reaches it, and the next one stays there.
    Next.MouseSensitivity = std::min(2.0, Next.MouseSensitivity + 0.25);
    ApplyLocalOptions(Next, false);
}

void UKRVLocalMenu::ToggleInvertY()
{
    FKRVLocalOptions Next = Options;
    Next.InvertY = !Next.InvertY;
    ApplyLocalOptions(Next, false);
}

void UKRVLocalMenu::CycleMaxFPS()
{
    if (IsListenHost())
    {
        // The playable host also serves the LAN: its cap stays where the host needs it.
        StatusText = "El anfitrion jugable conserva el limite de 60 FPS.";
        return;
    }
    FKRVLocalOptions Next = Options;
    // Cycles 30, 60, 120 and back to 30. A value outside the cycle, such as 144, goes to 30.
    Next.MaxFPS = Next.MaxFPS == 30 ? 60 : Next.MaxFPS == 60 ? 120 : 30;
    ApplyLocalOptions(Next, false);
}

// Passing true forces a write even when the current options already equal the defaults.
void UKRVLocalMenu::ResetOptions() { ApplyLocalOptions(FKRVLocalOptions(), true); }

void UKRVLocalMenu::ApplyLocalOptions(const FKRVLocalOptions& NewOptions, bool Reset)
{
    // The option keys are bound during play too, so this test is what limits them to the open
    // options page.
    if (!MenuOpen || !OptionsOpen || ExitRequested)
        return;
    if (!PreferencesLoaded)
        LoadPreferences();
    // Skips the write when nothing changed and the file already holds these values. After a failed
    // save OptionsSaved is false, so choosing the same value tries again.
    if (NewOptions == Options && OptionsSaved && !Reset)
        return;
    // The options apply to this session even when the file cannot take them.
    Options = NewOptions;
    ApplyMaxFPS();
    OptionsSaved = SaveLocalOptions(SettingsFolder, Options, Reset, OptionsMessage, RejectedCopyPath);
    // The file is read back into a scratch object. Only its validity is kept, so a damaged file
    // cannot replace the options now in use.
    FKRVLocalOptions OnDisk;
    FString Ignored;
    OptionsFileValid = LoadLocalOptions(SettingsFolder, OnDisk, Ignored);
    StatusText = OptionsSaved ? FString("Opciones guardadas.") : OptionsMessage;
    UE_LOG(LogTemp, Display, "KRV_LOCAL_OPTIONS_RESULT saved=%d sensitivity=%.2f invertY=%d fps=%d", OptionsSaved ? 1 : 0,
           Options.MouseSensitivity, Options.InvertY ? 1 : 0, Options.MaxFPS);
}

void UKRVLocalMenu::LoadPreferences()
{
    // Set before loading, so a failed load is not repeated each tick.
    PreferencesLoaded = true;
    bool bExists = false;
    OptionsFileValid = LoadLocalOptions(SettingsFolder, Options, OptionsMessage, &bExists);
    // A missing file does not count as saved, whatever the load returns, so the first apply writes
    // one.
    OptionsSaved = OptionsFileValid && bExists;
    ApplyMaxFPS();
}

void UKRVLocalMenu::ApplyMaxFPS()
{
    // On a listen host the cap is 60 whatever the option says; the stored option itself is not
    // changed.
    if (GEngine)
        GEngine->SetMaxFPS(IsListenHost() ? 60.f : static_cast<float>(Options.MaxFPS));
}

// ---- Drawing ----

void UKRVLocalMenu::SplitStatusText(const FString& Text, FString& OutLine1, FString& OutLine2)
{
    // Cuts by character, not by byte, so an accented letter is not split in half.
    const FString Status = Utf8Left(Text, StatusMaxChars);
    OutLine2.clear();
    const int32 Length = Utf8Len(Status);
    if (Length <= StatusLineChars)
    {
        OutLine1 = Status;
        return;
    }
    // Looks backwards for a space so a word is not cut; with none between 64 and 21 the line
    // breaks hard at 64. For 80 characters with the only space at index 60, line one gets 60 and
    // line two the 19 after the space.
    int32 Break = StatusLineChars;
    for (int32 At = StatusLineChars; At >= StatusBreakFrom; --At)
        if (IsWhitespaceAt(Status, At))
        {
            Break = At;
            break;
        }
    OutLine1 = Utf8Left(Status, Break);
    // The second line is also limited to 64. After an early break a long message loses its tail:
    // 128 characters broken at 21 leave over 100, of which 64 are shown.
    OutLine2 = Utf8Left(TrimStartAndEnd(Utf8Mid(Status, Break)), StatusLineChars);
}

void UKRVLocalMenu::DrawMenuRow(AHUD* HUD, FName Name, const FString& Text, float X, float Top, bool bEnabled,
                                const FVector2D& Mouse)
{
    // The hover test uses the same rectangle as the hit box below, so the lit row is the one a
    // click would reach.
    const bool bHover = Mouse.X >= X + 24 && Mouse.X <= X + 24 + RowWidth && Mouse.Y >= Top && Mouse.Y <= Top + RowHeight;
    HUD->DrawRect(!bEnabled ? RowDisabled : bHover ? RowHover : RowFill, X + 24, Top, RowWidth, RowHeight);
    DrawHudText(HUD, Text, X + 40, Top + 15, bEnabled ? MenuText : TextDisabled, 1.1f);
    // A disabled row is drawn but registers no box, so clicks on it do nothing.
    if (bEnabled)
        HUD->AddHitBox(FVector2D(X + 24, Top), FVector2D(RowWidth, RowHeight), Name, true, BoxPriority);
}

void UKRVLocalMenu::DrawMenuButton(AHUD* HUD, FName Name, const FString& Text, float Left, float Top, float Width)
{
    HUD->DrawRect(RowFill, Left, Top, Width, ButtonHeight);
    DrawHudText(HUD, Text, Left + 8, Top + 4, MenuText, 0.95f);
    // During a pending exit the button keeps its look but stops taking clicks.
    if (!ExitRequested)
        HUD->AddHitBox(FVector2D(Left, Top), FVector2D(Width, ButtonHeight), Name, true, BoxPriority);
}

// The menu to draw is the one on the HUD's own pawn, which may not be this object. In that case
// the call is handed on once, and there Menu equals this, so the recursion ends. True tells the
// HUD that the screen is taken.
bool UKRVLocalMenu::DrawLocalMenu(AHUD* HUD, float Width, float Height)
{
    APawn* Pawn = HUD ? HUD->GetOwningPawn() : nullptr;
    UKRVLocalMenu* Menu = FindMenu(Pawn);
    if (!Menu || !Menu->MenuOpen)
        return false;
    return Menu == this ? (DrawPanel(HUD, Width, Height), true) : Menu->DrawLocalMenu(HUD, Width, Height);
}

void UKRVLocalMenu::DrawPanel(AHUD* HUD, float W, float H)
{
    const APawn* Pawn = GetOwnerPawn();
    const AKRVCharacter* Survival = Cast<AKRVCharacter>(Pawn);
    const bool bPractice = Cast<AKRVPracticeCharacter>(Pawn) != nullptr;
    const bool bSaveEnabled = Survival && Survival->ProfileReady && !ExitRequested;
    const bool bListenHost = IsListenHost();
    const bool bStandalone = Pawn && Pawn->GetNetMode() == NM_Standalone;
    // With no mouse position this off-screen point leaves the rows unlit on ordinary viewport
    // sizes.
    FVector2D Mouse(-1, -1);
    if (const APlayerController* PC = GetPlayerController())
    {
        float MouseX = 0, MouseY = 0;
        if (PC->GetMousePosition(MouseX, MouseY))
            Mouse = FVector2D(MouseX, MouseY);
    }
    // Top left corner of the centred panel: a 1920 by 1080 viewport gives (710, 337).
    const float X = W * 0.5f - 250, Y = H * 0.5f - 203;

    HUD->DrawRect(FLinearColor(0, 0, 0, 0.62f), 0, 0, W, H);
    HUD->DrawRect(FLinearColor(0.025f, 0.045f, 0.045f, 0.98f), X, Y, PanelWidth, PanelHeight);
    DrawHudText(HUD, OptionsOpen ? "CONTROLES Y PANTALLA" : bPractice ? "ENTRENAMIENTO" : "SUPERVIVENCIA", X + 24, Y + 22,
                MenuAmber, 1.7f);
    // Ownership of the pause is tested first. A standalone game paused by something else therefore
    // reads as a local menu, not as paused by it.
    DrawHudText(HUD,
                OwnsPause     ? "Partida individual en pausa"
                : bStandalone ? "Menú local"
                              : "La LAN sigue en marcha para todos",
                X + 24, Y + 62, MenuGreen, 1.05f);

    if (OptionsOpen)
    {
        // The sensitivity row is painted by hand because the row itself takes no click; only its
        // two buttons have boxes.
        HUD->DrawRect(RowFill, X + 24, Y + 100, RowWidth, RowHeight);
        DrawHudText(HUD, Printf("Sensibilidad: %.2f", Options.MouseSensitivity), X + 40, Y + 115, MenuText, 1.1f);
        DrawMenuButton(HUD, "KRV_OPT_DOWN", "-  [", X + 336, Y + 115, 60);
        DrawMenuButton(HUD, "KRV_OPT_UP", "+  ]", X + 408, Y + 115, 60);
        DrawMenuRow(HUD, "KRV_OPT_INVERT",
                    Printf("Invertir vertical: %s                       I", Options.InvertY ? "Sí" : "No"), X, Y + 164,
                    true, Mouse);
        // The host sees its fixed cap as a disabled row. The key is refused separately in
        // CycleMaxFPS.
        if (bListenHost)
            DrawMenuRow(HUD, "KRV_OPT_FPS", "Anfitrión LAN: 60 FPS", X, Y + 228, false, Mouse);
        else
            DrawMenuRow(HUD, "KRV_OPT_FPS", Printf("Límite de FPS: %d                            P", Options.MaxFPS), X,
                        Y + 228, true, Mouse);
        DrawMenuButton(HUD, "KRV_OPT_RESET", "Restaurar ajustes    Inicio", X + 24, Y + 284, 244);
        DrawMenuButton(HUD, "KRV_OPT_BACK", "Volver    O / ESC", X + 280, Y + 284, 196);
    }
    else
    {
        DrawMenuRow(HUD, "KRV_MENU_RESUME", "Volver al juego                            ESC", X, Y + 100, !ExitRequested,
                    Mouse);
        DrawMenuRow(HUD, "KRV_MENU_SAVE",
                    bPractice ? "Rondas sin progreso guardado" : "Guardar punto de recuperación             F5", X,
                    Y + 164, bSaveEnabled, Mouse);
        DrawMenuRow(HUD, "KRV_MENU_EXIT",
                    bPractice ? "Salir del entrenamiento                   F10"
                              : "Guardar y salir                           F10",
                    X, Y + 228, !ExitRequested, Mouse);
        DrawMenuButton(HUD, "KRV_MENU_OPTIONS", "Controles y pantalla                                O", X + 24, Y + 284,
                       RowWidth);
    }

    FString Line1, Line2;
    // Status lines sit at 310 and 328 and the footer at 354, so the layout has room for the two
    // lines the split can return and no more.
    SplitStatusText(StatusText, Line1, Line2);
    DrawHudText(HUD, Line1, X + 24, Y + 310, MenuAmber, 0.95f);
    if (!Line2.empty())
        DrawHudText(HUD, Line2, X + 24, Y + 328, MenuAmber, 0.95f);

    const char* Footer = OptionsOpen ? (bListenHost ? "[ / ] sensibilidad · I invertir · anfitrión a 60 FPS"
                                                    : "[ / ] sensibilidad · I invertir · P límite FPS")
                         : bPractice ? "El equipo prestado se queda en este patio."
                                     : "Conserva tu carpeta Saved para recuperar la partida.";
    DrawHudText(HUD, Footer, X + 24, Y + 354, MenuText, 0.95f);
}

// Returns true when the click has been used up. With the menu closed it returns false, and the HUD
// offers the click to the slice panel.
bool UKRVLocalMenu::HandleMenuHitBox(AHUD* HUD, FName BoxName)
{
    UKRVLocalMenu* Menu = FindMenu(HUD ? HUD->GetOwningPawn() : nullptr);
    if (!Menu || !Menu->MenuOpen)
        return false;
    if (BoxName == FName("KRV_MENU_RESUME"))
    {
        // During a pending exit the click is swallowed without closing, so it does not fall
        // through to another handler.
        if (!Menu->ExitRequested)
        {
            Menu->CloseMenu();
            LogMenuResumed();
        }
        return true;
    }
    // These names must equal the ones given to the hit boxes in DrawPanel; a mismatch leaves a
    // button that does nothing. The back button shares the options toggle, which closes the page
    // because it is open when that button is drawn.
    const struct
    {
        const char* Box;
        void (UKRVLocalMenu::*Action)();
    } Boxes[] = {
        {"KRV_MENU_SAVE", &UKRVLocalMenu::RequestSave},
        {"KRV_MENU_EXIT", &UKRVLocalMenu::RequestMenuExit},
        {"KRV_MENU_OPTIONS", &UKRVLocalMenu::ToggleOptionsPanel},
        {"KRV_OPT_BACK", &UKRVLocalMenu::ToggleOptionsPanel},
        {"KRV_OPT_DOWN", &UKRVLocalMenu::DecreaseSensitivity},
        {"KRV_OPT_UP", &UKRVLocalMenu::IncreaseSensitivity},
        {"KRV_OPT_INVERT", &UKRVLocalMenu::ToggleInvertY},
        {"KRV_OPT_FPS", &UKRVLocalMenu::CycleMaxFPS},
        {"KRV_OPT_RESET", &UKRVLocalMenu::ResetOptions},
    };
    for (const auto& B : Boxes)
        if (BoxName == FName(B.Box))
        {
            (Menu->*B.Action)();
            return true;
        }
    // An unknown name is left to the caller, even with the menu open.
    return false;
}
