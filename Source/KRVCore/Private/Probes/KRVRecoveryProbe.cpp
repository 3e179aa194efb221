// The recovery probe: a craft pending on the host survives a forced stop and completes once, tool
// wear comes back exactly after each restart, and a second client of the same profile is refused.
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "JsonObjectConverter.h"
#include "JsonSerializer.h"
#include "Pawn/KRVCharacter.h"
#include "Probes/KRVProbeFrame.h"
#include "Probes/KRVProbeSteps.h"

namespace
{
using namespace KRVProbeItems;
// Counted from the first frame on which the pawn has its player controller, since a held frame
// returns before the clock starts.
constexpr double TimeLimitSeconds = 160.0;
// A new tool has 120 and loses one point per use: two uses leave exactly 118.
constexpr float WornTwice = 118.f;

// Runs before the ProfileReady gate, because the refused client it tests is never expected to
// become ready. With neither the refusal text nor a ready profile it writes nothing and tries
// again next frame, until the time limit ends the run as a failure.
void RunDuplicate(AKRVCharacter& Pawn)
{
    if (FeedbackContains(Pawn.Feedback, "ya esta conectado"))
        Pawn.WriteRecoveryProbeReport(!Pawn.ProfileReady && Pawn.Inventory.empty(),
                                      "duplicate_profile_rejected_without_inventory", true);
    else if (Pawn.ProfileReady)
        Pawn.WriteRecoveryProbeReport(false, "duplicate_profile_was_accepted", true);
}

// The tool check comes before the stage logic and so repeats on every frame of the 90 second hold:
// a change in wear or tool count, or a craft starting, fails the run at once. If the owner is
// ready at 10 s, the passing verdict comes at 100 s, inside the 160 s limit.
void RunVerify(AKRVCharacter& Pawn, double Now)
{
    const FKRVStack* AxeStack = FindFirstStack(Pawn.Inventory, Axe);
    const FKRVStack* PickStack = FindFirstStack(Pawn.Inventory, Pick);
    // Exact float comparison is sound here, as 118 and the whole-point steps down from 120 are
    // represented exactly.
    if (!AxeStack || !PickStack || AxeStack->Durability != WornTwice || PickStack->Durability != WornTwice ||
        CountProbeItems(Pawn.Inventory, Axe) != 1 || CountProbeItems(Pawn.Inventory, Pick) != 1 ||
        !Pawn.CraftingItem.IsNone())
    {
        Pawn.WriteRecoveryProbeReport(false, "repeat_restart_changed_inventory_or_wear", true);
        return;
    }
    if (Pawn.RecoveryProbeStage == 0)
    {
        // Not final, so the process stays up and holds the profile while the second client tries
        // to connect. The final verdict later goes to the same report path.
        Pawn.WriteRecoveryProbeReport(true, "owner_ready_for_duplicate_connection_check", false);
        Pawn.RecoveryProbeNextAt = Now + 90.0;
        Pawn.RecoveryProbeStage = 1;
    }
    else if (Pawn.RecoveryProbeStage == 1 && Now >= Pawn.RecoveryProbeNextAt)
        Pawn.WriteRecoveryProbeReport(true, "repeat_restart_exact_output_and_both_tools", true);
}

// Stage 0 waits for the pending craft to deliver its pick and asks to equip it, stage 1 wears the
// pick on stone, and stage 2 gives the verdict. The axe is checked ahead of all of them on every
// frame, but it has to be the equipped tool only in stage 0, since that stage then swaps it for
// the pick.
void RunFinish(AKRVCharacter& Pawn, double Now)
{
    int32& Stage = Pawn.RecoveryProbeStage;
    const double Elapsed = Now - Pawn.RecoveryProbeStartedAt;
    const FKRVStack* AxeStack = FindFirstStack(Pawn.Inventory, Axe);
    if (!AxeStack || AxeStack->Durability != WornTwice || (Stage == 0 && Pawn.EquippedTool != Axe))
    {
        // The first three seconds are a grace period in which the restored state may still be
        // arriving. After that, any mismatch is a failure.
        if (Elapsed > 3.0)
            Pawn.WriteRecoveryProbeReport(false, "axe_state_not_restored", true);
        return;
    }
    // The shot is taken once, at the first frame from 4 s on that passes the axe check, whatever
    // the stage. The flag is set even when no screenshot was asked for, because stage 2 waits on
    // it and would otherwise run into the time limit.
    if (!Pawn.RecoveryProbeShotTaken && Elapsed >= 4.0)
    {
        FString Shot;
        if (ReadProbeValue("KRVRecoveryScreenshot=", Shot))
            RequestProbeScreenshot(Shot);
        Pawn.RecoveryProbeShotTaken = true;
        // The final verdict requests the process exit, so a shot taken this late pushes it back
        // two seconds to let the capture finish.
        if (Stage == 2)
            Pawn.RecoveryProbeNextAt = Now + 2.0;
    }
    switch (Stage)
    {
    case 0:
        if (CountProbeItems(Pawn.Inventory, Pick) == 1 && Pawn.CraftingItem.IsNone())
        {
            Pawn.ServerEquip(Pick);
            Pawn.RecoveryProbeNextAt = Now + 0.7;
            Stage = 1;
        }
        return;
    case 1:
        if (Pawn.EquippedTool != Pick)
            return;
        // Uses the pick until two stone are held. Starting from none, at one unit a use, that is
        // two uses, which is why the wear check below expects 120 - 2 = 118.
        if (CountProbeItems(Pawn.Inventory, Stone) <= 1)
        {
            Pawn.GatherFromNearestNode(Stone, true);
            return;
        }
        if (const FKRVStack* PickStack = FindFirstStack(Pawn.Inventory, Pick); !PickStack || PickStack->Durability != WornTwice)
        {
            Pawn.WriteRecoveryProbeReport(false, "pick_wear_wrong", true);
            return;
        }
        Pawn.ServerCheckpoint();
        Pawn.RecoveryProbeNextAt = Now + 1.0;
        Stage = 2;
        return;
    case 2:
        // The pick count is checked once more here, so a craft delivered twice gives two picks and
        // fails.
        if (Pawn.RecoveryProbeShotTaken && Now >= Pawn.RecoveryProbeNextAt)
            Pawn.WriteRecoveryProbeReport(CountProbeItems(Pawn.Inventory, Pick) == 1,
                                          "pending_craft_completed_once_and_pick_used", true);
        return;
    default:
        return;
    }
}

// Gathers two of Item by hand, then moves on to the next stage on a later frame.
void GatherTwo(AKRVCharacter& Pawn, FName Item)
{
    if (CountProbeItems(Pawn.Inventory, Item) < 2)
        Pawn.GatherFromNearestNode(Item, false);
    else
        ++Pawn.RecoveryProbeStage;
}

// A straight line of stages, at most one per frame. Stages 0 to 5 gather by hand, craft the axe
// and wear it twice, 6 and 7 try it on the wrong node, and 8 to 12 leave a pick craft pending in a
// saved checkpoint. The stack pointer is looked up again each frame because it points into
// Inventory.
void RunPrepare(AKRVCharacter& Pawn, double Now)
{
    int32& Stage = Pawn.RecoveryProbeStage;
    const FKRVStack* AxeStack = FindFirstStack(Pawn.Inventory, Axe);
    switch (Stage)
    {
    case 0:
        GatherTwo(Pawn, Wood);
        return;
    case 1:
        GatherTwo(Pawn, Flint);
        return;
    case 2:
        GatherTwo(Pawn, Fiber);
        return;
    case 3:
        Pawn.ServerCraft(Axe);
        Stage = 4;
        return;
    case 4:
        // Both conditions are needed: the craft slot must be free again and the axe must have
        // reached the inventory.
        if (Pawn.CraftingItem.IsNone() && AxeStack)
        {
            Pawn.ServerEquip(Axe);
            Pawn.RecoveryProbeNextAt = Now + 0.7;
            Stage = 5;
        }
        return;
    case 5:
        // The equip is a request to the server, so nothing is gathered until the pawn shows the
        // axe in hand.
        if (Pawn.EquippedTool != Axe)
            return;
        if (CountProbeItems(Pawn.Inventory, Wood) <= 1)
        {
            Pawn.GatherFromNearestNode(Wood, true);
            return;
        }
        if (!AxeStack || AxeStack->Durability != WornTwice)
        {
            Pawn.WriteRecoveryProbeReport(false, "axe_durability_wrong", true);
            return;
        }
        Stage = 6;
        return;
    case 6:
        // The axe on flint: refused, and neither wear nor yield may change.
        if (Pawn.GatherFromNearestNode(Flint, true))
            Stage = 7;
        return;
    case 7:
        // The wait was set by the successful gather in stage 6, giving the refusal 0.7 s to come
        // back before it is judged.
        if (Now < Pawn.RecoveryProbeNextAt)
            return;
        // Flint must be zero, so the axe craft has to have used up both gathered pieces. A single
        // piece here would mean the refused use still yielded something.
        if (!AxeStack || AxeStack->Durability != WornTwice || CountProbeItems(Pawn.Inventory, Flint) != 0 ||
            !FeedbackContains(Pawn.Feedback, "incompatible"))
        {
            Pawn.WriteRecoveryProbeReport(false, "wrong_target_cost_or_yield_changed", true);
            return;
        }
        Stage = 8;
        return;
    case 8:
        GatherTwo(Pawn, Stone);
        return;
    case 9:
        GatherTwo(Pawn, Fiber);
        return;
    case 10:
        Pawn.ServerCraft(Pick);
        Pawn.RecoveryProbeNextAt = Now + 0.7;
        Stage = 11;
        return;
    case 11:
        if (Now < Pawn.RecoveryProbeNextAt)
            return;
        // At least 15 must remain on the craft, so that it is still pending when the harness stops
        // the server.
        if (Pawn.CraftingItem != Pick || Pawn.CraftingRemaining < 15.f)
        {
            Pawn.WriteRecoveryProbeReport(false, "pending_pick_not_started", true);
            return;
        }
        Pawn.ServerCheckpoint();
        Stage = 12;
        return;
    case 12:
        // The harness is told to stop the server only once the feedback confirms the save, as an
        // earlier stop could lose the pending craft. Stage 13 then does nothing, and only the time
        // limit still applies.
        if (FeedbackContains(Pawn.Feedback, "recuperacion guardado"))
        {
            Pawn.WriteRecoveryProbeReport(true, "ready_for_forced_server_stop_with_pending_craft", false);
            Stage = 13;
        }
        return;
    default:
        return;
    }
}
} // namespace

