// Survival combat on the real authority: a listen host with the survival start-up, a client on the
// loopback network and, where a row needs a target, a second player admitted on the host. The
// requests go through the real store; the answers are read from Feedback, the record and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVSliceRules.h"
#include "Authority/KRVSurvivalLoopback.h"
#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"

namespace
{
constexpr const char* AttackUnavailable = "Ataque no disponible: equipo, recuperacion, control, zona o resistencia.";
constexpr const char* DodgeRejected = "Esquiva rechazada: suelo, recuperacion o resistencia.";

class SurvivalCombat : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    AKRVCharacter* Attacker() const { return HostPawn(); }
    const FKRVPlayerRecord& Live(const AKRVCharacter* Pawn) const
    {
        return *FindPlayerRecord(Mode->Store->Record, Pawn->ProfileId);
    }
    int64 Lsn() const { return Mode->Store->Record.LastCommittedLsn; }
    double Now() const { return Mode->GetSimulationSeconds(); }
    int64 NextSequence(const AKRVCharacter* Pawn) const { return Pawn->Fighter.ActionSequence + 1; }

    // One committed change of a player's record (the bodies written in first).
    void Edit(const AKRVCharacter* Pawn, const std::function<void(FKRVPlayerRecord&)>& Change)
    {
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        Change(FindPlayerRecordChecked(Copy, Pawn->ProfileId));
        ASSERT_TRUE(Mode->CommitWorld(std::move(Copy)));
    }
    // A spear (and a shield when asked) in the inventory, equipped, fighter ready and rested.
    void Arm(const AKRVCharacter* Pawn, bool bShield)
    {
        Edit(Pawn, [bShield](FKRVPlayerRecord& R) {
            FKRVStack Spear = KRVWorldFixtures::MakeStack("I_SPEAR", 1, 0.0);
            Spear.Durability = 100.f;
            R.Inventory.push_back(Spear);
            R.Slice.Weapon = Spear.InstanceId;
            R.Slice.Fighter.Durability = 100.0;
            if (bShield)
            {
                FKRVStack Shield = KRVWorldFixtures::MakeStack("I_SHIELD_WOOD", 1, 0.0);
                Shield.Durability = 180.f;
                R.Inventory.push_back(Shield);
                R.Slice.Shield = Shield.InstanceId;
                R.Slice.Fighter.ShieldDurability = 180.0;
            }
        });
    }
    void Rest(const AKRVCharacter* Pawn, double Stamina = 100.0)
    {
        Edit(Pawn, [Stamina](FKRVPlayerRecord& R) {
            R.Slice.Fighter.Stamina = Stamina;
            R.Slice.Fighter.ReadyAt = R.Slice.Fighter.ActiveEnd = -100.0;
            R.Slice.DodgeFrom = R.Slice.DodgeUntil = 0.0;
            R.EquipCooldown = 0.0;
        });
    }
    void Attack(AKRVCharacter* Pawn, bool bStrong, double ClientOffset = 0.0)
    {
        Mode->HandleCombatAttack(Pawn, bStrong, Pawn->Life, NextSequence(Pawn), Now() + ClientOffset + ClockNudge);
        // Every attack needs a newer client time than the last one.
        ClockNudge += 0.000001;
    }
    void Control(AKRVCharacter* Pawn, uint8 Action) { Mode->HandleCombatControl(Pawn, Action, Pawn->Life, NextSequence(Pawn)); }

    // A second player admitted on the host, controlled, standing at Where.
    AKRVCharacter* JoinLocal(const char* Label, const FVector& Where)
    {
        auto* PC = World->SpawnActor<AKRVSurvivalPlayerController>();
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        auto* Pawn = World->SpawnActor<AKRVCharacter>(Where, FRotator(), Params);
        PC->Possess(Pawn);
        Mode->AuthenticateProfile(Pawn, Sha256HexOfString(Label));
        EXPECT_TRUE(Pawn->ProfileReady);
        EXPECT_TRUE(Pawn->TeleportTo(Where, FRotator(0, 180, 0), false, true));
        return Pawn;
    }
    // Puts the attacker at Where facing +X and lets the client see it.
    void PlaceAttacker(const FVector& Where)
    {
        ASSERT_TRUE(Attacker()->TeleportTo(Where, FRotator(0, 0, 0), false, true));
        ClientGI->GetFirstLocalPlayerController()->SetControlRotation(FRotator(0, 0, 0));
        Step(20);
    }
    // Steps until the attacker's thrust is spent (at most 2 s).
    void StepUntilSpent()
    {
        for (int32 Frame = 0; Frame < 120 && !Live(Attacker()).Slice.Fighter.HitSpent; ++Frame)
            Step();
    }

