// Survival combat on the host: the three combat requests, the jump payment, the hostility marks,
// the lag-compensation frames and the thrust judged where the attacker saw its target.
#include <algorithm>
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceRules.h"
#include "Authority/KRVSurvivalRules.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Pawn/KRVCharacter.h"

namespace
{
const FName NameAlive("Alive");
const FName NameDown("Down");
const FName NameDead("Dead");
const FName NameComplete("Complete");
const FName NameSpear("I_SPEAR");
const FName NameShield("I_SHIELD_WOOD");
const FName ThrustTag("SurvivalHistoricalThrust");

constexpr const char* IntentTimeText = "Tiempo de ataque futuro, repetido o caducado.";
constexpr const char* AttackUnavailableText = "Ataque no disponible: equipo, recuperacion, control, zona o resistencia.";
constexpr const char* HeavyPaidText = "Golpe fuerte pagado.";
constexpr const char* AttackPaidText = "Estocada pagada.";
constexpr const char* NoShieldText = "Equipa un escudo propio.";
constexpr const char* FinishFirstText = "Termina la accion antes de cambiar equipo.";
constexpr const char* NoGearText = "No tienes ese equipo propio utilizable.";
constexpr const char* ActionConfirmedText = "Accion confirmada.";
constexpr const char* DodgePaidText = "Esquiva pagada; sin invulnerabilidad.";
constexpr const char* ThrustBlockedText = "Estocada detenida por la geometria.";
// Filled by Printf with the damage as a double, so it must keep exactly one floating-point
// placeholder.
constexpr const char* ImpactText = "Impacto confirmado: %.2f.";

// Lets an attack through when stamina falls short of the cost by rounding alone.
constexpr double StaminaTolerance = 0.000001;
constexpr double EquipCooldownSeconds = 0.25;
constexpr double CombatMarkSeconds = 30.0;
constexpr double RefugeMarkSeconds = 60.0;
constexpr double ThrustRadius = 6.0;
constexpr double ShoulderRightCm = 18.0;
constexpr double ShoulderDropCm = 20.0;
constexpr double CaptureStressPerHit = 25.0;
constexpr double MaxStress = 100.0;
// Farther than a body can move within the history, plus the largest body (cm).
constexpr double BodyTravelCm = 1000.0;
// A running dodge's direction must pass the record's validation (vertical part at most 0.001).
constexpr double DodgeVerticalLimit = 0.001;

// The common gate of the three requests; on success the sequence is spent before any rule runs.
// The request budget first, as for every request: a flood of combat calls costs no world copy.
bool PassCombatGate(AKRVGameMode& Mode, AKRVCharacter* Pawn, const FGuid& InLife, int64 Sequence)
{
    // The life comparison refuses a request sent for an earlier life of the same pawn.
    if (!Mode.SpendRequestBudget(Pawn) || !Mode.CanAct(Pawn) || !Mode.bDefinitionsLoaded || InLife != Pawn->Life)
        return false;
    if (!IsActionSequenceInWindow(Pawn->Fighter.ActionSequence, Sequence))
        return false;
    // Because this happens before the request's own rules, a request refused later, for lack of
    // stamina for instance, has still used up its number.
    Pawn->Fighter.ActionSequence = Sequence;
    Pawn->CombatAck = Sequence;
    Pawn->ForceNetUpdate();
    return true;
}

void SetFeedback(AKRVCharacter* Pawn, const FString& Text)
{
    Pawn->Feedback = Text;
    Pawn->ForceNetUpdate();
}

// Half the player's round trip, in seconds; 0 for the host's own pawn or one without a player state.
double GetOneWayLatencySeconds(const AKRVCharacter* Pawn)
{
    if (Pawn->IsLocallyControlled())
        return 0.0;
    const APlayerState* State = Pawn->GetPlayerState();
    // Milliseconds become seconds and the round trip is halved in one factor: a ping of 80 gives
    // 0.04.
    return State ? double(State->GetPingInMilliseconds()) * 0.0005 : 0.0;
}

// The first single stack of Item with at least 1 durability.
const FKRVStack* FindUsableGear(const FKRVPlayerRecord& Record, FName Item)
{
    // The result points into the record's inventory, so it holds only while that list is not
    // changed. A stack of two, or one worn to 0.9, is passed over.
    for (const FKRVStack& Stack : Record.Inventory)
        if (Stack.ItemId == Item && Stack.Count == 1 && Stack.Durability >= 1.f)
            return &Stack;
    return nullptr;
}

// The creature's box: its first box component (extent times scale, world rotation).
const UBoxComponent* FindCreatureBox(const AKRVCreature* Creature) { return Creature->FindComponentByClass<UBoxComponent>(); }

// Live creature records by id.
TMap<FGuid, int32> IndexCreatures(const FKRVWorldRecord& World)
{
    TMap<FGuid, int32> Index;
    // The map stores positions in World.Creatures, so it must be used before that list is changed.
    for (int32 I = 0; I < int32(World.Creatures.size()); ++I)
        Index.Add(World.Creatures[I].Id, I);
    return Index;
}

FKRVCreatureRecord* FindCreature(FKRVWorldRecord& World, const FGuid& Id)
{
    // Returns a pointer into the given world, so writing through it edits that world;
    // ResolveThrustImpact passes its working copy.
    for (FKRVCreatureRecord& Creature : World.Creatures)
        if (Creature.Id == Id)
            return &Creature;
    return nullptr;
}

FVector RootLocation(const AActor* Actor)
{
    const USceneComponent* Root = Actor->GetRootComponent();
    return Root ? Root->GetComponentLocation() : FVector::ZeroVector;
}
} // namespace

