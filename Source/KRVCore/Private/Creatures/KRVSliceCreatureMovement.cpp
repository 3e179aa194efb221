// The frame of every creature the wild tick does not move: capture, ownership, rest and death
// become a brain label, a goal and a walk along the navigation mesh on the live record.
#include <cmath>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Authority/KRVSliceRules.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureBody.h"
#include "Navigation/KRVSliceNavigation.h"
#include "Records/KRVNames.h"

namespace
{
const FName WildReturning("WildReturning"), Capturing("Capturing"), Adapting("Adapting"), Hibernating("Hibernating"),
    Recovering("Recovering");
const FName Follow("Follow"), Gather("Gather"), Return("Return");
const FName CaptureBrain("Capture"), EscapeBrain("Escape"), Following("Following"), Working("Working"),
    OwnedWait("OwnedWait"), Returning("Returning");
const FName Ration("I_RATION_PLANT");
constexpr const char* NoBodyRoom = "El cuerpo barrido, suelo o giro no dispone de espacio fisico.";

// The horizontal unit vector From -> To; Fallback when they stand on each other.
FVector Horizontal(const FVector& From, const FVector& To, const FVector& Fallback)
{
    const FVector D(To.X - From.X, To.Y - From.Y, 0.0);
    const double Len = D.Size();
    return Len > 1e-4 ? D / Len : Fallback;
}

// Completed and expired encounters do not count as open. With null the capturing creature gets no
// goal and stands still.
const FKRVCaptureRecord* FindOpenCapture(const FKRVWorldRecord& World, const FGuid& Id)
{
    for (const FKRVCaptureRecord& Capture : World.Captures)
        if (Capture.Id == Id && !Capture.Complete && !Capture.Expired)
            return &Capture;
    return nullptr;
}

// The habitat must carry the creature's habitat id, belong to its owner (letter case ignored) and
// be fully built.
const FKRVBuildRecord* FindHabitat(const FKRVWorldRecord& World, const FKRVCreatureRecord& Creature)
{
    for (const FKRVBuildRecord& Build : World.Builds)
        if (Build.Id == Creature.Slice.Habitat && EqualsIgnoreCase(Build.Owner, Creature.Slice.Owner) &&
            Build.Stage == KRVNames::Complete)
            return &Build;
    return nullptr;
}
} // namespace

