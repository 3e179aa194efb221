// The menu's command-file driver: a script steers the local player through a JSON command file and
// reads a JSON state report, both named on the command line. It never ends the process and logs
// nothing of its own; the menu functions it calls behave as they always do.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Authority/KRVSliceActors.h"
#include "Engine.h"
#include "Interface/KRVLocalMenu.h"
#include "Interface/KRVPresentation.h"
#include "Interface/KRVSlicePanel.h"
#include "JsonObjectConverter.h"
#include "Pawn/KRVCharacter.h"
#include "Pawn/KRVWallClock.h"
#include "Practice/KRVPracticeCharacter.h"
#include "Probes/KRVCommandFile.h"
#include "Probes/KRVProbeFrame.h"
#include "World.h"

namespace
{
// Limits how often the command file is read and the report written; the walking and gathering are
// not slowed by it.
constexpr double PollSeconds = 0.1;
constexpr double GatherTimeoutSeconds = 6.0;
// The player stands 185 units from a node on its lower X side. The 285 is measured from the eyes,
// and being within 10 units of the stand point counts as there.
constexpr double GatherStandOffset = 185.0, GatherViewReach = 285.0, GatherStandTolerance = 10.0;
const char* const ButtonMissText = "QA hitbox missing at expected button center";
const char* const OptionsMissText = "QA options hitbox missing at expected center";
const char* const GatherTimeoutText = "QA gather acknowledgement timed out";

// An actor without a root component reports the origin, so its entry in the report still has a
// position.
FVector ActorPosition(const AActor& Actor)
{
    return Actor.GetRootComponent() ? Actor.GetActorLocation() : FVector(0, 0, 0);
}

TSharedPtr<FJsonValue> PositionValue(const FVector& V) { return MakeShared<FJsonValueArray>(MakeJsonVectorArray(V)); }

FString GuidText(const FGuid& Guid) { return Guid.ToString(EGuidFormats::Digits); }

// Unit vector of the horizontal offset, zero when it is shorter than 1e-4.
FVector FlatDirection(const FVector& From, const FVector& To, double& OutDistance)
{
    const FVector Offset(To.X - From.X, To.Y - From.Y, 0.0);
    OutDistance = Offset.Size();
    // OutDistance holds the measured length even when the direction is zero, so callers should
    // decide arrival by the distance.
    return OutDistance < 1e-4 ? FVector(0, 0, 0) : Offset / OutDistance;
}

// Measured from the view point, so the pitch fits the camera and not the pawn's origin.
void FaceFromEyes(APlayerController& PC, const APawn& Pawn, const FVector& Point)
{
    PC.SetControlRotation((Point - Pawn.GetPawnViewLocation()).Rotation());
}

// A press and a release at the point; false when no box was under it (the release still goes).
bool PressAndRelease(AHUD& HUD, const FVector2D& At)
{
    const bool bHit = HUD.UpdateAndDispatchHitBoxClickEvents(At, IE_Pressed);
    // The result of the release is dropped: only the press decides whether the click counts as a
    // hit.
    HUD.UpdateAndDispatchHitBoxClickEvents(At, IE_Released);
    return bHit;
}

// The options panel point of an action beginning with "hitOption" (offsets from the centre).
FVector2D OptionOffset(const FString& Action)
{
    const struct
    {
        const char* Name;
        float X, Y;
    } Points[] = {{"hitOptionUp", 188.f, -77.f},        {"hitOptionDown", 116.f, -77.f},
                  {"hitOptionInvert", 0.f, -13.f},      {"hitOptionFPS", 0.f, 51.f},
                  {"hitOptionDefaults", -104.f, 92.f},  {"hitOptionBack", 128.f, 92.f}};
    for (const auto& P : Points)
        if (EqualsIgnoreCase(Action, P.Name))
            return FVector2D(P.X, P.Y);
    // An unlisted name with the prefix is not refused; it clicks the middle of the row that holds
    // defaults and back.
    return FVector2D(0.f, 92.f);
}

FVector2D ViewportSize(const APlayerController& PC)
{
    int32 W = 0, H = 0;
    PC.GetViewportSize(W, H);
    return FVector2D(static_cast<float>(W), static_cast<float>(H));
}

// The survival requests of the table; false when a field or a requirement fails.
bool RunSurvivalAction(const FString& Action, const FJsonObject& C, AKRVCharacter& S, APlayerController& PC,
                       const UKRVLocalMenu& Menu)
{
    // A matched action returns true even when a gate or a field stops its request. False comes
    // only from a name that matches nothing here.
    auto Is = [&](const char* Name) { return EqualsIgnoreCase(Action, Name); };
    // Taken once for attack, craft, place, fund and transfer. The key, slice and inspect actions
    // go out without it, and craftCord asks the menu instead.
    const bool bGate = S.CanAcceptGameplayInput();
    if (Is("craftCord"))
    {
        if (Menu.IsGameplayInputAllowed())
            S.ServerCraft(FName("I_CORD"));
        return true;
    }
    if (Is("key"))
    {
        const FName Key = ReadCommandName(C, "key");
        FString Event;
        (void)C.TryGetStringField("event", Event);
        // A "down" leaves the key pressed until a later command sends "up"; any other text, or
        // none, makes a full tap.
        if (Event == "down")
            PC.InputKey(Key, IE_Pressed, 1.f);
        else if (Event == "up")
            PC.InputKey(Key, IE_Released, 0.f);
        else
            SimulateKeyTap(PC, Key);
        return true;
    }
    if (Is("attack"))
    {
        // Tested before a sequence is drawn, so an attack refused here does not use one up.
        if (!bGate)
            return true;
        // Drawn first, so a command with its own sequence still advances the last sent one.
        const int64 DefaultSequence = S.NextCombatSequence();
        double ClientTime = 0.0;
        int64 Sequence = 0;
        FGuid Life;
        // Time, sequence and life fall back to the player's own current values. One failed read
        // ends the chain and nothing is sent.
        if (ReadCommandNumber(C, "clientTime", S.GetServerClockEstimate(), ClientTime) &&
            ReadCommandInt(C, "sequence", std::numeric_limits<int64>::min(), std::numeric_limits<int64>::max(), false,
                           DefaultSequence, Sequence) &&
            ReadCommandGuid(C, "life", S.Life, Life))
            S.ServerCombatAttack(ReadCommandBool(C, "strong", false), Life, Sequence, ClientTime);
        return true;
    }
    if (Is("slice"))
    {
        // Drawn before any field is read, as for an attack, so a command with a bad field has
        // already taken its number.
        const int64 DefaultSequence = S.NextSliceSequence();
        FGuid Target, Item, Life;
        int32 Count = 0;
        int64 Revision = 0, Sequence = 0;
        // The bounds span all 64-bit values, so a script can send a stale or negative revision or
        // sequence as it is.
        constexpr int64 Lo = std::numeric_limits<int64>::min(), Hi = std::numeric_limits<int64>::max();
        if (ReadCommandGuid(C, "target", FGuid(), Target) && ReadCommandGuid(C, "item", FGuid(), Item) &&
            ReadCommandInt32(C, "count", true, Count) &&
            ReadCommandInt(C, "revision", Lo, Hi, false, S.SliceView.Revision, Revision) &&
            ReadCommandInt(C, "sequence", Lo, Hi, false, DefaultSequence, Sequence) &&
            ReadCommandGuid(C, "life", S.Life, Life))
            S.ServerSliceAction(ReadCommandName(C, "kind"), Target, ReadCommandName(C, "definition"), Item, Count,
                                Revision, Sequence, Life);
        return true;
    }
    if (Is("inspect"))
    {
        // Needs only a readable target; the life sent is always the player's current one.
        FGuid Target;
        if (ReadCommandGuid(C, "target", FGuid(), Target))
            S.ServerInspectSlice(Target, S.Life);
        return true;
    }
    if (Is("craft"))
    {
        if (bGate)
            S.ServerCraft(ReadCommandName(C, "item"));
        return true;
    }
    if (Is("place"))
    {
        // Place and fund both send ConstructionSequence + 1 and do not change the field here, so
        // two commands sent before it moves on carry the same number.
        int32 X = 0, Y = 0, Quarter = 0, OffsetX = 0, OffsetY = 0;
        if (bGate && ReadCommandInt32(C, "x", true, X) && ReadCommandInt32(C, "y", true, Y) &&
            ReadCommandInt32(C, "quarter", true, Quarter) && ReadCommandInt32(C, "offsetX", false, OffsetX) &&
            ReadCommandInt32(C, "offsetY", false, OffsetY))
            S.ServerPlaceBuild(ReadCommandName(C, "kind"), X, Y, Quarter, OffsetX, OffsetY, S.ConstructionSequence + 1);
        return true;
    }
    constexpr int64 Lo = std::numeric_limits<int64>::min(), Hi = std::numeric_limits<int64>::max();
    if (Is("fund"))
    {
        FGuid Target;
        int64 Revision = 0;
        if (bGate && ReadCommandGuid(C, "target", FGuid(), Target) &&
            ReadCommandInt(C, "revision", Lo, Hi, false, 0, Revision))
            S.ServerBuildInteract(Target, Revision, S.ConstructionSequence + 1);
        return true;
    }
    if (Is("transfer"))
    {
        // Transfers count with StorageSequence, apart from building. Without a "deposit" flag in
        // the command, false is sent.
        FGuid Target, Item;
        int64 Revision = 0;
        int32 Count = 0;
        if (bGate && ReadCommandGuid(C, "target", FGuid(), Target) &&
            ReadCommandInt(C, "revision", Lo, Hi, false, 0, Revision) && ReadCommandGuid(C, "item", FGuid(), Item) &&
            ReadCommandInt32(C, "count", true, Count))
            S.ServerStorageTransfer(Target, Revision, S.StorageSequence + 1, Item, Count,
                                    ReadCommandBool(C, "deposit", false));
        return true;
    }
    return false;
}
} // namespace

