// The camp against real physics: a client of the real survival authority places, funds and uses
// pieces through its server calls; placement, completion, doors and chest views ask the map's
// collision scene (no hooks).
#include <gtest/gtest.h>

#include <random>

#include "Authority/KRVSurvivalLoopback.h"
#include "Camp/KRVCamp.h"

namespace
{
const FName Complete("Complete");

class CampLoop : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    FString Owner() const { return HostPawn()->ProfileId; }
    FKRVPlayerRecord& Me() const { return FindPlayerRecordChecked(Mode->Store->Record, Owner()); }
    // One commit of the live world changed by Edit, through the authority (bodies and actors follow).
    void Edit(const std::function<void(FKRVWorldRecord&)>& Change)
    {
        FKRVWorldRecord Candidate = Mode->CopyWorldWithBodies();
        Change(Candidate);
        ASSERT_TRUE(Mode->CommitWorld(std::move(Candidate))) << Mode->Store->LastError;
    }
    void Give(const char* Item, int32 Count)
    {
        Edit([&](FKRVWorldRecord& W) { ASSERT_TRUE(AddItems(FindPlayerRecordChecked(W, Owner()).Inventory, FName(Item), Count, W.SimulationSeconds, 80.f)); });
    }
    // The body moved (the host's correction reaches the client) and left to settle.
    void StandAt(double X, double Y)
    {
        ASSERT_TRUE(HostPawn()->TeleportTo(FVector(X, Y, 90), FRotator(0, 0, 0)));
        Step(30);
    }
    const FKRVBuildRecord* Piece(const FGuid& Id) const { return FindBuildRecord(Mode->Store->Record.Builds, Id); }
    // The piece the client's call lands on: its revision and the next construction sequence.
    void Interact(const FGuid& Id)
    {
        ClientPawn()->ServerBuildInteract(Id, Piece(Id)->Revision, Me().ConstructionSequence + 1);
        Step(5);
    }
    // Seconds of host frames.
    void Seconds(double S) { Step(static_cast<int32>(S * 60.0 + 0.5)); }
    static double TopAt(UWorld* W, double X, double Y)
    {
        FHitResult Hit;
        if (!W->LineTraceSingleByChannel(Hit, FVector(X, Y, 500), FVector(X, Y, -500), ECC_Pawn))
            return -1e9;
        return Hit.ImpactPoint.Z;
    }
};
} // namespace

TEST_F(CampLoop, RealPhysics)
{
    Edit([&](FKRVWorldRecord& W) {
        FKRVPlayerSlice& S = FindPlayerRecordChecked(W, Owner()).Slice;
        S.Level = 3;
        S.NaturalXp = 200;
        S.Knowledge.push_back(FName("R_SETTLE"));
    });
    Give("I_WOOD", 65);
    Give("I_FIBER", 13);

    // Placed and funded from beside the cell; the body then stands inside the unfinished slab.
    StandAt(-2150, 2400);
    ClientPawn()->ServerPlaceBuild(FName("B_FOUNDATION_WOOD"), -6, 6, 0, 0, 0, Me().ConstructionSequence + 1);
    Step(5);
    ASSERT_EQ(Num(Mode->Store->Record.Builds), 1) << HostPawn()->Feedback;
    const FGuid Slab = Mode->Store->Record.Builds[0].Id;
    Interact(Slab);
    ASSERT_EQ(Piece(Slab)->Stage, FName("Building")) << HostPawn()->Feedback;
    StandAt(-2400, 2400);
    Seconds(61);
    EXPECT_EQ(Piece(Slab)->Stage, FName("Waiting")) << "a body inside keeps the piece waiting";
    StandAt(-2400, 1500);
    Seconds(1);
    ASSERT_EQ(Piece(Slab)->Stage, Complete);
    // Solid on the host and on the client: the slab's top is ground, and a body set on it stays on it.
    Step(30);
    EXPECT_NEAR(TopAt(World, -2400, 2400), 40.0, 0.5);
    EXPECT_NEAR(TopAt(ClientGI->GetWorld(), -2400, 2400), 40.0, 0.5);
    ASSERT_TRUE(HostPawn()->TeleportTo(FVector(-2450, 2350, 140), FRotator(0, 0, 0)));
    Seconds(1);
    EXPECT_GT(HostPawn()->GetActorLocation().Z, 100.0) << "the body stands on the complete slab";

    // A frame and door on the +y edge and a chest toward -y, complete.
    FGuid Door, Chest;
    Edit([&](FKRVWorldRecord& W) {
        const FKRVBuildRecord Frame = MakeCompleteBuildRecord(FName("B_DOOR_FRAME_WOOD"), Owner(), -6, 6, 0, Slab, 0, 0);
        W.Builds.push_back(Frame);
        W.Builds.push_back(MakeCompleteBuildRecord(FName("B_DOOR_WOOD"), Owner(), -6, 6, 0, Frame.Id, 0, 0));
        Door = W.Builds.back().Id;
        FKRVBuildRecord Box = MakeCompleteBuildRecord(FName("B_CHEST_SMALL"), Owner(), -6, 6, 0, Slab, 0, -1);
        Box.Contents.push_back(KRVWorldFixtures::MakeStack("I_STONE", 3, W.SimulationSeconds));
        W.Builds.push_back(Box);
        Chest = Box.Id;
    });

    // The leaf swings about its hinge at (-60, 195) into the next cell: a body in its way stops it.
    StandAt(-2400, 2400 + 260);
    Interact(Door);
    ASSERT_TRUE(Piece(Door)->DoorTargetOpen) << HostPawn()->Feedback;
    Seconds(3);
    const float Stopped = Piece(Door)->DoorAlpha;
    EXPECT_LT(Stopped, 0.5f) << "the body holds the door";
    StandAt(-2400 + 400, 2400 + 500);
    Seconds(3);
    EXPECT_EQ(Piece(Door)->DoorAlpha, 1.f) << "free again, it opens fully";

    // A chest view stays open in reach and closes when the body walks away.
    StandAt(-2400 + 250, 2300);
    Interact(Chest);
    ASSERT_EQ(HostPawn()->OpenChest, Chest) << HostPawn()->Feedback;
    Step(10);
    EXPECT_EQ(ClientPawn()->OpenChest, Chest);
    EXPECT_EQ(Num(ClientPawn()->ChestContents), 1);
    StandAt(-2400 + 900, 2300);
    EXPECT_FALSE(HostPawn()->OpenChest.IsValid());
    Step(10);
    EXPECT_FALSE(ClientPawn()->OpenChest.IsValid());
    EXPECT_TRUE(ClientPawn()->ChestContents.empty());
}

