// The repair probe: a worn axe repaired in place for the right cost, a replayed repair refused
// before and after a host restart, a fresh repair after it, and another player's tool refused.
// Every gather is acknowledged by its one unit before the next goes out.
#include <algorithm>
#include <cctype>

#include "Authority/KRVAuthority.h"
#include "Authority/KRVSliceActors.h"
#include "Interface/KRVPresentation.h"
#include "Logging.h"
#include "Pawn/KRVCharacter.h"
#include "Probes/KRVProbeFrame.h"
#include "Probes/KRVProbeSteps.h"

namespace
{
using namespace KRVProbeItems;
// Applies only below stage 99, the stage a run is moved to once it has its verdict.
constexpr double TimeLimitSeconds = 220.0;
// Longest wait for a gather's unit to show in the inventory before the run fails.
constexpr double GatherAckSeconds = 6.0;

// Selects the visitor role, and in EnsureItemCount also the side of the node where the pawn
// stands.
bool IsVisitorRun() { return HasProbeSwitch("KRVRepairVisitor"); }

// KRVForeignTool= as exactly 32 hexadecimal digits; any other GUID form is refused here.
bool ReadForeignTool(FGuid& Out)
{
    FString Text;
    if (!ReadProbeValue("KRVForeignTool=", Text) || Text.size() != 32 ||
        !std::all_of(Text.begin(), Text.end(), [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); }))
        return false;
    return FGuid::Parse(Text, Out);
}

bool RefusalSeen(const AKRVCharacter& Pawn) { return FeedbackContains(Pawn.Feedback, "rechazada"); }

int32 Units(const AKRVCharacter& Pawn, FName Item) { return CountProbeItems(Pawn.Inventory, Item); }

// Sets the earliest time to look at a repair's result and the time to give up on it. With Now at
// 50 and a delay of 0.6, the result is read from 50.6 and the wait ends at 56.
void ArmRepairWait(AKRVCharacter& Pawn, double Now, double NextDelay)
{
    Pawn.RepairProbeNextAt = Now + NextDelay;
    Pawn.RepairProbeDeadline = Now + 6.0;
}

// The visitor first holds one of each material, so that the refusal of the foreign tool cannot be
// put down to missing inputs. The pass then needs those three units untouched, no axe gained and
// the sequence still at zero.
void RunVisitor(AKRVCharacter& Pawn, double Now)
{
    if (Pawn.RepairProbeStage == 0)
    {
        if (!Pawn.EnsureItemCount(Wood, 1, false) || !Pawn.EnsureItemCount(Flint, 1, false) ||
            !Pawn.EnsureItemCount(Fiber, 1, false))
            return;
        FGuid Tool;
        if (!ReadForeignTool(Tool))
        {
            Pawn.WriteRepairProbeReport(false, "missing_foreign_test_tool");
            return;
        }
        // The next unused sequence makes this a fresh request, so it is not refused as a replay.
        Pawn.ServerRepair(Tool, 118.f, Pawn.StorageSequence + 1);
        ArmRepairWait(Pawn, Now, 0.7);
        Pawn.RepairProbeStage = 1;
        return;
    }
    // Reaching the deadline also leads to the verdict, where the missing refusal text makes it a
    // failure.
    if (Pawn.RepairProbeStage == 1 && Now >= Pawn.RepairProbeNextAt && (RefusalSeen(Pawn) || Now >= Pawn.RepairProbeDeadline))
    {
        const bool bPass = Pawn.StorageSequence == 0 && RefusalSeen(Pawn) && Units(Pawn, Axe) == 0 &&
                           Units(Pawn, Wood) == 1 && Units(Pawn, Flint) == 1 && Units(Pawn, Fiber) == 1;
        Pawn.WriteRepairProbeReport(bPass, "foreign_tool_rejected_with_own_materials_intact");
        Pawn.RepairProbeStage = 99;
    }
}