// Each poll reads a command, acts on it and ends with a report, so the report already shows the
// local effect of that command. Walking and collecting run on every call in between, because
// movement input lasts only one frame.
void UKRVLocalMenu::RunMenuQaDriver()
{
    FString ControlPath, ReportPath;
    if (!ReadProbeValue("KRVMenuControl=", ControlPath) || !ReadProbeValue("KRVMenuReport=", ReportPath))
        return;
    // Returns before the poll time is touched, so the first call with both a pawn and a controller
    // can poll at once.
    APawn* Pawn = GetOwnerPawn();
    APlayerController* PC = GetPlayerController();
    if (!Pawn || !PC)
        return;

    // Wall-clock time is used for every QA timer, so a paused world, whose own time stands still,
    // does not hold them back.
    const double Now = KRVWallClockSeconds();
    const bool bPoll = Now >= QaNextPollAt;
    if (bPoll)
    {
        // Set from the current time and not by adding to the old value, so a long stall is
        // followed by one poll, not a burst.
        QaNextPollAt = Now + PollSeconds;
        int64 Id = 0;
        // The script's file stays in place between polls; the comparison with the last id is what
        // separates a new command from one already taken.
        if (const TSharedPtr<FJsonObject> Command = ReadCommandFile(ControlPath);
            Command && AcceptCommandId(*Command, QaLastCommandId, Id))
        {
            // Stored before the action runs, so a command that has no effect is not tried again.
            QaLastCommandId = Id;
            // Kept for the behaviours of later frames. A walk, a look or a collection goes on
            // until another command replaces this one.
            QaCommand = Command;
            RunMenuQaAction(*Command, *Pawn, *PC);
            FString Shot;
            // Requested after the action. If the presentation is not ready in this poll, the
            // picture is dropped and not asked for later.
            if (Command->TryGetStringField("shot", Shot) && IsPresentationReady())
                RequestProbeScreenshot(Shot);
        }
    }
    // Practice pawns and survival pawns without a ready profile get no continuous behaviour,
    // though the one-off action above still ran.
    if (AKRVCharacter* Survival = Cast<AKRVCharacter>(Pawn); Survival && Survival->ProfileReady && QaCommand)
        RunMenuQaBehaviours(*Survival, *PC, Now);
    // An empty text is not saved, so the previous report is left standing.
    if (bPoll)
        if (const FString Text = ProbeReportText(BuildMenuQaReport(*Pawn, *PC, Now)); !Text.empty())
            SaveProbeReportText(Text, ReportPath);
}