    // The player goes down (its down already spent, so a finishing blow kills) for 30 s.
    void KnockDown(const AKRVCharacter* Pawn)
    {
        Edit(Pawn, [DownUntil = Now() + 30.0](FKRVPlayerRecord& R) {
            R.Slice.LifeState = FName("Down");
            R.Slice.DownSpent = true;
            R.Slice.DownUntil = DownUntil;
            R.Health = 0.f;
            R.Slice.Fighter.Health = 0.0;
        });
        Step(2);
    }
    // The live world's first creature (added when there is none) standing at its home: a wild
    // creature may not stand beyond its leash, so the rows come to it. Out of stamina, its brain keeps
    // it exhausted on the spot; the body is the one the game mode syncs for it.
    AKRVCreature* PlaceCreatureAtHome()
    {
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        if (Copy.Creatures.empty())
            Copy.Creatures.push_back(KRVWorldFixtures::MakeWildCreature(Copy, 0));
        FKRVCreatureRecord& Record = Copy.Creatures[0];
        Record.Position = Record.Goal = Record.Home;
        Record.Yaw = 0.f;
        Record.Velocity = FVector::ZeroVector;
        Record.Stamina = 0.f;
        Record.Brain = FName("Exhausted");
        const FGuid Id = Record.Id;
        EXPECT_TRUE(Mode->CommitWorld(std::move(Copy)));
        AKRVCreature* Actor = Mode->FindCreatureActor(Id);
        EXPECT_NE(Actor, nullptr);
        return Actor;
    }
    // An attack by the client's body, then the steps until its thrust is spent or its window closes.
    void ThrustAndWait(bool bStrong = false)
    {
        Rest(Attacker());
        Attack(Attacker(), bStrong);
        ASSERT_TRUE(Attacker()->Feedback == "Estocada pagada." || Attacker()->Feedback == "Golpe fuerte pagado.")
            << Attacker()->Feedback;
        StepUntilSpent();
    }

    double ClockNudge = 0.0;
};

// Where the thrust rows stand: the attacker faces +X, targets stand 250 cm ahead.
const FVector AttackerAt(-2300, 2000, 90);
const FVector TargetAt(-2050, 2000, 90);
} // namespace

