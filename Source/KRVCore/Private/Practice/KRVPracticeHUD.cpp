// The practice HUD: menu, loading screen or the arena's interface, drawn from the pawns'
// replicated state only.
#include "Practice/KRVPracticeHUD.h"

#include <algorithm>

#include "Color.h"
#include "Interface/KRVHud.h"
#include "Interface/KRVLocalMenu.h"
#include "Interface/KRVPresentation.h"
#include "Practice/KRVPracticeCharacter.h"

IMPLEMENT_CLASS(AKRVPracticeHUD)

namespace
{
const FLinearColor Panel(0.025f, 0.045f, 0.045f, 0.92f);
const FLinearColor Gold(0.92f, 0.70f, 0.31f, 1.f);
const FLinearColor Light(0.94f, 0.91f, 0.82f, 1.f);
const FLinearColor Green(0.47f, 0.82f, 0.68f, 1.f);
const FLinearColor Red(0.91f, 0.35f, 0.26f, 1.f);
const FLinearColor BarBackground(0.18f, 0.22f, 0.20f, 1.f);

// These must match the phase names the pawn sets, which carry no accents; PhaseText supplies the
// accented form for display.
const FName PhaseWindup("Preparacion");
const FName PhaseRecovery("Recuperacion");
const FName PhaseThrust("Estocada");
const FName LabelTraceTag("KRVPracticeLabel");

constexpr int32 FeedbackChars = 56;
constexpr int32 RoundMessageChars = 70;

// A phase without a special case is shown by its raw name, so a new phase still appears on screen
// without a change here.
FString PhaseText(FName Phase)
{
    if (Phase == PhaseWindup)
        return "Preparación";
    if (Phase == PhaseRecovery)
        return "Recuperación";
    return Phase.ToString();
}

// Built on the stack for a single DrawHUD call. It keeps references to the HUD and pawn, so it
// must not be stored beyond that frame.
class FArenaHud
{
public:
    FArenaHud(AKRVPracticeHUD& InHUD, AKRVPracticeCharacter& InPawn, float InW, float InH)
        : HUD(InHUD), Pawn(InPawn), W(InW), H(InH)
    {
    }

    // Later calls paint over earlier ones, so every panel comes before its text and the
    // between-rounds box comes last, on top of the rest.
    void Draw()
    {
        const UWorld* World = Pawn.GetWorld();
        const bool bStandalone = World && World->GetNetMode() == NM_Standalone;

        HUD.DrawRect(Panel, 24, 24, 432, 112);
        Text("PATIO DE ENTRENAMIENTO", 42, 36, Gold, 1.55f);
        Text(Printf("PROTOTIPO %s  |  Ronda %lld  |  %s", GetPrototypeVersion().c_str(), static_cast<long long>(Pawn.Round),
                    bStandalone ? "INDIVIDUAL" : "LAN"),
             42, 72, Light, 1.f);
        Text("Equipo prestado. Rondas sin progreso de supervivencia.", 42, 100, Green, 1.f);

        // Right-hand panels are placed from W: 366 minus the width of 342 leaves the same 24 pixel
        // margin as on the left.
        HUD.DrawRect(Panel, W - 366, 24, 342, 92);
        Text("LANZA Y ESCUDO", W - 348, 38, Gold, 1.25f);
        Text("La marca dorada muestra la dirección de la lanza.", W - 348, 66, Light, 1.f);
        Text("Mira libremente; la preparación limita el giro del arma.", W - 348, 88, Light, 0.9f);

        HUD.DrawLine(W / 2 - 5, H / 2, W / 2 + 5, H / 2, Light, 0.f);
        HUD.DrawLine(W / 2, H / 2 - 5, W / 2, H / 2 + 5, Light, 0.f);

        DrawSpearMark();
        DrawFighterLabels();
        DrawOwnPanel();
        DrawLegend(bStandalone);
        if (!Pawn.RoundLive)
        {
            HUD.DrawRect(Panel, W / 2 - 280, H / 2 - 84, 560, 94);
            Text(Utf8Left(Pawn.RoundMessage, RoundMessageChars), W / 2 - 260, H / 2 - 65, Gold, 1.1f);
            Text(Printf("Próxima ronda en %.1f s", Pawn.RoundWait), W / 2 - 260, H / 2 - 30, Light, 1.f);
        }
    }

private:
    void Text(const FString& S, float X, float Y, const FLinearColor& Color, float Scale)
    {
        DrawHudText(&HUD, S, X, Y, Color, Scale);
    }

