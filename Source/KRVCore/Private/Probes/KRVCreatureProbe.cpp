// The creature probe: on a network client, the test world's one wild creature as the client sees
// it, through a player's walking, aiming and checkpoints only. Runs: visual, observer, prepare
// (before a forced host stop) and verify (after the restart).
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Interface/KRVPresentation.h"
#include "Logging.h"
#include "Pawn/KRVCharacter.h"
#include "Probes/KRVProbeFrame.h"

namespace
{
// Counted in world seconds from CreatureProbeStartedAt, so time spent waiting for a controller,
// the profile and the creature is part of the 170.
constexpr double TimeLimitSeconds = 170.0;
constexpr double MovementThreshold = 100.0;
// The visual run keeps walking while it is farther away than this. The report divides distances by
// 100 to get metres, so 300 is 3 m.
constexpr double ApproachDistance = 300.0;
constexpr double ArrivalRadius = 30.0;
constexpr double PrepareWatchSeconds = 12.0;
constexpr double VerifyStartDelay = 4.0;
const FVector VerifyWalkTarget(-1700, -1000, 88);
constexpr double VerifyIdleWait = 8.0;
constexpr float PrepareStaminaBelow = 145.f;
// The observer accepts any stamina reading under 149, while prepare waits for one under 145 before
// it asks for its checkpoint.
constexpr float ObserverStaminaBelow = 149.f;
constexpr double VisualWaitSeconds = 30.0;
constexpr double VisualSettleSeconds = 3.0;
constexpr double ScreenshotWriteSeconds = 2.0;
constexpr double CheckpointSettleSeconds = 0.7;

const FName Flee("Flee");
const FName WildIdle("WildIdle");
const FName Moved("replicated_actual_movement");
const FName LostTarget("lost_target_returns_to_idle");

// Height is ignored. A NaN coordinate gives a NaN distance, which fails every greater-than test
// made on it.
double Distance2D(const FVector& A, const FVector& B) { return FVector2D(A.X - B.X, A.Y - B.Y).Size(); }

// The tick uses this to tell whether CreatureProbeFirstPosition has been set, so the zero vector
// stands for "no place recorded yet".
bool IsNearZero(const FVector& V)
{
    return std::fabs(V.X) <= 1e-4 && std::fabs(V.Y) <= 1e-4 && std::fabs(V.Z) <= 1e-4;
}

FString ProbeRole()
{
    if (HasProbeSwitch("KRVCreaturePrepare"))
        return "prepare";
    if (HasProbeSwitch("KRVCreatureObserver"))
        return "observer";
    if (HasProbeSwitch("KRVCreatureVerify"))
        return "verify";
    return "visual";
}
} // namespace

// Both final and interim verdicts come through here. With bFinal false, as in the prepare and
// verify passes, the tick goes on running until the process is stopped or the time limit turns the
// run into a failure.
void AKRVCharacter::WriteCreatureProbeReport(bool bPass, const FString& Reason, bool bFinal)
{
    const UWorld* World = GetWorld();
    const double Now = World ? World->GetTimeSeconds() : 0.0;
    auto Report = MakeShared<FJsonObject>();
    Report->SetBoolField("pass", bPass);
    Report->SetStringField("reason", Reason);
    Report->SetIntegerField("stage", CreatureProbeStage);
    Report->SetNumberField("elapsed", Now - CreatureProbeStartedAt);
    Report->SetStringField("role", ProbeRole());
    Report->SetBoolField("assetCompilationPending", false);
    // A timeout reached before a creature was found leaves these four fields out, so a reader of
    // the report must accept their absence.
    if (const AKRVCreature* Creature = CreatureProbeCreature.Get())
    {
        Report->SetStringField("id", Creature->CreatureId.ToString());
        Report->SetStringField("brain", Creature->Brain.ToString());
        Report->SetNumberField("stamina", Creature->Stamina);
        Report->SetNumberField("distanceM", Distance2D(GetActorLocation(), Creature->GetActorLocation()) / 100.0);
    }
    Report->SetArrayField("checks", ProbeNamesToJson(CreatureProbeObserved));
    WriteProbeVerdict(CreatureProbeFinalWritten, Report,
                      Printf("KRV_CREATURE_PROBE %s %s stage=%d", bPass ? "PASS" : "FAIL", Reason.c_str(),
                             CreatureProbeStage),
                      bPass, bFinal);
}

