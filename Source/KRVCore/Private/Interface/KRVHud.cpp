// The survival HUD: screen choice, the game HUD's fourteen steps, its three side panels, the hit-box
// routing and the version text.
#include "Interface/KRVHud.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "ConfigCacheIni.h"
#include "Creatures/KRVCreature.h"
#include "Engine.h"
#include "Interface/KRVPresentation.h"
#include "Pawn/KRVCharacter.h"

// Draws the player's screen each frame and routes clicks on its hit boxes. DrawHUD picks one
// screen in a fixed order: local menu, slice panel, loading screen, then the game HUD. The game
// HUD is a short-lived FGameHud object that reads the pawn and paints from back to front, with at
// most one side panel on the right. Clicks are offered to the menu before the slice panel,
// matching the drawing order. The version text in the title is read from the config once and then
// reused.
IMPLEMENT_CLASS(AKRVHUD)

namespace
{
using namespace KRVHudColors;

// Replicated ids are outside input: an unknown item shows its raw id (GetSliceItemName) and has no
// durability.
float ItemMaxDurability(FName ItemId)
{
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    // Zero doubles as "has no durability": the panels test for a value above 0 before they add
    // wear to a row.
    return Def ? Def->MaxDurability : 0.f;
}

// Maps the stage name to the prompt under the crosshair. A stage that matches none of the names
// counts as under construction and shows the remaining seconds.
FString BuildStateText(const AKRVBuildActor& Build)
{
    if (Build.Stage == FName("Funding"))
        return "[E] Aportar materiales";
    if (Build.Stage == FName("Complete"))
    {
        // A finished chest or door can still be used, so it keeps an E prompt; other finished
        // builds only get a label.
        if (Build.Definition == FName("B_CHEST_SMALL"))
            return "[E] Abrir almacen";
        if (Build.Definition == FName("B_DOOR_WOOD"))
            return "[E] Abrir/cerrar puerta";
        return "Terminado";
    }
    if (Build.Stage == FName("Waiting"))
        return "Esperando espacio libre";
    return Printf("Construyendo: %.1f s", Build.Remaining);
}

FString BrainText(const AKRVCreature& Creature)
{
    if (Creature.Brain == FName("Flee"))
        return "Huyendo";
    // The same brain state has two readings, split by stamina: 29.9 shows recovery, 30 shows an
    // animal frozen by a threat.
    if (Creature.Brain == FName("Exhausted"))
        return Creature.Stamina < 30.f ? "Recuperando aguante" : "Inmovil ante amenaza";
    if (Creature.Brain == FName("Blocked"))
        return "Ruta obstruida";
    if (Creature.Brain == FName("WildIdle"))
        return "Explorando";
    // Fallback for brain names not listed above.
    return "Alerta";
}

// Lives for a single DrawHUD call. It holds references to the HUD and pawn, so it must not be kept
// past that call. The size and centre are fixed at construction, which gives the steps one shared
// coordinate frame.
class FGameHud
{
public:
    FGameHud(AKRVHUD& InHUD, AKRVCharacter& InPawn, float InW, float InH)
        : HUD(InHUD), Pawn(InPawn), W(InW), H(InH), Cx(0.5f * InW), Cy(0.5f * InH)
    {
    }

    // Call order is paint order: what is drawn later covers what came before, so the side panel
    // goes last.
    void Draw()
    {
        DrawTitle();
        DrawCrosshair();
        Pawn.DrawFirstSessionGuide(&HUD, W);
        DrawFocus();
        DrawStatus();
        DrawBanners();
        DrawSpearMarker();
        Text(Printf("%s | lanza %.0f | escudo %.0f | recoleccion %.1fs | MAD-1 observado %.1f/15s",
                    Pawn.CombatPhase.ToString().c_str(), Pawn.SpearDurability, Pawn.ShieldDurability, Pawn.GatherCooldown,
                    Pawn.ObservedMadSeconds),
             40, H - 198, Amber, 0.9f);
        // Only Down gets the defeat text. Another value that is not Alive reads as dead.
        if (Pawn.LifeState != FName("Alive"))
            Text(Pawn.LifeState == FName("Down") ? "INCAPACITADO - [Y] opciones de derrota" : "MUERTO - [Y] reaparecer tras30s",
                 Cx - 230, Cy - 45, Amber, 1.3f);
        // One panel at a time, in this priority: with build mode on, an open chest or inventory
        // view stays hidden until build mode ends.
        if (Pawn.BuildMode)
            DrawBuildPanel();
        else if (Pawn.OpenChest.IsValid())
            DrawStoragePanel();
        else if (Pawn.InventoryViewOpen)
            DrawInventoryPanel();
    }

private:
    void Text(const FString& S, float X, float Y, const FLinearColor& Color, float Scale)
    {
        DrawHudText(&HUD, S, X, Y, Color, Scale);
    }