// Every request row against the real store: the sentence, the committed values and, for the
// refusals, a spent sequence and nothing committed.
TEST_F(SurvivalCombat, Requests)
{
    AKRVCharacter* A = Attacker();
    ASSERT_TRUE(Mode->bDefinitionsLoaded);
    const FKRVPracticeDefinitions& D = Mode->Definitions;

    // Guard without a shield, attack without a spear.
    Control(A, 0);
    EXPECT_EQ(A->Feedback, "Equipa un escudo propio.");
    Attack(A, false);
    EXPECT_EQ(A->Feedback, AttackUnavailable);

    Arm(A, false);
    Rest(A);
    int64 Before = Lsn();
    double T = Now();
    Attack(A, false);
    EXPECT_EQ(A->Feedback, "Estocada pagada.");
    EXPECT_EQ(Lsn(), Before + 1) << "one commit";
    {
        const FKRVPlayerRecord& R = Live(A);
        EXPECT_DOUBLE_EQ(R.Slice.Fighter.Stamina, 86.0);
        EXPECT_EQ(R.Inventory.back().Durability, 99.f) << "the spear wears by one";
        EXPECT_DOUBLE_EQ(R.Slice.Fighter.ReadyAt, T + 1.2);
        EXPECT_DOUBLE_EQ(R.Slice.CombatUntil, T + 30.0);
        EXPECT_DOUBLE_EQ(R.Slice.RefugeEntryBlockedUntil, T + 60.0);
        EXPECT_DOUBLE_EQ(R.Slice.RestGraceUntil, T + 30.0);
        EXPECT_TRUE(R.Slice.CombatEpisode.IsValid());
        EXPECT_FALSE(R.Slice.Fighter.HitSpent);
    }
    EXPECT_FALSE(Mode->CombatHistory.Frames.empty()) << "a frame at the attack's start";

    // Again before ReadyAt.
    Before = Lsn();
    const int64 Sequence = NextSequence(A);
    Attack(A, false);
    EXPECT_EQ(A->Feedback, AttackUnavailable);
    EXPECT_EQ(A->CombatAck, Sequence) << "a refused attack still spends its sequence";
    EXPECT_EQ(Lsn(), Before);

    // Heavy from 100.
    Rest(A);
    Attack(A, true);
    EXPECT_EQ(A->Feedback, "Golpe fuerte pagado.");
    EXPECT_DOUBLE_EQ(Live(A).Slice.Fighter.Stamina, 100.0 - D.StaminaCost * D.HeavyStaminaMultiplier);
    EXPECT_DOUBLE_EQ(Live(A).Slice.Fighter.Stamina, 79.0);

    // An equipment switch, then another within 0.25 s.
    Rest(A);
    Control(A, 3);
    EXPECT_EQ(A->Feedback, "Accion confirmada.");
    EXPECT_FALSE(Live(A).Slice.Weapon.IsValid()) << "the spear was put away";
    Before = Lsn();
    Control(A, 3);
    EXPECT_EQ(A->Feedback, "Termina la accion antes de cambiar equipo.");
    EXPECT_EQ(Lsn(), Before);
    Rest(A);
    Control(A, 3);
    EXPECT_TRUE(Live(A).Slice.Weapon.IsValid()) << "and equipped again";

    // A client time in the future is refused and spends its sequence.
    Rest(A);
    Before = Lsn();
    const int64 Future = NextSequence(A);
    Attack(A, false, 0.1);
    EXPECT_EQ(A->Feedback, "Tiempo de ataque futuro, repetido o caducado.");
    EXPECT_EQ(A->CombatAck, Future);
    EXPECT_EQ(Lsn(), Before);

    // The tolerance of the stamina test never stores a negative stamina.
    Rest(A, 13.9999995);
    Attack(A, false);
    EXPECT_EQ(A->Feedback, "Estocada pagada.");
    EXPECT_EQ(Live(A).Slice.Fighter.Stamina, 0.0);
    EXPECT_TRUE(Mode->Store->bOpen);

    // A control code outside 0 to 4: the sequence is spent, nothing else.
    A->Feedback = "";
    Before = Lsn();
    const int64 Stray = NextSequence(A);
    Control(A, 7);
    EXPECT_EQ(A->CombatAck, Stray);
    EXPECT_EQ(Lsn(), Before);
    EXPECT_EQ(A->Feedback, "");

    // Dodges: one accepted, the rest answered with their own sequences.
    Rest(A);
    T = Now();
    ASSERT_TRUE(A->GetPracticeMovement()->IsMovingOnGround());
    Mode->HandleCombatDodge(A, FVector(0.6, 0.8, 0.0), A->Life, NextSequence(A));
    EXPECT_EQ(A->Feedback, "Esquiva pagada; sin invulnerabilidad.");
    EXPECT_DOUBLE_EQ(Live(A).Slice.Fighter.Stamina, 100.0 - D.Movement.DodgeStamina);
    EXPECT_DOUBLE_EQ(Live(A).Slice.Fighter.Stamina, 75.0);
    EXPECT_DOUBLE_EQ(Live(A).Slice.DodgeUntil, T + 0.6);
    AKRVCharacter* Own = ClientPawn();
    Step(10);
    for (const FVector& Direction : {FVector(1, 0, 0.02), FVector(1, 0, 0.005), FVector(0.6, 0.6, 0)})
    {
        SCOPED_TRACE(Direction.ToString());
        Rest(A);
        Before = Lsn();
        const int64 Dodge = NextSequence(A);
        Own->PendingDodgeSequence = Dodge;
        Own->Feedback = "";
        Mode->HandleCombatDodge(A, Direction, A->Life, Dodge);
        EXPECT_EQ(Lsn(), Before);
        Step(10);
        EXPECT_EQ(Own->Feedback, DodgeRejected) << "the owner heard the rejection of its sequence";
        EXPECT_EQ(A->CombatAck, Dodge);
    }

    // The jump's price is exact.
    Rest(A);
    Before = Lsn();
    EXPECT_FALSE(Mode->PayJumpStamina(A, 11.0));
    EXPECT_EQ(Lsn(), Before);
    EXPECT_TRUE(Mode->PayJumpStamina(A, D.Movement.JumpStamina));
    EXPECT_EQ(Lsn(), Before + 1);
    EXPECT_DOUBLE_EQ(Live(A).Slice.Fighter.Stamina, 100.0 - D.Movement.JumpStamina);
    EXPECT_TRUE(Mode->Store->bOpen);
}