// Returns true whenever this probe owns the frame, even if it only waits, which keeps the probes
// after it in TickProbes from running. When several switches are given, duplicate goes before
// verify, verify before finish, and prepare is what remains.
bool AKRVCharacter::RunRecoveryProbe()
{
    const bool bDuplicate = HasProbeSwitch("KRVDuplicateProfile");
    const bool bVerify = HasProbeSwitch("KRVVerifyRecovery");
    const bool bFinish = HasProbeSwitch("KRVFinishRecovery");
    const EKRVProbeActivation Activation =
        ActivateProbe(*this, bDuplicate || bVerify || bFinish || HasProbeSwitch("KRVPrepareRecovery"));
    if (Activation == EKRVProbeActivation::Inactive)
        return false;
    if (Activation == EKRVProbeActivation::Held || RecoveryProbeFinalWritten)
        return true;
    const double Now = GetWorld()->GetTimeSeconds();
    if (RecoveryProbeStartedAt < 0.0)
        RecoveryProbeStartedAt = Now;

    // Checked ahead of ProfileReady so that a client whose profile never arrives still ends with a
    // verdict.
    if (Now - RecoveryProbeStartedAt > TimeLimitSeconds)
    {
        WriteRecoveryProbeReport(
            false, Printf("timeout_stage_%d_feedback_%s", RecoveryProbeStage, Feedback.c_str()), true);
        return true;
    }
    if (bDuplicate)
    {
        RunDuplicate(*this);
        return true;
    }
    if (!ProfileReady)
        return true;
    if (bVerify)
        RunVerify(*this, Now);
    else if (bFinish)
        RunFinish(*this, Now);
    else
        RunPrepare(*this, Now);
    return true;
}

