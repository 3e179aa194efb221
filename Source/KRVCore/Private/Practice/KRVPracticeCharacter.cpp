// The practice pawn: construction, replication, the eight call bodies, the action gate, the round
// loan, the per-frame host step with the dummy's behaviour, the visuals, the clock handshake and
// the owner's input handlers.
#include "Practice/KRVPracticeCharacter.h"

#include <algorithm>
#include <cmath>

#include "Combat/KRVMovementDefinitions.h"
#include "Engine.h"
#include "NetWorld.h"
#include "Pawn/KRVWallClock.h"
#include "Practice/KRVPracticeMode.h"

// Runs a practice spear fighter whose combat state lives in Fighter on the host, while clients
// work from replicated copies. Input handlers stamp each request with the round and a sequence
// number; the host body checks both before it changes Fighter, and UpdateCombatPresentation copies
// the result into the fields that visuals and client-side checks read. TickHost advances the fight
// and needs a game mode whose definitions have loaded. Dodges are predicted on the client and
// ended if the host refuses them, while attack times rely on a clock kept in step by pings.
// ResetForRound renews the fighter but keeps its sequence number.
IMPLEMENT_CLASS(AKRVPracticeCharacter)

namespace
{
const FName PhaseEnd("Fin");
const FName PhaseControlled("Aturdido");
const FName PhaseDodge("Esquiva");
const FName PhaseThrust("Estocada");
const FName PhaseWindup("Preparacion");
const FName PhaseRecovery("Recuperacion");
const FName PhaseReady("Listo");

constexpr const char* WaitRoundText = "Espera a que comience la ronda.";
constexpr const char* AttackTimeText = "Tiempo de ataque rechazado: futuro, repetido o intencion caducada.";
constexpr const char* DodgeFirstText = "Termina la esquiva antes de atacar.";
constexpr const char* SpearSpentText = "Lanza agotada; se repone en la siguiente ronda.";
constexpr const char* RecoverText = "Espera la recuperacion o recupera resistencia.";
constexpr const char* SoloOnlyText = "El reinicio manual y el muneco se controlan en practica individual.";
constexpr const char* LoanText = "Equipo prestado. Se renueva al comenzar cada ronda.";
constexpr const char* DodgeText = "Esquiva: sin invulnerabilidad.";
constexpr const char* DodgeRejectedText = "Esquiva rechazada: espera recuperacion, suelo o resistencia.";
constexpr const char* CancelText = "Ataque cancelado; conserva su coste y recuperacion.";

constexpr double StaminaEpsilon = 0.000001;
// Eye heights are measured from the capsule's centre, which sits lower when crouched. Standing,
// the eye is 88 + 65 = 153 units above the floor; crouched, it is 44 + 37 = 81.
constexpr double StandingEye = 65.0;
constexpr double CrouchedEye = 37.0;
// Compared with a squared distance, so no square root is needed: 320 * 320 = 102400, a reach of
// 320 units.
constexpr double DummyReachSquared = 102400.0;
constexpr double DummyPauseSeconds = 0.35;
constexpr double ClockPingSeconds = 1.0;

const FVector StandingBodyScale(0.55, 0.55, 1.4);
const FVector CrouchedBodyScale(0.55, 0.55, 0.65);
const FVector StandingHead(0, 0, 65);
const FVector CrouchedHead(0, 0, 26);

// Builds the package path and the object name from one word: "Wood" gives
// /Game/Materials/M_Wood.M_Wood.
FString MaterialPath(const char* Material) { return FString("/Game/Materials/M_") + Material + ".M_" + Material; }

FVector RootLocation(const AActor* Actor)
{
    const USceneComponent* Root = Actor ? Actor->GetRootComponent() : nullptr;
    return Root ? Root->GetComponentLocation() : FVector::ZeroVector;
}

FName PresentationPhase(const FKRVCombatFighter& F, double Now, double DodgeUntil)
{
    if (F.Health <= 0.0)
        return PhaseEnd;
    if (Now < F.ControlEnd)
        return PhaseControlled;
    if (Now < DodgeUntil)
        return PhaseDodge;
    if (!F.Cancelled && Now >= F.WindupEnd && Now < F.ActiveEnd)
        return PhaseThrust;
    if (!F.Cancelled && Now < F.WindupEnd && Now >= F.AttackStart)
        return PhaseWindup;
    if (Now < F.ReadyAt)
        return PhaseRecovery;
    return PhaseReady;
}
} // namespace

// ---- Construction ----

