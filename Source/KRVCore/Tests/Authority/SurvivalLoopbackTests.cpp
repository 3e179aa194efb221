// A client on the loopback network against the real survival authority: its requests travel as
// server calls, the host's rules commit them to a real store, and the answers (sentence,
// inventory, node stock) come back by replication; a failed commit reaches it as the freeze.
#include <gtest/gtest.h>

#include "Authority/KRVSurvivalLoopback.h"

namespace
{
constexpr const char* FrozenText = "No se pudo guardar. Partida detenida; progreso conservado en disco.";

int32 CountItem(const TArray<FKRVStack>& Stacks, const char* Item)
{
    int32 Count = 0;
    for (const FKRVStack& Stack : Stacks)
        Count += Stack.ItemId == FName(Item) ? Stack.Count : 0;
    return Count;
}

class SurvivalLoopback : public KRVLoopback::FSurvivalLoopbackTest
{
};
} // namespace

// A first admission turns movement on for a pawn its client already holds with movement off: the
// client learns it and walks, and the host follows its moves.
TEST_F(SurvivalLoopback, AFirstAdmissionWalksOnItsClient)
{
    AKRVCharacter* Client = ClientPawn();
    Step(10);
    ASSERT_NE(int(Client->GetPracticeMovement()->MovementMode), int(MOVE_None)) << "the client never learned the admission";
    const FVector Start = HostPawn()->GetActorLocation();
    for (int32 Frame = 0; Frame < 60; ++Frame)
    {
        Client->AddMovementInput(FVector(1, 0, 0));
        Step();
    }
    Step(30);
    EXPECT_GT(FVector::Dist2D(HostPawn()->GetActorLocation(), Start), 100.0);
    EXPECT_LT(FVector::Dist(Client->GetActorLocation(), HostPawn()->GetActorLocation()), 1.0);
    const FNetworkPredictionData_Server_Character& SD = HostPawn()->GetPracticeMovement()->GetServerData();
    EXPECT_TRUE(SD.bHasClientMove);
    EXPECT_EQ(SD.RefusedMoves, 0);
}

TEST_F(SurvivalLoopback, GatherCraftAndFreeze)
{
    AKRVCharacter* Client = ClientPawn();
    const FName Wood("N0_I_WOOD");
    const AKRVResource* Node = HostNode(Wood);
    ASSERT_TRUE(Node);
    StandBefore(Node);

    // Gather by hand: the sentence, the unit and the node's stock reach the client.
    const int32 Stock = Live(Wood);
    ASSERT_GT(Stock, 0);
    const int64 Before = Mode->Store->Record.LastCommittedLsn;
    Client->ServerGather();
    Step(10);
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, Before + 1);
    EXPECT_EQ(Live(Wood), Stock - 1);
    EXPECT_EQ(Client->Feedback, "+1 Madera");
    EXPECT_EQ(CountItem(Client->Inventory, "I_WOOD"), 1);
    ASSERT_TRUE(ClientNode(Wood));
    EXPECT_EQ(ClientNode(Wood)->Remaining, Stock - 1);

    // A hand craft: the reservation answers at once, the product arrives when the timer ends.
    const FString Profile = HostPawn()->ProfileId;
    FKRVWorldRecord Candidate = Mode->Store->Record;
    FindPlayerRecordChecked(Candidate, Profile).Inventory.push_back(KRVWorldFixtures::MakeStack("I_FIBER", 4, Candidate.SimulationSeconds));
    ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate)));
    Step(10);
    ASSERT_EQ(CountItem(Client->Inventory, "I_FIBER"), 4);
    Client->ServerCraft("I_CORD");
    Step(10);
    EXPECT_EQ(Client->Feedback, "Fabricando: materiales reservados y guardados.");
    EXPECT_EQ(CountItem(Client->Inventory, "I_FIBER"), 0);
    EXPECT_EQ(Client->CraftingItem, FName("I_CORD"));
    Step(static_cast<int32>(5.5f / Dt));
    EXPECT_TRUE(Client->CraftingItem.IsNone());
    EXPECT_EQ(CountItem(Client->Inventory, "I_CORD"), 1);
    EXPECT_EQ(CountItem(Client->Inventory, "I_WOOD"), 1);

    // The next commit fails: the client reads the freeze, and its later requests go unanswered.
    FFaultInjectingPlatformFile::FFault Fault;
    Fault.Op = EPlatformFileOp::Rename;
    Fault.PathPattern = "*/Journal/*";
    Fault.Times = -1;
    Faults.AddFault(Fault);
    FaultScope.emplace(Faults);
    Step(static_cast<int32>(1.5f / Dt));
    ASSERT_FALSE(Mode->Store->bOpen);
    EXPECT_EQ(Client->Feedback, FrozenText);
    const int64 Frozen = Mode->Store->Record.LastCommittedLsn;
    const int32 FrozenStock = Live(Wood);
    Client->ServerGather();
    Client->ServerCraft("I_NOPE");
    Client->ServerEquip(FName());
    Step(30);
    EXPECT_EQ(Client->Feedback, FrozenText);
    EXPECT_EQ(Mode->Store->Record.LastCommittedLsn, Frozen);
    EXPECT_EQ(Live(Wood), FrozenStock);
    EXPECT_EQ(ClientNode(Wood)->Remaining, FrozenStock);
    EXPECT_EQ(CountItem(Client->Inventory, "I_CORD"), 1) << "the client keeps the last good state";
}