// Called once per frame, it does one step of walking, aiming or waiting, and returns true only on
// the frame it sends a request. True does not mean the unit arrived, so callers look at the
// inventory again.
bool AKRVCharacter::GatherFromNearestNode(FName Item, bool bUseTool)
{
    AKRVResource* Node = FindNearestStockedNode(*this, Item);
    if (!Node)
        return false;
    const double Now = GetWorld()->GetTimeSeconds();
    const FVector NodeAt = Node->GetActorLocation();
    const FVector At = GetActorLocation();
    // A node far off in y is reached by way of the lane x = -100.
    FVector Target = NodeAt;
    // With the pawn at (200, 0) and the node at (300, 500), it first heads for (-100, 0). Once x
    // is -50 or less it turns towards (-100, 500), and when y is within 120 of the node it walks
    // straight at it.
    if (std::abs(NodeAt.Y - At.Y) > 120.0)
        Target = FVector(-100.0, At.X > -50.0 ? At.Y : NodeAt.Y, At.Z);
    const double Distance = FVector::Dist2D(At, NodeAt);
    if (Distance > 185.0)
    {
        AddMovementInput(HorizontalOffset(At, Target).GetSafeNormal2D(), 1.f);
        // Each walking frame moves the gate forward, so the pawn has stood in range for 0.7 s
        // before its first request.
        RecoveryProbeNextAt = Now + 0.7;
    }
    AimProbeAt(*this, NodeAt);
    // The pawn's own target search must pick this same node, otherwise the request could act on a
    // neighbour.
    if (Distance > 185.0 || Now < RecoveryProbeNextAt || GatherCooldown > 0.f || FindGatherTarget() != Node)
        return false;
    if (bUseTool)
        ServerUseTool();
    else
        ServerGather();
    RecoveryProbeNextAt = Now + 0.7;
    return true;
}