AKRVPracticeCharacter::AKRVPracticeCharacter(const FObjectInitializer& Init)
    : ACharacter(Init.SetDefaultSubobjectClass<UKRVPracticeMovement>(ACharacter::CharacterMovementComponentName))
{
    SetReplicates(true);
    // Other players see the body move as the engine's character does.
    SetReplicateMovement(true);
    PrimaryActorTick.bCanEverTick = true;
    SetNetUpdateFrequency(30.f);
    bUseControllerRotationYaw = true;
    // Clock reads go through this pointer, so another time source can be put in its place;
    // ReadWallClock falls back to the same function when the pointer is null.
    WallClock = &KRVWallClockSeconds;

    UCapsuleComponent* Capsule = GetCapsuleComponent();
    Capsule->SetCapsuleSize(34.f, 88.f);

    if (UKRVPracticeMovement* Move = GetPracticeMovement())
    {
        Move->bCanEverCrouch = true;
        // Without this the movement component would not simulate a pawn that has no controller, so
        // such a pawn would not fall or settle on the floor.
        Move->bRunPhysicsWithNoController = true;
        Move->MaxWalkSpeed = 320.f;
        Move->MaxWalkSpeedCrouched = 170.f;
        Move->CrouchedHalfHeight = 44.f;
    }

    // Creates one visual part from an engine basic shape, which measures 100 units at scale 1.
    // Collision is off, so the parts never block movement and the capsule remains the pawn's
    // collision body.
    auto MakePracticeMeshPiece = [this](const char* Name, USceneComponent* Parent, const char* Shape, const char* Material,
                                        const FVector& Location, const FVector& Scale, const FRotator& Rotation) {
        UStaticMeshComponent* Piece = CreateDefaultSubobject<UStaticMeshComponent>(Name);
        Piece->SetupAttachment(Parent);
        Piece->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, FString("/Engine/BasicShapes/") + Shape + "." + Shape));
        Piece->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, MaterialPath(Material)));
        Piece->SetCollisionEnabled(ECollisionEnabled::NoCollision);
        Piece->SetRelativeLocation(Location);
        Piece->SetRelativeScale3D(Scale);
        Piece->SetRelativeRotation(Rotation);
        return Piece;
    };

    Camera = CreateDefaultSubobject<UCameraComponent>("PracticeCamera");
    Camera->SetupAttachment(Capsule);
    Camera->SetRelativeLocation(FVector(0, 0, StandingEye));
    // The capsule takes only yaw from the controller, so the camera must read the control rotation
    // itself to look up and down.
    Camera->bUsePawnControlRotation = true;
    Camera->SetFieldOfView(90.f);

    LocalMenu = CreateDefaultSubobject<UKRVLocalMenu>("LocalMenu");

    Body = MakePracticeMeshPiece("PracticeBody", Capsule, "Cylinder", "Banner", FVector(0, 0, -5), StandingBodyScale,
                                 FRotator(0, 0, 0));
    Head = MakePracticeMeshPiece("PracticeHead", Capsule, "Sphere", "Stone", StandingHead, FVector(0.5, 0.5, 0.35),
                                 FRotator(0, 0, 0));
    // The owner looks out from inside these two meshes, so they are hidden from that view only.
    // The spear and shield are not hidden and stay visible in first person.
    Body->SetOwnerNoSee(true);
    Head->SetOwnerNoSee(true);

    SpearRoot = CreateDefaultSubobject<USceneComponent>("PracticeSpear");
    SpearRoot->SetupAttachment(Capsule);
    // A pitch of -90 lays the upright shape along the spear's forward axis. The shaft is 220 long
    // and centred at 120, so it spans 10 to 230; the tip is 40 long and centred at 250, so it
    // carries on from 230 to 270. Changing one part's length means moving the other.
    MakePracticeMeshPiece("SpearShaft", SpearRoot, "Cylinder", "Wood", FVector(120, 0, 0), FVector(0.035, 0.035, 2.2),
                          FRotator(-90, 0, 0));
    MakePracticeMeshPiece("SpearTip", SpearRoot, "Cone", "Flint", FVector(250, 0, 0), FVector(0.09, 0.09, 0.4),
                          FRotator(-90, 0, 0));

    ShieldRoot = CreateDefaultSubobject<USceneComponent>("PracticeShield");
    ShieldRoot->SetupAttachment(Capsule);
    MakePracticeMeshPiece("WoodShield", ShieldRoot, "Cylinder", "Wood", FVector(0, 0, 0), FVector(0.68, 0.68, 0.08),
                          FRotator(-90, 0, 0));
    MakePracticeMeshPiece("ShieldBoss", ShieldRoot, "Sphere", "Gold", FVector(6, 0, 0), FVector(0.13, 0.24, 0.24),
                          FRotator(0, 0, 0));
}

void AKRVPracticeCharacter::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
    Super::GetLifetimeReplicatedProps(OutLifetimeProps);
    DOREPLIFETIME(AKRVPracticeCharacter, PracticeHealth);
    DOREPLIFETIME(AKRVPracticeCharacter, PracticeStamina);
    DOREPLIFETIME(AKRVPracticeCharacter, SpearDurability);
    DOREPLIFETIME(AKRVPracticeCharacter, ActualAim);
    DOREPLIFETIME(AKRVPracticeCharacter, Guarding);
    DOREPLIFETIME(AKRVPracticeCharacter, Heavy);
    DOREPLIFETIME(AKRVPracticeCharacter, Dummy);
    DOREPLIFETIME(AKRVPracticeCharacter, DummyMode);
    DOREPLIFETIME(AKRVPracticeCharacter, Phase);
    // The notification lets a client drop its leftover jump and movement state when a new round
    // arrives; the host does its own clearing in ResetForRound.
    DOREPLIFETIME_WITH_NOTIFY(AKRVPracticeCharacter, Round, COND_None, OnRep_Round);
    DOREPLIFETIME(AKRVPracticeCharacter, RoundLive);
    DOREPLIFETIME(AKRVPracticeCharacter, RoundWait);
    DOREPLIFETIME(AKRVPracticeCharacter, RoundMessage);
    DOREPLIFETIME(AKRVPracticeCharacter, AttackStarted);
    DOREPLIFETIME(AKRVPracticeCharacter, AttackWindupEnd);
    DOREPLIFETIME(AKRVPracticeCharacter, AttackActiveEnd);
    DOREPLIFETIME(AKRVPracticeCharacter, AttackReadyAt);
    DOREPLIFETIME(AKRVPracticeCharacter, ControlRemaining);
    DOREPLIFETIME(AKRVPracticeCharacter, AcceptedAttacks);
    DOREPLIFETIME(AKRVPracticeCharacter, LandedHits);
    DOREPLIFETIME(AKRVPracticeCharacter, DodgeUntil);
    DOREPLIFETIME(AKRVPracticeCharacter, AcceptedJumps);
    DOREPLIFETIME(AKRVPracticeCharacter, AcceptedDodges);
    DOREPLIFETIME(AKRVPracticeCharacter, SpearLoan);
    DOREPLIFETIME(AKRVPracticeCharacter, ShieldLoan);
    // The acknowledged number and the message text answer one player's requests, so other clients
    // are not sent them.
    DOREPLIFETIME_CONDITION(AKRVPracticeCharacter, ActionAck, COND_OwnerOnly);
    DOREPLIFETIME_CONDITION(AKRVPracticeCharacter, Feedback, COND_OwnerOnly);
}

