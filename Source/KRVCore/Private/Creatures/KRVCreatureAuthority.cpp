// The host's creature frame: the actor index, the actor sync, and the wild creature's senses,
// brain, steering, stuck time and stamina on the live record.
#include <cmath>
#include <limits>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceHooks.h"
#include "Authority/KRVSliceRules.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"
#include "Navigation/KRVSliceNavigation.h"
#include "Pawn/KRVCharacter.h"
#include "Records/KRVNames.h"
#include "WorldCollision.h"

namespace
{
const FName Flee("Flee"), WildIdle("WildIdle"), Blocked("Blocked");

// The result lies between -180 and 180 degrees and ignores height: from (0, 0) to (0, 10) it is
// 90. Equal points give 0.
double YawToward(const FVector& From, const FVector& To)
{
    return FMath::RadiansToDegrees(std::atan2(To.Y - From.Y, To.X - From.X));
}

bool HasComponentAbove(const FVector& V, double Limit)
{
    return std::fabs(V.X) > Limit || std::fabs(V.Y) > Limit || std::fabs(V.Z) > Limit;
}
} // namespace

// ---- The actor index ----

void AKRVGameMode::OnActorSpawnedForIndex(AActor* Actor)
{
    // The actor has yet to show its id, so it is queued with a rank that records spawn order;
    // FindCreatureActor files it later.
    if (AKRVCreature* Creature = Cast<AKRVCreature>(Actor))
        CreatureIndexPending.push_back({Creature, CreatureIndexNextRank++});
}

void AKRVGameMode::RebuildCreatureIndex()
{
    // Starts from nothing and ranks the actors anew in iteration order. When two show the same id,
    // the first one met keeps the entry.
    CreatureIndex.Empty();
    CreatureIndexPending.clear();
    CreatureIndexNextRank = 0;
    for (TActorIterator<AKRVCreature> It(GetWorld()); It; ++It)
    {
        const FCreatureIndexEntry Entry{*It, CreatureIndexNextRank++};
        // An actor without an id yet waits until it shows one.
        if (!It->CreatureId.IsValid())
            CreatureIndexPending.push_back(Entry);
        else if (!CreatureIndex.Contains(It->CreatureId))
            CreatureIndex.Add(It->CreatureId, Entry);
    }
}

AKRVCreature* AKRVGameMode::FindCreatureActor(const FGuid& Id)
{
    UWorld* World = GetWorld();
    if (!World)
        return nullptr;
    // The first lookup binds the spawn handler and then lists the actors that already exist; later
    // spawns arrive through the pending list.
    if (!bCreatureIndexBound)
    {
        bCreatureIndexBound = true;
        World->OnActorSpawned.AddUObject(this, &AKRVGameMode::OnActorSpawnedForIndex);
        RebuildCreatureIndex();
    }
    // Spawned since the last look: an earlier actor keeps its id's entry.
    if (!CreatureIndexPending.empty())
    {
        TArray<FCreatureIndexEntry> Waiting;
        for (const FCreatureIndexEntry& Entry : CreatureIndexPending)
        {
            AKRVCreature* Actor = Entry.Actor.Get();
            if (!Actor || Actor->IsActorBeingDestroyed())
                continue;
            if (!Actor->CreatureId.IsValid())
            {
                // Still without an id, so it waits for another lookup with its rank unchanged.
                Waiting.push_back(Entry);
                continue;
            }
            // The lower rank wins even if its id appeared later: an actor of rank 3 replaces a
            // filed one of rank 5, but not the other way round.
            FCreatureIndexEntry* Existing = CreatureIndex.Find(Actor->CreatureId);
            if (!Existing)
                CreatureIndex.Add(Actor->CreatureId, Entry);
            else if (Existing->Rank > Entry.Rank)
                *Existing = Entry;
        }
        CreatureIndexPending = std::move(Waiting);
    }
    const FCreatureIndexEntry* Entry = CreatureIndex.Find(Id);
    if (Entry)
    {
        AKRVCreature* Actor = Entry->Actor.Get();
        // The entry is checked against the live actor because actors can be destroyed or take
        // another id after being filed. A stale entry costs one full rebuild, and an id with no
        // entry returns null without one.
        if (Actor && !Actor->IsActorBeingDestroyed() && Actor->CreatureId == Id)
            return Actor;
        // Gone or now showing another id: the index no longer mirrors the actors.
        RebuildCreatureIndex();
        Entry = CreatureIndex.Find(Id);
    }
    return Entry ? Entry->Actor.Get() : nullptr;
}

