#pragma once
// The pause and options menu of the local player, a component of both player pawns. It pauses a
// standalone game, asks the host for saves and the save-and-exit, keeps "LocalOptions.json" and
// the engine's frame-rate cap in step with its options panel, and draws itself on the HUD canvas.
#include "Components.h"
#include "GameFramework.h"
#include "Interface/KRVLocalOptions.h"
#include "JsonObject.h"

class AKRVCharacter;

// A screen that takes the mouse (the menu, the slice panel): remembers the controller's cursor and
// click flags, adds one level of move and look ignore, shows the cursor and sets game-and-UI input
// without locking the mouse. Returning gives the level back, restores the flags and sets game only.
void TakeControllerForScreen(APlayerController& PC, bool& OutSavedShowMouseCursor, bool& OutSavedEnableClickEvents);
void ReturnControllerFromScreen(APlayerController& PC, bool SavedShowMouseCursor, bool SavedEnableClickEvents);

class UKRVLocalMenu : public UActorComponent
{
    DECLARE_CLASS(UKRVLocalMenu, UActorComponent)
    UKRVLocalMenu();

    // ---- Engine operations ----
    void EndPlay(EEndPlayReason::Type Reason) override;
    void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;

    // ---- Actions ----
    // Nine pressed actions that also run while the game is paused.
    void BindMenuInput(UInputComponent* PlayerInputComponent);
    void ToggleMenu();
    void CloseMenu();
    void ResumeFromMenu();
    void RequestSave();
    void RequestMenuExit();
    void ToggleOptionsPanel();
    void DecreaseSensitivity();
    void IncreaseSensitivity();
    void ToggleInvertY();
    void CycleMaxFPS();
    void ResetOptions();
    // Only with the options panel shown and no exit pending; writes the file unless nothing changed.
    void ApplyLocalOptions(const FKRVLocalOptions& NewOptions, bool Reset);
    void LoadPreferences();
    void ApplyMaxFPS();
    // The menu's command-file driver (Probes/KRVMenuQaDriver.cpp): one frame, under the
    // "KRVMenuControl=" and "KRVMenuReport=" switches.
    void RunMenuQaDriver();
    // The one-shot action of an accepted command (Pawn is the owner, PC its controller).
    void RunMenuQaAction(const FJsonObject& Command, APawn& Pawn, APlayerController& PC);
    // The look, walk and gather behaviours of the kept command, for one frame of a survival pawn.
    void RunMenuQaBehaviours(AKRVCharacter& Pawn, APlayerController& PC, double Now);
    // The state report of this poll.
    TSharedPtr<FJsonObject> BuildMenuQaReport(const APawn& Pawn, const APlayerController& PC, double Now) const;

    // ---- The host's answers (the pawn's client replies) ----
    virtual void OnCheckpointResult(bool bSuccess, const FString& Message);
    virtual void OnExitAcknowledged(bool bSuccess, const FString& Message);

    // ---- Drawing and clicks ----
    // Draws the menu of the HUD's owning pawn: true when it drew.
    bool DrawLocalMenu(AHUD* HUD, float Width, float Height);
    // True when the click was one of the menu's boxes (its action done).
    static bool HandleMenuHitBox(AHUD* HUD, FName BoxName);
    // Menu closed and its input block over.
    bool IsGameplayInputAllowed() const;
    // The menu component of a player pawn (survival or practice), or null.
    static UKRVLocalMenu* FindMenu(const AActor* Pawn);

    // The status line as drawn: at most 128 code points in two lines of at most 64, the first
    // broken before the last blank at 21..64 when the text is longer than a line.
    static void SplitStatusText(const FString& Text, FString& OutLine1, FString& OutLine2);

    bool MenuOpen = false;
    bool OwnsPause = false;
    bool SavedShowMouseCursor = false;
    bool SavedEnableClickEvents = false;
    bool ExitRequested = false;
    // Wall-clock time before which the pawn's gameplay input stays blocked.
    double InputUnblockTime = -100.0;
    FString StatusText;
    int32 CheckpointResults = 0;
    bool LastCheckpointSuccess = false;
    bool OptionsOpen = false;
    bool PreferencesLoaded = false;
    bool OptionsFileValid = true;
    bool OptionsSaved = false;
    FKRVLocalOptions Options;
    FString OptionsMessage;
    FString RejectedCopyPath;
    // The folder of the option file; empty for the settings root (tests give their own).
    FString SettingsFolder;

    // ---- Command-file driver state ----
    int64 QaLastCommandId = -1;
    double QaNextPollAt = 0.0;
    TSharedPtr<FJsonObject> QaCommand;
    int32 QaGatherBaseline = 0;
    bool QaGatherPending = false;
    double QaGatherSince = 0.0;
    double QaNextGatherAt = 0.0;

private:
    APawn* GetOwnerPawn() const;
    APlayerController* GetPlayerController() const;
    bool IsListenHost() const;
    void DrawPanel(AHUD* HUD, float Width, float Height);
    void DrawMenuRow(AHUD* HUD, FName Name, const FString& Text, float X, float Top, bool bEnabled, const FVector2D& Mouse);
    void DrawMenuButton(AHUD* HUD, FName Name, const FString& Text, float Left, float Top, float Width);
};