void AKRVPracticeCharacter::GetRemoteCalls(TArray<FRpcFunction>& OutCalls) const
{
    Super::GetRemoteCalls(OutCalls);
    // Every name declared here has a sender and an _Implementation below, and the sender passes
    // the same name as a string. Rename all of them together.
    DECLARE_CLIENT_CALL(AKRVPracticeCharacter, ClientDodgeRejected);
    DECLARE_SERVER_CALL(AKRVPracticeCharacter, ServerDodge);
    DECLARE_SERVER_CALL(AKRVPracticeCharacter, ServerSoloOption);
    DECLARE_SERVER_CALL(AKRVPracticeCharacter, ServerCancel);
    DECLARE_SERVER_CALL(AKRVPracticeCharacter, ServerGuard);
    DECLARE_SERVER_CALL(AKRVPracticeCharacter, ServerAttack);
    DECLARE_CLIENT_CALL(AKRVPracticeCharacter, ClientSyncCombatClock);
    DECLARE_SERVER_CALL(AKRVPracticeCharacter, ServerSyncCombatClock);
}

// ---- Life cycle ----

void AKRVPracticeCharacter::BeginPlay()
{
    Super::BeginPlay();
    FString Error;
    // Loaded on clients as well as the host, because RequestDodge predicts with the same cost,
    // distance and duration that the host applies. A rejected load is logged and the rest of the
    // setup still runs.
    if (!LoadPawnMovementValues(MovementValues, GetPracticeMovement(), Error))
        UE_LOG(LogTemp, Error, "KRV_PRACTICE_MOVEMENT_DEFINITIONS_REJECTED %s", Error.c_str());
    // One jump per landing, and holding the key adds no height.
    JumpMaxCount = 1;
    JumpMaxHoldTime = 0.f;
    if (auto* PC = Cast<APlayerController>(GetController()))
        PC->SetViewPitchLimits(-80.f, 80.f);
}

void AKRVPracticeCharacter::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    // GetPracticeMode returns null until the definitions are loaded, so no combat step runs before
    // then.
    if (HasAuthority())
        if (AKRVPracticeMode* Mode = GetPracticeMode())
            TickHost(DeltaSeconds, *Mode);

    // Set each frame from bIsCrouched, so the camera agrees with GetPawnViewLocation, from which
    // aim and gear are placed.
    Camera->SetRelativeLocation(FVector(0, 0, bIsCrouched ? CrouchedEye : StandingEye));
    UpdatePracticeVisuals();

    if (!IsLocallyControlled())
        return;
    // A joined client's pawn meets its controller after BeginPlay: the view limit is set here too.
    if (auto* PC = Cast<APlayerController>(GetController()))
        PC->SetViewPitchLimits(-80.f, 80.f);
    if (!HasAuthority())
    {
        const double Now = ReadWallClock();
        if (Now >= NextClockSyncAt)
        {
            // Stored before the call goes out, because the reply is handled together with this
            // value.
            PendingClockEcho = Now;
            ServerSyncCombatClock(Now);
            NextClockSyncAt = Now + ClockPingSeconds;
        }
    }
    RunPracticeVisualProbe();
}

void AKRVPracticeCharacter::TickHost(float DeltaSeconds, AKRVPracticeMode& Mode)
{
    const double Now = WorldTime();
    FRotator Aim = GetControlRotation();
    UWorld* World = GetWorld();

    if (Dummy)
    {
        AKRVPracticeCharacter* Target = nullptr;
        double Nearest = 0.0;
        const FVector Here = RootLocation(this);
        // Finds the nearest pawn that is not a dummy. On an equal distance the first one found is
        // kept.
        for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
        {
            if (It->Dummy)
                continue;
            const double D = FVector::DistSquared(Here, RootLocation(*It));
            if (!Target || D < Nearest)
            {
                Target = *It;
                Nearest = D;
            }
        }
        // The aim runs from eye to eye and so carries pitch, but the body below turns by yaw alone
        // and stays upright. With no target the dummy keeps facing the way it already does.
        if (Target)
            Aim = (Target->GetPawnViewLocation() - GetPawnViewLocation()).Rotation();
        else
            Aim = GetRootComponent() ? GetRootComponent()->GetComponentRotation() : FRotator::ZeroRotator;
        SetActorRotation(FRotator(0.0, Aim.Yaw, 0.0));
        Fighter.GuardRequested = DummyMode == 1;
        // StartAttack must stay last in this chain: it changes the fighter, so every other
        // condition has to hold first. The count modulo 3 makes every third thrust a heavy one:
        // counts 0 and 1 are light, 2 is heavy, 3 and 4 are light, 5 is heavy. ResetForRound
        // leaves the count alone, so the pattern runs on across rounds.
        if (Mode.bRoundLive && DummyMode == 2 && Target && Nearest < DummyReachSquared &&
            Now >= Fighter.ReadyAt + DummyPauseSeconds && Fighter.StartAttack(Mode.Definitions, Now, AcceptedAttacks % 3 == 2))
            ++AcceptedAttacks;
    }

    if (Mode.bRoundLive)
    {
        // Advance comes first, then the copy, so that ActualAim, and with it GetSpearBase, already
        // holds this frame's aim when the thrust is resolved.
        Fighter.Advance(Mode.Definitions, Now, DeltaSeconds, Aim);
        UpdateCombatPresentation(Now);
        // Tried on every frame of the active window until HitSpent is set, which keeps one thrust
        // from being resolved again after it has been used up.
        if (!Fighter.Cancelled && Now >= Fighter.WindupEnd && Now < Fighter.ActiveEnd && !Fighter.HitSpent)
            Mode.ResolveThrust(this);
    }
    else
        Fighter.Guarding = false;

    RoundLive = Mode.bRoundLive;
    // A remaining time, not a moment, so clients can show it without a shared clock. With the next
    // round at 50 and the time at 47.5 it is 2.5; once the moment has passed it stays at 0.
    RoundWait = float(std::max(Mode.NextRoundAt - Now, 0.0));
    RoundMessage = Mode.RoundMessage;
    // Copied a second time because ResolveThrust may have changed the fighter since the first
    // copy, and because the branch between rounds has made no copy at all.
    UpdateCombatPresentation(Now);

    // A controlled fighter and every fighter between rounds stand still.
    if (!(Now >= Fighter.ControlEnd && Mode.bRoundLive))
        if (UKRVPracticeMovement* Move = GetPracticeMovement())
        {
            // The dodge is ended before the speed is cleared, so it cannot go on driving the pawn.
            // Vertical speed is left alone, so a pawn caught in the air still falls.
            Move->EndDodge();
            Move->Velocity.X = 0.0;
            Move->Velocity.Y = 0.0;
        }
}

