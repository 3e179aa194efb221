// Placeholders for the local menu and option files and the slice panel and first-session guide,
// until their work lands (each block goes with it). They keep the screens empty,
// answer "not handled" and keep the session defaults.
#include "Pawn/KRVCharacter.h"

// ---- Local menu and local option files ----

void UKRVLocalMenu::BindMenuInput(UInputComponent* PlayerInputComponent) { (void)PlayerInputComponent; }

bool UKRVLocalMenu::DrawLocalMenu(AHUD* HUD, float Width, float Height)
{
    (void)HUD, (void)Width, (void)Height;
    return false;
}

bool UKRVLocalMenu::HandleMenuHitBox(AHUD* HUD, FName BoxName)
{
    (void)HUD, (void)BoxName;
    return false;
}

bool LoadFirstSessionOptions(FKRVFirstSessionOptions& Options, FString& Error)
{
    Options = FKRVFirstSessionOptions();
    Error.clear();
    return true;
}

// ---- Slice panel and first-session guide ----

void AKRVCharacter::ToggleSlicePanel() {}
void AKRVCharacter::CloseSlicePanel() { SlicePanelOpen = false; }
void AKRVCharacter::NextSliceRow() {}
void AKRVCharacter::PreviousSliceRow() {}
void AKRVCharacter::PreviousSliceTab() {}
void AKRVCharacter::NextSliceTab() {}
void AKRVCharacter::ActivateSlicePanelRow() {}
void AKRVCharacter::ConfirmSliceTarget() {}
void AKRVCharacter::ToggleFirstSessionGuide() {}
void AKRVCharacter::EnlargeSliceText() {}
void AKRVCharacter::ShrinkSliceText() {}

void AKRVCharacter::DrawSlicePanel(AHUD* HUD, float Width, float Height) { (void)HUD, (void)Width, (void)Height; }

bool AKRVCharacter::HandleSlicePanelCommand(FName BoxName)
{
    (void)BoxName;
    return false;
}

void AKRVCharacter::DrawFirstSessionGuide(AHUD* HUD, float Width) { (void)HUD, (void)Width; }
