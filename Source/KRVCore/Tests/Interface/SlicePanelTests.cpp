// The slice panel and the first-session guide on the owning client, over the HUD fixture (null
// renderer, recording game mode, test wall clock): layout and wrapping, the tabs' rows, opening on
// the focused target, executing rows, clicks and the text size, the guide's rules and its card.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

#include "Camp/KRVCamp.h"
#include "Interface/KRVFirstSessionGuide.h"
#include "Interface/KRVHudFixture.h"
#include "Interface/KRVLocalOptions.h"
#include "Interface/KRVSlicePanel.h"
#include "PlatformFile.h"

namespace
{
// A canvas with one fixed advance per code point, recording what is drawn.
class FFixedAdvanceCanvas : public IWorldCanvas
{
public:
    // A round advance keeps the wrapping sums easy to check by hand: at scale 1 a 95 px line holds
    // nine code points (90 px), and a tenth would reach 100.
    static constexpr float Advance = 10.f;
    struct FLine
    {
        FString Text;
        float X, Y, Scale;
    };
    // Filled in drawing order and not emptied by the canvas itself, so a test clears it before
    // each new wrapping case and can then index lines from zero.
    TArray<FLine> Lines;
    void DrawText(const FString& Text, const FLinearColor&, float X, float Y, const UFont*, float Scale) override
    {
        Lines.push_back({Text, X, Y, Scale});
    }
    void DrawRect(const FLinearColor&, float, float, float, float) override {}
    void DrawLine(float, float, float, float, const FLinearColor&, float) override {}
    // Width follows code points and scale, height follows scale alone. "ab cd" at scale 1 measures
    // 50 by 16, and at 1.5 it measures 75 by 24. Utf8Len keeps a two-byte letter at a single
    // advance.
    void GetTextSize(const FString& Text, float& OutWidth, float& OutHeight, const UFont*, float Scale) const override
    {
        OutWidth = Advance * Scale * static_cast<float>(Utf8Len(Text));
        OutHeight = 16.f * Scale;
    }
    FVector2D GetSize() const override { return FVector2D(1280, 800); }
};

// The load result is dropped and the text starts out empty, so a caller that depends on the file
// has to check what comes back, as the text size test does by decoding it.
FString FileText(const FString& Path)
{
    FString Text;
    FFileHelper::LoadFileToString(Text, Path);
    return Text;
}

// Modification time with its nanosecond part, which a rewrite within the same second still
// changes. The struct is zeroed first, so a failed stat gives time zero instead of stack contents.
struct timespec FileTime(const FString& Path)
{
    struct stat St = {};
    ::stat(Path.c_str(), &St);
    return St.st_mtim;
}

// Fixture for the panel tests. They set the pawn's replicated state by hand, call its panel
// methods, then read back the recorded server calls, the feedback text or the drawn frame.
class SlicePanel : public testing::Test, protected FKRVHudFixture
{
protected:
    void SetUp() override
    {
        // ASSERT ends SetUp if the fixture cannot open, before the lines below touch the pawn.
        ASSERT_TRUE(Open(CreateNullRenderDevice(FRenderSettings{})));
        // Admission is a precondition for the panel: with ProfileReady false ToggleSlicePanel
        // opens nothing. The life id goes out with the inspections and orders, so the expected
        // call strings are built from this value.
        Pawn->ProfileReady = true;
        Pawn->Life = FGuid::NewGuid();
        // The options file outlives a test, so it is removed before and after. The text size test
        // relies on this, because it asserts that no file exists until the scale really changes.
        IFileManager::Get().Delete(GetFirstSessionOptionsPath());
    }
    void TearDown() override
    {
        IFileManager::Get().Delete(GetFirstSessionOptionsPath());
        Close();
    }
    // Returns the recorded calls and forgets them, so each expectation covers just what was sent
    // since the previous take. A step whose calls are not of interest still has to take them, or
    // they show up in the next comparison.
    TArray<FString> TakeCalls() { return TakeRecordedCalls(Pawn); }
    FString InspectCall(const FGuid& Target) const { return "Inspect " + Target.ToString() + " " + Pawn->Life.ToString(); }
    // The inspections sent since the last look (opening also lowers the guard).
    TArray<FString> TakeInspections()
    {
        TArray<FString> Out;
        for (const FString& Call : TakeCalls())
            if (Call.rfind("Inspect ", 0) == 0)
                Out.push_back(Call);
        return Out;
    }
    // Rows are rebuilt from the pawn's current fields on each call, so a test can change the view,
    // inventory or tab and compare labels at once, without drawing a frame.
    TArray<FString> Labels()
    {
        TArray<FString> Out;
        for (const FKRVSlicePanelRow& Row : Pawn->BuildSlicePanelRows())
            Out.push_back(Row.Label);
        return Out;
    }
    // The panel open on whatever the view finds, with the host's answer for that target in place.
    void OpenAnswered(FName Kind, bool bOwner = true)
    {
        // Toggling has to come first: it traces the view and sets SliceFocusTarget, which the
        // faked answer then copies. An answer for another target leaves the rows locked behind the
        // "Espera la consulta" message.
        Pawn->ToggleSlicePanel();
        ASSERT_TRUE(Pawn->SlicePanelOpen);
        Pawn->SliceView.Target = Pawn->SliceFocusTarget;
        Pawn->SliceView.Kind = Kind;
        Pawn->SliceView.Owner = bOwner;
        // Drops the guard and inspection calls that opening sends, so later expectations start
        // from an empty record.
        TakeCalls();
    }
    AKRVCorpseActor* SpawnCorpse(const FVector& At)
    {
        // The corpse gets a fresh id because the panel refers to its target by id, not by actor
        // pointer.
        AKRVCorpseActor* Corpse = World->SpawnActor<AKRVCorpseActor>(At, FRotator());
        Corpse->CorpseId = FGuid::NewGuid();
        return Corpse;
    }
    AKRVCaptureActor* SpawnCapture(const FVector& At, const FVector& MarkerOffset)
    {
        AKRVCaptureActor* Capture = World->SpawnActor<AKRVCaptureActor>(At, FRotator());
        Capture->EncounterId = FGuid::NewGuid();
        // One visible bait mark at the offset; the actor's other marks hidden.
        for (UStaticMeshComponent* Mark : Capture->Markers)
            Mark->SetVisibility(false);
        // The offset is relative to the actor, so the mark can sit far from the actor's own
        // origin. The focus test uses this to tell aiming at the mark from aiming at the actor.
        Capture->Markers[0]->SetRelativeLocation(MarkerOffset);
        Capture->Markers[0]->SetVisibility(true);
        return Capture;
    }
    // The centre of the drawn hit box of that name.
    FVector2D BoxCentre(FName Name) const
    {
        // Searches the boxes of the last drawn frame, so a DrawFrame must come before it. A
        // missing name is reported as a failure and yields a point off the canvas, which lets the
        // test run on without hitting another box.
        for (const FHUDHitBox& Box : HUD->GetHitBoxes())
            if (Box.Name == Name)
                return Box.Position + Box.Size * 0.5;
        ADD_FAILURE() << "no box " << Name.ToString();
        return FVector2D(-1, -1);
    }
};

TEST_F(SlicePanel, Layout)
{
    // The expected values follow simple sums. ListTop is 22 + 154 * scale: 22 + 192.5 = 214.5 at
    // 1.25. RowHeight is 27 * scale. DetailTop is height - 22 - 168 * scale: 800 - 22 - 252 = 526
    // at 1.5.
    const struct
    {
        float W, H, Scale, ListTop, RowHeight, DetailTop;
        int32 Rows;
    } Cases[] = {
        {1280, 800, 1.f, 176.f, 27.f, 610.f, 15},        {1280, 800, 1.25f, 214.5f, 33.75f, 568.f, 10},
        {1280, 800, 1.5f, 253.f, 40.5f, 526.f, 6},       {1920, 1080, 1.f, 176.f, 27.f, 890.f, 26},
        {1920, 1080, 1.25f, 214.5f, 33.75f, 848.f, 18}, {1920, 1080, 1.5f, 253.f, 40.5f, 806.f, 13},
    };
    for (const auto& C : Cases)
    {
        const FKRVSlicePanelLayout L = ComputeSlicePanelLayout(C.W, C.H, C.Scale);
        EXPECT_FLOAT_EQ(L.ListTop, C.ListTop) << C.W << " " << C.Scale;
        EXPECT_FLOAT_EQ(L.RowHeight, C.RowHeight) << C.W << " " << C.Scale;
        EXPECT_FLOAT_EQ(L.DetailTop, C.DetailTop) << C.W << " " << C.Scale;
        // The row count is not just the gap divided by the row height. At 1280x800 and scale 1 the
        // gap is 610 - 176 = 434, or 16.07 rows, yet 15 are expected, so a little of the gap stays
        // free above the detail area.
        EXPECT_EQ(L.VisibleRows, C.Rows) << C.W << " " << C.Scale;
    }
    const FKRVSlicePanelLayout L = ComputeSlicePanelLayout(1280, 800, 1.f);
    // The side margin is 4 percent of the width: 1280 * 0.04 = 51.2, which leaves 1280 - 102.4 =
    // 1177.6 for the panel. The bottom edge is 800 - 22 = 778.
    EXPECT_FLOAT_EQ(L.Left, 51.2f);
    EXPECT_FLOAT_EQ(L.Width, 1177.6f);
    EXPECT_FLOAT_EQ(L.Bottom, 778.f);
    const FKRVSlicePanelLayout Small = ComputeSlicePanelLayout(400, 300, 1.f);
    // At 300 px high the detail area would start at 300 - 22 - 168 = 110, above the list top of
    // 176. The gap is negative, and the count still has to be one so that the selected row can be
    // shown.
    EXPECT_EQ(Small.VisibleRows, 1);
    EXPECT_FLOAT_EQ(Small.Left, 16.f);
    EXPECT_FLOAT_EQ(Small.Width, 368.f);
    // Scales outside the three steps clamp; one that is not a number reads as 1.
    EXPECT_FLOAT_EQ(ComputeSlicePanelLayout(1280, 800, 9.f).Scale, 1.5f);
    EXPECT_FLOAT_EQ(ComputeSlicePanelLayout(1280, 800, std::numeric_limits<float>::quiet_NaN()).Scale, 1.f);

    // The visible window of 40 rows with 15 shown.
    const int32 Windows[][2] = {{30, 23}, {2, 0}, {39, 25}, {-1, 0}};
    for (const auto& W : Windows)
        EXPECT_EQ(GetFirstVisibleSliceRow(W[0], 15, 40), W[1]) << "selected " << W[0];
    EXPECT_EQ(GetFirstVisibleSliceRow(3, 15, 4), 0) << "fewer rows than fit";
}

TEST_F(SlicePanel, WrappedText)
{
    FFixedAdvanceCanvas Canvas;
    // The HUD draws through this local canvas for the whole test. It lives on the stack, so the
    // pointer is cleared at the end before the object goes away.
    HUD->Canvas = &Canvas;
    // 10 px a code point, 95 px wide: nine characters a line.
    EXPECT_FLOAT_EQ(DrawWrappedText(HUD, "ab cd abcdefghijklmnopqrstu xy", 5, 100, 95, FLinearColor(), 1.f, 10), 100 + 4 * 18);
    ASSERT_EQ(Canvas.Lines.size(), 4u);
    EXPECT_EQ(Canvas.Lines[0].Text, "ab cd");
    EXPECT_EQ(Canvas.Lines[1].Text, "abcdefghi");
    EXPECT_EQ(Canvas.Lines[2].Text, "jklmnopqr");
    EXPECT_EQ(Canvas.Lines[3].Text, "stu xy") << "the rest of a split word starts the next line";
    // The fourth line starts three steps down: 100 + 3 * 18 = 154.
    EXPECT_FLOAT_EQ(Canvas.Lines[3].Y, 154.f);

    // Empty paragraphs take no space; blanks collapse.
    Canvas.Lines.clear();
    // Two lines are drawn, so the text ends at 2 * 18 = 36. Had the blank paragraph taken a line,
    // it would be 54.
    EXPECT_FLOAT_EQ(DrawWrappedText(HUD, "a\n\nb", 0, 0, 95, FLinearColor(), 1.f, 5), 36.f);
    ASSERT_EQ(Canvas.Lines.size(), 2u);
    EXPECT_EQ(Canvas.Lines[1].Text, "b");

    // Lines past MaxLines are counted, not drawn; the step follows the scale.
    Canvas.Lines.clear();
    // The limit of two lines also bounds the returned Y: 10 + 2 * 18 * 1.5 = 64, although the text
    // needs more lines at this width. What is drawn below can therefore rely on the reserved
    // height.
    EXPECT_FLOAT_EQ(DrawWrappedText(HUD, "aaaa bbbb cccc dddd eeee", 0, 10, 45, FLinearColor(), 1.5f, 2), 10 + 36 * 1.5f);
    EXPECT_EQ(Canvas.Lines.size(), 2u);

    // Code points, not bytes: "ó" is one character.
    Canvas.Lines.clear();
    // Five letters of 10 px in 25 px give lines of two, two and one. Counting bytes would see ten
    // units and could cut a letter in half, leaving invalid UTF-8.
    DrawWrappedText(HUD, "óóóóó", 0, 0, 25, FLinearColor(), 1.f, 9);
    ASSERT_EQ(Canvas.Lines.size(), 3u);
    EXPECT_EQ(Canvas.Lines[0].Text, "óó");

    // No width: one character a line, and it ends.
    for (const float Width : {0.f, -5.f})
    {
        Canvas.Lines.clear();
        EXPECT_FLOAT_EQ(DrawWrappedText(HUD, "abc d", 0, 0, Width, FLinearColor(), 1.f, 9), 4 * 18.f);
        EXPECT_EQ(Canvas.Lines.size(), 4u);
    }
    HUD->Canvas = nullptr;
}

TEST_F(SlicePanel, Rows)
{
    // The check's identity pair, and a row identity's text.
    const FGuid A = FGuid::NewGuid(), B = FGuid::NewGuid();
    // Identities must differ when just the target or just the count differs, since selection and
    // hit boxes find their row by this name and not by its index.
    EXPECT_NE(MakeSliceRowIdentity(FName("LOOT"), FName(), A, 1), MakeSliceRowIdentity(FName("LOOT"), FName(), B, 1));
    EXPECT_NE(MakeSliceRowIdentity(FName("STORE"), FName(), A, 2), MakeSliceRowIdentity(FName("STORE"), FName(), A, 1));
    // Action, definition, target as 32 hex digits and count are joined by underscores. Empty names
    // are written as None, and the zero target keeps its full width, so the number of parts does
    // not change.
    EXPECT_EQ(MakeSliceRowIdentity(FName("ORDER"), FName("Gather"), FGuid(), 0).ToString(),
              "KRV_SLICE_ROW_ORDER_Gather_00000000000000000000000000000000_0");
    // Each of the four id words is padded to eight hex digits: 0xABC becomes 00000ABC. A negative
    // count keeps its sign.
    EXPECT_EQ(MakeSliceRowIdentity(FName(), FName(), FGuid(1, 2, 3, 0xABC), -1).ToString(),
              "KRV_SLICE_ROW_None_None_00000001000000020000000300000ABC_-1");

    // Recipes below level 3 with only basic knowledge: available first, each group by id.
    Pawn->PersonalLevel = 1;
    Pawn->Knowledge = {FName("R_BASIC")};
    Pawn->SliceTab = 0;
    const TArray<FKRVSlicePanelRow> Recipes = Pawn->BuildSlicePanelRows();
    ASSERT_FALSE(Recipes.empty());
    // Latches at the first unavailable recipe. An available one after that point would mean the
    // two groups are mixed.
    bool bSeenUnavailable = false;
    for (size_t I = 0; I < Recipes.size(); ++I)
    {
        const bool bAvailable = Pawn->IsRecipeAvailable(Recipes[I].Definition);
        EXPECT_FALSE(bAvailable && bSeenUnavailable) << Recipes[I].Definition.ToString();
        bSeenUnavailable |= !bAvailable;
        // Ids are compared just between neighbours of the same group, because the order starts
        // over where the available recipes end. The strict comparison also rules out the same
        // recipe twice.
        if (I > 0 && Pawn->IsRecipeAvailable(Recipes[I - 1].Definition) == bAvailable)
        {
            EXPECT_TRUE(Recipes[I - 1].Definition < Recipes[I].Definition);
        }
        if (!bAvailable)
        {
            EXPECT_EQ(Recipes[I].Detail.rfind("Falta nivel ", 0), 0u) << Recipes[I].Detail;
        }
        EXPECT_GT(FindItemDefinition(Recipes[I].Definition)->Recipe.Num(), 0) << "no empty recipe is listed";
    }
    EXPECT_TRUE(bSeenUnavailable);
    // The spear at level 3 with settlement known, opened on nothing: its workbench is missing.
    Pawn->PersonalLevel = 3;
    Pawn->Knowledge = {FName("R_SETTLE")};
    for (const FKRVSlicePanelRow& Row : Pawn->BuildSlicePanelRows())
        if (Row.Definition == FName("I_SPEAR"))
        {
            EXPECT_EQ(Row.Action, FName("STATION_CRAFT"));
            // Only the first line of the detail is compared; the text after the line break is left
            // open.
            EXPECT_EQ(Row.Detail.substr(0, Row.Detail.find('\n')),
                      "Necesitas tu Banco de trabajo. Acercate, apuntala y vuelve a abrir Y.");
        }
    // An unknown station and the explicit HAND id share one label, so a definition with an
    // unfamiliar station still gets readable text.
    EXPECT_EQ(GetStationLabel(FName("S_NOWHERE")), "a mano");
    EXPECT_EQ(GetStationLabel(FName("HAND")), "a mano");

    // Research: the two fixed rows.
    Pawn->SliceTab = 1;
    // Knowledge still holds R_SETTLE from the spear step, which is why the first row carries the
    // studied mark and the second does not.
    EXPECT_EQ(Labels(), (TArray<FString>{"Asentamiento [estudiado]", "Estudiar MAD-1"}));

    // Blueprints by id, no research reads empty.
    Pawn->SliceTab = 2;
    const TArray<FKRVSlicePanelRow> Plans = Pawn->BuildSlicePanelRows();
    // Blueprints are listed whatever the player's level or knowledge: one row per build
    // definition, with the requirements given in the detail text.
    ASSERT_EQ(static_cast<int32>(Plans.size()), GetBuildDefinitions().Num());
    for (const FKRVSlicePanelRow& Row : Plans)
        if (Row.Definition == FName("B_FOUNDATION_WOOD"))
        {
            EXPECT_EQ(Row.Detail.rfind("Nivel3 |  | 60s\n", 0), 0u) << Row.Detail;
        }

    // Creature tab: own creature with a ration and a full skin, carrying an unknown item.
    Pawn->SliceTab = 3;
    Pawn->SliceView.Kind = FName("CREATURE");
    Pawn->SliceView.Owner = true;
    // With neither feed, water nor cargo, an own creature offers just its four orders. The item
    // rows below are added after these, so the orders keep indexes 0 to 3, which the Activate test
    // uses.
    EXPECT_EQ(Labels(), (TArray<FString>{"Seguir", "Esperar", "Trabajar madera apuntada", "Volver al habitat"}));
    FKRVStack Skin = Stack("I_WATERSKIN", 1);
    Skin.WaterLiters = 1.5;
    Pawn->Inventory = {Stack("I_RATION_PLANT", 2), Skin};
    // An item without a definition shows its raw id as its label, so cargo the client does not
    // know can still be taken or deposited.
    Pawn->SliceView.Contents = {Stack("I_NOT_IN_CATALOG", 3)};
    EXPECT_EQ(Labels(), (TArray<FString>{"Seguir", "Esperar", "Trabajar madera apuntada", "Volver al habitat",
                                         "Dar 1 pienso vegetal", "Dar 1 litro de agua", "Tomar 1 I_NOT_IN_CATALOG",
                                         "Depositar 1 I_NOT_IN_CATALOG en cofre apuntado"}));
    // Ownership decides the whole list: the ration, the skin and the cargo are still there, but a
    // creature that is not one's own offers the capture row alone.
    Pawn->SliceView.Owner = false;
    EXPECT_EQ(Labels(), TArray<FString>{"Iniciar o disputar captura"});

    // Captures by phase, escape, and the gate and removal rows.
    Pawn->SliceView.Kind = FName("CAPTURE");
    Pawn->SliceView.Owner = true;
    // Each case sets phase, status, closed corral and open gate together, since rows depend on the
    // combination. Rebaiting needs a closed corral with an open gate, removal appears in phase 3,
    // and Escape replaces the three care rows by one. Phase -4 lists the same first rows as phase
    // 2, so an out-of-range phase still gives a usable list.
    const struct
    {
        int32 Phase;
        const char* Status;
        bool Closed, Gate;
        TArray<FString> Rows;
    } Captures[] = {
        {0, "Active", false, true, {"Montar ramas del dique: marca1", "Montar ramas del dique: marca2"}},
        {1, "Active", false, true, {"Dejar rama fresca: marca1", "Dejar rama fresca: marca2", "Dejar rama fresca: marca3"}},
        {2, "Active", true, true,
         {"Racion doble y calma", "Cerrar cercado fisico", "Colocar arnes propio estudiado",
          "Recebar retorno al corral:1R vegetal", "Cerrar puerta del cercado"}},
        {3, "Active", true, false, {"Abrir puerta del cercado", "Desmontar cercado sin recuperar materiales"}},
        {2, "Escape", true, true,
         {"Asegurar cierre durante escape", "Recebar retorno al corral:1R vegetal", "Cerrar puerta del cercado"}},
        {-4, "Active", false, true, {"Racion doble y calma", "Cerrar cercado fisico", "Colocar arnes propio estudiado"}},
    };
    for (const auto& C : Captures)
    {
        Pawn->SliceView.Phase = C.Phase;
        Pawn->SliceView.Status = FName(C.Status);
        Pawn->SliceView.CorralClosed = C.Closed;
        Pawn->SliceView.GateOpen = C.Gate;
        EXPECT_EQ(Labels(), C.Rows) << "phase " << C.Phase << " " << C.Status;
    }
    Pawn->SliceView.Status = FName("Escape");
    // The escape row is told apart by a count of -1 rather than by its label. The phase is still
    // -4 here, so the status wins over the phase.
    EXPECT_EQ(Pawn->BuildSlicePanelRows()[0].Count, -1);
    Pawn->SliceView.Kind = FName("SOMETHING");
    EXPECT_EQ(Labels(), TArray<FString>{"Apunta a criatura o marca y vuelve a abrir [Y]"});

    // Storage: nothing, dead with a wait, a corpse, an own trough.
    Pawn->SliceTab = 4;
    EXPECT_EQ(Labels(), TArray<FString>{"Sin almacen o cadaver cercano seleccionado"});
    Pawn->LifeState = FName("Dead");
    // RespawnAt is a point on the host's simulation clock, not on the wall clock. With the record
    // at 500 s, 512.34 leaves 12.34, shown as 12.3.
    Pawn->RespawnAt = 500.0 + 12.34;
    World->GetAuthGameMode<ARecordingGameMode>()->Store->Record.SimulationSeconds = 500.0;
    Pawn->SliceTab = 17;
    EXPECT_EQ(Labels(), TArray<FString>{"Reaparecer vacio: 12.3s"}) << "a tab outside 0..3 is storage";
    // A wait that is not a number must read as zero instead of printing "nan" to the player.
    Pawn->RespawnAt = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Labels(), TArray<FString>{"Reaparecer vacio: 0.0s"});
    Pawn->LifeState = FName("Alive");
    Pawn->SliceView.Kind = FName("STATION");
    Pawn->SliceView.Status = FName("S_WATER_TROUGH");
    // Expected order: withdrawals from the contents, then deposits from the inventory, then
    // pouring. The ration and the skin are still carried from the creature step, and Owner is
    // still true.
    Pawn->SliceView.Contents = {Stack("I_WOOD", 4)};
    const TArray<FKRVSlicePanelRow> Storage = Pawn->BuildSlicePanelRows();
    EXPECT_EQ(Labels(), (TArray<FString>{"Retirar 1 Madera", "Guardar 1 Pienso vegetal", "Guardar 1 Odre",
                                         "Verter 1L en abrevadero"}));
    EXPECT_EQ(Storage[3].Action, FName("POUR_WATER"));
    // The pour row targets the carried skin's instance, not the trough, so the request says which
    // skin to empty.
    EXPECT_EQ(Storage[3].Target, Skin.InstanceId);
    Pawn->SliceView.Kind = FName("CORPSE");
    // Two stacks with the same item and amount give rows with the same label, action and count.
    // The instance id in Target is all that separates them, and without it a click on one could
    // select the other.
    Pawn->SliceView.Contents = {Stack("I_FLINT", 2), Stack("I_FLINT", 2)};
    const TArray<FKRVSlicePanelRow> Loot = Pawn->BuildSlicePanelRows();
    ASSERT_EQ(Loot.size(), 2u);
    EXPECT_EQ(Loot[0].Label, "Saquear 1 Silex");
    EXPECT_NE(MakeSliceRowIdentity(Loot[0].Action, Loot[0].Definition, Loot[0].Target, Loot[0].Count),
              MakeSliceRowIdentity(Loot[1].Action, Loot[1].Definition, Loot[1].Target, Loot[1].Count));
}