// The camp's seeded run against real physics: random requests of every kind from random spots
// around the camp, and frames between; every accepted change commits and the store stays open.
TEST_F(CampLoop, SeededRunWithRealPhysics)
{
    Edit([&](FKRVWorldRecord& W) {
        FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Owner());
        P.Slice.Level = 3;
        P.Slice.NaturalXp = 200;
        P.Slice.Knowledge.push_back(FName("R_SETTLE"));
        for (int32 X = -6; X <= -4; ++X)
            for (int32 Y = 4; Y <= 6; ++Y)
                W.Builds.push_back(MakeCompleteBuildRecord(FName("B_FOUNDATION_WOOD"), Owner(), X, Y, 0, FGuid(), 0, 0));
    });
    std::mt19937 Random(27);
    auto Pick = [&](int32 Lo, int32 Hi) { return std::uniform_int_distribution<int32>(Lo, Hi)(Random); };
    const char* Kinds[] = {"B_WALL_WOOD", "B_DOOR_FRAME_WOOD", "B_DOOR_WOOD", "B_CHEST_SMALL", "B_HABITAT", "B_STATION_S_WORKBENCH",
                           "B_FOUNDATION_WOOD"};
    int32 Accepted = 0;
    AKRVCharacter* Pawn = HostPawn();
    for (int32 Step = 0; Step < 300 && Mode->Store->bOpen; ++Step)
    {
        if (Step % 25 == 0)
        {
            Edit([&](FKRVWorldRecord& W) {
                FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Owner());
                for (const char* Item : {"I_WOOD", "I_FIBER", "I_CORD"})
                    AddItems(P.Inventory, FName(Item), FName(Item) == FName("I_WOOD") ? 20 : 4, W.SimulationSeconds, 80.f);
            });
            // A spot on the camp's slabs or beside them.
            Pawn->TeleportTo(FVector(-2000 + Pick(-700, 700), 2000 + Pick(-700, 700), 140), FRotator(0, Pick(0, 359), 0));
        }
        const int32 Action = Pick(0, 9);
        const int64 Before = Mode->Store->Record.LastCommittedLsn;
        const FKRVPlayerRecord& P = Me();
        Pawn->Feedback.clear();
        if (Action <= 3)
            Mode->HandlePlaceBuild(Pawn, FName(Kinds[Pick(0, 6)]), Pick(-6, -4), Pick(4, 6), Pick(0, 3), Pick(-1, 1), Pick(-1, 1),
                                   P.ConstructionSequence + 1);
        else if (Action <= 6)
        {
            const FKRVBuildRecord& Target = Mode->Store->Record.Builds[static_cast<size_t>(Pick(0, Num(Mode->Store->Record.Builds) - 1))];
            Mode->HandleBuildInteract(Pawn, Target.Id, Target.Revision, P.ConstructionSequence + 1, Action == 6 && Pick(0, 2) == 0);
        }
        else
            this->Step(Pick(1, 120));
        if (Mode->Store->Record.LastCommittedLsn != Before &&
            (Pawn->Feedback == KRVCampText::Placed || Pawn->Feedback == KRVCampText::Saved || Pawn->Feedback == KRVCampText::Cancelled))
            ++Accepted;
    }
    ASSERT_TRUE(Mode->Store->bOpen) << Mode->Store->LastError;
    EXPECT_GE(Accepted, 5);
}