FVector AKRVPracticeCharacter::GetPawnViewLocation() const
{
    return RootLocation(this) + FVector(0, 0, bIsCrouched ? CrouchedEye : StandingEye);
}

bool AKRVPracticeCharacter::CanJumpInternal_Implementation() const
{
    if (!RoundLive)
        return false;
    // The host asks Fighter directly, while a client has only the replicated copies. Both must
    // apply the same rule, or a predicted jump would be corrected by the host.
    if (HasAuthority())
    {
        if (!(Fighter.Health > 0.0) || WorldTime() < Fighter.ControlEnd)
            return false;
    }
    else if (!(PracticeHealth > 0.f) || ControlRemaining > 0.f)
        return false;
    // DodgeUntil is a moment in host time, so a client compares it with its estimate of the server
    // clock and not with its own world time.
    if (GetSimulationTime() < DodgeUntil)
        return false;
    return Super::CanJumpInternal_Implementation();
}

void AKRVPracticeCharacter::OnRep_Round()
{
    // A jump still held from the last round would otherwise carry over into the new one.
    StopJumping();
    if (UKRVPracticeMovement* Move = CastChecked<UKRVPracticeMovement>(GetCharacterMovementBase()))
        Move->ResetMovementState();
}

// ---- Clocks, gates and names ----

double AKRVPracticeCharacter::ReadWallClock() const { return WallClock ? WallClock() : KRVWallClockSeconds(); }

double AKRVPracticeCharacter::WorldTime() const
{
    const UWorld* World = GetWorld();
    return World ? World->GetTimeSeconds() : 0.0;
}

AKRVPracticeMode* AKRVPracticeCharacter::GetPracticeMode() const
{
    const UWorld* World = GetWorld();
    AKRVPracticeMode* Mode = World ? World->GetAuthGameMode<AKRVPracticeMode>() : nullptr;
    // Null on clients, where no game mode exists, and also on a host whose definitions have not
    // loaded. Callers treat both cases as nothing to do.
    return Mode && Mode->bDefinitionsLoaded ? Mode : nullptr;
}

double AKRVPracticeCharacter::GetSimulationTime() const
{
    const UWorld* World = GetWorld();
    if (!World)
        return 0.0;
    // Clients use the game state's estimate of server time and fall back to local world time until
    // a game state exists.
    if (!HasAuthority())
        if (const AGameStateBase* GameState = World->GetGameState())
            return GameState->GetServerWorldTimeSeconds();
    return World->GetTimeSeconds();
}

double AKRVPracticeCharacter::GetCombatClock() const
{
    if (HasAuthority())
        return WorldTime();
    // The offset turns this machine's wall clock into host time: a reading of 500 with an offset
    // of -380 gives 120. Before the first sync it returns the lowest double, so an unsynced time
    // cannot pass for a current one.
    return bClockSynced ? ReadWallClock() + ClockOffset : std::numeric_limits<double>::lowest();
}

bool AKRVPracticeCharacter::IsCombatReady() const
{
    if (!RoundLive)
        return false;
    if (HasAuthority())
        return Fighter.Health > 0.0 && !(WorldTime() < Fighter.ControlEnd);
    return PracticeHealth > 0.f && ControlRemaining <= 0.f;
}

int64 AKRVPracticeCharacter::NextActionSequence()
{
    // Starts from the larger of the last number sent and the last one acknowledged, so it never
    // falls behind the host: sent 7 and acknowledged 12 gives 13. Each call uses up a number, so
    // call it once per request.
    const int64 Last = std::max(LastSentSequence, ActionAck);
    // A host that acknowledged the largest number leaves nothing above it to send.
    LastSentSequence = Last == std::numeric_limits<int64>::max() ? Last : Last + 1;
    return LastSentSequence;
}

bool AKRVPracticeCharacter::CanAcceptGameplayInput() const
{
    if (!LocalMenu)
        return true;
    // Closing the menu is not enough by itself; input stays shut until the wall clock reaches
    // InputUnblockTime.
    return !LocalMenu->MenuOpen && !(ReadWallClock() < LocalMenu->InputUnblockTime);
}