// Adds movement for one frame only, so the caller has to repeat it each frame until it returns
// true, which means the pawn is within 30 units horizontally.
bool AKRVCharacter::WalkTowardPoint(const FVector& Point)
{
    FVector Delta = Point - GetActorLocation();
    // Dropping the height keeps the view level and lets a point above or below the pawn still
    // count as reached.
    Delta.Z = 0;
    const double Length = Delta.Size();
    // Testing arrival first also keeps a zero length away from the division below.
    if (Length <= ArrivalRadius)
        return true;
    // A non-finite point (a broken replicated location) steers nowhere.
    if (!std::isfinite(Length))
        return false;
    const FVector Direction = Delta / Length;
    AddMovementInput(Direction, 1.f);
    // This turns the view to the walking direction. Callers that want the creature in view call
    // AimAtCreature afterwards, which replaces the rotation but not the movement already added.
    if (AController* Control = GetController())
        Control->SetControlRotation(Direction.Rotation());
    return false;
}

// Aims from the view point, not the actor's origin, so the pitch is right for the camera. With a
// non-finite offset the last rotation stays.
void AKRVCharacter::AimAtCreature(const AKRVCreature& Creature)
{
    const FVector Look = Creature.GetActorLocation() - GetPawnViewLocation();
    if (Look.ContainsNaN() || !std::isfinite(Look.Size()))
        return;
    if (AController* Control = GetController())
        Control->SetControlRotation(Look.Rotation());
}