    // The fraction is clamped so that a value outside its range cannot draw past the background or
    // get a negative width. Health 150 times 0.005 gives 0.75, which fills 232.5 of 310 pixels.
    void Bar(float X, float Y, float Width, float Height, double Fraction)
    {
        HUD.DrawRect(BarBackground, X, Y, Width, Height);
        HUD.DrawRect(Green, X, Y, Width * float(FMath::Clamp(Fraction, 0.0, 1.0)), Height);
    }

    // Projects a point 270 units along the weapon's actual aim, not the camera's. The mark
    // therefore drifts away from the central cross whenever the two directions differ.
    void DrawSpearMark()
    {
        APlayerController* PC = HUD.GetOwningPlayerController();
        FVector2D Screen;
        if (!PC || !PC->ProjectWorldLocationToScreen(Pawn.GetSpearBase() + Pawn.ActualAim.Vector() * 270.0, Screen))
            return;
        // The mark's arms reach 8 pixels from its centre, so an 18 pixel margin keeps it whole at
        // the edge. On a 1920 wide canvas, an X of 2000 is drawn at 1902.
        const float X = FMath::Clamp(float(Screen.X), 18.f, W - 18.f);
        const float Y = FMath::Clamp(float(Screen.Y), 18.f, H - 18.f);
        HUD.DrawLine(X - 8, Y, X - 3, Y, Gold, 2.f);
        HUD.DrawLine(X + 3, Y, X + 8, Y, Gold, 2.f);
        HUD.DrawLine(X, Y - 8, X, Y - 3, Gold, 2.f);
        HUD.DrawLine(X, Y + 3, X, Y + 8, Gold, 2.f);
    }

    void DrawFighterLabels()
    {
        UWorld* World = Pawn.GetWorld();
        APlayerController* PC = HUD.GetOwningPlayerController();
        if (!World || !PC)
            return;
        for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
        {
            AKRVPracticeCharacter* Other = *It;
            if (Other == &Pawn)
                continue;
            const USceneComponent* Root = Other->GetRootComponent();
            const FVector Root3 = Root ? Root->GetComponentLocation() : FVector::ZeroVector;
            FVector2D Screen;
            // The label box spans 120 pixels to each side of the projected point, so these side
            // limits stop it from being cut off. At the upper limit of 150 the box starts at 142,
            // just below the top left panel, which ends at 136.
            if (!PC->ProjectWorldLocationToScreen(Root3 + FVector(0, 0, 132), Screen) || Screen.X < 120 ||
                Screen.X > W - 120 || Screen.Y < 150 || Screen.Y > H - 240)
                continue;
            // Both fighters are ignored so that neither one's own collision counts as an obstacle.
            // Any remaining hit between the two viewpoints hides the label, which keeps it from
            // revealing a fighter behind a wall.
            FCollisionQueryParams Params(LabelTraceTag, false, &Pawn);
            Params.AddIgnoredActor(Other);
            FHitResult Hit;
            if (World->LineTraceSingleByChannel(Hit, Pawn.GetPawnViewLocation(), Other->GetPawnViewLocation(), ECC_Visibility,
                                                Params))
                continue;
            const float X = float(Screen.X) - 110, Y = float(Screen.Y);
            // A dummy's box is 20 pixels taller to make room for the extra line of exact numbers
            // below.
            HUD.DrawRect(Panel, X - 10, Y - 8, 240, Other->Dummy ? 86 : 66);
            Text(Other->Dummy ? "MUÑECO DE PRÁCTICA" : "RIVAL DE PRÁCTICA", X, Y, Light, 1.f);
            Bar(X, Y + 23, 220, 7, Other->PracticeHealth * 0.005);
            const FLinearColor& PhaseColor = Other->Phase == PhaseWindup ? Gold : Other->Phase == PhaseThrust ? Red : Green;
            // Guarding takes priority over the phase in the text, while the colour follows the
            // phase alone. A heavy attack reads as strong only during windup; after that the plain
            // phase name is shown.
            const FString Phase = Other->Guarding                                    ? FString("Guardia")
                                  : Other->Heavy && Other->Phase == PhaseWindup ? FString("Preparación FUERTE")
                                                                                : Other->Phase.ToString();
            Text(Phase, X, Y + 35, PhaseColor, 1.f);
            if (Other->Dummy)
                Text(Printf("Vida %.1f  |  Resistencia %.0f", Other->PracticeHealth, Other->PracticeStamina), X, Y + 58,
                     Light, 0.9f);
        }
    }