    void DrawTitle()
    {
        HUD.DrawRect(Box(0.9f), 22, 22, 390, 100);
        Text("SUPERVIVENCIA", 40, 35, Amber, 1.7f);
        Text("EMBERHOLD  /  PROTOTIPO " + GetPrototypeVersion(), 40, 66, KRVHudColors::Text, 1.f);
        FString Connection;
        // Until the profile arrives, the start of the feedback text is the only thing here that
        // tells a failed join from a slow one. Code that writes that feedback must keep the
        // wording; letter case does not matter.
        if (!Pawn.ProfileReady)
            Connection = StartsWithIgnoreCase(Pawn.Feedback, "Conexion fallida") ? "CONEXION FALLIDA | ESC para salir"
                                                                                : "Recuperando perfil...";
        else
            Connection = Pawn.GetNetMode() == NM_Standalone ? "LOCAL   |   Partida persistente" : "LAN   |   Partida persistente";
        Text(Connection, 40, 92, Green, 1.f);
    }

    void DrawCrosshair()
    {
        HUD.DrawLine(Cx - 7, Cy, Cx + 7, Cy, KRVHudColors::Text, 0.f);
        HUD.DrawLine(Cx, Cy - 7, Cx, Cy + 7, KRVHudColors::Text, 0.f);
    }

    void DrawFocus()
    {
        // A node whose item id has no definition draws no prompt, since the name comes from the
        // definition.
        if (const AKRVResource* Node = Pawn.FindGatherTarget())
            if (const FKRVItemDefinition* Item = FindItemDefinition(Node->ItemId))
                Text(Printf("[E] %s  ·  %d restantes", Item->Name.c_str(), Node->Remaining), Cx - 130, Cy + 30, Amber, 1.2f);

        if (const AKRVBuildActor* Build = Pawn.FindFocusedBuild())
            if (const FKRVBuildDefinition* Def = FindBuildDefinition(Build->Definition))
            {
                Text(Def->Name + " · " + BuildStateText(*Build), Cx - 210, Cy + 27, Amber, 1.f);
                // The funding line belongs to the first stage only; later stages have nothing left
                // to contribute.
                if (Build->Stage == FName("Funding"))
                    Text(Build->FundingText, Cx - 210, Cy + 50, KRVHudColors::Text, 1.f);
            }

        if (const AKRVCreature* Creature = Pawn.FindFocusedCreature())
        {
            Text(GetCreatureDefinition().Name + " | Salvaje", Cx - 180, Cy + 28, Amber, 1.15f);
            Text(Printf("Vida %.0f | Aguante %.0f | %s", Creature->Health, Creature->Stamina, BrainText(*Creature).c_str()),
                 Cx - 180, Cy + 53, KRVHudColors::Text, 1.f);
        }
    }

