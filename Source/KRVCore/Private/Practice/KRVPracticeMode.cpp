// The practice game mode: start-up checks, the round cycle with the dummy, the history frames,
// the thrust resolution against them, the event list and the report.
#include "Practice/KRVPracticeMode.h"

#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Engine.h"
#include "Interface/KRVHud.h"
#include "JsonSerializer.h"
#include "Persistence/KRVRuntimeFolders.h"
#include "PlatformTime.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Practice/KRVPracticeHUD.h"

// Runs isolated practice rounds and judges spear thrusts against recorded poses instead of live
// ones. BeginPlay checks the configuration and loads the definitions, and Tick does no round work
// until that has succeeded. Tick then starts a due round, records a history frame and writes a
// JSON report on schedule. ScheduleRound and StartRound close and reopen the round through
// bRoundLive and NextRoundAt, while ResolveThrust samples the shared CombatHistory at the
// attacker's rewound time. Round events collect in a bounded list that goes out with the report.
IMPLEMENT_CLASS(AKRVPracticeMode)

namespace
{
// Gaps between rounds are measured on the world clock; joins, departures and solo options use this
// one, a knock-out the longer one below.
constexpr double RoundGapSeconds = 1.5;
constexpr double KnockOutGapSeconds = 5.0;
// Report intervals are wall-clock seconds: 0.1 allows about ten reports a second, and the probe's
// 0.02 about fifty.
constexpr double ReportSeconds = 0.1;
constexpr double ProbeReportSeconds = 0.02;
// Used both as the swept sphere's radius and as the amount taken off the reach, so the two uses
// must change together.
constexpr double ThrustRadius = 6.0;
const FName ThrustTag("KRVHistoricalThrust");

// Fills Path as a side effect; RecordServerEvent needs only the yes or no, WriteServerReport needs
// both.
bool HasReportSwitch(FString& Path) { return FParse::Value(FCommandLine::Get(), "KRVPracticeServerReport=", Path); }

// A null actor or one without a root component yields the world origin, so callers need no check
// of their own.
FVector RootLocation(const AActor* Actor)
{
    const USceneComponent* Root = Actor ? Actor->GetRootComponent() : nullptr;
    return Root ? Root->GetComponentLocation() : FVector::ZeroVector;
}

// A pawn without a player state gets -1, which puts it ahead of non-negative ids when StartRound
// sorts.
int32 PlayerIdOf(const APawn* Pawn)
{
    const APlayerState* State = Pawn ? Pawn->GetPlayerState() : nullptr;
    return State ? State->GetPlayerId() : -1;
}

// Reads one fighter's live state without changing it. A missing movement component is reported as
// false flags and a zero ramp.
TSharedPtr<FJsonObject> ReportPlayer(const AKRVPracticeCharacter& P)
{
    const FKRVCombatFighter& F = P.Fighter;
    const UKRVPracticeMovement* Move = P.GetPracticeMovement();
    const FVector V = P.GetVelocity();
    const FVector At = RootLocation(&P);
    const FRotator Desired = P.GetControlRotation();
    auto O = MakeShared<FJsonObject>();
    O->SetStringField("label", P.GetReportLabel());
    O->SetIntegerField("playerId", PlayerIdOf(&P));
    O->SetBoolField("dummy", P.Dummy);
    O->SetBoolField("local", P.IsLocallyControlled());
    O->SetNumberField("health", F.Health);
    O->SetNumberField("stamina", F.Stamina);
    O->SetNumberField("durability", F.Durability);
    O->SetNumberField("shieldDurability", F.ShieldDurability);
    // RewindSeconds is held in seconds and reported in milliseconds: 0.08 becomes 80.
    O->SetNumberField("rewindMs", P.RewindSeconds * 1000.0);
    O->SetBoolField("guard", F.Guarding);
    O->SetBoolField("guardRequested", F.GuardRequested);
    O->SetBoolField("guardBroken", F.GuardBroken);
    O->SetBoolField("heavy", F.Heavy);
    O->SetBoolField("cancelled", F.Cancelled);
    O->SetBoolField("hitSpent", F.HitSpent);
    O->SetNumberField("attackStart", F.AttackStart);
    O->SetNumberField("windupEnd", F.WindupEnd);
    O->SetNumberField("activeEnd", F.ActiveEnd);
    O->SetNumberField("readyAt", F.ReadyAt);
    O->SetNumberField("controlEnd", F.ControlEnd);
    O->SetNumberField("immuneUntil", F.ImmuneUntil);
    O->SetIntegerField("sequence", F.ActionSequence);
    O->SetIntegerField("acceptedAttacks", P.AcceptedAttacks);
    O->SetIntegerField("landedHits", P.LandedHits);
    O->SetIntegerField("acceptedJumps", P.AcceptedJumps);
    O->SetIntegerField("acceptedDodges", P.AcceptedDodges);
    O->SetNumberField("sprintSpent", P.SprintSpent);
    O->SetNumberField("jumpSpent", P.JumpSpent);
    O->SetNumberField("dodgeSpent", P.DodgeSpent);
    O->SetNumberField("lastExertion", F.LastExertion);
    O->SetNumberField("dodgeStarted", P.DodgeStarted);
    O->SetNumberField("dodgeUntil", P.DodgeUntil);
    // Height is left out, so a fall does not count as speed: a velocity of (300, 400, -900) gives
    // 500.
    O->SetNumberField("speed", FVector(V.X, V.Y, 0.0).Size());
    O->SetNumberField("vx", V.X);
    O->SetNumberField("vy", V.Y);
    O->SetNumberField("vz", V.Z);
    O->SetBoolField("falling", Move && Move->IsFalling());
    O->SetBoolField("crouched", P.bIsCrouched);
    O->SetBoolField("sprintHeld", Move && Move->bSprintRequested);
    O->SetBoolField("sprintExhausted", Move && Move->bSprintExhausted);
    O->SetNumberField("sprintRamp", Move ? double(Move->SprintRamp) : 0.0);
    O->SetNumberField("x", At.X);
    O->SetNumberField("y", At.Y);
    O->SetNumberField("z", At.Z);
    // This is the aim that thrusts and history frames use; the desired angles below come from the
    // controller and can differ from it.
    O->SetNumberField("yaw", F.WeaponAim.Yaw);
    O->SetNumberField("pitch", F.WeaponAim.Pitch);
    O->SetNumberField("desiredYaw", Desired.Yaw);
    O->SetNumberField("desiredPitch", Desired.Pitch);
    O->SetStringField("spearLoan", P.SpearLoan.ToString());
    O->SetStringField("shieldLoan", P.ShieldLoan.ToString());
    return O;
}
} // namespace