// Crafts an axe, wears it to 118, repairs it, wears it to 118 again and replays the first repair's
// sequence. It ends with a checkpoint holding the state that RunVerify expects after the restart:
// wear 118, sequence 1, four wood, one flint and one fiber.
void RunPrepare(AKRVCharacter& Pawn, double Now)
{
    int32& Stage = Pawn.RepairProbeStage;
    const FKRVStack* Tool = Pawn.FindStoneAxe();
    switch (Stage)
    {
    case 0:
        // The short-circuit order matters: the first item still short is worked on and the rest
        // are not called, so the pawn never heads for two nodes in one frame. The craft waits
        // until all three counts are met.
        if (Pawn.EnsureItemCount(Wood, 3, false) && Pawn.EnsureItemCount(Flint, 3, false) &&
            Pawn.EnsureItemCount(Fiber, 3, false) && Now >= Pawn.RepairProbeNextAt)
        {
            Pawn.ServerCraft(Axe);
            Pawn.RepairProbeNextAt = Now + 0.5;
            Stage = 1;
        }
        return;
    case 1:
        if (!Tool)
            return;
        // The instance id is remembered because later steps must act on this very tool, not just
        // on some axe.
        Pawn.RepairProbeTool = Tool->InstanceId;
        Pawn.SelectedInstance = Tool->InstanceId;
        // The equip is asked for again every half second until the server's answer shows. Gathers,
        // by contrast, are never sent twice.
        if (Pawn.EquippedInstance != Tool->InstanceId)
        {
            if (Now >= Pawn.RepairProbeNextAt)
            {
                Pawn.ServerEquip(Axe);
                Pawn.RepairProbeNextAt = Now + 0.5;
            }
            return;
        }
        Stage = 2;
        [[fallthrough]];
    case 2:
        if (!Tool)
            return;
        // The wear decides when this step is done, not the return value. With one wood left after
        // the craft, reaching three takes two uses, which bring the tool from 120 to 118.
        if (Tool->Durability > 118.f)
        {
            Pawn.EnsureItemCount(Wood, 3, true);
            return;
        }
        if (Tool->Durability < 118.f)
        {
            Pawn.WriteRepairProbeReport(false, "unexpected_initial_wear");
            return;
        }
        if (Now >= Pawn.RepairProbeNextAt)
        {
            // The first repair goes through the player's own key with the inventory view open.
            Pawn.RepairProbeExpectedSequence = Pawn.StorageSequence + 1;
            Pawn.InventoryViewOpen = true;
            Pawn.SelectedInstance = Pawn.RepairProbeTool;
            Pawn.TransferOne();
            // The expected sequence was taken before the repair was sent, so an accepted repair is
            // recognised by exactly one step up.
            ArmRepairWait(Pawn, Now, 0.6);
            Stage = 3;
        }
        return;
    case 3:
        if (Now < Pawn.RepairProbeNextAt)
            return;
        // Full durability and the new sequence must both be visible. Until the deadline a partial
        // result counts as not yet arrived.
        if (!Tool || Tool->Durability != 120.f || Pawn.StorageSequence != Pawn.RepairProbeExpectedSequence)
        {
            if (Now >= Pawn.RepairProbeDeadline)
                Pawn.WriteRepairProbeReport(false, "repair_did_not_commit");
            return;
        }
        // One unit of each material is the right cost: wood goes from 3 to 2, flint from 1 to 0
        // and fiber from 1 to 0.
        if (Units(Pawn, Wood) != 2 || Units(Pawn, Flint) != 0 || Units(Pawn, Fiber) != 0)
        {
            Pawn.WriteRepairProbeReport(false, "wrong_repair_cost");
            return;
        }
        Stage = 4;
        [[fallthrough]];
    // Rebuilds the conditions of the first repair, with one flint, one fiber and, through two more
    // uses that take wood from 2 to 4, wear of 118. Only the used sequence is then left as a
    // ground for refusing the replay.
    case 4:
        if (!Pawn.EnsureItemCount(Flint, 1, false) || !Pawn.EnsureItemCount(Fiber, 1, false) || !Tool)
            return;
        if (Tool->Durability > 118.f)
        {
            Pawn.EnsureItemCount(Wood, 4, true);
            return;
        }
        if (Now >= Pawn.RepairProbeNextAt)
        {
            // A replay of the accepted repair's sequence, with wear and inputs that would match.
            Pawn.ServerRepair(Pawn.RepairProbeTool, 118.f, Pawn.RepairProbeExpectedSequence);
            ArmRepairWait(Pawn, Now, 0.6);
            Stage = 5;
        }
        return;
    case 5:
        if (Now < Pawn.RepairProbeNextAt || !(RefusalSeen(Pawn) || Now >= Pawn.RepairProbeDeadline))
            return;
        // The refusal text alone is not enough: wear, materials and sequence must also be
        // unchanged.
        if (!(Tool && Tool->Durability == 118.f && Units(Pawn, Flint) == 1 && Units(Pawn, Fiber) == 1 &&
              Pawn.StorageSequence == Pawn.RepairProbeExpectedSequence && RefusalSeen(Pawn)))
        {
            Pawn.WriteRepairProbeReport(false, "replay_after_matching_wear_not_rejected");
            return;
        }
        Pawn.ServerCheckpoint();
        Pawn.RepairProbeNextAt = Now + 0.7;
        Stage = 6;
        return;
    case 6:
        if (Now >= Pawn.RepairProbeNextAt)
        {
            // A pass does not mark the report as final, so stage 99 is what prevents it from being
            // written again each frame and takes the run out of the time limit.
            Pawn.WriteRepairProbeReport(true, "repaired_same_instance_then_replayed_after_matching_wear_with_available_inputs");
            Stage = 99;
        }
        return;
    default:
        return;
    }
}

