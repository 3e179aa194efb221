// Repair and inspection as the pawn's server calls reach them: a game mode over a real isolated
// store in a world with collision, and the inspection view over the loopback network.
#include <cmath>

#include "Authority/KRVAuthorityFixture.h"
#include "Authority/KRVPlayerRules.h"
#include "Authority/KRVLoopbackFixture.h"
#include "Checks/KRVWorldFixtures.h"

using KRVWorldFixtures::MakeStack;
using KRVWorldFixtures::Profile;

namespace
{
// The wording is spelled out here, so a changed sentence in the game fails the failed-commit step
// of Repair.
constexpr const char* FrozenText = "No se pudo guardar. Partida detenida; progreso conservado en disco.";

// Records the prompt replication updates the host asks for.
class FForcedUpdates : public IWorldNetDriver
{
public:
    // Both ticks do nothing; the casts only mark the parameter as used.
    void TickDispatch(float DeltaSeconds) override { (void)DeltaSeconds; }
    void TickFlush(float DeltaSeconds) override { (void)DeltaSeconds; }
    void ForceNetUpdate(AActor* Actor) override { Forced.push_back(Actor); }
    // Kept in call order with repeats, so the size counts updates and not distinct actors. The
    // pointers are compared, never owned.
    TArray<AActor*> Forced;
};

// A player corpse at Position holding two wood, live for 1,800 s from Now.
FKRVCorpseRecord MakeCorpse(const FVector& Position, double Now)
{
    // Owner and Revision keep their defaults. Now also stamps the wood stack, so pass the
    // simulation time of the record the corpse will join.
    FKRVCorpseRecord Corpse;
    Corpse.Id = FGuid::NewGuid();
    Corpse.Life = FGuid::NewGuid();
    Corpse.Position = Position;
    Corpse.ExpiresAt = Now + 1800.0;
    Corpse.Contents = {MakeStack("I_WOOD", 2, Now)};
    return Corpse;
}

// One broken precondition of a request and its repair.
struct FBreak
{
    // The rows run one after another on the same pawn and game mode, so Mend has to undo exactly
    // what Break changed, or the next row would be refused for the wrong reason.
    const char* What;
    std::function<void()> Break;
    std::function<void()> Mend;
};
} // namespace

class PlayerRequests : public Authority
{
protected:
    // Non-owning: the world holds the driver once SetNetDriver has taken it.
    FForcedUpdates* Net = nullptr;

    void SetUp() override
    {
        Authority::SetUp();
        auto Driver = std::make_unique<FForcedUpdates>();
        // Read before the move, which leaves Driver empty.
        Net = Driver.get();
        World->SetNetDriver(std::move(Driver));
        Activate();
    }
};