    void DrawStatus()
    {
        // The bar keeps 22 free on both sides until it reaches 840 wide: a viewport of 800 gives
        // 756, and from 884 upwards it stops growing.
        HUD.DrawRect(Box(0.9f), 22, H - 178, std::min(W - 44, 840.f), 156);
        Text(Printf("VIDA  %.0f / 200     AGUANTE %.0f/100 | NIVEL%d | MOCHILA %.1f/80kg", Pawn.Health, Pawn.Stamina,
                    Pawn.PersonalLevel, GetCarriedMassKg(Pawn.Inventory)),
             40, H - 162, KRVHudColors::Text, 1.15f);
        Text("WASD mover · Ratón mirar · Espacio saltar · E recoger a mano", 40, H - 135, KRVHudColors::Text, 1.f);
        Text("Q hacha · R pico · X manos · Clic usar · F5 punto de recuperación", 40, H - 112, KRVHudColors::Text, 1.f);
        Text("TAB inventario · 1/2/3 fabricar · B construir · ESC menú", 40, H - 89, KRVHudColors::Text, 1.f);

        // The match is by instance id, not item id, so with two axes of different wear the bar
        // shows the one in hand. The pointer aims into the pawn's inventory and is used only
        // within this call. An invalid id, or one no longer in the inventory, leaves it null and
        // shows empty hands.
        const FKRVStack* Equipped = nullptr;
        if (Pawn.EquippedInstance.IsValid())
            for (const FKRVStack& Stack : Pawn.Inventory)
                if (Stack.InstanceId == Pawn.EquippedInstance)
                {
                    Equipped = &Stack;
                    break;
                }
        Text(Equipped ? Printf("%s · %.0f / %.0f usos", GetSliceItemName(Equipped->ItemId).c_str(), Equipped->Durability,
                               ItemMaxDurability(Equipped->ItemId))
                      : FString("Manos vacías"),
             40, H - 66, Green, 1.f);
        // An empty feedback text is replaced by a starting hint, so the line is not blank.
        Text(Pawn.Feedback.empty() ? FString("Recoge materiales y fabrica tu primera herramienta.") : Pawn.Feedback, 40, H - 43,
             Amber, 1.f);
    }

    void DrawBanners()
    {
        const USceneComponent* Root = Pawn.GetRootComponent();
        if (Root && IsInsideInclusive(GetRefugeBounds(), Root->GetComponentLocation()))
            Text("REFUGIO | salidas norte / sur / este | sin ataques ni logistica animal", Cx - 280, 30, Amber, 1.05f);
        if (Pawn.PendingConfirmTarget.IsValid())
            Text("Orden pendiente: apunta a madera/cofre y pulsa K", Cx - 230, Cy - 30, Amber, 1.f);
    }

    // Marks where the spear is really aimed. It uses ActualAim rather than the view direction, so
    // it can sit away from the crosshair. Without a spear or an owning controller nothing is
    // drawn.
    void DrawSpearMarker()
    {
        APlayerController* PC = HUD.GetOwningPlayerController();
        if (!Pawn.HasSpear || !PC)
            return;
        const FVector Eye = Pawn.GetPawnViewLocation();
        FVector Right = Pawn.ActualAim.Quaternion().GetRightVector();
        // Normalises the right vector. A length near zero would make the division blow up, so it
        // becomes a zero vector and the side offset drops out.
        Right = Right.SizeSquared() < 1e-8 ? FVector(0, 0, 0) : Right / std::sqrt(Right.SizeSquared());
        // The point lies 18 to the right of the eye, 20 below it and 264 along the aim, in world
        // units of 1 cm. With pitch and yaw at 0 that is the eye plus (264, 18, -20).
        const FVector Point = Eye + 18.0 * Right + FVector(0, 0, -20) + 264.0 * Pawn.ActualAim.Vector();
        FVector2D Screen;
        // Projection fails for a point behind the camera, and then there is no screen position to
        // mark.
        if (!PC->ProjectWorldLocationToScreen(Point, Screen))
            return;
        const float Sx = static_cast<float>(Screen.X), Sy = static_cast<float>(Screen.Y);
        // Two bars, 10 by 2 and 2 by 10, both centred on the projected point, form a cross.
        HUD.DrawRect(Amber, Sx - 5, Sy - 1, 10, 2);
        HUD.DrawRect(Amber, Sx - 1, Sy - 5, 2, 10);
    }

    // Rows "%s: %d / %d en mochila" of a requirement list, counted without regard to spoilage.
    void DrawRequirements(const TMap<FName, int32>& Needs, float X, float Y, float Step)
    {
        for (const auto& [ItemId, Count] : Needs)
        {
            // The need comes first and the carried amount second: "4 / 1" means four are required
            // and one is in the backpack.
            Text(Printf("%s: %d / %d en mochila", GetSliceItemName(ItemId).c_str(), Count, CountItems(Pawn.Inventory, ItemId, -1.0)), X,
                 Y, KRVHudColors::Text, 1.f);
            Y += Step;
        }
    }

