// The camp probe: one client's walk through building, funding, storage and doors on parcel cell
// (-5, 6), with a player's inputs and server calls only, judged by what the client sees.
#include "Probes/KRVCampProbe.h"

#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "Interface/KRVPresentation.h"
#include "Logging.h"
#include "Pawn/KRVCharacter.h"
#include "Probes/KRVGroundRoute.h"
#include "Probes/KRVProbeFrame.h"
#include "Records/KRVNames.h"

namespace
{
using KRVNames::StoneAxe;
// These are references, not copies, so no name is read from KRVNames while static objects are
// still being initialised.
const FName& Foundation = KRVNames::FoundationWood;
const FName& Wall = KRVNames::WallWood;
const FName& DoorFrame = KRVNames::DoorFrameWood;
const FName& Door = KRVNames::DoorWood;
const FName& Chest = KRVNames::ChestSmall;

// Cells are 400 apart: -5 and 6 put the camp floor's centre at (-2000, 2400), which the fixed
// points below rely on.
constexpr int32 CampCellX = -5;
constexpr int32 CampCellY = 6;
// The supply cell is the western neighbour; its two chests share it and differ only in their Y
// offset.
constexpr int32 SupplyCellX = -6;
constexpr int32 SupplyCellY = 6;

// Lies 50 south of the floor's edge at Y = 2200, so a pawn here is clear of the footprint.
const FVector SouthStand(-2000, 2150, 80);
const FVector FloorCentre(-2000, 2400, 80);
const FVector CampCentre(-2000, 2400, 128);
const FVector DoorStand(-2120, 2050, 80);
const FVector InsideDoor(-2012, 2400, 128);
// Lies 100 beyond the floor's north edge at Y = 2600, so a planned route from the south must go
// round the foundation.
const FVector NorthPoint(-2032.6534, 2700, 80);
const FVector SupplyStandA(-2400, 2110, 80);
const FVector SupplyStandB(-2670, 2500, 80);
// Both portals lie south of the floor on the X line of InsideDoor, so a pawn passing through them
// approaches the doorway straight on.
const FVector2D OuterPortal(-2012, 1960);
const FVector2D InnerPortal(-2012, 2120);
constexpr double RouteZ = 80.0;

constexpr double TimeLimitSeconds = 650.0;
// Measured in the ground plane; both arrival at a goal and the step to the next waypoint use it.
constexpr double ArriveDistance = 12.0;
// Compared with the pawn's own location, not its feet: ground points use 80 and points on the
// floor 128, so 110 separates them.
constexpr double FloorTopZ = 110.0;
// Limits only how much the probe asks to withdraw.
constexpr double AssumedCarryLimitKg = 40.0;

// A piece of stages 100 to 105: definition, quarter and Y offset on the camp cell.
struct FCampPiece
{
    const FName& Definition;
    int32 Quarter;
    int32 OffsetY;
};
// The index is the stage minus 100, so the order is part of the stage numbering. The door frame
// must come before the door, which waits for a complete frame.
const FCampPiece BuildOrder[] = {{Wall, 0, 0}, {Wall, 3, 0}, {Wall, 1, 0}, {DoorFrame, 2, 0}, {Chest, 0, 1}, {Door, 2, 0}};

// Height is ignored because waypoints carry nominal heights that the walking pawn need not match.
double Distance2D(const FVector& A, const FVector& B) { return FVector2D(A.X - B.X, A.Y - B.Y).Size(); }

// The bounds match a 400 by 400 foundation centred on the camp cell; a point exactly on an edge
// counts as outside.
bool InFloorSquare(const FVector& P) { return -2200 < P.X && P.X < -1800 && 2200 < P.Y && P.Y < 2600; }

bool IsStage(const AKRVBuildActor* Piece, const FName& Stage) { return Piece && Piece->Stage == Stage; }

int32 CountUnits(const TArray<FKRVStack>& Stacks, FName Item) { return CountItems(Stacks, Item, -1.0); }

// The pointer leads into the given array, so it must not be kept past a change to that array.
const FKRVStack* FirstStackOf(const TArray<FKRVStack>& Stacks, FName Item)
{
    for (const FKRVStack& Stack : Stacks)
        if (Stack.ItemId == Item)
            return &Stack;
    return nullptr;
}

AKRVBuildActor* FindCampPiece(const UWorld* World, const FName& Definition, int32 Quarter, int32 OffsetY)
{
    return FindCampBuildActor(World, Definition, CampCellX, CampCellY, Quarter, OffsetY);
}
AKRVBuildActor* FindSupplyChest(const UWorld* World, int32 OffsetY)
{
    return FindCampBuildActor(World, Chest, SupplyCellX, SupplyCellY, 0, OffsetY);
}
} // namespace

// Returns the first match by definition, cell, quarter and Y offset, or null. Cancelled pieces are
// passed over, so a piece placed again in the same spot can be found.
AKRVBuildActor* FindCampBuildActor(const UWorld* World, FName Definition, int32 CellX, int32 CellY, int32 Quarter,
                                   int32 OffsetY)
{
    if (!World)
        return nullptr;
    for (TActorIterator<AKRVBuildActor> It(const_cast<UWorld*>(World)); It; ++It)
    {
        AKRVBuildActor* Piece = *It;
        // Non-finite positions are dropped before the cell test, since no cell index can be
        // derived from them.
        if (Piece->Definition != Definition || !std::isfinite(Piece->Position.X) || !std::isfinite(Piece->Position.Y))
            continue;
        if (NearestCellIndex(Piece->Position.X) == CellX && NearestCellIndex(Piece->Position.Y) == CellY &&
            Piece->Quarter == Quarter && Piece->OffsetY == OffsetY && Piece->Stage != KRVNames::Cancelled)
            return Piece;
    }
    return nullptr;
}

