// The pawn's combat presentation on a listen host with two clients and a ready authority (phase,
// fighter step, published guard and gear, crouch, refuge blocking), and the refuge entry rule.
#include <gtest/gtest.h>

#include <functional>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVLoopbackFixture.h"
#include "Authority/KRVSliceHooks.h"
#include "EngineLoop.h"
#include "Pawn/KRVCharacter.h"
#include "WorldCollision.h"

namespace
{
// The survival authority without its start-up, made ready by the test; a profile is never admitted
// here (the test marks its bodies itself).
class AReadyCombatMode : public AKRVPlainLoginGameMode
{
    DECLARE_CLASS(AReadyCombatMode, AKRVPlainLoginGameMode)
    AReadyCombatMode() = default;
    void AuthenticateProfile(AKRVCharacter* Pawn, const FString& Credential) override { (void)Pawn, (void)Credential; }
};
IMPLEMENT_CLASS(AReadyCombatMode)

template <typename T>
T* FindNamed(const AActor* Actor, const char* Name)
{
    for (UActorComponent* C : Actor->GetComponents())
        if (C->GetName() == Name)
            return Cast<T>(C);
    return nullptr;
}

class PawnCombat : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
    }
    void TearDown() override
    {
        Net.DestroyClients();
        if (Net.Host && !Net.Host->IsGarbage())
            Net.Host->DestroyWorld(true);
        if (Standalone && !Standalone->IsGarbage())
            Standalone->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
    }
    // The host with two clients; the authority ready and both host bodies marked admitted.
    void StartReady()
    {
        ASSERT_TRUE(Net.Start(AReadyCombatMode::StaticClass(), AKRVCharacter::StaticClass()));
        Mode = Cast<AKRVGameMode>(Net.Host->GetAuthGameMode());
        ASSERT_TRUE(Mode);
        FString Error;
        ASSERT_TRUE(LoadPracticeDefinitions(Mode->Definitions, Error)) << Error;
        Mode->bDefinitionsLoaded = true;
        const FString Dir = FPaths::ProjectSavedDir() + "PawnCombat_" + FGuid::NewGuid().ToString() + "/Worlds/Local";
        ASSERT_TRUE(Mode->Store->Open(Dir, "Local")) << Mode->Store->LastError;
        Mode->AuthorityActive = true;
        for (int32 I = 0; I < 2; ++I)
        {
            ASSERT_TRUE(Host(I));
            Host(I)->ProfileReady = true;
            Host(I)->Fighter.ShieldDurability = Mode->Definitions.ShieldDurability;
        }
        Step(10);
        ASSERT_TRUE(View(0, 0) && View(1, 0) && View(0, 1) && View(1, 1));
    }
    void Step(int32 Frames = 1) { Net.Step(Frames); }
    AKRVCharacter* Host(int32 Client) const { return Net.HostPawn<AKRVCharacter>(Client); }
    AKRVCharacter* View(int32 Viewer, int32 Owner) const { return Net.Copy<AKRVCharacter>(Viewer, Owner); }
    double Now() const { return Mode->GetSimulationSeconds(); }

    KRVLoopback::FHostAndClients Net{31};
    AKRVGameMode* Mode = nullptr;
    UWorld* Standalone = nullptr;
};

// Where the shield stands below the view point, as the pawn's own aim places it.
double ShieldDrop(const AKRVCharacter* Pawn)
{
    const FRotator A = Pawn->ActualAim;
    const FVector Flat = Pawn->GetPawnViewLocation() - A.GetRightVector() * 30.0 + A.Vector() * 45.0;
    return Pawn->ShieldRoot->GetComponentLocation().Z - Flat.Z;
}
} // namespace