FString AKRVPracticeCharacter::GetReportLabel() const
{
    if (Dummy)
        return "Muneco";
    if (const APlayerState* State = GetPlayerState(); State && !State->GetPlayerName().empty())
        return State->GetPlayerName();
    return GetName();
}

FVector AKRVPracticeCharacter::GetSpearBase() const
{
    // Uses the fighter's actual aim and not the control rotation, so the grip follows where the
    // weapon points rather than where the player looks.
    return GetSpearGrip(GetPawnViewLocation(), ActualAim);
}

// ---- Host rules ----

bool AKRVPracticeCharacter::AcceptAction(int64 InRound, int64 Sequence)
{
    AKRVPracticeMode* Mode = GetPracticeMode();
    // A request from another round, or with a number outside the window, is dropped without a
    // message and without using up the number.
    if (!Mode || InRound != Round || !IsActionSequenceInWindow(Fighter.ActionSequence, Sequence))
        return false;
    // The number is recorded before the round and health checks, so a request refused below cannot
    // be sent again later and accepted. The forced update lets the owner see the acknowledgement
    // soon.
    Fighter.ActionSequence = Sequence;
    ActionAck = Sequence;
    ForceNetUpdate();
    if (Mode->bRoundLive && Fighter.Health > 0.0)
        return true;
    Feedback = WaitRoundText;
    return false;
}

void AKRVPracticeCharacter::ResetForRound(const FKRVPracticeDefinitions& Definitions, int64 NewRound, const FTransform& Start)
{
    // The client goes on counting across rounds, so the host must keep its place too; assigning a
    // fresh fighter would wipe it.
    const int64 Kept = Fighter.ActionSequence;
    Fighter = FKRVCombatFighter();
    Fighter.Durability = Definitions.SpearDurability;
    Fighter.ShieldDurability = Definitions.ShieldDurability;
    Fighter.WeaponAim = Start.Rotator();
    Fighter.ActionSequence = Kept;

    Round = NewRound;
    ActionAck = Fighter.ActionSequence;
    // New identifiers mark the gear as a new loan; ServerAttack passes the spear's one along when
    // it checks an attack time.
    SpearLoan = FGuid::NewGuid();
    ShieldLoan = FGuid::NewGuid();
    // Any moment before world time 0 will do: it means no dodge is running, so jumps, attacks and
    // dodges are not held back by the last round.
    DodgeUntil = -100.0;

    if (UKRVPracticeMovement* Move = GetPracticeMovement())
    {
        Move->ResetMovementState();
        Move->StopMovementImmediately();
    }
    SetActorLocationAndRotation(Start.GetLocation(), Start.Rotator());
    if (auto* PC = Cast<APlayerController>(GetController()))
    {
        PC->SetControlRotation(Start.Rotator());
        // The owning client controls its own view and sends it to the host, so setting the
        // rotation on the host alone would soon be overwritten.
        PC->ClientSetRotation(Start.Rotator(), true);
    }
    Feedback = LoanText;
    UpdateCombatPresentation(WorldTime());
    ForceNetUpdate();
}

// Copies one way, from Fighter to the replicated fields, so a value written straight to one of
// those fields is lost at the next copy. Call it after any change to Fighter that clients should
// see at once.
void AKRVPracticeCharacter::UpdateCombatPresentation(double Now)
{
    Guarding = Fighter.Guarding;
    Heavy = Fighter.Heavy;
    ActionAck = Fighter.ActionSequence;
    PracticeHealth = float(Fighter.Health);
    PracticeStamina = float(Fighter.Stamina);
    SpearDurability = float(Fighter.Durability);
    ActualAim = Fighter.WeaponAim;
    AttackStarted = Fighter.AttackStart;
    AttackWindupEnd = Fighter.WindupEnd;
    AttackActiveEnd = Fighter.ActiveEnd;
    AttackReadyAt = Fighter.ReadyAt;
    // Sent as seconds left, so a client can test it against 0 without knowing host time.
    ControlRemaining = float(std::max(Fighter.ControlEnd - Now, 0.0));
    Phase = PresentationPhase(Fighter, Now, DodgeUntil);
}

void AKRVPracticeCharacter::UpdatePracticeVisuals()
{
    // This runs every frame, so the material is loaded again only when the dummy flag differs from
    // the look last applied.
    if (int32(Dummy) != AppliedDummyLook)
    {
        AppliedDummyLook = int32(Dummy);
        Body->SetMaterial(0, LoadObject<UMaterialInterface>(nullptr, MaterialPath(Dummy ? "Wood" : "Banner")));
    }
    Body->SetRelativeScale3D(bIsCrouched ? CrouchedBodyScale : StandingBodyScale);
    Head->SetRelativeLocation(bIsCrouched ? CrouchedHead : StandingHead);

    // Built from replicated values, so every machine works out the same pose. World placement is
    // used because the gear follows the aim's pitch, which the upright capsule does not have.
    const FKRVGearPlacement Gear = PlaceCombatGear(GetPawnViewLocation(), ActualAim, Phase, Heavy, Guarding);
    SpearRoot->SetWorldLocationAndRotation(Gear.SpearLocation, Gear.SpearRotation);
    ShieldRoot->SetWorldLocationAndRotation(Gear.ShieldLocation, ActualAim);
}

// ---- Remote calls: senders ----