// Works out the outstanding amount from the piece's funding text: for an item named Wood, "Wood
// 12/35" with 35 required gives 23. When the entry cannot be found or read, the full amount counts
// as outstanding.
int32 RemainingFundingCount(const AKRVBuildActor& Piece, FName Item, int32 Required)
{
    const FKRVItemDefinition* Definition = FindItemDefinition(Item);
    if (!Definition)
        return Required;
    // The trailing space keeps a name from matching a longer word that merely begins with it.
    const FString Needle = Definition->Name + " ";
    const size_t At = FindIgnoreCase(Piece.FundingText, Needle);
    if (At == FString::npos)
        return Required;
    const size_t From = At + Needle.size();
    const size_t Slash = Piece.FundingText.find('/', From);
    if (Slash == FString::npos)
        return Required;
    const int64 Paid = Atoi(FStringView(Piece.FundingText).substr(From, Slash - From));
    // Overpayment gives 0 rather than a negative count: 40 paid of 35 leaves nothing to pay.
    return int32(std::clamp<int64>(int64(Required) - Paid, 0, INT32_MAX));
}

// Takes the smallest of what is wanted, what the stack holds and what can still be carried. With
// 35 wanted, 50 in the stack, 30 kg carried and 0.5 kg each, the result is 20. The small addition
// keeps a quotient such as 19.99999 from losing a unit. The result can be negative above the
// limit, so the caller must reject counts below 1.
int32 CampWithdrawalCount(int32 Wanted, int32 StackCount, double CarriedKg, double ItemKg)
{
    int32 Count = std::min(Wanted, StackCount);
    // An item without mass is not limited by it (a division by zero would be).
    if (ItemKg > 0.0)
        Count = std::min(Count, FMath::FloorToInt((AssumedCarryLimitKg - CarriedKg) / ItemKg + 0.001));
    return Count;
}

// With nothing remembered for the item, the wanted id is the default one, which a chest with a
// valid id does not match, so a standing B gives way to A at first.
AKRVBuildActor* ChooseSupplyChest(AKRVBuildActor* A, AKRVBuildActor* B, const TMap<FName, FGuid>& Remembered, FName Item)
{
    const FGuid* Entry = Remembered.Find(Item);
    const FGuid Wanted = Entry ? *Entry : FGuid();
    return (B ? B->BuildId : FGuid()) == Wanted ? B : A;
}

// Setting the current stage again does nothing, so the log holds one line per change, with the
// feedback of that moment.
void AKRVCharacter::SetCampProbeStage(int32 Stage)
{
    if (Stage == CampProbeStage)
        return;
    CampProbeStage = Stage;
    UE_LOG(LogTemp, Display, "KRV_CAMP_STAGE %d %s", Stage, Feedback.c_str());
}

void AKRVCharacter::WriteCampProbeReport(bool bPass, const FString& Reason, bool bFinal)
{
    // Once a final verdict stands, later reports are dropped and cannot overwrite it.
    if (CampProbeFinalWritten)
        return;
    const UWorld* World = GetWorld();
    const double Now = World ? World->GetTimeSeconds() : 0.0;
    auto Report = MakeShared<FJsonObject>();
    Report->SetBoolField("pass", bPass);
    Report->SetStringField("reason", Reason);
    Report->SetIntegerField("stage", CampProbeStage);
    Report->SetBoolField("networkClient", GetNetMode() == NM_Client);
    Report->SetStringField("driverVersion", "camp_nav_v2");
    Report->SetNumberField("elapsed", Now - CampProbeStartedAt);
    Report->SetNumberField("inventoryMass", GetCarriedMassKg(Inventory));
    Report->SetIntegerField("chestViewCount", int64(ChestContents.size()));
    Report->SetArrayField("checks", ProbeNamesToJson(CampProbeChecks));
    TArray<TSharedPtr<FJsonValue>> Buildings;
    if (World)
        for (TActorIterator<AKRVBuildActor> It(const_cast<UWorld*>(World)); It; ++It)
        {
            auto Building = MakeShared<FJsonObject>();
            Building->SetStringField("id", It->BuildId.ToString());
            Building->SetStringField("definition", It->Definition.ToString());
            Building->SetStringField("stage", It->Stage.ToString());
            Building->SetNumberField("remaining", It->Remaining);
            Building->SetNumberField("doorAlpha", It->DoorAlpha);
            Buildings.push_back(MakeShared<FJsonValueObject>(Building));
        }
    Report->SetArrayField("buildings", std::move(Buildings));
    WriteProbeVerdict(CampProbeFinalWritten, Report,
                      Printf("KRV_CAMP_PROBE %s stage=%d %s feedback=%s", bPass ? "PASS" : "FAIL", CampProbeStage,
                             Reason.c_str(), Feedback.c_str()),
                      bPass, bFinal);
}

