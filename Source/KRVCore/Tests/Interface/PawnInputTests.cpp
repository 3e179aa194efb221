// The survival pawn's input: the binding order, the local gate and the handlers, on an isolated
// world whose game mode records what the pawn's server calls forward.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "DrawDebugHelpers.h"
#include "Pawn/KRVRecordingGameMode.h"
#include "Pawn/KRVWallClock.h"
#include "Paths.h"
#include "Persistence/KRVWorldStore.h"
#include "WorldCollision.h"

namespace
{
// SetUp logs a local player into a standalone world and lets it possess a pawn, and tests then
// call the pawn's bound handlers directly. What those handlers send reaches the recording game
// mode at once, so TakeCalls can be read right after a Press without stepping the world.
class PawnInput : public testing::Test
{
protected:
    UGameInstance* GI = nullptr;
    UWorld* World = nullptr;
    APlayerController* PC = nullptr;
    AKRVCharacter* Pawn = nullptr;
    // The wall clock in seconds as the pawn sees it. It stands still unless a test changes it,
    // which makes limits of 0.0001 s testable.
    double Now = 1000.0;
    // Held by pointer so that SetUp decides when the replacement begins and TearDown when it ends.
    std::unique_ptr<FKRVScopedWallClock> Clock;

    void SetUp() override
    {
        EnsureEngine();
        FPhysicsModule::StartupModule();
        // The record is static and outlives a test, so calls from an earlier one must go.
        ARecordingGameMode::Calls.clear();
        // The lambda reads Now through the fixture at each query, so a later change of Now takes
        // effect.
        Clock = std::make_unique<FKRVScopedWallClock>([this] { return Now; });
        GI = NewObject<UGameInstance>();
        World = KRVLoopback::OpenWorld(GI, NM_Standalone, ARecordingGameMode::StaticClass());
        FString Error;
        PC = World->GetAuthGameMode()->Login(GI->CreateLocalPlayer(nullptr), ROLE_None, "", "", {}, Error);
        ASSERT_TRUE(PC) << Error;
        Pawn = World->SpawnActor<AKRVCharacter>(FVector(0, 0, 200), FRotator());
        // Possession is what gives the pawn its input component and bindings; the next line stops
        // the test if that did not happen.
        PC->Possess(Pawn);
        ASSERT_TRUE(Pawn->InputComponent);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, so the world may be missing
        // here.
        if (World && !World->IsGarbage())
            World->DestroyWorld(true);
        DestroyAllObjects();
        GEngine = nullptr;
        // Comes last, so that anything that reads the time during the teardown still gets the
        // fixed clock.
        Clock.reset();
    }
    ARecordingGameMode* GameMode() const { return World->GetAuthGameMode<ARecordingGameMode>(); }
    // The calls the pawn's handlers forwarded since the last look, without the pawn's name.
    TArray<FString> TakeCalls() { return TakeRecordedCalls(Pawn); }
    // Runs every binding of that action and event, as the input step does.
    void Press(const char* Action, EInputEvent Event = IE_Pressed)
    {
        // Without this flag a misspelt or removed action would look like a handler that sends
        // nothing, which many tests expect.
        bool bFound = false;
        for (const FInputActionBinding& B : Pawn->InputComponent->ActionBindings)
            if (B.ActionName == FName(Action) && B.KeyEvent == Event)
            {
                B.Handler();
                bFound = true;
            }
        // A failed assertion leaves only this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(bFound) << Action;
    }
    // Unlike Press it does not complain when no binding has that name, and it skips bindings
    // without a handler.
    void Axis(const char* Name, float Value)
    {
        for (const FInputAxisBinding& B : Pawn->InputComponent->AxisBindings)
            if (B.AxisName == FName(Name) && B.Handler)
                B.Handler(Value);
    }
    // Host conditions under which the pawn's combat actions are ready.
    void MakeCombatReady()
    {
        // These flags are set directly, without loading definitions or opening a store. A test
        // that uses them has to clear AuthorityActive and bOpen again before the world is
        // destroyed, as DodgeRequests does.
        Pawn->ProfileReady = true;
        GameMode()->bDefinitionsLoaded = true;
        GameMode()->AuthorityActive = true;
        GameMode()->Store->bOpen = true;
    }
};

// Turns each binding into a line of text, such as "Jump released", and compares the whole lists. A
// new, removed or reordered binding therefore needs a matching change in Expected.
TEST_F(PawnInput, BindingOrder)
{
    TArray<FString> Got;
    // The suffix marks bindings that also run while the game is paused.
    for (const FInputAxisBinding& B : Pawn->InputComponent->AxisBindings)
        Got.push_back(B.AxisName.ToString() + " axis" + (B.bExecuteWhenPaused ? " paused" : ""));
    for (const FInputActionBinding& B : Pawn->InputComponent->ActionBindings)
        Got.push_back(B.ActionName.ToString() + (B.KeyEvent == IE_Released ? " released" : " pressed") +
                      (B.bExecuteWhenPaused ? " paused" : ""));
    // The run from Quit to ResetOptions works while paused, and no other entry does. Jump, sprint,
    // crouch and guard have a release entry as well as a press, because they are held.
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
        "BuildMode pressed", "BuildFoundation pressed", "BuildWall pressed", "BuildFrame pressed", "BuildDoor pressed",
        "BuildChest pressed", "BuildRotate pressed", "CancelBuild pressed", "StorageNext pressed", "StorageSource pressed",
        "TransferOne pressed", "TransferStack pressed",
    };
    EXPECT_EQ(Got, Expected);

