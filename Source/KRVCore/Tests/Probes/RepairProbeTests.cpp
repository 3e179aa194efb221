// The repair probe against the real survival host on the loopback network: every gather waits for
// exactly its one unit, a lost gather is never sent again, each node needs its own line-up, and the
// first repair goes through the player's gated key.
#include <gtest/gtest.h>

#include "Probes/KRVProbeLoopback.h"

namespace
{
class RepairProbe : public FProbeLoopbackTest
{
protected:
    AKRVCharacter* Probe() const { return ClientPawn(); }
    // Runs the prepare probe until its first gather is out.
    void StartPrepareUntilFirstGather()
    {
        UseSwitches("-KRVRepairPrepare " + ReportSwitch("r.json"));
        ASSERT_TRUE(StepUntil([&] { return Probe()->RepairGatherRequests == 1; }, 60.0)) << "no gather went out";
        ASSERT_EQ(Probe()->RepairGatherItem, FName("I_WOOD"));
    }
    void DrainNode(FName NodeId)
    {
        ChangeHost([&](FKRVWorldRecord& World, FKRVPlayerRecord&) { *World.Nodes.Find(NodeId) = 0; });
    }
};
} // namespace

// The host answers one gather with two units: the run fails at once.
TEST_F(RepairProbe, AcknowledgementTwoUnitsForOneGather)
{
    StartPrepareUntilFirstGather();
    const FName Node = Probe()->RepairGatherNode;
    ChangeHost([&](FKRVWorldRecord& World, FKRVPlayerRecord& Player) {
        *World.Nodes.Find(Node) = 0; // the gather itself yields nothing
        Player.Inventory.push_back(Stack("I_WOOD", 2));
    });
    ASSERT_TRUE(StepUntilExit(5.0));
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    TSharedPtr<FJsonObject> Report = ReadReport("r.json");
    ASSERT_TRUE(Report);
    EXPECT_EQ(Report->GetStringField("reason"), "gather_ack_quantity_mismatch");
    EXPECT_EQ(Report->GetNumberField("gatherRequests"), 1);
    EXPECT_EQ(Report->GetNumberField("gatherAcknowledged"), 0);
    EXPECT_EQ(Report->GetStringField("driverVersion"), "repair_ack_v2");
    EXPECT_TRUE(Report->GetBoolField("networkClient"));
}

// A gather the host drops is waited for 6 s and never sent again.
TEST_F(RepairProbe, AcknowledgementLostGatherIsNotResent)
{
    StartPrepareUntilFirstGather();
    const double SentAt = Probe()->RepairGatherSentAt;
    DrainNode(Probe()->RepairGatherNode);
    ASSERT_TRUE(StepUntilExit(10.0));
    EXPECT_GT(ClientNow() - SentAt, 6.0);
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    TSharedPtr<FJsonObject> Report = ReadReport("r.json");
    ASSERT_TRUE(Report);
    EXPECT_EQ(Report->GetStringField("reason"), "gather_ack_timeout_no_automatic_resend");
    EXPECT_EQ(Report->GetNumberField("gatherRequests"), 1);
    EXPECT_TRUE(Report->GetBoolField("gatherOutstanding"));
    Step(120);
    EXPECT_EQ(Probe()->RepairGatherRequests, 1) << "nothing after the verdict";
}

// Lined up at one node, the pawn is sent to another: the 0.8 s wait starts again there.
TEST_F(RepairProbe, AcknowledgementLineUpRestartsAtAnotherNode)
{
    UseSwitches("-KRVRepairPrepare " + ReportSwitch("r.json"));
    ASSERT_TRUE(StepUntil([&] { return !Probe()->RepairGatherNode.IsNone(); }, 60.0));
    const FName First = Probe()->RepairGatherNode;
    ASSERT_EQ(Probe()->RepairGatherRequests, 0);
    DrainNode(First);
    ASSERT_TRUE(StepUntil([&] { return !Probe()->RepairGatherNode.IsNone() && Probe()->RepairGatherNode != First; }, 90.0));
    EXPECT_EQ(Probe()->RepairGatherRequests, 0) << "no gather on the way";
    const double Since = Probe()->RepairGatherNodeSince;
    ASSERT_TRUE(StepUntil([&] { return Probe()->RepairGatherRequests == 1; }, 10.0));
    EXPECT_GE(Probe()->RepairGatherSentAt - Since, 0.8);
    EXPECT_FALSE(FPlatformMisc::IsExitRequested());
}

// With the local menu open the repair key sends nothing, and the run ends in "repair_did_not_commit".
TEST_F(RepairProbe, AcknowledgementGatedRepairKey)
{
    Give({Stack("I_WOOD", 3), Stack("I_FLINT", 3), Stack("I_FIBER", 3), Stack("I_STONE_AXE", 1, 118.f)});
    ASSERT_TRUE(StepUntil([&] { return CountItems(Probe()->Inventory, "I_FIBER", -1) == 3; }, 2.0));
    Probe()->LocalMenu->ToggleMenu();
    ASSERT_TRUE(Probe()->LocalMenu->MenuOpen);
    UseSwitches("-KRVRepairPrepare " + ReportSwitch("r.json"));
    ASSERT_TRUE(StepUntilExit(30.0));
    EXPECT_EQ(FPlatformMisc::GetRequestedExitStatus(), 1);
    TSharedPtr<FJsonObject> Report = ReadReport("r.json");
    ASSERT_TRUE(Report);
    EXPECT_EQ(Report->GetStringField("reason"), "repair_did_not_commit");
    EXPECT_EQ(Report->GetNumberField("stage"), 3);
    EXPECT_EQ(Report->GetNumberField("inventorySequence"), 0) << "no repair reached the host";
    EXPECT_EQ(Report->GetNumberField("durability"), 118);
    EXPECT_EQ(Mode->Store->Record.Players.begin()->Value.StorageSequence, 0);
}