// Steers the pawn for one frame and returns true only once it is within reach of the goal, so
// callers repeat it each frame. The direct mode heads straight for the goal; otherwise a kept
// route is followed. bAllowJump matters only in direct mode, because the planned route decides its
// own jump.
bool AKRVCharacter::WalkCampRoute(const FVector& Goal, bool bDirect, bool bAllowJump)
{
    UWorld* World = GetWorld();
    const double Now = World->GetTimeSeconds();
    const FVector P = GetActorLocation();
    if (Distance2D(P, Goal) < ArriveDistance)
        return true;

    const AKRVBuildActor* Floor = FindCampPiece(World, Foundation, 0, 0);
    // Only a complete foundation is treated as a floor to climb onto or leave.
    const bool bFloorComplete = IsStage(Floor, KRVNames::Complete);
    const bool bGoalOnFloor = bFloorComplete && InFloorSquare(Goal);
    const bool bPawnOnFloor = bFloorComplete && InFloorSquare(P) && P.Z > FloorTopZ;

    FVector Target = Goal;
    bool bJump = bAllowJump;
    // Dropping the route makes the next planned call start afresh instead of resuming an old path.
    if (bDirect)
        CampRoute.clear();
    else
    {
        const bool bGoalMoved = std::fabs(Goal.X - CampRouteGoal.X) > 1 || std::fabs(Goal.Y - CampRouteGoal.Y) > 1 ||
                                std::fabs(Goal.Z - CampRouteGoal.Z) > 1;
        // The emptiness test must come first, as a later condition indexes the route. A new plan
        // is also made when the floor was completed after planning, when the pawn must leave the
        // floor but is not heading for the outer portal, or when it is suddenly over 150 from its
        // last progress point, which normal walking refreshes about every 15.
        const bool bReplan =
            CampRoute.empty() || bGoalMoved ||
            (bGoalOnFloor && !bPawnOnFloor && P.Z < FloorTopZ && CampRoutePortalIndex == -1) ||
            (bPawnOnFloor && !bGoalOnFloor &&
             Distance2D(CampRoute[size_t(std::clamp<int32>(CampRouteIndex, 0, int32(CampRoute.size()) - 1))],
                        FVector(OuterPortal.X, OuterPortal.Y, RouteZ)) > 1) ||
            (!CampRoute.empty() && Distance2D(P, CampRouteProgressPosition) > 150);
        if (bReplan)
        {
            CampRoute.clear();
            CampRouteIndex = 0;
            CampRoutePortalIndex = -1;
            CampRouteGoal = Goal;
            // Both ends lie on the same floor, so no ground planning is needed.
            if (bPawnOnFloor && bGoalOnFloor)
                CampRoute.push_back(Goal);
            else
            {
                FVector Start = P;
                // The planner gets the outer portal as its start, because the pawn's own position
                // lies inside a footprint that the plan treats as blocked.
                if (bPawnOnFloor)
                {
                    Start = FVector(OuterPortal.X, OuterPortal.Y, RouteZ);
                    CampRoute.push_back(Start);
                }
                // A goal on the floor lies inside a blocked box too, so the ground plan ends at
                // the outer portal and the last legs are added by hand.
                const FVector PlanTarget = bGoalOnFloor ? FVector(OuterPortal.X, OuterPortal.Y, RouteZ) : Goal;
                TArray<FBox2D> Floors;
                // A floor at a non-finite place stands nowhere: it blocks no route.
                for (TActorIterator<AKRVBuildActor> It(World); It; ++It)
                    if (It->Definition == Foundation && It->Stage == KRVNames::Complete &&
                        std::isfinite(It->Position.X) && std::isfinite(It->Position.Y))
                        Floors.push_back(FBox2D(FVector2D(It->Position.X - 200, It->Position.Y - 200),
                                                FVector2D(It->Position.X + 200, It->Position.Y + 200)));
                // The planner also receives the capsule radius, since a footprint alone does not
                // describe the room that the pawn needs.
                const double Radius = GetCapsuleComponent()->GetScaledCapsuleRadius();
                const TArray<FVector2D> Waypoints = PlanGroundRoute(FVector2D(Start.X, Start.Y),
                                                                    FVector2D(PlanTarget.X, PlanTarget.Y), Floors, Radius);
                // A failed plan ends the probe with a final verdict; there is no fallback to
                // walking straight.
                if (Waypoints.empty())
                {
                    UE_LOG(LogTemp, Display, "KRV_CAMP_NAV_UNAVAILABLE here=%s start=%s goal=%s floors=%d",
                           ProbeVectorText(P).c_str(), ProbeVectorText(Start).c_str(), ProbeVectorText(PlanTarget).c_str(),
                           int32(Floors.size()));
                    CampRoute.clear();
                    WriteCampProbeReport(false, "probe_ground_route_unavailable", true);
                    return false;
                }
                for (const FVector2D& W : Waypoints)
                    CampRoute.push_back(FVector(W.X, W.Y, RouteZ));
                if (bGoalOnFloor)
                {
                    CampRoute.push_back(FVector(InnerPortal.X, InnerPortal.Y, RouteZ));
                    // Read before the goal is added, so it is the goal's own index. With two
                    // planned waypoints, the inner portal is 2 and the goal 3, and the jump
                    // belongs to the leg towards 3.
                    CampRoutePortalIndex = int32(CampRoute.size());
                    CampRoute.push_back(Goal);
                }
            }
            // A new plan restarts the stall clock, so time spent on the old route does not count
            // against it.
            CampRouteProgressAt = Now;
            CampRouteProgressPosition = P;
        }

        // Several close waypoints can be passed in one frame. The index stops at the last one,
        // which keeps the access below in range and leaves arrival to the goal test at the top.
        while (CampRouteIndex < int32(CampRoute.size()) - 1 && Distance2D(CampRoute[size_t(CampRouteIndex)], P) <= ArriveDistance)
            ++CampRouteIndex;
        Target = CampRoute[size_t(CampRouteIndex)];
        // Jumping is reserved for the leg onto the floor and ends once the pawn is high enough.
        bJump = CampRouteIndex == CampRoutePortalIndex && P.Z < FloorTopZ;
        if (Distance2D(P, CampRouteProgressPosition) > 15)
        {
            CampRouteProgressPosition = P;
            CampRouteProgressAt = Now;
        }
        // Progress means having moved more than 15 from the last noted place, so a pawn that only
        // jitters against an obstacle fails after 12 s.
        if (Now - CampRouteProgressAt > 12)
        {
            WriteCampProbeReport(false, "probe_route_blocked", true);
            return false;
        }
        if (Now >= CampRouteNextLogAt)
        {
            UE_LOG(LogTemp, Display, "KRV_CAMP_NAV waypoint=%d/%d position=%s target=%s", CampRouteIndex,
                   int32(CampRoute.size()), ProbeVectorText(P).c_str(), ProbeVectorText(Target).c_str());
            CampRouteNextLogAt = Now + 3;
        }
    }

    FVector Delta = Target - P;
    Delta.Z = 0;
    // The jump is held back until the pawn is in a strip around the floor's south edge at Y =
    // 2200, and is not repeated in the air. The inner portal at Y = 2120 is already inside the
    // strip.
    if (bJump && !(GetCharacterMovementBase() && GetCharacterMovementBase()->IsFalling()) && 2110 < P.Y && P.Y < 2250)
        Jump();
    const double Length = Delta.Size();
    // A non-finite difference (a broken position) steers nowhere.
    const bool bSteer = Delta.SizeSquared() >= 1e-8 && std::isfinite(Length);
    const FVector Direction = bSteer ? Delta / Length : FVector::ZeroVector;
    // Input falls with distance so the pawn does not run past the small arrival radius: 250 away
    // gives 1.0, 40 gives 0.4, and 5 gives the minimum of 0.08.
    AddMovementInput(Direction, float(bSteer ? FMath::Clamp(Length / 100.0, 0.08, 1.0) : 0.08));
    if (AController* Control = GetController(); Control && std::isfinite(Length))
        Control->SetControlRotation(Delta.Rotation());
    // No request goes out within 0.45 s after the pawn stops walking.
    CampProbeNextActionAt = Now + 0.45;
    return false;
}

