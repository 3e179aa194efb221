// The slice handler end to end: a listen host with the survival start-up and a client on the
// loopback network, the client's own calls and the replicated answer.
#include <gtest/gtest.h>

#include "Authority/KRVSliceRules.h"
#include "Authority/KRVSurvivalLoopback.h"

namespace
{
class SliceLoopback : public KRVLoopback::FSurvivalLoopbackTest
{
};
} // namespace

// A client with an empty waterskin gathers at the scenario water node: the host fills one litre,
// commits, and the client sees the confirmation, a higher SliceAck and the litre.
TEST_F(SliceLoopback, GatherFillsWater)
{
    AKRVCharacter* Host = HostPawn();
    AKRVCharacter* Own = ClientPawn();

    // Stand before the node facing it; give the body an empty waterskin.
    const AKRVResource* Node = HostNode(FName("S0_I_WATER"));
    ASSERT_TRUE(Node);
    ASSERT_EQ(Node->ItemId, FName("I_WATER"));
    StandBefore(Node);
    FKRVWorldRecord Candidate = Mode->CopyWorldWithBodies();
    FKRVPlayerRecord& Record = FindPlayerRecordChecked(Candidate, Host->ProfileId);
    Record.Inventory = {KRVWorldFixtures::MakeStack("I_WATERSKIN", 1, 0.0)};
    Record.GatherCooldown = 0.0;
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    Step(30);
    const int64 Ack = Own->SliceAck;
    const int64 Stock = *Mode->Store->Record.Nodes.Find(FName("S0_I_WATER"));

    Own->ServerGather();
    Step(30);
    EXPECT_EQ(Own->Feedback, KRVSliceText::Confirmed);
    EXPECT_GT(Own->SliceAck, Ack);
    ASSERT_EQ(Own->Inventory.size(), 1u);
    EXPECT_EQ(Own->Inventory[0].WaterLiters, 1.0);
    EXPECT_EQ(*Mode->Store->Record.Nodes.Find(FName("S0_I_WATER")), Stock - 1);
}