// Runs once for each accepted command, and the first matching name wins. Menu actions work with
// any pawn, while the rest needs a survival one. Walk and collect match nothing here;
// RunMenuQaBehaviours carries them out from the stored command.
void UKRVLocalMenu::RunMenuQaAction(const FJsonObject& Command, APawn& Pawn, APlayerController& PC)
{
    FString Action;
    // An action that is missing or not a string leaves the name empty, which matches no entry.
    const TSharedPtr<FJsonValue> ActionValue = Command.TryGetField("action");
    if (ActionValue && ActionValue->Type == EJson::String)
        Action = ActionValue->GetStringRef();
    auto Is = [&](const char* Name) { return EqualsIgnoreCase(Action, Name); };
    AKRVCharacter* Survival = Cast<AKRVCharacter>(&Pawn);
    AHUD* HUD = PC.GetHUD();

    // These go through simulated key presses, so they exercise the key handling, whereas "save" or
    // "exit" call the menu function directly.
    const struct
    {
        const char* Action;
        const char* Key;
    } Taps[] = {{"keyOpen", "Escape"},        {"keySave", "F5"},
                {"keyExit", "F10"},           {"keyOptions", "O"},
                {"keySensitivityUp", "RightBracket"}, {"keySensitivityDown", "LeftBracket"},
                {"keyInvert", "I"},           {"keyFPS", "P"},
                {"keyDefaults", "Home"}};
    // Sends the box name straight to the HUD, so these succeed wherever the button is drawn; the
    // "hit" actions test its place.
    const struct
    {
        const char* Action;
        const char* Box;
    } Clicks[] = {{"clickSave", "KRV_MENU_SAVE"}, {"clickResume", "KRV_MENU_RESUME"}, {"clickExit", "KRV_MENU_EXIT"}};
    // Vertical offsets from the screen centre. In a 1920 by 1080 viewport hitResume presses
    // (960,463), hitSave (960,527) and hitExit (960,591).
    const struct
    {
        const char* Action;
        float Y;
    } Buttons[] = {{"hitSave", -13.f}, {"hitResume", -77.f}, {"hitExit", 51.f}};

    // This is the toggle, not a plain open, so the result depends on whether the menu was already
    // open.
    if (Is("open"))
        return ToggleMenu();
    if (Is("resume"))
        return ResumeFromMenu();
    for (const auto& T : Taps)
        if (Is(T.Action))
            return SimulateKeyTap(PC, FName(T.Key));
    if (Is("save"))
        return RequestSave();
    if (Is("exit"))
        return RequestMenuExit();
    if (Is("rawLook"))
    {
        // One sample on each mouse axis for a sixtieth of a second. It passes through the input
        // path instead of setting the control rotation.
        PC.InputAxis(FName("MouseX"), 4.f, 1.f / 60.f, 1);
        PC.InputAxis(FName("MouseY"), 4.f, 1.f / 60.f, 1);
        return;
    }
    if (Is("exitTwice"))
    {
        // Both requests are made in the same call, the second one directly on the character and
        // not through the menu.
        RequestMenuExit();
        if (Survival)
            Survival->ServerPrepareExit();
        return;
    }
    for (const auto& C : Clicks)
        if (Is(C.Action))
        {
            if (HUD)
                HUD->NotifyHitBoxClick(FName(C.Box));
            return;
        }
    const FVector2D Size = ViewportSize(PC);
    if (Is("hitSlice"))
    {
        double X = 0.0, Y = 0.0;
        // The presence of x and y is tested first, since the fallback of 0 would otherwise turn a
        // missing one into a click at the edge. Zero is inside and the full width is outside: in a
        // viewport 1920 wide, 1919 passes and 1920 does not.
        if (!Survival || !Survival->SlicePanelOpen || !HUD || !HasCommandNumber(Command, "x") ||
            !HasCommandNumber(Command, "y") ||
            !ReadCommandNumber(Command, "x", 0.0, X) || !ReadCommandNumber(Command, "y", 0.0, Y) || X < 0.0 ||
            X >= Size.X || Y < 0.0 || Y >= Size.Y)
            return;
        const FVector2D At(static_cast<float>(X), static_cast<float>(Y));
        // With "twice", two full press and release pairs go out in one call, with no frame between
        // them. A miss is not reported here.
        for (int32 I = ReadCommandBool(Command, "twice", false) ? 2 : 1; I > 0; --I)
            PressAndRelease(*HUD, At);
        return;
    }
    for (const auto& B : Buttons)
        if (Is(B.Action))
        {
            // The miss text goes into the status, which the report of the same poll carries to the
            // script. Without a HUD nothing is clicked and no text is set.
            if (HUD && !PressAndRelease(*HUD, FVector2D(Size.X * 0.5f, Size.Y * 0.5f + B.Y)))
                StatusText = ButtonMissText;
            return;
        }
    if (StartsWithIgnoreCase(Action, "hitOption"))
    {
        const FVector2D Offset = OptionOffset(Action);
        if (HUD && !PressAndRelease(*HUD, FVector2D(Size.X * 0.5f + Offset.X, Size.Y * 0.5f + Offset.Y)))
            StatusText = OptionsMissText;
        return;
    }
    if (Is("tryGameplay"))
    {
        // Sent without asking whether gameplay input is allowed, so a script can compare reports
        // and see whether a key got through.
        for (const char* Key : {"B", "Tab", "E", "LeftMouseButton"})
            SimulateKeyTap(PC, FName(Key));
        return;
    }
    // The result is dropped, so an unknown name passes silently, yet its id still counts as taken.
    if (Survival)
        (void)RunSurvivalAction(Action, Command, *Survival, PC, *this);
}