TEST_F(SlicePanel, OpenAndFocus)
{
    // HitBoxRevision -1 stands for "nothing drawn yet". The last activation lies 100 s back so
    // that the 0.3 s repeat limit does not swallow a first Enter at clock zero.
    EXPECT_EQ(Pawn->HitBoxRevision, -1);
    EXPECT_EQ(Pawn->LastSliceActivation, -100.0);
    EXPECT_TRUE(Pawn->SelectedRowIdentity.IsNone());

    // Nothing in view: tab 0, zero target, the inspection at once and every 0.5 s.
    PC->bShowMouseCursor = false;
    PC->bEnableClickEvents = false;
    PC->SetIgnoreMoveInput(true); // a level held by someone else survives the panel
    Pawn->ToggleSlicePanel();
    ASSERT_TRUE(Pawn->SlicePanelOpen);
    EXPECT_EQ(Pawn->SliceTab, 0);
    EXPECT_FALSE(Pawn->SliceFocusTarget.IsValid());
    EXPECT_TRUE(PC->bShowMouseCursor && PC->bEnableClickEvents && PC->IsLookInputIgnored());
    EXPECT_EQ(PC->GetInputMode(), EInputMode::GameAndUI);
    EXPECT_EQ(TakeCalls(), (TArray<FString>{Printf("Control 1 %s 1", Pawn->Life.ToString().c_str()), InspectCall(FGuid())}))
        << "the guard goes down first";
    EXPECT_FALSE(Pawn->CanAcceptGameplayInput());
    // The repeat runs on the wall clock, not on the tick's delta: 0.4 s after the first inspection
    // a tick sends nothing, and at 0.5 s it sends one.
    Now += 0.4;
    Pawn->TickCombatPresentation(0.016f);
    EXPECT_TRUE(TakeCalls().empty());
    Now += 0.1;
    Pawn->TickCombatPresentation(0.016f);
    EXPECT_EQ(TakeCalls(), TArray<FString>{InspectCall(FGuid())});

    Pawn->ToggleSlicePanel();
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    EXPECT_FALSE(PC->bShowMouseCursor || PC->bEnableClickEvents || PC->IsLookInputIgnored());
    // Ignored input counts as levels, not as a flag. The panel added one and removed one, so the
    // level set before opening is still there until the test removes it.
    EXPECT_TRUE(PC->IsMoveInputIgnored()) << "one level given back";
    PC->SetIgnoreMoveInput(false);
    EXPECT_FALSE(PC->IsMoveInputIgnored());
    EXPECT_EQ(PC->GetInputMode(), EInputMode::GameOnly);
    EXPECT_FALSE(Pawn->CanAcceptGameplayInput()) << "closing blocks for 0.15 s";
    // The limit is inclusive: at 0.15 s after closing, input is accepted again. The pause keeps
    // the key or click that closed the panel from also acting in the game.
    Now += 0.15;
    EXPECT_TRUE(Pawn->CanAcceptGameplayInput());

    // Not admitted, or the menu open: nothing opens.
    Pawn->ProfileReady = false;
    Pawn->ToggleSlicePanel();
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    Pawn->ProfileReady = true;
    Pawn->LocalMenu->MenuOpen = true;
    Pawn->ToggleSlicePanel();
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    Pawn->LocalMenu->MenuOpen = false;
    EXPECT_TRUE(TakeCalls().empty());

    // Focus by kind, and tab 4 for a player who is not alive.
    const FVector Eye = this->Eye();
    // The eye looks along +X, so X is the distance along the ray and Y the distance from it. The
    // corpse 54.9 cm to the side counts. The one at 55 cm is nearer along the ray but is left out,
    // so the radius excludes its own edge.
    AKRVCorpseActor* Far = SpawnCorpse(Eye + FVector(200, 0, 0));
    AKRVCorpseActor* Near = SpawnCorpse(Eye + FVector(100, 54.9, 0));
    SpawnCorpse(Eye + FVector(80, 55, 0));
    SpawnCorpse(Eye + FVector(60, 0, 0))->Expired = true;
    // The actor stands 100 cm below the eye and its mark 100 cm above the actor, which puts the
    // mark right on the ray. It would win at 50 cm if the removed flag were not checked.
    AKRVCaptureActor* Removed = SpawnCapture(Eye + FVector(50, 0, -100), FVector(0, 0, 100));
    Removed->Removed = true;
    AKRVCaptureActor* Hidden = SpawnCapture(Eye + FVector(40, 0, -100), FVector(0, 0, 100));
    Hidden->Markers[0]->SetVisibility(false);
    EXPECT_EQ(Pawn->TraceSliceFocus(), Near) << "nearest along the ray within 55 cm; expired, removed, hidden skipped";
    Near->Expired = true;
    EXPECT_EQ(Pawn->TraceSliceFocus(), Far);
    // The actor is 300 cm to the side, far outside the radius, but the offset brings its mark back
    // to 10 cm above the ray at 150 cm. That beats the corpse at 200 cm, so distance is measured
    // to the mark.
    AKRVCaptureActor* Marked = SpawnCapture(Eye + FVector(150, 300, 0), FVector(0, -300, 10));
    EXPECT_EQ(Pawn->TraceSliceFocus(), Marked) << "a visible bait mark";

    Pawn->LifeState = FName("Down");
    Pawn->ToggleSlicePanel();
    EXPECT_EQ(Pawn->SliceFocusTarget, Marked->EncounterId);
    EXPECT_EQ(Pawn->SliceTab, 4) << "not alive";
    // Opening sends the guard call as well, so just the inspections are compared here.
    EXPECT_EQ(TakeInspections(), TArray<FString>{InspectCall(Marked->EncounterId)});
    Pawn->CloseSlicePanel();
    Pawn->LifeState = FName("Alive");

    // A blocking piece wins over nearer candidates; a wall hides what lies behind it.
    AKRVBuildActor* Build = SpawnBuild("B_CHEST_SMALL", Eye + FVector(250, 0, 0));
    EXPECT_EQ(Pawn->TraceSliceFocus(), Build) << "over a nearer bait mark";
    Marked->Removed = true;
    Far->Expired = true;
    Now += 1.0;
    Pawn->ToggleSlicePanel();
    EXPECT_EQ(Pawn->SliceFocusTarget, Build->BuildId);
    // A built piece opens on the recipes, unlike a creature, which opens on tab 3.
    EXPECT_EQ(Pawn->SliceTab, 0);
    Pawn->CloseSlicePanel();
    Far->Expired = false;
    // A slab 20 cm thick at 150 cm. The trace stops on something that is no target, and candidates
    // farther than that point are dropped, so neither the corpse nor the chest behind it is found.
    SpawnShape("Cube", "M_Stone", Eye + FVector(150, 0, 0), FVector(0.2, 2, 2));
    EXPECT_EQ(Pawn->TraceSliceFocus(), nullptr) << "the corpse at 200 cm lies behind the wall";
    AKRVCreature* Creature = SpawnCreature(Eye + FVector(100, 0, 0));
    Creature->CreatureId = FGuid::NewGuid();
    Now += 1.0;
    Pawn->ToggleSlicePanel();
    EXPECT_EQ(Pawn->SliceFocusTarget, Creature->CreatureId);
    EXPECT_EQ(Pawn->SliceTab, 3);

    // EndPlay with the panel open gives the controller back.
    Pawn->EndPlay(EEndPlayReason::Destroyed);
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    EXPECT_FALSE(PC->bShowMouseCursor || PC->IsLookInputIgnored() || PC->IsMoveInputIgnored());
    EXPECT_EQ(PC->GetInputMode(), EInputMode::GameOnly);
}