void AKRVCharacter::WriteRecoveryProbeReport(bool bPass, const FString& Reason, bool bFinal)
{
    FKRVPlayerRecord Record;
    Record.Position = GetActorLocation();
    Record.Inventory = Inventory;
    Record.EquippedInstance = EquippedInstance;
    Record.CraftingItem = CraftingItem;
    Record.CraftingRemaining = CraftingRemaining;
    FString Text;
    TSharedPtr<FJsonObject> Report;
    // The record goes through text to become a JSON object that more fields can be added to. If
    // either conversion fails, an empty object takes its place, so the verdict and reason are
    // still reported.
    if (!FJsonObjectConverter::UStructToJsonObjectString(Record, Text) || !FJsonSerializer::Deserialize(Text, Report) ||
        !Report)
        Report = MakeShared<FJsonObject>();
    Report->SetBoolField("pass", bPass);
    Report->SetStringField("reason", Reason);
    Report->SetBoolField("profileReady", ProfileReady);
    auto Nodes = MakeShared<FJsonObject>();
    // Lists what remains in every node, stocked or not, so that reports from before and after a
    // restart can be compared.
    for (TActorIterator<AKRVResource> It(GetWorld()); It; ++It)
        Nodes->SetIntegerField(It->NodeId.ToString(), It->Remaining);
    Report->SetObjectField("nodes", Nodes);
    WriteProbeVerdict(RecoveryProbeFinalWritten, Report,
                      Printf("KRV_RECOVERY_PROBE %s %s", bPass ? "PASS" : "FAIL", Reason.c_str()), bPass, bFinal);
}