void AKRVPracticeCharacter::ServerAttack(bool Strong, int64 InRound, int64 Sequence, double ClientTime)
{
    NetServerCall(this, "ServerAttack", &AKRVPracticeCharacter::ServerAttack_Implementation, Strong, InRound, Sequence,
                  ClientTime);
}
void AKRVPracticeCharacter::ServerGuard(bool Raised, int64 InRound, int64 Sequence)
{
    NetServerCall(this, "ServerGuard", &AKRVPracticeCharacter::ServerGuard_Implementation, Raised, InRound, Sequence);
}
void AKRVPracticeCharacter::ServerCancel(int64 InRound, int64 Sequence)
{
    NetServerCall(this, "ServerCancel", &AKRVPracticeCharacter::ServerCancel_Implementation, InRound, Sequence);
}
void AKRVPracticeCharacter::ServerSoloOption(bool Reset, int64 InRound, int64 Sequence)
{
    NetServerCall(this, "ServerSoloOption", &AKRVPracticeCharacter::ServerSoloOption_Implementation, Reset, InRound, Sequence);
}
void AKRVPracticeCharacter::ServerDodge(FVector_NetQuantizeNormal Direction, int64 InRound, int64 Sequence)
{
    NetServerCall(this, "ServerDodge", &AKRVPracticeCharacter::ServerDodge_Implementation, Direction, InRound, Sequence);
}
void AKRVPracticeCharacter::ServerSyncCombatClock(double ClientClock)
{
    NetServerCall(this, "ServerSyncCombatClock", &AKRVPracticeCharacter::ServerSyncCombatClock_Implementation, ClientClock);
}
void AKRVPracticeCharacter::ClientSyncCombatClock(double Echo, double ServerClock)
{
    NetClientCall(this, "ClientSyncCombatClock", &AKRVPracticeCharacter::ClientSyncCombatClock_Implementation, Echo,
                  ServerClock);
}
void AKRVPracticeCharacter::ClientDodgeRejected(int64 Sequence)
{
    NetClientCall(this, "ClientDodgeRejected", &AKRVPracticeCharacter::ClientDodgeRejected_Implementation, Sequence);
}

// ---- Remote calls: implementations ----

void AKRVPracticeCharacter::ClientDodgeRejected_Implementation(int64 Sequence)
{
    // Only the latest dodge may be undone. A late refusal of number 8 must not stop the predicted
    // dodge already started under number 9.
    if (Sequence != PendingDodgeSequence)
        return;
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
        Move->EndDodge();
    Feedback = DodgeRejectedText;
}

void AKRVPracticeCharacter::ServerDodge_Implementation(FVector_NetQuantizeNormal Direction, int64 InRound, int64 Sequence)
{
    // A repeat of an accepted dodge is ignored. Without this, AcceptAction would refuse the used
    // number and the refusal sent back would end a dodge that the host had allowed.
    if (InRound == Round && Sequence == LastDodgeSequence)
        return;
    const double Now = WorldTime();
    UKRVPracticeMovement* Move = GetPracticeMovement();
    const double Planar = Direction.X * Direction.X + Direction.Y * Direction.Y;
    // The order matters. AcceptAction runs first and uses up the number even if a later test
    // fails; TrySpendStamina runs last, so stamina is paid only when all else has passed. Planar
    // is a squared length, and its margin allows for rounding in the packed direction: (0.6, 0.8)
    // gives 1.0 and passes, while (1, 1) gives 2.0 and is refused, so a longer vector cannot buy a
    // longer dodge.
    const bool bAccepted = AcceptAction(InRound, Sequence) && !Direction.ContainsNaN() && std::isfinite(Planar) &&
                           std::abs(Direction.Z) <= 0.01 && Planar >= 0.98 && Planar <= 1.02 && Move &&
                           Move->IsMovingOnGround() && Now >= DodgeUntil && Now >= Fighter.ReadyAt &&
                           Fighter.TrySpendStamina(Now, MovementValues.DodgeStamina);
    if (!bAccepted)
    {
        ClientDodgeRejected(Sequence);
        return;
    }
    ++AcceptedDodges;
    DodgeStarted = Now;
    // Both the request and the current guard are cleared, so the copy made below already shows the
    // guard down.
    Fighter.GuardRequested = false;
    Fighter.Guarding = false;
    LastDodgeSequence = Sequence;
    DodgeUntil = Now + MovementValues.DodgeSeconds;
    DodgeSpent += MovementValues.DodgeStamina;
    Move->StartDodge(Direction, float(MovementValues.DodgeDistance), float(MovementValues.DodgeSeconds));
    Feedback = DodgeText;
    UpdateCombatPresentation(Now);
    ForceNetUpdate();
}

void AKRVPracticeCharacter::ServerSoloOption_Implementation(bool Reset, int64 InRound, int64 Sequence)
{
    UWorld* World = GetWorld();
    AKRVPracticeMode* Mode = GetPracticeMode();
    // Checked here and not through AcceptAction, which refuses everything between rounds or at
    // zero health. A solo player can therefore reset after being defeated.
    if (!Mode || InRound != Round || !IsActionSequenceInWindow(Fighter.ActionSequence, Sequence))
        return;
    Fighter.ActionSequence = Sequence;
    ActionAck = Sequence;
    if (!World || World->GetNetMode() != NM_Standalone)
    {
        Feedback = SoloOnlyText;
        return;
    }
    Mode->ApplySoloOption(Reset);
}

void AKRVPracticeCharacter::ServerCancel_Implementation(int64 InRound, int64 Sequence)
{
    if (!AcceptAction(InRound, Sequence))
        return;
    // The attack's times are left as they are, so ReadyAt still holds the fighter in recovery.
    // HitSpent also closes the active window to ResolveThrust.
    Fighter.Cancelled = true;
    Fighter.HitSpent = true;
    Feedback = CancelText;
}

