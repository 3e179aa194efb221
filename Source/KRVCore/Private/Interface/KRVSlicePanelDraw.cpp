// The open slice panel on the HUD canvas: layout, wrapped text, buttons and row hit boxes, the
// storage-location page, the click routing back to the panel's operations, and the text size the
// guide options file keeps.
#include <algorithm>
#include <cmath>

#include "Engine.h"
#include "Interface/KRVHud.h"
#include "Pawn/KRVCharacter.h"
#include "Paths.h"

namespace
{
const FLinearColor PanelBackground(0.018f, 0.035f, 0.04f, 0.98f);
// Header and normal text are the HUD's amber and text colours.
const FLinearColor& HeaderColor = KRVHudColors::Amber;
const FLinearColor& NormalColor = KRVHudColors::Text;
const FLinearColor SecondaryColor(0.7f, 0.76f, 0.76f, 1.f);
const FLinearColor ButtonColor(0.08f, 0.15f, 0.16f, 1.f);
const FLinearColor SelectedRowColor(0.11f, 0.2f, 0.2f, 1.f);

const FName NameCreature("CREATURE");
const FName NameCapture("CAPTURE");
const FName BoxActivate("KRV_SLICE_ACTIVATE");
const FName BoxPrevious("KRV_SLICE_PREVIOUS");
const FName BoxNext("KRV_SLICE_NEXT");
const FName BoxData("KRV_SLICE_DATA");
const FName BoxClose("KRV_SLICE_CLOSE");
const char* const TabLabels[] = {"Fabricar", "Estudiar", "Construir", "Criatura", "Almacen"};
constexpr int32 TabCount = 5;

constexpr float MinScale = 1.f;
constexpr float MaxScale = 1.5f;
// With these limits the text has three sizes: 1, 1.25 and 1.5.
constexpr float ScaleStep = 0.25f;

// Drawing and click handling both build the name here, so a tab's hit box and its comparison
// cannot drift apart.
FName TabBoxName(int32 Tab) { return FName(Printf("KRV_SLICE_TAB_%d", Tab)); }

UFont* SmallFont() { return GEngine ? GEngine->GetSmallFont() : nullptr; }

float MeasureWidth(AHUD* HUD, const FString& Text, float Scale)
{
    float W = 0.f, H = 0.f;
    HUD->GetTextSize(Text, W, H, SmallFont(), Scale);
    return W;
}

// The code points of S as their UTF-8 pieces.
TArray<FString> SplitCodePoints(const FString& S)
{
    TArray<FString> Out;
    // The loop counts code points while At moves in bytes. An accented letter of two bytes
    // therefore comes out as one piece and is never cut in half.
    const int32 N = Utf8Len(S);
    Out.reserve(N);
    size_t At = 0;
    for (int32 I = 0; I < N; ++I)
    {
        FString One = Utf8Left(FStringView(S).substr(At), 1);
        At += One.size();
        Out.push_back(std::move(One));
    }
    return Out;
}

} // namespace

// Splits the viewport into header, row list and detail area, all scaled with the text. At 1280x720
// and scale 1, ListTop is 176, DetailTop 530 and RowHeight 27, so (530 - 176 - 12) / 27 gives 12
// rows. At scale 1.5 the same window holds 4.
FKRVSlicePanelLayout ComputeSlicePanelLayout(float ViewportWidth, float ViewportHeight, float TextScale)
{
    FKRVSlicePanelLayout L;
    // The margin is 4% of the width, but below 400 pixels it stays at 16.
    L.Left = std::max(0.04f * ViewportWidth, 16.f);
    L.Top = 22.f;
    L.Width = std::max(ViewportWidth - 2.f * L.Left, 200.f);
    L.Bottom = ViewportHeight - 22.f;
    // A scale that is not a number reads as the smallest.
    L.Scale = TextScale >= MinScale ? std::min(TextScale, MaxScale) : MinScale;
    L.ListTop = 22.f + 154.f * L.Scale;
    L.RowHeight = 27.f * L.Scale;
    L.DetailTop = L.Bottom - 168.f * L.Scale;
    const float Rows = std::floor((L.DetailTop - L.ListTop - 12.f) / L.RowHeight);
    // At least one row is shown even when the space is too small or the quotient is not a number.
    // The upper cap keeps the conversion to int32 in range.
    L.VisibleRows = Rows >= 1.f ? static_cast<int32>(std::min(Rows, 1.0e6f)) : 1;
    return L;
}

