// The first-session guide card: the rule table, the state the pawn fills each drawn frame, the card
// itself and its J toggle.
#include "Interface/KRVFirstSessionGuide.h"

#include <algorithm>
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Interface/KRVHud.h"
#include "Pawn/KRVCharacter.h"

namespace
{
// Turns the pawn's state into one short hint card. FillFirstSessionState gathers pawn, inventory,
// focus and slice view values into a plain struct; SelectFirstSessionGuide maps that struct to a
// heading, a step and a note by first match; DrawFirstSessionGuide paints the three texts. Nothing
// is cached between frames, so the card follows the state as soon as it changes. GuideVisible is
// the one setting the card keeps, and the J toggle flips and saves it.
const FName NameStoneAxe("I_STONE_AXE");
const FName NameStonePick("I_STONE_PICK");
const FName NameSettle("R_SETTLE");
const FName NameSpecies("R_SPECIES_MAD-1");
const FName NameCaptureKit("I_CAPTURE_KIT_1");
const FName NameHarness("I_HARNESS_MAD-1");
const FName NameCreature("CREATURE");
const FName NameCapture("CAPTURE");
const FName NameDown("Down");
const FName NameDead("Dead");
const FName NameAdapting("Adapting");

const FLinearColor CardColor(0.02f, 0.045f, 0.045f, 0.95f);
const FLinearColor HeadingColor(0.9f, 0.72f, 0.4f, 1.f);
const FLinearColor StepColor(0.92f, 0.92f, 0.87f, 1.f);
const FLinearColor NoteColor(0.72f, 0.82f, 0.8f, 1.f);
} // namespace

// A worn-out tool does not count: an axe at durability 0 alone gives false, an axe at 0 plus a
// pick at 12 gives true. An empty inventory gives false.
bool FindUsableStoneTool(const TArray<FKRVStack>& Inventory)
{
    return std::any_of(Inventory.begin(), Inventory.end(), [](const FKRVStack& S) {
        return (S.ItemId == NameStoneAxe || S.ItemId == NameStonePick) && S.Durability > 0.f;
    });
}

// The order of the tests is the priority. A ready, living player without a tool who looks at their
// own creature gets the creature card, not the tool card. The last return has no condition, so no
// state is left without a card.
FKRVFirstSessionGuide SelectFirstSessionGuide(const FKRVFirstSessionState& S)
{
    if (!S.Ready)
        return {"Preparando tu personaje", "Espera la confirmacion del servidor.", "Todavia no se pueden confirmar acciones."};
    if (S.LifeState == NameDown)
        return {"Estas incapacitado", "Abre Y para consultar la rendicion.",
                "Rendirse termina esta vida y conserva el plazo de reaparicion."};
    if (S.LifeState == NameDead)
        return {"Recuperar tu capacidad de jugar", "Abre Y y consulta el plazo para reaparecer.",
                "Reapareces sin equipo; conservas conocimiento y nivel."};
    if (S.AtOwnCreature)
    {
        // A time that is not a number fails "<= 0" and reads as still adapting.
        if (S.ViewStatus != NameAdapting && S.ViewSeconds <= 0.0)
            return {"Trabajar con el castor", "Y: seguir, esperar o trabajar. Apunta a madera/cofre y confirma con K.",
                    "Necesita cuidados, capacidad y recorrido fisico. Comida y alojamiento no curan heridas."};
        // Reached when either sign of adaptation holds: status Adapting with 0 s left, or another
        // status with 12.5 s left.
        return {"Adaptacion del castor",
                "Consulta el estado actual, comida y agua en Y. Puedes reparar, ordenar el campamento o explorar.",
                "La adaptacion requiere 1800 s de simulacion activa; las tareas sugeridas son opcionales."};
    }
    if (S.AtCapture)
    {
        // Ownership is tested before the phase, so a non-owner sees this card in phase 0, 1 or
        // later.
        if (!S.ViewOwned)
            return {"Captura disputable", "Consulta en Y el estado visible y los requisitos de concesion.",
                    "Compartir LAN no concede propiedad ni permisos."};
        if (S.CapturePhase == 0)
            return {"Restaurar el dique", "Acercate a las marcas y consulta sus materiales en Y.",
                    "Los aportes y las fases requieren recursos y tiempo normales."};
        if (S.CapturePhase == 1)
            return {"Atraer con ramas frescas", "Acercate a la marca de cebo; deja paso para que el castor llegue.",
                    "El animal camina: no atraviesa obstaculos ni se teletransporta."};
        // Takes whatever phase is neither 0 nor 1.
        return {"Asegurar el cercado", "Consulta puerta, cebo y arnes en Y; atiende el estres y los rechazos.",
                "La captura sigue siendo vulnerable y disputable."};
    }
    // Ranks above the tool and level steps, so a player with followers whose last axe breaks is
    // not sent back to the first-tool card.
    if (S.HasFollowers)
        return {"Consultar captura y cuidados",
                "Tienes una reserva o criatura vinculada. Apuntala y abre Y para consultar su estado actual.",
                "La reserva no demuestra que ya pueda trabajar. El panel confirma adaptacion, permisos y recursos."};
    // From here down the tests form a ladder, each assuming the ones above passed. With a tool,
    // level 3 and the settlement known but not the species, the player lands on the beaver study
    // card. Losing the last usable tool drops the card back to this step.
    if (!S.HasStoneTool)
        return {"Tu primera herramienta", "Recoge madera, silex y fibra con E. Abre Y o usa 1 para fabricar el hacha.",
                "La receta muestra lo disponible y lo que falta. Q equipa el hacha; clic la utiliza."};
    if (S.PlayerLevel < 3)
        return {"Aprender para construir", "Reune recursos utiles hasta nivel 3; consulta nivel y materiales en Y.",
                "Los recursos nuevos dan experiencia. Mover o fabricar lo mismo no la duplica."};
    if (!S.KnowsSettlement)
        return {"Estudiar asentamiento", "Y: pagina Estudiar, selecciona asentamiento y consulta sus costes.",
                "El estudio abre las estaciones. Los planos requieren soporte y colocacion validos."};
    if (!S.KnowsSpecies)
        return {"Conocer al castor", "Prepara el banco, observa al animal y consulta Estudiar MAD-1 en Y.",
                "Apunta a tu estacion y acercate antes de usarla; las estaciones ajenas no dan acceso."};
    // Both items are needed; with the kit alone the function falls through to the preparation
    // card.
    if (S.HasCaptureKit && S.HasHarness)
        return {"Empezar la captura", "Acercate al castor, apunta y abre Y. Consulta la preparacion del dique y cercado.",
                "Necesitas un habitat valido y cuidados. El kit se consume al desplegarse."};
    return {"Preparar la captura", "Y muestra las dependencias del kit y el arnes. Prepara tambien habitat, comida y agua.",
            "Curtiembre, cocina y talabarteria usan materiales reales. Revisa lo que falta antes de viajar."};
}

