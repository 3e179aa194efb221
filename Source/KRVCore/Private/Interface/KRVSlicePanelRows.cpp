// What each tab of the slice panel lists, rebuilt from the pawn's replicated state and the catalogs
// at every use: recipes, research, blueprints, creature and capture actions, storage, loot and life.
// Ids that arrive by replication may be unknown here: they show their raw id and offer nothing.
#include <algorithm>

#include "Camp/KRVCamp.h"
#include "Pawn/KRVCharacter.h"

namespace
{
const FName NameHand("HAND");
const FName NameSettle("R_SETTLE");
const FName NameSpecies("R_SPECIES_MAD-1");
const FName NameCreature("CREATURE");
const FName NameCapture("CAPTURE");
const FName NameCorpse("CORPSE");
const FName NameStation("STATION");
const FName NameEscape("Escape");
const FName NameDown("Down");
const FName NameDead("Dead");
const FName NameRation("I_RATION_PLANT");
const FName NameWaterTrough("S_WATER_TROUGH");

const FName ActionHandCraft("HAND_CRAFT");
const FName ActionStationCraft("STATION_CRAFT");
const FName ActionResearch("RESEARCH");
const FName ActionBlueprint("BLUEPRINT");
const FName ActionOrder("ORDER");
const FName ActionFeed("FEED");
const FName ActionWater("WATER");
const FName ActionTakeCargo("TAKE_CARGO");
const FName ActionDeposit("DEPOSIT");
const FName ActionCapture("CAPTURE");
const FName ActionCaptureMark("CAPTURE_MARK");
const FName ActionCorralGate("CORRAL_GATE");
const FName ActionRemoveCorral("REMOVE_CORRAL");
const FName ActionSurrender("SURRENDER");
const FName ActionRespawn("RESPAWN");
const FName ActionLoot("LOOT");
const FName ActionWithdraw("WITHDRAW");
const FName ActionStore("STORE");
const FName ActionPourWater("POUR_WATER");

constexpr double PourLiters = 1.0;
} // namespace

// Returns the name of the first build definition that provides the station. A station that no
// definition provides reads the same as working by hand.
FString GetStationLabel(FName Station)
{
    if (Station == NameHand)
        return "a mano";
    for (const auto& [Id, Def] : GetBuildDefinitions())
        if (Def.StationId == Station)
            return Def.Name;
    return "a mano";
}

// Research other than these two gives an empty text, so the caller's line shows no name for it.
FString GetResearchLabel(FName Research)
{
    if (Research == NameSettle)
        return "asentamiento";
    if (Research == NameSpecies)
        return "MAD-1";
    return "";
}

FString GetSliceItemName(FName ItemId)
{
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    return Def ? Def->Name : ItemId.ToString();
}

// The last four values form the row's identity and are also what executing it sends. An action of
// None makes the row a plain hint.
void AddSlicePanelRow(TArray<FKRVSlicePanelRow>& Rows, const FString& Label, const FString& Detail, FName Action,
                      FName Definition, const FGuid& Target, int32 Count)
{
    Rows.push_back(FKRVSlicePanelRow{Label, Detail, Action, Definition, Target, Count});
}

// Covers level and research; materials and station are not considered. An unknown item counts as
// unavailable. The recipe tab uses the result to order its rows, not to hide any.
bool AKRVCharacter::IsRecipeAvailable(FName ItemId) const
{
    const FKRVItemDefinition* Def = FindItemDefinition(ItemId);
    if (!Def || PersonalLevel < Def->UnlockLevel)
        return false;
    return Def->RequiresResearch.IsNone() ||
           std::find(Knowledge.begin(), Knowledge.end(), Def->RequiresResearch) != Knowledge.end();
}

// Writes name, amount held and amount needed for each input. Holding 4 of 10 gives "4/10" after
// the name, and entries are joined with a bar.
FString AKRVCharacter::FormatMaterialLines(const TMap<FName, int32>& Requirements) const
{
    const double Now = GetSimulationTime();
    FString Out;
    for (const auto& [ItemId, Need] : Requirements)
    {
        if (!Out.empty())
            Out += " | ";
        Out += Printf("%s %d/%d", GetSliceItemName(ItemId).c_str(), CountItems(Inventory, ItemId, Now), Need);
    }
    return Out;
}

