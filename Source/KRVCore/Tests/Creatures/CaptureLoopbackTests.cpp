// A client captures the wild creature through its own slice requests on a listen host: the animal
// walks to its marks on the real navigation, the client's capture actor shows the props by phase,
// feeding and watering pay the adaptation, and the owned creature and its corral survive a restart.
#include <functional>

#include "Authority/KRVSliceRules.h"
#include "Authority/KRVSurvivalLoopback.h"
#include "Checks/KRVWorldFixtures.h"
#include "Creatures/KRVCreature.h"
#include "Creatures/KRVCreatureRules.h"
#include "Persistence/KRVWorldStore.h"

namespace
{
class CaptureLoopback : public KRVLoopback::FSurvivalLoopbackTest
{
protected:
    // Host frames of Frame seconds for Seconds, until Until holds when given.
    bool Run(double Seconds, float Frame = 0.05f, const std::function<bool()>& Until = {})
    {
        const int64 Frames = static_cast<int64>(Seconds / Frame + 0.5);
        for (int64 I = 0; I < Frames; ++I)
        {
            Network.Step(Frame);
            NetTickWorld(World, Frame);
            Session->Tick(Frame);
            if (Until && Until())
                return true;
        }
        return !Until;
    }
    FKRVWorldRecord& Live() const { return Mode->Store->Record; }
    FKRVCreatureRecord& Animal() const { return Live().Creatures.front(); }
    FKRVCaptureRecord& Encounter() const { return Live().Captures.back(); }
    // The client's request, its feedback after the round trip.
    FString Ask(FName Action, const FGuid& Target, int32 Count, int64 Revision, const FGuid& Item = FGuid(), FName Definition = FName())
    {
        AKRVCharacter* Client = ClientPawn();
        HostPawn()->Feedback.clear();
        Client->ServerSliceAction(Action, Target, Definition, Item, Count, Revision, Client->NextSliceSequence(), HostPawn()->Life);
        Run(0.5);
        return HostPawn()->Feedback;
    }
    void StandAt(const FVector& Point)
    {
        ASSERT_TRUE(HostPawn()->TeleportTo(FVector(Point.X, Point.Y, 90.0), FRotator(0, 0, 0)));
        Run(0.5);
    }
    // Beside the mark (within reach), clear of the dam, the animal's path and the corral.
    bool Mark(int32 Index)
    {
        const int32 Phase = Encounter().Phase;
        const FVector Aside = Phase == 0 ? FVector(0.0, Index == 0 ? -150.0 : 150.0, 0.0) : Phase == 1 ? FVector(0.0, -150.0, 0.0) : FVector(0.0, 100.0, 0.0);
        StandAt(GetBaitMarkPosition(Encounter(), Index) + Aside);
        const FString Answer = Ask(FName("CAPTURE_MARK"), Encounter().Id, Index, Encounter().Revision);
        EXPECT_EQ(Answer, KRVSliceText::Confirmed) << "phase " << Phase << " mark " << Index;
        return Answer == KRVSliceText::Confirmed;
    }
    AKRVCaptureActor* ClientCapture() const
    {
        for (TActorIterator<AKRVCaptureActor> It(ClientGI->GetWorld()); It; ++It)
            return *It;
        return nullptr;
    }
    static int32 VisibleMarks(const AKRVCaptureActor* A)
    {
        int32 N = 0;
        for (const UStaticMeshComponent* M : A->Markers)
            N += M->IsVisible() ? 1 : 0;
        return N;
    }
    static int32 VisiblePosts(const AKRVCaptureActor* A)
    {
        int32 N = 0;
        for (const UBoxComponent* P : A->Posts)
            N += P->IsVisible() ? 1 : 0;
        return N;
    }
};
} // namespace

