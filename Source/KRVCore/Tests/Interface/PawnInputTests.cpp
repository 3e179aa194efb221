// The survival pawn's input: the binding order, the local gate and the handlers, on an isolated
// world whose game mode records what the pawn's server calls forward.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "Authority/KRVSliceActors.h"
#include "Pawn/KRVRecordingGameMode.h"
#include "Pawn/KRVWallClock.h"
#include "Paths.h"
#include "Persistence/KRVWorldStore.h"
#include "WorldCollision.h"

namespace
{
class PawnInput : public testing::Test
{
protected:
    UGameInstance* GI = nullptr;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    AKRVCharacter* Pawn = nullptr;
    double Now = 1000.0;
    std::unique_ptr<FKRVScopedWallClock> Clock;

    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        ARecordingGameMode::Calls.clear();
        Clock = std::make_unique<FKRVScopedWallClock>([this] { return Now; });
        GI = NewObject<UGameInstance>();
        World = KRVLoopback::OpenWorld(GI, NM_Standalone, ARecordingGameMode::StaticClass());
        FString Error;
        PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        ASSERT_TRUE(PC) << Error;
        Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 200), FRotator());
        PC->Possess(Pawn);
        ASSERT_TRUE(Pawn->InputComponent);
    }
    void TearDown() override
    {
        if (World && !World->IsGarbage())
            World->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
        Clock.reset();
    }
    ARecordingGameMode* GameMode() const { return World->GetAuthGameMode<ARecordingGameMode>(); }
    // The calls the pawn's handlers forwarded since the last look, without the pawn's name.
    TArray<FString> TakeCalls()
    {
        TArray<FString> Out;
        for (const FString& Call : ARecordingGameMode::Calls)
            Out.push_back(Call.substr(Pawn->GetName().size() + 1));
        ARecordingGameMode::Calls.clear();
        return Out;
    }
    // Runs every binding of that action and event, as the input step does.
    void Press(const char* Action, EInputEvent Event = IE_Pressed)
    {
        bool bFound = false;
        for (const FInputActionBinding& B : Pawn->InputComponent->ActionBindings)
            if (B.ActionName == FName(Action) && B.KeyEvent == Event)
            {
                B.Handler();
                bFound = true;
            }
        ASSERT_TRUE(bFound) << Action;
    }
    void Axis(const char* Name, float Value)
    {
        for (const FInputAxisBinding& B : Pawn->InputComponent->AxisBindings)
            if (B.AxisName == FName(Name) && B.Handler)
                B.Handler(Value);
    }
    // Host conditions under which the pawn's combat actions are ready.
    void MakeCombatReady()
    {
        Pawn->ProfileReady = true;
        GameMode()->bDefinitionsLoaded = true;
        GameMode()->AuthorityActive = true;
        GameMode()->Store->bOpen = true;
    }
};

TEST_F(PawnInput, BindingOrder)
{
    TArray<FString> Got;
    for (const FInputAxisBinding& B : Pawn->InputComponent->AxisBindings)
        Got.push_back(B.AxisName.ToString() + " axis" + (B.bExecuteWhenPaused ? " paused" : ""));
    for (const FInputActionBinding& B : Pawn->InputComponent->ActionBindings)
        Got.push_back(B.ActionName.ToString() + (B.KeyEvent == IE_Released ? " released" : " pressed") +
                      (B.bExecuteWhenPaused ? " paused" : ""));
    const TArray<FString> Expected = {
        "MoveForward axis", "MoveRight axis", "Turn axis", "LookUp axis",
        "Jump pressed", "Jump released", "PracticeSprint pressed", "PracticeSprint released",
        "PracticeCrouch pressed", "PracticeCrouch released", "PracticeDodge pressed", "SurvivalHeavy pressed",
        "PracticeGuard pressed", "PracticeGuard released", "EquipSpear pressed", "EquipShield pressed",
        "Gather pressed", "Inventory pressed", "CraftAxe pressed", "CraftPick pressed", "CraftCord pressed",
        "EquipAxe pressed", "EquipPick pressed", "EmptyHands pressed", "UseTool pressed",
        "SlicePanel pressed", "SliceNext pressed", "SlicePrevious pressed", "SliceLeft pressed", "SliceRight pressed",
        "SliceActivate pressed", "SliceConfirmTarget pressed", "FirstSessionGuide pressed", "SliceTextLarger pressed",
        "SliceTextSmaller pressed", "Quit pressed paused", "Save pressed paused", "MenuExit pressed paused",
        "LocalOptions pressed paused", "SensitivityDown pressed paused", "SensitivityUp pressed paused",
        "InvertLook pressed paused", "CycleFPS pressed paused", "ResetOptions pressed paused",
    };
    EXPECT_EQ(Got, Expected);

    // Every bound name has a key in the project's input settings.
    std::ifstream File(FPaths::Combine(FPaths::ProjectConfigDir(), "DefaultInput.ini"));
    ASSERT_TRUE(File);
    std::stringstream Text;
    Text << File.rdbuf();
    const std::string Ini = Text.str();
    std::set<std::string> Mapped;
    const std::regex Name(R"re((?:ActionName|AxisName)="([A-Za-z]+)")re");
    for (auto It = std::sregex_iterator(Ini.begin(), Ini.end(), Name); It != std::sregex_iterator(); ++It)
        Mapped.insert((*It)[1]);
    for (const FString& Line : Expected)
    {
        const FString Bound = Line.substr(0, Line.find(' '));
        EXPECT_TRUE(Mapped.count(Bound)) << Bound << " has no key in Config/DefaultInput.ini";
    }
}