// Builds the list for the current tab without changing the pawn. Callers build it again instead of
// keeping it, and find their row by identity, because inventory, view and knowledge can change
// between two calls.
TArray<FKRVSlicePanelRow> AKRVCharacter::BuildSlicePanelRows() const
{
    TArray<FKRVSlicePanelRow> Rows;
    const auto Knows = [this](FName Id) { return std::find(Knowledge.begin(), Knowledge.end(), Id) != Knowledge.end(); };
    const FGuid None;

    if (SliceTab == 0)
    {
        struct FEntry
        {
            FName Id;
            const FKRVItemDefinition* Def;
            bool bAvailable;
        };
        TArray<FEntry> Items;
        // Entries hold pointers to the catalog's definitions, which must outlive this list.
        // Availability is worked out once here, so the comparison below stays cheap and
        // consistent.
        for (const auto& [Id, Def] : GetItemCatalog())
            Items.push_back({Id, &Def, IsRecipeAvailable(Id)});
        // Available recipes come first, and ids decide within each group. The order therefore does
        // not depend on how the catalog is iterated.
        std::stable_sort(Items.begin(), Items.end(), [](const FEntry& A, const FEntry& B) {
            if (A.bAvailable != B.bAvailable)
                return A.bAvailable;
            return A.Id < B.Id;
        });
        const double Now = GetSimulationTime();
        for (const FEntry& Item : Items)
        {
            const FKRVItemDefinition& Def = *Item.Def;
            // Items without a recipe cannot be crafted and get no row.
            if (Def.Recipe.Num() == 0)
                continue;
            const FString Station = GetStationLabel(Def.Station);
            FString Info = Printf("Nivel%d | %s | %.0fs | salida%d", Def.UnlockLevel, Station.c_str(), Def.CraftSeconds,
                                  Def.OutputCount);
            if (!Def.RequiresResearch.IsNone())
                Info += " | estudio " + GetResearchLabel(Def.RequiresResearch);

            // The view must show a station of the player's own, of the kind the recipe needs, and
            // must already belong to the current focus. An answer left over from an earlier target
            // does not count.
            const bool bAtOwnStation = SliceView.Kind == NameStation && SliceView.Owner && SliceView.Status == Def.Station &&
                                       SliceFocusTarget == SliceView.Target;
            bool bShort = false;
            for (const auto& [Input, Need] : Def.Recipe)
                if (CountItems(Inventory, Input, Now) < Need)
                {
                    bShort = true;
                    break;
                }
            FString Reason;
            // The first unmet requirement is the one shown, in the order level, research, station,
            // materials. A level 2 player looking at a level 3 recipe without materials reads
            // about the level alone. The reason is just text: the row keeps its action and can
            // still be sent, and the host decides.
            if (PersonalLevel < Def.UnlockLevel)
                Reason = Printf("Falta nivel %d. Reune recursos nuevos para aprender.", Def.UnlockLevel);
            else if (!Def.RequiresResearch.IsNone() && !Knows(Def.RequiresResearch))
                Reason = "Falta estudio: " + GetResearchLabel(Def.RequiresResearch) + ". Consulta Estudiar.";
            else if (Def.Station != NameHand && !bAtOwnStation)
                Reason = "Necesitas tu " + Station + ". Acercate, apuntala y vuelve a abrir Y.";
            else if (bShort)
                Reason = "Faltan materiales; cantidades disponibles / necesarias abajo.";
            else
                Reason = "Requisitos visibles cumplidos. El servidor confirma alcance, costes y estado.";

            // The newlines become separate paragraphs in DrawWrappedText. The reason comes first
            // because the detail area shows four lines at most.
            AddSlicePanelRow(Rows, Def.Name, Reason + "\n" + Info + "\n" + FormatMaterialLines(Def.Recipe),
                             Def.Station == NameHand ? ActionHandCraft : ActionStationCraft, Item.Id, None, 0);
        }
        return Rows;
    }

    if (SliceTab == 1)
    {
        // Knowing the research changes the label only; the row stays listed and keeps its action.
        AddSlicePanelRow(Rows, Knows(NameSettle) ? "Asentamiento [estudiado]" : "Estudiar asentamiento",
                         "Nivel3 | a mano | 60s | 10 madera + 10 fibra", ActionResearch, NameSettle, None, 0);
        AddSlicePanelRow(Rows, Knows(NameSpecies) ? "MAD-1 [estudiado]" : "Estudiar MAD-1",
                         "Asentamiento | banco propio cercano | observacion15s | 30s | 1 madera", ActionResearch, NameSpecies,
                         None, 0);
        return Rows;
    }

    if (SliceTab == 2)
    {
        TArray<FName> Ids;
        for (const auto& [Id, Def] : GetBuildDefinitions())
            Ids.push_back(Id);
        // Sorting by id keeps each blueprint in the same place on every rebuild.
        std::stable_sort(Ids.begin(), Ids.end());
        for (FName Id : Ids)
        {
            // Dereferenced without a check, relying on each id having just come from
            // GetBuildDefinitions. Level and research are shown in the detail and do not filter
            // the list.
            const FKRVBuildDefinition& Def = *FindBuildDefinition(Id);
            AddSlicePanelRow(Rows, Def.Name,
                             Printf("Nivel%d | %s | %.0fs\n%s", Def.UnlockLevel, GetResearchLabel(Def.RequiresResearch).c_str(),
                                    Def.PlaceSeconds, FormatMaterialLines(Def.Recipe).c_str()),
                             ActionBlueprint, Id, None, 0);
        }
        return Rows;
    }

    if (SliceTab == 3)
    {
        // Ownership is tested here first; the next branch checks the kind alone and so takes the
        // creatures that are not owned.
        if (SliceView.Kind == NameCreature && SliceView.Owner)
        {
            const char* OrderDetail = "Control vivo, vision, alcance60m; comida y agua reales para actividad.";
            const struct
            {
                const char* Order;
                const char* Label;
            } Orders[] = {{"Follow", "Seguir"}, {"Wait", "Esperar"}, {"Gather", "Trabajar madera apuntada"},
                          {"Return", "Volver al habitat"}};
            // The order goes into the definition, which keeps the four identities distinct.
            // ActivateSlicePanelRow parks Gather until a target is confirmed and sends the other
            // three at once.
            for (const auto& O : Orders)
                AddSlicePanelRow(Rows, O.Label, OrderDetail, ActionOrder, FName(O.Order), None, 0);
            // Each stack gets its own row through its instance id, so two stacks of the same
            // ration can be chosen separately.
            for (const FKRVStack& Stack : Inventory)
            {
                if (Stack.ItemId == NameRation)
                    AddSlicePanelRow(Rows, "Dar 1 pienso vegetal", "Se conserva caducidad y peso; reserva maxima72h de reposo.",
                                     ActionFeed, FName(), Stack.InstanceId, 1);
                // One action gives a whole litre, so a container holding 0.8 L offers no row.
                if (Stack.WaterLiters >= PourLiters)
                    AddSlicePanelRow(Rows, "Dar 1 litro de agua", "Sale de tu recipiente fisico; el envase se conserva.",
                                     ActionWater, FName(), Stack.InstanceId, 1);
            }
            // Each carried stack is listed twice with the same instance id; the action tells the
            // two identities apart. The deposit row waits for ConfirmSliceTarget.
            for (const FKRVStack& Stack : SliceView.Contents)
            {
                const FString Name = GetSliceItemName(Stack.ItemId);
                AddSlicePanelRow(Rows, "Tomar 1 " + Name, "", ActionTakeCargo, FName(), Stack.InstanceId, 1);
                AddSlicePanelRow(Rows, "Depositar 1 " + Name + " en cofre apuntado",
                                 "Personaje, criatura y cofre propio deben tener acceso fisico.", ActionDeposit, FName(),
                                 Stack.InstanceId, 1);
            }
        }
        else if (SliceView.Kind == NameCreature)
            AddSlicePanelRow(Rows, "Iniciar o disputar captura",
                             "Solo salvaje; nivel3, observacion15s, habitat y kit propio; sin proteger al animal.", ActionCapture,
                             FName(), None, 0);
        else if (SliceView.Kind == NameCapture)
        {
            const int32 Phase = SliceView.Phase;
            // During an escape this replaces the phase's marks. The count of -1 separates it from
            // the marks, which are numbered from 0.
            if (SliceView.Status == NameEscape)
                AddSlicePanelRow(Rows, "Asegurar cierre durante escape", "El animal debe seguir fisicamente dentro; no se teleporta.",
                                 ActionCaptureMark, FName(), None, -1);
            else if (Phase < 3)
            {
                const char* MarkDetail = "Acercate a la marca; intervalo20s. Da espacio al animal para tocar el cebo.";
                const char* LateLabels[] = {"Racion doble y calma", "Cerrar cercado fisico", "Colocar arnes propio estudiado"};
                // Phase 0 offers two marks, phases 1 and 2 three. LateLabels needs one entry for
                // each mark of phase 2.
                const int32 Marks = Phase == 0 ? 2 : 3;
                for (int32 I = 0; I < Marks; ++I)
                {
                    FString Label = Phase == 0   ? Printf("Montar ramas del dique: marca%d", I + 1)
                                    : Phase == 1 ? Printf("Dejar rama fresca: marca%d", I + 1)
                                                 : FString(LateLabels[I]);
                    // The index is sent as the count, starting at 0, while the labels count from
                    // 1: choosing "marca2" sends 1.
                    AddSlicePanelRow(Rows, Label, MarkDetail, ActionCaptureMark, FName(), None, I);
                }
            }
            if (Phase == 2 && SliceView.CorralClosed && SliceView.GateOpen)
                AddSlicePanelRow(Rows, "Recebar retorno al corral:1R vegetal",
                                 "Primera marca de dieta; consume1R fresca. El animal camina al corral y espera hasta20s para "
                                 "cerrar; no cura ni teleporta.",
                                 ActionCaptureMark, FName(), None, 0);
            // The label follows the gate's current state, but the request is the same both ways
            // and does not say which state is wanted.
            if (SliceView.CorralClosed)
                AddSlicePanelRow(Rows, SliceView.GateOpen ? "Cerrar puerta del cercado" : "Abrir puerta del cercado", "",
                                 ActionCorralGate, FName(), None, 0);
            if (Phase == 3 && SliceView.Owner)
                AddSlicePanelRow(Rows, "Desmontar cercado sin recuperar materiales", "", ActionRemoveCorral, FName(), None, 0);
        }
        else
            AddSlicePanelRow(Rows, "Apunta a criatura o marca y vuelve a abrir [Y]", "", FName(), FName(), None, 0);
        return Rows;
    }

    // Storage, also for any tab outside 0..3.
    if (LifeState == NameDown)
        AddSlicePanelRow(Rows, "Rendirse y generar cadaver", "Es definitivo para esta vida; la reaparicion sigue esperando30s.",
                         ActionSurrender, FName(), None, 0);
    if (LifeState == NameDead)
    {
        // With RespawnAt at 130 and the time at 117.5 the label reads 12.5s. The row is listed
        // while time remains, and since the label is not part of the identity, the countdown does
        // not disturb the selection.
        const double Left = RespawnAt - GetSimulationTime();
        // A wait that is not a number reads as none.
        AddSlicePanelRow(Rows, Printf("Reaparecer vacio: %.1fs", Left > 0.0 ? Left : 0.0),
                         "Refugio, sin equipo importado ni regalos; conserva conocimiento y bloqueos de cuenta.", ActionRespawn,
                         FName(), None, 0);
    }
    // One row for each stack in the corpse, each taking a single unit. The row carries the stack's
    // instance id, and the corpse itself is sent as the focus target.
    if (SliceView.Kind == NameCorpse)
        for (const FKRVStack& Stack : SliceView.Contents)
            AddSlicePanelRow(Rows, "Saquear 1 " + GetSliceItemName(Stack.ItemId),
                             "Revision y distancia se verifican otra vez antes de transferir.", ActionLoot, FName(),
                             Stack.InstanceId, 1);
    // Another player's station adds no rows here, so its contents are not offered.
    if (SliceView.Kind == NameStation && SliceView.Owner)
    {
        for (const FKRVStack& Stack : SliceView.Contents)
            AddSlicePanelRow(Rows, "Retirar 1 " + GetSliceItemName(Stack.ItemId), "", ActionWithdraw, FName(), Stack.InstanceId, 1);
        for (const FKRVStack& Stack : Inventory)
        {
            // Both the contents and the inventory are listed, and the action separates taking from
            // storing. ActivateSlicePanelRow sends both through ServerStorageTransfer with a flag
            // for the direction.
            AddSlicePanelRow(Rows, "Guardar 1 " + GetSliceItemName(Stack.ItemId), "", ActionStore, FName(), Stack.InstanceId, 1);
            // A water trough also accepts a pour, offered for each container that holds at least
            // one litre, next to the row that stores the container itself.
            if (SliceView.Status == NameWaterTrough && Stack.WaterLiters >= PourLiters)
                AddSlicePanelRow(Rows, "Verter 1L en abrevadero", "", ActionPourWater, FName(), Stack.InstanceId, 1);
        }
    }
    // A row without an action keeps the tab from being blank and tells the player why there is
    // nothing to do.
    if (Rows.empty())
        AddSlicePanelRow(Rows, "Sin almacen o cadaver cercano seleccionado", "", FName(), FName(), None, 0);
    return Rows;
}