TEST_F(CaptureLoopback, RealCapture)
{
    const FString Id = HostPawn()->ProfileId;
    {
        FKRVWorldRecord W = Mode->CopyWorldWithBodies();
        FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Id);
        P.Slice.Level = 3;
        P.Slice.NaturalXp = 200;
        P.Slice.Knowledge = {FName("R_BASIC"), FName("R_SETTLE"), FName("R_SPECIES_MAD-1")};
        P.Slice.ObservationSeconds.Add(FName("MAD-1"), 15.0);
        FKRVStack Skin = KRVWorldFixtures::MakeStack("I_WATERSKIN", 1, W.SimulationSeconds);
        Skin.WaterLiters = 2.0;
        P.Inventory = {KRVWorldFixtures::MakeStack("I_CAPTURE_KIT_1", 1, W.SimulationSeconds),
                       KRVWorldFixtures::MakeStack("I_HARNESS_MAD-1", 1, W.SimulationSeconds),
                       KRVWorldFixtures::MakeStack("I_RATION_PLANT", 20, W.SimulationSeconds), Skin};
        const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Id, -5, 3, 0, FGuid());
        W.Builds.push_back(Slab);
        W.Builds.push_back(KRVWorldFixtures::MakeCompletePiece("B_HABITAT", Id, -5, 3, 0, Slab.Id));
        ASSERT_TRUE(Mode->CommitWorld(std::move(W))) << Mode->Store->LastError;
    }
    StandAt(Animal().Position + FVector(0.0, 100.0, 0.0));
    ASSERT_EQ(Ask(FName("CAPTURE"), Animal().Id, 0, 0), KRVSliceText::Confirmed);
    ASSERT_EQ(Live().Captures.size(), 1u);
    ASSERT_TRUE(Run(2.0));
    AKRVCaptureActor* Props = ClientCapture();
    ASSERT_NE(Props, nullptr);
    EXPECT_EQ(Props->EncounterId, Encounter().Id);
    EXPECT_EQ(VisibleMarks(Props), 2);
    EXPECT_FALSE(Props->Dam->IsVisible());

    // Phase 0: two marks and 96 active seconds.
    Run(60.0);
    ASSERT_TRUE(Mark(0));
    Run(20.5);
    ASSERT_TRUE(Mark(1));
    ASSERT_TRUE(Run(90.0, 0.05f, [&] { return Encounter().Phase == 1; })) << Encounter().ProgressSeconds;
    Run(1.0);
    EXPECT_TRUE(Props->Dam->IsVisible());
    EXPECT_EQ(VisibleMarks(Props), 3);

    // Phase 1: the animal walks to each mark; its arrival is the contact.
    for (int32 Index = 0; Index < 3; ++Index)
    {
        ASSERT_TRUE(Mark(Index)) << Index;
        ASSERT_TRUE(Run(60.0, 0.05f, [&] { return Encounter().Interactions > Index; })) << "the animal did not reach mark " << Index;
        Run(21.0);
    }
    ASSERT_TRUE(Run(240.0, 0.05f, [&] { return Encounter().Phase == 2; })) << Encounter().ProgressSeconds;

    // Phase 2: a plain mark, the corral around the animal, the harness.
    for (int32 Index = 0; Index < 3; ++Index)
    {
        ASSERT_TRUE(Mark(Index)) << Index << " " << HostPawn()->Feedback;
        // The holder stays present only with a clear line to the anchor, which the corral may cut.
        StandAt(Encounter().Anchor + FVector(-150.0, 150.0, 0.0));
        Run(20.5);
    }
    Run(1.0);
    EXPECT_EQ(VisiblePosts(Props), 36);
    ASSERT_TRUE(Run(150.0, 0.05f, [&] { return Encounter().Complete; }))
        << WorldRecordToJson(Live()).substr(WorldRecordToJson(Live()).find("\"captures\""), 1200) << " " << Animal().Slice.Status.ToString();
    ASSERT_EQ(Animal().Slice.Owner, Id);
    Run(1.0);
    EXPECT_EQ(VisibleMarks(Props), 0);

    // The owner opens the corral's gate and reaches in from there.
    StandAt(Encounter().CorralCenter + FVector(250.0, 0.0, 0.0));
    ASSERT_EQ(Ask(FName("CORRAL_GATE"), Encounter().Id, 0, Encounter().Revision), KRVSliceText::Confirmed);
    Run(1.0);
    EXPECT_EQ(VisiblePosts(Props), 33);

    // Care: rations and water in, 1800 paid seconds (quarter-second frames) make it ready.
    FGuid Rations, Skin;
    for (const FKRVStack& Stack : FindPlayerRecordChecked(Live(), Id).Inventory)
    {
        if (Stack.ItemId == FName("I_RATION_PLANT"))
            Rations = Stack.InstanceId;
        if (Stack.ItemId == FName("I_WATERSKIN"))
            Skin = Stack.InstanceId;
    }
    EXPECT_EQ(Ask(FName("FEED"), Animal().Id, 3, Animal().Slice.Revision, Rations), KRVSliceText::Confirmed);
    EXPECT_EQ(Ask(FName("WATER"), Animal().Id, 1, Animal().Slice.Revision, Skin), KRVSliceText::Confirmed);
    EXPECT_EQ(Ask(FName("WATER"), Animal().Id, 1, Animal().Slice.Revision, Skin), KRVSliceText::Confirmed);
    ASSERT_TRUE(Run(1900.0, 0.25f, [&] { return Animal().Slice.Status == FName("Ready"); })) << Animal().Slice.AdaptUntil;
    EXPECT_EQ(Ask(FName("ORDER"), Animal().Id, 0, 0, FGuid(), FName("Follow")), KRVSliceText::Confirmed);
    EXPECT_EQ(Animal().Slice.Order, FName("Follow"));
    // It follows its owner out through the open gate.
    StandAt(FVector(Encounter().CorralCenter.X + 600.0, Animal().Position.Y, 0.0));
    const double Before = FVector::Dist2D(Animal().Position, HostPawn()->GetActorLocation());
    Run(5.0);
    EXPECT_LT(FVector::Dist2D(Animal().Position, HostPawn()->GetActorLocation()), Before);
    ASSERT_TRUE(Run(30.0, 0.05f, [&] { return FVector::Dist(Animal().Position, HostPawn()->GetActorLocation()) < 250.0; }));
    FGuid Cargo;
    for (const FKRVStack& Stack : Animal().Slice.Cargo)
        if (Stack.ItemId == FName("I_RATION_PLANT"))
            Cargo = Stack.InstanceId;
    ASSERT_TRUE(Cargo.IsValid());
    EXPECT_EQ(Ask(FName("TAKE_CARGO"), Animal().Id, 1, Animal().Slice.Revision, Cargo), KRVSliceText::Confirmed);

    // A host restart keeps the owned creature and the corral.
    const FString Folder = FPaths::Combine(GetRuntimeRoot(), "Worlds", Mode->Slot);
    const FString Slot = Mode->Slot;
    const FGuid CreatureId = Animal().Id, EncounterId = Encounter().Id;
    Session.reset();
    World->EndPlayAll(EEndPlayReason::Quit);
    World->DestroyWorld(true);
    World = nullptr;
    // The process ends: its store lets go of the world's lock.
    Mode->Store.reset();
    FKRVWorldStore Reopened;
    ASSERT_TRUE(Reopened.Open(Folder, Slot)) << Reopened.LastError;
    const FKRVCreatureRecord& Kept = Reopened.Record.Creatures.front();
    EXPECT_EQ(Kept.Id, CreatureId);
    EXPECT_EQ(Kept.Slice.Owner, Id);
    EXPECT_EQ(Kept.Slice.Status, FName("Ready"));
    ASSERT_EQ(Reopened.Record.Captures.size(), 1u);
    EXPECT_EQ(Reopened.Record.Captures[0].Id, EncounterId);
    EXPECT_TRUE(Reopened.Record.Captures[0].Complete && Reopened.Record.Captures[0].CorralClosed);
}