    // Every bound name has a key in the project's input settings.
    std::ifstream File(FPaths::Combine(FPaths::ProjectConfigDir(), "DefaultInput.ini"));
    ASSERT_TRUE(File);
    std::stringstream Text;
    Text << File.rdbuf();
    const std::string Ini = Text.str();
    std::set<std::string> Mapped;
    // Accepts names made of letters alone, so a bound name with a digit or underscore would be
    // reported as having no key.
    const std::regex Name(R"re((?:ActionName|AxisName)="([A-Za-z]+)")re");
    for (auto It = std::sregex_iterator(Ini.begin(), Ini.end(), Name); It != std::sregex_iterator(); ++It)
        Mapped.insert((*It)[1]);
    for (const FString& Line : Expected)
    {
        // Cuts at the first space: "Quit pressed paused" becomes "Quit".
        const FString Bound = Line.substr(0, Line.find(' '));
        // The check goes one way: names in the settings that nothing binds are not reported.
        EXPECT_TRUE(Mapped.count(Bound)) << Bound << " has no key in Config/DefaultInput.ini";
    }
}

// Input is refused while the slice panel or the local menu is open and for 0.15 s after either
// closes. The table sets both sources and asks the pawn directly, without pressing a key.
TEST_F(PawnInput, Gate)
{
    struct FCase
    {
        const char* What;
        bool bPanelOpen;
        // The time from which input is accepted again, on the same scale as Now.
        double PawnUnblock;
        bool bMenu;
        bool bMenuOpen;
        double MenuUnblock;
        bool bExpected;
    };
    const double T = Now;
    // A closing 0.1499 s ago gives 1000 - 0.1499 + 0.15 = 1000.0001, which is still ahead of the
    // clock, so input stays shut. At 0.15 s the sum is the present time and input is open, so the
    // limit itself counts as open. The "no menu" row marks the detached menu open and blocked far
    // into the future, which must not matter once the pawn has no menu.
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
    // Kept aside because one row clears the pawn's pointer, while the menu's own fields are still
    // written through this one.
    UKRVLocalMenu* Menu = Pawn->LocalMenu;
    for (const FCase& C : Cases)
    {
        // Each row sets all five fields, so none depends on the row before it.
        Pawn->SlicePanelOpen = C.bPanelOpen;
        Pawn->InputUnblockTime = C.PawnUnblock;
        Pawn->LocalMenu = C.bMenu ? Menu : nullptr;
        Menu->MenuOpen = C.bMenuOpen;
        Menu->InputUnblockTime = C.MenuUnblock;
        EXPECT_EQ(Pawn->CanAcceptGameplayInput(), C.bExpected) << C.What;
    }
    Pawn->LocalMenu = Menu;
}