FKRVFirstSessionState AKRVCharacter::FillFirstSessionState() const
{
    const auto Knows = [this](FName Id) { return std::find(Knowledge.begin(), Knowledge.end(), Id) != Knowledge.end(); };
    const double Now = GetSimulationTime();
    FKRVFirstSessionState S;
    S.Ready = ProfileReady;
    S.HasStoneTool = FindUsableStoneTool(Inventory);
    S.KnowsSettlement = Knows(NameSettle);
    S.KnowsSpecies = Knows(NameSpecies);
    // The current simulation time goes into the count here, whereas the HUD's requirement rows
    // pass -1 to ignore spoilage.
    S.HasCaptureKit = CountItems(Inventory, NameCaptureKit, Now) > 0;
    S.HasHarness = CountItems(Inventory, NameHarness, Now) > 0;
    const AActor* Focus = TraceSliceFocus();
    // SliceView describes one target, which may not be the actor under the crosshair. Comparing
    // the ids and the kind keeps one creature's view from being read as another's. A null focus
    // fails both casts and leaves both flags at their defaults.
    if (const AKRVCreature* Creature = Cast<AKRVCreature>(Focus))
        S.AtOwnCreature = Creature->CreatureId == SliceView.Target && SliceView.Kind == NameCreature && SliceView.Owner &&
                          Creature->Health > 0.f;
    if (const AKRVCaptureActor* Capture = Cast<AKRVCaptureActor>(Focus))
        S.AtCapture = Capture->EncounterId == SliceView.Target && SliceView.Kind == NameCapture;
    // The view fields are copied even when the focus did not match. That works because
    // SelectFirstSessionGuide reads them only behind AtOwnCreature or AtCapture; a new rule must
    // keep that guard.
    S.ViewOwned = SliceView.Owner;
    S.HasFollowers = RefugeFollowers > 0;
    S.PlayerLevel = PersonalLevel;
    S.CapturePhase = SliceView.Phase;
    S.LifeState = LifeState;
    S.ViewStatus = SliceView.Status;
    S.ViewSeconds = SliceView.Seconds;
    return S;
}

void AKRVCharacter::DrawFirstSessionGuide(AHUD* HUD, float ViewportWidth)
{
    if (!GuideVisible || !HUD || !ProfileReady)
        return;
    const FKRVFirstSessionGuide Guide = SelectFirstSessionGuide(FillFirstSessionState());
    // The card takes 32% of the viewport up to 390: a width of 1000 gives 320, and from about 1219
    // upwards it stays at 390.
    const float Wc = std::min(0.32f * ViewportWidth, 390.f);
    HUD->DrawRect(CardColor, 22.f, 145.f, Wc, 220.f);
    // Each call returns the Y where its text ended, and the next block starts a small gap below,
    // so a longer heading pushes the step and note down. The wrap width leaves 14 on both sides of
    // the card.
    float Y = DrawWrappedText(HUD, Guide.Heading, 36.f, 157.f, Wc - 28.f, HeadingColor, 1.1f, 2);
    Y = DrawWrappedText(HUD, Guide.Step, 36.f, Y + 9.f, Wc - 28.f, StepColor, 1.f, 4);
    DrawWrappedText(HUD, Guide.Note, 36.f, Y + 8.f, Wc - 28.f, NoteColor, 0.9f, 4);
    // The key hint has a fixed Y inside the card, which ends at 365, so it does not move with the
    // text above.
    DrawHudText(HUD, "J: ocultar/mostrar guia | Y: detalles", 36.f, 343.f, NoteColor, 0.85f);
}

void AKRVCharacter::ToggleFirstSessionGuide()
{
    // J is ignored while the local menu is open; a pawn without a menu component can still toggle.
    if (LocalMenu && LocalMenu->MenuOpen)
        return;
    // Flip first, then save, so the stored preference is the new value.
    GuideVisible = !GuideVisible;
    SaveSlicePanelPreferences();
}