TEST_F(PawnCombat, Presentation)
{
    StartReady();
    AKRVCharacter* A = Host(0);
    AKRVCharacter* B = Host(1);

    // The phase players see, from the fighter's times around now.
    struct FPhase
    {
        const char* Label;
        double Start, Windup, Active, Ready;
        bool bCancelled;
        const char* Expected;
    };
    const FPhase Phases[] = {
        {"every time at -100", -100, -100, -100, -100, true, "Listo"},
        {"cancelled before ready", -0.1, 0.2, 0.5, 1.0, true, "Recuperacion"},
        {"in the windup", -0.1, 0.2, 0.5, 1.0, false, "Preparacion"},
        {"before it starts", 0.1, 0.4, 0.7, 1.0, false, "Recuperacion"},
        {"in the thrust", -0.5, -0.2, 0.1, 0.5, false, "Estocada"},
        {"in the recovery", -1.0, -0.7, -0.2, 0.3, false, "Recuperacion"},
        {"ready again", -2.0, -1.7, -1.2, -0.5, false, "Listo"},
    };
    for (const FPhase& P : Phases)
    {
        const double T = Now();
        FKRVCombatFighter& F = A->Fighter;
        F.AttackStart = T + P.Start;
        F.WindupEnd = T + P.Windup;
        F.ActiveEnd = T + P.Active;
        F.ReadyAt = T + P.Ready;
        F.Cancelled = P.bCancelled;
        A->TickCombatPresentation(0.f);
        EXPECT_EQ(A->CombatPhase, FName(P.Expected)) << P.Label;
        EXPECT_EQ(A->AttackWindupEnd, F.WindupEnd) << P.Label;
    }
    Step(5);
    EXPECT_EQ(View(1, 0)->CombatPhase, FName("Listo")) << "the phase reaches every machine";

    // A drawn-back heavy spear in the windup; a lowered spear at rest.
    A->HasSpear = true;
    A->Fighter.AttackStart = Now() - 0.1;
    A->Fighter.WindupEnd = Now() + 0.5;
    A->Fighter.Cancelled = false;
    A->Fighter.Heavy = true;
    A->Fighter.WeaponAim = FRotator(10, 30, 0);
    A->TickCombatPresentation(0.f);
    const FRotator Aim = A->ActualAim;
    const FVector View0 = A->GetPawnViewLocation();
    EXPECT_TRUE(A->SpearRoot->GetComponentLocation().Equals(
        View0 + Aim.GetRightVector() * 18.0 - FVector(0, 0, 20) - Aim.Vector() * 100.0, 1e-6));
    A->Fighter.Cancelled = true;
    A->TickCombatPresentation(0.f);
    EXPECT_NEAR(A->SpearRoot->GetComponentRotation().Pitch, A->ActualAim.Pitch - 25.0, 1e-6) << "the lowered spear";
    A->Fighter = FKRVCombatFighter();
    A->Fighter.ShieldDurability = Mode->Definitions.ShieldDurability;

    // One frame of 0.2 s steps the fighter by 0.05 s; a frame that is not a number steps nothing.
    A->Fighter.Stamina = 50.0;
    A->TickCombatPresentation(0.2f);
    EXPECT_NEAR(A->Fighter.Stamina, 50.0 + 0.05 * 12.0, 1e-9);
    EXPECT_FLOAT_EQ(A->Stamina, float(A->Fighter.Stamina));
    A->TickCombatPresentation(std::numeric_limits<float>::quiet_NaN());
    A->TickCombatPresentation(std::numeric_limits<float>::infinity());
    A->TickCombatPresentation(-1.f);
    EXPECT_NEAR(A->Fighter.Stamina, 50.6, 1e-9);
    A->Fighter.ControlEnd = Now() + 0.3;
    A->TickCombatPresentation(0.f);
    EXPECT_NEAR(A->ControlRemaining, 0.3f, 1e-5f);
    A->Fighter.ControlEnd = -100;

    // A raised guard reaches both clients; the shield rises from -65 to -25 cm.
    A->HasShield = true;
    Step(10);
    for (const AKRVCharacter* Copy : {View(0, 0), View(1, 0)})
    {
        EXPECT_FALSE(Copy->Guarding);
        EXPECT_NEAR(ShieldDrop(Copy), -65.0, 1e-6);
    }
    A->Fighter.GuardRequested = true;
    Step(10);
    EXPECT_TRUE(A->Fighter.Guarding);
    for (const AKRVCharacter* Copy : {A, View(0, 0), View(1, 0)})
    {
        EXPECT_TRUE(Copy->Guarding) << Copy->GetName();
        EXPECT_NEAR(ShieldDrop(Copy), -25.0, 1e-6) << Copy->GetName();
    }
    A->Fighter.GuardRequested = false;

    // A parked body (no controller) holds no guard.
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    auto* Parked = Net.Host->SpawnActor<AKRVCharacter>(FVector(900, 900, 200), FRotator(), Params);
    Parked->ProfileReady = true;
    Parked->Fighter.GuardRequested = Parked->Fighter.Guarding = true;
    Step(1);
    EXPECT_FALSE(Parked->Fighter.GuardRequested);
    EXPECT_FALSE(Parked->Guarding);

    // Without a ready authority a running dodge ends every frame.
    Mode->AuthorityActive = false;
    for (int32 Frame = 0; Frame < 3; ++Frame)
    {
        A->GetPracticeMovement()->StartDodge(FVector(1, 0, 0), 250.f, 0.6f);
        const double Stamina = A->Fighter.Stamina;
        Step(1);
        EXPECT_FALSE(A->GetPracticeMovement()->IsDodging()) << Frame;
        EXPECT_EQ(A->Fighter.Stamina, Stamina) << "no fighter step";
    }
    Mode->AuthorityActive = true;

    // Crouching lowers the camera and squashes the body, on every machine that sees it crouch.
    A->bIsCrouched = true;
    A->TickCombatPresentation(0.f);
    EXPECT_EQ(A->Camera->GetRelativeLocation(), FVector(0, 0, 37));
    EXPECT_EQ(A->Body->GetRelativeScale3D().Z, 0.65);
    A->bIsCrouched = false;
    A->TickCombatPresentation(0.f);
    EXPECT_EQ(A->Camera->GetRelativeLocation(), FVector(0, 0, 65));
    EXPECT_EQ(A->Body->GetRelativeScale3D().Z, 1.6);

    // The gear, its parts included, is hidden while the player is dead.
    Step(5);
    for (const AKRVCharacter* Copy : {A, View(0, 0), View(1, 0)})
    {
        EXPECT_TRUE(Copy->SpearRoot->IsVisible() && FindNamed<UStaticMeshComponent>(Copy, "OwnedSpearTip")->IsVisible());
        EXPECT_TRUE(Copy->ShieldRoot->IsVisible() && FindNamed<UStaticMeshComponent>(Copy, "OwnedShieldBoss")->IsVisible());
    }
    A->LifeState = "Dead";
    Step(5);
    for (const AKRVCharacter* Copy : {A, View(0, 0), View(1, 0)})
    {
        EXPECT_FALSE(Copy->SpearRoot->IsVisible()) << Copy->GetName();
        EXPECT_FALSE(FindNamed<UStaticMeshComponent>(Copy, "OwnedSpearShaft")->IsVisible()) << Copy->GetName();
        EXPECT_FALSE(FindNamed<UStaticMeshComponent>(Copy, "OwnedWoodShield")->IsVisible()) << Copy->GetName();
    }
    A->LifeState = "Alive";

    // Near the refuge bodies pass through each other: a body in an approach box lets another
    // stand where it stands; one a metre outside the box does not.
    for (AKRVCharacter* Pawn : {A, B})
        Pawn->SetActorEnableCollision(true);
    struct FPlace
    {
        const char* Label;
        FVector At;
        bool bPassable;
    };
    const FBox& Approach = GetBlockedPlacementBoxes()[1];
    const FPlace Places[] = {
        {"in the approach box", FVector(Approach.Max.X - 100, 0, 100), true},
        {"a metre outside it", FVector(Approach.Max.X + 100, 0, 100), false},
        {"inside the refuge", GetRefugeBounds().GetCenter(), true},
    };
    for (const FPlace& P : Places)
    {
        ASSERT_TRUE(A->TeleportTo(P.At, FRotator(), false, true));
        A->TickCombatPresentation(0.f);
        EXPECT_EQ(A->GetCapsuleComponent()->GetCollisionResponseToChannel(ECC_Pawn), P.bPassable ? ECR_Ignore : ECR_Block) << P.Label;
        ASSERT_TRUE(B->TeleportTo(FVector(0, 3000, 100), FRotator(), false, true));
        B->TickCombatPresentation(0.f);
        EXPECT_EQ(B->TeleportTo(P.At + FVector(40, 0, 0), FRotator(), true), P.bPassable) << P.Label;
    }
}

