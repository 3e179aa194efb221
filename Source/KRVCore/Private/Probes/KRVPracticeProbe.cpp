// The practice pawn's driver. The visual probe plays a fixed round against the dummy, takes four
// screenshots and writes a verdict; it asks for an ordinary exit and sets no status of its own,
// so a harness reads "pass" from the report. The control script sends practice inputs, malformed
// ones among them, for the host's checks, and reports what replicated back.
#include "Probes/KRVPracticeProbe.h"

#include <algorithm>
#include <cmath>

#include "GameFramework.h"
#include "Interface/KRVPresentation.h"
#include "PlatformMisc.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Probes/KRVCommandFile.h"
#include "Probes/KRVProbeFrame.h"
#include "World.h"

namespace
{
// World time from the driver's first frame with a player controller, including the wait for the
// round to go live.
constexpr double VisualTimeoutSeconds = 90.0;
// The least time a scripted jump is held. The release comes on the first driver frame at or after
// it, so a slow frame holds it longer.
constexpr double JumpHoldSeconds = 0.08;

// Returns the first match in iteration order, not the nearest, or null. With bDummy false any
// other practice pawn will do, a dummy included.
AKRVPracticeCharacter* FindPracticePawn(const AKRVPracticeCharacter& Self, bool bDummy)
{
    for (TActorIterator<AKRVPracticeCharacter> It(Self.GetWorld()); It; ++It)
        if (*It != &Self && (bDummy ? (*It)->Dummy : true))
            return *It;
    return nullptr;
}

// Drops Z, then normalises: (3, 4, 9) gives (0.6, 0.8, 0). A length under 1e-4 gives zero, which
// avoids dividing by zero and means no movement.
FVector HorizontalUnit(const FVector& V)
{
    const FVector Flat(V.X, V.Y, 0.0);
    const double Length = Flat.Size();
    return Length < 1e-4 ? FVector(0, 0, 0) : Flat / Length;
}

double HorizontalSpeed(const APawn& Actor)
{
    const FVector V = Actor.GetVelocity();
    return std::sqrt(V.X * V.X + V.Y * V.Y);
}
} // namespace

// An empty path means no report was asked for, and nothing is written.
void WritePracticeProbeReport(const FString& Path, const TSharedPtr<FJsonObject>& Report)
{
    if (!Path.empty())
        SaveProbeReportText(ProbeReportText(Report), Path);
}

// Runs one frame of the driver. The jump release serves both modes, then KRVPracticeVisual takes
// precedence over a control file. Without a player controller nothing runs, not even the timeout.
void AKRVPracticeCharacter::RunPracticeVisualProbe()
{
    APlayerController* PC = Cast<APlayerController>(GetController());
    if (!PC)
        return;
    const double Now = WorldTime();
    if (PracticeJumpReleaseAt > 0.0 && PracticeJumpReleaseAt <= Now)
    {
        StopJumping();
        // Any value not above zero means no release is pending, so StopJumping is called once per
        // scripted jump.
        PracticeJumpReleaseAt = -100.0;
    }
    const FString ReportPath = ProbeReportPath();

    if (HasProbeSwitch("KRVPracticeVisual"))
    {
        if (PracticeProbeStartedAt < 0.0)
            PracticeProbeStartedAt = Now;
        // Tested before RoundLive, so a round that never starts still ends with a failing report.
        if (Now - PracticeProbeStartedAt > VisualTimeoutSeconds)
        {
            auto Report = MakeShared<FJsonObject>();
            Report->SetBoolField("pass", false);
            Report->SetStringField("reason", "practice_visual_timeout");
            WritePracticeProbeReport(ReportPath, Report);
            FPlatformMisc::RequestExit(false);
            return;
        }
        if (RoundLive && Now >= PracticeProbeNextStageAt)
            RunPracticeVisualStage();
        return;
    }

    FString ControlPath;
    if (!ReadProbeValue("KRVPracticeControl=", ControlPath))
        return;
    // Polling follows the wall clock, about ten times a second, so the rate of reads and reports
    // does not depend on game time.
    const double Wall = ReadWallClock();
    const bool bPoll = Wall >= PracticeControlNextPollAt;
    if (bPoll)
    {
        PracticeControlNextPollAt = Wall + 0.1;
        int64 Id = 0;
        // The file is read again on each poll, so the same command may still be there.
        // AcceptCommandId, given the last id, decides whether it is to be run.
        if (const TSharedPtr<FJsonObject> Command = ReadCommandFile(ControlPath);
            Command && AcceptCommandId(*Command, PracticeControlLastId, Id))
        {
            // Stored before the action runs, because "attack" reads its "heavy" flag from here. It
            // also stays in place afterwards to drive the motion on later frames.
            PracticeControlCommand = Command;
            PracticeControlLastId = Id;
            FString Action;
            // An action that is missing or not a string leaves Action empty and matches no branch,
            // so a command may carry just aim, movement or a screenshot.
            if (const TSharedPtr<FJsonValue> V = Command->TryGetField("action"); V && V->Type == EJson::String)
                Action = V->GetStringRef();
            RunPracticeControlAction(Action);
            FString Shot;
            // A shot asked for before the presentation is ready is dropped, not kept for later,
            // since this block runs once per accepted command.
            if (Command->TryGetStringField("shot", Shot) && IsPresentationReady())
                RequestProbeScreenshot(Shot);
        }
    }
    // Runs each frame, not just on polls: movement input is used up by the frame it is added in,
    // so the pawn would otherwise move in jerks. The null test is needed because
    // RunPracticeControlMotion dereferences the command.
    const bool bMoveDone = PracticeControlCommand && RunPracticeControlMotion();
    if (bPoll)
        WritePracticeProbeReport(ReportPath, BuildPracticeControlReport(bMoveDone));
}