// Outside input on all three calls: no crash, no commit beyond the gate's spent sequence.
TEST_F(SurvivalCombat, BadInputIsDropped)
{
    AKRVCharacter* A = Attacker();
    Arm(A, true);
    Rest(A);
    const int64 Before = Lsn();
    const double Nan = std::numeric_limits<double>::quiet_NaN();
    for (int64 Sequence : {std::numeric_limits<int64>::min(), std::numeric_limits<int64>::max(), int64(0), int64(-1)})
    {
        Mode->HandleCombatAttack(A, false, A->Life, Sequence, Now());
        Mode->HandleCombatControl(A, 0, A->Life, Sequence);
        Mode->HandleCombatDodge(A, FVector(1, 0, 0), A->Life, Sequence);
    }
    Mode->HandleCombatAttack(A, false, FGuid::NewGuid(), NextSequence(A), Now());
    EXPECT_EQ(Lsn(), Before) << "an out-of-window sequence or another life passes no gate";
    Mode->HandleCombatAttack(A, false, A->Life, NextSequence(A), Nan);
    EXPECT_EQ(A->Feedback, "Tiempo de ataque futuro, repetido o caducado.");
    for (const FVector& Direction : {FVector(Nan, 0, 0), FVector(1e308, 1e308, 0), FVector(0, 0, 1)})
        Mode->HandleCombatDodge(A, Direction, A->Life, NextSequence(A));
    for (int32 Action = 5; Action < 256; ++Action)
        Mode->HandleCombatControl(A, uint8(Action), A->Life, NextSequence(A));
    EXPECT_EQ(Lsn(), Before);
    EXPECT_FALSE(Mode->PayJumpStamina(A, Nan));
    EXPECT_TRUE(Mode->Store->bOpen);

    // A record missing from the copy ends the rule with nothing committed.
    FKRVWorldRecord Copy = Mode->Store->Record;
    Copy.Players.Remove(A->ProfileId);
    Mode->Store->Record = Copy;
    Mode->HandleCombatAttack(A, false, A->Life, NextSequence(A), Now());
    Mode->HandleCombatControl(A, 4, A->Life, NextSequence(A));
    Mode->HandleCombatDodge(A, FVector(1, 0, 0), A->Life, NextSequence(A));
    EXPECT_FALSE(Mode->PayJumpStamina(A, Mode->Definitions.Movement.JumpStamina));
    EXPECT_EQ(Lsn(), Before);
}