TEST_F(PlayerRequests, Repair)
{
    const FString Owner = Profile("repair");
    AKRVCharacter* Pawn = Admit(Owner, FVector(0, 0, 200), true,
                                [this](FKRVPlayerRecord& P)
                                {
                                    const double Now = Live().SimulationSeconds;
                                    // The order matters: later lines address the axe as index 0
                                    // and the flint as index 2.
                                    P.Inventory = {MakeStack("I_STONE_AXE", 1, Now), MakeStack("I_WOOD", 1, Now),
                                                   MakeStack("I_FLINT", 1, Now), MakeStack("I_FIBER", 1, Now)};
                                    P.Inventory[0].Durability = 118.f;
                                    P.EquippedInstance = P.Inventory[0].InstanceId;
                                });
    ASSERT_EQ(Pawn->Inventory.size(), 4u);
    const FGuid Tool = Pawn->Inventory[0].InstanceId;
    // The inventory view has the flint selected; the repair will consume it.
    Pawn->SelectedInstance = Pawn->Inventory[2].InstanceId;
    // Compares addresses: the selection points into the pawn's own inventory array, not at a copy.
    EXPECT_EQ(Pawn->GetSelectedInventoryStack(), &Pawn->Inventory[2]);

    // A pawn the gate refuses: nothing answered, nothing committed.
    AKRVCharacter* Stranger = World->SpawnActor<AKRVCharacter>(FVector(0, -500, 200), FRotator(0, 0, 0));
    // JoinedBodies maps a profile to its body, so adding Stranger under Owner leaves Pawn
    // unregistered without touching the pawn itself.
    const FBreak Gates[] = {
        {"exit pending", [&] { Pawn->ExitPending = true; }, [&] { Pawn->ExitPending = false; }},
        {"another body registered", [&] { Mode->JoinedBodies.Add(Owner, Stranger); }, [&] { Mode->JoinedBodies.Add(Owner, Pawn); }},
        {"authority inactive", [&] { Mode->AuthorityActive = false; }, [&] { Mode->AuthorityActive = true; }},
    };
    for (const FBreak& Gate : Gates)
    {
        Gate.Break();
        // A marker text tells "not answered" apart from an answer that is empty.
        Pawn->Feedback = "before";
        const int64 Before = Lsn();
        // The arguments are the ones that succeed further down, so nothing but the broken gate can
        // explain the refusal.
        Mode->HandleRepair(Pawn, Tool, 118.f, 1);
        EXPECT_EQ(Pawn->Feedback, "before") << Gate.What;
        EXPECT_EQ(Lsn(), Before) << Gate.What;
        Gate.Mend();
    }
    // No expectation follows; returning from the call is the check.
    Mode->HandleRepair(nullptr, Tool, 118.f, 1);

    // Refused requests answer the one sentence and commit nothing.
    const int64 Before = Lsn();
    // The durability the client saw has to match exactly: one float step below 118 is already
    // stale, and NaN equals nothing.
    for (const float Seen : {std::nextafter(118.f, 0.f), std::nanf("")})
    {
        Pawn->Feedback.clear();
        Mode->HandleRepair(Pawn, Tool, Seen, 1);
        EXPECT_EQ(Pawn->Feedback, KRVPlayerText::RepairRefused);
    }
    // No repair has been accepted yet, so the next sequence is 1 and 2 skips one.
    Mode->HandleRepair(Pawn, Tool, 118.f, 2);
    EXPECT_EQ(Pawn->Feedback, KRVPlayerText::RepairRefused);
    EXPECT_EQ(Lsn(), Before);

    // The success commits once; the pawn and the record follow.
    Pawn->Feedback.clear();
    Mode->HandleRepair(Pawn, Tool, 118.f, 1);
    EXPECT_EQ(Pawn->Feedback, KRVPlayerText::Repaired);
    EXPECT_EQ(Lsn(), Before + 1);
    // Wood, flint and fiber were one unit each and are used up, which leaves the axe alone.
    ASSERT_EQ(PlayerOf(Owner).Inventory.size(), 1u);
    EXPECT_EQ(PlayerOf(Owner).Inventory[0].Durability, 120.f);
    EXPECT_EQ(PlayerOf(Owner).TransferCooldown, 0.15);
    EXPECT_EQ(PlayerOf(Owner).StorageSequence, 1);
    EXPECT_EQ(Pawn->Inventory, PlayerOf(Owner).Inventory);
    EXPECT_EQ(Pawn->StorageSequence, 1) << "the next chest transfer carries 2";
    EXPECT_EQ(Pawn->EquippedInstance, Tool);
    EXPECT_EQ(Pawn->GetSelectedInventoryStack(), &Pawn->Inventory[0]) << "a consumed selection falls back to the first stack";
    EXPECT_TRUE(Mode->Store->bOpen);

    // The replay is refused.
    Mode->HandleRepair(Pawn, Tool, 120.f, 1);
    EXPECT_EQ(Pawn->Feedback, KRVPlayerText::RepairRefused);
    EXPECT_EQ(Lsn(), Before + 1);

    // A commit that fails reports the freeze, never the repair.
    CommitEdit(
        [&](FKRVWorldRecord& W)
        {
            FKRVPlayerRecord& P = FindPlayerRecordChecked(W, Owner);
            P.TransferCooldown = 0.0;
            P.Inventory[0].Durability = 60.f;
            P.Inventory.push_back(MakeStack("I_WOOD", 1, W.SimulationSeconds));
            P.Inventory.push_back(MakeStack("I_FLINT", 1, W.SimulationSeconds));
            P.Inventory.push_back(MakeStack("I_FIBER", 1, W.SimulationSeconds));
        });
    // The edit went into the record directly, so the bodies have to catch up before the pawn asks
    // again.
    Mode->SyncAllBodies();
    const FKRVWorldRecord Committed = Live();
    // Broken only after CommitEdit, which still needs a working journal. The record stands at
    // sequence 1, so the request carries 2.
    FailRecordFiles("Journal");
    Mode->HandleRepair(Pawn, Tool, 60.f, 2);
    EXPECT_EQ(Pawn->Feedback, FrozenText);
    EXPECT_FALSE(Mode->Store->bOpen);
    // The record in memory must not run ahead of the disk: durability, materials and sequence stay
    // as last committed.
    EXPECT_EQ(Live(), Committed);
}

