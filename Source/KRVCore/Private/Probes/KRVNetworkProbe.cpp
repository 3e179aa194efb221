// The network probe (two clients against one host: a mutator, an observer and the restored-craft
// check) and the visual probe (one screenshot of a standalone game), sharing the last dispatch slot.
#include <algorithm>
#include <cmath>

#include "Authority/KRVSliceActors.h"
#include "Camp/KRVCamp.h"
#include "CommandLine.h"
#include "Logging.h"
#include "Paths.h"
#include "PlatformFile.h"
#include "PlatformMisc.h"
#include "PlatformTime.h"
#include "Pawn/KRVCharacter.h"
#include "Probes/KRVProbeFrame.h"
#include "Probes/KRVProbeSteps.h"

namespace
{
using namespace KRVProbeItems;
// Counted in world time from the first active frame. It also covers the waits for nodes and for
// the profile, so all the stages of a run must fit inside it.
constexpr double TimeLimitSeconds = 75.0;

// A mesh alone is not enough: slot 0 must hold a material whose path starts with /Game/Materials/,
// whatever the letter case. A node still showing a material from elsewhere is left out, and
// TickNetworkProbe holds the run back until the count is right.
bool IsPresentedNode(const AKRVResource& Node)
{
    const UStaticMeshComponent* Mesh = Node.GetStaticMeshComponent();
    if (Node.ItemId.IsNone() || !Mesh || !Mesh->GetStaticMesh())
        return false;
    const UMaterialInterface* Material = Mesh->GetMaterial(0);
    return Material && StartsWithIgnoreCase(Material->GetPathName(), "/Game/Materials/");
}

// Any one of these switches turns the network probe on. KRVNetProbe and KRVNetReserveAndLeave have
// no branch of their own in TickNetworkProbe and end up in RunMutator.
bool IsMutatorOrObserverRun()
{
    return HasProbeSwitch("KRVNetProbe") || HasProbeSwitch("KRVNetReserveAndLeave") ||
           HasProbeSwitch("KRVNetVerifyRestored") || HasProbeSwitch("KRVNetObserver");
}

// Called on a timeout. It prints the facts IsPresentedNode tests, with "None" for a missing mesh
// or material, so a short count can be traced to its node.
void LogNodes(const UWorld* World)
{
    for (TActorIterator<AKRVResource> It(World); It; ++It)
    {
        const UStaticMeshComponent* Component = It->GetStaticMeshComponent();
        const UStaticMesh* Mesh = Component ? Component->GetStaticMesh() : nullptr;
        const UMaterialInterface* Material = Component ? Component->GetMaterial(0) : nullptr;
        UE_LOG(LogTemp, Display, "KRV_NODE id=%s mesh=%s material=%s remaining=%d", It->ItemId.ToString().c_str(),
               Mesh ? Mesh->GetName().c_str() : "None", Material ? Material->GetName().c_str() : "None",
               It->Remaining);
    }
}

// One frame of gathering Item the way the mutator walks: to a point in front of and beside the
// node, then one gather per 0.8 s while the view trace finds that node.
void GatherForNetworkProbe(AKRVCharacter& Pawn, FName Item, double Now)
{
    // With no stocked node there is nothing to do this frame. The search is repeated on the next
    // one, until the time limit ends the run.
    AKRVResource* Node = FindNearestStockedNode(Pawn, Item);
    if (!Node)
        return;
    // The offset runs along the world axes, not the node's facing, and puts the pawn about 180
    // units from the node's centre.
    const FVector Stand = Node->GetActorLocation() - FVector(150.0, 100.0, 0.0);
    const FVector ToStand = HorizontalOffset(Pawn.GetActorLocation(), Stand);
    const double Distance = ToStand.Size2D();
    if (Distance > 10.0)
    {
        // The input shrinks near the goal so the pawn does not overshoot: 30 units away gives 0.5,
        // and 60 or more gives full input. Each walking frame also moves the next gather 0.8 s
        // ahead, so the pawn has stood at the spot for that long before the first one.
        Pawn.AddMovementInput(ToStand.GetSafeNormal2D(), float(std::clamp(Distance / 60.0, 0.1, 1.0)));
        Pawn.NetProbeNextAt = Now + 0.8;
    }
    // The aim must be set before FindGatherTarget is asked below, since that trace follows the
    // view.
    AimProbeAt(Pawn, Node->GetActorLocation());
    if (Distance <= 10.0 && Now >= Pawn.NetProbeNextAt && Pawn.GatherCooldown <= 0.f && Pawn.FindGatherTarget() == Node)
    {
        Pawn.ServerGather();
        Pawn.NetProbeNextAt = Now + 0.8;
    }
}

// Passes on the first frame with exactly one axe at full durability and no craft running.
// TickNetworkProbe does not call it before 2 s, so the restored state has from 2 to 5 s of elapsed
// time to arrive. Comparing floats with == works because 120 has an exact float form.
void RunRestoredCheck(AKRVCharacter& Pawn, double Elapsed)
{
    const FKRVStack* First = FindFirstStack(Pawn.Inventory, Axe);
    if (First && First->Durability == 120.f && CountProbeItems(Pawn.Inventory, Axe) == 1 && Pawn.CraftingItem.IsNone())
        Pawn.WriteNetworkProbeReport(true, "completed_during_disconnect_and_restored_same_profile");
    else if (Elapsed > 5.0)
        Pawn.WriteNetworkProbeReport(false, "disconnected_craft_not_restored");
}

// Another player's pawn may replicate to this client, but its inventory must stay empty here. One
// filled inventory fails the run at once, while a pass has to wait for the full observing time.
void RunObserver(AKRVCharacter& Pawn, double Elapsed)
{
    for (TActorIterator<AKRVCharacter> It(Pawn.GetWorld()); It; ++It)
    {
        if (*It == &Pawn)
            continue;
        if (!It->Inventory.empty())
        {
            Pawn.WriteNetworkProbeReport(false, "private_inventory_leaked");
            return;
        }
        Pawn.NetProbeSawOtherPlayer = true;
    }
    // Worked out afresh each frame, unlike NetProbeSawOtherPlayer, which stays true once set. A
    // node must therefore still show less than 30 at the moment of the verdict.
    bool bDepleted = false;
    for (TActorIterator<AKRVResource> It(Pawn.GetWorld()); It; ++It)
        bDepleted = bDepleted || It->Remaining < 30;
    // There is no failing branch here: if no other player or no depleted node is seen, the run
    // goes on to the time limit and is reported as a timeout.
    if (Elapsed >= ReadNetObserverSeconds() && Pawn.NetProbeSawOtherPlayer && bDepleted)
        Pawn.WriteNetworkProbeReport(true, "replicated_world_and_other_player_private_inventory_hidden");
}

// A state machine that moves on at most one stage per frame, apart from the fall from 1 into 2. It
// proves a craft without inputs is refused (0-1), gathers (2-4), crafts and checks the reservation
// (5-6), then waits for the axe and checks it again (7-8).
void RunMutator(AKRVCharacter& Pawn, double Now)
{
    const FName Gathered[] = {Wood, Flint, Fiber};
    // A reference to the pawn's field, so writing Stage is writing NetProbeStage.
    // WriteNetworkProbeReport sets that field to 99; assigning Stage after a report would set the
    // finished run going again.
    int32& Stage = Pawn.NetProbeStage;
    switch (Stage)
    {
    case 0:
        Pawn.ServerCraft(Axe);
        Pawn.NetProbeNextAt = Now + 1.0;
        Stage = 1;
        return;
    case 1:
        if (Now < Pawn.NetProbeNextAt)
            return;
        // After a second for the host's answer, nothing may be held or in the making, and the
        // feedback must contain "Faltan". Rewording that message breaks this check.
        if (!(Pawn.Inventory.empty() && Pawn.CraftingItem.IsNone() && FeedbackContains(Pawn.Feedback, "Faltan")))
        {
            Pawn.NetProbeMissingInputsRejected = false;
            Pawn.WriteNetworkProbeReport(false, "missing_inputs_not_rejected");
            return;
        }
        Pawn.NetProbeMissingInputsRejected = true;
        Stage = 2;
        // Stage is already 2 here, so the shared case below starts with Gathered[0] in the same
        // frame.
        [[fallthrough]];
    case 2:
    case 3:
    case 4:
        // Stages 2, 3 and 4 map to Wood, Flint and Fiber, two of each. The case numbers and the
        // order of the array have to change together.
        if (CountProbeItems(Pawn.Inventory, Gathered[Stage - 2]) < 2)
            GatherForNetworkProbe(Pawn, Gathered[Stage - 2], Now);
        else
            ++Stage;
        return;
    case 5:
        Pawn.ServerCraft(Axe);
        Pawn.NetProbeNextAt = Now + 1.0;
        Stage = 6;
        return;
    case 6:
        if (Now < Pawn.NetProbeNextAt)
            return;
        // One second into a 20 s craft about 19 s remain, well above 15. The inventory must be
        // empty because the inputs are taken at the start; a surplus left from gathering fails
        // this test too.
        if (Pawn.CraftingItem.IsNone() || Pawn.CraftingRemaining <= 15.f || !Pawn.Inventory.empty())
        {
            Pawn.NetProbeReservedBeforeCompletion = false;
            Pawn.WriteNetworkProbeReport(false, "craft_reservation_or_duration_wrong");
            return;
        }
        Pawn.NetProbeReservedBeforeCompletion = true;
        // The reserving client ends here with its craft still running, which is the state a later
        // KRVNetVerifyRestored run looks for.
        if (HasProbeSwitch("KRVNetReserveAndLeave"))
            Pawn.WriteNetworkProbeReport(true, "craft_reserved_before_client_disconnect");
        else
            Stage = 7;
        return;
    case 7:
        if (Pawn.CraftingItem.IsNone() && CountProbeItems(Pawn.Inventory, Axe) == 1)
        {
            // The axe is checked again after 15 more seconds of connection. With the 2 s start,
            // the first refusal and a 20 s craft, that leaves about 37 of the 75 s for gathering.
            Pawn.NetProbeNextAt = Now + 15.0;
            Stage = 8;
        }
        return;
    case 8:
        if (Now >= Pawn.NetProbeNextAt)
        {
            const bool bAxe = !Pawn.Inventory.empty() && Pawn.Inventory[0].Durability == 120.f &&
                              Pawn.Inventory[0].InstanceId.IsValid();
            Pawn.WriteNetworkProbeReport(Pawn.NetProbeMissingInputsRejected && Pawn.NetProbeReservedBeforeCompletion &&
                                             bAxe,
                                         "gather_rpc_recipe_inputs_20s_output_and_owner_replication");
        }
        return;
    default:
        return;
    }
}

const char* Bool(bool bValue) { return bValue ? "true" : "false"; }
} // namespace