AKRVPracticeMode::AKRVPracticeMode()
{
    DefaultPawnClass = AKRVPracticeCharacter::StaticClass();
    HUDClass = AKRVPracticeHUD::StaticClass();
    PrimaryActorTick.bCanEverTick = true;
}

// Round times, fighter times and history frames share this clock, so they can be compared
// directly. Without a world it gives 0.
double AKRVPracticeMode::WorldTime() const
{
    const UWorld* World = GetWorld();
    return World ? World->GetTimeSeconds() : 0.0;
}

// ---- Start-up ----

void AKRVPracticeMode::BeginPlay()
{
    Super::BeginPlay();
    const FString& Line = FCommandLine::Get();
    bHeadlessHost = FParse::Param(Line, "KRVHeadlessHost");
    // A headless host must have an absolute stop-file path and run as a listen server; otherwise
    // it asks to exit with status 2.
    if (bHeadlessHost)
    {
        FString Stop;
        const bool bGiven = FParse::Value(Line, "KRVStopFile=", Stop);
        if (!bGiven || Stop.empty() || !KRVRuntimeFolders::IsAbsolute(Stop, KRVRuntimeFolders::EAbsoluteRule::Linux) ||
            GetNetMode() != NM_ListenServer)
        {
            UE_LOG(LogTemp, Error, "KRV_PRACTICE_HOST_CONFIGURATION_REJECTED");
            // An unforced exit request comes back to the caller, so the return is needed to keep
            // the rest of start-up from running.
            FPlatformMisc::RequestExitWithStatus(false, 2);
            return;
        }
        std::replace(Stop.begin(), Stop.end(), '\\', '/');
        StopFile = Stop;
    }

    FString Error;
    if (!LoadPracticeDefinitions(Definitions, Error))
    {
        UE_LOG(LogTemp, Error, "KRV_PRACTICE_DEFINITIONS_REJECTED %s", Error.c_str());
        FPlatformMisc::RequestExitWithStatus(false, 2);
        return;
    }
    // Set only after both checks have passed; Tick does nothing of its own before this.
    bDefinitionsLoaded = true;
    // Tick records one history frame per pass, so this cap also limits their spacing: at 60 frames
    // a second they lie about 16.7 ms apart.
    EnsureEngine()->SetMaxFPS(60.f);
    bRoundLive = false;
    RoundMessage = "Preparando la ronda de practica";
    NextRoundAt = WorldTime() + RoundGapSeconds;
    UE_LOG(LogTemp, Display,
           "KRV_PRACTICE_READY equipment=2 survivalStore=closed persistence=none rules=0.8 prototype=%s",
           GetPrototypeVersion().c_str());
}