TEST_F(PlayerRequests, InspectionRateGuardsAndReach)
{
    const FString Owner = Profile("viewer");
    const FVector At(0, 0, 200);
    AKRVCharacter* Pawn = Admit(Owner, At);
    Pawn->Life = FGuid::NewGuid();
    const FKRVCorpseRecord Corpse = MakeCorpse(At + FVector(200.0, 0.0, 0.0), Live().SimulationSeconds);
    const FGuid CorpseId = Corpse.Id;
    const FKRVBuildRecord Slab = KRVWorldFixtures::MakeCompletePiece("B_FOUNDATION_WOOD", Owner, -5, 3, 0, FGuid());
    const FKRVBuildRecord Bench = KRVWorldFixtures::MakeCompletePiece("B_STATION_S_WORKBENCH", Owner, -5, 3, 0, Slab.Id, 0, 1);
    CommitEdit(
        [&](FKRVWorldRecord& W)
        {
            W.Corpses.push_back(Corpse);
            W.Builds.push_back(Slab);
            W.Builds.push_back(Bench);
        });
    const double Start = Live().SimulationSeconds;
    // Taken after the setup commit, so the comparison at the end covers the inspections alone.
    const int64 Committed = Lsn();
    // Moves the clock in the live record without a commit. Offsets count from Start and may go
    // backwards, as from 20.0 to 10.1.
    const auto SetTime = [&](double Offset) { Live().SimulationSeconds = Start + Offset; };
    const auto Inspect = [&](const FGuid& Target) { Mode->InspectSliceTarget(Pawn, Target, Pawn->Life); };
    const FKRVSliceView Default;

    // Accepted: the view, the time and a prompt update.
    SetTime(10.0);
    Inspect(CorpseId);
    ASSERT_EQ(Pawn->SliceView.Kind, FName("CORPSE"));
    EXPECT_EQ(Pawn->SliceView.Target, CorpseId);
    EXPECT_EQ(Pawn->SliceView.Contents.size(), 1u);
    EXPECT_EQ(Pawn->LastInspectionTime, Start + 10.0);
    EXPECT_EQ(Net->Forced, TArray<AActor*>{Pawn});
    // A copy of the filled view; a guard that lets a request through would change it.
    const FKRVSliceView Seen = Pawn->SliceView;

    // Each guard drops the request silently, past the rate: view, time and updates unchanged.
    AKRVCharacter* Stranger = World->SpawnActor<AKRVCharacter>(FVector(0, -500, 200), FRotator(0, 0, 0));
    const FGuid Life = Pawn->Life;
    // In the last row the pawn gets a new life while the request still carries the old one, as a
    // message sent before a respawn would.
    const FBreak Guards[] = {
        {"not admitted", [&] { Pawn->ProfileReady = false; }, [&] { Pawn->ProfileReady = true; }},
        {"exit pending", [&] { Pawn->ExitPending = true; }, [&] { Pawn->ExitPending = false; }},
        {"another body registered", [&] { Mode->JoinedBodies.Add(Owner, Stranger); }, [&] { Mode->JoinedBodies.Add(Owner, Pawn); }},
        {"not registered", [&] { Mode->JoinedBodies.Remove(Owner); }, [&] { Mode->JoinedBodies.Add(Owner, Pawn); }},
        {"authority inactive", [&] { Mode->AuthorityActive = false; }, [&] { Mode->AuthorityActive = true; }},
        {"an earlier life", [&] { Pawn->Life = FGuid::NewGuid(); }, [&] { Pawn->Life = Life; }},
    };
    // Ten seconds after the accepted request, so the rate limit cannot be what drops these.
    SetTime(20.0);
    for (const FBreak& Guard : Guards)
    {
        Guard.Break();
        // A zero target clears the view when it is accepted, so an unchanged view proves the
        // request was dropped.
        Mode->InspectSliceTarget(Pawn, FGuid(), Life);
        EXPECT_EQ(Pawn->SliceView, Seen) << Guard.What;
        EXPECT_EQ(Pawn->LastInspectionTime, Start + 10.0) << Guard.What;
        Guard.Mend();
    }
    Mode->InspectSliceTarget(nullptr, CorpseId, Life);
    EXPECT_EQ(Net->Forced.size(), 1u);

    // 0.1 s later dropped; at 0.2 s accepted: a zero target clears the view without an update.
    SetTime(10.1);
    Inspect(FGuid());
    EXPECT_EQ(Pawn->SliceView, Seen);
    SetTime(10.2);
    Inspect(FGuid());
    EXPECT_EQ(Pawn->SliceView, Default);
    EXPECT_TRUE(Pawn->SliceView.GateOpen);
    EXPECT_EQ(Pawn->SliceView.PendingMark, -1);
    EXPECT_EQ(Net->Forced.size(), 1u);
    // A flood inside the interval changes nothing.
    SetTime(10.3);
    // Dropped requests must not move LastInspectionTime; otherwise a steady flood would push the
    // next accepted request away for good.
    for (int32 I = 0; I < 50; ++I)
        Inspect(CorpseId);
    EXPECT_EQ(Pawn->SliceView, Default);
    EXPECT_EQ(Pawn->LastInspectionTime, Start + 10.2);

    // Unknown: the default view, sent promptly. A wall in the line: the default view, no update.
    SetTime(11.0);
    Inspect(FGuid::NewGuid());
    EXPECT_EQ(Pawn->SliceView, Default);
    EXPECT_EQ(Net->Forced.size(), 2u);
    // Stands at 100 cm, halfway between the pawn and the corpse at 200 cm. Once it is destroyed
    // the same request fills the view, so the wall was the cause.
    AStaticMeshActor* Wall = AddBox(At + FVector(100.0, 0.0, -30.0), FVector(10.0, 100.0, 100.0));
    SetTime(12.0);
    Inspect(CorpseId);
    EXPECT_EQ(Pawn->SliceView, Default);
    EXPECT_EQ(Net->Forced.size(), 2u);
    Wall->Destroy();
    SetTime(13.0);
    Inspect(CorpseId);
    EXPECT_EQ(Pawn->SliceView.Kind, FName("CORPSE"));
    EXPECT_EQ(Net->Forced.size(), 3u);

    // A piece through the game mode's reach seam, asked for this pawn.
    SetTime(14.0);
    // Guards the next expectation: the bench has to lie beyond 300 cm for the real rule to refuse
    // it.
    ASSERT_GT(FVector::Dist(Pawn->GetPawnViewLocation(), GetPieceCenter(Bench)), 300.0);
    Inspect(Bench.Id);
    EXPECT_EQ(Pawn->SliceView, Default) << "the real reach rule: the pawn is far from the piece";
    const AKRVCharacter* Asked = nullptr;
    // Says yes for the bench alone and records who was asked, which shows that the seam gets the
    // inspecting pawn. Distance no longer counts once it is set.
    Mode->CanReachBuildHook = [&](const AKRVCharacter* Body, const FKRVBuildRecord& Build)
    {
        Asked = Body;
        return Build.Id == Bench.Id;
    };
    SetTime(15.0);
    Inspect(Bench.Id);
    EXPECT_EQ(Asked, Pawn);
    EXPECT_EQ(Pawn->SliceView.Kind, FName("STATION"));
    EXPECT_EQ(Pawn->SliceView.Status, FName("S_WORKBENCH"));
    EXPECT_TRUE(Pawn->SliceView.Owner);
    EXPECT_EQ(Pawn->SliceView.Hint, KRVInspectionText::OwnStation);
    EXPECT_EQ(Lsn(), Committed) << "inspection commits nothing";
}