// Keeps the selected row near the middle without scrolling past the end. With 30 rows and 12
// visible, row 10 starts the window at 4 and row 28 starts it at 18. A selection of -1 or a list
// that fits starts at 0.
int32 GetFirstVisibleSliceRow(int32 Selected, int32 VisibleRows, int32 Num)
{
    return std::max(0, std::min(Selected - VisibleRows / 2, std::max(Num - VisibleRows, 0)));
}

// Wraps at blanks and newlines and returns the Y below the last drawn line, so callers can stack
// blocks. Lines beyond MaxLines are dropped and do not move Y.
float DrawWrappedText(AHUD* HUD, const FString& Text, float X, float Y, float MaxWidth, const FLinearColor& Color,
                      float Scale, int32 MaxLines)
{
    if (!HUD)
        return Y;
    int32 Lines = 0;
    const auto Flush = [&](const FString& Line) {
        if (Lines < MaxLines)
        {
            DrawHudText(HUD, Line, X, Y, Color, Scale);
            Y += 18.f * Scale;
        }
        ++Lines;
    };
    size_t Start = 0;
    // Start moves past each newline and ends at size + 1, which stops the loop. A paragraph
    // without words draws nothing and takes no height.
    while (Start <= Text.size())
    {
        const size_t End = std::min(Text.find('\n', Start), Text.size());
        const FString Paragraph = Text.substr(Start, End - Start);
        Start = End + 1;

        FString Line;
        size_t W = 0;
        while (W < Paragraph.size())
        {
            while (W < Paragraph.size() && IsBlank(Paragraph[W]))
                ++W;
            size_t WEnd = W;
            while (WEnd < Paragraph.size() && !IsBlank(Paragraph[WEnd]))
                ++WEnd;
            if (WEnd == W)
                break;
            const FString Word = Paragraph.substr(W, WEnd - W);
            W = WEnd;

            // A word wider than the whole line, such as a long folder path, is broken between code
            // points. The pending line goes out first to keep the order.
            if (MeasureWidth(HUD, Word, Scale) > MaxWidth)
            {
                if (!Line.empty())
                    Flush(Line);
                FString Piece;
                for (const FString& Char : SplitCodePoints(Word))
                {
                    // The check for an empty piece puts at least one character on each line, even
                    // if that character alone is too wide; without it empty lines would be
                    // flushed.
                    if (!Piece.empty() && MeasureWidth(HUD, Piece + Char, Scale) > MaxWidth)
                    {
                        Flush(Piece);
                        Piece.clear();
                    }
                    Piece += Char;
                }
                // The remainder is not flushed yet, so the next words can continue on the same
                // line.
                Line = Piece;
                continue;
            }
            // Words are rejoined with one space, so runs of blanks collapse.
            const FString Longer = Line.empty() ? Word : Line + " " + Word;
            if (MeasureWidth(HUD, Longer, Scale) > MaxWidth && !Line.empty())
            {
                Flush(Line);
                Line = Word;
            }
            else
                Line = Longer;
        }
        if (!Line.empty())
            Flush(Line);
    }
    return Y;
}

// The hit box covers the same rectangle as the drawn button, and its name is what
// HandleSlicePanelCommand compares.
void DrawSliceButton(AHUD* HUD, const FString& Text, FName Name, float X, float Y, float W, float H, float Scale)
{
    HUD->DrawRect(ButtonColor, X, Y, W, H);
    HUD->AddHitBox(FVector2D(X, Y), FVector2D(W, H), Name, true, 0);
    DrawHudText(HUD, Text, X + 8.f, Y + 5.f, NormalColor, Scale);
}