TEST_F(SlicePanel, Activate)
{
    AKRVCreature* Creature = SpawnCreature(Eye() + FVector(100, 0, 0));
    Creature->CreatureId = FGuid::NewGuid();
    Pawn->ToggleSlicePanel();
    TakeCalls();
    ASSERT_EQ(Pawn->SliceTab, 3);

    // Before the host answers for this target nothing is sent.
    Pawn->ActivateSlicePanelRow();
    EXPECT_EQ(Pawn->Feedback, "Espera la consulta del objetivo seleccionado.");
    EXPECT_TRUE(TakeCalls().empty());

    Pawn->SliceView.Target = Creature->CreatureId;
    Pawn->SliceView.Kind = FName("CREATURE");
    Pawn->SliceView.Owner = true;
    Pawn->SliceView.Revision = 7;
    // The next sequence number is one above the last acknowledged one, so 20 gives 21 in the call
    // below.
    Pawn->SliceAck = 20;
    Pawn->SelectSlicePanelRow(1); // "Esperar"
    Pawn->ActivateSlicePanelRow();
    Pawn->ActivateSlicePanelRow();
    const FString Target = Creature->CreatureId.ToString(), Life = Pawn->Life.ToString();
    // After the definition and an empty item id come the count 0, the view's revision 7, the
    // sequence 21 and the life id. The revision tells the host which state the player was looking
    // at.
    EXPECT_EQ(TakeCalls(), TArray<FString>{"Slice ORDER " + Target + " Wait 00000000000000000000000000000000 0 7 21 " + Life})
        << "two Enters within 0.3 s send one";
    Now += 0.5;

    // A vanished selection.
    Pawn->SelectedRowIdentity = FName("KRV_SLICE_ROW_GONE");
    Pawn->ActivateSlicePanelRow();
    EXPECT_EQ(Pawn->Feedback, "La seleccion cambio o ya no existe. Elige otra fila antes de confirmar.");
    EXPECT_TRUE(TakeCalls().empty());

    // "Gather" arms the aim confirmation and closes; K sends it.
    Pawn->SelectSlicePanelRow(2);
    Pawn->ActivateSlicePanelRow();
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    EXPECT_EQ(Pawn->Feedback, "Apunta a madera/cofre y pulsa K para confirmar; acceso fisico obligatorio.");
    EXPECT_TRUE(TakeCalls().empty());
    Pawn->ConfirmSliceTarget();
    EXPECT_TRUE(TakeCalls().empty()) << "the input gate still blocks after closing";
    MakeSceneReady();
    EXPECT_TRUE(FindText(DrawFrame(), "Orden pendiente: apunta a madera/cofre y pulsa K"));
    // Numbers already sent count as well as acknowledged ones: the acknowledgement is still 20,
    // but 30 was sent, so the order carries 31. Using the acknowledgement alone would repeat a
    // number still under way.
    Pawn->LastSliceSequenceSent = 30;
    Pawn->ConfirmSliceTarget();
    EXPECT_EQ(TakeCalls(), TArray<FString>{"Slice ORDER " + Target + " Gather 00000000000000000000000000000000 0 7 31 " + Life});
    // Sending clears the pending target, so the prompt disappears and another K sends nothing.
    EXPECT_FALSE(Pawn->PendingConfirmTarget.IsValid());
    EXPECT_FALSE(FindText(DrawFrame(), "Orden pendiente: apunta a madera/cofre y pulsa K"));
    Pawn->ConfirmSliceTarget();
    EXPECT_TRUE(TakeCalls().empty());

    // Opened on nothing: hand craft, a blueprint.
    Creature->Destroy();
    Now += 1.0;
    Pawn->ToggleSlicePanel();
    TakeCalls();
    // An empty view has the same zero target as the focus, which counts as an answer for "nothing
    // in view" and unlocks the rows.
    Pawn->SliceView = FKRVSliceView();
    const TArray<FKRVSlicePanelRow> Recipes = Pawn->BuildSlicePanelRows();
    // The row is looked up by definition, because its index depends on which recipes are available
    // at the moment.
    for (size_t I = 0; I < Recipes.size(); ++I)
        if (Recipes[I].Definition == FName("I_CORD"))
            Pawn->SelectSlicePanelRow(static_cast<int32>(I));
    Pawn->ActivateSlicePanelRow();
    EXPECT_EQ(TakeCalls(), TArray<FString>{"Craft I_CORD"});
    Now += 0.5;
    // Two steps lead from tab 0 to the blueprints on tab 2, and the row step goes from the first
    // row to index 1, the one read into Plan.
    Pawn->NextSliceTab();
    Pawn->NextSliceTab();
    Pawn->NextSliceRow();
    const FName Plan = Pawn->BuildSlicePanelRows()[1].Definition;
    Pawn->ActivateSlicePanelRow();
    // Choosing a blueprint is a local matter: it sets build mode and the selected piece and closes
    // the panel, with no server call.
    EXPECT_TRUE(Pawn->BuildMode);
    EXPECT_EQ(Pawn->SelectedBuild, Plan);
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    EXPECT_TRUE(TakeCalls().empty());
    Pawn->BuildMode = false;

    // Storage at an own station: STORE and WITHDRAW go to the storage call.
    AKRVBuildActor* Chest = SpawnBuild("B_CHEST_SMALL", Eye() + FVector(150, 0, 0));
    Pawn->Inventory = {Stack("I_WOOD", 3)};
    Now += 1.0;
    OpenAnswered(FName("STATION"));
    ASSERT_EQ(Pawn->SliceFocusTarget, Chest->BuildId);
    Pawn->SliceView.Revision = 4;
    Pawn->SliceView.Contents = {Stack("I_FLINT", 1)};
    // Storage has its own counter. Both calls below carry 9, because the number is StorageSequence
    // + 1 and that field stays at 8 until something updates it. Slice orders also count what was
    // sent.
    Pawn->StorageSequence = 8;
    Pawn->SliceTab = 4;
    Pawn->SelectSlicePanelRow(0);
    Pawn->ActivateSlicePanelRow();
    Now += 0.5;
    Pawn->NextSliceRow();
    Pawn->ActivateSlicePanelRow();
    const FString ChestId = Chest->BuildId.ToString();
    // Both calls name the chest, revision 4, sequence 9, the stack's instance and one unit. The
    // last digit gives the direction: 0 takes out, 1 puts in.
    EXPECT_EQ(TakeCalls(), (TArray<FString>{
                               "Storage " + ChestId + " 4 9 " + Pawn->SliceView.Contents[0].InstanceId.ToString() + " 1 0",
                               "Storage " + ChestId + " 4 9 " + Pawn->Inventory[0].InstanceId.ToString() + " 1 1"}));

    // The data page, an informative row and the menu execute nothing.
    Now += 0.5;
    // Three separate reasons to send nothing: the data page has no rows, an unknown kind leaves
    // just a hint row, and an open menu takes precedence over the panel.
    Pawn->SliceShowingData = true;
    Pawn->ActivateSlicePanelRow();
    Pawn->SliceShowingData = false;
    Pawn->SliceView.Kind = FName("NOTHING");
    Pawn->SelectSlicePanelRow(0);
    Pawn->ActivateSlicePanelRow();
    Pawn->LocalMenu->MenuOpen = true;
    Pawn->SliceView.Kind = FName("STATION");
    Pawn->ActivateSlicePanelRow();
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SlicePanel, Clicks)
{
    MakeSceneReady();
    Pawn->Inventory = {Stack("I_WOOD", 3), Stack("I_FLINT", 2)};
    AKRVBuildActor* Chest = SpawnBuild("B_CHEST_SMALL", Eye() + FVector(150, 0, 0));
    OpenAnswered(FName("STATION"));
    ASSERT_EQ(Pawn->SliceFocusTarget, Chest->BuildId);
    Pawn->SliceTab = 4;
    Pawn->SliceView.Revision = 4;
    Pawn->SelectSlicePanelRow(0);
    const UCanvas& C = DrawFrame();
    // The list starts at the layout's values for 1280x800: left 51.2 plus an indent of 24, top
    // 176. The button line is measured from the bottom edge: 778 - 40 + 5 = 743.
    ExpectText(C, "Guardar 1 Madera", 51.2f + 24, 176, FLinearColor(0.86f, 0.66f, 0.3f, 1.f), 1.f);
    ExpectText(C, "Ejecutar", 51.2f + 18 + 8, 778 - 40 + 5, FLinearColor(0.92f, 0.9f, 0.81f, 1.f), 1.f);
    // One box per listed row, two for the two carried stacks. The button drawn below is not among
    // them.
    ASSERT_EQ(Pawn->SliceHitBoxes.Num(), 2);
    const TArray<FKRVSlicePanelRow> Rows = Pawn->BuildSlicePanelRows();
    const FName Second = MakeSliceRowIdentity(Rows[1].Action, Rows[1].Definition, Rows[1].Target, Rows[1].Count);

    // A press at the second row's centre selects it and sends nothing.
    EXPECT_TRUE(HUD->UpdateAndDispatchHitBoxClickEvents(BoxCentre(Second), IE_Pressed));
    EXPECT_EQ(Pawn->SelectedRowIdentity, Second);
    EXPECT_TRUE(TakeCalls().empty());

    // Drawn at revision 4, clicked at 5: no selection change.
    Pawn->SelectSlicePanelRow(0);
    Pawn->SliceView.Revision = 5;
    // The call returns true because the command is the panel's own, even though it is refused. The
    // drawn rows belong to revision 4, and after a change the row under the cursor may no longer
    // be the one the player saw.
    EXPECT_TRUE(Pawn->HandleSlicePanelCommand(Second));
    EXPECT_EQ(Pawn->Feedback, "El estado cambio; vuelve a seleccionar la fila visible.");
    EXPECT_NE(Pawn->SelectedRowIdentity, Second);
    // Drawing again brings the boxes to revision 5. Without this the next click would be refused
    // for its revision, before the missing row is noticed.
    DrawFrame();
    Pawn->Inventory.pop_back();
    EXPECT_TRUE(Pawn->HandleSlicePanelCommand(Second));
    EXPECT_EQ(Pawn->Feedback, "Esta fila ya no existe. Selecciona otra.");
    // False means the name is not a panel command and may be handled elsewhere.
    EXPECT_FALSE(Pawn->HandleSlicePanelCommand(FName("KRV_SOMETHING_ELSE")));

    // Tabs, the data page and its folders, close.
    EXPECT_TRUE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_TAB_1")));
    EXPECT_EQ(Pawn->SliceTab, 1);
    EXPECT_TRUE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_DATA")));
    EXPECT_TRUE(Pawn->SliceShowingData);
    EXPECT_FALSE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_ACTIVATE"))) << "the data page takes no row command";
    {
        const UCanvas& Data = DrawFrame();
        // The data page clears the row boxes, so no click can reach a row that is no longer
        // visible.
        EXPECT_EQ(Pawn->SliceHitBoxes.Num(), 0);
        bool bFolders = false, bVolver = false;
        for (const FCanvasTextItem& T : Data.Texts)
        {
            bFolders |= T.Text.rfind("Identidad: ", 0) == 0;
            bVolver |= T.Text == "Volver";
        }
        EXPECT_TRUE(bFolders && bVolver);
    }
    EXPECT_TRUE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_TAB_4")));
    // Choosing a tab also leaves the data page.
    EXPECT_FALSE(Pawn->SliceShowingData);
    Pawn->LocalMenu->MenuOpen = true;
    // While the menu is open even the close command is left unhandled, so a click meant for the
    // menu cannot change the panel beneath it.
    EXPECT_FALSE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_CLOSE")));
    Pawn->LocalMenu->MenuOpen = false;

    // Text size: saved only on a change.
    const FString Path = GetFirstSessionOptionsPath();
    Pawn->ShrinkSliceText();
    EXPECT_FALSE(IFileManager::Get().FileExists(Path)) << "1.0 does not shrink";
    Pawn->EnlargeSliceText();
    EXPECT_FLOAT_EQ(Pawn->TextScale, 1.25f);
    FKRVFirstSessionOptions Back;
    FString Error;
    ASSERT_TRUE(DecodeFirstSessionOptions(FileText(Path), Back, Error)) << Error;
    EXPECT_EQ(Back.TextScale, 1.25);
    Pawn->EnlargeSliceText();
    // At 1.5 the scale is at its top step, so one more enlargement changes nothing and must not
    // write. Equal bytes alone would not prove that, since a rewrite gives the same text; the
    // modification time down to the nanosecond does.
    const FString Bytes = FileText(Path);
    const struct timespec Time = FileTime(Path);
    Pawn->EnlargeSliceText();
    EXPECT_FLOAT_EQ(Pawn->TextScale, 1.5f);
    EXPECT_EQ(FileText(Path), Bytes);
    EXPECT_EQ(FileTime(Path).tv_sec, Time.tv_sec);
    EXPECT_EQ(FileTime(Path).tv_nsec, Time.tv_nsec);
    EXPECT_FLOAT_EQ(ComputeSlicePanelLayout(1280, 800, Pawn->TextScale).RowHeight, 40.5f);

    // An invalid file is kept; its sentence shows and the scale stays in memory.
    ASSERT_TRUE(FFileHelper::SaveStringToFile("{broken", Path));
    Pawn->ShrinkSliceText();
    EXPECT_FLOAT_EQ(Pawn->TextScale, 1.25f);
    EXPECT_EQ(FileText(Path), "{broken");
    EXPECT_FALSE(Pawn->Feedback.empty());

    EXPECT_TRUE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_CLOSE")));
    EXPECT_FALSE(Pawn->SlicePanelOpen);
    // Closing drops the row boxes at once, without waiting for the next frame.
    EXPECT_EQ(Pawn->SliceHitBoxes.Num(), 0);
    EXPECT_FALSE(Pawn->HandleSlicePanelCommand(FName("KRV_SLICE_CLOSE"))) << "closed";
}