// ---- Marks on a player record ----

void MarkHostileAction(FKRVPlayerRecord& Record, double Now)
{
    FKRVPlayerSlice& Slice = Record.Slice;
    // Hostile acts within the combat window share one episode. An act at 100 sets combat to 130
    // and the refuge block to 160; another at 120 keeps the episode and moves them to 150 and 180.
    // An act at exactly 150 opens a new episode.
    if (!Slice.CombatEpisode.IsValid() || Now >= Slice.CombatUntil)
        Slice.CombatEpisode = FGuid::NewGuid();
    Slice.RefugeEntryBlockedUntil = Now + RefugeMarkSeconds;
    Slice.CombatUntil = Now + CombatMarkSeconds;
    Slice.RestGraceUntil = Now + CombatMarkSeconds;
}

void SyncEquipmentDurability(FKRVPlayerRecord& Record)
{
    FKRVCombatFighter& Fighter = Record.Slice.Fighter;
    for (FKRVStack& Stack : Record.Inventory)
    {
        // Wear is tracked on the fighter and copied out to the matching stacks. The validity test
        // keeps an empty slot from matching a stack whose id is also empty.
        if (Record.Slice.Weapon.IsValid() && Stack.InstanceId == Record.Slice.Weapon)
            Stack.Durability = float(Fighter.Durability);
        else if (Record.Slice.Shield.IsValid() && Stack.InstanceId == Record.Slice.Shield)
            Stack.Durability = float(Fighter.ShieldDurability);
    }
    // One single-precision value for both healths.
    Record.Health = float(Fighter.Health);
    // Rounding through float and back makes the two values equal: 99.9 becomes about 99.9000015 in
    // both. Left alone, the fighter would keep digits that the record cannot hold.
    Fighter.Health = double(Record.Health);
}

// ---- Requests ----