// Plays the fixed round one stage at a time: idle shot, dummy mode change, own guard, attack,
// windup shot, contact shot, verdict. Stages 2, 3 and 6 wait for a state to appear and have no
// limit of their own; the caller's 90 s timeout ends them.
void AKRVPracticeCharacter::RunPracticeVisualStage()
{
    APlayerController* PC = Cast<APlayerController>(GetController());
    AKRVPracticeCharacter* Target = FindPracticePawn(*this, true);
    // Aimed from view point to view point, before the stage runs, so that shots and the attack
    // face the dummy.
    if (Target && PC)
        PC->SetControlRotation((Target->GetPawnViewLocation() - GetPawnViewLocation()).Rotation());
    FString Prefix;
    (void)ReadProbeValue("KRVPracticeScreenshotPrefix=", Prefix);
    const double Now = WorldTime();
    // Sets the next stage and the earliest time it may run: Next(5, 0.1) lets stage 5 start 0.1 s
    // from now. The caller enforces the wait.
    auto Next = [&](int32 Stage, double Wait) {
        PracticeProbeStage = Stage;
        PracticeProbeNextStageAt = Now + Wait;
    };
    switch (PracticeProbeStage)
    {
    case 0:
        if (Now - PracticeProbeStartedAt >= 8.0 && IsPresentationReady())
        {
            RequestProbeScreenshot(Prefix + "_idle.png");
            Next(1, 1.0);
        }
        break;
    case 1:
        CycleDummyMode();
        Next(2, 2.0);
        break;
    case 2:
        // The dummy must be guarding before this pawn raises its own guard, because the attack
        // that follows is meant to be blocked.
        if (Target && Target->Guarding)
        {
            RaiseGuard();
            Next(3, 0.5);
        }
        break;
    case 3:
        // Refreshed on each visit. The stage is left only while Guarding is true, so a run that
        // reaches stage 7 has this flag set.
        PracticeProbeGuardObserved = Guarding;
        if (Guarding)
        {
            RequestProbeScreenshot(Prefix + "_guard.png");
            Next(4, 1.0);
        }
        break;
    case 4:
        // Taken before the attack, so that stage 6 reacts to a new hit and not to one already
        // counted.
        PracticeProbeHitsBaseline = LandedHits;
        RequestAttack();
        Next(5, 0.1);
        break;
    case 5:
        // The phase is sampled once, 0.1 s after the attack request, and not tried again. The wait
        // in stage 4 must therefore land inside the "Preparacion" phase; shortening that phase or
        // lengthening the wait can fail the run.
        PracticeProbeWindupObserved = Phase == FName("Preparacion");
        RequestProbeScreenshot(Prefix + "_windup.png");
        Next(6, 0.3);
        break;
    case 6:
        if (LandedHits > PracticeProbeHitsBaseline)
        {
            RequestProbeScreenshot(Prefix + "_blocked.png");
            Next(7, 2.0);
        }
        break;
    case 7:
    {
        auto Report = MakeShared<FJsonObject>();
        // Needs both observations and a dummy health within 0.02 of 198.5, so 198.49 passes and
        // 198.4 fails. The two seconds since the hit give the health time to arrive.
        Report->SetBoolField("pass", PracticeProbeGuardObserved && PracticeProbeWindupObserved && Target &&
                                         std::abs(Target->PracticeHealth - 198.5) <= 0.02);
        Report->SetBoolField("windupObserved", PracticeProbeWindupObserved);
        Report->SetBoolField("guardObserved", PracticeProbeGuardObserved);
        // This and the next two fields are fixed values, not results measured in the run.
        Report->SetBoolField("normalInputs", true);
        Report->SetBoolField("survivalStoreOpened", false);
        Report->SetStringField("humanAcceptance", "PENDING");
        WritePracticeProbeReport(ProbeReportPath(), Report);
        FPlatformMisc::RequestExit(false);
        // The exit is just a request and more frames may follow; stage 99 keeps them from writing
        // this report again.
        PracticeProbeStage = 99;
        break;
    }
    default:
        break;
    }
}