void AKRVPracticeMode::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    if (!bDefinitionsLoaded)
        return;
    UWorld* World = GetWorld();
    if (bHeadlessHost && World)
    {
        // Repeated each tick, so a spectator pawn that appears after start-up also loses its
        // collision.
        for (APlayerController* PC : World->GetPlayerControllers())
            if (PC && PC->IsLocalPlayerController() && PC->GetSpectatorPawn())
                PC->GetSpectatorPawn()->SetActorEnableCollision(false);
        // The stop file is polled on disk. The last report is written before the exit request, and
        // clearing StopFile keeps later ticks from repeating the shutdown.
        if (!StopFile.empty() && FPaths::FileExists(StopFile))
        {
            WriteServerReport(true);
            UE_LOG(LogTemp, Display, "KRV_PRACTICE_HOST_STOP_CONFIRMED volatile_round_no_survival_save");
            StopFile.clear();
            FPlatformMisc::RequestExitWithStatus(false, 0);
            return;
        }
    }
    // StartRound leaves bRoundLive false when nobody is there to play, so this condition holds
    // again on the next tick and the start is retried.
    if (!bRoundLive && WorldTime() >= NextRoundAt)
        StartRound();
    // Must follow StartRound, which empties the history: this order gives a new round its first
    // frame in the same tick.
    RecordCombatHistory();
    const double Wall = FPlatformTime::Seconds();
    if (Wall >= NextReportAt)
    {
        // The next report is timed from now and not from the missed due time, so a long stall is
        // followed by one report instead of a burst.
        NextReportAt = Wall + (FParse::Param(FCommandLine::Get(), "KRVMovementProbe") ? ProbeReportSeconds : ReportSeconds);
        WriteServerReport(false);
    }
}

// On a headless host the local player skips the base start-up, and its login does not restart the
// round. Another player's arrival closes the current round and schedules a new one.
void AKRVPracticeMode::HandleStartingNewPlayer_Implementation(APlayerController* NewPlayer)
{
    // The headless host's own login runs before BeginPlay: the switch is read here.
    if (NewPlayer && NewPlayer->IsLocalPlayerController() && FParse::Param(FCommandLine::Get(), "KRVHeadlessHost"))
        return;
    Super::HandleStartingNewPlayer_Implementation(NewPlayer);
    ScheduleRound(RoundGapSeconds, "Nueva ronda: cambio de participantes");
}

void AKRVPracticeMode::Logout(AController* Exiting)
{
    Super::Logout(Exiting);
    ScheduleRound(RoundGapSeconds, "Nueva ronda: un participante salio");
}

// ---- Rounds ----