void AKRVGameMode::HandleCombatAttack(AKRVCharacter* Pawn, bool bStrong, FGuid InLife, int64 Sequence, double ClientTime)
{
    if (!PassCombatGate(*this, Pawn, InLife, Sequence))
        return;
    const double Now = GetSimulationSeconds();
    // A refused time still leaves the sequence spent, since the gate has already recorded it.
    if (!ValidateIntentTime(Pawn->IntentClock, ClientTime, Now, InLife))
    {
        SetFeedback(Pawn, IntentTimeText);
        return;
    }

    // All changes are made on a copy and take effect through CommitWorld. Returning early simply
    // drops the copy, so a refused attack costs no stamina or wear.
    FKRVWorldRecord Copy = CopyWorldWithBodies();
    FKRVPlayerRecord* Record = FindPlayerRecord(Copy, Pawn->ProfileId);
    if (!Record)
        return;
    FKRVSliceActionContext Context;
    BuildSliceActionContext(Context);

    const FKRVPracticeDefinitions& D = Definitions;
    const double Cost = D.StaminaCost * (bStrong ? D.HeavyStaminaMultiplier : 1.0);
    const double Cycle = D.CycleSeconds * (bStrong ? D.HeavyCycleMultiplier : 1.0);
    const double Windup = bStrong ? D.HeavyWindupFraction : D.WindupFraction;
    const double Recovery = bStrong ? D.HeavyRecoveryFraction : D.RecoveryFraction;

    FKRVCombatFighter& F = Record->Slice.Fighter;
    // ReadyAt covers the whole previous cycle, so recovery must end before the next attack.
    // Durability must cover one full unit because the wear is taken below, whether or not the
    // thrust hits.
    const bool bPossible = Record->Slice.Weapon.IsValid() && Now >= Record->Slice.DodgeUntil &&
                           AskHook(Context.OutsideShelter, Pawn->ProfileId, Record->Position) && F.Health > 0.0 &&
                           Now >= F.ReadyAt && Now >= F.ControlEnd && Cost <= F.Stamina + StaminaTolerance &&
                           F.Durability >= D.UnitDurability;
    if (!bPossible)
    {
        SetFeedback(Pawn, AttackUnavailableText);
        return;
    }

    // Never below zero: the tolerance above must not leave a stamina validation refuses.
    F.Stamina = std::max(F.Stamina - Cost, 0.0);
    F.LastExertion = Now;
    F.AttackStart = Now;
    // With a cycle of 1 second starting at 10, a windup of 0.3 and a recovery of 0.4, the windup
    // ends at 10.3, the active part at 10.6, and the next attack is possible at 11.
    // ResolveThrustImpact accepts times from 10.3 up to, but not including, 10.6.
    F.WindupEnd = Now + Cycle * Windup;
    F.ActiveEnd = Now + Cycle * (1.0 - Recovery);
    F.ReadyAt = Now + Cycle;
    F.Durability -= D.UnitDurability;
    F.Heavy = bStrong;
    F.Cancelled = false;
    // Arms the thrust for a single impact; ResolveThrustImpact sets it again when that impact is
    // committed.
    F.HitSpent = false;
    F.Guarding = false;
    // Starting the attack is already hostile, so the marks apply even when the thrust meets
    // nothing.
    MarkHostileAction(*Record, Now);
    SyncEquipmentDurability(*Record);

    if (!CommitWorld(std::move(Copy)))
        return;
    // The rewind is fixed when the attack starts, so a ping that changes during the windup does
    // not move the moment at which the hit is judged.
    Pawn->RewindSeconds = ComputeRewindSeconds(GetOneWayLatencySeconds(Pawn));
    SetFeedback(Pawn, bStrong ? HeavyPaidText : AttackPaidText);
    // Leaves a frame near AttackStart, the earliest time to which ResolveThrustImpact may rewind.
    CaptureCombatHistoryFrame();
}

void AKRVGameMode::HandleCombatControl(AKRVCharacter* Pawn, uint8 Action, FGuid InLife, int64 Sequence)
{
    if (!PassCombatGate(*this, Pawn, InLife, Sequence))
        return;
    FKRVWorldRecord Copy = CopyWorldWithBodies();
    FKRVPlayerRecord* Record = FindPlayerRecord(Copy, Pawn->ProfileId);
    if (!Record)
        return;
    const double Now = Copy.SimulationSeconds;
    FKRVCombatFighter& F = Record->Slice.Fighter;

    // Codes 0 and 1 raise and lower the guard, 2 cancels the thrust, and 3 and 4 toggle the spear
    // and the shield. Cases that break out reach the commit below; the others return with the copy
    // unused.
    switch (Action)
    {
    case 0:
    case 1:
    {
        const bool bRaise = Action == 0;
        if (bRaise && !Record->Slice.Shield.IsValid())
        {
            SetFeedback(Pawn, NoShieldText);
            return;
        }
        // Repeating the current request changes nothing, so it skips the commit and sends no
        // feedback.
        if (F.GuardRequested == bRaise)
            return;
        F.GuardRequested = bRaise;
        // One step of no time puts the guard up or down at once.
        FRotator Aim = Pawn->GetControlRotation();
        // Aim is a local copy, so the pawn's control rotation is unaffected by whatever the step
        // does with it.
        F.Advance(Definitions, Now, 0.0, Aim);
        break;
    }
    case 2:
        // The thrust is forfeited; its cost, wear and cadence stay.
        F.Cancelled = true;
        // ResolveThrustImpact stops on either flag, so the thrust can no longer land.
        F.HitSpent = true;
        break;
    case 3:
    case 4:
    {
        // Gear may change once the active part is over, even while recovery still runs. ReadyAt is
        // not touched, so swapping weapons does not shorten the wait for the next attack.
        if (!(Now >= F.ActiveEnd && Now >= Record->Slice.DodgeUntil && Record->EquipCooldown <= 0.0))
        {
            SetFeedback(Pawn, FinishFirstText);
            return;
        }
        const bool bSpear = Action == 3;
        const FKRVStack* Gear = FindUsableGear(*Record, bSpear ? NameSpear : NameShield);
        if (!Gear)
        {
            SetFeedback(Pawn, NoGearText);
            return;
        }
        FGuid& Slot = bSpear ? Record->Slice.Weapon : Record->Slice.Shield;
        // Choosing the item already in the slot puts it away; otherwise the found item takes the
        // slot. If the equipped spear has worn below 1, the search passes it by and a usable
        // second spear replaces it.
        const bool bPutAway = Slot == Gear->InstanceId;
        Slot = bPutAway ? FGuid() : Gear->InstanceId;
        // The fighter must take over the new item's durability, because SyncEquipmentDurability
        // later writes the fighter's value back into the stack. Otherwise the new item would
        // receive the old one's wear.
        const double Durability = bPutAway ? 0.0 : double(Gear->Durability);
        if (bSpear)
        {
            F.Cancelled = true;
            F.HitSpent = true;
            F.Durability = Durability;
            Record->EquippedInstance = FGuid();
        }
        else
        {
            // Clearing the request as well means the guard has to be raised again after a shield
            // change.
            F.GuardRequested = false;
            F.Guarding = false;
            F.ShieldDurability = Durability;
        }
        // One cooldown serves both slots, so changing the spear also delays changing the shield.
        Record->EquipCooldown = EquipCooldownSeconds;
        break;
    }
    default:
        // No other control exists; the spent sequence is all a stray code costs.
        return;
    }

    if (!CommitWorld(std::move(Copy)))
        return;
    SetFeedback(Pawn, ActionConfirmedText);
    CaptureCombatHistoryFrame();
}