TEST_F(PawnInput, Gate)
{
    struct FCase
    {
        const char* What;
        bool bPanelOpen;
        double PawnUnblock;
        bool bMenu;
        bool bMenuOpen;
        double MenuUnblock;
        bool bExpected;
    };
    const double T = Now;
    const FCase Cases[] = {
        {"all closed", false, 0.0, true, false, -100.0, true},
        {"slice panel open", true, 0.0, true, false, -100.0, false},
        {"panel closed 0.1499 s ago", false, T - 0.1499 + 0.15, true, false, -100.0, false},
        {"panel closed 0.15 s ago", false, T - 0.15 + 0.15, true, false, -100.0, true},
        {"no menu", false, 0.0, false, true, 1e9, true},
        {"menu open", false, 0.0, true, true, -100.0, false},
        {"menu closed 0.1499 s ago", false, 0.0, true, false, T - 0.1499 + 0.15, false},
        {"menu closed 0.15 s ago", false, 0.0, true, false, T - 0.15 + 0.15, true},
    };
    UKRVLocalMenu* Menu = Pawn->LocalMenu;
    for (const FCase& C : Cases)
    {
        Pawn->SlicePanelOpen = C.bPanelOpen;
        Pawn->InputUnblockTime = C.PawnUnblock;
        Pawn->LocalMenu = C.bMenu ? Menu : nullptr;
        Menu->MenuOpen = C.bMenuOpen;
        Menu->InputUnblockTime = C.MenuUnblock;
        EXPECT_EQ(Pawn->CanAcceptGameplayInput(), C.bExpected) << C.What;
    }
    Pawn->LocalMenu = Menu;
}

