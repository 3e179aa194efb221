// The practice pawn's requests and the practice mode's rounds, thrusts and report, on a listen host
// with clients over the loopback network.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Practice/KRVPracticeFixture.h"

namespace
{
constexpr int64 MaxInt64 = std::numeric_limits<int64>::max();
constexpr int64 MinInt64 = std::numeric_limits<int64>::min();
const double NaN = std::numeric_limits<double>::quiet_NaN();

class PracticePawn : public FKRVPracticeArenaTest
{
};
class PracticeMode : public FKRVPracticeArenaTest
{
};

AStaticMeshActor* SpawnWall(UWorld* World, const FVector& At, const FVector& Scale)
{
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    auto* Wall = World->SpawnActor<AStaticMeshActor>(AStaticMeshActor::StaticClass(), FTransform(FRotator(), At), Params);
    Wall->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
    Wall->SetActorScale3D(Scale);
    return Wall;
}
} // namespace

// The action gate, the refusals of every call and their sentences, the rewind of the last
// accepted attack, a local dodge the host refuses, the crouched view and the binding order.
TEST_F(PracticePawn, Requests)
{
    Open(1);
    ASSERT_TRUE(WaitForRound(1));
    AKRVPracticeCharacter* P = Human(0);
    ASSERT_TRUE(P);

    // The gate: a table of sequences and rounds; only a number 1 to 64 above the last of this round is spent.
    struct FGateCase
    {
        const char* What;
        int64 RoundDelta;
        int64 Sequence; // relative to the last accepted unless absolute
        bool bAbsolute;
        bool bSpent;
    };
    const FGateCase Cases[] = {
        {"previous round", -1, 1, false, false}, {"+65", 0, 65, false, false}, {"+64", 0, 64, false, true},
        {"repeat", 0, 0, false, false},          {"next", 0, 1, false, true},  {"INT64_MAX", 0, MaxInt64, true, false},
        {"INT64_MIN", 0, MinInt64, true, false}, {"other round", MaxInt64 - 1, 1, false, false},
    };
    for (const FGateCase& C : Cases)
    {
        const int64 Last = P->Fighter.ActionSequence;
        const int64 Sequence = C.bAbsolute ? C.Sequence : Last + C.Sequence;
        P->Feedback.clear();
        P->ServerGuard_Implementation(false, P->Round + C.RoundDelta, Sequence);
        EXPECT_EQ(P->Fighter.ActionSequence, C.bSpent ? Sequence : Last) << C.What;
        EXPECT_EQ(P->ActionAck, P->Fighter.ActionSequence) << C.What;
        EXPECT_EQ(P->Feedback, C.bSpent ? "Guardia baja" : "") << C.What;
    }

    // Refusals after the sequence is spent, each with its sentence.
    const double Base = Now();
    Mode->bRoundLive = false;
    Attack(P);
    EXPECT_EQ(P->Feedback, "Espera a que comience la ronda.");
    EXPECT_EQ(P->AcceptedAttacks, 0);
    Mode->bRoundLive = true;

    P->ServerAttack_Implementation(false, P->Round, P->Fighter.ActionSequence + 1, NaN);
    EXPECT_EQ(P->Feedback, "Tiempo de ataque rechazado: futuro, repetido o intencion caducada.");
    P->ServerAttack_Implementation(false, P->Round, P->Fighter.ActionSequence + 1, Base + 1.0);
    EXPECT_EQ(P->Feedback, "Tiempo de ataque rechazado: futuro, repetido o intencion caducada.");

    P->DodgeUntil = Base + 1.0;
    P->ServerAttack_Implementation(false, P->Round, P->Fighter.ActionSequence + 1, Base - 0.01);
    EXPECT_EQ(P->Feedback, "Termina la esquiva antes de atacar.");
    EXPECT_DOUBLE_EQ(P->IntentClock.LastClientTime, Base - 0.01) << "the time window already used the client time";
    P->ServerGuard_Implementation(true, P->Round, P->Fighter.ActionSequence + 1);
    EXPECT_FALSE(P->Fighter.GuardRequested);
    EXPECT_EQ(P->Feedback, "Guardia solicitada");
    P->DodgeUntil = -100.0;

    const double Durability = P->Fighter.Durability;
    P->Fighter.Durability = 0.5;
    Attack(P);
    EXPECT_EQ(P->Feedback, "Lanza agotada; se repone en la siguiente ronda.");
    P->Fighter.Durability = Durability;

    const int32 DummyMode = Mode->DummyMode;
    const int64 BeforeSolo = P->Fighter.ActionSequence;
    P->ServerSoloOption_Implementation(false, P->Round, BeforeSolo + 1);
    EXPECT_EQ(P->Fighter.ActionSequence, BeforeSolo + 1);
    EXPECT_EQ(P->Feedback, "El reinicio manual y el muneco se controlan en practica individual.");
    EXPECT_EQ(Mode->DummyMode, DummyMode);
    EXPECT_TRUE(Mode->bRoundLive);

    // A dodge with a direction that is not a unit on the ground is refused like any other.
    const int32 Dodges = P->AcceptedDodges;
    P->ServerDodge_Implementation(FVector_NetQuantizeNormal(FVector(NaN, 0, 0)), P->Round, P->Fighter.ActionSequence + 1);
    P->ServerDodge_Implementation(FVector_NetQuantizeNormal(FVector(0, 0, 1)), P->Round, P->Fighter.ActionSequence + 1);
    EXPECT_EQ(P->AcceptedDodges, Dodges);

    // The rewind is the last accepted attack's: a refused attack with a new ping leaves it (ping 100 ms: 83.33 ms).
    Net.Network.Conditions.LatencySeconds = 0.05;
    Step(120);
    ASSERT_TRUE(Mode->bRoundLive);
    Attack(P);
    ASSERT_EQ(P->Feedback, "Estocada");
    EXPECT_NEAR(P->RewindSeconds * 1000.0, 83.33, 0.01);
    Net.Network.Conditions.LatencySeconds = 0.1;
    Step(12);
    Attack(P);
    EXPECT_EQ(P->Feedback, "Espera la recuperacion o recupera resistencia.");
    EXPECT_NEAR(P->RewindSeconds * 1000.0, 83.33, 0.01);
    Net.Network.Conditions.LatencySeconds = 0.0;

    // A dodge the owner starts at once during its own recovery is undone by the host's refusal.
    ASSERT_TRUE(StepUntil([&] { return Now() >= P->Fighter.ReadyAt; }));
    AKRVPracticeCharacter* Own = OwnCopy(0);
    ASSERT_TRUE(Own);
    ASSERT_TRUE(StepUntil([&] { return Own->RoundLive && Own->PracticeStamina >= 30.f; }));
    P->Fighter.ReadyAt = Now() + 30.0;
    Own->GetPracticeMovement()->SetMovementMode(MOVE_Walking);
    Own->RequestDodge();
    EXPECT_TRUE(Own->GetPracticeMovement()->IsDodging());
    ASSERT_TRUE(StepUntil([&] { return !Own->Feedback.empty() && Own->Feedback.rfind("Esquiva rechazada", 0) == 0; }, 120));
    EXPECT_EQ(Own->Feedback, "Esquiva rechazada: espera recuperacion, suelo o resistencia.");
    EXPECT_FALSE(Own->GetPracticeMovement()->IsDodging());
    EXPECT_EQ(P->AcceptedDodges, Dodges);

    // Crouched, the eyes and the spear grip are 28 cm lower.
    const FVector Eye = P->GetPawnViewLocation(), Grip = P->GetSpearBase();
    P->bIsCrouched = true;
    EXPECT_NEAR(Eye.Z - P->GetPawnViewLocation().Z, 28.0, 1e-9);
    EXPECT_NEAR(Grip.Z - P->GetSpearBase().Z, 28.0, 1e-9);
    P->bIsCrouched = false;

    // The 18 bindings in order, then the menu's.
    auto* Input = NewObject<UInputComponent>(P);
    P->SetupPlayerInputComponent(Input);
    const char* Axes[] = {"MoveForward", "MoveRight", "Turn", "LookUp"};
    ASSERT_EQ(Input->AxisBindings.size(), std::size(Axes));
    for (size_t I = 0; I < std::size(Axes); ++I)
        EXPECT_EQ(Input->AxisBindings[I].AxisName, FName(Axes[I]));
    const std::pair<const char*, EInputEvent> Actions[] = {
        {"UseTool", IE_Pressed},         {"PracticeHeavy", IE_Pressed},  {"PracticeGuard", IE_Pressed},
        {"PracticeGuard", IE_Released},  {"EmptyHands", IE_Pressed},     {"PracticeReset", IE_Pressed},
        {"PracticeDummy", IE_Pressed},   {"PracticeCrouch", IE_Pressed}, {"PracticeCrouch", IE_Released},
        {"PracticeSprint", IE_Pressed},  {"PracticeSprint", IE_Released}, {"Jump", IE_Pressed},
        {"Jump", IE_Released},           {"PracticeDodge", IE_Pressed},
    };
    ASSERT_GT(Input->ActionBindings.size(), std::size(Actions)) << "the menu binds after the pawn";
    for (size_t I = 0; I < std::size(Actions); ++I)
    {
        EXPECT_EQ(Input->ActionBindings[I].ActionName, FName(Actions[I].first)) << I;
        EXPECT_EQ(Input->ActionBindings[I].KeyEvent, Actions[I].second) << I;
    }
}