TEST_F(SlicePanel, GarbageView)
{
    // Whatever the host sends builds and draws.
    const FName Kinds[] = {FName("CREATURE"), FName("CAPTURE"), FName("CORPSE"), FName("STATION"), FName("??")};
    Pawn->ToggleSlicePanel();
    // Every third stack has an unknown id, and the counts run from 0 down to -4095, so labels,
    // sums and the scrolling window all meet zero, negative and very long input.
    for (int32 I = 0; I < 4096; ++I)
        Pawn->SliceView.Contents.push_back(Stack(I % 3 ? "I_WOOD" : "X_UNKNOWN", -I));
    Pawn->SliceView.Seconds = std::numeric_limits<float>::quiet_NaN();
    // Close to the largest float, so scaling it up would overflow to infinity. Together with the
    // NaN seconds it tests any progress or time text made from the view.
    Pawn->SliceView.Total = 3.0e38f;
    Pawn->SliceView.Phase = -7;
    Pawn->RespawnAt = 1.0e300;
    Pawn->LifeState = FName("Dead");
    for (const FName& Kind : Kinds)
        for (int32 Tab = 0; Tab < 5; ++Tab)
        {
            Pawn->SliceView.Kind = Kind;
            // Ownership alternates with the tab, so both values are drawn for each kind without a
            // third loop: 5 kinds by 5 tabs make 25 frames.
            Pawn->SliceView.Owner = Tab % 2 == 0;
            Pawn->SliceTab = Tab;
            DrawFrame();
            // Even a senseless view leaves at least one row, if only a hint, so the player does
            // not face an empty list.
            EXPECT_GT(Pawn->SliceHitBoxes.Num(), 0) << Kind.ToString() << " " << Tab;
        }
}

} // namespace