TEST_F(PawnInput, Handlers)
{
    const FGuid Life = FGuid::NewGuid();
    Pawn->Life = Life;
    const FString L = " " + Life.ToString() + " ";

    // Sequences: max(acknowledged, last sent) + 1.
    Pawn->CombatAck = 5;
    Pawn->LastCombatSequenceSent = 3;
    Press("PracticeGuard");
    Press("PracticeGuard", IE_Released);
    EXPECT_EQ(TakeCalls(), (TArray<FString>{"Control 0" + L + "6", "Control 1" + L + "7"}));
    Pawn->SliceAck = 9;
    Pawn->LastSliceSequenceSent = 12;
    EXPECT_EQ(Pawn->NextSliceSequence(), 13);
    EXPECT_EQ(Pawn->NextSliceSequence(), 14);

    // The plain survival actions, one call each.
    struct FAction
    {
        const char* Action;
        FString Call;
    };
    const FAction Actions[] = {
        {"CraftAxe", "Craft I_STONE_AXE"}, {"CraftPick", "Craft I_STONE_PICK"}, {"CraftCord", "Craft I_CORD"},
        {"EquipAxe", "Equip I_STONE_AXE"}, {"EquipPick", "Equip I_STONE_PICK"}, {"EmptyHands", "Equip None"},
        {"UseTool", "Gather tool=1"},      {"Gather", "Gather tool=0"},          {"EquipSpear", "Control 3" + L + "8"},
        {"EquipShield", "Control 4" + L + "9"},
    };
    for (const FAction& A : Actions)
    {
        Press(A.Action);
        EXPECT_EQ(TakeCalls(), TArray<FString>{A.Call}) << A.Action;
    }
    const bool bInventory = Pawn->InventoryViewOpen;
    Press("Inventory");
    EXPECT_NE(Pawn->InventoryViewOpen, bInventory);

    // With a spear: the tool is a light thrust, the heavy attack a strong one, empty hands cancel first.
    Pawn->HasSpear = true;
    Press("UseTool");
    Press("SurvivalHeavy");
    Press("EmptyHands");
    const FString Clock = Bits(Pawn->GetServerClockEstimate());
    EXPECT_EQ(TakeCalls(), (TArray<FString>{"Attack 0" + L + "10 " + Clock, "Attack 1" + L + "11 " + Clock,
                                            "Control 2" + L + "12", "Equip None"}));
    Pawn->HasSpear = false;

    // Build mode without a preview sends nothing.
    Pawn->BuildMode = true;
    Press("UseTool");
    EXPECT_TRUE(TakeCalls().empty());
    Pawn->BuildMode = false;

    // With the menu open every gameplay handler is inert; releases still go out.
    Pawn->LocalMenu->MenuOpen = true;
    for (const char* Action : {"Gather", "UseTool", "CraftAxe", "EquipSpear", "PracticeGuard", "EmptyHands", "Jump"})
        Press(Action);
    EXPECT_TRUE(TakeCalls().empty());
    Pawn->GetPracticeMovement()->SetSprintRequested(true);
    Press("PracticeSprint", IE_Released);
    Press("PracticeGuard", IE_Released);
    EXPECT_FALSE(Pawn->GetPracticeMovement()->bSprintRequested);
    EXPECT_EQ(TakeCalls(), TArray<FString>{"Control 1" + L + "13"});
    Press("PracticeSprint");
    EXPECT_FALSE(Pawn->GetPracticeMovement()->bSprintRequested);

    // Axes: dropped while closed 0.1499 s ago, scaled by the menu's sensitivity, inverted by InvertY.
    Pawn->LocalMenu->MenuOpen = false;
    Pawn->LocalMenu->InputUnblockTime = Now - 0.1499 + 0.15;
    Axis("Turn", 1.f);
    Axis("LookUp", 1.f);
    EXPECT_EQ(PC->RotationInput, FRotator(0, 0, 0));
    Pawn->LocalMenu->InputUnblockTime = Now - 0.15 + 0.15;
    Pawn->LocalMenu->Options.MouseSensitivity = 0.5;
    Axis("Turn", 1.f);
    EXPECT_FLOAT_EQ(PC->RotationInput.Yaw, 0.5f * PC->InputYawScale);
    Axis("LookUp", 1.f);
    EXPECT_FLOAT_EQ(PC->RotationInput.Pitch, 0.5f * PC->InputPitchScale);
    PC->RotationInput = FRotator(0, 0, 0);
    Pawn->LocalMenu->Options.InvertY = true;
    Axis("LookUp", 1.f);
    EXPECT_FLOAT_EQ(PC->RotationInput.Pitch, -0.5f * PC->InputPitchScale);
}

TEST_F(PawnInput, DodgeRequests)
{
    MakeCombatReady();
    Pawn->Life = FGuid::NewGuid();
    const FString L = " " + Pawn->Life.ToString() + " ";
    UKRVPracticeMovement* Move = Pawn->GetPracticeMovement();
    Pawn->SetActorRotation(FRotator(0, 90, 0));
    Pawn->Stamina = static_cast<float>(Pawn->MovementValues.DodgeStamina);

    struct FCase
    {
        const char* What;
        EMovementMode Mode;
        double DodgeUntil;
        float StaminaDelta;
        bool bSends;
    };
    const FCase Cases[] = {
        {"falling", MOVE_Falling, 0.0, 0.f, false},
        {"already dodging", MOVE_Walking, 1e9, 0.f, false},
        {"stamina 2e-6 below the cost", MOVE_Walking, 0.0, -2e-6f, false},
        {"stamina at the cost, no input: along the facing", MOVE_Walking, 0.0, 0.f, true},
    };
    for (const FCase& C : Cases)
    {
        Move->SetMovementMode(C.Mode);
        Pawn->DodgeUntil = C.DodgeUntil;
        Pawn->Stamina = static_cast<float>(Pawn->MovementValues.DodgeStamina) + C.StaminaDelta;
        Press("PracticeDodge");
        const TArray<FString> Calls = TakeCalls();
        EXPECT_EQ(Calls.size(), C.bSends ? 1u : 0u) << C.What;
        if (C.bSends && !Calls.empty())
        {
            const FVector F = Pawn->GetRootComponent()->GetForwardVector();
            EXPECT_EQ(Calls[0], Printf("Dodge %s %s %s%s1", Bits(F.X).c_str(), Bits(F.Y).c_str(), Bits(F.Z).c_str(), L.c_str()));
            EXPECT_EQ(Pawn->PendingDodgeSequence, 1);
            EXPECT_EQ(Pawn->LastCombatSequenceSent, 1);
        }
    }
    // The host's own pawn never starts the dodge locally: the committed record does.
    EXPECT_FALSE(Move->IsDodging());
    // The store was never opened: nothing may try to commit into it at teardown.
    GameMode()->AuthorityActive = false;
    GameMode()->Store->bOpen = false;
}