// The stages run 0, 1, 2, 3, with 10 between 1 and 2 and 11 after 3 only when the matching
// screenshot was asked for. The replay comes first and must be refused, then a new repair must
// succeed on the same tool.
void RunVerify(AKRVCharacter& Pawn, double Now)
{
    int32& Stage = Pawn.RepairProbeStage;
    FString BeforeShot, AfterShot;
    const bool bBeforeShot = ReadProbeValue("KRVRepairBeforeShot=", BeforeShot);
    const bool bAfterShot = ReadProbeValue("KRVRepairAfterShot=", AfterShot);
    // When a shot before the repair is wanted, nothing starts until 20 s on the probe's clock.
    if (bBeforeShot && Stage == 0 && Now - Pawn.RepairProbeStartedAt < 20.0)
        return;
    const FKRVStack* Tool = Pawn.FindStoneAxe();
    if (!Tool)
        return;
    Pawn.InventoryViewOpen = true;
    Pawn.SelectedInstance = Tool->InstanceId;
    switch (Stage)
    {
    case 0:
        // These are the values RunPrepare saved: worn twice since its one accepted repair.
        if (Tool->Durability != 118.f || Pawn.StorageSequence != 1)
        {
            Pawn.WriteRepairProbeReport(false, "repair_state_not_restored");
            return;
        }
        Pawn.RepairProbeTool = Tool->InstanceId;
        // Sequence 1 was used before the restart, so a refusal here shows that the guard was saved
        // along with the inventory.
        Pawn.ServerRepair(Tool->InstanceId, 118.f, 1);
        ArmRepairWait(Pawn, Now, 0.6);
        Stage = 1;
        return;
    case 1:
        if (Now < Pawn.RepairProbeNextAt || !(RefusalSeen(Pawn) || Now >= Pawn.RepairProbeDeadline))
            return;
        if (!(Tool->Durability == 118.f && Pawn.StorageSequence == 1 && Units(Pawn, Fiber) == 1 && RefusalSeen(Pawn)))
        {
            Pawn.WriteRepairProbeReport(false, "replay_after_restart_not_rejected");
            return;
        }
        if (!bBeforeShot)
        {
            Pawn.TransferOne();
            ArmRepairWait(Pawn, Now, 0.6);
            Stage = 2;
            return;
        }
        // Stays in stage 1 until the view can be captured. The checks above run again on each of
        // these frames, and only the overall time limit ends the wait.
        if (!IsPresentationReady())
            return;
        if (APlayerController* Controller = Cast<APlayerController>(Pawn.GetController()))
        {
            FVector View;
            FRotator Rotation;
            Controller->GetPlayerViewPoint(View, Rotation);
            UE_LOG(LogTemp, Display, "KRV_REPAIR_CAPTURE pawn=%s view=%s rotation=%s",
                   ProbeVectorText(Pawn.GetActorLocation()).c_str(), ProbeVectorText(View).c_str(),
                   Printf("P=%f Y=%f R=%f", Rotation.Pitch, Rotation.Yaw, Rotation.Roll).c_str());
        }
        RequestProbeScreenshot(BeforeShot);
        // Leaves two seconds for the capture before the repair changes what it should show.
        Pawn.RepairProbeNextAt = Now + 2.0;
        Stage = 10;
        return;
    case 10:
        if (Now >= Pawn.RepairProbeNextAt)
        {
            Pawn.TransferOne();
            ArmRepairWait(Pawn, Now, 0.6);
            Stage = 2;
        }
        return;
    case 2:
        if (Now < Pawn.RepairProbeNextAt)
            return;
        // The same instance must be back at 120 with the sequence at 1 + 1 = 2. The four saved
        // wood have become three, and the single flint and fiber are gone.
        if (Tool->InstanceId == Pawn.RepairProbeTool && Tool->Durability == 120.f && Pawn.StorageSequence == 2 &&
            Units(Pawn, Wood) == 3 && Units(Pawn, Flint) == 0 && Units(Pawn, Fiber) == 0)
        {
            Pawn.ServerCheckpoint();
            Pawn.RepairProbeNextAt = Now + 0.7;
            Stage = 3;
        }
        else if (Now >= Pawn.RepairProbeDeadline)
            Pawn.WriteRepairProbeReport(false, "new_repair_after_restart_wrong");
        return;
    case 3:
        if (Now < Pawn.RepairProbeNextAt)
            return;
        // The repaired state is sent to the checkpoint before this optional shot, so the capture
        // delays only the verdict.
        if (bAfterShot)
        {
            RequestProbeScreenshot(AfterShot);
            Pawn.RepairProbeNextAt = Now + 2.0;
            Stage = 11;
            return;
        }
        Pawn.WriteRepairProbeReport(true, "persistent_replay_guard_and_second_exact_repair_verified");
        Stage = 99;
        return;
    case 11:
        if (Now >= Pawn.RepairProbeNextAt)
        {
            Pawn.WriteRepairProbeReport(true, "persistent_replay_guard_and_second_exact_repair_verified");
            Stage = 99;
        }
        return;
    default:
        return;
    }
}
} // namespace

