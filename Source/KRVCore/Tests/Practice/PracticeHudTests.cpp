// The practice HUD's draw list in null mode at 1280 x 800: the loading screen, the arena's texts at
// their places, the cuts by code points, the spear mark's clamp, the fighter labels, the menu.
#include <gtest/gtest.h>

#include "Practice/KRVPracticeHudFixture.h"

namespace
{
const FLinearColor Gold(0.92f, 0.70f, 0.31f, 1.f);
const FLinearColor Light(0.94f, 0.91f, 0.82f, 1.f);
const FLinearColor Green(0.47f, 0.82f, 0.68f, 1.f);

class PracticeHUD : public testing::Test, protected FKRVPracticeHudFixture
{
protected:
    void SetUp() override { ASSERT_TRUE(Open(CreateNullRenderDevice(FRenderSettings{}))); }
    void TearDown() override { Close(); }

    // The centre of the gold spear mark (its left arm starts 8 px left of it); false without one.
    static bool SpearMark(const UCanvas& C, FVector2D& Out)
    {
        for (const FCanvasLineItem& L : C.Lines)
            if (L.Color == Gold && L.Thickness == 2.f)
            {
                Out = FVector2D(L.Start.X + 8, L.Start.Y);
                return true;
            }
        return false;
    }
};
} // namespace

TEST_F(PracticeHUD, DrawList)
{
    // Until the scene is presentable: the loading screen only.
    const UCanvas& Loading = DrawFrame();
    ExpectText(Loading, "Preparando patio de entrenamiento...", 450, 385, Gold, 1.4f);
    EXPECT_EQ(Loading.Texts.size(), 1u);

    MakeSceneReady();
    Present();
    Pawn->Feedback = FString(51, 'a') + "acción" + FString(23, 'b'); // 80 code points, "ó" the 56th
    Pawn->RoundLive = false;
    Pawn->RoundMessage = FString(90, 'r');
    Pawn->RoundWait = 1.25f;
    const UCanvas& C = DrawFrame();
    ExpectText(C, "PATIO DE ENTRENAMIENTO", 42, 36, Gold, 1.55f);
    ExpectText(C, "PROTOTIPO 0.15  |  Ronda 1  |  INDIVIDUAL", 42, 72, Light, 1.f);
    ExpectText(C, "Equipo prestado. Rondas sin progreso de supervivencia.", 42, 100, Green, 1.f);
    ExpectText(C, "LANZA Y ESCUDO", 1280 - 348, 38, Gold, 1.25f);
    ExpectText(C, "La marca dorada muestra la dirección de la lanza.", 1280 - 348, 66, Light, 1.f);
    ExpectText(C, "Mira libremente; la preparación limita el giro del arma.", 1280 - 348, 88, Light, 0.9f);
    ExpectText(C, "VIDA  200.0 / 200", 42, 800 - 196, Light, 1.f);
    ExpectText(C, "RESISTENCIA  100.0 / 100", 42, 800 - 150, Gold, 1.f);
    ExpectText(C, "Listo  |  Lanza 220 / 220", 42, 800 - 104, Light, 1.f);
    ExpectText(C, FString(51, 'a') + "acció", 42, 800 - 73, Gold, 0.95f);
    ExpectText(C, "WASD mover · Ratón mirar · Ctrl agacharse", 1280 - 448, 800 - 196, Light, 1.f);
    ExpectText(C, "V: muñeco pasivo/guardia/ataque · R: nueva ronda", 1280 - 448, 800 - 94, Green, 1.f);
    ExpectText(C, "ESC: menú · pausa individual", 1280 - 448, 800 - 57, Gold, 1.f);
    ExpectText(C, FString(70, 'r'), 640 - 260, 400 - 65, Gold, 1.1f);
    ExpectText(C, "Próxima ronda en 1.2 s", 640 - 260, 400 - 30, Light, 1.f);
    EXPECT_FALSE(FindText(C, "Recupera el control: 0.00 s"));

    // The dummy ahead gets its label, bar and stats; the spear mark sits where the spear points.
    const FCanvasTextItem* Label = FindText(C, "MUÑECO DE PRÁCTICA");
    ASSERT_TRUE(Label);
    EXPECT_EQ(Label->Color, Light);
    ExpectText(C, "Vida 200.0  |  Resistencia 100", float(Label->Position.X), float(Label->Position.Y) + 58, Light, 0.9f);
    FVector2D Mark;
    ASSERT_TRUE(SpearMark(C, Mark));
    EXPECT_NEAR(Mark.X, 640 + 640 * 18.0 / 270.0, 1.0) << "18 cm right of the eyes, 270 cm ahead";

    // Guarding with 219 of 220: the word and the value in green; a controlled pawn shows its time.
    Pawn->Guarding = true;
    Pawn->SpearDurability = 219.f;
    Pawn->ControlRemaining = 0.5f;
    Pawn->RoundLive = true;
    const UCanvas& G = DrawFrame();
    ExpectText(G, "GUARDIA  |  Lanza 219 / 220", 42, 800 - 104, Green, 1.f);
    ExpectText(G, "Recupera el control: 0.50 s", 42, 800 - 50, FLinearColor(0.91f, 0.35f, 0.26f, 1.f), 1.f);
    EXPECT_FALSE(FindText(G, FString(70, 'r'))) << "no round box while the round is live";

    // A guarding rival is labelled as such.
    Rival->Dummy = false;
    Rival->Guarding = true;
    const UCanvas& R = DrawFrame();
    EXPECT_TRUE(FindText(R, "RIVAL DE PRÁCTICA"));
    EXPECT_TRUE(FindText(R, "Guardia"));
    EXPECT_FALSE(FindText(R, "Vida 200.0  |  Resistencia 100"));

    // A label point 100 px from the left edge, or a wall in between, gives no label.
    PC->SetControlRotation(FRotator(0, 40, 0)); // the rival about 103 px from the left edge
    const UCanvas& Turned = DrawFrame();
    EXPECT_TRUE(FindText(Turned, "PATIO DE ENTRENAMIENTO"));
    EXPECT_FALSE(FindText(Turned, "RIVAL DE PRÁCTICA"));
    PC->SetControlRotation(FRotator(0, 0, 0));
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    auto* Wall = World->SpawnActor<AStaticMeshActor>(AStaticMeshActor::StaticClass(), FTransform(FRotator(), FVector(0, 0, 150)),
                                                     Params);
    Wall->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Wall->SetActorScale3D(FVector(0.1, 4, 3));
    MakeSceneReady();
    const UCanvas& Walled = DrawFrame();
    EXPECT_TRUE(FindText(Walled, "PATIO DE ENTRENAMIENTO"));
    EXPECT_FALSE(FindText(Walled, "RIVAL DE PRÁCTICA"));
    Wall->Destroy();
    EXPECT_TRUE(FindText(DrawFrame(), "RIVAL DE PRÁCTICA"));

    // A spear point in front but off screen is marked 18 px in; one behind the camera is not marked.
    Pawn->ActualAim = FRotator(0, 80, 0);
    ASSERT_TRUE(SpearMark(DrawFrame(), Mark));
    EXPECT_FLOAT_EQ(float(Mark.X), 1280 - 18);
    Pawn->ActualAim = FRotator(0, 180, 0);
    EXPECT_FALSE(SpearMark(DrawFrame(), Mark));

    // With the menu open nothing of the arena is drawn.
    Pawn->LocalMenu->MenuOpen = true;
    const UCanvas& M = DrawFrame();
    EXPECT_FALSE(FindText(M, "PATIO DE ENTRENAMIENTO"));
    EXPECT_FALSE(M.Texts.empty());
}