void AKRVGameMode::SyncCreatureActors()
{
    UWorld* World = GetWorld();
    if (!World || !Store)
        return;
    for (const FKRVCreatureRecord& Creature : Store->Record.Creatures)
    {
        AKRVCreature* Actor = FindCreatureActor(Creature.Id);
        // A fresh actor has no id until ApplyCreatureRecord below copies it, after which the next
        // lookup can file it under that id.
        if (!Actor)
            Actor = World->SpawnActor<AKRVCreature>(Creature.Position, FRotator(0, Creature.Yaw, 0), FActorSpawnParameters());
        if (!Actor)
            continue;
        Actor->ApplyCreatureRecord(Creature);
        // A dead creature keeps its actor, hidden and without collision, so it neither shows nor
        // blocks.
        const bool bDead = Creature.Slice.Status == KRVNames::Dead;
        Actor->SetActorHiddenInGame(bDead);
        Actor->SetActorEnableCollision(!bDead);
    }
}

// ---- The frame ----

void AKRVGameMode::TickCreatures(float DeltaSeconds)
{
    // A zero, negative or non-finite time step would corrupt the timers and positions on the
    // record, so the whole frame is skipped.
    if (!std::isfinite(DeltaSeconds) || DeltaSeconds <= 0.f || !Store || !Store->bOpen)
        return;
    FKRVSliceActionContext FrameContext;
    // CreatureFrameContext points at a local of this function. The guard clears it on every way
    // out, so the pointer never outlives the frame.
    struct FFrameScope
    {
        AKRVGameMode& Mode;
        ~FFrameScope() { Mode.CreatureFrameContext = nullptr; }
    } Scope{*this};
    CreatureFrameContext = &FrameContext;
    bCreatureFrameContextBuilt = false;
    // Shared by the creatures of this frame, so the players able to act are gathered at most once.
    FCreatureFrameBodies Bodies;
    for (FKRVCreatureRecord& Creature : Store->Record.Creatures)
    {
        AKRVCreature* Actor = FindCreatureActor(Creature.Id);
        if (!Actor)
            continue;
        // Only this creature moves until the next one: its body queries may be answered again.
        const KRVCreatureBody::FQueryMemoScope Memo(*Actor);
        // A true result means the creature's step is already done, and the wild brain must not
        // move it a second time.
        if (StepCreatureMovement(Creature, *Actor, DeltaSeconds))
            continue;
        TickWildCreature(Creature, *Actor, static_cast<double>(DeltaSeconds), Bodies);
    }
}

const FKRVSliceActionContext& AKRVGameMode::GetCreatureStepContext(FKRVSliceActionContext& Own) const
{
    // Outside a creature frame the context is built into the caller's Own, so Own must live as
    // long as the returned reference. Inside a frame the first request builds the shared one and
    // later requests reuse it.
    if (!CreatureFrameContext)
    {
        BuildSliceActionContext(Own);
        return Own;
    }
    if (!bCreatureFrameContextBuilt)
    {
        BuildSliceActionContext(*CreatureFrameContext);
        // No actor appears or goes during the frame: hook A's pawns and creatures are listed once.
        KRVSliceHooks::BindFrameAccessHook(*CreatureFrameContext, GetWorld());
        bCreatureFrameContextBuilt = true;
    }
    return *CreatureFrameContext;
}