// One human and the dummy: slots, the dummy's reach and heavy third attack, seven hits that end
// the round, guard break, heavy interrupt, walls before and beyond the target, and a refused spawn.
TEST_F(PracticeMode, RoundsAndThrusts)
{
    Open(1);
    ASSERT_TRUE(WaitForRound(1));
    AKRVPracticeCharacter* P = Human(0);
    AKRVPracticeCharacter* D = Dummy();
    ASSERT_TRUE(P && D);
    EXPECT_NEAR(P->GetActorLocation().X, -120.0, 1.0);
    EXPECT_NEAR(P->GetActorLocation().Y, 0.0, 1.0);
    EXPECT_NEAR(D->GetActorLocation().X, 120.0, 1.0);
    EXPECT_NEAR(FRotator::NormalizeAxis(D->GetActorRotation().Yaw), 180.0, 1.0);
    EXPECT_EQ(EventsOf("round_started").size(), 1u);

    // The dummy in attack mode: not at 321 cm, at 319 cm once ready, and its third attack is heavy.
    D->DummyMode = 2;
    P->SetActorLocation(FVector(120.0 - 321.0, 0, 88));
    Step(30);
    EXPECT_EQ(D->AcceptedAttacks, 0);
    P->SetActorLocation(FVector(120.0 - 319.0, 0, 88));
    ASSERT_TRUE(StepUntil([&] { return D->AcceptedAttacks == 1; }, 30));
    EXPECT_FALSE(D->Fighter.Heavy);
    ASSERT_TRUE(StepUntil([&] { return D->AcceptedAttacks == 3; }, 600));
    EXPECT_TRUE(D->Fighter.Heavy);
    EXPECT_TRUE(EventsOf("hit").empty()) << "319 cm is beyond the spear's reach";
    D->DummyMode = 0;

    // A wall nearer than the dummy stops the thrust with its name; one beyond the contact does not.
    P->SetActorLocation(FVector(-120, 0, 88));
    D->Fighter = FKRVCombatFighter();
    D->Fighter.Durability = 220;
    Step(2);
    AStaticMeshActor* Near = SpawnWall(Net.Host, FVector(0, 0, 150), FVector(0.1, 4, 3));
    ArmThrust(P, Now(), false);
    Mode->ResolveThrust(P);
    TArray<TSharedPtr<FJsonObject>> Obstructions = EventsOf("obstruction");
    ASSERT_EQ(Obstructions.size(), 1u);
    EXPECT_EQ(Obstructions[0]->GetStringField("obstacle"), Near->GetName());
    EXPECT_DOUBLE_EQ(D->Fighter.Health, 200.0);
    Near->Destroy();
    SpawnWall(Net.Host, FVector(125, 0, 150), FVector(0.1, 4, 3));
    ArmThrust(P, Now(), false);
    Mode->ResolveThrust(P);
    ASSERT_EQ(EventsOf("hit").size(), 1u);
    EXPECT_EQ(EventsOf("obstruction").size(), 1u);
    EXPECT_DOUBLE_EQ(D->Fighter.Health, 170.0);
    EXPECT_EQ(EventsOf("hit")[0]->GetStringField("target"), "Muneco");

    // Heavy thrust into the dummy's windup interrupts it.
    const double T = Now();
    D->Fighter.AttackStart = T;
    D->Fighter.WindupEnd = T + 1.0;
    D->Fighter.ActiveEnd = T + 1.5;
    D->Fighter.Cancelled = false;
    ArmThrust(P, T, true);
    Mode->ResolveThrust(P);
    ASSERT_EQ(EventsOf("hit").size(), 2u);
    EXPECT_TRUE(EventsOf("hit")[1]->GetBoolField("interrupted"));
    EXPECT_NEAR(EventsOf("hit")[1]->GetNumberField("raw"), 40.5, 1e-9);
    EXPECT_GT(D->Fighter.ControlEnd, T);

    // A guard with little stamina breaks.
    D->Fighter.ControlEnd = -100;
    D->Fighter.ImmuneUntil = -100;
    D->Fighter.Cancelled = true;
    D->Fighter.Guarding = true;
    D->Fighter.Stamina = 10;
    D->Fighter.ShieldDurability = 180;
    Mode->RecordCombatHistory();
    ArmThrust(P, Now(), false);
    Mode->ResolveThrust(P);
    ASSERT_EQ(EventsOf("hit").size(), 3u);
    EXPECT_TRUE(EventsOf("hit")[2]->GetBoolField("blocked"));
    EXPECT_TRUE(EventsOf("hit")[2]->GetBoolField("guardBreak"));
    EXPECT_TRUE(D->Fighter.GuardBroken);
    EXPECT_FALSE(D->Fighter.Guarding);
    EXPECT_EQ(P->LandedHits, 3);

    // Seven unguarded hits from full health end the round; the next starts five seconds later.
    D->Fighter = FKRVCombatFighter();
    D->Fighter.Durability = 220;
    for (int32 Hit = 0; Hit < 7 && Mode->bRoundLive; ++Hit)
    {
        Step(1);
        ArmThrust(P, Now(), false);
        Mode->ResolveThrust(P);
    }
    EXPECT_DOUBLE_EQ(D->Fighter.Health, 0.0);
    EXPECT_FALSE(Mode->bRoundLive);
    EXPECT_EQ(Mode->RoundMessage, "Ronda terminada. Nuevo equipo en la siguiente ronda");
    EXPECT_NEAR(Mode->NextRoundAt - Now(), 5.0, 1e-6);

    // A dummy the engine refuses: the round runs without it, and the next start tries again.
    Mode->DummyRef.Get()->Destroy();
    Step(1);
    bool bRefuse = true;
    Net.Host->OnActorSpawned.AddLambda([&bRefuse](AActor* Actor) {
        if (auto* Spawned = Cast<AKRVPracticeCharacter>(Actor); Spawned && bRefuse && !Spawned->GetController())
            Spawned->Destroy();
    });
    Mode->ScheduleRound(0.0, "x");
    ASSERT_TRUE(WaitForRound(2));
    EXPECT_FALSE(Mode->DummyRef.IsValid());
    Step(10);
    EXPECT_TRUE(Mode->bRoundLive);
    bRefuse = false;
    Mode->ScheduleRound(0.0, "x");
    ASSERT_TRUE(WaitForRound(3));
    ASSERT_TRUE(Mode->DummyRef.IsValid());
    EXPECT_NEAR(Dummy()->GetActorLocation().X, 120.0, 1.0);
}