    void DrawBuildPanel()
    {
        // The panel is 363 wide, so W - 385 leaves 22 at the right edge. The floor of 435 keeps it
        // clear of the cards on the left, which end at 412. A width of 1920 gives 1535; below 820
        // the floor takes over.
        const float X = std::max(W - 385, 435.f);
        HUD.DrawRect(Box(0.94f), X, 22, 363, 360);
        Text("CONSTRUIR CAMPAMENTO", X + 16, 38, Amber, 1.3f);
        Text("4 cimiento · 5 pared · 6 marco", X + 16, 78, KRVHudColors::Text, 1.f);
        Text("7 puerta · 8 almacen · T girar", X + 16, 103, KRVHudColors::Text, 1.f);
        Text("Clic coloca un plano · B vuelve al juego", X + 16, 128, KRVHudColors::Text, 1.f);
        if (const FKRVBuildDefinition* Def = FindBuildDefinition(Pawn.SelectedBuild))
        {
            Text(Def->Name, X + 16, 170, Green, 1.2f);
            // Rows start at 203 and step by 25, so three fit (203, 228, 253) above the fixed text
            // at 279. A longer recipe needs the lines below moved.
            DrawRequirements(Def->Recipe, X + 16, 203, 25);
        }
        Text("E aporta por partes al plano apuntado.", X + 16, 279, KRVHudColors::Text, 1.f);
        Text("60 s cuando esta pagado. Supr cancela", X + 16, 305, KRVHudColors::Text, 1.f);
        Text("el plano; los aportes no se devuelven.", X + 16, 326, KRVHudColors::Text, 1.f);
        const USceneComponent* Root = Pawn.GetRootComponent();
        const FVector At = Root ? Root->GetComponentLocation() : FVector(0, 0, 0);
        // Horizontal distance to the plot centre at (-2000, 2000), turned from centimetres into
        // metres. From the world origin it is about 2828 cm, shown as 28 m. Height is left out.
        const double Metres = std::hypot(At.X - -2000.0, At.Y - 2000.0) / 100.0;
        Text(Printf("Parcela marcada al noroeste · %.0f m", Metres), 440, 34, Amber, 1.f);
    }

    void DrawStoragePanel()
    {
        const float X = std::max(W - 385, 435.f);
        HUD.DrawRect(Box(0.94f), X, 22, 363, 545);
        Text("ALMACEN PRIVADO", X + 16, 38, Amber, 1.3f);
        Text(Printf("Mochila %.1f / 80 kg · Cofre %.1f / 160 kg", GetCarriedMassKg(Pawn.Inventory),
                    GetCarriedMassKg(Pawn.ChestContents)),
             X + 16, 72, KRVHudColors::Text, 0.85f);
        Text(Pawn.StorageFromChest ? "ORIGEN: COFRE → MOCHILA" : "ORIGEN: MOCHILA → COFRE", X + 16, 110, Green, 1.f);
        // The same flag picks both the heading and the list, so the rows shown are those of the
        // origin named above them.
        const TArray<FKRVStack>& List = Pawn.StorageFromChest ? Pawn.ChestContents : Pawn.Inventory;
        if (List.empty())
            Text("No hay objetos en este origen.", X + 16, 150, KRVHudColors::Text, 1.f);
        else
        {
            const int32 Num = static_cast<int32>(List.size());
            // The cursor may point past the end after the list shrinks, so it is clamped for
            // drawing only; the pawn's value is not changed. The list is not empty here, which
            // keeps the upper bound at 0 or more, as std::clamp requires.
            const int32 Selected = std::clamp(Pawn.StorageCursor, 0, Num - 1);
            // Up to three rows are kept above the selection in a window of eight. With 20 stacks
            // and row 10 selected, rows 7 to 14 show; with row 1 selected, rows 0 to 7.
            const int32 First = std::max(Selected - 3, 0);
            for (int32 I = First, Row = 0; I < Num && Row < 8; ++I, ++Row)
            {
                const FKRVStack& Stack = List[I];
                FString Line = Printf("%s%s × %d", I == Selected ? "› " : "  ", GetSliceItemName(Stack.ItemId).c_str(), Stack.Count);
                if (ItemMaxDurability(Stack.ItemId) > 0.f)
                    Line += Printf(" · %.0f usos", Stack.Durability);
                Text(Line, X + 16, 150.f + 27.f * Row, I == Selected ? Amber : KRVHudColors::Text, 1.f);
            }
        }
        Text("Z selecciona · C cambia el origen", X + 16, 448, KRVHudColors::Text, 1.f);
        Text("F transfiere 1 · G transfiere la pila", X + 16, 476, KRVHudColors::Text, 1.f);
        Text("E cierra · Alejarte cierra el almacen", X + 16, 504, KRVHudColors::Text, 1.f);
    }

