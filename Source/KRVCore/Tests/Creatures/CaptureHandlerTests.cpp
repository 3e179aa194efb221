// The slice handler's cargo requests on a creature its owner really captured: FEED, WATER,
// TAKE_CARGO and DEPOSIT (the chest found by the camp's own focus and reach), each one
// committed and confirmed, and the creature rules' sentences in the pawn's feedback.
#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVSliceHooks.h"
#include "Camp/KRVCamp.h"
#include "Creatures/KRVCaptureFixture.h"

using KRVWorldFixtures::MakeStack;
using KRVWorldFixtures::Profile;

// Sends cargo requests through the mode's own slice handler for a creature captured by the rules,
// then reads the live record and the pawn's feedback. The scene is edited and committed in one go,
// and the actors and bodies are synchronised from it before the pawn is placed and turned towards
// the chest. The cargo requests take their revision from the live record, which the request before
// may have changed. Accepted and refused requests are told apart by the log position as well as by
// the text.
class CaptureHandler : public Authority
{
protected:
    AKRVCharacter* Keeper = nullptr;
    int64 Sequence = 0;

    void Send(FName Action, const FGuid& Target, const FGuid& Item, int32 Count, int64 Revision, FName Definition = FName())
    {
        // One past the last acknowledged number; Confirmed later expects SliceAck to have reached
        // exactly this value.
        Sequence = Keeper->SliceAck + 1;
        Mode->HandleSliceAction(Keeper, Action, Target, Definition, Item, Count, Revision, Sequence, Keeper->Life);
    }
    FKRVCreatureRecord& Animal() const { return Live().Creatures.front(); }
    FGuid CargoStack(FName Item) const
    {
        for (const FKRVStack& Stack : Animal().Slice.Cargo)
            if (Stack.ItemId == Item)
                return Stack.InstanceId;
        return FGuid();
    }
};