// Runs one named action, ignoring letter case; an unknown name does nothing. The plain names use
// the same requests as a player, while the replay, old, bad and raw ones call the server functions
// directly with values those requests would not choose.
void AKRVPracticeCharacter::RunPracticeControlAction(const FString& Action)
{
    auto Is = [&](const char* Name) { return EqualsIgnoreCase(Action, Name); };
    // Each faulty attack spoils one value and keeps the rest current, so a refusal can be pinned
    // to it: Round - 1, a clock one second off, or a sequence far ahead, such as 1005 when
    // ActionAck is 5.
    const double Now = WorldTime();
    if (Is("attack"))
    {
        if (ReadCommandBool(*PracticeControlCommand, "heavy", false))
            RequestHeavyAttack();
        else
            RequestAttack();
        // Read after the request so that it holds the number just sent. "replay" sends this round
        // and sequence again with a fresh clock value, leaving the repeated number as the
        // difference.
        PracticeControlAttackSequence = LastSentSequence;
        PracticeControlAttackRound = Round;
    }
    else if (Is("replay"))
        ServerAttack(false, PracticeControlAttackRound, PracticeControlAttackSequence, GetCombatClock());
    else if (Is("oldRound"))
        ServerAttack(false, Round - 1, NextActionSequence(), GetCombatClock());
    else if (Is("hugeSequence"))
        ServerAttack(false, Round, ActionAck + 1000, GetCombatClock());
    else if (Is("futureTimestamp"))
        ServerAttack(false, Round, NextActionSequence(), GetCombatClock() + 1.0);
    else if (Is("staleTimestamp"))
        ServerAttack(false, Round, NextActionSequence(), GetCombatClock() - 1.0);
    else if (Is("guardOn"))
        RaiseGuard();
    else if (Is("guardOff"))
        LowerGuard();
    else if (Is("cancel"))
        RequestCancel();
    else if (Is("crouchOn"))
        StartCrouch();
    else if (Is("crouchOff"))
        StopCrouch();
    else if (Is("reset"))
        RequestRoundReset();
    else if (Is("dummy"))
        CycleDummyMode();
    else if (Is("quit"))
        QuitPractice();
    else if (Is("sprintOn"))
        StartSprint();
    else if (Is("sprintOff"))
        StopSprint();
    else if (Is("jump"))
    {
        StartJump();
        PracticeJumpReleaseAt = Now + JumpHoldSeconds;
    }
    else if (Is("jumpRaw"))
    {
        // Calls Jump directly, without going through StartJump, but is released by the same timer.
        Jump();
        PracticeJumpReleaseAt = Now + JumpHoldSeconds;
    }
    else if (Is("dodge"))
    {
        const FVector Input = GetLastMovementInputVector();
        // Input shorter than 1e-4 counts as none, and the dodge then goes forward; an input of (0,
        // 2, 0) becomes (0, 1, 0).
        FVector Direction = Input.SizeSquared() < 1e-8 ? FVector(0, 0, 0) : Input.GetSafeNormal();
        if (std::abs(Direction.X) <= 1e-4 && std::abs(Direction.Y) <= 1e-4 && std::abs(Direction.Z) <= 1e-4)
            Direction = GetActorForwardVector();
        // Kept for "dodgeReplay", which sends the same direction, round and sequence again.
        // RequestDodge takes no direction, so this is worked out here from the same frame's input.
        PracticeControlDodgeDirection = Direction;
        RequestDodge();
        // Read after RequestDodge, so that the replay can reuse the number of that dodge.
        PracticeControlDodgeSequence = PendingDodgeSequence;
        PracticeControlDodgeRound = Round;
    }
    else if (Is("dodgeReplay"))
        ServerDodge(FVector_NetQuantizeNormal(PracticeControlDodgeDirection), PracticeControlDodgeRound,
                    PracticeControlDodgeSequence);
    else if (Is("oldDodge"))
        ServerDodge(FVector_NetQuantizeNormal(GetActorForwardVector()), Round - 1, NextActionSequence());
    else if (Is("badDodge"))
        ServerDodge(FVector_NetQuantizeNormal(FVector(0, 0, 0)), Round, NextActionSequence());
    else if (Is("rawDodge"))
        ServerDodge(FVector_NetQuantizeNormal(GetActorForwardVector()), Round, NextActionSequence());
}