void AKRVGameMode::HandleCombatDodge(AKRVCharacter* Pawn, FVector Direction, FGuid InLife, int64 Sequence)
{
    // Tested before the gate because the refusal itself is sent through the pawn. Every later
    // refusal answers with the sequence, so the client can tell which dodge was turned down.
    if (!Pawn)
        return;
    if (!PassCombatGate(*this, Pawn, InLife, Sequence))
    {
        Pawn->ClientCombatDodgeRejected(Sequence);
        return;
    }
    FKRVWorldRecord Copy = CopyWorldWithBodies();
    FKRVPlayerRecord* Record = FindPlayerRecord(Copy, Pawn->ProfileId);
    if (!Record)
    {
        Pawn->ClientCombatDodgeRejected(Sequence);
        return;
    }
    const double Now = Copy.SimulationSeconds;
    // This is the squared length, so the range 0.98 to 1.02 below accepts lengths of about 0.99 to
    // 1.01. Nearly unit directions pass despite rounding, while a longer one cannot stretch the
    // dodge.
    const double Horizontal = Direction.X * Direction.X + Direction.Y * Direction.Y;
    const bool bDirection = std::isfinite(Direction.X) && std::isfinite(Direction.Y) && std::isfinite(Direction.Z) &&
                            std::fabs(Direction.Z) <= DodgeVerticalLimit && Horizontal >= 0.98 && Horizontal <= 1.02;
    const UKRVPracticeMovement* Move = Pawn->GetPracticeMovement();
    FKRVCombatFighter& F = Record->Slice.Fighter;
    // Spending comes last in the chain, so no stamina is taken from the copy when an earlier
    // condition fails. The ReadyAt test also means that a dodge cannot cut an attack's recovery
    // short.
    if (!bDirection || !Move || !Move->IsMovingOnGround() || Now < Record->Slice.DodgeUntil || Now < F.ReadyAt ||
        !F.TrySpendStamina(Now, Definitions.Movement.DodgeStamina))
    {
        Pawn->ClientCombatDodgeRejected(Sequence);
        return;
    }
    Record->Slice.DodgeFrom = Now;
    Record->Slice.DodgeDirection = Direction;
    F.GuardRequested = false;
    F.Guarding = false;
    // Attacks, gear changes and further dodges compare against this end time, which is why it is
    // committed together with the payment.
    Record->Slice.DodgeUntil = Now + Definitions.Movement.DodgeSeconds;
    if (!CommitWorld(std::move(Copy)))
    {
        Pawn->ClientCombatDodgeRejected(Sequence);
        return;
    }
    SetFeedback(Pawn, DodgePaidText);
}

bool AKRVGameMode::PayJumpStamina(AKRVCharacter* Pawn, double Cost)
{
    // The cost has to equal the loaded definition exactly, without a tolerance, so a caller cannot
    // choose its own price. A caller working from different movement values is refused.
    if (!bDefinitionsLoaded || !CanAct(Pawn) || !std::isfinite(Cost) || Cost != Definitions.Movement.JumpStamina)
        return false;
    FKRVWorldRecord Copy = CopyWorldWithBodies();
    FKRVPlayerRecord* Record = FindPlayerRecord(Copy, Pawn->ProfileId);
    if (!Record || !Record->Slice.Fighter.TrySpendStamina(Copy.SimulationSeconds, Cost))
        return false;
    // True means that the payment is committed. A failed commit reports false, with the charge
    // left behind in the discarded copy.
    return CommitWorld(std::move(Copy));
}