// One call advances the run by one frame. The stage and CreatureProbeNextAt are shared by all the
// runs, but a stage number means something different in each. False is returned only while the
// probe is inactive; every other path returns true, whether or not a verdict was written.
bool AKRVCharacter::TickCreatureProbe()
{
    const bool bVisual = HasProbeSwitch("KRVCreatureVisual");
    const bool bObserver = HasProbeSwitch("KRVCreatureObserver");
    const bool bPrepare = HasProbeSwitch("KRVCreaturePrepare");
    const bool bVerify = HasProbeSwitch("KRVCreatureVerify");
    const EKRVProbeActivation Activation = ActivateProbe(*this, bVisual || bObserver || bPrepare || bVerify);
    if (Activation == EKRVProbeActivation::Inactive)
        return false;
    UWorld* World = GetWorld();
    const double Now = World->GetTimeSeconds();
    // The clock starts with the first frame, before a controller exists.
    if (CreatureProbeStartedAt < 0)
        CreatureProbeStartedAt = Now;
    if (Activation == EKRVProbeActivation::Held)
        return true;
    // A final verdict stands: the process is ending and no later frame judges again.
    if (CreatureProbeFinalWritten)
        return true;

    // All creatures are counted and the last one is kept; the count is judged further down, once
    // the client is ready.
    int32 Count = 0;
    AKRVCreature* Creature = nullptr;
    for (TActorIterator<AKRVCreature> It(World); It; ++It)
    {
        ++Count;
        Creature = *It;
    }
    // Stored even when null, so that a timeout report does not describe a creature found in an
    // earlier frame.
    CreatureProbeCreature = Creature;

    // The limit holds in every stage, an interim pass included: a run nobody stops fails.
    if (Now - CreatureProbeStartedAt > TimeLimitSeconds)
    {
        WriteCreatureProbeReport(false, "timeout", true);
        return true;
    }
    // The profile, the creature and its id may turn up in different frames. Their absence is a
    // reason to wait, not a failure, and only the time limit ends that wait.
    if (!ProfileReady || !Creature || !Creature->CreatureId.IsValid())
        return true;
    if (GetNetMode() != NM_Client)
    {
        WriteCreatureProbeReport(false, "network_client_required_no_standalone_fallback", true);
        return true;
    }
    // A count of zero cannot get this far because the null creature returned above, so this
    // catches two or more.
    if (Count != 1)
    {
        WriteCreatureProbeReport(false, "duplicated_creature_actor", true);
        return true;
    }

    const FVector Location = Creature->GetActorLocation();
    // A non-finite replicated place is never taken as the first one, so it counts no movement.
    if (IsNearZero(CreatureProbeFirstPosition) && !Location.ContainsNaN())
        CreatureProbeFirstPosition = Location;
    // Measured from the first recorded place and not between frames, so slow steps add up, while
    // pacing within 100 units of it never counts.
    if (Distance2D(Location, CreatureProbeFirstPosition) > MovementThreshold)
        CreatureProbeObserved.Add(Moved);
    // States are collected across frames, so a short Flee still counts after the creature has
    // changed to something else.
    CreatureProbeObserved.Add(Creature->Brain);

    const double Elapsed = Now - CreatureProbeStartedAt;
    if (bVisual)
    {
        // If the creature moves out of range later, the walk resumes and the stage and its
        // deadline are kept as they are.
        if (Distance2D(Location, GetActorLocation()) > ApproachDistance)
        {
            WalkTowardPoint(Location);
            AimAtCreature(*Creature);
            return true;
        }
        AimAtCreature(*Creature);
        InventoryViewOpen = false;
        // Counted from the start of the probe, not from arrival, so a player who arrives after 40
        // seconds does not wait here at all.
        if (Elapsed < VisualWaitSeconds)
            return true;
        if (CreatureProbeStage == 0)
        {
            CreatureProbeStage = 1;
            // At the earliest this stage begins at 30 s, the screenshot is requested at 33 s and
            // the pass is written at 35 s.
            CreatureProbeNextAt = Now + VisualSettleSeconds;
        }
        else if (CreatureProbeStage == 1)
        {
            if (Now >= CreatureProbeNextAt && IsPresentationReady())
            {
                FString Shot;
                ReadProbeValue("KRVCreatureScreenshot=", Shot);
                RequestProbeScreenshot(Shot);
                // The final verdict ends the run, so the requested image gets two seconds to be
                // written first.
                CreatureProbeNextAt = Now + ScreenshotWriteSeconds;
                CreatureProbeStage = 2;
            }
        }
        else if (Now >= CreatureProbeNextAt)
            WriteCreatureProbeReport(true, "rendered_creature_via_normal_player_movement", true);
        return true;
    }
    // The observer never walks and has no failure of its own: it waits for the evidence until the
    // shared time limit.
    if (bObserver)
    {
        AimAtCreature(*Creature);
        // Flee and the movement may come from earlier frames, but the stamina must be low in the
        // current one.
        if (CreatureProbeObserved.Contains(Flee) && CreatureProbeObserved.Contains(Moved) &&
            Creature->Stamina < ObserverStaminaBelow)
            WriteCreatureProbeReport(true, "second_client_observed_same_wild_creature_and_state", true);
        return true;
    }
    if (bPrepare)
    {
        if (CreatureProbeStage == 0)
        {
            // For 12 seconds this player does not approach, so the movement is checked before the
            // chase begins.
            if (Elapsed < PrepareWatchSeconds)
                return true;
            if (!CreatureProbeObserved.Contains(Moved))
            {
                WriteCreatureProbeReport(false, "idle_creature_never_walked", true);
                return true;
            }
            CreatureProbeStage = 1;
        }
        // A plain if, so the frame that leaves stage 0 already starts the chase.
        if (CreatureProbeStage == 1)
        {
            WalkTowardPoint(Location);
            AimAtCreature(*Creature);
            if (CreatureProbeObserved.Contains(Flee) && Creature->Stamina < PrepareStaminaBelow)
            {
                // The checkpoint is requested once, as the stage moves on, and the pass is held
                // back for 0.7 s after it.
                ServerCheckpoint();
                CreatureProbeNextAt = Now + CheckpointSettleSeconds;
                CreatureProbeStage = 2;
            }
        }
        else if (CreatureProbeStage == 2 && Now >= CreatureProbeNextAt)
        {
            WriteCreatureProbeReport(true, "moving_cautious_creature_ready_for_forced_stop", false);
            // No branch handles 99, so the interim pass is written once and the run then idles.
            CreatureProbeStage = 99;
        }
        return true;
    }
    // Verify.
    if (CreatureProbeStage == 0)
    {
        CreatureProbeStage = 1;
        // The four seconds start with the first frame that has a ready profile and a valid
        // creature, not with the probe's own clock.
        CreatureProbeNextAt = Now + VerifyStartDelay;
    }
    if (CreatureProbeStage == 1)
    {
        if (Now < CreatureProbeNextAt)
            return true;
        if (!CreatureProbeObserved.Contains(Moved))
        {
            WriteCreatureProbeReport(false, "restored_creature_does_not_resume_movement", true);
            return true;
        }
        CreatureProbeStage = 2;
    }
    if (CreatureProbeStage == 2)
    {
        // Walks a little each frame to a fixed point; the wait for the creature to settle starts
        // only on arrival.
        if (WalkTowardPoint(VerifyWalkTarget))
        {
            CreatureProbeNextAt = Now + VerifyIdleWait;
            CreatureProbeStage = 3;
        }
    }
    else if (CreatureProbeStage == 3)
    {
        AimAtCreature(*Creature);
        if (Now >= CreatureProbeNextAt)
        {
            // Reads the current state on purpose: WildIdle may already be among the collected ones
            // from before the walk, which would prove nothing.
            if (Creature->Brain != WildIdle)
            {
                WriteCreatureProbeReport(false, "lost_target_did_not_return_to_idle", true);
                return true;
            }
            // Added before the report is built so that it appears in its list of checks.
            CreatureProbeObserved.Add(LostTarget);
            ServerCheckpoint();
            CreatureProbeNextAt = Now + CheckpointSettleSeconds;
            CreatureProbeStage = 4;
        }
    }
    else if (CreatureProbeStage == 4 && Now >= CreatureProbeNextAt)
    {
        WriteCreatureProbeReport(true, "persistent_identity_movement_and_target_loss_verified", false);
        CreatureProbeStage = 99;
    }
    return true;
}