// Rebuilds a temporary record from the actor so that GetPieceCenter can supply the aim point. The
// door's opening is included because the record describes its present pose.
void AKRVCharacter::AimAtPiece(const AKRVBuildActor& Piece)
{
    FKRVBuildRecord Record;
    Record.Definition = Piece.Definition;
    Record.CellX = NearestCellIndex(Piece.Position.X);
    Record.CellY = NearestCellIndex(Piece.Position.Y);
    Record.Rotation = Piece.Quarter;
    Record.OffsetX = Piece.OffsetX;
    Record.OffsetY = Piece.OffsetY;
    Record.DoorAlpha = Piece.DoorAlpha;
    if (AController* Control = GetController())
        Control->SetControlRotation((GetPieceCenter(Record) - GetPawnViewLocation()).Rotation());
}

// Aims on each call but sends at most one request per 0.45 s. True means that the request was
// sent, not that the host accepted it, so callers must watch the piece for the result.
bool AKRVCharacter::InteractWithPiece(const AKRVBuildActor& Piece)
{
    AimAtPiece(Piece);
    const double Now = GetWorld()->GetTimeSeconds();
    if (Now < CampProbeNextActionAt)
        return false;
    ServerBuildInteract(Piece.BuildId, Piece.Revision, ConstructionSequence + 1);
    CampProbeNextActionAt = Now + 0.45;
    return true;
}

// Spread over many frames: choose a chest, walk to it, open it, then request one withdrawal. True
// is returned only in the frame that sends the request, and the callers recount the inventory
// instead of relying on it.
bool AKRVCharacter::TakeFromSupplyChest(FName Item, int32 Wanted)
{
    UWorld* World = GetWorld();
    AKRVBuildActor* A = FindSupplyChest(World, -1);
    AKRVBuildActor* B = FindSupplyChest(World, 1);
    AKRVBuildActor* Chosen = ChooseSupplyChest(A, B, CampProbeSupplyChest, Item);
    if (!Chosen)
        return false;
    // Each chest has its own standing place, so a change of chest also changes the walking goal.
    if (!WalkCampRoute(Chosen == B ? SupplyStandB : SupplyStandA, false, false))
        return false;
    // The contents are read only after the open chest matches the chosen one, as the view could
    // otherwise belong to another chest.
    if (OpenChest != Chosen->BuildId)
    {
        InteractWithPiece(*Chosen);
        return false;
    }
    const double Now = World->GetTimeSeconds();
    if (Now < CampProbeNextActionAt)
        return false;
    if (const FKRVStack* Stack = FirstStackOf(ChestContents, Item))
    {
        const FKRVItemDefinition* Definition = FindItemDefinition(Item);
        const int32 Count =
            CampWithdrawalCount(Wanted, Stack->Count, GetCarriedMassKg(Inventory), Definition ? Definition->MassKg : 0.0);
        // Nothing fits within the assumed carry limit, so no request goes out; if this lasts, the
        // time limit ends the probe.
        if (Count < 1)
            return false;
        ServerStorageTransfer(Chosen->BuildId, ChestRevision, StorageSequence + 1, Stack->InstanceId, Count, false);
        CampProbeNextActionAt = Now + 0.45;
        return true;
    }
    // The open chest has none of this item, so the other one is remembered for it and the next
    // call walks there. If that is empty too, the choice swings back.
    if (B)
    {
        AKRVBuildActor* Other = Chosen == B ? A : B;
        CampProbeSupplyChest.Add(Item, Other ? Other->BuildId : FGuid());
    }
    return false;
}