// Reads an object such as {"x":100,"y":50} as (100, 50, 0). Out is written only on success, so a
// caller's value survives a missing or malformed field.
bool AKRVPracticeCharacter::TryGetJsonVector(FStringView Field, FVector& Out) const
{
    const TSharedPtr<FJsonObject>* Object = nullptr;
    if (!PracticeControlCommand || !PracticeControlCommand->TryGetObjectField(Field, Object) || !Object || !*Object)
        return false;
    const FJsonObject& V = **Object;
    // "x" and "y" must be JSON numbers; "z" may be missing.
    double X = 0.0, Y = 0.0, Z = 0.0;
    if (!HasCommandNumber(V, "x") || !HasCommandNumber(V, "y") || !ReadCommandNumber(V, "x", 0.0, X) ||
        !ReadCommandNumber(V, "y", 0.0, Y) ||
        !ReadCommandNumber(V, "z", 0.0, Z))
        return false;
    Out = FVector(X, Y, Z);
    return true;
}

// Applies the stored command for one frame and returns true once a "moveTo" goal is reached. The
// caller must have checked that a command exists. Aim is taken from the first usable source:
// "aimAt", then "aimYaw", then "aimOther".
bool AKRVPracticeCharacter::RunPracticeControlMotion()
{
    APlayerController* PC = Cast<APlayerController>(GetController());
    const FJsonObject& C = *PracticeControlCommand;
    FVector Point;
    double Yaw = 0.0, Pitch = 0.0;
    if (PC && TryGetJsonVector("aimAt", Point))
        PC->SetControlRotation((Point - GetPawnViewLocation()).Rotation());
    else if (PC && HasCommandNumber(C, "aimYaw") && ReadCommandNumber(C, "aimYaw", 0.0, Yaw) &&
             ReadCommandNumber(C, "aimPitch", 0.0, Pitch))
        PC->SetControlRotation(FRotator(Pitch, Yaw, 0.0));
    else if (PC && ReadCommandBool(C, "aimOther", false))
        if (const AKRVPracticeCharacter* Other = FindPracticePawn(*this, false))
            PC->SetControlRotation((Other->GetPawnViewLocation() - GetPawnViewLocation()).Rotation());

    // Placed after the aiming, so the view still turns while gameplay input is refused. Movement
    // is skipped, and the move is reported as not done.
    if (!CanAcceptGameplayInput())
        return false;
    FVector Move;
    // This push has no goal and lasts until another command replaces it. If "moveTo" is given as
    // well, both inputs are added in the same frame.
    if (TryGetJsonVector("moveWorld", Move))
        AddMovementInput(HorizontalUnit(Move), 1.f);
    if (!TryGetJsonVector("moveTo", Point))
        return false;
    const FVector Offset = Point - GetActorLocation();
    const double Distance = std::sqrt(Offset.X * Offset.X + Offset.Y * Offset.Y);
    // Being near is not enough: the speed must also have dropped below 15, so a pawn passing
    // through the point does not count as arrived.
    const bool bDone = Distance < 10.0 && HorizontalSpeed(*this) < 15.0;
    // Pushing stops at 8 units, inside the 10 that count as arrived, which lets the pawn come to
    // rest within the goal. Input fades on approach: 30 units gives 0.5 and 9 gives 0.15.
    if (Distance > 8.0)
        AddMovementInput(HorizontalUnit(Offset), static_cast<float>(std::clamp(Distance / 60.0, 0.1, 1.0)));
    return bDone;
}