// ---- History ----

void AKRVGameMode::CaptureCombatHistoryFrame()
{
    if (!AuthorityActive || !Store)
        return;
    UWorld* World = GetWorld();
    if (!World)
        return;
    FKRVHistoryFrame Frame;
    // One time is read for the whole frame and stamped on each body, so the poses belong to a
    // single moment.
    Frame.Time = GetSimulationSeconds();

    for (TActorIterator<AKRVCharacter> It(World); It; ++It)
    {
        const AKRVCharacter* Pawn = *It;
        // Downed players stay in the history because a thrust can still hit and defeat them.
        if (!Pawn->ProfileReady || Pawn->LifeState == NameDead)
            continue;
        FKRVHistoryBody Body;
        Body.Time = Frame.Time;
        // A player is identified by the life rather than the profile, so poses from before a
        // respawn under a new life cannot be taken for the present one.
        Body.Entity = Pawn->Life;
        Body.Life = Pawn->Life;
        Body.Location = RootLocation(Pawn);
        // The aim is stored because a hit later measures from it whether the target was facing the
        // thrust.
        Body.Rotation = Pawn->Fighter.WeaponAim;
        const UCapsuleComponent* Capsule = Pawn->GetCapsuleComponent();
        Body.Radius = Capsule->GetScaledCapsuleRadius();
        Body.HalfHeight = Capsule->GetScaledCapsuleHalfHeight();
        // Measured up from the body's centre. ResolveThrustImpact uses it both for the attacker's
        // shoulder and for the target's eyes.
        Body.EyeHeight = Pawn->bIsCrouched ? 37.0 : 65.0;
        Body.bGuarding = Pawn->Fighter.Guarding;
        Body.bValid = true;
        Body.bBox = false;
        Frame.Bodies.push_back(Body);
    }

    const FKRVWorldRecord& Live = Store->Record;
    const TMap<FGuid, int32> Creatures = IndexCreatures(Live);
    for (TActorIterator<AKRVCreature> It(World); It; ++It)
    {
        const AKRVCreature* Actor = *It;
        // The cheap health test comes first, and a creature without a live record gets no index,
        // so it is left out of the frame.
        const int32* Index = Actor->Health > 0.f ? Creatures.Find(Actor->CreatureId) : nullptr;
        const UBoxComponent* Box = Index ? FindCreatureBox(Actor) : nullptr;
        // A creature without a body box has nothing a thrust could meet.
        if (!Box)
            continue;
        const FKRVCreatureRecord& Record = Live.Creatures[*Index];
        FKRVHistoryBody Body;
        Body.Time = Frame.Time;
        Body.Entity = Record.Id;
        // The seed plays the part that the life plays for players: samples are looked up with it,
        // and an impact compares it again.
        Body.Life = Record.Slice.Seed;
        Body.Location = RootLocation(Actor);
        Body.bBox = true;
        Body.BoxExtent = Box->GetUnscaledBoxExtent() * Box->GetComponentScale();
        Body.BoxRotation = Box->GetComponentQuat();
        Frame.Bodies.push_back(Body);
    }

    for (const FKRVBuildRecord& Build : Live.Builds)
    {
        // Builds that are not complete are not recorded, so they cannot stop a thrust through the
        // history.
        if (Build.Stage != NameComplete)
            continue;
        for (const FKRVPiecePrism& Prism : GetPieceBoxes(Build))
        {
            if (Prism.Corners.size() != 4)
                continue;
            const FVector2D C0 = Prism.Corners[0];
            const FVector2D C1 = Prism.Corners[1];
            const FVector2D C2 = Prism.Corners[2];
            const double Bottom = Prism.ZMin;
            const double Top = Prism.ZMax;
            FKRVHistoryObstacle Obstacle;
            Obstacle.Source = Build.Id;
            // The corners are taken in order around a rectangle: the first edge gives the yaw, and
            // opposite corners give the centre. Corners (0,0), (200,0), (200,20) and (0,20)
            // between heights 0 and 300 give yaw 0, centre (100, 10, 150) and half extents (100,
            // 10, 150).
            const double Yaw = FMath::RadiansToDegrees(std::atan2(C1.Y - C0.Y, C1.X - C0.X));
            Obstacle.Transform = FTransform(FRotator(0.0, Yaw, 0.0),
                                            FVector((C0.X + C2.X) * 0.5, (C0.Y + C2.Y) * 0.5, (Bottom + Top) * 0.5),
                                            FVector(1.0, 1.0, 1.0));
            Obstacle.HalfExtent = FVector((C1 - C0).Size() * 0.5, (C2 - C1).Size() * 0.5, (Top - Bottom) * 0.5);
            Obstacle.Revision = Build.Revision;
            Frame.Obstacles.push_back(Obstacle);
        }
    }
    CombatHistory.Push(std::move(Frame));
    // Remembered with the frame so that ResolveThrustImpact can see whether a commit has happened
    // since the capture.
    CombatHistoryLsn = Live.LastCommittedLsn;
}