TEST_F(CaptureHandler, CargoRequestsMeetACapturedCreature)
{
    Activate();
    const FString Id = Profile("keeper");
    const FVector Stand(-1380.0, 1120.0, 140.0);
    Keeper = Admit(Id, Stand);
    FGuid Chest;
    CommitEdit([&](FKRVWorldRecord& W) {
        KRVCaptureFixture::MakeCapturer(W, Id);
        KRVCaptureFixture::EquipCapturer(W, Id);
        FKRVSliceActionContext Context;
        MakeCheckActionContext(Context, Id, Id);
        // Answers yes for the corral's closure, so that the capture does not depend on the ground
        // where the fixture puts it.
        Context.CorralClosure = [](const FKRVCaptureRecord&, const FKRVCreatureRecord&) { return true; };
        // A failed ASSERT here only leaves the lambda; the owner check after the synchronisation
        // is what then ends the test.
        ASSERT_TRUE(KRVCaptureFixture::CaptureFirstCreature(W, Id, Context));
        FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Id);
        P.Position = Stand;
        P.Inventory.push_back(MakeWaterskin(2.0));
        // A chest of the keeper on a slab beside the habitat's, the animal beside it clear of the slab.
        const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Id, -4, 3, 0, FGuid());
        const FKRVBuildRecord Box = KRVWorldFixtures::MakeCompletePiece("B_CHEST_SMALL", Id, -4, 3, 0, Slab.Id);
        Chest = Box.Id;
        W.Builds.push_back(Slab);
        W.Builds.push_back(Box);
        W.Creatures.front().Position = FVector(-1340.0, 1200.0, 90.0);
    });
    Mode->SyncBuildActors();
    Mode->SyncCreatureActors();
    Mode->SyncAllBodies();
    Keeper->SetActorLocation(Stand);
    ASSERT_EQ(Animal().Slice.Owner, Id);
    ASSERT_EQ(Animal().Slice.Status, FName("Adapting"));
    // Points into the live list, so it is used only before the first request; afterwards the chest
    // is looked up again by id.
    const FKRVBuildRecord* Box = nullptr;
    for (const FKRVBuildRecord& Build : Live().Builds)
        if (Build.Id == Chest)
            Box = &Build;
    ASSERT_NE(Box, nullptr);
    ASSERT_TRUE(KRVSliceHooks::HasPhysicalAccess(World, Animal().Position, GetPieceCenter(*Box)));
    ASSERT_TRUE(Mode->CanReachBuild(Keeper, *Box)) << GetPieceCenter(*Box).ToString() << " " << Keeper->GetPawnViewLocation().ToString();
    // The keeper looks at the chest: the camp's own focus finds it.
    FVector Eye;
    FRotator Unused;
    Keeper->GetActorEyesViewPoint(Eye, Unused);
    Keeper->GetController()->SetControlRotation((GetPieceCenter(*Box) - Eye).Rotation());
    ASSERT_EQ(Mode->FindFocusedBuild(Keeper), Chest);

    auto Confirmed = [&](const char* What) {
        EXPECT_EQ(Keeper->Feedback, KRVSliceText::Confirmed) << What;
        EXPECT_EQ(Keeper->SliceAck, Sequence) << What;
    };
    FGuid Rations, Skin;
    // Whatever is not a plant ration goes to Skin, so this holds only while the capture has left
    // the keeper nothing but rations and the waterskin.
    for (const FKRVStack& Stack : PlayerOf(Id).Inventory)
        (Stack.ItemId == FName("I_RATION_PLANT") ? Rations : Skin) = Stack.InstanceId;
    const int32 Carried = CountItems(PlayerOf(Id).Inventory, FName("I_RATION_PLANT"), -1.0);

    int64 Lsn0 = Lsn();
    Send(FName("FEED"), Animal().Id, Rations, 3, Animal().Slice.Revision);
    Confirmed("FEED");
    EXPECT_EQ(CountItems(Animal().Slice.Cargo, FName("I_RATION_PLANT"), -1.0), 3);
    EXPECT_EQ(CountItems(PlayerOf(Id).Inventory, FName("I_RATION_PLANT"), -1.0), Carried - 3);
    Send(FName("WATER"), Animal().Id, Skin, 1, Animal().Slice.Revision);
    Confirmed("WATER");
    EXPECT_EQ(Animal().Slice.WaterBankMicro, 1000000);
    Send(FName("TAKE_CARGO"), Animal().Id, CargoStack(FName("I_RATION_PLANT")), 1, Animal().Slice.Revision);
    Confirmed("TAKE_CARGO");
    EXPECT_EQ(CountItems(Animal().Slice.Cargo, FName("I_RATION_PLANT"), -1.0), 2);
    // The request names the animal and the stack but no chest: the handler has to find it from
    // where the keeper stands and looks. Of the 3 rations fed, 1 was taken back and 1 goes here,
    // leaving 1 in the cargo.
    Send(FName("DEPOSIT"), Animal().Id, CargoStack(FName("I_RATION_PLANT")), 1, Animal().Slice.Revision);
    Confirmed("DEPOSIT");
    for (const FKRVBuildRecord& Build : Live().Builds)
    {
        if (Build.Id == Chest)
        {
            EXPECT_EQ(CountItems(Build.Contents, FName("I_RATION_PLANT"), -1.0), 1);
        }
    }
    // One commit for each of the four accepted requests.
    EXPECT_EQ(Lsn(), Lsn0 + 4);

    // The harness never leaves; an adapting animal takes no order; a stale revision is refused.
    Lsn0 = Lsn();
    Send(FName("TAKE_CARGO"), Animal().Id, Animal().Slice.Harness, 1, Animal().Slice.Revision);
    EXPECT_NE(Keeper->Feedback, KRVSliceText::Confirmed);
    Send(FName("ORDER"), Animal().Id, FGuid(), 0, 0, FName("Follow"));
    EXPECT_EQ(Keeper->Feedback, KRVCreatureText::OrderRefused);
    // Apart from a smaller count this is the accepted FEED again, with a revision one behind.
    Send(FName("FEED"), Animal().Id, Rations, 1, Animal().Slice.Revision - 1);
    EXPECT_EQ(Keeper->Feedback, KRVSliceText::CreatureAccess);
    EXPECT_EQ(Lsn(), Lsn0);
    EXPECT_TRUE(Mode->Store->bOpen);
}