// The pointer leads into Inventory, so it is fetched again each frame and only the InstanceId is
// kept across frames.
const FKRVStack* AKRVCharacter::FindStoneAxe() const { return FindFirstStack(Inventory, Axe); }

// Settles the checks shared by all roles before any role runs: activation, clock, time limit,
// network mode, profile and the outstanding gather. True means the frame is taken, even when the
// probe is only waiting, so the other probes stay idle.
bool AKRVCharacter::RunRepairProbe()
{
    const bool bAny = HasProbeSwitch("KRVRepairPrepare") || HasProbeSwitch("KRVRepairVerify") || IsVisitorRun();
    const EKRVProbeActivation Activation = ActivateProbe(*this, bAny);
    if (Activation == EKRVProbeActivation::Inactive)
        return false;
    // The clock starts before the controller check: a pawn waiting for its controller uses up time.
    const double Now = GetWorld()->GetTimeSeconds();
    if (RepairProbeStartedAt < 0.0)
        RepairProbeStartedAt = Now;
    if (Activation == EKRVProbeActivation::Held || RepairProbeFinalWritten)
        return true;

    // Comes before the profile check so that a profile that never loads still ends in a timeout.
    if (RepairProbeStage < 99 && Now - RepairProbeStartedAt > TimeLimitSeconds)
    {
        WriteRepairProbeReport(false, "timeout");
        return true;
    }
    // The game mode exists only on the authority, so a pawn that finds it outside client mode is
    // not playing over a connection, and its result would say nothing about the network path.
    if (GetNetMode() != NM_Client && Cast<AKRVGameMode>(GetWorld()->GetAuthGameMode()))
    {
        WriteRepairProbeReport(false, "network_client_required_no_standalone_fallback");
        return true;
    }
    if (!ProfileReady)
        return true;

    // While a gather is unanswered no role code runs, so only one can be outstanding. With a
    // baseline of 2, a count of 2 keeps waiting, 3 acknowledges the gather, and 1 or 4 fails the
    // run.
    if (!RepairGatherItem.IsNone())
    {
        const int32 Count = CountProbeItems(Inventory, RepairGatherItem);
        if (Count == RepairGatherBaseline)
        {
            // Never sent again: a lost gather is a failure, not something to retry.
            if (Now - RepairGatherSentAt > GatherAckSeconds)
                WriteRepairProbeReport(false, "gather_ack_timeout_no_automatic_resend");
            return true;
        }
        if (Count != RepairGatherBaseline + 1)
        {
            WriteRepairProbeReport(false, "gather_ack_quantity_mismatch");
            return true;
        }
        ++RepairGatherAcknowledged;
        // Clearing the item opens the gate, and the role continues in this same frame.
        RepairGatherItem = FName();
    }

    if (IsVisitorRun())
        RunVisitor(*this, Now);
    else if (HasProbeSwitch("KRVRepairPrepare"))
        RunPrepare(*this, Now);
    else
        RunVerify(*this, Now);
    return true;
}