// Runs in a fixed order: senses write the threat, the brain reads it, steering follows the brain's
// goal, and stamina is charged for the distance covered. The actor receives the record last, when
// the step is complete.
void AKRVGameMode::TickWildCreature(FKRVCreatureRecord& C, AKRVCreature& Actor, double Delta, FCreatureFrameBodies& Bodies)
{
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const UWorld* World = GetWorld();
    // Motion uses at most 0.05 s, so a slow frame can't make one long jump, while the timers use
    // the full Delta. A 0.2 s frame takes 0.2 off the timers but moves the body for 0.05.
    const double S = std::min(Delta, 0.05);
    const FVector Start = C.Position;

    C.SenseRemaining = std::max(C.SenseRemaining - Delta, 0.0);
    C.BrainRemaining = std::max(C.BrainRemaining - Delta, 0.0);

    if (C.SenseRemaining <= 0.0)
    {
        const AKRVCharacter* Best = nullptr;
        FVector BestAt;
        double BestDistance = std::numeric_limits<double>::infinity();
        const FCollisionQueryParams Sight(FName("CreatureSight"), false, &Actor);
        if (!Bodies.bListed)
        {
            // Set before the loop, so an empty list isn't gathered again for the next creature.
            Bodies.bListed = true;
            for (const auto& Entry : JoinedBodies)
            {
                const AKRVCharacter* Pawn = Entry.Value.Get();
                if (Pawn && !Pawn->IsActorBeingDestroyed() && CanAct(Pawn))
                    Bodies.Able.push_back({Pawn, Pawn->GetActorLocation(), Pawn->GetVelocity()});
            }
        }
        for (const FCreatureFrameBodies::FBody& Body : Bodies.Able)
        {
            const AKRVCharacter* Pawn = Body.Pawn;
            const FVector At = Body.At;
            const double D = FVector::Dist2D(C.Position, At);
            // Written as negated comparisons so that a NaN distance is skipped too. At equal
            // distances the earlier body stays the best.
            if (!(D <= Def.HearingRange) || !(D < BestDistance))
                continue;
            const FVector V = Body.Velocity;
            // Past the sight range a player is noticed only when moving at 10 cm/s or more
            // horizontally, as 10 squared is 100.
            if (D > Def.SightRange && !(V.X * V.X + V.Y * V.Y >= 100.0))
                continue;
            FHitResult Hit;
            // Hitting the player's own body counts as a clear line; anything else in between hides
            // them.
            if (World->LineTraceSingleByChannel(Hit, C.Position, At, ECC_Visibility, Sight) && Hit.HitActor != Pawn)
                continue;
            Best = Pawn;
            BestAt = At;
            BestDistance = D;
        }
        if (Best)
        {
            C.LastThreat = BestAt;
            C.ThreatProfile = Best->ProfileId;
            C.LostTarget = 0.0;
        }
        else if (!C.ThreatProfile.empty())
            C.LostTarget = std::min(C.LostTarget + Def.SensoryUpdateSeconds, Def.LoseTargetSeconds);
        C.SenseRemaining = Def.SensoryUpdateSeconds;
    }

    if (C.BrainRemaining <= 0.0)
    {
        // LostTarget is exactly 0 only when the latest look found someone, so a remembered threat
        // isn't taken for a sensed one.
        const bool bSensed = !C.ThreatProfile.empty() && C.LostTarget == 0.0;
        // Local copies keep the arguments steady while StepBrain changes the same record.
        const FVector Threat = C.LastThreat;
        const FString Profile = C.ThreatProfile;
        C.StepBrain(0.0, bSensed, Threat, Profile);
        // This block runs once per brain interval, so rest falls by that interval and not by
        // Delta.
        C.RestRemaining = std::max(C.RestRemaining - Def.BrainTickSeconds, 0.0);
        C.BrainRemaining = Def.BrainTickSeconds;
    }

    // Fleeing ignores rest and distance. The other two states move only when rested and at least
    // 35 cm from the goal, as 35 squared is 1225.
    const bool bMove = C.Brain == Flee || ((C.Brain == WildIdle || C.Brain == Blocked) && C.RestRemaining <= 0.0 &&
                                           FVector::DistSquared2D(C.Position, C.Goal) >= 1225.0);
    if (!bMove)
        C.Velocity = FVector::ZeroVector;
    else
    {
        const double Speed = C.Brain == Flee ? Def.MaxSpeed : Def.WalkSpeed;
        const double MaxTurn = double(Def.TurnDegreesPerSecond) * S;
        C.AvoidanceRemaining = std::max(C.AvoidanceRemaining - Delta, 0.0);
        double H = YawToward(C.Position, C.Goal);
        FVector D = YawUnitVector(H);
        FVector Out;
        // Probes 100 cm straight towards the goal, but not while an earlier detour is still being
        // held.
        if (C.AvoidanceRemaining <= 0.0 && !Actor.TryMoveBody(C, D * 100.0, float(H), Out))
        {
            FVector Waypoint;
            FString Reason;
            if (FindCreatureGroundWaypoint(World, C.Position, C.Goal, Waypoint, Reason))
            {
                C.AvoidanceYaw = float(YawToward(C.Position, Waypoint));
                // The heading is held for a while so the creature doesn't swing back to the
                // blocked line in the next frame.
                C.AvoidanceRemaining = 0.5;
            }
            else
                for (const double Offset : {90.0, -90.0, 135.0, -135.0})
                {
                    const double Y = WrapYaw(H + Offset);
                    if (Actor.TryMoveBody(C, YawUnitVector(Y) * 100.0, float(Y), Out))
                    {
                        C.AvoidanceYaw = float(Y);
                        C.AvoidanceRemaining = 1.5;
                        break;
                    }
                }
        }
        const bool bHeld = C.AvoidanceRemaining > 0.0;
        if (bHeld)
        {
            H = C.AvoidanceYaw;
            D = YawUnitVector(H);
        }

        bool bSteered = false;
        static constexpr double Offsets[] = {0, 45, -45, 90, -90, 135, -135};
        // A held detour tries its own heading alone; otherwise the fan widens from straight ahead
        // to 135 degrees on either side.
        for (int32 I = 0; I < (bHeld ? 1 : 7) && !bSteered; ++I)
        {
            const double Target = H + Offsets[I];
            const double Turn = std::min(std::max(SignedYawDifference(Target, C.Yaw), -MaxTurn), MaxTurn);
            const float Y = float(WrapYaw(C.Yaw + Turn));
            // Walks only when the turned body faces within 45 degrees of the target, else it turns
            // on the spot. With 9 degrees of turn from yaw 0, a target of 50 leaves 41 and walks,
            // while 90 leaves 81 and just turns.
            if (std::fabs(SignedYawDifference(Target, Y)) <= 45.0)
            {
                const FVector V = MoveVelocityToward(C.Velocity, YawUnitVector(Y) * Speed, double(Def.Acceleration) * S);
                // A velocity of almost nothing isn't accepted as steering, so a creature that
                // can't get going still counts as stuck.
                if (HasComponentAbove(V, 0.001) && Actor.TryMoveBody(C, V * S, Y, Out))
                {
                    C.Position = Out;
                    C.Yaw = Y;
                    C.Velocity = V;
                    bSteered = true;
                }
            }
            else if (Actor.TryMoveBody(C, FVector::ZeroVector, Y, Out))
            {
                C.Yaw = Y;
                C.Velocity = FVector::ZeroVector;
                bSteered = true;
            }
        }
        FVector SteeredAt, SteeredVelocity;
        // The last resort after the fan has failed; it supplies a place and a velocity, and the
        // yaw stays as it was.
        if (!bSteered && SteerCreature(Actor, C, D, S, SteeredAt, SteeredVelocity))
        {
            C.Position = SteeredAt;
            C.Velocity = SteeredVelocity;
            bSteered = true;
        }

        if (bSteered)
        {
            C.BlockedSeconds = 0.0;
            C.BlockedNotified = false;
        }
        else
        {
            C.Velocity = FVector::ZeroVector;
            // The value before the addition shows whether the limit is crossed in this frame, so
            // WanderIndex advances once per stuck spell and not in every blocked frame.
            const double Before = C.BlockedSeconds;
            C.BlockedSeconds = std::min(C.BlockedSeconds + Delta, 86400.0);
            if (C.BlockedSeconds >= Def.BlockedRepathSeconds)
            {
                C.Brain = Blocked;
                // Widened to 64 bits so the addition can't overflow; 100000000 wraps to 0.
                if (Before < Def.BlockedRepathSeconds)
                    C.WanderIndex = int32((int64(C.WanderIndex) + 1) % 100000001);
                C.Goal = GetWanderGoal(C);
            }
            if (C.BlockedSeconds >= Def.BlockedNotifySeconds && !C.BlockedNotified)
            {
                // Logged once; the flag is cleared when steering succeeds again.
                C.BlockedNotified = true;
                UE_LOG(LogTemp, Display, "KRV_CREATURE_BLOCKED %s", C.Id.ToString(EGuidFormats::Digits).c_str());
            }
        }
    }

    // Turning on the spot doesn't count as moving, since the horizontal distance from Start stays
    // below 0.01 cm.
    C.StepStamina(Delta, FVector::Dist2D(Start, C.Position) > 0.01);
    Actor.ApplyCreatureRecord(C);
}