// Returns false only while the probe is inactive. The switches are tried in a fixed order, so when
// several are given, the first branch below wins.
bool AKRVCharacter::TickCampProbe()
{
    const bool bNorthRoute = HasProbeSwitch("KRVCampNorthRoute");
    const bool bVisitor = HasProbeSwitch("KRVCampVisitor");
    const bool bVerify = HasProbeSwitch("KRVCampVerify");
    const bool bPrepare = HasProbeSwitch("KRVCampPrepare");
    const bool bFinish = HasProbeSwitch("KRVCampFinish");
    switch (ActivateProbe(*this, bNorthRoute || bVisitor || bVerify || bPrepare || bFinish))
    {
    case EKRVProbeActivation::Inactive:
        return false;
    case EKRVProbeActivation::Held:
        return true;
    case EKRVProbeActivation::Active:
        break;
    }
    // A final verdict stands: the process is ending and no later frame judges again.
    if (CampProbeFinalWritten)
        return true;
    UWorld* World = GetWorld();
    const double Now = World->GetTimeSeconds();
    // A negative start time means that the clock has not begun; it starts with the first active
    // frame, not with the process.
    if (CampProbeStartedAt < 0)
        CampProbeStartedAt = Now;
    if (GetNetMode() != NM_Client)
    {
        WriteCampProbeReport(false, "network_client_required", true);
        return true;
    }
    // These stages mark finished walks. They are tested before the time limit, so a process left
    // running after a successful report is not failed later.
    if (CampProbeStage == 99 || CampProbeStage == 199 || CampProbeStage == 299)
        return true;
    if (Now - CampProbeStartedAt > TimeLimitSeconds)
    {
        WriteCampProbeReport(false, "timeout", true);
        return true;
    }
    // Tested after the time limit, so a profile that never becomes ready still ends in a timeout.
    if (!ProfileReady)
        return true;
    if (!CampProbeChecks.Contains(FName("profile_pose_settled")))
    {
        // The first pass records the start and sets a deadline one second ahead; later passes wait
        // for it. The walk therefore begins only after the pose has had time to settle.
        if (CampProbeChecks.Add(FName("profile_pose_settle_started")))
        {
            CampProbeNextActionAt = Now + 1;
            return true;
        }
        if (Now < CampProbeNextActionAt)
            return true;
        CampProbeChecks.Add(FName("profile_pose_settled"));
    }

    AKRVBuildActor* Floor = FindCampPiece(World, Foundation, 0, 0);
    if (bNorthRoute)
        TickCampNorthRoute(Floor);
    else if (bVisitor)
        TickCampVisitor();
    else if (bVerify)
        TickCampVerify(Floor);
    else if (bPrepare)
        TickCampPrepare(Floor);
    else
        TickCampFinish(Floor);
    return true;
}

// Lays a foundation, checks that part payment does not mature it and cannot carry a wall, then
// pays the rest and stands on the site. At most one stage is handled per frame, and a stage that
// is not satisfied is simply tried again.
void AKRVCharacter::TickCampPrepare(AKRVBuildActor* Floor)
{
    const double Now = GetWorld()->GetTimeSeconds();
    switch (CampProbeStage)
    {
    case 0:
        if (!WalkCampRoute(SouthStand, false, false))
            return;
        if (!Floor)
        {
            // The placement is asked for again every half second until the foundation appears on
            // this client.
            if (Now >= CampProbeNextActionAt)
            {
                ServerPlaceBuild(Foundation, CampCellX, CampCellY, 0, 0, 0, ConstructionSequence + 1);
                CampProbeNextActionAt = Now + 0.5;
            }
            return;
        }
        SetCampProbeStage(1);
        return;
    case 1:
        if (!Floor)
            return;
        // All carried wood is paid in first. The foundation must still lack funding afterwards,
        // which makes this a test of partial payment.
        if (CountUnits(Inventory, KRVNames::Wood) > 0)
        {
            InteractWithPiece(*Floor);
            return;
        }
        if (Floor->Stage != KRVNames::Funding)
            return WriteCampProbeReport(false, "partial_cost_matured_early", true);
        CampProbeChecks.Add(FName("partial_payment_not_mature"));
        // This wall is meant to be refused, because its foundation is unfinished; the next stage
        // looks for the refusal in the feedback.
        ServerPlaceBuild(Wall, CampCellX, CampCellY, 3, 0, 0, ConstructionSequence + 1);
        CampProbeNextActionAt = Now + 0.5;
        SetCampProbeStage(2);
        return;
    case 2:
        // The host's answer needs time to arrive, so the feedback is not judged before the delay
        // has passed.
        if (Now < CampProbeNextActionAt)
            return;
        if (!FeedbackContains(Feedback, "apoyo"))
            return WriteCampProbeReport(false, "unsupported_wall_not_rejected", true);
        CampProbeChecks.Add(FName("incomplete_support_rejected"));
        SetCampProbeStage(3);
        return;
    case 3:
        // Tops the inventory up to 35: holding 12 asks for 23 more. A carry limit may split this
        // over several requests.
        if (const int32 Wood = CountUnits(Inventory, KRVNames::Wood); Wood < 35)
        {
            TakeFromSupplyChest(KRVNames::Wood, 35 - Wood);
            return;
        }
        SetCampProbeStage(4);
        return;
    case 4:
        if (!Floor || !WalkCampRoute(SouthStand, false, false))
            return;
        if (Floor->Stage == KRVNames::Funding)
        {
            InteractWithPiece(*Floor);
            return;
        }
        // Full payment must lead to the building stage; a jump to any other stage fails the walk.
        if (Floor->Stage != KRVNames::Building)
            return WriteCampProbeReport(false, "funded_foundation_stage_wrong", true);
        SetCampProbeStage(5);
        return;
    case 5:
        // The pawn must stand inside the footprint, because the finish walk expects the frame to
        // be occupied when its timer ends. The checkpoint waits until at most 55 of the timer
        // remains.
        if (Floor && WalkCampRoute(FloorCentre, true, false) && Floor->Remaining <= 55)
        {
            ServerCheckpoint();
            CampProbeNextActionAt = Now + 0.5;
            SetCampProbeStage(6);
        }
        return;
    case 6:
        if (Now < CampProbeNextActionAt)
            return;
        // Not a final verdict, so the process stays up in stage 99. The report is written before
        // the stage changes and therefore carries stage 6.
        WriteCampProbeReport(true, "pending_paid_camp_ready_for_forced_stop", false);
        SetCampProbeStage(99);
        return;
    default:
        return;
    }
}