void AKRVPracticeCharacter::ServerGuard_Implementation(bool Raised, int64 InRound, int64 Sequence)
{
    if (!AcceptAction(InRound, Sequence))
        return;
    // A raise during a dodge is stored as not requested, so the guard does not come up by itself
    // when the dodge ends; the player has to press again.
    Fighter.GuardRequested = Raised && !(WorldTime() < DodgeUntil);
    Feedback = Raised ? "Guardia solicitada" : "Guardia baja";
}

void AKRVPracticeCharacter::ServerAttack_Implementation(bool Strong, int64 InRound, int64 Sequence, double ClientTime)
{
    if (!AcceptAction(InRound, Sequence))
        return;
    AKRVPracticeMode* Mode = GetPracticeMode();
    const double Now = WorldTime();
    // IntentClock carries over from one attack to the next, so each time is judged against earlier
    // ones. A refusal leaves the attack state alone, though the sequence number is already used.
    if (!ValidateIntentTime(IntentClock, ClientTime, Now, SpearLoan))
    {
        Feedback = AttackTimeText;
        return;
    }
    double Latency = 0.0;
    // Ping is a full round trip in milliseconds, so 0.0005 halves it and turns it into seconds: 80
    // ms gives 0.04 s. A player on the host machine has no delay to make up for and keeps 0.
    if (const APlayerState* State = GetPlayerState(); State && !IsLocallyControlled())
        Latency = double(State->GetPingInMilliseconds()) * 0.0005;
    // The rewind belongs to an accepted attack: a refused one leaves the live thrust's alone.
    const double Rewind = ComputeRewindSeconds(Latency);
    if (Now < DodgeUntil)
    {
        Feedback = DodgeFirstText;
        return;
    }
    if (Fighter.StartAttack(Mode->Definitions, Now, Strong))
    {
        RewindSeconds = Rewind;
        ++AcceptedAttacks;
        Feedback = Strong ? "Estocada fuerte" : "Estocada";
    }
    else
        Feedback = Fighter.Durability < 1.0 ? SpearSpentText : RecoverText;
    UpdateCombatPresentation(Now);
    ForceNetUpdate();
}

void AKRVPracticeCharacter::ClientSyncCombatClock_Implementation(double Echo, double ServerClock)
{
    // Echo and the reading taken here come from the same wall clock, so their difference is a true
    // round trip: sent at 100.00 and back at 100.08 is 0.08 s.
    AdoptCombatClockReply(PendingClockEcho, ClockOffset, BestClockRoundTrip, LastClockSyncAt, bClockSynced, Echo,
                          ServerClock, ReadWallClock());
}

void AKRVPracticeCharacter::ServerSyncCombatClock_Implementation(double ClientClock)
{
    const double Now = WorldTime();
    // The client's own value goes back unchanged beside the host time, so the client can match the
    // answer to its ping.
    if (AcceptCombatClockPing(ClientClock, Now, LastClockAnswerAt))
        ClientSyncCombatClock(ClientClock, Now);
}

// ---- Input ----

void AKRVPracticeCharacter::SetupPlayerInputComponent(UInputComponent* PlayerInputComponent)
{
    Super::SetupPlayerInputComponent(PlayerInputComponent);
    if (!PlayerInputComponent)
        return;
    UInputComponent& In = *PlayerInputComponent;
    In.BindAxis("MoveForward", this, &AKRVPracticeCharacter::HandleMoveForward);
    In.BindAxis("MoveRight", this, &AKRVPracticeCharacter::HandleMoveRight);
    In.BindAxis("Turn", this, &AKRVPracticeCharacter::HandleTurn);
    In.BindAxis("LookUp", this, &AKRVPracticeCharacter::HandleLookUp);
    In.BindAction("UseTool", IE_Pressed, this, &AKRVPracticeCharacter::RequestAttack);
    In.BindAction("PracticeHeavy", IE_Pressed, this, &AKRVPracticeCharacter::RequestHeavyAttack);
    In.BindAction("PracticeGuard", IE_Pressed, this, &AKRVPracticeCharacter::RaiseGuard);
    In.BindAction("PracticeGuard", IE_Released, this, &AKRVPracticeCharacter::LowerGuard);
    In.BindAction("EmptyHands", IE_Pressed, this, &AKRVPracticeCharacter::RequestCancel);
    In.BindAction("PracticeReset", IE_Pressed, this, &AKRVPracticeCharacter::RequestRoundReset);
    In.BindAction("PracticeDummy", IE_Pressed, this, &AKRVPracticeCharacter::CycleDummyMode);
    In.BindAction("PracticeCrouch", IE_Pressed, this, &AKRVPracticeCharacter::StartCrouch);
    In.BindAction("PracticeCrouch", IE_Released, this, &AKRVPracticeCharacter::StopCrouch);
    In.BindAction("PracticeSprint", IE_Pressed, this, &AKRVPracticeCharacter::StartSprint);
    In.BindAction("PracticeSprint", IE_Released, this, &AKRVPracticeCharacter::StopSprint);
    In.BindAction("Jump", IE_Pressed, this, &AKRVPracticeCharacter::StartJump);
    // StopJumping belongs to ACharacter, so the object is cast to that type to match the member
    // pointer.
    In.BindAction("Jump", IE_Released, static_cast<ACharacter*>(this), &ACharacter::StopJumping);
    In.BindAction("PracticeDodge", IE_Pressed, this, &AKRVPracticeCharacter::RequestDodge);
    if (LocalMenu)
        LocalMenu->BindMenuInput(PlayerInputComponent);
}

void AKRVPracticeCharacter::HandleMoveForward(float Value)
{
    if (!CanAcceptGameplayInput())
        return;
    const USceneComponent* Root = GetRootComponent();
    // The root turns only by yaw, so looking up or down does not slow the walk.
    AddMovementInput(Root ? Root->GetForwardVector() : FVector(1, 0, 0), Value);
}