// The result tells who owns this frame: true means the creature was handled here, false leaves it
// to the wild tick. The method first chooses a brain, goal and arrival radius, then walks, then
// counts blocked time and stamina, and finally hands the record to the actor.
bool AKRVGameMode::StepCreatureMovement(FKRVCreatureRecord& C, AKRVCreature& Actor, float DeltaSeconds)
{
    const FName Status = C.Slice.Status;
    // With no store or an unusable time step nothing changes, but the answer still follows the
    // status, so the wild tick does not pick up a creature that is not its own.
    if (!Store || !std::isfinite(DeltaSeconds) || DeltaSeconds <= 0.f)
        return Status != KRVNames::Wild && Status != WildReturning;
    const FKRVWorldRecord& World = Store->Record;
    const FKRVCreatureDefinition& Def = GetCreatureDefinition();
    const double Delta = DeltaSeconds;
    const double Now = World.SimulationSeconds;
    // Walking and turning use a step of at most 0.05 s, so a 0.2 s frame cannot sweep the body a
    // long way at once. Blocked time and stamina still use the full Delta.
    const double S = std::min(Delta, 0.05);

    if (Status == WildReturning)
    {
        // The switch to wild waits until the creature is 100 units inside the leash, so it does
        // not begin its wild life right on the edge. Both outcomes return false.
        if (FVector::Dist2D(C.Position, C.Home) <= Def.LeashRadius - 100.0)
        {
            C.Slice.Status = KRVNames::Wild;
            ++C.Slice.Revision;
        }
        return false;
    }
    if (Status == KRVNames::Wild)
        return false;
    if (Status == KRVNames::Dead)
    {
        C.Velocity = FVector::ZeroVector;
        return true;
    }

    // ---- Choice ----
    bool bWalk = false;
    bool bGoalSet = false;
    double Arrival = 40.0;
    if (Status == Capturing)
    {
        C.Brain = CaptureBrain;
        if (const FKRVCaptureRecord* Capture = FindOpenCapture(World, C.Slice.Encounter))
        {
            FKRVSliceActionContext Own;
            const FKRVSliceActionContext& Context = GetCreatureStepContext(Own);
            const bool bHolder = Context.ConnectedProfiles.Contains(Capture->Concession);
            // The order of these branches is their priority. A recent interaction (under 20 s)
            // with a connected holder leads the creature into the closed corral through its open
            // gate, even while an escape window is running. Once that lapses, the escape comes
            // next, then leaving the corral, and last the walk to the animal goal.
            if (Capture->Phase == 2 && Capture->CorralClosed && Capture->CorralGateOpen && Capture->PendingMark == 0 &&
                Now - Capture->LastInteractionAt < 20.0 && bHolder)
            {
                C.Goal = Capture->CorralCenter;
                bWalk = bGoalSet = true;
            }
            else if (Now < Capture->EscapeUntil && !Capture->EscapeSecured)
            {
                C.Brain = EscapeBrain;
                // The flight goal lies 400 units from the anchor on the side where the creature
                // already stands, so it runs away from the anchor and not across it. Standing on
                // the anchor, it flees along +X.
                C.Goal = Capture->Anchor + Horizontal(Capture->Anchor, C.Position, FVector(1, 0, 0)) * 400.0;
                bWalk = bGoalSet = true;
            }
            else if (Capture->CorralClosed && Capture->CorralGateOpen)
            {
                C.Brain = EscapeBrain;
                // With the gate still open and no luring or escape in force, the creature heads
                // for a point 500 units along X from the corral centre.
                C.Goal = Capture->CorralCenter + FVector(500.0, 0.0, 0.0);
                bWalk = bGoalSet = true;
            }
            else if (Capture->PendingMark >= 0 && bHolder)
            {
                C.Goal = Capture->AnimalGoal;
                Arrival = 60.0;
                bWalk = bGoalSet = true;
            }
        }
    }
    else if (Status == Adapting || Status == Hibernating || Status == Recovering)
        C.Brain = Status;
    else
    {
        FKRVSliceActionContext Own;
        const FKRVSliceActionContext& Context = GetCreatureStepContext(Own);
        const bool bNear = IsOwnerInCommandRange(World, C, Context);
        // Work needs the owner in range, paid time not yet over, stamina left, rest finished and
        // more than a fifth of full health: with a maximum of 100, 20 is too little and 21 is
        // enough.
        const bool bAble = bNear && !(Now > C.Slice.PaidWorkUntil) && C.Stamina > 0.f && !(Now < C.Slice.RestUntil) &&
                           C.Health > 0.2 * GetCreatureMaxHealth(C);
        const FName Order = C.Slice.Order;
        if (Order == Follow && bAble)
        {
            C.Brain = Following;
            C.Goal = FindPlayerRecord(World, C.Slice.Owner)->Position;
            Arrival = 200.0;
            bWalk = bGoalSet = true;
        }
        else if (Order == Gather && bAble)
        {
            if (const FVector* Node = Context.NodePositions.Find(C.Slice.WorkNode))
            {
                C.Brain = Working;
                C.Goal = *Node + Horizontal(*Node, C.Position, FVector(-1, 0, 0)) * 180.0;
                Arrival = 35.0;
                // The goal sits 180 units from the node and counts as reached within 35, so the
                // creature stops at about 215. That is inside the 220 (squared, 48400) at which it
                // stays put, so it does not start walking again after arriving.
                bWalk = FVector::DistSquared2D(*Node, C.Position) > 48400.0;
                bGoalSet = true;
            }
        }
        else if (Order == Return || ((Order == Follow || Order == Gather) && !bNear))
        {
            // Follow and Gather also end here when the owner is out of range. An owner who is near
            // a creature unfit for work gives OwnedWait instead. Without a finished habitat no
            // goal is set and the previous brain label stays.
            if (const FKRVBuildRecord* Habitat = FindHabitat(World, C))
            {
                C.Brain = Returning;
                C.Goal = GetBuildCellOrigin(*Habitat);
                Arrival = 35.0;
                bWalk = bGoalSet = true;
            }
        }
        else
            C.Brain = OwnedWait;
    }

    const FVector Start = C.Position;
    // A creature without a destination aims at its own position, so no old goal lingers in the
    // record.
    if (!bGoalSet)
        C.Goal = C.Position;
    if (!bWalk)
        C.Velocity = FVector::ZeroVector;
    else if (FVector::Dist2D(C.Position, C.Goal) <= Arrival || IsInsideInclusive(GetRefugeBounds(), C.Goal))
        C.Velocity = FVector::ZeroVector;
    else
    {
        // ---- Walk ----
        const UWorld* Scene = GetWorld();
        FString Reason;
        const FVector* Cached = CreatureWaypoints.Find(C.Id);
        FVector W = Cached ? *Cached : FVector::ZeroVector;
        const double* RepathAt = CreatureRepathAt.Find(C.Id);
        // The cached waypoint serves until it is half a second old or less than 45 units away
        // (2025 squared), which spares a navigation search in every step. A changed goal can
        // therefore take up to half a second to steer the walk.
        if (!Cached || !RepathAt || *RepathAt <= Now || FVector::DistSquared2D(W, C.Position) < 2025.0)
        {
            CreatureRepathAt.Add(C.Id, Now + 0.5);
            FVector Found;
            if (FindCreatureGroundWaypoint(Scene, C.Position, C.Goal, Found, Reason))
            {
                W = Found;
                CreatureWaypoints.Add(C.Id, W);
                Reason.clear();
            }
            else
            {
                CreatureWaypoints.Remove(C.Id);
                // Using its own position as the waypoint makes bNoMove true, so a failed search
                // skips the walk and falls through to the blocked count.
                W = C.Position;
            }
        }
        const bool bNoMove = W.IsNearlyZero(1e-4) || FVector::DistSquared2D(W, C.Position) <= 25.0;
        if (!bNoMove)
        {
            const double Target = FMath::RadiansToDegrees(std::atan2(W.Y - C.Position.Y, W.X - C.Position.X));
            const double MaxTurn = double(Def.TurnDegreesPerSecond) * S;
            const double Turn = std::min(std::max(SignedYawDifference(Target, C.Yaw), -MaxTurn), MaxTurn);
            const float Y = float(WrapYaw(C.Yaw + Turn));
            // When the waypoint is directly underfoot there is no direction to it, and the new
            // facing stands in.
            const FVector Toward = Horizontal(C.Position, W, YawUnitVector(Y));
            FVector Out;
            // The last resort when the body cannot even turn in place. It shifts the position and
            // leaves the yaw alone; if no heading fits, the record stays as it was and the step
            // counts as blocked.
            auto Steer = [&]
            {
                FVector At, Velocity;
                if (SteerCreature(Actor, C, Toward, S, At, Velocity))
                {
                    C.Position = At;
                    C.Velocity = Velocity;
                    C.BlockedSeconds = 0.0;
                    C.BlockedNotified = false;
                }
            };
            // The creature walks only when it faces within 35 degrees of the waypoint after this
            // step's turn. Beyond that it turns on the spot first, so it does not slide sideways.
            if (std::fabs(SignedYawDifference(Target, Y)) <= 35.0)
            {
                FVector V = MoveVelocityToward(C.Velocity, YawUnitVector(Y) * double(Def.WalkSpeed), double(Def.Acceleration) * S);
                const double Left = FVector::Dist2D(C.Position, C.Goal) - Arrival;
                const double Step = FVector(V.X, V.Y, 0.0).Size() * S;
                // Shortens the last step so the body stops on the arrival radius: with 2 units
                // left and a step of 5, the velocity is scaled by 0.4.
                if (Left < Step && Step > 0.0)
                    V *= std::max(Left, 0.0) / Step;
                // Step and turn are tested as one move, and both are committed or neither is. The
                // refuge check looks at the end point before the body is swept.
                if (!IsInsideInclusive(GetRefugeBounds(), C.Position + V * S) && Actor.TryMoveBody(C, V * S, Y, Out))
                {
                    C.Position = Out;
                    C.Yaw = Y;
                    C.Velocity = V;
                    C.BlockedSeconds = 0.0;
                    C.BlockedNotified = false;
                }
                else if (Actor.TryMoveBody(C, FVector::ZeroVector, Y, Out))
                {
                    C.Yaw = Y;
                    C.Velocity = FVector::ZeroVector;
                }
                else
                    Steer();
            }
            else if (Actor.TryMoveBody(C, FVector::ZeroVector, Y, Out))
            {
                C.Yaw = Y;
                C.Velocity = FVector::ZeroVector;
            }
            else
                Steer();
        }
        // ---- Stuck ----
        if (!(FVector::Dist2D(Start, C.Position) >= 0.01))
        {
            C.Velocity = FVector::ZeroVector;
            C.BlockedSeconds = std::min(C.BlockedSeconds + Delta, 86400.0);
            // One report per blockage: the flag holds until a successful move clears it together
            // with the seconds.
            if (C.BlockedSeconds >= Def.BlockedNotifySeconds && !C.BlockedNotified)
            {
                C.BlockedNotified = true;
                // Empty unless this step's search failed: then a fresh search names the cause.
                if (Reason.empty())
                {
                    FVector Ignored;
                    FString Fresh;
                    // If the fresh search does find a way, navigation is not the cause, and the
                    // message blames the lack of room for the body.
                    Reason = FindCreatureGroundWaypoint(Scene, C.Position, C.Goal, Ignored, Fresh) ? FString(NoBodyRoom) : Fresh;
                }
                UE_LOG(LogTemp, Display, "KRV_SLICE_PATH_BLOCKED creature=%s reason=%s position=%s goal=%s next=%s",
                       C.Id.ToString(EGuidFormats::Digits).c_str(), Reason.c_str(), C.Position.ToCompactString().c_str(),
                       C.Goal.ToCompactString().c_str(), W.ToCompactString().c_str());
            }
        }
    }

    // ---- Common end ----
    const bool bMoved = FVector::Dist2D(Start, C.Position) > 0.01;
    // An unowned creature rests for free. An owned one needs water in its bank and either banked
    // food or a ration in its cargo.
    const bool bMayRest = C.Slice.Owner.empty() ||
                          (C.Slice.WaterBankMicro > 0 &&
                           (C.Slice.FoodBankMicro >= 1 || CountItems(C.Slice.Cargo, Ration, Now) >= 1));
    // Movement is always passed to the stamina step. Standing still is passed only when rest is
    // allowed and no combat time is running, so an unfed or fighting creature gets no resting
    // step.
    if (bMoved || (bMayRest && !(C.Slice.CombatUntil > Now)))
        C.StepStamina(Delta, bMoved);
    // Comes last so the actor receives position, yaw, velocity and stamina from the same finished
    // step.
    Actor.ApplyCreatureRecord(C);
    return true;
}