// Returns true only when the inventory already holds the wanted count. Otherwise it does one
// frame's work towards one more unit and returns false, so callers repeat the call each frame.
bool AKRVCharacter::EnsureItemCount(FName Item, int32 Wanted, bool bUseTool)
{
    if (CountProbeItems(Inventory, Item) >= Wanted)
        return true;
    AKRVResource* Node = FindNearestStockedNode(*this, Item);
    if (!Node)
        return false;
    const double Now = GetWorld()->GetTimeSeconds();
    const FVector NodeAt = Node->GetActorLocation();
    const FVector At = GetActorLocation();
    // Along x first, then along y.
    const double StandX = NodeAt.X + (IsVisitorRun() ? 190.0 : -130.0);
    // For a node at (500, 300), a pawn at (0, 0) stands at x = 370, or at 690 as visitor. It walks
    // along y = 0 until x is within 20 of that, and only then goes to y = 300.
    const double StandY = std::abs(At.X - StandX) > 20.0 ? At.Y : NodeAt.Y;
    const FVector ToStand = HorizontalOffset(At, FVector(StandX, StandY, At.Z));
    const double Distance = ToStand.Size2D();
    if (Distance > 20.0)
    {
        // Any walking forgets the node, so the settling time starts over once the pawn is in
        // place.
        RepairGatherNode = FName();
        const FVector Direction = ToStand.GetSafeNormal2D();
        // Slows down near the stand point to avoid overshooting: full input from 80 units out, 0.5
        // at 40 and about 0.25 just outside the 20 unit tolerance.
        AddMovementInput(Direction, float(std::clamp(Distance * 0.0125, 0.1, 1.0)));
        if (AController* Controller = GetController())
            Controller->SetControlRotation(Direction.Rotation());
        return false;
    }
    AimProbeAt(*this, NodeAt);
    // The first frame in place only notes the node and the time. The request follows after at
    // least 0.8 s of standing and aiming at that same node.
    if (Node->NodeId != RepairGatherNode)
    {
        RepairGatherNode = Node->NodeId;
        RepairGatherNodeSince = Now;
        return false;
    }
    if (Now - RepairGatherNodeSince >= 0.8 && Now >= RepairProbeNextAt && GatherCooldown <= 0.f)
    {
        RepairGatherItem = Item;
        // The baseline must be taken before the request goes out, otherwise a unit that had
        // already arrived would be counted in and never acknowledged.
        RepairGatherBaseline = CountProbeItems(Inventory, Item);
        RepairGatherSentAt = Now;
        ++RepairGatherRequests;
        if (bUseTool)
            ServerUseTool();
        else
            ServerGather();
        RepairProbeNextAt = Now + 0.55;
    }
    // False even when a request was just sent, because only the unit seen in the inventory counts.
    return false;
}

void AKRVCharacter::WriteRepairProbeReport(bool bPass, const FString& Reason)
{
    const double Now = GetWorld() ? GetWorld()->GetTimeSeconds() : 0.0;
    auto Report = MakeShared<FJsonObject>();
    Report->SetBoolField("pass", bPass);
    Report->SetStringField("reason", Reason);
    Report->SetIntegerField("stage", RepairProbeStage);
    Report->SetNumberField("elapsed", Now - RepairProbeStartedAt);
    Report->SetIntegerField("inventorySequence", StorageSequence);
    Report->SetStringField("role", HasProbeSwitch("KRVRepairPrepare") ? "prepare"
                                   : HasProbeSwitch("KRVRepairVerify") ? "verify"
                                                                       : "visitor");
    Report->SetBoolField("networkClient", GetNetMode() == NM_Client);
    Report->SetStringField("driverVersion", "repair_ack_v2");
    // Requests one ahead of acknowledgements, with the outstanding flag set, points to a gather
    // that was never confirmed.
    Report->SetIntegerField("gatherRequests", RepairGatherRequests);
    Report->SetIntegerField("gatherAcknowledged", RepairGatherAcknowledged);
    Report->SetBoolField("gatherOutstanding", !RepairGatherItem.IsNone());
    // Without an axe both fields are left out, so their absence tells the reader there was no
    // tool.
    if (const FKRVStack* Tool = FindStoneAxe())
    {
        Report->SetStringField("tool", Tool->InstanceId.ToString());
        Report->SetNumberField("durability", Tool->Durability);
    }
    for (const FName& Item : {Wood, Flint, Fiber})
        Report->SetIntegerField(Item.ToString(), CountProbeItems(Inventory, Item));
    const FString Line =
        Printf("KRV_REPAIR_PROBE %s stage=%d %s", bPass ? "PASS" : "FAIL", RepairProbeStage, Reason.c_str());
    // A pass never ends the run: the harness stops it.
    WriteProbeVerdict(RepairProbeFinalWritten, Report, Line, bPass, !bPass);
}