TEST_F(PawnInput, GatherAtACampPiece)
{
    // A piece that blocks the "Camp" channel right in front of the eyes.
    AKRVBuildActor* Build = World->SpawnActor<AKRVBuildActor>(FVector(150, 0, 265), FRotator());
    auto* Box = NewObject<UBoxComponent>(Build, nullptr, "CampBox");
    Box->SetBoxExtent(FVector(20, 50, 50));
    Box->SetCollisionProfileName("BlockAll");
    Box->SetupAttachment(Build->GetRootComponent());
    Box->RegisterComponent();
    Build->BuildId = FGuid::NewGuid();
    Build->Revision = 4;
    Pawn->ConstructionSequence = 6;
    PC->SetControlRotation(FRotator(0, 0, 0));

    ASSERT_EQ(Pawn->FindFocusedBuild(), Build);
    EXPECT_EQ(GameMode()->FindFocusedBuild(Pawn), Build->BuildId);
    Press("Gather");
    EXPECT_EQ(TakeCalls(), TArray<FString>{Printf("BuildInteract %s 4 7 cancel=0", Build->BuildId.ToString().c_str())});

    // A piece that ignores the channel is not a focus: the request is a plain gather.
    Box->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Ignore);
    EXPECT_FALSE(Pawn->FindFocusedBuild());
    Press("Gather");
    EXPECT_EQ(TakeCalls(), TArray<FString>{"Gather tool=0"});
}
} // namespace

namespace
{
// A joined client predicts its dodge at once and sends it; the host only records the request.
TEST(PawnInputNet, ClientStartsItsDodgeLocally)
{
    EnsureEngine();
    FPhysicsModule::StartupModule();
    ARecordingGameMode::Calls.clear();
    KRVLoopback::FHostAndClients Net{41};
    UWorld* Host = Net.Start(ARecordingGameMode::StaticClass(), AKRVCharacter::StaticClass(), 1);
    ASSERT_TRUE(Host);
    AKRVCharacter* Body = Net.HostPawn<AKRVCharacter>(0);
    ASSERT_TRUE(Body);
    Body->ProfileReady = true;
    Body->Life = FGuid::NewGuid();
    Net.Step(10);
    AKRVCharacter* Mine = Net.Copy<AKRVCharacter>(0, 0);
    ASSERT_TRUE(Mine && Mine->InputComponent);
    ASSERT_TRUE(Mine->ProfileReady);
    Mine->GetPracticeMovement()->SetMovementMode(MOVE_Walking);
    ARecordingGameMode::Calls.clear();
    for (const FInputActionBinding& B : Mine->InputComponent->ActionBindings)
        if (B.ActionName == FName("PracticeDodge"))
            B.Handler();
    EXPECT_TRUE(Mine->GetPracticeMovement()->IsDodging());
    EXPECT_EQ(Mine->PendingDodgeSequence, 1);
    Net.Step(10);
    ASSERT_EQ(ARecordingGameMode::Calls.size(), 1u);
    EXPECT_NE(ARecordingGameMode::Calls[0].find(" Dodge "), FString::npos) << ARecordingGameMode::Calls[0];
    EXPECT_NE(ARecordingGameMode::Calls[0].find(Body->Life.ToString() + " 1"), FString::npos) << ARecordingGameMode::Calls[0];
    EXPECT_FALSE(Body->GetPracticeMovement()->IsDodging());
    Net.DestroyClients();
    Host->DestroyWorld(true);
    DestroyAllObjects();
    GEngine = nullptr;
}
} // namespace