// Continues from the occupied foundation that the prepare walk leaves, builds the remaining
// pieces, then tests the door, the chest and a repeated transfer. A missing floor means waiting,
// not failure.
void AKRVCharacter::TickCampFinish(AKRVBuildActor* Floor)
{
    if (!Floor)
        return;
    UWorld* World = GetWorld();
    const double Now = World->GetTimeSeconds();
    const int32 Stage = CampProbeStage;
    if (Stage == 0)
    {
        // The timer may still be running, so this stage waits; the next one it sees must be the
        // waiting stage, since the pawn occupies the site.
        if (Floor->Stage == KRVNames::Building)
            return;
        if (Floor->Stage != KRVNames::Waiting)
            return WriteCampProbeReport(false, "occupied_frame_did_not_wait", true);
        // A frame that is waiting for the pawn to leave must not collide with it, or it could trap
        // the pawn it waits for.
        if (!Floor->Mesh || Floor->Mesh->GetCollisionResponseToChannel(ECC_Pawn) != ECR_Ignore)
            return WriteCampProbeReport(false, "immature_frame_blocks_movement", true);
        CampProbeChecks.Add(FName("occupied_maturity_waits_nonblocking"));
        return SetCampProbeStage(1);
    }
    if (Stage == 1)
    {
        // Stepping off the site lets the waiting frame complete; both conditions must hold before
        // the pieces are built.
        if (WalkCampRoute(SouthStand, true, false) && Floor->Stage == KRVNames::Complete)
            SetCampProbeStage(100);
        return;
    }
    if (Stage >= 100 && Stage <= 105)
        return TickCampBuildPiece(BuildOrder[Stage - 100].Definition, BuildOrder[Stage - 100].Quarter,
                                  BuildOrder[Stage - 100].OffsetY);

    AKRVBuildActor* DoorPiece = FindCampPiece(World, Door, 2, 0);
    // The camp chest as this frame finds it; a chest that is gone means waiting (the time limit ends it).
    AKRVBuildActor* CampChest = FindCampPiece(World, Chest, 0, 1);
    switch (Stage)
    {
    case 106:
        // The terms run in order, so the door is used only after arrival and once both pieces are
        // complete. The stage advances only when the request has really been sent.
        if (WalkCampRoute(DoorStand, false, false) && IsStage(CampChest, KRVNames::Complete) &&
            IsStage(DoorPiece, KRVNames::Complete) && InteractWithPiece(*DoorPiece))
            SetCampProbeStage(107);
        return;
    case 107:
        // The opening is compared with a small tolerance, as a moving fraction need not be seen at
        // exactly 1.
        if (DoorPiece && DoorPiece->DoorAlpha >= 0.999f)
        {
            CampProbeChecks.Add(FName("door_opens_over_time"));
            SetCampProbeStage(108);
        }
        return;
    case 108:
        // Walks directly through the opening and may jump, since the floor lies higher than the
        // ground outside.
        if (!DoorPiece || !WalkCampRoute(InsideDoor, true, true))
            return;
        CampProbeChecks.Add(FName("walked_through_open_door"));
        if (InteractWithPiece(*DoorPiece))
            SetCampProbeStage(109);
        return;
    case 109:
        // Once the door is seen closed, one second is set aside for pushing against it.
        if (DoorPiece && DoorPiece->DoorAlpha <= 0.001f)
        {
            CampProbeNextActionAt = Now + 1;
            SetCampProbeStage(110);
        }
        return;
    case 110:
        AddMovementInput(FVector(0, -1, 0), 1.f);
        if (Now < CampProbeNextActionAt)
            return;
        // The pawn starts near Y = 2400 and pushes south, so a value below 2250 means that the
        // closed door let it through.
        if (GetActorLocation().Y < 2250)
            return WriteCampProbeReport(false, "closed_door_does_not_block", true);
        CampProbeChecks.Add(FName("closed_door_blocks"));
        return SetCampProbeStage(111);
    case 111:
        if (!DoorPiece)
            return;
        if (DoorPiece->DoorAlpha < 0.999f)
        {
            // A request is sent only while the door is not already opening; a second one would
            // turn it back.
            if (!DoorPiece->DoorTargetOpen)
                InteractWithPiece(*DoorPiece);
            return;
        }
        // Five units cover the two to be stored and the one offered again in the replay, with some
        // left over.
        if (const int32 Wood = CountUnits(Inventory, KRVNames::Wood); Wood < 5)
        {
            TakeFromSupplyChest(KRVNames::Wood, 5 - Wood);
            return;
        }
        return SetCampProbeStage(112);
    case 112:
    {
        if (!CampChest)
            return;
        // The trip to the supply chests may leave the pawn outside a closed door, which must be
        // opened from there before a route inside can work.
        if (GetActorLocation().Y < 2200 && DoorPiece && DoorPiece->DoorAlpha < 0.999f)
        {
            if (WalkCampRoute(DoorStand, false, false) && !DoorPiece->DoorTargetOpen)
                InteractWithPiece(*DoorPiece);
            return;
        }
        if (!WalkCampRoute(CampCentre, false, false))
            return;
        if (OpenChest != CampChest->BuildId)
        {
            InteractWithPiece(*CampChest);
            return;
        }
        // The axe's instance id is noted before the transfer, because the stack leaves the
        // inventory when the host accepts.
        if (const FKRVStack* Axe = FirstStackOf(Inventory, StoneAxe); Axe && Now >= CampProbeNextActionAt)
        {
            CampProbeKeptInstance = Axe->InstanceId;
            ServerStorageTransfer(CampChest->BuildId, ChestRevision, StorageSequence + 1, Axe->InstanceId, 1, true);
            CampProbeNextActionAt = Now + 0.5;
            return;
        }
        // Equipment and chest contents are both awaited, so the check passes only when the axe is
        // unequipped and the stored stack is in view.
        if (EquippedInstance.IsValid() || !FindStackByInstance(ChestContents, *this))
            return;
        CampProbeChecks.Add(FName("equipped_instance_stored_and_unequipped"));
        return SetCampProbeStage(113);
    }
    case 113:
    {
        const FKRVStack* Wood = FirstStackOf(Inventory, KRVNames::Wood);
        if (!CampChest || !Wood || Now < CampProbeNextActionAt)
            return;
        const int32 InChest = CountUnits(ChestContents, KRVNames::Wood);
        // Two units are stored first; only when the chest view shows exactly two does the replay
        // begin, so its effect can be measured.
        if (InChest < 2)
        {
            ServerStorageTransfer(CampChest->BuildId, ChestRevision, StorageSequence + 1, Wood->InstanceId, 2, true);
            CampProbeNextActionAt = Now + 0.5;
        }
        else if (InChest == 2)
        {
            // A replay of the accepted sequence: the host must refuse it.
            ServerStorageTransfer(CampChest->BuildId, ChestRevision, StorageSequence, Wood->InstanceId, 1, true);
            // Gives the host time to answer, so an unchanged count in the next stage means a
            // refusal and not a late reply.
            CampProbeNextActionAt = Now + 0.6;
            SetCampProbeStage(114);
        }
        return;
    }
    case 114:
        if (Now < CampProbeNextActionAt)
            return;
        // The replay offers one unit, so accepting it would show 3 here instead of 2.
        if (CountUnits(ChestContents, KRVNames::Wood) != 2)
            return WriteCampProbeReport(false, "replayed_transfer_moved_twice", true);
        CampProbeChecks.Add(FName("replayed_transfer_rejected"));
        ServerCheckpoint();
        if (FString Shot; ReadProbeValue("KRVCampScreenshot=", Shot))
            RequestProbeScreenshot(Shot);
        CampProbeNextActionAt = Now + 2;
        return SetCampProbeStage(115);
    case 115:
        if (Now < CampProbeNextActionAt)
            return;
        // Not final: the process stays up in stage 199 for the restart and visitor checks that
        // follow.
        WriteCampProbeReport(true, "camp_complete_ready_for_restart_and_privacy_test", false);
        return SetCampProbeStage(199);
    default:
        return;
    }
}