void AKRVPracticeCharacter::HandleMoveRight(float Value)
{
    if (!CanAcceptGameplayInput())
        return;
    const USceneComponent* Root = GetRootComponent();
    AddMovementInput(Root ? Root->GetRightVector() : FVector(0, 1, 0), Value);
}

void AKRVPracticeCharacter::HandleTurn(float Value)
{
    if (CanAcceptGameplayInput())
        AddControllerYawInput(LocalMenu ? float(Value * LocalMenu->Options.MouseSensitivity) : Value);
}

void AKRVPracticeCharacter::HandleLookUp(float Value)
{
    if (!CanAcceptGameplayInput())
        return;
    // Sensitivity scales the input and InvertY flips its sign: 2 at sensitivity 0.5 becomes 1, or
    // -1 when inverted.
    if (LocalMenu)
        Value = float(Value * LocalMenu->Options.MouseSensitivity * (LocalMenu->Options.InvertY ? -1.0 : 1.0));
    AddControllerPitchInput(Value);
}

void AKRVPracticeCharacter::RequestAttack()
{
    if (!CanAcceptGameplayInput())
        return;
    // The time of the key press in host terms, which the host checks before it starts the attack.
    const double ClientTime = GetCombatClock();
    ServerAttack(false, Round, NextActionSequence(), ClientTime);
}

void AKRVPracticeCharacter::RequestHeavyAttack()
{
    if (!CanAcceptGameplayInput())
        return;
    const double ClientTime = GetCombatClock();
    ServerAttack(true, Round, NextActionSequence(), ClientTime);
}

void AKRVPracticeCharacter::RaiseGuard()
{
    if (CanAcceptGameplayInput())
        ServerGuard(true, Round, NextActionSequence());
}

// Has no input gate, unlike raising: a key released while the menu is open must still lower the
// guard, or it would stay up.
void AKRVPracticeCharacter::LowerGuard() { ServerGuard(false, Round, NextActionSequence()); }

void AKRVPracticeCharacter::RequestCancel()
{
    if (CanAcceptGameplayInput())
        ServerCancel(Round, NextActionSequence());
}

void AKRVPracticeCharacter::RequestRoundReset()
{
    if (CanAcceptGameplayInput())
        ServerSoloOption(true, Round, NextActionSequence());
}

void AKRVPracticeCharacter::CycleDummyMode()
{
    if (CanAcceptGameplayInput())
        ServerSoloOption(false, Round, NextActionSequence());
}

void AKRVPracticeCharacter::StartCrouch()
{
    if (CanAcceptGameplayInput())
        Crouch();
}

// Ungated for the same reason as LowerGuard, so opening the menu cannot leave the pawn crouched.
void AKRVPracticeCharacter::StopCrouch() { UnCrouch(); }

void AKRVPracticeCharacter::StartSprint()
{
    if (!CanAcceptGameplayInput())
        return;
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
        Move->SetSprintRequested(true);
}

void AKRVPracticeCharacter::StopSprint()
{
    if (UKRVPracticeMovement* Move = GetPracticeMovement())
    {
        // Exhaustion and the ramp are cleared along with the request, so the next sprint builds up
        // from zero.
        Move->bSprintRequested = false;
        Move->bSprintExhausted = false;
        Move->SprintRamp = 0.f;
    }
}

void AKRVPracticeCharacter::StartJump()
{
    if (!CanAcceptGameplayInput())
        return;
    // A jump ends the sprint, and the key must be pressed again to resume it.
    StopSprint();
    Jump();
}

void AKRVPracticeCharacter::RequestDodge()
{
    UKRVPracticeMovement* Move = GetPracticeMovement();
    // Repeats some of the host's tests so that a dodge bound to fail is not predicted. The small
    // margin allows for PracticeStamina being a float copy of a double. The host still decides: it
    // alone checks the recovery time here, and its refusal ends the predicted dodge.
    if (!CanAcceptGameplayInput() || !IsCombatReady() || !Move || !Move->IsMovingOnGround() ||
        !(DodgeUntil <= GetSimulationTime()) || !(MovementValues.DodgeStamina <= double(PracticeStamina) + StaminaEpsilon))
        return;
    FVector Direction = GetLastMovementInputVector();
    Direction.Z = 0.0;
    // Diagonal input is brought to length 1, as the host requires: (1, 1) becomes about (0.707,
    // 0.707). With almost no input the result is zero, and the dodge goes straight ahead instead.
    Direction = Direction.Size() < 0.0001 ? FVector::ZeroVector : Direction.GetSafeNormal();
    if (std::abs(Direction.X) <= 0.0001 && std::abs(Direction.Y) <= 0.0001 && std::abs(Direction.Z) <= 0.0001)
        Direction = GetActorForwardVector();
    const int64 Sequence = NextActionSequence();
    // Must be set before ServerDodge is called, because a refusal is matched against it.
    PendingDodgeSequence = Sequence;
    // Only a client predicts. On the host the call below starts the dodge itself, and starting it
    // here as well would do so twice.
    if (!HasAuthority())
        Move->StartDodge(Direction, float(MovementValues.DodgeDistance), float(MovementValues.DodgeSeconds));
    ServerDodge(FVector_NetQuantizeNormal(Direction), Round, Sequence);
}

void AKRVPracticeCharacter::QuitPractice()
{
    // The final false keeps the platform's own restrictions on quitting in force.
    UKismetSystemLibrary::QuitGame(this, Cast<APlayerController>(GetController()), EQuitPreference::Quit, false);
}