// Walls and bodies at zero latency, then the rewind at 100 and 400 ms of ping.
TEST_F(SurvivalCombat, Thrusts)
{
    FLogCapture Log;
    AKRVCharacter* A = Attacker();
    Arm(A, false);
    PlaceAttacker(AttackerAt);
    const FString Line = "KRV_SURVIVAL_IMPACT life=" + A->Life.ToString();

    // A complete wall between: its actor blocks in the scene, its record in the history.
    {
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        const FKRVBuildRecord Foundation = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", A->ProfileId, -5, 5, 0, FGuid(), 0, 0);
        Copy.Builds.push_back(Foundation);
        Copy.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_WALL_WOOD", A->ProfileId, -5, 5, 1, Foundation.Id, 0, 0));
        ASSERT_TRUE(Mode->CommitWorld(std::move(Copy)));
    }
    const int64 Before = Lsn();
    ThrustAndWait();
    EXPECT_EQ(A->Feedback, "Estocada detenida por la geometria.");
    EXPECT_TRUE(Live(A).Slice.Fighter.HitSpent);
    EXPECT_EQ(Log.CountOf(Line + " rewindMs=0.00 blocked=1 damage=0.000000"), 1);
    EXPECT_GT(Lsn(), Before);
    {
        FKRVWorldRecord Copy = Mode->CopyWorldWithBodies();
        Copy.Builds.clear();
        ASSERT_TRUE(Mode->CommitWorld(std::move(Copy)));
    }
    // Play never removes a record, so no sync takes the actors away: without them the wall's
    // collision would stop every later thrust.
    for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
        It->Destroy();
    Step(1);

    // A scene box blocks through the physics sweep.
    {
        FActorSpawnParameters Params;
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        AStaticMeshActor* Box = World->SpawnActor<AStaticMeshActor>(FVector(-2150, 2000, 100), FRotator(), Params);
        Box->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, "/Engine/BasicShapes/Cube.Cube"));
        Box->GetStaticMeshComponent()->SetCollisionProfileName("BlockAll");
        Box->SetActorScale3D(FVector(0.1, 2.0, 2.0));
        ThrustAndWait();
        EXPECT_EQ(A->Feedback, "Estocada detenida por la geometria.");
        Box->Destroy();
        Step(1);
    }

    // An unguarded player in front.
    AKRVCharacter* B = JoinLocal("target-b", TargetAt);
    Step(5);
    ThrustAndWait();
    EXPECT_EQ(A->Feedback, "Impacto confirmado: 30.00.");
    EXPECT_EQ(Live(B).Health, 170.f);
    EXPECT_EQ(Live(B).Slice.Fighter.Health, 170.0);
    EXPECT_TRUE(Live(B).Slice.CombatEpisode.IsValid()) << "the target is marked hostile too";
    EXPECT_EQ(Log.CountOf(Line + " rewindMs=0.00 blocked=0 damage=30.000000"), 1);

    // Guarded and facing the attacker: most of the blow is absorbed and the shield wears by one.
    Arm(B, true);
    Rest(B);
    Edit(B, [](FKRVPlayerRecord& R) { R.Slice.Fighter.WeaponAim = FRotator(0, 180, 0); });
    B->GetController()->SetControlRotation(FRotator(0, 180, 0));
    Control(B, 0);
    EXPECT_EQ(B->Feedback, "Accion confirmada.");
    ASSERT_TRUE(B->Fighter.Guarding);
    Step(2);
    const float HealthBefore = Live(B).Health;
    ThrustAndWait();
    EXPECT_EQ(A->Feedback, "Impacto confirmado: 1.50.");
    EXPECT_FLOAT_EQ(Live(B).Health, HealthBefore - 1.5f);
    EXPECT_DOUBLE_EQ(Live(B).Slice.Fighter.ShieldDurability, 179.0);
    EXPECT_EQ(Live(B).Inventory.back().Durability, 179.f);
    Control(B, 1);

    // A downed target is finished.
    KnockDown(B);
    ThrustAndWait();
    EXPECT_EQ(A->Feedback, "Impacto confirmado: 0.00.");
    EXPECT_EQ(Live(B).Slice.LifeState, FName("Dead"));
    EXPECT_TRUE(Mode->Store->bOpen);
}

// A creature takes a heavy thrust through its armour; an alive
// player behind it is still preferred, a downed one is not.
TEST_F(SurvivalCombat, ThrustTargets)
{
    AKRVCharacter* A = Attacker();
    Arm(A, false);
    AKRVCreature* Creature = PlaceCreatureAtHome();
    ASSERT_NE(Creature, nullptr);
    // The same line-up as the other rows: the creature 80 cm before the target spot.
    const FVector Spot = Creature->GetActorLocation();
    const FVector Target(Spot.X + 80.0, Spot.Y, TargetAt.Z);
    PlaceAttacker(Target - (TargetAt - AttackerAt));
    // The creature's box tops out near 53 cm, below a level thrust (eye 65 less 20 above the root):
    // aimed 25° down, the thrust meets the box and then the legs of a player 80 cm behind it.
    ClientGI->GetFirstLocalPlayerController()->SetControlRotation(FRotator(-25, 0, 0));
    Step(20);
    ASSERT_LT(FVector::Dist2D(Creature->GetActorLocation(), Spot), 0.01) << Creature->GetActorLocation().ToCompactString();
    const float Health = Mode->Store->Record.Creatures[0].Health;
    ThrustAndWait(true);
    EXPECT_EQ(A->Feedback, "Impacto confirmado: 32.40.");
    EXPECT_FLOAT_EQ(Mode->Store->Record.Creatures[0].Health, Health - 32.4f);
    EXPECT_EQ(Mode->Store->Record.Creatures[0].ThreatProfile, A->ProfileId);

    // An alive, controlled player behind the nearer creature is the one hit.
    AKRVCharacter* B = JoinLocal("behind", Target);
    Step(5);
    const float CreatureHealth = Mode->Store->Record.Creatures[0].Health;
    ThrustAndWait();
    EXPECT_EQ(A->Feedback, "Impacto confirmado: 30.00.");
    EXPECT_EQ(Live(B).Health, 170.f);
    EXPECT_EQ(Mode->Store->Record.Creatures[0].Health, CreatureHealth);

    // A downed player loses to the nearer creature.
    KnockDown(B);
    ThrustAndWait();
    EXPECT_EQ(A->Feedback, "Impacto confirmado: 24.00.");
    EXPECT_EQ(Live(B).Slice.LifeState, FName("Down"));
    EXPECT_EQ(Mode->FindCreatureActor(Mode->Store->Record.Creatures[0].Id), Creature);
    EXPECT_LT(FVector::Dist2D(Creature->GetActorLocation(), Spot), 0.01) << "the exhausted creature stood its ground";
}