// Three humans: slots in ascending player identifier order, calls on another's pawn or that do
// not decode are dropped, the solo options are a standalone game's, a leave ends the round.
TEST_F(PracticeMode, SlotsOfThree)
{
    Open(3);
    ASSERT_TRUE(WaitForRound(1) || WaitForRound(2) || WaitForRound(3));
    ASSERT_TRUE(StepUntil([&] { return Mode->bRoundLive; }));
    EXPECT_FALSE(Mode->DummyRef.IsValid());
    TArray<AKRVPracticeCharacter*> Humans = {Human(0), Human(1), Human(2)};
    std::sort(Humans.begin(), Humans.end(), [](auto* A, auto* B) {
        return A->GetPlayerState()->GetPlayerId() < B->GetPlayerState()->GetPlayerId();
    });
    const FVector Slots[] = {FVector(-120, 0, 0), FVector(120, 0, 0), FVector(-120, 500, 0)};
    const double Yaws[] = {0, 180, 0};
    for (int32 I = 0; I < 3; ++I)
    {
        EXPECT_NEAR(Humans[I]->GetActorLocation().X, Slots[I].X, 1.0) << I;
        EXPECT_NEAR(Humans[I]->GetActorLocation().Y, Slots[I].Y, 1.0) << I;
        EXPECT_NEAR(FRotator::NormalizeAxis(Humans[I]->Fighter.WeaponAim.Yaw), Yaws[I], 1.0) << I;
        EXPECT_GE(Humans[I]->GetPlayerState()->GetPlayerId(), 256);
    }

    // A call sent on another player's pawn, and one that does not decode, never run on the host.
    AKRVPracticeCharacter* Victim = Human(0);
    AKRVPracticeCharacter* Foreign = Net.Copy<AKRVPracticeCharacter>(1, 0);
    ASSERT_TRUE(Foreign);
    const int64 VictimSequence = Victim->Fighter.ActionSequence;
    UNetDriver* ClientDriver = UNetDriver::Of(Net.ClientWorld(1));
    ASSERT_TRUE(ClientDriver);
    ClientDriver->SendActorCall(Foreign, "ServerGuard", ERpcDirection::Server,
                                FRpcTable::EncodeArgs(true, Victim->Round, VictimSequence + 1));
    ClientDriver->SendActorCall(Foreign, "ServerAttack", ERpcDirection::Server,
                                FRpcTable::EncodeArgs(false, Victim->Round, VictimSequence + 1, Now()));
    AKRVPracticeCharacter* OwnOfOne = OwnCopy(1);
    ASSERT_TRUE(OwnOfOne);
    ClientDriver->SendActorCall(OwnOfOne, "ServerGuard", ERpcDirection::Server, TArray<uint8>{1, 2, 3});
    const int64 OwnSequence = Human(1)->Fighter.ActionSequence;
    Step(20);
    EXPECT_EQ(Victim->Fighter.ActionSequence, VictimSequence);
    EXPECT_FALSE(Victim->Fighter.GuardRequested);
    EXPECT_EQ(Victim->AcceptedAttacks, 0);
    EXPECT_EQ(Human(1)->Fighter.ActionSequence, OwnSequence);
    // The same call on the sender's own pawn runs.
    ClientDriver->SendActorCall(OwnOfOne, "ServerGuard", ERpcDirection::Server,
                                FRpcTable::EncodeArgs(true, Human(1)->Round, OwnSequence + 1));
    Step(20);
    EXPECT_EQ(Human(1)->Fighter.ActionSequence, OwnSequence + 1);

    Mode->ApplySoloOption(false);
    EXPECT_EQ(Mode->DummyMode, 0) << "a listen host has no solo options";
    Mode->Logout(Humans[2]->GetController());
    EXPECT_FALSE(Mode->bRoundLive);
    EXPECT_EQ(Mode->RoundMessage, "Nueva ronda: un participante salio");
}