    void DrawInventoryPanel()
    {
        const float X = std::max(W - 365, 435.f);
        HUD.DrawRect(Box(0.93f), X, 22, 343, 575);
        Text("MOCHILA / FABRICACIÓN", X + 18, 38, Amber, 1.3f);
        const TArray<FKRVStack>& List = Pawn.Inventory;
        const FKRVStack* SelectedStack = Pawn.GetSelectedInventoryStack();
        // Pointer subtraction gives the index only because the selected stack is an element of
        // this same inventory array. If the getter returned a copy, this would be undefined. No
        // selection gives -1, which highlights no row.
        const int32 Selected = SelectedStack ? static_cast<int32>(SelectedStack - List.data()) : -1;
        if (List.empty())
            Text("Sin materiales. Acércate a un recurso.", X + 18, 76, KRVHudColors::Text, 1.f);
        else
        {
            const int32 Num = static_cast<int32>(List.size());
            // Two rows above the selection, six in total: selection 5 shows rows 3 to 8, and -1
            // starts at 0. The sixth row sits at 211, above the key hint at 254.
            for (int32 I = std::max(Selected - 2, 0), Row = 0; I < Num && Row < 6; ++I, ++Row)
            {
                const FKRVStack& Stack = List[I];
                FString Line = Printf("%s%s x %d", I == Selected ? "> " : "  ", GetSliceItemName(Stack.ItemId).c_str(), Stack.Count);
                const float Max = ItemMaxDurability(Stack.ItemId);
                if (Max > 0.f)
                    Line += Printf("  ·  %.0f/%.0f", Stack.Durability, Max);
                Text(Line, X + 18, 76.f + 27.f * Row, I == Selected ? Amber : KRVHudColors::Text, 1.f);
            }
        }
        Text("Z selecciona | F repara la seleccion", X + 18, 254, Green, 1.f);
        if (SelectedStack)
        {
            // An empty cost means there is nothing to repair on this stack, so the player is asked
            // to choose a worn tool.
            const TMap<FName, int32> Cost = ComputeRepairCost(*SelectedStack);
            if (Cost.Num() == 0)
                Text("Elige una herramienta con desgaste.", X + 18, 286, KRVHudColors::Text, 1.f);
            else
            {
                Text("MATERIALES PARA REPARAR", X + 18, 286, Amber, 1.f);
                // Four rows fit at a step of 23 (314 to 383) before the recipe heading at 404.
                DrawRequirements(Cost, X + 18, 314, 23);
            }
        }
        Text("RECETAS A MANO", X + 18, 404, Amber, 1.f);
        Text("[1] Hacha · 2 madera + 2 sílex + 2 fibra · 20 s", X + 18, 433, KRVHudColors::Text, 0.85f);
        Text("[2] Pico · 2 madera + 2 piedra + 2 fibra · 20 s", X + 18, 459, KRVHudColors::Text, 0.85f);
        Text("[3] Cuerda · 4 fibra · 5 s", X + 18, 485, KRVHudColors::Text, 1.f);
        if (!Pawn.CraftingItem.IsNone())
            Text(Printf("Fabricando: %.1f s", Pawn.CraftingRemaining), X + 18, 544, Green, 1.2f);
    }