// The rewind follows the attacker's ping; a target gone from the record is no commit and the thrust
// stays live.
TEST_F(SurvivalCombat, ThrustRewindAndVanishedTarget)
{
    FLogCapture Log;
    AKRVCharacter* A = Attacker();
    Arm(A, false);
    PlaceAttacker(AttackerAt);
    const FString Line = "KRV_SURVIVAL_IMPACT life=" + A->Life.ToString();
    AKRVCharacter* B = JoinLocal("rewind-target", TargetAt);
    for (const auto& [LatencySeconds, Expected] : {std::pair{0.05, "rewindMs=83.33"}, std::pair{0.2, "rewindMs=150.00"}})
    {
        SCOPED_TRACE(Expected);
        Network.Conditions.LatencySeconds = LatencySeconds;
        Step(30);
        Rest(B);
        ThrustAndWait();
        EXPECT_EQ(Log.CountOf(Line + " " + Expected + " blocked=0"), 1);
    }
    Network.Conditions.LatencySeconds = 0.0;
    Step(30);

    // The target's record is gone: the thrust is given up without a trace and stays live.
    Rest(A);
    Attack(A, false);
    ASSERT_EQ(A->Feedback, "Estocada pagada.");
    {
        FKRVWorldRecord Copy = Mode->Store->Record;
        Copy.Players.Remove(B->ProfileId);
        Mode->Store->Record = Copy;
    }
    const int32 Impacts = Log.CountOf("KRV_SURVIVAL_IMPACT");
    bool bReachedWindow = false;
    for (int32 Frame = 0; Frame < 60 && Mode->GetSimulationSeconds() < A->Fighter.ActiveEnd; ++Frame)
    {
        bReachedWindow = bReachedWindow || Mode->GetSimulationSeconds() >= A->Fighter.WindupEnd;
        ASSERT_FALSE(A->Fighter.HitSpent) << "the thrust stays live while its target is gone";
        Step();
    }
    EXPECT_TRUE(bReachedWindow);
    EXPECT_EQ(Log.CountOf("KRV_SURVIVAL_IMPACT"), Impacts);
    EXPECT_EQ(A->Feedback, "Estocada pagada.");
}

// The accepted rows that used to freeze the store (an attack paid from 13.9999995 stamina, a dodge
// and a jump) reach the journal as records the store reads back and validates.
TEST_F(SurvivalCombat, NoFreeze)
{
    AKRVCharacter* A = Attacker();
    auto Journaled = [this]() {
        TArray<FString> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Mode->Store->WorldDir + "/Journal"))
            if (Entry.path().extension() == ".json")
                Names.push_back(Entry.path().string());
        std::sort(Names.begin(), Names.end());
        FKRVWorldRecord Record;
        FString Error;
        EXPECT_FALSE(Names.empty());
        EXPECT_TRUE(!Names.empty() && Mode->Store->ReadRecord(Names.back(), Record, Error)) << Error;
        EXPECT_EQ(Record.LastCommittedLsn, Mode->Store->Record.LastCommittedLsn);
        return Record;
    };
    Arm(A, false);
    Rest(A, 13.9999995);
    Attack(A, false);
    ASSERT_EQ(A->Feedback, "Estocada pagada.");
    EXPECT_EQ(FindPlayerRecordChecked(Journaled(), A->ProfileId).Slice.Fighter.Stamina, 0.0);

    Rest(A);
    Mode->HandleCombatDodge(A, FVector(0.6, 0.8, 0.0), A->Life, NextSequence(A));
    ASSERT_EQ(A->Feedback, "Esquiva pagada; sin invulnerabilidad.");
    EXPECT_EQ(FindPlayerRecordChecked(Journaled(), A->ProfileId).Slice.DodgeDirection, FVector(0.6, 0.8, 0.0));

    Rest(A);
    ASSERT_TRUE(Mode->PayJumpStamina(A, Mode->Definitions.Movement.JumpStamina));
    EXPECT_EQ(FindPlayerRecordChecked(Journaled(), A->ProfileId).Slice.Fighter.Stamina,
              100.0 - Mode->Definitions.Movement.JumpStamina);
    EXPECT_TRUE(Mode->Store->bOpen);
}