// Draws the whole panel and rebuilds the record of clickable rows as it goes. Rows and selection
// are worked out again on each draw, so the picture follows the current state.
void AKRVCharacter::DrawSlicePanel(AHUD* HUD, float ViewportWidth, float ViewportHeight)
{
    if (!SlicePanelOpen || !HUD)
        return;
    const FKRVSlicePanelLayout L = ComputeSlicePanelLayout(ViewportWidth, ViewportHeight, TextScale);
    const float S = L.Scale;
    const float X0 = L.Left + 18.f;
    const float Wt = L.Width - 36.f;

    HUD->DrawRect(PanelBackground, L.Left, L.Top, L.Width, L.Bottom - L.Top);
    DrawHudText(HUD,
                Printf("Nivel %d | XP %lld | Mochila %.1f / 80 kg", PersonalLevel, static_cast<long long>(NaturalXp),
                       GetCarriedMassKg(Inventory)),
                X0, L.Top + 12.f, HeaderColor, 1.1f * S);
    // Five tabs share the inner width. With a panel 1177.6 wide the pitch is 228.32, and each
    // button is 5 narrower to leave a gap.
    const float Pitch = (L.Width - 36.f) * 0.2f;
    for (int32 I = 0; I < TabCount; ++I)
        DrawSliceButton(HUD, TabLabels[I], TabBoxName(I), X0 + I * Pitch, L.Top + 39.f * S, Pitch - 5.f, 28.f * S, S);
    DrawHudText(HUD, "Flechas: seleccionar | Intro: ejecutar | Y: cerrar | RePag/AvPag: texto", X0, L.Top + 73.f * S,
                SecondaryColor, 0.9f * S);

    // Records which target and revision the rows on screen belong to; HandleSlicePanelCommand
    // compares them before it accepts a click on a row. Emptying the map before the data page also
    // leaves no row from the last draw clickable there.
    SliceHitBoxes.Empty();
    HitBoxTarget = SliceFocusTarget;
    HitBoxRevision = SliceView.Revision;

    if (SliceShowingData)
    {
        // Folders only: the page never opens or shows what they hold.
        const bool bLinked = FPaths::FileExists(FPaths::Combine(GetSettingsRoot(), "RuntimeStorage_0_14.json"));
        // Each block starts at the Y the last one returned, so long paths that wrap push the
        // following text down.
        float Y = DrawWrappedText(HUD,
                                  FString("Vinculacion en Opciones/RuntimeStorage_0_14.json: ") +
                                      (bLinked ? "existente." : "sin archivo; raiz explicita o instalacion sin vincular.") +
                                      " Cierra el juego antes de copiar.",
                                  X0, L.Top + 117.f * S, Wt, HeaderColor, S, 3);
        const FString Folders[] = {"Identidad: " + GetClientProfilesRoot(), "Opciones: " + GetSettingsRoot(),
                                   "Mundos y registros: " + GetRuntimeRoot()};
        for (const FString& Line : Folders)
            Y = DrawWrappedText(HUD, Line, X0, Y + 16.f * S, Wt, NormalColor, S, 4);
        DrawWrappedText(HUD,
                        "Conserva Saved original y la carpeta de mundos vinculada. La copia del mundo antiguo no recibe el "
                        "progreso nuevo. Esta vista no copia ni abre credenciales. Un volumen vinculado ausente bloquea la "
                        "carga.",
                        X0, Y + 16.f * S, Wt, SecondaryColor, S, 6);
        // The back button reuses the box name of the data button, because that command toggles the
        // page.
        DrawSliceButton(HUD, "Volver", BoxData, X0, L.Bottom - 43.f * S, 130.f * S, 30.f * S, S);
        return;
    }

    FString Target;
    // The same test makes ActivateSlicePanelRow refuse, so the player sees why executing has to
    // wait.
    if (SliceFocusTarget.IsValid() && SliceFocusTarget != SliceView.Target)
        Target = "Consultando el objetivo seleccionado...";
    else if (!SliceView.Title.empty())
        Target = SliceView.Title + " | " + SliceView.Hint;
    else
        Target = "A mano. Para usar una estacion, acercate, apuntala y abre Y.";
    DrawWrappedText(HUD, Target, X0, L.Top + 98.f * S, Wt, SecondaryColor, 0.9f * S, 2);

    FString Status;
    // Full creature figures need ownership; another creature falls through to the general line
    // about observation, study and crafting.
    if (SliceView.Kind == NameCreature && SliceView.Owner)
        Status = Printf("%s | Vida %.0f/%.0f | Pienso %.2f | Agua %.2f L | Carga %.1f/%.1f kg | Adaptacion %.0f s",
                        SliceView.Status.ToString().c_str(), SliceView.Health, SliceView.MaxHealth, SliceView.Food,
                        SliceView.Water, SliceView.Mass, SliceView.Capacity, SliceView.Seconds);
    else if (SliceView.Kind == NameCapture)
        Status = Printf("%s | %.1f/%.0f s | Estres %.1f", SliceView.Status.ToString().c_str(), SliceView.Seconds,
                        SliceView.Total, SliceView.Stress);
    else
        Status = Printf("Observacion MAD-1 %.1f/15 s | Estudio %.1f s | Fabricacion %.1f s", ObservedMadSeconds,
                        ResearchRemaining, CraftingRemaining);
    DrawWrappedText(HUD, Status, X0, L.Top + 129.f * S, Wt, NormalColor, 0.9f * S, 1);

    const TArray<FKRVSlicePanelRow> Rows = BuildSlicePanelRows();
    const int32 Num = static_cast<int32>(Rows.size());
    // Resolved against the same array that is drawn, so the index stays valid for the highlight
    // and the detail text below.
    const int32 Selected = GetSelectedSliceRow(Rows);
    const int32 First = GetFirstVisibleSliceRow(Selected, L.VisibleRows, Num);
    const int32 Last = std::min(First + L.VisibleRows, Num);
    float Y = L.ListTop;
    for (int32 I = First; I < Last; ++I, Y += L.RowHeight)
    {
        const FKRVSlicePanelRow& Row = Rows[I];
        const FName Identity = MakeSliceRowIdentity(Row.Action, Row.Definition, Row.Target, Row.Count);
        // Only rows inside the window are registered. A row scrolled out of view has no hit box
        // and is reached by stepping the selection.
        SliceHitBoxes.Add(Identity, Row);
        // The rectangle is 2 shorter than the row pitch, so neighbouring hit boxes leave a gap and
        // never overlap.
        const float RowX = L.Left + 14.f, RowY = Y - 2.f, RowW = L.Width - 28.f, RowH = L.RowHeight - 2.f;
        if (I == Selected)
            HUD->DrawRect(SelectedRowColor, RowX, RowY, RowW, RowH);
        HUD->AddHitBox(FVector2D(RowX, RowY), FVector2D(RowW, RowH), Identity, true, 0);
        DrawHudText(HUD, Row.Label, L.Left + 24.f, Y, I == Selected ? HeaderColor : NormalColor, S);
    }

    // A selection of -1 would index outside the array, so the lost selection gets its own message.
    // This also covers an empty list.
    if (Selected >= 0)
        DrawWrappedText(HUD, Rows[Selected].Detail, X0, L.DetailTop, Wt, SecondaryColor, 0.95f * S, 4);
    else
        DrawWrappedText(HUD, "La seleccion ya no existe. Selecciona una fila visible antes de confirmar.", X0, L.DetailTop, Wt,
                        SecondaryColor, 0.95f * S, 3);
    DrawWrappedText(HUD, Feedback, X0, L.Bottom - 91.f * S, Wt, HeaderColor, 0.9f * S, 2);

    const float ButtonY = L.Bottom - 40.f * S, ButtonH = 28.f * S;
    DrawSliceButton(HUD, "Ejecutar", BoxActivate, L.Left + 18.f, ButtonY, 130.f * S, ButtonH, S);
    DrawSliceButton(HUD, "Anterior", BoxPrevious, L.Left + 157.f * S, ButtonY, 125.f * S, ButtonH, S);
    DrawSliceButton(HUD, "Siguiente", BoxNext, L.Left + 291.f * S, ButtonY, 130.f * S, ButtonH, S);
    DrawSliceButton(HUD, "Datos", BoxData, L.Left + 430.f * S, ButtonY, 95.f * S, ButtonH, S);
    // Placed from the right edge, unlike the other buttons, which run from the left with offsets
    // that grow with the text scale.
    DrawSliceButton(HUD, "Cerrar", BoxClose, L.Left + L.Width - 117.f * S, ButtonY, 100.f * S, ButtonH, S);
}