// Takes one piece through placing and paying, one action at a time. It moves on as soon as funding
// is over, without waiting for the piece to be complete.
void AKRVCharacter::TickCampBuildPiece(FName Definition, int32 Quarter, int32 OffsetY)
{
    UWorld* World = GetWorld();
    const double Now = World->GetTimeSeconds();
    const bool bDoor = Definition == Door;
    // The door hangs in the frame, so nothing is placed until the frame is complete.
    if (bDoor && !IsStage(FindCampPiece(World, DoorFrame, 2, 0), KRVNames::Complete))
        return;
    // The door is placed and paid for from outside; the other pieces are handled from the middle
    // of the floor.
    const FVector& Stand = bDoor ? DoorStand : CampCentre;
    AKRVBuildActor* Piece = FindCampPiece(World, Definition, Quarter, OffsetY);
    if (!Piece)
    {
        if (WalkCampRoute(Stand, false, false) && Now >= CampProbeNextActionAt)
        {
            ServerPlaceBuild(Definition, CampCellX, CampCellY, Quarter, 0, OffsetY, ConstructionSequence + 1);
            CampProbeNextActionAt = Now + 0.5;
        }
        return;
    }
    if (Piece->Stage != KRVNames::Funding)
        return SetCampProbeStage(CampProbeStage + 1);

    const FKRVBuildDefinition* Recipe = FindBuildDefinition(Definition);
    if (!Recipe)
        return;
    // Anything useful already carried is paid in before more is fetched, which frees carrying room
    // for the next item.
    for (const auto& [Item, Count] : Recipe->Recipe)
        if (RemainingFundingCount(*Piece, Item, Count) > 0 && CountUnits(Inventory, Item) >= 1)
        {
            if (WalkCampRoute(Stand, false, false))
                InteractWithPiece(*Piece);
            return;
        }
    for (const auto& [Item, Count] : Recipe->Recipe)
        if (const int32 Needed = RemainingFundingCount(*Piece, Item, Count); Needed > 0 && CountUnits(Inventory, Item) == 0)
        {
            // One request asks for at most 35, so a need of 50 takes at least two trips: 35, then
            // 15.
            TakeFromSupplyChest(Item, std::min(Needed, 35));
            return;
        }
}