void AKRVPracticeMode::ScheduleRound(double Delay, const FString& Message)
{
    // Closing takes effect at once: ResolveThrust refuses further thrusts and new frames mark
    // their bodies invalid.
    bRoundLive = false;
    RoundMessage = Message;
    // A later call replaces an earlier deadline: a departure during the 5 s knock-out gap leaves
    // 1.5 s from that moment.
    NextRoundAt = WorldTime() + Delay;
}

// Works in standalone play only. A reset keeps the dummy's behaviour; the other option advances
// it, and StartRound hands the new value to the dummy.
void AKRVPracticeMode::ApplySoloOption(bool Reset)
{
    if (GetNetMode() != NM_Standalone)
        return;
    if (Reset)
    {
        ScheduleRound(RoundGapSeconds, "Reinicio de practica solicitado");
        return;
    }
    // Cycles 0, 1, 2 and back to 0, since (2 + 1) % 3 is 0.
    DummyMode = (DummyMode + 1) % 3;
    ScheduleRound(RoundGapSeconds, "Cambiando comportamiento del muneco");
}

void AKRVPracticeMode::StartRound()
{
    UWorld* World = GetWorld();
    if (!World)
        return;
    TArray<AKRVPracticeCharacter*> Humans;
    // The dummy is excluded by its flag, and a pawn without a controller does not count as a
    // participant.
    for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
        if (!It->Dummy && It->GetController())
            Humans.push_back(*It);
    if (Humans.empty())
    {
        RoundMessage = "Esperando un participante";
        return;
    }
    // Starting places follow from the index, so sorting by player id keeps them from depending on
    // actor iteration order.
    std::stable_sort(Humans.begin(), Humans.end(),
                     [](const AKRVPracticeCharacter* A, const AKRVPracticeCharacter* B) { return PlayerIdOf(A) < PlayerIdOf(B); });

    if (Humans.size() == 1)
    {
        // A dummy that is still valid is reused from round to round; only a missing one is
        // spawned.
        if (!DummyRef.IsValid())
        {
            // A refused spawn leaves the round without a dummy; the next start tries again.
            auto* Spawned = World->SpawnActor<AKRVPracticeCharacter>(AKRVPracticeCharacter::StaticClass(),
                                                                     FTransform(FRotator(0, 180, 0), FVector(120, 0, 100)));
            if (Spawned)
            {
                Spawned->Dummy = true;
                DummyRef = Spawned;
            }
        }
        if (AKRVPracticeCharacter* Dummy = DummyRef.Get())
            Dummy->DummyMode = DummyMode;
    }
    else if (AKRVPracticeCharacter* Dummy = DummyRef.Get())
    {
        // With two or more humans the dummy goes, which also frees the place it shares with the
        // second player.
        Dummy->Destroy();
        DummyRef.Reset();
    }

    // Raised before the resets because they receive the new number; ResolveThrust later refuses
    // pairs whose numbers differ.
    ++Round;
    // Without this a rewound thrust could sample poses from the previous round.
    CombatHistory.Frames.clear();
    bRoundLive = true;
    RoundMessage = "Practica aislada: equipo prestado, sin progreso de supervivencia";
    for (size_t I = 0; I < Humans.size(); ++I)
    {
        const bool bOdd = I % 2 == 1;
        // Players stand in facing pairs 240 apart, with 500 between pairs: indices 0 to 3 give
        // (-120, 0), (120, 0), (-120, 500) and (120, 500).
        const FVector At(bOdd ? 120.0 : -120.0, 500.0 * double(I / 2), 88.0);
        Humans[I]->ResetForRound(Definitions, Round, FTransform(FRotator(0, bOdd ? 180 : 0, 0), At, FVector::OneVector));
    }
    if (AKRVPracticeCharacter* Dummy = DummyRef.Get())
        Dummy->ResetForRound(Definitions, Round, FTransform(FRotator(0, 180, 0), FVector(120, 0, 88), FVector::OneVector));

    auto Fields = MakeShared<FJsonObject>();
    Fields->SetIntegerField("round", Round);
    Fields->SetIntegerField("humans", int64(Humans.size()));
    RecordServerEvent("round_started", nullptr, Fields);
}

// ---- History and thrusts ----