namespace
{
// Fixture for the guide tests. Selection runs on a plain state struct and the card on drawn
// frames. ProfileReady is not set here, since the drawing test begins with a player who is not
// admitted.
class Guide : public testing::Test, protected FKRVHudFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Open(CreateNullRenderDevice(FRenderSettings{})));
        // The options file also stores whether the guide is visible, so a leftover from another
        // test could hide the card.
        IFileManager::Get().Delete(GetFirstSessionOptionsPath());
    }
    void TearDown() override
    {
        IFileManager::Get().Delete(GetFirstSessionOptionsPath());
        Close();
    }
    static FString Heading(const FKRVFirstSessionState& S) { return SelectFirstSessionGuide(S).Heading; }
};

TEST_F(Guide, Selection)
{
    // A baseline that passes the early rules: tool, level 3 and both kinds of knowledge. The first
    // cases change a copy; from the capture kit onwards the struct itself is changed, so the order
    // of the steps matters.
    FKRVFirstSessionState S;
    S.Ready = true;
    S.LifeState = FName("Alive");
    S.HasStoneTool = true;
    S.PlayerLevel = 3;
    S.KnowsSettlement = true;
    S.KnowsSpecies = true;

    // A downed player at a capture gets the defeat card.
    FKRVFirstSessionState Down = S;
    // Both the life state and the capture would choose a card here, and the life state is looked
    // at first.
    Down.LifeState = FName("Down");
    Down.AtCapture = true;
    EXPECT_EQ(Heading(Down), "Estas incapacitado");
    // Someone else's creature is not one's own.
    FKRVFirstSessionState Foreign = S;
    Foreign.ViewOwned = false;
    Foreign.AtOwnCreature = false;
    EXPECT_NE(Heading(Foreign), "Trabajar con el castor");
    // A worn-out axe and nothing else: the first tool.
    FKRVFirstSessionState Worn = S;
    // A tool counts by its remaining condition, not by being carried: an axe at 0 is no tool,
    // while a pick at 0.5 is.
    Worn.HasStoneTool = FindUsableStoneTool({Stack("I_STONE_AXE", 1, 0.f)});
    EXPECT_EQ(Heading(Worn), "Tu primera herramienta");
    EXPECT_TRUE(FindUsableStoneTool({Stack("I_STONE_PICK", 1, 0.5f)}));
    // Kit without harness, then with.
    S.HasCaptureKit = true;
    EXPECT_EQ(Heading(S), "Preparar la captura");
    S.HasHarness = true;
    EXPECT_EQ(Heading(S), "Empezar la captura");
    // Own creature: adapting, seconds left, or not a number all read as adaptation.
    S.AtOwnCreature = true;
    S.ViewStatus = FName("Ready");
    EXPECT_EQ(Heading(S), "Trabajar con el castor");
    // The status already says Ready, so the seconds alone decide. NaN fails every ordering
    // comparison, and a plain "greater than zero" test would wrongly let it through as finished.
    for (const double Seconds : {1.0, std::numeric_limits<double>::quiet_NaN()})
    {
        S.ViewSeconds = Seconds;
        EXPECT_EQ(Heading(S), "Adaptacion del castor") << Seconds;
    }
    S.ViewSeconds = 0.0;
    S.ViewStatus = FName("Adapting");
    EXPECT_EQ(Heading(S), "Adaptacion del castor");
    // Captures by concession and phase.
    S.AtOwnCreature = false;
    S.AtCapture = true;
    S.ViewOwned = true;
    // Indexed by phase. Phases 2 and 3 share a heading, because securing the corral covers both.
    const char* Phases[] = {"Restaurar el dique", "Atraer con ramas frescas", "Asegurar el cercado", "Asegurar el cercado"};
    for (int32 P = 0; P < 4; ++P)
    {
        S.CapturePhase = P;
        EXPECT_EQ(Heading(S), Phases[P]);
    }
    S.AtCapture = false;
    // The kit and harness remain set, so these steps show the learning rules going before the
    // capture cards, in the order level, settlement, species. Each is put right before the next is
    // broken.
    S.PlayerLevel = 2;
    EXPECT_EQ(Heading(S), "Aprender para construir");
    S.PlayerLevel = 3;
    S.KnowsSettlement = false;
    EXPECT_EQ(Heading(S), "Estudiar asentamiento");
    S.KnowsSettlement = true;
    S.KnowsSpecies = false;
    EXPECT_EQ(Heading(S), "Conocer al castor");
    S.LifeState = FName("Dead");
    EXPECT_EQ(SelectFirstSessionGuide(S).Note, "Reapareces sin equipo; conservas conocimiento y nivel.");
}