// The report: key order, the 128-event cap, nothing without the switch, an unwritable path, and
// the movement probe's cadence.
TEST_F(PracticeMode, Report)
{
    Open(1, " -KRVMovementProbe");
    ASSERT_TRUE(WaitForRound(1));
    Step(5);
    Mode->WriteServerReport(false);
    TSharedPtr<FJsonObject> Report = ReadReport();
    ASSERT_TRUE(Report);
    const TArray<FString> Keys = {"practice", "survivalStoreOpened", "live", "stopping", "round", "time", "events", "players"};
    EXPECT_EQ(Report->Values.GetKeys(), Keys);
    const TArray<TSharedPtr<FJsonValue>>& Players = Report->GetArrayField("players");
    ASSERT_EQ(Players.size(), 2u);
    const TArray<FString> PlayerKeys = {
        "label",        "playerId",    "dummy",        "local",        "health",         "stamina",         "durability",
        "shieldDurability", "rewindMs", "guard",       "guardRequested", "guardBroken",  "heavy",           "cancelled",
        "hitSpent",     "attackStart", "windupEnd",    "activeEnd",    "readyAt",        "controlEnd",      "immuneUntil",
        "sequence",     "acceptedAttacks", "landedHits", "acceptedJumps", "acceptedDodges", "sprintSpent", "jumpSpent",
        "dodgeSpent",   "lastExertion", "dodgeStarted", "dodgeUntil",  "speed",          "vx",              "vy",
        "vz",           "falling",     "crouched",     "sprintHeld",   "sprintExhausted", "sprintRamp",     "x",
        "y",            "z",           "yaw",          "pitch",        "desiredYaw",     "desiredPitch",    "spearLoan",
        "shieldLoan"};
    for (const TSharedPtr<FJsonValue>& Row : Players)
        EXPECT_EQ(Row->AsObject()->Values.GetKeys(), PlayerKeys);
    const TSharedPtr<FJsonObject> Event = Report->GetArrayField("events")[0]->AsObject();
    EXPECT_EQ(Event->Values.GetKeys(), (TArray<FString>{"round", "humans", "kind", "time"}));

    // The pretty form: tabs and CRLF, no byte-order mark.
    FString Text;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Text, ReportPath()));
    EXPECT_NE(Text.rfind("{\r\n\t\"practice\": true,\r\n", 0), FString::npos);
    EXPECT_EQ(Text.find("\xEF\xBB\xBF"), FString::npos);

    // The movement probe's cadence: a report every 0.02 s of wall time.
    const double Due = Mode->NextReportAt;
    Step(1);
    EXPECT_LE(Mode->NextReportAt - Due, 0.1);
    EXPECT_LE(Mode->NextReportAt, FPlatformTime::Seconds() + 0.02 + 1e-6);

    // 129 events keep the newest 128.
    Mode->Events.clear();
    for (int32 I = 0; I < 129; ++I)
    {
        auto Fields = MakeShared<FJsonObject>();
        Fields->SetIntegerField("n", I);
        Mode->RecordServerEvent("test", nullptr, Fields);
    }
    ASSERT_EQ(Mode->Events.size(), 128u);
    EXPECT_EQ(Mode->Events.front()->AsObject()->GetIntegerField("n"), 1);
    EXPECT_EQ(Mode->Events.back()->AsObject()->GetIntegerField("n"), 128);

    // An unwritable path skips the report and play goes on.
    FCommandLine::Set(SavedLine + " -KRVPracticeServerReport=" + Folder + "missing/sub/r.json");
    Mode->WriteServerReport(false);
    EXPECT_FALSE(FPaths::FileExists(Folder + "missing/sub/r.json"));
    Step(5);
    EXPECT_TRUE(Mode->bRoundLive);

    // Without the switch nothing is recorded and nothing written.
    FCommandLine::Set(SavedLine);
    IFileManager::Get().Delete(ReportPath());
    Mode->Events.clear();
    Mode->RecordServerEvent("test", nullptr, MakeShared<FJsonObject>());
    Mode->WriteServerReport(false);
    EXPECT_TRUE(Mode->Events.empty());
    EXPECT_FALSE(FPaths::FileExists(ReportPath()));
}

