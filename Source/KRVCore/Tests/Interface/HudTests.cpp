// The survival HUD's draw list in null mode at 1280 x 800: screen choice, the game HUD's texts and
// places, the side panels' windows, the version text, replicated garbage, hit-box routing; and the
// HUD a joined client gets from its host.
#include <gtest/gtest.h>

#include <cmath>

#include "Camp/KRVCamp.h"
#include "Interface/KRVHudFixture.h"

namespace
{
// Records the clicks that reach the engine's handler.
class ARecordingHUD : public AKRVHUD
{
    DECLARE_CLASS(ARecordingHUD, AKRVHUD)
    ARecordingHUD() = default;
    TArray<FString> Received;
    void ReceiveHitBoxClick(FName BoxName) override { Received.push_back(BoxName.ToString()); }
};
} // namespace
IMPLEMENT_CLASS(ARecordingHUD)

namespace
{
class Hud : public testing::Test, protected FKRVHudFixture
{
protected:
    void SetUp() override { ASSERT_TRUE(Open(CreateNullRenderDevice(FRenderSettings{}), ARecordingHUD::StaticClass())); }
    void TearDown() override { Close(); }

    // The game HUD for a standalone player that the host admitted.
    void Admit()
    {
        Pawn->ProfileReady = true;
        MakeSceneReady();
    }
    // A frame once a newly shown mesh is presented too.
    const UCanvas& ReadyFrame()
    {
        MakeSceneReady();
        return DrawFrame();
    }
    static TArray<FString> TextsStartingWith(const UCanvas& C, const FString& Prefix)
    {
        TArray<FString> Out;
        for (const FCanvasTextItem& T : C.Texts)
            if (T.Text.rfind(Prefix, 0) == 0)
                Out.push_back(T.Text);
        return Out;
    }
    static int32 CountAmberMarkerRects(const UCanvas& C)
    {
        int32 N = 0;
        for (const FCanvasRectItem& R : C.Rects)
            if (R.Color == KRVHudColors::Amber && ((R.Size.X == 10 && R.Size.Y == 2) || (R.Size.X == 2 && R.Size.Y == 10)))
                ++N;
        return N;
    }
};

using namespace KRVHudColors;

TEST_F(Hud, Screens)
{
    // Slice panel open: the panel alone, no part of the game HUD, and the loading screen neither.
    Pawn->SlicePanelOpen = true;
    {
        const UCanvas& C = DrawFrame();
        ASSERT_FALSE(C.Rects.empty());
        EXPECT_FLOAT_EQ(static_cast<float>(C.Rects[0].Position.X), 51.2f);
        EXPECT_FALSE(FindText(C, "SUPERVIVENCIA"));
        EXPECT_FALSE(FindText(C, "Preparando escenario..."));
    }
    Pawn->SlicePanelOpen = false;

    // Loading: the pawn's meshes have no proxy yet.
    {
        const UCanvas& C = DrawFrame();
        ASSERT_EQ(C.Rects.size(), 1u);
        EXPECT_EQ(C.Rects[0].Color, LoadingBackground);
        EXPECT_EQ(C.Rects[0].Size, FVector2D(1280, 800));
        ExpectText(C, "Preparando escenario...", 495, 370, Amber, 1.6f);
        ExpectText(C, "Espera a que aparezca el escenario. ESC abre el menú.", 430, 412, Text, 1.f);
        EXPECT_EQ(C.Texts.size(), 2u);
    }

    // A fresh admitted player.
    Pawn->Feedback = "Partida recuperada. E: recoger; Q/R: equipar; clic: usar herramienta.";
    Admit();
    {
        const UCanvas& C = DrawFrame();
        ExpectText(C, "SUPERVIVENCIA", 40, 35, Amber, 1.7f);
        ExpectText(C, "EMBERHOLD  /  PROTOTIPO 0.15", 40, 66, Text, 1.f);
        ExpectText(C, "LOCAL   |   Partida persistente", 40, 92, Green, 1.f);
        ExpectText(C, "VIDA  200 / 200     AGUANTE 100/100 | NIVEL1 | MOCHILA 0.0/80kg", 40, 638, Text, 1.15f);
        ExpectText(C, "WASD mover · Ratón mirar · Espacio saltar · E recoger a mano", 40, 665, Text, 1.f);
        ExpectText(C, "Manos vacías", 40, 734, Green, 1.f);
        ExpectText(C, "Partida recuperada. E: recoger; Q/R: equipar; clic: usar herramienta.", 40, 757, Amber, 1.f);
        ExpectText(C, "None | lanza 0 | escudo 0 | recoleccion 0.0s | MAD-1 observado 0.0/15s", 40, 602, Amber, 0.9f);
        ExpectText(C, "MOCHILA / FABRICACIÓN", 933, 38, Amber, 1.3f);
        ExpectText(C, "Sin materiales. Acércate a un recurso.", 933, 76, Text, 1.f);
        ExpectText(C, "[1] Hacha · 2 madera + 2 sílex + 2 fibra · 20 s", 933, 433, Text, 0.85f);
        EXPECT_FALSE(FindText(C, "Elige una herramienta con desgaste."));
        ASSERT_EQ(C.Lines.size(), 2u);
        EXPECT_EQ(C.Lines[0].Start, FVector2D(633, 400));
        EXPECT_EQ(C.Lines[1].End, FVector2D(640, 407));
        ASSERT_GE(C.Rects.size(), 4u);
        EXPECT_EQ(C.Rects[0].Size, FVector2D(390, 100));
        EXPECT_EQ(C.Rects[0].Color, Box(0.9f));
        EXPECT_EQ(C.Rects[1].Position, FVector2D(22, 145)) << "the guide card";
        EXPECT_EQ(C.Rects[2].Position, FVector2D(22, 622));
        EXPECT_EQ(C.Rects[2].Size, FVector2D(840, 156));
    }

    // Connection line: a failed join in any letter case, otherwise still waiting for the profile.
    Pawn->ProfileReady = false;
    Pawn->Feedback = "CONEXION FALLIDA: host sin respuesta";
    EXPECT_TRUE(FindText(DrawFrame(), "CONEXION FALLIDA | ESC para salir"));
    Pawn->Feedback = "Sin conexion";
    EXPECT_TRUE(FindText(DrawFrame(), "Recuperando perfil..."));
    Pawn->Feedback.clear();
    EXPECT_TRUE(FindText(DrawFrame(), "Recoge materiales y fabrica tu primera herramienta."));
    Pawn->ProfileReady = true;

    // Banners: refuge (bounds included), pending order, life states.
    Pawn->SetActorLocation(FVector(-3900, 0, 600 - 65 - 1));
    Pawn->PendingConfirmTarget = FGuid::NewGuid();
    Pawn->LifeState = FName("Down");
    {
        const UCanvas& C = DrawFrame();
        ExpectText(C, "REFUGIO | salidas norte / sur / este | sin ataques ni logistica animal", 360, 30, Amber, 1.05f);
        ExpectText(C, "Orden pendiente: apunta a madera/cofre y pulsa K", 410, 370, Amber, 1.f);
        ExpectText(C, "INCAPACITADO - [Y] opciones de derrota", 410, 355, Amber, 1.3f);
    }
    Pawn->SetActorLocation(FVector(-3901, 0, 100));
    Pawn->LifeState = FName("Dead");
    EXPECT_FALSE(FindText(DrawFrame(), "REFUGIO | salidas norte / sur / este | sin ataques ni logistica animal"));
    EXPECT_TRUE(FindText(Renderer->GetCanvas(), "MUERTO - [Y] reaparecer tras30s"));
}

TEST_F(Hud, VersionText)
{
    struct FCase
    {
        bool bFound;
        const char* Value;
        const char* Expected;
    };
    for (const FCase& C : {FCase{true, "0.15.0", "0.15"}, FCase{true, "1.2", "1.2"}, FCase{true, "1.2.3", "1.2.3"},
                           FCase{true, "1..2", "1.2"}, FCase{true, "1.2.0.0", "1.2.0.0"}, FCase{true, ".3.0.", "3.0"},
                           FCase{false, "", "desconocida"}})
        EXPECT_EQ(FormatPrototypeVersion(C.bFound, C.Value), C.Expected) << C.Value;
    EXPECT_EQ(GetPrototypeVersion(), "0.15");
}

TEST_F(Hud, FocusLines)
{
    Admit();
    // A wood node 150 cm ahead: its catalog name and stock; at 0 it is hidden and not a focus.
    AKRVResource* Node = SpawnNode("I_WOOD", Eye() + FVector(150, 0, 0));
    EXPECT_EQ(TextsStartingWith(ReadyFrame(), "[E] "), TArray<FString>{"[E] Madera  ·  30 restantes"});
    ExpectText(Renderer->GetCanvas(), "[E] Madera  ·  30 restantes", 510, 430, Amber, 1.2f);
    for (int32 Remaining : {1, 0})
    {
        Node->Remaining = Remaining;
        Node->OnRep_Remaining();
        EXPECT_EQ(TextsStartingWith(ReadyFrame(), "[E] ").size(), Remaining > 0 ? 1u : 0u) << Remaining;
    }
    Node->Destroy();

    // A camp piece: name, state by stage, funding line only while funding.
    AKRVBuildActor* Build = SpawnBuild("B_CHEST_SMALL", Eye() + FVector(150, 0, 0));
    const FString Name = FindBuildDefinition("B_CHEST_SMALL")->Name;
    Build->FundingText = "Madera: 0 / 65 en mochila";
    MakeSceneReady();
    struct FStage
    {
        const char* Stage;
        FString State;
        bool bFunding;
    };
    for (const FStage& S : {FStage{"Funding", "[E] Aportar materiales", true}, FStage{"Complete", "[E] Abrir almacen", false},
                            FStage{"Waiting", "Esperando espacio libre", false}, FStage{"Building", "Construyendo: 60.0 s", false}})
    {
        Build->Stage = FName(S.Stage);
        const UCanvas& C = DrawFrame();
        ExpectText(C, Name + " · " + S.State, 430, 427, Amber, 1.f);
        EXPECT_EQ(FindText(C, Build->FundingText) != nullptr, S.bFunding) << S.Stage;
    }
    Build->Definition = FName("B_NOT_IN_CATALOG");
    Build->Stage = FName("Funding");
    EXPECT_FALSE(FindText(DrawFrame(), Build->FundingText));
    Build->Destroy();

    // A creature: display name, vitals, brain text (29.9 exhausted recovers, 30 stands).
    AKRVCreature* Creature = SpawnCreature(Eye() + FVector(400, 0, 0));
    EXPECT_TRUE(FindText(ReadyFrame(), "Castor MAD-1 | Salvaje"));
    ExpectText(Renderer->GetCanvas(), "Vida 350 | Aguante 150 | Explorando", 460, 453, Text, 1.f);
    struct FBrain
    {
        const char* Brain;
        float Stamina;
        const char* Text;
    };
    for (const FBrain& B : {FBrain{"Exhausted", 29.9f, "Recuperando aguante"}, FBrain{"Exhausted", 30.f, "Inmovil ante amenaza"},
                            FBrain{"Flee", 5.f, "Huyendo"}, FBrain{"Blocked", 5.f, "Ruta obstruida"}, FBrain{"Odd", 5.f, "Alerta"}})
    {
        Creature->Brain = FName(B.Brain);
        Creature->Stamina = B.Stamina;
        EXPECT_TRUE(FindText(DrawFrame(), Printf("Vida 350 | Aguante %.0f | %s", B.Stamina, B.Text))) << B.Text;
    }
}

TEST_F(Hud, SidePanels)
{
    Admit();
    // Storage: 20 stacks with the cursor at 10 list stacks 7 to 14, the selected one amber.
    Pawn->OpenChest = FGuid::NewGuid();
    Pawn->StorageFromChest = true;
    for (int32 I = 0; I < 20; ++I)
        Pawn->ChestContents.push_back(Stack("I_WOOD", I + 1));
    Pawn->StorageCursor = 10;
    {
        const UCanvas& C = DrawFrame();
        ExpectText(C, "ORIGEN: COFRE → MOCHILA", 911, 110, Green, 1.f);
        TArray<FString> Rows;
        for (int32 I = 7; I <= 14; ++I)
            Rows.push_back(Printf("%sMadera × %d", I == 10 ? "› " : "  ", I + 1));
        EXPECT_EQ(TextsStartingWith(C, "  Madera ×").size() + TextsStartingWith(C, "› Madera ×").size(), 8u);
        for (int32 R = 0; R < 8; ++R)
            ExpectText(C, Rows[R], 911, 150.f + 27.f * R, R == 3 ? Amber : Text, 1.f);
        EXPECT_FALSE(FindText(C, "MOCHILA / FABRICACIÓN"));
    }
    // A cursor past the end clamps to the last stack; an empty source says so.
    Pawn->StorageCursor = 400;
    EXPECT_TRUE(FindText(DrawFrame(), "› Madera × 20"));
    Pawn->StorageFromChest = false;
    EXPECT_TRUE(FindText(DrawFrame(), "No hay objetos en este origen."));

    // Build mode wins over the open chest: only the build panel.
    Pawn->BuildMode = true;
    Pawn->SelectedBuild = FName("B_FOUNDATION_WOOD");
    {
        const UCanvas& C = DrawFrame();
        ExpectText(C, "CONSTRUIR CAMPAMENTO", 911, 38, Amber, 1.3f);
        EXPECT_FALSE(FindText(C, "ALMACEN PRIVADO"));
        ExpectText(C, FindBuildDefinition("B_FOUNDATION_WOOD")->Name, 911, 170, Green, 1.2f);
        EXPECT_FALSE(TextsStartingWith(C, "Parcela marcada al noroeste · ").empty());
    }
    Pawn->BuildMode = false;
    Pawn->OpenChest = FGuid();

    // Inventory: 20 stacks with stack 10 selected list stacks 8 to 13; a worn axe shows its repair lines.
    for (int32 I = 0; I < 20; ++I)
        Pawn->Inventory.push_back(Stack("I_FIBER", I + 1));
    Pawn->Inventory[10] = Stack("I_STONE_AXE", 1, 60.f);
    Pawn->SelectedInstance = Pawn->Inventory[10].InstanceId;
    {
        const UCanvas& C = DrawFrame();
        const FString Axe = FindItemDefinition("I_STONE_AXE")->Name;
        const float Max = FindItemDefinition("I_STONE_AXE")->MaxDurability;
        ExpectText(C, Printf("  %s x 9", FindItemDefinition("I_FIBER")->Name.c_str()), 933, 76, Text, 1.f);
        ExpectText(C, Printf("> %s x 1  ·  60/%.0f", Axe.c_str(), Max), 933, 130, Amber, 1.f);
        ExpectText(C, Printf("  %s x 14", FindItemDefinition("I_FIBER")->Name.c_str()), 933, 211, Text, 1.f);
        EXPECT_FALSE(FindText(C, Printf("  %s x 15", FindItemDefinition("I_FIBER")->Name.c_str())));
        ExpectText(C, "MATERIALES PARA REPARAR", 933, 286, Amber, 1.f);
    }
}

TEST_F(Hud, ReplicatedGarbage)
{
    Admit();
    // Unknown ids, negative counts, NaN durability, a huge feedback and cursors far out of range.
    Pawn->Inventory = {Stack("I_NOT_IN_CATALOG", -3, std::nanf("")), Stack("I_WOOD", 2)};
    Pawn->EquippedInstance = Pawn->Inventory[0].InstanceId;
    Pawn->SelectedInstance = FGuid::NewGuid();
    Pawn->Feedback = FString(4096, 'x');
    Pawn->CraftingItem = FName("I_NOT_IN_CATALOG");
    {
        const UCanvas& C = DrawFrame();
        ExpectText(C, "> I_NOT_IN_CATALOG x -3", 933, 76, Amber, 1.f);
        EXPECT_TRUE(FindText(C, "Elige una herramienta con desgaste."));
        EXPECT_EQ(TextsStartingWith(C, "I_NOT_IN_CATALOG · nan / 0 usos").size(), 1u);
        EXPECT_TRUE(FindText(C, FString(4096, 'x')));
    }
    for (int32 I = 0; I < 4096; ++I)
        Pawn->ChestContents.push_back(Stack("I_NOPE", I));
    Pawn->OpenChest = FGuid::NewGuid();
    Pawn->StorageFromChest = true;
    Pawn->StorageCursor = -7;
    EXPECT_TRUE(FindText(DrawFrame(), "› I_NOPE × 0"));

    // A 64 x 64 canvas draws the same steps without asserting.
    Close();
    FRenderSettings Small;
    Small.ResX = Small.ResY = 64;
    ASSERT_TRUE(Open(CreateNullRenderDevice(Small)));
    Pawn->ProfileReady = true;
    MakeSceneReady();
    EXPECT_TRUE(FindText(DrawFrame(), "SUPERVIVENCIA"));
}

TEST_F(Hud, SpearMarker)
{
    Admit();
    Pawn->HasSpear = true;
    Pawn->ActualAim = FRotator(0, 0, 0);
    EXPECT_EQ(CountAmberMarkerRects(DrawFrame()), 2);
    // An aim behind the camera projects nowhere: no marker.
    Pawn->ActualAim = FRotator(0, 180, 0);
    EXPECT_EQ(CountAmberMarkerRects(DrawFrame()), 0);
}

TEST_F(Hud, HitBoxRouting)
{
    // Neither the menu nor the panel knows the box: it reaches the engine's handler.
    HUD->NotifyHitBoxClick("KRV_SOMETHING_ELSE");
    EXPECT_EQ(Cast<ARecordingHUD>(HUD)->Received, TArray<FString>{"KRV_SOMETHING_ELSE"});
}

TEST(HudNet, ClientGetsTheSurvivalHud)
{
    EnsureEngine();
    FPhysicsModule::StartupModule();
    KRVLoopback::FHostAndClients Net{31};
    UWorld* Host = Net.Start(ARecordingGameMode::StaticClass(), AKRVCharacter::StaticClass(), 1);
    ASSERT_TRUE(Host);
    UWorld* ClientWorld = Net.ClientWorld(0);
    ASSERT_TRUE(ClientWorld);
    APlayerController* ClientPC = ClientWorld->GetFirstPlayerController();
    ASSERT_TRUE(ClientPC);
    EXPECT_TRUE(Cast<AKRVHUD>(ClientPC->GetHUD()));
    // A name that is no registered HUD class (unknown, or another class) leaves the engine's own HUD.
    APlayerController* HostPC = nullptr;
    for (APlayerController* PC : Host->GetPlayerControllers())
        if (PC->NetConnection)
            HostPC = PC;
    ASSERT_TRUE(HostPC);
    for (const char* Name : {"NoSuchHud", "KRVCharacter"})
    {
        ASSERT_TRUE(UNetDriver::Of(Host)->SendActorCall(HostPC, "ClientSetHUD", ERpcDirection::Client,
                                                        FRpcTable::EncodeArgs(FName(Name))));
        Net.Step(10);
        ASSERT_TRUE(ClientPC->GetHUD()) << Name;
        EXPECT_EQ(ClientPC->GetHUD()->GetClass(), AHUD::StaticClass()) << Name;
    }
    // The host keeps no HUD for a remote controller.
    for (APlayerController* PC : Host->GetPlayerControllers())
        if (PC->NetConnection)
        {
            EXPECT_FALSE(PC->GetHUD());
        }
    Net.DestroyClients();
    Host->DestroyWorld(true);
    DestroyAllObjects();
    GEngine = nullptr;
}
} // namespace
