// Placeholders for the slice panel and first-session guide, until their work lands (the block
// goes with it). They keep the screens empty and answer "not handled".
#include "Pawn/KRVCharacter.h"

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