    void DrawOwnPanel()
    {
        HUD.DrawRect(Panel, 24, H - 210, 466, 186);
        // The maximum of 200 here and the factor 0.005 below describe the same scale, as do 100
        // and 0.01 for stamina, so each pair has to change together.
        Text(Printf("VIDA  %.1f / 200", Pawn.PracticeHealth), 42, H - 196, Light, 1.f);
        Bar(42, H - 170, 310, 9, Pawn.PracticeHealth * 0.005);
        Text(Printf("RESISTENCIA  %.1f / 100", Pawn.PracticeStamina), 42, H - 150, Gold, 1.f);
        // Drawn by hand because Bar fills in green only. The same clamp applies: stamina 80 fills
        // 248 of 310 pixels.
        HUD.DrawRect(BarBackground, 42, H - 125, 310, 9);
        HUD.DrawRect(Gold, 42, H - 125, 310 * float(FMath::Clamp(Pawn.PracticeStamina * 0.01, 0.0, 1.0)), 9);
        const FString Phase = Pawn.Guarding ? FString("GUARDIA") : PhaseText(Pawn.Phase);
        Text(Printf("%s  |  Lanza %.0f / 220", Phase.c_str(), Pawn.SpearDurability), 42, H - 104,
             Pawn.Guarding ? Green : Light, 1.f);
        Text(Utf8Left(Pawn.Feedback, FeedbackChars), 42, H - 73, Gold, 0.95f);
        if (Pawn.ControlRemaining > 0.f)
            Text(Printf("Recupera el control: %.2f s", Pawn.ControlRemaining), 42, H - 50, Red, 1.f);
    }

    // The dummy and new-round keys are listed only in standalone play; a networked game shows the
    // note about joining and leaving instead.
    void DrawLegend(bool bStandalone)
    {
        HUD.DrawRect(Panel, W - 466, H - 210, 442, 186);
        Text("WASD mover · Ratón mirar · Ctrl agacharse", W - 448, H - 196, Light, 1.f);
        Text("Shift correr · Espacio saltar · Alt esquiva", W - 448, H - 172, Light, 1.f);
        Text("Clic izquierdo: estocada · F: estocada fuerte", W - 448, H - 148, Light, 1.f);
        Text("Mantén clic derecho: guardia · X: cancelar", W - 448, H - 124, Light, 1.f);
        if (bStandalone)
            Text("V: muñeco pasivo/guardia/ataque · R: nueva ronda", W - 448, H - 94, Green, 1.f);
        else
            Text("Salir o entrar inicia otra ronda sin progreso.", W - 448, H - 102, Green, 1.f);
        Text("ESC: menú · pausa individual", W - 448, H - 57, Gold, 1.f);
    }

    AKRVPracticeHUD& HUD;
    AKRVPracticeCharacter& Pawn;
    const float W, H;
};
} // namespace

// The first state that applies takes the whole frame: an open menu, then the loading screen, then
// the arena. Asking the menu first keeps it usable while the presentation is still being prepared.
void AKRVPracticeHUD::DrawHUD()
{
    Super::DrawHUD();
    auto* Pawn = Cast<AKRVPracticeCharacter>(GetOwningPawn());
    // FArenaHud works with references, so the pawn has to be checked before one is built; the
    // canvas is needed for the size.
    if (!Pawn || !Canvas)
        return;
    const FVector2D Size = Canvas->GetSize();
    const float W = float(Size.X), H = float(Size.Y);
    if (Pawn->LocalMenu && Pawn->LocalMenu->DrawLocalMenu(this, W, H))
        return;
    if (!IsPresentationReady())
    {
        DrawRect(Panel, 0, 0, W, H);
        DrawHudText(this, "Preparando patio de entrenamiento...", W / 2 - 190, H / 2 - 15, Gold, 1.4f);
        return;
    }
    FArenaHud(*this, *Pawn, W, H).Draw();
}

// The menu gets the first chance at a click, and a box it handles goes no further. Other boxes are
// passed to the Blueprint event.
void AKRVPracticeHUD::NotifyHitBoxClick(FName BoxName)
{
    if (UKRVLocalMenu::HandleMenuHitBox(this, BoxName))
        return;
    ReceiveHitBoxClick(BoxName);
}