    AKRVHUD& HUD;
    AKRVCharacter& Pawn;
    const float W, H, Cx, Cy;
};
} // namespace

// HUD must not be null. Without an engine object the font is passed as null instead of being
// looked up.
void DrawHudText(AHUD* HUD, const FString& Text, float X, float Y, const FLinearColor& Color, float Scale)
{
    HUD->DrawText(Text, Color, X, Y, GEngine ? GEngine->GetSmallFont() : nullptr, Scale, false);
}

void AKRVHUD::DrawHUD()
{
    Super::DrawHUD();
    AKRVCharacter* Pawn = Cast<AKRVCharacter>(GetOwningPawn());
    // Without a survival pawn or a canvas there is nothing to read from or draw on.
    if (!Pawn || !Canvas)
        return;
    const FVector2D Size = Canvas->GetSize();
    const float W = static_cast<float>(Size.X), H = static_cast<float>(Size.Y);

    // The menu comes before the loading test, so it can be opened and seen while the scene is
    // still being prepared. It returns true only when it has drawn, and then nothing else may
    // paint over it.
    if (Pawn->LocalMenu && Pawn->LocalMenu->DrawLocalMenu(this, W, H))
        return;
    if (Pawn->SlicePanelOpen)
    {
        Pawn->DrawSlicePanel(this, W, H);
        return;
    }
    // Covers the full viewport, so a half-prepared scene is not seen behind the text.
    if (!IsPresentationReady())
    {
        DrawRect(LoadingBackground, 0, 0, W, H);
        DrawHudText(this, "Preparando escenario...", 0.5f * W - 145, 0.5f * H - 30, Amber, 1.6f);
        DrawHudText(this, "Espera a que aparezca el escenario. ESC abre el menú.", 0.5f * W - 210, 0.5f * H + 12,
                    KRVHudColors::Text, 1.f);
        return;
    }
    FGameHud(*this, *Pawn, W, H).Draw();
}

// The first handler that returns true consumes the click. A closed menu returns false, which lets
// the slice panel see its own box names; what neither knows goes to the base class event.
void AKRVHUD::NotifyHitBoxClick(FName BoxName)
{
    AKRVCharacter* Pawn = Cast<AKRVCharacter>(GetOwningPawn());
    if (Pawn && Pawn->LocalMenu && Pawn->LocalMenu->HandleMenuHitBox(this, BoxName))
        return;
    if (Pawn && Pawn->HandleSlicePanelCommand(BoxName))
        return;
    ReceiveHitBoxClick(BoxName);
}

// Shortens a dotted version: empty parts are dropped, and so is a third part that is "0". "1.2.0"
// becomes "1.2", "1..2" becomes "1.2", and "1.2.3" stays whole. A key that was found but empty
// gives an empty text, not the unknown label.
FString FormatPrototypeVersion(bool bFound, const FString& Value)
{
    if (!bFound)
        return "desconocida";
    TArray<FString> Parts;
    size_t Start = 0;
    while (Start <= Value.size())
    {
        // The min turns "no more dots" into the end of the text. Without it, npos + 1 would wrap
        // to 0 and the loop would start again from the beginning without end.
        const size_t Dot = std::min(Value.find('.', Start), Value.size());
        if (Dot > Start)
            Parts.push_back(Value.substr(Start, Dot - Start));
        Start = Dot + 1;
    }
    // Only a three-part version is shortened, so "1.0" keeps its zero.
    if (Parts.size() == 3 && Parts[2] == "0")
        Parts.pop_back();
    FString Out;
    for (const FString& Part : Parts)
        Out += (Out.empty() ? "" : ".") + Part;
    return Out;
}

FString GetPrototypeVersion()
{
    static std::once_flag Once;
    static FString Version;
    // The first call fixes the text for the rest of the process, even if the config had no value
    // yet. call_once keeps concurrent first callers from writing Version together.
    std::call_once(Once, [] {
        FString Value;
        const bool bFound =
            GConfig && GConfig->GetString("/Script/EngineSettings.GeneralProjectSettings", "ProjectVersion", Value, GGameIni);
        Version = FormatPrototypeVersion(bFound, Value);
    });
    return Version;
}