// Checks after a restart that the camp and its chest came back. An incomplete piece fails at once,
// while an empty chest view only waits, since the contents may not have arrived yet.
void AKRVCharacter::TickCampVerify(AKRVBuildActor* Floor)
{
    UWorld* World = GetWorld();
    const double Now = World->GetTimeSeconds();
    AKRVBuildActor* CampChest = FindCampPiece(World, Chest, 0, 1);
    AKRVBuildActor* DoorPiece = FindCampPiece(World, Door, 2, 0);
    if (!IsStage(Floor, KRVNames::Complete) || !IsStage(CampChest, KRVNames::Complete) ||
        !IsStage(DoorPiece, KRVNames::Complete))
        return WriteCampProbeReport(false, "camp_not_restored", true);
    if (!WalkCampRoute(CampCentre, true, false))
        return;
    if (OpenChest != CampChest->BuildId)
    {
        InteractWithPiece(*CampChest);
        return;
    }
    if (ChestContents.empty())
        return;
    // With a screenshot requested, the verdict is delayed: at least 20 s for the scene, longer if
    // the presentation is not ready, then 2 s for the picture. The storage view and the aim are
    // renewed each frame meanwhile.
    if (FString Shot; ReadProbeValue("KRVCampScreenshot=", Shot))
    {
        StorageFromChest = true;
        AimAtPiece(*CampChest);
        if (CampProbeStage == 0)
        {
            CampProbeNextActionAt = Now + 20;
            return SetCampProbeStage(1);
        }
        if (CampProbeStage == 1)
        {
            if (Now >= CampProbeNextActionAt && IsPresentationReady())
            {
                RequestProbeScreenshot(Shot);
                CampProbeNextActionAt = Now + 2;
                SetCampProbeStage(2);
            }
            return;
        }
        if (Now < CampProbeNextActionAt)
            return;
    }
    // The expected contents are what the finish walk left: the stone axe and exactly two units of
    // wood. The reason text is the same for success and failure, so the pass flag decides.
    const bool bPass = FindProbeStoneAxe(ChestContents) && CountUnits(ChestContents, KRVNames::Wood) == 2;
    WriteCampProbeReport(bPass, "completed_camp_and_chest_contents_restored", true);
}

// Plays a second client who must see neither another player's inventory nor the contents of a
// foreign chest.
void AKRVCharacter::TickCampVisitor()
{
    UWorld* World = GetWorld();
    // Looks at the other characters as this client sees them, on each frame of the walk, so a leak
    // that appears late is still caught.
    for (TActorIterator<AKRVCharacter> It(World); It; ++It)
        if (*It != this && (!It->Inventory.empty() || !It->ChestContents.empty()))
            return WriteCampProbeReport(false, "private_inventory_leaked", true);
    AKRVBuildActor* SupplyA = FindSupplyChest(World, -1);
    if (!SupplyA || !WalkCampRoute(SupplyStandA, false, false))
        return;
    // Keeps trying the chest until the feedback holds the expected refusal; without one, the time
    // limit ends the probe.
    if (!FeedbackContains(Feedback, "ajena"))
    {
        InteractWithPiece(*SupplyA);
        return;
    }
    // The refusal text alone is not enough: the chest must also have stayed closed and its
    // contents unseen.
    WriteCampProbeReport(!OpenChest.IsValid() && ChestContents.empty(), "foreign_chest_denied_private_views_hidden", true);
}

// Walks from the camp to a point north of it and back, using planned routes in both directions. It
// needs the complete floor as an obstacle and an open door for the return.
void AKRVCharacter::TickCampNorthRoute(AKRVBuildActor* Floor)
{
    const AKRVBuildActor* DoorPiece = FindCampPiece(GetWorld(), Door, 2, 0);
    if (!IsStage(Floor, KRVNames::Complete))
        return WriteCampProbeReport(false, "north_route_requires_completed_camp", true);
    // Checked on each frame, so a door that closes during the walk fails it. The negated
    // comparison also rejects a value that is not a number.
    if (!DoorPiece || !(DoorPiece->DoorAlpha >= 0.999f))
        return WriteCampProbeReport(false, "north_route_requires_open_test_door", true);
    if (CampProbeStage == 0)
    {
        if (WalkCampRoute(NorthPoint, false, false))
        {
            CampProbeChecks.Add(FName("north_ground_fixture_reached_by_normal_inputs"));
            SetCampProbeStage(201);
        }
        return;
    }
    // The way back ends on the floor, so the route leads round the foundation to the portals and
    // finishes with the jump.
    if (CampProbeStage == 201 && WalkCampRoute(CampCentre, false, false))
    {
        CampProbeChecks.Add(FName("returned_via_clear_ground_route_and_south_portal"));
        // The stage is set before the report here, so the final verdict carries 299.
        SetCampProbeStage(299);
        WriteCampProbeReport(true, "north_route_roundtrip_without_teleport_or_grants", true);
    }
}