// Routes a clicked box name to the panel's operation. True means the click was used, including one
// on an outdated row that just gives feedback; false means the panel has no use for it.
bool AKRVCharacter::HandleSlicePanelCommand(FName BoxName)
{
    if (!SlicePanelOpen || (LocalMenu && LocalMenu->MenuOpen))
        return false;
    if (BoxName == BoxClose)
    {
        CloseSlicePanel();
        return true;
    }
    if (BoxName == BoxData)
    {
        SliceShowingData = !SliceShowingData;
        return true;
    }
    // Tabs are tested before the data page check, so clicking one also leaves that page.
    for (int32 I = 0; I < TabCount; ++I)
        if (BoxName == TabBoxName(I))
        {
            SliceShowingData = false;
            SliceTab = I;
            SelectSlicePanelRow(0);
            return true;
        }
    // From here on the commands act on rows, which the data page does not show.
    if (SliceShowingData)
        return false;
    if (BoxName == BoxActivate)
    {
        ActivateSlicePanelRow();
        return true;
    }
    if (BoxName == BoxPrevious)
    {
        PreviousSliceRow();
        return true;
    }
    if (BoxName == BoxNext)
    {
        NextSliceRow();
        return true;
    }
    if (!SliceHitBoxes.Contains(BoxName))
        return false;
    // The row was drawn for another target or revision, so the click may not mean what the player
    // saw. It is used up with a message and selects nothing.
    if (HitBoxTarget != SliceFocusTarget || HitBoxRevision != SliceView.Revision)
    {
        Feedback = "El estado cambio; vuelve a seleccionar la fila visible.";
        return true;
    }
    // The row is looked up in a new list, because its index may have changed since it was drawn. A
    // click selects and does not execute; that takes the activate button or its key.
    const TArray<FKRVSlicePanelRow> Rows = BuildSlicePanelRows();
    for (size_t I = 0; I < Rows.size(); ++I)
        if (MakeSliceRowIdentity(Rows[I].Action, Rows[I].Definition, Rows[I].Target, Rows[I].Count) == BoxName)
        {
            SelectSlicePanelRow(static_cast<int32>(I));
            return true;
        }
    Feedback = "Esta fila ya no existe. Selecciona otra.";
    return true;
}

// ---- Text size ----

void AKRVCharacter::EnlargeSliceText()
{
    // At the largest size nothing changes, so the options are not saved again.
    if (!SlicePanelOpen || !(TextScale < MaxScale))
        return;
    TextScale = std::min(TextScale + ScaleStep, MaxScale);
    SaveSlicePanelPreferences();
}

void AKRVCharacter::ShrinkSliceText()
{
    if (!SlicePanelOpen || !(TextScale > MinScale))
        return;
    TextScale = std::max(TextScale - ScaleStep, MinScale);
    SaveSlicePanelPreferences();
}

// Stores the guide flag together with the text size, because both travel in one options struct;
// leaving the flag out would save the struct's initial value instead of the current one. Feedback
// is changed only when saving fails.
void AKRVCharacter::SaveSlicePanelPreferences()
{
    FKRVFirstSessionOptions Options;
    Options.GuideVisible = GuideVisible;
    Options.TextScale = static_cast<double>(TextScale);
    FString Error;
    if (!SaveFirstSessionOptions(Options, Error))
        Feedback = Error;
}