// Called on every run of the driver with the stored command. Gathering is spread over many calls
// and keeps its state in the QaGather fields and QaNextGatherAt. While gameplay input is blocked
// nothing happens here, but the timers go on.
void UKRVLocalMenu::RunMenuQaBehaviours(AKRVCharacter& Pawn, APlayerController& PC, double Now)
{
    if (!Pawn.CanAcceptGameplayInput())
        return;
    const FJsonObject& C = *QaCommand;
    FString Action;
    if (const TSharedPtr<FJsonValue> V = C.TryGetField("action"); V && V->Type == EJson::String)
        Action = V->GetStringRef();

    FVector Look;
    // A look point works with any action and is applied again on each call, so it holds the view
    // until the command is replaced.
    const bool bLook = ReadCommandVector(C, "look", Look);
    if (bLook)
        FaceFromEyes(PC, Pawn, Look);

    FVector Goal;
    if (EqualsIgnoreCase(Action, "walk") && ReadCommandVector(C, "goal", Goal))
    {
        double Tolerance = 20.0;
        // A tolerance that cannot be read is put back to 20, so a bad field does not stop the
        // walk.
        if (!ReadCommandNumber(C, "tolerance", 20.0, Tolerance))
            Tolerance = 20.0;
        double Distance = 0.0;
        const FVector Direction = FlatDirection(Pawn.GetActorLocation(), Goal, Distance);
        // The floor of 2 units keeps a tolerance of zero from making the player hunt around the
        // goal without end.
        if (Distance > std::max(Tolerance, 2.0))
        {
            if (!bLook)
                FaceFromEyes(PC, Pawn, Goal);
            // Slows down over the last 100 units: 500 away gives full input, 40 gives 0.4 and 5
            // gives the minimum of 0.1.
            Pawn.AddMovementInput(Direction, static_cast<float>(std::clamp(Distance * 0.01, 0.1, 1.0)));
        }
        return;
    }

    // Both names do the same; collectFiber does not force the item, which comes from "resource"
    // and is I_FIBER by default.
    if (!EqualsIgnoreCase(Action, "collect") && !EqualsIgnoreCase(Action, "collectFiber"))
        return;
    const FName Item = ReadCommandName(C, "resource", FName("I_FIBER"));
    // The total to be held, not the number to add: with 3 in the inventory and the default of 4,
    // one more is gathered.
    int64 Wanted = 4;
    if (!ReadCommandInt(C, "count", std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max(), true, 4, Wanted))
        return;
    const int32 Have = CountItems(Pawn.Inventory, Item, -1.0);
    if (QaGatherPending)
    {
        // The growing inventory serves as the acknowledgement: a gather sent with 3 held is
        // settled when 4 are counted. After six seconds without it the status tells the script,
        // and the request stays pending.
        if (Have == QaGatherBaseline + 1)
            QaGatherPending = false;
        else if (Now - QaGatherSince > GatherTimeoutSeconds)
            StatusText = GatherTimeoutText;
    }
    // Only one gather is outstanding at a time, and the player neither walks nor turns to a node
    // while waiting for it.
    if (Have >= Wanted || QaGatherPending)
        return;

    AKRVResource* Node = nullptr;
    double Best = 0.0;
    for (TActorIterator<AKRVResource> It(GetWorld()); It; ++It)
    {
        // Used-up nodes are passed over, so when one runs out the next call turns to another.
        if ((*It)->ItemId != Item || (*It)->Remaining <= 0)
            continue;
        double D = 0.0;
        (void)FlatDirection(Pawn.GetActorLocation(), ActorPosition(**It), D);
        // The nearest by horizontal distance is chosen afresh on each call; of two equally near,
        // the first found stays.
        if (!Node || D < Best)
        {
            Node = *It;
            Best = D;
        }
    }
    if (!Node)
        return;
    const FVector NodeAt = ActorPosition(*Node);
    // For a node at (1000,200) this is (815,200). The player's own height is used, so a slope does
    // not count as distance.
    const FVector Stand(NodeAt.X - GatherStandOffset, NodeAt.Y, Pawn.GetActorLocation().Z);
    // The view is turned before the target is looked up, so the lookup works with the node already
    // faced.
    FaceFromEyes(PC, Pawn, NodeAt);
    const bool bTargeted = Pawn.FindGatherTarget() == Node;
    double StandDistance = 0.0;
    const FVector Towards = FlatDirection(Pawn.GetActorLocation(), Stand, StandDistance);
    // Keeps walking while the node is out of reach or not targeted, but only until the stand point
    // is reached. From there it waits in place for the target.
    if (((NodeAt - Pawn.GetPawnViewLocation()).Size() > GatherViewReach || !bTargeted) &&
        StandDistance > GatherStandTolerance)
    {
        Pawn.AddMovementInput(Towards, static_cast<float>(std::clamp(StandDistance / 60.0, 0.1, 1.0)));
        // Pushed forward on each walking frame, so the first gather comes at least half a second
        // after the last step.
        QaNextGatherAt = Now + 0.5;
    }
    else if (Now >= QaNextGatherAt && Pawn.GatherCooldown <= 0.f && bTargeted)
    {
        // The count and time are noted before the request goes out, so the acknowledgement is
        // measured against the state before it.
        QaGatherBaseline = Have;
        QaGatherSince = Now;
        QaGatherPending = true;
        // A minimum gap on top of the cooldown and the pending flag, for the case where the
        // acknowledgement comes sooner.
        QaNextGatherAt = Now + 0.7;
        Pawn.ServerGather();
    }
}