// A missing or non-finite value gives 35; 10 is raised to 35 and 90 lowered to 65. The upper bound
// must stay below TimeLimitSeconds, or the observer would time out before it could pass.
double ReadNetObserverSeconds()
{
    FString Text;
    if (!ReadProbeValue("KRVNetObserverSeconds=", Text))
        return 35.0;
    // A NaN never compares: left in, the observer would wait out its time limit.
    const double Seconds = Atod(Text);
    return std::isfinite(Seconds) ? std::clamp(Seconds, 35.0, 65.0) : 35.0;
}

// Runs one frame of whichever probe the switches select. Both use NetProbeStartedAt, NetProbeStage
// and NetProbeNextAt, but with different clocks and stage meanings, so the visual branch returns
// before the network code. A negative NetProbeStartedAt means not started yet.
void AKRVCharacter::TickNetworkProbe()
{
    if (HasProbeSwitch("KRVVisualProbe") && IsLocallyControlled() && GetNetMode() == NM_Standalone)
    {
        // The wall clock: the evidence is taken 20 real seconds in, whatever the frame rate.
        const double Now = FPlatformTime::Seconds();
        if (NetProbeStartedAt < 0.0)
            NetProbeStartedAt = Now;
        if (Now - NetProbeStartedAt > 20.0 && NetProbeStage == 0)
        {
            UE_LOG(LogTemp, Display, "KRV_VISUAL_POSITION %s", ProbeVectorText(GetActorLocation()).c_str());
            RequestProbeScreenshot(FPaths::Combine(FPaths::ProjectDir(), "Tests/Evidence/prototype.png"));
            NetProbeStage = 1;
            // Three seconds are left for the screenshot to be written before the exit is
            // requested.
            NetProbeNextAt = Now + 3.0;
        }
        if (NetProbeStage == 1 && Now >= NetProbeNextAt)
            FPlatformMisc::RequestExit(false);
        return;
    }

    // ActivateProbe comes after the switch test, so an ordinary game does not reach it. Stage 99
    // means the verdict has been given.
    if (!IsMutatorOrObserverRun() || ActivateProbe(*this, true) != EKRVProbeActivation::Active ||
        GetNetMode() != NM_Client || NetProbeStage == 99)
        return;
    const double Now = GetWorld()->GetTimeSeconds();
    if (NetProbeStartedAt < 0.0)
    {
        NetProbeStartedAt = Now;
        UE_LOG(LogTemp, Display, "KRV_PROBE_STARTED %s", GetName().c_str());
    }
    const double Elapsed = Now - NetProbeStartedAt;

    int32 Presented = 0;
    for (TActorIterator<AKRVResource> It(GetWorld()); It; ++It)
        Presented += IsPresentedNode(**It) ? 1 : 0;

    // This stands before the readiness test so that a client whose nodes or profile never arrive
    // still leaves a report, with the stage, node count and position it got stuck at.
    if (Elapsed > TimeLimitSeconds)
    {
        LogNodes(GetWorld());
        const FVector At = GetActorLocation();
        WriteNetworkProbeReport(false, Printf("timeout_stage_%d_resources_%d_position_%.0f_%.0f_%.0f", NetProbeStage,
                                              Presented, At.X, At.Y, At.Z));
        return;
    }
    // The node count must match the contract exactly; one too many blocks the run as well as one
    // too few. Without this gate the mutator could send its first craft before the profile is
    // ready.
    if (Presented != GetResourceNodeContract().Num() || Elapsed < 2.0 || !ProfileReady)
        return;

    if (HasProbeSwitch("KRVNetVerifyRestored"))
        RunRestoredCheck(*this, Elapsed);
    else if (HasProbeSwitch("KRVNetObserver"))
        RunObserver(*this, Elapsed);
    else
        RunMutator(*this, Now);
}