void AKRVPracticeMode::RecordCombatHistory()
{
    UWorld* World = GetWorld();
    if (!World)
        return;
    const double Now = WorldTime();
    FKRVHistoryFrame Frame;
    Frame.Time = Now;
    // Dead fighters and the dummy are recorded too; bValid carries their state instead of leaving
    // them out of the frame.
    for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
    {
        const AKRVPracticeCharacter* P = *It;
        FKRVHistoryBody Body;
        Body.Time = Now;
        // The loan id fills both identity fields, and ResolveThrust passes it twice when sampling,
        // so both sides must keep using the same id.
        Body.Entity = P->SpearLoan;
        Body.Life = P->SpearLoan;
        Body.Location = RootLocation(P);
        Body.Rotation = P->Fighter.WeaponAim;
        if (const UCapsuleComponent* Capsule = P->GetCapsuleComponent())
        {
            Body.Radius = Capsule->GetScaledCapsuleRadius();
            Body.HalfHeight = Capsule->GetScaledCapsuleHalfHeight();
        }
        // The sampled eye height later sets the attacker's grip origin and the target's point for
        // the frontal test.
        Body.EyeHeight = P->bIsCrouched ? 37.0 : 65.0;
        Body.bValid = bRoundLive && P->Fighter.Health > 0.0;
        Body.bGuarding = P->Fighter.Guarding;
        Frame.Bodies.push_back(Body);
    }
    CombatHistory.Push(std::move(Frame));
}

