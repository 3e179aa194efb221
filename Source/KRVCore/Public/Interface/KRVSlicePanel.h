#pragma once
// The slice panel's value types and pure helpers: the row record and its identity, the layout of
// the panel for a viewport and text scale, the visible window of the row list, wrapped text and
// the panel's buttons. The panel's state and operations are the pawn's (Pawn/KRVCharacter.h).
#include "Color.h"
#include "CoreMinimal.h"

class AHUD;

// One row of a tab, rebuilt at every use and never stored.
struct FKRVSlicePanelRow
{
    FString Label;
    FString Detail;
    FName Action;
    FName Definition;
    FGuid Target;
    int32 Count = 0;
};

// The panel's geometry for one viewport and text scale (single precision, as drawn).
struct FKRVSlicePanelLayout
{
    float Left = 0.f;
    float Top = 0.f;
    float Width = 0.f;
    float Bottom = 0.f;
    float Scale = 1.f;
    float ListTop = 0.f;
    float RowHeight = 0.f;
    float DetailTop = 0.f;
    int32 VisibleRows = 1;
};
FKRVSlicePanelLayout ComputeSlicePanelLayout(float ViewportWidth, float ViewportHeight, float TextScale);

// "KRV_SLICE_ROW_<Action>_<Definition>_<Target hex>_<Count>": names the row's hit box and the selection.
FName MakeSliceRowIdentity(FName Action, FName Definition, const FGuid& Target, int32 Count);

// The first drawn row of Num rows with Selected (-1 for none) kept near the middle of VisibleRows.
int32 GetFirstVisibleSliceRow(int32 Selected, int32 VisibleRows, int32 Num);

// Text wrapped by words into MaxWidth (an over-wide word breaks between code points), "\n" starting
// a paragraph; the first MaxLines lines are drawn 18 x Scale apart. Returns the y below the last
// drawn line.
float DrawWrappedText(AHUD* HUD, const FString& Text, float X, float Y, float MaxWidth, const FLinearColor& Color,
                      float Scale, int32 MaxLines);
// A button: its rectangle, a consuming hit box of the same rectangle named Name, and its label.
void DrawSliceButton(AHUD* HUD, const FString& Text, FName Name, float X, float Y, float W, float H, float Scale);

// Tab contents' helpers. The label of a station id: "a mano" for "HAND" or a station no building
// provides, else the first providing building's name.
FString GetStationLabel(FName Station);
// "asentamiento", "MAD-1", or empty for any other research id.
FString GetResearchLabel(FName Research);
// A catalog item's name, or its raw id for an id the catalog does not know (replicated ids).
FString GetSliceItemName(FName ItemId);
void AddSlicePanelRow(TArray<FKRVSlicePanelRow>& Rows, const FString& Label, const FString& Detail, FName Action,
                      FName Definition, const FGuid& Target, int32 Count);