// ---- Thrust ----

void AKRVGameMode::ResolveThrustImpact(AKRVCharacter* Attacker)
{
    if (!IsSliceAuthorityReady() || !Attacker || !Attacker->ProfileReady || Attacker->LifeState != NameAlive)
        return;
    UWorld* World = GetWorld();
    if (!World)
        return;
    const double Now = GetSimulationSeconds();
    const FKRVCombatFighter& Own = Attacker->Fighter;
    // The active window is half open: a thrust counts from WindupEnd itself but no longer at
    // ActiveEnd.
    if (Own.HitSpent || Own.Cancelled || Now < Own.WindupEnd || Now >= Own.ActiveEnd)
        return;

    // A frame of this time on this commit is the one the capture would take again (the thrusts of
    // one step share it).
    if (CombatHistory.Frames.empty() || CombatHistory.Frames.back().Time != Now ||
        CombatHistoryLsn != Store->Record.LastCommittedLsn)
        CaptureCombatHistoryFrame();
    // The rewind never reaches behind the start of the attack. With Now 10.35, a rewind of 0.08
    // and a start at 10, the scene is judged at 10.27; had the attack begun at 10.3, it would be
    // judged at 10.3.
    const double T = std::max(Now - Attacker->RewindSeconds, Own.AttackStart);
    FKRVHistoryBody Self;
    // Without a pose for the attacker at T the call ends, but the thrust is not spent, so a later
    // call in the active window can still resolve it.
    if (!CombatHistory.Sample(Attacker->Life, Attacker->Life, T, Self))
        return;

    const FVector Right = Own.WeaponAim.GetRightVector().GetSafeNormal();
    const FVector Forward = Own.WeaponAim.Vector();
    // The thrust leaves from the rewound shoulder, not the present one. For a standing attacker
    // that is 65 minus 20, or 45 cm above the body's centre, and 18 cm to the right of the aim.
    const FVector Start = Self.Location + Right * ShoulderRightCm + FVector(0, 0, Self.EyeHeight - ShoulderDropCm);
    // The sphere's radius is taken off the path so that its front ends at the range. With a range
    // of 200 the centre travels 194 and the surface reaches 200. A range below the radius gives a
    // path of no length.
    const FVector End = Start + Forward * std::max(Definitions.RangeCm - ThrustRadius, 0.0);
    // Only bodies that stand now within reach of the thrust can have stood on it at T: the history
    // spans 0.2 s, in which no body covers BodyTravelCm.
    auto IsNear = [&Start, Reach = (End - Start).Size() + ThrustRadius + BodyTravelCm](const AActor* Actor) {
        return FVector::DistSquared(RootLocation(Actor), Start) <= Reach * Reach;
    };

    // Bodies are judged from the history, never from the scene.
    FCollisionQueryParams Params(ThrustTag, false, Attacker);
    // The scene sweeps below should meet world geometry alone, so pawns and creatures are left out
    // of them.
    for (TActorIterator<APawn> It(World); It; ++It)
        Params.AddIgnoredActor(*It);
    for (TActorIterator<AKRVCreature> It(World); It; ++It)
        Params.AddIgnoredActor(*It);

    // Rank 0: a controlled living player; rank 1: downed or parked players and creatures.
    struct FCandidate
    {
        // Rank 2 means that nothing was found and loses to any real candidate, so the first hit
        // always replaces it.
        int32 Rank = 2;
        double Fraction = 2.0;
        AKRVCharacter* Player = nullptr;
        FGuid Creature;
        FKRVHistoryBody Sample;
    };
    FCandidate Best;
    auto Consider = [&Best](int32 Rank, double Fraction, AKRVCharacter* Player, const FGuid& Creature,
                            const FKRVHistoryBody& Sample) {
        // Rank counts before distance: a living, controlled player at fraction 0.8 wins over a
        // creature at 0.2. Distance decides between equal ranks, and an exact tie keeps the
        // earlier candidate.
        if (Rank < Best.Rank || (Rank == Best.Rank && Fraction < Best.Fraction))
            Best = FCandidate{Rank, Fraction, Player, Creature, Sample};
    };
    for (TActorIterator<AKRVCharacter> It(World); It; ++It)
    {
        AKRVCharacter* Pawn = *It;
        if (Pawn == Attacker || !Pawn->ProfileReady || Pawn->LifeState == NameDead || !IsNear(Pawn))
            continue;
        FKRVHistoryBody Sample;
        double Fraction = 0.0;
        // Sampling by life fails for a body that has no pose at T, such as a player who was not
        // yet there. It is then not a target, even if it stands in the path now.
        if (CombatHistory.Sample(Pawn->Life, Pawn->Life, T, Sample) &&
            SweepHistoricalPose(Sample, Start, End, ThrustRadius, Fraction))
            Consider(Pawn->GetController() && Pawn->LifeState == NameAlive ? 0 : 1, Fraction, Pawn, FGuid(), Sample);
    }
    {
        // The index is built from the live world, whose creature list is not changed during this
        // search.
        const TMap<FGuid, int32> Creatures = IndexCreatures(Store->Record);
        for (TActorIterator<AKRVCreature> It(World); It; ++It)
        {
            const AKRVCreature* Actor = *It;
            const int32* Index = Actor->Health > 0.f && IsNear(Actor) ? Creatures.Find(Actor->CreatureId) : nullptr;
            if (!Index)
                continue;
            const FKRVCreatureRecord& Record = Store->Record.Creatures[*Index];
            FKRVHistoryBody Sample;
            double Fraction = 0.0;
            if (CombatHistory.Sample(Record.Id, Record.Slice.Seed, T, Sample) &&
                SweepHistoricalPose(Sample, Start, End, ThrustRadius, Fraction))
                Consider(1, Fraction, nullptr, Record.Id, Sample);
        }
    }
    const bool bTarget = Best.Rank < 2;
    // The fraction runs along the path from Start to End: 0.5 of a 194 cm path puts the hit at 97
    // cm. Without a target the whole path is tested for obstacles.
    const FVector HitPoint = bTarget ? Start + (End - Start) * Best.Fraction : End;

    const FCollisionObjectQueryParams Solid{ECC_WorldStatic, ECC_WorldDynamic};
    const FCollisionShape Sphere = FCollisionShape::MakeSphere(ThrustRadius);
    FHitResult Hit;
    // This is the shoulder as it stands now. Testing from it as well as from the rewound one keeps
    // an attacker who has since moved behind a wall from striking through it.
    const FVector Shoulder = Attacker->GetPawnViewLocation() + Right * ShoulderRightCm - FVector(0, 0, ShoulderDropCm);
    // One obstruction is enough: present geometry from the old shoulder, present geometry from the
    // current shoulder, or a building piece recorded at T.
    const bool bBlocked = World->SweepSingleByObjectType(Hit, Start, HitPoint, FQuat::Identity, Solid, Sphere, Params) ||
                          World->SweepSingleByObjectType(Hit, Shoulder, HitPoint, FQuat::Identity, Solid, Sphere, Params) ||
                          CombatHistory.IsBlocked(T, Start, HitPoint, ThrustRadius);
    // Meeting nothing does not spend the thrust, so later calls in the active window may still
    // find a target.
    if (!bTarget && !bBlocked)
        return;

    FKRVWorldRecord Copy = CopyWorldWithBodies();
    FKRVPlayerRecord* AttackerRecord = FindPlayerRecord(Copy, Attacker->ProfileId);
    if (!AttackerRecord)
        return;
    // Set in the copy, so it takes effect only with the commit. If a return below abandons the
    // copy, the thrust is still unspent.
    AttackerRecord->Slice.Fighter.HitSpent = true;
    FKRVSliceActionContext Context;
    BuildSliceActionContext(Context);
    const bool bHeavy = AttackerRecord->Slice.Fighter.Heavy;
    const double Raw = Definitions.Damage * (bHeavy ? Definitions.HeavyDamageMultiplier : 1.0);
    double Dealt = 0.0;

    if (bBlocked || !AskHook(Context.OutsideShelter, Attacker->ProfileId, HitPoint))
    {
        // Only the spent thrust changes.
    }
    else if (Best.Player)
    {
        FKRVPlayerRecord* Target = FindPlayerRecord(Copy, Best.Player->ProfileId);
        // The target may have died or begun another life between T and now. The sampled life must
        // match the record, or the hit would fall on a body that the attacker never saw.
        if (!Target || Target->Slice.Life != Best.Sample.Life || Target->Slice.LifeState == NameDead)
            return;
        // Both sides are marked, so being struck also starts or extends the target's combat and
        // refuge periods.
        MarkHostileAction(*Target, Now);
        MarkHostileAction(*AttackerRecord, Now);
        FString Message;
        if (Target->Slice.LifeState == NameDown)
        {
            // A downed player takes no damage and is defeated outright, so the reported damage
            // stays 0. If that fails, the copy is dropped with the marks just made.
            if (!DefeatPlayer(Copy, Best.Player->ProfileId, false, Message))
                return;
        }
        else
        {
            FKRVCombatFighter& Defender = Target->Slice.Fighter;
            // The present guard is set aside because the field is about to hold the guard from the
            // rewound moment for the damage calculation.
            const bool bWasGuarding = Defender.Guarding;
            // The guard the attacker saw, while the target still holds a shield.
            Defender.Guarding = Target->Slice.Shield.IsValid() && Best.Sample.bGuarding;
            const FVector Eye = Best.Sample.Location + FVector(0, 0, Best.Sample.EyeHeight);
            // Compares the target's aim at T with the direction from its eyes to the start of the
            // thrust. A value near 1 means it faced the attacker, and near -1 that it was struck
            // from behind.
            const double FrontDot = FVector::DotProduct(Best.Sample.Rotation.Vector(), (Start - Eye).GetSafeNormal());
            FKRVThrustImpact Impact;
            Defender.ApplyThrustImpact(Impact, Definitions, Now, Raw, bHeavy, FrontDot);
            Dealt = Impact.Damage;
            // The present guard returns only if it was up, was not broken by this hit and the
            // shield can pay for another block. With a wear of 1 per block and 0.5 durability
            // left, it comes down.
            Defender.Guarding = bWasGuarding && !Defender.GuardBroken &&
                                Definitions.ShieldWearPerBlockedImpact <= Defender.ShieldDurability;
            // Done before the health test so that defeat is decided on the rounded value that the
            // record keeps.
            SyncEquipmentDurability(*Target);
            if (Defender.Health <= 0.0 && !DefeatPlayer(Copy, Best.Player->ProfileId, false, Message))
                return;
        }
    }
    else
    {
        FKRVCreatureRecord* Creature = FindCreature(Copy, Best.Creature);
        // The checks are repeated on the copy, which is what will be committed. A different seed
        // or a dead status abandons the hit.
        if (!Creature || Creature->Slice.Seed != Best.Sample.Life || Creature->Slice.Status == NameDead)
            return;
        Creature->Slice.CombatUntil = Now + CombatMarkSeconds;
        // Armour is a fraction taken off the damage: 20 raw against 0.25 leaves 15. Health stops
        // at zero, but the full 15 is still reported.
        Dealt = Raw * (1.0 - GetCreatureDefinition().Armor);
        Creature->Health = float(std::max(double(Creature->Health) - Dealt, 0.0));
        Creature->LastThreat = AttackerRecord->Position;
        Creature->ThreatProfile = Attacker->ProfileId;
        Creature->LostTarget = 0.0;
        // A hit disturbs every unfinished, unexpired capture of this creature. Stress is capped,
        // so 90 plus 25 ends at 100.
        for (FKRVCaptureRecord& Capture : Copy.Captures)
            if (Capture.Creature == Best.Creature && !Capture.Complete && !Capture.Expired)
            {
                Capture.Revision += 1;
                Capture.LastHostileWorkAt = Now;
                Capture.Stress = std::min(Capture.Stress + CaptureStressPerHit, MaxStress);
            }
        FString Message;
        // The death is confirmed in the same copy, so a failure there also drops the damage and
        // the spent thrust.
        if (Creature->Health <= 0.f && !ConfirmCreatureDeath(Copy, Best.Creature, Message))
            return;
    }

    // The spent thrust, the damage, the marks and a possible death stand or fall together in this
    // one commit.
    if (!CommitWorld(std::move(Copy)))
        return;
    SetFeedback(Attacker, bBlocked ? FString(ThrustBlockedText) : Printf(ImpactText, Dealt));
    // The test skips building the text when nobody would read it. The logged rewind is the one
    // applied after the limit at AttackStart, so it can be shorter than the pawn's RewindSeconds.
    if (FLog::IsActive(ELogVerbosity::Display))
        UE_LOG(LogTemp, Display, "KRV_SURVIVAL_IMPACT life=%s rewindMs=%.2f blocked=%d damage=%.6f",
               Attacker->Life.ToString().c_str(), (Now - T) * 1000.0, bBlocked ? 1 : 0, Dealt);
}