// Finds the nearest fighter on the rewound thrust line, lets geometry in front of it stop the
// thrust, then applies the impact to the target's present state.
void AKRVPracticeMode::ResolveThrust(AKRVPracticeCharacter* Attacker)
{
    UWorld* World = GetWorld();
    if (!World || !Attacker)
        return;
    const double Now = WorldTime();
    const FKRVCombatFighter& Own = Attacker->Fighter;
    // The active window includes its start but not its end: with 10.0 to 10.2, a call at 10.2 is
    // too late. HitSpent limits an attack to one result.
    if (!bRoundLive || Own.Cancelled || Own.HitSpent || !(Own.WindupEnd <= Now && Now < Own.ActiveEnd))
        return;
    // Adds a frame for the present moment, so a fighter with little or no rewind has a current
    // pose to sample.
    RecordCombatHistory();
    // The rewind cannot reach back before the attack began: at 20.0 with 0.15 s of rewind and a
    // start at 19.9, the sample time is 19.9, not 19.85.
    const double S = std::max(Now - Attacker->RewindSeconds, Own.AttackStart);
    FKRVHistoryBody Self;
    // A missing sample does not spend the hit, so a later call within the window can still
    // succeed.
    if (!CombatHistory.Sample(Attacker->SpearLoan, Attacker->SpearLoan, S, Self))
        return;

    // The historical counterpart of the pawn's spear grip.
    const FVector Origin = GetSpearGrip(Self.Location + FVector(0, 0, Self.EyeHeight), Own.WeaponAim);
    // Position and eye height are historical, but the aim is the present one. The sphere's centre
    // stops one radius short, so with a range of 200 it travels 194 and its front reaches 200. The
    // lower limit keeps a tiny range from reversing the thrust.
    const FVector Tip = Origin + Own.WeaponAim.Vector() * std::max(Definitions.RangeCm - ThrustRadius, 0.0);

    // Fighters never block as they stand now: they are judged only through the history.
    FCollisionQueryParams Params(ThrustTag, false, Attacker);
    for (TActorIterator<ASpectatorPawn> It(World); It; ++It)
        Params.AddIgnoredActor(*It);
    for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
        Params.AddIgnoredActor(*It);

    AKRVPracticeCharacter* Target = nullptr;
    FKRVHistoryBody TargetBody;
    // The comparison below is strict, so a contact exactly at the end of the path, fraction 1.0,
    // does not count.
    double Best = 1.0;
    for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
    {
        AKRVPracticeCharacter* Other = *It;
        if (Other == Attacker || !(Other->Fighter.Health > 0.0) || Other->Round != Attacker->Round)
            continue;
        FKRVHistoryBody Sample;
        double Fraction = 1.0;
        if (CombatHistory.Sample(Other->SpearLoan, Other->SpearLoan, S, Sample) &&
            SweepHistoricalPose(Sample, Origin, Tip, ThrustRadius, Fraction) && Fraction < Best)
        {
            Best = Fraction;
            Target = Other;
            TargetBody = Sample;
        }
    }
    // Geometry is tested only up to the nearest target, so a wall behind it cannot stop the
    // thrust: with Best at 0.4, a 194 path is swept for 77.6.
    const FVector End = Origin + (Tip - Origin) * Best;

    const FCollisionObjectQueryParams Solid{ECC_WorldStatic, ECC_WorldDynamic};
    const FCollisionShape Sphere = FCollisionShape::MakeSphere(ThrustRadius);
    FHitResult Hit;
    bool bWorld = World->SweepSingleByObjectType(Hit, Origin, End, FQuat::Identity, Solid, Sphere, Params);
    // The second sweep starts from the attacker's present spear base, so geometry between where
    // the attacker stands now and the contact point also blocks.
    if (!bWorld)
    {
        Hit = FHitResult();
        bWorld = World->SweepSingleByObjectType(Hit, Attacker->GetSpearBase(), End, FQuat::Identity, Solid, Sphere, Params);
    }
    const bool bHistory = CombatHistory.IsBlocked(S, Origin, End, ThrustRadius);
    // A complete miss leaves HitSpent false, so later calls in the same active window can still
    // connect.
    if (!Target && !bWorld && !bHistory)
        return;

    // An obstruction spends the attack just as a hit does.
    Attacker->Fighter.HitSpent = true;
    auto Event = MakeShared<FJsonObject>();
    Event->SetIntegerField("round", Round);
    Event->SetIntegerField("attack", Attacker->AcceptedAttacks);
    if (bWorld || bHistory)
    {
        const AActor* Obstacle = Hit.GetActor();
        Event->SetStringField("obstacle", Obstacle ? Obstacle->GetName() : FString("None"));
        RecordServerEvent("obstruction", Attacker, Event);
        Attacker->Feedback = "La geometria presente o historica detuvo la estocada.";
        return;
    }
    // Target cannot be null here: the miss and the obstruction have both returned already.
    if (!(Target->Fighter.Health > 0.0) || Target->Round != Attacker->Round)
        return;

    const bool bHeavy = Attacker->Fighter.Heavy;
    const double Raw = Definitions.Damage * (bHeavy ? Definitions.HeavyDamageMultiplier : 1.0);
    const FVector Eye = TargetBody.Location + FVector(0, 0, TargetBody.EyeHeight);
    const FVector ToOrigin = (Origin - Eye).GetSafeNormal(0.00000001);
    // Gives 1 for a thrust from straight ahead of the target's historical facing, 0 from the side
    // and -1 from behind; coinciding points also give 0.
    const double FrontDot = FVector::DotProduct(ToOrigin, TargetBody.Rotation.Vector());

    // The impact is worked out on a copy, so the temporary guard value never shows in the live
    // fighter.
    FKRVCombatFighter Copy = Target->Fighter;
    const bool bLiveGuard = Copy.Guarding;
    const double BeforeHealth = Copy.Health;
    const double BeforeStamina = Copy.Stamina;
    // Blocking is judged by the guard at the sampled time, not by what the target has done since.
    Copy.Guarding = TargetBody.bGuarding;
    FKRVThrustImpact Impact;
    Copy.ApplyThrustImpact(Impact, Definitions, Now, Raw, bHeavy, FrontDot);
    // Brings back the present guard unless the impact broke it or the shield can no longer pay for
    // one more block. A target that has since lowered its guard may block this thrust but stays
    // unguarded.
    Copy.Guarding = bLiveGuard && !Copy.GuardBroken && Copy.ShieldDurability >= Definitions.ShieldWearPerBlockedImpact;
    Target->Fighter = Copy;

    // Blocked impacts are counted as landed too.
    ++Attacker->LandedHits;
    const char* Shield = Impact.bBlocked ? " | escudo" : "";
    Attacker->Feedback = Printf("Impacto %.2f%s", Impact.Damage, Shield);
    if (Impact.bGuardBreak)
        Target->Feedback = "Guardia rota: recupera al menos 20 de resistencia.";
    else if (Impact.bInterrupted)
        Target->Feedback = "Preparacion interrumpida por golpe fuerte.";
    else
        Target->Feedback = Printf("Recibido %.2f%s", Impact.Damage, Shield);

    Event->SetNumberField("rewindMs", Attacker->RewindSeconds * 1000.0);
    Event->SetNumberField("sampleTime", S);
    Event->SetStringField("target", Target->GetReportLabel());
    Event->SetNumberField("raw", Raw);
    Event->SetNumberField("damage", Impact.Damage);
    Event->SetNumberField("beforeHealth", BeforeHealth);
    Event->SetNumberField("beforeStamina", BeforeStamina);
    Event->SetNumberField("paidStamina", Impact.PaidStamina);
    Event->SetBoolField("blocked", Impact.bBlocked);
    Event->SetBoolField("guardBreak", Impact.bGuardBreak);
    Event->SetBoolField("interrupted", Impact.bInterrupted);
    Event->SetNumberField("frontDot", FrontDot);
    RecordServerEvent("hit", Attacker, Event);

    Attacker->ForceNetUpdate();
    Target->ForceNetUpdate();
    // The hit event is recorded before the round closes, so the list ends the round with its
    // deciding blow.
    if (!(Target->Fighter.Health > 0.0))
        ScheduleRound(KnockOutGapSeconds, "Ronda terminada. Nuevo equipo en la siguiente ronda");
}