// Takes a snapshot of this pawn without changing it, on each poll, whether or not a new command
// came. On a client, the effect of an action may show up in a later report than the one that first
// carries its id.
TSharedPtr<FJsonObject> AKRVPracticeCharacter::BuildPracticeControlReport(bool bMoveDone) const
{
    auto R = MakeShared<FJsonObject>();
    const APlayerState* State = GetPlayerState();
    const APlayerController* PC = Cast<APlayerController>(GetController());
    // Without a root component the position is reported as the origin.
    const FVector At = GetRootComponent() ? GetActorLocation() : FVector(0, 0, 0);
    const FVector Velocity = GetVelocity();
    const UKRVPracticeMovement* Move = GetPracticeMovement();
    // The id of the last accepted command, by which a harness can match a report to what it wrote.
    R->SetIntegerField("appliedStep", PracticeControlLastId);
    R->SetBoolField("networkClient", GetNetMode() == NM_Client);
    R->SetStringField("label", GetReportLabel());
    // -1 stands for no player state yet.
    R->SetIntegerField("playerId", State ? State->GetPlayerId() : -1);
    R->SetIntegerField("round", Round);
    R->SetBoolField("live", RoundLive);
    R->SetNumberField("health", PracticeHealth);
    R->SetNumberField("stamina", PracticeStamina);
    R->SetStringField("phase", Phase.ToString());
    R->SetBoolField("guard", Guarding);
    // Reported next to the last number sent, so a harness can compare what was sent with what has
    // been acknowledged.
    R->SetIntegerField("sequenceAck", ActionAck);
    R->SetIntegerField("localSequence", LastSentSequence);
    R->SetNumberField("x", At.X);
    R->SetNumberField("y", At.Y);
    R->SetNumberField("z", At.Z);
    R->SetBoolField("moveDone", bMoveDone);
    // The aim held by the pawn and the local camera's yaw are given separately so they can be
    // compared; the camera value is 0 without a controller.
    R->SetNumberField("actualYaw", ActualAim.Yaw);
    R->SetNumberField("cameraYaw", PC ? PC->GetControlRotation().Yaw : 0.0);
    R->SetNumberField("durability", SpearDurability);
    R->SetIntegerField("acceptedAttacks", AcceptedAttacks);
    R->SetIntegerField("landedHits", LandedHits);
    R->SetBoolField("directStateWrites", false);
    R->SetIntegerField("acceptedJumps", AcceptedJumps);
    R->SetIntegerField("acceptedDodges", AcceptedDodges);
    // Horizontal speed, as in HorizontalSpeed; the vertical part is kept apart in "vz", so a fall
    // does not look like running.
    R->SetNumberField("speed", std::sqrt(Velocity.X * Velocity.X + Velocity.Y * Velocity.Y));
    R->SetNumberField("vz", Velocity.Z);
    // With no practice movement component, the movement fields read false or 0 and the report is
    // still written.
    R->SetBoolField("falling", Move && Move->IsFalling());
    R->SetBoolField("crouched", bIsCrouched);
    R->SetBoolField("sprintHeld", Move && Move->bSprintRequested);
    R->SetBoolField("sprintExhausted", Move && Move->bSprintExhausted);
    R->SetNumberField("sprintRamp", Move ? Move->SprintRamp : 0.0);
    R->SetNumberField("dodgeUntil", DodgeUntil);
    return R;
}