// Only reads state. The first part is written for any pawn and the rest for a survival one, so a
// script must expect the later keys to be missing in practice. The key names are what scripts
// depend on.
TSharedPtr<FJsonObject> UKRVLocalMenu::BuildMenuQaReport(const APawn& Pawn, const APlayerController& PC,
                                                         double Now) const
{
    const AKRVCharacter* S = Cast<AKRVCharacter>(&Pawn);
    const AKRVPracticeCharacter* Practice = Cast<AKRVPracticeCharacter>(&Pawn);
    const UWorld* World = GetWorld();
    const ENetMode Mode = Pawn.GetNetMode();
    auto R = MakeShared<FJsonObject>();
    // The id of the last accepted command, by which the script knows it was taken. Results that
    // need the server may show only in later reports.
    R->SetIntegerField("step", QaLastCommandId);
    R->SetNumberField("realSeconds", Now);
    R->SetNumberField("worldSeconds", World ? World->GetTimeSeconds() : 0.0);
    R->SetBoolField("open", MenuOpen);
    R->SetBoolField("ownsPause", OwnsPause);
    R->SetBoolField("worldPaused", UGameplayStatics::IsGamePaused(this));
    R->SetBoolField("networkClient", Mode == NM_Client);
    R->SetBoolField("exitPending", ExitRequested);
    R->SetIntegerField("saveResults", CheckpointResults);
    R->SetBoolField("lastSaveSuccess", LastCheckpointSuccess);
    R->SetStringField("status", StatusText);
    R->SetBoolField("practice", Practice != nullptr);
    // In practice a live round takes the place of a ready profile; a pawn of neither kind reports
    // false.
    R->SetBoolField("profileReady", S ? S->ProfileReady : (Practice && Practice->RoundLive));
    R->SetBoolField("gameplayInputAllowed", IsGameplayInputAllowed());
    R->SetBoolField("cursorVisible", PC.bShowMouseCursor);
    R->SetBoolField("moveIgnored", PC.IsMoveInputIgnored());
    R->SetBoolField("optionsOpen", OptionsOpen);
    R->SetBoolField("preferencesLoaded", PreferencesLoaded);
    R->SetBoolField("preferencesFileValid", OptionsFileValid);
    R->SetBoolField("preferencesPersisted", OptionsSaved);
    R->SetNumberField("mouseSensitivity", Options.MouseSensitivity);
    R->SetBoolField("invertY", Options.InvertY);
    R->SetIntegerField("maxFPS", Options.MaxFPS);
    // The engine's own limit, beside the chosen option in maxFPS, so a script can see whether the
    // option was applied.
    R->SetNumberField("actualMaxFPS", GEngine ? GEngine->GetMaxFPS() : 0.0);
    R->SetStringField("preferencesError", OptionsMessage);
    R->SetStringField("preservedPreferencesPath", RejectedCopyPath);
    R->SetIntegerField("frameCounter", GEngine ? static_cast<int64>(GEngine->GetFrameCounter()) : 0);
    R->SetBoolField("presentationReady", IsPresentationReady());
    R->SetBoolField("listenHost", Mode == NM_ListenServer);
    // A listen host reports 60 whatever the option says; with an option of 144, only the other
    // modes report 144.
    R->SetIntegerField("effectiveFPS", Mode == NM_ListenServer ? 60 : Options.MaxFPS);
    const FVector At = ActorPosition(Pawn);
    R->SetNumberField("x", At.X);
    R->SetNumberField("y", At.Y);
    R->SetNumberField("z", At.Z);
    const FRotator View = PC.GetControlRotation();
    R->SetNumberField("yaw", View.Yaw);
    R->SetNumberField("pitch", View.Pitch);
    // The pointer is null for any other pawn, and everything below reads through it.
    if (!S)
        return R;

    R->SetStringField("life", GuidText(S->Life));
    R->SetStringField("lifeState", S->LifeState.ToString());
    R->SetNumberField("health", S->Health);
    R->SetNumberField("stamina", S->Stamina);
    R->SetIntegerField("level", S->PersonalLevel);
    R->SetIntegerField("xp", S->NaturalXp);
    R->SetNumberField("gatherCooldown", S->GatherCooldown);
    R->SetIntegerField("combatAck", S->CombatAck);
    R->SetIntegerField("sliceAck", S->SliceAck);
    R->SetNumberField("spearDurability", S->SpearDurability);
    R->SetNumberField("shieldDurability", S->ShieldDurability);
    R->SetBoolField("hasSpear", S->HasSpear);
    R->SetBoolField("hasShield", S->HasShield);
    R->SetStringField("combatPhase", S->CombatPhase.ToString());
    R->SetStringField("feedback", S->Feedback);
    R->SetNumberField("simulationTime", S->GetSimulationTime());
    R->SetBoolField("slicePanelOpen", S->SlicePanelOpen);
    R->SetIntegerField("slicePanelTab", S->SliceTab);
    R->SetIntegerField("slicePanelSelection", S->SliceRowIndex);
    R->SetStringField("slicePanelSelectedIdentity", S->SelectedRowIdentity.ToString());
    R->SetStringField("slicePanelTarget", GuidText(S->SliceFocusTarget));
    // With the panel closed the rows are not built, but the key is still written with an empty
    // array.
    TArray<TSharedPtr<FJsonValue>> Rows;
    if (S->SlicePanelOpen)
        for (const FKRVSlicePanelRow& Row : S->BuildSlicePanelRows())
        {
            auto O = MakeShared<FJsonObject>();
            // The identity is formed from the action, definition, target and count. The row's
            // target is written under the key "item".
            O->SetStringField("identity", MakeSliceRowIdentity(Row.Action, Row.Definition, Row.Target, Row.Count).ToString());
            O->SetStringField("action", Row.Action.ToString());
            O->SetStringField("definition", Row.Definition.ToString());
            O->SetStringField("item", GuidText(Row.Target));
            O->SetIntegerField("count", Row.Count);
            Rows.push_back(MakeShared<FJsonValueObject>(O));
        }
    R->SetArrayField("slicePanelRows", std::move(Rows));
    R->SetBoolField("firstSessionGuide", S->GuideVisible);
    R->SetNumberField("sliceTextScale", S->TextScale);
    R->SetBoolField("sliceDataView", S->SliceShowingData);
    R->SetBoolField("survivalGameplayInputAllowed", S->CanAcceptGameplayInput());
    R->SetBoolField("lookIgnored", PC.IsLookInputIgnored());
    R->SetNumberField("observedMadSeconds", S->ObservedMadSeconds);
    R->SetStringField("research", S->Research.ToString());
    R->SetNumberField("researchRemaining", S->ResearchRemaining);
    // Each stack is converted from its struct, as is the slice view below, so a property added to
    // either can alter the report without a change here.
    TArray<TSharedPtr<FJsonValue>> Inventory;
    for (const FKRVStack& Stack : S->Inventory)
        Inventory.push_back(MakeShared<FJsonValueObject>(FJsonObjectConverter::UStructToJsonObject(Stack)));
    R->SetArrayField("inventory", std::move(Inventory));
    R->SetObjectField("sliceView", FJsonObjectConverter::UStructToJsonObject(S->SliceView));
    TArray<TSharedPtr<FJsonValue>> Knowledge;
    for (const FName& Name : S->Knowledge)
        Knowledge.push_back(MakeShared<FJsonValueString>(Name.ToString()));
    R->SetArrayField("knowledge", std::move(Knowledge));

    TArray<TSharedPtr<FJsonValue>> Resources, Builds, Creatures, Captures, Corpses, Peers;
    auto Add = [](TArray<TSharedPtr<FJsonValue>>& To, const TSharedPtr<FJsonObject>& O) {
        To.push_back(MakeShared<FJsonValueObject>(O));
    };
    // Used-up nodes are listed too, with what remains, although the collecting above skips them.
    for (TActorIterator<AKRVResource> It(GetWorld()); It; ++It)
    {
        auto O = MakeShared<FJsonObject>();
        O->SetStringField("id", (*It)->NodeId.ToString());
        O->SetStringField("item", (*It)->ItemId.ToString());
        O->SetIntegerField("remaining", (*It)->Remaining);
        O->SetField("position", PositionValue(ActorPosition(**It)));
        Add(Resources, O);
    }
    for (TActorIterator<AKRVBuildActor> It(GetWorld()); It; ++It)
    {
        auto O = MakeShared<FJsonObject>();
        O->SetStringField("id", GuidText((*It)->BuildId));
        O->SetStringField("definition", (*It)->Definition.ToString());
        O->SetStringField("stage", (*It)->Stage.ToString());
        O->SetIntegerField("revision", (*It)->Revision);
        O->SetNumberField("remaining", (*It)->Remaining);
        // Builds give their own Position field; the other lists use the actor's location.
        O->SetField("position", PositionValue((*It)->Position));
        Add(Builds, O);
    }
    for (TActorIterator<AKRVCreature> It(GetWorld()); It; ++It)
    {
        // Hidden creatures are left out, so this list can be shorter than the number of creature
        // actors in the world.
        if ((*It)->IsHidden())
            continue;
        auto O = MakeShared<FJsonObject>();
        O->SetStringField("id", GuidText((*It)->CreatureId));
        O->SetStringField("state", (*It)->Brain.ToString());
        O->SetNumberField("health", (*It)->Health);
        O->SetField("position", PositionValue(ActorPosition(**It)));
        Add(Creatures, O);
    }
    for (TActorIterator<AKRVCaptureActor> It(GetWorld()); It; ++It)
    {
        // A removed capture may still exist as an actor, so the flag decides and not its presence;
        // expired corpses are treated alike.
        if ((*It)->Removed)
            continue;
        auto O = MakeShared<FJsonObject>();
        O->SetStringField("id", GuidText((*It)->EncounterId));
        O->SetIntegerField("revision", (*It)->Revision);
        O->SetIntegerField("phase", (*It)->Phase);
        O->SetNumberField("progress", (*It)->Progress);
        O->SetIntegerField("marks", (*It)->Marks);
        O->SetBoolField("gateOpen", (*It)->GateOpen);
        O->SetField("position", PositionValue(ActorPosition(**It)));
        Add(Captures, O);
    }
    for (TActorIterator<AKRVCorpseActor> It(GetWorld()); It; ++It)
    {
        if ((*It)->Expired)
            continue;
        auto O = MakeShared<FJsonObject>();
        O->SetStringField("id", GuidText((*It)->CorpseId));
        O->SetIntegerField("revision", (*It)->Revision);
        O->SetField("position", PositionValue(ActorPosition(**It)));
        Add(Corpses, O);
    }
    for (TActorIterator<AKRVCharacter> It(GetWorld()); It; ++It)
    {
        // Leaves out the player's own character, which the fields above describe. Peers carry no
        // id, so a script has to tell them apart by position.
        if (*It == S || (*It)->IsHidden())
            continue;
        auto O = MakeShared<FJsonObject>();
        O->SetNumberField("health", (*It)->Health);
        O->SetBoolField("guard", (*It)->Guarding);
        O->SetStringField("phase", (*It)->CombatPhase.ToString());
        O->SetField("position", PositionValue(ActorPosition(**It)));
        Add(Peers, O);
    }
    R->SetArrayField("resources", std::move(Resources));
    R->SetArrayField("builds", std::move(Builds));
    R->SetArrayField("creatures", std::move(Creatures));
    R->SetArrayField("captures", std::move(Captures));
    R->SetArrayField("corpses", std::move(Corpses));
    R->SetArrayField("peers", std::move(Peers));
    R->SetStringField("craftingItem", S->CraftingItem.ToString());
    R->SetNumberField("craftingRemaining", S->CraftingRemaining);
    // Counted by the same call that the collecting uses, so a script sees the number its "count"
    // is compared with.
    R->SetIntegerField("fiber", CountItems(S->Inventory, FName("I_FIBER"), -1.0));
    R->SetIntegerField("cord", CountItems(S->Inventory, FName("I_CORD"), -1.0));
    R->SetBoolField("buildMode", S->BuildMode);
    R->SetBoolField("inventoryVisible", S->InventoryViewOpen);
    // Gives only the first cord stack found; without any cord the key is missing, not empty.
    for (const FKRVStack& Stack : S->Inventory)
        if (Stack.ItemId == FName("I_CORD"))
        {
            R->SetStringField("cordGuid", GuidText(Stack.InstanceId));
            break;
        }
    return R;
}