// A listen host and two clients on the loopback network.
class PlayerRequestsNet : public FRequestHostTest
{
protected:
    PlayerRequestsNet() : FRequestHostTest(29) {}
};

TEST_F(PlayerRequestsNet, CorpseViewReachesOnlyTheInspectingOwner)
{
    // A fresh GUID in the path gives each run an empty store.
    const FString WorldDir = FPaths::ProjectSavedDir() + "InspectionNet_" + FGuid::NewGuid().ToString() + "/Worlds/Local";
    ASSERT_TRUE(Mode->Store->Open(WorldDir, "Local")) << Mode->Store->LastError;
    const FVector Near(0.0, 0.0, 200.0);
    FKRVWorldRecord Candidate = Mode->Store->Record;
    const FKRVCorpseRecord Corpse = MakeCorpse(Near + FVector(200.0, 0.0, 0.0), Candidate.SimulationSeconds);
    const FGuid CorpseId = Corpse.Id;
    Candidate.Corpses.push_back(Corpse);
    ASSERT_TRUE(Mode->Store->Commit(std::move(Candidate))) << Mode->Store->LastError;
    Mode->AuthorityActive = true;
    // Both bodies admitted with a life: the first beside the corpse, the second 20 m away.
    for (int32 I = 0; I < 2; ++I)
    {
        // Admission is written by hand on the host's bodies: profile, ready flag, life and
        // registration are what the inspection guards look at.
        AKRVCharacter* Body = HostPawn(I);
        Body->ProfileId = Profile(I == 0 ? "near" : "far");
        Body->ProfileReady = true;
        Body->Life = FGuid::NewGuid();
        Body->SetActorLocation(I == 0 ? Near : Near + FVector(0.0, 2000.0, 0.0));
        Mode->JoinedBodies.Add(Body->ProfileId, Body);
    }
    // The lives have to replicate first: each client sends the life its own copy holds, and a
    // stale one would be dropped.
    Step(10);
    for (int32 I = 0; I < 2; ++I)
    {
        AKRVCharacter* Own = Copy(I, I);
        ASSERT_EQ(Own->Life, HostPawn(I)->Life);
        Own->ServerInspectSlice(CorpseId, Own->Life);
    }
    // Carries the requests to the host and the filled view back to its owner.
    Step(10);

    EXPECT_EQ(HostPawn(0)->SliceView.Kind, FName("CORPSE"));
    const FKRVSliceView& Seen = Copy(0, 0)->SliceView;
    EXPECT_EQ(Seen, HostPawn(0)->SliceView);
    EXPECT_EQ(Seen.Target, CorpseId);
    EXPECT_EQ(Seen.Title, "Cadaver");
    EXPECT_EQ(Seen.Contents, Corpse.Contents);
    EXPECT_EQ(Seen.Hint, KRVInspectionText::Corpse);
    // Separates the two reasons for an empty view: the far request passed the guards and stamped
    // the time, then failed on reach.
    EXPECT_EQ(HostPawn(1)->LastInspectionTime, Mode->GetSimulationSeconds()) << "the far request was accepted";
    EXPECT_EQ(Copy(1, 1)->SliceView, FKRVSliceView()) << "out of reach";
    EXPECT_EQ(Copy(1, 0)->SliceView, FKRVSliceView()) << "the view is the owner's only";
    EXPECT_EQ(Copy(0, 1)->SliceView, FKRVSliceView());
}