TEST_F(Guide, DrawAndToggle)
{
    MakeSceneReady();
    // The card is recognised by its exact background colour, so a change of that colour has to be
    // made here too.
    const FLinearColor Card(0.02f, 0.045f, 0.045f, 0.95f);
    const auto FindCard = [&](const UCanvas& C) -> const FCanvasRectItem* {
        for (const FCanvasRectItem& R : C.Rects)
            if (R.Color == Card)
                return &R;
        return nullptr;
    };
    // Counts line traces by their tag. The total keeps growing, so the checks below compare the
    // difference around one drawn frame.
    const auto SliceTraces = [&] { return FWorldCollision::Get(World)->GetLineTraceCount(FName("SliceFocus")); };

    // Not admitted: no card.
    EXPECT_FALSE(FindCard(DrawFrame()));
    Pawn->ProfileReady = true;
    {
        const int64 Before = SliceTraces();
        const UCanvas& C = DrawFrame();
        const FCanvasRectItem* R = FindCard(C);
        ASSERT_TRUE(R);
        EXPECT_EQ(R->Position, FVector2D(22, 145));
        // The width is 32 percent of the canvas with an upper limit: 0.32 * 1280 = 409.6, cut to
        // 390. The key hint stands 22 px above the lower edge: 145 + 220 - 22 = 343.
        EXPECT_EQ(R->Size, FVector2D(std::min(0.32f * 1280.f, 390.f), 220));
        ExpectText(C, "Tu primera herramienta", 36, 157, FLinearColor(0.9f, 0.72f, 0.4f, 1.f), 1.1f);
        ExpectText(C, "J: ocultar/mostrar guia | Y: detalles", 36, 343, FLinearColor(0.72f, 0.82f, 0.8f, 1.f), 0.85f);
        EXPECT_EQ(SliceTraces(), Before + 1) << "one focus trace a drawn card";
    }

    // J hides it and saves; a hidden card runs no trace.
    Pawn->ToggleFirstSessionGuide();
    EXPECT_FALSE(Pawn->GuideVisible);
    FKRVFirstSessionOptions Saved;
    FString Error;
    FString Text;
    FFileHelper::LoadFileToString(Text, GetFirstSessionOptionsPath());
    // Decoding the file shows that the choice was stored, not just changed on the pawn.
    ASSERT_TRUE(DecodeFirstSessionOptions(Text, Saved, Error)) << Error;
    EXPECT_FALSE(Saved.GuideVisible);
    const int64 Before = SliceTraces();
    EXPECT_FALSE(FindCard(DrawFrame()));
    // The trace exists to choose the card's text, so a hidden guide must not pay for it in each
    // frame.
    EXPECT_EQ(SliceTraces(), Before);

    // Not while the menu is open; J again restores it.
    Pawn->LocalMenu->MenuOpen = true;
    // With the menu open the key is ignored: the guide stays hidden, and the same key brings it
    // back once the menu is closed.
    Pawn->ToggleFirstSessionGuide();
    EXPECT_FALSE(Pawn->GuideVisible);
    Pawn->LocalMenu->MenuOpen = false;
    Pawn->ToggleFirstSessionGuide();
    EXPECT_TRUE(Pawn->GuideVisible);
    EXPECT_TRUE(FindCard(DrawFrame()));

    // An oversized file is never rewritten; the toggle stays in memory.
    const FString Big(9000, ' ');
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Big, GetFirstSessionOptionsPath()));
    Pawn->ToggleFirstSessionGuide();
    EXPECT_FALSE(Pawn->GuideVisible);
    FFileHelper::LoadFileToString(Text, GetFirstSessionOptionsPath());
    EXPECT_EQ(Text, Big);
    EXPECT_FALSE(Pawn->Feedback.empty());
}
} // namespace