// Writes the verdict once, logs it, then ends the process. The order matters: the report has to be
// on disk before EndProbeProcess is called.
void AKRVCharacter::WriteNetworkProbeReport(bool bPass, const FString& Reason)
{
    if (NetworkProbeFinalWritten)
        return;
    NetProbeStage = 99;
    const FString Folder = FPaths::Combine(GetRuntimeRoot(), "Tests");
    IFileManager::Get().MakeDirectory(Folder, true);

    const bool bObserverText = HasProbeSwitch("KRVNetObserver");
    const char* Role = bObserverText ? "observer" : HasProbeSwitch("KRVNetVerifyRestored") ? "restored" : "mutator";
    // With no axe the report carries an empty GUID and a durability of 0.
    const FKRVStack* First = FindFirstStack(Inventory, Axe);
    const double Elapsed = GetWorld() ? GetWorld()->GetTimeSeconds() - NetProbeStartedAt : 0.0;
    // Every inserted string is a fixed reason word, a GUID or an item id: none needs escaping.
    const FString Line = Printf(
        "{\"pass\":%s,\"role\":\"%s\",\"reason\":\"%s\",\"elapsedSeconds\":%.2f,\"missingInputsRejected\":%s,"
        "\"reservedBeforeCompletion\":%s,\"axeCount\":%d,\"axeGuid\":\"%s\",\"axeDurability\":%.1f,"
        "\"craftingItem\":\"%s\",\"craftingRemaining\":%.6f,\"netMode\":\"client\"}\n",
        Bool(bPass), Role, Reason.c_str(), Elapsed, Bool(NetProbeMissingInputsRejected),
        Bool(NetProbeReservedBeforeCompletion), CountProbeItems(Inventory, Axe),
        First ? First->InstanceId.ToString().c_str() : "", First ? double(First->Durability) : 0.0,
        CraftingItem.ToString().c_str(), double(CraftingRemaining));

    // A path from the command line wins. Otherwise the restored run shares network_mutator.json
    // with the mutator, so runs that need separate reports must be given paths.
    FString Path = ProbeReportPath();
    if (Path.empty())
        Path = FPaths::Combine(Folder, bObserverText ? "network_observer.json" : "network_mutator.json");
    SaveProbeReportText(Line, Path);
    UE_LOG(LogTemp, Display, "KRV_NETWORK_PROBE %s %s", bPass ? "PASS" : "FAIL", Reason.c_str());
    EndProbeProcess(NetworkProbeFinalWritten, bPass);
}