// ---- Report ----

void AKRVPracticeMode::RecordServerEvent(const FString& Kind, const AKRVPracticeCharacter* Actor,
                                         TSharedPtr<FJsonObject> Fields)
{
    // Does nothing without the report switch. The object passed in is changed and kept by pointer,
    // so each event needs its own.
    FString Path;
    if (!Fields || !HasReportSwitch(Path))
        return;
    Fields->SetStringField("kind", Kind);
    Fields->SetNumberField("time", WorldTime());
    if (Actor)
        Fields->SetStringField("actor", Actor->GetReportLabel());
    Events.push_back(MakeShared<FJsonValueObject>(Fields));
    // Each call adds one event, so dropping the oldest one is enough to hold the limit.
    if (Events.size() > size_t(MaxEvents))
        Events.erase(Events.begin());
}

// Returns an empty string when serialisation fails, which WriteServerReport takes as nothing to
// write. The event list carries over between rounds because StartRound does not clear it.
FString AKRVPracticeMode::BuildServerReport(bool Stopping) const
{
    auto Report = MakeShared<FJsonObject>();
    Report->SetBoolField("practice", true);
    Report->SetBoolField("survivalStoreOpened", false);
    Report->SetBoolField("live", bRoundLive);
    Report->SetBoolField("stopping", Stopping);
    Report->SetIntegerField("round", Round);
    Report->SetNumberField("time", WorldTime());
    Report->SetArrayField("events", Events);
    TArray<TSharedPtr<FJsonValue>> Players;
    if (UWorld* World = GetWorld())
        for (TActorIterator<AKRVPracticeCharacter> It(World); It; ++It)
            Players.push_back(MakeShared<FJsonValueObject>(ReportPlayer(**It)));
    Report->SetArrayField("players", std::move(Players));
    FString Text;
    if (!FJsonSerializer::Serialize(Report, Text, EJsonPrint::Pretty))
        return FString();
    return Text;
}

void AKRVPracticeMode::WriteServerReport(bool Stopping)
{
    FString Path;
    // A switch with an empty path leaves nowhere to write, so the report is not even built.
    if (!HasReportSwitch(Path) || Path.empty())
        return;
    const FString Text = BuildServerReport(Stopping);
    // A failed write is skipped; the next report is tried on schedule.
    if (!Text.empty())
        ReplaceFileAtomically(Path, Text);
}