TEST_F(PawnCombat, RefugeAdmission)
{
    UGameInstance* GI = NewObject<UGameInstance>();
    Standalone = KRVLoopback::OpenWorld(GI, NM_Standalone, nullptr);
    auto* Pawn = Standalone->SpawnActor<AKRVCharacter>(FVector(0, 0, 200), FRotator());
    ASSERT_TRUE(Pawn);
    auto Stack = [](const char* Item, int32 Count) {
        FKRVStack S;
        S.InstanceId = FGuid::NewGuid();
        S.ItemId = Item;
        S.Count = Count;
        return S;
    };
    const double Now = Pawn->GetSimulationTime();
    struct FCase
    {
        const char* Label;
        std::function<void(AKRVCharacter&)> Edit;
        const char* Refusal; // null: admitted
    };
    // Each case edits the pawn further; the first failing test names the sentence.
    const FCase Cases[] = {
        {"everything at once",
         [&](AKRVCharacter& P) {
             P.RefugeEntryBlockedUntil = Now + 10;
             P.RefugeFollowers = 1;
             P.Inventory = {Stack("I_STONE", 20), Stack("I_SPEAR", 1)};
             P.CraftingItem = "I_SHIELD_WOOD";
         },
         "Refugio: espera60s sin nuevas acciones hostiles."},
        {"no hostile action", [&](AKRVCharacter& P) { P.RefugeEntryBlockedUntil = Now; }, "Refugio: no entran criaturas ni escuadron activo."},
        {"no followers", [&](AKRVCharacter& P) { P.RefugeFollowers = 0; }, "Refugio: maximo20kg, incluida la fabricacion pendiente."},
        {"light, a spear carried", [&](AKRVCharacter& P) { P.Inventory = {Stack("I_STONE", 2), Stack("I_SPEAR", 1)}; },
         "Refugio: solo materiales basicos, herramientas iniciales y alimento."},
        {"basic items, a shield being made", [&](AKRVCharacter& P) { P.Inventory = {Stack("I_STONE", 2)}; },
         "Refugio: la salida pendiente no es un objeto basico."},
        {"a basic craft", [&](AKRVCharacter& P) { P.CraftingItem = "I_CORD"; }, nullptr},
        // 19.5 kg carried: a pending cord (0.5 kg) makes exactly 20; with 0.1 kg more it is 20.1.
        {"19.5 kg and a cord", [&](AKRVCharacter& P) { P.Inventory = {Stack("I_STONE", 13)}; }, nullptr},
        {"19.6 kg and a cord", [&](AKRVCharacter& P) { P.Inventory.push_back(Stack("I_HERB", 1)); },
         "Refugio: maximo20kg, incluida la fabricacion pendiente."},
        {"19.5 kg and a flint", [&](AKRVCharacter& P) { P.Inventory.pop_back(); P.CraftingItem = "I_FLINT"; },
         "Refugio: maximo20kg, incluida la fabricacion pendiente."},
        {"exactly 20 kg", [&](AKRVCharacter& P) { P.Inventory = {Stack("I_WOOD", 20)}; P.CraftingItem = FName(); }, nullptr},
        {"20.2 kg", [&](AKRVCharacter& P) { P.Inventory.push_back(Stack("I_FIBER", 1)); },
         "Refugio: maximo20kg, incluida la fabricacion pendiente."},
        // Ids from another host's catalog weigh nothing and are not basic.
        {"an unknown item", [&](AKRVCharacter& P) { P.Inventory = {Stack("I_FOREIGN_RELIC", 50)}; },
         "Refugio: solo materiales basicos, herramientas iniciales y alimento."},
        {"an unknown craft", [&](AKRVCharacter& P) { P.Inventory.clear(); P.CraftingItem = "I_FOREIGN_RELIC"; },
         "Refugio: la salida pendiente no es un objeto basico."},
    };
    for (const FCase& C : Cases)
    {
        C.Edit(*Pawn);
        FString Error = "untouched";
        const bool bAdmitted = Pawn->CheckRefugeAdmission(Error);
        EXPECT_EQ(bAdmitted, C.Refusal == nullptr) << C.Label;
        EXPECT_EQ(Error, C.Refusal ? FString(C.Refusal) : FString("untouched")) << C.Label;
    }
}