// The combat sequence runs through the whole test, from 6 at the first guard to 13 at the last
// release. Inserting or removing a step that sends a combat request shifts each number after it.
TEST_F(PawnInput, Handlers)
{
    const FGuid Life = FGuid::NewGuid();
    // Combat requests carry this id, so the expected texts below are built from it.
    Pawn->Life = Life;
    const FString L = " " + Life.ToString() + " ";

    // Sequences: max(acknowledged, last sent) + 1.
    Pawn->CombatAck = 5;
    // The acknowledged number is the larger, so the first request gets max(5, 3) + 1 = 6. That
    // becomes the last one sent, and the next gets 7.
    Pawn->LastCombatSequenceSent = 3;
    Press("PracticeGuard");
    Press("PracticeGuard", IE_Released);
    EXPECT_EQ(TakeCalls(), (TArray<FString>{"Control 0" + L + "6", "Control 1" + L + "7"}));
    Pawn->SliceAck = 9;
    // Here the last number sent is the larger: max(9, 12) + 1 = 13, then 14. The slice sequence is
    // counted apart from the combat one.
    Pawn->LastSliceSequenceSent = 12;
    EXPECT_EQ(Pawn->NextSliceSequence(), 13);
    EXPECT_EQ(Pawn->NextSliceSequence(), 14);

    // The plain survival actions, one call each.
    struct FAction
    {
        const char* Action;
        FString Call;
    };
    // Crafting, equipping tools and gathering carry no sequence number. Spear and shield are
    // combat controls and continue the count with 8 and 9. Without a spear, UseTool is a gather
    // with a tool.
    const FAction Actions[] = {
        {"CraftAxe", "Craft I_STONE_AXE"}, {"CraftPick", "Craft I_STONE_PICK"}, {"CraftCord", "Craft I_CORD"},
        {"EquipAxe", "Equip I_STONE_AXE"}, {"EquipPick", "Equip I_STONE_PICK"}, {"EmptyHands", "Equip None"},
        {"UseTool", "Gather tool=1"},      {"Gather", "Gather tool=0"},          {"EquipSpear", "Control 3" + L + "8"},
        {"EquipShield", "Control 4" + L + "9"},
    };
    for (const FAction& A : Actions)
    {
        Press(A.Action);
        // Comparing the whole list also rules out a second call from the same key.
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
    // Read after the presses and still equal bit for bit, because nothing moves the time in
    // between.
    const FString Clock = Bits(Pawn->GetServerClockEstimate());
    // EmptyHands sends two requests, and their order matters: the combat control 2 goes out before
    // the hands are emptied.
    EXPECT_EQ(TakeCalls(), (TArray<FString>{"Attack 0" + L + "10 " + Clock, "Attack 1" + L + "11 " + Clock,
                                            "Control 2" + L + "12", "Equip None"}));
    Pawn->HasSpear = false;

    // Build mode without a preview sends nothing.
    Pawn->BuildMode = true;
    // The same key sent a gather before, so the silence comes from build mode and not from a
    // missing tool.
    Press("UseTool");
    EXPECT_TRUE(TakeCalls().empty());
    Pawn->BuildMode = false;

    // With the menu open every gameplay handler is inert; releases still go out.
    Pawn->LocalMenu->MenuOpen = true;
    // Each of these keys has a press handler that must look at the gate first.
    for (const char* Action : {"Gather", "UseTool", "CraftAxe", "EquipSpear", "PracticeGuard", "EmptyHands", "Jump"})
        Press(Action);
    EXPECT_TRUE(TakeCalls().empty());
    // Set directly, because the sprint key would be refused while the menu is open.
    Pawn->GetPracticeMovement()->SetSprintRequested(true);
    // If releases were blocked too, a key held down when the menu opened would leave the pawn
    // sprinting or guarding after it was let go.
    Press("PracticeSprint", IE_Released);
    Press("PracticeGuard", IE_Released);
    EXPECT_FALSE(Pawn->GetPracticeMovement()->bSprintRequested);
    // The number follows 12 without a gap, so the refused spear and guard presses above did not
    // use one up.
    EXPECT_EQ(TakeCalls(), TArray<FString>{"Control 1" + L + "13"});
    Press("PracticeSprint");
    EXPECT_FALSE(Pawn->GetPracticeMovement()->bSprintRequested);

    // Axes: dropped while closed 0.1499 s ago, scaled by the menu's sensitivity, inverted by InvertY.
    Pawn->LocalMenu->MenuOpen = false;
    // This gives 1000.0001, just ahead of the clock, so both axis values below must be lost and
    // not kept for later.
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
    // Rotation input adds up until it is consumed. Without the reset the inverted -0.5 would
    // cancel the earlier 0.5 and the result would be zero.
    PC->RotationInput = FRotator(0, 0, 0);
    Pawn->LocalMenu->Options.InvertY = true;
    Axis("LookUp", 1.f);
    EXPECT_FLOAT_EQ(PC->RotationInput.Pitch, -0.5f * PC->InputPitchScale);
}

// Checks what stops a dodge request and what a sent one contains. The refused rows come first, so
// the sequence number 1 in the last row also shows that refusals use up no number.
TEST_F(PawnInput, DodgeRequests)
{
    MakeCombatReady();
    Pawn->Life = FGuid::NewGuid();
    const FString L = " " + Pawn->Life.ToString() + " ";
    UKRVPracticeMovement* Move = Pawn->GetPracticeMovement();
    // Turned away from the default facing, so a dodge that ignored the pawn's rotation would have
    // the wrong direction.
    Pawn->SetActorRotation(FRotator(0, 90, 0));
    Pawn->Stamina = static_cast<float>(Pawn->MovementValues.DodgeStamina);

    struct FCase
    {
        const char* What;
        EMovementMode Mode;
        // The end of a running dodge; 1e9 lies far beyond the clock's 1000 and 0 lies in the past.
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
        // The cost is stored in a wider type than the stamina, so it is cast first to put the last
        // row exactly at the cost.
        Pawn->Stamina = static_cast<float>(Pawn->MovementValues.DodgeStamina) + C.StaminaDelta;
        Press("PracticeDodge");
        const TArray<FString> Calls = TakeCalls();
        EXPECT_EQ(Calls.size(), C.bSends ? 1u : 0u) << C.What;
        if (C.bSends && !Calls.empty())
        {
            // With no movement input the direction is the pawn's forward vector. It is compared by
            // its bits, so even a rounding difference would be noticed.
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
    // Actor and box are centred at height 265, the height of the pawn's eyes, so a level look
    // meets the box.
    auto* Box = NewObject<UBoxComponent>(Build, nullptr, "CampBox");
    // Extents are half sizes: the near face is at x = 130.
    Box->SetBoxExtent(FVector(20, 50, 50));
    Box->SetCollisionProfileName("BlockAll");
    Box->SetupAttachment(Build->GetRootComponent());
    // Traces cannot find a component before it is registered, and shape, collision and attachment
    // are set by then.
    Box->RegisterComponent();
    Build->BuildId = FGuid::NewGuid();
    // The request must repeat this revision, 4, and carry the construction sequence plus one, 6 +
    // 1 = 7.
    Build->Revision = 4;
    Pawn->ConstructionSequence = 6;
    PC->SetControlRotation(FRotator(0, 0, 0));

    ASSERT_EQ(Pawn->FindFocusedBuild(), Build);
    // The host searches for itself from the same pawn. Both searches have to agree, or the player
    // would aim at one piece and the host would see another.
    EXPECT_EQ(GameMode()->FindFocusedBuild(Pawn), Build->BuildId);
    Press("Gather");
    EXPECT_EQ(TakeCalls(), TArray<FString>{Printf("BuildInteract %s 4 7 cancel=0", Build->BuildId.ToString().c_str())});

    // A piece that ignores the channel is not a focus: the request is a plain gather.
    Box->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Ignore);
    // The box still blocks the other channels, so losing the focus shows that the search relies on
    // this one.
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
    // This test sets up its own engine state instead of using the fixture, because it needs a host
    // and a client world side by side.
    EnsureEngine();
    FPhysicsModule::StartupModule();
    ARecordingGameMode::Calls.clear();
    KRVLoopback::FHostAndClients Net{41};
    UWorld* Host = Net.Start(ARecordingGameMode::StaticClass(), AKRVCharacter::StaticClass(), 1);
    ASSERT_TRUE(Host);
    AKRVCharacter* Body = Net.HostPawn<AKRVCharacter>(0);
    ASSERT_TRUE(Body);
    // Set on the host's pawn alone; the client can learn both values only through the steps below.
    Body->ProfileReady = true;
    Body->Life = FGuid::NewGuid();
    Net.Step(10);
    // The client's own copy of the same pawn, which has the input bindings.
    AKRVCharacter* Mine = Net.Copy<AKRVCharacter>(0, 0);
    ASSERT_TRUE(Mine && Mine->InputComponent);
    ASSERT_TRUE(Mine->ProfileReady);
    // A falling pawn refuses to dodge, as DodgeRequests shows, so the client's copy is put into
    // walking first.
    Mine->GetPracticeMovement()->SetMovementMode(MOVE_Walking);
    // Drops whatever was recorded while joining, so the count below is about the dodge.
    ARecordingGameMode::Calls.clear();
    for (const FInputActionBinding& B : Mine->InputComponent->ActionBindings)
        if (B.ActionName == FName("PracticeDodge"))
            B.Handler();
    // No network step has run since the key, so the dodge began without an answer from the host.
    EXPECT_TRUE(Mine->GetPracticeMovement()->IsDodging());
    EXPECT_EQ(Mine->PendingDodgeSequence, 1);
    Net.Step(10);
    ASSERT_EQ(ARecordingGameMode::Calls.size(), 1u);
    EXPECT_NE(ARecordingGameMode::Calls[0].find(" Dodge "), FString::npos) << ARecordingGameMode::Calls[0];
    // The id is read from the host's pawn but was sent by the client, so it also proves that the
    // id had reached the client.
    EXPECT_NE(ARecordingGameMode::Calls[0].find(Body->Life.ToString() + " 1"), FString::npos) << ARecordingGameMode::Calls[0];
    EXPECT_FALSE(Body->GetPracticeMovement()->IsDodging());
    // Clients go first, then the host's world, then the remaining objects; the engine pointer is
    // cleared last.
    Net.DestroyClients();
    Host->DestroyWorld(true);
    DestroyAllObjects();
    GEngine = nullptr;
}
} // namespace

namespace
{
// The camp keys and the placement preview, on the same recording world (no ground: a view that
// meets nothing aims at the slab's plane z -10).
class CampInput : public PawnInput
{
protected:
    // Eyes at Eyes, looking along Direction.
    void Look(const FVector& Eyes, const FVector& Direction)
    {
        // The eyes are 65 above the pawn's location, so the pawn is placed that much lower.
        Pawn->SetActorLocation(Eyes - FVector(0, 0, 65.0));
        PC->SetControlRotation(Direction.Rotation());
    }
    // Each stack gets a new instance id, so two stacks of the same item can still be told apart.
    static FKRVStack Stack(const char* ItemId, int32 Count, float Durability = 0.f)
    {
        FKRVStack S;
        S.ItemId = FName(ItemId);
        S.Count = Count;
        S.Durability = Durability;
        S.InstanceId = FGuid::NewGuid();
        return S;
    }
    // Clears the record inside the call expression, so a field the preview fails to set cannot
    // keep a value from an earlier preview.
    bool Preview(FKRVBuildRecord& Out) { return Pawn->UpdateCampPreview(Out = FKRVBuildRecord()); }
    // Takes the record by value and gives it a new id, so a caller's record can be shown more than
    // once without two pieces sharing an id.
    AKRVBuildActor* Show(FKRVBuildRecord Record)
    {
        Record.Id = FGuid::NewGuid();
        FActorSpawnParameters Params;
        // Without this setting the piece might not be spawned when something already stands at
        // that place.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AKRVBuildActor* Actor = World->SpawnActor<AKRVBuildActor>(Params);
        Actor->ApplyBuildRecord(Record);
        return Actor;
    }
};
} // namespace

TEST_F(CampInput, Preview)
{
    FKRVBuildRecord R;
    // No hit: the slab's plane.
    Look(FVector(-2000, 1000, 165), FVector(0, 0.6, -0.8));
    // The view drops from 165 to -10, which is 175 at 0.8 per unit, so it travels 218.75 and meets
    // the plane at (-2000, 1131.25). That point belongs to cell (-5, 3).
    ASSERT_TRUE(Preview(R));
    EXPECT_EQ(R.Definition, FName("B_FOUNDATION_WOOD"));
    EXPECT_EQ(std::tuple(R.CellX, R.CellY, R.Rotation, R.OffsetX, R.OffsetY), std::tuple(-5, 3, 0, 0, 0));

    // The sky, or the plane too far: no preview, and the tool places nothing.
    Pawn->BuildMode = true;
    // This slope would need roughly 175 / 0.04 = 4,375 cm to reach the plane.
    Look(FVector(-2000, 1000, 165), FVector(0, 1, -0.04));
    EXPECT_FALSE(Preview(R));
    // From 700 the way down is 710 / 0.8 = 887.5 cm.
    Look(FVector(-2000, 1000, 700), FVector(0, 0.6, -0.8));
    EXPECT_FALSE(Preview(R)) << "beyond 600 cm";
    Press("UseTool");
    EXPECT_TRUE(TakeCalls().empty());

    // A chest shifts one step per axis, halves upward; other pieces never shift; the quarter applies.
    Pawn->SelectedBuild = FName("B_CHEST_SMALL");
    Pawn->BuildQuarter = 2;
    const FVector Eyes(-1950, 1000, 165);
    // The direction leads from the eyes to a chosen point on the plane, about 339 cm away and so
    // within reach.
    Look(Eyes, FVector(-1950, 1290, -10) - Eyes);
    ASSERT_TRUE(Preview(R));
    EXPECT_EQ(std::tuple(R.CellX, R.CellY, R.Rotation, R.OffsetX, R.OffsetY), std::tuple(-5, 3, 2, 1, 1));
    Press("UseTool");
    // The request repeats the preview just checked: cell -5 3, quarter 2, offsets 1 1.
    EXPECT_EQ(TakeCalls(), TArray<FString>{"PlaceBuild B_CHEST_SMALL -5 3 2 1 1 1"});
    Pawn->SelectedBuild = FName("B_WALL_WOOD");
    // Same view and quarter as for the chest, so the missing shift comes from the kind of piece.
    ASSERT_TRUE(Preview(R));
    EXPECT_EQ(std::tuple(R.OffsetX, R.OffsetY), std::tuple(0, 0));

    // A station's shift depends on its extent along each world axis (swapped at odd quarters).
    for (const auto& [Id, Def] : GetBuildDefinitions())
    {
        if (Def.StationId.IsNone())
            continue;
        Pawn->SelectedBuild = Id;
        // Two quarters are enough, as a half turn leaves the extents along the axes the same.
        for (int32 Quarter : {0, 1})
        {
            Pawn->BuildQuarter = Quarter;
            ASSERT_TRUE(Preview(R));
            const double Ex = Quarter ? Def.Dimensions.Y : Def.Dimensions.X;
            const double Ey = Quarter ? Def.Dimensions.X : Def.Dimensions.Y;
            // A step is possible when the piece is at most about 200 wide along the axis: 200
            // gives floor(2 - 1 + 0.0001) = 1, while 240 gives floor(0.8001) = 0. The small addend
            // keeps rounding from losing a piece that just fits.
            EXPECT_EQ(R.OffsetX, std::floor(2 - Ex / 200 + 0.0001) >= 1 ? 1 : 0) << Id.ToString() << Quarter;
            EXPECT_EQ(R.OffsetY, std::floor(2 - Ey / 200 + 0.0001) >= 1 ? 1 : 0) << Id.ToString() << Quarter;
        }
    }

    // Looking at a piece snaps to its cell; a door takes a frame's quarter.
    FKRVBuildRecord Frame;
    Frame.Definition = FName("B_DOOR_FRAME_WOOD");
    Frame.CellX = -6;
    Frame.CellY = 4;
    // Differs from the quarter chosen by hand below, so the result tells which of the two was
    // used.
    Frame.Rotation = 3;
    Frame.Stage = FName("Complete");
    AKRVBuildActor* FrameActor = Show(Frame);
    const FBox Box = FrameActor->GetComponentsBoundingBox(true);
    const FVector Aim = Box.GetCenter() + FVector(0, 0, 120);
    Look(Aim + FVector(0, -250, 0), FVector(0, 1, 0));
    Pawn->SelectedBuild = FName("B_DOOR_WOOD");
    Pawn->BuildQuarter = 1;
    ASSERT_TRUE(Preview(R));
    // The cell comes from the frame in view and the quarter 3 from its record, not the selected 1.
    EXPECT_EQ(std::tuple(R.CellX, R.CellY, R.Rotation), std::tuple(-6, 4, 3));
    Pawn->SelectedBuild = FName("B_WALL_WOOD");
    ASSERT_TRUE(Preview(R));
    EXPECT_EQ(R.Rotation, 1) << "only a door takes the frame's quarter";

    // Build mode's overlay: the parcel's twelve edges, then the previewed wall's eight.
    TakePendingDebugLines(World);
    Pawn->BuildMode = true;
    Pawn->DrawCampOverlay();
    const TArray<FDebugLineRecord> Lines = TakePendingDebugLines(World);
    ASSERT_EQ(Num(Lines), 12 + 8);
    EXPECT_EQ(Lines[0].Thickness, 3.f);
    // The parcel's lines are 0 to 11, so 12 is the first line of the wall. It is as thick as the
    // parcel's, and the one after it is thinner.
    EXPECT_EQ(Lines[12].Thickness, 3.f);
    EXPECT_EQ(Lines[13].Thickness, 2.f);
    EXPECT_EQ(Lines[13].Start.Z, 340.0) << "a vertical edge from the top";
    for (const FDebugLineRecord& Line : Lines)
        EXPECT_EQ(Line.Color, FLinearColor::FromSRGBColor(FColor::Yellow));

    // Without a controller there is no preview.
    PC->UnPossess();
    EXPECT_FALSE(Preview(R));
}

// Goes through the camp keys in one sequence: build mode, cancelling, the inventory alone, an open
// chest, and last the closed gate. Fields set in one part stay in force for the next.
TEST_F(CampInput, Handlers)
{
    // Build mode keys.
    Press("BuildMode");
    EXPECT_TRUE(Pawn->BuildMode);
    Press("BuildMode");
    EXPECT_FALSE(Pawn->BuildMode);
    for (const auto& [Action, Kind] : {std::pair{"BuildFoundation", "B_FOUNDATION_WOOD"}, {"BuildWall", "B_WALL_WOOD"},
                                       {"BuildFrame", "B_DOOR_FRAME_WOOD"}, {"BuildDoor", "B_DOOR_WOOD"},
                                       {"BuildChest", "B_CHEST_SMALL"}})
    {
        // Switched off before each key, so the key itself has to turn build mode on.
        Pawn->BuildMode = false;
        Press(Action);
        EXPECT_EQ(Pawn->SelectedBuild, FName(Kind)) << Action;
        EXPECT_TRUE(Pawn->BuildMode) << Action;
    }
    // The quarter starts at 0 and wraps after 3.
    for (int32 Expected : {1, 2, 3, 0})
    {
        Press("BuildRotate");
        EXPECT_EQ(Pawn->BuildQuarter, Expected);
    }

    // Cancel: only with a focused piece.
    Pawn->ConstructionSequence = 4;
    Press("CancelBuild");
    // Without a focus no number is used up either: the cancel below gets 4 + 1 = 5.
    EXPECT_TRUE(TakeCalls().empty());
    FKRVBuildRecord Wall;
    Wall.Definition = FName("B_WALL_WOOD");
    Wall.Revision = 3;
    AKRVBuildActor* Piece = Show(Wall);
    const FBox Box = Piece->GetComponentsBoundingBox(true);
    Look(Box.GetCenter() + FVector(0, -150, 0), FVector(0, 1, 0));
    ASSERT_EQ(Pawn->FindFocusedBuild(), Piece);
    Press("CancelBuild");
    // The same request as an interaction through Gather, told apart by cancel=1, with the piece's
    // revision 3.
    EXPECT_EQ(TakeCalls(), TArray<FString>{Printf("BuildInteract %s 3 5 cancel=1", Piece->BuildId.ToString().c_str())});

    // The inventory view without a chest: next wraps, transfer-one repairs the selection.
    Pawn->BuildMode = false;
    Pawn->InventoryViewOpen = true;
    Pawn->Inventory = {Stack("I_STONE_AXE", 1, 50.f), Stack("I_WOOD", 4), Stack("I_FIBER", 2)};
    Pawn->StorageSequence = 8;
    // The first press moves to index 1 and the third wraps from 2 back to 0, which leaves the
    // damaged axe selected for the repair.
    for (int32 Expected : {1, 2, 0})
    {
        Press("StorageNext");
        EXPECT_EQ(Pawn->SelectedInstance, Pawn->Inventory[Expected].InstanceId);
    }
    Press("TransferOne");
    // The repair names the durability the player saw, bit for bit, and the storage sequence 8 + 1
    // = 9.
    EXPECT_EQ(TakeCalls(), TArray<FString>{Printf("Repair %s %s 9", Pawn->Inventory[0].InstanceId.ToString().c_str(), Bits(50.f).c_str())});
    Press("TransferStack");
    Press("StorageSource");
    EXPECT_TRUE(TakeCalls().empty()) << "no view: no transfer";
    EXPECT_FALSE(Pawn->StorageFromChest);
    // Stays on from here to the end, so the transfers below also show that build mode does not
    // block an open chest.
    Pawn->BuildMode = true;
    Press("TransferOne");
    EXPECT_TRUE(TakeCalls().empty()) << "no repair in build mode";

    // An open view: cursor, source and transfers, the cursor clamped to the list.
    Pawn->OpenChest = FGuid::NewGuid();
    Pawn->ChestRevision = 6;
    Pawn->ChestContents = {Stack("I_STONE", 5)};
    // Far past the three stacks, so the transfers must fall back to the last one, index 2.
    Pawn->StorageCursor = 7;
    Press("TransferStack");
    Press("TransferOne");
    const FString Chest = Pawn->OpenChest.ToString();
    const FString Last = Pawn->Inventory[2].InstanceId.ToString();
    // The counts are 2 for the whole fiber stack and 1 for a single item, and the final 1 means
    // out of the inventory. Both requests carry 9: sending does not advance the storage sequence,
    // unlike the combat one.
    EXPECT_EQ(TakeCalls(), (TArray<FString>{Printf("Storage %s 6 9 %s 2 1", Chest.c_str(), Last.c_str()),
                                            Printf("Storage %s 6 9 %s 1 1", Chest.c_str(), Last.c_str())}));
    Press("StorageNext");
    // The transfers limited the index for their own use but left the cursor at 7. Had they stored
    // 2, the next press would give 0.
    EXPECT_EQ(Pawn->StorageCursor, 2) << "(7 + 1) mod 3";
    Press("StorageSource");
    EXPECT_TRUE(Pawn->StorageFromChest);
    // Changing the source restarts at the first stack, since the old position belongs to another
    // list.
    EXPECT_EQ(Pawn->StorageCursor, 0);
    Press("TransferStack");
    // The whole stack of 5 is moved, and the final 0 marks the chest as its source.
    EXPECT_EQ(TakeCalls(), TArray<FString>{Printf("Storage %s 6 9 %s 5 0", Chest.c_str(),
                                                  Pawn->ChestContents[0].InstanceId.ToString().c_str())});
    Pawn->ChestContents.clear();
    // With an empty list there is nothing to take the cursor modulo of, so it must stay at 0.
    Press("StorageNext");
    Press("TransferOne");
    EXPECT_TRUE(TakeCalls().empty()) << "an empty list sends nothing";
    EXPECT_EQ(Pawn->StorageCursor, 0);

    // The gate refuses every camp key.
    Pawn->SlicePanelOpen = true;
    const bool bMode = Pawn->BuildMode;
    // The state is chosen so that an ungated key shows: rotating would leave quarter 0, and
    // StorageSource would switch back to the inventory.
    for (const char* Action : {"BuildMode", "BuildRotate", "BuildWall", "CancelBuild", "StorageSource", "TransferOne"})
        Press(Action);
    EXPECT_EQ(Pawn->BuildMode, bMode);
    EXPECT_EQ(Pawn->BuildQuarter, 0);
    EXPECT_TRUE(Pawn->StorageFromChest);
    EXPECT_TRUE(TakeCalls().empty());
}

// Tests two lookups over a plain list of stacks, by exact durability and by instance id. Neither
// needs a world, so the pawn is created on its own.
TEST(CampInputProbe, KeptInstanceAndStoneAxe)
{
    AKRVCharacter* Pawn = NewObject<AKRVCharacter>();
    EXPECT_FALSE(Pawn->CampProbeKeptInstance.IsValid());
    FKRVStack Axe;
    Axe.ItemId = FName("I_STONE_AXE");
    Axe.InstanceId = FGuid(1, 2, 3, 4);
    // Floats near 120 are about 7.6e-6 apart, so this value stays distinct from 120 when stored.
    Axe.Durability = 119.99999f;
    FKRVStack Exact = Axe;
    Exact.InstanceId = FGuid(1, 2, 3, 5);
    Exact.Durability = 120.0f;
    // The near miss comes first, so a search with a tolerance would return the wrong element.
    const TArray<FKRVStack> List = {Axe, Exact};
    EXPECT_EQ(FindProbeStoneAxe(List), &List[1]) << "119.99999f is not 120";
    EXPECT_EQ(FindProbeStoneAxe({}), nullptr);
    // The pawn has no kept instance yet, and an invalid id must not match a stack.
    EXPECT_EQ(FindStackByInstance(List, *Pawn), nullptr);
    // The first three ids differ from the second stack's in one part each, so skipping any of
    // those parts in the comparison would give a false match. The fourth differs in the last part
    // and is the first stack's own id.
    for (const FGuid& Near : {FGuid(0, 2, 3, 5), FGuid(1, 0, 3, 5), FGuid(1, 2, 0, 5), FGuid(1, 2, 3, 4)})
    {
        Pawn->CampProbeKeptInstance = Near;
        const FKRVStack* Found = FindStackByInstance(List, *Pawn);
        EXPECT_EQ(Found, Near == Axe.InstanceId ? &List[0] : nullptr);
    }
    Pawn->CampProbeKeptInstance = Exact.InstanceId;
    EXPECT_EQ(FindStackByInstance(List, *Pawn), &List[1]);
    // There is no fixture here to clean up the created pawn.
    DestroyAllObjects();
}