// The shared movement on the practice pawn, read from the report rows: walking and sprint speeds,
// the stamina the sprint and a jump cost, and a jump without enough stamina.
TEST_F(PracticeMode, MovementReport)
{
    Open(1, " -KRVMovementProbe");
    ASSERT_TRUE(WaitForRound(1));
    AKRVPracticeCharacter* P = Human(0);
    AKRVPracticeCharacter* Own = OwnCopy(0);
    ASSERT_TRUE(P && Own);
    // Turned towards +Y, along the open arena, as the host tells the client at a round start.
    auto* HostPC = Cast<APlayerController>(P->GetController());
    ASSERT_TRUE(HostPC);
    HostPC->ClientSetRotation(FRotator(0, 90, 0), true);
    Step(10);
    Own->GetPracticeMovement()->SetMovementMode(MOVE_Walking);
    auto Drive = [&](int32 Frames) {
        for (int32 I = 0; I < Frames; ++I)
        {
            Own->AddMovementInput(FVector(0, 1, 0));
            Step();
        }
    };
    auto Row = [&]() -> TSharedPtr<FJsonObject> {
        Mode->WriteServerReport(false);
        const TSharedPtr<FJsonObject> Report = ReadReport();
        if (Report)
            for (const TSharedPtr<FJsonValue>& V : Report->GetArrayField("players"))
                if (!V->AsObject()->GetBoolField("dummy"))
                    return V->AsObject();
        ADD_FAILURE() << "no report row";
        return MakeShared<FJsonObject>();
    };

    Drive(60);
    EXPECT_NEAR(Row()->GetNumberField("speed"), 320.0, 2.0);
    Own->StartSprint();
    Drive(60);
    TSharedPtr<FJsonObject> R = Row();
    EXPECT_NEAR(R->GetNumberField("speed"), 650.0, 2.0);
    EXPECT_TRUE(R->GetBoolField("sprintHeld"));
    // About a second of sprinting at 10 a second (the first frames reach the host a little later).
    EXPECT_NEAR(R->GetNumberField("sprintSpent"), 10.0, 1.5);
    EXPECT_NEAR(R->GetNumberField("stamina"), 100.0 - R->GetNumberField("sprintSpent"), 1e-6);
    Own->StopSprint();
    Drive(30);
    EXPECT_NEAR(Row()->GetNumberField("speed"), 320.0, 2.0);

    Own->StartJump();
    Drive(60);
    R = Row();
    EXPECT_EQ(R->GetIntegerField("acceptedJumps"), 1);
    EXPECT_DOUBLE_EQ(R->GetNumberField("jumpSpent"), 12.0);

    // With 11 stamina against a cost of 12 nothing happens.
    P->Fighter.Stamina = 11.0;
    P->Fighter.LastExertion = Now();
    ASSERT_TRUE(StepUntil([&] { return std::abs(Own->PracticeStamina - 11.f) < 0.01f; }, 60));
    Own->StartJump();
    Drive(60);
    R = Row();
    EXPECT_EQ(R->GetIntegerField("acceptedJumps"), 1);
    EXPECT_FALSE(R->GetBoolField("falling"));
}
